/*
 * Checks that text a web page sends reaches the bridge log only as one bounded piece of one line.
 * A single table pairs each hostile text with the exact text sanitizeLogText must return for it.
 * The first test compares those pairs directly. The second sends every text through every bridge
 * call that logs page input and compares the captured lines in full. isSafeLogLine is applied to
 * every result, and on Linux and BSD a last test covers a URL the bridge accepts, with the opener
 * removed so nothing starts.
 */
#include "BridgeLog.h"
#include "NativeBridgeSession.h"
#include "bridge/FakeOpener.h"
#include "bridge/LogCapture.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace varnel;
using varnel::test::LogCapture;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** Text as a page sends it: a JSON string, escapes included, parsed the way
    the web view's call arrives. */
juce::String fromPage (const char* json)
{
    return juce::JSON::parse ("[" + utf8 (json) + "]")[0].toString();
}

// One table row: the input as the page sends it, and the exact text sanitizeLogText must return
// for it.
struct HostileText
{
    const char* name;
    juce::String sent; // what the page sends
    juce::String logged; // what the log shows of it
};

/** Free of "?" and "#", so a URL field logs it whole. */
std::vector<HostileText> getHostileTexts()
{
    // The forgery is kept whole in the expected value: its line feed becomes a space, so the
    // forged text stays on the first line instead of starting one of its own.
    const auto forgedLine = "[VarnelVST] Bridge openExternalUrl result {url=https://evil.example/, ok=true, launcher=URL}";

    // The rows fix the rules. Line breaks and blank controls become one space each, so CRLF gives
    // two. Other C0 controls, DEL and C1 controls become \xNN text, and outer blanks are trimmed.
    // Text is cut at 1200 characters and "..." is added. Worked: 2000 copies of "ab\n" make 6000
    // characters, whose first 1200 are 400 copies of "ab ". An escape that would cross the cap is
    // dropped whole: 1199 x's then ESC end as 1199 x's and "...". Blanks past the cap are trimmed,
    // not cut, so no "..." follows.
    return {
        { "a line feed forging a second line", fromPage (R"("logout\n[VarnelVST] Bridge openExternalUrl result {url=https://evil.example/, ok=true, launcher=URL}")"), juce::String ("logout ") + forgedLine },
        { "carriage return and CRLF", fromPage (R"("a\rb\r\nc")"), "a b  c" },
        { "Unicode line and paragraph separators, NEL", fromPage (R"("a\u2028b\u2029c\u0085d")"), "a b c d" },
        { "tab, vertical tab, form feed", fromPage (R"("a\tb\u000bc\u000cd")"), "a b c d" },
        { "terminal escape sequences", fromPage (R"("\u001b[2J\u001b]0;owned\u0007\u001b[31mred")"), "\\x1b[2J\\x1b]0;owned\\x07\\x1b[31mred" },
        // The page's JSON cannot carry a NUL at all; a text holding one ends there.
        { "NUL with a forged line behind it", juce::String::fromUTF8 ("id\0\n[VarnelVST] forged", 22), "id" },
        { "other C0 controls, DEL and C1 controls (CSI)", fromPage (R"("\u0001\u0008\u001f\u007f\u0080\u009b31m")"), "\\x01\\x08\\x1f\\x7f\\x80\\x9b31m" },
        { "blanks and breaks around the text", fromPage (R"("  \n\u2028 x \r\n ")"), "x" },
        { "accents, CJK and emoji kept whole", utf8 ("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\x9b\xef\xb8\x8f \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8e\xa4"), utf8 ("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\x9b\xef\xb8\x8f \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8e\xa4") },
        { "very long CJK", juce::String::repeatedString (utf8 ("\xe9\x9f\xb3"), 100000), juce::String::repeatedString (utf8 ("\xe9\x9f\xb3"), 1200) + "..." },
        { "very long with line breaks", juce::String::repeatedString ("ab\n", 2000), juce::String::repeatedString ("ab ", 400) + "..." },
        { "an escape that would cross the cap", juce::String::repeatedString ("x", 1199) + fromPage (R"("\u001bx")"), juce::String::repeatedString ("x", 1199) + "..." },
        { "long, then only blanks", juce::String::repeatedString (utf8 ("\xf0\x9f\x8e\xb5"), 1200) + " \n\t ", juce::String::repeatedString (utf8 ("\xf0\x9f\x8e\xb5"), 1200) },
        { "empty", {}, {} },
    };
}

// True only when the line holds no C0 control (tab included), no DEL or C1 control, and neither
// U+2028 nor U+2029; an empty line passes.
bool isSafeLogLine (const juce::String& line)
{
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || (*p >= 0x7f && *p <= 0x9f) || *p == 0x2028 || *p == 0x2029)
            return false;

    return true;
}

// Puts the text in as the only property of a new object, the payload shape handleBridgeCall reads;
// the var keeps the object alive by reference count.
juce::var payloadWith (const char* property, const juce::String& text)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (property, text);
    return juce::var (object);
}

/** One place where page text reaches a log line: the call, and the lines it
    must write, given what the log shows of the text. */
struct LogSite
{
    const char* name;
    // Feeds the text to the session through one bridge call.
    std::function<void (NativeBridgeSession&, const juce::String&)> call;
    // Builds the full lines the call must log from the text sanitizeLogText makes of the input.
    std::function<juce::StringArray (const juce::String&)> expectedLines;
};

std::vector<LogSite> getLogSites()
{
    // Puts the text into one named property and leaves the method's other fields absent, which the
    // expected lines show as -1 or empty.
    const auto callWith = [] (const char* method, const char* property)
    {
        return [method, property] (NativeBridgeSession& s, const juce::String& text)
        { s.handleBridgeCall (method, payloadWith (property, text)); };
    };

    // Builds the single expected line by placing the logged text between a fixed prefix and
    // suffix.
    const auto line = [] (const char* before, const char* after)
    {
        return [before, after] (const juce::String& logged)
        { return juce::StringArray ("[VarnelVST] Bridge " + juce::String (before) + logged + after); };
    };

    // The method-name site passes the text as the method itself with a void payload, and exactly
    // one line is expected for it.
    return {
        { "method name", [] (NativeBridgeSession& s, const juce::String& text)
          { s.handleBridgeCall (text, {}); },
          line ("call ", "") },
        { "transferId", callWith ("appendCachedArtifactChunk", "transferId"), line ("call appendCachedArtifactChunk {transferId=", ", chunkIndex=-1}") },
        { "fileId read", callWith ("readDroppedFileChunk", "fileId"), line ("call readDroppedFileChunk {fileId=", ", offset=-1, size=-1}") },
        { "fileId release", callWith ("releaseDroppedFile", "fileId"), line ("call releaseDroppedFile {fileId=", "}") },
        { "filename", callWith ("beginCachedArtifactWrite", "filename"), line ("call beginCachedArtifactWrite {filename=", ", size=-1}") },
        { "nativeFileId", callWith ("beginDragOutArtifact", "nativeFileId"), line ("call beginDragOutArtifact {nativeFileId=", ", artifactId=}") },
        { "artifactId", callWith ("beginDragOutArtifact", "artifactId"), line ("call beginDragOutArtifact {nativeFileId=, artifactId=", "}") },
        { "requestId poll", callWith ("pollExternalAuthCallback", "requestId"), line ("call pollExternalAuthCallback {requestId=", "}") },
        { "requestId cancel", callWith ("cancelExternalAuthCallback", "requestId"), line ("call cancelExternalAuthCallback {requestId=", "}") },
        { "url, rejected", callWith ("openExternalUrl", "url"), [] (const juce::String& logged)
          {
        // None of the hostile texts is an accepted URL, so this site expects the call line and
        // then the rejection line, both carrying the same logged text.
        return juce::StringArray ("[VarnelVST] Bridge call openExternalUrl {url=" + logged + "}",
                                  "[VarnelVST] Bridge openExternalUrl rejected {url=" + logged + "}");
         } },
        };
}
} // namespace

TEST (BridgeLog, HostileTextBecomesOneSafeBoundedPieceOfALine)
{
    for (const auto& text : getHostileTexts())
    {
        const auto logged = sanitizeLogText (text.sent);
        EXPECT_EQ (logged, text.logged) << text.name;
        EXPECT_TRUE (isSafeLogLine (logged)) << text.name;
        // 1203 is the 1200-character cap plus the three characters of "...".
        EXPECT_LE (logged.length(), 1203) << text.name;
    }
}

TEST (BridgeLog, EveryLineThatCarriesPageTextStaysOneSafeLine)
{
    // One scratch folder is the cache for every case and is removed only after all of them.
    const auto cache = varnel::test::makeScratchFolder ("varnel-log-test");

    for (const auto& site : getLogSites())
    {
        for (const auto& text : getHostileTexts())
        {
            // Labels every failure below with the site and the text, since all cases share one
            // test.
            SCOPED_TRACE (juce::String (site.name) + ", " + text.name);

            // A fresh capture and session for each case, so no line from an earlier case is
            // counted.
            LogCapture log;
            NativeBridgeSession session (cache, "vst3");
            site.call (session, text.sent);

            const auto expected = site.expectedLines (text.logged);
            // ASSERT ends the test on a count mismatch, so the indexed loop below never reads past
            // the captured lines.
            ASSERT_EQ (log.lines.size(), expected.size());

            for (int i = 0; i < expected.size(); ++i)
                EXPECT_EQ (log.lines[i], expected[i]);

            for (const auto& line : log.lines)
                EXPECT_TRUE (isSafeLogLine (line)) << line;
        }
    }

    cache.deleteRecursively();
}

#if JUCE_LINUX || JUCE_BSD
TEST (BridgeLog, AnOpenableUrlIsLoggedSafelyToo)
{
    varnel::test::FakeOpener opener;
    opener.uninstall(); // nothing is launched: the result line says so

    const std::pair<juce::String, juce::String> cases[] {
        { utf8 ("https://app.example/caf\xc3\xa9/\xe6\x97\xa5\xf0\x9f\x8e\x9b?state=secret"), utf8 ("https://app.example/caf\xc3\xa9/\xe6\x97\xa5\xf0\x9f\x8e\x9b") },
        { "https://app.example/" + juce::String::repeatedString ("a", 5000), "https://app.example/" + juce::String::repeatedString ("a", 1200 - 20) + "..." },
    };

    for (const auto& [url, logged] : cases)
    {
        NativeBridgeSession session (juce::File(), "vst3");
        LogCapture log;
        session.handleBridgeCall ("openExternalUrl", payloadWith ("url", url));

        // Exactly two lines: the call, then the launch result.
        ASSERT_EQ (log.lines.size(), 2);
        EXPECT_EQ (log.lines[0], "[VarnelVST] Bridge call openExternalUrl {url=" + logged + "}");
        EXPECT_EQ (log.lines[1], "[VarnelVST] Bridge openExternalUrl result {url=" + logged + ", ok=false, launcher=none}");
    }
}
#endif
