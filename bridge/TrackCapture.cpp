/*
 * Records the audio passing through the plug-in into a 32-bit float WAV file. begin() arms a
 * capture and starts a writer thread. process(), on the audio thread, moves the capture from armed
 * to recording and copies each block into a planar ring. The writer drains the ring into a
 * temporary file behind a zeroed 44-byte header, then patches the header and moves the file into
 * place. The atomic phase is the hand-off between threads, the writer's outcome tells poll() when
 * to report, and the odd or even audioSequence lets control threads wait out a block still in
 * flight.
 */
#include "TrackCapture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#if JUCE_BIG_ENDIAN
    #error "The WAV writer hands the ring's floats to the file as they are in memory: little-endian only."
#endif

namespace varnel
{
namespace
{
    // The RIFF size field holds the data size plus the 36 header bytes after it, so the data may
    // be at most 0xffffffff minus 36 bytes for that field to fit in 32 bits.
    constexpr int wavHeaderBytes = 44;
    constexpr juce::uint32 largestWavDataBytes = 0xffffffffu - (wavHeaderBytes - 8);

    // A missing value gives the default; anything else must be a number in (0, longestMaxSeconds],
    // so 0, a negative, NaN, a string or 3600.5 each make the whole payload invalid.
    std::optional<double> readMaxSeconds (const juce::var& value)
    {
        if (value.isVoid() || value.isUndefined())
            return TrackCaptureOptions::defaultMaxSeconds;

        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return std::nullopt;

        const auto seconds = static_cast<double> (value);

        if (! std::isfinite (seconds) || seconds <= 0 || seconds > TrackCaptureOptions::longestMaxSeconds)
            return std::nullopt;

        return seconds;
    }

    // The first name maps to the enum's value 0 and the second to value 1, so each Choice enum
    // must keep that declaration order; a missing value gives the fallback, while a non-string or
    // any other text, including a different letter case, is invalid.
    template <typename Choice>
    std::optional<Choice> readChoice (const juce::var& value, Choice fallback, const char* first, const char* second)
    {
        if (value.isVoid() || value.isUndefined())
            return fallback;

        if (! value.isString())
            return std::nullopt;

        const auto text = value.toString();

        if (text == first)
            return static_cast<Choice> (0);

        if (text == second)
            return static_cast<Choice> (1);

        return std::nullopt;
    }
} // namespace

std::optional<TrackCaptureOptions> TrackCaptureOptions::fromPayload (const juce::var& payload)
{
    // An array or any other non-object value is rejected; a missing payload gives all defaults,
    // just as its missing fields do.
    if (payload.isArray() || ! (payload.isObject() || payload.isVoid() || payload.isUndefined()))
        return std::nullopt;

    const auto start = readChoice (payload["start"], Start::now, "now", "on-play");
    const auto stop = readChoice (payload["stop"], Stop::manual, "manual", "on-stop");
    const auto maxSeconds = readMaxSeconds (payload["maxSeconds"]);

    if (! start || ! stop || ! maxSeconds)
        return std::nullopt;

    TrackCaptureOptions options;
    options.start = *start;
    options.stop = *stop;
    options.maxSeconds = *maxSeconds;
    return options;
}

// The rate is rounded to whole hertz; at 48000 Hz stereo, blockAlign is 8 bytes and the byte rate
// is 384000.
void writeFloatWavHeader (juce::OutputStream& out, double sampleRate, int channels, juce::uint32 dataBytes)
{
    const auto rate = static_cast<juce::uint32> (std::llround (sampleRate));
    const auto blockAlign = static_cast<juce::uint16> (channels * 4);

    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (dataBytes + (wavHeaderBytes - 8)));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * blockAlign));
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
}

//==============================================================================
struct TrackCapture::Ring
{
    // Storage is planar: channel c starts at c times capacity and is zero-filled, and the fifo
    // hands out frame indices shared by all channels.
    Ring (int capacityFrames, int numChannels)
        : fifo (capacityFrames), samples (static_cast<size_t> (capacityFrames) * static_cast<size_t> (numChannels), true), capacity (capacityFrames), channels (numChannels)
    {
    }

    float* channel (int c) noexcept { return samples.get() + static_cast<size_t> (c) * static_cast<size_t> (capacity); }

    juce::AbstractFifo fifo;
    juce::HeapBlock<float> samples; // one run of capacity frames per channel
    const int capacity;
    const int channels;
};

TrackCapture::TrackCapture() = default;

TrackCapture::~TrackCapture()
{
    const juce::ScopedLock sl (controlLock);

    if (captureId.isNotEmpty())
        cancel (captureId);
}

bool TrackCapture::isBusy() const
{
    const juce::ScopedLock sl (controlLock);
    return captureId.isNotEmpty();
}

// maxFrames is the smaller of the time limit and what fits in a WAV file. At 600 s and 48000 Hz
// stereo that is 28,800,000 frames against 536,870,907. At 3600 s, 192000 Hz and 8 channels, the
// size limit of 134,217,726 frames comes first and becomes the end reason.
void TrackCapture::updateLimits()
{
    // Until the host says, the highest common rate: a limit that comes late rather than early.
    const auto rate = preparedRate > 0 ? preparedRate.load() : 192000.0;
    const auto bySeconds = static_cast<juce::int64> (std::ceil (options.maxSeconds * rate));
    const auto bySize = static_cast<juce::int64> (largestWavDataBytes / static_cast<juce::uint32> (juce::jmax (1, preparedChannels.load()) * 4));
    maxFrames = std::min (bySeconds, bySize);
    limitReason = bySize < bySeconds ? EndReason::sizeLimit : EndReason::maxSeconds;
}

void TrackCapture::makeRing()
{
    // At least 8192 frames, even before a rate is known; at 48000 Hz the ring holds 192000 frames.
    const auto frames = juce::jmax (8192, static_cast<int> (std::ceil (preparedRate * ringSeconds)));
    ring = std::make_unique<Ring> (frames, preparedChannels);
    // The release store pairs with the audio thread's acquire load, so that thread sees a fully
    // built ring.
    audioRing.store (ring.get(), std::memory_order_release);
}

void TrackCapture::prepare (double sampleRate, int numChannels)
{
    const juce::ScopedLock sl (controlLock);

    if (sampleRate <= 0 || numChannels <= 0)
        return;

    const auto changed = ! juce::exactlyEqual (sampleRate, preparedRate.load()) || numChannels != preparedChannels;
    const auto current = phase.load();

    // Any started capture is finished here, including one that has ended but whose writer is still
    // draining; the writer must be joined before the ring it reads is replaced below.
    if (changed && current != idle && current != armed)
    {
        // What was recorded keeps the old rate and layout: finish it with what it has.
        auto none = static_cast<int> (EndReason::none);
        // Only a capture with no reason yet takes formatChanged, and only a recording one moves to
        // ended; a stop or cancel already requested keeps its phase.
        endReason.compare_exchange_strong (none, static_cast<int> (EndReason::formatChanged));
        auto expected = static_cast<int> (recording);
        phase.compare_exchange_strong (expected, ended);
        dataReady.signal();
        joinWriter();
    }

    preparedRate = sampleRate;
    preparedChannels = numChannels;

    if (phase.load() == armed)
        updateLimits();

    // The instance holds no ring until its page first captures.
    if (changed && ring != nullptr)
    {
        const juce::ScopedLock rl (ringLock);
        makeRing();
    }
    else if (ring == nullptr && captureId.isNotEmpty())
    {
        const juce::ScopedLock rl (ringLock);
        makeRing();
    }
}

int TrackCapture::pushFrames (Ring& r, const TrackCaptureBlock& block, int firstFrame, int numFrames) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // prepareToWrite grants at most the free space, split in two where the ring wraps, so fewer
    // than numFrames may be written; the count returned lets the caller count drops or retry from
    // firstFrame.
    r.fifo.prepareToWrite (numFrames, start1, size1, start2, size2);

    // One plain copy per channel and part: the ring keeps channels apart.
    for (int c = 0; c < r.channels; ++c)
    {
        auto* channel = r.channel (c);
        const auto* source = c < block.numChannels ? block.channels[c] : nullptr;

        for (const auto [start, size, from] : { std::tuple { start1, size1, firstFrame }, std::tuple { start2, size2, firstFrame + size1 } })
        {
            if (size == 0)
                continue;

            if (source != nullptr)
                std::memcpy (channel + start, source + from, static_cast<size_t> (size) * sizeof (float));
            else
                std::memset (channel + start, 0, static_cast<size_t> (size) * sizeof (float));
        }
    }

    r.fifo.finishedWrite (size1 + size2);
    return size1 + size2;
}

void TrackCapture::endFromAudio (EndReason reason) noexcept
{
    // The first reason recorded wins, and the phase moves only from recording, so a stop or cancel
    // requested meanwhile is not overwritten.
    auto none = static_cast<int> (EndReason::none);
    endReason.compare_exchange_strong (none, static_cast<int> (reason));
    auto expected = static_cast<int> (recording);
    phase.compare_exchange_strong (expected, ended);
}

void TrackCapture::process (const TrackCaptureBlock& block) noexcept
{
    audioSequence.fetch_add (1); // odd: inside

    auto current = phase.load();

    if ((current == armed || current == recording) && block.numFrames > 0)
    {
        if (auto* r = audioRing.load (std::memory_order_acquire))
        {
            // An armed capture starts on its first block when its start is now, or else on the
            // first block with the transport playing; that block's position and format become the
            // recording's.
            if (current == armed && (options.start == TrackCaptureOptions::Start::now || block.playing))
            {
                hasStartSample.store (block.samples.has_value());
                startSample.store (block.samples.value_or (0));
                hasStartPpq.store (block.ppq.has_value());
                startPpq.store (block.ppq.value_or (0.0));
                recordingChannels.store (r->channels);
                recordingRate.store (preparedRate);
                sawPlaying = false;

                auto expected = static_cast<int> (armed);
                // If stop() changed the phase first, current takes that phase and this block
                // records nothing.
                current = phase.compare_exchange_strong (expected, recording) ? static_cast<int> (recording) : expected;
            }

            if (current == recording)
            {
                // Ending on stop needs a block that played first, so a capture started while the
                // transport is stopped is not ended at once; with blocks playing false, true,
                // true, false, the fourth block ends it and is not written.
                const auto transportStopped = options.stop == TrackCaptureOptions::Stop::onStop && ! block.playing && sawPlaying;
                sawPlaying = sawPlaying || block.playing;

                if (transportStopped)
                {
                    endFromAudio (EndReason::transportStopped);
                }
                else
                {
                    const auto taken = framesTaken.load (std::memory_order_relaxed);
                    // The block is clipped to the frames left under maxFrames: with 1000 allowed,
                    // 900 taken and a 512-frame block, 100 frames are pushed and the limit then
                    // ends the capture.
                    const auto wanted = static_cast<int> (std::min<juce::int64> (block.numFrames, maxFrames - taken));
                    auto written = pushFrames (*r, block, 0, wanted);

                    // Offline, the host waits for the plug-in anyway: wait for room rather than lose a frame.
                    if (block.offline)
                    {
                        const auto startedMs = juce::Time::getMillisecondCounter();

                        // The wait gives up after offlineWaitLimitMs, or once the phase leaves
                        // recording, as a cancel makes it do; the cancel's roomMade signal also
                        // wakes this wait.
                        while (written < wanted && phase.load() == recording
                               && juce::Time::getMillisecondCounter() - startedMs < static_cast<juce::uint32> (offlineWaitLimitMs))
                        {
                            dataReady.signal();
                            roomMade.wait (5);
                            written += pushFrames (*r, block, written, wanted - written);
                        }

                        dataReady.signal();
                    }

                    // framesTaken counts dropped frames too, so the time limit measures audio that
                    // passed through, not audio kept.
                    framesDropped.fetch_add (wanted - written);
                    framesTaken.store (taken + wanted);

                    if (taken + wanted >= maxFrames)
                        endFromAudio (limitReason);
                }
            }
        }
    }

    audioSequence.fetch_add (1);
}

TrackCapture::BeginResult TrackCapture::begin (const TrackCaptureOptions& newOptions, const juce::File& file, juce::String& newId)
{
    const juce::ScopedLock sl (controlLock);

    if (captureId.isNotEmpty())
        return BeginResult::busy;

    if (! file.getParentDirectory().createDirectory())
        return BeginResult::writeFailed;

    // The temporary is a hidden sibling of the target, so the final move stays within one folder.
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".capturing");
    temporary.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (temporary);

    if (stream->failedToOpen())
        return BeginResult::writeFailed;

    // No capture runs, so neither the audio thread nor a writer touches the ring.
    if (ring == nullptr && preparedRate > 0)
        makeRing();
    else if (ring != nullptr)
        ring->fifo.reset();

    options = newOptions;
    targetFile = file;
    temporaryFile = temporary;
    framesTaken = 0;
    framesDropped = 0;
    framesWritten = 0;
    hasStartSample = false;
    hasStartPpq = false;
    recordingRate = 0;
    recordingChannels = 0;
    endReason = static_cast<int> (EndReason::none);
    outcome = static_cast<int> (Outcome::running);
    dataReady.reset();
    roomMade.reset();

    // Limits follow the new options and must be set before the phase is armed, because the audio
    // thread reads them from then on.
    updateLimits();

    captureId = juce::Uuid().toString();
    phase = armed;

    try
    {
        writer = std::thread ([this, s = stream.release()]
                              { runWriter (std::unique_ptr<juce::FileOutputStream> (s)); });
    }
    catch (...)
    {
        phase = idle;
        captureId = {};
        temporary.deleteFile();
        return BeginResult::writeFailed;
    }

    newId = captureId;
    return BeginResult::begun;
}

bool TrackCapture::stop (const juce::String& id)
{
    const juce::ScopedLock sl (controlLock);

    if (captureId.isEmpty() || id != captureId)
        return false;

    // The audio thread may start or end the recording meanwhile: retried until one of them wins.
    for (auto current = phase.load(); current == armed || current == recording;)
    {
        auto none = static_cast<int> (EndReason::none);
        endReason.compare_exchange_strong (none, static_cast<int> (EndReason::stopped));

        // On failure current is reloaded, and the loop ends if the audio thread has meanwhile
        // ended the capture.
        if (phase.compare_exchange_strong (current, stopRequested))
            break;
    }

    dataReady.signal();
    return true;
}

bool TrackCapture::cancel (const juce::String& id)
{
    const juce::ScopedLock sl (controlLock);

    if (captureId.isEmpty() || id != captureId)
        return false;

    // The phase is set outright, whatever it was. Both events are signalled so that the writer and
    // any offline block waiting for room notice at once.
    phase = cancelRequested;
    dataReady.signal();
    roomMade.signal();
    joinWriter();

    // A capture that finished but was not reported yet goes too: the page said it wants none of it.
    if (outcome.load() == static_cast<int> (Outcome::finished))
        targetFile.deleteFile();

    temporaryFile.deleteFile();
    resetCapture();
    return true;
}

void TrackCapture::joinWriter()
{
    if (writer.joinable())
        writer.join();

    waitUntilAudioIsOut();
}

void TrackCapture::waitUntilAudioIsOut() const
{
    // A block that read the phase before it changed may still be pushing: let it leave.
    const auto inside = audioSequence.load();

    // Only an odd count means a block is inside. Waiting for any change lets that one block leave,
    // and later blocks see the new phase.
    if ((inside & 1) != 0)
        while (audioSequence.load() == inside)
            std::this_thread::yield();
}

void TrackCapture::resetCapture()
{
    captureId = {};
    phase = idle;
}

TrackCapture::Progress TrackCapture::poll()
{
    const juce::ScopedLock sl (controlLock);
    Progress progress;

    if (captureId.isEmpty())
        return progress;

    progress.captureId = captureId;
    progress.droppedFrames = framesDropped.load();
    progress.sampleRate = recordingRate.load();
    progress.channels = recordingChannels.load();

    if (hasStartSample.load())
        progress.startSample = startSample.load();

    if (hasStartPpq.load())
        progress.startPpq = startPpq.load();

    const auto rate = progress.sampleRate;
    const auto result = static_cast<Outcome> (outcome.load());

    if (result == Outcome::running)
    {
        // Until the writer reports, a capture that has ended or is stopping still shows as
        // recording; seconds stay 0 while no rate is known.
        progress.status = phase.load() == armed ? Status::waiting : Status::recording;
        progress.seconds = rate > 0 ? static_cast<double> (framesTaken.load()) / rate : 0.0;
        return progress;
    }

    // The writer has already set its outcome, so this join returns as soon as the thread exits.
    joinWriter();
    progress.sampleRate = recordingRate.load(); // the file's, also for a capture that never heard audio
    progress.channels = recordingChannels.load();

    if (result == Outcome::finished)
    {
        progress.status = Status::finished;
        // The writer sets a rate on every finished capture, so this never divides by zero.
        progress.seconds = static_cast<double> (framesWritten.load()) / progress.sampleRate;
        progress.reason = static_cast<EndReason> (endReason.load());
        progress.file = targetFile;
    }
    else
    {
        // cancel() resets a cancelled capture itself, so any outcome reaching here is a failure.
        progress.status = Status::failed;
    }

    resetCapture();
    return progress;
}

//==============================================================================
bool TrackCapture::drain (juce::FileOutputStream& out)
{
    if (beforeEachDrain != nullptr)
        beforeEachDrain();

    // ringLock keeps prepare() from replacing the ring while it is being read.
    const juce::ScopedLock rl (ringLock);

    if (ring == nullptr)
        return true;

    auto& r = *ring;
    const auto ready = r.fifo.getNumReady();

    if (ready == 0)
        return true;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    r.fifo.prepareToRead (ready, start1, size1, start2, size2);

    // The file holds frames: the channels are interleaved here, off the audio thread.
    constexpr int framesPerWrite = 4096;
    interleaved.resize (static_cast<size_t> (framesPerWrite * r.channels));
    auto written = true;

    for (const auto [start, size] : { std::pair { start1, size1 }, std::pair { start2, size2 } })
    {
        for (int done = 0; done < size && written; done += framesPerWrite)
        {
            const auto count = juce::jmin (framesPerWrite, size - done);

            for (int c = 0; c < r.channels; ++c)
            {
                const auto* from = r.channel (c) + start + done;

                for (int f = 0; f < count; ++f)
                    interleaved[static_cast<size_t> (f * r.channels + c)] = from[f];
            }

            written = out.write (interleaved.data(), static_cast<size_t> (count * r.channels) * sizeof (float));
        }
    }

    // Read space is released and roomMade is signalled, so an offline block waiting for room can
    // push again.
    r.fifo.finishedRead (size1 + size2);
    framesWritten.fetch_add (size1 + size2);
    roomMade.signal();
    return written && out.getStatus().wasOk();
}

void TrackCapture::runWriter (std::unique_ptr<juce::FileOutputStream> out)
{
    // Closes the stream and deletes the temporary file, moves any phase except a cancel to
    // writeFailed, and sets the outcome that poll() reports.
    const auto fail = [this, &out]
    {
        out.reset();
        temporaryFile.deleteFile();

        // The audio thread stops pushing; a cancel under way keeps its phase.
        auto current = phase.load();
        while (current != cancelRequested && ! phase.compare_exchange_weak (current, writeFailed))
        {
        }

        outcome = static_cast<int> (Outcome::failed);
    };

    // Its sizes are written when the capture ends.
    if (! out->writeRepeatedByte (0, wavHeaderBytes))
        return fail();

    for (;;)
    {
        // The phase is read before draining, so frames pushed before an end or stop was seen are
        // drained in this same pass, before the loop breaks.
        const auto current = phase.load();

        if (current == cancelRequested)
        {
            out.reset();
            temporaryFile.deleteFile();
            outcome = static_cast<int> (Outcome::cancelled);
            return;
        }

        if (! drain (*out))
            return fail();

        if (current == ended || current == stopRequested)
            break;

        dataReady.wait (10);
    }

    // A block that read recording before the phase changed may still push; once it leaves, one
    // more drain takes its frames.
    waitUntilAudioIsOut();

    if (! drain (*out))
        return fail();

    // A capture that never heard audio still gives a well-formed file.
    if (recordingRate.load() <= 0)
    {
        recordingRate = preparedRate > 0 ? preparedRate.load() : 48000.0;
        recordingChannels = preparedChannels > 0 ? preparedChannels.load() : 2;
    }

    // The size is computed in 64 bits so an oversized capture is caught rather than wrapping;
    // 1,000,000 stereo frames give 8,000,000 bytes.
    const auto dataBytes = static_cast<juce::uint64> (framesWritten.load()) * static_cast<juce::uint64> (recordingChannels.load()) * sizeof (float);

    out->flush();

    if (out->getStatus().failed() || dataBytes > largestWavDataBytes || ! out->setPosition (0))
        return fail();

    writeFloatWavHeader (*out, recordingRate.load(), recordingChannels.load(), static_cast<juce::uint32> (dataBytes));
    out->flush();

    if (out->getStatus().failed())
        return fail();

    out.reset();

    // The stream is closed before the move, and a failed move deletes the temporary file.
    if (! temporaryFile.moveFileTo (targetFile))
        return fail();

    outcome = static_cast<int> (Outcome::finished);
}
} // namespace varnel
