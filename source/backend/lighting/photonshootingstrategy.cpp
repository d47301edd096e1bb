// Shooting units and the walk over lights and photon targets.
#include "backend/lighting/photonshootingstrategy.h"

#include "core/lighting/lightsource.h"
#include "core/render/scenedata.h"
#include "core/shape/object.h"

namespace qel
{

namespace
{

// Pairs lights with photon targets and keeps the resulting shooting units in a list that several
// threads draw from. The walk goes light by light through the object tree and hands each pair to
// the caller's function, which can test its flags and make a unit of it. Units are appended and
// handed out under one mutex. The strategy keeps ownership, so a unit pointer is good only while
// the strategy lives.
bool PairCounts(const ObjectBase& object, const LightSource& light, unsigned on, unsigned off)
{
    // An "off" flag on either side wins: "on" at the light with "off" at the object gives false.
    const unsigned flags = object.Flags | light.Flags;
    return (flags & on) != 0 && (flags & off) == 0;
}

// The search stops at the first target on each branch: a compound with the target flag is visited
// as a whole and its children are not. A light with the flag is not visited itself, but goes on to
// the compound test.
void VisitTargets(const ObjectBase& object, const LightSource& light,
                  const std::function<void(const ObjectBase&, const LightSource&)>& visit)
{
    if (object.HasFlag(PhotonTargetFlag) && !object.HasType(LightSourceType))
    {
        visit(object, light);
        return;
    }
    if (!object.HasType(CompoundObjectType))
        return;
    const CompoundObject* compound = dynamic_cast<const CompoundObject*>(&object);
    if (compound == nullptr)
        return;
    for (const ObjectBase* child : compound->Children)
        if (child != nullptr)
            VisitTargets(*child, light, visit);
}

} // namespace

void PhotonShootingStrategy::CreateUnitsForCombo(const ObjectBase* object, const LightSource* light,
                                                 const SceneData& scene)
{
    std::unique_ptr<PhotonShootingUnit> unit(new PhotonShootingUnit());
    unit->Light = light;
    unit->Target = object;
    ComputeSpacing(*unit, scene);
    // The unit is aimed before the lock is taken, so other threads wait only for the append.
    // Holding units by pointer keeps their addresses fixed when the vector grows.
    const std::lock_guard<std::mutex> lock(mMutex);
    mUnits.push_back(std::move(unit));
}

PhotonShootingUnit* PhotonShootingStrategy::GetNextUnit()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mIndex >= mUnits.size())
        return nullptr;
    // Reading and advancing the index under one lock keeps two threads from getting the same unit.
    return mUnits[mIndex++].get();
}

void PhotonShootingStrategy::Start()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // The units themselves are kept, so the same ones are handed out again.
    mIndex = 0;
}

bool PhotonPairRefracts(const ObjectBase& object, const LightSource& light)
{
    return PairCounts(object, light, PhotonRefractionOnFlag, PhotonRefractionOffFlag);
}

bool PhotonPairReflects(const ObjectBase& object, const LightSource& light)
{
    return PairCounts(object, light, PhotonReflectionOnFlag, PhotonReflectionOffFlag);
}

void ForEachPhotonTarget(const SceneData& scene,
                         const std::function<void(const ObjectBase& object, const LightSource& light)>& visit,
                         const std::function<void(const LightSource& light)>& beforeLight)
{
    for (const LightSource* light : scene.LightSources)
    {
        if (light == nullptr || light->LightType == ShadowlessLightSource)
            continue;
        // Runs before the light's first target, and also for a light that turns out to have no
        // targets.
        if (beforeLight)
            beforeLight(*light);
        for (const ObjectBase* object : scene.Objects)
            if (object != nullptr)
                VisitTargets(*object, *light, visit);
    }
}

} // namespace qel
