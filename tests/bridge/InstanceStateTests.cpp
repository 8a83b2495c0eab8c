/*
 * Tests the store that keeps one JSON value and an instance id for a plug-in instance, saves them
 * into the host's state block and restores them, and the bridge calls that reach it. keep checks
 * the value's size and depth before replacing what is held. save appends NUL-terminated text, and
 * restore either reads back what save wrote or refuses with one log line and leaves the store
 * empty. The tests also run keep, save and restore on three threads at once, and drive
 * getInstanceState and setInstanceState through a NativeBridgeSession.
 */
#include "InstanceState.h"
#include "JsonText.h"
#include "NativeBridgeSession.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace varnel;
using varnel::test::LogCapture;
using varnel::test::toJson;

namespace
{
// save appends to the block it is given, so a fresh block holds only the saved state.
juce::MemoryBlock saveOf (const InstanceStateStore& store)
{
    juce::MemoryBlock block;
    store.save (block);
    return block;
}

// With terminated set, the trailing NUL byte that a saved state ends with is included. Without it,
// restore can be tried on text that has no NUL.
juce::MemoryBlock bytesOf (const juce::String& text, bool terminated = true)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8() + (terminated ? 1 : 0));
}

// Mixes multi-byte UTF-8, quotes, a backslash, a closing script tag and control bytes, to check
// that the kept JSON round-trips whatever it contains.
juce::String worldText()
{
    return juce::String::fromUTF8 ("Prise \xc3\xa9t\xc3\xa9 \xe9\x9f\xb3 \xf0\x9f\x8e\xa7 \"quoted\" \\ </script> \xe2\x80\xa8 \x1b[31m");
}
} // namespace

TEST (InstanceStateStore, NothingKeptSavesTheThreeBytesOfToday)
{
    InstanceStateStore store;
    const auto saved = saveOf (store);
    // An empty store saves three bytes, the same form that the restore tests below accept as
    // nothing kept.
    ASSERT_EQ (saved.getSize(), 3u);
    EXPECT_EQ (juce::String::toHexString (saved.getData(), 3), "7b 7d 00");

    // Appended after what the block holds, as before.
    juce::MemoryBlock block ("ab", 2);
    store.save (block);
    // 2 existing bytes + 3 saved = 5, so save appends and leaves what the block held.
    EXPECT_EQ (block.getSize(), 5u);

    const auto kept = store.get();
    EXPECT_TRUE (kept.instanceId.isEmpty());
    EXPECT_TRUE (kept.stateJson.isEmpty());
}

TEST (InstanceStateStore, KeptStateSurvivesSaveAndRestoreIntoANewInstance)
{
    InstanceStateStore store;
    const auto value = juce::JSON::parse (R"({"job": "j-42", "take": 3, "ratio": 0.30000000000000004, "tags": ["a", null, true], "note": ""})");
    auto withWorld = value;
    withWorld.getDynamicObject()->setProperty ("title", worldText());

    // Keeping the first value also gives the store an instance id.
    ASSERT_EQ (store.keep (withWorld), InstanceStateStore::KeepResult::kept);
    const auto id = store.get().instanceId;
    // The id is 32 lowercase hexadecimal characters, and the garbled-state test expects upper-case
    // or shorter ids to be refused.
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));

    const auto saved = saveOf (store);
    // The saved bytes end with a NUL. That is why the garbled test can read them back with
    // fromUTF8, and why bytesOf adds one by default.
    EXPECT_EQ (static_cast<const char*> (saved.getData())[saved.getSize() - 1], '\0');

    InstanceStateStore restored;
    LogCapture log;
    EXPECT_TRUE (restored.restore (saved.getData(), saved.getSize()));
    // A good restore writes no log line, while a refusal writes exactly one.
    EXPECT_TRUE (log.lines.isEmpty());
    EXPECT_EQ (restored.get().instanceId, id);
    EXPECT_EQ (restored.get().stateJson, store.get().stateJson);
    EXPECT_EQ (juce::JSON::fromString (restored.get().stateJson)["title"].toString(), worldText());
    // Each restore call adds one to the count, whether or not it succeeds: the garbled test
    // expects 1 after a refusal.
    EXPECT_EQ (restored.getRestoreCount(), 1u);

    // Saving again gives the same bytes: nothing drifts from one project save to the next.
    EXPECT_EQ (saveOf (restored), saved);
}

TEST (InstanceStateStore, EveryJsonValueCanBeKeptAndNullForgets)
{
    InstanceStateStore store;

    // Scalars, empty containers and nesting are all covered: any JSON value, not only an object,
    // may be kept.
    for (const auto* json : { "0", "-1.5e-300", "\"text\"", "true", "false", "[]", "{}", "[[[1]]]" })
    {
        const auto value = juce::JSON::fromString (json);
        ASSERT_EQ (store.keep (value), InstanceStateStore::KeepResult::kept) << json;

        InstanceStateStore restored;
        const auto saved = saveOf (store);
        ASSERT_TRUE (restored.restore (saved.getData(), saved.getSize())) << json;
        // The restored text is what toJsonText writes for the value.
        EXPECT_EQ (restored.get().stateJson, toJsonText (value)) << json;
    }

    const auto id = store.get().instanceId;
    // A void var forgets the kept value, and the store then saves the same three bytes as an empty
    // one.
    EXPECT_EQ (store.keep (juce::var()), InstanceStateStore::KeepResult::forgotten);
    EXPECT_EQ (juce::String::toHexString (saveOf (store).getData(), 3), "7b 7d 00");
    // The same instance keeps its id for the next value.
    EXPECT_EQ (store.keep (1), InstanceStateStore::KeepResult::kept);
    // Forgetting clears the state but not the id, so the next kept value reuses it.
    EXPECT_EQ (store.get().instanceId, id);
}

TEST (InstanceStateStore, RefusesWhatCouldNotBeSavedAndKeepsWhatItHad)
{
    InstanceStateStore store;
    ASSERT_EQ (store.keep ("before"), InstanceStateStore::KeepResult::kept);

    // Just under and just over 1 MiB of JSON text (the quotes count).
    const auto under = juce::String::repeatedString ("a", (int) InstanceStateStore::maximumStateBytes - 2);
    EXPECT_EQ (store.keep (under), InstanceStateStore::KeepResult::kept);
    EXPECT_EQ (store.keep (under + "a"), InstanceStateStore::KeepResult::tooLarge);
    // Multi-byte characters count as their UTF-8 bytes.
    EXPECT_EQ (store.keep (juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), 350000)), InstanceStateStore::KeepResult::tooLarge);

    const auto deep = juce::String::repeatedString ("[", 257) + juce::String::repeatedString ("]", 257);
    // 257 nested arrays exceed the depth limit of 256.
    EXPECT_EQ (store.keep (juce::JSON::parse (deep)), InstanceStateStore::KeepResult::tooDeep);
    // Neither refusal touched what was kept: the state is still the text of under.
    EXPECT_EQ (store.get().stateJson, toJsonText (under));

    // The deepest a page may keep reads back.
    const auto deepest = juce::String::repeatedString ("[", 256) + juce::String::repeatedString ("]", 256);
    // 256 levels is the deepest allowed, and that state must also survive save and restore.
    ASSERT_EQ (store.keep (juce::JSON::parse (deepest)), InstanceStateStore::KeepResult::kept);
    InstanceStateStore restored;
    const auto saved = saveOf (store);
    EXPECT_TRUE (restored.restore (saved.getData(), saved.getSize()));
}

TEST (InstanceStateStore, TodaysStatesRestoreAsNoneKept)
{
    // Three inputs count as nothing kept: the three bytes with their NUL, the same text without
    // the NUL, and an empty block.
    for (const auto& data : { bytesOf ("{}"), bytesOf ("{}", false), juce::MemoryBlock() })
    {
        InstanceStateStore store;
        store.keep ("old");
        LogCapture log;
        EXPECT_TRUE (store.restore (data.getData(), data.getSize()));
        EXPECT_TRUE (log.lines.isEmpty());
        // Restoring the empty form clears the value kept before it rather than leaving it.
        EXPECT_TRUE (store.get().stateJson.isEmpty());
        EXPECT_EQ (juce::String::toHexString (saveOf (store).getData(), 3), "7b 7d 00");
    }
}

TEST (InstanceStateStore, GarbledCraftedTruncatedAndOversizedStatesAreRefusedInOneLine)
{
    InstanceStateStore good;
    good.keep (juce::JSON::parse (R"({"job": "j-1"})"));
    const auto saved = saveOf (good);
    // Reads up to the NUL that ends the saved block, giving the JSON text that the cases edit.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()));
    const auto id = good.get().instanceId;

    // Every edited text gets the trailing NUL, so each case fails for its content and not for a
    // missing terminator.
    const auto document = [&] (const juce::String& body)
    { return bytesOf (body); };

    // Each case breaks one thing: truncation, trailing bytes, the version's value or type, the
    // id's case or length, the format name, a missing state, key order, the top-level type,
    // invalid bytes or UTF-8, an embedded zero, deep nesting, or a state over 1 MiB. The reordered
    // case is refused, so the keys must come in the order save writes them.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "truncated", juce::MemoryBlock (saved.getData(), saved.getSize() / 2) },
        { "one byte short", juce::MemoryBlock (saved.getData(), saved.getSize() - 2) },
        { "garbage after", document (text + "xyz") },
        { "another version", document (text.replace ("\"version\":1", "\"version\":2")) },
        { "version as text", document (text.replace ("\"version\":1", "\"version\":\"1\"")) },
        { "upper-case id", document (text.replace (id, id.toUpperCase())) },
        { "short id", document (text.replace (id, id.substring (1))) },
        { "other format", document (text.replace ("varnel-instance-state", "other")) },
        { "no state", document ("{\"format\":\"varnel-instance-state\",\"version\":1,\"instanceId\":\"" + id + "\"}") },
        { "reordered", document ("{\"version\":1,\"format\":\"varnel-instance-state\",\"instanceId\":\"" + id + "\",\"state\":1}") },
        { "an array", document ("[1,2,3]") },
        { "not JSON", document ("\x01\x02 binary \x7f") },
        { "malformed UTF-8", juce::MemoryBlock ("{\"a\":\"\xc3\x28\"}", 11) },
        { "a zero inside", juce::MemoryBlock ("{}\0{}", 6) },
        { "deep nesting", document (juce::String::repeatedString ("[", 100000)) },
        { "oversized", document ("{\"format\":\"varnel-instance-state\",\"version\":1,\"instanceId\":\"" + id + "\",\"state\":\""
                                 + juce::String::repeatedString ("a", 1100000) + "\"}") },
    };

    for (const auto& [name, data] : cases)
    {
        InstanceStateStore store;
        store.keep ("kept before the restore");
        LogCapture log;
        // A refusal returns false, logs one line with a fixed prefix and suffix, and drops the
        // value kept before the call.
        EXPECT_FALSE (store.restore (data.getData(), data.getSize())) << name;
        ASSERT_EQ (log.lines.size(), 1) << name;
        EXPECT_TRUE (log.lines[0].startsWith ("[VarnelVST] Instance state refused: ")) << name;
        EXPECT_TRUE (log.lines[0].endsWith ("; the instance starts empty")) << name;
        EXPECT_TRUE (store.get().stateJson.isEmpty()) << name;
        // The refused restore still counts.
        EXPECT_EQ (store.getRestoreCount(), 1u) << name;
    }
}

TEST (InstanceStateStore, RandomBytesNeverCrashOrHang)
{
    juce::Random random (20261214);

    for (int i = 0; i < 2000; ++i)
    {
        // Up to 399 bytes per round.
        juce::MemoryBlock data ((size_t) random.nextInt (400));

        for (size_t b = 0; b < data.getSize(); ++b)
            data[b] = (char) (i % 3 == 0 ? "{}[]\":,0123456789abcdefnulltrue "[random.nextInt (32)] : random.nextInt (256));

        InstanceStateStore store;
        LogCapture log;
        store.restore (data.getData(), data.getSize());
        // Whatever the bytes, restore either succeeds silently or refuses with a single log line.
        EXPECT_LE (log.lines.size(), 1);
    }
}

TEST (InstanceStateStore, ThreeThreadsAtOnce)
{
    // Hosts save and restore on threads of their own while the page keeps from the message thread.
    InstanceStateStore store;
    LogCapture log;
    std::atomic<bool> stop { false };
    InstanceStateStore source;
    source.keep (juce::JSON::parse (R"({"from": "restore"})"));
    const auto restoreData = saveOf (source);

    std::thread keeper ([&]
                        {
                            for (int i = 0; ! stop; ++i)
                                store.keep (i % 5 == 0 ? juce::var() : juce::var (i));
                        });
    std::thread saver ([&]
                       {
                           while (! stop)
                           {
                               InstanceStateStore check;
                               const auto saved = saveOf (store);
                               // Each save, taken while the other threads write, must restore on
                               // its own: a save that mixed two values would fail this.
                               EXPECT_TRUE (check.restore (saved.getData(), saved.getSize()));
                           }
                       });
    std::thread restorer ([&]
                          {
                              while (! stop)
                                  store.restore (restoreData.getData(), restoreData.getSize());
                          });

    // The three threads contend for 300 ms before they are told to stop and joined.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    stop = true;
    keeper.join();
    saver.join();
    restorer.join();
    EXPECT_GT (store.getRestoreCount(), 0u);
}

TEST (InstanceStateSession, GetAndSetThroughTheBridge)
{
    NativeBridgeSession session (juce::File::getSpecialLocation (juce::File::tempDirectory), "vst3");
    LogCapture log;

    // Without an instance (no processor) the calls are not offered.
    EXPECT_EQ (session.handleBridgeCall ("getInstanceState", {})["status"].toString(), "unsupported");

    InstanceStateStore store;
    int kept = 0;
    // With a store set, the calls are offered, and onInstanceStateKept counts each set that
    // changes the store.
    session.setInstanceStateStore (&store);
    session.onInstanceStateKept = [&]
    { ++kept; };

    // Nothing is kept yet, so instanceId and state are both null.
    EXPECT_EQ (toJson (session.handleBridgeCall ("getInstanceState", {})), R"({"ok": true, "instanceId": null, "state": null})");

    const auto payload = juce::JSON::parse (R"({"state": {"job": "j-7", "list": [1, 2.5, "x"]}})");
    EXPECT_EQ (toJson (session.handleBridgeCall ("setInstanceState", payload)), R"({"ok": true})");
    EXPECT_EQ (kept, 1);

    const auto answer = session.handleBridgeCall ("getInstanceState", {});
    EXPECT_EQ (answer["instanceId"].toString(), store.get().instanceId);
    EXPECT_EQ (toJson (answer["state"]), R"({"job": "j-7", "list": [1, 2.5, "x"]})");

    // A payload without a state key, or no payload at all, is refused, while an explicit null
    // state forgets (below). 1 << 20 x's plus the quotes pass 1 MiB, and 300 levels pass 256.
    const auto refusals = std::vector<std::pair<juce::var, const char*>> {
        { juce::var(), "setInstanceState needs a state: any JSON value, or null to forget the kept one." },
        { juce::JSON::parse (R"({"other": 1})"), "setInstanceState needs a state: any JSON value, or null to forget the kept one." },
        { juce::JSON::parse ("{\"state\": \"" + juce::String::repeatedString ("x", 1 << 20) + "\"}"), "The instance state is larger than 1 MiB of JSON text." },
        { juce::JSON::parse ("{\"state\": " + juce::String::repeatedString ("[", 300) + juce::String::repeatedString ("]", 300) + "}"), "The instance state nests arrays and objects more than 256 deep." },
    };

    for (const auto& [refused, message] : refusals)
    {
        const auto error = session.handleBridgeCall ("setInstanceState", refused);
        EXPECT_EQ (error["ok"], juce::var (false));
        EXPECT_EQ (error["method"].toString(), "setInstanceState");
        EXPECT_EQ (error["message"].toString(), message);
    }

    // No refusal called the callback or changed the kept state.
    EXPECT_EQ (kept, 1);
    EXPECT_EQ (toJson (session.handleBridgeCall ("getInstanceState", {})["state"]), R"({"job": "j-7", "list": [1, 2.5, "x"]})");

    EXPECT_EQ (toJson (session.handleBridgeCall ("setInstanceState", juce::JSON::parse (R"({"state": null})"))), R"({"ok": true})");
    // Forgetting through an explicit null also runs the callback, so the count reaches 2.
    EXPECT_EQ (kept, 2);
    EXPECT_EQ (session.handleBridgeCall ("getInstanceState", {})["state"], juce::var());
}
