#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** The full paths of the existing, supported audio files that a dropped text
    names, in the order first found and without repeats. The text may be XML
    (a property list, say), absolute paths or "~/" paths one per line, or file
    URLs anywhere in its lines. Nothing is read from the files; each distinct
    path costs at most one look at the file system, and work stays bounded for
    texts of many megabytes. */
juce::StringArray findDroppedAudioFilePaths (const juce::String& text);
} // namespace varnel
