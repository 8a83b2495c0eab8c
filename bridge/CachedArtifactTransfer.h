#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace varnel
{
/** One file the page is streaming into the drag-out cache directory. Bytes go to
    stagingFile ("<target name>.<transferId>.part" beside targetFile), which is
    moved to targetFile only once the page finishes and the byte count is right. */
struct CachedArtifactTransfer
{
    juce::File stagingFile;
    juce::File targetFile;
    std::unique_ptr<juce::FileOutputStream> stream;   // present while the transfer is open
    juce::int64 expectedBytes = -1;                   // negative: the page declared no size
    juce::int64 writtenBytes = 0;
    juce::int32 nextChunkIndex = 0;
};

/** The buffer of each staging file's output stream. */
constexpr size_t cachedArtifactStreamBufferBytes = 32768;
} // namespace varnel
