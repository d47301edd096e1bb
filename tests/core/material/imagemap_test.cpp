// Image maps: record ownership and the size check, the four projections,
// the pixel lookups and their kernels, and the evaluators of image-map
// pigments, bump maps, material maps, image patterns and height fields,
// all on small images made here.
#include "core/material/imagemap.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/image/image.h"
#include "core/material/normal.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

using qel::Image_Map_Struct;
using qel::Vector3d;
using qel_base::Image;
using qel_base::TransColour;

namespace
{

/// A record over `image` (owned) with its sizes and no repeat factors.
Image_Map_Struct* MapOver(Image* image)
{
    Image_Map_Struct* map = qel::Create_Image_Map();
    map->image.reset(image);
    map->width = int(image->GetWidth());
    map->height = int(image->GetHeight());
    map->repeatWidth = float(map->width);
    map->repeatHeight = float(map->height);
    return map;
}

/// A float image whose pixel (x, y) is (x, y, x + y) / 10, filter 0 and
/// transmit t.
Image* Ramp(unsigned w, unsigned h, float t = 0.0f)
{
    Image* image = Image::Create(w, h, Image::RGBFTFloat);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            image->SetRGBFT(x, y, x / 10.0f, y / 10.0f, (x + y) / 10.0f, 0.0f, t);
    return image;
}

/// An image pattern holding `map` (its one reference).
std::shared_ptr<qel::ImagePattern> PatternOf(Image_Map_Struct* map)
{
    auto pattern = std::make_shared<qel::ImagePattern>();
    pattern->imageMap = map;
    return pattern;
}

struct UV
{
    int result;
    double u, v;
};

UV Project(const Image_Map_Struct* map, const Vector3d& p)
{
    UV uv{0, 0.0, 0.0};
    uv.result = qel::Image_Map_UV(p, map, uv.u, uv.v);
    return uv;
}

TransColour ColourAt(const Image_Map_Struct* map, double u, double v, int* index = nullptr)
{
    TransColour c;
    int i = 99;
    qel::Image_Colour_At(map, u, v, c, i, false);
    if (index != nullptr)
        *index = i;
    return c;
}

void ExpectThrowsText(const std::function<void()>& f, const std::string& text)
{
    try
    {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

} // namespace

TEST(ImageMap, RecordIsReferenceCountedAndOwnsItsImage)
{
    Image_Map_Struct* map = qel::Create_Image_Map();
    EXPECT_EQ(map->references, 1);
    EXPECT_EQ(map->mapType, Image_Map_Struct::PlanarMap);
    EXPECT_EQ(map->interpolation, 0);
    EXPECT_FALSE(map->once);
    EXPECT_EQ(map->gradient, Vector3d(1, -1, 0));
    EXPECT_EQ(map->image, nullptr);
    map->image.reset(Ramp(2, 2));

    auto pattern = PatternOf(map);
    EXPECT_EQ(pattern->waveFrequency, 0.0f);
    qel::PatternPtr clone = pattern->Clone();
    EXPECT_EQ(map->references, 2);
    EXPECT_EQ(qel::Add_Image_Map_Reference(nullptr), nullptr);
    clone.reset();
    EXPECT_EQ(map->references, 1);
    pattern.reset(); // the last reference frees image and record (checked under the sanitizers)
    qel::Destroy_Image_Map(nullptr);
}

TEST(ImageMap, SizesThatDoNotMatchTheImageAreRefused)
{
    Image_Map_Struct* map = MapOver(Ramp(4, 2));
    auto pattern = PatternOf(map);
    qel::Check_Image_Map(map, "test");

    for (int width : {5, 0, -3})
    {
        map->width = width;
        ExpectThrowsText([&] { qel::Check_Image_Map(map, "test"); }, "Image map size does not match its image.");
        // Never a read outside the image: such a record has no colour anywhere.
        EXPECT_EQ(Project(map, Vector3d(0.5, 0.5, 0)).result, 1);
        EXPECT_EQ(qel::Image_Pattern_Value(Vector3d(0.5, 0.5, 0), map), 0.0);
    }
    map->width = 4;

    // Post-processing checks the records of pigments and normals.
    qel::Pigment_Struct* pigment = qel::Create_Pigment();
    pigment->Type = qel::BITMAP_PATTERN;
    pigment->pattern = pattern;
    map->height = 3;
    ExpectThrowsText([&] { qel::Post_Pigment(pigment, nullptr); }, "Image map size does not match its image.");
    qel::Tnormal_Struct* normal = qel::Create_Tnormal();
    normal->Type = qel::BITMAP_PATTERN;
    normal->pattern = pattern;
    ExpectThrowsText([&] { qel::Post_Tnormal(normal); }, "Image map size does not match its image.");
    map->height = 2;
    qel::Post_Tnormal(normal);
    qel::Destroy_Tnormal(normal);
    qel::Destroy_Pigment(pigment);
}

TEST(ImageMap, PlanarProjectionFlipsRowsAndHonoursOnce)
{
    Image_Map_Struct* map = MapOver(Ramp(4, 2));
    auto pattern = PatternOf(map);

    const UV uv = Project(map, Vector3d(0.1, 0.25, 7));
    EXPECT_EQ(uv.result, 0);
    EXPECT_NEAR(uv.u, 0.4 + 1e-10, 1e-15);
    EXPECT_NEAR(uv.v, 1.5 - 1e-10, 1e-15); // row 1 of 0 and 1: the lower row
    EXPECT_EQ(ColourAt(map, uv.u, uv.v), TransColour(0.0f, 0.1f, 0.1f, 0.0f, 0.0f));

    // Repeated: a point one image further gives the same pixel coordinates.
    const UV repeated = Project(map, Vector3d(1.1, -0.75, 0));
    EXPECT_NEAR(repeated.u, uv.u, 1e-12);
    EXPECT_NEAR(repeated.v, uv.v, 1e-12);

    map->once = true;
    EXPECT_EQ(Project(map, Vector3d(1.0, 0.5, 0)).result, 0);
    EXPECT_EQ(Project(map, Vector3d(1.0000001, 0.5, 0)).result, 1);
    EXPECT_EQ(Project(map, Vector3d(0.5, -0.01, 0)).result, 1);

    // An offset moves the image by whole pixels.
    map->once = false;
    map->offset = qel::Vector2d(-1.0, 0.0);
    EXPECT_NEAR(Project(map, Vector3d(0.1, 0.25, 0)).u, 3.4, 1e-9);
}

TEST(ImageMap, CurvedProjections)
{
    Image_Map_Struct* map = MapOver(Ramp(8, 4));
    auto pattern = PatternOf(map);
    struct Case
    {
        std::int32_t type;
        Vector3d point;
        int result;
        double u, v; // after the row flip
    };
    const double e = 1e-10;
    const Case cases[] = {
        {Image_Map_Struct::SphericalMap, Vector3d(2, 0, 0), 0, e, 2 - e},
        {Image_Map_Struct::SphericalMap, Vector3d(0, 0, -1), 0, 6 + e, 2 - e},
        {Image_Map_Struct::SphericalMap, Vector3d(0, 0, 0), 1, 0, 0},
        {Image_Map_Struct::CylindricalMap, Vector3d(0, 0.25, 1), 0, 2 + e, 3 - e},
        {Image_Map_Struct::CylindricalMap, Vector3d(0, 0.5, 0), 1, 0, 0},
        {Image_Map_Struct::TorusMap, Vector3d(1.5, 0, 0), 0, e, 2 - e}, // outside the core circle
        {Image_Map_Struct::TorusMap, Vector3d(1, 0.5, 0), 0, e, 1 - e}, // above it
        {Image_Map_Struct::TorusMap, Vector3d(1, 0, 0), 1, 0, 0},       // on it: no angle
        {Image_Map_Struct::TorusMap, Vector3d(0, 3, 0), 1, 0, 0},       // on the axis
        {7, Vector3d(0.5, 0.5, 0), 0, 4 + e, 2 - e},                    // unknown types are planar
    };
    for (const Case& c : cases)
    {
        map->mapType = c.type;
        const UV uv = Project(map, c.point);
        EXPECT_EQ(uv.result, c.result) << c.type;
        if (c.result != 0)
            continue;
        EXPECT_NEAR(uv.u, c.u, 1e-9) << c.type;
        EXPECT_NEAR(uv.v, c.v, 1e-9) << c.type;
    }
    map->mapType = Image_Map_Struct::CylindricalMap;
    map->once = true;
    EXPECT_EQ(Project(map, Vector3d(1, 1.5, 0)).result, 1);
}

TEST(ImageMap, InterpolationKernels)
{
    Image_Map_Struct* map = MapOver(Ramp(4, 4));
    auto pattern = PatternOf(map);

    // Nearest pixel, also for interpolation values without a kernel.
    for (int interpolation : {0, 1, 7})
    {
        map->interpolation = interpolation;
        EXPECT_EQ(ColourAt(map, 2.7, 1.2).red(), 0.2f) << interpolation;
    }

    // Bilinear at u = 2.5, the centre of column 2: column 2 carries the whole
    // weight along u; along v the rows 1 and 2 blend.
    map->interpolation = Image_Map_Struct::BilinearInterpolation;
    int index = 0;
    const TransColour bilinear = ColourAt(map, 2.5, 1.75, &index);
    EXPECT_NEAR(bilinear.red(), 0.2, 1e-6);
    EXPECT_NEAR(bilinear.green(), 0.125, 1e-6);
    EXPECT_EQ(index, -1);

    // Normalised distance: on a sample centre that sample alone, no NaN.
    map->interpolation = Image_Map_Struct::NormalisedDistanceInterpolation;
    const TransColour centre = ColourAt(map, 2.5, 1.5);
    EXPECT_FLOAT_EQ(centre.red(), 0.2f);
    EXPECT_FLOAT_EQ(centre.green(), 0.1f);
    const TransColour between = ColourAt(map, 2.75, 1.5);
    EXPECT_GT(between.red(), 0.2f);
    EXPECT_LT(between.red(), 0.3f);

    // Bicubic reproduces a linear ramp away from the wrapped edges.
    map->interpolation = Image_Map_Struct::BicubicInterpolation;
    const TransColour bicubic = ColourAt(map, 1.75, 1.5);
    EXPECT_NEAR(bicubic.red(), 0.125, 1e-6);
    EXPECT_NEAR(bicubic.green(), 0.1, 1e-6);
}

TEST(ImageMap, PremultipliedImagesComeBackUnpremultiplied)
{
    Image* image = Image::Create(1, 1, Image::RGBFTFloat);
    image->SetPremultiplied(true);
    image->SetRGBFT(0, 0, 0.25f, 0.125f, 0.0f, 0.0f, 0.5f);
    Image_Map_Struct* map = MapOver(image);
    auto pattern = PatternOf(map);
    const TransColour c = ColourAt(map, 0.5, 0.5);
    EXPECT_FLOAT_EQ(c.red(), 0.5f);
    EXPECT_FLOAT_EQ(c.green(), 0.25f);
    EXPECT_FLOAT_EQ(c.transm(), 0.5f);
}

TEST(ImageMap, PigmentsGetTheImageColourAndItsTransparency)
{
    auto scene = std::make_shared<qel::SceneData>();
    qel::TraceThreadData thread(scene);
    Image_Map_Struct* map = MapOver(Ramp(4, 2));
    map->allFilter = 0.25;
    qel::Pigment_Struct* pigment = qel::Create_Pigment();
    pigment->Type = qel::BITMAP_PATTERN;
    pigment->pattern = PatternOf(map);

    bool hasFilter = false;
    qel::Post_Pigment(pigment, &hasFilter);
    EXPECT_FALSE(hasFilter);
    EXPECT_EQ(pigment->Blend_Map, nullptr);

    TransColour c(9, 9, 9, 9, 9);
    EXPECT_TRUE(qel::Compute_Pigment(c, pigment, Vector3d(0.1, 0.25, 0), nullptr, nullptr, &thread));
    EXPECT_EQ(c, TransColour(0.0f, 0.1f, 0.1f, 0.25f, 0.0f));

    map->once = true;
    EXPECT_FALSE(qel::Compute_Pigment(c, pigment, Vector3d(2, 0.25, 0), nullptr, nullptr, &thread));
    EXPECT_EQ(c, TransColour(1, 1, 1, 0, 1));

    // "once" and transparent images let light through.
    qel::Pigment_Struct* once = qel::Copy_Pigment(pigment);
    once->Flags = 0;
    qel::Post_Pigment(once, &hasFilter);
    EXPECT_TRUE(hasFilter);
    map->once = false;
    map->image->SetRGBFT(1, 1, 0, 0, 0, 0, 0.5f);
    qel::Pigment_Struct* transparent = qel::Copy_Pigment(pigment);
    transparent->Flags = 0;
    qel::Post_Pigment(transparent, nullptr);
    EXPECT_NE(transparent->Flags & qel::HasFilterFlag, 0);

    qel::Destroy_Pigment(transparent);
    qel::Destroy_Pigment(once);
    qel::Destroy_Pigment(pigment);
}

TEST(ImageMap, BumpMapTiltsByTheBrightnessSlope)
{
    // Greys 0, 0.5, 1 along one row; the point falls on the middle pixel.
    Image* image = Image::Create(3, 1, Image::RGBFTFloat);
    for (unsigned x = 0; x < 3; ++x)
        image->SetRGBFT(x, 0, x * 0.5f, x * 0.5f, x * 0.5f, 0.0f, 0.0f);
    qel::Tnormal_Struct* bump = qel::Create_Tnormal();
    bump->Type = qel::BITMAP_PATTERN;
    bump->Flags = qel::DontScaleBumpsFlag;
    bump->Amount = 1.0f;
    bump->pattern = PatternOf(MapOver(image));

    // G = 1, K = 0.5: I = -1, J = 0, L = sqrt(5); T = (-1, 0, 0), B = (0, 1, 0).
    Vector3d n(0, 0, 1);
    qel::Bump_Map_Normal(Vector3d(0.5, 0.5, 0), bump, n);
    EXPECT_NEAR(n[0], 1 / std::sqrt(5.0), 1e-6);
    EXPECT_NEAR(n[1], 0.0, 1e-6);
    EXPECT_NEAR(n[2], 2 / std::sqrt(5.0), 1e-6);

    // A flat image leaves the normal as it is; so do Perturb_Normal and a
    // normal along the y axis.
    for (unsigned x = 0; x < 3; ++x)
        image->SetRGBFT(x, 0, 0.3f, 0.3f, 0.3f, 0.0f, 0.0f);
    for (const Vector3d& start : {Vector3d(0.6, 0, 0.8), Vector3d(0, 1, 0)})
    {
        n = start;
        qel::Bump_Map_Normal(Vector3d(0.5, 0.5, 0), bump, n);
        EXPECT_NEAR((n - start).length(), 0.0, 1e-12);
        n = start;
        qel::Perturb_Normal(n, bump, Vector3d(0.5, 0.5, 0), nullptr, nullptr, nullptr);
        EXPECT_NEAR((n - start).length(), 0.0, 1e-12);
    }
    qel::Destroy_Tnormal(bump);
}

TEST(ImageMap, MaterialMapPicksMembersByIndexOrRed)
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Type = qel::BITMAP_PATTERN;
    Image_Map_Struct* map = MapOver(Ramp(4, 1));
    map->interpolation = Image_Map_Struct::BilinearInterpolation;
    texture->pattern = PatternOf(map);

    // No members: nothing to pick, and no remainder by zero.
    EXPECT_EQ(qel::Material_Map_Texture(Vector3d(0.1, 0.5, 0), texture), nullptr);

    for (int i = 0; i < 3; ++i)
        texture->Materials.emplace_back(qel::Create_Texture());
    // Without a colour map the red channel picks: red 0.1 · 255 = 25, 25 mod 3 = 1.
    EXPECT_EQ(qel::Material_Map_Texture(Vector3d(0.375, 0.5, 0), texture), texture->Materials[1].get());

    // With a colour map the index picks.
    std::vector<Image::MapEntryRGB> entries(8);
    Image* mapped = Image::Create(2, 1, Image::ColourMap, entries);
    mapped->SetColourMapIndex(0, 0, 5);
    mapped->SetColourMapIndex(1, 0, 7);
    Image_Map_Struct* indexed = MapOver(mapped);
    texture->pattern = PatternOf(indexed);
    EXPECT_EQ(qel::Material_Map_Texture(Vector3d(0.75, 0.5, 0), texture), texture->Materials[1].get()); // 7 mod 3
    EXPECT_EQ(qel::Material_Map_Texture(Vector3d(0.25, 0.5, 0), texture), texture->Materials[2].get()); // 5 mod 3
    indexed->once = true;
    EXPECT_EQ(qel::Material_Map_Texture(Vector3d(3, 0.5, 0), texture), texture->Materials[0].get());

    // A "once" material map is never certainly opaque.
    EXPECT_EQ(qel::Test_Opacity(texture), 0);
    indexed->once = false;
    qel::Destroy_Textures(texture);
}

TEST(ImageMap, PatternValueByUseMode)
{
    Image_Map_Struct* map = MapOver(Ramp(4, 2));
    auto pattern = PatternOf(map);
    const Vector3d p(0.6, 0.25, 0); // pixel (2, 1): (0.2, 0.1, 0.3)
    struct Case
    {
        std::uint8_t use;
        double expected;
    };
    for (const Case& c : {Case{Image_Map_Struct::UseColour, 0.297 * 0.2 + 0.589 * 0.1 + 0.114 * 0.3},
                          Case{Image_Map_Struct::UseIndex, 0.297 * 0.2 + 0.589 * 0.1 + 0.114 * 0.3},
                          Case{Image_Map_Struct::UseAlpha, 0.0}})
    {
        map->use = c.use;
        EXPECT_NEAR(pattern->Evaluate(p, nullptr, nullptr, nullptr), c.expected, 1e-6) << int(c.use);
    }
    // Use alpha of an image that cannot be transparent: its red.
    Image* rgb = Image::Create(1, 1, Image::RGB8);
    rgb->SetRGB(0, 0, 51u, 0u, 0u);
    Image_Map_Struct* opaque = MapOver(rgb);
    opaque->use = Image_Map_Struct::UseAlpha;
    auto opaquePattern = PatternOf(opaque);
    EXPECT_NEAR(qel::Image_Pattern_Value(p, opaque), 0.2, 1e-6);

    // An index counts in 255ths.
    std::vector<Image::MapEntryRGB> entries(64);
    Image* mapped = Image::Create(1, 1, Image::ColourMap, entries);
    mapped->SetColourMapIndex(0, 0, 51);
    Image_Map_Struct* indexed = MapOver(mapped);
    auto indexedPattern = PatternOf(indexed);
    for (std::uint8_t use : {Image_Map_Struct::UseIndex, Image_Map_Struct::UsePatternIndex})
    {
        indexed->use = use;
        EXPECT_NEAR(qel::Image_Pattern_Value(p, indexed), 0.2, 1e-12);
    }
}

TEST(ImageMap, HeightFieldHeights)
{
    Image* rgb = Image::Create(2, 3, Image::RGB8);
    rgb->SetRGB(1, 2, 1u, 2u, 0u);
    Image_Map_Struct* map = MapOver(rgb);
    EXPECT_EQ(qel::Image_Height_At(map, 1, 2), 258u);
    EXPECT_EQ(qel::Image_Height_At(map, 0, 0), 0u);
    qel::Destroy_Image_Map(map);

    Image* grey = Image::Create(1, 1, Image::Gray16);
    grey->SetGray(0, 0, 40000u);
    map = MapOver(grey);
    EXPECT_EQ(qel::Image_Height_At(map, 0, 0), 40000u);
    qel::Destroy_Image_Map(map);

    std::vector<Image::MapEntryRGB> entries(16);
    Image* mapped = Image::Create(1, 1, Image::ColourMap, entries);
    mapped->SetColourMapIndex(0, 0, 9);
    map = MapOver(mapped);
    EXPECT_EQ(qel::Image_Height_At(map, 0, 0), 9u * 256u);
    qel::Destroy_Image_Map(map);

    Image* bright = Image::Create(1, 1, Image::RGBFTFloat);
    bright->SetRGBFT(0, 0, 4.0f, 4.0f, 4.0f, 0.0f, 0.0f);
    map = MapOver(bright);
    EXPECT_EQ(qel::Image_Height_At(map, 0, 0), 65535u);
    qel::Destroy_Image_Map(map);
}
