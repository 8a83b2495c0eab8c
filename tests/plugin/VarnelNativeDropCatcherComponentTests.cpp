#include "VarnelNativeDropCatcherComponent.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour background { 0xff07070a };
const juce::Colour card { 0xff16161b };
const juce::Colour green { 0xff40d273 }; // the drop overlay's green
const juce::Colour orangeRed { 0xffff5733 };
const juce::Colour label { 0xfff7f7f8 };

juce::Image paintCatcher (int width, int height, bool received)
{
    VarnelNativeDropCatcherComponent catcher;
    catcher.setSize (width, height);
    if (received)
        catcher.showReceived();

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    catcher.paintEntireComponent (g, false);
    return image;
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y) == colour ? 1 : 0;

    return count;
}
} // namespace

TEST (VarnelNativeDropCatcherComponent, PaintsACentredCardOutlinedByState)
{
    // 840 x 600: the card is 620 x 260 at (110, 170).
    for (const auto received : { false, true })
    {
        const auto image = paintCatcher (840, 600, received);
        const auto outline = received ? green : orangeRed;
        const auto other = received ? orangeRed : green;

        EXPECT_EQ (image.getPixelAt (5, 5), background);
        EXPECT_EQ (image.getPixelAt (108, 300), background);
        EXPECT_EQ (image.getPixelAt (110, 300), outline) << received;
        EXPECT_EQ (image.getPixelAt (729, 300), outline) << received;
        EXPECT_EQ (image.getPixelAt (420, 170), outline) << received;
        EXPECT_EQ (image.getPixelAt (420, 429), outline) << received;
        EXPECT_EQ (image.getPixelAt (420, 431), background);
        EXPECT_EQ (image.getPixelAt (120, 180), card);
        EXPECT_EQ (image.getPixelAt (110, 170), background) << "rounded corner";
        EXPECT_EQ (countPixels (image, image.getBounds(), other), 0);

        // The label is drawn inside the card, inset by 32, on one line around the middle.
        EXPECT_GT (countPixels (image, { 142, 280, 556, 40 }, label), 20) << received;
        EXPECT_EQ (countPixels (image, { 0, 0, 840, 260 }, label), 0);
        EXPECT_EQ (countPixels (image, { 0, 340, 840, 260 }, label), 0);
    }

    // The longer waiting text is wider than "Audio received".
    const auto widthOfLabel = [] (const juce::Image& image)
    {
        int left = image.getWidth(), right = 0;

        for (int y = 280; y < 320; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) == label)
                    left = juce::jmin (left, x), right = juce::jmax (right, x);

        return right - left;
    };

    EXPECT_GT (widthOfLabel (paintCatcher (840, 600, false)), widthOfLabel (paintCatcher (840, 600, true)));
}

TEST (VarnelNativeDropCatcherComponent, TinyWindowsPaintOnlyTheBackground)
{
    const auto image = paintCatcher (60, 60, false);
    EXPECT_EQ (countPixels (image, image.getBounds(), background), 60 * 60);
}

TEST (VarnelNativeDropCatcherComponent, DragsRestartTheIdleTimerAndDropsMarkReceived)
{
    VarnelNativeDropCatcherComponent catcher;
    EXPECT_TRUE (catcher.isOpaque());
    EXPECT_TRUE (catcher.isAlwaysOnTop());

    juce::StringArray droppedFiles;
    juce::String droppedText;
    int cancels = 0;
    catcher.onFilesDropped = [&] (const juce::StringArray& files)
    { droppedFiles = files; };
    catcher.onTextDropped = [&] (juce::String text)
    { droppedText = text; };
    catcher.onDragCancelled = [&]
    { ++cancels; };

    EXPECT_TRUE (catcher.isInterestedInFileDrag ({ "/tmp/notes.txt" }));
    EXPECT_TRUE (catcher.isInterestedInTextDrag ("x"));
    EXPECT_FALSE (catcher.isInterestedInTextDrag (""));

    catcher.fileDragEnter ({ "/a.wav" }, 0, 0);
    EXPECT_TRUE (catcher.isTimerRunning());
    EXPECT_EQ (catcher.getTimerInterval(), 6500);

    catcher.fileDragExit ({ "/a.wav" });
    EXPECT_FALSE (catcher.isTimerRunning());
    EXPECT_EQ (cancels, 1);

    catcher.textDragMove ("x", 0, 0);
    EXPECT_EQ (catcher.getTimerInterval(), 6500);
    catcher.timerCallback();
    EXPECT_FALSE (catcher.isTimerRunning());
    EXPECT_EQ (cancels, 2);

    catcher.fileDragMove ({ "/a.wav" }, 0, 0);
    catcher.filesDropped ({ "/a.wav", "/b.txt" }, 3, 4);
    EXPECT_TRUE (catcher.hasReceived());
    EXPECT_FALSE (catcher.isTimerRunning());
    EXPECT_EQ (droppedFiles, juce::StringArray ({ "/a.wav", "/b.txt" }));

    catcher.showWaiting();
    catcher.textDragEnter ("file:///a.wav", 0, 0);
    catcher.textDropped ("file:///a.wav", 0, 0);
    EXPECT_TRUE (catcher.hasReceived());
    EXPECT_FALSE (catcher.isTimerRunning());
    EXPECT_EQ (droppedText, "file:///a.wav");

    // Without callbacks a drop or exit is harmless.
    VarnelNativeDropCatcherComponent bare;
    bare.filesDropped ({ "/a.wav" }, 0, 0);
    bare.textDragExit ("x");
    bare.timerCallback();
    EXPECT_TRUE (bare.hasReceived());
}
