// The function expression table and the freeing of expression trees.
#include "parser/fnsyntax.h"

#include "backend/vm/fnqelfpu.h"
#include "parser/reservedwords.h"

namespace qel
{

// Rows are grouped by state (in the order 5, 10, 15, 20, 25, 35, 45, 40, 50,
// 55, 60), so a scan that starts at an operator state tries every
// two-operand operator and then the end tokens of state 35, and one that
// starts at state 40 tries the signs and then the operands of state 50.
const FunctionExpressionRow FunctionExpressionActionTable[kFunctionExpressionRows] = {
    {5, BAR_TOKEN, kFnActionOperator, 40, kExprOr},
    {10, AMPERSAND_TOKEN, kFnActionOperator, 40, kExprAnd},
    {15, EQUALS_TOKEN, kFnActionOperator, 40, kExprEqual},
    {15, REL_NE_TOKEN, kFnActionOperator, 40, kExprNotEqual},
    {15, LEFT_ANGLE_TOKEN, kFnActionOperator, 40, kExprLess},
    {15, REL_LE_TOKEN, kFnActionOperator, 40, kExprLessEqual},
    {15, RIGHT_ANGLE_TOKEN, kFnActionOperator, 40, kExprGreater},
    {15, REL_GE_TOKEN, kFnActionOperator, 40, kExprGreaterEqual},
    {20, PLUS_TOKEN, kFnActionOperator, 40, kExprAdd},
    {20, DASH_TOKEN, kFnActionOperator, 40, kExprSubtract},
    {25, STAR_TOKEN, kFnActionOperator, 40, kExprMultiply},
    {25, SLASH_TOKEN, kFnActionOperator, 40, kExprDivide},
    {35, RIGHT_PAREN_TOKEN, kFnActionEnd, -1, 0},
    {35, RIGHT_CURLY_TOKEN, kFnActionEnd, -1, 0},
    {35, COMMA_TOKEN, kFnActionEnd, -1, 0},
    {35, kAnyFunctionToken, kFnActionError, -1, 0},
    {45, PERIOD_TOKEN, kFnActionOperator, 60, kExprMemberDot},
    {45, kAnyFunctionToken, kFnActionError, -1, 0},
    {40, PLUS_TOKEN, kFnActionSkip, 50, 0},
    {40, DASH_TOKEN, kFnActionOperator, 50, kExprNegate},
    {40, EXCLAMATION_TOKEN, kFnActionError, -1, kExprNot},
    {50, FLOAT_CONSTANT_TOKEN, kFnActionLeaf, 5, kExprConstant},
    {50, FLOAT_IDENTIFIER_TOKEN, kFnActionLeaf, 5, kExprVariable},
    {50, FUNCTION_IDENTIFIER_TOKEN, kFnActionCall, 5, kExprCall},
    {50, VECTOR_FUNCTION_IDENTIFIER_TOKEN, kFnActionCall, 45, kExprCall},
    {50, LEFT_PAREN_TOKEN, kFnActionGroup, 55, kExprGroup},
    {50, kAnyFunctionToken, kFnActionError, -1, 0},
    {55, RIGHT_PAREN_TOKEN, kFnActionSkip, 5, 0},
    {55, kAnyFunctionToken, kFnActionError, -1, 0},
    {60, FLOAT_IDENTIFIER_TOKEN, kFnActionLeaf, 5, kExprMemberName},
    {60, T_TOKEN, kFnActionLeaf, 5, kExprMemberName},
    {60, RED_TOKEN, kFnActionLeaf, 5, kExprMemberName},
    {60, GREEN_TOKEN, kFnActionLeaf, 5, kExprMemberName},
    {60, BLUE_TOKEN, kFnActionLeaf, 5, kExprMemberName},
    {60, FILTER_TOKEN, kFnActionLeaf, 5, kExprMemberName},
    {60, TRANSMIT_TOKEN, kFnActionLeaf, 5, kExprMemberName},
    {60, GRAY_TOKEN, kFnActionLeaf, 5, kExprMemberName},
    {60, kAnyFunctionToken, kFnActionError, -1, 0},
};

// A linear scan from the top, so the result is the topmost row of the state: 12 for state 35, 18
// for state 40, 21 for state 50. A scan for a token can then run downwards from that row, which
// works only while the rows of a state stay together.
int Function_Expression_First_Row(std::int32_t state)
{
    for (int row = 0; row < kFunctionExpressionRows; ++row)
        if (FunctionExpressionActionTable[row].state == state)
            return row;
    // A state without rows gets row 37, the catch-all error row of state 60, so a scan that starts
    // there ends in an error instead of running past the table.
    return kFunctionExpressionRows - 1;
}

const char* Function_Expression_Expected(std::int32_t state)
{
    // The operator states 5 to 25 have no error row of their own. A scan from them runs on into
    // state 35, whose catch-all row is the first error it can meet.
    switch (state)
    {
    case 35:
        return "operator";
    case 45:
        return ".";
    case 40:
        return "sign or operand";
    case 50:
        return "operand";
    case 55:
        return ")";
    case 60:
        return "color or vector member";
    default:
        return "valid function expression";
    }
}

// Leaves the neighbours' links alone, so a caller that drops a node from the middle of a chain
// must first join the nodes around it, as the constant folding does.
void Free_Function_Node(FunctionVM& vm, ExprNode* node)
{
    if (node == nullptr)
        return;
    // The child may head a whole argument list or chain, so it is freed through the list form,
    // which calls back here for each node.
    Free_Function_Expression(vm, node->child);
    // Only calls of user functions hold a reference in the VM. For a call with another keyword,
    // functionIndex means nothing and must not be released.
    if (node->kind == kExprCall &&
        (node->keyword == FUNCTION_IDENTIFIER_TOKEN || node->keyword == VECTOR_FUNCTION_IDENTIFIER_TOKEN))
        vm.RemoveFunction(node->functionIndex);
    delete node;
}

void Free_Function_Expression(FunctionVM& vm, ExprNode* tree)
{
    while (tree != nullptr)
    {
        // The link is read first because the node is deleted in the next step. Looping along the
        // chain keeps the recursion as deep as the tree is nested, however long a chain is.
        ExprNode* following = tree->next;
        Free_Function_Node(vm, tree);
        tree = following;
    }
}

} // namespace qel
