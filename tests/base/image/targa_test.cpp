/*
 * Checks the Targa reader and writer at the level of single bytes, pixels and error messages. For
 * reading, a test assembles a file in memory from Header() and Bytes(); the fixture stores it in
 * its temporary directory and hands it to Image::Read. For writing, the fixture saves an image and
 * returns the path, and the test then examines the result through the reader, as raw bytes or
 * through the reference decoder. Tests that depend on the reference decoder or on shared sample
 * files skip themselves when these are absent.
 */
#include "base/image/targa.h"

#include <cmath>
#include <cstdint>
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

/// An 18-byte Targa header followed by whatever the test appends.
std::string Header(unsigned type, unsigned width, unsigned height, unsigned bits, unsigned descriptor,
                   unsigned mapLength = 0, unsigned mapBits = 0, unsigned idLength = 0)
{
    // The zero fill covers the fields that no test sets: the index of the first map entry in bytes
    // 3 and 4, and the image origin in bytes 8 to 11.
    std::string h(18, '\0');
    h[0] = char(idLength);
    // The map flag follows from the length alone, not from the image type, so a test can pair a
    // map with a true-colour type or leave it out of a mapped one.
    h[1] = char(mapLength ? 1 : 0);
    h[2] = char(type);
    // Targa stores two-byte numbers low byte first, so a map length of 257 becomes the bytes 1, 1.
    h[5] = char(mapLength & 0xFF);
    h[6] = char(mapLength >> 8);
    h[7] = char(mapBits);
    h[12] = char(width & 0xFF);
    h[13] = char(width >> 8);
    h[14] = char(height & 0xFF);
    h[15] = char(height >> 8);
    h[16] = char(bits);
    // Bit 0x20 of the descriptor means that the top row is stored first; with the bit clear the
    // first stored row is the bottom one.
    h[17] = char(descriptor);
    return h;
}

// Takes ints so that a test can list bytes such as 0x80 directly; where char is signed, a list of
// char would reject them as narrowing.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}

// GoogleTest builds a new fixture for each test, so every test has its own directory, while
// several reads or writes inside one test reuse the same file names.
class TargaFiles : public ::testing::Test
{
protected:
    // Goes through a real file, so the stream code is exercised along with the decoder. The caller
    // owns the returned image, and an Exception from the reader passes through to the test.
    std::unique_ptr<Image> Read(const std::string& bytes, ImageReadOptions options = ImageReadOptions())
    {
        const std::string file = mDir.write("in.tga", bytes);
        IStream in(1);
        // Failure() catches only Exception, so this runtime_error escapes it and a setup problem
        // cannot be mistaken for a refused file.
        if (!in.Open(ConvertASCIIToUCS2(file)))
            throw std::runtime_error("cannot open");
        return std::unique_ptr<Image>(Image::Read(Image::TGA, &in, options));
    }

    // Returns the path, not the bytes, because some tests pass it to the reference decoder or open
    // it again. An Exception from the writer reaches the test. Files that must exist side by side
    // need different names.
    std::string Write(const Image& image, const ImageWriteOptions& options, const std::string& name = "out.tga")
    {
        const std::string file = mDir.file(name);
        OStream out(1);
        EXPECT_TRUE(out.Open(ConvertASCIIToUCS2(file)));
        Image::Write(Image::TGA, &out, &image, options);
        // The file has to be complete on disk before the caller reads it back through the returned
        // path.
        out.Close();
        return file;
    }

    /// The code and message of a failed read, or (0, "") after a success.
    std::pair<int, std::string> Failure(const std::string& bytes)
    {
        try
        {
            Read(bytes);
        }
        catch (const Exception& e)
        {
            return {e.code(0), e.what()};
        }
        // An unexpected success still fails the caller's check, since no expected message is
        // empty.
        return {0, ""};
    }

    qeltest::TempDir mDir;
};

// Options under which 8-bit samples should reach the file unchanged: file and scene use the same
// neutral curve, so no gamma conversion alters the values that the tests compare exactly.
ImageWriteOptions RawOptions(bool rle, bool alpha)
{
    ImageWriteOptions o;
    o.compression = rle ? 1 : 0;
    o.outputAlpha = alpha;
    o.fileGamma = NeutralGammaCurve::Instance();
    o.sceneGamma = NeutralGammaCurve::Instance();
    o.dither = GetDitherHandler(0, 0);
    return o;
}

// Compares in 8-bit units. GetRGBA returns floats, and rounding after the multiplication by 255
// removes the float error, so a stored 248 comes back as exactly 248.
void ExpectRGBA(const Image& im, unsigned x, unsigned y, int r, int g, int b, int a, const std::string& what = "")
{
    float p[4];
    im.GetRGBA(x, y, p[0], p[1], p[2], p[3]);
    EXPECT_EQ(std::lround(p[0] * 255), r) << what << " red at " << x << "," << y;
    EXPECT_EQ(std::lround(p[1] * 255), g) << what << " green at " << x << "," << y;
    EXPECT_EQ(std::lround(p[2] * 255), b) << what << " blue at " << x << "," << y;
    EXPECT_EQ(std::lround(p[3] * 255), a) << what << " alpha at " << x << "," << y;
}

// Gives each channel its own rhythm: red changes at every pixel, green every third, blue only from
// row to row and alpha every fourth. As red steps by 37 modulo 256, two neighbours in a row are
// never equal, so the pattern by itself holds no runs. Pixel (4, 2) gets red 170, green 20, blue
// 100 and alpha 246.
void FillPattern(Image& im)
{
    for (unsigned y = 0; y < im.GetHeight(); ++y)
        for (unsigned x = 0; x < im.GetWidth(); ++x)
            im.SetRGBA(x, y, (x * 37 + y * 11) % 256, (x / 3) * 20 % 256, (y * 50) % 256, 255 - (x / 4) * 9 % 256);
}

} // namespace

TEST_F(TargaFiles, ReadsPixelEncodingsAndOrientation)
{
    // 2x2, 16 bits, bottom row first: bit 15 set is opaque, clear transparent.
    std::unique_ptr<Image> im = Read(Header(2, 2, 2, 16, 0) + Bytes({0x1F, 0x80, 0xE0, 0x03, 0x00, 0xFC, 0xFF, 0x7F}));
    // The four pixels are the little-endian words 0x801F, 0x03E0, 0xFC00 and 0x7FFF. Five bits are
    // widened by a shift of three, so a full channel of 31 becomes 248 and not 255. The first two
    // words belong to y = 1 because the bottom row comes first.
    EXPECT_EQ(im->GetImageDataType(), Image::RGBA8);
    ExpectRGBA(*im, 0, 1, 0, 0, 248, 255, "16-bit blue");
    ExpectRGBA(*im, 1, 1, 0, 248, 0, 0, "16-bit green without the alpha bit");
    ExpectRGBA(*im, 0, 0, 248, 0, 0, 255);
    ExpectRGBA(*im, 1, 0, 248, 248, 248, 0);

    // 15 bits: always opaque; top row first.
    im = Read(Header(2, 2, 1, 15, 0x20) + Bytes({0xFF, 0x7F, 0x00, 0x00}));
    EXPECT_EQ(im->GetImageDataType(), Image::RGB8);
    // The word 0x7FFF has bit 15 clear, which would mean transparent at 16 bits; at 15 bits the
    // bit is ignored.
    ExpectRGBA(*im, 0, 0, 248, 248, 248, 255);

    // 24 and 32 bits are stored blue, green, red (alpha).
    im = Read(Header(2, 1, 1, 24, 0) + Bytes({10, 20, 30}));
    ExpectRGBA(*im, 0, 0, 30, 20, 10, 255);
    im = Read(Header(2, 1, 1, 32, 0) + Bytes({10, 20, 30, 40}));
    ExpectRGBA(*im, 0, 0, 30, 20, 10, 40);

    // 8 bits without a map is grey in an RGB image, whatever the type says.
    im = Read(Header(1, 2, 1, 8, 0) + Bytes({7, 200}));
    EXPECT_EQ(im->GetImageDataType(), Image::RGB8);
    ExpectRGBA(*im, 1, 0, 200, 200, 200, 255);

    // A map makes the pixels indexes, even in a true-colour type; an ID field is skipped.
    im = Read(Header(2, 2, 1, 8, 0x20, 2, 24, 3) + "abc" + Bytes({0, 0, 255, 255, 0, 0}) + Bytes({1, 0}));
    // Map entries are stored blue first as well, so entry 0 is red and entry 1 is blue. The
    // indexes 1, 0 therefore give a blue pixel followed by a red one.
    EXPECT_EQ(im->GetImageDataType(), Image::ColourMap);
    EXPECT_EQ(im->GetColourMapIndex(0, 0), 1);
    ExpectRGBA(*im, 0, 0, 0, 0, 255, 255);
    ExpectRGBA(*im, 1, 0, 255, 0, 0, 255);

    // Asking for a pixel format makes the reader resolve the indexes through the map. Entry 0 is
    // red with alpha 128, and that alpha has to survive the conversion.
    ImageReadOptions rgb;
    rgb.pixelFormat = Image::RGBA8;
    im = Read(Header(1, 2, 1, 8, 0x20, 2, 32, 0) + Bytes({0, 0, 255, 128, 255, 0, 0, 255}) + Bytes({0, 1}), rgb);
    EXPECT_EQ(im->GetImageDataType(), Image::RGBA8);
    ExpectRGBA(*im, 0, 0, 255, 0, 0, 128);
}

TEST_F(TargaFiles, RunLengthPacketsSpanRows)
{
    // 100 wide, 2 high, top first: 50 raw-ish pixels by one run, then a run of
    // 100 from x = 50 that fills the rest of row 0 and half of row 1, then 50.
    std::string data = Header(10, 100, 2, 24, 0x20);
    // The low seven bits of a packet header hold the pixel count minus one, and the top bit marks
    // a run. The four packets cover 50 + 100 + 3 + 47 = 200 pixels, exactly the 100 x 2 image.
    data += Bytes({0x80 | 49, 1, 2, 3});
    data += Bytes({0x80 | 99, 9, 8, 7});
    data += Bytes({2, 4, 5, 6, 7, 8, 9, 10, 11, 12}); // raw packet of 3
    data += Bytes({0x80 | 46, 0, 0, 0});
    std::unique_ptr<Image> im = Read(data);
    // The checks sit on both sides of the packet borders: x = 49 and 50 in row 0, then 49, 50 and
    // 52 in row 1. The last run covers x = 53 to 99 of row 1.
    ExpectRGBA(*im, 49, 0, 3, 2, 1, 255);
    ExpectRGBA(*im, 50, 0, 7, 8, 9, 255);
    ExpectRGBA(*im, 99, 0, 7, 8, 9, 255);
    ExpectRGBA(*im, 49, 1, 7, 8, 9, 255);
    ExpectRGBA(*im, 50, 1, 6, 5, 4, 255);
    ExpectRGBA(*im, 52, 1, 12, 11, 10, 255);
    ExpectRGBA(*im, 99, 1, 0, 0, 0, 255);
}

TEST_F(TargaFiles, ReadFailures)
{
    struct Case
    {
        std::string bytes;
        int code;
        const char* message;
    };
    // Each row is valid up to the field or the data that it tests, so that the expected message is
    // the one that comes up. That is why the rows with a bad map depth still carry enough map
    // bytes: two entries of 48 bits take 12 bytes, two of 12 bits take 4 when rounded up to whole
    // bytes. In the index case the map has entries 0 and 1, and the second pixel asks for 2.
    const Case cases[] = {
        {Header(2, 1, 1, 24, 0).substr(0, 17), ErrFileAccess, "Cannot read targa file header"},
        {Header(4, 1, 1, 24, 0) + Bytes({1, 2, 3}), ErrFileAccess, "Unsupported file type in targa image"},
        {Header(2, 1, 1, 12, 0) + Bytes({1, 2}), ErrFileAccess, "Unsupported pixel size in targa image"},
        {Header(1, 1, 1, 8, 0, 257, 24), ErrFileAccess, "Unsupported color map length in targa image"},
        {Header(2, 1, 1, 24, 0, 0, 0, 9) + "abc", ErrFileAccess, "Cannot read from targa image"},
        {Header(1, 1, 1, 16, 0, 2, 24) + std::string(6, '\0') + "ab", ErrFileAccess,
         "Unsupported color map bit depth in targa image"},
        {Header(1, 1, 1, 8, 0, 2, 48) + std::string(12, '\0') + "a", ErrInvalidParameter,
         "Bad pixelsize in targa color"},
        {Header(1, 1, 1, 8, 0, 2, 12) + std::string(4, '\0') + "a", ErrInvalidParameter,
         "Bad pixelsize in targa color"},
        {Header(1, 1, 1, 8, 0, 2, 24) + std::string(4, '\0'), ErrFileAccess, "Cannot read color map from targa image"},
        {Header(1, 2, 1, 8, 0, 2, 24) + std::string(6, '\0') + Bytes({1, 2}), ErrFileAccess,
         "Invalid color map index in targa image"},
        {Header(2, 2, 2, 24, 0) + std::string(9, 'x'), ErrFileAccess, "Cannot read data from targa image"},
        {Header(10, 4, 1, 24, 0) + Bytes({0x81, 1, 2, 3}), ErrFileAccess, "Cannot read data from targa image"},
        {Header(10, 4, 1, 24, 0) + Bytes({0x80, 1, 2, 3, 5, 1, 2}), ErrFileAccess, "Cannot read data from targa image"},
        // A header claiming 65535 x 65535 pixels is refused before any storage is made.
        {Header(10, 65535, 65535, 32, 0) + Bytes({0xFF, 1, 2, 3, 4}), ErrFileAccess,
         "Cannot read data from targa image"},
        {Header(2, 65535, 65535, 32, 0) + std::string(100, '\0'), ErrFileAccess, "Cannot read data from targa image"},
    };
    for (const Case& c : cases)
    {
        // Both code and message are compared, because most rows share ErrFileAccess and only the
        // text shows which check refused the file.
        const auto failure = Failure(c.bytes);
        EXPECT_EQ(failure.first, c.code) << c.message;
        EXPECT_EQ(failure.second, c.message);
    }
}

TEST_F(TargaFiles, GammaAndPremultipliedOptions)
{
    // The bytes are blue 64, green 128, red 188, alpha 128, so the checks below expect red from
    // 188.
    const std::string file = Header(2, 1, 1, 32, 0) + Bytes({64, 128, 188, 128});
    ImageReadOptions o;
    o.adjustGamma = true;
    o.sceneGamma = NeutralGammaCurve::Instance();
    std::unique_ptr<Image> im = Read(file, o);
    EXPECT_EQ(im->GetImageDataType(), Image::NonlinearRGBA8) << "the sRGB default keeps the file's values";
    float r, g, b, a;
    im->GetRGBA(0, 0, r, g, b, a);
    // The pixel keeps its encoded value and is decoded on access. The comparison is exact, so the
    // expected value is computed with a float argument just as the image does it; alpha is never
    // decoded.
    EXPECT_EQ(r, SRGBGammaCurve::Instance()->Decode(188 / 255.0f));
    EXPECT_FLOAT_EQ(a, 128 / 255.0f);

    // With a neutral file curve the values are linear already, so the image needs no nonlinear
    // type.
    o.assumedFileGamma = NeutralGammaCurve::Instance();
    EXPECT_EQ(Read(file, o)->GetImageDataType(), Image::RGBA8);

    o.premultiplyGiven = true;
    o.premultiplied = true;
    im = Read(file, o);
    EXPECT_TRUE(im->IsPremultiplied());
    ImageReadOptions plain;
    EXPECT_FALSE(Read(file, plain)->IsPremultiplied());

    // A map is decoded into linear values; alpha is not.
    ImageReadOptions mapped;
    mapped.adjustGamma = true;
    // A single map entry with all four bytes at 128, then the pixel index 0. Red and alpha start
    // from the same byte, so a decoded alpha would show up as a different number.
    im = Read(Header(1, 1, 1, 8, 0, 1, 32) + Bytes({128, 128, 128, 128, 0}), mapped);
    im->GetRGBA(0, 0, r, g, b, a);
    EXPECT_EQ(r, SRGBGammaCurve::Instance()->Decode(float(128 / 255.0)));
    EXPECT_EQ(a, float(128 / 255.0));
}

TEST_F(TargaFiles, RoundTripsKeepEveryValue)
{
    struct Case
    {
        Image::PixelFormat format;
        bool rle, alpha;
    };
    // The format and the alpha flag go together: an RGB8 source is written without alpha and must
    // come back as RGB8, an RGBA8 source with alpha must come back as RGBA8.
    const Case cases[] = {{Image::RGB8, false, false},
                          {Image::RGB8, true, false},
                          {Image::RGBA8, false, true},
                          {Image::RGBA8, true, true}};
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> src(Image::Create(300, 4, c.format));
        FillPattern(*src);
        // Columns 100 to 259 of row 2 are 160 equal pixels. A packet holds at most 128, so the
        // run-length writer needs at least two packets for them.
        for (unsigned x = 100; x < 260; ++x) // a long run, and runs that cross the 128-pixel limit
            src->SetRGBA(x, 2, 1u, 2u, 3u, 200u);
        const std::string file = Write(*src, RawOptions(c.rle, c.alpha));
        IStream in(1);
        ASSERT_TRUE(in.Open(ConvertASCIIToUCS2(file)));
        ImageReadOptions o;
        std::unique_ptr<Image> back(Image::Read(Image::TGA, &in, o));
        // No pixel format is requested, so the type of the image follows from the pixel size that
        // the writer put in the file.
        EXPECT_EQ(back->GetImageDataType(), c.alpha ? Image::RGBA8 : Image::RGB8);
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 300; ++x)
            {
                float p[4], q[4];
                src->GetRGBA(x, y, p[0], p[1], p[2], p[3]);
                back->GetRGBA(x, y, q[0], q[1], q[2], q[3]);
                // Alpha is compared only where it was written. ASSERT stops at the first
                // difference instead of reporting up to 4800 channel values.
                for (int ch = 0; ch < (c.alpha ? 4 : 3); ++ch)
                    ASSERT_EQ(p[ch], q[ch]) << c.format << (c.rle ? " rle" : " plain") << " at " << x << "," << y;
            }
    }
}

TEST_F(TargaFiles, RunLengthPacketsAsWritten)
{
    struct Case
    {
        std::vector<int> pixels; // grey levels of one row
        std::string packets;     // expected packet headers and values
    };
    // Repeats each grey level three times, for blue, green and red. It builds the payload of raw
    // packets and the single value of a run alike.
    auto rawOf = [](std::initializer_list<int> greys)
    {
        std::string s;
        for (int g : greys)
            s += Bytes({g, g, g});
        return s;
    };
    // The levels 0 to 128 hold no two equal neighbours and are one pixel more than a packet can
    // take. raw128 collects the first 128 of them as the expected payload.
    std::vector<int> distinct129(129);
    std::string raw128;
    for (int i = 0; i < 129; ++i)
    {
        distinct129[i] = i;
        if (i < 128)
            raw128 += Bytes({i, i, i});
    }
    // The expected split is part of the contract here, not just the decoded result: the last pixel
    // of a row, when it differs from the one before, is written as a run of one, header 0x80. So
    // 5, 6, 7, 8 becomes a raw packet of three, header 2, and then a run of one.
    const Case cases[] = {
        {{5, 6, 7, 8}, Bytes({2}) + rawOf({5, 6, 7}) + Bytes({0x80}) + rawOf({8})},
        {{5, 6, 6}, Bytes({0}) + rawOf({5}) + Bytes({0x81}) + rawOf({6})},
        {{4, 4, 4, 9}, Bytes({0x82}) + rawOf({4}) + Bytes({0x80}) + rawOf({9})},
        {{1}, Bytes({0x80}) + rawOf({1})},
        {distinct129, Bytes({127}) + raw128 + Bytes({0x80}) + rawOf({128})},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> im(Image::Create(unsigned(c.pixels.size()), 1, Image::RGB8));
        for (std::size_t x = 0; x < c.pixels.size(); ++x)
            im->SetGray(unsigned(x), 0, unsigned(c.pixels[x]));
        const std::string bytes = qeltest::ReadFile(Write(*im, RawOptions(true, false)));
        // The file is the 18-byte header, the packets, a 495-byte extension area and a 26-byte
        // footer. For the single pixel this makes 18 + 4 + 495 + 26 = 543 bytes. This check comes
        // first because substr throws when its start lies past the end.
        ASSERT_GE(bytes.size(), 18 + c.packets.size() + 495 + 26);
        EXPECT_EQ(bytes.substr(18, c.packets.size()), c.packets) << c.pixels.size() << " pixels";
        EXPECT_EQ(bytes.size(), 18 + c.packets.size() + 495 + 26) << c.pixels.size() << " pixels";
    }
}

TEST_F(TargaFiles, HeaderExtensionAreaAndFooter)
{
    if (!qeltest::HaveReferenceDecoder())
        GTEST_SKIP() << "python3 is not available for the reference decoder";
    // A float source makes the writer do the gamma encoding and the rounding. Transmittance is
    // 0.25 in odd columns and 0 in even ones, so the file must hold alpha 0.75 and 1.
    std::unique_ptr<Image> im(Image::Create(5, 3, Image::RGBFTFloat));
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 5; ++x)
            im->SetRGBT(x, y, x / 4.0f, y / 2.0f, 0.5f, 0.25f * (x % 2));
    struct Case
    {
        const char* name;
        bool rle, alpha, premultiplied;
        const char* header;
        const char* attributes;
    };
    // The header strings list image type, bits per pixel and descriptor. Type 10 is the run-length
    // form of type 2, and the descriptor is 32 for top row first, plus 8 for eight alpha bits.
    // Attribute 3 stands for useful alpha and 4 for premultiplied alpha. The names must differ,
    // since all files are written before the decoder runs and its results are looked up by path.
    const Case cases[] = {
        {"plain.tga", false, false, false, "2 24 32", "0"},
        {"rle.tga", true, false, false, "10 24 32", "0"},
        {"alpha.tga", false, true, false, "2 32 40", "3"},
        {"premul.tga", true, true, true, "10 32 40", "4"},
    };
    std::vector<std::string> files;
    for (const Case& c : cases)
    {
        // The file gamma is left at its default here, unlike in RawOptions(), because the default
        // is what the extension area is checked for.
        ImageWriteOptions o;
        o.sceneGamma = NeutralGammaCurve::Instance();
        o.compression = c.rle ? 1 : 0;
        o.outputAlpha = c.alpha;
        o.premultiplyGiven = c.premultiplied;
        o.premultiplied = c.premultiplied;
        files.push_back(Write(*im, o, c.name));
    }
    const auto reference = qeltest::ReferenceDecode("tga", files);
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        const Case& c = cases[i];
        const qeltest::ReferenceImage& ref = reference.at(files[i]);
        ASSERT_TRUE(ref.error.empty()) << c.name << ": " << ref.error;
        EXPECT_EQ(ref.info.at("header"), c.header) << c.name;
        // The extension area has to start right behind the last pixel byte. Without compression
        // that offset is known: 18 + 15 * 3 = 63, or 78 with alpha. Run-length data has no fixed
        // size, so only the first check applies to it.
        EXPECT_EQ(ref.info.at("extoffset"), ref.info.at("pixelend")) << c.name;
        if (!c.rle)
        {
            EXPECT_EQ(ref.info.at("extoffset"), std::to_string(18 + 15 * (c.alpha ? 4 : 3))) << c.name;
        }
        EXPECT_EQ(ref.info.at("extsize"), "495");
        // The extension area stores gamma as a numerator and a denominator; 14416 / 6553 is about
        // 2.2.
        EXPECT_EQ(ref.info.at("gamma"), "14416 6553") << "the sRGB default file gamma";
        EXPECT_EQ(ref.info.at("attributes"), c.attributes) << c.name;
        EXPECT_EQ(ref.info.at("scanline"), "18");
        // Only the start of each text is compared, so what follows it may vary.
        EXPECT_EQ(ref.info.at("software").compare(0, 8, "Qelvyne "), 0);
        EXPECT_EQ(ref.info.at("comment1").compare(0, 10, "Platform: "), 0);
        EXPECT_EQ(ref.info.at("comment3"), "");
        // Must hold before the indexing below, which assumes 5 x 3 pixels with the top row first.
        ASSERT_EQ(ref.pixels.size(), 15u);
        // Pixel (4, 1): red 1.0, green 0.5, blue 0.5 linear, sRGB-encoded.
        const double half = std::floor(255 * SRGBGammaCurve::Instance()->Encode(0.5f) + 0.5) / 255;
        // Column 4 has transmittance 0, so its colours are the same with and without
        // premultiplication and one expectation serves all four files. Linear 0.5 encodes to about
        // 0.7354, which is 187.5 on the 8-bit scale and is rounded to 188.
        EXPECT_NEAR(ref.pixels[1 * 5 + 4][0], 1.0, 1e-6) << c.name;
        EXPECT_NEAR(ref.pixels[1 * 5 + 4][1], half, 1e-6) << c.name;
        if (c.alpha)
        {
            // Column 3 has transmittance 0.25, so alpha is 0.75 * 255 = 191.25, stored as 191
            // without gamma encoding.
            EXPECT_NEAR(ref.pixels[1 * 5 + 3][3], 191 / 255.0, 1e-6) << c.name;
        }
    }
}

TEST_F(TargaFiles, WriteRefusesWhatTheHeaderCannotHoldAndFailedStreams)
{
    // One more than the 65535 that fits the two-byte width field; cut to 16 bits, the width would
    // be 0.
    std::unique_ptr<Image> wide(Image::Create(65536, 1, Image::RGB8));
    try
    {
        Write(*wide, RawOptions(false, false));
        ADD_FAILURE() << "a 65536-pixel-wide image was written";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.code(), ErrFileAccess);
    }
    std::unique_ptr<Image> small(Image::Create(2, 2, Image::RGB8));
    // This stream is never opened, so the very first output, the header, has to report the
    // failure.
    OStream closed(1);
    try
    {
        Image::Write(Image::TGA, &closed, small.get(), RawOptions(false, false));
        ADD_FAILURE() << "a failed stream was written";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.code(), ErrFileAccess);
        EXPECT_STREQ(e.what(), "header write failed for targa file");
    }
}

TEST_F(TargaFiles, ThirdPartyFilesMatchTheReferenceOrAreRefused)
{
    const std::string shared = qeltest::SharedDataDir();
    if (shared.empty())
        GTEST_SKIP() << "shared test data is absent";
    if (!qeltest::HaveReferenceDecoder())
        GTEST_SKIP() << "python3 is not available for the reference decoder";
    std::vector<std::string> files;
    for (const char* folder : {"truevision", "ftrvxmtrx", "image-rs", "kde", "oiio"})
    {
        const std::string dir = shared + "/images/tga/" + folder;
        // A folder that is absent is passed over; the check on the list after the loop catches the
        // case where none of them yields a file.
        if (DIR* d = ::opendir(dir.c_str()))
        {
            while (dirent* e = ::readdir(d))
            {
                // The entry belongs to the directory stream and may be overwritten by the next
                // readdir, so the name is copied.
                const std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tga") == 0)
                    files.push_back(dir + "/" + name);
            }
            ::closedir(d);
        }
    }
    ASSERT_FALSE(files.empty());
    // One call decodes the whole list, and the results are looked up by path.
    const auto reference = qeltest::ReferenceDecode("tga", files);
    for (const std::string& file : files)
    {
        IStream in(1);
        ASSERT_TRUE(in.Open(ConvertASCIIToUCS2(file)));
        ImageReadOptions o;
        std::unique_ptr<Image> im;
        try
        {
            im.reset(Image::Read(Image::TGA, &in, o));
        }
        catch (const Exception& e)
        {
            // Being refused is acceptable for the other collections, as long as it happens with
            // one of the two expected codes and not with some other error.
            EXPECT_TRUE(e.code() == ErrFileAccess || e.code() == ErrInvalidParameter) << file << ": " << e.what();
            // The Truevision conformance samples are all valid files of kinds the reader supports.
            EXPECT_EQ(file.find("/truevision/"), std::string::npos) << file << ": " << e.what();
            continue;
        }
        const qeltest::ReferenceImage& ref = reference.at(file);
        // Files that the reference cannot decode, or for which it gives another number of pixels,
        // offer nothing to compare with. The widening to size_t keeps the product from wrapping in
        // 32 bits.
        if (!ref.error.empty() || ref.pixels.size() != std::size_t(im->GetWidth()) * im->GetHeight())
            continue;
        for (unsigned y = 0; y < im->GetHeight(); ++y)
            for (unsigned x = 0; x < im->GetWidth(); ++x)
            {
                float p[4];
                im->GetRGBA(x, y, p[0], p[1], p[2], p[3]);
                const auto& q = ref.pixels[std::size_t(y) * im->GetWidth() + x];
                // The tolerance only absorbs float rounding. It lies far below one 8-bit step of
                // about 0.0039, so a value that is off by one still fails.
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(p[c], q[c], 1e-6) << file << " at " << x << "," << y << " channel " << c;
            }
    }
}
