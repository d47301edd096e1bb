// Rays per second against blobs (with and without their bounding-sphere
// tree), lathes, surfaces of revolution, prisms and sphere sweeps of N
// segments or components, rays aimed at the shape from around it. Measures
// only; asserts nothing.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/math/constants.h"
#include "core/math/transform.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/blob.h"
#include "core/shape/lathe.h"
#include "core/shape/prism.h"
#include "core/shape/sor.h"
#include "core/shape/spheresweep.h"

namespace
{

using qel::Vector2d;
using qel::Vector3d;

using qel::kPi;

/// Rays from a sphere of radius 3 around the origin towards points near it.
std::vector<qel::Ray> Rays()
{
    // The fixed seed gives each shape and each size the same rays, so their rates can be compared.
    std::mt19937 random(99);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<qel::Ray> rays;
    for (int i = 0; i < 1024; ++i)
    {
        // Normalising puts the origin on the sphere of radius 3, while the target stays anywhere
        // in the cube from -1 to 1, so some rays miss the shape.
        const Vector3d origin = 3.0 * Vector3d(unit(random), unit(random), unit(random)).Normalized();
        const Vector3d target(unit(random), unit(random), unit(random));
        // The rays carry no ticket: they are only handed to All_Intersections and never traced
        // recursively.
        rays.emplace_back(nullptr, origin, (target - origin).Normalized(), qel::Ray::PrimaryRay);
    }
    return rays;
}

// The timing loop shared by all shapes here. The object must be fully computed, bounding box
// included where the shape's benchmark sets one, before it is passed in; making the rays is not
// timed.
void Trace(benchmark::State& state, const qel::ObjectBase& object)
{
    const std::vector<qel::Ray> rays = Rays();
    qel::TraceThreadData thread(nullptr);
    qel::IntersectionStack stack;
    std::size_t i = 0;
    for (auto _ : state)
    {
        // Emptied on each pass, or the hits of earlier rays would pile up in the stack.
        stack.clear();
        benchmark::DoNotOptimize(object.All_Intersections(rays[i], stack, &thread));
        // Cycles through the 1024 rays, going from 1023 back to 0.
        i = (i + 1) % rays.size();
    }
    state.SetItemsProcessed(state.iterations());
}

/// A ring of N overlapping spheres and cylinders.
std::unique_ptr<qel::Blob> MakeBlob(int n, bool hierarchy)
{
    qel::BlobComponentSpec* list = nullptr;
    for (int i = 0; i < n; ++i)
    {
        const double a = 2.0 * kPi * i / n;
        qel::BlobComponentSpec* c = new qel::BlobComponentSpec();
        c->Kind = qel::BlobSphereElement;
        c->Centre = Vector3d(std::cos(a), 0.2 * std::sin(3 * a), std::sin(a));
        // The radius shrinks as the count grows but never below 0.3: it is 0.7 for 10 components
        // and 0.304 for 1000. Larger rings therefore have far more components overlapping at any
        // one point.
        const double r = 0.3 + 4.0 / n;
        c->RadiusSquared = r * r;
        c->C2 = 1.0;
        // Each component is put at the head, so the finished list runs from the last angle to the
        // first.
        c->Next = list;
        list = c;
    }
    std::unique_ptr<qel::Blob> blob(new qel::Blob());
    // The flag is cleared before Make_Blob runs, so the blob is already built without the
    // hierarchy.
    if (!hierarchy)
        blob->Flags &= ~qel::HierarchyFlag;
    qel::TraceThreadData thread(nullptr);
    blob->Create_Blob_Element_Texture_List(list, n);
    blob->Make_Blob(0.5, list, n, &thread);
    return blob;
}

void BM_Blob(benchmark::State& state)
{
    // The second argument switches the hierarchy on or off. The temporary blob lives until the end
    // of the full expression, so it outlasts the call to Trace.
    Trace(state, *MakeBlob(int(state.range(0)), state.range(1) != 0));
}
BENCHMARK(BM_Blob)->ArgsProduct({{10, 100, 1000}, {0, 1}});

/// A wavy profile of N segments between heights -1 and 1.
std::vector<Vector2d> Profile(int points)
{
    std::vector<Vector2d> profile;
    for (int i = 0; i < points; ++i)
    {
        // The heights are evenly spaced and include both ends; with 13 points the step is 2 / 12.
        // At least two points are needed, since one would divide by zero. The radius stays between
        // 0.7 and 1.3.
        const double y = -1.0 + 2.0 * i / (points - 1);
        profile.push_back(Vector2d(1.0 + 0.3 * std::sin(5 * y), y));
    }
    return profile;
}

void BM_Lathe(benchmark::State& state)
{
    const int kind = int(state.range(1));
    // The linear and cubic runs registered below get three points more than the argument, so 10
    // gives 13.
    const std::vector<Vector2d> points = Profile(int(state.range(0)) * (kind == qel::Lathe::BezierSpline ? 4 : 1) + 3);
    qel::Lathe lathe;
    lathe.spline_type = kind;
    // Compute_Lathe is passed a bare pointer with no length, so the point count must be set first.
    lathe.number = int(points.size());
    qel::TraceThreadData thread(nullptr);
    lathe.Compute_Lathe(points.data(), &thread);
    lathe.Compute_BBox();
    Trace(state, lathe);
}
BENCHMARK(BM_Lathe)->ArgsProduct({{10, 100}, {qel::Lathe::LinearSpline, qel::Lathe::CubicSpline}});

void BM_Sor(benchmark::State& state)
{
    const std::vector<Vector2d> points = Profile(int(state.range(0)) + 3);
    qel::Sor sor;
    // Here the number is the argument itself, not the size of the array: 10 goes with 13 points,
    // unlike the lathe, which is given its full point count.
    sor.number = int(state.range(0));
    qel::TraceThreadData thread(nullptr);
    sor.Compute_Sor(points.data(), &thread);
    sor.Compute_BBox();
    Trace(state, sor);
}
BENCHMARK(BM_Sor)->Arg(10)->Arg(100);

void BM_Prism(benchmark::State& state)
{
    // A star of N points, closed.
    const int n = int(state.range(0));
    std::vector<Vector2d> points;
    for (int i = 0; i <= n; ++i)
    {
        // The remainder brings the last point back to angle 0, so it equals the first exactly,
        // without rounding error. This needs an even N: with 10, point 10 has radius 1.2 like
        // point 0, while an odd N would end on 0.6 and leave the outline open.
        const double a = 2.0 * kPi * (i % n) / n, r = i % 2 == 0 ? 1.2 : 0.6;
        points.push_back(Vector2d(r * std::cos(a), r * std::sin(a)));
    }
    qel::Prism prism;
    prism.spline_type = qel::Prism::LinearSpline;
    prism.height1 = -1;
    prism.height2 = 1;
    // Counts the repeated closing point too, so N = 10 gives 11.
    prism.number = int(points.size());
    qel::TraceThreadData thread(nullptr);
    prism.Compute_Prism(points.data(), &thread);
    prism.Compute_BBox();
    Trace(state, prism);
}
BENCHMARK(BM_Prism)->Arg(10)->Arg(100);

void BM_SphereSweep(benchmark::State& state)
{
    // A helix of N + 3 control spheres.
    const int n = int(state.range(0)) + 3;
    qel::SphereSweep sweep;
    sweep.SplineKind = int(state.range(1));
    for (int i = 0; i < n; ++i)
    {
        // The angle makes two turns over the sweep. Height starts at -1 and stops one step short
        // of 1: with 13 spheres the last is at about 0.85. The radii vary between 0.1 and 0.3.
        const double a = 4.0 * kPi * i / n;
        sweep.ControlSpheres.push_back(
            qel::SweepSphere{Vector3d(std::cos(a), -1.0 + 2.0 * i / n, std::sin(a)), 0.2 + 0.1 * std::sin(3 * a)});
    }
    // The count is kept apart from the vector and must match its size before Compute is called.
    sweep.ControlSphereCount = n;
    sweep.Compute();
    sweep.Compute_BBox();
    Trace(state, sweep);
}
BENCHMARK(BM_SphereSweep)
    ->ArgsProduct({{10, 100},
                   {qel::SphereSweep::LinearSpline, qel::SphereSweep::CubicSpline, qel::SphereSweep::BSpline}});

} // namespace
