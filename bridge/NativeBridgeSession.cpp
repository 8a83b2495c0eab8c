/*
 * Answers the page's bridge calls by looking the method name up in a static table of rows, each
 * pairing a name with a member handler and the payload fields its log line shows. handleBridgeCall
 * logs one "call" line with that summary, calls the handler through its member pointer and turns
 * any exception into an error response, so every call gets exactly one answer. The destructor and
 * forgetEndedPage share the cleanup steps: the running capture is cancelled, open transfers are
 * discarded and owned staged files deleted, and forgetEndedPage also empties the tables and
 * cancels a pending sign-in. The remaining handlers answer fixed shapes, except openExternalUrl,
 * which checks and launches a URL.
 */
#include "NativeBridgeSession.h"

#include "BridgeLog.h"
#include "BridgeResponse.h"
#include "BridgeEnvironment.h"
#include "ExternalUrlOpener.h"

#include <algorithm>

namespace varnel
{
namespace
{
    // Integer fields read as -1 when absent; text and URL fields are sanitised, and URLs lose
    // their query and fragment first, so neither reaches the log line.
    juce::String readSummaryValue (const juce::var& payload, const NativeBridgeSession::SummaryField& field)
    {
        using Kind = NativeBridgeSession::SummaryField::Kind;

        if (field.kind == Kind::integer)
            return juce::String (readPayloadInteger (payload, field.property, -1));

        const auto text = readPayloadString (payload, field.property);
        return sanitizeLogText (field.kind == Kind::url ? withoutQueryOrFragment (text) : text);
    }
} // namespace

// One row per method: its name, its handler and what its "call" log line shows.
// The rows are matched in this order.
const std::vector<NativeBridgeSession::MethodRow>& NativeBridgeSession::getMethodTable()
{
    using Kind = SummaryField::Kind;
    using S = NativeBridgeSession;

    // Built once, on the first call; find_if in handleBridgeCall takes the first matching row, so
    // a repeated name would never reach its later row.
    static const std::vector<MethodRow> rows {
        { "getBridgeHealth", &S::getBridgeHealth, {} },
        { "getAuthState", &S::getAuthState, {} },
        { "startLoginPairing", &S::startLoginPairing, {} },
        { "openFilePicker", &S::openFilePicker, {} },
        { "logout", &S::logout, {} },
        { "logEvent", &S::logEvent, {} },
        { "openExternalUrl", &S::openExternalUrl, { { "url", Kind::url } } },
        { "beginExternalAuthCallback", &S::beginExternalAuthCallback, {} },
        { "pollExternalAuthCallback", &S::pollExternalAuthCallback, { { "requestId", Kind::text } } },
        { "cancelExternalAuthCallback", &S::cancelExternalAuthCallback, { { "requestId", Kind::text } } },
        { "beginCachedArtifactWrite", &S::beginCachedArtifactWrite, { { "filename", Kind::text }, { "size", Kind::integer } } },
        { "appendCachedArtifactChunk", &S::appendCachedArtifactChunk, { { "transferId", Kind::text }, { "chunkIndex", Kind::integer } } },
        { "finishCachedArtifactWrite", &S::finishCachedArtifactWrite, {} },
        { "cancelCachedArtifactWrite", &S::cancelCachedArtifactWrite, {} },
        { "beginDragOutArtifact", &S::beginDragOutArtifact, { { "nativeFileId", Kind::text }, { "artifactId", Kind::text } } },
        { "readDroppedFileChunk", &S::readDroppedFileChunk, { { "fileId", Kind::text }, { "offset", Kind::integer }, { "size", Kind::integer } } },
        { "releaseDroppedFile", &S::releaseDroppedFile, { { "fileId", Kind::text } } },
        { "getInstanceState", &S::getInstanceState, {} },
        { "setInstanceState", &S::setInstanceState, {} },
        { "getHostContext", &S::getHostContext, {} },
        { "beginTrackCapture", &S::beginTrackCapture, { { "start", Kind::text }, { "stop", Kind::text }, { "maxSeconds", Kind::integer } } },
        { "stopTrackCapture", &S::stopTrackCapture, { { "captureId", Kind::text } } },
        { "cancelTrackCapture", &S::cancelTrackCapture, { { "captureId", Kind::text } } },
    };
    return rows;
}

// For readDroppedFileChunk with payload {fileId, offset: 0} and no size, this gives
// "fileId=<sanitised id>, offset=0, size=-1", in the row's field order.
juce::String NativeBridgeSession::makeCallSummary (const MethodRow& row, const juce::var& payload)
{
    juce::StringArray parts;

    for (const auto& field : row.summary)
        parts.add (juce::String (field.property) + "=" + readSummaryValue (payload, field));

    // A row without summary fields yields an empty string, which handleBridgeCall logs without
    // braces.
    return parts.joinIntoString (", ");
}

NativeBridgeSession::NativeBridgeSession (const juce::File& cacheDirectory, const juce::String& kind)
    : dragOutCacheDirectory (cacheDirectory)
    , hostKind (normaliseHostKind (kind))
{
}

NativeBridgeSession::~NativeBridgeSession()
{
    cancelRunningTrackCapture();
    discardOpenTransfers();
    deleteOwnedStagedFiles();
}

void NativeBridgeSession::forgetEndedPage()
{
    // Files are deleted before the tables are cleared, because deleteOwnedStagedFiles finds each
    // owned id's file through stagedFiles; clearing first would leave the copies on disk.
    cancelRunningTrackCapture();
    pendingTrackCaptureEvents.clear();
    discardOpenTransfers();
    deleteOwnedStagedFiles();
    stagedFiles.clear();
    ownedStagedFileIds.clear();

    // Null when no sign-in was begun; otherwise the server is marked cancelled and then destroyed.
    if (authCallbackServer != nullptr)
    {
        authCallbackServer->markCancelled();
        authCallbackServer.reset();
    }
}

void NativeBridgeSession::deleteOwnedStagedFiles()
{
    for (const auto& fileId : ownedStagedFileIds)
    {
        // An owned id without an entry, or whose file is already gone, is skipped.
        const auto entry = stagedFiles.find (fileId);

        // A failed deletion is ignored: there is nobody left to tell.
        if (entry != stagedFiles.end() && entry->second.isStillOnDisk())
            entry->second.file.deleteFile();
    }
}

juce::StringArray NativeBridgeSession::getDispatchedMethodNames()
{
    juce::StringArray names;

    for (const auto& row : getMethodTable())
        names.add (row.method);

    return names;
}

juce::var NativeBridgeSession::handleBridgeCall (const juce::String& method, const juce::var& payload)
{
    const auto& rows = getMethodTable();
    const auto row = std::find_if (rows.begin(), rows.end(), [&] (const MethodRow& r)
                                   { return method == r.method; });
    // Only known methods get a summary; an unknown name is still sanitised and logged.
    const auto summary = row != rows.end() ? makeCallSummary (*row, payload) : juce::String();

    logBridgeLine ("call " + sanitizeLogText (method) + (summary.isNotEmpty() ? " {" + summary + "}" : juce::String()));

    // Checked after logging, so unknown calls appear in the log too.
    if (row == rows.end())
        return makeUnsupportedResponse (method);

    try
    {
        // Calls the row's member function on this session.
        return (this->*row->handler) (payload);
    }
    catch (...)
    {
        // The page must always get an answer, whatever a handler ran into.
        return makeErrorResponse (method, "The native bridge could not complete this call.");
    }
}

juce::var NativeBridgeSession::getBridgeHealth (const juce::var&)
{
    return makeBridgeHealth ({}, hostKind);
}

juce::var NativeBridgeSession::getAuthState (const juce::var&)
{
    // A fixed shape: this build never reports a signed-in user.
    return ResponseBuilder().with ("loggedIn", false);
}

juce::var NativeBridgeSession::startLoginPairing (const juce::var&)
{
    return ResponseBuilder().with ("deviceCode", "").with ("verificationUrl", "").with ("status", "unsupported").with ("method", "startLoginPairing").with ("message", "Native login pairing is not used by this build.");
}

juce::var NativeBridgeSession::openFilePicker (const juce::var&)
{
    return ResponseBuilder().with ("files", juce::Array<juce::var>()).with ("status", "unsupported");
}

// Both accept any payload and only answer ok.
juce::var NativeBridgeSession::logout (const juce::var&) { return makeOkResponse(); }
juce::var NativeBridgeSession::logEvent (const juce::var&) { return makeOkResponse(); }

juce::var NativeBridgeSession::openExternalUrl (const juce::var& payload)
{
    // Trimmed before the check, so surrounding whitespace does not get a URL refused; the log
    // keeps only the part before any query or fragment.
    const auto url = readPayloadString (payload, "url").trim();
    const auto loggedUrl = sanitizeLogText (withoutQueryOrFragment (url));

    if (! isOpenableExternalUrl (url))
    {
        logBridgeLine ("openExternalUrl rejected {url=" + loggedUrl + "}");
        return makeErrorResponse ("openExternalUrl", "Only http and https URLs can be opened externally.");
    }

    // The launch reports whether the system accepted the request and which launcher was tried;
    // both go to the log.
    const auto launch = openUrlInDefaultBrowser (url);

    logBridgeLine ("openExternalUrl result {url=" + loggedUrl
                   + ", ok=" + (launch.opened ? "true" : "false")
                   + ", launcher=" + launch.launcher + "}");

    ResponseBuilder response;
    response.with ("ok", launch.opened)
        .with ("status", launch.opened ? "opened" : "error")
        .with ("url", url);

    // The message is added only on failure; an opened URL answers ok, status and url alone.
    if (! launch.opened)
        response.with ("message", "The operating system did not accept the external browser request.");

    return response;
}
} // namespace varnel
