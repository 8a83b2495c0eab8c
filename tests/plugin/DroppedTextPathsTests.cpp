#include "DroppedTextPaths.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

using varnel::findDroppedAudioFilePaths;

namespace
{
class DroppedTextPaths : public ::testing::Test
{
protected:
    juce::File dir { varnel::test::makeScratchFolder ("varnel-text-paths-test") };

    // "~" texts need a file inside the home directory.
    juce::File homeDir { varnel::test::makeScratchFolder ("varnel-text-paths-test", juce::File::getSpecialLocation (juce::File::userHomeDirectory)) };

    void SetUp() override
    {
        ASSERT_TRUE (dir.createDirectory());
        ASSERT_TRUE (homeDir.createDirectory());

        for (const char* name : { "kick.wav", "snare one.aif", "loop.FLAC", "a+b.wav", "r&b.mp3", "notes.txt", "clip.mp4" })
            ASSERT_TRUE (dir.getChildFile (name).replaceWithText ("x"));

        ASSERT_TRUE (dir.getChildFile ("folder.wav").createDirectory());
        ASSERT_TRUE (homeDir.getChildFile ("home kick.wav").replaceWithText ("x"));
    }

    void TearDown() override
    {
        dir.deleteRecursively();
        homeDir.deleteRecursively();
    }

    /** $DIR stands for the test folder, $HOME for the folder's name inside the home directory. */
    juce::String expand (const juce::String& text) const
    {
        return text.replace ("$DIR", dir.getFullPathName()).replace ("$HOME", homeDir.getFileName());
    }

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }
};
} // namespace

TEST_F (DroppedTextPaths, FindsTheAudioFilesATextNames)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<const char*> found;
    };
    const Case cases[] {
        { "a path", "$DIR/kick.wav", { "kick.wav" } },
        { "blanks and double quotes", "   \"$DIR/kick.wav\"  ", { "kick.wav" } },
        { "single quotes, a blank inside", "'$DIR/snare one.aif'", { "snare one.aif" } },
        { "a blank as written", "$DIR/snare one.aif\r\n$DIR/loop.FLAC\r$DIR/kick.wav", { "snare one.aif", "loop.FLAC", "kick.wav" } },
        { "file URL, localhost, %20", "file://localhost$DIR/snare%20one.aif", { "snare one.aif" } },
        { "+ decodes to a blank", "file://$DIR/a+b.wav", {} },
        { "%2B decodes to +", "file://$DIR/a%2Bb.wav", { "a+b.wav" } },
        { "scheme in capitals", "FILE://$DIR/kick.wav", { "kick.wav" } },
        { "URLs inside a line", "x <file://$DIR/loop.FLAC> \"file://$DIR/kick.wav\"'file:///nowhere.wav'", { "loop.FLAC", "kick.wav" } },
        { "plist on one line", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\"><array><dict>"
                               "<key>path</key><string>$DIR/r&amp;b.mp3</string></dict><string>$DIR/kick.wav</string>"
                               "</array></plist>",
          { "r&b.mp3", "kick.wav" } },
        { "pretty-printed plist", "<plist version=\"1.0\">\n<array>\n\t<string>\n\t\t$DIR/loop.FLAC\n\t</string>\n</array>\n</plist>\n", { "loop.FLAC" } },
        { "attribute values", "<clips><clip name=\"x\" file=\"$DIR/kick.wav\"/><clip file='file://$DIR/loop.FLAC'/></clips>", { "kick.wav", "loop.FLAC" } },
        { "text split by a comment", "<a>$DIR/kick<!-- c -->.wav</a>", { "kick.wav" } },
        { "XML first, each once", "<a>$DIR/snare one.aif</a>\n$DIR/kick.wav\nfile://$DIR/snare%20one.aif\n$DIR/kick.wav", { "snare one.aif", "kick.wav" } },
        { "~", "~/$HOME/home kick.wav", { "~" } },
        { "ignored", "$DIR/missing.wav\n$DIR/folder.wav\n$DIR/notes.txt\n$DIR/clip.mp4\nkick.wav\n"
                     "C:\\x\\kick.wav\nhttp://host$DIR/kick.wav\nfile:$DIR/kick.wav\n\n\"\n",
          {} },
    };

    for (const auto& c : cases)
    {
        juce::StringArray expected;

        for (const juce::String name : c.found)
            expected.add (name == "~" ? homeDir.getChildFile ("home kick.wav").getFullPathName() : path (name.toRawUTF8()));

        EXPECT_EQ (findDroppedAudioFilePaths (expand (c.text)), expected) << c.name;
    }
}

TEST_F (DroppedTextPaths, HostileXmlIsNotParsedButItsLinesAreStillRead)
{
    juce::MemoryOutputStream deep;

    for (int i = 0; i < 200000; ++i)
        deep << "<a x=\"1\">";

    const juce::String cases[] {
        deep.toString() + "\n$DIR/kick.wav", // one parser frame per level
        "<!DOCTYPE x [<!ENTITY a \"&xa;\">]><x>&a;</x>\n$DIR/kick.wav", // an entity the parser expands without end
    };

    for (const auto& text : cases)
        EXPECT_EQ (findDroppedAudioFilePaths (expand (text)), juce::StringArray { path ("kick.wav") });
}

TEST_F (DroppedTextPaths, TextsThatOnceFroze)
{
    // Each used to hang the message thread: malformed UTF-8 reaching juce::File,
    // or a processing instruction followed by text inside an element.
    const std::string cases[] {
        "file:///tmp/%C3//x.wav",
        "<plist><array><string>file:///tmp/%C3//x.wav</string></array></plist>",
        "/tmp/\xc3//x.wav",
        "<a><?x?>b</a>",
        "<plist><dict><?pi?>key</dict></plist>",
        "<a><!--></a>--><?p?>b</a>", // "<!-->" opens a comment; it does not end one
    };

    for (const auto& bytes : cases)
    {
        SCOPED_TRACE (bytes);
        // As JUCE's X11 drop makes it: the bytes taken as UTF-8 unchecked.
        const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
        EXPECT_TRUE (findDroppedAudioFilePaths (text + "\n" + expand ("$DIR/kick.wav")) == juce::StringArray { path ("kick.wav") });
    }

    // A name with a malformed byte next to a real file names nothing, and what follows still counts.
    const std::string raw = expand ("$DIR/").toStdString() + "kick\xe9.wav\n" + expand ("$DIR/loop.FLAC").toStdString();
    EXPECT_EQ (findDroppedAudioFilePaths (juce::String::fromUTF8 (raw.data(), (int) raw.size())),
               juce::StringArray { path ("loop.FLAC") });
}

TEST_F (DroppedTextPaths, HugeTextsFinish)
{
    const auto dirPath = dir.getFullPathName();

    // A 5 MB property list naming thousands of files that do not exist, twice each, and one that does.
    juce::MemoryOutputStream plist;
    plist << "<plist version=\"1.0\"><array>\n";

    for (int i = 0; plist.getDataSize() < 5000000; ++i)
        plist << "\t<dict><key>file</key><string>" << dirPath << "/missing/take " << i
              << ".wav</string><key>url</key><string>file://" << dirPath << "/missing/take%20" << i
              << ".wav</string></dict>\n";

    plist << "\t<string>" << path ("kick.wav") << "</string>\n</array></plist>";
    EXPECT_EQ (findDroppedAudioFilePaths (plist.toString()), juce::StringArray { path ("kick.wav") });

    // 5 MB nested to nearly the deepest that is still parsed, with text at every level.
    juce::MemoryOutputStream nested;
    nested << "<root>";

    while (nested.getDataSize() < 5000000)
    {
        for (int level = 0; level < 60; ++level)
            nested << "<a b=\"/x\">/" << juce::String::repeatedString ("y", 200);

        for (int level = 0; level < 60; ++level)
            nested << "</a>";
    }

    nested << "<a>" << path ("loop.FLAC") << "</a></root>";
    EXPECT_EQ (findDroppedAudioFilePaths (nested.toString()), juce::StringArray { path ("loop.FLAC") });

    // 5 MB lines of a path and a URL too long to name anything, and of empty URLs.
    const auto longName = juce::String::repeatedString ("z", 5000000);
    EXPECT_TRUE (findDroppedAudioFilePaths ("/" + longName + ".wav\nfile:///" + longName + ".wav").isEmpty());
    EXPECT_TRUE (findDroppedAudioFilePaths (juce::String::repeatedString ("file://%20", 500000)).isEmpty());

    // Thousands of files, each named as a path and then as a URL.
    const auto many = dir.getChildFile ("many");
    ASSERT_TRUE (many.createDirectory());

    juce::StringArray expected;
    juce::MemoryOutputStream paths, urls;

    for (int i = 0; i < 3000; ++i)
    {
        const auto file = many.getChildFile (juce::String (i) + ".wav");
        ASSERT_TRUE (file.replaceWithText ("x"));
        expected.add (file.getFullPathName());
        paths << file.getFullPathName() << "\n";
        urls << "file://" << file.getFullPathName() << "\n";
    }

    EXPECT_EQ (findDroppedAudioFilePaths (paths.toString() + urls.toString()), expected);
}
