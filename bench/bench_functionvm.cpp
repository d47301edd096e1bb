// Throughput of the function virtual machine on compiled user functions of
// the kinds isosurfaces evaluate: a short polynomial, a deeply nested
// expression that spills accumulators, a function calling two others, and
// an internal function; each through the wrapper's evaluation of a point
// (the path shapes take) and, for the polynomial, the virtual argument
// protocol; and the declaration forms that evaluate scene records (a
// pigment function through a colour map, a pattern function, a transform
// function), each called from a float function the way a function pattern
// or an isosurface calls it. Reports evaluations per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "backend/vm/fnqelfpu.h"
#include "tests/parser/expressiontesthelpers.h"

namespace
{

/// A scene's VM with one function per text (declared as f, g, h, ... in
/// order, so later ones may call earlier ones); the wrapper of the last.
struct CompiledScene
{
    explicit CompiledScene(const std::string& declarations) : harness(declarations)
    {
        harness.Open(
            [this](qel::Parser& p)
            {
                p.Brace_Stack.reset(new std::int32_t[qel::Parser::kMaxBraceNesting]);
                p.Brace_Index = 0;
                qel::FunctionHandle* last = nullptr;
                for (char name = 'f';; ++name)
                {
                    p.Read_Token();
                    if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                        break;
                    p.Unget_Token();
                    const char symbol[2] = {name, '\0'};
                    std::int32_t kind = 0;
                    qel::FunctionHandle* handle = p.Parse_Function_Declaration(kind, symbol, false);
                    p.Add_Symbol(1, symbol, kind)->Data = handle;
                    last = handle;
                }
                function.reset(
                    new qel::FunctionVM::CustomFunction(&p.Function_VM(), p.Function_VM().CopyFunctionHandle(last)));
            });
    }

    parsertest::ParserHarness harness;
    std::unique_ptr<qel::FunctionVM::CustomFunction> function;
};

void Evaluate_Points(benchmark::State& state, const std::string& declarations)
{
    CompiledScene scene(declarations);
    if (scene.function == nullptr)
    {
        state.SkipWithError("the functions did not compile");
        return;
    }
    // Noise patterns read the scene's noise generator through the thread.
    std::unique_ptr<qel::GenericFunctionContext> context(
        scene.function->NewContext(scene.harness.parser->GetParserThreadData()));
    qel::Vector3d point(0.25, -0.5, 0.75);
    double sum = 0.0;
    for (auto _ : state)
    {
        sum += scene.function->Evaluate(context.get(), point);
        point[0] += 1e-9;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_FunctionPolynomial(benchmark::State& state)
{
    Evaluate_Points(state, "{ x * x + y * y + z * z - 1 + 0.1 * sin(x * 10) * cos(z * 10) }");
}

void BM_FunctionNested(benchmark::State& state)
{
    Evaluate_Points(state, "{ x + 2 * (y + 3 * (z + 4 * (x - 5 * (y + 6 * (z - pow(x, 3)))))) }");
}

void BM_FunctionCalls(benchmark::State& state)
{
    Evaluate_Points(state, "(a, b) { a * a - b } (a) { sqrt(a) } { f(x, y) + g(abs(z)) + f(z, x) }");
}

void BM_FunctionInternal(benchmark::State& state)
{
    Evaluate_Points(state, "(x, y, z, r0, r1) { internal(70) } { f(x, y, z, 1, 0.25) }");
}

void BM_PigmentFunction(benchmark::State& state)
{
    Evaluate_Points(state, "{ pigment { bozo turbulence 0.3 color_map { [0 rgb 0] [1 rgb <1, 0.5, 0.25>] } } } "
                           "{ f(x, y, z).red }");
}

void BM_PatternFunction(benchmark::State& state)
{
    Evaluate_Points(state, "{ pattern { bozo turbulence 0.3 } }");
}

void BM_TransformFunction(benchmark::State& state)
{
    Evaluate_Points(state, "{ transform { rotate <10, 20, 30> scale 2 } } { f(x, y, z).x - f(x, y, z).z }");
}

void BM_FunctionVirtualProtocol(benchmark::State& state)
{
    CompiledScene scene("{ x * x + y * y + z * z - 1 }");
    if (scene.function == nullptr)
    {
        state.SkipWithError("the function did not compile");
        return;
    }
    qel::GenericScalarFunction& function = *scene.function;
    std::unique_ptr<qel::GenericFunctionContext> context(function.NewContext(nullptr));
    double x = 0.25, sum = 0.0;
    for (auto _ : state)
    {
        function.InitArguments(context.get());
        function.PushArgument(context.get(), x);
        function.PushArgument(context.get(), -0.5);
        function.PushArgument(context.get(), 0.75);
        sum += function.Execute(context.get());
        x += 1e-9;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_FunctionPolynomial);
BENCHMARK(BM_FunctionNested);
BENCHMARK(BM_FunctionCalls);
BENCHMARK(BM_FunctionInternal);
BENCHMARK(BM_FunctionVirtualProtocol);
BENCHMARK(BM_PigmentFunction);
BENCHMARK(BM_PatternFunction);
BENCHMARK(BM_TransformFunction);
