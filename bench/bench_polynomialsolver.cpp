// Root finding as the polynomial shapes do it for every ray: a torus-like
// quartic through the closed form and through Sturm sequences, and a sextic
// (degree of the cubic lathe and sphere sweep) through Sturm sequences.
#include <benchmark/benchmark.h>

#include "core/math/polynomialsolver.h"
#include "core/support/statistics.h"

namespace
{

// (x - 0.5)(x - 1.5)(x - 2.5)(x - 3.5)
const double kQuartic[5] = {1, -8, 21.5, -22, 6.5625};
// (x - 0.25)(x - 0.75)(x - 1.25)(x - 2)(x^2 + 1)
const double kSextic[7] = {1, -4.25, 6.9375, -7.359375, 6.40625, -3.109375, 0.46875};

void BM_QuarticClosedForm(benchmark::State& state)
{
    qel::RenderStatistics stats;
    double roots[4];
    for (auto _ : state)
        benchmark::DoNotOptimize(qel::Polynomial_Roots(4, kQuartic, roots, false, 1e-4, stats));
}
BENCHMARK(BM_QuarticClosedForm);

void BM_QuarticSturm(benchmark::State& state)
{
    qel::RenderStatistics stats;
    double roots[4];
    for (auto _ : state)
        benchmark::DoNotOptimize(qel::Polynomial_Roots(4, kQuartic, roots, true, 1e-4, stats));
}
BENCHMARK(BM_QuarticSturm);

void BM_SexticSturm(benchmark::State& state)
{
    qel::RenderStatistics stats;
    double roots[6];
    for (auto _ : state)
        benchmark::DoNotOptimize(qel::Polynomial_Roots(6, kSextic, roots, true, 1e-4, stats));
}
BENCHMARK(BM_SexticSturm);

} // namespace
