// Prints figures for the bridge's hottest small call, to compare changes against.
#include "NativeBridgeSession.h"

#include <chrono>
#include <cstdio>

namespace
{
// Discards every message so logging neither costs time nor interleaves with the printed figures.
class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// Calls fn the given number of times and divides by the elapsed seconds; for example, 200000 calls
// taking 0.5 s give 400000 calls/s.
template <typename Fn>
double callsPerSecond (int iterations, Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();

    for (int i = 0; i < iterations; ++i)
        fn();

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return iterations / elapsed.count();
}
} // namespace

int main()
{
    SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);

    varnel::NativeBridgeSession session (juce::File::getSpecialLocation (juce::File::tempDirectory), "vst3");
    // One empty object is reused as the payload for every call.
    const juce::var payload (new juce::DynamicObject());
    constexpr int iterations = 200000;
    // Every loop adds its result here and the total is printed, so the timed work has a visible
    // use.
    size_t bytes = 0;

    const auto health = callsPerSecond (iterations, [&]
                                        { bytes += (size_t) session.handleBridgeCall ("getBridgeHealth", payload).isObject(); });
    // Serialising one stored response isolates the JSON cost from the call itself.
    const auto response = session.handleBridgeCall ("getBridgeHealth", payload);
    const auto json = callsPerSecond (iterations, [&]
                                      { bytes += (size_t) juce::JSON::toString (response, true).length(); });
    const auto both = callsPerSecond (iterations, [&]
                                      { bytes += (size_t) juce::JSON::toString (session.handleBridgeCall ("getBridgeHealth", payload), true).length(); });

    std::printf ("getBridgeHealth handleBridgeCall:          %10.0f calls/s  (%.2f us/call)\n", health, 1.0e6 / health);
    std::printf ("getBridgeHealth response to JSON:          %10.0f calls/s  (%.2f us/call)\n", json, 1.0e6 / json);
    std::printf ("getBridgeHealth call + JSON together:      %10.0f calls/s  (%.2f us/call)\n", both, 1.0e6 / both);
    std::printf ("(checksum %zu)\n", bytes);

    // Detached before silent is destroyed at the end of main.
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
