// Colours and colour maps: every colour form with five channels and as pure
// RGB, the warnings about suspicious and impure colours, sRGB colours before
// and after assumed_gamma, and colour maps with their entries, blend modes
// and blend gammas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/image/colourspace.h"
#include "core/material/blendmap.h"
#include "expressiontesthelpers.h"
#include "valuetesthelpers.h"

namespace
{

using parsertest::MemorySceneData;

/// The scene data after "assumed_gamma" of the given curve.
std::function<void(MemorySceneData&)> Assumed_Gamma(qel_base::SharedGammaCurve curve)
{
    // The curve is captured by value: the returned function runs later, after the parameter is
    // gone, and the copied shared pointer keeps the curve alive until then.
    return [curve](MemorySceneData& data)
    {
        data.gammaMode = 2;
        data.WorkingGamma = curve;
        // Derived from the same curve as WorkingGamma. The two fields describe one setting and
        // have to be set together, or sRGB conversions would disagree with the working gamma.
        data.WorkingToSRGBGamma = qel_base::TranscodingGammaCurve::Make(curve, qel_base::SRGBGammaCurve::Instance());
    };
}

// With this curve a decoded sRGB value is stored as it is, with no second encoding step, which
// keeps the expected numbers of the sRGB table simple.
std::function<void(MemorySceneData&)> Linear_Working_Gamma()
{
    return Assumed_Gamma(qel_base::MakeGammaCurve(1, 1.0f));
}

// What one reading leaves behind, turned into text so that the table rows can be compared with
// plain strings.
struct ColourResult
{
    bool ok = false;
    std::string colour;
    std::string error;
    std::string next; ///< the token after the colour
    std::vector<std::string> warnings;
};

// Parses one colour from the text and reports what came of it. expectFT tells the parser whether
// filter and transmit are wanted; without a setup function the scene data stays as the harness
// makes it, so assumed_gamma counts as not set.
ColourResult Read_Colour(const std::string& text, bool expectFT,
                         const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
{
    parsertest::ParserHarness harness(text, setup);
    ColourResult result;
    result.ok = harness.Open(
        [&](qel::Parser& p)
        {
            // Declares the identifiers the rows use: C reads as rgbft<1,0,0,0,0.5> and F as 2.5.
            parsertest::DeclareFixtures(p);
            // Starts from 9, a value that no row expects, so that a channel the parser fails to
            // set would show in the result.
            qel_base::TransColour colour(9.0f);
            p.Parse_Colour(colour, expectFT);
            result.colour = parsertest::Colour_Text(colour);
            // Reading one more token shows where the colour ended. For "rgb 1 rgb 0" it is the
            // second rgb, left for the caller; at the end of the text the result is an empty
            // string.
            p.Read_Token();
            result.next = p.Token.Token_Id == qel::END_OF_FILE_TOKEN ? "" : p.Token.Token_String;
        });
    // Collected outside the callback so that both are filled in when parsing fails as well.
    result.error = harness.error;
    result.warnings = harness.Texts(qel::msgid::Warning);
    return result;
}

const char* const kFilterWarning =
    "Expected pure RGB color expression, unexpected filter component will have no effect.";
const char* const kTransmitWarning =
    "Expected pure RGB color expression, unexpected transmit component will have no effect.";
// Expected for every five-component source in the tables below when pure RGB is wanted, even if
// one of the two components is 0, as in rgbft <1, 1, 1, 0, 0.5>.
const char* const kBothWarning =
    "Expected pure RGB color expression, unexpected filter and transmit components will have no effect.";

TEST(Colour, FormsAndWarnings)
{
    struct Row
    {
        const char* text;
        bool expectFT;
        const char* colour;
        const char* next;
        std::vector<std::string> warnings;
    };
    // A single number fills as many channels as the form has: "rgb 0.5" sets three, "color 0.5"
    // sets five, or three when pure RGB is wanted. Surplus components give a warning: rgb passes a
    // fourth on as filter, while rgbt drops a fifth. Channel keywords can follow in any order and
    // take whole expressions, so "blue 1 - 0.25 red 2" gives a blue of 0.75.
    const std::vector<Row> rows = {
        {"rgb <1, 0.5, 0>", true, "rgbft<1,0.5,0,0,0>", "", {}},
        {"rgb 0.5", true, "rgbft<0.5,0.5,0.5,0,0>", "", {}},
        {"color rgb 0.5", false, "rgbft<0.5,0.5,0.5,0,0>", "", {}},
        {"color 0.5", true, "rgbft<0.5,0.5,0.5,0.5,0.5>", "", {}},
        {"colour 0.5", false, "rgbft<0.5,0.5,0.5,0,0>", "", {}},
        {"<1, 0, 0, 0.5, 0.25>", true, "rgbft<1,0,0,0.5,0.25>", "", {}},
        {"<1, 0, 0> * 2 + 1", false, "rgbft<3,1,1,0,0>", "", {}},
        {"rgbf 0.5", true, "rgbft<0.5,0.5,0.5,0.5,0>", "", {}},
        {"rgbf <1, 1, 1, 0.3>", true, "rgbft<1,1,1,0.3,0>", "", {}},
        {"rgbt <1, 1, 1, 0.4>", true, "rgbft<1,1,1,0,0.4>", "", {}},
        {"rgbt <1, 1, 1, 0.4, 0.9>", true, "rgbft<1,1,1,0,0.4>", "", {"Suspicious expression after rgbt."}},
        {"rgbft <0, 0, 1, 0.1, 0.2>", true, "rgbft<0,0,1,0.1,0.2>", "", {}},
        {"rgb <1, 2, 3, 4>", true, "rgbft<1,2,3,4,0>", "", {"Suspicious expression after rgb."}},
        {"rgbft <1, 2, 3>", true, "rgbft<1,2,3,0,0>", "", {}},
        {"rgb <1, 0, 0> filter 0.5", true, "rgbft<1,0,0,0.5,0>", "", {}},
        {"rgb 1 rgb 0", true, "rgbft<1,1,1,0,0>", "rgb", {}},
        {"color red 1 green 0.5", true, "rgbft<1,0.5,0,0,0>", "", {}},
        {"blue 1 - 0.25 red 2", true, "rgbft<2,0,0.75,0,0>", "", {}},
        {"color gray 0.5", true, "rgbft<0,0,0,0,0>", "0.5", {}},
        {"red 1 rgb 0", true, "rgbft<1,0,0,0,0>", "rgb", {}},
        {"alpha 0.5", true, "rgbft<0,0,0,0.5,0>", "", {"Keyword ALPHA discontinued. Use FILTER instead."}},
        {"C", true, "rgbft<1,0,0,0,0.5>", "", {}},
        {"C filter 0.25", true, "rgbft<1,0,0,0.25,0.5>", "", {}},
        {"C * 0.5", true, "rgbft<0.5,0,0,0,0.25>", "", {}},
        {"rgb F", true, "rgbft<2.5,2.5,2.5,0,0>", "", {}},
        {"}", true, "rgbft<0,0,0,0,0>", "}", {}},
        // Pure RGB keeps filter and transmit but warns about them.
        {"filter 0.3", false, "rgbft<0,0,0,0.3,0>", "", {kFilterWarning}},
        {"filter 0", false, "rgbft<0,0,0,0,0>", "", {}},
        {"transmit 0.2", false, "rgbft<0,0,0,0,0.2>", "", {kTransmitWarning}},
        {"rgbf <1, 1, 1, 0.5>", false, "rgbft<1,1,1,0.5,0>", "", {kFilterWarning}},
        {"rgbt <1, 1, 1, 0.5>", false, "rgbft<1,1,1,0,0.5>", "", {kTransmitWarning}},
        {"rgbft <1, 1, 1, 0, 0.5>", false, "rgbft<1,1,1,0,0.5>", "", {kBothWarning}},
        {"<1, 1, 1, 0.5, 0>", false, "rgbft<1,1,1,0.5,0>", "", {kBothWarning}},
        {"C", false, "rgbft<1,0,0,0,0.5>", "", {kBothWarning}},
        {"rgb <1, 1, 1>", false, "rgbft<1,1,1,0,0>", "", {}},
    };
    for (const Row& row : rows)
    {
        const ColourResult result = Read_Colour(row.text, row.expectFT);
        // Stops at the first row that fails to parse, since the comparisons below would add
        // nothing for it.
        ASSERT_TRUE(result.ok) << row.text << ": " << result.error;
        EXPECT_EQ(result.colour, row.colour) << row.text;
        EXPECT_EQ(result.next, row.next) << row.text;
        // The whole list is compared, so a warning too many or in a different order fails too.
        EXPECT_EQ(result.warnings, row.warnings) << row.text;
    }
}

TEST(Colour, ExpressionsOfTheWrongSize)
{
    struct Row
    {
        const char* text;
        bool expectFT;
        const char* error;
    };
    // Without a leading rgb keyword the number of components has to fit: three or four are too few
    // when filter and transmit are wanted, and two are too few for pure RGB. The sRGB rows fail
    // because Read_Colour gets no setup here, and the lone "red" lacks its number.
    const std::vector<Row> rows = {
        {"<1, 0, 0>", true, "Color expression expected but float or vector expression found."},
        {"color <1, 0, 0, 0>", true, "Color expression expected but float or vector expression found."},
        {"<1, 0>", false, "RGB color expression expected but float or vector expression found."},
        {"srgb <0.5, 0.5, 0.5>", true, "Cannot parse sRGB colors before assumed_gamma has been set."},
        {"srgbft <0.5, 0.5, 0.5, 0, 0>", false, "Cannot parse sRGB colors before assumed_gamma has been set."},
        {"red", true, "Expected 'numeric expression', End of File found instead"},
    };
    for (const Row& row : rows)
    {
        const ColourResult result = Read_Colour(row.text, row.expectFT);
        EXPECT_FALSE(result.ok) << row.text;
        EXPECT_EQ(result.error, row.error) << row.text;
    }
}

TEST(Colour, SRGBColoursAreDecodedIntoTheWorkingGamma)
{
    // sRGB 0.5 is linear ((0.5 + 0.055) / 1.055) ^ 2.4.
    const std::string linearHalf = parsertest::Number_Text(static_cast<float>(std::pow(0.555 / 1.055, 2.4)));
    struct Row
    {
        const char* text;
        std::string colour;
        std::vector<std::string> warnings;
    };
    // The ends 0 and 1 decode to themselves; 0.5 becomes about 0.214. A fourth component after
    // srgb is kept as filter with a warning, just as after rgb, and is not decoded.
    const std::vector<Row> rows = {
        {"srgb <0.5, 0.5, 0.5>", "rgbft<" + linearHalf + "," + linearHalf + "," + linearHalf + ",0,0>", {}},
        {"srgb <1, 0, 1>", "rgbft<1,0,1,0,0>", {}},
        // Filter and transmit are not light values and stay as given.
        {"srgbt <0.5, 0, 0, 0.5>", "rgbft<" + linearHalf + ",0,0,0,0.5>", {}},
        {"srgbf <0, 0, 0, 0.5>", "rgbft<0,0,0,0.5,0>", {}},
        {"srgbft <0, 0, 0, 0.5, 0.5, >", "rgbft<0,0,0,0.5,0.5>", {}},
        {"srgb <0, 0, 0, 0.5>", "rgbft<0,0,0,0.5,0>", {"Suspicious expression after srgb."}},
    };
    for (const Row& row : rows)
    {
        const ColourResult result = Read_Colour(row.text, true, Linear_Working_Gamma());
        ASSERT_TRUE(result.ok) << row.text << ": " << result.error;
        EXPECT_EQ(result.colour, row.colour) << row.text;
        EXPECT_EQ(result.warnings, row.warnings) << row.text;
    }

    // With a working gamma of 2.2 the sRGB value is re-encoded in it.
    const ColourResult encoded =
        Read_Colour("srgb 0.5", true, Assumed_Gamma(qel_base::PowerLawGammaCurve::FromDecodingGamma(2.2f)));
    ASSERT_TRUE(encoded.ok) << encoded.error;
    // Decoding gives about 0.214, and raising that to 1 / 2.2 gives about 0.496, close to the 0.5
    // written but not equal, because the sRGB curve is not a pure power of 2.2.
    const float expected = static_cast<float>(std::pow(std::pow(0.555 / 1.055, 2.4), 1.0 / 2.2));
    EXPECT_EQ(encoded.colour, "rgbft<" + parsertest::Number_Text(expected) + "," + parsertest::Number_Text(expected) +
                                  "," + parsertest::Number_Text(expected) + ",0,0>");
}

TEST(Colour, RGBWrappersKeepThreeChannels)
{
    // Two colours in a row, so the second call also shows that the first one stopped in the right
    // place.
    parsertest::ParserHarness harness("rgbft <0.1, 0.2, 0.3, 0.4, 0.5> rgb <1, 2, 3>");
    qel_base::RGBColour first, second;
    ASSERT_TRUE(harness.Open(
        [&](qel::Parser& p)
        {
            p.Parse_RGB_Colour(first);
            p.Parse_RGB_Colour_2(second);
        }))
        << harness.error;
    EXPECT_FLOAT_EQ(first.red(), 0.1f);
    EXPECT_FLOAT_EQ(first.blue(), 0.3f);
    EXPECT_FLOAT_EQ(second.green(), 2.0f);
    // Exactly one warning: the five-component colour causes it, the plain rgb after it does not.
    EXPECT_EQ(harness.Texts(qel::msgid::Warning), (std::vector<std::string>{kBothWarning}));
}

TEST(ColourMap, EntriesInTheOrderRead)
{
    struct Row
    {
        const char* body;
        const char* map;
    };
    // An entry equal to the one before it is dropped, but the same entry further on is kept, and
    // values are not sorted. The two-value form [0, 1 color a color b] makes two entries. The
    // number after "map" is the blend mode: the last blend_mode counts, and 2.9 is cut down to 2.
    const std::vector<Row> rows = {
        {"[0 rgb 0] [0 rgb 0] [1 rgb 1]", "map0 {0:rgbft<0,0,0,0,0> 1:rgbft<1,1,1,0,0>}"},
        {"[0.5 rgb 1] [0.2 rgb 0]", "map0 {0.5:rgbft<1,1,1,0,0> 0.2:rgbft<0,0,0,0,0>}"},
        {"[0 rgb 0] [1 rgb 1] [0 rgb 0]", "map0 {0:rgbft<0,0,0,0,0> 1:rgbft<1,1,1,0,0> 0:rgbft<0,0,0,0,0>}"},
        {"[0, 1 color rgb 0 color rgb 1]", "map0 {0:rgbft<0,0,0,0,0> 1:rgbft<1,1,1,0,0>}"},
        {"[0 1 rgb 0 colour rgb 1]", "map0 {0:rgbft<0,0,0,0,0> 1:rgbft<1,1,1,0,0>}"},
        {"[0.5 (<1, 0, 0, 0, 0.5>)]", "map0 {0.5:rgbft<1,0,0,0,0.5>}"},
        {"[0.5, color 0.25]", "map0 {0.5:rgbft<0.25,0.25,0.25,0.25,0.25>}"},
        {"[0 C]", "map0 {0:rgbft<1,0,0,0,0.5>}"},
        {"[0.1 + 0.2 red 1]", "map0 {0.3:rgbft<1,0,0,0,0>}"},
        {"blend_mode 3 [0 rgb 1]", "map3 {0:rgbft<1,1,1,0,0>}"},
        {"blend_mode 1 blend_mode 2.9 [0 rgb 1]", "map2 {0:rgbft<1,1,1,0,0>}"},
    };
    for (const Row& row : rows)
    {
        // C is declared first because one of the bodies uses it as an entry's colour.
        const std::string scene = std::string("#declare C = rgbt <1, 0, 0, 0.5>; #declare M = color_map { ") +
                                  row.body + " }";
        const parsertest::SceneResult result = parsertest::Run_Scene(scene);
        ASSERT_TRUE(result.ok) << row.body << ": " << result.error;
        EXPECT_EQ(result["M"], row.map) << row.body;
    }
}

TEST(ColourMap, ErrorsAndLimits)
{
    struct Row
    {
        const char* body;
        const char* error;
    };
    // Options alone do not make a map, and they have to stand before the first entry. A bare
    // vector needs parentheses around it, and five components inside them. The two-value form
    // requires the word color before each colour. The value -1e30 does not fit in an int, yet must
    // still give the range message.
    const std::vector<Row> rows = {
        {"", "Must have at least one color in color map."},
        {"blend_mode 2", "Must have at least one color in color map."},
        {"blend_mode 4 [0 rgb 1]", "blend_mode must be in the range 0 to 3"},
        {"blend_mode -1 [0 rgb 1]", "blend_mode must be in the range 0 to 3"},
        {"blend_mode -1e30 [0 rgb 1]", "blend_mode must be in the range 0 to 3"},
        {"blend_gamma 2.2 [0 rgb 1]", "blend_gamma requires that assumed_gamma has been set."},
        {"[0.5 <1, 0, 0, 0, 0>]", "Expected 'color', < found instead"},
        {"[0.5 (<1, 0, 0>)]", "Illegal expression syntax in color_map."},
        {"[0 rgb 1", "Expected ']', } found instead"},
        {"[0, 1 rgb 0 rgb 1]", "Expected 'color', color keyword 'rgb' found instead"},
        {"[0 rgb 1] blend_mode 1", "No matching } in 'color_map', blend_mode found instead"},
        {"[rgb 1]", "Expected 'numeric expression', color keyword 'rgb' found instead"},
    };
    for (const Row& row : rows)
    {
        const std::string scene = std::string("#declare M = color_map { ") + row.body + " }";
        const parsertest::SceneResult result = parsertest::Run_Scene(scene);
        EXPECT_FALSE(result.ok) << row.body;
        // Messages are compared in full, including the token the parser reports as found.
        EXPECT_EQ(result.error, row.error) << row.body;
    }
}

/// Reads "color_map { body }" with the scene's working gamma; the map with
/// an identifier CM (one white entry) declared beforehand.
std::shared_ptr<qel::ColourBlendMap> Read_Map(const std::string& body, qel_base::SharedGammaCurve working,
                                              qel::ColourBlendMapPtr* identifierMap = nullptr)
{
    // An empty function stands for a scene without assumed_gamma.
    parsertest::ParserHarness harness("color_map { " + body + " }",
                                      working != nullptr ? Assumed_Gamma(working)
                                                         : std::function<void(MemorySceneData&)>());
    // Declared outside the callback so that the map outlives the parsing and can be returned.
    std::shared_ptr<qel::ColourBlendMap> map;
    // EXPECT is needed here, as ASSERT works only in functions returning void. After a failure the
    // caller may get a null map, which is why the callers assert it before use.
    EXPECT_TRUE(harness.Open(
        [&](qel::Parser& p)
        {
            qel::ColourBlendMapPtr declared = qel::Create_Colour_Blend_Map();
            declared->Set({{0.0f, qel_base::TransColour(1.0f)}});
            // The symbol gets its own heap-allocated smart pointer, which shares the map with the
            // local one. Its type has to match the token type, because that is how the data will
            // be interpreted.
            p.Add_Symbol(1, "CM", qel::COLOUR_MAP_IDENTIFIER_TOKEN)->Data = new qel::ColourBlendMapPtr(declared);
            if (identifierMap != nullptr)
                *identifierMap = declared;
            // Consumes the word color_map, so that Parse_Colour_Map begins at the opening brace.
            p.Read_Token();
            map = p.Parse_Colour_Map();
        }))
        << body << ": " << harness.error;
    return map;
}

TEST(ColourMap, BlendGammaAndSharedMaps)
{
    const qel_base::SharedGammaCurve linear = qel_base::MakeGammaCurve(1, 1.0f);

    // Without blend_gamma the map blends in gamma 2.5 from the working gamma.
    std::shared_ptr<qel::ColourBlendMap> map = Read_Map("[0 rgb 1]", linear);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->blendGamma, nullptr);
    // The stored curve is the conversion from the working gamma to the blend gamma. From a linear
    // working gamma it is the blend gamma itself, here 2.5.
    EXPECT_NEAR(map->blendGamma->GetApproximateGamma(), 2.5f, 1e-5f);

    map = Read_Map("blend_gamma 1.8 [0 rgb 1]", linear);
    ASSERT_NE(map, nullptr);
    EXPECT_NEAR(map->blendGamma->GetApproximateGamma(), 1.8f, 1e-5f);

    map = Read_Map("blend_gamma srgb [0 rgb 1]", linear);
    ASSERT_NE(map, nullptr);
    // Compared as a curve, since an approximate gamma number would not tell sRGB from a power of
    // about 2.2.
    EXPECT_TRUE(map->blendGamma->IsEquivalent(qel_base::SRGBGammaCurve::Instance()));

    // A working gamma equal to the blend gamma blends without conversion.
    map = Read_Map("blend_gamma 2.2 [0 rgb 1]", qel_base::PowerLawGammaCurve::FromDecodingGamma(2.2f));
    ASSERT_NE(map, nullptr);
    // The conversion from 2.2 to 2.2 cancels out; the curve still exists but changes nothing.
    EXPECT_TRUE(map->blendGamma->IsNeutral());

    // Without assumed_gamma the map still blends in gamma 2.5.
    map = Read_Map("[0 rgb 1]", nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_NEAR(map->blendGamma->GetApproximateGamma(), 2.5f, 1e-5f);

    // A colour map identifier is shared, and options before it do not apply.
    qel::ColourBlendMapPtr declared;
    map = Read_Map("blend_gamma 2.2 blend_mode 2 CM", linear, &declared);
    // Comparing the smart pointers compares addresses, so this demands the declared map itself and
    // not an equal copy.
    EXPECT_EQ(map, declared);
    // The declared map was built with neither option, so mode 0 and the absent curve show that the
    // options written before CM did not alter the shared map.
    EXPECT_EQ(map->blendMode, 0);
    EXPECT_EQ(map->blendGamma, nullptr);
}

TEST(ColourMap, GammaValues)
{
    struct Row
    {
        const char* text;
        int gammaMode;
        float gamma; ///< 0: no curve
        std::vector<std::string> possibleErrors;
        const char* error;
    };
    // 1.005 is close enough to 1 to be taken as 1. In mode 2 a gamma of 0.5 is accepted but
    // questioned, with the reciprocal 1 / 0.5 = 2 as the suggestion; in mode 0 it passes silently.
    // "rgb" gives no curve at all, and zero and negative numbers are errors.
    const std::vector<Row> rows = {
        {"2.2", 2, 2.2f, {}, ""},
        {"1.005", 2, 1.0f, {}, ""},
        {"0.5", 0, 0.5f, {}, ""},
        {"0.5", 2, 0.5f, {"Suspicious value 0.5 specified for gamma. Did you mean 2? "}, ""},
        {"srgb", 2, 2.2f, {}, ""},
        {"rgb", 2, 0.0f, {}, ""},
        {"0", 2, 0.0f, {}, "gamma value must be positive."},
        {"-1", 2, 0.0f, {}, "gamma value must be positive."},
    };
    for (const Row& row : rows)
    {
        // The lambda refers to the current row by reference, which is enough because the harness
        // lives no longer than this iteration.
        parsertest::ParserHarness harness(row.text, [&](MemorySceneData& data) { data.gammaMode = row.gammaMode; });
        qel_base::SharedGammaCurve curve;
        const bool ok = harness.Open([&](qel::Parser& p) { curve = p.Parse_Gamma(); });
        EXPECT_EQ(harness.error, row.error) << row.text;
        // The error was compared above, and a row that failed has no curve to examine.
        if (!ok)
            continue;
        EXPECT_EQ(harness.Texts(qel::msgid::PossibleError), row.possibleErrors) << row.text;
        // A gamma of 0 in the table stands for a null curve, so it is told apart before the
        // pointer is dereferenced.
        if (row.gamma == 0.0f)
            EXPECT_EQ(curve, nullptr) << row.text;
        else
        {
            ASSERT_NE(curve, nullptr) << row.text;
            EXPECT_NEAR(curve->GetApproximateGamma(), row.gamma, 1e-5f) << row.text;
        }
    }
}

} // namespace
