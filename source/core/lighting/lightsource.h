// Light sources as scene objects, the light geometry every lighting step
// shares, and light groups.
//
// A light is a compound object whose only child, if any, is its visible
// "looks_like" shape; it also owns the object that its light must pass
// through ("projected_through"). Defaults of a "light_source":
//   colour <1, 1, 1>, point_at <0, 0, 1>, a point light (type 1);
//   spotlight: radius 30 and falloff 45 degrees (kept as their cosines),
//              tightness 0;
//   cylinder:  radius 0.75 and falloff 1 (distances), tightness 0, parallel;
//   area_light axes <0, 0, 1> and <0, 1, 0>, adaptive 100;
//   fade_distance 0 and fade_power 0 (no fade); media_interaction on,
//   media_attenuation off.
//
// Inside a "light_group" the lights become local lights of the group's
// other members (their GroupLights).
//
// The records are built while a scene is parsed and only read while it is
// rendered; every render thread shades with its own deep copies of the
// scene's light list, so the free functions here keep no state.
#ifndef QEL_CORE_LIGHTING_LIGHTSOURCE_H
#define QEL_CORE_LIGHTING_LIGHTSOURCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/colour.h"
#include "core/math/vector.h"
#include "core/render/ray.h"
#include "core/shape/object.h"

namespace qel
{

class CSG;

/// The kinds of light (LightSource::LightType). Parallel and area lights
/// are options of these, not kinds.
enum LightType : std::uint8_t
{
    PointLightSource = 1,
    SpotLightSource = 2,
    ShadowlessLightSource = 3,
    CylinderLightSource = 4
};

/// A light source: constructed with PatchObjectType | CompoundObjectType |
/// LightSourceType and NoShadowFlag. Its Children hold the visible shape
/// (at most one, itself carrying NoShadowFlag).
class LightSource : public CompoundObject
{
public:
    LightSource();
    /// Frees the children; ProjectedThrough goes with its holder.
    ~LightSource() override;

    /// Position in the list the light belongs to (the scene's lights, or the
    /// light-group lights when GroupLight is set), assigned after parsing;
    /// indexes the per-light caches of the tracer.
    std::size_t Index;
    qel_base::RGBColour Colour;
    /// Unit vector from Location towards PointAt, computed after parsing
    /// (left as it is when the two points are 1e-10 or less apart).
    Vector3d Direction;
    Vector3d Location;
    Vector3d PointAt;
    /// Full extents of an area light along its two axes.
    Vector3d AreaAxis1;
    Vector3d AreaAxis2;
    /// Exponent of the spot and cylinder profile.
    double Tightness;
    /// Inner and outer edge of the cone (cosines of the half-angles) or of
    /// the cylinder (distances from the axis).
    double Radius;
    double Falloff;
    double FadeDistance;
    /// 0: no fade.
    double FadePower;
    /// Sample points along AreaAxis1 and AreaAxis2; at least 1 each on an
    /// area light (see SetAreaLight).
    int AreaSamples1;
    int AreaSamples2;
    /// Area-light blocks are always subdivided below this level.
    int AdaptiveLevel;
    /// The object light must pass through; owned (freed with the light,
    /// deep-copied with it), may be null.
    ObjectPtr ProjectedThrough;
    /// A LightType value.
    std::uint8_t LightType;

    bool AreaLight;        ///< an area of AreaSamples1 x AreaSamples2 points
    bool AreaIllumination; ///< diffuse and highlights from every area sample point
    bool Jitter;           ///< area samples move randomly within their cell
    bool Orient;           ///< the area turns to face each lit point
    bool Circular;         ///< the square grid of samples is mapped onto a disc
    bool Parallel;         ///< rays run along Direction instead of meeting at Location
    bool PhotonAreaLight;  ///< photons are shot from the whole area
    bool MediaAttenuation; ///< shadow rays are dimmed by media and fog
    bool MediaInteraction; ///< the light takes part in media
    bool GroupLight;       ///< belongs to a light group (Index counts in that list)

    /// Makes the light an area light of samples1 x samples2 points spread
    /// over the two axes. A count below 1 is refused ("Area size must be
    /// greater than zero."), so no light without sample points reaches the
    /// area-light code.
    void SetAreaLight(const Vector3d& axis1, const Vector3d& axis2, int samples1, int samples2);
    /// Whether the light is an area light with sample points to sample.
    bool HasAreaGrid() const { return AreaLight && AreaSamples1 >= 1 && AreaSamples2 >= 1; }

    /// A new light with every field copied, its visible shape and
    /// ProjectedThrough deep-copied.
    ObjectBase* Copy() override;
    /// The visible shape's hits (none without one).
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    /// Moves Location and PointAt (the axes and Direction stay), the visible
    /// shape and ProjectedThrough.
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    /// Location and PointAt as points; the axes and Direction as directions
    /// (Direction renormalised); the visible shape and ProjectedThrough.
    void Transform(const qel::Transform* transform) override;
    /// A light keeps no box of its own.
    void Compute_BBox() override;

protected:
    /// Every field copied (a field added to the class is added there too);
    /// the copy owns copies of the visible shape (CompoundObject) and of
    /// ProjectedThrough.
    LightSource(const LightSource& other);
    LightSource& operator=(const LightSource&) = delete;
};

/// Reads a table of random numbers cyclically through a read position kept
/// by the table's owner: each draw first advances the position by one,
/// modulo the table size, and then reads there.
class RandomTableReader
{
public:
    RandomTableReader(const std::vector<double>& table, std::size_t& position) : mTable(table), mPosition(position) {}

    double Next()
    {
        mPosition = (mPosition + 1) % mTable.size();
        return mTable[mPosition];
    }

private:
    const std::vector<double>& mTable;
    std::size_t& mPosition;
};

/// Aims `ray` from `point` at the light's centre moved by `jitter` (its
/// origin and direction; everything else stays as the caller prepared it)
/// and writes the distance from the point to the light along that
/// direction. A parallel light shines along -Direction from everywhere and
/// the distance is measured to the plane through its centre; a cylinder
/// light does the same along its axis. A point at the light's centre itself
/// gets distance 0 and a zero direction, which lights nothing.
inline void BuildLightRay(const LightSource& light, double& distance, Ray& ray, const Vector3d& point,
                          const Vector3d& jitter)
{
    const Vector3d centre = light.Location + jitter;
    ray.Origin = point;

    Vector3d direction;
    if (light.LightType == CylinderLightSource)
    {
        // Along the cylinder's axis; a cylinder without an axis (its point
        // at its location) has no distance either.
        direction = centre - light.PointAt;
        const double length = direction.length();
        if (length > 0.0)
        {
            distance = dot(centre - point, direction) / length;
            direction /= length;
        }
        else
        {
            distance = 0.0;
        }
    }
    else
    {
        // A point at the centre keeps distance 0 and the zero direction.
        direction = centre - point;
        distance = direction.length();
        if (distance > 0.0)
            direction /= distance;
    }

    if (light.Parallel)
    {
        if (light.AreaLight)
        {
            const Vector3d v = (centre - light.PointAt).Normalized();
            distance = dot(v, direction) * distance;
            direction = v;
        }
        else
        {
            distance = -dot(light.Direction, direction) * distance;
            direction = -light.Direction;
        }
    }

    ray.Direction = direction;
}

/// The factor on the light's colour for a light ray made by BuildLightRay
/// and its distance: the spot or cylinder profile and the distance fade.
/// A point or shadowless light without fade (most lights) gives 1 without
/// a call.
double Light_Attenuation_Profiled(const LightSource& light, const Ray& lightRay, double distance);
inline double Light_Attenuation(const LightSource& light, const Ray& lightRay, double distance)
{
    if ((light.LightType == PointLightSource || light.LightType == ShadowlessLightSource) && !(light.FadePower > 0.0))
        return 1.0;
    return Light_Attenuation_Profiled(light, lightRay, distance);
}

/// 0 at or below `low`, 1 at or above `high`, the cubic (3 - 2t) t^2 of
/// t = (x - low) / (high - low) in between.
double Smooth_Falloff(double low, double high, double x);

/// The axes of an area light turned to face a point; `direction` is that of
/// the light ray from the point to the light's centre. Both get the length
/// of AreaAxis1.
void OrientAreaAxes(const LightSource& light, const Vector3d& direction, Vector3d& axis1, Vector3d& axis2);

/// The offset from Location of the area light's sample point at grid
/// position (i1, i2), i1 counting along the first axis from 0 to
/// AreaSamples1 - 1. The random table is read (two draws) only with Jitter.
Vector3d AreaSampleOffset(const LightSource& light, int i1, int i2, const Vector3d& axis1, const Vector3d& axis2,
                          RandomTableReader& random);

/// Gives the light members of a light group (those with
/// LightGroupLightType) to the group and to its other members: a member
/// without group lights receives them (and a compound member passes them on
/// to its own members); a member that has some gets them appended. A null
/// group, a group without members, without lights or with only lights is
/// left alone.
void Make_Group_Lights_Local(CSG* group);

} // namespace qel

#endif
