// The task thread body, the cooperation point and the scene and render task
// bases.
#include "backend/support/task.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <string>

#include "qelms/messagecatalogue.h"
#include "backend/control/viewdata.h"
#include "backend/control/viewthreaddata.h"
#include "core/render/tracethreaddata.h"
#include "qelms/qelmscpp.h"
#include "platform/platformservices.h"

namespace qel
{

namespace
{

// Each thread has its own pointer, so tasks running side by side do not see one another's data.
thread_local TaskData* tCurrentTaskData = nullptr;

/// Makes the task data current on the task's thread for the body's run.
class CurrentTaskScope
{
public:
    explicit CurrentTaskScope(TaskData* data) { tCurrentTaskData = data; }
    // Resets to null and does not restore an earlier value, so these scopes must not be nested on
    // one thread.
    ~CurrentTaskScope() { tCurrentTaskData = nullptr; }
    CurrentTaskScope(const CurrentTaskScope&) = delete;
    CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;
};

} // namespace

// Answers null on a thread that is not running a task's body.
TaskData* CurrentTaskData()
{
    return tCurrentTaskData;
}

// Sets up the link in both directions but starts no thread. Both used times stay at -1 until the
// body has ended.
Task::Task(TaskData* taskData, FatalErrorFunction fatalErrorFunction)
    : mTaskData(taskData), mFatalErrorFunction(std::move(fatalErrorFunction)), mStopRequest(false),
      mPauseRequest(false), mDone(false), mFailureCode(0), mTimer(nullptr), mRealTimeUsed(-1), mCpuTimeUsed(-1),
      mStarted(false), mContext(nullptr)
{
    if (mTaskData == nullptr)
        throw QEL_EXCEPTION("qel::Task::Task", std::string("Internal error: TaskData is NULL in Task constructor"));
    mTaskData->mTask = this;
}

Task::~Task()
{
    // A derived class whose Run uses its own members must have joined in its own destructor
    // already, as TraceTask does, since those members are gone by now. The data must outlive the
    // task, because the link back to it is cleared afterwards.
    StopAndJoin();
    mTaskData->mTask = nullptr;
}

void Task::StartThread(const std::function<void()>& completion)
{
    // A task starts at most once; further calls do nothing, even when the first one failed to make
    // a thread.
    if (mStarted)
        return;
    mStarted = true;
    try
    {
        mThread.Start([this, completion] { TaskThread(completion); });
    }
    catch (const std::bad_alloc&)
    {
        // The code is stored before the done flag, so whoever sees the task done also finds its
        // failure.
        mFailureCode.store(qel_base::ErrOutOfMemory);
        mDone.store(true);
    }
    catch (...)
    {
        // No thread could be made: the task failed to start.
        mFailureCode.store(qel_base::ErrUncategorized);
        mDone.store(true);
    }
}

void Task::StopAndJoin()
{
    // The request must come before the join, or the join would wait for the task's whole work. On
    // the task's own thread only the request is made, as a thread cannot join itself.
    SetStopRequest();
    if (mThread.Joinable() && !mThread.IsCurrentThread())
        mThread.Join();
}

std::int64_t Task::ElapsedRealTime() const
{
    // Answers 0 while no timer is set, which is the case before the body starts and after it has
    // ended.
    return mTimer != nullptr ? mTimer->ElapsedWallTime() : 0;
}

void Task::WaitWhilePaused()
{
    while (mPauseRequest.load())
    {
        qel_platform::SleepMilliseconds(0);
        {
            std::unique_lock<std::mutex> lock(mPauseMutex);
            // The time limit bounds a single wait; the loop then looks at the pause flag again.
            mPauseChanged.wait_for(lock, std::chrono::milliseconds(100),
                                   [this] { return !mPauseRequest.load() || mStopRequest.load(); });
        }
        // A stop ends the pause by exception, so a paused task can be stopped without being
        // resumed first.
        if (mStopRequest.load())
            throw StopThreadException();
    }
}

void Task::WakePausedThread()
{
    {
        // The empty locked section prevents a lost wake-up. With the flag changed before this
        // call, the paused thread either has yet to test it and sees the new value, or is already
        // waiting and gets the notification.
        std::lock_guard<std::mutex> lock(mPauseMutex);
    }
    mPauseChanged.notify_all();
}

void Task::ReportFatalError(qel_base::Exception& e) noexcept
{
    if (!mFatalErrorFunction)
        return;
    try
    {
        mFatalErrorFunction(e);
    }
    catch (...)
    {
        // The report is the last resort; a failing one is dropped.
    }
}

// Must be called from within a catch block, since it rethrows the current exception to sort it by
// type. Running out of memory is only turned into a code; the other kinds are also reported.
int Task::FailureOfCurrentException(const char* unknownText) noexcept
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        return qel_base::ErrOutOfMemory;
    }
    catch (qel_base::Exception& e)
    {
        ReportFatalError(e);
        return e.code(qel_base::ErrUncategorized);
    }
    catch (const std::exception& e)
    {
        // Building the text and the exception can itself run out of memory. Letting that escape
        // from a noexcept function would end the program, so the report is given up and the code
        // still returned.
        try
        {
            qel_base::Exception wrapped = QEL_EXCEPTION("qel::Task::TaskThread", std::string(e.what()));
            ReportFatalError(wrapped);
        }
        catch (...)
        {
        }
        return qel_base::ErrUncategorized;
    }
    catch (...)
    {
        try
        {
            qel_base::Exception wrapped = QEL_EXCEPTION("qel::Task::TaskThread", std::string(unknownText));
            ReportFatalError(wrapped);
        }
        catch (...)
        {
        }
        return qel_base::ErrUncategorized;
    }
}

void Task::TaskThread(const std::function<void()>& completion)
{
    QELMSContext* context = nullptr;
    const int opened = QELMS_Open_Context(&context);
    if (opened != 0)
    {
        // Without a message context neither Run nor OnFinish is called, and the used times stay at
        // -1.
        mFailureCode.store(opened);
        mTimer = nullptr;
        mDone.store(true);
        return;
    }
    mContext = context;

    {
        // Covers Run, OnStop and OnFinish alike, and ends before the task is marked done.
        CurrentTaskScope current(mTaskData);
        qel_platform::AssignThreadToNextProcessor();
        qel_base::ClockTimer timer(true);
        mTimer = &timer;

        try
        {
            // A task asked to stop before it started does not run at all.
            if (mStopRequest.load())
                throw StopThreadException();
            Run();
        }
        catch (const StopThreadException&)
        {
            try
            {
                // A stop is no failure: the failure code stays 0 unless this handler itself
                // throws.
                OnStop();
            }
            catch (...)
            {
                mFailureCode.store(FailureOfCurrentException("An unknown error occured stopping a task!"));
            }
        }
        catch (...)
        {
            mFailureCode.store(FailureOfCurrentException("An unknown error occured running a task!"));
        }

        // Taken before OnFinish, which reads them; they therefore leave out the time that OnFinish
        // takes.
        mRealTimeUsed = timer.ElapsedWallTime();
        mCpuTimeUsed = timer.CpuTimeSupported() ? timer.ElapsedCpuTime() : -1;

        try
        {
            OnFinish();
        }
        catch (...)
        {
            // The returned code is dropped on purpose of the flow: a failure here is reported but
            // does not turn a finished task into a failed one.
            FailureOfCurrentException("An unknown error occured finishing a task!");
        }
        mTimer = nullptr;
    }

    mContext = nullptr;
    mDone.store(true);
    QELMS_Close_Context(context);
    try
    {
        // Called after the done flag is set, so the callback finds the task finished.
        if (completion)
            completion();
    }
    catch (...)
    {
        // Nothing escapes the thread.
    }
}

SceneTask::SceneTask(TaskData* taskData, FatalErrorFunction fatalErrorFunction, const char* name,
                     const BackendSceneData& sceneData, std::int32_t viewId)
    : Task(taskData, std::move(fatalErrorFunction)),
      messageFactory(sceneData.warningLevel, name, sceneData.backendAddress, sceneData.frontendAddress,
                     sceneData.sceneId, viewId)
{
}

// The callback captures the task before its view data member is set. That works because it is
// called from the task's thread, which starts only after construction.
RenderTask::RenderTask(ViewData* viewData, const char* name, std::int32_t viewId)
    : SceneTask(
          new ViewThreadData(viewData), [this](qel_base::Exception& e) { SendFatalError(e); }, name,
          *viewData->GetSceneData(), viewId),
      mViewData(viewData)
{
}

const std::shared_ptr<BackendSceneData>& RenderTask::GetSceneData() const
{
    return mViewData->GetSceneData();
}

// Runs on the task's thread through the callback; an exception thrown while sending is swallowed
// by ReportFatalError.
void RenderTask::SendFatalError(qel_base::Exception& e)
{
    // Each exception is reported once, whichever tasks see it.
    if (e.frontendnotified(true))
        return;
    const BackendSceneData& scene = *mViewData->GetSceneData();
    QELMS_Message message(objclass::ControlData, msgclass::ViewOutput, msgid::PossibleError);
    message.SetString(msgkey::ErrorText, e.what());
    message.SetInt(msgkey::ErrorFlag, 0);
    message.SetInt(msgkey::ViewId, static_cast<std::int32_t>(mViewData->GetViewId()));
    message.SetSourceAddress(scene.backendAddress);
    message.SetDestinationAddress(scene.frontendAddress);
    QELMS_SendMessage(message);
}

void StorePhaseTimes(const std::vector<std::unique_ptr<Task::TaskData>>& list,
                     std::initializer_list<std::pair<int, QELMSType>> phases, QELMS_Object& statistics)
{
    struct PhaseTime
    {
        std::int64_t cpu = 0;
        std::int64_t real = 0;
        std::int32_t count = 0;
    };
    // One slot per phase from 0 to 5; the range test in the loop keeps other phase numbers from
    // writing outside the array.
    PhaseTime times[6];
    for (const std::unique_ptr<Task::TaskData>& data : list)
    {
        const TraceThreadData* thread = dynamic_cast<const TraceThreadData*>(data.get());
        if (thread == nullptr || thread->taskPhase < 0 || thread->taskPhase > 5)
            continue;
        PhaseTime& phase = times[thread->taskPhase];
        phase.cpu += thread->taskCpuTime;
        // Processor times add up, but tasks of a phase run side by side, so the longest one gives
        // the real time. Tasks with real times 45, 55 and 65 and processor times 40, 50 and 60
        // yield 65 and 150.
        phase.real = std::max(phase.real, thread->taskRealTime);
        ++phase.count;
    }
    for (const auto& entry : phases)
    {
        // The caller's phase numbers index the array directly and must lie between 0 and 5.
        const PhaseTime& phase = times[entry.first];
        // A phase without tasks gets no entry at all, rather than one with zero times.
        if (phase.count == 0)
            continue;
        QELMS_Object time(objclass::ElapsedTime);
        time.SetLong(msgkey::RealTime, phase.real);
        time.SetLong(msgkey::CpuTime, phase.cpu);
        time.SetInt(msgkey::TimeSamples, phase.count);
        statistics.Set(entry.second, time);
    }
}

} // namespace qel
