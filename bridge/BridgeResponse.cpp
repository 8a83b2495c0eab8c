#include "BridgeResponse.h"
#include "BridgeEnvironment.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace varnel
{
ResponseBuilder::ResponseBuilder()
    : object (new juce::DynamicObject())
{
}

ResponseBuilder& ResponseBuilder::with (const juce::Identifier& name, const juce::var& value)
{
    object->setProperty (name, value);
    return *this;
}

juce::var makeOkResponse()
{
    return ResponseBuilder().with ("ok", true);
}

juce::var makeErrorResponse (const juce::String& method, const juce::String& message)
{
    return ResponseBuilder().with ("ok", false).with ("status", "error").with ("method", method).with ("message", message);
}

juce::var makeUnsupportedResponse (const juce::String& method)
{
    return ResponseBuilder().with ("status", "unsupported").with ("method", method).with ("message", method + " is not implemented in this native skeleton yet.");
}

juce::String varToText (const juce::var& value)
{
    // The framework's double formatting casts NaN to int.
    if (value.isDouble() && std::isnan (static_cast<double> (value)))
        return "NaN";

    return value.toString();
}

juce::String readPayloadString (const juce::var& payload, const juce::Identifier& name)
{
    if (auto* object = payload.getDynamicObject())
        return varToText (object->getProperty (name));

    return {};
}

namespace
{
    juce::int64 truncateToInt64 (double value, juce::int64 fallback)
    {
        using Limits = std::numeric_limits<juce::int64>;

        if (std::isnan (value))
            return fallback;

        // 2^63 is exact as a double; anything at or past it would overflow the cast.
        constexpr double limit = 9223372036854775808.0;

        if (value >= limit)
            return Limits::max();

        if (value < -limit)
            return Limits::min();

        return static_cast<juce::int64> (value);
    }
} // namespace

juce::int64 readPayloadInteger (const juce::var& payload, const juce::Identifier& name, juce::int64 fallback)
{
    auto* object = payload.getDynamicObject();

    if (object == nullptr)
        return fallback;

    const auto& value = object->getProperty (name);

    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64> (value);

    if (value.isDouble())
        return truncateToInt64 (static_cast<double> (value), fallback);

    if (value.isString())
        // strtoll reads what atoll reads, but saturates instead of overflowing.
        return static_cast<juce::int64> (std::strtoll (value.toString().toRawUTF8(), nullptr, 10));

    return fallback;
}

namespace
{
    struct Capability
    {
        const char* name;
        bool available;
    };

    constexpr Capability capabilities[] {
        { "localFileImport", true },
        { "nativeDroppedFiles", true },
        { "urlImport", true },
        { "dragOutArtifacts", true },
        { "revealArtifacts", false },
        { "exportArtifactsToFolder", false },
        { "renderAndUploadCurrentStemsMix", false },
        { "browserFileApis", true },
        { "browserDownloadAnchors", false },
        { "supabaseRealtime", false },
        { "externalBrowserAuth", true },
    };

    juce::var makeCapabilities()
    {
        ResponseBuilder builder;

        for (const auto& capability : capabilities)
            builder.with (capability.name, capability.available);

        return builder;
    }
} // namespace

juce::var makeBridgeHealth (const juce::String& message, const juce::String& hostKind)
{
    return ResponseBuilder()
        .with ("ok", true)
        .with ("message", message.isNotEmpty() ? message : juce::String ("Native bridge skeleton is available."))
        .with ("capabilities", makeCapabilities())
        .with ("version", getBridgeVersion())
        .with ("bridgeVersion", getBridgeVersion())
        .with ("pluginVersion", getPluginVersion())
        .with ("releaseTag", getReleaseTag())
        .with ("hostKind", hostKind.isNotEmpty() ? hostKind : getNativeHostKind())
        .with ("platform", getPlatformName())
        .with ("architecture", getArchitectureName())
        .with ("vstUrl", getDefaultVstUrl())
        .with ("manifestUrl", getManifestUrlForVstUrl (getDefaultVstUrl()));
}
} // namespace varnel
