// CSG: hit counts and inside results of union, merge, intersection and
// difference on two overlapping spheres, the ray-kind visibility of members,
// clipping, shapeless lights, inversion to the dual class, textures, boxes,
// transformations and copies.
#include "core/shape/csg.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <gtest/gtest.h>

#include "core/material/texture.h"
#include "core/math/transform.h"
#include "core/shape/box.h"
#include "core/shape/plane.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/sphere.h"

using qel::CSG;
using qel::CSGIntersection;
using qel::CSGMerge;
using qel::CSGUnion;
using qel::Intersection;
using qel::ObjectBase;
using qel::Sphere;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;
using shapetest::ScriptedShape;

namespace
{

// Compute_BBox has to follow the change of centre and radius, since the box depends on both. The
// caller takes ownership, usually by putting the sphere among the children of a CSG object that
// Free_Object later releases.
Sphere* MakeSphere(double x, double radius = 1.0)
{
    Sphere* s = new Sphere();
    s->Center = Vector3d(x, 0, 0);
    s->Radius = radius;
    s->Compute_BBox();
    return s;
}

/// Two unit spheres centred at x = -0.5 and x = 0.5.
template <typename T, typename... Args> T* Pair(Args... args)
{
    // The arguments go on to the constructor, as CSGIntersection needs its difference flag. Along
    // x the spheres cover -1.5 to 0.5 and -0.5 to 1.5, so a ray from x = -5 crosses their surfaces
    // at depths 3.5, 4.5, 5.5 and 6.5. The tests below expect subsets of these four.
    T* csg = new T(args...);
    csg->Children = {MakeSphere(-0.5), MakeSphere(0.5)};
    csg->Compute_BBox();
    return csg;
}

// Hits arrive member by member, not by distance, so they are sorted before being compared with
// expected depths.
std::vector<double> Depths(const std::vector<Intersection>& hits)
{
    std::vector<double> d;
    for (const Intersection& h : hits)
        d.push_back(h.Depth);
    std::sort(d.begin(), d.end());
    return d;
}

class CsgTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};
    const qel::Ray alongX = MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0));
};

} // namespace

TEST_F(CsgTest, OverlappingSpheresHitCountsAndInside)
{
    struct Case
    {
        const char* name;
        ObjectBase* csg;
        std::vector<double> depths;
        bool insideOverlap, insideOneOnly, insideNeither;
    } cases[] = {
        {"union", Pair<CSGUnion>(), {3.5, 4.5, 5.5, 6.5}, true, true, false},
        {"merge", Pair<CSGMerge>(), {3.5, 6.5}, true, true, false},
        {"intersection", Pair<CSGIntersection>(false), {4.5, 5.5}, true, false, false},
    };
    for (Case& c : cases)
    {
        const std::vector<Intersection> hits = AllHits(*c.csg, alongX, thread);
        const std::vector<double> depths = Depths(hits);
        ASSERT_EQ(depths.size(), c.depths.size()) << c.name;
        for (std::size_t i = 0; i < depths.size(); ++i)
            EXPECT_NEAR(depths[i], c.depths[i], 1e-12) << c.name;
        EXPECT_EQ(c.csg->Inside(Vector3d(0, 0, 0), &thread), c.insideOverlap) << c.name;
        // The point x = -1.2 is 0.7 from the left centre and 1.7 from the right one, so it is in
        // the left sphere alone.
        EXPECT_EQ(c.csg->Inside(Vector3d(-1.2, 0, 0), &thread), c.insideOneOnly) << c.name;
        EXPECT_EQ(c.csg->Inside(Vector3d(0, 2, 0), &thread), c.insideNeither) << c.name;
        qel::Free_Object(c.csg);
    }

    // A difference: the second member inverted. The ray meets the left
    // sphere's outer face and the right sphere's face cut into it.
    CSGIntersection* difference = Pair<CSGIntersection>(true);
    // Invert may return a different object, as it does for CSG classes, so its result has to
    // replace the stored pointer.
    difference->Children[1] = difference->Children[1]->Invert();
    difference->TypeBits |= qel::DifferenceType;
    const std::vector<double> depths = Depths(AllHits(*difference, alongX, thread));
    ASSERT_EQ(depths.size(), 2u);
    EXPECT_NEAR(depths[0], 3.5, 1e-12);
    // The right sphere's near face at x = -0.5 lies in the left sphere and stays. The left
    // sphere's far face at 5.5 falls within the part cut away, and the right sphere's far face at
    // 6.5 is outside the left sphere; both are dropped.
    EXPECT_NEAR(depths[1], 4.5, 1e-12);
    EXPECT_TRUE(difference->Inside(Vector3d(-1.2, 0, 0), &thread));
    EXPECT_FALSE(difference->Inside(Vector3d(0, 0, 0), &thread));
    qel::Free_Object(difference);
}

TEST_F(CsgTest, UnionKeepsMembersCsgUnlessItIsClipped)
{
    CSGUnion* inner = Pair<CSGUnion>();
    CSGUnion* outer = new CSGUnion();
    // The hits are the four of the inner pair followed by two of the sphere at x = 10, which is
    // entered at x = 9, depth 14.
    outer->Children = {inner, MakeSphere(10)};
    std::vector<Intersection> hits = AllHits(*outer, alongX, thread);
    ASSERT_EQ(hits.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(hits[i].Csg, nullptr) << "hits of the first member come first, as the member gave them";
    EXPECT_NEAR(hits[4].Depth, 14, 1e-12);

    // With a clipping object the outer union must check its members' hits itself, and it then
    // marks each of them as its own in Csg.
    qel::Plane* clip = new qel::Plane(); // keeps y <= 0, so everything here
    outer->ClippingObjects.push_back(clip);
    hits = AllHits(*outer, alongX, thread);
    ASSERT_EQ(hits.size(), 6u);
    for (const Intersection& hit : hits)
        EXPECT_EQ(hit.Csg, outer);
    clip->Distance = 0.5; // y <= -0.5: nothing here
    // Starts as true so that the check below shows the call really wrote false.
    bool result = true;
    EXPECT_TRUE(AllHits(*outer, alongX, thread, &result).empty());
    EXPECT_FALSE(result);
    qel::Free_Object(outer);
}

TEST_F(CsgTest, MemberVisibilityByRayKind)
{
    enum Variant
    {
        Camera,
        RefractedOnly,
        ReflectedThenRefracted,
        Reflected,
        Shadow,
        Radiosity
    };
    // Builds a ray that differs between variants only in its kind, so a change in the hits can
    // come only from the visibility rules.
    auto makeRay = [](Variant v)
    {
        qel::Ray ray = MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0));
        switch (v)
        {
        case Camera:
            ray.SetKind(qel::Ray::PrimaryRay, false, false, false, false);
            break;
        case RefractedOnly:
            ray.SetKind(qel::Ray::RefractionRay, false, false, false, false);
            break;
        case ReflectedThenRefracted:
        {
            // The refraction takes its history from the reflected ray passed to SetKind. That
            // history matters: a refraction without a reflection before it is still subject to
            // NoImageFlag, while this one is not.
            qel::Ray reflected = ray;
            reflected.SetKind(qel::Ray::ReflectionRay, false, false, false, false);
            ray.SetKind(qel::Ray::RefractionRay, reflected);
            break;
        }
        case Reflected:
            ray.SetKind(qel::Ray::ReflectionRay, false, false, false, false);
            break;
        case Shadow:
            ray.SetKind(qel::Ray::OtherRay, true, false, false, false);
            break;
        case Radiosity:
            ray.SetKind(qel::Ray::OtherRay, false, false, true, false);
            break;
        }
        return ray;
    };

    // Whether union and merge see the second sphere when it carries the
    // flag. A merge that does not see it keeps the first sphere's hit inside
    // it (depth 5.5) instead of its outer face (6.5).
    struct Case
    {
        unsigned flag;
        Variant ray;
        bool unionSees, mergeSees;
    } cases[] = {
        {qel::NoImageFlag, Camera, true, false}, // the merge hides it from camera rays too
        {qel::NoImageFlag, RefractedOnly, false, false},
        {qel::NoImageFlag, ReflectedThenRefracted, true, true},
        {qel::NoReflectionFlag, Reflected, false, false},
        {qel::NoReflectionFlag, Camera, true, true},
        {qel::NoRadiosityFlag, Radiosity, false, false},
        {qel::NoShadowFlag, Shadow, false, false},
        {qel::NoShadowFlag, Camera, true, true},
        {qel::NoImageFlag, Shadow, true, true}, // a no_image member still casts shadows
    };
    for (const Case& c : cases)
    {
        // Fresh pairs are built for each case, so a flag set in one case cannot leak into the
        // next. Only the second sphere gets the flag.
        CSGUnion* u = Pair<CSGUnion>();
        CSGMerge* m = Pair<CSGMerge>();
        u->Children[1]->Flags |= c.flag;
        m->Children[1]->Flags |= c.flag;
        const qel::Ray ray = makeRay(c.ray);
        // The hit count is enough for the union, which loses two hits with the hidden sphere. The
        // merge has two hits either way, so there the depth of the last one has to tell.
        EXPECT_EQ(AllHits(*u, ray, thread).size(), c.unionSees ? 4u : 2u) << "flag " << c.flag << " ray " << c.ray;
        const std::vector<double> merged = Depths(AllHits(*m, ray, thread));
        ASSERT_EQ(merged.size(), 2u);
        EXPECT_NEAR(merged[1], c.mergeSees ? 6.5 : 5.5, 1e-12) << "flag " << c.flag << " ray " << c.ray;
        qel::Free_Object(u);
        qel::Free_Object(m);
    }
}

TEST_F(CsgTest, ShapelessLightDoesNotEmptyAnIntersection)
{
    CSGIntersection* lens = Pair<CSGIntersection>(false);
    // This union has no members and contains no point. Treated like any other member it would make
    // the intersection empty, so members with the light-source type must be left out of the inside
    // test.
    CSGUnion* light = new CSGUnion(); // a compound object that carries the light-source type
    light->TypeBits = qel::PatchObjectType | qel::CompoundObjectType | qel::LightSourceType;
    lens->Children.push_back(light);
    EXPECT_EQ(AllHits(*lens, alongX, thread).size(), 2u);
    EXPECT_TRUE(lens->Inside(Vector3d(0, 0, 0), &thread));

    CSGMerge* merge = Pair<CSGMerge>();
    // The merge gets a copy because the lens already owns the light and both objects are freed
    // below.
    merge->Children.push_back(light->Copy());
    EXPECT_EQ(AllHits(*merge, alongX, thread).size(), 2u);
    qel::Free_Object(lens);
    qel::Free_Object(merge);
}

TEST_F(CsgTest, InversionSwapsToTheDualClass)
{
    ObjectBase* object = Pair<CSGUnion>();
    object->SurfaceTexture = nullptr;
    object->Flags |= qel::NoShadowFlag;
    // The complement of a union is the intersection of the complements, so the inverted object
    // needs another class. The old pointer must not be used afterwards; flags such as NoShadowFlag
    // have to be carried over to the new object.
    object = object->Invert();
    CSGIntersection* asIntersection = dynamic_cast<CSGIntersection*>(object);
    ASSERT_NE(asIntersection, nullptr) << "an inverted union is an intersection";
    EXPECT_EQ(asIntersection->TypeBits, qel::CsgType | qel::CompoundObjectType);
    EXPECT_TRUE(asIntersection->HasFlag(qel::NoShadowFlag) && asIntersection->HasFlag(qel::InvertedFlag));
    ASSERT_EQ(asIntersection->Children.size(), 2u);
    for (ObjectBase* member : asIntersection->Children)
        EXPECT_TRUE(member->HasFlag(qel::InvertedFlag));
    // The complement of the union: outside both spheres.
    EXPECT_TRUE(object->Inside(Vector3d(0, 2, 0), &thread));
    EXPECT_FALSE(object->Inside(Vector3d(-1.2, 0, 0), &thread));

    // Inverting twice restores the same set of points but not the class: the union comes back as a
    // merge, which gives two hits on this ray where the original would give four.
    object = object->Invert();
    EXPECT_NE(dynamic_cast<CSGMerge*>(object), nullptr) << "an inverted intersection is a merge";
    EXPECT_FALSE(object->HasFlag(qel::InvertedFlag));
    EXPECT_TRUE(object->Inside(Vector3d(-1.2, 0, 0), &thread));
    EXPECT_EQ(Depths(AllHits(*object, alongX, thread)).size(), 2u);
    qel::Free_Object(object);
}

TEST_F(CsgTest, TexturesOfContainingMembers)
{
    CSGUnion* three = new CSGUnion();
    // The first three spheres contain the origin and the fourth, at x = 5, does not, so three
    // textures are expected.
    three->Children = {MakeSphere(0), MakeSphere(0.1), MakeSphere(-0.1), MakeSphere(5)};
    for (std::size_t i = 0; i < three->Children.size(); ++i)
        three->Children[i]->SurfaceTexture.reset(qel::Create_Texture());
    Intersection hit(1.0, Vector3d(0, 0, 0), three->Children[0]);
    qel::WeightedTextureVector textures;
    // An entry already in the vector shows that Determine_Textures appends, and that only the new
    // entries share a total weight of 1, a third each.
    textures.push_back(qel::WeightedTexture(0.5f, nullptr));
    three->Determine_Textures(&hit, false, textures, &thread);
    ASSERT_EQ(textures.size(), 4u);
    EXPECT_FLOAT_EQ(textures[0].weight, 0.5f) << "earlier entries keep their weight";
    for (std::size_t i = 1; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(textures[i].weight, 1.0f / 3.0f);
        // The textures follow the order of the children, shifted by one because of the entry that
        // was there before.
        EXPECT_EQ(textures[i].texture, three->Children[i - 1]->SurfaceTexture.get());
    }

    // A difference reports its first member's textures, only inside it.
    CSGIntersection* difference = new CSGIntersection(true);
    difference->TypeBits |= qel::DifferenceType;
    difference->Children = {MakeSphere(0), MakeSphere(0.5)->Invert()};
    difference->Children[0]->SurfaceTexture.reset(qel::Create_Texture());
    difference->Children[1]->SurfaceTexture.reset(qel::Create_Texture());
    // Results are appended, so the vector has to be emptied before each further call.
    textures.clear();
    // The hit names the second member as its object, yet the texture must come from the first: the
    // cut face shows the material of the body that was cut.
    Intersection inside(1.0, Vector3d(0.2, 0, 0), difference->Children[1]);
    difference->Determine_Textures(&inside, false, textures, &thread);
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].texture, difference->Children[0]->SurfaceTexture.get());
    textures.clear();
    Intersection outside(1.0, Vector3d(3, 0, 0), difference->Children[1]);
    difference->Determine_Textures(&outside, false, textures, &thread);
    EXPECT_TRUE(textures.empty());

    qel::Free_Object(three);
    qel::Free_Object(difference);
}

TEST_F(CsgTest, BoxesOfIntersectionsAndUnions)
{
    // Sphere and inverted sphere: the box of the first sphere.
    CSGIntersection* bite = new CSGIntersection(false);
    // The inverted sphere extends without limit and so cannot narrow the box, which stays at -2 to
    // 2 on each axis.
    bite->Children = {MakeSphere(0, 2), MakeSphere(1)->Invert()};
    bite->Compute_BBox();
    EXPECT_EQ(bite->BBox.Lower, qel::BBoxVector3d(-2.0f));
    EXPECT_EQ(bite->BBox.Size, qel::BBoxVector3d(4.0f));

    // Cut by a plane whose normal is along an axis: y <= 0.5.
    qel::Plane* cut = new qel::Plane();
    cut->Distance = -0.5;
    bite->Children.push_back(cut);
    // Starting again from the unbounded box makes the result depend on the members alone, not on
    // the box computed before the plane was added.
    bite->BBox = qel::BoundingBox::Unbounded();
    bite->Compute_BBox();
    EXPECT_FLOAT_EQ(bite->BBox.Lower[1], -2.0f);
    // The plane lowers the upper y bound from 2 to 0.5, so the height is 0.5 + 2 = 2.5.
    EXPECT_FLOAT_EQ(bite->BBox.Size[1], 2.5f);

    CSGUnion* wide = new CSGUnion();
    // The second centre at 2e6 makes the union wider than the limit, and its box falls back to the
    // unbounded size of 2e10.
    wide->Children = {MakeSphere(0), MakeSphere(2e6)};
    wide->Compute_BBox();
    EXPECT_EQ(wide->BBox.Size, qel::BBoxVector3d(2e10f)) << "beyond 1e6: the unbounded box";

    CSGUnion* pair = Pair<CSGUnion>();
    EXPECT_FLOAT_EQ(pair->BBox.Lower[0], -1.5f);
    EXPECT_FLOAT_EQ(pair->BBox.Size[0], 3.0f);
    // With radius 5 the left sphere covers -5.5 to 4.5 and the true extent would be 10. The
    // member's own box is updated first, so the parent sees the larger box and still keeps its old
    // width of 3.
    static_cast<Sphere*>(pair->Children[0])->Radius = 5;
    pair->Children[0]->Compute_BBox();
    pair->Compute_BBox();
    EXPECT_FLOAT_EQ(pair->BBox.Size[0], 3.0f) << "a recomputation only shrinks the box";
    qel::Free_Object(bite);
    qel::Free_Object(wide);
    qel::Free_Object(pair);
}

TEST_F(CsgTest, TransformationsReachMembersAndTheBox)
{
    CSGMerge* merge = Pair<CSGMerge>();
    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(0, 10, 0));
    // The vector and the transform describe the same move and must agree. The members change their
    // own geometry, and the group's box has to follow: spheres of radius 1 around y = 10 start at
    // y = 9.
    merge->Translate(Vector3d(0, 10, 0), &move);
    EXPECT_EQ(static_cast<Sphere*>(merge->Children[0])->Center, Vector3d(-0.5, 10, 0));
    EXPECT_NE(merge->Children[0]->MappingTransform, nullptr) << "members are moved with their attached data";
    EXPECT_FLOAT_EQ(merge->BBox.Lower[1], 9.0f);
    // The ray at y = 0 now misses; the same ray raised to y = 10 meets the merge as before the
    // move.
    EXPECT_TRUE(AllHits(*merge, alongX, thread).empty());
    EXPECT_EQ(AllHits(*merge, MakeRay(Vector3d(-5, 10, 0), Vector3d(1, 0, 0)), thread).size(), 2u);
    qel::Free_Object(merge);
}

TEST_F(CsgTest, AFailedCopyFreesTheMembersCopiedSoFar)
{
    // As the third member it lets two copies succeed before the exception, which leaves a
    // half-filled group to clean up.
    struct Uncopyable : ScriptedShape
    {
        ObjectBase* Copy() override { throw std::bad_alloc(); }
    };
    CSGUnion* group = new CSGUnion();
    group->Children = {new ScriptedShape(), new ScriptedShape(), new Uncopyable()};
    // Taken after the three sources exist, so any copy left behind would show as a higher count.
    const int before = ScriptedShape::live;
    EXPECT_THROW(qel::Duplicate_Object(group), std::bad_alloc);
    EXPECT_EQ(ScriptedShape::live, before);
    // The failed copy must leave the source whole, so it is still freed in the normal way.
    qel::Free_Object(group);
}

TEST_F(CsgTest, CopiesAreDeepAndKeepTheirClass)
{
    CSGIntersection* lens = Pair<CSGIntersection>(true);
    // Neither default, 0 or 1, equals 7, so finding 7 in the copy shows that the value was copied
    // and not set anew by a constructor.
    lens->SplitUnion = 7;
    ObjectBase* copy = qel::Duplicate_Object(lens);
    CSGIntersection* typed = dynamic_cast<CSGIntersection*>(copy);
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->IsDifference);
    EXPECT_EQ(typed->SplitUnion, 7);
    ASSERT_EQ(typed->Children.size(), 2u);
    EXPECT_NE(typed->Children[0], lens->Children[0]);
    EXPECT_EQ(AllHits(*copy, alongX, thread).size(), 2u);
    // The source goes first on purpose: if the copy still pointed to the source's members, the hit
    // test below would use freed objects.
    qel::Free_Object(lens);
    EXPECT_EQ(AllHits(*copy, alongX, thread).size(), 2u) << "the copy does not depend on the source";
    qel::Free_Object(copy);

    EXPECT_EQ(CSGUnion().SplitUnion, 1);
    EXPECT_EQ(CSGMerge().SplitUnion, 1);
    EXPECT_EQ(CSGIntersection(false).SplitUnion, 0);
}
