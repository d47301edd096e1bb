// The instruction set and its interpreter loop.
//
// A register operation's 12 bits are composed as group x 64 + source x 8 +
// destination; groups that take one register and an operand use base +
// destination. Every composed opcode has a case of its own (generated
// below), so the register numbers are folded into the dispatch and the
// eight registers stay in processor registers for the whole run. Opcodes
// without an operation do nothing.
#include "backend/vm/fninterpreter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "backend/vm/fninternal.h"
#include "backend/vm/fnqelfpu.h"
#include "base/exception.h"
#include "base/safemath.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

// Thin wrappers give the math tables one plain signature: the std:: functions are overloaded for
// several floating types, so each wrapper fixes the double form. Angles are in radians.
double VM_sin(double a)
{
    return std::sin(a);
}
double VM_cos(double a)
{
    return std::cos(a);
}
double VM_tan(double a)
{
    return std::tan(a);
}
// Outside -1 to 1 the result is NaN, which then travels on through the registers; nothing here
// raises an error. VM_acos behaves alike.
double VM_asin(double a)
{
    return std::asin(a);
}
double VM_acos(double a)
{
    return std::acos(a);
}
double VM_atan(double a)
{
    return std::atan(a);
}
double VM_sinh(double a)
{
    return std::sinh(a);
}
double VM_cosh(double a)
{
    return std::cosh(a);
}
double VM_tanh(double a)
{
    return std::tanh(a);
}
double VM_asinh(double a)
{
    return std::asinh(a);
}
// Real only from 1 upward: acosh(1) is 0, and a smaller argument gives NaN.
double VM_acosh(double a)
{
    return std::acosh(a);
}
// Real only between -1 and 1: the ends give an infinity and anything beyond them NaN.
double VM_atanh(double a)
{
    return std::atanh(a);
}
// Rounds toward minus infinity, so -1.5 gives -2, while VM_ceil gives -1 for it.
double VM_floor(double a)
{
    return std::floor(a);
}
double VM_ceil(double a)
{
    return std::ceil(a);
}
// A negative argument gives NaN.
double VM_sqrt(double a)
{
    return std::sqrt(a);
}
double VM_exp(double a)
{
    return std::exp(a);
}
// The natural logarithm: 0 gives minus infinity and a negative argument NaN. VM_log10 has the same
// limits.
double VM_ln(double a)
{
    return std::log(a);
}
double VM_log10(double a)
{
    return std::log10(a);
}
/// Values beyond the 32-bit range saturate and a NaN gives 0.
double VM_int(double a)
{
    // For example 3e9 gives 2147483647. The result goes back to double because the registers hold
    // nothing else.
    return double(qel_base::SaturatingCast<std::int32_t>(a));
}

// A negative base with a fractional exponent gives NaN; an exponent of 0 gives 1 for every base.
double VM_pow(double a, double b)
{
    return std::pow(a, b);
}
// The first argument is the ordinate and the second the abscissa, so (1, -1) gives three quarters
// of pi. Swapping them would mirror the angle.
double VM_atan2(double a, double b)
{
    return std::atan2(a, b);
}
// The remainder takes the sign of the first argument: (-7, 3) gives -1, not 2. A zero divisor
// gives NaN.
double VM_mod(double a, double b)
{
    return std::fmod(a, b);
}
// The quotient is formed in floating point and only then narrowed, so a zero divisor does not
// trap: 1 / 0 becomes infinity and saturates to 2147483647, while 0 / 0 is NaN and gives 0.
double VM_div(double a, double b)
{
    return double(qel_base::SaturatingCast<std::int32_t>(a / b));
}

/// The slow path of the reserve operation: the frame of `size` locals from
/// `frameBase` does not fit the array.
void Grow_Frame(FPUContext* context, std::uint32_t frameBase, std::uint32_t size)
{
    // The sum is taken in 64 bits so that a large frame base plus a large size cannot wrap around
    // and pass the test. The check comes before the resize, so a refused frame leaves the array as
    // it was.
    if (std::uint64_t(frameBase) + size >= kMaxFunctionOperand)
        throw QEL_EXCEPTION("qel::ExecuteFunctionCode",
                            std::string("Function evaluation needs more than 1048575 local values."));
    // Grows by at least 256 values so that a chain of small frames does not resize at each call.
    // With 256 values, base 250 and size 10, the array becomes 512 long. Adding size + 1 is enough
    // as long as the base is not beyond the old end. The resize may move the array, so the caller
    // must fetch its data pointer again.
    context->locals.resize(context->locals.size() + std::max<std::size_t>(std::size_t(size) + 1, 256), 0.0);
}

// Kept out of Push_Return so that the inlined call path holds only a test and a jump to the
// building of the message.
[[noreturn]] void Call_Depth_Error()
{
    throw QEL_EXCEPTION("qel::ExecuteFunctionCode", std::string("Function calls nested more than 1024 levels deep."));
}

/// Saves the caller's place for a call; at most kMaxFunctionCallDepth
/// calls are open at once.
inline void Push_Return(FPUContext::ReturnEntry* returnStack, std::uint32_t& depth, std::uint32_t pc,
                        std::uint32_t function)
{
    // Tested before the write: depth is the index of the next free entry, so the last usable one
    // is kMaxFunctionCallDepth - 1.
    if (depth >= kMaxFunctionCallDepth)
        Call_Depth_Error();
    // This is the position of the call itself; the return operation adds 1 to go on behind it.
    // Only the position and the function are saved: registers, condition code and frame base are
    // not, so the compiled code has to look after them around a call.
    returnStack[depth].pc = pc;
    returnStack[depth].function = function;
    ++depth;
}

} // namespace

// The operand of operation 0x3C4 is the index into this table, so the order is part of the
// instruction encoding: 0 is the sine, 14 the square root, 18 the integer conversion. Reordering
// the entries would change what compiled programs compute.
const VMUnaryMathFunction VMUnaryMathTable[kVMUnaryMathFunctions] = {
    VM_sin,   VM_cos,   VM_tan,   VM_asin, VM_acos, VM_atan, VM_sinh, VM_cosh,  VM_tanh, VM_asinh,
    VM_acosh, VM_atanh, VM_floor, VM_ceil, VM_sqrt, VM_exp,  VM_ln,   VM_log10, VM_int,
};

// Indexed by the operand of operation 0x3C5: 0 is the power, 1 the arc tangent, 2 the remainder, 3
// the integer division. The first argument comes from r0 and the second from r1.
const VMBinaryMathFunction VMBinaryMathTable[kVMBinaryMathFunctions] = {VM_pow, VM_atan2, VM_mod, VM_div};

// Case generators: M(S, D) for every source and destination register, M(D)
// for every destination.
#define QEL_FN_DESTINATIONS(M, S) M(S, 0) M(S, 1) M(S, 2) M(S, 3) M(S, 4) M(S, 5) M(S, 6) M(S, 7)
// Expands to 64 cases, whose 8 x S + D runs from 0 to 63 without a gap and so fills one group of
// 0x40 opcodes. The register numbers are spelled out as digits because the case macros paste them
// onto the letter r to name a variable.
#define QEL_FN_REGISTER_PAIRS(M)                                                                                       \
    QEL_FN_DESTINATIONS(M, 0)                                                                                          \
    QEL_FN_DESTINATIONS(M, 1)                                                                                          \
    QEL_FN_DESTINATIONS(M, 2)                                                                                          \
    QEL_FN_DESTINATIONS(M, 3)                                                                                          \
    QEL_FN_DESTINATIONS(M, 4)                                                                                          \
    QEL_FN_DESTINATIONS(M, 5)                                                                                          \
    QEL_FN_DESTINATIONS(M, 6)                                                                                          \
    QEL_FN_DESTINATIONS(M, 7)
#define QEL_FN_REGISTERS(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7)

// Register with register.
#define QEL_FN_ADD(S, D)                                                                                               \
    case 0x000 + 8 * S + D:                                                                                            \
        r##D += r##S;                                                                                                  \
        break;
// The destination is the left operand: 0x04A is 0x040 + 8 x 1 + 2 and computes r2 = r2 - r1.
// Division and remainder follow the same order.
#define QEL_FN_SUB(S, D)                                                                                               \
    case 0x040 + 8 * S + D:                                                                                            \
        r##D -= r##S;                                                                                                  \
        break;
#define QEL_FN_MUL(S, D)                                                                                               \
    case 0x080 + 8 * S + D:                                                                                            \
        r##D *= r##S;                                                                                                  \
        break;
// Floating-point division without a test: a zero divisor gives an infinity or NaN and the run goes
// on.
#define QEL_FN_DIV(S, D)                                                                                               \
    case 0x0C0 + 8 * S + D:                                                                                            \
        r##D /= r##S;                                                                                                  \
        break;
#define QEL_FN_MOD(S, D)                                                                                               \
    case 0x100 + 8 * S + D:                                                                                            \
        r##D = std::fmod(r##D, r##S);                                                                                  \
        break;
#define QEL_FN_MOVE(S, D)                                                                                              \
    case 0x140 + 8 * S + D:                                                                                            \
        r##D = r##S;                                                                                                   \
        break;
// Sets the condition code from the source's point of view: with 5 in the source and 3 in the
// destination it is 2, the other way round 0. A NaN on either side fails both tests and also gives
// 0, so it later counts as "less".
#define QEL_FN_COMPARE(S, D)                                                                                           \
    case 0x180 + 8 * S + D:                                                                                            \
        cc = (r##S == r##D) ? 1 : ((r##S > r##D) ? 2 : 0);                                                             \
        break;
// Unlike the arithmetic groups, this one reads only the source and overwrites the destination, so
// equal register numbers negate in place. The absolute value works the same way.
#define QEL_FN_NEG(S, D)                                                                                               \
    case 0x1C0 + 8 * S + D:                                                                                            \
        r##D = -r##S;                                                                                                  \
        break;
#define QEL_FN_ABS(S, D)                                                                                               \
    case 0x200 + 8 * S + D:                                                                                            \
        r##D = std::fabs(r##S);                                                                                        \
        break;

// Register with a constant, the condition code, a global slot or the frame.
#define QEL_FN_ADDK(D)                                                                                                 \
    case 0x240 + D:                                                                                                    \
        r##D += constants[k];                                                                                          \
        break;
// The constant is the right operand: the register loses constants[k].
#define QEL_FN_SUBK(D)                                                                                                 \
    case 0x248 + D:                                                                                                    \
        r##D -= constants[k];                                                                                          \
        break;
#define QEL_FN_MULK(D)                                                                                                 \
    case 0x250 + D:                                                                                                    \
        r##D *= constants[k];                                                                                          \
        break;
#define QEL_FN_DIVK(D)                                                                                                 \
    case 0x258 + D:                                                                                                    \
        r##D /= constants[k];                                                                                          \
        break;
#define QEL_FN_MODK(D)                                                                                                 \
    case 0x260 + D:                                                                                                    \
        r##D = std::fmod(r##D, constants[k]);                                                                          \
        break;
#define QEL_FN_LOADK(D)                                                                                                \
    case 0x268 + D:                                                                                                    \
        r##D = constants[k];                                                                                           \
        break;
// The constant plays the source: the code is 2 when the constant is greater than the register. A
// test "register > constant" must therefore use the "less" condition after it.
#define QEL_FN_COMPAREK(D)                                                                                             \
    case 0x270 + D:                                                                                                    \
        cc = (constants[k] == r##D) ? 1 : ((constants[k] > r##D) ? 2 : 0);                                             \
        break;
// The six set operations turn the condition code into 1.0 or 0.0 and leave the code itself alone,
// so several of them, or a jump, can follow one comparison.
#define QEL_FN_SETEQ(D)                                                                                                \
    case 0x280 + D:                                                                                                    \
        r##D = (cc == 1) ? 1.0 : 0.0;                                                                                  \
        break;
#define QEL_FN_SETNE(D)                                                                                                \
    case 0x288 + D:                                                                                                    \
        r##D = (cc != 1) ? 1.0 : 0.0;                                                                                  \
        break;
#define QEL_FN_SETGT(D)                                                                                                \
    case 0x290 + D:                                                                                                    \
        r##D = (cc == 2) ? 1.0 : 0.0;                                                                                  \
        break;
#define QEL_FN_SETGE(D)                                                                                                \
    case 0x298 + D:                                                                                                    \
        r##D = (cc == 1 || cc == 2) ? 1.0 : 0.0;                                                                       \
        break;
// True when the source of the comparison was less than its destination, and also after a
// comparison with a NaN, since both leave the code at 0.
#define QEL_FN_SETLT(D)                                                                                                \
    case 0x2A0 + D:                                                                                                    \
        r##D = (cc == 0) ? 1.0 : 0.0;                                                                                  \
        break;
#define QEL_FN_SETLE(D)                                                                                                \
    case 0x2A8 + D:                                                                                                    \
        r##D = (cc == 0 || cc == 1) ? 1.0 : 0.0;                                                                       \
        break;
// Only zero, of either sign, counts as false; a NaN is not equal to 0 and so gives 0.0 here and
// 1.0 in the operation below.
#define QEL_FN_NOT(D)                                                                                                  \
    case 0x2B0 + D:                                                                                                    \
        r##D = (r##D == 0.0) ? 1.0 : 0.0;                                                                              \
        break;
#define QEL_FN_BOOL(D)                                                                                                 \
    case 0x2B8 + D:                                                                                                    \
        r##D = (r##D == 0.0) ? 0.0 : 1.0;                                                                              \
        break;
// The operand counts from the current frame base, so the same code works at any call depth. There
// is no range test here: the frame must have been reserved with 0x3C8 before.
#define QEL_FN_LOAD(D)                                                                                                 \
    case 0x2C8 + D:                                                                                                    \
        r##D = locals[frameBase + k];                                                                                  \
        break;
#define QEL_FN_STORE(D)                                                                                                \
    case 0x308 + D:                                                                                                    \
        locals[frameBase + k] = r##D;                                                                                  \
        break;
// A taken jump uses "continue" to skip the increment at the end of the loop, so the operand is the
// exact index of the next instruction. A jump not taken leaves the switch and falls through to
// that increment.
#define QEL_FN_JUMP(OPCODE, CONDITION)                                                                                 \
    case OPCODE:                                                                                                       \
        if (CONDITION)                                                                                                 \
        {                                                                                                              \
            pc = k;                                                                                                    \
            continue;                                                                                                  \
        }                                                                                                              \
        break;

// Runs one function to its outermost return and gives back r0. The frame of this first function
// starts at index 0 of context->locals, and the run does not clear the array, so the parameters
// have to be there before the call. Calls between user functions stay inside the loop and use the
// context's return stack, not the C++ stack.
double ExecuteFunctionCode(FPUContext* context, std::uint32_t functionIndex)
{
    // The thread data is optional; without it the run is not counted. One count stands for one
    // entry here, not for each user function called inside the loop.
    if (context->threaddata != nullptr)
        ++context->threaddata->Stats()[StatFunctionVMCalls];

    const FunctionVM* const vm = context->functionvm;
    // One constant table serves all functions of the machine, so this pointer stays the same
    // across calls, while the program pointer changes with the function.
    const double* const constants = vm->Constants();
    FPUContext::ReturnEntry* const returnStack = context->returnStack.get();
    std::uint32_t function = functionIndex;
    const FunctionInstruction* program = vm->Program(function);
    // A cached raw pointer into a vector that can grow. Each step that may resize the vector has
    // to be followed by a new fetch, or loads and stores would go to freed memory.
    double* locals = context->locals.data();
    std::uint32_t frameBase = 0;
    std::uint32_t pc = 0;
    // The number of open calls; 0 means that the next return ends the run.
    std::uint32_t depth = 0;
    int cc = 0;
    // Compiled code writes a register before it reads it; the values only
    // keep the compiler's flow analysis quiet.
    double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0, r4 = 0.0, r5 = 0.0, r6 = 0.0, r7 = 0.0;

    for (;;)
    {
        // The low 12 bits are the opcode and the rest is the operand. For example 0x326A has
        // opcode 0x26A, which is 0x268 + 2, and operand 3: it loads constants[3] into r2.
        const FunctionInstruction word = program[pc];
        const std::uint32_t k = word >> 12;
        switch (word & 0xFFF)
        {
            // The nine pair groups fill opcodes 0x000 to 0x23F. Two groups with overlapping bases
            // would produce duplicate case labels, which the compiler rejects.
            QEL_FN_REGISTER_PAIRS(QEL_FN_ADD)
            QEL_FN_REGISTER_PAIRS(QEL_FN_SUB)
            QEL_FN_REGISTER_PAIRS(QEL_FN_MUL)
            QEL_FN_REGISTER_PAIRS(QEL_FN_DIV)
            QEL_FN_REGISTER_PAIRS(QEL_FN_MOD)
            QEL_FN_REGISTER_PAIRS(QEL_FN_MOVE)
            QEL_FN_REGISTER_PAIRS(QEL_FN_COMPARE)
            QEL_FN_REGISTER_PAIRS(QEL_FN_NEG)
            QEL_FN_REGISTER_PAIRS(QEL_FN_ABS)
            QEL_FN_REGISTERS(QEL_FN_ADDK)
            QEL_FN_REGISTERS(QEL_FN_SUBK)
            QEL_FN_REGISTERS(QEL_FN_MULK)
            QEL_FN_REGISTERS(QEL_FN_DIVK)
            QEL_FN_REGISTERS(QEL_FN_MODK)
            QEL_FN_REGISTERS(QEL_FN_LOADK)
            QEL_FN_REGISTERS(QEL_FN_COMPAREK)
            QEL_FN_REGISTERS(QEL_FN_SETEQ)
            QEL_FN_REGISTERS(QEL_FN_SETNE)
            QEL_FN_REGISTERS(QEL_FN_SETGT)
            QEL_FN_REGISTERS(QEL_FN_SETGE)
            QEL_FN_REGISTERS(QEL_FN_SETLT)
            QEL_FN_REGISTERS(QEL_FN_SETLE)
            QEL_FN_REGISTERS(QEL_FN_NOT)
            QEL_FN_REGISTERS(QEL_FN_BOOL)
            QEL_FN_REGISTERS(QEL_FN_LOAD)
            QEL_FN_REGISTERS(QEL_FN_STORE)
            // The global-slot loads and stores (0x2C0 to 0x2C7, 0x300 to
            // 0x307) address slots that nothing fills and the compiler never
            // emits them: they are left out and do nothing.

            // Conditional jumps, on the condition code the last comparison
            // set (1 equal, 2 source greater, 0 otherwise).
            QEL_FN_JUMP(0x340, cc == 1)
            QEL_FN_JUMP(0x348, cc != 1)
            QEL_FN_JUMP(0x350, cc == 2)
            QEL_FN_JUMP(0x358, cc == 1 || cc == 2)
            QEL_FN_JUMP(0x360, cc == 0)
            QEL_FN_JUMP(0x368, cc == 0 || cc == 1)

        // Calls, jumps and returns.
        case 0x3C0: // local subroutine call
            // The function stays the same and only the position changes, so the subroutine shares
            // the program and, unless the code moves the base, the frame of its caller.
            Push_Return(returnStack, depth, pc, function);
            pc = k;
            continue;
        case 0x3C1: // jump
            pc = k;
            continue;
        case 0x3C2: // return
            // With no call open this return belongs to the function the run started with, and r0
            // is its value.
            if (depth == 0)
                return r0;
            --depth;
            // One past the saved call, which would otherwise run again. The program is fetched
            // anew because the caller may be another function; after a local subroutine it is the
            // same one.
            pc = returnStack[depth].pc + 1;
            function = returnStack[depth].function;
            program = vm->Program(function);
            continue;
        case 0x3C3: // call of a user function
            // The caller's function number must be saved before it is overwritten below. The new
            // function starts at instruction 0 on the current frame base, and r0 carries its
            // result back.
            Push_Return(returnStack, depth, pc, function);
            function = k;
            program = vm->Program(function);
            pc = 0;
            continue;
        case 0x3C4:
            r0 = VMUnaryMathTable[k](r0);
            break;
        case 0x3C5:
            r0 = VMBinaryMathTable[k](r0, r1);
            break;
        case 0x3C6:
            // The routine sees the frame as its parameter array and may overwrite it. It also gets
            // the context, through which the locals can grow, hence the new fetch of the pointer
            // after it.
            r0 = InternalScalarTable[k].function(context, locals + frameBase, function);
            locals = context->locals.data();
            break;
        case 0x3C7:
            // The results go into the frame, not into r0: the code that follows reads them with
            // load operations. The frame base is passed as well because results are written by
            // index into the locals, which stays valid if the array moves.
            InternalVectorTable[k].function(context, locals + frameBase, function, frameBase);
            locals = context->locals.data();
            break;
        case 0x3C8: // reserve the frame
            // The comparison includes equality, so the index just behind the frame exists too:
            // with 256 values, base 246 and size 10 already take the slow path.
            if (std::uint64_t(frameBase) + k >= context->locals.size())
            {
                Grow_Frame(context, frameBase, k);
                locals = context->locals.data();
            }
            break;
        case 0x3C9:
            // Opens the callee's frame inside the locals: from base 10 an operand of 4 gives 14,
            // so the caller's local 4 becomes the callee's local 0. That is how arguments are
            // handed over without copying.
            frameBase += k;
            break;
        case 0x3CA:
            // Must undo the earlier move by the same amount, since the return operation does not
            // restore the base. The base is unsigned, so taking off more than was added would wrap
            // around.
            frameBase -= k;
            break;
        default:
            // No operation: the gaps of the instruction set (among them the
            // compiler's markers 0x380, 0x398 and 0x3B0 to 0x3B7) and every
            // opcode above 0x3CA.
            break;
        }
        // Reached by every operation that leaves the switch with "break"; jumps, calls and returns
        // set the position themselves and skip it.
        ++pc;
    }
}

#undef QEL_FN_DESTINATIONS
#undef QEL_FN_JUMP
#undef QEL_FN_REGISTER_PAIRS
#undef QEL_FN_REGISTERS
#undef QEL_FN_ADD
#undef QEL_FN_SUB
#undef QEL_FN_MUL
#undef QEL_FN_DIV
#undef QEL_FN_MOD
#undef QEL_FN_MOVE
#undef QEL_FN_COMPARE
#undef QEL_FN_NEG
#undef QEL_FN_ABS
#undef QEL_FN_ADDK
#undef QEL_FN_SUBK
#undef QEL_FN_MULK
#undef QEL_FN_DIVK
#undef QEL_FN_MODK
#undef QEL_FN_LOADK
#undef QEL_FN_COMPAREK
#undef QEL_FN_SETEQ
#undef QEL_FN_SETNE
#undef QEL_FN_SETGT
#undef QEL_FN_SETGE
#undef QEL_FN_SETLT
#undef QEL_FN_SETLE
#undef QEL_FN_NOT
#undef QEL_FN_BOOL
#undef QEL_FN_LOAD
#undef QEL_FN_STORE

} // namespace qel
