#include "WebContentRecovery.h"

#include "BridgeLog.h"

namespace varnel
{
WebContentRecovery::Next WebContentRecovery::contentProcessEnded (juce::uint32 nowMs)
{
    // The millisecond counter wraps after 49 days; the unsigned difference does not mind.
    const auto endedAgainSoon = lastEndMs.has_value() && nowMs - *lastEndMs < repeatWindowMs;
    lastEndMs = nowMs;
    return endedAgainSoon ? Next::showOfflinePage : Next::reloadHostedPage;
}

juce::String WebContentRecovery::describeReason (const juce::String& reason)
{
    const auto text = sanitizeLogText (reason);
    return text.isNotEmpty() ? text : "no reason given";
}

juce::String WebContentRecovery::makeRepeatedEndText (const juce::String& reason)
{
    return "The Varnel page stopped twice within a minute (" + describeReason (reason) + "), so it was not loaded again.";
}
} // namespace varnel
