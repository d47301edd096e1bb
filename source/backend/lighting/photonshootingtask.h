// The photon shooting task: one per render thread. Takes shooting units from
// the shared strategy until none is left and, for each, walks the cone of
// directions from the light that covers the target's bounding sphere in
// rings of the unit's angle step (jittered), tracing every photon through
// its own PhotonTrace into this thread's surface and media maps. A ring
// that no longer hits the target ends the unit once the walk passed the
// scene's "autostop" share of the cone.
#ifndef QEL_BACKEND_LIGHTING_PHOTONSHOOTINGTASK_H
#define QEL_BACKEND_LIGHTING_PHOTONSHOOTINGTASK_H

#include <cstddef>
#include <vector>

#include "backend/lighting/photonestimationtask.h"
#include "backend/lighting/photonshootingstrategy.h"
#include "backend/render/taskcooperation.h"
#include "core/lighting/photontrace.h"

namespace qel
{

class PhotonShootingTask : public RenderTask
{
public:
    /// The strategy is shared with the other shooting tasks, not owned.
    PhotonShootingTask(ViewData* viewData, PhotonShootingStrategy* strategy);
    ~PhotonShootingTask() override;

    /// This task's thread data, whose photon maps the sorting task merges.
    ViewThreadData& GetThreadData() { return mThreadData; }

protected:
    void Run() override;
    void OnStop() override {}
    void OnFinish() override { RecordPhotonTaskTimes(*this); }

private:
    void ShootPhotons(const PhotonShootingUnit& unit);
    /// Traces one photon from `origin` along `direction` with the light's
    /// colour times the attenuation.
    void ShootOnePhoton(const LightSource& light, Vector3d origin, const Vector3d& direction, double attenuation);
    double NextRandom()
    {
        const double value = mRandomNumbers[mRandomIndex];
        mRandomIndex = (mRandomIndex + 1) % mRandomNumbers.size();
        return value;
    }
    std::int64_t ThreadPhotonCount() const;

    ViewThreadData& mThreadData;
    PhotonShootingStrategy* mStrategy;
    TaskCooperation mCooperate;
    PhotonTrace mTrace;
    PhotonProgress mProgress;
    std::vector<double> mRandomNumbers;
    std::size_t mRandomIndex;
    unsigned int mMaxTraceLevel;
    double mAdcBailout;
};

} // namespace qel

#endif
