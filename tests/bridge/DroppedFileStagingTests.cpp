/*
 * Exercises the staging of dropped audio files in NativeBridgeSession: the extension filter, the
 * records stageDroppedFile returns, and the readDroppedFileChunk and releaseDroppedFile bridge
 * calls that read a staged file as base64 chunks and end its staging. Each fixture test stages
 * files in a fresh scratch folder through one session, reads them back by the issued id, and
 * compares the exact JSON answers. The owned flag given at staging decides whether a release or
 * the end of the session deletes the file. Several tests check that files refused, or changed on
 * disk after staging, are left where they are.
 */
#include "DroppedFileStaging.h"
#include "NativeBridgeSession.h"
#include "bridge/LogCapture.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <optional>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <sys/stat.h>
#endif

using namespace varnel;
using varnel::test::LogCapture;
using varnel::test::toJson;

namespace
{
// Expected JSON for any read of an id that is not currently staged, whether unknown, released,
// malformed or belonging to a file changed since staging.
juce::String notStaged()
{
    return R"({"ok": false, "status": "error", "method": "readDroppedFileChunk", "message": "Dropped file is not staged."})";
}

// Expected JSON for a read whose offset lies before the start of the file or past its end.
juce::String outsideTheFile()
{
    return R"({"ok": false, "status": "error", "method": "readDroppedFileChunk", "message": "Dropped file chunk offset is outside the file."})";
}

// The same size and seed always give the same bytes, so content checks can compare against the
// block written to disk.
juce::MemoryBlock makeBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (seed);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

juce::MemoryBlock fromBase64 (const juce::String& base64)
{
    juce::MemoryOutputStream out;
    // A failed decode fails the test but still returns what was decoded, so a bad chunk also shows
    // up as a content mismatch.
    EXPECT_TRUE (juce::Base64::convertFromBase64 (out, base64));
    return out.getMemoryBlock();
}

// Gives each test its own scratch folder and a session rooted in it.
class DroppedFileStaging : public ::testing::Test
{
protected:
    // Declared before session because members are built in declaration order and the session is
    // built from this folder; the directory itself is only created in SetUp.
    juce::File dir { varnel::test::makeScratchFolder ("varnel-staging-test") };
    NativeBridgeSession session { dir, "vst3" };

    // A fatal failure here skips the test body, so no test runs without its folder.
    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    // Removes every file the test left, including ones the session kept; the fixture's members,
    // the session among them, are destroyed after this.
    void TearDown() override { dir.deleteRecursively(); }

    juce::File makeFile (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        auto file = dir.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // Defaults to 10 bytes from seed 1, so every file made this way has the same content.
    juce::File makeFile (const juce::String& name, size_t size = 10) const
    {
        return makeFile (name, makeBytes (size, 1));
    }

    // Fails the test unless staging succeeded, and returns the issued id.
    juce::String stage (const juce::File& file, bool owned = false)
    {
        const auto record = session.stageDroppedFile (file, owned);
        EXPECT_TRUE (record["ok"]) << toJson (record);
        return record["fileId"].toString();
    }

    /** The payload's JSON with every $id replaced by the given id. */
    juce::var read (const juce::String& fileId, const juce::String& json = R"({"fileId": "$id"})")
    {
        return session.handleBridgeCall ("readDroppedFileChunk", juce::JSON::parse (json.replace ("$id", fileId)));
    }

    // Builds the payload by string concatenation, so the id goes in unescaped.
    juce::var release (const juce::String& fileId)
    {
        return session.handleBridgeCall ("releaseDroppedFile", juce::JSON::parse (R"({"fileId": ")" + fileId + "\"}"));
    }
};
} // namespace

// Nine spellings cover the eight extensions: case, one leading dot and surrounding spaces are
// ignored, and each maps to exactly one media type.
TEST (DroppedFileExtensions, OnlyTheEightAudioExtensionsInAnyFormAreSupported)
{
    const std::pair<const char*, const char*> supported[] {
        { "wav", "audio/wav" },
        { ".WAV", "audio/wav" },
        { "  .Flac ", "audio/flac" },
        { "aif", "audio/aiff" },
        { "AIFF", "audio/aiff" },
        { ".mp3", "audio/mpeg" },
        { "m4a", "audio/mp4" },
        { ".aac", "audio/aac" },
        { "Ogg", "audio/ogg" },
    };

    for (const auto& [extension, type] : supported)
    {
        EXPECT_TRUE (isSupportedAudioExtension (extension)) << extension;
        EXPECT_EQ (getAudioMediaType (extension), type) << extension;
    }

    // The rejected forms show that a second leading dot, inner spaces, a trailing dot or a longer
    // suffix all fail, and each also gets an empty media type.
    for (const char* extension : { "", ".", "..wav", "wave", "mp4", "opus", "aifc", "w av", "wav.", ".wav.txt" })
    {
        EXPECT_FALSE (isSupportedAudioExtension (extension)) << extension;
        EXPECT_EQ (getAudioMediaType (extension), "") << extension;
    }
}

// Each record carries the file name as given, its size, the media type from its extension and its
// modification time in milliseconds.
TEST_F (DroppedFileStaging, StagingAnswersTheRecordWithAFreshIdEachTime)
{
    const std::pair<const char*, const char*> cases[] {
        { "Kick.WAV", "audio/wav" },
        { "pad.Aif", "audio/aiff" },
        { "vox take.m4a", "audio/mp4" },
    };

    juce::StringArray ids;

    for (const auto& [name, type] : cases)
    {
        const auto file = makeFile (name, 1234);
        const auto record = session.stageDroppedFile (file, false);
        const auto fileId = record["fileId"].toString();

        // Compared as serialised JSON, so the keys must appear in this order and no others may be
        // present.
        EXPECT_EQ (toJson (record), toJson (juce::JSON::parse ("{\"ok\": true, \"fileId\": \"" + fileId + "\", \"name\": \"" + name + "\", \"size\": 1234, \"type\": \"" + type + "\", \"lastModified\": " + juce::String (file.getLastModificationTime().toMilliseconds()) + "}")));

        // A version-4 UUID: 32 lower-case hex digits, the 13th "4", the 17th one of 8, 9, a, b.
        EXPECT_EQ (fileId.length(), 32);
        EXPECT_TRUE (fileId.containsOnly ("0123456789abcdef")) << fileId;
        EXPECT_EQ (fileId[12], '4');
        EXPECT_TRUE (juce::String ("89ab").containsChar (fileId[16])) << fileId;

        ids.add (fileId);
        ids.add (stage (file)); // the same file again: a second, independent id
    }

    // Case-sensitive duplicate removal; three files each staged twice must leave six distinct ids.
    ids.removeDuplicates (false);
    EXPECT_EQ (ids.size(), 6);
}

// Wrong or compound extensions, a bare name with no extension, a directory with an audio name and
// a missing path all get the same refusal, even when staged as owned.
TEST_F (DroppedFileStaging, StagingRefusesWhatIsNotAnAudioFile)
{
    dir.getChildFile ("folder.wav").createDirectory();

    for (const auto& file : { makeFile ("a.wave"), makeFile ("a.mp4"), makeFile ("a.opus"), makeFile ("wav"), makeFile ("a.wav.txt"), dir.getChildFile ("folder.wav"), dir.getChildFile ("missing.wav") })
        EXPECT_EQ (toJson (session.stageDroppedFile (file, true)),
                   R"({"ok": false, "status": "error", "method": "stageDroppedFile", "message": "Dropped file is not a supported audio file."})")
            << file.getFileName();
}

// The non-ASCII name shows that only the extension matters to staging.
TEST_F (DroppedFileStaging, StagedFilesAreBoundedUntilThePageReleasesSome)
{
    const auto file = makeFile (juce::String::fromUTF8 ("Stimme \xe6\xad\x8c \xf0\x9f\x8e\xa4.wav"));
    const auto owned = makeFile ("owned.wav");
    juce::StringArray ids;

    // The same file fills every slot, so each staging counts against the limit even when the file
    // is already staged.
    for (size_t i = 0; i < maximumStagedDroppedFiles; ++i)
        ids.add (stage (file));

    const auto tooMany = R"({"ok": false, "status": "error", "method": "stageDroppedFile", "message": "Too many dropped files are staged."})";
    EXPECT_EQ (toJson (session.stageDroppedFile (file, false)), tooMany);

    // A refused file is left alone, even one handed over as the session's own.
    EXPECT_EQ (toJson (session.stageDroppedFile (owned, true)), tooMany);
    EXPECT_TRUE (owned.existsAsFile());

    // What is staged stays readable, and a release makes room for the next drop.
    EXPECT_TRUE (read (ids[0])["ok"]);
    EXPECT_TRUE (read (ids[ids.size() - 1])["ok"]);
    // A release frees one slot: the owned file then fits, and the next staging is refused again,
    // so the limit counts staged ids, not distinct files.
    release (ids[0]);
    EXPECT_EQ (toJson (read (ids[0])), notStaged());
    const auto ownedId = stage (owned, true);
    EXPECT_TRUE (read (ownedId)["ok"]);
    EXPECT_EQ (toJson (session.stageDroppedFile (file, false)), tooMany);
}

// Reads a 3000000-byte file by following nextOffset until done; the loop stops after ten calls so
// a read that never finishes cannot hang the test.
TEST_F (DroppedFileStaging, ReadingChunksToTheEndGivesTheFilesBytes)
{
    const auto bytes = makeBytes (3000000, 7);
    const auto fileId = stage (makeFile ("long.wav", bytes));

    juce::MemoryBlock received;
    std::vector<int> sizes;
    juce::int64 offset = 0;

    for (bool done = false; ! done && sizes.size() < 10;)
    {
        const auto chunk = read (fileId, R"({"fileId": "$id", "offset": )" + juce::String (offset) + "}");
        ASSERT_TRUE (chunk["ok"]) << toJson (chunk);
        EXPECT_EQ ((juce::int64) chunk["offset"], offset);
        // nextOffset is always offset plus size, so the next call starts exactly where this one
        // stopped.
        EXPECT_EQ ((juce::int64) chunk["nextOffset"], offset + (int) chunk["size"]);

        received.append (fromBase64 (chunk["base64"]).getData(), (size_t) (int) chunk["size"]);
        sizes.push_back (chunk["size"]);
        offset = chunk["nextOffset"];
        done = chunk["done"];
    }

    // Chunks default to 1048576 bytes: 3000000 - 2 * 1048576 = 902848 bytes remain for the third,
    // which reports done.
    EXPECT_EQ (sizes, (std::vector<int> { 1048576, 1048576, 902848 }));
    EXPECT_TRUE (received == bytes);

    // A small file in one call, every key in order.
    const auto smallId = stage (makeFile ("small.wav", juce::MemoryBlock ("0123456789", 10)));
    // Without offset or size a small file comes back whole in one chunk that is already done.
    EXPECT_EQ (toJson (read (smallId)), R"({"ok": true, "fileId": ")" + smallId + R"(", "offset": 0, "size": 10, "nextOffset": 10, "done": true, "base64": "MDEyMzQ1Njc4OQ=="})");
}

// At 1100000 bytes a full default chunk fits at offset 0, and the end cases sit just below and at
// the length.
TEST_F (DroppedFileStaging, OffsetsAndSizesAreBoundedOrRefused)
{
    constexpr juce::int64 length = 1100000;
    const auto bytes = makeBytes ((size_t) length, 3);
    const auto fileId = stage (makeFile ("take.flac", bytes));

    // One accepted request: the extra JSON fields, and the offset and size the answer must report.
    struct Case
    {
        const char* fields;
        juce::int64 offset;
        int size;
    };
    // Size is clamped into 1..1048576: zero or negative gives 1, while missing, null or boolean
    // gives the 1048576 default, and numeric strings are parsed. Offsets are truncated toward
    // zero, may be strings, and false counts as 0. Near the end the size shrinks to what is left:
    // 1100000 - 1099997 = 3, and an offset equal to the length gives an empty chunk that is done.
    const Case cases[] {
        { R"("size": 0)", 0, 1 },
        { R"("size": -5)", 0, 1 },
        { R"("size": 1)", 0, 1 },
        { R"("size": 2)", 0, 2 },
        { R"("size": 5000000)", 0, 1048576 },
        { R"("size": "4096")", 0, 4096 },
        { R"("size": true)", 0, 1048576 },
        { R"("size": null)", 0, 1048576 },
        // Huge sizes are clamped, not cut to their low 32 bits (2^32 would become 0, 2^32 + 5 would become 5).
        { R"("size": 4294967296)", 0, 1048576 },
        { R"("size": 4294967301)", 0, 1048576 },
        { R"("size": "9223372036854775807")", 0, 1048576 },
        { R"("size": -4294967296)", 0, 1 },
        { R"("size": 1e300)", 0, 1048576 },
        { R"("offset": "100", "size": 10)", 100, 10 },
        { R"("offset": 100.9, "size": 10)", 100, 10 },
        { R"("offset": false, "size": 10)", 0, 10 },
        { R"("offset": 1099997, "size": 10)", 1099997, 3 },
        { R"("offset": 1100000)", 1100000, 0 },
    };

    for (const auto& c : cases)
    {
        const auto chunk = read (fileId, R"({"fileId": "$id", )" + juce::String (c.fields) + "}");
        ASSERT_TRUE (chunk["ok"]) << c.fields << ": " << toJson (chunk);
        EXPECT_EQ ((juce::int64) chunk["offset"], c.offset) << c.fields;
        EXPECT_EQ ((int) chunk["size"], c.size) << c.fields;
        EXPECT_EQ ((juce::int64) chunk["nextOffset"], c.offset + c.size) << c.fields;
        // done holds exactly when the chunk reaches the end of the file.
        EXPECT_EQ ((bool) chunk["done"], c.offset + c.size >= length) << c.fields;
        EXPECT_EQ (chunk["base64"].toString(),
                   juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + c.offset, (size_t) c.size))
            << c.fields;
    }

    // Offsets below zero or past the length are refused, including strings at either end of the
    // 64-bit range and values of 1e300.
    for (const char* fields : { R"("offset": -1)", R"("offset": 1100001)", R"("offset": "-9223372036854775808")", R"("offset": "9223372036854775807", "size": 1048576)", R"("offset": 1e300)", R"("offset": -1e300)" })
        EXPECT_EQ (toJson (read (fileId, R"({"fileId": "$id", )" + juce::String (fields) + "}")), outsideTheFile()) << fields;
}

// Ids must match exactly as issued: no case folding, no trimming, and the payload must be an
// object with a fileId string; a well-formed id that was never issued is refused too.
TEST_F (DroppedFileStaging, OnlyStagedIdsExactlyAsIssuedCanBeRead)
{
    const auto fileId = stage (makeFile ("a.wav"));
    const auto releasedId = stage (makeFile ("b.wav"));
    release (releasedId);

    for (const auto& payload : { R"({"fileId": ")" + fileId.toUpperCase() + "\"}", R"({"fileId": ")" + releasedId + "\"}", juce::String (R"({"fileId": ""})"), juce::String ("{}"), juce::String ("null"), "\"" + fileId + "\"", "[\"" + fileId + "\"]", " {\"fileId\": \" " + fileId + "\"}", juce::String (R"({"fileId": "00000000000040008000000000000000"})") })
        EXPECT_EQ (toJson (session.handleBridgeCall ("readDroppedFileChunk", juce::JSON::parse (payload))), notStaged()) << payload;

    // The issued id still reads after all the refusals above.
    EXPECT_TRUE (read (fileId)["ok"]);
}

// Release answers ok for owned and not-owned ids alike but deletes only the owned file; a repeat,
// or an unknown, missing or malformed id, is also answered ok.
TEST_F (DroppedFileStaging, ReleaseDeletesOwnedFilesOnly)
{
    const auto owned = makeFile ("owned.wav");
    const auto notOwned = makeFile ("dropped.wav");
    const auto ownedId = stage (owned, true);
    const auto notOwnedId = stage (notOwned, false);

    EXPECT_EQ (toJson (release (ownedId)), R"({"ok": true})");
    EXPECT_FALSE (owned.exists());
    EXPECT_EQ (toJson (read (ownedId)), notStaged());
    EXPECT_EQ (toJson (release (ownedId)), R"({"ok": true})");

    EXPECT_EQ (toJson (release (notOwnedId)), R"({"ok": true})");
    EXPECT_TRUE (notOwned.existsAsFile());
    EXPECT_EQ (toJson (read (notOwnedId)), notStaged());

    for (const char* payload : { "null", "{}", R"({"fileId": "unknown"})", "[]" })
        EXPECT_EQ (toJson (session.handleBridgeCall ("releaseDroppedFile", juce::JSON::parse (payload))), R"({"ok": true})");
}

// The file is staged owned and then not owned; the first release keeps it because another id still
// stages it, and the last release deletes it.
TEST_F (DroppedFileStaging, AnOwnedFileStagedTwiceGoesWithItsLastRelease)
{
    const auto file = makeFile ("twice.wav");
    const auto firstId = stage (file, true);
    const auto secondId = stage (file, false);

    release (firstId);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (read (secondId)["ok"]);

    release (secondId);
    EXPECT_FALSE (file.exists());
}

// Destroying a session deletes owned files it still stages, and leaves alone files staged as not
// owned or already released.
TEST_F (DroppedFileStaging, SessionEndDeletesTheOwnedFilesStillStaged)
{
    const auto kept = makeFile ("kept.wav");
    const auto notOwned = makeFile ("user.wav");
    const auto released = makeFile ("released.wav");

    {
        NativeBridgeSession other (dir, "vst3");
        other.stageDroppedFile (kept, true);
        other.stageDroppedFile (notOwned, false);
        const auto releasedId = other.stageDroppedFile (released, false)["fileId"].toString();
        other.handleBridgeCall ("releaseDroppedFile", juce::JSON::parse (R"({"fileId": ")" + releasedId + "\"}"));
    }

    EXPECT_FALSE (kept.exists());
    EXPECT_TRUE (notOwned.existsAsFile());
    EXPECT_TRUE (released.existsAsFile());
}

// Held in std::optional so the session can be destroyed mid-test, after its files have changed on
// disk.
TEST_F (DroppedFileStaging, FilesDeletedOrReplacedBehindTheSessionsBackAreNotTouched)
{
    const auto deleted = makeFile ("deleted.wav");
    const auto replaced = makeFile ("replaced.wav");
    const auto grown = makeFile ("grown.wav");
    const auto replacedAtEnd = makeFile ("replaced-at-end.wav");

    std::optional<NativeBridgeSession> other;
    other.emplace (dir, "vst3");

    const auto deletedId = other->stageDroppedFile (deleted, true)["fileId"].toString();
    const auto replacedId = other->stageDroppedFile (replaced, true)["fileId"].toString();
    const auto grownId = other->stageDroppedFile (grown, false)["fileId"].toString();
    other->stageDroppedFile (replacedAtEnd, true);

    // Someone else deletes one file, and puts new files in the place of two others (written
    // first under another name, as safe saves do), and appends to the fourth.
    ASSERT_TRUE (deleted.deleteFile());
    // moveFileTo puts a different file at the staged path, as a save through a temporary name
    // does.
    ASSERT_TRUE (makeFile ("new-1.tmp", 10).moveFileTo (replaced));
    ASSERT_TRUE (makeFile ("new-2.tmp", 10).moveFileTo (replacedAtEnd));
    ASSERT_TRUE (grown.appendData ("more", 4));

    // Deleted, replaced and appended-to files are all answered as no longer staged.
    for (const auto& fileId : { deletedId, replacedId, grownId })
        EXPECT_EQ (toJson (other->handleBridgeCall ("readDroppedFileChunk", juce::JSON::parse (R"({"fileId": ")" + fileId + "\"}"))),
                   notStaged());

    // Releasing an owned id, and ending the session, leave the newcomers alone.
    for (const auto& fileId : { deletedId, replacedId })
        EXPECT_TRUE (other->handleBridgeCall ("releaseDroppedFile", juce::JSON::parse (R"({"fileId": ")" + fileId + "\"}"))["ok"]);

    // Ending the session deletes owned files still staged, yet the files now at the replaced paths
    // must survive because they are not the ones staged.
    other.reset();

    EXPECT_TRUE (replaced.existsAsFile());
    EXPECT_TRUE (replacedAtEnd.existsAsFile());
    EXPECT_TRUE (grown.existsAsFile());
}

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
// The read answers an empty chunk that is already done, so the fifo yields no bytes and no wait.
TEST_F (DroppedFileStaging, AFifoWithAnAudioNameIsNeverOpened)
{
    // Opening a fifo for reading waits for a writer: it would block the message thread for good.
    const auto fifo = dir.getChildFile ("pipe.wav");
    // mkfifo returns 0 on success; the audio extension lets the fifo pass the staging filter.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto fileId = stage (fifo);
    EXPECT_EQ (toJson (read (fileId)), R"({"ok": true, "fileId": ")" + fileId + R"(", "offset": 0, "size": 0, "nextOffset": 0, "done": true, "base64": ""})");
}
#endif

TEST_F (DroppedFileStaging, ReadsAndReleasesAreLoggedOnceEach)
{
    const auto fileId = stage (makeFile ("logged.wav"));

    LogCapture log;
    read (fileId, R"({"fileId": "$id", "offset": "5", "size": 3})");
    read (fileId, R"({"fileId": "$id"})");
    release (fileId);
    // A refused staging adds no log line.
    session.stageDroppedFile (dir.getChildFile ("missing.wav"), false);

    // One line per read and per release; fields the payload leaves out are logged as -1, and the
    // string offset "5" is logged as the number 5.
    EXPECT_EQ (log.lines, (juce::StringArray { "[VarnelVST] Bridge call readDroppedFileChunk {fileId=" + fileId + ", offset=5, size=3}", "[VarnelVST] Bridge call readDroppedFileChunk {fileId=" + fileId + ", offset=-1, size=-1}", "[VarnelVST] Bridge call releaseDroppedFile {fileId=" + fileId + "}" }));
}
