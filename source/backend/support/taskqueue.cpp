// Playing the script of a scene or view: starting tasks, passing sync
// points, sending messages, calling functions, and stopping everything when
// a task fails.
#include "backend/support/taskqueue.h"

namespace qel
{

TaskQueue::TaskQueue() : mFailureCode(0), mWakePending(false) {}

TaskQueue::~TaskQueue()
{
    StopAll();
}

Task::TaskData* TaskQueue::QueueTask(std::unique_ptr<Task> task)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mFailureCode = 0;
    std::shared_ptr<Task> shared(std::move(task));
    Task::TaskData* data = shared->GetTaskData();
    mQueue.emplace_back(std::move(shared));
    Notify();
    return data;
}

void TaskQueue::QueueSync()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mQueue.emplace_back();
    Notify();
}

void TaskQueue::QueueMessage(const QELMS_Message& message)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mQueue.emplace_back(message);
    Notify();
}

void TaskQueue::QueueFunction(std::function<void(TaskQueue&)> function)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mQueue.emplace_back(std::move(function));
    Notify();
}

bool TaskQueue::ProcessNext()
{
    std::unique_lock<std::recursive_mutex> lock(mMutex);

    // Collect failures, and let finished tasks go.
    for (std::list<TaskEntry>::iterator it = mActiveTasks.begin(); it != mActiveTasks.end();)
    {
        const std::shared_ptr<Task>& task = it->GetTask();
        if (mFailureCode == 0)
            mFailureCode = task->GetFailureCode();
        if (task->IsDone())
            it = mActiveTasks.erase(it);
        else
            ++it;
    }

    if (mFailureCode != 0)
    {
        StopAll();
        return false;
    }

    if (!mQueue.empty())
    {
        TaskEntry& front = mQueue.front();
        switch (front.GetEntryType())
        {
        case TaskEntry::kTask:
        {
            mActiveTasks.push_back(front);
            const std::shared_ptr<Task> task = front.GetTask();
            mQueue.pop_front();
            if (!task->IsDone())
            {
                // Only the last task of those at work, or a failed one,
                // wakes the control thread: until then a sync still waits,
                // and waking it for each of a frame's fifteen trace tasks
                // costs the frame a round of the control thread each time.
                mRunningThreads.fetch_add(1);
                Task* const started = task.get();
                task->StartThread(
                    [this, started]
                    {
                        if (mRunningThreads.fetch_sub(1) == 1 || started->GetFailureCode() != 0)
                            Notify();
                    });
                if (!task->HasThread())
                    mRunningThreads.fetch_sub(1);
            }
            break;
        }
        case TaskEntry::kSync:
            if (!mActiveTasks.empty())
                return false;
            mQueue.pop_front();
            break;
        case TaskEntry::kMessage:
        {
            // Taken off first, so that nothing it throws can make it run twice.
            QELMS_Message message(front.GetMessage());
            mQueue.pop_front();
            try
            {
                QELMS_SendMessage(message);
            }
            catch (const qel_base::Exception&)
            {
            }
            break;
        }
        case TaskEntry::kFunction:
        {
            const std::function<void(TaskQueue&)> function = front.GetFunction();
            mQueue.pop_front();
            try
            {
                function(*this); // an empty function throws std::bad_function_call
            }
            catch (const qel_base::Exception&)
            {
            }
            break;
        }
        }
    }

    // Nothing left to do: wait, unless a started task is done already (one
    // whose thread could not be started never raises a wake-up). A wake-up
    // raised since the last wait ended is still pending and ends this one at
    // once: at worst one round more, never a lost one.
    if (mQueue.empty() && !AnyActiveTaskDone())
    {
        std::unique_lock<std::mutex> wake(mWakeMutex);
        lock.unlock();
        mWakeup.wait(wake, [this] { return mWakePending; });
        mWakePending = false;
        wake.unlock();
        lock.lock();
    }

    return !mQueue.empty();
}

void TaskQueue::WaitForNotification(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> wake(mWakeMutex);
    mWakeup.wait_for(wake, limit, [this] { return mWakePending; });
    mWakePending = false;
}

bool TaskQueue::AnyActiveTaskDone() const
{
    for (const TaskEntry& entry : mActiveTasks)
    {
        if (entry.GetTask()->IsDone())
            return true;
    }
    return false;
}

void TaskQueue::StopAll()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (TaskEntry& entry : mActiveTasks)
        entry.GetTask()->SetStopRequest();
    for (TaskEntry& entry : mActiveTasks)
        entry.GetTask()->StopAndJoin();
    mActiveTasks.clear();
    mQueue.clear();
    Notify();
}

void TaskQueue::PauseAll()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (TaskEntry& entry : mActiveTasks)
        entry.GetTask()->SetPauseRequest();
}

void TaskQueue::ResumeAll()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (TaskEntry& entry : mActiveTasks)
        entry.GetTask()->ClearPauseRequest();
}

bool TaskQueue::AnyRunning()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mQueue.empty())
        return true;
    for (const TaskEntry& entry : mActiveTasks)
    {
        const Task& task = *entry.GetTask();
        if (!task.IsDone() && !task.IsPaused() && !task.IsStopRequested() && task.HasThread())
            return true;
    }
    return false;
}

bool TaskQueue::AnyPaused()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (const TaskEntry& entry : mActiveTasks)
    {
        const Task& task = *entry.GetTask();
        if (!task.IsDone() && task.IsPaused())
            return true;
    }
    return false;
}

bool TaskQueue::HasFailed()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mFailureCode != 0;
}

bool TaskQueue::AllDone()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mQueue.empty())
        return false;
    for (const TaskEntry& entry : mActiveTasks)
    {
        if (!entry.GetTask()->IsDone())
            return false;
    }
    return true;
}

int TaskQueue::GetFailureCode()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mFailureCode != 0 ? mFailureCode : qel_base::ErrUncategorized;
}

void TaskQueue::Notify()
{
    {
        std::lock_guard<std::mutex> wake(mWakeMutex);
        mWakePending = true;
    }
    // Outside the lock, so that the woken control thread does not wait for
    // it at once. The queue outlives every task thread that calls this (its
    // stop joins them first).
    mWakeup.notify_one();
}

} // namespace qel
