// Noise and turbulence evaluations per second on one thread: the three
// scalar generators, vector noise and six-octave scalar and vector
// turbulence, over a fixed spread of points.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "core/material/noise.h"
#include "core/material/warp.h"

namespace
{

// Each benchmark steps through one shared list of 4096 points, evaluates one point per iteration
// and hands the outcome to DoNotOptimize so that the call cannot be dropped as unused. Points()
// fills the noise tables and builds the list on its first call only. Every benchmark calls it
// before its loop, so neither the tables nor the random draws are timed.
const std::vector<qel::Vector3d>& Points()
{
    static const std::vector<qel::Vector3d> points = []
    {
        qel::Initialise_Noise_Tables();
        // The fixed seed gives the engine the same sequence in every run, so that runs can be
        // compared.
        std::mt19937 engine(7u);
        std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
        std::vector<qel::Vector3d> result;
        for (int i = 0; i < 4096; ++i)
            result.emplace_back(coordinate(engine), coordinate(engine), coordinate(engine));
        return result;
    }();
    return points;
}

void BM_Noise(benchmark::State& state)
{
    const std::vector<qel::Vector3d>& points = Points();
    const int generator = static_cast<int>(state.range(0));
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(qel::Noise(points[i], generator));
        // 4095 is all ones in binary, so the mask wraps 4096 to 0 without a division; this works
        // only while the list holds 4096 points.
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Noise)->Arg(1)->Arg(2)->Arg(3);

void BM_VectorNoise(benchmark::State& state)
{
    const std::vector<qel::Vector3d>& points = Points();
    std::size_t i = 0;
    qel::Vector3d result;
    for (auto _ : state)
    {
        qel::Vector_Noise(result, points[i]);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorNoise);

void BM_ScalarTurbulence(benchmark::State& state)
{
    const std::vector<qel::Vector3d>& points = Points();
    const int generator = static_cast<int>(state.range(0));
    const qel::TurbulenceWarp turbulence; // 6 octaves, lambda 2, omega 0.5
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(qel::Scalar_Turbulence(points[i], turbulence, generator));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScalarTurbulence)->Arg(1)->Arg(2)->Arg(3);

void BM_VectorTurbulence(benchmark::State& state)
{
    const std::vector<qel::Vector3d>& points = Points();
    const qel::TurbulenceWarp turbulence;
    std::size_t i = 0;
    qel::Vector3d result;
    for (auto _ : state)
    {
        qel::Vector_Turbulence(result, points[i], turbulence);
        // The turbulence comes back through the reference, so the result itself has to be marked
        // as used.
        benchmark::DoNotOptimize(result);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorTurbulence);

} // namespace
