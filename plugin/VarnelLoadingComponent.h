#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Covers the editor while the hosted page loads: the logo and version label,
    and after 6 s the stall texts with the browser's status summary. */
class VarnelLoadingComponent : public juce::Component
    , private juce::Timer
{
public:
    VarnelLoadingComponent();

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;

    /** Paints as if "now" were the given millisecond-counter value; paint() uses the real counter. */
    void paintAt (juce::Graphics& g, juce::uint32 nowMs);

    /** "VST v1.2.0" for the release tag "vst-v1.2.0"; empty for "dev" or no tag. */
    static juce::String makeVersionLabel (const juce::String& releaseTag);

    /** Starts the overlay's clock afresh with the browser's status summary, and
        repaints it every second so the stall texts appear on time. */
    void show (const juce::String& status, juce::uint32 shownAtMs = juce::Time::getMillisecondCounter());

    /** Replaces the status summary shown once the page stalls. */
    void setStatus (const juce::String& status);
    juce::String getStatus() const { return statusText; }

    static constexpr juce::uint32 stallThresholdMs = 6000;

private:
    void timerCallback() override;

    juce::String statusText;
    juce::uint32 shownAtMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnelLoadingComponent)
};
