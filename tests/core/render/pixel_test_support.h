// Small in-memory scenes for the pixel-tracer tests: functors that do
// nothing, plain textures, spheres, planes and triangle meshes built by
// hand, and a pixel tracer set up over a scene with a given camera.
#ifndef QEL_TESTS_CORE_RENDER_PIXEL_TEST_SUPPORT_H
#define QEL_TESTS_CORE_RENDER_PIXEL_TEST_SUPPORT_H

#include <cmath>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/material/interior.h"
#include "core/material/pattern.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/camera.h"
#include "core/render/scenedata.h"
#include "core/render/trace.h"
#include "core/render/tracepixel.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/mesh.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"

namespace pixeltest
{

using qel::Vector2d;
using qel::Vector3d;

using NoCooperation = qel::Trace::NoCooperation;
using NoMedia = qel::Trace::NoMedia;

/// One plain layer: a plain pigment, the given ambient and emission, no
/// diffuse light.
inline qel::Texture_Struct* PlainTexture(const qel_base::TransColour& colour, const qel_base::RGBColour& ambient,
                                         const qel_base::RGBColour& emission = qel_base::RGBColour())
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Pigment = qel::Create_Pigment();
    texture->Pigment->Type = qel::PLAIN_PATTERN;
    texture->Pigment->Colour = colour;
    texture->Finish = qel::Create_Finish();
    texture->Finish->Ambient = ambient;
    texture->Finish->Emission = emission;
    texture->Finish->Diffuse = 0.0f;
    qel::Post_Textures(texture);
    return texture;
}

inline qel::Sphere* MakeSphere(const Vector3d& centre, double radius, qel::Texture_Struct* texture = nullptr)
{
    qel::Sphere* sphere = new qel::Sphere();
    sphere->Center = centre;
    sphere->Radius = radius;
    sphere->SurfaceTexture.reset(texture);
    sphere->Compute_BBox();
    return sphere;
}

/// The plane normal . p + distance = 0, unbounded.
inline qel::Plane* MakePlane(const Vector3d& normal, double distance, qel::Texture_Struct* texture = nullptr)
{
    qel::Plane* plane = new qel::Plane();
    plane->SurfaceNormal = normal;
    plane->Distance = distance;
    plane->SurfaceTexture.reset(texture);
    plane->Flags |= qel::InfiniteFlag;
    plane->Compute_BBox();
    return plane;
}

inline void GiveInterior(qel::ObjectBase* object, bool hollow)
{
    object->MaterialInterior = std::make_shared<qel::Interior>();
    object->MaterialInterior->Hollow = hollow ? 1 : 0;
}

/// One face of a hand-made mesh. Vertex normals are used when `smooth`.
struct Face
{
    Vector3d p1, p2, p3;
    Vector2d uv1, uv2, uv3;
    Vector3d normal;
    bool smooth = false;
    Vector3d n1, n2, n3;
};

/// A mesh holding the faces in order, each with vertices, UV vectors and
/// normals of its own (the face normal first, then its vertex normals).
inline qel::Mesh* MakeMesh(const std::vector<Face>& faces)
{
    const int n = int(faces.size());
    auto data = std::make_shared<qel::MeshSharedData>();
    data->TriangleCount = n;
    data->VertexCount = 3 * n;
    data->UVCount = 3 * n;
    data->NormalCount = 4 * n;
    data->Vertices.reset(new qel::MeshVector[std::size_t(3 * n) + 1]);
    data->UVs.reset(new qel::MeshUVVector[std::size_t(3 * n) + 1]);
    data->Normals.reset(new qel::MeshVector[std::size_t(4 * n) + 1]);
    data->Triangles.reset(new qel::MeshTriangle[std::size_t(n) + 1]);
    auto narrow = [](const Vector3d& v) { return qel::MeshVector(float(v[0]), float(v[1]), float(v[2])); };
    for (int i = 0; i < n; ++i)
    {
        const Face& f = faces[std::size_t(i)];
        qel::MeshTriangle& t = data->Triangles[i];
        data->Vertices[3 * i] = narrow(f.p1);
        data->Vertices[3 * i + 1] = narrow(f.p2);
        data->Vertices[3 * i + 2] = narrow(f.p3);
        data->UVs[3 * i] = f.uv1;
        data->UVs[3 * i + 1] = f.uv2;
        data->UVs[3 * i + 2] = f.uv3;
        data->Normals[4 * i] = narrow(f.normal);
        data->Normals[4 * i + 1] = narrow(f.n1);
        data->Normals[4 * i + 2] = narrow(f.n2);
        data->Normals[4 * i + 3] = narrow(f.n3);
        t.VertexIndex1 = 3 * i;
        t.VertexIndex2 = 3 * i + 1;
        t.VertexIndex3 = 3 * i + 2;
        t.UVIndex1 = 3 * i;
        t.UVIndex2 = 3 * i + 1;
        t.UVIndex3 = 3 * i + 2;
        t.FaceNormalIndex = 4 * i;
        if (f.smooth)
        {
            t.Smooth = 1;
            t.NormalIndex1 = 4 * i + 1;
            t.NormalIndex2 = 4 * i + 2;
            t.NormalIndex3 = 4 * i + 3;
            // The interpolation set-up: the axis along which the edge from
            // the second to the third corner extends furthest (ties to the
            // later axis), and the vector that measures the way from the
            // first corner to that edge.
            const Vector3d edge = f.p3 - f.p2;
            const double ex = std::fabs(edge[0]), ey = std::fabs(edge[1]), ez = std::fabs(edge[2]);
            t.InterpolationAxis = ex > ey ? (ex > ez ? 0u : 2u) : (ey > ez ? 1u : 2u);
            const Vector3d e = (f.p2 - f.p3).Normalized();
            const Vector3d d = f.p1 - f.p3;
            const Vector3d p = (e * dot(e, d) - d).Normalized();
            const double distance = -dot(p, d);
            t.InterpolationVector = narrow(p / distance);
        }
    }
    qel::Mesh* mesh = new qel::Mesh();
    mesh->SharedData = data;
    mesh->Compute_BBox();
    return mesh;
}

/// A flat face of the plane z = 0 whose centroid is the given point, facing
/// -z, with the given UV corners.
inline Face FlatFace(const Vector3d& centroid, const Vector2d& uv1 = Vector2d(), const Vector2d& uv2 = Vector2d(),
                     const Vector2d& uv3 = Vector2d())
{
    Face f;
    f.p1 = centroid + Vector3d(-0.25, -0.25, 0.0);
    f.p2 = centroid + Vector3d(0.5, -0.25, 0.0);
    f.p3 = centroid + Vector3d(-0.25, 0.5, 0.0);
    f.uv1 = uv1;
    f.uv2 = uv2;
    f.uv3 = uv3;
    f.normal = Vector3d(0.0, 0.0, -1.0);
    return f;
}

/// A scene, its thread data and the functors a pixel tracer needs.
struct TracerRig
{
    std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    NoCooperation cooperate;
    NoMedia media;
    qel::Trace::RadiosityFunctor radiosity;
    std::unique_ptr<qel::TraceThreadData> threadData;

    /// Thread data for the scene as it is now.
    qel::TraceThreadData& Thread()
    {
        if (threadData == nullptr)
            threadData.reset(new qel::TraceThreadData(scene));
        return *threadData;
    }

    std::unique_ptr<qel::TracePixel> Pixel(const qel::Camera& camera, qel::QualityFlags quality = 0x7FC,
                                           bool pretrace = false)
    {
        return std::unique_ptr<qel::TracePixel>(new qel::TracePixel(scene, &camera, &Thread(), scene->MaxTraceLevel,
                                                                    scene->AdcBailout, quality, cooperate, media,
                                                                    radiosity, pretrace));
    }
};

} // namespace pixeltest

#endif
