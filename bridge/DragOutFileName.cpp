#include "DragOutFileName.h"

#include "DroppedFileStaging.h"

namespace varnel
{
namespace
{
    struct MimeExtensionRow
    {
        std::initializer_list<const char*> words;
        const char* extension;
    };

    // Checked in order; the first row with a word anywhere in the type decides,
    // so "audio/ogg; codecs=flac" is FLAC and "audio/mp4; codecs=opus" is M4A.
    const MimeExtensionRow mimeExtensionRows[] {
        { { "midi", "mid" }, ".mid" },
        { { "wav", "wave" }, ".wav" },
        { { "flac" }, ".flac" },
        { { "aiff", "aifc" }, ".aiff" },
        { { "aac" }, ".aac" },
        { { "m4a", "mp4" }, ".m4a" },
        { { "ogg", "opus" }, ".ogg" },
        { { "mpeg", "mp3" }, ".mp3" },
    };

    constexpr const char* fallbackExtension = ".wav";

    juce::String getExtensionForMimeType (const juce::String& mimeType)
    {
        const auto type = mimeType.trim().toLowerCase();

        for (const auto& row : mimeExtensionRows)
            for (const auto* word : row.words)
                if (type.contains (word))
                    return row.extension;

        return fallbackExtension;
    }

    bool isDirectoryAlias (const juce::String& name)
    {
        return name.isEmpty() || name == "." || name == "..";
    }

    bool isReplacedInFileName (juce::juce_wchar c)
    {
        return c < 32 || juce::String ("\"*/:<>?|").containsChar (c);
    }
} // namespace

juce::String sanitizeDragOutFileName (const juce::String& fileName)
{
    const auto lastEntry = fileName.trim()
                               .replaceCharacter ('\\', '/')
                               .fromLastOccurrenceOf ("/", false, false);

    if (isDirectoryAlias (lastEntry))
        return defaultDragOutFileName;

    juce::String cleaned;
    cleaned.preallocateBytes (lastEntry.getNumBytesAsUTF8());

    for (auto p = lastEntry.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        cleaned << (isReplacedInFileName (c) ? juce::juce_wchar ('_') : c);
    }

    cleaned = cleaned.trim();

    // Checked again after the trim: "a/ .." only becomes ".." here.
    return isDirectoryAlias (cleaned) ? juce::String (defaultDragOutFileName) : cleaned;
}

juce::String resolveDragOutFileName (const juce::String& fileName, const juce::String& mimeType)
{
    const auto name = sanitizeDragOutFileName (fileName);
    const auto lastDot = name.lastIndexOfChar ('.');
    const auto extension = lastDot >= 0 ? name.substring (lastDot).trim().toLowerCase() : juce::String();

    if (isSupportedAudioExtension (extension) || extension == ".mid" || extension == ".midi")
        return name;

    // A leading dot names a hidden file, not an extension: ".hidden" keeps it.
    const auto base = lastDot > 0 ? name.substring (0, lastDot) : name;
    return base + getExtensionForMimeType (mimeType);
}

juce::File getDirectoryEntry (const juce::File& directory, const juce::String& name)
{
    return juce::File (juce::File::addTrailingSeparator (directory.getFullPathName()) + name);
}

juce::String getDragOutStagingFileName (const juce::String& targetName, const juce::String& transferId)
{
    return targetName + "." + transferId + ".part";
}

bool isDragOutStagingFile (const juce::File& file)
{
    const auto name = file.getFileName();

    if (! name.endsWith (".part") || file.isSymbolicLink() || ! file.existsAsFile())
        return false;

    const auto transferId = name.dropLastCharacters (5).fromLastOccurrenceOf (".", false, false);
    return transferId.length() == 32 && transferId.containsOnly ("0123456789abcdef");
}
} // namespace varnel
