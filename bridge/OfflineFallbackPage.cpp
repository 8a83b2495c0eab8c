#include "OfflineFallbackPage.h"
#include "Base64Codec.h"
#include "BridgeVersion.h"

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

namespace
{
    const char* const styleSheet = R"css(    :root {
      color-scheme: dark;
      font-family: Inter, ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
      background: #07070a;
      color: #f7f7f8;
    }
    * { box-sizing: border-box; }
    body {
      min-height: 100vh;
      margin: 0;
      display: grid;
      place-items: center;
      background: #07070a;
    }
    main {
      width: min(40rem, calc(100vw - 3rem));
      display: grid;
      gap: 2rem;
    }
    .brand {
      display: inline-flex;
      align-items: center;
      gap: 0.5rem;
      color: #f7f7f8;
      text-decoration: none;
      font-size: 1.35rem;
      font-weight: 700;
      letter-spacing: 0;
    }
    .brand strong { color: #ff5733; }
    .logo {
      width: 2rem;
      height: 2rem;
      display: grid;
      grid-template-columns: repeat(6, 1fr);
      align-items: center;
      gap: 0.18rem;
    }
    .logo span {
      width: 0.32rem;
      border-radius: 1rem;
      background: #ff5733;
      justify-self: center;
    }
    .logo span:nth-child(1) { height: 0.25rem; }
    .logo span:nth-child(2) { height: 0.5rem; }
    .logo span:nth-child(3) { height: 1.55rem; }
    .logo span:nth-child(4) { height: 0.95rem; }
    .logo span:nth-child(5) { height: 0.62rem; }
    .logo span:nth-child(6) { height: 0.38rem; }
    section {
      border-top: 1px solid rgba(255, 255, 255, 0.12);
      padding-top: 2rem;
    }
    h1 {
      margin: 0;
      font-size: clamp(2rem, 4.5vw, 3.75rem);
      line-height: 1;
      letter-spacing: 0;
    }
    p {
      margin: 1rem 0 0;
      color: #b8b8c2;
      font-size: 1.04rem;
      line-height: 1.6;
    }
    .actions {
      display: flex;
      align-items: center;
      gap: 1rem;
      margin-top: 1.5rem;
      flex-wrap: wrap;
    }
    .button {
      display: inline-flex;
      align-items: center;
      justify-content: center;
      min-height: 2.75rem;
      padding: 0 1.2rem;
      border: 1px solid transparent;
      border-radius: 0.45rem;
      background: #ff5733;
      color: #ffffff;
      text-decoration: none;
      font-weight: 700;
    }
    .button.secondary {
      background: transparent;
      border-color: rgba(255, 255, 255, 0.22);
      color: #f7f7f8;
    }
    .target, .details {
      color: #8e8e99;
      font-size: 0.9rem;
      overflow-wrap: anywhere;
      word-break: break-all;
    }
)css";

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

    const auto homeLink = routeOf (target) == "vst"
                              ? juce::String()
                              : "\n          <a class=\"button secondary\" href=\"" + safeHome + "\">Go Home</a>";

    const auto detailsParagraph = safeDetails.isEmpty()
                                      ? juce::String()
                                      : "\n        <p class=\"details\">Details: " + safeDetails + "</p>";

    juce::String html;
    html << "<!doctype html>\n"
         << "<html lang=\"en\">\n"
         << "  <head>\n"
         << "    <meta charset=\"utf-8\">\n"
         << "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "    <title>Varnel needs internet</title>\n"
         << "    <style>\n" << styleSheet << "    </style>\n"
         << "  </head>\n"
         << "  <body>\n"
         << "    <main>\n"
         << "      <a class=\"brand\" href=\"" << safeTarget << "\">\n"
         << "        <span class=\"logo\" aria-hidden=\"true\"><span></span><span></span><span></span><span></span><span></span><span></span></span>\n"
         << "        <span>var<strong>nel</strong></span>\n"
         << "      </a>\n"
         << "      <section>\n"
         << "        <h1>Varnel needs internet</h1>\n"
         << "        <p>This plugin uses the hosted Varnel app, so it needs an internet connection to sign in, import audio, process files, and export results.</p>\n"
         << "        <div class=\"actions\">\n"
         << "          <a class=\"button\" href=\"" << safeTarget << "\">Retry</a>" << homeLink << "\n"
         << "        </div>\n"
         << "        <p class=\"target\">Target: " << safeTarget << "</p>" << detailsParagraph << "\n"
         << "      </section>\n"
         << "    </main>\n"
         << "  </body>\n"
         << "</html>\n";
    return html;
}

juce::String buildOfflineFallbackDataUrl (const juce::String& targetUrl,
                                          const juce::String& details,
                                          const juce::String& homeUrl)
{
    const auto html = buildOfflineFallbackHtml (targetUrl, details, homeUrl);
    return "data:text/html;charset=UTF-8;base64,"
           + encodeBase64 (html.toRawUTF8(), html.getNumBytesAsUTF8());
}
} // namespace varnel
