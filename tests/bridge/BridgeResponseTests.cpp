/*
 * Pins the exact JSON the bridge answers with, together with the small readers and naming rules
 * behind it. toJson renders keys in the order they were set, so each string comparison checks key
 * order as well as content. The payload readers are tried with every kind of var a page can send.
 * The version, URL, cache-folder and platform helpers are compared with fixed expected text.
 */
#include "BridgeResponse.h"
#include "BridgeEnvironment.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace varnel;
using varnel::test::toJson;

namespace
{
// A one-property object built with ResponseBuilder, used as a test payload.
juce::var objectWith (const juce::Identifier& name, const juce::var& value)
{
    return ResponseBuilder().with (name, value);
}
} // namespace

TEST (BridgeResponse, SharedShapesKeepTheirKeyOrder)
{
    EXPECT_EQ (toJson (makeOkResponse()), R"({"ok": true})");
    EXPECT_EQ (toJson (makeErrorResponse ("readDroppedFileChunk", "Bad id.")),
               R"({"ok": false, "status": "error", "method": "readDroppedFileChunk", "message": "Bad id."})");
    EXPECT_EQ (toJson (makeUnsupportedResponse ("pollLogin")),
               R"({"status": "unsupported", "method": "pollLogin", "message": "pollLogin is not implemented in this native skeleton yet."})");
    // An empty method name is not replaced, so the message starts with the space that normally
    // follows the name.
    EXPECT_EQ (makeUnsupportedResponse ({})["message"].toString(), " is not implemented in this native skeleton yet.");
}

TEST (BridgeResponse, ReadPayloadIntegerFollowsTheAtollRule)
{
    // No row expects -1, so a fallback result cannot pass as a parsed value.
    constexpr juce::int64 fallback = -1;
    const auto max = std::numeric_limits<juce::int64>::max();
    const auto min = std::numeric_limits<juce::int64>::min();

    struct Case
    {
        const char* what;
        juce::var value;
        juce::int64 expected;
    };
    // Strings follow atoll: leading blanks and one sign are skipped, and digits are read up to the
    // first other character. No digits gives 0, not the fallback, so "abc" and "" read 0 and
    // "0x10" stops at the x. Numbers are cut toward zero, 3.9 to 3 and -2.5 to -2. Values beyond
    // int64, infinity included, saturate at its limits. Only NaN and non-numeric kinds give the
    // fallback.
    const Case cases[] {
        { "digits then letters", "12abc", 12 },
        { "letters only", "abc", 0 },
        { "empty string", "", 0 },
        { "leading blanks and sign", "  \t-7x", -7 },
        { "plus sign", "+42", 42 },
        { "hex is not read", "0x10", 0 },
        { "beyond int64 saturates", "99999999999999999999", max },
        { "below int64 saturates", "-99999999999999999999", min },
        { "positive fraction", 3.9, 3 },
        { "negative fraction", -2.5, -2 },
        { "int", 17, 17 },
        { "int64", (juce::int64) 1 << 40, (juce::int64) 1 << 40 },
        { "huge double", 1.0e300, max },
        { "negative huge double", -1.0e300, min },
        { "infinity", std::numeric_limits<double>::infinity(), max },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), fallback },
        { "boolean", true, fallback },
        { "void", juce::var(), fallback },
        { "undefined", juce::var::undefined(), fallback },
        { "array", juce::Array<juce::var> { 1, 2 }, fallback },
        { "object", objectWith ("a", 1), fallback },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readPayloadInteger (objectWith ("n", c.value), "n", fallback), c.expected) << c.what;

    // A missing key or a non-object payload also gives the fallback; the 9 case shows the caller's
    // own fallback is what comes back.
    EXPECT_EQ (readPayloadInteger (objectWith ("other", 5), "n", fallback), fallback) << "absent";
    EXPECT_EQ (readPayloadInteger (juce::var (5), "n", fallback), fallback) << "payload not an object";
    EXPECT_EQ (readPayloadInteger (juce::var(), "n", 9), 9) << "void payload";
}

TEST (BridgeResponse, ReadPayloadStringConvertsOrGivesEmpty)
{
    // Any present value is turned into its string form, so 3 reads "3" and NaN reads "NaN"; only a
    // missing key or a non-object payload gives empty.
    EXPECT_EQ (readPayloadString (objectWith ("id", "abc"), "id"), "abc");
    EXPECT_EQ (readPayloadString (objectWith ("id", 3), "id"), "3");
    EXPECT_EQ (readPayloadString (objectWith ("id", std::numeric_limits<double>::quiet_NaN()), "id"), "NaN");
    EXPECT_EQ (readPayloadString (objectWith ("id", "abc"), "other"), "");
    EXPECT_EQ (readPayloadString (juce::var ("text"), "id"), "");
    EXPECT_EQ (readPayloadString (juce::var(), "id"), "");
}

TEST (BridgeVersion, HostKindIsTrimmedLowerCasedAndNeverEmpty)
{
    // Outer whitespace is trimmed and the result lower-cased; empty or whitespace-only input gives
    // "vst".
    EXPECT_EQ (normaliseHostKind ("  AU "), "au");
    EXPECT_EQ (normaliseHostKind ("VST3"), "vst3");
    EXPECT_EQ (normaliseHostKind (""), "vst");
    EXPECT_EQ (normaliseHostKind (" \t\n"), "vst");
    EXPECT_EQ (getNativeHostKind(), "vst");
}

TEST (BridgeVersion, ManifestUrlCutsOnlyTheQueryAndTrailingSlashes)
{
    const std::pair<const char*, const char*> cases[] {
        { "https://app.example/vst", "https://app.example/vst/manifest.json" },
        { "https://app.example/vst/", "https://app.example/vst/manifest.json" },
        { "https://app.example/vst//?a=1&b=/x/", "https://app.example/vst/manifest.json" },
        { "  https://app.example/vst?x  ", "https://app.example/vst/manifest.json" },
        { "https://app.example/vst#frag", "https://app.example/vst#frag/manifest.json" },
    };

    for (const auto& [url, expected] : cases)
        EXPECT_EQ (getManifestUrlForVstUrl (url), expected) << url;
}

TEST (BridgeVersion, DefaultUrlsHaveTheirFixedShape)
{
    const juce::URL url (getDefaultVstUrl());
    EXPECT_TRUE (getDefaultVstUrl().startsWith ("https://"));
    EXPECT_EQ (url.getSubPath(), "vst");
    EXPECT_TRUE (url.getDomain().endsWith (".example"));

    // The drag-out cache sits two levels under the user application-data folder: Varnel, then VST
    // Drag Out.
    const auto cache = getDefaultDragOutCacheDirectory();
    EXPECT_EQ (cache.getFileName(), "VST Drag Out");
    EXPECT_EQ (cache.getParentDirectory().getFileName(), "Varnel");
    EXPECT_EQ (cache.getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

TEST (BridgeHealth, ListsVersionsAndCapabilitiesInOrder)
{
    // The whole health object is compared as one string, so an added key, a changed value or a
    // reordered capability fails here. Platform, architecture and URLs are spliced in from the
    // functions under test, so only their place in the object is fixed.
    const auto expected = juce::String (R"({"ok": true, "message": "Native bridge skeleton is available.", )")
                          + R"("capabilities": {"localFileImport": true, "nativeDroppedFiles": true, "urlImport": true, )"
                          + R"("dragOutArtifacts": true, "revealArtifacts": false, "exportArtifactsToFolder": false, )"
                          + R"("renderAndUploadCurrentStemsMix": false, "browserFileApis": true, "browserDownloadAnchors": false, )"
                          + R"("supabaseRealtime": false, "externalBrowserAuth": true}, )"
                          + R"("version": "0.1.0", "bridgeVersion": "0.1.0", "pluginVersion": "1.2.0", "releaseTag": "vst-v1.2.0", )"
                          + R"("hostKind": "vst3", "platform": ")" + getPlatformName() + R"(", "architecture": ")" + getArchitectureName() + R"(", )"
                          + R"("vstUrl": ")" + getDefaultVstUrl() + R"(", "manifestUrl": ")" + getDefaultVstUrl() + R"(/manifest.json"})";

    EXPECT_EQ (toJson (makeBridgeHealth ({}, "vst3")), expected);
    // A non-empty message is used as given, and an empty host kind falls back to
    // getNativeHostKind().
    EXPECT_EQ (makeBridgeHealth ("Custom.", {})["message"].toString(), "Custom.");
    EXPECT_EQ (makeBridgeHealth ({}, {})["hostKind"].toString(), getNativeHostKind());
}

TEST (BridgeVersion, PlatformWordsNameTheRealTarget)
{
#if JUCE_MAC && JUCE_INTEL && JUCE_64BIT
    EXPECT_EQ (getPlatformName(), "macos");
    EXPECT_EQ (getArchitectureName(), "x64");
#elif JUCE_LINUX && JUCE_INTEL && JUCE_64BIT
    EXPECT_EQ (getPlatformName(), "linux");
    EXPECT_EQ (getArchitectureName(), "x64");
#endif
    EXPECT_EQ (getBridgeVersion(), "0.1.0");
    EXPECT_EQ (getPluginVersion(), "1.2.0");
    EXPECT_EQ (getReleaseTag(), "vst-v1.2.0");
}
