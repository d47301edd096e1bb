// The object base: default box test, box transformation and containment,
// inversion, default textures, the stack pool, and the object operations:
// copying and freeing with shared bounding and clipping objects,
// transformation with attached data, the clipping and bounding tests and the
// depth rules of the nearest-hit search.
#include "core/shape/object.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/material/interior.h"
#include "core/math/transform.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"
#include "core/shape/shape_test_util.h"

using qel::BoundingBox;
using qel::Intersection;
using qel::ObjectBase;
using qel::Vector3d;
using shapetest::MakeRay;
using shapetest::ScriptedShape;

namespace
{

// The result is an address inside a static array, so the same n gives the same pointer on every
// call and different n give different pointers. Tests can therefore tell textures apart by
// comparing pointers. n must stay within 0 to 7, the size of the array.
qel::Texture_Struct* FakeTexture(int n)
{
    // Opaque, never dereferenced: Determine_Textures only passes pointers on.
    static char storage[8];
    return reinterpret_cast<qel::Texture_Struct*>(&storage[n]);
}

// Prepares a ray the way the box test wants it, in single precision with reciprocal directions,
// and passes the octant derived from those reciprocals. The default maximum depth is large enough
// that only the cases that pass their own limit are cut off by depth.
bool BoxTest(const ObjectBase& object, const qel::Ray& ray, float maxDepth = 1e17f)
{
    qel::BBoxVector3d origin, inverse;
    for (int a = 0; a < 3; ++a)
    {
        origin[a] = float(ray.Origin[a]);
        // The division is done in double and then narrowed. A zero direction component gives an
        // infinity, so the direction (1, 0, 0) becomes (1, inf, inf), and the box test has to cope
        // with that for axis-parallel rays.
        inverse[a] = float(1.0 / ray.Direction[a]);
    }
    return object.Intersect_BBox(qel::BBoxOctant(inverse), origin, inverse, maxDepth);
}

class ObjectOps : public ::testing::Test
{
protected:
    // Each test gets a fresh fixture, so the statistics and the stack pool start from nothing and
    // tests can check absolute counts.
    qel::TraceThreadData thread{nullptr};
    // Taken when the fixture is built, before the test body creates any shape. TearDown runs after
    // the body's local shapes are gone, so stack shapes and freed heap shapes must both have
    // brought the count back to this value.
    int liveBefore = ScriptedShape::live;

    void TearDown() override { EXPECT_EQ(ScriptedShape::live, liveBefore) << "objects leaked or freed twice"; }
};

/// The prepared box-test data of a ray, as the searches make it.
struct BBoxOctantData
{
    qel::BBoxVector3d origin, inverse;
    int octant;
    explicit BBoxOctantData(const qel::Ray& ray)
    {
        for (int a = 0; a < 3; ++a)
        {
            origin[a] = float(ray.Origin[a]);
            inverse[a] = float(1.0 / ray.Direction[a]);
        }
        // Must follow the loop, because the octant is computed from the finished reciprocals.
        octant = qel::BBoxOctant(inverse);
    }
};

} // namespace

TEST(ObjectBase, DefaultBoxAcceptsRaysThatLeaveBeyondTolerance)
{
    ScriptedShape object;
    EXPECT_EQ(object.BBox.Lower, qel::BBoxVector3d(-1e10f));
    // A box stores its lower corner and its size, not its upper corner: -1e10 + 2e10 puts the
    // upper corner at 1e10.
    EXPECT_EQ(object.BBox.Size, qel::BBoxVector3d(2e10f));
    EXPECT_TRUE(BoxTest(object, MakeRay(Vector3d(0, 0, 0), Vector3d(0.3, -0.2, 1))));
    EXPECT_TRUE(BoxTest(object, MakeRay(Vector3d(5, 5, 5), Vector3d(-1, -1, -1))));
}

TEST(ObjectBase, BoxTestRejectsMissesExitsBelowToleranceAndFarEntries)
{
    ScriptedShape object;
    // Lower corner -1 and size 2 make the cube from -1 to 1 on each axis, which the depths in the
    // cases below refer to.
    object.BBox = BoundingBox{qel::BBoxVector3d(-1.0f), qel::BBoxVector3d(2.0f)};
    struct Case
    {
        // The two starts just inside the face x = 1 bracket the exit tolerance: from 0.99995 the
        // ray leaves after 0.00005 and is refused, from 0.999 it leaves after 0.001 and is
        // accepted. The ray from x = -5 enters at depth 4, which passes with the default limit but
        // not with a limit of 3.
        Vector3d origin, direction;
        float maxDepth;
        bool expected;
    } cases[] = {
        {{-5, 0, 0}, {1, 0, 0}, 1e17f, true},
        {{-5, 3, 0}, {1, 0, 0}, 1e17f, false},      // passes beside the box
        {{0.99995, 0, 0}, {1, 0, 0}, 1e17f, false}, // leaves 5e-5 ahead
        {{0.999, 0, 0}, {1, 0, 0}, 1e17f, true},
        {{-5, 0, 0}, {1, 0, 0}, 3.0f, false}, // enters beyond the maximum depth
        {{5, 0, 0}, {1, 0, 0}, 1e17f, false}, // behind the ray
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoxTest(object, MakeRay(c.origin, c.direction), c.maxDepth), c.expected)
            << c.origin[0] << "," << c.origin[1];
    // A ray from the cube's centre along (1, 1, 1), which lies inside the box from the start, so
    // the refusal can only come from the octant number 8.
    qel::BBoxVector3d origin(0.0f), inverse(1.0f);
    EXPECT_FALSE(object.Intersect_BBox(8, origin, inverse, 1e17f)) << "octants run from 0 to 7";
}

TEST(ObjectBase, TransformBBoxRotatesCornersAndClamps)
{
    // Seen along z the corners are (0,0), (2,0), (0,1) and (2,1). With s = sqrt(0.5), turning by
    // 45 degrees moves them to (0,0), (2s,2s), (-s,s) and (s,3s). The new box therefore runs from
    // -s to 2s in x and from 0 to 3s in y, so both sizes are 3s, while z is unchanged.
    BoundingBox box{qel::BBoxVector3d(0.0f, 0.0f, 0.0f), qel::BBoxVector3d(2.0f, 1.0f, 1.0f)};
    qel::Transform rotation;
    qel::Make_Rotation_Transform(&rotation, Vector3d(0, 0, 45));
    qel::Transform_BBox(box, &rotation);
    const double s = std::sqrt(0.5);
    EXPECT_NEAR(box.Lower[0], -s, 1e-6);
    EXPECT_NEAR(box.Size[0], 3 * s, 1e-6);
    EXPECT_NEAR(box.Lower[1], 0.0, 1e-6);
    EXPECT_NEAR(box.Size[1], 3 * s, 1e-6);
    EXPECT_NEAR(box.Size[2], 1.0, 1e-6);

    BoundingBox far{qel::BBoxVector3d(0.0f), qel::BBoxVector3d(1.0f)};
    qel::Transform shift;
    qel::Make_Translation_Transform(&shift, Vector3d(2e10, 0, 0));
    qel::Transform_BBox(far, &shift);
    // Unclamped, the upper edge would lie just past 2e10; it is held at 1e10, the upper corner of
    // the default box. The sum is checked because the box keeps only the lower corner and the
    // size.
    EXPECT_FLOAT_EQ(far.Lower[0] + far.Size[0], 1e10f);

    BoundingBox same = far;
    // A null transform is accepted and leaves the box as it was.
    qel::Transform_BBox(same, nullptr);
    EXPECT_EQ(same.Lower, far.Lower);
}

TEST(ObjectBase, ContainsPointIncludesFaces)
{
    const BoundingBox box{qel::BBoxVector3d(-1.0f), qel::BBoxVector3d(2.0f)};
    // This point lies on the upper x face and the lower y face at once, so both ends of the range
    // are shown to be inclusive. The last point is only 1e-7 outside and is refused.
    EXPECT_TRUE(qel::BBox_Contains_Point(Vector3d(1, -1, 0.5), box));
    EXPECT_TRUE(qel::BBox_Contains_Point(Vector3d(0, 0, 0), box));
    EXPECT_FALSE(qel::BBox_Contains_Point(Vector3d(1.0000001, 0, 0), box));
}

TEST(ObjectBase, CompoundInversionTwiceRestoresEveryFlag)
{
    // The smallest concrete compound: the overrides exist only so that the type can be
    // instantiated, and the Invert under test is the inherited one.
    struct Group : qel::CompoundObject
    {
        Group() : CompoundObject(qel::CompoundObjectType) {}
        ObjectBase* Copy() override { return nullptr; }
        bool All_Intersections(const qel::Ray&, qel::IntersectionStack&, qel::TraceThreadData*) const override
        {
            return false;
        }
        bool Inside(const Vector3d&, qel::TraceThreadData*) const override { return false; }
        void Normal(Vector3d&, Intersection*, qel::TraceThreadData*) const override {}
        void Translate(const Vector3d&, const qel::Transform*) override {}
        void Rotate(const Vector3d&, const qel::Transform*) override {}
        void Scale(const Vector3d&, const qel::Transform*) override {}
        void Transform(const qel::Transform*) override {}
        void Compute_BBox() override {}
    } group;
    ScriptedShape a, b;
    // The children are locals declared after the group, so they are destroyed before it. The list
    // has to be emptied at the end of the test, or the group would be destroyed while still
    // holding their addresses.
    group.Children = {&a, &b};
    ASSERT_EQ(group.Invert(), &group);
    EXPECT_TRUE(group.HasFlag(qel::InvertedFlag));
    EXPECT_TRUE(a.HasFlag(qel::InvertedFlag) && b.HasFlag(qel::InvertedFlag));
    group.Invert();
    EXPECT_FALSE(group.HasFlag(qel::InvertedFlag) || a.HasFlag(qel::InvertedFlag) || b.HasFlag(qel::InvertedFlag));
    group.Children.clear();
}

TEST(ObjectBase, DefaultTexturesFallBackToTheReportingCsg)
{
    qel::TraceThreadData thread(nullptr);
    ScriptedShape csg, member;
    csg.SurfaceTexture = FakeTexture(1);
    Intersection hit(1.0, Vector3d(0, 0, 0), &member);
    qel::WeightedTextureVector textures;

    member.Determine_Textures(&hit, false, textures, &thread);
    EXPECT_TRUE(textures.empty()) << "no texture and no CSG: nothing";

    // The hit now names a CSG object that has a texture, and since the member has none of its own,
    // that texture is reported instead.
    hit.Csg = &csg;
    member.Determine_Textures(&hit, false, textures, &thread);
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].texture, FakeTexture(1));

    textures.clear();
    member.SurfaceTexture = FakeTexture(2);
    member.InsideTexture = FakeTexture(3);
    // The second argument selects the inside texture. Results are appended, so the two calls leave
    // texture 3 first and texture 2 second. The hit still names the CSG, yet its texture no longer
    // appears, because the member's own textures take precedence.
    member.Determine_Textures(&hit, true, textures, &thread);
    member.Determine_Textures(&hit, false, textures, &thread);
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures[0].texture, FakeTexture(3));
    EXPECT_EQ(textures[1].texture, FakeTexture(2));
    EXPECT_FLOAT_EQ(textures[1].weight, 1.0f);
    // The fake pointers do not refer to real textures, so they are removed before the shapes are
    // destroyed.
    csg.SurfaceTexture = member.SurfaceTexture = member.InsideTexture = nullptr;
}

TEST(ObjectBase, PooledStackIsReturnedEmptyAlsoOnException)
{
    qel::IntersectionStackPool pool;
    qel::IntersectionStack* borrowed = nullptr;
    try
    {
        qel::PooledIntersectionStack stack(pool);
        borrowed = &*stack;
        // Left on the stack on purpose: the stack found in the pool afterwards is empty only if
        // giving it back also clears it.
        stack->push(Intersection());
        EXPECT_TRUE(pool.empty());
        // Leaves the scope by unwinding, so the stack gets back to the pool through the destructor
        // of its holder, not through an explicit call.
        throw 1;
    }
    catch (int)
    {
    }
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[0].get(), borrowed);
    EXPECT_TRUE(pool[0]->empty());
    {
        qel::PooledIntersectionStack again(pool);
        EXPECT_EQ(&*again, borrowed) << "the pooled stack is reused";
    }
}

TEST_F(ObjectOps, SharedBoundsAndClipsAreCopiedTransformedAndFreedOnce)
{
    // Whole lists shared, a clip list holding the bounds in another order,
    // and a clip list sharing only some of them.
    struct Layout
    {
        // {1, 0} holds the same objects as the bounds in another order, so comparing the lists
        // position by position would miss the sharing. {0, -1} mixes a shared clip with one that
        // only the clip list holds.
        std::vector<int> clips; // index into the bounds, or -1 for a clip of its own
    } layouts[] = {{{0, 1}}, {{1, 0}}, {{0, -1}}, {{-1}}};

    for (const Layout& layout : layouts)
    {
        ScriptedShape* object = new ScriptedShape();
        ScriptedShape* bounds[2] = {new ScriptedShape(), new ScriptedShape()};
        object->BoundingObjects = {bounds[0], bounds[1]};
        std::vector<ScriptedShape*> ownClips;
        for (int index : layout.clips)
        {
            if (index >= 0)
            {
                object->ClippingObjects.push_back(bounds[index]);
            }
            else
            {
                ownClips.push_back(new ScriptedShape());
                object->ClippingObjects.push_back(ownClips.back());
            }
        }

        qel::Transform scale;
        qel::Make_Scaling_Transform(&scale, Vector3d(2, 2, 2));
        // Bounds and clips are transformed along with the object. Walking both lists without
        // regard to sharing would scale a shared object twice, by 4 instead of 2, and its counter
        // would read 2.
        qel::Apply_Scale(object, Vector3d(2, 2, 2), &scale);
        EXPECT_EQ(object->transformations, 1);
        for (ScriptedShape* bound : bounds)
            EXPECT_EQ(bound->transformations, 1) << "a shared object is scaled once";
        for (ScriptedShape* clip : ownClips)
            EXPECT_EQ(clip->transformations, 1);

        ObjectBase* copy = qel::Duplicate_Object(object);
        ASSERT_EQ(copy->ClippingObjects.size(), layout.clips.size());
        for (std::size_t i = 0; i < layout.clips.size(); ++i)
        {
            EXPECT_NE(copy->ClippingObjects[i], object->ClippingObjects[i]) << "the copy owns new objects";
            if (layout.clips[i] >= 0)
            {
                // Positions matter: for {1, 0} the copy's first clip must be the copy's own second
                // bound, not a separate duplicate of it.
                EXPECT_EQ(copy->ClippingObjects[i], copy->BoundingObjects[std::size_t(layout.clips[i])])
                    << "the copy shares exactly as the source";
            }
        }
        // For {0, -1} the source consists of four shapes (object, two bounds, one clip) and the
        // copy of four more. Both calls together must free each of the eight once, which TearDown
        // checks through the live count.
        qel::Free_Object(copy);
        qel::Free_Object(object);
    }
}

TEST_F(ObjectOps, DuplicateCopiesInteriorAndMappingAndDropsGroupLights)
{
    ScriptedShape* object = new ScriptedShape({1.0});
    object->MaterialInterior = std::make_shared<qel::Interior>();
    object->MappingTransform = qel::MakeTransform();
    object->Flags = qel::NoShadowFlag | qel::HollowFlag;
    object->RadiosityImportance = 0.5;
    // A null entry is enough, since the test only looks at whether the copy's list is empty.
    object->GroupLights.push_back(nullptr);

    ObjectBase* copy = qel::Duplicate_Object(object);
    EXPECT_NE(copy->MaterialInterior, nullptr);
    // Different pointers show that the interior was duplicated and not shared, although it is held
    // by a shared pointer. The mapping transform is checked in the same way.
    EXPECT_NE(copy->MaterialInterior, object->MaterialInterior);
    EXPECT_NE(copy->MappingTransform, nullptr);
    EXPECT_NE(copy->MappingTransform.get(), object->MappingTransform.get());
    EXPECT_EQ(copy->Flags, object->Flags);
    EXPECT_EQ(copy->RadiosityImportance, 0.5);
    EXPECT_TRUE(copy->GroupLights.empty());
    // Null is valid input for both operations: duplicating it gives null, and freeing it below
    // does nothing.
    EXPECT_EQ(qel::Duplicate_Object(nullptr), nullptr);
    qel::Free_Object(copy);
    qel::Free_Object(object);
    qel::Free_Object(nullptr);
}

TEST_F(ObjectOps, CopyKeepsItsOwnShapeTransformAfterTheOriginalIsFreed)
{
    // A scaled sphere holds its placement in its ShapeTransform; a copy that
    // shared it would read freed memory once the original is gone.
    qel::Sphere* sphere = new qel::Sphere();
    qel::Transform stretch;
    qel::Make_Scaling_Transform(&stretch, Vector3d(3, 1, 1));
    // Stretching only one axis turns the sphere into an ellipsoid, which a centre and a radius
    // cannot describe, so the shape needs a ShapeTransform.
    qel::Apply_Scale(sphere, Vector3d(3, 1, 1), &stretch);
    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 10));
    qel::Apply_Translation(sphere, Vector3d(0, 0, 10), &move);
    ASSERT_NE(sphere->ShapeTransform, nullptr);

    ObjectBase* copy = qel::Duplicate_Object(sphere);
    ASSERT_NE(copy->ShapeTransform.get(), sphere->ShapeTransform.get());
    // The original goes first, so everything below runs on the copy's own data alone.
    qel::Free_Object(sphere);

    // The stretch reaches 3 along x, so 2.9 is inside, while y keeps its extent of 1, so 1.1 is
    // outside. Moving the copy back by -10 in z then shows that its transform can also be changed
    // after the original is gone.
    EXPECT_TRUE(copy->Inside(Vector3d(2.9, 0, 10), &thread));
    EXPECT_FALSE(copy->Inside(Vector3d(0, 1.1, 10), &thread));
    qel::Transform back;
    qel::Make_Translation_Transform(&back, Vector3d(0, 0, -10));
    qel::Apply_Translation(copy, Vector3d(0, 0, -10), &back);
    EXPECT_TRUE(copy->Inside(Vector3d(2.9, 0, 0), &thread));
    qel::Free_Object(copy);
}

TEST_F(ObjectOps, UVMappedTranslationRecordsMappingButLeavesTextures)
{
    qel::Sphere* sphere = new qel::Sphere();
    sphere->Flags |= qel::UVMappingFlag;
    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(1, 2, 3));
    qel::Apply_Translation(sphere, Vector3d(1, 2, 3), &move);
    EXPECT_EQ(sphere->Center, Vector3d(1, 2, 3));
    ASSERT_NE(sphere->MappingTransform, nullptr);
    Vector3d p;
    // The recorded mapping is checked by what it does to a point: it carries the origin to the
    // translation (1, 2, 3), the same place the sphere's centre moved to.
    qel::Transform_Point(p, Vector3d(0, 0, 0), sphere->MappingTransform.get());
    EXPECT_EQ(p, Vector3d(1, 2, 3));
    qel::Free_Object(sphere);
}

TEST_F(ObjectOps, NearestHitDepthRules)
{
    struct Case
    {
        // The same depth of 5e-5 is refused for an ordinary ray and taken for a subsurface ray. A
        // depth of exactly 1e17 is already too far. The last case is unsorted, so the search has
        // to compare all hits and cannot take the first or last one.
        std::vector<double> depths;
        int kind;
        bool found;
        double depth;
    } cases[] = {
        {{5e-5}, qel::Ray::OtherRay, false, 0},
        {{5e-5}, qel::Ray::SubsurfaceRay, true, 5e-5},
        {{-3.0, 2.0}, qel::Ray::SubsurfaceRay, true, -3.0}, // a subsurface ray takes any depth
        {{1e17, 2e17}, qel::Ray::OtherRay, false, 0},
        {{3.0, 1.0, 2.0}, qel::Ray::OtherRay, true, 1.0},
    };
    for (const Case& c : cases)
    {
        ScriptedShape shape(c.depths);
        Intersection best;
        EXPECT_EQ(
            qel::Nearest_Intersection(&best, &shape, MakeRay(Vector3d(0, 0, 0), Vector3d(0, 0, 1), c.kind), &thread),
            c.found);
        if (c.found)
        {
            // Exact equality is right here, because the scripted depths are handed through and not
            // computed.
            EXPECT_EQ(best.Depth, c.depth);
        }
    }
    // The five searches ran one after another, so each could reuse the stack the one before had
    // given back; a larger pool would mean a stack was created needlessly.
    EXPECT_EQ(thread.stackPool.size(), 1u) << "one stack, borrowed and given back";
}

TEST_F(ObjectOps, NearestHitAmongEqualDepthsIsTheOnePushedLast)
{
    struct TwoAtOnce : ScriptedShape
    {
        bool All_Intersections(const qel::Ray& ray, qel::IntersectionStack& stack, qel::TraceThreadData*) const override
        {
            for (int i = 1; i <= 2; ++i)
            {
                Intersection hit(2.0, ray.Evaluate(2.0), this);
                // The index is the only difference between the two hits, so it tells which of them
                // the search kept.
                hit.Index1 = i;
                stack.push(hit);
            }
            return true;
        }
    } shape;
    Intersection best;
    ASSERT_TRUE(qel::Nearest_Intersection(&best, &shape, MakeRay(Vector3d(0, 0, 0), Vector3d(0, 0, 1)), &thread));
    EXPECT_EQ(best.Index1, 2);
}

TEST_F(ObjectOps, NearerHitReplacesTheBestOnlyWhenStrictlyNearer)
{
    // What the hierarchy search keeps of an object: the object's own nearest
    // hit, and only when it lies below the best depth so far.
    ScriptedShape shape({8.0, 3.0, 5e-5, 7.0});
    const qel::Ray ray = MakeRay(Vector3d(0, 0, 0), Vector3d(0, 0, 1));
    BBoxOctantData box(ray);
    struct Case
    {
        double best;
        bool replaced;
        double depth;
    } cases[] = {{10.0, true, 3.0}, {3.0, false, 3.0}, {2.5, false, 2.5}, {1e18, true, 3.0}, {7.5, true, 3.0}};
    for (const Case& c : cases)
    {
        Intersection best;
        // Only the depth is set, so the object pointer stays null unless the search writes a hit.
        // The check on it below therefore tells an untouched best from one overwritten at the same
        // depth, as in the case starting at 3.
        best.Depth = c.best;
        qel::IntersectionStack stack;
        EXPECT_EQ(qel::Nearer_Intersection_Prepared(best, &shape, ray, box.octant, box.origin, box.inverse, nullptr,
                                                    stack, &thread),
                  c.replaced)
            << c.best;
        EXPECT_EQ(best.Depth, c.depth) << c.best;
        EXPECT_EQ(best.Object, c.replaced ? &shape : nullptr);
        // The caller's stack comes back empty whether or not a hit was kept, so it can be used for
        // the next object without clearing.
        EXPECT_TRUE(stack.empty());
    }
}

TEST_F(ObjectOps, NearestHitConditionFiltersHits)
{
    ScriptedShape shape({0.0005, 0.5});
    Intersection best;
    // The hit at 0.0005 is nearer, so 0.5 can only win if the condition turns the first one down
    // and the search goes on to the other.
    qel::SmallToleranceRayObjectCondition tolerance;
    ASSERT_TRUE(qel::Nearest_Intersection_Cond(&best, &shape, MakeRay(Vector3d(0, 0, 0), Vector3d(0, 0, 1)), tolerance,
                                               &thread));
    EXPECT_EQ(best.Depth, 0.5);
}

TEST_F(ObjectOps, BoundsAreEnteredByHitsOrByStartingInside)
{
    // The half-space below y = 0, and a ray inside it pointing away.
    qel::Plane* ground = new qel::Plane();
    ScriptedShape* object = new ScriptedShape({1.0});
    object->BoundingObjects.push_back(ground);

    // This ray starts at y = -1 and moves down, so it never crosses the surface at y = 0; only its
    // start inside the half-space lets it in. The ray called towards starts outside and gets in by
    // its hit at depth 1.
    const qel::Ray awayInside = MakeRay(Vector3d(0, -1, 0), Vector3d(0, -1, 0));
    const qel::Ray awayOutside = MakeRay(Vector3d(0, 1, 0), Vector3d(0, 1, 0));
    const qel::Ray towards = MakeRay(Vector3d(0, 1, 0), Vector3d(0, -1, 0));
    EXPECT_TRUE(qel::Ray_Enters_Bounds(awayInside, object->BoundingObjects, &thread));
    EXPECT_FALSE(qel::Ray_Enters_Bounds(awayOutside, object->BoundingObjects, &thread));
    EXPECT_TRUE(qel::Ray_Enters_Bounds(towards, object->BoundingObjects, &thread));
    EXPECT_TRUE(qel::Ray_Enters_Bounds(awayOutside, {}, &thread));
    // Four calls give three tests, because an empty list passes without testing anything. The
    // counts are read before the searches below, which test the bounds as well.
    EXPECT_EQ(thread.Stats()[qel::StatBoundingObjectTests].value(), 3u);
    EXPECT_EQ(thread.Stats()[qel::StatBoundingObjectSucceeded].value(), 2u);

    Intersection best;
    // The scripted shape has its hit at depth 1 for either ray, so the different results come from
    // the bounds alone.
    EXPECT_FALSE(qel::Nearest_Intersection(&best, object, awayOutside, &thread));
    EXPECT_TRUE(qel::Nearest_Intersection(&best, object, awayInside, &thread));
    qel::Free_Object(object);
}

TEST_F(ObjectOps, ClipsNeedEveryObjectAndTheirOwnClips)
{
    ScriptedShape outer, inner;
    // The point at x = -0.5 is inside outer but outside inner, so it is refused only if the clip's
    // own clipping list is followed.
    inner.insideLower = Vector3d(0, -1, -1); // only x >= 0
    outer.ClippingObjects.push_back(&inner);
    const qel::ObjectList clips{&outer};
    EXPECT_TRUE(qel::Point_Inside_Clips(Vector3d(0.5, 0, 0), clips, &thread));
    EXPECT_FALSE(qel::Point_Inside_Clips(Vector3d(-0.5, 0, 0), clips, &thread)) << "the clip's own clip";
    EXPECT_FALSE(qel::Point_Inside_Clips(Vector3d(2, 0, 0), clips, &thread));
    EXPECT_TRUE(qel::Point_Inside_Clips(Vector3d(9, 9, 9), {}, &thread));
    // Three of the four calls have a clip to test, and each counts once: inner, reached through
    // outer, adds nothing to the total. Only the point at x = 0.5 succeeds.
    EXPECT_EQ(thread.Stats()[qel::StatClippingObjectTests].value(), 3u);
    EXPECT_EQ(thread.Stats()[qel::StatClippingObjectSucceeded].value(), 1u);
    // The same nesting rule holds when outer is asked as an object and not as a clip: its own
    // clipping list is applied to the point.
    EXPECT_TRUE(qel::Point_Inside_Object(Vector3d(0.5, 0, 0), &outer, &thread));
    EXPECT_FALSE(qel::Point_Inside_Object(Vector3d(-0.5, 0, 0), &outer, &thread));
    // inner is destroyed before outer, so its address is removed from the list first.
    outer.ClippingObjects.clear();
}
