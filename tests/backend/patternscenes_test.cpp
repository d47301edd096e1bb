// The pattern example scenes of the repository (scenes/checker.qel,
// bozo.qel, marble.qel, wood.qel, granite.qel, gradient.qel) parse and trace
// in-process: every pixel arrives once, with a finite colour.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "scenerender.h"
#include "support/test_support.h"

namespace
{

constexpr unsigned kWidth = 40;
constexpr unsigned kHeight = 30;

} // namespace

TEST(PatternSceneRender, ExampleScenesTraceWithTheirPatterns)
{
    for (const char* name : {"checker", "bozo", "marble", "wood", "granite", "gradient"})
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

        // Every pixel has a colour: no pattern gave a NaN or infinity.
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_TRUE(std::isfinite(traced.Channel(x, y, c))) << x << ", " << y;
    }
}
