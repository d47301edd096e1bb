// Character throughput of the text stream under the tokenizer, and the cost
// of parsing a typical include path.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/fileinputoutput.h"
#include "base/path.h"
#include "base/textstream.h"

namespace
{

std::string SceneLikeText(std::size_t bytes)
{
    std::string text;
    // Whole lines are added until the size is reached, so the text can run past the requested size
    // by part of a line.
    for (int i = 0; text.size() < bytes; ++i)
        text += "sphere { <" + std::to_string(i) + ", 1, 2>, 0.5 texture { pigment { rgb 1 } } }\r\n";
    return text;
}

void BM_TextStreamGetChar(benchmark::State& state)
{
    // 8u << 20 is 8 MiB, long enough for the cost of setting up the streams in each pass to be
    // negligible.
    const std::string text = SceneLikeText(8u << 20);
    for (auto _ : state)
    {
        // A pass reads its stream to the end, so each needs a new one; the text behind it outlives
        // them all.
        std::unique_ptr<qel_base::IStream> bytes(
            new qel_base::IMemStream(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
        qel_base::ITextStream stream(u"bench", std::move(bytes));
        long sum = 0;
        // Summing the characters gives each read a visible use, and -1 marks the end.
        for (int c = stream.GetChar(); c != -1; c = stream.GetChar())
            sum += c;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextStreamGetChar)->Unit(benchmark::kMillisecond);

void BM_PathParse(benchmark::State& state)
{
    // The path holds both a ".." and a "." element, so these are parsed along with plain folder
    // names.
    const qel_base::UCS2String text = u"/usr/share/qelvyne/include/../scenes/./textures/stones.inc";
    for (auto _ : state)
    {
        qel_base::Path path(text);
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_PathParse);

} // namespace
