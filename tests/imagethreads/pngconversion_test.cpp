// PNG files whose rows were converted ahead on the writer's converter thread
// are byte for byte the files of a writer that converts each row on the
// compressing thread just before compressing it; a conversion error, a
// failing stream and a writer dropped half way are clean.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/image.h"
#include "base/image/png.h"
#include "base/image/image_files.h"

namespace
{

using qel_base::AheadImageWriter;
using qel_base::Image;

/// A render output with colours beyond 0..1, filter and transmit, and
/// enough noise that the compressed stream spans several IDAT chunks.
std::unique_ptr<Image> NoisyImage(unsigned width, unsigned height)
{
    std::unique_ptr<Image> image(Image::Create(width, height, 0, 64));
    std::uint32_t h = 12345;
    auto next = [&h]
    {
        h = h * 1664525u + 1013904223u;
        return float(h >> 8) / float(1u << 24);
    };
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            image->SetRGBFT(x, y, 1.1f * next() - 0.05f, next(), float((x + 2 * y) % 13) / 12.0f, 0.25f * next(),
                            float(y % 5) / 5.0f);
    image->SetPremultiplied(true);
    return image;
}

struct Case
{
    const char* name;
    unsigned bits;
    bool alpha;
    bool grey;
    unsigned dither;
};

/// A fresh dither handler each time: it carries state through a write.
qel_base::ImageWriteOptions OptionsOf(const Case& c, unsigned width)
{
    return qeltest::LayoutWriteOptions(c.bits, c.alpha, c.grey, c.dither, width);
}

/// The file of an ahead writer converting `aheadRows` rows ahead, fed in
/// the steps given (row ends), then finished; rows below `markedFinal` are
/// said to be final before the first step.
std::string AheadFile(const qeltest::TempDir& dir, const Case& c, const Image& image, unsigned aheadRows,
                      const std::vector<unsigned>& steps, unsigned markedFinal = 0)
{
    std::unique_ptr<AheadImageWriter> writer =
        qel_base::Png::CreateAheadWriter(&image, OptionsOf(c, image.GetWidth()), aheadRows);
    writer->MarkFinalBelow(markedFinal);
    for (unsigned end : steps)
        writer->EncodeRowsBelow(end);
    const std::string path = dir.file("ahead-" + std::to_string(aheadRows));
    {
        qel_base::OStream out(0);
        if (!out.Open(qel_base::ConvertASCIIToUCS2(path)))
            throw std::runtime_error("cannot create " + path);
        writer->Finish(&out);
    }
    return qeltest::ReadFile(path);
}

std::string WholeFile(const qeltest::TempDir& dir, const Case& c, const Image& image)
{
    qeltest::WriteImageFile(Image::PNG, dir.file("whole"), image, OptionsOf(c, image.GetWidth()));
    return qeltest::ReadFile(dir.file("whole"));
}

/// The bytes before the first IDAT chunk: the header, with its time stamp.
std::string HeaderOf(const std::string& file)
{
    return file.substr(0, file.find("IDAT"));
}

TEST(PngConversionAhead, WritesTheFileOfTheConversionOnTheCompressingThread)
{
    const std::unique_ptr<Image> image = NoisyImage(67, 41); // taller than every ring below
    const Case cases[] = {
        {"8 bits", 8, false, false, 0},
        {"8 bits with alpha", 8, true, false, 0},
        {"5 bits", 5, false, false, 0},
        {"12 bits with alpha", 12, true, false, 0},
        {"16 bits", 16, false, false, 0},
        {"16 bits with alpha", 16, true, false, 0},
        {"grey", 8, false, true, 0},
        {"grey with alpha", 8, true, true, 0},
        {"one-row diffusion", 8, false, false, 1},
        {"two-row diffusion with alpha", 8, true, false, 2},
        {"Floyd-Steinberg", 8, false, false, 3},
        {"Floyd-Steinberg grey", 8, false, true, 3},
        {"Floyd-Steinberg 6 bits with alpha", 6, true, false, 3},
        {"ordered dither", 8, false, false, 6},
    };
    const std::vector<unsigned> inSteps = {1, 2, 9, 9, 30};
    const std::vector<unsigned> atFinish = {};
    qeltest::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int attempt = 0;; ++attempt)
        {
            ASSERT_LT(attempt, 3) << "no two writes within one second";
            const std::string reference = AheadFile(dir, c, *image, 0, inSteps);
            const std::string files[] = {
                AheadFile(dir, c, *image, 8, inSteps),
                AheadFile(dir, c, *image, 8, atFinish),
                AheadFile(dir, c, *image, 1, inSteps),
                AheadFile(dir, c, *image, 3, {41}),
                AheadFile(dir, c, *image, 3, {8, 16, 24}, 41),
                WholeFile(dir, c, *image),
            };
            bool sameSecond = true;
            for (const std::string& f : files)
                sameSecond = sameSecond && HeaderOf(f) == HeaderOf(reference);
            if (!sameSecond)
                continue; // a second began in between
            ASSERT_GT(reference.size(), 100u);
            for (const std::string& f : files)
                EXPECT_TRUE(f == reference);
            break;
        }
    }
}

std::string ErrorOf(const std::function<void()>& write)
{
    try
    {
        write();
    }
    catch (const qel_base::Exception& e)
    {
        return e.what();
    }
    return "";
}

TEST(PngConversionAhead, AConversionErrorIsTheOneOfTheConversionOnTheCompressingThread)
{
    // A two-row diffusion made for a narrower image refuses the first row.
    const std::unique_ptr<Image> image = NoisyImage(37, 29);
    qel_base::ImageWriteOptions options = OptionsOf({"", 8, false, false, 0}, 37);
    auto encodeAll = [&](unsigned aheadRows)
    {
        return ErrorOf(
            [&]
            {
                options.dither = qel_base::GetDitherHandler(2, 4);
                qel_base::Png::CreateAheadWriter(image.get(), options, aheadRows)->EncodeRowsBelow(29);
            });
    };
    const std::string reference = encodeAll(0);
    EXPECT_NE(reference, "");
    EXPECT_EQ(encodeAll(1), reference);
    EXPECT_EQ(encodeAll(8), reference);
    qeltest::TempDir dir;
    options.dither = qel_base::GetDitherHandler(2, 4);
    EXPECT_EQ(ErrorOf([&] { qeltest::WriteImageFile(Image::PNG, dir.file("whole"), *image, options); }), reference);
}

TEST(PngConversionAhead, AStreamThatFailsDuringTheRowsStopsTheWrite)
{
    // The file may not grow beyond the header and the first chunks of image
    // data: the library's row call fails while rows are converted ahead.
    const std::unique_ptr<Image> image = NoisyImage(300, 200);
    const qel_base::ImageWriteOptions options = OptionsOf({"", 8, false, false, 3}, 300);
    qeltest::TempDir dir;
    const qeltest::FileSizeLimit limit(20000);
    {
        qel_base::OStream out(0);
        ASSERT_TRUE(out.Open(qel_base::ConvertASCIIToUCS2(dir.file("whole"))));
        EXPECT_EQ(ErrorOf([&] { Image::Write(Image::PNG, &out, image.get(), options); }), "Cannot write PNG data");
    }
    qel_base::OStream out(0);
    ASSERT_TRUE(out.Open(qel_base::ConvertASCIIToUCS2(dir.file("ahead"))));
    std::unique_ptr<AheadImageWriter> writer = qel_base::Png::CreateAheadWriter(image.get(), options, 8);
    writer->EncodeRowsBelow(50);
    EXPECT_EQ(ErrorOf([&] { writer->Finish(&out); }), "Cannot write PNG data");
}

TEST(PngConversionAhead, AWriterCanBeDroppedHalfWay)
{
    const std::unique_ptr<Image> image = NoisyImage(50, 40);
    for (unsigned rows : {0u, 1u, 7u, 25u})
        for (unsigned aheadRows : {1u, 3u, 8u})
        {
            std::unique_ptr<AheadImageWriter> writer =
                qel_base::Png::CreateAheadWriter(image.get(), OptionsOf({"", 8, false, false, 3}, 50), aheadRows);
            writer->EncodeRowsBelow(rows);
            EXPECT_EQ(writer->RowsEncoded(), rows);
        }
}

} // namespace
