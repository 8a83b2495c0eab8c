#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** True for wav, aif, aiff, flac, mp3, m4a, aac and ogg, given with or without
    the leading dot, in any letter case, with white space around it or not. */
bool isSupportedAudioExtension (const juce::String& extension);

/** True when the file has a supported audio extension and exists as a file (not a directory). */
bool isSupportedAudioFile (const juce::File& file);

/** The media type the page is told for a supported extension ("audio/wav"), or "" for any other. */
juce::String getAudioMediaType (const juce::String& extension);

/** The most files one session keeps staged at once; the page frees them with
    "releaseDroppedFile". A page that never does must not grow the table for
    as long as the host runs. */
constexpr size_t maximumStagedDroppedFiles = 1024;

/** The most one read of a dropped file hands to the page, and what it reads when asked for no size. */
constexpr int maximumDroppedFileChunkBytes = 1048576;

/** What a file on disk looked like when it was staged. A file put in its place
    later, or changed since, is not the file the page was told about: reading it
    would splice two files' bytes together, and deleting it would destroy
    something the session never owned. */
struct StagedFileIdentity
{
    juce::uint64 fileIdentifier = 0;
    juce::int64 size = 0;
    juce::int64 lastModified = 0;

    static StagedFileIdentity read (const juce::File& file);

    bool operator== (const StagedFileIdentity& other) const
    {
        return fileIdentifier == other.fileIdentifier && size == other.size && lastModified == other.lastModified;
    }

    bool operator!= (const StagedFileIdentity& other) const { return ! operator== (other); }
};

struct StagedFile
{
    juce::File file;
    StagedFileIdentity identity;

    /** True while the path still names the very file that was staged, unchanged. */
    bool isStillOnDisk() const;
};
} // namespace varnel
