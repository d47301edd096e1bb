// The ray record every tracing operation takes: origin, direction, the stack
// of interiors that contain the origin, the ray's kind bits, its spectral
// band and the tree state shared by a camera ray and every ray spawned from
// it. Rays are values made on the stack and never shared between threads.
//
// Also the small predicate families with which the searches skip objects or
// hits (RayObjectCondition) and pick containing objects
// (PointObjectCondition).
#ifndef QEL_CORE_RENDER_RAY_H
#define QEL_CORE_RENDER_RAY_H

#include <cstdint>

#include "core/math/vector.h"
#include "core/support/simplevector.h"

namespace qel
{

class Interior;
class ObjectBase;

typedef FixedSimpleVector<Interior*, 512> RayInteriorVector;

/// State shared by a primary ray (camera ray, photon or radiosity sample)
/// and every ray derived from it.
struct RayTreeState
{
    unsigned int traceLevel;
    unsigned int maxTraceLevel;
    unsigned int highestTraceLevel; ///< deepest level reached on this tree
    double adcBailout;
    bool alphaBackground;
    unsigned int radiosityRecursionDepth;
    float radiosityImportanceQueried;
    float radiosityImportanceFound;
    float radiosityQuality;
    unsigned int subsurfaceRecursionDepth;

    RayTreeState(unsigned int maxLevel, double bailout, bool alpha = false)
        : traceLevel(0), maxTraceLevel(maxLevel), highestTraceLevel(0), adcBailout(bailout), alphaBackground(alpha),
          radiosityRecursionDepth(0), radiosityImportanceQueried(-1.0f), radiosityImportanceFound(-1.0f),
          radiosityQuality(1.0f), subsurfaceRecursionDepth(0)
    {
    }
};

/// Centre and width of the band of wavelengths a ray carries, in nanometres.
struct SpectralBand
{
    float centre;
    float width;

    SpectralBand() : centre(555.0f), width(350.0f) {}
    SpectralBand(float c, float w) : centre(c), width(w) {}
};

class Ray
{
public:
    enum Kind
    {
        OtherRay = 0,
        PrimaryRay = 1,
        ReflectionRay = 2,
        RefractionRay = 3,
        SubsurfaceRay = 4
    };

    /// Kind bits of the first flag byte.
    enum : std::uint8_t
    {
        PrimaryBit = 0x01,
        ReflectionBit = 0x02, ///< reflected somewhere on its way
        RefractionBit = 0x04, ///< refracted somewhere on its way
        SubsurfaceBit = 0x08,
        ShadowTestBit = 0x10,
        PhotonBit = 0x20,
        RadiosityBit = 0x40,
        SpectralBit = 0x80 ///< its spectral band has been narrowed
    };

    /// Bits of the second flag byte.
    enum : std::uint8_t
    {
        HollowBit = 0x01,  ///< every interior on the stack is hollow
        PretraceBit = 0x02 ///< belongs to a radiosity pretrace pass
    };

    Vector3d Origin;
    Vector3d Direction; ///< unit length for rays handed to shapes

    // Inline, as every camera ray and every secondary ray makes one: a call
    // would cost more than its few stores.
    Ray(RayTreeState* ticket, const Vector3d& origin, const Vector3d& direction, int kind = OtherRay,
        bool radiosity = false)
        : Origin(origin), Direction(direction), mBand(), mTicket(ticket),
          mFlags(static_cast<std::uint8_t>(KindBits(kind) | (radiosity ? RadiosityBit : 0))), mFlags2(HollowBit)
    {
    }
    explicit Ray(RayTreeState* ticket, int kind = OtherRay) : Ray(ticket, Vector3d(), Vector3d(), kind, false) {}
    Ray(const Ray&) = default; // copies only the used part of the interior stack
    Ray& operator=(const Ray&) = default;

    /// World point at `depth` along the ray (in units of the direction).
    Vector3d Evaluate(double depth) const { return Origin + depth * Direction; }

    /// Writes the whole first flag byte (the spectral bit becomes clear) and
    /// the pretrace bit; the in-hollow-space bit stays.
    void SetKind(int kind, bool shadowTest, bool photon, bool radiosity, bool pretrace)
    {
        mFlags = static_cast<std::uint8_t>(KindBits(kind) | (shadowTest ? ShadowTestBit : 0) |
                                           (photon ? PhotonBit : 0) | (radiosity ? RadiosityBit : 0));
        mFlags2 = static_cast<std::uint8_t>(pretrace ? (mFlags2 | PretraceBit) : (mFlags2 & ~PretraceBit));
    }
    /// Kind of a ray spawned from `parent`: the reflection and refraction bits
    /// accumulate along the path; bits 0x10 to 0x80 and pretrace are copied.
    void SetKind(int kind, const Ray& parent)
    {
        std::uint8_t bits =
            static_cast<std::uint8_t>(parent.mFlags & (ShadowTestBit | PhotonBit | RadiosityBit | SpectralBit));
        if (kind == PrimaryRay)
            bits |= PrimaryBit;
        if (kind == ReflectionRay || (kind == RefractionRay && parent.IsReflectionRay()))
            bits |= ReflectionBit;
        if (kind == RefractionRay || (kind == ReflectionRay && parent.IsRefractionRay()))
            bits |= RefractionBit;
        if (kind == SubsurfaceRay)
            bits |= SubsurfaceBit;
        mFlags = bits;
        mFlags2 = static_cast<std::uint8_t>((mFlags2 & ~PretraceBit) | (parent.mFlags2 & PretraceBit));
    }

    bool IsPrimaryRay() const { return (mFlags & PrimaryBit) != 0; }
    bool IsReflectionRay() const { return (mFlags & ReflectionBit) != 0; }
    bool IsRefractionRay() const { return (mFlags & RefractionBit) != 0; }
    bool IsSubsurfaceRay() const { return (mFlags & SubsurfaceBit) != 0; }
    bool IsShadowTestRay() const { return (mFlags & ShadowTestBit) != 0; }
    bool IsPhotonRay() const { return (mFlags & PhotonBit) != 0; }
    bool IsRadiosityRay() const { return (mFlags & RadiosityBit) != 0; }
    bool IsSpectralRay() const { return (mFlags & SpectralBit) != 0; }
    bool IsHollowRay() const { return (mFlags2 & HollowBit) != 0; }
    bool IsPretraceRay() const { return (mFlags2 & PretraceBit) != 0; }
    std::uint8_t KindFlags() const { return mFlags; }

    void SetBand(const SpectralBand& band)
    {
        mBand = band;
        mFlags |= SpectralBit;
    }
    const SpectralBand& GetBand() const { return mBand; }

    RayTreeState* GetTicket() const { return mTicket; }

    /// Pushes an interior (throws code -30 when 512 are on the stack); the
    /// ray stays in hollow space only when the interior is hollow.
    void PushInterior(Interior* interior);
    template <typename Iterator> void PushInteriors(Iterator first, Iterator last)
    {
        for (; first != last; ++first)
            PushInterior(*first);
    }
    /// Removes the first (bottom-most) occurrence; false when absent.
    bool EraseInterior(Interior* interior);
    bool ContainsInterior(const Interior* interior) const
    {
        for (const Interior* entry : mInteriors)
            if (entry == interior)
                return true;
        return false;
    }
    const RayInteriorVector& Interiors() const { return mInteriors; }

private:
    // What every ray operation reads comes first, together with the origin
    // and direction; the interior stack, mostly empty, comes last.
    SpectralBand mBand;
    RayTreeState* mTicket; ///< not owned
    std::uint8_t mFlags;
    std::uint8_t mFlags2;
    RayInteriorVector mInteriors;

    static std::uint8_t KindBits(int kind)
    {
        switch (kind)
        {
        case PrimaryRay:
            return PrimaryBit;
        case ReflectionRay:
            return ReflectionBit;
        case RefractionRay:
            return RefractionBit;
        case SubsurfaceRay:
            return SubsurfaceBit;
        default:
            return 0;
        }
    }
};

/// A predicate on (ray, object, depth) with which the nearest-hit searches
/// skip objects (depth 0) or hits. Stateless.
///
/// The conditions below also name their kind, so that a search can tell
/// which objects they may reject and call them only for those.
class RayObjectCondition
{
public:
    enum Kind : std::uint8_t
    {
        OtherCondition, ///< only its operator() says
        TrueCondition,
        NoShadowFlagCondition,
        SmallToleranceCondition,
        NoSomethingFlagCondition
    };

    virtual ~RayObjectCondition() = default;
    virtual bool operator()(const Ray& ray, const ObjectBase* object, double depth) const = 0;

    Kind GetKind() const { return mKind; }

protected:
    RayObjectCondition() = default;
    explicit RayObjectCondition(Kind kind) : mKind(kind) {}
    RayObjectCondition(const RayObjectCondition&) = default;
    RayObjectCondition& operator=(const RayObjectCondition&) = default;

private:
    Kind mKind = OtherCondition;
};

/// Accepts everything.
class TrueRayObjectCondition : public RayObjectCondition
{
public:
    TrueRayObjectCondition() : RayObjectCondition(TrueCondition) {}
    bool operator()(const Ray& ray, const ObjectBase* object, double depth) const override;
};

/// Accepts objects without NoShadowFlag.
class NoShadowFlagRayObjectCondition : public RayObjectCondition
{
public:
    NoShadowFlagRayObjectCondition() : RayObjectCondition(NoShadowFlagCondition) {}
    bool operator()(const Ray& ray, const ObjectBase* object, double depth) const override;
};

/// Accepts depths above 0.001.
class SmallToleranceRayObjectCondition : public RayObjectCondition
{
public:
    SmallToleranceRayObjectCondition() : RayObjectCondition(SmallToleranceCondition) {}
    bool operator()(const Ray& ray, const ObjectBase* object, double depth) const override;
};

/// Rejects objects that the ray's kind excludes: no_image for primary rays
/// and rays refracted but not reflected, no_reflection for reflected rays,
/// no_radiosity for radiosity rays, no_shadow for photon rays.
class NoSomethingFlagRayObjectCondition : public RayObjectCondition
{
public:
    NoSomethingFlagRayObjectCondition() : RayObjectCondition(NoSomethingFlagCondition) {}
    bool operator()(const Ray& ray, const ObjectBase* object, double depth) const override;
};

/// A predicate on (point, object) for the searches of containing objects.
class PointObjectCondition
{
public:
    virtual ~PointObjectCondition() = default;
    virtual bool operator()(const Vector3d& point, const ObjectBase* object) const = 0;
};

/// Accepts everything.
class TruePointObjectCondition : public PointObjectCondition
{
public:
    bool operator()(const Vector3d& point, const ObjectBase* object) const override;
};

/// Accepts objects that have an interior.
class HasInteriorPointObjectCondition : public PointObjectCondition
{
public:
    bool operator()(const Vector3d& point, const ObjectBase* object) const override;
};

/// Appends the object's interior to a list and accepts.
class ContainingInteriorsPointObjectCondition : public PointObjectCondition
{
public:
    explicit ContainingInteriorsPointObjectCondition(RayInteriorVector& interiors) : mInteriors(interiors) {}
    bool operator()(const Vector3d& point, const ObjectBase* object) const override;

private:
    RayInteriorVector& mInteriors;
};

} // namespace qel

#endif
