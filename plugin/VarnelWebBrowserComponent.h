#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "HostedWebViewLoadState.h"

/** The web view that hosts the app: follows each hosted load, records its
    events for the log and the overlay, and swaps in the offline page when the
    app does not answer. */
class VarnelWebBrowserComponent : public juce::WebBrowserComponent,
                                  public juce::FileDragAndDropTarget,
                                  private juce::Timer
{
public:
    explicit VarnelWebBrowserComponent (const juce::WebBrowserComponent::Options& options);

    std::function<void()> onHostedNavigationStarted;
    std::function<void()> onHostedPageReady;
    std::function<void()> onOfflineFallbackShown;
    std::function<void (juce::String)> onStatusChanged;
    std::function<void (const juce::StringArray&)> onFilesDropped;

    /** The editor's copy of whether the page shown is an import route: only then are file drops taken. */
    bool nativeImportDropEnabled = false;

    void goToHostedUrl (const juce::String& url, const juce::String& baseUrl);
    void recordEvent (const juce::String& eventName, const juce::String& detail);
    void recordScriptDiagnostic (const juce::var& diagnostic);
    juce::String buildStatusSummary() const;
    void shutdown();

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;
    void moved() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    varnel::HostedWebViewLoadState::VisibleState getVisibleState() const  { return loadState.getVisibleState(); }
    juce::String getHostedUrl() const  { return hostedUrl; }
    juce::String getBaseUrl() const    { return baseUrl; }
    bool isFallbackTimerRunning() const  { return isTimerRunning(); }
    int getFallbackTimerInterval() const  { return getTimerInterval(); }

    /** Exposed so tests can fire the fallback without waiting for it. */
    void timerCallback() override;

    static constexpr int hostedLoadTimeoutMs = 10000;
    static constexpr int networkErrorFallbackDelayMs = 3000;

private:
    void restartTimer (int intervalMs);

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
