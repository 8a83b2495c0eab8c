#include "FolderLease.h"

#include "BridgeLog.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
    #include <cerrno>
    #include <fcntl.h>
    #include <sys/file.h>
    #include <sys/stat.h>
    #include <unistd.h>
    #define VARNEL_FOLDER_LEASES 1
#else
    #define VARNEL_FOLDER_LEASES 0
#endif

namespace varnel
{
juce::File getLeaseFolder (const juce::File& folder)
{
    return folder.getSiblingFile ("." + folder.getFileName() + ".leases");
}

#if VARNEL_FOLDER_LEASES
namespace
{
    // File times can be coarser than the lease's clock (whole seconds here and there).
    constexpr juce::int64 leaseClockSlackMs = 60 * 1000;
    constexpr int leaseAttempts = 3;

    bool isStillLinked (int descriptor)
    {
        struct stat info = {};
        return ::fstat (descriptor, &info) == 0 && info.st_nlink > 0;
    }

    void writeText (int descriptor, const juce::String& text)
    {
        const auto* bytes = text.toRawUTF8();
        auto remaining = std::strlen (bytes);

        while (remaining > 0)
        {
            const auto written = ::write (descriptor, bytes, remaining);

            if (written <= 0 && errno != EINTR)
                return;

            if (written > 0)
            {
                bytes += written;
                remaining -= (size_t) written;
            }
        }
    }

    // Flock locks belong to one opening of the file, not to the process: another
    // opening in this same process (the other plug-in format's copy of this code,
    // or a sweep) conflicts with it just as another process's would. The
    // descriptors are closed on exec, so a child the host starts (a web view
    // helper that outlives it) never keeps a lease alive.
    class HeldLease
    {
    public:
        HeldLease (juce::File leaseFile, int openDescriptor)
            : file (std::move (leaseFile))
            , descriptor (openDescriptor)
        {
        }

        ~HeldLease()
        {
            // Unlinked while still locked: no sweep finds it unlocked first.
            if (isStillLinked (descriptor))
                ::unlink (file.getFullPathName().toRawUTF8());

            ::close (descriptor);
        }

        bool isInPlace() const { return isStillLinked (descriptor); }

        static std::unique_ptr<HeldLease> take (const juce::File& leaseFolder)
        {
            if (! leaseFolder.createDirectory())
                return nullptr;

            for (int attempt = 0; attempt < leaseAttempts; ++attempt)
            {
                const auto file = leaseFolder.getChildFile (juce::Uuid().toString() + ".lock");
                const auto path = file.getFullPathName();
                const auto descriptor = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

                if (descriptor < 0)
                    continue;

                // The time goes in before the lock, so a sweep that finds the lock held can read it.
                writeText (descriptor, juce::String (juce::Time::currentTimeMillis()));

                if (::flock (descriptor, LOCK_SH | LOCK_NB) == 0)
                {
                    // A sweep that found it unlocked a moment ago took it for dead and unlinked it.
                    if (isStillLinked (descriptor))
                        return std::make_unique<HeldLease> (file, descriptor);
                }
                else if (errno != EWOULDBLOCK)
                {
                    // No locks on this file system: a sweep cannot test this lease
                    // either, and so keeps everything while the file is there.
                    return std::make_unique<HeldLease> (file, descriptor);
                }

                ::close (descriptor);
            }

            return nullptr;
        }

    private:
        juce::File file;
        int descriptor;
    };

    struct LeaseProbe
    {
        enum class State
        {
            dead,
            live,
            unknown
        };

        State state = State::unknown;
        juce::int64 takenMs = 0;
    };

    LeaseProbe probeLease (const juce::File& leaseFile)
    {
        const auto path = leaseFile.getFullPathName();
        const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);

        if (descriptor < 0)
            return { errno == ENOENT ? LeaseProbe::State::dead : LeaseProbe::State::unknown };

        LeaseProbe probe;

        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            // Nobody holds it: whoever took it has ended. Unlinked while locked, so
            // a lease being taken under this name sees it gone and takes another.
            ::unlink (path.toRawUTF8());
            probe.state = LeaseProbe::State::dead;
        }
        else if (errno == EWOULDBLOCK)
        {
            // An unreadable time reads as 0, which keeps every entry.
            char text[32] = {};
            const auto length = ::pread (descriptor, text, sizeof (text) - 1, 0);
            probe.state = LeaseProbe::State::live;
            probe.takenMs = length > 0 ? juce::String::fromUTF8 (text, (int) length).getLargeIntValue() : 0;
        }

        ::close (descriptor);
        return probe;
    }

    std::mutex leasesLock;

    // Held until this copy of the module is unloaded; then each lease is let go.
    std::map<juce::String, std::unique_ptr<HeldLease>>& heldLeases()
    {
        static std::map<juce::String, std::unique_ptr<HeldLease>> leases;
        return leases;
    }
} // namespace

void holdFolderLease (const juce::File& folder)
{
    const std::lock_guard<std::mutex> hold (leasesLock);
    auto& leases = heldLeases();

    // A lease whose file was deleted under it (its folder removed) protects nothing.
    for (auto lease = leases.begin(); lease != leases.end();)
        lease = lease->second != nullptr && lease->second->isInPlace() ? std::next (lease) : leases.erase (lease);

    auto& lease = leases[folder.getFullPathName()];

    if (lease == nullptr)
        lease = HeldLease::take (getLeaseFolder (folder));
}

int sweepLeftovers (const juce::File& folder, const std::function<bool (const juce::File&)>& isLeftover, juce::Time now)
{
    if (! folder.isDirectory())
        return 0;

    auto cutoffMs = now.toMilliseconds() - leftoverAgeMs;

    for (const auto& leaseFile : getLeaseFolder (folder).findChildFiles (juce::File::findFiles, false, "*.lock"))
    {
        const auto probe = probeLease (leaseFile);

        if (probe.state == LeaseProbe::State::unknown)
            return 0;

        // Whoever holds it made its entries after taking it.
        if (probe.state == LeaseProbe::State::live)
            cutoffMs = juce::jmin (cutoffMs, probe.takenMs - leaseClockSlackMs);
    }

    int swept = 0;

    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (! isLeftover (entry) || entry.getLastModificationTime().toMilliseconds() >= cutoffMs)
            continue;

        if (entry.isDirectory() ? entry.deleteRecursively() : entry.deleteFile())
            ++swept;
    }

    return swept;
}
#else
// Without locks there is no telling whether another instance still uses an entry.
void holdFolderLease (const juce::File&) {}
int sweepLeftovers (const juce::File&, const std::function<bool (const juce::File&)>&, juce::Time) { return 0; }
#endif

void sweepLeftoversOnce (const juce::File& folder, const std::function<bool (const juce::File&)>& isLeftover)
{
    static std::mutex lock;
    static std::set<juce::String> sweptFolders;

    {
        const std::lock_guard<std::mutex> hold (lock);

        if (! sweptFolders.insert (folder.getFullPathName()).second)
            return;
    }

    if (const auto swept = sweepLeftovers (folder, isLeftover, juce::Time::getCurrentTime()); swept > 0)
        writeVarnelLog ("Swept " + juce::String (swept) + " leftovers from " + sanitizeLogText (folder.getFullPathName()));
}
} // namespace varnel
