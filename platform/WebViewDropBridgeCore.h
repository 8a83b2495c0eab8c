#pragma once

#include <juce_core/juce_core.h>

#include "BrandColours.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace varnel
{
/** The pasteboard types the drop bridge registers for and accepts, by role. The
    platform layer maps each to its own type names; `promiseReceiverTypes` stands
    for every type a file-promise receiver can read. */
enum class DropPasteboardType
{
    string,
    fileContents,
    filenames,
    filesPromise,
    fileUrl,
    url,
    promiseReceiverTypes,
    ownDragMarker // not accepted: marks the drags this plug-in starts (getOwnDragPasteboardType)
};

/** The accepted types, in the order they are registered and offered to the pasteboard. */
const std::vector<DropPasteboardType>& getDropPasteboardTypes();

/** The private type every drag this plug-in starts carries on its pasteboard: the
    bundle identifier and ".own-drag", the same for each instance and either format,
    whose copies of this code share nothing else in one host. */
juce::String getOwnDragPasteboardType();

/** Drag operation bits, as the platform numbers them. */
namespace DragOperation
{
    constexpr unsigned none = 0, copy = 1, link = 2, generic = 4, privateOperation = 8, move = 16;
}

/** The operation answered to a drag source, from what its mask offers: Copy, else
    Generic, else Private, else Link, else Move (the drop only reads the file, so
    the least the source gives up comes first); none when it offers none of them.
    An operation outside the mask would refuse the drop. */
unsigned chooseDragOperation (unsigned sourceOperationMask);

/** Where a drag comes from, as the platform sees its source object. */
enum class DragSource
{
    otherApplication, // no source object in this process
    hostProcess, // the host's own views, another plug-in, or an instance of this one (its drag-out)
    webView, // a web view of this process or a view inside one: an in-page drag, or one from another editor's page
    pluginWindow // a view of this plug-in's own windows
};

/** What the platform finds out about a drag's source object. */
struct DragSourceFacts
{
    bool inThisProcess = false; // there is a source object: the platform gives none for another application's drag
    bool inHookedWebView = false; // the hooked web view or a view inside it
    bool inOtherWebView = false; // inside any other web view of this process: another editor's page, the host's
    bool isPluginWindow = false; // the view of one of this plug-in's windows
};

/** Classes a drag's source. A drag from any web view is the web view's own, as a
    browser treats a link, image or text dragged from one page onto another: it is
    never imported, whichever page started it. */
DragSource classifyDragSource (const DragSourceFacts& facts);

/** True when a drag goes to the web view's own handling instead of the bridge:
    the plug-in's own drags (in-page drags, its own windows) are never imported. */
bool isLeftToWebView (DragSource source);

/** True for a drag-out of an instance of this plug-in in this process, of either
    format (the framework starts it from a helper object, not a view, so its source
    reads as the host's): such a drag is refused, never imported. The marker alone
    does not decide: the plug-in in another host process is another application. */
bool isOwnDragOut (DragSource source, bool carriesOwnDragMarker);

/** The name a dropped file-contents item is written under. A blank name becomes
    "dropped-audio"; anything that would step out of the drop directory is cut
    to its last path component, since the name comes from the drag source. */
juce::String getDroppedContentsFileName (const juce::String& preferredFilename);

/** The temporary directory's "VarnelVST-Drops": drops are written below it. */
juce::File getDefaultDropsRoot();

/** A fresh drop directory: a new 32-digit UUID name under the root, made after
    this module's lease on the root is held. A failure to create it is left to the
    write into it to show. */
juce::File makeDropDirectory (const juce::File& dropsRoot);

/** True for a directory named as makeDropDirectory names them: what the sweep of
    the drops root looks at (a crashed host's or a failed promise's leftovers). */
bool isDropDirectory (const juce::File& entry);

/** Deletes each copy in ownedFiles that is not in takenFiles, and its drop
    directory once that is empty. Only entries below dropsRoot are touched: a
    copy nobody took would otherwise stay in the temporary folder. */
void deleteUntakenCopies (const juce::StringArray& ownedFiles, const juce::StringArray& takenFiles, const juce::File& dropsRoot);

/** The diagnostic details naming a pasteboard's types: { "types": [ ... ] }. */
juce::var makePasteboardTypesDetails (const juce::StringArray& typeNames);

/** The message for a drop that gave no file and no text. */
extern const char* const unreadableDropMessage;

//==============================================================================
/** One promised file as a receiver's reader reports it. */
struct PromisedFile
{
    juce::String path;
    bool isFileUrl = false;
    bool failed = false;
    juce::String errorDescription;
};

/** What a file-promise receiver says about the files it promises. Neither is
    reliable alone: a legacy promiser lists each file type only once however many
    files it writes, and the names are known only once the promise is called in. */
struct PromisedFileCounts
{
    int fileTypes = 0;
    int fileNames = 0;
};

/** How many files a batch waits for from one receiver: the larger count, at least 1. */
int countPromisedFiles (const PromisedFileCounts& counts);

/** A file-promise receiver on a drag pasteboard. */
class FilePromiseReceiver
{
public:
    virtual ~FilePromiseReceiver() = default;

    /** Asks for the files to be written into the destination. The reader runs
        later, once per promised file, on a thread of the platform's choosing. */
    virtual void receive (const juce::File& destination, std::function<void (const PromisedFile&)> reader) = 0;

    /** The counts as they stand once receive() has been called. */
    virtual PromisedFileCounts getPromisedFileCounts() const = 0;

    /** True when the pasteboard item of this promise carries a file URL as well:
        that file is read directly, and receiving the promise would bring it twice. */
    virtual bool isAlsoOfferedAsFileUrl() const = 0;
};

/** Runs work on the message thread. */
class MessageThreadQueue
{
public:
    virtual ~MessageThreadQueue() = default;

    /** Callable from any thread: the work runs soon after, on the message thread. */
    virtual void post (std::function<void()> work) = 0;

    /** Called on the message thread: the work runs there after the delay. */
    virtual void postAfter (int milliseconds, std::function<void()> work) = 0;
};

/** How long a promise batch waits without a file arriving before it completes
    with what it has: a promiser that promised more files than it writes must not
    leave the drop waiting for ever. A file that arrives later still (a long bounce)
    is handed over as a further drop of its own. */
constexpr int promiseBatchWatchdogMs = 30000;

/** Raw file contents on a drag pasteboard. */
class DroppedFileContents
{
public:
    virtual ~DroppedFileContents() = default;

    /** The name the source suggests; empty when it gives none. */
    virtual juce::String getPreferredFilename() const = 0;

    /** Writes the contents atomically to the file; false on failure. */
    virtual bool writeTo (const juce::File& target) = 0;
};

/** A drag's pasteboard. The platform object stays retained while this lives. */
class DropPasteboard
{
public:
    virtual ~DropPasteboard() = default;

    /** The pasteboard's type names, in its order (for diagnostics). */
    virtual juce::StringArray getTypeNames() const = 0;

    /** True when the pasteboard's type list contains this type. */
    virtual bool hasType (DropPasteboardType type) const = 0;

    /** True when the pasteboard can give any of these types. */
    virtual bool hasAvailableType (const std::vector<DropPasteboardType>& types) const = 0;

    /** The paths of the file URLs among the pasteboard's URL objects, in order. */
    virtual juce::StringArray readFileUrlPaths() = 0;

    /** The property list of the file-name list type: an array (elements of any
        kind) when it is one, otherwise void. */
    virtual juce::var readFilenamesPropertyList() = 0;

    /** The path of the pasteboard's URL when that is a file URL, otherwise empty. */
    virtual juce::String readUrlFilePath() = 0;

    /** The raw file contents item, or nullptr. */
    virtual std::unique_ptr<DroppedFileContents> readFileContents() = 0;

    /** The file-promise receivers, in order; empty when there are none. */
    virtual std::vector<std::unique_ptr<FilePromiseReceiver>> readFilePromiseReceivers() = 0;

    /** The plain-text string, or empty. */
    virtual juce::String readString() = 0;
};

//==============================================================================
/** What the drop bridge tells its owner. Any of them may be empty. */
struct WebViewDropCallbacks
{
    std::function<void()> onDragEntered;
    std::function<void()> onDragExited;
    std::function<void()> onDropAccepted;
    /** Answers the files the owner took; the bridge deletes its own copies among the rest. */
    std::function<juce::StringArray (const juce::StringArray& files, const juce::StringArray& ownedFiles)> onFilesReceived;
    std::function<void (juce::String text)> onTextReceived;
    std::function<void (juce::String message)> onDropFailed;
    std::function<void (juce::String type, juce::var details)> onDiagnostic;
};

/** Every decision of the web-view drop bridge: which drags it takes, what a drop
    yields, file-promise batches and the diagnostics. The platform layer calls it
    from the web view's drag-destination methods, on the main thread. */
class WebViewDropBridgeCore
{
public:
    explicit WebViewDropBridgeCore (WebViewDropCallbacks callbacks, juce::File dropsRoot = getDefaultDropsRoot());
    ~WebViewDropBridgeCore();

    /** Stops every callback, including those of file promises still outstanding. */
    void disconnect();

    void setEnabled (bool shouldBeEnabled) { enabled = shouldBeEnabled; }
    bool isEnabled() const { return enabled; }

    /** Promise results are handed to the message thread through this queue; until
        one is given, drops with only file promises are not read as promises. */
    void setMessageThreadQueue (std::shared_ptr<MessageThreadQueue> queue) { messageThread = std::move (queue); }

    /** The source is as the platform classes it; drags left to the web view never come here. */
    unsigned dragEntered (DropPasteboard* pasteboard, unsigned sourceOperationMask, DragSource source);

    /** Answers from the pasteboard tests made on entry: the pasteboard does not change during a drag. */
    unsigned dragUpdated (unsigned sourceOperationMask);
    void dragExited();
    void dragEnded();
    bool prepareForDrop (DropPasteboard* pasteboard);
    bool performDrop (std::shared_ptr<DropPasteboard> pasteboard);

    void sendDiagnostic (const juce::String& type, const juce::var& details);

    static bool isAcceptable (const DropPasteboard* pasteboard);

    /** Shared with pending file-promise readers, which may outlive this object. */
    struct SharedState
    {
        std::atomic<bool> alive { true };
        WebViewDropCallbacks callbacks;
    };

private:
    struct PromiseBatch;

    void reportDragLeft (const char* diagnosticType);
    bool receiveFilePromises (const std::shared_ptr<DropPasteboard>& pasteboard, const juce::var& pasteboardDetails, bool filesFoundDirectly);
    static void addPromisedFile (const std::shared_ptr<PromiseBatch>& batch, const PromisedFile& file);
    static void addLatePromisedFile (PromiseBatch& batch, const PromisedFile& file);
    static void armWatchdog (const std::shared_ptr<PromiseBatch>& batch);
    static void completeBatch (PromiseBatch& batch);

    std::shared_ptr<SharedState> sharedState;
    std::shared_ptr<MessageThreadQueue> messageThread;
    juce::File dropsRoot;
    bool enabled = false;
    bool dropPerformed = false;
    bool enteredAcceptable = false;
    bool enteredOwnDrag = false;

    JUCE_DECLARE_NON_COPYABLE (WebViewDropBridgeCore)
};

//==============================================================================
/** The drop overlay's look, computed from its size; the platform layer only draws it. */
using DropOverlayColour = BrandColour;

struct DropOverlayRect
{
    double x, y, width, height;
};

struct DropOverlayAppearance
{
    DropOverlayColour backdrop;
    DropOverlayRect panel;
    double cornerRadius;
    DropOverlayColour panelFill;
    DropOverlayColour outline;
    double outlineWidth;
    juce::String text;
    double fontSize;
    float textWhite, textAlpha; // a calibrated grey, not an RGB colour
};

DropOverlayAppearance getDropOverlayAppearance (double width, double height, bool accepted);

/** A rectangle of the text's measured size, centred on the panel. */
DropOverlayRect getDropOverlayTextArea (const DropOverlayRect& panel, double textWidth, double textHeight);

//==============================================================================
/** A class of the platform's object runtime, as an opaque handle. */
using RuntimeClass = const void*;

/** The object-runtime operations the subclass bookkeeping needs. */
class RuntimeClassOperations
{
public:
    virtual ~RuntimeClassOperations() = default;

    /** Makes and registers a subclass of base under the name, with the drag
        methods; nullptr when it cannot (the name is taken, for one). */
    virtual RuntimeClass createSubclass (RuntimeClass base, const juce::String& name) = 0;

    /** The registered class of that name, or nullptr. */
    virtual RuntimeClass findClass (const juce::String& name) = 0;

    /** Puts the drag methods on an existing class, replacing any it has. */
    virtual void replaceMethods (RuntimeClass existing) = 0;
};

/** The subclasses made for hooked web views: one per original class, shared by
    every hooked view of that class and kept for the life of the process, never
    disposed. The module's image is pinned when the first view is hooked (see
    pinThisModule), so their methods stay valid however the host unloads it; and
    neither closing an editor nor quitting the host asks the runtime anything (a
    disposal would have to scan every class of the host for ones derived from
    them). Message thread only. */
class RuntimeSubclassRegistry
{
public:
    /** uniquePart goes into every name, so that two copies of this module in one
        process (an AU and a VST3) never meet each other's classes. */
    RuntimeSubclassRegistry (RuntimeClassOperations& runtime, juce::String uniquePart);

    /** "VarnelDropBridge_", the base's address in hexadecimal, "_", the unique part. */
    juce::String getSubclassName (RuntimeClass base) const;

    /** The class to give a view of class base; base itself when no subclass can be
        had (then drops reach the web view's own handling). */
    RuntimeClass acquire (RuntimeClass base);

    /** The base a subclass of this registry was made for; nullptr for any other class. */
    RuntimeClass findBase (RuntimeClass subclass) const;

private:
    RuntimeClassOperations& runtime;
    juce::String uniquePart;
    std::map<RuntimeClass, RuntimeClass> subclasses; // by base

    JUCE_DECLARE_NON_COPYABLE (RuntimeSubclassRegistry)
};

//==============================================================================
/** A hooked web view, as the platform layer holds it. Destroying it undoes the
    hook: the view's class and drag handling come back, the overlay goes. */
class WebViewDropHook
{
public:
    virtual ~WebViewDropHook() = default;

    /** Shows the overlay in its waiting or received look; false when there is no overlay. */
    virtual bool showOverlay (bool accepted) = 0;

    /** Hides a visible overlay; false when there was none shown. */
    virtual bool hideOverlay() = 0;
};
} // namespace varnel
