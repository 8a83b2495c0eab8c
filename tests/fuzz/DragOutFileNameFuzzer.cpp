// Whatever name and media type a page sends, the drag-out file name is one
// plain entry of the cache directory: never empty, "." or "..", with no path
// separator and no control character.
#include "DragOutFileName.h"
#include "FuzzedVar.h"

namespace
{
void checkIsPlainEntry (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
        __builtin_trap();

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() < 32)
            __builtin_trap();

    // The directory entry built from it must not leave the directory.
    const auto directory = juce::File ("/varnel-fuzz-cache");

    if (varnel::getDirectoryEntry (directory, name).getParentDirectory() != directory)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data (bytes, size);
    const auto name = varnel::fuzz::makeText (data, 64);
    const auto mimeType = varnel::fuzz::makeText (data, 32);

    checkIsPlainEntry (varnel::sanitizeDragOutFileName (name));
    checkIsPlainEntry (varnel::resolveDragOutFileName (name, mimeType));
    return 0;
}
