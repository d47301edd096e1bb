// User-defined functions: the trees that function expressions parse into,
// their optimisation, the code the compiler writes and what it computes,
// the compiler's errors, the declaration forms, calls of declared functions
// in expressions, the references that calls hold, and the limits of nesting
// and calls.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/vm/fninterpreter.h"
#include "backend/vm/fnqelfpu.h"
#include "core/math/constants.h"
#include "parser/fncode.h"
#include "parser/fnoptimiser.h"
#include "parser/fnsyntax.h"
#include "parser/expressiontesthelpers.h"

namespace
{

using namespace parsertest;
using qel::ExprNode;

using qel::kPi;
// Used as the value before an evaluation: NaN is unequal to every number, so a run that stops
// early cannot look like a correct result.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

/// What a parser task has ready before it reads declarations.
void Prepare(qel::Parser& p)
{
    // The array is left uninitialised, and an index of 0 marks the stack as empty. It has to exist
    // before any declaration is read, since function bodies open and close braces.
    p.Brace_Stack.reset(new std::int32_t[qel::Parser::kMaxBraceNesting]);
    p.Brace_Index = 0;
    // The fixtures supply the names the tests use without declaring them, such as F, which is 2.5,
    // and the vector V.
    DeclareFixtures(p);
}

// What is left of a run after its parser is gone. A failed run has ok false and its message in
// error; warnings are collected in both cases.
struct Outcome
{
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings; ///< warnings and possible errors, in order
};

/// Runs `work` on a parser opened on `scene`.
Outcome Run_Parser(const std::string& scene, const std::function<void(qel::Parser&)>& work)
{
    // The harness, and the parser with it, lives only as long as this call. Whatever `work` wants
    // to keep has to be copied out, not held by pointer.
    ParserHarness harness(scene);
    Outcome outcome;
    // An error thrown by `work` comes back as false, with the message in harness.error, so tests
    // compare messages without catching exceptions themselves.
    outcome.ok = harness.Open(
        [&](qel::Parser& p)
        {
            Prepare(p);
            work(p);
        });
    outcome.error = harness.error;
    // Reports of other kinds are dropped here, which lets tests compare the whole list of warnings
    // exactly, including an empty one.
    for (const Report& report : harness.Collect())
        if (report.identifier == qel::msgid::Warning || report.identifier == qel::msgid::PossibleError)
            outcome.warnings.push_back(report.text);
    return outcome;
}

/// Reads a declaration (the text after "function") and enters it at level
/// 1 under `symbol`; `declaredAs` is the name the declaration is told.
qel::FunctionHandle* Declare(qel::Parser& p, const char* symbol, const char* declaredAs = nullptr)
{
    // Filled in by the parser with the token for the kind of function: float functions and vector
    // functions are entered under different identifiers.
    std::int32_t kind = 0;
    qel::FunctionHandle* handle =
        p.Parse_Function_Declaration(kind, declaredAs != nullptr ? declaredAs : symbol, false);
    // The symbol is added after the body has been read, so a body cannot find its own symbol. A
    // call of the same name inside it reaches a function declared earlier.
    p.Add_Symbol(1, symbol, kind)->Data = handle;
    return handle;
}

// The pointers are not owned. Text built at run time must stay alive until Evaluate returns, which
// is why callers keep their strings in locals.
struct Declaration
{
    const char* symbol;
    const char* text;
    // Null means the declaration is told its symbol. Another name lets a test declare g while the
    // parser believes it is declaring f.
    const char* declaredAs;
};

/// Declares the functions in order, then reads `expression` with
/// Parse_Float; the expression's value.
Outcome Evaluate(const std::vector<Declaration>& declarations, const std::string& expression, double& value)
{
    // All declarations and the expression become one scene text. Declare reads on from where the
    // last one stopped, so both loops must go through the list in the same order.
    std::string scene;
    for (const Declaration& d : declarations)
        scene += std::string(d.text) + "\n";
    scene += expression;
    value = kNaN;
    return Run_Parser(scene,
                      [&](qel::Parser& p)
                      {
                          for (const Declaration& d : declarations)
                              Declare(p, d.symbol, d.declaredAs);
                          value = p.Parse_Float();
                          // The token after the expression must be the end of the scene. Without
                          // this, "f(1) 2" could pass with the 2 left unread.
                          p.Read_Token();
                          EXPECT_EQ(p.Token.Token_Id, qel::END_OF_FILE_TOKEN) << expression;
                      });
}

// --------------------------------------------------------------------------
// Rendering trees

const char* Operator_Text(std::int32_t kind)
{
    // Indexed by node kind, so the order must follow the operator constants up to kExprFirst. A
    // kind inserted among them would shift every text after it.
    static const char* const texts[] = {"?", "=", "!=", "<", "<=", ">",   ">=", "+",    "-",
                                        "|", "*", "/",  "&", "^",  "neg", "!",  "first"};
    return kind >= 0 && kind <= qel::kExprFirst ? texts[kind] : "?";
}

// Render and Render_One call each other, so one of them has to be declared ahead.
std::string Render(const ExprNode* node);

// Writes a node and what lies below it, but not its siblings. Groups become round brackets and
// operators square ones, so the shape of the tree can be read from the text.
std::string Render_One(const ExprNode* node)
{
    switch (node->kind)
    {
    case qel::kExprConstant:
    {
        char text[32];
        // Six significant digits are enough to tell the constants apart and keep the rows short:
        // pi appears as 3.14159, an infinity as inf.
        std::snprintf(text, sizeof text, "%g", node->number);
        return text;
    }
    case qel::kExprVariable:
    case qel::kExprMemberName:
        return node->name;
    case qel::kExprGroup:
        return "(" + (node->child != nullptr ? Render(node->child) : std::string()) + ")";
    case qel::kExprCall:
    {
        std::string text = node->name + "(";
        // Arguments hang on the same next links as the parts of a chain. Render_One is used so
        // that one argument does not run on into the following ones.
        for (const ExprNode* argument = node->child; argument != nullptr; argument = argument->next)
            text += (argument != node->child ? ", " : "") + Render_One(argument);
        return text + ")";
    }
    case qel::kExprMemberDot:
        return "[." + (node->child != nullptr ? " " + Render(node->child) : std::string()) + "]";
    default:
        // An operator without a child shows as its bare name. The "[first]" in "([first][neg x])"
        // is such a node: the chain has no leading operand.
        return std::string("[") + Operator_Text(node->kind) +
               (node->child != nullptr ? " " + Render(node->child) : std::string()) + "]";
    }
}

/// A node, and the rest of its chain when it is a chain element.
std::string Render(const ExprNode* node)
{
    // A chain element brings its following siblings with it; any other node stands alone, even if
    // it has a next.
    if (!qel::Is_Chain_Element(node))
        return Render_One(node);
    std::string text;
    for (; node != nullptr; node = node->next)
        text += Render_One(node);
    return text;
}

/// Every child points back at its parent and every chain is doubly linked.
void Check_Links(const ExprNode* node)
{
    // Goes through the whole tree below the node. The node's own parent and siblings are not
    // looked at, so it is meant to be called on a root.
    for (const ExprNode* c = node->child; c != nullptr; c = c->next)
    {
        EXPECT_EQ(c->parent, node) << Render_One(c);
        if (c->next != nullptr)
        {
            // A step that takes a node out of a chain must repair both directions. Following next
            // alone would not notice a stale previous.
            EXPECT_EQ(c->next->previous, c) << Render_One(c->next);
        }
        Check_Links(c);
    }
}

/// The tree of `text` (followed by "}"), optimised when asked.
std::string Parse_Tree(const std::string& text, bool optimise, Outcome* outcome = nullptr)
{
    std::string rendered;
    // The added brace gives the expression something to stop at, as it would have inside a
    // function body.
    const Outcome result = Run_Parser(text + " }",
                                      [&](qel::Parser& p)
                                      {
                                          // The links are checked before and after optimising, so
                                          // a broken link can be traced to the reader or to the
                                          // optimiser. Rendering has to come before the tree is
                                          // freed.
                                          ExprNode* tree = p.Parse_Function_Expression();
                                          Check_Links(tree);
                                          if (optimise)
                                          {
                                              qel::Optimise_Function_Expression(p.Function_VM(), tree);
                                              Check_Links(tree);
                                          }
                                          rendered = Render(tree);
                                          // Freeing takes the VM because calls in a tree hold
                                          // references to functions, which have to be given back.
                                          qel::Free_Function_Expression(p.Function_VM(), tree);
                                          p.Read_Token();
                                          // The expression reader must leave the closing brace for
                                          // its caller, so it is still the next token here.
                                          EXPECT_EQ(p.Token.Token_Id, qel::RIGHT_CURLY_TOKEN) << text;
                                      });
    // A caller that passes an outcome expects to judge the failure itself. Without one, any error
    // in the parse is reported here as a test failure.
    if (outcome != nullptr)
        *outcome = result;
    else
        EXPECT_TRUE(result.ok) << text << ": " << result.error;
    return rendered;
}

// --------------------------------------------------------------------------
// Trees

TEST(FunctionExpression, ChainsPerPrecedenceLevel)
{
    // Each precedence level forms a flat chain starting with "first", and a tighter level is
    // nested inside an element. In "a * b + c" the product is therefore the first element of the
    // sum, while "a - b - c" stays one chain read from left to right.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"1 + 2 * 3", "([first 1][+ [first 2][* 3]])"},
        {"(1 + 2) * 3", "([first ([first 1][+ 2])][* 3])"},
        {"a * b + c", "([first [first a][* b]][+ c])"},
        {"a - b - c", "([first a][- b][- c])"},
        {"-x", "([first][neg x])"},
        {"+x", "(x)"},
        {"a * -b", "([first a][* [first][neg b]])"},
        {"a < b & c | d", "([first [first [first a][< b]][& c]][| d])"},
        {"a = b != c >= d", "([first a][= b][!= c][>= d])"},
        {"sin(x) + atan2(y, 2 * z)", "([first sin((x))][+ atan2((y), ([first 2][* z]))])"},
        {"F + pi + clock", "([first 2.5][+ 3.14159][+ 0])"},
        {"a * (b + (c))", "([first a][* ([first b][+ (c)])])"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Parse_Tree(row.first, false), row.second) << row.first;
}

TEST(FunctionExpression, SyntaxErrors)
{
    // This goes out as a warning ahead of the error, and only for an undeclared identifier. Rows
    // with an empty list check that no other syntax error brings it along.
    const char* const suspicious =
        "Suspicious identifier found in function! If you want to call a function make sure the function you call "
        "has been declared. If you call an internal function, make sure you have included 'functions.inc'.";
    struct Row
    {
        const char* text;
        const char* error;
        std::vector<std::string> warnings;
    };
    // The brace in several messages is the one Parse_Tree adds: after "x +" the reader meets it
    // where an operand should be.
    const std::vector<Row> rows = {
        {"x q", "Expected 'operator', undeclared identifier 'q' found instead", {suspicious}},
        {"!x", "Expected 'sign or operand', ! found instead", {}},
        {"x +", "Expected 'operand', } found instead", {}},
        {"x + * y", "Expected 'operand', * found instead", {}},
        {"t", "Expected 'operand', t found instead", {}},
        {"(x", "Expected ')', } found instead", {}},
        {"sin x", "Expected '(', vector function 'x' found instead", {}},
        {"sin(x", "Expected ')', } found instead", {}},
        {"V + 1", "Expected 'operand', vector function 'vector identifier' found instead", {}},
    };
    for (const Row& row : rows)
    {
        Outcome outcome;
        Parse_Tree(row.text, false, &outcome);
        EXPECT_FALSE(outcome.ok) << row.text;
        EXPECT_EQ(outcome.error, row.error) << row.text;
        EXPECT_EQ(outcome.warnings, row.warnings) << row.text;
    }
}

TEST(FunctionOptimiser, FoldsConstants)
{
    // Subtracting a constant becomes adding its negative, so "x - 2 + 3" folds to -2 + 3 = 1. In a
    // product only the constants at the front are combined: "2 * 3 * x" starts with 6, while "x *
    // 2 * 3" keeps both factors.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"2 + 3 * 4", "(14)"},
        {"x + 2 + 3", "([first x][+ 5])"},
        {"x - 2 + 3", "([first x][+ 1])"},
        {"x - 2", "([first x][+ -2])"},
        {"x * 2 * 3", "([first x][* 2][* 3])"},
        {"2 * 3 * x", "([first 6][* x])"},
        {"sin(x) * 2 * 3", "([first sin((x))][* 2][* 3])"},
        {"-5", "(-5)"},
        {"-(2 * 4)", "([first][neg (8)])"},
        {"1 / 0", "(inf)"},
        {"x < 2 < 3", "([first x][< 1])"},
        {"2 = 2 | 0", "(1)"},
        {"pow(x, 2)", "(([first x][^ 2]))"},
        {"pow(2, 3) + x", "([first (8)][+ x])"},
        // Only the first argument of a call is optimised.
        {"max(1 + 1, 2 + 2)", "(max((2), ([first 2][+ 2])))"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Parse_Tree(row.first, true), row.second) << row.first;
}

// --------------------------------------------------------------------------
// Code

/// The program of the function that `text` declares.
std::vector<qel::FunctionInstruction> Program_Of(const std::string& text, std::vector<double>* constants = nullptr)
{
    // A copy, because the function belongs to the VM and goes away with the parser before this
    // helper returns.
    std::vector<qel::FunctionInstruction> program;
    const Outcome outcome = Run_Parser(text,
                                       [&](qel::Parser& p)
                                       {
                                           qel::FunctionHandle* handle = Declare(p, "f");
                                           program = p.Function_VM().GetFunction(*handle).program;
                                           // The pool belongs to the VM and not to one function.
                                           // It is copied from index 0 on, so a constant index
                                           // taken from an instruction can be used on the copy
                                           // directly.
                                           if (constants != nullptr)
                                               for (std::size_t i = 0; i < p.Function_VM().ConstantCount(); ++i)
                                                   constants->push_back(p.Function_VM().Constant(std::uint32_t(i)));
                                       });
    EXPECT_TRUE(outcome.ok) << text << ": " << outcome.error;
    return program;
}

// An instruction has its operation in the low 12 bits and its operand in the 20 bits above.
// W(0x3C8, 3) is 0x33C8, and masking with 0xFFF or shifting right by 12 takes it apart again.
constexpr qel::FunctionInstruction W(unsigned operation, std::uint32_t operand = 0)
{
    return operation | (operand << 12);
}

TEST(FunctionCompiler, CodeOfSmallBodies)
{
    // K(0.0) is constant 0 in every VM. A lone operand is no chain.
    EXPECT_EQ(Program_Of("{ x }"), (std::vector<qel::FunctionInstruction>{W(0x3C8, 3), W(0x2CA, 0), W(0x2CB, 1),
                                                                          W(0x2CC, 2), W(0x150), W(0x3C2)}));
    // The first word's operand follows the number of parameters: 3 here for the default x, y and
    // z, and 2 for the (a, b) form below.
    EXPECT_EQ(Program_Of("{ -x }"),
              (std::vector<qel::FunctionInstruction>{W(0x3C8, 3), W(0x2CA, 0), W(0x2CB, 1), W(0x2CC, 2), W(0x145),
                                                     W(0x150), W(0x1C5), W(0x168), W(0x3C2)}));
    // Without x, y or z among the parameters the registers hold 0.0.
    EXPECT_EQ(Program_Of("(a, b) { x + b }"),
              (std::vector<qel::FunctionInstruction>{W(0x3C8, 2), W(0x26A, 0), W(0x26B, 0), W(0x26C, 0), W(0x150),
                                                     W(0x145), W(0x2C8, 1), W(0x005), W(0x168), W(0x3C2)}));
    std::vector<double> constants;
    // Division by a constant is compiled as a product with its reciprocal, so the pool must hold
    // 0.25 and not 4.
    const std::vector<qel::FunctionInstruction> quarter = Program_Of("{ x / 4 }", &constants);
    // Checked first and fatally, since the next lines read the seventh word.
    ASSERT_EQ(quarter.size(), 9u);
    EXPECT_EQ(quarter[6] & 0xFFF, 0x255u);
    EXPECT_EQ(constants.at(quarter[6] >> 12), 0.25);
    // A vector function's members: the internal form is one instruction.
    EXPECT_EQ(Program_Of("{ internal(57) }"), (std::vector<qel::FunctionInstruction>{W(0x3C6, 57), W(0x3C2)}));
}

TEST(FunctionCompiler, PowersOfConstantsBecomeProducts)
{
    for (const char* body : {"{ pow(x, 2) }", "{ pow(x, 5) }", "{ pow(x, 8) }", "{ pow(x, 0) }"})
    {
        // No word of these programs may carry the operation 0x3C5, which marks a general power
        // call. Exponents 2, 5, 8 and 0 are all worked out with simpler instructions.
        for (const qel::FunctionInstruction word : Program_Of(body))
            EXPECT_NE(word & 0xFFF, 0x3C5u) << body;
    }
    // The counterpart of the loop above: 2.5 is no whole number, so the call must be there. This
    // also shows that the loop looks for the right operation.
    bool calls = false;
    for (const qel::FunctionInstruction word : Program_Of("{ pow(x, 2.5) }"))
        calls = calls || (word & 0xFFF) == 0x3C5;
    EXPECT_TRUE(calls);
}

// One call to check. The arguments are given in the order of the declared parameters, or as x, y
// and z when the body declares none.
struct ValueRow
{
    const char* body;
    std::vector<double> arguments;
    double expected;
};

/// Each body declared as f, called with the arguments.
void Check_Values(const std::vector<ValueRow>& rows, const std::vector<Declaration>& before = {})
{
    // Each row runs in a parser of its own, so that f can be declared anew and no constants or
    // functions carry over from the row before.
    for (const ValueRow& row : rows)
    {
        std::string call = "f(";
        for (std::size_t i = 0; i < row.arguments.size(); ++i)
        {
            char argument[40];
            // Seventeen significant digits bring a double back exactly when the parser reads it,
            // so rounding in the call text cannot disturb the comparison.
            std::snprintf(argument, sizeof argument, "%s%.17g", i != 0 ? ", " : "", row.arguments[i]);
            call += argument;
        }
        call += ")";
        // The helper functions come first in the text, as f can only call what is already
        // declared.
        std::vector<Declaration> declarations = before;
        declarations.push_back({"f", row.body, nullptr});
        double value = 0.0;
        const Outcome outcome = Evaluate(declarations, call, value);
        // A failure here leaves the helper, so the rows after it are not tried.
        ASSERT_TRUE(outcome.ok) << row.body << ": " << outcome.error;
        // Infinities and NaN need their own branch: the difference of two infinities is NaN, which
        // no tolerance accepts, and NaN is unequal even to itself, so it is replaced by 0 on both
        // sides.
        if (std::isnan(row.expected) || std::isinf(row.expected))
            EXPECT_EQ(std::isnan(value) ? 0.0 : value, std::isnan(row.expected) ? 0.0 : row.expected) << row.body;
        else
            EXPECT_NEAR(value, row.expected, 1e-12 * (1.0 + std::fabs(row.expected))) << row.body << " " << call;
    }
}

TEST(FunctionCompiler, Arithmetic)
{
    // Order of evaluation shows in the values: 10 - 3 - 2 is 5 only from the left. The row "(b, x)
    // { x - b }" with 1 and 7 gives 6 because names are bound by declaration, not by a fixed slot
    // for x.
    Check_Values({
        {"{ x }", {2, 0, 0}, 2},
        {"{ 2 + 3 * 4 }", {0, 0, 0}, 14},
        {"{ x - y - z }", {10, 3, 2}, 5},
        {"{ x / y / z }", {12, 3, 2}, 2},
        {"{ x / 4 }", {3, 0, 0}, 0.75},
        {"{ 1 / x }", {0, 0, 0}, std::numeric_limits<double>::infinity()},
        {"{ x - 2 + 3 }", {1, 0, 0}, 2},
        {"{ -x * -y }", {2, 3, 0}, 6},
        {"{ -(-5) }", {0, 0, 0}, 5},
        {"{ x + y * z - x / y }", {2, 4, 5}, 21.5},
        {"(a, b, c) { a * 100 + b * 10 + c }", {1, 2, 3}, 123},
        {"(u, v) { u - v }", {5, 2}, 3},
        {"(b, x) { x - b }", {1, 7}, 6},
        // Accumulators beyond r5 to r7 spill to frame slots.
        {"{ x + 2 * (x + 3 * (x + 4 * (x + 5 * (x + 6 * x)))) }", {1, 0, 0}, 1 + 2 * (1 + 3 * (1 + 4 * (1 + 5 * 7)))},
        {"{ pow(x, 2) + pow(x, 3) + pow(x, 4) }", {3, 0, 0}, 9 + 27 + 81},
        {"{ pow(x, 5) - pow(x, 6) + pow(x, 7) - pow(x, 8) }", {2, 0, 0}, 32 - 64 + 128 - 256},
        {"{ pow(x, 1) + pow(x, -1) + pow(x, 2.5) }", {4, 0, 0}, 4 + 0.25 + 32},
        {"{ pow(x, y) }", {2, 10, 0}, 1024},
        {"{ pow(x + 1, y - 1) }", {1, 4, 0}, 8},
    });
}

TEST(FunctionCompiler, ComparisonsAndLogic)
{
    // Each comparison has its own power of two, so one number shows all six results. For 1 and 2
    // the true ones are "!=", "<" and "<=", giving 2 + 4 + 8 = 14; for 2 and 2 they give 1 + 8 +
    // 32 = 41.
    Check_Values({
        {"{ (x = y) + 2 * (x != y) + 4 * (x < y) + 8 * (x <= y) + 16 * (x > y) + 32 * (x >= y) }",
         {1, 2, 0},
         2 + 4 + 8},
        {"{ (x = y) + 2 * (x != y) + 4 * (x < y) + 8 * (x <= y) + 16 * (x > y) + 32 * (x >= y) }",
         {2, 2, 0},
         1 + 8 + 32},
        // A NaN makes "=", "<" and "<=" false and "!=", ">" and ">=" true.
        {"{ (sqrt(x) = y) + 2 * (sqrt(x) != y) + 4 * (sqrt(x) < y) + 8 * (sqrt(x) <= y) + 16 * (sqrt(x) > y) + "
         "32 * (sqrt(x) >= y) }",
         {-1, 2, 0},
         2 + 16 + 32},
        {"{ (x | y) + 2 * (x & y) }", {0, 3, 0}, 1},
        {"{ (x | y) + 2 * (x & y) }", {-2, 3, 0}, 3},
        {"{ (x | y) + 2 * (x & y) }", {0, 0, 0}, 0},
        {"{ x < y < z }", {1, 2, 1.5}, 1},
        {"{ x < y < z }", {1, 2, 0.5}, 0},
        {"{ select(x, 10, 20) }", {-1, 0, 0}, 10},
        {"{ select(x, 10, 20) }", {0, 0, 0}, 20},
        {"{ select(x, 10, 20, 30) }", {0, 0, 0}, 20},
        {"{ select(x, 10, 20, 30) }", {2, 0, 0}, 30},
        {"{ select(x, 10, 20, 30) }", {-2, 0, 0}, 10},
        {"{ select(sqrt(x), 10, 20, 30) }", {-1, 0, 0}, 30},
        {"{ 1 + select(x, y, z) * 2 }", {1, 5, 7}, 15},
    });
}

TEST(FunctionCompiler, BuiltInFunctions)
{
    // Negative inputs pin down the rounding: floor(-1.5) is -2 but int(-2.75) is -2, and mod(-7,
    // 2) is -1 with div(-7, 2) at -3. A sum from 3 to 1 runs no step and gives 0, a product gives
    // 1, hence 0 + 10 * 1 = 10.
    Check_Values({
        {"{ sin(x) + cos(y) + tan(z) }", {0.5, 0.25, 0.125}, std::sin(0.5) + std::cos(0.25) + std::tan(0.125)},
        {"{ asin(x) + acos(y) + atan(z) }", {0.5, 0.25, 2}, std::asin(0.5) + std::acos(0.25) + std::atan(2.0)},
        {"{ sinh(x) + cosh(y) + tanh(z) }", {0.5, 0.25, 2}, std::sinh(0.5) + std::cosh(0.25) + std::tanh(2.0)},
        {"{ asinh(x) + acosh(y) + atanh(z) }", {0.5, 2, 0.5}, std::asinh(0.5) + std::acosh(2.0) + std::atanh(0.5)},
        {"{ floor(x) + 10 * ceil(y) + 100 * int(z) }", {-1.5, 1.25, -2.75}, -2 + 20 - 200},
        {"{ sqrt(x) + exp(y) + ln(z) }", {9, 1, 2}, 3 + std::exp(1.0) + std::log(2.0)},
        {"{ log(x) + abs(y) + sqr(z) }", {1000, -4, 3}, 3 + 4 + 9},
        {"{ radians(x) + degrees(y) }", {180, kPi, 0}, kPi + 180},
        {"{ atan2(x, y) }", {1, -1, 0}, std::atan2(1.0, -1.0)},
        {"{ mod(x, y) + 10 * div(x, y) }", {-7, 2, 0}, -1 - 30},
        {"{ 1 + mod(x, 3) * atan2(y, 1 + z) }", {5, 1, 0}, 1 + 2 * std::atan2(1.0, 1.0)},
        {"{ min(x, y, z) + 10 * max(x, y, z) }", {3, 1, 2}, 1 + 30},
        {"{ min(3, x) + max(y, 2) }", {5, 1, 0}, 3 + 2},
        {"{ sum(i, 1, 3, i) }", {0, 0, 0}, 6},
        {"{ prod(i, 1, 4, i) }", {0, 0, 0}, 24},
        {"{ sum(i, 3, 1, i) + 10 * prod(i, 3, 1, i) }", {0, 0, 0}, 10},
        {"{ sum(i, 1, x, sum(j, 1, i, j)) }", {3, 0, 0}, 1 + 3 + 6},
        {"{ x + 2 * (x + sum(i, y, z, i * x)) }", {2, 1, 3}, 2 + 2 * (2 + 12)},
        {"(i) { sum(i, 1, 2, i) + i }", {10}, 13},
        {"{ x * pi + clock }", {2, 0, 0}, 2 * kPi},
    });
}

TEST(FunctionCompiler, CallsOfDeclaredFunctions)
{
    // The spline runs straight from <0,0,0> to <2,4,6>, so S(0.5) is <1,2,3>, with a different
    // value for each member.
    const std::vector<Declaration> declared = {
        {"g", "(a, b) { a * 10 + b }", nullptr},
        {"S", "{ spline { 0, <0, 0, 0> 1, <2, 4, 6> } }", nullptr},
    };
    // The nested row computes g(1, 2) = 12 and g(2, 1) = 21, then g(12, 21) = 141. The first
    // result has to be kept while the second call runs.
    Check_Values(
        {
            {"{ g(x, y) }", {3, 4, 0}, 34},
            {"{ g(g(x, y), g(y, x)) }", {1, 2, 0}, 12 * 10 + 21},
            // The open accumulators survive the call; x, y and z are
            // loaded again after it.
            {"{ x + 2 * (x + 3 * (x + 4 * (x + g(y, z)) + y) + z) }",
             {1, 2, 3},
             1 + 2 * (1 + 3 * (1 + 4 * (1 + 23) + 2) + 3)},
            {"{ S(x).y + S(x).z }", {0.5, 0, 0}, 2 + 3},
            {"{ S(x).x * 100 + S(x).red * 10 + S(x).blue }", {0.5, 0, 0}, 100 + 10 + 3},
            {"{ S(x).gray }", {0.5, 0, 0}, 0.297 + 0.589 * 2 + 0.114 * 3},
            {"{ x + 2 * (x + 3 * (x + S(y).y)) }", {1, 0.25, 0}, 1 + 2 * (1 + 3 * 2)},
        },
        declared);
}

// --------------------------------------------------------------------------
// Errors

TEST(FunctionCompiler, Errors)
{
    // The text goes where a declaration's body or parameter list would start, and the error is
    // compared whole.
    struct Row
    {
        const char* text;
        const char* error;
    };
    // Here g has the three default parameters, so g(x, y) is one short. For q and vlength the
    // message names the closing brace, as these names are only judged once the whole expression
    // has been read.
    const std::vector<Row> rows = {
        {"{ x / 0 }", "Division by zero."},
        {"{ sin(x, y) }", "Invalid number of parameters for 'sin': Only one parameter expected!"},
        {"{ atan2(x) }", "Invalid number of parameters for 'atan2': Two parameters expected!"},
        {"{ mod(x, y, z) }", "Invalid number of parameters for 'mod': Only two parameters expected!"},
        {"{ max(x) }", "Invalid number of parameters for 'max': At least two parameters expected!"},
        {"{ select(x, y) }", "Invalid number of parameters: Three or four parameters expected!"},
        {"{ select(x, y, z, 1, 2) }", "Invalid number of parameters: Only three or four parameters expected!"},
        {"{ sum(i, 1, 2) }", "Invalid number of parameters: Four parameters expected!"},
        {"{ prod(i, 1, 2, 3, 4) }", "Invalid number of parameters: Only four parameters expected!"},
        {"{ sum(1, 1, 2, 3) }", "Local variable name expected!"},
        {"{ sum(i + 1, 1, 2, 3) }", "Local variable name expected!"},
        {"{ vlength(x) }", "Expected 'function identifier', } found instead"},
        {"{ q }", "Expected 'parameter identifier or floating-point constant identifier', } found instead"},
        {"{ g(x, y) }", "Invalid number of parameters: 2 supplied, 3 required!"},
        {"{ S(x).q }", "Invalid member access: Valid member names are x, y, z, t, u, v, red, green, blue, grey, filter "
                       "and transmit."},
        {"{ S(x) + 1 }", "Expected '.', + found instead"},
        {"{ S(x).rgb }", "Expected 'color or vector member', color keyword 'rgb' found instead"},
        {"{ internal(79) }", "Function 'internal(79)' does not exist."},
        {"{ internal(x) }", "Expected 'internal function identifier', vector function 'x' found instead"},
        {"() { 1 }", "Expected 'parameter identifier', ) found instead"},
        {"(a, 1) { a }", "Expected 'parameter identifier', float function 'float constant' found instead"},
        {"(a b) { a }", "Expected ')', undeclared identifier 'b' found instead"},
        {"(F) { 1 }", "Expected 'parameter identifier', float function 'float identifier' found instead"},
        {"(a) { pigment { } }", "Function parameters for pigment functions are not allowed."},
        {"(a) { transform { } }", "Function parameters for transform functions are not allowed."},
        {"(a) { spline { 0, 1 } }", "Function parameters for spline functions are not allowed."},
        {"(a) { pattern { } }", "Function parameters for pattern functions are not allowed."},
    };
    for (const Row& row : rows)
    {
        double value = 0.0;
        // g and S come before f because some rows call them. The expression is a plain 0, so an
        // error can only come from a declaration.
        const Outcome outcome = Evaluate({{"g", "{ x }", nullptr},
                                          {"S", "{ spline { 0, <0, 0, 0> 1, <2, 4, 6> } }", nullptr},
                                          {"f", row.text, nullptr}},
                                         "0", value);
        EXPECT_FALSE(outcome.ok) << row.text;
        EXPECT_EQ(outcome.error, row.error) << row.text;
    }
}

TEST(FunctionCompiler, Warnings)
{
    double value = 0.0;
    // A zero power drops x altogether, so the result is 1 whatever is passed. The warning tells
    // the user that the argument has no effect.
    Outcome outcome = Evaluate({{"f", "{ pow(x, 0) }", nullptr}}, "f(5, 0, 0)", value);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Zero power optimised to constant 1.0!"});

    // A function of the name being declared is the one declared before.
    outcome = Evaluate({{"f", "{ x * 2 }", nullptr}, {"g", "{ f(x, y, z) + 1 }", "f"}}, "g(3, 0, 0)", value);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The call still works after the warning: the earlier f doubles 3 to 6, and g adds 1.
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Recursive function calls are not allowed!"});
}

// --------------------------------------------------------------------------
// Declarations and calls

TEST(FunctionDeclaration, Forms)
{
    // Five declarations stand in one text, and each Parse_Function_Declaration below reads the
    // next one. The calls must therefore stay in this order.
    const Outcome outcome =
        Run_Parser("{ x * F } (a, b, c) { internal(57) } (u, v) { internal(61) } { spline { 0, <1, 2> 1, <3, 4> } } "
                   "{ spline { 0, <1, 2, 3, 4, 5> 1, <3, 4, 5, 6, 7> } }",
                   [](qel::Parser& p)
                   {
                       qel::FunctionVM& vm = p.Function_VM();
                       std::int32_t kind = 0;
                       // A declared float is taken at its value when declared.
                       qel::FunctionHandle* frozen = p.Parse_Function_Declaration(kind, "f", true);
                       EXPECT_EQ(kind, qel::FUNCTION_IDENTIFIER_TOKEN);
                       *static_cast<double*>(p.Find_Symbol(1, "F")->Data) = 100.0;
                       qel::FPUContext& context = p.Function_Context();
                       context.SetLocal(0, 2.0);
                       // The argument goes into local slot 0. The result is 2 * 2.5 = 5, where a
                       // function that looked F up again would give 2 * 100 = 200.
                       EXPECT_EQ(qel::ExecuteFunctionCode(&context, *frozen), 5.0);
                       const qel::CompiledFunction& f = vm.GetFunction(*frozen);
                       EXPECT_EQ(f.sourceInfo.name, "f");
                       EXPECT_EQ(qel_base::ConvertUCS2ToASCII(f.sourceInfo.filename), "scene.qel");
                       EXPECT_EQ(f.flags, 2u);

                       // The internal form takes the table's parameter count and
                       // keeps the names given.
                       qel::FunctionHandle* internal = p.Parse_Function_Declaration(kind, "r", false);
                       EXPECT_EQ(kind, qel::FUNCTION_IDENTIFIER_TOKEN);
                       const qel::CompiledFunction& r = vm.GetFunction(*internal);
                       EXPECT_EQ(r.flags, 1u);
                       // Parameter names and count have separate sources: this one was given three
                       // names, while the four-parameter internal function below is declared with
                       // only two.
                       EXPECT_EQ(r.parameterCount, 3);
                       EXPECT_EQ(r.parameterNames[1], "b");
                       context.SetLocal(0, 3.0);
                       context.SetLocal(1, 4.0);
                       context.SetLocal(2, 0.0);
                       // The three locals are the arguments 3, 4 and 0, and the result 5 is the
                       // length of that vector.
                       EXPECT_EQ(qel::ExecuteFunctionCode(&context, *internal), 5.0);
                       qel::FunctionHandle* sphere = p.Parse_Function_Declaration(kind, "s", false);
                       EXPECT_EQ(vm.GetFunction(*sphere).parameterCount, 4);

                       // Spline functions are vector functions of their dimension.
                       for (int dimension : {2, 5})
                       {
                           // The two passes read the two spline declarations at the end of the
                           // text, so the dimensions must be listed as 2, then 5.
                           qel::FunctionHandle* spline = p.Parse_Function_Declaration(kind, "S", false);
                           EXPECT_EQ(kind, qel::VECTOR_FUNCTION_IDENTIFIER_TOKEN);
                           EXPECT_EQ(vm.GetFunction(*spline).resultCount, dimension);
                           EXPECT_EQ(vm.GetFunction(*spline).parameterCount, 1);
                           // The other slots are filled with -1 so that reading the parameter from
                           // the wrong place, or leaving a result unwritten, shows in the checks.
                           for (int i = 0; i < 6; ++i)
                               context.SetLocal(i, -1.0);
                           // A vector function returns its components in the slots from 0 on and
                           // takes its parameter right behind them: slot 2 for two components,
                           // slot 5 for five.
                           context.SetLocal(std::uint32_t(dimension), 0.5);
                           qel::ExecuteFunctionCode(&context, *spline);
                           // Halfway between <1,2> and <3,4> the components are 2 and 3. With five
                           // components the last lies between 5 and 7, at 6.
                           EXPECT_EQ(context.GetLocal(0), 2.0);
                           EXPECT_EQ(context.GetLocal(1), 3.0);
                           if (dimension == 5)
                           {
                               EXPECT_EQ(context.GetLocal(4), 6.0);
                           }
                           // These handles were not entered as symbols, so the test has to give
                           // them back itself.
                           vm.DestroyFunctionHandle(spline);
                       }
                       for (qel::FunctionHandle* handle : {frozen, internal, sphere})
                           vm.DestroyFunctionHandle(handle);
                   });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(FunctionDeclaration, BlocksAndBodies)
{
    const Outcome outcome =
        Run_Parser("{ x + y * z } x - y, z",
                   [](qel::Parser& p)
                   {
                       qel::FunctionVM& vm = p.Function_VM();
                       std::unique_ptr<qel::FunctionVM::CustomFunction> block(
                           new qel::FunctionVM::CustomFunction(&vm, p.Parse_Function_Block()));
                       // A body has no braces and ends at the first token that cannot continue the
                       // expression, here the comma, which must still be unread afterwards.
                       std::unique_ptr<qel::FunctionVM::CustomFunction> body(
                           new qel::FunctionVM::CustomFunction(&vm, p.Parse_Function_Body()));
                       p.Read_Token();
                       EXPECT_EQ(p.Token.Token_Id, qel::COMMA_TOKEN);
                       // One context serves both functions, as they belong to the same VM. The
                       // wrappers and the context are locals of this lambda, so they are gone
                       // before the parser is.
                       std::unique_ptr<qel::GenericFunctionContext> context(block->NewContext(nullptr));
                       // The block gives 1 + 2 * 3 = 7 and the body 1 - 2 = -1.
                       EXPECT_EQ(block->Evaluate(context.get(), qel::Vector3d(1, 2, 3)), 7.0);
                       EXPECT_EQ(body->Evaluate(context.get(), qel::Vector3d(1, 2, 3)), -1.0);
                       // A function written in place has no name to report, unlike one that is
                       // declared.
                       EXPECT_EQ(block->GetSourceInfo()->name, "");
                   });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(FunctionCalls, InExpressions)
{
    const std::vector<Declaration> declared = {
        {"f", "(a, b) { a - b }", nullptr},
        {"S", "{ spline { 0, <0, 0, 0> 1, <2, 4, 6> } }", nullptr},
    };
    // The comma between arguments may be left out. The nested row gives (10 - 1) - (4 - 1) = 6,
    // which needs the inner calls finished before the outer one takes its arguments.
    const std::vector<std::pair<const char*, double>> rows = {
        {"f(5, 2) * 2", 6}, {"f(5 2)", 3}, {"f(f(10, 1), f(4, 1))", 6}, {"S(0.5).y + S(1).z", 8}, {"S(0.25).x", 0.5},
    };
    for (const auto& row : rows)
    {
        double value = 0.0;
        const Outcome outcome = Evaluate(declared, row.first, value);
        ASSERT_TRUE(outcome.ok) << row.first << ": " << outcome.error;
        EXPECT_EQ(value, row.second) << row.first;
    }
    double value = 0.0;
    // The argument count shows up as a syntax error here: too few arguments leave the parser at
    // ")" where it wants a number, too many leave it at a comma where it wants ")".
    EXPECT_EQ(Evaluate(declared, "f(1)", value).error, "Expected 'numeric expression', ) found instead");
    EXPECT_EQ(Evaluate(declared, "f(1, 2, 3)", value).error, "Expected ')', ,  found instead");
}

TEST(FunctionCalls, ReferencesAreHeldAndGivenBack)
{
    const Outcome outcome =
        Run_Parser("{ x } { f(x, y, z) + f(y, x, z) } { f(x, y, z) / 0 }",
                   [](qel::Parser& p)
                   {
                       qel::FunctionVM& vm = p.Function_VM();
                       // The id is copied out of the handle, as it is what the VM is asked about
                       // from here on.
                       const std::uint32_t f = *Declare(p, "f");
                       // The one reference belongs to the declared symbol.
                       EXPECT_EQ(vm.GetReferences(f), 1u);
                       // Each compiled call holds one; the tree's are given back.
                       const std::uint32_t g = *Declare(p, "g");
                       // g calls f twice, so 1 + 2 = 3. References taken while g's tree was read
                       // would make this higher if they were not released.
                       EXPECT_EQ(vm.GetReferences(f), 3u);
                       EXPECT_EQ(vm.GetReferences(g), 1u);
                       // A failed declaration gives back what it took.
                       std::int32_t kind = 0;
                       // The body calls f before it divides by zero, so a reference has been taken
                       // by the time the error is thrown. The count must be back at 3 afterwards.
                       EXPECT_THROW(p.Parse_Function_Declaration(kind, "h", false), qel_base::Exception);
                       EXPECT_EQ(vm.GetReferences(f), 3u);
                       // Freeing g releases its calls.
                       vm.RemoveFunction(g);
                       // Both calls inside g are released and only the symbol's own reference to f
                       // is left.
                       EXPECT_EQ(vm.GetReferences(f), 1u);
                   });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

// --------------------------------------------------------------------------
// Limits

TEST(FunctionLimits, NestingAndCallDepthAreErrors)
{
    double value = 0.0;
    // 300 open brackets are past the nesting limit, and the declaration must end with an error
    // instead of exhausting the stack through recursion.
    const std::string deep = "{ " + std::string(300, '(') + "x" + std::string(300, ')') + " }";
    EXPECT_EQ(Evaluate({{"f", deep.c_str(), nullptr}}, "0", value).error, "Expression nested too deeply.");
    // Just below the limit, every level's accumulator has a frame slot.
    std::string nested = "{ ";
    // Each level computes 1 + 2 * v for x = 1. Starting from v = 1 the values are 3, 7, 15 and so
    // on, and after 200 levels 2^201 - 1.
    for (int i = 0; i < 200; ++i)
        nested += "x + 2 * (";
    nested += "x" + std::string(200, ')') + " }";
    const Outcome fits = Evaluate({{"f", nested.c_str(), nullptr}}, "f(1, 0, 0)", value);
    ASSERT_TRUE(fits.ok) << fits.error;
    // An exact comparison works although 2^201 - 1 has no double of its own: the function and the
    // expected value both round to 2^201.
    EXPECT_EQ(value, std::pow(2.0, 201) - 1);

    // A chain of functions, each calling the one before: 1024 levels run,
    // one more is refused where it is declared.
    const int levels = int(qel::kMaxFunctionCallDepth);
    std::string scene = "{ x + 1 }";
    // Function i calls function i - 1, and f0 adds 1 to x. The text holds one declaration more
    // than the loop below reads, and that last one is left for the refusal.
    for (int i = 1; i <= levels + 1; ++i)
        scene += " { f" + std::to_string(i - 1) + "(x, y, z) }";
    const Outcome outcome = Run_Parser(scene,
                                       [&](qel::Parser& p)
                                       {
                                           std::uint32_t last = 0;
                                           // This declares f0 to f1024, which makes 1024 calls
                                           // from the last one down to f0.
                                           for (int i = 0; i <= levels; ++i)
                                               last = *Declare(p, ("f" + std::to_string(i)).c_str());
                                           qel::FPUContext& context = p.Function_Context();
                                           context.SetLocal(0, 7.0);
                                           // The 7 is handed through all the levels and f0 adds 1,
                                           // so the deepest chain allowed also runs to its end.
                                           EXPECT_EQ(qel::ExecuteFunctionCode(&context, last), 8.0);
                                           // This must come last, since the error it throws ends
                                           // the lambda and nothing after it would run.
                                           Declare(p, "too_deep");
                                       });
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Function calls nested too deeply: at most 1024 levels are allowed.");
}

TEST(FunctionLimits, ProgramSize)
{
    const Outcome outcome = Run_Parser("",
                                       [](qel::Parser& p)
                                       {
                                           qel::CompiledFunction function;
                                           // The compiler is driven directly, without source text,
                                           // because a program of this length would take far too
                                           // long a function to write out.
                                           qel::FunctionCompiler compiler(p, function, false, nullptr);
                                           try
                                           {
                                               // The loop has no end of its own; it relies on
                                               // EmitInstruction throwing once the program is full.
                                               for (;;)
                                                   compiler.EmitInstruction(0x3DF, 0, 0, 0);
                                           }
                                           catch (const qel_base::Exception&)
                                           {
                                               // The limit is 1048575 words, the largest number
                                               // that fits in the 20 operand bits of an
                                               // instruction. The refused word must not have been
                                               // added.
                                               EXPECT_EQ(function.program.size(), 0xFFFFFu);
                                               // Thrown on so that the harness records it; the
                                               // message is checked after the run.
                                               throw;
                                           }
                                       });
    EXPECT_EQ(outcome.error, "Function too complex!");
}

} // namespace
