// Prints what a track capture costs the audio thread per 512-frame stereo
// block at 48 kHz (the processor with a capture running against the same
// processor without one, and a processor that does nothing as the floor), and
// whether the writer keeps up with 192 kHz stereo: paced as a host plays it,
// and offline as fast as it goes. Runs without an application or a display.
#include "EmptyProcessor.h"
#include "VarnelAudioProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int rounds = 7;
constexpr int burstsPerRound = 20;

using Clock = std::chrono::steady_clock;

double nanosecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::nano> (Clock::now() - start).count();
}

juce::File scratchFile (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("varnel-capture-bench-" + juce::Uuid().toString()).getChildFile (name);
}


/** Median ns per block over rounds of bursts, each burst as many blocks as the
    capture's ring holds; between bursts (untimed) the writer drains the ring,
    so every timed block copies its audio rather than counting it dropped. */
double measure (juce::AudioProcessor& processor, varnel::TrackCapture* capture, juce::int64& dropped)
{
    constexpr double rate = 48000.0;
    processor.prepareToPlay (rate, blockSize);
    const auto blocksPerBurst = (int) (varnel::TrackCapture::ringSeconds * rate / blockSize) - 2;

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    std::vector<double> perBlock;

    for (int round = 0; round < rounds; ++round)
    {
        const auto file = scratchFile ("bench.wav");
        juce::String id;

        if (capture != nullptr)
            capture->begin ({}, file, id);

        double ns = 0;

        for (int burst = 0; burst < burstsPerRound; ++burst)
        {
            const auto start = Clock::now();

            for (int b = 0; b < blocksPerBurst; ++b)
                processor.processBlock (buffer, midi);

            ns += nanosecondsSince (start);
            std::this_thread::sleep_for (std::chrono::milliseconds (capture != nullptr ? 60 : 0));
        }

        perBlock.push_back (ns / (burstsPerRound * blocksPerBurst));

        if (capture != nullptr)
        {
            capture->stop (id);
            varnel::TrackCapture::Progress done;

            while (done.status != varnel::TrackCapture::Status::finished && done.status != varnel::TrackCapture::Status::failed)
                done = capture->poll(), juce::Thread::sleep (5);

            dropped += done.droppedFrames;
        }

        file.getParentDirectory().deleteRecursively();
    }

    std::sort (perBlock.begin(), perBlock.end());
    return perBlock[perBlock.size() / 2];
}

/** The copy a capture cannot do without: each block's two channels into a
    ring as large as the capture's, timed in the same bursts. */
double measureBareCopy()
{
    constexpr double rate = 48000.0;
    const auto capacity = (size_t) (varnel::TrackCapture::ringSeconds * rate);
    const auto blocksPerBurst = (int) (varnel::TrackCapture::ringSeconds * rate / blockSize) - 2;
    std::vector<float> ring (capacity * 2), left (blockSize, 0.25f), right (blockSize, -0.25f);
    size_t at = 0;
    std::vector<double> perBlock;

    for (int round = 0; round < rounds; ++round)
    {
        double ns = 0;

        for (int burst = 0; burst < burstsPerRound; ++burst)
        {
            const auto start = Clock::now();

            for (int b = 0; b < blocksPerBurst; ++b)
            {
                std::memcpy (ring.data() + at, left.data(), blockSize * sizeof (float));
                std::memcpy (ring.data() + capacity + at, right.data(), blockSize * sizeof (float));
                at = at + 2 * blockSize <= capacity ? at + blockSize : 0;
            }

            ns += nanosecondsSince (start);
        }

        perBlock.push_back (ns / (burstsPerRound * blocksPerBurst));
    }

    std::sort (perBlock.begin(), perBlock.end());
    return perBlock[perBlock.size() / 2] + (double) ring[at] * 0.0;
}

/** 192 kHz stereo through a capture alone: seconds of audio, paced as a host
    plays it (one block, then the block's duration) or offline (as fast as the
    writer takes it). */
void writerKeepsUp (bool offline, double seconds)
{
    constexpr double rate = 192000.0;
    varnel::TrackCapture capture;
    capture.prepare (rate, 2);
    const auto file = scratchFile ("192k.wav");
    juce::String id;
    capture.begin ({}, file, id);

    std::vector<float> left (blockSize), right (blockSize);
    juce::Random random (2);

    for (int i = 0; i < blockSize; ++i)
        left[(size_t) i] = random.nextFloat(), right[(size_t) i] = random.nextFloat();

    const float* channels[] { left.data(), right.data() };
    varnel::TrackCaptureBlock block;
    block.channels = channels;
    block.numChannels = 2;
    block.numFrames = blockSize;
    block.playing = true;
    block.offline = offline;

    const auto blocks = (int) (seconds * rate / blockSize);
    const auto blockDuration = std::chrono::duration<double> (blockSize / rate);
    const auto start = Clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        block.samples = (juce::int64) b * blockSize;
        capture.process (block);

        if (! offline)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (blockDuration * (b + 1)));
    }

    const auto wallSeconds = nanosecondsSince (start) / 1.0e9;
    capture.stop (id);
    varnel::TrackCapture::Progress done;

    while (done.status != varnel::TrackCapture::Status::finished && done.status != varnel::TrackCapture::Status::failed)
        done = capture.poll(), juce::Thread::sleep (5);

    std::printf ("  %-9s %6.1f s of audio in %6.2f s (%7.1f x real time), %lld of %lld frames dropped, file %s with %.1f s\n",
                 offline ? "offline" : "real time",
                 seconds,
                 wallSeconds,
                 seconds / wallSeconds,
                 (long long) done.droppedFrames,
                 (long long) blocks * blockSize,
                 done.status == varnel::TrackCapture::Status::finished ? "complete" : "FAILED",
                 done.seconds);
    file.getParentDirectory().deleteRecursively();
}
} // namespace

int main()
{
    EmptyProcessor empty;
    VarnelAudioProcessor idle, capturing;
    juce::int64 dropped = 0, none = 0;

    const auto floorNs = measure (empty, nullptr, none);
    const auto idleNs = measure (idle, nullptr, none);
    const auto capturingNs = measure (capturing, &capturing.getTrackCapture(), dropped);
    const auto copyNs = measureBareCopy();

    std::printf ("The audio thread per %d-frame stereo block at 48 kHz (median of %d rounds):\n", blockSize, rounds);
    std::printf ("  empty processBlock (floor)          %8.2f ns\n", floorNs);
    std::printf ("  without a capture                   %8.2f ns\n", idleNs);
    std::printf ("  with a capture running              %8.2f ns   (%lld frames dropped)\n", capturingNs, (long long) dropped);
    std::printf ("  a bare copy of the block (floor)    %8.2f ns\n", copyNs);
    std::printf ("  with / without                      %8.2f x   (goal: at most 1.5)\n", capturingNs / idleNs);
    std::printf ("  with / (without + bare copy)        %8.2f x\n", capturingNs / (idleNs + copyNs));

    std::printf ("The writer at 192 kHz stereo:\n");
    writerKeepsUp (false, 10.0);
    writerKeepsUp (true, 120.0);
    return 0;
}
