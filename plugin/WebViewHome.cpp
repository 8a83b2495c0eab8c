#include "WebViewHome.h"

#include "BridgeLog.h"
#include "FolderLease.h"

#include <map>
#include <mutex>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <fcntl.h>
    #include <sys/file.h>
    #include <unistd.h>
#endif

namespace varnel::WebViewHome
{
namespace
{
    const char* const storageLockName = ".varnel-storage.lock";
} // namespace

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

StorageLock::StorageLock (const juce::File& lockFile)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // The lock belongs to this opening of the file, so a second opening in this same
    // process is refused as one in another process is. Not inherited by a child.
    descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (descriptor >= 0 && ::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
#else
    juce::ignoreUnused (lockFile);
#endif
}

StorageLock::~StorageLock()
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    if (descriptor >= 0)
        ::close (descriptor);
#endif
}

// Each editor's web view is a process of its own, so each takes the lock for itself.
WebDataPlace::WebDataPlace (const juce::File& webDataFolder)
    : sharedFolder (webDataFolder)
    , lock (webDataFolder.getChildFile (storageLockName))
{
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
    if (privateFolder != juce::File())
        privateFolder.deleteRecursively();
}

juce::String describeWebDataInUse (const juce::String& place, bool sharesCookies)
{
    return "WebView webDataFolderInUse: " + sanitizeLogText (place)
         + (sharesCookies ? "; this editor shares its cookies and keeps its local storage and IndexedDB until it closes"
                          : "; this editor keeps its cookies, local storage and IndexedDB until it closes");
}

juce::String describeWebDataUnavailable (const juce::String& folder, const juce::String& problem, const juce::String& consequence)
{
    return "WebView webDataFolderUnavailable: " + sanitizeLogText (folder + ": " + problem) + "; " + consequence;
}

juce::String getWebDataStoreIdentifier()
{
    return VARNEL_WEB_DATA_STORE_ID;
}

juce::String getHostApplicationIdentity (const juce::String& bundleIdentifier, const juce::String& processName)
{
    return bundleIdentifier.isNotEmpty() ? bundleIdentifier : processName;
}

juce::File getWebDataStoreFolder (const juce::File& applicationSupport, const juce::String& hostIdentity)
{
    // A bundle identifier keeps its name; a process name may hold anything. Two
    // identities that come out alike share a lock, which only ever gives one of
    // them a store of its own it did not need.
    const auto keeps = [] (juce::juce_wchar c)
    { return (c < 128 && juce::CharacterFunctions::isLetterOrDigit (c)) || juce::String (".-_ ").containsChar (c); };
    juce::String name;

    for (auto character : hostIdentity.substring (0, 128))
        name << (keeps (character) ? character : (juce::juce_wchar) '_');

    // Neither hidden nor a step up ("..").
    if (name.isEmpty() || name.startsWithChar ('.'))
        name = "_" + name;

    return applicationSupport.getChildFile ("Varnel").getChildFile ("WebDataStores").getChildFile (name);
}

namespace
{
    // The lock each folder's editors in this process share while any of them holds it.
    std::mutex processLocksMutex;
    std::map<juce::String, std::weak_ptr<StorageLock>> processLocks;

    std::shared_ptr<StorageLock> shareProcessLock (const juce::File& lockFile)
    {
        const std::lock_guard<std::mutex> hold (processLocksMutex);
        auto& held = processLocks[lockFile.getFullPathName()];

        if (auto lock = held.lock())
            return lock;

        auto lock = std::make_shared<StorageLock> (lockFile);

        if (! lock->isHeld())
            return nullptr;

        held = lock;
        return lock;
    }
} // namespace

WebDataStorePlace::WebDataStorePlace (const juce::File& storeFolder)
    : sharedLock (shareProcessLock (storeFolder.getChildFile (storageLockName)))
{
}

bool isWebInspectorRequested (const juce::String& value)
{
    const auto word = value.trim().toLowerCase();
    return word == "1" || word == "true" || word == "yes" || word == "on";
}
} // namespace varnel::WebViewHome
