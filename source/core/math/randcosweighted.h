// The fixed table of 1600 cosine-weighted directions about +y, quantised to
// three bytes each. Read through LegacyCosWeightedDirectionGenerator (and
// DecodeTableDirection) by radiosity sampling and the photon diffuse bounce.
#ifndef QEL_CORE_MATH_RANDCOSWEIGHTED_H
#define QEL_CORE_MATH_RANDCOSWEIGHTED_H

#include <cstddef>

namespace qel
{

constexpr std::size_t kLegacyCosDirectionCount = 1600;

/// Rows of bytes (x, y, z): x and z map 0..255 onto -1..1, y maps 0..255 onto
/// 0..1. Every y byte is at least 30 and every decoded row has a length within
/// 0.995..1.005 before normalisation.
extern const unsigned char LegacyCosDirectionTable[kLegacyCosDirectionCount][3];

} // namespace qel

#endif
