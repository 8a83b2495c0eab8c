// Every message a page sends reaches the plug-in as JSON text read by the
// framework's parser (JSON::fromString, as the web view's host reads it), as
// this project patches it. Any text that crashes or hangs it is a fault, and
// so is a value it reads that the project's writer cannot write as text that
// reads back the same: answers carry what pages send.
#include "JsonText.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), static_cast<int> (size));
    const auto written = varnel::toJsonText (juce::JSON::fromString (text));
    const auto again = varnel::toJsonText (juce::JSON::fromString (written));

    if (again != written)
    {
        std::fprintf (stderr, "read back differently:\n  %s\n  %s\n", written.toRawUTF8(), again.toRawUTF8());
        __builtin_trap();
    }

    return 0;
}
