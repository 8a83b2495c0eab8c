// A stereo pass-through plug-in with a plain editor window and no web view:
// the floor that the editor probe benchmark measures the plug-in against.
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
class PlainEditor final : public juce::AudioProcessorEditor
{
public:
    // The same window as the plug-in's own editor (size, resize corner and
    // limits), so the comparison shows what the web view side costs.
    explicit PlainEditor (juce::AudioProcessor& processor)
        : juce::AudioProcessorEditor (processor)
    {
        setOpaque (true);
        setResizable (true, true);
        setResizeLimits (320, 320, 1920, 1080);
        setSize (840, 600);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

class PlainProcessor final : public juce::AudioProcessor
{
public:
    PlainProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo()).withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    const juce::String getName() const override { return "VarnelPlainBench"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new PlainEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PlainProcessor();
}
