// Tests of the texture, pigment, normal and finish bodies: the finish items
// and their albedo adjustments, the starting points and modified rule of
// texture bodies, tiles, the material-map options, the colour entry of the
// pattern part, and their declarations.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/material/imagemap.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "parser/parser.h"
#include "parsertesthelpers.h"

namespace
{

using parsertest::ParserHarness;
using qel::Finish_Struct;
using qel::Parser;
using qel::Pigment_Struct;
using qel::Texture_Struct;
using qel::Tnormal_Struct;

/// What a run of declarations left.
struct Outcome
{
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    // A bit mask of the experimental features the scene used. It is copied after a failed parse as
    // well.
    std::uint8_t experimentalFlags = 0;
};

/// The value of a global identifier of the given kind, or null.
const void* Global(const Parser& p, const char* name, int kind)
{
    // Without a table at level 1 there is nothing to search, and the null result is what callers
    // have to test for.
    if (p.Table_Level < 1 || p.Tables[1] == nullptr)
        return nullptr;
    // Walks the chain of every bucket instead of hashing the name, so the helper does not depend
    // on the hash function. A name found with another token kind gives null, which keeps the
    // callers' static_cast from being applied to data of the wrong type. The data still belongs to
    // the parser, so the pointer must not be used once the parser is gone.
    for (const qel::SymbolEntry* bucket : p.Tables[1]->Table)
        for (const qel::SymbolEntry* entry = bucket; entry != nullptr; entry = entry->next)
            if (std::string(entry->Token_Name) == name)
                return entry->Token_Number == kind ? entry->Data : nullptr;
    return nullptr;
}

/// Runs the scene's declarations with the parser's default texture in
/// place (a default pigment and finish, no normal), then lets `inspect` look
/// at the parser before it goes.
Outcome Declare_Scene(const std::string& scene, const std::function<void(const Parser&)>& inspect = {}, int version = 0)
{
    ParserHarness harness(scene,
                          [version](parsertest::MemorySceneData& data)
                          {
                              // Zero means that the harness keeps its own language version. Other
                              // values are the version times 100, so 100 stands for version 1.00.
                              if (version != 0)
                              {
                                  data.LanguageVersion = version;
                                  data.LanguageVersionSet = true;
                              }
                          });
    Outcome outcome;
    outcome.ok = harness.Open(
        [](Parser& p)
        {
            // The default texture must be in place before the first declaration is read, because
            // texture bodies start from a copy of it. It is left without a normal, so a normal
            // found in a declared texture must have come from the scene.
            p.Default_Texture.reset(qel::Create_Texture());
            p.Default_Texture->Pigment = qel::Create_Pigment();
            p.Default_Texture->Finish = qel::Create_Finish();
            for (;;)
            {
                // Parse_Declare is entered with the declare token already read, so the loop reads
                // one token per declaration. Anything but a declaration or the end of the file is
                // turned into an error, so that a mistyped scene fails instead of being skipped.
                p.Read_Token();
                if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                    break;
                if (p.Token.Token_Id != qel::DECLARE_TOKEN)
                    p.Error("Test scenes hold declarations only.");
                p.Parse_Declare(false, true);
            }
        });
    // The results are copied out because the harness and its parser are destroyed when this
    // function returns.
    outcome.error = harness.error;
    outcome.warnings = harness.Texts(qel::msgid::Warning);
    outcome.experimentalFlags = harness.parser->Experimental_Flags;
    // Runs after a failed parse too, so an inspector has to expect null from Global. Pointers it
    // obtains are valid only during the call, which is why several tests copy the whole finish
    // into a local variable.
    if (inspect)
        inspect(*harness.parser);
    return outcome;
}

// Looks for the text anywhere inside each message, so a test can name the telling part without
// repeating what surrounds it.
bool Has(const std::vector<std::string>& texts, const std::string& text)
{
    for (const std::string& t : texts)
        if (t.find(text) != std::string::npos)
            return true;
    return false;
}

// --------------------------------------------------------------------------
// Finishes

struct FinishRow
{
    const char* body;
    // A pointer to member lets one table check different fields with the same loop. The field must
    // be a float; integer and colour fields are checked in the tests that follow.
    float Finish_Struct::*field;
    float expected;
};

TEST(FinishBody, ItemsSetTheirFieldsWithTheBodysFinalValues)
{
    // Several expected values are derived, not copied. Roughness is kept as its inverse, 1 / 0.1 =
    // 10, with 0 kept as 0; the reflection exponent 4 becomes 1 / 4 = 0.25. `phong albedo 1` with
    // size 3 is scaled by (3 + 1) / 2 = 2, and without the albedo keyword it stays 1. A brilliance
    // of 3 has the factor 2 / (3 + 1) = 0.5, which albedo doubles to 1.
    const FinishRow rows[] = {
        {"diffuse 0.7", &Finish_Struct::Diffuse, 0.7f},
        {"diffuse 0.7", &Finish_Struct::Diffuse_Back, 0.0f},
        {"diffuse 0.6, 0.3", &Finish_Struct::Diffuse_Back, 0.3f},
        {"brilliance 3", &Finish_Struct::Brilliance_Out, 1.0f},
        {"brilliance 3, 2", &Finish_Struct::Brilliance_Out, 2.0f},
        // Normalisation factors without albedo: 1 and 2 / (brilliance + 1).
        {"brilliance 3", &Finish_Struct::Brilliance_Adjust, 1.0f},
        {"brilliance 3", &Finish_Struct::Brilliance_Adjust_Rad, 0.5f},
        // With albedo, and a brilliance given after the diffuse still counts.
        {"diffuse albedo 0.7 brilliance 3", &Finish_Struct::Brilliance_Adjust, 2.0f},
        {"diffuse albedo albedo 0.7 brilliance 3", &Finish_Struct::Brilliance_Adjust_Rad, 1.0f},
        {"roughness 0.1", &Finish_Struct::Inverse_Roughness, 10.0f},
        {"roughness 0", &Finish_Struct::Inverse_Roughness, 0.0f},
        {"metallic", &Finish_Struct::Metallic, 1.0f},
        {"metallic 0.4", &Finish_Struct::Metallic, 0.4f},
        {"phong albedo 1 phong_size 3", &Finish_Struct::Phong, 2.0f},
        {"phong 1 phong_size 3", &Finish_Struct::Phong, 1.0f},
        // s = 1 / 0.5 = 2: 1 * (2 + 2) / ((2 - 2^-1) * 4).
        {"specular albedo 1 roughness 0.5", &Finish_Struct::Specular, 4.0f / 6.0f},
        {"crand 0.2", &Finish_Struct::Crand, 0.2f},
        {"reflection_exponent 4", &Finish_Struct::Inverse_Reflection_Exponent, 0.25f},
        {"reflection { 0.2 exponent 2 }", &Finish_Struct::Inverse_Reflection_Exponent, 0.5f},
        {"reflection { 0.2 falloff 3 }", &Finish_Struct::Reflection_Falloff, 3.0f},
        {"reflection { 0.2 metallic }", &Finish_Struct::Reflection_Metallic, 1.0f},
        {"reflection { 0.2 metallic 0.3 }", &Finish_Struct::Reflection_Metallic, 0.3f},
        {"irid { 0.3 thickness 0.2 turbulence <0.4, 0, 0> }", &Finish_Struct::Irid, 0.3f},
        {"irid { 0.3 thickness 0.2 turbulence <0.4, 0, 0> }", &Finish_Struct::Irid_Thickness, 0.2f},
        {"irid { 0.3 thickness 0.2 turbulence <0.4, 0, 0> }", &Finish_Struct::Irid_Turbulence, 0.4f},
        {"ior 1.5", &Finish_Struct::Legacy_Ior, 1.5f},
        {"refraction 0.5", &Finish_Struct::Legacy_Refraction, 0.5f},
        {"caustics 0.8", &Finish_Struct::Legacy_Caustics, 0.8f},
        // The last value wins.
        {"phong 0.2 phong 0.9", &Finish_Struct::Phong, 0.9f},
    };
    for (const FinishRow& row : rows)
    {
        SCOPED_TRACE(row.body);
        // No row expects this value, so a finish that was not found makes the comparison fail
        // instead of passing as a zero field.
        float value = -99.0f;
        // The scene is parsed anew for every row, so rows with the same body but different fields
        // do not depend on one another.
        const Outcome outcome =
            Declare_Scene(std::string("#declare F = finish { ") + row.body + " }",
                          [&](const Parser& p)
                          {
                              auto f = static_cast<const Finish_Struct*>(Global(p, "F", qel::FINISH_IDENTIFIER_TOKEN));
                              if (f != nullptr)
                                  value = f->*row.field;
                          });
        // ASSERT leaves the whole test, so the rows after the first one that fails to parse are
        // not run.
        ASSERT_TRUE(outcome.ok) << outcome.error;
        // The tolerance absorbs the rounding of values that are computed, such as 4 / 6 for the
        // specular row.
        EXPECT_NEAR(value, row.expected, 1e-6);
    }
}

TEST(FinishBody, ReflectionColoursAndFresnel)
{
    struct Row
    {
        const char* body;
        float minimum, maximum;
        int fresnel;
    };
    // A single colour fills both ends of the range, so 0.5 gives 0.5 and 0.5. Switching fresnel on
    // lowers the minimum to 0 unless two colours were given, in which case 0.1 and 0.5 are kept.
    // `fresnel 0` counts as off and leaves both ends at 0.5.
    const Row rows[] = {
        {"reflection 0.5", 0.5f, 0.5f, 0},
        {"reflection { 0.5 }", 0.5f, 0.5f, 0},
        // One colour with fresnel: Fresnel's law rises from none.
        {"reflection { 0.5 fresnel }", 0.0f, 0.5f, 1},
        {"reflection { 0.1, 0.5 fresnel on }", 0.1f, 0.5f, 1},
        {"reflection { 0.5 fresnel 0 }", 0.5f, 0.5f, 0},
        // "reflection" without a value changes nothing.
        {"reflection phong 1", 0.0f, 0.0f, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        Finish_Struct finish;
        // Set to a value that no row expects. The last row expects zeros, which an untouched
        // finish could also hold, so the 7 is what shows that the parsed finish was really copied.
        finish.Reflection_Fresnel = 7;
        const Outcome outcome =
            Declare_Scene(std::string("#declare F = finish { ") + row.body + " }",
                          [&](const Parser& p)
                          {
                              auto f = static_cast<const Finish_Struct*>(Global(p, "F", qel::FINISH_IDENTIFIER_TOKEN));
                              if (f != nullptr)
                                  finish = *f;
                          });
        ASSERT_TRUE(outcome.ok) << outcome.error;
        // One channel of each end is enough here, because the rows give their reflection as single
        // numbers, that is, as greys.
        EXPECT_FLOAT_EQ(finish.Reflection_Min.red(), row.minimum);
        EXPECT_FLOAT_EQ(finish.Reflection_Max.blue(), row.maximum);
        EXPECT_EQ(finish.Reflection_Fresnel, row.fresnel);
    }
}

TEST(FinishBody, SwitchesColoursAndFeatureFlags)
{
    Finish_Struct finish;
    // All the items share one body, so the test also shows that each item stops reading where the
    // next keyword starts. `conserve_energy` and `fresnel` stand without a value and must then
    // count as on.
    const Outcome outcome =
        Declare_Scene("#declare F = finish { ambient rgb <0.1, 0.2, 0.3> emission 0.5 conserve_energy "
                      "fresnel diffuse 0.6, 0.3 subsurface { translucency <1, 0.5, 0> anisotropy 0.1 } }",
                      [&](const Parser& p)
                      {
                          auto f = static_cast<const Finish_Struct*>(Global(p, "F", qel::FINISH_IDENTIFIER_TOKEN));
                          if (f != nullptr)
                              finish = *f;
                      });
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_FLOAT_EQ(finish.Ambient.blue(), 0.3f);
    // A single number given where a colour is expected fills the channels alike, so green is 0.5
    // although no colour was written. The anisotropy below is checked in the same way.
    EXPECT_FLOAT_EQ(finish.Emission.green(), 0.5f);
    EXPECT_EQ(finish.Conserve_Energy, 1);
    EXPECT_EQ(finish.Fresnel, 1);
    EXPECT_EQ(finish.Use_Subsurface, 1);
    EXPECT_FLOAT_EQ(finish.Subsurface_Translucency.green(), 0.5f);
    EXPECT_FLOAT_EQ(finish.Subsurface_Anisotropy.red(), 0.1f);
    // Backside illumination (bit 0) and subsurface light transport (bit 5).
    EXPECT_EQ(outcome.experimentalFlags, 1 | 32);

    // A zero back diffuse is no backside illumination.
    EXPECT_EQ(Declare_Scene("#declare F = finish { diffuse 0.6, 0 }").experimentalFlags, 0);
}

TEST(FinishBody, IdentifierStartsACopyAndWarningsAreGiven)
{
    Finish_Struct finish;
    const Outcome outcome =
        Declare_Scene("#declare A = finish { phong 1 }\n"
                      "#declare F = finish { A specular 0.3 roughness 0 ior 1.3 }",
                      [&](const Parser& p)
                      {
                          auto a = static_cast<const Finish_Struct*>(Global(p, "A", qel::FINISH_IDENTIFIER_TOKEN));
                          auto f = static_cast<const Finish_Struct*>(Global(p, "F", qel::FINISH_IDENTIFIER_TOKEN));
                          // An ASSERT inside the lambda leaves only the lambda. The copy is then
                          // not made, and the checks after the parse fail on the untouched finish.
                          ASSERT_NE(a, nullptr);
                          ASSERT_NE(f, nullptr);
                          EXPECT_FLOAT_EQ(a->Specular, 0.0f); // the identifier is not changed
                          finish = *f;
                      });
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Phong is not mentioned in the body of F, so a value of 1 can only have come from A, while
    // the specular value was added after the copy.
    EXPECT_FLOAT_EQ(finish.Phong, 1.0f);
    EXPECT_FLOAT_EQ(finish.Specular, 0.3f);
    // These are warnings, not errors: the scene was accepted above, and the finish was still
    // declared with the values it was given.
    EXPECT_TRUE(Has(outcome.warnings, "Zero roughness used."));
    EXPECT_TRUE(Has(outcome.warnings, "Index of refraction value should be specified in 'interior{...}' statement."));
    EXPECT_TRUE(Has(outcome.warnings, "Use of this syntax may not be backwards compatable"));
}

TEST(FinishBody, ZeroReflectionExponentsAreRefused)
{
    // The exponent is stored as its inverse, and zero has none. The standalone keyword and the one
    // inside the reflection block are separate ways to set it, so both are tried.
    for (const char* body : {"reflection_exponent 0", "reflection { 0.5 exponent 0 }"})
    {
        SCOPED_TRACE(body);
        const Outcome outcome = Declare_Scene(std::string("#declare F = finish { ") + body + " }");
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, "Reflection exponent must not be zero.");
    }
}

// --------------------------------------------------------------------------
// Pigments and normals

TEST(PigmentBody, ColourIdentifierAndEmptyBody)
{
    // The three declarations cover the ways a pigment body can begin: with a colour, with an
    // identifier and with nothing.
    const Outcome outcome =
        Declare_Scene("#declare P = pigment { rgbf <1, 0.5, 0, 0.25> }\n"
                      "#declare Q = pigment { P }\n"
                      "#declare E = pigment { }",
                      [](const Parser& p)
                      {
                          auto q = static_cast<const Pigment_Struct*>(Global(p, "Q", qel::PIGMENT_IDENTIFIER_TOKEN));
                          ASSERT_NE(q, nullptr);
                          // Giving a colour is what makes the pigment plain. Q gets this type and
                          // the colour from P, as its own body holds nothing else.
                          EXPECT_EQ(q->Type, qel::PLAIN_PATTERN);
                          EXPECT_FLOAT_EQ(q->Colour.green(), 0.5f);
                          EXPECT_FLOAT_EQ(q->Colour.filter(), 0.25f);
                          // Q must be an object of its own. If the two names shared one pigment, a
                          // change through one would show in the other, and both table entries
                          // would refer to the same data.
                          EXPECT_NE(q, Global(p, "P", qel::PIGMENT_IDENTIFIER_TOKEN));
                          auto e = static_cast<const Pigment_Struct*>(Global(p, "E", qel::PIGMENT_IDENTIFIER_TOKEN));
                          ASSERT_NE(e, nullptr);
                          // An empty body is accepted with a warning and stays without a type, so
                          // code that reads pigments has to be ready for NO_PATTERN.
                          EXPECT_EQ(e->Type, qel::NO_PATTERN);
                      });
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(Has(outcome.warnings, "Pigment type unspecified or not 1st item."));
}

TEST(NormalBody, StartsFromTheDefaultsAndRefusesColours)
{
    // M starts as a copy of N, and the number after the comma then replaces the copied amount, 0.3
    // by 0.6.
    const Outcome outcome =
        Declare_Scene("#declare N = normal { 0.3 }\n#declare M = normal { N , 0.6 }",
                      [](const Parser& p)
                      {
                          auto n = static_cast<const Tnormal_Struct*>(Global(p, "N", qel::NORMAL_IDENTIFIER_TOKEN));
                          auto m = static_cast<const Tnormal_Struct*>(Global(p, "M", qel::NORMAL_IDENTIFIER_TOKEN));
                          ASSERT_NE(n, nullptr);
                          ASSERT_NE(m, nullptr);
                          // An amount alone does not choose a pattern. The delta of 0.02 checked
                          // below is not written in the scene, so it is the default of a newly
                          // made normal.
                          EXPECT_EQ(n->Type, qel::NO_PATTERN);
                          EXPECT_FLOAT_EQ(n->Amount, 0.3f);
                          EXPECT_FLOAT_EQ(n->Delta, 0.02f);
                          EXPECT_FLOAT_EQ(m->Amount, 0.6f);
                      });
    ASSERT_TRUE(outcome.ok) << outcome.error;

    // The error names 'color' for `rgb` as well as for the keyword itself. The second scene shows
    // that a texture body refuses a colour too unless it stands inside a pigment.
    for (const char* scene : {"#declare N = normal { rgb 1 }", "#declare T = texture { color red 1 }"})
    {
        SCOPED_TRACE(scene);
        const Outcome refused = Declare_Scene(scene);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, "Keyword 'color' can only be used in a pigment or density statement.");
    }
}

// --------------------------------------------------------------------------
// Textures

TEST(TextureBody, StartingPointsAndTheModifiedRule)
{
    // Each declaration isolates one starting point: nothing at all, a transformation, a lone flag,
    // items of its own, and an identifier followed by a transformation. Copy comes last because it
    // needs Red to be declared.
    const Outcome outcome = Declare_Scene(
        "#declare Empty = texture { }\n"
        "#declare Moved = texture { translate <1, 0, 0> }\n"
        "#declare Flag = texture { no_bump_scale }\n"
        "#declare Red = texture { pigment { rgb <1, 0, 0> } finish { phong 1 } no_bump_scale }\n"
        "#declare Copy = texture { Red scale 2 }",
        [](const Parser& p)
        {
            auto empty = static_cast<const Texture_Struct*>(Global(p, "Empty", qel::TEXTURE_IDENTIFIER_TOKEN));
            auto moved = static_cast<const Texture_Struct*>(Global(p, "Moved", qel::TEXTURE_IDENTIFIER_TOKEN));
            auto flag = static_cast<const Texture_Struct*>(Global(p, "Flag", qel::TEXTURE_IDENTIFIER_TOKEN));
            auto red = static_cast<const Texture_Struct*>(Global(p, "Red", qel::TEXTURE_IDENTIFIER_TOKEN));
            auto copy = static_cast<const Texture_Struct*>(Global(p, "Copy", qel::TEXTURE_IDENTIFIER_TOKEN));
            // Checks all five pointers at once before any is used, since Global gives null for a
            // name that is missing or of another kind.
            ASSERT_TRUE(empty && moved && flag && red && copy);

            // An empty body is a copy of the default texture.
            EXPECT_EQ(empty->Type, qel::PLAIN_PATTERN);
            ASSERT_NE(empty->Pigment, nullptr);
            ASSERT_NE(empty->Finish, nullptr);
            // The contents are copied, not shared: later changes to this texture must not reach
            // the parser's default.
            EXPECT_NE(empty->Pigment, p.Default_Texture->Pigment);
            EXPECT_TRUE(empty->Pigment->pattern->warps.empty());
            // A transformation makes a texture of its own.
            ASSERT_NE(moved->Pigment, nullptr);
            // A transformation given to the texture is passed down to its pigment, where the
            // single translate shows up as one warp.
            EXPECT_EQ(moved->Pigment->pattern->warps.size(), 1u);
            // "no_bump_scale" alone does not: a fresh default without it.
            EXPECT_EQ(flag->Flags & qel::DontScaleBumpsFlag, 0);
            EXPECT_NE(flag->Pigment, nullptr);
            // With other items it stays.
            EXPECT_NE(red->Flags & qel::DontScaleBumpsFlag, 0);
            EXPECT_FLOAT_EQ(red->Pigment->Colour.red(), 1.0f);
            EXPECT_FLOAT_EQ(red->Finish->Phong, 1.0f);
            // The finish block sets phong alone. The diffuse value is not in the scene, so it
            // shows that the block builds on the default finish instead of starting from zero.
            EXPECT_FLOAT_EQ(red->Finish->Diffuse, 0.6f);
            // One texture block makes one layer, so the list ends here.
            EXPECT_EQ(red->Next, nullptr);
            // The identifier's copy is transformed, the identifier is not.
            EXPECT_EQ(copy->Pigment->pattern->warps.size(), 1u);
            EXPECT_TRUE(red->Pigment->pattern->warps.empty());
        });
    ASSERT_TRUE(outcome.ok) << outcome.error;
}

TEST(TextureBody, BareIdentifiersReplaceTheLayersParts)
{
    const std::string scene = "#declare P = pigment { rgb <0, 1, 0> }\n"
                              "#declare F = finish { phong 0.5 }\n"
                              "#declare N = normal { 0.7 }\n"
                              "#declare T = texture { P F N }";
    // The same checks serve both language versions, so the two readers are held to the same
    // result.
    auto check = [](const Parser& p)
    {
        auto t = static_cast<const Texture_Struct*>(Global(p, "T", qel::TEXTURE_IDENTIFIER_TOKEN));
        ASSERT_NE(t, nullptr);
        EXPECT_FLOAT_EQ(t->Pigment->Colour.green(), 1.0f);
        EXPECT_FLOAT_EQ(t->Finish->Phong, 0.5f);
        // The default texture made by Declare_Scene has no normal, so one that is present here
        // must come from N.
        ASSERT_NE(t->Tnormal, nullptr);
        EXPECT_FLOAT_EQ(t->Tnormal->Amount, 0.7f);
    };
    // No warning in either syntax: scenes below version 3.00 have their
    // texture bodies read by the legacy reader, which takes leading
    // identifiers silently.
    const Outcome current = Declare_Scene(scene, check);
    ASSERT_TRUE(current.ok) << current.error;
    EXPECT_FALSE(Has(current.warnings, "that should be in"));
    const Outcome old = Declare_Scene(scene, check, 100);
    ASSERT_TRUE(old.ok) << old.error;
    EXPECT_FALSE(Has(old.warnings, "that should be in"));
}

TEST(TextureBody, FollowingBlocksOfADeclarationAreLayeredOnTop)
{
    // The list starts with the top layer. The block written last, 0.5, becomes the head, and the
    // first one, 1, is reached through Next, so reading order and list order are opposite.
    const Outcome outcome =
        Declare_Scene("#declare L = texture { pigment { rgb 1 } } texture { pigment { rgb 0.5 } }",
                      [](const Parser& p)
                      {
                          auto l = static_cast<const Texture_Struct*>(Global(p, "L", qel::TEXTURE_IDENTIFIER_TOKEN));
                          ASSERT_NE(l, nullptr);
                          ASSERT_NE(l->Next, nullptr);
                          EXPECT_FLOAT_EQ(l->Pigment->Colour.red(), 0.5f);
                          EXPECT_FLOAT_EQ(l->Next->Pigment->Colour.red(), 1.0f);
                          EXPECT_EQ(l->Next->Next, nullptr);
                      });
    ASSERT_TRUE(outcome.ok) << outcome.error;
}

TEST(TextureBody, TilesBuildACheckerOfTwoGroups)
{
    const Outcome outcome = Declare_Scene(
        "#declare T = texture { tiles { texture { pigment { rgb 1 } } texture { pigment { rgb 0.5 } } tile2 }"
        " rotate <0, 45, 0> }\n"
        "#declare U = texture { T translate 1 }",
        [](const Parser& p)
        {
            auto t = static_cast<const Texture_Struct*>(Global(p, "T", qel::TEXTURE_IDENTIFIER_TOKEN));
            ASSERT_NE(t, nullptr);
            // A tiles texture is a pattern that chooses between two texture lists. It has no
            // pigment or finish of its own, so code that handles textures must look at the type
            // before it uses those pointers.
            EXPECT_EQ(t->Type, qel::DISCRETE_PATTERN);
            EXPECT_EQ(t->Pigment, nullptr);
            EXPECT_EQ(t->Finish, nullptr);
            ASSERT_NE(t->Blend_Map, nullptr);
            // The entry with value 0 holds the group after `tile2`, and the entry with value 1 the
            // group before it. The scene puts both textures before `tile2`, so the first entry is
            // empty and the second holds a list of two.
            const auto& entries = t->Blend_Map->Blend_Map_Entries;
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0].value, 0.0f);
            EXPECT_EQ(entries[0].Vals, nullptr); // an empty second group is accepted
            EXPECT_EQ(entries[1].value, 1.0f);
            ASSERT_NE(entries[1].Vals, nullptr);
            EXPECT_FLOAT_EQ(entries[1].Vals->Pigment->Colour.red(), 0.5f); // the later one on top
            // The textures of one group are joined like layers: the later one, 0.5, is the head
            // and the earlier one follows it.
            ASSERT_NE(entries[1].Vals->Next, nullptr);
            // The rotation is applied to the texture's own pattern, where it counts as one warp.
            EXPECT_EQ(t->pattern->warps.size(), 1u);
            // Declaring U copies and moves a tiles texture whose first group is null, so both
            // operations have to cope with an empty group.
            EXPECT_NE(Global(p, "U", qel::TEXTURE_IDENTIFIER_TOKEN), nullptr);
        });
    ASSERT_TRUE(outcome.ok) << outcome.error;
}

TEST(TextureBody, ErrorsNameTheCause)
{
    struct Row
    {
        const char* scene;
        const char* error;
    };
    // The first two rows mark the smallest valid tiles body from both sides: at least one texture
    // must come before `tile2`, and `tile2` itself may not be left out, although the group after
    // it may be empty.
    const Row rows[] = {
        {"#declare T = texture { tiles { tile2 texture { } } }", "First texture missing from tiles"},
        {"#declare T = texture { tiles { texture { } } }", "Expected 'tile2', } found instead"},
        // A patterned identifier takes only transformations.
        {"#declare T = texture { tiles { texture { } tile2 } }\n#declare U = texture { T pigment { rgb 1 } }",
         "No matching } in 'texture', pigment found instead"},
        // Refused after the lists are joined: the declaration frees every layer.
        {"#declare T = texture { pigment { rgb 1 } } texture { checker }",
         "Cannot layer a patterned texture over another."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.scene);
        const Outcome outcome = Declare_Scene(row.scene);
        EXPECT_FALSE(outcome.ok);
        // Searches for the text instead of comparing it, so a row can give just the part of the
        // message that names the cause.
        EXPECT_NE(outcome.error.find(row.error), std::string::npos) << outcome.error;
    }
}

// --------------------------------------------------------------------------
// Material maps

/// Runs the options and textures of a material-map body (after its image)
/// on a 40 x 20 image record.
struct MaterialMapRun
{
    bool ok = false;
    std::string error;
    // The parser writes the options straight into this record, so the tests can read them after
    // the parser is gone.
    qel::Image_Map_Struct image;
    // Stays 0 when the body is refused, because the count is taken after the parse call.
    std::size_t members = 0;
};

MaterialMapRun Run_Material_Map_Body(const std::string& body)
{
    MaterialMapRun run;
    // The size has to be known before the body is read, since offset and repeat are converted from
    // fractions of the image into pixels. Different sides make a mix-up of width and height
    // visible.
    run.image.width = 40;
    run.image.height = 20;
    ParserHarness harness("material_map { " + body + " }");
    run.ok = harness.Open(
        [&](Parser& p)
        {
            p.Default_Texture.reset(qel::Create_Texture());
            p.Default_Texture->Pigment = qel::Create_Pigment();
            p.Default_Texture->Finish = qel::Create_Finish();
            // Owned by the callback and freed when it ends, which is why the members are counted
            // inside it and not afterwards.
            const qel::TextureListPtr texture(qel::Create_Texture());
            // Consumes the `material_map` keyword, and Parse_Begin then takes the opening brace.
            // The body parser is thus entered at the first option with a ready image record, so no
            // image file has to be read.
            p.Read_Token();
            p.Parse_Begin();
            p.Parse_Material_Map_Body(texture.get(), &run.image);
            run.members = texture->Materials.size();
        });
    run.error = harness.error;
    return run;
}

TEST(MaterialMap, OptionsAndMemberTextures)
{
    // Two textures follow the options, and both must be collected as members.
    const MaterialMapRun run = Run_Material_Map_Body(
        "interpolate 2 map_type 1 once offset <0.5, 0.25> repeat <2, 3> texture { } texture { pigment { rgb 1 } }");
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.image.interpolation, 2);
    EXPECT_EQ(run.image.mapType, 1);
    EXPECT_TRUE(run.image.once);
    // The offset is scaled by the image size and negated: -0.5 * 40 = -20 across and -0.25 * 20 =
    // -5 down.
    EXPECT_DOUBLE_EQ(run.image.offset[0], -20.0);
    EXPECT_DOUBLE_EQ(run.image.offset[1], -5.0);
    // The repeat is the size of the repeated area in pixels: 2 * 40 = 80 and 3 * 20 = 60. Unlike
    // the offset it keeps its sign.
    EXPECT_FLOAT_EQ(run.image.repeatWidth, 80.0f);
    EXPECT_FLOAT_EQ(run.image.repeatHeight, 60.0f);
    EXPECT_EQ(run.members, 2u);
}

TEST(MaterialMap, BadOptionsAreRefused)
{
    struct Row
    {
        const char* body;
        const char* error;
    };
    // The values lie on both sides of the accepted ones and in the gaps: interpolate takes 0, 2, 3
    // and 4, so 1 is refused as well as -3 and 5. The map type 1e30 does not fit an int, so the
    // range has to be checked before the number is converted. One bad component is enough to
    // refuse a repeat vector, and options alone are not a complete body, as a texture must follow.
    const Row rows[] = {
        {"interpolate 1 texture { }", "Invalid interpolate value."},
        {"interpolate -3 texture { }", "Invalid interpolate value."},
        {"interpolate 5 texture { }", "Invalid interpolate value."},
        {"map_type 3 texture { }", "Invalid map_type value."},
        {"map_type -1 texture { }", "Invalid map_type value."},
        {"map_type 1e30 texture { }", "Invalid map_type value."},
        {"repeat <0, 1> texture { }", "Zero or Negative Image Repeat Vector."},
        {"repeat <1, -2> texture { }", "Zero or Negative Image Repeat Vector."},
        {"once", "Expected 'texture', } found instead"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        const MaterialMapRun run = Run_Material_Map_Body(row.body);
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.error.find(row.error), std::string::npos) << run.error;
    }
    // The accepted kinds: none, and the three kernels; every projection.
    for (const char* body : {"interpolate 0 map_type 0 texture { }", "interpolate 4 map_type 5 texture { }",
                             "interpolate 3 map_type 2 texture { }"})
    {
        SCOPED_TRACE(body);
        EXPECT_TRUE(Run_Material_Map_Body(body).ok);
    }
}

} // namespace
