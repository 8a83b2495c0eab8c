// Prints how fast the page's chunked reads of a staged file run through the
// bridge, against the floor of the same work done bare: reading the bytes
// with juce::FileInputStream and Base64-encoding them, in 1 MiB chunks. The
// full answer is the call as the page makes it, up to the script that carries
// the answer to the web view; JUCE's own serialisation of it is shown once for
// comparison.
//
//   varnel_dropped_file_read_bench [MiB] [floor|bridge|answer|juce]
//
// MiB defaults to 256; naming one phase runs only that one, for a profiler.
#include "Base64Codec.h"
#include "BridgeInvocation.h"
#include "JsonText.h"
#include "NativeBridgeSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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

        encoded += std::strlen (varnel::encodeBase64 (buffer.get(), (size_t) n).toRawUTF8());
    }

    return encoded;
}

enum class Answer
{
    value,
    script,
    jsonText, // what the Linux web view takes: the text, handed to the page as an argument
    juceScript
};

// JUCE's emitEventIfBrowserIsVisible, which the plug-in used to send answers with.
juce::String makeJuceEventScript (const juce::var& object)
{
    const auto escaped = juce::JSON::toString (object, true).replace ("\\", "\\\\").replace ("'", "\\'");
    return "window.__JUCE__.backend.emitByBackend(\"__juce__complete\", " + escaped.quoted ('\'') + ");";
}

// What the page's calls cost natively: one call per chunk, as a value or up to
// the script that answers it.
size_t readThroughBridge (varnel::NativeBridgeSession& session, const juce::String& fileId, Answer answer, juce::int64 stopAfter = std::numeric_limits<juce::int64>::max())
{
    varnel::EventScriptWriter scripts; // as the editor's browser component keeps one
    size_t encoded = 0;
    juce::int64 offset = 0;

    for (;;)
    {
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("fileId", fileId);
        payload->setProperty ("offset", offset);
        payload->setProperty ("size", chunkBytes);
        juce::var response;

        if (answer == Answer::value)
        {
            response = session.handleBridgeCall ("readDroppedFileChunk", juce::var (payload));
        }
        else
        {
            auto* event = new juce::DynamicObject();
            event->setProperty ("name", varnel::BridgeInvocation::functionName);
            event->setProperty ("params", juce::Array<juce::var> { juce::var ("readDroppedFileChunk"), juce::var (payload) });
            event->setProperty ("resultId", 1);
            const auto completion = *varnel::answerBridgeInvocation (session, juce::var (event));
            const auto text = answer == Answer::script     ? scripts.write (varnel::BridgeInvocation::completeEventId, completion)
                              : answer == Answer::jsonText ? scripts.writeText (completion)
                                                           : makeJuceEventScript (completion);
            encoded += std::strlen (text.toRawUTF8());
            response = completion["result"];
        }

        if (! (bool) response["ok"])
        {
            std::fprintf (stderr, "read failed at %lld: %s\n", (long long) offset, response["message"].toString().toRawUTF8());
            std::exit (1);
        }

        if (answer == Answer::value)
            encoded += std::strlen (response["base64"].toString().toRawUTF8());

        offset = (juce::int64) response["nextOffset"];

        if ((bool) response["done"] || offset >= stopAfter)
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
        const auto answer = phase == "answer" ? Answer::script : phase == "juce" ? Answer::juceScript
                                                                                 : Answer::value;
        const auto took = seconds ([&]
                                   { phase == "floor" ? readBare (file) : readThroughBridge (session, fileId, answer); });
        std::printf ("%s: %.1f MB/s\n", phase.toRawUTF8(), (double) bytes / 1.0e6 / took);
        file.deleteFile();
        juce::Logger::setCurrentLogger (nullptr);
        return 0;
    }

    // Warm the page cache, then keep the best of three runs of each.
    readBare (file);
    double bare = 1.0e9, bridge = 1.0e9, script = 1.0e9, jsonText = 1.0e9;
    size_t checksum = 0;

    for (int run = 0; run < 3; ++run)
    {
        bare = std::min (bare, seconds ([&]
                                        { checksum += readBare (file); }));
        bridge = std::min (bridge, seconds ([&]
                                            { checksum += readThroughBridge (session, fileId, Answer::value); }));
        script = std::min (script, seconds ([&]
                                            { checksum += readThroughBridge (session, fileId, Answer::script); }));
        jsonText = std::min (jsonText, seconds ([&]
                                                { checksum += readThroughBridge (session, fileId, Answer::jsonText); }));
    }

    // JUCE's writer is slow enough that a few chunks show its rate.
    const juce::int64 juceBytes = std::min<juce::int64> (bytes, 16 * chunkBytes);
    const auto juceScript = seconds ([&]
                                     { checksum += readThroughBridge (session, fileId, Answer::juceScript, juceBytes); });

    const auto mbps = [bytes] (double s)
    { return (double) bytes / 1.0e6 / s; };
    std::printf ("readDroppedFileChunk over %lld MiB in 1 MiB chunks (best of 3, file in the page cache)\n", (long long) mib);
    std::printf ("  floor: FileInputStream + Base64:           %8.1f MB/s\n", mbps (bare));
    std::printf ("  handleBridgeCall:                          %8.1f MB/s  (costs %.2fx the floor)\n", mbps (bridge), bridge / bare);
    std::printf ("  the call answered, up to its script:       %8.1f MB/s  (costs %.2fx the floor)\n", mbps (script), script / bare);
    std::printf ("  the call answered, up to its JSON text:    %8.1f MB/s  (costs %.2fx the floor; Linux)\n", mbps (jsonText), jsonText / bare);
    std::printf ("  the same with JUCE's event writer (%d MiB): %7.1f MB/s  (costs %.2fx the floor)\n", (int) (juceBytes / chunkBytes), (double) juceBytes / 1.0e6 / juceScript, juceScript / ((double) juceBytes / (double) bytes) / bare);
    std::printf ("(checksum %zu)\n", checksum);

    file.deleteFile();
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
