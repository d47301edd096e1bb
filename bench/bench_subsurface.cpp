// Costs of subsurface scattering: building one index's albedo table (done
// once per index while the scene is built), and shading one camera ray that
// hits a translucent sphere lit from behind, per sample count.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/material/noise.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/ray.h"
#include "core/render/scenedata.h"
#include "core/render/subsurface.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/sphere.h"

namespace
{

using NoCooperation = qel::Trace::NoCooperation;
using NoMedia = qel::Trace::NoMedia;

// The table is built directly by its constructor on every pass, not through
// AcquireSubsurfaceInterior as in MakeScene, so each iteration pays for one whole construction.
void BM_SubsurfaceTable(benchmark::State& state)
{
    for (auto _ : state)
    {
        qel::SubsurfaceInterior table(1.3f);
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_SubsurfaceTable);

/// A unit sphere of wax-like subsurface finish with a light behind it.
std::shared_ptr<qel::SceneData> MakeScene(int samples)
{
    // The noise tables are set up before any texture is made, so that later calls can rely on
    // them.
    qel::Initialise_Noise_Tables();
    std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    scene->BoundingMethod = 0;
    scene->UseSubsurface = true;
    // Both entries get the same count, so the benchmark argument alone sets the sampling effort,
    // whichever entry is read.
    scene->SubsurfaceSamples[0] = samples;
    scene->SubsurfaceSamples[1] = samples;

    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Pigment = qel::Create_Pigment();
    texture->Pigment->Type = qel::PLAIN_PATTERN;
    texture->Pigment->Colour = qel_base::TransColour(0.9f, 0.8f, 0.6f, 0.0f, 0.0f);
    texture->Finish = qel::Create_Finish();
    texture->Finish->Diffuse = 0.9f;
    texture->Finish->Use_Subsurface = 1;
    texture->Finish->Subsurface_Translucency = qel_base::RGBColour(8.0f, 6.0f, 4.0f);
    qel::Post_Textures(texture);

    qel::Sphere* sphere = new qel::Sphere();
    sphere->Radius = 1.0;
    // The smart pointer takes over the raw texture here, so nothing in this function may delete it
    // afterwards.
    sphere->SurfaceTexture.reset(texture);
    sphere->MaterialInterior = std::make_shared<qel::Interior>();
    // The index is given twice and the two must agree: once on the interior and once for the table
    // acquired for it.
    sphere->MaterialInterior->IOR = 1.3f;
    sphere->MaterialInterior->subsurface = qel::AcquireSubsurfaceInterior(1.3f);
    sphere->Compute_BBox();
    scene->Objects.push_back(sphere);

    qel::LightSource* light = new qel::LightSource();
    // The camera sits at z = -5 and the unit sphere at the origin, so a light at z = 10 reaches
    // the visible side only through the body.
    light->Location = qel::Vector3d(2.0, 3.0, 10.0);
    light->Colour = qel_base::RGBColour(1.0f);
    // The index equals the light's position in LightSources, which holds this one light.
    light->Index = 0;
    // The same pointer goes into both lists; there is one light, not two.
    scene->Objects.push_back(light);
    scene->LightSources.push_back(light);
    return scene;
}

void BM_SubsurfaceShadedRay(benchmark::State& state)
{
    const std::shared_ptr<qel::SceneData> scene = MakeScene(int(state.range(0)));
    NoCooperation cooperate;
    NoMedia media;
    qel::Trace::RadiosityFunctor radiosity;
    qel::TraceThreadData threadData(scene);
    // The same quality mask is given to the thread data and to the tracer; change both together.
    threadData.qualityFlags = 0x7FC;
    qel::Trace trace(scene, &threadData, 0x7FC, cooperate, media, radiosity);
    const qel::Vector3d eye(0.0, 0.0, -5.0);
    // The ray passes about 0.56 from the centre (5 * 0.1118 / 1.0062), so it hits the unit sphere
    // well off its axis.
    const qel::Vector3d direction = qel::Vector3d(0.1, 0.05, 1.0).Normalized();
    for (auto _ : state)
    {
        // Each ray gets a new ticket, so no ray-tree state carries over from one pass to the next.
        qel::RayTreeState ticket(unsigned(scene->MaxTraceLevel), scene->AdcBailout);
        const qel::Ray ray(&ticket, eye, direction, qel::Ray::PrimaryRay);
        qel_base::RGBColour colour;
        float transparency = 0.0f;
        benchmark::DoNotOptimize(trace.TraceOneRay(ray, colour, transparency, 1.0f, false));
        benchmark::DoNotOptimize(colour);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubsurfaceShadedRay)->Arg(1)->Arg(10)->Arg(50);

} // namespace
