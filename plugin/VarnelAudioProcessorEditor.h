#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "NativeBridgeSession.h"
#include "VarnelAudioProcessor.h"
#include "VarnelLoadingComponent.h"
#include "VarnelNativeDropCatcherComponent.h"
#include "VarnelWebBrowserComponent.h"
#include "VarnelWebViewDropBridge.h"

/** The plug-in window: hosts the app's page in a web view, answers its bridge
    calls through the session, and covers it with the loading overlay until the
    page is ready. */
class VarnelAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VarnelAudioProcessorEditor (VarnelAudioProcessor& processor);
    ~VarnelAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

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

    void showLoadingOverlay();
    void handleWebViewDiagnostic (const juce::var& diagnostic);
    void emitNativeDiagnostic (const juce::String& type, const juce::var& details);

    // Native drops: the catcher, the import-route switch and the hand-off to the page.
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

    // For tests and tools that drive the editor without a page.
    VarnelWebBrowserComponent& getBrowser()          { return browser; }
    VarnelLoadingComponent& getLoadingOverlay()      { return loadingOverlay; }
    VarnelNativeDropCatcherComponent& getDropCatcher()  { return dropCatcher; }
    varnel::NativeBridgeSession& getBridgeSession()  { return bridgeSession; }
    bool isNativeImportDropEnabled() const           { return nativeImportDropEnabled; }
    double getSuppressHostDragStartedUntil() const   { return suppressHostDragStartedUntil; }
    void setSuppressHostDragStartedUntil (double counterMs)  { suppressHostDragStartedUntil = counterMs; }

    /** Sees every native diagnostic as it is sent, including those the page cannot receive yet. */
    std::function<void (const juce::var&)> onNativeDiagnosticSent;

    /** Runs a function after a delay; when empty, juce::Timer::callAfterDelay does. Tests take the timing in hand here. */
    std::function<void (int delayMs, std::function<void()> call)> callAfterDelay;

    /** The session's drag-out: starts the operating-system drag of an exported file from the web view. */
    bool startDragOut (const juce::File& file);

    /** Starts that drag; when empty, varnel::startExternalFileDrag does. Tests take the drag in hand here. */
    std::function<bool (const juce::File& file, std::function<void()> onDragEnded)> startFileDrag;

private:
    void handleCatcherFilesDropped (const juce::StringArray& paths);
    void handleCatcherTextDropped (const juce::String& text);
    void handleNativeDropCancelled();
    void handleNativeDropAccepted();

    // The web-view drop bridge's callbacks.
    void handleDropBridgeDragEntered();
    void handleDropBridgeDragExited();
    void handleDropBridgeDropAccepted();
    juce::StringArray handleDropBridgeFilesReceived (const juce::StringArray& files, const juce::StringArray& ownedFiles);
    void handleDropBridgeTextReceived (const juce::String& text);
    void handleDropBridgeDropFailed (const juce::String& message);
    void handleDropBridgeDiagnostic (const juce::String& type, const juce::var& details);

    // Without a bridge these answer as an absent bridge does.
    bool dropBridgeShowOverlay (bool accepted);
    bool dropBridgeHideOverlay();
    void dropBridgeSetEnabled (bool enabled);
    bool dropBridgeIsInstalled() const;

    void setOwnDragOutRunning (bool running, int dragOut);
    void updateDropTargets();
    void handleBridgeInvocation (const juce::var& invokeEvent);
    void applyLoadingLayout();

    VarnelAudioProcessor& audioProcessor;
    varnel::NativeBridgeSession bridgeSession;
    VarnelWebBrowserComponent browser;
    std::unique_ptr<VarnelWebViewDropBridge> dropBridge;
    VarnelLoadingComponent loadingOverlay;
    VarnelNativeDropCatcherComponent dropCatcher;
    double suppressHostDragStartedUntil = 0;
    bool nativeImportDropEnabled = false;
    int ownDragOut = 0, lastDragOut = 0;   // the drag-out that keeps drops off, 0 for none

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnelAudioProcessorEditor)
};
