// Isosurface tests: a sphere function against the analytic sphere (hits,
// normals, inside), the box and sphere containers, and the end-of-render
// max_gradient report.
#include "core/shape/isosurface.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/shape_test_util.h"
#include "core/support/coremessenger.h"

namespace
{

using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

// Holds the arguments of one call between PushArgument and Execute. args has room for x, y and z,
// so at most three pushes may follow each InitArguments; count is the slot that the next push
// fills.
struct ArgumentContext : qel::GenericFunctionContext
{
    double args[3] = {0, 0, 0};
    int count = 0;
};

/// F = |p - centre| * scale - radius * scale: a sphere whose gradient length is `scale`.
class SphereFunction final : public qel::GenericScalarFunction
{
public:
    SphereFunction(double radius, double scale = 1.0, bool withSource = true)
        : mRadius(radius), mScale(scale), mWithSource(withSource)
    {
        mSource.fileLine = 7;
    }
    // A fresh context per call keeps the argument state out of the function object itself, so
    // contexts do not disturb one another.
    qel::GenericFunctionContext* NewContext(qel::TraceThreadData*) override { return new ArgumentContext(); }
    // Resets the count alone. Old values stay in args until they are overwritten, and Execute
    // reads all three slots without looking at count, so a full set of three must be pushed before
    // it.
    void InitArguments(qel::GenericFunctionContext* c) override { static_cast<ArgumentContext*>(c)->count = 0; }
    void PushArgument(qel::GenericFunctionContext* c, double a) override
    {
        ArgumentContext* context = static_cast<ArgumentContext*>(c);
        context->args[context->count++] = a;
    }
    // The value is negative inside the sphere, zero on it and positive outside. With radius 0.5
    // and scale 3, the point (0.2, 0, 0) gives (0.2 - 0.5) * 3 = -0.9.
    double Execute(qel::GenericFunctionContext* c) override
    {
        const ArgumentContext* context = static_cast<ArgumentContext*>(c);
        const double r = std::sqrt(context->args[0] * context->args[0] + context->args[1] * context->args[1] +
                                   context->args[2] * context->args[2]);
        return (r - mRadius) * mScale;
    }
    GenericCustomFunction* Clone() const override { return new SphereFunction(mRadius, mScale, mWithSource); }
    // The returned pointer refers to a member, so it is valid only while this function object
    // lives. With withSource false the result is null.
    const qel::FunctionSourceInfo* GetSourceInfo() const override { return mWithSource ? &mSource : nullptr; }

private:
    double mRadius, mScale;
    bool mWithSource;
    qel::FunctionSourceInfo mSource;
};

class RecordingMessenger final : public qel::CoreMessenger
{
public:
    // Pairs of message kind and finished text, in the order they were sent.
    std::vector<std::pair<int, std::string>> sent;
    void SendByKind(int kind, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        Record(kind, format, arguments);
        va_end(arguments);
    }
    // The same recording for the overload that carries a string and three integers ahead of the
    // format; those are dropped, so a test sees the kind and text whichever overload was called.
    void SendByKind(int kind, const qel_base::UCS2String&, std::int64_t, std::int64_t, std::int64_t, const char* format,
                    ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        Record(kind, format, arguments);
        va_end(arguments);
    }

private:
    // Formats at once, because the argument list is valid only during the caller's SendByKind.
    // vsnprintf cuts the text at 1023 characters plus the terminator, so a long message is
    // shortened and cannot overrun the buffer.
    void Record(int kind, const char* format, va_list arguments)
    {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, arguments);
        sent.emplace_back(kind, text);
    }
};

std::unique_ptr<qel::IsoSurface> MakeSphere(double radius, double scale = 1.0)
{
    std::unique_ptr<qel::IsoSurface> iso(new qel::IsoSurface());
    iso->function = std::make_unique<SphereFunction>(radius, scale);
    // The true gradient length equals scale, so this bound lies 10% above it: scale 3 gives 3.3. A
    // test that wants a wrong bound has to overwrite the field afterwards.
    iso->max_gradient = scale * 1.1;
    iso->Compute_BBox();
    return iso;
}

TEST(IsoSurface, SphereFunctionMatchesAnalyticSphere)
{
    qel::TraceThreadData thread(nullptr);
    auto iso = MakeSphere(0.5);
    // Both the entry and the exit are checked below, hence two. The container test leaves this
    // field alone and expects one hit for a ray that crosses the whole box.
    iso->max_trace = 2;
    struct Case
    {
        Vector3d origin, direction;
        double near, far;
    };
    // The last row passes 0.3 above the centre, where half the chord is sqrt(0.25 - 0.09) = 0.4.
    // From z = -2 the sphere is therefore met at depths 1.6 and 2.4.
    const Case cases[] = {{{-3, 0, 0}, {1, 0, 0}, 2.5, 3.5},
                          {{0, 4, 0}, {0, -1, 0}, 3.5, 4.5},
                          {{0, 0.3, -2}, {0, 0, 1}, 2.0 - 0.4, 2.0 + 0.4}};
    for (const Case& c : cases)
    {
        const auto hits = AllHits(*iso, MakeRay(c.origin, c.direction), thread);
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_NEAR(hits[0].Depth, c.near, 2e-3);
        EXPECT_NEAR(hits[1].Depth, c.far, 2e-3);
        qel::Intersection hit = hits[0];
        Vector3d normal;
        iso->Normal(normal, &hit, &thread);
        // The sphere is centred on the origin, so the unit vector to the hit point is its outward
        // normal.
        const Vector3d expected = hit.IPoint.Normalized();
        EXPECT_NEAR(normal[0], expected[0], 5e-3);
        EXPECT_NEAR(normal[1], expected[1], 5e-3);
        EXPECT_NEAR(normal[2], expected[2], 5e-3);
        // Index1 is 0 for a hit on the function's own surface; the hit on the container in the
        // test below has 1.
        EXPECT_EQ(hit.Index1, 0);
    }
    EXPECT_TRUE(AllHits(*iso, MakeRay({-3, 0.7, 0}, {1, 0, 0}), thread).empty());
    EXPECT_GT(thread.Stats()[qel::StatIsosurfaceRoots], 0);
}

TEST(IsoSurface, InsideFollowsFunctionContainerAndInversion)
{
    qel::TraceThreadData thread(nullptr);
    auto iso = MakeSphere(0.5);
    EXPECT_TRUE(iso->Inside(Vector3d(0.2, 0, 0), &thread));
    EXPECT_FALSE(iso->Inside(Vector3d(0.7, 0, 0), &thread));
    EXPECT_FALSE(iso->Inside(Vector3d(3, 0, 0), &thread));
    // Flipping the flag swaps both answers: the point inside the sphere is now outside, and the
    // point beyond the container is now inside.
    iso->Flags ^= qel::InvertedFlag;
    EXPECT_FALSE(iso->Inside(Vector3d(0.2, 0, 0), &thread));
    EXPECT_TRUE(iso->Inside(Vector3d(3, 0, 0), &thread));
}

TEST(IsoSurface, ContainersCapTheShapeWithTheirNormals)
{
    qel::TraceThreadData thread(nullptr);
    // The function is negative over the whole box: the box surface closes it.
    auto iso = MakeSphere(5.0);
    const auto boxHits = AllHits(*iso, MakeRay({-3, 0.2, 0}, {1, 0, 0}), thread);
    ASSERT_EQ(boxHits.size(), 1u);
    // The ray starts at x = -3 and the box face lies at x = -1, which gives depth 2. A container
    // hit is held to 1e-9, while roots of the function are allowed 2e-3.
    EXPECT_NEAR(boxHits[0].Depth, 2.0, 1e-9);
    EXPECT_EQ(boxHits[0].Index1, 1);
    qel::Intersection hit = boxHits[0];
    Vector3d normal;
    iso->Normal(normal, &hit, &thread);
    EXPECT_DOUBLE_EQ(normal[0], -1.0);

    iso->container = std::make_shared<qel::ContainedBySphere>(Vector3d(0, 0, 0), 2.0);
    // The bounds come from the container, so they must be computed again after it is replaced:
    // radius 2 gives the lower corner -2 and the size 4. The function of radius 5 is still
    // negative throughout, so the cap is met at y = -2, depth 3.
    iso->Compute_BBox();
    EXPECT_FLOAT_EQ(iso->BBox.Lower[0], -2.0f);
    EXPECT_FLOAT_EQ(iso->BBox.Size[1], 4.0f);
    const auto sphereHits = AllHits(*iso, MakeRay({0, -5, 0}, {0, 1, 0}), thread);
    ASSERT_EQ(sphereHits.size(), 1u);
    EXPECT_NEAR(sphereHits[0].Depth, 3.0, 1e-9);
    hit = sphereHits[0];
    iso->Normal(normal, &hit, &thread);
    EXPECT_NEAR(normal[1], -1.0, 1e-9);

    // "open": no cap, and a ray starting inside finds where it leaves.
    auto open = MakeSphere(0.5);
    open->capped = false;
    // The box begins at x = -0.2, where the function is already negative (0.2 - 0.5 = -0.3).
    // Without a cap that entry gives no hit, and the first one is the exit at x = 0.5, depth 3.5.
    open->container = std::make_shared<qel::ContainedByBox>(Vector3d(-0.2, -1, -1), Vector3d(1, 1, 1));
    const auto leaving = AllHits(*open, MakeRay({-3, 0, 0}, {1, 0, 0}), thread);
    ASSERT_EQ(leaving.size(), 1u);
    EXPECT_NEAR(leaving[0].Depth, 3.5, 2e-3);
}

TEST(IsoSurface, TransformedSurfaceAndCopies)
{
    qel::TraceThreadData thread(nullptr);
    auto iso = MakeSphere(0.5);
    qel::Transform* move = qel::NewTransform();
    qel::Make_Translation_Transform(move, Vector3d(10, 0, 0));
    iso->Translate(Vector3d(10, 0, 0), move);
    qel::DeleteTransform(move);
    EXPECT_FLOAT_EQ(iso->BBox.Lower[0], 9.0f);
    std::unique_ptr<qel::ObjectBase> copy(iso->Copy());
    const auto hits = AllHits(*copy, MakeRay({0, 0, 0}, {1, 0, 0}), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 9.5, 2e-3);
    EXPECT_TRUE(static_cast<qel::IsoSurface&>(*copy).is_copy);
}

TEST(IsoSurface, GradientReportWarnsAsTheBoundDeserves)
{
    struct Case
    {
        double scale, given;
        const char* expected; // nullptr: no message
    };
    const Case cases[] = {
        {3.0, 1.0, "may contain holes"}, // bound too small
        {1.0, 30.0, "faster rendering"}, // bound much too large
        {1.0, 1.0, nullptr},             // about right
    };
    for (const Case& c : cases)
    {
        qel::TraceThreadData thread(nullptr);
        auto iso = MakeSphere(0.5, c.scale);
        // Replaces the fitting bound from MakeSphere with the one under test. c.scale is the
        // gradient that the rays will really meet.
        iso->max_gradient = c.given;
        // Unequal end values, so that even a pruned search sees a gradient.
        iso->container = std::make_shared<qel::ContainedByBox>(Vector3d(-1, -1, -1), Vector3d(3, 1, 1));
        // y runs from -0.4 to 0.36 at z = 0.1, so each ray passes within about 0.41 of the centre
        // and crosses the sphere of radius 0.5.
        for (int i = 0; i < 20; ++i)
            AllHits(*iso, MakeRay({-3, -0.4 + 0.04 * i, 0.1}, {1, 0, 0}), thread);
        // The copy is made after the rays were traced and reports to a messenger of its own. It
        // must stay silent, so that a surface and its copies do not repeat one warning.
        std::unique_ptr<qel::ObjectBase> copy(iso->Copy());
        RecordingMessenger copyMessages, messages;
        static_cast<qel::IsoSurface&>(*copy).SendGradientMessages(copyMessages);
        iso->SendGradientMessages(messages);
        EXPECT_TRUE(copyMessages.sent.empty());
        if (c.expected == nullptr)
        {
            EXPECT_TRUE(messages.sent.empty()) << c.given;
            continue;
        }
        ASSERT_EQ(messages.sent.size(), 1u) << c.given;
        EXPECT_EQ(messages.sent[0].first, qel::CoreMessenger::Warning);
        EXPECT_NE(messages.sent[0].second.find(c.expected), std::string::npos) << messages.sent[0].second;
    }
}

} // namespace
