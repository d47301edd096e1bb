// Costs of the back end's per-ray and per-block paths: the cooperation point
// that the tracer passes on every primary ray, and the hand-out and return
// of image blocks in the plain and stride forms; and the fixed cost of a
// pass: starting a group of tasks on their threads and waiting for them,
// and making a render thread's trace data.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "backend/control/viewdata.h"
#include "backend/support/task.h"
#include "backend/support/taskqueue.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

namespace
{

class IdleTask : public qel::Task
{
public:
    explicit IdleTask(TaskData* data) : Task(data, {}) {}

protected:
    void Run() override {}
    void OnStop() override {}
    void OnFinish() override {}
};

void BM_TaskCooperate(benchmark::State& state)
{
    qel::TaskData data;
    IdleTask task(&data);
    for (auto _ : state)
        task.Cooperate();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaskCooperate);

/// One pass of n tasks that do nothing, played by a task queue as a control
/// thread plays it: the tasks start, a sync waits for them, and the queue
/// lets them go (joining their threads).
void BM_TaskPassStartAndJoin(benchmark::State& state)
{
    const int tasks = int(state.range(0));
    std::vector<std::unique_ptr<qel::TaskData>> data;
    for (int i = 0; i < tasks; ++i)
        data.emplace_back(new qel::TaskData());
    qel::TaskQueue queue;
    for (auto _ : state)
    {
        for (int i = 0; i < tasks; ++i)
            queue.QueueTask(std::unique_ptr<qel::Task>(new IdleTask(data[std::size_t(i)].get())));
        bool passed = false;
        queue.QueueSync();
        queue.QueueFunction([&passed](qel::TaskQueue&) { passed = true; });
        // Left in the queue, so that the last step does not wait for work.
        queue.QueueSync();
        while (!passed)
        {
            if (!queue.ProcessNext())
                queue.WaitForNotification(std::chrono::milliseconds(50));
        }
    }
    state.SetItemsProcessed(state.iterations() * tasks);
}
BENCHMARK(BM_TaskPassStartAndJoin)->Arg(2)->Arg(15)->UseRealTime();

/// The trace data each trace task of a frame makes, for a scene without
/// blobs (0) and with one (1): only the latter needs the blob buffers.
void BM_TraceThreadDataMake(benchmark::State& state)
{
    auto scene = std::make_shared<qel::SceneData>();
    scene->HasBlobs = state.range(0) != 0;
    for (auto _ : state)
    {
        qel::TraceThreadData data(scene);
        benchmark::DoNotOptimize(data.blobCoefficients.data());
    }
}
BENCHMARK(BM_TraceThreadDataMake)->Arg(0)->Arg(1);

/// A view of n × n blocks whose completions send nothing (real-time mode).
std::unique_ptr<qel::ViewData> MakeView(unsigned int n)
{
    std::unique_ptr<qel::ViewData> view(new qel::ViewData(std::make_shared<qel::BackendSceneData>()));
    view->SetImageSize(n * 8, n * 8);
    view->SetRenderWindow({0, 0, n * 8 - 1, n * 8 - 1});
    view->SetBlockGrid(8, n, n);
    view->SetRealTimeMode(true, 1);
    return view;
}

void BM_ViewDataTakeAndComplete(benchmark::State& state)
{
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    std::unique_ptr<qel::ViewData> view = MakeView(n);
    qel::ViewData::Rectangle rect;
    std::uint32_t number = 0;
    for (auto _ : state)
    {
        view->PrepareNextPass(qel::ViewData::BlockIdSet(), 0);
        while (view->TakeNextRectangle(rect, number))
            view->CompletedRectangle(rect, number, 1.0f, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_ViewDataTakeAndComplete)->Arg(16)->Arg(128);

void BM_ViewDataStrideForm(benchmark::State& state)
{
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    std::unique_ptr<qel::ViewData> view = MakeView(n);
    qel::ViewData::Rectangle rect;
    std::uint32_t number = 0;
    std::unique_ptr<qel::ViewData::BlockInfo> info;
    for (auto _ : state)
    {
        view->PrepareNextPass(qel::ViewData::BlockIdSet(), 0);
        // Eight tasks' worth of blocks in work at a time, finished oldest
        // first.
        std::deque<std::uint32_t> busy;
        for (;;)
        {
            while (busy.size() < 8 && view->TakeNextRectangle(rect, number, info, 8))
                busy.push_back(number);
            if (busy.empty())
                break;
            view->CompletedRectangle(rect, busy.front(), 1.0f, nullptr);
            busy.pop_front();
        }
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_ViewDataStrideForm)->Arg(16)->Arg(128);

} // namespace
