#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varnel
{
/** Decides what follows the end of the web view's content process (a crash, a
    kill, memory pressure): the hosted page again, or, when it ended twice within
    a minute, the offline page, so that a page that cannot stay up is not loaded
    over and over. */
class WebContentRecovery
{
public:
    enum class Next
    {
        reloadHostedPage,
        showOfflinePage
    };

    /** The content process has ended; nowMs is juce::Time::getMillisecondCounter(). */
    Next contentProcessEnded (juce::uint32 nowMs);

    /** The log's word for the platform's reason, which may be empty. */
    static juce::String describeReason (const juce::String& reason);

    /** The offline page's details after a second end within the window. */
    static juce::String makeRepeatedEndText (const juce::String& reason);

    static constexpr juce::uint32 repeatWindowMs = 60000;

private:
    std::optional<juce::uint32> lastEndMs;
};
} // namespace varnel
