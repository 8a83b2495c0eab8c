#include "HtmlTemplate.h"

namespace varnel
{
juce::String escapeHtml (const juce::String& text)
{
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&#39;");
}

juce::String fillHtmlTemplate (const juce::String& pageTemplate,
                               std::initializer_list<std::pair<const char*, juce::String>> values)
{
    juce::String page;
    page.preallocateBytes (pageTemplate.getNumBytesAsUTF8() + 256);
    int position = 0;

    for (;;)
    {
        const auto open = pageTemplate.indexOf (position, "{{");
        const auto close = open < 0 ? -1 : pageTemplate.indexOf (open + 2, "}}");

        if (close < 0)
            break;

        const auto name = pageTemplate.substring (open + 2, close);
        const auto value = std::find_if (values.begin(), values.end(), [&] (const auto& v)
                                         { return name == v.first; });

        page << pageTemplate.substring (position, open)
             << (value != values.end() ? value->second : pageTemplate.substring (open, close + 2));
        position = close + 2;
    }

    return page + pageTemplate.substring (position);
}
} // namespace varnel
