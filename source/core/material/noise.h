// Solid noise: the smooth pseudo-random functions of a point in space behind
// most procedural patterns, the bumps, dents and wrinkles normals, turbulence
// warps, fog and iridescence turbulence and the noise functions of the scene
// language. Also the two wave shapers of patterns and normals and the
// per-thread wave sources of the waves and ripples patterns.
//
// Everything is deterministic: the tables are built from fixed seeds when
// the program is compiled and only read, so every thread and every run sees
// the same noise.
// Nothing here allocates or locks on the evaluation paths.
#ifndef QEL_CORE_MATERIAL_NOISE_H
#define QEL_CORE_MATERIAL_NOISE_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/math/constants.h"
#include "core/math/vector.h"

namespace qel
{

class GenericTurbulenceWarp;

/// Chooses the noise implementation, once per process before any scene is
/// parsed (the tables themselves are constants). Safe to call more than once
/// and from several threads: the work is done by the first call, later calls
/// wait for it and return.
void Initialise_Noise_Tables();

/// Chooses the implementation behind Noise and Vector_Noise; the first call
/// decides, later calls do nothing. Called by Initialise_Noise_Tables.
void Select_Noise_Implementation();

/// Scalar noise in [0, 1]. generator 1 and 2 are lattice noises (2 is
/// rescaled to fill the range better), 3 is the gradient noise of
/// Solid_Noise; callers resolve the scene default (0) before calling, any
/// other value behaves as 1.
double Noise(const Vector3d& point, int generator);

/// Vector noise on the lattice of generators 1 and 2: each component is its
/// own lattice sum; not clamped, not offset.
void Vector_Noise(Vector3d& result, const Vector3d& point);

/// Gradient noise on a lattice of period 2048, a value around 0, not clamped.
double Solid_Noise(const Vector3d& point);

/// Sum of octaves of Noise with the octave count, lambda and omega of the
/// turbulence warp; not clamped. For generators 2 and 3 each octave is
/// rescaled to 2n - 0.5 (the first one then clamped to [0, 1]).
double Scalar_Turbulence(const Vector3d& point, const GenericTurbulenceWarp& turbulence, int generator);

/// Sum of octaves of Vector_Noise with the warp's octave count, lambda and
/// omega.
void Vector_Turbulence(Vector3d& result, const Vector3d& point, const GenericTurbulenceWarp& turbulence);

/// Triangle wave of period 1: 0 at whole numbers, 1 at halves.
inline double Triangle_Wave(double x)
{
    // At negative whole numbers the fraction is 1, not 0; both give 0.
    const double f = (x >= 0.0) ? (x - std::floor(x)) : (x + 1.0 + std::floor(-x));
    return (f >= 0.5) ? 2.0 * (1.0 - f) : 2.0 * f;
}

/// Sine wave of period 1 and range [-1, 1], odd about 0.
inline double Sine_Wave(double x)
{
    if (x >= 0.0)
        return std::sin(kTwoPi * (x - std::floor(x)));
    return -std::sin(kTwoPi * (-x - std::floor(-x)));
}

/// Fills one render thread's wave sources: `count` unit source points (the
/// normalised vector noise at (i, 0, 0)) and `count` frequencies between
/// 0.01 and 1.01 from a fixed seed. Both vectors are emptied first. Needs the
/// noise tables.
void Init_Wave_Sources(std::vector<double>& frequencies, std::vector<Vector3d>& directions, std::uint32_t count);

/// The hash table of the lattice noise: entries 0 to 4095 are a permutation
/// of 0..4095, entries 4096 to 8191 repeat them, so that an index of a
/// 12-bit value XOR a 12-bit value plus one needs no masking. Cells, crackle,
/// facets, the black-hole warp and the sample jitter read it too.
extern const std::uint16_t (&NoiseHashTable)[8192];

/// The lattice noise's value table: 267 pairs (c, c / 2).
extern const double (&NoiseValueTable)[534];

/// The gradient noise's unit vectors: 2048 of them, then entries 0 to 2049
/// again.
extern const double (&NoiseGradientTable)[4098][3];

/// The gradient noise's shuffled identity of 0..2047 (one value twice,
/// since slot 2048 joins the shuffle holding 0), then entries 0 to 2049 again.
extern const std::int32_t (&NoisePermutationTable)[4098];

} // namespace qel

#endif
