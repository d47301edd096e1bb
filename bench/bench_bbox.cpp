// Rays per second of the nearest-hit search through the bounding-box
// hierarchy over N random spheres, so that changes to the hierarchy, the
// queue or the sphere test can be compared. Measures only; asserts nothing.
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/bounding/boundingbox.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/sphere.h"

namespace
{

/// N spheres spread through a cube whose side grows with the cube root of N,
/// so that the density (and the hit rate) stays about the same.
class SphereScene
{
public:
    explicit SphereScene(std::size_t count)
    {
        std::mt19937 random(1234);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        mSide = 10.0 * std::cbrt(double(count));
        for (std::size_t i = 0; i < count; ++i)
        {
            qel::Sphere* sphere = new qel::Sphere();
            sphere->Center = qel::Vector3d(mSide * unit(random), mSide * unit(random), mSide * unit(random));
            sphere->Radius = 0.5 + unit(random);
            sphere->Compute_BBox();
            mObjects.push_back(sphere);
        }
        std::size_t finite, infinite, lights;
        qel::Build_Scene_BBox_Hierarchy(mRoot, mObjects, finite, infinite, lights);

        // Rays from points inside the cube in random directions.
        for (int i = 0; i < 4096; ++i)
        {
            const qel::Vector3d origin(mSide * unit(random), mSide * unit(random), mSide * unit(random));
            const qel::Vector3d direction(unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5);
            mRays.emplace_back(nullptr, origin, direction.Normalized(), qel::Ray::PrimaryRay);
        }
    }
    ~SphereScene()
    {
        qel::Free_BBox_Hierarchy(mRoot);
        qel::Free_Objects(mObjects);
    }
    SphereScene(const SphereScene&) = delete;
    SphereScene& operator=(const SphereScene&) = delete;

    const qel::BBoxNode* root() const { return mRoot; }
    const std::vector<qel::Ray>& rays() const { return mRays; }

private:
    qel::ObjectList mObjects;
    qel::BBoxNode* mRoot = nullptr;
    std::vector<qel::Ray> mRays;
    double mSide = 0;
};

void BM_NearestHitThroughHierarchy(benchmark::State& state)
{
    const SphereScene scene(std::size_t(state.range(0)));
    qel::TraceThreadData thread(nullptr);
    qel::BBoxQueue queue;
    const std::vector<qel::Ray>& rays = scene.rays();
    std::size_t next = 0, hits = 0;

    for (auto _ : state)
    {
        qel::Intersection best;
        best.Depth = 1e17;
        hits += qel::Intersect_BBox_Hierarchy(queue, scene.root(), rays[next], best, &thread) ? 1 : 0;
        benchmark::DoNotOptimize(best.Depth);
        next = (next + 1) % rays.size();
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit ratio"] = double(hits) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_NearestHitThroughHierarchy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
