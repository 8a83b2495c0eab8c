#pragma once

#include "DroppedFileStaging.h"
#include "ExternalAuthCallbackServer.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <set>
#include <string>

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

    juce::String getHostKind() const  { return hostKind; }
    juce::File getDragOutCacheDirectory() const  { return dragOutCacheDirectory; }

    /** Remembers a dropped audio file under a new id and answers its record for the page
        (ok, fileId, name, size, type, lastModified), or the error shape for a file that is
        missing, a directory or not audio. With deleteOnRelease the file belongs to the
        session: it is deleted when the page releases it or when the session ends. */
    juce::var stageDroppedFile (const juce::File& file, bool deleteOnRelease);

    /** The clock and port choice used by browser sign-in attempts begun from now on. */
    void setExternalAuthCallbackOptions (ExternalAuthCallbackServer::Options options);

    /** The dispatch table's method names, in the order they are matched. */
    static juce::StringArray getDispatchedMethodNames();

private:
    using Handler = juce::var (NativeBridgeSession::*) (const juce::var&);

    struct DispatchRow
    {
        const char* method;
        Handler handler;   // nullptr: listed, not available in this build yet
    };

    static const DispatchRow dispatchTable[];

    juce::var getBridgeHealth (const juce::var&);
    juce::var getAuthState (const juce::var&);
    juce::var startLoginPairing (const juce::var&);
    juce::var openFilePicker (const juce::var&);
    juce::var logout (const juce::var&);
    juce::var logEvent (const juce::var&);
    juce::var openExternalUrl (const juce::var&);
    juce::var beginExternalAuthCallback (const juce::var&);
    juce::var pollExternalAuthCallback (const juce::var&);
    juce::var cancelExternalAuthCallback (const juce::var&);
    juce::var readDroppedFileChunk (const juce::var&);
    juce::var releaseDroppedFile (const juce::var&);

    void deleteReleasedOwnedFile (const StagedFile& released);

    juce::File dragOutCacheDirectory;
    juce::String hostKind;
    std::map<std::string, StagedFile> stagedFiles;
    std::set<std::string> ownedStagedFileIds;
    // Reused by every chunk read: a fresh 1 MiB block per call comes from the
    // kernel zeroed and page-faulted, a third of the read's cost.
    juce::HeapBlock<char, true> chunkReadBuffer;   // throws on allocation failure
    size_t chunkReadBufferSize = 0;
    ExternalAuthCallbackServer::Options externalAuthCallbackOptions;
    std::unique_ptr<ExternalAuthCallbackServer> authCallbackServer;   // last: stopped first

    JUCE_DECLARE_NON_COPYABLE (NativeBridgeSession)
};

/** The text logged after "call <method>" between braces, or "" for methods without one. */
juce::String makeBridgeCallSummary (const juce::String& method, const juce::var& payload);
} // namespace varnel
