#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** Writes one line beginning "[VarnelVST] " through juce::Logger; every log line of the plug-in goes here. */
void writeVarnelLog (const juce::String& text);

/** Writes "[VarnelVST] Bridge " followed by the text. Safe to call from any thread. */
void logBridgeLine (const juce::String& text);

/** Makes any text safe to write inside one log line: trims it, turns line
    breaks (CR, LF, VT, FF, NEL, U+2028, U+2029) and tabs into blanks, writes
    every other control character (C0, DEL, C1: NUL, ESC...) as "\xNN", and
    cuts the result to 1200 characters followed by "...". Text that reaches a
    log line from a page, a drop or a peer goes through here, so it can neither
    forge a line of its own nor drive the terminal. */
juce::String sanitizeLogText (const juce::String& text);

/** The URL without its query and fragment, as URLs are logged: sign-in
    addresses carry one-time secrets there. */
juce::String withoutQueryOrFragment (const juce::String& url);
} // namespace varnel
