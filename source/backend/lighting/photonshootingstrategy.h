// The shared list of shooting units of one render's photon pass: one unit
// per pair of a light and a target object, made by the strategy task and
// handed out once each to the shooting tasks, which take them under the
// strategy's mutex. Also the walk over the scene's lights and photon
// targets that the estimation and strategy tasks share.
#ifndef QEL_BACKEND_LIGHTING_PHOTONSHOOTINGSTRATEGY_H
#define QEL_BACKEND_LIGHTING_PHOTONSHOOTINGSTRATEGY_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/lighting/photonshooting.h"

namespace qel
{

class LightSource;
class ObjectBase;
class SceneData;

/// One light and target pair to shoot.
typedef PhotonShootingData PhotonShootingUnit;

class PhotonShootingStrategy
{
public:
    PhotonShootingStrategy() : mIndex(0) {}
    PhotonShootingStrategy(const PhotonShootingStrategy&) = delete;
    PhotonShootingStrategy& operator=(const PhotonShootingStrategy&) = delete;

    /// Makes the unit of the pair, aims it and appends it.
    void CreateUnitsForCombo(const ObjectBase* object, const LightSource* light, const SceneData& scene);
    /// Hands out the next unit, or null when every unit has been taken.
    PhotonShootingUnit* GetNextUnit();
    /// Starts handing out from the first unit again.
    void Start();
    std::size_t UnitCount() const { return mUnits.size(); }

private:
    std::vector<std::unique_ptr<PhotonShootingUnit>> mUnits;
    std::size_t mIndex;
    std::mutex mMutex;
};

/// Whether the pair's refraction (or reflection) counts: the union of the
/// object's and the light's flags has the "on" flag and not the "off" one.
bool PhotonPairRefracts(const ObjectBase& object, const LightSource& light);
bool PhotonPairReflects(const ObjectBase& object, const LightSource& light);

/// Calls `visit` for every photon target of the scene with every light
/// that is not shadowless, light by light: every object with the target
/// flag that is not a light, found in the object list and in the children
/// of compound objects. `afterLight` (may be empty) runs after each light.
void ForEachPhotonTarget(const SceneData& scene,
                         const std::function<void(const ObjectBase& object, const LightSource& light)>& visit,
                         const std::function<void(const LightSource& light)>& beforeLight = nullptr);

} // namespace qel

#endif
