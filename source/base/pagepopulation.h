// Bringing the pages of a large block of memory in ahead of their first
// use, on a thread of its own. A page that is first touched where a pixel
// is stored costs the storing thread a fault, in which the kernel finds,
// charges and zeroes the page; done ahead, the same work is off that
// thread's way.
//
// The sweep goes through the block's whole pages in address order and
// makes each one present with an atomic write that adds nothing to its
// first byte, so the block's contents stay as they are. It faults the pages
// in as any thread would, without holding the process's lock on its memory
// map: a sweep by madvise(MADV_POPULATE_WRITE) holds it, for reading, all
// the time, and the threads that map memory meanwhile (a thread's stack, a
// heap that grows) wait for the whole sweep.
//
// Whoever uses the block first says how far it is about to reach (Reach):
// below the part already swept it goes on at once; beyond it, the sweep
// stops first and the rest of the pages come in with their first use, as
// without a sweep. So no byte is ever used by the sweep and its owner at
// once, and every use sees the bytes as they were.
#ifndef QEL_BASE_PAGEPOPULATION_H
#define QEL_BASE_PAGEPOPULATION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/pooledthread.h"

namespace qel_base
{

class PagePopulation
{
public:
    PagePopulation() = default;
    /// Stops the sweep (see Stop).
    ~PagePopulation();
    PagePopulation(const PagePopulation&) = delete;
    PagePopulation& operator=(const PagePopulation&) = delete;

    /// Starts the sweep over the whole pages within [base, base + bytes),
    /// unless the block would not fit in memory many times over (a larger
    /// one is left to the faults) or no thread can be had. The block must
    /// stay mapped until Stop has returned. Once, before the block is used.
    void Start(void* base, std::size_t bytes);
    /// Before bytes below `end` (counted from `base`) are read or written,
    /// on any thread: returns at once where the sweep has gone past them or
    /// has ended, and otherwise first stops the sweep.
    void Reach(std::size_t end) const
    {
        if (end > mReached.load(std::memory_order_acquire))
            Stop();
    }
    /// Ends the sweep after the page in progress and waits for its thread;
    /// nothing to do when none runs. Any thread may call it.
    void Stop() const;
    /// Waits until the sweep has gone through the whole block, without
    /// stopping it (for tests).
    void Wait() const;
    /// Whether a sweep was started and its thread not joined yet.
    bool Started() const;

private:
    void Sweep(unsigned char* first, std::size_t bytes, std::size_t offset);

    /// Bytes below this many from `base` are swept (or need no sweep):
    /// every use of them may go on.
    mutable std::atomic<std::size_t> mReached{SIZE_MAX};
    mutable std::atomic<bool> mStop{false};
    /// Serialises the ends of the sweep between the threads that reach
    /// beyond it.
    mutable std::mutex mMutex;
    mutable PooledThread mThread;
};

} // namespace qel_base

#endif
