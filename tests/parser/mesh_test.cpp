// The mesh and mesh2 statements: shared corners, dropped and kept faces,
// smooth and flat triangles, per-triangle textures, the defaults of the
// mesh2 index blocks, the inside vector, the warnings and the located errors
// of bad counts and indices; and a mesh used by the mesh camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/render/camera.h"
#include "core/shape/mesh.h"
#include "core/shape/object.h"
#include "parser/scenetesthelpers.h"

namespace
{

using parsertest::ParseObject;

/// One mesh statement through the object dispatcher; warnings compared as
/// the console cleans them.
struct ParsedMesh : parsertest::ParsedObject
{
    // Callers assert that the parse succeeded before they use the result, since a failed statement
    // leaves no mesh to inspect.
    qel::Mesh* mesh() const { return As<qel::Mesh>(); }
    // Matches a whole message and not a part of it. The expected text is cleaned in the same way
    // as the recorded ones, so callers can pass it as the parser words it.
    bool Warned(const std::string& text) const
    {
        for (const std::string& w : warnings)
            if (w == parsertest::Cleaned(text))
                return true;
        return false;
    }
};

ParsedMesh Parse_Mesh_Text(const std::string& text)
{
    // The braces initialise the base part directly, which works only while ParsedMesh is an
    // aggregate. Adding a constructor to the struct would break this line.
    return {parsertest::Parse_Object_Statement(text)};
}

// A triangle of a mesh statement accepts texture identifiers but no inline texture, so the
// textures must be declared first. The text ends with a line feed and moves whatever follows down
// by three lines, which matters to a test that checks error lines.
const char* const kTextures = "#declare T1 = texture { pigment { rgb x } }\n"
                              "#declare T2 = texture { pigment { rgb y } }\n"
                              "#declare T3 = texture { pigment { rgb z } }\n";

} // namespace

TEST(MeshStatement, SharedCornersAreStoredOnce)
{
    // The two triangles name six corners, but x and y occur in both, which leaves the four
    // vertices 0, x, y and <1,1,0>.
    const ParsedMesh parsed = Parse_Mesh_Text("mesh { triangle { 0, x, y } triangle { x, <1, 1, 0>, y } }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    qel::Mesh* mesh = parsed.mesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->SharedData->TriangleCount, 2);
    EXPECT_EQ(mesh->SharedData->VertexCount, 4);
    // Both faces lie in the plane z = 0: one face normal, stored once.
    EXPECT_EQ(mesh->SharedData->NormalCount, 1);
    // No UV vectors are given, yet one entry is stored, which serves as the default for corners
    // without their own.
    EXPECT_EQ(mesh->SharedData->UVCount, 1);
    // The hierarchy is on unless the statement turns it off, and the bounding tree is already
    // built when the parse ends.
    EXPECT_TRUE(mesh->HasFlag(qel::HierarchyFlag));
    EXPECT_NE(mesh->SharedData->Tree, nullptr);
    EXPECT_FALSE(mesh->HasInsideVector);
    // Without an inside vector the mesh has no interior, so it counts as a patch.
    EXPECT_NE(mesh->TypeBits & qel::PatchObjectType, 0);
    EXPECT_NEAR(mesh->BBox.Size[0], 1.0f, 1e-6f);
    EXPECT_NEAR(mesh->BBox.Size[1], 1.0f, 1e-6f);
}

TEST(MeshStatement, DegenerateTrianglesAreDroppedSilently)
{
    // The corners 0, x and 2*x lie on one line, so the second triangle has no area.
    const ParsedMesh kept = Parse_Mesh_Text("mesh { triangle { 0, x, y } triangle { 0, x, 2*x } }");
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.mesh()->SharedData->TriangleCount, 1);
    EXPECT_TRUE(kept.warnings.empty());

    const ParsedMesh none = Parse_Mesh_Text("\nmesh { triangle { 0, x, 2*x uv_vectors <0,0>, <1,0>, <1,1> } }");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "No triangles in triangle mesh.");
    EXPECT_EQ(none.errorLine, 2);
}

TEST(MeshStatement, SmoothTrianglesWithEqualNormalsAreFlat)
{
    // Each corner is followed by its normal. The first triangle has z at every corner, while the
    // second has y, x and z.
    const ParsedMesh flat =
        Parse_Mesh_Text("mesh { smooth_triangle { 0, z, x, z, y, z } smooth_triangle { 0, y, x, x, y, z } }");
    ASSERT_TRUE(flat.ok) << flat.error;
    const qel::MeshSharedData& data = *flat.mesh()->SharedData;
    ASSERT_EQ(data.TriangleCount, 2);
    EXPECT_EQ(data.Triangles[0].Smooth, 0u);
    // A triangle found flat keeps no vertex normals, and -1 marks the unused index. Code must test
    // Smooth before it uses these indices to look up a normal.
    EXPECT_EQ(data.Triangles[0].NormalIndex1, -1);
    EXPECT_EQ(data.Triangles[1].Smooth, 1u);
    EXPECT_GE(data.Triangles[1].NormalIndex1, 0);
}

TEST(MeshStatement, ZeroNormalIsReplacedWithOneWarning)
{
    // Three normals are zero, one in the first triangle and two in the second. Each is replaced,
    // but the warning is given once for the whole mesh.
    const ParsedMesh parsed =
        Parse_Mesh_Text("mesh { smooth_triangle { 0, 0, x, z, y, z } smooth_triangle { 0, 0, x, 0, y, y } }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.warnings.size(), 1u);
    EXPECT_TRUE(parsed.Warned("Normal vector in mesh cannot be zero - changing it to <1,0,0>."));
}

TEST(MeshStatement, TrianglesTexturesAndTexturedFlag)
{
    // The three triangles cover the three ways to give textures: a single identifier, a list with
    // one texture for each corner, and a repeated item.
    const ParsedMesh all = Parse_Mesh_Text(std::string(kTextures) +
                                           "mesh { triangle { 0, x, y texture { T1 } }\n"
                                           "       triangle { x, y, <1,1,0> texture_list { T1, T2, T3 } }\n"
                                           "       triangle { 0, x, z texture { T2 } texture { T1 } } }");
    ASSERT_TRUE(all.ok) << all.error;
    qel::Mesh* mesh = all.mesh();
    // Six references to textures end up as three entries, because a repeated identifier reuses the
    // entry it already has.
    EXPECT_EQ(mesh->Textures.size(), 3u);
    EXPECT_NE(mesh->TypeBits & qel::TexturedObjectType, 0);
    EXPECT_TRUE(mesh->HasFlag(qel::MultiTextureFlag));
    const qel::MeshTriangle& listed = mesh->SharedData->Triangles[1];
    EXPECT_EQ(listed.ThreeTextures, 1u);
    // The last "texture" item of a triangle wins.
    EXPECT_EQ(mesh->SharedData->Triangles[2].TextureIndex1, mesh->SharedData->Triangles[0].TextureIndex1);
    for (const qel::TextureListPtr& texture : mesh->Textures)
        EXPECT_NE(texture, nullptr);

    // One triangle without a texture is enough to keep the whole mesh from counting as textured,
    // even though the other one has its own.
    const ParsedMesh some =
        Parse_Mesh_Text(std::string(kTextures) + "mesh { triangle { 0, x, y texture { T1 } } triangle { 0, x, z } }");
    ASSERT_TRUE(some.ok) << some.error;
    EXPECT_EQ(some.mesh()->TypeBits & qel::TexturedObjectType, 0);
    // An index of -1 means that the triangle has no texture of its own, so it must not be used to
    // index the texture list.
    EXPECT_EQ(some.mesh()->SharedData->Triangles[1].TextureIndex1, -1);
}

TEST(MeshStatement, InsideVectorMakesASolid)
{
    const ParsedMesh parsed = Parse_Mesh_Text("mesh { triangle { 0, x, y } inside_vector <0, 0, 2> }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    qel::Mesh* mesh = parsed.mesh();
    EXPECT_TRUE(mesh->HasInsideVector);
    // With an inside vector the mesh can tell inside from outside, so the patch bit is cleared.
    EXPECT_EQ(mesh->TypeBits & qel::PatchObjectType, 0);
    // The vector is stored with unit length: <0, 0, 2> becomes <0, 0, 1>.
    EXPECT_NEAR(mesh->SharedData->InsideVector[2], 1.0, 1e-12);
}

TEST(MeshStatement, IdentifierIsCopiedAndHierarchyCanBeTurnedOff)
{
    // An identifier may open the block and be followed by modifiers, as in other object
    // statements. The flag itself is checked on the second mesh.
    const ParsedMesh parsed =
        Parse_Mesh_Text("#declare M = mesh { triangle { 0, x, y } }\nmesh { M hierarchy off translate x }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_NE(parsed.mesh(), nullptr);

    const ParsedMesh flat = Parse_Mesh_Text("mesh { triangle { 0, x, y } hierarchy off }");
    ASSERT_TRUE(flat.ok) << flat.error;
    EXPECT_FALSE(flat.mesh()->HasFlag(qel::HierarchyFlag));
}

TEST(Mesh2Statement, ArraysFacesAndDefaultIndices)
{
    // The counts of normals and UV vectors both equal the four vertices, which is what allows the
    // statement to leave out normal_indices and uv_indices.
    const ParsedMesh parsed = Parse_Mesh_Text("mesh2 {\n"
                                              "  vertex_vectors { 4, 0, x, y, <1,1,0> }\n"
                                              "  normal_vectors { 4, z, z, <0,0.1,1>, z }\n"
                                              "  uv_vectors { 4, <0,0>, <1,0>, <0,1>, <1,1> }\n"
                                              "  face_indices { 2, <0,1,2>, <1,3,2> }\n"
                                              "}");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const qel::MeshSharedData& data = *parsed.mesh()->SharedData;
    EXPECT_EQ(data.VertexCount, 4);
    EXPECT_EQ(data.TriangleCount, 2);
    // Four vertex normals, then one face normal per face.
    EXPECT_EQ(data.NormalCount, 6);
    // Face normals follow the vertex normals in the same array, so face 0 gets index 4 and face 1
    // gets index 5. Both faces lie in the plane z = 0, yet their normals are not merged here,
    // unlike those of the mesh statement.
    EXPECT_EQ(data.Triangles[0].FaceNormalIndex, 4);
    EXPECT_EQ(data.Triangles[1].FaceNormalIndex, 5);
    // Face 0 uses the normals 0, 1 and 2, and the third differs from the other two, so the face
    // stays smooth.
    EXPECT_EQ(data.Triangles[0].Smooth, 1u);
    // The normals were read as unit vectors.
    EXPECT_NEAR(qel::Vector3d(data.Normals[2][0], data.Normals[2][1], data.Normals[2][2]).length(), 1.0, 1e-6);
    // Without uv_indices the UV indices are the vertex indices (up to the
    // order that the set-up may exchange).
    for (int f = 0; f < 2; ++f)
    {
        const qel::MeshTriangle& t = data.Triangles[f];
        // A sum does not depend on the order of the corners. For face 1 the vertex indices 1, 3
        // and 2 give 6 however they are exchanged.
        EXPECT_EQ(t.UVIndex1 + t.UVIndex2 + t.UVIndex3, t.VertexIndex1 + t.VertexIndex2 + t.VertexIndex3);
        EXPECT_EQ(t.NormalIndex1 + t.NormalIndex2 + t.NormalIndex3, t.VertexIndex1 + t.VertexIndex2 + t.VertexIndex3);
    }
    EXPECT_EQ(parsed.mesh()->TypeBits & qel::TexturedObjectType, 0);
}

TEST(Mesh2Statement, WithoutUVVectorsEveryUVIndexIsZero)
{
    const ParsedMesh parsed = Parse_Mesh_Text("mesh2 { vertex_vectors { 3, 0, x, y } face_indices { 1, <0,1,2> } }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const qel::MeshSharedData& data = *parsed.mesh()->SharedData;
    // The single default entry makes index 0 valid for each corner.
    EXPECT_EQ(data.UVCount, 1);
    EXPECT_EQ(data.Triangles[0].UVIndex1, 0);
    EXPECT_EQ(data.Triangles[0].UVIndex2, 0);
    EXPECT_EQ(data.Triangles[0].UVIndex3, 0);
    // No normal vectors were given, so the face is flat.
    EXPECT_EQ(data.Triangles[0].Smooth, 0u);
}

TEST(Mesh2Statement, FacesWithoutAreaAreKept)
{
    // The mesh statement drops a triangle with these corners, but here it must stay. The index
    // blocks that may follow are matched to the faces by count and position, so a missing face
    // would put them out of step.
    const ParsedMesh parsed =
        Parse_Mesh_Text("mesh2 { vertex_vectors { 3, 0, x, 2*x } face_indices { 1, <0,1,2> } }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.mesh()->SharedData->TriangleCount, 1);
}

TEST(Mesh2Statement, TextureListAndIndicesAndExplicitIndexBlocks)
{
    // There are two normals and two UV vectors for four vertices, so both need explicit index
    // blocks. The first face is followed by one texture index and the second by three, one for
    // each corner. A comma between the entries of the texture list is optional, as the last two
    // show.
    const ParsedMesh parsed = Parse_Mesh_Text("mesh2 {\n"
                                              "  vertex_vectors { 4, 0, x, y, <1,1,0> }\n"
                                              "  normal_vectors { 2, z, <0,1,1> }\n"
                                              "  uv_vectors { 2, <0,0>, <1,1> }\n"
                                              "  texture_list { 3, texture { pigment { rgb x } },\n"
                                              "                 texture { pigment { rgb y } } texture { } }\n"
                                              "  face_indices { 2, <0,1,2>, 0, <1,3,2>, 0, 1, 2 }\n"
                                              "  uv_indices { 2, <0,1,1>, <1,1,0> }\n"
                                              "  normal_indices { 1, <0,0,1> }\n"
                                              "  inside_vector x inside_vector y\n"
                                              "}");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    qel::Mesh* mesh = parsed.mesh();
    const qel::MeshSharedData& data = *mesh->SharedData;
    EXPECT_EQ(mesh->Textures.size(), 3u);
    EXPECT_NE(mesh->TypeBits & qel::TexturedObjectType, 0);
    EXPECT_EQ(data.Triangles[0].ThreeTextures, 0u);
    EXPECT_EQ(data.Triangles[1].ThreeTextures, 1u);
    // The indices <0,0,1> pick two different normals, so the first face is smooth.
    EXPECT_EQ(data.Triangles[0].Smooth, 1u);
    EXPECT_EQ(data.Triangles[1].Smooth, 0u); // beyond the normal-indexed faces
    // The two vertex normals are followed by one face normal for each of the two faces.
    EXPECT_EQ(data.NormalCount, 4);
    EXPECT_TRUE(mesh->HasInsideVector);
    EXPECT_NEAR(data.InsideVector[1], 1.0, 1e-12); // the last one wins
}

TEST(Mesh2Statement, DuplicateArrayBlocksWarnAndTheLastIsUsed)
{
    // The first vertex block holds a single vertex, so the face <0,1,2> is in range only if the
    // second block is the one in use. The single UV vector needs no uv_indices, unlike two or more
    // that do not match the vertex count.
    const ParsedMesh parsed = Parse_Mesh_Text("mesh2 { vertex_vectors { 1, 0 } vertex_vectors { 3, 0, x, y }\n"
                                              "        normal_vectors { 1, 0 } normal_vectors { 3, z, z, z }\n"
                                              "        uv_vectors { 1, 0 } uv_vectors { 1, <1, 1> }\n"
                                              "        face_indices { 1, <0,1,2> } }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.mesh()->SharedData->VertexCount, 3);
    EXPECT_TRUE(parsed.Warned("Duplicate vertex_vectors block; ignoring previous block."));
    EXPECT_TRUE(parsed.Warned("Duplicate normal_vectors block; ignoring previous block."));
    EXPECT_TRUE(parsed.Warned("Duplicate uv_vectors block; ignoring previous block."));
    // The zero normal stands in the block that is later replaced. It still causes the warning,
    // because a block is read and checked before a duplicate can discard it.
    EXPECT_TRUE(parsed.Warned("Normal vector in mesh2 cannot be zero - changing it to <1,0,0>."));
}

TEST(MeshStatements, BadInputIsALocatedError)
{
    // These prefixes have valid vertex indices from 0 to 2 and from 0 to 3, which the rows below
    // overstep by one at either end.
    const std::string v3 = "vertex_vectors { 3, 0, x, y } ";
    const std::string v4 = "vertex_vectors { 4, 0, x, y, z } ";
    // Each row pairs a statement with the exact error. The index limits are tested at their edges,
    // such as index 2 in a list of two textures. A texture index is also out of range when there
    // is no list. The number of uv_indices must equal the number of faces, while normal_indices
    // may be fewer but not more.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"mesh { }", "No triangles in triangle mesh."},
        {"mesh { triangle { 0, x, y texture { pigment { rgb 1 } } } }",
         "Expected 'texture identifier', pigment found instead"},
        {"mesh2 { vertex_vectors { 0 } }", "No vertices in triangle mesh."},
        {"mesh2 { face_indices { 1, <0,1,2> } }", "Vertex vectors not found in mesh2"},
        {"mesh2 { " + v3 + "}", "Expected 'face_indices', } found instead"},
        {"mesh2 { " + v3 + "face_indices { 0 } }", "No triangles in triangle mesh."},
        {"mesh2 { " + v4 + "face_indices { 1, <0,1,4> } }", "Mesh face index out of range."},
        {"mesh2 { " + v4 + "face_indices { 1, <-1,1,2> } }", "Mesh face index out of range."},
        {"mesh2 { " + v3 + "texture_list { 2, texture { }, texture { } } face_indices { 1, <0,1,2>, 2 } }",
         "Texture index out of range in mesh2."},
        {"mesh2 { " + v3 + "face_indices { 1, <0,1,2>, 0 } }", "Texture index out of range in mesh2."},
        {"mesh2 { " + v3 + "texture_list { 1, pigment { } } }", "Expected 'texture', pigment found instead"},
        {"mesh2 { " + v3 + "normal_vectors { 3, z, z, z } face_indices { 1, <0,1,2> } normal_indices { 2, <0,1,2>, <0,1,2> } }",
         "Number of normal indices cannot be more than the number of faces."},
        {"mesh2 { " + v3 + "normal_vectors { 3, z, z, z } face_indices { 1, <0,1,2> } normal_indices { 1, <0,1,3> } }",
         "Mesh normal index out of range."},
        {"mesh2 { " + v3 + "normal_vectors { 3, z, z, z } face_indices { 1, <0,1,2> } normal_indices { 1, 0 } "
                           "normal_indices { 1, 0 } }",
         "Only one normal_indices section is allowed in mesh2"},
        {"mesh2 { " + v3 + "face_indices { 2, <0,1,2>, <0,2,1> } uv_indices { 1, 0 } }",
         "Number of uv indices must equal number of faces."},
        {"mesh2 { " + v3 + "face_indices { 1, <0,1,2> } uv_indices { 1, <0,0,1> } }", "Mesh UV index out of range."},
        {"mesh2 { " + v3 + "face_indices { 1, <0,1,2> } uv_indices { 1, 0 } uv_indices { 1, 0 } }",
         "Only one uv_indices section is allowed in mesh2"},
        {"mesh2 { " + v3 + "uv_vectors { 2, 0, 1 } face_indices { 1, <0,1,2> } }",
         "Missing uv_indicies section in mesh2."},
        {"mesh2 { " + v4 + "normal_vectors { 3, z, z, z } face_indices { 1, <0,1,2> } }",
         "Missing normal_indicies section in mesh2."},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.first);
        const ParsedMesh parsed = Parse_Mesh_Text("\n\n" + row.first);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error, row.second);
        EXPECT_EQ(parsed.errorLine, 3);
    }
}

TEST(MeshStatements, Mesh2WithVertexCountOfNormalsNeedsNoIndices)
{
    // Four normals for four vertices let the face use its vertex indices for its normals too. With
    // three normals the same vertices give the missing section error listed above. The face takes
    // z, y and x, which differ, so it is smooth.
    const ParsedMesh parsed = Parse_Mesh_Text("mesh2 { vertex_vectors { 4, 0, x, y, z } normal_vectors { 4, z, y, x, z }"
                                              " face_indices { 1, <0,1,2> } }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.mesh()->SharedData->Triangles[0].Smooth, 1u);
}

TEST(MeshStatements, MeshCameraTakesMeshes)
{
    const parsertest::SceneOutcome outcome =
        parsertest::ParseScene("#version 3.7;\n"
                               "camera { mesh_camera { 1 0 mesh { triangle { 0, x, y } } "
                               "mesh2 { vertex_vectors { 3, 0, x, y } face_indices { 1, <0,1,2> } } } }\n"
                               "sphere { 0, 1 }\n");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Both kinds of mesh statement are accepted side by side, and each adds one entry to the list
    // of the camera.
    EXPECT_EQ(outcome.scene->ParsedCamera.Meshes.size(), 2u);
}
