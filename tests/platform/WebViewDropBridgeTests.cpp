/*
 * Tests the drop bridge core, its free helpers and its facade by driving them through fakes. A
 * Recorder turns every callback and diagnostic into one string, FakePasteboard serves whatever
 * types and payloads a case sets, FakeReceiver stands in for file-promise receivers, and
 * FakeMessageThread holds posted and delayed work until the test runs it. Each DropBridgeTest
 * builds a fresh core on a temporary drops root, and drop() enables it, performs one drop and
 * returns the events after "accepted". Promise tests then call the stored readers and run the
 * posted work, which mimics files arriving off the message thread. Later groups cover drag-source
 * rules, runtime subclass naming and reuse, the facade's install and unhook order, and overlay
 * geometry.
 */
#include "FolderLease.h"
#include "VarnelWebViewDropBridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace varnel;

namespace
{
// Every callback and diagnostic, in order, as one line each.
struct Recorder
{
    // Appended in call order. Tests compare whole vectors, so both the order and the count of
    // callbacks and diagnostics are checked.
    std::vector<juce::String> events;
    std::optional<juce::StringArray> takes; // what the owner takes; unset: every file

    // Every lambda captures this, so the Recorder must outlive any core given these callbacks. In
    // DropBridgeTest the recorder is declared before the core, so it is built first and destroyed
    // last.
    WebViewDropCallbacks callbacks()
    {
        WebViewDropCallbacks c;
        c.onDragEntered = [this]
        { events.push_back ("entered"); };
        c.onDragExited = [this]
        { events.push_back ("exited"); };
        c.onDropAccepted = [this]
        { events.push_back ("accepted"); };
        c.onFilesReceived = [this] (const juce::StringArray& files, const juce::StringArray& owned)
        {
            events.push_back ("files [" + files.joinIntoString (",") + "] owned [" + owned.joinIntoString (",") + "]");
            // With takes unset, the owner keeps every file it is offered. An empty array makes it
            // keep none, which the deletion tests use to see untaken copies removed.
            return takes.value_or (files);
        };
        c.onTextReceived = [this] (juce::String text)
        { events.push_back ("text " + text); };
        c.onDropFailed = [this] (juce::String message)
        { events.push_back ("failed " + message); };
        c.onDiagnostic = [this] (juce::String type, juce::var details)
        {
            // Diagnostics with void details record only their type. Others append the details as
            // one-line JSON, which is why the expected strings read like {"types": [...]} on a
            // single line.
            events.push_back (type + (details.isVoid() ? juce::String() : " " + juce::JSON::toString (details, true)));
        };
        return c;
    }
};

// Pairs the directory a receiver was told to write into with the reader it was handed. Tests call
// the reader later, once per file, to simulate an arrival.
struct PendingReader
{
    juce::File destination;
    std::function<void (const PromisedFile&)> reader;
};

// Contents whose write succeeds only when constructed writable. A false flag lets a case exercise
// the fall-through from unwritable contents to text.
class FakeContents : public DroppedFileContents
{
public:
    FakeContents (juce::String name, bool writable)
        : preferredName (std::move (name))
        , canWrite (writable)
    {
    }
    juce::String getPreferredFilename() const override { return preferredName; }
    // The short-circuit means a non-writable fake never touches the disk, so nothing is left under
    // the drops root.
    bool writeTo (const juce::File& target) override { return canWrite && target.replaceWithText ("RIFF"); }

private:
    juce::String preferredName;
    bool canWrite;
};

// Like the platform's receiver, it knows the promised file names only once called in.
class FakeReceiver : public FilePromiseReceiver
{
public:
    // Keeps a reference to the fixture's reader list, so that vector must outlive every receiver
    // made from it.
    FakeReceiver (PromisedFileCounts c, bool fileUrlToo, std::vector<PendingReader>& pendingReaders)
        : counts (c)
        , alsoFileUrl (fileUrlToo)
        , pending (pendingReaders)
    {
    }
    // Until receive has been called, the name count reads as zero and only the type count is real.
    // This lets tests check that the core re-reads the counts after calling in, as a platform
    // receiver requires.
    PromisedFileCounts getPromisedFileCounts() const override { return { counts.fileTypes, calledIn ? counts.fileNames : 0 }; }
    bool isAlsoOfferedAsFileUrl() const override { return alsoFileUrl; }
    // Only records the call and queues the reader. Nothing arrives until a test invokes the queued
    // reader itself.
    void receive (const juce::File& destination, std::function<void (const PromisedFile&)> reader) override
    {
        calledIn = true;
        pending.push_back ({ destination, std::move (reader) });
    }

private:
    PromisedFileCounts counts;
    bool alsoFileUrl;
    bool calledIn = false;
    std::vector<PendingReader>& pending;
};

// The message thread as the test drives it: work posted from any thread waits
// until the test runs it; delayed work waits until the test fires it.
struct FakeMessageThread : MessageThreadQueue
{
    // Takes the lock because reader threads post concurrently. It notifies after the lock is
    // released, so a woken waiter does not block at once on the lock still being held.
    void post (std::function<void()> work) override
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            posted.push_back (std::move (work));
        }
        arrived.notify_all();
    }

    // Records every requested delay so a test can assert the watchdog period. The work is kept
    // until fireDelayed or a test invokes it by hand.
    void postAfter (int milliseconds, std::function<void()> work) override
    {
        delays.push_back (milliseconds);
        delayed.push_back (std::move (work));
    }

    // Waits up to 20 seconds for at least count items to be queued since the last runPosted. The
    // predicate guards against spurious wake-ups, and a timeout returns false so ASSERT_TRUE fails
    // instead of hanging the run.
    bool waitForPosted (size_t count)
    {
        std::unique_lock<std::mutex> hold (lock);
        return arrived.wait_for (hold, std::chrono::seconds (20), [&]
                                 { return posted.size() >= count; });
    }

    // Swaps the queue out under the lock and runs the work outside it. Reader threads can then
    // keep posting without deadlocking, and anything posted meanwhile waits for the next call.
    void runPosted()
    {
        std::deque<std::function<void()>> due;
        {
            const std::lock_guard<std::mutex> hold (lock);
            due.swap (posted);
        }
        for (auto& work : due)
            work();
    }

    // Moves the list out first, so work that re-arms a watchdog through postAfter lands in a fresh
    // list and is not run in this pass. The clear puts the moved-from vector in a known empty
    // state.
    void fireDelayed()
    {
        auto due = std::move (delayed);
        delayed.clear();
        for (auto& work : due)
            work();
    }

    // Used by TearDown so no queued work outlives the test. It leaves delays alone.
    void clear()
    {
        const std::lock_guard<std::mutex> hold (lock);
        posted.clear();
        delayed.clear();
    }

    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::function<void()>> posted;
    std::vector<std::function<void()>> delayed;
    // Every delay ever requested, in order; neither fireDelayed nor clear empties it.
    std::vector<int> delays;
};

// A pasteboard holding whatever a test puts on it; "has" means both listed and available.
struct FakePasteboard : DropPasteboard
{
    // Calls onDestroyed so threaded tests can record which thread released the last reference to
    // the pasteboard.
    ~FakePasteboard() override
    {
        if (onDestroyed)
            onDestroyed();
    }

    // What getTypeNames reports and what the "pasteboard" diagnostics print. It is separate from
    // types, which alone drives hasType, so a pasteboard can list a type name yet still have
    // nothing readable.
    juce::StringArray typeNames { "public.file-url" };
    std::set<DropPasteboardType> types;
    juce::StringArray fileUrlPaths;
    juce::var filenames;
    juce::String urlFilePath;
    std::optional<std::pair<juce::String, bool>> contents; // preferred name, writable
    std::vector<PromisedFileCounts> promisedFileCounts; // one receiver per entry
    std::set<size_t> promisesWithFileUrls; // receivers whose item carries a file URL too
    // Dereferenced by readFilePromiseReceivers whenever promisedFileCounts is non-empty, so it
    // must be set first; promisePasteboard sets it to the fixture's list.
    std::vector<PendingReader>* pendingReaders = nullptr;
    juce::String text;
    std::function<void()> onDestroyed;
    // Mutable because hasAvailableType is const. The count lets a test prove that drag updates do
    // not re-read the pasteboard.
    mutable int availabilityReads = 0;

    juce::StringArray getTypeNames() const override { return typeNames; }
    bool hasType (DropPasteboardType type) const override { return types.count (type) != 0; }
    // True when any wanted type is in types. An empty wanted list gives false.
    bool hasAvailableType (const std::vector<DropPasteboardType>& wanted) const override
    {
        ++availabilityReads;
        return std::any_of (wanted.begin(), wanted.end(), [this] (auto t)
                            { return hasType (t); });
    }
    juce::StringArray readFileUrlPaths() override { return fileUrlPaths; }
    juce::var readFilenamesPropertyList() override { return filenames; }
    juce::String readUrlFilePath() override { return urlFilePath; }
    // Null when no contents are set; otherwise a fresh FakeContents on each call.
    std::unique_ptr<DroppedFileContents> readFileContents() override
    {
        return contents ? std::make_unique<FakeContents> (contents->first, contents->second) : nullptr;
    }
    // Builds one receiver per counts entry, flagging index i as also offered by file URL when i is
    // in promisesWithFileUrls. Every call builds new receivers.
    std::vector<std::unique_ptr<FilePromiseReceiver>> readFilePromiseReceivers() override
    {
        std::vector<std::unique_ptr<FilePromiseReceiver>> receivers;
        for (size_t i = 0; i < promisedFileCounts.size(); ++i)
            receivers.push_back (std::make_unique<FakeReceiver> (promisedFileCounts[i], promisesWithFileUrls.count (i) != 0, *pendingReaders));
        return receivers;
    }
    juce::String readString() override { return text; }
};

// Lists only the file-URL type, with no paths. Tests add paths or replace the types as each case
// needs.
std::shared_ptr<FakePasteboard> fileUrlPasteboard()
{
    auto pasteboard = std::make_shared<FakePasteboard>();
    pasteboard->types = { DropPasteboardType::fileUrl };
    return pasteboard;
}

// The fields are filled positionally: a success carries a path and sets the first flag, and an
// error sets the second flag and carries a message. The failure table also builds a result with
// neither flag set.
PromisedFile promisedFile (const juce::String& path) { return { path, true, false, {} }; }
PromisedFile promiseError (const juce::String& message) { return { {}, false, true, message }; }

// The JSON the diagnostics print for the default typeNames.
const juce::String urlTypes = R"({"types": ["public.file-url"]})";

// Each receiver promises one type and, once called in, one name, so it expects exactly one file.
std::vector<PromisedFileCounts> oneFileEach (size_t receivers) { return std::vector<PromisedFileCounts> (receivers, { 1, 1 }); }

class DropBridgeTest : public ::testing::Test
{
protected:
    // Gives a unique path in the temporary directory, which is then used as the drops root
    // directory. TearDown removes that directory and its lease folder.
    juce::TemporaryFile dropsRootHolder { "drops" };
    juce::File dropsRoot = dropsRootHolder.getFile();
    Recorder recorder;
    // Declared after recorder and dropsRoot, which its initializer reads. Members are built in
    // declaration order, so moving this line earlier would read them before they exist.
    std::unique_ptr<WebViewDropBridgeCore> core = std::make_unique<WebViewDropBridgeCore> (recorder.callbacks(), dropsRoot);
    std::shared_ptr<FakeMessageThread> messageThread = std::make_shared<FakeMessageThread>();
    std::vector<PendingReader> pendingReaders;

    // Every fixture test gets the fake queue; the one that needs no queue sets it to null itself.
    void SetUp() override { core->setMessageThreadQueue (messageThread); }

    // The queue is cleared first so no held work runs later against a destroyed core. Then the
    // drops root and the lease folder found by getLeaseFolder are removed.
    void TearDown() override
    {
        messageThread->clear();
        dropsRoot.deleteRecursively();
        getLeaseFolder (dropsRoot).deleteRecursively();
    }

    // A reader reports one file; the message thread then takes it.
    void deliver (size_t reader, const PromisedFile& file)
    {
        // at() throws on a wrong reader index rather than reading past the end. The reader only
        // posts, so runPosted is what actually hands the file to the core.
        pendingReaders.at (reader).reader (file);
        messageThread->runPosted();
    }

    // A pasteboard that lists only promise receiver types, with one receiver per counts entry, all
    // queuing their readers in the fixture's pendingReaders.
    std::shared_ptr<FakePasteboard> promisePasteboard (std::vector<PromisedFileCounts> counts)
    {
        auto pasteboard = std::make_shared<FakePasteboard>();
        pasteboard->typeNames = { "com.apple.NSFilePromiseItemMetaData" };
        pasteboard->types = { DropPasteboardType::promiseReceiverTypes };
        pasteboard->promisedFileCounts = std::move (counts);
        pasteboard->pendingReaders = &pendingReaders;
        return pasteboard;
    }

    // Performs the drop and returns the events after "accepted".
    std::vector<juce::String> drop (std::shared_ptr<FakePasteboard> pasteboard)
    {
        // Clears the events first so the result holds only this drop. It checks that performDrop
        // accepts and that "accepted" comes first.
        core->setEnabled (true);
        recorder.events.clear();
        EXPECT_TRUE (core->performDrop (std::move (pasteboard)));
        EXPECT_FALSE (recorder.events.empty());
        EXPECT_EQ (recorder.events.front(), "accepted");
        // If nothing was recorded, the slice starts at begin, which keeps the range valid instead
        // of stepping past the end.
        return { recorder.events.begin() + (recorder.events.empty() ? 0 : 1), recorder.events.end() };
    }
};
} // namespace

TEST (DropOperation, ChosenFromWhatTheMaskOffersLeastGivenUpFirst)
{
    // A bit outside every operation the chooser may pick, so it must yield none.
    constexpr unsigned deleteOperation = 32;
    struct Case
    {
        unsigned mask, expected;
    };
    // The cases fix a preference order: copy before generic, generic before privateOperation,
    // privateOperation before move, link before move. An all-bits mask gives copy, and a mask of
    // move alone is accepted.
    for (auto c : { Case { DragOperation::copy | DragOperation::generic, DragOperation::copy },
                    Case { DragOperation::generic | DragOperation::privateOperation, DragOperation::generic },
                    Case { DragOperation::privateOperation, DragOperation::privateOperation },
                    Case { DragOperation::move, DragOperation::move }, // a source that only moves is no longer refused
                    Case { DragOperation::link, DragOperation::link },
                    Case { DragOperation::link | DragOperation::move, DragOperation::link },
                    Case { DragOperation::move | DragOperation::privateOperation, DragOperation::privateOperation },
                    Case { 0xffffffffu, DragOperation::copy },
                    Case { deleteOperation, DragOperation::none },
                    Case { DragOperation::none, DragOperation::none } })
        EXPECT_EQ (chooseDragOperation (c.mask), c.expected) << "mask " << c.mask;
}

TEST_F (DropBridgeTest, DragThatLeavesReportsEntryThenExitAndEnd)
{
    auto pasteboard = fileUrlPasteboard();
    core->setEnabled (true);

    // Entry answers with the operation the mask allows, and each update answers afresh from its
    // own mask.
    EXPECT_EQ (core->dragEntered (pasteboard.get(), DragOperation::generic, DragSource::otherApplication), DragOperation::generic);
    EXPECT_EQ (core->dragUpdated (DragOperation::move), DragOperation::move);
    core->dragExited();
    core->dragEnded();

    // Entry and exit each emit a diagnostic followed by a callback. The end emits its own
    // diagnostic and then tells the owner "exited" once more.
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "mac-webview-drop-entered " + urlTypes, "entered", "mac-webview-drop-exited", "exited", "mac-webview-drop-ended", "exited" }));
}

TEST_F (DropBridgeTest, DisabledEntryIsRefusedButExitAndEndStillReport)
{
    auto pasteboard = fileUrlPasteboard();

    // While disabled, entry emits only the disabled diagnostic and no "entered" callback. Updates,
    // prepare and perform all refuse.
    EXPECT_EQ (core->dragEntered (pasteboard.get(), DragOperation::copy, DragSource::otherApplication), DragOperation::none);
    EXPECT_EQ (core->dragUpdated (DragOperation::copy), DragOperation::none);
    EXPECT_FALSE (core->prepareForDrop (pasteboard.get()));
    EXPECT_FALSE (core->performDrop (pasteboard));
    core->dragExited();
    core->dragEnded();

    // Exit and end still report to the owner, even though entry was refused.
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "mac-webview-drop-disabled " + urlTypes, "mac-webview-drop-exited", "exited", "mac-webview-drop-ended", "exited" }));
}

// After a drop, exit and end say nothing. A disabled entry emits only its diagnostic, and an entry
// with no readable type emits nothing. Only an acceptable entry makes the next exit report again.
TEST_F (DropBridgeTest, AfterADropExitAndEndAreSilentUntilTheNextAcceptableEntry)
{
    auto pasteboard = fileUrlPasteboard();
    pasteboard->fileUrlPaths = { "/a.wav" };
    core->setEnabled (true);

    core->dragEntered (pasteboard.get(), DragOperation::copy, DragSource::otherApplication);
    EXPECT_TRUE (core->prepareForDrop (pasteboard.get()));
    EXPECT_TRUE (core->performDrop (pasteboard));
    recorder.events.clear();
    core->dragExited();
    core->dragEnded();

    // Neither a refused entry nor an unacceptable one starts a new drag.
    core->setEnabled (false);
    core->dragEntered (pasteboard.get(), DragOperation::copy, DragSource::otherApplication);
    core->setEnabled (true);
    FakePasteboard textless;
    // The default type name is still listed, but with no types set hasType is false for all, so a
    // listed name alone does not make a pasteboard acceptable.
    textless.types.clear();
    core->dragEntered (&textless, DragOperation::copy, DragSource::otherApplication);
    core->dragEnded();
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "mac-webview-drop-disabled " + urlTypes }));

    core->dragEntered (pasteboard.get(), DragOperation::copy, DragSource::otherApplication);
    core->dragExited();
    EXPECT_EQ (recorder.events.back(), "exited");
}

// A null pasteboard and one with no known types are refused with no events at all, not even the
// disabled diagnostic.
TEST_F (DropBridgeTest, MissingOrUnacceptablePasteboardIsRefusedSilently)
{
    FakePasteboard foreign;
    foreign.typeNames = { "com.example.private" };
    core->setEnabled (true);

    for (auto* pasteboard : { (DropPasteboard*) nullptr, (DropPasteboard*) &foreign })
    {
        EXPECT_EQ (core->dragEntered (pasteboard, DragOperation::copy, DragSource::otherApplication), DragOperation::none);
        EXPECT_EQ (core->dragUpdated (DragOperation::copy), DragOperation::none);
        EXPECT_FALSE (core->prepareForDrop (pasteboard));
    }
    EXPECT_FALSE (core->performDrop (nullptr));
    // performDrop takes a shared pointer, so the foreign pasteboard is copied into one.
    EXPECT_FALSE (core->performDrop (std::make_shared<FakePasteboard> (foreign)));
    EXPECT_TRUE (recorder.events.empty());
}

// Paths are gathered from file URLs, then the file-name list, then the URL. Duplicates and
// non-strings are dropped, and order is kept by first sight.
TEST_F (DropBridgeTest, PathsFromEveryFileTypeAreCollectedOnceInOrder)
{
    auto pasteboard = fileUrlPasteboard();
    pasteboard->types.insert ({ DropPasteboardType::filenames, DropPasteboardType::url });
    pasteboard->fileUrlPaths = { "/x/b.wav", "/x/a.wav" };
    // Traced: b and a come from the URLs. In the list, a is a duplicate and 7 is not a string,
    // while A is kept because matching is case-sensitive, and c is new. The URL's b is a
    // duplicate, which gives four files.
    pasteboard->filenames = juce::Array<juce::var> { "/x/a.wav", 7, "/x/A.wav", "/x/c.wav" };
    pasteboard->urlFilePath = "/x/b.wav";

    EXPECT_EQ (drop (pasteboard),
               (std::vector<juce::String> {
                   R"(mac-webview-files-dropped {"fileCount": 4, "ownedFileCount": 0, "pasteboard": {"types": ["public.file-url"]}})",
                   "files [/x/b.wav,/x/a.wav,/x/A.wav,/x/c.wav] owned []" }));
}

// With only the file-URL and string types listed, the file-name list and URL are ignored. The URL
// paths are empty, so the drop falls through to text.
TEST_F (DropBridgeTest, FileNameListAndUrlAreReadOnlyWhenTheirTypesAreListed)
{
    auto pasteboard = fileUrlPasteboard();
    pasteboard->types = { DropPasteboardType::fileUrl, DropPasteboardType::string };
    pasteboard->filenames = juce::Array<juce::var> { "/x/a.wav" };
    pasteboard->urlFilePath = "/x/b.wav";
    pasteboard->text = "hello";

    EXPECT_EQ (drop (pasteboard).back(), "text hello");
}

// Contents are written under a fresh directory and reported as both files and owned files. Blank
// or empty names become "dropped-audio", a leading space is kept, directory parts are stripped to
// the last component, and a name that resolves to a parent reference also falls back to the
// default.
TEST_F (DropBridgeTest, FileContentsAreWrittenIntoAFreshDropDirectoryAsOwnedFiles)
{
    struct Case
    {
        juce::String preferredName, writtenName;
    };
    for (auto c : { Case { "   ", "dropped-audio" },
                    Case { {}, "dropped-audio" },
                    Case { " take 1.wav", " take 1.wav" },
                    Case { "../../escape.wav", "escape.wav" },
                    Case { "dir/..", "dropped-audio" } })
    {
        auto pasteboard = fileUrlPasteboard();
        pasteboard->types = { DropPasteboardType::fileContents };
        pasteboard->contents = std::make_pair (c.preferredName, true);

        auto events = drop (pasteboard);

        ASSERT_EQ (events.size(), 2u) << c.preferredName;
        auto written = dropsRoot.findChildFiles (juce::File::findFiles, true);
        ASSERT_EQ (written.size(), 1) << c.preferredName;
        EXPECT_EQ (written[0].getFileName(), c.writtenName);
        auto path = written[0].getFullPathName();
        EXPECT_EQ (written[0].getParentDirectory().getParentDirectory(), dropsRoot);
        // The drop directory's name is 32 lowercase hex digits, directly under the drops root.
        EXPECT_TRUE (written[0].getParentDirectory().getFileName().containsOnly ("0123456789abcdef"));
        EXPECT_EQ (written[0].getParentDirectory().getFileName().length(), 32);
        EXPECT_EQ (events[1], "files [" + path + "] owned [" + path + "]");
        EXPECT_TRUE (events[0].contains (R"("fileCount": 1, "ownedFileCount": 1)"));
        // Removing the root lets the next case see exactly one written file.
        dropsRoot.deleteRecursively();
    }
}

// A fresh drop directory is made first, under this module's lease. Then leftovers aged three days
// are planted beside it. sweepLeftovers returns how many entries it removed.
TEST_F (DropBridgeTest, DropDirectoriesAreMadeUnderALeaseAndOnlyLeftoversAreSwept)
{
    const auto now = juce::Time::getCurrentTime();
    const auto made = makeDropDirectory (dropsRoot);
    ASSERT_TRUE (made.isDirectory());

    // A crashed host's drop from three days ago, and things that are not drops at all.
    const auto leftover = dropsRoot.getChildFile (juce::Uuid().toString());
    const auto notADrop = dropsRoot.getChildFile ("notes");
    const auto upperCase = dropsRoot.getChildFile (juce::Uuid().toString().toUpperCase());
    const auto plainFile = dropsRoot.getChildFile (juce::Uuid().toString());
    for (const auto& directory : { leftover, notADrop, upperCase })
        ASSERT_TRUE (directory.getChildFile ("take.wav").create());
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    const auto linked = dropsRoot.getChildFile (juce::Uuid().toString());
    // Creates a symbolic link with a drop-like name pointing at the leftover. The sweep still
    // returns 1, so the link is not counted as a second drop.
    ASSERT_TRUE (leftover.createSymbolicLink (linked, false));
    for (const auto& entry : { leftover, notADrop, upperCase, plainFile })
        ASSERT_TRUE (entry.setLastModificationTime (now - juce::RelativeTime::days (3)));

    // Only the lowercase-UUID directory goes. The "notes" directory, the uppercase UUID directory
    // and the plain file with a UUID name all stay.
    EXPECT_EQ (sweepLeftovers (dropsRoot, isDropDirectory, now), 1);
    EXPECT_FALSE (leftover.exists());
    for (const auto& kept : { made, notADrop, upperCase, plainFile })
        EXPECT_TRUE (kept.exists()) << kept.getFileName();

    // This module still holds its lease: its own drop stays however late the sweep.
    EXPECT_EQ (sweepLeftovers (dropsRoot, isDropDirectory, now + juce::RelativeTime::days (7)), 0);
    EXPECT_TRUE (made.isDirectory());
    // The link is removed by hand once the test is done.
    linked.deleteFile();
}

// Runs the same drop twice: once with the owner taking everything, once with it taking nothing.
TEST_F (DropBridgeTest, CopiesTheOwnerDidNotTakeAreDeletedWithTheirDropDirectory)
{
    // A file the user dragged from disk is never the bridge's to delete, taken or not.
    const auto outside = dropsRoot.getSiblingFile ("outside-" + juce::Uuid().toString() + ".wav");
    ASSERT_TRUE (outside.replaceWithText ("RIFF"));

    for (const auto takesCopy : { true, false })
    {
        // An unset optional means every file is taken; an empty array means none is.
        recorder.takes = takesCopy ? std::optional<juce::StringArray>() : juce::StringArray();
        auto pasteboard = fileUrlPasteboard();
        pasteboard->types = { DropPasteboardType::fileUrl, DropPasteboardType::fileContents };
        pasteboard->fileUrlPaths = { outside.getFullPathName() };
        pasteboard->contents = std::make_pair (juce::String (u8"Tönë 音 🎵.wav"), true);

        drop (pasteboard);

        // Two entries means the drop directory plus the written copy. Zero means the untaken copy
        // went together with its directory, while the root itself stays.
        EXPECT_EQ (dropsRoot.findChildFiles (juce::File::findFilesAndDirectories, true).size(), takesCopy ? 2 : 0) << takesCopy;
        EXPECT_TRUE (dropsRoot.isDirectory());
        EXPECT_TRUE (outside.existsAsFile());
        dropsRoot.deleteRecursively();
        // Recreated so the next pass starts from an existing, empty root.
        dropsRoot.createDirectory();
    }

    outside.deleteFile();
}

// Promised files the owner does not take are deleted, whether they are part of the batch, arrive
// late, or arrive after the bridge is gone.
TEST_F (DropBridgeTest, PromisedCopiesNobodyTakesAreDeleted)
{
    // Writes a real file into the reader's destination, delivers it, and returns it so the test
    // can check whether it still exists.
    const auto promiseInto = [this] (size_t reader, const juce::String& name)
    {
        const auto file = pendingReaders.at (reader).destination.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("RIFF"));
        deliver (reader, promisedFile (file.getFullPathName()));
        return file;
    };

    // The owner takes one of two; the other goes, and so does a file arriving
    // late (a further drop) that it does not take either.
    drop (promisePasteboard (oneFileEach (2)));
    const auto kept = promiseInto (0, u8"kept ключ.wav");
    // takes is set after the first delivery. The batch completes on the second, so both files are
    // handed over together and only the kept one is taken.
    recorder.takes = juce::StringArray (kept.getFullPathName());
    const auto refused = promiseInto (1, "refused.txt");
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_FALSE (refused.existsAsFile());

    // A delivery after the batch completed is handed over as a further drop. The owner still takes
    // only the kept file, so the late one is deleted.
    const auto late = promiseInto (0, "late.wav");
    EXPECT_FALSE (late.existsAsFile());
    EXPECT_TRUE (kept.existsAsFile());

    // A batch finishing after the bridge went has no owner at all.
    pendingReaders.clear();
    drop (promisePasteboard (oneFileEach (1)));
    const auto orphan = pendingReaders[0].destination.getChildFile ("orphan.wav");
    ASSERT_TRUE (orphan.replaceWithText ("RIFF"));
    // The reader posts its file, but the work runs only after the core is destroyed. That work
    // must remove both the file and its drop directory.
    pendingReaders[0].reader (promisedFile (orphan.getFullPathName()));
    core.reset();
    messageThread->runPosted();
    EXPECT_FALSE (orphan.exists());
    EXPECT_FALSE (orphan.getParentDirectory().exists());
}

// Drops that yield no files either deliver text or fail with the unreadable message. A blank
// expected entry means that event exists but its text is not checked.
TEST_F (DropBridgeTest, WhatADropYieldsWhenItHasNoFiles)
{
    struct Case
    {
        const char* name;
        std::function<void (FakePasteboard&)> setUp;
        std::vector<juce::String> expected;
    };
    // The failure as the Recorder records it, with its "failed " prefix.
    const juce::String unreadable = "failed Logic did not provide a readable audio file.";
    const Case cases[] = {
        { "text only",
          [] (auto& p)
          { p.types = { DropPasteboardType::string }; p.text = "/Users/a/take.wav"; },
          { R"(mac-webview-text-dropped {"textLength": 17, "pasteboard": {"types": ["public.file-url"]}})", "text /Users/a/take.wav" } },
        { "empty text",
          [] (auto& p)
          { p.types = { DropPasteboardType::string }; },
          { R"(mac-webview-drop-unreadable {"message": "Logic did not provide a readable audio file.", "pasteboard": {"types": ["public.file-url"]}})", unreadable } },
        { "text present but its type not listed",
          [] (auto& p)
          { p.types = { DropPasteboardType::url }; p.text = "x"; },
          { "", unreadable } },
        { "contents that cannot be written fall through to text",
          [] (auto& p)
          { p.types = { DropPasteboardType::fileContents, DropPasteboardType::string };
                         // Contents that cannot be written produce no file, so the listed string
                         // is read instead.
                         p.contents = std::make_pair (juce::String ("a.wav"), false); p.text = "t"; },
          { "", "text t" } },
        { "file-name list that is not an array",
          [] (auto& p)
          { p.types = { DropPasteboardType::filenames }; p.filenames = "/x/a.wav"; },
          { "", unreadable } },
    };

    for (auto& c : cases)
    {
        auto pasteboard = fileUrlPasteboard();
        c.setUp (*pasteboard);
        auto events = drop (pasteboard);
        ASSERT_EQ (events.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < events.size(); ++i)
        {
            if (c.expected[i].isNotEmpty())
            {
                EXPECT_EQ (events[i], c.expected[i]) << c.name;
            }
        }
        EXPECT_EQ (events.back(), c.expected.back()) << c.name;
    }
}

// Both file URLs are handed over at once. Only the promise whose item lacks a file URL is
// received, and it is reported as a batch of one.
TEST_F (DropBridgeTest, FilesFoundDirectlyComeAtOnceAndTheDragsPromisesFollowAsAFurtherDrop)
{
    // Three items: a file URL, a promise, and a promise whose item carries its file URL too.
    auto pasteboard = promisePasteboard (oneFileEach (2));
    pasteboard->types.insert (DropPasteboardType::fileUrl);
    pasteboard->fileUrlPaths = { "/x/a.wav", "/x/c.wav" };
    pasteboard->promisesWithFileUrls = { 1 };

    const auto events = drop (pasteboard);

    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[1], "files [/x/a.wav,/x/c.wav] owned []");
    EXPECT_TRUE (events[2].startsWith (R"(mac-webview-file-promise-receiving {"promiseCount": 1,)")) << events[2];
    ASSERT_EQ (pendingReaders.size(), 1u); // the item whose file came directly is not asked again

    recorder.events.clear();
    const auto promised = pendingReaders[0].destination.getChildFile ("b.wav").getFullPathName();
    // Promised files are reported as owned: here fileCount and ownedFileCount are both 1.
    deliver (0, promisedFile (promised));
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { R"(mac-webview-file-promise-resolved {"fileCount": 1, "ownedFileCount": 1})", "files [" + promised + "] owned [" + promised + "]" }));

    // A drag whose every promise is of an item read directly needs no batch at all.
    pendingReaders.clear();
    pasteboard = promisePasteboard (oneFileEach (1));
    pasteboard->types.insert (DropPasteboardType::fileUrl);
    pasteboard->fileUrlPaths = { "/x/a.wav" };
    pasteboard->promisesWithFileUrls = { 0 };
    // When every promised item was already read by URL, there is no receiving diagnostic and no
    // receiver is called in.
    EXPECT_EQ (drop (pasteboard), (std::vector<juce::String> { R"(mac-webview-files-dropped {"fileCount": 1, "ownedFileCount": 0, "pasteboard": {"types": ["com.apple.NSFilePromiseItemMetaData"]}})", "files [/x/a.wav] owned []" }));
    EXPECT_TRUE (pendingReaders.empty());
}

// Both receivers share one destination directly under the drops root. The batch reports nothing
// until its last result arrives, and the pasteboard stays alive until then.
TEST_F (DropBridgeTest, PromiseBatchReportsOnceWhenItsLastFileArrives)
{
    auto pasteboard = promisePasteboard (oneFileEach (2));
    std::weak_ptr<FakePasteboard> watched = pasteboard;

    auto events = drop (std::move (pasteboard));

    ASSERT_EQ (pendingReaders.size(), 2u);
    auto destination = pendingReaders[0].destination;
    EXPECT_EQ (pendingReaders[1].destination, destination);
    EXPECT_TRUE (destination.isDirectory());
    EXPECT_EQ (destination.getParentDirectory(), dropsRoot);
    // The destination path is embedded in the diagnostic JSON-escaped, through JSON::toString.
    EXPECT_EQ (events, (std::vector<juce::String> { R"(mac-webview-file-promise-receiving {"promiseCount": 2, "destination": )" + juce::JSON::toString (destination.getFullPathName()) + R"(, "pasteboard": {"types": ["com.apple.NSFilePromiseItemMetaData"]}})" }));

    recorder.events.clear();
    auto file = destination.getChildFile ("take.wav").getFullPathName();
    deliver (0, promisedFile (file));
    EXPECT_TRUE (recorder.events.empty());
    EXPECT_FALSE (watched.expired());

    // An error still counts toward completing the batch but adds no file. Completion also releases
    // the pasteboard.
    deliver (1, promiseError ("The source could not write the file."));
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { R"(mac-webview-file-promise-resolved {"fileCount": 1, "ownedFileCount": 1})", "files [" + file + "] owned [" + file + "]" }));
    EXPECT_TRUE (watched.expired());
}

// A batch whose results hold no file ends with a single failure.
TEST_F (DropBridgeTest, PromiseBatchThatGetsNoFileFails)
{
    struct Case
    {
        std::vector<PromisedFile> results;
        juce::String expected;
    };
    // Traced: two errors report the second message. An error followed by a result with neither
    // flag reports the first message. An error with an empty message falls back to the default
    // unreadable text.
    const Case cases[] = {
        { { promiseError ("first"), promiseError ("second") }, "failed second" },
        { { promiseError ("first"), { "https://example.invalid/a.wav", false, false, {} } }, "failed first" },
        { { promiseError ({}) }, "failed Logic did not provide a readable audio file." },
    };

    for (auto& c : cases)
    {
        pendingReaders.clear();
        drop (promisePasteboard (oneFileEach (c.results.size())));
        recorder.events.clear();

        for (size_t i = 0; i < c.results.size(); ++i)
            deliver (i, c.results[i]);

        EXPECT_EQ (recorder.events, std::vector<juce::String> { c.expected });
    }
}

// The expected file count is the larger of the type and name counts, never less than one. Traced:
// {1, 3} gives 3, and {0, 0} gives 1.
TEST (PromiseCount, TheLargerCountAndAtLeastOne)
{
    struct Case
    {
        PromisedFileCounts counts;
        int expected;
    };
    for (auto c : { Case { { 0, 0 }, 1 }, Case { { 1, 0 }, 1 }, Case { { 1, 3 }, 3 }, Case { { 3, 1 }, 3 }, Case { { 2, 2 }, 2 } })
        EXPECT_EQ (countPromisedFiles (c.counts), c.expected) << c.counts.fileTypes << " types, " << c.counts.fileNames << " names";
}

// Receiver 0 expects 3 files and receiver 1 expects 1, so the batch waits for four results. Here
// they are solo, 1, an error and 3.
TEST_F (DropBridgeTest, LegacyPromiserListingOneTypeForThreeFilesDeliversAllThree)
{
    // One type listed once, three names known once called in, and a second receiver.
    auto pasteboard = promisePasteboard ({ { 1, 3 }, { 1, 1 } });
    std::weak_ptr<FakePasteboard> watched = pasteboard;
    drop (std::move (pasteboard));
    ASSERT_EQ (pendingReaders.size(), 2u);
    recorder.events.clear();

    deliver (1, promisedFile ("/d/solo.wav"));
    deliver (0, promisedFile ("/d/1.wav"));
    deliver (0, promiseError ("busy"));
    // After three of four results, nothing is reported and the pasteboard is still held.
    EXPECT_TRUE (recorder.events.empty());
    EXPECT_FALSE (watched.expired());

    deliver (0, promisedFile ("/d/3.wav"));
    EXPECT_TRUE (watched.expired());
    // fileCount is 3 because the error carried no file. The files are listed in arrival order,
    // across receivers.
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { R"(mac-webview-file-promise-resolved {"fileCount": 3, "ownedFileCount": 3})", "files [/d/solo.wav,/d/1.wav,/d/3.wav] owned [/d/solo.wav,/d/1.wav,/d/3.wav]" }));

    // A reader that runs again after completion hands its file over as a further
    // drop; an error, or a file reported a second time, is only reported.
    recorder.events.clear();
    deliver (0, promisedFile ("/d/4.wav"));
    deliver (1, promiseError ("late"));
    deliver (0, promisedFile ("/d/1.wav"));
    // After completion, a new file is reported late and then handed over as its own drop. A late
    // error, or a path already delivered, is only reported.
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { R"(mac-webview-file-promise-late {"path": "/d/4.wav"})", "files [/d/4.wav] owned [/d/4.wav]", R"(mac-webview-file-promise-late {"message": "late"})", R"(mac-webview-file-promise-late {"path": "/d/1.wav"})" }));
}

// Three types and no names make the batch expect 3 files. A watchdog is armed at the drop.
TEST_F (DropBridgeTest, OverReportingPromiserCompletesWithWhatArrivedOnceTheWatchdogRunsOut)
{
    drop (promisePasteboard ({ { 3, 0 } }));
    recorder.events.clear();
    ASSERT_EQ (messageThread->delayed.size(), 1u);

    // Each arrival re-arms the watchdog; the one armed before it finds the batch moved on.
    deliver (0, promisedFile ("/d/only.wav"));
    EXPECT_TRUE (recorder.events.empty());
    ASSERT_EQ (messageThread->delayed.size(), 2u);
    // The delayed work is taken out by hand so the two watchdogs can be run one at a time, oldest
    // first.
    auto delayed = std::move (messageThread->delayed);
    messageThread->delayed.clear();
    delayed[0]();
    EXPECT_TRUE (recorder.events.empty());

    delayed[1]();
    // The newest watchdog times out the batch. It reports expected against received counts, then
    // completes with what arrived.
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { R"(mac-webview-file-promise-timed-out {"expectedFileCount": 3, "receivedFileCount": 1})", R"(mac-webview-file-promise-resolved {"fileCount": 1, "ownedFileCount": 1})", "files [/d/only.wav] owned [/d/only.wav]" }));
    EXPECT_EQ (messageThread->delays, (std::vector<int> { promiseBatchWatchdogMs, promiseBatchWatchdogMs }));
    // Pins the watchdog period at 30000 ms, the value both arming calls used.
    EXPECT_EQ (promiseBatchWatchdogMs, 30000);
}

TEST_F (DropBridgeTest, PromiserThatNeverWritesFailsAfterTheWatchdog)
{
    auto pasteboard = promisePasteboard (oneFileEach (2));
    std::weak_ptr<FakePasteboard> watched = pasteboard;
    drop (std::move (pasteboard));
    recorder.events.clear();

    // With nothing delivered, the watchdog times out, the failure follows, and the pasteboard is
    // released.
    messageThread->fireDelayed();
    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { R"(mac-webview-file-promise-timed-out {"expectedFileCount": 2, "receivedFileCount": 0})", "failed Logic did not provide a readable audio file." }));

    // A batch that completed on time ignores its watchdog.
    recorder.events.clear();
    pendingReaders.clear();
    drop (promisePasteboard (oneFileEach (1)));
    deliver (0, promisedFile ("/d/a.wav"));
    recorder.events.clear();
    messageThread->fireDelayed();
    // A batch that already completed ignores its watchdog when it fires.
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (DropBridgeTest, ABounceThatOutlastsTheWatchdogArrivesAsAFurtherDrop)
{
    drop (promisePasteboard (oneFileEach (2)));
    const auto destination = pendingReaders[0].destination;
    const auto verse = destination.getChildFile ("verse.wav");
    ASSERT_TRUE (verse.replaceWithText ("RIFF"));
    deliver (0, promisedFile (verse.getFullPathName()));
    recorder.events.clear();

    // 30 s without another file: what arrived is handed over.
    messageThread->fireDelayed();
    // The three events are the timed-out diagnostic, the resolved diagnostic, and the files handed
    // over.
    ASSERT_EQ (recorder.events.size(), 3u);
    EXPECT_EQ (recorder.events[2], "files [" + verse.getFullPathName() + "] owned [" + verse.getFullPathName() + "]");

    // The second bounce ends a minute later: a drop of its own, kept, not deleted as late.
    recorder.events.clear();
    const auto chorus = destination.getChildFile (juce::String::fromUTF8 (u8"chorus 合唱 🎶.wav"));
    ASSERT_TRUE (chorus.replaceWithText ("RIFF"));
    deliver (1, promisedFile (chorus.getFullPathName()));
    // The second file arrives late but is kept, because the owner takes everything. It is reported
    // late and handed over as its own drop.
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "mac-webview-file-promise-late {\"path\": " + juce::JSON::toString (chorus.getFullPathName()) + "}", "files [" + chorus.getFullPathName() + "] owned [" + chorus.getFullPathName() + "]" }));
    EXPECT_TRUE (chorus.existsAsFile());
    EXPECT_TRUE (verse.existsAsFile());
    // Late arrivals arm no further watchdog.
    EXPECT_TRUE (messageThread->delayed.empty());

    // One that got nothing in time failed; its file still comes when written.
    pendingReaders.clear();
    drop (promisePasteboard (oneFileEach (1)));
    messageThread->fireDelayed();
    recorder.events.clear();
    deliver (0, promisedFile ("/d/outro.wav"));
    // A batch that failed with nothing still hands over a file that arrives after the timeout.
    EXPECT_EQ (recorder.events.back(), "files [/d/outro.wav] owned [/d/outro.wav]");
}

// With no queue, a promise drop fails at once and no receiver is called in.
TEST_F (DropBridgeTest, WithoutAMessageThreadQueuePromisesAreNotRead)
{
    core->setMessageThreadQueue (nullptr);
    auto pasteboard = promisePasteboard (oneFileEach (1));

    EXPECT_EQ (drop (pasteboard).back(), "failed Logic did not provide a readable audio file.");
    EXPECT_TRUE (pendingReaders.empty());
}

TEST_F (DropBridgeTest, PromisesOutstandingWhenTheBridgeGoesDeliverNothing)
{
    auto pasteboard = promisePasteboard (oneFileEach (2));
    std::weak_ptr<FakePasteboard> watched = pasteboard;
    drop (std::move (pasteboard));
    recorder.events.clear();

    deliver (0, promisedFile ("/d/a.wav"));
    // This reader posts its file, but the work is not run before the core goes.
    pendingReaders[1].reader (promisedFile ("/d/b.wav"));
    core.reset();
    messageThread->runPosted();
    // Neither the posted work nor the watchdog reports anything once the core is gone, and the
    // pasteboard has been released.
    messageThread->fireDelayed();

    EXPECT_TRUE (recorder.events.empty());
    EXPECT_TRUE (watched.expired());
}

TEST (DragSourceRule, ADragFromAnyWebViewOfThisProcessIsTheWebViewsOwn)
{
    struct Case
    {
        const char* name;
        DragSourceFacts facts;
        DragSource expected;
    };
    // The fact flags are set positionally. All false means another application, and the first flag
    // alone means the host process. The second or third flag with the first means a web view, the
    // fourth with the first means the plug-in window, and the third flag wins over the fourth.
    for (auto c : { Case { "another application", {}, DragSource::otherApplication },
                    Case { "the host, another plug-in, a drag-out's helper", { true, false, false, false }, DragSource::hostProcess },
                    Case { "this editor's page", { true, true, false, false }, DragSource::webView },
                    Case { "another editor's page, or the host's", { true, false, true, false }, DragSource::webView },
                    Case { "this plug-in's window", { true, false, false, true }, DragSource::pluginWindow },
                    // A web view inside the plug-in's window is still a web view.
                    Case { "a page in this plug-in's window", { true, false, true, true }, DragSource::webView } })
    {
        EXPECT_EQ (classifyDragSource (c.facts), c.expected) << c.name;
        // Only web-view and plug-in-window drags are left to the web view.
        EXPECT_EQ (isLeftToWebView (classifyDragSource (c.facts)), c.expected != DragSource::otherApplication && c.expected != DragSource::hostProcess) << c.name;
    }
}

TEST (DragSourceRule, OnlyDragsFromOutsideThePlugInReachTheBridge)
{
    struct Case
    {
        DragSource source;
        bool leftToWebView;
    };
    for (auto c : { Case { DragSource::otherApplication, false },
                    Case { DragSource::hostProcess, false },
                    Case { DragSource::webView, true },
                    Case { DragSource::pluginWindow, true } })
        EXPECT_EQ (isLeftToWebView (c.source), c.leftToWebView) << (int) c.source;
}

// A drag-out counts as this plug-in's own only when it comes from the host process and carries the
// marker.
TEST (DragSourceRule, OnlyThisPlugInsDragOutsInThisProcessAreItsOwn)
{
    struct Case
    {
        DragSource source;
        bool marker, own;
    };
    for (auto c : { Case { DragSource::hostProcess, true, true }, // another instance, or the other format's
                    Case { DragSource::hostProcess, false, false }, // the host, or another plug-in
                    Case { DragSource::otherApplication, true, false }, // the plug-in in another host
                    Case { DragSource::otherApplication, false, false } })
        EXPECT_EQ (isOwnDragOut (c.source, c.marker), c.own) << (int) c.source << " " << c.marker;
}

// A marked drag from this process is refused at every step and reports the own-drag diagnostic.
// Exit still reports.
TEST_F (DropBridgeTest, AnotherInstancesDragOutIsRefusedWhileOtherDragsStillImport)
{
    const auto makeDrag = [] (bool marked)
    {
        auto pasteboard = fileUrlPasteboard();
        pasteboard->fileUrlPaths = { "/cache/mix.wav" };
        if (marked)
        {
            pasteboard->types.insert (DropPasteboardType::ownDragMarker);
            // The marker must be both readable through hasType and listed in typeNames, which the
            // diagnostic prints.
            pasteboard->typeNames.add (getOwnDragPasteboardType());
        }
        return pasteboard;
    };
    core->setEnabled (true);

    auto own = makeDrag (true);
    EXPECT_EQ (core->dragEntered (own.get(), DragOperation::copy, DragSource::hostProcess), DragOperation::none);
    EXPECT_EQ (core->dragUpdated (DragOperation::copy), DragOperation::none);
    EXPECT_FALSE (core->prepareForDrop (own.get()));
    EXPECT_FALSE (core->performDrop (own));
    core->dragExited();
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { R"(mac-webview-drop-own-drag {"types": ["public.file-url", ")" + getOwnDragPasteboardType() + R"("]})", "mac-webview-drop-exited", "exited" }));

    // The instance that started it has import off while it runs: reported as before.
    core->setEnabled (false);
    recorder.events.clear();
    core->dragEntered (own.get(), DragOperation::copy, DragSource::hostProcess);
    EXPECT_TRUE (recorder.events.at (0).startsWith ("mac-webview-drop-disabled ")) << recorder.events.at (0);
    core->setEnabled (true);

    // Another plug-in's drag in this host, and this plug-in's from another host, import.
    for (auto [pasteboard, source] : { std::make_pair (makeDrag (false), DragSource::hostProcess),
                                       std::make_pair (makeDrag (true), DragSource::otherApplication) })
    {
        EXPECT_EQ (core->dragEntered (pasteboard.get(), DragOperation::copy, source), DragOperation::copy);
        EXPECT_EQ (core->dragUpdated (DragOperation::copy), DragOperation::copy);
        EXPECT_TRUE (core->prepareForDrop (pasteboard.get()));
        EXPECT_EQ (drop (pasteboard).back(), "files [/cache/mix.wav] owned []");
    }
}

// Updates answer from the result of the availability test made at entry.
TEST_F (DropBridgeTest, UpdatesAnswerFromTheTestMadeOnEntry)
{
    auto pasteboard = fileUrlPasteboard();
    core->setEnabled (true);

    core->dragEntered (pasteboard.get(), DragOperation::copy, DragSource::otherApplication);
    const auto readsOnEntry = pasteboard->availabilityReads;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (core->dragUpdated (DragOperation::generic), DragOperation::generic);
    // A hundred updates cause no extra pasteboard reads.
    EXPECT_EQ (pasteboard->availabilityReads, readsOnEntry);

    // The switch is still read live: turning import off mid-drag refuses at once.
    core->setEnabled (false);
    EXPECT_EQ (core->dragUpdated (DragOperation::copy), DragOperation::none);

    // An unacceptable entry refuses updates until the next acceptable one.
    core->setEnabled (true);
    FakePasteboard foreign;
    foreign.typeNames = { "com.example.private" };
    // A foreign entry replaces the earlier acceptable result, so updates refuse until a new
    // acceptable entry.
    core->dragEntered (&foreign, DragOperation::copy, DragSource::otherApplication);
    EXPECT_EQ (core->dragUpdated (DragOperation::copy), DragOperation::none);
    core->dragEntered (pasteboard.get(), DragOperation::copy, DragSource::otherApplication);
    EXPECT_EQ (core->dragUpdated (DragOperation::copy), DragOperation::copy);
}

//==============================================================================
// Readers called on threads of their own, as the platform's private reader queue
// calls them; the test's thread plays the message thread. Run under ThreadSanitizer too.
TEST_F (DropBridgeTest, PromiseReadersOnOtherThreadsHandTheirFilesToTheMessageThread)
{
    // The test thread plays the message thread. The pasteboard's destructor records which thread
    // let it go.
    const auto messageThreadId = std::this_thread::get_id();
    // The receivers expect 3 and 2 files, which makes five in all.
    auto pasteboard = promisePasteboard ({ { 1, 3 }, { 2, 0 } });
    std::thread::id releasedOn;
    pasteboard->onDestroyed = [&]
    { releasedOn = std::this_thread::get_id(); };
    drop (std::move (pasteboard));
    recorder.events.clear();
    ASSERT_EQ (pendingReaders.size(), 2u);

    auto writeFiles = [this] (size_t reader, std::vector<juce::String> names)
    {
        // Each thread captures the reader index and names by value. pendingReaders is not changed
        // while the threads run.
        return std::thread ([this, reader, names]
                            {
            for (auto& name : names)
                pendingReaders[reader].reader (promisedFile ("/d/" + name)); });
    };
    const auto u = [] (const char* text)
    { return juce::String::fromUTF8 (text); };
    auto first = writeFiles (0, { u ("é1.wav"), u ("日2.wav"), u ("🎵3.wav") });
    auto second = writeFiles (1, { "a.wav", "b.wav" });

    // Each file posts its own item, and no event appears until the message thread runs them.
    ASSERT_TRUE (messageThread->waitForPosted (5));
    EXPECT_TRUE (recorder.events.empty());
    first.join();
    second.join();
    messageThread->runPosted();

    ASSERT_EQ (recorder.events.size(), 2u);
    EXPECT_EQ (recorder.events[0], R"(mac-webview-file-promise-resolved {"fileCount": 5, "ownedFileCount": 5})");
    for (auto name : { u ("é1.wav"), u ("日2.wav"), u ("🎵3.wav"), u ("a.wav"), u ("b.wav") })
        EXPECT_TRUE (recorder.events[1].contains ("/d/" + name)) << name;
    // The pasteboard is released on the message thread even though the files came from other
    // threads.
    EXPECT_EQ (releasedOn, messageThreadId);
}

TEST_F (DropBridgeTest, PromiseReadersOnOtherThreadsPastTheWatchdogHandOverFurtherDrops)
{
    // One receiver expecting three files. The writer delivers one, then waits until the watchdog
    // has run.
    drop (promisePasteboard ({ { 1, 3 } }));
    recorder.events.clear();

    std::promise<void> watchdogRan;
    std::thread writer ([this, ran = watchdogRan.get_future()]
                        {
        pendingReaders[0].reader (promisedFile ("/d/1.wav"));
        ran.wait();
        for (auto name : { "/d/2.wav", "/d/3.wav" })
            pendingReaders[0].reader (promisedFile (name)); });

    ASSERT_TRUE (messageThread->waitForPosted (1));
    messageThread->runPosted();
    messageThread->fireDelayed(); // the long bounce outlasts the watchdog
    watchdogRan.set_value();
    // runPosted emptied the queue, so two more items means both later files have posted.
    ASSERT_TRUE (messageThread->waitForPosted (2));
    writer.join();
    messageThread->runPosted();

    std::vector<juce::String> handedOver;
    for (auto& event : recorder.events)
        if (event.startsWith ("files "))
            handedOver.push_back (event);
    // The first file is handed over at the timeout; the other two each arrive as a further drop.
    EXPECT_EQ (handedOver, (std::vector<juce::String> { "files [/d/1.wav] owned [/d/1.wav]", "files [/d/2.wav] owned [/d/2.wav]", "files [/d/3.wav] owned [/d/3.wav]" }));
}

TEST_F (DropBridgeTest, PromiseReadersOnOtherThreadsDeliverNothingOnceTheBridgeIsGone)
{
    // Fifty files are expected. The writer posts ten, then waits while the core is destroyed.
    auto pasteboard = promisePasteboard ({ { 50, 0 } });
    std::thread::id releasedOn;
    pasteboard->onDestroyed = [&]
    { releasedOn = std::this_thread::get_id(); };
    drop (std::move (pasteboard));
    recorder.events.clear();

    std::promise<void> closing;
    std::thread writer ([this, closed = closing.get_future()]
                        {
        for (int i = 0; i < 50; ++i)
        {
            if (i == 10)
                closed.wait();
            pendingReaders[0].reader (promisedFile ("/d/" + juce::String (i) + ".wav"));
        } });

    // The editor closes while the files are still arriving.
    ASSERT_TRUE (messageThread->waitForPosted (10));
    // Ten of fifty do not complete the batch, so running them reports nothing.
    messageThread->runPosted();
    closing.set_value();
    core.reset();
    writer.join();
    messageThread->runPosted();
    messageThread->fireDelayed();

    // On failure, the message lists every recorded event, one per line.
    EXPECT_TRUE (recorder.events.empty()) << juce::StringArray (recorder.events.data(), (int) recorder.events.size()).joinIntoString ("\n");
    // Even with the bridge gone, the pasteboard is released on the test's thread, not the
    // writer's.
    EXPECT_EQ (releasedOn, std::this_thread::get_id());
}

//==============================================================================
namespace
{
// The object runtime as the registry sees it, with a log of what was done to it.
struct FakeRuntime : RuntimeClassOperations
{
    // Refuses a name already registered by returning null. Otherwise it logs the name up to its
    // first underscore along with the base's name, then registers the class.
    RuntimeClass createSubclass (RuntimeClass base, const juce::String& name) override
    {
        if (takenNames.contains (name))
            return nullptr;
        log.add ("create " + name.upToFirstOccurrenceOf ("_", false, false) + " of " + nameOf (base));
        return registerClass (name);
    }

    RuntimeClass findClass (const juce::String& name) override
    {
        auto index = takenNames.indexOf (name);
        // An index into takenNames also indexes classes, because registerClass appends to both
        // together.
        return index >= 0 ? classes[(size_t) index].get() : nullptr;
    }

    // Logs the call without changing any class, so tests can count replacements.
    void replaceMethods (RuntimeClass cls) override { log.add ("replace methods of " + nameOf (cls)); }

    RuntimeClass registerClass (const juce::String& name)
    {
        takenNames.add (name);
        // Each class is a distinct heap char whose address serves as its handle.
        classes.push_back (std::make_unique<char> ('c'));
        return classes.back().get();
    }

    juce::String nameOf (RuntimeClass cls) const
    {
        // Looks up the handle and returns its name's prefix before the first underscore, or "?"
        // for a handle it never made.
        for (size_t i = 0; i < classes.size(); ++i)
            if (classes[i].get() == cls)
                return takenNames[(int) i].upToFirstOccurrenceOf ("_", false, false);
        return "?";
    }

    juce::StringArray takenNames, log;
    std::vector<std::unique_ptr<char>> classes;
};
} // namespace

TEST (RuntimeSubclasses, NamesCarryTheBaseAddressAndThisModulesUniquePart)
{
    FakeRuntime runtime;
    // Two registries share one runtime but differ in their unique part.
    RuntimeSubclassRegistry vst3 (runtime, "1f2e"), au (runtime, "9a8b");
    auto base = (RuntimeClass) (juce::pointer_sized_int) 0x7ff81c2a40;

    // The name joins the prefix, the base address in lowercase hex without a leading 0x, and the
    // unique part, using underscores.
    EXPECT_EQ (vst3.getSubclassName (base), "VarnelDropBridge_7ff81c2a40_1f2e");
    EXPECT_NE (vst3.getSubclassName (base), au.getSubclassName (base));
}

TEST (RuntimeSubclasses, OneSubclassPerClassServesEveryViewForTheLifeOfTheProcess)
{
    FakeRuntime runtime;
    auto webView = runtime.registerClass ("WKWebView");
    auto other = runtime.registerClass ("WebView");

    {
        RuntimeSubclassRegistry registry (runtime, "u");
        // The first acquire per base creates a subclass; later ones return the cached one.
        auto sub = registry.acquire (webView);
        EXPECT_NE (sub, webView);
        auto otherSub = registry.acquire (other);
        EXPECT_NE (otherSub, sub);
        EXPECT_EQ (registry.findBase (sub), webView);
        EXPECT_EQ (registry.findBase (otherSub), other);
        // findBase maps only subclasses to their base, and returns null for anything else.
        EXPECT_EQ (registry.findBase (webView), nullptr);

        // Editors opened and closed all day: made once.
        for (int editor = 0; editor < 50; ++editor)
            EXPECT_EQ (registry.acquire (webView), sub);
    }

    // The registry goes at exit and takes nothing out of the runtime: an overlay
    // or a key-value observing class may still stand on its classes then.
    EXPECT_EQ (runtime.log, juce::StringArray ({ "create VarnelDropBridge of WKWebView", "create VarnelDropBridge of WebView" }));
}

// When the subclass name is already taken, creation fails. The registry then adopts the existing
// class, replaces its methods once, and records its base.
TEST (RuntimeSubclasses, ATakenNameIsReusedWithItsMethodsReplaced)
{
    FakeRuntime runtime;
    auto webView = runtime.registerClass ("WKWebView");
    RuntimeSubclassRegistry registry (runtime, "u");
    auto taken = runtime.registerClass (registry.getSubclassName (webView));

    EXPECT_EQ (registry.acquire (webView), taken);
    // The second acquire comes from the cache, so methods are replaced only once.
    EXPECT_EQ (registry.acquire (webView), taken);
    EXPECT_EQ (registry.findBase (taken), webView);
    EXPECT_EQ (runtime.log, juce::StringArray ({ "replace methods of VarnelDropBridge" }));
}

// When no subclass can be made, acquire returns the base itself and findBase stays null. A null
// base gives null, and the empty log shows no methods were replaced.
TEST (RuntimeSubclasses, WithoutASubclassTheViewKeepsItsClass)
{
    struct NoClasses : FakeRuntime
    {
        RuntimeClass createSubclass (RuntimeClass, const juce::String&) override { return nullptr; }
    } runtime;
    RuntimeSubclassRegistry registry (runtime, "u");
    auto webView = runtime.registerClass ("WKWebView");

    EXPECT_EQ (registry.acquire (webView), webView);
    EXPECT_EQ (registry.findBase (webView), nullptr);
    EXPECT_EQ (registry.acquire (nullptr), nullptr);
    EXPECT_TRUE (runtime.log.isEmpty());
}

//==============================================================================
namespace
{
// Logs construction and destruction so tests can see the install order. showOverlay always
// succeeds, while hideOverlay succeeds only when the overlay is shown.
struct FakeHook : WebViewDropHook
{
    FakeHook (int id, std::vector<juce::String>& hookLog)
        : number (id)
        , log (hookLog)
    {
        log.push_back ("hook " + juce::String (number));
    }
    ~FakeHook() override { log.push_back ("unhook " + juce::String (number)); }

    bool showOverlay (bool accepted) override
    {
        visible = true;
        log.push_back (accepted ? "overlay received" : "overlay waiting");
        return true;
    }
    bool hideOverlay() override
    {
        if (! visible)
            return false;
        visible = false;
        log.push_back ("overlay hidden");
        return true;
    }

    int number;
    bool visible = false;
    std::vector<juce::String>& log;
};
} // namespace

// When the hook factory yields nothing, the facade reports unavailable once, stays uninstalled,
// and every overlay call returns false.
TEST (DropBridgeFacade, WithoutAWebViewItReportsUnavailableAndStaysInert)
{
    Recorder recorder;
    VarnelWebViewDropBridge bridge;

    // Before installation, overlay calls return false and setEnabled records nothing.
    EXPECT_FALSE (bridge.showOverlay (true));
    bridge.setEnabled (true);

    bridge.installWith ([] (WebViewDropBridgeCore&)
                        { return std::unique_ptr<WebViewDropHook>(); },
                        recorder.callbacks());
    bridge.setEnabled (false);

    EXPECT_EQ (recorder.events, std::vector<juce::String> { "mac-webview-drop-bridge-unavailable" });
    EXPECT_FALSE (bridge.isInstalled());
    EXPECT_FALSE (bridge.showOverlay (false));
    EXPECT_FALSE (bridge.hideOverlay());
}

TEST (DropBridgeFacade, SecondInstallUnhooksTheFirstAndSilencesItsCallbacks)
{
    std::vector<juce::String> hookLog;
    std::vector<PendingReader> pendingReaders;
    auto messageThread = std::make_shared<FakeMessageThread>();
    Recorder first, second;
    WebViewDropBridgeCore* hookedCore = nullptr;
    int hooks = 0;
    // Captures each core it hooks and gives it the shared fake queue. It numbers its hooks from 1.
    auto hookWebView = [&] (WebViewDropBridgeCore& core)
    {
        hookedCore = &core;
        core.setMessageThreadQueue (messageThread);
        return std::make_unique<FakeHook> (++hooks, hookLog);
    };

    {
        VarnelWebViewDropBridge bridge;
        bridge.installWith (hookWebView, first.callbacks());
        EXPECT_TRUE (bridge.isInstalled());
        // Nothing of the system drag pasteboard: it holds whatever the user last dragged anywhere.
        EXPECT_EQ (first.events, std::vector<juce::String> { "mac-webview-drop-bridge-installed" });

        // Leave a promise outstanding on the first installation.
        bridge.setEnabled (true);
        auto pasteboard = std::make_shared<FakePasteboard>();
        pasteboard->types = { DropPasteboardType::promiseReceiverTypes };
        pasteboard->promisedFileCounts = oneFileEach (1);
        pasteboard->pendingReaders = &pendingReaders;
        // Performs a drop on the first core directly, so one receiver is called in and its reader
        // is left pending.
        hookedCore->performDrop (pasteboard);
        first.events.clear();

        bridge.installWith (hookWebView, second.callbacks());
        // The first installation's reader reports after the reinstall, and the first recorder
        // receives nothing from it.
        pendingReaders[0].reader (promisedFile ("/d/a.wav"));
        messageThread->runPosted();
        // The first hook is destroyed before the second is created.
        EXPECT_EQ (hookLog, (std::vector<juce::String> { "hook 1", "unhook 1", "hook 2" }));

        // The new installation starts disabled, like the first.
        auto files = fileUrlPasteboard();
        EXPECT_EQ (hookedCore->dragEntered (files.get(), DragOperation::copy, DragSource::otherApplication), DragOperation::none);
        bridge.setEnabled (true);
        EXPECT_EQ (hookedCore->dragEntered (files.get(), DragOperation::copy, DragSource::otherApplication), DragOperation::copy);

        EXPECT_TRUE (bridge.showOverlay (false));
        EXPECT_TRUE (bridge.showOverlay (true));
        bridge.setEnabled (false);
        // Disabling hides the shown overlay, so the explicit hide that follows finds nothing to
        // hide and returns false.
        EXPECT_FALSE (bridge.hideOverlay());
    }

    // Removes the directory the outstanding promise was told to write into, and drops any held
    // work.
    pendingReaders[0].destination.deleteRecursively();
    messageThread->clear();
    EXPECT_TRUE (first.events.empty());
    EXPECT_EQ (second.events.back(), "entered");
    EXPECT_EQ (hookLog, (std::vector<juce::String> { "hook 1", "unhook 1", "hook 2", "overlay waiting", "overlay received", "overlay hidden", "unhook 2" }));
}

// Formats a rect as four space-separated numbers, so a mismatch prints readably.
static juce::String describe (const DropOverlayRect& r)
{
    return juce::StringArray { juce::String (r.x), juce::String (r.y), juce::String (r.width), juce::String (r.height) }.joinIntoString (" ");
}

TEST (DropOverlay, PanelIsCentredAndCappedAndTextFollowsTheState)
{
    struct Case
    {
        double width, height;
        DropOverlayRect panel;
    };
    // The panel is centred in the view, within 32-unit margins. Traced: 800 by 600 gives a 620 by
    // 260 panel at (90, 170), which is (800 − 620) / 2 and (600 − 260) / 2. 300 by 200 gives a 236
    // by 136 panel at (32, 32). A view too small for the margins gets a zero-sized panel at its
    // centre.
    for (auto c : { Case { 800, 600, { 90, 170, 620, 260 } },
                    Case { 300, 200, { 32, 32, 236, 136 } },
                    Case { 40, 30, { 20, 15, 0, 0 } } })
        EXPECT_EQ (describe (getDropOverlayAppearance (c.width, c.height, false).panel), describe (c.panel));

    auto waiting = getDropOverlayAppearance (800, 600, false);
    auto received = getDropOverlayAppearance (800, 600, true);
    EXPECT_EQ (waiting.text, "Drop audio here to import it");
    EXPECT_EQ (received.text, "Audio received");
    EXPECT_FLOAT_EQ (waiting.outline.red, 1.0f);
    EXPECT_FLOAT_EQ (received.outline.green, 0.824f);

    // The text area is centred in the panel. Traced: 90 + (620 − 150) / 2 = 325 and 170 + (260 −
    // 25) / 2 = 287.5.
    EXPECT_EQ (describe (getDropOverlayTextArea (received.panel, 150, 25)), "325 287.5 150 25");
}
