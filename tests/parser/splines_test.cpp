// Spline definitions and calls: every kind, copies of other splines, calls
// with a temporary kind, the errors, and who holds an identifier's spline.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/math/spline.h"
#include "valuetesthelpers.h"

namespace
{

using parsertest::Run_Scene;
using parsertest::SceneResult;

// Runs small scenes and compares the symbols they leave behind, written out as text, with tables
// of expected values or error messages. The last test drives the parser itself, because it needs
// to look at the shared pointer stored under an identifier while the parser is still open.
// Throughout, an identifier's spline is shared: a call or a copy may hold it for a while, must
// survive the identifier being redefined meanwhile, and must neither change it nor keep hold of it
// afterwards.
TEST(Spline, DefinitionsAndCalls)
{
    struct Row
    {
        const char* scene;
        // Symbol names with their text. A spline reads as kind/terms {parameter:<values> ...}, so
        // "linear/2 {0:<1,1> 1:<3,3>}" is linear with two terms and entries at 0 and 1.
        std::vector<std::pair<const char*, const char*>> expected;
    };
    const std::vector<Row> rows = {
        {"#declare S = spline { 0, 1 1, 3 } #declare A = S(0.5); #declare B = S(-1); #declare C = S(7);",
         {{"S", "linear/2 {0:<1,1> 1:<3,3>}"}, {"A", "uv<2,2>"}, {"B", "uv<1,1>"}, {"C", "uv<3,3>"}}},
        {"#declare S = spline { natural_spline 0, <0, 0, 0> 1, <1, 1, 1> 2, <0, 2, 0> } #declare A = S(1);",
         {{"S", "natural/3 {0:<0,0,0> 1:<1,1,1> 2:<0,2,0>}"}, {"A", "<1,1,1>"}}},
        {"#declare S = spline { quadratic_spline 0, 0 1, 1 2, 4 } #declare A = S(1.5);",
         {{"S", "quadratic/2 {0:<0,0> 1:<1,1> 2:<4,4>}"}, {"A", "uv<2.25,2.25>"}}},
        // Entries are sorted; an equal parameter replaces the values.
        {"#declare S = spline { 2, 5 0, 1 0, 2 }", {{"S", "linear/2 {0:<2,2> 2:<5,5>}"}}},
        {"#declare S = spline { -1 <1, 2, 3, 4, 5> (1 + 1), 0 }",
         {{"S", "linear/5 {-1:<1,2,3,4,5> 2:<0,0,0,0,0>}"}}},
        // A selected component fills the two requested terms and nothing more.
        {"#declare P = <1, 2, 3>; #declare S = spline { 0, P.y 1, <1, 1, 1> }",
         {{"S", "linear/3 {0:<2,2,0> 1:<1,1,1>}"}}},
        // A copy is linear unless a kind follows; the original stays.
        {"#declare S = spline { cubic_spline 0, 1 1, 2 2, 3 3, 4 } #declare T = spline { S }",
         {{"S", "cubic/2 {0:<1,1> 1:<2,2> 2:<3,3> 3:<4,4>}"}, {"T", "linear/2 {0:<1,1> 1:<2,2> 2:<3,3> 3:<4,4>}"}}},
        {"#declare S = spline { 0, 1 1, 2 } #declare T = spline { S cubic_spline 5, <1, 1, 1> }",
         {{"S", "linear/2 {0:<1,1> 1:<2,2>}"}, {"T", "cubic/3 {0:<1,1,0> 1:<2,2,0> 5:<1,1,1>}"}}},
        {"#declare S = spline { 0, 1 } #declare T = spline { S quadratic_spline natural_spline }",
         {{"S", "linear/2 {0:<1,1>}"}, {"T", "natural/2 {0:<1,1>}"}}},
        {"#declare S = spline { linear_spline cubic_spline 0, 1 }", {{"S", "cubic/2 {0:<1,1>}"}}},
        // A call with a kind evaluates a temporary spline of that kind.
        {"#declare S = spline { 0, 0 1, 1 2, 0 } #declare L = S(0.5); #declare N = S(0.5, natural_spline);",
         {{"L", "uv<0.5,0.5>"}, {"N", "uv<0.6875,0.6875>"}, {"S", "linear/2 {0:<0,0> 1:<1,1> 2:<0,0>}"}}},
        {"#declare S = spline { 0, <1, 2, 3> } #declare X = S(0).y + S(5, cubic_spline).z;", {{"X", "5"}}},
        {"#declare S = spline { 0, 1 } #declare T = S;", {{"T", "linear/2 {0:<1,1>}"}}},
        // The parameter's macro redefines S while the call reads it: the call's
        // share keeps the spline until it is evaluated or the temporary copy
        // is made, so neither reads a freed spline.
        {"#macro Drop() #declare S = 1; 0.5 #end #declare S = spline { 0, 0 1, 1 2, 0 } "
         "#declare N = S(Drop());",
         {{"N", "uv<0.5,0.5>"}, {"S", "1"}}},
        {"#declare S = spline { 0, 0 1, 1 } #declare T = spline { S #undef S cubic_spline 2, 2 }",
         {{"T", "cubic/2 {0:<0,0> 1:<1,1> 2:<2,2>}"}, {"S", "absent"}}},
        {"#macro Drop() #declare S = 1; 0.5 #end #declare S = spline { 0, 0 1, 1 2, 0 } "
         "#declare N = S(Drop(), natural_spline);",
         {{"N", "uv<0.6875,0.6875>"}, {"S", "1"}}},
        {"#macro Drop() #undef S 0.5 #end #declare S = spline { 0, 0 1, 1 2, 0 } "
         "#declare N = S(Drop(), linear_spline);",
         {{"N", "uv<0.5,0.5>"}, {"S", "absent"}}},
    };
    for (const Row& row : rows)
    {
        const SceneResult result = Run_Scene(row.scene);
        // Stops the test at the first scene that fails, since its symbols could not be compared
        // sensibly.
        ASSERT_TRUE(result.ok) << row.scene << ": " << result.error;
        for (const auto& expected : row.expected)
            EXPECT_EQ(result[expected.first], expected.second) << row.scene << " (" << expected.first << ")";
        // Every scene in the table defines a spline, and that has to leave this bit set.
        EXPECT_NE(result.experimentalFlags & 16, 0) << row.scene;
    }
}

TEST(Spline, Errors)
{
    // Messages are compared in full. In "S(S 0.5)" the inner S begins a call of its own, so a
    // parenthesis is expected after it and not a number. In "1 + S" a spline without a call cannot
    // serve as a number.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"#declare S = spline { }", "Spline must have at least one entry."},
        {"#declare S = spline { cubic_spline }", "Spline must have at least one entry."},
        {"#declare S = spline { 0, 1 } #declare A = S(0.5, foo);",
         "linear_spline, quadratic_spline, natural_spline, or cubic_spline expected."},
        {"#declare S = spline { 0, 1 } #declare A = S(0.5, 1);",
         "linear_spline, quadratic_spline, natural_spline, or cubic_spline expected."},
        {"#declare S = spline { 0, 1 } #declare A = S(0.5 1);",
         "Expected ')', float function 'float constant' found instead"},
        {"#declare S = spline { 0, 1 } #declare A = S(S 0.5);",
         "Expected '(', float function 'float constant' found instead"},
        {"#declare S = spline { 0, 1 } #declare A = 1 + S;",
         "Identifier expected, incomplete function call or spline call found instead."},
        {"#declare S = spline { 0, 1 \"x\" }", "No matching } in 'spline', string literal found instead"},
        {"#declare S = spline 0, 1", "Missing { after 'spline', float function 'float constant' found instead"},
    };
    for (const auto& row : rows)
    {
        const SceneResult result = Run_Scene(row.first);
        EXPECT_FALSE(result.ok) << row.first;
        EXPECT_EQ(result.error, row.second) << row.first;
    }
}

TEST(Spline, CallsAndCopiesLetGoOfTheIdentifiersSpline)
{
    // Covers the ways of touching S: a call through a temporary natural spline, a plain call, and
    // a copy that changes kind twice and then gains an entry.
    parsertest::ParserHarness harness("#declare S = spline { 0, 1 1, 2 } "
                                      "#declare A = S(0.5, natural_spline) + S(0.5); "
                                      "#declare T = spline { S cubic_spline natural_spline 3, 3 }");
    int references = 0;
    std::size_t entries = 0;
    ASSERT_TRUE(harness.Open(
        [&](qel::Parser& p)
        {
            // Handles the declarations by hand and leaves the loop at the end of the text, so that
            // the symbol can be looked up before the parser closes.
            for (;;)
            {
                p.Read_Token();
                if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                    break;
                if (p.Token.Token_Id == qel::DECLARE_TOKEN)
                    p.Parse_Declare(false, true);
            }
            // The symbol's data is a shared pointer, not the spline itself. It is bound by
            // reference on purpose: a copy would be one more holder and raise the count to 2.
            const qel::SharedSpline& spline = *static_cast<const qel::SharedSpline*>(p.Find_Symbol(1, "S")->Data);
            references = static_cast<int>(spline.use_count());
            entries = spline->EntryCount();
        }))
        << harness.error;
    // One holder means that only the identifier is left; a call or copy that kept its share would
    // show as 2 or more.
    EXPECT_EQ(references, 1);
    // Still two entries, so the one at parameter 3 went into T's own copy.
    EXPECT_EQ(entries, 2u);
}

} // namespace
