#include "NativeBridgeScript.h"
#include "BridgeEnvironment.h"

#include <string>

namespace varnel
{
juce::String buildNativeBridgeUserScript (const juce::String& hostKind)
{
    // Every value is a version string or a plain lower-case word, so none needs escaping.
    const std::pair<const char*, juce::String> placeholders[] {
        { "__VN_BRIDGE_VERSION__", getBridgeVersion() },
        { "__VN_PLUGIN_VERSION__", getPluginVersion() },
        { "__VN_RELEASE_TAG__", getReleaseTag() },
        { "__VN_HOST_KIND__", hostKind.isNotEmpty() ? hostKind : getNativeHostKind() },
        { "__VN_PLATFORM__", getPlatformName() },
    };

    // On the raw bytes: juce::String::replace walks the text character by
    // character and copies it per match, which made every editor (even one a
    // host builds only to throw away) pay for the whole script several times.
    std::string script (getNativeBridgeScriptTemplate().toRawUTF8());

    for (const auto& [placeholder, value] : placeholders)
    {
        const std::string key (placeholder), replacement (value.toRawUTF8());

        for (auto pos = script.find (key); pos != std::string::npos; pos = script.find (key, pos + replacement.size()))
            script.replace (pos, key.size(), replacement);
    }

    return juce::String::fromUTF8 (script.data(), static_cast<int> (script.size()));
}
} // namespace varnel
