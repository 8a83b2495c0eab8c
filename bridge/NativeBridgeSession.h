#pragma once

#include "CachedArtifactTransfer.h"
#include "DroppedFileStaging.h"
#include "ExternalAuthCallbackServer.h"
#include "InstanceState.h"
#include "TrackCapture.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace varnel
{
/** The native end of the page's bridge: one per editor, answering every
    "vnBridgeCall" with exactly one response object. Message thread only. */
class NativeBridgeSession
{
public:
    NativeBridgeSession (const juce::File& dragOutCacheDirectory, const juce::String& hostKind);
    ~NativeBridgeSession();

    /** Logs the call, dispatches it by exact name and returns its response. Never throws. */
    juce::var handleBridgeCall (const juce::String& method, const juce::var& payload);

    juce::String getHostKind() const { return hostKind; }
    juce::File getDragOutCacheDirectory() const { return dragOutCacheDirectory; }

    /** Remembers a dropped audio file under a new id and answers its record for the page
        (ok, fileId, name, size, type, lastModified), or the error shape for a file that is
        missing, a directory or not audio, or when maximumStagedDroppedFiles are staged
        already. With deleteOnRelease the file belongs to the session: it is deleted
        when the page releases it or when the session ends. */
    juce::var stageDroppedFile (const juce::File& file, bool deleteOnRelease);

    /** The page that made the calls has ended (its web content process is gone),
        and the next page cannot know its ids: drops what only it could have
        finished. Its open transfers go with their partial files, its staged
        dropped files are released (the copies the session owns deleted) and a
        pending sign-in is cancelled. Finished drag-out files stay for the session. */
    void forgetEndedPage();

    /** What the page keeps with the host's project; it belongs to the plug-in
        instance and outlives the session. Until one is given, the instance
        state calls answer the unsupported shape. */
    void setInstanceStateStore (InstanceStateStore* store) { instanceStateStore = store; }

    /** Called when the page has kept or forgotten its state: the host should save. */
    std::function<void()> onInstanceStateKept;

    /** Reads the host's context for "getHostContext"; until one is given, that
        call answers the unsupported shape. */
    std::function<juce::var()> readHostContext;

    /** The page's kept state as the event "vnInstanceStateRestored" and the
        answer of "getInstanceState" carry it: instanceId (null until a state
        was first kept) and state (null while none is kept). */
    static juce::var describeInstanceState (const InstanceStateStore::Kept& kept);

    /** What captures the track's audio for "beginTrackCapture" (the instance's),
        and what makes a new folder for each captured file. Until one is given,
        the track capture calls answer that capture is unavailable. */
    void setTrackCapture (TrackCapture* capture, std::function<juce::File()> newCaptureFolder);

    /** The name the host gave the track, for the captured file's name; empty when none. */
    std::function<juce::String()> readTrackName;

    /** The longest a running capture goes unreported, and the shortest gap between two reports. */
    static constexpr double trackCaptureEventIntervalMs = 250.0;

    /** The longest "stopTrackCapture" waits for the file to be complete. */
    static constexpr int stopWaitLimitMs = 2000;

    /** The next "vnTrackCapture" event for the page when one is due at nowMs,
        or void. A finished capture's file is staged here, as the session's own. */
    juce::var takeTrackCaptureEvent (double nowMs);

    /** Ends a running capture and deletes what it wrote: nobody is left to read it. */
    void cancelRunningTrackCapture();

    /** The clock and port choice used by browser sign-in attempts begun from now on. */
    void setExternalAuthCallbackOptions (ExternalAuthCallbackServer::Options options);

    using ExternalDragHandler = std::function<bool (const juce::File&)>;

    /** Installs what starts an operating-system drag of a finished file; it answers
        whether a drag started. An empty function removes the current one. */
    void setExternalDragHandler (ExternalDragHandler handler);

    /** The entry of the drag-out cache directory called fileName or, when that is
        taken, "<stem> <n><extension>" for the first free n from 1 to 9999. */
    juce::File getUniqueTargetFile (const juce::String& fileName) const;

    /** The dispatch table's method names, in the order they are matched. */
    static juce::StringArray getDispatchedMethodNames();

    /** A payload property shown in a method's "call" log line, as "property=value". */
    struct SummaryField
    {
        enum class Kind
        {
            text, // sanitised
            integer, // -1 when absent
            url // sanitised, without query and fragment
        };

        const char* property;
        Kind kind;
    };

private:
    using Handler = juce::var (NativeBridgeSession::*) (const juce::var&);

    struct MethodRow
    {
        const char* method;
        Handler handler;
        std::vector<SummaryField> summary;
    };

    static const std::vector<MethodRow>& getMethodTable();
    static juce::String makeCallSummary (const MethodRow& row, const juce::var& payload);

    /** A random id (a UUID's 32 hex digits) that no entry of the table has yet:
        a repeat would silently take over another entry. */
    template <typename Table>
    static juce::String makeUnusedId (const Table& table)
    {
        auto id = juce::Uuid().toString();

        while (table.count (id.toStdString()) > 0)
            id = juce::Uuid().toString();

        return id;
    }

    // The table and the small calls (NativeBridgeSession.cpp).
    juce::var getBridgeHealth (const juce::var&);
    juce::var getAuthState (const juce::var&);
    juce::var startLoginPairing (const juce::var&);
    juce::var openFilePicker (const juce::var&);
    juce::var logout (const juce::var&);
    juce::var logEvent (const juce::var&);
    juce::var openExternalUrl (const juce::var&);

    // Browser sign-in (NativeBridgeSessionSignIn.cpp).
    juce::var beginExternalAuthCallback (const juce::var&);
    juce::var pollExternalAuthCallback (const juce::var&);
    juce::var cancelExternalAuthCallback (const juce::var&);

    // Dropped files (NativeBridgeSessionDroppedFiles.cpp).
    juce::var readDroppedFileChunk (const juce::var&);
    juce::var releaseDroppedFile (const juce::var&);
    void deleteReleasedOwnedFile (const StagedFile& released);
    void deleteOwnedStagedFiles();

    // The instance's kept state and the host's context (NativeBridgeSessionInstance.cpp).
    juce::var getInstanceState (const juce::var&);
    juce::var setInstanceState (const juce::var&);
    juce::var getHostContext (const juce::var&);

    // Track capture (NativeBridgeSessionCapture.cpp).
    juce::var beginTrackCapture (const juce::var&);
    juce::var stopTrackCapture (const juce::var&);
    juce::var cancelTrackCapture (const juce::var&);
    juce::var makeTrackCaptureEvent (TrackCapture::Progress&); // stages a finished capture's file
    juce::var pollTrackCapture();

    // Drag-out (NativeBridgeSessionDragOut.cpp).
    juce::var beginCachedArtifactWrite (const juce::var&);
    juce::var appendCachedArtifactChunk (const juce::var&);
    juce::var finishCachedArtifactWrite (const juce::var&);
    juce::var cancelCachedArtifactWrite (const juce::var&);
    juce::var beginDragOutArtifact (const juce::var&);
    void discardOpenTransfers();

    juce::File dragOutCacheDirectory;
    juce::String hostKind;
    std::map<std::string, StagedFile> stagedFiles;
    std::set<std::string> ownedStagedFileIds;
    ExternalDragHandler externalDragHandler;
    std::map<std::string, CachedArtifactTransfer> cachedArtifactTransfers;
    std::map<std::string, juce::File> nativeFiles; // finished drag-out files, kept for the session
    // Reused by every chunk read: a fresh 1 MiB block per call comes from the
    // kernel zeroed and page-faulted, a third of the read's cost.
    juce::HeapBlock<char, true> chunkReadBuffer; // throws on allocation failure
    size_t chunkReadBufferSize = 0;
    juce::String chunkText; // a chunk's Base64, its buffer used again once the page's answer is gone
    juce::MemoryBlock decodedChunk; // a drag-out chunk's bytes, the same memory for every chunk
    InstanceStateStore* instanceStateStore = nullptr;
    TrackCapture* trackCapture = nullptr;
    std::function<juce::File()> makeTrackCaptureFolder;
    juce::String trackCaptureId; // the page's running capture, until its last event is taken
    juce::File trackCaptureFolder; // made for it alone
    std::vector<juce::var> pendingTrackCaptureEvents; // ended captures' last events, not yet due
    juce::String lastTrackCaptureEventText;
    double lastTrackCaptureEventMs = -1.0e9;
    ExternalAuthCallbackServer::Options externalAuthCallbackOptions;
    std::unique_ptr<ExternalAuthCallbackServer> authCallbackServer; // last: stopped first

    JUCE_DECLARE_NON_COPYABLE (NativeBridgeSession)
};
} // namespace varnel
