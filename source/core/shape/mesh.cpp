// The mesh's geometry record, copy and release, normals, vertex-normal
// interpolation, transformation and bounding box.
#include "core/shape/mesh.h"

#include <algorithm>

#include "core/bounding/boundingbox.h"
#include "core/material/texture.h"

namespace qel
{

namespace
{

Vector3d Widen(const MeshVector& v)
{
    return Vector3d(v[0], v[1], v[2]);
}

} // namespace

MeshSharedData::MeshSharedData()
    : ReferenceCount(1), UVCount(0), NormalCount(0), TriangleCount(0), VertexCount(0), Normals(nullptr),
      Vertices(nullptr), UVs(nullptr), Triangles(nullptr), Tree(nullptr)
{
}

MeshSharedData::~MeshSharedData()
{
    Free_BBox_Hierarchy(Tree);
    delete[] Normals;
    delete[] Vertices;
    delete[] UVs;
    delete[] Triangles;
}

// Type bits: a patch (no inside until an inside vector is given) that
// accepts "hierarchy".
Mesh::Mesh()
    : ObjectBase(PatchObjectType | HierarchyOkType), SharedData(nullptr), TextureCount(0), Textures(nullptr),
      HasInsideVector(false)
{
    Flags |= HierarchyFlag;
}

Mesh::~Mesh()
{
    if (Textures != nullptr)
    {
        for (std::int32_t i = 0; i < TextureCount; ++i)
            Destroy_Textures(Textures[i]);
        delete[] Textures;
    }
    if (SharedData != nullptr && --SharedData->ReferenceCount == 0)
        delete SharedData;
}

ObjectBase* Mesh::Copy()
{
    Mesh* copy = new Mesh();
    *copy = *this; // base fields and the geometry pointer; what is owned is made below
    copy->ShapeTransform = DuplicateTransform(ShapeTransform);
    if (SharedData != nullptr)
        ++SharedData->ReferenceCount;
    copy->Textures = nullptr;
    copy->TextureCount = 0;
    if (Textures != nullptr)
    {
        copy->Textures = new Texture_Struct*[std::size_t(std::max<std::int32_t>(TextureCount, 0))]();
        for (std::int32_t i = 0; i < TextureCount; ++i)
        {
            copy->Textures[i] = Copy_Textures(Textures[i]);
            copy->TextureCount = i + 1;
        }
    }
    return copy;
}

bool Mesh::All_Intersections(const Ray&, IntersectionStack&, TraceThreadData*) const
{
    return false;
}

bool Mesh::Inside(const Vector3d&, TraceThreadData*) const
{
    return false;
}

void Mesh::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    const MeshTriangle* triangle = static_cast<const MeshTriangle*>(hit->ShapeData);
    if (triangle->Smooth)
    {
        Vector3d local = hit->IPoint;
        if (ShapeTransform != nullptr)
            Inverse_Transform_Point(local, hit->IPoint, ShapeTransform);
        Interpolate_Vertex_Normals(result, triangle, local);
        if (ShapeTransform != nullptr)
            Transform_Normal(result, result, ShapeTransform);
        result.NormalizeAndGetLength();
        return;
    }
    result = Widen(SharedData->Normals[triangle->FaceNormalIndex]);
    if (ShapeTransform != nullptr)
    {
        Transform_Normal(result, result, ShapeTransform);
        result.NormalizeAndGetLength();
    }
}

void Mesh::Interpolate_Vertex_Normals(Vector3d& result, const MeshTriangle* triangle, const Vector3d& point) const
{
    const Vector3d p1 = Widen(SharedData->Vertices[triangle->VertexIndex1]);
    const Vector3d p2 = Widen(SharedData->Vertices[triangle->VertexIndex2]);
    const Vector3d p3 = Widen(SharedData->Vertices[triangle->VertexIndex3]);
    const Vector3d n1 = Widen(SharedData->Normals[triangle->NormalIndex1]);
    const Vector3d n2 = Widen(SharedData->Normals[triangle->NormalIndex2]);
    const Vector3d n3 = Widen(SharedData->Normals[triangle->NormalIndex3]);

    const Vector3d offset = point - p1;
    const double a = dot(Widen(triangle->InterpolationVector), offset);
    if (a < 1.0e-10)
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
    if (ShapeTransform == nullptr)
        ShapeTransform = NewTransform();
    Transform_BBox(BBox, transform);
    Compose_Transforms(ShapeTransform, transform);
    if (!HasFlag(UVMappingFlag) && Textures != nullptr)
        for (std::int32_t i = 0; i < TextureCount; ++i)
            Transform_Textures(Textures[i], transform);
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

} // namespace qel
