// The tracer core: rays cut off by the trace level and the ADC bailout, the
// cooperation points, the depth window and tie rules of the nearest-hit
// search, the agreement of the plain list, the box hierarchy and the BSP
// tree, the hit's textures and the light-cache levels, the radiosity
// importance cut-off, the atmosphere calls and the background.
#include "core/render/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "core/material/interior.h"
#include "core/render/lighting_test_util.h"
#include "core/render/trace_test_util.h"
#include "core/shape/box.h"
#include "core/shape/csg.h"
#include "core/shape/shape_test_util.h"
#include "core/support/statistics.h"

using qel::Intersection;
using qel::Ray;
using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;
using tracetest::TestScene;
using tracetest::Tracer;

namespace
{

/// Exposes the tracer's protected state and steps.
class TestTrace : public qel::Trace
{
public:
    using Trace::ComputeBackgroundColour;
    using Trace::ComputeOneTextureColour;
    using Trace::lightColourCache;
    using Trace::lightColourCacheIndex;
    using Trace::Trace;
};

/// A shape that pushes hits at given depths, each tagged in Index1, in the
/// given order.
class TaggedShape : public shapetest::ScriptedShape
{
public:
    // Each pair is a depth along the ray and the tag that comes back in Index1. The order matters:
    // hits are pushed from front to back of this vector, which lets a test give two hits the same
    // depth and see which push wins.
    std::vector<std::pair<double, int>> hits;

    qel::ObjectBase* Copy() override { return new TaggedShape(*this); }
    // No depth is filtered here, so hits nearer than the tolerance or beyond the maximum reach the
    // stack too and the caller has to reject them. The return value says that something was
    // pushed, not that a usable hit exists; an empty list returns false.
    bool All_Intersections(const Ray& ray, qel::IntersectionStack& stack, qel::TraceThreadData*) const override
    {
        for (const auto& hit : hits)
        {
            Intersection isect(hit.first, ray.Evaluate(hit.first), this);
            isect.Index1 = hit.second;
            stack.push(isect);
        }
        return !hits.empty();
    }
};

/// A shape that gives more weighted textures than a hit can hold.
class ManyTexturesShape : public shapetest::ScriptedShape
{
public:
    // The shape reports one hit at depth 1. The multi-texture flag is what makes the tracer ask
    // Determine_Textures for a weighted list, which the count then fills to a chosen length.
    explicit ManyTexturesShape(int count) : ScriptedShape({1.0}), mCount(count) { Flags |= qel::MultiTextureFlag; }
    // Each entry repeats the shape's own surface texture at weight 1 and the weights are not
    // normalised, so the shaded colour is the count times the pigment: 512 entries of red give a
    // red channel of 512. The push that exceeds the vector's capacity throws from inside this
    // loop.
    void Determine_Textures(Intersection*, bool, qel::WeightedTextureVector& textures,
                            qel::TraceThreadData*) const override
    {
        for (int i = 0; i < mCount; ++i)
            textures.push_back(qel::WeightedTexture(1.0f, SurfaceTexture.get()));
    }

private:
    int mCount;
};

// The last two components are filter and transmit. Both are 0, so the layer is opaque and nothing
// behind it mixes into the expected colours.
const TransColour kRed(1.0f, 0.0f, 0.0f, 0.0f, 0.0f);

// The tolerance is absolute and applies to each channel separately. Sums far above 1 need a wider
// one, as with the red value of 512, where neighbouring floats are already about 6e-5 apart.
void ExpectColour(const RGBColour& actual, const RGBColour& expected, const char* what, float tolerance = 1e-6f)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << ", channel " << k;
}

} // namespace

TEST(Trace, RayAtTheMaximumTraceLevelOrBelowTheBailoutIsNotTraced)
{
    // The sphere lies straight ahead of the ray, so a search, if one were made, would test it and
    // raise the sphere counter. That makes a count of 0 proof that the ray was dropped before the
    // search.
    TestScene scene;
    scene.AddSphere(Vector3d(0, 0, 5), 1.0, tracetest::PlainTexture(kRed));
    struct Case
    {
        // The ticket's maximum level is 5 and its bailout 1/255, about 0.0039, so a weight of
        // 0.001 falls below it. The last row meets both limits and still counts as saved: the
        // bailout statistic depends on the weight alone.
        unsigned traceLevel;
        float weight;
        bool saved;
    } cases[] = {
        {5, 1.0f, false},  // at the maximum level (5)
        {7, 1.0f, false},  // beyond it
        {0, 0.001f, true}, // below the bailout of 1/255
        {5, 0.001f, true}, // both
    };
    for (const Case& c : cases)
    {
        // A new tracer for each case starts the statistics at zero, which the exact counts below
        // rely on.
        Tracer tracer(scene.data);
        qel::RayTreeState ticket(5, 1.0 / 255);
        ticket.traceLevel = c.traceLevel;
        const Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::PrimaryRay);
        // Colour and transparency start at 0.5 so that the zeros expected afterwards must have
        // been written by TraceOneRay. A dropped ray returns black, opaque and 1e17, the depth
        // that stands for no hit.
        RGBColour colour(0.5f);
        float transparency = 0.5f;
        const double depth = tracer.trace.TraceOneRay(ray, colour, transparency, c.weight, false);
        const qel::RenderStatistics& stats = tracer.thread.Stats();
        EXPECT_EQ(depth, 1e17) << c.traceLevel << " " << c.weight;
        EXPECT_EQ(colour, RGBColour(0.0f));
        EXPECT_EQ(transparency, 0.0f);
        EXPECT_EQ(stats[qel::StatSphereTests].value(), 0u) << "no search is made";
        EXPECT_EQ(stats[qel::StatRays].value(), 1u);
        EXPECT_EQ(stats[qel::StatRaysSaved].value(), c.saved ? 1u : 0u) << c.traceLevel << " " << c.weight;
        // The level must be left as it was found, even at 7, which is already past the maximum; a
        // stray decrement here would upset the caller's count.
        EXPECT_EQ(ticket.traceLevel, c.traceLevel);
    }
}

TEST(Trace, TracesAHitAndRestoresTheTreeState)
{
    // The sphere's near side is at 5 - 1 = 4. Ambient 0.5 and emission 0.25 add up to 0.75, so the
    // red channel comes out as 0.2 x 0.75 = 0.15 without a light in the scene.
    TestScene scene;
    scene.AddSphere(Vector3d(0, 0, 5), 1.0,
                    tracetest::PlainTexture(TransColour(0.2f, 0.4f, 0.6f, 0.0f, 0.0f), 0.5f, 0.25f));
    Tracer tracer(scene.data);
    qel::RayTreeState ticket(5, 1.0 / 255);
    const Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::PrimaryRay);
    RGBColour colour;
    float transparency = 0.0f;
    EXPECT_DOUBLE_EQ(tracer.trace.TraceOneRay(ray, colour, transparency, 1.0f, false), 4.0);
    ExpectColour(colour, RGBColour(0.2f, 0.4f, 0.6f) * 0.75f, "pigment x (ambient + emission)");
    EXPECT_EQ(transparency, 0.0f);
    // traceLevel goes up for the ray and must come back down to 0, while highestTraceLevel keeps
    // the peak of 1. The tracer keeps its own peak as well, read through GetHighestTraceLevel.
    EXPECT_EQ(ticket.traceLevel, 0u);
    EXPECT_EQ(ticket.highestTraceLevel, 1u);
    EXPECT_EQ(tracer.trace.GetHighestTraceLevel(), 1u);

    // A continued ray uses up no level; a maximum depth short of the hit
    // leaves only the background.
    qel::RayTreeState continued(5, 1.0 / 255);
    // This ray has its own ticket, since the first ticket has already recorded a peak of 1 and
    // could not show that a continued ray leaves the peak at 0.
    const Ray onward(&continued, Vector3d(0, 0, 0), Vector3d(0, 0, 1));
    colour = RGBColour();
    tracer.trace.TraceOneRay(onward, colour, transparency, 1.0f, true);
    EXPECT_EQ(continued.highestTraceLevel, 0u);
    // The hit at depth 4 lies beyond the limit of 3, so the call reports 1e17 just as a miss in an
    // empty scene would.
    EXPECT_EQ(tracer.trace.TraceOneRay(onward, colour, transparency, 1.0f, false, 3.0), 1e17);
}

TEST(Trace, CooperatesOnEveryPrimaryRayAndEverySixteenthOther)
{
    TestScene scene;
    Tracer tracer(scene.data);
    // With the scene empty, each shot costs one ray and spawns no others, so the loop index is the
    // ray number. Of rays 0 to 39, the numbers 0, 16 and 32 reach a cooperation point.
    for (int i = 0; i < 40; ++i)
        tracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::ReflectionRay);
    EXPECT_EQ(tracer.cooperate.calls, 3) << "rays 0, 16 and 32";
    for (int i = 0; i < 5; ++i)
        tracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::PrimaryRay);
    // The count carries on from 3, and each of the five camera rays adds one: 3 + 5 = 8.
    EXPECT_EQ(tracer.cooperate.calls, 8);

    // A stop request leaves TraceOneRay.
    struct Stop : qel::Trace::CooperateFunctor
    {
        void operator()() override { throw qel_base::Exception("stop", __FILE__, __LINE__, std::string("stopped")); }
    } stop;
    qel::TraceThreadData thread(scene.data);
    // The tracer takes its cooperation functor on construction, so a second one is built by hand
    // here. It borrows the media and radiosity objects of the first tracer, which therefore has to
    // outlive it.
    qel::Trace trace(scene.data, &thread, 0x7FC, stop, tracer.media, tracer.radiosity);
    qel::RayTreeState ticket(5, 1.0 / 255);
    const Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::PrimaryRay);
    RGBColour colour;
    float transparency;
    EXPECT_THROW(trace.TraceOneRay(ray, colour, transparency, 1.0f, false), qel_base::Exception);
}

TEST(Trace, IntersectObjectKeepsTheDepthWindowAndTheLastPushedOfEqualHits)
{
    // The window is closed at the near end and open at the far end: a hit counts when 1e-4 <=
    // depth < maxDepth. For a limit of 2.0, the hits at 3.0 and 2.0 are both out and nothing is
    // found. Subsurface rays have no such near limit, so they accept the hit at 5e-5.
    struct Case
    {
        std::vector<std::pair<double, int>> hits;
        int kind;
        double maxDepth;
        int tag; // 0: no hit
    } cases[] = {
        {{{5e-5, 1}, {2.0, 2}}, Ray::OtherRay, 1e17, 2},      // below 1e-4 is ignored
        {{{5e-5, 1}, {2.0, 2}}, Ray::SubsurfaceRay, 1e17, 1}, // except for subsurface rays
        {{{1e-4, 1}, {2.0, 2}}, Ray::OtherRay, 1e17, 1},      // 1e-4 itself counts
        {{{3.0, 1}, {3.0, 2}}, Ray::OtherRay, 1e17, 2},       // equal depths: the last pushed
        {{{3.0, 1}, {1.0, 2}, {2.0, 3}}, Ray::OtherRay, 1e17, 2},
        {{{3.0, 1}, {2.0, 2}}, Ray::OtherRay, 2.0, 0}, // the maximum itself is out
        {{}, Ray::OtherRay, 1e17, 0},
    };
    TestScene scene;
    Tracer tracer(scene.data);
    for (const Case& c : cases)
    {
        // The shape stands alone and is not added to the scene, because IntersectObject takes the
        // object to test directly. That also keeps bounding structures out of the result.
        TaggedShape shape;
        shape.hits = c.hits;
        // These rays carry no ticket: a search for a hit needs only origin, direction and kind,
        // whereas TraceOneRay is given a ticket in the other tests.
        const Ray ray(nullptr, Vector3d(0, 0, 0), Vector3d(0, 0, 1), c.kind);
        Intersection isect;
        const bool found = tracer.trace.IntersectObject(&shape, isect, ray, c.maxDepth);
        EXPECT_EQ(found, c.tag != 0) << "case with tag " << c.tag;
        // The tag is compared only after a hit, since the intersection record means nothing when
        // the search fails.
        if (found)
        {
            EXPECT_EQ(isect.Index1, c.tag);
        }
    }

    // The postcondition picks among the hits.
    TaggedShape shape;
    // The depth 0.0005 is above the basic limit of 1e-4, so the built-in window lets it through
    // and only the small-tolerance postcondition can turn it down. The search must then go on to
    // the hit at 0.5 instead of giving up.
    shape.hits = {{0.0005, 1}, {0.5, 2}};
    const Ray ray(nullptr, Vector3d(0, 0, 0), Vector3d(0, 0, 1));
    Intersection isect;
    ASSERT_TRUE(tracer.trace.IntersectObject(&shape, isect, ray, 1e17, qel::SmallToleranceRayObjectCondition()));
    EXPECT_EQ(isect.Index1, 2);
}

TEST(Trace, PlainListTakesTheFirstOfObjectsAtTheSameDepth)
{
    TestScene scene;
    // Two identical spheres tie at depth 4. In the list a later object replaces the best hit only
    // when it is strictly nearer, so the one added first stays. This is the opposite of the rule
    // within one object, where the last pushed of equal hits wins.
    qel::Sphere* first = scene.AddSphere(Vector3d(0, 0, 5), 1.0);
    scene.AddSphere(Vector3d(0, 0, 5), 1.0);
    // Its near side is at 2 - 0.5 = 1.5, in front of the other two. Whichever search fails to skip
    // it must therefore return it, which makes the effect of the precondition visible.
    qel::Sphere* hidden = scene.AddSphere(Vector3d(0, 0, 2), 0.5);
    hidden->Flags |= qel::NoImageFlag;
    Tracer tracer(scene.data);
    qel::RayTreeState ticket(5, 1.0 / 255);
    const Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::PrimaryRay);
    Intersection isect;
    ASSERT_TRUE(tracer.trace.FindNearestIntersection(isect, ray, qel::NoSomethingFlagRayObjectCondition(),
                                                     qel::TrueRayObjectCondition()));
    EXPECT_EQ(isect.Object, first) << "the no_image sphere in front is skipped for a camera ray";
    EXPECT_DOUBLE_EQ(isect.Depth, 4.0);

    Intersection any;
    ASSERT_TRUE(tracer.trace.FindNearestIntersection(any, ray));
    EXPECT_EQ(any.Object, hidden) << "the form without conditions tests every object";

    // The method is read from the scene for each search, so changing it after the tracer was built
    // takes effect at once. Values 0, 1 and 2 choose the list, the box hierarchy and the BSP tree;
    // a value outside these must give a clean miss, not fall back to one of them.
    scene.data->BoundingMethod = 7;
    Intersection none;
    EXPECT_FALSE(tracer.trace.FindNearestIntersection(none, ray)) << "an unknown bounding method finds nothing";
}

TEST(Trace, ListBoxHierarchyAndBSPTreeFindTheSameHits)
{
    TestScene scene;
    // The fixed seed repeats the same sequence of numbers on every run, so a mismatch reported
    // with its ray number can be reproduced.
    std::mt19937 random(20240611u);
    std::uniform_real_distribution<double> coordinate(-8.0, 8.0), size(0.2, 1.5);
    for (int i = 0; i < 60; ++i)
    {
        qel::Sphere* sphere =
            scene.AddSphere(Vector3d(coordinate(random), coordinate(random), coordinate(random)), size(random));
        // Nine of the 60 spheres (0, 7, 14 up to 56) are hidden from camera rays. Each search
        // structure must then apply the precondition per object and carry on to what lies behind,
        // not stop at the nearest shape.
        if (i % 7 == 0)
            sphere->Flags |= qel::NoImageFlag;
    }
    for (int i = 0; i < 10; ++i)
    {
        qel::Box* box = new qel::Box();
        const Vector3d corner(coordinate(random), coordinate(random), coordinate(random));
        box->Corner1 = corner;
        box->Corner2 = corner + Vector3d(size(random), size(random), size(random));
        scene.Add(box);
    }
    // Planes are infinite and cannot be enclosed in a finite box, so they check that the hierarchy
    // and the tree still consider such objects. At distances 9 and 9.5 from the origin they lie
    // outside the range of -8 to 8 in which the rays start.
    scene.AddPlane(Vector3d(0, 1, 0), 9.0);
    scene.AddPlane(Vector3d(1, 0, 0), -9.5);
    // Both structures are built once all objects have been added, and before the loop, which
    // switches between the methods for each ray. An object added later would be missing from them
    // while the list still saw it.
    scene.Bound(1);
    scene.Bound(2);

    // Each method keeps its own tracer, so state left by one search, such as a remembered object
    // or a traversal stack, cannot help or disturb another method.
    Tracer tracers[3] = {Tracer(scene.data), Tracer(scene.data), Tracer(scene.data)};
    std::uniform_real_distribution<double> direction(-1.0, 1.0);
    int hits = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const Vector3d origin(coordinate(random), coordinate(random), coordinate(random));
        Vector3d dir(direction(random), direction(random), direction(random));
        // A direction this short has no dependable unit vector, so the draw is skipped. The
        // skipped index still counts, which keeps the ray numbers in the messages equal to the
        // loop index.
        if (dir.lengthSqr() < 1e-6)
            continue;
        qel::RayTreeState ticket(5, 1.0 / 255);
        // Even indices are camera rays, which must ignore the hidden spheres, and odd ones are
        // reflection rays, which may hit them. The same precondition object serves both and
        // decides by the ray's kind.
        const Ray ray(&ticket, origin, dir.Normalized(), i % 2 == 0 ? Ray::PrimaryRay : Ray::ReflectionRay);

        Intersection found[3];
        bool any[3];
        for (int method = 0; method < 3; ++method)
        {
            scene.data->BoundingMethod = method;
            any[method] = tracers[method].trace.FindNearestIntersection(
                found[method], ray, qel::NoSomethingFlagRayObjectCondition(), qel::TrueRayObjectCondition());
        }
        hits += any[0] ? 1 : 0;
        for (int method = 1; method < 3; ++method)
        {
            // Agreement on hit or miss is asserted because the object and depth comparison below
            // makes sense only if both methods found something. The object must be identical,
            // while the depth may differ by rounding up to 1e-9.
            ASSERT_EQ(any[method], any[0]) << "ray " << i << ", method " << method;
            if (!any[0])
                continue;
            EXPECT_EQ(found[method].Object, found[0].Object) << "ray " << i << ", method " << method;
            EXPECT_NEAR(found[method].Depth, found[0].Depth, 1e-9) << "ray " << i << ", method " << method;
        }
    }
    // Methods that all find nothing would agree as well, so a floor on the number of hits keeps
    // the comparison from passing without having compared anything.
    EXPECT_GT(hits, 200) << "the rays must mostly hit something to compare";
}

TEST(Trace, ObjectWithoutTextureLeavesTheColourAsItWas)
{
    TestScene scene;
    scene.AddSphere(Vector3d(0, 0, 5), 1.0);
    Tracer tracer(scene.data);
    qel::RayTreeState ticket(5, 1.0 / 255);
    const Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::PrimaryRay);
    // The three channels and the transparency start at distinct values, so a write to one of them
    // shows. A hit on an untextured object still returns its depth of 4 but leaves the outputs
    // alone, unlike a miss or a dropped ray, which overwrite them; callers therefore have to
    // initialise both.
    RGBColour colour(0.25f, 0.5f, 0.75f);
    float transparency = 0.125f;
    EXPECT_DOUBLE_EQ(tracer.trace.TraceOneRay(ray, colour, transparency, 1.0f, false), 4.0);
    EXPECT_EQ(colour, RGBColour(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(transparency, 0.125f);
}

TEST(Trace, HitColourUsesTheInsideTextureFromInsideAndCutsOffAtFullTextureList)
{
    TestScene scene;
    // The sphere has radius 2 around the origin, so a ray from z = -5 meets it from outside and a
    // ray from the origin meets it from within. Red outside and blue inside tell which texture was
    // chosen.
    qel::Sphere* sphere = scene.AddSphere(Vector3d(0, 0, 0), 2.0, tracetest::PlainTexture(kRed));
    sphere->InsideTexture.reset(tracetest::PlainTexture(TransColour(0.0f, 0.0f, 1.0f, 0.0f, 0.0f)));
    Tracer tracer(scene.data);
    ExpectColour(tracer.Shoot(Vector3d(0, 0, -5), Vector3d(0, 0, 1)).colour, RGBColour(1, 0, 0), "outside");
    ExpectColour(tracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1)).colour, RGBColour(0, 0, 1), "inside");

    // An inverted object's outside is its inside.
    sphere->Flags |= qel::InvertedFlag;
    ExpectColour(tracer.Shoot(Vector3d(0, 0, -5), Vector3d(0, 0, 1)).colour, RGBColour(0, 0, 1), "inverted");

    // Weighted textures beyond the 512 a hit holds end the trace.
    struct Case
    {
        // The pair straddles the capacity exactly: 512 entries must still be shaded, and one more
        // must throw rather than be dropped, because a dropped texture would quietly change the
        // colour.
        int count;
        bool throws;
    } cases[] = {{512, false}, {513, true}};
    for (const Case& c : cases)
    {
        TestScene many;
        ManyTexturesShape* shape = many.Add(new ManyTexturesShape(c.count), tracetest::PlainTexture(kRed));
        // An unbounded box keeps the shape from being ruled out by its extent, so the ray is sure
        // to reach the scripted hit at depth 1.
        shape->BBox = qel::BoundingBox::Unbounded();
        Tracer manyTracer(many.data);
        if (!c.throws)
        {
            ExpectColour(manyTracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1)).colour, RGBColour(512, 0, 0),
                         "512 weights of 1", 1e-3f);
            continue;
        }
        // The exception is caught by hand, as EXPECT_THROW would check only its type; the error
        // code and the text are part of what callers see. ADD_FAILURE covers the case in which
        // nothing is thrown.
        try
        {
            manyTracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1));
            ADD_FAILURE() << "513 weighted textures fit";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(e.code(), qel_base::ErrNestingLimit);
            EXPECT_STREQ(e.what(), "Internal limit exceeded in FixedSimpleVector");
        }
    }
}

TEST(Trace, LightCacheHasALevelPerNestedHitAndGrowsByTen)
{
    TestScene scene;
    scene.AddSphere(Vector3d(0, 0, 5), 1.0, tracetest::PlainTexture(kRed));
    tracetest::BasicTracer<TestTrace> tracer(scene.data);
    // The maximum trace level of the scene is 5 here, so the lower bound of 20 decides. With a
    // level of 30 the other term wins: max(30 + 1, 20) = 31.
    EXPECT_EQ(tracer.trace.lightColourCache.size(), 20u) << "max(5 + 1, 20)";
    EXPECT_EQ(tracer.trace.lightColourCache.front().size(), 1u) << "one entry even without lights";
    // The index names the level in use by the hit being shaded; -1 means that none is. Each nested
    // hit raises it by one before using the cache and lowers it again afterwards.
    EXPECT_EQ(tracer.trace.lightColourCacheIndex, -1);

    // The size is worked out when a tracer is constructed, so a second tracer is needed to see the
    // new maximum. The first one keeps its 20 levels, as the growth check below expects.
    scene.data->MaxTraceLevel = 30;
    tracetest::BasicTracer<TestTrace> deep(scene.data);
    EXPECT_EQ(deep.trace.lightColourCache.size(), 31u);

    // A hit nested 21 deep uses level 20.
    tracer.trace.lightColourCacheIndex = 19;
    tracer.trace.lightColourCache[0][0].tested = true;
    qel::RayTreeState ticket(5, 1.0 / 255);
    const Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::PrimaryRay);
    Intersection isect;
    ASSERT_TRUE(tracer.trace.FindNearestIntersection(isect, ray));
    RGBColour colour;
    float transparency = 0.0f;
    // ComputeHitColour is called directly because it is the step that moves the cache index; going
    // through it alone leaves the forced index of 19 as the only starting condition.
    tracer.trace.ComputeHitColour(isect, colour, transparency, ray, 1.0f, false);
    EXPECT_EQ(tracer.trace.lightColourCache.size(), 30u);
    // Level 25 was not used by this hit, yet it must already have its entry for the lights.
    // Growing the outer vector alone would leave later levels empty.
    EXPECT_EQ(tracer.trace.lightColourCache[25].size(), 1u);
    EXPECT_EQ(tracer.trace.lightColourCacheIndex, 19) << "the level returns after the hit";
    EXPECT_TRUE(tracer.trace.lightColourCache[0][0].tested) << "only the hit's own level is cleared";
}

TEST(Trace, RadiosityImportanceCutsOffLessImportantHits)
{
    TestScene scene;
    qel::Sphere* sphere = scene.AddSphere(Vector3d(0, 0, 5), 1.0, tracetest::PlainTexture(kRed));
    scene.data->Radiosity.DefaultImportance = 0.5f;
    Tracer tracer(scene.data);
    // A hit is shaded only if its importance is at least near what the ray asks for: queried 0.6
    // against the default 0.5 is cut off, while 0.4 passes. An object's own importance of 0.8 lets
    // 0.6 through. A negative query switches the test off, and then the found value is left at -1.
    struct Case
    {
        bool importanceSet;
        double importance;
        float queried;
        Vector3d direction;
        bool shaded;
        float found;
    } cases[] = {
        {false, 0.0, 0.6f, Vector3d(0, 0, 1), false, 0.5f}, // the scene's default
        {false, 0.0, 0.4f, Vector3d(0, 0, 1), true, 0.5f},
        {true, 0.8, 0.6f, Vector3d(0, 0, 1), true, 0.8f},    // the object's own
        {true, 0.8, 0.6f, Vector3d(0, 0, -1), false, 0.5f},  // a miss gets the default
        {false, 0.0, -1.0f, Vector3d(0, 0, 1), true, -1.0f}, // nothing queried
    };
    for (const Case& c : cases)
    {
        // One sphere serves all cases, so both fields are written each time. The importance value
        // counts only while ImportanceSet is true; otherwise the scene's default of 0.5 applies.
        sphere->ImportanceSet = c.importanceSet;
        sphere->RadiosityImportance = c.importance;
        qel::RayTreeState ticket(5, 1.0 / 255);
        ticket.radiosityImportanceQueried = c.queried;
        const Ray ray(&ticket, Vector3d(0, 0, 0), c.direction, Ray::PrimaryRay);
        // The start value of 0.25 doubles as a marker: if the colour is still exactly that
        // afterwards, neither the texture nor the background was computed. The found importance is
        // reported even when the hit is cut off, so the caller can learn why.
        RGBColour colour(0.25f);
        float transparency = 0.25f;
        tracer.trace.TraceOneRay(ray, colour, transparency, 1.0f, false);
        EXPECT_EQ(ticket.radiosityImportanceFound, c.found) << c.queried << " " << c.importance;
        EXPECT_EQ(ticket.radiosityImportanceQueried, c.queried) << "restored";
        EXPECT_EQ(colour == RGBColour(0.25f), !c.shaded) << c.queried << " " << c.importance;
    }
}

TEST(Trace, AtmosphereAndInteriorMediaAreAskedForRaysInHollowSpace)
{
    TestScene scene;
    qel::Sphere* sphere = scene.AddSphere(Vector3d(0, 0, 5), 1.0, tracetest::PlainTexture(kRed));
    (void)sphere;
    // Both interiors are declared outside the loop because the rays hold plain pointers to them.
    // The solid one keeps the default for Hollow, which counts as not hollow.
    qel::Interior hollow, solid;
    hollow.Hollow = 1;
    // Without an interior the ray is in open space: the atmosphere is asked but there are no
    // interior media. A hollow interior adds a call for its own media, and a solid one shuts out
    // both. Clearing bit 0x80 stops both calls even in hollow space.
    struct Case
    {
        qel::QualityFlags flags;
        qel::Interior* interior;
        int ofList, ofInteriors;
    } cases[] = {
        {0x7FC, nullptr, 1, 0},
        {0x7FC, &hollow, 1, 1},
        {0x7FC, &solid, 0, 0},          // not in hollow space
        {0x7FC & ~0x80, &hollow, 0, 0}, // media and atmosphere off
    };
    for (const Case& c : cases)
    {
        Tracer tracer(scene.data, c.flags);
        qel::RayTreeState ticket(5, 1.0 / 255);
        Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1), Ray::PrimaryRay);
        // The interior is pushed before tracing, which makes the ray start inside it. The sphere
        // itself has no interior, so whatever the tracer finds on the ray comes from here.
        if (c.interior != nullptr)
            ray.PushInterior(c.interior);
        RGBColour colour;
        float transparency = 0.0f;
        tracer.trace.TraceOneRay(ray, colour, transparency, 1.0f, false);
        EXPECT_EQ(tracer.media.ofList, c.ofList) << "flags " << c.flags;
        EXPECT_EQ(tracer.media.ofInteriors, c.ofInteriors) << "flags " << c.flags;
        EXPECT_EQ(tracer.media.alongRay, 0);
    }
}

TEST(Trace, BackgroundByLanguageVersionAndAlpha)
{
    // In the current mode with alpha, opacity is 1 - 0.5 - 0.25 = 0.25, so red becomes 0.2 x 0.25
    // = 0.05. Transparency is the grey value of colour x filter + transmit: red gives 0.2 x 0.5 +
    // 0.25 = 0.35, green 0.45 and blue 0.55, weighted to about 0.432. A fully transmitting
    // background is then black with transparency 1.
    struct Case
    {
        bool versionSet;
        bool alpha;
        TransColour background;
        RGBColour colour;
        float transparency;
    } cases[] = {
        // Legacy: the background's colour and transmit, or nothing with alpha.
        {false, false, TransColour(0.2f, 0.4f, 0.6f, 0.5f, 0.25f), RGBColour(0.2f, 0.4f, 0.6f), 0.25f},
        {false, true, TransColour(0.2f, 0.4f, 0.6f, 0.5f, 0.25f), RGBColour(0.0f), 1.0f},
        // Current: filter and transmit count only with alpha.
        {true, false, TransColour(0.2f, 0.4f, 0.6f, 0.5f, 0.25f), RGBColour(0.2f, 0.4f, 0.6f), 0.0f},
        {true, true, TransColour(0.2f, 0.4f, 0.6f, 0.5f, 0.25f), RGBColour(0.05f, 0.1f, 0.15f),
         float(0.297 * 0.35 + 0.589 * 0.45 + 0.114 * 0.55)},
        {true, true, TransColour(0.0f, 0.0f, 0.0f, 0.0f, 1.0f), RGBColour(0.0f), 1.0f},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        // The legacy cases differ in this flag alone: the version number is 370 throughout, and it
        // is ignored as long as it does not count as set.
        scene.data->LanguageVersionSet = c.versionSet;
        scene.data->LanguageVersion = 370;
        scene.data->BackgroundColour = c.background;
        scene.data->OutputAlpha = c.alpha;
        Tracer tracer(scene.data);
        const tracetest::Traced traced = tracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1));
        EXPECT_EQ(traced.depth, 1e17);
        ExpectColour(traced.colour, c.colour, c.versionSet ? "current" : "legacy");
        EXPECT_NEAR(traced.transparency, c.transparency, 1e-6f) << c.versionSet << " " << c.alpha;
    }
}

TEST(Trace, IsObjectInCSGDescendsCompoundObjects)
{
    shapetest::ScriptedShape* inner = new shapetest::ScriptedShape();
    shapetest::ScriptedShape outsider;
    qel::CSGUnion* nested = new qel::CSGUnion();
    // The nesting is two deep, group over nested over inner, so a search of the direct children
    // alone would miss inner. An object also counts as being within itself, and a simple shape
    // contains nothing else.
    nested->Children = {inner};
    qel::CSGUnion group;
    group.Children = {nested};

    TestScene scene;
    Tracer tracer(scene.data);
    EXPECT_TRUE(tracer.trace.IsObjectInCSG(&group, &group));
    EXPECT_TRUE(tracer.trace.IsObjectInCSG(inner, &group));
    EXPECT_TRUE(tracer.trace.IsObjectInCSG(nested, &group));
    EXPECT_FALSE(tracer.trace.IsObjectInCSG(&outsider, &group));
    EXPECT_FALSE(tracer.trace.IsObjectInCSG(&group, inner));
    // The group lives on the stack while nested was allocated and is released by hand. Emptying
    // the list first means the group's destructor no longer sees a pointer to the released object.
    group.Children.clear();
    qel::Free_Object(nested);
}

// --------------------------------------------------------------------------
// Texture evaluation

namespace
{

/// A pattern of one value everywhere.
class ConstantPattern : public qel::BasicPattern
{
public:
    // A value that ignores the point makes the blend the same over the whole object, so expected
    // colours can be worked out by hand. Values outside 0 to 1 and NaN are passed on as given,
    // which the map lookup has to cope with.
    explicit ConstantPattern(double v) : value(v) {}
    qel::PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d&, const Intersection*, const Ray*, qel::TraceThreadData*) const override
    {
        return value;
    }
    unsigned int GetDiscreteEntryCount() const override { return 0; }

    double value;
};

/// A texture of the given type whose map holds (value, texture) entries.
qel::Texture_Struct* MappedTexture(int type, double patternValue,
                                   std::vector<std::pair<float, qel::Texture_Struct*>> entries)
{
    // The result takes over the entry textures, since each raw pointer is wrapped in an owning one
    // below. A texture may therefore appear in one entry of one map only, and the returned texture
    // must itself be handed to an owner.
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Type = std::int16_t(type);
    texture->pattern = std::make_shared<ConstantPattern>(patternValue);
    // The map is created even for an empty entry list, so a map without entries and a texture
    // without a map remain two separate cases. Entries keep the given order; for an interpolating
    // map the values must ascend.
    texture->Blend_Map = qel::Create_Texture_Blend_Map();
    for (const auto& entry : entries)
        texture->Blend_Map->Blend_Map_Entries.push_back({entry.first, qel::TextureListPtr(entry.second)});
    return texture;
}

qel::Texture_Struct* Opaque(float r, float g, float b)
{
    // With the default finish and no light in the scene, the colour seen equals the pigment, so
    // the tests can read blend weights straight off the channels.
    return tracetest::PlainTexture(TransColour(r, g, b, 0.0f, 0.0f));
}

/// The colour of a camera ray straight at a sphere with the texture.
RGBColour SeenColour(qel::Texture_Struct* texture, qel::QualityFlags flags = 0x7FC,
                     std::shared_ptr<qel::SceneData>* keep = nullptr)
{
    // The scene takes over the texture and goes away on return, so a texture can be shown only
    // once and callers build a new one for each call.
    TestScene scene;
    scene.AddSphere(Vector3d(0, 0, 5), 1.0, texture);
    // Sharing the scene data lets a caller look at the scene after this function has returned,
    // when it would otherwise have been released.
    if (keep != nullptr)
        *keep = scene.data;
    Tracer tracer(scene.data, flags);
    return tracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1)).colour;
}

/// Records what reaches the plain layers in a photon pass instead of
/// lighting them.
class PhotonSplitTrace : public qel::Trace
{
public:
    using Trace::Trace;
    // In a photon pass the colour argument carries light inwards, already scaled to the share of
    // this layer. Recording it and leaving it unchanged shows how the blend code split the light,
    // free of any effect of the shading itself.
    void ComputeLightedTexture(RGBColour& colour, float&, const qel::Texture_Struct* texture, qel::TextureVector&,
                               const Vector3d&, const Vector3d&, const Ray&, float, Intersection&) override
    {
        received.push_back({texture, colour});
    }
    // Entries are in order of arrival. The texture pointers are borrowed from the scene and serve
    // only to identify the map entry.
    std::vector<std::pair<const qel::Texture_Struct*, RGBColour>> received;
};

} // namespace

TEST(TraceTextures, TextureMapInterpolatesBetweenEntries)
{
    // Comparisons with NaN are false, so a search that looks for an entry above or below the value
    // can run off either end. The rule fixed here is that such a value selects the first entry.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        double value;
        RGBColour expected;
    } cases[] = {
        {0.0, RGBColour(1, 0, 0)},         // below the first entry: the first alone
        {0.2, RGBColour(1, 0, 0)},         // at an entry: that entry alone
        {0.4, RGBColour(0.5f, 0.5f, 0)},   // halfway
        {0.5, RGBColour(0.25f, 0.75f, 0)}, // the previous entry weighs (0.6 - 0.5) / 0.4
        {0.6, RGBColour(0, 1, 0)},         {0.8, RGBColour(0, 0.5f, 0.5f)},
        {1.0, RGBColour(0, 0, 1)}, // at the last entry
        {3.0, RGBColour(0, 0, 1)}, // above it
        {nan, RGBColour(1, 0, 0)}, // no value: the first entry
    };
    for (const Case& c : cases)
    {
        // The entries sit at 0.2, 0.6 and 1.0. For 0.5 the entry below weighs (0.6 - 0.5) / 0.4 =
        // 0.25 and the one above 0.75, giving a quarter red and three quarters green. New textures
        // are made each time because SeenColour uses them up.
        qel::Texture_Struct* texture =
            MappedTexture(16, c.value, {{0.2f, Opaque(1, 0, 0)}, {0.6f, Opaque(0, 1, 0)}, {1.0f, Opaque(0, 0, 1)}});
        ExpectColour(SeenColour(texture), c.expected, "texture map");
    }
    // With one entry there is no pair to interpolate between. The value 0.7 lies above the only
    // entry at 0.5, which must then be used alone.
    ExpectColour(SeenColour(MappedTexture(16, 0.7, {{0.5f, Opaque(0.3f, 0.2f, 0.1f)}})), RGBColour(0.3f, 0.2f, 0.1f),
                 "a single entry");
}

TEST(TraceTextures, AveragedAndDegenerateTexturesGiveFiniteColours)
{
    // An average divides by the sum of its weights: 1 and 3 give 1/4 and 3/4. When the sum is 0,
    // whether from cancelling, zero or absent entries, the division has no result and the answer
    // is black. Textures with no map or no pattern must also give black rather than follow a null
    // pointer.
    struct Case
    {
        const char* what;
        qel::Texture_Struct* texture;
        RGBColour expected;
    } cases[] = {
        {"weights 1 and 3", MappedTexture(2, 0.0, {{1.0f, Opaque(1, 0, 0)}, {3.0f, Opaque(0, 1, 0)}}),
         RGBColour(0.25f, 0.75f, 0)},
        {"weights that cancel", MappedTexture(2, 0.0, {{1.0f, Opaque(1, 0, 0)}, {-1.0f, Opaque(0, 1, 0)}}),
         RGBColour(0.0f)},
        {"zero weights", MappedTexture(2, 0.0, {{0.0f, Opaque(1, 0, 0)}, {0.0f, Opaque(0, 1, 0)}}), RGBColour(0.0f)},
        {"an empty average", MappedTexture(2, 0.0, {}), RGBColour(0.0f)},
        {"an empty texture map", MappedTexture(16, 0.5, {}), RGBColour(0.0f)},
        {"a texture map without map",
         []
         {
             qel::Texture_Struct* t = MappedTexture(16, 0.5, {});
             t->Blend_Map.reset();
             return t;
         }(),
         RGBColour(0.0f)},
        {"no pattern",
         []
         {
             qel::Texture_Struct* t = qel::Create_Texture();
             t->Type = qel::NO_PATTERN;
             return t;
         }(),
         RGBColour(0.0f)},
    };
    for (const Case& c : cases)
    {
        const RGBColour seen = SeenColour(c.texture);
        // Finiteness is asserted first so that an infinity or NaN is reported as such, with the
        // case's name, before the colour comparison.
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(std::isfinite(seen[k])) << c.what;
        ExpectColour(seen, c.expected, c.what);
    }
}

TEST(TraceTextures, PhotonPassSplitsTheColourOverTheEntries)
{
    // In a photon pass the light itself is divided instead of the layers' colours being mixed. The
    // value 0.25 between entries at 0 and 1 sends 0.75 of the light to the first and 0.25 to the
    // second. Where weights have no usable sum, no layer may receive anything.
    struct Case
    {
        const char* what;
        int type;
        double value;
        std::vector<float> entryValues;
        std::vector<float> shares; // per entry, in entry order; empty: nothing reaches a layer
    } cases[] = {
        {"texture map between two entries", 16, 0.25, {0.0f, 1.0f}, {0.75f, 0.25f}},
        {"texture map at an entry", 16, 1.0, {0.0f, 1.0f}, {0.0f, 1.0f}},
        {"average", 2, 0.0, {1.0f, 3.0f}, {0.25f, 0.75f}},
        {"empty average", 2, 0.0, {}, {}},
        {"cancelling average", 2, 0.0, {1.0f, -1.0f}, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::pair<float, qel::Texture_Struct*>> entries;
        for (float v : c.entryValues)
            entries.push_back({v, Opaque(1, 1, 1)});
        TestScene scene;
        scene.AddSphere(Vector3d(0, 0, 5), 1.0, MappedTexture(c.type, c.value, entries));
        tracetest::BasicTracer<PhotonSplitTrace> tracer(scene.data);
        qel::RayTreeState ticket(5, 1.0 / 255);
        const Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1));
        Intersection isect;
        ASSERT_TRUE(tracer.trace.FindNearestIntersection(isect, ray));
        // The channels differ so that a share applied to the wrong channel, or to only some of
        // them, shows. For a share of 0.25 the layer must receive (0.5, 1, 2).
        RGBColour colour(2.0f, 4.0f, 8.0f);
        float transparency = 0.0f;
        tracer.trace.ComputeHitColour(isect, colour, transparency, ray, 1.0f, true);
        EXPECT_EQ(colour, RGBColour(2.0f, 4.0f, 8.0f)) << "a photon pass adds nothing";

        float total = 0.0f;
        for (const auto& r : tracer.trace.received)
        {
            const auto& blendEntries = scene.data->Objects[0]->SurfaceTexture->Blend_Map->Blend_Map_Entries;
            // The recorded pointer is matched against the scene's entries to learn which share
            // belongs to it. If there is no match, the index ends at the number of entries, which
            // fails the assertion below instead of reading past the shares.
            std::size_t index = 0;
            while (index < blendEntries.size() && blendEntries[index].Vals.get() != r.first)
                ++index;
            ASSERT_LT(index, c.shares.size()) << c.what;
            ExpectColour(r.second, RGBColour(2.0f, 4.0f, 8.0f) * c.shares[index], c.what, 1e-5f);
            total += c.shares[index];
        }
        // The loop above checks only the layers that were reached. The total of 1 proves that no
        // entry with a share was left out; an entry of share 0 may be skipped or visited, as it
        // adds nothing.
        if (c.shares.empty())
            EXPECT_TRUE(tracer.trace.received.empty()) << c.what;
        else
            EXPECT_NEAR(total, 1.0f, 1e-6f) << c.what;
    }
}

TEST(TraceTextures, ShadowRaysPickUpTheLayersFilterColourAndTheFade)
{
    // At depth 4 with fade distance 2 and power 1, the divisor is 1 + 4/2 = 3. Red keeps 0.5 +
    // 0.5/3, about 0.667, while green and blue, whose fade colour is 0, keep 1/3.
    qel::Interior fading;
    fading.Fade_Distance = 2.0f;
    fading.Fade_Power = 1.0f;
    fading.Fade_Colour = RGBColour(0.5f, 0.0f, 0.0f);
    qel::Interior powerless = fading;
    powerless.Fade_Power = 0.0f;
    qel::Interior caustic;
    caustic.Caustics = 2.0f;
    struct Case
    {
        const char* what;
        qel::Interior* interior;
        bool inside; // the shadow ray travelled inside the object
        RGBColour expected;
    } cases[] = {
        // Two layers: (r x filter + transmit) of each, multiplied.
        {"layers", nullptr, false, RGBColour(0.75f, 0.5f, 0.375f) * 0.5f},
        // Inside a fading interior, depth 4 = twice the fade distance:
        // fade colour + (1 - fade colour) / (1 + 2).
        {"fade", &fading, true, RGBColour(0.75f * (0.5f + 0.5f / 3.0f), 0.5f / 3.0f, 0.375f / 3.0f) * 0.5f},
        {"fade from outside", &fading, false, RGBColour(0.75f, 0.5f, 0.375f) * 0.5f},
        // Shadow rays fade only at a positive fade power.
        {"fade power 0", &powerless, true, RGBColour(0.75f, 0.5f, 0.375f) * 0.5f},
        // Caustics: each layer adds 1 + |cos|^caustics, cos being 1 here.
        {"caustics", &caustic, false, RGBColour(0.75f, 0.5f, 0.375f) * 0.5f * 4.0f},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        qel::Sphere* sphere =
            scene.AddSphere(Vector3d(0, 0, 5), 1.0,
                            tracetest::Layered(tracetest::PlainTexture(TransColour(1.0f, 0.5f, 0.25f, 0.5f, 0.25f)),
                                               tracetest::PlainTexture(TransColour(1.0f, 1.0f, 1.0f, 0.5f, 0.0f))));
        // The sphere gets its own copy, since a shared pointer must not take charge of the local
        // objects above.
        if (c.interior != nullptr)
            sphere->MaterialInterior = std::make_shared<qel::Interior>(*c.interior);
        tracetest::BasicTracer<TestTrace> tracer(scene.data);
        qel::RayTreeState ticket(5, 1.0 / 255);
        Ray ray(&ticket, Vector3d(0, 0, 0), Vector3d(0, 0, 1));
        // The first flag marks the ray as a shadow ray. It then collects a filter colour for the
        // light passing through instead of the surface's own shade.
        ray.SetKind(Ray::OtherRay, true, false, false, false);
        // The ray must hold the sphere's copy of the interior, not the case's original: travelling
        // inside the object is recognised by the object's own interior being on the ray.
        if (c.inside)
            ray.PushInterior(sphere->MaterialInterior.get());
        Intersection isect;
        ASSERT_TRUE(tracer.trace.FindNearestIntersection(isect, ray));
        // The filter starts at 7 to show that the result replaces the old value and is not
        // multiplied into it. The transparency, by contrast, must still hold its start value
        // afterwards.
        RGBColour filter(7.0f);
        float transparency = 0.125f;
        qel::TextureVector warps;
        // The step is called directly with a normal of (0, 0, -1), exactly opposite to the ray.
        // The cosine is then 1, so each of the two layers contributes a caustics factor of 1 + 1 =
        // 2, and together 4.
        tracer.trace.ComputeOneTextureColour(filter, transparency, sphere->SurfaceTexture.get(), warps, isect.IPoint,
                                             Vector3d(0, 0, -1), ray, 1.0f, isect, true, false);
        ExpectColour(filter, c.expected, c.what, 1e-6f);
        EXPECT_EQ(transparency, 0.125f) << c.what << ": the transparency is not written";
    }
}

// --------------------------------------------------------------------------
// Lighted-texture shading

TEST(TraceShading, LayersPassLightByFilterAndTransmit)
{
    // For filter 0.5 on grey 0.5, the legacy opacity is 1 - 0.5 x 0.5 = 0.75, so the top shows
    // 0.375; the 3.7 rule gives 0.5 and shows 0.25. In both, 0.5 x 0.5 = 0.25 of the light passes
    // to the green layer, making green 0.625 or 0.5.
    struct Case
    {
        const char* what;
        bool version370;
        TransColour top;
        RGBColour expected;
    } cases[] = {
        // A fully transmitting top layer shows nothing itself; the next
        // layer is lit unattenuated.
        {"transmit 1", false, TransColour(0.3f, 0.6f, 0.9f, 0.0f, 1.0f), RGBColour(0, 1, 0)},
        // An opaque top layer hides the next one.
        {"opaque", false, TransColour(0.3f, 0.6f, 0.9f, 0.0f, 0.0f), RGBColour(0.3f, 0.6f, 0.9f)},
        // Filter 0.5: the layer's opacity is 1 - max(rgb) x filter (legacy)
        // or 1 - filter (3.7); the light passing on is pigment x filter.
        {"filter, legacy", false, TransColour(0.5f, 0.5f, 0.5f, 0.5f, 0.0f),
         RGBColour(0.5f * 0.75f, 0.5f * 0.75f + 0.25f, 0.5f * 0.75f)},
        {"filter, 3.7", true, TransColour(0.5f, 0.5f, 0.5f, 0.5f, 0.0f), RGBColour(0.25f, 0.25f + 0.25f, 0.25f)},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        scene.data->LanguageVersionSet = c.version370;
        scene.data->LanguageVersion = 370;
        scene.AddSphere(Vector3d(0, 0, 5), 1.0, tracetest::Layered(tracetest::PlainTexture(c.top), Opaque(0, 1, 0)));
        Tracer tracer(scene.data);
        const tracetest::Traced traced = tracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1));
        ExpectColour(traced.colour, c.expected, c.what);
        EXPECT_EQ(traced.transparency, 0.0f) << c.what << ": no interior, nothing seen through";
    }
}

TEST(TraceShading, QuickColourIsTheLastVisitedLayersPigmentUnlit)
{
    // Transmit 1 on the top layer lets the walk through the layers go on to the bottom one, whose
    // pigment then replaces the first. Ambient 0.5 and emission 2 would change the result if the
    // finish were applied, so an exact match shows that it is not.
    qel::Texture_Struct* top = tracetest::PlainTexture(TransColour(0.1f, 0.2f, 0.3f, 0.0f, 1.0f), 0.5f);
    qel::Texture_Struct* bottom = tracetest::PlainTexture(TransColour(0.4f, 0.5f, 0.6f, 0.0f, 0.0f), 0.5f, 2.0f);
    ExpectColour(SeenColour(tracetest::Layered(top, bottom), qel::kQualityQuickColour), RGBColour(0.4f, 0.5f, 0.6f),
                 "quick colour");

    // With pigment quick colours on, a pigment's quick colour stands in.
    qel::Texture_Struct* quick = tracetest::PlainTexture(TransColour(0.4f, 0.5f, 0.6f, 0.0f, 0.0f));
    // The quick colour differs from the pigment in all channels, so the two cannot be confused. It
    // is used only with the extra quality bit.
    quick->Pigment->Quick_Colour = TransColour(0.9f, 0.8f, 0.7f, 0.0f, 0.0f);
    ExpectColour(SeenColour(quick, qel::kQualityQuickColour | qel::kQualityPigmentQuick), RGBColour(0.9f, 0.8f, 0.7f),
                 "pigment quick colour");
}

TEST(TraceShading, AmbientAndEmissionByPigmentAndOpacity)
{
    // The finish has ambient 0.5 and emission 0.1, and the scene's ambient light is 0.25. Red is
    // 0.5 x (0.125 + 0.1) = 0.1125 with the ambient term and 0.05 without it. The term goes only
    // when radiosity is on and the 3.7 rules apply; emission stays in all cases.
    struct Case
    {
        bool radiosity;
        bool version370;
        RGBColour expected;
    } cases[] = {
        {false, false, RGBColour(0.5f * (0.5f * 0.25f + 0.1f), 0.0f, 0.0f)},
        {true, false, RGBColour(0.5f * (0.5f * 0.25f + 0.1f), 0.0f, 0.0f)},
        {true, true, RGBColour(0.5f * 0.1f, 0.0f, 0.0f)}, // radiosity replaces the ambient term
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        scene.data->AmbientLight = RGBColour(0.25f);
        scene.data->Radiosity.Enabled = c.radiosity;
        scene.data->LanguageVersionSet = c.version370;
        scene.data->LanguageVersion = 370;
        scene.AddSphere(Vector3d(0, 0, 5), 1.0,
                        tracetest::PlainTexture(TransColour(0.5f, 0.0f, 0.0f, 0.0f, 0.0f), 0.5f, 0.1f));
        Tracer tracer(scene.data);
        ExpectColour(tracer.Shoot(Vector3d(0, 0, 0), Vector3d(0, 0, 1)).colour, c.expected, "ambient and emission");
    }
}

TEST(TraceShading, RadiosityIsAskedOncePerSideAndScaled)
{
    // The functor gives the same light of 0.5 for each query and records its arguments, so the
    // result depends only on how the tracer scales and reuses the answer. Recursion is allowed
    // throughout, since a refusal would keep the tracer from asking.
    struct Radiosity : qel::Trace::RadiosityFunctor
    {
        std::vector<Vector3d> normals;
        std::vector<double> weights;
        void ComputeIndirectLight(const Vector3d&, const Vector3d& rawNormal, const Vector3d&, double,
                                  RGBColour& ambient, double weight, qel::RayTreeState&) override
        {
            normals.push_back(rawNormal);
            weights.push_back(weight);
            ambient = RGBColour(0.5f);
        }
        bool IsRecursionAllowed(const qel::RayTreeState&) const override { return true; }
    };

    // A plane seen at 45 degrees (cosine 0.7071), two layers each with a
    // front and a back diffuse.
    TestScene scene;
    scene.data->Radiosity.Enabled = true;
    scene.data->Radiosity.Brilliance = true;
    scene.data->AmbientLight = RGBColour(0.0f);
    qel::Texture_Struct* top = tracetest::PlainTexture(TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.5f), 0.0f);
    qel::Texture_Struct* bottom = tracetest::PlainTexture(TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.0f), 0.0f);
    // Both layers need diffuse light from front and back, which would mean four queries if each
    // layer asked for itself. The ambient of 0 in the textures and the scene leaves the indirect
    // light as the only source of colour.
    for (qel::Texture_Struct* layer : {top, bottom})
    {
        layer->Finish->Diffuse = 0.5f;
        layer->Finish->Diffuse_Back = 0.25f;
        layer->Finish->Brilliance_Adjust_Rad = 2.0f;
        layer->Finish->Brilliance_Out = 3.0f;
    }
    scene.AddPlane(Vector3d(0, 1, 0), 0.0, tracetest::Layered(top, bottom));
    qel::TraceThreadData thread(scene.data);
    tracetest::CountingCooperate cooperate;
    tracetest::CountingMedia media;
    Radiosity radiosity;
    // The tracer is put together by hand so that it uses the recording functor above in place of
    // the one that the helper supplies.
    qel::Trace trace(scene.data, &thread, 0x7FC, cooperate, media, radiosity);
    qel::RayTreeState ticket(5, 1.0 / 255);
    const Ray ray(&ticket, Vector3d(0, 1, 0), Vector3d(0, -1, 1).Normalized(), Ray::PrimaryRay);
    RGBColour colour;
    float transparency = 0.0f;
    trace.TraceOneRay(ray, colour, transparency, 1.0f, false);

    // The count is asserted because the elements are indexed right after it. The indirect light at
    // a point does not depend on the layer, so the second layer can use the stored answers.
    ASSERT_EQ(radiosity.normals.size(), 2u) << "front and back, once each for both layers";
    EXPECT_EQ(radiosity.normals[0], Vector3d(0, 1, 0));
    EXPECT_EQ(radiosity.normals[1], Vector3d(0, -1, 0));
    // The weights: grey(filter x pigment) x opacity x diffuse x adjust.
    EXPECT_NEAR(radiosity.weights[0], 1.0 * 0.5 * (0.5 * 2.0), 1e-9);
    EXPECT_NEAR(radiosity.weights[1], 1.0 * 0.5 * (0.25 * 2.0), 1e-9);
    // Each layer: ambient 0.5 x pigment x (diffuse + back) x adjust x
    // opacity, times cos^2 x 1.25 = 0.625 for brilliance_out 3. The top
    // layer has opacity 0.5 and passes half the light to the opaque bottom
    // one, which reuses both answers.
    const double topLight = 0.5 * (0.5 + 0.25) * 2.0 * 0.5 * 0.625;
    const double below = 0.5 * (0.5 + 0.25) * 2.0 * 1.0 * 0.625 * 0.5;
    const double expected = topLight + below;
    EXPECT_NEAR(colour.red(), expected, 1e-5);
}

TEST(TraceShading, ConservedEnergyDimsTheLayersBelowAReflectingOne)
{
    // The reflecting layer on top, and below five clear layers: a texture
    // of more layers than most keeps its records elsewhere, and the layer
    // must still dim the ones below by its own reflectivity.
    for (int clearLayers : {0, 5})
    {
        for (bool conserve : {true, false})
        {
            qel::Texture_Struct* reflecting = tracetest::PlainTexture(TransColour(0.0f, 0.0f, 0.0f, 0.0f, 1.0f), 0.0f);
            reflecting->Finish->Reflection_Max = reflecting->Finish->Reflection_Min = RGBColour(0.3f);
            reflecting->Finish->Conserve_Energy = conserve ? 1 : 0;
            qel::Texture_Struct* texture = reflecting;
            // Each round puts one more clear layer in front of the stack built so far, so the
            // reflecting layer ends up directly over the opaque white one, at depth 0 or 5. The
            // dimming has to use the reflectivity recorded for that very layer: 1 - 0.3 = 0.7
            // reaches the white.
            for (int i = 0; i < clearLayers; ++i)
                texture = tracetest::Layered(tracetest::PlainTexture(TransColour(0.0f, 0.0f, 0.0f, 0.0f, 1.0f), 0.0f),
                                             texture);
            // The mirror ray finds nothing here and adds no light, so the colour is just what
            // remains of the white layer. The temporary string behind c_str() lives until the end
            // of the whole expression, and so through the call.
            ExpectColour(SeenColour(tracetest::Layered(texture, Opaque(1, 1, 1))), RGBColour(conserve ? 0.7f : 1.0f),
                         (std::to_string(clearLayers) + (conserve ? " clear layers, conserve_energy" : " clear layers"))
                             .c_str());
        }
    }
}

TEST(TraceShading, AnyReflectingLayerSendsTheMirrorRay)
{
    // A floor of two layers, a clear one over an opaque black one, mirrors
    // the camera ray towards a red sphere. Whichever layer reflects, its ray
    // is traced; a metallic term on a layer that does not reflect adds none.
    enum Reflecting
    {
        kNone,
        kTop,
        kBottom,
        kMetallicOnly
    };
    const struct Case
    {
        const char* what;
        Reflecting reflecting;
        // The camera ray meets the floor at (0, 0, 1) and leaves along (0, 1, 1), straight through
        // the sphere's centre at (0, 2, 3). Both floor layers are black or clear, so red can come
        // only from the mirror ray, and full reflection returns it as 1.
        float red;
        std::uint64_t rays;
    } cases[] = {
        {"no layer reflects", kNone, 0.0f, 0},
        {"the top layer reflects", kTop, 1.0f, 1},
        {"the layer below the clear one reflects", kBottom, 1.0f, 1},
        {"metallic without reflection", kMetallicOnly, 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        qel::Texture_Struct* top = tracetest::PlainTexture(TransColour(0.0f, 0.0f, 0.0f, 0.0f, 1.0f), 0.0f);
        qel::Texture_Struct* bottom = tracetest::PlainTexture(TransColour(0.0f), 0.0f);
        // Exactly one layer reflects in these two cases. With the bottom one reflecting, a check
        // of the first layer alone would miss it.
        if (c.reflecting == kTop || c.reflecting == kBottom)
        {
            qel::Finish_Struct& finish = *(c.reflecting == kTop ? top : bottom)->Finish;
            finish.Reflection_Max = finish.Reflection_Min = RGBColour(1.0f);
        }
        if (c.reflecting == kMetallicOnly)
            top->Finish->Reflection_Metallic = bottom->Finish->Reflection_Metallic = 1.0f;

        TestScene scene;
        scene.AddPlane(Vector3d(0.0, 1.0, 0.0), 0.0, tracetest::Layered(top, bottom));
        scene.AddSphere(Vector3d(0.0, 2.0, 3.0), 0.5,
                        tracetest::PlainTexture(TransColour(1.0f, 0.0f, 0.0f, 0.0f, 0.0f)));
        Tracer tracer(scene.data);
        const tracetest::Traced traced = tracer.Shoot(Vector3d(0.0, 1.0, 0.0), Vector3d(0.0, -1.0, 1.0).Normalized());
        EXPECT_NEAR(traced.colour.red(), c.red, 1e-6) << c.what;
        // The ray count tells apart a mirror ray that was never sent and one that returned black,
        // which the colour cannot do.
        EXPECT_EQ(tracer.thread.Stats()[qel::StatReflectedRays].value(), c.rays) << c.what;
    }
}

TEST(TraceShading, FresnelReflectionNeedsAnInterior)
{
    // Fresnel reflection depends on the refractive index, which is kept in the interior. Without
    // one there is no value to work with, so shading has to stop with an error rather than assume
    // an index.
    qel::Texture_Struct* texture = Opaque(1, 1, 1);
    texture->Finish->Reflection_Fresnel = 1;
    try
    {
        SeenColour(texture);
        FAIL() << "fresnel reflection without interior was shaded";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_STREQ(e.what(), "fresnel reflection used with no interior.");
        EXPECT_EQ(e.function(), std::string("qel::Trace::ComputeLightedTexture"));
        // The exception carries only a text and the name of the function; its error code must not
        // be taken as meaningful.
        EXPECT_FALSE(e.codevalid());
    }
}

namespace
{

/// The bits of a colour and a transparency, for comparisons that a
/// difference in the last place fails.
std::vector<std::uint32_t> Bits(const tracetest::Traced& traced)
{
    // The first three words hold the channels and the last the transparency. Comparing bit
    // patterns is stricter than comparing floats: it tells 0 from -0, and a NaN equals itself if
    // its bits agree. memcpy reads the bits without breaking the aliasing rules.
    std::vector<std::uint32_t> bits(4);
    for (int k = 0; k < 3; ++k)
        std::memcpy(&bits[std::size_t(k)], &traced.colour[k], sizeof(float));
    std::memcpy(&bits[3], &traced.transparency, sizeof(float));
    return bits;
}

} // namespace

// A plain pigment with a quick colour is computed like any other (the quick
// colour stays unused without its quality bit), which takes the layer the
// long way through the shading: every layer must come out the same to the
// last bit whichever way it takes.
TEST(TraceShading, OnePlainLayerShadesTheSameEveryWay)
{
    // A setup changes only the fields its row names, on top of the finish that LitTexture starts
    // from, so each row isolates one group of shading terms.
    typedef std::function<void(qel::Finish_Struct&)> FinishSetup;
    const struct
    {
        const char* what;
        FinishSetup finish;
    } finishes[] = {
        {"matte with highlights",
         [](qel::Finish_Struct& f)
         {
             f.Diffuse = 0.7f;
             f.Phong = 0.5f;
             f.Phong_Size = 40.0f;
             f.Specular = 0.3f;
         }},
        {"brilliance and emission",
         [](qel::Finish_Struct& f)
         {
             f.Brilliance = 2.0f;
             f.Emission = RGBColour(0.2f, 0.1f, 0.0f);
         }},
        {"lit from behind", [](qel::Finish_Struct& f) { f.Diffuse_Back = 0.4f; }},
        {"fresnel diffuse", [](qel::Finish_Struct& f) { f.Fresnel = 1; }},
        {"reflection", [](qel::Finish_Struct& f) { f.Reflection_Max = f.Reflection_Min = RGBColour(0.3f); }},
        {"reflection with highlights",
         [](qel::Finish_Struct& f)
         {
             f.Diffuse = 0.7f;
             f.Phong = 0.5f;
             f.Phong_Size = 40.0f;
             f.Reflection_Max = f.Reflection_Min = RGBColour(0.5f);
         }},
        {"reflection falling off, with an exponent",
         [](qel::Finish_Struct& f)
         {
             f.Reflection_Max = RGBColour(0.6f, 0.5f, 0.4f);
             f.Reflection_Min = RGBColour(0.1f);
             f.Reflection_Falloff = 2.0f;
             // The field holds the reciprocal of the exponent, so an exponent of 1.5 is stored as
             // 1 / 1.5.
             f.Inverse_Reflection_Exponent = 1.0f / 1.5f;
         }},
        {"falloff without reflection", [](qel::Finish_Struct& f) { f.Reflection_Falloff = 3.0f; }},
        {"metallic reflection conserving energy",
         [](qel::Finish_Struct& f)
         {
             f.Reflection_Max = f.Reflection_Min = RGBColour(0.4f);
             f.Reflection_Metallic = 0.5f;
             f.Conserve_Energy = 1;
         }},
        {"metallic reflection", [](qel::Finish_Struct& f) { f.Reflection_Metallic = 0.5f; }},
        {"light leaving by brilliance", [](qel::Finish_Struct& f) { f.Brilliance_Out = 2.0f; }},
    };
    const struct
    {
        const char* what;
        TransColour colour;
        bool interior;
        bool version370;
        // The defaults let most rows leave out the last two fields. Only the row before the open
        // sky and the one with an index below 1 need them.
        float ior = 1.5f;
        bool open = false; ///< nothing behind the object
    } pigments[] = {
        {"opaque", TransColour(0.8f, 0.4f, 0.2f, 0.0f, 0.0f), false, false},
        {"opaque glass", TransColour(0.8f, 0.4f, 0.2f, 0.0f, 0.0f), true, false},
        {"filtering, legacy", TransColour(0.8f, 0.4f, 0.2f, 0.4f, 0.0f), false, false},
        {"filtering, 3.7", TransColour(0.8f, 0.4f, 0.2f, 0.4f, 0.0f), false, true},
        {"clear glass", TransColour(0.8f, 0.4f, 0.2f, 0.0f, 0.6f), true, false},
        {"glass too dark to see through", TransColour(0.8f, 0.4f, 0.2f, 0.0f, 0.003f), true, false},
        {"clear glass before the sky", TransColour(0.8f, 0.4f, 0.2f, 0.3f, 0.5f), true, false, 1.5f, true},
        {"glass thinner than air", TransColour(0.8f, 0.4f, 0.2f, 0.0f, 0.6f), true, false, 0.5f},
    };
    // The first ray meets the sphere head on; the sines of the angle of incidence for the others
    // are about 0.89 and 0.93, close to the rim. With an index of 0.5, total reflection begins at
    // a sine of 0.5, so those two take that branch while the first still refracts.
    const Vector3d directions[] = {Vector3d(0, 0, 1), Vector3d(0.15, 0.1, 1), Vector3d(-0.19, 0, 1)};
    // Eleven finishes, eight pigments and three quality settings make 264 combinations, each
    // shaded both ways. Clearing one quality bit at a time checks that the two ways also agree
    // when part of the shading is switched off.
    for (const auto& f : finishes)
        for (const auto& p : pigments)
            for (const qel::QualityFlags quality :
                 {qel::QualityFlags(0x7FC), qel::QualityFlags(0x7FC & ~0x010), qel::QualityFlags(0x7FC & ~0x020)})
            {
                std::vector<std::vector<std::uint32_t>> seen[2];
                for (int longWay = 0; longWay < 2; ++longWay)
                {
                    // Each way gets its own scene and tracer, so nothing cached while shading one
                    // way can reach the other and hide a difference.
                    TestScene scene;
                    scene.data->AmbientLight = RGBColour(0.3f);
                    scene.data->LanguageVersionSet = p.version370;
                    scene.data->LanguageVersion = 370;
                    qel::Texture_Struct* texture = lighttest::LitTexture(p.colour, f.finish);
                    // The ambient term is set after the finish setup has run, so it is the same
                    // for all finishes.
                    texture->Finish->Ambient = RGBColour(0.1f);
                    // This is the only difference between the two scenes. The quick colour is pure
                    // green, unlike the pigments, so it would show clearly if it were used by
                    // mistake.
                    if (longWay == 1)
                        texture->Pigment->Quick_Colour = TransColour(0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
                    qel::Sphere* sphere = scene.AddSphere(Vector3d(0, 0, 5), 1.0, texture);
                    if (p.interior)
                    {
                        sphere->MaterialInterior = std::make_shared<qel::Interior>();
                        sphere->MaterialInterior->IOR = p.ior;
                    }
                    if (!p.open)
                        scene.AddPlane(Vector3d(0, 0, -1), 9.0, Opaque(0.2f, 0.9f, 0.5f));
                    lighttest::AddLight(scene, Vector3d(4, 5, -3));
                    lighttest::AddLight(scene, Vector3d(-2, 1, 12), RGBColour(0.5f));
                    Tracer tracer(scene.data, quality);
                    for (const Vector3d& direction : directions)
                        seen[longWay].push_back(Bits(tracer.Shoot(Vector3d(0, 0, 0), direction)));
                }
                // Each side holds three rays of four words, compared exactly. The quality is
                // printed in hexadecimal so that the cleared bit can be read off the message.
                EXPECT_EQ(seen[0], seen[1]) << f.what << ", " << p.what << ", quality " << std::hex << quality;
            }
}
