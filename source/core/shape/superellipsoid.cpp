// The superellipsoid: its value function with overflow-free power sums, the
// ray cut at the cube and at nine planes through the origin, the bracketed
// and touching root searches on each piece, the inside test, the normal,
// the box and the transformations.
#include "core/shape/superellipsoid.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

constexpr double kZero = 1.0e-10;    // values and direction components below this count as zero
constexpr double kMinDepth = 1.0e-4; // the search starts here, and hits must lie beyond it
constexpr double kMaxDepth = 1.0e7;
constexpr double kCubeSide = 1.01; // half side of the cube the ray is clipped to
constexpr double kUnbounded = 2.0e10;
constexpr int kMaxIterations = 20; // of the bracketed search and of the touching probes
constexpr int kMaxCrossings = 11;  // both cube ends and the nine planes

/// Normals of the planes through the origin at which the ray is cut.
const Vector3d kPlanes[9] = {{1, 1, 0},  {1, -1, 0}, {1, 0, 1}, {1, 0, -1}, {0, 1, 1},
                             {0, 1, -1}, {1, 0, 0},  {0, 1, 0}, {0, 0, 1}};

/// Entry and exit depths of the ray in the cube from −1.01 to 1.01.
bool Intersect_Unit_Cube(const Vector3d& p, const Vector3d& d, double& t0, double& t1)
{
    t0 = -kUnbounded;
    t1 = kUnbounded;
    for (int a = 0; a < 3; ++a)
    {
        if (std::fabs(d[a]) > kZero)
        {
            double entry, exit;
            if (d[a] > 0.0)
            {
                entry = (-kCubeSide - p[a]) / d[a];
                exit = (kCubeSide - p[a]) / d[a];
            }
            else
            {
                entry = (kCubeSide - p[a]) / d[a];
                exit = (-kCubeSide - p[a]) / d[a];
            }
            if (exit < kZero)
                return false;
            if (a == 0)
            {
                t0 = entry;
                t1 = exit;
            }
            else
            {
                t0 = std::max(t0, entry);
                t1 = std::min(t1, exit);
                if (t0 > t1)
                    return false;
            }
        }
        else
        {
            if (p[a] < -kCubeSide || p[a] > kCubeSide)
                return false;
            if (a == 0)
            {
                t0 = -kUnbounded;
                t1 = kUnbounded;
            }
        }
    }
    return true;
}

/// The depths t0, t1 and every plane crossing between them, ascending.
int Find_Plane_Crossings(const Vector3d& p, const Vector3d& d, double t0, double t1, double* depths)
{
    int count = 0;
    depths[count++] = t0;
    depths[count++] = t1;
    const double eps = (t1 - t0) * 1.0e-10;
    for (const Vector3d& n : kPlanes)
    {
        const double nd = dot(n, d);
        if (std::fabs(nd) < kZero)
            continue;
        const double t = (0.0 - dot(n, p)) / nd;
        if (t >= t0 - eps && t <= t1 + eps)
            depths[count++] = t;
    }
    // Insertion sort: at most eleven entries.
    for (int i = 1; i < count; ++i)
    {
        const double t = depths[i];
        int j = i;
        for (; j > 0 && depths[j - 1] > t; --j)
            depths[j] = depths[j - 1];
        depths[j] = t;
    }
    return count;
}

} // namespace

Superellipsoid::Superellipsoid() : ObjectBase(0), Exponents(2.0, 2.0, 2.0)
{
    ShapeTransform = MakeTransform();
}

ObjectBase* Superellipsoid::Copy()
{
    return new Superellipsoid(*this);
}

double Superellipsoid::Power_Of(double a, double b)
{
    if (b == 0.0)
        return 1.0;
    if (b == 1.0)
        return a;
    if (b == 2.0)
        return a * a;
    if (b == 3.0)
        return a * a * a;
    if (b == 4.0)
    {
        const double a2 = a * a;
        return a2 * a2;
    }
    if (b == 5.0)
    {
        const double a2 = a * a;
        return a2 * a2 * a;
    }
    if (b == 6.0)
    {
        const double a2 = a * a;
        return a2 * a2 * a2;
    }
    return std::pow(a, b);
}

double Superellipsoid::Power_Sum(double a, double b, double c)
{
    double m, s;
    if (a > b)
    {
        m = a;
        s = b;
    }
    else
    {
        if (b == 0.0)
            return 0.0;
        m = b;
        s = a;
    }
    const double inner = 1.0 + Power_Of(s / m, c);
    return inner == 1.0 ? m : m * Power_Of(inner, 1.0 / c);
}

double Superellipsoid::Superellipsoid_Value(const Vector3d& point) const
{
    const double p = Exponents[0], q = Exponents[2];
    return Power_Sum(Power_Sum(std::fabs(point[0]), std::fabs(point[1]), p), std::fabs(point[2]), q) - 1.0;
}

Vector3d Superellipsoid::Solve_Hit_Bracketed(double f1, Vector3d p1, double f2, Vector3d p2) const
{
    for (int i = 0; i < kMaxIterations; ++i)
    {
        if (std::fabs(f1) < kZero)
            return p1;
        if (std::fabs(f2) < kZero)
            return p2;

        // A false-position point and the midpoint; keep the tightest pair
        // that still brackets the root.
        const Vector3d p3 = p1 + (p2 - p1) * (std::fabs(f1) / std::fabs(f2 - f1));
        const double f3 = Superellipsoid_Value(p3);
        const Vector3d p4 = (p1 + p2) * 0.5;
        const double f4 = Superellipsoid_Value(p4);

        if (f3 * f4 < 0.0)
        {
            p1 = p3;
            f1 = f3;
            p2 = p4;
            f2 = f4;
        }
        else if (std::fabs(f4) > std::fabs(f3))
        {
            if (f3 * f1 < 0.0)
            {
                p2 = p3;
                f2 = f3;
            }
            else
            {
                p1 = p3;
                f1 = f3;
            }
        }
        else
        {
            if (f4 * f1 < 0.0)
            {
                p2 = p4;
                f2 = f4;
            }
            else
            {
                p1 = p4;
                f1 = f4;
            }
        }
    }
    return std::fabs(f1) < std::fabs(f2) ? p1 : p2;
}

bool Superellipsoid::Solve_Hit_Touching(const Vector3d& p, const Vector3d& d, double t0, const Vector3d& p0, double f0,
                                        double t1, double& depth) const
{
    // Secant probes from the start of the piece, looking for a value that
    // reaches zero or changes sign.
    const double delta = t1 - t0;
    double t = t0 + delta * 1.0e-4;
    double x = t0;
    double c = f0;
    for (int probes = 0; x < t1 && probes < kMaxIterations; ++probes)
    {
        // A probe outside the piece would find a root of a neighbouring
        // piece, which that piece reports itself: it would be reported twice.
        if (t < t0 || t > t1)
            return false;
        const Vector3d pt = p + t * d;
        const double f = Superellipsoid_Value(pt);
        if (f * c < 0.0)
        {
            depth = (Solve_Hit_Bracketed(c, p0, f, pt) - p).length();
            return true;
        }
        if (std::fabs(f) < kZero)
        {
            depth = t;
            return true;
        }
        if ((c > 0.0 && f > c) || (c < 0.0 && f < c) || f == c)
            return false;
        const double s = (t - x) * f / (f - c);
        if (std::fabs(s) > delta)
            return false;
        x = t;
        c = f;
        t -= s;
    }
    return false;
}

bool Superellipsoid::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatSuperellipsoidTests]++;

    Vector3d p, d;
    Inverse_Transform_Point(p, ray.Origin, ShapeTransform.get());
    Inverse_Transform_Direction(d, ray.Direction, ShapeTransform.get());
    const double len = d.length();
    d /= len;

    double t0, t1;
    if (!Intersect_Unit_Cube(p, d, t0, t1) || t1 < kMinDepth)
        return false;
    t0 = std::max(t0, kMinDepth);

    double depths[kMaxCrossings];
    const int count = Find_Plane_Crossings(p, d, t0, t1, depths);

    const bool allHits = HasType(ChildObjectType); // a CSG member needs every hit
    bool pushed = false;

    // Pushes a hit at a world depth; false when refused.
    auto push = [&](double depth)
    {
        if (!(depth > kMinDepth && depth < kMaxDepth))
            return false;
        const Vector3d point = ray.Evaluate(depth);
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            return false;
        stack.push(Intersection(depth, point, this));
        pushed = true;
        return true;
    };

    Vector3d p1 = p + depths[0] * d;
    double f1 = Superellipsoid_Value(p1);
    if (std::fabs(f1) < kZero && push(depths[0] / len) && !allHits)
    {
        stats[StatSuperellipsoidSucceeded]++;
        return true;
    }

    for (int i = 1; i < count; ++i)
    {
        const Vector3d p2 = p + depths[i] * d;
        const double f2 = Superellipsoid_Value(p2);
        bool hit = false;
        if (std::fabs(f2) < kZero)
        {
            hit = push(depths[i] / len);
        }
        else if (f1 * f2 < 0.0)
        {
            hit = push((Solve_Hit_Bracketed(f1, p1, f2, p2) - p).length() / len);
        }
        else
        {
            double depth;
            if (Solve_Hit_Touching(p, d, depths[i - 1], p1, f1, depths[i], depth))
            {
                hit = push(depth / len);
                if (!hit)
                    break; // a refused touching root ends the search
            }
        }
        if (hit && !allHits)
            break;
        p1 = p2;
        f1 = f2;
    }

    if (pushed)
        stats[StatSuperellipsoidSucceeded]++;
    return pushed;
}

bool Superellipsoid::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d local;
    Inverse_Transform_Point(local, point, ShapeTransform.get());
    const bool inside = Superellipsoid_Value(local) < kZero;
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void Superellipsoid::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    Vector3d q;
    Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
    const double x = q[0], y = q[1], z = q[2];
    const double pxy = Exponents[0], pz = Exponents[2];

    double a = 0.0, nz = 0.0;
    if (z != 0.0)
    {
        a = Power_Of(std::fabs(z), pz);
        nz = a / z;
    }

    double b, nx, ny;
    if (std::fabs(x) > std::fabs(y))
    {
        b = Power_Of(std::fabs(y / x), pxy);
        nx = (1.0 - a) / x;
        ny = y != 0.0 ? (1.0 - a) * b / y : 0.0;
    }
    else if (y != 0.0)
    {
        b = Power_Of(std::fabs(x / y), pxy);
        nx = x != 0.0 ? (1.0 - a) * b / x : 0.0;
        ny = (1.0 - a) / y;
    }
    else
    {
        nx = ny = b = 0.0;
    }
    if (nz != 0.0)
        nz *= b + 1.0;

    Transform_Normal(result, Vector3d(nx, ny, nz), ShapeTransform.get());
    result.NormalizeAndGetLength();
}

void Superellipsoid::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Superellipsoid::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Superellipsoid::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Superellipsoid::Transform(const qel::Transform* transform)
{
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void Superellipsoid::Compute_BBox()
{
    BBox.Lower = BBoxVector3d(-1.0001f);
    BBox.Size = BBoxVector3d(2.0002f);
    Transform_BBox(BBox, ShapeTransform.get());
}

} // namespace qel
