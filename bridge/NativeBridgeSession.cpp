#include "NativeBridgeSession.h"

#include "Base64Codec.h"
#include "BridgeLog.h"
#include "BridgeResponse.h"
#include "BridgeVersion.h"
#include "ExternalUrlOpener.h"

#include <algorithm>

namespace varnel
{
namespace
{
    struct SummaryField
    {
        const char* label;
        const char* property;
        bool isInteger;
    };

    struct SummaryRow
    {
        juce::StringArray methods;
        std::vector<SummaryField> fields;
    };

    const std::vector<SummaryRow>& getSummaryRows()
    {
        static const std::vector<SummaryRow> rows {
            { { "appendCachedArtifactChunk" },   { { "transferId", "transferId", false }, { "chunkIndex", "chunkIndex", true } } },
            { { "readDroppedFileChunk" },        { { "fileId", "fileId", false }, { "offset", "offset", true }, { "size", "size", true } } },
            { { "releaseDroppedFile" },          { { "fileId", "fileId", false } } },
            { { "openExternalUrl" },             { { "url", "url", false } } },
            { { "beginCachedArtifactWrite" },    { { "filename", "filename", false }, { "size", "size", true } } },
            { { "beginDragOutArtifact" },        { { "nativeFileId", "nativeFileId", false }, { "artifactId", "artifactId", false } } },
            { { "pollExternalAuthCallback", "cancelExternalAuthCallback" }, { { "requestId", "requestId", false } } },
        };
        return rows;
    }

    juce::String readSummaryValue (const juce::var& payload, const SummaryField& field)
    {
        if (field.isInteger)
            return juce::String (readPayloadInteger (payload, field.property, -1));

        auto text = readPayloadString (payload, field.property);
        return sanitizeLogText (juce::String (field.property) == "url" ? withoutQueryOrFragment (text) : text);
    }
} // namespace

juce::String makeBridgeCallSummary (const juce::String& method, const juce::var& payload)
{
    for (const auto& row : getSummaryRows())
    {
        if (! row.methods.contains (method))
            continue;

        juce::StringArray parts;

        for (const auto& field : row.fields)
            parts.add (juce::String (field.label) + "=" + readSummaryValue (payload, field));

        return parts.joinIntoString (", ");
    }

    return {};
}

const NativeBridgeSession::DispatchRow NativeBridgeSession::dispatchTable[] {
    { "getBridgeHealth",            &NativeBridgeSession::getBridgeHealth },
    { "getAuthState",               &NativeBridgeSession::getAuthState },
    { "startLoginPairing",          &NativeBridgeSession::startLoginPairing },
    { "openFilePicker",             &NativeBridgeSession::openFilePicker },
    { "logout",                     &NativeBridgeSession::logout },
    { "logEvent",                   &NativeBridgeSession::logEvent },
    { "openExternalUrl",            &NativeBridgeSession::openExternalUrl },
    { "beginExternalAuthCallback",  &NativeBridgeSession::beginExternalAuthCallback },
    { "pollExternalAuthCallback",   &NativeBridgeSession::pollExternalAuthCallback },
    { "cancelExternalAuthCallback", &NativeBridgeSession::cancelExternalAuthCallback },
    { "beginCachedArtifactWrite",   &NativeBridgeSession::beginCachedArtifactWrite },
    { "appendCachedArtifactChunk",  &NativeBridgeSession::appendCachedArtifactChunk },
    { "finishCachedArtifactWrite",  &NativeBridgeSession::finishCachedArtifactWrite },
    { "cancelCachedArtifactWrite",  &NativeBridgeSession::cancelCachedArtifactWrite },
    { "beginDragOutArtifact",       &NativeBridgeSession::beginDragOutArtifact },
    { "readDroppedFileChunk",       &NativeBridgeSession::readDroppedFileChunk },
    { "releaseDroppedFile",         &NativeBridgeSession::releaseDroppedFile },
};

NativeBridgeSession::NativeBridgeSession (const juce::File& cacheDirectory, const juce::String& kind)
    : dragOutCacheDirectory (cacheDirectory),
      hostKind (normaliseHostKind (kind))
{
}

NativeBridgeSession::~NativeBridgeSession()
{
    discardOpenTransfers();

    for (const auto& fileId : ownedStagedFileIds)
    {
        const auto entry = stagedFiles.find (fileId);

        // A failed deletion is ignored: there is nobody left to tell.
        if (entry != stagedFiles.end() && entry->second.isStillOnDisk())
            entry->second.file.deleteFile();
    }
}

juce::StringArray NativeBridgeSession::getDispatchedMethodNames()
{
    juce::StringArray names;

    for (const auto& row : dispatchTable)
        names.add (row.method);

    return names;
}

juce::var NativeBridgeSession::handleBridgeCall (const juce::String& method, const juce::var& payload)
{
    const auto summary = makeBridgeCallSummary (method, payload);
    logBridgeLine ("call " + sanitizeLogText (method) + (summary.isNotEmpty() ? " {" + summary + "}" : juce::String()));

    for (const auto& row : dispatchTable)
    {
        if (method != row.method)
            continue;

        if (row.handler == nullptr)
            break;

        try
        {
            return (this->*row.handler) (payload);
        }
        catch (...)
        {
            // The page must always get an answer, whatever a handler ran into.
            return makeErrorResponse (method, "The native bridge could not complete this call.");
        }
    }

    return makeUnsupportedResponse (method);
}

juce::var NativeBridgeSession::getBridgeHealth (const juce::var&)
{
    return makeBridgeHealth ({}, hostKind);
}

juce::var NativeBridgeSession::getAuthState (const juce::var&)
{
    return ResponseBuilder().with ("loggedIn", false);
}

juce::var NativeBridgeSession::startLoginPairing (const juce::var&)
{
    return ResponseBuilder().with ("deviceCode", "")
                            .with ("verificationUrl", "")
                            .with ("status", "unsupported")
                            .with ("method", "startLoginPairing")
                            .with ("message", "Native login pairing is not used by this build.");
}

juce::var NativeBridgeSession::openFilePicker (const juce::var&)
{
    return ResponseBuilder().with ("files", juce::Array<juce::var>())
                            .with ("status", "unsupported");
}

juce::var NativeBridgeSession::logout (const juce::var&)    { return makeOkResponse(); }
juce::var NativeBridgeSession::logEvent (const juce::var&)  { return makeOkResponse(); }

juce::var NativeBridgeSession::openExternalUrl (const juce::var& payload)
{
    const auto url = readPayloadString (payload, "url").trim();
    const auto loggedUrl = sanitizeLogText (withoutQueryOrFragment (url));

    if (! isOpenableExternalUrl (url))
    {
        logBridgeLine ("openExternalUrl rejected {url=" + loggedUrl + "}");
        return makeErrorResponse ("openExternalUrl", "Only http and https URLs can be opened externally.");
    }

    const auto launch = openUrlInDefaultBrowser (url);

    logBridgeLine ("openExternalUrl result {url=" + loggedUrl
                   + ", ok=" + (launch.opened ? "true" : "false")
                   + ", launcher=" + launch.launcher + "}");

    ResponseBuilder response;
    response.with ("ok", launch.opened)
            .with ("status", launch.opened ? "opened" : "error")
            .with ("url", url);

    if (! launch.opened)
        response.with ("message", "The operating system did not accept the external browser request.");

    return response;
}

//==============================================================================
void NativeBridgeSession::setExternalAuthCallbackOptions (ExternalAuthCallbackServer::Options options)
{
    externalAuthCallbackOptions = std::move (options);
}

juce::var NativeBridgeSession::beginExternalAuthCallback (const juce::var&)
{
    // One attempt at a time: the old one's port closes before the new one is made.
    authCallbackServer.reset();
    authCallbackServer = std::make_unique<ExternalAuthCallbackServer> (externalAuthCallbackOptions);

    // A failure shows in the start response and in later polls; the attempt stays.
    authCallbackServer->startListening();
    return authCallbackServer->makeStartResponse();
}

juce::var NativeBridgeSession::pollExternalAuthCallback (const juce::var& payload)
{
    const auto requestId = readPayloadString (payload, "requestId");

    if (authCallbackServer == nullptr || requestId != authCallbackServer->getRequestId())
        return makeErrorResponse ("pollExternalAuthCallback", "No active browser sign-in callback matches this request.");

    if (authCallbackServer->expireIfDue())
        authCallbackServer->stopListening();

    return authCallbackServer->makePollResponse();
}

juce::var NativeBridgeSession::cancelExternalAuthCallback (const juce::var& payload)
{
    const auto requestId = readPayloadString (payload, "requestId");

    if (authCallbackServer != nullptr && requestId == authCallbackServer->getRequestId())
    {
        authCallbackServer->markCancelled();
        authCallbackServer.reset();
    }

    return makeOkResponse();
}

//==============================================================================
juce::var NativeBridgeSession::stageDroppedFile (const juce::File& file, bool deleteOnRelease)
{
    if (! isSupportedAudioFile (file))
        return makeErrorResponse ("stageDroppedFile", "Dropped file is not a supported audio file.");

    // Refused like any other file: nothing is stored, and the file is left as it is.
    if (stagedFiles.size() >= maximumStagedDroppedFiles)
        return makeErrorResponse ("stageDroppedFile", "Too many dropped files are staged.");

    auto fileId = makeDroppedFileId();

    // Ids are random; a repeat would silently take over another file's entry.
    while (stagedFiles.count (fileId.toStdString()) > 0)
        fileId = makeDroppedFileId();

    const auto key = fileId.toStdString();
    const StagedFile staged { file, StagedFileIdentity::read (file) };
    stagedFiles.emplace (key, staged);

    if (deleteOnRelease)
        ownedStagedFileIds.insert (key);

    return ResponseBuilder().with ("ok", true)
                            .with ("fileId", fileId)
                            .with ("name", file.getFileName())
                            .with ("size", staged.identity.size)
                            .with ("type", getAudioMediaType (file.getFileExtension()))
                            .with ("lastModified", staged.identity.lastModified);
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
    const auto fileLength = staged.identity.size;   // just confirmed as the current length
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

    return ResponseBuilder().with ("ok", true)
                            .with ("fileId", fileId)
                            .with ("offset", offset)
                            .with ("size", bytesRead)
                            .with ("nextOffset", nextOffset)
                            .with ("done", nextOffset >= fileLength)
                            .with ("base64", chunkText);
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
