#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** Writes one line beginning "[VarnelVST] " through juce::Logger; every log line of the plug-in goes here. */
void writeVarnelLog (const juce::String& text);

/** Writes "[VarnelVST] Bridge " followed by the text. Safe to call from any thread. */
void logBridgeLine (const juce::String& text);
} // namespace varnel
