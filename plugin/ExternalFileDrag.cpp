#include "ExternalFileDrag.h"

#include "VarnelWebViewDropBridge.h"

namespace varnel
{
bool startExternalFileDrag (juce::Component& source, const juce::File& file, std::function<void()> onDragEnded)
{
    // Without a window there is nothing to drag from; the framework would
    // assert before answering false.
    if (! file.existsAsFile() || ! source.isShowing() || source.getPeer() == nullptr)
        return false;

#if JUCE_LINUX || JUCE_BSD
    // X11 starts a drag by grabbing the pointer whether a button is held or not,
    // and would keep it until the next click; elsewhere the framework refuses by
    // itself when no mouse event is in progress.
    if (! juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
        return false;

    // X11 drags carry a text/uri-list, and the framework prefixes plain paths with
    // "file://" unescaped: a name with a space or "%" would reach the receiver as a
    // different path. An escaped URI is passed through as it is.
    const juce::StringArray files { juce::URL (file).toString (false) };
#else
    const juce::StringArray files { file.getFullPathName() };
#endif

    if (! juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, &source, std::move (onDragEnded)))
        return false;

    // So that no instance of the plug-in, of either format, takes it for an import on its way to the host.
    markStartedDragAsOwn();
    return true;
}
} // namespace varnel
