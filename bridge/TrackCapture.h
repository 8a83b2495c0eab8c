#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace varnel
{
/** What a page asks of a track capture. */
struct TrackCaptureOptions
{
    enum class Start
    {
        now,
        onPlay // when the host's transport plays
    };

    enum class Stop
    {
        manual,
        onStop // when the transport stops after having played
    };

    static constexpr double defaultMaxSeconds = 600.0;
    static constexpr double longestMaxSeconds = 3600.0;

    Start start = Start::now;
    Stop stop = Stop::manual;
    double maxSeconds = defaultMaxSeconds;

    /** The options of a "beginTrackCapture" payload ("start", "stop",
        "maxSeconds", each optional), or nothing when any is invalid. */
    static std::optional<TrackCaptureOptions> fromPayload (const juce::var& payload);
};

/** One audio block as the capture sees it: what passes through, and where
    the host's play head stood. */
struct TrackCaptureBlock
{
    const float* const* channels = nullptr;
    int numChannels = 0;
    int numFrames = 0;
    bool playing = false;
    std::optional<juce::int64> samples;
    std::optional<double> ppq;
    bool offline = false; // the host renders faster than real time
};

/** Writes a little-endian 44-byte WAV header for 32-bit float frames. */
void writeFloatWavHeader (juce::OutputStream& out, double sampleRate, int channels, juce::uint32 dataBytes);

/** Captures what passes through the plug-in into a 32-bit float WAV file.

    The audio thread copies each block into a single-producer, single-consumer
    ring made before playback, and never allocates, locks, waits or calls the
    system there: frames that do not fit are counted as dropped. Only when the
    host renders offline does it wait for room, so nothing is dropped. A writer
    thread of the capture's own drains the ring into the file, written under a
    temporary name and moved into place when complete.

    One capture at a time. prepare() comes from the host's thread while no
    audio runs; process() from the audio thread; the rest from the message thread. */
class TrackCapture
{
public:
    enum class Status
    {
        idle,
        waiting, // for audio, or for the transport to play
        recording,
        finished,
        failed
    };

    enum class EndReason
    {
        none,
        stopped,
        transportStopped,
        maxSeconds,
        formatChanged,
        sizeLimit
    };

    struct Progress
    {
        juce::String captureId; // empty when idle
        Status status = Status::idle;
        double seconds = 0;
        juce::int64 droppedFrames = 0;
        double sampleRate = 0; // 0 until audio flows
        int channels = 0;
        std::optional<juce::int64> startSample;
        std::optional<double> startPpq;
        EndReason reason = EndReason::none; // finished only
        juce::File file; // finished only: the WAV, now the caller's
    };

    enum class BeginResult
    {
        begun,
        busy,
        writeFailed
    };

    /** How much audio the ring holds. */
    static constexpr double ringSeconds = 4.0;
    /** How long an offline render waits for room before it counts frames as dropped after all. */
    static constexpr int offlineWaitLimitMs = 10000;

    TrackCapture();
    ~TrackCapture(); // cancels a capture still running

    /** The host's rate and channel count, before audio runs. A change ends a
        recording capture with what it had; a waiting one waits on. */
    void prepare (double sampleRate, int numChannels);

    /** The audio thread: takes one block. */
    void process (const TrackCaptureBlock& block) noexcept;

    /** Starts a capture that will write `file`; on success captureId is its new id. */
    BeginResult begin (const TrackCaptureOptions& options, const juce::File& file, juce::String& captureId);

    /** Ends the capture, keeping what it has; false when it is not the running one. */
    bool stop (const juce::String& captureId);

    /** Ends the capture and deletes its file; false when it is not the running one. */
    bool cancel (const juce::String& captureId);

    /** Where the capture stands. A finished or failed one is reported once, then the capture is idle. */
    Progress poll();

    bool isBusy() const;

    /** Called by the writer before each drain; set before begin(). Tests stall the writer here. */
    std::function<void()> beforeEachDrain;

private:
    enum Phase
    {
        idle,
        armed,
        recording,
        ended, // by the audio thread or a format change: drain and finish
        stopRequested,
        cancelRequested,
        writeFailed
    };

    enum class Outcome
    {
        running,
        finished,
        failed,
        cancelled
    };

    struct Ring;

    int pushFrames (Ring& ring, const TrackCaptureBlock& block, int firstFrame, int numFrames) noexcept;
    void endFromAudio (EndReason reason) noexcept;
    void runWriter (std::unique_ptr<juce::FileOutputStream> stream);
    bool drain (juce::FileOutputStream& out);
    void waitUntilAudioIsOut() const;
    void joinWriter();
    void makeRing();
    void updateLimits();
    void resetCapture();
    bool isRunningLocked() const;

    juce::CriticalSection controlLock; // message and host threads; never the audio thread
    juce::CriticalSection ringLock; // the writer's drain against a ring replaced in prepare

    std::unique_ptr<Ring> ring;
    std::atomic<Ring*> audioRing { nullptr };
    std::atomic<double> preparedRate { 0 }; // written while no audio runs, read by the writer too
    std::atomic<int> preparedChannels { 0 };

    // Set before the capture is armed; read by the audio thread after.
    TrackCaptureOptions options;
    juce::int64 maxFrames = 0;
    EndReason limitReason = EndReason::maxSeconds;

    std::atomic<int> phase { idle };
    std::atomic<juce::uint64> audioSequence { 0 }; // odd while process() runs
    std::atomic<int> endReason { (int) EndReason::none };
    std::atomic<juce::int64> framesTaken { 0 }, framesDropped { 0 }, framesWritten { 0 };
    std::atomic<juce::int64> startSample { 0 };
    std::atomic<double> startPpq { 0 };
    std::atomic<bool> hasStartSample { false }, hasStartPpq { false };
    std::atomic<double> recordingRate { 0 };
    std::atomic<int> recordingChannels { 0 };
    bool sawPlaying = false; // the audio thread's own

    juce::WaitableEvent dataReady, roomMade;
    std::vector<float> interleaved; // the writer's
    std::thread writer;
    std::atomic<int> outcome { (int) Outcome::running };
    juce::String captureId;
    juce::File targetFile, temporaryFile;

    JUCE_DECLARE_NON_COPYABLE (TrackCapture)
};
} // namespace varnel
