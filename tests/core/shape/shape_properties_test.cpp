// Seeded random rays against every analytic shape, plain and transformed:
// each hit lies on the ray and on the surface (the inside test changes
// across it), normals have unit length and face outward, and the number of
// hits agrees with the inside test at the two ends of the ray. Open surfaces
// (a disc, open cones and cylinders) are not closed, so only the parity
// check is left out for them; patches have no inside at all.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/box.h"
#include "core/shape/cone.h"
#include "core/shape/disc.h"
#include "core/shape/plane.h"
#include "core/shape/poly.h"
#include "core/shape/polygon.h"
#include "core/shape/quadric.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/sphere.h"
#include "core/shape/superellipsoid.h"
#include "core/shape/torus.h"
#include "core/shape/triangle.h"

using qel::Intersection;
using qel::ObjectBase;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// This and the two helpers below pass both the plain vector and the matching transform, since the
// object interface asks for both. The two must describe the same change. Angles are in degrees.
void Turn(ObjectBase& object, const Vector3d& angles)
{
    qel::Transform t;
    qel::Make_Rotation_Transform(&t, angles);
    object.Rotate(angles, &t);
}

// Factors may differ by axis and may be negative; the shapes below use both.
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

// Coefficients of squares, cross terms, linear terms and constant, with the inside where the sum
// is zero or negative. The caller owns the object. The box is left to the Compute_BBox call in the
// test.
qel::Quadric* MakeQuadric(Vector3d squares, Vector3d cross, Vector3d linear, double constant)
{
    qel::Quadric* q = new qel::Quadric();
    q->SquareCoeffs = squares;
    q->CrossCoeffs = cross;
    q->LinearCoeffs = linear;
    q->ConstantCoeff = constant;
    return q;
}

// Builds a cone or, when the two radii are equal, a cylinder. The radii, end points and flags are
// all set before the Compute call that derives data from them, so a new field belongs above that
// call.
qel::Cone* MakeCone(Vector3d base, double baseRadius, Vector3d apex, double apexRadius, bool closed = true)
{
    qel::Cone* c = new qel::Cone();
    c->Base = base;
    c->BaseRadius = baseRadius;
    c->Apex = apex;
    c->ApexRadius = apexRadius;
    if (!closed)
        c->Flags &= ~qel::ClosedFlag;
    // An exact comparison is enough, because the callers pass the same literal twice. Equal radii
    // need their own path: the sides are parallel and never meet in a tip, so there is nothing for
    // the cone computation to start from.
    if (baseRadius == apexRadius)
    {
        c->Flags |= qel::CylinderFlag;
        c->Compute_Cylinder_Data();
    }
    else
        c->Compute_Cone_Data();
    return c;
}

/// A poly of the given order from (a, b, c, value) terms.
qel::Poly* MakePoly(int order, std::initializer_list<std::array<double, 4>> terms)
{
    // In each term the first three numbers are the exponents of x, y and z, stored as doubles and
    // cast back to int, and the fourth is the coefficient. {1, 1, 0, 0.3} is 0.3xy. The exponents
    // of a term may not add up to more than the order.
    qel::Poly* p = new qel::Poly(order);
    for (const auto& t : terms)
        p->Set_Coefficient(int(t[0]), int(t[1]), int(t[2]), t[3]);
    return p;
}

/// A superellipsoid that reports every hit (as a CSG member does).
qel::Superellipsoid* MakeSuperellipsoid(double e, double n)
{
    qel::Superellipsoid* s = new qel::Superellipsoid();
    // The three stored exponents are derived from e and n, so neither may be zero. For e = 0.5 and
    // n = 2.5 they are 4, 0.2 and 0.8.
    s->Exponents = Vector3d(2 / e, e / n, 2 / n);
    s->TypeBits |= qel::ChildObjectType;
    return s;
}

// A template so that the plain and the spindle torus share the radius set-up. T needs a default
// constructor and the two radius members.
template <typename T> T* MakeTorus(double major, double minor)
{
    T* t = new T();
    t->MajorRadius = major;
    t->MinorRadius = minor;
    return t;
}

qel::SpindleTorus* MakeSpindleTorus(double major, double minor, std::uint32_t mode)
{
    qel::SpindleTorus* t = MakeTorus<qel::SpindleTorus>(major, minor);
    t->SpindleMode = mode;
    // Called last, once both radii and the mode are in place.
    t->Precompute();
    return t;
}

enum class Kind
{
    Solid,   ///< closed: every check
    Surface, ///< has an inside, but rays may enter it without crossing the surface
    Patch    ///< no inside
};

// One row of the parameter table. The trailing members have defaults, so a row names only what
// differs, but the order matters: giving step means giving kind too.
struct ShapeCase
{
    const char* name;
    // A factory rather than an object. The shape is created when its test runs, not during static
    // initialisation, and the copies GoogleTest makes of a row share no object. Each call returns
    // a new shape that the caller owns.
    std::function<ObjectBase*()> make;
    Kind kind = Kind::Solid;
    /// Step off the surface for the inside checks; larger where the inside
    /// test has a tolerance of its own (polys: inside up to P = 1e-4).
    double step = 1e-5;
    /// False for the numeric search of the superellipsoid, which may miss
    /// one of two nearly coincident crossings where a ray clips a sharp
    /// edge: the parity check is left out for it.
    bool exactRoots = true;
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
         // The pointer Invert returns is what is handed on, in ObjectBase form.
         return s->Invert();
     }},
    {"ellipsoid",
     []
     {
         qel::Sphere* s = new qel::Sphere();
         // Unequal factors turn the sphere into an ellipsoid, which a centre and one radius can no
         // longer describe. The turn and move after it must act on that stretched shape.
         ScaleBy(*s, Vector3d(2, 0.7, 1.2));
         Turn(*s, Vector3d(20, 30, 40));
         Move(*s, Vector3d(0.5, 0, -0.3));
         return s;
     }},
    {"box",
     []
     {
         qel::Box* b = new qel::Box();
         // The factor -1 mirrors the box in z, so its lower and upper z corners change places.
         ScaleBy(*b, Vector3d(1.5, 0.5, -1));
         Move(*b, Vector3d(0.2, 0.1, 0));
         return b;
     }},
    {"rotated box",
     []
     {
         qel::Box* b = new qel::Box();
         ScaleBy(*b, Vector3d(2, 0.6, 1));
         // After this turn the faces no longer line up with the axes, unlike in the case above.
         Turn(*b, Vector3d(15, 25, 35));
         Move(*b, Vector3d(-0.4, 0.3, 0.2));
         return b;
     }},
    {"inverted box", [] { return (new qel::Box())->Invert(); }},
    {"plane",
     []
     {
         // A plane bounds a half-space, which is closed in the sense the parity check needs: a ray
         // changes sides exactly when it crosses.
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
         // The off-diagonal terms make this more than a scaling and a turn. Under a shear a normal
         // does not transform like a direction but by the inverse transpose, and treating it as a
         // direction would tilt it off the surface.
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
         // x² + y² - z² = 0.5, a single sheet around the z axis with a waist radius of about 0.71.
         // It never ends along z, so a ray may finish inside it even at the far depth.
         return MakeQuadric({1, 1, -1}, {0, 0, 0}, {0, 0, 0}, -0.5);
     }},
    {"quadric with cross terms",
     [] {
         return MakeQuadric({1, 1.5, 2}, {0.4, -0.3, 0.2}, {0, 0, 0.1}, -1.2);
     }},
    {"turned quadric cylinder",
     []
     {
         // x² + z² = 0.8, an endless cylinder along y. Turning it brings in cross terms, and the
         // move adds linear ones.
         ObjectBase* q = MakeQuadric({1, 0, 1}, {0, 0, 0}, {0, 0, 0}, -0.8);
         Turn(*q, Vector3d(40, 10, 70));
         Move(*q, Vector3d(0.3, 0.3, 0.3));
         return q;
     }},
    {"cone",
     [] {
         // The apex radius is the larger one here, so the cone widens from Base to Apex.
         return MakeCone({0.2, -1, 0.1}, 0.3, {-0.3, 1.2, 0.4}, 1.1);
     }},
    {"cone to a point, scaled and turned",
     []
     {
         // Radius 0 at the base end puts the sharp tip there.
         ObjectBase* c = MakeCone({0, 0, -1}, 0, {0.3, 0.2, 1}, 0.9);
         ScaleBy(*c, Vector3d(1.5, 0.8, 1));
         Turn(*c, Vector3d(30, 40, 50));
         return c;
     }},
    {"cylinder",
     [] {
         return MakeCone({-1, 0, 0}, 0.7, {1, 0.5, 0.3}, 0.7);
     }},
    {"inverted cylinder",
     [] {
         return MakeCone({0, -1, 0}, 1.0, {0, 1, 0}, 1.0)->Invert();
     }},
    {"open cylinder",
     [] {
         // Without end caps a ray can pass through an open end and be inside without any hit, so
         // the parity rule does not hold.
         return MakeCone({0, 0, -1.2}, 0.8, {0.2, 0.1, 1.2}, 0.8, false);
     },
     Kind::Surface},
    {"open cone",
     [] {
         return MakeCone({0, -1, 0}, 1.2, {0, 1, 0.2}, 0.4, false);
     },
     Kind::Surface},
    {"disc with a hole",
     []
     {
         qel::Disc* d = new qel::Disc();
         d->Center = Vector3d(0.1, 0.2, -0.1);
         d->SurfaceNormal = Vector3d(0.3, 1, 0.2).Normalized();
         // The disc stores squared radii, 2.25 and 0.16, hence the products. The frame is built
         // after the centre and normal are set.
         d->OuterRadiusSquared = 1.5 * 1.5;
         d->InnerRadiusSquared = 0.4 * 0.4;
         d->Build_Disc_Frame();
         return d;
     },
     Kind::Surface},
    {"triangle",
     []
     {
         qel::Triangle* t = new qel::Triangle();
         t->Vertex1 = Vector3d(-1.5, -1, 0.3);
         t->Vertex2 = Vector3d(1.5, -0.8, -0.4);
         t->Vertex3 = Vector3d(0.2, 1.6, 0.1);
         t->Compute_Triangle();
         return t;
     },
     Kind::Patch},
    {"smooth triangle",
     []
     {
         qel::SmoothTriangle* t = new qel::SmoothTriangle();
         t->Vertex1 = Vector3d(1.4, 0.2, -1.5);
         t->Vertex2 = Vector3d(-0.2, 0.4, 1.6);
         t->Vertex3 = Vector3d(-1.5, -0.3, -1.2);
         // These normals are not of unit length and differ from the face normal, so the normal at
         // a hit varies over the face and still has to come back with length 1.
         t->VertexNormal1 = Vector3d(0.2, 1, 0);
         t->VertexNormal2 = Vector3d(0, 1, 0.3);
         t->VertexNormal3 = Vector3d(-0.3, 1, -0.1);
         t->Compute_Triangle();
         Turn(*t, Vector3d(10, 0, 20));
         return t;
     },
     Kind::Patch},
    {"polygon with a hole",
     []
     {
         // The first five points are the closed square and the next four a closed triangular hole.
         // All have z = 0, as a polygon must be flat. The count given to Compute_Polygon has to
         // match the array.
         const Vector3d points[] = {{-1.5, -1.5, 0}, {1.5, -1.5, 0}, {1.5, 1.5, 0}, {-1.5, 1.5, 0}, {-1.5, -1.5, 0},
                                    {-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0, 0.7, 0},   {-0.5, -0.5, 0}};
         qel::Polygon* p = new qel::Polygon();
         p->Compute_Polygon(9, points);
         Turn(*p, Vector3d(25, 35, 0));
         return p;
     },
     Kind::Patch},
    {"second-order poly",
     [] {
         return MakePoly(2,
                         {{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 0.7}, {1, 1, 0, 0.3}, {1, 0, 0, 0.2}, {0, 0, 0, -1.5}});
     },
     Kind::Solid, 5e-3},
    {"quartic torus poly with sturm",
     []
     {
         // (S + R² − r²)² − 4R²(x² + z²) with S = x² + y² + z², R = 1, r = 0.4.
         const double k = 1 - 0.16;
         // k is R² - r² = 0.84, and squaring S + k gives S² + 2kS + k². The x² and z² terms then
         // lose 4R² = 4, giving 2k - 4 = -2.32, while y² keeps 2k = 1.68. The constant is k² =
         // 0.7056.
         ObjectBase* p = MakePoly(4, {{4, 0, 0, 1},
                                      {0, 4, 0, 1},
                                      {0, 0, 4, 1},
                                      {2, 2, 0, 2},
                                      {2, 0, 2, 2},
                                      {0, 2, 2, 2},
                                      {2, 0, 0, 2 * k - 4},
                                      {0, 2, 0, 2 * k},
                                      {0, 0, 2, 2 * k - 4},
                                      {0, 0, 0, k * k}});
         p->Flags |= qel::SturmFlag;
         Turn(*p, Vector3d(60, 0, 30));
         return p;
     },
     Kind::Solid, 5e-3},
    {"sextic rounded cube poly",
     []
     {
         // x⁶ + y⁶ + z⁶ = 1, a cube with rounded edges.
         ObjectBase* p = MakePoly(6, {{6, 0, 0, 1}, {0, 6, 0, 1}, {0, 0, 6, 1}, {0, 0, 0, -1}});
         ScaleBy(*p, Vector3d(1.4, 1, 0.8));
         Move(*p, Vector3d(0.1, 0, -0.2));
         return p;
     },
     Kind::Solid, 5e-3},
    {"superellipsoid", [] { return MakeSuperellipsoid(0.5, 2.5); }, Kind::Solid, 1e-5, false},
    {"pinched superellipsoid, transformed",
     []
     {
         ObjectBase* s = MakeSuperellipsoid(2.5, 0.3);
         ScaleBy(*s, Vector3d(1.5, 1, 1.2));
         Turn(*s, Vector3d(20, 50, 10));
         return s;
     },
     Kind::Solid, 1e-5, false},
    {"torus", [] { return MakeTorus<qel::Torus>(1.2, 0.4); }},
    {"turned torus with sturm",
     []
     {
         ObjectBase* t = MakeTorus<qel::Torus>(1, 0.6);
         t->Flags |= qel::SturmFlag;
         Turn(*t, Vector3d(70, 20, 0));
         Move(*t, Vector3d(0.2, -0.1, 0));
         return t;
     }},
    {"spindle torus, merge", [] { return MakeSpindleTorus(0.6, 1.1, qel::SpindleTorus::MergeSpindleMode); }},
    {"spindle torus, intersection",
     []
     {
         // A minor radius larger than the major one makes the tube overlap itself around the axis.
         // The mode selects how that overlap counts for the inside, so both modes get a row.
         ObjectBase* t = MakeSpindleTorus(0.3, 1.2, qel::SpindleTorus::IntersectionSpindleMode);
         ScaleBy(*t, Vector3d(1.5, 1.5, 1.5));
         return t;
     }},
};

// GoogleTest calls this to name the parameter in its messages. It is found through the namespace
// of ShapeCase, so the two must stay in the same one.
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
    // The test owns the shape from here on, and every hit must point back to it.
    std::unique_ptr<ObjectBase> object(shape.make());
    object->Compute_BBox();
    qel::TraceThreadData thread(nullptr);
    const bool inverted = object->HasFlag(qel::InvertedFlag);

    // Flat patches: every hit lies in the plane of the face.
    Vector3d faceNormal;
    // Only these two types give a face normal. A new patch type needs a branch of its own here, or
    // the coplanarity check below has no normal to work with.
    if (const auto* triangle = dynamic_cast<const qel::Triangle*>(object.get()))
        faceNormal = triangle->SurfaceNormal;
    else if (const auto* polygon = dynamic_cast<const qel::Polygon*>(object.get()))
        faceNormal = polygon->SurfaceNormal;
    // The first hit on a patch becomes the reference point, and later hits are measured against
    // it.
    bool haveFacePoint = false;
    Vector3d facePoint;

    // Seeded inside the test, and each round draws the same number of values, so every shape meets
    // the same rays and a ray number in a failure message can be found again.
    std::mt19937 random(99);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // eps is the step off the surface for the inside checks. farDepth is the point that stands for
    // the end of the ray in the parity check.
    const double eps = shape.step, farDepth = 1e5;
    int surfaceHits = 0;

    for (int r = 0; r < 3000; ++r)
    {
        // From anywhere around the shape towards a point near its middle.
        const Vector3d origin(4 * unit(random), 4 * unit(random), 4 * unit(random));
        const Vector3d target(1.5 * unit(random), 1.5 * unit(random), 1.5 * unit(random));
        const Vector3d direction = target - origin;
        // Origin and target nearly coincide, which leaves no reliable direction.
        if (direction.length() < 1e-3)
            continue;
        const qel::Ray ray = MakeRay(origin, direction);
        const std::vector<Intersection> hits = AllHits(*object, ray, thread);

        int crossings = 0;
        for (const Intersection& hit : hits)
        {
            ASSERT_GT(hit.Depth, 0.0) << shape.name;
            // Only hits before farDepth count, because the end point tested for the parity is
            // taken at that same depth.
            if (hit.Depth < farDepth)
                ++crossings;
            const Vector3d expected = ray.Evaluate(hit.Depth);
            // The tolerance grows with the depth, as the rounding error of origin + depth *
            // direction does.
            ASSERT_NEAR((hit.IPoint - expected).length(), 0.0, 1e-9 * (1 + hit.Depth)) << shape.name;
            ASSERT_EQ(hit.Object, object.get());

            // Normal wants a non-const pointer, and hits is const.
            Intersection copy = hit;
            Vector3d normal;
            object->Normal(normal, &copy, &thread);
            ASSERT_NEAR(normal.length(), 1.0, 1e-9) << shape.name;
            if (inverted)
                normal = -normal; // the tracer turns normals of inverted objects around

            const Vector3d& p = hit.IPoint;
            if (shape.kind == Kind::Patch)
            {
                // Patch hits are counted here because the branch leaves the loop before the count
                // further down.
                ++surfaceHits;
                // Both sides of the face are probed, since a patch must call neither of them
                // inside.
                EXPECT_FALSE(object->Inside(p - eps * normal, &thread) || object->Inside(p + eps * normal, &thread))
                    << shape.name << ": a patch has no inside";
                if (!haveFacePoint)
                    facePoint = p;
                haveFacePoint = true;
                EXPECT_NEAR(dot(faceNormal, p - facePoint), 0.0, 1e-9) << shape.name << ": off the face, ray " << r;
                continue;
            }
            // At a cosine of 0.05 a step of 1e-5 along the ray moves only 5e-7 through the
            // surface, too little to trust. Far hits are skipped because their rounding error
            // grows towards the size of the step.
            if (std::fabs(dot(normal, ray.Direction)) < 0.05 || hit.Depth > 1e3)
                continue; // grazing or far: a small step may not cross the surface
            // Hits are compared by address, not by depth, so two separate hits at the same depth
            // still mark each other as not isolated. The limit is 2 * eps because probes from
            // neighbouring hits each reach eps towards the other.
            bool isolated = true;
            for (const Intersection& other : hits)
                if (&other != &hit && std::fabs(other.Depth - hit.Depth) < 2 * eps)
                    isolated = false;
            if (!isolated)
                continue; // the ray clips an edge: a step crosses both surfaces
            ++surfaceHits;
            // Stepping along the ray proves that the hit lies on the surface: the inside answer
            // has to differ before and after it. It does not tell which side is which; the two
            // checks along the normal do that.
            EXPECT_NE(object->Inside(p - eps * ray.Direction, &thread),
                      object->Inside(p + eps * ray.Direction, &thread))
                << shape.name << ": the hit is not on the surface, ray " << r;
            EXPECT_TRUE(object->Inside(p - eps * normal, &thread)) << shape.name << ": normal inward, ray " << r;
            EXPECT_FALSE(object->Inside(p + eps * normal, &thread)) << shape.name << ": normal inward, ray " << r;
        }

        // The checks on single hits above have already run. Only the parity is left out for open
        // surfaces, patches and shapes whose root search may miss a pair.
        if (shape.kind != Kind::Solid || !shape.exactRoots)
            continue;
        const bool startsInside = object->Inside(origin, &thread);
        const bool endsInside = object->Inside(ray.Evaluate(farDepth), &thread);
        // Each crossing switches between inside and outside, so an odd count must mean that the
        // ends differ. A ray from inside a sphere to far away has one hit; one that passes right
        // through has two and is outside at both ends.
        EXPECT_EQ(crossings % 2 == 1, startsInside != endsInside)
            << shape.name << ": " << crossings << " hits, inside at start " << startsInside << ", ray " << r;
    }
    // Guards against a shape that is hardly ever hit, or whose hits are nearly all skipped,
    // passing with nothing checked.
    EXPECT_GT(surfaceHits, 300) << shape.name << ": the rays must meet the shape";
}

INSTANTIATE_TEST_SUITE_P(AnalyticShapes, ShapeProperties, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& param)
                         {
                             // Test names may not contain spaces or punctuation, so only letters
                             // and digits are kept: "spindle torus, merge" becomes
                             // "spindletorusmerge". Names must stay unique after that, so two rows
                             // may not differ in punctuation alone.
                             std::string name;
                             // The cast to unsigned char is needed because std::isalnum is
                             // undefined for negative values, which a plain char can hold.
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });
