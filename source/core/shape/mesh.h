// The triangle mesh, keywords "mesh" and "mesh2": arrays of single-precision
// vertices and normals, double UV vectors and triangles that refer to them
// by index, held in one geometry record that every copy of the mesh shares.
// Each copy owns only its transform (mesh to world coordinates) and its
// texture array.
//
// So far the class holds the geometry, copies, transforms and bounds itself,
// gives face and interpolated normals and serves the mesh camera; the
// triangle bounding tree, the ray intersection and the inside test come with
// the mesh statements, and until then a mesh is never hit and never contains
// a point.
#ifndef QEL_CORE_SHAPE_MESH_H
#define QEL_CORE_SHAPE_MESH_H

#include <cstdint>

#include "core/shape/object.h"

namespace qel
{

struct BBoxNode;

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

/// The geometry shared by a mesh and all its copies. The arrays are
/// allocated with new[] and freed with the record.
struct MeshSharedData
{
    std::int32_t ReferenceCount;
    std::int32_t UVCount;
    std::int32_t NormalCount;
    std::int32_t TriangleCount;
    std::int32_t VertexCount;
    MeshVector* Normals; ///< vertex normals of smooth triangles and every face normal
    MeshVector* Vertices;
    MeshUVVector* UVs;
    MeshTriangle* Triangles;
    BBoxNode* Tree; ///< triangle bounding tree; null when there is none
    Vector3d InsideVector;

    MeshSharedData();
    ~MeshSharedData();
    MeshSharedData(const MeshSharedData&) = delete;
    MeshSharedData& operator=(const MeshSharedData&) = delete;
};

class Mesh : public ObjectBase
{
public:
    MeshSharedData* SharedData; ///< one reference
    std::int32_t TextureCount;
    Texture_Struct** Textures; ///< textures the triangles name; owned, null when none
    bool HasInsideVector;

    Mesh();
    ~Mesh() override;

    /// A mesh sharing the geometry, with its own transform and textures.
    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// Face normal, or the interpolated vertex normal of a smooth triangle,
    /// of the triangle in the hit's ShapeData; in world space, unit length.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    /// Composes the transformation into ShapeTransform and moves the box.
    void Transform(const qel::Transform* transform) override;
    /// The box of every triangle corner, in mesh coordinates.
    void Compute_BBox() override;

    /// The vertex normal interpolated at a point of the triangle's plane (in
    /// mesh coordinates); not normalised. Exactly the first corner's normal
    /// at the first corner.
    void Interpolate_Vertex_Normals(Vector3d& result, const MeshTriangle* triangle, const Vector3d& point) const;

protected:
    Mesh(const Mesh&) = default;
    Mesh& operator=(const Mesh&) = default;
};

} // namespace qel

#endif
