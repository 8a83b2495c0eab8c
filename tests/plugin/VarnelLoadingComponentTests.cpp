#include "VarnelLoadingComponent.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour background { 0xff07070a };
const juce::Colour accent { 0xffff5733 };

struct Painted
{
    juce::Image image;

    bool isAccent (int x, int y) const { return image.getPixelAt (x, y) == accent; }
    bool isBackground (int x, int y) const { return image.getPixelAt (x, y) == background; }

    /** True when anything but the background was drawn inside the area. */
    bool hasInk (juce::Rectangle<int> area) const
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! isBackground (x, y))
                    return true;

        return false;
    }

    juce::Rectangle<int> inkBounds() const
    {
        juce::Rectangle<int> bounds;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (! isBackground (x, y))
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });

        return bounds;
    }
};

Painted paintOverlay (int width, int height, juce::uint32 shownAtMs, juce::uint32 nowMs, const juce::String& status)
{
    VarnelLoadingComponent overlay;
    overlay.setSize (width, height);
    overlay.show (status, shownAtMs);

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    overlay.paintAt (g, nowMs);
    return { image };
}

const juce::String status = "State: loading\nTarget: https://app.example/vst\nEvents: navigations=1";
} // namespace

TEST (VarnelLoadingComponent, BeforeTheStallOnlyLogoAndLabelAreDrawn)
{
    const auto painted = paintOverlay (840, 600, 1000, 1000 + 5999, status);

    // Six bars centred on y = 300; the first starts at x = 379.38.
    EXPECT_TRUE (painted.isAccent (383, 300));
    EXPECT_TRUE (painted.isBackground (378, 300));
    EXPECT_TRUE (painted.isAccent (383 + 2 * 15, 300 - 27)) << "the tall third bar reaches 28 px above the centre";
    EXPECT_TRUE (painted.isBackground (383, 300 - 6)) << "the first bar is only 8 px tall";

    EXPECT_TRUE (painted.hasInk ({ 372, 346, 96, 20 })) << "version label";
    EXPECT_EQ (painted.inkBounds().getBottom() <= 366, true) << "nothing below the label";
    EXPECT_TRUE (juce::Rectangle<int> (372, 268, 96, 98).contains (painted.inkBounds()));
}

TEST (VarnelLoadingComponent, AfterSixSecondsTheLogoMovesUpAndTheTextsAppear)
{
    const auto painted = paintOverlay (840, 600, 1000, 1000 + 6000, status);

    EXPECT_TRUE (painted.isAccent (383, 204));
    EXPECT_TRUE (painted.isBackground (383, 300));
    EXPECT_TRUE (painted.hasInk ({ 372, 250, 96, 20 })) << "version label";
    EXPECT_TRUE (painted.hasInk ({ 48, 326, 744, 30 })) << "title";
    EXPECT_TRUE (painted.hasInk ({ 48, 356, 744, 28 })) << "wait line";
    EXPECT_TRUE (painted.hasInk ({ 48, 392, 744, 168 })) << "status";
    EXPECT_FALSE (painted.hasInk ({ 0, 560, 840, 40 })) << "nothing below the status box";
    EXPECT_FALSE (painted.hasInk ({ 0, 0, 48, 600 })) << "left margin";
}

TEST (VarnelLoadingComponent, NoStallWithoutStatusOrWhileHidden)
{
    for (const auto& [shownAt, text] : { std::pair<juce::uint32, juce::String> { 1000, {} },
                                         std::pair<juce::uint32, juce::String> { 0, status } })
    {
        const auto painted = paintOverlay (840, 600, shownAt, 100000, text);
        EXPECT_TRUE (painted.isAccent (383, 300));
        EXPECT_FALSE (painted.hasInk ({ 0, 380, 840, 220 }));
    }
}

TEST (VarnelLoadingComponent, VersionLabelFromTheReleaseTag)
{
    const std::pair<const char*, const char*> cases[] {
        { "vst-v1.2.0", "VST v1.2.0" },
        { "VST-v2.0.0", "VST v2.0.0" },
        { " v3 ", "VST v3" },
        { "dev", "" },
        { "", "" },
        { "   ", "" },
    };

    for (const auto& [tag, label] : cases)
        EXPECT_EQ (VarnelLoadingComponent::makeVersionLabel (tag), label) << tag;
}
