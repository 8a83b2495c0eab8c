/*
 * Tests the native bridge script template and the builder that fills it. Each of the five
 * placeholders must appear exactly once in the template, inside double quotes. The builder must
 * replace every placeholder with its value, so that the replacements are the only change to the
 * script's length.
 */
#include "NativeBridgeScript.h"
#include "BridgeEnvironment.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace
{
const char* const placeholders[] { "__VN_BRIDGE_VERSION__", "__VN_PLUGIN_VERSION__", "__VN_RELEASE_TAG__", "__VN_HOST_KIND__", "__VN_PLATFORM__" };

// Overlapping matches are counted because each search restarts one character after the last match;
// "aa" occurs twice in "aaa".
int countOf (const juce::String& text, const juce::String& needle)
{
    int count = 0;

    for (int i = text.indexOf (needle); i >= 0; i = text.indexOf (i + 1, needle))
        ++count;

    return count;
}
} // namespace

TEST (NativeBridgeScript, TemplateHoldsEachPlaceholderOnceInAStringLiteral)
{
    const auto script = getNativeBridgeScriptTemplate();

    for (auto* placeholder : placeholders)
    {
        EXPECT_EQ (countOf (script, placeholder), 1) << placeholder;
        EXPECT_EQ (countOf (script, juce::String ("\"") + placeholder + "\""), 1) << placeholder;
    }
}

TEST (NativeBridgeScript, BuilderFillsEveryPlaceholder)
{
    const auto script = buildNativeBridgeUserScript ("vst3");

    for (auto* placeholder : placeholders)
        EXPECT_FALSE (script.contains (placeholder)) << placeholder;

    for (const auto& value : { getBridgeVersion(), getPluginVersion(), getReleaseTag(), juce::String ("vst3"), getPlatformName() })
        EXPECT_TRUE (script.contains ("\"" + value + "\"")) << value;

    // The filled length equals the template's length, minus the five placeholder names' total
    // length, plus the five values' total length; this holds only if each placeholder was replaced
    // exactly once and nothing else changed.
    EXPECT_EQ (script.length(), getNativeBridgeScriptTemplate().length() - juce::String ("__VN_BRIDGE_VERSION____VN_PLUGIN_VERSION____VN_RELEASE_TAG____VN_HOST_KIND____VN_PLATFORM__").length() + (getBridgeVersion() + getPluginVersion() + getReleaseTag() + "vst3" + getPlatformName()).length());
}

TEST (NativeBridgeScript, EmptyHostKindFallsBackToTheProcessWideOne)
{
    // An empty host kind must put the process-wide value into the script, quoted as the other
    // values are.
    EXPECT_TRUE (buildNativeBridgeUserScript ({}).contains ("\"" + getNativeHostKind() + "\""));
    EXPECT_FALSE (buildNativeBridgeUserScript ({}).contains ("__VN_HOST_KIND__"));
}
