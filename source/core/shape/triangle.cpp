// Flat and smooth triangles: preparation from the corners (plane, projection
// axis, corner order, edge gradient), the plane-and-edges intersection, the
// interpolated normal, the box, the transformations and the corner weight
// used by the mesh.
#include "core/shape/triangle.h"

#include <algorithm>
#include <cmath>

#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

constexpr double kBoxMargin = 1.0e-10;
constexpr double kSmoothTolerance = 1.0e-10; // u below this: the hit is at Vertex1

/// Axis of the largest absolute component; ties go to the later axis.
unsigned LargestComponentAxis(const Vector3d& v)
{
    const double a = std::fabs(v[0]), b = std::fabs(v[1]), c = std::fabs(v[2]);
    if (a > b)
        return a > c ? 0u : 2u;
    return b > c ? 1u : 2u;
}

/// The two coordinates other than the projection axis, in increasing order.
inline void ProjectionCoordinates(unsigned axis, int& i, int& j)
{
    i = axis == 0 ? 1 : 0;
    j = axis == 2 ? 1 : 2;
}

} // namespace

// --------------------------------------------------------------------------
// Triangle

Triangle::Triangle()
    : NonsolidObject(PatchObjectType), Vertex1(0.0, 0.0, 0.0), Vertex2(1.0, 0.0, 0.0), Vertex3(0.0, 1.0, 0.0),
      SurfaceNormal(0.0, 1.0, 0.0), Distance(0.0), ProjectionAxis(0), EdgeAxis(0)
{
    // Both axes follow from the default corners and normal, so that nothing
    // is undefined before the first Compute_Triangle.
    Choose_Projection_Axis();
    EdgeAxis = LargestComponentAxis(Vertex3 - Vertex2);
    PrepareEdgeTests();
}

ObjectBase* Triangle::Copy()
{
    return new Triangle(*this);
}

void Triangle::Choose_Projection_Axis()
{
    ProjectionAxis = LargestComponentAxis(SurfaceNormal);
}

bool Triangle::ComputePlaneAndOrder(bool& swapped)
{
    swapped = false;

    Vector3d n = cross(Vertex1 - Vertex2, Vertex3 - Vertex2);
    const double length = n.length();
    if (length == 0.0)
    {
        Flags |= DegenerateFlag;
        return false;
    }
    n /= length;
    SurfaceNormal = n;
    Distance = -dot(n, Vertex1);

    Choose_Projection_Axis();

    // Order the corners so that the edge tests have the same sign for every
    // triangle; the normal keeps the direction the corners gave it.
    int i, j;
    ProjectionCoordinates(ProjectionAxis, i, j);
    if ((Vertex2[j] - Vertex3[j]) * (Vertex2[i] - Vertex1[i]) > (Vertex2[j] - Vertex1[j]) * (Vertex2[i] - Vertex3[i]))
    {
        std::swap(Vertex1, Vertex2);
        swapped = true;
    }
    PrepareEdgeTests();
    return true;
}

void Triangle::PrepareEdgeTests()
{
    int i, j;
    ProjectionCoordinates(ProjectionAxis, i, j);
    mCoordI = static_cast<unsigned char>(i);
    mCoordJ = static_cast<unsigned char>(j);
    mEdgeI[0] = Vertex2[i] - Vertex1[i];
    mEdgeJ[0] = Vertex2[j] - Vertex1[j];
    mEdgeI[1] = Vertex3[i] - Vertex2[i];
    mEdgeJ[1] = Vertex3[j] - Vertex2[j];
    mEdgeI[2] = Vertex1[i] - Vertex3[i];
    mEdgeJ[2] = Vertex1[j] - Vertex3[j];
}

bool Triangle::Compute_Triangle()
{
    bool swapped;
    if (!ComputePlaneAndOrder(swapped))
        return false;
    Compute_BBox();
    return true;
}

bool Triangle::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatTriangleTests]++;

    double depth;
    if (HasFlag(DegenerateFlag) || !Intersect_Triangle(ray, depth))
        return false;

    stats[StatTriangleSucceeded]++;
    return Push_Hit(ray, depth, stack, thread);
}

bool Triangle::Push_Hit(const Ray& ray, double depth, IntersectionStack& stack, TraceThreadData* thread) const
{
    const Vector3d point = ray.Evaluate(depth);
    if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
        return false;
    stack.emplace(depth, point, this);
    return true;
}

void Triangle::Normal(Vector3d& result, Intersection*, TraceThreadData*) const
{
    result = SurfaceNormal;
}

void Triangle::Compute_BBox()
{
    for (int a = 0; a < 3; ++a)
    {
        const double lo = std::min({Vertex1[a], Vertex2[a], Vertex3[a]}) - kBoxMargin;
        const double hi = std::max({Vertex1[a], Vertex2[a], Vertex3[a]}) + kBoxMargin;
        BBox.Lower[a] = float(lo);
        BBox.Size[a] = float(hi - lo);
    }
}

void Triangle::Translate(const Vector3d& vector, const qel::Transform*)
{
    if (HasFlag(DegenerateFlag))
        return;
    Vertex1 += vector;
    Vertex2 += vector;
    Vertex3 += vector;
    Compute_Triangle();
}

void Triangle::Rotate(const Vector3d&, const qel::Transform* transform)
{
    if (HasFlag(DegenerateFlag))
        return;
    Transform(transform);
}

void Triangle::Scale(const Vector3d& factors, const qel::Transform*)
{
    if (HasFlag(DegenerateFlag))
        return;
    Vertex1 *= factors;
    Vertex2 *= factors;
    Vertex3 *= factors;
    Compute_Triangle();
}

void Triangle::Transform(const qel::Transform* transform)
{
    if (HasFlag(DegenerateFlag))
        return;
    Transform_Point(Vertex1, Vertex1, transform);
    Transform_Point(Vertex2, Vertex2, transform);
    Transform_Point(Vertex3, Vertex3, transform);
    Compute_Triangle();
}

// --------------------------------------------------------------------------
// SmoothTriangle

SmoothTriangle::SmoothTriangle()
    : VertexNormal1(0.0, 1.0, 0.0), VertexNormal2(0.0, 1.0, 0.0), VertexNormal3(0.0, 1.0, 0.0),
      EdgeGradient(0.0, 0.0, 0.0)
{
}

ObjectBase* SmoothTriangle::Copy()
{
    return new SmoothTriangle(*this);
}

bool SmoothTriangle::Compute_Triangle()
{
    bool swapped;
    if (!ComputePlaneAndOrder(swapped))
        return false;
    if (swapped)
        std::swap(VertexNormal1, VertexNormal2);
    const bool usable = Prepare_Vertex_Normals();
    Compute_BBox();
    return usable;
}

bool SmoothTriangle::Prepare_Vertex_Normals()
{
    EdgeAxis = LargestComponentAxis(Vertex3 - Vertex2);

    // The unit perpendicular from Vertex1 towards the line through Vertex2
    // and Vertex3, divided by the distance to that line.
    Vector3d e = Vertex2 - Vertex3;
    e.NormalizeAndGetLength();
    const Vector3d f = Vertex1 - Vertex3;
    Vector3d q = dot(f, e) * e - f;
    q.NormalizeAndGetLength();
    EdgeGradient = q / -dot(f, q);

    const double s1 = dot(SurfaceNormal, VertexNormal1);
    const double s2 = dot(SurfaceNormal, VertexNormal2);
    const double s3 = dot(SurfaceNormal, VertexNormal3);
    if ((s1 < 0.0 && s2 < 0.0 && s3 < 0.0) || (s1 > 0.0 && s2 > 0.0 && s3 > 0.0))
        return true;
    Flags |= DegenerateFlag;
    return false;
}

void SmoothTriangle::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    const Vector3d r = hit->IPoint - Vertex1;
    const double u = dot(r, EdgeGradient);
    if (u < kSmoothTolerance)
    {
        result = VertexNormal1;
    }
    else
    {
        // Where the line from Vertex1 through the hit meets the opposite
        // edge, as a fraction from Vertex2 to Vertex3.
        const int k = int(EdgeAxis);
        const double v = ((r[k] / u + Vertex1[k]) - Vertex2[k]) / (Vertex3[k] - Vertex2[k]);
        result = VertexNormal1 + u * ((VertexNormal2 - VertexNormal1) + v * (VertexNormal3 - VertexNormal2));
    }
    // The vertex normals need not have unit length (the scene builder may
    // give any length), but the result must.
    result.NormalizeAndGetLength();
}

void SmoothTriangle::Scale(const Vector3d& factors, const qel::Transform* transform)
{
    if (HasFlag(DegenerateFlag))
        return;
    for (Vector3d* n : {&VertexNormal1, &VertexNormal2, &VertexNormal3})
    {
        *n /= factors;
        n->NormalizeAndGetLength();
    }
    Triangle::Scale(factors, transform);
}

void SmoothTriangle::Transform(const qel::Transform* transform)
{
    if (HasFlag(DegenerateFlag))
        return;
    // Normalised like Scale does, so that the blend across the face weighs
    // the three normals alike after any transformation.
    for (Vector3d* n : {&VertexNormal1, &VertexNormal2, &VertexNormal3})
    {
        Transform_Normal(*n, *n, transform);
        n->NormalizeAndGetLength();
    }
    Triangle::Transform(transform);
}

// --------------------------------------------------------------------------
// Corner weight

double Compute_Smooth_Parameter(const Vector3d& point, const Vector3d& a, const Vector3d& b, const Vector3d& c)
{
    const Vector3d r = point - a;
    const Vector3d p = b - c;
    const Vector3d q = b - a;

    // The parameter t of Q = B + t·(C − B) in the first coordinate plane in
    // which the two lines are not parallel.
    double t;
    double det = p[1] * r[0] - r[1] * p[0];
    if (det * det >= 1.0e-10)
        t = (q[1] * r[0] - r[1] * q[0]) / det;
    else
    {
        det = p[2] * r[0] - r[2] * p[0];
        if (det * det >= 1.0e-10)
            t = (q[2] * r[0] - r[2] * q[0]) / det;
        else
        {
            det = p[2] * r[1] - r[2] * p[1];
            if (det * det >= 1.0e-10)
                t = (q[2] * r[1] - r[2] * q[1]) / det;
            else
                return 0.0;
        }
    }

    const Vector3d w = (b + t * (c - b)) - a;
    for (int k = 0; k < 3; ++k)
        if (w[k] * w[k] >= 1.0e-10)
            return r[k] / w[k];
    return 0.0;
}

} // namespace qel
