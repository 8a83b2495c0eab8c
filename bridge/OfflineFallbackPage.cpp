/*
 * Builds the page shown when the hosted app can't be reached, either as HTML text or as a base64
 * data URL. Both URLs fall back to the default hosted-app URL when blank. Every inserted value is
 * HTML-escaped before it goes into the template, and the home button and the details paragraph are
 * left out when they would add nothing.
 */
#include "OfflineFallbackPage.h"

#include "Base64Codec.h"
#include "BridgeEnvironment.h"

namespace varnel
{
namespace
{
    // The URL's path with its trailing slashes removed, so a target whose path is "vst/" or
    // "vst//" compares equal to "vst".
    juce::String routeOf (const juce::String& url)
    {
        auto route = juce::URL (url).getSubPath();

        while (route.endsWithChar ('/'))
            route = route.dropLastCharacters (1);

        return route;
    }

    juce::String orDefaultVstUrl (const juce::String& url)
    {
        const auto trimmed = url.trim();
        return trimmed.isNotEmpty() ? trimmed : getDefaultVstUrl();
    }
} // namespace

juce::String buildOfflineFallbackHtml (const juce::String& targetUrl,
                                       const juce::String& details,
                                       const juce::String& homeUrl)
{
    const auto target = orDefaultVstUrl (targetUrl);
    const auto home = orDefaultVstUrl (homeUrl);

    const auto safeTarget = escapeHtml (target);
    const auto safeHome = escapeHtml (home);
    const auto safeDetails = escapeHtml (details.trim());

    // A target that is already at the "vst" route gets no home button.
    const auto homeLink = routeOf (target) == "vst"
                              ? juce::String()
                              : "\n          <a class=\"button secondary\" href=\"" + safeHome + "\">Go Home</a>";

    const auto detailsParagraph = safeDetails.isEmpty()
                                      ? juce::String()
                                      : "\n        <p class=\"details\">Details: " + safeDetails + "</p>";

    return fillHtmlTemplate (getOfflinePageTemplate(), { { "target", safeTarget }, { "homeLink", homeLink }, { "detailsParagraph", detailsParagraph } });
}

juce::String buildOfflineFallbackDataUrl (const juce::String& targetUrl,
                                          const juce::String& details,
                                          const juce::String& homeUrl)
{
    const auto html = buildOfflineFallbackHtml (targetUrl, details, homeUrl);
    // The UTF-8 bytes are encoded rather than the characters, so the charset named in the prefix
    // matches the payload.
    return "data:text/html;charset=UTF-8;base64,"
           + encodeBase64 (html.toRawUTF8(), html.getNumBytesAsUTF8());
}
} // namespace varnel
