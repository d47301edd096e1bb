// The bicubic patch: halving, bounding spheres, flatness, the exact surface
// normal, the triangle test of a piece, the per-ray subdivision, the
// subdivision tree and its walk, transformation and box.
#include "core/shape/bezier.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "core/math/matrix.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

// This is an absolute distance, whereas kDegenerate is mostly used as a relative limit: the
// squared length of a cross product against the squared lengths of its factors. There 1e-10 stands
// for a squared sine, so vectors within about 1e-5 radians of one line count as parallel.
constexpr double kCoincident = 1.0e-10; ///< corners nearer than this are one point
constexpr double kDegenerate = 1.0e-10;
constexpr double kParallel = 1.0e-10;
// Hits nearer to the ray's origin than this are dropped, so a ray that starts on a piece does not
// hit that same spot again.
constexpr double kMinDepth = 1.0e-5;

/// Midpoint de Casteljau halving of one cubic: p0..p3 become first[0..3]
/// and second[0..3].
inline void Split_Curve(const Vector3d& p0, const Vector3d& p1, const Vector3d& p2, const Vector3d& p3,
                        Vector3d first[4], Vector3d second[4])
{
    // With one coordinate running 0, 0, 8, 8, the averages are a = 0, b = 4, c = 8, then d = 2, e
    // = 6 and m = 4. The halves become 0, 0, 2, 4 and 4, 6, 8, 8. Both hold the same m, so
    // neighbouring pieces meet exactly.
    const Vector3d a = 0.5 * (p0 + p1);
    const Vector3d b = 0.5 * (p1 + p2);
    const Vector3d c = 0.5 * (p2 + p3);
    const Vector3d d = 0.5 * (a + b);
    const Vector3d e = 0.5 * (b + c);
    const Vector3d m = 0.5 * (d + e);
    first[0] = p0;
    first[1] = a;
    first[2] = d;
    first[3] = m;
    second[0] = m;
    second[1] = e;
    second[2] = c;
    second[3] = p3;
}

/// Halves along t: every column is split into the rows of two pieces.
void Split_Rows(const BezierControlPoints& source, BezierControlPoints& first, BezierControlPoints& second)
{
    // The first index of Points runs along t and the second along s. A column is not contiguous in
    // memory, so its halves go through the local arrays a and b before they are spread over the
    // rows.
    for (int j = 0; j < 4; ++j)
    {
        Vector3d a[4], b[4];
        Split_Curve(source.Points[0][j], source.Points[1][j], source.Points[2][j], source.Points[3][j], a, b);
        for (int i = 0; i < 4; ++i)
        {
            first.Points[i][j] = a[i];
            second.Points[i][j] = b[i];
        }
    }
}

/// Halves along s: every row is split into the columns of two pieces.
void Split_Columns(const BezierControlPoints& source, BezierControlPoints& first, BezierControlPoints& second)
{
    for (int i = 0; i < 4; ++i)
    {
        // Rows are contiguous, so Split_Curve writes straight into the results. Neither result may
        // be the source itself: the points are passed by reference, and p3 is still read after
        // first[3] has been written.
        const Vector3d* row = source.Points[i];
        Split_Curve(row[0], row[1], row[2], row[3], first.Points[i], second.Points[i]);
    }
}

// The centre is the mean of the 16 control points and the radius reaches the farthest of them. A
// Bezier patch lies in the convex hull of its control points, so the sphere encloses the whole
// piece and its corner triangles, though it need not be the smallest such sphere.
void Subpatch_Bounding_Sphere(const BezierControlPoints& points, Vector3d& centre, double& radiusSquared)
{
    Vector3d sum(0.0, 0.0, 0.0);
    for (const auto& row : points.Points)
        for (const Vector3d& p : row)
            sum += p;
    centre = 0.0625 * sum;
    radiusSquared = 0.0;
    for (const auto& row : points.Points)
        for (const Vector3d& p : row)
            radiusSquared = std::max(radiusSquared, (p - centre).lengthSqr());
}

// A cheap rejection test that takes the ray's direction to have unit length. A sphere behind the
// origin can pass, since squaring b loses its sign; the depth test of the triangles then drops
// such hits.
bool Ray_Hits_Sphere(const Vector3d& centre, double radiusSquared, const Ray& ray)
{
    const Vector3d v = centre - ray.Origin;
    const double v2 = v.lengthSqr();
    if (radiusSquared > v2)
        return true; // the ray starts inside
    const double b = dot(v, ray.Direction);
    // By Pythagoras, v2 - b * b is the squared distance from the centre to the ray's line. For a
    // centre 5 ahead and 3 to the side, v2 = 34 and b = 5, which leaves 9, so a radius of 3 just
    // touches. When b is 0 the origin is the nearest point of the line, and it was already found
    // not to lie inside.
    return b * b > 0.0 && radiusSquared + 1.0e-10 >= v2 - b * b;
}

inline bool Coincide(const Vector3d& a, const Vector3d& b)
{
    return (a - b).length() < kCoincident;
}

/// The largest distance of a control point from the plane of three corners;
/// -1 when the corners do not span a plane.
double Subpatch_Flatness(const BezierControlPoints& points)
{
    // The plane normally goes through corners [0][0], [0][3] and [3][0]. When an edge has
    // collapsed to a point, the opposite corner [3][3] replaces the duplicate, so a three-sided
    // patch can still be measured.
    const Vector3d& a = points.Points[0][0];
    Vector3d b = points.Points[0][3];
    Vector3d c = points.Points[3][0];
    if (Coincide(a, b))
    {
        b = points.Points[3][3];
        if (Coincide(a, b) || Coincide(a, c))
            return -1.0;
    }
    else if (Coincide(a, c))
    {
        c = points.Points[3][3];
        if (Coincide(a, c))
            return -1.0;
    }
    if (Coincide(b, c))
        return -1.0;

    // Plane_From_Points: collinear corners give no plane.
    const Vector3d ab = a - b, cb = c - b;
    Vector3d n = cross(cb, ab);
    // This compares the squared sine of the angle between the two edges with kDegenerate, so the
    // outcome does not depend on the size of the patch. The test must come before the
    // normalisation, which needs a nonzero length.
    if (n.lengthSqr() <= kDegenerate * ab.lengthSqr() * cb.lengthSqr())
        return -1.0;
    n.NormalizeAndGetLength();
    // With a unit normal, dot(n, p) + d is the signed distance of p from the plane, and it is zero
    // at corner a.
    const double d = -dot(n, a);

    double largest = 0.0;
    for (const auto& row : points.Points)
        for (const Vector3d& p : row)
            largest = std::max(largest, std::fabs(dot(n, p) + d));
    return largest;
}

inline Vector2d Lerp(const Vector2d& a, const Vector2d& b, double x)
{
    return a + (b - a) * x;
}

/// The cubic Bernstein polynomials at x and their derivatives.
inline void Bernstein(double x, double value[4], double slope[4])
{
    // At x = 0.5 the values are 1/8, 3/8, 3/8, 1/8 and the slopes -0.75, -0.75, 0.75, 0.75. The
    // values sum to 1 and the slopes to 0 for every x.
    const double y = 1.0 - x;
    value[0] = y * y * y;
    value[1] = 3.0 * x * y * y;
    value[2] = 3.0 * x * x * y;
    value[3] = x * x * x;
    slope[0] = -3.0 * y * y;
    slope[1] = 3.0 * y * y - 6.0 * x * y;
    slope[2] = 6.0 * x * y - 3.0 * x * x;
    slope[3] = 3.0 * x * x;
}

/// One triangle hit of a piece.
struct TriangleHit
{
    double depth;
    Vector3d point;
    double s, t; ///< patch parameters at the hit
    // Weights of the first, second and third corner. They sum to 1, so they can blend any quantity
    // known at the corners.
    double b0, b1, b2;
};

/// The ray against the triangle v1 v2 v3: depth beyond 1e-5 and the
/// barycentric weights of the hit.
bool Intersect_Patch_Triangle(const Ray& ray, const Vector3d& v1, const Vector3d& v2, const Vector3d& v3,
                              TriangleHit& hit)
{
    // The triangle is given as corner v1 and two edges. Edges that are zero or nearly parallel
    // give no usable normal, and the triangle then counts as missed.
    const Vector3d e1 = v2 - v1, e2 = v3 - v1;
    Vector3d n = cross(e1, e2);
    if (n.lengthSqr() <= kDegenerate * e2.lengthSqr() * e1.lengthSqr())
        return false;
    n.NormalizeAndGetLength();

    const double frame[3][3] = {{e1[0], e1[1], e1[2]}, {e2[0], e2[1], e2[2]}, {n[0], n[1], n[2]}};
    double inverse[3][3];
    if (!Invert3x3(frame, inverse))
        return false;

    const double den = dot(n, ray.Direction);
    // A ray almost parallel to the plane is a miss; dividing by so small a value would give a
    // huge, unreliable depth.
    if (std::fabs(den) < kParallel)
        return false;
    const double depth = dot(n, v1 - ray.Origin) / den;
    // Written as a negation so that a depth that is not a number is rejected as well.
    if (!(depth >= kMinDepth))
        return false;

    // The hit point's coordinates along e1 and e2: (x, y, z) times the
    // inverse of the frame whose rows are e1, e2, n.
    const Vector3d point = ray.Evaluate(depth);
    // r equals b1 * e1 + b2 * e2 plus a multiple of n that is zero but for rounding. Multiplying
    // by the inverse recovers b1 and b2, and the third product is not needed.
    const Vector3d r = point - v1;
    const double b1 = r[0] * inverse[0][0] + r[1] * inverse[1][0] + r[2] * inverse[2][0];
    const double b2 = r[0] * inverse[0][1] + r[1] * inverse[1][1] + r[2] * inverse[2][1];
    // The limits are inclusive, so a point exactly on an edge counts as a hit.
    if (b1 < 0.0 || b2 < 0.0 || b1 + b2 > 1.0)
        return false;

    hit.depth = depth;
    hit.point = point;
    hit.b0 = 1.0 - b1 - b2;
    hit.b1 = b1;
    hit.b2 = b2;
    return true;
}

} // namespace

// Patch type -1 is neither of the two types that All_Intersections accepts, so the type must be
// set before the patch meets a ray. The default UV corners make the UV coordinates equal to (s,
// t).
BicubicPatch::BicubicPatch()
    : NonsolidObject(PatchObjectType), PatchType(-1), USteps(0),
      VSteps(0), UVCorners{Vector2d(0.0, 0.0), Vector2d(1.0, 0.0), Vector2d(1.0, 1.0), Vector2d(0.0, 1.0)},
      Flatness(0.0), Accuracy(0.01)
{
}

BicubicPatch::BicubicPatch(const BicubicPatch& other)
    : NonsolidObject(other), PatchType(other.PatchType), USteps(other.USteps), VSteps(other.VSteps),
      Flatness(other.Flatness), Accuracy(other.Accuracy), PointWeights(other.PointWeights)
{
    std::copy(&other.ControlPoints[0][0], &other.ControlPoints[0][0] + 16, &ControlPoints[0][0]);
    std::copy(other.UVCorners, other.UVCorners + 4, UVCorners);
    // The tree is owned by one patch and is not shared, so the copy builds its own. This has to
    // follow the copying of the control points, and it reads the type, step counts and flatness
    // set above.
    Build_Subdivision_Tree();
}

ObjectBase* BicubicPatch::Copy()
{
    return new BicubicPatch(*this);
}

// USteps limits the halvings along t and VSteps those along s. Depth counts from 0, so USteps = 3
// splits at depths 0, 1 and 2 and gives at most 8 strips, provided kMaxSubdivisionSteps does not
// cap it lower.
bool BicubicPatch::Split_Along_T(int depth) const
{
    return depth < std::min(USteps, kMaxSubdivisionSteps);
}

bool BicubicPatch::Split_Along_S(int depth) const
{
    return depth < std::min(VSteps, kMaxSubdivisionSteps);
}

// Works on the whole patch's control points, so s and t are parameters of the full patch, not of a
// piece. The normal is the cross product of the two tangents, in the order dt, ds, which fixes the
// side it points to.
Vector3d BicubicPatch::Patch_Normal_At(double s, double t) const
{
    double bt[4], dbt[4], bs[4], dbs[4];
    Bernstein(t, bt, dbt);
    Bernstein(s, bs, dbs);
    Vector3d dt(0.0, 0.0, 0.0), ds(0.0, 0.0, 0.0);
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            dt += (dbt[i] * bs[j]) * ControlPoints[i][j];
            ds += (bt[i] * dbs[j]) * ControlPoints[i][j];
        }
    }
    Vector3d n = cross(dt, ds);
    // At a collapsed edge one tangent can vanish, and elsewhere the two can be parallel. The
    // strict comparison sends a zero tangent to the fixed x-axis fallback, too, so the result has
    // unit length in either case.
    if (n.lengthSqr() > kDegenerate * dt.lengthSqr() * ds.lengthSqr())
        return n.Normalized();
    return Vector3d(1.0, 0.0, 0.0);
}

// Treats a piece as two flat triangles sharing the diagonal from corner 0 to corner 2, and pushes
// each hit that survives clipping. The flat shape is hidden in shading by blending the exact patch
// normals of the triangle's corners.
int BicubicPatch::Intersect_Subpatch_Triangles(const Ray& ray, const Vector3d corners[4], double t0, double t1,
                                               double s0, double s1, IntersectionStack& stack,
                                               TraceThreadData* thread) const
{
    // Corners 0, 1, 2, 3 are Points [0][0] (t0, s0), [0][3] (t0, s1),
    // [3][3] (t1, s1) and [3][0] (t1, s0).
    static const int kTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    // Each pair holds t first and s second, whereas Patch_Normal_At takes s first; hence the
    // swapped indices in the calls below.
    const double ts[4][2] = {{t0, s0}, {t0, s1}, {t1, s1}, {t1, s0}};

    int hits = 0;
    for (const int* tri : kTriangles)
    {
        TriangleHit hit;
        if (!Intersect_Patch_Triangle(ray, corners[tri[0]], corners[tri[1]], corners[tri[2]], hit))
            continue;

        const double* p0 = ts[tri[0]];
        const double* p1 = ts[tri[1]];
        const double* p2 = ts[tri[2]];
        // For the piece with t from 0 to 0.5 and s from 0.5 to 1, weights 0.5, 0.25, 0.25 in the
        // first triangle give t = 0.25 * 0.5 = 0.125 and s = 0.25 + 0.25 + 0.25 = 0.75.
        const double t = hit.b0 * p0[0] + hit.b1 * p1[0] + hit.b2 * p2[0];
        const double s = hit.b0 * p0[1] + hit.b1 * p1[1] + hit.b2 * p2[1];
        Vector3d normal = hit.b0 * Patch_Normal_At(p0[1], p0[0]) + hit.b1 * Patch_Normal_At(p1[1], p1[0]) +
                          hit.b2 * Patch_Normal_At(p2[1], p2[0]);
        // Blended unit normals that point in opposite directions can cancel out, so the length is
        // checked before dividing by it.
        if (normal.lengthSqr() > kDegenerate)
            normal.NormalizeAndGetLength();
        else
            normal = Vector3d(1.0, 0.0, 0.0);

        // A clipped hit is not counted either, so a ray whose hits are all clipped away is
        // reported as a miss.
        if (!ClippingObjects.empty() && !Point_Inside_Clips(hit.point, ClippingObjects, thread))
            continue;

        // The normal and the UV position travel with the hit, because the piece and the weights
        // they came from are gone once this returns. Normal and UVCoord read them back.
        Intersection isect(hit.depth, hit.point, normal, this);
        // Blends along s on the t = 0 edge (UV corners 0 and 1) and on the t = 1 edge (corners 3
        // and 2), then between the two along t.
        isect.Iuv = Lerp(Lerp(UVCorners[0], UVCorners[1], s), Lerp(UVCorners[3], UVCorners[2], s), t);
        stack.push(isect);
        ++hits;
    }
    return hits;
}

// The search for patch type 0: it repeats the subdivision for each ray and stores nothing. A piece
// whose bounding sphere the ray misses is dropped with everything below it.
int BicubicPatch::Intersect_Subdivided(const Ray& ray, const BezierControlPoints& points, double t0, double t1,
                                       double s0, double s1, int depth, IntersectionStack& stack,
                                       TraceThreadData* thread) const
{
    Vector3d centre;
    double radiusSquared;
    Subpatch_Bounding_Sphere(points, centre, radiusSquared);
    if (!Ray_Hits_Sphere(centre, radiusSquared, ray))
        return 0;

    const double flatness = Subpatch_Flatness(points);
    const bool splitT = Split_Along_T(depth), splitS = Split_Along_S(depth);
    // A piece is final when it is flat enough or when neither direction may be split again. A
    // flatness of -1 means there was no plane to measure, so such a piece is split on to the step
    // limit. With Flatness 0 the strict comparison fails for every piece, and the step limits
    // alone decide.
    if ((flatness >= 0.0 && flatness < Flatness) || (!splitT && !splitS))
    {
        const Vector3d corners[4] = {points.Points[0][0], points.Points[0][3], points.Points[3][3],
                                     points.Points[3][0]};
        return Intersect_Subpatch_Triangles(ray, corners, t0, t1, s0, s1, stack, thread);
    }

    const double tm = 0.5 * (t0 + t1), sm = 0.5 * (s0 + s1);
    int hits = 0;
    // Pieces are quartered while both directions have steps left, then halved along the remaining
    // one. With USteps 3 and VSteps 1, one quartering and two halvings give up to 16 pieces, 8
    // along t by 2 along s.
    if (splitT && splitS)
    {
        BezierControlPoints rows[2], pieces[4];
        Split_Rows(points, rows[0], rows[1]);
        Split_Columns(rows[0], pieces[0], pieces[1]);
        Split_Columns(rows[1], pieces[2], pieces[3]);
        // Each piece must be passed with its own parameter range: pieces 0 and 1 are the lower
        // half of t, and 0 and 2 the lower half of s. A mix-up would leave the shape intact but
        // give wrong normals and UV positions.
        hits += Intersect_Subdivided(ray, pieces[0], t0, tm, s0, sm, depth + 1, stack, thread);
        hits += Intersect_Subdivided(ray, pieces[1], t0, tm, sm, s1, depth + 1, stack, thread);
        hits += Intersect_Subdivided(ray, pieces[2], tm, t1, s0, sm, depth + 1, stack, thread);
        hits += Intersect_Subdivided(ray, pieces[3], tm, t1, sm, s1, depth + 1, stack, thread);
    }
    else if (splitT)
    {
        BezierControlPoints halves[2];
        Split_Rows(points, halves[0], halves[1]);
        hits += Intersect_Subdivided(ray, halves[0], t0, tm, s0, s1, depth + 1, stack, thread);
        hits += Intersect_Subdivided(ray, halves[1], tm, t1, s0, s1, depth + 1, stack, thread);
    }
    else
    {
        BezierControlPoints halves[2];
        Split_Columns(points, halves[0], halves[1]);
        hits += Intersect_Subdivided(ray, halves[0], t0, t1, s0, sm, depth + 1, stack, thread);
        hits += Intersect_Subdivided(ray, halves[1], t0, t1, sm, s1, depth + 1, stack, thread);
    }
    return hits;
}

// Does once what Intersect_Subdivided does per ray, with the same stopping test and the same
// splits, so both patch types yield the same triangles. A change to one belongs in the other as
// well.
std::unique_ptr<BezierTreeNode> BicubicPatch::Build_Tree_Node(const BezierControlPoints& points, double t0,
                                                               double t1, double s0, double s1, int depth,
                                                               int& deepest) const
{
    deepest = std::max(deepest, depth);
    auto node = std::make_unique<BezierTreeNode>();
    Subpatch_Bounding_Sphere(points, node->Centre, node->RadiusSquared);

    const double flatness = Subpatch_Flatness(points);
    const bool splitT = Split_Along_T(depth), splitS = Split_Along_S(depth);
    if ((flatness >= 0.0 && flatness < Flatness) || (!splitT && !splitS))
    {
        node->Kind = BezierTreeNode::LeafNode;
        node->Leaf = std::make_unique<BezierTreeLeaf>();
        BezierTreeLeaf& leaf = *node->Leaf;
        // The range is stored as t0, t1, s0, s1, the order in which the walker hands it on. The
        // bounds come from repeated halving of 0 to 1, so a float holds them exactly down to 24
        // halvings.
        leaf.Range[0] = float(t0);
        leaf.Range[1] = float(t1);
        leaf.Range[2] = float(s0);
        leaf.Range[3] = float(s1);
        leaf.Corners[0] = points.Points[0][0];
        leaf.Corners[1] = points.Points[0][3];
        leaf.Corners[2] = points.Points[3][3];
        leaf.Corners[3] = points.Points[3][0];
        return node;
    }

    node->Kind = BezierTreeNode::InnerNode;
    const double tm = 0.5 * (t0 + t1), sm = 0.5 * (s0 + s1);
    // The walker visits just the first Count children, so this must match the number filled in
    // below.
    node->Count = splitT && splitS ? 4 : 2;
    if (splitT && splitS)
    {
        BezierControlPoints rows[2], pieces[4];
        Split_Rows(points, rows[0], rows[1]);
        Split_Columns(rows[0], pieces[0], pieces[1]);
        Split_Columns(rows[1], pieces[2], pieces[3]);
        node->Children[0] = Build_Tree_Node(pieces[0], t0, tm, s0, sm, depth + 1, deepest);
        node->Children[1] = Build_Tree_Node(pieces[1], t0, tm, sm, s1, depth + 1, deepest);
        node->Children[2] = Build_Tree_Node(pieces[2], tm, t1, s0, sm, depth + 1, deepest);
        node->Children[3] = Build_Tree_Node(pieces[3], tm, t1, sm, s1, depth + 1, deepest);
    }
    else if (splitT)
    {
        BezierControlPoints halves[2];
        Split_Rows(points, halves[0], halves[1]);
        node->Children[0] = Build_Tree_Node(halves[0], t0, tm, s0, s1, depth + 1, deepest);
        node->Children[1] = Build_Tree_Node(halves[1], tm, t1, s0, s1, depth + 1, deepest);
    }
    else
    {
        BezierControlPoints halves[2];
        Split_Columns(points, halves[0], halves[1]);
        node->Children[0] = Build_Tree_Node(halves[0], t0, t1, s0, sm, depth + 1, deepest);
        node->Children[1] = Build_Tree_Node(halves[1], t0, t1, sm, s1, depth + 1, deepest);
    }
    return node;
}

void BicubicPatch::Build_Subdivision_Tree()
{
    // The old tree goes first, so a patch of another type is left without one. The tree holds
    // corners and spheres computed from the control points and must be rebuilt whenever these, the
    // flatness or the step counts change.
    SubdivisionTree.reset();
    if (PatchType != 1)
        return;
    BezierControlPoints points;
    std::copy(&ControlPoints[0][0], &ControlPoints[0][0] + 16, &points.Points[0][0]);
    int deepest = 0;
    SubdivisionTree = Build_Tree_Node(points, 0.0, 1.0, 0.0, 1.0, 0, deepest);
}

// The search for patch type 1: it descends the stored tree and skips each subtree whose sphere the
// ray misses. The leaves use the same triangle test as the per-ray subdivision.
int BicubicPatch::bezier_tree_walker(const Ray& ray, const BezierTreeNode* node, IntersectionStack& stack,
                                     TraceThreadData* thread) const
{
    if (!Ray_Hits_Sphere(node->Centre, node->RadiusSquared, ray))
        return 0;
    switch (node->Kind)
    {
    case BezierTreeNode::LeafNode:
    {
        const BezierTreeLeaf* leaf = node->Leaf.get();
        return Intersect_Subpatch_Triangles(ray, leaf->Corners, leaf->Range[0], leaf->Range[1], leaf->Range[2],
                                            leaf->Range[3], stack, thread);
    }
    case BezierTreeNode::InnerNode:
    {
        int hits = 0;
        for (std::int32_t i = 0; i < node->Count; ++i)
            hits += bezier_tree_walker(ray, node->Children[i].get(), stack, thread);
        return hits;
    }
    default:
        throw QEL_EXCEPTION("qel::BicubicPatch::bezier_tree_walker", "Bad Node type in bezier_tree_walker().");
    }
}

// Returns true when at least one hit was pushed; the hits are not sorted by depth here. The
// success counter rises once per ray, however many triangles were hit.
bool BicubicPatch::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatBicubicPatchTests]++;

    int hits = 0;
    switch (PatchType)
    {
    case 0:
    {
        BezierControlPoints points;
        std::copy(&ControlPoints[0][0], &ControlPoints[0][0] + 16, &points.Points[0][0]);
        hits = Intersect_Subdivided(ray, points, 0.0, 1.0, 0.0, 1.0, 0, stack, thread);
        break;
    }
    case 1:
        // A patch of this type whose tree has not been built yet reports no hit.
        if (SubdivisionTree != nullptr)
            hits = bezier_tree_walker(ray, SubdivisionTree.get(), stack, thread);
        break;
    default:
        throw QEL_EXCEPTION("qel::BicubicPatch::All_Intersections",
                            "Bad patch type in All_Bicubic_Patch_Intersections.");
    }

    if (hits == 0)
        return false;
    stats[StatBicubicPatchSucceeded]++;
    return true;
}

// The hit must come from this patch's own intersection test, which stored the normal; it cannot be
// worked out again from the point alone.
void BicubicPatch::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    result = hit->INormal;
}

void BicubicPatch::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    result = hit->Iuv;
}

// Every change of the control points has to end here, since both the tree and the box are derived
// from them. An outdated sphere or box would make rays miss the patch.
void BicubicPatch::Points_Changed()
{
    if (PatchType == 1)
        Build_Subdivision_Tree();
    Compute_BBox();
}

void BicubicPatch::Translate(const Vector3d& vector, const qel::Transform*)
{
    for (auto& row : ControlPoints)
        for (Vector3d& p : row)
            p += vector;
    Points_Changed();
}

// The angles are ignored, as the transform already contains the rotation.
void BicubicPatch::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

// Uneven factors turn the bounding spheres into ellipsoids, so the tree is built anew from the
// scaled points instead of being scaled itself.
void BicubicPatch::Scale(const Vector3d& factors, const qel::Transform*)
{
    for (auto& row : ControlPoints)
        for (Vector3d& p : row)
            p *= factors;
    Points_Changed();
}

void BicubicPatch::Transform(const qel::Transform* transform)
{
    for (auto& row : ControlPoints)
        for (Vector3d& p : row)
            Transform_Point(p, p, transform);
    Points_Changed();
}

// The box of the control points also encloses the surface, by the same convex hull rule as the
// bounding spheres, but it can be larger than the patch needs.
void BicubicPatch::Compute_BBox()
{
    Vector3d lower(2.0e10), upper(-2.0e10);
    for (const auto& row : ControlPoints)
    {
        for (const Vector3d& p : row)
        {
            for (int a = 0; a < 3; ++a)
            {
                lower[a] = std::min(lower[a], p[a]);
                upper[a] = std::max(upper[a], p[a]);
            }
        }
    }
    for (int a = 0; a < 3; ++a)
    {
        // The box keeps its lower corner and its extent, not its upper corner: points from -1 to 3
        // on an axis give Lower -1 and Size 4.
        BBox.Lower[a] = float(lower[a]);
        BBox.Size[a] = float(upper[a] - lower[a]);
    }
}

} // namespace qel
