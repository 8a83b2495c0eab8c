#include "VarnelWebViewDropBridge.h"

#include <gtest/gtest.h>

#include <set>

using namespace varnel;

namespace
{
// Every callback and diagnostic, in order, as one line each.
struct Recorder
{
    std::vector<juce::String> events;

    WebViewDropCallbacks callbacks()
    {
        WebViewDropCallbacks c;
        c.onDragEntered = [this] { events.push_back ("entered"); };
        c.onDragExited = [this] { events.push_back ("exited"); };
        c.onDropAccepted = [this] { events.push_back ("accepted"); };
        c.onFilesReceived = [this] (const juce::StringArray& files, const juce::StringArray& owned)
        {
            events.push_back ("files [" + files.joinIntoString (",") + "] owned [" + owned.joinIntoString (",") + "]");
        };
        c.onTextReceived = [this] (juce::String text) { events.push_back ("text " + text); };
        c.onDropFailed = [this] (juce::String message) { events.push_back ("failed " + message); };
        c.onDiagnostic = [this] (juce::String type, juce::var details)
        {
            events.push_back (type + (details.isVoid() ? juce::String() : " " + juce::JSON::toString (details, true)));
        };
        return c;
    }
};

struct PendingReader
{
    juce::File destination;
    std::function<void (const PromisedFile&)> reader;
};

class FakeContents : public DroppedFileContents
{
public:
    FakeContents (juce::String name, bool writable) : preferredName (std::move (name)), canWrite (writable) {}
    juce::String getPreferredFilename() const override { return preferredName; }
    bool writeTo (const juce::File& target) override { return canWrite && target.replaceWithText ("RIFF"); }

private:
    juce::String preferredName;
    bool canWrite;
};

class FakeReceiver : public FilePromiseReceiver
{
public:
    FakeReceiver (int count, std::vector<PendingReader>& pendingReaders) : fileCount (count), pending (pendingReaders) {}
    int getPromisedFileCount() const override { return fileCount; }
    void receive (const juce::File& destination, std::function<void (const PromisedFile&)> reader) override
    {
        pending.push_back ({ destination, std::move (reader) });
    }

private:
    int fileCount;
    std::vector<PendingReader>& pending;
};

// A pasteboard holding whatever a test puts on it; "has" means both listed and available.
struct FakePasteboard : DropPasteboard
{
    juce::StringArray typeNames { "public.file-url" };
    std::set<DropPasteboardType> types;
    juce::StringArray fileUrlPaths;
    juce::var filenames;
    juce::String urlFilePath;
    std::optional<std::pair<juce::String, bool>> contents;   // preferred name, writable
    std::vector<int> promisedFileCounts;                     // one receiver per entry
    std::vector<PendingReader>* pendingReaders = nullptr;
    juce::String text;

    juce::StringArray getTypeNames() const override { return typeNames; }
    bool hasType (DropPasteboardType type) const override { return types.count (type) != 0; }
    bool hasAvailableType (const std::vector<DropPasteboardType>& wanted) const override
    {
        return std::any_of (wanted.begin(), wanted.end(), [this] (auto t) { return hasType (t); });
    }
    juce::StringArray readFileUrlPaths() override { return fileUrlPaths; }
    juce::var readFilenamesPropertyList() override { return filenames; }
    juce::String readUrlFilePath() override { return urlFilePath; }
    std::unique_ptr<DroppedFileContents> readFileContents() override
    {
        return contents ? std::make_unique<FakeContents> (contents->first, contents->second) : nullptr;
    }
    std::vector<std::unique_ptr<FilePromiseReceiver>> readFilePromiseReceivers() override
    {
        std::vector<std::unique_ptr<FilePromiseReceiver>> receivers;
        for (auto count : promisedFileCounts)
            receivers.push_back (std::make_unique<FakeReceiver> (count, *pendingReaders));
        return receivers;
    }
    juce::String readString() override { return text; }
};

std::shared_ptr<FakePasteboard> fileUrlPasteboard()
{
    auto pasteboard = std::make_shared<FakePasteboard>();
    pasteboard->types = { DropPasteboardType::fileUrl };
    return pasteboard;
}

PromisedFile promisedFile (const juce::String& path)     { return { path, true, false, {} }; }
PromisedFile promiseError (const juce::String& message)  { return { {}, false, true, message }; }

const juce::String urlTypes = R"({"types": ["public.file-url"]})";

class DropBridgeTest : public ::testing::Test
{
protected:
    juce::TemporaryFile dropsRootHolder { "drops" };
    juce::File dropsRoot = dropsRootHolder.getFile();
    Recorder recorder;
    std::unique_ptr<WebViewDropBridgeCore> core = std::make_unique<WebViewDropBridgeCore> (recorder.callbacks(), dropsRoot);
    std::vector<PendingReader> pendingReaders;

    void TearDown() override { dropsRoot.deleteRecursively(); }

    std::shared_ptr<FakePasteboard> promisePasteboard (std::vector<int> counts)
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
        core->setEnabled (true);
        recorder.events.clear();
        EXPECT_TRUE (core->performDrop (std::move (pasteboard)));
        EXPECT_FALSE (recorder.events.empty());
        EXPECT_EQ (recorder.events.front(), "accepted");
        return { recorder.events.begin() + (recorder.events.empty() ? 0 : 1), recorder.events.end() };
    }
};
} // namespace

TEST (DropOperation, PrefersCopyThenGenericThenPrivateAndFallsBackToCopy)
{
    struct Case { unsigned mask, expected; };
    for (auto c : { Case { DragOperation::move, DragOperation::copy },
                    Case { DragOperation::copy | DragOperation::generic, DragOperation::copy },
                    Case { DragOperation::generic | DragOperation::privateOperation, DragOperation::generic },
                    Case { DragOperation::privateOperation, DragOperation::privateOperation },
                    Case { DragOperation::link, DragOperation::copy },
                    Case { 0xffffffffu, DragOperation::copy },
                    Case { DragOperation::none, DragOperation::copy } })
        EXPECT_EQ (chooseDragOperation (c.mask), c.expected) << "mask " << c.mask;
}

TEST_F (DropBridgeTest, DragThatLeavesReportsEntryThenExitAndEnd)
{
    auto pasteboard = fileUrlPasteboard();
    core->setEnabled (true);

    EXPECT_EQ (core->dragEntered (pasteboard.get(), DragOperation::generic), DragOperation::generic);
    EXPECT_EQ (core->dragUpdated (pasteboard.get(), DragOperation::move), DragOperation::copy);
    core->dragExited();
    core->dragEnded();

    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "mac-webview-drop-entered " + urlTypes, "entered",
                                                             "mac-webview-drop-exited", "exited",
                                                             "mac-webview-drop-ended", "exited" }));
}

TEST_F (DropBridgeTest, DisabledEntryIsRefusedButExitAndEndStillReport)
{
    auto pasteboard = fileUrlPasteboard();

    EXPECT_EQ (core->dragEntered (pasteboard.get(), DragOperation::copy), DragOperation::none);
    EXPECT_EQ (core->dragUpdated (pasteboard.get(), DragOperation::copy), DragOperation::none);
    EXPECT_FALSE (core->prepareForDrop (pasteboard.get()));
    EXPECT_FALSE (core->performDrop (pasteboard));
    core->dragExited();
    core->dragEnded();

    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "mac-webview-drop-disabled " + urlTypes,
                                                             "mac-webview-drop-exited", "exited",
                                                             "mac-webview-drop-ended", "exited" }));
}

TEST_F (DropBridgeTest, AfterADropExitAndEndAreSilentUntilTheNextAcceptableEntry)
{
    auto pasteboard = fileUrlPasteboard();
    pasteboard->fileUrlPaths = { "/a.wav" };
    core->setEnabled (true);

    core->dragEntered (pasteboard.get(), DragOperation::copy);
    EXPECT_TRUE (core->prepareForDrop (pasteboard.get()));
    EXPECT_TRUE (core->performDrop (pasteboard));
    recorder.events.clear();
    core->dragExited();
    core->dragEnded();

    // Neither a refused entry nor an unacceptable one starts a new drag.
    core->setEnabled (false);
    core->dragEntered (pasteboard.get(), DragOperation::copy);
    core->setEnabled (true);
    FakePasteboard textless;
    textless.types.clear();
    core->dragEntered (&textless, DragOperation::copy);
    core->dragEnded();
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "mac-webview-drop-disabled " + urlTypes }));

    core->dragEntered (pasteboard.get(), DragOperation::copy);
    core->dragExited();
    EXPECT_EQ (recorder.events.back(), "exited");
}

TEST_F (DropBridgeTest, MissingOrUnacceptablePasteboardIsRefusedSilently)
{
    FakePasteboard foreign;
    foreign.typeNames = { "com.example.private" };
    core->setEnabled (true);

    for (auto* pasteboard : { (DropPasteboard*) nullptr, (DropPasteboard*) &foreign })
    {
        EXPECT_EQ (core->dragEntered (pasteboard, DragOperation::copy), DragOperation::none);
        EXPECT_EQ (core->dragUpdated (pasteboard, DragOperation::copy), DragOperation::none);
        EXPECT_FALSE (core->prepareForDrop (pasteboard));
    }
    EXPECT_FALSE (core->performDrop (nullptr));
    EXPECT_FALSE (core->performDrop (std::make_shared<FakePasteboard> (foreign)));
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (DropBridgeTest, PathsFromEveryFileTypeAreCollectedOnceInOrder)
{
    auto pasteboard = fileUrlPasteboard();
    pasteboard->types.insert ({ DropPasteboardType::filenames, DropPasteboardType::url });
    pasteboard->fileUrlPaths = { "/x/b.wav", "/x/a.wav" };
    pasteboard->filenames = juce::Array<juce::var> { "/x/a.wav", 7, "/x/A.wav", "/x/c.wav" };
    pasteboard->urlFilePath = "/x/b.wav";

    EXPECT_EQ (drop (pasteboard),
               (std::vector<juce::String> {
                   R"(mac-webview-files-dropped {"fileCount": 4, "ownedFileCount": 0, "pasteboard": {"types": ["public.file-url"]}})",
                   "files [/x/b.wav,/x/a.wav,/x/A.wav,/x/c.wav] owned []" }));
}

TEST_F (DropBridgeTest, FileNameListAndUrlAreReadOnlyWhenTheirTypesAreListed)
{
    auto pasteboard = fileUrlPasteboard();
    pasteboard->types = { DropPasteboardType::fileUrl, DropPasteboardType::string };
    pasteboard->filenames = juce::Array<juce::var> { "/x/a.wav" };
    pasteboard->urlFilePath = "/x/b.wav";
    pasteboard->text = "hello";

    EXPECT_EQ (drop (pasteboard).back(), "text hello");
}

TEST_F (DropBridgeTest, FileContentsAreWrittenIntoAFreshDropDirectoryAsOwnedFiles)
{
    struct Case { juce::String preferredName, writtenName; };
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
        EXPECT_TRUE (written[0].getParentDirectory().getFileName().containsOnly ("0123456789abcdef"));
        EXPECT_EQ (written[0].getParentDirectory().getFileName().length(), 32);
        EXPECT_EQ (events[1], "files [" + path + "] owned [" + path + "]");
        EXPECT_TRUE (events[0].contains (R"("fileCount": 1, "ownedFileCount": 1)"));
        dropsRoot.deleteRecursively();
    }
}

TEST_F (DropBridgeTest, WhatADropYieldsWhenItHasNoFiles)
{
    struct Case
    {
        const char* name;
        std::function<void (FakePasteboard&)> setUp;
        std::vector<juce::String> expected;
    };
    const juce::String unreadable = "failed Logic did not provide a readable audio file.";
    const Case cases[] = {
        { "text only",
          [] (auto& p) { p.types = { DropPasteboardType::string }; p.text = "/Users/a/take.wav"; },
          { R"(mac-webview-text-dropped {"textLength": 17, "pasteboard": {"types": ["public.file-url"]}})", "text /Users/a/take.wav" } },
        { "empty text",
          [] (auto& p) { p.types = { DropPasteboardType::string }; },
          { R"(mac-webview-drop-unreadable {"message": "Logic did not provide a readable audio file.", "pasteboard": {"types": ["public.file-url"]}})", unreadable } },
        { "text present but its type not listed",
          [] (auto& p) { p.types = { DropPasteboardType::url }; p.text = "x"; },
          { "", unreadable } },
        { "contents that cannot be written fall through to text",
          [] (auto& p) { p.types = { DropPasteboardType::fileContents, DropPasteboardType::string };
                         p.contents = std::make_pair (juce::String ("a.wav"), false); p.text = "t"; },
          { "", "text t" } },
        { "file-name list that is not an array",
          [] (auto& p) { p.types = { DropPasteboardType::filenames }; p.filenames = "/x/a.wav"; },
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

TEST_F (DropBridgeTest, FilesFoundDirectlyLeavePromisesUnread)
{
    auto pasteboard = promisePasteboard ({ 1 });
    pasteboard->types.insert (DropPasteboardType::fileUrl);
    pasteboard->fileUrlPaths = { "/x/a.wav" };

    EXPECT_EQ (drop (pasteboard).back(), "files [/x/a.wav] owned []");
    EXPECT_TRUE (pendingReaders.empty());
}

TEST_F (DropBridgeTest, PromiseBatchReportsOnceWhenItsLastFileArrives)
{
    auto pasteboard = promisePasteboard ({ 1, 1 });
    std::weak_ptr<FakePasteboard> watched = pasteboard;

    auto events = drop (std::move (pasteboard));

    ASSERT_EQ (pendingReaders.size(), 2u);
    auto destination = pendingReaders[0].destination;
    EXPECT_EQ (pendingReaders[1].destination, destination);
    EXPECT_TRUE (destination.isDirectory());
    EXPECT_EQ (destination.getParentDirectory(), dropsRoot);
    EXPECT_EQ (events, (std::vector<juce::String> {
                           R"(mac-webview-file-promise-receiving {"promiseCount": 2, "destination": )"
                               + juce::JSON::toString (destination.getFullPathName())
                               + R"(, "pasteboard": {"types": ["com.apple.NSFilePromiseItemMetaData"]}})" }));

    recorder.events.clear();
    auto file = destination.getChildFile ("take.wav").getFullPathName();
    pendingReaders[0].reader (promisedFile (file));
    EXPECT_TRUE (recorder.events.empty());
    EXPECT_FALSE (watched.expired());

    pendingReaders[1].reader (promiseError ("The source could not write the file."));
    EXPECT_EQ (recorder.events, (std::vector<juce::String> {
                                    R"(mac-webview-file-promise-resolved {"fileCount": 1, "ownedFileCount": 1})",
                                    "files [" + file + "] owned [" + file + "]" }));
    EXPECT_TRUE (watched.expired());
}

TEST_F (DropBridgeTest, PromiseBatchThatGetsNoFileFails)
{
    struct Case { std::vector<PromisedFile> results; juce::String expected; };
    const Case cases[] = {
        { { promiseError ("first"), promiseError ("second") }, "failed second" },
        { { promiseError ("first"), { "https://example.invalid/a.wav", false, false, {} } }, "failed first" },
        { { promiseError ({}) }, "failed Logic did not provide a readable audio file." },
    };

    for (auto& c : cases)
    {
        pendingReaders.clear();
        drop (promisePasteboard (std::vector<int> (c.results.size(), 1)));
        recorder.events.clear();

        for (size_t i = 0; i < c.results.size(); ++i)
            pendingReaders[i].reader (c.results[i]);

        EXPECT_EQ (recorder.events, std::vector<juce::String> { c.expected });
    }
}

TEST_F (DropBridgeTest, ReceiverPromisingSeveralFilesCompletesAfterItsLastFile)
{
    auto pasteboard = promisePasteboard ({ 3, 1 });
    std::weak_ptr<FakePasteboard> watched = pasteboard;
    drop (std::move (pasteboard));
    ASSERT_EQ (pendingReaders.size(), 2u);
    recorder.events.clear();

    pendingReaders[1].reader (promisedFile ("/d/solo.wav"));
    pendingReaders[0].reader (promisedFile ("/d/1.wav"));
    pendingReaders[0].reader (promiseError ("busy"));
    EXPECT_TRUE (recorder.events.empty());
    EXPECT_FALSE (watched.expired());

    pendingReaders[0].reader (promisedFile ("/d/3.wav"));
    // A reader that runs again after completion changes nothing.
    pendingReaders[0].reader (promisedFile ("/d/4.wav"));
    pendingReaders[1].reader (promiseError ("late"));

    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (recorder.events, (std::vector<juce::String> {
                                    R"(mac-webview-file-promise-resolved {"fileCount": 3, "ownedFileCount": 3})",
                                    "files [/d/solo.wav,/d/1.wav,/d/3.wav] owned [/d/solo.wav,/d/1.wav,/d/3.wav]" }));
}

TEST_F (DropBridgeTest, PromisesOutstandingWhenTheBridgeGoesDeliverNothing)
{
    auto pasteboard = promisePasteboard ({ 1 });
    std::weak_ptr<FakePasteboard> watched = pasteboard;
    drop (std::move (pasteboard));
    recorder.events.clear();

    core.reset();
    pendingReaders[0].reader (promisedFile ("/d/a.wav"));

    EXPECT_TRUE (recorder.events.empty());
    EXPECT_TRUE (watched.expired());
}

//==============================================================================
namespace
{
struct FakeHook : WebViewDropHook
{
    FakeHook (int id, std::vector<juce::String>& hookLog) : number (id), log (hookLog) { log.push_back ("hook " + juce::String (number)); }
    ~FakeHook() override { log.push_back ("unhook " + juce::String (number)); }

    juce::StringArray getSystemDragPasteboardTypes() override { return { "public.file-url" }; }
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

TEST (DropBridgeFacade, WithoutAWebViewItReportsUnavailableAndStaysInert)
{
    Recorder recorder;
    VarnelWebViewDropBridge bridge;

    EXPECT_FALSE (bridge.showOverlay (true));
    bridge.setEnabled (true);

    bridge.installWith ([] (WebViewDropBridgeCore&) { return std::unique_ptr<WebViewDropHook>(); }, recorder.callbacks());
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
    Recorder first, second;
    WebViewDropBridgeCore* hookedCore = nullptr;
    int hooks = 0;
    auto hookWebView = [&] (WebViewDropBridgeCore& core)
    {
        hookedCore = &core;
        return std::make_unique<FakeHook> (++hooks, hookLog);
    };

    {
        VarnelWebViewDropBridge bridge;
        bridge.installWith (hookWebView, first.callbacks());
        EXPECT_TRUE (bridge.isInstalled());
        EXPECT_EQ (first.events, std::vector<juce::String> { "mac-webview-drop-bridge-installed " + urlTypes });

        // Leave a promise outstanding on the first installation.
        bridge.setEnabled (true);
        auto pasteboard = std::make_shared<FakePasteboard>();
        pasteboard->types = { DropPasteboardType::promiseReceiverTypes };
        pasteboard->promisedFileCounts = { 1 };
        pasteboard->pendingReaders = &pendingReaders;
        hookedCore->performDrop (pasteboard);
        first.events.clear();

        bridge.installWith (hookWebView, second.callbacks());
        pendingReaders[0].reader (promisedFile ("/d/a.wav"));
        EXPECT_EQ (hookLog, (std::vector<juce::String> { "hook 1", "unhook 1", "hook 2" }));

        // The new installation starts disabled, like the first.
        auto files = fileUrlPasteboard();
        EXPECT_EQ (hookedCore->dragEntered (files.get(), DragOperation::copy), DragOperation::none);
        bridge.setEnabled (true);
        EXPECT_EQ (hookedCore->dragEntered (files.get(), DragOperation::copy), DragOperation::copy);

        EXPECT_TRUE (bridge.showOverlay (false));
        EXPECT_TRUE (bridge.showOverlay (true));
        bridge.setEnabled (false);
        EXPECT_FALSE (bridge.hideOverlay());
    }

    pendingReaders[0].destination.deleteRecursively();
    EXPECT_TRUE (first.events.empty());
    EXPECT_EQ (second.events.back(), "entered");
    EXPECT_EQ (hookLog, (std::vector<juce::String> { "hook 1", "unhook 1", "hook 2",
                                                     "overlay waiting", "overlay received", "overlay hidden", "unhook 2" }));
}

static juce::String describe (const DropOverlayRect& r)
{
    return juce::StringArray { juce::String (r.x), juce::String (r.y), juce::String (r.width), juce::String (r.height) }.joinIntoString (" ");
}

TEST (DropOverlay, PanelIsCentredAndCappedAndTextFollowsTheState)
{
    struct Case { double width, height; DropOverlayRect panel; };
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

    EXPECT_EQ (describe (getDropOverlayTextArea (received.panel, 150, 25)), "325 287.5 150 25");
}
