// The cumulative RGB response of the visible spectrum. Dispersion and the
// photon code take the colour of a wavelength band as the difference of
// Wavelength_Band_Colour at the band's two ends, so the colours of bands that
// together cover 375 nm to 740 nm add up to white.
#ifndef QEL_CORE_MATH_SPECTRALCOLOUR_H
#define QEL_CORE_MATH_SPECTRALCOLOUR_H

#include <cmath>

#include "base/colour.h"

namespace qel
{

/// The visible spectrum that dispersion spreads a ray or photon over, in
/// nanometres.
constexpr double kSpectrumStart = 380.0;
constexpr double kSpectrumWidth = 350.0;
constexpr double kSpectrumCentre = 555.0;

/// The relative index of refraction for the band centred at `centre`: the
/// relative dispersion spreads it around the index at the spectrum's middle.
inline double BandIndex(double relativeIor, double relativeDispersion, double centre)
{
    return relativeIor * std::pow(relativeDispersion, (centre - kSpectrumCentre) / -kSpectrumWidth);
}

/// Whether a relative dispersion spreads a ray or photon over the spectrum:
/// it must differ from 1, and be a positive number. A ratio of 0, below 0,
/// infinite or NaN (a dispersion of 0 or below on one side, or an unset
/// atmosphere) would give infinite or NaN band indices and counts as none.
inline bool IsDispersive(double relativeDispersion)
{
    return std::isfinite(relativeDispersion) && relativeDispersion > 0.0 && std::fabs(relativeDispersion - 1.0) >= 1e-10;
}

constexpr int kWavelengthColourRows = 74;

/// Rows of (red, green, blue) for 375 nm to 740 nm in steps of 5 nm (row i is
/// 375 + 5i nm); each column rises from 0 in the first row to 1 in the last.
extern const float WavelengthColourTable[kWavelengthColourRows][3];

/// The table interpolated linearly at `wavelength` nm: (0, 0, 0) at and below
/// 375 nm, (1, 1, 1) at and above 740 nm. Each channel is the sum, in single
/// precision, of the two neighbouring rows' weighted values, each weighted in
/// double precision and rounded to float.
qel_base::RGBColour Wavelength_Band_Colour(double wavelength);

} // namespace qel

#endif
