#include "VarnelAudioProcessorEditor.h"

#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using varnel::test::LogCapture;
using varnel::test::toJson;

namespace
{
/** An editor on an import route whose page address leads nowhere, with a folder of dropped files. */
struct DropFixture : public ::testing::Test
{
    DropFixture()
    {
        ::setenv ("VARNEL_VST_URL", "http://127.0.0.1:9/vst", 1);
        editor = std::make_unique<VarnelAudioProcessorEditor> (processor);
        ::unsetenv ("VARNEL_VST_URL");

        // On screen, as a host shows it: the web view and the first navigation follow.
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->getBrowser().createWebViewIfShowing();

        editor->onNativeDiagnosticSent = [this] (const juce::var& d)
        { sent.add (d); };
        editor->callAfterDelay = [this] (int delayMs, std::function<void()> call)
        {
            delays.add (delayMs);
            delayedCalls.push_back (std::move (call));
        };

        root.createDirectory();
        wav.replaceWithText ("RIFF0123");
        txt.replaceWithText ("notes");
    }

    ~DropFixture() override
    {
        editor.reset();
        root.deleteRecursively();
    }

    VarnelWebBrowserComponent& browser() { return editor->getBrowser(); }
    VarnelNativeDropCatcherComponent& catcher() { return editor->getDropCatcher(); }

    /** The page is shown, on an import route, with nothing recorded yet. */
    void showImportPage()
    {
        browser().pageFinishedLoading (browser().getHostedUrl());
        ASSERT_TRUE (editor->isNativeImportDropEnabled());
        sent.clear();
    }

    juce::StringArray sentTypes() const
    {
        juce::StringArray types;

        for (const auto& d : sent)
            types.add (d["type"].toString());

        return types;
    }

    /** The details of the latest diagnostic of that type. */
    juce::var detailsOf (const juce::String& type) const
    {
        for (int i = sent.size(); --i >= 0;)
            if (sent[i]["type"].toString() == type)
                return sent[i]["details"];

        return {};
    }

    void pageReports (const char* json) { editor->handleWebViewDiagnostic (juce::JSON::fromString (json)); }

    void expectPageInPlace()
    {
        EXPECT_FALSE (catcher().isVisible());
        EXPECT_TRUE (catcher().getBounds().isEmpty());
        EXPECT_TRUE (browser().isVisible());
        EXPECT_EQ (browser().getBounds(), editor->getLocalBounds());
        EXPECT_FALSE (editor->getLoadingOverlay().isVisible());
    }

    void expectCatcherShown()
    {
        EXPECT_TRUE (catcher().isVisible());
        EXPECT_EQ (catcher().getBounds(), editor->getLocalBounds());
        EXPECT_TRUE (browser().isVisible());
        EXPECT_EQ (browser().getBounds(), juce::Rectangle<int> (-32 - editor->getWidth(), 0, editor->getWidth(), editor->getHeight()));
        EXPECT_FALSE (editor->getLoadingOverlay().isVisible());
        EXPECT_FALSE (catcher().hasReceived());
        EXPECT_TRUE (catcher().isTimerRunning());
        EXPECT_EQ (catcher().getTimerInterval(), 6500);
    }

    juce::String path (const juce::File& f) const { return f.getFullPathName(); }

    /** Runs the delayed calls scheduled so far, as their timers would. */
    void runDelayedCalls()
    {
        auto calls = std::move (delayedCalls);
        delayedCalls.clear();

        for (auto& call : calls)
            call();
    }

    VarnelAudioProcessor processor;
    std::unique_ptr<VarnelAudioProcessorEditor> editor;
    juce::Array<juce::var> sent;
    juce::Array<int> delays;
    std::vector<std::function<void()>> delayedCalls;

    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("varnel-drop-tests-" + juce::Uuid().toDashedString());
    const juce::File wav = root.getChildFile ("kick.wav");
    const juce::File txt = root.getChildFile ("notes.txt");
};
} // namespace

TEST_F (DropFixture, RouteFollowsTheLoadCallbacksAndThePageReports)
{
    EXPECT_FALSE (editor->isNativeImportDropEnabled());

    browser().pageFinishedLoading (browser().getHostedUrl());
    EXPECT_TRUE (editor->isNativeImportDropEnabled());
    EXPECT_TRUE (browser().isTakingFileDrops());
    EXPECT_EQ (toJson (detailsOf ("native-import-drop-enabled")),
               R"({"enabled": true, "source": ")" + browser().getHostedUrl() + R"("})");

    struct Case
    {
        const char* json;
        bool on;
    };
    const Case cases[] {
        { R"({"type": "native-import-drop-route", "enabled": true, "href": "https://app.example/studio/"})", true },
        { R"({"type": "native-import-drop-route", "enabled": true, "href": "https://app.example/library"})", false },
        { R"({"type": "native-import-drop-route", "enabled": true, "href": "https://app.example/vst"})", true },
        { R"({"type": "native-import-drop-route", "enabled": false, "href": "https://app.example/vst"})", false },
        { R"({"type": "native-import-drop-route", "enabled": 1, "href": "https://app.example/vst"})", true },
        { R"({"type": "native-import-drop-route", "href": "https://app.example/vst"})", false },
    };

    for (const auto& c : cases)
    {
        pageReports (c.json);
        EXPECT_EQ (editor->isNativeImportDropEnabled(), c.on) << c.json;
        EXPECT_EQ (browser().isTakingFileDrops(), c.on) << c.json;
    }

    // The same value again emits nothing; the report's href is the source.
    sent.clear();
    pageReports (R"({"type": "native-import-drop-route", "enabled": false})");
    EXPECT_TRUE (sent.isEmpty());
    pageReports (R"({"type": "native-import-drop-route", "enabled": true, "href": "https://app.example/vst"})");
    EXPECT_EQ (toJson (detailsOf ("native-import-drop-enabled")), R"({"enabled": true, "source": "https://app.example/vst"})");

    // A new navigation switches it off; the offline page keeps it off.
    browser().pageAboutToLoad (browser().getHostedUrl());
    EXPECT_FALSE (editor->isNativeImportDropEnabled());
    EXPECT_FALSE (browser().isTakingFileDrops());

    editor->setNativeImportDropEnabled (true, {});
    EXPECT_EQ (toJson (detailsOf ("native-import-drop-enabled")), R"({"enabled": true})") << "an empty source is left out";
    browser().timerCallback();
    browser().pageFinishedLoading ("data:text/html;charset=UTF-8;base64,AAAA");
    EXPECT_FALSE (editor->isNativeImportDropEnabled());
    EXPECT_EQ (toJson (sent.getLast()["type"]), R"("native-drop-catcher-hidden")");
}

TEST_F (DropFixture, PageDragReportsShowAndHideTheCatcher)
{
    LogCapture log;

    // Route off: only the refusal.
    pageReports (R"({"type": "host-file-drag-started"})");
    EXPECT_EQ (sentTypes(), juce::StringArray ("native-drop-catcher-route-disabled"));
    EXPECT_FALSE (catcher().isVisible());

    showImportPage();
    pageReports (R"({"type": "host-file-drag-started", "dragType": "files"})");
    EXPECT_EQ (sentTypes(), juce::StringArray ("native-drop-catcher-shown"));
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] Native drop catcher shown"));
    expectCatcherShown();

    // A resize keeps it over the whole window, waiting afresh.
    catcher().showReceived();
    editor->setSize (500, 400);
    expectCatcherShown();

    sent.clear();
    pageReports (R"({"type": "host-file-drag-ended"})");
    EXPECT_EQ (sentTypes(), juce::StringArray ("native-drop-catcher-hidden"));
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] Native drop catcher hidden; restoring WebView"));
    expectPageInPlace();

    // Ended with nothing shown does nothing.
    sent.clear();
    pageReports (R"({"type": "host-file-drag-ended"})");
    EXPECT_TRUE (sent.isEmpty());

    // Switching the route off while shown hides it.
    pageReports (R"({"type": "host-file-drag-started"})");
    ASSERT_TRUE (catcher().isVisible());
    editor->setNativeImportDropEnabled (false, "test");
    expectPageInPlace();
}

TEST_F (DropFixture, IdleOrLeavingDragCancels)
{
    showImportPage();

    for (const auto leave : { +[] (VarnelNativeDropCatcherComponent& c)
                              { c.timerCallback(); },
                              +[] (VarnelNativeDropCatcherComponent& c)
                              { c.fileDragExit ({}); } })
    {
        editor->showNativeDropCatcher();
        catcher().fileDragEnter ({ "/x.wav" }, 1, 1);
        sent.clear();

        leave (catcher());
        EXPECT_EQ (sentTypes(), juce::StringArray ({ "native-drop-cancelled", "native-drop-catcher-hidden" }));
        expectPageInPlace();
    }
}

TEST_F (DropFixture, LateDragReportsAfterADropAreSuppressed)
{
    showImportPage();
    LogCapture log;

    const auto before = juce::Time::getMillisecondCounterHiRes();
    editor->emitRejectedNativeDrop ("unreadable");
    const auto until = editor->getSuppressHostDragStartedUntil();
    EXPECT_GE (until, before + 3000);
    EXPECT_LE (until, juce::Time::getMillisecondCounterHiRes() + 3000);

    // Two seconds into the window, then two seconds past it.
    sent.clear();
    editor->setSuppressHostDragStartedUntil (juce::Time::getMillisecondCounterHiRes() + 1000);
    pageReports (R"({"type": "host-file-drag-started"})");
    EXPECT_EQ (sentTypes(), juce::StringArray ("native-drop-catcher-suppressed"));
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] Ignoring late host-file-drag-started after native drop"));
    EXPECT_FALSE (catcher().isVisible());

    editor->setSuppressHostDragStartedUntil (juce::Time::getMillisecondCounterHiRes() - 1000);
    pageReports (R"({"type": "host-file-drag-started"})");
    EXPECT_TRUE (catcher().isVisible());
}

TEST_F (DropFixture, StagedPayloadShapes)
{
    showImportPage();

    struct Case
    {
        juce::StringArray paths;
        int staged, rejected;
        const char* message;
    };
    const Case cases[] {
        { { path (txt), path (wav), path (root.getChildFile ("gone.wav")) }, 1, 2, nullptr },
        { { path (txt) }, 0, 1, "The dropped item was not a supported audio file." },
        { { path (root) }, 0, 1, "The dropped item was not a supported audio file." },
        { { "relative/kick.wav" }, 0, 1, "The dropped item was not a supported audio file." },
        { {}, 0, 0, "The DAW did not expose a readable audio file to the plugin." },
    };

    for (const auto& c : cases)
    {
        sent.clear();
        browser().filesDropped (c.paths, 10, 10);

        EXPECT_EQ (sentTypes(), juce::StringArray ({ "native-drop-staged", "native-drop-payload-scheduled" }));

        const auto staged = detailsOf ("native-drop-staged");
        EXPECT_EQ ((int) staged["inputFileCount"], c.paths.size());
        EXPECT_EQ ((int) staged["stagedFileCount"], c.staged);
        EXPECT_EQ ((int) staged["rejectedFileCount"], c.rejected);
        EXPECT_EQ (toJson (staged["inputFiles"]), toJson (editor->describeDroppedFiles (c.paths)));

        const auto payload = detailsOf ("native-drop-payload-scheduled");
        ASSERT_TRUE (payload.isObject());
        const auto keys = payload.getDynamicObject()->getProperties();
        ASSERT_EQ (keys.size(), c.message != nullptr ? 3 : 2) << toJson (payload);
        EXPECT_EQ (keys.getName (0).toString(), "files");
        EXPECT_EQ (keys.getName (1).toString(), "rejectedFileCount");
        EXPECT_EQ (payload["files"].size(), c.staged);
        EXPECT_EQ ((int) payload["rejectedFileCount"], c.rejected);

        if (c.message != nullptr)
        {
            EXPECT_EQ (payload["message"].toString(), c.message);
        }
    }

    // The record is the session's, and the page can read the file through it.
    browser().filesDropped ({ path (wav) }, 0, 0);
    const auto record = detailsOf ("native-drop-payload-scheduled")["files"][0];
    EXPECT_EQ (record["name"].toString(), "kick.wav");
    EXPECT_EQ ((int) record["size"], 8);
    const auto read = editor->getBridgeSession().handleBridgeCall ("readDroppedFileChunk", juce::JSON::fromString (R"({"fileId": ")" + record["fileId"].toString() + R"(", "offset": 0, "length": 4})"));
    EXPECT_TRUE ((bool) read["ok"]) << toJson (read);
}

TEST_F (DropFixture, TextDrops)
{
    showImportPage();
    editor->showNativeDropCatcher();

    // One file named twice is staged once.
    sent.clear();
    const auto text = "file://" + path (wav) + "\n" + path (wav) + "\n";
    catcher().textDropped (text, 0, 0);
    EXPECT_EQ (sentTypes(), juce::StringArray ({ "native-text-dropped", "native-drop-staged", "native-drop-payload-scheduled" }));
    EXPECT_EQ ((int) detailsOf ("native-text-dropped")["textLength"], text.length());
    const auto staged = detailsOf ("native-drop-payload-scheduled");
    EXPECT_EQ (staged["files"].size(), 1);
    EXPECT_EQ ((int) staged["rejectedFileCount"], 0);
    EXPECT_FALSE (staged.hasProperty ("message"));

    // Long text naming nothing usable: a capped preview, line breaks made blanks.
    sent.clear();
    const auto longText = "<plist>\n" + juce::String::repeatedString ("x", 4992);
    ASSERT_EQ (longText.length(), 5000);
    catcher().textDropped (longText, 0, 0);
    EXPECT_EQ (sentTypes(), juce::StringArray ({ "native-text-dropped", "native-drop-payload-scheduled" }));

    const auto preview = "<plist> " + juce::String::repeatedString ("x", 1192) + "...";
    EXPECT_EQ (toJson (detailsOf ("native-text-dropped")), R"({"textLength": 5000, "textPreview": ")" + preview + R"("})");
    EXPECT_EQ (toJson (detailsOf ("native-drop-payload-scheduled")),
               R"({"files": [], "rejectedFileCount": 1, "message": "The DAW drop only exposed text/XML, and no readable audio file path was found.", "textPreview": ")"
                   + preview + R"("})");
}

TEST_F (DropFixture, CatcherDropReachesThePageAfterTheDelay)
{
    showImportPage();
    LogCapture log;

    pageReports (R"({"type": "host-file-drag-started"})");
    catcher().fileDragEnter ({ path (wav) }, 5, 5);
    sent.clear();

    bool browserVisibleAtEmit = false;
    editor->onNativeDiagnosticSent = [&] (const juce::var& d)
    {
        sent.add (d);

        if (d["type"].toString() == "native-drop-payload-emitted")
            browserVisibleAtEmit = browser().isVisible() && browser().getBounds() == editor->getLocalBounds();
    };

    const juce::StringArray paths { path (wav), path (txt), "/nowhere/x.wav" };
    catcher().filesDropped (paths, 5, 5);

    EXPECT_TRUE (catcher().hasReceived());
    EXPECT_TRUE (catcher().isVisible()) << "shows \"Audio received\" until the delayed emit";
    EXPECT_EQ (sentTypes(), juce::StringArray ({ "native-files-dropped", "native-drop-staged", "native-drop-payload-scheduled" }));
    EXPECT_EQ (toJson (detailsOf ("native-files-dropped")),
               toJson (juce::JSON::fromString (R"({"fileCount": 3, "files": )" + toJson (editor->describeDroppedFiles (paths)) + "}")));

    EXPECT_EQ (delays, juce::Array<int> (160)) << "the received state shows for a moment";
    runDelayedCalls();
    EXPECT_TRUE (browserVisibleAtEmit);
    expectPageInPlace();

    EXPECT_EQ (sentTypes(), juce::StringArray ({ "native-files-dropped", "native-drop-staged", "native-drop-payload-scheduled", "native-drop-catcher-hidden", "native-drop-payload-emitted" }));
    const auto payload = detailsOf ("native-drop-payload-emitted");
    EXPECT_EQ (toJson (payload), toJson (detailsOf ("native-drop-payload-scheduled")));
    EXPECT_EQ (payload["files"].size(), 1);
    EXPECT_EQ ((int) payload["rejectedFileCount"], 2);
    EXPECT_FALSE (payload.hasProperty ("message"));
    EXPECT_TRUE (log.lines.contains ("[VarnelVST] Emitting staged native file drop to WebView"));
}

TEST_F (DropFixture, ClosingTheEditorWithinTheDelayEmitsNothing)
{
    showImportPage();
    LogCapture log;

    browser().filesDropped ({ path (wav) }, 0, 0);
    editor->showNativeDropCatcher();
    catcher().filesDropped ({ path (wav) }, 0, 0);
    EXPECT_EQ (delays, juce::Array<int> (16, 160)) << "a drop on the web view is handed on at once";

    editor.reset();
    sent.clear();
    runDelayedCalls();
    EXPECT_TRUE (sent.isEmpty());
    EXPECT_FALSE (log.lines.contains ("[VarnelVST] Emitting staged native file drop to WebView"));
}

TEST_F (DropFixture, OwnedPathsAreDeletedOnReleaseOthersNever)
{
    const auto copy = root.getChildFile ("copy.wav");
    ASSERT_TRUE (copy.replaceWithText ("RIFF4567"));
    showImportPage();

    editor->stageNativeDroppedFiles ({ path (wav), path (copy) }, { path (copy), path (wav).toUpperCase() });
    const auto files = detailsOf ("native-drop-payload-scheduled")["files"];
    ASSERT_EQ (files.size(), 2);

    for (int i = 0; i < 2; ++i)
        editor->getBridgeSession().handleBridgeCall ("releaseDroppedFile",
                                                     juce::JSON::fromString (R"({"fileId": ")" + files[i]["fileId"].toString() + R"("})"));

    EXPECT_TRUE (wav.existsAsFile()) << "matched by exact text only";
    EXPECT_FALSE (copy.existsAsFile());
}

TEST_F (DropFixture, StagingAnswersOnlyThePathsTheSessionTook)
{
    // The drop bridge deletes the copies among the rest, so a refused one must not be listed.
    const auto accented = root.getChildFile (u8"Çà 鼓 🥁.wav");
    ASSERT_TRUE (accented.replaceWithText ("RIFF"));
    showImportPage();

    EXPECT_EQ (editor->stageNativeDroppedFiles ({ path (txt), "kick.wav", path (accented), path (root.getChildFile ("gone.wav")) },
                                                { path (txt), path (accented) }),
               juce::StringArray (path (accented)));
}

TEST_F (DropFixture, WebViewTakesOnlySupportedAudioOnAnImportRoute)
{
    int drops = 0;
    browser().onFilesDropped = [&] (const juce::StringArray&)
    { ++drops; };

    struct Case
    {
        bool route;
        juce::StringArray files;
        bool interested;
    };
    const Case cases[] {
        { false, { path (wav) }, false },
        { true, { path (wav) }, true },
        { true, { path (txt), path (wav) }, true },
        { true, { path (txt) }, false },
        { true, { path (root.getChildFile ("gone.wav")) }, false },
        { true, { "kick.wav" }, false },
        { true, {}, false },
    };

    for (const auto& c : cases)
    {
        browser().takesFileDrops = [route = c.route]
        { return route; };
        EXPECT_EQ (browser().isInterestedInFileDrag (c.files), c.interested) << c.route << " " << c.files.joinIntoString (",");
    }

    browser().takesFileDrops = []
    { return false; };
    browser().filesDropped ({ path (wav) }, 0, 0);
    EXPECT_EQ (drops, 0);

    browser().takesFileDrops = []
    { return true; };
    browser().filesDropped ({ path (wav) }, 0, 0);
    EXPECT_EQ (drops, 1);

    browser().shutdown();
    EXPECT_FALSE (browser().isTakingFileDrops());
    EXPECT_EQ (browser().onFilesDropped, nullptr);
}

TEST_F (DropFixture, OwnDragOutNeverComesBackAsAnImport)
{
    showImportPage();
    int drops = 0;
    browser().onFilesDropped = [&] (const juce::StringArray&)
    { ++drops; };
    std::vector<std::function<void()>> dragEnds;
    bool dragStarts = true;
    editor->startFileDrag = [&] (const juce::File& file, std::function<void()> onDragEnded)
    {
        EXPECT_EQ (file, wav);
        dragEnds.push_back (std::move (onDragEnded));
        return dragStarts;
    };
    const auto takesDrops = [&]
    { return browser().isInterestedInFileDrag ({ path (wav) }); };

    // Released over the page while it runs, the exported file is refused; a route
    // change in the meantime does not turn drops back on.
    ASSERT_TRUE (editor->startDragOut (wav));
    EXPECT_FALSE (takesDrops());
    pageReports (R"({"type": "native-import-drop-route", "enabled": false, "href": "https://app.example/vst"})");
    pageReports (R"({"type": "native-import-drop-route", "enabled": true, "href": "https://app.example/vst"})");
    EXPECT_TRUE (editor->isNativeImportDropEnabled());
    EXPECT_FALSE (takesDrops());
    browser().filesDropped ({ path (wav) }, 0, 0);
    EXPECT_EQ (drops, 0);

    dragEnds.back()();
    EXPECT_TRUE (takesDrops());

    // A drag that does not start leaves drops on; an older drag's late end leaves a newer drag in force.
    dragStarts = false;
    EXPECT_FALSE (editor->startDragOut (wav));
    EXPECT_TRUE (takesDrops());
    dragStarts = true;
    editor->startDragOut (wav);
    dragEnds[1]();
    EXPECT_FALSE (takesDrops());
    dragEnds[2]();
    EXPECT_TRUE (takesDrops());

    // Off the import route the end of a drag-out does not switch drops on.
    editor->startDragOut (wav);
    editor->setNativeImportDropEnabled (false, {});
    dragEnds.back()();
    EXPECT_FALSE (takesDrops());

    // The drag may end after the editor has closed.
    editor->startDragOut (wav);
    editor.reset();
    dragEnds.back()();
}
