// The session's browser sign-in: one loopback callback listener at a time.
#include "NativeBridgeSession.h"

#include "BridgeResponse.h"

namespace varnel
{
void NativeBridgeSession::setExternalAuthCallbackOptions (ExternalAuthCallbackServer::Options options)
{
    externalAuthCallbackOptions = std::move (options);
}

juce::var NativeBridgeSession::beginExternalAuthCallback (const juce::var&)
{
    // One attempt at a time: the old one's port closes before the new one is made.
    authCallbackServer.reset();
    authCallbackServer = std::make_unique<ExternalAuthCallbackServer> (externalAuthCallbackOptions);

    // A failure shows in the start response and in later polls; the attempt stays.
    authCallbackServer->startListening();
    return authCallbackServer->makeStartResponse();
}

juce::var NativeBridgeSession::pollExternalAuthCallback (const juce::var& payload)
{
    const auto requestId = readPayloadString (payload, "requestId");

    if (authCallbackServer == nullptr || requestId != authCallbackServer->getRequestId())
        return makeErrorResponse ("pollExternalAuthCallback", "No active browser sign-in callback matches this request.");

    if (authCallbackServer->expireIfDue())
        authCallbackServer->stopListening();

    return authCallbackServer->makePollResponse();
}

juce::var NativeBridgeSession::cancelExternalAuthCallback (const juce::var& payload)
{
    const auto requestId = readPayloadString (payload, "requestId");

    if (authCallbackServer != nullptr && requestId == authCallbackServer->getRequestId())
    {
        authCallbackServer->markCancelled();
        authCallbackServer.reset();
    }

    return makeOkResponse();
}
} // namespace varnel
