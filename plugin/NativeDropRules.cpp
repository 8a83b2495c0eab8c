#include "NativeDropRules.h"

#include "BridgeLog.h"
#include "DroppedFileStaging.h"

namespace varnel
{
bool isNativeDropRoute (const juce::String& url)
{
    const auto text = url.trim();

    if (! (text.startsWithIgnoreCase ("http://") || text.startsWithIgnoreCase ("https://")))
        return false;

    const auto afterScheme = text.fromFirstOccurrenceOf ("://", false, false);
    const auto slash = afterScheme.indexOfChar ('/');
    auto path = slash < 0 ? juce::String ("/") : afterScheme.substring (slash);

    const auto end = path.indexOfAnyOf ("?#");

    if (end >= 0)
        path = path.substring (0, end);

    const auto decoded = juce::URL::removeEscapeChars (path);
    return decoded == "/vst" || decoded == "/studio" || decoded == "/vst/" || decoded == "/studio/";
}

juce::var describeDroppedFiles (const juce::StringArray& paths)
{
    juce::Array<juce::var> descriptions;

    for (const auto& path : paths)
    {
        // A relative path would be resolved against the host's working directory: describe it as missing.
        const auto absolute = juce::File::isAbsolutePath (path);
        const auto file = absolute ? juce::File (path) : juce::File();
        const auto exists = absolute && file.existsAsFile();

        juce::DynamicObject::Ptr description (new juce::DynamicObject());
        description->setProperty ("name", path.fromLastOccurrenceOf ("/", false, false));
        description->setProperty ("path", path);
        description->setProperty ("exists", exists);
        description->setProperty ("size", exists ? file.getSize() : (juce::int64) 0);
        description->setProperty ("supportedAudio", absolute && isSupportedAudioFile (file));
        descriptions.add (juce::var (description.get()));
    }

    return descriptions;
}

juce::var makeNativeFileDropPayload (const juce::Array<juce::var>& stagedRecords,
                                     int rejectedFileCount,
                                     std::optional<juce::String> message,
                                     std::optional<juce::String> textPreview)
{
    juce::DynamicObject::Ptr payload (new juce::DynamicObject());
    payload->setProperty ("files", stagedRecords);
    payload->setProperty ("rejectedFileCount", rejectedFileCount);

    if (message.has_value())
        payload->setProperty ("message", *message);

    if (textPreview.has_value())
        payload->setProperty ("textPreview", *textPreview);

    return juce::var (payload.get());
}

int chooseNativeFileDropDelayMs (bool bridgeInstalled, bool routeEnabled, bool catcherShowsReceived)
{
    return (bridgeInstalled && routeEnabled) || catcherShowsReceived ? NativeDropTiming::slowEmitDelayMs
                                                                     : NativeDropTiming::fastEmitDelayMs;
}
juce::var makeNativeDiagnostic (const juce::String& type, const juce::var& details)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("type", type);

    if (! details.isVoid())
        object->setProperty ("details", details);

    return juce::var (object.get());
}

juce::var makeRouteChangedDetails (bool enabled, const juce::String& source)
{
    juce::DynamicObject::Ptr details (new juce::DynamicObject());
    details->setProperty ("enabled", enabled);

    if (source.isNotEmpty())
        details->setProperty ("source", source);

    return juce::var (details.get());
}

juce::var makeDropStagedDetails (const juce::StringArray& paths, int stagedCount, int rejectedCount)
{
    juce::DynamicObject::Ptr details (new juce::DynamicObject());
    details->setProperty ("inputFileCount", paths.size());
    details->setProperty ("stagedFileCount", stagedCount);
    details->setProperty ("rejectedFileCount", rejectedCount);
    details->setProperty ("inputFiles", describeDroppedFiles (paths));
    return juce::var (details.get());
}

juce::var makeFilesDroppedDetails (const juce::StringArray& paths)
{
    juce::DynamicObject::Ptr details (new juce::DynamicObject());
    details->setProperty ("fileCount", paths.size());
    details->setProperty ("files", describeDroppedFiles (paths));
    return juce::var (details.get());
}

juce::var makeTextDroppedDetails (const juce::String& text)
{
    juce::DynamicObject::Ptr details (new juce::DynamicObject());
    details->setProperty ("textLength", text.length());
    details->setProperty ("textPreview", sanitizeLogText (text));
    return juce::var (details.get());
}
} // namespace varnel
