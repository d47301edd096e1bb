// The camera statement: both syntaxes, the type keywords and the items each
// type admits, the look-at orientation, the viewing angle, focal blur
// settings, declared cameras, the default camera and the mesh camera's
// checks.
#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/material/pigment.h"
#include "core/render/camera.h"
#include "parser/scenetesthelpers.h"

namespace
{

using namespace parsertest;
using ::testing::HasSubstr;

// Prefixes that select the language version. With 3.7 a camera statement starts afresh and
// collects its transformations for the end; with 3.1 it takes the legacy path, where items take
// effect at once and a second statement modifies the first camera.
const char* const kV37 = "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n";
const char* const kV31 = "#version 3.1;\n";

// The tolerance absorbs the rounding of sines, cosines and normalisation. EXPECT is used instead
// of ASSERT so that one run reports all three components, and the label tells which vector of the
// camera failed.
void ExpectVector(const qel::Vector3d& v, double x, double y, double z, const std::string& what)
{
    EXPECT_NEAR(v[0], x, 1e-9) << what;
    EXPECT_NEAR(v[1], y, 1e-9) << what;
    EXPECT_NEAR(v[2], z, 1e-9) << what;
}

SceneOutcome Parse37(const std::string& text)
{
    return ParseScene(kV37 + text);
}

TEST(CameraStatement, LookAtKeepsDefaultsAlongZ)
{
    const SceneOutcome out = Parse37("camera { location <0, 0, -5> look_at <0, 0, 0> }");
    ASSERT_TRUE(out.ok) << out.error;
    // A reference into the scene held by the outcome, so the outcome has to stay in a named
    // variable for as long as the camera is read.
    const qel::Camera& c = out.scene->ParsedCamera;
    ExpectVector(c.Location, 0, 0, -5, "location");
    // The way from <0, 0, -5> to the origin is <0, 0, 5>; it is brought back to length 1, so the
    // distance to the target does not show in the direction.
    ExpectVector(c.Direction, 0, 0, 1, "direction");
    ExpectVector(c.Right, 1.33, 0, 0, "right");
    ExpectVector(c.Up, 0, 1, 0, "up");
    EXPECT_DOUBLE_EQ(c.FocalDistance, 1.0);
    EXPECT_EQ(c.Type, qel::PERSPECTIVE_CAMERA);
    // The text has to be the same as in NonPerpendicularVectorsWarn. If the message changed and
    // only that test were updated, this check would pass without testing anything.
    EXPECT_FALSE(out.Warned("Camera vectors are not perpendicular.\nMaking look_at the last statement may help."));
}

TEST(CameraStatement, LookAtTurnsVectorsAndKeepsLengthsAndHandedness)
{
    // Looking along +x from the origin with a left-handed right vector of
    // length 2: direction keeps length 1, right stays on its side.
    const SceneOutcome out =
        Parse37("camera { location <0, 0, 0> right <2, 0, 0> up <0, 1, 0> look_at <10, 0, 0> }");
    ASSERT_TRUE(out.ok) << out.error;
    const qel::Camera& c = out.scene->ParsedCamera;
    ExpectVector(c.Direction, 1, 0, 0, "direction");
    // Turning the view from +z to +x is a quarter turn about y, which takes +x to -z. The right
    // vector <2, 0, 0> therefore becomes <0, 0, -2>, with its length of 2 kept.
    ExpectVector(c.Right, 0, 0, -2, "right");
    ExpectVector(c.Up, 0, 1, 0, "up");
    ExpectVector(c.LookAt, 10, 0, 0, "look_at");
    // Focal distance: the direction length left by the look-at.
    EXPECT_DOUBLE_EQ(c.FocalDistance, 1.0);
}

// The direction length is half the length of right divided by the tangent of half the angle. With
// the default right of 1.33, 90 degrees gives 0.665 / tan 45 = 0.665 and 60 degrees gives 0.665 /
// tan 30, about 1.152.
TEST(CameraStatement, AngleSetsDirectionLength)
{
    struct Row
    {
        std::string scene;
        bool ok;
        // Not looked at in rows that expect an error, which carry 0 here.
        double length;
        std::string error;
    } rows[] = {
        {"camera { angle 90 }", true, 0.665, ""},
        {"camera { perspective angle 60 }", true, 1.33 / std::tan(30.0 * M_PI / 180.0) * 0.5, ""},
        {"camera { angle 180 }", false, 0, "Viewing angle has to be smaller than 180 degrees."},
        {"camera { angle -1 }", false, 0, "Negative viewing angle."},
        // Types other than perspective and orthographic keep their angle and
        // the direction as it is.
        {"camera { fisheye angle 360 }", true, 1.0, ""},
        {"camera { orthographic angle 90 }", true, 0.665, ""},
    };
    for (const Row& row : rows)
    {
        const SceneOutcome out = Parse37(row.scene);
        // Asserted because the scene is read further down; a row that failed unexpectedly must not
        // get that far.
        ASSERT_EQ(out.ok, row.ok) << row.scene << ": " << out.error;
        if (!row.ok)
        {
            EXPECT_EQ(out.error, row.error) << row.scene;
            continue;
        }
        EXPECT_NEAR(out.scene->ParsedCamera.Direction.length(), row.length, 1e-9) << row.scene;
    }
}

TEST(CameraStatement, TypeKeywordsAndTheirModifiers)
{
    // Type keywords may follow each other directly, but once an ordinary item such as location has
    // been read, another type keyword is refused. The error names the type in force at that point,
    // which is perspective when none was given.
    struct Row
    {
        std::string scene;
        // Left at 0 in rows with an error, where it is not compared.
        int type;
        std::string error; // empty: accepted
    } rows[] = {
        {"camera { orthographic }", qel::ORTHOGRAPHIC_CAMERA, ""},
        {"camera { fisheye }", qel::FISHEYE_CAMERA, ""},
        {"camera { ultra_wide_angle }", qel::ULTRA_WIDE_ANGLE_CAMERA, ""},
        {"camera { omnimax }", qel::OMNIMAX_CAMERA, ""},
        {"camera { panoramic }", qel::PANORAMIC_CAMERA, ""},
        {"camera { cylinder 1 }", qel::CYL_1_CAMERA, ""},
        {"camera { cylinder 4 }", qel::CYL_4_CAMERA, ""},
        {"camera { spherical }", qel::SPHERICAL_CAMERA, ""},
        {"camera { fisheye orthographic }", qel::ORTHOGRAPHIC_CAMERA, ""}, // the last type wins
        {"camera { cylinder 5 }", 0, "Invalid cylinder camera type, valid are types 1 to 4."},
        {"camera { location <0, 0, -1> orthographic }", 0, "Expected 'perspective camera modifier'"},
        {"camera { fisheye location <0, 0, -1> panoramic }", 0, "Expected 'fisheye camera modifier'"},
        {"camera { cylinder 2 location <0, 0, -1> spherical }", 0, "Expected 'cylinder camera modifier'"},
        {"camera { spherical location <0, 0, -1> perspective }", 0, "Expected 'spherical camera modifier'"},
    };
    for (const Row& row : rows)
    {
        const SceneOutcome out = Parse37(row.scene);
        if (row.error.empty())
        {
            ASSERT_TRUE(out.ok) << row.scene << ": " << out.error;
            EXPECT_EQ(out.scene->ParsedCamera.Type, row.type) << row.scene;
        }
        else
        {
            EXPECT_FALSE(out.ok) << row.scene;
            // The table holds just the beginning of some messages, so a substring match is used
            // instead of equality.
            EXPECT_THAT(out.error, HasSubstr(row.error)) << row.scene;
        }
    }
}

TEST(CameraStatement, OrthographicScalesByLookAtDistance)
{
    const SceneOutcome out = Parse37("camera { orthographic location <0, 0, -10> look_at <0, 0, 0> }");
    ASSERT_TRUE(out.ok) << out.error;
    const qel::Camera& c = out.scene->ParsedCamera;
    // The look-at point is 10 away, so the default up of length 1 grows to 10 and the default
    // right of 1.33 to 13.3.
    ExpectVector(c.Up, 0, 10, 0, "up");
    ExpectVector(c.Right, 13.3, 0, 0, "right");

    // Up and right given without an angle: not rescaled.
    const SceneOutcome given =
        Parse37("camera { orthographic location <0, 0, -10> up <0, 2, 0> right <2, 0, 0> look_at <0, 0, 0> }");
    ASSERT_TRUE(given.ok) << given.error;
    // The distance is 10 here as well; with scaling this would be 20.
    ExpectVector(given.scene->ParsedCamera.Up, 0, 2, 0, "up given");
}

TEST(CameraStatement, SphericalAngles)
{
    // A single angle sets the horizontal range, and the vertical one becomes half of it: 180 gives
    // 90. A second number, as in the next scene, replaces that derived value.
    const SceneOutcome half = Parse37("camera { spherical angle 180 }");
    ASSERT_TRUE(half.ok) << half.error;
    EXPECT_DOUBLE_EQ(half.scene->ParsedCamera.HAngle, 180.0);
    EXPECT_DOUBLE_EQ(half.scene->ParsedCamera.VAngle, 90.0);

    const SceneOutcome both = Parse37("camera { spherical angle 120, 40 }");
    ASSERT_TRUE(both.ok) << both.error;
    EXPECT_DOUBLE_EQ(both.scene->ParsedCamera.VAngle, 40.0);

    // Both angles are checked for their sign, each with its own message, so the table of parsed
    // values above has its limits at zero from below.
    EXPECT_EQ(Parse37("camera { spherical angle -1 }").error, "Negative horizontal angle not allowed.");
    EXPECT_EQ(Parse37("camera { spherical angle 10, -1 }").error, "Negative vertical angle not allowed.");
}

TEST(CameraStatement, FocalBlurSettings)
{
    // A single number is the maximum and leaves the minimum at 0. Two numbers are read as minimum,
    // maximum, so "4, 20" is accepted and "20, 4" is an error. A maximum of 0 is refused.
    struct Row
    {
        std::string items;
        int samples, minimum;
        std::string error;
    } rows[] = {
        {"blur_samples 20", 20, 0, ""},
        {"blur_samples 4, 20", 20, 4, ""},
        {"blur_samples 20, 4", 0, 0, "Focal blur samples minimum must not be larger than maximum."},
        {"blur_samples 0", 0, 0, "Illegal number of focal blur samples."},
    };
    for (const Row& row : rows)
    {
        const SceneOutcome out = Parse37("camera { aperture 0.5 " + row.items + " }");
        if (!row.error.empty())
        {
            // Rows with an error have no samples to compare, so the loop goes on before the scene
            // is touched.
            EXPECT_EQ(out.error, row.error) << row.items;
            continue;
        }
        ASSERT_TRUE(out.ok) << row.items << ": " << out.error;
        EXPECT_EQ(out.scene->ParsedCamera.BlurSamples, row.samples) << row.items;
        EXPECT_EQ(out.scene->ParsedCamera.BlurSamplesMin, row.minimum) << row.items;
        EXPECT_DOUBLE_EQ(out.scene->ParsedCamera.Aperture, 0.5);
    }

    // Out-of-range variance and confidence keep the defaults with a warning.
    const SceneOutcome bad = Parse37("camera { variance 2 confidence 1 }");
    ASSERT_TRUE(bad.ok) << bad.error;
    // The rejected values 2 and 1 are not clamped to a limit; the defaults stay in place and
    // parsing goes on, which is why ok is asserted first.
    EXPECT_DOUBLE_EQ(bad.scene->ParsedCamera.Variance, 0.0001);
    EXPECT_DOUBLE_EQ(bad.scene->ParsedCamera.Confidence, 0.9);
    EXPECT_TRUE(bad.Warned("Illegal variance value. Default is used."));
    EXPECT_TRUE(bad.Warned("Illegal confidence value. Default is used."));

    // The valid counterpart: 0.5 differs from both defaults, so it shows that accepted values
    // really reach the camera.
    const SceneOutcome good = Parse37("camera { variance 0.5 confidence 0.5 }");
    ASSERT_TRUE(good.ok) << good.error;
    EXPECT_DOUBLE_EQ(good.scene->ParsedCamera.Variance, 0.5);
    EXPECT_DOUBLE_EQ(good.scene->ParsedCamera.Confidence, 0.5);
}

TEST(CameraStatement, FocalPointSetsFocalDistance)
{
    const SceneOutcome out = Parse37("camera { location <0, 0, -5> look_at 0 focal_point <0, 3, -1> }");
    ASSERT_TRUE(out.ok) << out.error;
    // The distance is measured straight from the location to the focal point: the difference is
    // <0, 3, 4>, with length 5. The depth along the view direction alone would be 4.
    EXPECT_DOUBLE_EQ(out.scene->ParsedCamera.FocalDistance, 5.0);
}

TEST(CameraStatement, LocationEqualToLookAtIsAnError)
{
    // With both points equal the difference is the zero vector, from which no direction can be
    // derived.
    const SceneOutcome out = Parse37("camera { location <1, 2, 3> look_at <1, 2, 3> }");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Camera location and look_at point must be different.");
}

TEST(CameraStatement, SkyParallelToDirectionKeepsRightWithWarning)
{
    // Looking straight up makes the view direction parallel to the sky direction, so no sideways
    // vector can be derived from the two. The direction is still turned, while right keeps its
    // default; the statement succeeds with a warning.
    const SceneOutcome out = Parse37("camera { location 0 look_at <0, 10, 0> }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("Camera location to look_at direction and sky direction should be different.\n"
                           "Using default/supplied right vector instead."));
    ExpectVector(out.scene->ParsedCamera.Direction, 0, 1, 0, "direction");
    ExpectVector(out.scene->ParsedCamera.Right, 1.33, 0, 0, "right");
}

TEST(CameraStatement, NonPerpendicularVectorsWarn)
{
    // The direction <0, 1, 1> has a component along the default up <0, 1, 0>, their dot product
    // being 1, and no look_at follows that would realign the vectors.
    const SceneOutcome out = Parse37("camera { direction <0, 1, 1> }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("Camera vectors are not perpendicular.\nMaking look_at the last statement may help."));
}

TEST(CameraStatement, NormalAndBokehPigment)
{
    // Two pigments in one bokeh block test which one is kept, and the empty normal block tests
    // that the camera still gets a normal record.
    const SceneOutcome out = Parse37("camera { aperture 1 bokeh { pigment { rgb <1, 0, 0> } pigment { rgb <0, 1, 0> } } "
                                     "normal { } }");
    ASSERT_TRUE(out.ok) << out.error;
    const qel::Camera& c = out.scene->ParsedCamera;
    ASSERT_NE(c.Bokeh, nullptr);
    // The last pigment wins.
    EXPECT_FLOAT_EQ(c.Bokeh->Colour.green(), 1.0f);
    // Together with the green above this rules out a mixture of the two pigments.
    EXPECT_FLOAT_EQ(c.Bokeh->Colour.red(), 0.0f);
    EXPECT_NE(c.Tnormal, nullptr);

    // A copy of the camera owns its own records.
    const qel::Camera copy(c);
    EXPECT_NE(copy.Bokeh, c.Bokeh);
}

TEST(CameraStatement, TransformationsMoveTheCameraAtTheEnd)
{
    const SceneOutcome out = Parse37("camera { location <0, 0, -5> look_at 0 translate <1, 2, 3> }");
    ASSERT_TRUE(out.ok) << out.error;
    // The location is a point and moves from <0, 0, -5> by <1, 2, 3> to <1, 2, -2>. The direction
    // is a vector, so a translation leaves it alone.
    ExpectVector(out.scene->ParsedCamera.Location, 1, 2, -2, "location");
    ExpectVector(out.scene->ParsedCamera.Direction, 0, 0, 1, "direction");

    const SceneOutcome rotated = Parse37("camera { location <0, 0, -5> rotate <0, 90, 0> }");
    ASSERT_TRUE(rotated.ok) << rotated.error;
    // A rotation by 90 degrees about y takes +z to +x, so the location at z = -5 goes to x = -5
    // and the direction turns the same way.
    ExpectVector(rotated.scene->ParsedCamera.Location, -5, 0, 0, "rotated location");
    ExpectVector(rotated.scene->ParsedCamera.Direction, 1, 0, 0, "rotated direction");
}

TEST(CameraStatement, MoreThanOneCameraWarnsAndStartsAfresh)
{
    const SceneOutcome out = Parse37("camera { location <0, 0, -5> angle 60 }\ncamera { location <1, 0, 0> }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("More than one camera in scene. Ignoring previous camera(s)."));
    ExpectVector(out.scene->ParsedCamera.Location, 1, 0, 0, "location");
    // An angle of 60 would have left a length of about 1.152. The plain 1 shows that nothing of
    // the first camera's angle reached the second.
    EXPECT_DOUBLE_EQ(out.scene->ParsedCamera.Direction.length(), 1.0);

    // Before 3.5 the second statement modifies the first camera.
    const SceneOutcome legacy = ParseScene(std::string(kV31) + "camera { location <0, 0, -5> }\n"
                                                               "camera { direction <0, 0, 2> }");
    ASSERT_TRUE(legacy.ok) << legacy.error;
    EXPECT_FALSE(legacy.Warned("More than one camera in scene. Ignoring previous camera(s)."));
    // The second legacy statement does not mention a location, so the one set by the first must
    // still be there beside the new direction.
    ExpectVector(legacy.scene->ParsedCamera.Location, 0, 0, -5, "legacy location");
    ExpectVector(legacy.scene->ParsedCamera.Direction, 0, 0, 2, "legacy direction");
}

TEST(CameraStatement, DeclaredCameraTakesOnlyTransformations)
{
    const SceneOutcome out = Parse37("#declare C = camera { location <0, 0, -5> look_at 0 }\n"
                                     "camera { C translate <0, 1, 0> }");
    ASSERT_TRUE(out.ok) << out.error;
    ExpectVector(out.scene->ParsedCamera.Location, 0, 1, -5, "location");
    // The translation by <0, 1, 0> moves the location but leaves the stored look-at point where it
    // was.
    ExpectVector(out.scene->ParsedCamera.LookAt, 0, 0, 0, "look_at");

    // After a camera identifier an ordinary item such as location is refused; the message has to
    // mention the offending word.
    const SceneOutcome bad = Parse37("#declare C = camera { location <0, 0, -5> }\n"
                                     "camera { C location <0, 0, 1> }");
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.error, HasSubstr("location"));
}

TEST(CameraStatement, DefaultCameraStartsEveryCamera)
{
    // The second statement sets neither location nor right, so -7 and 1 can come only from the
    // default camera; the built-in right would be 1.33. The look-at lies straight ahead along z
    // and does not turn the vectors.
    const SceneOutcome out = Parse37("default { camera { location <0, 0, -7> right <1, 0, 0> } }\n"
                                     "camera { look_at <0, 0, 1> }");
    ASSERT_TRUE(out.ok) << out.error;
    ExpectVector(out.scene->ParsedCamera.Location, 0, 0, -7, "location");
    ExpectVector(out.scene->ParsedCamera.Right, 1, 0, 0, "right");
}

TEST(CameraStatement, LegacySyntaxTakesEffectAtOnce)
{
    // "translate" moves only the location; "rotate" turns every vector.
    const SceneOutcome out = ParseScene(std::string(kV31) +
                                        "camera { location <0, 0, -5> look_at 0 translate <1, 0, 0> rotate <0, 90, 0> }");
    ASSERT_TRUE(out.ok) << out.error;
    const qel::Camera& c = out.scene->ParsedCamera;
    // The items are applied in the order written: the translation takes <0, 0, -5> to <1, 0, -5>,
    // then the quarter turn about y takes +z to +x and +x to -z, giving <-5, 0, -1>.
    ExpectVector(c.Location, -5, 0, -1, "location");
    ExpectVector(c.Direction, 1, 0, 0, "direction");
    // The same turn applied to the default right <1.33, 0, 0>.
    ExpectVector(c.Right, 0, 0, -1.33, "right");

    // Items in any order; a later look_at is the last word.
    const SceneOutcome order =
        ParseScene(std::string(kV31) + "camera { look_at <0, 0, 10> location <0, 0, -5> orthographic angle 90 }");
    ASSERT_TRUE(order.ok) << order.error;
    // A type keyword after ordinary items is an error in the 3.7 syntax but accepted here.
    EXPECT_EQ(order.scene->ParsedCamera.Type, qel::ORTHOGRAPHIC_CAMERA);

    // The legacy path shares most messages with the newer syntax, so they are checked again for
    // it; mesh_camera is refused because of the language version, whatever its settings.
    struct Row
    {
        const char* scene;
        const char* error;
    } errors[] = {
        {"camera { mesh_camera { 1, 0 } }", "This camera type not supported for language version < 3.5"},
        {"camera { angle 180 }", "Viewing angle has to be smaller than 180 degrees."},
        {"camera { angle -2 }", "Negative viewing angle."},
        {"camera { blur_samples 0 }", "Illegal number of focal blur samples."},
        {"camera { location 1 look_at 1 }", "Camera location and look_at point must be different."},
    };
    for (const Row& row : errors)
        EXPECT_EQ(ParseScene(std::string(kV31) + row.scene).error, row.error) << row.scene;
}

TEST(CameraStatement, MeshCameraChecks)
{
    // The first number of a body is the rays per pixel, the second the distribution method.
    // Methods 4 and -1 lie outside the accepted ones, and methods 2 and 3 demand a single ray per
    // pixel.
    struct Row
    {
        const char* body;
        const char* error;
    } rows[] = {
        {"0 0", "Rays per pixel may not be 0"},
        {"1 4", "Unrecognized distribution method"},
        {"1 (-1)", "Unrecognized distribution method"},
        {"2 2", "Rays per pixel must be 1 for distribution method #2 or #3"},
        {"1 1 smooth", "Smooth can only be used with distribution method #3"},
        {"1 3 0.5", "Expected 'mesh or mesh2'"},
    };
    for (const Row& row : rows)
    {
        // The body goes between the inner braces. The negative method is written in parentheses in
        // the table because "1 -1" would be read as one expression with the value 0. The last body
        // has valid numbers and so gets as far as the missing mesh.
        const SceneOutcome out = Parse37(std::string("camera { mesh_camera { ") + row.body + " } }");
        EXPECT_FALSE(out.ok) << row.body;
        EXPECT_THAT(out.error, HasSubstr(row.error)) << row.body;
    }
}

} // namespace
