// Patterned pigment evaluations per second on one thread: a noise pattern
// with a sine wave behind a transformation, looked up in a five-entry colour
// map, in each of the four blend modes (modes 1 to 3 through a working
// gamma of 2.2 and a blend gamma of 2.5).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "core/material/blendmap.h"
#include "core/material/noise.h"
#include "core/material/pattern.h"
#include "bench/benchpatterns.h"
#include "core/material/pigment.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

namespace
{

using qelbench::NoiseValuePattern;

const std::vector<qel::Vector3d>& Points()
{
    static const std::vector<qel::Vector3d> points = qelbench::SamplePoints(11u);
    return points;
}

void BM_PatternedPigment(benchmark::State& state)
{
    const std::vector<qel::Vector3d>& points = Points();
    qel_base::SharedGammaCurve working = qel_base::PowerLawGammaCurve::FromDecodingGamma(2.2f);
    auto scene = std::make_shared<qel::SceneData>();
    scene->WorkingGamma = working;
    qel::TraceThreadData thread(scene);

    qel::Pigment_Struct* pigment = qel::Create_Pigment();
    pigment->Type = qel::GENERIC_PATTERN;
    auto pattern = std::make_shared<NoiseValuePattern>();
    pattern->waveType = qel::ContinuousPattern::SineWave;
    pattern->waveFrequency = 3.0f;
    pigment->pattern = pattern;
    qel::Scale_Pattern(*pigment, qel::Vector3d(0.5, 0.5, 0.5));

    auto map = qel::Create_Colour_Blend_Map();
    map->Set({{0.0f, qel_base::TransColour(0.1f, 0.1f, 0.4f, 0, 0)},
              {0.3f, qel_base::TransColour(0.9f, 0.9f, 0.9f, 0, 0)},
              {0.5f, qel_base::TransColour(0.2f, 0.6f, 0.2f, 0.2f, 0)},
              {0.8f, qel_base::TransColour(0.7f, 0.3f, 0.1f, 0, 0.1f)},
              {1.0f, qel_base::TransColour(1.0f, 1.0f, 0.0f, 0, 0)}});
    map->blendMode = int(state.range(0));
    map->blendGamma =
        qel_base::TranscodingGammaCurve::Make(working, qel_base::PowerLawGammaCurve::FromDecodingGamma(2.5f));
    pigment->Blend_Map = map;
    qel::Post_Pigment(pigment, nullptr);

    qel_base::TransColour colour;
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(qel::Compute_Pigment(colour, pigment, points[i], nullptr, nullptr, &thread));
        benchmark::DoNotOptimize(colour);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
    qel::Destroy_Pigment(pigment);
}
BENCHMARK(BM_PatternedPigment)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

/// The same pigment (plain blend) evaluated on several threads at once, each
/// with its own thread data for one shared scene, as render threads do:
/// items per second should grow with the threads, as nothing but the scene
/// is shared.
void BM_PatternedPigmentThreads(benchmark::State& state)
{
    static const std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    static qel::Pigment_Struct* const pigment = []
    {
        qel::Pigment_Struct* p = qel::Create_Pigment();
        p->Type = qel::GENERIC_PATTERN;
        p->pattern = std::make_shared<NoiseValuePattern>();
        auto map = qel::Create_Colour_Blend_Map();
        map->Set({{0.0f, qel_base::TransColour(0.1f, 0.1f, 0.4f, 0, 0)},
                  {1.0f, qel_base::TransColour(1.0f, 1.0f, 0.0f, 0, 0)}});
        p->Blend_Map = map;
        qel::Post_Pigment(p, nullptr);
        return p;
    }();
    const std::vector<qel::Vector3d>& points = Points();
    qel::TraceThreadData thread(scene);

    qel_base::TransColour colour;
    std::size_t i = std::size_t(state.thread_index()) * 257u;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(qel::Compute_Pigment(colour, pigment, points[i & 4095], nullptr, nullptr, &thread));
        benchmark::DoNotOptimize(colour);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternedPigmentThreads)->Threads(1)->Threads(4)->Threads(15)->UseRealTime();

} // namespace
