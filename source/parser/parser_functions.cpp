// User-defined functions in the parser: function declarations, function
// blocks and bodies (read by a table-driven operator-precedence parser into
// expression trees, optimised and compiled into the scene's function VM),
// and calls of declared functions in expressions, evaluated at once in the
// parser's own evaluation context.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "backend/vm/fninternal.h"
#include "backend/vm/fninterpreter.h"
#include "base/safemath.h"
#include "core/material/pigment.h"
#include "core/math/constants.h"
#include "core/math/spline.h"
#include "core/math/transform.h"
#include "parser/fncode.h"
#include "parser/fnoptimiser.h"
#include "parser/fnsyntax.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Owns an expression tree while it is built, optimised and compiled.
class ExpressionTree
{
public:
    // The root may be null: Parse_Function_Declaration starts with an empty holder and fills it
    // through reset once it knows which form the body has.
    ExpressionTree(FunctionVM& vm, ExprNode* root) : mVM(vm), mRoot(root) {}
    // The VM is needed for freeing because call nodes in the tree hold references on functions
    // that live in it.
    ~ExpressionTree() { Free_Function_Expression(mVM, mRoot); }
    // A copy would free the same nodes, and give back their function references, a second time.
    ExpressionTree(const ExpressionTree&) = delete;
    ExpressionTree& operator=(const ExpressionTree&) = delete;

    ExprNode* get() const { return mRoot; }
    // The old tree is freed before the new one is stored, so passing the pointer already held
    // would leave mRoot dangling. With null it drops a tree early, which both compiling functions
    // do as soon as the code is generated.
    void reset(ExprNode* root)
    {
        Free_Function_Expression(mVM, mRoot);
        mRoot = root;
    }
    // The caller becomes the owner. Parse_Function_Expression builds its tree in this holder and
    // releases it at the end, so an error thrown half way still frees what was built.
    ExprNode* release()
    {
        ExprNode* root = mRoot;
        mRoot = nullptr;
        return root;
    }

private:
    FunctionVM& mVM;
    ExprNode* mRoot;
};

/// A function being compiled, until the VM holds it. When the declaration
/// fails, the references that its call instructions took are given back.
class PendingFunction
{
public:
    explicit PendingFunction(FunctionVM& vm) : mVM(vm), mAdded(false) {}
    ~PendingFunction()
    {
        // After Add the references belong to the function stored in the VM and must stay counted.
        if (mAdded)
            return;
        // A call instruction carries 0x3C3 in its low 12 bits and the index of the called function
        // above them. The word 0x73C3, for example, masks to 0x3C3 and shifts down to index 7, so
        // one reference on function 7 is given back.
        for (const FunctionInstruction word : function.program)
            if ((word & 0xFFF) == 0x3C3)
                mVM.RemoveFunction(word >> 12);
    }
    PendingFunction(const PendingFunction&) = delete;
    PendingFunction& operator=(const PendingFunction&) = delete;

    /// Hands the function to the VM; a new handle on it.
    FunctionHandle* Add()
    {
        // The program is moved out here, so the function member must not be used afterwards. The
        // flag is set before the handle is allocated: if that allocation threw, the destructor
        // would otherwise give back references the VM now relies on.
        const std::uint32_t index = mVM.AddFunction(std::move(function));
        mAdded = true;
        return new FunctionHandle(index);
    }

    // The FunctionCompiler is built on this member and declared after its owner in both users, so
    // it is destroyed first.
    CompiledFunction function;

private:
    FunctionVM& mVM;
    bool mAdded;
};

/// One reference on a function for the length of a scope.
class FunctionReference
{
public:
    // No reference is taken here. The object adopts the one that GetFunctionAndReference has just
    // added, so creating it without that call would give back one too many.
    FunctionReference(FunctionVM& vm, std::uint32_t index) : mVM(vm), mIndex(index) {}
    ~FunctionReference() { mVM.RemoveFunction(mIndex); }
    FunctionReference(const FunctionReference&) = delete;
    FunctionReference& operator=(const FunctionReference&) = delete;

private:
    FunctionVM& mVM;
    std::uint32_t mIndex;
};

/// The private-data callbacks of pigment, pattern and transform functions.
void* Pigment_Copy_Callback(void* data)
{
    // The callbacks see an untyped pointer, so the cast holds only if privateData was stored as a
    // pigment. The copy and destroy callbacks must therefore be set together with the data they
    // match.
    return Copy_Pigment(static_cast<const Pigment_Struct*>(data));
}

void Pigment_Destroy_Callback(void* data)
{
    Destroy_Pigment(static_cast<Pigment_Struct*>(data));
}

void* Transform_Copy_Callback(void* data)
{
    return DuplicateTransform(static_cast<const Transform*>(data));
}

void Transform_Destroy_Callback(void* data)
{
    DeleteTransform(static_cast<Transform*>(data));
}

/// A pigment being read for a function; destroyed unless released.
struct PigmentHold
{
    PigmentHold() : pigment(Create_Pigment()) {}
    // Parse_Pigment gets the address of the member and may replace the pointer; whatever it points
    // to at the end of the scope is what gets destroyed.
    ~PigmentHold() { Destroy_Pigment(pigment); }
    PigmentHold(const PigmentHold&) = delete;
    PigmentHold& operator=(const PigmentHold&) = delete;
    Pigment_Struct* release()
    {
        Pigment_Struct* held = pigment;
        pigment = nullptr;
        return held;
    }
    Pigment_Struct* pigment;
};

/// The tree of a body that is one internal function.
ExprNode* Internal_Reference(unsigned number)
{
    // Such a tree is one node without children or precedence, since it goes straight to the
    // compiler and Place_Operator never sees it.
    ExprNode* reference = new ExprNode();
    reference->kind = kExprInternal;
    reference->internalNumber = static_cast<std::int32_t>(number);
    return reference;
}

ExprNode* New_Node(std::int32_t kind, std::int32_t precedence)
{
    // The tree functions set only the links they need and walk child and next until they meet
    // null, so a fresh node has to start with null links.
    ExprNode* node = new ExprNode();
    node->kind = kind;
    node->precedence = precedence;
    return node;
}

void Attach_Child(ExprNode* parent, ExprNode* node)
{
    // This overwrites the child link instead of appending, so the parent must have no child yet or
    // its subtree would be lost. Callers ensure it by taking the Deepest node or by testing the
    // child first.
    node->parent = parent;
    parent->child = node;
}

ExprNode* Deepest(ExprNode* node)
{
    // Only first children are followed, not the siblings of a chain. Directly after an operator
    // the current node has no child and is itself the result.
    while (node->child != nullptr)
        node = node->child;
    return node;
}

/// Places a new operator element of precedence `a` and the kind into the
/// tree and makes it the current node, so that every precedence level
/// forms one left-to-right chain.
void Place_Operator(ExprNode*& current, std::int32_t a, std::int32_t kind)
{
    // Take + as 10 and * as 20, with operands above both, and read x + y * z - w. The + starts a
    // chain below the root whose first element holds x, and y goes under +. The * starts a chain
    // below +, taking y over, and z goes under *. The - climbs from * to +, finds its own
    // precedence and is appended there, so y * z stays one operand of the sum.
    ExprNode* node = current;
    if (node->precedence < a && node->child != nullptr)
    {
        // Down to the chain of this precedence, or to where a new one
        // begins.
        for (;;)
        {
            ExprNode* child = node->child;
            if (child == nullptr || child->precedence > a)
                break;
            node = child;
            if (child->precedence == a || child->child == nullptr)
                break;
        }
    }
    else if (node->precedence > a)
    {
        // The climb may stop at a node of lower precedence than the new operator. A new chain then
        // begins below that node and takes over what it held, such as a tighter binding chain.
        while (node->parent != nullptr && node->precedence > a)
            node = node->parent;
    }

    // The element stays owned until it is linked, because allocating the first element of a new
    // chain can still throw.
    std::unique_ptr<ExprNode> element(New_Node(kind, a));
    if (node->precedence == a)
    {
        ExprNode* last = node;
        while (last->next != nullptr)
            last = last->next;
        // Chain members share one parent, which is what lets a later, looser operator climb out
        // from any of them.
        element->parent = last->parent;
        element->previous = last;
        last->next = element.get();
    }
    else
    {
        // A new chain below the node: its first element takes over the
        // node's child list.
        ExprNode* first = New_Node(kExprFirst, a);
        // If the node has no child, as when an operator has nothing on its left, the first element
        // simply stays empty.
        first->child = node->child;
        // Every moved element needs the new parent, not just the head, since climbing may start
        // from any of them.
        for (ExprNode* c = first->child; c != nullptr; c = c->next)
            c->parent = first;
        first->parent = node;
        first->next = element.get();
        element->previous = first;
        element->parent = node;
        node->child = first;
    }
    current = element.release();
}

/// The call action: a call node below the current node, then its
/// parenthesised arguments. The call becomes the current node.
ExprNode* Parse_Call(Parser& parser, ExprNode* current)
{
    FunctionVM& vm = parser.Function_VM();
    // This is a reference to the parser's live token, so the name, handle and keyword must all be
    // taken before the next Read_Token overwrites them.
    const struct Parser::Token& token = parser.Token;
    std::unique_ptr<ExprNode> call(New_Node(kExprCall, 50));
    call->name = token.Token_String != nullptr ? token.Token_String : "";
    if (token.Token_Id == FUNCTION_IDENTIFIER_TOKEN || token.Token_Id == VECTOR_FUNCTION_IDENTIFIER_TOKEN)
    {
        const FunctionHandle* handle = static_cast<const FunctionHandle*>(token.Data);
        // A function under declaration has a token but no handle yet, which rules out recursion.
        // The handle is dereferenced right below, so the code relies on Error not returning.
        if (handle == nullptr)
            parser.Error("Illegal attempt to evaluate a function being currently declared; did you miss a closing "
                         "brace?");
        // The node holds a reference while the tree lives.
        vm.GetFunctionAndReference(*handle);
        call->functionIndex = *handle;
        call->keyword = token.Token_Id;
    }
    else
        call->keyword = token.Function_Id;
    // The node goes into the caller's tree before the arguments are read, so an error in one of
    // them frees the call along with the rest.
    ExprNode* node = call.release();
    Attach_Child(Deepest(current), node);

    parser.Read_Token();
    if (parser.Token.Token_Id != LEFT_PAREN_TOKEN)
        parser.Expectation_Error("Expected", "(");
    ExprNode* last = nullptr;
    for (;;)
    {
        // Each argument is a complete tree of its own, linked as a sibling of the one before. The
        // nested parse puts back the token that ended it, so the comma or parenthesis is read
        // again below. At least one argument is parsed, even directly before a closing
        // parenthesis.
        ExprNode* argument = parser.Parse_Function_Expression();
        argument->parent = node;
        if (last != nullptr)
        {
            last->next = argument;
            argument->previous = last;
        }
        else
            node->child = argument;
        last = argument;
        parser.Read_Token();
        if (parser.Token.Token_Id != COMMA_TOKEN)
            break;
    }
    if (parser.Token.Token_Id != RIGHT_PAREN_TOKEN)
        parser.Expectation_Error("Expected", ")");
    // The call has precedence 50, so a following operator of lower precedence climbs out of it and
    // takes the whole call as its left operand.
    return node;
}

/// A function expression (in braces when asked) compiled as an anonymous
/// function of x, y and z; a new handle on it.
FunctionHandle* Compile_Anonymous_Function(Parser& parser, bool braces)
{
    FunctionVM& vm = parser.Function_VM();
    if (braces)
        parser.Parse_Begin();
    // The declaration order matters: on an error the tree goes first, giving back the references
    // of its nodes, and then the pending function gives back those of its instructions.
    PendingFunction pending(vm);
    FunctionCompiler compiler(parser, pending.function, false, nullptr);
    ExpressionTree tree(vm, parser.Parse_Function_Expression());
    Optimise_Function_Expression(vm, tree.get());
    compiler.Compile(tree.get());
    // The tree may go only after Compile, when the call instructions hold references of their own
    // and the called functions can no longer lose their last one.
    tree.reset(nullptr);
    // The brace is checked before Add, so a missing one leaves no function behind in the VM.
    if (braces)
        parser.Parse_End();
    return pending.Add();
}

} // namespace

// --------------------------------------------------------------------------
// The scene's functions

FunctionVM& Parser::Function_VM() const
{
    return *Scene_Data->functionVM;
}

FPUContext& Parser::Function_Context()
{
    // The context is made at the first call and then shared by all later ones, so its locals hold
    // leftovers of earlier calls until they are overwritten.
    if (Fn_Context == nullptr)
        Fn_Context.reset(new FPUContext(&Function_VM(), mThreadData));
    return *Fn_Context;
}

// --------------------------------------------------------------------------
// Function bodies

FunctionHandle* Parser::Parse_Function_Block()
{
    return Compile_Anonymous_Function(*this, true);
}

FunctionHandle* Parser::Parse_Function_Body()
{
    // Without braces the body ends at the first token the expression cannot use, and that token is
    // put back for the caller.
    return Compile_Anonymous_Function(*this, false);
}

FunctionHandle* Parser::Parse_Function_Declaration(std::int32_t& kind, const char* name, bool local)
{
    FunctionVM& vm = Function_VM();
    // The pigment, transform and spline forms change this to the vector kind; pattern, internal
    // and plain expressions keep the float kind.
    kind = FUNCTION_IDENTIFIER_TOKEN;
    PendingFunction pending(vm);
    FunctionCompiler compiler(*this, pending.function, local, name);
    compiler.ParseParameterList();
    Parse_Begin();

    ExpressionTree tree(vm, nullptr);
    Read_Token();
    // Taken right after the list was read, so it tells whether the declaration itself named
    // parameters.
    const bool parameters = pending.function.parameterCount != 0;
    switch (Token.Token_Id)
    {
    // The vector forms and the pattern form evaluate what the readers of
    // pigments, transforms, splines and patterns make.
    case PIGMENT_TOKEN:
    {
        if (parameters)
            Error("Function parameters for pigment functions are not allowed.");
        // This is the inner pair of braces, as in function { pigment { ... } }. The outer pair is
        // opened before the switch and closed after compiling.
        Parse_Begin();
        PigmentHold pigment;
        Parse_Pigment(&pigment.pigment);
        Parse_End();
        Post_Pigment(pigment.pigment, nullptr);
        // Everything that can fail in reading the pigment is done by now; until this release
        // PigmentHold would have destroyed it.
        pending.function.privateData = pigment.release();
        pending.function.copyCallback = Pigment_Copy_Callback;
        pending.function.destroyCallback = Pigment_Destroy_Callback;
        // Five results fill the five values that Parse_Vector_Function_Call can return.
        pending.function.resultCount = 5;
        tree.reset(Internal_Reference(kInternalPigmentFunction));
        kind = VECTOR_FUNCTION_IDENTIFIER_TOKEN;
        break;
    }
    case TRANSFORM_TOKEN:
    {
        if (parameters)
            Error("Function parameters for transform functions are not allowed.");
        // No braces are read here, unlike for pigments; they are left to Parse_Transform_Block.
        pending.function.privateData = Parse_Transform_Block();
        pending.function.copyCallback = Transform_Copy_Callback;
        pending.function.destroyCallback = Transform_Destroy_Callback;
        pending.function.resultCount = 3;
        tree.reset(Internal_Reference(kInternalTransformFunction));
        kind = VECTOR_FUNCTION_IDENTIFIER_TOKEN;
        break;
    }
    case SPLINE_TOKEN:
    {
        if (parameters)
            Error("Function parameters for spline functions are not allowed.");
        Parse_Begin();
        std::unique_ptr<GenericSpline> spline = Parse_Spline();
        // The term count must be read before release empties the pointer. It is held between 1 and
        // kSplineValues, so a spline reporting 0 terms still yields one result.
        pending.function.resultCount = static_cast<std::uint8_t>(std::min(std::max(spline->Terms(), 1), kSplineValues));
        pending.function.privateData = spline.release();
        pending.function.copyCallback = Spline_CloneCallback;
        pending.function.destroyCallback = Spline_DeleteCallback;
        Parse_End();
        ExprNode* reference = new ExprNode();
        reference->kind = kExprInternal;
        reference->internalNumber = kInternalSplineFunction;
        tree.reset(reference);
        kind = VECTOR_FUNCTION_IDENTIFIER_TOKEN;
        break;
    }
    case PATTERN_TOKEN:
    {
        if (parameters)
            Error("Function parameters for pattern functions are not allowed.");
        Parse_Begin();
        PigmentHold pigment;
        Parse_Pattern_Function(pigment.pigment);
        Parse_End();
        Post_Pigment(pigment.pigment, nullptr);
        // The result count and kind are left alone: a pattern gives a single float, although it
        // keeps a whole pigment as its data.
        pending.function.privateData = pigment.release();
        pending.function.copyCallback = Pigment_Copy_Callback;
        pending.function.destroyCallback = Pigment_Destroy_Callback;
        tree.reset(Internal_Reference(kInternalPatternFunction));
        break;
    }

    case INTERNAL_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        Read_Token();
        // Only a literal number is accepted. A declared float has the same token class but a
        // different Function_Id, and so is refused.
        if (Token.Token_Id != FLOAT_FUNCTION_TOKEN || Token.Function_Id != FLOAT_CONSTANT_TOKEN)
            Expectation_Error("Expected", "internal function identifier");
        ExprNode* reference = new ExprNode();
        reference->kind = kExprInternal;
        // Saturating keeps a number beyond the 32-bit range defined: it becomes the nearest limit.
        reference->internalNumber = qel_base::SaturatingCast<std::int32_t>(Token.Token_Float);
        tree.reset(reference);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        // The pigment, transform, spline and pattern forms also compile to an internal node but
        // leave this bit clear.
        pending.function.flags |= 1;
        break;
    }

    default:
        // The token read to choose the form is already the first one of the expression. This is
        // the one branch that optimises, as the others produce a single node.
        Unget_Token();
        tree.reset(Parse_Function_Expression());
        Optimise_Function_Expression(vm, tree.get());
        break;
    }

    compiler.Compile(tree.get());
    tree.reset(nullptr);
    Parse_End();
    // Adding comes last, so no failed declaration reaches the VM.
    return pending.Add();
}

// --------------------------------------------------------------------------
// Function expressions

std::int32_t Parser::Next_Function_Token(double& value)
{
    // The action table works on fewer classes than the scene language has, so tokens are folded
    // together here. The value is written just for constants; for other classes the caller's 0.0
    // stays.
    Read_Token();
    switch (Token.Token_Id)
    {
    case FLOAT_FUNCTION_TOKEN:
        switch (Token.Function_Id)
        {
        case CLOCK_TOKEN:
            value = Clock_Value;
            return FLOAT_CONSTANT_TOKEN;
        case PI_TOKEN:
            value = kPi;
            return FLOAT_CONSTANT_TOKEN;
        case FLOAT_CONSTANT_TOKEN:
            value = Token.Token_Float;
            return FLOAT_CONSTANT_TOKEN;
        // An identifier without data counts as 0.0 and is not an error.
        case FLOAT_IDENTIFIER_TOKEN:
            // A declared float is frozen at its value now.
            value = Token.Data != nullptr ? *static_cast<const double*>(Token.Data) : 0.0;
            return FLOAT_CONSTANT_TOKEN;
        default:
            // Every other float keyword is read as a call that keeps it.
            return FUNCTION_IDENTIFIER_TOKEN;
        }
    // This keyword has a token class of its own but is treated as a call like the float keywords;
    // Parse_Call keeps its Function_Id.
    case SQR_TOKEN:
        return FUNCTION_IDENTIFIER_TOKEN;
    case VECTOR_FUNCTION_TOKEN:
        // Elsewhere these are vector keywords, but in a function body they are variables. The leaf
        // made for them keeps the name.
        if (Token.Function_Id == X_TOKEN || Token.Function_Id == Y_TOKEN || Token.Function_Id == Z_TOKEN)
            return FLOAT_IDENTIFIER_TOKEN;
        return VECTOR_FUNCTION_TOKEN;
    case U_TOKEN:
    case V_TOKEN:
    // Parameter names are not declared in the scene, so they arrive as undeclared identifiers and
    // must be accepted as variables here.
    case UNDECLARED_IDENTIFIER_TOKEN:
        return FLOAT_IDENTIFIER_TOKEN;
    case COLOR_KEYWORD_TOKEN:
        switch (Token.Function_Id)
        {
        // Each component keeps its own class so that table rows can tell it apart; the other
        // colour keywords share one.
        case RED_TOKEN:
        case GREEN_TOKEN:
        case BLUE_TOKEN:
        case FILTER_TOKEN:
        case TRANSMIT_TOKEN:
        case GRAY_TOKEN:
            return Token.Function_Id;
        default:
            return COLOR_KEYWORD_TOKEN;
        }
    default:
        return Token.Token_Id;
    }
}

ExprNode* Parser::Parse_Function_Expression()
{
    Expression_Guard guard(*this);
    FunctionVM& vm = Function_VM();
    // The root has the lowest precedence, 0, and no parent, so every climb in Place_Operator ends
    // here at the latest.
    ExpressionTree tree(vm, New_Node(kExprGroup, 0));
    ExprNode* current = tree.get();
    int row = Function_Expression_First_Row(40);
    for (;;)
    {
        double value = 0.0;
        // The scan runs forward without a bound, so each state's rows must end with one for
        // kAnyFunctionToken. Otherwise it would run on into the rows of the next state.
        const std::int32_t tokenClass = Next_Function_Token(value);
        // Rows are grouped by state; the scan ends at a row for any token.
        while (FunctionExpressionActionTable[row].token != tokenClass &&
               FunctionExpressionActionTable[row].token != kAnyFunctionToken)
            ++row;
        const FunctionExpressionRow& entry = FunctionExpressionActionTable[row];

        switch (entry.action)
        {
        case kFnActionOperator:
            // In operator rows the state column holds the precedence and the argument column the
            // node kind. Leaf rows use the two columns the same way.
            Place_Operator(current, entry.state, entry.argument);
            break;
        case kFnActionLeaf:
        {
            // Two operands in a row end the expression: the second is put back and left to the
            // caller.
            if (current->child != nullptr)
            {
                Unget_Token();
                return tree.release();
            }
            ExprNode* leaf = New_Node(entry.argument, entry.state);
            if (entry.argument == kExprConstant)
                leaf->number = value;
            else
                leaf->name = Token.Token_String != nullptr ? Token.Token_String : "";
            Attach_Child(current, leaf);
            break;
        }
        case kFnActionCall:
            current = Parse_Call(*this, current);
            break;
        case kFnActionGroup:
        {
            ExprNode* group = Parse_Function_Expression();
            // The nested root comes back with precedence 0 and must be raised. In (x + y) * z,
            // Place_Operator would otherwise descend into the parentheses and attach the product
            // to x, giving x * z + y.
            group->precedence = kExprGroupPrecedence;
            Attach_Child(Deepest(current), group);
            break;
        }
        case kFnActionSkip:
            break;
        case kFnActionEnd:
            Unget_Token();
            return tree.release();
        case kFnActionError:
            if (entry.state == 35)
                Possible_Error("Suspicious identifier found in function!\n"
                               "If you want to call a function make sure the function you call has been declared.\n"
                               "If you call an internal function, make sure you have included 'functions.inc'.");
            Expectation_Error("Expected", Function_Expression_Expected(entry.state));
        }
        // With -1 the next token is matched from the row where this scan stopped, not from the
        // first row of the state.
        if (entry.nextState != -1)
            row = Function_Expression_First_Row(entry.nextState);
    }
}

// --------------------------------------------------------------------------
// Calls in expressions

double Parser::Execute_Function(FPUContext& context, std::uint32_t index)
{
    try
    {
        // Run-time failures in the VM arrive as exceptions and are turned into parse errors. There
        // is no return after the handler, so Error must not come back.
        return ExecuteFunctionCode(&context, index);
    }
    catch (const qel_base::Exception& e)
    {
        Error("%s", e.what());
    }
}

double Parser::Parse_Float_Function_Call()
{
    const FunctionHandle* handle = static_cast<const FunctionHandle*>(Token.Data);
    if (handle == nullptr)
        Error("Illegal attempt to evaluate a function being currently declared; did you miss a closing brace?");
    FunctionVM& vm = Function_VM();
    // The index is copied now, because reading the arguments replaces the current token.
    const std::uint32_t index = *handle;
    const unsigned count = vm.GetFunctionAndReference(index).parameterCount;
    // This adopts the reference just taken and keeps the function alive while the arguments are
    // read; nothing that can throw may come between the two lines.
    FunctionReference reference(vm, index);
    if (!Parse_Call_Open_Paren())
        return 0.0;

    // All arguments first: they may call functions themselves.
    double arguments[kMaxFunctionParameters];
    // The array holds kMaxFunctionParameters values, so no function may have more parameters than
    // that. Commas are read between arguments only: three arguments take two.
    for (unsigned i = 0; i < count; ++i)
    {
        arguments[i] = Parse_Float();
        if (i + 1 < count)
            Parse_Comma();
    }
    Get_Expected_Token(RIGHT_PAREN_TOKEN);

    FPUContext& context = Function_Context();
    // The context is shared with nested calls. In f(1, g(2)), writing each argument at once would
    // let g put its 2 into slot 0 over the 1 meant for f.
    for (unsigned i = 0; i < count; ++i)
        context.SetLocal(i, arguments[i]);
    return Execute_Function(context, index);
}

void Parser::Parse_Vector_Function_Call(EXPRESS& values, int& terms)
{
    // The defaults are set first, so that the early return below still leaves five defined values.
    for (int i = 0; i < 5; ++i)
        values[i] = 0.0;
    terms = 5;
    const FunctionHandle* handle = static_cast<const FunctionHandle*>(Token.Data);
    if (handle == nullptr)
        Error("Illegal attempt to evaluate a function being currently declared; did you miss a closing brace?");
    FunctionVM& vm = Function_VM();
    const std::uint32_t index = *handle;
    const CompiledFunction& function = vm.GetFunctionAndReference(index);
    const unsigned count = function.parameterCount;
    // The cap matches the size of the result; further results of the function are not read.
    const unsigned results = std::min<unsigned>(function.resultCount, 5);
    FunctionReference reference(vm, index);
    if (!Parse_Call_Open_Paren())
        return;

    double arguments[kMaxFunctionParameters];
    for (unsigned i = 0; i < count; ++i)
    {
        arguments[i] = Parse_Float();
        if (i + 1 < count)
            Parse_Comma();
    }
    Get_Expected_Token(RIGHT_PAREN_TOKEN);

    FPUContext& context = Function_Context();
    // The results take the first slots and the arguments follow them. With three results and three
    // arguments, the arguments go to slots 3 to 5 and the answer is read from slots 0 to 2.
    for (unsigned i = 0; i < count; ++i)
        context.SetLocal(results + i, arguments[i]);
    // The returned number is ignored, since a vector function leaves its results in the locals.
    Execute_Function(context, index);
    for (unsigned i = 0; i < results; ++i)
        values[i] = context.GetLocal(i);
    // The count shrinks from 5 to what the function really gives; values beyond it stay 0.
    terms = int(results);
}

} // namespace qel
