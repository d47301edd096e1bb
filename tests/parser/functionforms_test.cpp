// The pigment, transform and pattern forms of function declarations: what
// they compute when called in expressions, the reduced pattern reader of
// pattern functions and its refusals, the image that a pigment function
// fills, and max_extent of an image map pigment.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/vm/fnqelfpu.h"
#include "base/image/image.h"
#include "core/material/imagemap.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pigment.h"
#include "parser/parser.h"
#include "parser/parsertesthelpers.h"
#include "parser/valuetesthelpers.h"

namespace
{

using namespace parsertest;

/// A global of the parser (level 1), or null.
const qel::SymbolEntry* Global(qel::Parser& p, const std::string& name)
{
    // The level is tested before the slot is read, and a missing table gives null just as a
    // missing name does, so callers have one case to check.
    if (p.Table_Level < 1 || p.Tables[1] == nullptr)
        return nullptr;
    // Each bucket heads a chain linked by next. Walking them all and comparing names keeps this
    // lookup independent of how the parser hashes a name.
    for (const qel::SymbolEntry* bucket : p.Tables[1]->Table)
        for (const qel::SymbolEntry* entry = bucket; entry != nullptr; entry = entry->next)
            if (name == entry->Token_Name)
                return entry;
    return nullptr;
}

/// The number a global holds (NaN when it is no float).
double Number(const SceneResult& result, const std::string& name)
{
    // SceneResult holds values as text, so a number has to be read back from it. Differences
    // between two functions are therefore taken inside the scene, before printing can drop digits.
    const std::string text = result[name];
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be used up: "0.25" gives 0.25, while "<3,3,3>" and an empty text give
    // NaN. A NaN fails EXPECT_EQ and EXPECT_NEAR, so a value of the wrong type cannot pass them by
    // accident.
    return end != text.c_str() && *end == '\0' ? value : std::nan("");
}

// The red and blue channels run in opposite directions and the other three stay constant at
// different values, so channels that were swapped or dropped would show in the text.
TEST(FunctionForms, PigmentFunctionsGiveTheFiveChannels)
{
    const SceneResult result = Run_Scene(
        "#declare P = function { pigment { gradient x color_map { [0 rgbft <0, 0.5, 1, 0.25, 0.75>] "
        "[1 rgbft <1, 0.5, 0, 0.25, 0.75>] } } }\n"
        "#declare G0 = pigment { gradient x color_map { [0 rgbft <0, 0.5, 1, 0.25, 0.75>] "
        "[1 rgbft <1, 0.5, 0, 0.25, 0.75>] } }\n"
        "#declare Q = function { pigment { G0 translate 0.5 * x } }\n"
        "#declare R = function { pigment { rgbf <0.5, 0.25, 0.125, 1> } }\n"
        "#declare A = P(0.25, 5, -7);\n"
        "#declare B = P(0.5, 0, 0);\n"
        "#declare C = Q(0.75, 0, 0);\n"
        "#declare D = R(9, 9, 9);\n"
        // Members of the call inside another function.
        "#declare E = function { P(x, y, z).red + P(x, y, z).transmit }\n"
        "#declare G = E(0.25, 0, 0);\n");
    ASSERT_TRUE(result.ok) << result.error;
    // At x = 0.25 red is 0.25 and blue is 1 - 0.25 = 0.75. The 5 and -7 passed for y and z have no
    // effect on a gradient along x.
    EXPECT_EQ(result["A"], "rgbft<0.25,0.5,0.75,0.25,0.75>");
    EXPECT_EQ(result["B"], "rgbft<0.5,0.5,0.5,0.25,0.75>");
    // The translation moves the pattern by 0.5, so the point 0.75 is looked up at 0.75 - 0.5 =
    // 0.25 and gives the colour of A.
    EXPECT_EQ(result["C"], "rgbft<0.25,0.5,0.75,0.25,0.75>");
    // The fourth component of rgbf is the filter. Transmit is not given and comes out as 0, and
    // the colour does not depend on the point.
    EXPECT_EQ(result["D"], "rgbft<0.5,0.25,0.125,1,0>");
    // Red 0.25 plus transmit 0.75 gives 1, which needs both members to come from the right
    // channels of the called pigment.
    EXPECT_DOUBLE_EQ(Number(result, "G"), 1.0);
}

TEST(FunctionForms, TransformFunctionsMoveThePoint)
{
    const SceneResult result =
        Run_Scene("#declare T = function { transform { scale <2, 3, 4> translate <1, 0, -1> } }\n"
                  "#declare I = function { transform { scale <2, 3, 4> translate <1, 0, -1> inverse } }\n"
                  "#declare U = function { transform { rotate 90 * z } }\n"
                  "#declare A = T(1, 1, 1);\n"
                  "#declare B = I(3, 3, 3);\n"
                  "#declare C = U(1, 0, 0);\n"
                  "#declare DT = function { T(x, y, z).y * 10 + T(x, y, z).z }\n"
                  "#declare D = DT(1, 2, 3);\n");
    ASSERT_TRUE(result.ok) << result.error;
    // Scaling comes first: <1,1,1> becomes <2,3,4>, and the translation then gives <3,3,3>. In the
    // other order the result would be <4,3,0>.
    EXPECT_EQ(result["A"], "<3,3,3>");
    // The inverse undoes the steps in reverse: <3,3,3> less <1,0,-1> is <2,3,4>, and dividing by
    // the scale gives <1,1,1>.
    EXPECT_EQ(result["B"], "<1,1,1>");
    const double d = Number(result, "D");
    // T(1, 2, 3) is <3,6,11>. Multiplying y by 10 makes 60 + 11 = 71, so taking the wrong member
    // changes the sum.
    EXPECT_DOUBLE_EQ(d, 60.0 + 11.0);
    // A quarter turn about z takes x to y.
    EXPECT_TRUE(result["C"] == "<6.12323e-17,1,0>" || result["C"] == "<0,1,0>") << result["C"];
}

TEST(FunctionForms, PatternFunctionsGiveThePatternsValue)
{
    const SceneResult result = Run_Scene(
        "#declare F = function { pattern { gradient x scale 2 } }\n"
        "#declare K = function { pattern { checker } }\n"
        "#declare W = function { pattern { gradient x triangle_wave frequency 2 } }\n"
        "#declare N = function { pattern { bozo turbulence 0.5 octaves 3 scale 0.3 } }\n"
        "#declare M = function { pigment { bozo turbulence 0.5 octaves 3 scale 0.3 color_map { [0 rgb 0] [1 rgb 1] "
        "} } }\n"
        "#declare Z = function { pattern { } }\n"
        "#declare A = F(0.5, 0, 0);\n"
        "#declare B = K(0.5, 0.5, 0.5);\n"
        "#declare C = K(1.5, 0.5, 0.5);\n"
        "#declare D = W(0.375, 0, 0);\n"
        "#declare E0 = N(0.1, 0.2, 0.3) - M(0.1, 0.2, 0.3).red;\n"
        "#declare E1 = N(-1.7, 2.5, 0.9) - M(-1.7, 2.5, 0.9).red;\n"
        "#declare E2 = N(4, -3, 8.25) - M(4, -3, 8.25).red;\n"
        "#declare G = Z(1, 2, 3);\n"
        // Brick keeps its default size and mortar; fractals take exterior 6.
        "#declare H = function { pattern { brick brick_size <1, 1, 1> mortar 0.1 } }\n"
        "#declare J = function { pattern { mandel 50 exterior 6, 1 interior 2, 0.5 } }\n"
        "#declare L = function { pattern { crackle form <1, 0, 0> metric 1 } }\n"
        "#declare O = function { pattern { object { sphere { 0, 1 } } } }\n"
        "#declare O0 = O(0, 0, 0);\n"
        "#declare O1 = O(2, 0, 0);\n"
        // A function pattern inside a pattern function.
        "#declare Y = function { pattern { function { x * 0.5 } } }\n"
        "#declare Y0 = Y(0.5, 0, 0);\n");
    // H, J and L are declared but not called, so for them this line is the check: their modifiers
    // must be read without an error.
    ASSERT_TRUE(result.ok) << result.error;
    // With scale 2 the ramp is twice as long, so the point 0.5 is looked up at 0.25.
    EXPECT_NEAR(Number(result, "A"), 0.25, 1e-12);
    // The two points lie in neighbouring cells of the checker. A sum of 1 with unequal values is
    // asked for, without fixing which cell gives which value.
    EXPECT_EQ(Number(result, "B") + Number(result, "C"), 1.0);
    EXPECT_NE(Number(result, "B"), Number(result, "C"));
    // 0.375 at frequency 2 is 0.75 of the ramp, folded by the triangle.
    EXPECT_NEAR(Number(result, "D"), 0.5, 1e-12);
    // The colour map of the pigment keeps single precision.
    for (const char* name : {"E0", "E1", "E2"})
        EXPECT_NEAR(Number(result, name), 0.0, 1e-6) << name;
    // An empty pattern body is accepted and gives 0.
    EXPECT_EQ(Number(result, "G"), 0.0);
    // The origin lies inside the unit sphere and x = 2 outside it, so the two results must differ
    // and add up to 1.
    EXPECT_EQ(Number(result, "O0") + Number(result, "O1"), 1.0);
    EXPECT_NE(Number(result, "O0"), Number(result, "O1"));
    // The inner function computes 0.5 * 0.5 = 0.25, and the pattern around it passes that on
    // unchanged.
    EXPECT_NEAR(Number(result, "Y0"), 0.25, 1e-12);
}

TEST(FunctionForms, RefusedBodies)
{
    // Each body is the text that follows "function". Its error is compared whole, so a changed
    // wording in the parser has to be changed here too.
    const struct
    {
        const char* body;
        const char* error;
    } cases[] = {
        {"(a) { pigment { rgb 1 } }", "Function parameters for pigment functions are not allowed."},
        {"(a, b) { transform { scale 2 } }", "Function parameters for transform functions are not allowed."},
        {"(u) { pattern { bozo } }", "Function parameters for pattern functions are not allowed."},
        {"{ pattern { mandel 50 exterior 7, 1 } }", "Invalid fractal pattern exterior type. Valid types are 0 to 6."},
        {"{ pattern { julia <0, 1>, 20 interior 7, 1 } }",
         "Invalid fractal pattern interior type. Valid types are 0 to 6."},
        {"{ pattern { crackle interior 1, 1 } }",
         "Keyword 'interior' can only be used in a mandel, julia or magnet statement."},
        {"{ pattern { bozo exterior 1, 1 } }",
         "Keyword 'exterior' can only be used in a mandel, julia or magnet statement."},
        {"{ pattern { bozo form <1, 0, 0> } }", "Keyword 'form' can only be used in a crackle statement."},
        {"{ pattern { crackle size 2 } }", "Keyword 'size' can only be used in a facets statement."},
        {"{ pattern { object { sphere { 0, 1 } sphere { 0, 2 } } } }", "object or object identifier expected."},
    };
    for (const auto& c : cases)
    {
        // Each body gets a run of its own, because the first error ends a parse and would hide the
        // rows after it.
        const SceneResult result = Run_Scene(std::string("#declare F = function ") + c.body + "\n");
        EXPECT_FALSE(result.ok) << c.body;
        EXPECT_EQ(result.error, c.error) << c.body;
    }
}

TEST(FunctionForms, EvaluationErrorsEndTheParseAtTheCall)
{
    // A uv-mapped pigment, at the top of a pigment function or below it,
    // has no surface to map when the function is called while parsing. The
    // declaration alone is no error.
    const char* const scenes[] = {
        "#declare P = function { pigment { uv_mapping checker rgb 1, rgb 0 } }\n",
        "#declare P = function { pigment { gradient x pigment_map { [0 uv_mapping checker rgb 1, rgb 0] "
        "[1 rgb 1] } } }\n",
    };
    for (const char* scene : scenes)
    {
        // The same scene is run twice, first with the declaration alone and then with a call
        // added, so the failure can only come from evaluating the function.
        EXPECT_TRUE(Run_Scene(scene).ok) << scene;
        const SceneResult result = Run_Scene(std::string(scene) + "#declare A = P(0.1, 0, 0);\n");
        EXPECT_FALSE(result.ok) << scene;
        EXPECT_EQ(result.error, "The 'uv_mapping' pattern cannot be used as part of a pigment function!") << scene;
    }
    // So is the image a pigment function fills.
    const SceneResult image = Run_Scene("#declare Q = pigment { image_map { function 2, 2 { pigment { uv_mapping "
                                        "checker rgb 1, rgb 0 } } } }\n");
    // No call is written here: filling the 2 by 2 image evaluates the pigment function during the
    // declaration itself.
    EXPECT_EQ(image.error, "The 'uv_mapping' pattern cannot be used as part of a pigment function!");
}

TEST(FunctionForms, PatternReaderStopsAtWhatMakesNoValue)
{
    // The reader gives back the first token that is no value pattern or
    // value modifier; the closing brace then reports it.
    const struct
    {
        const char* body;
        const char* token;
    } cases[] = {
        {"checker bozo", "bozo"},      {"checker rgb 1", "rgb"},         {"pavement", "pavement"},
        {"slope y", "slope"},          {"uv_mapping", "uv_mapping"},     {"bozo color_map { }", "color_map"},
        {"bozo quick_color 1", "quick_color"}, {"hexagon number_of_sides 3", "number_of_sides"},
        {"average", "average"},        {"image_map { }", "image_map"},
    };
    for (const auto& c : cases)
    {
        const SceneResult result = Run_Scene(std::string("#declare F = function { pattern { ") + c.body + " } }\n");
        EXPECT_FALSE(result.ok) << c.body;
        // Only the offending token and the brace are looked for, as the rest of the message
        // depends on the kind of token. Both must appear: the brace is what the parser expected,
        // the token what it found.
        EXPECT_NE(result.error.find(c.token), std::string::npos) << c.body << ": " << result.error;
        EXPECT_NE(result.error.find("}"), std::string::npos) << c.body << ": " << result.error;
    }
}

// The parser is driven by hand because the test looks at the pigment's data and not at its text.
// The harness must outlive these checks, since the pointers taken below lead into the parser's
// symbols.
TEST(FunctionForms, PigmentFunctionImage)
{
    // Five columns at x = 0, 0.25, ... 1 and two rows at y = 0 and 1.
    ParserHarness harness("#declare P = pigment { image_map { function 5, 2 { pigment { gradient x color_map "
                          "{ [0 rgbt <0, 0.5, 1, 0.25>] [1 rgbt <1, 0.5, 0, 0.25>] } } } } }\n"
                          "#declare E = max_extent(P);\n");
    bool ok = harness.Open(
        [](qel::Parser& p)
        {
            for (;;)
            {
                // The declare token has to be read before Parse_Declare is called, which goes on
                // from there. The loop ends at the end of the scene.
                p.Read_Token();
                if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                    break;
                ASSERT_EQ(p.Token.Token_Id, qel::DECLARE_TOKEN);
                p.Parse_Declare(false, true);
            }
        });
    ASSERT_TRUE(ok) << harness.error;
    qel::Parser& p = *harness.parser;
    const qel::SymbolEntry* pigment = Global(p, "P");
    ASSERT_NE(pigment, nullptr);
    // Data carries no type of its own, so the token number is checked before the cast to a
    // pigment. The dynamic_cast that follows gives null if the pattern is of another class.
    ASSERT_EQ(pigment->Token_Number, qel::PIGMENT_IDENTIFIER_TOKEN);
    const auto* pattern =
        dynamic_cast<const qel::ImagePattern*>(static_cast<const qel::Pigment_Struct*>(pigment->Data)->pattern.get());
    ASSERT_NE(pattern, nullptr);
    ASSERT_NE(pattern->imageMap, nullptr);
    const qel_base::Image* image = pattern->imageMap->image.get();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetWidth(), 5u);
    ASSERT_EQ(image->GetHeight(), 2u);
    EXPECT_FALSE(image->IsPremultiplied());
    // Column x lies at 0.25 * x, so column 3 expects red 0.75 and blue 0.25. Column 4 falls on x =
    // 1, where one ramp ends and the next begins, and is left out.
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 4; ++x)
        {
            float r, g, b, f, t;
            image->GetRGBFT(x, y, r, g, b, f, t);
            const double u = x * 0.25;
            EXPECT_NEAR(r, u, 1e-4) << x << "," << y;
            EXPECT_NEAR(g, 0.5, 1e-4) << x << "," << y;
            EXPECT_NEAR(b, 1 - u, 1e-4) << x << "," << y;
            EXPECT_NEAR(t, 0.25, 1e-4) << x << "," << y;
        }
    const qel::SymbolEntry* extent = Global(p, "E");
    ASSERT_NE(extent, nullptr);
    // The extent is a vector of width, height and 0, matching the 5 by 2 image checked above.
    EXPECT_EQ(Value_Text(extent->Token_Number, extent->Data), "<5,2,0>");
}

TEST(FunctionForms, MaxExtentOfPigments)
{
    // The function is constant because only the size matters here. This form names a declared
    // function in the image map, where the test above has a pigment body.
    const SceneResult read = Run_Scene("#declare S = function { 1 }\n"
                                       "#declare P = pigment { image_map { function 7, 3 { S(x, y, z) } } }\n"
                                       "#declare E = max_extent(P);\n");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read["E"], "<7,3,0>");

    const SceneResult refused = Run_Scene("#declare P = pigment { bozo }\n#declare E = max_extent(P);\n");
    // A bozo pigment is a valid pigment but has no image to measure, so the argument is refused
    // for its pattern type.
    EXPECT_EQ(refused.error, "The parameter to max_extent must be an image map pigment identifier");
}

} // namespace

