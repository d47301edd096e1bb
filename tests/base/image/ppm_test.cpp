// PPM and PGM readers and the writer: header layouts, text and binary
// samples, scaled maxima, refusals, third-party files and written depths.
#include "base/image/ppm.h"
#include "base/image/pgm.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_files.h"

using namespace qel_base;

namespace
{

// Turns a list of byte values into a string that may hold zeros. A plain literal would end at its
// first zero when converted, so the binary samples are appended this way. Values from 0 to 255
// keep their bit pattern.
std::string Bin(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += char(v);
    return s;
}

/// The header lines of a written file and the offset of its first sample.
struct WrittenHeader
{
    // Held without their newlines, with the magic first and the maximum last when the header is
    // complete.
    std::vector<std::string> lines;
    // Everything from here to the end of the file is samples, so the file size minus this offset
    // is the number of sample bytes.
    std::size_t dataStart = 0;
};

// Stops after two lines that are neither the magic nor comments, because later bytes are samples
// and may themselves hold 10 or '#'. For "P6\n# a\n3 2\n255\n" it gives four lines and a data
// start of 15.
WrittenHeader HeaderOf(const std::string& bytes)
{
    // The magic, the comment lines, then the size and the maximum.
    WrittenHeader h;
    std::size_t pos = 0;
    unsigned numbers = 0;
    while (pos < bytes.size() && numbers < 2)
    {
        const std::size_t end = bytes.find('\n', pos);
        // A header cut off before its newline leaves only the complete lines. The writer test
        // therefore checks the line count before it indexes.
        if (end == std::string::npos)
            break;
        h.lines.push_back(bytes.substr(pos, end - pos));
        // The line is already stored here, so a size above one leaves the magic out of the count.
        // An empty line would count as a number line, since its character at index 0 is the
        // terminating zero.
        if (h.lines.size() > 1 && h.lines.back()[0] != '#')
            ++numbers;
        pos = end + 1;
    }
    h.dataStart = pos;
    return h;
}

} // namespace

TEST(PpmRead, HeadersSamplesAndScales)
{
    struct Case
    {
        const char* what;
        Image::FileFormat format;
        std::string bytes;
        // The storage type is checked too: the maxima 255 and 65535 give the plain types, while 15
        // and 1023 give the nonlinear ones.
        Image::PixelFormat type;
        // One entry for each pixel, as GetRGB returns it, so grey pixels repeat their value in all
        // three channels.
        std::vector<std::array<float, 3>> pixels;
    };
    // The factor is 255 / 15 = 17, which brings the largest sample, stored as 15 / 255, to exactly
    // 1. The sample 7 goes through the same curve as 7 / 255.
    const float f7 =
        GammaCurve::DecodeValue(ScaledGammaCurve::MakeInverse(SharedGammaCurve(), 255.0f / 15), 7 / 255.0f);
    // Each picture is a single row, because the loop below reads only y = 0. Two-byte samples have
    // the high byte first: 0x03, 0xFF is 1023, the full maximum, and so reads as 1. In the
    // carriage return case the bytes 13 and 10 are samples, and a reader that skipped further
    // white space after the maximum would lose them.
    const Case cases[] = {
        {"binary grey", Image::PGM, "P5\n2 1\n255\n" + Bin({0, 255}), Image::Gray8, {{0, 0, 0}, {1, 1, 1}}},
        // A maximum of 15 keeps the values and scales them through the curve.
        {"text grey of maximum 15",
         Image::PGM,
         "P2\n3 1\n15\n0 7 15\n",
         Image::NonlinearGray8,
         {{0, 0, 0}, {f7, f7, f7}, {1, 1, 1}}},
        {"size on the magic's line",
         Image::PPM,
         "P6 2 1\n255\n" + Bin({255, 0, 0, 0, 0, 255}),
         Image::RGB8,
         {{1, 0, 0}, {0, 0, 1}}},
        {"maximum 1023, two bytes a sample",
         Image::PPM,
         "P6\n1 1\n1023\n" + Bin({0x03, 0xFF, 0, 0, 0, 0}),
         Image::NonlinearRGB16,
         {{1, 0, 0}}},
        {"comments and white space",
         Image::PPM,
         "P3 # size next\n1 1\n# between\n255\n1\t2\r\n3",
         Image::RGB8,
         {{1 / 255.0f, 2 / 255.0f, 3 / 255.0f}}},
        {"a first sample that is a carriage return",
         Image::PGM,
         "P5\n2 1\n255\n" + Bin({13, 10}),
         Image::Gray8,
         {{13 / 255.0f, 13 / 255.0f, 13 / 255.0f}, {10 / 255.0f, 10 / 255.0f, 10 / 255.0f}}},
        {"sixteen bits",
         Image::PGM,
         "P5\r\n1 1\r\n65535\r\n" + Bin({0x12, 0x34}),
         Image::Gray16,
         {{0x1234 / 65535.0f, 0x1234 / 65535.0f, 0x1234 / 65535.0f}}},
    };
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(c.format, c.bytes);
        // Ends the test on a failure, since the lines below dereference the image.
        ASSERT_FALSE(r.failed) << c.what << ": " << r.message;
        EXPECT_EQ(r.image->GetImageDataType(), c.type) << c.what;
        // The expected pixels are indexed by x below, so a wrong size has to stop the test first.
        ASSERT_EQ(r.image->GetWidth() * r.image->GetHeight(), c.pixels.size()) << c.what;
        for (unsigned x = 0; x < r.image->GetWidth(); ++x)
        {
            float rgb[3];
            r.image->GetRGB(x, 0, rgb[0], rgb[1], rgb[2]);
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(rgb[k], c.pixels[x][k]) << c.what << " pixel " << x << " channel " << k;
        }
    }

    // An assumed file gamma is kept with the values.
    ImageReadOptions o;
    // The file curve and the neutral scene curve differ here. The result is still an 8-bit image,
    // now of the nonlinear type, whose sample 128 is decoded when it is fetched.
    o.adjustGamma = true;
    o.assumedFileGamma = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    o.sceneGamma = NeutralGammaCurve::Instance();
    const qeltest::ReadResult g = qeltest::ReadImageBytes(Image::PGM, "P5\n1 1\n255\n" + Bin({128}), o);
    ASSERT_FALSE(g.failed) << g.message;
    EXPECT_EQ(g.image->GetImageDataType(), Image::NonlinearGray8);
    EXPECT_FLOAT_EQ(g.image->GetGray(0, 0), o.assumedFileGamma->Decode(128 / 255.0f));
}

TEST(PpmRead, RefusesDamagedAndUnsupportedFiles)
{
    struct Case
    {
        Image::FileFormat format;
        std::string bytes;
        // The complete text is compared, so a file refused by a different check than the intended
        // one fails the test.
        const char* message;
    };
    // The rows are plain literals that would end at a zero byte, hence samples such as \x01. The
    // sample \x10 is 16, one above its maximum of 15. In the last row the size would need
    // 2000000000 * 2000000000 * 6 = 2.4e19 bytes, which does not fit in 64 bits, yet the reader
    // must still report the early end of the file.
    const Case cases[] = {
        {Image::PPM, "P", "Cannot read header of PPM image"},
        {Image::PPM, "P5\n1 1\n255\n\x01", "File is not in PPM format"},
        {Image::PGM, "P4\n1 1\n\x01", "File is not in PGM format"},
        {Image::PPM, "P6\n# nothing but comments\n\n", "Cannot read width and height from PPM image"},
        {Image::PGM, "P5\n24\n7 15\n", "Cannot read width and height from PGM image"},
        {Image::PPM, "P6\n0 10\n255\n", "Invalid width or height read from PPM image"},
        {Image::PPM, "P6\n-3 10\n255\n", "Invalid width or height read from PPM image"},
        {Image::PPM, "P6\n99999999999999999999999 1\n255\n", "Invalid width or height read from PPM image"},
        {Image::PPM, "P6\n2 2\n", "Cannot read color depth from PPM image"},
        {Image::PPM, "P6\n2 2\nx\n", "Cannot read color depth from PPM image"},
        {Image::PGM, "P5\n1 1\n70000\n\x01\x02", "Unsupported number of colors in PGM image"},
        {Image::PGM, "P5\n1 1\n0\n\x01", "Unsupported number of colors in PGM image"},
        {Image::PGM, "P5 1 1 255\n\x01", "Unsupported header layout in PGM image"},
        {Image::PPM, "P3\n1 1\n255 1 2 3\n", "Unsupported header layout in PPM image"},
        {Image::PPM, "P3\n2 1\n255\n1 2 3\n# comment\n4 5 6\n", "Invalid data in PGM/PPM file"},
        {Image::PPM, "P3\n1 1\n255\n1 2 x\n", "Invalid data in PGM/PPM file"},
        {Image::PGM, "P2\n2 1\n255\n1 ", "Invalid data in PGM/PPM file"},
        {Image::PPM, "P3\n1 1\n255\n1 2 300\n", "Sample value above the maximum in PPM image"},
        {Image::PPM, "P3\n1 1\n255\n1 2 99999999999999999999999999\n", "Sample value above the maximum in PPM image"},
        {Image::PGM, "P5\n1 1\n15\n\x10", "Sample value above the maximum in PGM image"},
        {Image::PGM, "P5\n2 2\n255\n\x01\x02\x03", "Unexpected EOF in PGM file"},
        {Image::PPM, "P6\n2000000000 2000000000\n65535\n\x01", "Unexpected EOF in PPM file"},
    };
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(c.format, c.bytes);
        // There is no label in these rows, so the file's own bytes identify the case in a failure.
        ASSERT_TRUE(r.failed) << c.bytes;
        EXPECT_EQ(r.code, ErrFileAccess) << c.bytes;
        EXPECT_EQ(r.message, c.message) << c.bytes;
    }
}

TEST(PpmRead, ThirdPartyFilesAreReadOrRefusedCleanly)
{
    std::vector<std::string> files = qeltest::FilesBelow(qeltest::ImageDataDir("pnm"));
    const std::string shared = qeltest::SharedImageDir("pnm");
    // Entries are matched as endings of the path, so they hold in any folder and ".pbm" covers all
    // bitmaps. A new file whose name happens to end like an entry is expected to be refused as
    // well.
    for (const std::string& f : qeltest::FilesBelow(shared + "/burkardt"))
        files.push_back(f);
    // Valid Netpbm files that put the maximum on the size line or the size
    // on two lines, bitmaps, and a truncated file.
    const std::vector<std::string> refused = {"P5-15-feep.pgm",
                                              "P5-15-feep_crlf.pgm",
                                              "P6-255-pbmlib.ppm",
                                              "l16a.pgm",
                                              "l8a.pgm",
                                              "l8b.pgm",
                                              "r16b.ppm",
                                              "r8a.ppm",
                                              ".pbm",
                                              "bad-4552.pgm"};
    unsigned read = 0;
    for (const std::string& file : files)
    {
        if (qeltest::EndsWith(file, ".md"))
            continue;
        // Whatever does not end in .ppm goes to the PGM reader, including the bitmaps, which it
        // has to refuse.
        const Image::FileFormat format = qeltest::EndsWith(file, ".ppm") ? Image::PPM : Image::PGM;
        const qeltest::ReadResult r = qeltest::ReadWithTimeLimit(format, file);
        const bool mustRefuse = std::any_of(refused.begin(), refused.end(),
                                            [&](const std::string& n) { return qeltest::EndsWith(file, n); });
        // Compares both ways: a listed file that is read fails the test just as an unlisted file
        // that is refused does.
        EXPECT_EQ(r.failed, mustRefuse) << file << ": " << r.message;
        if (r.failed)
            EXPECT_EQ(r.code, ErrFileAccess) << file;
        else
            ++read;
    }
    // Without this the test would pass when the data folder is empty, as the loop would have
    // nothing to check.
    EXPECT_GT(read, 0u);

    // The text and binary files of one picture agree.
    const std::string dir = qeltest::ImageDataDir("pnm");
    const qeltest::ReadResult text = qeltest::ReadImageFile(Image::PPM, dir + "/image-rs-pr2841/r16a.ppm");
    ASSERT_FALSE(text.failed) << text.message;
    // A maximum above 255 takes two bytes a sample, and one other than 65535 needs scaling, here
    // by 65535 / 3855 = 17.
    EXPECT_EQ(text.image->GetImageDataType(), Image::NonlinearRGB16); // maximum 3855
    const qeltest::ReadResult grey = qeltest::ReadImageFile(Image::PGM, dir + "/wuffs/hippopotamus.pgm");
    const qeltest::ReadResult colour = qeltest::ReadImageFile(Image::PPM, dir + "/wuffs/hippopotamus.ppm");
    ASSERT_TRUE(grey.image && colour.image);
    EXPECT_EQ(grey.image->GetWidth(), colour.image->GetWidth());
    // The shared files are optional, so their absence is only reported.
    if (shared.empty())
        std::printf("shared test data absent: the burkardt files were not read\n");
}

TEST(PpmWrite, DepthsLayoutAndRoundTrips)
{
    qeltest::TempDir dir;
    const std::string path = dir.file("out.ppm");
    // Red changes with x and green with y while blue is constant, so exchanged channels, rows or
    // columns show up in the comparison. The largest value, 40007, fits in 16 bits.
    std::unique_ptr<Image> rgb(Image::Create(3, 2, Image::RGB16));
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x)
            rgb->SetRGB(x, y, 20000u * x + 7, 30000u * y + 3, 12345u);
    std::unique_ptr<Image> gray(Image::Create(3, 2, Image::Gray16));
    gray->SetGray(1, 1, 40000u);

    struct Case
    {
        const char* what;
        // Not owned; the two images above outlive the table.
        const Image* image;
        // Zero asks for the depth of the image itself.
        unsigned bits;
        bool grayscale;
        const char* magic;
        // Two to the power of the depth actually written, minus one: 12 bits give 4095, and 3
        // bits, raised to 5, give 31.
        unsigned max;
        unsigned sampleBytes;
    };
    const Case cases[] = {
        {"8 bits", rgb.get(), 8, false, "P6", 255, 1},
        {"12 bits", rgb.get(), 12, false, "P6", 4095, 2},
        {"3 bits raised to 5", rgb.get(), 3, false, "P6", 31, 1},
        {"the image's own depth", rgb.get(), 0, false, "P6", 65535, 2},
        {"grey output, 8 bits", rgb.get(), 8, true, "P5", 255, 1},
        {"a 16-bit grey image", gray.get(), 0, false, "P5", 65535, 2},
    };
    for (const Case& c : cases)
    {
        ImageWriteOptions o = qeltest::NeutralWriteOptions(c.bits);
        o.grayscaleOutput = c.grayscale;
        // The format is PPM even for grey output. The option or the image's own type decides
        // whether P5 or P6 is written.
        qeltest::WriteImageFile(Image::PPM, path, *c.image, o);
        const std::string bytes = qeltest::ReadFile(path);
        const WrittenHeader h = HeaderOf(bytes);
        ASSERT_GE(h.lines.size(), 5u) << c.what;
        EXPECT_EQ(h.lines[0], c.magic) << c.what;
        // Searching backwards from position 0 can match only at the start of the line, so this
        // tests the prefix and leaves the varying rest of the line open.
        EXPECT_EQ(h.lines[1].rfind("# Software: Qelvyne ", 0), 0u) << c.what;
        EXPECT_EQ(h.lines[2].rfind("# Render Date: ", 0), 0u) << c.what;
        EXPECT_EQ(h.lines[3].rfind("# Platform: ", 0), 0u) << c.what;
        EXPECT_EQ(h.lines[4].rfind("# Compiler: ", 0), 0u) << c.what;
        // Counted from the end, so that further comment lines after the four checked ones do no
        // harm.
        EXPECT_EQ(h.lines[h.lines.size() - 2], "3 2") << c.what;
        EXPECT_EQ(h.lines.back(), std::to_string(c.max)) << c.what;
        const unsigned channels = c.magic[1] == '6' ? 3 : 1;
        // Six pixels: the 12-bit colour case has 6 * 3 * 2 = 36 bytes, the 16-bit grey one 6 * 1 *
        // 2 = 12.
        EXPECT_EQ(bytes.size() - h.dataStart, 6u * channels * c.sampleBytes) << c.what;

        // What was written reads back as the image quantised to the maximum.
        const qeltest::ReadResult back = qeltest::ReadImageFile(channels == 3 ? Image::PPM : Image::PGM, path);
        ASSERT_FALSE(back.failed) << c.what << ": " << back.message;
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 3; ++x)
            {
                float a[3], b[3];
                c.image->GetRGB(x, y, a[0], a[1], a[2]);
                back.image->GetRGB(x, y, b[0], b[1], b[2]);
                const float grey = Image::GrayOf(a[0], a[1], a[2]);
                // Rounding to the nearest step is off by at most half a step, for a maximum of 31
                // about 0.016. The small addend allows for float arithmetic.
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(b[k], channels == 3 ? a[k] : grey, 0.5f / c.max + 1e-6f) << c.what;
            }
    }
}

TEST(PpmWrite, AFailedStreamIsAnError)
{
    std::unique_ptr<Image> image(Image::Create(2, 2, Image::RGB8));
    for (bool grey : {false, true})
    {
        // The stream is built on a null pointer, so the write is expected to throw.
        OStream closed(0);
        ImageWriteOptions o = qeltest::NeutralWriteOptions();
        o.grayscaleOutput = grey;
        try
        {
            Image::Write(Image::PPM, &closed, image.get(), o);
            // Reached only when no exception came; otherwise the test would pass without checking
            // anything.
            ADD_FAILURE() << "a failed stream was written";
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.code(), ErrFileAccess);
            EXPECT_STREQ(e.what(), grey ? "Cannot write PGM output data" : "Cannot write PPM output data");
        }
    }
}
