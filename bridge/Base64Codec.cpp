#include "Base64Codec.h"

#include <array>
#include <cstring>

namespace varnel
{
namespace
{
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    constexpr juce::uint8 notBase64 = 0xff, padding = 64;

    constexpr std::array<juce::uint8, 256> makeDecodeTable()
    {
        std::array<juce::uint8, 256> table {};

        for (auto& entry : table)
            entry = notBase64;

        for (int i = 0; i < 64; ++i)
            table[(size_t) (unsigned char) alphabet[i]] = (juce::uint8) i;

        table[(size_t) '='] = padding;
        return table;
    }

    constexpr auto decodeTable = makeDecodeTable();

    size_t encodedSize (size_t numBytes) { return (numBytes + 2) / 3 * 4; }

    void encodeInto (const juce::uint8* in, size_t numBytes, char* out)
    {
        size_t i = 0;

        for (; i + 3 <= numBytes; i += 3, out += 4)
        {
            const auto group = ((juce::uint32) in[i] << 16) | ((juce::uint32) in[i + 1] << 8) | in[i + 2];
            out[0] = alphabet[(group >> 18) & 63];
            out[1] = alphabet[(group >> 12) & 63];
            out[2] = alphabet[(group >> 6) & 63];
            out[3] = alphabet[group & 63];
        }

        if (const auto left = numBytes - i; left > 0)
        {
            const auto group = ((juce::uint32) in[i] << 16) | (left > 1 ? (juce::uint32) in[i + 1] << 8 : 0u);
            out[0] = alphabet[(group >> 18) & 63];
            out[1] = alphabet[(group >> 12) & 63];
            out[2] = left > 1 ? alphabet[(group >> 6) & 63] : '=';
            out[3] = '=';
        }
    }
} // namespace

juce::String encodeBase64 (const void* data, size_t numBytes)
{
    juce::String text;
    encodeBase64 (data, numBytes, text);
    return text;
}

void encodeBase64 (const void* data, size_t numBytes, juce::String& text)
{
    // A buffer someone else still holds is left to them, not copied.
    if (numBytes == 0 || text.getReferenceCount() > 1)
        text = {};

    if (numBytes == 0)
        return;

    // Written straight into the string: Base64 is ASCII, so its bytes are the
    // string's UTF-8, and a chunk is not copied again.
    text.preallocateBytes (encodedSize (numBytes));
    auto* out = text.getCharPointer().getAddress();
    encodeInto (static_cast<const juce::uint8*> (data), numBytes, out);
    out[encodedSize (numBytes)] = 0;
}

std::optional<size_t> decodeBase64 (const char* text, size_t numChars, juce::MemoryBlock& buffer)
{
    if (numChars % 4 != 0)
        return std::nullopt;

    buffer.ensureSize (numChars / 4 * 3);
    auto* const start = static_cast<juce::uint8*> (buffer.getData());
    auto* dst = start;
    const auto* src = reinterpret_cast<const juce::uint8*> (text);

    for (size_t i = 0; i < numChars; i += 4)
    {
        const auto a = decodeTable[src[i]], b = decodeTable[src[i + 1]],
                   c = decodeTable[src[i + 2]], d = decodeTable[src[i + 3]];

        // The common case: four alphabet characters.
        if ((a | b | c | d) < 64)
        {
            const auto group = ((juce::uint32) a << 18) | ((juce::uint32) b << 12) | ((juce::uint32) c << 6) | d;
            *dst++ = (juce::uint8) (group >> 16);
            *dst++ = (juce::uint8) (group >> 8);
            *dst++ = (juce::uint8) group;
            continue;
        }

        if (a >= 64 || b >= 64 || c == notBase64 || d == notBase64)
            return std::nullopt;

        *dst++ = (juce::uint8) ((a << 2) | (b >> 4));

        if (c < 64)
        {
            *dst++ = (juce::uint8) ((b << 4) | (c >> 2));

            if (d < 64)
                *dst++ = (juce::uint8) ((c << 6) | d);
        }
    }

    return (size_t) (dst - start);
}

std::optional<juce::MemoryBlock> decodeBase64 (const juce::String& text)
{
    juce::MemoryBlock bytes;
    const auto size = decodeBase64 (text.toRawUTF8(), std::strlen (text.toRawUTF8()), bytes);

    if (! size.has_value())
        return std::nullopt;

    bytes.setSize (*size);
    return bytes;
}
} // namespace varnel
