// Raw values of the geometric continuous patterns: closed-form functions of
// the point, and the two patterns that read the hit's normal (slope, aoi).
#include "core/material/pattern_geometric.h"

#include <algorithm>
#include <cmath>

#include "core/material/blendmap.h"
#include "core/material/noise.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "core/render/ray.h"
#include "core/shape/object.h"

namespace qel
{

namespace
{

/// 1 − d inside the unit distance, else 0.
inline double InsideUnit(double d)
{
    // Both branches meet at 0 when d is 1, so the value has no jump at the edge; a distance of
    // 0.25 gives 0.75.
    return (d <= 1.0) ? 1.0 - d : 0.0;
}

/// The quilted cell floor: floor(c) for c ≥ 0, −floor(−c) − 1 below (so a
/// negative whole number c gives c − 1).
inline double QuiltFloor(double c)
{
    // For c = -0.3 this is -1, the ordinary floor. For c = -2 it is -3, so the remainder is 1
    // instead of 0; QuiltedPattern then gets an offset of +0.5 instead of -0.5, which its squares
    // and magnitudes treat alike.
    return (c >= 0.0) ? std::floor(c) : -std::floor(-c) - 1.0;
}

/// Component `axis` (1 to 3) of v, negated for a negative axis.
inline double AxisComponent(const Vector3d& v, int axis)
{
    // Axis -2 reads -v[1]. An axis of 0 would index before the first component, so callers test
    // for it first.
    return (axis > 0) ? v[axis - 1] : -v[-axis - 1];
}

/// The value shared by both spirals: arms × angle / 2π + r + z + turbulence;
/// r is returned too.
double SpiralValue(const SpiralPattern& pattern, const Vector3d& point, TraceThreadData* thread, double& r)
{
    // Only the x amount scales the scalar turbulence; without a classic turbulence the term stays
    // 0.
    double turb = 0.0;
    if (const ClassicTurbulence* t = Search_Classic_Turbulence(pattern.warps))
        turb = Scalar_Turbulence(point, *t, int(Get_Pattern_Noise_Generator(pattern, thread))) * t->turbulence.x();

    const double x = point.x();
    const double y = point.y();
    r = std::sqrt(x * x + y * y);

    // The angle around z, measured from -y, in [0, 2π].
    double theta = 0.0;
    // On the z axis the angle is undefined and y / r would be 0 / 0, so theta keeps 0 there.
    if (r != 0.0)
    {
        // asin covers only half a turn, so the sign of x picks the half. The point (1, 0) gives a
        // = 0 and theta = π/2; (-1, 0) also gives a = 0 but theta = 3π/2.
        const double a = std::asin(y / r);
        theta = (x < 0.0) ? 1.5 * kPi - a : a + 0.5 * kPi;
    }
    // With a whole number of arms, the step from 2π back to 0 changes the sum by a whole number
    // and leaves its fraction continuous. Two arms at (1, 0, 0) without turbulence give 2 × 0.25 +
    // 1 + 0 = 1.5.
    return double(pattern.arms) * theta / kTwoPi + r + point.z() + turb;
}

} // namespace

double PlanarPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return InsideUnit(std::fabs(point.y()));
}

double SphericalPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return InsideUnit(point.length());
}

double CylindricalPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // y takes no part, so the cylinder has no ends.
    return InsideUnit(std::sqrt(point.x() * point.x() + point.z() * point.z()));
}

double BoxedPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // The largest magnitude makes the levels nested cubes: (0.2, -0.7, 0.1) gives 0.3.
    return InsideUnit(std::max(std::fabs(point.x()), std::max(std::fabs(point.y()), std::fabs(point.z()))));
}

double OnionPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // A length is never negative, so fmod stays in [0, 1): distance 2.25 gives 0.25.
    return std::fmod(point.length(), 1.0);
}

double RadialPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // Close to the y axis the angle swings widely between neighbouring points, so a small square
    // column around the axis gets one fixed value.
    if (std::fabs(point.x()) < 0.001 && std::fabs(point.z()) < 0.001)
        return 0.25;
    // The angle is measured from +z towards +x: +z gives 0.75, +x gives 1.0 and -x gives 0.5.
    return (std::atan2(point.x(), point.z()) + kPi) / kTwoPi + 0.25;
}

ColourBlendMapPtr RadialPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Radial);
}

double GradientPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    const double v = dot(gradient, point);
    // 2.3 becomes 0.3, while 1 and negative projections are passed on unchanged.
    return (v > 1.0) ? std::fmod(v, 1.0) : v;
}

double LeopardPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // The mean lies in [-1, 1], so its square lies in [0, 1] and is 0 wherever the three sines
    // cancel.
    const double s = (std::sin(point.x()) + std::sin(point.y()) + std::sin(point.z())) / 3.0;
    return s * s;
}

double QuiltedPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // Offsets from the cell centre, each between -0.5 and 0.5; t is therefore 0 at the centre and
    // about 0.866 at a corner.
    const double fx = point.x() - QuiltFloor(point.x()) - 0.5;
    const double fy = point.y() - QuiltFloor(point.y()) - 0.5;
    const double fz = point.z() - QuiltFloor(point.z()) - 0.5;
    const double t = std::sqrt(fx * fx + fy * fy + fz * fz);
    const double u = 1.0 - t;
    // A cubic in t that starts at 0, with control0 weighting its early part and control1 its late
    // part. With both controls 1 the bracket equals 1 - u³, so t = 0.5 gives 0.875 before the
    // final factor.
    const double k =
        ((u * u) * (3.0 * t) * double(control0) + t * t * t + (3.0 * t * t) * u * double(control1)) * 1.154700538;
    return (std::fabs(fx * k) + std::fabs(fy * k) + std::fabs(fz * k)) / 3.0;
}

double Spiral1Pattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*,
                                   TraceThreadData* thread) const
{
    double r;
    return SpiralValue(*this, point, thread, r);
}

double Spiral2Pattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*,
                                   TraceThreadData* thread) const
{
    double r;
    const double s = SpiralValue(*this, point, thread, r);
    // SpiralValue has already filled r, so it must be called before this line. The sum can exceed
    // 1.
    return Triangle_Wave(s) + Triangle_Wave(r);
}

double AOIPattern::EvaluateRaw(const Vector3d&, const Intersection* isect, const Ray* ray, TraceThreadData*) const
{
    if (isect == nullptr || ray == nullptr)
        return 0.0;
    const Vector3d n = isect->PNormal.Normalized();
    const Vector3d d = ray->Direction.Normalized();
    // Rounding can push the dot product of two unit vectors slightly beyond ±1, where acos returns
    // NaN.
    const double c = std::min(1.0, std::max(-1.0, dot(n, d)));
    return std::acos(c) / kPi;
}

// The zero ranges and the zero altitudeWeight switch off their steps in EvaluateRaw; slopeWeight
// is read only when altitudeWeight is not 0, so its 0 does not suppress the slope.
SlopePattern::SlopePattern()
    : slopeAxis(0), altitudeAxis(0), slopeWeight(0.0), altitudeWeight(0.0), slopeModLow(0.0), slopeModRange(0.0),
      altitudeModLow(0.0), altitudeModRange(0.0), pointAt(false)
{
}

double SlopePattern::EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray*, TraceThreadData*) const
{
    if (isect == nullptr)
        return 0.0;
    const Vector3d& normal = isect->PNormal;

    // The cosine between the normal and the slope direction; with point_at
    // the direction is the one from the hit point towards the location.
    double s;
    // pointAt has to be tested first, because slopeDirection is then a location and an axis
    // shortcut would be meaningless. The shortcut otherwise replaces a dot product by one
    // component.
    if (pointAt)
        s = dot(normal, (slopeDirection - isect->IPoint).Normalized());
    else if (slopeAxis != 0)
        s = AxisComponent(normal, slopeAxis);
    else
        s = dot(slopeDirection, normal);

    // The clamp keeps asin within its domain. The next step is linear in the angle, not the
    // cosine: s = -1 gives 0, s = 0 gives 0.5 and s = 0.5 gives 2/3.
    s = std::min(1.0, std::max(-1.0, s));
    double value = (2.0 * std::asin(s) / kPi + 1.0) * 0.5;

    // With low end 0.5 and width 0.25, a value of 0.6 becomes 0.4. Values outside the range land
    // below 0 or above 1 and are wrapped at the end.
    if (slopeModRange != 0.0)
        value = (value - slopeModLow) / slopeModRange;

    if (altitudeWeight == 0.0)
    {
        // Keep a surface facing straight along the direction from wrapping
        // to 0.
        if (value == 1.0)
            return 1.0 - 1e-10;
    }
    else
    {
        // The altitude is taken at the point passed in, whereas the point-at direction starts from
        // the intersection's IPoint.
        double height = (altitudeAxis != 0) ? AxisComponent(point, altitudeAxis) : dot(altitudeDirection, point);
        if (altitudeModRange != 0.0)
            height = (height - altitudeModLow) / altitudeModRange;

        // Weights 0.7 and 0.3 with slope 0.5 and height 2 give 0.35 + 0.6 = 0.95.
        value = value * slopeWeight + altitudeWeight * height;
        // A sum that reaches 1, or passes it by a rounding error, is moved just below 1 so that
        // fmod does not turn it into 0.
        if (value >= 1.0 && value < 1.0 + 1e-10)
            return value - 1e-10;
    }

    // fmod keeps the sign of its argument, so negatives need the added 1: -2.25 gives -0.25 + 1 =
    // 0.75, and 1.25 gives 0.25.
    return (value < 0.0) ? std::fmod(value, 1.0) + 1.0 : std::fmod(value, 1.0);
}

} // namespace qel
