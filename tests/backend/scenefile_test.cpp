// A scene file from text to image: the parser reads a small scene (camera,
// point light, a red sphere on a white plane, a CSG difference with a hole
// through it), the view traces it on its render threads, the picture is
// written as a PNG file and read back, and pixels whose colour the scene
// fixes are checked: the sphere's centre, the shadow it casts, the
// background, the difference's face and the hole through it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fileinputoutput.h"
#include "base/image/image.h"
#include "base/image/png.h"
#include "base/path.h"
#include "scenerender.h"
#include "support/test_support.h"

namespace
{

using qel::Vector3d;

// The camera is given by its vectors, so that a point's pixel follows from
// the perspective projection alone: direction length 1 along +z, right
// 4/3 and up 1.
const char* const kScene = R"(#version 3.7;
global_settings { assumed_gamma 1.0 }
background { color rgb <0, 0, 1> }
camera
{
    location <0, 1, -5>
    direction <0, 0, 1>
    right <4/3, 0, 0>
    up <0, 1, 0>
}
light_source { <-4, 5, -3> color rgb <1, 1, 1> }
plane { y, 0 pigment { color rgb <1, 1, 1> } }
sphere { <0, 1, 0>, 1 pigment { color rgb <1, 0, 0> } }
difference
{
    box { <-3.5, 0.2, -0.2>, <-1.5, 2.2, 0.2> }
    cylinder { <-2.5, 1.2, -1>, <-2.5, 1.2, 1>, 0.5 }
    pigment { color rgb <0, 1, 0> }
}
)";

constexpr unsigned kWidth = 64;
constexpr unsigned kHeight = 48;

struct Pixel
{
    unsigned x, y;
};

/// The pixel that shows a world point.
Pixel PixelOf(const Vector3d& point)
{
    const Vector3d d = point - Vector3d(0.0, 1.0, -5.0);
    const double u = 0.5 + (d[0] / d[2]) / (4.0 / 3.0);
    const double v = 0.5 - d[1] / d[2];
    return Pixel{unsigned(u * kWidth), unsigned(v * kHeight)};
}

struct RGB
{
    float r, g, b;
    float Sum() const { return r + g + b; }
};

} // namespace

TEST(SceneFileRender, ParsedSceneTracesToPng)
{
    backendtest::OpenSession session;
    backendtest::ViewHarness harness;
    ASSERT_EQ(backendtest::ParseIntoHarness(harness, kScene), "");
    ASSERT_EQ(harness.scene->LightSources.size(), 1u);
    ASSERT_GE(harness.scene->Objects.size(), 3u); // the plane, the sphere and the difference at least

    // Trace on two render threads, without anti-aliasing.
    backendtest::PixelCollector traced(kWidth, kHeight);
    backendtest::TraceInto(harness, traced);
    ASSERT_TRUE(traced.EveryPixelFinalOnce());

    // Write the picture as a PNG file and read it back.
    qeltest::TempDir folder;
    const std::string name = folder.file("scene.png");
    {
        std::unique_ptr<qel_base::Image> image(qel_base::Image::Create(kWidth, kHeight, qel_base::Image::RGBFTFloat));
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x)
                image->SetRGBT(x, y, traced.Channel(x, y, 0), traced.Channel(x, y, 1), traced.Channel(x, y, 2), 0.0f);
        std::unique_ptr<qel_base::OStream> out =
            qel_base::NewOStream(qel_base::Path(qel_base::ConvertASCIIToUCS2(name)), 0, false);
        ASSERT_NE(out, nullptr);
        qel_base::ImageWriteOptions options;
        qel_base::Png::Write(out.get(), image.get(), options);
    }
    std::unique_ptr<qel_base::IStream> in = qel_base::NewIStream(qel_base::Path(qel_base::ConvertASCIIToUCS2(name)), 0);
    ASSERT_NE(in, nullptr);
    qel_base::ImageReadOptions readOptions;
    std::unique_ptr<qel_base::Image> png(qel_base::Png::Read(in.get(), readOptions));
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(png->GetWidth(), kWidth);
    ASSERT_EQ(png->GetHeight(), kHeight);
    const auto at = [&](const Pixel& p)
    {
        RGB c{};
        png->GetRGB(p.x, p.y, c.r, c.g, c.b);
        return c;
    };

    // The front of the sphere faces the light: lit red.
    const RGB centre = at(PixelOf(Vector3d(0.0, 1.0, -1.0)));
    EXPECT_EQ(PixelOf(Vector3d(0.0, 1.0, -1.0)).x, kWidth / 2);
    EXPECT_GT(centre.r, 0.2f);
    EXPECT_LT(centre.g, 0.02f);
    EXPECT_LT(centre.b, 0.02f);

    // The floor where the sphere's shadow falls (the light's line through
    // the sphere's centre meets it at (1, 0, 0.75)) is much darker than
    // open floor; both are grey.
    const RGB shadow = at(PixelOf(Vector3d(1.0, 0.0, 0.75)));
    const RGB floor = at(PixelOf(Vector3d(1.5, 0.0, -2.5)));
    EXPECT_NEAR(floor.r, floor.b, 0.02f);
    EXPECT_NEAR(shadow.r, shadow.b, 0.02f);
    EXPECT_GT(floor.Sum(), 2.0f * shadow.Sum());

    // Above the horizon: the background, exactly.
    const RGB sky = at(Pixel{1, 1});
    EXPECT_EQ(sky.r, 0.0f);
    EXPECT_EQ(sky.g, 0.0f);
    EXPECT_EQ(sky.b, 1.0f);

    // The difference: green where the box is left, background through the
    // hole the cylinder drilled.
    const RGB face = at(PixelOf(Vector3d(-2.5, 0.45, -0.2)));
    EXPECT_GT(face.g, 0.2f);
    EXPECT_LT(face.r, 0.02f);
    const RGB hole = at(PixelOf(Vector3d(-2.5, 1.2, -0.2)));
    EXPECT_EQ(hole.r, 0.0f);
    EXPECT_EQ(hole.g, 0.0f);
    EXPECT_EQ(hole.b, 1.0f);
}
