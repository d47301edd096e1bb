// One render of a parsed scene at one image size. The scene makes a view,
// the render back end keeps it in its registry and forwards the view control
// messages to it. StartRender turns the render options of 'VCtr'/'StaR' into
// the view's settings and writes the whole render as a script on the view's
// task queue: the preview passes and the final trace pass (each as many
// trace tasks as there are work threads, separated by sync points and pass
// preparations), the end-of-render notices, the render statistics
// ('VOut'/'RSta') and 'VOut'/'Done'. The view's control thread plays the
// script and reports a failed render once, as 'VOut'/'Fail'.
//
// Photon and radiosity pre-trace passes are not part of the script yet:
// their tasks do not exist, so a scene that asks for them is traced without.
#ifndef QEL_BACKEND_CONTROL_VIEW_H
#define QEL_BACKEND_CONTROL_VIEW_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "backend/control/backendscenedata.h"
#include "backend/control/viewdata.h"
#include "backend/support/task.h"
#include "backend/support/taskqueue.h"
#include "base/pooledthread.h"
#include "base/fileinputoutput.h"
#include "qelms/qelmscpp.h"

namespace qel
{

/// The quality switches of a quality level (0 to 9; values outside are
/// clamped): bits 0 to 7 for the tracer, bit 8 radiosity, bit 9 photons,
/// bit 10 subsurface scattering. Level 9 gives 0x07FC.
RenderQualityFlags QualityFlagsOfLevel(int level);

class View
{
public:
    /// An empty script and the view data of the scene, with the view id and
    /// the image size stored in it; no control thread yet.
    View(std::shared_ptr<BackendSceneData> sceneData, unsigned int width, unsigned int height, std::int32_t viewId);
    /// Stops the render, joins the control thread and deletes the task data.
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    /// Reads the render options and queues the render script; the first call
    /// starts the control thread. Throws qel_base::Exception (code -1) for a
    /// bad render window, a work thread count below 1 or a camera vector with
    /// fewer than three elements, "Invalid path." for a bad radiosity cache
    /// file name, and -8 when that file may not be read or written; nothing
    /// is queued then.
    void StartRender(QELMS_Object& options);
    /// Stops every task, then reports 'VOut'/'Fail' with code 4.
    void StopRender();
    void PauseRender() { mRenderTasks.PauseAll(); }
    void ResumeRender() { mRenderTasks.ResumeAll(); }
    bool IsRunning() { return mRenderTasks.AnyRunning(); }
    bool IsPaused() { return mRenderTasks.AnyPaused(); }

    ViewData& GetViewData() { return mViewData; }

    /// The render statistics of the tasks queued so far, as 'VOut'/'RSta'
    /// carries them (without 'ViId').
    void CollectRenderStatistics(QELMS_Object& statistics);

private:
    /// The anti-aliasing settings every trace task of a render shares.
    struct TracePassSettings
    {
        unsigned int method = 0;
        unsigned int depth = 1;
        double threshold = 0.0;
        double jitter = 0.0;
        qel_base::SharedGammaCurve gamma;
    };

    /// StartRender's steps, in the order it takes them.
    static TracePassSettings ReadTracePassSettings(QELMS_Object& options, const BackendSceneData& scene);
    void OpenRadiosityCacheFile(QELMS_Object& options);
    void SetUpBlocks(QELMS_Object& options, const ViewData::Rectangle& window);
    void QueuePhotonPasses(std::int32_t threads);
    void QueueTracePasses(const TracePassSettings& settings, unsigned int startSize, unsigned int endSize,
                          std::int32_t threads, bool highReproducibility,
                          const std::shared_ptr<ViewData::BlockIdSet>& skip, std::uint32_t firstBlock);
    void QueueClosingTasks();

    void RenderControlLoop();
    /// Queued functions of the script; they run on the control thread.
    void PrepareNextPass(const ViewData::BlockIdSet& skip, std::uint32_t firstBlock);
    /// Queues the radiosity pre-trace passes of the render on `threads`
    /// tasks each, every pass followed by the next-pass preparation.
    void QueueRadiosityPasses(std::int32_t threads, bool highReproducibility,
                              const std::shared_ptr<ViewData::BlockIdSet>& skip, std::uint32_t firstBlock);
    void NotifyObjectsOfShutdown(TaskQueue& queue);
    void ReportRenderStatistics(TaskQueue& queue);
    /// Queues a task of the current render and keeps its task data.
    void QueueRenderTask(std::unique_ptr<Task> task);

    TaskQueue mRenderTasks;
    /// The data of every task queued by this view, owned; emptied once the
    /// statistics have been reported.
    std::vector<std::unique_ptr<Task::TaskData>> mTaskDataList;
    ViewData mViewData;
    std::atomic<bool> mStopRequest;
    qel_base::PooledThread mControlThread;
    /// Counts the renders started; the control loop reports the failure of
    /// each render once. Raised as soon as the first task of a render is
    /// queued (which clears the queue's earlier failure).
    std::atomic<std::uint32_t> mRenderNumber;
    bool mRenderNumberRaised;
};

} // namespace qel

#endif
