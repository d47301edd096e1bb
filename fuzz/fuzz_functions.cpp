// Feeds arbitrary bytes and mutated function declarations to the function
// compiler and runs what compiles. The input is read as a sequence of
// declaration bodies (what follows "function" in a scene: an optional
// parameter list and a braced body), entered in turn as f, g and h, so that
// later bodies call earlier ones. Each float function is then evaluated at a
// few points unless its code can loop for long (sum and prod loops, the
// octave loops of the fractal noise functions): those only compile. Parse
// errors are the expected outcome of most inputs; crashes, hangs, leaks and
// undefined behaviour are not.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "backend/vm/fninterpreter.h"
#include "core/material/noise.h"
#include "tests/parser/expressiontesthelpers.h"

namespace
{

/// Whether running the function ends quickly: no backward jump, no octave
/// loop, and only calls of functions that end quickly.
bool Ends_Quickly(qel::FunctionVM& vm, std::uint32_t index, const std::set<std::uint32_t>& quick)
{
    const std::vector<qel::FunctionInstruction>& program = vm.GetFunction(index).program;
    for (std::size_t i = 0; i < program.size(); ++i)
    {
        const unsigned operation = program[i] & 0xFFF;
        const std::uint32_t operand = program[i] >> 12;
        if (operation == 0x3C1 && operand <= i)
            return false;
        if (operation == 0x3C6 && (operand == 29 || operand == 52 || operand == 58 || operand == 59))
            return false;
        if (operation == 0x3C3 && quick.count(operand) == 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool noise = (qel::Initialise_Noise_Tables(), true);
    (void)noise;
    const std::string scene(reinterpret_cast<const char*>(data), size);

    parsertest::ParserHarness harness(scene);
    harness.Open(
        [](qel::Parser& p)
        {
            p.Brace_Stack.reset(new std::int32_t[qel::Parser::kMaxBraceNesting]);
            p.Brace_Index = 0;
            parsertest::DeclareFixtures(p);
            qel::FunctionVM& vm = p.Function_VM();
            std::set<std::uint32_t> quick;
            const char* const names[3] = {"f", "g", "h"};
            for (int n = 0;; ++n)
            {
                p.Read_Token();
                if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                    return;
                p.Unget_Token();
                std::int32_t kind = 0;
                qel::FunctionHandle* handle = p.Parse_Function_Declaration(kind, names[n % 3], false);
                p.Add_Symbol(1, names[n % 3], kind)->Data = handle;
                if (kind != qel::FUNCTION_IDENTIFIER_TOKEN || !Ends_Quickly(vm, *handle, quick))
                    continue;
                quick.insert(*handle);
                qel::FPUContext& context = p.Function_Context();
                for (double t : {0.0, -1.5, 2.25, 1e300})
                {
                    for (std::uint32_t i = 0; i < 16; ++i)
                        context.SetLocal(i, t * (i + 1));
                    qel::ExecuteFunctionCode(&context, *handle);
                }
            }
        });
    harness.Collect();
    return 0;
}
