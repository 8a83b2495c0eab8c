#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace varnel
{
/** What a saved plug-in state holds, as readSavedInstanceState finds it. */
struct SavedInstanceState
{
    bool accepted = false; // false: the data is refused, and problem says why
    juce::String problem;
    juce::String instanceId; // empty when nothing is kept
    juce::String stateJson; // the page's value as JSON text, empty when nothing is kept
};

/** The saved form of a kept state: "{}" and its terminating zero while nothing
    is kept (as every state saved before pages could keep one), otherwise a
    small JSON document naming its format version, the instance's id and the
    page's value, also followed by a zero. */
juce::MemoryBlock writeSavedInstanceState (const juce::String& instanceId, const juce::String& stateJson);

/** Reads what writeSavedInstanceState wrote. Anything else (garbled, truncated,
    crafted or oversized data) is refused with the reason. Never throws; its
    time and stack grow with the data's size only. */
SavedInstanceState readSavedInstanceState (const void* data, size_t size);

/** How deeply the JSON text's arrays and objects nest, counted without
    recursion: strings are skipped, brackets counted. */
int measureJsonNesting (const juce::String& jsonText);

/** What the page keeps with the host's project for its plug-in instance: one
    JSON value and the instance's id. It belongs to the processor, so it
    outlives editors and is saved and restored also when no editor ever opens.
    Hosts save and restore on threads of their own, the page keeps from the
    message thread: every member may be called from any thread, under a short
    lock that the audio thread never takes. */
class InstanceStateStore
{
public:
    static constexpr size_t maximumStateBytes = 1024 * 1024; // of JSON text, in UTF-8
    static constexpr int maximumStateNesting = 256; // arrays and objects within each other

    struct Kept
    {
        juce::String instanceId; // 32 lower-case hex digits, empty until a state was first kept
        juce::String stateJson; // empty while none is kept
    };

    enum class KeepResult
    {
        kept,
        forgotten,
        tooLarge,
        tooDeep
    };

    Kept get() const;

    /** Keeps the value (any JSON value; null or void forgets what was kept). The
        first value kept gives the instance its id. A refused value changes nothing. */
    KeepResult keep (const juce::var& state);

    /** Appends the saved form of what is kept to the block. */
    void save (juce::MemoryBlock& destination) const;

    /** Takes what save wrote. Refused data is logged in one line and leaves the
        instance empty. Answers whether the data was taken. */
    bool restore (const void* data, size_t size);

    /** Counts restores, taken or refused, so a window can tell its page. */
    juce::uint32 getRestoreCount() const noexcept { return restores.load(); }

private:
    mutable std::mutex lock;
    juce::String instanceId, stateJson;
    std::atomic<juce::uint32> restores { 0 };
};
} // namespace varnel
