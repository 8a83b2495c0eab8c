// A small VST3 host for end-to-end tests: loads the built bundle with JUCE's
// hosting classes, opens the editor in a window, closes it, and repeats.
//
//   varnel_test_host <bundle.vst3> [--cycles N] [--open-ms MS] [--closed-ms MS] [--instrument]
//
// With "--installed" in place of the bundle, the plug-in is looked for where a
// host looks for it: the VST3 format's default folders (~/.vst3 first on Linux).
//
// Prints one "[TestHost] ..." line per step on standard output and exits 0
// when every cycle opened and closed an editor.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

#include "support/KeepWebKitResident.h"

namespace
{
void say (const juce::String& text)
{
    std::cout << "[TestHost] " << text << std::endl;
}

class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Varnel test host", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

class TestHostApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "varnel_test_host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();

        if (args.isEmpty())
            return fail ("usage: varnel_test_host <bundle.vst3>|--installed [--cycles N] [--open-ms MS] [--closed-ms MS] [--instrument]");

        const auto option = [&args] (const char* name, int fallback)
        {
            const auto index = args.indexOf (name);
            return index >= 0 ? args[index + 1].getIntValue() : fallback;
        };

        cyclesLeft = juce::jmax (1, option ("--cycles", 1));
        openMs = option ("--open-ms", 3000);
        closedMs = option ("--closed-ms", 200);

        formatManager.addFormat (new juce::VST3PluginFormat());
        juce::VST3PluginFormat format;
        auto bundles = juce::StringArray (args[0]);

        if (args[0] == "--installed")
        {
            bundles = format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false);

            for (const auto& bundle : bundles)
                say ("found " + bundle);

            if (bundles.isEmpty())
                return fail ("no VST3 bundle in " + format.getDefaultLocationsToSearch().toString());
        }

        juce::OwnedArray<juce::PluginDescription> found;

        for (const auto& bundle : bundles)
            format.findAllTypesForFile (found, bundle);

        const auto wantInstrument = args.contains ("--instrument");
        juce::PluginDescription* description = nullptr;

        // Other makers' plug-ins in the same folders are passed over.
        for (auto* d : found)
            if (d->isInstrument == wantInstrument && d->manufacturerName == "Varnel")
                description = d;

        if (description == nullptr)
            return fail ("no matching plug-in class in " + bundles.joinIntoString (", "));

        say ("loading " + description->name + " from " + description->fileOrIdentifier);
        juce::String error;
        plugin = formatManager.createPluginInstance (*description, 48000.0, 512, error);

        if (plugin == nullptr)
            return fail ("could not create the plug-in: " + error);

        plugin->prepareToPlay (48000.0, 512);
        openEditor();
    }

    void shutdown() override
    {
        window = nullptr;

        if (plugin != nullptr)
            plugin->releaseResources();

        plugin = nullptr;
    }

    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    void fail (const juce::String& message)
    {
        say ("error: " + message);
        setApplicationReturnValue (1);
        quit();
    }

    void openEditor()
    {
        auto* editor = plugin->createEditorIfNeeded();

        if (editor == nullptr)
            return fail ("the plug-in made no editor");

        window = std::make_unique<EditorWindow> (editor);
        say ("editor opened " + juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight()));
        juce::Timer::callAfterDelay (openMs, [this]
                                     { closeEditor(); });
    }

    void closeEditor()
    {
        window = nullptr;
        say ("editor closed");

        if (--cyclesLeft > 0)
            juce::Timer::callAfterDelay (closedMs, [this]
                                         { openEditor(); });
        else
        {
            say ("done");
            quit();
        }
    }

    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<EditorWindow> window;
    int cyclesLeft = 1, openMs = 3000, closedMs = 200;
};
} // namespace

// Before the application starts, while JUCE has loaded nothing yet.
[[maybe_unused]] static const bool webKitKeptResident = varnel::test::keepWebKitResident();

START_JUCE_APPLICATION (TestHostApplication)
