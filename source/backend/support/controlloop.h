// The body that the scene's and the view's control threads share: play the
// task queue's script while no stop is requested, report a failure once per
// round of work, and wait for the queue's next event between passes.
#ifndef QEL_BACKEND_SUPPORT_CONTROLLOOP_H
#define QEL_BACKEND_SUPPORT_CONTROLLOOP_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>

#include "base/exception.h"

namespace qel
{

/// Plays `queue` until `stop` is set, waiting up to `poll` between passes.
/// `round`() names the current round of work, numbered from 1 (a scene has
/// one, a view one per render); a failed round is handed to `report`(code)
/// once, after every task of it has ended. Nothing escapes the thread: what
/// fails outside the tasks (a step of the script that ran out of memory)
/// stops the queue and is reported as the round's failure, unless that
/// round's failure was reported already.
template <class Queue, class Round, class Report>
void RunControlLoop(Queue& queue, const std::atomic<bool>& stop, std::chrono::milliseconds poll, Round round,
                    Report report)
{
    std::uint32_t reportedRound = 0;
    while (!stop.load())
    {
        try
        {
            while (queue.ProcessNext() && !stop.load())
            {
            }
            const std::uint32_t current = round();
            if (queue.AllDone() && queue.HasFailed() && reportedRound != current)
            {
                report(queue.GetFailureCode());
                reportedRound = current;
            }
        }
        catch (...)
        {
            const bool outOfMemory = []
            {
                try
                {
                    throw;
                }
                catch (const std::bad_alloc&)
                {
                    return true;
                }
                catch (...)
                {
                    return false;
                }
            }();
            queue.StopAll();
            const std::uint32_t current = round();
            if (reportedRound != current)
                report(outOfMemory ? int(qel_base::ErrOutOfMemory) : int(qel_base::ErrUncategorized));
            reportedRound = current;
        }
        if (stop.load())
            break;
        // A sync waits for running tasks: the next pass comes when one of
        // them finishes (or something is queued or stopped), at the latest
        // after the poll interval. No yield comes first: on a busy machine
        // it hands the processor to another program and the next pass of a
        // short frame waits for it.
        queue.WaitForNotification(poll);
    }
}

} // namespace qel

#endif
