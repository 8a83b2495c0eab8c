// The codec must agree with juce::Base64 byte for byte, on good input and bad,
// since pages already send what that accepted.
#include "Base64Codec.h"

#include <gtest/gtest.h>

namespace
{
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
    juce::MemoryBlock decoded ("unchanged", 9);
    const auto ok = varnel::decodeBase64 (text, decoded);

    EXPECT_EQ (ok, expected.ok) << text;

    if (ok)
        EXPECT_EQ (decoded, expected.bytes) << text;
    else
        EXPECT_EQ (decoded, juce::MemoryBlock ("unchanged", 9)) << "a refused text leaves the output alone: " << text;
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

        juce::MemoryBlock decoded;
        ASSERT_TRUE (varnel::decodeBase64 (encoded, decoded)) << length;
        EXPECT_EQ (decoded, data) << length;
    }
}

TEST (Base64Codec, AcceptsAndRefusesExactlyWhatJuceDoes)
{
    for (const auto* text : { "", "Q", "QQ", "QQ=", "QQ==", "QUI=", "QUJD", "QR==", "QUJ", "QUJDQQ",
                              "QQ=A", "QQ=/", "Q===", "====", "=QQQ", "Q=QQ", "QQ==QUJD", "QQ==QQ==",
                              "QUJD\n", "QUJ D", " QUJD", "QUJ\tD", "QU-D", "QU_D", "QU?D", "QUJD====",
                              "\xc3\xa9\xc3\xa9", "QUJ\xc3\xa9", "\xf0\x9f\x8e\x9a" })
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
