// Constant folding on function expression trees.
#include "parser/fnoptimiser.h"

#include <cmath>

#include "parser/fnsyntax.h"
#include "parser/reservedwords.h"

namespace qel
{

namespace
{

/// The value of p (element kind) q for the foldable kinds; false for any
/// other kind.
bool Fold_Value(std::int32_t kind, double p, double q, double& v)
{
    switch (kind)
    {
    case kExprEqual:
        v = (p == q) ? 1.0 : 0.0;
        return true;
    case kExprNotEqual:
        v = (p == q) ? 0.0 : 1.0;
        return true;
    case kExprLess:
        v = (p < q) ? 1.0 : 0.0;
        return true;
    case kExprLessEqual:
        v = (p <= q) ? 1.0 : 0.0;
        return true;
    case kExprGreater:
        v = (p > q) ? 1.0 : 0.0;
        return true;
    case kExprGreaterEqual:
        v = (p >= q) ? 1.0 : 0.0;
        return true;
    case kExprAdd:
        v = p + q;
        return true;
    case kExprSubtract:
        v = p - q;
        return true;
    case kExprOr:
        v = (p != 0.0 || q != 0.0) ? 1.0 : 0.0;
        return true;
    case kExprMultiply:
        v = p * q;
        return true;
    case kExprDivide:
        // A division by zero gives an infinity or a NaN, no error.
        v = p / q;
        return true;
    case kExprAnd:
        v = (p != 0.0 && q != 0.0) ? 1.0 : 0.0;
        return true;
    case kExprPower:
        v = std::pow(p, q);
        return true;
    default:
        return false;
    }
}

inline bool Is_Constant(const ExprNode* node)
{
    return node != nullptr && node->kind == kExprConstant;
}

/// Whether folding a product or quotient at `element` keeps the result:
/// only when nothing from it back to the chain's first element depends on
/// a variable (the chain is evaluated left to right).
bool May_Fold_Product(const ExprNode* element)
{
    for (const ExprNode* e = element; e != nullptr; e = e->previous)
        if (e->kind == kExprVariable || Expression_Has_Variable(e->child))
            return false;
    return true;
}

} // namespace

bool Expression_Has_Variable(const ExprNode* node)
{
    for (; node != nullptr; node = node->next)
        if (node->kind == kExprVariable || Expression_Has_Variable(node->child))
            return true;
    return false;
}

void Optimise_Function_Expression(FunctionVM& vm, ExprNode* node)
{
    if (node == nullptr)
        return;

    // pow(a, b) becomes the chain [first a][power b].
    if (node->kind == kExprCall && node->keyword == POW_TOKEN)
    {
        ExprNode* base = node->child;
        ExprNode* exponent = base != nullptr ? base->next : nullptr;
        if (exponent != nullptr && exponent->next == nullptr)
        {
            node->kind = kExprGroup;
            node->name.clear();
            node->keyword = 0;
            base->kind = kExprFirst;
            exponent->kind = kExprPower;
            exponent->previous = base;
        }
    }

    // Leaves, calls and groups: only what lies below them (of a call, its
    // first argument).
    if (node->kind >= kExprGroup)
    {
        Optimise_Function_Expression(vm, node->child);
        return;
    }

    // A negated constant becomes a constant.
    if (node->next != nullptr && node->next->kind == kExprNegate)
    {
        int negations = 0;
        ExprNode* negation = node->next;
        for (; negation != nullptr && negation->kind == kExprNegate; negation = negation->next)
        {
            ++negations;
            if (negation->child != nullptr)
                break;
        }
        if (negation == nullptr || negation->kind != kExprNegate)
            return;
        Optimise_Function_Expression(vm, negation->child);
        if (!Is_Constant(negation->child))
            return;
        const double c = negation->child->number;
        Free_Function_Expression(vm, node->next);
        Free_Function_Expression(vm, node->child);
        node->next = nullptr;
        node->child = nullptr;
        node->kind = kExprConstant;
        node->number = (negations % 2 == 0) ? c : -c;
        return;
    }

    // Fold operations between constants, left to right.
    Optimise_Function_Expression(vm, node->child);
    ExprNode* element = node->next;
    while (element != nullptr)
    {
        if (element->kind == kExprSubtract && Is_Constant(element->child))
        {
            element->kind = kExprAdd;
            element->child->number = -element->child->number;
        }
        Optimise_Function_Expression(vm, element->child);

        ExprNode* left = element->previous != nullptr ? element->previous->child : nullptr;
        ExprNode* right = element->child;
        double v = 0.0;
        if (Is_Constant(left) && Is_Constant(right) &&
            ((element->kind != kExprMultiply && element->kind != kExprDivide) || May_Fold_Product(element)) &&
            Fold_Value(element->kind, left->number, right->number, v))
        {
            left->number = v;
            ExprNode* following = element->next;
            element->previous->next = following;
            if (following != nullptr)
                following->previous = element->previous;
            element->next = nullptr;
            Free_Function_Node(vm, element);
            element = following;
            continue;
        }
        element = element->next;
    }

    // A chain of one element with a constant operand is that constant.
    if (node->next == nullptr && node->kind <= kExprFirst && Is_Constant(node->child) && node->child->next == nullptr)
    {
        node->number = node->child->number;
        node->kind = kExprConstant;
        Free_Function_Node(vm, node->child);
        node->child = nullptr;
    }
}

} // namespace qel
