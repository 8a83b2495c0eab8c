#include "BridgeLog.h"

namespace varnel
{
void writeVarnelLog (const juce::String& text)
{
    juce::Logger::writeToLog ("[VarnelVST] " + text);
}

void logBridgeLine (const juce::String& text)
{
    writeVarnelLog ("Bridge " + text);
}
} // namespace varnel
