// The continuous patterns built from solid noise and turbulence, or from the
// render thread's wave sources. Waves, ripples, wrinkles, bumps and dents are
// also built-in normal perturbations; the values here are what they give as
// pigment patterns, in blend maps and in pattern functions.
//
// Keywords and the defaults the scene gives them:
//   bozo, bumps, spotted     the noise itself
//   dents                    the noise cubed
//   wrinkles                 ten octaves of noise
//   granite                  six octaves of folded noise
//   marble                   triangle wave; turbulence applied by the pattern
//   wood                     triangle wave; turbulence applied by the pattern
//   agate                    agate_turb 1.0; always carries a classic turbulence
//   waves, ripples           number_of_waves sources (global setting, default 10)
// Every pattern here uses its own noise_generator, or the scene's when it
// names none.
#ifndef QEL_CORE_MATERIAL_PATTERN_NOISE_H
#define QEL_CORE_MATERIAL_PATTERN_NOISE_H

#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// The noise at the point.
class BozoPattern final : public NoisePattern
{
public:
    BozoPattern() = default;
    BozoPattern(const BozoPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
};

/// The noise at the point.
class BumpsPattern final : public NoisePattern
{
public:
    BumpsPattern() = default;
    BumpsPattern(const BumpsPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// The noise at the point.
class SpottedPattern final : public NoisePattern
{
public:
    SpottedPattern() = default;
    SpottedPattern(const SpottedPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// The cube of the noise.
class DentsPattern final : public ContinuousPattern
{
public:
    DentsPattern() = default;
    DentsPattern(const DentsPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// Ten octaves of (rescaled) noise at scales 1 to 512, halved.
class WrinklesPattern final : public ContinuousPattern
{
public:
    WrinklesPattern() = default;
    WrinklesPattern(const WrinklesPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// Six octaves of noise folded about its middle, from scale 4 on.
class GranitePattern final : public ContinuousPattern
{
public:
    GranitePattern() = default;
    GranitePattern(const GranitePattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// x, plus the classic turbulence; applies that turbulence itself.
class MarblePattern final : public ContinuousPattern
{
public:
    MarblePattern() = default;
    MarblePattern(const MarblePattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    bool HandlesOwnTurbulence() const override { return true; }
};

/// Rings around the z axis, bent by the classic turbulence; applies that
/// turbulence itself.
class WoodPattern final : public ContinuousPattern
{
public:
    WoodPattern() = default;
    WoodPattern(const WoodPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    bool HandlesOwnTurbulence() const override { return true; }
};

/// Bands along z bent by the classic turbulence, scaled by agateTurbScale.
class AgatePattern final : public ContinuousPattern
{
public:
    AgatePattern() : agateTurbScale(1.0f) {}
    AgatePattern(const AgatePattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;

    float agateTurbScale; ///< "agate_turb"
};

/// The mean of sine waves around the thread's wave sources, each with its
/// own frequency.
class WavesPattern final : public ContinuousPattern
{
public:
    WavesPattern() = default;
    WavesPattern(const WavesPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// The mean of sine waves around the thread's wave sources.
class RipplesPattern final : public ContinuousPattern
{
public:
    RipplesPattern() = default;
    RipplesPattern(const RipplesPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

} // namespace qel

#endif
