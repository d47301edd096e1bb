// Seeded random rays against blobs, lathes, surfaces of revolution, prisms,
// ovus and sphere sweeps of every spline and sweep kind, plain and
// transformed: each hit lies on the ray and on the surface (the inside test
// changes across it), normals have unit length and face outward, and the
// number of hits agrees with the inside test at the two ends of the ray.
// The shapes that report only their nearest hits outside CSG are made CSG
// members here, so that every crossing is reported.
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/math/constants.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/swept_shape_builders.h"

using qel::Intersection;
using qel::ObjectBase;
using qel::SweepSphere;
using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;
using namespace sweptshape;

namespace
{

using qel::kPi;

/// n points on a circle, counter-clockwise from angle 0.
std::vector<Vector2d> Circle(int n, Vector2d centre, double radius)
{
    std::vector<Vector2d> points;
    for (int i = 0; i < n; ++i)
    {
        // The points are 360/n degrees apart, 45 for n = 8. As i stops at n - 1, the first point
        // is not repeated at the end; Closed adds that repeat.
        const double a = 2.0 * kPi * i / n;
        points.push_back(centre + radius * Vector2d(std::cos(a), std::sin(a)));
    }
    return points;
}

/// The closed curve through `points` for a spline that needs `before`
/// control points ahead of the first point and `after` behind the repeated
/// one.
std::vector<Vector2d> Closed(const std::vector<Vector2d>& points, int before, int after)
{
    std::vector<Vector2d> list;
    const int n = int(points.size());
    // Puts the last points ahead of the first in their own order: with 8 points and before = 1,
    // point 7 leads. The spline then sees the true neighbour at the seam. A value of before above
    // n would index outside the list.
    for (int i = before; i > 0; --i)
        list.push_back(points[std::size_t(n - i)]);
    list.insert(list.end(), points.begin(), points.end());
    // The <= repeats point 0 even when after is 0, which is what closes the curve. With 8 points,
    // before = 1 and after = 1 the list has 1 + 8 + 2 = 11 entries. after has to stay below the
    // number of points.
    for (int i = 0; i <= after; ++i)
        list.push_back(points[std::size_t(i)]);
    return list;
}

/// A counter-clockwise circle of Bezier segments, each listed from its end
/// to its start (the prism runs a segment from its fourth point to its
/// first), segments in reverse order.
std::vector<Vector2d> BezierPrismCircle(double radius)
{
    // Distance of a control point from its end point along the tangent. It scales with the radius,
    // so the four quarter arcs stay close to a circle at any size.
    const double k = 0.5522847498 * radius;
    std::vector<Vector2d> points;
    for (int i = 0; i < 4; ++i)
    {
        // i = 0 covers 270 to 360 degrees and i = 3 covers 0 to 90. Because each segment is listed
        // end first, its last point equals the first point of the next segment, and the 16 points
        // form one unbroken chain.
        const double a = kPi / 2.0 * (3 - i), b = a + kPi / 2.0;
        const Vector2d start(radius * std::cos(a), radius * std::sin(a)),
            end(radius * std::cos(b), radius * std::sin(b));
        const Vector2d ts(-std::sin(a), std::cos(a)), te(-std::sin(b), std::cos(b));
        points.push_back(end);
        // Both tangents point counter-clockwise, so the control point near the end steps back from
        // it and the one near the start steps forward.
        points.push_back(end - k * te);
        points.push_back(start + k * ts);
        points.push_back(start);
    }
    return points;
}

// Sets the type bit and hands back the same pointer, so that a factory can wrap its result in one
// expression; ownership stays with the caller. The blob, lathe and sor rows use it, the prism,
// ovus and sweep rows do not.
ObjectBase* AsCsgMember(ObjectBase* object)
{
    object->TypeBits |= qel::ChildObjectType;
    return object;
}

// One test parameter. The table stores a factory and not an object, so each test run builds a
// fresh shape, transformations included, and owns it.
struct ShapeCase
{
    const char* name;
    std::function<ObjectBase*()> make;
    /// Step off the surface for the inside checks.
    double step = 1e-5;
    /// Rays more nearly parallel to the base than this are left out: the
    /// closed-form solvers lose precision on them (the polynomial's leading
    /// coefficient goes with a power of the direction's y); "sturm" is the
    /// remedy there.
    double flatRays = 0.0;
};

// Fields left out of a row take the defaults, a step of 1e-5 and no limit on flat rays. The limit
// is compared with the ray's world direction, so it suits only shapes that are not turned, as in
// the two rows that set it.
const ShapeCase kShapes[] = {
    {"blob of three spheres",
     []
     {
         return AsCsgMember(MakeBlob(0.5, {{false, {-0.6, 0, 0}, {}, 1.0, 1.0},
                                           {false, {0.6, 0.2, 0}, {}, 1.1, 1.0},
                                           {false, {0, 0.7, 0.3}, {}, 0.8, 1.5}}));
     },
     1e-4},
    {"turned blob with a cylinder and a negative sphere",
     []
     {
         ObjectBase* b = MakeBlob(0.6, {{true, {-1, -0.5, 0}, {1, 0.5, 0.2}, 0.7, 2.0},
                                        {false, {0, 0, 0}, {}, 0.6, -1.0},
                                        {false, {0.3, 0.8, 0}, {}, 0.8, 1.0}});
         // The turn comes before the move. Swapped, the rotation about the origin would also swing
         // the offset round and put the blob elsewhere.
         Turn(*b, Vector3d(20, 30, 40));
         Move(*b, Vector3d(0.2, -0.1, 0.1));
         return AsCsgMember(b);
     },
     1e-4},
    {"blob with an ellipsoid component, without hierarchy",
     []
     {
         // This list is linked by hand because Component has no field for a scale or a rotation,
         // so MakeBlob cannot express the stretched sphere. The count of 2 passed below has to
         // match the length of the chain.
         qel::BlobComponentSpec* egg = MakeComponent({false, {0.2, 0, 0}, {}, 1.0, 1.0});
         qel::Blob::Scale_Component(egg, Vector3d(1.6, 0.7, 1.0));
         qel::Blob::Rotate_Component(egg, Vector3d(0, 0, 30));
         egg->Next = MakeComponent({true, {0, -1, -0.5}, {0, 1, 0.5}, 0.5, 1.0});
         qel::TraceThreadData thread(nullptr);
         qel::Blob* b = new qel::Blob();
         b->Flags &= ~qel::HierarchyFlag;
         b->Create_Blob_Element_Texture_List(egg, 2);
         b->Make_Blob(0.3, egg, 2, &thread);
         return AsCsgMember(b);
     },
     1e-4},
    {"linear lathe ring",
     [] {
         return AsCsgMember(MakeLathe(qel::Lathe::LinearSpline, {{0.5, -1}, {1.2, -1}, {1.2, 1}, {0.5, 1}, {0.5, -1}}));
     }},
    {"quadratic lathe torus",
     [] {
         // The profile circle spans x from 0.7 to 1.7, so it stays clear of the axis and sweeps
         // out a full torus. Closed yields 1 + 8 + 1 = 10 points.
         return AsCsgMember(MakeLathe(qel::Lathe::QuadraticSpline, Closed(Circle(8, {1.2, 0}, 0.5), 1, 0)));
     }},
    {"cubic lathe torus, scaled and turned",
     []
     {
         ObjectBase* l = MakeLathe(qel::Lathe::CubicSpline, Closed(Circle(8, {1.0, 0.2}, 0.6), 1, 1));
         ScaleBy(*l, Vector3d(1.2, 0.8, 1.0));
         Turn(*l, Vector3d(30, 0, 50));
         return AsCsgMember(l);
     }},
    {"bezier lathe lens",
     []
     {
         // Two segments of four points. The first runs from (0.3, -1) to (0.3, 1) and the second
         // from there back to (0.3, -1), so the profile is closed.
         return AsCsgMember(
             MakeLathe(qel::Lathe::BezierSpline,
                       {{0.3, -1}, {1.5, -1}, {1.5, 1}, {0.3, 1}, {0.3, 1}, {0.8, 0.5}, {0.8, -0.5}, {0.3, -1}}));
     },
     1e-5, 0.01},
    {"sor vase",
     [] {
         // Six points give three segments, since MakeSor sets the segment count to the number of
         // points minus 3.
         return AsCsgMember(MakeSor({{0.8, -1.2}, {0.6, -1}, {1.0, -0.3}, {0.5, 0.4}, {0.8, 1}, {0.7, 1.2}}));
     },
     1e-5, 0.01},
    {"sor, sturm, turned and moved",
     []
     {
         ObjectBase* s = MakeSor({{0.4, -1.5}, {0.9, -1}, {0.7, 0}, {1.1, 0.8}, {0.6, 1.3}});
         s->Flags |= qel::SturmFlag;
         Turn(*s, Vector3d(70, 10, 0));
         Move(*s, Vector3d(0.1, 0.2, 0));
         return AsCsgMember(s);
     }},
    {"linear prism with a hole",
     []
     {
         // Two closed outlines in one point list: a square of side 2 and, within it, a square of
         // side 0.8 as the hole. Each ends by repeating its own first point, which marks where the
         // next outline begins.
         return MakePrism(qel::Prism::LinearSpline, qel::Prism::LinearSweep, -0.8, 0.9,
                          {{-1, -1},
                           {1, -1},
                           {1, 1},
                           {-1, 1},
                           {-1, -1},
                           {-0.4, -0.4},
                           {-0.4, 0.4},
                           {0.4, 0.4},
                           {0.4, -0.4},
                           {-0.4, -0.4}});
     }},
    {"quadratic prism, turned",
     []
     {
         ObjectBase* p = MakePrism(qel::Prism::QuadraticSpline, qel::Prism::LinearSweep, -1, 1,
                                   Closed(Circle(7, {0.1, 0}, 1.2), 1, 0));
         Turn(*p, Vector3d(40, 20, 10));
         return p;
     }},
    {"cubic conic prism",
     [] {
         // Both conic rows keep their height range on one side of y = 0, this one above it and the
         // next one below.
         return MakePrism(qel::Prism::CubicSpline, qel::Prism::ConicSweep, 0.5, 1.5,
                          Closed(Circle(8, {0, 0}, 1.2), 1, 1));
     }},
    {"cubic conic prism below the apex",
     []
     {
         return MakePrism(qel::Prism::CubicSpline, qel::Prism::ConicSweep, -1.6, -0.6,
                          Closed(Circle(8, {0.1, 0}, 1.0), 1, 1));
     }},
    {"bezier prism, sturm, scaled",
     []
     {
         ObjectBase* p = MakePrism(qel::Prism::BezierSpline, qel::Prism::LinearSweep, -1, 0.5, BezierPrismCircle(1.3));
         p->Flags |= qel::SturmFlag;
         ScaleBy(*p, Vector3d(1, 1.5, 0.8));
         return p;
     }},
    {"ovus with a smaller top", [] { return MakeOvus(1.0, 0.5); }},
    {"ovus with a larger top, turned",
     []
     {
         // The top radius 1.2 is below twice the bottom radius, 1.6, as MakeOvus requires, and
         // above the bottom radius, so this row takes its second branch. The other ovus row takes
         // the first.
         ObjectBase* o = MakeOvus(0.8, 1.2);
         Turn(*o, Vector3d(0, 30, 60));
         Move(*o, Vector3d(0, -0.8, 0));
         return o;
     }},
    {"linear sphere sweep",
     []
     {
         return MakeSweep(
             qel::SphereSweep::LinearSpline,
             {SweepSphere{{-1, 0, 0}, 0.5}, SweepSphere{{0.3, 0.4, 0}, 0.3}, SweepSphere{{1, -0.2, 0.5}, 0.6}});
     }},
    {"b-spline sphere sweep",
     []
     {
         return MakeSweep(qel::SphereSweep::BSpline,
                          {SweepSphere{{-1.5, -0.5, 0}, 0.4}, SweepSphere{{-0.8, 0.6, 0.2}, 0.5},
                           SweepSphere{{0, 0, -0.3}, 0.7}, SweepSphere{{0.9, 0.5, 0}, 0.5},
                           SweepSphere{{1.5, -0.4, 0.4}, 0.4}});
     },
     1e-4},
    {"cubic sphere sweep, scaled",
     []
     {
         ObjectBase* s =
             MakeSweep(qel::SphereSweep::CubicSpline, {SweepSphere{{-1.5, 0, 0}, 0.3}, SweepSphere{{-1, 0.5, 0}, 0.4},
                                                       SweepSphere{{0, -0.3, 0.2}, 0.5}, SweepSphere{{1, 0.4, 0}, 0.35},
                                                       SweepSphere{{1.5, 0, -0.2}, 0.3}});
         ScaleBy(*s, Vector3d(1.2, 1.5, 1));
         return s;
     },
     1e-4},
};

// GoogleTest finds this overload through the namespace of ShapeCase and prints the name in place
// of a byte dump of the parameter.
void PrintTo(const ShapeCase& shape, std::ostream* out)
{
    *out << shape.name;
}

class SweptAndImplicitShapes : public ::testing::TestWithParam<ShapeCase>
{
};

} // namespace

TEST_P(SweptAndImplicitShapes, HitsLieOnTheSurfaceWithOutwardUnitNormalsAndParity)
{
    const ShapeCase& shape = GetParam();
    std::unique_ptr<ObjectBase> object(shape.make());
    qel::TraceThreadData thread(nullptr);

    // The fixed seed gives every shape the same ray sequence. The order in which constructor
    // arguments are evaluated is up to the compiler, so a ray number from a failure message need
    // not mean the same ray in another build.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double eps = shape.step, farDepth = 1e5;
    int surfaceHits = 0;

    for (int r = 0; r < 3000; ++r)
    {
        // Origins fill a cube of side 8 and targets one of side 3 about the origin, so rays are
        // aimed at the shape and some of them start inside it.
        const Vector3d origin(4 * unit(random), 4 * unit(random), 4 * unit(random));
        const Vector3d target(1.5 * unit(random), 1.5 * unit(random), 1.5 * unit(random));
        const Vector3d direction = target - origin;
        if (direction.length() < 1e-3)
            continue;
        const qel::Ray ray = MakeRay(origin, direction);
        if (std::fabs(ray.Direction[1]) < shape.flatRays)
            continue;
        const std::vector<Intersection> hits = AllHits(*object, ray, thread);

        for (const Intersection& hit : hits)
        {
            ASSERT_GT(hit.Depth, 0.0) << shape.name;
            ASSERT_LT(hit.Depth, farDepth) << shape.name;
            // The tolerance grows with the depth, as the rounding error of origin plus depth times
            // direction does.
            ASSERT_NEAR((hit.IPoint - ray.Evaluate(hit.Depth)).length(), 0.0, 1e-9 * (1 + hit.Depth)) << shape.name;
            ASSERT_EQ(hit.Object, object.get());

            // Normal takes a pointer to a non-const intersection, so it works on a copy and the
            // hit list stays as reported.
            Intersection copy = hit;
            Vector3d normal;
            object->Normal(normal, &copy, &thread);
            ASSERT_NEAR(normal.length(), 1.0, 1e-9) << shape.name << ", ray " << r;

            // Below 0.05 the ray is within about 3 degrees of the tangent plane: a step of 1e-5
            // along it would leave the surface by less than 5e-7.
            if (std::fabs(dot(normal, ray.Direction)) < 0.05)
                continue; // grazing: a small step may not cross the surface
            bool isolated = true;
            // The addresses tell a hit from its neighbours, as both references go into the same
            // list. With a step of 1e-5, hits less than 4e-5 apart count as one edge.
            for (const Intersection& other : hits)
                if (&other != &hit && std::fabs(other.Depth - hit.Depth) < 4 * eps)
                    isolated = false;
            if (!isolated)
                continue; // an edge: a step crosses both surfaces
            ++surfaceHits;
            const Vector3d& p = hit.IPoint;
            // The two sides only have to differ, because the ray may be entering or leaving. The
            // checks along the normal below fix which side is which.
            EXPECT_NE(object->Inside(p - eps * ray.Direction, &thread),
                      object->Inside(p + eps * ray.Direction, &thread))
                << shape.name << ": the hit is not on the surface, ray " << r << ", depth " << hit.Depth;
            EXPECT_TRUE(object->Inside(p - eps * normal, &thread)) << shape.name << ": normal inward, ray " << r;
            EXPECT_FALSE(object->Inside(p + eps * normal, &thread)) << shape.name << ": normal inward, ray " << r;
        }

        // Shapes ignore hits very near the origin (the blob up to 0.01).
        const bool startsInside = object->Inside(origin, &thread);
        // If the inside test changes within the first 0.02, a crossing lies so near the origin
        // that it may have been left out of the list, and the parity below would not hold.
        if (startsInside != object->Inside(ray.Evaluate(0.02), &thread))
            continue;
        const bool endsInside = object->Inside(ray.Evaluate(farDepth), &thread);
        // Each crossing flips inside and outside: a ray that starts inside and ends outside needs
        // 1, 3 or more odd hits, one that starts and ends outside an even number.
        EXPECT_EQ(hits.size() % 2 == 1, startsInside != endsInside)
            << shape.name << ": " << hits.size() << " hits, inside at start " << startsInside << ", ray " << r;
    }
    // Guards against an empty pass: the counter rises only for hits that got through the grazing
    // and edge filters to the inside checks.
    EXPECT_GT(surfaceHits, 300) << shape.name << ": the rays must meet the shape";
}

INSTANTIATE_TEST_SUITE_P(Shapes, SweptAndImplicitShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& param)
                         {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so "sor vase" becomes "sorvase". Two rows that differ
                             // only in spaces or punctuation would clash.
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });
