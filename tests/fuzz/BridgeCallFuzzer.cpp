// Every bridge call, whatever its name and payload, completes with exactly one
// response object; malformed invoke events never crash.
#include "BridgeInvocation.h"
#include "NativeBridgeSession.h"
#include "FuzzedVar.h"

#include <cstdlib>

using namespace varnel;

// Runs once before any input. The logger is static, so the pointer handed to setCurrentLogger
// stays valid for the whole process, and log messages from every session are discarded.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static fuzz::SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);

    // A fuzzed URL may be well formed: make sure no browser can be started.
    ::setenv ("PATH", "/nonexistent-varnel-fuzz-path", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data (bytes, size);
    // A new session for each input, so nothing one input leaves behind in it carries over to the
    // next.
    NativeBridgeSession session (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("varnel-fuzz"), "vst3");
    // Static, so the list of dispatched method names is built once and shared by every input.
    static const auto methods = NativeBridgeSession::getDispatchedMethodNames();

    // The first flag picks the path: a direct call through handleBridgeCall, or an invoke event
    // answered by answerBridgeInvocation.
    if (data.ConsumeBool())
    {
        const auto method = fuzz::pickName (data, methods);
        const auto payload = fuzz::makeVar (data);

        // A capture's options are read before anything begins: whatever is accepted is in range.
        if (const auto options = TrackCaptureOptions::fromPayload (payload))
            if (! (options->maxSeconds > 0 && options->maxSeconds <= TrackCaptureOptions::longestMaxSeconds))
                __builtin_trap();

        const auto response = session.handleBridgeCall (method, payload);

        if (response.getDynamicObject() == nullptr)
            __builtin_trap();

        // The text is thrown away: only a crash or hang while writing the response counts.
        juce::JSON::toString (response, true);
    }
    else
    {
        juce::var event;

        if (data.ConsumeBool())
        {
            juce::DynamicObject::Ptr object (new juce::DynamicObject());
            // The name is sometimes exactly the expected function name, so events get past that
            // check and reach the params.
            object->setProperty ("name", data.ConsumeBool() ? juce::var (BridgeInvocation::functionName) : fuzz::makeVar (data));

            if (data.ConsumeBool())
            {
                juce::Array<juce::var> params;
                params.add (data.ConsumeBool() ? juce::var (fuzz::pickName (data, methods)) : fuzz::makeVar (data));

                // For example, n = 2 passes the test twice (as 1, then 0), adding two more params
                // after the method name.
                for (auto n = data.ConsumeIntegralInRange<int> (0, 3); --n >= 0;)
                    params.add (fuzz::makeVar (data));

                object->setProperty ("params", params);
            }
            else
            {
                object->setProperty ("params", fuzz::makeVar (data));
            }

            object->setProperty ("resultId", data.ConsumeBool() ? juce::var (data.ConsumeIntegral<juce::int64>()) : fuzz::makeVar (data));
            event = juce::var (object.get());
        }
        else
        {
            event = fuzz::makeVar (data);
        }

        // An event may get no completion at all; when it does get one, its "result" must be an
        // object.
        if (const auto completion = answerBridgeInvocation (session, event))
            if (completion->getProperty ("result", {}).getDynamicObject() == nullptr)
                __builtin_trap();
    }

    return 0;
}
