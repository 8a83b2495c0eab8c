// The audio thread's part of the plug-in, watched: while a thread marked as
// the audio thread runs processBlock, every allocation, release and mutex lock
// of the process is counted, and so is every wait, wake-up, sleep, yield and
// write (this executable puts itself in front of the C library's functions
// for them, and only counts on that thread). A plain build only: sanitizers
// bring allocators of their own.
#include "VarnelAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace
{
// Set only inside runAsAudioThread's thread (and cleared around its deliberate sleeps), so
// allocations, locks and calls made by any other thread, the test's own included, are never
// counted.
thread_local bool onWatchedThread = false;
// Shared by every thread and reset by each test just before it starts watching, so each count
// covers one watched run only.
std::atomic<int> allocations { 0 }, locks { 0 }, systemCalls { 0 };

// The one gate every allocation wrapper passes through: it adds one per call, whatever the size,
// and only on the watched thread.
void countAllocation()
{
    if (onWatchedThread)
        ++allocations;
}
} // namespace

extern "C"
{
    // The wrappers forward to these glibc entry points by name, so the allocation path needs no
    // run-time lookup, unlike the wait and system-call wrappers further down.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* block, size_t size)
    {
        countAllocation();
        return __libc_realloc (block, size);
    }

    // Freeing a null pointer releases nothing, so it is not counted, though it is still passed on
    // to the C library.
    void free (void* block)
    {
        if (block != nullptr)
            countAllocation();

        __libc_free (block);
    }

    // Reports success when memory came back, or when the size is zero and a null result is
    // allowed; e.g. size 0 with a null block still returns 0, while size 64 with a null block
    // returns ENOMEM.
    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        countAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr || size == 0 ? 0 : ENOMEM;
    }

    // Counted and served exactly like memalign.
    void* aligned_alloc (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

// Counts a call on the watched thread, then makes the C library's own.
#define VARNEL_WATCHED_CALL(name, ...)                                                 \
    if (onWatchedThread)                                                               \
        ++systemCalls;                                                                 \
    using Real = decltype (&name);                                                     \
    static std::atomic<Real> real { nullptr };                                         \
    auto function = real.load();                                                       \
    if (function == nullptr)                                                           \
        real = function = reinterpret_cast<Real> (dlsym (RTLD_NEXT, #name));           \
    return function (__VA_ARGS__);

    // Each wrapper counts before forwarding, so a wait that blocks is already counted; the first
    // call looks up the next definition of the same name and caches it, and threads racing on that
    // first call all store the same pointer.
    int pthread_cond_signal (pthread_cond_t* c) { VARNEL_WATCHED_CALL (pthread_cond_signal, c) }
    int pthread_cond_broadcast (pthread_cond_t* c) { VARNEL_WATCHED_CALL (pthread_cond_broadcast, c) }
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { VARNEL_WATCHED_CALL (pthread_cond_wait, c, m) }
    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) { VARNEL_WATCHED_CALL (pthread_cond_timedwait, c, m, t) }
    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t id, const struct timespec* t) { VARNEL_WATCHED_CALL (pthread_cond_clockwait, c, m, id, t) }
    int sem_post (sem_t* s) { VARNEL_WATCHED_CALL (sem_post, s) }
    int sem_wait (sem_t* s) { VARNEL_WATCHED_CALL (sem_wait, s) }
    // Any logging or printing on the audio thread that reaches the descriptor layer lands here,
    // even a write of zero bytes.
    ssize_t write (int fd, const void* data, size_t size) { VARNEL_WATCHED_CALL (write, fd, data, size) }
    int nanosleep (const struct timespec* t, struct timespec* left) { VARNEL_WATCHED_CALL (nanosleep, t, left) }
    int clock_nanosleep (clockid_t id, int flags, const struct timespec* t, struct timespec* left) { VARNEL_WATCHED_CALL (clock_nanosleep, id, flags, t, left) }
    int usleep (useconds_t us) { VARNEL_WATCHED_CALL (usleep, us) }
    int sched_yield() { VARNEL_WATCHED_CALL (sched_yield) }

    // Counted in locks rather than systemCalls; the first test expects both std::mutex and
    // juce::CriticalSection to reach this function.
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        using Lock = int (*) (pthread_mutex_t*);
        static std::atomic<Lock> real { nullptr };

        if (onWatchedThread)
            ++locks;

        auto lock = real.load();

        if (lock == nullptr)
            real = lock = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

        return lock (mutex);
    }
}

namespace
{
/** A host's play head: 123.5 BPM in 7/8, playing, looping over two bars. */
class MovingPlayHead : public juce::AudioPlayHead
{
public:
    // Every field is rebuilt from samples on each call: at samples = 24000 the time is 0.5 s and
    // the position is 0.5 × 123.5 / 60 ≈ 1.029 quarter notes; the loop of 0 to 7 quarter notes is
    // two bars of 7/8, and the last bar start stays at 0.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (123.5);
        info.setTimeSignature (TimeSignature { 7, 8 });
        info.setIsPlaying (true);
        info.setIsLooping (true);
        info.setLoopPoints (LoopPoints { 0.0, 7.0 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / 48000.0);
        info.setPpqPosition ((double) samples / 48000.0 * 123.5 / 60.0);
        info.setPpqPositionOfLastBarStart (0.0);
        return info;
    }

    // Set by playNoiseBlock before each block, so block n reports n × 512.
    juce::int64 samples = 0;
};

/** One block of noise through the processor as a host plays it, at the play
    head's position for that block; true when the output is the input, bit for bit. */
bool playNoiseBlock (VarnelAudioProcessor& processor, MovingPlayHead& playHead, juce::Random& random,
                     juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& buffer, int block)
{
    juce::MidiBuffer midi;

    // Needs both buffers to have at least two channels of 512 samples; the noise lies in [-1, 1).
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    // The processor works on buffer while input stays untouched as the reference to compare
    // against.
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, input, c, 0, 512);

    // The last of 2000 blocks, block 1999, sits at 1,023,488 samples, which the context check
    // below expects.
    playHead.samples = block * 512;
    processor.processBlock (buffer, midi);
    bool same = true;

    // memcmp compares raw bits, so even a sign flip on a zero counts as a change; once one channel
    // differs, the other is not compared.
    for (int c = 0; c < 2; ++c)
        same = same && std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), 512 * sizeof (float)) == 0;

    return same;
}

/** Runs the function on a new thread marked as the audio thread. */
template <typename Function>
void runAsAudioThread (Function&& function)
{
    // Captures by reference, which is sound only because join waits for the thread to end before
    // the caller's locals go away.
    std::thread audio ([&]
                       {
                           onWatchedThread = true;
                           function();
                           onWatchedThread = false;
                       });
    audio.join();
}
} // namespace

TEST (AudioThread, TheWatchSeesAllocationsLocksWaitsAndSystemCalls)
{
    // Without this, a watch that saw nothing would let every test below pass.
    juce::WaitableEvent event;
    // Resetting here keeps allocations from gtest's own setup out of the counts.
    allocations = locks = systemCalls = 0;
    runAsAudioThread ([&event]
                      {
                          // The vector's allocation and its release at the end of the lambda give
                          // the two allocations expected below.
                          std::vector<int> allocated (100);
                          std::mutex mutex;
                          const std::lock_guard<std::mutex> held (mutex);
                          juce::CriticalSection section;
                          const juce::ScopedLock heldToo (section);
                          // The bound of four below leaves room for JUCE calls that reach a
                          // function other than the wrapped ones; the explicit zero-byte write is
                          // counted by its wrapper either way.
                          event.signal();
                          event.wait (1);
                          juce::Thread::sleep (1);
                          juce::Thread::yield();
                          std::fputs ("", stdout), std::fflush (stdout);
                          ::write (1, "", 0);
                      });
    EXPECT_GE (allocations.load(), 2);
    EXPECT_GE (locks.load(), 2);
    EXPECT_GE (systemCalls.load(), 4);
}

TEST (AudioThread, PublishingTheHostContextNeitherAllocatesNorLocksAndPassesAudioThrough)
{
    VarnelAudioProcessor processor;
    MovingPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512), input (2, 512);
    juce::MidiBuffer midi;
    // A fixed seed makes the noise the same on every run.
    juce::Random random (7);

    // Warm up off the watch: the first block may set up what a host's thread does once.
    processor.processBlock (buffer, midi);

    // Reset after the warm-up block so only the watched blocks count.
    allocations = locks = systemCalls = 0;
    bool bitExact = true;
    runAsAudioThread ([&]
                      {
                          // The call comes before the && so every block still runs after a
                          // mismatch.
                          for (int block = 0; block < 2000; ++block)
                              bitExact = playNoiseBlock (processor, playHead, random, input, buffer, block) && bitExact;
                      });

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    EXPECT_EQ (systemCalls.load(), 0);
    EXPECT_TRUE (bitExact);

    // What the audio thread published is what the page reads.
    const auto context = processor.readHostContext();
    // Each expected value mirrors MovingPlayHead; the position is the last block's, so the context
    // reflects the most recent block.
    EXPECT_EQ (context["tempo"], juce::var (123.5));
    EXPECT_EQ (context["timeSignature"]["numerator"], juce::var (7));
    EXPECT_EQ (context["timeSignature"]["denominator"], juce::var (8));
    EXPECT_EQ (context["playing"], juce::var (true));
    EXPECT_EQ (context["looping"], juce::var (true));
    EXPECT_EQ (context["loop"]["endPpq"], juce::var (7.0));
    EXPECT_EQ (context["position"]["samples"], juce::var ((juce::int64) 1999 * 512));
    EXPECT_EQ (context["sampleRate"], juce::var (48000.0));
    // playHead is destroyed before processor, so the processor must not keep pointing at it.
    processor.setPlayHead (nullptr);
}

TEST (AudioThread, CapturingTheTrackNeitherAllocatesLocksWaitsNorCallsTheSystemAndPassesAudioThrough)
{
    // The same capture runs once in real time and once as an offline render.
    for (const auto offline : { false, true })
    {
        VarnelAudioProcessor processor;
        MovingPlayHead playHead;
        processor.setPlayHead (&playHead);
        processor.setNonRealtime (offline);
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);

        const auto folder = juce::File::createTempFile ("capture");
        const auto file = folder.getChildFile ("take.wav");
        juce::String captureId;
        // ASSERT ends the test here if the capture did not begin, since nothing below means
        // anything without it.
        ASSERT_EQ (processor.getTrackCapture().begin ({}, file, captureId), varnel::TrackCapture::BeginResult::begun);

        juce::AudioBuffer<float> buffer (2, 512), input (2, 512);
        juce::Random random (11);
        std::vector<float> played; // interleaved, as the file holds it

        const auto playBlock = [&] (int block)
        {
            const auto same = playNoiseBlock (processor, playHead, random, input, buffer, block);

            // Sample-major order, L0 R0 L1 R1, so the vector can be compared byte for byte with
            // the file's data.
            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                    played.push_back (input.getSample (c, i));

            return same;
        };

        // Room for all 2000 × 512 × 2 = 2,048,000 samples up front, so push_back never allocates
        // while the thread is watched.
        played.reserve (2000 * 512 * 2);
        allocations = locks = systemCalls = 0;
        bool bitExact = true;

        // Real time: 20 s of audio with the writer draining alongside. Offline
        // renders may wait for it, so there only the audio is checked.
        runAsAudioThread ([&]
                          {
                              for (int block = 0; block < 2000; ++block)
                              {
                                  bitExact = playBlock (block) && bitExact;

                                  // Blocks 0, 20, 40 and so on pause 1 ms with the watch switched
                                  // off, so the sleep is not counted, and the writer gets time to
                                  // drain.
                                  if (! offline && block % 20 == 0)
                                  {
                                      onWatchedThread = false;
                                      std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                      onWatchedThread = true;
                                  }
                              }
                          });

        if (! offline)
        {
            EXPECT_EQ (allocations.load(), 0);
            EXPECT_EQ (locks.load(), 0);
            EXPECT_EQ (systemCalls.load(), 0);
        }

        EXPECT_TRUE (bitExact);

        // Polls up to 2000 times with 10 ms sleeps, about 20 s at most, until the writer reports
        // it has finished.
        ASSERT_TRUE (processor.getTrackCapture().stop (captureId));
        varnel::TrackCapture::Progress done;

        for (int i = 0; i < 2000 && done.status != varnel::TrackCapture::Status::finished; ++i, juce::Thread::sleep (10))
            done = processor.getTrackCapture().poll();

        ASSERT_EQ (done.status, varnel::TrackCapture::Status::finished);
        // The first captured block was played at sample 0.
        EXPECT_EQ (done.startSample, 0);
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);

        // A real-time run may drop frames when the writer falls behind, so its contents are
        // compared only when nothing was dropped; an offline run must drop nothing.
        if (offline || done.droppedFrames == 0)
        {
            EXPECT_EQ (done.droppedFrames, 0);
            // A 44-byte header, then the floats: 44 + 2,048,000 × 4 = 8,192,044 bytes.
            ASSERT_EQ (bytes.getSize(), 44 + played.size() * sizeof (float));
            EXPECT_EQ (std::memcmp (static_cast<const char*> (bytes.getData()) + 44, played.data(), played.size() * sizeof (float)), 0);
        }

        folder.deleteRecursively();
        processor.setPlayHead (nullptr);
    }
}
