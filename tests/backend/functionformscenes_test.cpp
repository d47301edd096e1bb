// A scene that colours two boxes through declared pattern, pigment and
// transform functions parses and traces in-process, and both boxes show
// the same ramp along x.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scenerender.h"

namespace
{

constexpr unsigned kWidth = 32;
constexpr unsigned kHeight = 16;

const char* const kScene = R"(
#version 3.7;
global_settings { assumed_gamma 1.0 }
camera { orthographic location <0, 0, -5> look_at <0, 0, 0> right <4, 0, 0> up <0, 2, 0> }
#declare F = function { pattern { gradient x scale 8 translate -4 * x } }
#declare P = function { pigment { gradient x color_map { [0 rgb 0] [1 rgb 1] } scale 8 } }
#declare T = function { transform { translate 4 * x } }
box
{
    <-2, 0, 0>, <2, 1, 1>
    pigment { function { F(x, y, z) } color_map { [0 rgb 0] [1 rgb 1] } }
    finish { ambient 1 diffuse 0 }
}
box
{
    <-2, -1, 0>, <2, 0, 1>
    pigment { function { P(T(x, y, z).x, y, z).red } color_map { [0 rgb 0] [1 rgb 1] } }
    finish { ambient 1 diffuse 0 }
}
)";

} // namespace

TEST(FunctionFormScene, PatternAndPigmentFunctionsColourASurface)
{
    backendtest::OpenSession session;
    backendtest::ViewHarness harness;
    ASSERT_EQ(backendtest::ParseIntoHarness(harness, kScene), "");
    backendtest::PixelCollector traced(kWidth, kHeight);
    backendtest::TraceInto(harness, traced);
    ASSERT_TRUE(traced.EveryPixelFinalOnce());

    // Both boxes: value (x + 4) / 8 over x from -2 to 2, so 0.25 to 0.75.
    const unsigned top = kHeight / 4;
    const unsigned bottom = kHeight - 1 - kHeight / 4;
    for (unsigned column = 0; column < kWidth; ++column)
    {
        const double x = -2.0 + 4.0 * (column + 0.5) / kWidth;
        const double expected = (x + 4.0) / 8.0;
        EXPECT_NEAR(traced.Channel(column, top, 0), expected, 0.02) << column;
        EXPECT_NEAR(traced.Channel(column, bottom, 0), expected, 0.02) << column;
        EXPECT_NEAR(traced.Channel(column, top, 0), traced.Channel(column, bottom, 0), 1e-3) << column;
    }
}
