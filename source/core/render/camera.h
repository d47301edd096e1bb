// The camera record: how camera rays are made. It holds the camera type, the
// eye point and the three vectors that span the image, the viewing angles,
// the focal-blur settings, an optional normal perturbation of the camera
// rays and, for the mesh camera, the meshes whose faces emit the rays with
// the tables that find a face for a pixel.
//
// The scene holds the camera of its scene file, every view keeps a copy of
// its own and every pixel tracer copies it again. The record owns everything
// it holds (normal, transform, bokeh pigment, meshes), so every copy is a
// deep copy. It is not changed while rendering.
//
// Defaults (a camera statement without items): perspective at the origin
// looking along +z, up (0, 1, 0), right (1.33, 0, 0), angle 90, spherical
// angles 360 x 180, no aperture, confidence 0.9, variance 0.0001, focal
// distance -1 (not set), one ray per pixel.
#ifndef QEL_CORE_RENDER_CAMERA_H
#define QEL_CORE_RENDER_CAMERA_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/transform.h"
#include "core/math/vector.h"

namespace qel
{

class Mesh;
struct Pigment_Struct;
struct Tnormal_Struct;

/// Frees what a camera owns through the release routine of its kind.
struct CameraTnormalDeleter
{
    void operator()(Tnormal_Struct* normal) const;
};
struct CameraPigmentDeleter
{
    void operator()(Pigment_Struct* pigment) const;
};
struct CameraMeshDeleter
{
    void operator()(Mesh* mesh) const;
};

/// Camera type codes (Camera::Type), named after their keywords.
enum CameraType
{
    PERSPECTIVE_CAMERA = 1,
    ORTHOGRAPHIC_CAMERA = 2,
    FISHEYE_CAMERA = 3,
    ULTRA_WIDE_ANGLE_CAMERA = 4,
    OMNIMAX_CAMERA = 5,
    PANORAMIC_CAMERA = 6,
    CYL_1_CAMERA = 7,
    CYL_2_CAMERA = 8,
    CYL_3_CAMERA = 9,
    CYL_4_CAMERA = 10,
    SPHERICAL_CAMERA = 11,
    MESH_CAMERA = 12
};

class Camera
{
public:
    /// Number of U (and of V) buckets of a distribution-3 mesh camera.
    static constexpr int kMeshBuckets = 10;

    Vector3d Location;  ///< eye point; the mesh camera uses its z as the ray offset along the face normal
    Vector3d Direction; ///< view direction; its length sets the field of view
    Vector3d Up;        ///< vertical image vector; its length is the image height
    Vector3d Right;     ///< horizontal image vector; its length is the image width
    Vector3d Sky;       ///< up direction used when aiming at LookAt
    Vector3d LookAt;    ///< the point the camera was aimed at
    Vector3d FocalPoint;
    double FocalDistance; ///< negative: not set
    double Aperture;      ///< 0: no focal blur
    int BlurSamples;      ///< most focal-blur samples per pixel
    int BlurSamplesMin;   ///< samples taken before the variance test may stop a pixel
    double Confidence;
    double Variance;
    int Type;                ///< a CameraType
    double Angle;            ///< viewing angle in degrees
    double HAngle;           ///< spherical camera: horizontal angle in degrees
    double VAngle;           ///< spherical camera: vertical angle in degrees
    /// Perturbs every camera ray direction; may be null.
    std::unique_ptr<Tnormal_Struct, CameraTnormalDeleter> Tnormal;
    qel::Transform Trans; ///< the camera statement's transformations, composed
    /// Lens shape for focal blur; may be null.
    std::unique_ptr<Pigment_Struct, CameraPigmentDeleter> Bokeh;
    int FaceDistribution;    ///< mesh camera: how pixels map to faces, 0 to 3
    int RaysPerPixel;
    bool SmoothNormals;        ///< mesh camera, distribution 3: interpolated vertex normals
    /// Mesh camera: the meshes in statement order.
    std::vector<std::unique_ptr<Mesh, CameraMeshDeleter>> Meshes;
    /// Running totals of the meshes' triangle counts: entry i counts the
    /// triangles of meshes 0 to i.
    std::vector<int> MeshFaceLimits;
    /// Distribution 3: one bit per triangle of the first mesh (bit i mod 32
    /// of word i / 32) in every bucket its UV corners touch, by tenths of u
    /// and of v.
    std::vector<std::uint32_t> UBuckets[kMeshBuckets];
    std::vector<std::uint32_t> VBuckets[kMeshBuckets];
    double MaxRayDistance; ///< largest hit depth of camera rays; below 1e-10: no limit

    Camera();
    /// A deep copy: the normal, bokeh pigment and meshes are copied too.
    Camera(const Camera& other);
    /// Copies first, then swaps, so a failed copy leaves this camera as it was.
    Camera& operator=(const Camera& other);
    Camera(Camera&& other) noexcept = default;
    Camera& operator=(Camera&& other) noexcept = default;
    ~Camera() = default;

    /// Every field to its default: an identity Trans, no normal, no bokeh,
    /// no meshes.
    void Init();

    /// Applies the forward matrix to Location (a point) and to Direction, Up
    /// and Right (vectors); Sky, LookAt, FocalPoint and Trans stay.
    void Transform(const qel::Transform* transform);
    void Transform(const qel::Transform& transform) { Transform(&transform); }
    void Scale(const Vector3d& factors);
    /// Rotation about x, then y, then z, in degrees.
    void Rotate(const Vector3d& angles);
    /// Moves Location only.
    void Translate(const Vector3d& vector);

    /// Fills MeshFaceLimits from Meshes and, for distribution 3, the U and V
    /// buckets from the first mesh's UV corners.
    void BuildMeshTables();

    /// The bucket of a u or v coordinate: trunc(10 c) held to 0 .. 9, so
    /// that coordinates outside [0, 1] (and NaN) still name a bucket.
    static int MeshBucketIndex(double c);
};

} // namespace qel

#endif
