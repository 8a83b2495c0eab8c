/*
 * Exercises drag-out transfers in NativeBridgeSession. A page begins a write, sends the file as
 * numbered Base64 chunks and then finishes it. The session keeps the bytes in a "<name>.<id>.part"
 * file in the cache folder and gives them the final name only at finish. Tests drive the session
 * through the fixture's helpers and compare whole JSON answers, which fixes message text and key
 * order too. Other tests cover limits, naming, the external drag handler, file-system failures and
 * what is removed when the session or page ends; the DragOutFileName.h helpers are tested
 * directly.
 */
#include "DragOutFileName.h"
#include "NativeBridgeSession.h"
#include "bridge/LogCapture.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <optional>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <csignal>
    #include <sys/resource.h>
#endif

using namespace varnel;
using varnel::test::LogCapture;
using varnel::test::toJson;

namespace
{
// Properties are set in list order, so toJson of the result lists keys in that order, the order
// the bridge's answers are compared in.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return juce::var (o);
}

// Expected text of an error answer: ok, status, method and message, in that order.
juce::String error (const char* method, const char* message)
{
    return toJson (object ({ { "ok", false }, { "status", "error" }, { "method", method }, { "message", message } }));
}

// The seed makes the bytes the same on every run, so a failure repeats.
juce::MemoryBlock makeBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random (seed).fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

juce::String toBase64 (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Answers expected for an unknown id, an out-of-order chunk and bad Base64, each kept as JSON text
// for string comparison.
const auto unknownAppend = error ("appendCachedArtifactChunk", "Unknown native drag-out transfer.");
const auto unknownFinish = error ("finishCachedArtifactWrite", "Unknown native drag-out transfer.");
const auto outOfOrder = error ("appendCachedArtifactChunk", "Native drag-out chunks arrived out of order.");
const auto invalidBase64 = error ("appendCachedArtifactChunk", "Native drag-out chunk was not valid base64.");

class DragOutTransfer : public ::testing::Test
{
protected:
    // Members are built in declaration order, so cache and session are made after root exists;
    // each test gets its own scratch root.
    juce::File root { varnel::test::makeScratchFolder ("varnel-drag-out-test") };
    juce::File cache { root.getChildFile ("Varnel").getChildFile ("VST Drag Out") }; // created on demand
    // Held in an optional so a test can end the session with reset and check what its end removes.
    std::optional<NativeBridgeSession> session { std::in_place, cache, "vst3" };
    LogCapture log;

    void SetUp() override { ASSERT_TRUE (root.createDirectory()); }
    void TearDown() override
    {
        // The session ends before the folder is deleted, so its own cleanup runs while its files
        // still exist.
        session.reset();
        root.deleteRecursively();
    }

    juce::var call (const char* method, const juce::var& payload)
    {
        return session->handleBridgeCall (method, payload);
    }

    // A void size leaves the key out, meaning no declared size. The check is non-fatal, so a
    // failed begin returns an empty id that later calls report as unknown.
    juce::String begin (const juce::String& filename, const juce::var& size = {})
    {
        auto payload = object ({ { "filename", filename } });

        if (! size.isVoid())
            payload.getDynamicObject()->setProperty ("size", size);

        const auto response = call ("beginCachedArtifactWrite", payload);
        EXPECT_TRUE (response["ok"]) << toJson (response);
        return response["transferId"].toString();
    }

    // A void chunkIndex leaves the key out, and the session then takes the next expected index.
    juce::var append (const juce::var& transferId, const juce::var& chunkIndex, const juce::String& base64)
    {
        auto payload = object ({ { "transferId", transferId }, { "base64", base64 } });

        if (! chunkIndex.isVoid())
            payload.getDynamicObject()->setProperty ("chunkIndex", chunkIndex);

        return call ("appendCachedArtifactChunk", payload);
    }

    juce::var finish (const juce::var& transferId)
    {
        return call ("finishCachedArtifactWrite", object ({ { "transferId", transferId } }));
    }

    /** A finished transfer of bytes under filename; answers the finish response. */
    juce::var writeFile (const juce::String& filename, const juce::MemoryBlock& bytes)
    {
        // Declares the exact size and sends every byte as chunk 0.
        const auto id = begin (filename, (juce::int64) bytes.getSize());
        EXPECT_TRUE (append (id, 0, toBase64 (bytes))["ok"]);
        return finish (id);
    }

    // Only direct children ending in ".part", that is, the staging files of open transfers.
    juce::Array<juce::File> partFiles() const
    {
        return cache.findChildFiles (juce::File::findFiles, false, "*.part");
    }
};
} // namespace

TEST_F (DragOutTransfer, ChunksBecomeTheFinishedFileOnlyAtFinish)
{
    const auto bytes = makeBytes (100000, 1);
    // A mimeType is sent, yet the name stays "Mix Down.wav" because it already has an audio
    // extension (see the mime-type test).
    const auto begun = call ("beginCachedArtifactWrite", object ({ { "filename", "Mix Down.wav" }, { "mimeType", "audio/wav" }, { "size", (juce::int64) bytes.getSize() } }));
    const auto id = begun["transferId"].toString();

    EXPECT_EQ (toJson (begun), toJson (object ({ { "ok", true }, { "transferId", id }, { "fileName", "Mix Down.wav" } })));
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef") && id.length() == 32) << id;

    const auto target = cache.getChildFile ("Mix Down.wav");
    // The staging file is the final name plus "." plus the transfer id plus ".part".
    const auto staging = cache.getChildFile ("Mix Down.wav." + id + ".part");
    EXPECT_TRUE (staging.existsAsFile());
    EXPECT_FALSE (target.exists());

    // Sizes that are not multiples of three put "=" at the end of all but the last chunk.
    const size_t cuts[] { 0, 1, 32769, 70000, bytes.getSize() };
    juce::int64 expectedTotal = 0;

    // The cuts give four chunks of 1, 32768, 37231 and 30000 bytes, so writtenBytes climbs 1,
    // 32769, 70000 and 100000: the running total after each chunk.
    for (int i = 0; i + 1 < (int) std::size (cuts); ++i)
    {
        juce::MemoryBlock chunk;
        chunk.append (static_cast<const char*> (bytes.getData()) + cuts[i], cuts[i + 1] - cuts[i]);
        expectedTotal += (juce::int64) chunk.getSize();
        EXPECT_EQ (toJson (append (id, i, toBase64 (chunk))),
                   toJson (object ({ { "ok", true }, { "writtenBytes", expectedTotal } })));
    }

    // Even after the last chunk the target is absent; only finish creates it.
    EXPECT_FALSE (target.exists());

    const auto finished = finish (id);
    const auto nativeFileId = finished["nativeFileId"].toString();
    EXPECT_EQ (toJson (finished), toJson (object ({ { "ok", true }, { "nativeFileId", nativeFileId }, { "path", target.getFullPathName() }, { "fileName", "Mix Down.wav" }, { "size", (juce::int64) bytes.getSize() } })));
    EXPECT_EQ (nativeFileId.length(), 32);

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (target.loadFileAsData (onDisk));
    EXPECT_TRUE (onDisk == bytes);
    EXPECT_FALSE (staging.exists());

    // The transfer is over: its id is forgotten by every method.
    EXPECT_EQ (toJson (append (id, 4, "AAAA")), unknownAppend);
    EXPECT_EQ (toJson (finish (id)), unknownFinish);
    // Cancel answers ok even for an id it does not know, and it leaves the finished file where it
    // is.
    EXPECT_EQ (toJson (call ("cancelCachedArtifactWrite", object ({ { "transferId", id } }))), R"({"ok": true})");
    EXPECT_TRUE (target.existsAsFile());
}

TEST_F (DragOutTransfer, ChunksMustArriveInOrderAndAsStrictBase64)
{
    const auto id = begin ("take.wav");

    // Only the next index is accepted: at the start that is 0, so 1 and -1 are both refused.
    EXPECT_EQ (toJson (append (id, 1, "QUJD")), outOfOrder);
    EXPECT_EQ (toJson (append (id, -1, "QUJD")), outOfOrder);
    EXPECT_EQ (toJson (append (id, (juce::int64) 1 << 32, "QUJD")), outOfOrder); // not index 0 in disguise
    // "QUJD" is four Base64 characters, three bytes.
    EXPECT_EQ (append (id, 0, "QUJD")["writtenBytes"], juce::var ((juce::int64) 3));
    EXPECT_EQ (toJson (append (id, 0, "QUJD")), outOfOrder); // no repeats either
    // A numeric string is read as the index. The empty chunk moves the expected index to 2 but
    // adds no bytes.
    EXPECT_EQ (append (id, "1", "")["writtenBytes"], juce::var ((juce::int64) 3)); // an empty chunk still counts

    // Rejected texts change nothing: the same index is accepted afterwards.
    for (const char* text : { "QUJ", "QUJDR", "QU JD", "QUJD\n", "QUJD\r\nQUJD", "QUJ*", "=QUJ", "Q===", "QUJDé" })
        EXPECT_EQ (toJson (append (id, 2, text)), invalidBase64) << text;

    struct Case
    {
        const char* base64;
        juce::int64 total;
    };
    // Each case goes in at the next index without naming one. "QUI=" adds 2 bytes (total 5),
    // "QQ==" adds 1 (6) and "+/+/" adds 3 (9), so one or two "=" and both symbol characters are
    // taken.
    for (const auto& c : { Case { "QUI=", 5 }, Case { "QQ==", 6 }, Case { "+/+/", 9 } })
        EXPECT_EQ (append (id, {}, c.base64)["writtenBytes"], juce::var (c.total)) << c.base64; // no index: the expected one

    const auto finished = finish (id);
    ASSERT_TRUE (finished["ok"]) << toJson (finished);
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (juce::File (finished["path"].toString()).loadFileAsData (onDisk));
    // The first six bytes come from the first two accepted chunks.
    EXPECT_EQ (onDisk.toString().substring (0, 6), "ABCABA");
    EXPECT_EQ (finished["size"], juce::var ((juce::int64) 9));
}

TEST_F (DragOutTransfer, FinishChecksTheDeclaredSizeOnly)
{
    const auto byteCountError = error ("finishCachedArtifactWrite", "Native drag-out transfer ended with an unexpected byte count.");

    struct Case
    {
        juce::var declared;
        const char* base64;
        bool accepted;
    };
    // The declared size is compared with the total only at finish. "QUJDREVGR0hJ" is 12 Base64
    // characters, 9 bytes, so 10 and 8 fail and 9 passes. With no size, or a negative one, any
    // total is accepted.
    const Case cases[] {
        { 10, "QUJDREVGR0hJ", false }, // 9 bytes
        { 8, "QUJDREVGR0hJ", false }, // more than declared
        { 9, "QUJDREVGR0hJ", true },
        { juce::var(), "", true }, // undeclared: any count, zero included
        { juce::var(), "QUJD", true },
        { -7, "QUJD", true },
        { 0, "", true },
    };

    for (const auto& c : cases)
    {
        const auto id = begin ("size.wav", c.declared);
        ASSERT_TRUE (append (id, 0, c.base64)["ok"]);
        const auto response = finish (id);

        if (c.accepted)
        {
            EXPECT_TRUE (response["ok"]) << toJson (response);
            EXPECT_TRUE (juce::File (response["path"].toString()).existsAsFile());
        }
        else
        {
            EXPECT_EQ (toJson (response), byteCountError) << c.declared.toString();
            // A refused finish also forgets the id, so a later append finds it unknown.
            EXPECT_EQ (toJson (append (id, 1, "")), unknownAppend);
        }

        // Accepted or refused, no staging file is left behind.
        EXPECT_TRUE (partFiles().isEmpty());
    }
}

TEST_F (DragOutTransfer, UnknownTransfersAndCancels)
{
    const auto never = juce::Uuid().toString();
    const auto id = begin ("cancelled.wav");
    ASSERT_TRUE (append (id, 0, "QUJD")["ok"]);

    // Lookups are exact: a never-issued id, the right id in upper case, a missing transferId, a
    // bare string and a void payload are all unknown, and cancel answers ok to each.
    for (const juce::var& payload : { object ({ { "transferId", never } }), object ({ { "transferId", id.toUpperCase() } }), object ({}), juce::var ("transferId"), juce::var() })
    {
        EXPECT_EQ (toJson (call ("appendCachedArtifactChunk", payload)), unknownAppend);
        EXPECT_EQ (toJson (call ("finishCachedArtifactWrite", payload)), unknownFinish);
        EXPECT_EQ (toJson (call ("cancelCachedArtifactWrite", payload)), R"({"ok": true})");
    }

    ASSERT_EQ (partFiles().size(), 1); // none of that touched the open transfer
    EXPECT_EQ (toJson (call ("cancelCachedArtifactWrite", object ({ { "transferId", id } }))), R"({"ok": true})");
    EXPECT_TRUE (partFiles().isEmpty());
    EXPECT_FALSE (cache.getChildFile ("cancelled.wav").exists());
    EXPECT_EQ (toJson (append (id, 1, "")), unknownAppend);
    EXPECT_EQ (toJson (finish (id)), unknownFinish);
}

TEST_F (DragOutTransfer, OpenTransfersAndChunkTextAreBounded)
{
    const auto tooMany = error ("beginCachedArtifactWrite", "Too many native drag-out transfers are open.");
    const auto tooLarge = error ("appendCachedArtifactChunk", "Native drag-out chunk is too large.");

#if JUCE_LINUX
    // Counts this process's open file descriptors through /proc, to show that the refused begins
    // below hold none.
    const auto openDescriptors = []
    { return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFiles); };
    const auto descriptorsBefore = openDescriptors();
#endif

    juce::StringArray ids;

    // One name for every transfer is accepted while they are open, since each staging file carries
    // its own id.
    for (size_t i = 0; i < maximumOpenCachedArtifactTransfers; ++i)
        ids.add (begin (juce::String::fromUTF8 ("Mischung \xe6\xb7\xb7\xe9\x9f\xb3 \xf0\x9f\x8e\x9a.wav")));

    // Refusals open nothing, however many the page asks for.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (toJson (call ("beginCachedArtifactWrite", object ({ { "filename", "more.wav" } }))), tooMany);

    EXPECT_EQ (partFiles().size(), (int) maximumOpenCachedArtifactTransfers);
#if JUCE_LINUX
    // One transfer's file each, and the cache folder's lease, taken with the first one.
    EXPECT_LE (openDescriptors() - descriptorsBefore, (int) maximumOpenCachedArtifactTransfers + 1);
#endif

    // The whole text is measured before decoding: at the limit it is written,
    // past it nothing changes, valid Base64 or not.
    const auto atLimit = juce::String::repeatedString ("AAAA", (int) maximumCachedArtifactChunkBase64Bytes / 4);
    // atLimit is the chunk limit in Base64 characters, rounded down to whole four-character
    // groups. It decodes to a quarter of that times three bytes: a 4096-character limit would give
    // 3072 bytes.
    EXPECT_EQ (append (ids[0], 0, atLimit)["writtenBytes"], juce::var ((juce::int64) maximumCachedArtifactChunkBase64Bytes / 4 * 3));
    // One more group, one bad character, or no index at all: each is refused as too large before
    // any decoding, and index 1 stays free, as the next line shows.
    EXPECT_EQ (toJson (append (ids[0], 1, atLimit + "QUJD")), tooLarge);
    EXPECT_EQ (toJson (append (ids[0], 1, atLimit + "*")), tooLarge);
    EXPECT_EQ (toJson (append (ids[0], {}, atLimit + "QUJD")), tooLarge);
    EXPECT_EQ (append (ids[0], 1, "QUJD")["writtenBytes"], juce::var ((juce::int64) maximumCachedArtifactChunkBase64Bytes / 4 * 3 + 3));

    // A finish or a cancel frees a place for the next transfer.
    EXPECT_TRUE (finish (ids[0])["ok"]);
    EXPECT_EQ (toJson (call ("cancelCachedArtifactWrite", object ({ { "transferId", ids[1] } }))), R"({"ok": true})");
    // The two ended transfers are dropped from ids, so the finish loop below sees only open ones.
    ids.removeRange (0, 2);
    // The two freed places are taken again, under one name twice; a third begin is refused.
    ids.add (begin ("next.wav"));
    ids.add (begin ("next.wav"));
    EXPECT_EQ (toJson (call ("beginCachedArtifactWrite", object ({ { "filename", "more.wav" } }))), tooMany);

    for (const auto& id : ids)
        EXPECT_TRUE (finish (id)["ok"]) << id;

    EXPECT_TRUE (partFiles().isEmpty());
    // Once every transfer has ended, begin works again.
    EXPECT_TRUE (begin ("after.wav").isNotEmpty());
}

TEST_F (DragOutTransfer, NamesInUseGetTheNextFreeNumber)
{
    const auto firstBytes = makeBytes (10, 2);
    const auto secondBytes = makeBytes (20, 3);

    // Both begin under the free name; whichever finishes second moves aside.
    const auto first = call ("beginCachedArtifactWrite", object ({ { "filename", "take.wav" } }));
    // Both begins report take.wav, since a name is only checked again at finish.
    const auto second = call ("beginCachedArtifactWrite", object ({ { "filename", "take.wav" } }));
    EXPECT_EQ (first["fileName"], juce::var ("take.wav"));
    EXPECT_EQ (second["fileName"], juce::var ("take.wav"));
    ASSERT_TRUE (append (first["transferId"], 0, toBase64 (firstBytes))["ok"]);
    ASSERT_TRUE (append (second["transferId"], 0, toBase64 (secondBytes))["ok"]);

    EXPECT_EQ (finish (second["transferId"])["fileName"], juce::var ("take.wav"));
    const auto moved = finish (first["transferId"]);
    // The later finish finds take.wav taken and moves to "take 1.wav", the next free number.
    EXPECT_EQ (moved["fileName"], juce::var ("take 1.wav"));
    EXPECT_EQ (moved["path"], juce::var (cache.getChildFile ("take 1.wav").getFullPathName()));

    // With take.wav and take 1.wav both taken, a new begin is offered "take 2.wav".
    EXPECT_EQ (call ("beginCachedArtifactWrite", object ({ { "filename", "take.wav" } }))["fileName"], juce::var ("take 2.wav"));
    // A free name that starts with a dot comes back unchanged.
    EXPECT_EQ (session->getUniqueTargetFile (".hidden.wav"), cache.getChildFile (".hidden.wav"));

    juce::MemoryBlock taken, movedAside;
    ASSERT_TRUE (cache.getChildFile ("take.wav").loadFileAsData (taken));
    ASSERT_TRUE (cache.getChildFile ("take 1.wav").loadFileAsData (movedAside));
    EXPECT_TRUE (taken == secondBytes); // never overwritten by the later finish
    EXPECT_TRUE (movedAside == firstBytes);
}

TEST (DragOutFileName, PageNamesAreCutToOneSafeEntry)
{
    // The rows fix the rules. The text is trimmed and only the part after the last "/" or "\" is
    // kept. Reserved characters such as : ? < > " | * and controls below 0x20 become "_". An empty
    // result, "." or ".." becomes "varnel-audio.wav". Worked: "a\\b/c:d?.wav" keeps "c:d?.wav",
    // and its ":" and "?" turn into "_", giving "c_d_.wav". DEL, "...", a leading dot and "~" are
    // kept as they are.
    const std::pair<const char*, const char*> cases[] {
        { "", "varnel-audio.wav" },
        { "   ", "varnel-audio.wav" },
        { "dir/", "varnel-audio.wav" },
        { "a/..", "varnel-audio.wav" },
        { "abc/ ", "varnel-audio.wav" },
        { "a/ ..", "varnel-audio.wav" }, // only the second trim leaves ".."
        { "a/ . ", "varnel-audio.wav" },
        { "../../etc/passwd", "passwd" },
        { "..\\..\\boot.ini", "boot.ini" },
        { "a\\b/c:d?.wav", "c_d_.wav" },
        { "/abs/path/x.wav", "x.wav" },
        { "C:\\Users\\x.wav", "x.wav" },
        { " <\"|*>.wav ", "_____.wav" },
        { "a\tb\x01"
          "c\x1f.wav",
          "a_b_c_.wav" },
        { "\t\n", "varnel-audio.wav" },
        { "...", "..." },
        { ".hidden", ".hidden" },
        { "~", "~" },
        { "del\x7f.wav", "del\x7f.wav" },
    };

    for (const auto& [input, expected] : cases)
        EXPECT_EQ (sanitizeDragOutFileName (juce::String::fromUTF8 (input)), juce::String::fromUTF8 (expected)) << input;

    EXPECT_EQ (sanitizeDragOutFileName (juce::String::fromUTF8 ("Überlied ♪.wav")), juce::String::fromUTF8 ("Überlied ♪.wav"));
}

TEST (DragOutFileName, NonAudioExtensionsComeFromTheMimeType)
{
    struct Case
    {
        const char* name;
        const char* mimeType;
        const char* expected;
    };
    // A name whose extension is a known audio one, in any case, is kept whatever the mime type.
    // Otherwise its last extension is replaced, or one is added, from the mime type, which is
    // trimmed and read without case; an unknown or empty type gives ".wav". "audio/ogg;
    // codecs=flac" gives flac, while "audio/mp4; codecs=opus" stays m4a. Worked: "..x" has the
    // extension ".x", so "." plus ".wav" remains; ".hidden" counts as having none, so ".wav" is
    // appended.
    const Case cases[] {
        { "", "", "varnel-audio.wav" },
        { "Take 1.WAV", "audio/mpeg", "Take 1.WAV" },
        { "song.Mid", "audio/wav", "song.Mid" },
        { "song.midi", "", "song.midi" },
        { "mix", "audio/mpeg", "mix.mp3" },
        { "stem.final", "audio/flac", "stem.flac" },
        { "render.json", "", "render.wav" },
        { ".hidden", "audio/wav", ".hidden.wav" },
        { "clip.opus", "audio/opus", "clip.ogg" },
        { "x", "audio/ogg; codecs=flac", "x.flac" },
        { "x", "audio/mp4; codecs=opus", "x.m4a" },
        { "x", " AUDIO/MIDI ", "x.mid" },
        { "x", "audio/x-wave", "x.wav" },
        { "x", "audio/aifc", "x.aiff" },
        { "x", "audio/aac", "x.aac" },
        { "x", "audio/x-m4a", "x.m4a" },
        { "x", "audio/mp3", "x.mp3" },
        { "x", "application/zip", "x.wav" },
        { "a.b.c", "audio/ogg", "a.b.ogg" },
        { "..x", "", "..wav" },
        { "x.", "audio/flac", "x.flac" },
        { "dir/clip.exe", "audio/mpeg", "clip.mp3" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (resolveDragOutFileName (c.name, c.mimeType), c.expected) << c.name << " / " << c.mimeType;
}

TEST_F (DragOutTransfer, HostileNamesStayInTheCacheDirectory)
{
    // Each name tries to reach outside the cache: parent steps, absolute paths, a drive-style
    // colon, "~" and a line break.
    for (const char* name : { "../../escaped.wav", "..\\escaped.wav", "a/ ..", "a/ .", "~", "~root.wav", "~/x.wav", "/tmp/escaped.wav", "con:nul.wav", "x\r\n.wav" })
    {
        const auto finished = writeFile (name, makeBytes (3, 3));
        ASSERT_TRUE (finished["ok"]) << name << " " << toJson (finished);

        const juce::File file (finished["path"].toString());
        // Every result lies directly in the cache folder, under the name the answer reports.
        EXPECT_EQ (file.getParentDirectory(), cache) << name;
        EXPECT_EQ (file.getFileName(), finished["fileName"].toString()) << name;
        EXPECT_TRUE (file.existsAsFile()) << name;
    }

    // The root holds no files of its own, so nothing was written beside the cache folder.
    EXPECT_EQ (root.findChildFiles (juce::File::findFiles, false).size(), 0);
}

TEST_F (DragOutTransfer, DragOutAsksTheHandlerForTheFinishedFile)
{
    const auto finished = writeFile ("drag.wav", makeBytes (5, 4));
    const auto nativeFileId = finished["nativeFileId"].toString();
    const auto path = finished["path"].toString();
    const auto drag = [this] (const juce::var& payload)
    { return toJson (call ("beginDragOutArtifact", payload)); };

    const auto unavailable = error ("beginDragOutArtifact", "Native drag-out is unavailable in this host.");
    const auto notStaged = error ("beginDragOutArtifact", "Native drag-out file is not staged.");
    const auto dragging = toJson (object ({ { "ok", true }, { "status", "dragging" }, { "path", path } }));
    const auto declined = toJson (object ({ { "ok", false }, { "status", "error" }, { "path", path }, { "message", "The host did not accept the native drag-out request." } }));

    // Without a handler the session gives the unavailable answer, even for a finished id.
    EXPECT_EQ (drag (object ({ { "nativeFileId", nativeFileId } })), unavailable);

    juce::Array<juce::File> dragged;
    bool accept = true;
    session->setExternalDragHandler ([&] (const juce::File& file)
                                     { dragged.add (file); return accept; });

    // nativeFileId is used when set; artifactId is used only when nativeFileId is empty.
    EXPECT_EQ (drag (object ({ { "nativeFileId", nativeFileId } })), dragging);
    EXPECT_EQ (drag (object ({ { "nativeFileId", "" }, { "artifactId", nativeFileId } })), dragging);
    EXPECT_EQ (drag (object ({ { "nativeFileId", nativeFileId }, { "artifactId", "other" } })), dragging);
    // A wrong nativeFileId is not rescued by a right artifactId, a path is not an id, and a bare
    // string payload is not read as one.
    EXPECT_EQ (drag (object ({ { "nativeFileId", "other" }, { "artifactId", nativeFileId } })), notStaged);
    EXPECT_EQ (drag (object ({ { "nativeFileId", path } })), notStaged);
    EXPECT_EQ (drag (juce::var (nativeFileId)), notStaged); // the script wraps bare strings itself

    accept = false;
    // When the handler returns false, the answer is an error that still names the path.
    EXPECT_EQ (drag (object ({ { "nativeFileId", nativeFileId } })), declined);
    // The handler was called for every drag that reached it, three accepted and one declined, each
    // time with the finished file.
    EXPECT_EQ (dragged, juce::Array<juce::File> (juce::File (path), juce::File (path), juce::File (path), juce::File (path)));

    // An empty function removes the handler again.
    session->setExternalDragHandler ({});
    EXPECT_EQ (drag (object ({ { "artifactId", nativeFileId } })), unavailable);

    ASSERT_TRUE (juce::File (path).deleteFile());
    session->setExternalDragHandler ([] (const juce::File&)
                                     { return true; });
    // The file is looked for on disk at drag time, so a deleted one counts as not staged even
    // under an id the session issued.
    EXPECT_EQ (drag (object ({ { "nativeFileId", nativeFileId } })), notStaged);
}

TEST_F (DragOutTransfer, FilesThatCannotBeMadeAreReportedNeverFinished)
{
    // The cache path taken by a plain file.
    ASSERT_TRUE (cache.getParentDirectory().createDirectory());
    // A plain file where the cache folder should be makes the folder impossible to create; the
    // check after the next line shows a reason follows the fixed text.
    ASSERT_TRUE (cache.replaceWithText ("not a directory"));
    auto response = call ("beginCachedArtifactWrite", object ({ { "filename", "x.wav" } }));
    const auto message = response["message"].toString();
    EXPECT_TRUE (message.startsWith ("Could not create the native drag-out cache directory: ")) << message;
    EXPECT_GT (message.length(), juce::String ("Could not create the native drag-out cache directory: ").length());
    EXPECT_EQ (response["method"], juce::var ("beginCachedArtifactWrite"));
    ASSERT_TRUE (cache.deleteFile());

    // A name the file system takes, but not once ".<id>.part" is added.
    response = call ("beginCachedArtifactWrite", object ({ { "filename", juce::String::repeatedString ("n", 240) + ".wav" } }));
    // 240 n's plus ".wav" make 244 characters. The staging name adds ".", 32 id characters and
    // ".part", 38 more, 282 in all, so only the staging file fails.
    EXPECT_EQ (toJson (response), error ("beginCachedArtifactWrite", "Could not create a native staging file."));
    // A failed begin leaves nothing in the cache folder.
    EXPECT_EQ (cache.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The cache emptied behind the session's back before the finish.
    const auto id = begin ("gone.wav");
    ASSERT_TRUE (append (id, 0, "QUJD")["ok"]);
    ASSERT_TRUE (cache.deleteRecursively());
    // Finish fails once the folder holding the staging file is gone, and the next finish shows the
    // id was forgotten with it.
    EXPECT_EQ (toJson (finish (id)), error ("finishCachedArtifactWrite", "Could not finalize the native drag-out file."));
    EXPECT_EQ (toJson (finish (id)), unknownFinish);
}

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
TEST_F (DragOutTransfer, AFullDiskEndsTheTransferWithAnError)
{
    // A file size limit makes writes past it fail the way a full disk does.
    struct FileSizeLimit
    {
        // The limits in force before the test, put back by the destructor.
        rlimit saved {};
        void (*savedHandler) (int) = nullptr;

        explicit FileSizeLimit (rlim_t bytes)
        {
            getrlimit (RLIMIT_FSIZE, &saved);
            // SIGXFSZ is ignored, so a write past the limit returns an error instead of ending the
            // test process.
            savedHandler = std::signal (SIGXFSZ, SIG_IGN);
            rlimit limited { bytes, saved.rlim_max };
            // Only the soft limit is lowered; the hard limit stays, so the saved soft limit can be
            // restored.
            setrlimit (RLIMIT_FSIZE, &limited);
        }

        ~FileSizeLimit()
        {
            // Restoring in the destructor ends the limit with the block, even when an assertion
            // leaves it early.
            setrlimit (RLIMIT_FSIZE, &saved);
            std::signal (SIGXFSZ, savedHandler);
        }
    };

    const auto closedAppend = error ("appendCachedArtifactChunk", "Native drag-out transfer is already closed.");
    const auto closedFinish = error ("finishCachedArtifactWrite", "Native drag-out transfer is already closed.");

    const auto big = begin ("big.wav");
    const auto small = begin ("small.wav");
    {
        // No file may grow past 16384 bytes while this is in scope.
        FileSizeLimit limit (16384);

        // A chunk larger than the stream's buffer fails at once, part written...
        EXPECT_EQ (toJson (append (big, 0, toBase64 (makeBytes (40000, 5)))),
                   error ("appendCachedArtifactChunk", "Could not write native drag-out chunk."));
        // After the failed write the transfer is closed but its id is still known, so the append
        // reports it closed rather than unknown.
        EXPECT_EQ (toJson (append (big, 0, "QUJD")), closedAppend);

        // ...while buffered chunks only fail when the finish flushes them.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE (append (small, i, toBase64 (makeBytes (10000, i)))["ok"]);

        // Two 10000-byte chunks, 20000 in all, pass the 16384 limit together, yet each append
        // answered ok; the failure shows only here.
        EXPECT_EQ (toJson (finish (small)), error ("finishCachedArtifactWrite", "Could not finalize the native drag-out file."));
    }

    // A closed transfer is reported closed once at finish, and then its id is forgotten.
    EXPECT_EQ (toJson (finish (big)), closedFinish);
    EXPECT_EQ (toJson (finish (big)), unknownFinish);
    // Neither transfer leaves a staging file or a partial final file.
    EXPECT_EQ (cache.getNumberOfChildFiles (juce::File::findFiles), 0);
}
#endif

TEST_F (DragOutTransfer, SessionEndRemovesUnfinishedFilesOnly)
{
    const auto finished = writeFile ("kept.wav", makeBytes (7, 6));
    const auto open = begin ("open.wav");
    ASSERT_TRUE (append (open, 0, "QUJD")["ok"]);
    ASSERT_EQ (partFiles().size(), 1);

    // Ending the session removes the open transfer's staging file and keeps the finished file.
    session.reset();

    EXPECT_TRUE (partFiles().isEmpty());
    EXPECT_TRUE (juce::File (finished["path"].toString()).existsAsFile());
    EXPECT_FALSE (cache.getChildFile ("open.wav").exists());
}

// The page's web content process ended: the next page cannot know the dead one's
// ids, so what only it could have finished goes; what was finished stays.
TEST_F (DragOutTransfer, AnEndedPagesOpenWorkIsForgottenAndItsFinishedFilesStay)
{
    const auto finished = writeFile (juce::String::fromUTF8 ("Fertig \xe5\xae\x8c\xe6\x88\x90.wav"), makeBytes (1000, 2));
    const auto nativeFileId = finished["nativeFileId"].toString();

    const auto open = begin ("half.wav");
    ASSERT_TRUE (append (open, 0, toBase64 (makeBytes (3000, 3)))["ok"]);
    ASSERT_EQ (partFiles().size(), 1);

    const auto original = root.getChildFile ("from the DAW.wav");
    const auto ownedCopy = root.getChildFile ("promised copy.wav");
    ASSERT_TRUE (original.replaceWithText ("RIFF original"));
    ASSERT_TRUE (ownedCopy.replaceWithText ("RIFF copy"));
    // The second argument marks the file as the session's own copy; the checks after the page ends
    // show that only this one is deleted.
    const auto originalId = session->stageDroppedFile (original, false)["fileId"].toString();
    const auto copyId = session->stageDroppedFile (ownedCopy, true)["fileId"].toString();

    // Starts a browser sign-in whose redirect URI points at a local listener; its port is kept to
    // probe after the page ends.
    const auto signIn = call ("beginExternalAuthCallback", {});
    ASSERT_TRUE (signIn["ok"]) << toJson (signIn);
    const auto port = juce::URL (signIn["redirectUri"].toString()).getPort();

    // Drops the open transfers with their staging files, the staged dropped files and the sign-in
    // callback, as the checks below show.
    session->forgetEndedPage();

    EXPECT_EQ (toJson (append (open, 1, toBase64 (makeBytes (10, 4)))), unknownAppend);
    EXPECT_EQ (partFiles().size(), 0);

    for (const auto& fileId : { originalId, copyId })
        EXPECT_EQ (toJson (call ("readDroppedFileChunk", object ({ { "fileId", fileId }, { "offset", 0 }, { "size", 4 } }))),
                   error ("readDroppedFileChunk", "Dropped file is not staged."));
    EXPECT_TRUE (original.existsAsFile()); // the user's file is never the session's
    EXPECT_FALSE (ownedCopy.existsAsFile());

    EXPECT_EQ (toJson (call ("pollExternalAuthCallback", object ({ { "requestId", signIn["requestId"] } }))),
               error ("pollExternalAuthCallback", "No active browser sign-in callback matches this request."));
    juce::StreamingSocket probe;
    // A refused connection within 500 ms shows the local listener was closed.
    EXPECT_FALSE (probe.connect ("127.0.0.1", port, 500)); // the listener is gone

    // A finished file is the user's to drag still, from the next page too.
    EXPECT_TRUE (juce::File (finished["path"].toString()).existsAsFile());
    // This session never got a drag handler, so the answer is the one for a missing handler, as
    // before the page ended.
    EXPECT_EQ (toJson (call ("beginDragOutArtifact", object ({ { "nativeFileId", nativeFileId } }))),
               error ("beginDragOutArtifact", "Native drag-out is unavailable in this host."));

    // The session goes on as before: new work is taken.
    EXPECT_TRUE (call ("beginCachedArtifactWrite", object ({ { "filename", "next.wav" } }))["ok"]);
}
