#include "backend/support/taskqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backendtesthelpers.h"

using backendtest::Frontend;
using backendtest::kEndMarker;
using qel::Task;
using qel::TaskQueue;

namespace
{

/// What happened, in order, across threads.
class Log
{
public:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mEvents;
};

/// A task that works until its gate opens, then ends, failing with its code
/// when that is not 0. It cooperates while it waits unless told not to.
class GateTask : public Task
{
public:
    GateTask(TaskData* data, Log& log, const std::string& name, int failWith = 0, bool cooperate = true)
        : Task(data, {}), mLog(log), mName(name), mFailWith(failWith), mCooperate(cooperate)
    {
    }
    ~GateTask() override { StopAndJoin(); }

    void Open() { mOpen = true; }
    void WaitDone() const
    {
        while (!IsDone())
            std::this_thread::yield();
    }

protected:
    void Run() override
    {
        mLog.Add("start " + mName);
        while (!mOpen)
        {
            if (mCooperate)
                Cooperate();
            std::this_thread::yield();
        }
        mLog.Add("end " + mName);
        if (mFailWith != 0)
            throw QEL_EXCEPTION("test", mFailWith);
    }
    void OnStop() override { mLog.Add("stop " + mName); }
    void OnFinish() override {}

private:
    Log& mLog;
    std::string mName;
    int mFailWith;
    bool mCooperate;
    std::atomic<bool> mOpen{false};
};

/// Task data for the tests' tasks, kept until after the queue is gone.
class DataPool
{
public:
    qel::TaskData* New()
    {
        mData.emplace_back(new qel::TaskData);
        return mData.back().get();
    }

private:
    std::vector<std::unique_ptr<qel::TaskData>> mData;
};

/// Queues a new gate task and returns it (the queue owns it).
GateTask* QueueGate(TaskQueue& queue, DataPool& pool, Log& log, const std::string& name, int failWith = 0,
                    bool cooperate = true)
{
    GateTask* task = new GateTask(pool.New(), log, name, failWith, cooperate);
    queue.QueueTask(std::unique_ptr<Task>(task));
    return task;
}

/// Plays a queue on its own thread the way the control loops do, and
/// records the one failure report.
class Player
{
public:
    explicit Player(TaskQueue& queue) : mQueue(queue), mThread([this] { Loop(); }) {}
    ~Player()
    {
        mStop = true;
        mQueue.Notify();
        mThread.join();
    }

    /// Waits (at most 10 s) for the failure report; its code, or 0.
    int WaitForFailure()
    {
        return mFailure.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? mFailure.get() : 0;
    }

private:
    void Loop()
    {
        bool reported = false;
        while (!mStop)
        {
            while (!mStop && mQueue.ProcessNext())
            {
            }
            if (mQueue.AllDone() && mQueue.HasFailed() && !reported)
            {
                reported = true;
                mFailed.set_value(mQueue.GetFailureCode());
            }
            if (mStop)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    TaskQueue& mQueue;
    std::atomic<bool> mStop{false};
    std::promise<int> mFailed;
    std::future<int> mFailure{mFailed.get_future()};
    std::thread mThread;
};

/// Whether a wait for the queue's next notification, begun before `cause`
/// runs, ends once it has, long before the wait's own limit.
template <typename Cause> bool WaitEndsAfter(TaskQueue& queue, Cause cause)
{
    std::future<void> waited =
        std::async(std::launch::async, [&] { queue.WaitForNotification(std::chrono::seconds(60)); });
    cause();
    return waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

} // namespace

TEST(TaskQueue, SyncPointsSeparateGroupsOfTasks)
{
    DataPool pool;
    Log log;
    TaskQueue queue;
    GateTask* a = QueueGate(queue, pool, log, "a");
    GateTask* b = QueueGate(queue, pool, log, "b");
    queue.QueueSync();
    queue.QueueFunction([&](TaskQueue&) { log.Add("function"); });
    queue.QueueSync(); // keeps the queue from running dry in this test

    EXPECT_TRUE(queue.ProcessNext());  // starts a
    EXPECT_TRUE(queue.ProcessNext());  // starts b, beside a
    EXPECT_FALSE(queue.ProcessNext()); // the sync holds, without waiting
    EXPECT_FALSE(queue.ProcessNext());
    EXPECT_TRUE(queue.AnyRunning());

    a->Open();
    b->Open();
    a->WaitDone();
    b->WaitDone();
    EXPECT_TRUE(queue.ProcessNext()); // the finished tasks leave; the sync passes in the same call
    EXPECT_TRUE(queue.ProcessNext()); // the function
    const std::vector<std::string> events = log.Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back(), "function") << "after both tasks ended";
}

TEST(TaskQueue, FirstActiveFailureStopsTheRest)
{
    DataPool pool;
    Log log;
    TaskQueue queue;
    EXPECT_FALSE(queue.HasFailed());
    EXPECT_EQ(queue.GetFailureCode(), -31) << "never failed";

    GateTask* a = QueueGate(queue, pool, log, "a", qel_base::ErrOutOfMemory);
    GateTask* b = QueueGate(queue, pool, log, "b", qel_base::ErrCannotOpenFile);
    queue.QueueSync();
    queue.QueueFunction([&](TaskQueue&) { log.Add("function"); });
    EXPECT_TRUE(queue.ProcessNext());
    EXPECT_TRUE(queue.ProcessNext());
    // b fails first, but a comes first in the list of started tasks.
    b->Open();
    b->WaitDone();
    a->Open();
    a->WaitDone();

    EXPECT_FALSE(queue.ProcessNext());
    EXPECT_TRUE(queue.HasFailed());
    EXPECT_EQ(queue.GetFailureCode(), qel_base::ErrOutOfMemory);
    EXPECT_TRUE(queue.AllDone()) << "the rest of the script is gone";
    EXPECT_FALSE(queue.AnyRunning());
    for (const std::string& event : log.Events())
        EXPECT_NE(event, "function");

    // Queueing a task clears the failure, so the queue can run again.
    QueueGate(queue, pool, log, "c")->Open();
    EXPECT_FALSE(queue.HasFailed());
}

TEST(TaskQueue, WakeUpsAreNeverLost)
{
    // One that comes before the wait ends the wait at once.
    {
        TaskQueue queue;
        queue.Notify();
        EXPECT_FALSE(queue.ProcessNext());
    }

    // A task that is done before its entry is played is taken on but not
    // started, so it never raises a wake-up; its failure is still seen.
    DataPool pool;
    Log log;
    GateTask* done = new GateTask(pool.New(), log, "done", qel_base::ErrCannotOpenFile);
    done->Open();
    done->StartThread({});
    done->WaitDone();
    TaskQueue queue;
    Player player(queue);
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // usually waiting on the empty queue by now
    queue.QueueTask(std::unique_ptr<Task>(done));
    EXPECT_EQ(player.WaitForFailure(), qel_base::ErrCannotOpenFile);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"start done", "end done"})) << "it ran once";
}

TEST(TaskQueue, AnEmptyQueueWaitsForWork)
{
    // The wake-up may also come before the wait begins: it is not lost then
    // either, the call just has less left to do.
    const std::function<void(TaskQueue&)> wakes[] = {[](TaskQueue& q) { q.QueueSync(); },
                                                     [](TaskQueue& q) { q.StopAll(); }};
    for (const std::function<void(TaskQueue&)>& wake : wakes)
    {
        TaskQueue queue;
        std::future<bool> result = std::async(std::launch::async, [&] { return queue.ProcessNext(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // usually waiting by now
        wake(queue);
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        result.get();
    }

    // ... or for a started task to finish.
    DataPool pool;
    Log log;
    TaskQueue queue;
    GateTask* task = QueueGate(queue, pool, log, "t");
    queue.ProcessNext(); // starts it
    std::future<bool> result = std::async(std::launch::async, [&] { return queue.ProcessNext(); });
    task->Open();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(result.get());
}

TEST(TaskQueue, TheWaitBetweenRoundsEndsAtTheNextWakeUp)
{
    // What a control loop does while a sync waits for a running task: the
    // wait ends when the task finishes (or something is queued, or the queue
    // is stopped), long before its limit.
    DataPool pool;
    Log log;
    TaskQueue queue;
    GateTask* first = QueueGate(queue, pool, log, "first");
    queue.QueueSync();
    QueueGate(queue, pool, log, "second")->Open();
    EXPECT_TRUE(queue.ProcessNext()) << "starts the first";
    EXPECT_FALSE(queue.ProcessNext()) << "the sync waits for it";
    queue.WaitForNotification(std::chrono::milliseconds(0)); // what queueing raised is used up

    ASSERT_TRUE(WaitEndsAfter(queue, [&] { first->Open(); })) << "a finished task ends the wait";
    EXPECT_TRUE(queue.ProcessNext()) << "the sync passes";
    queue.ProcessNext(); // starts the second
    EXPECT_EQ(log.Events()[0], "start first");
    EXPECT_EQ(log.Events()[1], "end first");

    const std::function<void(TaskQueue&)> wakes[] = {[](TaskQueue& q) { q.QueueSync(); },
                                                     [](TaskQueue& q) { q.StopAll(); }};
    for (const std::function<void(TaskQueue&)>& wake : wakes)
    {
        queue.WaitForNotification(std::chrono::milliseconds(0));
        ASSERT_TRUE(WaitEndsAfter(queue, [&] { wake(queue); }));
    }
}

TEST(TaskQueue, TheLastTaskAtWorkOrAFailedOneEndsTheWait)
{
    // Of several tasks at work, the last to finish wakes the control
    // thread, and a failed one wakes it while the others still run, so that
    // it stops them.
    DataPool pool;
    Log log;
    TaskQueue queue;
    GateTask* first = QueueGate(queue, pool, log, "first");
    GateTask* second = QueueGate(queue, pool, log, "second");
    queue.QueueSync();
    EXPECT_TRUE(queue.ProcessNext());
    EXPECT_TRUE(queue.ProcessNext());
    EXPECT_FALSE(queue.ProcessNext()) << "the sync waits for both";
    first->Open();
    first->WaitDone();
    queue.WaitForNotification(std::chrono::milliseconds(0)); // what queueing raised is used up
    ASSERT_TRUE(WaitEndsAfter(queue, [&] { second->Open(); })) << "the last one ends the wait";

    GateTask* failing = QueueGate(queue, pool, log, "failing", qel_base::ErrCannotOpenFile);
    QueueGate(queue, pool, log, "running");
    queue.QueueSync();
    EXPECT_TRUE(queue.ProcessNext()) << "the first sync passes";
    EXPECT_TRUE(queue.ProcessNext());
    EXPECT_TRUE(queue.ProcessNext());
    queue.WaitForNotification(std::chrono::milliseconds(0));
    ASSERT_TRUE(WaitEndsAfter(queue, [&] { failing->Open(); })) << "a failure ends the wait";
    EXPECT_FALSE(queue.ProcessNext());
    EXPECT_EQ(queue.GetFailureCode(), qel_base::ErrCannotOpenFile);
    const std::vector<std::string> events = log.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "stop running"), events.end()) << "the other one was stopped";
}

TEST(TaskQueue, MessagesAndFunctionsRunInOrderAndTheirFailuresAreSwallowed)
{
    Frontend frontend;
    const QELMSAddress backend = 5;
    DataPool pool;
    Log log;
    TaskQueue queue;
    auto message = [&](QELMSType id, QELMSAddress to)
    {
        QELMS_Message m(qel::objclass::ResultData, qel::msgclass::ViewOutput, id);
        m.SetSourceAddress(backend);
        m.SetDestinationAddress(to);
        return m;
    };
    queue.QueueMessage(message(qel::msgid::Done, frontend.Address()));
    queue.QueueFunction([](TaskQueue&) { throw QEL_EXCEPTION("test", qel_base::ErrCannotOpenFile); });
    queue.QueueMessage(message(qel::msgid::Done, frontend.Address() + 1000)); // nobody there
    queue.QueueFunction(
        [&](TaskQueue& q)
        {
            log.Add("function");
            q.QueueMessage(message(kEndMarker, frontend.Address())); // the lock is recursive
        });
    EXPECT_TRUE(queue.AnyRunning()) << "queued entries count as running";
    EXPECT_FALSE(queue.AllDone());
    {
        Player player(queue);
        std::vector<QELMS_Message> sent = frontend.UpTo(kEndMarker);
        EXPECT_EQ(backendtest::Identifiers(sent), (std::vector<QELMSType>{qel::msgid::Done, kEndMarker}));
    }
    EXPECT_EQ(log.Events(), std::vector<std::string>{"function"});
    EXPECT_FALSE(queue.HasFailed());

    // An empty function is a caller's error: it propagates, and is gone.
    queue.QueueFunction(std::function<void(TaskQueue&)>());
    queue.QueueSync();
    EXPECT_THROW(queue.ProcessNext(), std::bad_function_call);
    EXPECT_FALSE(queue.ProcessNext()); // the sync passes, the queue is empty
}

TEST(TaskQueue, PauseResumeAndStop)
{
    DataPool pool;
    Log log;
    TaskQueue queue;
    EXPECT_FALSE(queue.AnyRunning());
    EXPECT_TRUE(queue.AllDone());

    QueueGate(queue, pool, log, "worker");
    GateTask* deaf = QueueGate(queue, pool, log, "deaf", 0, false);
    queue.QueueSync();
    queue.ProcessNext();
    queue.ProcessNext();
    EXPECT_TRUE(queue.AnyRunning());
    EXPECT_FALSE(queue.AnyPaused());

    queue.PauseAll();
    EXPECT_TRUE(queue.AnyPaused());
    queue.ResumeAll();
    EXPECT_FALSE(queue.AnyPaused());

    // A paused task that finishes no longer counts as paused.
    queue.PauseAll();
    deaf->Open();
    deaf->WaitDone();
    EXPECT_TRUE(queue.AnyPaused()) << "the worker is still paused";

    // Stopping ends the paused worker at once, with its OnStop.
    queue.StopAll();
    EXPECT_FALSE(queue.AnyPaused());
    EXPECT_FALSE(queue.AnyRunning());
    EXPECT_TRUE(queue.AllDone());
    EXPECT_FALSE(queue.HasFailed());
    const std::vector<std::string> events = log.Events();
    EXPECT_EQ(events.back(), "stop worker");
}
