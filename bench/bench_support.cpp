// Costs of the per-ray support types: filling and clearing a fixed-capacity
// list, raising per-thread counters, and wrapping report text.
#include <benchmark/benchmark.h>

#include <string>

#include "base/textstreambuffer.h"
#include "core/support/simplevector.h"
#include "core/support/statistics.h"

namespace
{

struct Entry
{
    float weight;
    const void* texture;
};

void BM_FixedSimpleVectorPushClear(benchmark::State& state)
{
    // The list is made once outside the loop, so its construction is not timed. Its capacity of
    // 512 equals the largest argument registered below; a larger argument needs a larger list.
    qel::FixedSimpleVector<Entry, 512> list;
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        // Clearing at the start and not at the end leaves the list filled when back() is read.
        list.clear();
        for (int i = 0; i < n; ++i)
            list.push_back(Entry{0.5f, &list});
        benchmark::DoNotOptimize(list.back());
    }
    // One item is one push: with an argument of 64, each pass counts 64 items, so the rates of
    // different sizes can be compared.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FixedSimpleVectorPushClear)->Arg(4)->Arg(64)->Arg(512);

/// What every hit and every shadow-filter test does: make a list of 512
/// records on the stack and put one entry in it.
struct ZeroedEntry
{
    float weight;
    const void* texture;
    // Unlike Entry, this record has a default constructor that writes both fields, so
    // default-constructing an array of them costs time in proportion to its length.
    ZeroedEntry() : weight(0.0f), texture(nullptr) {}
    ZeroedEntry(float w, const void* t) : weight(w), texture(t) {}
};

void BM_FixedSimpleVectorMakeOne(benchmark::State& state)
{
    int dummy = 0;
    for (auto _ : state)
    {
        // Declared inside the loop on purpose: making and destroying the list is the cost being
        // measured.
        qel::FixedSimpleVector<ZeroedEntry, 512> list;
        list.push_back(ZeroedEntry(1.0f, &dummy));
        benchmark::DoNotOptimize(list.back());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FixedSimpleVectorMakeOne);

void BM_FixedSimpleVectorInsertFront(benchmark::State& state)
{
    qel::FixedSimpleVector<double, 1024> list;
    for (auto _ : state)
    {
        list.clear();
        // Each insertion moves the entries already held back by one place, 0 + 1 + ... + 31 = 496
        // moves per pass, and the list ends in reverse order with 31 in front.
        for (int i = 0; i < 32; ++i)
            list.insert(list.begin(), static_cast<double>(i));
        benchmark::DoNotOptimize(list.front());
    }
}
BENCHMARK(BM_FixedSimpleVectorInsertFront);

void BM_StatisticsIncrement(benchmark::State& state)
{
    qel::RenderStatistics stats;
    for (auto _ : state)
    {
        stats[qel::StatSphereTests]++;
        stats[qel::StatSphereSucceeded]++;
        stats[qel::StatRays]++;
        // The barrier makes the counters reach memory on each pass; without it the compiler could
        // merge the increments of many passes into one addition.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(stats[qel::StatRays].value());
}
BENCHMARK(BM_StatisticsIncrement);

class NullSink : public qel_base::TextStreamBuffer
{
public:
    NullSink() : TextStreamBuffer(kDefaultBufferSize, 80) {}

protected:
    // The end pointer depends on both arguments, so neither the text nor its length can be
    // optimised away while the line itself is dropped.
    void EmitLine(const char* text, std::size_t length) override { benchmark::DoNotOptimize(text + length); }
};

void BM_TextStreamBufferWrap(benchmark::State& state)
{
    // One sink serves all passes, and the text has no line feed, so successive copies run on as
    // one long paragraph.
    NullSink sink;
    const std::string words = "Parse Warning: the quick brown fox jumps over the lazy dog near line 42 of scene.qel. ";
    for (auto _ : state)
        sink.Printf("%s", words.c_str());
    // Whatever is still held back is sent out after the timed loop has ended.
    sink.Flush();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
}
BENCHMARK(BM_TextStreamBufferWrap);

} // namespace
