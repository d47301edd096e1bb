// Building transforms (translation, scaling, rotations, given matrices, axis
// frames), composing them, and applying them to points, directions and
// normals, with known answers and inverse round trips.
#include "core/math/constants.h"
#include "core/math/transform.h"

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"

using qel::Transform;
using qel::TransformMatrix;
using qel::Vector3d;

namespace
{

using qel::kPi;

// Lets the smart pointer release a transform through DeleteTransform, the counterpart of the
// NewTransform and DuplicateTransform calls that supply the pointers below.
struct TransformDeleter
{
    void operator()(Transform* t) const { qel::DeleteTransform(t); }
};
typedef std::unique_ptr<Transform, TransformDeleter> TransformPtr;

// Compares component by component with an absolute tolerance, so the bound does not grow with the
// size of the vector. The text in what tells the cases of a table apart when one fails.
void ExpectNear(const Vector3d& actual, const Vector3d& expected, double tolerance, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", component " << i;
}

// Multiplies the matrix by the stored inverse and compares all 16 elements with the identity. A
// tolerance of 0.0 demands exact equality, which suits transforms whose inverse has no rounding;
// the others pass a small bound.
void ExpectInverseIsExact(const Transform& t, double tolerance, const std::string& what)
{
    TransformMatrix product;
    qel::Matrix_Multiply(product, t.matrix, t.inverse);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, tolerance) << what << ", element " << i << "," << j;
}

// The library writes its result through the first parameter. Returning it by value here lets a
// call stand directly inside an expectation.
Vector3d Point(const Transform& t, const Vector3d& v)
{
    Vector3d r;
    qel::Transform_Point(r, v, &t);
    return r;
}

// Unlike Point, this must ignore the translation part: under a move by (1, 2, 3) the direction (1,
// 0, 0) stays (1, 0, 0).
Vector3d Direction(const Transform& t, const Vector3d& v)
{
    Vector3d r;
    qel::Transform_Direction(r, v, &t);
    return r;
}

Vector3d InversePoint(const Transform& t, const Vector3d& v)
{
    Vector3d r;
    qel::Inverse_Transform_Point(r, v, &t);
    return r;
}

// The result is not unit length in general: scaling x by 2 turns the normal (1, 0, 0) into (0.5,
// 0, 0).
Vector3d Normal(const Transform& t, const Vector3d& v)
{
    Vector3d r;
    qel::Transform_Normal(r, v, &t);
    return r;
}

// Angles are in degrees and the turns are made about x, then y, then z.
Transform Rotation(double x, double y, double z)
{
    Transform t;
    qel::Make_Rotation_Transform(&t, Vector3d(x, y, z));
    return t;
}

} // namespace

TEST(Transform, LifetimeAndNullTransforms)
{
    TransformPtr t(qel::NewTransform());
    // A product equal to the identity only shows that matrix and inverse fit each other. The next
    // check, a point that stays where it is, shows that the new transform really leaves points
    // alone.
    ExpectInverseIsExact(*t, 0.0, "new");
    EXPECT_EQ(Point(*t, Vector3d(1, 2, 3)), Vector3d(1, 2, 3));

    qel::Make_Rotation_Transform(t.get(), Vector3d(10, 20, 30));
    TransformPtr copy(qel::DuplicateTransform(t.get()));
    // The copy has to be a second object, because both smart pointers release what they hold and
    // one shared address would be released twice.
    ASSERT_NE(copy.get(), t.get());
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ(copy->matrix[i][j], t->matrix[i][j]);
            EXPECT_EQ(copy->inverse[i][j], t->inverse[i][j]);
        }

    // A null transform is valid input for both functions: duplicating it gives null again, and
    // deleting it has to return without touching anything.
    EXPECT_EQ(qel::DuplicateTransform(nullptr), nullptr);
    qel::DeleteTransform(nullptr);
}

TEST(Transform, TranslationAndScaling)
{
    Transform t;
    qel::Make_Translation_Transform(&t, Vector3d(1, 2, 3));
    // The small whole numbers here are exact in floating point, so the results are compared
    // without a tolerance.
    EXPECT_EQ(Point(t, Vector3d(0, 0, 0)), Vector3d(1, 2, 3));
    EXPECT_EQ(Direction(t, Vector3d(1, 0, 0)), Vector3d(1, 0, 0));
    EXPECT_EQ(InversePoint(t, Vector3d(1, 2, 3)), Vector3d(0, 0, 0));
    EXPECT_EQ(Normal(t, Vector3d(0, 1, 0)), Vector3d(0, 1, 0));
    ExpectInverseIsExact(t, 0.0, "translation");

    // The same object is refilled. Each Make call replaces matrix and inverse completely, so
    // nothing of the move by (1, 2, 3) may show in the results below.
    qel::Make_Scaling_Transform(&t, Vector3d(2, 1, 4));
    EXPECT_EQ(Point(t, Vector3d(1, 1, 1)), Vector3d(2, 1, 4));
    EXPECT_EQ(InversePoint(t, Vector3d(2, 1, 4)), Vector3d(1, 1, 1));
    // Normals go by the inverse and are not normalised.
    EXPECT_EQ(Normal(t, Vector3d(1, 0, 0)), Vector3d(0.5, 0, 0));
    EXPECT_EQ(Normal(t, Vector3d(0, 0, 1)), Vector3d(0, 0, 0.25));
    // The factors 2, 1 and 4 are powers of two, so their reciprocals 0.5, 1 and 0.25 are exact and
    // the product can be held to a tolerance of zero. A factor such as 3 would not promise that.
    ExpectInverseIsExact(t, 0.0, "scaling");
}

TEST(Transform, RotationKnownAnswersAndOrder)
{
    struct Case
    {
        Vector3d angles, in, out;
    };
    // The quarter turns about a single axis fix the sense of rotation: about x, y goes to z; about
    // y, z goes to x; about z, x goes to y. The last two rows fix the order. With y turned before
    // x, (0, 1, 0) under <90, 90, 0> would end at (0, 0, 1) instead of (1, 0, 0).
    const Case cases[] = {
        {Vector3d(90, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1)},
        {Vector3d(0, 0, 90), Vector3d(1, 0, 0), Vector3d(0, 1, 0)},
        {Vector3d(0, 90, 0), Vector3d(1, 0, 0), Vector3d(0, 0, -1)},
        {Vector3d(0, 90, 0), Vector3d(0, 0, 1), Vector3d(1, 0, 0)},
        {Vector3d(180, 0, 0), Vector3d(0, 1, 2), Vector3d(0, -1, -2)},
        // About x first, then y: (0, 1, 0) -> (0, 0, 1) -> (1, 0, 0).
        {Vector3d(90, 90, 0), Vector3d(0, 1, 0), Vector3d(1, 0, 0)},
        // About y, then z: (0, 0, 1) -> (1, 0, 0) -> (0, 1, 0).
        {Vector3d(0, 90, 90), Vector3d(0, 0, 1), Vector3d(0, 1, 0)},
    };
    for (const Case& c : cases)
    {
        const Transform t = Rotation(c.angles[0], c.angles[1], c.angles[2]);
        const std::string what = "rotate <" + std::to_string(c.angles[0]) + ", " + std::to_string(c.angles[1]) + ", " +
                                 std::to_string(c.angles[2]) + ">";
        // A small tolerance is needed because pi is not exact in a double: the cosine of 90
        // degrees comes out near 6e-17, not 0.
        ExpectNear(Point(t, c.in), c.out, 1e-15, what);
        ExpectNear(InversePoint(t, c.out), c.in, 1e-15, what + " inverse");
    }
}

TEST(Transform, RotationInverseIsTheTranspose)
{
    // The sets cover a plain quarter turn, mixed signs, angles close to a half and a full turn,
    // and a tiny angle next to two whole turns.
    const Vector3d angleSets[] = {Vector3d(90, 0, 0), Vector3d(30, -45, 60), Vector3d(-170, 5.5, 359),
                                  Vector3d(1e-3, 720, -33)};
    for (const Vector3d& a : angleSets)
    {
        const Transform t = Rotation(a[0], a[1], a[2]);
        const std::string what = "angles " + std::to_string(a[0]) + " " + std::to_string(a[1]);
        TransformMatrix transposed;
        qel::Matrix_Transpose(transposed, t.matrix);
        // The comparison is exact on purpose. The inverse has to hold the very same numbers as the
        // transposed matrix, so a general matrix inversion with its own rounding would not do.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(t.inverse[i][j], transposed[i][j]) << what;
        ExpectInverseIsExact(t, 1e-15, what);
        // A rotation has no translation, which would sit in row 3, and column 3 stays that of the
        // identity.
        EXPECT_EQ(t.matrix[3][3], 1.0);
        EXPECT_EQ(t.matrix[0][3], 0.0);
        EXPECT_EQ(t.matrix[3][0], 0.0);
    }
}

TEST(Transform, AxisRotation)
{
    // About x it is the x step of the rotation by angles.
    const double angle = 37.0 * 0.017453292519943295;
    Transform axis;
    // The angle is in radians here, while Rotation takes degrees: 37 degrees is about 0.6458. The
    // conversion matters to the last bit, since the matrices are compared exactly below.
    qel::Make_Axis_Rotation_Transform(&axis, Vector3d(1, 0, 0), angle);
    const Transform byAngles = Rotation(37.0, 0, 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ(axis.matrix[i][j], byAngles.matrix[i][j]) << i << "," << j;
            EXPECT_EQ(axis.inverse[i][j], byAngles.inverse[i][j]) << i << "," << j;
        }

    // The axis is normalised: a long z axis turns x onto y.
    qel::Make_Axis_Rotation_Transform(&axis, Vector3d(0, 0, 5), kPi / 2);
    // The axis has length 5. Used without being normalised it would distort the matrix, and x
    // would not land on y within 1e-15.
    ExpectNear(Point(axis, Vector3d(1, 0, 0)), Vector3d(0, 1, 0), 1e-15, "about z");

    // About the diagonal by 120 degrees the axes cycle: x -> y -> z -> x.
    qel::Make_Axis_Rotation_Transform(&axis, Vector3d(1, 1, 1), 2 * kPi / 3);
    ExpectNear(Point(axis, Vector3d(1, 0, 0)), Vector3d(0, 1, 0), 1e-15, "diagonal x");
    ExpectNear(Point(axis, Vector3d(0, 1, 0)), Vector3d(0, 0, 1), 1e-15, "diagonal y");
    // Points on the axis do not move, which catches a matrix that cycles the axes correctly but
    // also scales or shifts.
    ExpectNear(Point(axis, Vector3d(1, 1, 1)), Vector3d(1, 1, 1), 1e-15, "the axis itself");
    ExpectInverseIsExact(axis, 1e-15, "diagonal");
}

TEST(Transform, GivenMatrix)
{
    // The 16 values are read row by row. Points are multiplied as row vectors, so the last row (1,
    // 2, 3) is the translation, and the 1 in row 1, column 0 adds y to x.
    const double values[16] = {2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    Transform t;
    qel::Make_Matrix_Transform(&t, values);
    // k / 4 is the row and k % 4 the column: k = 13 is row 3, column 1, the y part of the
    // translation.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(t.matrix[k / 4][k % 4], values[k]) << "element " << k;
    ExpectInverseIsExact(t, 1e-15, "matrix");
    // x' = 2x + y + 1, y' = y + 2, z' = 4z + 3
    EXPECT_EQ(Point(t, Vector3d(1, 1, 1)), Vector3d(4, 3, 7));
    // Solving backwards gives y = 3 - 2 = 1, z = (7 - 3) / 4 = 1 and x = (4 - 1 - 1) / 2 = 1.
    ExpectNear(InversePoint(t, Vector3d(4, 3, 7)), Vector3d(1, 1, 1), 1e-15, "inverse");

    TransformMatrix whole = t.matrix;
    // A value outside the affine part shows that a full matrix is kept as given, column 3
    // included. The determinant changes from 8 to 10, so the matrix can still be inverted.
    whole[0][3] = 0.5;
    qel::Make_Matrix_Transform(&t, whole);
    EXPECT_EQ(t.matrix[0][3], 0.5);
    ExpectInverseIsExact(t, 1e-15, "whole matrix");

    // Row 1 is twice row 0, so the determinant is 0 and no inverse exists.
    const double singular[16] = {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Taken before the failing call to prove that the call is all or nothing: the inversion must
    // succeed before either matrix of the target is written.
    const Transform before = t;
    EXPECT_THROW(qel::Make_Matrix_Transform(&t, singular), qel_base::Exception);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ(t.matrix[i][j], before.matrix[i][j]) << "left unchanged";
            EXPECT_EQ(t.inverse[i][j], before.inverse[i][j]) << "left unchanged";
        }
}

TEST(Transform, ComposeAppliesTheSecondAfterTheFirst)
{
    Transform a, b;
    qel::Make_Translation_Transform(&a, Vector3d(1, 0, 0));
    qel::Make_Rotation_Transform(&b, Vector3d(0, 0, 90));
    // The first argument is changed in place and receives the combined transform. In the opposite
    // order the turn would leave the origin alone and the move would put it at (1, 0, 0).
    qel::Compose_Transforms(&a, &b);
    // Moved to (1, 0, 0) first, then turned onto (0, 1, 0).
    ExpectNear(Point(a, Vector3d(0, 0, 0)), Vector3d(0, 1, 0), 1e-15, "translate then rotate");
    ExpectNear(InversePoint(a, Vector3d(0, 1, 0)), Vector3d(0, 0, 0), 1e-15, "inverse");
    ExpectInverseIsExact(a, 1e-15, "composed");

    // Composing a transform with itself applies it twice.
    qel::Make_Translation_Transform(&a, Vector3d(1, 2, 3));
    // Source and target are the same object here, so the product must not read elements that it
    // has already overwritten. The same holds for the inverse, which is checked by going back from
    // (2, 4, 6).
    qel::Compose_Transforms(&a, &a);
    EXPECT_EQ(Point(a, Vector3d(0, 0, 0)), Vector3d(2, 4, 6));
    EXPECT_EQ(InversePoint(a, Vector3d(2, 4, 6)), Vector3d(0, 0, 0));
}

TEST(Transform, FrameAlongZ)
{
    const Vector3d origin(1, 2, 3);
    Transform t;
    // The direction is a named variable because the function takes it by reference and may change
    // it, as the snapping cases further down show.
    Vector3d d(0, 0, 1);
    qel::Make_Frame_Transform(&t, origin, d, 2.0, 5.0);
    // Rows 0 and 1 are the cross-section axes scaled by the radius 2, row 2 is the direction
    // scaled by the length 5, and row 3 is the origin.
    const double expected[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 5, 0}, {1, 2, 3, 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(t.matrix[i][j], expected[i][j]) << i << "," << j;
    ExpectInverseIsExact(t, 1e-15, "along z");

    // Against z: turned through 180 degrees about x.
    d = Vector3d(0, 0, -1);
    qel::Make_Frame_Transform(&t, origin, d, 2.0, 5.0);
    // Turning about x, rather than mirroring z, keeps the frame right-handed: y flips together
    // with z while x stays, and (2, 0, 0) cross (0, -2, 0) still points along the direction.
    ExpectNear(Direction(t, Vector3d(0, 0, 1)), Vector3d(0, 0, -5), 1e-14, "against z, z axis");
    ExpectNear(Direction(t, Vector3d(0, 1, 0)), Vector3d(0, -2, 0), 1e-14, "against z, y axis");
    ExpectNear(Direction(t, Vector3d(1, 0, 0)), Vector3d(2, 0, 0), 1e-14, "against z, x axis");
    ExpectInverseIsExact(t, 1e-15, "against z");

    // Nearly along z the caller's direction is snapped to exactly +-1.
    const struct
    {
        // Both inputs have unit length within rounding: with a sideways part of 1e-5 the remaining
        // component is 1 - 1e-10 / 2 = 0.99999999995.
        Vector3d in;
        double z;
    } snaps[] = {
        {Vector3d(1e-5, 0, 0.99999999995), 1.0},
        {Vector3d(0, -1e-5, -0.99999999995), -1.0},
    };
    for (const auto& s : snaps)
    {
        d = s.in;
        qel::Make_Frame_Transform(&t, origin, d, 1.0, 1.0);
        // Only z is rewritten, so the caller's vector ends up very slightly longer than 1. Code
        // that uses the direction after the call sees this changed value.
        EXPECT_EQ(d[2], s.z);
        EXPECT_EQ(d[0], s.in[0]) << "x is left as it was";
        EXPECT_EQ(d[1], s.in[1]) << "y is left as it was";
    }
    // A tilt of almost 6 degrees is far outside the snapping range, so the vector must come back
    // bit for bit, even though its length is about 0.995.
    d = Vector3d(0, 0.1, 0.99);
    qel::Make_Frame_Transform(&t, origin, d, 1.0, 1.0);
    EXPECT_EQ(d, Vector3d(0, 0.1, 0.99)) << "not snapped";
}

TEST(Transform, FrameAlongAGeneralDirection)
{
    const Vector3d origin(-1, 4, 0.5);
    // Exactly (1, 2, -2) / 3, a unit vector because 1 + 4 + 4 = 9. None of its components is zero,
    // so no axis of the frame can hide a mistake.
    const Vector3d unit(1.0 / 3.0, 2.0 / 3.0, -2.0 / 3.0);
    Vector3d d = unit;
    Transform t;
    qel::Make_Frame_Transform(&t, origin, d, 0.5, 3.0);
    EXPECT_EQ(d, unit);

    // The canonical axis from z = 0 to z = 1 runs from the origin along the
    // direction for the length; the cross-section axes are perpendicular
    // to it with the radius as length.
    ExpectNear(Point(t, Vector3d(0, 0, 0)), origin, 1e-15, "base");
    // With length 3 the tip lies at (-1, 4, 0.5) + (1, 2, -2) = (0, 6, -1.5).
    ExpectNear(Point(t, Vector3d(0, 0, 1)), origin + 3.0 * unit, 1e-14, "tip");
    const Vector3d ex = Direction(t, Vector3d(1, 0, 0));
    const Vector3d ey = Direction(t, Vector3d(0, 1, 0));
    EXPECT_NEAR(ex.length(), 0.5, 1e-15);
    EXPECT_NEAR(ey.length(), 0.5, 1e-15);
    EXPECT_NEAR(dot(ex, unit), 0.0, 1e-15);
    EXPECT_NEAR(dot(ey, unit), 0.0, 1e-15);
    EXPECT_NEAR(dot(ex, ey), 0.0, 1e-15);
    // Right-handed: x cross y points along the direction.
    EXPECT_GT(dot(cross(ex, ey), unit), 0.0);
    ExpectInverseIsExact(t, 1e-14, "general");
}

TEST(Transform, RoundTripsAndNormalsOfComposites)
{
    // Scale, rotate, move, and a given shear, composed in that order.
    Transform t, step;
    // t collects the result while step is refilled for each stage. Every Compose call appends its
    // step after what t already does, so the order of the calls is the order in which a point is
    // treated.
    qel::Make_Scaling_Transform(&t, Vector3d(2, 0.5, 3));
    qel::Make_Rotation_Transform(&step, Vector3d(15, -40, 70));
    qel::Compose_Transforms(&t, &step);
    qel::Make_Translation_Transform(&step, Vector3d(-3, 7, 11));
    qel::Compose_Transforms(&t, &step);
    // Row 1 adds 0.5 y to x and row 2 takes 0.25 z from y. The matrix is triangular with ones on
    // the diagonal, so its determinant is 1 and it can be inverted.
    const double shear[16] = {1, 0, 0, 0, 0.5, 1, 0, 0, 0, -0.25, 1, 0, 0, 0, 0, 1};
    qel::Make_Matrix_Transform(&step, shear);
    qel::Compose_Transforms(&t, &step);
    ExpectInverseIsExact(t, 1e-14, "composite");

    const Vector3d points[] = {Vector3d(0, 0, 0), Vector3d(1, -2, 3), Vector3d(-50, 20, 0.125)};
    for (const Vector3d& p : points)
    {
        Vector3d back;
        // The same triples serve as points and as directions. Only the point path has to undo the
        // translation, so a mix-up of the two would shift one of the results.
        qel::Inverse_Transform_Point(back, Point(t, p), &t);
        ExpectNear(back, p, 1e-12, "point round trip");
        qel::Inverse_Transform_Direction(back, Direction(t, p), &t);
        ExpectNear(back, p, 1e-12, "direction round trip");
    }

    // A normal stays perpendicular to every transformed tangent.
    const Vector3d n(0, 0, 1);
    const Vector3d tangents[] = {Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(3, -4, 0)};
    // Carrying the normal like a direction would fail here, because uneven scaling and shear do
    // not keep right angles. Going by the inverse does, for each tangent with z = 0.
    const Vector3d tn = Normal(t, n);
    for (const Vector3d& tangent : tangents)
        EXPECT_NEAR(dot(tn, Direction(t, tangent)), 0.0, 1e-12);
}

TEST(Transform, ApplyingInPlaceMatchesApplyingToACopy)
{
    Transform t;
    // A rotation about all three axes makes every output component depend on all three inputs, and
    // the move adds a translation. With a plain scaling, an in-place mistake would go unnoticed.
    qel::Make_Rotation_Transform(&t, Vector3d(20, 30, 40));
    Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(1, 2, 3));
    qel::Compose_Transforms(&t, &move);

    // The five functions share one signature, result first, then input and transform, so a table
    // of function pointers can run the same check on each.
    typedef void (*Apply)(Vector3d&, const Vector3d&, const Transform*);
    const struct
    {
        const char* name;
        Apply apply;
    } operations[] = {
        {"Transform_Point", qel::Transform_Point},
        {"Transform_Direction", qel::Transform_Direction},
        {"Inverse_Transform_Point", qel::Inverse_Transform_Point},
        {"Inverse_Transform_Direction", qel::Inverse_Transform_Direction},
        {"Transform_Normal", qel::Transform_Normal},
    };
    const Vector3d v(0.3, -1.7, 2.9);
    for (const auto& op : operations)
    {
        Vector3d separate;
        op.apply(separate, v, &t);
        Vector3d same = v;
        // Input and output are the same vector. The function has to finish reading x, y and z
        // before it stores the first result, otherwise later components would be computed from new
        // values.
        op.apply(same, same, &t);
        EXPECT_EQ(same, separate) << op.name;
    }
    Vector3d separate, same = v;
    // Takes a matrix instead of a transform pointer, so it does not fit the table and is checked
    // by hand.
    qel::Transform_Transposed(separate, v, t.matrix);
    qel::Transform_Transposed(same, same, t.matrix);
    EXPECT_EQ(same, separate) << "Transform_Transposed";
}

TEST(Transform, TransposedProductKnownAnswer)
{
    TransformMatrix m{};
    // The nines in row 3 and column 3 would show up in the result if those elements were read. The
    // expected answer is (-2, -2, -3); the product without transposing would be (-6, -6, -7), so
    // the two cannot be confused.
    const double rows[4][4] = {{1, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 10, 9}, {9, 9, 9, 9}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = rows[i][j];
    Vector3d r;
    qel::Transform_Transposed(r, Vector3d(1, 0, -1), m);
    // v'[i] = m[i][0]·x + m[i][1]·y + m[i][2]·z; row 3 and column 3 unused.
    EXPECT_EQ(r, Vector3d(1 - 3, 4 - 6, 7 - 10));
}
