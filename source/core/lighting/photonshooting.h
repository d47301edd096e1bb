// The aim of the photons shot from one light at one target object: the
// direction and distance from the light to the target's bounding sphere with
// a frame around that direction, the angular (for parallel lights linear)
// spacing of the photons and the half-angle of the cone that covers the
// sphere, and the move of the shooting origin to a grid point of an area
// light. The back end's shooting tasks walk the cone with these numbers.
#ifndef QEL_CORE_LIGHTING_PHOTONSHOOTING_H
#define QEL_CORE_LIGHTING_PHOTONSHOOTING_H

#include "core/math/vector.h"

namespace qel
{

class LightSource;
class ObjectBase;
class SceneData;

/// The bounding sphere of a target as seen from a light.
struct PhotonTargetGeometry
{
    const LightSource* Light = nullptr;
    const ObjectBase* Target = nullptr;
    Vector3d AuxAxis;       ///< helps build the frame
    Vector3d Perpendicular; ///< unit, perpendicular to the aiming direction
    Vector3d Centre;        ///< centre of the target's bounding box
    Vector3d Direction;     ///< unit, from the shooting origin to Centre
    Vector3d HalfExtents;
    double Distance = 0.0; ///< from the shooting origin to Centre
    double Radius = 0.0;   ///< of the bounding sphere
};

/// One light and target pair as the shooting tasks walk it.
struct PhotonShootingData
{
    const LightSource* Light = nullptr;
    const ObjectBase* Target = nullptr;
    double StartAngle = 0.0;
    /// Half-angle of the cone covering the sphere; for a parallel light the
    /// sphere's radius.
    double ConeSize = 0.0;
    /// atan(Spacing); Spacing itself for a parallel light.
    double AngleStep = 0.0;
    double Spacing = 0.0;
    PhotonTargetGeometry Geometry;
};

/// Light flags of photon shooting.
constexpr unsigned kPhotonLightAreaFlag = 0x01;
constexpr unsigned kPhotonLightParallelFlag = 0x20;
constexpr unsigned kPhotonLightAreaPhotonsFlag = 0x40;
/// The light's flags byte of the shooting code: area light, parallel,
/// photons from the area.
unsigned PhotonLightFlags(const LightSource& light);

/// Fills the geometry for the light's centre; returns the length of the
/// frame's cross product before it was normalised.
double ComputeTargetDirection(PhotonTargetGeometry& geometry);
/// The geometry, then Spacing, AngleStep, StartAngle and ConeSize.
void ComputeSpacing(PhotonShootingData& data, const SceneData& scene);
/// Moves `origin` to grid point (i, j) of the area light and aims the
/// geometry anew from there.
void JitterAreaLightPoint(PhotonTargetGeometry& geometry, Vector3d& origin, int i, int j);

} // namespace qel

#endif
