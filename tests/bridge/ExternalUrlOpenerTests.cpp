/*
 * Checks the URL filter used before opening an external browser, and the openExternalUrl bridge
 * call built on it. On Linux and BSD, FakeOpener replaces PATH so the launched opener is a script
 * that records its arguments. LogCapture collects the session's log, where the second line is the
 * call's result.
 */
#include "ExternalUrlOpener.h"
#include "NativeBridgeSession.h"
#include "bridge/FakeOpener.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::LogCapture;
using varnel::test::toJson;

TEST (ExternalUrlOpener, AcceptsOnlyWellFormedHttpUrls)
{
    // The accepted cases include an uppercase scheme, a port, user info, an IP host, non-ASCII
    // text, and shell characters such as $( ) or an apostrophe, so those are handled by the
    // no-shell handoff rather than by the filter.
    for (const char* url : { "https://app.example/vst", "HTTP://app.example", "https://app.example:8443/a?b=c&d=%20#e", "https://user@app.example/", "http://127.0.0.1:5000/x", "https://app.example/$(id)", "https://app.example/it's", "https://app.example/caf\xc3\xa9" })
        EXPECT_TRUE (isOpenableExternalUrl (juce::String::fromUTF8 (url))) << url;

    // The rejected cases include a missing host, schemes other than http or https, whitespace
    // anywhere, and characters such as quotes, backticks, angle brackets, pipes, backslashes and
    // braces.
    for (const char* url : { "", "https://", "https:///path", "https://:80/", "ftp://app.example", "mailto:a@b.example", "file:///etc/passwd", "javascript:alert(1)", " https://app.example", "https://app.example/a b", "https://app.example/a\tb", "https://app.example/\n", "https://app.example/\"; touch x; \"", "https://app.example/`id`", "https://app.example/<script>", "https://app.example/a|b", "https://app.example/a\\b", "https://app.example/{x}", "https://app.example/\xe2\x80\xa8" })
        EXPECT_FALSE (isOpenableExternalUrl (juce::String::fromUTF8 (url))) << url;
}

#if JUCE_LINUX || JUCE_BSD
using varnel::test::FakeOpener;

TEST (ExternalUrlOpener, HandsTheUrlOverAsOneArgumentWithoutAShell)
{
    FakeOpener opener;
    opener.install();
    NativeBridgeSession session (juce::File(), "vst3");
    LogCapture log;

    const auto marker = opener.dir.getChildFile ("pwned");
    const auto url = "https://app.example/$(touch$IFS" + marker.getFullPathName() + ")?q=1&r='2'";
    // The URL is padded with two spaces on each side, and the expected response below shows it
    // trimmed.
    auto payload = juce::JSON::parse ("{\"url\": " + juce::JSON::toString ("  " + url + "  ") + "}");

    const auto response = session.handleBridgeCall ("openExternalUrl", payload);

    EXPECT_EQ (toJson (response), "{\"ok\": true, \"status\": \"opened\", \"url\": " + juce::JSON::toString (url) + "}");
    EXPECT_EQ (opener.waitForArguments(), juce::StringArray (url));
    // Had the URL passed through a shell, the command substitution would have created this file.
    EXPECT_FALSE (marker.exists());
    ASSERT_EQ (log.lines.size(), 2);
    // The logged URL stops before the query string.
    EXPECT_EQ (log.lines[1], "[VarnelVST] Bridge openExternalUrl result {url=https://app.example/$(touch$IFS" + marker.getFullPathName() + "), ok=true, launcher=URL}");
}

TEST (ExternalUrlOpener, ReportsWhenNoOpenerIsAvailable)
{
    FakeOpener opener;
    opener.uninstall();
    NativeBridgeSession session (juce::File(), "vst3");
    LogCapture log;

    const auto response = session.handleBridgeCall ("openExternalUrl", juce::JSON::parse (R"({"url": "HTTPS://app.example/x#f"})"));

    EXPECT_EQ (toJson (response), R"({"ok": false, "status": "error", "url": "HTTPS://app.example/x#f", "message": "The operating system did not accept the external browser request."})");
    ASSERT_EQ (log.lines.size(), 2);
    // The fragment is left out of the logged URL, though the response keeps it.
    EXPECT_EQ (log.lines[1], "[VarnelVST] Bridge openExternalUrl result {url=HTTPS://app.example/x, ok=false, launcher=none}");
}
#endif
