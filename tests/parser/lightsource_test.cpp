// The light source statement: light types and the items each admits, area
// lights and their checks, the legacy fade rule, looks_like and
// projected_through objects, photon switches, transformations, and lights
// reaching the scene's light list.
#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/lighting/lightsource.h"
#include "core/shape/sphere.h"
#include "parser/scenetesthelpers.h"

namespace
{

using namespace parsertest;
using ::testing::HasSubstr;

// Ends in a line break, so the statement put after it starts on a line of its own. It is the
// default version for ParseLight.
const char* const kV37 = "#version 3.7;\n";

// Compares each component with an absolute tolerance of 1e-9, which leaves room for rounding in
// normalised and transformed vectors. The label tells which vector failed.
void ExpectVector(const qel::Vector3d& v, double x, double y, double z, const std::string& what)
{
    EXPECT_NEAR(v[0], x, 1e-9) << what;
    EXPECT_NEAR(v[1], y, 1e-9) << what;
    EXPECT_NEAR(v[2], z, 1e-9) << what;
}

/// One light statement through the object dispatcher.
struct LightOutcome
{
    ObjectOutcome outcome;
    // Points into the object held by the outcome, so it is valid for as long as that outcome is
    // kept. Null when the parse gave no object or one that is not a light.
    const qel::LightSource* light = nullptr;
};

// The body is the text between the braces of the statement. A failed parse is not reported here:
// the caller reads outcome.ok or outcome.error, and must not follow the light pointer without
// knowing that there is one.
LightOutcome ParseLight(const std::string& body, const char* version = kV37)
{
    LightOutcome result;
    result.outcome = ParseObject(std::string(version) + "light_source { " + body + " }");
    result.light = dynamic_cast<const qel::LightSource*>(result.outcome.object.get());
    return result;
}

// Radians per degree, to turn the angles written in a scene into arguments for std::cos.
constexpr double kDegree = 0.017453292519943295;

TEST(LightSourceStatement, PointLightDefaults)
{
    const LightOutcome out = ParseLight("<1, 2, 3>, rgb <0.5, 0.25, 1>");
    ASSERT_TRUE(out.outcome.ok) << out.outcome.error;
    ASSERT_NE(out.light, nullptr);
    const qel::LightSource& l = *out.light;
    ExpectVector(l.Location, 1, 2, 3, "centre");
    EXPECT_FLOAT_EQ(l.Colour.red(), 0.5f);
    EXPECT_FLOAT_EQ(l.Colour.green(), 0.25f);
    EXPECT_FLOAT_EQ(l.Colour.blue(), 1.0f);
    EXPECT_EQ(l.LightType, qel::PointLightSource);
    // Compares the whole set of bits, so a type bit that is added or lost fails here even if no
    // other test asks for it.
    EXPECT_EQ(l.TypeBits, 0x25);
    EXPECT_TRUE(l.HasFlag(qel::NoShadowFlag));
    EXPECT_TRUE(l.MediaInteraction);
    EXPECT_FALSE(l.AreaLight);
    // Direction: towards the default point_at <0, 0, 1>, normalised.
    const qel::Vector3d d(-1, -2, -2);
    // Point_at minus centre is <0 - 1, 0 - 2, 1 - 3> = <-1, -2, -2>. Its length is sqrt(1 + 4 + 4)
    // = 3, hence the division.
    ExpectVector(l.Direction, d[0] / 3, d[1] / 3, d[2] / 3, "direction");
}

TEST(LightSourceStatement, SpotAndCylinderProfiles)
{
    struct Row
    {
        std::string body;
        int type;
        // A spotlight keeps the cosines of its angles, so its radius value is the larger one: cos
        // 30 is about 0.87 and cos 45 about 0.71. A cylinder keeps the plain numbers, 10 and 20 as
        // written. Mixing up the two forms would give a wrong profile.
        double radius, falloff, tightness;
        bool parallel;
    } rows[] = {
        {"0, 1 spotlight", qel::SpotLightSource, std::cos(30 * kDegree), std::cos(45 * kDegree), 0, false},
        {"0, 1 spotlight radius 10 falloff 20 tightness 5", qel::SpotLightSource, std::cos(10 * kDegree),
         std::cos(20 * kDegree), 5, false},
        {"0, 1 cylinder", qel::CylinderLightSource, 0.75, 1, 0, true},
        {"0, 1 cylinder radius 10 falloff 20", qel::CylinderLightSource, 10, 20, 0, true},
        // A later type keyword resets the profile.
        {"0, 1 spotlight radius 10 spotlight", qel::SpotLightSource, std::cos(30 * kDegree), std::cos(45 * kDegree), 0,
         false},
        {"0, 1 shadowless", qel::ShadowlessLightSource, 0, 0, 0, false},
    };
    for (const Row& row : rows)
    {
        const LightOutcome out = ParseLight(row.body);
        ASSERT_TRUE(out.outcome.ok) << row.body << ": " << out.outcome.error;
        ASSERT_NE(out.light, nullptr);
        EXPECT_EQ(out.light->LightType, row.type) << row.body;
        // The expected cosines are computed here with std::cos, so they are compared with a small
        // tolerance and not bit by bit.
        EXPECT_NEAR(out.light->Radius, row.radius, 1e-12) << row.body;
        EXPECT_NEAR(out.light->Falloff, row.falloff, 1e-12) << row.body;
        EXPECT_DOUBLE_EQ(out.light->Tightness, row.tightness) << row.body;
        EXPECT_EQ(out.light->Parallel, row.parallel) << row.body;
    }
}

TEST(LightSourceStatement, ProfileItemsNeedTheirLightType)
{
    struct Row
    {
        const char* body;
        const char* error; // null: accepted
    } rows[] = {
        {"0, 1 point_at <0, 0, 0>", "Keyword 'point_at' cannot be used with standard light source."},
        {"0, 1 parallel point_at <0, 0, 0>", nullptr},
        {"0, 1 spotlight point_at <0, 0, 0>", nullptr},
        {"0, 1 radius 10 spotlight", "Keyword 'radius' cannot be used with standard light source."},
        {"0, 1 falloff 10", "Keyword 'falloff' cannot be used with standard light source."},
        {"0, 1 shadowless tightness 10", "Keyword 'tightness' cannot be used with standard light source."},
    };
    // An item is judged by the light type known when it is read. "radius 10 spotlight" is refused
    // although the spotlight keyword follows, so the order of the items matters. Parallel is
    // enough to allow point_at.
    for (const Row& row : rows)
    {
        const LightOutcome out = ParseLight(row.body);
        // The null test has to come first, since the other branch compares with the text. There
        // the whole message must match, not just a part of it.
        if (row.error == nullptr)
            EXPECT_TRUE(out.outcome.ok) << row.body << ": " << out.outcome.error;
        else
            EXPECT_EQ(out.outcome.error, row.error) << row.body;
    }
}

TEST(LightSourceStatement, AreaLightSettingsAndChecks)
{
    // The statement takes two axis vectors and then the number of samples along each, here 3 and
    // 4. The options come after area_light, so none of them may warn.
    const LightOutcome out =
        ParseLight("0, 1 area_light <2, 0, 0>, <0, 0, 2>, 3, 4 adaptive 1 jitter orient circular area_illumination");
    ASSERT_TRUE(out.outcome.ok) << out.outcome.error;
    const qel::LightSource& l = *out.light;
    EXPECT_TRUE(l.AreaLight);
    ExpectVector(l.AreaAxis1, 2, 0, 0, "axis 1");
    ExpectVector(l.AreaAxis2, 0, 0, 2, "axis 2");
    EXPECT_EQ(l.AreaSamples1, 3);
    EXPECT_EQ(l.AreaSamples2, 4);
    EXPECT_EQ(l.AdaptiveLevel, 1);
    EXPECT_TRUE(l.Jitter);
    EXPECT_TRUE(l.Orient);
    EXPECT_TRUE(l.Circular);
    EXPECT_TRUE(l.AreaIllumination);
    EXPECT_TRUE(out.outcome.warnings.empty());

    struct Row
    {
        const char* body;
        const char* error;
    } errors[] = {
        {"0, 1 area_light x, y, 0, 5", "Area size must be greater than zero."},
        {"0, 1 area_light x, y, 5, -2", "Area size must be greater than zero."},
        {"0, 1 area_light x, y, 2, 1 circular", "Circular area light must have more than 1 point per axis"},
    };
    // Zero and negative sample counts are both refused, on either axis. With "2, 1 circular" the
    // counts are valid for a plain area light, and it is the circular option that asks for more
    // than one point on each axis.
    for (const Row& row : errors)
        EXPECT_EQ(ParseLight(row.body).outcome.error, row.error) << row.body;
}

TEST(LightSourceStatement, AreaOptionsOnPlainLightWarnButStay)
{
    // The options stand before area_light, so they are read while the light is still a plain one.
    // They warn then, but their settings must survive until area_light turns them into something
    // useful.
    const LightOutcome later = ParseLight("0, 1 orient area_illumination area_light x, y, 2, 2");
    ASSERT_TRUE(later.outcome.ok) << later.outcome.error;
    EXPECT_TRUE(later.outcome.Warned("Orient only affects area_light"));
    EXPECT_TRUE(later.outcome.Warned("Area_illumination only affects area_light"));
    EXPECT_TRUE(later.light->Orient);
    EXPECT_TRUE(later.light->AreaIllumination);

    const LightOutcome circ = ParseLight("0, 1 circular area_light x, y, 2, 2");
    ASSERT_TRUE(circ.outcome.ok) << circ.outcome.error;
    EXPECT_TRUE(circ.outcome.Warned("Circular only affects area_light"));
}

TEST(LightSourceStatement, SwitchesWithOptionalValues)
{
    // A switch with no value after it turns on, even when another keyword follows directly. A 0
    // turns it off, which can be seen on media_interaction because that one is on by default.
    const LightOutcome on = ParseLight("0, 1 media_attenuation media_interaction 0 fade_distance 2 fade_power 1");
    ASSERT_TRUE(on.outcome.ok) << on.outcome.error;
    EXPECT_TRUE(on.light->MediaAttenuation);
    EXPECT_FALSE(on.light->MediaInteraction);
    EXPECT_DOUBLE_EQ(on.light->FadeDistance, 2.0);
    EXPECT_DOUBLE_EQ(on.light->FadePower, 1.0);
}

TEST(LightSourceStatement, FadePowerWithoutDistanceInLegacyScenes)
{
    const char* const warning =
        "fade_power with fade_distance 0 is not supported in legacy (pre-3.71) scenes; fade_power is ignored.";
    // The empty version text leaves the scene without a #version directive, which must count as
    // legacy. 3.71 is the first listed version that keeps the value.
    struct Row
    {
        const char* version;
        bool dropped;
    } rows[] = {{"", true}, {"#version 3.7;\n", true}, {"#version 3.71;\n", false}};
    for (const Row& row : rows)
    {
        const LightOutcome out = ParseLight("0, 1 fade_power 2", row.version);
        ASSERT_TRUE(out.outcome.ok) << row.version << out.outcome.error;
        // The warning and the dropped value belong together: a scene either gets the warning and a
        // fade power of 0, or no warning and the 2 it asked for.
        EXPECT_EQ(out.outcome.Warned(warning), row.dropped) << row.version;
        EXPECT_DOUBLE_EQ(out.light->FadePower, row.dropped ? 0.0 : 2.0) << row.version;
    }
}

TEST(LightSourceStatement, LooksLikeSitsAtTheCentre)
{
    const LightOutcome out = ParseLight("<1, 2, 3>, 1 looks_like { sphere { 0, 0.5 } }");
    ASSERT_TRUE(out.outcome.ok) << out.outcome.error;
    const qel::LightSource& l = *out.light;
    ASSERT_EQ(l.Children.size(), 1u);
    const qel::Sphere* sphere = dynamic_cast<const qel::Sphere*>(l.Children[0]);
    ASSERT_NE(sphere, nullptr);
    // The sphere is written around the origin and moved by the light's centre, 0 + <1, 2, 3>, so
    // the author of a scene gives the shape relative to the light.
    ExpectVector(sphere->Center, 1, 2, 3, "sphere centre");
    EXPECT_TRUE(sphere->HasFlag(qel::NoShadowFlag));
    EXPECT_TRUE(l.HasFlag(qel::NoShadowFlag));
    EXPECT_TRUE(l.HasFlag(qel::PhotonPassThroughFlag));
    // A sphere is no patch: the light is no patch object any more.
    EXPECT_FALSE(l.HasType(qel::PatchObjectType));

    EXPECT_EQ(ParseLight("0, 1 looks_like { sphere { 0, 1 } } looks_like { sphere { 0, 1 } }").outcome.error,
              "Only one looks_like allowed per light_source.");
    // An empty block is an error too; just the beginning of its message is fixed here.
    EXPECT_THAT(ParseLight("0, 1 looks_like { }").outcome.error, HasSubstr("Expected 'object'"));
}

TEST(LightSourceStatement, ProjectedThroughIsKept)
{
    const LightOutcome out = ParseLight("0, 1 projected_through { sphere { <0, 5, 0>, 1 } }");
    ASSERT_TRUE(out.outcome.ok) << out.outcome.error;
    ASSERT_NE(out.light->ProjectedThrough, nullptr);
    // The object is held in its own field and not as a child, unlike a looks_like object, so it
    // does not become part of the light's visible shape.
    EXPECT_TRUE(out.light->Children.empty());
    EXPECT_TRUE(out.light->HasFlag(qel::PhotonPassThroughFlag));
    EXPECT_EQ(ParseLight("0, 1 projected_through { sphere { 0, 1 } } projected_through { sphere { 0, 1 } }")
                  .outcome.error,
              "Only one projected through allowed per light_source.");
}

TEST(LightSourceStatement, PhotonBlockSwitches)
{
    const LightOutcome out = ParseLight("0, 1 photons { area_light reflection off refraction on }");
    ASSERT_TRUE(out.outcome.ok) << out.outcome.error;
    EXPECT_TRUE(out.light->PhotonAreaLight);
    // On and off are two separate flags, which leaves room for a light that says neither.
    // "reflection off" therefore has to set the off flag and leave the on flag clear, and
    // "refraction on" the reverse.
    EXPECT_TRUE(out.light->HasFlag(qel::PhotonReflectionOffFlag));
    EXPECT_FALSE(out.light->HasFlag(qel::PhotonReflectionOnFlag));
    EXPECT_TRUE(out.light->HasFlag(qel::PhotonRefractionOnFlag));
    EXPECT_FALSE(out.light->HasFlag(qel::PhotonRefractionOffFlag));
}

TEST(LightSourceStatement, TransformationsMoveCentreAndPointAt)
{
    // The transformations act in the order written. The centre goes from <0, 0, 1> to <1, 0, 1>
    // and then <2, 0, 2>, and point_at from <0, 0, 2> to <1, 0, 2> and then <2, 0, 4>. Scaling
    // first would leave x at 1.
    const LightOutcome out = ParseLight("<0, 0, 1>, 1 spotlight point_at <0, 0, 2> translate <1, 0, 0> scale 2");
    ASSERT_TRUE(out.outcome.ok) << out.outcome.error;
    ExpectVector(out.light->Location, 2, 0, 2, "centre");
    ExpectVector(out.light->PointAt, 2, 0, 4, "point_at");
    // Worked out from the moved points: <0, 0, 2> between them, normalised to <0, 0, 1>.
    ExpectVector(out.light->Direction, 0, 0, 1, "direction");
}

TEST(LightSourceStatement, PointAtOnCentreLeavesZeroDirection)
{
    const LightOutcome out = ParseLight("<0, 0, 1>, 1 spotlight point_at <0, 0, 1>");
    ASSERT_TRUE(out.outcome.ok) << out.outcome.error;
    // There is no direction to normalise here. It has to stay zero, as a division by the zero
    // length would give NaN, which fails this comparison.
    ExpectVector(out.light->Direction, 0, 0, 0, "direction");
}

TEST(LightSourceStatement, ColourMapIsReadAndDropped)
{
    const LightOutcome out = ParseLight("0, 1 colour_map { [0 rgb 0] [1 rgb 1] } jitter");
    ASSERT_TRUE(out.outcome.ok) << out.outcome.error;
    EXPECT_TRUE(out.outcome.Warned("Undocumented syntax ignored (colour_map in light_source); future versions of "
                                   "Qelvyne may drop support for it entirely."));
    // Jitter is written after the map, so finding it set shows that the whole map was taken and
    // that reading went on with the next item.
    EXPECT_TRUE(out.light->Jitter);
}

TEST(LightSourceStatement, DeclaredLightIsCopiedAndLightsReachTheScene)
{
    const SceneOutcome out = ParseScene("#version 3.7;\n"
                                        "#declare L = light_source { <0, 10, 0>, rgb 1 }\n"
                                        "light_source { L translate <1, 0, 0> }\n"
                                        "light_source { <0, 0, -5>, rgb <1, 0, 0> }\n");
    ASSERT_TRUE(out.ok) << out.error;
    // The text contains three light statements, but the one inside #declare must not reach the
    // scene by itself; just the two placed lights count.
    ASSERT_EQ(out.scene->LightSources.size(), 2u);
    // The y value 10 comes from the declared light and x = 1 from the translate applied to its
    // copy.
    ExpectVector(out.scene->LightSources[0]->Location, 1, 10, 0, "copied light");
    EXPECT_FLOAT_EQ(out.scene->LightSources[1]->Colour.green(), 0.0f);
}

TEST(LightSourceStatement, LightsAreNumberedInTheirOwnLists)
{
    // The numbers index the tracer's per-light shadow caches: two lights
    // sharing one would test each other's blockers.
    const SceneOutcome out = ParseScene("#version 3.7;\n"
                                        "light_source { <0, 10, 0>, rgb 1 }\n"
                                        "light_group { light_source { <0, 5, 0>, rgb 1 } sphere { 0, 1 } }\n"
                                        "light_source { <0, 0, -5>, rgb 1 }\n"
                                        "light_source { <5, 0, 0>, rgb 1 }\n");
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.scene->LightSources.size(), 3u);
    // The light group stands between the first and the second plain light in the text, yet it must
    // not use up a number: the plain lights get 0, 1 and 2 without a gap, equal to their places in
    // the list.
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(out.scene->LightSources[i]->Index, i);
        EXPECT_FALSE(out.scene->LightSources[i]->GroupLight);
    }
    ASSERT_EQ(out.scene->LightGroupLightSources.size(), 1u);
    // The light of the group starts again at 0, because it is counted in the separate list for
    // group lights.
    EXPECT_EQ(out.scene->LightGroupLightSources[0]->Index, 0u);
    EXPECT_TRUE(out.scene->LightGroupLightSources[0]->GroupLight);
}

} // namespace
