// The session's import half: dropped files staged under ids, read in chunks
// and released by the page.
#include "NativeBridgeSession.h"

#include "Base64Codec.h"
#include "BridgeResponse.h"

#include <algorithm>

namespace varnel
{
juce::var NativeBridgeSession::stageDroppedFile (const juce::File& file, bool deleteOnRelease)
{
    if (! isSupportedAudioFile (file))
        return makeErrorResponse ("stageDroppedFile", "Dropped file is not a supported audio file.");

    // Refused like any other file: nothing is stored, and the file is left as it is.
    if (stagedFiles.size() >= maximumStagedDroppedFiles)
        return makeErrorResponse ("stageDroppedFile", "Too many dropped files are staged.");

    const auto fileId = makeUnusedId (stagedFiles);
    const auto key = fileId.toStdString();
    const StagedFile staged { file, StagedFileIdentity::read (file) };
    stagedFiles.emplace (key, staged);

    if (deleteOnRelease)
        ownedStagedFileIds.insert (key);

    return ResponseBuilder().with ("ok", true).with ("fileId", fileId).with ("name", file.getFileName()).with ("size", staged.identity.size).with ("type", getAudioMediaType (file.getFileExtension())).with ("lastModified", staged.identity.lastModified);
}

juce::var NativeBridgeSession::readDroppedFileChunk (const juce::var& payload)
{
    constexpr const char* method = "readDroppedFileChunk";

    const auto fileId = readPayloadString (payload, "fileId");
    const auto entry = stagedFiles.find (fileId.toStdString());

    // A file changed or put in its place since staging is gone as far as the
    // page is concerned: its bytes are not the ones it was told about.
    if (entry == stagedFiles.end() || ! entry->second.isStillOnDisk())
        return makeErrorResponse (method, "Dropped file is not staged.");

    const auto& staged = entry->second;
    const auto fileLength = staged.identity.size; // just confirmed as the current length
    const auto offset = readPayloadInteger (payload, "offset", 0);

    if (offset < 0 || offset > fileLength)
        return makeErrorResponse (method, "Dropped file chunk offset is outside the file.");

    // Clamped while still 64 bits wide: narrowing first would turn 2^32 + n into n.
    const auto requested = readPayloadInteger (payload, "size", maximumDroppedFileChunkBytes);
    const auto limit = requested < 2 ? juce::int64 { 1 } : std::min<juce::int64> (requested, maximumDroppedFileChunkBytes);
    const auto byteCount = static_cast<int> (std::min (limit, fileLength - offset));

    int bytesRead = 0;

    // An empty chunk opens nothing, so a fifo or device with a supported name
    // (their size is 0) can never block the message thread.
    if (byteCount > 0)
    {
        juce::FileInputStream stream (staged.file);

        if (stream.failedToOpen())
            return makeErrorResponse (method, "Could not open the dropped file.");

        if (! stream.setPosition (offset))
            return makeErrorResponse (method, "Could not seek inside the dropped file.");

        if (chunkReadBufferSize < static_cast<size_t> (byteCount))
        {
            // An allocation failure throws, and the call answers an error.
            chunkReadBuffer.malloc (static_cast<size_t> (maximumDroppedFileChunkBytes));
            chunkReadBufferSize = static_cast<size_t> (maximumDroppedFileChunkBytes);
        }

        bytesRead = stream.read (chunkReadBuffer.get(), byteCount);

        // Nothing read where bytes remain would send the page back to the same offset forever.
        if (bytesRead <= 0)
            return makeErrorResponse (method, "Could not read the dropped file.");
    }

    const auto nextOffset = offset + bytesRead;
    encodeBase64 (chunkReadBuffer.get(), static_cast<size_t> (bytesRead), chunkText);

    return ResponseBuilder().with ("ok", true).with ("fileId", fileId).with ("offset", offset).with ("size", bytesRead).with ("nextOffset", nextOffset).with ("done", nextOffset >= fileLength).with ("base64", chunkText);
}

juce::var NativeBridgeSession::releaseDroppedFile (const juce::var& payload)
{
    const auto fileId = readPayloadString (payload, "fileId").toStdString();
    const auto entry = stagedFiles.find (fileId);

    if (entry != stagedFiles.end())
    {
        const auto released = entry->second;
        stagedFiles.erase (entry);

        if (ownedStagedFileIds.erase (fileId) > 0)
            deleteReleasedOwnedFile (released);
    }

    return makeOkResponse();
}

void NativeBridgeSession::deleteReleasedOwnedFile (const StagedFile& released)
{
    // The same file staged again under another id is still being read there:
    // that id takes the file over, and it goes when the last of them is released.
    for (const auto& [otherId, other] : stagedFiles)
    {
        if (other.file == released.file && other.identity == released.identity)
        {
            ownedStagedFileIds.insert (otherId);
            return;
        }
    }

    // Failures are ignored; a file replaced behind the session's back is not its own to delete.
    if (released.isStillOnDisk())
        released.file.deleteFile();
}
} // namespace varnel
