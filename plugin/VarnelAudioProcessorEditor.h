#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "NativeBridgeSession.h"
#include "VarnelAudioProcessor.h"
#include "VarnelLoadingComponent.h"
#include "VarnelWebBrowserComponent.h"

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

    // For tests and tools that drive the editor without a page.
    VarnelWebBrowserComponent& getBrowser()          { return browser; }
    VarnelLoadingComponent& getLoadingOverlay()      { return loadingOverlay; }
    varnel::NativeBridgeSession& getBridgeSession()  { return bridgeSession; }

private:
    void handleBridgeInvocation (const juce::var& invokeEvent);
    void applyLoadingLayout();
    void applyWebViewLayout();

    VarnelAudioProcessor& audioProcessor;
    varnel::NativeBridgeSession bridgeSession;
    VarnelWebBrowserComponent browser;
    VarnelLoadingComponent loadingOverlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnelAudioProcessorEditor)
};
