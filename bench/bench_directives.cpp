// Throughput of the directives that repeat text: a #for loop whose body calls
// a macro with two arguments, and a #while loop that counts with #declare.
// Loops re-read their bodies by seeking back in the stream and macro calls
// move the input to their body, so this measures the token reader together
// with those seeks and the symbol levels of the calls. Reports tokens per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/parser/parsertesthelpers.h"

namespace
{

void Run_Scene(benchmark::State& state, const std::string& scene)
{
    std::int64_t tokens = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<parsertest::ParserHarness> harness(new parsertest::ParserHarness(scene));
        state.ResumeTiming();

        harness->Open(
            [&](qel::Parser& parser)
            {
                for (parser.Read_Token(); parser.Token.Token_Id != qel::END_OF_FILE_TOKEN; parser.Read_Token())
                    benchmark::DoNotOptimize(parser.Token.Function_Id);
                tokens += parser.Token_Count;
            });

        state.PauseTiming();
        harness.reset();
        state.ResumeTiming();
    }
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

void BM_ForLoopWithMacroCalls(benchmark::State& state)
{
    Run_Scene(state, "#macro Add(A, B) #local Sum = A + B; #declare Total = Total + Sum; #end\n"
                     "#declare Total = 0;\n"
                     "#for (I, 1, 100000)\n"
                     "  Add(I, 0.5)\n"
                     "#end\n");
}
BENCHMARK(BM_ForLoopWithMacroCalls)->Unit(benchmark::kMillisecond);

void BM_WhileLoop(benchmark::State& state)
{
    Run_Scene(state, "#declare I = 0;\n"
                     "#while (I < 100000)\n"
                     "  #if (mod(I, 2) = 0) #declare Even = I; #else #declare Odd = I; #end\n"
                     "  #declare I = I + 1;\n"
                     "#end\n");
}
BENCHMARK(BM_WhileLoop)->Unit(benchmark::kMillisecond);

} // namespace
