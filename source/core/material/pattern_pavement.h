// The "pavement" pattern: the x-z plane paved with copies of one polyform of
// 1 to 6 equal cells of a square, triangle or hexagon grid, laid out in a
// fixed periodic arrangement. The value is 0 deep inside a stone and rises
// to 1 at its border; the stones' outer corners, inner corners and bends can
// be sharp, cut or rounded. y is ignored.
//
// Keywords and defaults:
//   pavement
//     number_of_sides 3        3 triangles, 4 squares, 6 hexagons
//     number_of_tiles 1        cells per stone: 1 to 6 (1 to 5 for hexagons)
//     pattern 1                the polyform and arrangement: triangles up to
//                              (1, 1, 1, 3, 4, 12) per number of tiles,
//                              squares (1, 1, 2, 5, 12, 35), hexagons (1, 1, 3, 7, 22)
//     exterior 0               outer corners: 0 sharp, 1 cut, 2 rounded
//     interior 0               inner corners: 0 sharp, 1 cut, 2 rounded
//     form 0                   bends: 0 sharp, 1 cut, 2 rounded (squares: 3 leaves
//                              them to interior and exterior)
// The constructor starts with the same values.
#ifndef QEL_CORE_MATERIAL_PATTERN_PAVEMENT_H
#define QEL_CORE_MATERIAL_PATTERN_PAVEMENT_H

#include <cstdint>

#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// A pavement of polyforms; the value rises from 0 inside a stone to 1 at
/// its border.
class PavementPattern final : public ContinuousPattern
{
public:
    PavementPattern() : sides(3), tiles(1), number(1), exterior(0), interior(0), form(0) {}
    PavementPattern(const PavementPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    /// 4 sides: the square pavement; 6: the hexagon pavement; any other
    /// number: the triangle pavement.
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    std::uint8_t sides;    ///< "number_of_sides"
    std::uint8_t tiles;    ///< "number_of_tiles"
    std::uint8_t number;   ///< "pattern", from 1
    std::uint8_t exterior; ///< outer corners
    std::uint8_t interior; ///< inner corners
    std::uint8_t form;     ///< bends
};

} // namespace qel

#endif
