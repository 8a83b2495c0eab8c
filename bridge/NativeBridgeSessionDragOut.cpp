// The session's drag-out half: streaming the page's files into the cache
// directory and handing finished ones to the editor's external drag.
#include "NativeBridgeSession.h"

#include "Base64Codec.h"
#include "BridgeResponse.h"
#include "DragOutFileName.h"
#include "FolderLease.h"

#include <cstring>

namespace varnel
{
namespace
{
    constexpr int maximumNumberedTargetVariant = 9999;
} // namespace

void NativeBridgeSession::setExternalDragHandler (ExternalDragHandler handler)
{
    externalDragHandler = std::move (handler);
}

juce::File NativeBridgeSession::getUniqueTargetFile (const juce::String& fileName) const
{
    const auto candidate = getDirectoryEntry (dragOutCacheDirectory, fileName);

    if (! candidate.exists())
        return candidate;

    const auto stem = candidate.getFileNameWithoutExtension();
    const auto extension = candidate.getFileExtension();

    for (int number = 1; number <= maximumNumberedTargetVariant; ++number)
    {
        const auto numbered = getDirectoryEntry (dragOutCacheDirectory, stem + " " + juce::String (number) + extension);

        if (! numbered.exists())
            return numbered;
    }

    return getDirectoryEntry (dragOutCacheDirectory, stem + " " + juce::Uuid().toString() + extension);
}

juce::var NativeBridgeSession::beginCachedArtifactWrite (const juce::var& payload)
{
    constexpr const char* method = "beginCachedArtifactWrite";

    if (cachedArtifactTransfers.size() >= maximumOpenCachedArtifactTransfers)
        return makeErrorResponse (method, "Too many native drag-out transfers are open.");

    const auto created = dragOutCacheDirectory.createDirectory();

    if (created.failed())
        return makeErrorResponse (method, "Could not create the native drag-out cache directory: " + created.getErrorMessage());

    // Before the staging file exists, so no other instance's sweep can take it for a leftover.
    holdFolderLease (dragOutCacheDirectory);

    const auto fileName = resolveDragOutFileName (readPayloadString (payload, "filename"),
                                                  readPayloadString (payload, "mimeType"));
    const auto transferId = makeUnusedId (cachedArtifactTransfers);

    CachedArtifactTransfer transfer;
    transfer.targetFile = getUniqueTargetFile (fileName);
    transfer.stagingFile = getDirectoryEntry (dragOutCacheDirectory,
                                              getDragOutStagingFileName (transfer.targetFile.getFileName(), transferId));

    if (transfer.stagingFile.exists())
        transfer.stagingFile.deleteFile();

    transfer.stream = transfer.stagingFile.createOutputStream (cachedArtifactStreamBufferBytes);

    if (transfer.stream == nullptr || transfer.stream->getStatus().failed())
        return makeErrorResponse (method, "Could not create a native staging file.");

    transfer.expectedBytes = readPayloadInteger (payload, "size", -1);

    const auto targetName = transfer.targetFile.getFileName();
    cachedArtifactTransfers.emplace (transferId.toStdString(), std::move (transfer));

    return ResponseBuilder().with ("ok", true).with ("transferId", transferId).with ("fileName", targetName);
}

juce::var NativeBridgeSession::appendCachedArtifactChunk (const juce::var& payload)
{
    constexpr const char* method = "appendCachedArtifactChunk";

    const auto entry = cachedArtifactTransfers.find (readPayloadString (payload, "transferId").toStdString());

    if (entry == cachedArtifactTransfers.end())
        return makeErrorResponse (method, "Unknown native drag-out transfer.");

    auto& transfer = entry->second;

    if (transfer.stream == nullptr)
        return makeErrorResponse (method, "Native drag-out transfer is already closed.");

    // Compared at full width: an index of 2^32 is not chunk 0.
    if (readPayloadInteger (payload, "chunkIndex", transfer.nextChunkIndex) != transfer.nextChunkIndex)
        return makeErrorResponse (method, "Native drag-out chunks arrived out of order.");

    // Decoded in full before anything is written, so a bad chunk leaves the file as it was.
    const auto base64 = readPayloadString (payload, "base64");
    const auto base64Bytes = std::strlen (base64.toRawUTF8()); // JUCE counts a character at a time

    if (base64Bytes > maximumCachedArtifactChunkBase64Bytes)
        return makeErrorResponse (method, "Native drag-out chunk is too large.");

    const auto decodedBytes = decodeBase64 (base64.toRawUTF8(), base64Bytes, decodedChunk);

    if (! decodedBytes.has_value())
        return makeErrorResponse (method, "Native drag-out chunk was not valid base64.");

    if (! transfer.stream->write (decodedChunk.getData(), *decodedBytes))
    {
        // Part of the chunk, or bytes still buffered from earlier ones, may be lost
        // or on disk by now: the file can no longer become what the page sent, so
        // the transfer closes rather than let a resend splice it together.
        transfer.stream.reset();
        transfer.stagingFile.deleteFile();
        return makeErrorResponse (method, "Could not write native drag-out chunk.");
    }

    transfer.writtenBytes += (juce::int64) *decodedBytes;
    ++transfer.nextChunkIndex;

    return ResponseBuilder().with ("ok", true).with ("writtenBytes", transfer.writtenBytes);
}

juce::var NativeBridgeSession::finishCachedArtifactWrite (const juce::var& payload)
{
    constexpr const char* method = "finishCachedArtifactWrite";

    const auto entry = cachedArtifactTransfers.find (readPayloadString (payload, "transferId").toStdString());

    if (entry == cachedArtifactTransfers.end())
        return makeErrorResponse (method, "Unknown native drag-out transfer.");

    auto transfer = std::move (entry->second);
    cachedArtifactTransfers.erase (entry);

    if (transfer.stream == nullptr)
        return makeErrorResponse (method, "Native drag-out transfer is already closed.");

    transfer.stream->flush();
    const auto streamFailed = transfer.stream->getStatus().failed();
    transfer.stream.reset();

    // The last buffered bytes are only written by the flush above; a file that
    // came out shorter than what was accepted must not be handed out as finished.
    if (streamFailed || transfer.stagingFile.getSize() != transfer.writtenBytes)
    {
        transfer.stagingFile.deleteFile();
        return makeErrorResponse (method, "Could not finalize the native drag-out file.");
    }

    if (transfer.expectedBytes >= 0 && transfer.expectedBytes != transfer.writtenBytes)
    {
        transfer.stagingFile.deleteFile();
        return makeErrorResponse (method, "Native drag-out transfer ended with an unexpected byte count.");
    }

    // Another transfer may have finished under the same name since this one began.
    if (transfer.targetFile.exists())
        transfer.targetFile = getUniqueTargetFile (transfer.targetFile.getFileName());

    if (! transfer.stagingFile.moveFileTo (transfer.targetFile))
    {
        transfer.stagingFile.deleteFile();
        return makeErrorResponse (method, "Could not finalize the native drag-out file.");
    }

    const auto nativeFileId = makeUnusedId (nativeFiles);
    nativeFiles.emplace (nativeFileId.toStdString(), transfer.targetFile);

    return ResponseBuilder().with ("ok", true).with ("nativeFileId", nativeFileId).with ("path", transfer.targetFile.getFullPathName()).with ("fileName", transfer.targetFile.getFileName()).with ("size", transfer.writtenBytes);
}

juce::var NativeBridgeSession::cancelCachedArtifactWrite (const juce::var& payload)
{
    const auto entry = cachedArtifactTransfers.find (readPayloadString (payload, "transferId").toStdString());

    if (entry != cachedArtifactTransfers.end())
    {
        const auto stagingFile = entry->second.stagingFile;
        cachedArtifactTransfers.erase (entry); // closes the stream first
        stagingFile.deleteFile();
    }

    return makeOkResponse();
}

juce::var NativeBridgeSession::beginDragOutArtifact (const juce::var& payload)
{
    constexpr const char* method = "beginDragOutArtifact";

    auto id = readPayloadString (payload, "nativeFileId");

    if (id.isEmpty())
        id = readPayloadString (payload, "artifactId");

    const auto entry = nativeFiles.find (id.toStdString());

    if (entry == nativeFiles.end() || ! entry->second.existsAsFile())
        return makeErrorResponse (method, "Native drag-out file is not staged.");

    if (! externalDragHandler)
        return makeErrorResponse (method, "Native drag-out is unavailable in this host.");

    const auto file = entry->second;
    const auto path = file.getFullPathName();

    if (externalDragHandler (file))
        return ResponseBuilder().with ("ok", true).with ("status", "dragging").with ("path", path);

    return ResponseBuilder().with ("ok", false).with ("status", "error").with ("path", path).with ("message", "The host did not accept the native drag-out request.");
}

void NativeBridgeSession::discardOpenTransfers()
{
    // Nobody can finish these once the session is gone, and nothing ever
    // empties the cache directory: their partial files would stay forever.
    for (auto& [transferId, transfer] : cachedArtifactTransfers)
    {
        transfer.stream.reset();
        transfer.stagingFile.deleteFile();
    }

    cachedArtifactTransfers.clear();
}
} // namespace varnel
