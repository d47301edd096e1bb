// The pooled threads that tasks, control loops and the front end's writers
// run on: a join waits for the whole body, and finished workers take the
// next bodies instead of new threads being made. The suite sits with the
// back end's, the threaded ones that also run under ThreadSanitizer.
#include "base/pooledthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using qel_base::PooledThread;

namespace
{

/// Sets its flag when destroyed, to see when a body's function object goes.
struct SetOnDestruction
{
    explicit SetOnDestruction(std::atomic<bool>& destroyed) : flag(destroyed) {}
    ~SetOnDestruction() { flag = true; }
    std::atomic<bool>& flag;
};

/// Holds `count` bodies until all of them run at once, so that each needs a
/// worker of its own.
class Gate
{
public:
    explicit Gate(int count) : mWaiting(count) {}
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (--mWaiting == 0)
            mAll.notify_all();
        mAll.wait_for(lock, std::chrono::seconds(10), [this] { return mWaiting == 0; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mAll;
    int mWaiting;
};

/// Runs `count` bodies at the same time and joins them; the ids of the
/// threads they ran on.
std::vector<std::thread::id> RunTogether(int count)
{
    Gate gate(count);
    std::vector<std::thread::id> ids(static_cast<std::size_t>(count));
    std::vector<std::unique_ptr<PooledThread>> threads;
    for (int i = 0; i < count; ++i)
    {
        threads.emplace_back(new PooledThread());
        threads.back()->Start(
            [&gate, &ids, i]
            {
                ids[std::size_t(i)] = std::this_thread::get_id();
                gate.Arrive();
            });
    }
    for (std::unique_ptr<PooledThread>& thread : threads)
        thread->Join();
    return ids;
}

} // namespace

TEST(PooledThread, JoinWaitsForTheBodyAndItsFunctionObject)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> released{false};
    std::atomic<bool> self{false};
    PooledThread thread;
    EXPECT_FALSE(thread.Joinable());
    auto token = std::make_shared<SetOnDestruction>(released);
    thread.Start(
        [&, token]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            self = thread.IsCurrentThread();
            ran = true;
        });
    token.reset();
    EXPECT_TRUE(thread.Joinable());
    EXPECT_FALSE(thread.IsCurrentThread());
    thread.Join();
    EXPECT_FALSE(thread.Joinable());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(self) << "the body sees that it runs on the thread";
    EXPECT_TRUE(released) << "the body's captures are gone once the join returns";

    // A destroyed thread object joins its body first.
    std::atomic<bool> second{false};
    {
        PooledThread again;
        again.Start(
            [&second]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                second = true;
            });
    }
    EXPECT_TRUE(second);
}

TEST(PooledThread, FinishedWorkersTakeTheNextBodies)
{
    // Four at once need four workers; the rounds after them, one at a time
    // or four at once again, run on those workers and make no new thread.
    RunTogether(4);
    const std::size_t made = PooledThread::WorkersMade();
    for (int round = 0; round < 20; ++round)
    {
        PooledThread thread;
        thread.Start([] {});
        thread.Join();
    }
    const std::vector<std::thread::id> again = RunTogether(4);
    EXPECT_EQ(PooledThread::WorkersMade(), made);
    for (std::thread::id id : again)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_NE(again[0], again[1]) << "bodies that run together run on workers of their own";
}

TEST(PooledThread, PreparedWorkersAreCountedAtOnceAndTakeBodiesStartedMeanwhile)
{
    // The prepared workers are made in the background; bodies started while
    // they are still being made run all the same, on prepared workers or on
    // workers of their own, and a count already reached prepares nothing.
    const std::size_t made = PooledThread::WorkersMade();
    PooledThread::PrepareWorkers(made + 4);
    EXPECT_EQ(PooledThread::WorkersMade(), made + 4);
    const std::vector<std::thread::id> ids = RunTogether(4);
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]) << "bodies " << i << " and " << j;
    EXPECT_LE(PooledThread::WorkersMade(), made + 8);
    const std::size_t after = PooledThread::WorkersMade();
    PooledThread::PrepareWorkers(made);
    EXPECT_EQ(PooledThread::WorkersMade(), after);
}
