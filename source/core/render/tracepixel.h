// The pixel tracer of one render thread: the tracer extended with a private
// copy of the camera, the ray-making vectors derived from it and the cached
// list of interiors that contain the camera. For a sample position (pixel
// units, y downward, pixel (0, 0) at the top left) it makes the camera ray
// or rays of the camera type, traces each and averages the results. A
// position the camera cannot see (outside a fisheye circle, a mesh face
// that does not exist) yields no ray and comes back fully transparent.
//
// How to drive it (one per render task and pass; the scene data, thread data
// and functors outlive it):
//
//     qel::TracePixel tracePixel(sceneData, &view.GetCamera(), &threadData, sceneData->MaxTraceLevel,
//                                sceneData->AdcBailout, qualityFlags, cooperate, media, radiosity, false);
//     qel_base::RGBTColour colour;
//     tracePixel(x, y, width, height, colour); // red, green, blue and transparency
//
// Also the jitter table that the antialiasing and lens samples read: 256
// fixed values in [-0.5, 0.5) picked through the noise hash table, so that
// a pixel gets the same samples on every thread and every run.
#ifndef QEL_CORE_RENDER_TRACEPIXEL_H
#define QEL_CORE_RENDER_TRACEPIXEL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "base/safemath.h"
#include "core/material/noise.h"
#include "core/render/camera.h"
#include "core/render/ray.h"
#include "core/render/trace.h"

namespace qel
{

struct BBoxNode;
class FocalBlurSampling;

/// Entry i: with p = 1 for an odd number of set bits in i (else 0) and
/// m = (2 (i XOR 2i) + 512 p) mod 1024, the value m / 1024 - 0.5 + p / 32768
/// rounded to six decimals.
extern const float JitterTable[256];

/// The jitter of a sample position (a, b) in x and in y: a table entry
/// picked by hashing the truncated, scaled coordinates (the noise tables
/// must have been built).
inline float JitterX(double a, double b)
{
    const std::uint32_t h = NoiseHashTable[std::uint32_t(qel_base::SaturateToInt32(1021.0 * a)) & 4095u];
    return JitterTable[NoiseHashTable[(h ^ std::uint32_t(qel_base::SaturateToInt32(1019.0 * b))) & 4095u] & 255u];
}

inline float JitterY(double a, double b)
{
    const std::uint32_t h = NoiseHashTable[std::uint32_t(qel_base::SaturateToInt32(1019.0 * a)) & 4095u];
    return JitterTable[NoiseHashTable[(h ^ std::uint32_t(qel_base::SaturateToInt32(1021.0 * b))) & 4095u] & 255u];
}

class TracePixel : public Trace
{
public:
    /// Prepares the given camera, or the scene's own camera when none is
    /// given. `pretrace` marks every camera ray as a radiosity pretrace ray.
    TracePixel(std::shared_ptr<SceneData> sceneData, const Camera* camera, TraceThreadData* threadData,
               int maxTraceLevel, double adcBailout, QualityFlags qualityFlags, CooperateFunctor& cooperate,
               MediaFunctor& media, RadiosityFunctor& radiosity, bool pretrace = false);
    ~TracePixel() override;

    /// The colour (red, green, blue) and transparency at the sample position
    /// (x, y) of an image of width x height pixels: the mean of the
    /// position's camera rays, or (0, 0, 0, 1) when it has none.
    void operator()(double x, double y, double width, double height, qel_base::RGBTColour& colour);

    /// Fills origin, direction (unit length), kind and interior stack of the
    /// camera ray for the position; false when the camera has no ray there.
    /// The ray number selects the mesh of a mesh camera; 0 for a single ray.
    bool CreateCameraRay(Ray& ray, double x, double y, double width, double height, unsigned int rayNumber);

private:
    bool useFocalBlur;
    /// A perspective camera without focal blur or normal pattern: once its
    /// interiors are known, its rays skip the other cameras' steps.
    bool plainPerspective;
    /// The lens samples; present only while useFocalBlur.
    std::unique_ptr<FocalBlurSampling> focalBlurData;
    bool precomputeContainingInteriors;
    RayInteriorVector containingInteriors;
    Vector3d cameraDirection;
    Vector3d cameraRight;
    Vector3d cameraUp;
    Vector3d cameraLocation;
    double cameraLengthRight;
    double cameraLengthUp;
    double aspectRatio;
    Camera camera;
    // The Trace base holds the scene data for the TracePixel's lifetime.
    int maxTraceLevel;
    double adcBailout;
    bool pretrace;
    /// Nodes still to visit in the box-hierarchy walk of the camera
    /// interiors; kept so that the walk does not allocate once it is warm.
    std::vector<const BBoxNode*> interiorNodeStack;

    void PrepareCamera(const Camera& newCamera);
    /// CreateCameraRay's body, which the pixel's tracing keeps inside its
    /// own.
    bool MakeCameraRay(Ray& ray, double x, double y, double width, double height, unsigned int rayNumber);
    /// CreateCameraRay for every camera.
    bool CreateAnyCameraRay(Ray& ray, double x, double y, double width, double height, unsigned int rayNumber);
    struct ScreenOffsets;
    struct CameraRayPoint;
    /// The steps of CreateCameraRay that aim the ray for a family of camera
    /// types: perspective, orthographic, ultra wide angle and spherical;
    /// fisheye, omnimax and panoramic (false where the dome has no ray);
    /// the four cylinders.
    void AimLensCameraRay(Ray& ray, const ScreenOffsets& pos, CameraRayPoint& point);
    bool AimDomeCameraRay(Ray& ray, const ScreenOffsets& pos, CameraRayPoint& point);
    void AimCylinderCameraRay(Ray& ray, const ScreenOffsets& pos, CameraRayPoint& point);
    /// Collects the interiors containing the ray's origin when forced or
    /// not done yet, then pushes the collected list onto the ray.
    void FindCameraInteriors(Ray& ray, bool force);
    /// Origin and direction of a mesh-camera ray (before the interiors and
    /// the normal perturbation); false when the pixel has no face.
    bool CreateMeshCameraRay(Ray& ray, double x0, double y0, double width, double height, unsigned int rayNumber);
    /// Whether the object has an interior and contains the point.
    bool ContainsPoint(const ObjectBase* object, const Vector3d& point, bool testBox);
    /// Focal blur: the mean of lens samples traced in batches until their
    /// variance test passes (or BlurSamples are taken).
    void TraceFocalBlurPixel(qel_base::RGBTColour& colour, double x, double y, double width, double height);
    /// Focal blur: moves the ray's origin over the lens by the ray number's
    /// lens sample, jittered by the position (a, b), and aims it at the same
    /// point of the focal plane.
    void JitterCameraRay(Ray& ray, double a, double b, unsigned int rayNumber);
};

} // namespace qel

#endif
