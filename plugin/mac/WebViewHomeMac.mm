// What the web view's home needs to know from AppKit on macOS: which system it
// runs on and which application hosts the plug-in. Which store an editor uses is
// decided in WebViewHome.cpp.
#import <Foundation/Foundation.h>

#include "../WebViewHome.h"

namespace varnel::WebViewHome {
namespace {
juce::String toJuce(NSString *text) {
  return text != nil ? juce::String::fromUTF8([text UTF8String])
                     : juce::String();
}
} // namespace

bool canChooseDataStore() {
  if (@available(macOS 14.0, *))
    return true;

  return false;
}

// As WebKit names the application whose data it keeps.
juce::String getThisHostApplicationIdentity() {
  return getHostApplicationIdentity(
      toJuce([[NSBundle mainBundle] bundleIdentifier]),
      toJuce([[NSProcessInfo processInfo] processName]));
}
} // namespace varnel::WebViewHome
