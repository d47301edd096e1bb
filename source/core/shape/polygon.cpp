// The polygon: its frame and 2-D outline built from the world points, the
// even-odd outline test, the plane crossing in the own frame, the box and
// the transformations, and the outline shared between copies.
#include "core/shape/polygon.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

constexpr double kSmall = 1.0e-10;   // squared lengths and plane distances below this count as zero
constexpr double kMinDepth = 1.0e-8; // in the polygon's own frame
constexpr double kMaxDepth = 1.0e7;
constexpr double kBoxStart = 2.0e10;
constexpr float kMinThickness = 0.001f; // thinner box axes are widened by this on both sides

} // namespace

Polygon::Polygon() : NonsolidObject(0), SurfaceNormal(0.0, 0.0, 1.0)
{
    ShapeTransform = MakeTransform();
}

ObjectBase* Polygon::Copy()
{
    return new Polygon(*this); // the outline stays shared
}

void Polygon::Compute_Polygon(int count, const Vector3d* points)
{
    if (Outline != nullptr)
        throw QEL_EXCEPTION("qel::Polygon::Compute_Polygon", std::string("Polygon data already computed."));
    if (count < 0)
        count = 0;

    auto outline = std::make_shared<PolygonOutline>();
    outline->PointCount = count;
    outline->Points2D.reset(new Vector2d[std::size_t(count)]);

    const Vector3d o = count > 0 ? points[0] : Vector3d();
    bool degenerate = false;

    // First axis: towards the first point apart from the origin.
    int i = 1;
    Vector3d u;
    while (i < count && (points[i] - o).lengthSqr() <= kSmall)
        ++i;
    if (i < count)
        u = points[i] - o;
    else
        degenerate = true;

    // Second axis: towards the first later point off the line along u.
    Vector3d v, n;
    int j = i + 1;
    bool found = false;
    for (; j < count; ++j)
    {
        v = points[j] - o;
        n = cross(u, v);
        if (v.lengthSqr() > kSmall && n.lengthSqr() > kSmall)
        {
            found = true;
            break;
        }
    }
    if (!found)
        degenerate = true;

    Vector3d x = cross(v, n);
    Vector3d y = cross(n, x);
    x.NormalizeAndGetLength();
    y.NormalizeAndGetLength();
    n.NormalizeAndGetLength();

    // World point P goes to ((P − O)·X, (P − O)·Y, (P − O)·N).
    qel::Transform frame;
    Matrix_Identity(frame.inverse);
    for (int r = 0; r < 3; ++r)
    {
        frame.inverse.m[r][0] = x[r];
        frame.inverse.m[r][1] = y[r];
        frame.inverse.m[r][2] = n[r];
    }
    frame.inverse.m[3][0] = -dot(o, x);
    frame.inverse.m[3][1] = -dot(o, y);
    frame.inverse.m[3][2] = -dot(o, n);
    MInvers(frame.matrix, frame.inverse);
    *ShapeTransform = frame;

    for (int k = 0; k < count; ++k)
    {
        const Vector3d r = points[k] - o;
        if (std::fabs(dot(n, r)) > kSmall)
            degenerate = true;
        outline->Points2D[std::size_t(k)] = Vector2d(dot(x, r), dot(y, r));
    }
    if (degenerate)
        Flags |= DegenerateFlag;

    Outline = std::move(outline);
    Transform_Normal(SurfaceNormal, Vector3d(0.0, 0.0, 1.0), ShapeTransform.get());
    SurfaceNormal.NormalizeAndGetLength();
    Compute_BBox();
}

bool Polygon::Point_In_Outline(int count, const Vector2d* points, double u, double v)
{
    if (count < 1)
        return false;

    bool inside = false;
    Vector2d v0 = points[0];
    Vector2d start = points[0];
    bool above0 = v0[1] >= v;
    int j = 1;
    while (j < count)
    {
        const Vector2d v1 = points[j];
        const bool above1 = v1[1] >= v;
        if (above0 != above1)
        {
            // The edge crosses the line at height v: count it when the
            // crossing lies at or beyond u.
            if (((v0[0] - v1[0]) * (v1[1] - v) >= (v0[1] - v1[1]) * (v1[0] - u)) == above1)
                inside = !inside;
        }
        if (j < count - 2 && v1 == start)
        {
            // This outline is closed; the next one starts after it.
            start = v0 = points[j + 1];
            above0 = v0[1] >= v;
            j += 2;
        }
        else
        {
            v0 = v1;
            above0 = above1;
            ++j;
        }
    }
    return inside;
}

bool Polygon::Intersect_Polygon(const Ray& ray, double& depth, TraceThreadData* thread) const
{
    if (HasFlag(DegenerateFlag))
        return false;

    RenderStatistics& stats = thread->Stats();
    stats[StatPolygonTests]++;

    Vector3d o, d;
    Inverse_Transform_Point(o, ray.Origin, ShapeTransform.get());
    Inverse_Transform_Direction(d, ray.Direction, ShapeTransform.get());
    const double len = d.length();
    d /= len;

    if (std::fabs(d[2]) < kSmall)
        return false;
    const double t = -o[2] / d[2];
    if (t < kMinDepth || t > kMaxDepth)
        return false;
    if (Outline == nullptr ||
        !Point_In_Outline(Outline->PointCount, Outline->Points2D.get(), o[0] + t * d[0], o[1] + t * d[1]))
        return false;

    stats[StatPolygonSucceeded]++;
    depth = t / len;
    return true;
}

bool Polygon::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    double depth;
    if (!Intersect_Polygon(ray, depth, thread))
        return false;
    const Vector3d point = ray.Evaluate(depth);
    if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
        return false;
    stack.push(Intersection(depth, point, this));
    return true;
}

void Polygon::Normal(Vector3d& result, Intersection*, TraceThreadData*) const
{
    result = SurfaceNormal;
}

void Polygon::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Polygon::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Polygon::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Polygon::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Transform_Normal(SurfaceNormal, Vector3d(0.0, 0.0, 1.0), ShapeTransform.get());
    SurfaceNormal.NormalizeAndGetLength();
    Compute_BBox();
}

void Polygon::Compute_BBox()
{
    if (Outline == nullptr || Outline->PointCount < 1)
        return;

    Vector3d lo(kBoxStart), hi(-kBoxStart);
    for (int k = 0; k < Outline->PointCount; ++k)
    {
        const Vector2d& p = Outline->Points2D[std::size_t(k)];
        Vector3d w;
        Transform_Point(w, Vector3d(p[0], p[1], 0.0), ShapeTransform.get());
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], w[a]);
            hi[a] = std::max(hi[a], w[a]);
        }
    }
    for (int a = 0; a < 3; ++a)
    {
        BBox.Lower[a] = float(lo[a]);
        BBox.Size[a] = float(hi[a] - lo[a]);
        if (std::fabs(BBox.Size[a]) < kMinThickness)
        {
            BBox.Lower[a] -= kMinThickness;
            BBox.Size[a] += 2.0f * kMinThickness;
        }
    }
}

} // namespace qel
