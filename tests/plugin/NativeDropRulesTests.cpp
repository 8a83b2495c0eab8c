#include "NativeDropRules.h"

#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

using varnel::test::toJson;

TEST (NativeDropHandOff, RouteTest)
{
    const std::pair<const char*, bool> cases[] {
        { "https://app.example/vst", true },
        { "http://app.example/studio", true },
        { "https://app.example/vst/", true },
        { "https://app.example/studio/?a=1#top", true },
        { "https://app.example/vst#/other", true },
        { "  HTTPS://app.example:8443/vst  ", true },
        { "https://app.example/st%75dio", true },
        { "https://app.example/VST", false },
        { "https://app.example/vst/x", false },
        { "https://app.example/studio.html", false },
        { "https://app.example/vst%2Fx", false },
        { "https://app.example", false },
        { "https://app.example?x=1", false },
        { "file:///vst", false },
        { "ftp://app.example/vst", false },
        { "/vst", false },
        { "", false },
    };

    for (const auto& [url, expected] : cases)
        EXPECT_EQ (varnel::isNativeDropRoute (url), expected) << url;
}

TEST (NativeDropHandOff, EmitDelay)
{
    struct Case
    {
        bool bridgeInstalled, routeEnabled, received;
        int delayMs;
    };
    const Case cases[] {
        { false, false, false, 16 },
        { false, true, false, 16 },
        { true, false, false, 16 },
        { true, true, false, 160 },
        { false, false, true, 160 },
        { true, false, true, 160 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (varnel::chooseNativeFileDropDelayMs (c.bridgeInstalled, c.routeEnabled, c.received), c.delayMs)
            << c.bridgeInstalled << c.routeEnabled << c.received;
}

TEST (NativeDropHandOff, PayloadKeepsItsKeyOrderAndOptionalFields)
{
    EXPECT_EQ (toJson (varnel::makeNativeFileDropPayload ({}, 0)), R"({"files": [], "rejectedFileCount": 0})");
    EXPECT_EQ (toJson (varnel::makeNativeFileDropPayload ({}, 1, juce::String ("why"), juce::String ("text"))),
               R"({"files": [], "rejectedFileCount": 1, "message": "why", "textPreview": "text"})");
    // A bridge failure without words, or text that trims to nothing, still says so.
    EXPECT_EQ (toJson (varnel::makeNativeFileDropPayload ({}, 1, juce::String(), juce::String())),
               R"({"files": [], "rejectedFileCount": 1, "message": "", "textPreview": ""})");
}

TEST (NativeDropHandOff, DescribesPathsWithoutOpeningThem)
{
    const juce::TemporaryFile dir;
    const auto root = dir.getFile();
    ASSERT_TRUE (root.createDirectory());
    const auto wav = root.getChildFile ("take 1.wav");
    ASSERT_TRUE (wav.replaceWithText ("RIFF0123"));
    ASSERT_TRUE (root.getChildFile ("folder.wav").createDirectory());

    const juce::StringArray paths { wav.getFullPathName(),
                                    root.getChildFile ("notes.txt").getFullPathName(),
                                    root.getChildFile ("folder.wav").getFullPathName(),
                                    "relative/clip.wav" };
    const auto descriptions = varnel::describeDroppedFiles (paths);
    ASSERT_EQ (descriptions.size(), 4);

    EXPECT_EQ (toJson (descriptions[0]), R"({"name": "take 1.wav", "path": ")" + wav.getFullPathName() + R"(", "exists": true, "size": 8, "supportedAudio": true})");

    struct Expected
    {
        const char* name;
        bool exists, supported;
    };
    const Expected rest[] { { "notes.txt", false, false }, { "folder.wav", false, false }, { "clip.wav", false, false } };

    for (int i = 1; i < 4; ++i)
    {
        EXPECT_EQ (descriptions[i]["name"].toString(), rest[i - 1].name);
        EXPECT_EQ (descriptions[i]["path"].toString(), paths[i]);
        EXPECT_EQ ((bool) descriptions[i]["exists"], rest[i - 1].exists) << paths[i];
        EXPECT_EQ ((juce::int64) descriptions[i]["size"], 0) << paths[i];
        EXPECT_EQ ((bool) descriptions[i]["supportedAudio"], rest[i - 1].supported) << paths[i];
    }

    root.deleteRecursively();
}
