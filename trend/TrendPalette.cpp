// SPDX-License-Identifier: MIT
#include "TrendPalette.h"

#include <cmath>

namespace trend {

namespace {

// Mixes colours channel by channel, measures their contrast and derives a palette for a given
// background and text. highContrast() starts from the report's palette, mixes the quiet parts with
// mix() and passes the traces and marks through legibleOn(), which tries mixes until contrast()
// suffices. of() then maps a report colour to its counterpart in the palette at hand.
int channel(Colour colour, int shift)
{
    return int((colour >> shift) & 0xFF);
}

double luminance(Colour colour)
{
    const auto linear = [](int c) {
        const double s = c / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(channel(colour, 16)) + 0.7152 * linear(channel(colour, 8))
        + 0.0722 * linear(channel(colour, 0));
}

// The colour moved towards `towards` in steps of a tenth until it stands out on background.
Colour legibleOn(Colour colour, Colour background, Colour towards)
{
    // Starts with the colour unchanged, so one that is already legible stays as it is; after 10
    // per cent only the target colour itself is left.
    for (int percent = 100; percent > 0; percent -= 10) {
        const Colour tried = mix(colour, towards, percent);
        if (contrast(tried, background) >= 4.5)
            return tried;
    }
    return towards;
}

} // namespace

Colour mix(Colour a, Colour b, int percentOfA)
{
    Colour out = 0;
    for (int shift : { 16, 8, 0 }) {
        // Adding 50 rounds to the nearest: 35 per cent of 255 over 0 gives 8975 / 100 = 89.
        const int c
            = (channel(a, shift) * percentOfA + channel(b, shift) * (100 - percentOfA) + 50) / 100;
        out |= Colour(c) << shift;
    }
    return out;
}

double contrast(Colour a, Colour b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Palette Palette::highContrast(Colour background, Colour text)
{
    const Palette report = Palette::report();
    Palette palette = report;
    palette.background = background;
    palette.text = text;
    palette.axis = text;
    palette.grid = mix(text, background, 35);
    palette.bandRow = mix(text, background, 10);
    palette.gap = mix(text, background, 25);
    palette.rangeShadePercent = 40;
    for (Colour *colour : { &palette.flagSet, &palette.umax, &palette.umin, &palette.calibration,
             &palette.phase[0], &palette.phase[1], &palette.phase[2], &palette.singleTrace })
        *colour = legibleOn(*colour, background, text);
    return palette;
}

Colour Palette::of(Colour reportColour) const
{
    const Palette report = Palette::report();
    // The first match wins, and a colour that matches none comes back as given.
    for (std::size_t i = 0; i < phase.size(); ++i) {
        if (reportColour == report.phase[i])
            return phase[i];
    }
    if (reportColour == report.singleTrace)
        return singleTrace;
    if (reportColour == report.umax)
        return umax;
    if (reportColour == report.umin)
        return umin;
    return reportColour;
}

} // namespace trend
