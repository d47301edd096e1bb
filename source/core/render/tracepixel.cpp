// Pixel tracing: the camera copy and its ray-making vectors, one formula per
// camera type for the camera ray of a sample position, the mesh camera's
// face lookup, the search for the interiors that contain the camera, and
// the averaging of a position's rays.
#include "core/render/tracepixel.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "core/bounding/boundingbox.h"
#include "core/bounding/bsptree.h"
#include "core/material/normal.h"
#include "core/math/constants.h"
#include "core/math/transform.h"
#include "core/render/focalblur.h"
#include "core/render/scenedata.h"
#include "core/shape/mesh.h"

namespace qel
{

// clang-format off
const float JitterTable[256] = {
    -0.5f, 0.00589f, 0.011749f, -0.490234f, 0.023468f, -0.470703f, -0.480469f, 0.017609f,
    0.046906f, -0.447266f, -0.441406f, 0.056671f, -0.460938f, 0.044952f, 0.035187f, -0.466797f,
    0.093781f, -0.400391f, -0.394531f, 0.103546f, -0.382813f, 0.123077f, 0.113312f, -0.388672f,
    -0.421875f, 0.084015f, 0.089874f, -0.412109f, 0.070343f, -0.423828f, -0.433594f, 0.064484f,
    0.187531f, -0.306641f, -0.300781f, 0.197296f, -0.289063f, 0.216827f, 0.207062f, -0.294922f,
    -0.265625f, 0.240265f, 0.246124f, -0.255859f, 0.226593f, -0.267578f, -0.277344f, 0.220734f,
    -0.34375f, 0.16214f, 0.167999f, -0.333984f, 0.179718f, -0.314453f, -0.324219f, 0.173859f,
    0.140656f, -0.353516f, -0.347656f, 0.150421f, -0.367188f, 0.138702f, 0.128937f, -0.373047f,
    0.375031f, -0.119141f, -0.113281f, 0.384796f, -0.101563f, 0.404327f, 0.394562f, -0.107422f,
    -0.078125f, 0.427765f, 0.433624f, -0.068359f, 0.414093f, -0.080078f, -0.089844f, 0.408234f,
    -0.03125f, 0.47464f, 0.480499f, -0.021484f, 0.492218f, -0.001953f, -0.011719f, 0.486359f,
    0.453156f, -0.041016f, -0.035156f, 0.462921f, -0.054688f, 0.451202f, 0.441437f, -0.060547f,
    -0.1875f, 0.31839f, 0.324249f, -0.177734f, 0.335968f, -0.158203f, -0.167969f, 0.330109f,
    0.359406f, -0.134766f, -0.128906f, 0.369171f, -0.148438f, 0.357452f, 0.347687f, -0.154297f,
    0.281281f, -0.212891f, -0.207031f, 0.291046f, -0.195313f, 0.310577f, 0.300812f, -0.201172f,
    -0.234375f, 0.271515f, 0.277374f, -0.224609f, 0.257843f, -0.236328f, -0.246094f, 0.251984f,
    -0.249969f, 0.255859f, 0.261719f, -0.240204f, 0.273438f, -0.220673f, -0.230438f, 0.267578f,
    0.296875f, -0.197235f, -0.191376f, 0.306641f, -0.210907f, 0.294922f, 0.285156f, -0.216766f,
    0.34375f, -0.15036f, -0.144501f, 0.353516f, -0.132782f, 0.373047f, 0.363281f, -0.138641f,
    -0.171844f, 0.333984f, 0.339844f, -0.162079f, 0.320313f, -0.173798f, -0.183563f, 0.314453f,
    0.4375f, -0.05661f, -0.050751f, 0.447266f, -0.039032f, 0.466797f, 0.457031f, -0.044891f,
    -0.015594f, 0.490234f, 0.496094f, -0.005829f, 0.476563f, -0.017548f, -0.027313f, 0.470703f,
    -0.093719f, 0.412109f, 0.417969f, -0.083954f, 0.429688f, -0.064423f, -0.074188f, 0.423828f,
    0.390625f, -0.103485f, -0.097626f, 0.400391f, -0.117157f, 0.388672f, 0.378906f, -0.123016f,
    0.125f, -0.36911f, -0.363251f, 0.134766f, -0.351532f, 0.154297f, 0.144531f, -0.357391f,
    -0.328094f, 0.177734f, 0.183594f, -0.318329f, 0.164063f, -0.330048f, -0.339813f, 0.158203f,
    -0.281219f, 0.224609f, 0.230469f, -0.271454f, 0.242188f, -0.251923f, -0.261688f, 0.236328f,
    0.203125f, -0.290985f, -0.285126f, 0.212891f, -0.304657f, 0.201172f, 0.191406f, -0.310516f,
    -0.437469f, 0.068359f, 0.074219f, -0.427704f, 0.085938f, -0.408173f, -0.417938f, 0.080078f,
    0.109375f, -0.384735f, -0.378876f, 0.119141f, -0.398407f, 0.107422f, 0.097656f, -0.404266f,
    0.03125f, -0.46286f, -0.457001f, 0.041016f, -0.445282f, 0.060547f, 0.050781f, -0.451141f,
    -0.484344f, 0.021484f, 0.027344f, -0.474579f, 0.007813f, -0.486298f, -0.496063f, 0.001953f,
};
// clang-format on

namespace
{

/// Half of the degrees-to-radians factor.
constexpr double kHalfDegToRad = kDegreesToRadians / 2.0;
/// Omnimax: the widest aspect ratio the lens covers without stretching.
constexpr double kOmnimaxAspect = 1.283458;
/// Omnimax: the lower edge of the dome, tan(3 pi / 4), that is -1.
const double kOmnimaxLowerCut = std::tan(2.356194490192345);

Vector3d Widen(const MeshVector& v)
{
    return Vector3d(v[0], v[1], v[2]);
}

/// Angle of (x, y) as the fisheye and omnimax formulas take it: asin of
/// y / r, mirrored for negative x.
double FisheyeAzimuth(double x, double y, double r)
{
    if (r == 0.0)
        return 0.0;
    double f = std::asin(y / r);
    if (x < 0.0)
        f = kPi - f;
    return f;
}

} // namespace

TracePixel::TracePixel(std::shared_ptr<SceneData> sceneDataIn, const Camera* cameraIn, TraceThreadData* threadDataIn,
                       int maxTraceLevelIn, double adcBailoutIn, QualityFlags qualityFlagsIn,
                       CooperateFunctor& cooperateIn, MediaFunctor& mediaIn, RadiosityFunctor& radiosityIn,
                       bool pretraceIn)
    : Trace(sceneDataIn, threadDataIn, qualityFlagsIn, cooperateIn, mediaIn, radiosityIn), useFocalBlur(false),
      plainPerspective(false), precomputeContainingInteriors(true), cameraLengthRight(0.0), cameraLengthUp(0.0),
      aspectRatio(0.0), maxTraceLevel(maxTraceLevelIn), adcBailout(adcBailoutIn), pretrace(pretraceIn)
{
    PrepareCamera(cameraIn != nullptr ? *cameraIn : sceneData->ParsedCamera);
}

TracePixel::~TracePixel() = default;

void TracePixel::PrepareCamera(const Camera& newCamera)
{
    camera = newCamera;
    useFocalBlur = false;
    precomputeContainingInteriors = true;

    cameraDirection = camera.Direction;
    cameraRight = camera.Right;
    cameraUp = camera.Up;
    cameraLocation = camera.Location;
    cameraLengthRight = camera.Right.length();
    cameraLengthUp = camera.Up.length();

    bool normalise = true;
    switch (camera.Type)
    {
    case FISHEYE_CAMERA:
    case OMNIMAX_CAMERA:
        aspectRatio = cameraLengthRight / cameraLengthUp;
        break;
    case ULTRA_WIDE_ANGLE_CAMERA:
        aspectRatio = cameraLengthUp / cameraLengthRight;
        break;
    case CYL_1_CAMERA:
    case CYL_3_CAMERA:
        aspectRatio = cameraLengthUp;
        break;
    case CYL_2_CAMERA:
    case CYL_4_CAMERA:
        aspectRatio = cameraLengthRight;
        break;
    default:
        // The vectors' lengths carry the field of view.
        normalise = false;
        break;
    }
    if (normalise)
    {
        cameraRight.NormalizeAndGetLength();
        cameraUp.NormalizeAndGetLength();
        cameraDirection.NormalizeAndGetLength();
    }

    // Focal blur: an aperture with blur samples.
    focalBlurData.reset();
    useFocalBlur = camera.Aperture != 0.0 && camera.BlurSamples > 0;
    if (useFocalBlur)
        focalBlurData.reset(new FocalBlurSampling(camera, threadData));
    plainPerspective = camera.Type == PERSPECTIVE_CAMERA && !useFocalBlur && camera.Tnormal == nullptr;
}

void TracePixel::operator()(double x, double y, double width, double height, qel_base::RGBTColour& colour)
{
    if (useFocalBlur)
    {
        TraceFocalBlurPixel(colour, x, y, width, height);
        return;
    }

    if (camera.RaysPerPixel == 1)
    {
        // The one ray's colour is the mean, without the loop's counting.
        RayTreeState ticket(unsigned(std::max(maxTraceLevel, 0)), adcBailout, sceneData->OutputAlpha);
        Ray ray(&ticket, Ray::PrimaryRay);
        if (!MakeCameraRay(ray, x, y, width, height, 0u))
        {
            colour = qel_base::RGBTColour(0.0f, 0.0f, 0.0f, 1.0f);
            return;
        }
        qel_base::RGBColour rayColour;
        float rayTransparency = 0.0f;
        TraceOneRay(ray, rayColour, rayTransparency, 1.0f, false, camera.MaxRayDistance);
        colour = qel_base::RGBTColour(0.0f, 0.0f, 0.0f, 0.0f);
        colour += qel_base::RGBTColour(rayColour, rayTransparency);
        return;
    }

    colour = qel_base::RGBTColour(0.0f, 0.0f, 0.0f, 0.0f);
    int count = 0;

    for (int k = 0; k < camera.RaysPerPixel; ++k)
    {
        RayTreeState ticket(unsigned(std::max(maxTraceLevel, 0)), adcBailout, sceneData->OutputAlpha);
        Ray ray(&ticket, Ray::PrimaryRay);
        if (!MakeCameraRay(ray, x, y, width, height, unsigned(k)))
            continue;
        qel_base::RGBColour rayColour;
        float rayTransparency = 0.0f;
        TraceOneRay(ray, rayColour, rayTransparency, 1.0f, false, camera.MaxRayDistance);
        colour += qel_base::RGBTColour(rayColour, rayTransparency);
        ++count;
    }

    // The mean; one ray's colour is the mean as it is.
    if (count == 0)
        colour = qel_base::RGBTColour(0.0f, 0.0f, 0.0f, 1.0f);
    else if (count > 1)
        colour /= float(count);
}

// The aiming steps below run for every camera ray, so they are kept inside
// CreateCameraRay's body (always_inline): as calls they cost more.

/// A sample position's offsets from the image centre: s in (-0.5, 0.5) and
/// a in (-1, 1) at pixel centres, positive towards the right and the top;
/// x0 the column position the panoramic camera takes.
struct TracePixel::ScreenOffsets
{
    double x0, width;
    double sx, sy;
    double ax, ay;
};

namespace
{

/// The s offsets of ScreenOffsets.
inline double ScreenOffsetX(double x0, double width)
{
    return x0 / width - 0.5;
}
inline double ScreenOffsetY(double y0, double height)
{
    return (height - 1.0 - y0) / height - 0.5;
}

/// A perspective camera's ray direction (not yet of unit length) at the
/// offsets.
inline Vector3d PerspectiveDirection(const Vector3d& D, const Vector3d& R, const Vector3d& U, double sx, double sy)
{
    return D + sx * R + sy * U;
}

} // namespace

/// The point at which the camera's normal pattern perturbs a camera ray,
/// and whether the ray left the camera's location (its interiors are then
/// found anew).
struct TracePixel::CameraRayPoint
{
    double p1 = 0.0, p2 = 0.0;
    bool force = false;
};

bool TracePixel::CreateCameraRay(Ray& ray, double x, double y, double width, double height, unsigned int rayNumber)
{
    return MakeCameraRay(ray, x, y, width, height, rayNumber);
}

[[gnu::always_inline]] inline bool TracePixel::MakeCameraRay(Ray& ray, double x, double y, double width, double height,
                                                             unsigned int rayNumber)
{
    // The plain perspective camera, once its interiors are known: the steps
    // of the general way that apply to it, without its dispatch.
    if (plainPerspective && !precomputeContainingInteriors)
    {
        ray.Origin = cameraLocation;
        ray.SetKind(Ray::PrimaryRay, false, false, false, pretrace);
        const double x0 = x + 0.5;
        const double y0 = y - 0.5;
        ray.Direction = PerspectiveDirection(cameraDirection, cameraRight, cameraUp, ScreenOffsetX(x0, width),
                                             ScreenOffsetY(y0, height));
        if (!containingInteriors.empty())
            ray.PushInteriors(containingInteriors.begin(), containingInteriors.end());
        ray.Direction.NormalizeAndGetLength();
        return true;
    }
    return CreateAnyCameraRay(ray, x, y, width, height, rayNumber);
}

bool TracePixel::CreateAnyCameraRay(Ray& ray, double x, double y, double width, double height, unsigned int rayNumber)
{
    ray.Origin = cameraLocation;
    ray.SetKind(Ray::PrimaryRay, false, false, false, pretrace);

    const double x0 = x + 0.5;
    const double y0 = y - 0.5;
    const ScreenOffsets pos{x0,
                            width,
                            ScreenOffsetX(x0, width),
                            ScreenOffsetY(y0, height),
                            2.0 * x0 / width - 1.0,
                            2.0 * (height - 1.0 - y0) / height - 1.0};
    CameraRayPoint point;

    switch (camera.Type)
    {
    case PERSPECTIVE_CAMERA:
    case ORTHOGRAPHIC_CAMERA:
    case ULTRA_WIDE_ANGLE_CAMERA:
    case SPHERICAL_CAMERA:
        AimLensCameraRay(ray, pos, point);
        break;

    case FISHEYE_CAMERA:
    case OMNIMAX_CAMERA:
    case PANORAMIC_CAMERA:
        if (!AimDomeCameraRay(ray, pos, point))
            return false;
        break;

    case CYL_1_CAMERA:
    case CYL_2_CAMERA:
    case CYL_3_CAMERA:
    case CYL_4_CAMERA:
        AimCylinderCameraRay(ray, pos, point);
        break;

    case MESH_CAMERA:
        if (!CreateMeshCameraRay(ray, x0, y0, width, height, rayNumber))
            return false;
        break;

    default:
        throw QEL_EXCEPTION("qel::TracePixel::CreateCameraRay", "Unknown camera type in CreateCameraRay().");
    }

    // Mesh-camera rays leave their faces, not a lens.
    if (useFocalBlur && camera.Type != MESH_CAMERA)
        JitterCameraRay(ray, x0, y0, rayNumber);

    // The camera's interiors, found on the first ray and again for a ray
    // that leaves the camera's location; a camera in the open has none.
    if (point.force || precomputeContainingInteriors)
        FindCameraInteriors(ray, point.force);
    else if (!containingInteriors.empty())
        ray.PushInteriors(containingInteriors.begin(), containingInteriors.end());

    if (camera.Tnormal != nullptr)
    {
        ray.Direction.NormalizeAndGetLength();
        Perturb_Normal(ray.Direction, camera.Tnormal.get(), Vector3d(point.p1, point.p2, 0.0), nullptr, nullptr,
                       threadData);
    }
    ray.Direction.NormalizeAndGetLength();
    return true;
}

[[gnu::always_inline]] inline void TracePixel::AimLensCameraRay(Ray& ray, const ScreenOffsets& pos,
                                                                CameraRayPoint& point)
{
    const Vector3d& D = cameraDirection;
    const Vector3d& R = cameraRight;
    const Vector3d& U = cameraUp;
    const double sx = pos.sx, sy = pos.sy;

    switch (camera.Type)
    {
    case PERSPECTIVE_CAMERA:
        ray.Direction = PerspectiveDirection(D, R, U, sx, sy);
        point = CameraRayPoint{sx, sy, useFocalBlur};
        break;

    case ORTHOGRAPHIC_CAMERA:
        ray.Origin = cameraLocation + sx * R + sy * U;
        ray.Direction = D;
        point = CameraRayPoint{sx, sy, true};
        break;

    case ULTRA_WIDE_ANGLE_CAMERA:
    {
        const double a = sx * camera.Angle * kDegreesToRadians;
        const double b = sy * camera.Angle * aspectRatio * kDegreesToRadians;
        ray.Direction = std::sin(a) * R + std::sin(b) * U + std::cos(a) * std::cos(b) * D;
        point = CameraRayPoint{a, b, false};
        break;
    }

    default: // spherical
    {
        const double h = sx * camera.HAngle * 2.0 * kPi / 360.0;
        const double v = sy * camera.VAngle * 2.0 * kPi / 360.0;
        qel::Transform rotation;
        Make_Axis_Rotation_Transform(&rotation, R, -v);
        Transform_Direction(ray.Direction, D, &rotation);
        Make_Axis_Rotation_Transform(&rotation, U, h);
        Transform_Direction(ray.Direction, ray.Direction, &rotation);
        point = CameraRayPoint{h, v, false};
        break;
    }
    }
}

[[gnu::always_inline]] inline bool TracePixel::AimDomeCameraRay(Ray& ray, const ScreenOffsets& pos,
                                                                CameraRayPoint& point)
{
    const Vector3d& D = cameraDirection;
    const Vector3d& R = cameraRight;
    const Vector3d& U = cameraUp;
    const double ax = pos.ax, ay = pos.ay;

    switch (camera.Type)
    {
    case FISHEYE_CAMERA:
    {
        const double xp = ax * cameraLengthRight;
        const double yp = ay * cameraLengthUp;
        const double r = std::sqrt(xp * xp + yp * yp);
        if (r > 1.0)
            return false;
        const double f = FisheyeAzimuth(xp, yp, r);
        const double t = r * camera.Angle * kHalfDegToRad;
        ray.Direction = std::cos(t) * D + std::sin(t) * (std::cos(f) * R + std::sin(f) * U);
        point = CameraRayPoint{f, t, false};
        return true;
    }

    case OMNIMAX_CAMERA:
    {
        double xp = ax, yp;
        if (aspectRatio <= 1.0)
            yp = ay / aspectRatio;
        else if (aspectRatio <= kOmnimaxAspect)
            yp = (ay - 1.0) / aspectRatio + 1.0;
        else
        {
            xp = ax * aspectRatio / kOmnimaxAspect;
            yp = (ay - 1.0) / kOmnimaxAspect + 1.0;
        }
        const double r = std::sqrt(xp * xp + yp * yp);
        if (r > 1.0)
            return false;
        const double f = FisheyeAzimuth(xp, yp, r);
        const double t = 1.411269 * r - 0.09439 * r * r * r + 0.25674 * r * r * r * r * r;
        if (std::sin(t) * std::sin(f) < kOmnimaxLowerCut * std::cos(t))
            return false;
        ray.Direction = std::cos(t) * D + std::sin(t) * (std::cos(f) * R + std::sin(f) * U);
        point = CameraRayPoint{f, t, false};
        return true;
    }

    default: // panoramic
    {
        const double f = (1.0 - pos.x0 / pos.width) * kPi;
        const double t = ay * kPi / 2.0;
        // At the top and bottom edge the tangent is replaced by a large
        // finite value of its sign.
        const double g = std::fabs(kPi / 2.0 - std::fabs(t)) < 1.0e-10 ? std::copysign(2.0e10, t) : std::tan(t);
        ray.Direction = std::cos(f) * R + g * U + std::sin(f) * D;
        point = CameraRayPoint{f, t, false};
        return true;
    }
    }
}

[[gnu::always_inline]] inline void TracePixel::AimCylinderCameraRay(Ray& ray, const ScreenOffsets& pos,
                                                                    CameraRayPoint& point)
{
    const Vector3d& D = cameraDirection;
    const Vector3d& R = cameraRight;
    const Vector3d& U = cameraUp;
    const Vector3d& L = cameraLocation;
    const double sx = pos.sx, sy = pos.sy;

    switch (camera.Type)
    {
    case CYL_1_CAMERA:
    {
        const double a = sx * camera.Angle * kDegreesToRadians;
        const double c = sy * aspectRatio;
        ray.Direction = std::sin(a) * R + c * U + std::cos(a) * D;
        point = CameraRayPoint{a, c, false};
        break;
    }

    case CYL_2_CAMERA:
    {
        const double b = sy * camera.Angle * kDegreesToRadians;
        const double e = sx * aspectRatio;
        ray.Direction = e * R + std::sin(b) * U + std::cos(b) * D;
        point = CameraRayPoint{e, b, false};
        break;
    }

    case CYL_3_CAMERA:
    {
        const double a = sx * camera.Angle * kDegreesToRadians;
        const double c = sy * aspectRatio;
        ray.Origin = L + c * U;
        ray.Direction = std::sin(a) * R + std::cos(a) * D;
        point = CameraRayPoint{a, c, true};
        break;
    }

    default: // cylinder 4
    {
        const double b = sy * camera.Angle * kDegreesToRadians;
        const double e = sx * aspectRatio;
        ray.Origin = L + e * R;
        ray.Direction = std::sin(b) * U + std::cos(b) * D;
        point = CameraRayPoint{e, b, true};
        break;
    }
    }
}

namespace
{

/// A face of a mesh camera's mesh, with the barycentric weights of the
/// pixel's UV point in it (distribution 3 only).
struct MeshCameraFace
{
    const Mesh* mesh = nullptr;
    std::int64_t face = 0;
    double b1 = 0.0, b2 = 0.0, b3 = 0.0;
};

/// Distribution 3: the triangle of the first mesh whose UV corners enclose
/// the pixel's (u, v), among the candidates of its u and v buckets.
bool FindFaceByUV(const Camera& camera, double xc, double yc, double width, double height, MeshCameraFace& found)
{
    const Mesh* mesh = camera.Meshes.front().get();
    const MeshSharedData* data = mesh->SharedData.get();
    if (data == nullptr)
        return false;
    found.mesh = mesh;
    const double u = (xc - 0.5) / width;
    const double v = 1.0 - (yc + 0.5) / height;
    const std::vector<std::uint32_t>& uBucket = camera.UBuckets[Camera::MeshBucketIndex(u)];
    const std::vector<std::uint32_t>& vBucket = camera.VBuckets[Camera::MeshBucketIndex(v)];
    const std::size_t words = std::min(uBucket.size(), vBucket.size());
    for (std::size_t word = 0; word < words; ++word)
    {
        for (std::uint32_t bits = uBucket[word] & vBucket[word]; bits != 0; bits &= bits - 1)
        {
            const std::int64_t t = std::int64_t(word) * 32 + __builtin_ctz(bits);
            if (t >= data->TriangleCount)
                break;
            const MeshTriangle& triangle = data->Triangles[t];
            const MeshUVVector& q1 = data->UVs[triangle.UVIndex1];
            const MeshUVVector& q2 = data->UVs[triangle.UVIndex2];
            const MeshUVVector& q3 = data->UVs[triangle.UVIndex3];
            const double denominator = (q2[1] - q3[1]) * (q1[0] - q3[0]) + (q3[0] - q2[0]) * (q1[1] - q3[1]);
            if (denominator == 0.0)
                continue; // no area in UV space: it encloses nothing
            found.b1 = ((q2[1] - q3[1]) * (u - q3[0]) + (q3[0] - q2[0]) * (v - q3[1])) / denominator;
            found.b2 = ((q3[1] - q1[1]) * (u - q3[0]) + (q1[0] - q3[0]) * (v - q3[1])) / denominator;
            found.b3 = 1.0 - found.b1 - found.b2;
            if (found.b1 >= 0.0 && found.b2 >= 0.0 && found.b3 >= 0.0)
            {
                found.face = t;
                return true;
            }
        }
    }
    return false;
}

/// The face a mesh camera's ray leaves for the pixel (col, row) of an image
/// `w` pixels wide, by the camera's face distribution; false when there is
/// none.
bool ChooseMeshCameraFace(const Camera& camera, double xc, double yc, std::int64_t col, std::int64_t row,
                          std::int64_t w, double width, double height, unsigned int rayNumber, MeshCameraFace& chosen)
{
    switch (camera.FaceDistribution)
    {
    case 0:
        // One mesh per ray number, the same face index in each.
        if (rayNumber >= camera.Meshes.size())
            return false;
        chosen.mesh = camera.Meshes[rayNumber].get();
        chosen.face = row * w + col;
        return true;

    case 1:
    {
        // The faces of all meshes in order, one per pixel; further ray
        // numbers address faces beyond the last mesh, which do not exist.
        if (camera.MeshFaceLimits.empty())
            return false;
        const std::int64_t total = camera.MeshFaceLimits.back();
        std::int64_t face = row * w + col + std::int64_t(rayNumber) * total;
        if (face >= total)
            return false;
        std::size_t m = 0;
        while (m < camera.MeshFaceLimits.size() && camera.MeshFaceLimits[m] <= face)
            ++m;
        if (m >= camera.Meshes.size())
            return false;
        if (m > 0)
            face -= camera.MeshFaceLimits[m - 1];
        chosen.mesh = camera.Meshes[m].get();
        chosen.face = face;
        return true;
    }

    case 2:
    {
        // One strip of columns per mesh; each mesh's face grid is as wide
        // as a strip and starts at its strip's left edge.
        const std::size_t n = camera.Meshes.size();
        const std::int64_t stride = w / std::int64_t(n);
        const std::size_t m =
            std::min(std::size_t(qel_base::SaturatingCast<std::uint32_t>(xc / (width / double(n)))), n - 1);
        const std::int64_t column = col - std::int64_t(m) * stride;
        if (column < 0 || column >= stride)
            return false; // the columns left over to the right of the last whole strip
        chosen.mesh = camera.Meshes[m].get();
        chosen.face = row * stride + column;
        return true;
    }

    case 3:
        return FindFaceByUV(camera, xc, yc, width, height, chosen);

    default:
        return false;
    }
}

/// Puts the ray on the chosen face, along its normal (interpolated on a
/// smooth triangle when asked), moved by the camera's location z and turned
/// round for a negative direction z; false when the face does not exist.
bool PlaceRayOnMeshFace(const Camera& camera, const MeshCameraFace& chosen, Ray& ray)
{
    const Mesh* mesh = chosen.mesh;
    const MeshSharedData* data = mesh->SharedData.get();
    if (data == nullptr || chosen.face < 0 || chosen.face >= data->TriangleCount)
        return false;
    const MeshTriangle& triangle = data->Triangles[chosen.face];
    const MeshVector& v1 = data->Vertices[triangle.VertexIndex1];
    const MeshVector& v2 = data->Vertices[triangle.VertexIndex2];
    const MeshVector& v3 = data->Vertices[triangle.VertexIndex3];

    Vector3d origin;
    Vector3d direction = Widen(data->Normals[triangle.FaceNormalIndex]);
    if (camera.FaceDistribution == 3)
    {
        origin = Widen(v1 * float(chosen.b1) + v2 * float(chosen.b2) + v3 * float(chosen.b3));
        // Only a smooth triangle has vertex normals to interpolate.
        if (camera.SmoothNormals && triangle.Smooth)
            mesh->Interpolate_Vertex_Normals(direction, &triangle, origin);
    }
    else
    {
        origin = Widen((v1 + v2 + v3) / 3.0f);
    }

    origin += camera.Location.z() * direction;
    if (camera.Direction.z() < -1.0e-10)
        direction = -direction;

    if (mesh->ShapeTransform != nullptr)
    {
        Transform_Point(origin, origin, mesh->ShapeTransform.get());
        Transform_Normal(direction, direction, mesh->ShapeTransform.get());
    }

    ray.Origin = origin;
    ray.Direction = direction;
    return true;
}

} // namespace

bool TracePixel::CreateMeshCameraRay(Ray& ray, double x0, double y0, double width, double height,
                                     unsigned int rayNumber)
{
    if (camera.Meshes.empty())
        return false;

    // The position held to the image. The pixel's column comes from
    // x + 0.5 and its row from y + 0.5, so that every image row meets its
    // own row of faces (y - 0.5 would show the first row of faces twice and
    // the last one never). The UV lookup takes the pixel's top-left corner
    // from x + 0.5 and y - 0.5.
    auto hold = [](double value, double limit)
    {
        value = std::min(value, limit);
        return value > 0.0 ? value : 0.0;
    };
    const double xc = hold(x0, width - 1.0);
    const double yc = hold(y0, height - 1.0);
    const std::int64_t col = qel_base::SaturateToInt32(xc);
    const std::int64_t row = qel_base::SaturateToInt32(hold(y0 + 1.0, height - 1.0));
    const std::int64_t w = qel_base::SaturateToInt32(width);

    MeshCameraFace chosen;
    return ChooseMeshCameraFace(camera, xc, yc, col, row, w, width, height, rayNumber, chosen) &&
           PlaceRayOnMeshFace(camera, chosen, ray);
}

bool TracePixel::ContainsPoint(const ObjectBase* object, const Vector3d& point, bool testBox)
{
    return object != nullptr && object->MaterialInterior != nullptr &&
           (!testBox || BBox_Contains_Point(point, object->BBox)) && object->Inside(point, threadData);
}

void TracePixel::FindCameraInteriors(Ray& ray, bool force)
{
    if (force || precomputeContainingInteriors)
    {
        precomputeContainingInteriors = false;
        containingInteriors.clear();
        const Vector3d& point = ray.Origin;
        const std::vector<ObjectBase*>& objects = sceneData->Objects;

        if (sceneData->BoundingMethod == 2 && sceneData->BSPTree != nullptr)
        {
            visitedObjects.Clear();
            const HasInteriorPointObjectCondition hasInterior;
            const ContainingInteriorsPointObjectCondition collect(containingInteriors);
            BSPInsideCondFunctor inside(point, objects, threadData, hasInterior, collect);
            sceneData->BSPTree->TraversePoint(point, inside, visitedObjects, false);
            const std::size_t finite = std::size_t(std::max(sceneData->NumberOfFiniteObjects, 0));
            for (std::size_t i = finite; i < objects.size(); ++i)
                if (ContainsPoint(objects[i], point, true))
                    containingInteriors.push_back(objects[i]->MaterialInterior.get());
        }
        else if (sceneData->BoundingMethod != 0 && sceneData->BoundingSlabs != nullptr)
        {
            interiorNodeStack.clear();
            interiorNodeStack.push_back(sceneData->BoundingSlabs);
            // Children go on the stack last first, so that they are visited
            // in order.
            while (!interiorNodeStack.empty())
            {
                const BBoxNode* node = interiorNodeStack.back();
                interiorNodeStack.pop_back();
                if (!BBox_Contains_Point(point, node->BBox))
                    continue;
                if (node->Entries > 0)
                {
                    for (std::size_t i = node->Entries; i-- > 0;)
                        interiorNodeStack.push_back(node->Node.Children[i]);
                }
                else if (ContainsPoint(node->Node.Object, point, false))
                {
                    containingInteriors.push_back(node->Node.Object->MaterialInterior.get());
                }
            }
        }
        else
        {
            for (const ObjectBase* object : objects)
                if (ContainsPoint(object, point, true))
                    containingInteriors.push_back(object->MaterialInterior.get());
        }
    }

    ray.PushInteriors(containingInteriors.begin(), containingInteriors.end());
}

} // namespace qel
