/*
 * Tests the offline fallback page. This covers escapeHtml, the page built from a target, details
 * and a home URL, the base64 data URL, and fillHtmlTemplate. A randomised test checks that no
 * input adds markup. It compares counts of special characters against a page built from harmless
 * inputs that choose the same optional parts.
 */
#include "OfflineFallbackPage.h"
#include "BridgeEnvironment.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace
{
// Matches are not overlapped, because the search resumes after the whole needle.
int countOf (const juce::String& text, const juce::String& needle)
{
    int count = 0;

    for (int i = text.indexOf (needle); i >= 0; i = text.indexOf (i + needle.length(), needle))
        ++count;

    return count;
}

// Counts whole characters, not UTF-8 bytes, so a multi-byte character cannot match a single ASCII
// one.
int countChar (const juce::String& text, juce::juce_wchar c)
{
    int count = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        count += (*p == c) ? 1 : 0;

    return count;
}
} // namespace

TEST (OfflineFallbackPage, EscapesTheFiveCharactersAmpersandFirst)
{
    EXPECT_EQ (escapeHtml ("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    // Escaping "&lt;" again gives "&amp;lt;". The ampersand is replaced first, so the entities
    // made for the other four characters are not escaped a second time.
    EXPECT_EQ (escapeHtml ("&lt;"), "&amp;lt;");
    EXPECT_EQ (escapeHtml (""), "");
}

TEST (OfflineFallbackPage, EmptyInputsUseTheDefaultUrlWithoutHomeLinkOrDetails)
{
    // An empty target falls back to the default VST URL. Details that are only whitespace leave
    // out the details paragraph, and an empty home leaves out the Go Home link.
    const auto html = buildOfflineFallbackHtml ({}, " \n\t", {});
    const auto target = escapeHtml (getDefaultVstUrl());

    EXPECT_TRUE (html.startsWith ("<!doctype html>\n<html lang=\"en\">"));
    EXPECT_TRUE (html.contains ("<title>Varnel needs internet</title>"));
    EXPECT_TRUE (html.contains ("<h1>Varnel needs internet</h1>"));
    EXPECT_TRUE (html.contains ("<a class=\"brand\" href=\"" + target + "\">"));
    EXPECT_TRUE (html.contains ("<a class=\"button\" href=\"" + target + "\">Retry</a>"));
    EXPECT_TRUE (html.contains ("<p class=\"target\">Target: " + target + "</p>"));
    EXPECT_FALSE (html.contains ("Go Home"));
    EXPECT_FALSE (html.contains ("class=\"details\""));
    // Six empty spans are fixed markup of the page.
    EXPECT_EQ (countOf (html, "<span></span>"), 6);
}

TEST (OfflineFallbackPage, HomeLinkAppearsOffTheVstRoute)
{
    // Trailing slashes, a query and surrounding spaces still count as the /vst route; a deeper
    // path, "VST" in upper case and the root do not.
    const std::pair<const char*, bool> cases[] {
        { "https://app.example/vst", false },
        { "https://app.example/vst/", false },
        { "https://app.example/vst?x=1", false },
        { "  https://app.example/vst//  ", false },
        { "https://app.example/studio", true },
        { "https://app.example/vst/deeper", true },
        { "https://app.example/VST", true },
        { "https://app.example/", true },
    };

    for (const auto& [target, hasHome] : cases)
    {
        const auto html = buildOfflineFallbackHtml (target, {}, "https://home.example/vst?a=1&b=2");
        // The home URL's ampersand must appear in the href as "&amp;".
        EXPECT_EQ (html.contains ("<a class=\"button secondary\" href=\"https://home.example/vst?a=1&amp;b=2\">Go Home</a>"), hasHome) << target;
    }
}

TEST (OfflineFallbackPage, DetailsAreTrimmedAndEscaped)
{
    const auto html = buildOfflineFallbackHtml ("https://app.example/vst", "  Could not connect <to> \"host\"  ", {});
    EXPECT_TRUE (html.contains ("<p class=\"details\">Details: Could not connect &lt;to&gt; &quot;host&quot;</p>"));
}

TEST (OfflineFallbackPage, NoInputEverReachesThePageUnescaped)
{
    const juce::String alphabet = juce::String::fromUTF8 ("&<>\"'aZ/:?#=. \t\n;\xc3\xa9\xf0\x9f\x8e\xb5");
    // The fixed seed makes the 500 random inputs the same on every run.
    juce::Random random (20261212);

    auto randomText = [&]
    {
        juce::String text;

        // Half the texts start like a URL, so both the route check and the plain-text path get
        // exercised.
        if (random.nextBool())
            text << (random.nextBool() ? "https://app.example/" : "http://");

        for (int i = random.nextInt (24); --i >= 0;)
            text << alphabet[random.nextInt (alphabet.length())];

        return text;
    };

    for (int iteration = 0; iteration < 500; ++iteration)
    {
        const auto target = randomText(), details = randomText(), home = randomText();
        const auto html = buildOfflineFallbackHtml (target, details, home);

        // The same page built from harmless inputs of the same shape: every
        // special character of the real page must come from the page itself.
        const auto hasHome = html.contains (">Go Home</a>");
        const auto hasDetails = details.trim().isNotEmpty();
        // The harmless target ends in /other or /vst to make the same Go Home choice, and "d" or
        // "" makes the same details choice.
        const auto reference = buildOfflineFallbackHtml (hasHome ? "https://x.example/other" : "https://x.example/vst",
                                                         hasDetails ? "d" : "",
                                                         "h");

        for (auto c : juce::String ("<>\"'"))
            ASSERT_EQ (countChar (html, c), countChar (reference, c)) << "char " << (char) c << " target=" << target << " details=" << details;

        // The expected target follows the builder's rules: it is trimmed, replaced by the default
        // URL when blank, and escaped.
        const auto safeTarget = escapeHtml (target.trim().isEmpty() ? getDefaultVstUrl() : target.trim());
        // The brand link and the Retry button both point at the target, so at least two hrefs
        // match.
        EXPECT_GE (countOf (html, "href=\"" + safeTarget + "\""), 2);
        EXPECT_TRUE (html.contains ("Target: " + safeTarget + "</p>"));

        if (hasDetails)
        {
            EXPECT_TRUE (html.contains ("Details: " + escapeHtml (details.trim()) + "</p>"));
        }
    }
}

TEST (OfflineFallbackPage, DataUrlDecodesToThePageBytes)
{
    const auto target = juce::String::fromUTF8 ("https://app.example/studio?q=\xc3\xa9&x=<y>");
    const auto html = buildOfflineFallbackHtml (target, "offline", {});
    const auto url = buildOfflineFallbackDataUrl (target, "offline", {});
    const juce::String prefix = "data:text/html;charset=UTF-8;base64,";

    ASSERT_TRUE (url.startsWith (prefix));
    const auto encoded = url.substring (prefix.length());
    // The payload must be standard single-line base64, with no line breaks, spaces or URL-safe
    // characters.
    EXPECT_FALSE (encoded.containsAnyOf ("\r\n -_"));

    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, encoded));
    EXPECT_EQ (decoded.getMemoryBlock(), juce::MemoryBlock (html.toRawUTF8(), html.getNumBytesAsUTF8()));
}

TEST (HtmlTemplate, FillsEachNameOnceAndNeverExpandsAValue)
{
    struct Case
    {
        const char* pageTemplate;
        const char* expected;
    };
    // Each known name is replaced wherever it occurs, and a value's own "{{b}}" is not expanded
    // again; unknown names, empty braces and an unclosed "{{" stay as written.
    const Case cases[] {
        { "<p>{{a}}</p>", "<p>{{b}}</p>" }, // a value's own "{{b}}" stays as it is
        { "{{a}}{{b}}{{a}}", "{{b}}Ünï 🎵{{b}}" },
        { "{{unknown}} {{a", "{{unknown}} {{a" }, // unknown names and an unclosed opener stay
        { "{{}} }} {", "{{}} }} {" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (varnel::fillHtmlTemplate (juce::String::fromUTF8 (c.pageTemplate),
                                             { { "a", "{{b}}" }, { "b", juce::String::fromUTF8 ("Ünï 🎵") } }),
                   juce::String::fromUTF8 (c.expected))
            << c.pageTemplate;
}

TEST (HtmlTemplate, PlaceholderTextInInputsReachesThePagesAsText)
{
    // Placeholder names inside the inputs reach the page as literal text, and "Go Home" appears at
    // most once.
    const auto page = varnel::buildOfflineFallbackHtml ("https://app.example/{{homeLink}}", "{{detailsParagraph}}", "https://app.example/");
    EXPECT_TRUE (page.contains ("Target: https://app.example/{{homeLink}}</p>"));
    EXPECT_TRUE (page.contains ("Details: {{detailsParagraph}}</p>"));
    EXPECT_EQ (page.indexOf ("Go Home"), page.lastIndexOf ("Go Home"));
}
