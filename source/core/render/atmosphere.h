// The atmosphere records of a scene: fog layers, rainbows and the sky
// sphere, and the two fog attenuation functions the tracer evaluates along
// a ray segment. The parser creates the records (and copies declared ones),
// the scene data owns them and frees the lists; while rendering they are
// only read, by every render thread at once.
//
// Defaults:
//   fog:        fog_type 1 (constant), distance 0 (the layer is skipped),
//               fog_alt 0, fog_offset 0, colour 0, up <0, 1, 0>, no
//               turbulence, turb_depth 0.5
//   rainbow:    distance 1e7, jitter 0, angle 0, width 0 (the rainbow is
//               skipped), arc_angle and falloff_angle 180 (whole circle),
//               direction 0, up <0, 1, 0>, right <1, 0, 0>, no colour map
//   sky_sphere: emission <1, 1, 1>, no pigments, no transformation
#ifndef QEL_CORE_RENDER_ATMOSPHERE_H
#define QEL_CORE_RENDER_ATMOSPHERE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/material/pigment.h"
#include "core/math/transform.h"
#include "core/math/vector.h"

namespace qel
{

class Ray;
class TurbulenceWarp;

/// One layer of fog: constant (type 1) or thinning with height above the
/// ground (type 2), optionally disturbed by turbulence.
struct Fog_Layer
{
    std::int32_t Type = 1;                 ///< 1 constant fog, 2 ground fog
    double Distance = 0.0;                 ///< where 1 - 1/e of the light is absorbed
    double Alt = 0.0;                      ///< ground fog: height scale
    double Offset = 0.0;                   ///< ground fog: height of the fog's top
    qel_base::TransColour Colour;          ///< red, green, blue, filter, transmit
    Vector3d Up = Vector3d(0.0, 1.0, 0.0); ///< ground fog: unit up direction
    /// Or none; a new TurbulenceWarp has the fog's starting values (no
    /// turbulence, 6 octaves, lambda 2, omega 0.5).
    std::unique_ptr<TurbulenceWarp> Turb;
    float TurbDepth = 0.5f;    ///< weight of the turbulence
    Fog_Layer* Next = nullptr; ///< not owned by the layer

    Fog_Layer();
    /// The same values and link, owning a copy of the turbulence warp.
    Fog_Layer(const Fog_Layer& other);
    /// Frees the turbulence warp; the rest of the list stays.
    ~Fog_Layer();
    Fog_Layer& operator=(const Fog_Layer&) = delete;

    /// A new layer copied as above.
    Fog_Layer* Copy() const { return new Fog_Layer(*this); }
};

/// One rainbow: a band of a colour map seen at an angle around the
/// antisolar direction. Angles are in radians.
struct Rainbow_Data
{
    double Distance = 1.0e7;     ///< fade distance; 0 disables
    double Jitter = 0.0;         ///< random spread of the colour-map index
    double Angle = 0.0;          ///< where the band starts, from Antisolar
    double Width = 0.0;          ///< width of the band; 0 disables
    double ArcAngle = 180.0;     ///< half of the visible arc
    double FalloffAngle = 180.0; ///< half-angle where the arc starts to fade
    double FalloffWidth = 0.0;   ///< ArcAngle - FalloffAngle
    Vector3d Antisolar;          ///< unit direction to the centre
    Vector3d Up = Vector3d(0.0, 1.0, 0.0);
    Vector3d Right = Vector3d(1.0, 0.0, 0.0);
    PigmentPtr Pigment;           ///< the colour map along x, or none
    Rainbow_Data* Next = nullptr; ///< not owned by the rainbow

    Rainbow_Data() = default;
    /// The same values and link, owning a deep copy of the colour map.
    Rainbow_Data(const Rainbow_Data& other);
    /// Frees the colour map (the member does); the rest of the list stays.
    ~Rainbow_Data() = default;
    Rainbow_Data& operator=(const Rainbow_Data&) = delete;

    /// A new rainbow copied as above.
    Rainbow_Data* Copy() const { return new Rainbow_Data(*this); }
};

/// Pigments painted on an infinitely distant sphere around the scene.
struct Sky_Sphere_Data
{
    qel_base::RGBColour Emission = qel_base::RGBColour(1.0f);
    std::vector<PigmentPtr> Pigments;      ///< the first listed is on top
    std::unique_ptr<qel::Transform> Trans; ///< or none

    Sky_Sphere_Data() = default;
    /// A deep copy: every pigment and the transformation copied.
    Sky_Sphere_Data(const Sky_Sphere_Data& other);
    /// Frees the pigments and the transformation (the members do).
    ~Sky_Sphere_Data() = default;
    Sky_Sphere_Data& operator=(const Sky_Sphere_Data&) = delete;

    /// A new sky sphere copied as above.
    Sky_Sphere_Data* Copy() const { return new Sky_Sphere_Data(*this); }

    /// Composes the transformation after the sky sphere's own (an identity
    /// one is made first when there is none).
    void Transform(const qel::Transform* transform);
    void Translate(const Vector3d& vector);
    void Scale(const Vector3d& vector);
    /// Degrees about x, then y, then z.
    void Rotate(const Vector3d& angles);
};

/// Free every layer of a fog list, or every rainbow of a list; null is
/// ignored.
void Destroy_Fogs(Fog_Layer* fog);
void Destroy_Rainbows(Rainbow_Data* rainbow);

/// The share of light that passes the segment of `length` from `start`
/// along the ray through a constant fog, in (0, 1]; `noiseGenerator` is
/// the scene's default, for the turbulence.
double Constant_Fog(const Ray& ray, double start, double length, const Fog_Layer& fog, int noiseGenerator);

/// The same through a ground fog, whose density is 1 below its offset
/// height and falls off as 1 / (1 + y^2) above it, y being the height over
/// the offset in units of `Alt`. A fog with `Alt` 0 is the limit of that:
/// density 1 below the offset and none above.
double Ground_Fog(const Ray& ray, double start, double length, const Fog_Layer& fog, int noiseGenerator);

} // namespace qel

#endif
