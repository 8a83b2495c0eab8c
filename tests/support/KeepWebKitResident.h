#pragma once

#if defined(VARNEL_SANITIZED_BUILD) && defined(__linux__)
    #include <dlfcn.h>
#endif

namespace varnel::test
{
/** JUCE loads GTK and WebKit into the host process to check that a web view can
    run, and unloads them at exit. Keeping them loaded lets LeakSanitizer name
    the libraries its reports come from, so its suppressions apply. Only
    sanitizer builds do this. */
inline bool keepWebKitResident()
{
#if defined(VARNEL_SANITIZED_BUILD) && defined(__linux__)
    for (auto* name : { "libgtk-3.so.0", "libwebkit2gtk-4.1.so.0" })
        dlopen (name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
#endif
    return true;
}
} // namespace varnel::test
