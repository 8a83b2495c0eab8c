// The codec must agree with juce::Base64 byte for byte, on good input and bad,
// since pages already send what that accepted.
#include "Base64Codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Compared as text: MemoryBlock's own comparison passes a null pointer to
// memcmp for empty blocks, which the sanitizers stop on.
juce::String hex (const juce::MemoryBlock& bytes)
{
    return juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0);
}

juce::String hex (const std::optional<juce::MemoryBlock>& bytes)
{
    return bytes.has_value() ? hex (*bytes) : juce::String ("(none)");
}

struct JuceDecode
{
    bool ok;
    juce::MemoryBlock bytes;
};

JuceDecode decodeWithJuce (const juce::String& text)
{
    juce::MemoryOutputStream out;
    const auto ok = juce::Base64::convertFromBase64 (out, text);
    return { ok, out.getMemoryBlock() };
}

void expectSameDecodeAsJuce (const juce::String& text)
{
    const auto expected = decodeWithJuce (text);
    const auto decoded = varnel::decodeBase64 (text);

    EXPECT_EQ (decoded.has_value(), expected.ok) << text;

    if (decoded.has_value() && expected.ok)
    {
        EXPECT_EQ (hex (*decoded), hex (expected.bytes)) << text;
    }
}
} // namespace

TEST (Base64Codec, EncodesAndDecodesEveryLengthLikeJuce)
{
    juce::Random random (7);

    for (int length = 0; length <= 300; ++length)
    {
        juce::MemoryBlock data ((size_t) length);
        random.fillBitsRandomly (data.getData(), data.getSize());

        const auto encoded = varnel::encodeBase64 (data.getData(), data.getSize());
        ASSERT_EQ (encoded, juce::Base64::toBase64 (data.getData(), data.getSize())) << length;

        ASSERT_EQ (hex (varnel::decodeBase64 (encoded)), hex (data)) << length;
    }
}

TEST (Base64Codec, DecodesChunkAfterChunkIntoOneBuffer)
{
    juce::MemoryBlock buffer;
    const char* texts[] = { "QUJDREVG", "eHl6", "", "QQ==", "bad!", "QUJDREVGR0g=" };
    const std::optional<juce::String> expected[] = { "ABCDEF", "xyz", "", "A", std::nullopt, "ABCDEFGH" };

    for (size_t i = 0; i < std::size (texts); ++i)
    {
        const auto size = varnel::decodeBase64 (texts[i], std::strlen (texts[i]), buffer);
        ASSERT_EQ (size.has_value(), expected[i].has_value()) << texts[i];

        if (size.has_value())
        {
            EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (buffer.getData()), (int) *size), *expected[i]) << texts[i];
        }
    }
}

TEST (Base64Codec, AcceptsAndRefusesExactlyWhatJuceDoes)
{
    for (const auto* text : { "", "Q", "QQ", "QQ=", "QQ==", "QUI=", "QUJD", "QR==", "QUJ", "QUJDQQ", "QQ=A", "QQ=/", "Q===", "====", "=QQQ", "Q=QQ", "QQ==QUJD", "QQ==QQ==", "QUJD\n", "QUJ D", " QUJD", "QUJ\tD", "QU-D", "QU_D", "QU?D", "QUJD====", "\xc3\xa9\xc3\xa9", "QUJ\xc3\xa9", "\xf0\x9f\x8e\x9a" })
        expectSameDecodeAsJuce (juce::String::fromUTF8 (text));

    // Random texts over the alphabet, padding and a few strangers.
    const juce::String letters ("ABCXYZabcxyz0189+/====  \n-_.\xc3\xa9");
    juce::Random random (11);

    for (int round = 0; round < 20000; ++round)
    {
        juce::String text;
        const auto length = random.nextInt (4) == 0 ? random.nextInt (13) : 4 * random.nextInt (4);

        for (int i = 0; i < length; ++i)
            text += letters[random.nextInt (letters.length())];

        expectSameDecodeAsJuce (text);
    }
}
