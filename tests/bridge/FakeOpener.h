/*
 * Stands in for the system opener in tests. The constructor writes an executable xdg-open script
 * into a fresh temporary folder. install() or uninstall() then points PATH at that folder, or at
 * one that does not exist, and waitForArguments() reads back what the script recorded. The
 * destructor restores the saved PATH and deletes the folder.
 */
#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
    #include <cstdlib>

namespace varnel::test
{
/** Puts a recording stand-in for xdg-open first on PATH, so the test sees the
    exact argument vector a real opener would get. */
class FakeOpener
{
public:
    FakeOpener()
    {
        savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        dir.createDirectory();
        const auto script = dir.getChildFile ("xdg-open");
        // Each argument goes on its own line into a .tmp file, which is then moved into place so a
        // poller never sees a half-written record. /bin/mv is given in full because PATH then
        // holds only this folder.
        script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record().getFullPathName() + ".tmp\"\n"
                                                                                                                                 "/bin/mv \""
                                    + record().getFullPathName() + ".tmp\" \"" + record().getFullPathName() + "\"\n",
                                false,
                                false,
                                "\n");
        script.setExecutePermission (true);
    }

    ~FakeOpener()
    {
        setPath (savedPath);
        dir.deleteRecursively();
    }

    void install() const { setPath (dir.getFullPathName()); }
    void uninstall() const { setPath (dir.getChildFile ("empty").getFullPathName()); }

    juce::File record() const { return dir.getChildFile ("arguments.txt"); }

    juce::StringArray waitForArguments() const
    {
        // Polls for at most 500 × 10 ms = 5 s. If no record appears, the result is empty.
        for (int i = 0; i < 500 && ! record().existsAsFile(); ++i)
            juce::Thread::sleep (10);

        juce::StringArray lines;
        record().readLines (lines);
        lines.removeEmptyStrings (false);
        return lines;
    }

    const juce::File dir = juce::File::createTempFile ("varnel-opener");

private:
    static void setPath (const juce::String& path) { ::setenv ("PATH", path.toRawUTF8(), 1); }

    juce::String savedPath;
};
} // namespace varnel::test
#endif
