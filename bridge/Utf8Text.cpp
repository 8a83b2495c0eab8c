/*
 * Checks and repairs UTF-8 byte sequences. getSequenceLength measures one well-formed sequence.
 * The check walks the bytes with it and refuses any NUL byte. The repair returns text that passes
 * unchanged; otherwise it rebuilds the text, keeping each well-formed sequence and replacing each
 * byte that starts none.
 */
#include "Utf8Text.h"

#include <cstring>
#include <string>

namespace varnel
{
namespace
{
    // The length of the well-formed sequence at bytes[i], or 0 when there is none.
    size_t getSequenceLength (const unsigned char* bytes, size_t size, size_t i)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
            return 1;

        // Lead bytes 0xc0, 0xc1 and 0xf5 and above can only start overlong or out-of-range
        // sequences, so they count as none, as do stray continuation bytes.
        const size_t extra = (lead >= 0xc2 && lead <= 0xdf)   ? 1
                             : (lead >= 0xe0 && lead <= 0xef) ? 2
                             : (lead >= 0xf0 && lead <= 0xf4) ? 3
                                                              : 0;

        // The lead must be followed by extra bytes: a three-byte sequence with only two bytes left
        // fails.
        if (extra == 0 || size - i <= extra)
            return 0;

        // The mask keeps the lead's payload bits: 0x1f, 0x0f or 0x07 for one, two or three
        // continuation bytes.
        auto codePoint = static_cast<juce::uint32> (lead & (0x3f >> extra));

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + k];

            if ((next & 0xc0) != 0x80)
                return 0;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        // Two-byte overlongs are already excluded by the 0xc2 lower bound on the lead; for
        // example, e2 82 ac decodes to 0x20ac and gives 3.
        const auto overlong = (extra == 2 && codePoint < 0x800) || (extra == 3 && codePoint < 0x10000);

        if (overlong || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return 0;

        return extra + 1;
    }
} // namespace

bool isWellFormedUtf8WithoutNul (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size;)
    {
        const auto length = bytes[i] == 0 ? 0 : getSequenceLength (bytes, size, i);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}

juce::String makeWellFormedText (const juce::String& text)
{
    // Only the bytes are read: their count comes from the terminating zero, not from decoding.
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto size = std::strlen (text.toRawUTF8());

    if (isWellFormedUtf8WithoutNul (bytes, size))
        return text;

    static constexpr char replacement[] = "\xef\xbf\xbd";
    std::string repaired;
    repaired.reserve (size + 16);

    for (size_t i = 0; i < size;)
    {
        if (const auto length = getSequenceLength (bytes, size, i); length > 0)
        {
            repaired.append (reinterpret_cast<const char*> (bytes + i), length);
            i += length;
        }
        else
        {
            // Each bad byte gets one replacement and the walk resumes at the next byte, so a
            // sequence cut short at the end yields one replacement per remaining byte.
            repaired.append (replacement);
            ++i;
        }
    }

    return juce::String::fromUTF8 (repaired.data(), static_cast<int> (repaired.size()));
}

juce::StringArray makeWellFormedTexts (const juce::StringArray& texts)
{
    juce::StringArray result;

    for (const auto& text : texts)
        result.add (makeWellFormedText (text));

    return result;
}
} // namespace varnel
