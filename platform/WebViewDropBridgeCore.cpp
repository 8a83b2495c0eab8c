#include "WebViewDropBridgeCore.h"

#include "BridgeEnvironment.h"
#include "FolderLease.h"

#include <algorithm>

namespace varnel
{
const char* const unreadableDropMessage = "Logic did not provide a readable audio file.";

const std::vector<DropPasteboardType>& getDropPasteboardTypes()
{
    static const std::vector<DropPasteboardType> types {
        DropPasteboardType::string,
        DropPasteboardType::fileContents,
        DropPasteboardType::filenames,
        DropPasteboardType::filesPromise,
        DropPasteboardType::fileUrl,
        DropPasteboardType::url,
        DropPasteboardType::promiseReceiverTypes
    };
    return types;
}

juce::String getOwnDragPasteboardType()
{
    return getBundleId() + ".own-drag";
}

unsigned chooseDragOperation (unsigned sourceOperationMask)
{
    for (auto operation : { DragOperation::copy, DragOperation::generic, DragOperation::privateOperation, DragOperation::link, DragOperation::move })
        if ((sourceOperationMask & operation) != 0)
            return operation;

    return DragOperation::none;
}

DragSource classifyDragSource (const DragSourceFacts& facts)
{
    if (! facts.inThisProcess)
        return DragSource::otherApplication;

    if (facts.inHookedWebView || facts.inOtherWebView)
        return DragSource::webView;

    return facts.isPluginWindow ? DragSource::pluginWindow : DragSource::hostProcess;
}

bool isLeftToWebView (DragSource source)
{
    return source == DragSource::webView || source == DragSource::pluginWindow;
}

bool isOwnDragOut (DragSource source, bool carriesOwnDragMarker)
{
    return source == DragSource::hostProcess && carriesOwnDragMarker;
}

int countPromisedFiles (const PromisedFileCounts& counts)
{
    return juce::jmax (1, counts.fileTypes, counts.fileNames);
}

juce::String getDroppedContentsFileName (const juce::String& preferredFilename)
{
    auto name = preferredFilename.fromLastOccurrenceOf ("/", false, false);

    if (name.trim().isEmpty() || name == "." || name == "..")
        return "dropped-audio";

    return name;
}

juce::File getDefaultDropsRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("VarnelVST-Drops");
}

juce::File makeDropDirectory (const juce::File& dropsRoot)
{
    // Held first, so no other instance's sweep can take the new directory for a leftover.
    holdFolderLease (dropsRoot);

    auto directory = dropsRoot.getChildFile (juce::Uuid().toString());
    directory.createDirectory();
    return directory;
}

bool isDropDirectory (const juce::File& entry)
{
    const auto name = entry.getFileName();
    return name.length() == 32 && name.containsOnly ("0123456789abcdef") && entry.isDirectory() && ! entry.isSymbolicLink();
}

void deleteUntakenCopies (const juce::StringArray& ownedFiles, const juce::StringArray& takenFiles, const juce::File& dropsRoot)
{
    for (const auto& path : ownedFiles)
    {
        if (takenFiles.contains (path) || ! juce::File::isAbsolutePath (path))
            continue;

        const juce::File copy (path);

        if (! copy.isAChildOf (dropsRoot) || ! copy.existsAsFile())
            continue;

        copy.deleteFile();

        // The drop's own directory goes with its last copy; the root stays.
        const auto directory = copy.getParentDirectory();

        if (directory != dropsRoot && directory.isAChildOf (dropsRoot)
            && directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*") == 0)
            directory.deleteFile();
    }
}

juce::var makePasteboardTypesDetails (const juce::StringArray& typeNames)
{
    juce::Array<juce::var> types;
    for (auto& name : typeNames)
        types.add (name);

    auto details = new juce::DynamicObject();
    details->setProperty ("types", types);
    return juce::var (details);
}

namespace
{
    juce::var makeDetails (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto details = new juce::DynamicObject();
        for (auto& property : properties)
            details->setProperty (property.first, property.second);
        return juce::var (details);
    }

    juce::var typesOf (const DropPasteboard* pasteboard)
    {
        return makePasteboardTypesDetails (pasteboard != nullptr ? pasteboard->getTypeNames() : juce::StringArray());
    }

    void notify (const WebViewDropBridgeCore::SharedState& state, const juce::String& type, const juce::var& details)
    {
        if (state.callbacks.onDiagnostic)
            state.callbacks.onDiagnostic (type, details);
    }

    // The owner stages what it takes; the bridge's own copies among the rest go.
    void handOverFiles (const WebViewDropBridgeCore::SharedState& state,
                        const juce::StringArray& files,
                        const juce::StringArray& ownedFiles,
                        const juce::File& dropsRoot)
    {
        juce::StringArray taken;

        if (state.callbacks.onFilesReceived)
            taken = state.callbacks.onFilesReceived (files, ownedFiles);

        deleteUntakenCopies (ownedFiles, taken, dropsRoot);
    }
} // namespace

//==============================================================================
// Lives on the message thread: readers on other threads only post to it.
struct WebViewDropBridgeCore::PromiseBatch
{
    int expected = 0;
    int received = 0;
    int activity = 0; // the watchdog armed last; earlier ones find it moved on
    bool complete = false;
    juce::StringArray files, ownedFiles;
    juce::String lastError;
    juce::File dropsRoot; // only copies below it are ever deleted
    std::shared_ptr<DropPasteboard> pasteboard;
    std::shared_ptr<SharedState> sharedState;
    std::weak_ptr<MessageThreadQueue> messageThread; // weak: the queue holds the batch's pending work
};

WebViewDropBridgeCore::WebViewDropBridgeCore (WebViewDropCallbacks callbacks, juce::File root)
    : sharedState (std::make_shared<SharedState>())
    , dropsRoot (std::move (root))
{
    sharedState->callbacks = std::move (callbacks);
}

WebViewDropBridgeCore::~WebViewDropBridgeCore()
{
    disconnect();
}

void WebViewDropBridgeCore::disconnect()
{
    sharedState->alive = false;
    sharedState->callbacks = {};
}

bool WebViewDropBridgeCore::isAcceptable (const DropPasteboard* pasteboard)
{
    return pasteboard != nullptr && pasteboard->hasAvailableType (getDropPasteboardTypes());
}

void WebViewDropBridgeCore::sendDiagnostic (const juce::String& type, const juce::var& details)
{
    notify (*sharedState, type, details);
}

unsigned WebViewDropBridgeCore::dragEntered (DropPasteboard* pasteboard, unsigned sourceOperationMask, DragSource source)
{
    enteredAcceptable = isAcceptable (pasteboard);
    enteredOwnDrag = isOwnDragOut (source, pasteboard != nullptr && pasteboard->hasType (DropPasteboardType::ownDragMarker));

    if (! enabled)
    {
        sendDiagnostic ("mac-webview-drop-disabled", typesOf (pasteboard));
        return DragOperation::none;
    }

    if (! enteredAcceptable)
        return DragOperation::none;

    // Another instance's drag-out (or the other format's) on its way to the host: the
    // user is exporting, not importing. Refused like a disabled entry, not shown.
    if (enteredOwnDrag)
    {
        sendDiagnostic ("mac-webview-drop-own-drag", typesOf (pasteboard));
        return DragOperation::none;
    }

    dropPerformed = false;
    sendDiagnostic ("mac-webview-drop-entered", typesOf (pasteboard));

    if (sharedState->callbacks.onDragEntered)
        sharedState->callbacks.onDragEntered();

    return chooseDragOperation (sourceOperationMask);
}

unsigned WebViewDropBridgeCore::dragUpdated (unsigned sourceOperationMask)
{
    return enabled && enteredAcceptable && ! enteredOwnDrag ? chooseDragOperation (sourceOperationMask) : DragOperation::none;
}

void WebViewDropBridgeCore::reportDragLeft (const char* diagnosticType)
{
    if (dropPerformed)
        return;

    sendDiagnostic (diagnosticType, {});

    if (sharedState->callbacks.onDragExited)
        sharedState->callbacks.onDragExited();
}

void WebViewDropBridgeCore::dragExited() { reportDragLeft ("mac-webview-drop-exited"); }
void WebViewDropBridgeCore::dragEnded() { reportDragLeft ("mac-webview-drop-ended"); }

bool WebViewDropBridgeCore::prepareForDrop (DropPasteboard* pasteboard)
{
    return enabled && ! enteredOwnDrag && isAcceptable (pasteboard);
}

bool WebViewDropBridgeCore::performDrop (std::shared_ptr<DropPasteboard> pasteboard)
{
    if (pasteboard == nullptr || ! enabled || enteredOwnDrag || ! isAcceptable (pasteboard.get()))
        return false;

    // Callbacks may reach into the editor; keep the state they live in for this whole drop.
    auto state = sharedState;
    dropPerformed = true;

    if (state->callbacks.onDropAccepted)
        state->callbacks.onDropAccepted();

    juce::StringArray files, ownedFiles;

    for (auto& path : pasteboard->readFileUrlPaths())
        files.addIfNotAlreadyThere (path);

    if (pasteboard->hasType (DropPasteboardType::filenames))
        if (auto* names = pasteboard->readFilenamesPropertyList().getArray())
            for (auto& name : *names)
                if (name.isString())
                    files.addIfNotAlreadyThere (name.toString());

    if (pasteboard->hasType (DropPasteboardType::url))
    {
        auto path = pasteboard->readUrlFilePath();
        if (path.isNotEmpty())
            files.addIfNotAlreadyThere (path);
    }

    if (pasteboard->hasType (DropPasteboardType::fileContents))
    {
        if (auto contents = pasteboard->readFileContents())
        {
            auto target = makeDropDirectory (dropsRoot).getChildFile (getDroppedContentsFileName (contents->getPreferredFilename()));

            if (contents->writeTo (target))
            {
                files.addIfNotAlreadyThere (target.getFullPathName());
                ownedFiles.addIfNotAlreadyThere (target.getFullPathName());
            }
        }
    }

    auto pasteboardDetails = typesOf (pasteboard.get());

    if (! files.isEmpty())
    {
        notify (*state, "mac-webview-files-dropped", makeDetails ({ { "fileCount", files.size() }, { "ownedFileCount", ownedFiles.size() }, { "pasteboard", pasteboardDetails } }));
        handOverFiles (*state, files, ownedFiles, dropsRoot);

        // Promised items of the same drag follow as a further drop once they are written.
        if (state->alive)
            receiveFilePromises (pasteboard, pasteboardDetails, true);

        return true;
    }

    if (receiveFilePromises (pasteboard, pasteboardDetails, false))
        return true;

    auto text = pasteboard->hasType (DropPasteboardType::string) ? pasteboard->readString() : juce::String();

    if (text.isNotEmpty())
    {
        notify (*state, "mac-webview-text-dropped", makeDetails ({ { "textLength", text.length() }, { "pasteboard", pasteboardDetails } }));

        if (state->callbacks.onTextReceived)
            state->callbacks.onTextReceived (text);

        return true;
    }

    notify (*state, "mac-webview-drop-unreadable", makeDetails ({ { "message", unreadableDropMessage }, { "pasteboard", pasteboardDetails } }));

    if (state->callbacks.onDropFailed)
        state->callbacks.onDropFailed (unreadableDropMessage);

    return true;
}

bool WebViewDropBridgeCore::receiveFilePromises (const std::shared_ptr<DropPasteboard>& pasteboard,
                                                 const juce::var& pasteboardDetails,
                                                 bool filesFoundDirectly)
{
    if (messageThread == nullptr)
        return false;

    auto receivers = pasteboard->readFilePromiseReceivers();

    // An item that gave its file directly is not asked for it again.
    if (filesFoundDirectly)
        receivers.erase (std::remove_if (receivers.begin(), receivers.end(), [] (const auto& receiver)
                                         { return receiver->isAlsoOfferedAsFileUrl(); }),
                         receivers.end());

    if (receivers.empty())
        return false;

    auto destination = makeDropDirectory (dropsRoot);

    sendDiagnostic ("mac-webview-file-promise-receiving",
                    makeDetails ({ { "promiseCount", (int) receivers.size() },
                                   { "destination", destination.getFullPathName() },
                                   { "pasteboard", pasteboardDetails } }));

    auto batch = std::make_shared<PromiseBatch>();
    batch->dropsRoot = dropsRoot;
    batch->pasteboard = pasteboard;
    batch->sharedState = sharedState;
    batch->messageThread = messageThread;

    // Readers run on the platform's own queue: each result crosses to the message
    // thread, where the batch lives. They are posted, so none is counted before
    // the count below is complete.
    for (auto& receiver : receivers)
        receiver->receive (destination, [batch, queue = messageThread] (const PromisedFile& file)
                           { queue->post ([batch, file]
                                          { addPromisedFile (batch, file); }); });

    // A receiver calls its reader once per file; how many files that is is known
    // only roughly, and only now that the promises have been called in.
    for (auto& receiver : receivers)
        batch->expected += countPromisedFiles (receiver->getPromisedFileCounts());

    armWatchdog (batch);
    return true;
}

void WebViewDropBridgeCore::addPromisedFile (const std::shared_ptr<PromiseBatch>& batch, const PromisedFile& file)
{
    if (batch->complete)
    {
        addLatePromisedFile (*batch, file);
        return;
    }

    if (file.failed)
        batch->lastError = file.errorDescription;
    else if (file.isFileUrl)
    {
        batch->files.addIfNotAlreadyThere (file.path);
        batch->ownedFiles.addIfNotAlreadyThere (file.path);
    }

    if (++batch->received >= batch->expected)
        completeBatch (*batch);
    else
        armWatchdog (batch);
}

void WebViewDropBridgeCore::addLatePromisedFile (PromiseBatch& batch, const PromisedFile& file)
{
    // Beyond the count, or after the watchdog gave up (a bounce that took longer):
    // the drop was reported already, so the file is a further drop of its own.
    auto state = batch.sharedState;

    if (state->alive)
        notify (*state, "mac-webview-file-promise-late", file.failed ? makeDetails ({ { "message", file.errorDescription } }) : makeDetails ({ { "path", file.path } }));

    // A file reported twice was handed over the first time; it is the owner's now.
    if (file.failed || ! file.isFileUrl || batch.files.contains (file.path))
        return;

    batch.files.add (file.path);
    batch.ownedFiles.add (file.path);
    const juce::StringArray arrived (file.path);

    if (state->alive)
        handOverFiles (*state, arrived, arrived, batch.dropsRoot);
    else
        deleteUntakenCopies (arrived, {}, batch.dropsRoot); // nobody will take it now
}

void WebViewDropBridgeCore::armWatchdog (const std::shared_ptr<PromiseBatch>& batch)
{
    auto queue = batch->messageThread.lock();

    if (queue == nullptr)
        return;

    const auto activity = ++batch->activity;

    queue->postAfter (promiseBatchWatchdogMs, [batch, activity]
                      {
        if (batch->complete || batch->activity != activity)
            return;

        if (batch->sharedState->alive)
            notify (*batch->sharedState, "mac-webview-file-promise-timed-out",
                    makeDetails ({ { "expectedFileCount", batch->expected }, { "receivedFileCount", batch->received } }));

        completeBatch (*batch); });
}

void WebViewDropBridgeCore::completeBatch (PromiseBatch& batch)
{
    batch.complete = true;
    batch.pasteboard.reset();

    auto state = batch.sharedState;

    if (! state->alive)
    {
        deleteUntakenCopies (batch.ownedFiles, {}, batch.dropsRoot);
        return;
    }

    if (! batch.files.isEmpty())
    {
        notify (*state, "mac-webview-file-promise-resolved", makeDetails ({ { "fileCount", batch.files.size() }, { "ownedFileCount", batch.ownedFiles.size() } }));
        handOverFiles (*state, batch.files, batch.ownedFiles, batch.dropsRoot);
    }
    else if (state->callbacks.onDropFailed)
    {
        state->callbacks.onDropFailed (batch.lastError.isNotEmpty() ? batch.lastError : juce::String (unreadableDropMessage));
    }
}

//==============================================================================
RuntimeSubclassRegistry::RuntimeSubclassRegistry (RuntimeClassOperations& r, juce::String unique)
    : runtime (r)
    , uniquePart (std::move (unique))
{
}

juce::String RuntimeSubclassRegistry::getSubclassName (RuntimeClass base) const
{
    return "VarnelDropBridge_" + juce::String::toHexString ((juce::int64) (juce::pointer_sized_int) base) + "_" + uniquePart;
}

RuntimeClass RuntimeSubclassRegistry::acquire (RuntimeClass base)
{
    if (base == nullptr)
        return nullptr;

    if (auto known = subclasses.find (base); known != subclasses.end())
        return known->second;

    const auto name = getSubclassName (base);
    auto subclass = runtime.createSubclass (base, name);

    if (subclass == nullptr)
    {
        // Taken by a class this registry did not make: use it with this module's methods.
        subclass = runtime.findClass (name);

        if (subclass == nullptr)
            return base;

        runtime.replaceMethods (subclass);
    }

    subclasses[base] = subclass;
    return subclass;
}

RuntimeClass RuntimeSubclassRegistry::findBase (RuntimeClass subclass) const
{
    for (auto& [base, made] : subclasses)
        if (made == subclass && subclass != base)
            return base;

    return nullptr;
}

//==============================================================================
DropOverlayAppearance getDropOverlayAppearance (double width, double height, bool accepted)
{
    // A view smaller than the margins gets an empty panel rather than an inverted one.
    auto panelWidth = juce::jmax (0.0, juce::jmin (width - 64.0, 620.0));
    auto panelHeight = juce::jmax (0.0, juce::jmin (height - 64.0, 260.0));

    DropOverlayAppearance look;
    look.backdrop = BrandColours::background.withAlpha (0.94f);
    look.panel = { (width - panelWidth) / 2.0, (height - panelHeight) / 2.0, panelWidth, panelHeight };
    look.cornerRadius = 10.0;
    look.panelFill = BrandColours::card;
    look.outline = accepted ? BrandColours::received : BrandColours::accent;
    look.outlineWidth = 2.0;
    look.text = accepted ? "Audio received" : "Drop audio here to import it";
    look.fontSize = 21.0;
    look.textWhite = 0.97f;
    look.textAlpha = 1.0f;
    return look;
}

DropOverlayRect getDropOverlayTextArea (const DropOverlayRect& panel, double textWidth, double textHeight)
{
    return { panel.x + (panel.width - textWidth) / 2.0, panel.y + (panel.height - textHeight) / 2.0, textWidth, textHeight };
}
} // namespace varnel
