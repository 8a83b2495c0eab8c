#pragma once

#include "HtmlTemplate.h"

namespace varnel
{
/** The self-contained page shown when the hosted app cannot be reached.
    Empty target or home URLs stand for the default hosted-app URL. */
juce::String buildOfflineFallbackHtml (const juce::String& targetUrl,
                                       const juce::String& details,
                                       const juce::String& homeUrl);

/** The same page as a "data:text/html;charset=UTF-8;base64," URL. */
juce::String buildOfflineFallbackDataUrl (const juce::String& targetUrl,
                                          const juce::String& details,
                                          const juce::String& homeUrl);
} // namespace varnel
