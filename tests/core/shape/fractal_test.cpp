// The Julia fractal and its rules: the choice of rules, the bounds, the
// orbit's edge cases, ray marches against sets whose surface is known (with
// c = 0 the quaternion sets are the unit ball and the hypercomplex ones the
// intersection of two cylinders), and the complex functions and duplex
// arithmetic checked against the standard library and each other.
#include "core/shape/fractal.h"

#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/transform.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/hcmplx.h"
#include "core/shape/quatern.h"
#include "core/shape/shape_test_util.h"

using qel::Cmplx;
using qel::Fractal;
using qel::Hypercomplex;
using qel::Intersection;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

std::unique_ptr<Fractal> MakeFractal(std::int32_t algebra, std::int32_t function, const double c[4] = nullptr)
{
    std::unique_ptr<Fractal> f(new Fractal());
    f->Algebra = algebra;
    f->Function = function;
    if (c != nullptr)
        std::copy(c, c + 4, f->JuliaParameter);
    f->SetUp_Fractal();
    return f;
}

const double kZero[4] = {0, 0, 0, 0};

} // namespace

TEST(Fractal, SetUpChoosesTheRulesOrRefusesTheCombination)
{
    struct Case
    {
        std::int32_t algebra, function;
        const std::type_info* rules; ///< null: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {0, 15, &typeid(qel::JuliaFractalRules), nullptr},
        {0, 16, &typeid(qel::Z3FractalRules), nullptr},
        {0, 0, nullptr, "Illegal function: quaternion only supports sqr and cube"},
        {0, 17, nullptr, "Illegal function: quaternion only supports sqr and cube"},
        {1, 0, &typeid(qel::HypercomplexFunctionFractalRules), nullptr},
        {1, 14, &typeid(qel::HypercomplexFunctionFractalRules), nullptr},
        {1, 15, &typeid(qel::HypercomplexFractalRules), nullptr},
        {1, 16, &typeid(qel::HypercomplexZ3FractalRules), nullptr},
        {1, 17, &typeid(qel::HypercomplexReciprocalFractalRules), nullptr},
        {1, 18, &typeid(qel::HypercomplexFractalRules), nullptr},
        {1, -1, &typeid(qel::HypercomplexFractalRules), nullptr},
        {2, 15, nullptr, "Algebra unknown in fractal."},
    };
    for (const Case& c : cases)
    {
        Fractal f;
        f.Algebra = c.algebra;
        f.Function = c.function;
        f.IterationLimit = 7;
        if (c.rules != nullptr)
        {
            EXPECT_EQ(f.SetUp_Fractal(), 7);
            ASSERT_NE(f.Rules, nullptr);
            EXPECT_EQ(typeid(*f.Rules), *c.rules) << c.algebra << "/" << c.function;
            continue;
        }
        try
        {
            f.SetUp_Fractal();
            ADD_FAILURE() << c.algebra << "/" << c.function << " accepted";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.error);
            EXPECT_EQ(std::string(e.function()), "qel::Fractal::SetUp_Fractal");
        }
    }
}

TEST(Fractal, BoundsFollowTheAlgebraAndTheJuliaParameter)
{
    struct Case
    {
        std::int32_t algebra;
        double c[4];
        double radius, exitValue;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}, 1 + 1e-7, (1 + 1e-7) * (1 + 1e-7) + 1e-7},
        {0, {0.3, -0.4, 0, 0}, 1.5 + 1e-7, (1.5 + 1e-7) * (1.5 + 1e-7) + 1e-7},
        {0, {1, 1, 0, 0}, 2, 4 + 1e-7}, // |c| + 1 above 2: held at 2
        {1, {1, 1, 1, 1}, 4, 16},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Fractal> f = MakeFractal(c.algebra, 15, c.c);
        EXPECT_DOUBLE_EQ(f->RadiusSquared, c.radius * c.radius);
        EXPECT_DOUBLE_EQ(f->ExitValue, c.exitValue);
        EXPECT_FLOAT_EQ(f->BBox.Lower[1], float(-c.radius));
        EXPECT_FLOAT_EQ(f->BBox.Size[2], float(2 * c.radius));
    }

    // A transformation keeps the box around the moved sphere.
    std::unique_ptr<Fractal> f = MakeFractal(0, 15, kZero);
    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(5, 0, 0));
    f->Translate(Vector3d(5, 0, 0), &move);
    EXPECT_NEAR(f->BBox.Lower[0], 4.0f, 1e-5);
}

TEST(Fractal, OrbitEdges)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<Fractal> f = MakeFractal(0, 15, kZero);
    f->IterationLimit = 1;
    f->ExitValue = 2.25;
    const qel::FractalStack s = f->Thread_Stack(&thread);

    // One iteration tests q0 only and computes q1 = q0^2 + c.
    const Vector3d p(1.5, 0.5, 0);
    f->JuliaParameter[0] = 0.25;
    EXPECT_FALSE(f->Rules->Iterate(p, f.get(), s)) << "|q0|^2 = 2.5 escapes";
    EXPECT_TRUE(f->Rules->Iterate(Vector3d(1, 1, 0), f.get(), s)) << "|q0|^2 = 2 stays";
    EXPECT_DOUBLE_EQ(s.x[1], 1 - 1 + 0.25);
    EXPECT_DOUBLE_EQ(s.y[1], 2.0);

    // Exactly on the escape bound does not escape.
    f->JuliaParameter[0] = 0;
    EXPECT_TRUE(f->Rules->Iterate(Vector3d(1.5, 0, 0), f.get(), s));
    EXPECT_FALSE(f->Rules->Iterate(Vector3d(1.5000001, 0, 0), f.get(), s));

    // The slice gives the fourth coordinate.
    f->Slice[2] = 0.6, f->Slice[3] = 0.8, f->SliceDistance = 0.4;
    f->Rules->Iterate(Vector3d(0, 0, 1), f.get(), s);
    EXPECT_DOUBLE_EQ(s.w[0], (0.4 - 0.6) / 0.8);
}

TEST(Fractal, IterationStackGrowsToTheLimitOnFirstUse)
{
    qel::TraceThreadData thread(nullptr);
    ASSERT_EQ(thread.Fractal_IStackSize, 0u);
    std::unique_ptr<Fractal> f = MakeFractal(0, 15, kZero);
    f->IterationLimit = 40;
    EXPECT_TRUE(f->Inside(Vector3d(0, 0, 0.5), &thread));
    EXPECT_EQ(thread.Fractal_IStackSize, 41u);
    ASSERT_NE(thread.Fractal_IStack[3], nullptr);

    Fractal::Allocate_Iteration_Stack(thread, 100);
    EXPECT_EQ(thread.Fractal_IStackSize, 101u);
    Fractal::Free_Iteration_Stack(thread);
    EXPECT_EQ(thread.Fractal_IStackSize, 0u);
    EXPECT_EQ(thread.Fractal_IStack[0], nullptr);
}

namespace
{

struct KnownSet
{
    const char* name;
    std::int32_t algebra, function;
    double exponent[2];
    double depthTolerance;
    /// The march never steps beyond the bounding sphere, so a ray that
    /// leaves the set within one step of the sphere's exit finds no exit
    /// hit: the quaternion balls fill their bounding spheres exactly.
    bool exitReached;
    /// The function rules take the normal from the product of f(q_k)
    /// rather than of its derivative: on the axes it is parallel to the
    /// surface normal, but need not face out.
    bool facesOut;
};

// With c = 0: quaternion sets are the unit ball; hypercomplex ones are
// bounded exactly when both duplex parts have modulus 1 at most, which on
// every axis of the slice w = 0 reaches out to 1. The hypercomplex escape
// bound of 16 moves the surface out by about 3e-6.
const KnownSet kKnownSets[] = {
    {"quaternion sqr", 0, 15, {0, 0}, 1e-6, false, true},     {"quaternion cube", 0, 16, {0, 0}, 1e-6, false, true},
    {"hypercomplex sqr", 1, 15, {0, 0}, 1e-5, true, true},    {"hypercomplex cube", 1, 16, {0, 0}, 1e-5, true, true},
    {"hypercomplex pwr 2", 1, 14, {2, 0}, 1e-5, true, false},
};

} // namespace

TEST(Fractal, MarchFindsTheKnownSurfaces)
{
    qel::TraceThreadData thread(nullptr);
    const Vector3d axes[] = {Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1), Vector3d(0, 0, -1)};
    for (const KnownSet& set : kKnownSets)
    {
        std::unique_ptr<Fractal> f(new Fractal());
        f->Algebra = set.algebra;
        f->Function = set.function;
        f->Exponent[0] = set.exponent[0];
        f->Exponent[1] = set.exponent[1];
        std::fill(f->JuliaParameter, f->JuliaParameter + 4, 0.0);
        f->SetUp_Fractal();
        for (const Vector3d& axis : axes)
        {
            // Alone: the nearest hit only, with the normal facing the ray.
            const qel::Ray ray = MakeRay(-3 * axis, axis);
            std::vector<Intersection> hits = AllHits(*f, ray, thread);
            ASSERT_EQ(hits.size(), 1u) << set.name;
            EXPECT_NEAR(hits[0].Depth, 2.0, set.depthTolerance) << set.name;
            EXPECT_NEAR((hits[0].IPoint - ray.Evaluate(hits[0].Depth)).length(), 0, 1e-12);
            ASSERT_TRUE(hits[0].HaveNormal);
            Vector3d normal;
            f->Normal(normal, &hits[0], &thread);
            const double facing = dot(normal, -axis);
            EXPECT_NEAR(set.facesOut ? facing : std::fabs(facing), 1.0, 1e-6) << set.name << ": outward normal";

            EXPECT_TRUE(f->Inside(0.5 * axis, &thread));
            EXPECT_FALSE(f->Inside(1.1 * axis, &thread));

            // A start inside the set reports where the ray leaves it.
            hits = AllHits(*f, MakeRay(Vector3d(0, 0, 0), axis), thread);
            if (!set.exitReached)
            {
                EXPECT_TRUE(hits.empty()) << set.name;
                continue;
            }
            ASSERT_EQ(hits.size(), 1u) << set.name << " from inside";
            EXPECT_NEAR(hits[0].Depth, 1.0, set.depthTolerance) << set.name;
        }
        if (!set.exitReached)
            continue;

        // As a CSG member every crossing is reported, in order along the ray.
        f->TypeBits |= qel::ChildObjectType;
        const std::vector<Intersection> hits = AllHits(*f, MakeRay(Vector3d(0, -3, 0), Vector3d(0, 1, 0)), thread);
        ASSERT_EQ(hits.size(), 2u) << set.name;
        EXPECT_NEAR(hits[0].Depth, 2.0, set.depthTolerance);
        EXPECT_NEAR(hits[1].Depth, 4.0, set.depthTolerance);
    }
}

TEST(Fractal, TransformedMarchReportsDepthsAlongTheGivenRay)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<Fractal> f = MakeFractal(0, 15, kZero);
    qel::Transform scale, move;
    qel::Make_Scaling_Transform(&scale, Vector3d(2, 2, 2));
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 10));
    f->Scale(Vector3d(2, 2, 2), &scale);
    f->Translate(Vector3d(0, 0, 10), &move);

    // Direction of length 4: depths in units of it.
    const std::vector<Intersection> hits = AllHits(*f, qel::Ray(nullptr, Vector3d(0, 0, 0), Vector3d(0, 0, 4)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 2.0, 1e-6);
    EXPECT_NEAR(hits[0].IPoint[2], 8.0, 1e-5);
    EXPECT_NEAR(hits[0].INormal[2], -1.0, 1e-6);
    EXPECT_TRUE(f->Inside(Vector3d(0, 1.9, 10), &thread));

    f->Invert();
    EXPECT_FALSE(f->Inside(Vector3d(0, 1.9, 10), &thread));

    // A copy shares the rules and owns its transform.
    std::unique_ptr<qel::ObjectBase> copy(qel::Duplicate_Object(f.get()));
    const Fractal* c = static_cast<const Fractal*>(copy.get());
    EXPECT_EQ(c->Rules, f->Rules);
    EXPECT_NE(c->ShapeTransform.get(), f->ShapeTransform.get());
    EXPECT_EQ(AllHits(*copy, qel::Ray(nullptr, Vector3d(0, 0, 0), Vector3d(0, 0, 4)), thread).size(), 1u);
}

TEST(Fractal, RaysMissingTheBoundingSphereFindNothing)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<Fractal> f = MakeFractal(0, 15, kZero);
    for (const qel::Ray& ray : {MakeRay(Vector3d(0, 3, -5), Vector3d(0, 0, 1)), // passes beside it
                                MakeRay(Vector3d(0, 0, 5), Vector3d(0, 0, 1))}) // it lies behind
        EXPECT_TRUE(AllHits(*f, ray, thread).empty());
    EXPECT_EQ(thread.Stats()[qel::StatFractalTests].value(), 2u);
    EXPECT_EQ(thread.Stats()[qel::StatFractalSucceeded].value(), 0u);
}

TEST(Fractal, HitsOfAGeneralSetLieOnItsBoundary)
{
    // A connected quaternion set and a hypercomplex one: just before each hit
    // the ray is outside, just after it inside (or the reverse).
    qel::TraceThreadData thread(nullptr);
    const double quaternion[4] = {-0.2, 0.6, 0.2, 0};
    const double hypercomplex[4] = {-0.4, 0.3, 0.1, 0};
    std::unique_ptr<Fractal> sets[] = {MakeFractal(0, 15, quaternion), MakeFractal(1, 15, hypercomplex)};
    for (std::unique_ptr<Fractal>& f : sets)
    {
        f->TypeBits |= qel::ChildObjectType;
        int hits = 0;
        for (int i = 0; i < 12; ++i)
        {
            for (int j = 0; j < 12; ++j)
            {
                const qel::Ray ray = MakeRay(Vector3d(-1.1 + 0.2 * i, -1.1 + 0.2 * j, -3), Vector3d(0.05, 0.02, 1));
                for (const Intersection& hit : AllHits(*f, ray, thread))
                {
                    ++hits;
                    EXPECT_NE(f->Inside(ray.Evaluate(hit.Depth - 1e-5), &thread),
                              f->Inside(ray.Evaluate(hit.Depth + 1e-5), &thread))
                        << "ray " << i << ", " << j << " at " << hit.Depth;
                    EXPECT_NEAR(hit.INormal.length(), 1.0, 1e-9);
                }
            }
        }
        EXPECT_GT(hits, 50);
    }
}

// --------------------------------------------------------------------------
// Complex functions and duplex arithmetic

namespace
{

std::complex<double> Std(const Cmplx& z)
{
    return std::complex<double>(z.x, z.y);
}

Cmplx Apply(qel::ComplexFunction f, const Cmplx& z, const Cmplx& e = Cmplx{0, 0})
{
    Cmplx r{0, 0};
    f(r, z, e);
    return r;
}

} // namespace

TEST(Fractal, ComplexFunctionsMatchTheStandardLibrary)
{
    typedef std::complex<double> C;
    struct Case
    {
        int code;
        std::function<C(C)> expected;
    };
    const Case cases[] = {
        {0, [](C z) { return std::exp(z); }},   {1, [](C z) { return std::log(z); }},
        {2, [](C z) { return std::sin(z); }},   {4, [](C z) { return std::cos(z); }},
        {6, [](C z) { return std::tan(z); }},   {8, [](C z) { return std::sinh(z); }},
        {10, [](C z) { return std::cosh(z); }}, {12, [](C z) { return std::tanh(z); }},
        {3, [](C z) { return std::asin(z); }},  {9, [](C z) { return std::asinh(z); }},
        {7, [](C z) { return std::atan(z); }},  {13, [](C z) { return std::atanh(z); }},
    };
    const Cmplx points[] = {{0.3, 0.4}, {-0.7, 0.2}, {1.5, -0.6}, {0.2, 0}, {0, 0.6}, {-0.4, -1.3}};
    for (const Case& c : cases)
    {
        for (const Cmplx& z : points)
        {
            const C got = Std(Apply(qel::ComplexFunctionTable[c.code], z));
            const C want = c.expected(Std(z));
            EXPECT_NEAR(std::abs(got - want), 0.0, 1e-12) << "function " << c.code << " at " << z.x << ", " << z.y;
        }
    }

    // acos and acosh by their own formulas, on other branches than the
    // standard library's in places: they still invert cos and cosh.
    for (const Cmplx& z : points)
    {
        EXPECT_NEAR(std::abs(std::cos(Std(Apply(qel::Complex_ACos, z))) - Std(z)), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(std::cosh(Std(Apply(qel::Complex_ACosh, z))) - Std(z)), 0.0, 1e-12);
    }

    // The power function, its zero and its underflow.
    const Cmplx e{2.5, -0.5};
    EXPECT_NEAR(std::abs(Std(Apply(qel::Complex_Power, Cmplx{0.3, 0.4}, e)) - std::pow(C(0.3, 0.4), C(2.5, -0.5))), 0.0,
                1e-12);
    const Cmplx zero = Apply(qel::Complex_Power, Cmplx{0, 0}, e);
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
    const Cmplx tiny = Apply(qel::Complex_Power, Cmplx{1e-300, 0}, Cmplx{3, 0});
    EXPECT_EQ(tiny.x, 0.0);
    EXPECT_EQ(tiny.y, 0.0);
}

TEST(Fractal, ComplexFunctionsWithoutAResultLeaveItAlone)
{
    struct Case
    {
        const char* what;
        qel::ComplexFunction f;
        Cmplx z;
    };
    const Case cases[] = {
        {"tan at a pole", qel::Complex_Tan, {M_PI / 2, 0}},
        {"tanh at a pole", qel::Complex_Tanh, {0, M_PI / 2}},
        {"atanh at 1", qel::Complex_ATanh, {1, 0}},
        {"atanh at -1", qel::Complex_ATanh, {-1, 0}},
    };
    for (const Case& c : cases)
    {
        Cmplx r{7, 8};
        c.f(r, c.z, Cmplx{0, 0});
        EXPECT_EQ(r.x, 7.0) << c.what;
        EXPECT_EQ(r.y, 8.0) << c.what;
    }
}

TEST(Fractal, DuplexPowersAreTheHypercomplexSquareAndInverse)
{
    const Hypercomplex qs[] = {{0.3, -0.5, 0.2, 0.7}, {-1.2, 0.1, 0.4, -0.3}, {0.5, 0.5, -0.5, 0.1}};
    for (const Hypercomplex& q : qs)
    {
        Cmplx fl{0, 0}, fr{0, 0};
        Hypercomplex square;
        qel::Hypercomplex_Function(square, fl, fr, q, qel::Complex_Power, Cmplx{2, 0});
        EXPECT_NEAR(square.x, q.x * q.x - q.y * q.y - q.z * q.z + q.w * q.w, 1e-12);
        EXPECT_NEAR(square.y, 2 * (q.x * q.y - q.z * q.w), 1e-12);
        EXPECT_NEAR(square.z, 2 * (q.x * q.z - q.y * q.w), 1e-12);
        EXPECT_NEAR(square.w, 2 * (q.y * q.z + q.x * q.w), 1e-12);

        Hypercomplex inverse, viaDuplex;
        ASSERT_EQ(qel::Hypercomplex_Reciprocal(inverse, q), 0);
        qel::Hypercomplex_Function(viaDuplex, fl, fr, q, qel::Complex_Power, Cmplx{-1, 0});
        EXPECT_NEAR(inverse.x, viaDuplex.x, 1e-12);
        EXPECT_NEAR(inverse.y, viaDuplex.y, 1e-12);
        EXPECT_NEAR(inverse.z, viaDuplex.z, 1e-12);
        EXPECT_NEAR(inverse.w, viaDuplex.w, 1e-12);
    }

    // (1, 0, 0, 1) is a zero divisor: no inverse, result untouched.
    Hypercomplex r{9, 9, 9, 9};
    EXPECT_EQ(qel::Hypercomplex_Reciprocal(r, Hypercomplex{1, 0, 0, 1}), -1);
    EXPECT_EQ(r.x, 9.0);
}

TEST(Fractal, EveryRuleMarchesWithoutFault)
{
    // Every function of the table and the reciprocal, on a set with a
    // non-zero parameter: hits, when there are any, lie on the ray within
    // the bounding sphere and carry unit (or zero) normals.
    qel::TraceThreadData thread(nullptr);
    const double c[4] = {0.2, -0.3, 0.1, 0.05};
    for (std::int32_t function = 0; function <= 17; ++function)
    {
        std::unique_ptr<Fractal> f(new Fractal());
        f->Algebra = 1;
        f->Function = function;
        f->Exponent[0] = 1.5;
        f->Exponent[1] = 0.5;
        std::copy(c, c + 4, f->JuliaParameter);
        f->IterationLimit = 8;
        f->Precision = 0.1;
        f->SetUp_Fractal();
        f->TypeBits |= qel::ChildObjectType;
        for (int i = 0; i < 5; ++i)
        {
            const qel::Ray ray = MakeRay(Vector3d(-5, -1 + 0.5 * i, 0.3), Vector3d(1, 0.1, 0));
            for (const Intersection& hit : AllHits(*f, ray, thread))
            {
                EXPECT_LE((hit.IPoint - f->Center).length(), 4.0 + 1e-9) << "function " << function;
                EXPECT_NEAR((hit.IPoint - ray.Evaluate(hit.Depth)).length(), 0.0, 1e-9);
                const double n = hit.INormal.length();
                EXPECT_TRUE(n == 0.0 || std::fabs(n - 1.0) < 1e-9) << "function " << function;
            }
        }
    }
}
