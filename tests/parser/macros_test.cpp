// Macros: definitions, calls with optional and by-reference parameters,
// bodies in other files, returns by #end and #break, redefinition while a
// call runs, the version rule and the bounds on nesting.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/directivetesthelpers.h"

namespace
{

using namespace qel;
using parsertest::MemorySceneData;
using parsertest::Scan;
using parsertest::Scanned;
using parsertest::SceneFolder;

// One row of a table: a scene and the single string it must lead to. Whether that string is
// compared with the tokens or with the error is decided per table by the `fails` argument of
// ExpectOutcomes, so succeeding and failing scenes go into separate tables.
struct Case
{
    const char* scene;
    const char* expected; ///< the tokens, or the error when the scan fails
};

// Gives every scene a Scan call of its own and uses EXPECT checks, so one bad row does not keep
// the later rows from running. The scene text is added to each message because it is what
// identifies the row.
void ExpectOutcomes(const std::vector<Case>& cases, bool fails)
{
    for (const Case& c : cases)
    {
        // A line feed after the last call: a memory stream cannot return to
        // its very end.
        const Scanned result = Scan(std::string(c.scene) + "\n");
        EXPECT_EQ(result.ok, !fails) << c.scene << "\n  error: " << result.error;
        EXPECT_EQ(fails ? result.error : result.tokens, c.expected) << c.scene;
    }
}

TEST(Macros, CallsExpandTheirBodies)
{
    // In the nested case, Out(1) binds Y to 1 and calls In(Y) and then In(Y + 1), which gives "1
    // 2". The row with `#M()` shows that a call may also be written with a leading hash.
    ExpectOutcomes(
        {
            {"#macro M(A) A x #end M(5) M(6) y", "5 x 6 x y"},
            {"#macro M() a #end M() #M() b", "a a b"},
            {"#macro Pair(A B) A B #end Pair(1 2) Pair(3, 4)", "1 2 3 4"},
            {"#macro In(X) X #end #macro Out(Y) In(Y) In(Y + 1) #end Out(1)", "1 2"},
            {"#macro One() 1 #end #macro Twice(A) A A #end Twice(One())", "1 1"},
            // The body is skipped where the macro is defined.
            {"#macro M() #error \"not yet\" #end a", "a"},
            {"#macro M() #if (1) a #end #end M() M()", "a a"},
            // A macro defined while skipping does not exist.
            {"#if (0) #macro M() a #end #end #ifdef (M) defined #else undefined #end", "undefined"},
            {"#macro M() a #end #ifdef (M) defined #end", "defined"},
            // A call that directly follows a declaration without ";".
            {"#version 3.1; #macro M() a #end #declare X = 1 M() b", "a b"},
        },
        false);
}

TEST(Macros, OptionalParametersMayBeOmitted)
{
    // To omit a parameter is to leave its slot empty while keeping the comma: in `M(1,)` the
    // second slot is there but empty, so `#ifdef (B)` is false and the body gives "none". An
    // undeclared identifier passed to an optional parameter has the same effect.
    ExpectOutcomes(
        {
            {"#macro M(A, optional B) #ifdef (B) B #else none #end #end M(1,) M(1, 2)", "none 2"},
            {"#macro M(optional A, B) #ifndef (A) none #end B #end M(, 3)", "none 3"},
            {"#macro M(A, optional B) #ifdef (B) B #else none #end #end M(1, Undefined)", "none"},
        },
        false);
    // An empty slot and a missing slot are different errors. `M(1,)` has two slots and fails on
    // parameter 2, counted from 1, whereas `M(1)` has one slot and fails on the count, even where
    // the missing parameter is optional.
    ExpectOutcomes(
        {
            {"#macro M(A, B) #end M(1,)", "Cannot omit non-optional macro parameter 2."},
            {"#macro M(A, B) #end M(, 1)", "Cannot omit non-optional macro parameter 1."},
            {"#macro M(A, optional B) #end M(1)", "Expected 2 parameters but only 1 found."},
            {"#macro M(A, B, C) #end M(1)", "Expected 3 parameters but only 1 found."},
            {"#macro M(A) #end M(Undefined)", "Cannot pass uninitialized identifier as non-optional macro parameter."},
            {"#macro M(A) #end M(1, 2)", "Expected ')', float function 'float constant' found instead"},
            {"#macro M(A) #end M 1", "Expected '(', float function 'float constant' found instead"},
            {"#macro M(A) #end M(global_settings)", "Expected 'macro parameter', global_settings found instead"},
        },
        true);
}

TEST(Macros, PlainVariablesArePassedByReference)
{
    // A bare identifier as argument binds the parameter to the caller's variable, so both
    // `#declare` and `#local` on the parameter write through to it. In the two-call case W refers
    // to V, which refers to X, so W + 1 turns X from 1 into 2.
    ExpectOutcomes(
        {
            {"#declare X = 1; #macro Set(V) #declare V = 7; #end Set(X) X", "7"},
            {"#declare X = 1; #macro Set(V) #local V = 7; #end Set(X) X", "7"},
            // An expression is a copy.
            {"#declare X = 1; #macro Set(V) #declare V = 7; #end Set(X + 0) X", "1"},
            {"#declare X = 1; #macro Set(V) #declare V = 7; #end Set((X)) X", "1"},
            // Through two calls.
            {"#declare X = 1; #macro Inner(W) #declare W = W + 1; #end #macro Outer(V) Inner(V) #end Outer(X) X", "2"},
            // A local of the macro hides the global until the call returns.
            {"#declare G = 1; #macro M() #local G = 2; G #end M() G", "2 1"},
            {"#macro M(P) #end M(1) #ifdef (P) leaked #else gone #end", "gone"},
        },
        false);
}

TEST(Macros, BreakAndEndReturnToTheCaller)
{
    // Outside a loop `#break` ends the call, even from within an `#if`; inside a loop it ends the
    // loop and the body goes on. M(2) prints 1, breaks at I = 2 and still prints "after", while
    // M(9) never meets its N and prints 1 2 3 first.
    ExpectOutcomes(
        {
            {"#macro M() a #break b #end M() c", "a c"},
            {"#macro M() a #if (1) #break #end b #end M() c", "a c"},
            {"#macro M(N) #for (I, 1, 3) #if (I = N) #break #end I #end after #end M(2) M(9)", "1 after 1 2 3 after"},
            {"#macro M() #while (1) a #break #end b #end M()", "a b"},
        },
        false);
}

TEST(Macros, RedefinitionReplacesAndARunningMacroSurvivesIt)
{
    // A running body must outlive its own table entry. After `#undef M` the call still prints a,
    // and only then does `#ifdef (M)` find nothing. In the third row the first call installs the
    // new M but finishes the old body, so z appears on the second call.
    ExpectOutcomes(
        {
            {"#macro M() a #end #macro M() b #end M()", "b"},
            {"#macro M() #undef M a #end M() #ifdef (M) still #else b #end", "a b"},
            {"#macro M() #macro M() z #end a #end M() M()", "a z"},
            {"#macro M() #for (M, 1, 2) M #end #end M()", "1 2"},
        },
        false);
}

TEST(Macros, DefinitionErrors)
{
    // The version rule is applied at the definition and again at the call: in the last row M is
    // defined without complaint, and the later `#version 3.05` makes the call fail.
    ExpectOutcomes(
        {
            {"#macro M(M) #end", "Can't invoke a macro while declaring its parameters"},
            {"#macro M M", "Can't invoke a macro while declaring its parameters"},
            {"#macro M(A, optional) #end", "Expected 'identifier', ) found instead"},
            {"#macro M(1) #end", "Expected 'identifier', float function 'float constant' found instead"},
            {"#macro sphere() #end", "Expected 'undeclared identifier', sphere found instead"},
            {"#declare X = 1; #macro X() #end", "Expected 'undeclared identifier', float function 'float "
                                                "identifier' found instead"},
            {"#version 3.0; #macro M() #end", "Macros require #version 3.1 or later but #version 3.00 is set."},
            {"#macro M() #end #version 3.05; M()", "Macros require #version 3.1 or later but #version 3.05 is set."},
        },
        true);
}

TEST(Macros, EndlessRecursionIsBounded)
{
    // Recursion without parameters, with a parameter and through an argument must all end in the
    // same ordinary parse error, raised by the bound on nested symbol tables.
    ExpectOutcomes(
        {
            {"#macro R() R() #end R()", "Too many nested symbol tables"},
            {"#macro R(A) R(A) #end R(1)", "Too many nested symbol tables"},
            {"#macro R() R(R()) #end R()", "Too many nested symbol tables"},
        },
        true);
    // Calls nested in the arguments of calls, as deep as the text goes.
    std::string deep = "#macro M(A) A #end ";
    // The 5000 openings are matched by 5000 closings below, so the text is well formed and depth
    // alone can make it fail. The limit met is that of expressions, not of symbol tables, since
    // the nesting lies in the arguments.
    for (int i = 0; i < 5000; ++i)
        deep += "M(";
    deep += "1" + std::string(5000, ')');
    EXPECT_EQ(Scan(deep).error, "Expression nested too deeply.");
}

TEST(Macros, ErrorsInsideABodyPointIntoTheBody)
{
    const Scanned result = Scan("#macro M()\n  #error \"inside\"\n#end\nM()\n");
    EXPECT_EQ(result.error, "Parse halted by #error directive: inside");
    EXPECT_EQ(result.errorReport.line, 2);
}

TEST(Macros, BodyInAnotherFileIsReadFromThatFile)
{
    SceneFolder folder;
    const std::string library = folder.Write("library.inc", "#macro Show(X) X from library #end\n"
                                                            "#macro Fail() #error \"in library\" #end\n");
    // Both calls come after the include has been read, so the parser has to go back into
    // library.inc for the body and then return to the right place in the scene. The words between
    // and after the calls would be lost or repeated if that return were wrong.
    const Scanned result = folder.Scan("#include \"library.inc\" Show(1) between Show(2) after");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "1 from library between 2 from library after");

    const Scanned failing = folder.Scan("#include \"library.inc\"\n\nFail()");
    EXPECT_EQ(failing.error, "Parse halted by #error directive: in library");
    EXPECT_EQ(failing.errorReport.file, library);
    EXPECT_EQ(failing.errorReport.line, 2);
}

} // namespace
