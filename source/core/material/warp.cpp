// The warp classes' point and normal mappings, and the list operations that
// patterns call: Warp_Point, Warp_Normal, Unwarp_Normal and Copy_Warps.
//
// The cylindrical, spherical and toroidal warps share three rules: the angle
// of a point around the y axis as a fraction of a turn, the optional
// scaling of the surface coordinates by a power of the distance, and the
// orientation mixing that turns (u, v, w) into the result when the warp is
// not oriented along z. Constants and the order of operations follow the
// renderer's historic warps, so scenes keep their look.
#include "core/material/warp.h"

#include <cmath>
#include <cstddef>

#include "base/safemath.h"
#include "core/material/noise.h"
#include "core/math/constants.h"
#include "core/math/matrix.h"
#include "core/math/randomsequence.h"

namespace qel
{

namespace
{

const double kThird = 1.0 / 3.0;

// Uniform doubles in [0, 1) that jitter the black hole's repeated centres.
const std::size_t kWarpRandomCount = 32768;
static_assert(kWarpRandomCount == 0x8000, "the warp table is the shared unit table");
/// The shared unit table, made on first use.
const std::vector<double>& Warp_Random_Doubles()
{
    return UnitRandomDoubleTable();
}

/// The angle of (a, c) around the origin as a fraction of a turn, in [0, 1).
/// r = sqrt(a² + c²) must be above 0.
inline double TurnFraction(double a, double c, double r)
{
    double theta;
    if (c == 0.0)
        theta = (a > 0.0) ? 0.0 : kPi;
    else
    {
        theta = std::acos(a / r);
        if (c < 0.0)
            theta = kTwoPi - theta;
    }
    return theta / kTwoPi;
}

/// The factor of the surface coordinates at distance d: d^e, with e = 0
/// meaning no scaling at all.
inline bool DistanceFactor(double d, double e, double& factor)
{
    if (e == 0.0)
        return false;
    factor = (e == 1.0) ? d : std::pow(d, e);
    return true;
}

inline bool IsDefaultOrientation(const Vector3d& o)
{
    return o[0] == 0.0 && o[1] == 0.0 && o[2] == 1.0;
}

/// The result of a warp that produced (u, v, w), for an orientation other
/// than (0, 0, 1). A linear combination, not a rotation onto o.
inline void MixOrientation(Vector3d& point, const Vector3d& o, double u, double v, double w)
{
    point[0] = (o[0] * w + o[1] * u) + o[2] * u;
    point[1] = (o[0] * v - o[1] * w) + o[2] * v;
    point[2] = (o[1] * v - o[0] * u) + o[2] * w;
}

inline void Orient(Vector3d& point, const Vector3d& o, double u, double v, double w)
{
    if (IsDefaultOrientation(o))
        point = Vector3d(u, v, w);
    else
        MixOrientation(point, o, u, v, w);
}

} // namespace

// ---------------------------------------------------------------------------

GenericWarp::~GenericWarp() = default;

bool GenericWarp::WarpNormal(Vector3d&) const
{
    return false;
}

bool GenericWarp::UnwarpNormal(Vector3d&) const
{
    return false;
}

// ---------------------------------------------------------------------------

TransformWarp::TransformWarp() : GenericWarp(WarpKind::Transform)
{
    Matrix_Identity(trans.matrix);
    Matrix_Identity(trans.inverse);
}

TransformWarp* TransformWarp::Clone() const
{
    return new TransformWarp(*this);
}

bool TransformWarp::WarpPoint(Vector3d& point) const
{
    Inverse_Transform_Point(point, point, &trans);
    return true;
}

bool TransformWarp::WarpNormal(Vector3d& normal) const
{
    Transform_Transposed(normal, normal, trans.matrix);
    return true;
}

bool TransformWarp::UnwarpNormal(Vector3d& normal) const
{
    Transform_Normal(normal, normal, &trans);
    return true;
}

// ---------------------------------------------------------------------------

GenericTurbulenceWarp::GenericTurbulenceWarp(WarpKind kind)
    : GenericWarp(kind), turbulence(0.0, 0.0, 0.0), octaves(6), lambda(2.0f), omega(0.5f)
{
}

bool GenericTurbulenceWarp::WarpPoint(Vector3d& point) const
{
    Vector3d t;
    Vector_Turbulence(t, point, *this);
    point[0] += t[0] * turbulence[0];
    point[1] += t[1] * turbulence[1];
    point[2] += t[2] * turbulence[2];
    return true;
}

TurbulenceWarp::TurbulenceWarp() : GenericTurbulenceWarp(WarpKind::Turbulence) {}

TurbulenceWarp* TurbulenceWarp::Clone() const
{
    return new TurbulenceWarp(*this);
}

ClassicTurbulence::ClassicTurbulence(bool handled)
    : GenericTurbulenceWarp(WarpKind::ClassicTurbulence), handledByPattern(handled)
{
}

ClassicTurbulence* ClassicTurbulence::Clone() const
{
    return new ClassicTurbulence(*this);
}

// ---------------------------------------------------------------------------

BlackHoleWarp::BlackHoleWarp()
    : GenericWarp(WarpKind::BlackHole), strength(1.0), radius(1.0), falloff(2.0), type(0), inverse(false),
      repeat(false), jitter(false)
{
}

BlackHoleWarp* BlackHoleWarp::Clone() const
{
    return new BlackHoleWarp(*this);
}

bool BlackHoleWarp::WarpPoint(Vector3d& point) const
{
    Vector3d c = centre;

    if (repeat)
    {
        // The grid cell of the point; its integer coordinates saturate, so
        // that points far out cannot overflow the conversion.
        std::int32_t n[3];
        for (int k = 0; k < 3; ++k)
            n[k] = (repeatVector[k] >= 1e-10) ? qel_base::SaturateToInt32(std::floor(point[k] / repeatVector[k])) : 0;

        if (jitter)
        {
            const auto hash = [](std::int32_t i) { return static_cast<std::uint32_t>(i) & 4095u; };
            const std::uint32_t h =
                NoiseHashTable[NoiseHashTable[NoiseHashTable[hash(n[0])] ^ hash(n[1])] ^ hash(n[2])];
            const std::size_t mask = kWarpRandomCount - 1;
            const std::vector<double>& random = Warp_Random_Doubles();
            c[0] += random[h & mask] * jitterVector[0];
            c[1] += random[(h + 1) & mask] * jitterVector[1];
            c[2] += random[(h + 2) & mask] * jitterVector[2];
        }

        c[0] += static_cast<double>(n[0]) * repeatVector[0];
        c[1] += static_cast<double>(n[1]) * repeatVector[1];
        c[2] += static_cast<double>(n[2]) * repeatVector[2];
    }

    const Vector3d delta = point - c;
    const double d = std::sqrt(delta[1] * delta[1] + delta[0] * delta[0] + delta[2] * delta[2]);
    if (d >= radius || type != 0)
        return true;

    double s = std::pow((radius - d) / radius, falloff) * strength;
    if (s > 1.0)
        s = 1.0;
    if (inverse)
        s = -s;

    point += delta * s;
    return true;
}

// ---------------------------------------------------------------------------

CubicWarp::CubicWarp() : GenericWarp(WarpKind::Cubic) {}

CubicWarp* CubicWarp::Clone() const
{
    return new CubicWarp(*this);
}

bool CubicWarp::WarpPoint(Vector3d& point) const
{
    const double x = point[0], y = point[1], z = point[2];
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);

    if (x >= 0.0 && x >= ay && x >= az)
    {
        // +x face. At the origin itself every ratio would be 0/0: it maps to
        // the face's centre at distance 0.
        const double zr = (x > 0.0) ? z / x : 0.0;
        const double yr = (x > 0.0) ? y / x : 0.0;
        point[0] = 0.75 - (zr + 1.0) * 0.25 * 0.5;
        point[1] = (yr + 1.0) * kThird * 0.5 + kThird;
        point[2] = x;
    }
    else if (y >= 0.0 && y >= ax && y >= az)
    {
        point[0] = (x / y + 1.0) * 0.25 * 0.5 + 0.25;
        point[1] = 1.0 - (z / y + 1.0) * kThird * 0.5;
        point[2] = y;
    }
    else if (z >= 0.0 && z >= ax && z >= ay)
    {
        point[0] = (x / z + 1.0) * 0.25 * 0.5 + 0.25;
        point[1] = (y / z + 1.0) * kThird * 0.5 + kThird;
    }
    else if (x < 0.0 && x <= -ay && x <= -az)
    {
        const double m = -x;
        point[0] = (z / m + 1.0) * 0.25 * 0.5;
        point[1] = (y / m + 1.0) * kThird * 0.5 + kThird;
        point[2] = m;
    }
    else if (y < 0.0 && y <= -ax && y <= -az)
    {
        const double m = -y;
        point[0] = (x / m + 1.0) * 0.25 * 0.5 + 0.25;
        point[1] = (z / m + 1.0) * kThird * 0.5;
        point[2] = m;
    }
    else
    {
        const double m = -z;
        point[0] = 1.0 - (x / m + 1.0) * 0.25 * 0.5;
        point[1] = (y / m + 1.0) * kThird * 0.5 + kThird;
        point[2] = m;
    }
    return true;
}

// ---------------------------------------------------------------------------

CylindricalWarp::CylindricalWarp() : GenericWarp(WarpKind::Cylindrical), orientation(0.0, 0.0, 1.0), distExp(0.0) {}

CylindricalWarp* CylindricalWarp::Clone() const
{
    return new CylindricalWarp(*this);
}

bool CylindricalWarp::WarpPoint(Vector3d& point) const
{
    const double x = point[0], y = point[1], z = point[2];
    const double len = std::sqrt(x * x + z * z);
    if (len == 0.0)
        return false;

    double u = TurnFraction(x, z, len);
    double factor;
    if (DistanceFactor(len, distExp, factor))
        u *= factor;

    Orient(point, orientation, u, y, len);
    return true;
}

// ---------------------------------------------------------------------------

PlanarWarp::PlanarWarp() : GenericWarp(WarpKind::Planar), orientation(0.0, 0.0, 1.0), offset(0.0) {}

PlanarWarp* PlanarWarp::Clone() const
{
    return new PlanarWarp(*this);
}

bool PlanarWarp::WarpPoint(Vector3d& point) const
{
    Orient(point, orientation, point[0], point[1], offset);
    return true;
}

// ---------------------------------------------------------------------------

SphericalWarp::SphericalWarp() : GenericWarp(WarpKind::Spherical), orientation(0.0, 0.0, 1.0), distExp(0.0) {}

SphericalWarp* SphericalWarp::Clone() const
{
    return new SphericalWarp(*this);
}

bool SphericalWarp::WarpPoint(Vector3d& point) const
{
    const double len = point.length();
    if (len == 0.0)
        return false;

    const double x = point[0] / len, y = point[1] / len, z = point[2] / len;
    double v = std::asin(y) / kPi + 0.5;
    const double r = std::sqrt(x * x + z * z);
    double u = (r == 0.0) ? 0.0 : TurnFraction(x, z, r);

    double factor;
    if (DistanceFactor(len, distExp, factor))
    {
        u *= factor;
        v *= factor;
    }

    Orient(point, orientation, u, v, len);
    return true;
}

// ---------------------------------------------------------------------------

ToroidalWarp::ToroidalWarp()
    : GenericWarp(WarpKind::Toroidal), orientation(0.0, 0.0, 1.0), distExp(0.0), majorRadius(1.0)
{
}

ToroidalWarp* ToroidalWarp::Clone() const
{
    return new ToroidalWarp(*this);
}

bool ToroidalWarp::WarpPoint(Vector3d& point) const
{
    const double x = point[0], y = point[1], z = point[2];
    const double r0 = std::sqrt(x * x + z * z);
    if (r0 == 0.0)
        return false;

    double u = TurnFraction(x, z, r0);

    const double dr = r0 - majorRadius;
    const double len = std::sqrt(y * y + dr * dr);
    // On the core circle itself the angle around it is undefined (0/0): the
    // point takes angle 0, the limit from inside the ring in its plane.
    double phi = (len > 0.0) ? std::acos(-dr / len) : 0.0;
    if (y > 0.0)
        phi = kTwoPi - phi;
    double v = phi / kTwoPi;

    double factor;
    if (DistanceFactor(len, distExp, factor))
    {
        u *= factor;
        v *= factor;
    }

    Orient(point, orientation, u, v, len);
    return true;
}

// ---------------------------------------------------------------------------

RepeatWarp::RepeatWarp() : GenericWarp(WarpKind::Repeat), axis(0), width(0.0f), flip(1.0, 1.0, 1.0), offset() {}

RepeatWarp* RepeatWarp::Clone() const
{
    return new RepeatWarp(*this);
}

bool RepeatWarp::WarpPoint(Vector3d& point) const
{
    const float w = width;
    const float b = static_cast<float>(std::floor(point[axis] / static_cast<double>(w)));
    const float shift = w * b;
    point[axis] -= static_cast<double>(shift);

    // b is a whole number (or infinite, or NaN); its remainder by 2 tells odd
    // cells without converting it to an integer that it may not fit.
    if (std::fabs(std::fmod(static_cast<double>(b), 2.0)) == 1.0)
    {
        point *= flip;
        if (flip[axis] < 0.0)
            point[axis] += static_cast<double>(w);
    }

    point += static_cast<double>(b) * offset;
    return true;
}

// ---------------------------------------------------------------------------

void Warp_Point(Vector3d& result, const Vector3d& input, const WarpList& warps)
{
    result = input;
    for (std::size_t i = warps.size(); i-- > 0;)
    {
        const GenericWarp& warp = *warps[i];
        if (warp.Kind() == WarpKind::ClassicTurbulence && static_cast<const ClassicTurbulence&>(warp).handledByPattern)
            continue;
        warp.WarpPoint(result);
    }

    const double limit = 1e17;
    for (int k = 0; k < 3; ++k)
    {
        if (result[k] > limit)
            result[k] = limit;
        else if (result[k] < -limit)
            result[k] = -limit;
    }
}

void Warp_Normal(Vector3d& result, const Vector3d& input, const WarpList& warps, bool keepLength)
{
    result = input;
    if (!keepLength)
        result.NormalizeAndGetLength();

    for (std::size_t i = warps.size(); i-- > 0;)
        warps[i]->WarpNormal(result);

    if (!keepLength)
        result.NormalizeAndGetLength();
}

void Unwarp_Normal(Vector3d& result, const Vector3d& input, const WarpList& warps, bool keepLength)
{
    result = input;
    if (!keepLength)
        result.NormalizeAndGetLength();

    for (const std::unique_ptr<GenericWarp>& warp : warps)
        warp->UnwarpNormal(result);

    if (!keepLength)
        result.NormalizeAndGetLength();
}

void Copy_Warps(WarpList& destination, const WarpList& source)
{
    // By index up to the source's first size, so that a list copied onto
    // itself doubles once instead of chasing its own end.
    const std::size_t count = source.size();
    destination.reserve(destination.size() + count);
    for (std::size_t i = 0; i < count; ++i)
        destination.emplace_back(source[i]->Clone());
}

} // namespace qel
