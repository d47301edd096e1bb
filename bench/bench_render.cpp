// Whole images through the pixel tracer: an in-memory scene of N x N spheres
// standing on a plane (N = 8, 16, 32), seen at an angle by a perspective
// camera and traced at 800 x 600, one camera ray per pixel, on one thread
// and on every core. Reports rays per second and, for the multi-core run,
// the speed-up over the single thread of the same scene. This is the
// baseline of the renderer's speed; it measures only and asserts nothing.
// Variants of the scene add reflected and refracted rays, a light whose
// shadows are tested from every lit point, atmosphere media, focal blur and
// radiosity; a last one times photon-map building and gathering.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/colour.h"
#include "core/bounding/boundingbox.h"
#include "core/lighting/lightsource.h"
#include "core/lighting/photons.h"
#include "core/lighting/radiosity.h"
#include "core/material/interior.h"
#include "core/material/pattern.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/material/media.h"
#include "core/render/camera.h"
#include "core/render/mediafunction.h"
#include "core/render/scenedata.h"
#include "core/render/trace.h"
#include "core/render/tracepixel.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"

namespace
{

constexpr unsigned kWidth = 800;
constexpr unsigned kHeight = 600;

using NoCooperation = qel::Trace::NoCooperation;
using NoMedia = qel::Trace::NoMedia;

qel::Texture_Struct* PlainTexture(float r, float g, float b)
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Pigment = qel::Create_Pigment();
    texture->Pigment->Type = qel::PLAIN_PATTERN;
    texture->Pigment->Colour = qel_base::TransColour(r, g, b, 0.0f, 0.0f);
    texture->Finish = qel::Create_Finish();
    texture->Finish->Ambient = qel_base::RGBColour(0.6f);
    qel::Post_Textures(texture);
    return texture;
}

/// N x N spheres of radius 0.4 on a unit grid, resting on the plane y = 0,
/// bounded by the box hierarchy; the camera looks down on the grid from the
/// front so that the spheres fill most of the picture.
std::shared_ptr<qel::SceneData> MakeScene(int n)
{
    std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    scene->BackgroundColour = qel_base::TransColour(0.2f, 0.3f, 0.6f, 0.0f, 0.0f);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
        {
            qel::Sphere* sphere = new qel::Sphere();
            sphere->Center = qel::Vector3d(i - 0.5 * (n - 1), 0.4, k - 0.5 * (n - 1));
            sphere->Radius = 0.4;
            sphere->SurfaceTexture.reset(PlainTexture(float(i) / float(n), float(k) / float(n), 0.5f));
            sphere->Compute_BBox();
            scene->Objects.push_back(sphere);
        }
    scene->NumberOfFiniteObjects = n * n;
    qel::Plane* ground = new qel::Plane();
    ground->SurfaceTexture.reset(PlainTexture(0.8f, 0.8f, 0.8f));
    ground->Flags |= qel::InfiniteFlag;
    ground->Compute_BBox();
    scene->Objects.push_back(ground);
    std::size_t finite = 0, infinite = 0, lights = 0;
    qel::Build_Scene_BBox_Hierarchy(scene->BoundingSlabs, scene->Objects, finite, infinite, lights);

    // Aimed at the grid's centre as a look_at would: right = sky x
    // direction, up = direction x right.
    qel::Camera& camera = scene->ParsedCamera;
    camera.Location = qel::Vector3d(0.0, 0.45 * n, -0.9 * n);
    const qel::Vector3d direction = (qel::Vector3d(0.0, 0.0, 0.0) - camera.Location).Normalized();
    const qel::Vector3d right = cross(camera.Sky, direction).Normalized();
    camera.Direction = direction;
    camera.Right = right * (4.0 / 3.0);
    camera.Up = cross(direction, right);
    return scene;
}

std::shared_ptr<qel::SceneData> SceneOf(int n)
{
    static std::map<int, std::shared_ptr<qel::SceneData>> scenes;
    std::shared_ptr<qel::SceneData>& scene = scenes[n];
    if (scene == nullptr)
        scene = MakeScene(n);
    return scene;
}

/// Traces the rows handed out by `nextRow` until none is left; answers the
/// rays traced. Every thread has its own thread data and pixel tracer.
std::uint64_t RenderRows(const std::shared_ptr<qel::SceneData>& scene, std::atomic<unsigned>& nextRow)
{
    NoCooperation cooperate;
    NoMedia media;
    qel::Trace::RadiosityFunctor radiosity;
    qel::TraceThreadData threadData(scene);
    threadData.qualityFlags = 0x7FC;
    qel::TracePixel pixel(scene, nullptr, &threadData, scene->MaxTraceLevel, scene->AdcBailout, 0x7FC, cooperate, media,
                          radiosity, false);
    qel_base::RGBTColour colour;
    for (unsigned y = nextRow++; y < kHeight; y = nextRow++)
        for (unsigned x = 0; x < kWidth; ++x)
        {
            pixel(x, y, kWidth, kHeight, colour);
            benchmark::DoNotOptimize(colour);
        }
    return threadData.Stats()[qel::StatRays].value();
}

/// Times the benchmark's iterations by hand: in each, `rows(nextRow, t)`
/// runs on `threads` threads (the calling one is thread 0) until the rows
/// handed out by `nextRow` are used up. Answers the total seconds.
template <typename RowWorker>
double TimeParallelRows(benchmark::State& state, unsigned threads, RowWorker rows)
{
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        std::atomic<unsigned> nextRow(0);
        std::vector<std::thread> workers;
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back([&, t] { rows(nextRow, t); });
        rows(nextRow, 0u);
        for (std::thread& worker : workers)
            worker.join();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        seconds += elapsed.count();
    }
    return seconds;
}

/// The sum of the per-thread counts.
std::uint64_t Total(const std::vector<std::uint64_t>& counts)
{
    std::uint64_t total = 0;
    for (std::uint64_t count : counts)
        total += count;
    return total;
}

/// Rays per second of the single-thread run, by scene size.
std::map<int, double>& SingleThreadRates()
{
    static std::map<int, double> rates;
    return rates;
}

/// Arguments: the grid size N and the thread count (0: every core).
void BM_RenderImage(benchmark::State& state)
{
    const int n = int(state.range(0));
    const unsigned threads =
        state.range(1) > 0 ? unsigned(state.range(1)) : std::max(1u, std::thread::hardware_concurrency());
    const std::shared_ptr<qel::SceneData> scene = SceneOf(n);

    std::vector<std::uint64_t> counts(threads, 0);
    const double seconds = TimeParallelRows(state, threads, [&](std::atomic<unsigned>& nextRow, unsigned t)
                                            { counts[t] += RenderRows(scene, nextRow); });
    const std::uint64_t rays = Total(counts);

    const double rate = seconds > 0.0 ? double(rays) / seconds : 0.0;
    state.counters["rays_per_second"] = rate;
    state.counters["threads"] = threads;
    if (threads == 1 && state.range(1) == 1)
        SingleThreadRates()[n] = rate;
    const auto single = SingleThreadRates().find(n);
    if (threads > 1 && single != SingleThreadRates().end() && single->second > 0.0)
        state.counters["speedup"] = rate / single->second;
}

// The single-thread run of each size comes before its all-core run, which
// reports its speed-up over it.
BENCHMARK(BM_RenderImage)
    ->ArgNames({"grid", "threads"})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Args({16, 1})
    ->Args({16, 0})
    ->Args({32, 1})
    ->Args({32, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Secondary rays: the grid scene with every surface a half mirror
// (reflection 0.5 at max_trace_level 5), or with clear glass spheres
// (transmit 0.9, ior 1.5) over the floor.

enum SecondaryVariant
{
    kReflective = 0,
    kRefracting = 1
};

/// A plain layer as above that lets `transmit` through and reflects
/// `reflection` at every angle.
qel::Texture_Struct* SecondaryTexture(float r, float g, float b, float transmit, float reflection)
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Pigment = qel::Create_Pigment();
    texture->Pigment->Type = qel::PLAIN_PATTERN;
    texture->Pigment->Colour = qel_base::TransColour(r, g, b, 0.0f, transmit);
    texture->Finish = qel::Create_Finish();
    texture->Finish->Ambient = qel_base::RGBColour(0.6f);
    texture->Finish->Reflection_Max = qel_base::RGBColour(reflection);
    texture->Finish->Reflection_Min = qel_base::RGBColour(reflection);
    qel::Post_Textures(texture);
    return texture;
}

std::shared_ptr<qel::SceneData> MakeSecondaryScene(int n, int variant)
{
    std::shared_ptr<qel::SceneData> scene = MakeScene(n);
    scene->MaxTraceLevel = 5;
    scene->AtmosphereIOR = 1.0;
    scene->AtmosphereDispersion = 1.0;
    const std::shared_ptr<qel::Interior> glass = std::make_shared<qel::Interior>();
    glass->IOR = 1.5f;
    for (std::size_t i = 0; i < scene->Objects.size(); ++i)
    {
        qel::ObjectBase* object = scene->Objects[i];
        const bool sphere = int(i) < n * n;
        const qel_base::RGBColour colour = object->SurfaceTexture->Pigment->Colour.colour();
        if (variant == kReflective)
        {
            object->SurfaceTexture.reset(SecondaryTexture(colour.red(), colour.green(), colour.blue(), 0.0f, 0.5f));
        }
        else
        {
            object->SurfaceTexture.reset(
                SecondaryTexture(colour.red(), colour.green(), colour.blue(), sphere ? 0.9f : 0.0f, 0.0f));
            if (sphere)
                object->MaterialInterior = glass;
        }
    }
    return scene;
}

/// Arguments: the variant, the grid size N and the thread count (0: every
/// core).
void BM_RenderSecondaryRays(benchmark::State& state)
{
    const int variant = int(state.range(0));
    const int n = int(state.range(1));
    const unsigned threads =
        state.range(2) > 0 ? unsigned(state.range(2)) : std::max(1u, std::thread::hardware_concurrency());
    static std::map<std::pair<int, int>, std::shared_ptr<qel::SceneData>> scenes;
    std::shared_ptr<qel::SceneData>& scene = scenes[std::make_pair(variant, n)];
    if (scene == nullptr)
        scene = MakeSecondaryScene(n, variant);

    std::vector<std::uint64_t> counts(threads, 0);
    const double seconds = TimeParallelRows(state, threads, [&](std::atomic<unsigned>& nextRow, unsigned t)
                                            { counts[t] += RenderRows(scene, nextRow); });
    const std::uint64_t rays = Total(counts);
    state.counters["rays_per_second"] = seconds > 0.0 ? double(rays) / seconds : 0.0;
    state.counters["threads"] = threads;
}

BENCHMARK(BM_RenderSecondaryRays)
    ->ArgNames({"refracting", "grid", "threads"})
    ->Args({kReflective, 16, 1})
    ->Args({kReflective, 16, 0})
    ->Args({kRefracting, 16, 1})
    ->Args({kRefracting, 16, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Shadows: the grid scene lit by one light above and to the side of
// it, a point light or a 3 x 3 area light, so that every sphere casts a
// shadow on the floor and on its neighbours; or by four point lights around
// it, with a Phong highlight on every surface, which spends most of its
// time in the loop over the lights and their terms.

enum ShadowVariant
{
    kPointLight = 0,
    kAreaLight = 1,
    kFourLights = 2
};

std::shared_ptr<qel::SceneData> MakeShadowScene(int n, int variant)
{
    std::shared_ptr<qel::SceneData> scene = MakeScene(n);
    // Objects whose textures are certainly opaque are flagged so, as parsed
    // scenes have them: their shadows end at the first hit.
    for (qel::ObjectBase* object : scene->Objects)
        if (qel::Test_Opacity(object->SurfaceTexture.get()) != 0)
            object->Flags |= qel::OpaqueFlag;
    const int lightCount = variant == kFourLights ? 4 : 1;
    for (int i = 0; i < lightCount; ++i)
    {
        qel::LightSource* light = new qel::LightSource();
        // The first above and to the left; the others turned about the
        // vertical by quarter turns.
        const double x = -0.8 * n, z = -0.4 * n;
        const double turned[4][2] = {{x, z}, {-z, x}, {-x, -z}, {z, -x}};
        light->Location = qel::Vector3d(turned[i][0], 1.5 * n, turned[i][1]);
        if (lightCount > 1)
            light->Colour = qel_base::RGBColour(0.3f);
        if (variant == kAreaLight)
            light->SetAreaLight(qel::Vector3d(2, 0, 0), qel::Vector3d(0, 0, 2), 3, 3);
        light->Index = std::size_t(i);
        scene->Objects.push_back(light);
        scene->LightSources.push_back(light);
    }
    if (variant == kFourLights)
        for (qel::ObjectBase* object : scene->Objects)
            if (object->SurfaceTexture != nullptr)
                object->SurfaceTexture->Finish->Phong = 0.5f;
    return scene;
}

/// Traces the rows handed out by `nextRow` until none is left; adds the
/// rays and the shadow rays traced.
void RenderShadowRows(const std::shared_ptr<qel::SceneData>& scene, std::atomic<unsigned>& nextRow, std::uint64_t& rays,
                      std::uint64_t& shadowRays)
{
    NoCooperation cooperate;
    NoMedia media;
    qel::Trace::RadiosityFunctor radiosity;
    qel::TraceThreadData threadData(scene);
    threadData.qualityFlags = 0x7FC;
    qel::TracePixel pixel(scene, nullptr, &threadData, scene->MaxTraceLevel, scene->AdcBailout, 0x7FC, cooperate, media,
                          radiosity, false);
    qel_base::RGBTColour colour;
    for (unsigned y = nextRow++; y < kHeight; y = nextRow++)
        for (unsigned x = 0; x < kWidth; ++x)
        {
            pixel(x, y, kWidth, kHeight, colour);
            benchmark::DoNotOptimize(colour);
        }
    rays += threadData.Stats()[qel::StatRays].value();
    shadowRays += threadData.Stats()[qel::StatShadowRayTests].value();
}

/// Arguments: the variant, the grid size N and the thread count (0: every
/// core). Rays per second count camera and shadow rays alike.
void BM_RenderShadows(benchmark::State& state)
{
    const int variant = int(state.range(0));
    const int n = int(state.range(1));
    const unsigned threads =
        state.range(2) > 0 ? unsigned(state.range(2)) : std::max(1u, std::thread::hardware_concurrency());
    static std::map<std::pair<int, int>, std::shared_ptr<qel::SceneData>> scenes;
    std::shared_ptr<qel::SceneData>& scene = scenes[std::make_pair(variant, n)];
    if (scene == nullptr)
        scene = MakeShadowScene(n, variant);

    std::vector<std::uint64_t> counts(threads, 0), shadowCounts(threads, 0);
    const double seconds = TimeParallelRows(state, threads, [&](std::atomic<unsigned>& nextRow, unsigned t)
                                            { RenderShadowRows(scene, nextRow, counts[t], shadowCounts[t]); });
    const std::uint64_t rays = Total(counts), shadowRays = Total(shadowCounts);
    state.counters["rays_per_second"] = seconds > 0.0 ? double(rays + shadowRays) / seconds : 0.0;
    state.counters["shadow_rays_per_second"] = seconds > 0.0 ? double(shadowRays) / seconds : 0.0;
    state.counters["threads"] = threads;
}

BENCHMARK(BM_RenderShadows)
    ->ArgNames({"lights", "grid", "threads"})
    ->Args({kPointLight, 16, 1})
    ->Args({kPointLight, 16, 0})
    ->Args({kAreaLight, 16, 1})
    ->Args({kAreaLight, 16, 0})
    ->Args({kFourLights, 16, 1})
    ->Args({kFourLights, 16, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Media: the grid scene in an atmosphere medium, either an absorbing
// and glowing haze that no light takes part in (one unlit interval per
// ray, stratified samples) or a scattering one lit by a point light (lit
// intervals, a shadow test per sample and light, adaptive sampling).

enum MediaVariant
{
    kGlowingHaze = 0,
    kLitScattering = 1
};

std::shared_ptr<qel::SceneData> MakeMediaScene(int n, int variant)
{
    std::shared_ptr<qel::SceneData> scene = variant == kLitScattering ? MakeShadowScene(n, kPointLight) : MakeScene(n);
    qel::Media medium;
    medium.Absorption = qel_base::RGBColour(0.02f);
    medium.Jitter = 0.5;
    if (variant == kGlowingHaze)
    {
        medium.Emission = qel_base::RGBColour(0.01f, 0.01f, 0.02f);
        medium.Sample_Method = 2;
        medium.Min_Samples = 2;
        medium.Max_Samples = 2;
    }
    else
    {
        medium.Scattering = qel_base::RGBColour(0.02f);
        medium.Sample_Method = 3;
        medium.Intervals = 2;
        medium.Min_Samples = 3;
        medium.Max_Samples = 3;
        medium.AA_Level = 2;
    }
    medium.PostProcess();
    scene->AtmosphereMedia.push_back(medium);
    return scene;
}

/// One render thread's tracer with its own media function, as a trace task
/// has them.
struct MediaRenderThread
{
    explicit MediaRenderThread(const std::shared_ptr<qel::SceneData>& scene)
        : threadData(scene), media(&threadData, &pixel, nullptr),
          pixel(scene, nullptr, &threadData, scene->MaxTraceLevel, scene->AdcBailout, 0x7FC, cooperate, media,
                radiosity, false)
    {
        threadData.qualityFlags = 0x7FC;
    }

    NoCooperation cooperate;
    qel::Trace::RadiosityFunctor radiosity;
    qel::TraceThreadData threadData;
    qel::MediaFunction media;
    qel::TracePixel pixel;
};

/// Traces the rows handed out by `nextRow` until none is left; adds the
/// rays and the media samples taken.
void RenderMediaRows(const std::shared_ptr<qel::SceneData>& scene, std::atomic<unsigned>& nextRow, std::uint64_t& rays,
                     std::uint64_t& samples)
{
    const std::unique_ptr<MediaRenderThread> thread(new MediaRenderThread(scene));
    qel_base::RGBTColour colour;
    for (unsigned y = nextRow++; y < kHeight; y = nextRow++)
        for (unsigned x = 0; x < kWidth; ++x)
        {
            thread->pixel(x, y, kWidth, kHeight, colour);
            benchmark::DoNotOptimize(colour);
        }
    rays += thread->threadData.Stats()[qel::StatRays].value();
    samples += thread->threadData.Stats()[qel::StatMediaSamples].value();
}

/// Arguments: the variant, the grid size N and the thread count (0: every
/// core).
void BM_RenderMedia(benchmark::State& state)
{
    const int variant = int(state.range(0));
    const int n = int(state.range(1));
    const unsigned threads =
        state.range(2) > 0 ? unsigned(state.range(2)) : std::max(1u, std::thread::hardware_concurrency());
    static std::map<std::pair<int, int>, std::shared_ptr<qel::SceneData>> scenes;
    std::shared_ptr<qel::SceneData>& scene = scenes[std::make_pair(variant, n)];
    if (scene == nullptr)
        scene = MakeMediaScene(n, variant);

    std::vector<std::uint64_t> counts(threads, 0), sampleCounts(threads, 0);
    const double seconds = TimeParallelRows(state, threads, [&](std::atomic<unsigned>& nextRow, unsigned t)
                                            { RenderMediaRows(scene, nextRow, counts[t], sampleCounts[t]); });
    const std::uint64_t rays = Total(counts), samples = Total(sampleCounts);
    state.counters["rays_per_second"] = seconds > 0.0 ? double(rays) / seconds : 0.0;
    state.counters["media_samples_per_second"] = seconds > 0.0 ? double(samples) / seconds : 0.0;
    state.counters["threads"] = threads;
}

BENCHMARK(BM_RenderMedia)
    ->ArgNames({"lit", "grid", "threads"})
    ->Args({kGlowingHaze, 16, 1})
    ->Args({kGlowingHaze, 16, 0})
    ->Args({kLitScattering, 16, 1})
    ->Args({kLitScattering, 16, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Focal blur: the grid scene through a lens focused on the grid's
// centre, with up to 7 or 37 lens samples per pixel (the variance test
// stops early where the picture is flat).

std::shared_ptr<qel::SceneData> MakeFocalBlurScene(int n, int samples)
{
    std::shared_ptr<qel::SceneData> scene = MakeScene(n);
    qel::Camera& camera = scene->ParsedCamera;
    camera.Aperture = 0.05 * n;
    camera.BlurSamples = samples;
    camera.FocalDistance = camera.Location.length();
    return scene;
}

/// Arguments: the most lens samples, the grid size N and the thread count
/// (0: every core).
void BM_RenderFocalBlur(benchmark::State& state)
{
    const int samples = int(state.range(0));
    const int n = int(state.range(1));
    const unsigned threads =
        state.range(2) > 0 ? unsigned(state.range(2)) : std::max(1u, std::thread::hardware_concurrency());
    static std::map<std::pair<int, int>, std::shared_ptr<qel::SceneData>> scenes;
    std::shared_ptr<qel::SceneData>& scene = scenes[std::make_pair(samples, n)];
    if (scene == nullptr)
        scene = MakeFocalBlurScene(n, samples);

    std::vector<std::uint64_t> counts(threads, 0);
    const double seconds = TimeParallelRows(state, threads, [&](std::atomic<unsigned>& nextRow, unsigned t)
                                            { counts[t] += RenderRows(scene, nextRow); });
    const std::uint64_t rays = Total(counts);
    state.counters["rays_per_second"] = seconds > 0.0 ? double(rays) / seconds : 0.0;
    state.counters["rays_per_pixel"] =
        state.iterations() > 0 ? double(rays) / (double(state.iterations()) * kWidth * kHeight) : 0.0;
    state.counters["threads"] = threads;
}

BENCHMARK(BM_RenderFocalBlur)
    ->ArgNames({"samples", "grid", "threads"})
    ->Args({7, 16, 1})
    ->Args({7, 16, 0})
    ->Args({37, 16, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Radiosity: the shadow scene with radiosity, traced from an empty
// sample cache as a final render without pre-trace, each row one tile. The
// threads share the cache, so this measures gathering, the octree search
// and the cache's locks together.

/// Traces the rows handed out by `nextRow` with a radiosity gatherer over
/// the shared cache; adds the camera rays and the sample rays traced.
void RenderRadiosityRows(const std::shared_ptr<qel::SceneData>& scene,
                         const std::shared_ptr<qel::RadiositySampleCache>& cache, std::atomic<unsigned>& nextRow,
                         std::uint64_t& rays, std::uint64_t& sampleRays)
{
    NoCooperation cooperate;
    NoMedia media;
    qel::TraceThreadData threadData(scene);
    threadData.qualityFlags = 0x7FC;
    qel::RadiosityFunction radiosity(scene, &threadData, scene->Radiosity, cache, cooperate, true,
                                     scene->ParsedCamera.Location);
    qel::TracePixel pixel(scene, nullptr, &threadData, scene->MaxTraceLevel, scene->AdcBailout, 0x7FC, cooperate, media,
                          radiosity, false);
    qel_base::RGBTColour colour;
    for (unsigned y = nextRow++; y < kHeight; y = nextRow++)
    {
        radiosity.BeginTile(0, 255);
        for (unsigned x = 0; x < kWidth; ++x)
        {
            pixel(x, y, kWidth, kHeight, colour);
            benchmark::DoNotOptimize(colour);
        }
        radiosity.EndTile();
    }
    rays += threadData.Stats()[qel::StatRays].value();
    sampleRays += threadData.Stats()[qel::StatRadiosityRaysShot].value();
}

/// Arguments: the grid size N and the thread count (0: every core). Rays
/// per second count camera, secondary and sample rays alike.
void BM_RenderRadiosity(benchmark::State& state)
{
    const int n = int(state.range(0));
    const unsigned threads =
        state.range(1) > 0 ? unsigned(state.range(1)) : std::max(1u, std::thread::hardware_concurrency());
    static std::map<int, std::shared_ptr<qel::SceneData>> scenes;
    std::shared_ptr<qel::SceneData>& scene = scenes[n];
    if (scene == nullptr)
    {
        scene = MakeShadowScene(n, kPointLight);
        scene->Radiosity.Enabled = true;
    }

    std::vector<std::uint64_t> counts(threads, 0), sampleCounts(threads, 0);
    double seconds = 0.0;
    for (auto _ : state)
    {
        // Every run starts from an empty cache, so every run gathers.
        const auto cache = std::make_shared<qel::RadiositySampleCache>(scene->Radiosity);
        const auto start = std::chrono::steady_clock::now();
        std::atomic<unsigned> nextRow(0);
        std::vector<std::thread> workers;
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back([&, t] { RenderRadiosityRows(scene, cache, nextRow, counts[t], sampleCounts[t]); });
        RenderRadiosityRows(scene, cache, nextRow, counts[0], sampleCounts[0]);
        for (std::thread& worker : workers)
            worker.join();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        seconds += elapsed.count();
    }
    const std::uint64_t rays = Total(counts), sampleRays = Total(sampleCounts);
    state.counters["rays_per_second"] = seconds > 0.0 ? double(rays) / seconds : 0.0;
    state.counters["sample_rays_per_run"] =
        state.iterations() > 0 ? double(sampleRays) / double(state.iterations()) : 0.0;
    state.counters["threads"] = threads;
}

BENCHMARK(BM_RenderRadiosity)
    ->ArgNames({"grid", "threads"})
    ->Args({16, 1})
    ->Args({16, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Photon maps: N photons spread over a floor with a bright caustic spot
// in its middle, ordered as a kd-tree with an estimated gather radius (the
// sorting task's work, timed once per run), then adaptive gathers at
// random floor points as the surface shading makes them.
void BM_PhotonMapGather(benchmark::State& state)
{
    const int count = int(state.range(0));
    qel::PhotonSettings settings;
    settings.MinGatherCount = 20;
    settings.MaxGatherCount = 100;
    settings.ExpandIncrease = 0.2;
    settings.ExpandMinimum = 35;
    std::mt19937 random(5489);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::normal_distribution<double> spot(0.0, 0.05);
    const qel::Vector3d normal(0.0, 1.0, 0.0);

    double buildSeconds = 0.0, gatherSeconds = 0.0;
    std::uint64_t gathers = 0;
    for (auto _ : state)
    {
        qel::PhotonMap map;
        map.GatherRadius = -1.0;
        for (int i = 0; i < count; ++i)
        {
            qel::Photon& photon = map.AddPhoton();
            const bool caustic = i % 4 == 0;
            photon.Position[0] = float(caustic ? spot(random) : uniform(random) * 5.0);
            photon.Position[2] = float(caustic ? spot(random) : uniform(random) * 5.0);
            qel::PhotonColourToRGBE(qel_base::RGBColour(0.01f), photon.Colour);
        }
        const auto start = std::chrono::steady_clock::now();
        map.BuildTree();
        map.EstimateGatherRadius(settings, false);
        const auto built = std::chrono::steady_clock::now();

        qel::PhotonNeighbourSearch search(settings, map);
        int found = 0;
        for (int g = 0; g < 20000; ++g)
        {
            const double scale = g % 2 == 0 ? 0.1 : 5.0;
            search.GatherAdaptive(qel::Vector3d(uniform(random) * scale, 0.0, uniform(random) * scale), &normal, true);
            found += search.Found();
        }
        benchmark::DoNotOptimize(found);
        const auto end = std::chrono::steady_clock::now();
        const std::chrono::duration<double> buildTime = built - start, gatherTime = end - built, all = end - start;
        buildSeconds += buildTime.count();
        gatherSeconds += gatherTime.count();
        gathers += 20000;
        state.SetIterationTime(all.count());
    }
    state.counters["build_ms"] = state.iterations() > 0 ? buildSeconds * 1000.0 / double(state.iterations()) : 0.0;
    state.counters["gathers_per_second"] = gatherSeconds > 0.0 ? double(gathers) / gatherSeconds : 0.0;
}

BENCHMARK(BM_PhotonMapGather)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
