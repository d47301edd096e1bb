// Polynomial surfaces: the term order, setting coefficients, the sphere as a
// second-order surface (two hits, grazing, misses), surfaces of orders 3 to
// 35 with known hits through the expansion and both root finders, a ray
// along which the polynomial becomes linear, the object-space root window,
// evaluation and gradient against direct sums and differences, the inside
// limit, normals, boxes and copies.
#include "core/shape/poly.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/polynomialsolver.h"
#include "core/math/transform.h"
#include "core/shape/box.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::Poly;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

class PolyTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};

    std::vector<double> Depths(const qel::ObjectBase& shape, const Vector3d& origin, const Vector3d& direction)
    {
        std::vector<double> depths;
        for (const Intersection& hit : AllHits(shape, MakeRay(origin, direction), thread))
            depths.push_back(hit.Depth);
        std::sort(depths.begin(), depths.end());
        return depths;
    }
};

/// A polynomial in x, y, z as a map from powers to coefficients, for
/// building surfaces as products of simple factors.
struct TermPolynomial
{
    std::map<std::array<int, 3>, double> terms;

    /// |X − centre|² − radius².
    static TermPolynomial Sphere(const Vector3d& centre, double radius)
    {
        TermPolynomial s;
        double constant = -radius * radius;
        for (int a = 0; a < 3; ++a)
        {
            std::array<int, 3> square{}, linear{};
            square[a] = 2;
            linear[a] = 1;
            s.terms[square] += 1;
            s.terms[linear] += -2 * centre[a];
            constant += centre[a] * centre[a];
        }
        s.terms[{0, 0, 0}] += constant;
        return s;
    }

    /// x − c.
    static TermPolynomial Plane(double c)
    {
        TermPolynomial s;
        s.terms[{1, 0, 0}] = 1;
        s.terms[{0, 0, 0}] = -c;
        return s;
    }

    friend TermPolynomial operator*(const TermPolynomial& f, const TermPolynomial& g)
    {
        TermPolynomial h;
        for (const auto& s : f.terms)
            for (const auto& t : g.terms)
                h.terms[{s.first[0] + t.first[0], s.first[1] + t.first[1], s.first[2] + t.first[2]}] +=
                    s.second * t.second;
        return h;
    }

    void Store(Poly& poly) const
    {
        for (const auto& t : terms)
            ASSERT_TRUE(poly.Set_Coefficient(t.first[0], t.first[1], t.first[2], t.second));
    }
};

/// The unit sphere of order 2: x² + y² + z² − 1.
std::unique_ptr<Poly> MakeSphere()
{
    std::unique_ptr<Poly> p(new Poly(2));
    p->Set_Coefficient(2, 0, 0, 1);
    p->Set_Coefficient(0, 2, 0, 1);
    p->Set_Coefficient(0, 0, 2, 1);
    p->Set_Coefficient(0, 0, 0, -1);
    return p;
}

/// The direct sum over every term, for comparison.
double DirectValue(const Poly& poly, const Vector3d& p)
{
    double sum = 0;
    const int n = poly.Order;
    for (int a = 0; a <= n; ++a)
        for (int b = 0; a + b <= n; ++b)
            for (int c = 0; a + b + c <= n; ++c)
                sum += poly.Coeffs[Poly::Term_Index(n, a, b, c)] * std::pow(p[0], a) * std::pow(p[1], b) *
                       std::pow(p[2], c);
    return sum;
}

} // namespace

TEST(PolyTerms, OrderOfTheCoefficients)
{
    // Order 3: x³, x²y, x²z, x², xy², xyz, xy, xz², xz, x, y³, y²z, y², yz², yz, y, z³, z², z, 1.
    const int order3[20][3] = {{3, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 0, 0}, {1, 2, 0}, {1, 1, 1}, {1, 1, 0},
                               {1, 0, 2}, {1, 0, 1}, {1, 0, 0}, {0, 3, 0}, {0, 2, 1}, {0, 2, 0}, {0, 1, 2},
                               {0, 1, 1}, {0, 1, 0}, {0, 0, 3}, {0, 0, 2}, {0, 0, 1}, {0, 0, 0}};
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(Poly::Term_Index(3, order3[i][0], order3[i][1], order3[i][2]), i);
    EXPECT_EQ(Poly::Term_Index(2, 0, 2, 0), 4u);
    EXPECT_EQ(Poly::Term_Index(2, 0, 0, 2), 7u);

    const int orders[] = {2, 3, 4, 35};
    const std::size_t counts[] = {10, 20, 35, 8436};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Poly::Coefficient_Count(orders[i]), counts[i]);
        EXPECT_EQ(Poly(orders[i]).Coeffs.size(), counts[i]);
        EXPECT_EQ(Poly::Term_Index(orders[i], 0, 0, 0), counts[i] - 1) << "the constant comes last";
    }

    EXPECT_THROW(Poly(0), qel_base::Exception);
    EXPECT_THROW(Poly(36), qel_base::Exception);
}

TEST(PolyTerms, SetCoefficientRefusesPowersOutOfRange)
{
    Poly p(2);
    struct Case
    {
        int a, b, c;
        bool accepted;
        std::size_t index;
    } cases[] = {
        {0, 0, 0, true, 9},  {2, 0, 0, true, 0},   {0, 1, 1, true, 5},   {1, 1, 1, false, 0},
        {3, 0, 0, false, 0}, {-1, 1, 0, false, 0}, {0, -1, 2, false, 0}, {0, 0, -1, false, 0},
    };
    for (const Case& k : cases)
    {
        std::fill(p.Coeffs.begin(), p.Coeffs.end(), 0.0);
        EXPECT_EQ(p.Set_Coefficient(k.a, k.b, k.c, 7.0), k.accepted) << k.a << k.b << k.c;
        const long stored = std::count(p.Coeffs.begin(), p.Coeffs.end(), 7.0);
        EXPECT_EQ(stored, k.accepted ? 1 : 0);
        if (k.accepted)
        {
            EXPECT_EQ(p.Coeffs[k.index], 7.0);
        }
    }
}

TEST_F(PolyTest, SecondOrderSphere)
{
    std::unique_ptr<Poly> sphere = MakeSphere();
    EXPECT_EQ(Depths(*sphere, Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), (std::vector<double>{4, 6}));
    EXPECT_TRUE(Depths(*sphere, Vector3d(-5, 2, 0), Vector3d(1, 0, 0)).empty());
    EXPECT_EQ(Depths(*sphere, Vector3d(-5, 1, 0), Vector3d(1, 0, 0)), (std::vector<double>{5})) << "grazing";
    EXPECT_EQ(Depths(*sphere, Vector3d(0, 0, 0), Vector3d(0, 1, 0)), (std::vector<double>{1})) << "from inside";
    EXPECT_EQ(thread.Stats()[qel::StatQuarticPolyTests].value(), 4u);
    EXPECT_EQ(thread.Stats()[qel::StatQuarticPolySucceeded].value(), 3u);

    Intersection hit(1.0, Vector3d(0.6, 0.8, 0), sphere.get());
    Vector3d n;
    sphere->Normal(n, &hit, &thread);
    EXPECT_NEAR((n - Vector3d(0.6, 0.8, 0)).length(), 0.0, 1e-12);

    EXPECT_TRUE(sphere->Inside(Vector3d(0.5, 0, 0), &thread));
    EXPECT_TRUE(sphere->Inside(Vector3d(std::sqrt(1 + 0.5e-4), 0, 0), &thread)) << "inside up to 1e-4";
    EXPECT_FALSE(sphere->Inside(Vector3d(std::sqrt(1 + 2e-4), 0, 0), &thread));
    sphere->Invert();
    EXPECT_FALSE(sphere->Inside(Vector3d(0.5, 0, 0), &thread));

    // A ray along which the quadratic term vanishes: the paraboloid z = x²
    // seen along z has a single root.
    Poly paraboloid(2);
    paraboloid.Set_Coefficient(2, 0, 0, 1);
    paraboloid.Set_Coefficient(0, 0, 1, -1);
    EXPECT_EQ(Depths(paraboloid, Vector3d(0.5, 0, -3), Vector3d(0, 0, 1)), (std::vector<double>{3.25}));
}

TEST_F(PolyTest, SurfacesOfEveryOrderFindTheirKnownHits)
{
    // Products of spheres and a plane: the ray along x meets two of the
    // spheres (and the plane, for odd orders); the other spheres lie well off
    // the ray and add only complex roots, far enough from the real axis for
    // the Sturm sequences to stay reliable up to order 35 in double precision.
    const Vector3d origin(-2, 0.3, 0.1);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int orders[] = {3, 4, 5, 6, 7, 8, 12, 16, 21, 27, 34, 35};
    for (int order : orders)
        for (bool sturm : {false, true})
        {
            // Up to two spheres on the ray (centres at x = −0.5 and 1.2, radii
            // 0.8 and 0.5) and, for odd orders, the plane x = 3.
            TermPolynomial product = TermPolynomial::Sphere(Vector3d(-0.5, 0.3, 0.1), 0.8);
            std::vector<double> expected = {2 - 0.5 - 0.8, 2 - 0.5 + 0.8};
            int degree = 2;
            if (order % 2 == 1)
            {
                product = product * TermPolynomial::Plane(3.0);
                expected.push_back(5.0);
                ++degree;
            }
            if (order - degree >= 2)
            {
                product = product * TermPolynomial::Sphere(Vector3d(1.2, 0.3, 0.1), 0.5);
                expected.push_back(2 + 1.2 - 0.5);
                expected.push_back(2 + 1.2 + 0.5);
                degree += 2;
            }
            while (degree < order)
            {
                // A sphere whose centre lies off the ray by more than its radius.
                const double radius = 0.2 + 0.5 * unit(random);
                const double angle = 6.283185307179586 * unit(random);
                const double offset = radius + 3 + unit(random);
                const Vector3d centre(4 * unit(random) - 2, 0.3 + offset * std::cos(angle),
                                      0.1 + offset * std::sin(angle));
                product = product * TermPolynomial::Sphere(centre, radius);
                degree += 2;
            }
            ASSERT_EQ(degree, order);
            Poly p(order);
            product.Store(p);
            if (sturm)
                p.Flags |= qel::SturmFlag;

            std::sort(expected.begin(), expected.end());
            const std::vector<double> depths = Depths(p, origin, Vector3d(1, 0, 0));
            ASSERT_EQ(depths.size(), expected.size()) << "order " << order << (sturm ? " sturm" : "");
            for (std::size_t i = 0; i < depths.size(); ++i)
                EXPECT_NEAR(depths[i], expected[i], 1e-6) << "order " << order << (sturm ? " sturm" : "");
        }
}

TEST_F(PolyTest, RayAlongWhichThePolynomialBecomesLinearFindsItsRoot)
{
    // x³ − z = 0 seen along z: the cubic and quadratic terms vanish.
    Poly cubic(3);
    cubic.Set_Coefficient(3, 0, 0, 1);
    cubic.Set_Coefficient(0, 0, 1, -1);
    for (bool sturm : {false, true})
    {
        cubic.Flags = sturm ? qel::SturmFlag : 0u;
        const std::vector<Intersection> hits = AllHits(cubic, MakeRay(Vector3d(0.5, 0, -5), Vector3d(0, 0, 1)), thread);
        ASSERT_EQ(hits.size(), 1u) << (sturm ? "sturm" : "closed form");
        EXPECT_NEAR(hits[0].Depth, 5.125, 1e-12);
        EXPECT_NEAR((hits[0].IPoint - Vector3d(0.5, 0, 0.125)).length(), 0.0, 1e-12);
    }
    // A ray along which nothing but a constant is left has no root.
    Poly slab(4);
    slab.Set_Coefficient(4, 0, 0, 1);
    slab.Set_Coefficient(0, 0, 0, -1);
    EXPECT_TRUE(AllHits(slab, MakeRay(Vector3d(0.5, 0, -5), Vector3d(0, 0, 1)), thread).empty());
    EXPECT_EQ(AllHits(slab, MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), thread).size(), 2u);
}

TEST_F(PolyTest, RootsAtTheStartOfTheObjectSpaceRayAreDropped)
{
    // A sphere of radius 100: a world depth of 5e-3 is 5e-5 in its own
    // space, below the window, while the far side remains.
    std::unique_ptr<Poly> sphere = MakeSphere();
    qel::Transform scale;
    qel::Make_Scaling_Transform(&scale, Vector3d(100, 100, 100));
    sphere->Scale(Vector3d(100, 100, 100), &scale);
    const std::vector<double> depths = Depths(*sphere, Vector3d(-100 - 5e-3, 0, 0), Vector3d(1, 0, 0));
    ASSERT_EQ(depths.size(), 1u);
    EXPECT_NEAR(depths[0], 200.005, 1e-9);
    EXPECT_EQ(Depths(*sphere, Vector3d(-100 - 0.5, 0, 0), Vector3d(1, 0, 0)).size(), 2u);
}

TEST(PolyEvaluation, ValueAndGradientAgreeWithDirectSums)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int order = 1; order <= 7; ++order)
    {
        Poly p(order);
        for (double& c : p.Coeffs)
            c = unit(random) < -0.3 ? 0.0 : unit(random); // with some zero terms
        for (int i = 0; i < 20; ++i)
        {
            const Vector3d x(1.3 * unit(random), 1.3 * unit(random), 1.3 * unit(random));
            EXPECT_NEAR(qel::Evaluate_Poly(x, order, p.Coeffs.data()), DirectValue(p, x), 1e-12) << "order " << order;

            const Vector3d g = qel::Poly_Gradient(x, order, p.Coeffs.data());
            const double h = 1e-6;
            for (int a = 0; a < 3; ++a)
            {
                Vector3d step;
                step[a] = h;
                const double numeric = (DirectValue(p, x + step) - DirectValue(p, x - step)) / (2 * h);
                EXPECT_NEAR(g[a], numeric, 1e-6) << "order " << order << ", axis " << a;
            }
        }
    }
}

TEST(PolyEvaluation, EveryRootLiesOnTheSurface)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    qel::RenderStatistics stats;
    int roots = 0;
    for (int order = 3; order <= 8; ++order)
        for (int trial = 0; trial < 30; ++trial)
        {
            Poly p(order);
            for (double& c : p.Coeffs)
                c = unit(random);
            const Vector3d origin(2 * unit(random), 2 * unit(random), 2 * unit(random));
            const Vector3d direction = Vector3d(unit(random), unit(random), unit(random)).Normalized();
            double found[qel::kMaxPolynomialOrder];
            const int count = qel::Intersect_Poly(origin, direction, order, p.Coeffs.data(), true, found, stats);
            for (int i = 0; i < count; ++i)
            {
                const Vector3d x = origin + found[i] * direction;
                // Relative to the size of the terms at that point.
                double scale = 0;
                for (double c : p.Coeffs)
                    scale += std::fabs(c);
                scale *= std::pow(1 + std::max({std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])}), order);
                EXPECT_LT(std::fabs(qel::Evaluate_Poly(x, order, p.Coeffs.data())), 1e-7 * scale)
                    << "order " << order << ", root " << found[i];
                ++roots;
            }
        }
    EXPECT_GT(roots, 0);
}

TEST_F(PolyTest, NormalWhereTheGradientVanishes)
{
    Poly cone(2); // x² + y² − z²: the gradient vanishes at the tip
    cone.Set_Coefficient(2, 0, 0, 1);
    cone.Set_Coefficient(0, 2, 0, 1);
    cone.Set_Coefficient(0, 0, 2, -1);
    Intersection hit(1.0, Vector3d(0, 0, 0), &cone);
    Vector3d n;
    cone.Normal(n, &hit, &thread);
    EXPECT_EQ(n, Vector3d(1, 0, 0));

    // A transformed surface takes its normal to world space.
    std::unique_ptr<Poly> sphere = MakeSphere();
    qel::Transform scale;
    qel::Make_Scaling_Transform(&scale, Vector3d(1, 2, 1));
    sphere->Scale(Vector3d(1, 2, 1), &scale);
    hit = Intersection(1.0, Vector3d(std::sqrt(0.5), std::sqrt(2.0), 0), sphere.get());
    sphere->Normal(n, &hit, &thread);
    EXPECT_NEAR((n - Vector3d(2, 1, 0).Normalized()).length(), 0.0, 1e-12);
}

TEST_F(PolyTest, BoxIsInfiniteUnlessClippedAndCopiesAreDeep)
{
    std::unique_ptr<Poly> sphere = MakeSphere();
    sphere->Compute_BBox();
    EXPECT_EQ(sphere->BBox.Size[0], qel::kBoundHuge);
    EXPECT_TRUE(sphere->Intersect_BBox(0, qel::BBoxVector3d(1e20f), qel::BBoxVector3d(1.0f), 1.0f));

    qel::Box clip;
    clip.Corner1 = Vector3d(-2, -2, -2);
    clip.Corner2 = Vector3d(2, 2, 2);
    clip.Compute_BBox();
    sphere->ClippingObjects.push_back(&clip);
    sphere->Compute_BBox();
    EXPECT_EQ(sphere->BBox.Lower[0], -2.0f);
    EXPECT_EQ(sphere->BBox.Size[0], 4.0f);
    sphere->ClippingObjects.clear();

    std::unique_ptr<qel::ObjectBase> copy(sphere->Copy());
    Poly* p = dynamic_cast<Poly*>(copy.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Coeffs, sphere->Coeffs);
    EXPECT_NE(p->ShapeTransform.get(), sphere->ShapeTransform.get());
    EXPECT_TRUE(p->HasType(qel::SturmOkType));
    p->Set_Coefficient(0, 0, 0, -4);
    EXPECT_EQ(sphere->Coeffs.back(), -1.0);
    EXPECT_EQ(Depths(*p, Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), (std::vector<double>{3, 7}));
}
