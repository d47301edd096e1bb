// Code generation for user-defined functions.
#include "parser/fncode.h"

#include <algorithm>
#include <string>

#include "backend/vm/fninternal.h"
#include "core/math/constants.h"
#include "parser/fnsyntax.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Operations the compiler emits, with their registers folded in
/// (group x 64 + source x 8 + destination).
enum : unsigned
{
    // In a two-register operation the destination is also the left operand. 0x0C5 is group 3 (3 x
    // 64 = 0xC0), source r0 and destination r5, so it divides r5 by r0 and leaves the quotient in
    // r5.
    kOpAddR5R0 = 0x005,     ///< r5 += r0
    kOpSubR5R0 = 0x045,     ///< r5 -= r0
    kOpMulR0R0 = 0x080,     ///< r0 *= r0
    kOpMulR5R0 = 0x085,     ///< r5 *= r0
    kOpMulR5R5 = 0x0AD,     ///< r5 *= r5
    kOpDivR5R0 = 0x0C5,     ///< r5 /= r0
    kOpMoveR1R0 = 0x141,    ///< r1 := r0
    kOpMoveR5R0 = 0x145,    ///< r5 := r0
    kOpMoveR0R1 = 0x148,    ///< r0 := r1
    kOpMoveR0R2 = 0x150,    ///< r0 := r2
    kOpMoveR0R3 = 0x158,    ///< r0 := r3
    kOpMoveR0R4 = 0x160,    ///< r0 := r4
    kOpMoveR0R5 = 0x168,    ///< r0 := r5
    kOpMoveR1R5 = 0x169,    ///< r1 := r5
    kOpMoveR6R5 = 0x16E,    ///< r6 := r5
    kOpMoveR7R5 = 0x16F,    ///< r7 := r5
    kOpMoveR5R6 = 0x175,    ///< r5 := r6
    kOpMoveR5R7 = 0x17D,    ///< r5 := r7
    // The destination register is the left side of a comparison: the code is 2 when it is below
    // the source, 1 when equal and 0 when above. With 5 in r5 and 7 in r0, kOpCompareR0R5 gives
    // code 2, which is what kOpSetLessR5 tests for.
    kOpCompareR0R1 = 0x181, ///< condition from r0 against r1
    kOpCompareR0R5 = 0x185, ///< condition from r0 against r5
    kOpNegR5R0 = 0x1C5,     ///< r5 := -r0
    kOpAbsR0R0 = 0x200,     ///< r0 := abs(r0)
    // K is the constant whose index, as returned by Constant(), is the operand of the word; L
    // further down is the frame slot whose number is the operand.
    kOpAddKR5 = 0x245,      ///< r5 += K
    kOpSubKR5 = 0x24D,      ///< r5 -= K
    kOpMulKR0 = 0x250,      ///< r0 *= K
    kOpMulKR5 = 0x255,      ///< r5 *= K
    kOpLoadKR0 = 0x268,     ///< r0 := K
    kOpLoadKR2 = 0x26A,     ///< r2 := K
    kOpLoadKR3 = 0x26B,     ///< r3 := K
    kOpLoadKR4 = 0x26C,     ///< r4 := K
    kOpLoadKR5 = 0x26D,     ///< r5 := K
    kOpCompareKR0 = 0x270,  ///< condition from K against r0
    kOpSetEqualR5 = 0x285,  ///< r5 := code is 1
    kOpSetNotEqualR5 = 0x28D,
    kOpSetLessR5 = 0x295,      ///< r5 := code is 2 (left below right)
    kOpSetLessEqualR5 = 0x29D, ///< code 1 or 2
    kOpSetGreaterR5 = 0x2A5,   ///< code 0
    kOpSetGreaterEqualR5 = 0x2AD,
    kOpBoolR0 = 0x2B8,  ///< r0 := (r0 != 0)
    kOpBoolR5 = 0x2BD,  ///< r5 := (r5 != 0)
    kOpLoadLR0 = 0x2C8, ///< r0 := L
    kOpLoadLR2 = 0x2CA,
    kOpLoadLR3 = 0x2CB,
    kOpLoadLR4 = 0x2CC,
    kOpLoadLR5 = 0x2CD,
    kOpLoadLR6 = 0x2CE,
    kOpLoadLR7 = 0x2CF,
    kOpStoreLR0 = 0x308, ///< L := r0
    kOpStoreLR5 = 0x30D,
    kOpStoreLR6 = 0x30E,
    kOpStoreLR7 = 0x30F,
    // The two jump names speak of the source of the comparison, not of its left side: code 2 means
    // that the source is greater than the destination. Swapping them turns min into max and
    // exchanges the branches of select.
    kOpJumpIfGreater = 0x350, ///< taken when the code is 2
    kOpJumpIfLess = 0x360,    ///< taken when the code is 0
    kOpMarkDivision = 0x380,  ///< no operation
    kOpMarkLogarithm = 0x398, ///< no operation
    kOpMarkPower = 0x3B0,     ///< plus a register number; no operation
    kOpJump = 0x3C1,
    kOpReturn = 0x3C2,
    kOpCall = 0x3C3,
    kOpUnaryMath = 0x3C4,
    kOpBinaryMath = 0x3C5,
    kOpInternalScalar = 0x3C6,
    kOpInternalVector = 0x3C7,
    kOpReserve = 0x3C8,
    kOpFrameUp = 0x3C9,
    kOpFrameDown = 0x3CA,
    kOpPlaceholder = 0x3DF, ///< overwritten later; a no-operation meanwhile
};

/// Operands of 0x3C4 and 0x3C5.
enum : unsigned
{
    // Operands 0 to 15 appear as plain numbers in Unary_Math_Index; these three continue that
    // numbering.
    kUnaryLn = 16,
    kUnaryLog = 17,
    kUnaryInt = 18,
    // The two-argument operations take the first argument in r0 and the second in r1, and leave
    // the result in r0.
    kBinaryPow = 0,
    kBinaryAtan2 = 1,
    kBinaryMod = 2,
    kBinaryDiv = 3,
};

/// The operand of 0x3C4 for a one-argument keyword, -1 for none.
int Unary_Math_Index(std::int32_t keyword)
{
    // The numbers are operands of kOpUnaryMath and must keep their values, whatever the order of
    // the cases. ln and log have operands too but yield -1 here, because CompileCall puts
    // kOpMarkLogarithm in front of them.
    switch (keyword)
    {
    case SIN_TOKEN:
        return 0;
    case COS_TOKEN:
        return 1;
    case TAN_TOKEN:
        return 2;
    case ASIN_TOKEN:
        return 3;
    case ACOS_TOKEN:
        return 4;
    case ATAN_TOKEN:
        return 5;
    case SINH_TOKEN:
        return 6;
    case COSH_TOKEN:
        return 7;
    case TANH_TOKEN:
        return 8;
    case ASINH_TOKEN:
        return 9;
    case ACOSH_TOKEN:
        return 10;
    case ATANH_TOKEN:
        return 11;
    case FLOOR_TOKEN:
        return 12;
    case CEIL_TOKEN:
        return 13;
    case SQRT_TOKEN:
        return 14;
    case EXP_TOKEN:
        return 15;
    case INT_TOKEN:
        return kUnaryInt;
    default:
        return -1;
    }
}

// Arguments are siblings linked through `next`, so a call without arguments, whose child is null,
// counts as 0.
unsigned Count_Arguments(const ExprNode* arguments)
{
    unsigned count = 0;
    for (; arguments != nullptr; arguments = arguments->next)
        ++count;
    return count;
}

/// The frame slot of the spill at accumulator depth `depth` (3 and up).
inline std::uint32_t Spill_Slot(std::uint32_t base, std::uint32_t depth)
{
    // Depths 1 and 2 are saved in r6 and r7, so the first spill is at depth 3 and lands on `base`
    // itself; with base 4, depth 5 gives slot 6. The arithmetic is unsigned, so a depth below 3
    // must not come here unless base makes up for it.
    return base + depth - 3;
}

} // namespace

// Binds the compiler to `function` and wipes it, so anything the caller stored there earlier is
// lost. resultCount in particular must be filled in after construction and before Compile, which
// reads it to tell vector functions from scalar ones.
FunctionCompiler::FunctionCompiler(Parser& parser, CompiledFunction& function, bool local, const char* name)
    : mFunction(function), mParser(parser), mVM(parser.Function_VM()), mMaxFrameUse(0), mTemporaryBase(0),
      mAccumulatorDepth(0)
{
    mFunction = CompiledFunction();
    mFunction.sourceInfo.name = name != nullptr ? name : "";
    const qel_base::ITextStream* stream =
        parser.Current_Include != nullptr ? parser.Current_Include->Stream.get() : nullptr;
    // Without an open include stream the file name and position keep their default values.
    // Otherwise they record how far the parser has read at the moment of construction, not where
    // the compiled expression ends.
    if (stream != nullptr)
    {
        const qel_base::TextStreamPosition position = stream->Tell();
        mFunction.sourceInfo.filename = stream->name();
        mFunction.sourceInfo.fileOffset = std::uint64_t(position.offset);
        mFunction.sourceInfo.fileLine = std::uint64_t(position.line);
    }
    if (local)
        mFunction.flags = 2;
}

// --------------------------------------------------------------------------
// Parameters

void FunctionCompiler::ParseParameterList()
{
    // The list is optional. When no parenthesis follows, the token is handed back for the next
    // reader and parameterCount stays 0, which LoadDefaultParameters later turns into x, y and z.
    mParser.Read_Token();
    if (mParser.Token.Token_Id != LEFT_PAREN_TOKEN)
    {
        mParser.Unget_Token();
        return;
    }

    unsigned count = 0;
    for (;;)
    {
        mParser.Read_Token();
        // This is a reference to the parser's current token, so the next Read_Token changes what
        // it shows. The name must be copied into parameterNames before the separator is read.
        const struct Parser::Token& token = mParser.Token;
        // x, y and z arrive as vector function tokens, and u and v have tokens of their own, so
        // these need separate tests. Any other name must be undeclared: an identifier that already
        // has a meaning in the scene is refused.
        const bool isName =
            (token.Token_Id == VECTOR_FUNCTION_TOKEN &&
             (token.Function_Id == X_TOKEN || token.Function_Id == Y_TOKEN || token.Function_Id == Z_TOKEN)) ||
            token.Token_Id == U_TOKEN || token.Token_Id == V_TOKEN || token.Token_Id == UNDECLARED_IDENTIFIER_TOKEN;
        if (!isName)
            mParser.Expectation_Error("Expected", "parameter identifier");
        // Tested before the name is added, so exactly kMaxFunctionParameters names still pass and
        // the next one is the error.
        if (count >= kMaxFunctionParameters)
            mParser.Error("Too many function parameters: at most %u are allowed.", kMaxFunctionParameters);
        mFunction.parameterNames.push_back(token.Token_String != nullptr ? token.Token_String : "");
        ++count;

        mParser.Read_Token();
        if (mParser.Token.Token_Id == RIGHT_PAREN_TOKEN)
            break;
        // After a comma the loop demands another name, so a list with a trailing comma such as
        // "(a, b,)" is refused at the top of the next round.
        if (mParser.Token.Token_Id != COMMA_TOKEN)
            mParser.Expected_Token_Error(RIGHT_PAREN_TOKEN);
    }
    if (count == 0)
        mParser.Error("At least one function parameter is required!");
    mFunction.parameterCount = static_cast<std::uint8_t>(count);
}

// Fills r2, r3 and r4 with the coordinates from the parameter slots, parameter i being frame slot
// i. It is used at the start of the program and again after each call. For parameters (a, y), r3
// is loaded from slot 1, while r2 and r4 become 0.
void FunctionCompiler::LoadDefaultParameters()
{
    // This must happen before Compile reads parameterCount, since the count decides where
    // temporaries begin. After the first pass the count is no longer 0, so later passes leave the
    // list alone.
    if (mFunction.parameterCount == 0)
    {
        mFunction.parameterCount = 3;
        mFunction.parameterNames = {"x", "y", "z"};
    }

    // Notes which of r2, r3 and r4 got a parameter. The others are loaded with 0 below, so an
    // expression that uses z in a function of x and y reads 0 rather than a value left over from a
    // caller or callee.
    bool filled[3] = {false, false, false};
    for (unsigned i = 0; i < mFunction.parameterCount && i < mFunction.parameterNames.size(); ++i)
    {
        const std::string& name = mFunction.parameterNames[i];
        if (name == "x" || name == "u")
        {
            EmitInstruction(kOpLoadLR2, 0, 0, i);
            filled[0] = true;
        }
        else if (name == "y" || name == "v")
        {
            EmitInstruction(kOpLoadLR3, 0, 0, i);
            filled[1] = true;
        }
        else if (name == "z")
        {
            EmitInstruction(kOpLoadLR4, 0, 0, i);
            filled[2] = true;
        }
    }
    const unsigned loads[3] = {kOpLoadKR2, kOpLoadKR3, kOpLoadKR4};
    for (int role = 0; role < 3; ++role)
        if (!filled[role])
            EmitInstruction(loads[role], 0, 0, Constant(0.0));
}

// --------------------------------------------------------------------------
// Words

std::uint32_t FunctionCompiler::EmitInstruction(unsigned operation, unsigned source, unsigned destination,
                                                std::uint32_t operand)
{
    // Jumps carry instruction indices as operands, so the program length is held to the same bound
    // as the operands. Otherwise a late instruction could not be reached by a jump.
    if (ProgramLength() >= kMaxFunctionOperand || operand > kMaxFunctionOperand)
        mParser.Error("Function too complex!");
    // The operation takes the low 12 bits and the operand the bits above. Loading constant 5 into
    // r5 gives 0x5000 | 0x26D = 0x526D. The callers here pass 0 for both registers, because the
    // operation names already contain them.
    const FunctionInstruction word = ((operation | (8 * source) | destination) & 0xFFF) | (operand << 12);
    mFunction.program.push_back(word);
    // The index of the new word, which callers keep for a placeholder so that PatchInstruction can
    // find it again.
    return ProgramLength() - 1;
}

// Replaces a word emitted earlier, once the jump target or frame size it needs is known. The
// program keeps its length, so indices already used in other jumps stay right.
void FunctionCompiler::PatchInstruction(std::uint32_t index, unsigned operation, std::uint32_t operand)
{
    if (index >= ProgramLength())
        mParser.Error("Internal function compiler failed in 'compile_instruction'.");
    mFunction.program[index] = (operation & 0xFFF) | (operand << 12);
}

std::uint32_t FunctionCompiler::Constant(double value)
{
    return mVM.AddConstant(value);
}

// --------------------------------------------------------------------------
// The program

void FunctionCompiler::Compile(ExprNode* tree)
{
    // An internal reference is handled at the root of the tree alone; deeper down, CompileElement
    // emits nothing for it.
    if (tree != nullptr && tree->kind == kExprInternal)
    {
        // The whole function is one internal routine; it needs no frame of
        // its own.
        const bool vector = mFunction.resultCount != 0;
        const std::int32_t n = tree->internalNumber;
        const std::int32_t limit =
            vector ? std::int32_t(kInternalVectorFunctions) : std::int32_t(kInternalScalarFunctions);
        // The number comes from the scene and indexes the tables below, so it is checked against
        // the table that matches the kind of function, negative values included.
        if (n < 0 || n >= limit)
            mParser.Error("Function 'internal(%d)' does not exist.", n);
        EmitInstruction(vector ? kOpInternalVector : kOpInternalScalar, 0, 0, std::uint32_t(n));
        mFunction.parameterCount = static_cast<std::uint8_t>(vector ? InternalVectorTable[n].parameterCount
                                                                    : InternalScalarTable[n].parameterCount);
    }
    else
    {
        // The frame size is known only after the whole tree is compiled, yet it must be reserved
        // before the first slot is used. The placeholder keeps the first word free for it.
        const std::uint32_t reserve = EmitInstruction(kOpPlaceholder, 0, 0, 0);
        LoadDefaultParameters();
        mAccumulatorDepth = 0;
        // Temporaries start right after the parameters, so a spill cannot overwrite a parameter
        // that is read later. A function of three parameters that needs no temporaries reserves 3
        // slots.
        mMaxFrameUse = mTemporaryBase = mFunction.parameterCount;
        if (tree != nullptr)
            CompileTree(tree);
        PatchInstruction(reserve, kOpReserve, mMaxFrameUse);
    }
    // The final return also gives forward jumps a target: a select at the very end of the
    // expression jumps to ProgramLength(), which is where this word goes.
    EmitInstruction(kOpReturn, 0, 0, 0);
    mFunction.program.shrink_to_fit();
}

// --------------------------------------------------------------------------
// Accumulators

std::uint32_t FunctionCompiler::PushAccumulator()
{
    // Frees r5 for a new chain by saving the chain that is still open. With d chains open, nothing
    // is saved for d = 0, r6 takes r5 for 1, r7 for 2, and a frame slot for 3 or more. The
    // returned slot must be given to the matching PopAccumulator; it is 0 and unused when a
    // register was enough.
    const std::uint32_t d = mAccumulatorDepth;
    const std::uint32_t slot = d >= 3 ? Spill_Slot(mTemporaryBase, d) : 0;
    if (d == 1)
        EmitInstruction(kOpMoveR6R5, 0, 0, 0);
    else if (d == 2)
        EmitInstruction(kOpMoveR7R5, 0, 0, 0);
    else if (d >= 3)
    {
        EmitInstruction(kOpStoreLR5, 0, 0, slot);
        // Slots are numbered from 0, so using slot n needs a frame of n + 1.
        mMaxFrameUse = std::max(mMaxFrameUse, slot + 1);
    }
    ++mAccumulatorDepth;
    return slot;
}

void FunctionCompiler::PopAccumulator(std::uint32_t slot)
{
    // The depth is lowered first, so that d has the value it had in the matching PushAccumulator
    // and the same register or slot is chosen. Pushes and pops must nest strictly. r0 is left
    // alone, because it carries the result of the chain just closed.
    const std::uint32_t d = --mAccumulatorDepth;
    if (d == 1)
        EmitInstruction(kOpMoveR5R6, 0, 0, 0);
    else if (d == 2)
        EmitInstruction(kOpMoveR5R7, 0, 0, 0);
    else if (d >= 3)
        EmitInstruction(kOpLoadLR5, 0, 0, slot);
}

// --------------------------------------------------------------------------
// Trees

void FunctionCompiler::CompileTree(ExprNode* node)
{
    // Whatever the node is, its value ends up in r0 and the open accumulators are as before. A
    // lone leaf or call writes r0 directly and needs no accumulator of its own.
    if (!Is_Chain_Element(node))
    {
        CompileElement(node);
        return;
    }
    const std::uint32_t slot = PushAccumulator();
    // A chain is folded from left to right in r5. For a - b * 2 with the product as a nested
    // chain, r5 takes a, the inner chain saves it in r6 and leaves b * 2 in r0, the pop brings a
    // back, and r0 is subtracted from it.
    for (ExprNode* element = node; element != nullptr; element = element->next)
        CompileElement(element);
    EmitInstruction(kOpMoveR0R5, 0, 0, 0);
    PopAccumulator(slot);
}

void FunctionCompiler::CompileElement(ExprNode* element)
{
    ExprNode* operand = element->child;
    if (operand != nullptr)
    {
        // A constant right operand is folded into the instruction and never loaded into r0. This
        // also lets CompileConstantOperand drop steps without effect and use r0 as a scratch
        // register.
        if (operand->kind == kExprConstant &&
            (element->kind == kExprAdd || element->kind == kExprSubtract || element->kind == kExprMultiply ||
             element->kind == kExprDivide || element->kind == kExprPower))
        {
            CompileConstantOperand(element->kind, operand->number);
            return;
        }
        // The child of a call is its argument list, which CompileCall compiles in the order it
        // needs. For other elements the child is the right operand, and it is in r0 when the
        // switch is reached, with the left one in r5.
        if (element->kind != kExprCall)
            CompileTree(operand);
    }

    switch (element->kind)
    {
    case kExprFirst:
        EmitInstruction(kOpMoveR5R0, 0, 0, 0);
        break;
    case kExprEqual:
        // r5 is the left operand, so the codes tested by the set instructions read as left against
        // right, in the order written in the scene.
        EmitInstruction(kOpCompareR0R5, 0, 0, 0);
        EmitInstruction(kOpSetEqualR5, 0, 0, 0);
        break;
    case kExprNotEqual:
        EmitInstruction(kOpCompareR0R5, 0, 0, 0);
        EmitInstruction(kOpSetNotEqualR5, 0, 0, 0);
        break;
    case kExprLess:
        EmitInstruction(kOpCompareR0R5, 0, 0, 0);
        EmitInstruction(kOpSetLessR5, 0, 0, 0);
        break;
    case kExprLessEqual:
        EmitInstruction(kOpCompareR0R5, 0, 0, 0);
        EmitInstruction(kOpSetLessEqualR5, 0, 0, 0);
        break;
    case kExprGreater:
        EmitInstruction(kOpCompareR0R5, 0, 0, 0);
        EmitInstruction(kOpSetGreaterR5, 0, 0, 0);
        break;
    case kExprGreaterEqual:
        EmitInstruction(kOpCompareR0R5, 0, 0, 0);
        EmitInstruction(kOpSetGreaterEqualR5, 0, 0, 0);
        break;
    case kExprAdd:
        EmitInstruction(kOpAddR5R0, 0, 0, 0);
        break;
    case kExprSubtract:
        EmitInstruction(kOpSubR5R0, 0, 0, 0);
        break;
    case kExprMultiply:
        EmitInstruction(kOpMulR5R0, 0, 0, 0);
        break;
    case kExprDivide:
        // The mark comes while r0 still holds the divisor; mod and div do the same in CompileCall.
        EmitInstruction(kOpMarkDivision, 0, 0, 0);
        EmitInstruction(kOpDivR5R0, 0, 0, 0);
        break;
    case kExprOr:
        // Both sides are turned into 0 or 1 before they are added. Adding raw values would make 1
        // | -1 come out as 0. The last step brings the sum 2 back to 1.
        EmitInstruction(kOpBoolR5, 0, 0, 0);
        EmitInstruction(kOpBoolR0, 0, 0, 0);
        EmitInstruction(kOpAddR5R0, 0, 0, 0);
        EmitInstruction(kOpBoolR5, 0, 0, 0);
        break;
    case kExprAnd:
        // With both sides reduced to 0 or 1 the product is already a truth value, so no further
        // step is needed.
        EmitInstruction(kOpBoolR5, 0, 0, 0);
        EmitInstruction(kOpBoolR0, 0, 0, 0);
        EmitInstruction(kOpMulR5R0, 0, 0, 0);
        break;
    case kExprPower:
        EmitInstruction(kOpMarkPower + 5, 0, 0, 0);
        // The exponent must leave r0 before the base from r5 is moved in. The result comes back in
        // r0 and returns to r5, where the next element of the chain expects it.
        EmitInstruction(kOpMoveR1R0, 0, 0, 0);
        EmitInstruction(kOpMoveR0R5, 0, 0, 0);
        EmitInstruction(kOpBinaryMath, 0, 0, kBinaryPow);
        EmitInstruction(kOpMoveR5R0, 0, 0, 0);
        break;
    case kExprNegate:
        EmitInstruction(kOpNegR5R0, 0, 0, 0);
        break;
    case kExprConstant:
        EmitInstruction(kOpLoadKR0, 0, 0, Constant(element->number));
        break;
    case kExprVariable:
        CompileVariable(element);
        break;
    case kExprMemberName:
        CompileMember(element);
        break;
    case kExprCall:
        CompileCall(element);
        break;
    default:
        // Groups, member dots and internal references emit nothing of
        // their own.
        break;
    }
}

void FunctionCompiler::CompileConstantOperand(std::int32_t kind, double c)
{
    switch (kind)
    {
    case kExprAdd:
        // Adding or subtracting 0 and multiplying or dividing by 1 leave r5 unchanged, so no
        // instruction is emitted for them.
        if (c != 0.0)
            EmitInstruction(kOpAddKR5, 0, 0, Constant(c));
        return;
    case kExprSubtract:
        if (c != 0.0)
            EmitInstruction(kOpSubKR5, 0, 0, Constant(c));
        return;
    case kExprMultiply:
        if (c != 1.0)
            EmitInstruction(kOpMulKR5, 0, 0, Constant(c));
        return;
    case kExprDivide:
        // Caught while compiling, since the reciprocal below is computed here. A divisor that is
        // not a plain constant is left to the division instruction. For a constant such as 4, r5
        // is multiplied by 0.25.
        if (c == 0.0)
            mParser.Error("Division by zero.");
        // Division by a constant is multiplication by its reciprocal.
        if (c != 1.0)
            EmitInstruction(kOpMulKR5, 0, 0, Constant(1.0 / c));
        return;
    default:
        break;
    }

    // Powers: small whole exponents become multiplications.
    if (c == 0.0)
    {
        // The base has already been evaluated into r5 and is overwritten, so the result is 1 for
        // every base, 0 included.
        EmitInstruction(kOpLoadKR5, 0, 0, Constant(1.0));
        mParser.Warning("Zero power optimised to constant 1.0!");
    }
    else if (c == 2.0)
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
    else if (c == 3.0)
    {
        // r0 keeps x while r5 goes from x to x^2 to x^3.
        EmitInstruction(kOpMoveR0R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R0, 0, 0, 0);
        EmitInstruction(kOpMulR5R0, 0, 0, 0);
    }
    else if (c == 4.0)
    {
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
    }
    else if (c == 5.0)
    {
        // r0 keeps x while r5 is squared twice to x^4; the last product gives x^5.
        EmitInstruction(kOpMoveR0R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R0, 0, 0, 0);
    }
    else if (c == 6.0)
    {
        // r5 becomes x^4, then r0 is squared to x^2, and their product is x^6.
        EmitInstruction(kOpMoveR0R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR0R0, 0, 0, 0);
        EmitInstruction(kOpMulR5R0, 0, 0, 0);
    }
    else if (c == 7.0)
    {
        // r5 becomes x^4 and then x^5 while r0 is still x. Only after that is r0 squared, so that
        // the last step gives x^5 * x^2 = x^7; squaring it earlier would give x^8.
        EmitInstruction(kOpMoveR0R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R0, 0, 0, 0);
        EmitInstruction(kOpMulR0R0, 0, 0, 0);
        EmitInstruction(kOpMulR5R0, 0, 0, 0);
    }
    else if (c == 8.0)
    {
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
        EmitInstruction(kOpMulR5R5, 0, 0, 0);
    }
    else
    {
        // All other exponents, among them 1, negative and fractional ones, go through the general
        // power, with the same register moves as in CompileElement.
        EmitInstruction(kOpLoadKR0, 0, 0, Constant(c));
        EmitInstruction(kOpMarkPower + 5, 0, 0, 0);
        EmitInstruction(kOpMoveR1R0, 0, 0, 0);
        EmitInstruction(kOpMoveR0R5, 0, 0, 0);
        EmitInstruction(kOpBinaryMath, 0, 0, kBinaryPow);
        EmitInstruction(kOpMoveR5R0, 0, 0, 0);
    }
}

// --------------------------------------------------------------------------
// Leaves

void FunctionCompiler::CompileVariable(const ExprNode* node)
{
    // Leaves the value of the name in r0. The order of the lookups decides which meaning wins:
    // coordinates first, then loop variables, then parameters.
    const std::string& name = node->name;
    // The coordinate names always mean the coordinate registers.
    if (name == "x" || name == "u")
    {
        EmitInstruction(kOpMoveR0R2, 0, 0, 0);
        return;
    }
    if (name == "y" || name == "v")
    {
        EmitInstruction(kOpMoveR0R3, 0, 0, 0);
        return;
    }
    if (name == "z")
    {
        EmitInstruction(kOpMoveR0R4, 0, 0, 0);
        return;
    }
    // The innermost local of that name, then the first parameter.
    for (std::size_t i = mFunction.localNames.size(); i-- > 0;)
        if (mFunction.localNames[i] == name)
        {
            // The search runs from the newest local back, so in a sum nested in another sum with
            // the same variable name the inner variable hides the outer one.
            EmitInstruction(kOpLoadLR0, 0, 0, mFunction.localSlots[i]);
            return;
        }
    for (unsigned i = 0; i < mFunction.parameterCount && i < mFunction.parameterNames.size(); ++i)
        if (mFunction.parameterNames[i] == name)
        {
            EmitInstruction(kOpLoadLR0, 0, 0, i);
            return;
        }
    mParser.Expectation_Error("Expected", "parameter identifier or floating-point constant identifier");
}

void FunctionCompiler::CompileMember(const ExprNode* node)
{
    // The frame base that the vector call before it used.
    const std::uint32_t d = mAccumulatorDepth;
    // Must stay equal to b in CompileFunctionCall, computed from the same depth and base; a change
    // to the frame layout there has to be repeated here. With d = 1 and a temporary base of 3, b
    // is 2 + 0 + 3 = 5. The results are still in the frame after the call, starting at this slot.
    const std::uint32_t b = std::min<std::uint32_t>(d + 1, 3) + (d > 2 ? d - 2 : 0) + mTemporaryBase;
    const std::string& name = node->name;
    std::uint32_t component;
    if (name == "x" || name == "u" || name == "red")
        component = 0;
    else if (name == "y" || name == "v" || name == "green")
        component = 1;
    else if (name == "z" || name == "blue")
        component = 2;
    else if (name == "t" || name == "filter")
        component = 3;
    else if (name == "transmit")
        component = 4;
    else if (name == "gray" || name == "grey")
    {
        // The three weights add up to 1, so a colour with equal components keeps its value as
        // grey. r5 collects the sum while r0 holds each further term.
        EmitInstruction(kOpLoadLR5, 0, 0, b);
        EmitInstruction(kOpMulKR5, 0, 0, Constant(0.297));
        EmitInstruction(kOpLoadLR0, 0, 0, b + 1);
        EmitInstruction(kOpMulKR0, 0, 0, Constant(0.589));
        EmitInstruction(kOpAddR5R0, 0, 0, 0);
        EmitInstruction(kOpLoadLR0, 0, 0, b + 2);
        EmitInstruction(kOpMulKR0, 0, 0, Constant(0.114));
        EmitInstruction(kOpAddR5R0, 0, 0, 0);
        return;
    }
    else if (name == "hf")
    {
        // The height-field value of a colour: red plus green / 255.
        EmitInstruction(kOpLoadLR5, 0, 0, b);
        EmitInstruction(kOpLoadLR0, 0, 0, b + 1);
        EmitInstruction(kOpMulKR0, 0, 0, Constant(0.00392156862745098));
        EmitInstruction(kOpAddR5R0, 0, 0, 0);
        // Brings the largest value back to about 1: for red and green both 1, the sum 1.00392
        // times 0.996093 is 0.999999.
        EmitInstruction(kOpMulKR5, 0, 0, Constant(0.996093));
        return;
    }
    else
        mParser.Error("Invalid member access: Valid member names are x, y, z, t, u, v,\n"
                      "red, green, blue, grey, filter and transmit.");
    // The component replaces the value that the vector call itself left in the accumulator;
    // CompileTree moves it to r0 when the chain ends.
    EmitInstruction(kOpLoadLR5, 0, 0, b + component);
}

// --------------------------------------------------------------------------
// Calls

void FunctionCompiler::CompileSecondArgument(ExprNode* argument)
{
    const std::uint32_t slot = PushAccumulator();
    EmitInstruction(kOpMoveR5R0, 0, 0, 0);
    CompileTree(argument);
    EmitInstruction(kOpMoveR1R5, 0, 0, 0);
    PopAccumulator(slot);
}

void FunctionCompiler::CompileCall(ExprNode* node)
{
    ExprNode* arguments = node->child;
    const unsigned count = Count_Arguments(arguments);
    // Checked first, because every branch below compiles or inspects the first argument without
    // testing it for null.
    if (count == 0)
        mParser.Error("Invalid number of parameters: At least one parameter expected!");
    const char* name = node->name.c_str();
    const std::int32_t keyword = node->keyword;

    const int unary = Unary_Math_Index(keyword);
    // These take their argument in r0 and give their result there, so the open accumulators are
    // not touched.
    const bool oneArgument = unary >= 0 || keyword == LN_TOKEN || keyword == LOG_TOKEN || keyword == ABS_TOKEN ||
                             keyword == SQR_TOKEN || keyword == RADIANS_TOKEN || keyword == DEGREES_TOKEN;
    if (oneArgument)
    {
        CompileTree(arguments);
        if (unary >= 0)
            EmitInstruction(kOpUnaryMath, 0, 0, unsigned(unary));
        else if (keyword == LN_TOKEN || keyword == LOG_TOKEN)
        {
            EmitInstruction(kOpMarkLogarithm, 0, 0, 0);
            EmitInstruction(kOpUnaryMath, 0, 0, keyword == LN_TOKEN ? kUnaryLn : kUnaryLog);
        }
        else if (keyword == ABS_TOKEN)
            EmitInstruction(kOpAbsR0R0, 0, 0, 0);
        else if (keyword == SQR_TOKEN)
            EmitInstruction(kOpMulR0R0, 0, 0, 0);
        else if (keyword == RADIANS_TOKEN)
            EmitInstruction(kOpMulKR0, 0, 0, Constant(kDegreesToRadians));
        else
            EmitInstruction(kOpMulKR0, 0, 0, Constant(kRadiansToDegrees));
        if (count > 1)
            mParser.Error("Invalid number of parameters for '%s': Only one parameter expected!", name);
        return;
    }

    switch (keyword)
    {
    case ATAN2_TOKEN:
    case MOD_TOKEN:
    case DIV_TOKEN:
    case POW_TOKEN:
    {
        if (count == 1)
            mParser.Error("Invalid number of parameters for '%s': Two parameters expected!", name);
        if (count > 2)
            mParser.Error("Invalid number of parameters for '%s': Only two parameters expected!", name);
        // r1 := the second argument, r0 := the first.
        CompileTree(arguments->next);
        if (keyword == MOD_TOKEN || keyword == DIV_TOKEN)
            EmitInstruction(kOpMarkDivision, 0, 0, 0);
        const std::uint32_t slot = PushAccumulator();
        EmitInstruction(kOpMoveR5R0, 0, 0, 0);
        CompileTree(arguments);
        EmitInstruction(kOpMoveR1R5, 0, 0, 0);
        PopAccumulator(slot);
        unsigned operation = kBinaryPow;
        if (keyword == ATAN2_TOKEN)
            operation = kBinaryAtan2;
        else if (keyword == MOD_TOKEN)
            operation = kBinaryMod;
        else if (keyword == DIV_TOKEN)
            operation = kBinaryDiv;
        else
            EmitInstruction(kOpMarkPower + 1, 0, 0, 0);
        EmitInstruction(kOpBinaryMath, 0, 0, operation);
        return;
    }

    case MIN_TOKEN:
    case MAX_TOKEN:
    {
        if (count == 1)
            mParser.Error("Invalid number of parameters for '%s': At least two parameters expected!", name);
        // The first argument starts as the value so far, and each further one is compared with it,
        // so any number of arguments from two up works.
        CompileTree(arguments);
        for (ExprNode* argument = arguments->next; argument != nullptr; argument = argument->next)
        {
            // r0 := the argument, r1 := the value so far; keep the smaller
            // (larger) in r0.
            const std::uint32_t slot = PushAccumulator();
            EmitInstruction(kOpMoveR5R0, 0, 0, 0);
            CompileTree(argument);
            EmitInstruction(kOpMoveR1R5, 0, 0, 0);
            PopAccumulator(slot);
            EmitInstruction(kOpCompareR0R1, 0, 0, 0);
            // The jump skips the move after it: emitted at index n, it goes to n + 2. For min(3,
            // 5), r0 is 5 and r1 is 3, so the code is 2, the jump is not taken and r0 becomes 3.
            // For min(5, 3) the code is 0 and r0 keeps 3.
            EmitInstruction(keyword == MIN_TOKEN ? kOpJumpIfLess : kOpJumpIfGreater, 0, 0, ProgramLength() + 2);
            EmitInstruction(kOpMoveR0R1, 0, 0, 0);
        }
        return;
    }

    case SELECT_TOKEN:
        CompileSelect(arguments, count);
        return;

    case SUM_TOKEN:
        CompileSumProd(arguments, count, 0.0, kOpAddR5R0);
        return;
    case PROD_TOKEN:
        CompileSumProd(arguments, count, 1.0, kOpMulR5R0);
        return;

    case FUNCTION_IDENTIFIER_TOKEN:
    case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
        CompileFunctionCall(node, count);
        return;

    default:
        mParser.Expectation_Error("Expected", "function identifier");
    }
}

void FunctionCompiler::CompileSelect(ExprNode* arguments, unsigned count)
{
    // The counts are checked before the list is walked, since b and c are followed through `next`
    // below. With three arguments d is null, and c then serves for zero as well as for positive
    // values.
    if (count < 3)
        mParser.Error("Invalid number of parameters: Three or four parameters expected!");
    if (count > 4)
        mParser.Error("Invalid number of parameters: Only three or four parameters expected!");
    ExprNode* a = arguments;
    ExprNode* b = a->next;
    ExprNode* c = b->next;
    ExprNode* d = c->next;

    // The code becomes 2 when a < 0, 1 when a = 0 and 0 when a > 0 (or NaN).
    CompileTree(a);
    EmitInstruction(kOpCompareKR0, 0, 0, Constant(0.0));
    // Both jumps test the code of the one comparison, so nothing that compares may be emitted
    // between them. Code 1 falls through both to the third argument, which is why c is compiled
    // before b.
    const std::uint32_t whenNegative = EmitInstruction(kOpPlaceholder, 0, 0, 0);
    const std::uint32_t whenPositive = d != nullptr ? EmitInstruction(kOpPlaceholder, 0, 0, 0) : 0;
    CompileTree(c);
    const std::uint32_t afterZero = EmitInstruction(kOpPlaceholder, 0, 0, 0);
    CompileTree(b);
    std::uint32_t afterNegative = 0;
    if (d != nullptr)
    {
        afterNegative = EmitInstruction(kOpPlaceholder, 0, 0, 0);
        CompileTree(d);
    }
    // The targets are known only now. In the program the order is c, jump to the end, b, jump to
    // the end, d, so the word after each jump to the end is where the next branch starts. Each
    // branch leaves its value in r0, and just one of them runs.
    PatchInstruction(whenNegative, kOpJumpIfGreater, afterZero + 1);
    PatchInstruction(afterZero, kOpJump, ProgramLength());
    if (d != nullptr)
    {
        PatchInstruction(whenPositive, kOpJumpIfLess, afterNegative + 1);
        PatchInstruction(afterNegative, kOpJump, ProgramLength());
    }
}

// Compiles a loop for sum and prod, which differ in the start value and in the operation that
// joins r0 to r5. For sum(i, 1, 3, i * i) the running value goes 0, 1, 5, 14. When the start is
// above the end the body never runs and the result is `start`: 0 for sum, 1 for prod.
void FunctionCompiler::CompileSumProd(ExprNode* arguments, unsigned count, double start, unsigned operation)
{
    if (count < 4)
        mParser.Error("Invalid number of parameters: Four parameters expected!");
    if (count > 4)
        mParser.Error("Invalid number of parameters: Only four parameters expected!");
    if (mFunction.localCount >= kMaxFunctionLocals)
        mParser.Error("Too many local variables!");

    // The first argument must be a plain name: a group holding a variable,
    // possibly as the one element of a chain.
    const ExprNode* variable = arguments->child;
    if (variable != nullptr && variable->kind == kExprFirst && variable->next == nullptr)
        variable = variable->child;
    if (variable == nullptr || variable->kind != kExprVariable || variable->next != nullptr)
        mParser.Error("Local variable name expected!");
    ExprNode* from = arguments->next;
    ExprNode* to = from->next;
    ExprNode* expression = to->next;

    // Three slots from e: the running value, the loop variable and the end.
    const std::uint32_t slot = PushAccumulator();
    const std::uint32_t depth = mAccumulatorDepth;
    const std::uint32_t t = mTemporaryBase;
    // Skips the spills that are already in use. At depth 4 the push has just filled slot t, so e
    // is t + 1; up to depth 3 no slot is taken and e is t.
    const std::uint32_t e = depth < 3 ? t : t + depth - 3;
    mMaxFrameUse = std::max(mMaxFrameUse, e + 3);
    // The first push at this depth spills to t + (e - t + 6) - 3 = e + 3, just past the three loop
    // slots. As the depth is above 2, inner chains also leave r6 and r7 alone, which may hold
    // accumulators from outside the loop.
    mAccumulatorDepth = e - t + 6; // later spills go above e + 2

    ++mFunction.localCount;
    // The slot is counted from the start of the frame, so the variable is still found while the
    // arguments of a call in the body are compiled: mTemporaryBase moves then, but the frame
    // itself moves only after the arguments are stored.
    mFunction.localSlots.push_back(e + 1);
    mFunction.localNames.push_back(variable->name);

    EmitInstruction(kOpLoadKR5, 0, 0, Constant(start));
    EmitInstruction(kOpStoreLR5, 0, 0, e);
    CompileTree(from);
    EmitInstruction(kOpStoreLR0, 0, 0, e + 1);
    // The end is evaluated once, before the loop, and not again on each round.
    CompileTree(to);
    EmitInstruction(kOpStoreLR0, 0, 0, e + 2);

    // Loop while the variable is not above the end.
    const std::uint32_t head = ProgramLength();
    // Each round starts from the frame slots, since the body is free to use r0 and r5. The
    // comparison gives code 0 when the variable in r5 is above the end in r0, and that is the code
    // the exit jump tests.
    EmitInstruction(kOpLoadLR5, 0, 0, e + 1);
    EmitInstruction(kOpLoadLR0, 0, 0, e + 2);
    EmitInstruction(kOpCompareR0R5, 0, 0, 0);
    const std::uint32_t exit = EmitInstruction(kOpPlaceholder, 0, 0, 0);
    CompileTree(expression);
    // The running value is fetched after the body, which leaves its own value in r0, and is stored
    // again before r5 is needed for the variable.
    EmitInstruction(kOpLoadLR5, 0, 0, e);
    EmitInstruction(operation, 0, 0, 0);
    EmitInstruction(kOpStoreLR5, 0, 0, e);
    EmitInstruction(kOpLoadLR5, 0, 0, e + 1);
    EmitInstruction(kOpAddKR5, 0, 0, Constant(1.0));
    EmitInstruction(kOpStoreLR5, 0, 0, e + 1);
    EmitInstruction(kOpJump, 0, 0, head);
    PatchInstruction(exit, kOpJumpIfLess, ProgramLength());

    // The result is loaded before the pop, which restores r5 and does not touch r0. The depth is
    // set back first, so that the pop matches the push at the top.
    EmitInstruction(kOpLoadLR0, 0, 0, e);
    --mFunction.localCount;
    mFunction.localSlots.pop_back();
    mFunction.localNames.pop_back();
    mAccumulatorDepth = depth;
    PopAccumulator(slot);
}

void FunctionCompiler::CompileFunctionCall(ExprNode* node, unsigned count)
{
    const bool vector = node->keyword == VECTOR_FUNCTION_IDENTIFIER_TOKEN;
    const std::uint32_t callee = node->functionIndex;
    // The name still denotes the function declared before this one: the
    // call goes there (no function can call itself).
    if (!mFunction.sourceInfo.name.empty() && node->name == mFunction.sourceInfo.name)
        mParser.Possible_Error("Recursive function calls are not allowed!");

    // The figures are copied out, so that no reference into the machine is held while the
    // arguments are compiled.
    std::uint32_t parameters, results, calleeDepth;
    {
        const CompiledFunction& target = mVM.GetFunction(callee);
        parameters = target.parameterCount;
        results = vector ? target.resultCount : 0;
        calleeDepth = target.callDepth;
    }
    // The depth of a function is one more than that of its deepest callee, so the longest chain of
    // calls is known while compiling and can be refused here.
    if (calleeDepth + 1 > kMaxFunctionCallDepth)
        mParser.Error("Function calls nested too deeply: at most %u levels are allowed.", kMaxFunctionCallDepth);

    // Save the open accumulators above the spills; the callee's frame
    // starts after them.
    const std::uint32_t d = mAccumulatorDepth;
    const std::uint32_t t = mTemporaryBase;
    // Frame layout for a call with d = 1 and t = 3: f is 3, r5 goes to slot 3 and r6 to slot 4, so
    // b is 5. A scalar callee with two parameters then finds its arguments in slots 5 and 6, and
    // temporaries needed by the arguments start at 7.
    const std::uint32_t f = (d > 2 ? d - 2 : 0) + t;
    EmitInstruction(kOpStoreLR5, 0, 0, f);
    if (d > 0)
        EmitInstruction(kOpStoreLR6, 0, 0, f + 1);
    if (d > 1)
        EmitInstruction(kOpStoreLR7, 0, 0, f + 2);
    const std::uint32_t b = f + std::min<std::uint32_t>(d + 1, 3);

    // The arguments are compiled as if nothing were open: r5 to r7 are saved, so depth 0 may reuse
    // them, and the raised base keeps spills and nested calls above the arguments already stored.
    mTemporaryBase = b + results + parameters;
    mMaxFrameUse = std::max(mMaxFrameUse, mTemporaryBase);
    mAccumulatorDepth = 0;
    std::uint32_t k = 0;
    for (ExprNode* argument = node->child; argument != nullptr; argument = argument->next, ++k)
    {
        CompileTree(argument);
        // For a vector callee the slots from b up to the arguments are left for the results, which
        // CompileMember reads after the call. For a scalar callee `results` is 0 and the arguments
        // begin at b.
        EmitInstruction(kOpStoreLR0, 0, 0, b + results + k);
    }
    if (count != parameters)
        mParser.Error("Invalid number of parameters: %u supplied, %u required!", count, parameters);
    // The caller's base and depth must be back before the rest of the expression is compiled; a
    // member name after this call derives the same b from them.
    mTemporaryBase = t;
    mAccumulatorDepth = d;

    // Moving the frame up by b turns the caller's slot b into the callee's slot 0, so a scalar
    // callee reads its first argument as parameter 0. The same b has to be taken off afterwards,
    // or every later slot of the caller would be wrong.
    EmitInstruction(kOpFrameUp, 0, 0, b);
    EmitInstruction(kOpCall, 0, 0, callee);
    // The call instruction holds a reference of its own on the callee.
    mVM.GetFunctionAndReference(callee);
    mFunction.callDepth = std::max(mFunction.callDepth, calleeDepth + 1);
    EmitInstruction(kOpFrameDown, 0, 0, b);

    // The reloads, including those of r2 to r4, leave r0 alone, because it carries the scalar
    // result of the call.
    EmitInstruction(kOpLoadLR5, 0, 0, f);
    if (d > 0)
        EmitInstruction(kOpLoadLR6, 0, 0, f + 1);
    if (d > 1)
        EmitInstruction(kOpLoadLR7, 0, 0, f + 2);
    // The callee has overwritten r2 to r4.
    LoadDefaultParameters();
}

} // namespace qel
