// The scene frame, global settings and default blocks: what each statement
// stores in the scene data, the corrections that come with a warning, and
// the errors of the checked values.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_session.h"
#include "core/shape/sphere.h"
#include "parser/scenetesthelpers.h"

namespace
{

using namespace parsertest;
using qel::Parser;

// Header put before most scenes here. It already holds a global_settings block, so a test that
// adds its own is also parsing a second block. It ends in a line feed, so scene text can follow
// directly.
const char* const kV37 = "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n";

// Values outside the limits are corrected and the parse still succeeds: 0 is raised to 1 without
// the limit warning, 300 is cut to 256 with it, and 12 is stored as given. The correction is the
// same inside and outside global_settings.
TEST(SceneFrame, MaxTraceLevelIsClampedWithWarning)
{
    struct Row
    {
        std::string scene;
        int stored;
        bool warnsLimit;
        // True for a statement outside global_settings. That is reported as a possible error, yet
        // the value is still stored.
        bool misplaced;
    } rows[] = {
        {"max_trace_level 0", 1, false, true},
        {"max_trace_level 300", 256, true, true},
        {"max_trace_level 12", 12, false, true},
        {"global_settings { max_trace_level 0 }", 1, false, false},
        {"global_settings { max_trace_level 300 }", 256, true, false},
    };
    for (const Row& row : rows)
    {
        // A new scene for each row, so no value or message carries over from the row before.
        const SceneOutcome out = ParseScene(kV37 + row.scene);
        ASSERT_TRUE(out.ok) << row.scene << ": " << out.error;
        EXPECT_EQ(out.scene->MaxTraceLevel, row.stored) << row.scene;
        // Comparing the result with the flag also proves that the warning is absent where it is
        // not due. Warned matches the whole text after turning line feeds into blanks, so the "\n"
        // in the expected text is needed where the message breaks its line.
        EXPECT_EQ(out.Warned("Maximum max_trace_level is 256 but 300 was specified.\n"
                             "Going to use max_trace_level 256."),
                  row.warnsLimit)
            << row.scene;
        EXPECT_EQ(out.PossiblyErred("'max_trace_level' should be in global_settings block.\n"
                                    "Future versions may not support 'max_trace_level' outside global_settings."),
                  row.misplaced)
            << row.scene;
    }
}

// The same background, white with transmit 0.5, is stored in four ways. In 3.7 without output
// alpha the transmit is worked into the colour, leaving 0.5 and no transmit; with alpha both are
// kept. With no version statement the colour stays 1 and the given 0.5 is not used: transmit
// becomes 0 without alpha and 1 with it.
TEST(SceneFrame, BackgroundFollowsVersionAndAlpha)
{
    struct Row
    {
        const char* prefix;
        bool alpha;
        float rgb, filter, transmit;
    } rows[] = {
        {"#version 3.7;", false, 0.5f, 0.0f, 0.0f},
        {"#version 3.7;", true, 1.0f, 0.0f, 0.5f},
        {"", false, 1.0f, 0.0f, 0.0f},
        {"", true, 1.0f, 0.0f, 1.0f},
    };
    for (const Row& row : rows)
    {
        // Output alpha is a setting of the scene data and not a statement, so it has to be given
        // through the setup function, ahead of the parse.
        const SceneOutcome out = ParseScene(std::string(row.prefix) + " background { rgbt <1, 1, 1, 0.5> }",
                                            [&](MemorySceneData& d) { d.OutputAlpha = row.alpha; });
        ASSERT_TRUE(out.ok) << out.error;
        const qel_base::TransColour& c = out.scene->BackgroundColour;
        EXPECT_FLOAT_EQ(c.red(), row.rgb);
        EXPECT_FLOAT_EQ(c.green(), row.rgb);
        EXPECT_FLOAT_EQ(c.blue(), row.rgb);
        EXPECT_FLOAT_EQ(c.filter(), row.filter);
        EXPECT_FLOAT_EQ(c.transmit(), row.transmit);
    }
}

// Each old form must be accepted and also take effect, so the checks look at the stored result and
// not just at ok.
TEST(SceneFrame, OldStatementFormsStillWork)
{
    // "version" without "#" nor ";": the next token is read again.
    SceneOutcome out = ParseScene("version 3.5 sphere { 0, 1 }");
    ASSERT_TRUE(out.ok) << out.error;
    // The version is kept as a whole number, a hundred times the written one: 3.5 becomes 350.
    EXPECT_EQ(out.scene->LanguageVersion, 350);
    // The sphere proves that the token read while looking for the end of the version statement was
    // not lost.
    EXPECT_EQ(out.scene->Objects.size(), 1u);

    out = ParseScene("#version 3.7; declare R = 2; sphere { 0, R }");
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.scene->Objects.size(), 1u);
    // The radius is given as R, so 2 here shows that declare without "#" really defined the
    // identifier.
    EXPECT_DOUBLE_EQ(dynamic_cast<qel::Sphere*>(out.scene->Objects[0])->Radius, 2.0);

    // From 3.7 on the statement and its number are still read, with a warning in place of an
    // error.
    out = ParseScene("#version 3.7; max_intersections 10");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("'max_intersections' is no longer needed and has no effect in Qelvyne 3.7 or later."));
}

// What a second camera block does depends on the language version and on the clockless animation
// setting. The second camera in the first two scenes gives no location, so the x of the stored
// location tells whether the first camera's value survived.
TEST(SceneFrame, LaterCameraReplacesOrModifiesTheFirst)
{
    // From 3.5 on a second camera starts again from the default camera.
    SceneOutcome out = ParseScene(std::string(kV37) + "camera { location <1, 2, 3> } camera { angle 50 }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("More than one camera in scene. Ignoring previous camera(s)."));
    // 0 is the default camera's x; a 1 here would mean that the first camera leaked into the
    // second.
    EXPECT_EQ(out.scene->ParsedCamera.Location[0], 0.0);

    // Before, it modifies the camera read so far.
    out = ParseScene("#version 3.1; camera { location <1, 2, 3> } camera { angle 50 }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_FALSE(out.Warned("More than one camera in scene. Ignoring previous camera(s)."));
    // The second block gave only an angle, so the location x of 1 must still be there.
    EXPECT_EQ(out.scene->ParsedCamera.Location[0], 1.0);

    // Clockless animations keep every camera.
    out = ParseScene(std::string(kV37) + "camera { location <1, 2, 3> } camera { location <4, 5, 6> }",
                     [](MemorySceneData& d) { d.ClocklessAnimation = true; });
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_FALSE(out.Warned("More than one camera in scene. Ignoring previous camera(s)."));
    // The size is asserted first, because the next line indexes the second entry.
    ASSERT_EQ(out.scene->Cameras.size(), 2u);
    // Cameras are kept in the order they are read, so index 1 holds <4, 5, 6>.
    EXPECT_EQ(out.scene->Cameras[1].Location[0], 4.0);
}

// Each scene holds one bad statement and must stop with exactly the given text. Many values sit on
// or just past a limit, so moving a limit or turning a strict comparison into a loose one shows
// up: nearest_count 21 breaks a maximum of 20, and nearest_count 5, 5 fails because the second
// value must be smaller than the first.
TEST(SceneFrame, StatementErrors)
{
    struct Row
    {
        // Appended to kV37, so an assumed_gamma in a row is a second one; that alone is no error,
        // and parsing goes on to the bad token after it.
        std::string scene;
        std::string error;
    } rows[] = {
        {"sin(1)", "Expected 'object or directive', float function 'sin' found instead"},
        {"}", "Expected 'object or directive', } found instead"},
        {"global_settings { charset latin }", "Expected 'charset type', undeclared identifier 'latin' found instead"},
        {"global_settings { noise_generator 4 }",
         "Value for noise_generator in global_settings must be between 1 (inclusive) and 3 (inclusive)."},
        {"global_settings { assumed_gamma 1 foo }",
         "No matching } in 'global_settings', undeclared identifier 'foo' found instead"},
        {"global_settings { radiosity { count 0 } }", "Radiosity count must be a positive number."},
        {"global_settings { radiosity { count 100, 50 } }",
         "Radiosity count can not be more than direction pool size (count 2nd value)."},
        {"global_settings { radiosity { nearest_count 21 } }", "Radiosity nearest count must be a value from 1 to 20."},
        {"global_settings { radiosity { nearest_count 5, 5 } }",
         "Radiosity nearest count for adaptive pretrace must be non-negative and smaller than general nearest count."},
        {"global_settings { radiosity { recursion_limit 21 } }",
         "Radiosity recursion limit must be in the range 1 to 20."},
        {"global_settings { radiosity { gray_threshold 1.5 } }", "Radiosity gray threshold must be from 0.0 to 1.0."},
        {"global_settings { radiosity { pretrace_start 0 } }",
         "Radiosity pretrace start must be greater than 0 and no higher than 1."},
        {"global_settings { radiosity { pretrace_end 1.5 } }",
         "Radiosity pretrace end must be greater than 0 and no higher than 1."},
        {"global_settings { radiosity { adc_bailout 0 } }", "ADC Bailout must be a positive number."},
        {"global_settings { radiosity { brightness -1 } }", "Radiosity brightness must be a positive number."},
        {"global_settings { radiosity { error_bound 0 } }", "Radiosity error bound must be a positive number."},
        {"global_settings { radiosity { low_error_factor 0 } }",
         "Radiosity low error factor must be a positive number."},
        {"global_settings { radiosity { maximum_reuse 0 } }", "Radiosity maximum reuse must be a positive number."},
        {"global_settings { radiosity { minimum_reuse -0.1 } }",
         "Radiosity minimum reuse can not be a negative number."},
        {"global_settings { photons { gather 30, 20 } }", "min_gather_count must be less than max_gather_count."},
        {"global_settings { photons { gather -1, 20 } }", "min_gather_count cannot be negative."},
        {"global_settings { photons { media -1 } }", "max media steps must be non-negative."},
        {"global_settings { photons { media 10, 0 } }", "media spacing factor must be greater than zero."},
        {"default { radiosity { importance 0 } }", "Radiosity importance must be greater than 0.0 and at most 1.0."},
        {"default { radiosity { importance 1.5 } }", "Radiosity importance must be greater than 0.0 and at most 1.0."},
    };
    for (const Row& row : rows)
    {
        const SceneOutcome out = ParseScene(kV37 + row.scene);
        EXPECT_FALSE(out.ok) << row.scene;
        // The full message is compared, so rewording an error in the parser means changing its row
        // here.
        EXPECT_EQ(out.error, row.error) << row.scene;
    }
}

// Both keywords share one message, which must name the keyword that was used, in both places. It
// is a possible error, so the parse still succeeds.
TEST(SceneFrame, RadiosityFileSettingsAreIgnoredWithTheirOwnName)
{
    for (const char* keyword : {"load_file", "save_file"})
    {
        // kV37 is wrapped in a std::string because two character pointers cannot be added with +.
        const SceneOutcome out =
            ParseScene(std::string(kV37) + "global_settings { radiosity { " + keyword + " \"r.dat\" } }");
        ASSERT_TRUE(out.ok) << out.error;
        const std::string k(keyword);
        EXPECT_TRUE(out.PossiblyErred("In Qelvyne 3.7 and later '" + k + "' has to be specified as\n"
                                      "an option on the command-line, in an INI file or in a dialog\n"
                                      "(on some platforms). The '" + k + "' setting here will be ignored!\n"
                                      "Read the documentation to find out more about radiosity changes!"))
            << keyword;
    }
}

// One scene sets many values at once, and a second global_settings block then changes some
// radiosity values. Settings given only in the first block must survive.
TEST(SceneFrame, GlobalSettingsReachTheSceneData)
{
    const SceneOutcome out =
        ParseScene(std::string(kV37) + "global_settings { adc_bailout 0.01 ambient_light <0.5, 0.25, 0>\n"
                                       "  charset utf8 irid_wavelength <0.6, 0.5, 0.4> mm_per_unit 3\n"
                                       "  noise_generator 3 number_of_waves 0\n"
                                       "  radiosity { count 100 nearest_count 5, 4 brightness 2 always_sample on\n"
                                       "              normal on media on subsurface on brilliance on }\n"
                                       "  subsurface { samples 10, 20 radiosity on }\n"
                                       "}\n"
                                       "global_settings { radiosity { count 2000 recursion_limit 3 } }");
    ASSERT_TRUE(out.ok) << out.error;
    const MemorySceneData& d = *out.scene;
    EXPECT_DOUBLE_EQ(d.AdcBailout, 0.01);
    EXPECT_FLOAT_EQ(d.AmbientLight.green(), 0.25f);
    // The encoding is stored as a number; utf8 is 1.
    EXPECT_EQ(d.StringEncoding, 1);
    EXPECT_FLOAT_EQ(d.IridWavelength.blue(), 0.4f);
    EXPECT_DOUBLE_EQ(d.MmPerUnit, 3.0);
    EXPECT_EQ(d.NoiseGenerator, 3);
    EXPECT_TRUE(d.NoiseGeneratorSet);
    // 0 was given; it is raised to 1, this time with a warning, unlike max_trace_level 0.
    EXPECT_EQ(d.NumberOfWaves, 1);
    EXPECT_TRUE(out.Warned("Illegal Value: number_of_waves must be greater than 0.\nChanged to 1."));
    EXPECT_EQ(d.gammaMode, 2);

    // The second radiosity block overwrites only what it gives.
    EXPECT_TRUE(d.Radiosity.Enabled);
    EXPECT_EQ(d.Radiosity.Count, 2000);
    // No pool size was given, so it comes from the count: 2000 makes it 2000, while the count of
    // 100 in the scene at the end of this test gives 1600. A small count therefore does not shrink
    // the pool.
    EXPECT_EQ(d.Radiosity.DirectionPoolSize, 2000);
    // 5 and 4 come from the first block; the second gives only count and recursion_limit.
    EXPECT_EQ(d.Radiosity.NearestCount, 5);
    EXPECT_EQ(d.Radiosity.NearestCountAdaptive, 4);
    EXPECT_EQ(d.Radiosity.RecursionLimit, 3);
    EXPECT_DOUBLE_EQ(d.Radiosity.Brightness, 2.0);
    EXPECT_TRUE(d.Radiosity.AlwaysSample && d.Radiosity.Normal && d.Radiosity.Media && d.Radiosity.Subsurface &&
                d.Radiosity.Brilliance);

    EXPECT_TRUE(d.UseSubsurface);
    EXPECT_EQ(d.SubsurfaceSamples[0], 10);
    EXPECT_EQ(d.SubsurfaceSamples[1], 20);
    EXPECT_TRUE(d.SubsurfaceUseRadiosity);

    // Parsed as a scene of its own, since above the later count of 2000 hides the pool size that
    // belongs to 100.
    const SceneOutcome pool = ParseScene(std::string(kV37) + "global_settings { radiosity { count 100 } }");
    ASSERT_TRUE(pool.ok) << pool.error;
    EXPECT_EQ(pool.scene->Radiosity.DirectionPoolSize, 1600);
}

// The first value wins, and the second is still read so that the parser stays in step with the
// text. The header is written out here because kV37 would bring in an assumed_gamma of its own.
TEST(SceneFrame, SecondAssumedGammaIsReadAndIgnored)
{
    const SceneOutcome out = ParseScene("#version 3.7; global_settings { assumed_gamma 1 assumed_gamma 2.2 }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("New instance of assumed_gamma ignored"));
    // Must hold before the pointer is used on the next line.
    ASSERT_NE(out.scene->WorkingGamma, nullptr);
    // With gamma 1 decoding changes nothing, so 0.5 stays 0.5; had 2.2 been taken, the result
    // would be about 0.22.
    EXPECT_FLOAT_EQ(out.scene->WorkingGamma->Decode(0.5f), 0.5f);
}

// Only count, radius and spacing are given, so the gather counts, jitter, autostop and expand
// values must come from the defaults.
TEST(SceneFrame, PhotonsBlockStartsFromItsDefaults)
{
    const SceneOutcome out =
        ParseScene(std::string(kV37) + "global_settings { photons { count 1000 radius 0.5, 2, , 3 spacing 0.02 } }");
    ASSERT_TRUE(out.ok) << out.error;
    const qel::PhotonSettings& p = out.scene->Photons;
    EXPECT_TRUE(p.Enabled);
    EXPECT_EQ(p.Count, 1000);
    EXPECT_EQ(p.MinGatherCount, 20);
    EXPECT_EQ(p.MaxGatherCount, 100);
    EXPECT_DOUBLE_EQ(p.Jitter, 0.4);
    EXPECT_DOUBLE_EQ(p.Autostop, 0.5);
    EXPECT_DOUBLE_EQ(p.ExpandIncrease, 0.2);
    EXPECT_EQ(p.ExpandMinimum, 35);
    EXPECT_DOUBLE_EQ(p.Spacing, 0.02);
    // The radius list "0.5, 2, , 3" is read by position: the surface radius is 0.5, its multiplier
    // 2, the third value is left out, and the media multiplier is 3. An empty place between commas
    // must not shift the values after it.
    EXPECT_DOUBLE_EQ(out.scene->SurfacePhotonMap.GatherRadius, 0.5);
    EXPECT_DOUBLE_EQ(out.scene->SurfacePhotonMap.RadiusMultiplier, 2.0);
    EXPECT_DOUBLE_EQ(out.scene->MediaPhotonMap.RadiusMultiplier, 3.0);

    // Two zeros are accepted although the minimum is not below the maximum, the case refused for
    // "gather 30, 20" in StatementErrors. The block parses, but photons stay off and a warning
    // says so.
    const SceneOutcome off = ParseScene(std::string(kV37) + "global_settings { photons { gather 0, 0 } }");
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_FALSE(off.scene->Photons.Enabled);
    EXPECT_TRUE(off.Warned("A photons{}-block has been found but photons remain disabled because\n"
                           "the output quality is set to 8 or less."));
}

// The session records each file access that is asked for, with true in second for a write. It has
// to exist before the parse and outlive the parses below.
TEST(SceneFrame, PhotonFileNamesPassTheAccessChecks)
{
    qeltest::TestSession session("/denied");

    SceneOutcome out =
        ParseScene(std::string(kV37) + "global_settings { photons { load_file \"a.ph\" save_file \"b.ph\" } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("Cannot both load and save photon map. Now switching to save mode."));
    // The save name replaces the load name, and LoadFile goes back to false.
    EXPECT_EQ(out.scene->Photons.FileName, "b.ph");
    EXPECT_FALSE(out.scene->Photons.LoadFile);
    // Both names are checked in the order of the statements, even though the load is then dropped.
    // The count is taken before the further parses, which run under the same session.
    ASSERT_EQ(session.asked.size(), 2u);
    EXPECT_FALSE(session.asked[0].second); // load: the read check
    EXPECT_TRUE(session.asked[1].second);  // save: the write check

    out = ParseScene(std::string(kV37) + "global_settings { photons { load_file \"/denied/map.ph\" } }");
    EXPECT_FALSE(out.ok);
    // A refused path ends the parse with an error, and the text says whether reading or writing
    // was denied.
    EXPECT_EQ(out.error, "IO Restrictions prohibit read access to '/denied/map.ph'");
    out = ParseScene(std::string(kV37) + "global_settings { photons { save_file \"/denied/map.ph\" } }");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "IO Restrictions prohibit write access to '/denied/map.ph' Folder '/denied' does not exist.");
}

TEST(SceneFrame, DefaultRadiosityImportance)
{
    const SceneOutcome out = ParseScene(std::string(kV37) + "default { radiosity { importance 0.25 } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_FLOAT_EQ(out.scene->Radiosity.DefaultImportance, 0.25f);
}

} // namespace
