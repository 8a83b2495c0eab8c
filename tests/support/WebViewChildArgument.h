#pragma once

namespace varnel::test
{
/** The argument JUCE's Linux web view re-runs a standalone executable with,
    to make it the web view's child process. */
inline constexpr const char* webViewChildArgument = "--juce-gtkwebkitfork-child";
} // namespace varnel::test
