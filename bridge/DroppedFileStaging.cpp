#include "DroppedFileStaging.h"

namespace varnel
{
namespace
{
    struct AudioExtension
    {
        const char* extension;
        const char* mediaType;
    };

    constexpr AudioExtension audioExtensions[] {
        { "wav", "audio/wav" },
        { "aif", "audio/aiff" },
        { "aiff", "audio/aiff" },
        { "flac", "audio/flac" },
        { "mp3", "audio/mpeg" },
        { "m4a", "audio/mp4" },
        { "aac", "audio/aac" },
        { "ogg", "audio/ogg" },
    };

    const AudioExtension* findAudioExtension (const juce::String& extension)
    {
        auto normalised = extension.trim().toLowerCase();

        if (normalised.startsWithChar ('.'))
            normalised = normalised.substring (1);

        for (const auto& entry : audioExtensions)
            if (normalised == entry.extension)
                return &entry;

        return nullptr;
    }
} // namespace

bool isSupportedAudioExtension (const juce::String& extension)
{
    return findAudioExtension (extension) != nullptr;
}

bool isSupportedAudioFile (const juce::File& file)
{
    // The name is checked first: it costs no file-system call.
    return isSupportedAudioExtension (file.getFileExtension()) && file.existsAsFile();
}

juce::String getAudioMediaType (const juce::String& extension)
{
    if (const auto* entry = findAudioExtension (extension))
        return entry->mediaType;

    return {};
}

StagedFileIdentity StagedFileIdentity::read (const juce::File& file)
{
    return { file.getFileIdentifier(), file.getSize(), file.getLastModificationTime().toMilliseconds() };
}

bool StagedFile::isStillOnDisk() const
{
    return file.existsAsFile() && StagedFileIdentity::read (file) == identity;
}
} // namespace varnel
