// Throughput of scene construction: whole parses of scenes made of many
// object statements, with modifiers, bounding, CSG and the post-processing
// and insertion of every object (default textures, interiors, the splitting
// of unions). Reports objects per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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

/// The triangles of a 100 x 100 height field, written out as a modelling
/// tool writes them: `head`, then one line per triangle, its corners between
/// `before` and `after`, then `tail`.
std::string HeightFieldScene(const char* head, const char* before, const char* after, const char* tail)
{
    std::string text = std::string("#version 3.7; global_settings { assumed_gamma 1 }\n") + head;
    char corners[192];
    auto height = [](int x, int z) { return 0.5 + 0.25 * ((x * 7 + z * 13) % 17) / 17.0; };
    for (int z = 0; z < 100; ++z)
        for (int x = 0; x < 100; ++x)
            for (int half = 0; half < 2; ++half)
            {
                const double x0 = -4 + 0.08 * x, z0 = -4 + 0.08 * z, x1 = x0 + 0.08, z1 = z0 + 0.08;
                std::snprintf(corners, sizeof(corners), "<%g, %f, %g>, <%g, %f, %g>, <%g, %f, %g>", half != 0 ? x1 : x0,
                              height(x + half, z + half), half != 0 ? z1 : z0, x0, height(x, z + 1), z1, x1,
                              height(x + 1, z), z0);
                text += before;
                text += corners;
                text += after;
            }
    return text + tail;
}

/// The height field's triangles, each its own statement with its own pigment.
void BM_SeparateTriangles(benchmark::State& state)
{
    static const std::string scene =
        HeightFieldScene("", "triangle { ", " pigment { color rgb <0.3, 0.7, 0.4> } }\n", "");
    Run_Scene(state, scene, 20000);
}
BENCHMARK(BM_SeparateTriangles)->Unit(benchmark::kMillisecond);

/// The same height field as one mesh: its corners are hashed into shared
/// vertices and every face normal into the normal table.
void BM_MeshTriangles(benchmark::State& state)
{
    static const std::string scene =
        HeightFieldScene("mesh {\n", "  triangle { ", " }\n", "  pigment { color rgb <0.3, 0.7, 0.4> }\n}\n");
    Run_Scene(state, scene, 20000);
}
BENCHMARK(BM_MeshTriangles)->Unit(benchmark::kMillisecond);

} // namespace
