/*
 * Tests reading and writing PNG through Image::Read and Image::Write with real files on disk.
 * Reading is compared with a separate reference decoder, with expected pixel formats and gamma
 * curves, and with lists of files that must be refused. Writing is checked twice: pictures are
 * read back with the project's own reader, and the reference decoder inspects chunks, texts and
 * pixels. The helpers at the top open the streams, build a known picture and turn exceptions into
 * error codes; tests that write do so in a temporary directory.
 */
#include "base/image/png.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/image.h"
#include "reference_decoder.h"
#include "support/test_support.h"

using namespace qel_base;

namespace
{

std::string SuiteDir()
{
    return qeltest::DataDir() + "/images/png/pngsuite";
}

// Lists the files directly in dir whose names end in ".png", in whatever order the directory gives
// them. With corrupt set it takes only names that begin with 'x', otherwise only the others. A
// directory that cannot be opened gives an empty list, which is why the callers check for that
// where the files are required.
std::vector<std::string> PngFiles(const std::string& dir, bool corrupt)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str()))
    {
        while (dirent* e = ::readdir(d))
        {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 && (name[0] == 'x') == corrupt)
                out.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    return out;
}

// The options are taken by reference because reading also writes to them: the warnings end up in
// their messages. A file that cannot be opened throws std::runtime_error, which ErrorCodeOf does
// not catch, so a missing test file is not mistaken for a refused one.
std::unique_ptr<Image> ReadPng(const std::string& path, ImageReadOptions& options)
{
    IStream in(2);
    if (!in.Open(ConvertASCIIToUCS2(path)))
        throw std::runtime_error("cannot open " + path);
    return std::unique_ptr<Image>(Image::Read(Image::PNG, &in, options));
}

std::unique_ptr<Image> ReadPng(const std::string& path)
{
    ImageReadOptions options;
    return ReadPng(path, options);
}

// Returns void because the fatal assertion needs it. A failed open leaves only this helper; the
// calling test goes on.
void WritePng(const std::string& path, const Image& image, const ImageWriteOptions& options)
{
    OStream out(2);
    ASSERT_TRUE(out.Open(ConvertASCIIToUCS2(path)));
    Image::Write(Image::PNG, &out, &image, options);
}

/// Options that write the image's values unchanged: neutral gammas, no dither.
ImageWriteOptions RawWriteOptions(unsigned bits)
{
    ImageWriteOptions o;
    // Zero leaves the depth to the writer: the round trips below then expect 16 bits for an RGBA16
    // image and 8 for RGB8.
    o.bitsPerChannel = std::uint8_t(bits);
    o.fileGamma = NeutralGammaCurve::Instance();
    o.sceneGamma = NeutralGammaCurve::Instance();
    o.dither = GetDitherHandler(0, 0);
    return o;
}

/// A test picture: every pixel differs, alpha varies.
void FillPattern(Image& im)
{
    // The remainders by m + 1 keep the colours within the format's range, and alpha stays within 6
    // of the maximum. In an 8-bit image pixel (1, 1) gets red 48, green 102, blue 13 and alpha
    // 253.
    const unsigned m = im.GetMaxValue();
    for (unsigned y = 0; y < im.GetHeight(); ++y)
        for (unsigned x = 0; x < im.GetWidth(); ++x)
            im.SetRGBA(x, y, (x * 37 + y * 11) % (m + 1), (x * 5 + y * 97) % (m + 1), (x * y * 13) % (m + 1),
                       m - (x + y) % 7);
}

// Compares exactly, without a tolerance. The sizes come first because the loops use a's size to
// index both images, and the fatal assertion ends the comparison at the first difference.
void ExpectSamePixels(const Image& a, const Image& b, const std::string& what)
{
    ASSERT_EQ(a.GetWidth(), b.GetWidth()) << what;
    ASSERT_EQ(a.GetHeight(), b.GetHeight()) << what;
    for (unsigned y = 0; y < a.GetHeight(); ++y)
        for (unsigned x = 0; x < a.GetWidth(); ++x)
        {
            float p[4], q[4];
            a.GetRGBA(x, y, p[0], p[1], p[2], p[3]);
            b.GetRGBA(x, y, q[0], q[1], q[2], q[3]);
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(p[c], q[c]) << what << " at " << x << "," << y << " channel " << c;
        }
}

// Gives the code of the exception thrown while reading, or 0 when the file reads without one. The
// message is stored only on failure, so a caller's string stays as it was after a successful read.
int ErrorCodeOf(const std::string& path, std::string* message = nullptr)
{
    try
    {
        ReadPng(path);
    }
    catch (const Exception& e)
    {
        if (message)
            *message = e.what();
        return e.code(0);
    }
    return 0;
}

} // namespace

TEST(PngRead, SuiteMatchesTheReferenceDecoder)
{
    if (!qeltest::HaveReferenceDecoder())
        GTEST_SKIP() << "python3 is not available for the reference decoder";
    const std::vector<std::string> files = PngFiles(SuiteDir(), false);
    ASSERT_FALSE(files.empty());
    // One call decodes the whole list, and the results are looked up by the same path strings.
    const auto reference = qeltest::ReferenceDecode("png", files);
    for (const std::string& file : files)
    {
        const qeltest::ReferenceImage& ref = reference.at(file);
        ASSERT_TRUE(ref.error.empty()) << file << ": " << ref.error;
        std::unique_ptr<Image> im = ReadPng(file);
        ASSERT_EQ(im->GetWidth(), ref.width) << file;
        ASSERT_EQ(im->GetHeight(), ref.height) << file;
        for (unsigned y = 0; y < ref.height; ++y)
            for (unsigned x = 0; x < ref.width; ++x)
            {
                float p[4];
                im->GetRGBA(x, y, p[0], p[1], p[2], p[3]);
                // The reference pixels lie row by row in one array; the cast makes the index
                // product std::size_t wide.
                const auto& q = ref.pixels[std::size_t(y) * ref.width + x];
                // The tolerance is smaller than one step of a 16-bit sample (1 / 65535 is about
                // 1.5e-5), so being off by a single step already fails.
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(p[c], q[c], 1e-5) << file << " at " << x << "," << y << " channel " << c;
            }
    }
}

TEST(PngRead, LayoutByColourTypeAndDepth)
{
    struct Case
    {
        const char* file;
        Image::PixelFormat format;
    };
    // In these names the digit before the letter is the PNG colour type and the last two are the
    // bit depth. Grey below 8 bits is widened to Gray8, and transparency on a grey file (tbbn0g04)
    // adds an alpha channel. Palette files stay ColourMap, with or without transparency.
    const Case cases[] = {
        {"basn0g01.png", Image::Gray8},  {"basn0g04.png", Image::Gray8},     {"basn0g08.png", Image::Gray8},
        {"basn0g16.png", Image::Gray16}, {"basi0g16.png", Image::Gray16},    {"basn2c08.png", Image::RGB8},
        {"basn2c16.png", Image::RGB16},  {"basn3p01.png", Image::ColourMap}, {"basi3p08.png", Image::ColourMap},
        {"basn4a08.png", Image::GrayA8}, {"basn4a16.png", Image::GrayA16},   {"basn6a08.png", Image::RGBA8},
        {"basn6a16.png", Image::RGBA16}, {"tbbn0g04.png", Image::GrayA8},    {"tbbn3p08.png", Image::ColourMap},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> im = ReadPng(SuiteDir() + "/" + c.file);
        EXPECT_EQ(im->GetImageDataType(), c.format) << c.file;
        EXPECT_FALSE(im->IsPremultiplied()) << c.file;
    }

    // A 1-bit grey file holds 0 or 255 through its black-and-white map.
    std::unique_ptr<Image> bw = ReadPng(SuiteDir() + "/basn0g01.png");
    // The picture reports Gray8 above and still carries a map of two entries.
    EXPECT_EQ(bw->ColourMapSize(), 2u);
    for (unsigned x = 0; x < 32; ++x)
    {
        const float g = bw->GetGray(x, 0);
        EXPECT_TRUE(g == 0.0f || g == 1.0f);
    }

    // A palette without tRNS: every entry opaque; with a short tRNS the rest are opaque.
    std::unique_ptr<Image> pal = ReadPng(SuiteDir() + "/basn3p08.png");
    std::vector<Image::MapEntryRGBFT> map;
    pal->CopyColourMap(map);
    for (const auto& e : map)
        EXPECT_EQ(e.transm, 0.0f);
    std::unique_ptr<Image> trns = ReadPng(SuiteDir() + "/tbbn3p08.png");
    trns->CopyColourMap(map);
    // The first entry takes its transparency from the tRNS chunk; the last one lies beyond the end
    // of that chunk and falls back to opaque.
    EXPECT_GT(map.front().transm, 0.0f);
    EXPECT_EQ(map.back().transm, 0.0f);

    // A requested format overrides the file's own layout, here for a palette file and for 16-bit
    // colour.
    ImageReadOptions wanted;
    wanted.pixelFormat = Image::RGBFTFloat;
    EXPECT_EQ(ReadPng(SuiteDir() + "/basn3p04.png", wanted)->GetImageDataType(), Image::RGBFTFloat);
    EXPECT_EQ(ReadPng(SuiteDir() + "/basn2c16.png", wanted)->GetImageDataType(), Image::RGBFTFloat);
}

TEST(PngRead, GammaFromChunksAndOptions)
{
    qeltest::TempDir dir;
    // Our writer puts sRGB and gAMA into an sRGB file, gAMA alone otherwise.
    std::unique_ptr<Image> src(Image::Create(4, 2, Image::RGB8));
    FillPattern(*src);
    ImageWriteOptions w = RawWriteOptions(8);
    w.fileGamma = SRGBGammaCurve::Instance();
    WritePng(dir.file("srgb.png"), *src, w);
    w.fileGamma = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    WritePng(dir.file("g22.png"), *src, w);
    w.fileGamma = NeutralGammaCurve::Instance();
    WritePng(dir.file("g10.png"), *src, w);

    // One read: the file, the gamma options to set, the pixel format expected, and the curve that
    // should have been applied to the samples.
    struct Case
    {
        std::string file;
        bool adjust, explicitGamma;
        SharedGammaCurve assumed, scene;
        Image::PixelFormat format;
        SharedGammaCurve decodedWith; // the file's values decode through this
    };
    const SharedGammaCurve srgb = SRGBGammaCurve::Instance();
    const SharedGammaCurve neutral = NeutralGammaCurve::Instance();
    const SharedGammaCurve g22 = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    // The gamma stored in the file beats an assumed one (second row) unless the explicit flag is
    // set (third). A file curve that differs from the neutral scene gives NonlinearRGB8, and a
    // neutral one stays RGB8. With adjustment off, neither the assumed nor the scene curve has an
    // effect, even when they differ (sixth row).
    const Case cases[] = {
        {dir.file("srgb.png"), true, false, nullptr, neutral, Image::NonlinearRGB8, srgb},
        {dir.file("srgb.png"), true, false, g22, neutral, Image::NonlinearRGB8, srgb},
        {dir.file("srgb.png"), true, true, neutral, neutral, Image::RGB8, neutral},
        {dir.file("g22.png"), true, false, nullptr, neutral, Image::NonlinearRGB8, g22},
        {dir.file("g10.png"), true, false, srgb, neutral, Image::RGB8, neutral},
        {dir.file("g10.png"), false, false, srgb, g22, Image::RGB8, neutral},
        {SuiteDir() + "/basn2c16.png", false, false, nullptr, nullptr, Image::RGB16, neutral},
        {SuiteDir() + "/g25n2c08.png", true, false, nullptr, neutral, Image::NonlinearRGB8,
         PowerLawGammaCurve::FromEncodingExponent(2.5f)}, // its gAMA is 2.5
    };
    for (const Case& c : cases)
    {
        ImageReadOptions o;
        o.adjustGamma = c.adjust;
        o.explicitGamma = c.explicitGamma;
        o.assumedFileGamma = c.assumed;
        o.sceneGamma = c.scene;
        std::unique_ptr<Image> im = ReadPng(c.file, o);
        EXPECT_EQ(im->GetImageDataType(), c.format) << c.file;
        // The raw file value of pixel (1, 1) decoded through the expected curve.
        ImageReadOptions raw;
        std::unique_ptr<Image> plain = ReadPng(c.file, raw);
        float r, g, b, pr, pg, pb;
        im->GetRGB(1, 1, r, g, b);
        plain->GetRGB(1, 1, pr, pg, pb);
        // Decodes the unadjusted red value by hand and compares it with what the adjusted read
        // returned. Green and blue are fetched but not compared.
        EXPECT_NEAR(r, GammaCurve::DecodeValue(c.decodedWith, pr), 1e-6f) << c.file;
    }
}

TEST(PngRead, CorruptFilesAreRefused)
{
    // Only the suite's files whose names begin with 'x', which are expected to fail.
    std::vector<std::string> files = PngFiles(SuiteDir(), true);
    ASSERT_FALSE(files.empty());
    const std::string shared = qeltest::SharedDataDir();
    // The larger collection is optional. Its files do not follow the 'x' naming, so the flag is
    // false here; a name there that began with 'x' would be passed over.
    if (!shared.empty())
        for (const std::string& f : PngFiles(shared + "/images/png/imagetestsuite", false))
            files.push_back(f);
    for (const std::string& file : files)
    {
        std::string message;
        EXPECT_EQ(ErrorCodeOf(file, &message), ErrFileAccess) << file;
        // The code alone is not enough: the user also has to be given a reason.
        EXPECT_FALSE(message.empty()) << file;
    }
    // Prints a note and does not skip, because the project's own files have been checked by then.
    if (shared.empty())
        std::printf("shared test data absent: only the project's corrupt files were read\n");
}

TEST(PngRead, TruncatedFilesAreRefused)
{
    const std::string whole = qeltest::ReadFile(SuiteDir() + "/basi6a16.png");
    ASSERT_GT(whole.size(), 100u);
    qeltest::TempDir dir;
    // The cuts fall at telling places: nothing at all, inside the 8-byte signature, right after
    // it, inside IHDR (20), and right after IHDR (8 + 25 = 33). The last one removes the 12 bytes
    // of IEND and one byte of the checksum before it.
    for (std::size_t length : {std::size_t(0), std::size_t(7), std::size_t(8), std::size_t(20), std::size_t(33),
                               std::size_t(60), whole.size() / 2, whole.size() - 13})
    {
        const std::string file = dir.write("cut.png", whole.substr(0, length));
        std::string message;
        EXPECT_EQ(ErrorCodeOf(file, &message), ErrFileAccess) << length;
        EXPECT_FALSE(message.empty()) << length;
    }
    // A cut inside IHDR makes the stream run dry, so the exact text of the reader's own error is
    // expected, not merely some message.
    const std::string file = dir.write("cut.png", whole.substr(0, 20));
    std::string message;
    ErrorCodeOf(file, &message);
    EXPECT_EQ(message, "Cannot read PNG data");
}

TEST(PngRead, PaletteIndicesBeyondThePaletteReadAsBlack)
{
    std::unique_ptr<Image> im = ReadPng(qeltest::DataDir() + "/images/png/crafted/palette-index-beyond-palette.png");
    // The first two pixels hit real palette entries, red and blue. The last two have indices
    // beyond the palette and must come out as opaque black. The loop compares red, blue and alpha
    // only.
    const float expected[4][3] = {{1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}};
    for (unsigned x = 0; x < 4; ++x)
    {
        float r, g, b, a;
        im->GetRGBA(x, 0, r, g, b, a);
        EXPECT_EQ(r, expected[x][0]) << x;
        EXPECT_EQ(b, expected[x][2]) << x;
        EXPECT_EQ(a, 1.0f) << x;
    }
    // Asking for RGB8 takes the indices through a conversion to colours, which has to cope with
    // the same out-of-range values.
    ImageReadOptions rgb;
    rgb.pixelFormat = Image::RGB8;
    EXPECT_NO_THROW(ReadPng(qeltest::DataDir() + "/images/png/crafted/palette-index-beyond-palette.png", rgb));
}

TEST(PngRead, WarningsReplaceTheMessages)
{
    ImageReadOptions o;
    // A leftover message from an earlier read, to show that the list is replaced and not appended
    // to.
    o.messages = {"earlier"};
    std::unique_ptr<Image> im = ReadPng(qeltest::DataDir() + "/images/png/crafted/ancillary-crc-error.png", o);
    ASSERT_FALSE(o.messages.empty());
    EXPECT_NE(o.messages.front(), "earlier");
    // The damaged chunk is not needed for the picture, so the pixels must still be right.
    EXPECT_EQ(std::lround(im->GetGray(1, 1) * 255), 40);
    // The same options are used again: a read without warnings has to empty the list, or the old
    // warnings would seem to belong to this file.
    ReadPng(SuiteDir() + "/basn0g08.png", o);
    EXPECT_TRUE(o.messages.empty());
}

TEST(PngWrite, RoundTripsKeepEveryValue)
{
    struct Case
    {
        Image::PixelFormat format;
        unsigned bits;
        bool alpha;
        Image::PixelFormat readBack;
    };
    // Each format is written at its own depth and must come back in the same format. The last two
    // rows pass 0 bits and expect the depth to follow the image.
    const Case cases[] = {
        {Image::RGB8, 8, false, Image::RGB8},      {Image::RGBA8, 8, true, Image::RGBA8},
        {Image::RGB16, 16, false, Image::RGB16},   {Image::RGBA16, 16, true, Image::RGBA16},
        {Image::Gray8, 8, false, Image::Gray8},    {Image::GrayA8, 8, true, Image::GrayA8},
        {Image::Gray16, 16, false, Image::Gray16}, {Image::GrayA16, 16, true, Image::GrayA16},
        {Image::RGBA16, 0, true, Image::RGBA16},   {Image::RGB8, 0, false, Image::RGB8},
    };
    qeltest::TempDir dir;
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> src(Image::Create(9, 5, c.format));
        FillPattern(*src);
        ImageWriteOptions w = RawWriteOptions(c.bits);
        w.outputAlpha = c.alpha;
        WritePng(dir.file("rt.png"), *src, w);
        std::unique_ptr<Image> back = ReadPng(dir.file("rt.png"));
        EXPECT_EQ(back->GetImageDataType(), c.readBack) << c.format;
        // Compares with the values held by the source image, not with the pattern's formula,
        // because the grey formats have already reduced the colours when they were set.
        ExpectSamePixels(*src, *back, "format " + std::to_string(c.format));
    }
}

TEST(PngWrite, TheReferenceDecoderReadsWhatWeWrite)
{
    if (!qeltest::HaveReferenceDecoder())
        GTEST_SKIP() << "python3 is not available for the reference decoder";
    qeltest::TempDir dir;
    std::unique_ptr<Image> rgba(Image::Create(6, 4, Image::RGBA16));
    FillPattern(*rgba);
    std::unique_ptr<Image> grey(Image::Create(6, 4, Image::GrayA8));
    FillPattern(*grey);
    std::unique_ptr<Image> white(Image::Create(3, 1, Image::RGB8));
    white->SetRGB(0, 0, 255u, 255u, 255u);
    white->SetRGB(1, 0, 128u, 128u, 128u);
    std::unique_ptr<Image> mapped(
        Image::Create(2, 1, Image::ColourMap,
                      std::vector<Image::MapEntryRGB>{Image::MapEntryRGB(1, 0, 0), Image::MapEntryRGB(0, 0, 1)}));
    mapped->SetColourMapIndex(0, 0, 0);
    mapped->SetColourMapIndex(1, 0, 1);

    struct Case
    {
        const char* name;
        // Borrowed pointer: the images belong to the unique_ptrs above, which outlive the table.
        const Image* image;
        ImageWriteOptions options;
        const char* ihdr;
        const char* sbit;
    };
    ImageWriteOptions alpha16 = RawWriteOptions(16);
    alpha16.outputAlpha = true;
    // One offset is negative, so a writer that treated them as unsigned would be noticed.
    alpha16.offsetX = 5;
    alpha16.offsetY = -3;
    ImageWriteOptions grey8 = RawWriteOptions(8);
    grey8.outputAlpha = true;
    // PNG has no 5-bit samples: the file uses 8 bits, and sBIT records that only 5 are
    // significant.
    ImageWriteOptions five = RawWriteOptions(5);
    ImageWriteOptions greyOut = RawWriteOptions(8);
    greyOut.grayscaleOutput = true;
    // Copied after grey output was switched on, so this one has grey and alpha together.
    ImageWriteOptions greyOutAlpha = greyOut;
    greyOutAlpha.outputAlpha = true;
    ImageWriteOptions mapDefault = RawWriteOptions(0);
    ImageWriteOptions srgbDefault;
    srgbDefault.sceneGamma = NeutralGammaCurve::Instance();
    srgbDefault.fileGamma = SRGBGammaCurve::Instance();
    // The first number of ihdr is the PNG colour type (0 grey, 2 RGB, 4 grey with alpha, 6 RGBA),
    // the second the bit depth. Grey made from a colour image is written with 16 bits although 8
    // were asked for. The colour-mapped image goes out as RGB, not as a palette.
    const Case cases[] = {
        {"rgba16.png", rgba.get(), alpha16, "6 16 0", "16 16 16 16"},
        {"greya8.png", grey.get(), grey8, "4 8 0", "8 8"},
        {"five.png", white.get(), five, "2 8 0", "5 5 5"},
        {"greyout.png", white.get(), greyOut, "0 16 0", "16"},
        {"greyouta.png", rgba.get(), greyOutAlpha, "4 16 0", "16 16"},
        {"mapped.png", mapped.get(), mapDefault, "2 8 0", "8 8 8"},
        {"srgb.png", white.get(), srgbDefault, "2 8 0", "8 8 8"},
    };
    std::vector<std::string> files;
    for (const Case& c : cases)
    {
        // Writes the whole set first, so that one call to the reference decoder can handle it.
        WritePng(dir.file(c.name), *c.image, c.options);
        files.push_back(dir.file(c.name));
    }
    const auto reference = qeltest::ReferenceDecode("png", files);
    for (const Case& c : cases)
    {
        const qeltest::ReferenceImage& ref = reference.at(dir.file(c.name));
        ASSERT_TRUE(ref.error.empty()) << c.name << ": " << ref.error;
        EXPECT_EQ(ref.info.at("ihdr"), c.ihdr) << c.name;
        EXPECT_EQ(ref.info.at("sbit"), c.sbit) << c.name;
        // The header chunks come before the image data (in the library's order).
        const bool srgb = std::string(c.name) == "srgb.png";
        std::vector<std::string> head;
        for (const std::string& k : ref.chunks)
        {
            // Only the chunks before the first image data count as header, so IEND at the end does
            // not appear in the list.
            if (k == "IDAT")
                break;
            head.push_back(k);
        }
        // Both lists are sorted, so the order does not matter but the number does: a missing or
        // repeated chunk still fails.
        std::sort(head.begin(), head.end());
        // The offset and time chunks are expected even where no offset was set. The two tEXt
        // chunks are Software and Comment, both checked below.
        std::vector<std::string> expected = {"IHDR", "gAMA", "oFFs", "sBIT", "tEXt", "tEXt", "tIME"};
        if (srgb)
            expected.push_back("sRGB");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(head, expected) << c.name;
        // gAMA holds the encoding exponent times 100000: 1 / 2.2 gives 45455 for sRGB, and a
        // neutral curve gives 100000.
        EXPECT_EQ(ref.info.at("gama"), srgb ? "45455" : "100000") << c.name;
        EXPECT_EQ(ref.texts.at("Software").compare(0, 8, "Qelvyne "), 0) << c.name;
        const std::string comment = ref.texts.at("Comment");
        EXPECT_EQ(comment.compare(0, 13, "Render Date: "), 0) << comment;
        // The decoder hands over a line break as a backslash and an n, hence the doubled backslash
        // in the searched text.
        EXPECT_NE(comment.find("\\nPlatform: "), std::string::npos) << comment;
        EXPECT_NE(comment.find("\\nCompiler: "), std::string::npos) << comment;
        // Two line breaks in a row would mean that an empty comment text had been written as a
        // line.
        EXPECT_EQ(comment.find("\\n\\n"), std::string::npos) << "no empty comment lines: " << comment;
    }

    // Pixel values as the reference decoder sees them.
    const qeltest::ReferenceImage& r16 = reference.at(dir.file("rgba16.png"));
    EXPECT_EQ(r16.info.at("offs"), "5 -3 0");
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 6; ++x)
        {
            float p[4];
            rgba->GetRGBA(x, y, p[0], p[1], p[2], p[3]);
            // The tolerance lies well below one 16-bit step, so the samples have to be exactly
            // those of the source.
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(r16.pixels[y * 6 + x][ch], p[ch], 1e-6) << x << "," << y;
        }
    const qeltest::ReferenceImage& f = reference.at(dir.file("five.png"));
    EXPECT_NEAR(f.pixels[0][0], 1.0, 1e-9) << "31 of 5 bits becomes 255";
    // 128 of 255 scaled to 5 bits is 128 * 31 / 255 = 15.6, rounded to 16. Filling 8 bits by
    // repeating the upper bits gives 16 * 8 + 16 / 4 = 132; in the same way 31 becomes 248 + 7 =
    // 255.
    EXPECT_NEAR(f.pixels[1][0], 132 / 255.0, 1e-6) << "16 of 5 bits becomes 132";
    const qeltest::ReferenceImage& m = reference.at(dir.file("mapped.png"));
    EXPECT_EQ(m.pixels[0][0], 1.0);
    // The second pixel is the blue map entry, so its blue channel is full.
    EXPECT_EQ(m.pixels[1][2], 1.0);
    const qeltest::ReferenceImage& s = reference.at(dir.file("srgb.png"));
    // 128 / 255 is about 0.502; the sRGB curve turns that into about 0.737, which is 187.8 of 255
    // and rounds to 188.
    EXPECT_NEAR(s.pixels[1][0], 188 / 255.0, 1e-6) << "linear 128/255 encoded as sRGB";
}

TEST(PngWrite, StreamFailuresAreReported)
{
    std::unique_ptr<Image> im(Image::Create(4, 4, Image::RGB8));
    OStream closed(2); // never opened: its fail flag is set
    try
    {
        Image::Write(Image::PNG, &closed, im.get(), RawWriteOptions(8));
        // Reached only if the write returned normally, which would mean that the stream's failure
        // had been lost.
        FAIL() << "a failed stream was written";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.code(), ErrFileAccess);
        EXPECT_STREQ(e.what(), "Cannot write PNG data");
    }
}
