// Declarations: #declare and #local of every value kind, the three tuple
// forms, the semicolon rule of each language version, arrays with their
// initialisers and limits, and the values passed by reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "allocationfailure.h"
#include "core/math/spline.h"
#include "valuetesthelpers.h"

namespace
{

using parsertest::Run_Scene;
using parsertest::SceneResult;

// Runs short scenes through the parser and compares the resulting symbols, as text, with the
// expected values, or the reported message with the expected one. Most tests are tables whose rows
// hold a scene and its outcome, so a new case is usually a new row. Tests that need a certain
// symbol level, a planted symbol or direct access to a parser call drive ParserHarness by hand and
// look at the symbol tables themselves. In the value texts, "undeclared" is an optional target
// that got no value, while "absent" is a name that is not in the table.
struct ValueRow
{
    // The scene is parsed as a whole and only its final state is compared, so a name declared
    // twice shows its last value.
    const char* scene;
    std::vector<std::pair<const char*, const char*>> expected; ///< name, value text
};

TEST(Declare, ValuesOfEveryFormAndTuple)
{
    // Redeclaring a variable may change its kind, as when X goes from 1 to a string. A copy is
    // independent of its source: T keeps "s" after S has become 2. Missing colour components are
    // filled with 0, so rgb <1, 0.5, 0> gives five components, the last two being 0.
    const std::vector<ValueRow> rows = {
        {"#declare X = 1.5;", {{"X", "1.5"}}},
        {"#declare X = 1 + 2 * 3;", {{"X", "7"}}},
        {"#declare X = sqr(3);", {{"X", "9"}}},
        {"#declare U = <1, 2>;", {{"U", "uv<1,2>"}}},
        {"#declare V = <1, 2, 3>;", {{"V", "<1,2,3>"}}},
        {"#declare Q = <1, 2, 3, 4>;", {{"Q", "4d<1,2,3,4>"}}},
        {"#declare C = <1, 2, 3, 4, 5>;", {{"C", "rgbft<1,2,3,4,5>"}}},
        {"#declare C = rgb <1, 0.5, 0>;", {{"C", "rgbft<1,0.5,0,0,0>"}}},
        {"#declare C = color red 1 transmit 0.5;", {{"C", "rgbft<1,0,0,0,0.5>"}}},
        {"#declare S = \"ab\";", {{"S", "\"ab\""}}},
        {"#declare S = concat(\"a\", \"b\")", {{"S", "\"ab\""}}},
        {"#declare X = 1; #declare Y = X * 2;", {{"X", "1"}, {"Y", "2"}}},
        {"#declare V = <1, 2, 3>; #declare W = V;", {{"W", "<1,2,3>"}}},
        {"#declare X = 1; #declare X = \"now a string\";", {{"X", "\"now a string\""}}},
        {"#declare S = \"s\"; #declare T = S; #declare S = 2;", {{"S", "2"}, {"T", "\"s\""}}},
        {"#declare F = function(x) { x * 2 } #declare G = F; #declare Y = G(3);", {{"Y", "6"}}},
        // Vector tuples: a float goes to every target, missing components
        // are 0, an empty place drops its component.
        {"#declare <A, B, C> = 7;", {{"A", "7"}, {"B", "7"}, {"C", "7"}}},
        {"#declare <A, B, C> = <1, 2>;", {{"A", "1"}, {"B", "2"}, {"C", "0"}}},
        {"#declare <A, , C> = <1, 2, 3>;", {{"A", "1"}, {"C", "3"}}},
        {"#declare <A, B> = <1, 2, 3>;", {{"A", "1"}, {"B", "2"}}},
        // Parenthesised tuples: one value per target, optional ones may go.
        {"#declare (A, B) = (1, \"x\");", {{"A", "1"}, {"B", "\"x\""}}},
        {"#declare (A, optional B) = (1);", {{"A", "1"}, {"B", "undeclared"}}},
        {"#declare (optional A, B) = (, 2);", {{"A", "undeclared"}, {"B", "2"}}},
        {"#declare (A, optional B) = (1, Nothing);", {{"A", "1"}, {"B", "undeclared"}}},
        {"#declare optional X = Nothing;", {{"X", "undeclared"}}},
        {"#declare (A, B) = (array[1] {5}, 2);", {{"A", "array[1] {5}"}, {"B", "2"}}},
        // Array tuples take the elements in storage order.
        {"#declare Arr = array[3] {1, 2, 3}; #declare {P, Q} = Arr;", {{"P", "1"}, {"Q", "2"}, {"Arr", "array[3] {1,2,3}"}}},
        {"#declare {P, , R} = array[3] {\"a\", \"b\", \"c\"};", {{"P", "\"a\""}, {"R", "\"c\""}}},
    };
    for (const ValueRow& row : rows)
    {
        const SceneResult result = Run_Scene(row.scene);
        EXPECT_TRUE(result.ok) << row.scene << ": " << result.error;
        // Names that a row does not list are not compared. The scene and the name are added to the
        // message because one loop serves all rows.
        for (const auto& expected : row.expected)
            EXPECT_EQ(result[expected.first], expected.second) << row.scene << " (" << expected.first << ")";
    }
}

TEST(Declare, ValuesReadThroughMacros)
{
    // Many scenes end with an extra declaration such as Y = 1, which shows that parsing went on
    // properly after the unusual assignment. In the last row P stands for X and Q is given P; In
    // removes P before it assigns Q, yet the 3 still reaches X. With Set(B + 0) the macro changes
    // only its copy, so B stays 1.
    const std::vector<ValueRow> rows = {
        {"#macro M() 1 + 1 #end #declare X = M();", {{"X", "2"}}},
        {"#macro M() 1 #end #declare M = 2;", {{"M", "2"}}},
        // A plain identifier is passed by reference, an expression as a copy.
        {"#declare A = 1; #declare B = 1; #macro Set(P) #declare P = 5; #end Set(A) Set(B + 0) #declare C = 1;",
         {{"A", "5"}, {"B", "1"}}},
        {"#macro Fill(P) #declare P = array[2] {1, 2}; #end #declare A = 0; Fill(A) #declare C = 1;", {{"A", "array[2] {1,2}"}}},
        // The value's macro changes the target's kind, or removes it (or the
        // array of an element target): the old value goes by the kind it has
        // then, and what holds the target stays alive until it is stored.
        {"#declare X = 1; #macro Change() #declare X = <1, 2, 3>; 7 #end #declare X = Change();", {{"X", "7"}}},
        {"#declare X = 1; #macro Drop() #undef X 7 #end #declare X = Drop(); #declare Y = 1;",
         {{"X", "absent"}, {"Y", "1"}}},
        {"#declare X = 1; #macro Drop() #undef X 7 #end #macro Set(P) #declare P = Drop(); #end Set(X) "
         "#declare Y = 1;",
         {{"X", "absent"}, {"Y", "1"}}},
        {"#declare A = array[2]; #macro Drop() #undef A 7 #end #declare A[0] = Drop(); #declare Y = 1;",
         {{"A", "absent"}, {"Y", "1"}}},
        {"#declare A = array[2]; #macro Drop() #declare A = 0; 7 #end #declare A[1] = Drop(); #declare Y = 1;",
         {{"A", "0"}, {"Y", "1"}}},
        // A parameter that stands for a variable or an element keeps what it
        // stands for alive: the body may remove or redefine it first.
        {"#declare A = array[2] {1, 2}; #macro Set(P) #declare P = 5; #end Set(A[0]) #declare Y = 1;",
         {{"A", "array[2] {5,2}"}}},
        {"#declare X = 1; #macro Set(P) #undef X #declare P = 5; #end Set(X) #declare Y = 1;",
         {{"X", "absent"}, {"Y", "1"}}},
        {"#declare X = 1; #macro Get(P) #undef X #declare Y = P; #end Get(X) #declare Z = 1;", {{"Y", "1"}}},
        {"#declare A = array[2] {1, 2}; #macro Set(P) #declare A = 0; #declare P = 5; #end Set(A[0]) #declare Y = 1;",
         {{"A", "0"}, {"Y", "1"}}},
        // A copy of a held array is a value of its own, held by nobody.
        {"#declare A = array[2] {1, 2}; #macro Set(P) #declare B = A; #declare A = 0; #declare P = 5; #end Set(A[0]) "
         "#undef B #declare Y = 1;",
         {{"A", "0"}, {"B", "absent"}, {"Y", "1"}}},
        {"#declare A = array[1] {array[2] {1, 2}}; #macro Set(P) #undef A #declare P = 5; #end Set(A[0][1]) "
         "#declare Y = 1;",
         {{"A", "absent"}, {"Y", "1"}}},
        {"#declare X = 1; #macro In(Q) #undef P #declare Q = 3; #end #macro Out(P) In(P) #end Out(X) #declare Y = 1;",
         {{"X", "3"}, {"Y", "1"}}},
    };
    for (const ValueRow& row : rows)
    {
        // Several of these rows remove the very symbol that is being assigned, so reaching the end
        // without an error is already part of the check.
        const SceneResult result = Run_Scene(row.scene);
        EXPECT_TRUE(result.ok) << row.scene << ": " << result.error;
        for (const auto& expected : row.expected)
            EXPECT_EQ(result[expected.first], expected.second) << row.scene << " (" << expected.first << ")";
    }
}

TEST(Declare, ArraysAndInitialisers)
{
    // Value texts list elements in storage order, the last subscript running fastest, with "-" for
    // an unset one. In array[2][2] the element [1][0] has index 1 * 2 + 0 = 2, hence {-,-,5,-}. In
    // an optional initialiser the comma counts: {1, 2, } fills three places and leaves the last
    // unset, whereas {1, 2} is too short for array[3] and is refused in the error table below.
    const std::vector<ValueRow> rows = {
        {"#declare A = array[3];", {{"A", "array[3] {-,-,-}"}}},
        {"#declare A = array[2][3] {{1, 2, 3}, {4, 5, 6}};", {{"A", "array[2][3] {1,2,3,4,5,6}"}}},
        {"#declare A = array[2][3] {{1 2 3} {4 5 6}}", {{"A", "array[2][3] {1,2,3,4,5,6}"}}},
        {"#declare A = array[2] {<1, 2, 3>, <4, 5, 6>};", {{"A", "array[2] {<1,2,3>,<4,5,6>}"}}},
        {"#declare A = array[3] optional {1, , 3};", {{"A", "array[3] {1,-,3}"}}},
        {"#declare A = array[3] optional {1, 2, };", {{"A", "array[3] {1,2,-}"}}},
        {"#declare A = array[2] optional {Nothing, 2};", {{"A", "array[2] {-,2}"}}},
        {"#declare A = array[2][2] {optional {, 1}, {2, 3}};", {{"A", "array[2][2] {-,1,2,3}"}}},
        // Sizes are truncated after adding 1e-10.
        {"#declare A = array[2.9999999999999];", {{"A", "array[3] {-,-,-}"}}},
        {"#declare A = array[2][2]; #declare A[1][0] = 5;", {{"A", "array[2][2] {-,-,5,-}"}}},
        {"#declare A = array[2]; #declare A[0] = 1; #declare A[0] = 2;", {{"A", "array[2] {2,-}"}}},
        {"#declare A = array[2] {1, 2}; #declare B = A; #declare B[0] = 9;",
         {{"A", "array[2] {1,2}"}, {"B", "array[2] {9,2}"}}},
        {"#declare A = array[2] {array[1] {1}, array[2] {2, 3}};", {{"A", "array[2] {array[1] {1},array[2] {2,3}}"}}},
    };
    for (const ValueRow& row : rows)
    {
        const SceneResult result = Run_Scene(row.scene);
        EXPECT_TRUE(result.ok) << row.scene << ": " << result.error;
        for (const auto& expected : row.expected)
            EXPECT_EQ(result[expected.first], expected.second) << row.scene << " (" << expected.first << ")";
    }
}

// For huge arrays the value text lists only the set elements, as index:value. In
// array[46340][46340] the last element has index 46339 * 46340 + 46339 = 2147395599, which still
// fits in a signed 32-bit integer. Copying such an array must also stay sparse, as the row with C
// shows: C gains element 0 while A keeps only its last one.
TEST(Declare, HugeArraysTakeStorageOnlyForTheElementsSet)
{
    // Every size the language allows can be declared: no single allocation
    // may take more than 16 MiB here, where storage for every declared slot
    // of these arrays would take 16 GiB.
    const std::vector<ValueRow> rows = {
        {"#declare A = array[2147483647]; #declare A[2147483646] = 7; #declare B = A[2147483646];"
         "#declare N = (dimension_size(A, 1) = 2147483647); #declare D = defined(A[5]);"
         "#declare C = A; #declare C[0] = 1;",
         {{"A", "array[2147483647] {2147483646:7}"},
          {"B", "7"},
          {"N", "1"},
          {"D", "0"},
          {"C", "array[2147483647] {0:1,2147483646:7}"}}},
        {"#declare M = array[46340][46340]; #declare M[46339][46339] = 1; #declare K = dimensions(M);"
         "#declare S = dimension_size(M, 2);",
         {{"M", "array[46340][46340] {2147395599:1}"}, {"K", "2"}, {"S", "46340"}}},
        {"#declare E = array[2] {array[2147483647], array[2147483647]}; #declare E[1][7] = 3;",
         {{"E", "array[2] {array[2147483647] {},array[2147483647] {7:3}}"}}},
    };
    // Reading, unpacking and initialising must fail with their usual messages instead of first
    // making room for all the slots. Unpacking tells an array with no element set from one with
    // only some set, so both cases have a row.
    const std::vector<std::pair<const char*, const char*>> errors = {
        {"#declare A = array[2147483647]; #declare B = A[9];", "Attempt to access uninitialized array element."},
        {"#declare A = array[2147483647]; #declare {P, Q} = A;", "cannot assign from uninitialized array"},
        {"#declare A = array[2147483647]; #declare A[0] = 1; #declare {P, Q} = A;",
         "cannot assign from partially uninitialized array"},
        {"#declare A = array[2147483647] {1, 2};", "Expected 2147483647 initializers but only 2 found."},
    };
    // The limit covers both loops and is lifted by the call with 0 at the end. Use EXPECT rather
    // than ASSERT in between: a failed ASSERT returns from the test at once and would skip that
    // call.
    parsertest::LimitAllocationSize(std::size_t(16) << 20);
    for (const ValueRow& row : rows)
    {
        const SceneResult result = Run_Scene(row.scene);
        EXPECT_TRUE(result.ok) << row.scene << ": " << result.error;
        for (const auto& expected : row.expected)
            EXPECT_EQ(result[expected.first], expected.second) << row.scene << " (" << expected.first << ")";
    }
    // Only the message is compared here; a scene that parsed without an error would show up as a
    // different text.
    for (const auto& row : errors)
        EXPECT_EQ(Run_Scene(row.first).error, row.second) << row.first;
    parsertest::LimitAllocationSize(0);
}

// Builds an array declaration nested `depth` levels deep and leaves every brace open. A depth of 2
// gives "#declare A = array[1] {array[1] {1". The closing braces can be missing because the parser
// is expected to stop at the nesting limit before it would need them.
std::string Nested_Arrays(int depth)
{
    std::string text = "#declare A = ";
    for (int i = 0; i < depth; ++i)
        text += "array[1] {";
    return text + "1";
}

TEST(Declare, ErrorsNameTheCause)
{
    // The table below stores only a pointer into this string, so it must be a named variable that
    // outlives the loop.
    const std::string deeplyNested = Nested_Arrays(100000);
    // Each row pairs a scene with the exact message; an empty message marks a scene that must
    // parse. The product 65537 * 65537 is 4295098369, which is 131073 modulo 2^32, so a check for
    // a positive 32-bit result alone would accept that array. The rows with Kill change the array
    // between reading its name and finishing its subscripts, which must be noticed before an
    // element is looked up.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {deeplyNested.c_str(), "Too many nested '{' braces."},
        {"#declare 1 = 2;", "Expected 'undeclared identifier', float function 'float constant' found instead"},
        {"#declare sin = 2;", "Expected 'undeclared identifier', float function 'sin' found instead"},
        {"#declare = 2;", "Expected 'identifier', = found instead"},
        {"#declare X 1;", "Expected '=', float function 'float constant' found instead"},
        {"#declare X = ;", "Expected 'RValue to declare', ; found instead"},
        {"#declare X = Nothing;", "Cannot pass uninitialized identifier to non-optional LValue."},
        {"#declare X = 1; #declare X = function { 1 }", "Attempted to redefine float identifier as function identifier."},
        {"#declare X = ,", "Cannot omit RValue for non-optional LValue."},
        {"#declare (A, B) = (1, , 2);", "Cannot omit RValue for non-optional LValue."},
        {"#declare (A, B) = (1, Nothing);", "Cannot pass uninitialized identifier to non-optional LValue."},
        {"#declare (A, B, C) = (1);", "Expected 3 RValues but only 1 found."},
        {"#declare (A, B) = (1, );", "Cannot omit RValue for non-optional LValue."},
        {"#declare (A, B) = 1;", "Expected '(', float function 'float constant' found instead"},
        {"#declare (A, B = (1, 2);", "Expected ')', = found instead"},
        {"#declare <A, B = 1;", "Expected '>', = found instead"},
        {"#declare <A, B, C, D, E, F> = 1;", "Expected '>', ,  found instead"},
        {"#declare X = 1; #declare {A} = X;", "Expected 'array RValue', ; found instead"},
        {"#declare {A} = Nothing;", "Expected 'array RValue', undeclared identifier 'Nothing' found instead"},
        {"#declare A = array[1]; #declare {P} = A;", "cannot assign from uninitialized array"},
        {"#declare A = array[2] optional {1, }; #declare {P, Q} = A;",
         "cannot assign from partially uninitialized array"},
        {"#declare A = array[1] {1}; #declare {P, Q} = A;", "array size mismatch"},
        {"#declare A = array;", "An array declaration must have at least one dimension"},
        {"#declare A = array[1][1][1][1][1][1];", "Too many array dimensions"},
        {"#declare A = array[0];", "Invalid dimension size for an array"},
        {"#declare A = array[-2];", "Invalid dimension size for an array"},
        // 65537 x 65537 wraps to a small positive number in 32 bits.
        {"#declare A = array[65537][65537];", "Invalid dimension size for an array"},
        {"#declare A = array[2][3] {{1, 2, 3}, {4, 5}};", "Expected 3 initializers but only 2 found."},
        {"#declare A = array[3] optional {1, 2};", "Expected 3 initializers but only 2 found."},
        {"#declare A = array[3] optional {1};", "Expected 3 initializers but only 1 found."},
        {"#declare A = array[3] {1, , 3};", "Cannot omit elements of non-optional array initializer."},
        {"#declare A = array[2] {1, Nothing};", "Cannot pass uninitialized identifier to non-optional array initializer."},
        {"#declare A = array[2] {1, ;}", "Expected 'array initializer element', ; found instead"},
        {"#declare A = array[2] {1, <1, 2, 3>};", "Attempted to redefine float identifier as vector identifier."},
        {"#declare A = array[2]; #declare A[0] = 1; #declare A[1] = \"s\";",
         "Attempted to redefine float identifier as string identifier."},
        {"#declare A = array[2] {1, 2};", ""},
        {"#declare A = array[2] {{1}, 2};", "Expected 'array initializer element', { found instead"},
        {"#declare A = array[1]; #declare B = A[0];", "Attempt to access uninitialized array element."},
        {"#declare A = array[2]; #declare A[2] = 1;", "Array subscript out of range"},
        // A subscript's macro removes or redefines the array being indexed.
        {"#declare A = array[2] {1, 2}; #macro Kill() #declare A = 0; 1 #end #declare Y = A[Kill()];",
         "Array removed or redefined while its subscripts were read."},
        {"#declare A = array[2][2]; #macro Kill() #undef A 1 #end #declare A[0][Kill()] = 3;",
         "Array removed or redefined while its subscripts were read."},
        {"#declare A = array[1] {array[2] {1, 2}}; #macro Kill() #undef A 1 #end #declare Y = A[0][Kill()];",
         "Array removed or redefined while its subscripts were read."},
    };
    for (const auto& row : rows)
    {
        const SceneResult result = Run_Scene(row.first);
        // The one row without a message is array[2] {1, 2}, the valid counterpart of the faulty
        // initialisers around it.
        if (row.second[0] == '\0')
        {
            EXPECT_TRUE(result.ok) << row.first << ": " << result.error;
            continue;
        }
        EXPECT_FALSE(result.ok) << row.first;
        // The full text is compared, including which token was found, so rewording a parser
        // message means changing its row here.
        EXPECT_EQ(result.error, row.second) << row.first;
    }
}

TEST(Declare, SemicolonRuleFollowsTheLanguageVersion)
{
    // The front end receives the line feeds of a message as blanks.
    const char* const required = "All #declares of float, vector, and color require semi-colon ';' at end if the "
                                 "language version is set to 3.5 or higher. "
                                 "Either add the semi-colon or set the language version to 3.1 or lower.";
    // The milder message goes with versions in which a missing semicolon is still accepted; it is
    // reported as a possible error and parsing continues.
    const char* const advised = "All #version and #declares of float, vector, and color require semi-colon ';' at end.";
    // One value without its semicolon, the language version to read it under, and the two messages
    // that may result. An empty text means that the message must not appear.
    struct Row
    {
        const char* value;
        int version; ///< 0: none set (3.62)
        const char* error;
        const char* possibleError;
    };
    // The rows lie on both sides of the borders: 350 refuses what 349 only advises against, and
    // 300 says nothing at all. With no version set, the scene falls under the strict rule. The
    // string row shows that even at 370 the rule is limited to floats, vectors and colours.
    const std::vector<Row> rows = {
        {"1", 0, required, ""},       {"1", 370, required, ""},          {"1", 350, required, ""},
        {"1", 349, "", advised},      {"<1, 2, 3>", 310, "", advised},   {"rgb 1", 310, "", advised},
        {"1", 300, "", ""},           {"\"no rule for strings\"", 370, "", ""},
    };
    for (const Row& row : rows)
    {
        // X is followed directly by the next #declare, so its semicolon is missing, while Y has
        // one and adds no message of its own.
        const std::string scene = std::string("#declare X = ") + row.value + " #declare Y = 2;";
        const SceneResult result =
            row.version != 0 ? Run_Scene(scene, parsertest::With_Version(row.version)) : Run_Scene(scene);
        EXPECT_EQ(result.error, row.error) << scene << " at " << row.version;
        // front() must not be called on an empty vector, so having no possible error is turned
        // into an empty text first.
        const std::string possible = result.possibleErrors.empty() ? "" : result.possibleErrors.front();
        EXPECT_EQ(possible, row.possibleError) << scene << " at " << row.version;
        if (row.error[0] == '\0')
        {
            // Y is checked only where no error is expected: the missing semicolon must not swallow
            // the declaration that follows.
            EXPECT_EQ(result["Y"], "2") << scene;
        }
    }
}

TEST(Declare, DeprecatedIdentifiersWarnOnUse)
{
    const SceneResult marked = Run_Scene("#declare deprecated \"use Y\" X = 1; #declare A = X + X;");
    ASSERT_TRUE(marked.ok) << marked.error;
    // X is read twice in X + X and each use warns, with the text given in the declaration.
    EXPECT_EQ(marked.warnings, (std::vector<std::string>{"use Y", "use Y"}));

    const SceneResult once = Run_Scene("#declare deprecated once X = 1; #declare A = X + X;");
    ASSERT_TRUE(once.ok) << once.error;
    // With "once" the second use stays silent. No text was given, so the parser supplies a default
    // one that names the identifier.
    EXPECT_EQ(once.warnings, (std::vector<std::string>{"Identifier 'X' was declared deprecated."}));
    EXPECT_EQ(once["A"], "2");
}

/// Runs the scene with an extra symbol level around the statements after
/// the first, as a macro call or an include file has.
SceneResult Run_In_Inner_Level(const std::string& outer, const std::string& inner)
{
    SceneResult result;
    // The percent sign serves as a marker between the two parts: the loop below opens the second
    // symbol level when it reads it. Neither part may therefore use a percent sign as a top-level
    // token.
    parsertest::ParserHarness harness(outer + " % " + inner);
    result.ok = harness.Open(
        [&](qel::Parser& p)
        {
            for (;;)
            {
                p.Read_Token();
                if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                    break;
                // The first argument tells #local from #declare; the second says that the
                // statement was written with its hash sign.
                if (p.Token.Token_Id == qel::DECLARE_TOKEN || p.Token.Token_Id == qel::LOCAL_TOKEN)
                    p.Parse_Declare(p.Token.Token_Id == qel::LOCAL_TOKEN, true);
                else if (p.Token.Token_Id == qel::PERCENT_TOKEN)
                    p.New_Table();
            }
            // Each key is the level followed by the name, so an X on both levels gives the
            // separate entries "1X" and "2X". Level 1 is the outer one, level 2 the one opened at
            // the marker. The tables are walked inside the callback, and each bucket is a linked
            // list that must be followed to its end.
            for (int level = 1; level <= 2; ++level)
                for (const qel::SymbolEntry* bucket : p.Tables[level]->Table)
                    for (const qel::SymbolEntry* entry = bucket; entry != nullptr; entry = entry->next)
                        result.globals[std::to_string(level) + entry->Token_Name] =
                            parsertest::Value_Text(entry->Token_Number, entry->Data);
        });
    // The message is copied out because the harness is local to this function and ends with it.
    result.error = harness.error;
    return result;
}

TEST(Declare, LocalAndGlobalLevels)
{
    // #local of a global's name makes a local one and leaves the global.
    SceneResult result = Run_In_Inner_Level("#declare X = 1;", "#local X = 2; #declare Y = X;");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result["1X"], "1");
    EXPECT_EQ(result["2X"], "2");
    // Y was declared in the inner level but lands in the global one, and its value comes from the
    // local X, which hides the global 1.
    EXPECT_EQ(result["1Y"], "2");

    // #declare assigns the identifier where it is found; a new one is global.
    result = Run_In_Inner_Level("", "#local X = 1; #declare X = 5; #declare Z = 3;");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result["2X"], "5");
    // The assignment went to the local X that was found first, so no global X may appear beside
    // it.
    EXPECT_EQ(result["1X"], "absent");
    EXPECT_EQ(result["1Z"], "3");
}

TEST(Declare, DeclareWithoutHashIsAPossibleError)
{
    // The text starts after the keyword because Parse_Declare is called directly; its second
    // argument, false, stands for a declaration written without the hash sign.
    parsertest::ParserHarness harness("X = 1; ;");
    ASSERT_TRUE(harness.Open([](qel::Parser& p) { p.Parse_Declare(false, false); }));
    EXPECT_EQ(harness.Texts(qel::msgid::PossibleError),
              (std::vector<std::string>{"'declare' should be changed to '#declare'. "
                                        "Future versions may not support 'declare' and may require '#declare'."}));
    // Without "#" no second ";" belongs to the statement.
    harness.parser->Read_Token();
    // The first semicolon ended the statement, so the next token read must be the second one.
    EXPECT_EQ(harness.parser->Token.Token_Id, qel::SEMI_COLON_TOKEN);
}

TEST(Declare, RedeclaringAFunctionIsRefused)
{
    parsertest::ParserHarness harness("#declare F = 1;");
    EXPECT_FALSE(harness.Open(
        [](qel::Parser& p)
        {
            // The function symbol is planted by hand, with its kind only, so that the test needs
            // no function body. It has to be there before the declaration is read, as the refusal
            // depends on the kind of the existing symbol.
            p.Add_Symbol(1, "F", qel::FUNCTION_IDENTIFIER_TOKEN);
            // Consumes the #declare token itself, since Parse_Declare expects to begin at the
            // target.
            p.Read_Token();
            p.Parse_Declare(false, true);
        }));
    EXPECT_EQ(harness.error, "Redeclaring functions is not allowed - #undef the function first!");
}

TEST(Declare, ArgumentsByReference)
{
    // The value of a macro parameter: an identifier alone is referenced
    // when it lies within the level limit, anything else is copied.
    struct Row
    {
        // The argument as it would stand in a macro call, the highest symbol level that may be
        // referenced, and the resulting text: "reference" or the value of the copy.
        const char* text;
        int levelLimit;
        const char* expected;
    };
    // X, V and S live on level 1, so limit 1 allows a reference and limit 0 forces a copy. "(X)"
    // and "X + 0" both have the value 4, but they are expressions and are copied even at limit 1.
    // SP alone is referenced, while SP(1) is a call whose result is stored.
    const std::vector<Row> rows = {
        {"X", 1, "reference"}, {"X + 0", 1, "4"},      {"(X)", 1, "4"},         {"V", 1, "reference"},
        {"S", 1, "reference"}, {"X", 0, "4"},          {"V", 0, "<1,2,3>"},     {"\"lit\"", 1, "\"lit\""},
        {"SP", 1, "reference"}, {"SP(1)", 1, "uv<3,3>"},
    };
    for (const Row& row : rows)
    {
        parsertest::ParserHarness harness(row.text);
        std::string stored;
        // Starts with null pointers and level -1, values that no real reference has, so a
        // reference that was never filled in cannot pass the checks at the end.
        qel::Parser::ParameterReference reference = {nullptr, nullptr, -1};
        qel::SymbolEntry* x = nullptr;
        ASSERT_TRUE(harness.Open(
            [&](qel::Parser& p)
            {
                // The entry is kept in `x` because its address is compared after parsing. Data
                // carries no type, so each value stored here must be of the type that belongs to
                // its token number: a double for a float, a Vector3d for a vector.
                x = p.Add_Symbol(1, "X", qel::FLOAT_IDENTIFIER_TOKEN);
                x->Data = new double(4);
                p.Add_Symbol(1, "V", qel::VECTOR_IDENTIFIER_TOKEN)->Data = new qel::Vector3d(1, 2, 3);
                p.Add_Symbol(1, "S", qel::STRING_IDENTIFIER_TOKEN)->Data = qel::UCS2_Duplicate(u"s");
                auto spline = std::make_shared<qel::LinearSpline>();
                // The spline gets a single entry, at 0, so evaluating it at 1 still gives <3,3>.
                const double values[5] = {3, 3, 0, 0, 0};
                spline->InsertEntry(0, values);
                p.Add_Symbol(1, "SP", qel::SPLINE_IDENTIFIER_TOKEN)->Data = new qel::SharedSpline(spline);
                // The parameter goes into a new level above the variables, as in a real macro
                // call; the level limit is measured against the level of the variable, not of the
                // parameter.
                p.New_Table();
                qel::SymbolEntry* parameter = p.Add_Symbol(2, "P", qel::UNDECLARED_IDENTIFIER_TOKEN);
                // The parameter's own kind and data fields are passed as the destination, so the
                // call turns the undeclared entry into either a reference or a copied value.
                ASSERT_TRUE(p.Parse_RValue(parameter->Token_Number, &parameter->Token_Number, &parameter->Data,
                                           parameter, true, false, false, true, true, row.levelLimit));
                stored = parsertest::Value_Text(parameter->Token_Number, parameter->Data);
                // Data holds a ParameterReference only for this token number; for a copied value
                // the cast would be wrong. The struct is copied out so that it can be checked
                // after the callback.
                if (parameter->Token_Number == qel::PARAMETER_IDENTIFIER_TOKEN)
                    reference = *static_cast<qel::Parser::ParameterReference*>(parameter->Data);
            }))
            << row.text << ": " << harness.error;
        EXPECT_EQ(stored, row.expected) << row.text;
        if (std::string(row.text) == "X" && row.levelLimit == 1)
        {
            // The reference points at the kind and data fields of the entry, not at the number 4.
            // An assignment through the parameter can therefore change the kind of X as well as
            // its value, as Set(A) and Fill(A) do above.
            EXPECT_EQ(reference.NumberPtr, &x->Token_Number);
            EXPECT_EQ(reference.DataPtr, &x->Data);
            EXPECT_EQ(reference.Table_Level, 1);
        }
    }
}

TEST(Declare, IncompleteCallsAreRefused)
{
    // A spline name without an argument is a complete value when it stands alone on the right
    // side, so T becomes a copy that keeps both the spline type and its entry.
    const SceneResult copied = Run_Scene("#declare S = spline { natural_spline 0, 1 } #declare T = S;");
    ASSERT_TRUE(copied.ok) << copied.error;
    EXPECT_EQ(copied["T"], "natural/2 {0:<1,1>}");

    // Inside an expression the same name needs an argument: S + 1 has no number to add to, and the
    // parser has to say so instead of using the spline itself.
    const SceneResult incomplete = Run_Scene("#declare S = spline { 0, 1 } #declare T = S + 1;");
    EXPECT_EQ(incomplete.error, "Identifier expected, incomplete function call or spline call found instead.");
}

} // namespace
