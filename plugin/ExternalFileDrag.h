#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace varnel
{
/** Starts an operating-system drag of one file from the source component's window,
    as a copy (the receiver may not move it away). Returns whether a drag started:
    false when the file is missing, the component is not on screen or the window has
    no mouse event in progress to start from. onDragEnded runs on the message thread
    when a started drag has ended, after any drop it made. */
bool startExternalFileDrag (juce::Component& source, const juce::File& file, std::function<void()> onDragEnded = {});
} // namespace varnel
