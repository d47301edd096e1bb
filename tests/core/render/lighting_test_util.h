// Helpers for the lighting and shadow tests: light sources placed in an
// in-memory scene, textures lit by a finish of the test's choosing, a
// tracer that exposes its lighting steps, and light rays aimed from a point.
#ifndef QEL_TESTS_CORE_RENDER_LIGHTING_TEST_UTIL_H
#define QEL_TESTS_CORE_RENDER_LIGHTING_TEST_UTIL_H

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "core/lighting/lightsource.h"
#include "core/render/trace_test_util.h"

namespace lighttest
{

using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;

/// A tracer whose lighting and shadow steps and caches are open to tests.
class LightingTrace : public qel::Trace
{
public:
    using Trace::Trace;

    using Trace::AddAllLights;
    using Trace::AddGatheredPhotonLight;
    using Trace::AddOneLight;
    using Trace::FilterLightByShadows;
    using Trace::IntersectObjectWithin;
    using Trace::IntersectRememberedBlocker;
    using Trace::lightColourCache;
    using Trace::lightColourCacheIndex;
    using Trace::lightSourceLevel1ShadowCache;
    using Trace::lightSourceOtherShadowCache;
    using Trace::RememberedBlocker;
    using Trace::TestPointShadow;
};

typedef tracetest::BasicTracer<LightingTrace> LightTracer;

/// Adds a light to the scene's objects and light list, numbered by its
/// place in the list; `setup` may change it before it is listed.
inline qel::LightSource* AddLight(tracetest::TestScene& scene, const Vector3d& location,
                                  const RGBColour& colour = RGBColour(1.0f),
                                  const std::function<void(qel::LightSource&)>& setup = nullptr)
{
    qel::LightSource* light = new qel::LightSource();
    light->Location = location;
    light->Colour = colour;
    if (setup)
        setup(*light);
    light->Index = scene.data->LightSources.size();
    scene.data->Objects.push_back(light);
    scene.data->LightSources.push_back(light);
    return light;
}

/// One plain layer with a plain pigment and the given finish changes; no
/// ambient light, so only the lights show.
inline qel::Texture_Struct* LitTexture(const TransColour& colour,
                                       const std::function<void(qel::Finish_Struct&)>& finish = nullptr)
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Pigment = tracetest::PlainPigment(colour);
    texture->Finish = qel::Create_Finish();
    texture->Finish->Ambient = RGBColour(0.0f);
    if (finish)
        finish(*texture->Finish);
    qel::Post_Textures(texture);
    return texture;
}

/// What a light ray from a point gives.
struct LightRay
{
    qel::RayTreeState ticket;
    qel::Ray ray;
    double distance;

    /// A light ray at trace level 1 (that of a camera ray's hit) from the
    /// point towards the light's centre.
    LightRay(const qel::SceneData& scene, const qel::LightSource& light, const Vector3d& point)
        : ticket(unsigned(scene.MaxTraceLevel), scene.AdcBailout), ray(&ticket, qel::Ray::PrimaryRay), distance(0.0)
    {
        ticket.traceLevel = 1;
        qel::BuildLightRay(light, distance, ray, point, Vector3d());
    }
    LightRay(const LightRay&) = delete;
    LightRay& operator=(const LightRay&) = delete;
};

inline void ExpectColour(const RGBColour& actual, const RGBColour& expected, const char* what, float tolerance = 1e-5f)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << ", channel " << k;
}

} // namespace lighttest

#endif
