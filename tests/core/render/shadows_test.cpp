// Shadows: opaque, filtering, untextured and shadowless blockers, the
// tolerance around the lit point and the light, the first-blocker caches,
// "projected_through", the trace-level limit, and area lights sampled at
// their corners and subdivided adaptively.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/render/lighting_test_util.h"
#include "core/shape/triangle.h"

using lighttest::AddLight;
using lighttest::ExpectColour;
using lighttest::LightRay;
using lighttest::LightTracer;
using lighttest::LitTexture;
using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;
using tracetest::TestScene;

namespace
{

/// The lit point is the origin; the light hangs 10 units above it.
const Vector3d kLightAt(0.0, 10.0, 0.0);

const TransColour kOpaque(0.5f, 0.5f, 0.5f, 0.0f, 0.0f);

/// An opaque sphere, flagged as such.
qel::Sphere* AddBlocker(TestScene& scene, const Vector3d& centre, double radius)
{
    qel::Sphere* sphere = scene.AddSphere(centre, radius, LitTexture(kOpaque));
    sphere->Flags |= qel::OpaqueFlag;
    return sphere;
}

/// The light that reaches the origin from the scene's first light.
RGBColour LightAtOrigin(LightTracer& tracer, const Vector3d& point = Vector3d(), unsigned int traceLevel = 1)
{
    const qel::SceneData& scene = *tracer.thread.GetSceneData();
    const qel::LightSource& light = *scene.LightSources.front();
    LightRay lightRay(scene, light, point);
    lightRay.ticket.traceLevel = traceLevel;
    RGBColour colour(1.0f);
    tracer.trace.FilterLightByShadows(light, lightRay.distance, lightRay.ray, point, colour);
    return colour;
}

std::uint64_t Stat(LightTracer& tracer, qel::IntStatsIndex counter)
{
    return tracer.thread.Stats()[counter].value();
}

} // namespace

TEST(Shadows, BlockersBlockOrFilterTheLight)
{
    struct Case
    {
        const char* what;
        std::function<void(TestScene&)> setup;
        RGBColour expected;
    };
    const Case cases[] = {
        {"nothing between", [](TestScene&) {}, RGBColour(1.0f)},
        {"an opaque object", [](TestScene& s) { AddBlocker(s, Vector3d(0, 5, 0), 1.0); }, RGBColour(0.0f)},
        {"an opaque texture on an object not known to be opaque",
         [](TestScene& s) { s.AddSphere(Vector3d(0, 5, 0), 1.0, LitTexture(kOpaque)); }, RGBColour(0.0f)},
        {"a filtering object, once at each of its two surfaces",
         [](TestScene& s)
         { s.AddSphere(Vector3d(0, 5, 0), 1.0, LitTexture(TransColour(1.0f, 0.5f, 0.25f, 0.8f, 0.1f))); },
         RGBColour(0.9f * 0.9f, 0.5f * 0.5f, 0.3f * 0.3f)},
        {"a filter below the bailout",
         [](TestScene& s)
         { s.AddSphere(Vector3d(0, 5, 0), 1.0, LitTexture(TransColour(0.002f, 0.002f, 0.002f, 1.0f, 0.0f))); },
         RGBColour(0.0f)},
        {"an object without a texture", [](TestScene& s) { s.AddSphere(Vector3d(0, 5, 0), 1.0); }, RGBColour(1.0f)},
        {"an object that casts no shadow",
         [](TestScene& s) { AddBlocker(s, Vector3d(0, 5, 0), 1.0)->Flags |= qel::NoShadowFlag; }, RGBColour(1.0f)},
        {"an object off the way", [](TestScene& s) { AddBlocker(s, Vector3d(3, 5, 0), 1.0); }, RGBColour(1.0f)},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        c.setup(scene);
        AddLight(scene, kLightAt);
        LightTracer tracer(scene.data);
        ExpectColour(LightAtOrigin(tracer), c.expected, c.what);
    }
}

TEST(Shadows, AShadowTestThatGrowsTheLightCacheStillFillsTheLitHitsEntry)
{
    TestScene scene;
    scene.AddSphere(Vector3d(0, 5, 0), 1.0, LitTexture(TransColour(1.0f, 0.5f, 0.25f, 0.8f, 0.1f)));
    qel::LightSource* light = AddLight(scene, kLightAt);
    LightTracer tracer(scene.data);

    // The hit is lit at the cache's last level: the filtering object's
    // textures take the next one, which the cache grows to hold.
    const std::size_t last = tracer.trace.lightColourCache.size() - 1;
    tracer.trace.lightColourCacheIndex = int(last);
    qel::RayTreeState ticket(5, 1.0 / 255);
    ticket.traceLevel = 1;
    const qel::Ray eye(&ticket, Vector3d(0, 0, -5), Vector3d(0, 0, 1), qel::Ray::PrimaryRay);
    qel::Finish_Struct finish;
    finish.Diffuse = 1.0f;
    RGBColour colour;
    tracer.trace.AddOneLight(*light, &finish, Vector3d(), eye, Vector3d(0, 1, 0), RGBColour(1.0f), colour, 1.0, nullptr,
                             1.0, 0);

    ASSERT_GT(tracer.trace.lightColourCache.size(), last + 1) << "the cache grew";
    const qel::Trace::LightColourCacheEntry& entry = tracer.trace.lightColourCache[last][0];
    EXPECT_TRUE(entry.tested);
    ExpectColour(entry.colour, RGBColour(0.9f * 0.9f, 0.5f * 0.5f, 0.3f * 0.3f), "the filtered light");
    ExpectColour(colour, entry.colour, "a diffuse term of 1 straight below the light");
}

TEST(Shadows, HitsWithinAToleranceOfThePointOrTheLightDoNotShadow)
{
    struct Case
    {
        double height; ///< of an opaque plane between the origin and the light
        bool shadowed;
    };
    const Case cases[] = {{0.0005, false}, {0.002, true}, {5.0, true}, {9.998, true}, {9.9995, false}};
    for (const Case& c : cases)
    {
        TestScene scene;
        scene.AddPlane(Vector3d(0, 1, 0), -c.height, LitTexture(kOpaque))->Flags |= qel::OpaqueFlag;
        AddLight(scene, kLightAt);
        LightTracer tracer(scene.data);
        ExpectColour(LightAtOrigin(tracer), RGBColour(c.shadowed ? 0.0f : 1.0f), "plane");
        EXPECT_EQ(Stat(tracer, qel::StatShadowRaysSucceeded), c.shadowed ? 1u : 0u) << "at " << c.height;
    }
}

TEST(Shadows, TheRememberedBlockerObeysTheSameTolerances)
{
    // The plane first blocks the light for a point far to the side, whose
    // slanting ray meets it clear of both ends; the origin's answer must
    // not depend on that earlier test.
    const double heights[] = {0.0005, 0.002, 5.0, 9.998, 9.9995};
    for (const double height : heights)
    {
        TestScene scene;
        qel::ObjectBase* plane = scene.AddPlane(Vector3d(0, 1, 0), -height, LitTexture(kOpaque));
        plane->Flags |= qel::OpaqueFlag;
        AddLight(scene, kLightAt);
        LightTracer fresh(scene.data);
        const RGBColour expected = LightAtOrigin(fresh);

        LightTracer primed(scene.data);
        ExpectColour(LightAtOrigin(primed, Vector3d(30, 0, 0)), RGBColour(0.0f), "from the side");
        ASSERT_EQ(primed.trace.lightSourceLevel1ShadowCache[0].object, plane) << "at " << height;
        EXPECT_EQ(LightAtOrigin(primed), expected) << "at " << height;
    }
}

TEST(Shadows, FirstCompleteBlockerIsRememberedForItsLightAndLevel)
{
    TestScene scene;
    qel::Sphere* blocker = AddBlocker(scene, Vector3d(0, 5, 0), 1.0);
    // Filters on the ways from (0, 0, +-8) to the light, clear of the
    // blocker; the second with an opaque object behind it.
    scene.AddSphere(Vector3d(0, 5, 4), 1.0, LitTexture(TransColour(1.0f, 1.0f, 1.0f, 0.5f, 0.0f)));
    scene.AddSphere(Vector3d(0, 5, -4), 1.0, LitTexture(TransColour(1.0f, 1.0f, 1.0f, 0.5f, 0.0f)));
    AddBlocker(scene, Vector3d(0, 8, -1.6), 0.3);
    AddLight(scene, kLightAt);
    LightTracer tracer(scene.data);
    LightAtOrigin(tracer);
    EXPECT_EQ(tracer.trace.lightSourceLevel1ShadowCache[0].object, blocker);
    EXPECT_EQ(tracer.trace.lightSourceOtherShadowCache[0].object, nullptr);
    EXPECT_EQ(Stat(tracer, qel::StatShadowCacheHits), 0u);

    // Tried first the next time: one test, a cache hit.
    EXPECT_EQ(LightAtOrigin(tracer), RGBColour(0.0f));
    EXPECT_EQ(Stat(tracer, qel::StatShadowCacheHits), 1u);
    EXPECT_EQ(Stat(tracer, qel::StatShadowRayTests), 2u);

    // Deeper in the ray tree the other cache serves.
    LightAtOrigin(tracer, Vector3d(), 2);
    EXPECT_EQ(tracer.trace.lightSourceOtherShadowCache[0].object, blocker);

    // A stale entry costs one test of its own and is passed over; neither a
    // filtering object nor a blocker found behind one enters the cache.
    ExpectColour(LightAtOrigin(tracer, Vector3d(0, 0, 8)), RGBColour(0.25f), "through the filter");
    EXPECT_EQ(tracer.trace.lightSourceLevel1ShadowCache[0].object, blocker);
    ExpectColour(LightAtOrigin(tracer, Vector3d(0, 0, -8)), RGBColour(0.0f), "blocked behind the filter");
    EXPECT_EQ(tracer.trace.lightSourceLevel1ShadowCache[0].object, blocker);
}

namespace
{

/// Records every question and refuses the depths in [from, to).
class RecordingCondition : public qel::RayObjectCondition
{
public:
    bool operator()(const qel::Ray&, const qel::ObjectBase* object, double depth) const override
    {
        asked.emplace_back(object, depth);
        const bool refuse = depth >= from && depth < to;
        refusals += refuse ? 1 : 0;
        return !refuse;
    }

    mutable std::vector<std::pair<const qel::ObjectBase*, double>> asked;
    mutable int refusals = 0;
    double from = 0.0, to = 0.0;
};

/// A unit vector perpendicular to the unit vector `v`.
Vector3d Perpendicular(const Vector3d& v)
{
    const Vector3d other = std::fabs(v[0]) < 0.9 ? Vector3d(1, 0, 0) : Vector3d(0, 1, 0);
    return cross(v, other).Normalized();
}

qel::Triangle* NewTriangle(const Vector3d& a, const Vector3d& b, const Vector3d& c, bool smooth = false)
{
    qel::Triangle* triangle = smooth ? new qel::SmoothTriangle() : new qel::Triangle();
    triangle->Vertex1 = a;
    triangle->Vertex2 = b;
    triangle->Vertex3 = c;
    if (smooth)
    {
        auto* s = static_cast<qel::SmoothTriangle*>(triangle);
        s->VertexNormal1 = Vector3d(0.1, 0, 1);
        s->VertexNormal2 = Vector3d(0, 0.1, 1);
        s->VertexNormal3 = Vector3d(0, 0, 1);
    }
    triangle->Compute_Triangle();
    return triangle;
}

} // namespace

TEST(Shadows, RememberedBlockerTestsAsTheObjectsOwnTest)
{
    // The remembered blocker's test against the object's own on rays from
    // everywhere: the same answer, hit, counts and questions to the
    // condition, for the plain shapes tested in line and for those that
    // must keep their own test.
    using Blocker = lighttest::LightingTrace::RememberedBlocker;
    const Vector3d c(1.5, -0.5, 2.0);
    TestScene scene;
    qel::Sphere* ellipsoid = scene.AddSphere(c, 1.0);
    {
        qel::Transform scale;
        qel::Make_Scaling_Transform(&scale, Vector3d(1, 0.5, 2));
        ellipsoid->Scale(Vector3d(1, 0.5, 2), &scale);
    }
    qel::Sphere* clipped = scene.AddSphere(c, 1.0);
    clipped->ClippingObjects.push_back(new qel::Plane()); // keeps y <= 0
    qel::Sphere* bounded = scene.AddSphere(c, 1.0);
    qel::Sphere* bounds = new qel::Sphere();
    bounds->Center = c;
    bounds->Radius = 0.8;
    bounds->Compute_BBox();
    bounded->BoundingObjects.push_back(bounds);
    qel::Plane* turned = scene.AddPlane(Vector3d(0, 1, 0), 0.5);
    {
        qel::Transform turn;
        qel::Make_Axis_Rotation_Transform(&turn, Vector3d(1, 1, 0).Normalized(), 0.7);
        turned->Transform(&turn);
    }
    const Vector3d a(0.5, -1, 2), b(2.5, -0.5, 1.5), d(1.5, 0.5, 2.5);
    struct Case
    {
        const char* name;
        qel::ObjectBase* object;
        Blocker::Shape shape;
        Vector3d normal; ///< of a flat shape, for rays along it; zero for a sphere
        double size;     ///< the rays' scale about c
        bool hit;        ///< whether many rays hit it
    } cases[] = {
        {"sphere", scene.AddSphere(c, 1.0), Blocker::PlainSphere, Vector3d(), 1.0, true},
        {"small sphere", scene.AddSphere(c, 0.01), Blocker::PlainSphere, Vector3d(), 0.01, true},
        {"plane", scene.AddPlane(Vector3d(0.6, 0.8, 0), -0.3), Blocker::PlainPlane, Vector3d(0.6, 0.8, 0), 1.0, true},
        {"triangle", scene.Add(NewTriangle(a, b, d)), Blocker::PlainTriangle, cross(b - a, d - a).Normalized(), 1.0,
         true},
        {"triangle without a plane", scene.Add(NewTriangle(a, b, a + 2.0 * (b - a))), Blocker::PlainTriangle,
         Vector3d(), 1.0, false},
        {"ellipsoid", ellipsoid, Blocker::OwnTest, Vector3d(), 1.0, true},
        {"clipped sphere", clipped, Blocker::OwnTest, Vector3d(), 1.0, true},
        {"bounded sphere", bounded, Blocker::OwnTest, Vector3d(), 1.0, true},
        {"transformed plane", turned, Blocker::OwnTest, Vector3d(), 1.0, true},
        {"smooth triangle", scene.Add(NewTriangle(a, b, d, true)), Blocker::OwnTest, cross(b - a, d - a).Normalized(),
         1.0, true},
    };

    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto direction = [&]()
    { return Vector3d(unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5).Normalized(); };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const Blocker blocker(k.object);
        EXPECT_EQ(blocker.shape, k.shape);
        const double size = k.size;
        LightTracer inLine(scene.data), own(scene.data), probe(scene.data);
        const qel::TrueRayObjectCondition any;
        const auto FirstHit = [&](const Vector3d& origin, const Vector3d& along, qel::Intersection& hit)
        {
            const qel::Ray ray(nullptr, origin, along);
            return probe.trace.IntersectObjectWithin(k.object, hit, ray, qel::kMaxIsectDepth,
                                                     std::numeric_limits<double>::infinity(), &any);
        };
        int hits = 0, refused = 0;
        for (int r = 0; r < 4000; ++r)
        {
            Vector3d origin, along;
            const int way = r % 6;
            switch (way)
            {
            case 0: // from anywhere
                origin = c + 3.0 * size * direction();
                along = direction();
                break;
            case 1: // aimed at the shape
                origin = c + 4.0 * size * direction();
                along = (c + 1.1 * size * unit(random) * direction() - origin).Normalized();
                break;
            case 2: // from inside
                origin = c + 0.9 * size * unit(random) * direction();
                along = direction();
                break;
            case 5: // from just before a surface (the depth windows' lower ends)
            {
                origin = c + 4.0 * size * direction();
                along = (c + 0.9 * size * unit(random) * direction() - origin).Normalized();
                qel::Intersection hit;
                if (FirstHit(origin, along, hit))
                    origin = hit.IPoint - (1e-6 + 2e-4 * unit(random)) * along;
                break;
            }
            default:
            {
                // Grazing: the line passes the centre at a distance whose
                // square lies within 1e-9 of the squared size (at the
                // sphere's tangent limit); a flat shape's rays run almost
                // along it. Half of them start beyond the point of contact.
                const Vector3d towards = k.normal.lengthSqr() > 0.0 ? k.normal : direction();
                const double h2 = (unit(random) - 0.5) * 2e-9;
                const double offset = k.normal.lengthSqr() > 0.0 ? 0.0 : std::sqrt(size * size - h2);
                along = Perpendicular(towards);
                if (k.normal.lengthSqr() > 0.0)
                    along = (along + (unit(random) - 0.5) * 4e-10 * towards).Normalized();
                origin = c + offset * towards + (r % 2 == 0 ? -3.0 : 3.0) * size * along;
                break;
            }
            }
            const bool subsurface = r % 7 == 6 || (way == 5 && r % 4 < 2);
            const qel::Ray ray(nullptr, origin, along, subsurface ? qel::Ray::SubsurfaceRay : qel::Ray::OtherRay);
            // Unlimited, at random, or just at the first hit (which is then out).
            double maxDepth = r % 4 == 0 ? qel::kMaxIsectDepth : 8.0 * size * unit(random);
            qel::Intersection nearest;
            if (r % 4 == 3 && FirstHit(origin, along, nearest))
                maxDepth = nearest.Depth;
            RecordingCondition first, second;
            if (r % 2 == 1)
            {
                first.from = second.from = 5.0 * size * unit(random);
                first.to = second.to = first.from + 2.0 * size * unit(random);
            }

            qel::Intersection fromInLine, fromOwn;
            const bool foundInLine = inLine.trace.IntersectRememberedBlocker(blocker, fromInLine, ray, maxDepth, first);
            const bool foundOwn = own.trace.IntersectObjectWithin(k.object, fromOwn, ray, maxDepth,
                                                                  std::numeric_limits<double>::infinity(), &second);
            ASSERT_EQ(foundInLine, foundOwn) << "ray " << r;
            refused += first.refusals;
            ASSERT_EQ(first.asked, second.asked) << "ray " << r;
            for (int s = 0; s < qel::MaxIntStat; ++s)
                ASSERT_EQ(inLine.thread.Stats()[qel::IntStatsIndex(s)].value(),
                          own.thread.Stats()[qel::IntStatsIndex(s)].value())
                    << "counter " << s << ", ray " << r;
            if (!foundOwn)
                continue;
            ++hits;
            ASSERT_EQ(fromInLine.Depth, fromOwn.Depth) << "ray " << r;
            ASSERT_EQ(fromInLine.IPoint, fromOwn.IPoint) << "ray " << r;
            ASSERT_EQ(fromInLine.Object, fromOwn.Object) << "ray " << r;
            ASSERT_EQ(fromInLine.Csg, fromOwn.Csg) << "ray " << r;
            ASSERT_EQ(fromInLine.Iuv, fromOwn.Iuv) << "ray " << r;
        }
        if (k.hit)
        {
            EXPECT_GE(hits, 200);
            EXPECT_GE(refused, 10);
        }
    }
}

TEST(Shadows, GroupLightsAreNeverCached)
{
    TestScene scene;
    AddBlocker(scene, Vector3d(0, 5, 0), 1.0);
    AddLight(scene, kLightAt, RGBColour(1.0f), [](qel::LightSource& l) { l.GroupLight = true; });
    LightTracer tracer(scene.data);
    LightAtOrigin(tracer);
    LightAtOrigin(tracer);
    EXPECT_EQ(tracer.trace.lightSourceLevel1ShadowCache[0].object, nullptr);
    EXPECT_EQ(Stat(tracer, qel::StatShadowCacheHits), 0u);
}

TEST(Shadows, ProjectedThroughLetsOnlyLightThatPassesTheObject)
{
    struct Case
    {
        const char* what;
        Vector3d through; ///< centre of the unit sphere light must pass
        Vector3d point;
        bool shadowless, blocker, lit;
    };
    const Case cases[] = {
        {"through the object", Vector3d(0, 5, 0), Vector3d(), false, false, true},
        {"past the object", Vector3d(0, 5, 0), Vector3d(3, 0, 0), false, false, false},
        {"the object behind the light", Vector3d(0, 15, 0), Vector3d(), false, false, false},
        {"a blocker still shadows", Vector3d(0, 5, 0), Vector3d(), false, true, false},
        {"a shadowless light is restricted by the projection only", Vector3d(0, 5, 0), Vector3d(), true, true, true},
        {"a shadowless light past the object", Vector3d(0, 5, 0), Vector3d(3, 0, 0), true, false, false},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        if (c.blocker)
            AddBlocker(scene, Vector3d(0, 2, 0), 0.5);
        AddLight(scene, kLightAt, RGBColour(1.0f),
                 [&](qel::LightSource& l)
                 {
                     qel::Sphere* sphere = new qel::Sphere();
                     sphere->Center = c.through;
                     sphere->Radius = 1.0;
                     sphere->Compute_BBox();
                     l.ProjectedThrough.reset(sphere);
                     if (c.shadowless)
                         l.LightType = qel::ShadowlessLightSource;
                 });
        LightTracer tracer(scene.data);
        ExpectColour(LightAtOrigin(tracer, c.point), RGBColour(c.lit ? 1.0f : 0.0f), c.what);
    }
}

TEST(Shadows, BeyondTheMaximumTraceLevelTheLightIsBlocked)
{
    TestScene scene;
    AddLight(scene, kLightAt);
    LightTracer tracer(scene.data);
    const unsigned int max = unsigned(scene.data->MaxTraceLevel);
    ExpectColour(LightAtOrigin(tracer, Vector3d(), max), RGBColour(1.0f), "at the maximum");
    ExpectColour(LightAtOrigin(tracer, Vector3d(), max + 1), RGBColour(0.0f), "beyond it");
    EXPECT_EQ(Stat(tracer, qel::StatShadowRayTests), 1u) << "nothing traced beyond it";
    EXPECT_EQ(tracer.trace.GetHighestTraceLevel(), max);
}

// --------------------------------------------------------------------------
// Area lights

namespace
{

/// An area light over the origin: n x n samples spread over 2 units along
/// x and z, so that the samples of a 2 x 2 light sit at x, z = +-1 and those
/// of a 3 x 3 light at -1, 0 and 1.
void AddAreaLight(TestScene& scene, int n, int adaptive)
{
    AddLight(scene, kLightAt, RGBColour(1.0f),
             [&](qel::LightSource& l)
             {
                 l.SetAreaLight(Vector3d(2, 0, 0), Vector3d(0, 0, 2), n, n);
                 l.AdaptiveLevel = adaptive;
             });
}

/// A small opaque sphere halfway along the way to the sample over (x, z).
void BlockSample(TestScene& scene, double x, double z)
{
    AddBlocker(scene, Vector3d(0.5 * x, 5.0, 0.5 * z), 0.2);
}

} // namespace

TEST(AreaShadow, TwoByTwoLightTestsEachCornerOnceAndAveragesThem)
{
    for (const int adaptive : {0, 100})
    {
        TestScene scene;
        BlockSample(scene, 1, -1);
        BlockSample(scene, 1, 1);
        AddAreaLight(scene, 2, adaptive);
        LightTracer tracer(scene.data);
        ExpectColour(LightAtOrigin(tracer), RGBColour(0.5f), "half the corners blocked");
        EXPECT_EQ(Stat(tracer, qel::StatShadowRayTests), 4u) << "adaptive " << adaptive;
    }
}

TEST(AreaShadow, BlocksAreSubdividedBelowTheAdaptiveLevelOrWhereTheirCornersDiffer)
{
    struct Case
    {
        const char* what;
        int adaptive;
        double x, z; ///< the blocked sample
        double expected;
        std::uint64_t tests;
    };
    const Case cases[] = {
        // Each quarter of the grid has the blocked centre as one corner.
        {"centre missed when the corners agree", 0, 0, 0, 1.0, 4},
        {"centre found below the adaptive level", 1, 0, 0, 0.75, 9},
        {"centre found by default", 100, 0, 0, 0.75, 9},
        // Only the quarter with the blocked corner loses a quarter.
        {"differing corners subdivide", 0, 1, 1, 0.9375, 9},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        BlockSample(scene, c.x, c.z);
        AddAreaLight(scene, 3, c.adaptive);
        LightTracer tracer(scene.data);
        ExpectColour(LightAtOrigin(tracer), RGBColour(float(c.expected)), c.what);
        EXPECT_EQ(Stat(tracer, qel::StatShadowRayTests), c.tests) << c.what;
    }
}

TEST(AreaShadow, WithoutAreaSamplingTheCentreAloneIsTested)
{
    TestScene scene;
    BlockSample(scene, 1, 1);
    AddAreaLight(scene, 3, 100);
    LightTracer tracer(scene.data, 0x7FC & ~0x8);
    ExpectColour(LightAtOrigin(tracer), RGBColour(1.0f), "the centre is clear");
    EXPECT_EQ(Stat(tracer, qel::StatShadowRayTests), 1u);
}
