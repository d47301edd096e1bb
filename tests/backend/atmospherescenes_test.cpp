// The image, bump-map, fog, sky-sphere and media example scenes of the
// repository (scenes/imagemap.qel, bumpmap.qel, fog.qel, skysphere.qel,
// media.qel) parse and trace in-process: every pixel arrives once with a
// finite colour, and where the scene fixes it, the sky, the fog and the lit
// atmosphere show their colours.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scenerender.h"
#include "support/test_support.h"

namespace
{

constexpr unsigned kWidth = 40;
constexpr unsigned kHeight = 30;

/// Parses and traces the example scene `name`; `check` looks at the pixels.
void Trace_Example(const char* name, const std::function<void(const backendtest::PixelCollector&)>& check)
{
    SCOPED_TRACE(name);
    const std::string text = qeltest::ReadFile(backendtest::ScenesDir() + "/" + name + ".qel");
    ASSERT_FALSE(text.empty()) << "no " << name << ".qel in " << backendtest::ScenesDir();

    backendtest::OpenSession session;
    backendtest::ViewHarness harness;
    ASSERT_EQ(backendtest::ParseIntoHarness(harness, text), "");
    backendtest::PixelCollector traced(kWidth, kHeight);
    backendtest::TraceInto(harness, traced);
    ASSERT_TRUE(traced.EveryPixelFinalOnce());
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_TRUE(std::isfinite(traced.Channel(x, y, c))) << x << ", " << y;
    check(traced);
}

/// Whether the picture has more than one colour (a pattern shows).
bool Varies(const backendtest::PixelCollector& traced)
{
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::fabs(traced.Channel(x, y, c) - traced.Channel(0, kHeight - 1, c)) > 0.05)
                    return true;
    return false;
}

} // namespace

TEST(AtmosphereSceneRender, ImageAndBumpMapScenesTrace)
{
    Trace_Example("imagemap", [](const backendtest::PixelCollector& traced) { EXPECT_TRUE(Varies(traced)); });
    Trace_Example("bumpmap", [](const backendtest::PixelCollector& traced) { EXPECT_TRUE(Varies(traced)); });
}

TEST(AtmosphereSceneRender, FogAndSkySphereShowTheirColours)
{
    // Above the spheres the rays meet nothing: the constant fog's grey. The
    // two fog layers add up towards the horizon but never burn out to white.
    Trace_Example("fog",
                  [](const backendtest::PixelCollector& traced)
                  {
                      EXPECT_NEAR(traced.Channel(0, 0, 0), 0.6, 0.1);
                      EXPECT_NEAR(traced.Channel(0, 0, 2), 0.65, 0.1);
                      for (unsigned y = 0; y < kHeight; ++y)
                          for (unsigned x = 0; x < kWidth; ++x)
                              for (int c = 0; c < 3; ++c)
                                  ASSERT_LT(traced.Channel(x, y, c), 1.0f) << x << ", " << y;
                  });
    // The top of the picture looks up into the blue of the sky sphere.
    Trace_Example("skysphere", [](const backendtest::PixelCollector& traced)
                  { EXPECT_GT(traced.Channel(kWidth / 2, 0, 2), traced.Channel(kWidth / 2, 0, 0) + 0.2); });
}

TEST(AtmosphereSceneRender, MediaSceneShowsTheLitAtmosphere)
{
    // Above the spheres the camera looks through the spotlight's cone, which
    // the scattering atmosphere lights up; beside the cone the endless media
    // swallow the background.
    Trace_Example("media",
                  [](const backendtest::PixelCollector& traced)
                  {
                      EXPECT_LT(traced.Channel(1, 2, 0), 0.01);
                      EXPECT_GT(traced.Channel(kWidth / 2, 2, 0), traced.Channel(1, 2, 0) + 0.05);
                  });
}
