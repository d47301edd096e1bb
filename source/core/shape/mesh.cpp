// The mesh: its geometry record, the parse-time de-duplicating tables, the
// per-triangle set-up, copy and release, normals, surface coordinates,
// textures, transformation and bounding box, the triangle tree and the ray
// and inside queries.
#include "core/shape/mesh.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/exception.h"
#include "base/safemath.h"
#include "core/bounding/bboxwalk.h"
#include "core/bounding/boundingbox.h"
#include "core/material/texture.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/triangle.h"

namespace qel
{

// --------------------------------------------------------------------------
// Parse-time tables

namespace
{

constexpr std::size_t kHashBuckets = 1000;
/// An array is not grown once its capacity has reached this.
constexpr std::int32_t kMaxArrayCapacity = 0x3FFFFFFF;
/// Capacity of an array grown from none.
constexpr std::int32_t kFirstArrayCapacity = 16;

constexpr double kHashTolerance = 1.0e-10;
constexpr double kParallel = 1.0e-10;
constexpr double kMinDepth = 1.0e-6;
constexpr double kMaxDepth = 1.0e7;
constexpr double kSmoothTolerance = 1.0e-10;
constexpr double kNoHitDepth = 2.0e10;

struct MeshVectorNode
{
    std::int32_t index;
    float x, y, z;
};

struct MeshUVNode
{
    std::int32_t index;
    double u, v;
};

} // namespace

/// The vectors of one bucket in the order they were stored, with their x
/// components again on their own, which are scanned four at a time.
struct MeshVectorBucket
{
    std::vector<float> xs;
    std::vector<MeshVectorNode> nodes;
};

/// Buckets of the vectors stored so far. A bucket is searched from its most
/// recent entry back, as a chain with new entries at its head would be.
struct MeshHashTable
{
    std::array<MeshVectorBucket, kHashBuckets> buckets;
};

struct MeshUVHashTable
{
    std::array<std::vector<MeshUVNode>, kHashBuckets> buckets;
};

struct MeshParseTables
{
    MeshHashTable vertices;
    MeshHashTable normals;
    MeshUVHashTable uvs;
};

namespace
{

Vector3d Widen(const MeshVector& v)
{
    return Vector3d(v[0], v[1], v[2]);
}

/// Bucket of a value: the truncated products XORed as unsigned 32-bit
/// values (outside values saturate rather than overflow).
inline std::uint32_t HashPart(double value, double factor)
{
    return static_cast<std::uint32_t>(qel_base::SaturateToInt32(value * factor));
}

/// Whether a float difference is within kHashTolerance, compared as a double.
inline bool Within_Tolerance(float difference)
{
    return std::fabs(difference) < kHashTolerance;
}

/// The least float that is not below kHashTolerance: a float's magnitude is
/// below kHashTolerance exactly when it is below this.
const float kFloatHashTolerance = []
{
    float tolerance = float(kHashTolerance);
    if (double(tolerance) < kHashTolerance)
        tolerance = std::nextafter(tolerance, std::numeric_limits<float>::infinity());
    return tolerance;
}();

/// The index of the most recent vector of `bucket` within kHashTolerance of
/// (x, y, z) in each component, or -1. Blocks of four x components are
/// tested at once from the end; the y and z components of a block's matches
/// are then tried newest first.
std::int32_t Find_In_Bucket(const MeshVectorBucket& bucket, float x, float y, float z)
{
    std::size_t i = bucket.xs.size();
#if defined(__SSE2__)
    const float* xs = bucket.xs.data();
    const __m128 qx = _mm_set1_ps(x);
    const __m128 tolerance = _mm_set1_ps(kFloatHashTolerance);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    while (i >= 4)
    {
        i -= 4;
        const __m128 difference = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(xs + i), qx), magnitude);
        int lanes = _mm_movemask_ps(_mm_cmplt_ps(difference, tolerance));
        while (lanes != 0)
        {
            const int lane = 31 - __builtin_clz(unsigned(lanes));
            const MeshVectorNode& node = bucket.nodes[i + std::size_t(lane)];
            if (Within_Tolerance(node.y - y) && Within_Tolerance(node.z - z))
                return node.index;
            lanes &= ~(1 << lane);
        }
    }
#endif
    while (i > 0)
    {
        const MeshVectorNode& node = bucket.nodes[--i];
        if (Within_Tolerance(node.x - x) && Within_Tolerance(node.y - y) && Within_Tolerance(node.z - z))
            return node.index;
    }
    return -1;
}

/// Makes room for one more entry of an array holding `count` entries:
/// doubles the capacity, or throws `message` from `function` when the
/// capacity has reached the limit. The array and counts are unchanged when
/// it throws.
template <typename T>
void GrowArray(std::unique_ptr<T[]>& array, std::int32_t count, std::int32_t& capacity, const char* function,
               const char* message)
{
    if (capacity >= kMaxArrayCapacity)
        throw QEL_EXCEPTION(function, message);
    const std::int32_t grown = capacity > 0 ? capacity * 2 : kFirstArrayCapacity;
    std::unique_ptr<T[]> larger(new T[std::size_t(grown)]);
    if (array != nullptr)
        std::move(array.get(), array.get() + std::max<std::int32_t>(0, std::min(count, capacity)), larger.get());
    array = std::move(larger);
    capacity = grown;
}

/// Axis of the largest absolute component; ties go to the later axis.
unsigned LargestAxis(const Vector3d& v)
{
    const double a = std::fabs(v[0]), b = std::fabs(v[1]), c = std::fabs(v[2]);
    if (a > b)
        return a > c ? 0u : 2u;
    return b > c ? 1u : 2u;
}

/// The two coordinates other than the dominant axis: (y, z), (x, z), (x, y).
inline void ProjectedAxes(unsigned axis, int& u, int& v)
{
    u = axis == 0 ? 1 : 0;
    v = axis == 2 ? 1 : 2;
}

/// A serial number no mesh has had before (never 0).
std::uint64_t New_Mesh_Serial()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

/// Borrows the thread's tree queue, or a queue of its own when a walk of the
/// same thread is already using it.
class QueueLease
{
public:
    explicit QueueLease(TraceThreadData* thread) : mThread(thread)
    {
        if (!thread->bboxQueueBusy)
        {
            thread->bboxQueueBusy = true;
            mQueue = &thread->bboxQueue;
        }
        else
        {
            mLocal.emplace();
            mQueue = &*mLocal;
        }
    }
    ~QueueLease()
    {
        if (!mLocal)
            mThread->bboxQueueBusy = false;
    }
    QueueLease(const QueueLease&) = delete;
    QueueLease& operator=(const QueueLease&) = delete;

    BBoxQueue& operator*() { return *mQueue; }

private:
    TraceThreadData* mThread;
    BBoxQueue* mQueue;
    std::optional<BBoxQueue> mLocal;
};

} // namespace

void Mesh::Create_Parse_Hash_Tables()
{
    mParseTables = std::make_unique<MeshParseTables>();
}

void Mesh::Destroy_Parse_Hash_Tables()
{
    mParseTables.reset();
}

std::int32_t Mesh::mesh_hash(MeshHashTable& table, std::int32_t& count, std::int32_t& capacity,
                             std::unique_ptr<MeshVector[]>& array, const Vector3d& vector)
{
    const float x = float(vector[0]), y = float(vector[1]), z = float(vector[2]);
    const std::uint32_t key = HashPart(z, 1423.6) ^ HashPart(y, 694.7) ^ HashPart(x, 326.0);
    MeshVectorBucket& bucket = table.buckets[key % kHashBuckets];

    const std::int32_t found = Find_In_Bucket(bucket, x, y, z);
    if (found >= 0)
        return found;

    if (count >= capacity)
        GrowArray(array, count, capacity, "qel::Mesh::mesh_hash", "Too many normals/vertices in mesh.");
    // The scan reads no further than the x components: a failed second
    // push leaves the bucket as it was.
    bucket.nodes.push_back(MeshVectorNode{count, x, y, z});
    try
    {
        bucket.xs.push_back(x);
    }
    catch (...)
    {
        bucket.nodes.pop_back();
        throw;
    }
    array[count] = MeshVector(x, y, z);
    return count++;
}

std::int32_t Mesh::Mesh_Hash_Vertex(std::int32_t& count, std::int32_t& capacity,
                                    std::unique_ptr<MeshVector[]>& vertices, const Vector3d& vertex)
{
    if (mParseTables == nullptr)
        Create_Parse_Hash_Tables();
    return mesh_hash(mParseTables->vertices, count, capacity, vertices, vertex);
}

std::int32_t Mesh::Mesh_Hash_Normal(std::int32_t& count, std::int32_t& capacity,
                                    std::unique_ptr<MeshVector[]>& normals, const Vector3d& normal)
{
    if (mParseTables == nullptr)
        Create_Parse_Hash_Tables();
    return mesh_hash(mParseTables->normals, count, capacity, normals, normal);
}

std::int32_t Mesh::Mesh_Hash_UV(std::int32_t& count, std::int32_t& capacity, std::unique_ptr<MeshUVVector[]>& uvs,
                                const Vector2d& uv)
{
    if (mParseTables == nullptr)
        Create_Parse_Hash_Tables();
    const double u = uv[0], v = uv[1];
    const std::uint32_t key = HashPart(u, 326.0) ^ HashPart(v, 694.7);
    std::vector<MeshUVNode>& bucket = mParseTables->uvs.buckets[key % kHashBuckets];

    for (std::vector<MeshUVNode>::const_reverse_iterator node = bucket.rbegin(); node != bucket.rend(); ++node)
    {
        if (std::fabs(node->u - u) < kHashTolerance && std::fabs(node->v - v) < kHashTolerance)
            return node->index;
    }

    if (count >= capacity)
        GrowArray(uvs, count, capacity, "qel::Mesh::Mesh_Hash_UV", "Too many normals/vertices in mesh.");
    bucket.push_back(MeshUVNode{count, u, v});
    uvs[count] = MeshUVVector(u, v);
    return count++;
}

std::int32_t Mesh::Mesh_Hash_Texture(std::int32_t& count, std::int32_t& capacity,
                                     std::unique_ptr<TextureListPtr[]>& textures, Texture_Struct* texture)
{
    for (std::int32_t i = 0; i < count; ++i)
        if (textures[i].get() == texture)
            return i;

    if (count >= capacity)
        GrowArray(textures, count, capacity, "qel::Mesh::Mesh_Hash_Texture", "Too many textures in mesh.");
    textures[count] = Share_Textures(texture);
    return count++;
}

// --------------------------------------------------------------------------
// Triangle set-up

void Mesh::Clear_Triangle(MeshTriangle& triangle)
{
    triangle = MeshTriangle();
    triangle.InterpolationVector = MeshVector(0.0f, 0.0f, 0.0f);
    triangle.PlaneDistance = 0.0f;
}

bool Mesh::Is_Degenerate_Triangle(const Vector3d& corner1, const Vector3d& corner2, const Vector3d& corner3)
{
    return cross(corner1 - corner2, corner3 - corner2).length() == 0.0;
}

bool Mesh::Setup_Triangle(MeshTriangle& triangle, bool smooth, Vector3d& corner1, Vector3d& corner2, Vector3d& corner3,
                          Vector3d& faceNormal)
{
    faceNormal = cross(corner3 - corner1, corner2 - corner1);
    const double length = faceNormal.length();
    if (length == 0.0)
        return false;
    faceNormal /= length;

    triangle.PlaneDistance = float(-dot(faceNormal, corner1));
    triangle.DominantAxis = LargestAxis(faceNormal);

    // Order the corners so that the edge tests of every triangle have the
    // same sign; the face normal keeps the direction computed above.
    int u, v;
    ProjectedAxes(triangle.DominantAxis, u, v);
    if ((corner2[v] - corner3[v]) * (corner2[u] - corner1[u]) > (corner2[u] - corner3[u]) * (corner2[v] - corner1[v]))
    {
        std::swap(triangle.VertexIndex1, triangle.VertexIndex2);
        std::swap(triangle.UVIndex1, triangle.UVIndex2);
        if (triangle.ThreeTextures)
            std::swap(triangle.TextureIndex1, triangle.TextureIndex2);
        if (smooth)
            std::swap(triangle.NormalIndex1, triangle.NormalIndex2);
        std::swap(corner1, corner2);
    }

    if (smooth)
        triangle.Smooth = 1;
    Setup_Smooth_Interpolation(triangle, corner1, corner2, corner3);
    return true;
}

void Mesh::Setup_Smooth_Interpolation(MeshTriangle& triangle, const Vector3d& corner1, const Vector3d& corner2,
                                      const Vector3d& corner3)
{
    triangle.InterpolationAxis = LargestAxis(corner3 - corner2);

    Vector3d e = corner2 - corner3;
    e.NormalizeAndGetLength();
    const Vector3d d = corner1 - corner3;

    // The unit vector from the first corner towards its foot on the line
    // through the other two, in single precision.
    Vector3d p = e * dot(e, d) - d;
    p.NormalizeAndGetLength();
    const MeshVector pf{float(p[0]), float(p[1]), float(p[2])};
    const float distance = float(-dot(Widen(pf), d));
    triangle.InterpolationVector = distance != 0.0f ? pf / distance : pf;
}

void Mesh::Fetch_Triangle_Vertices(const MeshTriangle& triangle, Vector3d& corner1, Vector3d& corner2,
                                   Vector3d& corner3) const
{
    corner1 = Widen(SharedData->Vertices[triangle.VertexIndex1]);
    corner2 = Widen(SharedData->Vertices[triangle.VertexIndex2]);
    corner3 = Widen(SharedData->Vertices[triangle.VertexIndex3]);
}

void Mesh::Fetch_Triangle_Normals(const MeshTriangle& triangle, Vector3d& normal1, Vector3d& normal2,
                                  Vector3d& normal3) const
{
    normal1 = Widen(SharedData->Normals[triangle.NormalIndex1]);
    normal2 = Widen(SharedData->Normals[triangle.NormalIndex2]);
    normal3 = Widen(SharedData->Normals[triangle.NormalIndex3]);
}

void Mesh::Compute_Triangle_BBox(const MeshTriangle& triangle, BoundingBox& box) const
{
    const MeshVector& p1 = SharedData->Vertices[triangle.VertexIndex1];
    const MeshVector& p2 = SharedData->Vertices[triangle.VertexIndex2];
    const MeshVector& p3 = SharedData->Vertices[triangle.VertexIndex3];
    for (int a = 0; a < 3; ++a)
    {
        const float lo = std::min({p1[a], p2[a], p3[a]});
        const float hi = std::max({p1[a], p2[a], p3[a]});
        box.Lower[a] = lo;
        box.Size[a] = hi - lo;
    }
}

namespace
{

/// The ray-test data of a triangle from its record and the arrays.
MeshTriangleTest Make_Triangle_Test(const MeshSharedData& data, const MeshTriangle& triangle)
{
    MeshTriangleTest test;
    const MeshVector& normal = data.Normals[triangle.FaceNormalIndex];
    for (int a = 0; a < 3; ++a)
        test.Normal[a] = double(normal[a]);
    test.PlaneDistance = double(triangle.PlaneDistance);
    int u, v;
    ProjectedAxes(triangle.DominantAxis, u, v);
    test.UAxis = std::uint8_t(u);
    test.VAxis = std::uint8_t(v);
    const std::int32_t corners[3] = {triangle.VertexIndex1, triangle.VertexIndex2, triangle.VertexIndex3};
    for (int k = 0; k < 3; ++k)
    {
        test.U[k] = data.Vertices[corners[k]][u];
        test.V[k] = data.Vertices[corners[k]][v];
    }
    return test;
}

} // namespace

void Mesh::Build_Triangle_Bounding_Tree()
{
    mSerial = New_Mesh_Serial();
    if (SharedData == nullptr || SharedData->TriangleCount <= 0)
        return;

    // The test data of every triangle, which the tree's leaves and the
    // walks without a tree read.
    const std::size_t count = std::size_t(SharedData->TriangleCount);
    std::unique_ptr<MeshTriangleTest[]> tests(new MeshTriangleTest[count]);
    for (std::size_t i = 0; i < count; ++i)
        tests[i] = Make_Triangle_Test(*SharedData, SharedData->Triangles[i]);
    SharedData->Tests = std::move(tests);

    if (!HasFlag(HierarchyFlag))
        return;

    SharedData->Tree.reset();

    const std::size_t n = std::size_t(SharedData->TriangleCount);
    std::vector<BBoxNode*> nodes;
    BBoxNode* root = nullptr;
    BBoxNode* leaves = nullptr;
    try
    {
        nodes.reserve(2 * n);
        // Every leaf in one array, which the first leaf owns.
        leaves = new BBoxNode[n]();
        for (std::size_t i = 0; i < n; ++i)
        {
            BBoxNode* leaf = &leaves[i];
            leaf->Block = i == 0 ? BBoxNode::kBlockHead : BBoxNode::kInBlock;
            leaf->Node.Element = &SharedData->Triangles[i];
            Compute_Triangle_BBox(SharedData->Triangles[i], leaf->BBox);
            nodes.push_back(leaf);
        }
        Build_BBox_Hierarchy(root, n, nodes, 0, std::vector<BBoxNode*>());
    }
    catch (...)
    {
        // The inner nodes made so far, then the leaves.
        Free_BBox_Nodes(nodes);
        delete[] leaves;
        throw;
    }
    SharedData->Tree.reset(root);
    // Children side by side for the walks.
    Pack_BBox_Hierarchy(SharedData->Tree.get());
}

void Mesh::IsOpaque()
{
    if (SurfaceTexture == nullptr || Test_Opacity(SurfaceTexture.get()))
        Flags |= OpaqueFlag;
    else
        Flags &= ~OpaqueFlag;

    if (HasFlag(MultiTextureFlag))
        for (const TextureListPtr& texture : Textures)
            if (texture != nullptr && !Test_Opacity(texture.get()))
                Flags &= ~OpaqueFlag;
}

// --------------------------------------------------------------------------
// Geometry record, life cycle

void MeshTreeDeleter::operator()(BBoxNode* root) const
{
    Free_BBox_Hierarchy(root);
}

MeshSharedData::MeshSharedData() : UVCount(0), NormalCount(0), TriangleCount(0), VertexCount(0)
{
}

// Type bits: a patch (no inside until an inside vector is given) that
// accepts "hierarchy".
Mesh::Mesh()
    : ObjectBase(PatchObjectType | HierarchyOkType), HasInsideVector(false), mSerial(New_Mesh_Serial())
{
    Flags |= HierarchyFlag;
}

Mesh::Mesh(const Mesh& other)
    : ObjectBase(other), SharedData(other.SharedData), HasInsideVector(other.HasInsideVector),
      mSerial(New_Mesh_Serial())
{
    Textures.reserve(other.Textures.size());
    for (const TextureListPtr& texture : other.Textures)
        Textures.push_back(Clone_Textures(texture.get()));
}

Mesh::~Mesh() = default;

ObjectBase* Mesh::Copy()
{
    return new Mesh(*this);
}

// --------------------------------------------------------------------------
// Shading

void Mesh::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    const MeshTriangle* triangle = static_cast<const MeshTriangle*>(hit->ShapeData);
    if (triangle->Smooth)
    {
        Vector3d local = hit->IPoint;
        if (ShapeTransform != nullptr)
            Inverse_Transform_Point(local, hit->IPoint, ShapeTransform.get());
        Interpolate_Vertex_Normals(result, triangle, local);
        if (ShapeTransform != nullptr)
            Transform_Normal(result, result, ShapeTransform.get());
        result.NormalizeAndGetLength();
        return;
    }
    result = Widen(SharedData->Normals[triangle->FaceNormalIndex]);
    if (ShapeTransform != nullptr)
    {
        Transform_Normal(result, result, ShapeTransform.get());
        result.NormalizeAndGetLength();
    }
}

void Mesh::Interpolate_Vertex_Normals(Vector3d& result, const MeshTriangle* triangle, const Vector3d& point) const
{
    Vector3d p1, p2, p3, n1, n2, n3;
    Fetch_Triangle_Vertices(*triangle, p1, p2, p3);
    Fetch_Triangle_Normals(*triangle, n1, n2, n3);

    const Vector3d offset = point - p1;
    const double a = dot(Widen(triangle->InterpolationVector), offset);
    if (a < kSmoothTolerance)
    {
        result = n1;
        return;
    }

    // Where the line from the first corner through the point meets the
    // opposite edge, as a fraction from the second corner to the third.
    const int k = int(triangle->InterpolationAxis);
    const double b = (p1[k] + offset[k] / a - p2[k]) / (p3[k] - p2[k]);
    result = n1 + a * ((n2 - n1) + b * (n3 - n2));
}

void Mesh::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    const MeshTriangle* triangle = static_cast<const MeshTriangle*>(hit->ShapeData);
    Vector3d point = hit->IPoint;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(point, hit->IPoint, ShapeTransform.get());

    const MeshVector* corners[3] = {&SharedData->Vertices[triangle->VertexIndex1],
                                    &SharedData->Vertices[triangle->VertexIndex2],
                                    &SharedData->Vertices[triangle->VertexIndex3]};
    // The weight of corner i: 1 at the corner, 0 on the line of the opposite
    // edge, from the perpendicular h of that line through the corner.
    double weight[3];
    for (int i = 0; i < 3; ++i)
    {
        const MeshVector& pi = *corners[i];
        const MeshVector& pj = *corners[(i + 1) % 3];
        const MeshVector& pk = *corners[(i + 2) % 3];
        const Vector3d e = Widen(pk - pj);
        const Vector3d f = Widen(pk - pi);
        const double t = dot(f, e) / dot(e, e);
        const Vector3d h = t * e - f;
        weight[i] = 1.0 + dot(point - Widen(pi), h) / dot(h, h);
    }

    const MeshUVVector* uvs = SharedData->UVs.get();
    result =
        weight[0] * uvs[triangle->UVIndex1] + weight[1] * uvs[triangle->UVIndex2] + weight[2] * uvs[triangle->UVIndex3];
}

void Mesh::Determine_Textures(Intersection* hit, bool hitInside, WeightedTextureVector& textures,
                              TraceThreadData* thread) const
{
    if (InsideTexture != nullptr && hitInside)
    {
        textures.push_back(WeightedTexture(1.0f, InsideTexture.get()));
        return;
    }

    const MeshTriangle* triangle = static_cast<const MeshTriangle*>(hit->ShapeData);
    auto texture = [this](std::int32_t index) -> Texture_Struct*
    { return (index >= 0 && std::size_t(index) < Textures.size()) ? Textures[std::size_t(index)].get() : nullptr; };

    if (triangle != nullptr && triangle->ThreeTextures)
    {
        Vector3d point = hit->IPoint;
        if (ShapeTransform != nullptr)
            Inverse_Transform_Point(point, hit->IPoint, ShapeTransform.get());
        Vector3d p1, p2, p3;
        Fetch_Triangle_Vertices(*triangle, p1, p2, p3);

        // Each corner weighs by how near the point lies to it.
        const float w1 = float(1.0 - Compute_Smooth_Parameter(point, p1, p2, p3));
        const float w2 = float(1.0 - Compute_Smooth_Parameter(point, p2, p3, p1));
        const float w3 = float(1.0 - Compute_Smooth_Parameter(point, p3, p1, p2));
        const float scale = 1.0f / (w1 + w2 + w3);
        const std::int32_t indices[3] = {triangle->TextureIndex1, triangle->TextureIndex2, triangle->TextureIndex3};
        const float weights[3] = {scale * w1, scale * w2, scale * w3};
        for (int i = 0; i < 3; ++i)
            if (Texture_Struct* t = texture(indices[i]))
                textures.push_back(WeightedTexture(weights[i], t));
        return;
    }

    if (triangle != nullptr && triangle->TextureIndex1 >= 0)
    {
        if (Texture_Struct* t = texture(triangle->TextureIndex1))
            textures.push_back(WeightedTexture(1.0f, t));
        return;
    }

    if (SurfaceTexture != nullptr)
        textures.push_back(WeightedTexture(1.0f, SurfaceTexture.get()));
    else if (hit->Csg != nullptr)
        hit->Csg->Determine_Textures(hit, hitInside, textures, thread);
}

// --------------------------------------------------------------------------
// Transformation and box

void Mesh::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Mesh::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Mesh::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Mesh::Transform(const qel::Transform* transform)
{
    mSerial = New_Mesh_Serial();
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Transform_BBox(BBox, transform);
    Compose_Transforms(ShapeTransform.get(), transform);
    if (!HasFlag(UVMappingFlag))
        for (const TextureListPtr& texture : Textures)
            Transform_Textures(texture.get(), transform);
}

void Mesh::Compute_BBox()
{
    Vector3d lower(2.0e10), upper(-2.0e10);
    if (SharedData != nullptr)
    {
        for (std::int32_t i = 0; i < SharedData->TriangleCount; ++i)
        {
            const MeshTriangle& triangle = SharedData->Triangles[i];
            for (std::int32_t index : {triangle.VertexIndex1, triangle.VertexIndex2, triangle.VertexIndex3})
            {
                const MeshVector& v = SharedData->Vertices[index];
                for (int axis = 0; axis < 3; ++axis)
                {
                    lower[axis] = std::min(lower[axis], double(v[axis]));
                    upper[axis] = std::max(upper[axis], double(v[axis]));
                }
            }
        }
    }
    BBox.Lower = BBoxVector3d(float(lower[0]), float(lower[1]), float(lower[2]));
    BBox.Size = BBoxVector3d(float(upper[0] - lower[0]), float(upper[1] - lower[1]), float(upper[2] - lower[2]));
}

// --------------------------------------------------------------------------
// Ray queries

bool Mesh::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatMeshTests]++;

    // Clipping objects' inside tests may count on their own: such a mesh
    // is asked afresh every time.
    if (!ClippingObjects.empty())
    {
        if (!Intersect(ray, stack, thread))
            return false;
        stats[StatMeshSucceeded]++;
        return true;
    }

    // The answer depends on nothing but the mesh and the ray's origin and
    // direction: the same question as the last one gets the same hits and
    // the same counts without a second walk.
    MeshQueryMemo& memo = thread->meshMemo;
    if (memo.mesh == mSerial && std::memcmp(&memo.origin, &ray.Origin, sizeof(Vector3d)) == 0 &&
        std::memcmp(&memo.direction, &ray.Direction, sizeof(Vector3d)) == 0)
    {
        stats[StatRootsTested] += memo.roots;
        stats[StatBoundingBoxTests] += memo.boxTests;
        stats[StatBoundingBoxSucceeded] += memo.boxHits;
        for (std::size_t i = 0; i < memo.hitCount; ++i)
            stack.emplace(memo.hits[i].depth, memo.hits[i].point, this).ShapeData = memo.hits[i].element;
        if (memo.hitCount == 0)
            return false;
        stats[StatMeshSucceeded]++;
        return true;
    }

    memo.mesh = 0; // until this answer is complete
    const std::size_t first = stack.size();
    const std::uint64_t roots = stats[StatRootsTested], boxTests = stats[StatBoundingBoxTests],
                        boxHits = stats[StatBoundingBoxSucceeded];
    const bool found = Intersect(ray, stack, thread);
    const std::size_t pushed = stack.size() - first;
    if (pushed <= MeshQueryMemo::kMaxHits)
    {
        memo.mesh = mSerial;
        memo.origin = ray.Origin;
        memo.direction = ray.Direction;
        memo.roots = stats[StatRootsTested] - roots;
        memo.boxTests = stats[StatBoundingBoxTests] - boxTests;
        memo.boxHits = stats[StatBoundingBoxSucceeded] - boxHits;
        memo.hitCount = pushed;
        for (std::size_t i = 0; i < pushed; ++i)
        {
            const Intersection& hit = stack[first + i];
            memo.hits[i] = MeshQueryMemo::Hit{hit.Depth, hit.IPoint, hit.ShapeData};
        }
    }
    if (!found)
        return false;
    stats[StatMeshSucceeded]++;
    return true;
}

namespace
{

/// Whether the ray from `origin` along `direction` (mesh coordinates, unit
/// length) meets the triangle within [kMinDepth, kMaxDepth], and where.
/// Inline, so that each leaf of a walk tests its triangle without a call.
[[gnu::always_inline]] inline bool Hit_Triangle(const MeshTriangleTest& triangle, const Vector3d& origin,
                                                const Vector3d& direction, double& depth)
{
    const double* normal = triangle.Normal;
    const double c = normal[0] * direction[0] + normal[1] * direction[1] + normal[2] * direction[2];
    if (std::fabs(c) < kParallel)
        return false;

    depth = -((normal[0] * origin[0] + normal[1] * origin[1] + normal[2] * origin[2]) + triangle.PlaneDistance) / c;
    if (!(depth >= kMinDepth && depth <= kMaxDepth))
        return false;

    const int u = triangle.UAxis, v = triangle.VAxis;
    const double s = origin[u] + depth * direction[u];
    const double r = origin[v] + depth * direction[v];

    // Edge a -> b rejects the point when it lies on the outer side.
    const float* pu = triangle.U;
    const float* pv = triangle.V;
    auto outside = [s, r, pu, pv](int a, int b)
    {
        return (double(pv[b]) - r) * (double(pu[b]) - double(pu[a])) >
               (double(pu[b]) - s) * (double(pv[b]) - double(pv[a]));
    };
    return !outside(0, 1) && !outside(1, 2) && !outside(2, 0);
}

/// The same for a triangle of a mesh whose test data may not be laid out.
inline bool Hit_Triangle(const MeshSharedData& data, const MeshTriangle& triangle, const Vector3d& origin,
                         const Vector3d& direction, double& depth)
{
    if (data.Tests != nullptr)
        return Hit_Triangle(data.Tests[&triangle - data.Triangles.get()], origin, direction, depth);
    return Hit_Triangle(Make_Triangle_Test(data, triangle), origin, direction, depth);
}

/// The box walk's ray: the same values as BBoxRayInfo(ray), prepared side by
/// side and in line (the per-object box values it also hands out are not
/// needed).
[[gnu::always_inline]] inline void Walk_Ray(BBoxRayInfo& info, const Ray& ray)
{
    BBoxVector3d objectInverse;
    int octant;
    bboxwalk::PrepareRay(info, ray, objectInverse, octant, true);
}

/// A leaf of the hit walk: its triangle's hit, when the clipping objects
/// keep it, goes on the stack, and a surface lowers the walk's limit to it.
/// Holds what it reads by value or plain reference, so that the walk
/// reaches each item with one load.
struct HitLeaf
{
    const Mesh& mesh;
    const MeshTriangle* triangles;
    const MeshTriangleTest* tests;
    const Vector3d& origin;
    const Vector3d& direction;
    const Ray& world;
    double length;
    IntersectionStack& stack;
    TraceThreadData* thread;
    bool surface;
    bool found;

    [[gnu::always_inline]] void operator()(const void* element, double& depthLimit)
    {
        const MeshTriangle* triangle = static_cast<const MeshTriangle*>(element);
        double depth;
        if (Hit_Triangle(tests[triangle - triangles], origin, direction, depth) &&
            mesh.Push_Triangle_Hit(triangle, world, depth, length, stack, thread))
        {
            found = true;
            if (surface)
                depthLimit = depth;
        }
    }
};

/// A leaf of the crossing count: flips the parity when its triangle is met.
struct CrossingLeaf
{
    const MeshTriangle* triangles;
    const MeshTriangleTest* tests;
    const Vector3d& origin;
    const Vector3d& direction;
    bool odd;

    [[gnu::always_inline]] void operator()(const void* element, double&)
    {
        double depth;
        if (Hit_Triangle(tests[static_cast<const MeshTriangle*>(element) - triangles], origin, direction, depth))
            odd = !odd;
    }
};

} // namespace

bool Mesh::Intersect(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    if (SharedData == nullptr)
        return false;

    // Without a transform mesh coordinates are world coordinates: the world
    // ray is the mesh's, and depths need no conversion.
    if (ShapeTransform == nullptr)
    {
        if (SharedData->Tree != nullptr)
            return Intersect_Triangle_Tree(ray, ray, 1.0, stack, thread);
        return Intersect_Triangle_List(ray, ray, 1.0, stack, thread);
    }

    // Into mesh coordinates with a unit direction; mesh depths divided by
    // the direction's length there are world depths.
    Ray local(nullptr, ray.Origin, ray.Direction);
    Inverse_Transform_Point(local.Origin, ray.Origin, ShapeTransform.get());
    Inverse_Transform_Direction(local.Direction, ray.Direction, ShapeTransform.get());
    const double length = local.Direction.length();
    if (length == 0.0)
        return false;
    local.Direction /= length;

    if (SharedData->Tree != nullptr)
        return Intersect_Triangle_Tree(local, ray, length, stack, thread);
    return Intersect_Triangle_List(local, ray, length, stack, thread);
}

bool Mesh::Intersect_Triangle_List(const Ray& local, const Ray& world, double length, IntersectionStack& stack,
                                   TraceThreadData* thread) const
{
    const MeshSharedData& data = *SharedData;
    bool found = false;
    double depth;
    for (std::int32_t i = 0; i < data.TriangleCount; ++i)
    {
        const MeshTriangle& triangle = data.Triangles[i];
        if (Hit_Triangle(data, triangle, local.Origin, local.Direction, depth) &&
            Push_Triangle_Hit(&triangle, world, depth, length, stack, thread))
            found = true;
    }
    return found;
}

bool Mesh::Intersect_Triangle_Tree(const Ray& local, const Ray& world, double length, IntersectionStack& stack,
                                   TraceThreadData* thread) const
{
    BBoxRayInfo info;
    Walk_Ray(info, local);
    QueueLease lease(thread);
    thread->Stats()[StatRootsTested]++;

    // A surface needs only its nearest hit: no box entered beyond it can
    // hold a nearer one. A solid gives every hit, for CSG.
    const bool surface = !HasInsideVector;
    double limit = surface ? kNoHitDepth : std::numeric_limits<double>::infinity();
    HitLeaf leaf{*this,
                 SharedData->Triangles.get(),
                 SharedData->Tests.get(),
                 local.Origin,
                 local.Direction,
                 world,
                 length,
                 stack,
                 thread,
                 surface,
                 false};
    bboxwalk::Walk(*lease, SharedData->Tree.get(), info, thread, limit, leaf);
    return leaf.found;
}

bool Mesh::Intersect_Triangle(const Ray& local, const MeshTriangle& triangle, double& depth) const
{
    return Hit_Triangle(*SharedData, triangle, local.Origin, local.Direction, depth);
}

bool Mesh::Push_Triangle_Hit(const MeshTriangle* triangle, const Ray& world, double depth, double length,
                             IntersectionStack& stack, TraceThreadData* thread) const
{
    const double worldDepth = depth / length;
    const Vector3d point = world.Evaluate(worldDepth);
    if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
        return false;
    stack.emplace(worldDepth, point, this).ShapeData = triangle;
    return true;
}

bool Mesh::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    if (!HasInsideVector || SharedData == nullptr)
        return false;

    Ray local(nullptr, point, SharedData->InsideVector);
    if (ShapeTransform != nullptr)
    {
        Inverse_Transform_Point(local.Origin, point, ShapeTransform.get());
        Inverse_Transform_Direction(local.Direction, SharedData->InsideVector, ShapeTransform.get());
        local.Direction.NormalizeAndGetLength();
    }

    bool odd = false;
    if (SharedData->Tree != nullptr)
        odd = Count_Tree_Crossings(local, thread);
    else
    {
        const MeshSharedData& data = *SharedData;
        double depth;
        for (std::int32_t i = 0; i < data.TriangleCount; ++i)
            if (Hit_Triangle(data, data.Triangles[i], local.Origin, local.Direction, depth))
                odd = !odd;
    }
    return HasFlag(InvertedFlag) ? !odd : odd;
}

bool Mesh::Count_Tree_Crossings(const Ray& local, TraceThreadData* thread) const
{
    BBoxRayInfo info;
    Walk_Ray(info, local);
    QueueLease lease(thread);
    thread->Stats()[StatRootsTested]++;

    double limit = std::numeric_limits<double>::infinity();
    CrossingLeaf leaf{SharedData->Triangles.get(), SharedData->Tests.get(), local.Origin, local.Direction, false};
    bboxwalk::Walk(*lease, SharedData->Tree.get(), info, thread, limit, leaf);
    return leaf.odd;
}

} // namespace qel
