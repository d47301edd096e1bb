// The cubic curve segments of the lathe and the prism: a segment is
// A t^3 + B t^2 + C t + D for t in [0, 1] in each of its two coordinates.
// Evaluation is inline because the intersection tests call it per ray; the
// box of a segment is worked out once, when the shape is built.
#ifndef QEL_CORE_SHAPE_SWEEPCURVE_H
#define QEL_CORE_SHAPE_SWEEPCURVE_H

#include "core/math/vector.h"

namespace qel
{

class RenderStatistics;

/// One coordinate of a segment at t.
inline double Cubic(double a, double b, double c, double d, double t)
{
    return ((a * t + b) * t + c) * t + d;
}

/// The derivative of one coordinate of a segment at t.
inline double Cubic_Slope(double a, double b, double c, double t)
{
    return (3.0 * a * t + 2.0 * b) * t + c;
}

/// The box [low, high] of the segment (A, B, C, D) in both coordinates: the
/// extremes of the points that bound it (null entries are skipped),
/// widened, when the curve may bulge past them (`interior`), by its values
/// where the derivative of a coordinate has a root in [0, 1]. The root
/// solves are counted in `stats`.
void Segment_Box(const Vector2d& A, const Vector2d& B, const Vector2d& C, const Vector2d& D,
                 const Vector2d* const (&points)[4], bool interior, Vector2d& low, Vector2d& high,
                 RenderStatistics& stats);

} // namespace qel

#endif
