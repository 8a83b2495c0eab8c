#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "KeepWebKitResident.h"
#include "WebViewChildArgument.h"

#include <cstring>
#include <functional>

namespace varnel::test
{
/** A JUCE application whose work is given as functions, for test and bench
    executables that need a message thread and a real web view. The web view's
    child process re-runs the executable with "--juce-gtkwebkitfork-child",
    which JUCE's main handles. */
class ScriptedJuceApplication : public juce::JUCEApplicationBase
{
public:
    /** Called on the message thread once the application runs; call quit() when done. */
    static inline std::function<void()> onStart;
    /** Called while the application shuts down. */
    static inline std::function<void()> onStop;

    static bool isWebViewChild (int argc, char* argv[])
    {
        return argc >= 2 && std::strcmp (argv[1], webViewChildArgument) == 0;
    }

    static int run (int argc, char* argv[])
    {
        keepWebKitResident();
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
        { return new ScriptedJuceApplication(); };
        return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
    }

    const juce::String getApplicationName() override { return "Varnel test runner"; }
    const juce::String getApplicationVersion() override { return "1.2.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { quit(); }
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    void initialise (const juce::String&) override
    {
        if (onStart != nullptr)
            juce::MessageManager::callAsync (onStart);
    }

    void shutdown() override
    {
        if (onStop != nullptr)
            onStop();
    }
};
} // namespace varnel::test
