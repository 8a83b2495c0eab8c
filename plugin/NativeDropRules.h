#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/* The editor's native drop, apart from its components: the texts and timings,
   the import-route test, the shapes of the page's payload and diagnostics, and
   the choice of delay. juce_core only, so tests and fuzzers reach it without a window. */
namespace varnel
{
/** What the page and the log see of a native drop, kept together so the
    texts can be checked against each other at a glance. */
namespace NativeDropText
{
    inline constexpr const char* fileDropEvent = "vnNativeFileDrop";

    // Diagnostic types sent to the page.
    inline constexpr const char* routeDisabled = "native-drop-catcher-route-disabled";
    inline constexpr const char* catcherShown = "native-drop-catcher-shown";
    inline constexpr const char* catcherHidden = "native-drop-catcher-hidden";
    inline constexpr const char* suppressed = "native-drop-catcher-suppressed";
    inline constexpr const char* routeChanged = "native-import-drop-enabled";
    inline constexpr const char* filesDropped = "native-files-dropped";
    inline constexpr const char* textDropped = "native-text-dropped";
    inline constexpr const char* dropCancelled = "native-drop-cancelled";
    inline constexpr const char* dropStaged = "native-drop-staged";
    inline constexpr const char* payloadScheduled = "native-drop-payload-scheduled";
    inline constexpr const char* payloadEmitted = "native-drop-payload-emitted";

    // Page diagnostic types that the editor reacts to.
    inline constexpr const char* hostDragStarted = "host-file-drag-started";
    inline constexpr const char* hostDragEnded = "host-file-drag-ended";
    inline constexpr const char* routeReport = "native-import-drop-route";

    // Why a drop staged nothing.
    inline constexpr const char* unsupportedFiles = "The dropped item was not a supported audio file.";
    inline constexpr const char* noFiles = "The DAW did not expose a readable audio file to the plugin.";
    inline constexpr const char* textWithoutPath = "The DAW drop only exposed text/XML, and no readable audio file path was found.";

    // Log lines, after the plug-in's "[VarnelVST] " prefix.
    inline constexpr const char* logShown = "Native drop catcher shown";
    inline constexpr const char* logHidden = "Native drop catcher hidden; restoring WebView";
    inline constexpr const char* logSuppressed = "Ignoring late host-file-drag-started after native drop";
    inline constexpr const char* logEmitting = "Emitting staged native file drop to WebView";

    inline constexpr const char* offlineFallbackSource = "offline fallback";
} // namespace NativeDropText

namespace NativeDropTiming
{
    /** The catcher gives up when no drag has entered or moved over it for this long. */
    inline constexpr int catcherIdleTimeoutMs = 6500;
    /** After a drop, the page's own late drag reports must not bring the catcher back. */
    inline constexpr double suppressionWindowMs = 3000.0;
    /** Lets a shown "received" state be seen before the web view comes back. */
    inline constexpr int slowEmitDelayMs = 160;
    inline constexpr int fastEmitDelayMs = 16;
    /** How far left of the editor the web view waits while something covers it. */
    inline constexpr int offscreenGapPx = 32;
} // namespace NativeDropTiming

/** True for an http or https URL whose decoded path is exactly /vst, /studio,
    /vst/ or /studio/ (letter case included), whatever query or fragment follows. */
bool isNativeDropRoute (const juce::String& url);

/** One object per path (name, path, exists, size, supportedAudio), in order;
    only file metadata is looked at. */
juce::var describeDroppedFiles (const juce::StringArray& paths);

/** The "vnNativeFileDrop" payload: files, rejectedFileCount, then message and
    textPreview when given (an empty text given is still sent). */
juce::var makeNativeFileDropPayload (const juce::Array<juce::var>& stagedRecords,
                                     int rejectedFileCount,
                                     std::optional<juce::String> message = {},
                                     std::optional<juce::String> textPreview = {});

/** The "vnNativeDiagnostic" object: type, then details unless they are void. */
juce::var makeNativeDiagnostic (const juce::String& type, const juce::var& details);

/** Details of "native-import-drop-enabled": enabled, then source unless it is empty. */
juce::var makeRouteChangedDetails (bool enabled, const juce::String& source);

/** Details of "native-drop-staged": inputFileCount, stagedFileCount, rejectedFileCount, inputFiles. */
juce::var makeDropStagedDetails (const juce::StringArray& paths, int stagedCount, int rejectedCount);

/** Details of "native-files-dropped": fileCount, files. */
juce::var makeFilesDroppedDetails (const juce::StringArray& paths);

/** Details of "native-text-dropped": textLength, textPreview (made safe for a log line). */
juce::var makeTextDroppedDetails (const juce::String& text);

/** How long a scheduled payload waits before it reaches the page. */
int chooseNativeFileDropDelayMs (bool bridgeInstalled, bool routeEnabled, bool catcherShowsReceived);
} // namespace varnel
