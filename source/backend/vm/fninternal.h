// The internal functions of the function virtual machine: built-in routines
// that a scene reaches by declaring a function whose body is "internal"
// with a number (a float function compiles to operation 0x3C6 n, a vector
// function to 0x3C7 n), and that the pigment, transform, spline and pattern
// forms of a declaration compile to.
//
// Scalar functions 0 to 78: implicit-surface formulas, distance functions,
// noise and fractal noise, hexagonal tiling coordinates and (77) the value
// of a pattern. Vector functions 0 to 2: the colour of a pigment, a point
// through a transform, the value of a spline; the declaration stores the
// pigment, transform or spline as the function's private data.
//
// They only read the scene and the private data and write the calling
// frame, so any number of threads may run them at once.
#ifndef QEL_BACKEND_VM_FNINTERNAL_H
#define QEL_BACKEND_VM_FNINTERNAL_H

#include <cstdint>

namespace qel
{

class FPUContext;

/// (context, the function's parameters (the frame), the index of the
/// function running) -> the value. A function may change its parameters.
typedef double (*InternalScalarFunction)(FPUContext* context, double* parameters, std::uint32_t function);
/// (context, the frame, the index of the function running, the frame base):
/// writes its results with FPUContext::SetLocal at frame base + 0, 1, ...;
/// its parameters follow the results in the frame.
typedef void (*InternalVectorFunction)(FPUContext* context, double* frame, std::uint32_t function,
                                       std::uint32_t frameBase);

struct InternalScalarEntry
{
    InternalScalarFunction function;
    unsigned parameterCount;
};

struct InternalVectorEntry
{
    InternalVectorFunction function;
    unsigned parameterCount;
};

constexpr unsigned kInternalScalarFunctions = 79;
constexpr unsigned kInternalVectorFunctions = 3;

extern const InternalScalarEntry InternalScalarTable[kInternalScalarFunctions];
extern const InternalVectorEntry InternalVectorTable[kInternalVectorFunctions];

/// The numbers that the declaration forms compile to.
constexpr unsigned kInternalPigmentFunction = 0;   ///< vector
constexpr unsigned kInternalTransformFunction = 1; ///< vector
constexpr unsigned kInternalSplineFunction = 2;    ///< vector
constexpr unsigned kInternalPatternFunction = 77;  ///< scalar

} // namespace qel

#endif
