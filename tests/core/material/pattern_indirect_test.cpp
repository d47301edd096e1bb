// The object, function and pigment patterns: values at known points, what
// they give without their source, per-thread function contexts, and deep
// copies of what they own.
#include "core/material/pattern_indirect.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/image/image.h"
#include "core/material/imagemap.h"
#include "core/material/pigment.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

using qel::Vector2d;
using qel::Vector3d;

namespace
{

/// The unit ball, for inside tests only.
class Ball final : public qel::ObjectBase
{
public:
    // Only Inside has real behaviour in this class. Rays report no intersection and the transforms
    // do nothing, so the ball stays at the origin with radius 1 whatever is done to it.
    Ball() : ObjectBase(0) {}
    ObjectBase* Copy() override { return new Ball(); }
    bool All_Intersections(const qel::Ray&, qel::IntersectionStack&, qel::TraceThreadData*) const override
    {
        return false;
    }
    // The comparison is strict, so a point exactly on the surface counts as outside. The tests
    // stay clear of that case with distances of 0.5 and 2.
    bool Inside(const Vector3d& p, qel::TraceThreadData*) const override { return p.lengthSqr() < 1.0; }
    void Normal(Vector3d&, qel::Intersection*, qel::TraceThreadData*) const override {}
    void Translate(const Vector3d&, const qel::Transform*) override {}
    void Rotate(const Vector3d&, const qel::Transform*) override {}
    void Scale(const Vector3d&, const qel::Transform*) override {}
    void Transform(const qel::Transform*) override {}
    void Compute_BBox() override {}
};

/// The arguments a context has received.
class ArgumentContext final : public qel::GenericFunctionContext
{
public:
    double args[3] = {0, 0, 0};
    // The next free place in args. It has to be set back to 0 before each call, because the
    // context is kept and used again, and a fourth argument would land beyond the array.
    int count = 0;
};

/// f(x, y, z) = x + 10 y + 100 z + offset; counts the contexts it makes.
class SumFunction final : public qel::GenericScalarFunction
{
public:
    // The counter is borrowed, not owned. It has to outlive this function and its clones, which is
    // why the tests declare it before their patterns.
    explicit SumFunction(double offset, int* contextsMade) : mOffset(offset), mContextsMade(contextsMade) {}

    qel::GenericFunctionContext* NewContext(qel::TraceThreadData*) override
    {
        // Counting here lets a test see whether a context was created or an existing one was used
        // again, which the returned values would not show.
        ++*mContextsMade;
        return new ArgumentContext();
    }
    void InitArguments(qel::GenericFunctionContext* context) override
    {
        static_cast<ArgumentContext*>(context)->count = 0;
    }
    void PushArgument(qel::GenericFunctionContext* context, double argument) override
    {
        ArgumentContext* c = static_cast<ArgumentContext*>(context);
        c->args[c->count++] = argument;
    }
    double Execute(qel::GenericFunctionContext* context) override
    {
        const ArgumentContext* c = static_cast<ArgumentContext*>(context);
        // This check runs inside the pattern's own call, so each evaluation also proves that the
        // arguments were reset and that exactly x, y and z were pushed.
        EXPECT_EQ(c->count, 3);
        return c->args[0] + 10.0 * c->args[1] + 100.0 * c->args[2] + mOffset;
    }
    // The clone gets the same offset and the same counter, so contexts made by an original and by
    // its copy are added up in one place.
    GenericCustomFunction* Clone() const override { return new SumFunction(mOffset, mContextsMade); }

private:
    double mOffset;
    int* mContextsMade;
};

class IndirectPatterns : public ::testing::Test
{
protected:
    // Has to stay above the thread, as members are initialised in the order of their declaration
    // and the thread is built from the scene.
    std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    qel::TraceThreadData thread{scene};
};

} // namespace

TEST_F(IndirectPatterns, ObjectPatternTellsInsideFromOutside)
{
    qel::ObjectPattern empty;
    EXPECT_EQ(empty.Evaluate(Vector3d(), nullptr, nullptr, &thread), 0.0);
    EXPECT_EQ(empty.GetDiscreteEntryCount(), 2u);
    EXPECT_EQ(empty.GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Checker));

    qel::ObjectPattern ball;
    // The pattern takes the ball as a raw pointer, and nothing here deletes it. Two patterns must
    // not hold the same object, hence the check below that a clone has a different pointer.
    ball.object = new Ball();
    EXPECT_EQ(ball.Evaluate(Vector3d(0.5, 0, 0), nullptr, nullptr, &thread), 1.0);
    EXPECT_EQ(ball.Evaluate(Vector3d(0, 2, 0), nullptr, nullptr, &thread), 0.0);

    qel::PatternPtr clone = ball.Clone();
    const auto& copy = static_cast<const qel::ObjectPattern&>(*clone);
    EXPECT_NE(copy.object, ball.object);
    EXPECT_EQ(copy.Evaluate(Vector3d(0.5, 0, 0), nullptr, nullptr, &thread), 1.0);
    // Cloning has to cope with a pattern that has no object: the copy holds null as well, with no
    // attempt to copy through the pointer.
    EXPECT_EQ(static_cast<const qel::ObjectPattern&>(*empty.Clone()).object, nullptr);
}

TEST_F(IndirectPatterns, FunctionPatternWrapsValuesAboveOne)
{
    int contexts = 0;
    struct Case
    {
        double offset;
        Vector3d point;
        double expected;
    };
    // The weights 1, 10 and 100 give away any swapped coordinate: 0.25 + 10 × 0.02 + 100 × 0.002 =
    // 0.65. Values above 1 keep their fraction, so 2.25 gives 0.25, but exactly 1 stays 1 and does
    // not drop to 0.
    const Case cases[] = {
        {0.0, Vector3d(0.25, 0.02, 0.002), 0.25 + 0.2 + 0.2},
        {2.25, Vector3d(0, 0, 0), 0.25},
        {1.0, Vector3d(0, 0, 0), 1.0},
        {-0.25, Vector3d(0, 0, 0), 0.75}, // negative values fold in Evaluate
    };
    std::uint32_t slot = 0;
    for (const Case& c : cases)
    {
        qel::FunctionPattern pattern;
        pattern.waveFrequency = 0.0f;
        pattern.function.reset(new SumFunction(c.offset, &contexts));
        // Contexts are kept in the thread by slot, not by pattern. With a shared slot the later
        // patterns would find the first one's context, and the count after the loop would be 1
        // instead of 4.
        pattern.contextSlot = slot++;
        EXPECT_NEAR(pattern.Evaluate(c.point, nullptr, nullptr, &thread), c.expected, 1e-12) << c.offset;
    }
    EXPECT_EQ(contexts, 4);
}

TEST_F(IndirectPatterns, FunctionContextsAreMadeOncePerThreadAndSlot)
{
    int contexts = 0;
    qel::FunctionPattern pattern;
    pattern.function.reset(new SumFunction(0.0, &contexts));
    // A slot above 0 on a fresh thread also tests that the list of contexts grows far enough, to
    // at least four entries.
    pattern.contextSlot = 3;

    const double first = pattern.EvaluateRaw(Vector3d(0.5, 0, 0), nullptr, nullptr, &thread);
    const double second = pattern.EvaluateRaw(Vector3d(0.5, 0, 0), nullptr, nullptr, &thread);
    EXPECT_EQ(first, 0.5);
    EXPECT_EQ(second, first);
    EXPECT_EQ(contexts, 1);
    // An assertion that stops the test, since the next line indexes entry 3 and must not run on a
    // shorter list.
    ASSERT_GE(thread.functionContexts.size(), 4u);
    EXPECT_NE(thread.functionContexts[3], nullptr);

    // A copy clones the function and uses the same slot; another thread
    // makes a context of its own.
    qel::PatternPtr clone = pattern.Clone();
    const auto& copy = static_cast<const qel::FunctionPattern&>(*clone);
    EXPECT_NE(copy.function.get(), pattern.function.get());
    EXPECT_EQ(copy.contextSlot, 3u);
    // The clone's function runs here with the context that the original's function made. This
    // works because both are of the same class and so use the same context type.
    copy.EvaluateRaw(Vector3d(), nullptr, nullptr, &thread);
    EXPECT_EQ(contexts, 1);
    qel::TraceThreadData other(scene);
    copy.EvaluateRaw(Vector3d(), nullptr, nullptr, &other);
    EXPECT_EQ(contexts, 2);

    // A function needs a thread to keep its context in, so a null thread is an error. A pattern
    // without a function gives 0 instead of throwing.
    EXPECT_THROW(pattern.EvaluateRaw(Vector3d(), nullptr, nullptr, nullptr), qel_base::Exception);
    qel::FunctionPattern none;
    EXPECT_EQ(none.EvaluateRaw(Vector3d(), nullptr, nullptr, &thread), 0.0);
}

TEST_F(IndirectPatterns, PigmentPatternIsTheGreyOfItsPigment)
{
    qel::PigmentPattern empty;
    EXPECT_EQ(empty.EvaluateRaw(Vector3d(), nullptr, nullptr, &thread), 0.0);

    struct Case
    {
        qel_base::TransColour colour;
        double expected;
    };
    // The expected greys are float constants widened to double, because the comparison is exact
    // and 0.297 written as a double would differ. The red case has filter and transmit at 0.5 and
    // still gives the full red weight, so transparency does not enter the grey.
    for (const Case& c : {Case{qel_base::TransColour(1, 1, 1, 0, 0), 1.0},
                          Case{qel_base::TransColour(1, 0, 0, 0.5f, 0.5f), double(0.297f)},
                          Case{qel_base::TransColour(0, 0, 1, 0, 0), double(0.114f)}})
    {
        qel::PigmentPattern pattern;
        pattern.pigment = qel::Create_Pigment();
        pattern.pigment->Type = qel::PLAIN_PATTERN;
        pattern.pigment->Colour = c.colour;
        EXPECT_EQ(pattern.EvaluateRaw(Vector3d(), nullptr, nullptr, &thread), c.expected);

        qel::PatternPtr clone = pattern.Clone();
        // The copy must have a pigment of its own, or both patterns would refer to the same one.
        EXPECT_NE(static_cast<const qel::PigmentPattern&>(*clone).pigment, pattern.pigment);
    }

    // A pigment without a colour at the point (off a "once" image) gives 0.
    qel::Image_Map_Struct* map = qel::Create_Image_Map();
    map->image.reset(qel_base::Image::Create(1, 1, qel_base::Image::RGB8));
    map->image->SetRGB(0, 0, 255u, 255u, 255u);
    map->width = map->height = 1;
    map->repeatWidth = map->repeatHeight = 1.0f;
    // Stops the image from repeating. Without it the point at x = 3 would fall on a repeat of the
    // single white pixel and give 1, not the missing colour this case needs.
    map->once = true;
    auto image = std::make_shared<qel::ImagePattern>();
    image->imageMap = map;
    qel::PigmentPattern offImage;
    offImage.pigment = qel::Create_Pigment();
    offImage.pigment->Type = qel::BITMAP_PATTERN;
    offImage.pigment->pattern = image;
    // The point on the image comes first and gives white. It shows that the 0 on the next line
    // comes from leaving the image and not from a map that was set up wrongly.
    EXPECT_EQ(offImage.EvaluateRaw(Vector3d(0.5, 0.5, 0), nullptr, nullptr, &thread), 1.0);
    EXPECT_EQ(offImage.EvaluateRaw(Vector3d(3, 0.5, 0), nullptr, nullptr, &thread), 0.0);
}
