#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varnel
{
class NativeBridgeSession;

/** The page's native calls arrive as the event "__juce__invoke" with
    { name, params, resultId } and are answered with "__juce__complete"
    { promiseId, result }. The editor handles that exchange itself instead of
    leaving it to the framework, which trusts the shape of the event. */
struct BridgeInvocation
{
    static inline const juce::Identifier invokeEventId { "__juce__invoke" };
    static inline const juce::Identifier completeEventId { "__juce__complete" };
    static constexpr const char* functionName = "vnBridgeCall";

    juce::String method; // "" unless the call names "vnBridgeCall" with an argument array
    juce::var payload; // void when there is no second argument
    std::optional<juce::int64> resultId; // none: nothing the page could match an answer to
};

/** Reads any event value; malformed calls become the empty call. */
BridgeInvocation readBridgeInvocation (const juce::var& invokeEvent);

/** Answers one "__juce__invoke" event: the "__juce__complete" object to send
    back, or nothing when the event carries no usable result id. */
std::optional<juce::var> answerBridgeInvocation (NativeBridgeSession& session, const juce::var& invokeEvent);
} // namespace varnel
