// Whatever text another application drops, finding the audio files it names
// ends (libFuzzer's per-input time limit turns a hang into a failure), reads
// nothing out of bounds and returns only absolute paths of well-formed text.
// The bytes become a String the way JUCE's X11 drop does, unchecked.
#include "DroppedTextPaths.h"
#include "Utf8Text.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), static_cast<int> (size));

    for (const auto& path : varnel::findDroppedAudioFilePaths (text))
        if (! path.startsWithChar ('/') || ! varnel::isWellFormedUtf8WithoutNul (path.toRawUTF8(), path.getNumBytesAsUTF8()))
            __builtin_trap();

    return 0;
}
