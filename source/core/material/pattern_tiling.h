// The "tiling" pattern: 27 fixed tilings of the x-z plane (y is ignored).
// The tiles of one tiling fall into N kinds; kind k takes values from
// (k − 1)/N to k/N, growing towards the tile's edge, so that a map over the
// value paints each kind in its own range and shades the joints.
//
// Keyword and default:
//   tiling <number>   1 to 27 (the scene accepts no other); any other
//                     number stored in the pattern evaluates as 1
//  1 squares                        10 squares in shifted rows     19, 20 hexagons ringed by triangles
//  2 hexagons                       11, 12 squares framed by       21 squares and triangles
//  3 triangles                         2 × 1 rectangles            22 dodecagons and triangles
//  4, 5 60° rhombi                  13, 14 squares and trapezoids  23, 24 dodecagons, hexagons, squares
//  6 herringbone                    15 two sizes of squares        25 Penrose pentagons, stars, boats, diamonds
//  7 octagons and squares           16, 17 hexagons, squares,      26 Penrose kites and darts
//  8 rows of squares and triangles     triangles                   27 Penrose rhombs
//  9 hexagons and triangles         18 basket weave
#ifndef QEL_CORE_MATERIAL_PATTERN_TILING_H
#define QEL_CORE_MATERIAL_PATTERN_TILING_H

#include <cstdint>

#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// One of the 27 tilings, by tilingType; the constructor leaves it 0, which
/// evaluates as tiling 1.
class TilingPattern final : public ContinuousPattern
{
public:
    TilingPattern() : tilingType(0) {}
    TilingPattern(const TilingPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    std::uint8_t tilingType; ///< 1 to 27
};

/// The value of tiling `type` at (x, z); any type outside 2 to 27 is tiling 1.
double Tiling_Value(unsigned type, double x, double z);

} // namespace qel

#endif
