#pragma once

#include "VarnelAudioProcessor.h"

#include <juce_events/juce_events.h>

/** Tells the page what changes in its host while the page is ready and the
    editor shows: the host's context ("vnHostContext", at once for the
    transport, tempo, time signature, loop and track, the play head's position
    at most ten times a second), a state the host restored
    ("vnInstanceStateRestored") and how the page's track capture goes
    ("vnTrackCapture"). A new page starts from what it asks for. */
class VarnelHostEvents : private juce::Timer
{
public:
    static constexpr int checkIntervalMs = 25;

    explicit VarnelHostEvents (VarnelAudioProcessor& processor);
    ~VarnelHostEvents() override;

    /** Delivers one event to the page. */
    std::function<void (const juce::Identifier& eventId, const juce::var& payload)> onEvent;
    /** The next track capture event when one is due at nowMs, or void. */
    std::function<juce::var (double nowMs)> takeTrackCaptureEvent;
    /** Whether the page can be told now (the editor shows); checked before each event. */
    std::function<bool()> canDeliver;

    /** A new page is ready: what the host says now is where it starts. */
    void pageReady();
    /** The page is going or gone: nothing more is sent until the next is ready. */
    void pageGone();

    /** One check, as the timer makes it; tests call it with their own clock. */
    void check (double nowMs);

private:
    void timerCallback() override;

    VarnelAudioProcessor& processor;
    varnel::HostTransport lastSent;
    varnel::TrackInfo lastSentTrack;
    double lastSentMs = 0;
    juce::uint32 lastRestoreCount = 0;
};
