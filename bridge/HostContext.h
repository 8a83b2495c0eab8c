#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <optional>
#include <type_traits>

namespace varnel
{
/** What the host's play head said in one audio block. Plain values only, so
    the audio thread copies it without allocating; a value the host did not
    give stays empty. */
struct HostTransport
{
    struct TimeSignature
    {
        int numerator = 4, denominator = 4;
        bool operator== (const TimeSignature& other) const { return numerator == other.numerator && denominator == other.denominator; }
    };

    struct LoopPoints
    {
        double startPpq = 0, endPpq = 0;
        bool operator== (const LoopPoints& other) const;
    };

    std::optional<double> sampleRate;
    std::optional<double> tempo;
    std::optional<TimeSignature> timeSignature;
    std::optional<bool> playing, recording, looping; // empty when the host gave no position at all
    std::optional<LoopPoints> loop;
    std::optional<double> seconds;
    std::optional<juce::int64> samples;
    std::optional<double> ppq, barStartPpq;

    /** Equal in everything but where the play head stands. */
    bool sameBesidesPosition (const HostTransport& other) const;
    bool samePosition (const HostTransport& other) const;
};

/** The track the instance sits on, as the host names it. Message thread only. */
struct TrackInfo
{
    juce::String name; // empty: not given
    std::optional<juce::uint32> argb;
    std::optional<int> index;

    /** Takes what the host sent now; a name or colour it leaves out, or an
        empty name, keeps the last good one. */
    void update (const std::optional<juce::String>& newName, std::optional<juce::uint32> newArgb, std::optional<int> newIndex);

    bool operator== (const TrackInfo& other) const { return name == other.name && argb == other.argb && index == other.index; }
    bool operator!= (const TrackInfo& other) const { return ! operator== (other); }
};

/** The page's view of its host: the fields of "getHostContext" and of the
    "vnHostContext" event, in order (sampleRate, tempo, timeSignature, playing,
    recording, looping, loop, position, track); null wherever the host gave nothing. */
juce::var makeHostContext (const HostTransport& transport, const TrackInfo& track);

/** The latest value one thread publishes for one other thread to read: three
    slots handed over through one atomic, so neither side ever waits, locks or
    allocates (a triple buffer). Only one thread may publish, and only one read. */
template <typename Value>
class LatestValueMailbox
{
    static_assert (std::is_trivially_copyable_v<Value>);

public:
    /** The publishing thread: hands over a new value. */
    void publish (const Value& value) noexcept
    {
        slots[static_cast<size_t> (back)] = value;
        back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    /** The reading thread: the latest value published, or the one read before
        when none is new (a default value until the first). */
    const Value& read() noexcept
    {
        if ((middle.load (std::memory_order_relaxed) & freshBit) != 0)
            front = middle.exchange (front, std::memory_order_acq_rel) & indexMask;

        return slots[static_cast<size_t> (front)];
    }

private:
    static constexpr int freshBit = 4, indexMask = 3;
    std::array<Value, 3> slots {};
    std::atomic<int> middle { 1 };
    int back = 0; // the publisher's
    int front = 2; // the reader's
};

/** When the page is told of a change: at once for the transport, tempo,
    time signature, loop, rate and track; for the play head's position alone,
    at most every positionIntervalMs. */
struct HostContextPushRule
{
    static constexpr double positionIntervalMs = 100.0;

    static bool shouldPush (const HostTransport& lastSent, const TrackInfo& lastSentTrack,
                            const HostTransport& now, const TrackInfo& track, double msSinceLastPush);
};
} // namespace varnel
