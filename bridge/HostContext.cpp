#include "HostContext.h"

#include "BridgeResponse.h"

namespace varnel
{
namespace
{
    template <typename Value>
    juce::var orNull (const std::optional<Value>& value)
    {
        return value.has_value() ? juce::var (*value) : juce::var();
    }

    juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        ResponseBuilder object;

        for (const auto& [name, value] : properties)
            object.with (name, value);

        return object;
    }

    juce::var colourText (std::optional<juce::uint32> argb)
    {
        if (! argb.has_value())
            return {};

        return "#" + juce::String::toHexString ((int) (*argb & 0xffffffu)).paddedLeft ('0', 6);
    }
} // namespace

bool HostTransport::LoopPoints::operator== (const LoopPoints& other) const
{
    return juce::exactlyEqual (startPpq, other.startPpq) && juce::exactlyEqual (endPpq, other.endPpq);
}

bool HostTransport::sameBesidesPosition (const HostTransport& other) const
{
    return sampleRate == other.sampleRate && tempo == other.tempo && timeSignature == other.timeSignature
           && playing == other.playing && recording == other.recording && looping == other.looping
           && loop == other.loop;
}

bool HostTransport::samePosition (const HostTransport& other) const
{
    return seconds == other.seconds && samples == other.samples && ppq == other.ppq && barStartPpq == other.barStartPpq;
}

void TrackInfo::update (const std::optional<juce::String>& newName, std::optional<juce::uint32> newArgb, std::optional<int> newIndex)
{
    if (newName.has_value() && newName->trim().isNotEmpty())
        name = *newName;

    if (newArgb.has_value())
        argb = newArgb;

    if (newIndex.has_value())
        index = newIndex;
}

juce::var makeHostContext (const HostTransport& t, const TrackInfo& track)
{
    const auto timeSignature = t.timeSignature.has_value()
                                   ? makeObject ({ { "numerator", t.timeSignature->numerator }, { "denominator", t.timeSignature->denominator } })
                                   : juce::var();
    const auto loop = t.loop.has_value()
                          ? makeObject ({ { "startPpq", t.loop->startPpq }, { "endPpq", t.loop->endPpq } })
                          : juce::var();
    const auto position = makeObject ({ { "seconds", orNull (t.seconds) },
                                        { "samples", orNull (t.samples) },
                                        { "ppq", orNull (t.ppq) },
                                        { "barStartPpq", orNull (t.barStartPpq) } });
    const auto trackObject = makeObject ({ { "name", track.name.isNotEmpty() ? juce::var (track.name) : juce::var() },
                                           { "colour", colourText (track.argb) },
                                           { "index", orNull (track.index) } });

    return makeObject ({ { "sampleRate", orNull (t.sampleRate) },
                         { "tempo", orNull (t.tempo) },
                         { "timeSignature", timeSignature },
                         { "playing", orNull (t.playing) },
                         { "recording", orNull (t.recording) },
                         { "looping", orNull (t.looping) },
                         { "loop", loop },
                         { "position", position },
                         { "track", trackObject } });
}

bool HostContextPushRule::shouldPush (const HostTransport& lastSent, const TrackInfo& lastSentTrack,
                                      const HostTransport& now, const TrackInfo& track, double msSinceLastPush)
{
    if (! now.sameBesidesPosition (lastSent) || track != lastSentTrack)
        return true;

    return ! now.samePosition (lastSent) && msSinceLastPush >= positionIntervalMs;
}
} // namespace varnel
