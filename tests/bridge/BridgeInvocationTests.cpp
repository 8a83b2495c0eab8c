#include "BridgeInvocation.h"
#include "NativeBridgeSession.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace varnel;
using varnel::test::LogCapture;
using varnel::test::toJson;

TEST (BridgeInvocation, WellFormedCallsReachTheSession)
{
    NativeBridgeSession session (juce::File(), "vst3");
    LogCapture log;

    const auto completion = answerBridgeInvocation (session, juce::JSON::parse (R"({"name": "vnBridgeCall", "params": ["logEvent", {"a": 1}, "ignored"], "resultId": 7})"));

    ASSERT_TRUE (completion.has_value());
    EXPECT_EQ (toJson (*completion), R"({"promiseId": 7, "result": {"ok": true}})");
    EXPECT_EQ (log.lines, juce::StringArray ("[VarnelVST] Bridge call logEvent"));

    const auto onlyName = readBridgeInvocation (juce::JSON::parse (R"({"name": "vnBridgeCall", "params": ["getAuthState"], "resultId": 1})"));
    EXPECT_EQ (onlyName.method, "getAuthState");
    EXPECT_TRUE (onlyName.payload.isVoid());
}

TEST (BridgeInvocation, MalformedCallsAreAnsweredAsTheEmptyCall)
{
    NativeBridgeSession session (juce::File(), "vst3");
    const auto unsupported = R"({"status": "unsupported", "method": "", "message": " is not implemented in this native skeleton yet."})";

    for (const char* event : { R"({"name": "vnBridgeCall", "params": 5, "resultId": 3})",
                               R"({"name": "vnBridgeCall", "params": {"0": "getBridgeHealth"}, "resultId": 3})",
                               R"({"name": "vnBridgeCall", "params": null, "resultId": 3})",
                               R"({"name": "vnBridgeCall", "resultId": 3})",
                               R"({"name": "vnBridgeCall", "params": [], "resultId": 3})",
                               R"({"name": "somethingElse", "params": ["getBridgeHealth"], "resultId": 3})",
                               R"({"params": ["getBridgeHealth"], "resultId": 3.0})" })
    {
        LogCapture log;
        const auto completion = answerBridgeInvocation (session, juce::JSON::parse (juce::String (event)));
        ASSERT_TRUE (completion.has_value()) << event;
        EXPECT_EQ (toJson (*completion), juce::String (R"({"promiseId": 3, "result": )") + unsupported + "}") << event;
    }
}

TEST (BridgeInvocation, CallsWithoutAUsableResultIdGetNoCompletion)
{
    NativeBridgeSession session (juce::File(), "vst3");
    LogCapture log;

    const juce::var events[] {
        juce::JSON::parse (R"({"name": "vnBridgeCall", "params": ["getBridgeHealth"]})"),
        juce::JSON::parse (R"({"name": "vnBridgeCall", "params": ["getBridgeHealth"], "resultId": "4"})"),
        juce::JSON::parse (R"({"name": "vnBridgeCall", "params": ["getBridgeHealth"], "resultId": 1.5})"),
        juce::JSON::parse (R"({"name": "vnBridgeCall", "params": ["getBridgeHealth"], "resultId": null})"),
        juce::var (std::numeric_limits<double>::quiet_NaN()),
        juce::var(),
        juce::var ("text"),
        juce::var (12),
    };

    for (const auto& event : events)
        EXPECT_FALSE (answerBridgeInvocation (session, event).has_value()) << toJson (event);
}
