// The fog, sky-sphere and media example scenes of the repository
// (scenes/fog.qel, skysphere.qel, media.qel) parse and trace in-process:
// every pixel arrives once with a finite colour, and the sky, the fog and the
// lit atmosphere show their colours. (The scene regression tier, tests/scenes,
// compares these and the other example scenes with stored pictures.)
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

} // namespace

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
