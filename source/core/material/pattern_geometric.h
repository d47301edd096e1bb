// The continuous patterns whose raw value is a closed-form function of the
// point, or of the surface normal and the ray at a hit. Frequency, phase and
// the wave shape are applied afterwards by ContinuousPattern::Evaluate.
//
// Keywords and the defaults the scene gives them:
//   planar, spherical, cylindrical, boxed   1 at the centre, 0 from distance 1 on
//   onion                                   concentric shells of width 1
//   radial                                  one turn around the y axis
//   gradient <direction>                    the direction scaled to length 1
//   leopard                                 regular spots
//   quilted                                 control0 1, control1 1, frequency 0
//   spiral1 <arms>, spiral2 <arms>          triangle wave
//   aoi                                     angle between ray and normal
//   slope                                   every field 0: no modulation, no
//                                           altitude, no point_at
// The constructors hold these values; only the spirals' triangle wave is
// set by the scene builder, which chooses the wave of every pattern.
#ifndef QEL_CORE_MATERIAL_PATTERN_GEOMETRIC_H
#define QEL_CORE_MATERIAL_PATTERN_GEOMETRIC_H

#include <cstdint>

#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// 1 − |y| within one unit of the x-z plane, else 0.
class PlanarPattern final : public ContinuousPattern
{
public:
    PlanarPattern() = default;
    PlanarPattern(const PlanarPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// 1 − the distance from the origin within the unit sphere, else 0.
class SphericalPattern final : public ContinuousPattern
{
public:
    SphericalPattern() = default;
    SphericalPattern(const SphericalPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// 1 − the distance from the y axis within the unit cylinder, else 0.
class CylindricalPattern final : public ContinuousPattern
{
public:
    CylindricalPattern() = default;
    CylindricalPattern(const CylindricalPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// 1 − the largest coordinate magnitude within the unit cube, else 0.
class BoxedPattern final : public ContinuousPattern
{
public:
    BoxedPattern() = default;
    BoxedPattern(const BoxedPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// The fraction of the distance from the origin.
class OnionPattern final : public ContinuousPattern
{
public:
    OnionPattern() = default;
    OnionPattern(const OnionPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// The angle around the y axis as a fraction of a turn, offset by a
/// quarter (0.25 to 1.25; Evaluate wraps it).
class RadialPattern final : public ContinuousPattern
{
public:
    RadialPattern() = default;
    RadialPattern(const RadialPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
};

/// The point's projection on `gradient`; values above 1 keep their fraction.
class GradientPattern final : public ContinuousPattern
{
public:
    GradientPattern() = default;
    GradientPattern(const GradientPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    Vector3d gradient;
};

/// The squared mean of the sines of the three coordinates.
class LeopardPattern final : public ContinuousPattern
{
public:
    LeopardPattern() = default;
    LeopardPattern(const LeopardPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// Cushions on a unit grid: a cubic curve of the distance from the cell
/// centre, shaped by two control values.
class QuiltedPattern final : public ContinuousPattern
{
public:
    /// Both controls 1; frequency 0 leaves the value unwrapped.
    QuiltedPattern() : control0(1.0f), control1(1.0f) { waveFrequency = 0.0f; }
    QuiltedPattern(const QuiltedPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    float control0;
    float control1;
};

/// arms × the angle around the z axis (as a fraction of a turn) + the
/// distance from the z axis + z, plus the classic turbulence when the
/// pattern has one.
class Spiral1Pattern final : public SpiralPattern
{
public:
    Spiral1Pattern() = default;
    Spiral1Pattern(const Spiral1Pattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// The triangle wave of the spiral1 value plus the triangle wave of the
/// distance from the z axis (0 to 2).
class Spiral2Pattern final : public SpiralPattern
{
public:
    Spiral2Pattern() = default;
    Spiral2Pattern(const Spiral2Pattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// The angle between the perturbed normal and the ray, 0 (along the normal)
/// to 1 (against it); 0 without a hit or a ray.
class AOIPattern final : public ContinuousPattern
{
public:
    AOIPattern() = default;
    AOIPattern(const AOIPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// How far the perturbed normal faces a direction (or a point), optionally
/// mixed with the altitude of the point along a second direction; 0 without
/// a hit.
class SlopePattern final : public ContinuousPattern
{
public:
    SlopePattern();
    SlopePattern(const SlopePattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    Vector3d slopeDirection;    ///< unit vector; the point-at location with pointAt
    Vector3d altitudeDirection; ///< unit vector
    std::int8_t slopeAxis;      ///< ±1 to ±3 when slopeDirection is exactly ±x, ±y, ±z, else 0
    std::int8_t altitudeAxis;   ///< likewise for altitudeDirection
    double slopeWeight;         ///< share of the slope term; 1 − altitudeWeight
    double altitudeWeight;
    double slopeModLow;      ///< low end of the slope range
    double slopeModRange;    ///< width of the slope range; 0: no modulation
    double altitudeModLow;   ///< low end of the altitude range
    double altitudeModRange; ///< width of the altitude range; 0: no modulation
    bool pointAt;            ///< the slope is towards the point slopeDirection
};

} // namespace qel

#endif
