// The session's track capture: the page starts, stops or cancels a capture of
// the audio passing through; its progress and its finished file reach the
// page as "vnTrackCapture" events, the file staged like a dropped one.
#include "NativeBridgeSession.h"

#include "BridgeLog.h"
#include "BridgeResponse.h"
#include "DragOutFileName.h"

namespace varnel
{
namespace TrackCaptureText
{
    constexpr auto invalidOptions = "beginTrackCapture takes start \"now\" or \"on-play\", stop \"manual\" or \"on-stop\", and maxSeconds above 0 and at most 3600.";
    constexpr auto busy = "A track capture is already running.";
    constexpr auto tooManyStaged = "Too many dropped files are staged.";
    constexpr auto writeFailed = "Could not write the captured audio: the disk is full or its folder cannot be written.";
    constexpr auto unavailable = "Track capture is unavailable in this host.";
    constexpr auto notRunning = "No track capture with this id is running.";
} // namespace TrackCaptureText

namespace
{
    const char* describeStatus (TrackCapture::Status status)
    {
        switch (status)
        {
            case TrackCapture::Status::waiting: return "waiting";
            case TrackCapture::Status::recording: return "recording";
            case TrackCapture::Status::finished: return "finished";
            case TrackCapture::Status::failed:
            case TrackCapture::Status::idle: break;
        }

        return "failed";
    }

    const char* describeReason (TrackCapture::EndReason reason)
    {
        switch (reason)
        {
            case TrackCapture::EndReason::transportStopped: return "transport-stopped";
            case TrackCapture::EndReason::maxSeconds: return "max-seconds";
            case TrackCapture::EndReason::formatChanged: return "format-changed";
            case TrackCapture::EndReason::sizeLimit: return "size-limit";
            case TrackCapture::EndReason::stopped:
            case TrackCapture::EndReason::none: break;
        }

        return "stopped";
    }

    template <typename Value>
    juce::var orNull (const std::optional<Value>& value)
    {
        return value.has_value() ? juce::var (*value) : juce::var();
    }

    juce::String makeCaptureFileName (const juce::String& trackName)
    {
        const auto when = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S");
        // A slash in a track's name is part of the name, not a folder.
        const auto track = trackName.replaceCharacters ("/\\", "__").trim();
        const auto stem = track.isNotEmpty() ? track + " capture " : juce::String ("Track capture ");
        return sanitizeDragOutFileName (stem + when + ".wav");
    }
} // namespace

void NativeBridgeSession::setTrackCapture (TrackCapture* capture, std::function<juce::File()> newCaptureFolder)
{
    cancelRunningTrackCapture();
    trackCapture = capture;
    makeTrackCaptureFolder = std::move (newCaptureFolder);
}

juce::var NativeBridgeSession::beginTrackCapture (const juce::var& payload)
{
    constexpr auto method = "beginTrackCapture";

    if (trackCapture == nullptr || makeTrackCaptureFolder == nullptr)
        return makeErrorResponse (method, TrackCaptureText::unavailable);

    const auto options = TrackCaptureOptions::fromPayload (payload);

    if (! options)
        return makeErrorResponse (method, TrackCaptureText::invalidOptions);

    if (trackCaptureId.isNotEmpty() || trackCapture->isBusy())
        return makeErrorResponse (method, TrackCaptureText::busy);

    // The captured file will be staged: refused now rather than after the user has played the take.
    if (stagedFiles.size() >= maximumStagedDroppedFiles)
        return makeErrorResponse (method, TrackCaptureText::tooManyStaged);

    const auto folder = makeTrackCaptureFolder();
    const auto file = getDirectoryEntry (folder, makeCaptureFileName (readTrackName != nullptr ? readTrackName() : juce::String()));
    juce::String captureId;

    switch (trackCapture->begin (*options, file, captureId))
    {
        case TrackCapture::BeginResult::busy:
            return makeErrorResponse (method, TrackCaptureText::busy);
        case TrackCapture::BeginResult::writeFailed:
            if (folder.isDirectory())
                folder.deleteRecursively();

            return makeErrorResponse (method, TrackCaptureText::writeFailed);
        case TrackCapture::BeginResult::begun:
            break;
    }

    trackCaptureId = captureId;
    trackCaptureFolder = folder;
    lastTrackCaptureEventText = {};
    return ResponseBuilder().with ("ok", true).with ("captureId", captureId);
}

juce::var NativeBridgeSession::stopTrackCapture (const juce::var& payload)
{
    const auto captureId = readPayloadString (payload, "captureId");

    if (trackCapture == nullptr || captureId.isEmpty() || captureId != trackCaptureId || ! trackCapture->stop (captureId))
        return makeErrorResponse ("stopTrackCapture", TrackCaptureText::notRunning);

    // The file is complete after one last drain: waited for, so the page may begin its next take at once.
    for (auto waitedMs = 0; trackCaptureId == captureId && waitedMs < stopWaitLimitMs; waitedMs += 2)
        if (! pollTrackCapture().isVoid())
            juce::Thread::sleep (2);

    return makeOkResponse();
}

juce::var NativeBridgeSession::cancelTrackCapture (const juce::var& payload)
{
    const auto captureId = readPayloadString (payload, "captureId");

    if (trackCapture == nullptr || captureId.isEmpty() || captureId != trackCaptureId)
        return makeErrorResponse ("cancelTrackCapture", TrackCaptureText::notRunning);

    cancelRunningTrackCapture();
    return makeOkResponse();
}

void NativeBridgeSession::cancelRunningTrackCapture()
{
    if (trackCapture != nullptr && trackCaptureId.isNotEmpty())
        trackCapture->cancel (trackCaptureId);

    // The capture's own folder, with anything it left.
    if (trackCaptureFolder.isDirectory())
        trackCaptureFolder.deleteRecursively();

    trackCaptureId = {};
    trackCaptureFolder = juce::File();
}

juce::var NativeBridgeSession::makeTrackCaptureEvent (TrackCapture::Progress& progress)
{
    const auto describe = [&progress] (const char* status)
    {
        ResponseBuilder event;
        event.with ("captureId", progress.captureId)
            .with ("status", status)
            .with ("seconds", progress.seconds)
            .with ("droppedFrames", progress.droppedFrames)
            .with ("sampleRate", progress.sampleRate > 0 ? juce::var (progress.sampleRate) : juce::var())
            .with ("channels", progress.channels > 0 ? juce::var (progress.channels) : juce::var())
            .with ("startSample", orNull (progress.startSample))
            .with ("startPpq", orNull (progress.startPpq));
        return event;
    };

    if (progress.status == TrackCapture::Status::failed)
        return describe ("failed").with ("error", TrackCaptureText::writeFailed);

    if (progress.status != TrackCapture::Status::finished)
        return describe (describeStatus (progress.status));

    // Staged as the session's own: the page's release deletes it, as does the session's end.
    const auto staged = stageDroppedFile (progress.file, true);

    if (! static_cast<bool> (staged["ok"]))
    {
        progress.file.deleteFile();
        return describe ("failed").with ("error", staged["message"]);
    }

    return describe ("finished").with ("reason", describeReason (progress.reason)).with ("file", staged);
}

juce::var NativeBridgeSession::pollTrackCapture()
{
    auto progress = trackCapture->poll();

    if (progress.captureId != trackCaptureId)
    {
        trackCaptureId = {};
        trackCaptureFolder = juce::File();
        return {};
    }

    auto event = makeTrackCaptureEvent (progress);

    if (progress.status != TrackCapture::Status::finished && progress.status != TrackCapture::Status::failed)
        return event;

    writeVarnelLog ("Track capture " + trackCaptureId + " " + event["status"].toString());
    pendingTrackCaptureEvents.push_back (event);
    trackCaptureId = {};
    trackCaptureFolder = juce::File(); // a finished file is staged now, and goes as staged files go
    return {};
}

juce::var NativeBridgeSession::takeTrackCaptureEvent (double nowMs)
{
    if (nowMs - lastTrackCaptureEventMs < trackCaptureEventIntervalMs)
        return {};

    auto progress = trackCapture != nullptr && trackCaptureId.isNotEmpty() ? pollTrackCapture() : juce::var();

    // An ended capture's last word goes first: a running one's progress could otherwise hold it back.
    if (! pendingTrackCaptureEvents.empty())
    {
        lastTrackCaptureEventMs = nowMs;
        const auto event = pendingTrackCaptureEvents.front();
        pendingTrackCaptureEvents.erase (pendingTrackCaptureEvents.begin());
        return event;
    }

    if (progress.isVoid())
        return {};

    const auto text = juce::JSON::toString (progress, true);

    if (text == lastTrackCaptureEventText)
        return {};

    lastTrackCaptureEventText = text;
    lastTrackCaptureEventMs = nowMs;
    return progress;
}
} // namespace varnel
