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

namespace varnel
{
juce::String sanitizeLogText (const juce::String& text)
{
    constexpr int maximumLength = 1200;
    auto line = text.trim().replaceCharacters ("\r\n", "  ");
    return line.length() > maximumLength ? line.substring (0, maximumLength) + "..." : line;
}

juce::String withoutQueryOrFragment (const juce::String& url)
{
    return url.upToFirstOccurrenceOf ("?", false, false)
              .upToFirstOccurrenceOf ("#", false, false);
}
} // namespace varnel
