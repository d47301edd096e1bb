// The photon strategy task: makes the shooting unit of every pair of a
// light and a photon target, for the shooting tasks to take.
#ifndef QEL_BACKEND_LIGHTING_PHOTONSTRATEGYTASK_H
#define QEL_BACKEND_LIGHTING_PHOTONSTRATEGYTASK_H

#include "backend/lighting/photonestimationtask.h"
#include "backend/lighting/photonshootingstrategy.h"

namespace qel
{

class PhotonStrategyTask : public RenderTask
{
public:
    /// The strategy is shared with the shooting tasks, not owned.
    PhotonStrategyTask(ViewData* viewData, PhotonShootingStrategy* strategy);
    ~PhotonStrategyTask() override;

protected:
    void Run() override;
    void OnStop() override {}
    void OnFinish() override { RecordPhotonTaskTimes(*this); }

private:
    PhotonShootingStrategy* mStrategy;
    PhotonProgress mProgress;
};

} // namespace qel

#endif
