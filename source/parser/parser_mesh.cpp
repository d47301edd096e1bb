// The triangle mesh statements:
//   mesh { triangle { corner, corner, corner [uv_vectors uv, uv, uv]
//                     [texture { identifier }] [texture_list { t1, t2, t3 }] }
//          smooth_triangle { corner, normal, corner, normal, corner, normal
//                            [uv_vectors ...] [textures as above] }
//          ... [inside_vector direction] modifiers }
//   mesh2 { vertex_vectors { n, v... } [normal_vectors { n, v... }]
//           [uv_vectors { n, uv... }] [texture_list { n, texture {...}... }]
//           face_indices { n, <a, b, c> [, t1 [, t2, t3]]... }
//           [normal_indices { n, <a, b, c>... }] [uv_indices { n, <a, b, c>... }]
//           [inside_vector direction] modifiers }
// Commas are optional. "mesh" shares equal corners, normals and UV vectors
// through the mesh's hashing tables and drops triangles without area;
// "mesh2" takes its arrays as written and keeps every face. Without an
// inside vector the mesh is a patch (no inside).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/safemath.h"
#include "core/material/texture.h"
#include "core/shape/mesh.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

// Owns a shape while its statement is parsed, so an error frees it; release() hands it on to the
// modifier parser.
template <class T> using ShapeHolder = std::unique_ptr<T, ObjectDeleter>;

/// First capacities of the working arrays of a "mesh" statement.
constexpr std::int32_t kFirstVectorCapacity = 256;
// Parse_Mesh doubles this each time the array is full: 256, 512, 1024 and so on.
constexpr std::int32_t kFirstTriangleCapacity = 256;
constexpr std::int32_t kFirstTextureCapacity = 16;
/// The triangle array of a "mesh" may not grow past this capacity.
constexpr std::int32_t kMaxTriangleCapacity = 0x3FFFFFFE;
/// Counts of "mesh2" blocks reserve at most this many entries ahead of the
/// data, so that a huge count alone allocates nothing.
constexpr std::int32_t kMaxReserve = 1 << 16;

// Limit for each component on its own, not for the length of the vector.
constexpr double kZeroComponent = 1.0e-10;
// Compared with a squared distance, so it stands for a difference of about 1e-5 in length.
constexpr double kSameNormal = 1.0e-10;

bool Is_Zero_Vector(const Vector3d& v)
{
    return std::fabs(v[0]) < kZeroComponent && std::fabs(v[1]) < kZeroComponent && std::fabs(v[2]) < kZeroComponent;
}

// With d of length 0.001 the dot product is 1e-6 and the vectors differ; with length 0.000001 it
// is 1e-12 and they count as equal.
bool Differ(const Vector3d& a, const Vector3d& b)
{
    const Vector3d d = a - b;
    return dot(d, d) > kSameNormal;
}

// Widens the stored floats to double, so later calculations start from the rounded values that the
// mesh really keeps.
Vector3d To_Vector(const MeshVector& v)
{
    return Vector3d(double(v[0]), double(v[1]), double(v[2]));
}

/// The working arrays of a "mesh" statement, grown by the mesh's hashing
/// services, freed when the statement ends; the texture slots hold one
/// reference each.
struct MeshWorkArrays
{
    // Each count, its capacity and its array belong together. The hashing calls receive all three
    // and may change them, so nothing else should resize an array or keep a pointer into it.
    std::int32_t vertexCount = 0, vertexCapacity = kFirstVectorCapacity;
    std::int32_t normalCount = 0, normalCapacity = kFirstVectorCapacity;
    std::int32_t uvCount = 0, uvCapacity = kFirstVectorCapacity;
    std::int32_t textureCount = 0, textureCapacity = kFirstTextureCapacity;
    std::unique_ptr<MeshVector[]> vertices{new MeshVector[kFirstVectorCapacity]};
    std::unique_ptr<MeshVector[]> normals{new MeshVector[kFirstVectorCapacity]};
    std::unique_ptr<MeshUVVector[]> uvs{new MeshUVVector[kFirstVectorCapacity]};
    std::unique_ptr<TextureListPtr[]> textures{new TextureListPtr[kFirstTextureCapacity]};

    MeshWorkArrays() = default;
    MeshWorkArrays(const MeshWorkArrays&) = delete;
    MeshWorkArrays& operator=(const MeshWorkArrays&) = delete;
};

// Copies `count` entries into an array of exactly that size, except that a count of 0 still
// allocates one entry, which is not filled from the source.
template <class T> std::unique_ptr<T[]> Copy_Array(const T* source, std::int32_t count)
{
    std::unique_ptr<T[]> copy(new T[std::size_t(std::max<std::int32_t>(count, 1))]);
    std::copy(source, source + count, copy.get());
    return copy;
}

template <class T> std::unique_ptr<T[]> Copy_Array(const std::vector<T>& source)
{
    return Copy_Array(source.data(), std::int32_t(source.size()));
}

/// One triangle of a "mesh" with its corners, UV vectors, normals and
/// textures entered in the working arrays through the mesh's hashing
/// tables; a smooth item's normals are scaled to length 1 first. A triangle
/// without its own texture clears `allTextured`.
MeshTriangle Hash_Mesh_Triangle(Mesh& mesh, MeshWorkArrays& work, bool smoothItem, Vector3d corner[3],
                                Vector3d normal[3], const Vector2d uv[3], Texture_Struct* const textures[3],
                                bool& allTextured)
{
    // The hash tables of `mesh` must exist at this point, and the same `mesh` and `work` have to
    // be used for the whole statement, because the indices returned refer to the arrays in `work`.
    MeshTriangle triangle;
    Mesh::Clear_Triangle(triangle);
    triangle.VertexIndex1 = mesh.Mesh_Hash_Vertex(work.vertexCount, work.vertexCapacity, work.vertices, corner[0]);
    triangle.VertexIndex2 = mesh.Mesh_Hash_Vertex(work.vertexCount, work.vertexCapacity, work.vertices, corner[1]);
    triangle.VertexIndex3 = mesh.Mesh_Hash_Vertex(work.vertexCount, work.vertexCapacity, work.vertices, corner[2]);
    triangle.UVIndex1 = mesh.Mesh_Hash_UV(work.uvCount, work.uvCapacity, work.uvs, uv[0]);
    triangle.UVIndex2 = mesh.Mesh_Hash_UV(work.uvCount, work.uvCapacity, work.uvs, uv[1]);
    triangle.UVIndex3 = mesh.Mesh_Hash_UV(work.uvCount, work.uvCapacity, work.uvs, uv[2]);

    if (textures[0] != nullptr)
        triangle.TextureIndex1 =
            Mesh::Mesh_Hash_Texture(work.textureCount, work.textureCapacity, work.textures, textures[0]);
    else
    {
        // -1 marks a triangle without its own texture. One such triangle is enough to keep the
        // whole mesh from being flagged as textured.
        triangle.TextureIndex1 = -1;
        allTextured = false;
    }
    // Parse_Mesh_Textures delivers the second and third texture together, from a texture_list, so
    // ThreeTextures is set only for that form.
    if (textures[1] != nullptr || textures[2] != nullptr)
    {
        if (textures[1] != nullptr)
            triangle.TextureIndex2 =
                Mesh::Mesh_Hash_Texture(work.textureCount, work.textureCapacity, work.textures, textures[1]);
        if (textures[2] != nullptr)
            triangle.TextureIndex3 =
                Mesh::Mesh_Hash_Texture(work.textureCount, work.textureCapacity, work.textures, textures[2]);
        triangle.ThreeTextures = 1;
    }

    bool smooth = false;
    if (smoothItem)
    {
        // The normals must not be zero here, or this divides by zero; Parse_Mesh_Corners replaces
        // zero normals beforehand. The scaling changes the caller's array.
        for (int i = 0; i < 3; ++i)
            normal[i] /= normal[i].length();
        // Three equal normals bend nothing, so the triangle is treated as flat and no vertex
        // normals are stored. For example <0,1,0>, <0,2,0> and <0,1,0> are all equal after
        // scaling.
        smooth = Differ(normal[0], normal[1]) || Differ(normal[0], normal[2]);
        if (smooth)
        {
            triangle.NormalIndex1 =
                mesh.Mesh_Hash_Normal(work.normalCount, work.normalCapacity, work.normals, normal[0]);
            triangle.NormalIndex2 =
                mesh.Mesh_Hash_Normal(work.normalCount, work.normalCapacity, work.normals, normal[1]);
            triangle.NormalIndex3 =
                mesh.Mesh_Hash_Normal(work.normalCount, work.normalCapacity, work.normals, normal[2]);
        }
    }

    Vector3d faceNormal;
    // Setup_Triangle delivers the face normal, so it has to run before that normal can be hashed.
    // Flat and smooth triangles both store one, in the same array as the vertex normals.
    Mesh::Setup_Triangle(triangle, smooth, corner[0], corner[1], corner[2], faceNormal);
    triangle.FaceNormalIndex = mesh.Mesh_Hash_Normal(work.normalCount, work.normalCapacity, work.normals, faceNormal);
    return triangle;
}

/// The shared geometry of a finished "mesh", copied to its exact size.
void Store_Mesh_Geometry(Mesh& mesh, const MeshWorkArrays& work, const std::vector<MeshTriangle>& triangles)
{
    // Replaces the shared data as a whole, so this has to run before Set_Inside_Vector, which
    // writes its vector into that data.
    mesh.SharedData = std::make_shared<MeshSharedData>();
    MeshSharedData& data = *mesh.SharedData;
    data.VertexCount = work.vertexCount;
    data.Vertices = Copy_Array(work.vertices.get(), work.vertexCount);
    data.NormalCount = work.normalCount;
    data.Normals = Copy_Array(work.normals.get(), work.normalCount);
    data.UVCount = work.uvCount;
    data.UVs = Copy_Array(work.uvs.get(), work.uvCount);
    data.TriangleCount = std::int32_t(triangles.size());
    data.Triangles = Copy_Array(triangles);
}

/// Each copy of the mesh owns its own prepared copies of the textures.
void Prepare_Mesh_Textures(Mesh& mesh, const MeshWorkArrays& work)
{
    // Without textures the mesh keeps an empty list and MultiTextureFlag is not set.
    if (work.textureCount <= 0)
        return;
    mesh.Textures.reserve(std::size_t(work.textureCount));
    for (std::int32_t i = 0; i < work.textureCount; ++i)
    {
        // The slots in `work` share the textures of the identifiers, so they are cloned before
        // Post_Textures prepares them. Slot i must become entry i, because the triangles already
        // store these indices.
        mesh.Textures.push_back(Clone_Textures(work.textures[i].get()));
        Post_Textures(mesh.Textures.back().get());
    }
    mesh.Flags |= MultiTextureFlag;
}

/// The inside vector and the patch bit of a finished mesh.
void Set_Inside_Vector(Mesh* mesh, const Vector3d& inside)
{
    // A zero vector means that none was given: the type bits stay as they are, and the mesh has no
    // inside vector.
    if (Is_Zero_Vector(inside))
    {
        mesh->HasInsideVector = false;
        return;
    }
    // The vector is stored at length 1, so <0,0,5> becomes <0,0,1>. Dropping the patch bit goes
    // together with setting HasInsideVector.
    mesh->SharedData->InsideVector = inside.Normalized();
    mesh->TypeBits &= ~PatchObjectType;
    mesh->HasInsideVector = true;
}

/// The object modifiers, then the triangle tree (which "hierarchy" may
/// have turned off).
template <class Parse_Mods> ObjectBase* Finish_Mesh(Parse_Mods&& mods)
{
    // The modifiers run first because they can change the mesh settings the tree depends on. The
    // result is held by an owner meanwhile, so a failure while building the tree frees it.
    ObjectPtr result(mods());
    // The object returned by the modifiers is tested instead of assumed to be a Mesh; if it is
    // something else, no tree is built here.
    if (Mesh* mesh = dynamic_cast<Mesh*>(result.get()))
        mesh->Build_Triangle_Bounding_Tree();
    return result.release();
}

} // namespace

// --------------------------------------------------------------------------
// Triangle textures

TextureListPtr Parser::Parse_Mesh_Textures(TextureListPtr& second, TextureListPtr& third)
{
    // The output holders are emptied first and filled only at the end, so textures of an earlier
    // triangle cannot leak into this one.
    second.reset();
    third.reset();
    TextureListPtr first;
    TextureListPtr t2, t3;

    // One texture identifier between braces, with a reference of ours.
    const auto read_identifier = [this]()
    {
        Read_Token();
        if (Token.Token_Id != TEXTURE_IDENTIFIER_TOKEN)
            Expected_Token_Error(TEXTURE_IDENTIFIER_TOKEN);
        return Share_Textures(static_cast<Texture_Struct*>(Token.Data));
    };

    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == TEXTURE_TOKEN)
        {
            Parse_Begin();
            first = read_identifier();
            Parse_End();
        }
        else if (Token.Token_Id == TEXTURE_LIST_TOKEN)
        {
            Parse_Begin();
            // The list replaces a single texture read before it, since both write to `first`.
            first = read_identifier();
            Parse_Comma();
            t2 = read_identifier();
            Parse_Comma();
            t3 = read_identifier();
            Parse_End();
            break;
        }
        else
        {
            Unget_Token();
            break;
        }
    }

    second = std::move(t2);
    third = std::move(t3);
    return first;
}

// --------------------------------------------------------------------------
// mesh

ObjectBase* Parser::Parse_Mesh()
{
    Parse_Begin();
    // A copied object is returned at once; the triangle loop below is only for a mesh written out
    // in full.
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Mesh> mesh(new Mesh());
    MeshWorkArrays work;
    std::vector<MeshTriangle> triangles;
    std::int32_t triangleCapacity = kFirstTriangleCapacity;
    triangles.reserve(std::size_t(triangleCapacity));
    // Has to come before the first triangle, since each corner, normal and UV vector is looked up
    // in these tables.
    mesh->Create_Parse_Hash_Tables();

    // Zero stands for "not given", which is how Set_Inside_Vector reads it.
    Vector3d inside(0.0, 0.0, 0.0);
    bool allTextured = true;
    bool zeroNormalWarned = false;

    for (;;)
    {
        Read_Token();
        const int item = Token.Token_Id;
        if (item == INSIDE_VECTOR_TOKEN)
        {
            // It may stand between triangles and may be repeated; the last one counts.
            Parse_Vector(inside);
            continue;
        }
        if (item != TRIANGLE_TOKEN && item != SMOOTH_TRIANGLE_TOKEN)
        {
            // The first token that is no mesh item ends the list and is given back, so that the
            // object modifiers can read it.
            Unget_Token();
            break;
        }
        const bool smoothItem = item == SMOOTH_TRIANGLE_TOKEN;

        // The item's corners (and normals), UV vectors and textures.
        Parse_Begin();
        Vector3d corner[3], normal[3];
        Parse_Mesh_Corners(smoothItem, corner, normal, zeroNormalWarned);
        // Parse_Mesh_UV_Vectors leaves this array alone when there are no UV vectors, so these
        // zeros are the default.
        Vector2d uv[3] = {Vector2d(0.0, 0.0), Vector2d(0.0, 0.0), Vector2d(0.0, 0.0)};
        Parse_Mesh_UV_Vectors(uv);
        TextureListPtr t2, t3;
        // t1, t2 and t3 hold their references until the end of this pass, which keeps the raw
        // pointers passed to the hashing valid.
        const TextureListPtr t1 = Parse_Mesh_Textures(t2, t3);
        Parse_End();

        // A triangle without area is dropped.
        if (Mesh::Is_Degenerate_Triangle(corner[0], corner[1], corner[2]))
            continue;

        // The capacity is tested before it is doubled, so the product stays in range: 2^29 passes
        // and becomes 2^30, which still fits 32 bits, and the next full array ends in the error.
        if (std::int32_t(triangles.size()) >= triangleCapacity)
        {
            if (triangleCapacity > kMaxTriangleCapacity)
                Error("Too many triangles in triangle mesh.");
            triangleCapacity *= 2;
        }

        try
        {
            Texture_Struct* const textures[3] = {t1.get(), t2.get(), t3.get()};
            // A dropped triangle never gets here, so one without area and without texture does not
            // clear allTextured.
            triangles.push_back(Hash_Mesh_Triangle(*mesh, work, smoothItem, corner, normal, uv, textures, allTextured));
        }
        catch (const qel_base::Exception& e)
        {
            // The hashing limits, at the position of the triangle.
            if (e.frontendnotified())
                throw;
            // An exception that was already reported is passed on unchanged above; others become a
            // parse error with the same text.
            Error("%s", e.what());
        }
    }

    // The tables serve only to find equal entries while parsing; from here on the triangles use
    // plain indices.
    mesh->Destroy_Parse_Hash_Tables();
    // This also catches a mesh whose triangles were all dropped for having no area.
    if (triangles.empty())
        Error("No triangles in triangle mesh.");

    Store_Mesh_Geometry(*mesh, work, triangles);
    Set_Inside_Vector(mesh.get(), inside);
    Prepare_Mesh_Textures(*mesh, work);
    if (allTextured)
        mesh->TypeBits |= TexturedObjectType;

    // The box is computed once the shared geometry is in place and before the modifiers are
    // applied to the mesh.
    mesh->Compute_BBox();
    // release() runs inside the callback, so the holder keeps the mesh until the moment the
    // modifier parser takes it.
    return Finish_Mesh([&]() { return Parse_Object_Mods(mesh.release()); });
}

// Fills the three corners and, for a smooth item, the normals that alternate with them. `normal`
// is not written for a plain triangle and must not be relied on there.
inline void Parser::Parse_Mesh_Corners(bool smooth, Vector3d corner[3], Vector3d normal[3], bool& zeroNormalWarned)
{
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            Parse_Comma();
        Parse_Vector(corner[i]);
        if (smooth)
        {
            Parse_Comma();
            Parse_Vector(normal[i]);
            if (Is_Zero_Vector(normal[i]))
            {
                // Setting x is enough, because y and z are already below 1e-10. The normal can
                // then be divided by its length, and the warning appears once per mesh.
                normal[i][0] = 1.0;
                if (!zeroNormalWarned)
                {
                    Warning("Normal vector in mesh cannot be zero - changing it to <1,0,0>.");
                    zeroNormalWarned = true;
                }
            }
        }
    }
}

// Optional part of a triangle: without the keyword the token is given back and `uv` keeps the
// values set by the caller.
inline void Parser::Parse_Mesh_UV_Vectors(Vector2d uv[3])
{
    Read_Token();
    if (Token.Token_Id != UV_VECTORS_TOKEN)
    {
        Unget_Token();
        return;
    }
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            Parse_Comma();
        double value[2];
        Parse_UV_Vect(value);
        uv[i] = Vector2d(value[0], value[1]);
    }
}

// --------------------------------------------------------------------------
// mesh2

namespace
{

// Index vectors are checked against the array they index.
bool Mesh2_In_Range(const std::int32_t index[3], std::int32_t count)
{
    // With a count of 0 no index can pass, so naming an entry of an empty array is reported as out
    // of range.
    return index[0] >= 0 && index[1] >= 0 && index[2] >= 0 && index[0] < count && index[1] < count && index[2] < count;
}

// Clearing makes a repeated block replace the earlier one. The clamp turns a negative count into 0
// and limits the reservation to 65536 entries; larger arrays grow while they are read.
template <class Array> void Mesh2_Reserve(Array& array, std::int32_t count)
{
    array.clear();
    array.reserve(std::size_t(std::clamp<std::int32_t>(count, 0, kMaxReserve)));
}

} // namespace

// Leaves the block open, so the caller has to call Parse_End after the entries. The count may be
// zero or negative and is returned unchecked.
std::int32_t Parser::Parse_Mesh2_Count()
{
    // A block count: "{" count, optional comma.
    Parse_Begin();
    const std::int32_t count = qel_base::SaturateToInt32(Parse_Float());
    Parse_Comma();
    return count;
}

// Only converts the three components; each caller checks them against the size of its own array.
void Parser::Parse_Mesh2_Indices(std::int32_t index[3])
{
    // Index vectors are truncated to integers.
    Vector3d v;
    Parse_Vector(v);
    for (int i = 0; i < 3; ++i)
        index[i] = qel_base::SaturateToInt32(v[i]);
}

// Reads blocks until a token that starts none of them, which is given back. The result tells
// whether a vertex block was seen; Parse_Mesh2 reports a missing one later, after the texture
// list.
bool Parser::Parse_Mesh2_Arrays(std::vector<GenericVector3d<float>>& vertices,
                                std::vector<GenericVector3d<float>>& normals, std::vector<Vector2d>& uvs)
{
    bool haveVertices = false, haveNormals = false, haveUVs = false;
    bool zeroNormalWarned = false;

    // The arrays, in any order.
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == VERTEX_VECTORS_TOKEN)
        {
            if (haveVertices)
                Warning("Duplicate vertex_vectors block; ignoring previous block.");
            const std::int32_t count = Parse_Mesh2_Count();
            if (count < 1)
                Error("No vertices in triangle mesh.");
            Mesh2_Reserve(vertices, count);
            // The count decides how many entries are read, so too few or too many vectors in the
            // block end in a parse error.
            for (std::int32_t i = 0; i < count; ++i)
            {
                Vector3d v;
                Parse_Vector(v);
                Parse_Comma();
                vertices.push_back(MeshVector(float(v[0]), float(v[1]), float(v[2])));
            }
            Parse_End();
            haveVertices = true;
        }
        else if (Token.Token_Id == NORMAL_VECTORS_TOKEN)
        {
            if (haveNormals)
                Warning("Duplicate normal_vectors block; ignoring previous block.");
            // A count of zero or less is accepted and leaves the array empty, which later means
            // that the mesh has no vertex normals.
            const std::int32_t count = Parse_Mesh2_Count();
            Mesh2_Reserve(normals, count);
            for (std::int32_t i = 0; i < count; ++i)
            {
                Vector3d n;
                Parse_Vector(n);
                Parse_Comma();
                if (Is_Zero_Vector(n))
                {
                    n[0] = 1.0;
                    if (!zeroNormalWarned)
                    {
                        Warning("Normal vector in mesh2 cannot be zero - changing it to <1,0,0>.");
                        zeroNormalWarned = true;
                    }
                }
                // Unlike in "mesh", the normals are scaled while they are read, so Parse_Mesh2 can
                // compare the stored values directly when it looks for smooth faces.
                const double length = n.length();
                if (length != 0.0)
                    n /= length;
                normals.push_back(MeshVector(float(n[0]), float(n[1]), float(n[2])));
            }
            Parse_End();
            haveNormals = true;
        }
        else if (Token.Token_Id == UV_VECTORS_TOKEN)
        {
            if (haveUVs)
                Warning("Duplicate uv_vectors block; ignoring previous block.");
            const std::int32_t count = Parse_Mesh2_Count();
            Mesh2_Reserve(uvs, count);
            for (std::int32_t i = 0; i < count; ++i)
            {
                double value[2];
                Parse_UV_Vect(value);
                Parse_Comma();
                uvs.push_back(MeshUVVector(value[0], value[1]));
            }
            Parse_End();
            haveUVs = true;
        }
        else
        {
            Unget_Token();
            return haveVertices;
        }
    }

}

// Must run before the faces are read, since their texture indices are checked against the number
// of textures stored here. Without a list the token is given back and the mesh stays without
// textures.
void Parser::Parse_Mesh2_Texture_List(Mesh& meshRef)
{
    Mesh* mesh = &meshRef;
    // The texture list, each texture prepared at once; the mesh owns them.
    Read_Token();
    if (Token.Token_Id == TEXTURE_LIST_TOKEN)
    {
        const std::int32_t count = Parse_Mesh2_Count();
        if (count > 0)
        {
            // A large count reserves a bounded start; the rest grows as the
            // textures are really there.
            mesh->Textures.reserve(std::size_t(std::min<std::int32_t>(count, kMaxReserve)));
            for (std::int32_t i = 0; i < count; ++i)
            {
                Get_Expected_Token(TEXTURE_TOKEN);
                Parse_Begin();
                TextureListPtr texture = Parse_Texture();
                Parse_End();
                // The texture is prepared while the local holder still owns it and is then moved
                // into the mesh, so an error in between frees it.
                Post_Textures(texture.get());
                mesh->Textures.push_back(std::move(texture));
                Parse_Comma();
            }
        }
        Parse_End();
    }
    else
        Unget_Token();
}

// Reads the required face block and returns true if every face names at least one texture. Vertex
// and texture indices are checked here, so later steps can use them without another test.
bool Parser::Parse_Mesh2_Faces(std::vector<MeshTriangle>& triangles, std::int32_t vertexCount,
                               std::int32_t textureCount)
{

    // The faces.
    Get_Expected_Token(FACE_INDICES_TOKEN);
    const std::int32_t faceCount = Parse_Mesh2_Count();
    if (faceCount < 1)
        Error("No triangles in triangle mesh.");
    triangles.clear();
    triangles.reserve(std::size_t(std::min<std::int32_t>(faceCount, kMaxReserve)));
    bool allTextured = true;
    for (std::int32_t f = 0; f < faceCount; ++f)
    {
        MeshTriangle triangle;
        Mesh::Clear_Triangle(triangle);
        std::int32_t index[3];
        Parse_Mesh2_Indices(index);
        if (!Mesh2_In_Range(index, vertexCount))
            Error("Mesh face index out of range.");
        triangle.VertexIndex1 = index[0];
        triangle.VertexIndex2 = index[1];
        triangle.VertexIndex3 = index[2];
        Parse_Comma();

        // Unused places keep -1, which means no texture.
        std::int32_t textures[3] = {-1, -1, -1};
        int given = 0;
        for (; given < 3; ++given)
        {
            Read_Token();
            // Reading and ungetting only looks ahead; the test below relies on Token still holding
            // the token. A face may have zero to three texture indices, and the first token that
            // cannot start a number ends them.
            Unget_Token();
            if (!Is_Float_Start(Token.Token_Id))
                break;
            textures[given] = qel_base::SaturateToInt32(Parse_Float());
            Parse_Comma();
            if (textures[given] < 0 || textures[given] >= textureCount)
                Error("Texture index out of range in mesh2.");
        }
        triangle.TextureIndex1 = textures[0];
        if (given == 0)
            allTextured = false;
        // One index covers the whole face. With two, ThreeTextures is set as well and
        // TextureIndex3 stays -1.
        if (given > 1)
        {
            triangle.TextureIndex2 = textures[1];
            triangle.TextureIndex3 = textures[2];
            triangle.ThreeTextures = 1;
        }
        triangles.push_back(triangle);
    }
    Parse_End();

    return allTextured;
}

// Writes indices into the faces already read, entry f of a block going to face f. The flags tell
// Parse_Mesh2 which blocks were given, so that it can fill in defaults for the others.
void Parser::Parse_Mesh2_Index_Blocks(std::vector<MeshTriangle>& triangles, std::int32_t normalCount,
                                      std::int32_t uvCount, std::int32_t& normalIndexed, bool& haveNormalIndices,
                                      bool& haveUVIndices)
{
    const std::int32_t faceCount = std::int32_t(triangles.size());

    // The index blocks, in any order.
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == NORMAL_INDICES_TOKEN)
        {
            if (haveNormalIndices)
                Error("Only one normal_indices section is allowed in mesh2");
            haveNormalIndices = true;
            Parse_Begin();
            const std::int32_t count = qel_base::SaturateToInt32(Parse_Float());
            // Fewer entries than faces are allowed: with 10 faces and a count of 6, faces 0 to 5
            // get vertex normals and the other four stay flat.
            if (count > faceCount)
                Error("Number of normal indices cannot be more than the number of faces.");
            Parse_Comma();
            for (std::int32_t f = 0; f < count; ++f)
            {
                std::int32_t index[3];
                Parse_Mesh2_Indices(index);
                if (!Mesh2_In_Range(index, normalCount))
                    Error("Mesh normal index out of range.");
                triangles[std::size_t(f)].NormalIndex1 = index[0];
                triangles[std::size_t(f)].NormalIndex2 = index[1];
                triangles[std::size_t(f)].NormalIndex3 = index[2];
                Parse_Comma();
            }
            // Faces below this number have valid normal indices; a negative count is stored as 0.
            normalIndexed = std::max<std::int32_t>(count, 0);
            Parse_End();
        }
        else if (Token.Token_Id == UV_INDICES_TOKEN)
        {
            if (haveUVIndices)
                Error("Only one uv_indices section is allowed in mesh2");
            haveUVIndices = true;
            Parse_Begin();
            const std::int32_t count = qel_base::SaturateToInt32(Parse_Float());
            // UV indices have no partial form: every face needs its own, so the count must match
            // exactly.
            if (count != faceCount)
                Error("Number of uv indices must equal number of faces.");
            Parse_Comma();
            for (std::int32_t f = 0; f < count; ++f)
            {
                std::int32_t index[3];
                Parse_Mesh2_Indices(index);
                if (!Mesh2_In_Range(index, uvCount))
                    Error("Mesh UV index out of range.");
                triangles[std::size_t(f)].UVIndex1 = index[0];
                triangles[std::size_t(f)].UVIndex2 = index[1];
                triangles[std::size_t(f)].UVIndex3 = index[2];
                Parse_Comma();
            }
            Parse_End();
        }
        else
        {
            Unget_Token();
            break;
        }
    }

}

// Reads the blocks in a fixed order, arrays, textures, faces, index blocks and inside vector,
// because each step checks its indices against the sizes from the earlier ones. Missing index
// blocks are then filled in, face normals are appended, and everything is copied into the mesh.
ObjectBase* Parser::Parse_Mesh2()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Mesh> mesh(new Mesh());
    std::vector<MeshVector> vertices, normals;
    std::vector<MeshUVVector> uvs;

    // The arrays, in any order.
    const bool haveVertices = Parse_Mesh2_Arrays(vertices, normals, uvs);

    // The texture list, each texture prepared at once; the mesh owns them.
    Parse_Mesh2_Texture_List(*mesh);
    const std::int32_t textureCount = std::int32_t(mesh->Textures.size());

    if (!haveVertices)
        Error("Vertex vectors not found in mesh2");
    // Without UV vectors one zero entry is added, so the faces always have something valid to
    // index.
    if (uvs.empty())
        uvs.assign(1, MeshUVVector(0.0, 0.0));
    const std::int32_t vertexCount = std::int32_t(vertices.size());
    // Taken before the face normals are appended, so it keeps counting only the normals given in
    // the statement.
    const std::int32_t normalCount = std::int32_t(normals.size());
    const std::int32_t uvCount = std::int32_t(uvs.size());

    // The faces.
    std::vector<MeshTriangle> triangles;
    const bool allTextured = Parse_Mesh2_Faces(triangles, vertexCount, textureCount);
    const std::int32_t faceCount = std::int32_t(triangles.size());

    // The index blocks, in any order.
    std::int32_t normalIndexed = 0;
    bool haveNormalIndices = false, haveUVIndices = false;
    Parse_Mesh2_Index_Blocks(triangles, normalCount, uvCount, normalIndexed, haveNormalIndices, haveUVIndices);

    Vector3d inside(0.0, 0.0, 0.0);
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id != INSIDE_VECTOR_TOKEN)
        {
            Unget_Token();
            break;
        }
        Parse_Vector(inside);
    }

    // Defaults of the index blocks not given.
    if (!haveUVIndices)
    {
        // One UV vector per vertex lets the vertex indices serve as UV indices, and a single one
        // is shared by all corners. Any other number is ambiguous and needs the block: 8 vertices
        // with 14 UV vectors is an error.
        if (uvCount == vertexCount)
        {
            for (MeshTriangle& t : triangles)
            {
                t.UVIndex1 = t.VertexIndex1;
                t.UVIndex2 = t.VertexIndex2;
                t.UVIndex3 = t.VertexIndex3;
            }
        }
        else if (uvCount == 1)
        {
            for (MeshTriangle& t : triangles)
                t.UVIndex1 = t.UVIndex2 = t.UVIndex3 = 0;
        }
        else
            Error("Missing uv_indicies section in mesh2.");
    }
    if (!haveNormalIndices && normalCount > 0)
    {
        // Vertex indices can only stand in for normal indices when there is one normal per vertex.
        // Without any normals this part is skipped and all faces stay flat.
        if (normalCount != vertexCount)
            Error("Missing normal_indicies section in mesh2.");
        for (MeshTriangle& t : triangles)
        {
            t.NormalIndex1 = t.VertexIndex1;
            t.NormalIndex2 = t.VertexIndex2;
            t.NormalIndex3 = t.VertexIndex3;
        }
        // Every face now has normal indices, so the loop below tests all of them for smoothness.
        normalIndexed = faceCount;
    }

    // One face normal per face after the vertex normals.
    if (std::int64_t(normalCount) + faceCount > std::int64_t(INT32_MAX))
        Error("Too many normals/vertices in mesh.");
    // The sum was checked in 64 bits, so `normalCount + f` below cannot overflow 32 bits.
    normals.reserve(normals.size() + triangles.size());
    for (std::int32_t f = 0; f < faceCount; ++f)
    {
        MeshTriangle& t = triangles[std::size_t(f)];
        bool smooth = false;
        // Only faces with normal indices may look into `normals`; the others are flat whatever
        // their index fields hold.
        if (f < normalIndexed)
        {
            const Vector3d n1 = To_Vector(normals[std::size_t(t.NormalIndex1)]);
            // Comparing both others with the first is enough; if all three agree, the face is
            // handled as flat although its indices remain set.
            smooth = Differ(n1, To_Vector(normals[std::size_t(t.NormalIndex2)])) ||
                     Differ(n1, To_Vector(normals[std::size_t(t.NormalIndex3)]));
        }
        Vector3d c1 = To_Vector(vertices[std::size_t(t.VertexIndex1)]);
        Vector3d c2 = To_Vector(vertices[std::size_t(t.VertexIndex2)]);
        Vector3d c3 = To_Vector(vertices[std::size_t(t.VertexIndex3)]);
        Vector3d faceNormal;
        Mesh::Setup_Triangle(t, smooth, c1, c2, c3, faceNormal);
        t.Smooth = smooth ? 1 : 0;
        // Holds because exactly one normal is pushed per face, in order: with 4 given normals,
        // face 2 gets index 6. Skipping a face in this loop would shift all later indices.
        t.FaceNormalIndex = normalCount + f;
        normals.push_back(MeshVector(float(faceNormal[0]), float(faceNormal[1]), float(faceNormal[2])));
    }

    mesh->SharedData = std::make_shared<MeshSharedData>();
    MeshSharedData& data = *mesh->SharedData;
    data.VertexCount = vertexCount;
    data.Vertices = Copy_Array(vertices);
    // Counts the given normals and the face normals together, unlike normalCount.
    data.NormalCount = std::int32_t(normals.size());
    data.Normals = Copy_Array(normals);
    data.UVCount = uvCount;
    data.UVs = Copy_Array(uvs);
    data.TriangleCount = faceCount;
    data.Triangles = Copy_Array(triangles);
    // Needs SharedData, which was created just above.
    Set_Inside_Vector(mesh.get(), inside);

    // The textures already belong to the mesh and are prepared, so only the flag is left to set,
    // where "mesh" still has to clone them.
    if (textureCount > 0)
        mesh->Flags |= MultiTextureFlag;
    if (allTextured)
        mesh->TypeBits |= TexturedObjectType;

    mesh->Compute_BBox();
    return Finish_Mesh([&]() { return Parse_Object_Mods(mesh.release()); });
}

} // namespace qel
