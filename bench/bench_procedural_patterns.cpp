// Raw evaluations per second on one thread of the procedural patterns whose
// cost matters most: crackle from a warm cache and with a full one (81
// feature points computed per call), the octave sums of wrinkles and
// granite, a Mandelbrot orbit of exponent 2 and of exponent 7 through the
// binomial expansion, and the hexagon tiling.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "core/material/noise.h"
#include "core/material/pattern_cellular.h"
#include "core/material/pattern_discrete.h"
#include "core/material/pattern_fractal.h"
#include "core/material/pattern_noise.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

namespace
{

/// Points in a small volume, so that crackle revisits its cells.
const std::vector<qel::Vector3d>& Points()
{
    static const std::vector<qel::Vector3d> points = []
    {
        qel::Initialise_Noise_Tables();
        std::mt19937 engine(5u);
        std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
        std::vector<qel::Vector3d> result;
        for (int i = 0; i < 4096; ++i)
            result.emplace_back(coordinate(engine), coordinate(engine), coordinate(engine));
        return result;
    }();
    return points;
}

void Run(benchmark::State& state, const qel::BasicPattern& pattern, qel::TraceThreadData& thread)
{
    const std::vector<qel::Vector3d>& points = Points();
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(pattern.Evaluate(points[i], nullptr, nullptr, &thread));
        i = (i + 1) % points.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CrackleWarmCache(benchmark::State& state)
{
    qel::TraceThreadData thread(std::make_shared<qel::SceneData>());
    const qel::CracklePattern crackle;
    Run(state, crackle, thread);
}
BENCHMARK(BM_CrackleWarmCache);

void BM_CrackleFullCache(benchmark::State& state)
{
    qel::TraceThreadData thread(std::make_shared<qel::SceneData>());
    const std::size_t entries =
        qel::TraceThreadData::kCrackleInsertLimit / qel::TraceThreadData::kCrackleEntryBytes + 1;
    for (std::size_t n = 0; n < entries; ++n)
        thread.crackleCache[qel::CrackleCellCoord{1000000 + std::int32_t(n), 0, 0}].lastUsed = 0;
    const qel::CracklePattern crackle;
    Run(state, crackle, thread);
}
BENCHMARK(BM_CrackleFullCache);

void BM_Wrinkles(benchmark::State& state)
{
    qel::TraceThreadData thread(std::make_shared<qel::SceneData>());
    const qel::WrinklesPattern wrinkles;
    Run(state, wrinkles, thread);
}
BENCHMARK(BM_Wrinkles);

void BM_Granite(benchmark::State& state)
{
    qel::TraceThreadData thread(std::make_shared<qel::SceneData>());
    const qel::GranitePattern granite;
    Run(state, granite, thread);
}
BENCHMARK(BM_Granite);

void BM_Mandel(benchmark::State& state)
{
    qel::TraceThreadData thread(std::make_shared<qel::SceneData>());
    const int exponent = int(state.range(0));
    std::unique_ptr<qel::FractalPattern> mandel;
    if (exponent == 2)
        mandel.reset(new qel::Mandel2Pattern());
    else
    {
        auto* x = new qel::MandelXPattern();
        x->exponent = exponent;
        mandel.reset(x);
    }
    mandel->maxIterations = 64;
    Run(state, *mandel, thread);
}
BENCHMARK(BM_Mandel)->Arg(2)->Arg(7);

void BM_Hexagon(benchmark::State& state)
{
    qel::TraceThreadData thread(std::make_shared<qel::SceneData>());
    const qel::HexagonPattern hexagon;
    Run(state, hexagon, thread);
}
BENCHMARK(BM_Hexagon);

} // namespace
