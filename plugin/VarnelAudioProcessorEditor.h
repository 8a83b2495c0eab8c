#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "NativeBridgeSession.h"
#include "VarnelAudioProcessor.h"
#include "VarnelHostEvents.h"
#include "VarnelLoadingComponent.h"
#include "VarnelNativeDropCatcherComponent.h"
#include "VarnelWebBrowserComponent.h"
#include "VarnelWebViewDropBridge.h"
#include "WebContentRecovery.h"
#include "WebViewHome.h"

/** The plug-in window: hosts the app's page in a web view, answers its bridge
    calls through the session, covers the page with the loading overlay until it
    is ready, and takes native drops for the page while it is on an import route.

    The editor owns the import-route flag and the layout of its three children;
    each child keeps its own state behind verbs. */
class VarnelAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VarnelAudioProcessorEditor (VarnelAudioProcessor& processor);
    ~VarnelAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

    //==============================================================================
    // Hosting the page.
    static juce::WebBrowserComponent::Options createBrowserOptions (varnel::NativeBridgeSession& session,
                                                                    std::function<void (juce::var)> invokeListener,
                                                                    std::function<void (juce::var)> diagnosticListener);

    /** The host-kind word for a wrapper type: "vst3", "au", "aax", "standalone" or "vst". */
    static juce::String getHostKindForWrapperType (juce::AudioProcessor::WrapperType wrapperType);

    struct HostedUrls
    {
        juce::String loadUrl, baseUrl;
    };

    /** The configured app URL (or the default) and the URL first loaded, with the start parameter. */
    static HostedUrls resolveHostedUrls (const juce::String& configuredUrl, juce::int64 nowMs);

    /** The web view's home: its place in the data folder (or its store), and the inspector when
        VARNEL_WEB_INSPECTOR asks for it. Called as each web view is made. */
    juce::WebBrowserComponent::Options withWebViewHome (juce::WebBrowserComponent::Options options);

    /** Loads the hosted app as the editor's first navigation does: the configured URL, a new start parameter. */
    void loadHostedApp();
    /** The page's content process has ended: forgets the dead page, then loads the app again or shows the offline page. */
    void recoverFromEndedContentProcess (const juce::String& reason);

    void showLoadingOverlay();
    void handleWebViewDiagnostic (const juce::var& diagnostic);
    void emitNativeDiagnostic (const juce::String& type, const juce::var& details);

    //==============================================================================
    // Native drops: the drop target, the import-route switch and the hand-off to the page.
    void showNativeDropCatcher();
    void hideNativeDropCatcher();
    void handleHostFileDragStarted();
    void handleHostFileDragEnded();
    void handleNativeImportDropRoute (const juce::var& diagnostic);
    static bool isNativeDropRoute (juce::String url);
    void setNativeImportDropEnabled (bool enabled, juce::String source);

    /** Stages the files in the session and schedules the page's drop event; answers the paths it staged. */
    juce::StringArray stageNativeDroppedFiles (const juce::StringArray& paths, const juce::StringArray& ownedPaths);
    static juce::var describeDroppedFiles (const juce::StringArray& paths);
    void handleDroppedText (juce::String text);
    void emitRejectedNativeDrop (juce::String message);
    void scheduleNativeFileDropPayload (juce::var payload);
    void emitNativeFileDrop (const juce::var& payload);

    //==============================================================================
    // Drag-out.
    /** The session's drag-out: starts the operating-system drag of an exported file from the web view. */
    bool startDragOut (const juce::File& file);

    //==============================================================================
    // Test seams, for tests and tools that drive the editor without a page.
    VarnelWebBrowserComponent& getBrowser() { return browser; }
    VarnelLoadingComponent& getLoadingOverlay() { return loadingOverlay; }
    VarnelNativeDropCatcherComponent& getDropCatcher() { return dropCatcher; }
    varnel::NativeBridgeSession& getBridgeSession() { return bridgeSession; }
    VarnelHostEvents& getHostEvents() { return hostEvents; }
    bool isNativeImportDropEnabled() const { return nativeImportDropEnabled; }
    double getSuppressHostDragStartedUntil() const { return suppressHostDragStartedUntil; }
    void setSuppressHostDragStartedUntil (double counterMs) { suppressHostDragStartedUntil = counterMs; }

    /** Sees every native diagnostic as it is sent, including those the page cannot receive yet. */
    std::function<void (const juce::var&)> onNativeDiagnosticSent;

    /** Runs a function after a delay; when empty, juce::Timer::callAfterDelay does. Tests take the timing in hand here. */
    std::function<void (int delayMs, std::function<void()> call)> callAfterDelay;

    /** Starts the drag of startDragOut; when empty, varnel::startExternalFileDrag does. Tests take the drag in hand here. */
    std::function<bool (const juce::File& file, std::function<void()> onDragEnded)> startFileDrag;

private:
    void handleCatcherFilesDropped (const juce::StringArray& paths);
    void handleCatcherTextDropped (const juce::String& text);
    void handleNativeDropCancelled();
    void handleNativeDropAccepted();
    void hideDropTargetIfShown();

    /** Drops are taken on an import route, and never while the editor's own drag-out runs. */
    bool takesDrops() const { return nativeImportDropEnabled && ownDragOut == 0; }
    void setOwnDragOutRunning (bool running, int dragOut);

#if JUCE_MAC && VARNEL_JUCE_KEEPS_WEBSITE_DATA
    /** The data store the next web view uses: the product's while this process may hold
        it, else one in memory of the web view's own (logged). */
    juce::WebBrowserComponent::Options::AppleWkWebView takeWebDataStore();
#endif

    void handleBridgeInvocation (const juce::var& invokeEvent);
    VarnelWebViewDropBridge::Callbacks makeDropBridgeCallbacks();
    void applyLoadingLayout();
    void parkBrowserOffScreen();
    void showBrowserInPlace();

    VarnelAudioProcessor& audioProcessor;
    const juce::String configuredUrl { juce::SystemStats::getEnvironmentVariable ("VARNEL_VST_URL", {}) }; // read once, as the editor opens
    varnel::NativeBridgeSession bridgeSession;
    std::unique_ptr<varnel::WebViewHome::WebDataPlace> webDataPlace; // held until after the web view that uses it is gone
    std::unique_ptr<varnel::WebViewHome::WebDataStorePlace> webDataStorePlace; // likewise, on macOS 14 and later
    VarnelWebBrowserComponent browser;
    VarnelHostEvents hostEvents { audioProcessor };
    VarnelWebViewDropBridge dropBridge;
    VarnelLoadingComponent loadingOverlay;
    VarnelNativeDropCatcherComponent dropCatcher;
    double suppressHostDragStartedUntil = 0;
    bool nativeImportDropEnabled = false; // the page shown is an import route
    int ownDragOut = 0, lastDragOut = 0; // the drag-out that keeps drops off, 0 for none
    varnel::WebContentRecovery contentRecovery;
    int pageGeneration = 0; // counts the pages whose content process ended; a drop for one of them is not handed on

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnelAudioProcessorEditor)
};
