#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** True when the bytes are UTF-8 by the letter of the standard (no overlong
    forms, surrogates, code points past U+10FFFF or stray continuation bytes)
    and hold no zero byte. juce::CharPointer_UTF8::isValidString is laxer: it
    lets a lead byte through that is followed by one that is not a
    continuation, and a juce::String or juce::File built from that reads past
    its own characters (juce::File's path clean-up never ends on it). */
bool isWellFormedUtf8WithoutNul (const void* bytes, size_t size);

/** The text itself when its bytes are well-formed UTF-8; otherwise the same
    text rebuilt from its bytes with each malformed sequence made U+FFFD. Texts
    that arrive from outside (a drag from another application) go through this
    before anything else reads them. */
juce::String makeWellFormedText (const juce::String& text);

/** makeWellFormedText for each text of a list, in order. */
juce::StringArray makeWellFormedTexts (const juce::StringArray& texts);
} // namespace varnel
