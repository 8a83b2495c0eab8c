/*
 * Tests TrackCapture, which records the blocks handed to process into a float WAV file, and its
 * use through NativeBridgeSession. Signal plays random planar blocks at a running sample position
 * and keeps an interleaved copy of what the file should hold. waitForEnd polls until the status is
 * finished or failed, and Wav reads header fields and samples from the file's bytes. The tests
 * cover transport start and stop, the maximum length, frames dropped behind a stalled writer,
 * offline render, format changes, one capture at a time, cancel, write failures, and the events
 * and file handling of the bridge.
 */
#include "TrackCapture.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <thread>

using namespace varnel;

namespace
{
/** A known signal through the capture, block by block, as a host plays it. */
struct Signal
{
    // The fixed seed makes the same seed give the same signal on every run.
    explicit Signal (int numChannels, int seed = 3)
        : channels (numChannels), random (seed)
    {
    }

    /** The next block: fills it, remembers it, and hands it to the capture. */
    void play (TrackCapture& capture, int frames, bool playing = true, bool offline = false, bool remember = true)
    {
        // The block is planar: with 2 channels and 3 frames, index c*3+i holds frame i of channel
        // c.
        block.assign ((size_t) (frames * channels), 0.0f);
        std::vector<const float*> pointers;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                block[(size_t) (c * frames + i)] = random.nextFloat() * 2.0f - 1.0f;

        for (int c = 0; c < channels; ++c)
            pointers.push_back (block.data() + c * frames);

        TrackCaptureBlock b;
        b.channels = pointers.data();
        b.numChannels = channels;
        b.numFrames = frames;
        b.playing = playing;
        b.samples = position;
        // ppq is the position divided by the fixed 24000, so startPpq can be checked exactly; a
        // position of 1000 gives about 0.0417.
        b.ppq = (double) position / 24000.0;
        b.offline = offline;
        capture.process (b);

        // Blocks the file must not hold are played with remember false, so played stays exactly
        // the expected file content.
        if (remember)
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    played.push_back (block[(size_t) (c * frames + i)]);

        // The position advances for blocks that are not remembered too, so positions stay
        // continuous as a host's do.
        position += frames;
    }

    int channels;
    juce::Random random;
    // Starting at 1000 makes the expected start positions nonzero.
    juce::int64 position = 1000;
    std::vector<float> block, played; // played: interleaved, as the file holds it
};

/** Polls until the capture has ended; fails the test after 20 s. */
TrackCapture::Progress waitForEnd (TrackCapture& capture)
{
    // 2000 polls 10 ms apart make about 20 seconds.
    for (int i = 0; i < 2000; ++i)
    {
        auto progress = capture.poll();

        if (progress.status == TrackCapture::Status::finished || progress.status == TrackCapture::Status::failed)
            return progress;

        juce::Thread::sleep (10);
    }

    ADD_FAILURE() << "the capture never ended";
    return {};
}

struct Wav
{
    juce::MemoryBlock bytes;

    // Fields are read little-endian at byte offsets; the samples are taken to begin at byte 44,
    // after a header with no extra chunks.
    juce::uint32 u32 (int at) const { return juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + at); }
    juce::uint16 u16 (int at) const { return juce::ByteOrder::littleEndianShort (static_cast<const char*> (bytes.getData()) + at); }
    const float* frames() const { return reinterpret_cast<const float*> (static_cast<const char*> (bytes.getData()) + 44); }
    // A file of 44 + 32 bytes holds 8 float samples.
    size_t sampleCount() const { return (bytes.getSize() - 44) / sizeof (float); }
};

Wav readWav (const juce::File& file)
{
    Wav wav;
    file.loadFileAsData (wav.bytes);
    return wav;
}

class TrackCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // Expects begin to succeed into the fixture's file and returns the id used for stop or cancel.
    juce::String begin (TrackCapture& capture, TrackCaptureOptions options = {})
    {
        juce::String id;
        EXPECT_EQ (capture.begin (options, file, id), TrackCapture::BeginResult::begun);
        return id;
    }

    static TrackCaptureOptions with (TrackCaptureOptions::Start start, TrackCaptureOptions::Stop stop, double maxSeconds = 600)
    {
        TrackCaptureOptions options;
        options.start = start;
        options.stop = stop;
        options.maxSeconds = maxSeconds;
        return options;
    }

    juce::File folder = test::makeScratchFolder ("varnel-capture");
    // Accented, CJK and emoji characters check that non-ASCII paths can be written.
    juce::File file = folder.getChildFile (juce::String::fromUTF8 ("take é 鼓 🥁.wav"));
};
} // namespace

TEST (TrackCaptureOptions, PayloadsAreReadOrRefusedWhole)
{
    using Start = TrackCaptureOptions::Start;
    using Stop = TrackCaptureOptions::Stop;

    struct Case
    {
        const char* payload;
        bool valid;
        Start start = Start::now;
        Stop stop = Stop::manual;
        double maxSeconds = 600;
    };

    // maxSeconds must be a number above 0 and at most 3600. start and stop must match exactly, so
    // case changes and an embedded null are refused. A payload that is not an object is refused,
    // while null and {} give the defaults now, manual and 600.
    const Case cases[] {
        { "{}", true },
        { "null", true },
        { R"({"start": "on-play", "stop": "on-stop", "maxSeconds": 3600})", true, Start::onPlay, Stop::onStop, 3600 },
        { R"({"start": "now", "stop": "manual", "maxSeconds": 0.25})", true, Start::now, Stop::manual, 0.25 },
        { R"({"maxSeconds": 3600.5})", false },
        { R"({"maxSeconds": 0})", false },
        { R"({"maxSeconds": -1})", false },
        { R"({"maxSeconds": "10"})", false },
        { R"({"maxSeconds": 1e400})", false },
        { R"({"start": "NOW"})", false },
        { R"({"start": "on-play\u0000"})", false },
        { R"({"stop": 1})", false },
        { R"({"stop": null})", true }, // null is no choice, as in JSON from a page that sets none
        { "[]", false },
        { "\"now\"", false },
    };

    for (const auto& c : cases)
    {
        const auto options = TrackCaptureOptions::fromPayload (juce::JSON::fromString (juce::String::fromUTF8 (c.payload)));
        EXPECT_EQ (options.has_value(), c.valid) << c.payload;

        // Fields are compared only when options came back and the case expects them.
        if (options && c.valid)
        {
            EXPECT_EQ (options->start, c.start) << c.payload;
            EXPECT_EQ (options->stop, c.stop) << c.payload;
            EXPECT_EQ (options->maxSeconds, c.maxSeconds) << c.payload;
        }
    }
}

TEST_F (TrackCaptureTest, TheFileHoldsWhatPassedThroughBitForBitFromTheFirstBlocksPosition)
{
    TrackCapture capture;
    capture.prepare (48000.0, 2);
    const auto id = begin (capture);
    ASSERT_EQ (id.length(), 32);
    EXPECT_EQ (capture.poll().status, TrackCapture::Status::waiting);

    Signal signal (2);
    const auto firstPosition = signal.position;

    // Every seventh block is one frame long: 29 one-frame blocks and 171 of 512 frames, 87581
    // frames in all.
    for (int block = 0; block < 200; ++block)
        signal.play (capture, block % 7 == 0 ? 1 : 512);

    const auto running = capture.poll();
    EXPECT_EQ (running.status, TrackCapture::Status::recording);
    // startSample is the first block's position, 1000, and startPpq is that position divided by
    // 24000.
    EXPECT_EQ (running.startSample, firstPosition);
    EXPECT_DOUBLE_EQ (*running.startPpq, (double) firstPosition / 24000.0);

    EXPECT_TRUE (capture.stop (id));
    const auto done = waitForEnd (capture);
    ASSERT_EQ (done.status, TrackCapture::Status::finished);
    EXPECT_EQ (done.reason, TrackCapture::EndReason::stopped);
    EXPECT_EQ (done.droppedFrames, 0);
    EXPECT_EQ (done.file, file);
    EXPECT_EQ (done.sampleRate, 48000.0);
    EXPECT_EQ (done.channels, 2);

    const auto wav = readWav (file);
    EXPECT_EQ (juce::String (static_cast<const char*> (wav.bytes.getData()), 4), "RIFF");
    // The RIFF size excludes the 8-byte RIFF header, and format tag 3 means IEEE float.
    EXPECT_EQ (wav.u32 (4), wav.bytes.getSize() - 8);
    EXPECT_EQ (wav.u16 (20), 3); // IEEE float
    EXPECT_EQ (wav.u16 (22), 2);
    EXPECT_EQ (wav.u32 (24), 48000u);
    // Two four-byte floats make an 8-byte frame, which gives the byte rate 48000 * 8 and the block
    // align of 8.
    EXPECT_EQ (wav.u32 (28), 48000u * 8);
    EXPECT_EQ (wav.u16 (32), 8);
    EXPECT_EQ (wav.u16 (34), 32);
    // The data chunk size is everything after the 44-byte header.
    EXPECT_EQ (wav.u32 (40), wav.bytes.getSize() - 44);
    ASSERT_EQ (wav.sampleCount(), signal.played.size());
    EXPECT_EQ (std::memcmp (wav.frames(), signal.played.data(), signal.played.size() * sizeof (float)), 0);
    // seconds is samples / 2 channels / 48000; 87581 frames give about 1.8246 s.
    EXPECT_DOUBLE_EQ (done.seconds, (double) signal.played.size() / 2 / 48000.0);

    // Only the finished file is left: no temporary one beside it.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.capturing").size(), 0);
    // The finished status is reported by one poll, and the poll after it answers idle.
    EXPECT_EQ (capture.poll().status, TrackCapture::Status::idle); // reported once
}

TEST_F (TrackCaptureTest, OnPlayAndOnStopFollowTheTransport)
{
    TrackCapture capture;
    capture.prepare (44100.0, 1);
    begin (capture, with (TrackCaptureOptions::Start::onPlay, TrackCaptureOptions::Stop::onStop));

    Signal signal (1);

    // Stopped blocks are not remembered, since an on-play capture must not keep them.
    for (int block = 0; block < 5; ++block)
        signal.play (capture, 256, false, false, false);

    EXPECT_EQ (capture.poll().status, TrackCapture::Status::waiting);
    const auto playedFrom = signal.position;

    for (int block = 0; block < 20; ++block)
        signal.play (capture, 256, true);

    signal.play (capture, 256, false, false, false); // stopped: this block is not the take's

    const auto done = waitForEnd (capture);
    ASSERT_EQ (done.status, TrackCapture::Status::finished);
    EXPECT_EQ (done.reason, TrackCapture::EndReason::transportStopped);
    // The take starts at the first playing block: 1000 + 5 * 256 = 2280.
    EXPECT_EQ (done.startSample, playedFrom);

    const auto wav = readWav (file);
    EXPECT_EQ (wav.u16 (22), 1);
    EXPECT_EQ (wav.u32 (24), 44100u);
    ASSERT_EQ (wav.sampleCount(), signal.played.size());
    EXPECT_EQ (std::memcmp (wav.frames(), signal.played.data(), signal.played.size() * sizeof (float)), 0);
}

TEST_F (TrackCaptureTest, EndsAtMaxSecondsAndAStopWhileWaitingGivesAnEmptyFile)
{
    {
        TrackCapture capture;
        capture.prepare (48000.0, 2);
        begin (capture, with (TrackCaptureOptions::Start::now, TrackCaptureOptions::Stop::manual, 0.01));
        Signal signal (2);

        for (int block = 0; block < 4; ++block)
            signal.play (capture, 256, true, false, block < 2);

        const auto done = waitForEnd (capture);
        EXPECT_EQ (done.reason, TrackCapture::EndReason::maxSeconds);
        const auto wav = readWav (file);
        // 0.01 s at 48 kHz is 480 frames: the first block's 256 frames and 224 of the second. Only
        // the first two blocks are remembered, and the first 960 samples are compared.
        ASSERT_EQ (wav.sampleCount(), 480u * 2);
        EXPECT_EQ (std::memcmp (wav.frames(), signal.played.data(), 480 * 2 * sizeof (float)), 0);
    }

    file.deleteFile();
    // A capture that was never prepared still begins; stopped at once, it leaves a header-only
    // file of 44 bytes with a RIFF size of 36 and a nonzero rate.
    TrackCapture neverPrepared;
    const auto id = begin (neverPrepared);
    EXPECT_TRUE (neverPrepared.stop (id));
    const auto done = waitForEnd (neverPrepared);
    ASSERT_EQ (done.status, TrackCapture::Status::finished);
    EXPECT_EQ (done.seconds, 0.0);
    const auto wav = readWav (file);
    EXPECT_EQ (wav.bytes.getSize(), 44u);
    EXPECT_EQ (wav.u32 (4), 36u);
    EXPECT_GT (wav.u32 (24), 0u);
}

TEST_F (TrackCaptureTest, AStalledWriterCostsCountedFramesNeverAWait)
{
    TrackCapture capture;
    std::atomic<bool> stalled { true };
    // beforeEachDrain runs before each writer drain; this hook holds the writer until stalled is
    // cleared.
    capture.beforeEachDrain = [&]
    {
        while (stalled)
            juce::Thread::sleep (2);
    };
    capture.prepare (48000.0, 2);
    const auto id = begin (capture);

    Signal signal (2);

    // Ten seconds of audio at once, more than twice what the ring holds. The
    // writer stays stalled until they are through: an audio thread that waited
    // for it would hang here.
    for (int block = 0; block < 1000; ++block)
        signal.play (capture, 480);

    const auto stuck = capture.poll();
    // More than five seconds of frames must be counted as dropped while the writer is held.
    EXPECT_GT (stuck.droppedFrames, 48000 * 5);
    stalled = false;
    capture.stop (id);
    const auto done = waitForEnd (capture);
    ASSERT_EQ (done.status, TrackCapture::Status::finished);

    // What the file holds is the start of what played, and the rest is counted.
    const auto wav = readWav (file);
    // Kept frames plus dropped frames must equal all 1000 * 480 = 480000 played frames.
    EXPECT_EQ ((juce::int64) wav.sampleCount() / 2 + done.droppedFrames, 480000);
    // The kept frames are the first part of the played signal.
    EXPECT_EQ (std::memcmp (wav.frames(), signal.played.data(), wav.sampleCount() * sizeof (float)), 0);
}

TEST_F (TrackCaptureTest, AnOfflineRenderWaitsForTheWriterAndDropsNothing)
{
    TrackCapture capture;
    std::atomic<int> drains { 0 };
    capture.beforeEachDrain = [&]
    {
        // A slow disk at first: the render outruns the writer many times over.
        if (++drains < 20)
            juce::Thread::sleep (20);
    };
    capture.prepare (96000.0, 2);
    const auto id = begin (capture);

    Signal signal (2);

    // With offline set, the capture waits for the slow writer instead of dropping frames.
    for (int block = 0; block < 2000; ++block)
        signal.play (capture, 512, true, true);

    capture.stop (id);
    const auto done = waitForEnd (capture);
    ASSERT_EQ (done.status, TrackCapture::Status::finished);
    EXPECT_EQ (done.droppedFrames, 0);
    const auto wav = readWav (file);
    ASSERT_EQ (wav.sampleCount(), signal.played.size());
    EXPECT_EQ (std::memcmp (wav.frames(), signal.played.data(), signal.played.size() * sizeof (float)), 0);
}

TEST_F (TrackCaptureTest, ARateOrLayoutChangeEndsTheCaptureWithWhatItHad)
{
    TrackCapture capture;
    capture.prepare (48000.0, 2);
    const auto id = begin (capture);
    Signal signal (2);

    for (int block = 0; block < 10; ++block)
        signal.play (capture, 512);

    capture.prepare (48000.0, 2); // the same again changes nothing
    EXPECT_EQ (capture.poll().status, TrackCapture::Status::recording);

    // A new rate ends the take with formatChanged, and the file keeps the old rate of 48000.
    capture.prepare (44100.0, 2);
    const auto done = waitForEnd (capture);
    ASSERT_EQ (done.status, TrackCapture::Status::finished);
    EXPECT_EQ (done.reason, TrackCapture::EndReason::formatChanged);
    EXPECT_EQ (readWav (file).sampleCount(), signal.played.size());
    EXPECT_EQ (readWav (file).u32 (24), 48000u);

    // The next one runs at the new rate and layout.
    file = folder.getChildFile ("mono.wav");
    capture.prepare (44100.0, 1);
    const auto next = begin (capture);
    Signal mono (1);
    mono.play (capture, 300);
    capture.stop (next);
    EXPECT_EQ (waitForEnd (capture).channels, 1);
    EXPECT_EQ (readWav (file).u32 (24), 44100u);
    EXPECT_EQ (readWav (file).sampleCount(), 300u);
}

TEST_F (TrackCaptureTest, OneAtATimeAndCancelLeavesNoFile)
{
    TrackCapture capture;
    capture.prepare (48000.0, 2);
    const auto id = begin (capture);
    juce::String second;
    // A second begin while one is running answers busy; stop and cancel with an unknown or empty
    // id answer false.
    EXPECT_EQ (capture.begin ({}, folder.getChildFile ("other.wav"), second), TrackCapture::BeginResult::busy);
    EXPECT_FALSE (capture.stop ("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE (capture.cancel (""));

    Signal signal (2);
    signal.play (capture, 512);
    EXPECT_TRUE (capture.cancel (id));
    EXPECT_EQ (capture.poll().status, TrackCapture::Status::idle);
    // Cancel leaves the folder empty, with the file removed.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A capture that finished unreported is cancelled with its file.
    const auto finished = begin (capture);
    capture.stop (finished);

    // Waits on the disk rather than polling, so the finish stays unreported.
    while (! file.existsAsFile())
        juce::Thread::sleep (5);

    EXPECT_TRUE (capture.cancel (finished));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // And the instance going away takes a running one with it.
    {
        // Destroying a recording capture removes its file.
        TrackCapture going;
        going.prepare (48000.0, 2);
        begin (going);
        signal.play (going, 512);
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (TrackCaptureTest, AFolderThatCannotBeWrittenOrADiskThatFillsFailsAndLeavesNothing)
{
    TrackCapture capture;
    capture.prepare (48000.0, 2);

    // A file where the folder should be: refused whoever runs the test, root included.
    const auto notAFolder = folder.getChildFile ("not a folder");
    // A plain file standing where the parent folder should be makes begin answer writeFailed, and
    // no capture is left running.
    notAFolder.replaceWithText ("x");
    juce::String id;
    EXPECT_EQ (capture.begin ({}, notAFolder.getChildFile ("take.wav"), id), TrackCapture::BeginResult::writeFailed);
    EXPECT_FALSE (capture.isBusy());
    notAFolder.deleteFile();

    // The disk fills: this process may write no file past 64 KiB.
    struct rlimit before {};
    getrlimit (RLIMIT_FSIZE, &before);
    // SIGXFSZ is ignored so that writes past the limit fail instead of ending the process; the
    // limit and the handler are restored once the capture has ended.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // 100 blocks of 512 stereo float frames come to 409600 bytes, well past 64 KiB.
    small.rlim_cur = 65536;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    id = begin (capture);
    Signal signal (2);

    for (int block = 0; block < 100; ++block)
    {
        signal.play (capture, 512);
        // A short pause lets the writer drain while blocks keep arriving.
        juce::Thread::sleep (1);
    }

    const auto done = waitForEnd (capture);
    setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (done.status, TrackCapture::Status::failed);
    // The failed capture leaves nothing in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_FALSE (capture.isBusy());

    // The audio thread went on untouched, and the next capture works.
    signal.play (capture, 512);
    const auto next = begin (capture);
    signal.play (capture, 512);
    capture.stop (next);
    EXPECT_EQ (waitForEnd (capture).status, TrackCapture::Status::finished);
}

//==============================================================================
#include "NativeBridgeSession.h"

namespace
{
// Binds the fixture's capture to a session. Each new capture folder is named "capture N", with N
// counting from 1, and the track name holds quotes, a slash and non-ASCII characters.
class TrackCaptureSessionTest : public TrackCaptureTest
{
protected:
    TrackCaptureSessionTest()
    {
        capture.prepare (48000.0, 2);
        session.setTrackCapture (&capture, [this]
                                 {
                                     ++foldersMade;
                                     return folder.getChildFile ("capture " + juce::String (foldersMade));
                                 });
        session.readTrackName = []
        { return juce::String::fromUTF8 ("Lead \"vox\" / 鼓 🎤"); };
    }

    juce::var call (const juce::String& method, const juce::String& payload = "{}")
    {
        // The payload is parsed with JSON::fromString and is "{}" by default.
        return session.handleBridgeCall (method, juce::JSON::fromString (payload));
    }

    /** Events taken every 25 ms of a made-up clock until one says the capture ended. */
    std::vector<juce::var> takeEventsUntilEnd (std::function<void()> eachStep = {})
    {
        std::vector<juce::var> events;

        // clockMs advances 25 ms per step, apart from real time, so event spacing is judged on
        // this clock; there are at most 2000 steps.
        for (int step = 0; step < 2000; ++step, clockMs += 25)
        {
            if (eachStep)
                eachStep();

            // A void var means there is no event at this step.
            const auto event = session.takeTrackCaptureEvent (clockMs);

            if (! event.isVoid())
            {
                events.push_back (event);

                if (event["status"] == juce::var ("finished") || event["status"] == juce::var ("failed"))
                    break;
            }

            juce::Thread::sleep (1);
        }

        return events;
    }

    TrackCapture capture;
    NativeBridgeSession session { juce::File::getSpecialLocation (juce::File::tempDirectory), "vst3" };
    int foldersMade = 0;
    double clockMs = 1000;
};
} // namespace

TEST_F (TrackCaptureSessionTest, RefusalsAnswerTheirFixedMessages)
{
    NativeBridgeSession bare (juce::File::getSpecialLocation (juce::File::tempDirectory), "vst3");
    // A session with no capture bound refuses beginTrackCapture.
    EXPECT_EQ (bare.handleBridgeCall ("beginTrackCapture", {})["message"], juce::var ("Track capture is unavailable in this host."));

    const auto invalid = "beginTrackCapture takes start \"now\" or \"on-play\", stop \"manual\" or \"on-stop\", and maxSeconds above 0 and at most 3600.";
    // "later" and 7200 both fail option parsing and get the same fixed message.
    EXPECT_EQ (call ("beginTrackCapture", R"({"start": "later"})")["message"], juce::var (invalid));
    EXPECT_EQ (call ("beginTrackCapture", R"({"maxSeconds": 7200})")["message"], juce::var (invalid));

    const auto notRunning = juce::var ("No track capture with this id is running.");
    EXPECT_EQ (call ("stopTrackCapture", R"({"captureId": "0123456789abcdef0123456789abcdef"})")["message"], notRunning);
    // A missing captureId also answers not running.
    EXPECT_EQ (call ("cancelTrackCapture", "{}")["message"], notRunning);

    const auto begun = call ("beginTrackCapture");
    ASSERT_EQ (begun["ok"], juce::var (true));
    EXPECT_EQ (call ("beginTrackCapture")["message"], juce::var ("A track capture is already running."));
    // A captureId holding a quote matches no running capture.
    EXPECT_EQ (call ("stopTrackCapture", R"({"captureId": "x\"y"})")["message"], notRunning);
    EXPECT_EQ (call ("cancelTrackCapture", "{\"captureId\": \"" + begun["captureId"].toString() + "\"}")["ok"], juce::var (true));
    // A cancelled id no longer answers, and the cancel removed its "capture 1" folder.
    EXPECT_EQ (call ("cancelTrackCapture", "{\"captureId\": \"" + begun["captureId"].toString() + "\"}")["message"], notRunning);
    EXPECT_FALSE (folder.getChildFile ("capture 1").exists());

    // A stopped capture is complete when the answer comes: the next begins at once, and the stopped one's end is told first.
    const auto stopped = call ("beginTrackCapture")["captureId"].toString();
    const auto stopPayload = "{\"captureId\": \"" + stopped + "\"}";
    // Once a stop has answered ok, stop and cancel with that id report not running, and a new
    // capture can begin at once.
    EXPECT_EQ (call ("stopTrackCapture", stopPayload)["ok"], juce::var (true));
    EXPECT_EQ (call ("stopTrackCapture", stopPayload)["message"], notRunning);
    EXPECT_EQ (call ("cancelTrackCapture", stopPayload)["message"], notRunning);
    const auto next = call ("beginTrackCapture")["captureId"].toString();
    EXPECT_EQ (next.length(), 32);
    // The first event taken is the stopped capture's finish, and a take 250 ms later reports the
    // next capture.
    const auto told = session.takeTrackCaptureEvent (clockMs);
    EXPECT_EQ (told["captureId"], juce::var (stopped));
    EXPECT_EQ (told["status"], juce::var ("finished"));
    EXPECT_EQ (told["reason"], juce::var ("stopped"));
    EXPECT_EQ (session.takeTrackCaptureEvent (clockMs + 250)["captureId"], juce::var (next));
    call ("cancelTrackCapture", "{\"captureId\": \"" + next + "\"}");

    // The captured file would count against the staged files: refused while they are full.
    const auto dropped = folder.getChildFile ("dropped.wav");
    dropped.replaceWithText ("RIFF");

    // Staging maximumStagedDroppedFiles files fills the staged set, and beginTrackCapture is then
    // refused.
    for (size_t i = 0; i < maximumStagedDroppedFiles; ++i)
        session.stageDroppedFile (dropped, false);

    EXPECT_EQ (call ("beginTrackCapture")["message"], juce::var ("Too many dropped files are staged."));
}

TEST_F (TrackCaptureSessionTest, ThePageHearsHowItGoesAtMostFourTimesASecondAndReadsTheFileItGets)
{
    const auto begun = call ("beginTrackCapture", R"({"start": "on-play", "stop": "on-stop", "maxSeconds": 30})");
    ASSERT_EQ (begun["ok"], juce::var (true));
    const auto captureId = begun["captureId"].toString();
    EXPECT_TRUE (captureId.containsOnly ("0123456789abcdef") && captureId.length() == 32);

    Signal signal (2);
    int blocks = 0;
    // Each step plays 1200 frames, which is 25 ms at 48 kHz. Blocks 0 to 19 are stopped and blocks
    // 20 to 99 play, 80 blocks or 2 s. The stop that follows ends the take under on-stop.
    const auto events = takeEventsUntilEnd ([&]
                                            {
                                                // 25 ms of audio a step: stopped, then playing for 2 s, then stopped.
                                                const auto playing = blocks >= 20 && blocks < 100;
                                                signal.play (capture, 1200, playing, false, playing);
                                                ++blocks;
                                            });

    ASSERT_GE (events.size(), 3u);
    // The first event is the waiting state, with null rate, channels and start values.
    EXPECT_EQ (juce::JSON::toString (events.front(), true),
               "{\"captureId\": \"" + captureId + "\", \"status\": \"waiting\", \"seconds\": 0.0, \"droppedFrames\": 0, \"sampleRate\": null, \"channels\": null, \"startSample\": null, \"startPpq\": null}");

    // Never two within 250 ms, and each one different from the last.
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_NE (juce::JSON::toString (events[i]), juce::JSON::toString (events[i - 1]));

    // At most one event per 250 ms of clock, plus one: 101 steps span 2525 ms, which allows 11
    // events.
    EXPECT_LE (events.size(), (size_t) ((blocks * 25) / 250 + 1));

    const auto& last = events.back();
    ASSERT_EQ (last["status"], juce::var ("finished")) << juce::JSON::toString (last).toStdString();
    EXPECT_EQ (last["reason"], juce::var ("transport-stopped"));
    // startSample is 1000 + 20 * 1200 = 25000, the position of the first playing block.
    EXPECT_EQ (last["startSample"], juce::var ((juce::int64) 1000 + 20 * 1200));
    EXPECT_EQ (last["sampleRate"], juce::var (48000.0));
    EXPECT_EQ (last["channels"], juce::var (2));
    EXPECT_EQ (last["droppedFrames"], juce::var (0));
    EXPECT_DOUBLE_EQ ((double) last["seconds"], 2.0);

    const auto record = last["file"];
    EXPECT_EQ (record["ok"], juce::var (true));
    EXPECT_EQ (record["type"], juce::var ("audio/wav"));
    // Quotes and the slash in the track name become underscores, and " capture " follows the name.
    EXPECT_TRUE (record["name"].toString().startsWith (juce::String::fromUTF8 ("Lead _vox_ _ 鼓 🎤 capture "))) << record["name"].toString();
    // The file is the 44-byte header plus four bytes per sample.
    EXPECT_EQ ((juce::int64) record["size"], (juce::int64) (44 + signal.played.size() * sizeof (float)));

    // Read through the bridge like any dropped file: the same bytes.
    juce::MemoryOutputStream read;

    // Reads chunks of up to 100000 bytes from offset 0, following nextOffset until done is set.
    for (juce::int64 offset = 0;;)
    {
        const auto chunk = call ("readDroppedFileChunk", "{\"fileId\": \"" + record["fileId"].toString() + "\", \"offset\": " + juce::String (offset) + ", \"size\": 100000}");
        ASSERT_EQ (chunk["ok"], juce::var (true));
        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64 (bytes, chunk["base64"].toString());
        read.write (bytes.getData(), bytes.getDataSize());
        offset = (juce::int64) chunk["nextOffset"];

        if ((bool) chunk["done"])
            break;
    }

    ASSERT_EQ (read.getDataSize(), 44 + signal.played.size() * sizeof (float));
    EXPECT_EQ (std::memcmp (static_cast<const char*> (read.getData()) + 44, signal.played.data(), signal.played.size() * sizeof (float)), 0);

    // Released, it is gone from the disk.
    const auto captured = folder.getChildFile ("capture 1").getChildFile (record["name"].toString());
    EXPECT_TRUE (captured.existsAsFile());
    call ("releaseDroppedFile", "{\"fileId\": \"" + record["fileId"].toString() + "\"}");
    EXPECT_FALSE (captured.exists());
    // Once the end has been told, no further event comes, even much later.
    EXPECT_TRUE (session.takeTrackCaptureEvent (clockMs + 10000).isVoid());
}

TEST_F (TrackCaptureSessionTest, AnEndedPageOrAClosedEditorCancelsTheCaptureAndItsFile)
{
    Signal signal (2);
    ASSERT_EQ (call ("beginTrackCapture")["ok"], juce::var (true));
    signal.play (capture, 4800);
    // forgetEndedPage cancels the running capture and removes its folder.
    session.forgetEndedPage();
    EXPECT_FALSE (capture.isBusy());
    EXPECT_FALSE (folder.getChildFile ("capture 1").exists());

    ASSERT_EQ (call ("beginTrackCapture")["ok"], juce::var (true));
    signal.play (capture, 4800);
    // Unbinding the capture cancels it too, and later begins are refused as unavailable.
    session.setTrackCapture (nullptr, {}); // as the editor does when it closes
    EXPECT_FALSE (capture.isBusy());
    EXPECT_FALSE (folder.getChildFile ("capture 2").exists());
    EXPECT_EQ (session.handleBridgeCall ("beginTrackCapture", {})["message"], juce::var ("Track capture is unavailable in this host."));
}
