#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** The same text as juce::JSON::toString (value, true), written in runs: a
    string's characters that need no escape (all of a Base64 chunk) are copied
    as a block instead of one character at a time. Two differences: an
    undefined value is written as null, where JUCE writes "undefined", which no
    JSON parser (the page's included) accepts; and a double that JUCE's form
    would round (it keeps 16 significant digits at most) is written with all
    17, so it reads back as the number it was. */
juce::String toJsonText (const juce::var& value);

/** Writes the script that delivers an event to the page, in the form the
    framework's own WebBrowserComponent::emitEventIfBrowserIsVisible evaluates,
    so the page's side of the exchange is unchanged. Each script is written
    into one buffer that is used again once the script it returned has been let
    go (as the web view does once it has sent it), so answers of a chunk's size
    do not each touch fresh memory. */
class EventScriptWriter
{
public:
    juce::String write (const juce::Identifier& eventId, const juce::var& object);
    /** The event's JSON text alone (toJsonText's), in the same reused buffer,
        for a web view that hands the text to the page as an argument. */
    juce::String writeText (const juce::var& object);

private:
    juce::String buffer;
    size_t capacity = 0;
};
} // namespace varnel
