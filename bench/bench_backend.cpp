// Costs of the back end's per-ray and per-block paths: the cooperation point
// that the tracer passes on every primary ray, and the hand-out and return
// of image blocks in the plain and stride forms.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>

#include "backend/control/viewdata.h"
#include "backend/support/task.h"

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
