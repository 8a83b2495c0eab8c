#include "VarnelNativeDropCatcherComponent.h"

#include "BrandColourPainting.h"
#include "NativeDropRules.h"
#include "Utf8Text.h"

namespace
{
constexpr float inset = 32.0f;
constexpr float cornerRadius = 10.0f;
} // namespace

VarnelNativeDropCatcherComponent::VarnelNativeDropCatcherComponent()
{
    setOpaque (true);
    setInterceptsMouseClicks (true, true);
    setAlwaysOnTop (true);
}

void VarnelNativeDropCatcherComponent::paint (juce::Graphics& g)
{
    g.fillAll (varnel::toJuceColour (varnel::BrandColours::background));

    const auto areaW = juce::jmax (0.0f, (float) getWidth() - 2.0f * inset);
    const auto areaH = juce::jmax (0.0f, (float) getHeight() - 2.0f * inset);
    const auto w = juce::jmin (620.0f, areaW);
    const auto h = juce::jmin (260.0f, areaH);
    const auto x = inset + (areaW - w) / 2.0f;
    const auto y = inset + (areaH - h) / 2.0f;

    g.setColour (varnel::toJuceColour (varnel::BrandColours::card));
    g.fillRoundedRectangle (x, y, w, h, cornerRadius);

    g.setColour (varnel::toJuceColour (received ? varnel::BrandColours::received : varnel::BrandColours::accent));
    g.drawRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), cornerRadius, 2.0f);

    g.setColour (varnel::toJuceColour (varnel::BrandColours::title));
    g.setFont (juce::Font (juce::FontOptions (21.0f, juce::Font::bold)));
    g.drawFittedText (received ? "Audio received" : "Drop audio here to import it",
                      juce::roundToInt (x + inset),
                      juce::roundToInt (y + inset),
                      juce::roundToInt (juce::jmax (0.0f, w - 2.0f * inset)),
                      juce::roundToInt (juce::jmax (0.0f, h - 2.0f * inset)),
                      juce::Justification::centred,
                      1);
}

bool VarnelNativeDropCatcherComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    // DAWs offer all kinds of files; the editor sorts out what it can stage.
    return true;
}

void VarnelNativeDropCatcherComponent::fileDragEnter (const juce::StringArray&, int, int) { restartIdleTimer(); }
void VarnelNativeDropCatcherComponent::fileDragMove (const juce::StringArray&, int, int) { restartIdleTimer(); }
void VarnelNativeDropCatcherComponent::fileDragExit (const juce::StringArray&) { cancelDrag(); }

void VarnelNativeDropCatcherComponent::filesDropped (const juce::StringArray& files, int, int)
{
    showReceived();

    if (onFilesDropped != nullptr)
        onFilesDropped (varnel::makeWellFormedTexts (files));
}

bool VarnelNativeDropCatcherComponent::isInterestedInTextDrag (const juce::String& text)
{
    return text.isNotEmpty();
}

void VarnelNativeDropCatcherComponent::textDragEnter (const juce::String&, int, int) { restartIdleTimer(); }
void VarnelNativeDropCatcherComponent::textDragMove (const juce::String&, int, int) { restartIdleTimer(); }
void VarnelNativeDropCatcherComponent::textDragExit (const juce::String&) { cancelDrag(); }

void VarnelNativeDropCatcherComponent::textDropped (const juce::String& text, int, int)
{
    showReceived();

    if (onTextDropped != nullptr)
        onTextDropped (varnel::makeWellFormedText (text));
}

void VarnelNativeDropCatcherComponent::timerCallback()
{
    cancelDrag();
}

void VarnelNativeDropCatcherComponent::restartIdleTimer()
{
    startTimer (varnel::NativeDropTiming::catcherIdleTimeoutMs);
}

void VarnelNativeDropCatcherComponent::cancelDrag()
{
    stopTimer();

    if (onDragCancelled != nullptr)
        onDragCancelled();
}

void VarnelNativeDropCatcherComponent::showWaiting()
{
    received = false;
    restartIdleTimer();
    repaint();
}

void VarnelNativeDropCatcherComponent::showReceived()
{
    received = true;
    stopTimer();
    repaint();
}

void VarnelNativeDropCatcherComponent::stopWaiting()
{
    stopTimer();
}
