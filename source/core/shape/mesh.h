// The triangle mesh, keywords "mesh" { triangle / smooth_triangle items,
// "inside_vector" } and "mesh2" { vertex_vectors, normal_vectors,
// uv_vectors, texture_list, face_indices, normal_indices, uv_indices,
// "inside_vector" }, with the triangle items' "uv_vectors" and the object
// modifier "hierarchy". Defaults: no inside vector (the mesh is a patch
// without inside), hierarchy on, UV vector (0, 0) at every corner without
// "uv_vectors", no per-triangle textures.
//
// Geometry lives in one record shared by every copy of the mesh: arrays of
// single-precision vertices and normals, double UV vectors and triangles that
// refer to them by 32-bit index, and the bounding-box tree over the
// triangles. Each copy owns only its transform (mesh to world coordinates)
// and its texture array, so copies may be transformed independently.
//
// While a "mesh" statement is read, the parser de-duplicates vertices,
// normals and UV vectors through tables that belong to the mesh being read
// (so that a mesh declared by a directive inside another mesh's body keeps
// its own); textures are de-duplicated by pointer.
//
// Rays are tested in mesh coordinates against a unit direction; the tree is
// walked nearest box first from a queue of the calling thread, and a mesh
// without inside vector stops at the first box beyond its nearest hit. The
// inside test counts the crossings of a ray along the inside vector.
#ifndef QEL_CORE_SHAPE_MESH_H
#define QEL_CORE_SHAPE_MESH_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/material/texture.h"
#include "core/shape/object.h"

namespace qel
{

struct BBoxNode;
struct MeshHashTable;
struct MeshUVHashTable;
struct MeshParseTables;

typedef GenericVector3d<float> MeshVector;
typedef Vector2d MeshUVVector;

/// One face. Indices refer to the arrays of the mesh's geometry record.
struct MeshTriangle
{
    MeshVector InterpolationVector; ///< for the vertex-normal interpolation
    float PlaneDistance;            ///< minus the face normal times the first corner
    std::int32_t FaceNormalIndex;
    std::int32_t VertexIndex1, VertexIndex2, VertexIndex3;
    std::int32_t TextureIndex1, TextureIndex2, TextureIndex3; ///< -1 for none
    std::int32_t NormalIndex1, NormalIndex2, NormalIndex3;    ///< vertex normals; -1 for none
    std::int32_t UVIndex1, UVIndex2, UVIndex3;
    unsigned int Smooth : 1;
    unsigned int DominantAxis : 2;      ///< 0 x, 1 y, 2 z
    unsigned int InterpolationAxis : 2; ///< 0 x, 1 y, 2 z
    unsigned int ThreeTextures : 1;

    MeshTriangle()
        : PlaneDistance(0.0f), FaceNormalIndex(-1), VertexIndex1(-1), VertexIndex2(-1), VertexIndex3(-1),
          TextureIndex1(-1), TextureIndex2(-1), TextureIndex3(-1), NormalIndex1(-1), NormalIndex2(-1), NormalIndex3(-1),
          UVIndex1(-1), UVIndex2(-1), UVIndex3(-1), Smooth(0), DominantAxis(0), InterpolationAxis(0), ThreeTextures(0)
    {
    }
};

/// What the ray test of one triangle reads, side by side in one cache line:
/// its face normal and plane distance widened to doubles, and its corners
/// projected onto the two axes other than its dominant one. Made from the
/// triangle and the vertex and normal arrays, so that the test does the
/// same arithmetic on the same values as with them.
struct alignas(64) MeshTriangleTest
{
    double Normal[3];
    double PlaneDistance;
    float U[3], V[3];   ///< the corners' coordinates on UAxis and VAxis
    std::uint8_t UAxis; ///< (y, z) for a dominant x, (x, z) for y, (x, y) for z
    std::uint8_t VAxis;
};

/// Frees a triangle bounding tree through Free_BBox_Hierarchy.
struct MeshTreeDeleter
{
    void operator()(BBoxNode* root) const;
};

/// The geometry shared by a mesh and all its copies; the last copy to go
/// frees it, arrays and tree together.
struct MeshSharedData
{
    std::int32_t UVCount;
    std::int32_t NormalCount;
    std::int32_t TriangleCount;
    std::int32_t VertexCount;
    std::unique_ptr<MeshVector[]> Normals; ///< vertex normals of smooth triangles and every face normal
    std::unique_ptr<MeshVector[]> Vertices;
    std::unique_ptr<MeshUVVector[]> UVs;
    std::unique_ptr<MeshTriangle[]> Triangles;
    std::unique_ptr<BBoxNode, MeshTreeDeleter> Tree; ///< triangle bounding tree; null when there is none
    /// The ray-test data of each triangle, by index; made with the tree
    /// (there is none without them), null until then.
    std::unique_ptr<MeshTriangleTest[]> Tests;
    Vector3d InsideVector; ///< unit direction of the inside-test ray

    MeshSharedData();
    MeshSharedData(const MeshSharedData&) = delete;
    MeshSharedData& operator=(const MeshSharedData&) = delete;
};

class Mesh : public ObjectBase
{
public:
    /// Not const: the parser fills it and builds the tree after the mesh
    /// exists; nothing changes it once copies are made.
    std::shared_ptr<MeshSharedData> SharedData;
    /// The textures the triangles name, by index; empty when none.
    std::vector<TextureListPtr> Textures;
    bool HasInsideVector; ///< a solid for the inside test

    Mesh();
    ~Mesh() override;

    // ---- Building (parser thread) ----

    /// Creates this mesh's vertex, normal and UV tables, all empty.
    void Create_Parse_Hash_Tables();
    /// Frees the tables; the Mesh_Hash_* calls start afresh afterwards.
    void Destroy_Parse_Hash_Tables();
    /// Index of the vector (rounded to single precision) in the array,
    /// appended (growing the array in place) when no stored
    /// entry lies within 1e-10 on every axis. Throws "Too many
    /// normals/vertices in mesh." when the array cannot grow further.
    static std::int32_t mesh_hash(MeshHashTable& table, std::int32_t& count, std::int32_t& capacity,
                                  std::unique_ptr<MeshVector[]>& array, const Vector3d& vector);
    /// mesh_hash on this mesh's vertex table (created when missing).
    std::int32_t Mesh_Hash_Vertex(std::int32_t& count, std::int32_t& capacity,
                                  std::unique_ptr<MeshVector[]>& vertices, const Vector3d& vertex);
    /// mesh_hash on this mesh's normal table (created when missing).
    std::int32_t Mesh_Hash_Normal(std::int32_t& count, std::int32_t& capacity,
                                  std::unique_ptr<MeshVector[]>& normals, const Vector3d& normal);
    /// The same for UV vectors, in double precision.
    std::int32_t Mesh_Hash_UV(std::int32_t& count, std::int32_t& capacity, std::unique_ptr<MeshUVVector[]>& uvs,
                              const Vector2d& uv);
    /// Index of the texture pointer in the array, appended with one more
    /// reference to the texture when new. Throws "Too many textures in
    /// mesh." when the array cannot grow further.
    static std::int32_t Mesh_Hash_Texture(std::int32_t& count, std::int32_t& capacity,
                                          std::unique_ptr<TextureListPtr[]>& textures, Texture_Struct* texture);
    /// Every index -1, no flags, zero interpolation vector and plane distance.
    static void Clear_Triangle(MeshTriangle& triangle);
    /// Whether the corners span no area (cross product of length exactly 0).
    static bool Is_Degenerate_Triangle(const Vector3d& corner1, const Vector3d& corner2, const Vector3d& corner3);
    /// Prepares plane, dominant axis, corner order (the first two corners,
    /// with their UV, texture and vertex-normal indices, may be exchanged,
    /// in the triangle and in the caller's vectors) and interpolation;
    /// returns the unit face normal. False, with the zero cross product in
    /// `faceNormal`, for a triangle without area.
    static bool Setup_Triangle(MeshTriangle& triangle, bool smooth, Vector3d& corner1, Vector3d& corner2,
                               Vector3d& corner3, Vector3d& faceNormal);
    /// InterpolationAxis and InterpolationVector from the (ordered) corners.
    static void Setup_Smooth_Interpolation(MeshTriangle& triangle, const Vector3d& corner1, const Vector3d& corner2,
                                           const Vector3d& corner3);
    void Fetch_Triangle_Vertices(const MeshTriangle& triangle, Vector3d& corner1, Vector3d& corner2,
                                 Vector3d& corner3) const;
    void Fetch_Triangle_Normals(const MeshTriangle& triangle, Vector3d& normal1, Vector3d& normal2,
                                Vector3d& normal3) const;
    /// The box of the triangle's corners, in mesh coordinates.
    void Compute_Triangle_BBox(const MeshTriangle& triangle, BoundingBox& box) const;
    /// Lays out the ray-test data of every triangle (Tests) and builds the
    /// triangle tree when HierarchyFlag is set (after the object modifiers;
    /// a tree built before is replaced).
    void Build_Triangle_Bounding_Tree();
    /// Sets OpaqueFlag when the surface texture and every per-triangle
    /// texture are opaque, clears it otherwise.
    void IsOpaque();

    // ---- Object operations ----

    /// A mesh sharing the geometry, with its own transform and textures.
    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// Odd number of crossings along the inside vector; false without one.
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// Face normal, or the interpolated vertex normal of a smooth triangle,
    /// of the triangle in the hit's ShapeData; in world space, unit length.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// The corner UV vectors blended by the barycentric weights of the hit.
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    /// Composes the transformation into ShapeTransform and moves the box
    /// and the per-triangle textures.
    void Transform(const qel::Transform* transform) override;
    /// The box of every triangle corner, in mesh coordinates.
    void Compute_BBox() override;
    /// Inside texture, the triangle's textures (three blended by the hit's
    /// corner weights), the object's surface texture, or the textures of
    /// the CSG through which the hit was reported.
    void Determine_Textures(Intersection* hit, bool hitInside, WeightedTextureVector& textures,
                            TraceThreadData* thread) const override;

    /// The vertex normal interpolated at a point of the triangle's plane (in
    /// mesh coordinates); not normalised. Exactly the first corner's normal
    /// at the first corner.
    void Interpolate_Vertex_Normals(Vector3d& result, const MeshTriangle* triangle, const Vector3d& point) const;

    // ---- Ray queries ----

    /// All_Intersections without the statistics.
    bool Intersect(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const;
    /// Hits through the tree; `local` is the ray in mesh coordinates with a
    /// unit direction, `length` the length of the world direction there.
    bool Intersect_Triangle_Tree(const Ray& local, const Ray& world, double length, IntersectionStack& stack,
                                 TraceThreadData* thread) const;
    /// The same without a tree: every triangle in order, every hit pushed.
    bool Intersect_Triangle_List(const Ray& local, const Ray& world, double length, IntersectionStack& stack,
                                 TraceThreadData* thread) const;
    /// The plane and edge test in mesh coordinates, depth within [1e-6, 1e7];
    /// points on an edge count as inside.
    bool Intersect_Triangle(const Ray& local, const MeshTriangle& triangle, double& depth) const;
    /// Pushes the hit at mesh depth `depth` when it passes the clipping
    /// objects.
    bool Push_Triangle_Hit(const MeshTriangle* triangle, const Ray& world, double depth, double length,
                           IntersectionStack& stack, TraceThreadData* thread) const;
    /// Parity (true: odd) of the triangles the mesh-space ray crosses.
    bool Count_Tree_Crossings(const Ray& local, TraceThreadData* thread) const;

protected:
    /// Base fields member-wise, the same geometry, a copy of every texture;
    /// no parse tables.
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh&) = delete;

private:
    std::unique_ptr<MeshParseTables> mParseTables; ///< only while a "mesh" statement is read
    /// Names this mesh in the render threads' memo of their last query: new
    /// for every mesh and copy, and again whenever its geometry or
    /// transform changes, so that a remembered answer is never taken for
    /// another mesh made at the same address.
    std::uint64_t mSerial;
};

} // namespace qel

#endif
