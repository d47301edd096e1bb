// Parametric surface tests: known answers of the interval bounds, a plane
// patch and a sphere hit at the right depth with the right normal and
// surface coordinates, misses and the container's depth window, clipping
// of the nearest hit, and the parse-time precomputation (same hits, fewer
// evaluations, shared by copies, refused depths).
#include "core/math/constants.h"
#include "core/shape/parametric.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/transform.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/shape_test_util.h"

namespace
{

using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

using qel::kPi;

struct ArgumentContext : qel::GenericFunctionContext
{
    double args[3] = {0, 0, 0};
    unsigned count = 0;
};

/// A function of (u, v) given as a lambda; counts its evaluations.
class UVFunction final : public qel::GenericScalarFunction
{
public:
    using Body = std::function<double(double, double)>;
    UVFunction(Body body, std::shared_ptr<long> evaluations) : mBody(std::move(body)), mEvaluations(evaluations) {}
    qel::GenericFunctionContext* NewContext(qel::TraceThreadData*) override { return new ArgumentContext(); }
    void InitArguments(qel::GenericFunctionContext* c) override { static_cast<ArgumentContext*>(c)->count = 0; }
    void PushArgument(qel::GenericFunctionContext* c, double a) override
    {
        ArgumentContext* context = static_cast<ArgumentContext*>(c);
        if (context->count < 3)
            context->args[context->count++] = a;
    }
    double Execute(qel::GenericFunctionContext* c) override
    {
        const ArgumentContext* context = static_cast<ArgumentContext*>(c);
        ++*mEvaluations;
        return mBody(context->args[0], context->args[1]);
    }
    GenericCustomFunction* Clone() const override { return new UVFunction(mBody, mEvaluations); }

private:
    Body mBody;
    std::shared_ptr<long> mEvaluations;
};

struct Surface
{
    std::unique_ptr<qel::Parametric> shape{new qel::Parametric()};
    std::shared_ptr<long> evaluations = std::make_shared<long>(0);

    Surface(UVFunction::Body x, UVFunction::Body y, UVFunction::Body z, Vector2d low, Vector2d high,
            double gradient = 1.0)
    {
        shape->functions[0] = std::make_unique<UVFunction>(std::move(x), evaluations);
        shape->functions[1] = std::make_unique<UVFunction>(std::move(y), evaluations);
        shape->functions[2] = std::make_unique<UVFunction>(std::move(z), evaluations);
        shape->u_min = low[0];
        shape->v_min = low[1];
        shape->u_max = high[0];
        shape->v_max = high[1];
        shape->max_gradient = gradient;
        shape->Compute_BBox();
    }
};

/// x = u, y = v, z = height over (-1, -1)..(1, 1).
Surface PlanePatch(double height = 0.0)
{
    return Surface([](double u, double) { return u; }, [](double, double v) { return v; },
                   [height](double, double) { return height; }, Vector2d(-1, -1), Vector2d(1, 1));
}

/// The sphere of radius r about the origin, normals outward.
Surface ParametricSphere(double r)
{
    return Surface([r](double u, double v) { return r * std::cos(u) * std::sin(v); },
                   [r](double, double v) { return r * std::cos(v); },
                   [r](double u, double v) { return r * std::sin(u) * std::sin(v); }, Vector2d(0, 0),
                   Vector2d(2 * kPi, kPi));
}

/// The open cylinder of radius r about the y axis.
Surface Cylinder(double r)
{
    return Surface([r](double u, double) { return r * std::cos(u); }, [](double, double v) { return v; },
                   [r](double u, double) { return r * std::sin(u); }, Vector2d(0, -1), Vector2d(2 * kPi, 1));
}

TEST(Parametric, IntervalBoundsFollowCornersAndGradient)
{
    auto evaluations = std::make_shared<long>(0);
    struct Case
    {
        const char* name;
        UVFunction::Body body;
        Vector2d lower, upper;
        double offset, gradient, low, high;
    };
    const Case cases[] = {
        // Constant: widened by half of each side times the gradient.
        {"constant", [](double, double) { return 2.0; }, {0, 0}, {1, 0.5}, 0.0, 1.0, 1.25, 2.75},
        // Linear in u at the gradient bound: exact along u, widened along v.
        {"linear", [](double u, double) { return u; }, {0, 0}, {1, 1}, 0.001, 1.0, -0.501, 1.499},
        // A gradient bound below the corner difference adds nothing.
        {"steep", [](double u, double v) { return 10 * u + 10 * v; }, {0, 0}, {1, 1}, 0.0, 1.0, 0.0, 20.0},
    };
    for (const Case& c : cases)
    {
        UVFunction function(c.body, evaluations);
        std::unique_ptr<qel::GenericFunctionContext> context(function.NewContext(nullptr));
        double low = 0, high = 0;
        qel::Parametric::Evaluate_Interval(&function, context.get(), c.offset, c.lower, c.upper, c.gradient, low, high);
        EXPECT_NEAR(low, c.low, 1e-12) << c.name;
        EXPECT_NEAR(high, c.high, 1e-12) << c.name;
    }
}

TEST(Parametric, PlanePatchHitsAtDepthWithNormalAndCoordinates)
{
    qel::TraceThreadData thread(nullptr);
    Surface plane = PlanePatch();
    struct Case
    {
        Vector3d origin, direction;
    };
    const Case cases[] = {{{0.3, -0.2, -3}, {0, 0, 1}}, {{-0.3, 0.1, -2}, {0.2, 0.1, 1}}, {{0.5, 0.5, 4}, {0, 0, -1}}};
    for (const Case& c : cases)
    {
        const qel::Ray ray = MakeRay(c.origin, c.direction);
        const auto hits = AllHits(*plane.shape, ray, thread);
        ASSERT_EQ(hits.size(), 1u);
        const double expected = -c.origin[2] / ray.Direction[2];
        EXPECT_NEAR(hits[0].Depth, expected, 5e-3);
        const Vector3d point = ray.Evaluate(expected);
        // The coordinates are those of the leaf's lower corner.
        Vector2d uv;
        qel::Intersection hit = hits[0];
        plane.shape->UVCoord(uv, &hit, &thread);
        EXPECT_NEAR(uv[0], point[0], 5e-3);
        EXPECT_NEAR(uv[1], point[1], 5e-3);
        Vector3d normal;
        plane.shape->Normal(normal, &hit, &thread);
        EXPECT_NEAR(normal[2], 1.0, 1e-9);
    }
    EXPECT_GT(thread.Stats()[qel::StatParametricSucceeded], 0u);
}

TEST(Parametric, HitPointLiesWithinTheLeafBoundsOfEveryAxis)
{
    // Rays nearly along x: the z bounds of a leaf span a long stretch of
    // such a ray, so the hit is where the intervals of all axes overlap,
    // within a few accuracy of the surface.
    qel::TraceThreadData thread(nullptr);
    Surface sphere = ParametricSphere(0.8);
    const Vector3d origins[] = {{3, 0.2, 0.1}, {-3, 0.1, -0.3}, {0.2, 3, 0.05}};
    for (const Vector3d& origin : origins)
    {
        const auto hits = AllHits(*sphere.shape, MakeRay(origin, Vector3d(0.05, 0.02, 0) - origin), thread);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NEAR(hits[0].IPoint.length(), 0.8, 3e-3);
    }
}

TEST(Parametric, SphereMatchesTheAnalyticNearestHitAndOutwardNormal)
{
    qel::TraceThreadData thread(nullptr);
    Surface sphere = ParametricSphere(0.8);
    const Vector3d origins[] = {{0, 0, -3}, {3, 0.2, 0.1}, {-1, 2, -2}, {0.3, -3, 0.4}};
    for (const Vector3d& origin : origins)
    {
        const qel::Ray ray = MakeRay(origin, Vector3d(0, 0, 0) - origin + Vector3d(0.05, 0.02, 0));
        const auto hits = AllHits(*sphere.shape, ray, thread);
        ASSERT_EQ(hits.size(), 1u);
        // Nearest root of |O + tD| = r.
        const double b = qel::dot(ray.Origin, ray.Direction);
        const double expected = -b - std::sqrt(b * b - ray.Origin.lengthSqr() + 0.64);
        EXPECT_NEAR(hits[0].Depth, expected, 1e-2);
        qel::Intersection hit = hits[0];
        Vector3d normal;
        sphere.shape->Normal(normal, &hit, &thread);
        EXPECT_NEAR(normal.length(), 1.0, 1e-9);
        EXPECT_GT(qel::dot(normal, hit.IPoint.Normalized()), 0.99);
    }
}

TEST(Parametric, MissesOutsideTheSurfaceAndTheContainerWindow)
{
    qel::TraceThreadData thread(nullptr);
    Surface sphere = ParametricSphere(0.5);
    const qel::Ray misses[] = {
        MakeRay({0.8, 0, -3}, {0, 0, 1}),     // inside the container, beside the sphere
        MakeRay({0, 3, -3}, {0, 0, 1}),       // beside the container
        MakeRay({0, 0, -3}, {0, 0, -1}),      // away from it
        MakeRay({0.6, 0, -3}, {0, 1e-12, 1}), // x parallel and outside the sphere's x bounds
    };
    for (const qel::Ray& ray : misses)
        EXPECT_TRUE(AllHits(*sphere.shape, ray, thread).empty());

    // The search starts 4 accuracy into the container: a surface nearer
    // than that to where the window starts is not found.
    Surface nearExit = PlanePatch(0.9995);
    EXPECT_TRUE(AllHits(*nearExit.shape, MakeRay({0, 0, 0.999}, {0, 0, 1}), thread).empty());
    EXPECT_EQ(AllHits(*nearExit.shape, MakeRay({0, 0, 0.5}, {0, 0, 1}), thread).size(), 1u);
}

TEST(Parametric, SphereContainerNeverReportsHitsBehindTheRay)
{
    qel::TraceThreadData thread(nullptr);
    for (double height : {-0.5, 0.5})
    {
        Surface plane = PlanePatch(height);
        plane.shape->container = std::make_shared<qel::ContainedBySphere>(Vector3d(0, 0, 0), 1.0);
        plane.shape->Compute_BBox();
        const auto hits = AllHits(*plane.shape, MakeRay({0.1, 0.1, 0}, {0, 0, 1}), thread);
        if (height < 0)
            EXPECT_TRUE(hits.empty());
        else
        {
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_NEAR(hits[0].Depth, 0.5, 5e-3);
        }
    }
}

TEST(Parametric, OnlyTheNearestHitCountsAndClippingCanRemoveIt)
{
    qel::TraceThreadData thread(nullptr);
    Surface cylinder = Cylinder(0.5);
    const qel::Ray ray = MakeRay({0.05, 0, -3}, {0, 0, 1});
    const auto hits = AllHits(*cylinder.shape, ray, thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 3.0 - std::sqrt(0.25 - 0.0025), 1e-2);

    // Clipped to z >= 0: the near wall is cut away and the far one is not
    // looked for.
    shapetest::ScriptedShape clip;
    clip.insideLower = Vector3d(-10, -10, 0);
    clip.insideUpper = Vector3d(10, 10, 10);
    cylinder.shape->ClippingObjects.push_back(&clip);
    EXPECT_TRUE(AllHits(*cylinder.shape, ray, thread).empty());
    cylinder.shape->ClippingObjects.clear();
}

TEST(Parametric, TransformedSurfaceAndCopies)
{
    qel::TraceThreadData thread(nullptr);
    Surface sphere = ParametricSphere(0.5);
    qel::Transform* move = qel::NewTransform();
    qel::Make_Translation_Transform(move, Vector3d(10, 0, 0));
    sphere.shape->Translate(Vector3d(10, 0, 0), move);
    qel::DeleteTransform(move);
    EXPECT_NEAR(sphere.shape->BBox.Lower[0], 9.0f, 1e-5);

    std::unique_ptr<qel::ObjectBase> copy(sphere.shape->Copy());
    const qel::ObjectBase* objects[] = {sphere.shape.get(), copy.get()};
    for (const qel::ObjectBase* object : objects)
    {
        const auto hits = AllHits(*object, MakeRay({10, 0, -3}, {0, 0, 1}), thread);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NEAR(hits[0].Depth, 2.5, 1e-2);
        qel::Intersection hit = hits[0];
        Vector3d normal;
        object->Normal(normal, &hit, &thread);
        EXPECT_NEAR(normal[2], -1.0, 1e-3);
    }
    EXPECT_FALSE(sphere.shape->Inside(Vector3d(10, 0, 0), &thread));
    EXPECT_EQ(sphere.shape->Invert(), sphere.shape.get());
}

TEST(Parametric, PrecomputedBoundsGiveTheSameHitsWithFewerEvaluations)
{
    qel::TraceThreadData thread(nullptr);
    Surface plain = ParametricSphere(0.8);
    Surface fast = ParametricSphere(0.8);
    ArgumentContext context;
    fast.shape->Precompute_Parametric_Values(7, 8, &context);
    ASSERT_NE(fast.shape->precomputed, nullptr);
    EXPECT_EQ(fast.shape->precompute_leaf_start, 128);

    const Vector3d origins[] = {{0, 0, -3}, {2, 1, 0.5}, {0.9, 3, 0}};
    for (const Vector3d& origin : origins)
    {
        const qel::Ray ray = MakeRay(origin, -origin);
        *plain.evaluations = 0;
        *fast.evaluations = 0;
        const auto expected = AllHits(*plain.shape, ray, thread);
        const auto hits = AllHits(*fast.shape, ray, thread);
        ASSERT_EQ(hits.size(), 1u);
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_DOUBLE_EQ(hits[0].Depth, expected[0].Depth);
        EXPECT_EQ(hits[0].Iuv[0], expected[0].Iuv[0]);
        EXPECT_LT(*fast.evaluations, *plain.evaluations);
    }

    // Copies share the record; the last one frees it.
    {
        std::unique_ptr<qel::ObjectBase> copy(fast.shape->Copy());
        EXPECT_EQ(static_cast<qel::Parametric*>(copy.get())->precomputed, fast.shape->precomputed);
        EXPECT_EQ(fast.shape->precomputed.use_count(), 2);
    }
    EXPECT_EQ(fast.shape->precomputed.use_count(), 1);
}

TEST(Parametric, PrecomputationKeepsOnlyTheNamedFunctionsAndRefusesBadDepths)
{
    Surface sphere = ParametricSphere(0.8);
    ArgumentContext context;
    sphere.shape->Precompute_Parametric_Values(1 | 4, 1, &context);
    const qel::ParametricPrecomputation& record = *sphere.shape->precomputed;
    EXPECT_EQ(record.flags, 5);
    EXPECT_NE(record.low[0], nullptr);
    EXPECT_EQ(record.low[1], nullptr);
    EXPECT_NE(record.high[2], nullptr);
    EXPECT_LE(record.low[0][1], -0.8);
    EXPECT_GE(record.high[2][1], 0.8);

    for (int depth : {0, 21, -5})
    {
        try
        {
            sphere.shape->Precompute_Parametric_Values(1, depth, &context);
            ADD_FAILURE() << "depth " << depth << " accepted";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Precompute: invalid depth");
        }
    }
}

TEST(Parametric, TinyAccuracyStaysWithinThePendingList)
{
    // Far more levels than the list holds: the search ends at its room and
    // still finds the surface.
    qel::TraceThreadData thread(nullptr);
    Surface plane = PlanePatch();
    plane.shape->u_min = plane.shape->v_min = -1000;
    plane.shape->u_max = plane.shape->v_max = 1000;
    plane.shape->accuracy = 1e-9;
    const auto hits = AllHits(*plane.shape, MakeRay({0.3, 0.2, -3}, {0.01, 0, 1}), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 3.0, 1e-2);
}

} // namespace
