// The CSG statements and light groups: classes, type bits and flags of the
// result, the inverted members of a difference, the member warnings and
// the items of a light group.
#include <string>

#include <gtest/gtest.h>

#include "core/shape/csg.h"
#include "core/shape/sphere.h"
#include "parser/scenetesthelpers.h"

namespace
{

using namespace parsertest;

// Feeds one-statement scenes to ParseObject and inspects the object it returns: its class by
// dynamic_cast, its kind by HasType, its settings by HasFlag, its messages by Warned or error.
// As_CSG gives the tests a typed view of the object that an outcome holds, so that reference must
// not be used after the outcome is assigned again. The tests therefore check `ok` first, then the
// object, and reuse `out` only once they have finished with the previous result. The light group
// test follows one setting from the group down through a nested union.
const qel::CSG& As_CSG(const ObjectOutcome& out)
{
    const qel::CSG* csg = dynamic_cast<const qel::CSG*>(out.object.get());
    EXPECT_NE(csg, nullptr);
    return *csg;
}

TEST(CSGStatement, KindsAndTypeBits)
{
    ObjectOutcome out = ParseObject("difference { sphere { 0, 1 } sphere { x, 1 } sphere { y, 1 } }");
    ASSERT_TRUE(out.ok) << out.error;
    const qel::CSG& difference = As_CSG(out);
    // A difference has no class of its own: A - B - C is stored as the intersection of A, not B
    // and not C. Only the DifferenceType bit still tells it apart.
    ASSERT_NE(dynamic_cast<const qel::CSGIntersection*>(&difference), nullptr);
    EXPECT_TRUE(difference.HasType(qel::DifferenceType));
    EXPECT_TRUE(difference.HasType(qel::CsgType));
    ASSERT_EQ(difference.Children.size(), 3u);
    EXPECT_FALSE(difference.Children[0]->HasFlag(qel::InvertedFlag));
    EXPECT_TRUE(difference.Children[1]->HasFlag(qel::InvertedFlag));
    EXPECT_TRUE(difference.Children[2]->HasFlag(qel::InvertedFlag));
    for (const qel::ObjectBase* child : difference.Children)
        EXPECT_TRUE(child->HasType(qel::ChildObjectType));

    // From here on `difference` refers to the object of the previous outcome and must not be used
    // again.
    out = ParseObject("merge { sphere { 0, 1 } sphere { x, 1 } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_NE(dynamic_cast<const qel::CSGMerge*>(out.object.get()), nullptr);
    EXPECT_FALSE(out.object->HasType(qel::LightSourceUnionType));

    // An inverted union becomes an intersection of inverted members.
    out = ParseObject("union { sphere { 0, 1 } sphere { x, 1 } inverse }");
    ASSERT_TRUE(out.ok) << out.error;
    // By De Morgan's law, not (A or B) equals (not A) and (not B).
    EXPECT_NE(dynamic_cast<const qel::CSGIntersection*>(out.object.get()), nullptr);

    // Patch and texture bits are taken over from the members.
    out = ParseObject("intersection { sphere { 0, 1 } triangle { 0, x, y } }");
    ASSERT_TRUE(out.ok) << out.error;
    // The triangle brings only a warning: it stays a member, and its patch bit appears on the
    // parent too.
    EXPECT_TRUE(out.Warned("Patch objects not allowed in intersection."));
    EXPECT_EQ(As_CSG(out).Children.size(), 2u);
    EXPECT_TRUE(out.object->HasType(qel::PatchObjectType));

    out = ParseObject("#declare U = union { sphere { 0, 1 } sphere { x, 1 } }\nunion { U translate y }");
    ASSERT_TRUE(out.ok) << out.error;
    // Both unit spheres reach down to y = -1, and moving the copied union by y adds 1, which gives
    // a lower bound of 0.
    EXPECT_FLOAT_EQ(out.object->BBox.Lower[1], 0.0f);
}

TEST(CSGStatement, MemberCountAndLightSourceUnions)
{
    ObjectOutcome out = ParseObject("union { sphere { 0, 1 } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("Should have at least 2 objects in csg."));
    EXPECT_FALSE(out.object->HasType(qel::LightSourceUnionType));

    out = ParseObject("union { light_source { 0 color rgb 1 } light_source { y color rgb 1 } }");
    ASSERT_TRUE(out.ok) << out.error;
    // The bit needs every member to be a light source; the sphere in the next scene is enough to
    // lose it.
    EXPECT_TRUE(out.object->HasType(qel::LightSourceUnionType));
    out = ParseObject("union { light_source { 0 color rgb 1 } sphere { 0, 1 } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_FALSE(out.object->HasType(qel::LightSourceUnionType));

    out = ParseObject("union { }");
    ASSERT_TRUE(out.ok) << out.error;
    // With no member to contradict it, an empty union counts as a union of light sources.
    EXPECT_TRUE(out.object->HasType(qel::LightSourceUnionType));

    // The same single-member union as above, but at language version 1.0 the warning is left out.
    out = ParseObject("#version 1.0; union { sphere { 0, 1 } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_FALSE(out.Warned("Should have at least 2 objects in csg."));

    out = ParseObject("union { sphere { 0, 1 } sphere { x, 1 } split_union off }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(dynamic_cast<const qel::CSGUnion*>(out.object.get())->SplitUnion, 0);
}

TEST(CSGStatement, LightGroupItems)
{
    // `items` follows the members in the scene and `local` is the flag value expected from it. The
    // value 0.4 counts as off, while 0.6 and the bare keyword count as on, which clears the flag.
    struct Row
    {
        const char* items;
        bool local;
    } rows[] = {
        {"", true},
        {"global_lights 0.4", true},
        {"global_lights 0.6", false},
        {"global_lights", false},
    };
    for (const Row& row : rows)
    {
        // The setting and the translation come after the members, so both must reach objects that
        // have already been parsed.
        const ObjectOutcome out =
            ParseObject(std::string("light_group { sphere { 0, 1 } union { sphere { 0, 1 } sphere { x, 1 } } ") +
                        row.items + " translate x }");
        ASSERT_TRUE(out.ok) << row.items << ": " << out.error;
        const qel::CSG& group = As_CSG(out);
        EXPECT_TRUE(group.HasType(qel::LightGroupType));
        EXPECT_EQ(group.HasFlag(qel::LightGroupUnionFlag), row.local) << row.items;
        // Members get the group's setting, nested unions pass it on.
        EXPECT_EQ(group.Children[0]->HasFlag(qel::LightGroupUnionFlag), row.local) << row.items;
        const qel::CSG* nested = dynamic_cast<const qel::CSG*>(group.Children[1]);
        ASSERT_NE(nested, nullptr);
        // The nested union does not keep the flag itself; its first child below carries it
        // instead.
        EXPECT_FALSE(nested->HasFlag(qel::LightGroupUnionFlag));
        EXPECT_EQ(nested->Children[0]->HasFlag(qel::LightGroupUnionFlag), row.local) << row.items;
        // The sphere was made at the origin, so translate x puts its centre at 1.
        EXPECT_DOUBLE_EQ(dynamic_cast<const qel::Sphere*>(group.Children[0])->Center[0], 1.0);
    }

    // The group's lights light its members only.
    const ObjectOutcome lit = ParseObject("light_group { light_source { <0, 5, 0> color rgb 1 } sphere { 0, 1 } }");
    ASSERT_TRUE(lit.ok) << lit.error;
    const qel::CSG& group = As_CSG(lit);
    // The light source is a member like any other, so the sphere is at index 1.
    ASSERT_EQ(group.Children.size(), 2u);
    EXPECT_TRUE(group.Children[0]->HasType(qel::LightGroupLightType));
    EXPECT_EQ(group.Children[1]->GroupLights.size(), 1u);

    const ObjectOutcome textured = ParseObject("light_group { sphere { 0, 1 } texture { } }");
    EXPECT_FALSE(textured.ok);
    // A texture is not an item of a light group, so the parser expects the closing brace at that
    // point.
    EXPECT_EQ(textured.error, "No matching } in 'light_group', texture found instead");
}

} // namespace
