// The threads that tasks, the scene's and view's control loops and the
// front end's per-render writers run on. An animation starts some twenty of
// them per frame (the control threads, the parser, the bounding task, a
// trace task per work thread, the render-state file's writer and the image
// rows' encoder), and
// making and joining an operating-system thread costs far more than the
// short work of a small frame. So a PooledThread behaves like a std::thread
// that is always joined, but its body runs on a worker of one process-wide
// set of threads: a worker that has finished a body waits, without a
// time-out, for the next one instead of ending, and a start makes a new
// worker only when none is idle.
//
// A body leaves nothing behind on its worker: what a task keeps per thread
// (its current task data, its message context, its timer) it sets at the
// start of its body and clears at the end, and the rest of the back end and
// the front end's writers keep no state per thread.
#ifndef QEL_BASE_POOLEDTHREAD_H
#define QEL_BASE_POOLEDTHREAD_H

#include <cstddef>
#include <functional>
#include <memory>

namespace qel_base
{

class PooledThread
{
public:
    /// The shared state of one run of a body.
    class Run;

    PooledThread() = default;
    /// Joins a body still running (a std::thread would end the program).
    ~PooledThread();
    PooledThread(const PooledThread&) = delete;
    PooledThread& operator=(const PooledThread&) = delete;

    /// Runs `body` on an idle worker, or on a new one when none is idle.
    /// Throws what std::thread throws when no new worker can be made; the
    /// object then stays without a body. Only when not joinable.
    void Start(std::function<void()> body);
    /// Started and not joined yet.
    bool Joinable() const { return mRun != nullptr; }
    /// Waits until the body has returned and its function object is gone.
    void Join();
    /// Whether the calling thread is the worker running the body.
    bool IsCurrentThread() const;

    /// How many workers the process has made so far (those that
    /// PrepareWorkers is still making count already).
    static std::size_t WorkersMade();
    /// Makes workers in the background, the new workers making the others
    /// (none on the calling thread), until the process has made at least
    /// `count`: a render that is about to start that many bodies finds them
    /// idle instead of making each thread as it starts. Best effort: a
    /// worker that cannot be made is left out, and the starts make it later
    /// as usual.
    static void PrepareWorkers(std::size_t count);

private:
    std::shared_ptr<Run> mRun;
};

} // namespace qel_base

#endif
