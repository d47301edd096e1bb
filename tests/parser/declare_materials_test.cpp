// Tests of declared fog, rainbow, sky_sphere, media, density, interior and
// material identifiers: each is declared, used as the first item of its body
// (which gets a copy), redeclared from itself, and removed with #undef.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/material/interior.h"
#include "core/material/media.h"
#include "core/material/pigment.h"
#include "core/math/constants.h"
#include "core/render/atmosphere.h"
#include "core/shape/object.h"
#include "scenetesthelpers.h"

namespace
{

using parsertest::ParseScene;
using parsertest::SceneOutcome;

using qel::kPi;

struct KindRow
{
    const char* kind;
    const char* declaration; ///< the value declared as X
    const char* redeclared;  ///< a second value built from X itself
    const char* use;         ///< a statement using X as its first item
    /// Checks the scene after declaration + use; `redone` tells which
    /// declaration the use should see.
    std::function<void(const SceneOutcome&, bool redone)> check;
};

const qel::Interior* First_Interior(const SceneOutcome& outcome)
{
    if (outcome.scene->Objects.empty())
        return nullptr;
    return outcome.scene->Objects.at(0)->MaterialInterior.get();
}

const std::vector<KindRow>& Rows()
{
    static const std::vector<KindRow> rows = {
        {"fog", "fog { distance 5 rgb 1 }", "fog { X distance 7 }", "fog { X }",
         [](const SceneOutcome& o, bool redone) {
             ASSERT_NE(o.scene->Fog, nullptr);
             EXPECT_DOUBLE_EQ(o.scene->Fog->Distance, redone ? 7.0 : 5.0);
         }},
        {"rainbow", "rainbow { direction z arc_angle 120 }", "rainbow { X arc_angle 90 }", "rainbow { X }",
         [](const SceneOutcome& o, bool redone) {
             ASSERT_NE(o.scene->Rainbow, nullptr);
             EXPECT_NEAR(o.scene->Rainbow->ArcAngle, redone ? kPi / 4.0 : kPi / 3.0, 1e-12);
         }},
        {"sky_sphere", "sky_sphere { pigment { rgb 1 } }", "sky_sphere { X pigment { rgb 0 } }", "sky_sphere { X }",
         [](const SceneOutcome& o, bool redone) {
             ASSERT_NE(o.scene->SkySphere, nullptr);
             EXPECT_EQ(o.scene->SkySphere->Pigments.size(), redone ? 2u : 1u);
         }},
        {"media", "media { intervals 3 density { rgb 1 } }", "media { X intervals 4 }", "media { X }",
         [](const SceneOutcome& o, bool redone) {
             ASSERT_EQ(o.scene->AtmosphereMedia.size(), 1u);
             EXPECT_EQ(o.scene->AtmosphereMedia[0].Intervals, redone ? 4 : 3);
             EXPECT_EQ(o.scene->AtmosphereMedia[0].Density.size(), 1u);
         }},
        {"density", "density { rgb 1 }", "density { X }", "media { density { X } density { X } }",
         [](const SceneOutcome& o, bool) {
             ASSERT_EQ(o.scene->AtmosphereMedia.size(), 1u);
             ASSERT_EQ(o.scene->AtmosphereMedia[0].Density.size(), 2u);
             // Each use holds its own copy.
             EXPECT_NE(o.scene->AtmosphereMedia[0].Density[0], o.scene->AtmosphereMedia[0].Density[1]);
         }},
        {"interior", "interior { ior 1.5 }", "interior { X ior 1.7 }",
         "sphere { 0, 1 interior { X } } sphere { 0, 1 interior { X } }",
         [](const SceneOutcome& o, bool redone) {
             const qel::Interior* interior = First_Interior(o);
             ASSERT_NE(interior, nullptr);
             EXPECT_FLOAT_EQ(interior->IOR, redone ? 1.7f : 1.5f);
             // Two uses get two interiors, not one shared one.
             EXPECT_NE(interior, o.scene->Objects.at(1)->MaterialInterior.get());
         }},
        {"material", "material { texture { pigment { rgb 1 } } interior { ior 1.2 } }",
         "material { X interior { ior 1.4 } }", "sphere { 0, 1 material { X } }",
         [](const SceneOutcome& o, bool redone) {
             const qel::Interior* interior = First_Interior(o);
             ASSERT_NE(interior, nullptr);
             EXPECT_FLOAT_EQ(interior->IOR, redone ? 1.4f : 1.2f);
             EXPECT_NE(o.scene->Objects.at(0)->SurfaceTexture, nullptr);
         }},
    };
    return rows;
}

TEST(DeclaredMaterialKinds, DeclareUseRedeclareAndUndef)
{
    for (const KindRow& row : Rows())
    {
        SCOPED_TRACE(row.kind);
        const std::string declare = std::string("#declare X = ") + row.declaration + "\n";

        const SceneOutcome used = ParseScene(declare + row.use);
        ASSERT_TRUE(used.ok) << used.error;
        row.check(used, false);

        // Redeclared from its own value; the old value is released.
        const SceneOutcome redone =
            ParseScene(declare + "#declare X = " + row.redeclared + "\n" + row.use);
        ASSERT_TRUE(redone.ok) << redone.error;
        row.check(redone, true);

        // A #local of the same kind, and a copy into another identifier.
        const SceneOutcome copied = ParseScene(declare + "#local Y = X\n#undef X\n#declare X = Y\n" + row.use);
        ASSERT_TRUE(copied.ok) << copied.error;
        row.check(copied, false);

        // After #undef the name is unknown again.
        const SceneOutcome undone = ParseScene(declare + "#undef X\n#ifdef (X) #error \"still defined\" #end\n");
        EXPECT_TRUE(undone.ok) << undone.error;
    }
}

TEST(DeclaredMaterialKinds, WrongKindInBodyIsAnError)
{
    // A fog identifier is not a rainbow: the body parser refuses it.
    const SceneOutcome outcome = ParseScene("#declare X = fog { distance 5 rgb 1 }\nrainbow { X }");
    EXPECT_FALSE(outcome.ok);
}

TEST(DeclaredMaterialKinds, ErrorInsideBodyReleasesPartialValue)
{
    // Under ASan: the half-read value must not leak.
    for (const char* scene : {"#declare X = fog { distance }", "#declare X = media { intervals 0 }",
                              "#declare X = density { rgb 1 ", "#declare X = interior { ior }",
                              "#declare X = material { interior { ior } }"})
    {
        SCOPED_TRACE(scene);
        EXPECT_FALSE(ParseScene(scene).ok);
    }
}

} // namespace
