// The photon strategy task.
#include "backend/lighting/photonstrategytask.h"

#include "backend/control/viewdata.h"
#include "core/lighting/lightsource.h"

namespace qel
{

PhotonStrategyTask::PhotonStrategyTask(ViewData* viewData, PhotonShootingStrategy* strategy)
    : RenderTask(viewData, "Photon", std::int32_t(viewData->GetViewId())), mStrategy(strategy)
{
}

PhotonStrategyTask::~PhotonStrategyTask()
{
    // The thread runs this class's Run, which uses mStrategy and mProgress, so it must have ended
    // before the members are destroyed; waiting in the base destructor would be too late.
    StopAndJoin();
}

void PhotonStrategyTask::Run()
{
    BackendSceneData& scene = *GetSceneData();
    if (!scene.Photons.Enabled || mStrategy == nullptr)
        return;
    Cooperate();

    ForEachPhotonTarget(
        scene,
        [&](const ObjectBase& object, const LightSource& light)
        {
            mStrategy->CreateUnitsForCombo(&object, &light, scene);
            Cooperate();
            mProgress.Send(*this, std::int64_t(scene.SurfacePhotonMap.Count) + scene.MediaPhotonMap.Count);
        },
        [&](const LightSource& light)
        {
            if (light.LightType == CylinderLightSource && !light.Parallel)
                messageFactory.SendWarning(1, "Cylinder lights should be parallel when used with photons.");
        });

    Cooperate();
    // This call has to stay behind ForEachPhotonTarget: by then each pair the walk reported has
    // been through CreateUnitsForCombo.
    mStrategy->Start();
}

} // namespace qel
