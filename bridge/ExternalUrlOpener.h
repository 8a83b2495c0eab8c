#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** True for an http or https URL (scheme in any letter case) with a host and
    nothing inside that a URL may not hold unescaped: no white space, no
    control characters, none of  " < > \ ^ ` { } |. */
bool isOpenableExternalUrl (const juce::String& url);

struct ExternalUrlLaunch
{
    bool opened = false;
    juce::String launcher { "none" }; // "URL", "Process" or "none"
};

/** Hands an URL that passed isOpenableExternalUrl to the user's default browser.
    No shell ever sees the URL: on Linux the opener gets it as one argument. */
ExternalUrlLaunch openUrlInDefaultBrowser (const juce::String& url);
} // namespace varnel
