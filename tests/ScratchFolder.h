#pragma once

#include <juce_core/juce_core.h>

namespace varnel::test
{
/** A folder name no other test process takes (the folder is not made): ctest
    runs test processes side by side, and a "first unused" name picked by two
    of them at once would be one folder, which one's teardown deletes. */
inline juce::File makeScratchFolder (const juce::String& prefix,
                                     const juce::File& parent = juce::File::getSpecialLocation (juce::File::tempDirectory))
{
    return parent.getChildFile (prefix + "-" + juce::Uuid().toString());
}
} // namespace varnel::test
