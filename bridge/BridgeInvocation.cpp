#include "BridgeInvocation.h"
#include "BridgeLog.h"
#include "BridgeResponse.h"
#include "NativeBridgeSession.h"

#include <cmath>

namespace varnel
{
namespace
{
    std::optional<juce::int64> readResultId (const juce::var& value)
    {
        if (value.isInt() || value.isInt64())
            return static_cast<juce::int64> (value);

        // JSON numbers may arrive as doubles; only whole, representable ones name a promise.
        if (value.isDouble())
        {
            const auto number = static_cast<double> (value);

            if (std::isfinite (number) && number == std::floor (number) && std::abs (number) < 9.0e15)
                return static_cast<juce::int64> (number);
        }

        return std::nullopt;
    }
} // namespace

BridgeInvocation readBridgeInvocation (const juce::var& invokeEvent)
{
    BridgeInvocation invocation;
    auto* object = invokeEvent.getDynamicObject();

    if (object == nullptr)
        return invocation;

    invocation.resultId = readResultId (object->getProperty ("resultId"));

    const auto& params = object->getProperty ("params");
    auto* arguments = params.getArray();

    if (varToText (object->getProperty ("name")) != BridgeInvocation::functionName || arguments == nullptr)
        return invocation;

    if (! arguments->isEmpty())
        invocation.method = varToText (arguments->getReference (0));

    if (arguments->size() >= 2)
        invocation.payload = arguments->getReference (1);

    return invocation;
}

std::optional<juce::var> answerBridgeInvocation (NativeBridgeSession& session, const juce::var& invokeEvent)
{
    const auto invocation = readBridgeInvocation (invokeEvent);

    if (! invocation.resultId.has_value())
    {
        logBridgeLine ("dropped a native call without a result id");
        return std::nullopt;
    }

    return ResponseBuilder().with ("promiseId", *invocation.resultId).with ("result", session.handleBridgeCall (invocation.method, invocation.payload)).build();
}
} // namespace varnel
