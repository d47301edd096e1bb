// The statements of the analytic shapes:
//   sphere { centre, radius }
//   box { corner, corner }
//   plane { normal, distance }
//   cone { base, base radius, cap, cap radius [open] }
//   cylinder { base, cap, radius [open] }
//   disc { centre, normal, radius [hole radius ...] }
//   torus { major, minor [difference | intersection | merge | union] }
//   superellipsoid { <e, n> }
//   triangle { corner, corner, corner }
//   smooth_triangle { corner, normal, corner, normal, corner, normal }
//   polygon { count, point, point, ... }
//   quadric { <A, B, C>, <D, E, F>, <G, H, I>, J }
//   poly { order, <coefficients> }, cubic { <20 coefficients> },
//   quartic { <35 coefficients> }
//   polynomial { order, xyz(a, b, c): value, ... }
// Commas between parameters are optional. Each statement may start with an
// object identifier instead, whose copy is then modified; otherwise the
// shape is built from its parameters, set up, and handed to the object
// modifiers, which read up to the closing brace.
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "base/safemath.h"
#include "core/shape/box.h"
#include "core/shape/cone.h"
#include "core/shape/disc.h"
#include "core/shape/plane.h"
#include "core/shape/poly.h"
#include "core/shape/polygon.h"
#include "core/shape/quadric.h"
#include "core/shape/sphere.h"
#include "core/shape/superellipsoid.h"
#include "core/shape/torus.h"
#include "core/shape/triangle.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Holds a shape that has not reached the object modifiers yet, so that an
/// error while its parameters are read frees it.
template <class T> using ShapeHolder = std::unique_ptr<T, ObjectDeleter>;

/// The smallest order of a polynomial surface and the largest one.
constexpr int kMinPolyOrder = 2;
constexpr int kMaxPolyOrder = 35;

/// Runs a shape's set-up operation. Those throw their own texts; the texts
/// reach the user with the position of the statement like every other
/// parse error.
template <class Setup> void Run_Setup(Parser& parser, Setup&& setup)
{
    try
    {
        setup();
    }
    catch (const qel_base::Exception& e)
    {
        if (e.frontendnotified())
            throw;
        parser.Error("%s", e.what());
    }
}

/// Whether a token can begin a float expression.
bool Starts_Float(int tokenId)
{
    return Token_Starts(tokenId, kStartsFloat);
}

/// Whether two polygon points are the same within 1e-10 on every axis.
bool Same_Point(const Vector3d& a, const Vector3d& b)
{
    return std::fabs(a[0] - b[0]) < 1.0e-10 && std::fabs(a[1] - b[1]) < 1.0e-10 && std::fabs(a[2] - b[2]) < 1.0e-10;
}

} // namespace

// --------------------------------------------------------------------------
// Sphere, box, plane

ObjectBase* Parser::Parse_Sphere()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Sphere> sphere(new Sphere());
    Parse_Vector(sphere->Center);
    Parse_Comma();
    sphere->Radius = Parse_Float();
    sphere->Compute_BBox();
    return Parse_Object_Mods(sphere.release());
}

ObjectBase* Parser::Parse_Box()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Box> box(new Box());
    Parse_Vector(box->Corner1);
    Parse_Comma();
    Parse_Vector(box->Corner2);
    // The first corner holds the smaller value on every axis.
    for (int axis = 0; axis < 3; ++axis)
        if (box->Corner1[axis] > box->Corner2[axis])
            std::swap(box->Corner1[axis], box->Corner2[axis]);
    box->Compute_BBox();
    return Parse_Object_Mods(box.release());
}

ObjectBase* Parser::Parse_Plane()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Plane> plane(new Plane());
    Parse_Vector(plane->SurfaceNormal);
    Parse_Comma();
    plane->Distance = -Parse_Float();
    const double length = plane->SurfaceNormal.length();
    if (length < 1.0e-10)
        Error("Degenerate plane normal.");
    plane->SurfaceNormal /= length;
    plane->Compute_BBox();
    return Parse_Object_Mods(plane.release());
}

// --------------------------------------------------------------------------
// Cone, cylinder, disc

ObjectBase* Parser::Parse_Cone()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Cone> cone(new Cone());
    Parse_Vector(cone->Base);
    Parse_Comma();
    cone->BaseRadius = Parse_Float();
    Parse_Comma();
    Parse_Vector(cone->Apex);
    Parse_Comma();
    cone->ApexRadius = Parse_Float();

    Read_Token();
    if (Token.Token_Id == OPEN_TOKEN)
        cone->Flags &= ~ClosedFlag;
    else
        Unget_Token();

    Run_Setup(*this, [&cone]() { cone->Compute_Cone_Data(); });
    cone->Compute_BBox();
    return Parse_Object_Mods(cone.release());
}

ObjectBase* Parser::Parse_Cylinder()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Cone> cylinder(new Cone());
    cylinder->Make_Cylinder();
    Parse_Vector(cylinder->Base);
    Parse_Comma();
    Parse_Vector(cylinder->Apex);
    Parse_Comma();
    cylinder->ApexRadius = cylinder->BaseRadius = Parse_Float();

    Read_Token();
    if (Token.Token_Id == OPEN_TOKEN)
        cylinder->Flags &= ~ClosedFlag;
    else
        Unget_Token();

    Run_Setup(*this, [&cylinder]() { cylinder->Compute_Cylinder_Data(); });
    cylinder->Compute_BBox();
    return Parse_Object_Mods(cylinder.release());
}

ObjectBase* Parser::Parse_Disc()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Disc> disc(new Disc());
    Parse_Vector(disc->Center);
    Parse_Comma();
    Parse_Vector(disc->SurfaceNormal);
    disc->SurfaceNormal.NormalizeAndGetLength();
    Parse_Comma();
    const double radius = Parse_Float();
    disc->OuterRadiusSquared = radius * radius;
    Parse_Comma();

    // Any number of floats may follow; the last one is the hole radius.
    for (;;)
    {
        Read_Token();
        if (!Starts_Float(Token.Token_Id))
            break;
        Unget_Token();
        const double hole = Parse_Float();
        disc->InnerRadiusSquared = hole * hole;
    }
    Unget_Token();

    disc->Build_Disc_Frame();
    return Parse_Object_Mods(disc.release());
}

// --------------------------------------------------------------------------
// Torus

ObjectBase* Parser::Parse_Torus()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    bool invert = false;
    double major = Parse_Float();
    if (major < 0.0)
    {
        Warning("Negative torus major radius has the effect of inverting the object; if this is intentional, use "
                "the 'inverse' keyword instead.");
        major = -major;
        invert = true;
    }
    Parse_Comma();
    double minor = Parse_Float();
    if (minor < 0.0)
    {
        Warning("Negative torus minor radius has the effect of inverting the object; if this is intentional, use "
                "the 'inverse' keyword instead.");
        minor = -minor;
        invert = !invert;
    }

    std::uint32_t mode = SpindleTorus::UnionSpindleMode;
    bool intersectionMode = false;
    Read_Token();
    switch (Token.Token_Id)
    {
    case DIFFERENCE_TOKEN:
        mode = SpindleTorus::DifferenceSpindleMode;
        break;
    case INTERSECTION_TOKEN:
        mode = SpindleTorus::IntersectionSpindleMode;
        intersectionMode = true;
        break;
    case MERGE_TOKEN:
        mode = SpindleTorus::MergeSpindleMode;
        break;
    case UNION_TOKEN:
        mode = SpindleTorus::UnionSpindleMode;
        break;
    default:
        Unget_Token();
        break;
    }

    ShapeHolder<Torus> torus;
    if (minor > major || intersectionMode)
    {
        if (intersectionMode && minor <= major)
            Possible_Error("Intersection spindle mode specified on non-spindle torus.");
        SpindleTorus* spindle = new SpindleTorus();
        spindle->SpindleMode = mode;
        torus.reset(spindle);
    }
    else
        torus.reset(new Torus());
    torus->MajorRadius = major;
    torus->MinorRadius = minor;
    torus->Compute_BBox();

    ObjectBase* object = Parse_Object_Mods(torus.release());
    if (invert)
        object = object->Invert();
    return object;
}

// --------------------------------------------------------------------------
// Superellipsoid

ObjectBase* Parser::Parse_Superellipsoid()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Superellipsoid> shape(new Superellipsoid());
    double exponents[2];
    Parse_UV_Vect(exponents);
    const double e = exponents[0];
    const double n = exponents[1];
    // The stored powers divide by both exponents.
    if (e == 0.0 || n == 0.0)
        Error("Superellipsoid exponents must not be 0.");
    shape->Exponents = Vector3d(2.0 / e, e / n, 2.0 / n);
    shape->Compute_BBox();
    return Parse_Object_Mods(shape.release());
}

// --------------------------------------------------------------------------
// Triangles and polygon

ObjectBase* Parser::Parse_Triangle()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Triangle> triangle(new Triangle());
    Parse_Vector(triangle->Vertex1);
    Parse_Comma();
    Parse_Vector(triangle->Vertex2);
    Parse_Comma();
    Parse_Vector(triangle->Vertex3);
    if (!triangle->Compute_Triangle())
        Warning("Degenerate triangle. Please remove.");
    return Parse_Object_Mods(triangle.release());
}

ObjectBase* Parser::Parse_Smooth_Triangle()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<SmoothTriangle> triangle(new SmoothTriangle());
    Vector3d* const corners[3] = {&triangle->Vertex1, &triangle->Vertex2, &triangle->Vertex3};
    Vector3d* const normals[3] = {&triangle->VertexNormal1, &triangle->VertexNormal2, &triangle->VertexNormal3};
    bool zeroNormal = false;
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            Parse_Comma();
        Parse_Vector(*corners[i]);
        Parse_Comma();
        Parse_Vector(*normals[i]);
        if (normals[i]->NormalizeAndGetLength() == 0.0)
            zeroNormal = true;
    }

    if (zeroNormal || !triangle->Compute_Triangle())
        Warning("Degenerate triangle. Please remove.");
    triangle->Compute_BBox();
    return Parse_Object_Mods(triangle.release());
}

ObjectBase* Parser::Parse_Polygon()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Polygon> polygon(new Polygon());
    const std::int32_t count = qel_base::SaturateToInt32(Parse_Float());
    if (count < 3)
        Error("Polygon needs at least three points.");

    // The points are kept as they are read, so that a count larger than
    // the scene's points costs no memory.
    std::vector<Vector3d> points;
    for (std::int32_t i = 0; i < count; ++i)
    {
        Parse_Comma();
        Vector3d point;
        Parse_Vector(point);
        points.push_back(point);
    }

    // A point equal to the first point of its outline ends that outline; the
    // point after it starts the next one and is not compared.
    std::size_t first = 0;
    bool closed = false;
    for (std::size_t i = 1; i < points.size(); ++i)
    {
        if (Same_Point(points[i], points[first]))
        {
            points[i] = points[first];
            closed = true;
            first = ++i;
        }
        else
            closed = false;
    }
    if (!closed)
    {
        Warning("Polygon not closed. Closing it.");
        points.push_back(points[first]);
    }

    Run_Setup(*this, [&]() { polygon->Compute_Polygon(static_cast<int>(points.size()), points.data()); });
    return Parse_Object_Mods(polygon.release());
}

// --------------------------------------------------------------------------
// Quadric and polynomial surfaces

ObjectBase* Parser::Parse_Quadric()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Quadric> quadric(new Quadric());
    Parse_Vector(quadric->SquareCoeffs);
    Parse_Comma();
    Parse_Vector(quadric->CrossCoeffs);
    Parse_Comma();
    Parse_Vector(quadric->LinearCoeffs);
    Parse_Comma();
    quadric->ConstantCoeff = Parse_Float();
    Vector3d lower(-2.0e10), upper(2.0e10);
    quadric->Compute_Quadric_BBox_Within(lower, upper);
    return Parse_Object_Mods(quadric.release());
}

void Parser::Parse_Poly_Coefficients(int order, double* coefficients)
{
    const std::size_t count = Poly::Coefficient_Count(order);
    Get_Expected_Token(LEFT_ANGLE_TOKEN);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i > 0)
            Parse_Comma();
        coefficients[i] = Parse_Float();
    }
    Get_Expected_Token(RIGHT_ANGLE_TOKEN);
}

ObjectBase* Parser::Parse_Poly(int order)
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    if (order == 0)
    {
        order = qel_base::SaturateToInt32(Parse_Float());
        if (order < kMinPolyOrder || order > kMaxPolyOrder)
            Error("Order of poly is out of range.");
        Parse_Comma();
    }
    ShapeHolder<Poly> poly(new Poly(order));
    Parse_Poly_Coefficients(order, poly->Coeffs.data());
    poly->Compute_BBox();
    return Parse_Object_Mods(poly.release());
}

ObjectBase* Parser::Parse_Polynomial()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    const std::int32_t order = qel_base::SaturateToInt32(Parse_Float());
    Parse_Comma();
    if (order < kMinPolyOrder || order > kMaxPolyOrder)
        Error("Order of polynom is out of range.");
    ShapeHolder<Poly> poly(new Poly(order));

    for (;;)
    {
        Read_Token();
        if (Token.Token_Id != XYZ_TOKEN)
        {
            Unget_Token();
            break;
        }
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        const std::int32_t x = qel_base::SaturateToInt32(Parse_Float());
        Parse_Comma();
        const std::int32_t y = qel_base::SaturateToInt32(Parse_Float());
        Parse_Comma();
        const std::int32_t z = qel_base::SaturateToInt32(Parse_Float());
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        Get_Expected_Token(COLON_TOKEN);
        const double value = Parse_Float();
        if (!poly->Set_Coefficient(x, y, z, value))
            Error("Coefficient of polynom is out of range.");
        Parse_Comma();
    }

    poly->Compute_BBox();
    return Parse_Object_Mods(poly.release());
}

} // namespace qel
