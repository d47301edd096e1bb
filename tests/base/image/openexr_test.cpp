// OpenEXR reader and writer: data windows, gamma, premultiplication,
// channels and attributes, failures and third-party files.
#include "base/image/openexr.h"

#include <string>
#include <vector>

#include <Imath/ImathBox.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <gtest/gtest.h>

#include "image_files.h"

using namespace qel_base;

namespace
{

/// A file with data window (-2, -3) to (5, 4) written by the library itself;
/// pixel (x, y) holds red x, green y.
std::string OffsetWindowFile(const qeltest::TempDir& dir)
{
    const std::string path = dir.file("window.exr");
    // Both corners belong to the window: x from -2 to 5 and y from -3 to 4 give 8 columns and 8
    // rows.
    const Imath::Box2i window(Imath::V2i(-2, -3), Imath::V2i(5, 4));
    // The display window is only 4 by 4, so a reader that took its size from there would fail the
    // 8 by 8 checks.
    Imf::RgbaOutputFile out(path.c_str(), Imf::Header(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(3, 3)), window),
                            Imf::WRITE_RGBA);
    std::vector<Imf::Rgba> pixels;
    for (int y = -3; y <= 4; ++y)
        for (int x = -2; x <= 5; ++x)
            pixels.push_back(Imf::Rgba(half(float(x)), half(float(y)), half(0.5f), half(0.25f)));
    // The library addresses a pixel as base + x + y * 8, so the base has to point at pixel (0, 0).
    // That is index 2 + 3 * 8 = 26; for (-2, -3) the library then gets 26 - 2 - 24 = 0, the first
    // element.
    out.setFrameBuffer(pixels.data() + 2 + 3 * 8, 1, 8);
    out.writePixels(8);
    return path;
}

/// The header of a written file.
Imf::Header HeaderOf(const std::string& path)
{
    // The header is returned by value, because the one inside the file object is gone once the
    // function ends.
    Imf::InputFile in(path.c_str());
    return in.header();
}

// The channel list is kept sorted by name, so the expected lists of the tests have to be
// alphabetical.
std::vector<std::string> ChannelsOf(const Imf::Header& h)
{
    std::vector<std::string> names;
    for (Imf::ChannelList::ConstIterator c = h.channels().begin(); c != h.channels().end(); ++c)
        names.push_back(c.name());
    return names;
}

} // namespace

TEST(OpenEXRRead, DataWindowGammaAndPremultiplication)
{
    qeltest::TempDir dir;
    const std::string path = OffsetWindowFile(dir);
    const qeltest::ReadResult r = qeltest::ReadImageFile(Image::EXR, path);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(r.image->GetImageDataType(), Image::RGBFTFloat);
    ASSERT_EQ(r.image->GetWidth(), 8u);
    ASSERT_EQ(r.image->GetHeight(), 8u);
    EXPECT_TRUE(r.image->IsPremultiplied());
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
        {
            float red, green, blue, alpha;
            r.image->GetRGBA(x, y, red, green, blue, alpha);
            ASSERT_EQ(red, float(int(x) - 2)) << x << "," << y; // the file's pixel (-2, -3) comes first
            ASSERT_EQ(green, float(int(y) - 3)) << x << "," << y;
            ASSERT_EQ(alpha, 0.25f);
        }

    // The file is linear unless an explicit gamma says otherwise; the
    // premultiplied setting of the options holds.
    ImageReadOptions o;
    // Gamma adjustment is on and a 2.2 curve is assumed, yet without the explicit flag the file's
    // values have to come through untouched.
    o.adjustGamma = true;
    o.sceneGamma = NeutralGammaCurve::Instance();
    o.assumedFileGamma = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    // Only the "given" flag is set and the setting itself stays at its default. The result must
    // then be unpremultiplied, although the same file read without the flag reports premultiplied
    // colours.
    o.premultiplyGiven = true;
    float red, green, blue;
    qeltest::ReadResult linear = qeltest::ReadImageFile(Image::EXR, path, o);
    EXPECT_FALSE(linear.image->IsPremultiplied());
    linear.image->GetRGB(0, 0, red, green, blue);
    EXPECT_EQ(blue, 0.5f);
    o.explicitGamma = true;
    // Same options apart from the explicit flag: now the assumed curve counts, and 0.5 must come
    // out as that curve decodes it.
    qeltest::ReadImageFile(Image::EXR, path, o).image->GetRGB(0, 0, red, green, blue);
    EXPECT_FLOAT_EQ(blue, o.assumedFileGamma->Decode(0.5f));

    // The file is read from its first byte, wherever the stream stands.
    IStream in(0);
    ASSERT_TRUE(in.Open(ConvertASCIIToUCS2(path)));
    // Moves the stream into the middle of the file, so a reader that went on from the current
    // position would miss the file's start.
    in.Seek(100, 0);
    ImageReadOptions plain;
    std::unique_ptr<Image> again(Image::Read(Image::EXR, &in, plain));
    EXPECT_EQ(again->GetWidth(), 8u);
}

TEST(OpenEXRRead, TallPicturesAreReadInBands)
{
    // 600 rows from y = -3: bands of whole chunks for every chunk height,
    // with the rows stored top down or bottom up.
    qeltest::TempDir dir;
    // Four columns and 596 + 3 + 1 = 600 rows, again with a negative origin.
    const Imath::Box2i window(Imath::V2i(-2, -3), Imath::V2i(1, 596));
    // The chunks hold 1 row without compression, 16 with ZIP and 32 with PIZ. 600 is no multiple
    // of 16 or 32, so the last chunk is short: 8 rows for ZIP (600 - 37 * 16) and 24 for PIZ (600
    // - 18 * 32).
    for (Imf::Compression compression : {Imf::NO_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION})
        for (Imf::LineOrder order : {Imf::INCREASING_Y, Imf::DECREASING_Y})
        {
            // The same name serves each combination; the next file replaces the last one.
            const std::string path = dir.file("tall.exr");
            {
                // The inner block ends the writer's life before the read below, since its
                // destructor completes and closes the file.
                Imf::RgbaOutputFile out(path.c_str(),
                                        Imf::Header(window, window, 1.0f, Imath::V2f(0, 0), 1.0f, order, compression),
                                        Imf::WRITE_RGBA);
                std::vector<Imf::Rgba> pixels;
                // Half precision holds whole numbers up to 2048 exactly, so row numbers up to 596
                // can be compared without a tolerance.
                for (int y = -3; y <= 596; ++y)
                    for (int x = -2; x <= 1; ++x)
                        pixels.push_back(Imf::Rgba(half(float(x)), half(float(y)), half(0.5f), half(1.0f)));
                // Points at pixel (0, 0) again, now with 4 pixels a row: index 2 + 3 * 4 = 14.
                out.setFrameBuffer(pixels.data() + 2 + 3 * 4, 1, 4);
                // The buffer is addressed by y for both line orders; the order changes only how
                // the rows are stored in the file.
                out.writePixels(600);
            }
            const qeltest::ReadResult r = qeltest::ReadImageFile(Image::EXR, path);
            ASSERT_FALSE(r.failed) << r.message;
            ASSERT_EQ(r.image->GetHeight(), 600u);
            for (unsigned y = 0; y < 600; ++y)
                for (unsigned x = 0; x < 4; ++x)
                {
                    float red, green, blue;
                    r.image->GetRGB(x, y, red, green, blue);
                    ASSERT_EQ(red, float(int(x) - 2)) << compression << " " << order << " at " << x << "," << y;
                    ASSERT_EQ(green, float(int(y) - 3)) << compression << " " << order << " at " << x << "," << y;
                }
        }
}

TEST(OpenEXRWrite, ChannelsAttributesAndRoundTrip)
{
    qeltest::TempDir dir;
    const std::string path = dir.file("out.exr");
    std::unique_ptr<Image> image(Image::Create(5, 3, Image::RGBFTFloat));
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 5; ++x)
            image->SetRGBFT(x, y, 0.25f * x, 2.0f + y, 0.125f, 0.0f, 0.5f * (x % 2));
    // Marks the colours as already multiplied, so the writer has no reason to scale them by alpha,
    // and the round trip can compare them directly.
    image->SetPremultiplied(true);
    struct Case
    {
        bool outputAlpha;
        bool grey;
        std::vector<std::string> channels;
    };
    // The four combinations of alpha and grey output. Grey replaces the three colour channels with
    // one luminance channel, Y, and alpha is added independently of that.
    const Case cases[] = {
        {true, false, {"A", "B", "G", "R"}},
        {false, false, {"B", "G", "R"}},
        {true, true, {"A", "Y"}},
        {false, true, {"Y"}},
    };
    for (const Case& c : cases)
    {
        ImageWriteOptions o = qeltest::NeutralWriteOptions();
        o.outputAlpha = c.outputAlpha;
        o.grayscaleOutput = c.grey;
        qeltest::WriteImageFile(Image::EXR, path, *image, o);
        const Imf::Header h = HeaderOf(path);
        EXPECT_EQ(ChannelsOf(h), c.channels);
        EXPECT_EQ(h.compression(), Imf::ZIP_COMPRESSION);
        const auto* software = h.findTypedAttribute<Imf::StringAttribute>("software");
        const auto* creation = h.findTypedAttribute<Imf::StringAttribute>("creation");
        const auto* comments = h.findTypedAttribute<Imf::StringAttribute>("comments");
        // A missing attribute gives a null pointer, so this has to stop the test before the values
        // are used.
        ASSERT_TRUE(software && creation && comments);
        // A find from the end limited to position 0 is a test for a prefix: it gives 0 only when
        // the text starts with these words.
        EXPECT_EQ(software->value().rfind("Qelvyne ", 0), 0u);
        EXPECT_EQ(creation->value().back(), 'Z');
        EXPECT_EQ(comments->value().rfind("Platform: ", 0), 0u);
        // The newline in the searched text shows that the compiler entry starts a line of its own
        // after the platform entry.
        EXPECT_NE(comments->value().find("\nCompiler: "), std::string::npos);
        if (c.grey)
        {
            // The library reads luminance back as grey.
            const qeltest::ReadResult back = qeltest::ReadImageFile(Image::EXR, path);
            ASSERT_FALSE(back.failed) << back.message;
            float red, green, blue;
            // Pixel (3, 1) was set to red 0.75, green 3 and blue 0.125. Equal channels on reading
            // therefore come from the grey conversion, and the luminance must be above zero.
            back.image->GetRGB(3, 1, red, green, blue);
            EXPECT_EQ(red, green);
            EXPECT_EQ(green, blue);
            EXPECT_GT(red, 0.0f);
            // The exact colour comparison below cannot hold for a grey file, so these cases end
            // here.
            continue;
        }
        // Premultiplied colours go out as they are; half precision holds
        // these values exactly.
        const qeltest::ReadResult back = qeltest::ReadImageFile(Image::EXR, path);
        ASSERT_FALSE(back.failed) << back.message;
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 5; ++x)
            {
                float p[5], q[5];
                image->GetRGBFT(x, y, p[0], p[1], p[2], p[3], p[4]);
                back.image->GetRGBFT(x, y, q[0], q[1], q[2], q[3], q[4]);
                // Only red, green and blue are compared here. Index 3, the filter value, has no
                // channel in the file and is left out.
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(q[k], p[k]) << x << "," << y;
                // Transmission travels through the alpha channel: odd columns come back as 0.5,
                // even ones as 0. Without an alpha channel the picture reads as opaque, so 0 is
                // expected throughout.
                EXPECT_EQ(q[4], c.outputAlpha ? p[4] : 0.0f);
            }
    }
}

TEST(OpenEXR, FailuresAreFileAccessErrors)
{
    std::unique_ptr<Image> image(Image::Create(64, 64, Image::RGBFTFloat));
    // This stream is never opened, so writing to it has to fail and the failure has to arrive as
    // the project's own exception.
    OStream closed(0);
    try
    {
        Image::Write(Image::EXR, &closed, image.get(), qeltest::NeutralWriteOptions());
        ADD_FAILURE() << "a failed stream was written";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.code(), ErrFileAccess);
        EXPECT_STREQ(e.function(), "qel_base::OpenEXR::Write");
        EXPECT_STREQ(e.what(), "Error while writing EXR output");
    }

    // Cut copies of a written file.
    qeltest::TempDir dir;
    const std::string whole = qeltest::ReadFile(OffsetWindowFile(dir));
    // The cuts leave an empty file, one that ends just after the 8 bytes of magic number and
    // version, one of 200 bytes, and one that lacks only its last 20 bytes. Each has to fail with
    // a message, not give a partly filled picture.
    for (std::size_t length : {std::size_t(0), std::size_t(10), std::size_t(200), whole.size() - 20})
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::EXR, whole.substr(0, length));
        ASSERT_TRUE(r.failed) << length;
        EXPECT_EQ(r.code, ErrFileAccess) << length;
        EXPECT_FALSE(r.message.empty()) << length;
    }
}

TEST(OpenEXRRead, ThirdPartyFilesAreReadOrRefusedCleanly)
{
    // Damaged files, and one the library's RGBA interface cannot read.
    const std::vector<std::string> refused = {"Damaged/", "incomplete.exr", "comp_early_eof_piz.exr", "invalid.exr",
                                              "openexr/tiled.exr"};
    unsigned read = 0;
    for (const std::string& file : qeltest::FilesBelow(qeltest::ImageDataDir("exr")))
    {
        // Notes kept beside the pictures are not test input.
        if (qeltest::EndsWith(file, ".md"))
            continue;
        // A time limit keeps a damaged file from holding up the whole run.
        const qeltest::ReadResult r = qeltest::ReadWithTimeLimit(Image::EXR, file);
        // The entries are matched anywhere in the path, so "Damaged/" covers a whole directory
        // while the others name single files. A new file whose path contains one of them is
        // expected to fail as well.
        const bool mustRefuse = std::any_of(refused.begin(), refused.end(),
                                            [&](const std::string& n) { return file.find(n) != std::string::npos; });
        // Checks both directions: a good file that is refused is an error, and so is a listed file
        // that suddenly reads.
        EXPECT_EQ(r.failed, mustRefuse) << file << ": " << r.message;
        if (r.failed)
            EXPECT_EQ(r.code, ErrFileAccess) << file;
        else
            ++read;
    }
    // Without this, a missing or empty data directory would let the loop pass with nothing tested.
    EXPECT_GT(read, 0u);

    // One picture stored as planes and interleaved; a data window inside the
    // display window.
    const std::string dir = qeltest::ImageDataDir("exr") + "/openexr/";
    const qeltest::ReadResult a = qeltest::ReadImageFile(Image::EXR, dir + "v1.7.test.1.exr");
    const qeltest::ReadResult b = qeltest::ReadImageFile(Image::EXR, dir + "v1.7.test.planar.exr");
    // Both pictures are dereferenced next, so a failed read has to end the test here.
    ASSERT_TRUE(a.image && b.image);
    // The tolerance is zero: the storage layout must not change any pixel value.
    qeltest::ExpectSamePixels(*a.image, *b.image, 0.0f, "planar");
}
