// Light sources: the record as an object (copies, hits, transformations),
// the light ray towards a point, spot, cylinder and fade attenuation, the
// area-light sample points and their orientation; and light groups: which
// members receive the group's lights, nested groups, and a copied group
// that lights its own copied members.
#include "core/lighting/lightsource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "core/math/constants.h"
#include "core/math/transform.h"
#include "core/render/ray.h"
#include "core/shape/csg.h"
#include "core/shape/shape_test_util.h"

using qel::CSGUnion;
using qel::LightSource;
using qel::ObjectBase;
using qel::Vector3d;
using shapetest::ScriptedShape;

namespace
{

/// A light as the group code sees one: a light source of the group.
struct GroupLight : LightSource
{
    // The bit is ORed in so that the type bits LightSource set itself survive. Without it the
    // light would be no different from other members to the code that looks for a group's lights.
    GroupLight() { TypeBits |= qel::LightGroupLightType; }
    // Returns a GroupLight rather than a plain LightSource, so a duplicated light keeps the
    // overrides below. The new object is handed to the caller, who must free it.
    ObjectBase* Copy() override { return new GroupLight(*this); }
    // The light takes no part in hit tests: it reports no hits here and no point as inside below,
    // so a test group's geometry comes from its other members alone.
    bool All_Intersections(const qel::Ray&, qel::IntersectionStack&, qel::TraceThreadData*) const override
    {
        return false;
    }
    bool Inside(const qel::Vector3d&, qel::TraceThreadData*) const override { return false; }
    void Normal(qel::Vector3d&, qel::Intersection*, qel::TraceThreadData*) const override {}
    // The transformation overrides are empty because the group tests compare pointers and lists,
    // not positions.
    void Translate(const qel::Vector3d&, const qel::Transform*) override {}
    void Rotate(const qel::Vector3d&, const qel::Transform*) override {}
    void Scale(const qel::Vector3d&, const qel::Transform*) override {}
    void Transform(const qel::Transform*) override {}
    void Compute_BBox() override {}
};

// Builds a light group from raw pointers that the group then owns. The tests therefore free just
// the outermost group, and a member must not be freed separately or put into two groups.
CSGUnion* Group(std::vector<ObjectBase*> members)
{
    CSGUnion* group = new CSGUnion();
    // This bit is what sets a light group apart from an ordinary union, such as the compound in
    // the first test, which is built without it.
    group->TypeBits |= qel::LightGroupType;
    group->Children = std::move(members);
    return group;
}

} // namespace

// Covers the kinds of member one group can have: the light itself, a simple shape, and a plain
// union with a shape inside. The union is not a light group, so the lights must pass through it
// and reach the inner shape.
TEST(LightGroup, LightsReachEveryOtherMemberAndTheirMembers)
{
    GroupLight* light = new GroupLight();
    ScriptedShape* shape = new ScriptedShape();
    ScriptedShape* inner = new ScriptedShape();
    CSGUnion* compound = new CSGUnion();
    compound->Children = {inner};
    CSGUnion* group = Group({light, shape, compound});
    qel::Make_Group_Lights_Local(group);

    // The list holds pointers, so the comparisons ask for this very light object and not for one
    // with equal values.
    const qel::LightSourceList expected{light};
    EXPECT_EQ(group->GroupLights, expected);
    EXPECT_EQ(shape->GroupLights, expected);
    EXPECT_EQ(compound->GroupLights, expected);
    EXPECT_EQ(inner->GroupLights, expected);
    EXPECT_EQ(light->GroupLights, expected) << "the lights are members like the others";
    qel::Free_Object(group);
}

// A group needs at least one light and one other member before anything is assigned. Two lights
// alone must not light each other, and a lone shape has nothing to receive.
TEST(LightGroup, GroupsOfOnlyLightsOrWithoutLightsAssignNothing)
{
    CSGUnion* onlyLights = Group({new GroupLight(), new GroupLight()});
    qel::Make_Group_Lights_Local(onlyLights);
    EXPECT_TRUE(onlyLights->GroupLights.empty());
    EXPECT_TRUE(onlyLights->Children[0]->GroupLights.empty());

    CSGUnion* noLights = Group({new ScriptedShape()});
    qel::Make_Group_Lights_Local(noLights);
    EXPECT_TRUE(noLights->Children[0]->GroupLights.empty());
    // A null group must be accepted quietly; returning from the call is the whole check.
    qel::Make_Group_Lights_Local(nullptr);
    qel::Free_Object(onlyLights);
    qel::Free_Object(noLights);
}

// The groups are made local from the inside out. The outer call treats the inner group as a member
// and adds its light there, but does not descend to that group's members, which already have their
// own lights.
TEST(LightGroup, NestedGroupKeepsItsOwnLightsForItsMembers)
{
    GroupLight* innerLight = new GroupLight();
    ScriptedShape* innerShape = new ScriptedShape();
    CSGUnion* innerGroup = Group({innerLight, innerShape});
    qel::Make_Group_Lights_Local(innerGroup);

    GroupLight* outerLight = new GroupLight();
    CSGUnion* outerGroup = Group({outerLight, innerGroup});
    qel::Make_Group_Lights_Local(outerGroup);

    // The order counts here: the inner group's own light was entered by the first call, and the
    // outer light was appended by the second.
    EXPECT_EQ(innerGroup->GroupLights, (qel::LightSourceList{innerLight, outerLight}));
    // The inner shape still has one light. If the outer call handled a nested group like a plain
    // union, outerLight would show up here as well.
    EXPECT_EQ(innerShape->GroupLights, qel::LightSourceList{innerLight});
    qel::Free_Object(outerGroup);
}

// Copying the member lists as they stand would leave the copied shape pointing at the original
// light, and that pointer would dangle once the original group was freed. The copy has to refer to
// its own light instead.
TEST(LightGroup, CopiedGroupLightsItsCopiedMembers)
{
    GroupLight* light = new GroupLight();
    CSGUnion* group = Group({light, new ScriptedShape()});
    qel::Make_Group_Lights_Local(group);

    ObjectBase* copy = qel::Duplicate_Object(group);
    CSGUnion* typed = dynamic_cast<CSGUnion*>(copy);
    // These checks are ASSERTs because the lines below dereference typed and index its first two
    // children.
    ASSERT_NE(typed, nullptr);
    ASSERT_EQ(typed->Children.size(), 2u);
    ObjectBase* copiedLight = typed->Children[0];
    EXPECT_NE(copiedLight, light);
    // The children are ObjectBase pointers while the light list holds LightSource pointers, hence
    // the cast. It is valid because child 0 was copied from a GroupLight, and children keep their
    // order in the copy.
    EXPECT_EQ(typed->Children[1]->GroupLights, qel::LightSourceList{static_cast<LightSource*>(copiedLight)});
    // Both groups are freed, one after the other, which works only if they share no members.
    qel::Free_Object(copy);
    qel::Free_Object(group);
}

// --------------------------------------------------------------------------
// The light as an object

namespace
{

const double kDegree = qel::kDegreesToRadians;

// Compares axis by axis with an absolute tolerance, so a failure names the case and the axis. The
// default of 1e-12 leaves room for the rounding of sines and cosines in rotations while still
// catching real differences.
void ExpectVector(const Vector3d& actual, const Vector3d& expected, const std::string& what, double tolerance = 1e-12)
{
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(actual[a], expected[a], tolerance) << what << ", axis " << a;
}

} // namespace

TEST(LightSource, StartsAsAShadowlessWhitePointLight)
{
    const LightSource light;
    EXPECT_TRUE(light.HasType(qel::PatchObjectType) && light.HasType(qel::CompoundObjectType) &&
                light.HasType(qel::LightSourceType));
    EXPECT_TRUE(light.HasFlag(qel::NoShadowFlag));
    EXPECT_EQ(light.LightType, qel::PointLightSource);
    EXPECT_EQ(light.Colour, qel_base::RGBColour(1.0f));
    ExpectVector(light.PointAt, Vector3d(0, 0, 1), "point_at");
    ExpectVector(light.AreaAxis1, Vector3d(0, 0, 1), "first axis");
    ExpectVector(light.AreaAxis2, Vector3d(0, 1, 0), "second axis");
    EXPECT_EQ(light.AdaptiveLevel, 100);
    EXPECT_TRUE(light.MediaInteraction);
    EXPECT_FALSE(light.AreaLight || light.MediaAttenuation || light.Parallel || light.GroupLight);
    EXPECT_EQ(light.ProjectedThrough.get(), nullptr);
}

// The table puts zero and a negative number in each of the two positions, paired with a size that
// is valid, so both sizes have to be checked independently.
TEST(LightSource, AreaSizesBelowOneAreRefused)
{
    const int refused[][2] = {{0, 5}, {5, 0}, {-1, 3}, {2, -4}};
    for (const auto& sizes : refused)
    {
        LightSource light;
        try
        {
            light.SetAreaLight(Vector3d(1, 0, 0), Vector3d(0, 1, 0), sizes[0], sizes[1]);
            // Reached only when no exception was thrown; without this line a size wrongly accepted
            // would slip past the catch block unnoticed.
            ADD_FAILURE() << sizes[0] << " x " << sizes[1] << " was accepted";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Area size must be greater than zero.");
        }
        // The refusal must come before the light is changed: after the exception it is still not
        // an area light and has no grid.
        EXPECT_FALSE(light.AreaLight || light.HasAreaGrid());
    }

    LightSource light;
    // One is the smallest size accepted, and it is enough in a single direction: a 1 x 4 light
    // still counts as an area light with a grid.
    light.SetAreaLight(Vector3d(2, 0, 0), Vector3d(0, 3, 0), 1, 4);
    EXPECT_TRUE(light.AreaLight && light.HasAreaGrid());
    EXPECT_EQ(light.AreaSamples1, 1);
    EXPECT_EQ(light.AreaSamples2, 4);
    ExpectVector(light.AreaAxis2, Vector3d(0, 3, 0), "second axis");
}

// A light has no surface of its own. Its hit and inside tests pass to the shape among its
// children, and without a shape they report nothing.
TEST(LightSource, HitsAndInsideAreThoseOfItsShape)
{
    qel::RayTreeState ticket(5, 1.0 / 255.0);
    const qel::Ray ray(&ticket, Vector3d(0, 0, -5), Vector3d(0, 0, 1));
    qel::IntersectionStack stack;

    LightSource bare;
    EXPECT_FALSE(bare.All_Intersections(ray, stack, nullptr));
    EXPECT_FALSE(bare.Inside(Vector3d(), nullptr));

    LightSource* light = new LightSource();
    light->Children.push_back(new ScriptedShape({2.0, 3.0}));
    EXPECT_TRUE(light->All_Intersections(ray, stack, nullptr));
    // The stack was also handed to the bare light above, so a total of two means that the bare
    // light pushed nothing and the shape pushed its two scripted hits.
    EXPECT_EQ(stack.size(), 2u);
    EXPECT_TRUE(light->Inside(Vector3d(), nullptr));
    EXPECT_FALSE(light->Inside(Vector3d(5, 0, 0), nullptr));
    qel::Free_Object(light);
}

// Follows the number of living shapes through a copy and two deletions, which shows sharing, leaks
// and double deletion alike as a wrong count.
TEST(LightSource, CopyOwnsItsShapeAndProjectedThrough)
{
    // The counter is static and outlives a single test, so it is reset before the first shape is
    // created. Resetting it later would let the destructors drive it below zero.
    ScriptedShape::live = 0;
    LightSource* light = new LightSource();
    light->Children.push_back(new ScriptedShape({1.0}));
    // The light takes ownership of the raw pointer here, just as it owns the shape in Children.
    light->ProjectedThrough.reset(new ScriptedShape());
    light->Location = Vector3d(1, 2, 3);
    light->Index = 7;

    ObjectBase* copy = qel::Duplicate_Object(light);
    LightSource* typed = dynamic_cast<LightSource*>(copy);
    ASSERT_NE(typed, nullptr);
    // Two shapes belong to the original and two to the copy. Had the pointers been shared, the
    // count would have stayed at 2.
    EXPECT_EQ(ScriptedShape::live, 4);
    ASSERT_EQ(typed->Children.size(), 1u);
    EXPECT_NE(typed->Children[0], light->Children[0]);
    EXPECT_NE(typed->ProjectedThrough.get(), light->ProjectedThrough.get());
    EXPECT_EQ(typed->Index, 7u);
    ExpectVector(typed->Location, Vector3d(1, 2, 3), "location");

    // The original goes first on purpose: a copy that shared its shapes would now hold dangling
    // pointers, and the count would be 0 instead of 2.
    qel::Free_Object(light);
    EXPECT_EQ(ScriptedShape::live, 2) << "the copy keeps its own";
    delete copy; // a light deleted directly frees what it owns too
    EXPECT_EQ(ScriptedShape::live, 0);
}

// The three transformations build on each other, so each expected value starts from the result of
// the step before. Location, for example, goes from (1, 0, 0) to (1, 5, 0), then (2, 10, 0), then
// (0, 10, -2).
TEST(LightSource, TranslationMovesItsPointsAndTransformationsTurnItsDirections)
{
    LightSource* light = new LightSource();
    ScriptedShape* shape = new ScriptedShape();
    ScriptedShape* through = new ScriptedShape();
    light->Children.push_back(shape);
    light->ProjectedThrough.reset(through);
    light->Location = Vector3d(1, 0, 0);
    light->PointAt = Vector3d(1, 0, 1);
    light->Direction = Vector3d(0, 0, 1);

    qel::Transform transform;
    // The vector and the matrix passed to each Apply call must describe the same transformation,
    // so the matrix is rebuilt before every step.
    qel::Make_Translation_Transform(&transform, Vector3d(0, 5, 0));
    qel::Apply_Translation(light, Vector3d(0, 5, 0), &transform);
    ExpectVector(light->Location, Vector3d(1, 5, 0), "translated location");
    ExpectVector(light->PointAt, Vector3d(1, 5, 1), "translated point_at");
    ExpectVector(light->AreaAxis1, Vector3d(0, 0, 1), "axes stay");
    ExpectVector(light->Direction, Vector3d(0, 0, 1), "direction stays");
    // The transformation must reach both owned shapes, and just once each; a second application
    // would move them away from the light.
    EXPECT_EQ(shape->transformations, 1);
    EXPECT_EQ(through->transformations, 1);

    // Scaling stretches the axes but leaves the direction a unit vector.
    qel::Make_Scaling_Transform(&transform, Vector3d(2, 2, 2));
    qel::Apply_Scale(light, Vector3d(2, 2, 2), &transform);
    ExpectVector(light->Location, Vector3d(2, 10, 0), "scaled location");
    ExpectVector(light->AreaAxis2, Vector3d(0, 2, 0), "scaled axis");
    ExpectVector(light->Direction, Vector3d(0, 0, 1), "renormalised direction");

    // A quarter turn about y takes +z to +x.
    qel::Make_Rotation_Transform(&transform, Vector3d(0, 90, 0));
    qel::Apply_Rotation(light, Vector3d(0, 90, 0), &transform);
    ExpectVector(light->Direction, Vector3d(1, 0, 0), "rotated direction");
    // The length of 2 comes from the scaling: the axis went from (0, 0, 1) to (0, 0, 2), and the
    // turn then laid it along +x. Unlike the direction, it is not brought back to unit length.
    ExpectVector(light->AreaAxis1, Vector3d(2, 0, 0), "rotated axis");
    ExpectVector(light->Location, Vector3d(0, 10, -2), "rotated location");
    // One count for each of the three calls: translation, scaling and rotation.
    EXPECT_EQ(shape->transformations, 3);
    qel::Free_Object(light);
}

// --------------------------------------------------------------------------
// Light rays and attenuation

TEST(LightRay, AimsAtTheLightOrAlongItsBeam)
{
    // Each case configures a default light and states the ray expected from the point. The jitter
    // displaces the light's centre: (0, 0, 10) plus (0, 3, -6) gives (0, 3, 4), which is 5 away in
    // direction (0, 0.6, 0.8).
    struct Case
    {
        const char* what;
        std::function<void(LightSource&)> setup;
        Vector3d point, jitter, direction;
        double distance;
    };
    const Case cases[] = {
        {"point light", [](LightSource& l) { l.Location = Vector3d(0, 0, 10); }, Vector3d(), Vector3d(),
         Vector3d(0, 0, 1), 10.0},
        {"jittered centre", [](LightSource& l) { l.Location = Vector3d(0, 0, 10); }, Vector3d(), Vector3d(0, 3, -6),
         Vector3d(0, 0.6, 0.8), 5.0},
        {"parallel light: to the plane through its centre",
         [](LightSource& l)
         {
             // The ray runs against the beam, not to the centre. From (3, 4, 0) it goes straight
             // up to the plane y = 10, a distance of 6, and the sideways offset of 3 does not
             // count.
             l.Location = Vector3d(0, 10, 0);
             l.Direction = Vector3d(0, -1, 0);
             l.Parallel = true;
         },
         Vector3d(3, 4, 0), Vector3d(), Vector3d(0, 1, 0), 6.0},
        {"parallel area light: from its point_at through its centre",
         [](LightSource& l)
         {
             // Direction is deliberately not set: for a parallel area light the ray must come from
             // PointAt and Location, here (0, 10, 0) minus the origin, normalised to (0, 1, 0).
             l.Location = Vector3d(0, 10, 0);
             l.PointAt = Vector3d(0, 0, 0);
             l.Parallel = true;
             l.AreaLight = true;
         },
         Vector3d(3, 4, 0), Vector3d(), Vector3d(0, 1, 0), 6.0},
        {"cylinder light: along its axis",
         [](LightSource& l)
         {
             // A cylinder light gives the same result as the parallel point light: the point's
             // offset of (2, 0, 1) from the axis leaves the distance at 10 - 4 = 6.
             l.LightType = qel::CylinderLightSource;
             l.Location = Vector3d(0, 10, 0);
             l.PointAt = Vector3d(0, 0, 0);
             l.Direction = Vector3d(0, -1, 0);
             l.Parallel = true;
         },
         Vector3d(2, 4, 1), Vector3d(), Vector3d(0, 1, 0), 6.0},
        {"a point at the light's centre", [](LightSource& l) { l.Location = Vector3d(1, 2, 3); }, Vector3d(1, 2, 3),
         Vector3d(), Vector3d(), 0.0},
    };
    for (const Case& c : cases)
    {
        LightSource light;
        c.setup(light);
        qel::RayTreeState ticket(5, 1.0 / 255.0);
        // Created as a reflection ray so that the last check of the loop can tell whether
        // BuildLightRay replaces only the origin and direction and keeps the flags and the ticket.
        qel::Ray ray(&ticket, qel::Ray::ReflectionRay);
        // Starts at an impossible value, so the case with the point at the light's centre proves
        // that a distance of 0 was written. That case also expects a zero direction, because
        // normalising a zero vector would divide by zero.
        double distance = -1.0;
        qel::BuildLightRay(light, distance, ray, c.point, c.jitter);
        ExpectVector(ray.Origin, c.point, c.what);
        ExpectVector(ray.Direction, c.direction, c.what);
        EXPECT_NEAR(distance, c.distance, 1e-12) << c.what;
        EXPECT_TRUE(ray.IsReflectionRay() && ray.GetTicket() == &ticket) << c.what << ": the rest stays";
    }
}

namespace
{

/// The attenuation of a light for the point, through the light ray aimed
/// from it.
double AttenuationAt(const LightSource& light, const Vector3d& point)
{
    // The ray keeps a pointer to this ticket, so the ticket is declared first and outlives it.
    qel::RayTreeState ticket(5, 1.0 / 255.0);
    qel::Ray ray(&ticket);
    double distance = 0.0;
    // No jitter, so the ray is aimed at the light's true centre. It points from the lit point
    // towards the light, which is the sense Light_Attenuation expects together with a positive
    // distance.
    qel::BuildLightRay(light, distance, ray, point, Vector3d());
    return qel::Light_Attenuation(light, ray, distance);
}

/// A spotlight at the origin aimed along +z with the cone's edges in
/// degrees, as a scene states them.
void MakeSpotlight(LightSource& light, double radius, double falloff, double tightness = 0.0)
{
    light.LightType = qel::SpotLightSource;
    light.Direction = Vector3d(0, 0, 1);
    // The light stores cosines, not angles, so the narrower cone has the larger number: 30 degrees
    // gives about 0.866 and 45 degrees about 0.707.
    light.Radius = std::cos(radius * kDegree);
    light.Falloff = std::cos(falloff * kDegree);
    light.Tightness = tightness;
}

/// A point 10 units from the origin, the given angle away from +z.
Vector3d OffAxis(double degrees)
{
    // The point lies in the x-z plane: 0 degrees gives (0, 0, 10), 90 degrees gives (10, 0, 0) up
    // to rounding, and angles beyond 90 lie behind the spotlight.
    return Vector3d(std::sin(degrees * kDegree), 0.0, std::cos(degrees * kDegree)) * 10.0;
}

} // namespace

TEST(LightAttenuation, DefaultSpotlightIsFullWithinThirtyDegreesAndDarkBeyondFortyFive)
{
    LightSource light;
    MakeSpotlight(light, 30, 45);
    const double inner = std::cos(30 * kDegree), outer = std::cos(45 * kDegree);
    // The angles cover the full cone, both edges, the band between them and the space behind the
    // light.
    for (double angle : {0.0, 20.0, 30.0, 33.0, 37.5, 42.0, 45.0, 60.0, 120.0, 180.0})
    {
        double expected = 0.0;
        const double c = std::cos(angle * kDegree);
        if (c >= inner)
            expected = 1.0;
        else if (c > outer)
        {
            // At 37.5 degrees the cosine is about 0.793, so t is about 0.086 / 0.159 = 0.54 and
            // the expected value about 0.56. Interpolating in the angle instead would give t = 0.5
            // and a value of 0.5.
            const double t = (c - outer) / (inner - outer); // linear in the cosine
            expected = (3.0 - 2.0 * t) * t * t;
        }
        EXPECT_NEAR(AttenuationAt(light, OffAxis(angle)), expected, 1e-12) << angle << " degrees";
    }

    LightSource hard;
    // With equal edges the band has no width, and a blend over it would divide by zero. The two
    // angles stay 0.1 degrees off the edge, so rounding of the cosines cannot decide the result.
    MakeSpotlight(hard, 30, 30);
    EXPECT_EQ(AttenuationAt(hard, OffAxis(29.9)), 1.0);
    EXPECT_EQ(AttenuationAt(hard, OffAxis(30.1)), 0.0);

    LightSource tight;
    MakeSpotlight(tight, 30, 45, 10.0);
    // At 20 degrees the point is inside the full cone, so the edge blend contributes 1 and the
    // power of the cosine is left on its own, about 0.54.
    EXPECT_NEAR(AttenuationAt(tight, OffAxis(20)), std::pow(std::cos(20 * kDegree), 10.0), 1e-12);
}

// The sign of the distance tells which way the ray runs. With a positive distance it goes towards
// the light, so its direction is reversed before it is compared with the beam; with zero or a
// negative one it is taken as it is.
TEST(LightAttenuation, SpotlightCosineIsNotReversedForRaysLeavingTheLight)
{
    LightSource light;
    MakeSpotlight(light, 30, 45);
    qel::RayTreeState ticket(5, 1.0 / 255.0);
    const qel::Ray outward(&ticket, Vector3d(), Vector3d(0, 0, 1));
    EXPECT_EQ(qel::Light_Attenuation(light, outward, 0.0), 1.0);
    EXPECT_EQ(qel::Light_Attenuation(light, outward, -2.0), 1.0);
    // The same ray now counts as coming from a point behind the spotlight: reversed, it gives a
    // cosine of -1, far outside the falloff cone.
    EXPECT_EQ(qel::Light_Attenuation(light, outward, 2.0), 0.0) << "seen as a ray towards the light";
}

TEST(LightAttenuation, CylinderLightsOnlyTheCylinderInFrontOfIt)
{
    LightSource light;
    light.LightType = qel::CylinderLightSource;
    // Makes BuildLightRay run along the axis, so the point's distance from the axis can be
    // measured from the ray.
    light.Parallel = true;
    light.PointAt = Vector3d(0, 0, 1);
    light.Direction = Vector3d(0, 0, 1);
    // For a cylinder, Radius and Falloff are distances from the axis and not cosines, so here the
    // outer limit is the larger number.
    light.Radius = 0.75;
    light.Falloff = 1.0;

    // Works out to t = 0.4 and (3 - 0.8) * 0.16 = 0.352. The last case multiplies this by (1 -
    // 0.9)^2 = 0.01 and so expects 0.00352.
    const double smooth = []
    {
        const double t = 0.1 / 0.25; // t = 1 - 0.9 within the falloff band 1 - 0.75
        return (3.0 - 2.0 * t) * t * t;
    }();
    struct Case
    {
        Vector3d point;
        double tightness, expected;
    };
    const Case cases[] = {
        {Vector3d(0.0, 0.0, -1.0), 0.0, 0.0},         // behind the light
        {Vector3d(1.0, 0.0, 5.0), 0.0, 0.0},          // at the falloff radius
        {Vector3d(0.0, 1.5, 5.0), 0.0, 0.0},          // beyond it
        {Vector3d(0.5, 0.0, 5.0), 0.0, 1.0},          // inside the radius
        {Vector3d(0.0, 0.9, 5.0), 0.0, smooth},       // in the falloff band
        {Vector3d(0.9, 0.0, 5.0), 2.0, 0.01 * smooth} // (1 - r / falloff)^tightness too
    };
    for (const Case& c : cases)
    {
        // The light is shared by the cases, and the tightness is the one setting that differs, so
        // it has to be set on each pass.
        light.Tightness = c.tightness;
        EXPECT_NEAR(AttenuationAt(light, c.point), c.expected, 1e-12)
            << c.point[0] << "," << c.point[1] << "," << c.point[2];
    }
}

// With a fade distance the values follow 2 / (1 + (d / fadeDistance)^power): 1 at the fade
// distance, 2 at the light itself, and 2 / (1 + 4) = 0.4 at twice the distance. Without one,
// d^-power can exceed 1, as in 0.5^-2 = 4.
TEST(LightAttenuation, FadeByDistanceAndPower)
{
    struct Case
    {
        double fadeDistance, fadePower, distance, expected;
    };
    const Case cases[] = {
        {10.0, 2.0, 10.0, 1.0}, {10.0, 2.0, 0.0, 2.0}, {10.0, 2.0, 20.0, 0.4},
        {10.0, 0.0, 3.0, 1.0},  {0.0, 0.0, 3.0, 1.0},  // no fade power, no fade
        {0.0, 2.0, 0.5, 4.0},   {0.0, 2.0, 2.0, 0.25}, // no fade distance: d^-power
    };
    for (const Case& c : cases)
    {
        LightSource light;
        light.FadeDistance = c.fadeDistance;
        light.FadePower = c.fadePower;
        // The light stays at the origin, so a point at -z has just the case's distance. For
        // distance 0 the light ray has no direction, and the fade must still come out as 2.
        EXPECT_NEAR(AttenuationAt(light, Vector3d(0, 0, -c.distance)), c.expected, 1e-12)
            << "distance " << c.fadeDistance << ", power " << c.fadePower << ", at " << c.distance;
    }
}

// --------------------------------------------------------------------------
// Area lights

TEST(AreaLight, SamplePointsSpanTheAreaAndTheDiscFitsInIt)
{
    LightSource light;
    light.AreaLight = true;
    light.AreaSamples1 = 3;
    light.AreaSamples2 = 3;
    const Vector3d axis1(2, 0, 0), axis2(0, 4, 0);
    const std::vector<double> table{0.0};
    std::size_t position = 0;
    qel::RandomTableReader random(table, position);

    // Samples run from edge to edge: index i of n lies at i / (n - 1) - 0.5 of the axis. Index 0
    // of 3 gives -0.5, which is -1 on the first axis and -2 on the second.
    ExpectVector(qel::AreaSampleOffset(light, 0, 0, axis1, axis2, random), Vector3d(-1, -2, 0), "first corner");
    ExpectVector(qel::AreaSampleOffset(light, 2, 0, axis1, axis2, random), Vector3d(1, -2, 0), "second corner");
    ExpectVector(qel::AreaSampleOffset(light, 2, 2, axis1, axis2, random), Vector3d(1, 2, 0), "last corner");
    ExpectVector(qel::AreaSampleOffset(light, 1, 1, axis1, axis2, random), Vector3d(), "centre");

    light.AreaSamples1 = 1; // an axis with one sample adds nothing
    // With a single sample n - 1 is zero, so that axis has to be left out and not divided. The
    // second axis still gives 2 / 2 - 0.5 = 0.5 of its length, which is 2.
    ExpectVector(qel::AreaSampleOffset(light, 0, 2, axis1, axis2, random), Vector3d(0, 2, 0), "one sample wide");

    // On the disc every sample lies within half the axes (give or take the
    // small offset that keeps the centre off the origin); the corners move
    // in along their diagonals.
    light.AreaSamples1 = 3;
    light.Circular = true;
    // Unit axes make the lengths below readable as fractions of an axis, so half an axis is the
    // disc's radius of 0.5.
    const Vector3d unit1(1, 0, 0), unit2(0, 1, 0);
    for (int i1 = 0; i1 < 3; ++i1)
        for (int i2 = 0; i2 < 3; ++i2)
            EXPECT_LE(qel::AreaSampleOffset(light, i1, i2, unit1, unit2, random).length(), 0.501 + 1e-12)
                << i1 << "," << i2;
    const Vector3d corner = qel::AreaSampleOffset(light, 0, 0, unit1, unit2, random);
    // The square's corner would be about 0.707 away. Pulled onto the disc it lies at 0.5 less the
    // small offset of 0.001, and the equal coordinates checked next show that it stayed on the
    // diagonal.
    EXPECT_NEAR(corner.length(), 0.499, 1e-12);
    EXPECT_NEAR(corner[0], corner[1], 1e-12);
    EXPECT_NEAR(qel::AreaSampleOffset(light, 1, 1, unit1, unit2, random).length(), 0.001, 1e-12);
    EXPECT_EQ(position, 0u) << "no jitter, no draws";
}

// The position is advanced before each read, so the first draw is entry 1 and not entry 0. Getting
// this the wrong way round would shift the whole sequence of random numbers.
TEST(AreaLight, JitterDrawsTwoNumbersAdvancingFirst)
{
    LightSource light;
    light.AreaLight = true;
    light.Jitter = true;
    light.AreaSamples1 = 3;
    light.AreaSamples2 = 3;
    const std::vector<double> table{0.1, 0.2, 0.3, 0.9};
    std::size_t position = 0;
    qel::RandomTableReader random(table, position);

    // u = 1 + 0.2 - 0.5 and v = 1 + 0.3 - 0.5, over the grid's two steps.
    ExpectVector(qel::AreaSampleOffset(light, 1, 1, Vector3d(1, 0, 0), Vector3d(0, 1, 0), random),
                 Vector3d(0.7 / 2 - 0.5, 0.8 / 2 - 0.5, 0), "jittered centre");
    // The reader works on the caller's variable, so the two draws show up here: entries 1 and 2
    // were used, and the next call carries on with entry 3.
    EXPECT_EQ(position, 2u);
    // 0.9, then round to the start of the table.
    ExpectVector(qel::AreaSampleOffset(light, 0, 0, Vector3d(1, 0, 0), Vector3d(0, 1, 0), random),
                 Vector3d(0.4 / 2 - 0.5, -0.4 / 2 - 0.5, 0), "wrapped draws");
    // Entry 3 gave 0.9 and the position then wrapped to entry 0, which gave 0.1. The resulting
    // offset of -0.7 on the second axis shows that jitter may carry an edge sample beyond the
    // area's half width of 0.5.
    EXPECT_EQ(position, 0u);
}

// Checks that the two axes and the direction are perpendicular to each other for any of the listed
// directions, then pins the sign of the first axis with two exact results.
TEST(AreaLight, OrientedAxesFaceThePointAndKeepTheFirstAxisLength)
{
    LightSource light;
    light.AreaAxis1 = Vector3d(0, 3, 0);
    // The lengths differ on purpose: both results must be 3 long, so the 7 of the second axis must
    // have no influence.
    light.AreaAxis2 = Vector3d(7, 0, 0);
    // The last direction is almost parallel to z. Its cross product with z is only about 0.01
    // long, so the result has to be normalised before it is given the length of 3.
    const Vector3d directions[] = {Vector3d(1, 0, 0), Vector3d(0, 0, 1), Vector3d(0, 0, -1), Vector3d(0.6, 0.0, 0.8),
                                   Vector3d(0.01, 0.0, 0.99995).Normalized()};
    for (const Vector3d& d : directions)
    {
        Vector3d a1, a2;
        qel::OrientAreaAxes(light, d, a1, a2);
        EXPECT_NEAR(a1.length(), 3.0, 1e-12);
        EXPECT_NEAR(a2.length(), 3.0, 1e-12);
        EXPECT_NEAR(dot(a1, d), 0.0, 1e-12);
        EXPECT_NEAR(dot(a2, d), 0.0, 1e-12);
        EXPECT_NEAR(dot(a1, a2), 0.0, 1e-12);
    }
    // Along z the reference is y, elsewhere z.
    Vector3d a1, a2;
    // Both exact results equal the cross product of the direction with its reference, scaled to 3:
    // z x y gives -x, and x x z gives -y. Along z the usual reference would give a zero vector,
    // which is why it changes.
    qel::OrientAreaAxes(light, Vector3d(0, 0, 1), a1, a2);
    ExpectVector(a1, Vector3d(-3, 0, 0), "along z");
    qel::OrientAreaAxes(light, Vector3d(1, 0, 0), a1, a2);
    ExpectVector(a1, Vector3d(0, -3, 0), "along x");
}
