// The photon tasks of a render: before a view traces its first pixel they
// fill the scene's surface and media photon maps. The estimation task turns
// a requested photon count into a photon spacing, the strategy task lists
// every pair of light and target object as a shooting unit, the shooting
// tasks (one per render thread) take units from that list and shoot photons
// into their own thread's maps, and the sorting task (photonsortingtask.h)
// merges and orders the maps or loads them from a file. All report their
// time as photon time (phase 3).
#ifndef QEL_BACKEND_LIGHTING_PHOTONESTIMATIONTASK_H
#define QEL_BACKEND_LIGHTING_PHOTONESTIMATIONTASK_H

#include <cstdint>

#include "backend/support/task.h"

namespace qel
{

class ViewThreadData;

/// The render tasks' common end: phase 3 and the task's times in its
/// thread data.
void RecordPhotonTaskTimes(Task& task);

/// Sends the photon progress ('VOut'/'Prog', object 'PhoP' with 'CPCo') at
/// most once a second per task.
class PhotonProgress
{
public:
    PhotonProgress() : mLastSent(0) {}
    void Send(RenderTask& task, std::int64_t photons, bool force = false);

private:
    std::int64_t mLastSent;
};

class PhotonEstimationTask : public RenderTask
{
public:
    explicit PhotonEstimationTask(ViewData* viewData);
    ~PhotonEstimationTask() override;

protected:
    /// Scales the scene's photon spacing so that about the requested count
    /// of photons will be shot (nothing without a count).
    void Run() override;
    void OnStop() override {}
    void OnFinish() override { RecordPhotonTaskTimes(*this); }

private:
    double mTotal;
};

} // namespace qel

#endif
