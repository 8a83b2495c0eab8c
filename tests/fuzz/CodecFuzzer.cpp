// The project's Base64 decoder and JSON writer against the framework's: any
// input on which they disagree (or that crashes or hangs one) is a fault.
#include "Base64Codec.h"
#include "FuzzedVar.h"
#include "JsonText.h"
#include "Utf8Text.h"

#include <cstring>

namespace
{
// The writer writes undefined as null on purpose; the rest must match.
juce::var undefinedAsVoid (const juce::var& value)
{
    if (value.isUndefined())
        return {};

    if (auto* items = value.getArray())
    {
        juce::Array<juce::var> copy;

        for (const auto& item : *items)
            copy.add (undefinedAsVoid (item));

        return copy;
    }

    if (auto* object = value.getDynamicObject())
    {
        juce::DynamicObject::Ptr copy (new juce::DynamicObject());

        for (const auto& property : object->getProperties())
            copy->setProperty (property.name, undefinedAsVoid (property.value));

        return juce::var (copy.get());
    }

    return value;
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

    if (varnel::toJsonText (value) != juce::JSON::toString (undefinedAsVoid (value), true))
        __builtin_trap();

    return 0;
}
