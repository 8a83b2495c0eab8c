// A small VST3 host for end-to-end tests: loads the built bundle with JUCE's
// hosting classes, opens the editor in a window, closes it, and repeats.
//
//   varnel_test_host <bundle.vst3> [--cycles N] [--open-ms MS] [--closed-ms MS] [--instrument]
//                    [--xlib-default-errors] [--helper-faults]
//
// --xlib-default-errors hands X errors to Xlib's default handler, which ends
// the process, as in a host that installs none of its own (plain-Xlib hosts).
// --helper-faults makes each cycle close the editor in one of several ways
// (see closeFaultFor): early while the page loads, or with the web view's
// helper process killed, stopped, or stopped for a while just before.
//
// --commands keeps the editor open and runs audio through the plug-in on a
// thread of its own (10 ms blocks of 480 frames of a known signal), driven
// by one command a line on standard input:
//   play | stop | record on|off | tempo BPM | signature N D | loop START END | noloop
//   track NAME... | colour #RRGGBB | index N | save FILE | restore FILE
//   restore-own FILE (FILE holds what the plug-in itself writes, wrapped here as a host would)
//   renew FILE (a new instance, restored from FILE, with its editor) | close | open
//   render SECONDS (offline, as fast as the plug-in goes, the transport playing, then stopped) | quit
// The signal is known (see signalAt); at "quit" the host says how many blocks
// the plug-in changed, which for a pass-through is none.
//
// With "--installed" in place of the bundle, the plug-in is looked for where a
// host looks for it: the VST3 format's default folders (~/.vst3 first on Linux).
//
// Prints one "[TestHost] ..." line per step on standard output and exits 0
// when every cycle opened and closed an editor.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "support/KeepWebKitResident.h"

namespace
{
void say (const juce::String& text)
{
    std::cout << "[TestHost] " << text << std::endl;
}

// The processes this one started itself: the plug-in's web view helper among them.
std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    const auto self = getpid();

    if (auto* proc = opendir ("/proc"))
    {
        while (auto* entry = readdir (proc))
        {
            const auto pid = (pid_t) std::atoi (entry->d_name);

            if (pid <= 0)
                continue;

            // /proc files say they are empty, and a process may end while it is
            // read (a stream then throws): one plain read, errors ignored.
            char buffer[512] = {};
            const auto fd = open (("/proc/" + std::to_string (pid) + "/stat").c_str(), O_RDONLY);

            if (fd < 0)
                continue;

            const auto length = read (fd, buffer, sizeof (buffer) - 1);
            close (fd);
            const std::string stat (buffer, (size_t) juce::jmax ((ssize_t) 0, length));
            // The fields after the name, which may hold blanks, start after its last ')'.
            std::istringstream fields (stat.substr (std::min (stat.size(), stat.rfind (')') + 1)));
            std::string state;
            pid_t parent = 0;

            if (fields >> state >> parent && state != "Z" && parent == self)
                children.push_back (pid);
        }

        closedir (proc);
    }

    return children;
}

void signalChildren (int signalNumber)
{
    for (auto pid : childProcesses())
        kill (pid, signalNumber);
}

// Xlib's own handler (print, then exit) in place of the one JUCE installed.
bool useXlibDefaultErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto* set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            return set (nullptr), true;

    return false;
}

enum class CloseFault
{
    none,
    whileLoading,
    helperKilled,
    helperStopped,
    helperDelayed,
    helperKilledWhileOpen,
    count
};

CloseFault closeFaultFor (int cycle)
{
    return static_cast<CloseFault> (cycle % static_cast<int> (CloseFault::count));
}

const char* describe (CloseFault fault)
{
    switch (fault)
    {
        case CloseFault::none:                  return "plain";
        case CloseFault::whileLoading:          return "while the page loads";
        case CloseFault::helperKilled:          return "helper killed just before";
        case CloseFault::helperStopped:         return "helper stopped just before";
        case CloseFault::helperDelayed:         return "helper stopped for 300 ms from just before";
        case CloseFault::helperKilledWhileOpen: return "helper killed while open";
        case CloseFault::count:                 break;
    }

    return "";
}

/** What the plug-in wrote into a state JUCE's VST3 hosting saved: the
    component's part of the host's XML, without the block JUCE's VST3 client
    appends (8 zero bytes, a value tree, its size and "JUCEPrivateData"). */
juce::MemoryBlock pluginsOwnState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock state;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* element = xml->getChildByName ("IComponent"))
            state.fromBase64Encoding (element->getAllSubText());

    const juce::String magic ("JUCEPrivateData");
    const auto magicSize = (size_t) magic.length();
    const auto size = state.getSize();

    if (size < magicSize + 16 || juce::String (static_cast<const char*> (state.getData()) + size - magicSize, magicSize) != magic)
        return state;

    const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (state.getData()) + size - magicSize - 8);
    return privateSize + magicSize + 16 > size ? state : juce::MemoryBlock (state.getData(), size - magicSize - 16 - privateSize);
}

/** A host's transport, moved by the audio thread and set by commands. */
class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        const std::lock_guard<std::mutex> held (lock);
        PositionInfo info;
        info.setBpm (tempo);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        info.setIsPlaying (playing);
        info.setIsRecording (recording);
        info.setIsLooping (looping);
        info.setLoopPoints (LoopPoints { loopStart, loopEnd });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        info.setPpqPosition (ppq);
        const auto barLength = numerator * 4.0 / denominator;
        info.setPpqPositionOfLastBarStart (std::floor (ppq / barLength) * barLength);
        return info;
    }

    /** The audio thread, after each block: the play head moves while playing. */
    void advance (int frames)
    {
        const std::lock_guard<std::mutex> held (lock);

        if (! playing)
            return;

        samples += frames;
        ppq += frames / sampleRate * tempo / 60.0;

        if (looping && loopEnd > loopStart && ppq >= loopEnd)
            ppq = loopStart + (ppq - loopEnd);
    }

    juce::int64 position() const
    {
        const std::lock_guard<std::mutex> held (lock);
        return samples;
    }

    template <typename Change>
    void change (Change&& apply)
    {
        const std::lock_guard<std::mutex> held (lock);
        apply (*this);
    }

    double sampleRate = 48000.0, tempo = 120.0, ppq = 0, loopStart = 0, loopEnd = 0;
    int numerator = 4, denominator = 4;
    juce::int64 samples = 0;
    bool playing = false, recording = false, looping = false;

private:
    mutable std::mutex lock;
};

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
        helperFaults = args.contains ("--helper-faults");
        commands = args.contains ("--commands");
        xlibDefaultErrors = args.contains ("--xlib-default-errors");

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
        pluginDescription = *description;

        if (! createPlugin())
            return;

        openEditor();

        if (commands)
            startReadingCommands();
    }

    void shutdown() override
    {
        stopAudio();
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

    bool createPlugin()
    {
        juce::String error;
        plugin = formatManager.createPluginInstance (pluginDescription, 48000.0, 512, error);

        if (plugin == nullptr)
            return fail ("could not create the plug-in: " + error), false;

        plugin->prepareToPlay (48000.0, 512);

        if (commands)
            startAudio();

        return true;
    }

    // --- audio and commands (--commands) ------------------------------------------------------

    /** The known signal: at the play head's sample position p, channel c holds
        a value made of 24 bits of (p * 2654435761 + c * 40503 + 12345) mod 2^32,
        exact in a float, so a test can compute every captured sample. */
    static float signalAt (juce::int64 position, int channel)
    {
        const auto mixed = (juce::uint32) ((juce::uint64) position * 2654435761u + (juce::uint32) channel * 40503u + 12345u);
        return (float) (mixed >> 8) / 8388608.0f - 1.0f;
    }

    /** One block through the plug-in, as a host plays it; the play head moves on
        after it. Counts the blocks whose output differs from their input. */
    void playBlock (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& input)
    {
        juce::MidiBuffer midi;
        const auto position = playHead.position();

        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (c, i, signalAt (position + i, c));

        for (int c = 0; c < input.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, input, c, 0, input.getNumSamples());

        plugin->processBlock (buffer, midi);
        ++blocksPlayed;

        for (int c = 0; c < input.getNumChannels(); ++c)
            if (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), (size_t) input.getNumSamples() * sizeof (float)) != 0)
            {
                ++blocksChanged;
                break;
            }

        playHead.advance (input.getNumSamples());
    }

    void startAudio()
    {
        plugin->setPlayHead (&playHead);
        audioRunning = true;
        audioThread = std::thread ([this]
                                   {
                                       constexpr int frames = 480;
                                       juce::AudioBuffer<float> buffer (2, frames), input (2, frames);

                                       while (audioRunning)
                                       {
                                           playBlock (buffer, input);
                                           std::this_thread::sleep_for (std::chrono::milliseconds (10));
                                       }
                                   });
    }

    /** Renders seconds of audio offline, as fast as the plug-in takes it, with
        the transport playing; then it stops, and real-time audio goes on. */
    void renderOffline (double seconds)
    {
        stopAudio();
        plugin->setPlayHead (&playHead);
        plugin->setNonRealtime (true);
        playHead.change ([] (HostPlayHead& h)
                         { h.playing = true; });

        constexpr int frames = 512;
        juce::AudioBuffer<float> buffer (2, frames), input (2, frames);
        const auto from = playHead.position();
        const auto blocks = (int) std::ceil (seconds * 48000.0 / frames);
        const auto started = juce::Time::getMillisecondCounterHiRes();

        for (int block = 0; block < blocks; ++block)
            playBlock (buffer, input);

        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;
        playHead.change ([] (HostPlayHead& h)
                         { h.playing = false; });
        playBlock (buffer, input); // the stop, as the next block tells it
        plugin->setNonRealtime (false);
        say ("rendered " + juce::String (blocks * frames) + " frames from " + juce::String (from) + " in " + juce::String (juce::roundToInt (tookMs)) + " ms");
        startAudio();
    }

    void stopAudio()
    {
        audioRunning = false;

        if (audioThread.joinable())
            audioThread.join();

        if (plugin != nullptr)
            plugin->setPlayHead (nullptr);
    }

    void startReadingCommands()
    {
        // Blocks on standard input for the life of the process; it ends with it.
        std::thread ([safeThis = this]
                     {
                         std::string line;

                         while (std::getline (std::cin, line))
                             juce::MessageManager::callAsync ([safeThis, text = juce::String::fromUTF8 (line.c_str())]
                                                              { safeThis->handleCommand (text.trim()); });

                         juce::MessageManager::callAsync ([safeThis]
                                                          { safeThis->handleCommand ("quit"); });
                     })
            .detach();
    }

    void handleCommand (const juce::String& line)
    {
        const auto word = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false).trim();
        const auto numbers = juce::StringArray::fromTokens (rest, " ", "");

        if (word == "play" || word == "stop")
            playHead.change ([play = word == "play"] (HostPlayHead& h)
                             { h.playing = play; });
        else if (word == "record")
            playHead.change ([on = rest == "on"] (HostPlayHead& h)
                             { h.recording = on; });
        else if (word == "tempo")
            playHead.change ([bpm = rest.getDoubleValue()] (HostPlayHead& h)
                             { h.tempo = bpm; });
        else if (word == "signature")
            playHead.change ([&numbers] (HostPlayHead& h)
                             { h.numerator = numbers[0].getIntValue(); h.denominator = numbers[1].getIntValue(); });
        else if (word == "loop" || word == "noloop")
            playHead.change ([&numbers, on = word == "loop"] (HostPlayHead& h)
                             {
                                 h.looping = on;

                                 if (on)
                                     h.loopStart = numbers[0].getDoubleValue(), h.loopEnd = numbers[1].getDoubleValue();
                             });
        else if (word == "track" || word == "colour" || word == "index")
        {
            if (word == "track")
                trackProperties.name = rest;
            else if (word == "index")
            {
#if VARNEL_JUCE_TRACK_HAS_INDEX
                trackProperties.index = rest.getIntValue();
#endif
            }
            else
                trackProperties.colour = juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) rest.trimCharactersAtStart ("#").getHexValue32()));

            plugin->updateTrackProperties (trackProperties);
        }
        else if (word == "save")
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            juce::File (rest).replaceWithData (state.getData(), state.getSize());
            const auto own = pluginsOwnState (state);
            say ("saved " + juce::String ((int) state.getSize()) + " bytes; the plug-in's own " + juce::String ((int) own.getSize())
                 + ": " + juce::String::toHexString (own.getData(), (int) juce::jmin ((size_t) 32, own.getSize())));
            return;
        }
        else if (word == "restore")
        {
            juce::MemoryBlock state;
            juce::File (rest).loadFileAsData (state);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
        }
        else if (word == "restore-own")
        {
            juce::MemoryBlock own;
            juce::File (rest).loadFileAsData (own);
            juce::XmlElement xml ("VST3PluginState");
            xml.createNewChildElement ("IComponent")->addTextElement (own.toBase64Encoding());
            juce::MemoryBlock state;
            juce::AudioProcessor::copyXmlToBinary (xml, state);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
        }
        else if (word == "renew")
        {
            window = nullptr;
            stopAudio();
            plugin = nullptr;

            if (! createPlugin())
                return;

            juce::MemoryBlock state;
            juce::File (rest).loadFileAsData (state);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            openEditor();
        }
        else if (word == "close")
            window = nullptr;
        else if (word == "open")
            openEditor();
        else if (word == "render")
            renderOffline (rest.getDoubleValue());
        else if (word == "quit")
        {
            window = nullptr;
            stopAudio();
            say ("audio: " + juce::String (blocksPlayed.load()) + " blocks, " + juce::String (blocksChanged.load()) + " changed by the plug-in");
            say ("done");
            quit();
        }
        else
            return say ("unknown command: " + line);

        say ("did " + line);
    }

    void openEditor()
    {
        auto* editor = plugin->createEditorIfNeeded();

        if (editor == nullptr)
            return fail ("the plug-in made no editor");

        window = std::make_unique<EditorWindow> (editor);

        // After the first window, so JUCE has installed its handler, which this replaces.
        if (xlibDefaultErrors && cycle == 0)
        {
            if (! useXlibDefaultErrorHandler())
                return fail ("could not reach Xlib's error handler");

            say ("X errors go to Xlib's default handler");
        }

        say ("editor opened " + juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight()));

        if (commands)
            return;

        const auto fault = helperFaults ? closeFaultFor (cycle) : CloseFault::none;
        auto openFor = fault == CloseFault::whileLoading ? 20 + (cycle * 37) % 400 : openMs;

        // Killed once the page shows, then time for the plug-in to notice and
        // recover before the close.
        if (fault == CloseFault::helperKilledWhileOpen)
        {
            juce::Timer::callAfterDelay (openFor, []
                                         { signalChildren (SIGKILL); });
            openFor += 1500;
        }

        juce::Timer::callAfterDelay (openFor, [this, fault]
                                     { closeEditor (fault); });
    }

    void closeEditor (CloseFault fault)
    {
        if (helperFaults)
            say ("closing: " + juce::String (describe (fault)));

        if (fault == CloseFault::helperKilled)
        {
            // A host slow between the helper's end and the close (a busy DAW):
            // the X server has destroyed the helper's windows by the time the
            // editor goes, and the plug-in has not heard of it yet.
            signalChildren (SIGKILL);
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
        }
        else if (fault == CloseFault::helperStopped || fault == CloseFault::helperDelayed)
            signalChildren (SIGSTOP);

        if (fault == CloseFault::helperDelayed)
            std::thread ([children = childProcesses()]
                         {
                             std::this_thread::sleep_for (std::chrono::milliseconds (300));

                             for (auto pid : children)
                                 kill (pid, SIGCONT);
                         })
                .detach();

        window = nullptr;
        say ("editor closed");
        ++cycle;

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
    int cyclesLeft = 1, openMs = 3000, closedMs = 200, cycle = 0;
    bool helperFaults = false, xlibDefaultErrors = false, commands = false;
    juce::PluginDescription pluginDescription;
    HostPlayHead playHead;
    juce::AudioProcessor::TrackProperties trackProperties;
    std::thread audioThread;
    std::atomic<bool> audioRunning { false };
    std::atomic<juce::int64> blocksPlayed { 0 }, blocksChanged { 0 };
};
} // namespace

// Before the application starts, while JUCE has loaded nothing yet.
[[maybe_unused]] static const bool webKitKeptResident = varnel::test::keepWebKitResident();

START_JUCE_APPLICATION (TestHostApplication)
