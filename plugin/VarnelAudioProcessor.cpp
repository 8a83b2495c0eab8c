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

void VarnelAudioProcessor::prepareToPlay (double, int) {}
void VarnelAudioProcessor::releaseResources() {}

void VarnelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    if (! buffer.hasBeenCleared())
        for (auto channel = numInputs; channel < numOutputs && channel < buffer.getNumChannels(); ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());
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
    // Nothing lives in the host's project: the state is "{}" and its terminating zero.
    juce::MemoryOutputStream stream (destData, true);
    stream.writeString ("{}");
}

void VarnelAudioProcessor::setStateInformation (const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VarnelAudioProcessor();
}
