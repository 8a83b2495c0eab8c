// Runs the plug-in's tests inside a JUCE application, so a web view can start
// its child process and components have a message thread.
#include "support/ScriptedJuceApplication.h"

#include <gtest/gtest.h>

int main (int argc, char* argv[])
{
    using varnel::test::ScriptedJuceApplication;

    if (! ScriptedJuceApplication::isWebViewChild (argc, argv))
        testing::InitGoogleTest (&argc, argv);

    ScriptedJuceApplication::onStart = []
    {
        juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (RUN_ALL_TESTS());
        juce::JUCEApplicationBase::quit();
    };

    return ScriptedJuceApplication::run (argc, argv);
}
