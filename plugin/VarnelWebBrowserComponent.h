#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "HostedWebViewLoadState.h"
#include "JsonText.h"

/** The web view that hosts the app: follows each hosted load, records its
    events for the log and the overlay, and swaps in the offline page when the
    app does not answer.

    The platform web view (and, on Linux, its child processes) is made only the
    first time this component is showing in a window: hosts build editors they
    never show (to ask whether there is one), and each of those would otherwise
    start a browser. The first hosted navigation waits for it. */
class VarnelWebBrowserComponent : public juce::Component
    , public juce::FileDragAndDropTarget
    , private juce::Timer
{
public:
    /** The options are made with the web view (they carry the whole bridge script). */
    explicit VarnelWebBrowserComponent (std::function<juce::WebBrowserComponent::Options()> makeOptions);
    ~VarnelWebBrowserComponent() override;

    std::function<void()> onHostedNavigationStarted;
    std::function<void()> onHostedPageReady;
    std::function<void()> onOfflineFallbackShown;
    std::function<void (juce::String)> onStatusChanged;
    std::function<void (const juce::StringArray&)> onFilesDropped;
    /** Called once, right after the platform web view is made and before the first navigation. */
    std::function<void (juce::WebBrowserComponent&)> onWebViewCreated;
    /** The page's web content process has ended (the reason is the platform's word, maybe empty):
        the page is gone and the view shows its last picture until something else is loaded.
        Called once the web view's own call has returned. */
    std::function<void (const juce::String& reason)> onContentProcessEnded;
    /** Called before a web view whose own process has gone is destroyed, to be replaced by a new one. */
    std::function<void (juce::WebBrowserComponent&)> onWebViewReleasing;

    /** Asked on each file drag: the editor decides whether drops are taken (an import route). Empty: never. */
    std::function<bool()> takesFileDrops;
    bool isTakingFileDrops() const { return takesFileDrops != nullptr && takesFileDrops(); }

    /** Starts a hosted load now, or as soon as the web view exists. */
    void goToHostedUrl (const juce::String& url, const juce::String& baseUrl);
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    /** Makes the web view if this component is showing in a window and has none
        yet, then starts the waiting navigation; true when the web view exists. */
    bool createWebViewIfShowing();
    /** createWebViewIfShowing, posted to the message loop, when it would make the web view. */
    void createWebViewWhenShowing();
    juce::WebBrowserComponent* getWebView() const { return webView.get(); }

    void recordEvent (const juce::String& eventName, const juce::String& detail);
    void recordScriptDiagnostic (const juce::var& diagnostic);
    juce::String buildStatusSummary() const;
    void shutdown();

    // The web view's load callbacks.
    bool pageAboutToLoad (const juce::String& newURL);
    void pageFinishedLoading (const juce::String& url);
    bool pageLoadHadNetworkError (const juce::String& errorInfo);
    void webContentProcessTerminated (const juce::String& reason);

    /** Shows the offline page with these details now, or as soon as the web view exists. */
    void showOfflinePage (const juce::String& details);

    /** The reason given when the process that hosts the web view itself has gone (Linux). */
    static constexpr const char* webViewProcessEndedReason = "web-view-process-ended";

    void moved() override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    varnel::HostedWebViewLoadState::VisibleState getVisibleState() const { return loadState.getVisibleState(); }
    juce::String getHostedUrl() const { return hostedUrl; }
    juce::String getBaseUrl() const { return baseUrl; }
    bool isFallbackTimerRunning() const { return isTimerRunning(); }
    int getFallbackTimerInterval() const { return getTimerInterval(); }

    /** Exposed so tests can fire the fallback without waiting for it. */
    void timerCallback() override;

    static constexpr int hostedLoadTimeoutMs = 10000;
    static constexpr int networkErrorFallbackDelayMs = 3000;

private:
    class HostedWebView;

    void restartTimer (int intervalMs);
    void startHostedNavigation();
    void loadOfflinePage();
    void handleEndedContentProcess (const juce::String& reason);
    void releaseWebView();
    bool canMakeWebView() const;

    std::function<juce::WebBrowserComponent::Options()> makeOptions;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    varnel::EventScriptWriter eventScripts;
    bool hostedNavigationWaiting = false;
    bool offlinePageWaiting = false;

    juce::String hostedUrl;
    juce::String baseUrl;
    juce::String lastEvent;
    juce::String lastError;
    juce::int64 lastEventTimeMs = 0;
    int navigationCount = 0;
    int hostedFinishedCount = 0;
    int networkErrorCount = 0;
    int offlineLoadCount = 0;
    int offlineFinishedCount = 0;
    int scriptDiagnosticCount = 0;
    varnel::HostedWebViewLoadState loadState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnelWebBrowserComponent)
};
