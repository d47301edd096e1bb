// The function compiler: turns the optimised expression tree of one user
// function into instruction words of the function virtual machine and fills
// its CompiledFunction record, which the declaring code then hands to the
// scene's FunctionVM. A one-pass tree walk with a fixed register
// convention:
//   r0      the last compiled sub-expression; a maths function's first
//           argument
//   r1      a two-argument function's second argument; the running value of
//           min and max
//   r2..r4  the parameters x (u), y (v) and z, loaded at the start and after
//           every call
//   r5      the accumulator of the innermost open operator chain
//   r6, r7  the accumulators of the two chains around it; deeper ones spill
//           to frame slots
// A function's frame holds its parameters (after its results, for a vector
// function), then saved accumulators, the slots of sum and prod and the
// argument areas of calls; the largest frame is written into the first
// instruction, which reserves it.
//
// Every problem is reported through the parser, so a compile error is a
// parse error at the scene's position.
#ifndef QEL_PARSER_FNCODE_H
#define QEL_PARSER_FNCODE_H

#include <cstdint>

#include "backend/vm/fnqelfpu.h"

namespace qel
{

class Parser;
struct ExprNode;

class FunctionCompiler
{
public:
    /// Clears the record and gives it the name ("" for none) and the
    /// parser's current file and position; a local declaration sets flag 2.
    FunctionCompiler(Parser& parser, CompiledFunction& function, bool local, const char* name);
    FunctionCompiler(const FunctionCompiler&) = delete;
    FunctionCompiler& operator=(const FunctionCompiler&) = delete;

    /// The optional "(" name, ... ")" of a declaration; without it the
    /// function gets x, y and z.
    void ParseParameterList();
    /// Compiles the whole program.
    void Compile(ExprNode* tree);

    /// Appends ((operation | 8 x source | destination) & 0xFFF) | operand
    /// << 12 and returns its index; a program that holds 0xFFFFF words
    /// already, or an operand beyond 20 bits, is "Function too complex!".
    std::uint32_t EmitInstruction(unsigned operation, unsigned source, unsigned destination, std::uint32_t operand);
    /// Overwrites a word.
    void PatchInstruction(std::uint32_t index, unsigned operation, std::uint32_t operand);
    /// Code that leaves the node's value in r0 (a member access in r5).
    void CompileTree(ExprNode* node);

private:
    /// Loads r2 to r4 from the parameters x (u), y (v) and z, 0.0 where
    /// there is none.
    void LoadDefaultParameters();
    /// Saves the accumulator before a nested chain; the slot of a spill.
    std::uint32_t PushAccumulator();
    void PopAccumulator(std::uint32_t slot);

    void CompileConstantOperand(std::int32_t kind, double c);
    void CompileElement(ExprNode* element);
    void CompileVariable(const ExprNode* node);
    void CompileMember(const ExprNode* node);
    void CompileCall(ExprNode* node);
    /// One argument into r0, then r1 := it; the accumulators survive.
    void CompileSecondArgument(ExprNode* argument);
    void CompileSelect(ExprNode* arguments, unsigned count);
    void CompileSumProd(ExprNode* arguments, unsigned count, double start, unsigned operation);
    void CompileFunctionCall(ExprNode* node, unsigned count);

    std::uint32_t Constant(double value);
    std::uint32_t ProgramLength() const { return static_cast<std::uint32_t>(mFunction.program.size()); }

    CompiledFunction& mFunction;
    Parser& mParser;
    FunctionVM& mVM;
    std::uint32_t mMaxFrameUse;
    std::uint32_t mTemporaryBase;
    std::uint32_t mAccumulatorDepth;
};

} // namespace qel

#endif
