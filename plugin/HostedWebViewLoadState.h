#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** Decides which web-view load callbacks count, and when the offline page is due. */
class HostedWebViewLoadState
{
public:
    enum class VisibleState : juce::int32
    {
        loading = 0,
        hostedPage = 1,
        offlineFallback = 2
    };

    static juce::String getDisplayText (VisibleState state);

    void startHostedNavigation();
    bool sameDocumentNavigation();
    bool hostedPageFinished();
    bool networkError (const juce::String& info);
    bool offlineFallbackTimerElapsed (const juce::String& reason);
    /** The offline page is wanted at once, whatever is shown (the page cannot stay up):
        loading, with the reason as the page's details and the fallback on its way. */
    void offlineFallbackRequested (const juce::String& reason);
    bool offlineFallbackPageFinished();

    VisibleState getVisibleState() const { return visibleState; }
    juce::String getPendingNetworkErrorInfo() const { return pendingNetworkErrorInfo; }
    bool isNetworkErrorPending() const { return networkErrorPending; }

private:
    juce::String pendingNetworkErrorInfo;
    bool networkErrorPending = false;
    bool offlineFallbackLoading = false;
    VisibleState visibleState = VisibleState::loading;
};
} // namespace varnel
