// Seeded random rays against every analytic shape, plain and transformed:
// each hit lies on the ray and on the surface (the inside test changes
// across it), normals have unit length and face outward, and the number of
// hits agrees with the inside test at the two ends of the ray.
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/box.h"
#include "core/shape/plane.h"
#include "core/shape/quadric.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/sphere.h"

using qel::Intersection;
using qel::ObjectBase;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

void Turn(ObjectBase& object, const Vector3d& angles)
{
    qel::Transform t;
    qel::Make_Rotation_Transform(&t, angles);
    object.Rotate(angles, &t);
}

void ScaleBy(ObjectBase& object, const Vector3d& factors)
{
    qel::Transform t;
    qel::Make_Scaling_Transform(&t, factors);
    object.Scale(factors, &t);
}

void Move(ObjectBase& object, const Vector3d& offset)
{
    qel::Transform t;
    qel::Make_Translation_Transform(&t, offset);
    object.Translate(offset, &t);
}

qel::Quadric* MakeQuadric(Vector3d squares, Vector3d cross, Vector3d linear, double constant)
{
    qel::Quadric* q = new qel::Quadric();
    q->SquareCoeffs = squares;
    q->CrossCoeffs = cross;
    q->LinearCoeffs = linear;
    q->ConstantCoeff = constant;
    return q;
}

struct ShapeCase
{
    const char* name;
    std::function<ObjectBase*()> make;
};

const ShapeCase kShapes[] = {
    {"sphere",
     []
     {
         qel::Sphere* s = new qel::Sphere();
         s->Center = Vector3d(0.3, -0.2, 0.1);
         s->Radius = 1.3;
         return s;
     }},
    {"inverted sphere",
     []
     {
         qel::Sphere* s = new qel::Sphere();
         s->Radius = 1.5;
         return s->Invert();
     }},
    {"ellipsoid",
     []
     {
         qel::Sphere* s = new qel::Sphere();
         ScaleBy(*s, Vector3d(2, 0.7, 1.2));
         Turn(*s, Vector3d(20, 30, 40));
         Move(*s, Vector3d(0.5, 0, -0.3));
         return s;
     }},
    {"box",
     []
     {
         qel::Box* b = new qel::Box();
         ScaleBy(*b, Vector3d(1.5, 0.5, -1));
         Move(*b, Vector3d(0.2, 0.1, 0));
         return b;
     }},
    {"rotated box",
     []
     {
         qel::Box* b = new qel::Box();
         ScaleBy(*b, Vector3d(2, 0.6, 1));
         Turn(*b, Vector3d(15, 25, 35));
         Move(*b, Vector3d(-0.4, 0.3, 0.2));
         return b;
     }},
    {"inverted box", [] { return (new qel::Box())->Invert(); }},
    {"plane",
     []
     {
         qel::Plane* p = new qel::Plane();
         p->SurfaceNormal = Vector3d(0.3, 0.8, -0.5).Normalized();
         p->Distance = 0.4;
         return p;
     }},
    {"inverted, scaled and turned plane",
     []
     {
         ObjectBase* p = (new qel::Plane())->Invert();
         ScaleBy(*p, Vector3d(1, 3, 0.5));
         Turn(*p, Vector3d(30, 0, 60));
         return p;
     }},
    {"sheared plane",
     []
     {
         qel::Plane* p = new qel::Plane();
         qel::Transform shear;
         const double m[16] = {1, 0.5, 0, 0, 0.3, 1, 0.2, 0, 0, 0, 1, 0, 0.1, 0.2, 0.3, 1};
         qel::Make_Matrix_Transform(&shear, m);
         p->Transform(&shear);
         return p;
     }},
    {"quadric ellipsoid",
     [] {
         return MakeQuadric({1, 2, 0.5}, {0, 0, 0}, {0.2, -0.4, 0}, -1);
     }},
    {"quadric hyperboloid",
     [] {
         return MakeQuadric({1, 1, -1}, {0, 0, 0}, {0, 0, 0}, -0.5);
     }},
    {"quadric with cross terms",
     [] {
         return MakeQuadric({1, 1.5, 2}, {0.4, -0.3, 0.2}, {0, 0, 0.1}, -1.2);
     }},
    {"turned quadric cylinder",
     []
     {
         ObjectBase* q = MakeQuadric({1, 0, 1}, {0, 0, 0}, {0, 0, 0}, -0.8);
         Turn(*q, Vector3d(40, 10, 70));
         Move(*q, Vector3d(0.3, 0.3, 0.3));
         return q;
     }},
};

void PrintTo(const ShapeCase& shape, std::ostream* out)
{
    *out << shape.name;
}

class ShapeProperties : public ::testing::TestWithParam<ShapeCase>
{
};

} // namespace

TEST_P(ShapeProperties, HitsLieOnTheSurfaceWithOutwardUnitNormalsAndParity)
{
    const ShapeCase& shape = GetParam();
    std::unique_ptr<ObjectBase> object(shape.make());
    object->Compute_BBox();
    qel::TraceThreadData thread(nullptr);
    const bool inverted = object->HasFlag(qel::InvertedFlag);

    std::mt19937 random(99);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double eps = 1e-5, farDepth = 1e5;
    int surfaceHits = 0;

    for (int r = 0; r < 3000; ++r)
    {
        // From anywhere around the shape towards a point near its middle.
        const Vector3d origin(4 * unit(random), 4 * unit(random), 4 * unit(random));
        const Vector3d target(1.5 * unit(random), 1.5 * unit(random), 1.5 * unit(random));
        const Vector3d direction = target - origin;
        if (direction.length() < 1e-3)
            continue;
        const qel::Ray ray = MakeRay(origin, direction);
        const std::vector<Intersection> hits = AllHits(*object, ray, thread);

        int crossings = 0;
        for (const Intersection& hit : hits)
        {
            ASSERT_GT(hit.Depth, 0.0) << shape.name;
            if (hit.Depth < farDepth)
                ++crossings;
            const Vector3d expected = ray.Evaluate(hit.Depth);
            ASSERT_NEAR((hit.IPoint - expected).length(), 0.0, 1e-9 * (1 + hit.Depth)) << shape.name;
            ASSERT_EQ(hit.Object, object.get());

            Intersection copy = hit;
            Vector3d normal;
            object->Normal(normal, &copy, &thread);
            ASSERT_NEAR(normal.length(), 1.0, 1e-9) << shape.name;
            if (inverted)
                normal = -normal; // the tracer turns normals of inverted objects around

            const Vector3d& p = hit.IPoint;
            if (std::fabs(dot(normal, ray.Direction)) < 0.05 || hit.Depth > 1e3)
                continue; // grazing or far: a small step may not cross the surface
            ++surfaceHits;
            EXPECT_NE(object->Inside(p - eps * ray.Direction, &thread),
                      object->Inside(p + eps * ray.Direction, &thread))
                << shape.name << ": the hit is not on the surface, ray " << r;
            EXPECT_TRUE(object->Inside(p - eps * normal, &thread)) << shape.name << ": normal inward, ray " << r;
            EXPECT_FALSE(object->Inside(p + eps * normal, &thread)) << shape.name << ": normal inward, ray " << r;
        }

        const bool startsInside = object->Inside(origin, &thread);
        const bool endsInside = object->Inside(ray.Evaluate(farDepth), &thread);
        EXPECT_EQ(crossings % 2 == 1, startsInside != endsInside)
            << shape.name << ": " << crossings << " hits, inside at start " << startsInside << ", ray " << r;
    }
    EXPECT_GT(surfaceHits, 300) << shape.name << ": the rays must meet the shape";
}

INSTANTIATE_TEST_SUITE_P(AnalyticShapes, ShapeProperties, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& param)
                         {
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });
