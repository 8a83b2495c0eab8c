// Prints how fast the page's chunked reads of a staged file run through the
// bridge, against the floor of the same work done bare: reading the bytes
// with juce::FileInputStream and Base64-encoding them, in 1 MiB chunks.
//
//   varnel_dropped_file_read_bench [MiB] [floor|bridge|json]
//
// MiB defaults to 256; naming one phase runs only that one, for a profiler.
#include "NativeBridgeSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

constexpr int chunkBytes = 1048576;

template <typename Fn>
double seconds (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

juce::File writeTestFile (juce::int64 bytes)
{
    auto file = juce::File::createTempFile (".wav");
    juce::FileOutputStream out (file);
    juce::HeapBlock<char> block (chunkBytes);
    juce::Random random (42);

    for (int i = 0; i < chunkBytes; ++i)
        block[i] = (char) random.nextInt (256);

    for (juce::int64 written = 0; written < bytes; written += chunkBytes)
        out.write (block.get(), (size_t) std::min<juce::int64> (chunkBytes, bytes - written));

    out.flush();
    return file;
}

// The floor: one stream, read chunk by chunk, each chunk encoded.
size_t readBare (const juce::File& file)
{
    size_t encoded = 0;
    juce::FileInputStream in (file);
    juce::HeapBlock<char> buffer (chunkBytes);

    for (;;)
    {
        const auto n = in.read (buffer.get(), chunkBytes);

        if (n <= 0)
            break;

        encoded += (size_t) juce::Base64::toBase64 (buffer.get(), (size_t) n).length();
    }

    return encoded;
}

// What the page's calls cost natively: one handleBridgeCall per chunk.
size_t readThroughBridge (varnel::NativeBridgeSession& session, const juce::String& fileId, bool asJson)
{
    size_t encoded = 0;
    juce::int64 offset = 0;

    for (;;)
    {
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("fileId", fileId);
        payload->setProperty ("offset", offset);
        payload->setProperty ("size", chunkBytes);
        const auto response = session.handleBridgeCall ("readDroppedFileChunk", juce::var (payload));

        if (! (bool) response["ok"])
        {
            std::fprintf (stderr, "read failed at %lld: %s\n", (long long) offset, response["message"].toString().toRawUTF8());
            std::exit (1);
        }

        encoded += asJson ? (size_t) juce::JSON::toString (response, true).length()
                          : (size_t) response["base64"].toString().length();
        offset = (juce::int64) response["nextOffset"];

        if ((bool) response["done"])
            break;
    }

    return encoded;
}
} // namespace

int main (int argc, char** argv)
{
    SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);

    const juce::int64 mib = argc > 1 ? std::max (1, std::atoi (argv[1])) : 256;
    const auto bytes = mib * chunkBytes;
    const auto file = writeTestFile (bytes);

    varnel::NativeBridgeSession session (juce::File::getSpecialLocation (juce::File::tempDirectory), "vst3");
    const auto fileId = session.stageDroppedFile (file, false)["fileId"].toString();

    if (argc > 2)
    {
        const juce::String phase (argv[2]);
        const auto took = seconds ([&] { phase == "floor" ? readBare (file) : readThroughBridge (session, fileId, phase == "json"); });
        std::printf ("%s: %.1f MB/s\n", phase.toRawUTF8(), (double) bytes / 1.0e6 / took);
        file.deleteFile();
        juce::Logger::setCurrentLogger (nullptr);
        return 0;
    }

    // Warm the page cache, then keep the best of three runs of each.
    readBare (file);
    double bare = 1.0e9, bridge = 1.0e9, bridgeJson = 1.0e9;
    size_t checksum = 0;

    for (int run = 0; run < 3; ++run)
    {
        bare = std::min (bare, seconds ([&] { checksum += readBare (file); }));
        bridge = std::min (bridge, seconds ([&] { checksum += readThroughBridge (session, fileId, false); }));
        bridgeJson = std::min (bridgeJson, seconds ([&] { checksum += readThroughBridge (session, fileId, true); }));
    }

    const auto mbps = [bytes] (double s) { return (double) bytes / 1.0e6 / s; };
    std::printf ("readDroppedFileChunk over %lld MiB in 1 MiB chunks (best of 3, file in the page cache)\n", (long long) mib);
    std::printf ("  floor: FileInputStream + Base64:       %8.1f MB/s\n", mbps (bare));
    std::printf ("  handleBridgeCall:                      %8.1f MB/s  (%.2f of the floor)\n", mbps (bridge), bare / bridge);
    std::printf ("  handleBridgeCall + response to JSON:   %8.1f MB/s  (%.2f of the floor)\n", mbps (bridgeJson), bare / bridgeJson);
    std::printf ("(checksum %zu)\n", checksum);

    file.deleteFile();
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
