// The mesh: de-duplicating tables, triangle set-up, vertex-normal
// interpolation, surface coordinates and textures, copies, and the ray and
// inside queries with and without the triangle tree, checked on seeded
// random rays against closed and open tessellations.
#include "core/shape/mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../render/pixel_test_support.h"
#include "base/exception.h"
#include "core/material/texture.h"
#include "core/math/transform.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::Mesh;
using qel::MeshTriangle;
using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// Compares component by component with an absolute tolerance, so a failure names the axis that is
// off.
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
    // The second and third normals are deliberately not of unit length. The expected values in the
    // interpolation tests are plain linear blends of these three vectors, so normalising them here
    // would change those numbers. The caller releases the mesh with Free_Object.
    f.n1 = Vector3d(0, 0, -1);
    f.n2 = Vector3d(1, 0, -1);
    f.n3 = Vector3d(0, 1, -1);
    return pixeltest::MakeMesh({f});
}

// The three corners in the order given. That order decides the direction of the face normal, so it
// is part of the test data.
typedef std::array<Vector3d, 3> Corners;

// Lets a unique_ptr release a mesh through Free_Object, the function the tests also use for meshes
// held by raw pointer.
struct MeshDeleter
{
    void operator()(Mesh* mesh) const { qel::Free_Object(mesh); }
};
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;

/// A mesh built the way the "mesh" statement builds one: corners, UV
/// vectors (each corner's x and y) and face normals through the mesh's
/// tables, starting from tiny arrays so that they grow; degenerate
/// triangles dropped; the tree built last unless `hierarchy` is off.
MeshPtr BuildMesh(const std::vector<Corners>& triangles, const Vector3d& inside = Vector3d(), bool hierarchy = true)
{
    MeshPtr mesh(new Mesh());
    // Each capacity must match the length of the array allocated below. The hash calls take count,
    // capacity and array by reference and replace the array when it is full, so pointers into it
    // do not survive an insertion.
    std::int32_t vertexCount = 0, vertexCapacity = 1, normalCount = 0, normalCapacity = 1, uvCount = 0, uvCapacity = 1;
    std::unique_ptr<qel::MeshVector[]> vertices(new qel::MeshVector[1]);
    std::unique_ptr<qel::MeshVector[]> normals(new qel::MeshVector[1]);
    std::unique_ptr<qel::MeshUVVector[]> uvs(new qel::MeshUVVector[1]);
    std::vector<MeshTriangle> faces;

    mesh->Create_Parse_Hash_Tables();
    for (const Corners& t : triangles)
    {
        // Working copies, because Setup_Triangle may exchange the first two corners in place and
        // the input list is const.
        Vector3d a = t[0], b = t[1], c = t[2];
        // Dropped before anything is hashed, so a degenerate triangle leaves no unused vertices
        // behind and Setup_Triangle below can be expected to succeed.
        if (Mesh::Is_Degenerate_Triangle(a, b, c))
            continue;
        MeshTriangle face;
        Mesh::Clear_Triangle(face);
        // The vertex and UV indices must be in the face before Setup_Triangle runs, because it
        // exchanges them together with the corners. Filled in afterwards, they could disagree with
        // the order the face was set up for.
        face.VertexIndex1 = mesh->Mesh_Hash_Vertex(vertexCount, vertexCapacity, vertices, a);
        face.VertexIndex2 = mesh->Mesh_Hash_Vertex(vertexCount, vertexCapacity, vertices, b);
        face.VertexIndex3 = mesh->Mesh_Hash_Vertex(vertexCount, vertexCapacity, vertices, c);
        face.UVIndex1 = mesh->Mesh_Hash_UV(uvCount, uvCapacity, uvs, Vector2d(a[0], a[1]));
        face.UVIndex2 = mesh->Mesh_Hash_UV(uvCount, uvCapacity, uvs, Vector2d(b[0], b[1]));
        face.UVIndex3 = mesh->Mesh_Hash_UV(uvCount, uvCapacity, uvs, Vector2d(c[0], c[1]));
        Vector3d normal;
        EXPECT_TRUE(Mesh::Setup_Triangle(face, false, a, b, c, normal));
        // The normal exists only after set-up, so its index is stored last. Faces with equal
        // normals share one entry.
        face.FaceNormalIndex = mesh->Mesh_Hash_Normal(normalCount, normalCapacity, normals, normal);
        faces.push_back(face);
    }
    // The tables serve only to find duplicates. The indices in the faces stay valid without them,
    // since they refer to the arrays, which now move into the shared data.
    mesh->Destroy_Parse_Hash_Tables();

    auto data = std::make_shared<qel::MeshSharedData>();
    data->Vertices = std::move(vertices);
    data->VertexCount = vertexCount;
    data->Normals = std::move(normals);
    data->NormalCount = normalCount;
    data->UVs = std::move(uvs);
    data->UVCount = uvCount;
    data->Triangles.reset(new MeshTriangle[faces.size()]);
    std::copy(faces.begin(), faces.end(), data->Triangles.get());
    data->TriangleCount = std::int32_t(faces.size());
    mesh->SharedData = data;
    // A zero vector, the default, means a surface without an inside. Otherwise the vector is
    // normalised and the patch flag is cleared, which makes the mesh a solid: Inside can then be
    // true, and rays report every crossing.
    if (inside.length() > 1e-10)
    {
        data->InsideVector = inside.Normalized();
        mesh->HasInsideVector = true;
        mesh->TypeBits &= ~qel::PatchObjectType;
    }
    // The flag has to be cleared before the build call below, which is made in both cases. Without
    // the flag, Tree stays null and queries run over the plain list of triangles.
    if (!hierarchy)
        mesh->Flags &= ~qel::HierarchyFlag;
    mesh->Compute_BBox();
    mesh->Build_Triangle_Bounding_Tree();
    return mesh;
}

/// A closed tessellated sphere (latitude-longitude grid; the degenerate
/// triangles at the poles are dropped), faces wound in every direction.
std::vector<Corners> SphereTriangles(const Vector3d& centre, double radius, int rings, int segments)
{
    // Wrapping the segment number makes the last column use the very same angles as the first.
    // With phi = 2 * pi, rounding could give slightly different corners and leave a seam in a
    // sphere that has to be closed.
    auto point = [&](int ring, int segment)
    {
        const double theta = M_PI * ring / rings, phi = 2 * M_PI * (segment % segments) / segments;
        return centre +
               radius * Vector3d(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    };
    // Two triangles per grid cell, so 10 rings of 14 segments give 280. In the first and last ring
    // one triangle of each cell has two corners at the pole; those 28 are the degenerate ones that
    // BuildMesh drops.
    std::vector<Corners> triangles;
    for (int r = 0; r < rings; ++r)
    {
        for (int s = 0; s < segments; ++s)
        {
            // Alternate the winding so that both corner orders occur.
            if ((r + s) % 2 == 0)
            {
                triangles.push_back({point(r, s), point(r + 1, s), point(r + 1, s + 1)});
                triangles.push_back({point(r, s), point(r + 1, s + 1), point(r, s + 1)});
            }
            else
            {
                triangles.push_back({point(r + 1, s), point(r, s), point(r + 1, s + 1)});
                triangles.push_back({point(r + 1, s + 1), point(r, s), point(r, s + 1)});
            }
        }
    }
    return triangles;
}

/// An n x n grid of squares, two triangles each, over [-1, 1]^2 at height z.
std::vector<Corners> SheetTriangles(int n, double z, double bump = 0.0)
{
    // Maps grid indices to [-1, 1]: with n = 4 the lines are 0.5 apart, and i = 3 gives x = 0.5. A
    // nonzero bump lifts z by a smooth wave, so neighbouring faces get different normals.
    auto point = [&](int i, int j)
    {
        const double x = -1 + 2.0 * i / n, y = -1 + 2.0 * j / n;
        return Vector3d(x, y, z + bump * std::sin(3 * x) * std::cos(2 * y));
    };
    std::vector<Corners> triangles;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            // The shared diagonal runs from (i, j) to (i + 1, j + 1). A ray that should meet a
            // sheet once has to avoid these diagonals, because a point on a shared edge belongs to
            // both triangles.
            triangles.push_back({point(i, j), point(i + 1, j), point(i + 1, j + 1)});
            triangles.push_back({point(i, j), point(i + 1, j + 1), point(i, j + 1)});
        }
    return triangles;
}

// Applies scale, then rotation, then translation; another order would place the object
// differently. Each step is given both the plain vector and the matching transform, which lives on
// this stack frame and so only for the duration of the calls.
void Transform(qel::ObjectBase& object, const Vector3d& scale, const Vector3d& angles, const Vector3d& move)
{
    qel::Transform s, r, t;
    qel::Make_Scaling_Transform(&s, scale);
    qel::Make_Rotation_Transform(&r, angles);
    qel::Make_Translation_Transform(&t, move);
    object.Scale(scale, &s);
    object.Rotate(angles, &r);
    object.Translate(move, &t);
}

// Sorted, because a walk through the tree and a pass over the list may find the same hits in
// different orders.
std::vector<double> Depths(const std::vector<Intersection>& hits)
{
    std::vector<double> depths;
    for (const Intersection& hit : hits)
        depths.push_back(hit.Depth);
    std::sort(depths.begin(), depths.end());
    return depths;
}

} // namespace

// --------------------------------------------------------------------------
// Building

TEST(Mesh, VectorsEqualInSinglePrecisionShareOneEntry)
{
    Mesh mesh;
    std::int32_t count = 0, capacity = 1;
    std::unique_ptr<qel::MeshVector[]> vertices(new qel::MeshVector[1]);
    EXPECT_EQ(mesh.Mesh_Hash_Vertex(count, capacity, vertices, Vector3d(1, 2, 3)), 0);
    // 1 + 1e-9 rounds to 1 in single precision, where the steps near 1 are about 1e-7, so the
    // first entry is found again.
    EXPECT_EQ(mesh.Mesh_Hash_Vertex(count, capacity, vertices, Vector3d(1 + 1e-9, 2, 3)), 0) << "same float";
    EXPECT_EQ(mesh.Mesh_Hash_Vertex(count, capacity, vertices, Vector3d(1.5, 2, 3)), 1);
    // The components lie far outside the range of a 32-bit integer, and one is negative; hashing
    // must still give a usable bucket and a new entry.
    EXPECT_EQ(mesh.Mesh_Hash_Vertex(count, capacity, vertices, Vector3d(-4e9, 0, 7e30)), 2) << "huge values hash";
    EXPECT_EQ(mesh.Mesh_Hash_Vertex(count, capacity, vertices, Vector3d(1.5, 2, 3)), 1);
    EXPECT_EQ(count, 3);
    EXPECT_GE(capacity, 3);
    // The array began with one slot and has been replaced since, so this shows that growing copies
    // the old entries across at the same indices.
    EXPECT_EQ(vertices[0], qel::MeshVector(1, 2, 3)) << "entries survive growing";
    EXPECT_EQ(vertices[1], qel::MeshVector(1.5f, 2, 3));

    // Normals go to a table of their own: the same vector is new there.
    std::int32_t normalCount = 0, normalCapacity = 4;
    std::unique_ptr<qel::MeshVector[]> normals(new qel::MeshVector[4]);
    EXPECT_EQ(mesh.Mesh_Hash_Normal(normalCount, normalCapacity, normals, Vector3d(1.5, 2, 3)), 0);

    // UV vectors compare in double precision.
    std::int32_t uvCount = 0, uvCapacity = 0;
    std::unique_ptr<qel::MeshUVVector[]> uvs;
    EXPECT_EQ(mesh.Mesh_Hash_UV(uvCount, uvCapacity, uvs, Vector2d(0.5, 0.25)), 0) << "grows from no array";
    EXPECT_EQ(mesh.Mesh_Hash_UV(uvCount, uvCapacity, uvs, Vector2d(0.5 + 1e-12, 0.25)), 0);
    // A difference of 1e-12 is within the tolerance, while 1e-9 is not. In single precision 1e-9
    // would vanish next to 0.5, so the new entry shows that the full doubles are compared.
    EXPECT_EQ(mesh.Mesh_Hash_UV(uvCount, uvCapacity, uvs, Vector2d(0.5 + 1e-9, 0.25)), 1);
}

TEST(Mesh, ABucketGivesItsNewestVectorWithinTheTolerance)
{
    // Components under 1/1423.6 all hash to one bucket. Near zero a float's
    // steps are finer than the tolerance, so vectors that differ a little
    // still match: each result must be the newest stored vector that matches
    // in every component, as a scan of all of them from the last back finds.
    Mesh mesh;
    std::int32_t count = 0, capacity = 0;
    std::unique_ptr<qel::MeshVector[]> vertices;
    std::vector<std::array<float, 3>> stored;
    std::mt19937 random(314);
    std::uniform_int_distribution<int> step(0, 8);
    std::uniform_int_distribution<int> far(0, 3);
    for (int i = 0; i < 600; ++i)
    {
        // Steps of 3e-11 (some within the tolerance of each other), now and
        // then a component far enough away to match only itself.
        Vector3d v;
        // Values up to three steps apart (9e-11) match under the 1e-10 tolerance, and four steps
        // (1.2e-10) do not. Matching is therefore not transitive: a vector can match two entries
        // that do not match each other, and the search order decides which index it gets.
        for (int c = 0; c < 3; ++c)
            v[c] = step(random) * 3e-11 + (far(random) == 0 ? 1e-4 * step(random) : 0.0);
        // Rounded to float first, because the mesh stores and compares its vertices in single
        // precision.
        const float x = float(v[0]), y = float(v[1]), z = float(v[2]);
        std::int32_t expected = -1;
        // Counts down from the newest entry and stops at the first match, since the loop also ends
        // once expected is set. A vector without a match takes the next free index and joins the
        // list, just as the mesh must do.
        for (std::size_t k = stored.size(); k-- > 0 && expected < 0;)
            if (std::fabs(stored[k][0] - x) < 1e-10 && std::fabs(stored[k][1] - y) < 1e-10 &&
                std::fabs(stored[k][2] - z) < 1e-10)
                expected = std::int32_t(k);
        if (expected < 0)
        {
            expected = std::int32_t(stored.size());
            stored.push_back({x, y, z});
        }
        ASSERT_EQ(mesh.Mesh_Hash_Vertex(count, capacity, vertices, v), expected) << i;
    }
    EXPECT_EQ(count, std::int32_t(stored.size()));
    // Guards the test itself: with very few distinct vectors the choice between several matches
    // would hardly be exercised.
    EXPECT_GT(stored.size(), 20u);
}

TEST(Mesh, EachMeshHasItsOwnTables)
{
    // A mesh declared while another one is being read (by a directive in
    // its body) must not disturb the outer mesh's tables.
    Mesh outer, inner;
    std::int32_t count = 0, capacity = 8, innerCount = 0, innerCapacity = 8;
    std::unique_ptr<qel::MeshVector[]> vertices(new qel::MeshVector[8]);
    std::unique_ptr<qel::MeshVector[]> innerVertices(new qel::MeshVector[8]);
    outer.Create_Parse_Hash_Tables();
    outer.Mesh_Hash_Vertex(count, capacity, vertices, Vector3d(0, 0, 0));
    outer.Mesh_Hash_Vertex(count, capacity, vertices, Vector3d(1, 0, 0));
    inner.Create_Parse_Hash_Tables();
    // The outer mesh already holds this vector at index 1. Getting 0 here shows that the inner
    // lookup does not see the outer table.
    EXPECT_EQ(inner.Mesh_Hash_Vertex(innerCount, innerCapacity, innerVertices, Vector3d(1, 0, 0)), 0);
    inner.Destroy_Parse_Hash_Tables();
    // Asked after the inner tables are gone: the outer mesh must still find its entry and leave
    // its count at 2.
    EXPECT_EQ(outer.Mesh_Hash_Vertex(count, capacity, vertices, Vector3d(1, 0, 0)), 1);
    EXPECT_EQ(count, 2);
    outer.Destroy_Parse_Hash_Tables();
}

// A texture is recognised by its pointer. A new entry adds one reference, so a goes from 1 to 2,
// and the second lookup of a adds none.
TEST(Mesh, TexturesAreSharedByPointerWithOneReference)
{
    const qel::TextureListPtr a(qel::Create_Texture());
    const qel::TextureListPtr b(qel::Create_Texture());
    std::int32_t count = 0, capacity = 1;
    std::unique_ptr<qel::TextureListPtr[]> textures(new qel::TextureListPtr[1]);
    EXPECT_EQ(Mesh::Mesh_Hash_Texture(count, capacity, textures, a.get()), 0);
    EXPECT_EQ(Mesh::Mesh_Hash_Texture(count, capacity, textures, b.get()), 1); // grows the array
    EXPECT_EQ(Mesh::Mesh_Hash_Texture(count, capacity, textures, a.get()), 0);
    EXPECT_EQ(a->References, 2);
    EXPECT_EQ(b->References, 2);
    // Releasing the array destroys its slots, and each filled slot gives back its reference; the
    // handles a and b keep the textures alive.
    textures.reset();
    EXPECT_EQ(a->References, 1) << "the slots drop their references with the array";
    EXPECT_EQ(b->References, 1);
}

TEST(Mesh, FullTablesThrowAndKeepTheirArrays)
{
    const std::int32_t full = 0x3FFFFFFF;
    struct Case
    {
        const char* what;
        // Takes count and capacity by reference, so the loop can check after the exception that
        // neither was changed.
        std::function<void(std::int32_t&, std::int32_t&)> add;
        const char* message;
    };
    Mesh mesh;
    std::unique_ptr<qel::MeshVector[]> vertices(new qel::MeshVector[1]);
    std::unique_ptr<qel::MeshUVVector[]> uvs(new qel::MeshUVVector[1]);
    const qel::MeshVector* const vertex = vertices.get();
    const qel::MeshUVVector* const uv = uvs.get();
    const Case cases[] = {
        {"vertex", [&](std::int32_t& n, std::int32_t& c) { mesh.Mesh_Hash_Vertex(n, c, vertices, Vector3d(1, 1, 1)); },
         "Too many normals/vertices in mesh."},
        {"normal", [&](std::int32_t& n, std::int32_t& c) { mesh.Mesh_Hash_Normal(n, c, vertices, Vector3d(0, 1, 0)); },
         "Too many normals/vertices in mesh."},
        {"uv", [&](std::int32_t& n, std::int32_t& c) { mesh.Mesh_Hash_UV(n, c, uvs, Vector2d(1, 1)); },
         "Too many normals/vertices in mesh."},
    };
    for (const Case& c : cases)
    {
        // Count equal to capacity forces an attempt to grow. The numbers are pretended, since the
        // real arrays have one element, so the limit must be checked before any entry is copied.
        std::int32_t count = full, capacity = full;
        try
        {
            c.add(count, capacity);
            ADD_FAILURE() << c.what << ": no exception";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        EXPECT_EQ(count, full) << c.what;
        EXPECT_EQ(capacity, full) << c.what;
    }
    // The arrays must be the same objects as before: a failed insertion neither replaces nor frees
    // them, and the mesh read so far stays usable.
    EXPECT_EQ(vertices.get(), vertex);
    EXPECT_EQ(uvs.get(), uv);
}

// Rows come in pairs that hold the same face with its first two corners exchanged. Both must end
// in the same stored order, while the normal follows the order given: the first row gives (0, 0,
// -1) and the second (0, 0, 1).
TEST(Mesh, SetupOrdersCornersAndKeepsTheFaceNormal)
{
    struct Case
    {
        Corners corners;
        bool swapped;
    };
    const Case cases[] = {
        {{Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)}, false},
        {{Vector3d(1, 0, 0), Vector3d(0, 0, 0), Vector3d(0, 1, 0)}, true},
        {{Vector3d(0, 0, 0), Vector3d(0, 2, 1), Vector3d(0, 0, 3)}, false},
        {{Vector3d(0, 2, 1), Vector3d(0, 0, 0), Vector3d(0, 0, 3)}, true},
    };
    for (const Case& c : cases)
    {
        MeshTriangle t;
        Mesh::Clear_Triangle(t);
        // Each group of indices has its own tens digit, and the units digit is the number of the
        // original corner. After set-up, 12 in the first UV slot therefore shows that the UV index
        // moved along with corner 2.
        t.VertexIndex1 = 1, t.VertexIndex2 = 2, t.VertexIndex3 = 3;
        t.UVIndex1 = 11, t.UVIndex2 = 12, t.UVIndex3 = 13;
        t.TextureIndex1 = 21, t.TextureIndex2 = 22, t.TextureIndex3 = 23;
        t.NormalIndex1 = 31, t.NormalIndex2 = 32, t.NormalIndex3 = 33;
        t.ThreeTextures = 1;
        Vector3d p1 = c.corners[0], p2 = c.corners[1], p3 = c.corners[2], normal;
        ASSERT_TRUE(Mesh::Setup_Triangle(t, true, p1, p2, p3, normal));
        // Computed from the untouched corners of the case, because p1 and p2 may have been
        // exchanged by the call.
        ExpectNear(normal, cross(c.corners[2] - c.corners[0], c.corners[1] - c.corners[0]).Normalized(), 1e-12,
                   "face normal of the given order");
        EXPECT_TRUE(t.Smooth);
        // The numbers of the original corners expected in the first and second place. The third
        // corner never moves.
        const int first = c.swapped ? 2 : 1, second = c.swapped ? 1 : 2;
        EXPECT_EQ(t.VertexIndex1, first);
        EXPECT_EQ(t.VertexIndex2, second);
        EXPECT_EQ(t.UVIndex1, 10 + first);
        EXPECT_EQ(t.TextureIndex1, 20 + first);
        EXPECT_EQ(t.NormalIndex1, 30 + first);
        EXPECT_EQ(t.VertexIndex3, 3);
        EXPECT_EQ(p1, c.corners[first - 1]) << "the caller's corners follow";
        // The plane is normal . p + PlaneDistance = 0, so the distance is minus the projection of
        // a corner on the normal.
        EXPECT_FLOAT_EQ(t.PlaneDistance, float(-dot(normal, p1)));
    }

    MeshTriangle t;
    Mesh::Clear_Triangle(t);
    // The three points lie on one line, so there is no normal. Set-up must report failure, give a
    // zero normal and leave the cleared face alone, with its vertex index still at -1.
    Vector3d a(0, 0, 0), b(1, 1, 1), c(2, 2, 2), normal;
    EXPECT_TRUE(Mesh::Is_Degenerate_Triangle(a, b, c));
    EXPECT_FALSE(Mesh::Setup_Triangle(t, false, a, b, c, normal));
    EXPECT_EQ(normal, Vector3d(0, 0, 0));
    EXPECT_EQ(t.VertexIndex1, -1);
}

// --------------------------------------------------------------------------
// Shading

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
    // The loop above allows 1e-6; at the first corner the result must be that vertex normal
    // exactly.
    EXPECT_EQ(n, Vector3d(0, 0, -1));
    qel::Free_Object(mesh);
}

TEST(Mesh, SmoothSetupInterpolatesLikeTheCamerasMesh)
{
    // The set-up of the statement readers gives the same interpolation as
    // the hand-made face above, whatever order the corners came in.
    qel::Mesh* reference = SmoothFace();
    // A copy of the face, so that set-up rewrites its fields without touching the shared data. Its
    // vertex and normal indices still refer to the arrays of the reference mesh.
    MeshTriangle t = reference->SharedData->Triangles[0];
    Vector3d p1(0, 0, 0), p2(2, 0, 0), p3(0, 2, 0), normal;
    ASSERT_TRUE(Mesh::Setup_Triangle(t, true, p1, p2, p3, normal));
    Vector3d n;
    reference->Interpolate_Vertex_Normals(n, &t, Vector3d(0.5, 0.5, 0));
    ExpectNear(n, Vector3d(0.25, 0.25, -1), 1e-6, "after set-up");
    qel::Free_Object(reference);
}

TEST(Mesh, SurfaceCoordinatesBlendTheCornerUVs)
{
    MeshPtr mesh = BuildMesh({{Vector3d(0, 0, 0), Vector3d(2, 0, 0), Vector3d(0, 3, 0)}});
    // Scaled, turned and moved, so the coordinates come out right only if UVCoord first takes the
    // hit point back into mesh space.
    Transform(*mesh, Vector3d(2, 1, 1), Vector3d(0, 30, 0), Vector3d(1, 2, 3));
    const MeshTriangle* t = &mesh->SharedData->Triangles[0];
    // UV vectors are the corners' (x, y) in mesh space, so that a point's UV
    // is its own mesh-space (x, y).
    for (const Vector3d& local : {Vector3d(0, 0, 0), Vector3d(2, 0, 0), Vector3d(0, 3, 0), Vector3d(0.5, 1, 0)})
    {
        Vector3d world;
        qel::Transform_Point(world, local, mesh->ShapeTransform.get());
        Intersection hit(1.0, world, mesh.get());
        // The hit has to name its triangle, since that is where UVCoord finds the corner UVs.
        hit.ShapeData = t;
        Vector2d uv;
        mesh->UVCoord(uv, &hit, nullptr);
        EXPECT_NEAR(uv[0], local[0], 1e-5);
        EXPECT_NEAR(uv[1], local[1], 1e-5);
    }
}

TEST(Mesh, TexturesOfAHit)
{
    MeshPtr mesh = BuildMesh({{Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)}});
    qel::Texture_Struct* corner[3] = {qel::Create_Texture(), qel::Create_Texture(), qel::Create_Texture()};
    qel::Texture_Struct* surface = qel::Create_Texture();
    qel::Texture_Struct* inside = qel::Create_Texture();
    // The mesh takes over the corner textures, whose positions 0 to 2 are the indices used by the
    // triangle. The surface and inside textures stay with this test and are destroyed at the end.
    for (qel::Texture_Struct* texture : corner)
        mesh->Textures.emplace_back(texture);
    mesh->Flags |= qel::MultiTextureFlag;
    // A reference into the shared data, so each case below changes the very triangle that the hit
    // points to.
    MeshTriangle& t = mesh->SharedData->Triangles[0];

    Vector3d p1, p2, p3;
    // Reads the corners back in the stored order, which set-up may have changed, so that p1 is the
    // corner that goes with the first texture index.
    mesh->Fetch_Triangle_Vertices(t, p1, p2, p3);
    struct Case
    {
        const char* what;
        bool three, single, withSurface, withInside, fromInside;
        Vector3d point;
        std::vector<std::pair<qel::Texture_Struct*, float>> expected;
    };
    // The mean of the three corners, where each corner has the weight 1/3.
    const Vector3d centre(1.0 / 3, 1.0 / 3, 0);
    const Case cases[] = {
        {"three at the centre",
         true,
         false,
         false,
         false,
         false,
         centre,
         {{corner[0], 1 / 3.f}, {corner[1], 1 / 3.f}, {corner[2], 1 / 3.f}}},
        {"three at the first corner",
         true,
         false,
         false,
         false,
         false,
         p1,
         {{corner[0], 1.f}, {corner[1], 0.f}, {corner[2], 0.f}}},
        {"inside texture from inside", true, false, false, true, true, centre, {{inside, 1.f}}},
        {"inside texture from outside", false, true, false, true, false, centre, {{corner[1], 1.f}}},
        {"one texture", false, true, true, false, false, centre, {{corner[1], 1.f}}},
        {"surface texture", false, false, true, false, false, centre, {{surface, 1.f}}},
        {"nothing", false, false, false, false, false, centre, {}},
    };
    for (const Case& c : cases)
    {
        t.ThreeTextures = c.three;
        // -1 means no texture. The single case uses index 1 rather than 0, so picking the first
        // texture by default would be noticed. The cases also fix the precedence: the inside
        // texture wins when the ray comes from inside, then the triangle's own, then the surface
        // texture; with none of them the list is empty.
        t.TextureIndex1 = c.three ? 0 : (c.single ? 1 : -1);
        t.TextureIndex2 = c.three ? 1 : -1;
        t.TextureIndex3 = c.three ? 2 : -1;
        // Sharing adds a reference, so that the mesh can drop its pointer when the next case
        // assigns another without destroying the texture.
        mesh->SurfaceTexture = c.withSurface ? qel::Share_Textures(surface) : nullptr;
        mesh->InsideTexture = c.withInside ? qel::Share_Textures(inside) : nullptr;
        Intersection hit(1.0, c.point, mesh.get());
        hit.ShapeData = &t;
        qel::WeightedTextureVector textures;
        mesh->Determine_Textures(&hit, c.fromInside, textures, nullptr);
        ASSERT_EQ(textures.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < textures.size(); ++i)
        {
            EXPECT_EQ(textures[i].texture, c.expected[i].first) << c.what << ", entry " << i;
            EXPECT_NEAR(textures[i].weight, c.expected[i].second, 1e-6) << c.what << ", entry " << i;
        }
    }
    // The mesh gives up its shares first; the test then releases the references it created.
    mesh->SurfaceTexture = nullptr;
    mesh->InsideTexture = nullptr;
    qel::Destroy_Textures(surface);
    qel::Destroy_Textures(inside);
}

TEST(Mesh, CopiesShareTheGeometryAndTransformApart)
{
    qel::Mesh* source = SmoothFace();
    qel::Mesh* copy = static_cast<qel::Mesh*>(qel::Duplicate_Object(source));
    ASSERT_EQ(copy->SharedData, source->SharedData);
    // The source and the copy each hold one share of the geometry, and nothing else does.
    EXPECT_EQ(source->SharedData.use_count(), 2);

    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 5));
    copy->Transform(&move);
    // The source has no transform at all, so the copy must have made its own instead of changing a
    // shared one. Only the box of the copy moves, from z = 0 to 5, with its size unchanged.
    EXPECT_EQ(source->ShapeTransform.get(), nullptr);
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

    // Freed before the copy, so that the checks below read geometry that now has a single owner.
    qel::Free_Object(source);
    EXPECT_EQ(copy->SharedData.use_count(), 1);
    EXPECT_EQ(copy->SharedData->TriangleCount, 1);
    EXPECT_FLOAT_EQ(copy->SharedData->Vertices[1][0], 2.0f);
    qel::Free_Object(copy);
}

// --------------------------------------------------------------------------
// Ray and inside queries

namespace
{

// One shape for the parameterised test. make builds a fresh mesh on each call, with or without the
// tree, and solid tells whether it has an inside vector, which decides what the test may demand of
// hits and Inside.
struct MeshCase
{
    const char* name;
    std::function<MeshPtr(bool hierarchy)> make;
    bool solid;
};

const MeshCase kMeshes[] = {
    {"sphere",
     [](bool h) {
         return BuildMesh(SphereTriangles(Vector3d(0.1, -0.2, 0.3), 1.3, 10, 14), {0.3, 0.8, 0.4}, h);
     },
     true},
    {"transformed sphere",
     [](bool h)
     {
         MeshPtr m = BuildMesh(SphereTriangles(Vector3d(0, 0, 0), 1, 8, 12), {0.6, -0.2, 0.7}, h);
         Transform(*m, Vector3d(1.6, 0.7, 1.1), Vector3d(20, 40, 10), Vector3d(0.2, 0.3, -0.1));
         return m;
     },
     true},
    {"inverted sphere",
     [](bool h)
     {
         MeshPtr m = BuildMesh(SphereTriangles(Vector3d(0, 0, 0), 1.5, 9, 11), {0.2, 0.3, 0.9}, h);
         // Inverting swaps inside and outside but leaves the faces in place, so the hits must obey
         // the same rules as for the plain sphere.
         m->Invert();
         return m;
     },
     true},
    {"open bumpy sheet",
     [](bool h)
     {
         MeshPtr m = BuildMesh(SheetTriangles(9, 0.1, 0.3), Vector3d(), h);
         Transform(*m, Vector3d(1.5, 1.5, 1), Vector3d(30, 10, 0), Vector3d(0, 0, 0));
         return m;
     },
     false},
};

// GoogleTest finds this overload by its name and prints the shape's name in failures instead of
// the raw bytes of the struct.
void PrintTo(const MeshCase& c, std::ostream* out)
{
    *out << c.name;
}

class MeshQueries : public ::testing::TestWithParam<MeshCase>
{
};

} // namespace

TEST_P(MeshQueries, HitsLieOnTheFacesAndAgreeWithTheInsideTestWithAndWithoutTree)
{
    const MeshCase& shape = GetParam();
    // Both meshes come from the same recipe and hold the same triangles, so any difference in
    // their answers is due to the tree.
    MeshPtr tree = shape.make(true);
    MeshPtr list = shape.make(false);
    ASSERT_NE(tree->SharedData->Tree, nullptr);
    ASSERT_EQ(list->SharedData->Tree, nullptr);
    qel::TraceThreadData thread(nullptr);

    // A fixed seed keeps the rays the same from run to run, so that a ray number in a failure
    // message can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // The inside test ignores crossings nearer than 1e-6: step well beyond.
    const double eps = 1e-4, farDepth = 1e5;
    int hitCount = 0;
    for (int r = 0; r < 2000; ++r)
    {
        // Origins fill a cube of half-width 4, so some lie inside the shape; targets stay within
        // 1.2 of the centre, so that many of the rays meet it.
        const Vector3d origin(4 * unit(random), 4 * unit(random), 4 * unit(random));
        const Vector3d target(1.2 * unit(random), 1.2 * unit(random), 1.2 * unit(random));
        const qel::Ray ray = MakeRay(origin, target - origin);
        const std::vector<Intersection> treeHits = AllHits(*tree, ray, thread);
        const std::vector<Intersection> listHits = AllHits(*list, ray, thread);

        // The depths of a solid are compared exactly, since both ways apply the same triangle
        // test. For a surface the walk may stop at the nearest hit, so only the smallest depth has
        // to agree.
        if (shape.solid)
            ASSERT_EQ(Depths(treeHits), Depths(listHits)) << shape.name << ": a solid gives every hit, ray " << r;
        else if (!listHits.empty())
        {
            ASSERT_FALSE(treeHits.empty()) << shape.name << ", ray " << r;
            EXPECT_DOUBLE_EQ(Depths(treeHits).front(), Depths(listHits).front())
                << shape.name << ": the nearest hit survives the early stop, ray " << r;
        }
        else
            ASSERT_TRUE(treeHits.empty());

        for (const Intersection& hit : treeHits)
        {
            ++hitCount;
            ASSERT_GT(hit.Depth, 0.0);
            ASSERT_NEAR((hit.IPoint - ray.Evaluate(hit.Depth)).length(), 0.0, 1e-9);
            ASSERT_EQ(hit.Object, tree.get());
            const MeshTriangle* face = static_cast<const MeshTriangle*>(hit.ShapeData);
            ASSERT_NE(face, nullptr);

            // On the plane of its face, in mesh space.
            Vector3d local = hit.IPoint;
            // A mesh that was never transformed has a null ShapeTransform, and its hit points are
            // already in mesh space.
            if (tree->ShapeTransform != nullptr)
                qel::Inverse_Transform_Point(local, hit.IPoint, tree->ShapeTransform.get());
            const qel::MeshVector& n = tree->SharedData->Normals[face->FaceNormalIndex];
            EXPECT_NEAR(dot(Vector3d(n[0], n[1], n[2]), local) + face->PlaneDistance, 0.0, 1e-5);

            // Normal takes a pointer to a non-const hit, while the loop variable is const.
            Intersection copy = hit;
            Vector3d normal;
            tree->Normal(normal, &copy, &thread);
            EXPECT_NEAR(normal.length(), 1.0, 1e-6) << "unit length in single precision";
            // Grazing hits are left out. At a cosine of 0.05 a step of 1e-4 along the ray moves
            // only 5e-6 away from the face, and near an edge it could cross a neighbouring face as
            // well.
            if (shape.solid && std::fabs(dot(normal, ray.Direction)) > 0.05)
            {
                EXPECT_NE(tree->Inside(hit.IPoint - eps * ray.Direction, &thread),
                          tree->Inside(hit.IPoint + eps * ray.Direction, &thread))
                    << shape.name << ": the inside test changes across the hit, ray " << r;
            }
        }

        if (shape.solid)
        {
            int crossings = 0;
            // Counts crossings between the origin and the far point. Each one switches between
            // inside and outside, so an odd number must mean that the two ends differ. Comparing
            // the ends, not asking for a fixed answer, makes the rule hold for the inverted sphere
            // too.
            for (const Intersection& hit : treeHits)
                crossings += hit.Depth < farDepth;
            const bool startsInside = tree->Inside(origin, &thread);
            EXPECT_EQ(startsInside, list->Inside(origin, &thread)) << shape.name << ", ray " << r;
            EXPECT_EQ(crossings % 2 == 1, startsInside != tree->Inside(ray.Evaluate(farDepth), &thread))
                << shape.name << ", ray " << r;
        }
        else
        {
            EXPECT_FALSE(tree->Inside(origin, &thread)) << "no inside vector, no inside";
        }
    }
    // Without enough hits the checks in the loop above would pass without having tested anything.
    EXPECT_GT(hitCount, 500) << shape.name << ": the rays must meet the mesh";
    EXPECT_FALSE(thread.bboxQueueBusy) << "every walk gives the queue back";
}

INSTANTIATE_TEST_SUITE_P(Tessellations, MeshQueries, ::testing::ValuesIn(kMeshes),
                         [](const ::testing::TestParamInfo<MeshCase>& param)
                         {
                             // Test names may hold only letters, digits and underscores, so the
                             // spaces are left out: "transformed sphere" becomes
                             // "transformedsphere". The cast is needed because isalnum is
                             // undefined for negative char values.
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

TEST(Mesh, TriangleTestsGiveTheAnswersOfTheArraysBitForBit)
{
    // The plane and edge test done from the vertex and normal arrays: what
    // the laid-out test data must reproduce exactly, so that pictures stay
    // the same. A sphere has faces dominant on every axis, in both windings.
    MeshPtr mesh = BuildMesh(SphereTriangles(Vector3d(0.1, -0.2, 0.3), 1.3, 9, 13), {0.3, 0.8, 0.4}, false);
    const qel::MeshSharedData& data = *mesh->SharedData;
    ASSERT_NE(data.Tests, nullptr);
    // Intersects the ray with the plane, then tests the point against the three edges in a
    // projection. The order and precision of the operations are part of the reference, since the
    // depths are compared bit for bit; an algebraically equal rewrite could change the last bits.
    auto reference = [&data](const qel::Ray& ray, const MeshTriangle& t, double& depth)
    {
        const qel::MeshVector& n = data.Normals[t.FaceNormalIndex];
        const Vector3d normal(n[0], n[1], n[2]);
        const double c = dot(normal, ray.Direction);
        // The ray runs almost parallel to the plane, so dividing by c would give a huge or
        // undefined depth.
        if (std::fabs(c) < 1e-10)
            return false;
        depth = -(dot(normal, ray.Origin) + double(t.PlaneDistance)) / c;
        // Written as a negated range so that a NaN depth, for which every comparison is false, is
        // rejected as well.
        if (!(depth >= 1e-6 && depth <= 1e7))
            return false;
        // Drops the dominant axis and keeps the other two in ascending order: axis 0 leaves (1,
        // 2), axis 1 leaves (0, 2) and axis 2 leaves (0, 1).
        const int u = t.DominantAxis == 0 ? 1 : 0, v = t.DominantAxis == 2 ? 1 : 2;
        const double s = ray.Origin[u] + depth * ray.Direction[u], r = ray.Origin[v] + depth * ray.Direction[v];
        const qel::MeshVector* p[3] = {&data.Vertices[t.VertexIndex1], &data.Vertices[t.VertexIndex2],
                                       &data.Vertices[t.VertexIndex3]};
        for (int k = 0; k < 3; ++k)
        {
            const qel::MeshVector& a = *p[k];
            const qel::MeshVector& b = *p[(k + 1) % 3];
            // Compares two products for the edge from a to b; the strict sign means that a point
            // exactly on an edge belongs to the triangle. One sign serves both windings, because
            // set-up has already put the corners in a fixed order.
            if ((double(b[v]) - r) * (double(b[u]) - double(a[u])) > (double(b[u]) - s) * (double(b[v]) - double(a[v])))
                return false;
        }
        return true;
    };

    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int hits = 0;
    for (int r = 0; r < 600; ++r)
    {
        // Every other ray aims at a point of an edge, where the edge tests
        // decide by their last bits.
        const Vector3d origin(3 * unit(random), 3 * unit(random), 3 * unit(random));
        Vector3d target(unit(random), unit(random), unit(random));
        if (r % 2 == 1)
        {
            Vector3d p1, p2, p3;
            mesh->Fetch_Triangle_Vertices(data.Triangles[std::size_t(r) % std::size_t(data.TriangleCount)], p1, p2, p3);
            // t lies between 0 and 1, so the target is on the edge itself: from p1 to p2 when r %
            // 4 is 1, and from p1 to p3 when it is 3.
            const double t = 0.5 + 0.5 * unit(random);
            target = p1 + t * (r % 4 == 1 ? p2 - p1 : p3 - p1);
        }
        const qel::Ray ray = MakeRay(origin, target - origin);
        for (std::int32_t i = 0; i < data.TriangleCount; ++i)
        {
            double expected = 0.0, actual = 0.0;
            const bool met = reference(ray, data.Triangles[i], expected);
            ASSERT_EQ(mesh->Intersect_Triangle(ray, data.Triangles[i], actual), met) << "ray " << r << ", face " << i;
            if (met)
            {
                ++hits;
                // Compares the stored bits, so that even a change in the last place of the depth
                // is noticed.
                EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(double)), 0) << "ray " << r << ", face " << i;
            }
        }
    }
    EXPECT_GT(hits, 100);
}

TEST(Mesh, TransformedMeshReportsWorldDepths)
{
    MeshPtr mesh = BuildMesh({{Vector3d(-1, -1, 0), Vector3d(1, -1, 0), Vector3d(0, 1, 0)}});
    Transform(*mesh, Vector3d(3, 3, 3), Vector3d(0, 0, 0), Vector3d(0, 0, 6));
    qel::TraceThreadData thread(nullptr);
    // A direction of length 2: depths are in units of it.
    const qel::Ray ray(nullptr, Vector3d(0.5, 0, 0), Vector3d(0, 0, 2));
    const std::vector<Intersection> hits = AllHits(*mesh, ray, thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 3.0, 1e-9);
    ExpectNear(hits[0].IPoint, Vector3d(0.5, 0, 6), 1e-9, "hit point");
    EXPECT_EQ(thread.Stats()[qel::StatMeshTests].value(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatMeshSucceeded].value(), 1u);
}

TEST(Mesh, SurfacesStopAtTheNearestBoxSolidsGiveEveryHit)
{
    // Ten sheets behind one another, each of many triangles.
    std::vector<Corners> sheets;
    for (int k = 0; k < 10; ++k)
    {
        // Each sheet has 4 * 4 * 2 = 32 triangles, and the sheets lie at z = 0, 0.5 and so on to
        // 4.5.
        const std::vector<Corners> sheet = SheetTriangles(4, 0.5 * k);
        sheets.insert(sheets.end(), sheet.begin(), sheet.end());
    }
    qel::TraceThreadData thread(nullptr);
    // (0.1, 0.3) lies off the grid lines and the diagonals, so each sheet is met once and ten hits
    // are the full number. The first sheet is at depth 1.
    const qel::Ray ray = MakeRay(Vector3d(0.1, 0.3, -1), Vector3d(0, 0, 1));
    struct Case
    {
        const char* what;
        Vector3d inside;
        bool hierarchy;
        bool every;
    };
    const Case cases[] = {
        {"surface with tree", Vector3d(), true, false},
        {"surface without tree", Vector3d(), false, true},
        {"solid with tree", Vector3d(0, 0, 1), true, true},
    };
    for (const Case& c : cases)
    {
        MeshPtr mesh = BuildMesh(sheets, c.inside, c.hierarchy);
        const std::vector<double> depths = Depths(AllHits(*mesh, ray, thread));
        ASSERT_FALSE(depths.empty()) << c.what;
        EXPECT_DOUBLE_EQ(depths.front(), 1.0) << c.what;
        if (c.every)
            EXPECT_EQ(depths.size(), 10u) << c.what;
        else
            EXPECT_LT(depths.size(), 10u) << c.what << ": the walk stops once no box can be nearer";
    }
}

TEST(Mesh, TheSameRayAskedAgainGetsTheSameHitsAndCounts)
{
    // A surface stops early, a solid sphere gives its two hits, ten solid
    // sheets give more hits than a thread remembers; the last ray misses.
    std::vector<Corners> sheets;
    for (int k = 0; k < 10; ++k)
    {
        const std::vector<Corners> sheet = SheetTriangles(3, 0.5 * k);
        sheets.insert(sheets.end(), sheet.begin(), sheet.end());
    }
    struct Case
    {
        const char* what;
        MeshPtr mesh;
    };
    Case cases[] = {
        {"surface", BuildMesh(SheetTriangles(6, 0.2, 0.3))},
        {"solid", BuildMesh(SphereTriangles(Vector3d(0, 0, 0.5), 0.9, 8, 10), Vector3d(0.2, 0.3, 0.9))},
        {"many hits", BuildMesh(sheets, Vector3d(0, 0, 1))},
    };
    // The first ray meets all three meshes. The second passes at x = y = 5, far outside them, so
    // that a repeated miss is covered too.
    const qel::Ray rays[] = {MakeRay(Vector3d(0.13, 0.21, -1), Vector3d(0.05, 0.02, 1)),
                             MakeRay(Vector3d(5, 5, -1), Vector3d(0, 0, 1))};
    const qel::IntStatsIndex counted[] = {qel::StatMeshTests, qel::StatMeshSucceeded, qel::StatRootsTested,
                                          qel::StatBoundingBoxTests, qel::StatBoundingBoxSucceeded};
    for (Case& c : cases)
    {
        for (const qel::Ray& ray : rays)
        {
            // One thread is asked once and supplies the reference; the other is asked twice, so an
            // answer it has remembered can be compared with a freshly computed one.
            qel::TraceThreadData once(nullptr), twice(nullptr);
            const std::vector<Intersection> expected = AllHits(*c.mesh, ray, once);
            for (int ask = 0; ask < 2; ++ask)
            {
                bool found = false;
                const std::vector<Intersection> hits = AllHits(*c.mesh, ray, twice, &found);
                EXPECT_EQ(found, !expected.empty()) << c.what << ", ask " << ask;
                ASSERT_EQ(hits.size(), expected.size()) << c.what << ", ask " << ask;
                for (std::size_t i = 0; i < hits.size(); ++i)
                {
                    EXPECT_EQ(hits[i].Depth, expected[i].Depth) << c.what << ", ask " << ask;
                    EXPECT_EQ(hits[i].IPoint, expected[i].IPoint) << c.what << ", ask " << ask;
                    EXPECT_EQ(hits[i].ShapeData, expected[i].ShapeData) << c.what << ", ask " << ask;
                    EXPECT_EQ(hits[i].Object, c.mesh.get()) << c.what << ", ask " << ask;
                }
            }
            // An answer given from memory must still add to the statistics as if the work had been
            // done, so after two asks each counter stands at exactly twice the reference.
            for (qel::IntStatsIndex index : counted)
                EXPECT_EQ(twice.Stats()[index].value(), 2 * once.Stats()[index].value())
                    << c.what << ", counter " << int(index);
        }
    }

    // A mesh moved in place between two asks answers for where it is now.
    MeshPtr mesh = BuildMesh(SheetTriangles(4, 0.0));
    qel::TraceThreadData thread(nullptr);
    const qel::Ray ray = MakeRay(Vector3d(0.3, 0.1, -2), Vector3d(0, 0, 1));
    ASSERT_EQ(Depths(AllHits(*mesh, ray, thread)), std::vector<double>{2.0});
    // The same mesh, ray and thread, with the sheet moved 0.5 further away. Repeating a remembered
    // answer would give 2.0 again, so a change of the transform must make it void.
    Transform(*mesh, Vector3d(1, 1, 1), Vector3d(0, 0, 0), Vector3d(0, 0, 0.5));
    EXPECT_EQ(Depths(AllHits(*mesh, ray, thread)), std::vector<double>{2.5});
}

TEST(Mesh, RayThroughASharedEdgeMeetsBothTriangles)
{
    MeshPtr mesh = BuildMesh({{Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)},
                              {Vector3d(1, 0, 0), Vector3d(1, 1, 0), Vector3d(0, 1, 0)}},
                             Vector3d(), false);
    qel::TraceThreadData thread(nullptr);
    // (0.5, 0.5) lies on the edge from (1, 0) to (0, 1) that both triangles have. Points on an
    // edge count as hits, so the ray cannot slip between neighbouring faces; the price is two hits
    // at the same depth.
    const std::vector<Intersection> hits = AllHits(*mesh, MakeRay(Vector3d(0.5, 0.5, -2), Vector3d(0, 0, 1)), thread);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_DOUBLE_EQ(hits[0].Depth, 2.0);
    EXPECT_DOUBLE_EQ(hits[1].Depth, 2.0);
    EXPECT_NE(hits[0].ShapeData, hits[1].ShapeData);
}

TEST(Mesh, InsideNeedsAnInsideVector)
{
    qel::TraceThreadData thread(nullptr);
    const Vector3d centre(0, 0, 0), far(5, 0, 0);
    struct Case
    {
        const char* what;
        Vector3d inside;
        bool inverted;
        bool atCentre, atFar;
    };
    // Inversion swaps the answers of a solid. Without an inside vector the result is false
    // everywhere, even when inverted, so inverting a surface does not turn all space into its
    // inside.
    const Case cases[] = {
        {"solid", Vector3d(0.2, 0.5, 0.7), false, true, false},
        {"inverted solid", Vector3d(0.2, 0.5, 0.7), true, false, true},
        {"surface", Vector3d(), false, false, false},
        {"inverted surface", Vector3d(), true, false, false},
    };
    for (const Case& c : cases)
    {
        for (bool hierarchy : {true, false})
        {
            MeshPtr mesh = BuildMesh(SphereTriangles(centre, 1, 6, 8), c.inside, hierarchy);
            if (c.inverted)
                mesh->Invert();
            EXPECT_EQ(mesh->Inside(centre, &thread), c.atCentre) << c.what << ", tree " << hierarchy;
            EXPECT_EQ(mesh->Inside(far, &thread), c.atFar) << c.what << ", tree " << hierarchy;
        }
    }
}

TEST(Mesh, AClippingMeshTestedDuringAWalkLeavesTheWalkIntact)
{
    // A solid pair of sheets (every hit wanted) clipped by a solid mesh
    // sphere: each hit's clipping test walks the sphere's tree on the same
    // thread while the sheets' walk is still in progress.
    std::vector<Corners> sheets = SheetTriangles(6, 0.0);
    const std::vector<Corners> second = SheetTriangles(6, 0.25);
    sheets.insert(sheets.end(), second.begin(), second.end());
    MeshPtr clipped = BuildMesh(sheets, Vector3d(0, 0, 1));
    MeshPtr clip = BuildMesh(SphereTriangles(Vector3d(0, 0, 0.1), 0.8, 8, 12), Vector3d(0.3, 0.4, 0.8));
    // Ownership passes to the clipped mesh, hence the release; the raw pointer taken below is
    // valid as long as that mesh lives.
    clipped->ClippingObjects.push_back(clip.release());

    qel::TraceThreadData thread(nullptr);
    const qel::ObjectBase* sphere = clipped->ClippingObjects[0];
    // Off the squares' diagonals, so that each sheet is met once.
    for (double x = -0.93; x < 1; x += 0.1)
    {
        for (double y = -0.96; y < 1; y += 0.1)
        {
            const qel::Ray ray = MakeRay(Vector3d(x, y, -1), Vector3d(0, 0, 1));
            std::size_t expected = 0;
            // Counts the sheets, at z = 0 and 0.25, whose point lies inside the sphere: two near
            // its centre and none in the corners of the square. Asking the sphere directly gives
            // the answer that the nested walk must reproduce; if that walk overwrote the outer
            // one's queue, hits would be lost or repeated.
            for (double z : {0.0, 0.25})
                expected += sphere->Inside(Vector3d(x, y, z), &thread);
            EXPECT_EQ(AllHits(*clipped, ray, thread).size(), expected) << x << ", " << y;
        }
    }
    // Both the outer walk and the nested ones must have given the thread's queue back.
    EXPECT_FALSE(thread.bboxQueueBusy);
}

TEST(Mesh, BoundsAreTheCornersBox)
{
    MeshPtr mesh = BuildMesh({{Vector3d(-1, 2, 0), Vector3d(3, -1, 1), Vector3d(0, 0, -2)}});
    // The smallest and largest corner values are (-1, -1, -2) and (3, 2, 1), so the size is (4, 3,
    // 3). These small whole numbers are exact in single precision, which permits comparison
    // without a tolerance. With one triangle, its own box must equal that of the mesh.
    EXPECT_EQ(mesh->BBox.Lower, qel::BBoxVector3d(-1, -1, -2));
    EXPECT_EQ(mesh->BBox.Size, qel::BBoxVector3d(4, 3, 3));
    qel::BoundingBox box;
    mesh->Compute_Triangle_BBox(mesh->SharedData->Triangles[0], box);
    EXPECT_EQ(box.Lower, mesh->BBox.Lower);
    EXPECT_EQ(box.Size, mesh->BBox.Size);
}
