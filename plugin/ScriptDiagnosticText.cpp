#include "ScriptDiagnosticText.h"

#include "BridgeLog.h"
#include "BridgeResponse.h"

#include <cmath>

namespace varnel
{
namespace
{
    juce::String readText (const juce::var& diagnostic, const char* name)
    {
        // getProperty answers void for anything that is not an object.
        return varToText (diagnostic.getProperty (name, {}));
    }

    // JSON has no NaN (a page's JSON never carries one) and the framework's
    // writer cannot format it: written as null, as a browser would.
    juce::var withoutNaN (const juce::var& value)
    {
        if (value.isDouble() && std::isnan (static_cast<double> (value)))
            return {};

        if (auto* array = value.getArray())
        {
            juce::Array<juce::var> copy;

            for (const auto& item : *array)
                copy.add (withoutNaN (item));

            return copy;
        }

        if (auto* object = value.getDynamicObject())
        {
            juce::DynamicObject::Ptr copy (new juce::DynamicObject());

            for (const auto& property : object->getProperties())
                copy->setProperty (property.name, withoutNaN (property.value));

            return juce::var (copy.get());
        }

        return value;
    }
} // namespace

juce::String formatScriptDiagnosticLine (const juce::var& diagnostic)
{
    const auto type = readText (diagnostic, "type");
    const auto line = readText (diagnostic, "line");
    const auto column = readText (diagnostic, "column");

    juce::StringArray parts;
    parts.add (type.isNotEmpty() ? type : juce::String ("script diagnostic"));

    const std::pair<const char*, juce::String> labelled[] {
        { "", readText (diagnostic, "message") },
        { "method=", readText (diagnostic, "method") },
        { "ok=", readText (diagnostic, "ok") },
        { "status=", readText (diagnostic, "status") },
        { "url=", withoutQueryOrFragment (readText (diagnostic, "url")) },
        { "source=", readText (diagnostic, "source") },
        { "line=", (line.isNotEmpty() || column.isNotEmpty()) ? line + ":" + column : juce::String() },
        { "href=", readText (diagnostic, "href") },
        { "stack=", readText (diagnostic, "stack") },
    };

    for (const auto& [label, value] : labelled)
        if (value.isNotEmpty())
            parts.add (label + value);

    const auto text = parts.size() < 2 ? juce::JSON::toString (withoutNaN (diagnostic), true, 15)
                                       : parts.joinIntoString (" | ");
    return sanitizeLogText (text);
}

bool isScriptErrorDiagnostic (const juce::var& diagnostic)
{
    const auto type = readText (diagnostic, "type");
    return type == "window-error" || type == "unhandledrejection";
}
} // namespace varnel
