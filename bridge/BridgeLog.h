#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** Writes one line beginning "[VarnelVST] " through juce::Logger; every log line of the plug-in goes here. */
void writeVarnelLog (const juce::String& text);

/** Writes "[VarnelVST] Bridge " followed by the text. Safe to call from any thread. */
void logBridgeLine (const juce::String& text);
} // namespace varnel

namespace varnel
{
/** Trims the text, turns its line breaks into blanks and cuts it to 1200
    characters followed by "...", so one event stays one log line. */
juce::String sanitizeLogText (const juce::String& text);

/** The URL without its query and fragment, as URLs are logged: sign-in
    addresses carry one-time secrets there. */
juce::String withoutQueryOrFragment (const juce::String& url);
} // namespace varnel
