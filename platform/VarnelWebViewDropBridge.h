#pragma once

#include "WebViewDropBridgeCore.h"

namespace juce
{
class Component;
}

namespace varnel
{
/** Hooks the first platform web view inside the component for drops, or answers
    nullptr when there is none (always, where the platform has no such web view). */
std::unique_ptr<WebViewDropHook> createWebViewDropHook (juce::Component& searchRoot, WebViewDropBridgeCore& core);

/** Puts getOwnDragPasteboardType on the drag this plug-in has just started, so
    that no instance of it, in either format, imports it. Does nothing where the
    platform has no drop bridge. */
void markStartedDragAsOwn();
} // namespace varnel

/** Takes over the editor's web view as a drag destination, so that files dragged
    from the host arrive as native paths, and lays a drop overlay over it. Where
    no such web view exists, install reports "mac-webview-drop-bridge-unavailable"
    and everything else is harmless; the editor's drop catcher does the work. */
class VarnelWebViewDropBridge
{
public:
    using Callbacks = varnel::WebViewDropCallbacks;
    using HookFactory = std::function<std::unique_ptr<varnel::WebViewDropHook> (varnel::WebViewDropBridgeCore&)>;

    VarnelWebViewDropBridge();
    ~VarnelWebViewDropBridge();

    /** Replaces any earlier installation (its callbacks fall silent), then hooks
        the web view found in the component. */
    void install (juce::Component& searchRoot, Callbacks callbacks);

    /** install with the hooking step supplied by the caller. */
    void installWith (const HookFactory& hookWebView, Callbacks callbacks);

    /** Silences the callbacks and unhooks the web view; everything then answers as uninstalled. */
    void uninstall();

    void setEnabled (bool shouldBeEnabled);
    bool isInstalled() const;
    bool showOverlay (bool accepted);
    bool hideOverlay();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (VarnelWebViewDropBridge)
};
