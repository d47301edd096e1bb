// The analytic shape statements: what each stores from its parameters, the
// optional parts (open ends, hole radii, spindle modes, polynomial terms),
// polygon closing, the warnings of degenerate shapes and the errors of bad
// parameters, each at the line of the statement.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/shape/box.h"
#include "core/shape/cone.h"
#include "core/shape/disc.h"
#include "core/shape/object.h"
#include "core/shape/plane.h"
#include "core/shape/poly.h"
#include "core/shape/polygon.h"
#include "core/shape/quadric.h"
#include "core/shape/sphere.h"
#include "core/shape/superellipsoid.h"
#include "core/shape/torus.h"
#include "core/shape/triangle.h"
#include "parser/parsertesthelpers.h"

namespace
{

using qel::Vector3d;

// Feeds short scene texts to the parser and checks the object that comes back or the error that
// stops it. Most tests hand one statement to Parse_Shape, which parses it in a harness of its own
// and returns a Parsed that owns the object and holds the reports sorted by kind. A test first
// checks `ok`, then casts with As to the concrete shape and compares its stored fields, flags or
// bounding box. The object has to be released through Free_Object, so the deleter travels with the
// pointer inside Parsed. Tables of rows cover variants of one statement, with SCOPED_TRACE naming
// the row that failed.
struct FreeObject
{
    // unique_ptr calls its deleter for non-null pointers only, so a Parsed whose object was never
    // set does not reach Free_Object.
    void operator()(qel::ObjectBase* object) const { qel::Free_Object(object); }
};

/// What one object statement gave.
struct Parsed
{
    bool ok = false;
    std::string error;
    // Stays -1 when no Error report was collected, a value that no real line can equal.
    std::int64_t errorLine = -1;
    std::vector<std::string> warnings;
    std::vector<std::string> possibleErrors;
    std::unique_ptr<qel::ObjectBase, FreeObject> object;

    // Gives null both when there is no object and when the object is of another kind. A cast to a
    // base class also succeeds, so a SpindleTorus answers to As<qel::Torus> too. The pointer is
    // borrowed and ends with this Parsed.
    template <class T> T* As() const { return dynamic_cast<T*>(object.get()); }
};

/// Reads one object statement of `text` through the object dispatcher.
Parsed Parse_Shape(const std::string& text)
{
    // The harness is local and ends with this function, while the object lives on in the result.
    // What a test reads from the object must therefore not depend on the harness.
    parsertest::ParserHarness harness(text);
    Parsed result;
    // Parse_Object returns a raw pointer, and reset takes ownership of it at once. If the parse
    // stops before Parse_Object returns, the object stays null and the error text explains why.
    result.ok = harness.Open([&](qel::Parser& p) { result.object.reset(p.Parse_Object()); });
    result.error = harness.error;
    // Reports with other identifiers are dropped. Warnings and possible errors keep the order in
    // which they were collected, which lets tests compare the first entry. If there were several
    // Error reports, the line of the last would remain.
    for (const parsertest::Report& report : harness.Collect())
    {
        if (report.identifier == qel::msgid::Warning)
            result.warnings.push_back(report.text);
        else if (report.identifier == qel::msgid::PossibleError)
            result.possibleErrors.push_back(report.text);
        else if (report.identifier == qel::msgid::Error)
            result.errorLine = report.line;
    }
    return result;
}

// Compares with a tolerance, because some vectors have been divided by their length on the way
// into the object and may carry rounding in the last digits.
void Expect_Vector(const Vector3d& actual, double x, double y, double z)
{
    EXPECT_NEAR(actual[0], x, 1e-12);
    EXPECT_NEAR(actual[1], y, 1e-12);
    EXPECT_NEAR(actual[2], z, 1e-12);
}

// Shared by the flat and the smooth triangle, which have to warn in the same words.
const char* const kDegenerateTriangle = "Degenerate triangle. Please remove.";

} // namespace

TEST(AnalyticShapes, SphereBoxAndPlaneStoreTheirParameters)
{
    const Parsed sphere = Parse_Shape("sphere { <1, 2, 3>, 0.5 }");
    ASSERT_TRUE(sphere.ok) << sphere.error;
    ASSERT_NE(sphere.As<qel::Sphere>(), nullptr);
    Expect_Vector(sphere.As<qel::Sphere>()->Center, 1, 2, 3);
    // Exact comparison works because 0.5 has an exact binary form and the radius is stored as
    // given.
    EXPECT_EQ(sphere.As<qel::Sphere>()->Radius, 0.5);

    // Corners are sorted per axis; commas are optional.
    const Parsed box = Parse_Shape("box { <1, 1, 1> <-1, 0, 2> }");
    ASSERT_TRUE(box.ok) << box.error;
    // Sorting is done for each axis by itself: x has 1 and -1 and swaps, y has 1 and 0 and swaps,
    // z has 1 and 2 and stays. The result mixes both given corners into <-1, 0, 1> and <1, 1, 2>.
    Expect_Vector(box.As<qel::Box>()->Corner1, -1, 0, 1);
    Expect_Vector(box.As<qel::Box>()->Corner2, 1, 1, 2);

    const Parsed plane = Parse_Shape("plane { <0, 2, 0>, 3 }");
    ASSERT_TRUE(plane.ok) << plane.error;
    // The normal is brought to unit length, <0, 2, 0> becoming <0, 1, 0>. The distance is stored
    // with its sign turned but is not scaled along with the normal: 3 becomes -3, not -1.5.
    Expect_Vector(plane.As<qel::Plane>()->SurfaceNormal, 0, 1, 0);
    EXPECT_EQ(plane.As<qel::Plane>()->Distance, -3.0);
}

TEST(AnalyticShapes, ConeAndCylinderEndsAndFlags)
{
    const Parsed cone = Parse_Shape("cone { <0, 0, 0>, 1, <0, 2, 0>, 0.5 }");
    ASSERT_TRUE(cone.ok) << cone.error;
    ASSERT_NE(cone.As<qel::Cone>(), nullptr);
    // Without "open" the ends are closed. Radii of 1 and 0.5 differ, so the cylinder flag has to
    // stay clear.
    EXPECT_NE(cone.object->Flags & qel::ClosedFlag, 0u);
    EXPECT_EQ(cone.object->Flags & qel::CylinderFlag, 0u);

    // A bare 0 is accepted where a point is expected and stands for <0, 0, 0>. The keyword "open"
    // follows the last radius without a comma.
    const Parsed open = Parse_Shape("cone { 0, 1, y, 0.5 open }");
    ASSERT_TRUE(open.ok) << open.error;
    EXPECT_EQ(open.object->Flags & qel::ClosedFlag, 0u);

    const Parsed cylinder = Parse_Shape("cylinder { <0, 0, 0>, <0, 3, 0>, 0.25 open }");
    ASSERT_TRUE(cylinder.ok) << cylinder.error;
    // A cylinder has no class of its own in this test: it is a Cone with CylinderFlag set and its
    // single radius stored for both ends.
    const qel::Cone* c = cylinder.As<qel::Cone>();
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->Flags & qel::CylinderFlag, 0u);
    EXPECT_EQ(c->Flags & qel::ClosedFlag, 0u);
    EXPECT_EQ(c->ApexRadius, 0.25);
    EXPECT_EQ(c->BaseRadius, 0.25);
    // The box reaches the cap at y = 3.
    EXPECT_NEAR(c->BBox.Lower[1] + c->BBox.Size[1], 3.0, 1e-5);
}

TEST(AnalyticShapes, DiscKeepsTheLastHoleRadius)
{
    // Two numbers follow the outer radius 2, first 1 and then 0.5, and the later one replaces the
    // earlier. Radii are stored squared, so the outer one becomes 4 and the hole 0.5 * 0.5 = 0.25.
    // A result of 1 would mean that the first hole radius had been kept.
    const Parsed disc = Parse_Shape("disc { <0, 1, 0>, <0, 0, 3>, 2, 1 0.5 }");
    ASSERT_TRUE(disc.ok) << disc.error;
    const qel::Disc* d = disc.As<qel::Disc>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->OuterRadiusSquared, 4.0);
    EXPECT_EQ(d->InnerRadiusSquared, 0.25);
    Expect_Vector(d->SurfaceNormal, 0, 0, 1);

    // An expression that begins with a sign or a parenthesis is a hole
    // radius too; the modifier after it is read as a modifier.
    const Parsed signed_ = Parse_Shape("disc { 0, y, 2, -(0.5) no_shadow }");
    ASSERT_TRUE(signed_.ok) << signed_.error;
    // Squaring removes the sign, so -(0.5) gives the same 0.25 as 0.5. The shadow flag below
    // proves that reading hole radii stopped before the modifier instead of swallowing it.
    EXPECT_EQ(signed_.As<qel::Disc>()->InnerRadiusSquared, 0.25);
    EXPECT_NE(signed_.object->Flags & qel::NoShadowFlag, 0u);
}

TEST(AnalyticShapes, TorusRadiiSpindleModesAndInversion)
{
    // One torus statement with the class, flags and number of reports it should give.
    struct Row
    {
        const char* text;
        bool spindle;
        std::uint32_t mode; ///< when spindle
        bool inverted;
        std::size_t warnings;
        bool possibleErrors;
    };
    // A minor radius larger than the major one makes a spindle torus, as in "1 2", with union as
    // the mode when none is named. Naming "intersection" makes one even for 2 and 1, together with
    // a possible error, while "merge" on the same radii leaves a plain torus. Each negative radius
    // gives one warning and turns the inversion over once: -1 alone inverts, -1 with -0.25 cancels
    // out after two warnings, and -2 with "inverse" cancels out after one.
    const Row rows[] = {
        {"torus { 1, 0.25 }", false, 0, false, 0, false},
        {"torus { -1, 0.25 }", false, 0, true, 1, false},
        {"torus { -1, -0.25 }", false, 0, false, 2, false},
        {"torus { 1 2 }", true, qel::SpindleTorus::UnionSpindleMode, false, 0, false},
        {"torus { 1, 2 difference }", true, qel::SpindleTorus::DifferenceSpindleMode, false, 0, false},
        {"torus { 1, 2 merge }", true, qel::SpindleTorus::MergeSpindleMode, false, 0, false},
        {"torus { 2, 1 merge }", false, 0, false, 0, false},
        {"torus { 2, 1 intersection }", true, qel::SpindleTorus::IntersectionSpindleMode, false, 0, true},
        // An inversion noted from a radius comes after the modifiers.
        {"torus { 1, -2 inverse }", true, qel::SpindleTorus::UnionSpindleMode, false, 1, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        const Parsed torus = Parse_Shape(row.text);
        ASSERT_TRUE(torus.ok) << torus.error;
        const qel::Torus* t = torus.As<qel::Torus>();
        ASSERT_NE(t, nullptr);
        // Radii are stored as magnitudes, so the sign of a negative one survives only in
        // InvertedFlag.
        EXPECT_GT(t->MajorRadius, 0.0);
        EXPECT_GT(t->MinorRadius, 0.0);
        // Null for a plain torus, which is how the row's `spindle` is checked. The mode is
        // compared only when there is a spindle, so the 0 in the other rows is never looked at.
        const qel::SpindleTorus* s = torus.As<qel::SpindleTorus>();
        EXPECT_EQ(s != nullptr, row.spindle);
        if (s != nullptr)
        {
            EXPECT_EQ(s->SpindleMode, row.mode);
        }
        EXPECT_EQ((t->Flags & qel::InvertedFlag) != 0, row.inverted);
        EXPECT_EQ(torus.warnings.size(), row.warnings);
        EXPECT_EQ(!torus.possibleErrors.empty(), row.possibleErrors);
    }
    const Parsed negative = Parse_Shape("torus { -1, 0.25 }");
    // The table only counts warnings; the wording is checked on this one statement. The count has
    // to hold before the first entry is read.
    ASSERT_EQ(negative.warnings.size(), 1u);
    EXPECT_EQ(negative.warnings[0], "Negative torus major radius has the effect of inverting the object; if this is "
                                    "intentional, use the 'inverse' keyword instead.");
    // The object dispatcher adds its own possible error for the spindle
    // torus without a spindle.
    const Parsed nonSpindle = Parse_Shape("torus { 2, 1 intersection }");
    ASSERT_FALSE(nonSpindle.possibleErrors.empty());
    // Only the first entry is compared, because the message of the torus comes before the one from
    // the dispatcher.
    EXPECT_EQ(nonSpindle.possibleErrors[0], "Intersection spindle mode specified on non-spindle torus.");
}

TEST(AnalyticShapes, SuperellipsoidPowers)
{
    const Parsed unit = Parse_Shape("superellipsoid { <1, 1> }");
    ASSERT_TRUE(unit.ok) << unit.error;
    Expect_Vector(unit.As<qel::Superellipsoid>()->Exponents, 2, 1, 2);

    const Parsed rounded = Parse_Shape("superellipsoid { <0.5, 0.25> }");
    ASSERT_TRUE(rounded.ok) << rounded.error;
    // The outer two stored values fit 2 divided by each power: 2 / 0.5 = 4 and 2 / 0.25 = 8. The
    // middle one fits the first power over the second, 0.5 / 0.25 = 2. Unequal powers are needed
    // to tell the places apart.
    Expect_Vector(rounded.As<qel::Superellipsoid>()->Exponents, 4, 2, 8);
}

TEST(AnalyticShapes, TrianglesAndDegenerateWarnings)
{
    const Parsed triangle = Parse_Shape("triangle { <0, 0, 0>, <1, 0, 0>, <0, 1, 0> }");
    ASSERT_TRUE(triangle.ok) << triangle.error;
    ASSERT_NE(triangle.As<qel::Triangle>(), nullptr);
    EXPECT_TRUE(triangle.warnings.empty());

    // The points 0, x and 2*x lie on one line, so the triangle has no area. That is only a warning
    // and the parse still succeeds. Comparing the whole list also proves that the warning comes
    // just once.
    const Parsed flat = Parse_Shape("triangle { 0, x, 2*x }");
    ASSERT_TRUE(flat.ok) << flat.error;
    EXPECT_EQ(flat.warnings, std::vector<std::string>{kDegenerateTriangle});

    // Vertices and normals alternate: vertex 0 with normal <0, 0, -2>, x with -z, y with <0, 0,
    // -3>. Lengths 2 and 3 are chosen so that the checks below show the normals being brought to
    // length 1.
    const Parsed smooth = Parse_Shape("smooth_triangle { 0, <0, 0, -2>, x, -z, y, <0, 0, -3> }");
    ASSERT_TRUE(smooth.ok) << smooth.error;
    const qel::SmoothTriangle* s = smooth.As<qel::SmoothTriangle>();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(smooth.warnings.empty());
    EXPECT_NEAR(s->VertexNormal1.length(), 1.0, 1e-12);
    EXPECT_NEAR(s->VertexNormal3.length(), 1.0, 1e-12);

    // A zero vertex normal warns; the box is still computed.
    const Parsed zero = Parse_Shape("smooth_triangle { 0, 0, x, z, y, z }");
    ASSERT_TRUE(zero.ok) << zero.error;
    EXPECT_EQ(zero.warnings, std::vector<std::string>{kDegenerateTriangle});
    // The vertices are 0, x and y, so the box spans 0 to 1 along x. A box skipped because of the
    // early warning would not have this size.
    EXPECT_NEAR(zero.object->BBox.Size[0], 1.0, 1e-5);
}

TEST(AnalyticShapes, PolygonClosing)
{
    struct Row
    {
        const char* text;
        int points; ///< after closing
        bool warned;
    };
    // The count includes the repeated point that closes an outline. The first row brings it along
    // as its fourth point; the second has three points and gets a copy of <0, 0, 0>, 3 + 1 = 4,
    // with a warning. In the last row the count of 7 runs out inside the second outline, so <1, 1,
    // 0> is added: 7 + 1 = 8.
    const Row rows[] = {
        {"polygon { 4, <0, 0, 0>, <1, 0, 0>, <0, 1, 0>, <0, 0, 0> }", 4, false},
        {"polygon { 3, <0, 0, 0>, <1, 0, 0>, <0, 1, 0> }", 4, true},
        // Two outlines, each closed; the point after a closing one starts
        // the next outline. Commas before points are optional.
        {"polygon { 8 <0, 0, 0> <4, 0, 0> <0, 4, 0> <0, 0, 0> <1, 1, 0> <2, 1, 0> <1, 2, 0> <1, 1, 0> }", 8, false},
        // The second outline is left open and gets its first point again.
        {"polygon { 7 <0, 0, 0> <4, 0, 0> <0, 4, 0> <0, 0, 0> <1, 1, 0> <2, 1, 0> <1, 2, 0> }", 8, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        const Parsed polygon = Parse_Shape(row.text);
        ASSERT_TRUE(polygon.ok) << polygon.error;
        const qel::Polygon* p = polygon.As<qel::Polygon>();
        ASSERT_NE(p, nullptr);
        // The outline is held by pointer, so it is checked before the count is read through it.
        ASSERT_NE(p->Outline, nullptr);
        EXPECT_EQ(p->Outline->PointCount, row.points);
        EXPECT_EQ(!polygon.warnings.empty(), row.warned);
        if (row.warned)
        {
            EXPECT_EQ(polygon.warnings[0], "Polygon not closed. Closing it.");
        }
    }
}

TEST(AnalyticShapes, QuadricAndPolynomialCoefficients)
{
    const Parsed quadric = Parse_Shape("quadric { <1, 2, 3>, <4, 5, 6>, <7, 8, 9>, -10 }");
    ASSERT_TRUE(quadric.ok) << quadric.error;
    const qel::Quadric* q = quadric.As<qel::Quadric>();
    ASSERT_NE(q, nullptr);
    // The three vectors go into square, cross and linear coefficients in the order written. All
    // ten numbers differ, so any mix-up would show.
    Expect_Vector(q->SquareCoeffs, 1, 2, 3);
    Expect_Vector(q->CrossCoeffs, 4, 5, 6);
    Expect_Vector(q->LinearCoeffs, 7, 8, 9);
    EXPECT_EQ(q->ConstantCoeff, -10.0);

    // The unit sphere x² + y² + z² - 1 as "poly" of order 2 and as
    // "polynomial": both store the same coefficients.
    const Parsed poly = Parse_Shape("poly { 2, <1, 0, 0, 0, 1, 0, 0, 1, 0, -1> }");
    ASSERT_TRUE(poly.ok) << poly.error;
    // Terms are named by their powers here, and the ones left out must come out as 0 for the two
    // lists to be equal.
    const Parsed polynomial = Parse_Shape("polynomial { 2, xyz(2,0,0):1, xyz(0,2,0):1, xyz(0,0,2):1, xyz(0,0,0):-1 }");
    ASSERT_TRUE(polynomial.ok) << polynomial.error;
    const qel::Poly* a = poly.As<qel::Poly>();
    const qel::Poly* b = polynomial.As<qel::Poly>();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Order, 2);
    EXPECT_EQ(a->Coeffs, b->Coeffs);
    // The arguments are the order and then the powers of x, y and z, so this looks up y².
    EXPECT_EQ(a->Coeffs[qel::Poly::Term_Index(2, 0, 2, 0)], 1.0);
    EXPECT_EQ(a->Coeffs.back(), -1.0);

    std::string cubic = "cubic { <";
    // Order 3 has 4 * 5 * 6 / 6 = 20 coefficients. Numbering them 1 to 20 lets the check of the
    // last one show that the constant term was read last.
    for (int i = 0; i < 20; ++i)
        cubic += (i == 0 ? "" : " ") + std::to_string(i + 1);
    const Parsed c = Parse_Shape(cubic + "> }");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.As<qel::Poly>()->Order, 3);
    EXPECT_EQ(c.As<qel::Poly>()->Coeffs.back(), 20.0);

    std::string quartic = "quartic { <";
    // Order 4 has 5 * 6 * 7 / 6 = 35 coefficients.
    for (int i = 0; i < 35; ++i)
        quartic += (i == 0 ? "1" : ", 0");
    const Parsed d = Parse_Shape(quartic + "> }");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.As<qel::Poly>()->Order, 4);
}

TEST(AnalyticShapes, IdentifierOpensACopyOfItsObject)
{
    // The shape keyword only opens the block: the copy keeps its own kind.
    const Parsed copy = Parse_Shape("#declare B = box { 0, 1 }\nsphere { B translate <2, 0, 0> }");
    ASSERT_TRUE(copy.ok) << copy.error;
    const qel::Box* box = copy.As<qel::Box>();
    ASSERT_NE(box, nullptr);
    // The declared box starts at x = 0, so a lower edge at 2 shows that the modifier after the
    // identifier was applied to the copy.
    EXPECT_NEAR(box->BBox.Lower[0], 2.0, 1e-5);
}

TEST(AnalyticShapes, BadParametersAreLocatedErrors)
{
    struct Row
    {
        const char* text;
        const char* error;
    };
    // Orders 1 and 36 are refused in both polynomial forms. The four coefficients after order 1
    // are the right number for it, 2 * 3 * 4 / 6 = 4, so only the order can be at fault; after 36
    // the order is reported before the short list matters. In xyz(2,1,0) each power fits order 2,
    // but their sum of 3 does not.
    const Row rows[] = {
        {"plane { 0, 1 }", "Degenerate plane normal."},
        {"cone { 0, 1, 0, 1 }", "Degenerate cone/cylinder."},
        {"cylinder { y, y, 1 }", "Degenerate cylinder, base point = apex point."},
        {"superellipsoid { <0, 1> }", "Superellipsoid exponents must not be 0."},
        {"superellipsoid { <1, 0> }", "Superellipsoid exponents must not be 0."},
        {"polygon { 2, 0, x }", "Polygon needs at least three points."},
        {"poly { 1, <1, 2, 3, 4> }", "Order of poly is out of range."},
        {"poly { 36, <1> }", "Order of poly is out of range."},
        {"polynomial { 1 }", "Order of polynom is out of range."},
        {"polynomial { 36, xyz(0,0,0):1 }", "Order of polynom is out of range."},
        {"polynomial { 2, xyz(2,1,0):1 }", "Coefficient of polynom is out of range."},
        {"polynomial { 2, xyz(-1,0,0):1 }", "Coefficient of polynom is out of range."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        const Parsed shape = Parse_Shape(std::string("\n\n") + row.text);
        EXPECT_FALSE(shape.ok);
        EXPECT_EQ(shape.error, row.error);
        EXPECT_EQ(shape.errorLine, 3);
    }
}

TEST(AnalyticShapes, CoefficientListsNeedTheirExactCount)
{
    std::string nineteen = "cubic { <";
    // One value fewer than the 20 that a cubic takes. The test asks for an error but leaves its
    // wording open.
    for (int i = 0; i < 19; ++i)
        nineteen += (i == 0 ? "1" : ", 1");
    nineteen += "> }";
    const Parsed shortList = Parse_Shape(nineteen);
    EXPECT_FALSE(shortList.ok);
    EXPECT_FALSE(shortList.error.empty());

    // The count of ten is right and only the angle brackets are absent, so the message has to name
    // the missing "<".
    const Parsed noAngle = Parse_Shape("poly { 2, 1, 0, 0, 0, 1, 0, 0, 1, 0, -1 }");
    EXPECT_FALSE(noAngle.ok);
    EXPECT_NE(noAngle.error.find("<"), std::string::npos) << noAngle.error;

    const Parsed noColon = Parse_Shape("polynomial { 2, xyz(2,0,0) 1 }");
    EXPECT_FALSE(noColon.ok);
    EXPECT_NE(noColon.error.find(":"), std::string::npos) << noColon.error;
}

TEST(AnalyticShapes, HugePolygonCountNeedsNoMemoryUpFront)
{
    // A count far beyond the points given ends with an error at the first
    // token that is no point.
    const Parsed polygon = Parse_Shape("polygon { 2000000000, 0, x, y }");
    EXPECT_FALSE(polygon.ok);
    EXPECT_FALSE(polygon.error.empty());
}

TEST(AnalyticShapes, TruncatedStatementsEndInErrors)
{
    // Every proper prefix of each statement from its keyword on ends the
    // parse with an error; none crashes or leaks what was built so far.
    const char* const statements[] = {
        "sphere { <1, 2, 3>, 0.5 no_shadow }",
        "cone { 0, 1, y, 0.5 open }",
        "disc { 0, y, 2, 1 0.5 }",
        "torus { -1, 2 intersection }",
        "smooth_triangle { 0, z, x, z, y, z }",
        "polygon { 4, 0, x, y, 0 }",
        "poly { 2, <1, 0, 0, 0, 1, 0, 0, 1, 0, -1> }",
        "polynomial { 2, xyz(2,0,0):1, xyz(0,0,0):-1 }",
    };
    for (const char* statement : statements)
    {
        const std::string text(statement);
        // Starts at the first space, so the shortest prefix is the bare keyword, and stops one
        // character before the full text.
        for (std::size_t length = text.find(' '); length < text.size(); ++length)
        {
            SCOPED_TRACE(text.substr(0, length));
            const Parsed shape = Parse_Shape(text.substr(0, length));
            EXPECT_FALSE(shape.ok);
            EXPECT_FALSE(shape.error.empty());
        }
        // The complete statement has to parse. Otherwise the prefixes could fail because of a
        // mistake in the statement and not because of the cut.
        EXPECT_TRUE(Parse_Shape(text).ok) << text;
    }
}
