// Builders for the blob, lathe, surface of revolution, prism, ovus and
// sphere-sweep tests: each makes a ready shape the way its statement parser
// does (components, points, derived fields, set-up, box; nothing leaks when
// the set-up throws), plus the object transformations as the parser applies
// them.
#ifndef QEL_TESTS_CORE_SHAPE_SWEPT_SHAPE_BUILDERS_H
#define QEL_TESTS_CORE_SHAPE_SWEPT_SHAPE_BUILDERS_H

#include <cmath>
#include <memory>
#include <vector>

#include "core/math/transform.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/blob.h"
#include "core/shape/lathe.h"
#include "core/shape/ovus.h"
#include "core/shape/prism.h"
#include "core/shape/sor.h"
#include "core/shape/spheresweep.h"

namespace sweptshape
{

using qel::Vector2d;
using qel::Vector3d;

// Rotate takes the angles and the matrix made from them, so the two have to describe the same
// turn. ScaleBy and Move pair their arguments in the same way.
inline void Turn(qel::ObjectBase& object, const Vector3d& angles)
{
    qel::Transform t;
    qel::Make_Rotation_Transform(&t, angles);
    object.Rotate(angles, &t);
}

inline void ScaleBy(qel::ObjectBase& object, const Vector3d& factors)
{
    qel::Transform t;
    qel::Make_Scaling_Transform(&t, factors);
    object.Scale(factors, &t);
}

inline void Move(qel::ObjectBase& object, const Vector3d& offset)
{
    qel::Transform t;
    qel::Make_Translation_Transform(&t, offset);
    object.Translate(offset, &t);
}

/// One blob component as the scene gives it: a sphere (end2 unused) or a
/// cylinder from end1 to end2.
struct Component
{
    bool cylinder;
    Vector3d end1, end2;
    double radius, strength;
};

// Returns a new component that the caller has to link into a list through Next. The radius is
// stored squared, so 1.1 becomes 1.21.
inline qel::BlobComponentSpec* MakeComponent(const Component& c)
{
    qel::BlobComponentSpec* spec = new qel::BlobComponentSpec();
    spec->RadiusSquared = c.radius * c.radius;
    spec->C2 = c.strength;
    if (!c.cylinder)
    {
        spec->Kind = qel::BlobSphereElement;
        spec->Centre = c.end1;
        return spec;
    }
    spec->Kind = qel::BlobCylinderElement;
    // The cylinder is kept as a unit axis, a length and a frame placed at end1. The frame's scales
    // are 1, so lengths are unchanged. The ends have to differ, since the axis is divided by its
    // length: (-1, -0.5, 0) to (1, 0.5, 0.2) gives about 2.245.
    Vector3d axis = c.end2 - c.end1;
    spec->Length = axis.length();
    axis /= spec->Length;
    spec->ElementTransform = qel::NewTransform();
    qel::Make_Frame_Transform(spec->ElementTransform, c.end1, axis, 1.0, 1.0);
    return spec;
}

/// The component list in parser order (the last component first).
inline qel::BlobComponentSpec* ComponentList(const std::vector<Component>& components)
{
    qel::BlobComponentSpec* list = nullptr;
    for (const Component& c : components)
    {
        qel::BlobComponentSpec* spec = MakeComponent(c);
        // Each new component goes in front, so A, B, C becomes C, B, A. An empty input leaves the
        // list null.
        spec->Next = list;
        list = spec;
    }
    return list;
}

inline qel::Blob* MakeBlob(double threshold, const std::vector<Component>& components, bool hierarchy = true)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<qel::Blob> blob(new qel::Blob());
    // The flag has to be cleared before Make_Blob runs, so that the set-up already sees it.
    if (!hierarchy)
        blob->Flags &= ~qel::HierarchyFlag;
    qel::BlobComponentSpec* list = ComponentList(components);
    blob->Create_Blob_Element_Texture_List(list, int(components.size()));
    blob->Make_Blob(threshold, list, int(components.size()), &thread);
    return blob.release();
}

inline qel::Lathe* MakeLathe(int splineType, const std::vector<Vector2d>& points)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<qel::Lathe> lathe(new qel::Lathe());
    // Compute_Lathe receives a bare pointer, so the spline type and the point count have to be in
    // place before the call. The box comes last, after the derived data.
    lathe->spline_type = splineType;
    lathe->number = int(points.size());
    lathe->Compute_Lathe(points.data(), &thread);
    lathe->Compute_BBox();
    return lathe.release();
}

inline qel::Sor* MakeSor(const std::vector<Vector2d>& points, bool open = false)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<qel::Sor> sor(new qel::Sor());
    if (open)
        sor->Flags &= ~qel::ClosedFlag;
    // Here number counts segments and not points, unlike in MakeLathe and MakePrism: six points
    // give 3. At least four points are needed for one segment.
    sor->number = int(points.size()) - 3;
    sor->Compute_Sor(points.data(), &thread);
    sor->Compute_BBox();
    return sor.release();
}

inline qel::Prism* MakePrism(int splineType, int sweepType, double height1, double height2,
                             const std::vector<Vector2d>& points, bool open = false)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<qel::Prism> prism(new qel::Prism());
    prism->spline_type = splineType;
    prism->sweep_type = sweepType;
    prism->height1 = height1;
    prism->height2 = height2;
    if (open)
        prism->Flags &= ~qel::ClosedFlag;
    prism->number = int(points.size());
    prism->Compute_Prism(points.data(), &thread);
    prism->Compute_BBox();
    return prism.release();
}

/// An ovus of bottom radius b and top radius t (t < 2b), its band derived
/// as the statement parser derives it.
inline qel::Ovus* MakeOvus(double b, double t)
{
    qel::Ovus* ovus = new qel::Ovus();
    ovus->bottom_radius = b;
    ovus->top_radius = t;
    if (b > t)
    {
        // The connecting arc has radius 2b and touches both spheres from within; the bottom sphere
        // is centred at height 0, the top one at height b. Its centre is therefore b from the
        // first and 2b - t from the second, which yields e. For b = 1 and t = 0.5, e is -0.125 and
        // the arc meets the spheres at heights 0.125 and 1.375.
        ovus->connecting_radius = 2.0 * b;
        const double e = 2.0 * t - b - t * t / (2.0 * b);
        ovus->vertical_position = e;
        ovus->horizontal_position = std::sqrt(b * b - e * e);
        ovus->bottom_vertical = -e;
        ovus->top_vertical = (b - e) * t / (2.0 * b - t) + b;
    }
    else
    {
        // The same tangency with radius 2t, which puts the arc's centre at distance t from the top
        // centre and 2t - b from the bottom one. For b = 0.8 and t = 1.2, e is 1.1 and the heights
        // are -0.55 and 0.5. At t = 2b the square root reaches zero, hence the limit on t.
        ovus->connecting_radius = 2.0 * t;
        const double e = 1.5 * t * t / b + (b - 2.0 * t);
        ovus->vertical_position = e;
        ovus->horizontal_position = std::sqrt(t * t - (e - b) * (e - b));
        ovus->top_vertical = 2.0 * b - e;
        ovus->bottom_vertical = -(e * b / (2.0 * t - b));
    }
    ovus->Compute_BBox();
    return ovus;
}

inline qel::SphereSweep* MakeSweep(int kind, const std::vector<qel::SweepSphere>& spheres)
{
    std::unique_ptr<qel::SphereSweep> sweep(new qel::SphereSweep());
    sweep->SplineKind = kind;
    // The count has to match the list of spheres, and both have to be set before Compute. The box
    // follows because it is taken from the finished sweep.
    sweep->ControlSphereCount = int(spheres.size());
    sweep->ControlSpheres = spheres;
    sweep->Compute();
    sweep->Compute_BBox();
    return sweep.release();
}

} // namespace sweptshape

#endif
