// The expression trees of user-defined function bodies and the table that
// drives their operator-precedence parser (Parser::Parse_Function_Expression).
//
// An expression is a group node whose child is a chain: sibling elements of
// one precedence, the first of kind kExprFirst, each later one carrying the
// operator that combines its operand with the value so far, left to right.
// An element's child is its operand: a leaf, a call, a group or a chain of
// higher precedence. A call's child is its list of arguments, each a group,
// linked through next. Precedence levels: 5 "|", 10 "&", 15 comparisons,
// 20 "+" and "-", 25 "*" and "/", 40 unary "-", 45 member dot, 50 call,
// 60 member name, 10000 a parenthesised group.
//
// A tree lives only while one function is parsed, optimised and compiled.
#ifndef QEL_PARSER_FNSYNTAX_H
#define QEL_PARSER_FNSYNTAX_H

#include <cstdint>
#include <string>

namespace qel
{

class FunctionVM;

/// Node kinds; the operator kinds 1 to 16 are chain elements.
enum ExprNodeKind : std::int32_t
{
    kExprEqual = 1,
    kExprNotEqual = 2,
    kExprLess = 3,
    kExprLessEqual = 4,
    kExprGreater = 5,
    kExprGreaterEqual = 6,
    kExprAdd = 7,
    kExprSubtract = 8,
    kExprOr = 9,
    kExprMultiply = 10,
    kExprDivide = 11,
    kExprAnd = 12,
    kExprPower = 13,  ///< only made by the optimiser from a call of pow
    kExprNegate = 14, ///< unary "-"
    kExprNot = 15,    ///< reserved: the parser rejects "!"
    kExprFirst = 16,  ///< first element of a chain
    kExprGroup = 17,  ///< an expression's root, a parenthesised part, an argument
    kExprConstant = 18,
    kExprVariable = 19, ///< a parameter, x y z u v, or a local of sum and prod
    kExprMemberDot = 20,
    kExprMemberName = 21,
    kExprCall = 22,
    kExprInternal = 23, ///< a reference to an internal function
};

/// Precedence of a parenthesised group.
constexpr std::int32_t kExprGroupPrecedence = 10000;

/// One node; every node is a heap record of its own.
struct ExprNode
{
    ExprNode* parent = nullptr;   ///< the node whose child list holds this one
    ExprNode* child = nullptr;    ///< operand, argument list or sub-expression
    ExprNode* previous = nullptr; ///< in the same chain or argument list
    ExprNode* next = nullptr;
    std::int32_t precedence = 0;
    std::int32_t kind = 0;
    double number = 0.0;             ///< of a constant
    std::string name;                ///< of a variable, a member or a call
    std::int32_t internalNumber = 0; ///< of an internal reference
    /// Of a call: the called keyword's token id, or 513 for a user float
    /// function and 514 for a user vector function.
    std::int32_t keyword = 0;
    /// Of a call of a user function: its index in the VM; the node holds one
    /// reference on it.
    std::uint32_t functionIndex = 0;
};

/// Whether the node is an element of an operator chain.
inline bool Is_Chain_Element(const ExprNode* node)
{
    return node->kind >= kExprEqual && node->kind <= kExprFirst;
}

/// Frees a node with its whole subtree and every node after it in its
/// chain; each call of a user function first gives back its reference.
/// Null is ignored.
void Free_Function_Expression(FunctionVM& vm, ExprNode* tree);
/// Frees one node with its subtree, but not the nodes after it.
void Free_Function_Node(FunctionVM& vm, ExprNode* node);

// --------------------------------------------------------------------------
// The parser's action table

/// Matches any token class.
constexpr std::int32_t kAnyFunctionToken = 577;

enum FunctionExpressionAction : std::int32_t
{
    kFnActionOperator,
    kFnActionLeaf,
    kFnActionCall,
    kFnActionGroup,
    kFnActionSkip,
    kFnActionEnd,
    kFnActionError,
};

/// One row: in `state`, a token of class `token` (or any) runs `action`
/// with `argument` and moves to `nextState` (-1 keeps the state).
struct FunctionExpressionRow
{
    std::int32_t state;
    std::int32_t token;
    FunctionExpressionAction action;
    std::int32_t nextState;
    std::int32_t argument;
};

constexpr int kFunctionExpressionRows = 38;
extern const FunctionExpressionRow FunctionExpressionActionTable[kFunctionExpressionRows];

/// The first row of a state.
int Function_Expression_First_Row(std::int32_t state);
/// What the error action of a state says was expected.
const char* Function_Expression_Expected(std::int32_t state);

} // namespace qel

#endif
