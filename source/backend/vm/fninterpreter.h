// The interpreter of the function virtual machine: runs the code of one
// compiled function in a thread's FPUContext. A register machine of eight
// doubles, a condition code, a frame base into the context's locals, the
// VM's constant pool and a return stack for calls between functions.
//
// It is on the renderer's hottest path (isosurfaces evaluate their function
// many times per ray), so it trusts the code the compiler wrote: operands
// are not checked. What it does check are the limits of the context: the
// depth of calls (the return stack) and the size of the frames.
#ifndef QEL_BACKEND_VM_FNINTERPRETER_H
#define QEL_BACKEND_VM_FNINTERPRETER_H

#include <cstdint>

namespace qel
{

class FPUContext;

/// The functions of one double of operation 0x3C4, by operand: sin, cos,
/// tan, asin, acos, atan, sinh, cosh, tanh, asinh, acosh, atanh, floor,
/// ceil, sqrt, exp, the natural and the base-10 logarithm, and truncation
/// to a 32-bit integer.
constexpr unsigned kVMUnaryMathFunctions = 19;
typedef double (*VMUnaryMathFunction)(double a);
extern const VMUnaryMathFunction VMUnaryMathTable[kVMUnaryMathFunctions];

/// The functions of two doubles (a = r0, b = r1) of operation 0x3C5: a to
/// the power b, atan2(a, b), the remainder of a / b (fmod) and the quotient
/// a / b truncated to a 32-bit integer.
constexpr unsigned kVMBinaryMathFunctions = 4;
typedef double (*VMBinaryMathFunction)(double a, double b);
extern const VMBinaryMathFunction VMBinaryMathTable[kVMBinaryMathFunctions];

/// Runs a function on the arguments in the context's locals 0, 1, ... and
/// returns r0 at its final return; a vector function leaves its results in
/// locals 0 to its result count - 1. Raises the function-VM call count of
/// the context's thread once. Throws qel_base::Exception (no code) when the
/// calls nest more than kMaxFunctionCallDepth deep or the frames would
/// reach 0xFFFFF locals.
double ExecuteFunctionCode(FPUContext* context, std::uint32_t functionIndex);

} // namespace qel

#endif
