// Warps: deformations of the space in which a pattern is evaluated. Every
// pattern owns an ordered WarpList; before the pattern is evaluated the point
// is carried through the warps from the last to the first (Warp_Point), and
// normals that a normal pattern perturbs are carried into pattern space and
// back (Warp_Normal, Unwarp_Normal).
//
// Warps built from "warp { ... }" blocks, with their defaults:
//   black_hole <centre>, radius  strength 1, falloff 2, type 0, inverse off,
//                                repeat <0,0,0>, turbulence (jitter) <0,0,0>
//   cubic                        no parameters
//   cylindrical                  orientation <0,0,1>, dist_exp 0
//   planar                       orientation <0,0,1>, offset 0
//   repeat <vector>              flip <0,0,0> (none), offset <0,0,0>
//   spherical                    orientation <0,0,1>, dist_exp 0
//   toroidal                     orientation <0,0,1>, dist_exp 0, major_radius 1
//   turbulence <amount>          octaves 6, lambda 2, omega 0.5
// and, without a "warp" block, the pattern's own turbulence (ClassicTurbulence,
// same defaults) and its transformations (TransformWarp).
//
// Warps never change while rendering: every operation here is read-only on
// the warp objects and may run on any number of threads at once.
#ifndef QEL_CORE_MATERIAL_WARP_H
#define QEL_CORE_MATERIAL_WARP_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/transform.h"
#include "core/math/vector.h"

namespace qel
{

/// The concrete warp classes; lets the warp and pattern code recognise a
/// warp's class without a dynamic cast on the evaluation path.
enum class WarpKind : std::uint8_t
{
    Transform,
    Turbulence,
    ClassicTurbulence,
    BlackHole,
    Cubic,
    Cylindrical,
    Planar,
    Repeat,
    Spherical,
    Toroidal
};

/// The base of every warp. Copying is for Clone only.
class GenericWarp
{
public:
    virtual ~GenericWarp();

    /// A new heap copy of the same class with all fields; the caller owns it.
    virtual GenericWarp* Clone() const = 0;
    /// Moves the point into pattern space. False when the warp is undefined
    /// at the point, which is then left exactly as it was.
    virtual bool WarpPoint(Vector3d& point) const = 0;
    /// Carries a normal into pattern space; only a TransformWarp does (true),
    /// every other warp leaves the normal alone and answers false.
    virtual bool WarpNormal(Vector3d& normal) const;
    /// Carries a normal back out of pattern space; as WarpNormal.
    virtual bool UnwarpNormal(Vector3d& normal) const;

    WarpKind Kind() const { return mKind; }

protected:
    explicit GenericWarp(WarpKind kind) : mKind(kind) {}
    GenericWarp(const GenericWarp&) = default;
    GenericWarp& operator=(const GenericWarp&) = default;

private:
    WarpKind mKind;
};

/// A pattern's transformations: points go through the inverse matrix.
class TransformWarp final : public GenericWarp
{
public:
    /// The identity.
    TransformWarp();

    TransformWarp* Clone() const override;
    bool WarpPoint(Vector3d& point) const override;
    /// The normal times the transposed 3x3 of the forward matrix; not
    /// normalised.
    bool WarpNormal(Vector3d& normal) const override;
    /// The normal times the transposed 3x3 of the inverse; not normalised.
    bool UnwarpNormal(Vector3d& normal) const override;

    Transform trans;
};

/// The fields and the point displacement shared by both turbulence warps:
/// P + Vector_Turbulence(P) scaled per axis by `turbulence`.
class GenericTurbulenceWarp : public GenericWarp
{
public:
    bool WarpPoint(Vector3d& point) const override;

    Vector3d turbulence;  ///< per-axis amount
    std::int32_t octaves; ///< 1 to 10 (the parser clamps)
    float lambda;
    float omega;

protected:
    explicit GenericTurbulenceWarp(WarpKind kind);
    GenericTurbulenceWarp(const GenericTurbulenceWarp&) = default;
    GenericTurbulenceWarp& operator=(const GenericTurbulenceWarp&) = default;
};

/// "warp { turbulence ... }", and the turbulence of fog and iridescence.
class TurbulenceWarp final : public GenericTurbulenceWarp
{
public:
    TurbulenceWarp();
    TurbulenceWarp* Clone() const override;
};

/// The turbulence written directly in a pattern. It always heads its
/// pattern's warp list; Warp_Point leaves it out when the pattern applies it
/// in its own evaluation (wood, marble, plain).
class ClassicTurbulence final : public GenericTurbulenceWarp
{
public:
    /// handled: the owning pattern's HandlesOwnTurbulence answer.
    explicit ClassicTurbulence(bool handled);
    ClassicTurbulence* Clone() const override;

    bool handledByPattern;
};

/// Pulls points towards (or, inverse, pushes them away from) a centre
/// inside a sphere of `radius`, optionally repeated on a grid whose cell
/// centres are jittered.
class BlackHoleWarp final : public GenericWarp
{
public:
    BlackHoleWarp();
    BlackHoleWarp* Clone() const override;
    bool WarpPoint(Vector3d& point) const override;

    Vector3d centre;
    Vector3d repeatVector; ///< grid spacing per axis ("repeat")
    Vector3d jitterVector; ///< largest centre shift per axis ("turbulence")
    double strength;
    double radius;
    double falloff;
    std::int16_t type; ///< the warp deforms only when 0
    bool inverse;
    bool repeat;
    bool jitter;
};

/// Maps a point onto an unfolded cube: x' over four quarters (the -x, +z, +x
/// and -z faces), y' over thirds (the side faces in the middle third, +y
/// above and -y below, both over the +z quarter), z' the distance along the
/// dominant axis.
class CubicWarp final : public GenericWarp
{
public:
    CubicWarp();
    CubicWarp* Clone() const override;
    bool WarpPoint(Vector3d& point) const override;
};

/// (angle around y, y, distance from the y axis); false on the y axis.
class CylindricalWarp final : public GenericWarp
{
public:
    CylindricalWarp();
    CylindricalWarp* Clone() const override;
    bool WarpPoint(Vector3d& point) const override;

    Vector3d orientation; ///< normalised
    double distExp;
};

/// Flattens space onto the plane z = offset (for the default orientation).
class PlanarWarp final : public GenericWarp
{
public:
    PlanarWarp();
    PlanarWarp* Clone() const override;
    bool WarpPoint(Vector3d& point) const override;

    Vector3d orientation; ///< normalised
    double offset;
};

/// (longitude, latitude, distance from the origin); false at the origin.
class SphericalWarp final : public GenericWarp
{
public:
    SphericalWarp();
    SphericalWarp* Clone() const override;
    bool WarpPoint(Vector3d& point) const override;

    Vector3d orientation; ///< normalised
    double distExp;
};

/// (angle around y, angle around the core circle of radius majorRadius,
/// distance from that circle); false on the y axis.
class ToroidalWarp final : public GenericWarp
{
public:
    ToroidalWarp();
    ToroidalWarp* Clone() const override;
    bool WarpPoint(Vector3d& point) const override;

    Vector3d orientation; ///< normalised
    double distExp;
    double majorRadius;
};

/// Maps every cell of `width` along one axis back onto the first cell,
/// mirrored on odd cells where `flip` asks, shifted by the cell number times
/// `offset`.
class RepeatWarp final : public GenericWarp
{
public:
    RepeatWarp();
    RepeatWarp* Clone() const override;
    bool WarpPoint(Vector3d& point) const override;

    std::int32_t axis; ///< 0 x, 1 y, 2 z
    float width;
    Vector3d flip; ///< each component +1 or -1
    Vector3d offset;
};

/// A pattern's warps in scene order (a ClassicTurbulence first); the list
/// owns them.
typedef std::vector<std::unique_ptr<GenericWarp>> WarpList;

/// result := input carried through the warps from the last to the first
/// (leaving out a ClassicTurbulence that its pattern handles), then each
/// coordinate clamped to [-1e17, 1e17] (NaN stays). result may be input.
void Warp_Point(Vector3d& result, const Vector3d& input, const WarpList& warps);

/// result := input carried into pattern space by the warps from the last to
/// the first. Unless keepLength is set (a pattern whose bumps are not
/// scaled) the normal is normalised before and after; a zero vector stays
/// zero.
void Warp_Normal(Vector3d& result, const Vector3d& input, const WarpList& warps, bool keepLength);

/// The way back: the warps from the first to the last, normalised as
/// Warp_Normal.
void Unwarp_Normal(Vector3d& result, const Vector3d& input, const WarpList& warps, bool keepLength);

/// Appends a Clone of every warp of source, in order, to destination (which
/// keeps what it holds).
void Copy_Warps(WarpList& destination, const WarpList& source);

} // namespace qel

#endif
