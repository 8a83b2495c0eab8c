#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace varnel
{
/** How long a leftover stays before a sweep may delete it. */
constexpr juce::int64 leftoverAgeMs = 24 * 60 * 60 * 1000;

/** The hidden sibling folder that holds a folder's leases: "<parent>/.<name>.leases".
    Beside the folder rather than in it, so the folder lists only its own entries. */
juce::File getLeaseFolder (const juce::File& folder);

/** Claims the folder's entries for this copy of the module, for as long as it stays
    loaded: a lock file in the lease folder, held with a shared lock and holding the
    time it was taken. The kernel drops the lock with the process however that ends,
    so a crashed host leaves nothing that looks alive. Call it before making an entry
    in the folder; calling it again costs one check. */
void holdFolderLease (const juce::File& folder);

/** Deletes the entries of the folder that isLeftover picks and that were last
    modified more than a day before now and before every live lease of the folder
    was taken: no running instance, in this process or another, can be using them.
    Dead leases go too. Nothing is deleted where leases cannot be checked (a file
    system without locks). Answers how many entries went. */
int sweepLeftovers (const juce::File& folder, const std::function<bool (const juce::File&)>& isLeftover, juce::Time now);

/** sweepLeftovers with the current time, once per folder for the life of this copy
    of the module: when its first editor opens. */
void sweepLeftoversOnce (const juce::File& folder, const std::function<bool (const juce::File&)>& isLeftover);
} // namespace varnel
