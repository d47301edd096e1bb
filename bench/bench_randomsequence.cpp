// Per-sample cost of the sampling generators: precomputed replays (what the
// tracer and radiosity read per sample), direct Halton mappings, the uniform
// draw and the cyclic random-double table, also through the shared table's
// made-on-first-use accessor; and the cost of making a precomputed
// generator and a random-double table (what a render that needs none of the
// shared table saves).
#include <benchmark/benchmark.h>

#include "core/math/randomsequence.h"
#include "core/math/randomsequencefactory.h"

namespace
{

void BM_PrecomputedUniformNext(benchmark::State& state)
{
    const auto gen = qel::NewPrecomputedUniformRandomGenerator(0.0, 1.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(gen->NextValue());
}
BENCHMARK(BM_PrecomputedUniformNext);

void BM_PrecomputedCosDirectionNext(benchmark::State& state)
{
    const auto gen = qel::NewCosWeightedDirectionGenerator(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(gen->NextValue());
}
BENCHMARK(BM_PrecomputedCosDirectionNext)->Arg(400)->Arg(1600);

void BM_HaltonCosDirectionNext(benchmark::State& state)
{
    const auto gen = qel::NewCosWeightedDirectionGenerator(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(gen->NextValue());
}
BENCHMARK(BM_HaltonCosDirectionNext);

void BM_UniformRandomNext(benchmark::State& state)
{
    const auto gen = qel::NewUniformRandomGenerator(0.0, 1.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(gen->NextValue());
}
BENCHMARK(BM_UniformRandomNext);

void BM_RandomDoubleSequenceNext(benchmark::State& state)
{
    const qel::RandomDoubleSequence sequence(0.0, 1.0, static_cast<std::size_t>(state.range(0)));
    qel::RandomDoubleSequence::Generator gen(sequence);
    for (auto _ : state)
        benchmark::DoNotOptimize(gen());
}
BENCHMARK(BM_RandomDoubleSequenceNext)->Arg(2047)->Arg(32768);

void BM_RandomDoubleSequenceAt(benchmark::State& state)
{
    const qel::RandomDoubleSequence sequence(0.0, 1.0, static_cast<std::size_t>(state.range(0)));
    std::uint64_t index = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(sequence(index += 7919));
}
BENCHMARK(BM_RandomDoubleSequenceAt)->Arg(2047)->Arg(32768);

void BM_UnitTableRead(benchmark::State& state)
{
    std::size_t index = 0;
    for (auto _ : state)
    {
        const std::vector<double>& table = qel::UnitRandomDoubleTable();
        benchmark::DoNotOptimize(table[index]);
        index = (index + 1) % table.size();
    }
}
BENCHMARK(BM_UnitTableRead);

void BM_MakeRandomDoubleTable(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(qel::RandomDoubleTable(0.0, 1.0, static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_MakeRandomDoubleTable)->Arg(32768);

void BM_MakeHaltonOnDiscGenerator(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(qel::NewHaltonOnDiscGenerator(0.5, static_cast<std::uint64_t>(state.range(0))));
}
BENCHMARK(BM_MakeHaltonOnDiscGenerator)->Arg(100)->Arg(10000);

} // namespace
