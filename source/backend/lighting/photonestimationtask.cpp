// The photon estimation task, and what the photon tasks share.
#include "backend/lighting/photonestimationtask.h"

#include <cmath>

#include "qelms/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "backend/control/viewdata.h"
#include "backend/control/viewthreaddata.h"
#include "backend/lighting/photonshootingstrategy.h"
#include "core/lighting/lightsource.h"
#include "core/math/constants.h"
#include "core/shape/object.h"

namespace qel
{

// Turns the requested photon count into a photon spacing and holds the timing and progress helpers
// the photon tasks share. The estimation walks the pairs of light and target, adds up how many
// photons the present spacing would give them, and then scales the scene's spacing in place. The
// result is left in the scene rather than returned, so units aimed before this task has run would
// use the unscaled spacing.
void RecordPhotonTaskTimes(Task& task)
{
    TraceThreadData* data = static_cast<TraceThreadData*>(task.GetTaskData());
    data->taskPhase = 3;
    data->taskCpuTime = task.CpuTimeUsed();
    data->taskRealTime = task.RealTimeUsed();
}

// A forced call skips the interval test but still restarts the interval. Since mLastSent begins at
// 0, an unforced call while the elapsed time is 1000 or less sends nothing.
void PhotonProgress::Send(RenderTask& task, std::int64_t photons, bool force)
{
    const std::int64_t now = task.ElapsedRealTime();
    if (!force && now - mLastSent <= 1000)
        return;
    mLastSent = now;
    QELMS_Object progress(objclass::PhotonProgress);
    // The message field has 32 bits, so a count of 3000000000 is sent as 2147483647 instead of
    // wrapping to a negative number.
    progress.SetInt(msgkey::PhotonCount, std::int32_t(std::min<std::int64_t>(photons, 0x7fffffff)));
    const ViewData& view = *task.GetViewData();
    RenderBackend::SendViewProgress(std::int32_t(view.GetViewId()), view.GetSceneData()->frontendAddress, progress);
}

PhotonEstimationTask::PhotonEstimationTask(ViewData* viewData)
    : RenderTask(viewData, "Photon", std::int32_t(viewData->GetViewId())), mTotal(0.0)
{
}

PhotonEstimationTask::~PhotonEstimationTask()
{
    // The thread must have ended before mTotal and the base class are destroyed, because Run may
    // still be using them.
    StopAndJoin();
}

void PhotonEstimationTask::Run()
{
    BackendSceneData& scene = *GetSceneData();
    if (!scene.Photons.Enabled)
        return;
    Cooperate();
    // Without a count the spacing stays as the scene gave it.
    if (scene.Photons.Count <= 0)
        return;

    mTotal = 0.0;
    ForEachPhotonTarget(scene,
                        [&](const ObjectBase& object, const LightSource& light)
                        {
                            const bool refracts = PhotonPairRefracts(object, light);
                            const bool reflects = PhotonPairReflects(object, light);
                            if (!refracts && !reflects)
                                return;
                            PhotonTargetGeometry geometry;
                            geometry.Light = &light;
                            geometry.Target = &object;
                            ComputeTargetDirection(geometry);
                            const double spacing = double(object.PhotonSpacing) * scene.Photons.Spacing;
                            // Written as a negation so that a NaN spacing is skipped as well as
                            // zero or a negative one.
                            if (!(spacing > 0.0))
                                return;
                            // The target's disc measured in spacing squares: radius 2 at spacing
                            // 0.5 gives pi * 16, about 50.3. The factors below leave 50.3 for
                            // refraction alone, 25.1 for reflection alone and 113.1 for both, if
                            // collecting is not off.
                            double area = kPi * (geometry.Radius / spacing) * (geometry.Radius / spacing);
                            if (refracts && reflects)
                                area *= 1.5;
                            if (!(object.Flags & PhotonCollectOffFlag) && refracts)
                                area *= reflects ? 3.0 : 2.0;
                            mTotal += area * 0.5;
                            Cooperate();
                        });

    // Halving the spacing gives four times the photons, hence the root: a total of 40000 for a
    // requested 10000 doubles the spacing.
    if (mTotal > 0.0)
        scene.Photons.Spacing *= std::sqrt(mTotal / double(scene.Photons.Count));
    Cooperate();
}

} // namespace qel
