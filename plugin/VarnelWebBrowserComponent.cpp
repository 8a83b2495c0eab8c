#include "VarnelWebBrowserComponent.h"

#include "BridgeLog.h"
#include "BridgeEnvironment.h"
#include "DroppedFileStaging.h"
#include "OfflineFallbackPage.h"
#include "ScriptDiagnosticText.h"
#include "Utf8Text.h"
#include "WebContentRecovery.h"

#if JUCE_LINUX
    #include <dlfcn.h>
#endif

namespace
{
bool startsWithHttpScheme (const juce::String& url)
{
    return url.startsWithIgnoreCase ("http://") || url.startsWithIgnoreCase ("https://");
}

juce::String beforeFragment (const juce::String& url)
{
    return url.upToFirstOccurrenceOf ("#", false, false);
}

// JUCE loads WebKitGTK into the host process to start its web view and unloads it
// when JUCE shuts down, but the JavaScript engine's library starts a memory
// scavenger thread as it loads, which then runs unmapped code and takes the host
// down. Pinning what is already loaded keeps it mapped until the process ends.
void keepWebKitLoadedUntilExit()
{
#if JUCE_LINUX
    for (auto* name : { "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0" })
        dlopen (name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

// The wait it names is the timer's own, so the two cannot drift apart.
juce::String makeNoLoadCallbackText (int timeoutMs)
{
    return "No WebView load callback after " + juce::String (timeoutMs / 1000) + " seconds. The hosted Varnel app may be "
                                                                                 "unreachable or the WebView may have failed before reporting a network error.";
}
} // namespace

/** The framework's web view, reporting its loads to the component that owns it. */
class VarnelWebBrowserComponent::HostedWebView final : public juce::WebBrowserComponent
{
public:
    HostedWebView (VarnelWebBrowserComponent& ownerIn, const juce::WebBrowserComponent::Options& options)
        : juce::WebBrowserComponent (options)
        , owner (ownerIn)
    {
        keepWebKitLoadedUntilExit();
    }

    bool pageAboutToLoad (const juce::String& url) override { return owner.pageAboutToLoad (url); }
    void pageFinishedLoading (const juce::String& url) override { owner.pageFinishedLoading (url); }
    bool pageLoadHadNetworkError (const juce::String& error) override { return owner.pageLoadHadNetworkError (error); }
#if VARNEL_JUCE_REPORTS_CONTENT_PROCESS_END
    void webContentProcessTerminated (const juce::String& reason) override
    {
        owner.webContentProcessTerminated (reason);
    }
#endif

private:
    VarnelWebBrowserComponent& owner;
};

VarnelWebBrowserComponent::VarnelWebBrowserComponent (std::function<juce::WebBrowserComponent::Options()> makeOptionsIn)
    : makeOptions (std::move (makeOptionsIn))
{
}

VarnelWebBrowserComponent::~VarnelWebBrowserComponent() = default;

bool VarnelWebBrowserComponent::createWebViewIfShowing()
{
    if (webView != nullptr)
        return true;

    if (! canMakeWebView())
        return false;

    webView = std::make_unique<HostedWebView> (*this, makeOptions());
    webView->setBounds (getLocalBounds());
    addAndMakeVisible (*webView);

    if (onWebViewCreated != nullptr)
        onWebViewCreated (*webView);

    if (std::exchange (offlinePageWaiting, false))
        loadOfflinePage();
    else if (std::exchange (hostedNavigationWaiting, false))
        startHostedNavigation();

    return true;
}

bool VarnelWebBrowserComponent::canMakeWebView() const
{
    // Once shut down (the editor is closing) no web view is made any more.
    return webView == nullptr && makeOptions != nullptr && isShowing() && getPeer() != nullptr;
}

void VarnelWebBrowserComponent::createWebViewWhenShowing()
{
    if (! canMakeWebView())
        return;

    // Not inside the host's own attach call: once it has returned.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<VarnelWebBrowserComponent> (this)]
                                     {
        if (safe != nullptr)
            safe->createWebViewIfShowing(); });
}

void VarnelWebBrowserComponent::parentHierarchyChanged() { createWebViewWhenShowing(); }
void VarnelWebBrowserComponent::visibilityChanged() { createWebViewWhenShowing(); }

void VarnelWebBrowserComponent::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void VarnelWebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // Before the web view exists there is no page to tell.
    // The framework's own emitEventIfBrowserIsVisible writes the same script a
    // character at a time, which a chunk of a file read through the bridge
    // made the slowest step of an import.
    if (webView == nullptr || ! webView->isVisible())
        return;

#if JUCE_LINUX && VARNEL_JUCE_EMITS_EVENT_TEXT
    // The patched Linux web view hands the text to the page as an argument:
    // WebKit reading a megabyte-long literal as script source cost the page
    // more than everything else in a chunk, and kept each source around.
    webView->emitEventTextIfBrowserIsVisible (eventId, eventScripts.writeText (object));
#else
    webView->evaluateJavascript (eventScripts.write (eventId, object));
#endif
}

void VarnelWebBrowserComponent::restartTimer (int intervalMs)
{
    stopTimer();
    startTimer (intervalMs);
}

void VarnelWebBrowserComponent::goToHostedUrl (const juce::String& url, const juce::String& base)
{
    hostedUrl = url.trim().isNotEmpty() ? url.trim() : varnel::getDefaultVstUrl();
    baseUrl = base.trim().isNotEmpty() ? base.trim() : hostedUrl;

    if (webView == nullptr)
    {
        hostedNavigationWaiting = true;
        offlinePageWaiting = false;
        createWebViewWhenShowing();
        return;
    }

    startHostedNavigation();
}

void VarnelWebBrowserComponent::startHostedNavigation()
{
    loadState.startHostedNavigation();
    ++navigationCount;
    recordEvent ("goToHostedUrl", hostedUrl);
    restartTimer (hostedLoadTimeoutMs);

    if (onHostedNavigationStarted != nullptr)
        onHostedNavigationStarted();

    webView->goToURL (hostedUrl);
}

void VarnelWebBrowserComponent::recordEvent (const juce::String& eventName, const juce::String& detail)
{
    auto text = eventName.trim();
    const auto sanitised = varnel::sanitizeLogText (detail);

    if (sanitised.isNotEmpty())
        text << ": " << sanitised;

    lastEvent = text;
    lastEventTimeMs = juce::Time::currentTimeMillis();
    varnel::writeVarnelLog ("WebView " + lastEvent);

    if (onStatusChanged != nullptr)
        onStatusChanged (buildStatusSummary());
}

void VarnelWebBrowserComponent::recordScriptDiagnostic (const juce::var& diagnostic)
{
    ++scriptDiagnosticCount;
    const auto line = varnel::formatScriptDiagnosticLine (diagnostic);

    if (varnel::isScriptErrorDiagnostic (diagnostic))
        lastError = line;

    recordEvent ("scriptDiagnostic", line);
}

juce::String VarnelWebBrowserComponent::buildStatusSummary() const
{
    juce::StringArray lines;
    lines.add ("State: " + varnel::HostedWebViewLoadState::getDisplayText (loadState.getVisibleState()));
    lines.add ("Target: " + (hostedUrl.isNotEmpty() ? hostedUrl : varnel::getDefaultVstUrl()));
    lines.add ("Events: navigations=" + juce::String (navigationCount)
               + ", hostedFinished=" + juce::String (hostedFinishedCount)
               + ", networkErrors=" + juce::String (networkErrorCount)
               + ", scriptDiagnostics=" + juce::String (scriptDiagnosticCount)
               + ", offlineLoads=" + juce::String (offlineLoadCount)
               + ", offlineFinished=" + juce::String (offlineFinishedCount));

    if (lastEvent.isNotEmpty())
        lines.add ("Last event: " + lastEvent
                   + (lastEventTimeMs >= 1 ? " at " + juce::Time (lastEventTimeMs).toISO8601 (true) : juce::String()));

    if (lastError.isNotEmpty())
        lines.add ("Last error: " + lastError);

    return lines.joinIntoString ("\n");
}

void VarnelWebBrowserComponent::shutdown()
{
    stopTimer();
    onHostedNavigationStarted = nullptr;
    onHostedPageReady = nullptr;
    onOfflineFallbackShown = nullptr;
    onStatusChanged = nullptr;
    onFilesDropped = nullptr;
    onWebViewCreated = nullptr;
    onContentProcessEnded = nullptr;
    onWebViewReleasing = nullptr;
    makeOptions = nullptr;
    hostedNavigationWaiting = false;
    offlinePageWaiting = false;
    takesFileDrops = nullptr;
}

bool VarnelWebBrowserComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (! isTakingFileDrops())
        return false;

    // Paths from another application's drag are bytes it chose: made well-formed before juce::File reads them.
    for (const auto& path : varnel::makeWellFormedTexts (files))
        if (juce::File::isAbsolutePath (path) && varnel::isSupportedAudioFile (juce::File (path)))
            return true;

    return false;
}

void VarnelWebBrowserComponent::filesDropped (const juce::StringArray& files, int, int)
{
    if (isTakingFileDrops() && onFilesDropped != nullptr)
        onFilesDropped (varnel::makeWellFormedTexts (files));
}

bool VarnelWebBrowserComponent::pageAboutToLoad (const juce::String& newURL)
{
    const auto url = newURL.trim();

    if (! startsWithHttpScheme (url))
        return true;

    const auto current = hostedUrl.trim();

    if (current.isNotEmpty() && url.isNotEmpty() && current != url
        && beforeFragment (current) == beforeFragment (url)
        && loadState.sameDocumentNavigation())
    {
        hostedUrl = url;
        recordEvent ("sameDocumentNavigation", hostedUrl);
        stopTimer();
        return true;
    }

    hostedUrl = url;
    loadState.startHostedNavigation();
    ++navigationCount;
    recordEvent ("pageAboutToLoad", hostedUrl);
    restartTimer (hostedLoadTimeoutMs);

    if (onHostedNavigationStarted != nullptr)
        onHostedNavigationStarted();

    return true;
}

void VarnelWebBrowserComponent::pageFinishedLoading (const juce::String& url)
{
    if (url.startsWithIgnoreCase ("data:text/html"))
    {
        ++offlineFinishedCount;
        recordEvent ("offlineFallbackFinished", url);

        if (loadState.offlineFallbackPageFinished() && onOfflineFallbackShown != nullptr)
            onOfflineFallbackShown();

        return;
    }

    if (! startsWithHttpScheme (url))
        return;

    ++hostedFinishedCount;
    recordEvent ("hostedPageFinished", url);

    // The finish report of a failed load must not cancel the countdown to the offline page.
    if (! loadState.isNetworkErrorPending())
        stopTimer();

    if (loadState.hostedPageFinished() && onHostedPageReady != nullptr)
        onHostedPageReady();
}

bool VarnelWebBrowserComponent::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    ++networkErrorCount;
    lastError = varnel::sanitizeLogText (errorInfo);
    recordEvent ("pageLoadHadNetworkError", lastError);

    if (loadState.networkError (errorInfo))
        restartTimer (networkErrorFallbackDelayMs);

    return false;
}

void VarnelWebBrowserComponent::moved()
{
#if JUCE_LINUX || JUCE_BSD
    // On Linux the page lives in an embedded X window that follows only size
    // changes; without this it would stay where the loading layout parked it.
    if (webView != nullptr)
        for (auto* child : webView->getChildren())
            if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
                embedded->updateEmbeddedBounds();
#endif
}

void VarnelWebBrowserComponent::timerCallback()
{
    stopTimer();

    if (loadState.offlineFallbackTimerElapsed (makeNoLoadCallbackText (hostedLoadTimeoutMs)))
        loadOfflinePage();
}

void VarnelWebBrowserComponent::webContentProcessTerminated (const juce::String& reason)
{
    // A closing editor has shut the component down: there is nothing to recover.
    if (makeOptions == nullptr)
        return;

    recordEvent ("webContentProcessTerminated", varnel::WebContentRecovery::describeReason (reason));
    stopTimer();

    // This call comes from inside the web view, which the recovery may replace.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<VarnelWebBrowserComponent> (this), reason]
                                     {
        if (safe != nullptr)
            safe->handleEndedContentProcess (reason); });
}

void VarnelWebBrowserComponent::handleEndedContentProcess (const juce::String& reason)
{
    if (makeOptions == nullptr)
        return;

    // Nothing loads in a web view whose own process has gone: a new one takes its place.
    if (reason == webViewProcessEndedReason && webView != nullptr)
        releaseWebView();

    if (onContentProcessEnded != nullptr)
        onContentProcessEnded (reason);
}

void VarnelWebBrowserComponent::releaseWebView()
{
    if (onWebViewReleasing != nullptr)
        onWebViewReleasing (*webView);

    removeChildComponent (webView.get());
    webView.reset();
}

void VarnelWebBrowserComponent::showOfflinePage (const juce::String& details)
{
    stopTimer();
    loadState.offlineFallbackRequested (details);

    // Covered until the offline page is there, as a hosted load would be.
    if (onHostedNavigationStarted != nullptr)
        onHostedNavigationStarted();

    if (webView == nullptr)
    {
        offlinePageWaiting = true;
        hostedNavigationWaiting = false;
        createWebViewWhenShowing();
        return;
    }

    loadOfflinePage();
}

void VarnelWebBrowserComponent::loadOfflinePage()
{
    ++offlineLoadCount;
    const auto details = loadState.getPendingNetworkErrorInfo();
    recordEvent ("offlineFallbackLoading", details);

    if (webView != nullptr)
        webView->goToURL (varnel::buildOfflineFallbackDataUrl (hostedUrl, details, baseUrl));
}
