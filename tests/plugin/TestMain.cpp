// Runs the plug-in's tests inside a JUCE application, so a web view can start
// its child process and components have a message thread.
#include "support/ScriptedJuceApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char* argv[])
{
    using varnel::test::ScriptedJuceApplication;

    if (! ScriptedJuceApplication::isWebViewChild (argc, argv))
    {
        testing::InitGoogleTest (&argc, argv);

        // The web views keep their data in a folder of the run's own, never the user's.
        const auto dataHome = juce::File::createTempFile ("varnel-plugin-tests-data");
        ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
        ScriptedJuceApplication::onStop = [dataHome]
        { dataHome.deleteRecursively(); };
    }

    ScriptedJuceApplication::onStart = []
    {
        juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (RUN_ALL_TESTS());
        juce::JUCEApplicationBase::quit();
    };

    return ScriptedJuceApplication::run (argc, argv);
}
