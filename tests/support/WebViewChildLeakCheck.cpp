// LeakSanitizer checks the test's own process at exit, not a web view's child:
// one that re-runs the executable with "--juce-gtkwebkitfork-child", or one
// that a plug-in's web view forks without exec inside a host. Nothing reads
// such a child's exit status, so its report could never fail a test, and
// symbolising GTK's and WebKit's allocations to match the suppressions cost
// more than a second of CPU for every web view a test opened.
#if defined(VARNEL_SANITIZED_BUILD) && defined(__linux__)

    #include "WebViewChildArgument.h"

    #include <fstream>
    #include <string>
    #include <unistd.h>

namespace
{
// Taken before main, so a child forked later sees its parent's.
const pid_t testProcess = getpid();

bool isWebViewChildRun()
{
    std::ifstream file ("/proc/self/cmdline", std::ios::binary);
    std::string argument;

    // The second argument, as ScriptedJuceApplication::isWebViewChild reads it.
    return std::getline (file, argument, '\0') && std::getline (file, argument, '\0')
           && argument == varnel::test::webViewChildArgument;
}
} // namespace

// Asked by LeakSanitizer once, at exit; the answer is the same for a process's whole life.
extern "C" int __lsan_is_turned_off()
{
    return getpid() != testProcess || isWebViewChildRun() ? 1 : 0;
}

#endif
