#include "VarnelAudioProcessor.h"
#include "VarnelAudioProcessorEditor.h"

VarnelAudioProcessor::VarnelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

VarnelAudioProcessor::~VarnelAudioProcessor() = default;

const juce::String VarnelAudioProcessor::getName() const { return "Varnel"; }

void VarnelAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // What passes through is the main output's channels.
    trackCapture.prepare (sampleRate, getTotalNumOutputChannels());
}

void VarnelAudioProcessor::releaseResources() {}

void VarnelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Read, never written: the audio passes through untouched.
    const auto now = describePlayHead (getPlayHead(), getSampleRate());
    transport.publish (now);

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    if (! buffer.hasBeenCleared())
        for (auto channel = numInputs; channel < numOutputs && channel < buffer.getNumChannels(); ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());

    varnel::TrackCaptureBlock block;
    block.channels = buffer.getArrayOfReadPointers();
    block.numChannels = juce::jmin (numOutputs, buffer.getNumChannels());
    block.numFrames = buffer.getNumSamples();
    block.playing = now.playing.value_or (false);
    block.samples = now.samples;
    block.ppq = now.ppq;
    block.offline = isNonRealtime();
    trackCapture.process (block);
}

bool VarnelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::disabled() || input == output;
}

double VarnelAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VarnelAudioProcessor::acceptsMidi() const { return true; }
bool VarnelAudioProcessor::producesMidi() const { return false; }
bool VarnelAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VarnelAudioProcessor::createEditor() { return new VarnelAudioProcessorEditor (*this); }
bool VarnelAudioProcessor::hasEditor() const { return true; }

int VarnelAudioProcessor::getNumPrograms() { return 1; }
int VarnelAudioProcessor::getCurrentProgram() { return 0; }
void VarnelAudioProcessor::setCurrentProgram (int) {}
const juce::String VarnelAudioProcessor::getProgramName (int) { return "Default"; }
void VarnelAudioProcessor::changeProgramName (int, const juce::String&) {}

void VarnelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // "{}" and its terminating zero while the page keeps nothing, as always.
    instanceState.save (destData);
}

void VarnelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    instanceState.restore (data, static_cast<size_t> (juce::jmax (0, sizeInBytes)));
}

void VarnelAudioProcessor::markInstanceStateChanged()
{
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void VarnelAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    std::optional<juce::uint32> argb;

    if (properties.colour.has_value())
        argb = properties.colour->getARGB();

#if VARNEL_JUCE_TRACK_HAS_INDEX
    track.update (properties.name, argb, properties.index);
#else
    track.update (properties.name, argb, {});
#endif
}

juce::var VarnelAudioProcessor::readHostContext()
{
    return varnel::makeHostContext (transport.read(), track);
}

varnel::HostTransport VarnelAudioProcessor::describePlayHead (juce::AudioPlayHead* playHead, double sampleRate)
{
    varnel::HostTransport t;

    if (sampleRate > 0)
        t.sampleRate = sampleRate;

    const auto position = playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();

    if (! position.hasValue())
        return t;

    const auto toStd = [] (const auto& value)
    {
        using Value = std::decay_t<decltype (*value)>;
        return value.hasValue() ? std::optional<Value> (*value) : std::optional<Value>();
    };

    t.tempo = toStd (position->getBpm());
    t.seconds = toStd (position->getTimeInSeconds());
    t.samples = toStd (position->getTimeInSamples());
    t.ppq = toStd (position->getPpqPosition());
    t.barStartPpq = toStd (position->getPpqPositionOfLastBarStart());
    t.playing = position->getIsPlaying();
    t.recording = position->getIsRecording();
    t.looping = position->getIsLooping();

    if (const auto signature = position->getTimeSignature())
        t.timeSignature = varnel::HostTransport::TimeSignature { signature->numerator, signature->denominator };

    if (const auto loop = position->getLoopPoints())
        t.loop = varnel::HostTransport::LoopPoints { loop->ppqStart, loop->ppqEnd };

    return t;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VarnelAudioProcessor();
}
