// Runs the plug-in's tests inside a JUCE application, so a web view can start
// its child process (which re-runs this executable) and components have a
// message thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class TestRunnerApplication : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override     { return "Varnel plug-in tests"; }
    const juce::String getApplicationVersion() override  { return "1.2.0"; }
    bool moreThanOneInstanceAllowed() override            { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override  { quit(); }
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    void initialise (const juce::String&) override
    {
        juce::MessageManager::callAsync ([this]
        {
            setApplicationReturnValue (RUN_ALL_TESTS());
            quit();
        });
    }

    void shutdown() override {}
};

juce::JUCEApplicationBase* createTestRunner()  { return new TestRunnerApplication(); }
} // namespace

int main (int argc, char* argv[])
{
    const auto isWebViewChild = argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0;

    if (! isWebViewChild)
        testing::InitGoogleTest (&argc, argv);

    juce::JUCEApplicationBase::createInstance = &createTestRunner;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
