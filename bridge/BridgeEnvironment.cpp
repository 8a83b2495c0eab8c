#include "BridgeEnvironment.h"

namespace varnel
{
namespace
{
    juce::String& nativeHostKind()
    {
        static juce::String kind { "vst" };
        return kind;
    }
} // namespace

// Set by the top CMakeLists, the one place for the build's identities.
juce::String getBridgeVersion() { return VARNEL_BRIDGE_VERSION; }
juce::String getPluginVersion() { return VARNEL_VERSION; }
juce::String getReleaseTag() { return VARNEL_RELEASE_TAG; }
juce::String getBundleId() { return VARNEL_BUNDLE_ID; }

// The product ships for macOS on x86-64; other builds report their real target
// rather than claim to be something they are not.
juce::String getPlatformName()
{
#if JUCE_MAC
    return "macos";
#elif JUCE_WINDOWS
    return "windows";
#elif JUCE_LINUX
    return "linux";
#elif JUCE_BSD
    return "bsd";
#else
    return "unknown";
#endif
}

juce::String getArchitectureName()
{
#if JUCE_INTEL && JUCE_64BIT
    return "x64";
#elif JUCE_INTEL
    return "x86";
#elif JUCE_ARM && JUCE_64BIT
    return "arm64";
#elif JUCE_ARM
    return "arm";
#else
    return "unknown";
#endif
}

juce::String normaliseHostKind (const juce::String& kind)
{
    auto normalised = kind.trim().toLowerCase();
    return normalised.isEmpty() ? juce::String ("vst") : normalised;
}

void setNativeHostKind (const juce::String& kind) { nativeHostKind() = normaliseHostKind (kind); }
juce::String getNativeHostKind() { return nativeHostKind(); }

// A reserved example domain: the real address is a deployment decision.
juce::String getDefaultVstUrl() { return "https://app.varnel.example/vst"; }

juce::File getDefaultDragOutCacheDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Varnel")
        .getChildFile ("VST Drag Out");
}

juce::String getManifestUrlForVstUrl (const juce::String& vstUrl)
{
    auto url = vstUrl.trim();

    if (url.containsChar ('?'))
        url = url.upToFirstOccurrenceOf ("?", false, false);

    while (url.endsWithChar ('/'))
        url = url.dropLastCharacters (1);

    return url + "/manifest.json";
}
} // namespace varnel
