#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varnel
{
/** Base64 in the standard alphabet with padding, table-driven: the page's
    chunked reads and writes move every byte of a file through it, and
    juce::Base64 works a character at a time.

    The decoder accepts exactly what juce::Base64::convertFromBase64 accepts and
    yields the same bytes, so the page sees no change: groups of four, '=' only
    as a group's third or fourth character (a third '=' ends the group's bytes
    whatever its fourth character is), padding allowed inside the text. */
juce::String encodeBase64 (const void* data, size_t numBytes);

/** encodeBase64 into text, in its own buffer when no one else holds that. */
void encodeBase64 (const void* data, size_t numBytes, juce::String& text);

/** Decodes into the start of buffer, which grows when it is too small (and is
    otherwise used again, so chunk after chunk lands in the same memory): the
    number of bytes, or nothing when the text is not Base64 (the buffer's
    content is then unspecified). */
std::optional<size_t> decodeBase64 (const char* text, size_t numChars, juce::MemoryBlock& buffer);

/** The bytes of a text, or nothing when it is not Base64. */
std::optional<juce::MemoryBlock> decodeBase64 (const juce::String& text);
} // namespace varnel
