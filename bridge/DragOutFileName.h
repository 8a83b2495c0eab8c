#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** The name used when the page gives none, or nothing usable is left of it. */
inline constexpr const char* defaultDragOutFileName = "varnel-audio.wav";

/** A page-supplied name made safe as one plain entry of the drag-out cache
    directory: only what follows the last slash or backslash, control characters
    and " * / : < > ? | replaced with "_", trimmed. Never empty, "." or "..". */
juce::String sanitizeDragOutFileName (const juce::String& fileName);

/** The sanitised name, with its extension replaced by one chosen from the MIME
    type unless it already has an audio or MIDI extension (any letter case). */
juce::String resolveDragOutFileName (const juce::String& fileName, const juce::String& mimeType);

/** The entry called name inside directory. Unlike File::getChildFile, a name that
    starts with "~" or is otherwise special to path parsing stays inside. */
juce::File getDirectoryEntry (const juce::File& directory, const juce::String& name);

/** A transfer's staging file beside its target: "<target name>.<transfer id>.part". */
juce::String getDragOutStagingFileName (const juce::String& targetName, const juce::String& transferId);

/** True for a file named as getDragOutStagingFileName names them (a 32-digit id):
    what a session that never finished its transfer leaves in the cache directory. */
bool isDragOutStagingFile (const juce::File& file);
} // namespace varnel
