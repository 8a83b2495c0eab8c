#include "ScriptDiagnosticText.h"

#include "BridgeLog.h"

namespace varnel
{
namespace
{
    juce::String readText (const juce::var& diagnostic, const char* name)
    {
        // getProperty answers void for anything that is not an object.
        return diagnostic.getProperty (name, {}).toString();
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
        { "",        readText (diagnostic, "message") },
        { "method=", readText (diagnostic, "method") },
        { "ok=",     readText (diagnostic, "ok") },
        { "status=", readText (diagnostic, "status") },
        { "url=",    readText (diagnostic, "url") },
        { "source=", readText (diagnostic, "source") },
        { "line=",   (line.isNotEmpty() || column.isNotEmpty()) ? line + ":" + column : juce::String() },
        { "href=",   readText (diagnostic, "href") },
        { "stack=",  readText (diagnostic, "stack") },
    };

    for (const auto& [label, value] : labelled)
        if (value.isNotEmpty())
            parts.add (label + value);

    const auto text = parts.size() < 2 ? juce::JSON::toString (diagnostic, true, 15)
                                       : parts.joinIntoString (" | ");
    return sanitizeLogText (text);
}

bool isScriptErrorDiagnostic (const juce::var& diagnostic)
{
    const auto type = readText (diagnostic, "type");
    return type == "window-error" || type == "unhandledrejection";
}
} // namespace varnel
