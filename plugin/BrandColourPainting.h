#pragma once

#include <juce_graphics/juce_graphics.h>

#include "BrandColours.h"

namespace varnel
{
/** The brand colour as JUCE paints it. */
inline juce::Colour toJuceColour (BrandColour colour)
{
    return juce::Colour::fromFloatRGBA (colour.red, colour.green, colour.blue, colour.alpha);
}
} // namespace varnel
