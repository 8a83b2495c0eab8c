#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** The bridge script as stored, placeholders included. */
juce::String getNativeBridgeScriptTemplate();

/** The script injected into every page, with its version words and the host
    kind (or the process-wide one, when empty) filled in. */
juce::String buildNativeBridgeUserScript (const juce::String& hostKind);
} // namespace varnel
