// Helpers for the tracer tests: scenes built in memory (spheres, planes and
// any other object, each with a texture), the choice of the scene's bounding
// structure, and a tracer with its own thread data and functors that counts
// its cooperation calls and media requests.
#ifndef QEL_TESTS_CORE_RENDER_TRACE_TEST_UTIL_H
#define QEL_TESTS_CORE_RENDER_TRACE_TEST_UTIL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/bounding/boundingbox.h"
#include "core/bounding/bsptree.h"
#include "core/material/noise.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/ray.h"
#include "core/render/scenedata.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"

namespace tracetest
{

using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;

/// Counts the tracer's cooperation calls.
struct CountingCooperate : qel::Trace::CooperateFunctor
{
    int calls = 0;
    void operator()() override { ++calls; }
};

/// Counts the media requests and adds nothing.
struct CountingMedia : qel::Trace::MediaFunctor
{
    int alongRay = 0, ofInteriors = 0, ofList = 0;

    void AddMediaAlongRay(qel::MediaVector&, const qel::Ray&, const qel::Intersection&, RGBColour&, float&) override
    {
        ++alongRay;
    }
    void AddMediaOfInteriors(const qel::RayInteriorVector&, const qel::Ray&, const qel::Intersection&, RGBColour&,
                             float&) override
    {
        ++ofInteriors;
    }
    void AddMediaOfList(const std::vector<qel::Media>&, const qel::Ray&, const qel::Intersection&, RGBColour&,
                        float&) override
    {
        ++ofList;
    }
};

/// A plain pigment of the colour.
inline qel::Pigment_Struct* PlainPigment(const TransColour& colour)
{
    qel::Pigment_Struct* pigment = qel::Create_Pigment();
    pigment->Type = qel::PLAIN_PATTERN;
    pigment->Colour = colour;
    return pigment;
}

/// A one-layer plain texture lit only by its ambient and emission terms
/// (no diffuse light), so that with the scene's ambient light of 1 an opaque
/// layer shows pigment x (ambient + emission).
inline qel::Texture_Struct* PlainTexture(const TransColour& colour, float ambient = 1.0f, float emission = 0.0f)
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Pigment = PlainPigment(colour);
    texture->Finish = qel::Create_Finish();
    texture->Finish->Diffuse = 0.0f;
    texture->Finish->Ambient = RGBColour(ambient);
    texture->Finish->Emission = RGBColour(emission);
    return texture;
}

/// Puts `next` under the last layer of `top`; returns top.
inline qel::Texture_Struct* Layered(qel::Texture_Struct* top, qel::Texture_Struct* next)
{
    qel::Texture_Struct* last = top;
    while (last->Next != nullptr)
        last = last->Next;
    last->Next = next;
    return top;
}

/// A scene in memory; the scene data owns every object added.
class TestScene
{
public:
    TestScene() : data(std::make_shared<qel::SceneData>())
    {
        qel::Initialise_Noise_Tables();
        data->BoundingMethod = 0;
    }

    std::shared_ptr<qel::SceneData> data;

    /// Adds an object (and its texture) to the scene.
    template <typename T> T* Add(T* object, qel::Texture_Struct* texture = nullptr)
    {
        object->SurfaceTexture = texture;
        object->Compute_BBox();
        data->Objects.push_back(object);
        return object;
    }

    qel::Sphere* AddSphere(const Vector3d& centre, double radius, qel::Texture_Struct* texture = nullptr)
    {
        qel::Sphere* sphere = new qel::Sphere();
        sphere->Center = centre;
        sphere->Radius = radius;
        return Add(sphere, texture);
    }

    /// The plane normal . P + distance = 0, unbounded.
    qel::Plane* AddPlane(const Vector3d& normal, double distance, qel::Texture_Struct* texture = nullptr)
    {
        qel::Plane* plane = new qel::Plane();
        plane->SurfaceNormal = normal;
        plane->Distance = distance;
        plane->Flags |= qel::InfiniteFlag;
        return Add(plane, texture);
    }

    /// Sets the bounding method and builds what it needs, as the bounding
    /// task does: the finite objects first in the list, then the box
    /// hierarchy (1) or the BSP tree (2). Both structures may coexist, so one
    /// scene can be searched every way.
    void Bound(int method)
    {
        if (method == 0)
        {
            data->BoundingMethod = 0;
            return;
        }
        const qel::SceneObjects split(data->Objects);
        data->Objects = split.finite;
        data->Objects.insert(data->Objects.end(), split.infinite.begin(), split.infinite.end());
        data->NumberOfFiniteObjects = std::int32_t(split.finite.size());
        data->BoundingMethod = method;
        if (method == 1 && data->BoundingSlabs == nullptr)
        {
            std::size_t finite, infinite, lights;
            qel::Build_Scene_BBox_Hierarchy(data->BoundingSlabs, data->Objects, finite, infinite, lights);
        }
        if (method == 2 && data->BSPTree == nullptr)
        {
            struct Quiet : qel::BSPTree::Progress
            {
                void operator()(std::size_t) override {}
            } progress;
            data->BSPTree = std::make_unique<qel::BSPTree>();
            std::uint32_t nodes, splits, objectNodes, empty, maxObjects, maxDepth, aborts;
            float averageObjects, averageDepth, averageAborts, averageAbortObjects;
            data->BSPTree->Build(progress, split, nodes, splits, objectNodes, empty, maxObjects, averageObjects,
                                 maxDepth, averageDepth, aborts, averageAborts, averageAbortObjects);
        }
    }
};

/// What one traced ray gave.
struct Traced
{
    RGBColour colour;
    float transparency;
    double depth;
};

/// A tracer of type T (qel::Trace or a test subclass) with its own thread
/// data and functors.
template <typename T = qel::Trace> struct BasicTracer
{
    explicit BasicTracer(const std::shared_ptr<qel::SceneData>& scene, qel::QualityFlags flags = 0x7FC)
        : thread(scene), trace(scene, &thread, flags, cooperate, media, radiosity)
    {
        thread.qualityFlags = flags;
    }

    /// Traces a ray from the origin along the (normalised) direction with a
    /// fresh tree state of the scene's settings.
    Traced Shoot(const Vector3d& origin, const Vector3d& direction, int kind = qel::Ray::PrimaryRay,
                 float weight = 1.0f)
    {
        const qel::SceneData& scene = *thread.GetSceneData();
        qel::RayTreeState ticket(unsigned(scene.MaxTraceLevel), scene.AdcBailout, scene.OutputAlpha);
        const qel::Ray ray(&ticket, origin, direction.Normalized(), kind);
        Traced result{RGBColour(), 0.0f, 0.0};
        result.depth = trace.TraceOneRay(ray, result.colour, result.transparency, weight, false);
        return result;
    }

    qel::TraceThreadData thread;
    CountingCooperate cooperate;
    CountingMedia media;
    qel::Trace::RadiosityFunctor radiosity;
    T trace;
};

typedef BasicTracer<> Tracer;

} // namespace tracetest

#endif
