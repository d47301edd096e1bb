// Tests of the atmosphere statements: fog values, its turbulence and up
// vector transformations, the rainbow's angles and frame with their errors,
// and the sky sphere's layers, emission and the empty-statement error.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/material/pigment.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "core/render/atmosphere.h"
#include "scenetesthelpers.h"

namespace
{

using parsertest::ParseScene;
using parsertest::SceneOutcome;

using qel::kPi;

// Two fogs in one scene show both ends of the parser's work: the first sets nearly every value by
// keyword, the second gives only a bare number and a colour.
TEST(FogStatement, ValuesTurbulenceAndUpVector)
{
    const SceneOutcome outcome = ParseScene("fog { fog_type 2 distance 5 fog_offset 1 fog_alt 2 turb_depth 0.3 "
                                            "rgbf <0.5, 0.5, 0.5, 0.2> up <0, 0, 2> turbulence 0.5 octaves 20 "
                                            "rotate <90, 0, 0> translate 3 }"
                                            "fog { 7 rgb 1 }");
    // An assertion, not an expectation, because the lines below dereference the scene.
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The later fog is at the head of the list.
    const qel::Fog_Layer* second = outcome.scene->Fog;
    ASSERT_NE(second, nullptr);
    // The bare 7 of the second fog has no keyword and is read as the distance.
    EXPECT_DOUBLE_EQ(second->Distance, 7.0);
    EXPECT_EQ(second->Turb, nullptr);
    const qel::Fog_Layer* fog = second->Next;
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(fog->Type, 2);
    EXPECT_DOUBLE_EQ(fog->Distance, 5.0);
    EXPECT_DOUBLE_EQ(fog->Offset, 1.0);
    EXPECT_DOUBLE_EQ(fog->Alt, 2.0);
    EXPECT_FLOAT_EQ(fog->TurbDepth, 0.3f);
    EXPECT_FLOAT_EQ(fog->Colour.filter(), 0.2f);
    ASSERT_NE(fog->Turb, nullptr);
    // The scene asks for 20 octaves and 10 are stored, so the value is capped, without failing the
    // parse.
    EXPECT_EQ(fog->Turb->octaves, 10);
    // The single number 0.5 is spread over the vector; component 1 shows that it reaches beyond x.
    EXPECT_DOUBLE_EQ(fog->Turb->turbulence[1], 0.5);
    // <0, 0, 1> turned 90 degrees about x, normalised; translate is ignored.
    EXPECT_NEAR(fog->Up[0], 0.0, 1e-9);
    // Up <0, 0, 2> is turned onto the y axis and has length 1 afterwards. The absolute value
    // accepts either sense of rotation.
    EXPECT_NEAR(std::fabs(fog->Up[1]), 1.0, 1e-9);
    EXPECT_NEAR(fog->Up[2], 0.0, 1e-9);
    EXPECT_TRUE(outcome.Warned("A fog's up vector can't be translated."));
}

TEST(FogStatement, WarningsAndRefusedValues)
{
    const SceneOutcome unknown = ParseScene("fog { fog_type 3 distance 1 }");
    ASSERT_TRUE(unknown.ok) << unknown.error;
    EXPECT_TRUE(unknown.Warned("Unknown fog type."));
    // The unknown type is only warned about: the parse succeeds and the 3 is stored unchanged.
    EXPECT_EQ(unknown.scene->Fog->Type, 3);

    struct Row
    {
        const char* scene;
        const char* error;
    };
    const Row rows[] = {
        {"fog { up 0 }", "A fog's up vector can't be zero."},
        {"fog { scale <1, 0, 1> }", "A fog's up vector can't be scaled by zero."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.scene);
        const SceneOutcome outcome = ParseScene(row.scene);
        EXPECT_FALSE(outcome.ok);
        // A substring search, so the error may carry other text around the expected message.
        EXPECT_NE(outcome.error.find(row.error), std::string::npos) << outcome.error;
    }
}

TEST(RainbowStatement, AnglesAndFrame)
{
    // No up vector and no falloff angle are given, so the checks below also cover what the parser
    // fills in for them.
    const SceneOutcome arc = ParseScene("rainbow { direction <0, 0, 1> angle 42 width 2 arc_angle 120 "
                                        "color_map { [0 rgb 1] [1 rgb 0] } }");
    ASSERT_TRUE(arc.ok) << arc.error;
    const qel::Rainbow_Data* r = arc.scene->Rainbow;
    ASSERT_NE(r, nullptr);
    // The full arc of 120 degrees is stored as its half in radians: 60 degrees, or pi / 3.
    EXPECT_NEAR(r->ArcAngle, kPi / 3.0, 1e-12);
    // Without a falloff_angle the falloff takes the arc's value, which leaves a falloff width of
    // pi / 3 - pi / 3 = 0.
    EXPECT_NEAR(r->FalloffAngle, kPi / 3.0, 1e-12);
    EXPECT_NEAR(r->FalloffWidth, 0.0, 1e-12);
    EXPECT_NEAR(r->Width, 2.0 * kPi / 180.0, 1e-12);
    // The stored angle is the given one less half the width: 42 - 2 / 2 = 41 degrees.
    EXPECT_NEAR(r->Angle, 41.0 * kPi / 180.0, 1e-12);
    // With direction z and the default up along y, the frame's right is y cross z, which is x.
    EXPECT_NEAR(r->Right[0], 1.0, 1e-12);
    EXPECT_NEAR(r->Up[1], 1.0, 1e-12);
    ASSERT_NE(r->Pigment, nullptr);
    EXPECT_NE(r->Pigment->Blend_Map, nullptr);

    // Only a falloff: the arc keeps its raw start value.
    const SceneOutcome falloff = ParseScene("rainbow { direction z falloff_angle 120 }");
    ASSERT_TRUE(falloff.ok) << falloff.error;
    EXPECT_DOUBLE_EQ(falloff.scene->Rainbow->ArcAngle, 180.0);
    EXPECT_NEAR(falloff.scene->Rainbow->FalloffWidth, 180.0 - kPi / 3.0, 1e-12);

    // The upper limit is inclusive: 360 passes here, while 360.5 is refused in the errors test.
    EXPECT_TRUE(ParseScene("rainbow { direction z arc_angle 360 }").ok);

    // A declared rainbow keeps its angle and width when it is used, and a
    // new width in the body moves the angle from the declared degrees.
    const struct
    {
        const char* body;
        double angle, width; // degrees, as the finished rainbow holds them in radians
    } rows[] = {{"R", 41.0, 2.0}, {"R width 4", 40.0, 4.0}, {"R angle 30", 29.0, 2.0}};
    // Half the width must come off the declared 42 exactly once: 42 - 1 = 41 for R unchanged and
    // 42 - 4 / 2 = 40 for width 4, not 41 - 2 = 39. Angle 30 keeps the declared width of 2 and
    // gives 30 - 1 = 29.
    for (const auto& row : rows)
    {
        const SceneOutcome used = ParseScene(std::string("#declare R = rainbow { direction z angle 42 width 2 }\n"
                                                         "rainbow { ") + row.body + " }");
        ASSERT_TRUE(used.ok) << row.body << ": " << used.error;
        EXPECT_NEAR(used.scene->Rainbow->Angle, row.angle * kPi / 180.0, 1e-12) << row.body;
        EXPECT_NEAR(used.scene->Rainbow->Width, row.width * kPi / 180.0, 1e-12) << row.body;
    }
}

TEST(RainbowStatement, Errors)
{
    struct Row
    {
        const char* body;
        const char* error;
    };
    // The empty body fails because a rainbow starts without a direction. Direction y collides with
    // the default up. In the last row 90 and 100 are each within range, and only their comparison
    // fails.
    const Row rows[] = {
        {"", "Rainbow's direction vector is zero."},
        {"direction z up 0", "Rainbow's up vector is zero."},
        {"direction y", "Rainbow's up and direction vector are co-linear."},
        {"direction z arc_angle 360.5", "Illegal arc angle in rainbow (Use value from 0 to 360 degrees)."},
        {"direction z falloff_angle -1", "Illegal falloff angle in rainbow (Use value from 0 to 360 degrees)."},
        {"direction z arc_angle 90 falloff_angle 100", "Arc angle is smaller than falloff angle in rainbow."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        const SceneOutcome outcome = ParseScene(std::string("rainbow { ") + row.body + " }");
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.error.find(row.error), std::string::npos) << outcome.error;
    }
}

TEST(SkySphereStatement, LayersEmissionAndErrors)
{
    const SceneOutcome outcome = ParseScene("sky_sphere { pigment { rgb <0, 0, 1> } pigment { bozo } "
                                            "emission rgb 0.5 rotate <0, 45, 0> scale <1, 0, 1> }"
                                            "sky_sphere { pigment { rgb 1 } }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.Warned("Only one sky-sphere allowed (last one will be used)."));
    // This warning comes from the first sky sphere: its body is parsed in full although the second
    // one replaces it.
    EXPECT_TRUE(outcome.Warned("Illegal Value: Scale Y by 0.0. Changed to 1.0."));
    const qel::Sky_Sphere_Data* sky = outcome.scene->SkySphere.get();
    ASSERT_NE(sky, nullptr);
    // One pigment, not three: the later sphere replaces the earlier one and its layers are not
    // merged.
    EXPECT_EQ(sky->Pigments.size(), 1u);
    // The second sphere sets no emission, so this is the default of 1, with nothing carried over
    // from the first sphere's 0.5.
    EXPECT_FLOAT_EQ(sky->Emission.red(), 1.0f);

    // The first sphere again, now alone and without the zero scale, so that its own values can be
    // seen.
    const SceneOutcome first = ParseScene("sky_sphere { pigment { rgb <0, 0, 1> } pigment { bozo } "
                                          "emission rgb 0.5 rotate <0, 45, 0> }");
    ASSERT_TRUE(first.ok) << first.error;
    // Within one statement, each pigment adds a layer.
    EXPECT_EQ(first.scene->SkySphere->Pigments.size(), 2u);
    EXPECT_FLOAT_EQ(first.scene->SkySphere->Emission.green(), 0.5f);
    EXPECT_NE(first.scene->SkySphere->Trans, nullptr);

    // Emission alone does not make a sky sphere: without a pigment the statement counts as empty.
    const SceneOutcome empty = ParseScene("sky_sphere { emission rgb 1 }");
    EXPECT_FALSE(empty.ok);
    EXPECT_NE(empty.error.find("Empty sky_sphere statement."), std::string::npos) << empty.error;
}

} // namespace
