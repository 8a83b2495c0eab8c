// Prints the audio thread's cost of the plug-in per 512-sample stereo block,
// next to a processor that does nothing, so the figure shows what the plug-in
// adds over the call itself. Runs without an application or a display.
#include "EmptyProcessor.h"
#include "VarnelAudioProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr int warmUpBlocks = 20000;
constexpr int blocksPerRound = 1000000;
constexpr int rounds = 7;


struct Figures
{
    double medianNs = 0.0, minNs = 0.0;
};

void useLayout (juce::AudioProcessor& processor, bool withInput)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (withInput ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());

    if (! processor.setBusesLayout (layout))
        std::fprintf (stderr, "%s refused the layout %s\n", processor.getName().toRawUTF8(), withInput ? "2 in / 2 out" : "0 in / 2 out");
}

// Called through the base class, as a host does, so the virtual call is part of the figure.
Figures measure (juce::AudioProcessor& processor, bool withInput, float& checksum)
{
    useLayout (processor, withInput);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

    const auto runBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
            processor.processBlock (buffer, midi);
    };

    runBlocks (warmUpBlocks);

    std::vector<double> perBlock;

    for (int round = 0; round < rounds; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        runBlocks (blocksPerRound);
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        perBlock.push_back (elapsed.count() / blocksPerRound);
    }

    checksum += buffer.getSample (0, 0) + buffer.getSample (1, blockSize - 1);
    processor.releaseResources();

    std::sort (perBlock.begin(), perBlock.end());
    return { perBlock[perBlock.size() / 2], perBlock.front() };
}

void print (const char* what, const Figures& figures)
{
    std::printf ("%-36s median %8.2f ns/block   min %8.2f ns/block\n", what, figures.medianNs, figures.minNs);
}
} // namespace

int main()
{
    float checksum = 0.0f;

    for (const auto withInput : { true, false })
    {
        VarnelAudioProcessor varnel;
        EmptyProcessor empty;

        // Interleaved so both see the same machine state.
        const auto emptyFigures = measure (empty, withInput, checksum);
        const auto varnelFigures = measure (varnel, withInput, checksum);

        std::printf ("%s, %d samples, %d x %d blocks after %d warm-up blocks:\n",
                     withInput ? "2 in / 2 out" : "0 in / 2 out",
                     blockSize,
                     rounds,
                     blocksPerRound,
                     warmUpBlocks);
        print ("  empty processBlock", emptyFigures);
        print ("  VarnelAudioProcessor::processBlock", varnelFigures);
        std::printf ("  difference (median)                 %8.2f ns/block\n", varnelFigures.medianNs - emptyFigures.medianNs);
    }

    std::printf ("(checksum %g)\n", (double) checksum);
    return 0;
}
