// Loads the built VST3 module the way a host on Linux does (dlopen, ModuleEntry,
// GetPluginFactory) and checks what its factory lists and creates, with nothing but the
// VST3 interface headers between the test and the module; and checks that the build's
// identities (top CMakeLists) reach the health report, the factory and the bundle alike.

#include <gtest/gtest.h>

// The SDK's headers trip the project's stricter warnings.
#if defined(__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wshadow"
    #pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#endif

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vsttypes.h>

#if defined(__GNUC__)
    #pragma GCC diagnostic pop
#endif

#include <juce_core/juce_core.h>

#include "BridgeResponse.h"
#include "VarnelBuildPaths.h"

#include <dirent.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;

// One factory class as the module must report it, matched by its index in the factory.
struct ExpectedClass
{
    // Sixteen raw bytes that may contain zeros, so they are compared only through idOf and never
    // as a C string.
    const char* id; // 16 bytes
    const char* category;
    const char* name;
    uint32 classFlags;
    const char* subCategories;
    int controllerIndex; // the class a component names as its controller; -1 for controllers
};

// Listed in the factory's order. Each component is followed by its controller, and controllerIndex
// points at that next entry.
const ExpectedClass expectedClasses[] {
    { "\xAB\xCD\xEF\x01\x91\x82\xFA\xEB"
      "VrnlVnfx",
      "Audio Module Class",
      "Varnel FX",
      0,
      "Fx",
      1 },
    { "\xAB\xCD\xEF\x01\x12\x34\xAB\xCD"
      "VrnlVnfx",
      "Component Controller Class",
      "Varnel FX",
      0,
      "Fx",
      -1 },
    { "\xAB\xCD\xEF\x01\x91\x82\xFA\xEB"
      "VrnlVnix",
      "Audio Module Class",
      "Varnel",
      2,
      "Instrument|Synth",
      3 },
    { "\xAB\xCD\xEF\x01\x12\x34\xAB\xCD"
      "VrnlVnix",
      "Component Controller Class",
      "Varnel",
      2,
      "Instrument|Synth",
      -1 },
};

// Number of entries in expectedClasses. It serves both as the loop bound and as the first index
// past the table.
constexpr int32 numExpectedClasses = 4;

// Takes all 16 bytes into the string, so embedded zero bytes still take part in comparisons.
std::string idOf (const char* tuid) { return std::string (tuid, 16); }

// Converts UTF-16 to ASCII for comparisons. Each code unit below 128 becomes a char and anything
// else becomes '?', so a non-ASCII name cannot match by accident. Reading stops at the first zero
// unit, so the input must be terminated.
std::string narrow (const char16* text)
{
    std::string result;

    for (; *text != 0; ++text)
        result += *text < 128 ? (char) *text : '?';

    return result;
}

// Returns an empty pointer when the object is null or lacks the interface. owned adopts the
// reference that queryInterface added, so the IPtr's single release balances it.
template <typename Interface>
IPtr<Interface> queryAs (FUnknown* object, const TUID iid)
{
    void* result = nullptr;

    if (object == nullptr || object->queryInterface (iid, &result) != kResultOk)
        return {};

    return owned (static_cast<Interface*> (result));
}

// Adopts the factory-made instance the same way; the result is empty when creation fails.
template <typename Interface>
IPtr<Interface> create (IPluginFactory& factory, const char* classId, const TUID iid)
{
    void* result = nullptr;

    if (factory.createInstance (classId, iid, &result) != kResultOk)
        return {};

    return owned (static_cast<Interface*> (result));
}

/** The module as a host holds it: loaded and entered, then exited and unloaded. */
class LoadedModule
{
public:
    // RTLD_LOCAL keeps the module's symbols out of the global namespace. ModuleEntry receives the
    // library handle. entered stays false if the symbol is missing or the call fails, and SetUp
    // asserts on it.
    LoadedModule()
        : handle (dlopen (varnel::build_paths::vst3Binary(), RTLD_LAZY | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;

        if (auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);
    }

    ~LoadedModule()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    // Called only while entered is true, which implies the handle was loaded. entered is cleared
    // first, so TearDown never calls ModuleExit twice. The result is false if the symbol is
    // missing.
    bool exit()
    {
        auto* moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
        entered = false;
        return moduleExit != nullptr && moduleExit();
    }

    // Asks the module again on every call. owned adopts the reference that GetPluginFactory
    // returns, so the IPtr's release is the host's one release.
    IPtr<IPluginFactory> getFactory() const
    {
        auto* getPluginFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));
        return getPluginFactory != nullptr ? owned (getPluginFactory()) : IPtr<IPluginFactory>();
    }

    // Null when dlopen failed. The member destructor's dlclose runs after the fixture's TearDown,
    // so the factory is released and ModuleExit is called before the code is unloaded.
    void* const handle;
    bool entered = false;
};

class Vst3Module : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // dlerror explains why dlopen failed.
        ASSERT_NE (module.handle, nullptr) << dlerror();
        ASSERT_TRUE (module.entered);

        factory = module.getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // The order matters: the factory goes first, then ModuleExit, then the unload in the member
    // destructors.
    void TearDown() override
    {
        if (factory != nullptr)
        {
            // take hands out the raw pointer, so the count returned by release can be checked
            // without the IPtr releasing a second time. Zero means that nothing created during the
            // test still holds the factory.
            EXPECT_EQ (factory.take()->release(), 0u);
        }

        if (module.entered)
        {
            EXPECT_TRUE (module.exit());
        }
    }

    LoadedModule module;
    IPtr<IPluginFactory> factory;
};

//==============================================================================
TEST_F (Vst3Module, FactoryInfoNamesTheVendor)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Varnel");
    EXPECT_STREQ (info.url, "https://varnel.example");
    EXPECT_STREQ (info.email, "support@varnel.example");
    // Only the Unicode flag may be set.
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST_F (Vst3Module, ListsTheFourClassesInOrderInEveryInfoForm)
{
    // The same factory object must offer both newer interfaces. All three info forms are checked
    // for each class in the same pass.
    const auto factory2 = queryAs<IPluginFactory2> (factory, IPluginFactory2_iid);
    const auto factory3 = queryAs<IPluginFactory3> (factory, IPluginFactory3_iid);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    ASSERT_EQ (factory->countClasses(), numExpectedClasses);

    for (int32 i = 0; i < numExpectedClasses; ++i)
    {
        SCOPED_TRACE ("class " + std::to_string (i));
        const auto& expected = expectedClasses[i];

        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);
        EXPECT_EQ (idOf (info.cid), idOf (expected.id));
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, expected.name);

        PClassInfo2 info2;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_EQ (idOf (info2.cid), idOf (expected.id));
        EXPECT_EQ (info2.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ (info2.category, expected.category);
        EXPECT_STREQ (info2.name, expected.name);
        EXPECT_EQ (info2.classFlags, expected.classFlags);
        EXPECT_STREQ (info2.subCategories, expected.subCategories);
        EXPECT_STREQ (info2.vendor, "Varnel");
        EXPECT_STREQ (info2.version, "1.2.0");
        // Must equal the SDK version string from the headers this test was built with.
        EXPECT_STREQ (info2.sdkVersion, kVstVersionString);

        PClassInfoW infoW;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        EXPECT_EQ (idOf (infoW.cid), idOf (expected.id));
        EXPECT_EQ (infoW.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ (infoW.category, expected.category);
        // Wide fields go through narrow, so any non-ASCII character would show up as '?' and fail.
        EXPECT_EQ (narrow (infoW.name), expected.name);
        EXPECT_EQ (infoW.classFlags, expected.classFlags);
        EXPECT_STREQ (infoW.subCategories, expected.subCategories);
        EXPECT_EQ (narrow (infoW.vendor), "Varnel");
        EXPECT_EQ (narrow (infoW.version), "1.2.0");
        EXPECT_EQ (narrow (infoW.sdkVersion), kVstVersionString);
    }
}

TEST_F (Vst3Module, RefusesClassInfoOutsideTheTable)
{
    const auto factory3 = queryAs<IPluginFactory3> (factory, IPluginFactory3_iid);
    ASSERT_NE (factory3, nullptr);

    // One below the table, the first index past it, and an index far past it.
    for (const int32 index : { -1, numExpectedClasses, 1000 })
    {
        SCOPED_TRACE ("index " + std::to_string (index));
        PClassInfo info;
        PClassInfo2 info2;
        PClassInfoW infoW;
        EXPECT_EQ (factory3->getClassInfo (index, &info), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfo2 (index, &info2), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfoUnicode (index, &infoW), kInvalidArgument);
    }

    // Null output pointers must be refused instead of written through.
    EXPECT_EQ (factory3->getFactoryInfo (nullptr), kInvalidArgument);
    EXPECT_EQ (factory3->getClassInfo (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory3->getClassInfo2 (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory3->getClassInfoUnicode (0, nullptr), kInvalidArgument);
}

//==============================================================================
TEST_F (Vst3Module, EachComponentNamesItsOwnControllerAndShowsTheSameBuses)
{
    struct ExpectedBus
    {
        Vst::MediaType type;
        Vst::BusDirection direction;
        int32 count;
        const char* name;
        int32 channels;
    };

    // Expected counts for each media type and direction: one stereo audio bus each way, one
    // 16-channel event input and no event output. A count of 0 skips the info lookup.
    const ExpectedBus buses[] {
        { Vst::kAudio, Vst::kInput, 1, "Input", 2 },
        { Vst::kAudio, Vst::kOutput, 1, "Output", 2 },
        { Vst::kEvent, Vst::kInput, 1, "MIDI Input", 16 },
        { Vst::kEvent, Vst::kOutput, 0, "", 0 },
    };

    for (const auto& expected : expectedClasses)
    {
        if (expected.controllerIndex < 0)
            continue;

        SCOPED_TRACE (expected.name);
        auto component = create<Vst::IComponent> (*factory, expected.id, Vst::IComponent_iid);
        ASSERT_NE (component, nullptr);
        // Initialised with no host context; none of these checks needs host callbacks.
        ASSERT_EQ (component->initialize (nullptr), kResultOk);

        TUID controllerId {};
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        // Each component must name the controller class that follows it in the table.
        EXPECT_EQ (idOf (controllerId), idOf (expectedClasses[expected.controllerIndex].id));

        for (const auto& bus : buses)
        {
            ASSERT_EQ (component->getBusCount (bus.type, bus.direction), bus.count);

            if (bus.count == 0)
                continue;

            Vst::BusInfo info {};
            ASSERT_EQ (component->getBusInfo (bus.type, bus.direction, 0, info), kResultOk);
            EXPECT_EQ (narrow (info.name), bus.name);
            EXPECT_EQ (info.channelCount, bus.channels);
            EXPECT_EQ (info.busType, Vst::kMain);
        }

        {
            // The one program reaches the host through the component's unit info.
            const auto units = queryAs<Vst::IUnitInfo> (component, Vst::IUnitInfo_iid);
            ASSERT_NE (units, nullptr);
            ASSERT_EQ (units->getProgramListCount(), 1);

            Vst::ProgramListInfo programList {};
            ASSERT_EQ (units->getProgramListInfo (0, programList), kResultOk);
            ASSERT_EQ (programList.programCount, 1);

            Vst::String128 programName {};
            ASSERT_EQ (units->getProgramName (programList.id, 0, programName), kResultOk);
            EXPECT_EQ (narrow (programName), "Default");
        }

        EXPECT_EQ (component->terminate(), kResultOk);
        // terminate runs before the final release. A count of zero confirms that no reference was
        // left behind.
        EXPECT_EQ (component.take()->release(), 0u);
    }
}

TEST_F (Vst3Module, CreatesEachClassThroughTheInterfacesItOffers)
{
    struct Case
    {
        int classIndex;
        const char* iidName;
        const char* iid;
        bool created;
    };

    // For each class, the interfaces it must hand out and those it must refuse. Controllers never
    // act as components, and the instrument component is not its own edit controller.
    const Case cases[] {
        { 0, "IComponent", Vst::IComponent_iid, true },
        { 0, "IAudioProcessor", Vst::IAudioProcessor_iid, true },
        { 1, "IEditController", Vst::IEditController_iid, true },
        { 1, "IComponent", Vst::IComponent_iid, false },
        { 2, "IComponent", Vst::IComponent_iid, true },
        { 2, "IAudioProcessor", Vst::IAudioProcessor_iid, true },
        { 2, "IConnectionPoint", Vst::IConnectionPoint_iid, true },
        { 2, "IEditController", Vst::IEditController_iid, false },
        { 3, "IEditController", Vst::IEditController_iid, true },
        { 3, "IComponent", Vst::IComponent_iid, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("class " + std::to_string (c.classIndex) + " as " + c.iidName);
        // A non-null starting value, so a refusal must actively clear the out pointer.
        void* obj = reinterpret_cast<void*> (1);
        const auto result = factory->createInstance (expectedClasses[c.classIndex].id, c.iid, &obj);

        if (! c.created)
        {
            EXPECT_NE (result, kResultOk);
            EXPECT_EQ (obj, nullptr);
            continue;
        }

        ASSERT_EQ (result, kResultOk);
        ASSERT_NE (obj, nullptr);
        // The test holds the only reference, so releasing it must bring the count to zero.
        EXPECT_EQ (static_cast<FUnknown*> (obj)->release(), 0u);
    }
}

TEST_F (Vst3Module, InterfacesTakenFromTheInstrumentComponentOutliveIt)
{
    auto component = create<Vst::IComponent> (*factory, expectedClasses[2].id, Vst::IComponent_iid);
    ASSERT_NE (component, nullptr);

    // Asking the component for itself again answers the same object.
    for (const auto* iid : { Vst::IComponent_iid, IPluginBase_iid, FUnknown_iid })
    {
        const auto same = queryAs<FUnknown> (component, iid);
        // Compared as untyped addresses, because the object returned for each of these IIDs must
        // be the component itself.
        EXPECT_EQ (static_cast<void*> (same.get()), static_cast<void*> (component.get()));
    }

    auto processor = queryAs<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);
    ASSERT_NE (processor, nullptr);

    // After the component's own release reports zero, the processor taken from it must still
    // answer and then release to zero itself. The two references are therefore counted separately.
    EXPECT_EQ (component.take()->release(), 0u);
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_EQ (processor.take()->release(), 0u);
}

TEST_F (Vst3Module, CreatesNothingForOtherClassIds)
{
    // Class IDs the factory does not list; none of them may produce an object through any
    // interface.
    const char* const otherIds[] {
        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
        "\xAB\xCD\xEF\x01\x91\x82\xFA\xEB"
        "VrnlVnzz", // an unknown plug-in code
        "\xAB\xCD\xEF\x01\x91\x82\xFA\xEB"
        "XrnlVnfx", // an unknown manufacturer code
        "\xAB\xCD\xEF\x01\xC0\xDE\xF0\x0D"
        "VrnlVnfx", // the framework's compatibility class, not listed here
    };

    for (const auto* id : otherIds)
    {
        for (const auto* iid : { FUnknown_iid, Vst::IComponent_iid, Vst::IEditController_iid })
        {
            void* obj = reinterpret_cast<void*> (1);
            // Unknown classes answer kNoInterface, not an argument error, and clear the out
            // pointer.
            EXPECT_EQ (factory->createInstance (id, iid, &obj), kNoInterface);
            EXPECT_EQ (obj, nullptr);
        }
    }

    void* obj = reinterpret_cast<void*> (1);
    // A null class ID or a null IID is kInvalidArgument. The last call passes no out pointer at
    // all, which must not be written through.
    EXPECT_EQ (factory->createInstance (nullptr, Vst::IComponent_iid, &obj), kInvalidArgument);
    EXPECT_EQ (obj, nullptr);

    obj = reinterpret_cast<void*> (1);
    EXPECT_EQ (factory->createInstance (expectedClasses[0].id, nullptr, &obj), kInvalidArgument);
    EXPECT_EQ (obj, nullptr);

    EXPECT_EQ (factory->createInstance (expectedClasses[0].id, Vst::IComponent_iid, nullptr), kInvalidArgument);
}

//==============================================================================
/** A host's state stream over bytes in memory; `sizeable` decides whether it
    also tells its size, which sends the module down another read path. */
class MemoryStream : public IBStream
    , public ISizeableStream
{
public:
    MemoryStream (std::vector<char> bytesIn, bool sizeableIn)
        : bytes (std::move (bytesIn))
        , sizeable (sizeableIn)
    {
    }

    virtual ~MemoryStream() = default;

    // Answers with IBStream for both IBStream and FUnknown. ISizeableStream is offered only when
    // sizeable, which is how the module tells the two kinds apart. Each success adds a reference;
    // an unknown IID clears obj.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }

        if (sizeable && FUnknownPrivate::iidEqual (iid, ISizeableStream_iid))
        {
            addRef();
            *obj = static_cast<ISizeableStream*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The count starts at 1 for the owner and is never acted on. The stream lives exactly as long
    // as its scope.
    uint32 PLUGIN_API addRef() override { return ++refCount; }
    uint32 PLUGIN_API release() override { return --refCount; } // lives on the test's stack

    // Clamps the request to what remains. With 10 bytes held and the position at 8, asking for 5
    // reads 2. A negative request reads nothing. The result is always kResultOk, even at the end,
    // where 0 bytes are read.
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = (int32) std::min<int64> (numBytes < 0 ? 0 : numBytes, (int64) bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, (size_t) count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = count;

        return kResultOk;
    }

    // Drops everything past the current position before appending, so writing after a seek back
    // replaces the tail.
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        bytes.resize ((size_t) position);
        bytes.insert (bytes.end(), static_cast<char*> (buffer), static_cast<char*> (buffer) + numBytes);
        position += numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    // kIBSeekSet and any unknown mode count from 0. A target before the start or past the end is
    // refused and the position is left unchanged. Seeking exactly to the end is allowed.
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (int64) bytes.size()
                                                                             : 0;

        if (base + pos < 0 || base + pos > (int64) bytes.size())
            return kInvalidArgument;

        position = base + pos;

        if (result != nullptr)
            *result = position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;

        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.size();
        return kResultOk;
    }
    // Truncates or zero-extends the bytes without moving the position.
    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        bytes.resize ((size_t) size);
        return kResultOk;
    }

    // Public so tests can compare what a component wrote.
    std::vector<char> bytes;

private:
    const bool sizeable;
    // Offset shared by read, write, seek and tell.
    int64 position = 0;
    uint32 refCount = 1;
};

// Builds a "{}" state followed by a trailer whose size field claims claimedSize, with privateBytes
// filler bytes of 0x7f ahead of it. The total length is 26 + privateBytes: 3 state bytes, the
// filler, 8 size bytes and 15 magic bytes.
std::vector<char> stateWithTrailer (uint64 claimedSize, size_t privateBytes)
{
    std::vector<char> state { '{', '}', '\0' };
    state.resize (state.size() + privateBytes, '\x7f');
    const auto* size = reinterpret_cast<const char*> (&claimedSize); // little-endian, as written
    state.insert (state.end(), size, size + sizeof (claimedSize));
    const std::string magic = "JUCEPrivateData";
    state.insert (state.end(), magic.begin(), magic.end());
    return state;
}

/** A component and its controller made, initialised and connected both ways,
    as a host holds them (the controller reaches the processor only so). */
class ConnectedPair
{
public:
    // The controller class comes from the component's controllerIndex, so componentClass must be a
    // component entry.
    ConnectedPair (IPluginFactory& factory, const ExpectedClass& componentClass)
        : component (create<Vst::IComponent> (factory, componentClass.id, Vst::IComponent_iid))
        , controller (create<Vst::IEditController> (factory, expectedClasses[componentClass.controllerIndex].id, Vst::IEditController_iid))
    {
        // Each flag stays false if creation or initialize failed. connect is tried only when all
        // four objects exist, and connected requires both directions to succeed.
        componentInitialised = component != nullptr && component->initialize (nullptr) == kResultOk;
        controllerInitialised = controller != nullptr && controller->initialize (nullptr) == kResultOk;
        componentPoint = queryAs<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
        controllerPoint = queryAs<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

        if (componentInitialised && controllerInitialised && componentPoint != nullptr && controllerPoint != nullptr)
            connected = componentPoint->connect (controllerPoint) == kResultOk
                        && controllerPoint->connect (componentPoint) == kResultOk;
    }

    // Undoes the setup in reverse: disconnect, then terminate the controller before the component.
    // Each step runs only if its setup step succeeded.
    ~ConnectedPair()
    {
        if (connected)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        if (controllerInitialised)
            EXPECT_EQ (controller->terminate(), kResultOk);
        if (componentInitialised)
            EXPECT_EQ (component->terminate(), kResultOk);
    }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool componentInitialised = false, controllerInitialised = false, connected = false;
};

TEST_F (Vst3Module, RestoringAStateWhoseTrailerLiesChangesNothingInAnyClass)
{
    struct Case
    {
        const char* name;
        uint64 claimedSize;
        size_t privateBytes;
    };

    // Claimed sizes are tested against a stream of 26 bytes plus the filler. "2^64 - data size"
    // claims 2^64 - 26, so adding the 26 bytes in view wraps to zero. "one past private bytes"
    // claims 33 bytes where only 32 filler bytes exist.
    const Case cases[] {
        { "zero", 0, 0 },
        { "one past the data", 4, 0 },
        { "one past private bytes", 33, 32 },
        { "4 KiB", 4096, 0 },
        { "2 GiB", 0x7fff0000, 0 },
        { "all ones", ~uint64 { 0 }, 0 },
        { "2^63", uint64 { 1 } << 63, 0 },
        { "2^64 - data size", ~uint64 { 0 } - 25, 0 },
    };

    for (const auto& expected : expectedClasses)
    {
        if (expected.controllerIndex < 0)
            continue;

        for (const auto& c : cases)
        {
            // Both stream kinds are tried, because a sizeable stream sends the module down another
            // read path.
            for (const bool sizeable : { true, false })
            {
                SCOPED_TRACE (std::string (expected.name) + ", " + c.name + (sizeable ? ", sized stream" : ", plain stream"));
                MemoryStream crafted (stateWithTrailer (c.claimedSize, c.privateBytes), sizeable);

                // Made and connected as a host does before it restores a project.
                ConnectedPair pair (*factory, expected);
                ASSERT_TRUE (pair.connected);
                auto& component = pair.component;
                auto& controller = pair.controller;

                // Snapshot of the component's state before the crafted one is offered.
                MemoryStream before ({}, true);
                ASSERT_EQ (component->getState (&before), kResultOk);

                // Results are ignored: each call may refuse, and only a change in the saved state
                // fails the test. The stream is rewound between calls because each reader starts
                // at the current position.
                component->setState (&crafted);
                crafted.seek (0, IBStream::kIBSeekSet, nullptr);
                controller->setComponentState (&crafted);
                crafted.seek (0, IBStream::kIBSeekSet, nullptr);
                controller->setState (&crafted);

                MemoryStream after ({}, true);
                ASSERT_EQ (component->getState (&after), kResultOk);
                EXPECT_EQ (after.bytes, before.bytes);
            }
        }
    }
}

TEST_F (Vst3Module, AStateSavedByTheComponentRestoresIntoAFreshOne)
{
    // Both component classes: the effect and the instrument.
    for (const auto* id : { expectedClasses[0].id, expectedClasses[2].id })
    {
        auto saving = create<Vst::IComponent> (*factory, id, Vst::IComponent_iid);
        ASSERT_NE (saving, nullptr);
        ASSERT_EQ (saving->initialize (nullptr), kResultOk);
        MemoryStream saved ({}, true);
        ASSERT_EQ (saving->getState (&saved), kResultOk);
        // The processor's "{}" and its zero, then the framework's trailer.
        ASSERT_GT (saved.bytes.size(), 3u);
        EXPECT_EQ (std::string (saved.bytes.data(), 3), std::string ("{}\0", 3));

        auto restoring = create<Vst::IComponent> (*factory, id, Vst::IComponent_iid);
        ASSERT_NE (restoring, nullptr);
        ASSERT_EQ (restoring->initialize (nullptr), kResultOk);
        // Rewind, because getState left the position at the end.
        saved.seek (0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ (restoring->setState (&saved), kResultOk);

        MemoryStream again ({}, true);
        ASSERT_EQ (restoring->getState (&again), kResultOk);
        // Saving the restored component must give the same bytes, trailer included.
        EXPECT_EQ (again.bytes, saved.bytes);

        // Terminate and release both components; a count of zero confirms that neither is still
        // referenced.
        for (auto* component : { &saving, &restoring })
        {
            EXPECT_EQ ((*component)->terminate(), kResultOk);
            EXPECT_EQ (component->take()->release(), 0u);
        }
    }
}

//==============================================================================
/** Every process whose parent is this one, seen by looking every few
    milliseconds while it runs: a web view's child lives far longer than that. */
class ChildProcessWatch
{
public:
    // Polls every 3 ms on its own thread, from construction until stop.
    ChildProcessWatch()
        : watcher ([this]
                   { while (! stopping) { look(); std::this_thread::sleep_for (std::chrono::milliseconds (3)); } })
    {
    }
    ~ChildProcessWatch() { stop(); }

    // The join happens before seen is read, so the set is no longer being written when it is
    // returned. The joinable check lets the destructor call this again.
    std::set<std::string> stop()
    {
        stopping = true;

        if (watcher.joinable())
            watcher.join();

        return seen;
    }

private:
    // Scans /proc once per call. Matches are stored as their "pid (name)" prefix in a set, so a
    // process seen on several passes is recorded once.
    void look()
    {
        const auto self = std::to_string (getpid());

        if (auto* proc = opendir ("/proc"))
        {
            while (auto* entry = readdir (proc))
            {
                // Only numeric entries under /proc are processes.
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                    continue;

                std::string stat;

                if (auto* file = std::fopen (("/proc/" + std::string (entry->d_name) + "/stat").c_str(), "r"))
                {
                    // Reads at most 511 bytes. A process that vanished between readdir and fopen
                    // leaves stat empty and is skipped below.
                    char buffer[512] {};
                    stat.assign (buffer, std::fread (buffer, 1, sizeof (buffer) - 1, file));
                    std::fclose (file);
                }

                // "pid (name) state ppid ...": the name may hold blanks, so read after its last ')'.
                const auto close = stat.rfind (')');

                if (close == std::string::npos || close + 4 >= stat.size())
                    continue;

                const auto afterState = stat.find (' ', close + 3);
                const auto ppid = stat.substr (close + 4, afterState - (close + 4));

                if (ppid == self)
                    seen.insert (stat.substr (0, close + 1));
            }

            closedir (proc);
        }
    }

    // Written by stop and read by the watcher thread, hence atomic.
    std::atomic<bool> stopping { false };
    std::set<std::string> seen;
    std::thread watcher;
};

TEST_F (Vst3Module, AHostsEditorProbeStartsNoWebViewProcess)
{
    // Some hosts ask each controller for its view and release it at once, for
    // every slot that could show one, while a session loads.
    ChildProcessWatch watch;

    for (const auto& expected : expectedClasses)
    {
        if (expected.controllerIndex < 0)
            continue;

        SCOPED_TRACE (expected.name);
        ConnectedPair pair (*factory, expected);
        ASSERT_TRUE (pair.connected);

        // Eight create-and-release rounds for each controller.
        for (int probe = 0; probe < 8; ++probe)
        {
            auto* view = pair.controller->createView (Vst::ViewType::kEditor);
            ASSERT_NE (view, nullptr);
            // The view must report support for X11 embedding even though it is never attached.
            EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
            view->release();
        }
    }

    const auto children = watch.stop();
    // gtest evaluates the message only when the check fails, so begin() is dereferenced only on a
    // non-empty set.
    EXPECT_TRUE (children.empty()) << "processes started: " << *children.begin();
}

/** A class ID as the module info file writes it: 32 upper-case hex digits. */
juce::String hexOf (const char* tuid)
{
    // A group size of 0 gives the digits with no separators between them.
    return juce::String::toHexString (tuid, 16, 0).toUpperCase();
}

TEST_F (Vst3Module, HealthReportClassInfosAndBundleAgreeOnTheBuildsIdentities)
{
    const juce::String version (VARNEL_VERSION);
    // Built with empty arguments; only the build identities in the report are checked.
    const auto health = varnel::makeBridgeHealth ({}, {});
    EXPECT_EQ (health["pluginVersion"].toString(), version);
    EXPECT_EQ (health["releaseTag"].toString(), juce::String (VARNEL_RELEASE_TAG));
    EXPECT_EQ (health["bridgeVersion"].toString(), juce::String (VARNEL_BRIDGE_VERSION));
    // The release tag must be the version with "vst-v" in front, so version 1.2.0 gives
    // vst-v1.2.0.
    EXPECT_EQ (juce::String (VARNEL_RELEASE_TAG), "vst-v" + version);

    const auto factory2 = queryAs<IPluginFactory2> (factory, IPluginFactory2_iid);
    ASSERT_NE (factory2, nullptr);

    // The module info file a host reads before it loads anything.
    const auto moduleInfoFile = juce::File (varnel::build_paths::vst3Bundle()).getChildFile ("Contents/Resources/moduleinfo.json");
    // The manifest must parse as an object and list one entry per factory class, in factory order.
    // Each entry must agree with its class on ID, version and name.
    const auto moduleInfo = juce::JSON::parse (moduleInfoFile.loadFileAsString());
    ASSERT_TRUE (moduleInfo.isObject()) << moduleInfoFile.getFullPathName();
    EXPECT_EQ (moduleInfo["Version"].toString(), version);

    const auto* listed = moduleInfo["Classes"].getArray();
    ASSERT_NE (listed, nullptr);
    ASSERT_EQ (listed->size(), (int) factory->countClasses());

    // A plug-in's component and controller share its code, so the codes repeat in pairs, following
    // the table order.
    const juce::String codes[] { VARNEL_EFFECT_PLUGIN_CODE, VARNEL_EFFECT_PLUGIN_CODE, VARNEL_INSTRUMENT_PLUGIN_CODE, VARNEL_INSTRUMENT_PLUGIN_CODE };

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        SCOPED_TRACE ("class " + std::to_string (i));
        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);

        EXPECT_EQ (juce::String (info.version), version);
        // The second half of the 16-byte class ID must be the manufacturer code followed by the
        // plug-in code, read as 8 characters.
        EXPECT_EQ (juce::String (reinterpret_cast<const char*> (info.cid) + 8, 8), VARNEL_MANUFACTURER_CODE + codes[i]);

        const auto& entry = listed->getReference (i);
        EXPECT_EQ (entry["CID"].toString(), hexOf (info.cid));
        EXPECT_EQ (entry["Version"].toString(), version);
        EXPECT_EQ (entry["Name"].toString(), juce::String (info.name));
    }
}

} // namespace
