#include "ExternalUrlOpener.h"

#if JUCE_LINUX || JUCE_BSD
    #include <unistd.h>
#endif

namespace varnel
{
bool isOpenableExternalUrl (const juce::String& url)
{
    const auto lower = url.toLowerCase();
    juce::String rest;

    if (lower.startsWith ("https://"))
        rest = url.substring (8);
    else if (lower.startsWith ("http://"))
        rest = url.substring (7);
    else
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c <= 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029
            || juce::CharacterFunctions::isWhitespace (c)
            || juce::String ("\"<>\\^`{}|").containsChar (c))
            return false;
    }

    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false);
    const auto host = authority.fromLastOccurrenceOf ("@", false, false);
    return host.isNotEmpty() && ! host.startsWithChar (':');
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
    struct Opener
    {
        const char* launcherWord;
        juce::StringArray command; // the URL is appended as the last argument
    };

    const std::vector<Opener>& getOpeners()
    {
        static const std::vector<Opener> openers {
            { "URL", { "xdg-open" } },
            { "Process", { "gio", "open" } },
        };
        return openers;
    }

    bool isOnPath (const juce::String& program)
    {
        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");

        for (const auto& dir : juce::StringArray::fromTokens (path, ":", {}))
        {
            if (dir.isEmpty())
                continue;

            const juce::File candidate (juce::File::getCurrentWorkingDirectory().getChildFile (dir).getChildFile (program));

            if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return true;
        }

        return false;
    }

    // Openers may run the browser in the foreground, so they are not waited for;
    // finished ones are reaped at the next launch.
    std::vector<std::unique_ptr<juce::ChildProcess>>& runningOpeners()
    {
        static std::vector<std::unique_ptr<juce::ChildProcess>> processes;
        return processes;
    }
} // namespace

ExternalUrlLaunch openUrlInDefaultBrowser (const juce::String& url)
{
    auto& running = runningOpeners();
    running.erase (std::remove_if (running.begin(), running.end(), [] (const auto& process)
                                   { return ! process->isRunning(); }),
                   running.end());

    for (const auto& opener : getOpeners())
    {
        if (! isOnPath (opener.command[0]))
            continue;

        auto arguments = opener.command;
        arguments.add (url);

        auto process = std::make_unique<juce::ChildProcess>();

        if (process->start (arguments, 0))
        {
            running.push_back (std::move (process));
            return { true, opener.launcherWord };
        }
    }

    return {};
}
#else
ExternalUrlLaunch openUrlInDefaultBrowser (const juce::String& url)
{
    if (juce::URL (url).launchInDefaultBrowser())
        return { true, "URL" };

    if (juce::Process::openDocument (url, {}))
        return { true, "Process" };

    return {};
}
#endif
} // namespace varnel
