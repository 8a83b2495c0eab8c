// Bridge answers and events are written by the project's own JSON writer; the
// page must receive exactly the text the framework's writer would have sent.
#include "BridgeResponse.h"
#include "JsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
juce::String juceEventScriptOfText (const juce::Identifier& eventId, const juce::String& juceJson)
{
    const auto escaped = juceJson.replace ("\\", "\\\\").replace ("'", "\\'");
    return "window.__JUCE__.backend.emitByBackend(" + eventId.toString().quoted() + ", " + escaped.quoted ('\'') + ");";
}

juce::String juceEventScript (const juce::Identifier& eventId, const juce::var& object)
{
    return juceEventScriptOfText (eventId, juce::JSON::toString (object, true));
}

const juce::StringArray& hostileTexts()
{
    static const juce::StringArray texts = []
    {
        juce::StringArray t;

        for (const auto* utf8 : { "", "plain", "say \"hi\"", "back\\slash \\u0041 \\n", "it's", "'\"'\\'", "</script><script>alert(1)</script>", "line\nbreak\r\ttab\b\f", "\x01\x02\x1b[31m\x1f\x7f", "caf\xc3\xa9 \xe4\xbe\x8b \xf0\x9f\x8e\x9a\xef\xb8\x8f", "\xe2\x80\xa8 and \xe2\x80\xa9", "\xef\xbf\xbd\xef\xbb\xbf", "${x}`y`" })
            t.add (juce::String::fromUTF8 (utf8));

        // Bytes that are not UTF-8 can still reach a juce::String.
        t.add (juce::String (juce::CharPointer_UTF8 ("bad \xc3( \xed\xa0\x80 \xf8\x88\x80\x80\x80 end")));
        t.add (juce::String::repeatedString ("QUJD", 50000) + "==");
        return t;
    }();
    return texts;
}

juce::var makeValue (juce::Random& random, int depth)
{
    switch (random.nextInt (depth < 3 ? 11 : 8))
    {
        case 0:
            return {};
        case 1:
            return random.nextBool();
        case 2:
            return random.nextInt();
        case 3:
            return random.nextBool() ? std::numeric_limits<juce::int64>::max() : std::numeric_limits<juce::int64>::min();
        case 4:
        {
            const double doubles[] = { 0.0, -0.0, 0.1, -2.5, 1.0e300, 5.0e-324, 123456789.125, 1.0e-6, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
            return doubles[random.nextInt (10)];
        }
        case 5:
        case 6:
        case 7:
            return hostileTexts()[random.nextInt (hostileTexts().size() - 1)]; // all but the long one
        case 8:
        case 9:
        {
            auto* object = new juce::DynamicObject();

            for (int i = random.nextInt (5); --i >= 0;)
                object->setProperty (hostileTexts()[random.nextInt (hostileTexts().size())] + juce::String (i),
                                     makeValue (random, depth + 1));

            return juce::var (object);
        }
        default:
        {
            juce::Array<juce::var> items;

            for (int i = random.nextInt (5); --i >= 0;)
                items.add (makeValue (random, depth + 1));

            return items;
        }
    }
}
} // namespace

TEST (JsonText, WritesHostileStringsAsJuceDoes)
{
    for (const auto& text : hostileTexts())
    {
        auto* object = new juce::DynamicObject();
        object->setProperty (juce::Identifier (text.isEmpty() ? juce::String ("k") : text), text);
        const juce::var value (object);

        EXPECT_EQ (varnel::toJsonText (text), juce::JSON::toString (text, true)) << text;
        EXPECT_EQ (varnel::toJsonText (value), juce::JSON::toString (value, true)) << text;
        EXPECT_EQ (varnel::EventScriptWriter().write ("__juce__complete", value), juceEventScript ("__juce__complete", value)) << text;
    }
}

TEST (JsonText, FindsAnEscapeAtAnyPlaceInALongRun)
{
    // Plain runs are checked many bytes at a time; an escape may fall at any
    // place in or across those blocks.
    for (const auto* special : { "\"", "\\", "'", "\n", "\x01", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x8e\x9a" })
    {
        for (int at = 0; at <= 72; ++at)
        {
            const auto text = juce::String::repeatedString ("A", at) + juce::String::fromUTF8 (special) + juce::String::repeatedString ("b", 40);
            ASSERT_EQ (varnel::toJsonText (text), juce::JSON::toString (text, true)) << special << " at " << at;
            ASSERT_EQ (varnel::EventScriptWriter().write ("e", text), juceEventScript ("e", text)) << special << " at " << at;
        }
    }
}

TEST (JsonText, WritesGeneratedValuesAsJuceDoes)
{
    juce::Random random (2026);
    // One writer for every round, as the browser component keeps one; every
    // other round's script is still held while the next is written.
    varnel::EventScriptWriter writer;
    juce::String held, heldExpected;

    for (int round = 0; round < 3000; ++round)
    {
        const auto value = makeValue (random, 0);
        // The framework's writer is the slow side (a character at a time): once a round.
        const auto juceJson = juce::JSON::toString (value, true);
        ASSERT_EQ (varnel::toJsonText (value), juceJson);

        // The writer gives either form: the script, or the text alone.
        const auto asText = round % 3 == 0;
        const auto script = asText ? writer.writeText (value) : writer.write ("vnNativeDiagnostic", value);
        const auto expected = asText ? juceJson : juceEventScriptOfText ("vnNativeDiagnostic", juceJson);
        ASSERT_EQ (script, expected);
        ASSERT_EQ (held, heldExpected) << "a text still held was written over";

        if (round % 2 == 0)
            std::tie (held, heldExpected) = std::make_pair (script, expected);
        else
            held = heldExpected = {};
    }
}

TEST (JsonText, AnAnswerParsesBackToItself)
{
    auto* result = new juce::DynamicObject();
    result->setProperty ("ok", true);
    result->setProperty ("fileId", juce::String::fromUTF8 ("d\xc3\xa9p\xc3\xb4t-\xe4\xbe\x8b"));
    result->setProperty ("offset", (juce::int64) 1 << 40);
    result->setProperty ("base64", juce::String::repeatedString ("AAAA", 262144));
    auto* completion = new juce::DynamicObject();
    completion->setProperty ("promiseId", 17);
    completion->setProperty ("result", juce::var (result));
    const juce::var value (completion);

    const auto parsed = juce::JSON::parse (varnel::toJsonText (value));
    EXPECT_EQ (juce::JSON::toString (parsed, true), juce::JSON::toString (value, true));
}

// JUCE writes a double with 16 significant digits at most, which rounds many:
// 0.1 + 0.2 came back to the page as 0.3, and the largest double as a number
// that reads as infinity. Every finite double must read back as itself, and a
// number JUCE's form already holds keeps that form.
TEST (JsonText, WritesEveryDoubleSoItReadsBackAsItself)
{
    const auto readsBack = [] (double number)
    {
        const auto text = varnel::toJsonText (juce::Array<juce::var> { number });
        const auto parsed = juce::JSON::parse (text);
        return parsed.isArray() && parsed[0].isDouble() && juce::exactlyEqual ((double) parsed[0], number);
    };

    for (const auto number : { 0.1 + 0.2, 0.12345678901234568, 12345678.123456789, std::nextafter (1.0e45, 2.0e45), std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(), 1.0 / 3.0, -2.0 / 3.0e-200, 4503599627370497.5 })
        EXPECT_TRUE (readsBack (number)) << juce::String (number, 16, true) << " written as " << varnel::toJsonText (number);

    juce::Random random (1234);

    for (int i = 0; i < 20000; ++i)
    {
        double number;
        const auto bits = (juce::uint64) random.nextInt64();
        std::memcpy (&number, &bits, sizeof (number));

        if (std::isfinite (number))
            ASSERT_TRUE (readsBack (number)) << juce::String (number, 16, true) << " written as " << varnel::toJsonText (number);
    }

    const struct
    {
        double number;
        const char* text;
    } kept[] { { 0.1, "0.1" }, { -2.5, "-2.5" }, { 1.0e300, "1.0e300" }, { 123456789.125, "1.23456789125e8" }, { 0.3, "0.3" } };

    for (const auto& k : kept)
        EXPECT_EQ (varnel::toJsonText (k.number), k.text);

    EXPECT_EQ (varnel::toJsonText (0.1 + 0.2), "3.0000000000000004e-01");
}

TEST (JsonText, WritesUndefinedAsNullSoThePageCanParseIt)
{
    juce::Array<juce::var> items { juce::var::undefined(), 1 };
    EXPECT_EQ (varnel::toJsonText (items), "[null, 1]");
    EXPECT_TRUE (juce::JSON::parse (varnel::toJsonText (items)).isArray());
}

// A page's texts reach the plug-in as JSON that JavaScript wrote: it escapes a
// NUL and leaves half of a surrogate pair as an escape. Neither fits in a
// String; the call must still be read (and so answered), with U+FFFD in their
// place as TextEncoder would write them.
TEST (JsonText, ReadsEscapesAStringCannotHoldAsReplacementCharacters)
{
    const juce::String fffd = juce::String::fromUTF8 ("\xef\xbf\xbd");
    const struct
    {
        const char* json;
        juce::String expected;
    } cases[] {
        { R"("nul\u0000end")", "nul" + fffd + "end" },
        { R"("lone high \ud83c of an emoji")", "lone high " + fffd + " of an emoji" },
        { R"("high then escape \ud83c\u0041")", "high then escape " + fffd + "A" },
        { R"("high then newline \ud83c\n")", "high then newline " + fffd + "\n" },
        { R"("two highs \ud83c\ud83c\udf9a")", "two highs " + fffd + juce::String::fromUTF8 ("\xf0\x9f\x8e\x9a") },
        { R"("lone low \udf9a")", "lone low " + fffd },
        { R"("at the end \ud83c")", "at the end " + fffd },
        { R"("a pair \ud83c\udf9a stays")", juce::String::fromUTF8 ("a pair \xf0\x9f\x8e\x9a stays") },
    };

    for (const auto& c : cases)
    {
        juce::var parsed;
        const auto result = juce::JSON::parse (juce::String ("{\"name\": ") + c.json + ", \"resultId\": 7}", parsed);
        EXPECT_TRUE (result.wasOk()) << c.json << ": " << result.getErrorMessage();
        EXPECT_EQ (parsed["name"].toString(), c.expected) << c.json;
        EXPECT_EQ ((int) parsed["resultId"], 7) << c.json;
    }

    // A malformed escape is still an error.
    juce::var parsed;
    EXPECT_TRUE (juce::JSON::parse (R"({"name": "\ud83c\uZZZZ"})", parsed).failed());
}

// JavaScript writes any whole number below 1e21 as digits, so a page's call
// can carry an integer past what an int64 holds. It must be read as the
// number it is (a double, as the page holds it), not overflow into another.
TEST (JsonText, ReadsNumbersPastInt64AsThePageMeantThem)
{
    const struct
    {
        const char* json;
        double expected;
        bool isInt64;
    } cases[] {
        { "9223372036854775807", 9223372036854775807.0, true },
        { "-9223372036854775807", -9223372036854775807.0, true },
        { "9223372036854775808", 9223372036854775808.0, false },
        { "-9223372036854775808", -9223372036854775808.0, false },
        { "100000000000000000000", 1.0e20, false },
        { "123456789012345680000", 123456789012345680000.0, false },
        { "1.5e99999999999999999999", std::numeric_limits<double>::infinity(), false },
        { "-1.5e99999999999999999999", -std::numeric_limits<double>::infinity(), false },
        { "1e-99999999999999999999", 0.0, false },
        // Below the smallest normal double, as JavaScript writes them.
        { "5e-324", std::numeric_limits<double>::denorm_min(), false },
        { "-1.5e-320", -1.5e-320, false },
        { "2.2250738585072014e-308", std::numeric_limits<double>::min(), false },
        // Zero, whatever its exponent: these read as infinity once.
        { "0e400", 0.0, false },
        { "0.000e99999", 0.0, false },
        { "-0E+400", 0.0, false },
    };

    for (const auto& c : cases)
    {
        juce::var parsed;
        const auto result = juce::JSON::parse (juce::String ("{\"offset\": ") + c.json + "}", parsed);
        ASSERT_TRUE (result.wasOk()) << c.json << ": " << result.getErrorMessage();
        EXPECT_EQ (parsed["offset"].isInt64(), c.isInt64) << c.json;
        EXPECT_EQ ((double) parsed["offset"], c.expected) << c.json;
    }

    // More digits than any double's exponent reaches.
    {
        juce::var parsed;
        ASSERT_TRUE (juce::JSON::parse ("[1" + juce::String::repeatedString ("0", 1100) + ", -9" + juce::String::repeatedString ("9", 1100) + "]", parsed).wasOk());
        EXPECT_EQ ((double) parsed[0], std::numeric_limits<double>::infinity());
        EXPECT_EQ ((double) parsed[1], -std::numeric_limits<double>::infinity());
    }

    // What a bridge call makes of it: past the end of any file, not some other offset.
    EXPECT_EQ (varnel::readPayloadInteger (juce::JSON::fromString (R"({"offset": 100000000000000000000})"), "offset", 0),
               std::numeric_limits<juce::int64>::max());

    // A minus sign with no digits is no number.
    for (const auto* json : { R"({"offset": -})", R"({"offset": -x})", "[-]" })
    {
        juce::var parsed;
        EXPECT_TRUE (juce::JSON::parse (json, parsed).failed()) << json;
    }
}

// No text a page sends reads as NaN, but a value may hold one (the fuzzers
// make them): its text, which JUCE compares a property's old and new values
// by, must be defined, not an undefined conversion to int.
TEST (JsonText, TheTextOfNaNAndInfinityIsDefined)
{
    for (const auto value : { std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        EXPECT_FALSE (juce::var (value).toString().isEmpty());

        // A property set to a string and then to the value compares the two as text.
        juce::DynamicObject::Ptr object = new juce::DynamicObject();
        object->setProperty ("a", "text");
        object->setProperty ("a", value);
        EXPECT_EQ (std::isnan ((double) object->getProperty ("a")), std::isnan (value));
    }
}

// A page's message is parsed before anything else looks at it: nesting deep
// enough to run the stack out is refused as text that is not JSON.
TEST (JsonText, NestingPastAThousandIsRefusedNotRecursedInto)
{
    const auto nested = [] (int depth, const char* open, const char* close)
    { return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth); };

    juce::var parsed;
    EXPECT_TRUE (juce::JSON::parse (nested (1000, "[", "]"), parsed).wasOk());
    EXPECT_TRUE (juce::JSON::parse ("{\"a\": " + nested (999, "[", "]") + "}", parsed).wasOk());

    for (const auto& text : { nested (1001, "[", "]"), nested (200000, "[", "]"), nested (200000, "{\"a\":", "}"),
                              juce::String::repeatedString ("[{\"x\":", 100000) })
    {
        EXPECT_TRUE (juce::JSON::parse (text, parsed).failed());
        EXPECT_TRUE (juce::JSON::fromString (text).isVoid());
    }
}
