#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Covers the editor while the hosted page loads: the logo and version label,
    and after 6 s the stall texts with the browser's status summary. */
class VarnelLoadingComponent : public juce::Component,
                               private juce::Timer
{
public:
    VarnelLoadingComponent();

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;

    /** Paints as if "now" were the given millisecond-counter value; paint() uses the real counter. */
    void paintAt (juce::Graphics& g, juce::uint32 nowMs);

    /** "VST v1.2.0" for the release tag "vst-v1.2.0"; empty for "dev" or no tag. */
    static juce::String makeVersionLabel (const juce::String& releaseTag);

    void startRepaintTimer()  { startTimerHz (1); }

    juce::String statusText;
    juce::uint32 shownAtMs = 0;

    static constexpr juce::uint32 stallThresholdMs = 6000;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnelLoadingComponent)
};
