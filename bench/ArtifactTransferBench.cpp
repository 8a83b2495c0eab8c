// Prints the throughput of drag-out chunks through the bridge next to the floor
// measured in the same run: decoding the same Base64 text and writing the bytes
// with a FileOutputStream, with no bridge around it.
#include "NativeBridgeSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{
class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

constexpr int chunkBytes = 1 << 20;
constexpr int chunksPerRun = 64;
constexpr int runs = 5;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return juce::var (o);
}

double timeBridgeRun (varnel::NativeBridgeSession& session, const juce::String& base64)
{
    const auto begun = session.handleBridgeCall ("beginCachedArtifactWrite", object ({ { "filename", "bench.wav" } }));
    const auto transferId = begun["transferId"];
    const auto payload = object ({ { "transferId", transferId }, { "chunkIndex", 0 }, { "base64", base64 } });

    const auto start = Clock::now();

    for (int i = 0; i < chunksPerRun; ++i)
    {
        payload.getDynamicObject()->setProperty ("chunkIndex", i);

        if (! session.handleBridgeCall ("appendCachedArtifactChunk", payload)["ok"])
        {
            std::fprintf (stderr, "append failed\n");
            std::exit (1);
        }
    }

    const auto seconds = secondsSince (start);
    const auto finished = session.handleBridgeCall ("finishCachedArtifactWrite", object ({ { "transferId", transferId } }));
    juce::File (finished["path"].toString()).deleteFile();
    return seconds;
}

double timeFloorRun (const juce::File& directory, const juce::String& base64)
{
    const auto file = directory.getChildFile ("floor.bin");
    file.deleteFile();
    juce::FileOutputStream out (file, 32768);

    const auto start = Clock::now();

    for (int i = 0; i < chunksPerRun; ++i)
    {
        juce::MemoryOutputStream decoded ((size_t) base64.length() / 4 * 3 + 256);
        juce::Base64::convertFromBase64 (decoded, base64);
        out.write (decoded.getData(), decoded.getDataSize());
    }

    const auto seconds = secondsSince (start);
    out.flush();
    file.deleteFile();
    return seconds;
}
} // namespace

int main()
{
    SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);

    const auto directory = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getNonexistentChildFile ("varnel-transfer-bench", {}, false);
    directory.createDirectory();

    juce::MemoryBlock bytes (chunkBytes);
    juce::Random (42).fillBitsRandomly (bytes.getData(), bytes.getSize());
    const auto base64 = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());

    double bridgeBest = 1.0e9, floorBest = 1.0e9;
    {
        varnel::NativeBridgeSession session (directory, "vst3");

        // Interleaved, so both see the same disk and cache conditions.
        for (int run = 0; run < runs; ++run)
        {
            floorBest = std::min (floorBest, timeFloorRun (directory, base64));
            bridgeBest = std::min (bridgeBest, timeBridgeRun (session, base64));
        }
    }

    const auto mebibytes = (double) chunksPerRun * chunkBytes / (1 << 20);
    const auto bridgeRate = mebibytes / bridgeBest;
    const auto floorRate = mebibytes / floorBest;

    std::printf ("appendCachedArtifactChunk, 1 MiB chunks via handleBridgeCall: %8.1f MiB/s\n", bridgeRate);
    std::printf ("floor: Base64 decode + FileOutputStream write:               %8.1f MiB/s\n", floorRate);
    std::printf ("ratio to floor:                                               %8.2f\n", bridgeRate / floorRate);
    std::printf ("(best of %d runs of %d chunks each)\n", runs, chunksPerRun);

    directory.deleteRecursively();
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
