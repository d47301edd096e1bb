// Throughput of the scene parser on a generated 10 MB scene text: the token
// reader alone, and the reading and evaluation of the expressions in it.
// Both report bytes per second and tokens per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/parser/expressiontesthelpers.h"

namespace
{

constexpr std::size_t kSceneBytes = 10u << 20;

/// Expressions of every kind, separated by commas, with comments and
/// identifiers, repeated to the size asked for.
const std::string& SceneText()
{
    static const std::string text = []
    {
        std::string scene;
        scene.reserve(kSceneBytes + 512);
        for (int i = 0; scene.size() < kSceneBytes; ++i)
        {
            const std::string n = std::to_string(i % 1000);
            scene += "(1.5 + " + n + " * 3) / 4, <1, 2, " + n + "> * 0.5 + x, sin(0.25) * cos(." + n +
                     ") - abs(-3e-2), // a comment\n"
                     "max(1, 2, " +
                     n + ") + pow(2, 8) - int(7.5), F * V.y + 1e-3, (" + n +
                     " < 500 ? C.red : UV.v), /* block */ vlength(<3, 4, " + n + ">),\n";
        }
        return scene;
    }();
    return text;
}

/// A parser with the scene opened and the identifiers F, V, C, UV declared.
std::unique_ptr<parsertest::ParserHarness> OpenScene()
{
    std::unique_ptr<parsertest::ParserHarness> harness(new parsertest::ParserHarness(SceneText()));
    harness->Open([](qel::Parser& p) { parsertest::DeclareFixtures(p); });
    return harness;
}

void BM_ParserTokenize(benchmark::State& state)
{
    std::int64_t tokens = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<parsertest::ParserHarness> harness = OpenScene();
        qel::Parser& parser = *harness->parser;
        state.ResumeTiming();

        for (parser.Read_Token(); parser.Token.Token_Id != qel::END_OF_FILE_TOKEN; parser.Read_Token())
            benchmark::DoNotOptimize(parser.Token.Function_Id);
        tokens += parser.Token_Count;

        state.PauseTiming();
        harness.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SceneText().size()));
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParserTokenize)->Unit(benchmark::kMillisecond);

void BM_ParserEvaluate(benchmark::State& state)
{
    std::int64_t tokens = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<parsertest::ParserHarness> harness = OpenScene();
        qel::Parser& parser = *harness->parser;
        state.ResumeTiming();

        double sum = 0.0;
        qel::Parser::EXPRESS values;
        for (;;)
        {
            parser.Read_Token();
            if (parser.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                break;
            parser.Unget_Token();
            parser.Parse_Expression(values);
            sum += values[0];
            parser.Parse_Comma();
        }
        benchmark::DoNotOptimize(sum);
        tokens += parser.Token_Count;

        state.PauseTiming();
        harness.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SceneText().size()));
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParserEvaluate)->Unit(benchmark::kMillisecond);

} // namespace
