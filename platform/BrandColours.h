#pragma once

namespace varnel
{
/** A colour as the platform layers take it: channels from 0 to 1. */
struct BrandColour
{
    float red, green, blue, alpha;

    constexpr BrandColour withAlpha (float newAlpha) const { return { red, green, blue, newAlpha }; }
};

/** The product's colours, in this one place: the editor, the loading overlay,
    the drop catcher and the web view's drop overlay all paint from here. Each
    comment gives the 8-bit value the channels round to. */
namespace BrandColours
{
    constexpr BrandColour background { 0.027f, 0.027f, 0.039f, 1.0f }; // #07070a
    constexpr BrandColour card { 0.086f, 0.086f, 0.106f, 1.0f }; // #16161b
    constexpr BrandColour accent { 1.0f, 0.341f, 0.2f, 1.0f }; // #ff5733
    constexpr BrandColour received { 0.251f, 0.824f, 0.451f, 1.0f }; // #40d273
    constexpr BrandColour title { 0.969f, 0.969f, 0.973f, 1.0f }; // #f7f7f8
    constexpr BrandColour label { 0.722f, 0.722f, 0.761f, 1.0f }; // #b8b8c2
    constexpr BrandColour status { 0.557f, 0.557f, 0.6f, 1.0f }; // #8e8e99
} // namespace BrandColours
} // namespace varnel
