// Renders a small scene built in memory (spheres on a plane, lit by their
// ambient and emission terms only) through the pixel tracer into the output
// image, writes it as PNG and compares the file's pixels with values worked
// out here from the scene geometry alone.
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "base/fileinputoutput.h"
#include "base/image/colourspace.h"
#include "base/image/encoding.h"
#include "base/image/image.h"
#include "base/stringutilities.h"
#include "core/bounding/boundingbox.h"
#include "pixel_test_support.h"
#include "support/test_support.h"

using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;

namespace
{

constexpr unsigned kWidth = 40;
constexpr unsigned kHeight = 30;

struct Ball
{
    Vector3d centre;
    double radius;
    RGBColour shade; ///< pigment x (ambient + emission)
};

/// The scene's spheres and what each one shows.
const Ball kBalls[] = {
    {Vector3d(-1.3, 0.5, 0.5), 0.5, RGBColour(0.9f, 0.18f, 0.09f)}, // emission 0.9, no ambient
    {Vector3d(0.0, 0.7, 1.5), 0.7, RGBColour(0.12f, 0.54f, 0.18f)}, // ambient 0.6
    {Vector3d(1.2, 0.4, -0.5), 0.4, RGBColour(0.05f, 0.15f, 0.5f)}, // ambient 0.3 and emission 0.2
};
const RGBColour kGround(0.4f, 0.4f, 0.4f); // ambient 0.5 on grey 0.8
const RGBColour kSky(0.2f, 0.3f, 0.6f);
const Vector3d kEye(0.0, 1.0, -4.0);

/// What the camera sees through the centre of pixel (i, j), and whether a
/// ray that close to an outline could land on either side of it.
RGBColour ExpectedColour(unsigned i, unsigned j, bool& nearEdge)
{
    // A pinhole: the image plane one unit ahead, 4/3 units wide, 1 high.
    const double u = (i + 0.5) / kWidth - 0.5;
    const double v = 0.5 - (j + 0.5) / kHeight;
    const Vector3d d = Vector3d(u * 4.0 / 3.0, v, 1.0).Normalized();

    double nearest = 1e30;
    RGBColour colour = kSky;
    nearEdge = false;
    for (const Ball& b : kBalls)
    {
        const Vector3d toCentre = b.centre - kEye;
        const double along = dot(toCentre, d);
        const double miss2 = toCentre.lengthSqr() - along * along;
        const double r2 = b.radius * b.radius;
        if (std::fabs(miss2 - r2) < 1e-4)
            nearEdge = true;
        if (miss2 >= r2)
            continue;
        const double depth = along - std::sqrt(r2 - miss2);
        if (depth > 0 && depth < nearest)
        {
            nearest = depth;
            colour = b.shade;
        }
    }
    if (d[1] < 0)
    {
        const double depth = -kEye[1] / d[1];
        if (depth < nearest)
            colour = kGround;
    }
    return colour;
}

/// The sRGB encoding of a linear value as an 8-bit code.
int SRGBCode(float linear)
{
    const double c = std::min(std::max(double(linear), 0.0), 1.0);
    const double encoded = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return int(std::floor(255.0 * encoded + 0.5));
}

/// The rows of an 8-bit RGB PNG file, read with libpng itself.
bool ReadRGB8(const std::string& path, unsigned& width, unsigned& height, std::vector<unsigned char>& pixels)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    volatile bool ok = false; // set after the last call that may jump back
    if (setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, file);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        if (png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB)
        {
            png_bytepp rows = png_get_rows(png, info);
            pixels.clear();
            for (unsigned y = 0; y < height; ++y)
                pixels.insert(pixels.end(), rows[y], rows[y] + 3 * width);
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

} // namespace

TEST(RenderToPng, SpheresOnAPlaneMatchTheirAmbientAndEmission)
{
    pixeltest::TracerRig rig;
    qel::SceneData& scene = *rig.scene;
    scene.BackgroundColour = TransColour(kSky, 0.0f, 0.0f);
    scene.Objects.push_back(pixeltest::MakeSphere(
        kBalls[0].centre, kBalls[0].radius,
        pixeltest::PlainTexture(TransColour(1.0f, 0.2f, 0.1f, 0.0f, 0.0f), RGBColour(0.0f), RGBColour(0.9f))));
    scene.Objects.push_back(
        pixeltest::MakeSphere(kBalls[1].centre, kBalls[1].radius,
                              pixeltest::PlainTexture(TransColour(0.2f, 0.9f, 0.3f, 0.0f, 0.0f), RGBColour(0.6f))));
    scene.Objects.push_back(pixeltest::MakeSphere(
        kBalls[2].centre, kBalls[2].radius,
        pixeltest::PlainTexture(TransColour(0.1f, 0.3f, 1.0f, 0.0f, 0.0f), RGBColour(0.3f), RGBColour(0.2f))));
    scene.Objects.push_back(pixeltest::MakePlane(
        Vector3d(0, 1, 0), 0.0, pixeltest::PlainTexture(TransColour(0.8f, 0.8f, 0.8f, 0.0f, 0.0f), RGBColour(0.5f))));
    scene.NumberOfFiniteObjects = 3;
    std::size_t finite = 0, infinite = 0, lights = 0;
    qel::Build_Scene_BBox_Hierarchy(scene.BoundingSlabs, scene.Objects, finite, infinite, lights);

    qel::Camera camera;
    camera.Location = kEye;
    camera.Right = Vector3d(4.0 / 3.0, 0, 0);
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);

    // The output image as the front end makes it, one sample per pixel
    // centre.
    std::unique_ptr<qel_base::Image> image(qel_base::Image::Create(kWidth, kHeight, 0, 32 * 32));
    image->SetPremultiplied(true);
    for (unsigned j = 0; j < kHeight; ++j)
        for (unsigned i = 0; i < kWidth; ++i)
        {
            qel_base::RGBTColour colour;
            (*pixel)(i, j, kWidth, kHeight, colour);
            image->SetRGBT(i, j, colour);
        }

    qeltest::TempDir dir;
    const std::string path = dir.file("spheres.png");
    {
        qel_base::ImageWriteOptions options;
        options.fileGamma = qel_base::SRGBGammaCurve::Instance();
        options.sceneGamma = qel_base::NeutralGammaCurve::Instance();
        options.dither = qel_base::GetDitherHandler(0, kWidth);
        qel_base::OStream out(2);
        ASSERT_TRUE(out.Open(qel_base::ConvertASCIIToUCS2(path)));
        qel_base::Image::Write(qel_base::Image::PNG, &out, image.get(), options);
    }

    unsigned width = 0, height = 0;
    std::vector<unsigned char> pixels;
    ASSERT_TRUE(ReadRGB8(path, width, height, pixels));
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);

    int compared = 0;
    bool seen[5] = {};
    for (unsigned j = 0; j < kHeight; ++j)
        for (unsigned i = 0; i < kWidth; ++i)
        {
            bool nearEdge = false;
            const RGBColour expected = ExpectedColour(i, j, nearEdge);
            if (nearEdge)
                continue;
            ++compared;
            for (int k = 0; k < 5; ++k)
                seen[k] = seen[k] || expected == (k < 3 ? kBalls[k].shade : k == 3 ? kGround : kSky);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int(pixels[3 * (j * kWidth + i) + unsigned(c)]), SRGBCode(expected[c]), 1)
                    << "pixel " << i << "," << j << " channel " << c;
        }
    // Every sphere, the ground and the sky are in the picture, and the
    // outlines cover only a few pixels.
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE(seen[k]) << "surface " << k;
    EXPECT_GT(compared, int(kWidth * kHeight * 9 / 10));
}
