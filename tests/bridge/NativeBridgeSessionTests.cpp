/*
 * Drives NativeBridgeSession through handleBridgeCall. It checks the fixed dispatch table, the
 * constant answers of the small methods, how the host kind is normalised, the unsupported answer
 * for any other name, the rejection of non-http URLs, and the log line each call writes. Answers
 * are compared as pretty-printed JSON, so property order and formatting count. A LogCapture
 * catches juce::Logger output only while it exists, so it is created before the calls whose lines
 * are read.
 */
#include "NativeBridgeSession.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::LogCapture;
using varnel::test::toJson;

namespace
{
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

// Each session works over the system temp folder; the host kind is "vst3" unless a test gives
// another.
NativeBridgeSession makeSession (const juce::String& hostKind = "vst3")
{
    return NativeBridgeSession (juce::File::getSpecialLocation (juce::File::tempDirectory), hostKind);
}
} // namespace

TEST (NativeBridgeSession, DispatchTableListsEveryMethodInOrder)
{
    // Whole arrays are compared, so a reordered, added or missing method each fails the test.
    const juce::StringArray expected { "getBridgeHealth", "getAuthState", "startLoginPairing", "openFilePicker", "logout", "logEvent", "openExternalUrl", "beginExternalAuthCallback", "pollExternalAuthCallback", "cancelExternalAuthCallback", "beginCachedArtifactWrite", "appendCachedArtifactChunk", "finishCachedArtifactWrite", "cancelCachedArtifactWrite", "beginDragOutArtifact", "readDroppedFileChunk", "releaseDroppedFile", "getInstanceState", "setInstanceState", "getHostContext", "beginTrackCapture", "stopTrackCapture", "cancelTrackCapture" };
    EXPECT_EQ (NativeBridgeSession::getDispatchedMethodNames(), expected);
}

TEST (NativeBridgeSession, SmallMethodsAnswerTheirFixedObjects)
{
    auto session = makeSession();
    LogCapture log;

    const std::pair<const char*, const char*> cases[] {
        { "getAuthState", R"({"loggedIn": false})" },
        { "startLoginPairing", R"({"deviceCode": "", "verificationUrl": "", "status": "unsupported", "method": "startLoginPairing", "message": "Native login pairing is not used by this build."})" },
        { "openFilePicker", R"({"files": [], "status": "unsupported"})" },
        { "logout", R"({"ok": true})" },
        { "logEvent", R"({"ok": true})" },
    };

    // Each method is called once with an empty var and once with a nested payload, and both
    // answers must match the fixed text, so the payload has no effect.
    for (const auto& [method, expected] : cases)
    {
        EXPECT_EQ (toJson (session.handleBridgeCall (method, {})), expected) << method;
        EXPECT_EQ (toJson (session.handleBridgeCall (method, parse (R"({"a": [1, {"b": null}]})"))), expected) << method;
    }

    EXPECT_EQ (session.handleBridgeCall ("getBridgeHealth", {})["hostKind"].toString(), "vst3");
}

TEST (NativeBridgeSession, HostKindIsNormalisedAtConstruction)
{
    // "  AU " comes back as "au", so the kind is trimmed and lower-cased, and an empty kind
    // becomes "vst".
    EXPECT_EQ (makeSession ("  AU ").handleBridgeCall ("getBridgeHealth", {})["hostKind"].toString(), "au");
    EXPECT_EQ (makeSession ("").getHostKind(), "vst");
}

TEST (NativeBridgeSession, UnknownOrNotYetAvailableMethodsAnswerUnsupported)
{
    auto session = makeSession();
    LogCapture log;

    // Names match exactly: a change of case, a trailing space, the empty name and names outside
    // the table all get the unsupported answer.
    for (const juce::String method : { "pollLogin", "GetBridgeHealth", "getbridgehealth", "getBridgeHealth ", "", "queueMaster" })
    {
        const auto response = session.handleBridgeCall (method, {});
        // Building the expected object with JSON::toString escapes the method name the same way
        // the session does, and no unsupported answer may carry "ok".
        EXPECT_EQ (toJson (response), toJson (juce::JSON::parse ("{\"status\": \"unsupported\", \"method\": " + juce::JSON::toString (method) + ", \"message\": " + juce::JSON::toString (method + " is not implemented in this native skeleton yet.") + "}")))
            << method;
        EXPECT_FALSE (response.hasProperty ("ok"));
    }
}

TEST (NativeBridgeSession, EveryCallIsLoggedWithItsSummary)
{
    auto session = makeSession();

    struct Case
    {
        const char* method;
        const char* payload;
        const char* line;
    };
    // The summaries keep only some fields. chunkIndex "7" logs as 7, offset 2.9 as 2, a missing
    // size as -1 and a missing artifactId as empty. The base64 data is left out, and an unknown
    // method logs only its name.
    const Case cases[] {
        { "", "{}", "[VarnelVST] Bridge call " },
        { "getBridgeHealth", "{}", "[VarnelVST] Bridge call getBridgeHealth" },
        { "appendCachedArtifactChunk", R"({"transferId": "t1", "chunkIndex": "7", "base64": "AAAA"})", "[VarnelVST] Bridge call appendCachedArtifactChunk {transferId=t1, chunkIndex=7}" },
        { "readDroppedFileChunk", R"({"fileId": "f", "offset": 2.9})", "[VarnelVST] Bridge call readDroppedFileChunk {fileId=f, offset=2, size=-1}" },
        { "releaseDroppedFile", R"({"fileId": "abc"})", "[VarnelVST] Bridge call releaseDroppedFile {fileId=abc}" },
        { "beginCachedArtifactWrite", R"({"filename": "a b.wav", "size": 10})", "[VarnelVST] Bridge call beginCachedArtifactWrite {filename=a b.wav, size=10}" },
        { "beginDragOutArtifact", R"({"nativeFileId": "n"})", "[VarnelVST] Bridge call beginDragOutArtifact {nativeFileId=n, artifactId=}" },
        { "pollExternalAuthCallback", R"({"requestId": "r"})", "[VarnelVST] Bridge call pollExternalAuthCallback {requestId=r}" },
        { "cancelExternalAuthCallback", "null", "[VarnelVST] Bridge call cancelExternalAuthCallback {requestId=}" },
        { "pollLogin", R"({"deviceCode": "x"})", "[VarnelVST] Bridge call pollLogin" },
    };

    for (const auto& c : cases)
    {
        // A fresh capture for each case makes lines[0] that call's own summary.
        LogCapture log;
        session.handleBridgeCall (c.method, parse (c.payload));
        ASSERT_GE (log.lines.size(), 1) << c.method;
        EXPECT_EQ (log.lines[0], c.line);
    }
}

TEST (NativeBridgeSession, ExternalUrlsOtherThanHttpAreRejectedAndLogged)
{
    auto session = makeSession();

    for (const char* payload : { R"({"url": "mailto:someone@example.com"})", R"({"url": "file:///etc/passwd"})", R"j({"url": "javascript:alert(1)"})j", R"({"url": ""})", R"({"url": "   "})", R"("https://app.example/")", "[]", "null", R"({"url": "https://app.example/a b"})", R"({"url": "https://"})" })
    {
        LogCapture log;
        const auto response = session.handleBridgeCall ("openExternalUrl", parse (payload));
        EXPECT_EQ (toJson (response), R"({"ok": false, "status": "error", "method": "openExternalUrl", "message": "Only http and https URLs can be opened externally."})") << payload;
        // A rejected call logs two lines: the call summary, then the rejection.
        ASSERT_EQ (log.lines.size(), 2) << payload;
        EXPECT_TRUE (log.lines[1].startsWith ("[VarnelVST] Bridge openExternalUrl rejected {url=")) << payload;
    }
}

TEST (NativeBridgeSession, LoggedUrlsCarryNoQueryOrFragment)
{
    auto session = makeSession();
    LogCapture log;
    // The query and fragment are cut from both log lines, so values carried in them never reach
    // the log.
    session.handleBridgeCall ("openExternalUrl", parse (R"({"url": "javascript:x?state=secret#token=secret"})"));

    ASSERT_EQ (log.lines.size(), 2);
    EXPECT_EQ (log.lines[0], "[VarnelVST] Bridge call openExternalUrl {url=javascript:x}");
    EXPECT_EQ (log.lines[1], "[VarnelVST] Bridge openExternalUrl rejected {url=javascript:x}");
}
