/*
 * Paints the opaque loading overlay: a six-bar logo centred in the component, a version label
 * under it, and, once the overlay has waited past the stall threshold with a status set, a stalled
 * message with the waited seconds and that status. The start time is set when the overlay becomes
 * visible or is passed to show, and cleared when it hides. A 1 Hz timer repaints so the seconds
 * count advances. paintAt takes the clock, so the same drawing runs with any time.
 */
#include "VarnelLoadingComponent.h"

#include "BrandColourPainting.h"
#include "BridgeEnvironment.h"

namespace
{
constexpr float logoWidth = 96.0f;
constexpr float logoHeight = 64.0f;
// The bars sit in a 96 by 64 box. The first starts about 7.38 in, and each of the others is one
// pitch (about 14.77) further on. The sixth ends near 88.62, which leaves the same 7.38 margin on
// the right.
constexpr float barWidth = 96.0f / 13.0f;
constexpr float barCorner = 48.0f / 13.0f;
constexpr float firstBarOffset = 48.0f - 40.615383f;
constexpr float barPitch = 14.769231f;
constexpr float barHeights[] { 8.0f, 18.0f, 56.0f, 34.0f, 22.0f, 13.0f };
} // namespace

VarnelLoadingComponent::VarnelLoadingComponent()
{
    setOpaque (true);
}

// For example, " vst-1.2 " becomes "VST 1.2". Empty and exactly "dev" give no label, and the
// prefix test ignores case.
juce::String VarnelLoadingComponent::makeVersionLabel (const juce::String& releaseTag)
{
    auto tag = releaseTag.trim();

    if (tag.isEmpty() || tag == "dev")
        return {};

    if (tag.startsWithIgnoreCase ("vst-"))
        tag = tag.substring (4);

    return "VST " + tag;
}

void VarnelLoadingComponent::visibilityChanged()
{
    if (isVisible())
    {
        // Zero means no start time yet, so a start passed to show before the overlay became
        // visible is kept.
        if (shownAtMs == 0)
            shownAtMs = juce::Time::getMillisecondCounter();

        startTimerHz (1);
    }
    else
    {
        stopTimer();
        shownAtMs = 0;
    }
}

void VarnelLoadingComponent::show (const juce::String& status, juce::uint32 shownAt)
{
    statusText = status;
    // A start of zero keeps the stalled message off.
    shownAtMs = shownAt;
    startTimerHz (1);
    repaint();
}

void VarnelLoadingComponent::setStatus (const juce::String& status)
{
    statusText = status;
    repaint();
}

void VarnelLoadingComponent::timerCallback()
{
    repaint();
}

void VarnelLoadingComponent::paint (juce::Graphics& g)
{
    paintAt (g, juce::Time::getMillisecondCounter());
}

void VarnelLoadingComponent::paintAt (juce::Graphics& g, juce::uint32 nowMs)
{
    const auto bounds = getLocalBounds();
    const auto width = bounds.getWidth();
    const auto height = bounds.getHeight();

    g.fillAll (varnel::toJuceColour (varnel::BrandColours::background));

    const auto elapsedMs = nowMs - shownAtMs;
    // Without a status the overlay stays logo-only, however long it waits.
    const auto stalled = shownAtMs != 0 && elapsedMs >= stallThresholdMs && statusText.isNotEmpty();

    const auto logoX = (float) bounds.getX() + ((float) width - logoWidth) * 0.5f;
    // When stalled, the logo moves up 96 px to make room for the text below it.
    const auto logoY = (float) bounds.getY() + ((float) height - logoHeight) * 0.5f - (stalled ? 96.0f : 0.0f);

    g.setColour (varnel::toJuceColour (varnel::BrandColours::accent));

    for (int k = 0; k < 6; ++k)
    {
        const auto barHeight = barHeights[k];
        g.fillRoundedRectangle (logoX + firstBarOffset + (float) k * barPitch,
                                logoY + 32.0f - barHeight * 0.5f,
                                barWidth,
                                barHeight,
                                barCorner);
    }

    const auto label = makeVersionLabel (varnel::getReleaseTag());
    // This is 14 px below the 64 px logo.
    const auto labelTop = juce::roundToInt (logoY + 78.0f);

    if (label.isNotEmpty())
    {
        g.setColour (varnel::toJuceColour (varnel::BrandColours::label));
        g.setFont (juce::FontOptions (13.0f));
        g.drawFittedText (label, juce::Rectangle<int> (juce::roundToInt (logoX), labelTop, 96, 20), juce::Justification::centred, 1);
    }

    if (! stalled)
        return;

    // For example, a width of 400 gives a margin of 33, and 800 gives 66, capped at 48.
    const auto margin = juce::jmin (width / 12, 48);
    const auto x = bounds.getX() + margin;
    const auto textWidth = juce::jmax (0, width - 2 * margin);
    const auto available = juce::jmax (0, height - 64);
    // Keeps 64 px free at the bottom, so top never passes available, and titleHeight below is
    // never negative.
    const auto top = juce::jmin (available, labelTop + 44);

    const auto titleHeight = juce::jmin (available - top, 30);
    g.setColour (varnel::toJuceColour (varnel::BrandColours::title));
    g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
    g.drawFittedText ("Still loading Varnel", juce::Rectangle<int> (x, bounds.getY() + top + 32, textWidth, titleHeight), juce::Justification::centredTop, 1);

    const auto waitTop = bounds.getY() + top + 32 + titleHeight;
    const auto waitHeight = juce::jmin (available - top - titleHeight, 28);
    g.setColour (varnel::toJuceColour (varnel::BrandColours::label));
    g.setFont (juce::FontOptions (14.0f));
    // Whole seconds, so 12,345 ms reads "12s".
    g.drawFittedText ("Waiting " + juce::String (elapsedMs / 1000) + "s for the WebView to report ready or an error.",
                      juce::Rectangle<int> (x, waitTop, textWidth, waitHeight),
                      juce::Justification::centredTop,
                      2);

    g.setColour (varnel::toJuceColour (varnel::BrandColours::status));
    g.setFont (juce::FontOptions (12.5f));
    // The status takes what height is left after the title, the wait line and 16 px of gaps,
    // floored at zero, with up to eight lines.
    g.drawFittedText (statusText,
                      juce::Rectangle<int> (x, waitTop + waitHeight + 8, textWidth, juce::jmax (0, available - top - titleHeight - waitHeight - 16)),
                      juce::Justification::centredTop,
                      8);
}
