// The bicubic patch, keyword "bicubic_patch" { "type" 0 | 1, "flatness" f,
// "u_steps" n, "v_steps" n, "accuracy" a, "uv_vectors" four corners, then
// the 16 control points row by row }. Defaults: no type (the parser
// requires one), flatness 0, u_steps and v_steps 0, accuracy 0.01, corner
// UV vectors <0, 0>, <1, 0>, <1, 1>, <0, 1>.
//
// A bicubic Bezier surface over a 4 x 4 grid of control points, intersected
// by halving it (de Casteljau) until a piece is flat enough or the step
// limits are reached, and then treating the piece as two triangles whose
// normals blend the exact surface normals at their corners. Type 0 halves
// anew for every ray; type 1 halves once into a tree of bounding spheres
// whose leaves hold the final pieces. The patch has no inside and never a
// ShapeTransform: transformations move the control points.
#ifndef QEL_CORE_SHAPE_BEZIER_H
#define QEL_CORE_SHAPE_BEZIER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/shape/object.h"

namespace qel
{

/// The 4 x 4 control points of a patch or of a piece of it:
/// Points[row][column], rows along t, columns along s.
struct BezierControlPoints
{
    Vector3d Points[4][4];
};

struct BezierTreeLeaf
{
    float Range[4];      ///< t0, t1, s0, s1
    Vector3d Corners[4]; ///< Points[0][0], [0][3], [3][3], [3][0] of the piece
};

struct BezierTreeNode
{
    enum : std::int32_t
    {
        InnerNode = 0,
        LeafNode = 1
    };

    std::int32_t Kind = InnerNode;
    Vector3d Centre; ///< bounding sphere of the piece's control points
    double RadiusSquared = 0.0;
    std::int32_t Count = 0; ///< children of an inner node: 2 or 4
    std::unique_ptr<BezierTreeNode> Children[4]; ///< inner node: the first Count
    std::unique_ptr<BezierTreeLeaf> Leaf;        ///< leaf node
};

class BicubicPatch : public NonsolidObject
{
public:
    /// Halvings beyond this many along either parameter are not made: a
    /// piece is then 1/1024 of the patch's extent along it.
    static constexpr std::int32_t kMaxSubdivisionSteps = 10;

    std::int32_t PatchType; ///< 0: subdivide per ray; 1: precomputed tree
    std::int32_t USteps;    ///< most halvings along t (across rows)
    std::int32_t VSteps;    ///< most halvings along s (within a row)
    Vector3d ControlPoints[4][4];
    Vector2d UVCorners[4]; ///< texture coordinates of the corners [0][0], [0][3], [3][3], [3][0]
    double Flatness;       ///< a piece is flat when its points lie this near its corner plane
    double Accuracy;       ///< kept for the scene; not read by the patch
    std::unique_ptr<BezierTreeNode> SubdivisionTree; ///< type 1 only; every copy builds its own
    std::vector<double> PointWeights;                ///< 16 values or none; copied with the patch, never read

    BicubicPatch();

    /// For type 1: frees an old tree and builds a new one over the whole
    /// patch.
    void Build_Subdivision_Tree();

    ObjectBase* Copy() override;
    /// Every hit along the ray (in world space, no transform).
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d&, TraceThreadData*) const override { return false; }
    /// The blended normal stored at the hit.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// The UV vector stored at the hit.
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// The box of the control points.
    void Compute_BBox() override;

    /// The unit surface normal of the whole patch at (s, t), (1, 0, 0) where
    /// the tangents do not span a plane.
    Vector3d Patch_Normal_At(double s, double t) const;

protected:
    /// Every parameter copied; a type 1 copy builds its own tree.
    BicubicPatch(const BicubicPatch& other);
    BicubicPatch& operator=(const BicubicPatch&) = delete;

private:
    /// Pieces of [t0, t1] x [s0, s1] halved per ray; the number of hits.
    int Intersect_Subdivided(const Ray& ray, const BezierControlPoints& points, double t0, double t1, double s0,
                             double s1, int depth, IntersectionStack& stack, TraceThreadData* thread) const;
    /// The two triangles of a piece given by its corners and ranges.
    int Intersect_Subpatch_Triangles(const Ray& ray, const Vector3d corners[4], double t0, double t1, double s0,
                                     double s1, IntersectionStack& stack, TraceThreadData* thread) const;
    int bezier_tree_walker(const Ray& ray, const BezierTreeNode* node, IntersectionStack& stack,
                           TraceThreadData* thread) const;
    std::unique_ptr<BezierTreeNode> Build_Tree_Node(const BezierControlPoints& points, double t0, double t1, double s0, double s1,
                                    int depth, int& deepest) const;
    /// Whether halving is allowed along t and along s at this depth.
    bool Split_Along_T(int depth) const;
    bool Split_Along_S(int depth) const;
    void Points_Changed();
};

} // namespace qel

#endif
