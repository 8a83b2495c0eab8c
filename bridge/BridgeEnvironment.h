#pragma once

#include <juce_core/juce_core.h>

/* What the bridge knows of where it runs: the build's own words (versions,
   platform), the host kind, and the default app address and folders. */
namespace varnel
{
// The one place for the words this build reports about itself.
juce::String getBridgeVersion();
juce::String getPluginVersion();
juce::String getReleaseTag();
juce::String getPlatformName();
juce::String getArchitectureName();

/** The plug-in's bundle identifier ("example.varnel.vst"), the same for every format. */
juce::String getBundleId();

/** Trims and lower-cases a host kind word; an empty result becomes "vst". */
juce::String normaliseHostKind (const juce::String& kind);

/** The process-wide host kind, the fallback wherever a host kind argument is empty. */
void setNativeHostKind (const juce::String& kind);
juce::String getNativeHostKind();

juce::String getDefaultVstUrl();
juce::File getDefaultDragOutCacheDirectory();
juce::String getManifestUrlForVstUrl (const juce::String& vstUrl);
} // namespace varnel
