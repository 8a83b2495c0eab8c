#pragma once

#include <juce_core/juce_core.h>

namespace varnel
{
/** One log line for a diagnostic the page sent: its known fields joined with
    " | ", or its JSON text when fewer than two are present; sanitised, so it
    stays one line. Accepts any value. */
juce::String formatScriptDiagnosticLine (const juce::var& diagnostic);

/** True for the page diagnostics that report errors ("window-error", "unhandledrejection"). */
bool isScriptErrorDiagnostic (const juce::var& diagnostic);
} // namespace varnel
