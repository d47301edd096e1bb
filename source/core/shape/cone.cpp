// The cone and cylinder: their frames from end points and radii, the side
// and end-disc intersections in the unit shape's frame, normals by hit kind,
// the inside test with its tolerance, the box and the transformations.
#include "core/shape/cone.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/exception.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

constexpr double kSmall = 1.0e-10;   // degenerate lengths, parallel directions
// The window is applied to the parameter along the normalised local direction, so it measures
// distance in the unit shape's frame and not depth along the caller's ray.
constexpr double kMinDepth = 1.0e-9; // local ray parameter window
constexpr double kMaxDepth = 1.0e7;
constexpr double kInsideTolerance = 1.0e-10;

inline bool InWindow(double t)
{
    return t > kMinDepth && t < kMaxDepth;
}

} // namespace

Cone::Cone()
    : ObjectBase(0), Apex(0.0, 0.0, 1.0), Base(0.0, 0.0, 0.0), ApexRadius(1.0), BaseRadius(0.0), BaseHeight(0.0)
{
    // Intersections, normals, inside tests and the box all go through ShapeTransform, so the shape
    // needs one from the start; the box below is that of the default cone with its tip at the
    // origin.
    ShapeTransform = MakeTransform();
    Flags |= ClosedFlag;
    BBox.Lower = BBoxVector3d(-1.0f, -1.0f, 0.0f);
    BBox.Size = BBoxVector3d(2.0f, 2.0f, 1.0f);
}

ObjectBase* Cone::Copy()
{
    return new Cone(*this);
}

// The frame is left as it is: after setting other end points or another ApexRadius,
// Compute_Cylinder_Data must run to rebuild it.
void Cone::Make_Cylinder()
{
    Flags |= CylinderFlag;
    ApexRadius = 1.0;
    BaseRadius = 1.0;
}

// Extends the truncated cone back to its tip, so that one unit cone fits any pair of radii. With
// radius 1 at (0, 0, 0) and radius 3 at (0, 0, 4), h is 1 * 4 / 2 = 2, the tip lies at (0, 0, -2)
// and BaseHeight becomes 2 / 6 = 1/3, where the local radius 1/3 times 3 gives back 1.
void Cone::Compute_Cone_Data()
{
    Vector3d axis = Apex - Base;
    const double length = axis.length();
    if (length < kSmall)
        throw QEL_EXCEPTION("qel::Cone::Compute_Cone_Data", std::string("Degenerate cone/cylinder."));
    axis /= length;

    // Equal radii have no tip, and h below would divide by zero.
    if (std::fabs(ApexRadius - BaseRadius) < kSmall)
    {
        Flags |= CylinderFlag;
        Compute_Cylinder_Data();
        return;
    }

    // The wider end becomes the apex.
    if (BaseRadius > ApexRadius)
    {
        // The axis must turn with the ends, since the tip is found by going back from Base against
        // it.
        std::swap(Apex, Base);
        std::swap(ApexRadius, BaseRadius);
        axis = -axis;
    }

    // Distance from the base end back to the tip, and the tip itself.
    const double h = BaseRadius * length / (ApexRadius - BaseRadius);
    const Vector3d tip = Base - axis * h;

    // The quotient equals (ApexRadius - BaseRadius)² / ApexRadius and catches nearly equal radii
    // whose tip would lie very far off: radii 1.000001 and 1 give about 1e-12, so the shape
    // becomes a cylinder of the wider radius.
    if ((ApexRadius - BaseRadius) * length / (h + length) < kSmall)
    {
        Flags |= CylinderFlag;
        Compute_Cylinder_Data();
        return;
    }

    BaseHeight = h / (h + length);
    Make_Frame_Transform(ShapeTransform.get(), tip, axis, ApexRadius, h + length);
    Compute_BBox();
}

// Does not set CylinderFlag; Make_Cylinder or Compute_Cone_Data does, and the intersection, normal
// and inside code choose their formulas by it.
void Cone::Compute_Cylinder_Data()
{
    Vector3d axis = Apex - Base;
    const double length = axis.length();
    if (length < kSmall)
        throw QEL_EXCEPTION("qel::Cone::Compute_Cylinder_Data",
                            std::string("Degenerate cylinder, base point = apex point."));
    axis /= length;

    Make_Frame_Transform(ShapeTransform.get(), Base, axis, ApexRadius, length);
    BaseHeight = 0.0;
    // Comes last because the box is built from both BaseHeight and the frame.
    Compute_BBox();
}

int Cone::Intersect_Cone(const Ray& ray, ConeHit hits[4], TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatConeCylinderTests]++;

    Vector3d p, d;
    Inverse_Transform_Point(p, ray.Origin, ShapeTransform.get());
    Inverse_Transform_Direction(d, ray.Direction, ShapeTransform.get());
    const double len = d.length();
    // With a unit direction the kSmall tests do not depend on the shape's size. Dividing a local t
    // by len restores the caller's depth: at len 0.5, t = 3 is depth 6.
    d /= len;

    // A quadratic gives at most two side hits and the discs one each, so four entries suffice.
    int count = 0;
    const bool cylinder = HasFlag(CylinderFlag);
    const double a = d[0] * d[0] + d[1] * d[1];

    // The side: lists a root whose local z lies within [low, 1].
    auto side = [&](double t, double low)
    {
        if (InWindow(t))
        {
            const double z = p[2] + t * d[2];
            if (z >= low && z <= 1.0)
                hits[count++] = ConeHit{t / len, HitLateral};
        }
    };

    if (cylinder)
    {
        // A ray parallel to the axis never crosses the side, and a is the divisor below.
        if (a > kSmall)
        {
            const double b = p[0] * d[0] + p[1] * d[1];
            const double c = p[0] * p[0] + p[1] * p[1] - 1.0;
            const double disc = b * b - a * c;
            if (disc >= 0.0)
            {
                const double s = std::sqrt(disc);
                side((s - b) / a, 0.0);
                side((-b - s) / a, 0.0);
            }
        }
    }
    else
    {
        // Coefficients of x² + y² - z² = 0, with b2 half the linear one. The equation also
        // describes the mirrored cone below the tip; its roots have negative z and fail the
        // BaseHeight limit.
        const double a2 = a - d[2] * d[2];
        const double b2 = p[0] * d[0] + p[1] * d[1] - p[2] * d[2];
        const double c2 = p[0] * p[0] + p[1] * p[1] - p[2] * p[2];
        // Without the squared term, 2 * b2 * t + c2 = 0 remains, solved by -c2 / (2 * b2).
        if (std::fabs(a2) < kSmall)
        {
            // Parallel to a line of the cone: one root at most.
            if (std::fabs(b2) > kSmall)
                side(-0.5 * c2 / b2, BaseHeight);
        }
        else
        {
            const double disc = b2 * b2 - a2 * c2;
            if (disc >= 0.0)
            {
                const double s = std::sqrt(disc);
                side((-b2 - s) / a2, BaseHeight);
                side((s - b2) / a2, BaseHeight);
            }
        }
    }

    if (HasFlag(ClosedFlag) && std::fabs(d[2]) > kSmall)
    {
        auto radiusSqr = [&](double t)
        {
            const double x = p[0] + t * d[0], y = p[1] + t * d[1];
            return x * x + y * y;
        };
        double t = (1.0 - p[2]) / d[2];
        if (radiusSqr(t) <= 1.0 && InWindow(t))
            hits[count++] = ConeHit{t / len, HitApexEnd};

        t = (BaseHeight - p[2]) / d[2];
        // The unit cone's radius equals its local z, so the base disc has radius BaseHeight; for a
        // pointed cone it shrinks to the tip.
        const double rim = cylinder ? 1.0 : BaseHeight * BaseHeight;
        if (radiusSqr(t) <= rim && InWindow(t))
            hits[count++] = ConeHit{t / len, HitBaseEnd};
    }

    if (count > 0)
        stats[StatConeCylinderSucceeded]++;
    return count;
}

bool Cone::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    ConeHit hits[4];
    const int count = Intersect_Cone(ray, hits, thread);

    bool found = false;
    for (int i = 0; i < count; ++i)
    {
        // Depths are already in the caller's units, so the untransformed ray gives the world point
        // for the clip test.
        const Vector3d point = ray.Evaluate(hits[i].depth);
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            continue;
        Intersection hit(hits[i].depth, point, this);
        hit.Iuv = Vector2d(0.0, 0.0);
        hit.Index1 = hits[i].kind;
        stack.push(hit);
        found = true;
    }
    return found;
}

void Cone::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    Vector3d q;
    Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());

    Vector3d n;
    switch (hit->Index1)
    {
    case HitBaseEnd:
        n = Vector3d(0.0, 0.0, -1.0);
        break;
    case HitApexEnd:
        n = Vector3d(0.0, 0.0, 1.0);
        break;
    case HitLateral:
        // The side normals are the gradients of x² + y² - 1 and x² + y² - z², without their common
        // factor 2.
        n = HasFlag(CylinderFlag) ? Vector3d(q[0], q[1], 0.0) : Vector3d(q[0], q[1], -q[2]);
        break;
    default:
        n = q;
        break;
    }
    Transform_Normal(result, n, ShapeTransform.get());
    result.NormalizeAndGetLength();
}

bool Cone::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d q;
    Inverse_Transform_Point(q, point, ShapeTransform.get());
    const double w2 = q[0] * q[0] + q[1] * q[1];
    // A negative eps puts points exactly on a closed surface outside: w2 = 1 exceeds 1 - 1e-10. An
    // open shape counts them as inside. The radial tolerance applies to squared radii.
    const double eps = HasFlag(ClosedFlag) ? -kInsideTolerance : kInsideTolerance;

    bool outside;
    if (HasFlag(CylinderFlag))
        outside = w2 > 1.0 + eps || q[2] < 0.0 - eps || q[2] > 1.0 + eps;
    else
        outside = w2 > q[2] * q[2] + eps || q[2] < BaseHeight - eps || q[2] > 1.0 + eps;

    return HasFlag(InvertedFlag) ? outside : !outside;
}

void Cone::Compute_BBox()
{
    BBox.Lower = BBoxVector3d(-1.0f, -1.0f, float(BaseHeight));
    BBox.Size = BBoxVector3d(2.0f, 2.0f, float(1.0 - BaseHeight));
    Transform_BBox(BBox, ShapeTransform.get());
}

void Cone::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Cone::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Cone::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

// Only the frame changes; Apex, Base and the radii keep their values and no longer describe the
// placed shape. The box is rebuilt from the unit shape, so repeated transformations do not inflate
// it.
void Cone::Transform(const qel::Transform* transform)
{
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

} // namespace qel
