#include "DragOutFileName.h"
#include "FolderLease.h"
#include "NativeBridgeSession.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <fcntl.h>
    #include <sys/file.h>
    #include <unistd.h>
#endif

using namespace varnel;

namespace
{
class FolderSweep : public ::testing::Test
{
protected:
    juce::File root { varnel::test::makeScratchFolder ("varnel-sweep-test") };
    juce::File folder { root.getChildFile ("VST Drag Out") };
    juce::Time now = juce::Time::getCurrentTime();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { root.deleteRecursively(); }

    // An entry last modified the given time ago.
    juce::File entry (const juce::String& name, juce::RelativeTime age, bool directory = false)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (directory ? file.getChildFile ("take.wav").create().wasOk() : file.replaceWithText ("RIFF"));
        EXPECT_TRUE (file.setLastModificationTime (now - age));
        return file;
    }

    // A lease file as another instance leaves it: its time, and a lock only while it runs.
    juce::File leaseTakenAt (juce::Time taken)
    {
        const auto file = getLeaseFolder (folder).getChildFile (juce::Uuid().toString() + ".lock");
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithText (juce::String (taken.toMilliseconds())));
        return file;
    }

    static bool anyPart (const juce::File& file) { return file.getFileName().endsWith (".part"); }
};

const juce::String transferId = "0123456789abcdef0123456789abcdef";
} // namespace

TEST_F (FolderSweep, OnlyLeftoversOlderThanADayGo)
{
    struct Case
    {
        const char* name;
        juce::RelativeTime age;
        bool swept;
    };
    const Case cases[] = {
        { "mix.wav.0123456789abcdef0123456789abcdef.part", juce::RelativeTime::hours (25), true },
        { "mix.wav.0123456789abcdef0123456789abcdee.part", juce::RelativeTime::hours (23), false }, // a transfer still under way
        { "mix.wav", juce::RelativeTime::days (400), false }, // a finished export: a project may use it where it is
        { "notes.part", juce::RelativeTime::days (400), false },
        { "mix.wav.0123456789ABCDEF0123456789ABCDEF.part", juce::RelativeTime::days (400), false },
        { "mix.wav.0123456789abcdef0123456789abcdef.part.wav", juce::RelativeTime::days (400), false },
    };

    for (const auto& c : cases)
        entry (c.name, c.age);

    EXPECT_EQ (sweepLeftovers (folder, isDragOutStagingFile, now), 1);

    for (const auto& c : cases)
        EXPECT_EQ (folder.getChildFile (c.name).exists(), ! c.swept) << c.name;

    // A directory under a staging name is not one.
    entry ("x." + transferId + ".part", juce::RelativeTime::days (3), true);
    EXPECT_EQ (sweepLeftovers (folder, isDragOutStagingFile, now), 0);

    // No folder, nothing to do.
    EXPECT_EQ (sweepLeftovers (root.getChildFile ("missing"), anyPart, now), 0);
}

TEST_F (FolderSweep, ALiveLeaseKeepsWhatCameAfterItAndADeadOneNothing)
{
    const auto old = entry ("old." + transferId + ".part", juce::RelativeTime::days (5));
    const auto recent = entry ("recent." + transferId + ".part", juce::RelativeTime::hours (36));

    // A lease nobody holds (its host crashed) protects nothing and is cleared away.
    const auto dead = leaseTakenAt (now - juce::RelativeTime::days (6));
    EXPECT_EQ (sweepLeftovers (folder, anyPart, now - juce::RelativeTime::days (1)), 1);
    EXPECT_FALSE (old.exists());
    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (recent.exists()); // not yet a day old at that time

    // This module's own lease, taken now: everything from before it may go, nothing after.
    holdFolderLease (folder);
    const auto leases = getLeaseFolder (folder).findChildFiles (juce::File::findFiles, false, "*.lock");
    ASSERT_EQ (leases.size(), 1);
    const auto mine = entry ("mine." + transferId + ".part", juce::RelativeTime::seconds (-10));
    EXPECT_EQ (sweepLeftovers (folder, anyPart, now + juce::RelativeTime::days (30)), 1);
    EXPECT_FALSE (recent.exists());
    EXPECT_TRUE (mine.exists());
    EXPECT_TRUE (leases[0].existsAsFile());

    // Held again: one lease, not another.
    holdFolderLease (folder);
    EXPECT_EQ (getLeaseFolder (folder).getNumberOfChildFiles (juce::File::findFiles), 1);

    // Its file deleted under it (the folder wiped): the next hold takes a new one.
    getLeaseFolder (folder).deleteRecursively();
    holdFolderLease (folder);
    EXPECT_EQ (getLeaseFolder (folder).getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_EQ (sweepLeftovers (folder, anyPart, now + juce::RelativeTime::days (30)), 0);
    EXPECT_TRUE (mine.exists());
}

TEST_F (FolderSweep, AnUnreadableLeaseKeepsEverything)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    const auto old = entry ("old." + transferId + ".part", juce::RelativeTime::days (5));
    const auto lease = leaseTakenAt (now);
    ASSERT_TRUE (lease.replaceWithText ("not a time"));

    const auto descriptor = ::open (lease.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (descriptor, 0);
    ASSERT_EQ (::flock (descriptor, LOCK_SH), 0);
    EXPECT_EQ (sweepLeftovers (folder, anyPart, now), 0);
    EXPECT_TRUE (old.exists());

    ::close (descriptor);
    EXPECT_EQ (sweepLeftovers (folder, anyPart, now), 1);
#endif
}

#if JUCE_LINUX
// Two hosts at once: another process holds its lease (as a running host does)
// while this one sweeps, and ends (as a crashed host does).
TEST_F (FolderSweep, AnotherProcessesLeaseHoldsUntilThatProcessEnds)
{
    const auto before = entry ("before." + transferId + ".part", juce::RelativeTime::days (9));
    const auto theirs = entry ("theirs." + transferId + ".part", juce::RelativeTime::days (4));
    const auto lease = leaseTakenAt (now - juce::RelativeTime::days (5));

    juce::ChildProcess otherHost;
    // One process that locks the lease shared and lives on (as sleep, in its place) until killed.
    ASSERT_TRUE (otherHost.start (juce::StringArray { "flock", "--shared", "--no-fork", lease.getFullPathName(), "sleep", "60" }, 0));

    // Until its lock is in place the lease looks dead, and a sweep would clear it away.
    const auto isLocked = [&]
    {
        const auto descriptor = ::open (lease.getFullPathName().toRawUTF8(), O_RDONLY);
        const auto locked = ::flock (descriptor, LOCK_EX | LOCK_NB) != 0;
        ::close (descriptor);
        return locked;
    };
    for (int i = 0; i < 2000 && ! isLocked(); ++i)
        juce::Thread::sleep (5);
    ASSERT_TRUE (isLocked());

    EXPECT_EQ (sweepLeftovers (folder, anyPart, now), 1);
    EXPECT_FALSE (before.exists());
    EXPECT_TRUE (theirs.exists());
    EXPECT_TRUE (lease.existsAsFile());

    ASSERT_TRUE (otherHost.kill());
    otherHost.waitForProcessToFinish (10000);

    EXPECT_EQ (sweepLeftovers (folder, anyPart, now), 1);
    EXPECT_FALSE (theirs.exists());
    EXPECT_FALSE (lease.exists());
}
#endif

TEST_F (FolderSweep, OncePerFolderForTheModulesLife)
{
    const auto first = entry ("a." + transferId + ".part", juce::RelativeTime::days (3));
    sweepLeftoversOnce (folder, isDragOutStagingFile);
    EXPECT_FALSE (first.exists());

    // The next editor of this module does not sweep again.
    const auto second = entry ("b." + transferId + ".part", juce::RelativeTime::days (3));
    sweepLeftoversOnce (folder, isDragOutStagingFile);
    EXPECT_TRUE (second.exists());
}

TEST_F (FolderSweep, ATransferHoldsTheCacheFoldersLeaseBeforeItsStagingFileExists)
{
    NativeBridgeSession session (folder, "vst3");
    auto payload = new juce::DynamicObject();
    payload->setProperty ("filename", "mix.wav");
    const auto begun = session.handleBridgeCall ("beginCachedArtifactWrite", juce::var (payload));
    ASSERT_TRUE ((bool) begun["ok"]);

    const auto staging = folder.getChildFile (getDragOutStagingFileName ("mix.wav", begun["transferId"].toString()));
    ASSERT_TRUE (isDragOutStagingFile (staging));

    // Days later, another instance's sweep leaves it alone while this one runs.
    EXPECT_EQ (sweepLeftovers (folder, isDragOutStagingFile, now + juce::RelativeTime::days (3)), 0);
    EXPECT_TRUE (staging.existsAsFile());

    // The folder lists only the session's own files.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
