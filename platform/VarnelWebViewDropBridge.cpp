#include "VarnelWebViewDropBridge.h"

struct VarnelWebViewDropBridge::Impl
{
    explicit Impl (Callbacks callbacks)
        : core (std::move (callbacks))
    {
    }

    ~Impl()
    {
        // Silence first: undoing the hook must not call back into a closing editor.
        core.disconnect();
        hook.reset();
    }

    varnel::WebViewDropBridgeCore core;
    std::unique_ptr<varnel::WebViewDropHook> hook;
};

VarnelWebViewDropBridge::VarnelWebViewDropBridge() = default;
VarnelWebViewDropBridge::~VarnelWebViewDropBridge() = default;

void VarnelWebViewDropBridge::install (juce::Component& searchRoot, Callbacks callbacks)
{
    installWith ([&searchRoot] (varnel::WebViewDropBridgeCore& core)
                 { return varnel::createWebViewDropHook (searchRoot, core); },
                 std::move (callbacks));
}

void VarnelWebViewDropBridge::installWith (const HookFactory& hookWebView, Callbacks callbacks)
{
    // The old installation is torn down (its web view's class restored) before the new one hooks.
    impl = std::make_unique<Impl> (std::move (callbacks));
    impl->hook = hookWebView (impl->core);

    if (impl->hook == nullptr)
    {
        impl->core.sendDiagnostic ("mac-webview-drop-bridge-unavailable", {});
        return;
    }

    // Without details: the drag pasteboard still holds whatever the user last
    // dragged anywhere, which is none of the page's business.
    impl->core.sendDiagnostic ("mac-webview-drop-bridge-installed", {});
}

void VarnelWebViewDropBridge::uninstall()
{
    impl.reset();
}

void VarnelWebViewDropBridge::setEnabled (bool shouldBeEnabled)
{
    if (impl == nullptr)
        return;

    impl->core.setEnabled (shouldBeEnabled);

    if (! shouldBeEnabled && impl->hook != nullptr)
        impl->hook->hideOverlay();
}

bool VarnelWebViewDropBridge::isInstalled() const
{
    return impl != nullptr && impl->hook != nullptr;
}

bool VarnelWebViewDropBridge::showOverlay (bool accepted)
{
    return isInstalled() && impl->hook->showOverlay (accepted);
}

bool VarnelWebViewDropBridge::hideOverlay()
{
    return isInstalled() && impl->hook->hideOverlay();
}
