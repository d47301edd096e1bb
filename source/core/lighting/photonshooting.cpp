// Aiming photons from a light at a target's bounding sphere.
#include "core/lighting/photonshooting.h"

#include <cmath>

#include "core/lighting/lightsource.h"
#include "core/math/constants.h"
#include "core/render/scenedata.h"
#include "core/shape/object.h"

namespace qel
{

namespace
{

// Picks a helper axis that is never nearly parallel to the unit vector `direction`, so that the
// cross product taken with it does not collapse. z is the usual choice; y takes over once |z| is
// within 0.1 of 1. (0, 0.6, 0.8) is 0.2 away and gets z, (0, 0, -1) gets y.
Vector3d AuxAxisFor(const Vector3d& direction)
{
    return std::fabs(std::fabs(direction[2]) - 1.0) < 0.1 ? Vector3d(0.0, 1.0, 0.0) : Vector3d(0.0, 0.0, 1.0);
}

void ResetFrame(PhotonTargetGeometry& geometry)
{
    geometry.AuxAxis = Vector3d(1.0, 0.0, 0.0);
    geometry.Perpendicular = Vector3d(0.0, 1.0, 0.0);
    geometry.Direction = Vector3d(0.0, 0.0, 1.0);
}

} // namespace

unsigned PhotonLightFlags(const LightSource& light)
{
    unsigned flags = 0;
    if (light.AreaLight)
        flags |= kPhotonLightAreaFlag;
    if (light.Parallel)
        flags |= kPhotonLightParallelFlag;
    if (light.PhotonAreaLight)
        flags |= kPhotonLightAreaPhotonsFlag;
    return flags;
}

double ComputeTargetDirection(PhotonTargetGeometry& geometry)
{
    const BoundingBox& box = geometry.Target->BBox;
    for (int a = 0; a < 3; ++a)
    {
        geometry.HalfExtents[a] = double(box.Size[a]) * 0.5;
        geometry.Centre[a] = double(box.Lower[a]) + geometry.HalfExtents[a];
    }
    // Half the box diagonal, so the sphere encloses the box: a 2 by 2 by 2 box gives about 1.73.
    geometry.Radius = geometry.HalfExtents.length();

    geometry.Direction = geometry.Centre - geometry.Light->Location;
    geometry.Distance = geometry.Direction.length();
    if (geometry.Distance != 0.0)
        geometry.Direction = geometry.Direction / geometry.Distance;

    geometry.AuxAxis = AuxAxisFor(geometry.Direction);
    const Vector3d& v = geometry.Light->Parallel ? geometry.Light->Direction : geometry.Direction;
    geometry.Perpendicular = cross(v, geometry.AuxAxis);
    const double length = geometry.Perpendicular.length();
    if (length != 0.0)
        geometry.Perpendicular = geometry.Perpendicular / length;
    return length;
}

void ComputeSpacing(PhotonShootingData& data, const SceneData& scene)
{
    PhotonTargetGeometry& geometry = data.Geometry;
    geometry.Light = data.Light;
    geometry.Target = data.Target;
    // Light and Target must be set before this call, and the Distance and Radius used below come
    // from it.
    ComputeTargetDirection(geometry);

    const LightSource& light = *data.Light;
    data.Spacing = double(data.Target->PhotonSpacing) * scene.Photons.Spacing;
    if (!light.Parallel)
        data.Spacing /= geometry.Distance;
    // A 4 by 4 grid widens the spacing 4 times, which thins the photons over an area by 16, the
    // number of grid points.
    if (light.AreaLight && light.PhotonAreaLight)
        data.Spacing *= std::sqrt(double(light.AreaSamples1) * double(light.AreaSamples2));

    data.AngleStep = light.Parallel ? data.Spacing : std::atan(data.Spacing);

    // Without a positive spacing StartAngle and ConeSize keep the values they had; the geometry
    // and AngleStep are set either way.
    if (data.Spacing > 0.0)
    {
        data.StartAngle = 0.0;
        if (light.Parallel)
        {
            data.ConeSize = geometry.Radius;
        }
        else if (geometry.Distance >= geometry.Radius)
        {
            // The branch condition keeps the quotient at 1 or less, within the domain of asin.
            // Radius 1 at distance 2 gives pi/6.
            data.ConeSize = std::asin(geometry.Radius / geometry.Distance);
        }
        else
        {
            // The light is inside the sphere: photons go every way.
            data.ConeSize = kPi;
            if (geometry.Distance < 1e-10)
                ResetFrame(geometry);
            geometry.Distance = geometry.Radius;
        }
    }
}

// Needs Centre from an earlier ComputeTargetDirection; Radius stays untouched. The offset is added
// to whatever `origin` holds, so repeated calls on one vector accumulate.
void JitterAreaLightPoint(PhotonTargetGeometry& geometry, Vector3d& origin, int i, int j)
{
    const LightSource& light = *geometry.Light;
    const int s = light.AreaSamples1;
    const int t = light.AreaSamples2;
    // Indices 0 to s - 1 map to -0.5..0.5 of the axis: s = 5, i = 1 gives -0.25. A single sample
    // would divide by zero, hence the test.
    if (s >= 2)
        origin = origin + (double(i) / double(s - 1) - 0.5) * light.AreaAxis1;
    if (t >= 2)
        origin = origin + (double(j) / double(t - 1) - 0.5) * light.AreaAxis2;

    geometry.Direction = geometry.Centre - origin;
    geometry.Distance = geometry.Direction.length();
    if (geometry.Distance != 0.0)
        geometry.Direction = geometry.Direction / geometry.Distance;
    geometry.AuxAxis = AuxAxisFor(geometry.Direction);
    geometry.Perpendicular = cross(geometry.Direction, geometry.AuxAxis);
    const double length = geometry.Perpendicular.length();
    if (length != 0.0)
        geometry.Perpendicular = geometry.Perpendicular / length;

    if (geometry.Distance < 1e-10)
        ResetFrame(geometry);
}

} // namespace qel
