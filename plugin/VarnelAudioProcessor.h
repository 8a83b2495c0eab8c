#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "HostContext.h"
#include "InstanceState.h"
#include "TrackCapture.h"

/** A plain stereo pass-through: the product's work happens in the editor's hosted page.
    What belongs to the instance rather than to a window lives here: what the
    page keeps with the host's project, and what the host tells of its
    transport (published by the audio thread) and of the track. */
class VarnelAudioProcessor : public juce::AudioProcessor
{
public:
    VarnelAudioProcessor();
    ~VarnelAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;

    /** What the page keeps with the project; any thread. */
    varnel::InstanceStateStore& getInstanceState() { return instanceState; }
    /** Asks the host to save: the page has changed what it keeps. Message thread. */
    void markInstanceStateChanged();

    /** The host's context as the page reads it. Message thread only: it is the
        one reader of what the audio thread publishes. */
    juce::var readHostContext();
    const varnel::HostTransport& readHostTransport() { return transport.read(); }
    const varnel::TrackInfo& getTrackInfo() const { return track; }

    /** Captures what passes through, for the page; made ready in prepareToPlay. */
    varnel::TrackCapture& getTrackCapture() { return trackCapture; }

    /** What the host's play head says, in the plain form the audio thread publishes. */
    static varnel::HostTransport describePlayHead (juce::AudioPlayHead* playHead, double sampleRate);

private:
    varnel::InstanceStateStore instanceState;
    varnel::LatestValueMailbox<varnel::HostTransport> transport;
    varnel::TrackInfo track; // message thread
    varnel::TrackCapture trackCapture;


    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnelAudioProcessor)
};
