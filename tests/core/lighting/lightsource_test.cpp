// Light groups: which members receive the group's lights, nested groups,
// and a copied group that lights its own copied members.
#include "core/lighting/lightsource.h"

#include <gtest/gtest.h>

#include "core/shape/csg.h"
#include "core/shape/shape_test_util.h"

using qel::CSGUnion;
using qel::LightSource;
using qel::ObjectBase;
using shapetest::ScriptedShape;

namespace
{

/// A light as the group code sees one: a light source of the group.
struct GroupLight : LightSource
{
    GroupLight() { TypeBits |= qel::LightGroupLightType; }
    ObjectBase* Copy() override { return new GroupLight(*this); }
    bool All_Intersections(const qel::Ray&, qel::IntersectionStack&, qel::TraceThreadData*) const override
    {
        return false;
    }
    bool Inside(const qel::Vector3d&, qel::TraceThreadData*) const override { return false; }
    void Normal(qel::Vector3d&, qel::Intersection*, qel::TraceThreadData*) const override {}
    void Translate(const qel::Vector3d&, const qel::Transform*) override {}
    void Rotate(const qel::Vector3d&, const qel::Transform*) override {}
    void Scale(const qel::Vector3d&, const qel::Transform*) override {}
    void Transform(const qel::Transform*) override {}
    void Compute_BBox() override {}
};

CSGUnion* Group(std::vector<ObjectBase*> members)
{
    CSGUnion* group = new CSGUnion();
    group->TypeBits |= qel::LightGroupType;
    group->Children = std::move(members);
    return group;
}

} // namespace

TEST(LightGroup, LightsReachEveryOtherMemberAndTheirMembers)
{
    GroupLight* light = new GroupLight();
    ScriptedShape* shape = new ScriptedShape();
    ScriptedShape* inner = new ScriptedShape();
    CSGUnion* compound = new CSGUnion();
    compound->Children = {inner};
    CSGUnion* group = Group({light, shape, compound});
    qel::Make_Group_Lights_Local(group);

    const qel::LightSourceList expected{light};
    EXPECT_EQ(group->GroupLights, expected);
    EXPECT_EQ(shape->GroupLights, expected);
    EXPECT_EQ(compound->GroupLights, expected);
    EXPECT_EQ(inner->GroupLights, expected);
    EXPECT_EQ(light->GroupLights, expected) << "the lights are members like the others";
    qel::Free_Object(group);
}

TEST(LightGroup, GroupsOfOnlyLightsOrWithoutLightsAssignNothing)
{
    CSGUnion* onlyLights = Group({new GroupLight(), new GroupLight()});
    qel::Make_Group_Lights_Local(onlyLights);
    EXPECT_TRUE(onlyLights->GroupLights.empty());
    EXPECT_TRUE(onlyLights->Children[0]->GroupLights.empty());

    CSGUnion* noLights = Group({new ScriptedShape()});
    qel::Make_Group_Lights_Local(noLights);
    EXPECT_TRUE(noLights->Children[0]->GroupLights.empty());
    qel::Make_Group_Lights_Local(nullptr);
    qel::Free_Object(onlyLights);
    qel::Free_Object(noLights);
}

TEST(LightGroup, NestedGroupKeepsItsOwnLightsForItsMembers)
{
    GroupLight* innerLight = new GroupLight();
    ScriptedShape* innerShape = new ScriptedShape();
    CSGUnion* innerGroup = Group({innerLight, innerShape});
    qel::Make_Group_Lights_Local(innerGroup);

    GroupLight* outerLight = new GroupLight();
    CSGUnion* outerGroup = Group({outerLight, innerGroup});
    qel::Make_Group_Lights_Local(outerGroup);

    EXPECT_EQ(innerGroup->GroupLights, (qel::LightSourceList{innerLight, outerLight}));
    EXPECT_EQ(innerShape->GroupLights, qel::LightSourceList{innerLight});
    qel::Free_Object(outerGroup);
}

TEST(LightGroup, CopiedGroupLightsItsCopiedMembers)
{
    GroupLight* light = new GroupLight();
    CSGUnion* group = Group({light, new ScriptedShape()});
    qel::Make_Group_Lights_Local(group);

    ObjectBase* copy = qel::Duplicate_Object(group);
    CSGUnion* typed = dynamic_cast<CSGUnion*>(copy);
    ASSERT_NE(typed, nullptr);
    ASSERT_EQ(typed->Children.size(), 2u);
    ObjectBase* copiedLight = typed->Children[0];
    EXPECT_NE(copiedLight, light);
    EXPECT_EQ(typed->Children[1]->GroupLights, qel::LightSourceList{static_cast<LightSource*>(copiedLight)});
    qel::Free_Object(copy);
    qel::Free_Object(group);
}

TEST(LightSource, IsAShadowlessCompoundPatch)
{
    GroupLight light;
    EXPECT_TRUE(light.HasType(qel::PatchObjectType) && light.HasType(qel::CompoundObjectType) &&
                light.HasType(qel::LightSourceType));
    EXPECT_TRUE(light.HasFlag(qel::NoShadowFlag));
}
