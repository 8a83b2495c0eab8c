#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace varnel
{
/** Where the hosted app's web data lives, and the switches a user sets for its
    web view: what makes the editor a home in which the app behaves as in a
    browser. */
namespace WebViewHome
{
    /** The folder that keeps the app's cookies, local storage, IndexedDB and HTTP
    cache on Linux, for every editor in every host: "Varnel/WebData" under the
    XDG data home ($XDG_DATA_HOME when it is an absolute path, else
    ~/.local/share). */
    juce::File getWebDataFolder();
    juce::File getWebDataFolder (const juce::String& xdgDataHome, const juce::File& homeDirectory);

    /** Makes the folder when it is missing and checks that a file can be written
    in it. Answers what is wrong, or an empty text when the folder can be used. */
    juce::String prepareWebDataFolder (const juce::File& folder);

    /** The folder that holds the private web data folders of editors opened while
    another held the shared storage; a crashed host's are swept from it like
    other leftovers. */
    juce::File getPrivateWebDataRoot();

    /** What the leftovers sweep may take from that folder: one web view's private folder. */
    bool isPrivateWebDataFolder (const juce::File& entry);

    /** An exclusive lock on a file, held for as long as this lives: one holder at a
    time, across processes and across openings in one process. The kernel drops it
    with the process however that ends; the web view's child does not inherit it.
    Not held where the file cannot be opened. */
    class StorageLock
    {
    public:
        explicit StorageLock (const juce::File& lockFile);
        ~StorageLock();

        bool isHeld() const { return descriptor >= 0; }

    private:
        int descriptor = -1;

        JUCE_DECLARE_NON_COPYABLE (StorageLock)
    };

    /** Where one web view keeps its data. The first web view open, in any host,
    holds the web data folder's storage (local storage, IndexedDB, cache) for as
    long as it lives. One opened while that is in use keeps its storage in a
    private folder, deleted when it closes: WebKit loses writes to its local
    storage and IndexedDB when two processes use one folder at once. The cookies
    are always the folder's own, which WebKit's cookie store shares safely, so a
    sign-in holds in every editor. */
    class WebDataPlace
    {
    public:
        /** Takes the storage of a folder that prepareWebDataFolder accepted, or makes a private folder. */
        explicit WebDataPlace (const juce::File& webDataFolder);
        ~WebDataPlace();

        juce::File getStorageFolder() const { return holdsSharedStorage() ? sharedFolder : privateFolder; }
        juce::File getCookieFile() const { return sharedFolder.getChildFile ("cookies.sqlite"); }
        bool holdsSharedStorage() const { return lock.isHeld(); }

    private:
        juce::File sharedFolder, privateFolder;
        StorageLock lock;

        JUCE_DECLARE_NON_COPYABLE (WebDataPlace)
    };

    /** The log line of an editor that keeps its data apart while another holds the
    place: "WebView webDataFolderInUse: ", the place, and what this editor keeps to
    itself until it closes: its local storage and IndexedDB where it shares the
    cookies (Linux), its cookies too where it does not (macOS). */
    juce::String describeWebDataInUse (const juce::String& place, bool sharesCookies);

    /** The log line of an editor whose web data folder cannot be used:
    "WebView webDataFolderUnavailable: ", the folder, the problem and what the web
    view keeps instead. */
    juce::String describeWebDataUnavailable (const juce::String& folder, const juce::String& problem, const juce::String& consequence);

    //==============================================================================
    // macOS 14 and later. WebKit keeps each data store inside the application that
    // uses it, so different hosts never share one; two processes of one application
    // do (the Standalone opened twice, a host's plug-in helper processes), and would
    // lose each other's local storage and IndexedDB writes as on Linux. So the same
    // rule holds, one process at a time, under a lock named after the application.

    /** The product's data store in each host application (the text of a fixed UUID). */
    juce::String getWebDataStoreIdentifier();

    /** The host application as WebKit names its data: its bundle identifier, or the
    process's name when it has none. */
    juce::String getHostApplicationIdentity (const juce::String& bundleIdentifier, const juce::String& processName);

    /** The folder that guards the product's store in one host application: its lock,
    ".varnel-storage.lock". "Varnel/WebDataStores/<identity>" in the application
    support folder, with '_' for each character of the identity a file name should
    not hold. */
    juce::File getWebDataStoreFolder (const juce::File& applicationSupport, const juce::String& hostIdentity);

    /** Whether one web view may use the product's store. The web views of one
    process may share it (one network process serves them all), so the first editor
    of a process takes the folder's lock, and every editor of that process uses the
    store while any of them holds it. An editor of another process opened meanwhile
    gets a store of its own that keeps everything in memory and goes with it,
    sharing nothing, cookies included. */
    class WebDataStorePlace
    {
    public:
        /** Shares or takes the lock in the folder; holds nothing where the lock cannot be opened. */
        explicit WebDataStorePlace (const juce::File& storeFolder);

        bool holdsSharedStore() const { return sharedLock != nullptr; }

    private:
        std::shared_ptr<StorageLock> sharedLock;

        JUCE_DECLARE_NON_COPYABLE (WebDataStorePlace)
    };

    //==============================================================================
    // What only AppKit can say: macOS only (mac/WebViewHomeMac.mm).

    /** True where a web view can be given a data store of its own: macOS 14 and later. */
    bool canChooseDataStore();

    /** getHostApplicationIdentity for this process. */
    juce::String getThisHostApplicationIdentity();

    /** Whether a value of VARNEL_WEB_INSPECTOR asks for the web inspector: "1",
    "true", "yes" or "on", in any case, blanks around it ignored. */
    bool isWebInspectorRequested (const juce::String& value);
} // namespace WebViewHome
} // namespace varnel
