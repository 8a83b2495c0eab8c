#include "WebViewHome.h"

namespace varnel::WebViewHome
{
juce::File getWebDataFolder()
{
    return getWebDataFolder (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}),
                             juce::File::getSpecialLocation (juce::File::userHomeDirectory));
}

juce::File getWebDataFolder (const juce::String& xdgDataHome, const juce::File& homeDirectory)
{
    // A relative XDG path is to be ignored, as the XDG base directory rules say.
    const auto dataHome = juce::File::isAbsolutePath (xdgDataHome) ? juce::File (xdgDataHome)
                                                                   : homeDirectory.getChildFile (".local/share");
    return dataHome.getChildFile ("Varnel").getChildFile ("WebData");
}

juce::String prepareWebDataFolder (const juce::File& folder)
{
    if (folder.existsAsFile())
        return "a file is in the way";

    if (! folder.isDirectory())
        if (const auto created = folder.createDirectory(); created.failed())
            return "it cannot be made: " + created.getErrorMessage();

    // A folder that exists may still refuse files (read-only, full): WebKit would
    // then fail on its own, out of sight.
    const auto probe = folder.getNonexistentChildFile (".varnel-write-check", ".tmp", false);
    const auto written = probe.replaceWithText ("Varnel");
    probe.deleteFile();

    return written ? juce::String() : "a file cannot be written in it";
}

juce::String getWebDataStoreIdentifier()
{
    return VARNEL_WEB_DATA_STORE_ID;
}

bool isWebInspectorRequested (const juce::String& value)
{
    const auto word = value.trim().toLowerCase();
    return word == "1" || word == "true" || word == "yes" || word == "on";
}
} // namespace varnel::WebViewHome
