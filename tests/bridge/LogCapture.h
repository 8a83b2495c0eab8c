#pragma once

#include <juce_core/juce_core.h>

namespace varnel::test
{
/** Collects the lines written through juce::Logger while it is alive. */
class LogCapture : private juce::Logger
{
public:
    LogCapture()   { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override  { juce::Logger::setCurrentLogger (nullptr); }

    juce::StringArray lines;

private:
    void logMessage (const juce::String& message) override  { lines.add (message); }
};

inline juce::String toJson (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}
} // namespace varnel::test
