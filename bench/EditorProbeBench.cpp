// Prints what a host's editor probe costs: creating a plug-in's view and
// releasing it at once without attaching it, as some hosts do for every slot
// while a session loads. The plug-in is measured against a plain pass-through
// plug-in with no web view, built beside it, in the same run.
//
//   varnel_editor_probe_bench [rounds]     (Linux; each round 16 probes per module)
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "VarnelBuildPaths.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using namespace Steinberg;

constexpr int probesPerRound = 16;

template <typename Interface>
Interface* queryAs (FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

/** One module as a host holds it, with its first component and that component's controller connected. */
class ProbedModule
{
public:
    explicit ProbedModule (const char* path)
        : handle (dlopen (path, RTLD_LAZY | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;

        if (auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")); entry == nullptr || ! entry (handle))
            return;

        auto* getFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));
        factory = getFactory != nullptr ? getFactory() : nullptr;

        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info {};

            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                void* obj = nullptr;

                if (factory->createInstance (info.cid, Vst::IComponent_iid, &obj) == kResultOk)
                    component = static_cast<Vst::IComponent*> (obj);

                break;
            }
        }

        TUID controllerId {};

        if (component == nullptr || component->initialize (nullptr) != kResultOk
            || component->getControllerClassId (controllerId) != kResultOk)
            return;

        void* obj = nullptr;

        if (factory->createInstance (controllerId, Vst::IEditController_iid, &obj) != kResultOk)
            return;

        controller = static_cast<Vst::IEditController*> (obj);
        controller->initialize (nullptr);
        componentPoint = queryAs<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
        controllerPoint = queryAs<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~ProbedModule()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            if (auto* moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                moduleExit();

            dlclose (handle);
        }
    }

    bool isReady() const { return controller != nullptr; }

    /** Milliseconds for one round of probes, or a negative figure when a view could not be made. */
    double probeRound()
    {
        const auto start = std::chrono::steady_clock::now();

        for (int i = 0; i < probesPerRound; ++i)
        {
            auto* view = controller->createView (Vst::ViewType::kEditor);

            if (view == nullptr)
                return -1.0;

            view->release();
        }

        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }

private:
    void* const handle;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

double fastest (const std::vector<double>& values)
{
    return *std::min_element (values.begin(), values.end());
}
} // namespace

int main (int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 15;

    ProbedModule varnel (varnel::build_paths::vst3Binary());
    ProbedModule plain (varnel::build_paths::plainVst3Binary());

    if (! varnel.isReady() || ! plain.isReady())
    {
        std::fprintf (stderr, "could not load both modules with a connected controller\n");
        return 1;
    }

    std::vector<double> varnelMs, plainMs;

    // Alternating, so both see the same machine load.
    for (int round = 0; round <= rounds; ++round)
    {
        const auto a = varnel.probeRound();
        const auto b = plain.probeRound();

        if (a < 0 || b < 0)
        {
            std::fprintf (stderr, "a view could not be made\n");
            return 1;
        }

        // The first round loads fonts and caches for both: not counted.
        if (round > 0)
        {
            varnelMs.push_back (a);
            plainMs.push_back (b);
        }
    }

    // The display server's load moves both arms together from run to run, so
    // the fastest round of each is the steadier comparison; both are printed.
    std::printf ("editor probe, %d x (createView + release) per round, %d rounds\n", probesPerRound, rounds);
    std::printf ("                               fastest     median   (per probe, fastest)\n");
    std::printf ("  Varnel                       %7.2f ms %7.2f ms  (%.3f ms)\n", fastest (varnelMs), median (varnelMs), fastest (varnelMs) / probesPerRound);
    std::printf ("  plain pass-through plug-in   %7.2f ms %7.2f ms  (%.3f ms)\n", fastest (plainMs), median (plainMs), fastest (plainMs) / probesPerRound);
    std::printf ("  ratio Varnel / plain         %7.2f    %7.2f\n", fastest (varnelMs) / fastest (plainMs), median (varnelMs) / median (plainMs));
    return 0;
}
