#include "ModuleImage.h"

#include <juce_core/juce_core.h>

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
    #include <dlfcn.h>
#endif

namespace varnel
{
bool pinImageContaining (const void* address)
{
#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
    Dl_info image {};

    if (address == nullptr || ::dladdr (address, &image) == 0 || image.dli_fname == nullptr)
        return false;

    // Opens the image already loaded and marks it never to be unloaded; the handle
    // is never closed, so the image stays even where that mark is not honoured.
    return ::dlopen (image.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#else
    juce::ignoreUnused (address);
    return false;
#endif
}

void pinThisModule()
{
    [[maybe_unused]] static const bool pinned = pinImageContaining (reinterpret_cast<const void*> (&pinThisModule));
}
} // namespace varnel
