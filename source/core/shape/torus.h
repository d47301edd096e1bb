// The torus, keyword "torus" { major radius, minor radius [difference |
// intersection | merge | union] } with "sturm": default radii 0, spindle
// mode "union". A circle of radius r (minor) swept around a circle of radius
// R (major) in the x–z plane, about the y axis, placed through the
// ShapeTransform. When the tube crosses the axis (R < r) the surface has an
// outer part and an inner lens, the spindle; the spindle torus's mode
// decides which parts are surface and which regions are inside. Both are
// one quartic in the ray parameter behind a thick-cylinder test.
#ifndef QEL_CORE_SHAPE_TORUS_H
#define QEL_CORE_SHAPE_TORUS_H

#include <cstdint>

#include "core/shape/object.h"

namespace qel
{

class Torus : public ObjectBase
{
public:
    double MajorRadius; ///< R, radius of the circle of tube centres
    double MinorRadius; ///< r, radius of the tube

    Torus();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// u around the y axis, v around the tube, both 0 to 1.
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

    /// World depths of the ray's crossings with the whole surface (up to
    /// four, from the last root found to the first); counts the torus and
    /// bound rows.
    int Intersect_Torus(const Ray& ray, double depths[4], TraceThreadData* thread) const;

    /// Whether the ray (object space, unit direction) meets the solid between
    /// two coaxial cylinders about the y axis and the heights h1 and h2.
    static bool Test_Thick_Cylinder(const Vector3d& p, const Vector3d& d, double h1, double h2, double innerSqr,
                                    double outerSqr);

protected:
    Torus(const Torus&) = default;
    Torus& operator=(const Torus&) = delete;

    /// The box of the whole surface in the shape's frame, transformed.
    void OuterBBox();
};

class SpindleTorus : public Torus
{
public:
    /// SpindleMode bits read by the operations.
    enum : std::uint32_t
    {
        ShowSpindleSurface = 0x01,  ///< hits on the spindle count
        ShowOuterSurface = 0x02,    ///< hits on the outer part count; the box covers it
        SpindleCountsInside = 0x04, ///< with SpindleDecidesInside: the spindle is inside
        SpindleDecidesInside = 0x20 ///< the inside test looks at the spindle region
    };

    /// The modes the scene language names; bits 0x08 and 0x10 belong to the
    /// values but no operation reads them.
    enum : std::uint32_t
    {
        UnionSpindleMode = 15,       ///< "union", the default
        MergeSpindleMode = 30,       ///< "merge"
        DifferenceSpindleMode = 43,  ///< "difference"
        IntersectionSpindleMode = 53 ///< "intersection"
    };

    std::uint32_t SpindleMode;
    double SpindleTipHeightSq; ///< r² − R², set by Precompute and Compute_BBox

    SpindleTorus();

    ObjectBase* Copy() override;
    /// False when the tube does not cross the axis (r² − R² < 0).
    bool Precompute() override;
    /// As the torus, keeping only the hits on the parts the mode shows; each
    /// records its local point and whether it lies on the spindle.
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// The whole surface's box with ShowOuterSurface, else the spindle's
    /// (infinite when the tube does not cross the axis).
    void Compute_BBox() override;

protected:
    SpindleTorus(const SpindleTorus&) = default;
    SpindleTorus& operator=(const SpindleTorus&) = delete;
};

} // namespace qel

#endif
