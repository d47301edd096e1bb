// Flat and smooth triangles, keywords "triangle" { corner1, corner2, corner3 }
// and "smooth_triangle" { corner1, normal1, corner2, normal2, corner3,
// normal3 }: default corners (0, 0, 0), (1, 0, 0), (0, 1, 0), default vertex
// normals (0, 1, 0). Both are patches (no inside, inversion changes nothing).
// They keep their corners in world space and never carry a ShapeTransform:
// every transformation moves the corners and prepares the triangle again.
// Compute_Triangle fixes the plane, the projection axis and the corner order
// once, so that a ray costs one dot product, one division and at most three
// 2-D edge tests.
#ifndef QEL_CORE_SHAPE_TRIANGLE_H
#define QEL_CORE_SHAPE_TRIANGLE_H

#include <cmath>

#include "core/render/ray.h"
#include "core/shape/object.h"

namespace qel
{

class Triangle : public NonsolidObject
{
public:
    Vector3d Vertex1, Vertex2, Vertex3; ///< Compute_Triangle may exchange Vertex1 and Vertex2
    Vector3d SurfaceNormal;             ///< unit normal
    double Distance;                    ///< n · P + Distance = 0 on the plane
    unsigned ProjectionAxis : 2;        ///< axis of the largest normal component: 0 x, 1 y, 2 z
    unsigned EdgeAxis : 2;              ///< smooth triangles: axis of the largest component of Vertex3 − Vertex2

    Triangle();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d&, TraceThreadData*) const override { return false; }
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// The corners' box, widened by 1e-10 on every side.
    void Compute_BBox() override;
    /// Always true: the triangle test is as cheap as a box test.
    bool Intersect_BBox(int, const BBoxVector3d&, const BBoxVector3d&, float) const override { return true; }
    bool Intersect_BBox_Ray(const Ray&, float) const override { return true; }

    /// Prepares the triangle from its corners; false (and DegenerateFlag set,
    /// the box left alone) when the corners do not span a plane.
    virtual bool Compute_Triangle();

    /// The plane and edge test in world space: depth within [1e-6, 1e7];
    /// points on an edge count as inside. No statistics, no clipping. In
    /// line, so that the scene search tests a plain triangle without a call.
    inline bool Intersect_Triangle(const Ray& ray, double& depth) const;
    /// Sets ProjectionAxis from SurfaceNormal.
    void Choose_Projection_Axis();

protected:
    Triangle(const Triangle&) = default;
    Triangle& operator=(const Triangle&) = delete;

    /// Steps shared with the smooth triangle: plane, projection axis, corner
    /// order and the edge tests' data; `swapped` tells whether Vertex1 and
    /// Vertex2 changed places.
    bool ComputePlaneAndOrder(bool& swapped);

private:
    static constexpr double kParallel = 1.0e-10; ///< |n · D| below this: the ray runs along the plane
    static constexpr double kMinDepth = 1.0e-6;
    static constexpr double kMaxDepth = 1.0e7;

    /// Pushes the hit at `depth` when it passes the clipping objects. Apart
    /// from the test, so that the many rays that miss need no stack frame.
    [[gnu::noinline]] bool Push_Hit(const Ray& ray, double depth, IntersectionStack& stack,
                                    TraceThreadData* thread) const;

    /// What the edge tests read besides the corners, from the corners and
    /// ProjectionAxis: the two coordinates the tests use (other than the
    /// projection axis, in increasing order) and, per edge from a corner P
    /// back to the one before it Q (Vertex2 to Vertex1, Vertex3 to Vertex2,
    /// Vertex1 to Vertex3), P − Q in those two coordinates.
    void PrepareEdgeTests();

    double mEdgeI[3] = {0.0, 0.0, 0.0};
    double mEdgeJ[3] = {0.0, 0.0, 0.0};
    unsigned char mCoordI = 0, mCoordJ = 2;
};

inline bool Triangle::Intersect_Triangle(const Ray& ray, double& depth) const
{
    const Vector3d& o = ray.Origin;
    const Vector3d& d = ray.Direction;

    const double e = dot(SurfaceNormal, d);
    if (std::fabs(e) < kParallel)
        return false;

    depth = -(dot(SurfaceNormal, o) + Distance) / e;
    if (depth < kMinDepth || depth > kMaxDepth)
        return false;

    // The edge differences were taken once when the triangle was prepared:
    // the same values, so the same comparisons.
    const int i = mCoordI, j = mCoordJ;
    const double s = o[i] + depth * d[i];
    const double t = o[j] + depth * d[j];

    if ((Vertex2[j] - t) * mEdgeI[0] > (Vertex2[i] - s) * mEdgeJ[0])
        return false;
    if ((Vertex3[j] - t) * mEdgeI[1] > (Vertex3[i] - s) * mEdgeJ[1])
        return false;
    if ((Vertex1[j] - t) * mEdgeI[2] > (Vertex1[i] - s) * mEdgeJ[2])
        return false;
    return true;
}

class SmoothTriangle : public Triangle
{
public:
    Vector3d VertexNormal1, VertexNormal2, VertexNormal3; ///< at Vertex1, Vertex2, Vertex3
    /// (X − Vertex1) · EdgeGradient is 0 at Vertex1 and 1 on the edge Vertex2–Vertex3.
    Vector3d EdgeGradient;

    SmoothTriangle();

    ObjectBase* Copy() override;
    /// The vertex normals blended across the face, unit length.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// As the flat triangle, exchanging the vertex normals with the corners;
    /// also false when the vertex normals do not all lie on one side of the
    /// face. The box is computed either way once the plane exists.
    bool Compute_Triangle() override;

    /// EdgeAxis and EdgeGradient; false (and DegenerateFlag set) when the
    /// vertex normals do not all lie strictly on one side of the face.
    bool Prepare_Vertex_Normals();

protected:
    SmoothTriangle(const SmoothTriangle&) = default;
    SmoothTriangle& operator=(const SmoothTriangle&) = delete;
};

/// The fraction s with X = A + s·(Q − A), Q being where the line from A
/// through X meets the line through B and C: 0 at A, 1 on the edge BC, 0 when
/// the lines are parallel in every coordinate plane. The mesh weighs its
/// vertex textures with it.
double Compute_Smooth_Parameter(const Vector3d& point, const Vector3d& a, const Vector3d& b, const Vector3d& c);

} // namespace qel

#endif
