// A task is one unit of back-end work (parsing, bounding, photons, a
// radiosity pre-trace pass, a trace pass) run on a thread of its own. The
// base runs the thread body: its own message context, its turn in the
// processor rotation, the wall-clock and CPU timing, the stop and pause
// requests that the work polls at its cooperation points, and the turning of
// every escaping exception into a failure code and a fatal-error report.
// The thread is one of the process's pooled task threads (taskthread.h), so
// a frame of an animation reuses the threads of the frame before.
//
// Tasks are created by the scene and view control, handed to a task queue
// and started, stopped, paused and collected only through it. The stop,
// pause and done flags and the failure code are atomics: control threads set
// the requests, the task's thread polls them; the failure code and the times
// are written by the task's thread before it sets done, and read after.
#ifndef QEL_BACKEND_SUPPORT_TASK_H
#define QEL_BACKEND_SUPPORT_TASK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "backend/control/backendscenedata.h"
#include "backend/control/messagefactory.h"
#include "base/pooledthread.h"
#include "base/exception.h"
#include "base/platformbase.h"
#include "core/support/taskdata.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"

namespace qel
{

class ViewData;

class Task
{
public:
    /// The per-thread data a task works with (owned by whoever queued it).
    typedef ::qel::TaskData TaskData;
    /// Hears of every failure but an allocation failure; may be empty.
    typedef std::function<void(qel_base::Exception&)> FatalErrorFunction;

    /// Thrown by the cooperation point only, to unwind Run on a stop request.
    class StopThreadException
    {
    };

    /// Throws when the task data is null.
    Task(TaskData* taskData, FatalErrorFunction fatalErrorFunction);
    /// Asks the task to stop and joins its thread; the task data survives.
    /// The work runs in the derived class, so a derived task that may be
    /// destroyed while its thread still runs stops and joins it in its own
    /// destructor (the task queue only lets go of tasks that are done).
    virtual ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    /// Starts the thread once; `completion` (a copy of which the thread
    /// keeps) is called last on the thread. Later calls do nothing. When no
    /// thread can be started the task is done at once with a failure code.
    void StartThread(const std::function<void()>& completion);

    /// The cooperation point: unwinds on a stop request and waits while a
    /// pause is requested (until the pause is lifted or a stop requested,
    /// looking again at least every 100 ms).
    void Cooperate()
    {
        if (mStopRequest.load(std::memory_order_relaxed))
            throw StopThreadException();
        if (mPauseRequest.load(std::memory_order_relaxed))
            WaitWhilePaused();
    }

    void SetStopRequest()
    {
        mStopRequest.store(true);
        WakePausedThread();
    }
    /// Asks the task to stop and joins its thread.
    void StopAndJoin();
    void SetPauseRequest() { mPauseRequest.store(true); }
    void ClearPauseRequest()
    {
        mPauseRequest.store(false);
        WakePausedThread();
    }

    bool IsStopRequested() const { return mStopRequest.load(); }
    bool IsPaused() const { return mPauseRequest.load(); }
    /// Set once the thread body has finished, or failed to start.
    bool IsDone() const { return mDone.load(); }
    bool HasThread() const { return mThread.Joinable(); }

    /// 0 while nothing failed.
    int GetFailureCode() const { return mFailureCode.load(); }
    /// Milliseconds, -1 until measured; the CPU time stays -1 where the
    /// platform cannot tell it.
    std::int64_t RealTimeUsed() const { return mRealTimeUsed; }
    std::int64_t CpuTimeUsed() const { return mCpuTimeUsed; }
    /// Milliseconds since the thread body's timer started; only while Run
    /// executes, on the task's thread.
    std::int64_t ElapsedRealTime() const;

    TaskData* GetTaskData() const { return mTaskData; }
    /// The message context of the task's thread while it runs, else null.
    QELMSContext* GetContext() const { return mContext; }

protected:
    /// The work; polls Cooperate often.
    virtual void Run() = 0;
    /// On the task's thread after Run ended by a stop request.
    virtual void OnStop() = 0;
    /// On the task's thread after Run, in every case.
    virtual void OnFinish() = 0;

private:
    void TaskThread(const std::function<void()>& completion);
    void WaitWhilePaused();
    /// Ends a pause wait early after the pause or stop request changed.
    void WakePausedThread();
    /// Turns the exception in flight into a failure code, reporting it to
    /// the fatal-error function unless it is an allocation failure.
    int FailureOfCurrentException(const char* unknownText) noexcept;
    void ReportFatalError(qel_base::Exception& e) noexcept;

    TaskData* mTaskData;
    FatalErrorFunction mFatalErrorFunction;
    std::atomic<bool> mStopRequest;
    std::atomic<bool> mPauseRequest;
    /// The paused thread waits on this. The waker takes the mutex after
    /// changing a request, so a change cannot fall between the paused
    /// thread's test and its wait.
    std::mutex mPauseMutex;
    std::condition_variable mPauseChanged;
    std::atomic<bool> mDone;
    std::atomic<int> mFailureCode;
    qel_base::ClockTimer* mTimer;
    std::int64_t mRealTimeUsed;
    std::int64_t mCpuTimeUsed;
    /// A worker of the process's task threads, reused by later tasks.
    qel_base::PooledThread mThread;
    bool mStarted;
    QELMSContext* mContext;
};

/// The task data of the task running on the calling thread, or null. Set by
/// the task's thread body for its whole run, so that code which cannot reach
/// its task otherwise (the BSP tree's progress reports) can still pass the
/// task's cooperation point.
TaskData* CurrentTaskData();

/// A task bound to one scene; its message factory names the task and
/// addresses the scene's front end.
class SceneTask : public Task
{
public:
    /// The scene data is only read here. `name` must outlive the task.
    SceneTask(TaskData* taskData, FatalErrorFunction fatalErrorFunction, const char* name,
              const BackendSceneData& sceneData, std::int32_t viewId);

protected:
    MessageFactory messageFactory;
};

/// A task bound to one view. Its task data is a new ViewThreadData for the
/// view, owned by whoever queues the task; failures are reported to the
/// front end as 'VOut'/'ErrW', each exception once.
class RenderTask : public SceneTask
{
public:
    /// `viewId` is the view id of the message factory (0 sends its messages
    /// as 'SOut').
    RenderTask(ViewData* viewData, const char* name, std::int32_t viewId);

    ViewData* GetViewData() const { return mViewData; }
    const std::shared_ptr<BackendSceneData>& GetSceneData() const;

    /// The fatal-error function of render tasks.
    void SendFatalError(qel_base::Exception& e);

private:
    ViewData* mViewData; ///< not owned
};

/// Adds an 'ElapsedTime' object under the key of each (phase, key) pair to
/// `statistics`: the largest real time, the summed processor time and the
/// number of the tasks of that phase in `list`; a phase without tasks is
/// left out.
void StorePhaseTimes(const std::vector<std::unique_ptr<Task::TaskData>>& list,
                     std::initializer_list<std::pair<int, QELMSType>> phases, QELMS_Object& statistics);

} // namespace qel

#endif
