// Stand-in for the one WebKit class the drop hook names.
#import <AppKit/AppKit.h>

@interface WKWebView : NSView
@end
