#include "core/shape/mesh.h"

#include <gtest/gtest.h>

#include "../render/pixel_test_support.h"
#include "core/math/transform.h"

using qel::Vector2d;
using qel::Vector3d;

namespace
{

void ExpectNear(const Vector3d& actual, const Vector3d& expected, double tolerance, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", component " << i;
}

/// One smooth face (0, 0, 0), (2, 0, 0), (0, 2, 0) with distinct vertex
/// normals.
qel::Mesh* SmoothFace()
{
    pixeltest::Face f;
    f.p1 = Vector3d(0, 0, 0);
    f.p2 = Vector3d(2, 0, 0);
    f.p3 = Vector3d(0, 2, 0);
    f.normal = Vector3d(0, 0, -1);
    f.smooth = true;
    f.n1 = Vector3d(0, 0, -1);
    f.n2 = Vector3d(1, 0, -1);
    f.n3 = Vector3d(0, 1, -1);
    return pixeltest::MakeMesh({f});
}

} // namespace

TEST(Mesh, VertexNormalsInterpolateAcrossTheFace)
{
    qel::Mesh* mesh = SmoothFace();
    const qel::MeshTriangle* t = &mesh->SharedData->Triangles[0];
    const struct
    {
        Vector3d point;
        Vector3d normal;
    } cases[] = {
        {Vector3d(0, 0, 0), Vector3d(0, 0, -1)},           // first corner: exactly its normal
        {Vector3d(2, 0, 0), Vector3d(1, 0, -1)},           // second corner
        {Vector3d(1, 1, 0), Vector3d(0.5, 0.5, -1)},       // middle of the far edge
        {Vector3d(0.5, 0.5, 0), Vector3d(0.25, 0.25, -1)}, // half way there
    };
    for (const auto& c : cases)
    {
        Vector3d n;
        mesh->Interpolate_Vertex_Normals(n, t, c.point);
        ExpectNear(n, c.normal, 1e-6, "interpolated normal");
    }
    Vector3d n;
    mesh->Interpolate_Vertex_Normals(n, t, Vector3d(0, 0, 0));
    EXPECT_EQ(n, Vector3d(0, 0, -1));
    qel::Free_Object(mesh);
}

TEST(Mesh, CopiesShareTheGeometryAndTransformApart)
{
    qel::Mesh* source = SmoothFace();
    qel::Mesh* copy = static_cast<qel::Mesh*>(qel::Duplicate_Object(source));
    ASSERT_EQ(copy->SharedData, source->SharedData);
    EXPECT_EQ(source->SharedData->ReferenceCount, 2);

    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 5));
    copy->Transform(&move);
    EXPECT_EQ(source->ShapeTransform, nullptr);
    EXPECT_FLOAT_EQ(source->BBox.Lower[2], 0.0f);
    EXPECT_FLOAT_EQ(copy->BBox.Lower[2], 5.0f);
    EXPECT_FLOAT_EQ(copy->BBox.Size[0], 2.0f);

    // The normal of a hit follows the copy's transform: a point of the
    // moved face takes the vertex normals at its place in mesh space.
    qel::Intersection hit(1.0, Vector3d(1, 1, 5), copy);
    hit.ShapeData = &copy->SharedData->Triangles[0];
    Vector3d normal;
    copy->Normal(normal, &hit, nullptr);
    ExpectNear(normal, Vector3d(0.5, 0.5, -1).Normalized(), 1e-6, "normal");

    qel::Free_Object(source);
    EXPECT_EQ(copy->SharedData->ReferenceCount, 1);
    EXPECT_EQ(copy->SharedData->TriangleCount, 1);
    EXPECT_FLOAT_EQ(copy->SharedData->Vertices[1][0], 2.0f);
    qel::Free_Object(copy);
}
