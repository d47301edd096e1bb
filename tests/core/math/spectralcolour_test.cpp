// The cumulative spectral response: its fixed rows, its rise from black to
// white, the interpolation between rows and the colour of a band.
#include "core/math/spectralcolour.h"

#include <gtest/gtest.h>

namespace
{

// Checks a table that accumulates colour with rising wavelength, and the lookup that reads it
// between and beyond its rows. Each channel runs from 0 to 1 and never falls, so the difference of
// two lookups is the colour of the band between them. Channels are compared to within 1e-6, and
// the last argument just labels a failure.
void ExpectColour(const qel_base::RGBColour& got, float r, float g, float b, double what)
{
    EXPECT_NEAR(got.red(), r, 1e-6) << what;
    EXPECT_NEAR(got.green(), g, 1e-6) << what;
    EXPECT_NEAR(got.blue(), b, 1e-6) << what;
}

TEST(WavelengthColourTable, RisesFromBlackToWhite)
{
    for (int ch = 0; ch < 3; ++ch)
    {
        EXPECT_EQ(qel::WavelengthColourTable[0][ch], 0.0f);
        EXPECT_EQ(qel::WavelengthColourTable[qel::kWavelengthColourRows - 1][ch], 1.0f);
        for (int i = 1; i < qel::kWavelengthColourRows; ++i)
            EXPECT_GE(qel::WavelengthColourTable[i][ch], qel::WavelengthColourTable[i - 1][ch]) << i << ", " << ch;
    }
}

TEST(WavelengthBandColour, InterpolatesBetweenRows)
{
    struct Case
    {
        double nm;
        float r, g, b;
    };
    // Outside the table the end rows hold: 300 and 375 give black, 900 gives the same white as
    // 740.
    const Case cases[] = {
        {375, 0, 0, 0},
        {300, 0, 0, 0},
        {380, 0.0009f, 0, 0.0038f},
        {500, 0.0404f, 0.0045f, 0.7218f},
        {502.5, 0.0404f, 0.0088f, 0.7389f},
        {675, 0.6982f, 1, 1},
        {737.5, 0.9999f, 1, 1},
        {740, 1, 1, 1},
        {900, 1, 1, 1},
    };
    for (const Case& t : cases)
        ExpectColour(qel::Wavelength_Band_Colour(t.nm), t.r, t.g, t.b, t.nm);
}

TEST(WavelengthBandColour, BandIsTheDifferenceOfItsEnds)
{
    const qel_base::RGBColour band = qel::Wavelength_Band_Colour(450) - qel::Wavelength_Band_Colour(440);
    ExpectColour(band, 0, 0, 0.0717f, 440);
}

} // namespace
