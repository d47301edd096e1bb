// The box of a cubic curve segment of the lathe and the prism.
#include "core/shape/sweepcurve.h"

#include <algorithm>

#include "core/math/polynomialsolver.h"
#include "core/support/statistics.h"

namespace qel
{

void Segment_Box(const Vector2d& A, const Vector2d& B, const Vector2d& C, const Vector2d& D,
                 const Vector2d* const (&points)[4], bool interior, Vector2d& low, Vector2d& high,
                 RenderStatistics& stats)
{
    // The box starts inside out, so the first point sets both ends; with no points and no interior
    // values it stays that way.
    low = Vector2d(2.0e10, 2.0e10);
    high = Vector2d(-2.0e10, -2.0e10);
    for (const Vector2d* p : points)
    {
        if (p == nullptr)
            continue;
        for (int k = 0; k < 2; ++k)
        {
            low[k] = std::min(low[k], (*p)[k]);
            high[k] = std::max(high[k], (*p)[k]);
        }
    }
    if (!interior)
        return;
    for (int k = 0; k < 2; ++k)
    {
        // Coefficients run from the highest power down. With A = 1, B = -1.5, C = 0.5, D = 0 both
        // ends are 0, but the slope vanishes at t = 0.211 and 0.789, which widens the box to about
        // ±0.048.
        const double slope[3] = {3.0 * A[k], 2.0 * B[k], C[k]};
        double roots[2];
        const int n = Polynomial_Roots(2, slope, roots, false, 0.0, stats);
        for (int i = 0; i < n; ++i)
        {
            const double t = roots[i];
            // Roots outside [0, 1] lie on the cubic's continuation, not on the segment.
            if (t >= 0.0 && t <= 1.0)
            {
                const double v = Cubic(A[k], B[k], C[k], D[k], t);
                low[k] = std::min(low[k], v);
                high[k] = std::max(high[k], v);
            }
        }
    }
}

} // namespace qel
