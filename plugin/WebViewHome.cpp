#include "WebViewHome.h"

#include "FolderLease.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <fcntl.h>
    #include <sys/file.h>
    #include <unistd.h>
#endif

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

    // Another host may be making the same folders at the same moment: its mkdir
    // winning the race is no failure of ours, so look again before giving up.
    auto created = juce::Result::ok();

    for (int attempt = 0; attempt < 3 && ! folder.isDirectory(); ++attempt)
        created = folder.createDirectory();

    if (! folder.isDirectory())
        return "it cannot be made: " + created.getErrorMessage();

    // A folder that exists may still refuse files (read-only, full): WebKit would
    // then fail on its own, out of sight.
    // A name of its own: another host may be checking the same folder right now.
    const auto probe = folder.getChildFile (".varnel-write-check-" + juce::Uuid().toString() + ".tmp");
    const auto written = probe.replaceWithText ("Varnel");
    probe.deleteFile();

    return written ? juce::String() : "a file cannot be written in it";
}

juce::File getPrivateWebDataRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("VarnelVST-WebData");
}

bool isPrivateWebDataFolder (const juce::File& entry)
{
    return entry.isDirectory();
}

WebDataPlace::WebDataPlace (const juce::File& webDataFolder)
    : sharedFolder (webDataFolder)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // The lock belongs to this opening of the file, so a second editor in this
    // same process is refused as one in another process is; the kernel drops it
    // with the process however that ends. Not inherited by the web view's child.
    const auto lockPath = sharedFolder.getChildFile (".varnel-storage.lock").getFullPathName();
    lockDescriptor = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (lockDescriptor >= 0 && ::flock (lockDescriptor, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (lockDescriptor);
        lockDescriptor = -1;
    }
#endif

    if (! holdsSharedStorage())
    {
        // Leased first, so a sweep by another instance never takes a folder in use.
        const auto root = getPrivateWebDataRoot();
        holdFolderLease (root);
        privateFolder = root.getChildFile (juce::Uuid().toString());
        privateFolder.createDirectory();
    }
}

WebDataPlace::~WebDataPlace()
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    if (lockDescriptor >= 0)
        ::close (lockDescriptor);
#endif

    if (privateFolder != juce::File())
        privateFolder.deleteRecursively();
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
