// The camera's defaults, its deep copy, its transformations and
// the face tables of the mesh camera.
#include "core/render/camera.h"

#include <algorithm>

#include "base/safemath.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/math/transform.h"
#include "core/shape/mesh.h"

namespace qel
{

// The deleters are defined here because the header only forward-declares the three types, while
// the release calls need the declarations included above. A unique_ptr calls its deleter only for
// a non-null pointer.
void CameraTnormalDeleter::operator()(Tnormal_Struct* normal) const
{
    Destroy_Tnormal(normal);
}

void CameraPigmentDeleter::operator()(Pigment_Struct* pigment) const
{
    Destroy_Pigment(pigment);
}

void CameraMeshDeleter::operator()(Mesh* mesh) const
{
    Free_Object(mesh);
}

Camera::Camera()
{
    // The plain number fields have no initialisers in the header, so Init gives them their first
    // values. A new field needs a line there and one in the copy constructor.
    Init();
}

Camera::Camera(const Camera& other)
    : Location(other.Location), Direction(other.Direction), Up(other.Up), Right(other.Right), Sky(other.Sky),
      LookAt(other.LookAt), FocalPoint(other.FocalPoint), FocalDistance(other.FocalDistance),
      Aperture(other.Aperture), BlurSamples(other.BlurSamples), BlurSamplesMin(other.BlurSamplesMin),
      Confidence(other.Confidence), Variance(other.Variance), Type(other.Type), Angle(other.Angle),
      HAngle(other.HAngle), VAngle(other.VAngle), Tnormal(Copy_Tnormal(other.Tnormal.get())), Trans(other.Trans),
      Bokeh(Copy_Pigment(other.Bokeh.get())), FaceDistribution(other.FaceDistribution),
      RaysPerPixel(other.RaysPerPixel), SmoothNormals(other.SmoothNormals), MeshFaceLimits(other.MeshFaceLimits),
      MaxRayDistance(other.MaxRayDistance)
{
    // The mesh pointers are unique owners, so the vector cannot be copied whole and each mesh is
    // duplicated in turn. Keeping their order keeps the copied MeshFaceLimits and bucket bits
    // valid for the copies.
    Meshes.reserve(other.Meshes.size());
    for (const auto& mesh : other.Meshes)
        Meshes.emplace_back(static_cast<Mesh*>(Duplicate_Object(mesh.get())));
    for (int i = 0; i < kMeshBuckets; ++i)
    {
        UBuckets[i] = other.UBuckets[i];
        VBuckets[i] = other.VBuckets[i];
    }
}

Camera& Camera::operator=(const Camera& other)
{
    // The copy is made in full before this camera changes, so that a failed
    // allocation leaves it as it was; assigning a camera to itself is safe.
    if (this != &other)
    {
        // Moving out of the local copy hands over its pointers without a second deep copy, and
        // what this camera owned before is released.
        Camera copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Camera::Init()
{
    Tnormal.reset();
    Bokeh.reset();
    Meshes.clear();
    Location = Vector3d(0.0, 0.0, 0.0);
    Direction = Vector3d(0.0, 0.0, 1.0);
    Up = Vector3d(0.0, 1.0, 0.0);
    Right = Vector3d(1.33, 0.0, 0.0);
    Sky = Vector3d(0.0, 1.0, 0.0);
    LookAt = Vector3d(0.0, 0.0, 1.0);
    FocalPoint = Vector3d(0.0, 0.0, 1.0);
    FocalDistance = -1.0;
    Aperture = 0.0;
    BlurSamples = 0;
    BlurSamplesMin = 0;
    Confidence = 0.9;
    Variance = 0.0001;
    Type = PERSPECTIVE_CAMERA;
    Angle = 90.0;
    HAngle = 360.0;
    VAngle = 180.0;
    Matrix_Identity(Trans.matrix);
    Matrix_Identity(Trans.inverse);
    FaceDistribution = 0;
    RaysPerPixel = 1;
    SmoothNormals = false;
    MeshFaceLimits.clear();
    for (int i = 0; i < kMeshBuckets; ++i)
    {
        UBuckets[i].clear();
        VBuckets[i].clear();
    }
    MaxRayDistance = 0.0;
}

// Only the point takes up a translation; the three vectors ignore it. Scaling by (2, 1, 1) turns
// the default Right into (2.66, 0, 0) and so widens the image.
void Camera::Transform(const qel::Transform* transform)
{
    Transform_Point(Location, Location, transform);
    Transform_Direction(Direction, Direction, transform);
    Transform_Direction(Up, Up, transform);
    Transform_Direction(Right, Right, transform);
}

void Camera::Scale(const Vector3d& factors)
{
    qel::Transform transform;
    Make_Scaling_Transform(&transform, factors);
    Transform(&transform);
}

void Camera::Rotate(const Vector3d& angles)
{
    qel::Transform transform;
    Make_Rotation_Transform(&transform, angles);
    Transform(&transform);
}

void Camera::Translate(const Vector3d& vector)
{
    Location += vector;
}

// Saturating comes before the clamp because converting an out-of-range double straight to int is
// undefined. For example 0.37 gives 3, 1.0 gives 10 and is held to 9, and -0.25 gives -2 and is
// raised to 0.
int Camera::MeshBucketIndex(double c)
{
    return std::min(std::max(qel_base::SaturateToInt32(10.0 * c), 0), kMeshBuckets - 1);
}

// Must run again after Meshes or FaceDistribution changes. Clearing first lets repeated calls
// start afresh and leaves no old buckets behind when the distribution is no longer 3.
void Camera::BuildMeshTables()
{
    MeshFaceLimits.clear();
    for (int i = 0; i < kMeshBuckets; ++i)
    {
        UBuckets[i].clear();
        VBuckets[i].clear();
    }

    int total = 0;
    for (const auto& mesh : Meshes)
    {
        if (mesh->SharedData != nullptr)
            total += mesh->SharedData->TriangleCount;
        // A mesh without data still gets an entry, so that indices match Meshes: counts of 12,
        // none and 8 give 12, 12, 20.
        MeshFaceLimits.push_back(total);
    }

    if (FaceDistribution != 3 || Meshes.empty() || Meshes.front()->SharedData == nullptr)
        return;

    const MeshSharedData& data = *Meshes.front()->SharedData;
    // Rounds up to whole 32-bit words: 32 triangles need one word, 33 need two.
    const std::size_t words = (std::size_t(std::max(data.TriangleCount, 0)) + 31) / 32;
    for (int i = 0; i < kMeshBuckets; ++i)
    {
        UBuckets[i].assign(words, 0u);
        VBuckets[i].assign(words, 0u);
    }

    for (std::int32_t t = 0; t < data.TriangleCount; ++t)
    {
        const MeshTriangle& triangle = data.Triangles[t];
        const MeshUVVector* corners[3] = {&data.UVs[triangle.UVIndex1], &data.UVs[triangle.UVIndex2],
                                          &data.UVs[triangle.UVIndex3]};
        // Triangle 70 lands in word 2, bit 6.
        const std::size_t word = std::size_t(t) / 32;
        const std::uint32_t bit = std::uint32_t(1) << (std::uint32_t(t) % 32);
        for (int axis = 0; axis < 2; ++axis)
        {
            // The range starts inverted so that the first corner sets both ends.
            int lowest = kMeshBuckets - 1;
            int highest = 0;
            for (const MeshUVVector* corner : corners)
            {
                const int index = MeshBucketIndex((*corner)[axis]);
                lowest = std::min(lowest, index);
                highest = std::max(highest, index);
            }
            // Buckets between the corners are marked too, since the triangle spans them: u values
            // 0.12, 0.48 and 0.31 mark buckets 1 to 4. A triangle covering (u, v) thus has its bit
            // in both matching buckets, but a bit in both does not prove that it covers the point.
            std::vector<std::uint32_t>* buckets = axis == 0 ? UBuckets : VBuckets;
            for (int b = lowest; b <= highest; ++b)
                buckets[b][word] |= bit;
        }
    }
}

} // namespace qel
