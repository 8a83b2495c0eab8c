/*
 * Checks the UTF-8 validator and repairer against a table of byte strings. Each case is validated
 * directly, then wrapped unchecked in a juce::String, repaired and compared byte for byte. In
 * every failing case, the expected repair turns each byte of a bad sequence into one U+FFFD, so
 * the two-byte overlong slash becomes two of them.
 */
#include "Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

TEST (Utf8Text, TellsWellFormedBytesAndRepairsTheRest)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool wellFormed;
        // Expected bytes after repair; identical to the input whenever wellFormed is true.
        std::string repaired;
    };

    // The UTF-8 encoding of U+FFFD, the replacement character.
    const std::string fffd = "\xef\xbf\xbd";
    const Case cases[] {
        { "ASCII", "take one.wav", true, "take one.wav" },
        { "accented, CJK, emoji", "caf\xc3\xa9 \xe4\xbe\x8b \xf0\x9f\x8e\x9a", true, "caf\xc3\xa9 \xe4\xbe\x8b \xf0\x9f\x8e\x9a" },
        { "lead byte, then a slash", "/tmp/\xc3//x.wav", false, "/tmp/" + fffd + "//x.wav" },
        { "lead byte at the end", "x\xe4\xbe", false, "x" + fffd + fffd },
        { "stray continuation byte", "a\x80"
                                     "b",
          false,
          "a" + fffd + "b" },
        { "overlong slash", "\xc0\xaf", false, fffd + fffd },
        { "overlong three bytes", "\xe0\x80\xaf", false, fffd + fffd + fffd },
        { "surrogate", "\xed\xa0\x80", false, fffd + fffd + fffd },
        { "past U+10FFFF", "\xf4\x90\x80\x80", false, fffd + fffd + fffd + fffd },
        { "five-byte form", "\xf8\x88\x80\x80\x80", false, fffd + fffd + fffd + fffd + fffd },
        { "largest code point", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (varnel::isWellFormedUtf8WithoutNul (c.bytes.data(), c.bytes.size()), c.wellFormed);

        // Built unchecked, as a String taken from another application's bytes would be.
        const auto text = juce::String::fromUTF8 (c.bytes.data(), (int) c.bytes.size());
        const auto repaired = varnel::makeWellFormedText (text);
        EXPECT_EQ (std::string (repaired.toRawUTF8()), c.repaired);
        // The repaired text must itself pass the validator that the input failed.
        EXPECT_TRUE (varnel::isWellFormedUtf8WithoutNul (repaired.toRawUTF8(), repaired.getNumBytesAsUTF8()));
    }

    // These bytes are valid UTF-8, but the embedded NUL alone makes the check fail.
    EXPECT_FALSE (varnel::isWellFormedUtf8WithoutNul ("a\0b", 3));
}
