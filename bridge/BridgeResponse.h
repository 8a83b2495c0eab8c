#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** Builds a response object whose keys keep the order in which they are added,
    which is the order the page sees in JSON. */
class ResponseBuilder
{
public:
    ResponseBuilder();

    ResponseBuilder& with (const juce::Identifier& name, const juce::var& value);

    juce::var build() const { return juce::var (object.get()); }
    operator juce::var() const { return build(); }

private:
    juce::DynamicObject::Ptr object;
};

juce::var makeOkResponse();
juce::var makeErrorResponse (const juce::String& method, const juce::String& message);
juce::var makeUnsupportedResponse (const juce::String& method);

/** The text of a value as the page would write it; unlike var::toString, safe for NaN. */
juce::String varToText (const juce::var& value);

/** The string form of payload[name], or "" when the payload is not an object or lacks it. */
juce::String readPayloadString (const juce::var& payload, const juce::Identifier& name);

/** payload[name] as a signed 64-bit integer: numbers are truncated towards zero
    (NaN gives the fallback, values beyond the range saturate), strings are read
    the way atoll reads them, anything else gives the fallback. */
juce::int64 readPayloadInteger (const juce::var& payload, const juce::Identifier& name, juce::int64 fallback);

/** The "getBridgeHealth" answer; an empty message or host kind takes its default. */
juce::var makeBridgeHealth (const juce::String& message, const juce::String& hostKind);
} // namespace varnel
