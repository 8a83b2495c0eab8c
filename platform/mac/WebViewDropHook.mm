// The AppKit side of the web-view drop bridge: it adapts the pasteboard, file
// wrappers and file promises to the portable core, swaps the web view's class
// for one whose drag-destination methods call that core, and draws the overlay.
// Every decision (what a drag yields, where it comes from, own drags, promise
// batches) is the core's; this file only asks AppKit and the runtime.
#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>
#include <objc/runtime.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include "../ModuleImage.h"
#include "../VarnelWebViewDropBridge.h"

#include <string>
#include <vector>

#if __has_feature(objc_arc)
#error                                                                         \
    "WebViewDropHook.mm balances its retains by hand: compile it without ARC (-fno-objc-arc)"
#endif

namespace varnel {
namespace {
juce::String toJuce(NSString *text) {
  return text != nil ? juce::String::fromUTF8([text UTF8String])
                     : juce::String();
}
NSString *toNS(const juce::String &text) {
  return [NSString stringWithUTF8String:text.toRawUTF8()];
}
NSURL *toFileUrl(const juce::File &file) {
  return [NSURL fileURLWithPath:toNS(file.getFullPathName())];
}

NSColor *toColour(const DropOverlayColour &c) {
  return [NSColor colorWithCalibratedRed:c.red
                                   green:c.green
                                    blue:c.blue
                                   alpha:c.alpha];
}

Class toClass(RuntimeClass cls) { return (Class) const_cast<void *>(cls); }
RuntimeClass toRuntimeClass(Class cls) { return (RuntimeClass)cls; }

// DAWs still put these legacy types on the drag pasteboard, so they are read on
// purpose.
JUCE_BEGIN_IGNORE_DEPRECATION_WARNINGS
NSString *legacyFileContentsType() { return NSFileContentsPboardType; }
NSString *legacyFilenamesType() { return NSFilenamesPboardType; }
NSString *legacyFilesPromiseType() { return NSFilesPromisePboardType; }
NSString *legacyUrlType() { return NSURLPboardType; }
JUCE_END_IGNORE_DEPRECATION_WARNINGS

NSArray *toPasteboardTypes(const std::vector<DropPasteboardType> &types) {
  NSMutableArray *names = [NSMutableArray array];

  for (auto type : types) {
    switch (type) {
    case DropPasteboardType::string:
      [names addObject:NSPasteboardTypeString];
      break;
    case DropPasteboardType::fileContents:
      [names addObject:legacyFileContentsType()];
      break;
    case DropPasteboardType::filenames:
      [names addObject:legacyFilenamesType()];
      break;
    case DropPasteboardType::filesPromise:
      [names addObject:legacyFilesPromiseType()];
      break;
    case DropPasteboardType::fileUrl:
      [names addObject:NSPasteboardTypeFileURL];
      break;
    case DropPasteboardType::url:
      [names addObject:legacyUrlType()];
      break;
    case DropPasteboardType::promiseReceiverTypes:
      [names addObjectsFromArray:[NSFilePromiseReceiver readableDraggedTypes]];
      break;
    case DropPasteboardType::ownDragMarker:
      [names addObject:toNS(getOwnDragPasteboardType())];
      break;
    }
  }

  return names;
}

juce::StringArray typeNamesOf(NSPasteboard *pasteboard) {
  juce::StringArray names;

  for (id type in [pasteboard types])
    if ([type isKindOfClass:[NSString class]])
      names.add(toJuce(type));

  return names;
}

//==============================================================================
// Type encodings from @encode, so that they hold on every architecture of a
// universal build (BOOL is "c" on x86-64 and "B" on arm64).
template <typename Result, typename... Args>
std::string typeEncodingOf(Result (*)(id, SEL, Args...)) {
  std::string types(@encode(Result));
  types += @encode(id);
  types += @encode(SEL);
  ((types += @encode(Args)), ...);
  return types;
}

template <typename Result, typename... Args>
void putMethod(Class cls, SEL selector, Result (*function)(id, SEL, Args...),
               bool replaceExisting) {
  const auto types = typeEncodingOf(function);

  if (replaceExisting)
    class_replaceMethod(cls, selector, (IMP)function, types.c_str());
  else
    class_addMethod(cls, selector, (IMP)function, types.c_str());
}

// A random part for every run-time class name of this copy of the module, so an
// AU and a VST3 of the plug-in in one host never share a class.
const juce::String &moduleUniquePart() {
  static const auto part =
      juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
  return part;
}

//==============================================================================
class MacDroppedFileContents : public DroppedFileContents {
public:
  explicit MacDroppedFileContents(NSFileWrapper *w) : wrapper([w retain]) {}
  ~MacDroppedFileContents() override { [wrapper release]; }

  juce::String getPreferredFilename() const override {
    return toJuce([wrapper preferredFilename]);
  }

  bool writeTo(const juce::File &target) override {
    return [wrapper writeToURL:toFileUrl(target)
                       options:NSFileWrapperWritingAtomic
           originalContentsURL:nil
                         error:nullptr];
  }

private:
  NSFileWrapper *wrapper;
};

class MacFilePromiseReceiver : public FilePromiseReceiver {
public:
  MacFilePromiseReceiver(NSFilePromiseReceiver *r, NSOperationQueue *q,
                         bool fileUrlToo)
      : receiver([r retain]), readerQueue([q retain]),
        alsoOfferedAsFileUrl(fileUrlToo) {}

  ~MacFilePromiseReceiver() override {
    [receiver release];
    [readerQueue release];
  }

  void receive(const juce::File &destination,
               std::function<void(const PromisedFile &)> reader) override {
    NSOperationQueue *queue = readerQueue;

    [receiver receivePromisedFilesAtDestination:toFileUrl(destination)
        options:@{}
        operationQueue:queue
        reader:^(NSURL *fileUrl, NSError *error) {
          // Runs on the private queue, inside the file-coordinated read; the
          // core hands the result to the message thread. The block keeps the
          // queue.
          juce::ignoreUnused(queue);
          PromisedFile file;

          if (error != nil) {
            file.failed = true;
            file.errorDescription = toJuce([error localizedDescription]);
          } else if (fileUrl != nil && [fileUrl isFileURL]) {
            file.isFileUrl = true;
            file.path = toJuce([fileUrl path]);
          }

          reader(file);
        }];
  }

  PromisedFileCounts getPromisedFileCounts() const override {
    return {(int)[[receiver fileTypes] count],
            (int)[[receiver fileNames] count]};
  }

  bool isAlsoOfferedAsFileUrl() const override { return alsoOfferedAsFileUrl; }

private:
  NSFilePromiseReceiver *receiver;
  NSOperationQueue *readerQueue;
  bool alsoOfferedAsFileUrl;
};

class MacDropPasteboard : public DropPasteboard {
public:
  explicit MacDropPasteboard(NSPasteboard *p) : pasteboard([p retain]) {}
  ~MacDropPasteboard() override { [pasteboard release]; }

  juce::StringArray getTypeNames() const override {
    return typeNamesOf(pasteboard);
  }

  bool hasType(DropPasteboardType type) const override {
    for (id name in toPasteboardTypes({type}))
      if ([[pasteboard types] containsObject:name])
        return true;

    return false;
  }

  bool hasAvailableType(
      const std::vector<DropPasteboardType> &types) const override {
    return [pasteboard availableTypeFromArray:toPasteboardTypes(types)] != nil;
  }

  juce::StringArray readFileUrlPaths() override {
    juce::StringArray paths;
    NSArray *urls =
        [pasteboard readObjectsForClasses:@[ [NSURL class] ]
                                  options:@{
                                    NSPasteboardURLReadingFileURLsOnlyKey :
                                        [NSNumber numberWithBool:YES]
                                  }];

    for (id url in urls)
      if ([url isKindOfClass:[NSURL class]] && [url isFileURL])
        paths.add(toJuce([url path]));

    return paths;
  }

  juce::var readFilenamesPropertyList() override {
    id list = [pasteboard propertyListForType:legacyFilenamesType()];

    if (![list isKindOfClass:[NSArray class]])
      return {};

    juce::Array<juce::var> names;
    for (id name in list)
      names.add([name isKindOfClass:[NSString class]] ? juce::var(toJuce(name))
                                                      : juce::var());

    return names;
  }

  juce::String readUrlFilePath() override {
    NSURL *url = [NSURL URLFromPasteboard:pasteboard];
    return url != nil && [url isFileURL] ? toJuce([url path]) : juce::String();
  }

  std::unique_ptr<DroppedFileContents> readFileContents() override {
    NSFileWrapper *wrapper = [pasteboard readFileWrapper];
    return wrapper != nil ? std::make_unique<MacDroppedFileContents>(wrapper)
                          : nullptr;
  }

  std::vector<std::unique_ptr<FilePromiseReceiver>>
  readFilePromiseReceivers() override {
    std::vector<std::unique_ptr<FilePromiseReceiver>> receivers;

    // Promise readers run inside a file-coordinated read, and a provider
    // without a queue of its own writes on the main queue: when the host is the
    // provider, readers there could stall or deadlock it. They get a private
    // serial queue.
    NSOperationQueue *readerQueue = [[NSOperationQueue alloc] init];
    [readerQueue setMaxConcurrentOperationCount:1];

    // One receiver comes for each item that can be read as one, in the items'
    // order; only when the counts agree is it known which item each is of.
    NSArray *found =
        [pasteboard readObjectsForClasses:@[ [NSFilePromiseReceiver class] ]
                                  options:nil];
    const auto fileUrlsToo = promisingItemsWithFileUrls();
    const bool itemsKnown = [found count] == fileUrlsToo.size();
    size_t index = 0;

    for (id receiver in found) {
      if ([receiver isKindOfClass:[NSFilePromiseReceiver class]])
        receivers.push_back(std::make_unique<MacFilePromiseReceiver>(
            receiver, readerQueue, itemsKnown && fileUrlsToo[index]));

      ++index;
    }

    [readerQueue release];
    return receivers;
  }

  juce::String readString() override {
    return toJuce([pasteboard stringForType:NSPasteboardTypeString]);
  }

private:
  // For each item that carries a file promise, in order: whether it carries a
  // file URL as well.
  std::vector<bool> promisingItemsWithFileUrls() const {
    std::vector<bool> fileUrlsToo;
    NSArray *promiseTypes = [NSFilePromiseReceiver readableDraggedTypes];

    for (NSPasteboardItem *item in [pasteboard pasteboardItems])
      if ([item availableTypeFromArray:promiseTypes] != nil)
        fileUrlsToo.push_back(
            [[item types] containsObject:NSPasteboardTypeFileURL]);

    return fileUrlsToo;
  }

  NSPasteboard *pasteboard;
};

struct JuceMessageThread : MessageThreadQueue {
  void post(std::function<void()> work) override {
    juce::MessageManager::callAsync(std::move(work));
  }
  void postAfter(int milliseconds, std::function<void()> work) override {
    juce::Timer::callAfterDelay(milliseconds, std::move(work));
  }
};

//==============================================================================
char associationKey;

WebViewDropBridgeCore *coreOf(id webView) {
  NSValue *value = objc_getAssociatedObject(webView, &associationKey);
  return value != nil
             ? static_cast<WebViewDropBridgeCore *>([value pointerValue])
             : nullptr;
}

std::unique_ptr<MacDropPasteboard> pasteboardOf(id<NSDraggingInfo> info) {
  NSPasteboard *pasteboard = [info draggingPasteboard];
  return pasteboard != nil ? std::make_unique<MacDropPasteboard>(pasteboard)
                           : nullptr;
}

bool isWebView(NSView *view) {
  Class legacyWebView = NSClassFromString(@"WebView");

  return [view isKindOfClass:[WKWebView class]] ||
         (legacyWebView != nil && [view isKindOfClass:legacyWebView]);
}

bool isInsideAnyWebView(NSView *view) {
  for (; view != nil; view = [view superview])
    if (isWebView(view))
      return true;

  return false;
}

bool isPluginWindowView(NSView *view) {
  for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    if (auto *peer = juce::ComponentPeer::getPeer(i))
      if ((NSView *)peer->getNativeHandle() == view)
        return true;

  return false;
}

// What the source object is; the core decides what that makes the drag. A web
// view's own drags (WebKit starts them from the WKWebView) are told apart from
// the plug-in's drag-out, which starts from a helper object that is no view.
DragSource sourceOf(id<NSDraggingInfo> info, NSView *webView) {
  id source = [info draggingSource];
  DragSourceFacts facts;
  facts.inThisProcess = source != nil;

  if ([source isKindOfClass:[NSView class]]) {
    NSView *view = source;
    facts.inHookedWebView = [view isDescendantOf:webView];
    facts.inOtherWebView = !facts.inHookedWebView && isInsideAnyWebView(view);
    facts.isPluginWindow = isPluginWindowView(view);
  }

  return classifyDragSource(facts);
}

void putDragMethods(Class cls, bool replaceExisting);

struct ObjCRuntime : RuntimeClassOperations {
  RuntimeClass createSubclass(RuntimeClass base,
                              const juce::String &name) override {
    Class subclass = objc_allocateClassPair(toClass(base), name.toRawUTF8(), 0);

    if (subclass == nil)
      return nullptr;

    putDragMethods(subclass, false);
    objc_registerClassPair(subclass);
    return toRuntimeClass(subclass);
  }

  RuntimeClass findClass(const juce::String &name) override {
    return toRuntimeClass((Class)objc_getClass(name.toRawUTF8()));
  }
  void replaceMethods(RuntimeClass existing) override {
    putDragMethods(toClass(existing), true);
  }
};

// Main thread only, like everything that hooks or unhooks.
RuntimeSubclassRegistry &subclassRegistry() {
  static ObjCRuntime runtime;
  static RuntimeSubclassRegistry registry(runtime, moduleUniquePart());
  return registry;
}

// The class the bridge subclassed for this view. Found from the registry, never
// from the view's class alone: another swizzle may sit on top of the bridge's.
Class originalClassOf(id self) {
  for (Class cls = object_getClass(self); cls != nil;
       cls = class_getSuperclass(cls))
    if (auto base = subclassRegistry().findBase(toRuntimeClass(cls)))
      return toClass(base);

  return nil;
}

template <typename Result, typename... Args>
Result forwardToWebView(id self, SEL selector, Result neutral, Args... args) {
  if (Class original = originalClassOf(self))
    if (Method method = class_getInstanceMethod(original, selector))
      return ((Result(*)(id, SEL, Args...))method_getImplementation(method))(
          self, selector, args...);

  return neutral;
}

template <typename... Args>
void passToWebView(id self, SEL selector, Args... args) {
  if (Class original = originalClassOf(self))
    if (Method method = class_getInstanceMethod(original, selector))
      ((void (*)(id, SEL, Args...))method_getImplementation(method))(
          self, selector, args...);
}

// The bridge's core, or nullptr when the drag goes to the web view's own
// handling: none is attached, or the drag is an in-page one or from the
// plug-in's windows.
WebViewDropBridgeCore *bridgeFor(id self, id<NSDraggingInfo> info,
                                 DragSource source) {
  auto *core = coreOf(self);
  return core != nullptr && !isLeftToWebView(source) ? core : nullptr;
}

WebViewDropBridgeCore *bridgeFor(id self, id<NSDraggingInfo> info) {
  return bridgeFor(self, info, sourceOf(info, self));
}

// Drags the bridge takes never reach the web view's own handling, so they never
// become page events.
NSDragOperation draggingEntered(id self, SEL cmd, id<NSDraggingInfo> info) {
  const auto source = sourceOf(info, self);

  if (auto *core = bridgeFor(self, info, source))
    return core->dragEntered(pasteboardOf(info).get(),
                             (unsigned)[info draggingSourceOperationMask],
                             source);

  return forwardToWebView<NSDragOperation>(self, cmd, NSDragOperationNone,
                                           info);
}

NSDragOperation draggingUpdated(id self, SEL cmd, id<NSDraggingInfo> info) {
  if (auto *core = bridgeFor(self, info))
    return core->dragUpdated((unsigned)[info draggingSourceOperationMask]);

  return forwardToWebView<NSDragOperation>(self, cmd, NSDragOperationNone,
                                           info);
}

void draggingExited(id self, SEL cmd, id<NSDraggingInfo> info) {
  if (auto *core = bridgeFor(self, info))
    core->dragExited();
  else
    passToWebView(self, cmd, info);
}

void draggingEnded(id self, SEL cmd, id<NSDraggingInfo> info) {
  if (auto *core = bridgeFor(self, info))
    core->dragEnded();
  else
    passToWebView(self, cmd, info);
}

BOOL prepareForDragOperation(id self, SEL cmd, id<NSDraggingInfo> info) {
  if (auto *core = bridgeFor(self, info))
    return core->prepareForDrop(pasteboardOf(info).get()) ? YES : NO;

  return forwardToWebView<BOOL>(self, cmd, NO, info);
}

BOOL performDragOperation(id self, SEL cmd, id<NSDraggingInfo> info) {
  if (auto *core = bridgeFor(self, info))
    return core->performDrop(pasteboardOf(info)) ? YES : NO;

  return forwardToWebView<BOOL>(self, cmd, NO, info);
}

void concludeDragOperation(id self, SEL cmd, id<NSDraggingInfo> info) {
  if (bridgeFor(self, info) == nullptr)
    passToWebView(self, cmd, info);
}

void putDragMethods(Class cls, bool replaceExisting) {
  putMethod(cls, @selector(draggingEntered:), draggingEntered, replaceExisting);
  putMethod(cls, @selector(draggingUpdated:), draggingUpdated, replaceExisting);
  putMethod(cls, @selector(draggingExited:), draggingExited, replaceExisting);
  putMethod(cls, @selector(draggingEnded:), draggingEnded, replaceExisting);
  putMethod(cls, @selector(prepareForDragOperation:), prepareForDragOperation,
            replaceExisting);
  putMethod(cls, @selector(performDragOperation:), performDragOperation,
            replaceExisting);
  putMethod(cls, @selector(concludeDragOperation:), concludeDragOperation,
            replaceExisting);
}

NSView *findWebView(NSView *view) {
  if (isWebView(view))
    return view;

  for (NSView *subview in [view subviews])
    if (NSView *found = findWebView(subview))
      return found;

  return nil;
}

NSView *findWebView(juce::Component &component) {
  if (auto *viewComponent = dynamic_cast<juce::NSViewComponent *>(&component))
    if (auto *view = (NSView *)viewComponent->getView())
      if (NSView *found = findWebView(view))
        return found;

  for (int i = 0; i < component.getNumChildComponents(); ++i)
    if (NSView *found = findWebView(*component.getChildComponent(i)))
      return found;

  return nil;
}

//==============================================================================
// The overlay's class is made at run time with this module's unique name: two
// copies of the plug-in in one host would otherwise define the same class. Like
// the web views' subclasses it is kept for the life of the process: an overlay
// may still exist when the host quits.
BOOL *acceptedFlagOf(id view) {
  Ivar ivar = class_getInstanceVariable(object_getClass(view), "accepted");
  return ivar != nullptr
             ? reinterpret_cast<BOOL *>(reinterpret_cast<char *>(view) +
                                        ivar_getOffset(ivar))
             : nullptr;
}

BOOL overlayIsOpaque(id, SEL) { return NO; }
NSView *overlayHitTest(id, SEL, NSPoint) {
  return nil;
} // never takes the mouse

void overlayDrawRect(id self, SEL, NSRect) {
  const NSRect bounds = [self bounds];
  const auto *accepted = acceptedFlagOf(self);
  const auto look = getDropOverlayAppearance(
      bounds.size.width, bounds.size.height, accepted != nullptr && *accepted);

  [toColour(look.backdrop) set];
  NSRectFill(bounds);

  NSBezierPath *panel = [NSBezierPath
      bezierPathWithRoundedRect:NSMakeRect(look.panel.x, look.panel.y,
                                           look.panel.width, look.panel.height)
                        xRadius:look.cornerRadius
                        yRadius:look.cornerRadius];
  [toColour(look.panelFill) set];
  [panel fill];
  [panel setLineWidth:look.outlineWidth];
  [toColour(look.outline) set];
  [panel stroke];

  NSDictionary *attributes = @{
    NSFontAttributeName : [NSFont boldSystemFontOfSize:look.fontSize],
    NSForegroundColorAttributeName :
        [NSColor colorWithCalibratedWhite:look.textWhite alpha:look.textAlpha]
  };
  NSString *text = toNS(look.text);
  const NSSize size = [text sizeWithAttributes:attributes];
  const auto area = getDropOverlayTextArea(look.panel, size.width, size.height);
  [text drawInRect:NSMakeRect(area.x, area.y, area.width, area.height)
      withAttributes:attributes];
}

struct OverlayViewClass {
  OverlayViewClass()
      : cls(objc_allocateClassPair(
            [NSView class],
            ("VarnelDropOverlayView_" + moduleUniquePart()).toRawUTF8(), 0)) {
    if (cls == nil)
      return;

    class_addIvar(cls, "accepted", sizeof(BOOL), 0, @encode(BOOL));
    putMethod(cls, @selector(isOpaque), overlayIsOpaque, false);
    putMethod(cls, @selector(hitTest:), overlayHitTest, false);
    putMethod(cls, @selector(drawRect:), overlayDrawRect, false);
    objc_registerClassPair(cls);
  }

  Class cls;
};

Class overlayViewClass() {
  static OverlayViewClass overlay;
  return overlay.cls;
}

//==============================================================================
class MacWebViewDropHook : public WebViewDropHook {
public:
  MacWebViewDropHook(NSView *view, WebViewDropBridgeCore &core)
      : webView(view), originalClass(object_getClass(view)),
        bridgeClass(
            toClass(subclassRegistry().acquire(toRuntimeClass(originalClass)))),
        originalDragTypes([[view registeredDraggedTypes] copy]) {
    object_setClass(webView, bridgeClass);
    objc_setAssociatedObject(webView, &associationKey,
                             [NSValue valueWithPointer:&core],
                             OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    [webView
        registerForDraggedTypes:toPasteboardTypes(getDropPasteboardTypes())];

    if (Class overlayClass = overlayViewClass()) {
      overlay = [[overlayClass alloc] initWithFrame:[webView bounds]];
      [overlay setAutoresizingMask:NSViewWidthSizable | NSViewHeightSizable];
      [overlay setHidden:YES];
      [webView addSubview:overlay positioned:NSWindowAbove relativeTo:nil];
    }
  }

  ~MacWebViewDropHook() override {
    objc_setAssociatedObject(webView, &associationKey, nil,
                             OBJC_ASSOCIATION_ASSIGN);

    // A swizzle that came on top since (key-value observing) keeps its class,
    // and with it the bridge's, which then forwards every drag to the web view.
    if (object_getClass(webView) == bridgeClass)
      object_setClass(webView, originalClass);

    [webView unregisterDraggedTypes];

    if ([originalDragTypes count] > 0)
      [webView registerForDraggedTypes:originalDragTypes];

    [originalDragTypes release];
    [overlay removeFromSuperview];
    [overlay release];
  }

  bool showOverlay(bool accepted) override {
    if (overlay == nil)
      return false;

    if (auto *flag = acceptedFlagOf(overlay))
      *flag = accepted ? YES : NO;

    [overlay setHidden:NO];
    [overlay setNeedsDisplay:YES];
    return true;
  }

  bool hideOverlay() override {
    if (overlay == nil || [overlay isHidden])
      return false;

    [overlay setHidden:YES];
    return true;
  }

private:
  NSView *webView; // not retained: the editor unhooks before its browser goes
  Class originalClass;
  Class bridgeClass;
  NSArray *originalDragTypes;
  NSView *overlay = nil;
};
} // namespace

std::unique_ptr<WebViewDropHook>
createWebViewDropHook(juce::Component &searchRoot,
                      WebViewDropBridgeCore &core) {
  NSView *webView = findWebView(searchRoot);

  // A view whose class was already swapped at run time (key-value observing
  // does that, and so would an earlier hook) is left alone: a second swap could
  // not be undone in the right order. The editor's drop catcher takes drops
  // instead.
  if (webView == nil || object_getClass(webView) != [webView class] ||
      subclassRegistry().findBase(toRuntimeClass(object_getClass(webView))) !=
          nullptr)
    return nullptr;

  // The classes made for the hook are never disposed: their methods must stay
  // mapped for as long as the process lives.
  pinThisModule();

  core.setMessageThreadQueue(std::make_shared<JuceMessageThread>());
  return std::make_unique<MacWebViewDropHook>(webView, core);
}

void markStartedDragAsOwn() {
  // The started drag's items are on the drag pasteboard already (they are put
  // there while the session begins; the drag itself moves at the next turn of
  // the run loop), so the marker joins its first item.
  NSPasteboard *pasteboard =
      [NSPasteboard pasteboardWithName:NSPasteboardNameDrag];
  NSString *type = toNS(getOwnDragPasteboardType());

  [pasteboard addTypes:@[ type ] owner:nil];
  [pasteboard setString:@"1" forType:type];
}
} // namespace varnel
