#include "NativeBridgeSession.h"

#include "BridgeLog.h"
#include "BridgeResponse.h"
#include "BridgeVersion.h"
#include "ExternalUrlOpener.h"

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

    // URLs are logged without query and fragment: sign-in addresses carry
    // one-time secrets there.
    juce::String withoutQueryOrFragment (const juce::String& url)
    {
        return url.upToFirstOccurrenceOf ("?", false, false)
                  .upToFirstOccurrenceOf ("#", false, false);
    }

    juce::String readSummaryValue (const juce::var& payload, const SummaryField& field)
    {
        if (field.isInteger)
            return juce::String (readPayloadInteger (payload, field.property, -1));

        auto text = readPayloadString (payload, field.property);
        return juce::String (field.property) == "url" ? withoutQueryOrFragment (text) : text;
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
    { "beginExternalAuthCallback",  nullptr },
    { "pollExternalAuthCallback",   nullptr },
    { "cancelExternalAuthCallback", nullptr },
    { "beginCachedArtifactWrite",   nullptr },
    { "appendCachedArtifactChunk",  nullptr },
    { "finishCachedArtifactWrite",  nullptr },
    { "cancelCachedArtifactWrite",  nullptr },
    { "beginDragOutArtifact",       nullptr },
    { "readDroppedFileChunk",       nullptr },
    { "releaseDroppedFile",         nullptr },
};

NativeBridgeSession::NativeBridgeSession (const juce::File& cacheDirectory, const juce::String& kind)
    : dragOutCacheDirectory (cacheDirectory),
      hostKind (normaliseHostKind (kind))
{
}

NativeBridgeSession::~NativeBridgeSession() = default;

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
    logBridgeLine ("call " + method + (summary.isNotEmpty() ? " {" + summary + "}" : juce::String()));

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
    const auto loggedUrl = withoutQueryOrFragment (url);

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
} // namespace varnel
