// Normal perturbations and image-map lookups per second on one thread: the
// slope method over a noise pattern, the facets normal (which rebuilds its
// cell cache as the points move), bumps, and a bilinear image-map colour
// lookup on a 256 x 256 image.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "base/image/image.h"
#include "core/material/imagemap.h"
#include "core/material/noise.h"
#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/material/pattern_indirect.h"
#include "bench/benchpatterns.h"
#include "core/material/pigment.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

namespace
{

using qelbench::NoiseValuePattern;

// The benchmarks set up one normal or pigment by hand, then evaluate it over a cyclic list of
// sample points that is built once and shared. The three normal benchmarks differ only in the type
// and pattern they fill in; RunNormal does their timing and destroys the normal. The image-map
// benchmark runs its own loop and destroys its pigment itself.
const std::vector<qel::Vector3d>& Points()
{
    static const std::vector<qel::Vector3d> points = qelbench::SamplePoints(7u);
    return points;
}

// Takes over the normal: it is destroyed after the loop, so a caller must pass a fresh one and not
// touch it afterwards.
void RunNormal(benchmark::State& state, qel::Tnormal_Struct* normal)
{
    auto scene = std::make_shared<qel::SceneData>();
    qel::TraceThreadData thread(scene);
    const std::vector<qel::Vector3d>& points = Points();
    std::size_t i = 0;
    for (auto _ : state)
    {
        // The counter runs on and only the index is masked, so count 4097 reads point 1. The list
        // must hold at least 4096 points.
        const qel::Vector3d& p = points[i++ & 4095];
        // Perturb_Normal changes its argument, so a new normal is made from the point each time;
        // otherwise the perturbations would pile up. The point (2, 3, 4) gives (3, 1, 2).
        qel::Vector3d n(p[1], 1.0, p[0]);
        qel::Perturb_Normal(n, normal, p, nullptr, nullptr, &thread);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
    qel::Destroy_Tnormal(normal);
}

void BM_SlopeNormal(benchmark::State& state)
{
    Points();
    qel::Tnormal_Struct* normal = qel::Create_Tnormal();
    normal->Type = qel::GENERIC_PATTERN;
    normal->pattern = std::make_shared<NoiseValuePattern>();
    RunNormal(state, normal);
}
BENCHMARK(BM_SlopeNormal);

void BM_FacetsNormal(benchmark::State& state)
{
    Points();
    qel::Tnormal_Struct* normal = qel::Create_Tnormal();
    normal->Type = qel::FACETS_PATTERN;
    auto facets = std::make_shared<qel::FacetsPattern>();
    facets->facetsCoords = 0.5;
    normal->pattern = facets;
    RunNormal(state, normal);
}
BENCHMARK(BM_FacetsNormal);

void BM_BumpsNormal(benchmark::State& state)
{
    Points();
    qel::Tnormal_Struct* normal = qel::Create_Tnormal();
    normal->Type = qel::BUMPS_PATTERN;
    RunNormal(state, normal);
}
BENCHMARK(BM_BumpsNormal);

void BM_ImageMapColour(benchmark::State& state)
{
    const std::vector<qel::Vector3d>& points = Points();
    qel::Image_Map_Struct* map = qel::Create_Image_Map();
    map->image.reset(qel_base::Image::Create(256, 256, qel_base::Image::RGB8));
    // Red and green follow x and y; the mask keeps blue within a byte, so x = 200 and y = 100 give
    // 300 & 255 = 44.
    for (unsigned y = 0; y < 256; ++y)
        for (unsigned x = 0; x < 256; ++x)
            map->image->SetRGB(x, y, x, y, (x + y) & 255);
    // These sizes are set separately from the image and must change together with it and the fill
    // loops.
    map->width = map->height = 256;
    map->repeatWidth = map->repeatHeight = 256.0f;
    map->interpolation = qel::Image_Map_Struct::BilinearInterpolation;
    qel::Pigment_Struct* pigment = qel::Create_Pigment();
    pigment->Type = qel::BITMAP_PATTERN;
    auto pattern = std::make_shared<qel::ImagePattern>();
    pattern->imageMap = map;
    pigment->pattern = pattern;

    std::size_t i = 0;
    for (auto _ : state)
    {
        qel_base::TransColour colour;
        benchmark::DoNotOptimize(qel::Image_Map_Colour(points[i++ & 4095], pigment, colour));
        benchmark::DoNotOptimize(colour);
    }
    state.SetItemsProcessed(state.iterations());
    qel::Destroy_Pigment(pigment);
}
BENCHMARK(BM_ImageMapColour);

} // namespace
