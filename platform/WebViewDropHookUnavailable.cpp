#include "VarnelWebViewDropBridge.h"

namespace varnel
{
// Only the macOS web view is hooked; elsewhere the editor's drop catcher takes drops.
std::unique_ptr<WebViewDropHook> createWebViewDropHook (juce::Component&, WebViewDropBridgeCore&)
{
    return nullptr;
}

void markStartedDragAsOwn() {}
} // namespace varnel
