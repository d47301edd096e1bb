// Radiance HDR reader and writer: RGBE values, scanline encodings and
// packets, old-style runs, refusals and third-party files.
#include "base/image/hdr.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_files.h"

using namespace qel_base;

namespace
{

// Each int is cut to one byte, so values up to 255 can be written as plain numbers. Appending char
// by char keeps zero bytes, which building from a C string would end at.
std::string Bin(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += char(v);
    return s;
}

// The blank line ends the header and the resolution line follows it, so a case appends its
// scanline bytes directly to the result.
std::string Header(const char* resolution)
{
    return std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n") + resolution + "\n";
}

/// Where the scanlines of a written file start.
std::size_t ScanlinesStart(const std::string& bytes)
{
    // The match begins at the newline before "-Y", so the second search starts one further on to
    // find the newline that ends the resolution line. The byte after that one is the first of the
    // scanlines.
    const std::size_t resolution = bytes.find("\n-Y ");
    return bytes.find('\n', resolution + 1) + 1;
}

} // namespace

TEST(HdrPixels, RGBEEncoding)
{
    struct Case
    {
        RGBColour colour;
        std::vector<int> rgbe;
    };
    // The largest component sets a shared exponent, stored with 128 added. 1.0 is 0.5 * 2^1, which
    // gives the exponent byte 129 and the mantissa 0.5 * 256 = 128. 0.3 is 0.6 * 2^-1, and 153.6
    // rounds to 154. 1e-33 becomes four zero bytes, a negative or NaN component becomes 0 without
    // disturbing the others, and infinity is held at the largest mantissa and exponent.
    const Case cases[] = {
        {RGBColour(1.0f, 0.5f, 0.25f), {128, 64, 32, 129}},
        {RGBColour(0.3f, 0.3f, 0.3f), {154, 154, 154, 127}},
        {RGBColour(1e-33f, 0.0f, 0.0f), {0, 0, 0, 0}},
        {RGBColour(-1.0f, 2.0f, std::nanf("")), {0, 128, 0, 130}},
        {RGBColour(std::numeric_limits<float>::infinity(), 0.0f, 0.0f), {255, 0, 0, 255}},
    };
    for (const Case& c : cases)
    {
        unsigned char rgbe[4];
        HDR::ColourToRGBE(c.colour, rgbe);
        EXPECT_EQ(std::vector<int>(rgbe, rgbe + 4), c.rgbe) << c.colour.red();
    }
    // 154 / 256 * 2^-1 is 0.30078125: decoding adds no half step to the mantissa, and 0.3 does not
    // come back exactly. The round-trip test therefore compares with the encoded colour and not
    // with the original one.
    const unsigned char grey[4] = {154, 154, 154, 127};
    EXPECT_FLOAT_EQ(HDR::RGBEToColour(grey).red(), 0.30078125f);
    // An exponent byte of 0 means black whatever the mantissas hold.
    const unsigned char black[4] = {200, 100, 50, 0};
    EXPECT_EQ(HDR::RGBEToColour(black).green(), 0.0f);
}

TEST(HdrWrite, ScanlineEncodingsAndRoundTrip)
{
    qeltest::TempDir dir;
    const std::string path = dir.file("out.hdr");
    struct Case
    {
        unsigned width;
        bool runLength;
    };
    // Run-length scanlines are expected from width 8 up, and 4 is below that. 40000 is too wide:
    // its high byte, 0x9C, has the top bit set, which a scanline start cannot carry. Both of those
    // widths are written flat, with four bytes to a pixel.
    for (const Case c : {Case{640, true}, Case{4, false}, Case{40000, false}, Case{8, true}})
    {
        std::unique_ptr<Image> image(Image::Create(c.width, 2, Image::RGBFTFloat));
        // Red is constant, green changes from pixel to pixel and blue changes once at the middle,
        // so the rows hold both long runs and bytes that do not repeat. The largest component
        // changes as well, which makes the exponent byte vary.
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < c.width; ++x)
                image->SetRGB(x, y, 0.5f, float(x % 7) * 0.7f + 0.01f * y, x < c.width / 2 ? 3.0f : 0.001f);
        qeltest::WriteImageFile(Image::HDR, path, *image, qeltest::NeutralWriteOptions());
        const std::string bytes = qeltest::ReadFile(path);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(bytes.rfind("#?RADIANCE\nSOFTWARE=Qelvyne ", 0), 0u) << c.width;
        EXPECT_NE(bytes.find("\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X " + std::to_string(c.width) + "\n"),
                  std::string::npos)
            << c.width;
        const std::size_t start = ScanlinesStart(bytes);
        // A run-length scanline starts with 2, 2 and the width, high byte first: 640 is 0x0280,
        // giving 2, 2, 2, 128. A flat file has no such start, so its exact size is checked
        // instead.
        if (c.runLength)
            EXPECT_EQ(bytes.substr(start, 4), Bin({2, 2, int(c.width >> 8), int(c.width & 0xFF)})) << c.width;
        else
            EXPECT_EQ(bytes.size() - start, std::size_t(c.width) * 2 * 4) << c.width;

        // What is read back is each colour's RGBE encoding.
        const qeltest::ReadResult back = qeltest::ReadImageFile(Image::HDR, path);
        ASSERT_FALSE(back.failed) << c.width << ": " << back.message;
        EXPECT_EQ(back.image->GetImageDataType(), Image::RGBFTFloat);
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < c.width; ++x)
            {
                // The expected colour comes from the stored image, passed through the same
                // encoding and decoding as the file. Both sides then hold the same floats and can
                // be compared for equality.
                RGBColour colour;
                image->GetRGB(x, y, colour.red(), colour.green(), colour.blue());
                unsigned char rgbe[4];
                HDR::ColourToRGBE(colour, rgbe);
                const RGBColour expected = HDR::RGBEToColour(rgbe);
                RGBColour got;
                back.image->GetRGB(x, y, got.red(), got.green(), got.blue());
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(got[k], expected[k]) << c.width << " at " << x << "," << y;
            }
    }
}

TEST(HdrWrite, RunLengthPackets)
{
    // 640 pixels: red all equal (runs of at most 127); green three equal
    // bytes before a long run.
    std::unique_ptr<Image> image(Image::Create(640, 1, Image::RGBFTFloat));
    for (unsigned x = 0; x < 640; ++x)
        image->SetRGB(x, 0, 0.5f, x < 3 ? 0.25f : 0.5f, 0.5f);
    qeltest::TempDir dir;
    const std::string path = dir.file("runs.hdr");
    qeltest::WriteImageFile(Image::HDR, path, *image, qeltest::NeutralWriteOptions());
    const std::string bytes = qeltest::ReadFile(path);
    // The four bytes skipped are the scanline start (2, 2 and the width). The packets of the red
    // component follow at once.
    std::size_t at = ScanlinesStart(bytes) + 4;
    unsigned char rgbe[4];
    HDR::ColourToRGBE(RGBColour(0.5f, 0.5f, 0.5f), rgbe);
    // 0.5 is 0.5 * 2^0, so its mantissa byte is 128. Blue keeps the largest component at 0.5 in
    // each pixel, so the exponent never changes and the green value 0.25 is stored as half / 2.
    const int half = rgbe[0];
    std::string red;
    // A run packet is 128 plus the count, then the byte. 640 = 5 * 127 + 5, so five full runs are
    // followed by one of five.
    for (int i = 0; i < 5; ++i)
        red += Bin({128 + 127, half});
    red += Bin({128 + 5, half});
    EXPECT_EQ(bytes.substr(at, red.size()), red);
    // A scanline stores its components one after another, not pixel by pixel, so green begins
    // where the last red packet ends.
    at += red.size();
    // Green: a short run of three, then a run of 127.
    EXPECT_EQ(bytes.substr(at, 4), Bin({128 + 3, half / 2, 128 + 127, half}));
}

TEST(HdrRead, ScanlineKindsAndHeaders)
{
    const std::string pixel = Bin({128, 64, 32, 129}); // 1.0, 0.5, 0.25
    // 64 / 256 * 2^2 is 1.0. The encoder would write 128 with exponent 129 for this value, so the
    // reader is also shown to accept mantissas that are not normalised.
    const std::string other = Bin({64, 64, 64, 130});  // 1.0 grey
    // The count shares its byte with the 128 that marks a run, so this works for widths up to 127.
    auto runLength = [&](unsigned width)
    {
        // Each component as one run packet.
        std::string s = Bin({2, 2, int(width >> 8), int(width & 0xFF)});
        for (int c = 0; c < 4; ++c)
            s += Bin({128 + int(width), (unsigned char)pixel[c]});
        return s;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        unsigned width, height;
        std::vector<int> pattern; // 0: pixel, 1: other, 2: black; per pixel, rows from the top
    };
    // The signs in the resolution line do not turn the picture: "-X" still gives the pixels in
    // file order. The old-style row adds up to 1 + 2 + 256 + 1 = 260 pixels. In the case starting
    // with 2, 2, the third byte 0x82 has its top bit set, so it is no width and the row is read as
    // flat pixels, here with exponent 0. The CR LF case also shows that the FORMAT line may be
    // absent.
    const Case cases[] = {
        {"flat", Header("-Y 1 +X 2") + pixel + other, 2, 1, {0, 1}},
        {"other signs and axis order", Header("+Y 1 -X 2") + pixel + other, 2, 1, {0, 1}},
        {"run-length", Header("-Y 2 +X 8") + runLength(8) + runLength(8), 8, 2, std::vector<int>(16, 0)},
        // (1, 1, 1, n) repeats the pixel before; a second one in a row counts
        // eight bits higher: 2 + (1 << 8) = 258 copies.
        {"old-style runs", Header("-Y 1 +X 260") + pixel + Bin({1, 1, 1, 2, 1, 1, 1, 1}) + other, 260, 1,
         []
         {
             std::vector<int> p(259, 0);
             p.push_back(1);
             return p;
         }()},
        {"a pixel starting with 2", Header("-Y 1 +X 8") + Bin({2, 2, 0x82, 0}) + std::string(7 * 4, '\0'), 8, 1,
         std::vector<int>(8, 2)},
        {"an exponent of 0 is black", Header("-Y 1 +X 1") + Bin({255, 255, 255, 0}), 1, 1, {2}},
        {"CR LF line ends", "#?RADIANCE\r\n\r\n-Y 1 +X 1\r\n" + pixel, 1, 1, {0}},
    };
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::HDR, c.bytes);
        ASSERT_FALSE(r.failed) << c.what << ": " << r.message;
        ASSERT_EQ(r.image->GetWidth(), c.width) << c.what;
        ASSERT_EQ(r.image->GetHeight(), c.height) << c.what;
        for (unsigned i = 0; i < c.pattern.size(); ++i)
        {
            float rgb[3];
            r.image->GetRGB(i % c.width, i / c.width, rgb[0], rgb[1], rgb[2]);
            const float expected[3][3] = {{1.0f, 0.5f, 0.25f}, {1.0f, 1.0f, 1.0f}, {0, 0, 0}};
            // The expected values are exact in binary, so no tolerance is needed.
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(rgb[k], expected[c.pattern[i]][k]) << c.what << " pixel " << i;
        }
    }

    // An explicit gamma is applied; without one the file is linear.
    ImageReadOptions o;
    // Without explicitGamma the assumed file gamma has no effect, even though adjustGamma is on,
    // and the result equals a read with default options.
    o.adjustGamma = true;
    o.sceneGamma = NeutralGammaCurve::Instance();
    o.assumedFileGamma = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    const std::string file = Header("-Y 1 +X 1") + pixel;
    EXPECT_FLOAT_EQ(qeltest::ReadImageBytes(Image::HDR, file, o).image->GetGray(0, 0),
                    qeltest::ReadImageBytes(Image::HDR, file).image->GetGray(0, 0));
    o.explicitGamma = true;
    float r, g, b;
    qeltest::ReadImageBytes(Image::HDR, file, o).image->GetRGB(0, 0, r, g, b);
    // 0.5 is the green component of the pixel. The scene gamma is neutral, so decoding with the
    // file's curve is the only change expected.
    EXPECT_FLOAT_EQ(g, o.assumedFileGamma->Decode(0.5f));
}

TEST(HdrRead, RefusesDamagedFiles)
{
    const std::string pixel = Bin({128, 64, 32, 129});
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // Each case breaks one thing. 0x0281 announces 641 pixels where the header says 640. A count
    // of 9 overruns a row of 8, both as a run and as literals. An old-style count of 4 after one
    // pixel makes 5 in a row of 4. In the case past 32 bits, four zero counts move the fifth up by
    // 32 bits; a count that wrapped round would miss the overrun.
    const Case cases[] = {
        {"no resolution line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", "Bad HDR file header"},
        {"one number", Header("-Y 10") + pixel, "Bad HDR file header"},
        {"a size of 0", Header("-Y 0 +X 10") + pixel, "Bad HDR file header"},
        {"a size beyond 32 bits", Header("-Y 99999999999 +X 1") + pixel, "Bad HDR file header"},
        {"rows beyond the file", Header("-Y 100 +X 1") + pixel, "Incomplete HDR file"},
        {"no scanline", Header("-Y 1 +X 8") + "", "Incomplete HDR file"},
        {"a scanline start cut short", Header("-Y 2 +X 8") + Bin({2, 2, 0, 8, 136, 1, 136, 1, 136, 1, 136, 1, 2}),
         "Incomplete or invalid HDR file"},
        {"length mismatch", Header("-Y 1 +X 640") + Bin({2, 2, 0x02, 0x81}), "Invalid HDR file (length mismatch)"},
        {"a packet cut short", Header("-Y 1 +X 8") + Bin({2, 2, 0, 8, 8, 1, 2}), "Invalid HDR file (unexpected EOF)"},
        {"a run past the scanline", Header("-Y 1 +X 8") + Bin({2, 2, 0, 8, 128 + 9, 1}),
         "Invalid HDR file (run past the end of a scanline)"},
        {"literals past the scanline", Header("-Y 1 +X 8") + Bin({2, 2, 0, 8, 9}) + std::string(9, 'x'),
         "Invalid HDR file (run past the end of a scanline)"},
        {"an old-style run at the start", Header("-Y 1 +X 2") + Bin({1, 1, 1, 1}) + pixel,
         "Invalid HDR file (run at the start of a scanline)"},
        {"an old-style run past the scanline", Header("-Y 1 +X 4") + pixel + Bin({1, 1, 1, 4}),
         "Invalid HDR file (run past the end of a scanline)"},
        {"old-style runs that add up past 32 bits",
         Header("-Y 1 +X 4") + pixel + Bin({1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1}),
         "Invalid HDR file (run past the end of a scanline)"},
        {"a flat pixel cut short", Header("-Y 1 +X 2") + pixel + Bin({1, 2}), "Invalid HDR file (unexpected EOF)"},
        {"a missing exponent", Header("-Y 1 +X 2") + pixel + Bin({1, 2, 3}), "Invalid HDR file (unexpected EOF)"},
    };
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::HDR, c.bytes);
        // A damaged file must fail as a whole and yield no partial picture as a success. The exact
        // message shows which check refused it.
        ASSERT_TRUE(r.failed) << c.what;
        EXPECT_EQ(r.code, ErrFileAccess) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
}

TEST(HdrRead, ThirdPartyFiles)
{
    std::vector<std::string> files = qeltest::FilesBelow(qeltest::ImageDataDir("hdr"));
    const std::string shared = qeltest::SharedImageDir("hdr");
    for (const std::string& f : qeltest::FilesBelow(shared + "/kde"))
        files.push_back(f);
    unsigned read = 0;
    for (const std::string& file : files)
    {
        if (!qeltest::EndsWith(file, ".hdr"))
            continue;
        const qeltest::ReadResult r = qeltest::ReadWithTimeLimit(Image::HDR, file);
        ASSERT_FALSE(r.failed) << file << ": " << r.message;
        ++read;
        for (unsigned y = 0; y < r.image->GetHeight(); ++y)
            for (unsigned x = 0; x < r.image->GetWidth(); ++x)
            {
                float rgb[3];
                r.image->GetRGB(x, y, rgb[0], rgb[1], rgb[2]);
                for (float v : rgb)
                    ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << file;
            }
    }
    // With no file found the loop would check nothing, so at least one must have been read.
    EXPECT_GT(read, 0u);
    // The pairs below exist only in the shared directory, so the test ends here without it and
    // still counts the local files.
    if (shared.empty())
    {
        std::printf("shared test data absent: the kde files were not read\n");
        return;
    }
    // One picture with and without its magic line, and in two resolution-line
    // orders (read alike).
    for (const auto& pair :
         {std::make_pair("rgb.hdr", "fake_earth.hdr"), std::make_pair("orientation1.hdr", "orientation3.hdr")})
    {
        const qeltest::ReadResult a = qeltest::ReadImageFile(Image::HDR, shared + "/kde/" + pair.first);
        const qeltest::ReadResult b = qeltest::ReadImageFile(Image::HDR, shared + "/kde/" + pair.second);
        ASSERT_TRUE(a.image && b.image);
        EXPECT_EQ(a.image->GetWidth(), b.image->GetWidth()) << pair.second;
        EXPECT_EQ(a.image->GetHeight(), b.image->GetHeight()) << pair.second;
        // Pixels are compared only for the pair with and without the magic line; for the
        // orientation pair the sizes alone are checked.
        if (std::string(pair.first) == "rgb.hdr")
            qeltest::ExpectSamePixels(*a.image, *b.image, 0.0f, pair.second);
    }
}
