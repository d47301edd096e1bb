// Rays per second through one glyph object of the text shape, and inside
// tests per second, for outlines of a growing number of quadratic arcs (a
// ring: an outer contour and a hole), so that changes to the side
// intersection and to the crossing count can be compared. Measures only;
// asserts nothing.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/math/constants.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/textshape.h"
#include "core/shape/truetype.h"

namespace
{

/// A closed contour of `arcs` quadratic arcs about (0.5, 0.5): on-curve and
/// control points alternate; clockwise unless it is a hole.
qel::GlyphContour Ring(int arcs, double radius, bool hole)
{
    using qel::kPi;
    qel::GlyphContour c;
    c.Count = std::uint16_t(2 * arcs);
    for (int i = 0; i <= 2 * arcs; ++i)
    {
        const int k = i % (2 * arcs);
        const double angle = (hole ? 1.0 : -1.0) * kPi * k / arcs;
        // Control points sit further out so that the arcs stay round.
        const double r = (k % 2 == 0) ? radius : radius / std::cos(kPi / arcs);
        c.Flags.push_back(k % 2 == 0 ? 1 : 0);
        c.X.push_back(0.5 + r * std::cos(angle));
        c.Y.push_back(0.5 + r * std::sin(angle));
    }
    return c;
}

struct GlyphScene
{
    qel::Glyph glyph;
    std::unique_ptr<qel::TrueType> object;
    std::vector<qel::Ray> rays;
    std::vector<qel::Vector3d> points;

    explicit GlyphScene(int arcs)
    {
        glyph.UnitsPerEm = 1000;
        glyph.NumberOfContours = 2;
        glyph.XMax = glyph.YMax = 1000;
        glyph.Contours = {Ring(arcs, 0.5, false), Ring(arcs, 0.3, true)};
        object.reset(new qel::TrueType());
        object->Glyph = &glyph;
        object->Depth = 0.2;
        object->Compute_BBox();

        std::mt19937 random(99);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < 1024; ++i)
        {
            const qel::Vector3d origin(unit(random), unit(random), -2.0);
            const qel::Vector3d target(unit(random), unit(random), 0.1);
            rays.emplace_back(nullptr, origin, (target - origin).Normalized(), qel::Ray::PrimaryRay);
            points.emplace_back(unit(random), unit(random), 0.2 * unit(random));
        }
    }
};

void BM_GlyphAllIntersections(benchmark::State& state)
{
    GlyphScene scene(int(state.range(0)));
    qel::TraceThreadData thread(nullptr);
    qel::IntersectionStack stack;
    std::size_t i = 0;
    for (auto _ : state)
    {
        stack.clear();
        benchmark::DoNotOptimize(scene.object->All_Intersections(scene.rays[i], stack, &thread));
        i = (i + 1) % scene.rays.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlyphAllIntersections)->Arg(4)->Arg(16)->Arg(64);

void BM_GlyphInside(benchmark::State& state)
{
    GlyphScene scene(int(state.range(0)));
    qel::TraceThreadData thread(nullptr);
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(scene.object->Inside(scene.points[i], &thread));
        i = (i + 1) % scene.points.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlyphInside)->Arg(4)->Arg(16)->Arg(64);

} // namespace
