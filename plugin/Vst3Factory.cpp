// The VST3 module's factory. JUCE's wrapper offers one class pair; this module lists the same
// plug-in twice, as an effect and as an instrument, and builds every object with JUCE's factory.
// JUCE's own entry point is renamed by a compile definition on its wrapper source
// (see plugin/CMakeLists.txt), so this file needs no change to JUCE.

// The SDK's headers trip the project's stricter warnings.
#if defined(__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wshadow"
    #pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#endif

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vsttypes.h>

#if defined(__GNUC__)
    #pragma GCC diagnostic pop
#endif

#include <atomic>
#include <cstring>
#include <iterator>

extern "C" Steinberg::IPluginFactory* PLUGIN_API varnelJuceGetPluginFactory();

namespace
{
using namespace Steinberg;

//==============================================================================
// A class ID is an 8-byte prefix, the manufacturer code and a plug-in code.
constexpr const char* componentIdPrefix = "\xAB\xCD\xEF\x01\x91\x82\xFA\xEB";
constexpr const char* controllerIdPrefix = "\xAB\xCD\xEF\x01\x12\x34\xAB\xCD";
// The codes come from the top CMakeLists, as JUCE's own class IDs do.
constexpr const char* manufacturerCode = VARNEL_MANUFACTURER_CODE;
constexpr const char* effectCode = VARNEL_EFFECT_PLUGIN_CODE;
constexpr const char* instrumentCode = VARNEL_INSTRUMENT_PLUGIN_CODE;

static_assert (sizeof (VARNEL_MANUFACTURER_CODE) == 5 && sizeof (VARNEL_EFFECT_PLUGIN_CODE) == 5
                   && sizeof (VARNEL_INSTRUMENT_PLUGIN_CODE) == 5,
               "each code is four characters");

struct ClassRow
{
    const char* idPrefix;
    const char* pluginCode;
    const char* category;
    const char* name;
    int32 classFlags;
    const char* subCategories;
    int controllerRow; // for a component, the row of the controller it names; -1 for a controller
};

// The order of the rows is the order the host sees.
constexpr ClassRow classRows[] {
    { componentIdPrefix, effectCode, kVstAudioEffectClass, "Varnel FX", 0, Vst::PlugType::kFx, 1 },
    { controllerIdPrefix, effectCode, kVstComponentControllerClass, "Varnel FX", 0, Vst::PlugType::kFx, -1 },
    { componentIdPrefix, instrumentCode, kVstAudioEffectClass, "Varnel", Vst::kSimpleModeSupported, Vst::PlugType::kInstrumentSynth, 3 },
    { controllerIdPrefix, instrumentCode, kVstComponentControllerClass, "Varnel", Vst::kSimpleModeSupported, Vst::PlugType::kInstrumentSynth, -1 },
};

constexpr auto numClassRows = (int32) std::size (classRows);

void copyClassId (const ClassRow& row, TUID destination)
{
    std::memcpy (destination, row.idPrefix, 8);
    std::memcpy (destination + 8, manufacturerCode, 4);
    std::memcpy (destination + 12, row.pluginCode, 4);
}

PClassInfo2 makeClassInfo (const ClassRow& row)
{
    TUID cid;
    copyClassId (row, cid);

    // kVstVersionString is the version of the SDK compiled into this module.
    return { cid, PClassInfo::kManyInstances, row.category, row.name, row.classFlags, row.subCategories, JucePlugin_Manufacturer, JucePlugin_VersionString, kVstVersionString };
}

int findRow (FIDString cid)
{
    for (int i = 0; i < numClassRows; ++i)
    {
        TUID rowId;
        copyClassId (classRows[i], rowId);

        if (FUnknownPrivate::iidEqual (rowId, cid))
            return i;
    }

    return -1;
}

bool isValidIndex (int32 index) { return index >= 0 && index < numClassRows; }

//==============================================================================
/** COM reference counting for the module's own objects: they start with one reference, the creator's. */
template <typename Interface>
class RefCounted : public Interface
{
public:
    virtual ~RefCounted() = default;

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

private:
    std::atomic<uint32> refCount { 1 };
};

//==============================================================================
/** Lends a component to a second class pair: forwards everything but the controller class it names. */
class ComponentNamingController final : public RefCounted<Vst::IComponent>
{
public:
    ComponentNamingController (IPtr<Vst::IComponent> componentToWrap, const TUID controllerClassId)
        : inner (std::move (componentToWrap))
    {
        std::memcpy (controllerClass, controllerClassId, sizeof (TUID));
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        if (obj == nullptr || queriedIid == nullptr)
            return kInvalidArgument;

        if (FUnknownPrivate::iidEqual (queriedIid, FUnknown_iid)
            || FUnknownPrivate::iidEqual (queriedIid, IPluginBase_iid)
            || FUnknownPrivate::iidEqual (queriedIid, Vst::IComponent_iid))
        {
            addRef();
            *obj = static_cast<Vst::IComponent*> (this);
            return kResultOk;
        }

        // COM identity is not kept: an interface got here belongs to the inner component, which names its own controller.
        return inner->queryInterface (queriedIid, obj);
    }

    tresult PLUGIN_API getControllerClassId (TUID classId) override
    {
        if (classId == nullptr)
            return kInvalidArgument;

        std::memcpy (classId, controllerClass, sizeof (TUID));
        return kResultOk;
    }

    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return inner->setIoMode (mode); }
    tresult PLUGIN_API setActive (TBool state) override { return inner->setActive (state); }
    tresult PLUGIN_API setState (IBStream* state) override { return inner->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }

    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override
    {
        return inner->getBusCount (type, dir);
    }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return inner->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return inner->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return inner->activateBus (type, dir, index, state);
    }

private:
    IPtr<Vst::IComponent> inner;
    TUID controllerClass;
};

//==============================================================================
class VarnelPluginFactory final : public RefCounted<IPluginFactory3>
{
public:
    VarnelPluginFactory()
    {
        if (auto* base = varnelJuceGetPluginFactory())
        {
            juceFactory = base; // queries IPluginFactory3 and holds its own reference
            base->release();
        }

        findJuceClass (kVstAudioEffectClass, juceComponentId);
        findJuceClass (kVstComponentControllerClass, juceControllerId);
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        if (obj == nullptr || queriedIid == nullptr)
            return kInvalidArgument;

        for (const auto* known : { IPluginFactory3_iid, IPluginFactory2_iid, IPluginFactory_iid, FUnknown_iid })
        {
            if (FUnknownPrivate::iidEqual (queriedIid, known))
            {
                addRef();
                *obj = static_cast<IPluginFactory3*> (this);
                return kResultOk;
            }
        }

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;

        *info = PFactoryInfo (JucePlugin_Manufacturer, JucePlugin_ManufacturerWebsite, JucePlugin_ManufacturerEmail, PFactoryInfo::kUnicode);
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override { return numClassRows; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr || ! isValidIndex (index))
            return kInvalidArgument;

        const auto full = makeClassInfo (classRows[index]);
        *info = PClassInfo (full.cid, full.cardinality, full.category, full.name);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (info == nullptr || ! isValidIndex (index))
            return kInvalidArgument;

        *info = makeClassInfo (classRows[index]);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (info == nullptr || ! isValidIndex (index))
            return kInvalidArgument;

        PClassInfoW wide;
        wide.fromAscii (makeClassInfo (classRows[index]));
        *info = wide;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString requestedIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        if (cid == nullptr || requestedIid == nullptr || juceFactory == nullptr)
            return kInvalidArgument;

        const auto row = findRow (cid);

        if (row < 0)
            return kNoInterface;

        if (classRows[row].controllerRow < 0)
            return juceFactory->createInstance (juceControllerId, requestedIid, obj);

        return createComponent (classRows[classRows[row].controllerRow], requestedIid, obj);
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return juceFactory != nullptr ? juceFactory->setHostContext (context) : kNotInitialized;
    }

private:
    void findJuceClass (const char* category, TUID destination) const
    {
        for (int32 i = 0; juceFactory != nullptr && i < juceFactory->countClasses(); ++i)
        {
            PClassInfo info;

            if (juceFactory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0)
            {
                std::memcpy (destination, info.cid, sizeof (TUID));
                return;
            }
        }
    }

    tresult createComponent (const ClassRow& controllerRow, FIDString requestedIid, void** obj)
    {
        void* created = nullptr;

        if (juceFactory->createInstance (juceComponentId, Vst::IComponent_iid, &created) != kResultOk || created == nullptr)
            return kNoInterface;

        const auto component = owned (static_cast<Vst::IComponent*> (created));

        TUID wanted;
        copyClassId (controllerRow, wanted);

        TUID named {};

        if (component->getControllerClassId (named) == kResultOk && FUnknownPrivate::iidEqual (named, wanted))
            return component->queryInterface (requestedIid, obj);

        const auto lent = owned<Vst::IComponent> (new ComponentNamingController (component, wanted));
        return lent->queryInterface (requestedIid, obj);
    }

    FUnknownPtr<IPluginFactory3> juceFactory;
    TUID juceComponentId {};
    TUID juceControllerId {};
};

} // namespace

//==============================================================================
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return new VarnelPluginFactory();
}
