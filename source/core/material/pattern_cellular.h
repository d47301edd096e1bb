// The patterns built on a lattice of unit cells with one pseudo-random
// feature point per cell: cells gives each cell one random value; crackle
// mixes the distances from the point to the nearest three feature points of
// the surrounding cells (a Voronoi diagram), keeping the feature points of
// the cells it visits in the render thread's crackle cache.
//
// Keywords and the defaults the scene gives them:
//   cells
//   crackle   form <-1, 1, 0>, metric 2, offset 0, solid off
// Crackle's constructor starts with the same values.
#ifndef QEL_CORE_MATERIAL_PATTERN_CELLULAR_H
#define QEL_CORE_MATERIAL_PATTERN_CELLULAR_H

#include <cstdint>

#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// One random value in [0, 1) per unit cell; a point on a cell face belongs
/// to the cell above it.
class CellsPattern final : public ContinuousPattern
{
public:
    CellsPattern() = default;
    CellsPattern(const CellsPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// form.x × D1 + form.y × D2 + form.z × D3, the distances to the nearest
/// three feature points in the chosen metric, clamped to [0, 1]; with solid,
/// the noise at the nearest feature point instead (one value per cell of the
/// diagram). A point on a cell face belongs to the cell below it. Counts its
/// cache lookups and hits in the thread's statistics.
class CracklePattern final : public ContinuousPattern
{
public:
    CracklePattern();
    CracklePattern(const CracklePattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    Vector3d form;      ///< weights of the nearest, second and third distance
    double metric;      ///< 2 Euclidean, 1 Manhattan, else Minkowski of that exponent
    double offset;      ///< added to the three distances, in the metric's own power
    std::int16_t solid; ///< nonzero: one noise value per region

private:
    /// The pattern value from the 81 feature points around the point.
    double Value(const Vector3d (&points)[81], const Vector3d& point, TraceThreadData* thread) const;
};

/// The feature point of the cell (i, j, k): the cell corner plus three
/// entries of Noise_Random_Doubles() chosen by a hash of the cell; returns
/// that hash (0 to 4095). The cell numbers wrap at 4096 for the hash, as
/// two's-complement integers.
unsigned Cell_Feature_Point(Vector3d& point, std::int64_t i, std::int64_t j, std::int64_t k);

/// The 81 cell offsets crackle visits around the point's cell, in the order
/// of the cached points: each coordinate in −2 to 2, at most one of them ±2;
/// dx ascending, then dy, then dz.
const std::int8_t (&Crackle_Cube_Table())[81][3];

/// Part of the start-up sequence, which calls it with the other table
/// builders. The neighbour table is a compile-time constant, so nothing is
/// left to do; calling it again is harmless.
void Init_Crackle_Cube_Table();

} // namespace qel

#endif
