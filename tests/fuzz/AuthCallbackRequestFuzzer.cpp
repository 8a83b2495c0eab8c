// Whatever a loopback client sends, split into reads of any size: the head
// stays bounded, the target is empty or a path, and the page sent back
// declares its own length.
#include "ExternalAuthCallbackServer.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace varnel;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data (bytes, size);
    RequestHeadReader reader;

    while (data.remaining_bytes() > 0 && ! reader.isFinished())
    {
        const auto chunk = data.ConsumeBytes<char> (data.ConsumeIntegralInRange<size_t> (1, 1023));
        reader.append (chunk.data(), chunk.size());
    }

    const auto head = reader.getHead();

    if (head.getNumBytesAsUTF8() >= RequestHeadReader::requestHeadByteLimit + 1023)
        __builtin_trap();

    const auto target = extractRequestTarget (head);

    if (target.isNotEmpty() && ! target.startsWithChar ('/'))
        __builtin_trap();

    const auto response = buildAuthCallbackHttpResponse (400, target, head.substring (0, 200));
    const auto body = response.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    const auto declared = response.fromFirstOccurrenceOf ("Content-Length: ", false, false).getLargeIntValue();

    if (declared != static_cast<juce::int64> (body.getNumBytesAsUTF8()))
        __builtin_trap();

    return 0;
}
