// What the page is told of its host between its own calls, driven with the
// test's clock: a processor whose audio runs with a moving play head, the
// editor shown or hidden, and a host that restores a state.
#include "VarnelHostEvents.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (tempo);
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples);
        return info;
    }

    double tempo = 120.0;
    bool playing = false;
    juce::int64 samples = 0;
};

struct Fixture
{
    Fixture()
    {
        processor.setPlayHead (&playHead);
        processor.setRateAndBufferSizeDetails (48000.0, 480);
        events.onEvent = [this] (const juce::Identifier& id, const juce::var& payload)
        { sent.push_back ({ id.toString(), payload }); };
        events.canDeliver = [this]
        { return showing; };
    }

    ~Fixture() { processor.setPlayHead (nullptr); }

    /** One audio block: what the audio thread publishes. */
    void block()
    {
        processor.processBlock (buffer, midi);

        if (playHead.playing)
            playHead.samples += 480;
    }

    std::vector<std::pair<juce::String, juce::var>> take() { return std::exchange (sent, {}); }

    VarnelAudioProcessor processor;
    TestPlayHead playHead;
    VarnelHostEvents events { processor };
    juce::AudioBuffer<float> buffer { 2, 480 };
    juce::MidiBuffer midi;
    bool showing = true;
    std::vector<std::pair<juce::String, juce::var>> sent;
};
} // namespace

TEST (VarnelHostEvents, ChangesReachThePageAtOnceAndPositionsTenTimesASecond)
{
    Fixture f;
    f.block();
    f.events.pageReady();
    f.events.check (0);
    EXPECT_TRUE (f.take().empty()) << "a new page starts from what it asks for";

    f.playHead.playing = true;
    f.block();
    f.events.check (1);
    auto sent = f.take();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].first, "vnHostContext");
    EXPECT_EQ (sent[0].second["playing"], juce::var (true));

    // A second of audio in 10 ms blocks, checked every 25 ms: ten position events.
    int positions = 0;

    for (int ms = 0; ms < 1000; ms += 10)
    {
        f.block();

        if (ms % 25 == 0)
        {
            f.events.check (1 + ms);
            positions += (int) f.take().size();
        }
    }

    EXPECT_GE (positions, 9);
    EXPECT_LE (positions, 10);

    f.playHead.tempo = 90.0;
    f.block();
    f.events.check (1005);
    sent = f.take();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].second["tempo"], juce::var (90.0));
}

TEST (VarnelHostEvents, NothingWhileHiddenAndWhatChangedWhenShownAgain)
{
    Fixture f;
    f.block();
    f.events.pageReady();

    f.showing = false;
    f.playHead.tempo = 100.0;
    f.block();
    f.events.check (10);
    f.processor.getInstanceState().restore ("{}", 3);
    f.events.check (20);
    EXPECT_TRUE (f.take().empty());

    f.showing = true;
    f.events.check (30);
    const auto sent = f.take();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].first, "vnInstanceStateRestored");
    EXPECT_EQ (sent[1].first, "vnHostContext");
    EXPECT_EQ (sent[1].second["tempo"], juce::var (100.0));
}

TEST (VarnelHostEvents, ARestoreReachesThePageWithTheNewValueAndNothingAfterThePageIsGone)
{
    Fixture f;
    f.events.pageReady();

    juce::var state (new juce::DynamicObject());
    state.getDynamicObject()->setProperty ("job", juce::String::fromUTF8 ("j-\xe9\x9f\xb3"));
    varnel::InstanceStateStore source;
    source.keep (state);
    juce::MemoryBlock saved;
    source.save (saved);

    f.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    f.events.check (1);
    auto sent = f.take();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].first, "vnInstanceStateRestored");
    EXPECT_EQ (sent[0].second["instanceId"].toString(), source.get().instanceId);
    EXPECT_EQ (sent[0].second["state"]["job"].toString(), juce::String::fromUTF8 ("j-\xe9\x9f\xb3"));

    // Garbage restored: the instance is empty, and the page is told so.
    varnel::test::LogCapture log;
    f.processor.setStateInformation ("\xff\xfe", 2);
    f.events.check (2);
    sent = f.take();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_TRUE (sent[0].second["state"].isVoid());
    EXPECT_EQ (log.lines.size(), 1);

    f.events.pageGone();
    f.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    f.playHead.playing = true;
    f.block();
    // The timer is stopped; a stray check still finds the page ready only after pageReady.
    f.events.pageReady();
    f.events.check (3);
    EXPECT_TRUE (f.take().empty()) << "a new page starts from what it asks for";
}
