// Hosts the built VST3 bundle with JUCE's own VST3 hosting, as a JUCE-based DAW would:
// scanning, buses and layouts, processing and saved state. The editor stays closed.

#include "VarnelBuildPaths.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Path of the built bundle as the build configures it. Every test here loads plug-ins from it,
// except the copy without a manifest made below.
const juce::File builtBundle { varnel::build_paths::vst3Bundle() };

// One plug-in as a scan should describe it. Entries are compared by position, so this table's
// order must match the order in which the bundle lists its plug-ins.
struct ExpectedPair
{
    const char* name;
    bool isInstrument;
    const char* category;
};

// Effect first, instrument second. The scan test indexes this table by each description's
// position, and the other tests walk it so that both plug-ins are covered.
const ExpectedPair expectedPairs[] {
    { "Varnel FX", false, "Fx" },
    { "Varnel", true, "Instrument|Synth" },
};

// Builds a layout with exactly one main input bus and one main output bus, the shape both plug-ins
// report. Passing a disabled set stands for an input that is switched off.
juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

// Renders a layout as "<input> in, <output> out" for trace messages and for comparing layouts as
// strings. A disabled bus shows as "disabled" instead of the set's own description.
juce::String describe (const juce::AudioProcessor::BusesLayout& layout)
{
    const auto name = [] (const juce::AudioChannelSet& set)
    {
        return set.isDisabled() ? juce::String ("disabled") : set.getDescription();
    };

    return name (layout.getMainInputChannelSet()) + " in, " + name (layout.getMainOutputChannelSet()) + " out";
}

/** The built bundle without its moduleinfo.json (everything else linked back to the build),
    so that a host has to read the factory itself.
*/
struct BundleWithoutManifest
{
    // Mirrors Contents with symbolic links to the built files, not copies, so the scanned code is
    // exactly the build's. Only the Resources folder, which holds the manifest, and any
    // moduleinfo.json directly under Contents are left out.
    BundleWithoutManifest()
    {
        const auto contents = bundle.getChildFile ("Contents");
        contents.createDirectory();

        // The search is not recursive: only the direct children of Contents get links, and each
        // link points at a whole built subfolder or file.
        for (const auto& entry : builtBundle.getChildFile ("Contents").findChildFiles (juce::File::findFilesAndDirectories, false))
            if (entry.getFileName() != "Resources" && entry.getFileName() != "moduleinfo.json")
                entry.createSymbolicLink (contents.getChildFile (entry.getFileName()), false);
    }

    // Removes the whole temporary folder, links included, when the object goes out of scope at the
    // end of the test.
    ~BundleWithoutManifest() { folder.deleteRecursively(); }

    // A fresh UUID for each object keeps separate runs from sharing a folder. This member is
    // declared before bundle, so it is initialised first and bundle can be derived from it.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("VarnelHostTest-" + juce::Uuid().toString());
    const juce::File bundle = folder.getChildFile (builtBundle.getFileName());
};

/** The part of a saved component state that the plug-in wrote, without the block that
    JUCE's VST3 client appends: 8 zero bytes, a value tree, its size and "JUCEPrivateData".
*/
juce::MemoryBlock stripClientTrailer (const juce::MemoryBlock& state)
{
    // The trailer is read from the end. Last come 15 magic bytes. Before them is an 8-byte
    // little-endian size of the private block, then the block itself, then 8 zero bytes ahead of
    // it.
    const juce::String magic ("JUCEPrivateData");
    const auto magicSize = (size_t) magic.length();
    const auto size = state.getSize();

    // A block too short to hold the two 8-byte fields and the magic, or one that does not end in
    // the magic, is returned whole. Plain plug-in data therefore passes through unchanged.
    if (size < magicSize + 16 || juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + size - magicSize, (int) magicSize) != magic)
        return state;

    // The size field sits immediately before the magic bytes.
    const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (state.getData()) + size - magicSize - 8);

    // If the claimed size is larger than what lies in front of the trailer, the cut below would go
    // negative, so such a block is also returned whole.
    if (privateSize + magicSize + 16 > size)
        return state;

    // Worked example: "{}" with its zero (3 bytes), 8 zero bytes, a 40-byte tree, 8 size bytes and
    // 15 magic bytes make 74 bytes. 74 - 15 - 16 - 40 leaves the first 3 bytes.
    return { state.getData(), size - magicSize - 16 - privateSize };
}

// Wraps a component state the way JUCE's VST3 host stores it: base64 text inside an IComponent
// child of a VST3PluginState element, serialised with copyXmlToBinary. The result is the form
// these tests pass to setStateInformation.
juce::MemoryBlock makeHostState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (xml, result);
    return result;
}

// Inverse of makeHostState: asks the hosted instance for its state and extracts the IComponent
// payload. If the XML or the child is missing, the result is empty, and the equality checks that
// use it then fail visibly.
juce::MemoryBlock getComponentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    juce::MemoryBlock componentState;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* element = xml->getChildByName ("IComponent"))
            componentState.fromBase64Encoding (element->getAllSubText());

    return componentState;
}

//==============================================================================
class HostedVarnel : public ::testing::Test
{
protected:
    // Rescans the bundle on every call and creates the description whose name matches, at 48 kHz
    // with 64-sample blocks. Failures are recorded with EXPECT and ADD_FAILURE, because gtest's
    // fatal assertions only work in functions returning void. Callers then assert that the result
    // is not null.
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::String& name)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, builtBundle.getFullPathName());

        for (const auto* type : types)
        {
            if (type->name == name)
            {
                juce::String error;
                auto instance = format.createInstanceFromDescription (*type, 48000.0, 64, error);
                EXPECT_TRUE (error.isEmpty()) << error;
                return instance;
            }
        }

        ADD_FAILURE() << "no description named " << name;
        return {};
    }

    // Declared before format, so JUCE's GUI runtime starts before the format is built and shuts
    // down only after the format is destroyed.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::VST3PluginFormat format;
};

TEST_F (HostedVarnel, ListsBothPairsFromTheManifestAndFromTheFactory)
{
    // Without the manifest in the build, both passes below would go through the factory and the
    // test would prove nothing about the manifest path.
    ASSERT_TRUE (builtBundle.getChildFile ("Contents/Resources/moduleinfo.json").existsAsFile());

    const BundleWithoutManifest copy;

    // The first pass can read the manifest. The copy lacks it, so the host must load the module
    // and ask its factory. Both paths must yield identical descriptions.
    for (const auto& bundle : { builtBundle, copy.bundle })
    {
        SCOPED_TRACE (bundle.getFullPathName());
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle.getFullPathName());
        // ASSERT here so the index loop below never reads past expectedPairs.
        ASSERT_EQ (types.size(), 2);

        for (int i = 0; i < types.size(); ++i)
        {
            const auto& type = *types[i];
            const auto& expected = expectedPairs[i];
            SCOPED_TRACE (expected.name);

            EXPECT_EQ (type.name, expected.name);
            EXPECT_EQ (type.isInstrument, expected.isInstrument);
            EXPECT_EQ (type.category, expected.category);
            EXPECT_EQ (type.manufacturerName, "Varnel");
            EXPECT_EQ (type.version, "1.2.0");
            EXPECT_EQ (type.pluginFormatName, "VST3");
        }

        // The two descriptions must carry different identifiers, otherwise they cannot be told
        // apart.
        EXPECT_NE (types[0]->uniqueId, types[1]->uniqueId);
    }
}

TEST_F (HostedVarnel, BothPairsOfferStereoBusesAndMidiInput)
{
    for (const auto& pair : expectedPairs)
    {
        SCOPED_TRACE (pair.name);
        const auto instance = createInstance (pair.name);
        ASSERT_NE (instance, nullptr);

        EXPECT_EQ (instance->getName(), pair.name);
        // ASSERT here so getBus (…, 0) below always has a bus to return.
        ASSERT_EQ (instance->getBusCount (true), 1);
        ASSERT_EQ (instance->getBusCount (false), 1);

        for (const auto isInput : { true, false })
        {
            const auto* bus = instance->getBus (isInput, 0);
            EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
            EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
            EXPECT_TRUE (bus->isEnabled());
        }

        EXPECT_TRUE (instance->acceptsMidi());
        EXPECT_FALSE (instance->producesMidi());
    }
}

// VST3 keeps a bus's activation apart from its arrangement: for a disabled bus the host still
// passes the last enabled layout, and only arrangements reach the processor. So a host picks
// the channel format first and disables the input afterwards, and disabling the output is never
// refused.
TEST_F (HostedVarnel, AcceptsMatchingOrInputlessMonoAndStereoLayoutsOnly)
{
    using Set = juce::AudioChannelSet;
    // Starting layouts. Each case first sets its own from layout, so no outcome depends on the
    // case before it.
    const auto stereo = makeLayout (Set::stereo(), Set::stereo());
    const auto mono = makeLayout (Set::mono(), Set::mono());

    struct Case
    {
        juce::AudioProcessor::BusesLayout from, to;
        bool supported;
    };

    // Matching mono or stereo pairs are accepted from either width. A disabled input is accepted
    // beside an output of the width the input last had. Mismatched widths and 5.1 are refused,
    // whether or not the input is disabled.
    const std::vector<Case> cases {
        { stereo, mono, true },
        { mono, stereo, true },
        { stereo, makeLayout (Set::disabled(), Set::stereo()), true },
        { mono, makeLayout (Set::disabled(), Set::mono()), true },
        { stereo, makeLayout (Set::stereo(), Set::mono()), false },
        { mono, makeLayout (Set::mono(), Set::stereo()), false },
        { stereo, makeLayout (Set::stereo(), Set::create5point1()), false },
        { stereo, makeLayout (Set::disabled(), Set::create5point1()), false },
        { stereo, makeLayout (Set::create5point1(), Set::create5point1()), false },
    };

    for (const auto& pair : expectedPairs)
    {
        const auto instance = createInstance (pair.name);
        ASSERT_NE (instance, nullptr);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (pair.name) + ": " + describe (c.from) + " to " + describe (c.to));
            // ASSERT here so every case starts from a known layout that the plug-in supports.
            ASSERT_TRUE (instance->setBusesLayout (c.from));

            // The support check and the actual change must agree. A refused change must leave the
            // from layout in place, which the comparison on the next lines confirms.
            EXPECT_EQ (instance->checkBusesLayoutSupported (c.to), c.supported);
            EXPECT_EQ (instance->setBusesLayout (c.to), c.supported);
            EXPECT_EQ (describe (instance->getBusesLayout()), describe (c.supported ? c.to : c.from));
        }
    }
}

TEST_F (HostedVarnel, PassesInputThroughAndSilencesOutputsWithoutInput)
{
    using Set = juce::AudioChannelSet;

    // Each layout is reached from the matching one, as above.
    const std::vector<juce::AudioProcessor::BusesLayout> layouts {
        makeLayout (Set::stereo(), Set::stereo()),
        makeLayout (Set::disabled(), Set::stereo()),
        makeLayout (Set::mono(), Set::mono()),
        makeLayout (Set::disabled(), Set::mono()),
    };

    // The same block size that createInstance passes at creation.
    constexpr int blockSize = 64;

    for (const auto& pair : expectedPairs)
    {
        const auto instance = createInstance (pair.name);
        ASSERT_NE (instance, nullptr);

        for (const auto& layout : layouts)
        {
            SCOPED_TRACE (juce::String (pair.name) + ": " + describe (layout));
            const auto& output = layout.getMainOutputChannelSet();
            // Reaches the target from the matching layout first, as the comment above the previous
            // test requires. For example, disabled in with mono out is reached via mono in, mono
            // out.
            ASSERT_TRUE (instance->setBusesLayout (makeLayout (output, output)));
            ASSERT_TRUE (instance->setBusesLayout (layout));

            const auto numInputs = instance->getTotalNumInputChannels();
            const auto numOutputs = instance->getTotalNumOutputChannels();
            // The output width must follow the layout: 2 channels for stereo, 1 for mono.
            ASSERT_EQ (numOutputs, output.size());

            // One buffer carries both directions, so it needs the larger channel count. With a
            // disabled input, numInputs is 0 and the outputs alone set the size.
            juce::AudioBuffer<float> buffer (juce::jmax (numInputs, numOutputs), blockSize);

            // Each channel and sample gets a distinct non-zero value, so a swapped, shifted or
            // dropped channel shows up. For example, channel 1, sample 10 holds 0.25 + 0.5 - 0.01
            // = 0.74.
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, 0.25f + 0.5f * (float) channel - 0.001f * (float) i);

            // Copied before processing, because processBlock works in place on the buffer.
            const auto input = buffer;
            juce::MidiBuffer midi;

            // Prepare, process and release in the order a host calls them, once per layout.
            instance->prepareToPlay (48000.0, blockSize);
            instance->processBlock (buffer, midi);
            instance->releaseResources();

            for (int channel = 0; channel < numOutputs; ++channel)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    // Channels covered by the input must come back exactly, since floats are
                    // compared for equality. Any output without a matching input must be silent,
                    // which means every output when the input is disabled.
                    const auto expected = channel < numInputs ? input.getSample (channel, i) : 0.0f;
                    ASSERT_EQ (buffer.getSample (channel, i), expected) << "channel " << channel << ", sample " << i;
                }
            }
        }
    }
}

TEST_F (HostedVarnel, SavesTheEmptyObjectAndIgnoresWhateverIsRestored)
{
    // Three bytes: the two braces and their terminating zero. This is what the plug-in writes
    // ahead of the client's trailer.
    const juce::MemoryBlock emptyObject ("{}", 3);

    // Builds a block from byte values, each truncated to 8 bits.
    const auto makeBytes = [] (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;

        for (const auto value : values)
        {
            const auto byte = (juce::uint8) value;
            block.append (&byte, 1);
        }

        return block;
    };

    // What a host may hand back: nothing, noise, another version's state, with and without the host's own wrapping.
    const std::vector<juce::MemoryBlock> restored {
        {},
        makeBytes ({ 0xFF, 0x00, 0x13, 0x37, 0x7B }),
        makeHostState ({}),
        makeHostState (makeBytes ({ 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01 })),
        makeHostState (juce::MemoryBlock ("{\"theme\":\"dark\",\"version\":2}", 29)),
    };

    for (const auto& pair : expectedPairs)
    {
        SCOPED_TRACE (pair.name);
        const auto instance = createInstance (pair.name);
        ASSERT_NE (instance, nullptr);

        // Reference state taken before any restore. Every later save must equal it byte for byte,
        // trailer included.
        const auto saved = getComponentState (*instance);
        // Only the plug-in's own part is compared with the empty object, because the trailer holds
        // JUCE's data.
        EXPECT_EQ (stripClientTrailer (saved), emptyObject);

        const auto layoutBefore = instance->getBusesLayout();

        for (size_t i = 0; i < restored.size(); ++i)
        {
            SCOPED_TRACE ("restored data " + std::to_string (i));
            // The return value is ignored: the plug-in may accept or refuse, but neither the saved
            // state nor the layout may change.
            instance->setStateInformation (restored[i].getData(), (int) restored[i].getSize());

            EXPECT_EQ (getComponentState (*instance), saved);
            EXPECT_EQ (describe (instance->getBusesLayout()), describe (layoutBefore));
        }
    }
}

// What a page kept is saved and restored by the instance itself, with no editor
// ever opened: a host restores a project, then saves it again.
TEST_F (HostedVarnel, AStateThePageKeptIsRestoredAndSavedWithoutAnEditor)
{
    // A state in the form the page keeps. The non-ASCII title makes the text go through UTF-8
    // encoding.
    const juce::String document ("{\"format\":\"varnel-instance-state\",\"version\":1,"
                                 "\"instanceId\":\"0123456789abcdef0123456789abcdef\","
                                 "\"state\":{\"job\": \"j-42\", \"title\": \"Prise \u00e9t\u00e9\"}}");
    // Includes the terminating zero, as the plug-in's own "{}" state does, so the comparisons
    // below are byte-exact.
    const juce::MemoryBlock kept (document.toRawUTF8(), document.getNumBytesAsUTF8() + 1);

    for (const auto& pair : expectedPairs)
    {
        SCOPED_TRACE (pair.name);
        const auto instance = createInstance (pair.name);
        ASSERT_NE (instance, nullptr);

        // Delivered through the host wrapper, so it arrives the way a project restore delivers it.
        const auto hostState = makeHostState (kept);
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        // The plug-in must hand back exactly what it was given, even though no editor has ever
        // existed.
        EXPECT_EQ (stripClientTrailer (getComponentState (*instance)), kept);

        // A fresh instance restored from what the first one saved keeps it too.
        const auto copy = createInstance (pair.name);
        juce::MemoryBlock saved;
        // The full host state, trailer included, as a host would write it into a project.
        instance->getStateInformation (saved);
        copy->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (stripClientTrailer (getComponentState (*copy)), kept);
    }
}

} // namespace
