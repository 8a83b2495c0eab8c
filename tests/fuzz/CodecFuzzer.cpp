// The project's Base64 decoder and JSON writer against the framework's: any
// input on which they disagree (or that crashes or hangs one) is a fault.
#include "Base64Codec.h"
#include "FuzzedVar.h"
#include "JsonText.h"
#include "Utf8Text.h"

#include <cmath>
#include <cstring>

namespace
{
// The framework's text, with the writer's two differences: undefined is
// written as null, and a double whose framework form reads back as another
// number is written with all 17 significant digits.
void writeExpectedText (juce::MemoryOutputStream& out, const juce::var& value)
{
    if (value.isUndefined())
    {
        out << "null";
    }
    else if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        const auto text = juce::JSON::toString (value, true);
        const auto readsBack = ! std::isfinite (number) || juce::exactlyEqual (text.getDoubleValue(), number);
        out << (readsBack ? text : juce::String (number, 16, true));
    }
    else if (auto* items = value.getArray())
    {
        out << "[";

        for (int i = 0; i < items->size(); ++i)
        {
            out << (i > 0 ? ", " : "");
            writeExpectedText (out, items->getReference (i));
        }

        out << "]";
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << "{";
        const auto& properties = object->getProperties();

        for (int i = 0; i < properties.size(); ++i)
        {
            out << (i > 0 ? ", " : "") << juce::JSON::toString (properties.getName (i).toString(), true) << ": ";
            writeExpectedText (out, properties.getValueAt (i));
        }

        out << "}";
    }
    else
    {
        out << juce::JSON::toString (value, true);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data (bytes, size);

    // A juce::String must hold well-formed UTF-8 (JUCE reads past malformed
    // sequences), as the page's texts always do: other bytes become '?'.
    auto utf8 = data.ConsumeRandomLengthString (4096);
    utf8.resize (std::strlen (utf8.c_str()));

    if (! varnel::isWellFormedUtf8WithoutNul (utf8.data(), utf8.size()))
        for (auto& c : utf8)
            c = static_cast<unsigned char> (c) < 0x80 ? c : '?';

    const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    juce::MemoryOutputStream expected;
    const auto expectedOk = juce::Base64::convertFromBase64 (expected, text);
    const auto decoded = varnel::decodeBase64 (text);

    // Compared by hand: MemoryBlock's comparison passes memcmp a null pointer for empty blocks.
    const auto sameBytes = [&]
    {
        return decoded->getSize() == expected.getDataSize()
               && (expected.getDataSize() == 0 || std::memcmp (decoded->getData(), expected.getData(), expected.getDataSize()) == 0);
    };

    if (decoded.has_value() != expectedOk || (expectedOk && ! sameBytes()))
        __builtin_trap();

    const auto value = varnel::fuzz::makeVar (data);

    juce::MemoryOutputStream expectedJson;
    writeExpectedText (expectedJson, value);

    if (varnel::toJsonText (value) != expectedJson.toUTF8())
        __builtin_trap();

    return 0;
}
