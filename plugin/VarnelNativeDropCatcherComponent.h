#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A full-window drop target put in front of everything while a DAW drag is
    under way, because the web view cannot take such a drag reliably. */
class VarnelNativeDropCatcherComponent : public juce::Component
    , public juce::FileDragAndDropTarget
    , public juce::TextDragAndDropTarget
    , private juce::Timer
{
public:
    VarnelNativeDropCatcherComponent();

    std::function<void (const juce::StringArray&)> onFilesDropped;
    std::function<void (juce::String)> onTextDropped;
    std::function<void()> onDragCancelled;

    /** Shows the waiting state and gives a drag catcherIdleTimeoutMs to enter or move. */
    void showWaiting();

    /** Shows that a drop has landed; the idle timer stops. */
    void showReceived();

    /** Stops waiting for a drag, without calling onDragCancelled. */
    void stopWaiting();

    /** A drop has landed since the catcher last showed the waiting state. */
    bool hasReceived() const { return received; }

    // The idle timer, for tests.
    using juce::Timer::getTimerInterval;
    using juce::Timer::isTimerRunning;

    void paint (juce::Graphics& g) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDragEnter (const juce::String& text, int x, int y) override;
    void textDragMove (const juce::String& text, int x, int y) override;
    void textDragExit (const juce::String& text) override;
    void textDropped (const juce::String& text, int x, int y) override;

    void timerCallback() override;

private:
    void restartIdleTimer();
    void cancelDrag();

    bool received = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnelNativeDropCatcherComponent)
};
