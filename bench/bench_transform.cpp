// Kernels of transformed shapes and of scene building: taking a ray into an
// object's frame, carrying a normal back out, inverting a given matrix and
// composing transforms.
#include <benchmark/benchmark.h>

#include "core/math/transform.h"

namespace
{

// Scales, then rotates, then translates, with each step folded into the first argument of
// Compose_Transforms, which leaves the step free for reuse. The uneven scaling keeps the matrix
// from being a pure rotation, so its inverse is not simply its transpose.
qel::Transform MakeComposite()
{
    qel::Transform t, step;
    qel::Make_Scaling_Transform(&t, qel::Vector3d(2, 0.5, 3));
    qel::Make_Rotation_Transform(&step, qel::Vector3d(15, -40, 70));
    qel::Compose_Transforms(&t, &step);
    qel::Make_Translation_Transform(&step, qel::Vector3d(-3, 7, 11));
    qel::Compose_Transforms(&t, &step);
    return t;
}

void BM_RayIntoObjectSpace(benchmark::State& state)
{
    const qel::Transform t = MakeComposite();
    qel::Vector3d origin(1, 2, 3), direction(0.267, 0.535, 0.802);
    for (auto _ : state)
    {
        qel::Vector3d o, d;
        // A point and a direction need separate calls, because translation moves a point but must
        // not affect a direction.
        qel::Inverse_Transform_Point(o, origin, &t);
        qel::Inverse_Transform_Direction(d, direction, &t);
        benchmark::DoNotOptimize(o);
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RayIntoObjectSpace);

void BM_NormalOutOfObjectSpace(benchmark::State& state)
{
    const qel::Transform t = MakeComposite();
    qel::Vector3d normal(0.6, 0, 0.8);
    for (auto _ : state)
    {
        qel::Vector3d n;
        qel::Transform_Normal(n, normal, &t);
        // Uneven scaling changes the normal's length, so restoring unit length is part of the
        // timed work.
        n.NormalizeAndGetLength();
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NormalOutOfObjectSpace);

void BM_MInvers(benchmark::State& state)
{
    const qel::Transform t = MakeComposite();
    qel::TransformMatrix inverse;
    for (auto _ : state)
    {
        // The result goes to a separate matrix, so each pass inverts the same input.
        qel::MInvers(inverse, t.matrix);
        benchmark::DoNotOptimize(inverse);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MInvers);

void BM_ComposeRotation(benchmark::State& state)
{
    qel::Transform t = MakeComposite();
    qel::Transform rotation;
    qel::Make_Rotation_Transform(&rotation, qel::Vector3d(1, 2, 3));
    for (auto _ : state)
    {
        // The result feeds the next pass, so rotations accumulate in the transform. A rotation
        // preserves lengths, so the entries stay bounded over millions of passes; a scaling used
        // here would make them overflow or vanish.
        qel::Compose_Transforms(&t, &rotation);
        benchmark::DoNotOptimize(t);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeRotation);

} // namespace
