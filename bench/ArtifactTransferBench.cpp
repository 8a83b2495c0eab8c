// Prints the throughput of drag-out chunks through the bridge next to the floor
// measured in the same run: decoding the same Base64 text and writing the bytes
// with a FileOutputStream, with no bridge around it. The event arm starts from
// the text the web view hands over (parsed by JUCE's JSON parser, as the
// framework does before any listener runs) and ends with the answer's script.
#include "Base64Codec.h"
#include "BridgeInvocation.h"
#include "JsonText.h"
#include "NativeBridgeSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace
{
// Installed as the current logger in main, so any log output during the timed loops costs nothing
// and does not mix with the printed figures.
class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// One chunk is 1 << 20 = 1,048,576 bytes, so each run below moves 64 MiB through each arm.
constexpr int chunkBytes = 1 << 20;
constexpr int chunksPerRun = 64;
constexpr int runs = 5;

using Clock = std::chrono::steady_clock;

// Returns the time since start in seconds, read from the steady clock so wall-clock adjustments
// cannot skew a run.
double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Builds a var around a new DynamicObject that holds the given properties; the var takes the
// object's reference count.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return juce::var (o);
}

// Opens one transfer, appends the same chunk chunksPerRun times with a rising chunkIndex, and
// returns only the seconds spent appending. fromEventText chooses the arm: true parses a prebuilt
// event text and answers it, including the completion script; false calls handleBridgeCall
// directly.
double timeBridgeRun (varnel::NativeBridgeSession& session, const juce::String& base64, bool fromEventText)
{
    const auto begun = session.handleBridgeCall ("beginCachedArtifactWrite", object ({ { "filename", "bench.wav" } }));
    const auto transferId = begun["transferId"];
    // The payload var and the edits made through getDynamicObject share one object, so later
    // setProperty calls change what is serialised or passed.
    const auto payload = object ({ { "transferId", transferId }, { "chunkIndex", 0 }, { "base64", base64 } });

    // The texts the page would send, made before the clock starts.
    juce::StringArray eventTexts;

    for (int i = 0; fromEventText && i < chunksPerRun; ++i)
    {
        payload.getDynamicObject()->setProperty ("chunkIndex", i);
        // Each text embeds the whole Base64 chunk and uses its index as resultId; building them
        // before the clock starts leaves only the parse inside the timing.
        eventTexts.add ("{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"vnBridgeCall\",\"params\":[\"appendCachedArtifactChunk\","
                        + varnel::toJsonText (payload) + "],\"resultId\":" + juce::String (i) + "}}");
    }

    varnel::EventScriptWriter scripts; // as the editor's browser component keeps one
    const auto start = Clock::now();

    for (int i = 0; i < chunksPerRun; ++i)
    {
        // The direct arm needs the index set on every pass, while the event arm takes its index
        // from its own text.
        payload.getDynamicObject()->setProperty ("chunkIndex", i);
        juce::var answer;

        if (fromEventText)
        {
            const auto event = juce::JSON::fromString (eventTexts[i]);
            const auto completion = *varnel::answerBridgeInvocation (session, event["payload"]);
            // The script is written and then dropped, so the timing includes the cost of producing
            // it.
            scripts.write (varnel::BridgeInvocation::completeEventId, completion);
            answer = completion["result"];
        }
        else
        {
            answer = session.handleBridgeCall ("appendCachedArtifactChunk", payload);
        }

        // A failed append ends the program with status 1, so no printed figure comes from a run
        // that lost chunks.
        if (! answer["ok"])
        {
            std::fprintf (stderr, "append failed\n");
            std::exit (1);
        }
    }

    // The clock stops before finishCachedArtifactWrite, so closing the transfer is not counted.
    const auto seconds = secondsSince (start);
    const auto finished = session.handleBridgeCall ("finishCachedArtifactWrite", object ({ { "transferId", transferId } }));
    // The finished file's path comes from the finish answer; deleting it keeps the directory from
    // growing across runs.
    juce::File (finished["path"].toString()).deleteFile();
    return seconds;
}

// Decodes the same text and writes the bytes chunksPerRun times into one file through a 32768-byte
// buffered stream, reusing one MemoryBlock for every decode.
double timeFloorRun (const juce::File& directory, const juce::String& base64)
{
    const auto file = directory.getChildFile ("floor.bin");
    file.deleteFile();
    juce::FileOutputStream out (file, 32768);
    juce::MemoryBlock decoded;

    const auto start = Clock::now();

    for (int i = 0; i < chunksPerRun; ++i)
    {
        const auto size = varnel::decodeBase64 (base64.toRawUTF8(), std::strlen (base64.toRawUTF8()), decoded);
        out.write (decoded.getData(), *size);
    }

    // The clock stops before flush, so bytes still in the stream's buffer are not counted.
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

    // A fresh, non-existent directory per run keeps this bench's files apart from anything already
    // in the temp directory.
    const auto directory = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getNonexistentChildFile ("varnel-transfer-bench", {}, false);
    directory.createDirectory();

    juce::MemoryBlock bytes (chunkBytes);
    // A fixed seed makes every run encode the same bytes.
    juce::Random (42).fillBitsRandomly (bytes.getData(), bytes.getSize());
    const auto base64 = varnel::encodeBase64 (bytes.getData(), bytes.getSize());

    double bridgeBest = 1.0e9, eventBest = 1.0e9, floorBest = 1.0e9;
    {
        // Scoped in this block so the session ends before the directory is deleted.
        varnel::NativeBridgeSession session (directory, "vst3");

        // Interleaved, so both see the same disk and cache conditions.
        for (int run = 0; run < runs; ++run)
        {
            floorBest = std::min (floorBest, timeFloorRun (directory, base64));
            bridgeBest = std::min (bridgeBest, timeBridgeRun (session, base64, false));
            eventBest = std::min (eventBest, timeBridgeRun (session, base64, true));
        }
    }

    // For reference: the framework's own decoder and its parse of one chunk's event.
    const auto juceDecode = [&]
    {
        // Decodes one 1 MiB chunk, so 1.0 / juceDecode below reads directly as MiB/s.
        const auto start = Clock::now();
        juce::MemoryOutputStream decoded;
        juce::Base64::convertFromBase64 (decoded, base64);
        return secondsSince (start);
    }();
    const auto juceParse = [&]
    {
        // Built before the clock so only the parse is timed.
        const auto text = "{\"base64\":\"" + base64 + "\"}";
        const auto start = Clock::now();
        juce::JSON::fromString (text);
        return secondsSince (start);
    }();

    const auto mebibytes = (double) chunksPerRun * chunkBytes / (1 << 20);

    std::printf ("appendCachedArtifactChunk over %d chunks of 1 MiB (best of %d runs)\n", chunksPerRun, runs);
    std::printf ("  floor: Base64 decode + FileOutputStream write: %8.1f MiB/s\n", mebibytes / floorBest);
    std::printf ("  handleBridgeCall:                              %8.1f MiB/s  (costs %.2fx the floor)\n", mebibytes / bridgeBest, bridgeBest / floorBest);
    std::printf ("  from the event's JSON text to the answer:      %8.1f MiB/s  (costs %.2fx the floor)\n", mebibytes / eventBest, eventBest / floorBest);
    // The parse rate is given in MiB of Base64 text, not of decoded bytes.
    std::printf ("  for reference, one chunk: JUCE's Base64 decode %8.1f MiB/s, JUCE's JSON parse %8.1f MiB/s\n",
                 1.0 / juceDecode,
                 (double) base64.length() / (1 << 20) / juceParse);

    directory.deleteRecursively();
    // Detached before silent goes out of scope at the end of main.
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
