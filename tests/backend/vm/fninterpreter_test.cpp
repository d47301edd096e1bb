// The interpreter on hand-written programs: condition codes and the tests
// and jumps that read them (NaN included), the operations the compiler
// does not emit, the no-operations, calls and returns, frame reservation,
// the limits of calls and frames, the call count, and several threads
// running one VM's functions at once.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/vm/fninterpreter.h"
#include "backend/vm/fnqelfpu.h"
#include "base/exception.h"
#include "core/render/tracethreaddata.h"

namespace
{

using qel::CompiledFunction;
using qel::FunctionInstruction;

// NaN compares unequal even to itself, so the tables below use it only as an input and expect
// ordinary numbers back.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The operation fills the low 12 bits and the operand the 20 above them, so W(0x268, 1) is 0x1268
// and the largest operand is 0xFFFFF. A larger operand would lose its top bits in the shift
// without any error.
constexpr FunctionInstruction W(unsigned operation, std::uint32_t operand = 0)
{
    return operation | (operand << 12);
}

// The parameter count is 3 whatever the program reads or reserves. The index returned is what a
// call instruction (0x3C3) takes as its operand, so a callee has to be added before its caller.
std::uint32_t Add(qel::FunctionVM& vm, std::vector<FunctionInstruction> program)
{
    CompiledFunction f;
    f.parameterCount = 3;
    f.program = std::move(program);
    return vm.AddFunction(std::move(f));
}

/// Runs a program with the locals given.
double Run_Program(qel::FunctionVM& vm, std::vector<FunctionInstruction> program, const std::vector<double>& locals)
{
    // The function is never removed, so each run takes another slot of the VM; tests that depend
    // on an index call Add themselves.
    const std::uint32_t f = Add(vm, std::move(program));
    // A new context for each run keeps locals of an earlier run from leaking into this one. The
    // null means that no thread data is attached.
    qel::FPUContext context(&vm, nullptr);
    // The locals go in before the program starts, at frame base 0, which is where its own loads
    // (0x2C8 and up) find them.
    for (std::size_t i = 0; i < locals.size(); ++i)
        context.SetLocal(std::uint32_t(i), locals[i]);
    return qel::ExecuteFunctionCode(&context, f);
}

TEST(FunctionInterpreter, ReserveConstantReturn)
{
    qel::FunctionVM vm;
    // A new VM already holds 1.0 as constant 1, since nothing is added here before 0x268 loads it
    // into r0, the register that 0x3C2 returns.
    EXPECT_EQ(Run_Program(vm, {W(0x3C8, 0), W(0x268, 1), W(0x3C2)}, {}), 1.0);
}

TEST(FunctionInterpreter, ConditionCodeTestsAndJumps)
{
    // Taken for condition codes 0, 1 and 2, by family.
    struct Family
    {
        // The low three bits of a set operation name the register that receives 1.0 or 0.0, which
        // is why the families lie 8 apart.
        unsigned set;
        unsigned jump;
        bool taken[3];
    };
    const Family families[] = {
        {0x280, 0x340, {false, true, false}}, {0x288, 0x348, {true, false, true}},
        {0x290, 0x350, {false, false, true}}, {0x298, 0x358, {false, true, true}},
        {0x2A0, 0x360, {true, false, false}}, {0x2A8, 0x368, {true, true, false}},
    };
    // (r0, r1) and the code that comparing r0 (source) with r1
    // (destination) gives.
    struct Pair
    {
        double r0, r1;
        int code;
    };
    // A pair with a NaN gets code 0, the same as "less". For (NaN, 1) the 0x2A0 and 0x2A8 families
    // are therefore taken, while 0x290 and 0x298 are not.
    const Pair pairs[] = {{2, 1, 2}, {1, 1, 1}, {1, 2, 0}, {kNaN, 1, 0}, {1, kNaN, 0}, {-0.0, 0.0, 1}};

    qel::FunctionVM vm;
    for (const Family& family : families)
        for (const Pair& pair : pairs)
        {
            SCOPED_TRACE(testing::Message() << std::hex << family.set << " " << pair.r0 << " " << pair.r1);
            // The result goes to r5 (family.set + 5) and 0x168 moves it to r0, so a set that
            // ignored its register bits and wrote r0 would be overwritten and noticed.
            const double set = Run_Program(
                vm, {W(0x3C8, 2), W(0x2C8, 0), W(0x2C9, 1), W(0x181), W(family.set + 5), W(0x168), W(0x3C2)},
                {pair.r0, pair.r1});
            EXPECT_EQ(set, family.taken[pair.code] ? 1.0 : 0.0);
            // The jump operand is an absolute instruction index. Index 7 is the second 0x268,
            // which loads 1.0; when the jump is not taken, execution falls through to index 5 and
            // returns 0.0.
            const double jumped = Run_Program(vm,
                                              {W(0x3C8, 2), W(0x2C8, 0), W(0x2C9, 1), W(0x181), W(family.jump, 7),
                                               W(0x268, 0), W(0x3C2), W(0x268, 1), W(0x3C2)},
                                              {pair.r0, pair.r1});
            EXPECT_EQ(jumped, family.taken[pair.code] ? 1.0 : 0.0);
        }
}

TEST(FunctionInterpreter, Operations)
{
    // Rows with a negative operand fix the rounding direction: -7 and 2 give the quotient -3 (not
    // -4) and the remainder -1, and -7 with 4 leaves -3, so results are cut towards zero.
    // Operation 0x3C4 with 18 clamps 1e20 to 2147483647 and turns NaN into 0.
    struct Row
    {
        std::vector<FunctionInstruction> body; ///< runs after r0 := L0, r1 := L1
        double l0, l1;
        double expected;
    };
    // Constant 0 is 0.0, constant 1 is 1.0, constant 2 is 4.0.
    const std::vector<Row> rows = {
        {{W(0x2B8)}, -0.0, 0, 0.0},
        {{W(0x2B8)}, 3.5, 0, 1.0},
        {{W(0x2B8)}, kNaN, 0, 1.0},
        {{W(0x2B0)}, 0.0, 0, 1.0},
        {{W(0x2B0)}, kNaN, 0, 0.0},
        {{W(0x200)}, -3.0, 0, 3.0},
        {{W(0x3C5, 3)}, -7, 2, -3.0},
        {{W(0x3C5, 2)}, -7, 2, -1.0},
        {{W(0x3C5, 0)}, 2, 10, 1024.0},
        {{W(0x3C5, 1)}, 1, -1, std::atan2(1.0, -1.0)},
        {{W(0x3C4, 18)}, 1e20, 0, 2147483647.0},
        {{W(0x3C4, 18)}, kNaN, 0, 0.0},
        {{W(0x3C4, 17)}, 100, 0, 2.0},
        {{W(0x0C8)}, 3, 4, 0.75},
        {{W(0x108)}, -7, 4, -3.0},
        {{W(0x258, 2)}, 3, 0, 0.75},
        {{W(0x260, 2)}, 9, 0, 1.0},
        {{W(0x248, 2)}, 3, 0, -1.0},
        {{W(0x048)}, 3, 4, -1.0},
        // No-operations: moves of a register to itself, the gaps, the
        // compiler's markers and everything above 0x3CA.
        {{W(0x140), W(0x17F), W(0x278), W(0x2D0), W(0x2FF), W(0x310), W(0x341), W(0x380), W(0x398), W(0x3B5), W(0x3BF),
          W(0x3CB), W(0x3DF), W(0xFFF), W(0x2C0, 5), W(0x300, 5)},
         6.5,
         0,
         6.5},
    };
    for (const Row& row : rows)
    {
        qel::FunctionVM vm;
        // The rows write operand 2 directly for 4.0, so the test stops here if the pool hands out
        // another index.
        ASSERT_EQ(vm.AddConstant(4.0), 2u);
        // The common start puts both locals in registers. A row with a one-register operation
        // ignores r1, and its l1 is just 0.
        std::vector<FunctionInstruction> program = {W(0x3C8, 2), W(0x2C8, 0), W(0x2C9, 1)};
        program.insert(program.end(), row.body.begin(), row.body.end());
        program.push_back(W(0x3C2));
        const double value = Run_Program(vm, program, {row.l0, row.l1});
        EXPECT_EQ(value, row.expected) << std::hex << row.body[0];
    }
    qel::FunctionVM vm;
    // Negating 0.0 must give -0.0. EXPECT_EQ treats the two as equal, so the sign bit is tested
    // here instead of in a table row.
    EXPECT_TRUE(std::signbit(Run_Program(vm, {W(0x3C8, 1), W(0x268, 0), W(0x1C0), W(0x3C2)}, {})));
}

TEST(FunctionInterpreter, CallsContinueAfterTheCall)
{
    qel::FunctionVM vm;
    const std::uint32_t two = vm.AddConstant(2.0);
    // B(a) = a * 2, its parameter in slot 0 of its frame.
    const std::uint32_t b = Add(vm, {W(0x3C8, 1), W(0x2C8, 0), W(0x250, two), W(0x3C2)});
    // A: B of L(0) at frame base 2, then r0 := L(1) + that, after the
    // frame is back.
    const std::uint32_t a = Add(vm, {W(0x3C8, 3), W(0x2C8, 0), W(0x308, 2), W(0x3C9, 2), W(0x3C3, b), W(0x3CA, 2),
                                     W(0x2CD, 1), W(0x005), W(0x168), W(0x3C2)});
    qel::FPUContext context(&vm, nullptr);
    context.SetLocal(0, 3.0);
    context.SetLocal(1, 10.0);
    EXPECT_EQ(qel::ExecuteFunctionCode(&context, a), 16.0);
    // Slot 2 still holds the argument, because B doubled its copy in r0 and stored nothing.
    EXPECT_EQ(context.GetLocal(2), 3.0);
}

TEST(FunctionInterpreter, ReserveGrowsTheFrame)
{
    qel::FunctionVM vm;
    // A reserve of 10 at frame base 250, then a store into the new part.
    const std::uint32_t f = Add(vm, {W(0x268, 1), W(0x3C9, 250), W(0x3C8, 10), W(0x308, 10), W(0x3CA, 250), W(0x3C2)});
    qel::FPUContext context(&vm, nullptr);
    EXPECT_EQ(qel::ExecuteFunctionCode(&context, f), 1.0);
    EXPECT_EQ(context.Capacity(), 512u);
    EXPECT_EQ(context.GetLocal(260), 1.0);
}

TEST(FunctionInterpreter, CallDepthAndFrameSizeAreBounded)
{
    qel::FunctionVM vm;
    // A function calling itself (which compiled code never does).
    const std::uint32_t self = Add(vm, {W(0x3C3, 0), W(0x3C2)});
    ASSERT_EQ(self, 0u);
    const std::uint32_t huge = Add(vm, {W(0x3C8, 0xFFFFF), W(0x3C2)});
    // Both operands fit in 20 bits, but 1048560 + 32 = 1048592 passes the limit, so the check has
    // to use the base plus the reserve.
    const std::uint32_t high = Add(vm, {W(0x3C9, 0xFFFF0), W(0x3C8, 0x20), W(0x3C2)});
    qel::FPUContext context(&vm, nullptr);
    // An empty string stands for "nothing was thrown", so a missing exception shows up as a wrong
    // message.
    const auto message = [&](std::uint32_t f)
    {
        try
        {
            qel::ExecuteFunctionCode(&context, f);
        }
        catch (const qel_base::Exception& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message(self), "Function calls nested more than 1024 levels deep.");
    EXPECT_EQ(message(huge), "Function evaluation needs more than 1048575 local values.");
    EXPECT_EQ(message(high), "Function evaluation needs more than 1048575 local values.");
    // The refused reserves must fail before any memory is taken, so the capacity is still the
    // initial one.
    EXPECT_EQ(context.Capacity(), 256u);
}

TEST(FunctionInterpreter, CountsRunsOfItsThread)
{
    qel::FunctionVM vm;
    const std::uint32_t callee = Add(vm, {W(0x3C8, 0), W(0x268, 1), W(0x3C2)});
    // Each run of the caller makes two inner calls. Two runs must count 2, not 6, because only
    // entries through ExecuteFunctionCode are counted.
    const std::uint32_t caller = Add(vm, {W(0x3C8, 1), W(0x3C3, callee), W(0x3C3, callee), W(0x3C2)});
    qel::TraceThreadData thread(nullptr);
    qel::FPUContext context(&vm, &thread);
    qel::ExecuteFunctionCode(&context, caller);
    qel::ExecuteFunctionCode(&context, caller);
    EXPECT_EQ(thread.Stats()[qel::StatFunctionVMCalls].value(), 2u);
}

TEST(FunctionInterpreter, ThreadsShareTheVM)
{
    qel::FunctionVM vm;
    // f(x, y, z) = x * x + y.
    const std::uint32_t f = Add(vm, {W(0x3C8, 3), W(0x2C8, 0), W(0x080), W(0x2C9, 1), W(0x008), W(0x3C2)});
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                qel::TraceThreadData thread(nullptr);
                // Only the VM is shared: each thread has its own thread data and context, since
                // locals are written during a run.
                std::unique_ptr<qel::GenericFunctionContext> context(vm.NewFunctionContext(&thread));
                qel::FPUContext* fpu = static_cast<qel::FPUContext*>(context.get());
                for (int i = 0; i < 2000; ++i)
                {
                    fpu->SetLocal(0, double(i));
                    fpu->SetLocal(1, double(t));
                    // Exact comparison is right here: the largest value, 1999 * 1999 + 3 =
                    // 3996004, is a whole number that a double holds exactly.
                    if (qel::ExecuteFunctionCode(fpu, f) != double(i) * i + t)
                        ++wrong[t];
                }
            });
    // The counts may be read only after all the threads have been joined.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
