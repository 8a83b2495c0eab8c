#include "BridgeLog.h"

namespace varnel
{
void writeVarnelLog (const juce::String& text)
{
    juce::Logger::writeToLog ("[VarnelVST] " + text);
}

void logBridgeLine (const juce::String& text)
{
    writeVarnelLog ("Bridge " + text);
}

namespace
{
    // Line breaks of every kind, and tabs, so nothing can start a line of its own.
    bool becomesBlank (juce::juce_wchar c)
    {
        return (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
    }

    bool isControlCharacter (juce::juce_wchar c)
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f);
    }

    bool isBlankInLog (juce::juce_wchar c)
    {
        return becomesBlank (c) || juce::CharacterFunctions::isWhitespace (c);
    }
} // namespace

juce::String sanitizeLogText (const juce::String& text)
{
    constexpr int maximumLength = 1200;

    // Walks the text once and stops at the cap: a page may send megabytes.
    auto p = text.getCharPointer();

    while (! p.isEmpty() && isBlankInLog (*p))
        ++p;

    juce::String line;
    line.preallocateBytes (static_cast<size_t> (maximumLength) * 4 + 4);
    int length = 0;

    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const auto escaped = isControlCharacter (c) && ! becomesBlank (c);
        const auto width = escaped ? 4 : 1;

        if (length + width > maximumLength)
        {
            auto rest = p;

            while (! rest.isEmpty() && isBlankInLog (*rest))
                ++rest;

            // Only blanks left over: they are trimmed, not cut.
            if (! rest.isEmpty())
                return line + "...";

            break;
        }

        if (becomesBlank (c))
            line += ' ';
        else if (escaped)
            line << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            line += c;

        length += width;
    }

    // Line breaks are blanks by now, so the framework's trim takes what is left.
    return line.trimEnd();
}

juce::String withoutQueryOrFragment (const juce::String& url)
{
    return url.upToFirstOccurrenceOf ("?", false, false)
        .upToFirstOccurrenceOf ("#", false, false);
}
} // namespace varnel
