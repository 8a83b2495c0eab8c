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
    std::unique_ptr<juce::FileOutputStream> stream; // present while the transfer is open
    juce::int64 expectedBytes = -1; // negative: the page declared no size
    juce::int64 writtenBytes = 0;
    juce::int32 nextChunkIndex = 0;
};

/** The buffer of each staging file's output stream. */
constexpr size_t cachedArtifactStreamBufferBytes = 32768;

/** The most transfers one session keeps open at once. Each holds a file
    descriptor until it is finished or cancelled, and a host process has few to
    spare (256 by default for a macOS app): a page must not be able to use them up. */
constexpr size_t maximumOpenCachedArtifactTransfers = 16;

/** The longest Base64 text one chunk may carry (8 MiB, 6 MiB of bytes), checked
    before anything is decoded so one call cannot take the host's memory. */
constexpr size_t maximumCachedArtifactChunkBase64Bytes = 8 * 1024 * 1024;
} // namespace varnel
