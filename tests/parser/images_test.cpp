// Tests of images in scenes: file types by keyword, by extension and by the
// output type, the image-map, bump-map and image-pattern options, filter and
// transmit, function images, and the messages of bad references.
#include <string>

#include <gtest/gtest.h>

#include "base/image/image.h"
#include "core/material/imagemap.h"
#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/shape/object.h"
#include "scenetesthelpers.h"

namespace
{

using parsertest::MemorySceneData;
using parsertest::ParseScene;
using parsertest::SceneOutcome;

/// A 4 x 2 binary PPM: red, green, blue, white / black, grey, cyan, yellow.
std::string Tiny_Ppm()
{
    // Three bytes a pixel, row by row from the top: 4 * 2 * 3 = 24 bytes. Pixel (1, 0) is
    // therefore bytes 3 to 5, pure green, which the option test reads back; a change of order here
    // changes that result.
    const unsigned char pixels[] = {255, 0, 0, 0,   255, 0,   0, 0,   255, 255, 255, 255,
                                    0,   0, 0, 128, 128, 128, 0, 255, 255, 255, 255, 0};
    // The length is passed because the pixel data holds zero bytes. Built from the pointer alone,
    // the string would end at the first zero, after a single byte.
    return std::string("P6\n4 2\n255\n") + std::string(reinterpret_cast<const char*>(pixels), sizeof(pixels));
}

/// A 2 x 2 binary PGM.
std::string Tiny_Pgm()
{
    // The first pixel is zero, so without the explicit size below the pixel part would be an empty
    // string.
    const unsigned char pixels[] = {0, 255, 64, 192};
    return std::string("P5\n2 2\n255\n") + std::string(reinterpret_cast<const char*>(pixels), sizeof(pixels));
}

/// A 2 x 1 palette BMP (8 bits per pixel) with the two entries red and blue.
std::string Tiny_Palette_Bmp()
{
    std::string file;
    // Appends the low bytes of value, least significant first, as BMP stores its numbers whatever
    // the byte order of the host. For example put(2835, 4), which is 0x0B13, gives 13 0B 00 00.
    auto put = [&file](unsigned value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            file.push_back(char((value >> (8 * i)) & 0xFF));
    };
    // Where the pixels start: 14 bytes of file header, 40 of info header and two palette entries
    // of four bytes, 62 in all. One padded row of pixels follows, so the file size written below
    // is 66. Another palette entry or row would change these sums.
    const unsigned offset = 14 + 40 + 2 * 4;
    file += "BM";
    put(offset + 4, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(2, 4); // width
    put(1, 4); // height
    // One plane of 8 bits a pixel, no compression, then the size of the pixel data: the two index
    // bytes padded to the four that a BMP row must be a multiple of.
    put(1, 2);
    put(8, 2);
    put(0, 4);
    put(4, 4);
    put(2835, 4);
    put(2835, 4);
    put(2, 4); // palette entries
    put(0, 4);
    // Little-endian output turns 0x00FF0000 into 00 00 FF 00, that is blue 0, green 0, red 255.
    put(0x00FF0000u, 4); // red (stored B, G, R, 0)
    put(0x000000FFu, 4); // blue
    // Written as 00 01 00 00: pixel 0 uses entry 0, pixel 1 uses entry 1, and the last two bytes
    // are padding.
    put(0x00000100u, 4); // pixels 0 and 1, padded to four bytes
    return file;
}

// The two PPM names differ in case alone, so that the extension test can ask for the upper-case
// one. There must be no "tiny.png" here: the missing-file case counts on that look-up failing.
void With_Images(MemorySceneData& data)
{
    data.files[u"palette.bmp"] = Tiny_Palette_Bmp();
    data.files[u"tiny.ppm"] = Tiny_Ppm();
    data.files[u"TINY.PPM"] = Tiny_Ppm();
    data.files[u"grey.pgm"] = Tiny_Pgm();
}

/// The image map of the first object's top pigment or normal.
const qel::Image_Map_Struct* Pigment_Image(const SceneOutcome& outcome)
{
    // Valid after a successful parse only: at(0) throws when the scene has no object, and the
    // texture and pigment are followed unchecked. Callers assert outcome.ok first and keep the
    // outcome in a variable while they use the map. A pattern of another kind makes the cast, and
    // so the result, null.
    const qel::ObjectBase* object = outcome.scene->Objects.at(0);
    const auto* pattern = dynamic_cast<const qel::ImagePattern*>(object->SurfaceTexture->Pigment->pattern.get());
    return pattern != nullptr ? pattern->imageMap : nullptr;
}

// The same walk through the normal instead of the pigment, so the sphere's modifiers must include
// a normal statement; the pointer to it is followed unchecked.
const qel::Image_Map_Struct* Normal_Image(const SceneOutcome& outcome)
{
    const qel::ObjectBase* object = outcome.scene->Objects.at(0);
    const auto* pattern = dynamic_cast<const qel::ImagePattern*>(object->SurfaceTexture->Tnormal->pattern.get());
    return pattern != nullptr ? pattern->imageMap : nullptr;
}

// Parses a scene of one unit sphere with the given modifiers, after the callback has put the test
// images and the output type into its data. The type matters to an image named without keyword or
// extension; the default 3 is PNG.
SceneOutcome Sphere_With(const std::string& modifiers, int outputFileType = 3)
{
    return ParseScene("sphere { 0, 1 " + modifiers + " }",
                      [outputFileType](MemorySceneData& data)
                      {
                          With_Images(data);
                          data.outputFileType = outputFileType;
                      });
}

TEST(ImageMap, ReadsTheFileWithItsOptions)
{
    const SceneOutcome outcome = Sphere_With(
        "pigment { image_map { ppm \"tiny.ppm\" map_type 1 interpolate 2 once offset <0.5, 1> repeat <2, 3> } }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const qel::Image_Map_Struct* map = Pigment_Image(outcome);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->image, nullptr);
    EXPECT_EQ(map->width, 4);
    EXPECT_EQ(map->height, 2);
    EXPECT_EQ(map->mapType, 1);
    EXPECT_EQ(map->interpolation, 2);
    EXPECT_TRUE(map->once);
    EXPECT_EQ(map->use, qel::Image_Map_Struct::UseColour);
    // The offset is kept in pixels with its sign turned: -0.5 * 4 columns and -1 * 2 rows both
    // come to -2.
    EXPECT_DOUBLE_EQ(map->offset[0], -2.0);
    EXPECT_DOUBLE_EQ(map->offset[1], -2.0);
    // The repeat vector is scaled by the image size too: 2 * 4 = 8 and 3 * 2 = 6.
    EXPECT_FLOAT_EQ(map->repeatWidth, 8.0f);
    EXPECT_FLOAT_EQ(map->repeatHeight, 6.0f);
    float r, g, b;
    // Column 1 of the top row is the green pixel, so red must be 0. Swapped coordinates or a wrong
    // row order would read another colour.
    map->image->GetRGB(1, 0, r, g, b);
    EXPECT_FLOAT_EQ(g, 1.0f);
    EXPECT_FLOAT_EQ(r, 0.0f);
}

TEST(ImageMap, FileTypeFromExtensionOrOutputType)
{
    // ".PPM" matches without regard to case; the name is looked up as given.
    const SceneOutcome upper = Sphere_With("pigment { image_map { \"TINY.PPM\" } }");
    ASSERT_TRUE(upper.ok) << upper.error;
    EXPECT_EQ(Pigment_Image(upper)->width, 4);

    // No extension: the output type decides (5 is PPM), and the look-up
    // appends the format's extension.
    const SceneOutcome bare = Sphere_With("pigment { image_map { \"tiny\" } }", 5);
    ASSERT_TRUE(bare.ok) << bare.error;
    EXPECT_EQ(Pigment_Image(bare)->height, 2);

    // A PNG render looks for tiny.png, which is not there.
    const SceneOutcome missing = Sphere_With("pigment { image_map { \"tiny\" } }", 3);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("Cannot find image file."), std::string::npos) << missing.error;
    // The error itself is short; the name that was tried is reported separately, as a possible
    // error.
    EXPECT_TRUE(missing.PossiblyErred("Cannot find file 'tiny', even after trying to append file type extension."));
}

TEST(ImageMap, BadReferencesAndOptionsAreRefused)
{
    struct Row
    {
        const char* modifiers;
        // A piece of the expected message, not the whole of it.
        const char* error;
    };
    // The rows go from file type and look-up through option ranges to function images. An unknown
    // extension such as ".xyz" is an error and does not fall back on the output type, unlike a
    // name with no extension. Interpolation 0 and 1 are refused for an image map though 2 is
    // accepted, and a filter or transmit by index needs a palette, which a PPM lacks. Either side
    // of a function image below 2 is enough to refuse it.
    const Row rows[] = {
        {"pigment { image_map { pot \"tiny.ppm\" } }", "File type not supported here."},
        {"pigment { image_map { \"tiny.xyz\" } }", "Could not determine valid image file type from extension."},
        {"pigment { image_map { 12 } }", "map file spec"},
        {"pigment { image_map { ppm \"nothere.ppm\" } }", "Cannot find image file."},
        {"pigment { image_map { ppm \"tiny.ppm\" interpolate 0 } }", "Invalid interpolate value."},
        {"pigment { image_map { ppm \"tiny.ppm\" interpolate 1 } }", "Invalid interpolate value."},
        {"pigment { image_map { ppm \"tiny.ppm\" map_type 3 } }", "Invalid map_type value."},
        {"pigment { image_map { ppm \"tiny.ppm\" map_type -1 } }", "Invalid map_type value."},
        {"pigment { image_map { ppm \"tiny.ppm\" repeat <0, 1> } }", "Zero or Negative Image Repeat Vector."},
        {"pigment { image_map { ppm \"tiny.ppm\" filter 3, 0.5 } }",
         "Keyword 'filter' cannot be used with non color-mapped image."},
        {"pigment { image_map { ppm \"tiny.ppm\" transmit 0, 0.5 } }",
         "Keyword 'transmit' cannot be used with non color-mapped image."},
        {"pigment { image_map { ppm \"tiny.ppm\" rgb 1 } }", "filter or transmit"},
        {"pigment { image_map { ppm \"tiny.ppm\" gamma 0 } }", "gamma value must be positive."},
        {"normal { image_map { ppm \"tiny.ppm\" } }", "image_map"},
        {"pigment { bump_map { ppm \"tiny.ppm\" } }", "bump_map"},
        {"pigment { image_map { function 1, 8 { x } } }", "Function image size must be at least 2 by 2 pixels."},
        {"pigment { image_map { function 8, 0 { x } } }", "Function image size must be at least 2 by 2 pixels."},
        {"pigment { image_map { function -5, -5 { x } } }", "Function image size must be at least 2 by 2 pixels."},
        {"pigment { image_map { function 4, 4 x } }", "Missing { after 'expression'"},
    };
    for (const Row& row : rows)
    {
        // Names the failing row in the output. The checks below are EXPECTs, so one bad row does
        // not keep the others from running.
        SCOPED_TRACE(row.modifiers);
        const SceneOutcome outcome = Sphere_With(row.modifiers);
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(parsertest::Cleaned(outcome.error).find(row.error), std::string::npos) << outcome.error;
    }
}

// With no palette to change, the "all" values stay in the image map record. The form with an index
// is refused for the same file in the table above.
TEST(ImageMap, FilterAllOnATruecolourImageSetsTheRecordAndFlag)
{
    const SceneOutcome outcome = Sphere_With("pigment { image_map { ppm \"tiny.ppm\" filter all 0.25 "
                                             "transmit all 0.5 } }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const qel::Image_Map_Struct* map = Pigment_Image(outcome);
    EXPECT_DOUBLE_EQ(map->allFilter, 0.25);
    EXPECT_DOUBLE_EQ(map->allTransmit, 0.5);
    // The filter value must also reach the pigment's flags, outside the image map.
    EXPECT_NE(outcome.scene->Objects.at(0)->SurfaceTexture->Pigment->Flags & qel::HasFilterFlag, 0);
}

// On a palette image the values are written into the colour entries: "filter 1, 0.5" changes entry
// 1 alone, while "transmit all 0.25" changes both. Entry 0 thus ends with filter 0 and transmit
// 0.25, entry 1 with 0.5 and 0.25.
TEST(ImageMap, FilterAndTransmitChangeThePalette)
{
    const SceneOutcome outcome =
        Sphere_With("pigment { image_map { bmp \"palette.bmp\" filter 1, 0.5 transmit all 0.25 } }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const qel_base::Image* image = Pigment_Image(outcome)->image.get();
    // An ASSERT, so that entries 0 and 1 are known to exist before they are fetched.
    ASSERT_EQ(image->ColourMapSize(), 2u);
    float r, g, b, f, t;
    image->FetchColourMapEntry(0, r, g, b, f, t);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(f, 0.0f);
    EXPECT_FLOAT_EQ(t, 0.25f);
    image->FetchColourMapEntry(1, r, g, b, f, t);
    EXPECT_FLOAT_EQ(b, 1.0f);
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_FLOAT_EQ(t, 0.25f);

    // With two entries the valid indices are 0 and 1. The value 2 tries the first one past the
    // end, and -2 the negative side.
    for (const char* options : {"filter 2, 0.5", "filter -2, 0.5"})
    {
        SCOPED_TRACE(options);
        const SceneOutcome bad =
            Sphere_With(std::string("pigment { image_map { bmp \"palette.bmp\" ") + options + " } }");
        EXPECT_FALSE(bad.ok);
        EXPECT_NE(bad.error.find("FILTER color register value out of range."), std::string::npos) << bad.error;
    }
    const SceneOutcome badTransmit = Sphere_With("pigment { image_map { bmp \"palette.bmp\" transmit 2, 0.5 } }");
    EXPECT_NE(badTransmit.error.find("TRANSMIT color register value out of range."), std::string::npos)
        << badTransmit.error;
}

TEST(BumpMapAndImagePattern, OptionsOfTheirOwn)
{
    // The bump map accepts any interpolation and has its bump size.
    const SceneOutcome bump =
        Sphere_With("normal { bump_map { pgm \"grey.pgm\" interpolate 0 bump_size 3 use_index } }");
    ASSERT_TRUE(bump.ok) << bump.error;
    const qel::Image_Map_Struct* map = Normal_Image(bump);
    ASSERT_NE(map, nullptr);
    // The keyword use_index gives UseIndex in a bump map but UsePatternIndex in an image pattern,
    // as checked below; the two are distinct values.
    EXPECT_EQ(map->use, qel::Image_Map_Struct::UseIndex);
    // The bump size is stored as the normal's amount, not in the image map.
    EXPECT_FLOAT_EQ(bump.scene->Objects.at(0)->SurfaceTexture->Tnormal->Amount, 3.0f);

    const SceneOutcome alpha = Sphere_With("pigment { image_pattern { \"grey.pgm\" use_alpha } }");
    ASSERT_TRUE(alpha.ok) << alpha.error;
    EXPECT_EQ(Pigment_Image(alpha)->use, qel::Image_Map_Struct::UseAlpha);
    const SceneOutcome index = Sphere_With("pigment { image_pattern { \"grey.pgm\" use_index } }");
    ASSERT_TRUE(index.ok) << index.error;
    EXPECT_EQ(Pigment_Image(index)->use, qel::Image_Map_Struct::UsePatternIndex);

    // use_alpha is an image pattern's only.
    EXPECT_FALSE(Sphere_With("pigment { image_map { ppm \"tiny.ppm\" use_alpha } }").ok);
}

// Column i of a function image is sampled at x = i / (width - 1), so both edges are included:
// width 3 gives 0, 0.5 and 1. Samples at pixel centres would give 1/6, 1/2 and 5/6 and fail the
// outer checks.
TEST(FunctionImage, SamplesTheFunctionOverTheUnitSquare)
{
    const SceneOutcome grey = Sphere_With("pigment { image_map { function 3, 2 { x } } }");
    ASSERT_TRUE(grey.ok) << grey.error;
    const qel::Image_Map_Struct* map = Pigment_Image(grey);
    ASSERT_NE(map->image, nullptr);
    EXPECT_EQ(map->width, 3);
    EXPECT_EQ(map->height, 2);
    EXPECT_NEAR(map->image->GetGray(0, 0), 0.0f, 1e-4);
    // Row 1 gives the plain column value because the function ignores y. The tolerance is too
    // tight for 8-bit storage, where the nearest level to 0.5 is 128/255, about 0.502.
    EXPECT_NEAR(map->image->GetGray(1, 1), 0.5f, 1e-4);
    EXPECT_NEAR(map->image->GetGray(2, 0), 1.0f, 1e-4);
}

TEST(MaterialMapImage, ReadsItsImageByIndex)
{
    const SceneOutcome outcome =
        Sphere_With("texture { material_map { ppm \"tiny.ppm\" texture { pigment { rgb 1 } } } }");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // A material map's pattern belongs to the texture itself, not to a pigment inside it, so
    // Pigment_Image cannot find it.
    const qel::Texture_Struct* texture = outcome.scene->Objects.at(0)->SurfaceTexture.get();
    const auto* pattern = dynamic_cast<const qel::ImagePattern*>(texture->pattern.get());
    ASSERT_NE(pattern, nullptr);
    ASSERT_NE(pattern->imageMap, nullptr);
    // Index use is set without a use_index keyword, and even for a PPM, which has no palette.
    EXPECT_EQ(pattern->imageMap->use, qel::Image_Map_Struct::UseIndex);
    EXPECT_EQ(pattern->imageMap->width, 4);
}

} // namespace
