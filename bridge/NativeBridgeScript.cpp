#include "NativeBridgeScript.h"
#include "BridgeVersion.h"

namespace varnel
{
juce::String buildNativeBridgeUserScript (const juce::String& hostKind)
{
    // Every value is a version string or a plain lower-case word, so none needs escaping.
    const std::pair<const char*, juce::String> placeholders[] {
        { "__VN_BRIDGE_VERSION__", getBridgeVersion() },
        { "__VN_PLUGIN_VERSION__", getPluginVersion() },
        { "__VN_RELEASE_TAG__",    getReleaseTag() },
        { "__VN_HOST_KIND__",      hostKind.isNotEmpty() ? hostKind : getNativeHostKind() },
        { "__VN_PLATFORM__",       getPlatformName() },
    };

    auto script = getNativeBridgeScriptTemplate();

    for (const auto& [placeholder, value] : placeholders)
        script = script.replace (placeholder, value);

    return script;
}
} // namespace varnel
