// Throughput of scene construction: whole parses of scenes made of many
// object statements, with modifiers, bounding, CSG and the post-processing
// and insertion of every object (default textures, interiors, the splitting
// of unions). Reports objects per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/parser/parsertesthelpers.h"

namespace
{

void Run_Scene(benchmark::State& state, const std::string& scene, std::int64_t objectsPerParse)
{
    std::int64_t objects = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<parsertest::ParserHarness> harness(new parsertest::ParserHarness(scene));
        state.ResumeTiming();

        harness->Try([](qel::Parser& parser) { parser.Run(); });
        benchmark::DoNotOptimize(harness->sceneData->Objects.size());
        objects += objectsPerParse;

        state.PauseTiming();
        harness.reset();
        state.ResumeTiming();
    }
    state.counters["objects/s"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
}

void BM_TransformedSpheres(benchmark::State& state)
{
    Run_Scene(state,
              "#version 3.7; global_settings { assumed_gamma 1 }\n"
              "#for (I, 1, 5000)\n"
              "  sphere { 0, 1 scale <1, 2, 1> rotate <0, I, 0> translate <I, 0, 0> no_shadow }\n"
              "#end\n",
              5000);
}
BENCHMARK(BM_TransformedSpheres)->Unit(benchmark::kMillisecond);

void BM_BoundedUnions(benchmark::State& state)
{
    Run_Scene(state,
              "#version 3.7; global_settings { assumed_gamma 1 }\n"
              "#for (I, 1, 1000)\n"
              "  union { sphere { 0, 1 } box { -1, 1 } difference { box { -1, 1 } sphere { 0, 1.2 } }\n"
              "          bounded_by { box { -2, 2 } } translate <I, 0, 0> }\n"
              "#end\n",
              5000);
}
BENCHMARK(BM_BoundedUnions)->Unit(benchmark::kMillisecond);

} // namespace
