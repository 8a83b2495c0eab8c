/*
 * Polls the processor on a timer while a page is ready and forwards what changed through onEvent.
 * pageReady takes the host's current transport, track, time and restore count as the baseline and
 * starts the timer, so a new page is only told of later changes; pageGone stops the timer. Each
 * check compares against that baseline and moves it only when an event actually goes out.
 */
#include "VarnelHostEvents.h"

#include "NativeBridgeSession.h"

VarnelHostEvents::VarnelHostEvents (VarnelAudioProcessor& p)
    : processor (p)
{
}

VarnelHostEvents::~VarnelHostEvents() { stopTimer(); }

void VarnelHostEvents::pageReady()
{
    lastSent = processor.readHostTransport();
    lastSentTrack = processor.getTrackInfo();
    lastSentMs = juce::Time::getMillisecondCounterHiRes();
    lastRestoreCount = processor.getInstanceState().getRestoreCount();
    startTimer (checkIntervalMs);
}

void VarnelHostEvents::pageGone() { stopTimer(); }

void VarnelHostEvents::timerCallback() { check (juce::Time::getMillisecondCounterHiRes()); }

void VarnelHostEvents::check (double nowMs)
{
    // Held back while hidden: a change still unsent goes once the editor shows again.
    if (onEvent == nullptr || (canDeliver != nullptr && ! canDeliver()))
        return;

    // Any difference from the baseline counts, and several restores between two checks still send
    // a single event.
    if (const auto restores = processor.getInstanceState().getRestoreCount(); restores != lastRestoreCount)
    {
        lastRestoreCount = restores;
        onEvent ("vnInstanceStateRestored", varnel::NativeBridgeSession::describeInstanceState (processor.getInstanceState().get()));
    }

    const auto& now = processor.readHostTransport();
    const auto& track = processor.getTrackInfo();

    // The rule gets the milliseconds since the last push, and the baseline and its time move only
    // when it pushes.
    if (varnel::HostContextPushRule::shouldPush (lastSent, lastSentTrack, now, track, nowMs - lastSentMs))
    {
        lastSent = now;
        lastSentTrack = track;
        lastSentMs = nowMs;
        onEvent ("vnHostContext", varnel::makeHostContext (now, track));
    }

    if (takeTrackCaptureEvent != nullptr)
        if (const auto capture = takeTrackCaptureEvent (nowMs); ! capture.isVoid())
            onEvent ("vnTrackCapture", capture);
}
