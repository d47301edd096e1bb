// The quadric: ray-quadric roots, inside test, gradient normal, coefficient
// transformation and the analytic bounding computation.
#include "core/shape/quadric.h"

#include <algorithm>
#include <cmath>

#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/plane.h"

namespace qel
{

namespace
{

// Intersects rays with a general second-degree surface, decides which points lie on its inner side
// and fits a box around it. The methods share ten world-space coefficients: rays, inside tests and
// normals read them directly, while transformations pack them into a 4x4 matrix, change it and
// unpack it again. The bounding computation narrows its limits by the clipping objects, moves an
// axis-aligned surface to the origin, tries one helper per family of surfaces and moves the result
// back. It replaces the present box just when the new volume is smaller, so the box must hold a
// starting extent beforehand.
constexpr double kMinDepth = 1.0e-6;
constexpr double kMaxDepth = 1.0e7;
constexpr double kSmall = 1.0e-10; // working coefficients below this count as 0

// The bounding code compares coefficients with exactly 0 and tests their signs, so rounding
// residue such as 3e-12 after a rotation has to become a true 0. Otherwise a cylinder could pass
// for a very long ellipsoid, and a tiny cross term would count as a tilt.
inline double Flush(double v)
{
    return std::fabs(v) < kSmall ? 0.0 : v;
}

} // namespace

// With these defaults the left side is at least 1 everywhere, so a fresh quadric has no surface
// and no inside until its coefficients are set.
Quadric::Quadric()
    : ObjectBase(0), SquareCoeffs(1.0, 1.0, 1.0), CrossCoeffs(0.0, 0.0, 0.0), LinearCoeffs(0.0, 0.0, 0.0),
      ConstantCoeff(1.0), BoxComputed(false)
{
}

ObjectBase* Quadric::Copy()
{
    return new Quadric(*this);
}

// Puts the ray into the surface equation and solves for the depth. For the sphere x² + y² + z² -
// 1, a ray from (0, 0, -3) along (0, 0, 1) gives a = 1, b = -3, c = 8, so disc is 1 and the depths
// are 4 and 2. Hits are pushed in root order, not sorted by depth.
bool Quadric::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    thread->Stats()[StatQuadricTests]++;

    const double A = SquareCoeffs[0], B = SquareCoeffs[1], C = SquareCoeffs[2];
    const double Dxy = CrossCoeffs[0], Dxz = CrossCoeffs[1], Dyz = CrossCoeffs[2];
    const double Ex = LinearCoeffs[0], Ey = LinearCoeffs[1], Ez = LinearCoeffs[2];
    const double K = ConstantCoeff;
    const double Px = ray.Origin[0], Py = ray.Origin[1], Pz = ray.Origin[2];
    const double Vx = ray.Direction[0], Vy = ray.Direction[1], Vz = ray.Direction[2];

    // Quadratic a·t² + 2b·t + c in the depth t.
    const double a = Vx * (A * Vx + Dxy * Vy + Dxz * Vz) + Vy * (B * Vy + Dyz * Vz) + C * Vz * Vz;
    // This is half the usual linear coefficient, which is why disc below is b² - a·c without a
    // factor 4 and the one-root case divides by 2b.
    const double b = Vx * (A * Px + (Dxy * Py + Dxz * Pz + Ex) / 2.0) +
                     Vy * (B * Py + (Dxy * Px + Dyz * Pz + Ey) / 2.0) +
                     Vz * (C * Pz + (Dxz * Px + Dyz * Py + Ez) / 2.0);
    const double c = (A * Px + Dxy * Py + Dxz * Pz + Ex) * Px + (B * Py + Dyz * Pz + Ey) * Py + (C * Pz + Ez) * Pz + K;

    double depth[2];
    // The squared term vanishes, for example, for a ray along the axis of a cylinder or
    // paraboloid. The equation is then linear with at most one crossing, and if b is 0 too, the
    // value is constant along the ray.
    if (a == 0.0)
    {
        if (b == 0.0)
            return false;
        depth[0] = -c / (2.0 * b);
        depth[1] = kMaxDepth; // rejected by the window below
    }
    else
    {
        const double disc = b * b - a * c;
        // The negated form also sends a NaN discriminant out here. A ray that just touches the
        // surface has disc 0 and counts as a miss.
        if (!(disc > 0.0))
            return false;
        const double s = std::sqrt(disc);
        depth[0] = (s - b) / a;
        depth[1] = (-b - s) / a;
    }

    // Counted before the depth window and the clipping objects apply, so a ray whose roots are all
    // rejected below still adds to it.
    thread->Stats()[StatQuadricSucceeded]++;

    bool found = false;
    for (double t : depth)
    {
        if (!(t > kMinDepth && t < kMaxDepth))
            continue;
        const Vector3d point = ray.Evaluate(t);
        // A clipped root must not end the loop, because the other root may lie in the region that
        // is kept.
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            continue;
        stack.push(Intersection(t, point, this));
        found = true;
    }
    return found;
}

// InvertedFlag is not consulted, since Invert has already turned the sign of the value. Points
// exactly on the surface count as inside before and after an inversion.
bool Quadric::Inside(const Vector3d& point, TraceThreadData*) const
{
    const double x = point[0], y = point[1], z = point[2];
    const double value = (SquareCoeffs[0] * x + CrossCoeffs[0] * y + LinearCoeffs[0]) * x +
                         (SquareCoeffs[1] * y + CrossCoeffs[2] * z + LinearCoeffs[1]) * y +
                         (CrossCoeffs[1] * x + SquareCoeffs[2] * z + LinearCoeffs[2]) * z + ConstantCoeff;
    return value <= 0.0;
}

// The gradient points towards growing values, so away from the inner side, and Invert turns it
// round. It vanishes at the apex of a cone, for instance, where dividing by its length would give
// NaN.
void Quadric::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    const double x = hit->IPoint[0], y = hit->IPoint[1], z = hit->IPoint[2];
    result = Vector3d(2.0 * SquareCoeffs[0] * x + CrossCoeffs[0] * y + CrossCoeffs[1] * z + LinearCoeffs[0],
                      2.0 * SquareCoeffs[1] * y + CrossCoeffs[0] * x + CrossCoeffs[2] * z + LinearCoeffs[1],
                      2.0 * SquareCoeffs[2] * z + CrossCoeffs[1] * x + CrossCoeffs[2] * y + LinearCoeffs[2]);
    const double len = result.length();
    if (len == 0.0)
        result = Vector3d(1.0, 0.0, 0.0);
    else
        result /= len;
}

ObjectBase* Quadric::Invert()
{
    SquareCoeffs = -SquareCoeffs;
    CrossCoeffs = -CrossCoeffs;
    LinearCoeffs = -LinearCoeffs;
    ConstantCoeff = -ConstantCoeff;
    return this;
}

void Quadric::Quadric_To_Matrix(TransformMatrix& m) const
{
    Matrix_Zero(m);
    m[0][0] = SquareCoeffs[0];
    m[1][1] = SquareCoeffs[1];
    m[2][2] = SquareCoeffs[2];
    m[0][1] = CrossCoeffs[0];
    m[0][2] = CrossCoeffs[1];
    m[1][2] = CrossCoeffs[2];
    m[0][3] = LinearCoeffs[0];
    m[1][3] = LinearCoeffs[1];
    m[2][3] = LinearCoeffs[2];
    m[3][3] = ConstantCoeff;
}

// Adds each mirrored pair of entries, so the matrix need not be triangular or symmetric. This
// matters after Transform, whose product generally fills both triangles.
void Quadric::Matrix_To_Quadric(const TransformMatrix& m)
{
    SquareCoeffs = Vector3d(m[0][0], m[1][1], m[2][2]);
    CrossCoeffs = Vector3d(m[0][1] + m[1][0], m[0][2] + m[2][0], m[1][2] + m[2][1]);
    LinearCoeffs = Vector3d(m[0][3] + m[3][0], m[1][3] + m[3][1], m[2][3] + m[3][2]);
    ConstantCoeff = m[3][3];
}

// Points are row vectors, so a new point times M⁻¹ is the old point, which is put into the old
// equation. Moving x² - 1 by 2 along x leaves -2 in both [0][3] and [3][0] and 4 - 1 = 3 in
// [3][3]; unpacked, that is x² - 4x + 3.
void Quadric::Transform(const qel::Transform* transform)
{
    // Q' = M⁻¹ · Q · (M⁻¹)ᵀ
    TransformMatrix q, inverseTransposed;
    Quadric_To_Matrix(q);
    Matrix_Transpose(inverseTransposed, transform->inverse);
    // The result goes back into an operand here and in the next product, so Matrix_Multiply has to
    // work with aliased arguments.
    Matrix_Multiply(q, transform->inverse, q);
    Matrix_Multiply(q, q, inverseTransposed);
    Matrix_To_Quadric(q);
    // The box is carried along rather than fitted again, so it can be looser than what
    // Compute_BBox would find.
    Transform_BBox(BBox, transform);
}

// The vector is not needed, because the transform already holds the same movement; Rotate and
// Scale work the same way.
void Quadric::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Quadric::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Quadric::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Quadric::Compute_BBox()
{
    Vector3d lower(-2.0e10), upper(2.0e10);
    Compute_Quadric_BBox_Within(lower, upper);
}

namespace
{

/// Narrows the limits to the box of one clipping object that bounds a
/// region: a plane's half-space box or the object's own box.
void NarrowToClip(const ObjectBase& clip, Vector3d& L, Vector3d& U)
{
    Vector3d lo, hi;
    if (const Plane* plane = dynamic_cast<const Plane*>(&clip))
    {
        Plane::Half_Space_BBox(*plane, lo, hi);
    }
    else
    {
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = clip.BBox.Lower[a];
            // Both parts are widened before the addition, so the upper corner is not rounded to
            // float a second time.
            hi[a] = double(clip.BBox.Lower[a]) + double(clip.BBox.Size[a]);
        }
    }
    for (int a = 0; a < 3; ++a)
    {
        L[a] = std::max(L[a], lo[a]);
        U[a] = std::min(U[a], hi[a]);
    }
}

/// Moves an axis-aligned quadric (squares S, halved linear terms H,
/// constant K) so that its centre, or the vertex of a paraboloid, lies at
/// the origin: squared axes complete their square; afterwards an axis
/// without a square term absorbs the constant. Answers the shift.
Vector3d CentreAtOrigin(const double S[3], double H[3], double& K)
{
    Vector3d T(0.0, 0.0, 0.0);
    if (H[0] != 0.0 || H[1] != 0.0 || H[2] != 0.0)
    {
        for (int a = 0; a < 3; ++a)
            if (S[a] != 0.0)
                T[a] = -H[a] / S[a];
        // S·T cancels H on each squared axis. An axis without a square keeps its H, because its T
        // is still 0.
        for (int a = 0; a < 3; ++a)
            H[a] += S[a] * T[a];
        // For x² - 4x + 3, S = 1 and H = -2 give T = 2 and H = 0, and K becomes 3 - 2·(1·2) = -1,
        // which is x² = 1 around x = 2.
        K -= T[0] * (S[0] * T[0] + 2.0 * H[0]) + T[1] * (S[1] * T[1] + 2.0 * H[1]) + T[2] * (S[2] * T[2] + 2.0 * H[2]);
        for (int a = 0; a < 3; ++a)
        {
            if (S[a] == 0.0 && H[a] != 0.0)
            {
                // This solves 2·H·T + K = 0. With K then 0, a second axis of this sort gets a
                // shift of 0, so the constant is not used up twice.
                T[a] = -K / (2.0 * H[a]);
                K = 0.0;
            }
        }
    }
    return T;
}

/// An axis-aligned quadric moved to the origin, with A ≥ 0, within the
/// limits L, U (moved with it); the kinds below set the extent of the axes
/// they bound in lo, hi and answer whether the quadric is of their kind.
struct CentredQuadric
{
    double A, B, C;
    double Hx, Hy, Hz;
    double K;
    const Vector3d& L;
    const Vector3d& U;
};

// The extent is symmetric because the surface is already centred at the origin.
inline void SetAxis(Vector3d& lo, Vector3d& hi, int axis, double r)
{
    lo[axis] = -r;
    hi[axis] = r;
}

// A negative K also shows that no linear term is left, since an axis with one would have absorbed
// the constant. A cylinder leaves its own axis untouched in lo and hi, and the caller cuts that
// axis to the limits.
bool BoundEllipsoidOrCylinder(const CentredQuadric& q, Vector3d& lo, Vector3d& hi)
{
    const double A = q.A, B = q.B, C = q.C, K = q.K;
    if (A > 0.0 && B > 0.0 && C > 0.0 && K < 0.0)
    {
        // ellipsoid
        SetAxis(lo, hi, 0, std::sqrt(-K / A));
        SetAxis(lo, hi, 1, std::sqrt(-K / B));
        SetAxis(lo, hi, 2, std::sqrt(-K / C));
    }
    else if (A == 0.0 && B > 0.0 && C > 0.0 && K < 0.0)
    {
        // cylinder along x
        SetAxis(lo, hi, 1, std::sqrt(-K / B));
        SetAxis(lo, hi, 2, std::sqrt(-K / C));
    }
    else if (A > 0.0 && B == 0.0 && C > 0.0 && K < 0.0)
    {
        // cylinder along y
        SetAxis(lo, hi, 0, std::sqrt(-K / A));
        SetAxis(lo, hi, 2, std::sqrt(-K / C));
    }
    else if (A > 0.0 && B > 0.0 && C == 0.0 && K < 0.0)
    {
        // cylinder along z
        SetAxis(lo, hi, 0, std::sqrt(-K / A));
        SetAxis(lo, hi, 1, std::sqrt(-K / B));
    }
    else
        return false;
    return true;
}

// A cone widens in proportion to the distance from its apex, so the farther limit along the axis
// gives the radii. For 4x² + y² - z² = 0 with z from -2 to 3, m is 3, the x radius is 1.5 and the
// y radius is 3.
bool BoundCone(const CentredQuadric& q, Vector3d& lo, Vector3d& hi)
{
    const double A = q.A, B = q.B, C = q.C;
    const Vector3d &L = q.L, &U = q.U;
    if (q.K != 0.0)
        return false;
    if (A > 0.0 && B < 0.0 && C < 0.0)
    {
        // cone along x
        const double m = std::max(std::fabs(L[0]), std::fabs(U[0]));
        SetAxis(lo, hi, 1, m * std::sqrt(-1.0 / B) / std::sqrt(1.0 / A));
        SetAxis(lo, hi, 2, m * std::sqrt(-1.0 / C) / std::sqrt(1.0 / A));
    }
    else if (A > 0.0 && B < 0.0 && C > 0.0)
    {
        // cone along y
        const double m = std::max(std::fabs(L[1]), std::fabs(U[1]));
        SetAxis(lo, hi, 0, m * std::sqrt(1.0 / A) / std::sqrt(-1.0 / B));
        SetAxis(lo, hi, 2, m * std::sqrt(1.0 / C) / std::sqrt(-1.0 / B));
    }
    else if (A > 0.0 && B > 0.0 && C < 0.0)
    {
        // cone along z
        const double m = std::max(std::fabs(L[2]), std::fabs(U[2]));
        SetAxis(lo, hi, 0, m * std::sqrt(1.0 / A) / std::sqrt(-1.0 / C));
        SetAxis(lo, hi, 1, m * std::sqrt(1.0 / B) / std::sqrt(-1.0 / C));
    }
    else
        return false;
    return true;
}

// The cross-section is smallest at the waist and grows both ways, so the larger of the two end
// sections bounds it. For x² + y² - z² - 1 = 0 with z from -2 to 3, the ends give 5 and 10 and the
// radius is √10. Surfaces of two sheets match no case here.
bool BoundHyperboloid(const CentredQuadric& q, Vector3d& lo, Vector3d& hi)
{
    const double A = q.A, B = q.B, C = q.C, K = q.K;
    const Vector3d &L = q.L, &U = q.U;
    if (A > 0.0 && B < 0.0 && C < 0.0 && K > 0.0)
    {
        // one sheet along x: -B·y² - C·z² = A·x² + K
        const double q0 = A * L[0] * L[0] + K, q1 = A * U[0] * U[0] + K;
        SetAxis(lo, hi, 1, std::max(std::sqrt(-q0 / B), std::sqrt(-q1 / B)));
        SetAxis(lo, hi, 2, std::max(std::sqrt(-q0 / C), std::sqrt(-q1 / C)));
    }
    else if (A > 0.0 && B < 0.0 && C > 0.0 && K < 0.0)
    {
        // one sheet along y: A·x² + C·z² = -K - B·y²
        const double q0 = -K - B * L[1] * L[1], q1 = -K - B * U[1] * U[1];
        SetAxis(lo, hi, 0, std::max(std::sqrt(q0 / A), std::sqrt(q1 / A)));
        SetAxis(lo, hi, 2, std::max(std::sqrt(q0 / C), std::sqrt(q1 / C)));
    }
    else if (A > 0.0 && B > 0.0 && C < 0.0 && K < 0.0)
    {
        // one sheet along z: A·x² + B·y² = -K - C·z²
        const double q0 = -K - C * L[2] * L[2], q1 = -K - C * U[2] * U[2];
        SetAxis(lo, hi, 0, std::max(std::sqrt(q0 / A), std::sqrt(q1 / A)));
        SetAxis(lo, hi, 1, std::max(std::sqrt(q0 / B), std::sqrt(q1 / B)));
    }
    else
        return false;
    return true;
}

// The surface lies on one side of its vertex, so a limit on the empty side is replaced by 0 before
// the radii are taken. For x² + y² - z = 0 with z from -1 to 4, Hz is -0.5, t0 becomes 0, t1 stays
// 4, the radius is 2 and z starts at 0.
bool BoundParaboloid(const CentredQuadric& q, Vector3d& lo, Vector3d& hi)
{
    const double A = q.A, B = q.B, C = q.C, Hx = q.Hx, Hy = q.Hy, Hz = q.Hz;
    const Vector3d &L = q.L, &U = q.U;
    if (q.K != 0.0)
        return false;
    if (A == 0.0 && Hx != 0.0 && B * C > 0.0)
    {
        // along x
        const double s = Hx * B;
        // With A equal to 0 the caller has not normalised the signs, so B and C may both be
        // negative. The opening side therefore depends on the sign of Hx·B, not on Hx alone as in
        // the other two cases.
        const double t0 = (s < 0.0 && L[0] <= 0.0) ? 0.0 : L[0];
        const double t1 = (s > 0.0 && U[0] >= 0.0) ? 0.0 : U[0];
        SetAxis(lo, hi, 1, std::max(std::sqrt(std::fabs(2.0 * Hx * t0 / B)), std::sqrt(std::fabs(2.0 * Hx * t1 / B))));
        SetAxis(lo, hi, 2, std::max(std::sqrt(std::fabs(2.0 * Hx * t0 / C)), std::sqrt(std::fabs(2.0 * Hx * t1 / C))));
        if (s < 0.0)
            lo[0] = std::max(L[0], 0.0);
        if (s > 0.0)
            hi[0] = std::min(U[0], 0.0);
    }
    else if (A > 0.0 && B == 0.0 && Hy != 0.0 && C > 0.0)
    {
        // along y
        const double t0 = (Hy < 0.0 && L[1] <= 0.0) ? 0.0 : L[1];
        const double t1 = (Hy > 0.0 && U[1] >= 0.0) ? 0.0 : U[1];
        SetAxis(lo, hi, 0, std::max(std::sqrt(std::fabs(2.0 * Hy * t0 / A)), std::sqrt(std::fabs(2.0 * Hy * t1 / A))));
        SetAxis(lo, hi, 2, std::max(std::sqrt(std::fabs(2.0 * Hy * t0 / C)), std::sqrt(std::fabs(2.0 * Hy * t1 / C))));
        if (Hy < 0.0)
            lo[1] = std::max(L[1], 0.0);
        if (Hy > 0.0)
            hi[1] = std::min(U[1], 0.0);
    }
    else if (A > 0.0 && B > 0.0 && C == 0.0 && Hz != 0.0)
    {
        // along z
        const double t0 = (Hz < 0.0 && L[2] < 0.0) ? 0.0 : L[2];
        const double t1 = (Hz > 0.0 && U[2] > 0.0) ? 0.0 : U[2];
        SetAxis(lo, hi, 0, std::max(std::sqrt(std::fabs(2.0 * Hz * t0 / A)), std::sqrt(std::fabs(2.0 * Hz * t1 / A))));
        SetAxis(lo, hi, 1, std::max(std::sqrt(std::fabs(2.0 * Hz * t0 / B)), std::sqrt(std::fabs(2.0 * Hz * t1 / B))));
        if (Hz < 0.0)
            lo[2] = std::max(L[2], 0.0);
        if (Hz > 0.0)
            hi[2] = std::min(U[2], 0.0);
    }
    else
        return false;
    return true;
}

} // namespace

void Quadric::Compute_Quadric_BBox_Within(Vector3d& L, Vector3d& U)
{
    const float v0 = BBox.Size[0] * BBox.Size[1] * BBox.Size[2];

    // Narrow the limits by the clipping objects that bound a region.
    for (const ObjectBase* clip : ClippingObjects)
        if (!clip->HasFlag(InvertedFlag))
            NarrowToClip(*clip, L, U);

    double A = Flush(SquareCoeffs[0]), B = Flush(SquareCoeffs[1]), C = Flush(SquareCoeffs[2]);
    const double Dxy = Flush(CrossCoeffs[0] / 2.0), Dxz = Flush(CrossCoeffs[1] / 2.0),
                 Dyz = Flush(CrossCoeffs[2] / 2.0);
    double H[3] = {Flush(LinearCoeffs[0] / 2.0), Flush(LinearCoeffs[1] / 2.0), Flush(LinearCoeffs[2] / 2.0)};
    double K = Flush(ConstantCoeff);

    // A quadric that is not aligned with the axes keeps only its limits.
    if (Dxy != 0.0 || Dxz != 0.0 || Dyz != 0.0)
    {
        // The limits have not been shifted yet, so they can be stored directly. BoxComputed stays
        // as it was, because nothing was fitted to the surface itself.
        if ((U[0] - L[0]) * (U[1] - L[1]) * (U[2] - L[2]) < v0)
        {
            for (int a = 0; a < 3; ++a)
            {
                BBox.Lower[a] = float(L[a]);
                BBox.Size[a] = float(U[a] - L[a]);
            }
        }
        return;
    }

    const double S[3] = {A, B, C};
    const Vector3d T = CentreAtOrigin(S, H, K);
    // The limits have to move with the surface, as the helpers measure from its centre or vertex.
    L -= T;
    U -= T;

    // Changing every sign describes the same surface, and the helpers then need not handle a
    // negative A. H and K must turn together with the squares.
    if (A < 0.0)
    {
        A = -A;
        B = -B;
        C = -C;
        H[0] = -H[0];
        H[1] = -H[1];
        H[2] = -H[2];
        K = -K;
    }

    // The extent of the kind of quadric it is, within the limits.
    const CentredQuadric q{A, B, C, H[0], H[1], H[2], K, L, U};
    // These wide values remain on the axes that a helper does not bound. The helpers' cases
    // exclude one another and write nothing without a match, so the order of the calls does not
    // affect the result.
    Vector3d newMin(-1.0e10), newMax(1.0e10);
    if (!BoundEllipsoidOrCylinder(q, newMin, newMax) && !BoundCone(q, newMin, newMax) &&
        !BoundHyperboloid(q, newMin, newMax))
        BoundParaboloid(q, newMin, newMax);

    for (int a = 0; a < 3; ++a)
    {
        newMin[a] = std::max(newMin[a], L[a]);
        newMax[a] = std::min(newMax[a], U[a]);
    }

    const Vector3d extent = newMax - newMin;
    // For the sphere x² + y² + z² - 4x + 3 = 0 the moved x range is -1 to 1; adding T = (2, 0, 0)
    // stores a lower x of 1 and a size of 2.
    if (extent[0] * extent[1] * extent[2] < v0)
    {
        BoxComputed = true;
        const Vector3d lo = newMin + T, hi = newMax + T;
        for (int a = 0; a < 3; ++a)
        {
            BBox.Lower[a] = float(lo[a]);
            BBox.Size[a] = float(hi[a] - lo[a]);
        }
        // One side above a million makes the whole box unbounded, while BoxComputed remains set.
        if (BBox.Size[0] > 1.0e6f || BBox.Size[1] > 1.0e6f || BBox.Size[2] > 1.0e6f)
            BBox = BoundingBox::Unbounded();
    }
}

} // namespace qel
