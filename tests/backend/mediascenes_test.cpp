// The scene's atmospheric media in whole renders: they dim what lies behind
// them on camera rays and, for lights with media_attenuation, on shadow rays,
// by e^(-extinction x distance).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scenerender.h"

namespace
{

constexpr unsigned kSize = 9;

/// A white plane 11.5 units in front of the camera, seen through the media;
/// `surface` is its finish and `extra` the rest of the scene.
std::string Plane_Scene(const std::string& surface, const std::string& extra)
{
    return "#version 3.7; global_settings { assumed_gamma 1.0 }\n"
           "camera { location <0, 0, -10> look_at 0 angle 30 }\n"
           "plane { -z, -1.5 pigment { rgb 1 } finish { " +
           surface + " } }\n" + extra;
}

/// The red of the centre pixel of the traced scene.
float Centre_Red(const std::string& scene)
{
    backendtest::OpenSession session;
    backendtest::ViewHarness harness;
    const std::string error = backendtest::ParseIntoHarness(harness, scene);
    EXPECT_EQ(error, "");
    if (!error.empty())
        return -1.0f;
    backendtest::PixelCollector traced(kSize, kSize);
    backendtest::TraceInto(harness, traced);
    EXPECT_TRUE(traced.EveryPixelFinalOnce());
    return traced.Channel(kSize / 2, kSize / 2, 0);
}

} // namespace

TEST(AtmosphericMediaRender, DimCameraAndShadowRays)
{
    const std::string glowing = "ambient 0 diffuse 0 emission 1";
    const std::string lit = "ambient 0 diffuse 1";
    const std::string light = "light_source { <0, 0, -10> rgb 1 media_attenuation ";
    // One pass through 11.5 units of extinction 0.05, and two when the light
    // behind the camera is dimmed on its way to the plane as well.
    const double once = std::exp(-0.05 * 11.5);
    const struct
    {
        const char* what;
        std::string scene;
        double expected;
    } rows[] = {
        {"no media", Plane_Scene(glowing, ""), 1.0},
        {"absorption", Plane_Scene(glowing, "media { absorption 0.05 }"), once},
        {"scattering without lights", Plane_Scene(glowing, "media { scattering { 1, 0.05 } }"), once},
        {"shadow rays left alone", Plane_Scene(lit, light + "off }\nmedia { absorption 0.05 }"), once},
        {"shadow rays dimmed", Plane_Scene(lit, light + "on }\nmedia { absorption 0.05 }"), once * once},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_NEAR(Centre_Red(row.scene), row.expected, 0.01);
    }
}
