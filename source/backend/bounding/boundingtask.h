// The bounding task: queued behind the parser, it builds the scene's
// structure for ray-object tests, the box hierarchy (bounding method 1) or
// the BSP tree (method 2), or none when the scene has fewer objects than
// the bounding threshold, and records how many finite and infinite objects
// the scene has. While the BSP tree is built it reports progress to the
// front end at most once a second and passes the task's cooperation point
// there, so a pause or a stop reaches the build.
//
// The task is the only writer of the scene data's bounding fields; no view
// exists while it runs.
#ifndef QEL_BACKEND_BOUNDING_BOUNDINGTASK_H
#define QEL_BACKEND_BOUNDING_BOUNDINGTASK_H

#include <cstdint>
#include <memory>

#include "backend/control/backendscenedata.h"
#include "backend/support/task.h"
#include "base/exception.h"

namespace qel
{

class BoundingTask : public SceneTask
{
public:
    /// `threshold`: the least number of objects for which a structure is
    /// built.
    BoundingTask(std::shared_ptr<BackendSceneData> sceneData, std::uint32_t threshold);
    ~BoundingTask() override;

    /// Reports a failure to the front end as 'SOut'/'ErrW', once per
    /// exception.
    void SendFatalError(qel_base::Exception& e);

protected:
    void Run() override;
    void OnStop() override {}
    /// Records phase 2 and the task's times in its task data.
    void OnFinish() override;

private:
    std::shared_ptr<BackendSceneData> mSceneData;
    std::uint32_t mThreshold;
};

} // namespace qel

#endif
