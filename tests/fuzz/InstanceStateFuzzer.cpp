// A saved plug-in state comes from the host's project, which anyone can edit:
// whatever its bytes, reading it neither crashes nor hangs, and what it takes
// is exactly what the plug-in would save again (so a project saved after a
// restore holds the same bytes).
#include "InstanceState.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    const auto saved = varnel::readSavedInstanceState (bytes, size);

    if (saved.accepted)
    {
        const auto written = varnel::writeSavedInstanceState (saved.instanceId, saved.stateJson);
        const auto again = varnel::readSavedInstanceState (written.getData(), written.getSize());

        if (! again.accepted || again.instanceId != saved.instanceId || again.stateJson != saved.stateJson)
            __builtin_trap();
    }

    return 0;
}
