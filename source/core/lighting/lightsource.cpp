// Light sources as objects, the light ray towards a point with its
// attenuation, the area-light sample points, and the spreading of a light
// group's lights over its members.
#include "core/lighting/lightsource.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "core/math/transform.h"
#include "core/render/ray.h"
#include "core/shape/csg.h"

namespace qel
{

namespace
{

// Lights travel down by recursion: a member without lights takes the whole list and, if it is
// compound, hands it to its children, until a member that already has lights or has no children
// ends the descent. Appending makes no check for duplicates, so a second pass with the same lights
// would list them twice.
void SpreadGroupLights(const LightSourceList& lights, const ObjectList& members)
{
    for (ObjectBase* member : members)
    {
        if (member == nullptr)
            continue;
        if (member->GroupLights.empty())
        {
            member->GroupLights = lights;
            if (member->HasType(CompoundObjectType))
                if (const CompoundObject* compound = dynamic_cast<const CompoundObject*>(member))
                    SpreadGroupLights(lights, compound->Children);
        }
        else
        {
            // A group with lights of its own, or a member that has some:
            // append, and leave its members alone.
            member->GroupLights.insert(member->GroupLights.end(), lights.begin(), lights.end());
        }
    }
}

/// The visible shape, or null.
inline const ObjectBase* Shape(const LightSource& light)
{
    return light.Children.empty() ? nullptr : light.Children.front();
}

} // namespace

// --------------------------------------------------------------------------
// The light as an object

LightSource::LightSource()
    : CompoundObject(PatchObjectType | CompoundObjectType | LightSourceType), Index(0), Colour(1.0f),
      Direction(0.0, 0.0, 0.0), Location(0.0, 0.0, 0.0), PointAt(0.0, 0.0, 1.0), AreaAxis1(0.0, 0.0, 1.0),
      AreaAxis2(0.0, 1.0, 0.0), Tightness(0.0), Radius(0.0), Falloff(0.0), FadeDistance(0.0), FadePower(0.0),
      AreaSamples1(0), AreaSamples2(0), AdaptiveLevel(100), LightType(PointLightSource),
      AreaLight(false), AreaIllumination(false), Jitter(false), Orient(false), Circular(false), Parallel(false),
      PhotonAreaLight(false), MediaAttenuation(false), MediaInteraction(true), GroupLight(false)
{
    Flags |= NoShadowFlag;
}

LightSource::~LightSource()
{
    // Free_Object has usually released the children already (and emptied
    // the list); a light deleted directly still frees its shape here.
    Free_Objects(Children);
}

void LightSource::SetAreaLight(const Vector3d& axis1, const Vector3d& axis2, int samples1, int samples2)
{
    // Both counts are checked before the first field is written, so a refused call leaves the
    // light as it was.
    if (samples1 < 1 || samples2 < 1)
        throw QEL_EXCEPTION("qel::LightSource::SetAreaLight", qel_base::ErrInvalidParameter,
                            "Area size must be greater than zero.");
    AreaLight = true;
    AreaAxis1 = axis1;
    AreaAxis2 = axis2;
    AreaSamples1 = samples1;
    AreaSamples2 = samples2;
}

LightSource::LightSource(const LightSource& other)
    : CompoundObject(other), Index(other.Index), Colour(other.Colour), Direction(other.Direction),
      Location(other.Location), PointAt(other.PointAt), AreaAxis1(other.AreaAxis1), AreaAxis2(other.AreaAxis2),
      Tightness(other.Tightness), Radius(other.Radius), Falloff(other.Falloff), FadeDistance(other.FadeDistance),
      FadePower(other.FadePower), AreaSamples1(other.AreaSamples1), AreaSamples2(other.AreaSamples2),
      AdaptiveLevel(other.AdaptiveLevel), LightType(other.LightType),
      AreaLight(other.AreaLight), AreaIllumination(other.AreaIllumination), Jitter(other.Jitter),
      Orient(other.Orient), Circular(other.Circular), Parallel(other.Parallel),
      PhotonAreaLight(other.PhotonAreaLight), MediaAttenuation(other.MediaAttenuation),
      MediaInteraction(other.MediaInteraction), GroupLight(other.GroupLight)
{
    try
    {
        // The base class constructor has copied the visible shape by this point, so a throw from
        // the duplication must release that copy before it passes on.
        ProjectedThrough.reset(Duplicate_Object(other.ProjectedThrough.get()));
    }
    catch (...)
    {
        // No destructor frees the children of an object under construction.
        Free_Objects(Children);
        throw;
    }
}

ObjectBase* LightSource::Copy()
{
    return new LightSource(*this);
}

bool LightSource::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    const ObjectBase* shape = Shape(*this);
    if (shape == nullptr)
        return false;
    // The shape's own method is called directly below, so its bounding objects have to be tested
    // here. A ray that misses them skips the shape's full intersection test.
    if (!shape->BoundingObjects.empty() && !Ray_Enters_Bounds(ray, shape->BoundingObjects, thread))
        return false;
    return shape->All_Intersections(ray, stack, thread);
}

bool LightSource::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    const ObjectBase* shape = Shape(*this);
    return shape != nullptr && shape->Inside(point, thread);
}

void LightSource::Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const
{
    // Without a shape the result is left untouched. This light reports no hits in that case, so
    // callers get here with a hit on the shape.
    if (const ObjectBase* shape = Shape(*this))
        shape->Normal(result, hit, thread);
}

void LightSource::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const
{
    if (const ObjectBase* shape = Shape(*this))
        shape->UVCoord(result, hit, thread);
}

void LightSource::Translate(const Vector3d& vector, const qel::Transform* transform)
{
    // The area axes are extents and Direction is a difference of two points, so a shift changes
    // neither.
    Location += vector;
    PointAt += vector;
    for (ObjectBase* child : Children)
        Apply_Translation(child, vector, transform);
    Apply_Translation(ProjectedThrough.get(), vector, transform);
}

void LightSource::Rotate(const Vector3d&, const qel::Transform* transform)
{
    // The angles are ignored; the work is done from the matrix in `transform`.
    Transform(transform);
}

void LightSource::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void LightSource::Transform(const qel::Transform* transform)
{
    Transform_Point(Location, Location, transform);
    Transform_Point(PointAt, PointAt, transform);
    Transform_Direction(AreaAxis1, AreaAxis1, transform);
    Transform_Direction(AreaAxis2, AreaAxis2, transform);
    Transform_Direction(Direction, Direction, transform);
    // A scaling changes the length: (0, 0, 1) scaled by 2 becomes (0, 0, 2) and is brought back
    // here. Light_Attenuation_Profiled uses the dot product with Direction as a cosine, so it
    // needs unit length. The limit keeps the constructor's zero vector from being divided by zero.
    const double length = Direction.length();
    if (length > 1e-10)
        Direction /= length;
    for (ObjectBase* child : Children)
        Apply_Transform(child, transform);
    Apply_Transform(ProjectedThrough.get(), transform);
}

void LightSource::Compute_BBox() {}

// --------------------------------------------------------------------------
// Light geometry

double Smooth_Falloff(double low, double high, double x)
{
    // The two early returns also cover low == high: x then falls under one of them, and the
    // division below is not reached.
    if (low > x)
        return 0.0;
    if (x >= high)
        return 1.0;
    // With low 0, high 1 and x 0.25, t is 0.25 and the result 2.5 * 0.0625 = 0.15625. The slope is
    // zero at both ends, so the edge of a light shows no crease.
    const double t = (x - low) / (high - low);
    return (3.0 - 2.0 * t) * t * t;
}

// Starts from 1 and multiplies in the profile, then the fade. Points outside the cone's half-space
// or the cylinder return 0 early, which spares the power functions.
double Light_Attenuation_Profiled(const LightSource& light, const Ray& lightRay, double distance)
{
    double attenuation = 1.0;

    if (light.LightType == SpotLightSource)
    {
        // The light ray runs from the point to the light, against Direction, so the sign is turned
        // to make c the cosine of the angle off the axis. BuildLightRay gives a parallel light a
        // negative distance for points behind it; c then stays negative and they remain dark.
        double c = dot(lightRay.Direction, light.Direction);
        if (distance > 0.0)
            c = -c;
        if (!(c > 0.0))
            return 0.0;
        if (light.Tightness != 0.0)
            attenuation = std::pow(c, light.Tightness);
        // These are cosines, so a smaller c lies further out. With Radius 0.866 and Falloff 0.707,
        // c = 0.7865 is halfway between them and gives a factor of 0.5.
        if (light.Radius > 0.0 && c < light.Radius)
            attenuation *= Smooth_Falloff(light.Falloff, light.Radius, c);
    }
    else if (light.LightType == CylinderLightSource)
    {
        // Splits the offset from the light into k along the axis and the rest across it, whose
        // length r is the distance from the axis. Direction must have unit length for this.
        Vector3d p = lightRay.Origin - light.Location;
        const double k = dot(p, light.Direction);
        if (!(k > 0.0))
            return 0.0; // behind the light
        p -= k * light.Direction;
        const double r = p.length();
        // As r is not negative, passing this test also means Falloff is above zero, so the
        // divisions below are sound.
        if (!(r < light.Falloff))
            return 0.0;
        const double t = 1.0 - r / light.Falloff;
        attenuation = std::pow(t, light.Tightness);
        // The factor is 1 at r = Radius and drops to 0 at Falloff. With 0.75 and 1, r = 0.875
        // gives t = 0.125 against a top of 0.25, hence 0.5.
        if (light.Radius > 0.0 && r > light.Radius)
            attenuation *= Smooth_Falloff(0.0, 1.0 - light.Radius / light.Falloff, t);
    }

    if (!(attenuation > 0.0))
        return attenuation;

    if (light.FadePower > 0.0)
    {
        // The fade is 1 at FadeDistance and approaches 2 close to the light; at twice that
        // distance with power 2 it is 2 / 5 = 0.4. A distance of practically zero would be divided
        // by, so a plain inverse power replaces the formula.
        if (std::fabs(light.FadeDistance) >= 1e-10)
            attenuation *= 2.0 / (1.0 + std::pow(distance / light.FadeDistance, light.FadePower));
        else
            attenuation *= std::pow(distance, -light.FadePower);
    }
    return attenuation;
}

void OrientAreaAxes(const LightSource& light, const Vector3d& direction, Vector3d& axis1, Vector3d& axis2)
{
    const double length = light.AreaAxis1.length();
    // The reference must not be nearly parallel to the direction, or the cross product would
    // shrink to almost nothing and have no usable direction. The y axis steps in when the ray runs
    // close to z.
    const Vector3d reference =
        std::fabs(std::fabs(direction[2]) - 1.0) < 0.01 ? Vector3d(0.0, 1.0, 0.0) : Vector3d(0.0, 0.0, 1.0);
    const Vector3d a1 = cross(direction, reference).Normalized();
    const Vector3d a2 = cross(direction, a1).Normalized();
    axis1 = a1 * length;
    axis2 = a2 * length;
}

Vector3d AreaSampleOffset(const LightSource& light, int i1, int i2, const Vector3d& axis1, const Vector3d& axis2,
                          RandomTableReader& random)
{
    // Grid positions 0 to n - 1 map to -0.5 to 0.5 of the axis: with 5 samples, positions 0, 2 and
    // 4 give -0.5, 0 and 0.5.
    double u = double(i1);
    double v = double(i2);
    if (light.Jitter)
    {
        // Both draws are made even if an axis has a single sample that ignores its draw, so the
        // table position moves on by two per jittered sample.
        u += random.Next() - 0.5;
        v += random.Next() - 0.5;
    }

    // A single sample along an axis sits on the centre line of the area.
    double s = light.AreaSamples1 > 1 ? u / double(light.AreaSamples1 - 1) - 0.5 : 0.0;
    double t = light.AreaSamples2 > 1 ? v / double(light.AreaSamples2 - 1) - 0.5 : 0.0;

    if (light.Circular)
    {
        // Along its line from the centre, each point of the square of
        // half-width m moves onto the circle of radius m; the small offset
        // keeps the centre sample off the origin.
        s += 0.001;
        t += 0.001;
        // Leaving out the small offset, the corner (0.5, 0.5) has m = 0.5 and l = 0.707 and moves
        // to (0.354, 0.354), at distance 0.5 from the centre.
        const double m = std::max(std::fabs(s), std::fabs(t));
        const double l = std::sqrt(s * s + t * t);
        s = s * m / l;
        t = t * m / l;
    }
    return s * axis1 + t * axis2;
}

// --------------------------------------------------------------------------
// Light groups

void Make_Group_Lights_Local(CSG* group)
{
    if (group == nullptr || group->Children.empty())
        return;

    LightSourceList lights;
    // Counts the members that are not group lights; with none of them there is nothing to light
    // and the group is left unchanged.
    std::size_t others = 0;
    for (ObjectBase* member : group->Children)
    {
        if (member == nullptr)
            continue;
        if (member->HasType(LightGroupLightType))
        {
            if (LightSource* light = dynamic_cast<LightSource*>(member))
                lights.push_back(light);
        }
        else
        {
            ++others;
        }
    }
    if (lights.empty() || others == 0)
        return;

    // The group's own list is replaced, while its members go through SpreadGroupLights, which may
    // append. The lists hold plain pointers to lights that stay among the group's children.
    group->GroupLights = lights;
    SpreadGroupLights(lights, group->Children);
}

} // namespace qel
