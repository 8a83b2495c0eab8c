// The AppKit side of the web-view drop bridge: it adapts the pasteboard, file
// wrappers and file promises to the portable core, swaps the web view's class
// for one whose drag-destination methods call that core, and draws the overlay.
#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>
#include <objc/runtime.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include "../VarnelWebViewDropBridge.h"

#include <map>

namespace varnel
{
namespace
{
juce::String toJuce (NSString* text)  { return text != nil ? juce::String::fromUTF8 ([text UTF8String]) : juce::String(); }
NSString* toNS (const juce::String& text)  { return [NSString stringWithUTF8String: text.toRawUTF8()]; }
NSURL* toFileUrl (const juce::File& file)  { return [NSURL fileURLWithPath: toNS (file.getFullPathName())]; }

NSColor* toColour (const DropOverlayColour& c)
{
    return [NSColor colorWithCalibratedRed: c.red green: c.green blue: c.blue alpha: c.alpha];
}

NSArray* toPasteboardTypes (const std::vector<DropPasteboardType>& types)
{
    NSMutableArray* names = [NSMutableArray array];

    for (auto type : types)
    {
        switch (type)
        {
            case DropPasteboardType::string:                [names addObject: NSPasteboardTypeString]; break;
            case DropPasteboardType::fileContents:          [names addObject: NSFileContentsPboardType]; break;
            case DropPasteboardType::filenames:             [names addObject: NSFilenamesPboardType]; break;
            case DropPasteboardType::filesPromise:          [names addObject: NSFilesPromisePboardType]; break;
            case DropPasteboardType::fileUrl:               [names addObject: NSPasteboardTypeFileURL]; break;
            case DropPasteboardType::url:                   [names addObject: NSURLPboardType]; break;
            case DropPasteboardType::promiseReceiverTypes:  [names addObjectsFromArray: [NSFilePromiseReceiver readableDraggedTypes]]; break;
        }
    }

    return names;
}

juce::StringArray typeNamesOf (NSPasteboard* pasteboard)
{
    juce::StringArray names;

    for (id type in [pasteboard types])
        if ([type isKindOfClass: [NSString class]])
            names.add (toJuce (type));

    return names;
}

//==============================================================================
class MacDroppedFileContents : public DroppedFileContents
{
public:
    explicit MacDroppedFileContents (NSFileWrapper* w) : wrapper ([w retain]) {}
    ~MacDroppedFileContents() override  { [wrapper release]; }

    juce::String getPreferredFilename() const override  { return toJuce ([wrapper preferredFilename]); }

    bool writeTo (const juce::File& target) override
    {
        return [wrapper writeToURL: toFileUrl (target) options: NSFileWrapperWritingAtomic originalContentsURL: nil error: nullptr];
    }

private:
    NSFileWrapper* wrapper;
};

class MacFilePromiseReceiver : public FilePromiseReceiver
{
public:
    explicit MacFilePromiseReceiver (NSFilePromiseReceiver* r) : receiver ([r retain]) {}
    ~MacFilePromiseReceiver() override  { [receiver release]; }

    // One type per promised file; the reader runs once for each.
    int getPromisedFileCount() const override  { return (int) [[receiver fileTypes] count]; }

    void receive (const juce::File& destination, std::function<void (const PromisedFile&)> reader) override
    {
        [receiver receivePromisedFilesAtDestination: toFileUrl (destination)
                                            options: @{}
                                     operationQueue: [NSOperationQueue mainQueue]
                                             reader: ^(NSURL* fileUrl, NSError* error)
        {
            PromisedFile file;

            if (error != nil)
            {
                file.failed = true;
                file.errorDescription = toJuce ([error localizedDescription]);
            }
            else if (fileUrl != nil && [fileUrl isFileURL])
            {
                file.isFileUrl = true;
                file.path = toJuce ([fileUrl path]);
            }

            reader (file);
        }];
    }

private:
    NSFilePromiseReceiver* receiver;
};

class MacDropPasteboard : public DropPasteboard
{
public:
    explicit MacDropPasteboard (NSPasteboard* p) : pasteboard ([p retain]) {}
    ~MacDropPasteboard() override  { [pasteboard release]; }

    juce::StringArray getTypeNames() const override  { return typeNamesOf (pasteboard); }

    bool hasType (DropPasteboardType type) const override
    {
        for (id name in toPasteboardTypes ({ type }))
            if ([[pasteboard types] containsObject: name])
                return true;

        return false;
    }

    bool hasAvailableType (const std::vector<DropPasteboardType>& types) const override
    {
        return [pasteboard availableTypeFromArray: toPasteboardTypes (types)] != nil;
    }

    juce::StringArray readFileUrlPaths() override
    {
        juce::StringArray paths;
        NSArray* urls = [pasteboard readObjectsForClasses: @[ [NSURL class] ]
                                                  options: @{ NSPasteboardURLReadingFileURLsOnlyKey: [NSNumber numberWithBool: YES] }];

        for (id url in urls)
            if ([url isKindOfClass: [NSURL class]] && [url isFileURL])
                paths.add (toJuce ([url path]));

        return paths;
    }

    juce::var readFilenamesPropertyList() override
    {
        id list = [pasteboard propertyListForType: NSFilenamesPboardType];

        if (! [list isKindOfClass: [NSArray class]])
            return {};

        juce::Array<juce::var> names;
        for (id name in list)
            names.add ([name isKindOfClass: [NSString class]] ? juce::var (toJuce (name)) : juce::var());

        return names;
    }

    juce::String readUrlFilePath() override
    {
        NSURL* url = [NSURL URLFromPasteboard: pasteboard];
        return url != nil && [url isFileURL] ? toJuce ([url path]) : juce::String();
    }

    std::unique_ptr<DroppedFileContents> readFileContents() override
    {
        NSFileWrapper* wrapper = [pasteboard readFileWrapper];
        return wrapper != nil ? std::make_unique<MacDroppedFileContents> (wrapper) : nullptr;
    }

    std::vector<std::unique_ptr<FilePromiseReceiver>> readFilePromiseReceivers() override
    {
        std::vector<std::unique_ptr<FilePromiseReceiver>> receivers;

        for (id receiver in [pasteboard readObjectsForClasses: @[ [NSFilePromiseReceiver class] ] options: nil])
            if ([receiver isKindOfClass: [NSFilePromiseReceiver class]])
                receivers.push_back (std::make_unique<MacFilePromiseReceiver> (receiver));

        return receivers;
    }

    juce::String readString() override  { return toJuce ([pasteboard stringForType: NSPasteboardTypeString]); }

private:
    NSPasteboard* pasteboard;
};

//==============================================================================
char associationKey;

WebViewDropBridgeCore* coreOf (id webView)
{
    NSValue* value = objc_getAssociatedObject (webView, &associationKey);
    return value != nil ? static_cast<WebViewDropBridgeCore*> ([value pointerValue]) : nullptr;
}

std::unique_ptr<MacDropPasteboard> pasteboardOf (id<NSDraggingInfo> info)
{
    NSPasteboard* pasteboard = [info draggingPasteboard];
    return pasteboard != nil ? std::make_unique<MacDropPasteboard> (pasteboard) : nullptr;
}

// None of these call the web view's own handling: while hooked, drags never become page events.
NSDragOperation draggingEntered (id self, SEL, id<NSDraggingInfo> info)
{
    auto* core = coreOf (self);
    return core != nullptr ? core->dragEntered (pasteboardOf (info).get(), (unsigned) [info draggingSourceOperationMask]) : NSDragOperationNone;
}

NSDragOperation draggingUpdated (id self, SEL, id<NSDraggingInfo> info)
{
    auto* core = coreOf (self);
    return core != nullptr ? core->dragUpdated (pasteboardOf (info).get(), (unsigned) [info draggingSourceOperationMask]) : NSDragOperationNone;
}

void draggingExited (id self, SEL, id<NSDraggingInfo>)
{
    if (auto* core = coreOf (self))
        core->dragExited();
}

void draggingEnded (id self, SEL, id<NSDraggingInfo>)
{
    if (auto* core = coreOf (self))
        core->dragEnded();
}

BOOL prepareForDragOperation (id self, SEL, id<NSDraggingInfo> info)
{
    auto* core = coreOf (self);
    return core != nullptr && core->prepareForDrop (pasteboardOf (info).get()) ? YES : NO;
}

BOOL performDragOperation (id self, SEL, id<NSDraggingInfo> info)
{
    auto* core = coreOf (self);
    return core != nullptr && core->performDrop (pasteboardOf (info)) ? YES : NO;
}

void concludeDragOperation (id, SEL, id<NSDraggingInfo>) {}

// Lives for the process, like the classes it holds; main thread only.
std::map<Class, Class>& bridgeClasses()
{
    static auto* classes = new std::map<Class, Class>();
    return *classes;
}

Class bridgeClassFor (Class webViewClass)
{
    if (webViewClass == nil)
        return nil;

    auto& classes = bridgeClasses();
    if (auto known = classes.find (webViewClass); known != classes.end())
        return known->second;

    auto name = "VarnelDropBridge_" + juce::String::toHexString ((juce::int64) (juce::pointer_sized_int) webViewClass);
    Class subclass = objc_allocateClassPair (webViewClass, name.toRawUTF8(), 0);
    const bool isNew = subclass != nil;

    if (! isNew)
        subclass = objc_getClass (name.toRawUTF8());

    // Without a subclass the web view keeps its class. Its class is shared by every
    // web view in the process, so no methods are added to it.
    if (subclass == nil)
        return classes[webViewClass] = webViewClass;

    class_addMethod (subclass, @selector (draggingEntered:), (IMP) draggingEntered, "Q@:@");
    class_addMethod (subclass, @selector (draggingUpdated:), (IMP) draggingUpdated, "Q@:@");
    class_addMethod (subclass, @selector (draggingExited:), (IMP) draggingExited, "v@:@");
    class_addMethod (subclass, @selector (draggingEnded:), (IMP) draggingEnded, "v@:@");
    class_addMethod (subclass, @selector (prepareForDragOperation:), (IMP) prepareForDragOperation, "c@:@");
    class_addMethod (subclass, @selector (performDragOperation:), (IMP) performDragOperation, "c@:@");
    class_addMethod (subclass, @selector (concludeDragOperation:), (IMP) concludeDragOperation, "v@:@");

    if (isNew)
        objc_registerClassPair (subclass);

    return classes[webViewClass] = subclass;
}

NSView* findWebView (NSView* view)
{
    Class legacyWebView = NSClassFromString (@"WebView");

    if ([view isKindOfClass: [WKWebView class]] || (legacyWebView != nil && [view isKindOfClass: legacyWebView]))
        return view;

    for (NSView* subview in [view subviews])
        if (NSView* found = findWebView (subview))
            return found;

    return nil;
}

NSView* findWebView (juce::Component& component)
{
    if (auto* viewComponent = dynamic_cast<juce::NSViewComponent*> (&component))
        if (auto* view = (NSView*) viewComponent->getView())
            if (NSView* found = findWebView (view))
                return found;

    for (int i = 0; i < component.getNumChildComponents(); ++i)
        if (NSView* found = findWebView (*component.getChildComponent (i)))
            return found;

    return nil;
}
} // namespace
} // namespace varnel

//==============================================================================
@interface VarnelDropOverlayView : NSView
{
    BOOL _accepted;
}
@property (nonatomic) BOOL accepted;
@end

@implementation VarnelDropOverlayView
@synthesize accepted = _accepted;

- (BOOL) isOpaque                    { return NO; }
- (NSView*) hitTest: (NSPoint) point { juce::ignoreUnused (point); return nil; }

- (void) drawRect: (NSRect) dirtyRect
{
    juce::ignoreUnused (dirtyRect);
    const NSRect bounds = [self bounds];
    const auto look = varnel::getDropOverlayAppearance (bounds.size.width, bounds.size.height, _accepted);

    [varnel::toColour (look.backdrop) set];
    NSRectFill (bounds);

    NSBezierPath* panel = [NSBezierPath bezierPathWithRoundedRect: NSMakeRect (look.panel.x, look.panel.y,
                                                                               look.panel.width, look.panel.height)
                                                          xRadius: look.cornerRadius
                                                          yRadius: look.cornerRadius];
    [varnel::toColour (look.panelFill) set];
    [panel fill];
    [panel setLineWidth: look.outlineWidth];
    [varnel::toColour (look.outline) set];
    [panel stroke];

    NSDictionary* attributes = @{ NSFontAttributeName: [NSFont boldSystemFontOfSize: look.fontSize],
                                  NSForegroundColorAttributeName: [NSColor colorWithCalibratedWhite: look.textWhite alpha: look.textAlpha] };
    NSString* text = varnel::toNS (look.text);
    const NSSize size = [text sizeWithAttributes: attributes];
    const auto area = varnel::getDropOverlayTextArea (look.panel, size.width, size.height);
    [text drawInRect: NSMakeRect (area.x, area.y, area.width, area.height) withAttributes: attributes];
}
@end

//==============================================================================
namespace varnel
{
namespace
{
class MacWebViewDropHook : public WebViewDropHook
{
public:
    MacWebViewDropHook (NSView* view, WebViewDropBridgeCore& core)
        : webView (view), originalClass (object_getClass (view))
    {
        object_setClass (webView, bridgeClassFor (originalClass));
        objc_setAssociatedObject (webView, &associationKey, [NSValue valueWithPointer: &core], OBJC_ASSOCIATION_RETAIN_NONATOMIC);
        [webView registerForDraggedTypes: toPasteboardTypes (getDropPasteboardTypes())];

        overlay = [[VarnelDropOverlayView alloc] initWithFrame: [webView bounds]];
        [overlay setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
        [overlay setHidden: YES];
        [webView addSubview: overlay positioned: NSWindowAbove relativeTo: nil];
    }

    ~MacWebViewDropHook() override
    {
        objc_setAssociatedObject (webView, &associationKey, nil, OBJC_ASSOCIATION_ASSIGN);

        if (originalClass != nil)
            object_setClass (webView, originalClass);

        [overlay removeFromSuperview];
        [overlay release];
    }

    juce::StringArray getSystemDragPasteboardTypes() override
    {
        return typeNamesOf ([NSPasteboard pasteboardWithName: NSPasteboardNameDrag]);
    }

    bool showOverlay (bool accepted) override
    {
        if (overlay == nil)
            return false;

        [overlay setAccepted: accepted ? YES : NO];
        [overlay setHidden: NO];
        [overlay setNeedsDisplay: YES];
        return true;
    }

    bool hideOverlay() override
    {
        if (overlay == nil || [overlay isHidden])
            return false;

        [overlay setHidden: YES];
        return true;
    }

private:
    NSView* webView;   // not retained: the editor unhooks before its browser goes
    Class originalClass;
    VarnelDropOverlayView* overlay = nil;
};
} // namespace

std::unique_ptr<WebViewDropHook> createWebViewDropHook (juce::Component& searchRoot, WebViewDropBridgeCore& core)
{
    if (NSView* webView = findWebView (searchRoot))
        return std::make_unique<MacWebViewDropHook> (webView, core);

    return nullptr;
}
} // namespace varnel
