// The optimiser of function expression trees: it rewrites a parsed tree in
// place before compilation, so that the compiler sees fewer nodes and can
// use its constant-operand forms. Calls of pow become power elements, a
// negated constant becomes a constant, and operations between constants
// are folded.
#ifndef QEL_PARSER_FNOPTIMISER_H
#define QEL_PARSER_FNOPTIMISER_H

namespace qel
{

class FunctionVM;
struct ExprNode;

/// Optimises the subtree of `node` (and the rest of its chain); null is
/// ignored. Nodes it drops are freed through the VM.
void Optimise_Function_Expression(FunctionVM& vm, ExprNode* node);

/// Whether the node or anything below it (its subtree and the rest of its
/// operand list) is a variable.
bool Expression_Has_Variable(const ExprNode* node);

} // namespace qel

#endif
