#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace varnel
{
/** Escapes & < > " ' (ampersand first), for element text and double-quoted attributes. */
juce::String escapeHtml (const juce::String& text);

/** The template with each "{{name}}" replaced by its value, in one pass: a value
    that itself holds "{{...}}" is never expanded. Unknown names stay as they are.
    Values go in as given; escape them first where they are text. */
juce::String fillHtmlTemplate (const juce::String& pageTemplate,
                               std::initializer_list<std::pair<const char*, juce::String>> values);

/** The pages under web/pages, embedded at build time. */
juce::String getOfflinePageTemplate();
juce::String getSignInResultPageTemplate();
} // namespace varnel
