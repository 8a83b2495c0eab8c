/*
 * Tests how host transport and track details become the context object sent to a page, when a
 * change is worth pushing, and how a mailbox hands the latest transport from one thread to
 * another. makeHostContext turns a HostTransport and a TrackInfo into nested vars, with null for
 * anything unset. HostContextPushRule::shouldPush compares an earlier transport and track with
 * current ones, given the milliseconds since the last push. LatestValueMailbox is published by one
 * thread and read by another.
 */
#include "HostContext.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace varnel;
using varnel::test::toJson;

namespace
{
HostTransport playingAt (double seconds)
{
    HostTransport t;
    t.sampleRate = 48000.0;
    t.tempo = 123.5;
    t.timeSignature = HostTransport::TimeSignature { 7, 8 };
    t.playing = true;
    t.recording = false;
    t.looping = false;
    t.seconds = seconds;
    t.samples = (juce::int64) (seconds * 48000.0);
    t.ppq = seconds * 123.5 / 60.0;
    t.barStartPpq = 0.0;
    return t;
}
} // namespace

TEST (HostContext, WhatTheHostDidNotGiveIsNull)
{
    // With a default transport and track, every key is still written, in a fixed order, with
    // nested position and track objects, and each value is null rather than missing.
    EXPECT_EQ (toJson (makeHostContext ({}, {})),
               R"({"sampleRate": null, "tempo": null, "timeSignature": null, "playing": null, "recording": null, "looping": null, "loop": null, )"
               R"("position": {"seconds": null, "samples": null, "ppq": null, "barStartPpq": null}, "track": {"name": null, "colour": null, "index": null}})");
}

TEST (HostContext, AllTheHostGaveInOrder)
{
    auto t = playingAt (2.0);
    t.looping = true;
    t.loop = HostTransport::LoopPoints { 4.0, 12.5 };
    TrackInfo track;
    // The colour is given as ARGB, and the context writes only the lower 24 bits as #rrggbb, so
    // 0xff3a7bd5 becomes #3a7bd5.
    track.update (juce::String::fromUTF8 ("Voix \xc3\xa9t\xc3\xa9 \xe9\x9f\xb3 \xf0\x9f\x8e\xa4"), 0xff3a7bd5u, 3);

    const auto context = makeHostContext (t, track);
    EXPECT_EQ (toJson (context["timeSignature"]), R"({"numerator": 7, "denominator": 8})");
    EXPECT_EQ (toJson (context["loop"]), R"({"startPpq": 4.0, "endPpq": 12.5})");
    EXPECT_EQ (context["tempo"], juce::var (123.5));
    EXPECT_EQ (context["playing"], juce::var (true));
    // 2.0 s × 48000 = 96000, stored as an int64.
    EXPECT_EQ (context["position"]["samples"], juce::var ((juce::int64) 96000));
    EXPECT_EQ (context["track"]["name"].toString(), juce::String::fromUTF8 ("Voix \xc3\xa9t\xc3\xa9 \xe9\x9f\xb3 \xf0\x9f\x8e\xa4"));
    EXPECT_EQ (context["track"]["colour"].toString(), "#3a7bd5");
    EXPECT_EQ (context["track"]["index"], juce::var (3));
}

TEST (HostContext, AnEmptyOrMissingTrackNameKeepsTheGoodOne)
{
    TrackInfo track;
    // An empty optional for the colour or index in later calls leaves the earlier value in place,
    // as the colour check below shows.
    track.update (juce::String ("Bass"), 0xff102030u, {});
    // Empty, whitespace-only and absent names are all treated as no name and do not replace Bass.
    track.update (juce::String(), {}, {});
    track.update (juce::String ("   "), {}, {});
    track.update (std::nullopt, {}, {});
    EXPECT_EQ (track.name, "Bass");
    EXPECT_EQ (track.argb, std::optional<juce::uint32> (0xff102030u));

    track.update (juce::String ("Bass 2"), 0xff000001u, {});
    EXPECT_EQ (track.name, "Bass 2");
    // The colour keeps six hex digits with leading zeros: 0xff000001 gives #000001.
    EXPECT_EQ (makeHostContext ({}, track)["track"]["colour"].toString(), "#000001");
}

TEST (HostContext, PushRule)
{
    const auto start = playingAt (1.0);
    TrackInfo track;

    // Each case applies one change to copies of the same starting transport and track, and gives
    // the milliseconds since the last push and whether a push is expected.
    struct Case
    {
        const char* what;
        std::function<void (HostTransport&, TrackInfo&)> change;
        double msSinceLastPush;
        bool pushed;
    };

    // Only a moving position while playing is throttled: it is pushed at 100 ms but not at 50 ms.
    // Every other listed change is pushed even 1 ms after the last push, and an unchanged state is
    // not pushed even after 1000 ms.
    const std::vector<Case> cases {
        { "nothing changed", [] (HostTransport&, TrackInfo&) {}, 1000, false },
        { "position while playing, soon after the last", [] (HostTransport& t, TrackInfo&) { t.seconds = 1.05; }, 50, false },
        { "position while playing, 100 ms after the last", [] (HostTransport& t, TrackInfo&) { t.seconds = 1.1; }, 100, true },
        { "transport stops", [] (HostTransport& t, TrackInfo&) { t.playing = false; }, 1, true },
        { "record", [] (HostTransport& t, TrackInfo&) { t.recording = true; }, 1, true },
        { "tempo", [] (HostTransport& t, TrackInfo&) { t.tempo = 90.0; }, 1, true },
        { "time signature", [] (HostTransport& t, TrackInfo&) { t.timeSignature = HostTransport::TimeSignature { 4, 4 }; }, 1, true },
        { "loop on", [] (HostTransport& t, TrackInfo&) { t.looping = true; }, 1, true },
        { "loop points", [] (HostTransport& t, TrackInfo&) { t.loop = HostTransport::LoopPoints { 0, 8 }; }, 1, true },
        { "sample rate", [] (HostTransport& t, TrackInfo&) { t.sampleRate = 96000.0; }, 1, true },
        { "track name", [] (HostTransport&, TrackInfo& k) { k.update (juce::String ("Keys"), {}, {}); }, 1, true },
        { "the host stops giving a position", [] (HostTransport& t, TrackInfo&) { t = {}; }, 1, true },
    };

    for (const auto& c : cases)
    {
        auto now = start;
        // Copied per case so one case's change never leaks into the next.
        auto nowTrack = track;
        c.change (now, nowTrack);
        EXPECT_EQ (HostContextPushRule::shouldPush (start, track, now, nowTrack, c.msSinceLastPush), c.pushed) << c.what;
    }
}

TEST (LatestValueMailbox, TheReaderSeesTheLatestWholeValue)
{
    LatestValueMailbox<HostTransport> mailbox;
    // Before any publish, read gives a default-constructed value.
    EXPECT_FALSE (mailbox.read().tempo.has_value());

    mailbox.publish (playingAt (1.0));
    mailbox.publish (playingAt (2.0));
    EXPECT_EQ (mailbox.read().seconds, std::optional<double> (2.0));
    // Reading again returns the same value, so a read does not consume it.
    EXPECT_EQ (mailbox.read().seconds, std::optional<double> (2.0));

    // One thread publishes as fast as it can while another reads: every value
    // read is one that was published whole (its fields agree with each other).
    std::atomic<bool> stop { false };
    std::thread audio ([&]
                       {
                           // The loop index becomes the seconds, so each published value differs
                           // from the last.
                           for (int i = 0; ! stop; ++i)
                               mailbox.publish (playingAt (i));
                       });

    for (int i = 0; i < 200000; ++i)
    {
        const auto value = mailbox.read();
        // A torn read would mix samples from one value with seconds from another and break this
        // equality. seconds is dereferenced without a check because the two publishes above mean
        // the reader no longer sees the default value.
        ASSERT_EQ (value.samples, std::optional<juce::int64> ((juce::int64) (*value.seconds * 48000.0)));
    }

    // The writer is stopped before the join, or the join would wait on a loop that never ends.
    stop = true;
    audio.join();
}
