#include "VarnelAudioProcessorEditor.h"

#include "BridgeInvocation.h"
#include "BridgeVersion.h"
#include "NativeBridgeScript.h"

namespace
{
const juce::Colour editorBackground { 0xff07070a };
} // namespace

juce::String VarnelAudioProcessorEditor::getHostKindForWrapperType (juce::AudioProcessor::WrapperType wrapperType)
{
    switch (wrapperType)
    {
        case juce::AudioProcessor::wrapperType_VST:          // a VST2 build is reported as the VST3 it replaces
        case juce::AudioProcessor::wrapperType_VST3:         return "vst3";
        case juce::AudioProcessor::wrapperType_AudioUnit:
        case juce::AudioProcessor::wrapperType_AudioUnitv3:  return "au";
        case juce::AudioProcessor::wrapperType_AAX:          return "aax";
        case juce::AudioProcessor::wrapperType_Standalone:   return "standalone";
        case juce::AudioProcessor::wrapperType_Undefined:
        case juce::AudioProcessor::wrapperType_Unity:
        case juce::AudioProcessor::wrapperType_LV2:
        default:                                             return "vst";
    }
}

VarnelAudioProcessorEditor::HostedUrls VarnelAudioProcessorEditor::resolveHostedUrls (const juce::String& configuredUrl,
                                                                                      juce::int64 nowMs)
{
    // Used exactly as configured: the browser trims what it loads.
    const auto baseUrl = configuredUrl.isNotEmpty() ? configuredUrl : varnel::getDefaultVstUrl();

    if (! (baseUrl.startsWithIgnoreCase ("http://") || baseUrl.startsWithIgnoreCase ("https://")))
        return { baseUrl, baseUrl };

    return { juce::URL (baseUrl).withParameter ("__vn_vst_start", juce::String (nowMs)).toString (true), baseUrl };
}

juce::WebBrowserComponent::Options VarnelAudioProcessorEditor::createBrowserOptions (varnel::NativeBridgeSession& session,
                                                                                     std::function<void (juce::var)> invokeListener,
                                                                                     std::function<void (juce::var)> diagnosticListener)
{
    // The page's "vnBridgeCall" arrives as the framework's invoke event; listening
    // to it here, rather than registering a native function, lets every call be
    // checked before use and answered exactly once, whatever shape it has.
    return juce::WebBrowserComponent::Options()
        .withNativeIntegrationEnabled (true)
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withUserAgent ("VarnelVST/" + varnel::getBridgeVersion())
        .withUserScript (varnel::buildNativeBridgeUserScript (session.getHostKind()))
        .withEventListener (varnel::BridgeInvocation::invokeEventId, std::move (invokeListener))
        .withEventListener ("vnWebViewDiagnostic", std::move (diagnosticListener));
}

VarnelAudioProcessorEditor::VarnelAudioProcessorEditor (VarnelAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor),
      audioProcessor (processor),
      bridgeSession (varnel::getDefaultDragOutCacheDirectory(), getHostKindForWrapperType (processor.wrapperType)),
      browser (createBrowserOptions (bridgeSession,
                                     [this] (const juce::var& event) { handleBridgeInvocation (event); },
                                     [this] (const juce::var& diagnostic) { handleWebViewDiagnostic (diagnostic); }))
{
    loadingOverlay.setOpaque (true);

    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (320, 320, 1920, 1080);
    setSize (840, 600);

    addAndMakeVisible (browser);
    addAndMakeVisible (loadingOverlay);

    applyLoadingLayout();

    browser.onHostedNavigationStarted = [this] { showLoadingOverlay(); };
    browser.onHostedPageReady = [this] { applyWebViewLayout(); };
    browser.onOfflineFallbackShown = [this] { applyWebViewLayout(); };
    browser.onStatusChanged = [this] (juce::String summary)
    {
        loadingOverlay.statusText = summary;
        loadingOverlay.repaint();
    };

    const auto urls = resolveHostedUrls (juce::SystemStats::getEnvironmentVariable ("VARNEL_VST_URL", {}),
                                         juce::Time::currentTimeMillis());
    browser.goToHostedUrl (urls.loadUrl, urls.baseUrl);
}

VarnelAudioProcessorEditor::~VarnelAudioProcessorEditor()
{
    browser.shutdown();
    removeChildComponent (&loadingOverlay);
}

void VarnelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (editorBackground);
}

void VarnelAudioProcessorEditor::resized()
{
    if (loadingOverlay.isVisible())
        applyLoadingLayout();
    else
        applyWebViewLayout();
}

void VarnelAudioProcessorEditor::applyLoadingLayout()
{
    const auto w = juce::jmax (1, getWidth());
    const auto h = juce::jmax (1, getHeight());

    // The web view keeps running, just out of sight to the left.
    browser.setVisible (true);
    browser.setBounds (-32 - w, 0, w, h);

    loadingOverlay.setBounds (getLocalBounds());
    loadingOverlay.setVisible (true);
    loadingOverlay.toFront (false);
}

void VarnelAudioProcessorEditor::applyWebViewLayout()
{
    browser.setBounds (getLocalBounds());
    browser.setVisible (true);
    browser.toFront (false);

    loadingOverlay.setVisible (false);
    repaint();
}

void VarnelAudioProcessorEditor::showLoadingOverlay()
{
    loadingOverlay.statusText = browser.buildStatusSummary();
    loadingOverlay.shownAtMs = juce::Time::getMillisecondCounter();
    loadingOverlay.startRepaintTimer();
    loadingOverlay.repaint();
    applyLoadingLayout();
}

void VarnelAudioProcessorEditor::handleBridgeInvocation (const juce::var& invokeEvent)
{
    if (auto completion = varnel::answerBridgeInvocation (bridgeSession, invokeEvent))
        browser.emitEventIfBrowserIsVisible (varnel::BridgeInvocation::completeEventId, *completion);
}

void VarnelAudioProcessorEditor::handleWebViewDiagnostic (const juce::var& diagnostic)
{
    browser.recordScriptDiagnostic (diagnostic);
    loadingOverlay.statusText = browser.buildStatusSummary();
    loadingOverlay.repaint();
}

void VarnelAudioProcessorEditor::emitNativeDiagnostic (const juce::String& type, const juce::var& details)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("type", type);

    if (! details.isVoid())
        object->setProperty ("details", details);

    browser.emitEventIfBrowserIsVisible ("vnNativeDiagnostic", juce::var (object.get()));
}
