#include "HostedWebViewLoadState.h"

namespace varnel
{
juce::String HostedWebViewLoadState::getDisplayText (VisibleState state)
{
    switch (state)
    {
        case VisibleState::loading:
            return "loading";
        case VisibleState::hostedPage:
            return "hosted page";
        case VisibleState::offlineFallback:
            return "offline fallback";
    }

    return "unknown";
}

void HostedWebViewLoadState::startHostedNavigation()
{
    pendingNetworkErrorInfo = {};
    networkErrorPending = false;
    offlineFallbackLoading = false;
    visibleState = VisibleState::loading;
}

bool HostedWebViewLoadState::sameDocumentNavigation()
{
    if (visibleState != VisibleState::hostedPage || offlineFallbackLoading)
        return false;

    pendingNetworkErrorInfo = {};
    networkErrorPending = false;
    return true;
}

bool HostedWebViewLoadState::hostedPageFinished()
{
    // WebKitGTK reports a failed load as finished too, right after its error:
    // that is the engine's error page, not the app.
    if (offlineFallbackLoading || visibleState == VisibleState::offlineFallback || networkErrorPending)
        return false;

    pendingNetworkErrorInfo = {};
    networkErrorPending = false;
    visibleState = VisibleState::hostedPage;
    return true;
}

bool HostedWebViewLoadState::networkError (const juce::String& info)
{
    if (visibleState != VisibleState::loading || offlineFallbackLoading)
        return false;

    pendingNetworkErrorInfo = info;
    networkErrorPending = true;
    return true;
}

bool HostedWebViewLoadState::offlineFallbackTimerElapsed (const juce::String& reason)
{
    if (visibleState != VisibleState::loading || offlineFallbackLoading)
        return false;

    if (networkErrorPending)
    {
        networkErrorPending = false;
        offlineFallbackLoading = true;
        return true;
    }

    if (reason.trim().isEmpty())
        return false;

    pendingNetworkErrorInfo = reason.trim();
    offlineFallbackLoading = true;
    return true;
}

void HostedWebViewLoadState::offlineFallbackRequested (const juce::String& reason)
{
    pendingNetworkErrorInfo = reason.trim();
    networkErrorPending = false;
    offlineFallbackLoading = true;
    visibleState = VisibleState::loading;
}

bool HostedWebViewLoadState::offlineFallbackPageFinished()
{
    if (! offlineFallbackLoading)
        return false;

    offlineFallbackLoading = false;
    visibleState = VisibleState::offlineFallback;
    return true;
}
} // namespace varnel
