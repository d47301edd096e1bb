// Tests of media, densities, interiors and materials: the starting values by
// language version, the items and their range checks, the transformation of
// densities, and what interiors and materials give their object.
#include <string>

#include <gtest/gtest.h>

#include "core/material/interior.h"
#include "core/material/media.h"
#include "core/material/pattern.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/shape/object.h"
#include "scenetesthelpers.h"

namespace
{

using parsertest::ParseScene;
using parsertest::SceneOutcome;

// Both scenes use an empty block, so each value compared is a starting value and not one set by an
// item.
TEST(MediaBlock, StartingValuesFollowTheLanguageVersion)
{
    const SceneOutcome current = ParseScene("media { }");
    ASSERT_TRUE(current.ok) << current.error;
    // The size check is fatal, so a scene that yields no media stops here instead of indexing an
    // empty list below.
    ASSERT_EQ(current.scene->AtmosphereMedia.size(), 1u);
    const qel::Media& now = current.scene->AtmosphereMedia[0];
    EXPECT_EQ(now.Intervals, 1);
    EXPECT_EQ(now.Min_Samples, 10);
    EXPECT_EQ(now.Max_Samples, 10);
    EXPECT_EQ(now.Sample_Method, 3);

    // The directive stands before the block because the starting values depend on the version in
    // force when the media is read. The result is nearly the reverse of the case above: 10
    // intervals of at least 1 sample with method 1, against 1 interval of 10 samples with method
    // 3.
    const SceneOutcome old = ParseScene("#version 3.1; media { }");
    ASSERT_TRUE(old.ok) << old.error;
    const qel::Media& before = old.scene->AtmosphereMedia.at(0);
    EXPECT_EQ(before.Intervals, 10);
    EXPECT_EQ(before.Min_Samples, 1);
    EXPECT_EQ(before.Sample_Method, 1);
}

TEST(MediaBlock, AtmosphereMediaAreFinishedAfterTheScene)
{
    // The tracer dims by the extinction, which only the finishing step
    // derives from absorption and scattering.
    const SceneOutcome out = ParseScene("media { absorption 0.05 }\n"
                                        "media { scattering { 1, 0.25 extinction 2 } }\n");
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.scene->AtmosphereMedia.size(), 2u);
    const qel::Media& absorbing = out.scene->AtmosphereMedia[0];
    // A single float fills all colour channels. This media has no scattering, so its extinction
    // equals the absorption of 0.05.
    EXPECT_FLOAT_EQ(absorbing.Extinction.red(), 0.05f);
    EXPECT_TRUE(absorbing.use_extinction);
    const qel::Media& scattering = out.scene->AtmosphereMedia[1];
    // The scattering colour is multiplied by its extinction factor, 0.25 * 2 = 0.5, and the
    // missing absorption adds nothing.
    EXPECT_FLOAT_EQ(scattering.Extinction.green(), 0.5f);
    EXPECT_TRUE(scattering.use_scattering);
    ASSERT_NE(scattering.Sample_Threshold, nullptr);
}

TEST(MediaBlock, ItemsSetTheirFields)
{
    // Scattering type 5 is needed here because the item also gives an eccentricity, which type 1
    // refuses in the range test below. The second block covers the forms that the first cannot
    // show together with its own: two sample counts, and collect without a value.
    const SceneOutcome outcome =
        ParseScene("media { intervals 3 samples 5 method 2 jitter 0.5 confidence 0 variance 0.25 ratio 0.5 "
                   "aa_level 4 aa_threshold 0.2 absorption rgb <1, 2, 3> emission 0.5 "
                   "scattering { 5, rgb 1 eccentricity 0.3 extinction 0.7 } collect off }"
                   "media { samples 2, 7 collect }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const qel::Media& m = outcome.scene->AtmosphereMedia.at(0);
    EXPECT_EQ(m.Intervals, 3);
    // One number after "samples" sets both ends of the range; the second media gives 2 and 7
    // separately.
    EXPECT_EQ(m.Min_Samples, 5);
    EXPECT_EQ(m.Max_Samples, 5);
    EXPECT_EQ(m.Sample_Method, 2);
    EXPECT_DOUBLE_EQ(m.Jitter, 0.5);
    // Zero is accepted here, while the range test refuses -0.1 and 1.
    EXPECT_DOUBLE_EQ(m.Confidence, 0.0);
    EXPECT_DOUBLE_EQ(m.Variance, 0.25);
    EXPECT_DOUBLE_EQ(m.Ratio, 0.5);
    EXPECT_EQ(m.AA_Level, 4);
    EXPECT_DOUBLE_EQ(m.AA_Threshold, 0.2);
    EXPECT_FLOAT_EQ(m.Absorption.blue(), 3.0f);
    EXPECT_FLOAT_EQ(m.Emission.red(), 0.5f);
    EXPECT_EQ(m.Type, 5);
    EXPECT_FLOAT_EQ(m.Scattering.green(), 1.0f);
    EXPECT_DOUBLE_EQ(m.Eccentricity, 0.3);
    EXPECT_DOUBLE_EQ(m.sc_ext, 0.7);
    // The field has the opposite sense of the keyword: "collect off" sets it, and a bare
    // "collect", which counts as on, leaves it false in the second media.
    EXPECT_TRUE(m.ignore_photons);
    const qel::Media& second = outcome.scene->AtmosphereMedia.at(1);
    EXPECT_EQ(second.Min_Samples, 2);
    EXPECT_EQ(second.Max_Samples, 7);
    EXPECT_FALSE(second.ignore_photons);
}

TEST(MediaBlock, RangeChecksAndWarnings)
{
    struct Row
    {
        const char* body;
        const char* error;
    };
    // Each body breaks one rule. In "samples 0, 4" the maximum is fine but the minimum is not. The
    // method 257 equals 1 in its low eight bits, so a check made after narrowing the number to a
    // byte would let it through.
    const Row rows[] = {
        {"intervals 0", "At least one interval is needed in media."},
        {"samples 0, 4", "At least one sample per interval is needed in media."},
        {"samples 5, 3", "Maximum number of samples per interval smaller than minimum number."},
        {"method 4", "Sample method choices are 1, 2, or 3."},
        {"method 257", "Sample method choices are 1, 2, or 3."},
        {"confidence 1", "Illegal confidence value in media."},
        {"confidence -0.1", "Illegal confidence value in media."},
        {"aa_level 0", "aa_level in media must be at least one."},
        {"aa_threshold 0", "aa_threshold in media must be greater than zero."},
        {"scattering { 1, rgb 1 eccentricity 0.5 }", "Eccentricity cannot be used with this scattering type."},
        {"intervals <1, 2, 3>", "Float expected but vector or color expression found."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        const SceneOutcome outcome = ParseScene(std::string("media { ") + row.body + " }");
        EXPECT_FALSE(outcome.ok);
        // The expected text may stand anywhere in the error, so this test does not fix what
        // surrounds it.
        EXPECT_NE(outcome.error.find(row.error), std::string::npos) << outcome.error;
    }
    // An unknown scattering type is not an error: it warns and the number is kept as written.
    const SceneOutcome unknown = ParseScene("media { scattering { 6, rgb 1 } }");
    ASSERT_TRUE(unknown.ok) << unknown.error;
    EXPECT_TRUE(unknown.Warned("Unknown atmospheric scattering type."));
    EXPECT_EQ(unknown.scene->AtmosphereMedia.at(0).Type, 6);
}

// A transformation takes effect where it is read, on the densities collected up to then, so the
// order of items inside the block changes the result.
TEST(MediaBlock, TransformationsMoveOnlyTheDensitiesGivenBefore)
{
    // Both densities use the same pattern, so a difference between their warps can come only from
    // their place before or after the translation.
    const SceneOutcome outcome =
        ParseScene("media { density { gradient x } translate <1, 0, 0> density { gradient x } }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const qel::Media& m = outcome.scene->AtmosphereMedia.at(0);
    ASSERT_EQ(m.Density.size(), 2u);
    // Only the first density carries the translation.
    EXPECT_FALSE(m.Density[0]->pattern->warps.empty());
    EXPECT_TRUE(m.Density[1]->pattern->warps.empty());
}

TEST(InteriorBlock, ItemsChecksAndMedia)
{
    const SceneOutcome outcome =
        ParseScene("sphere { 0, 1 interior { ior 1.5 dispersion 1.1 dispersion_samples 2 caustics 1 "
                   "fade_distance 2 fade_power 3 fade_color rgb <0.1, 0.2, 0.3> media { } media { } } }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // This is a borrowed pointer into the parsed scene, so the outcome must stay alive while it is
    // used.
    const qel::Interior* interior = outcome.scene->Objects.at(0)->MaterialInterior.get();
    ASSERT_NE(interior, nullptr);
    EXPECT_FLOAT_EQ(interior->IOR, 1.5f);
    EXPECT_FLOAT_EQ(interior->Dispersion, 1.1f);
    EXPECT_EQ(interior->Disp_Samples, 2);
    // The value is not stored as written: caustics 1 arrives as 45, so code that reads the field
    // must not take it for the number in the scene.
    EXPECT_FLOAT_EQ(interior->Caustics, 45.0f);
    EXPECT_FLOAT_EQ(interior->Fade_Distance, 2.0f);
    EXPECT_FLOAT_EQ(interior->Fade_Power, 3.0f);
    EXPECT_FLOAT_EQ(interior->Fade_Colour.green(), 0.2f);
    EXPECT_EQ(interior->media.size(), 2u);

    // The sample count is stored as an integer, yet 1.9 must not be rounded up to the allowed 2.
    const SceneOutcome few = ParseScene("sphere { 0, 1 interior { dispersion_samples 1.9 } }");
    EXPECT_FALSE(few.ok);
    EXPECT_NE(few.error.find("Dispersion samples minimum is 2."), std::string::npos) << few.error;
}

TEST(MaterialBlock, GivesTheObjectItsTexturesAndInterior)
{
    // The translation belongs to the material block and not to the sphere, so a warp found on the
    // density must have been passed down from the material through its interior and media.
    const SceneOutcome outcome =
        ParseScene("sphere { 0, 1 material { texture { pigment { rgb 1 } } interior_texture { pigment { rgb 0.5 } } "
                   "interior { ior 1.3 media { density { gradient x } } } translate <1, 0, 0> } }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const qel::ObjectBase* object = outcome.scene->Objects.at(0);
    ASSERT_NE(object->SurfaceTexture, nullptr);
    ASSERT_NE(object->InsideTexture, nullptr);
    ASSERT_NE(object->MaterialInterior, nullptr);
    EXPECT_FLOAT_EQ(object->MaterialInterior->IOR, 1.3f);
    // The media density moved with the material.
    const qel::Pigment_Struct* density = object->MaterialInterior->media.at(0).Density.at(0);
    EXPECT_FALSE(density->pattern->warps.empty());
}

} // namespace
