// Tests of the texture bodies of scenes before language version 3.00: the
// old items placed directly in "texture" and the records they give, the
// switch between the old and the current reader by #version, and the
// errors with their file and line.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/blendmap.h"
#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/material/pattern_fractal.h"
#include "core/material/pattern_geometric.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pattern_noise.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/material/warp.h"
#include "core/shape/object.h"
#include "parser/parser.h"
#include "parsertesthelpers.h"
#include "scenetesthelpers.h"

namespace
{

using parsertest::ParserHarness;
using qel::Finish_Struct;
using qel::Parser;
using qel::Pigment_Struct;
using qel::Texture_Struct;
using qel::Tnormal_Struct;

/// What one texture body gave.
struct Legacy
{
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    // Borrowed from the smart pointer local to Read_Body, which owns the records. Read_Body sets
    // it back to null before it returns, so a stored Legacy holds no dangling pointer.
    Texture_Struct* texture = nullptr; ///< valid only inside the check
};

/// Reads `body` (declarations before it are run by the token reader) as a
/// texture body of a scene of `version` (x 100), with a default texture of
/// a typeless pigment and a default finish, and hands the result to
/// `check`. The whole text must be taken by the body.
Legacy Read_Body(const std::string& body, int version, const std::function<void(const Legacy&)>& check = {})
{
    // The version goes into the scene data before the parser opens it, so a body needs no #version
    // directive of its own: 200 stands for 2.0 and 150 for 1.50.
    ParserHarness harness(body,
                          [version](parsertest::MemorySceneData& data)
                          {
                              data.LanguageVersion = version;
                              data.LanguageVersionSet = true;
                          });
    Legacy result;
    // Declared outside the lambda so that the records outlive the parse and can still be read by
    // the check. It is destroyed before the harness, which was declared earlier.
    qel::TextureListPtr texture;
    result.ok = harness.Open(
        [&](Parser& p)
        {
            // The defaults have to be in place before Parse_Texture runs. A pigment and a finish
            // are assigned here but no normal, so a row about normals has to bring its own normal
            // item.
            p.Default_Texture.reset(qel::Create_Texture());
            p.Default_Texture->Pigment = qel::Create_Pigment();
            p.Default_Texture->Finish = qel::Create_Finish();
            texture = p.Parse_Texture();
            // Reads one token beyond the body. Anything but the end of the text means that
            // Parse_Texture stopped early at something it did not take, and this turns that into a
            // parse error with a fixed text, which ErrorsEndTheParse relies on.
            p.Read_Token();
            if (p.Token.Token_Id != qel::END_OF_FILE_TOKEN)
                p.Error("Test body not taken whole.");
        });
    // Error and warnings are taken over whether or not the parse succeeded, so that the error rows
    // can look at them too.
    result.error = harness.error;
    result.warnings = harness.Texts(qel::msgid::Warning);
    result.texture = texture.get();
    // Runs while the local pointer still owns the texture. After a failed parse the check is
    // skipped, so the table tests look at result.ok themselves; otherwise a row that failed to
    // parse would pass unnoticed.
    if (check && result.ok)
        check(result);
    result.texture = nullptr;
    return result;
}

// Both sides go through Cleaned before they are compared, and a match anywhere inside a warning is
// enough. A row can therefore give just a fragment, such as "that should be in", to cover the
// warnings for several kinds of block.
bool Has(const std::vector<std::string>& texts, const std::string& text)
{
    for (const std::string& t : texts)
        if (parsertest::Cleaned(t).find(parsertest::Cleaned(text)) != std::string::npos)
            return true;
    return false;
}

// Gives null when the pigment has no blend map or when its map is not one of colours, because the
// cast is a checked one.
const qel::ColourBlendMap* Colour_Map(const Pigment_Struct* pigment)
{
    return dynamic_cast<const qel::ColourBlendMap*>(pigment->Blend_Map.get());
}

// Looks for the turbulence among the pattern's warps, where it is stored, and not in a field of
// the pigment. The pigment must have a pattern. The result is borrowed from that list.
const qel::ClassicTurbulence* Turbulence(const Pigment_Struct* pigment)
{
    return qel::Search_Classic_Turbulence(pigment->pattern->warps);
}

// --------------------------------------------------------------------------
// Old items and their records

struct ItemRow
{
    const char* body;
    // Runs inside Read_Body while the texture is alive. A failing ASSERT in it leaves just this
    // function, so the remaining rows of the table are still run.
    std::function<void(const Texture_Struct&)> check;
};

// Each row is one texture body together with a check of the records it must give. All rows are
// read as version 2.00, so none of them meets the warnings for items outside their block that
// older scenes get.
TEST(LegacyTexture, OldItemsBuildTheLayersRecords)
{
    const ItemRow rows[] = {
        // Pigments.
        {"color red 1 green 0.5 filter 0.25",
         [](const Texture_Struct& t)
         {
             // A colour with no pattern keyword leaves the pigment plain, and the named components
             // land directly in its Colour.
             EXPECT_EQ(t.Pigment->Type, qel::PLAIN_PATTERN);
             EXPECT_FLOAT_EQ(t.Pigment->Colour.red(), 1.0f);
             EXPECT_FLOAT_EQ(t.Pigment->Colour.green(), 0.5f);
             EXPECT_FLOAT_EQ(t.Pigment->Colour.filter(), 0.25f);
         }},
        {"agate",
         [](const Texture_Struct& t)
         {
             EXPECT_EQ(t.Pigment->Type, qel::AGATE_PATTERN);
             auto agate = dynamic_cast<const qel::AgatePattern*>(t.Pigment->pattern.get());
             ASSERT_NE(agate, nullptr);
             EXPECT_FLOAT_EQ(agate->agateTurbScale, 1.0f);
             // The body does not ask for turbulence, yet agate brings a turbulence record with it.
             EXPECT_NE(Turbulence(t.Pigment), nullptr);
         }},
        {"bozo", [](const Texture_Struct& t) { EXPECT_EQ(t.Pigment->Type, qel::GENERIC_PATTERN); }},
        {"spotted", [](const Texture_Struct& t) { EXPECT_EQ(t.Pigment->Type, qel::GENERIC_PATTERN); }},
        {"marble turbulence <0.5, 0.25, 0> octaves 20 omega 0.4 lambda 3",
         [](const Texture_Struct& t)
         {
             EXPECT_EQ(t.Pigment->Type, qel::MARBLE_PATTERN);
             auto marble = dynamic_cast<const qel::MarblePattern*>(t.Pigment->pattern.get());
             ASSERT_NE(marble, nullptr);
             EXPECT_EQ(marble->waveType, qel::ContinuousPattern::TriangleWave);
             const qel::ClassicTurbulence* turbulence = Turbulence(t.Pigment);
             ASSERT_NE(turbulence, nullptr);
             // The vector form keeps one amount per axis, so index 1 must hold the y value 0.25
             // and not a copy of the 0.5 given for x.
             EXPECT_DOUBLE_EQ(turbulence->turbulence[1], 0.25);
             EXPECT_EQ(turbulence->octaves, 10); // clamped to 1 ... 10
             EXPECT_FLOAT_EQ(turbulence->omega, 0.4f);
             EXPECT_FLOAT_EQ(turbulence->lambda, 3.0f);
         }},
        {"wood octaves -3",
         [](const Texture_Struct& t)
         {
             EXPECT_EQ(t.Pigment->Type, qel::WOOD_PATTERN);
             // The lower end of the same clamp: -3 becomes 1. The turbulence record must be there
             // although the body names octaves and no turbulence.
             EXPECT_EQ(Turbulence(t.Pigment)->octaves, 1);
         }},
        {"mandel 25.7",
         [](const Texture_Struct& t)
         {
             EXPECT_EQ(t.Pigment->Type, qel::MANDEL_PATTERN);
             auto mandel = dynamic_cast<const qel::Mandel2Pattern*>(t.Pigment->pattern.get());
             ASSERT_NE(mandel, nullptr);
             // The count is cut off and not rounded: 25.7 gives 25, where rounding would give 26.
             EXPECT_EQ(mandel->maxIterations, 25);
         }},
        {"gradient <0, 2, 0>",
         [](const Texture_Struct& t)
         {
             auto gradient = dynamic_cast<const qel::GradientPattern*>(t.Pigment->pattern.get());
             ASSERT_NE(gradient, nullptr);
             // The direction is stored with unit length: <0, 2, 0> has length 2, so its y
             // component becomes 2 / 2 = 1.
             EXPECT_DOUBLE_EQ(gradient->gradient[1], 1.0);
         }},
        {"gradient <0, 0, 0>",
         [](const Texture_Struct& t)
         {
             // No direction to normalise: it stays zero rather than NaN.
             auto gradient = dynamic_cast<const qel::GradientPattern*>(t.Pigment->pattern.get());
             ASSERT_NE(gradient, nullptr);
             EXPECT_DOUBLE_EQ(gradient->gradient[0], 0.0);
         }},
        {"checker color red 1 color blue 1",
         [](const Texture_Struct& t)
         {
             EXPECT_EQ(t.Pigment->Type, qel::DISCRETE_PATTERN);
             const qel::ColourBlendMap* map = Colour_Map(t.Pigment);
             ASSERT_NE(map, nullptr);
             // Two listed colours give a map of exactly two entries in the order they were
             // written, red first and blue second. The size is asserted first because the next
             // lines index into the map.
             ASSERT_EQ(map->Blend_Map_Entries.size(), 2u);
             EXPECT_FLOAT_EQ(map->Blend_Map_Entries[0].Vals.red(), 1.0f);
             EXPECT_FLOAT_EQ(map->Blend_Map_Entries[1].Vals.blue(), 1.0f);
         }},
        {"hexagon color red 1",
         [](const Texture_Struct& t)
         {
             // The missing entries come from the hexagon's own map.
             const qel::ColourBlendMap* map = Colour_Map(t.Pigment);
             ASSERT_NE(map, nullptr);
             ASSERT_EQ(map->Blend_Map_Entries.size(), 3u);
             // The expected colour is fetched from the built-in map instead of being written out
             // as a number, so the test keeps holding if that map is given other colours. The body
             // sets one colour, and entry 2 is one that it leaves open.
             const qel::ColourBlendMapPtr defaults = qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Hexagon);
             EXPECT_FLOAT_EQ(map->Blend_Map_Entries[2].Vals.green(), defaults->Blend_Map_Entries[2].Vals.green());
         }},
        {"triangular", [](const Texture_Struct& t) { EXPECT_EQ(Colour_Map(t.Pigment)->Blend_Map_Entries.size(), 6u); }},
        {"bozo color_map { [0 rgb 0] [1 rgb 1] }",
         [](const Texture_Struct& t) { EXPECT_EQ(Colour_Map(t.Pigment)->Blend_Map_Entries.size(), 2u); }},
        {"rgb 1 quick_color rgb <0, 0, 1>",
         [](const Texture_Struct& t) { EXPECT_FLOAT_EQ(t.Pigment->Quick_Colour.blue(), 1.0f); }},
        // Normals.
        {"rgb 1 bumps 0.4",
         [](const Texture_Struct& t)
         {
             // Asserted before use, because the default texture is set up without assigning a
             // normal; the record has to come from the bumps item.
             ASSERT_NE(t.Tnormal, nullptr);
             EXPECT_EQ(t.Tnormal->Type, qel::BUMPS_PATTERN);
             EXPECT_FLOAT_EQ(t.Tnormal->Amount, 0.4f);
             // Delta is not named in the body; 0.02 is the value a normal has when nothing sets
             // it.
             EXPECT_FLOAT_EQ(t.Tnormal->Delta, 0.02f);
         }},
        {"rgb 1 dents 0.1", [](const Texture_Struct& t) { EXPECT_EQ(t.Tnormal->Type, qel::DENTS_PATTERN); }},
        {"rgb 1 wrinkles 0.1", [](const Texture_Struct& t) { EXPECT_EQ(t.Tnormal->Type, qel::WRINKLES_PATTERN); }},
        {"rgb 1 ripples 0.3 frequency 2 phase 0.5",
         [](const Texture_Struct& t)
         {
             EXPECT_EQ(t.Tnormal->Type, qel::RIPPLES_PATTERN);
             // Frequency and phase follow a normal item here, so they must end up in the wave
             // settings of the normal's pattern and not in those of the pigment.
             auto waves = dynamic_cast<const qel::ContinuousPattern*>(t.Tnormal->pattern.get());
             ASSERT_NE(waves, nullptr);
             EXPECT_FLOAT_EQ(waves->waveFrequency, 2.0f);
             EXPECT_FLOAT_EQ(waves->wavePhase, 0.5f);
         }},
        {"rgb 1 waves 0.3", [](const Texture_Struct& t) { EXPECT_EQ(t.Tnormal->Type, qel::WAVES_PATTERN); }},
        // Finishes.
        {"rgb 1 ambient 0.3 diffuse 0.7 brilliance 2 phong 1 phong_size 60 specular 0.2 crand 0.1 metallic",
         [](const Texture_Struct& t)
         {
             const Finish_Struct& f = *t.Finish;
             // Ambient is a colour, so the single number 0.3 has to reach its components; green
             // stands in for them here.
             EXPECT_FLOAT_EQ(f.Ambient.green(), 0.3f);
             EXPECT_FLOAT_EQ(f.Diffuse, 0.7f);
             EXPECT_FLOAT_EQ(f.Brilliance, 2.0f);
             EXPECT_FLOAT_EQ(f.Phong, 1.0f);
             EXPECT_FLOAT_EQ(f.Phong_Size, 60.0f);
             EXPECT_FLOAT_EQ(f.Specular, 0.2f);
             EXPECT_FLOAT_EQ(f.Crand, 0.1f);
             // The keyword stands without a value at the end of the body and then counts as 1.
             EXPECT_FLOAT_EQ(f.Metallic, 1.0f);
         }},
        {"rgb 1 roughness 0.1", [](const Texture_Struct& t) { EXPECT_FLOAT_EQ(t.Finish->Inverse_Roughness, 10.0f); }},
        {"rgb 1 reflection 0.3",
         [](const Texture_Struct& t)
         {
             // Only the maximum changes.
             EXPECT_FLOAT_EQ(t.Finish->Reflection_Max.red(), 0.3f);
             EXPECT_FLOAT_EQ(t.Finish->Reflection_Max.blue(), 0.3f);
             // The minimum stays at 0 and the falloff at 1, so the old single-value form must not
             // be read as setting both ends of the range.
             EXPECT_FLOAT_EQ(t.Finish->Reflection_Min.red(), 0.0f);
             EXPECT_FLOAT_EQ(t.Finish->Reflection_Falloff, 1.0f);
         }},
        {"rgb 1 0.25", [](const Texture_Struct& t) { EXPECT_FLOAT_EQ(t.Finish->Crand, 0.25f); }},
        {"rgb 1 ior 1.5 refraction 0.5",
         [](const Texture_Struct& t)
         {
             // Both values are kept in legacy fields of the finish, although an ior item in an old
             // scene draws a warning that points to the interior.
             EXPECT_FLOAT_EQ(t.Finish->Legacy_Ior, 1.5f);
             EXPECT_FLOAT_EQ(t.Finish->Legacy_Refraction, 0.5f);
         }},
        // The block forms are read as well.
        {"pigment { rgb <0, 1, 0> } normal { bumps 0.6 } finish { phong 0.5 }",
         [](const Texture_Struct& t)
         {
             // Each of the three values comes from a different block, which shows that the reader
             // goes on after a closing brace and takes the next block as part of the same texture.
             EXPECT_FLOAT_EQ(t.Pigment->Colour.green(), 1.0f);
             EXPECT_EQ(t.Tnormal->Type, qel::BUMPS_PATTERN);
             EXPECT_FLOAT_EQ(t.Finish->Phong, 0.5f);
         }},
        // Leading identifiers replace the parts; a texture identifier later
        // replaces everything before it.
        {"#declare P = pigment { rgb <0, 0, 1> } #declare F = finish { phong 0.7 } P F",
         [](const Texture_Struct& t)
         {
             EXPECT_FLOAT_EQ(t.Pigment->Colour.blue(), 1.0f);
             EXPECT_FLOAT_EQ(t.Finish->Phong, 0.7f);
         }},
        {"#declare T = texture { rgb <0, 1, 0> } rgb 1 phong 1 T",
         [](const Texture_Struct& t)
         {
             // The earlier items would have given red 1 and phong 1. T has red 0 and no phong
             // item, so zeros in both places show that it replaced the values instead of being
             // merged with them.
             EXPECT_FLOAT_EQ(t.Pigment->Colour.red(), 0.0f);
             EXPECT_FLOAT_EQ(t.Pigment->Colour.green(), 1.0f);
             EXPECT_FLOAT_EQ(t.Finish->Phong, 0.0f);
         }},
        // Transformations apply to the whole list at once.
        {"rgb 1 bumps 0.5 scale 2 translate x",
         [](const Texture_Struct& t)
         {
             // The body has one scale and one translate, written after the normal. Both the
             // pigment's pattern and the normal's pattern must have received warps, so the
             // transformation is not tied to the item read last.
             EXPECT_FALSE(t.Pigment->pattern->warps.empty());
             EXPECT_FALSE(t.Tnormal->pattern->warps.empty());
         }},
        {"tiles { texture { rgb 1 } tile2 texture { rgb 0 } } scale 2",
         [](const Texture_Struct& t)
         {
             EXPECT_EQ(t.Type, qel::DISCRETE_PATTERN);
             ASSERT_NE(t.Blend_Map->Blend_Map_Entries[1].Vals, nullptr);
             // The texture written first lands in entry 1, not in entry 0: red is 1 from its rgb
             // 1, while the tile2 texture would give 0. Swapping the entries would exchange the
             // two tiles in old scenes.
             EXPECT_FLOAT_EQ(t.Blend_Map->Blend_Map_Entries[1].Vals->Pigment->Colour.red(), 1.0f);
         }},
        // A patterned identifier in the middle takes only transformations
        // after it: there is no layer for further items to change.
        {"#declare C = texture { tiles { texture { rgb 1 } tile2 texture { rgb 0 } } } rgb 1 C rotate 30",
         [](const Texture_Struct& t) { EXPECT_EQ(t.Type, qel::DISCRETE_PATTERN); }},
    };
    for (const ItemRow& row : rows)
    {
        SCOPED_TRACE(row.body);
        // The row's check is wrapped so that it receives the texture itself. The pointer can be
        // followed here because Read_Body calls the check after a successful parse.
        const Legacy result = Read_Body(row.body, 200, [&](const Legacy& r) { row.check(*r.texture); });
        // Reports a row that did not parse, for which the check above was never called.
        EXPECT_TRUE(result.ok) << result.error;
    }
}

// --------------------------------------------------------------------------
// Warnings

struct WarningRow
{
    const char* body;
    int version;
    // Part of the warning's text is enough; see Has.
    const char* warning;
    // False means that no warning of the parse may contain the text, which is how a row proves
    // that a version or a form stays quiet.
    bool expected;
};

// The same body often appears with two versions to fix which side warns. "rgb 1 0.25" warns about
// crand at 200 but not at 100, while "color red 1 phong 1" warns about its missing blocks at 100
// but not at 200.
TEST(LegacyTexture, MisusedOldFormsWarnByVersion)
{
    const WarningRow rows[] = {
        {"rgb 1 0.25", 200, "Should use crand keyword in finish statement.", true},
        {"rgb 1 0.25", 100, "Should use crand keyword in finish statement.", false},
        {"rgb 1 frequency 3", 200, "Cannot use frequency with this normal.", true},
        {"rgb 1 phase 3", 200, "Cannot use phase with this normal.", true},
        {"rgb 1 waves 0.5 frequency 3", 200, "Cannot use frequency with this normal.", false},
        {"rgb 1 color_map { [0 rgb 0] [1 rgb 1] }", 200, "Cannot use color map with this pigment type.", true},
        {"rgb 1 roughness 0", 200, "Zero roughness used.", true},
        {"rgb 1 ior 1.5", 200, "Index of refraction value should be specified in 'interior{...}' statement.", true},
        {"rgb 1 refraction 1", 200, "Refraction value unnecessary to turn on refraction.", true},
        {"#declare T = texture { rgb 0 } rgb 1 T", 200, "Texture identifier overwriting previous values.", true},
        // Items outside their block warn only below version 1.50.
        {"color red 1 phong 1", 100, "Found 'color' that should be in 'pigment' statement.", true},
        {"color red 1 phong 1", 100, "Found 'phong' that should be in 'finish' statement.", true},
        {"rgb 1 bumps 0.5", 100, "Found 'bumps' that should be in 'normal' statement.", true},
        {"rgb 1 ior 1.5", 100, "Found 'ior' that should be in 'interior' statement.", true},
        {"color red 1 phong 1", 200, "that should be in", false},
        {"#declare P = pigment { rgb 1 } P", 100, "that should be in", false},
    };
    for (const WarningRow& row : rows)
    {
        SCOPED_TRACE(row.body);
        const Legacy result = Read_Body(row.body, row.version);
        // Misused items warn but do not end the parse, so every row must succeed. The assertion
        // sits in the test body itself, so a row that fails to parse also ends the loop.
        ASSERT_TRUE(result.ok) << result.error;
        // Compares in both directions: a missing warning fails the row just as an unwanted one
        // does.
        EXPECT_EQ(Has(result.warnings, row.warning), row.expected) << row.warning;
    }
}

TEST(LegacyTexture, FrequencyOnAPlainNormalIsDropped)
{
    // The parse still makes a normal, but one without a pattern and with an amount of 0.5. The
    // value 3 has no wave settings to go to, which is the case that the warning table covers with
    // "Cannot use frequency with this normal."
    Read_Body("rgb 1 frequency 3", 200,
              [](const Legacy& r)
              {
                  ASSERT_NE(r.texture->Tnormal, nullptr);
                  EXPECT_EQ(r.texture->Tnormal->Type, qel::NO_PATTERN);
                  EXPECT_FLOAT_EQ(r.texture->Tnormal->Amount, 0.5f);
              });
}

// --------------------------------------------------------------------------
// Errors

TEST(LegacyTexture, ErrorsEndTheParse)
{
    // The rows pin the version limit from both sides: "rotate 30" is refused at 200 and accepted
    // at 100, and the row with "phong 1" sits on the limit itself, at 150, and is refused.
    const struct
    {
        const char* body;
        int version;
        const char* error; ///< "" when the body is accepted
    } rows[] = {
        // From version 1.50 on a texture must give its layer a pigment.
        {"rotate 30", 200, "Expected 'pigment identifier', } found instead"},
        {"phong 1", 150, "Expected 'pigment identifier'"},
        {"rotate 30", 100, ""},
        {"tiles { tile2 texture { rgb 1 } }", 200, "First texture missing from tiles"},
        {"rgb 1 mandel", 200, "Expected 'numeric expression', } found instead"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.body);
        // The body is followed by the "}" that closes it.
        const Legacy result = Read_Body(std::string(row.body) + " }", row.version);
        // For an accepted body the added brace is still waiting when Parse_Texture returns, so
        // Read_Body stops on it with its own error. That exact text therefore proves that the body
        // was read without an error of its own and that the brace was left for the caller.
        if (row.error[0] == '\0')
            EXPECT_EQ(result.error, "Test body not taken whole.");
        else
        {
            EXPECT_FALSE(result.ok);
            // The expected text is searched for as a part of the message, so a row may leave off
            // its end, as the one for version 1.50 does.
            EXPECT_NE(result.error.find(row.error), std::string::npos) << result.error;
        }
    }
}

TEST(LegacyTexture, ErrorsCarryTheirFileAndLine)
{
    ParserHarness harness("#version 2.0;\n"
                          "sphere { 0, 1\n"
                          "  texture {\n"
                          "    phong 1 }\n"
                          "}\n");
    EXPECT_FALSE(harness.Try([](Parser& p) { p.Run(); }));
    bool found = false;
    for (const parsertest::Report& report : harness.Collect())
    {
        // Other kinds of report may be collected as well; just the errors are compared.
        if (report.identifier != qel::msgid::Error)
            continue;
        found = true;
        EXPECT_NE(report.text.find("Expected 'pigment identifier'"), std::string::npos) << report.text;
        EXPECT_EQ(report.file, "scene.qel");
        EXPECT_EQ(report.line, 4);
    }
    // Without this the test would pass when no error was reported at all, since the loop would
    // then compare nothing.
    EXPECT_TRUE(found);
}

// --------------------------------------------------------------------------
// The version switch

TEST(LegacyTexture, VersionChoosesTheReader)
{
    // Below 3.00 the old items are read.
    parsertest::ObjectOutcome old =
        parsertest::ParseObject("#version 2.0;\nsphere { 0, 1 texture { color red 1 phong 0.5 } }");
    ASSERT_TRUE(old.ok) << old.error;
    // Borrowed from the parsed object, so the outcome has to stay alive for as long as the texture
    // is looked at.
    const Texture_Struct* texture = old.object->SurfaceTexture.get();
    ASSERT_NE(texture, nullptr);
    EXPECT_FLOAT_EQ(texture->Pigment->Colour.red(), 1.0f);
    EXPECT_FLOAT_EQ(texture->Finish->Phong, 0.5f);

    // From 3.00 on they are refused by the block reader.
    for (const char* version : {"3.0", "3.7"})
    {
        SCOPED_TRACE(version);
        // The scene text is the same as the one accepted above apart from the version number, so
        // the refusal can come from nothing else. 3.0 tests the limit itself.
        parsertest::ObjectOutcome current = parsertest::ParseObject(
            std::string("#version ") + version + ";\nsphere { 0, 1 texture { color red 1 phong 0.5 } }");
        EXPECT_FALSE(current.ok);
    }
}

TEST(LegacyTexture, ImageMapAndBumpMapReadTheirBlocks)
{
    const parsertest::SceneOutcome outcome = parsertest::ParseScene(
        "#version 2.0;\nsphere { 0, 1 texture { image_map { ppm \"tiny.ppm\" } bump_map { ppm \"tiny.ppm\" } } }\n",
        [](parsertest::MemorySceneData& data)
        {
            // Two pixels of three bytes each, red and then blue, which match the width 2 and
            // height 1 in the header below.
            const unsigned char pixels[] = {255, 0, 0, 0, 0, 255};
            // The length is passed explicitly because the pixel bytes contain zeros; building the
            // string from a bare pointer would stop at the first of them and cut the image short.
            // The key is the name that both maps use in the scene.
            data.files[u"tiny.ppm"] =
                std::string("P6\n2 1\n255\n") + std::string(reinterpret_cast<const char*>(pixels), sizeof(pixels));
        });
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Must come before front(), which is undefined on an empty list.
    ASSERT_FALSE(outcome.scene->Objects.empty());
    const Texture_Struct* texture = outcome.scene->Objects.front()->SurfaceTexture.get();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Pigment->Type, qel::BITMAP_PATTERN);
    auto image = dynamic_cast<const qel::ImagePattern*>(texture->Pigment->pattern.get());
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->imageMap, nullptr);
    // The body gives no frequency, and the image pattern must then have 0 here.
    EXPECT_FLOAT_EQ(image->waveFrequency, 0.0f);
    // The bump map must build a normal with an image pattern of its own, next to the one of the
    // pigment.
    ASSERT_NE(texture->Tnormal, nullptr);
    EXPECT_EQ(texture->Tnormal->Type, qel::BITMAP_PATTERN);
    auto bumps = dynamic_cast<const qel::ImagePattern*>(texture->Tnormal->pattern.get());
    ASSERT_NE(bumps, nullptr);
    EXPECT_NE(bumps->imageMap, nullptr);
}

// In an object's texture at this version "phong 1" alone is refused for lack of a pigment. Inside
// #default it must be accepted, and the sphere's texture then supplies a colour itself.
TEST(LegacyTexture, DefaultBlockNeedsNoPigment)
{
    const parsertest::SceneOutcome outcome = parsertest::ParseScene("#version 2.0;\n#default { texture { phong 1 } }\n"
                                                                    "sphere { 0, 1 texture { color red 1 } }\n");
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

} // namespace
