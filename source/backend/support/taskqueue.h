// The ordered script of work that a scene's or a view's control thread plays
// step by step: tasks to start on threads of their own, sync points that wait
// until every started task has finished, messages to send to the front end
// and functions to call with the queue. All tasks between two syncs run at
// the same time; a failed task stops all the others and discards the rest.
//
// Every operation holds the queue's recursive lock for its whole run, so a
// queued function (run on the control thread under the lock) may queue more
// work but must not wait for task threads. Task threads never take that
// lock: their completion only raises the wake-up, under a small lock of its
// own, so a stop that joins them while holding the queue's lock cannot
// deadlock, and a wake-up that comes while the control thread is still on
// its way to waiting is not lost.
#ifndef QEL_BACKEND_SUPPORT_TASKQUEUE_H
#define QEL_BACKEND_SUPPORT_TASKQUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "backend/support/task.h"
#include "qelms/qelmscpp.h"

namespace qel
{

class TaskQueue
{
public:
    /// One step of the script.
    class TaskEntry
    {
    public:
        enum EntryType
        {
            kTask = 0,
            kSync = 1,
            kMessage = 2,
            kFunction = 3
        };

        TaskEntry() : mType(kSync) {}
        explicit TaskEntry(std::shared_ptr<Task> task) : mType(kTask), mTask(std::move(task)) {}
        explicit TaskEntry(const QELMS_Message& message) : mType(kMessage), mMessage(message) {}
        explicit TaskEntry(std::function<void(TaskQueue&)> function) : mType(kFunction), mFunction(std::move(function))
        {
        }

        EntryType GetEntryType() const { return mType; }
        const std::shared_ptr<Task>& GetTask() const { return mTask; }
        QELMS_Message& GetMessage() { return mMessage; }
        const std::function<void(TaskQueue&)>& GetFunction() const { return mFunction; }

    private:
        EntryType mType;
        std::shared_ptr<Task> mTask;
        QELMS_Message mMessage;
        std::function<void(TaskQueue&)> mFunction;
    };

    TaskQueue();
    /// Stops every task and discards the script.
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    /// Takes the task over and returns its task data (which stays with the
    /// caller). Clears an earlier failure, so a queue can run again after a
    /// failed script.
    Task::TaskData* QueueTask(std::unique_ptr<Task> task);
    void QueueSync();
    /// Queues a copy; it must carry its source and destination, as it is sent
    /// without a context.
    void QueueMessage(const QELMS_Message& message);
    void QueueFunction(std::function<void(TaskQueue&)> function);

    /// Holds the queue while a caller queues a whole script: the control
    /// thread cannot start, pass or (after a failure) clear any of it until
    /// all of it is in, so a failure always ends the script it belongs to.
    std::unique_lock<std::recursive_mutex> HoldForQueueing() { return std::unique_lock<std::recursive_mutex>(mMutex); }

    /// Plays one step; true when entries remain afterwards. With an empty
    /// script it waits until something is queued, a task finishes or StopAll
    /// runs. A sync whose tasks still run returns false at once. Not to be
    /// called from a queued function.
    bool ProcessNext();

    /// What a control thread does between rounds while a sync waits for
    /// running tasks: waits until a task finishes, something is queued or
    /// StopAll runs, for at most the limit. A wake-up raised since the last
    /// wait ended returns at once.
    void WaitForNotification(std::chrono::milliseconds limit);

    /// Stops and joins every started task, discards the script and wakes the
    /// control thread. The failure code stays.
    void StopAll();
    void PauseAll();
    void ResumeAll();

    /// Entries are queued, or a started task is at work (not done, not
    /// paused, not asked to stop).
    bool AnyRunning();
    /// A started task that is not done is asked to pause.
    bool AnyPaused();
    bool HasFailed();
    /// Nothing queued and every started task done.
    bool AllDone();
    /// The failure code, or -31 when none was recorded.
    int GetFailureCode();

    /// Wakes the control thread; called by the completion of the last task
    /// thread at work and of a failed one, so it never takes the queue's
    /// lock.
    void Notify();

private:
    /// Under the lock.
    bool AnyActiveTaskDone() const;

    std::deque<TaskEntry> mQueue;
    std::list<TaskEntry> mActiveTasks;
    std::recursive_mutex mMutex;
    int mFailureCode;
    /// The wake-up: a pending flag under its own lock, so that it can be
    /// raised by threads that the queue's holder may be joining.
    std::mutex mWakeMutex;
    std::condition_variable mWakeup;
    bool mWakePending;
    /// Task threads started and not yet through their completion.
    std::atomic<int> mRunningThreads{0};
};

} // namespace qel

#endif
