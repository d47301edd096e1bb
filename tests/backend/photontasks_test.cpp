// Photon shooting geometry, the photon-map files (round trip and damaged
// files) and photon renders: a glass sphere on photons throws a caustic
// that is brighter than the light the sphere lets through without them,
// and a render told to load a damaged photon map fails with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "backend/lighting/photonsortingtask.h"
#include "core/lighting/lightsource.h"
#include "core/lighting/photons.h"
#include "core/lighting/photonshooting.h"
#include "core/lighting/photontrace.h"
#include "core/math/constants.h"
#include "core/render/tracethreaddata.h"
#include "core/render/scenedata.h"
#include "core/shape/sphere.h"
#include "scenerender.h"
#include "support/test_support.h"

namespace
{

using qel::kPi;

using qel::Vector3d;

/// A unit sphere at the centre, with its box.
struct Target
{
    qel::Sphere sphere;
    explicit Target(const Vector3d& centre, double radius = 1.0)
    {
        sphere.Center = centre;
        sphere.Radius = radius;
        sphere.Compute_BBox();
        sphere.PhotonSpacing = 1.0f;
    }
};

std::vector<char> FileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& name, const std::vector<char>& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

// --------------------------------------------------------------------------
// Shooting geometry

TEST(PhotonShootingGeometry, SpacingAndConeOfPointAndParallelLights)
{
    qel::SceneData scene;
    scene.Photons.Spacing = 0.1;
    Target target(Vector3d(0.0, 0.0, 10.0));

    qel::LightSource point;
    point.Location = Vector3d(0.0, 0.0, 0.0);
    qel::PhotonShootingData data;
    data.Light = &point;
    data.Target = &target.sphere;
    qel::ComputeSpacing(data, scene);
    EXPECT_NEAR(data.Geometry.Distance, 10.0, 1e-5);
    EXPECT_NEAR(data.AngleStep, std::atan(0.01), 1e-8);
    EXPECT_NEAR(data.ConeSize, std::asin(data.Geometry.Radius / data.Geometry.Distance), 1e-9);
    EXPECT_NEAR(dot(data.Geometry.Direction, Vector3d(0.0, 0.0, 1.0)), 1.0, 1e-9);
    EXPECT_NEAR(dot(data.Geometry.Perpendicular, data.Geometry.Direction), 0.0, 1e-9);
    EXPECT_NEAR(data.Geometry.Perpendicular.length(), 1.0, 1e-9);

    qel::LightSource parallel;
    parallel.Location = Vector3d(0.0, 5.0, 10.0);
    parallel.Direction = Vector3d(0.0, -1.0, 0.0);
    parallel.Parallel = true;
    data.Light = &parallel;
    qel::ComputeSpacing(data, scene);
    EXPECT_DOUBLE_EQ(data.AngleStep, 0.1);
    EXPECT_DOUBLE_EQ(data.ConeSize, data.Geometry.Radius);

    // A light inside the bounding sphere shoots every way.
    qel::LightSource inside;
    inside.Location = Vector3d(0.0, 0.0, 10.0);
    data.Light = &inside;
    qel::ComputeSpacing(data, scene);
    EXPECT_DOUBLE_EQ(data.ConeSize, kPi);
    EXPECT_DOUBLE_EQ(data.Geometry.Distance, data.Geometry.Radius);
    EXPECT_EQ(data.Geometry.Direction, Vector3d(0.0, 0.0, 1.0));
}

TEST(PhotonShootingGeometry, AreaLightGridPoints)
{
    Target target(Vector3d(0.0, 10.0, 0.0));
    qel::LightSource light;
    light.Location = Vector3d(0.0, 0.0, 0.0);
    light.SetAreaLight(Vector3d(2.0, 0.0, 0.0), Vector3d(0.0, 0.0, 4.0), 2, 2);
    qel::PhotonTargetGeometry geometry;
    geometry.Light = &light;
    geometry.Target = &target.sphere;
    qel::ComputeTargetDirection(geometry);

    const struct
    {
        int i, j;
        Vector3d origin;
    } corners[] = {{0, 0, Vector3d(-1.0, 0.0, -2.0)},
                   {1, 0, Vector3d(1.0, 0.0, -2.0)},
                   {0, 1, Vector3d(-1.0, 0.0, 2.0)},
                   {1, 1, Vector3d(1.0, 0.0, 2.0)}};
    for (const auto& corner : corners)
    {
        qel::PhotonTargetGeometry aimed = geometry;
        Vector3d origin = light.Location;
        qel::JitterAreaLightPoint(aimed, origin, corner.i, corner.j);
        EXPECT_NEAR((origin - corner.origin).length(), 0.0, 1e-12) << corner.i << ", " << corner.j;
        EXPECT_NEAR((aimed.Direction * aimed.Distance + origin - aimed.Centre).length(), 0.0, 1e-5);
    }

    // A 1 x 1 light shoots from its centre.
    light.SetAreaLight(Vector3d(2.0, 0.0, 0.0), Vector3d(0.0, 0.0, 4.0), 1, 1);
    Vector3d origin = light.Location;
    qel::JitterAreaLightPoint(geometry, origin, 0, 0);
    EXPECT_EQ(origin, light.Location);
}

// --------------------------------------------------------------------------
// Photon-map files

TEST(PhotonMapFile, SavedMapsLoadInTheSameOrder)
{
    qeltest::TempDir dir;
    const std::string name = dir.path() + "/maps.ph";
    qel::PhotonMap surface, media;
    for (int i = 0; i < qel::PhotonMap::kBlockSize + 5; ++i)
    {
        qel::Photon& p = surface.AddPhoton();
        p.Position[0] = float(i);
        p.Colour[0] = std::uint8_t(i);
        p.Colour[3] = 250;
        p.Theta = std::int8_t(i % 100);
    }
    surface.BuildTree();
    for (int i = 0; i < 3; ++i)
        media.AddPhoton().Position[1] = float(i) * 0.5f;

    ASSERT_TRUE(qel::PhotonSortingTask::SavePhotonMaps(name, surface, media));
    EXPECT_EQ(FileBytes(name).size(), 8u + 20u * std::size_t(surface.Count + media.Count));

    qel::PhotonMap surfaceIn, mediaIn;
    ASSERT_TRUE(qel::PhotonSortingTask::LoadPhotonMaps(name, surfaceIn, mediaIn));
    ASSERT_EQ(surfaceIn.Count, surface.Count);
    ASSERT_EQ(mediaIn.Count, media.Count);
    for (int i = 0; i < surface.Count; ++i)
        ASSERT_EQ(std::memcmp(&surfaceIn.At(i), &surface.At(i), 19), 0) << i;
    for (int i = 0; i < media.Count; ++i)
        EXPECT_EQ(mediaIn.At(i).Position[1], media.At(i).Position[1]);
}

TEST(PhotonMapFile, EmptyMapsMakeAnEightByteFile)
{
    qeltest::TempDir dir;
    const std::string name = dir.path() + "/empty.ph";
    qel::PhotonMap surface, media, surfaceIn, mediaIn;
    std::vector<std::string> empty;
    ASSERT_TRUE(qel::PhotonSortingTask::SavePhotonMaps(
        name, surface, media,
        [](void* list, const char* which) { static_cast<std::vector<std::string>*>(list)->push_back(which); }, &empty));
    EXPECT_EQ(FileBytes(name).size(), 8u);
    EXPECT_EQ(empty, (std::vector<std::string>{"surface", "media"}));
    EXPECT_TRUE(qel::PhotonSortingTask::LoadPhotonMaps(name, surfaceIn, mediaIn));
    EXPECT_EQ(surfaceIn.Count + mediaIn.Count, 0);
}

TEST(PhotonMapFile, DamagedFilesAreRefusedWhole)
{
    qeltest::TempDir dir;
    const std::string good = dir.path() + "/good.ph";
    qel::PhotonMap surface, media;
    for (int i = 0; i < 10; ++i)
        surface.AddPhoton().Position[2] = float(i);
    media.AddPhoton();
    ASSERT_TRUE(qel::PhotonSortingTask::SavePhotonMaps(good, surface, media));
    const std::vector<char> bytes = FileBytes(good);

    auto withCount = [&](std::int32_t count)
    {
        std::vector<char> b = bytes;
        std::memcpy(b.data(), &count, sizeof(count));
        return b;
    };
    auto withAxis = [&](int axis)
    {
        std::vector<char> b = bytes;
        b[4 + 20 * 3 + 16] = char(axis);
        return b;
    };
    const struct
    {
        const char* what;
        std::vector<char> content;
    } cases[] = {
        {"truncated inside a record", std::vector<char>(bytes.begin(), bytes.begin() + 4 + 20 * 4 + 7)},
        {"truncated inside the media count", std::vector<char>(bytes.begin(), bytes.begin() + 4 + 200 + 2)},
        {"too short for a count", std::vector<char>(bytes.begin(), bytes.begin() + 3)},
        {"negative count", withCount(-5)},
        {"count beyond the file", withCount(0x7fffffff)},
        {"split axis out of range", withAxis(7)},
        {"negative split axis", withAxis(-1)},
    };
    for (const auto& c : cases)
    {
        const std::string name = dir.path() + "/damaged.ph";
        WriteBytes(name, c.content);
        qel::PhotonMap surfaceIn, mediaIn;
        EXPECT_FALSE(qel::PhotonSortingTask::LoadPhotonMaps(name, surfaceIn, mediaIn)) << c.what;
        EXPECT_EQ(surfaceIn.Count + mediaIn.Count, 0) << c.what;
    }

    qel::PhotonMap surfaceIn, mediaIn;
    EXPECT_FALSE(qel::PhotonSortingTask::LoadPhotonMaps(dir.path() + "/missing.ph", surfaceIn, mediaIn));
    // A file that ends right after its surface photons has no media photons.
    WriteBytes(dir.path() + "/short.ph", std::vector<char>(bytes.begin(), bytes.begin() + 4 + 200));
    EXPECT_TRUE(qel::PhotonSortingTask::LoadPhotonMaps(dir.path() + "/short.ph", surfaceIn, mediaIn));
    EXPECT_EQ(surfaceIn.Count, 10);
    EXPECT_EQ(mediaIn.Count, 0);
}

// --------------------------------------------------------------------------
// Photon renders

namespace
{

constexpr unsigned kWidth = 40;
constexpr unsigned kHeight = 30;

/// A glass sphere above a floor under a point light, which it focuses onto
/// the floor at the origin; the camera looks past the sphere at that point,
/// the middle of the picture.
std::string CausticScene(bool photons, const std::string& extraSettings = "")
{
    return std::string("#version 3.7;\n"
                       "global_settings { assumed_gamma 1.0 max_trace_level 10\n") +
           (photons ? "photons { spacing 0.02 autostop 0 gather 20, 100 " + extraSettings + " }\n" : "") +
           "}\n"
           "camera { location <0, 1, -4> look_at <0, 0, 0> angle 8 }\n"
           "light_source { <0, 6, 0> color rgb 1 }\n"
           "plane { y, 0 pigment { color rgb 0.8 } }\n"
           "sphere { <0, 1.0, 0>, 0.8\n"
           "  pigment { color rgbf <1, 1, 1, 0.95> } finish { ambient 0 diffuse 0 }\n"
           "  interior { ior 1.5 }\n"
           "  photons { target refraction on reflection on collect off } }\n";
}

/// The brightest pixel around the middle of the picture, where the caustic
/// falls.
double BrightestBelowSphere(const backendtest::PixelCollector& traced)
{
    double brightest = 0.0;
    for (unsigned y = kHeight / 2 - 2; y <= kHeight / 2 + 2; ++y)
        for (unsigned x = kWidth / 2 - 2; x <= kWidth / 2 + 2; ++x)
            brightest = std::max(brightest, double(traced.Channel(x, y, 1)));
    return brightest;
}

} // namespace

TEST(PhotonRender, GlassSphereThrowsACausticBrighterThanItsShadow)
{
    backendtest::OpenSession session;
    double brightness[2] = {0.0, 0.0};
    for (int photons = 0; photons < 2; ++photons)
    {
        backendtest::ViewHarness harness;
        ASSERT_EQ(backendtest::ParseIntoHarness(harness, CausticScene(photons != 0)), "");
        backendtest::PixelCollector traced(kWidth, kHeight);
        std::shared_ptr<qel::View> view = harness.NewView(kWidth, kHeight);
        std::vector<QELMS_Message> messages =
            harness.Render(*view, [](QELMS_Message& m) { m.SetInt(QELMSFourCC("MRTh"), 2); });
        traced.Add(messages);
        ASSERT_TRUE(traced.EveryPixelFinalOnce());
        brightness[photons] = BrightestBelowSphere(traced);
        if (photons != 0)
        {
            EXPECT_GT(harness.scene->SurfacePhotonMap.Count, 1000);
            EXPECT_GT(harness.scene->SurfacePhotonMap.GatherRadius, 0.0);
        }
    }
    // The sphere focuses the light it lets through into a small spot.
    EXPECT_GT(brightness[1], 2.0 * brightness[0]) << brightness[0] << " " << brightness[1];
}

TEST(PhotonRender, SavedMapLoadsIntoTheNextRenderAndADamagedOneFailsIt)
{
    backendtest::OpenSession session;
    qeltest::TempDir dir;
    const std::string name = dir.path() + "/caustic.ph";

    {
        backendtest::ViewHarness harness;
        ASSERT_EQ(backendtest::ParseIntoHarness(harness, CausticScene(true)), "");
        harness.scene->Photons.FileName = name;
        harness.scene->Photons.LoadFile = false;
        std::shared_ptr<qel::View> view = harness.NewView(8, 6);
        harness.Render(*view);
        ASSERT_GT(harness.scene->SurfacePhotonMap.Count, 0);
        EXPECT_EQ(FileBytes(name).size(), 8u + 20u * std::size_t(harness.scene->SurfacePhotonMap.Count));
    }
    {
        backendtest::ViewHarness harness;
        ASSERT_EQ(backendtest::ParseIntoHarness(harness, CausticScene(true)), "");
        harness.scene->Photons.FileName = name;
        harness.scene->Photons.LoadFile = true;
        std::shared_ptr<qel::View> view = harness.NewView(8, 6);
        std::vector<QELMS_Message> messages = harness.Render(*view);
        EXPECT_EQ(messages.back().GetIdentifier(), qel::msgid::Done);
        EXPECT_EQ(std::int64_t(harness.scene->SurfacePhotonMap.Count) * 20 + 8, std::int64_t(FileBytes(name).size()));
    }

    // Cut inside a record.
    std::vector<char> bytes = FileBytes(name);
    bytes.resize(bytes.size() / 2 + 3);
    WriteBytes(name, bytes);
    {
        backendtest::ViewHarness harness;
        ASSERT_EQ(backendtest::ParseIntoHarness(harness, CausticScene(true)), "");
        harness.scene->Photons.FileName = name;
        harness.scene->Photons.LoadFile = true;
        std::shared_ptr<qel::View> view = harness.NewView(8, 6);
        std::vector<QELMS_Message> messages = harness.Render(*view);
        EXPECT_EQ(messages.back().GetIdentifier(), qel::msgid::Failed);
        bool reported = false;
        for (QELMS_Message& m : messages)
            if (m.GetIdentifier() == qel::msgid::Error &&
                m.GetStringOrDefault(qel::msgkey::ErrorText, "").find("Could not load photon map (" + name + ")") !=
                    std::string::npos)
                reported = true;
        EXPECT_TRUE(reported);
        EXPECT_EQ(harness.scene->SurfacePhotonMap.Count, 0);
    }
}

TEST(PhotonRender, RefractedPhotonsLeaveMediaPhotonsInAScatteringMedium)
{
    backendtest::OpenSession session;
    for (const char* media : {"media 50, 2", "media 0"})
    {
        SCOPED_TRACE(media);
        const std::string text = std::string("#version 3.7;\n"
                                             "global_settings { photons { spacing 0.05 autostop 0 ") +
                                 media +
                                 " } }\n"
                                 "camera { location <0, 1.5, -5> look_at <0, 1, 0> }\n"
                                 "light_source { <0, 6, 0> color rgb 1 }\n"
                                 "box { <-2, 0.001, -2>, <2, 3, 2> hollow pigment { rgbf 1 }\n"
                                 "  interior { media { scattering { 1, 0.15 } } }\n"
                                 "  photons { pass_through } }\n"
                                 "sphere { <0, 2, 0>, 0.6 pigment { rgbf <1, 1, 1, 0.95> }\n"
                                 "  interior { ior 1.5 } photons { target refraction on } }\n";
        backendtest::ViewHarness harness;
        ASSERT_EQ(backendtest::ParseIntoHarness(harness, text), "");
        std::shared_ptr<qel::View> view = harness.NewView(8, 6);
        std::vector<QELMS_Message> messages = harness.Render(*view);
        EXPECT_EQ(messages.back().GetIdentifier(), qel::msgid::Done);
        EXPECT_GT(harness.scene->SurfacePhotonMap.Count, 0);
        if (std::string(media) == "media 0")
        {
            EXPECT_EQ(harness.scene->MediaPhotonMap.Count, 0);
        }
        else
        {
            EXPECT_GT(harness.scene->MediaPhotonMap.Count, 100);
            EXPECT_GT(harness.scene->MediaPhotonMap.GatherRadius, 0.0);
            // The media photons lie inside the medium, below the sphere.
            for (int i = 0; i < harness.scene->MediaPhotonMap.Count; i += 97)
            {
                const qel::Photon& p = harness.scene->MediaPhotonMap.At(i);
                EXPECT_LT(p.Position[1], 2.0f);
                EXPECT_GT(p.Position[1], 0.0f);
            }
        }
    }
}

// --------------------------------------------------------------------------
// One photon through the photon tracer

namespace
{

using NoCooperation = qel::Trace::NoCooperation;
/// Shoots one photon straight down from the scene's first light at the
/// photon target; the number of surface photons it leaves.
int PhotonsStoredBy(const std::string& objects, std::vector<qel::Photon>* stored = nullptr)
{
    const std::string text = "#version 3.7;\n"
                             "global_settings { photons { spacing 0.1 } }\n"
                             "plane { y, 0 pigment { color rgb 1 } }\n" +
                             objects;
    backendtest::ViewHarness harness;
    EXPECT_EQ(backendtest::ParseIntoHarness(harness, text), "");
    if (harness.scene->LightSources.empty())
        return -1;
    qel::ObjectBase* target = nullptr;
    for (qel::ObjectBase* object : harness.scene->Objects)
        if (object->HasFlag(qel::PhotonTargetFlag))
            target = object;

    qel::TraceThreadData thread(harness.scene);
    NoCooperation cooperate;
    qel::PhotonTrace trace(harness.scene, &thread, qel::QualityFlags(0x7FC), cooperate);
    thread.PhotonLight = harness.scene->LightSources[0];
    thread.PhotonTarget = target;
    thread.BeamSpacing = 0.01;
    thread.PhotonDistance = 0.0;
    thread.PassThrough = 0;
    thread.PassThroughBefore = 1;

    qel::RayTreeState ticket(10, 0.001);
    qel::Ray ray(&ticket, thread.PhotonLight->Location, Vector3d(0.0, -1.0, 0.0));
    ray.SetKind(qel::Ray::OtherRay, false, true, false, false);
    qel_base::RGBColour colour(1.0f);
    float transparency = 0.0f;
    trace.TraceOneRay(ray, colour, transparency, 1.0f, false);
    EXPECT_EQ(thread.PhotonDistance, 0.0); // back where it started
    if (stored != nullptr)
        for (int i = 0; i < thread.SurfacePhotonMap->Count; ++i)
            stored->push_back(thread.SurfacePhotonMap->At(i));
    return thread.SurfacePhotonMap->Count;
}

} // namespace

TEST(PhotonTrace, FateOfOnePhotonAtAGlassSphere)
{
    backendtest::OpenSession session;
    const std::string light = "light_source { <0, 6, 0> color rgb 1 }\n";
    const std::string glass = "sphere { <0, 2, 0>, 1 pigment { rgbf <1, 1, 1, 1> } interior { ior 1.5 ";
    const struct
    {
        const char* what;
        std::string objects;
        int stored;
    } cases[] = {
        // Direct light is never stored; the refracted photon lands on the floor.
        {"collect off", light + glass + "} photons { target refraction on collect off } }\n", 1},
        // Also stored where it leaves the sphere.
        {"collecting sphere", light + glass + "} photons { target refraction on } }\n", 2},
        {"dispersion splits",
         light + glass + "dispersion 1.02 dispersion_samples 7 } photons { target refraction on collect off } }\n", 7},
        {"object refraction wins over the light's off",
         "light_source { <0, 6, 0> color rgb 1 photons { refraction off } }\n" + glass +
             "} photons { target refraction on collect off } }\n",
         1},
        {"object refraction off",
         "light_source { <0, 6, 0> color rgb 1 photons { refraction on } }\n" + glass +
             "} photons { target refraction off collect off } }\n",
         0},
        {"blocked before the target",
         light + "box { <-1, 4, -1>, <1, 4.5, 1> pigment { color rgb 1 } }\n" + glass +
             "} photons { target refraction on collect off } }\n",
         0},
    };
    for (const auto& c : cases)
    {
        std::vector<qel::Photon> stored;
        EXPECT_EQ(PhotonsStoredBy(c.objects, &stored), c.stored) << c.what;
        for (const qel::Photon& p : stored)
            if (std::string(c.what) != "collecting sphere")
            {
                EXPECT_NEAR(p.Position[1], 0.0f, 1e-4f) << c.what;
                // It arrived from above.
                EXPECT_GT(qel::DecodePhotonDirection(p)[1], 0.99) << c.what;
            }
    }
}

TEST(PhotonRender, ExampleSceneTracesWithItsCaustic)
{
    const std::string text = qeltest::ReadFile(backendtest::ScenesDir() + "/photons.qel");
    ASSERT_FALSE(text.empty()) << "no photons.qel in " << backendtest::ScenesDir();
    backendtest::OpenSession session;
    backendtest::ViewHarness harness;
    ASSERT_EQ(backendtest::ParseIntoHarness(harness, text), "");
    backendtest::PixelCollector traced(32, 24);
    backendtest::TraceInto(harness, traced);
    ASSERT_TRUE(traced.EveryPixelFinalOnce());
    EXPECT_GT(harness.scene->SurfacePhotonMap.Count, 1000);
    for (unsigned y = 0; y < 24; ++y)
        for (unsigned x = 0; x < 32; ++x)
            ASSERT_TRUE(std::isfinite(traced.Channel(x, y, 1))) << x << ", " << y;
}
