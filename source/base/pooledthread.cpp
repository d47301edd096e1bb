// The workers behind PooledThread (see pooledthread.h).
#include "base/pooledthread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qel_base
{

class PooledThread::Run
{
public:
    explicit Run(std::function<void()> body) : mBody(std::move(body)), mWorker(), mFinished(false) {}

    /// On the worker: the body, then its function object goes.
    void Execute() noexcept
    {
        mWorker.store(std::this_thread::get_id());
        try
        {
            mBody();
        }
        catch (...)
        {
            // The bodies catch everything themselves; nothing escapes here
            // either.
        }
        try
        {
            mBody = nullptr;
        }
        catch (...)
        {
        }
        mWorker.store(std::thread::id());
    }

    /// On the worker, last: the joiner may go on (and free the owner). The
    /// worker holds this run until it has returned, so the joiner is woken
    /// after the lock is released and need not wait for it again.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mFinished = true;
        }
        mFinishedCondition.notify_all();
    }

    void Wait()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mFinishedCondition.wait(lock, [this] { return mFinished; });
    }

    bool RunsOn(std::thread::id thread) const { return mWorker.load() == thread; }

private:
    std::function<void()> mBody;
    std::atomic<std::thread::id> mWorker;
    std::mutex mMutex;
    std::condition_variable mFinishedCondition;
    bool mFinished;
};

namespace
{

/// The process's workers. It lives as long as the process (it is never
/// destroyed, so that no worker can outlive it); its idle workers wait on
/// its condition.
class WorkerPool
{
public:
    static WorkerPool& Instance()
    {
        static WorkerPool* const pool = new WorkerPool();
        return *pool;
    }

    void Submit(const std::shared_ptr<PooledThread::Run>& run)
    {
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Every worker counted as idle takes one queued run; a run beyond
            // them gets a worker of its own.
            if (mRuns.size() < mIdle)
            {
                mRuns.push_back(run);
                queued = true;
            }
            else
                ++mMade;
        }
        if (queued)
        {
            mWork.notify_one();
            return;
        }
        // The new worker is made outside the lock and is handed its first
        // run directly: making a thread takes far longer than anything done
        // under the lock, and the workers made just before (or finishing
        // their bodies) must not wait for it. A frame's trace tasks start
        // their workers one after another, and the first of them renders
        // while the rest are made.
        try
        {
            // The run is passed as the thread's argument, which the thread
            // moves into its body: the worker holds no run once it is idle.
            std::thread([this](std::shared_ptr<PooledThread::Run> first) { WorkerMain(std::move(first), 0); }, run)
                .detach();
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(mMutex);
            --mMade;
            throw;
        }
    }

    void Prepare(std::size_t count)
    {
        std::size_t more = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mMade >= count)
                return;
            more = count - mMade;
            mMade = count;
        }
        MakeIdleWorkers(more);
    }

    std::size_t Made()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMade;
    }

private:
    WorkerPool() : mIdle(0), mMade(0) {}

    /// Makes a worker that waits for a run once it has made the other
    /// `count - 1`, with the help of those it makes; those that cannot be
    /// made are no longer counted.
    void MakeIdleWorkers(std::size_t count) noexcept
    {
        try
        {
            std::thread([this, count] { WorkerMain(nullptr, count - 1); }).detach();
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mMade -= count;
        }
    }

    /// Makes `idleToMake` more idle workers, runs `run` (if any), then each
    /// queued run it takes, for the rest of the process.
    void WorkerMain(std::shared_ptr<PooledThread::Run> run, std::size_t idleToMake)
    {
        // Each new worker takes half of those still to make and makes them
        // in the same way, so that they are made in parallel: a frame's
        // work threads are ready after a few thread starts instead of one
        // start each, one after another.
        while (idleToMake > 0)
        {
            const std::size_t share = (idleToMake + 1) / 2;
            MakeIdleWorkers(share);
            idleToMake -= share;
        }
        for (;;)
        {
            if (run)
                run->Execute();
            {
                // Idle again before the joiner hears of the end, so that a
                // start that follows the join finds this worker.
                std::lock_guard<std::mutex> lock(mMutex);
                ++mIdle;
            }
            if (run)
            {
                run->Finish();
                run.reset();
            }
            std::unique_lock<std::mutex> lock(mMutex);
            mWork.wait(lock, [this] { return !mRuns.empty(); });
            run = std::move(mRuns.front());
            mRuns.pop_front();
            --mIdle;
        }
    }

    std::mutex mMutex;
    std::condition_variable mWork;
    std::deque<std::shared_ptr<PooledThread::Run>> mRuns;
    /// Workers waiting for a run or about to look for one.
    std::size_t mIdle;
    std::size_t mMade;
};

} // namespace

PooledThread::~PooledThread()
{
    if (Joinable())
        Join();
}

void PooledThread::Start(std::function<void()> body)
{
    if (Joinable())
        return;
    // Set before the body can start, so that the body may ask whether it
    // runs on this thread.
    mRun = std::make_shared<Run>(std::move(body));
    try
    {
        WorkerPool::Instance().Submit(mRun);
    }
    catch (...)
    {
        mRun.reset();
        throw;
    }
}

void PooledThread::Join()
{
    if (!mRun)
        return;
    mRun->Wait();
    mRun.reset();
}

void PooledThread::PrepareWorkers(std::size_t count)
{
    WorkerPool::Instance().Prepare(count);
}

std::size_t PooledThread::WorkersMade()
{
    return WorkerPool::Instance().Made();
}

bool PooledThread::IsCurrentThread() const
{
    return mRun != nullptr && mRun->RunsOn(std::this_thread::get_id());
}

} // namespace qel_base
