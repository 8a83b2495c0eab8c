#include "NativeBridgeSession.h"

#include "BridgeLog.h"
#include "BridgeResponse.h"

namespace varnel
{
namespace InstanceStateText
{
    constexpr auto missingState = "setInstanceState needs a state: any JSON value, or null to forget the kept one.";
    constexpr auto tooLarge = "The instance state is larger than 1 MiB of JSON text.";
    constexpr auto tooDeep = "The instance state nests arrays and objects more than 256 deep.";
} // namespace InstanceStateText

juce::var NativeBridgeSession::describeInstanceState (const InstanceStateStore::Kept& kept)
{
    return ResponseBuilder()
        .with ("instanceId", kept.instanceId.isNotEmpty() ? juce::var (kept.instanceId) : juce::var())
        .with ("state", kept.stateJson.isNotEmpty() ? juce::JSON::fromString (kept.stateJson) : juce::var());
}

juce::var NativeBridgeSession::getInstanceState (const juce::var&)
{
    if (instanceStateStore == nullptr)
        return makeUnsupportedResponse ("getInstanceState");

    const auto described = describeInstanceState (instanceStateStore->get());
    return ResponseBuilder().with ("ok", true).with ("instanceId", described["instanceId"]).with ("state", described["state"]);
}

juce::var NativeBridgeSession::setInstanceState (const juce::var& payload)
{
    constexpr auto method = "setInstanceState";

    if (instanceStateStore == nullptr)
        return makeUnsupportedResponse (method);

    // An absent state is a mistake, not a request to forget: that takes null.
    if (! payload.isObject() || ! payload.hasProperty ("state"))
        return makeErrorResponse (method, InstanceStateText::missingState);

    switch (instanceStateStore->keep (payload["state"]))
    {
        case InstanceStateStore::KeepResult::tooLarge:
            return makeErrorResponse (method, InstanceStateText::tooLarge);
        case InstanceStateStore::KeepResult::tooDeep:
            return makeErrorResponse (method, InstanceStateText::tooDeep);
        case InstanceStateStore::KeepResult::kept:
        case InstanceStateStore::KeepResult::forgotten:
            break;
    }

    if (onInstanceStateKept != nullptr)
        onInstanceStateKept();

    return makeOkResponse();
}

juce::var NativeBridgeSession::getHostContext (const juce::var&)
{
    if (readHostContext == nullptr)
        return makeUnsupportedResponse ("getHostContext");

    ResponseBuilder response;
    response.with ("ok", true);

    const auto context = readHostContext();

    if (const auto* fields = context.getDynamicObject())
        for (const auto& property : fields->getProperties())
            response.with (property.name, property.value);

    return response;
}
} // namespace varnel
