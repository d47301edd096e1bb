/*
 * Drives RunControlLoop with a scripted queue, so that each pass and its failure are fixed in
 * advance and no worker threads are needed. ProcessNext runs the step of the current pass, and
 * WaitForNotification moves on to the next one and sets the stop flag shared with the loop after
 * the last. The steps change the failure state and the round number, and RunLoop gathers the
 * reported codes for comparison with the script.
 */
#include "backend/support/controlloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

namespace
{

/// A queue whose passes follow a script: pass i runs `passes[i]` inside
/// ProcessNext; the loop is stopped once the script has run out.
struct ScriptedQueue
{
    std::atomic<bool>& stop;
    std::vector<std::function<void(ScriptedQueue&)>> passes;
    std::size_t pass = 0;
    bool failed = false;
    int failureCode = 0;
    int stopAllCalls = 0;
    std::uint32_t round = 1;

    bool ProcessNext()
    {
        if (pass < passes.size())
            passes[pass](*this);
        return false;
    }
    void WaitForNotification(std::chrono::milliseconds)
    {
        // The pass advances here and not in ProcessNext, so a step that throws is not run again
        // once the loop has gone on to wait. With three passes, the third wait sets stop.
        if (++pass >= passes.size())
            stop = true;
    }
    void StopAll() { ++stopAllCalls; }
    bool HasFailed() const { return failed; }
    bool AllDone() const { return true; }
    int GetFailureCode() const { return failureCode; }
};

std::vector<int> RunLoop(ScriptedQueue& queue, std::atomic<bool>& stop)
{
    std::vector<int> reports;
    qel::RunControlLoop(
        queue, stop, std::chrono::milliseconds(0), [&] { return queue.round; },
        [&](int code) { reports.push_back(code); });
    return reports;
}

const auto kFail = [](int code) { return [code](ScriptedQueue& q) { q.failed = true, q.failureCode = code; }; };
const auto kNothing = [](ScriptedQueue&) {};
// A new round clears the failure but leaves the old code in place, so only HasFailed tells whether
// that code counts.
const auto kNextRound = [](ScriptedQueue& q) { ++q.round, q.failed = false; };

TEST(ControlLoop, ReportsEachRoundsFailureOnce)
{
    std::atomic<bool> stop(false);
    // The failure -7 stays set for three passes and yields one report. The round then changes,
    // which makes -9 a new failure to report.
    ScriptedQueue queue{stop, {kFail(-7), kNothing, kNothing, kNextRound, kFail(-9), kNothing}};
    EXPECT_EQ(RunLoop(queue, stop), (std::vector<int>{-7, -9}));
}

TEST(ControlLoop, AFailureOutsideTheTasksStopsTheQueueAndIsReportedOncePerRound)
{
    struct Row
    {
        std::function<void(ScriptedQueue&)> thrower;
        int code;
    } rows[] = {
        {[](ScriptedQueue&) { throw std::bad_alloc(); }, int(qel_base::ErrOutOfMemory)},
        {[](ScriptedQueue&) { throw std::runtime_error("step"); }, int(qel_base::ErrUncategorized)},
    };
    for (const Row& row : rows)
    {
        std::atomic<bool> stop(false);
        ScriptedQueue thrown{stop, {row.thrower, row.thrower, kNothing}};
        EXPECT_EQ(RunLoop(thrown, stop), (std::vector<int>{row.code}));
        EXPECT_EQ(thrown.stopAllCalls, 2);

        // A round whose failure was reported already is not reported again
        // when the script then fails outside the tasks.
        stop = false;
        ScriptedQueue after{stop, {kFail(-7), row.thrower, kNothing}};
        EXPECT_EQ(RunLoop(after, stop), (std::vector<int>{-7}));
    }
}

TEST(ControlLoop, NothingIsReportedWithoutAFailure)
{
    std::atomic<bool> stop(false);
    ScriptedQueue queue{stop, {kNothing, kNextRound, kNothing}};
    EXPECT_TRUE(RunLoop(queue, stop).empty());
}

} // namespace
