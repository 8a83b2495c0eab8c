/*
 * Helpers that turn libFuzzer's bytes into JUCE values: text of valid code points, nested vars,
 * names drawn from a known list, and a logger that drops every message. makeVar calls itself for
 * object and array members with a deeper depth and uses makeText for its strings, and pickName
 * falls back to makeText. All of them read from the same FuzzedDataProvider in turn, so the same
 * input bytes always build the same values.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <limits>
#include <vector>

namespace varnel::fuzz
{
/** Text of up to maxChars code points, mostly ASCII: the page's strings
    always arrive as valid Unicode. */
inline juce::String makeText (FuzzedDataProvider& data, int maxChars)
{
    std::vector<juce::juce_wchar> chars;

    // The loop also ends when the bytes run out, so a short input gives short text.
    for (auto n = data.ConsumeIntegralInRange<int> (0, maxChars); --n >= 0 && data.remaining_bytes() > 0;)
    {
        // Both ranges start at 1: a zero would end the string early at the terminator that is
        // pushed below.
        auto c = data.ConsumeBool() ? data.ConsumeIntegralInRange<juce::juce_wchar> (1, 0x7f)
                                    : data.ConsumeIntegralInRange<juce::juce_wchar> (1, 0x10ffff);

        // A lone surrogate is not a valid code point, so it becomes U+FFFD.
        if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd;

        chars.push_back (c);
    }

    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}

/** Builds an arbitrary juce::var (nested objects and arrays, long strings,
    every number kind, NaN and infinities, booleans, void, undefined) from the
    fuzzer's bytes. Depth is bounded, like a page's JSON would be in practice. */
inline juce::var makeVar (FuzzedDataProvider& data, int depth = 0)
{
    // Below depth 6 the range is 0 to 12. At depth 6 it is 0 to 9, which leaves out objects (10,
    // 11) and arrays (12), so nesting stops there.
    const auto kind = data.ConsumeIntegralInRange<int> (0, depth < 6 ? 12 : 9);

    switch (kind)
    {
        case 0:
            return {};
        case 1:
            return juce::var::undefined();
        case 2:
            return data.ConsumeBool();
        case 3:
            return data.ConsumeIntegral<int>();
        case 4:
            return data.ConsumeIntegral<juce::int64>();
        case 5:
            return data.ConsumeFloatingPoint<double>();
        case 6:
        {
            // NaN, both infinities, negative zero and a few fixed values that a random double
            // seldom hits.
            constexpr double specials[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -0.0, 9.2233720368547758e18, -9.2233720368547758e18, 4294967296.0, 1.0e-320 };
            return specials[data.ConsumeIntegralInRange<size_t> (0, std::size (specials) - 1)];
        }
        case 7:
        case 8:
            return makeText (data, 4096);
        case 9:
            // Up to 20000 copies of up to 8 code points, so a string can reach 160000 code points.
            return juce::String::repeatedString (makeText (data, 8), data.ConsumeIntegralInRange<int> (0, 20000));
        case 10:
        case 11:
        {
            juce::DynamicObject::Ptr object (new juce::DynamicObject());

            for (auto n = data.ConsumeIntegralInRange<int> (0, 8); --n >= 0 && data.remaining_bytes() > 0;)
            {
                const auto name = makeText (data, 24);

                // Empty names are skipped, so the object may hold fewer than n properties.
                if (name.isNotEmpty())
                    object->setProperty (name, makeVar (data, depth + 1));
            }

            return juce::var (object.get());
        }
        default:
        {
            juce::Array<juce::var> array;

            for (auto n = data.ConsumeIntegralInRange<int> (0, 8); --n >= 0 && data.remaining_bytes() > 0;)
                array.add (makeVar (data, depth + 1));

            return array;
        }
    }
}

/** Mostly names that matter, sometimes anything. */
inline juce::String pickName (FuzzedDataProvider& data, const juce::StringArray& known)
{
    // With an empty list, the result is always made by makeText.
    if (! known.isEmpty() && data.ConsumeBool())
        return known[data.ConsumeIntegralInRange<int> (0, known.size() - 1)];

    return makeText (data, 64);
}

class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};
} // namespace varnel::fuzz
