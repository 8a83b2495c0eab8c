#pragma once

#include <juce_core/juce_core.h>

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

    juce::File dragOutCacheDirectory;
    juce::String hostKind;

    JUCE_DECLARE_NON_COPYABLE (NativeBridgeSession)
};

/** The text logged after "call <method>" between braces, or "" for methods without one. */
juce::String makeBridgeCallSummary (const juce::String& method, const juce::var& payload);
} // namespace varnel
