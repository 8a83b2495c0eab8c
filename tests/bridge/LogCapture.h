#pragma once

#include <juce_core/juce_core.h>

namespace varnel::test
{
/** Collects the lines written through juce::Logger while it is alive. Threads
    that log must end before it does: the framework's logger pointer is unguarded. */
class LogCapture : private juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    juce::StringArray lines;

    /** The lines so far; safe while other threads are still logging. */
    juce::StringArray snapshot() const
    {
        const juce::ScopedLock sl (linesLock);
        return lines;
    }

private:
    juce::CriticalSection linesLock;

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (linesLock);
        lines.add (message);
    }
};

inline juce::String toJson (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}
} // namespace varnel::test
