#include "InstanceState.h"

#include "BridgeLog.h"
#include "BridgeResponse.h"
#include "JsonText.h"
#include "Utf8Text.h"

namespace varnel
{
namespace
{
    constexpr auto formatName = "varnel-instance-state";
    constexpr int formatVersion = 1;
    constexpr auto noneKept = "{}";
    // The document around the page's value: its names, the version and the id.
    constexpr size_t envelopeBytes = 256;

    juce::String makeDocument (const juce::String& instanceId, const juce::String& stateJson)
    {
        return juce::String ("{\"format\":\"") + formatName + "\",\"version\":" + juce::String (formatVersion)
               + ",\"instanceId\":\"" + instanceId + "\",\"state\":" + stateJson + "}";
    }

    bool isInstanceId (const juce::String& text)
    {
        return text.length() == 32 && text.containsOnly ("0123456789abcdef");
    }

    SavedInstanceState refuse (const juce::String& problem)
    {
        SavedInstanceState result;
        result.problem = problem;
        return result;
    }

    SavedInstanceState readDocument (const juce::String& text)
    {
        if (measureJsonNesting (text) > InstanceStateStore::maximumStateNesting + 1)
            return refuse ("nested too deeply");

        juce::var document;

        if (juce::JSON::parse (text, document).failed() || ! document.isObject())
            return refuse ("not a saved instance state");

        const auto& state = document["state"];
        const auto instanceId = document["instanceId"].toString();

        if (document["format"].toString() != formatName || ! document.hasProperty ("state"))
            return refuse ("not a saved instance state");

        if (! document["version"].isInt() || static_cast<int> (document["version"]) != formatVersion)
            return refuse ("format version " + varToText (document["version"]).substring (0, 20) + " is not known");

        if (! document["instanceId"].isString() || ! isInstanceId (instanceId))
            return refuse ("no valid instance id");

        SavedInstanceState result;
        result.instanceId = instanceId;
        result.stateJson = state.isVoid() || state.isUndefined() ? juce::String() : toJsonText (state);

        if (result.stateJson == "null")
            result.stateJson = {};

        if (static_cast<size_t> (result.stateJson.getNumBytesAsUTF8()) > InstanceStateStore::maximumStateBytes)
            return refuse ("state larger than 1 MiB");

        // Only what this version writes is taken, byte for byte: anything
        // added, reordered or left after the document is not ours.
        if (makeDocument (result.instanceId, result.stateJson.isEmpty() ? "null" : result.stateJson) != text)
            return refuse ("not a saved instance state");

        result.accepted = true;
        return result;
    }
} // namespace

juce::MemoryBlock writeSavedInstanceState (const juce::String& instanceId, const juce::String& stateJson)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    stream.writeString (stateJson.isEmpty() ? juce::String (noneKept) : makeDocument (instanceId, stateJson));
    stream.flush();
    return block;
}

SavedInstanceState readSavedInstanceState (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    // Hosts hand a fresh instance an empty state, and each state saved
    // before pages could keep one is "{}".
    if (bytes == nullptr || size == 0)
        return { true, {}, {}, {} };

    if (bytes[size - 1] == '\0')
        --size;

    if (size > InstanceStateStore::maximumStateBytes + envelopeBytes)
        return refuse ("larger than a saved instance state can be (" + juce::String ((juce::int64) size) + " bytes)");

    if (! isWellFormedUtf8WithoutNul (bytes, size))
        return refuse ("not UTF-8 text");

    const auto text = juce::String::fromUTF8 (bytes, static_cast<int> (size));

    if (text == noneKept)
        return { true, {}, {}, {} };

    return readDocument (text);
}

int measureJsonNesting (const juce::String& jsonText)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;

    for (auto p = jsonText.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = juce::jmax (deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }

    return deepest;
}

InstanceStateStore::Kept InstanceStateStore::get() const
{
    const std::lock_guard<std::mutex> held (lock);
    return { instanceId, stateJson };
}

InstanceStateStore::KeepResult InstanceStateStore::keep (const juce::var& state)
{
    const auto text = state.isVoid() || state.isUndefined() ? juce::String ("null") : toJsonText (state);

    if (static_cast<size_t> (text.getNumBytesAsUTF8()) > maximumStateBytes)
        return KeepResult::tooLarge;

    // Deeper than a saved state may be read back: it would be lost at the next restore.
    if (measureJsonNesting (text) > maximumStateNesting)
        return KeepResult::tooDeep;

    const std::lock_guard<std::mutex> held (lock);

    if (text == "null")
    {
        stateJson = {};
        return KeepResult::forgotten;
    }

    if (instanceId.isEmpty())
        instanceId = juce::Uuid().toString();

    stateJson = text;
    return KeepResult::kept;
}

void InstanceStateStore::save (juce::MemoryBlock& destination) const
{
    const auto kept = get();
    const auto saved = writeSavedInstanceState (kept.instanceId, kept.stateJson);
    destination.append (saved.getData(), saved.getSize());
}

bool InstanceStateStore::restore (const void* data, size_t size)
{
    // Read outside the lock: a state of a megabyte takes a while to check.
    const auto saved = readSavedInstanceState (data, size);

    if (! saved.accepted)
        writeVarnelLog ("Instance state refused: " + sanitizeLogText (saved.problem) + "; the instance starts empty");

    {
        const std::lock_guard<std::mutex> held (lock);
        instanceId = saved.instanceId;
        stateJson = saved.stateJson;
    }

    ++restores;
    return saved.accepted;
}
} // namespace varnel
