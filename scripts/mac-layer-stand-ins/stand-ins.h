// Declarations GNUstep lacks, with the signatures of the macOS SDK, so that the
// AppKit layer can be type-checked on Linux. Included before the file checked.
#import <AppKit/AppKit.h>
#include <objc/runtime.h>

#include <juce_gui_extra/juce_gui_extra.h>

APPKIT_EXPORT NSString* const NSPasteboardTypeFileURL;
APPKIT_EXPORT NSString* const NSPasteboardNameDrag;
APPKIT_EXPORT NSString* const NSPasteboardURLReadingFileURLsOnlyKey;

@class NSPasteboardItem;

@interface NSPasteboard (MacOnly)
- (NSArray*) readObjectsForClasses: (NSArray*) classArray options: (NSDictionary*) options;
@property (readonly, copy) NSArray<NSPasteboardItem*>* pasteboardItems;
@end

@interface NSFilePromiseReceiver : NSObject
@property (class, readonly, copy) NSArray<NSString*>* readableDraggedTypes;
@property (readonly, copy) NSArray<NSString*>* fileTypes;
@property (readonly, copy) NSArray<NSString*>* fileNames;
- (void) receivePromisedFilesAtDestination: (NSURL*) destinationDir
                                   options: (NSDictionary*) options
                            operationQueue: (NSOperationQueue*) operationQueue
                                    reader: (void (^) (NSURL* fileURL, NSError* errorOrNil)) reader;
@end

// GCC's Objective-C runtime has no associated objects.
typedef uintptr_t objc_AssociationPolicy;
enum { OBJC_ASSOCIATION_ASSIGN = 0, OBJC_ASSOCIATION_RETAIN_NONATOMIC = 1 };
extern "C" void objc_setAssociatedObject (id object, const void* key, id value, objc_AssociationPolicy policy);
extern "C" id objc_getAssociatedObject (id object, const void* key);

namespace juce
{
class NSViewComponent : public Component
{
public:
    void* getView() const;
};
}
