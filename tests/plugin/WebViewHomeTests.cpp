#include "WebContentRecovery.h"
#include "WebViewHome.h"

#include "FolderLease.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

using namespace varnel;

TEST (WebViewHome, TheWebDataFolderLivesUnderTheXdgDataHome)
{
    const juce::File home ("/home/ana");
    const auto unicode = juce::String::fromUTF8 ("/data/\xc3\xbcn\xc3\xaf \xe6\x95\xb0\xe6\x8d\xae \xf0\x9f\x8e\x9b");

    const struct
    {
        juce::String xdgDataHome;
        juce::String expected;
    } cases[] {
        { "", "/home/ana/.local/share/Varnel/WebData" },
        { "/srv/xdg", "/srv/xdg/Varnel/WebData" },
        { unicode, unicode + "/Varnel/WebData" },
        { "relative/share", "/home/ana/.local/share/Varnel/WebData" }, // relative paths are to be ignored
        { "  ", "/home/ana/.local/share/Varnel/WebData" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WebViewHome::getWebDataFolder (c.xdgDataHome, home).getFullPathName(), c.expected) << c.xdgDataHome;
}

TEST (WebViewHome, AFolderIsUsedOnlyWhenAFileCanBeWrittenInIt)
{
    const auto root = varnel::test::makeScratchFolder ("varnel-web-data");
    ASSERT_TRUE (root.createDirectory());

    const auto nested = root.getChildFile (juce::String::fromUTF8 ("new/Varnel \xe6\x95\xb0\xe6\x8d\xae/WebData"));
    EXPECT_EQ (WebViewHome::prepareWebDataFolder (nested), "");
    EXPECT_TRUE (nested.isDirectory());
    EXPECT_EQ (WebViewHome::prepareWebDataFolder (nested), ""); // and again, as it is
    EXPECT_EQ (nested.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    EXPECT_EQ (nested.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0); // no check file left

    const auto blocked = root.getChildFile ("WebData");
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    EXPECT_EQ (WebViewHome::prepareWebDataFolder (blocked), "a file is in the way");
    EXPECT_TRUE (WebViewHome::prepareWebDataFolder (blocked.getChildFile ("below")).startsWith ("it cannot be made: "));

    // Nobody writes in /proc, root included.
    EXPECT_EQ (WebViewHome::prepareWebDataFolder (juce::File ("/proc")), "a file cannot be written in it");

    if (::geteuid() != 0)
    {
        const auto readOnly = root.getChildFile ("read-only");
        ASSERT_TRUE (readOnly.createDirectory());
        ASSERT_TRUE (readOnly.setReadOnly (true));
        EXPECT_EQ (WebViewHome::prepareWebDataFolder (readOnly), "a file cannot be written in it");
        readOnly.setReadOnly (false);
    }

    root.deleteRecursively();
}

TEST (WebViewHome, TwoHostsMakingTheFolderAtOnceBothGetIt)
{
    const auto root = varnel::test::makeScratchFolder ("varnel-web-data");

    // A mkdir lost to the other side's is no failure: both go on with the folder.
    for (int round = 0; round < 100; ++round)
    {
        const auto folder = root.getChildFile (juce::String (round)).getChildFile ("Varnel/WebData");
        juce::String problems[2];
        std::thread other ([&]
                           { problems[1] = WebViewHome::prepareWebDataFolder (folder); });
        problems[0] = WebViewHome::prepareWebDataFolder (folder);
        other.join();
        EXPECT_EQ (problems[0], "") << round;
        EXPECT_EQ (problems[1], "") << round;
    }

    root.deleteRecursively();
}

namespace
{
// Whether another process gets the folder's storage now: flock(1), as another host would.
bool anotherProcessCouldTakeTheStorage (const juce::File& folder)
{
    juce::ChildProcess flock;
    const auto lockFile = folder.getChildFile (".varnel-storage.lock").getFullPathName();

    if (! flock.start (juce::StringArray { "flock", "--nonblock", "--exclusive", lockFile, "true" }))
        return false;

    flock.waitForProcessToFinish (10000);
    return flock.getExitCode() == 0;
}
} // namespace

TEST (WebViewHome, OneWebViewAtATimeHoldsTheFoldersStorageAndAllShareItsCookies)
{
    using WebViewHome::WebDataPlace;
    const auto root = varnel::test::makeScratchFolder ("varnel-web-data");
    const auto folder = root.getChildFile ("WebData");
    ASSERT_EQ (WebViewHome::prepareWebDataFolder (folder), "");

    juce::File privateFolder;
    {
        WebDataPlace first (folder);
        EXPECT_TRUE (first.holdsSharedStorage());
        EXPECT_EQ (first.getStorageFolder(), folder);
        EXPECT_EQ (first.getCookieFile(), folder.getChildFile ("cookies.sqlite"));
        EXPECT_FALSE (anotherProcessCouldTakeTheStorage (folder));

        {
            // A second editor, in this host or another: storage of its own, the same cookies.
            WebDataPlace second (folder);
            EXPECT_FALSE (second.holdsSharedStorage());
            privateFolder = second.getStorageFolder();
            EXPECT_TRUE (privateFolder.isDirectory());
            EXPECT_FALSE (privateFolder.isAChildOf (folder));
            EXPECT_EQ (privateFolder.getParentDirectory(), WebViewHome::getPrivateWebDataRoot());
            EXPECT_EQ (second.getCookieFile(), first.getCookieFile());
            ASSERT_TRUE (privateFolder.getChildFile ("localstorage/item.localstorage").create().wasOk());
        }

        EXPECT_FALSE (privateFolder.exists()); // gone with its editor
        EXPECT_TRUE (first.holdsSharedStorage());
    }

    EXPECT_TRUE (anotherProcessCouldTakeTheStorage (folder));
    WebDataPlace next (folder);
    EXPECT_TRUE (next.holdsSharedStorage());
    root.deleteRecursively();
}

TEST (WebViewHome, ACrashedHostsPrivateWebDataIsSweptAndALiveOneIsNot)
{
    const auto root = varnel::test::makeScratchFolder ("varnel-web-data");
    const auto folder = root.getChildFile ("WebData");
    ASSERT_EQ (WebViewHome::prepareWebDataFolder (folder), "");

    // What a crashed host left two days ago: no destructor ran, no lease is alive.
    const auto stale = WebViewHome::getPrivateWebDataRoot().getChildFile ("left by a crash 東京 🎧");
    ASSERT_TRUE (stale.getChildFile ("IndexedDB/db.sqlite3").create().wasOk());
    const auto twoDaysAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (2);
    ASSERT_TRUE (stale.setLastModificationTime (twoDaysAgo));

    WebViewHome::WebDataPlace first (folder), second (folder);
    ASSERT_FALSE (second.holdsSharedStorage());

    // Swept two days from now: the live folder is old enough by then, but its lease guards it.
    sweepLeftovers (WebViewHome::getPrivateWebDataRoot(), WebViewHome::isPrivateWebDataFolder, juce::Time::getCurrentTime() + juce::RelativeTime::days (2));

    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (second.getStorageFolder().isDirectory());
    root.deleteRecursively();
}

TEST (WebViewHome, AnEditorKeptApartSaysSoInOneLogLine)
{
    EXPECT_EQ (WebViewHome::describeWebDataInUse ("/home/ana/.local/share/Varnel/WebData", true),
               "WebView webDataFolderInUse: /home/ana/.local/share/Varnel/WebData; this editor shares its cookies and keeps its local storage and IndexedDB until it closes");
    EXPECT_EQ (WebViewHome::describeWebDataInUse ("/Users/ana/Library/Application Support/Varnel/WebDataStores/com.example.daw", false),
               "WebView webDataFolderInUse: /Users/ana/Library/Application Support/Varnel/WebDataStores/com.example.daw; this editor keeps its cookies, local storage and IndexedDB until it closes");
    EXPECT_EQ (WebViewHome::describeWebDataUnavailable ("/home/ana/WebData", "a file is in the way", "cookies last only while the editor is open"),
               "WebView webDataFolderUnavailable: /home/ana/WebData: a file is in the way; cookies last only while the editor is open");

    // A name from a process (a host's, a user's folder) cannot forge a line of its own.
    const auto forged = WebViewHome::describeWebDataInUse (juce::String::fromUTF8 ("/x/My DAW\n[VarnelVST] forged\x1b[2J \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xa7"), false);
    EXPECT_FALSE (forged.containsAnyOf ("\n\r\x1b")) << forged;
    EXPECT_TRUE (forged.contains (juce::String::fromUTF8 ("\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xa7"))) << forged;
}

TEST (WebViewHome, AHostApplicationIsNamedAsWebKitNamesItsData)
{
    EXPECT_EQ (WebViewHome::getHostApplicationIdentity ("com.example.daw", "Example DAW"), "com.example.daw");
    EXPECT_EQ (WebViewHome::getHostApplicationIdentity ("", "plugin-host"), "plugin-host");

    const juce::File support ("/Users/ana/Library/Application Support");
    const auto stores = support.getFullPathName() + "/Varnel/WebDataStores/";
    const struct
    {
        juce::String identity, folderName;
    } cases[] {
        { "com.example.daw", "com.example.daw" },
        { "AUHostingServiceXPC_arrow", "AUHostingServiceXPC_arrow" },
        { "My DAW 12", "My DAW 12" },
        { "/usr/local/bin/host", "_usr_local_bin_host" },
        { "..", "_.." }, // never a step up
        { ".hidden", "_.hidden" },
        { "", "_" },
        { juce::String::fromUTF8 ("Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xa7"), "Caf_ __ _" },
        { "a\"b*c:d<e>f?g|h\\i\nj", "a_b_c_d_e_f_g_h_i_j" },
        { juce::String::repeatedString ("x", 300), juce::String::repeatedString ("x", 128) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WebViewHome::getWebDataStoreFolder (support, c.identity).getFullPathName(), stores + c.folderName) << c.identity;
}

TEST (WebViewHome, OneProcessAtATimeHoldsTheHostsDataStoreAndItsEditorsShareIt)
{
    using WebViewHome::WebDataStorePlace;
    const auto root = varnel::test::makeScratchFolder ("varnel-web-data");
    const auto folder = WebViewHome::getWebDataStoreFolder (root, "com.example.daw");
    ASSERT_EQ (WebViewHome::prepareWebDataFolder (folder), "");

    {
        // Editors of one process: one network process serves them all, so they share the store.
        WebDataStorePlace first (folder);
        auto second = std::make_unique<WebDataStorePlace> (folder);
        EXPECT_TRUE (first.holdsSharedStore());
        EXPECT_TRUE (second->holdsSharedStore());
        EXPECT_FALSE (anotherProcessCouldTakeTheStorage (folder));

        // The first to close leaves the lock with the others.
        second.reset();
        EXPECT_FALSE (anotherProcessCouldTakeTheStorage (folder));

        // Another application has a store of its own, and a lock of its own.
        const auto otherHostsFolder = WebViewHome::getWebDataStoreFolder (root, "com.example.other");
        ASSERT_EQ (WebViewHome::prepareWebDataFolder (otherHostsFolder), "");
        EXPECT_TRUE (WebDataStorePlace (otherHostsFolder).holdsSharedStore());
    }

    EXPECT_TRUE (anotherProcessCouldTakeTheStorage (folder));
    root.deleteRecursively();
}

TEST (WebViewHome, WhileAnotherProcessHoldsTheStoreEveryEditorHereKeepsApart)
{
    using WebViewHome::WebDataStorePlace;
    const auto root = varnel::test::makeScratchFolder ("varnel-web-data");
    const auto folder = WebViewHome::getWebDataStoreFolder (root, juce::String::fromUTF8 ("Host \xe6\x9d\xb1\xe4\xba\xac"));
    ASSERT_EQ (WebViewHome::prepareWebDataFolder (folder), "");

    // The other process's hold: a lock on an opening of the file of its own, as flock(2) counts them.
    auto otherProcess = std::make_unique<WebViewHome::StorageLock> (folder.getChildFile (".varnel-storage.lock"));
    ASSERT_TRUE (otherProcess->isHeld());

    {
        WebDataStorePlace apart (folder), alsoApart (folder);
        EXPECT_FALSE (apart.holdsSharedStore());
        EXPECT_FALSE (alsoApart.holdsSharedStore());
    }

    // Once it lets go, the next editor here holds the product's store.
    otherProcess.reset();
    WebDataStorePlace next (folder);
    EXPECT_TRUE (next.holdsSharedStore());

    // A folder that cannot be used holds nothing: the editor keeps apart.
    const auto blocked = WebViewHome::getWebDataStoreFolder (root.getChildFile ("file"), "com.example.daw");
    ASSERT_TRUE (root.getChildFile ("file").replaceWithText ("in the way"));
    EXPECT_NE (WebViewHome::prepareWebDataFolder (blocked), "");
    EXPECT_FALSE (WebDataStorePlace (blocked).holdsSharedStore());
    root.deleteRecursively();
}

TEST (WebViewHome, TheInspectorIsAskedForWithAWordForYes)
{
    for (const auto* value : { "1", "true", "TRUE", " yes ", "On" })
        EXPECT_TRUE (WebViewHome::isWebInspectorRequested (value)) << value;

    for (const auto* value : { "", "0", "false", "no", "off", "2", "yes please", "\xe2\x9c\x93" })
        EXPECT_FALSE (WebViewHome::isWebInspectorRequested (juce::String::fromUTF8 (value))) << value;
}

TEST (WebViewHome, TheDataStoreIdentifierIsAFixedUuid)
{
    const auto id = WebViewHome::getWebDataStoreIdentifier();
    ASSERT_EQ (id.length(), 36);
    EXPECT_EQ (juce::Uuid (id).toDashedString().toUpperCase(), id);
    EXPECT_FALSE (juce::Uuid (id).isNull());
}

TEST (WebContentRecovery, ASecondEndWithinAMinuteShowsTheOfflinePageInsteadOfLoadingAgain)
{
    using Next = WebContentRecovery::Next;
    constexpr auto reload = Next::reloadHostedPage;
    constexpr auto offline = Next::showOfflinePage;

    const struct
    {
        const char* name;
        std::vector<std::pair<juce::uint32, Next>> ends;
    } cases[] {
        { "one end", { { 1000, reload } } },
        { "again within the minute", { { 1000, reload }, { 60999, offline } } },
        { "again a minute later", { { 1000, reload }, { 61000, reload } } },
        // Retry on the offline page and a quick end again: offline again, never a loop.
        { "again and again", { { 1000, reload }, { 30000, offline }, { 50000, offline }, { 200000, reload } } },
        { "across the counter's wrap", { { 0xffffff00u, reload }, { 0x100u, offline } } },
    };

    for (const auto& c : cases)
    {
        WebContentRecovery recovery;

        for (const auto& [nowMs, expected] : c.ends)
            EXPECT_EQ (recovery.contentProcessEnded (nowMs), expected) << c.name << " at " << nowMs;
    }
}

TEST (WebContentRecovery, ReasonsReadAsOneLogLine)
{
    EXPECT_EQ (WebContentRecovery::describeReason ("crashed"), "crashed");
    EXPECT_EQ (WebContentRecovery::describeReason (""), "no reason given");
    EXPECT_EQ (WebContentRecovery::describeReason (" \n "), "no reason given");
    EXPECT_EQ (WebContentRecovery::describeReason ("bad\nline\x1b[31m"), "bad line\\x1b[31m");
    EXPECT_EQ (WebContentRecovery::makeRepeatedEndText ("exceeded-memory-limit"),
               "The Varnel page stopped twice within a minute (exceeded-memory-limit), so it was not loaded again.");
}
