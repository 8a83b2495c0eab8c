// The shared table of bridge cases (tests/shared/bridge-cases.json) against the
// native session. The page SDK's mock session runs the same table in Chromium,
// so the two cannot answer differently without one of them failing.

#include "HostContext.h"
#include "NativeBridgeSession.h"
#include "VarnelBuildPaths.h"
#include "bridge/LogCapture.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

using namespace varnel;
using varnel::test::LogCapture;
using varnel::test::toJson;

namespace
{
// A missing or unparsable file leaves no "cases" array, and the test then fails, naming the path.
juce::var loadCases()
{
    const juce::File file (build_paths::sharedBridgeCases());
    return juce::JSON::parse (file.loadFileAsString());
}

// Ids, loopback ports, the drag-out folder, times and the platform vary from run to run.
juce::String normaliseText (const juce::String& text, const juce::String& dragOutDirectory)
{
    // The text is converted to std::string so std::regex can run on it.
    auto value = text.toStdString();
    const auto directory = dragOutDirectory.toStdString();

    // Only a leading drag-out folder is replaced: with the folder "/t/drag out", "/t/drag
    // out/a.wav" becomes "<dir>/a.wav".
    if (! directory.empty() && value.rfind (directory, 0) == 0)
        value = "<dir>" + value.substr (directory.size());

    // Any run of 32 lowercase hex digits becomes "<id>".
    value = std::regex_replace (value, std::regex ("[0-9a-f]{32}"), "<id>");
    value = std::regex_replace (value, std::regex ("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:<port>");
    return juce::String::fromUTF8 (value.c_str());
}

juce::var normalise (const juce::var& value, const juce::String& key, const juce::String& dragOutDirectory)
{
    // Times are masked only when they are numeric, so a string or null under these keys is still
    // compared.
    if ((key == "expiresAt" || key == "lastModified") && (value.isInt() || value.isInt64() || value.isDouble()))
        return "<time>";

    // The platform word is the build's ("macos" for the shipped plug-in).
    if (key == "platform")
        return "<platform>";

    if (value.isString())
        return normaliseText (value.toString(), dragOutDirectory);

    // Array items are passed no key, so the masking by key applies only to object properties.
    if (const auto* items = value.getArray())
    {
        juce::Array<juce::var> copy;

        for (const auto& item : *items)
            copy.add (normalise (item, {}, dragOutDirectory));

        return copy;
    }

    if (auto* object = value.getDynamicObject())
    {
        // The copy belongs to the var it is wrapped in.
        auto copy = new juce::DynamicObject();

        for (const auto& property : object->getProperties())
            copy->setProperty (property.name, normalise (property.value, property.name.toString(), dragOutDirectory));

        return juce::var (copy);
    }

    return value;
}

using Saved = std::map<juce::String, juce::String>;

// Every "${name}" is replaced by its saved value, in the map's sorted key order.
juce::String substituteText (juce::String text, const Saved& saved)
{
    for (const auto& [name, value] : saved)
        text = text.replace ("${" + name + "}", value);

    return text;
}

// {"$repeat": text, "times": n, "then": tail}: a long text the table cannot spell out.
juce::String repeatedText (const juce::var& generator)
{
    const auto piece = generator["$repeat"].toString();
    // A missing "times" converts to 0, which leaves only the tail; with "ab", 3 and "!", the
    // result is "ababab!".
    const auto times = (int) generator["times"];
    juce::MemoryOutputStream text;
    text.preallocate ((size_t) piece.getNumBytesAsUTF8() * (size_t) times + 16);

    for (int i = 0; i < times; ++i)
        text << piece;

    text << generator["then"].toString();
    return text.toUTF8();
}

juce::var substitute (const juce::var& value, const Saved& saved)
{
    if (value.isString())
        return substituteText (value.toString(), saved);

    // This is checked before arrays and objects, so a generator object becomes one string rather
    // than being walked.
    if (value.hasProperty ("$repeat"))
        return repeatedText (value);

    if (const auto* items = value.getArray())
    {
        juce::Array<juce::var> copy;

        for (const auto& item : *items)
            copy.add (substitute (item, saved));

        return copy;
    }

    if (auto* object = value.getDynamicObject())
    {
        auto copy = new juce::DynamicObject();

        for (const auto& property : object->getProperties())
            copy->setProperty (property.name, substitute (property.value, saved));

        return juce::var (copy);
    }

    return value;
}

// The user's browser: one GET to the sign-in listener; answers the HTTP status,
// or 0 when nobody answers.
int visit (const juce::String& url)
{
    const std::regex form ("^http://127\\.0\\.0\\.1:([0-9]+)(/.*)$");
    std::smatch match;
    const auto text = url.toStdString();

    if (! std::regex_match (text, match, form))
        return 0;

    juce::StreamingSocket socket;

    // The connect waits up to three seconds; a closed listener answers 0.
    if (! socket.connect ("127.0.0.1", std::stoi (match[1].str()), 3000))
        return 0;

    // "Connection: close" asks the listener to close once it has answered, which ends the read
    // loop below.
    const auto request = "GET " + juce::String (match[2].str()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    socket.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8());

    juce::MemoryBlock response;
    char buffer[4096];

    // Reading stops when the socket closes, fails, or stays silent for three seconds.
    while (socket.waitUntilReady (true, 3000) == 1)
    {
        const auto count = socket.read (buffer, (int) sizeof (buffer), false);

        if (count <= 0)
            break;

        response.append (buffer, (size_t) count);
    }

    const auto head = response.toString();
    // For "HTTP/1.1 302 Found" the text after the first space is "302 Found", and its leading
    // integer is 302.
    return head.startsWith ("HTTP/1.") ? head.fromFirstOccurrenceOf (" ", false, false).getIntValue() : 0;
}

// Runs one case's steps in order against one session, keeping saved values and the sign-in
// listener's origin from step to step.
class CaseRunner
{
public:
    // The drops folder and the "drag out" cache sit inside the case's own scratch folder.
    CaseRunner (const juce::var& testCase, const juce::File& workDirectory)
        : dropDirectory (workDirectory.getChildFile ("drops"))
        , session (workDirectory.getChildFile ("drag out"), "vst3")
    {
        dropDirectory.createDirectory();
        // An instance whose host has said nothing yet, as the mock's starts.
        session.setInstanceStateStore (&instanceState);
        session.readHostContext = []
        { return makeHostContext ({}, {}); };
        // A track that plays nothing yet: captures wait, as the mock's do until its host plays.
        trackCapture.prepare (48000.0, 2);
        // Each capture gets a fresh Uuid-named folder under "captures".
        session.setTrackCapture (&trackCapture, [captures = workDirectory.getChildFile ("captures")]
                                 { return captures.getChildFile (juce::Uuid().toString()); });
        const auto dragOut = testCase["dragOut"].toString();

        // Only "accept" or "decline" installs a drag handler; any other value leaves the session
        // without one.
        if (dragOut == "accept" || dragOut == "decline")
            session.setExternalDragHandler ([accept = dragOut == "accept"] (const juce::File&)
                                            { return accept; });
    }

    // A step with "times" is made that many times, each answer checked; "save" keeps the last.
    void run (const juce::var& step, const juce::String& where)
    {
        const auto times = step.hasProperty ("times") ? (int) step["times"] : 1;

        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        // The test's recorded part results are counted now, so the loop below stops at the first
        // repetition that records a new one.
        const auto failuresBefore = result->total_part_count();

        // The first time that fails is the one reported.
        for (int i = 0; i < times && result->total_part_count() == failuresBefore; ++i)
            runOnce (step, times > 1 ? where + " (time " + juce::String (i + 1) + ")" : where);
    }

private:
    void runOnce (const juce::var& step, const juce::String& where)
    {
        const auto& expected = step["expect"];

        if (step.hasProperty ("visit"))
        {
            // Saved values are filled in first; a path starting with "/" is appended to the origin
            // of the last beginExternalAuthCallback answer.
            auto url = substituteText (step["visit"].toString(), saved);

            if (url.startsWith ("/"))
                url = listenerOrigin + url;

            // For a visit, "expect" holds the HTTP status, with 0 meaning no answer.
            EXPECT_EQ (visit (url), (int) expected) << where;
            return;
        }

        juce::var answer;

        if (step.hasProperty ("stage"))
        {
            const auto& stage = step["stage"];
            juce::MemoryOutputStream bytes;
            ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, stage["base64"].toString())) << where;
            const auto file = dropDirectory.getChildFile (stage["name"].toString());
            // replaceWithData deletes the file for zero bytes; an empty file is created instead.
            ASSERT_TRUE (bytes.getDataSize() > 0 ? file.replaceWithData (bytes.getData(), bytes.getDataSize())
                                                 : file.create().wasOk())
                << where;
            // Staged files go to stageDroppedFile directly, not through a bridge call.
            answer = session.stageDroppedFile (file, false);
        }
        else
        {
            const auto method = step["call"].toString();
            answer = session.handleBridgeCall (method, substitute (step["payload"], saved));

            if (method == "beginExternalAuthCallback")
                listenerOrigin = answer["redirectUri"].toString().upToFirstOccurrenceOf ("/varnel-vst/", false, false);
        }

        // Each "save" entry keeps a field of this answer, as text, under a name for later
        // "${name}" substitution.
        if (auto* fields = step["save"].getDynamicObject())
            for (const auto& field : fields->getProperties())
                saved[field.name.toString()] = answer[juce::Identifier (field.value.toString())].toString();

        const auto directory = session.getDragOutCacheDirectory().getFullPathName();
        // The answer is masked before the comparison, with the session's own drag-out folder as
        // the prefix to replace.
        EXPECT_EQ (toJson (normalise (answer, {}, directory)), toJson (expected)) << where;
    }

    juce::File dropDirectory;
    InstanceStateStore instanceState;
    // Members are destroyed in reverse order, so the session goes before the capture and the state
    // store it points at.
    TrackCapture trackCapture; // outlives the session
    NativeBridgeSession session;
    Saved saved;
    juce::String listenerOrigin;
};
} // namespace

TEST (SharedBridgeCases, TheNativeSessionAnswersEveryCaseOfTheSharedTable)
{
    const auto table = loadCases();
    const auto* cases = table["cases"].getArray();
    ASSERT_NE (cases, nullptr) << "the shared table did not load from " << build_paths::sharedBridgeCases();
    ASSERT_GT (cases->size(), 0);

    for (const auto& testCase : *cases)
    {
        // Each case gets its own scratch folder, deleted after its runner and log capture are
        // gone.
        const auto work = varnel::test::makeScratchFolder ("varnel-shared-cases");
        ASSERT_TRUE (work.createDirectory());

        {
            // Declared first so it outlives the sign-in listener's thread.
            LogCapture log;
            CaseRunner runner (testCase, work);
            const auto* steps = testCase["steps"].getArray();
            ASSERT_NE (steps, nullptr);

            // Steps are labelled with the case name and a step number counted from 1.
            for (int i = 0; i < steps->size(); ++i)
                runner.run (steps->getReference (i), testCase["name"].toString() + ", step " + juce::String (i + 1));
        }

        work.deleteRecursively();
    }
}
