#include "VarnelAudioProcessorEditor.h"

#include "BridgeInvocation.h"
#include "BridgeLog.h"
#include "BridgeResponse.h"
#include "BrandColourPainting.h"
#include "BridgeEnvironment.h"
#include "DragOutFileName.h"
#include "DroppedTextPaths.h"
#include "ExternalFileDrag.h"
#include "FolderLease.h"
#include "ModuleImage.h"
#include "NativeBridgeScript.h"
#include "NativeDropRules.h"
#include "WebViewHome.h"

namespace Text = varnel::NativeDropText;
namespace Timing = varnel::NativeDropTiming;

juce::String VarnelAudioProcessorEditor::getHostKindForWrapperType (juce::AudioProcessor::WrapperType wrapperType)
{
    switch (wrapperType)
    {
        case juce::AudioProcessor::wrapperType_VST: // a VST2 build is reported as the VST3 it replaces
        case juce::AudioProcessor::wrapperType_VST3:
            return "vst3";
        case juce::AudioProcessor::wrapperType_AudioUnit:
        case juce::AudioProcessor::wrapperType_AudioUnitv3:
            return "au";
        case juce::AudioProcessor::wrapperType_AAX:
            return "aax";
        case juce::AudioProcessor::wrapperType_Standalone:
            return "standalone";
        case juce::AudioProcessor::wrapperType_Undefined:
        case juce::AudioProcessor::wrapperType_Unity:
        case juce::AudioProcessor::wrapperType_LV2:
        default:
            return "vst";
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

juce::WebBrowserComponent::Options VarnelAudioProcessorEditor::withWebViewHome (juce::WebBrowserComponent::Options options)
{
#if VARNEL_JUCE_KEEPS_WEBSITE_DATA
    #if JUCE_LINUX || JUCE_BSD
    // The app's sign-in and storage last across editors and hosts; a folder that
    // cannot be used leaves the web view's own default, which keeps no cookies.
    // The web view that held the last place is gone by now.
    webDataPlace.reset();
    const auto folder = varnel::WebViewHome::getWebDataFolder();

    if (const auto problem = varnel::WebViewHome::prepareWebDataFolder (folder); problem.isEmpty())
    {
        webDataPlace = std::make_unique<varnel::WebViewHome::WebDataPlace> (folder);
        options = options.withWebsiteDataFolder (webDataPlace->getStorageFolder(), webDataPlace->getCookieFile());

        if (! webDataPlace->holdsSharedStorage())
            varnel::writeVarnelLog (varnel::WebViewHome::describeWebDataInUse (folder.getFullPathName(), true));
    }
    else
    {
        varnel::writeVarnelLog (varnel::WebViewHome::describeWebDataUnavailable (folder.getFullPathName(), problem,
                                                                                 "cookies last only while the editor is open"));
    }
    #elif JUCE_MAC
    options = options.withAppleWkWebViewOptions (takeWebDataStore());
    #endif
#endif
#if VARNEL_JUCE_HAS_DEVELOPER_TOOLS
    if (varnel::WebViewHome::isWebInspectorRequested (juce::SystemStats::getEnvironmentVariable ("VARNEL_WEB_INSPECTOR", {})))
        options = options.withDeveloperToolsEnabled();
#endif
    return options;
}

#if JUCE_MAC && VARNEL_JUCE_KEEPS_WEBSITE_DATA
juce::WebBrowserComponent::Options::AppleWkWebView VarnelAudioProcessorEditor::takeWebDataStore()
{
    using AppleWkWebView = juce::WebBrowserComponent::Options::AppleWkWebView;
    const auto store = AppleWkWebView().withWebsiteDataStoreIdentifier (varnel::WebViewHome::getWebDataStoreIdentifier());

    // Before macOS 14 the web view uses the host's default store, which is the host's to guard.
    if (! varnel::WebViewHome::canChooseDataStore())
        return store;

    // The web view that used the last store is gone by now.
    webDataStorePlace.reset();
    const auto folder = varnel::WebViewHome::getWebDataStoreFolder (
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support"),
        varnel::WebViewHome::getThisHostApplicationIdentity());
    const auto problem = varnel::WebViewHome::prepareWebDataFolder (folder);
    webDataStorePlace = std::make_unique<varnel::WebViewHome::WebDataStorePlace> (folder);

    if (webDataStorePlace->holdsSharedStore())
        return store;

    #if VARNEL_JUCE_HAS_MEMORY_DATA_STORE
    const auto keptApart = "this editor keeps its cookies, local storage and IndexedDB until it closes";
    varnel::writeVarnelLog (problem.isEmpty() ? varnel::WebViewHome::describeWebDataInUse (folder.getFullPathName(), false)
                                              : varnel::WebViewHome::describeWebDataUnavailable (folder.getFullPathName(), problem, keptApart));
    return AppleWkWebView().withNonPersistentWebsiteDataStore();
    #else
    return store;
    #endif
}
#endif

VarnelAudioProcessorEditor::VarnelAudioProcessorEditor (VarnelAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor)
    , audioProcessor (processor)
    , bridgeSession (varnel::getDefaultDragOutCacheDirectory(), getHostKindForWrapperType (processor.wrapperType))
    , browser ([this]
               { return withWebViewHome (createBrowserOptions (
                     bridgeSession,
                     [this] (const juce::var& event)
                     { handleBridgeInvocation (event); },
                     [this] (const juce::var& diagnostic)
                     { handleWebViewDiagnostic (diagnostic); })); })
{
#if JUCE_MAC
    // JUCE's window classes, made once the editor is on screen, and the drop hook's
    // stay for the life of the process: the image they point into must stay mapped.
    varnel::pinThisModule();
#endif

    // What crashed hosts and failed drops left behind goes when this module's first editor opens.
    varnel::sweepLeftoversOnce (bridgeSession.getDragOutCacheDirectory(), varnel::isDragOutStagingFile);
    varnel::sweepLeftoversOnce (varnel::getDefaultDropsRoot(), varnel::isDropDirectory);
#if JUCE_LINUX || JUCE_BSD
    varnel::sweepLeftoversOnce (varnel::WebViewHome::getPrivateWebDataRoot(), varnel::WebViewHome::isPrivateWebDataFolder);
#endif

    loadingOverlay.setOpaque (true);

    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (320, 320, 1920, 1080);
    setSize (840, 600);

    addAndMakeVisible (browser);
    addAndMakeVisible (loadingOverlay);
    addChildComponent (dropCatcher);

    applyLoadingLayout();

    bridgeSession.setExternalDragHandler ([this] (const juce::File& file)
                                          { return startDragOut (file); });

    // What the page keeps and learns of its host belongs to the instance, which outlives this window.
    bridgeSession.setInstanceStateStore (&audioProcessor.getInstanceState());
    bridgeSession.onInstanceStateKept = [this]
    { audioProcessor.markInstanceStateChanged(); };
    bridgeSession.readHostContext = [this]
    { return audioProcessor.readHostContext(); };
    bridgeSession.setTrackCapture (&audioProcessor.getTrackCapture(), []
                                   { return varnel::makeDropDirectory (varnel::getDefaultDropsRoot()); });
    bridgeSession.readTrackName = [this]
    { return audioProcessor.getTrackInfo().name; };
    hostEvents.takeTrackCaptureEvent = [this] (double nowMs)
    { return bridgeSession.takeTrackCaptureEvent (nowMs); };
    hostEvents.onEvent = [this] (const juce::Identifier& eventId, const juce::var& payload)
    { browser.emitEventIfBrowserIsVisible (eventId, payload); };
    hostEvents.canDeliver = [this]
    { return isShowing(); };

    browser.takesFileDrops = [this]
    { return takesDrops(); };
    browser.onFilesDropped = [this] (const juce::StringArray& paths)
    { stageNativeDroppedFiles (paths, {}); };
    dropCatcher.onFilesDropped = [this] (const juce::StringArray& paths)
    { handleCatcherFilesDropped (paths); };
    dropCatcher.onTextDropped = [this] (juce::String text)
    { handleCatcherTextDropped (text); };
    dropCatcher.onDragCancelled = [this]
    { handleNativeDropCancelled(); };

    // The drop bridge hooks the platform web view, which is made once the editor is on screen.
    browser.onWebViewCreated = [this] (juce::WebBrowserComponent& webView)
    {
        dropBridge.install (webView, makeDropBridgeCallbacks());
    };
    browser.onWebViewReleasing = [this] (juce::WebBrowserComponent&)
    { dropBridge.uninstall(); };

    browser.onHostedNavigationStarted = [this]
    {
        hostEvents.pageGone();
        setNativeImportDropEnabled (false, browser.getHostedUrl());
        showLoadingOverlay();
    };
    browser.onHostedPageReady = [this]
    {
        const auto url = browser.getHostedUrl();
        setNativeImportDropEnabled (isNativeDropRoute (url), url);
        hideNativeDropCatcher();
        hostEvents.pageReady();
    };
    browser.onOfflineFallbackShown = [this]
    {
        hostEvents.pageGone();
        setNativeImportDropEnabled (false, Text::offlineFallbackSource);
        hideNativeDropCatcher();
    };
    browser.onStatusChanged = [this] (juce::String summary)
    { loadingOverlay.setStatus (summary); };
    browser.onContentProcessEnded = [this] (const juce::String& reason)
    { recoverFromEndedContentProcess (reason); };

    loadHostedApp();
}

void VarnelAudioProcessorEditor::loadHostedApp()
{
    const auto urls = resolveHostedUrls (configuredUrl, juce::Time::currentTimeMillis());
    browser.goToHostedUrl (urls.loadUrl, urls.baseUrl);
}

void VarnelAudioProcessorEditor::recoverFromEndedContentProcess (const juce::String& reason)
{
    // Nothing the dead page began can be finished by the next one, which cannot know its ids.
    ++pageGeneration;
    hostEvents.pageGone();
    bridgeSession.forgetEndedPage();

    if (contentRecovery.contentProcessEnded (juce::Time::getMillisecondCounter()) == varnel::WebContentRecovery::Next::reloadHostedPage)
        loadHostedApp();
    else
        browser.showOfflinePage (varnel::WebContentRecovery::makeRepeatedEndText (reason));
}

VarnelAudioProcessorEditor::~VarnelAudioProcessorEditor()
{
    bridgeSession.setExternalDragHandler ({});
    hostEvents.pageGone();
    hostEvents.onEvent = nullptr;
    hostEvents.takeTrackCaptureEvent = nullptr;
    // Closing the editor ends its capture; the file goes with it.
    bridgeSession.setTrackCapture (nullptr, {});
    bridgeSession.onInstanceStateKept = nullptr;
    bridgeSession.readHostContext = nullptr;

    dropCatcher.onFilesDropped = nullptr;
    dropCatcher.onTextDropped = nullptr;
    dropCatcher.onDragCancelled = nullptr;
    dropCatcher.stopWaiting();
    dropBridge.uninstall();

    browser.shutdown();
    removeChildComponent (&dropCatcher);
    removeChildComponent (&loadingOverlay);
}

void VarnelAudioProcessorEditor::parentHierarchyChanged() { browser.createWebViewWhenShowing(); }
void VarnelAudioProcessorEditor::visibilityChanged() { browser.createWebViewWhenShowing(); }

void VarnelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (varnel::toJuceColour (varnel::BrandColours::background));
}

void VarnelAudioProcessorEditor::resized()
{
    if (dropCatcher.isVisible())
        showNativeDropCatcher();
    else if (loadingOverlay.isVisible())
        applyLoadingLayout();
    else
        hideNativeDropCatcher();
}

VarnelWebViewDropBridge::Callbacks VarnelAudioProcessorEditor::makeDropBridgeCallbacks()
{
    VarnelWebViewDropBridge::Callbacks callbacks;
    callbacks.onDragEntered = [this]
    { showNativeDropCatcher(); };
    callbacks.onDragExited = [this]
    { handleNativeDropCancelled(); };
    callbacks.onDropAccepted = [this]
    { handleNativeDropAccepted(); };
    // The owned files are copies the bridge wrote itself: the session deletes those it
    // staged on release, the bridge those it did not take.
    callbacks.onFilesReceived = [this] (const juce::StringArray& files, const juce::StringArray& ownedFiles)
    {
        return stageNativeDroppedFiles (files, ownedFiles);
    };
    callbacks.onTextReceived = [this] (juce::String text)
    { handleDroppedText (text); };
    callbacks.onDropFailed = [this] (juce::String message)
    { emitRejectedNativeDrop (message); };
    callbacks.onDiagnostic = [this] (juce::String type, juce::var details)
    { emitNativeDiagnostic (type, details); };
    return callbacks;
}

void VarnelAudioProcessorEditor::parkBrowserOffScreen()
{
    const auto w = juce::jmax (1, getWidth());
    const auto h = juce::jmax (1, getHeight());

    // Out of sight rather than hidden, so the page keeps running and can be given events later.
    browser.setVisible (true);
    browser.setBounds (-Timing::offscreenGapPx - w, 0, w, h);
}

void VarnelAudioProcessorEditor::showBrowserInPlace()
{
    browser.setBounds (getLocalBounds());
    browser.setVisible (true);
    loadingOverlay.setVisible (false);
    repaint();
}

void VarnelAudioProcessorEditor::applyLoadingLayout()
{
    parkBrowserOffScreen();
    dropCatcher.setVisible (false);

    loadingOverlay.setBounds (getLocalBounds());
    loadingOverlay.setVisible (true);
    loadingOverlay.toFront (false);
}

void VarnelAudioProcessorEditor::showLoadingOverlay()
{
    loadingOverlay.show (browser.buildStatusSummary());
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
    loadingOverlay.setStatus (browser.buildStatusSummary());

    const auto type = varnel::varToText (diagnostic["type"]);

    if (type == Text::hostDragStarted)
        handleHostFileDragStarted();
    else if (type == Text::hostDragEnded)
        handleHostFileDragEnded();
    else if (type == Text::routeReport)
        handleNativeImportDropRoute (diagnostic);
}

void VarnelAudioProcessorEditor::emitNativeDiagnostic (const juce::String& type, const juce::var& details)
{
    const auto diagnostic = varnel::makeNativeDiagnostic (type, details);

    if (onNativeDiagnosticSent != nullptr)
        onNativeDiagnosticSent (diagnostic);

    browser.emitEventIfBrowserIsVisible ("vnNativeDiagnostic", diagnostic);
}

//==============================================================================
void VarnelAudioProcessorEditor::showNativeDropCatcher()
{
    if (! nativeImportDropEnabled)
    {
        emitNativeDiagnostic (Text::routeDisabled, {});
        return;
    }

    varnel::writeVarnelLog (Text::logShown);
    emitNativeDiagnostic (Text::catcherShown, {});

    if (dropBridge.showOverlay (false))
    {
        // The bridge's overlay covers the web view itself, so the page stays in place.
        dropCatcher.setVisible (false);
        showBrowserInPlace();
        return;
    }

    loadingOverlay.setVisible (false);
    parkBrowserOffScreen();

    dropCatcher.setBounds (getLocalBounds());
    dropCatcher.setVisible (true);
    dropCatcher.toFront (false);
    dropCatcher.showWaiting();
}

void VarnelAudioProcessorEditor::hideNativeDropCatcher()
{
    varnel::writeVarnelLog (Text::logHidden);
    emitNativeDiagnostic (Text::catcherHidden, {});

    dropBridge.hideOverlay();

    dropCatcher.setVisible (false);
    dropCatcher.setBounds ({});

    showBrowserInPlace();
    browser.toFront (false);
}

void VarnelAudioProcessorEditor::handleHostFileDragStarted()
{
    if (! nativeImportDropEnabled)
    {
        emitNativeDiagnostic (Text::routeDisabled, {});
    }
    else if (juce::Time::getMillisecondCounterHiRes() < suppressHostDragStartedUntil)
    {
        emitNativeDiagnostic (Text::suppressed, {});
        varnel::writeVarnelLog (Text::logSuppressed);
    }
    else
    {
        showNativeDropCatcher();
    }
}

void VarnelAudioProcessorEditor::handleHostFileDragEnded()
{
    hideDropTargetIfShown();
}

void VarnelAudioProcessorEditor::hideDropTargetIfShown()
{
    // The bridge's overlay is always asked to hide, whether or not the catcher is up.
    if (dropBridge.hideOverlay() || dropCatcher.isVisible())
        hideNativeDropCatcher();
}

void VarnelAudioProcessorEditor::handleNativeImportDropRoute (const juce::var& diagnostic)
{
    // The page's own claim is not enough: the URL it reports must pass the native test too.
    const auto href = diagnostic.isObject() ? varnel::varToText (diagnostic["href"]) : juce::String();
    const auto enabled = diagnostic.isObject() && (bool) diagnostic["enabled"] && isNativeDropRoute (href);
    setNativeImportDropEnabled (enabled, href);
}

bool VarnelAudioProcessorEditor::isNativeDropRoute (juce::String url)
{
    return varnel::isNativeDropRoute (url);
}

void VarnelAudioProcessorEditor::setNativeImportDropEnabled (bool enabled, juce::String source)
{
    if (enabled == nativeImportDropEnabled)
        return;

    nativeImportDropEnabled = enabled;
    dropBridge.setEnabled (takesDrops());

    emitNativeDiagnostic (Text::routeChanged, varnel::makeRouteChangedDetails (enabled, source));

    if (! enabled)
        hideDropTargetIfShown();
}

bool VarnelAudioProcessorEditor::startDragOut (const juce::File& file)
{
    // The editor's own drag-out must never come back to the page as an import: the
    // web view's drop target and the drop bridge stay off until it has ended.
    const auto dragOut = ++lastDragOut;
    setOwnDragOutRunning (true, dragOut);

    auto onDragEnded = [safeThis = juce::Component::SafePointer<VarnelAudioProcessorEditor> (this), dragOut]
    {
        if (safeThis != nullptr)
            safeThis->setOwnDragOutRunning (false, dragOut);
    };

    const auto started = startFileDrag != nullptr ? startFileDrag (file, std::move (onDragEnded))
                                                  : varnel::startExternalFileDrag (browser, file, std::move (onDragEnded));

    if (! started)
        setOwnDragOutRunning (false, dragOut);

    return started;
}

void VarnelAudioProcessorEditor::setOwnDragOutRunning (bool running, int dragOut)
{
    // An earlier drag's late end leaves a newer one in force.
    if (! running && dragOut != ownDragOut)
        return;

    ownDragOut = running ? dragOut : 0;
    dropBridge.setEnabled (takesDrops());
}

juce::StringArray VarnelAudioProcessorEditor::stageNativeDroppedFiles (const juce::StringArray& paths, const juce::StringArray& ownedPaths)
{
    juce::Array<juce::var> staged;
    juce::StringArray stagedPaths;
    int rejected = 0;

    for (const auto& path : paths)
    {
        // A relative path would be resolved against the host's working directory, which names no dropped file.
        if (! juce::File::isAbsolutePath (path))
        {
            ++rejected;
            continue;
        }

        const auto answer = bridgeSession.stageDroppedFile (juce::File (path), ownedPaths.contains (path, false));

        if (answer.isObject() && (bool) answer["ok"])
        {
            staged.add (answer);
            stagedPaths.add (path);
        }
        else
            ++rejected;
    }

    emitNativeDiagnostic (Text::dropStaged, varnel::makeDropStagedDetails (paths, staged.size(), rejected));

    std::optional<juce::String> message;

    if (staged.isEmpty())
        message = paths.isEmpty() ? Text::noFiles : Text::unsupportedFiles;

    scheduleNativeFileDropPayload (varnel::makeNativeFileDropPayload (staged, rejected, message));
    return stagedPaths;
}

juce::var VarnelAudioProcessorEditor::describeDroppedFiles (const juce::StringArray& paths)
{
    return varnel::describeDroppedFiles (paths);
}

void VarnelAudioProcessorEditor::handleDroppedText (juce::String text)
{
    const auto paths = varnel::findDroppedAudioFilePaths (text);

    if (! paths.isEmpty())
    {
        stageNativeDroppedFiles (paths, {});
        return;
    }

    scheduleNativeFileDropPayload (varnel::makeNativeFileDropPayload ({}, 1, juce::String (Text::textWithoutPath), varnel::sanitizeLogText (text)));
}

void VarnelAudioProcessorEditor::emitRejectedNativeDrop (juce::String message)
{
    scheduleNativeFileDropPayload (varnel::makeNativeFileDropPayload ({}, 1, message));
}

void VarnelAudioProcessorEditor::scheduleNativeFileDropPayload (juce::var payload)
{
    suppressHostDragStartedUntil = juce::Time::getMillisecondCounterHiRes() + Timing::suppressionWindowMs;
    emitNativeDiagnostic (Text::payloadScheduled, payload);
    repaint();

    const auto delayMs = varnel::chooseNativeFileDropDelayMs (dropBridge.isInstalled(), nativeImportDropEnabled, dropCatcher.hasReceived());

    // Holds only a weak reference: an editor closed within the delay is simply not told.
    juce::Component::SafePointer<VarnelAudioProcessorEditor> editor (this);

    // A drop meant for a page whose content process has ended since is not the next page's.
    std::function<void()> emitLater = [editor, payload, generation = pageGeneration]
    {
        if (editor == nullptr || editor->pageGeneration != generation)
            return;

        editor->hideDropTargetIfShown();
        editor->emitNativeFileDrop (payload);
    };

    if (callAfterDelay != nullptr)
        callAfterDelay (delayMs, std::move (emitLater));
    else
        juce::Timer::callAfterDelay (delayMs, std::move (emitLater));
}

void VarnelAudioProcessorEditor::emitNativeFileDrop (const juce::var& payload)
{
    varnel::writeVarnelLog (Text::logEmitting);
    emitNativeDiagnostic (Text::payloadEmitted, payload);
    browser.emitEventIfBrowserIsVisible (Text::fileDropEvent, payload);
}

void VarnelAudioProcessorEditor::handleCatcherFilesDropped (const juce::StringArray& paths)
{
    emitNativeDiagnostic (Text::filesDropped, varnel::makeFilesDroppedDetails (paths));

    stageNativeDroppedFiles (paths, {});
}

void VarnelAudioProcessorEditor::handleCatcherTextDropped (const juce::String& text)
{
    emitNativeDiagnostic (Text::textDropped, varnel::makeTextDroppedDetails (text));

    handleDroppedText (text);
}

void VarnelAudioProcessorEditor::handleNativeDropCancelled()
{
    emitNativeDiagnostic (Text::dropCancelled, {});
    hideDropTargetIfShown();
}

void VarnelAudioProcessorEditor::handleNativeDropAccepted()
{
    if (dropBridge.showOverlay (true) || ! dropCatcher.isVisible())
        return;

    dropCatcher.showReceived();
}
