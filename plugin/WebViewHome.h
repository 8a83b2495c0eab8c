#pragma once

#include <juce_core/juce_core.h>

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
        bool holdsSharedStorage() const { return lockDescriptor >= 0; }

    private:
        juce::File sharedFolder, privateFolder;
        int lockDescriptor = -1;

        JUCE_DECLARE_NON_COPYABLE (WebDataPlace)
    };

    /** The macOS 14+ data store that keeps the same data, one for the product in
    each host application (the text of a fixed UUID). */
    juce::String getWebDataStoreIdentifier();

    /** Whether a value of VARNEL_WEB_INSPECTOR asks for the web inspector: "1",
    "true", "yes" or "on", in any case, blanks around it ignored. */
    bool isWebInspectorRequested (const juce::String& value);
} // namespace WebViewHome
} // namespace varnel
