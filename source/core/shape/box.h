// The solid axis-aligned box, keyword "box" { corner1, corner2 }: default
// corners (-1, -1, -1) and (1, 1, 1). Translations and axis scalings move the
// corners; a rotation or general transformation gives the box a
// ShapeTransform. Every hit records the face it lies on (Intersection::Index1,
// 1 to 6), from which the normal and the cube-cross surface coordinates are
// read.
#ifndef QEL_CORE_SHAPE_BOX_H
#define QEL_CORE_SHAPE_BOX_H

#include "core/shape/object.h"

namespace qel
{

class Box : public ObjectBase
{
public:
    /// The faces as stored in Intersection::Index1.
    enum BoxSide
    {
        BoxSideNone = 0,
        BoxSideXMin = 1,
        BoxSideXMax = 2,
        BoxSideYMin = 3,
        BoxSideYMax = 4,
        BoxSideZMin = 5,
        BoxSideZMax = 6
    };

    Vector3d Corner1; ///< lower corner
    Vector3d Corner2; ///< upper corner

    Box();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// Points on the faces count as inside.
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// The six faces laid out as a cross in the unit square.
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;
    /// Always true: the slab routine is the box test.
    bool Intersect_BBox(int, const BBoxVector3d&, const BBoxVector3d&, float) const override { return true; }
    bool Intersect_BBox_Ray(const Ray&, float) const override { return true; }

    /// Slab test of a ray against the box [corner1, corner2], taken into the
    /// transform's frame when one is given (the direction is not normalised,
    /// so depths are parameters of the caller's ray). Depth 1 and side 1
    /// belong to the entry face (side 0 when the origin is inside), depth 2
    /// and side 2 to the exit face; an exit beyond 2e10 is reported at 2e10
    /// with the face it leaves through. Counts and clips nothing.
    static bool Intersect_Box(const Ray& ray, const qel::Transform* transform, const Vector3d& corner1,
                              const Vector3d& corner2, double& depth1, double& depth2, int& side1, int& side2);
};

} // namespace qel

#endif
