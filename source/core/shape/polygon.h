// The flat polygon, keyword "polygon" { count, point1, point2, ... }: one or
// more closed outlines in one plane, each ending with a repetition of its
// first point; outlines inside others become holes by the even-odd rule. No
// defaults: the polygon is unusable until Compute_Polygon has its points.
// It is a patch (no inside, inversion changes nothing). The outline is kept
// as 2-D points of a frame in the polygon's plane, shared by the copies of a
// polygon; the frame is the polygon's ShapeTransform.
#ifndef QEL_CORE_SHAPE_POLYGON_H
#define QEL_CORE_SHAPE_POLYGON_H

#include <cstdint>
#include <memory>

#include "core/shape/object.h"

namespace qel
{

/// The outline in the polygon's own frame, shared read-only by a polygon
/// and its copies; the last of them to go frees it.
struct PolygonOutline
{
    std::int32_t PointCount;
    std::unique_ptr<Vector2d[]> Points2D; ///< in the order given, closing repetitions included
};

class Polygon : public NonsolidObject
{
public:
    Vector3d SurfaceNormal;  ///< unit, world space
    std::shared_ptr<const PolygonOutline> Outline; ///< null until Compute_Polygon

    Polygon();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d&, TraceThreadData*) const override { return false; }
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// The box of the outline points in world space, at least 0.002 thick
    /// on every axis. Without an outline the box stays as it is.
    void Compute_BBox() override;

    /// Builds the frame and the 2-D outline from `count` world points, once
    /// (a second call throws "Polygon data already computed."). Points that
    /// do not span a plane, or leave it, set DegenerateFlag; coincident or
    /// exactly collinear points throw the singular-matrix error.
    void Compute_Polygon(int count, const Vector3d* points);

    /// The plane crossing in the own frame (parameter within [1e-8, 1e7]
    /// there) and the outline test; counts the test and its success.
    bool Intersect_Polygon(const Ray& ray, double& depth, TraceThreadData* thread) const;

    /// Even-odd crossing test of (u, v) against the outlines; an edge from an
    /// outline's closing point to the next outline's start is not counted.
    static bool Point_In_Outline(int count, const Vector2d* points, double u, double v);

private:
    Polygon(const Polygon&) = default;
    Polygon& operator=(const Polygon&) = delete;
};

} // namespace qel

#endif
