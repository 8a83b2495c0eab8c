#include "VarnelAudioProcessorEditor.h"

#include "BridgeEnvironment.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using varnel::test::LogCapture;
using State = varnel::HostedWebViewLoadState::VisibleState;

namespace
{
/** An editor whose page address leads nowhere, so only what the test drives happens. */
struct EditorFixture : public ::testing::Test
{
    EditorFixture()
    {
        ::setenv ("VARNEL_VST_URL", "http://127.0.0.1:9/vst", 1);
        editor = std::make_unique<VarnelAudioProcessorEditor> (processor);
        ::unsetenv ("VARNEL_VST_URL");

        // On screen, as a host shows it: the web view and the first navigation follow.
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->getBrowser().createWebViewIfShowing();
    }

    VarnelWebBrowserComponent& browser() { return editor->getBrowser(); }
    VarnelLoadingComponent& overlay() { return editor->getLoadingOverlay(); }

    void expectLoadingLayout (int w, int h)
    {
        EXPECT_TRUE (overlay().isVisible());
        EXPECT_EQ (overlay().getBounds(), juce::Rectangle<int> (0, 0, w, h));
        EXPECT_TRUE (browser().isVisible());
        EXPECT_EQ (browser().getBounds(), juce::Rectangle<int> (-32 - w, 0, w, h));
    }

    void expectWebViewLayout()
    {
        EXPECT_FALSE (overlay().isVisible());
        EXPECT_EQ (browser().getBounds(), editor->getLocalBounds());
    }

    VarnelAudioProcessor processor;
    std::unique_ptr<VarnelAudioProcessorEditor> editor;
};
} // namespace

TEST (Editor, MakesNoWebViewUntilItIsOnScreenAndKeepsItWhenHiddenAndShownAgain)
{
    LogCapture log;
    VarnelAudioProcessor processor;
    ::setenv ("VARNEL_VST_URL", "http://127.0.0.1:9/vst", 1);

    // A host asking whether there is an editor builds one and throws it away.
    for (int i = 0; i < 3; ++i)
    {
        VarnelAudioProcessorEditor probe (processor);
        EXPECT_EQ (probe.getBrowser().getWebView(), nullptr);
        EXPECT_FALSE (probe.getBrowser().createWebViewIfShowing());
        EXPECT_TRUE (probe.getLoadingOverlay().isVisible());
    }

    VarnelAudioProcessorEditor editor (processor);
    ::unsetenv ("VARNEL_VST_URL");
    auto& browser = editor.getBrowser();
    EXPECT_FALSE (browser.isFallbackTimerRunning());
    EXPECT_FALSE (log.lines.joinIntoString ("\n").contains ("goToHostedUrl"));

    // Shown, it asks for the web view once the host's call has returned, not within it.
    editor.addToDesktop (0);
    editor.setVisible (true);
    EXPECT_EQ (browser.getWebView(), nullptr);
    ASSERT_TRUE (browser.createWebViewIfShowing());
    auto* webView = browser.getWebView();
    ASSERT_NE (webView, nullptr);
    EXPECT_EQ (webView->getBounds(), browser.getLocalBounds());

    // The first navigation and its timer start with the web view.
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] WebView goToHostedUrl: " + browser.getHostedUrl()));
    EXPECT_TRUE (browser.isFallbackTimerRunning());
    EXPECT_EQ (browser.getFallbackTimerInterval(), 10000);

    editor.setVisible (false);
    editor.setVisible (true);
    EXPECT_TRUE (browser.createWebViewIfShowing());
    EXPECT_EQ (browser.getWebView(), webView);
    EXPECT_EQ (log.lines.joinIntoString ("\n").indexOf ("goToHostedUrl"), log.lines.joinIntoString ("\n").lastIndexOf ("goToHostedUrl"));
}

TEST_F (EditorFixture, StartsInTheLoadingLayoutAndKeepsItWhenResized)
{
    EXPECT_EQ (editor->getWidth(), 840);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_TRUE (editor->isResizable());
    expectLoadingLayout (840, 600);

    editor->setSize (320, 320);
    expectLoadingLayout (320, 320);

    // Hosts resize through the editor's constrainer.
    editor->setBoundsConstrained ({ 0, 0, 100, 50 });
    EXPECT_EQ (editor->getWidth(), 320);
    EXPECT_EQ (editor->getHeight(), 320);

    editor->setBoundsConstrained ({ 0, 0, 5000, 5000 });
    EXPECT_EQ (editor->getWidth(), 1920);
    EXPECT_EQ (editor->getHeight(), 1080);
}

TEST_F (EditorFixture, FirstNavigationCarriesTheStartParameter)
{
    const juce::URL url (browser().getHostedUrl());
    EXPECT_EQ (browser().getBaseUrl(), "http://127.0.0.1:9/vst");
    EXPECT_TRUE (browser().getHostedUrl().startsWith ("http://127.0.0.1:9/vst?__vn_vst_start="));
    EXPECT_EQ (url.getParameterNames(), juce::StringArray ("__vn_vst_start"));
    EXPECT_TRUE (url.getParameterValues()[0].containsOnly ("0123456789"));
    EXPECT_EQ (url.getParameterValues()[0].length(), 13);
    EXPECT_TRUE (browser().isFallbackTimerRunning());
    EXPECT_EQ (browser().getFallbackTimerInterval(), 10000);
}

TEST_F (EditorFixture, AnEndedContentProcessLoadsTheAppAgainAndASecondEndWithinAMinuteShowsTheOfflinePage)
{
    LogCapture log;
    browser().pageFinishedLoading (browser().getHostedUrl());
    expectWebViewLayout();

    auto& session = editor->getBridgeSession();
    auto payload = juce::var (new juce::DynamicObject());
    payload.getDynamicObject()->setProperty ("filename", juce::String::fromUTF8 ("Mischung \xe6\xb7\xb7\xe9\x9f\xb3.wav"));
    const auto transferId = session.handleBridgeCall ("beginCachedArtifactWrite", payload)["transferId"];
    ASSERT_TRUE (transferId.isString());

    browser().webContentProcessTerminated ("crashed");
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] WebView webContentProcessTerminated: crashed"));

    // What follows, once the web view's own call has returned: the normal path again.
    editor->recoverFromEndedContentProcess ("crashed");
    EXPECT_EQ (log.lines.joinIntoString ("\n").indexOf ("goToHostedUrl: http://127.0.0.1:9/vst?__vn_vst_start="), log.lines.joinIntoString ("\n").lastIndexOf ("goToHostedUrl"));
    EXPECT_TRUE (browser().getHostedUrl().startsWith ("http://127.0.0.1:9/vst?__vn_vst_start="));
    EXPECT_EQ (browser().getVisibleState(), State::loading);
    EXPECT_EQ (browser().getFallbackTimerInterval(), 10000);
    expectLoadingLayout (840, 600);

    // The dead page's transfer is gone for good.
    auto append = juce::var (new juce::DynamicObject());
    append.getDynamicObject()->setProperty ("transferId", transferId);
    append.getDynamicObject()->setProperty ("base64", "AAAA");
    EXPECT_EQ (session.handleBridgeCall ("appendCachedArtifactChunk", append)["message"], juce::var ("Unknown native drag-out transfer."));

    browser().pageFinishedLoading (browser().getHostedUrl());
    expectWebViewLayout();

    editor->recoverFromEndedContentProcess ("exceeded-memory-limit");
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] WebView offlineFallbackLoading: The Varnel page stopped twice within a minute "
                                     "(exceeded-memory-limit), so it was not loaded again."));
    expectLoadingLayout (840, 600);
    EXPECT_FALSE (browser().isFallbackTimerRunning());

    browser().pageFinishedLoading ("data:text/html;charset=UTF-8;base64,AAAA");
    EXPECT_EQ (browser().getVisibleState(), State::offlineFallback);
    expectWebViewLayout();
}

TEST_F (EditorFixture, LoadCallbacksSwitchBetweenOverlayAndPage)
{
    LogCapture log;
    const auto url = browser().getHostedUrl();

    browser().pageFinishedLoading (url);
    EXPECT_EQ (browser().getVisibleState(), State::hostedPage);
    EXPECT_FALSE (browser().isFallbackTimerRunning());
    expectWebViewLayout();

    editor->setSize (500, 400);
    expectWebViewLayout();

    // A fragment change keeps the page; a reload brings the overlay back.
    browser().pageAboutToLoad (url + "#section");
    EXPECT_FALSE (overlay().isVisible());
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] WebView sameDocumentNavigation: " + url + "#section"));

    browser().pageAboutToLoad (url + "#section");
    EXPECT_TRUE (overlay().isVisible()) << "the same URL again is a reload";
    expectLoadingLayout (500, 400);
    EXPECT_EQ (browser().getFallbackTimerInterval(), 10000);
    EXPECT_TRUE (overlay().getStatus().contains ("Events: navigations=2, hostedFinished=1"));

    // Not a web page: ignored.
    browser().pageAboutToLoad ("about:blank");
    EXPECT_TRUE (browser().buildStatusSummary().contains ("navigations=2"));
}

TEST_F (EditorFixture, NetworkErrorLeadsToTheOfflinePage)
{
    LogCapture log;

    EXPECT_FALSE (browser().pageLoadHadNetworkError ("Could not connect:\nConnection refused"));
    EXPECT_EQ (browser().getFallbackTimerInterval(), 3000);
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] WebView pageLoadHadNetworkError: Could not connect: Connection refused"));

    // The engine reports its own error page as a finished load: the countdown goes on.
    browser().pageFinishedLoading (browser().getHostedUrl());
    EXPECT_TRUE (overlay().isVisible());
    EXPECT_EQ (browser().getFallbackTimerInterval(), 3000);

    browser().timerCallback();
    EXPECT_FALSE (browser().isFallbackTimerRunning());
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] WebView offlineFallbackLoading: Could not connect: Connection refused"));
    EXPECT_TRUE (overlay().isVisible());

    browser().pageFinishedLoading ("data:text/html;charset=UTF-8;base64,AAAA");
    EXPECT_EQ (browser().getVisibleState(), State::offlineFallback);
    expectWebViewLayout();

    const auto summary = browser().buildStatusSummary();
    const auto lines = juce::StringArray::fromLines (summary);
    EXPECT_EQ (lines[0], "State: offline fallback");
    EXPECT_EQ (lines[1], "Target: " + browser().getHostedUrl());
    EXPECT_EQ (lines[2], "Events: navigations=1, hostedFinished=1, networkErrors=1, scriptDiagnostics=0, offlineLoads=1, offlineFinished=1");
    EXPECT_TRUE (lines[3].startsWith ("Last event: offlineFallbackFinished: data:text/html;charset=UTF-8;base64,AAAA at "));
    EXPECT_EQ (lines[4], "Last error: Could not connect: Connection refused");
    EXPECT_EQ (lines.size(), 5);
}

TEST_F (EditorFixture, SilenceFallsBackWithTheTenSecondText)
{
    LogCapture log;
    browser().timerCallback();
    EXPECT_TRUE (log.lines[0].startsWith ("[VarnelVST] WebView offlineFallbackLoading: No WebView load callback after 10 seconds."));

    // A page that finishes after the fallback was asked for stays hidden.
    browser().pageFinishedLoading (browser().getHostedUrl());
    EXPECT_TRUE (overlay().isVisible());
}

TEST_F (EditorFixture, PageDiagnosticsBecomeOneLogLineAndReachTheOverlay)
{
    struct Case
    {
        const char* json;
        const char* line;
        bool setsError;
    };
    const Case cases[] {
        { R"({"type": "custom-kind"})", R"({"type": "custom-kind"})", false },
        { R"({"type": "custom-kind", "href": "https://app.example/vst"})", "custom-kind | href=https://app.example/vst", false },
        { R"({"type": "window-error", "message": "boom", "source": "a.js", "line": 0, "column": 0})",
          "window-error | boom | source=a.js | line=0:0",
          true },
        { R"({"type": "bridge-result", "method": "getBridgeHealth", "ok": "true", "status": "ok", "message": "", "url": "", "href": "https://app.example/vst"})",
          "bridge-result | method=getBridgeHealth | ok=true | status=ok | href=https://app.example/vst",
          false },
        // A sign-in address carries its one-time state in the query: never in the log.
        { R"({"type": "bridge-result", "method": "openExternalUrl", "ok": "true", "status": "opened", "url": "https://id.example/auth?state=s3cret#f"})",
          "bridge-result | method=openExternalUrl | ok=true | status=opened | url=https://id.example/auth",
          false },
        { R"({"type": "bridge-error", "message": "failed", "stack": "at x\nat y"})", "bridge-error | failed | stack=at x at y", false },
        { R"("just text")", R"("just text")", false },
        { R"({})", R"({})", false },
    };

    for (const auto& c : cases)
    {
        LogCapture log;
        editor->handleWebViewDiagnostic (juce::JSON::fromString (c.json));
        ASSERT_EQ (log.lines.size(), 1) << c.json;
        EXPECT_EQ (log.lines[0], "[VarnelVST] WebView scriptDiagnostic: " + juce::String (c.line));
        EXPECT_TRUE (overlay().getStatus().contains ("Last event: scriptDiagnostic: " + juce::String (c.line)));
        EXPECT_EQ (overlay().getStatus().contains ("Last error: " + juce::String (c.line)), c.setsError) << c.json;
    }

    EXPECT_TRUE (overlay().getStatus().contains ("scriptDiagnostics=" + juce::String ((int) std::size (cases))));
}

TEST_F (EditorFixture, LongDetailsAreCutForTheLog)
{
    LogCapture log;
    browser().recordEvent ("  custom  ", juce::String::repeatedString ("x", 5000));
    EXPECT_EQ (log.lines[0], "[VarnelVST] WebView custom: " + juce::String::repeatedString ("x", 1200) + "...");
}

TEST (VarnelAudioProcessorEditor, HostedUrlRule)
{
    constexpr juce::int64 now = 1797113580818;
    const auto defaultUrl = varnel::getDefaultVstUrl();

    struct Case
    {
        juce::String configured, load, base;
    };
    const Case cases[] {
        { "", defaultUrl + "?__vn_vst_start=1797113580818", defaultUrl },
        { "https://app.example/vst?a=1&b=2", "https://app.example/vst?a=1&b=2&__vn_vst_start=1797113580818", "https://app.example/vst?a=1&b=2" },
        { "HTTPS://app.example/vst", "HTTPS://app.example/vst?__vn_vst_start=1797113580818", "HTTPS://app.example/vst" },
        { " https://app.example/vst", " https://app.example/vst", " https://app.example/vst" },
        { "file:///tmp/page.html", "file:///tmp/page.html", "file:///tmp/page.html" },
    };

    for (const auto& c : cases)
    {
        const auto urls = VarnelAudioProcessorEditor::resolveHostedUrls (c.configured, now);
        EXPECT_EQ (urls.loadUrl, c.load) << c.configured;
        EXPECT_EQ (urls.baseUrl, c.base) << c.configured;
    }
}

TEST (VarnelAudioProcessorEditor, HostKindFromWrapperType)
{
    using P = juce::AudioProcessor;
    const std::pair<P::WrapperType, const char*> cases[] {
        { P::wrapperType_Undefined, "vst" },
        { P::wrapperType_VST, "vst3" },
        { P::wrapperType_VST3, "vst3" },
        { P::wrapperType_AudioUnit, "au" },
        { P::wrapperType_AudioUnitv3, "au" },
        { P::wrapperType_AAX, "aax" },
        { P::wrapperType_Standalone, "standalone" },
        { P::wrapperType_Unity, "vst" },
        { P::wrapperType_LV2, "vst" },
    };

    for (const auto& [type, kind] : cases)
        EXPECT_EQ (VarnelAudioProcessorEditor::getHostKindForWrapperType (type), kind) << (int) type;
}
