// Writers that encode an image's rows ahead of writing its file: the file
// is byte for byte the one the whole write makes at the moment Finish is
// called, for every format that has one, and formats without one have none.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/image/encoding.h"
#include "base/image/image.h"
#include "image_files.h"

namespace
{

using qel_base::AheadImageWriter;
using qel_base::Image;

/// An output image with colours beyond 0..1, filter and transmit, so that
/// gamma, clipping, alpha and dither all matter.
std::unique_ptr<Image> TestImage(unsigned width, unsigned height)
{
    std::unique_ptr<Image> image(Image::Create(width, height, 0, 64));
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            image->SetRGBFT(x, y, float((x * 7 + y * 3) % 23) / 20.0f, float((x * y) % 17) / 16.0f,
                            float((x + 2 * y) % 13) / 12.0f - 0.05f, float(x % 3) / 4.0f, float(y % 5) / 5.0f);
    image->SetPremultiplied(true);
    return image;
}

struct Case
{
    const char* name;
    Image::FileFormat format;
    unsigned bits;
    bool alpha;
    bool grey;
    unsigned dither;
};

qel_base::ImageWriteOptions OptionsOf(const Case& c, unsigned width)
{
    return qeltest::LayoutWriteOptions(c.bits, c.alpha, c.grey, c.dither, width);
}

/// The whole write's file, and the ahead writer's when Finish follows it at
/// once; retried until both fall within one second of the clock.
void ExpectSameFile(const Case& c, const Image& image, unsigned firstBatch, std::chrono::milliseconds pause)
{
    qeltest::TempDir dir;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        std::unique_ptr<AheadImageWriter> writer = AheadImageWriter::Create(c.format, &image, OptionsOf(c, image.GetWidth()));
        ASSERT_NE(writer, nullptr) << c.name;
        writer->EncodeRowsBelow(firstBatch);
        EXPECT_EQ(writer->RowsEncoded(), std::min(firstBatch, image.GetHeight())) << c.name;
        writer->EncodeRowsBelow(firstBatch + 1);
        std::this_thread::sleep_for(pause);

        qeltest::WriteImageFile(c.format, dir.file("before"), image, OptionsOf(c, image.GetWidth()));
        {
            qel_base::OStream out(0);
            ASSERT_TRUE(out.Open(qel_base::ConvertASCIIToUCS2(dir.file("ahead"))));
            writer->Finish(&out);
        }
        qeltest::WriteImageFile(c.format, dir.file("after"), image, OptionsOf(c, image.GetWidth()));
        const std::string before = qeltest::ReadFile(dir.file("before"));
        if (before != qeltest::ReadFile(dir.file("after")))
            continue; // a second began in between
        EXPECT_EQ(qeltest::ReadFile(dir.file("ahead")), before) << c.name;
        return;
    }
    ADD_FAILURE() << c.name << ": no two writes within one second";
}

TEST(AheadImageWriter, WritesTheFileOfTheWholeWrite)
{
    const std::unique_ptr<Image> image = TestImage(37, 29);
    const Case cases[] = {
        {"PNG 8 bits", Image::PNG, 8, false, false, 0},
        {"PNG 5 bits with alpha", Image::PNG, 5, true, false, 0},
        {"PNG 12 bits", Image::PNG, 12, false, false, 0},
        {"PNG 16 bits with alpha", Image::PNG, 16, true, false, 0},
        {"PNG grey", Image::PNG, 8, false, true, 0},
        {"PNG grey with alpha", Image::PNG, 8, true, true, 0},
        {"PNG Floyd-Steinberg dither", Image::PNG, 8, false, false, 3},
        {"PNG ordered dither with alpha", Image::PNG, 6, true, false, 2},
        {"PPM 8 bits", Image::PPM, 8, false, false, 0},
        {"PPM 16 bits", Image::PPM, 16, false, false, 0},
        {"PPM grey", Image::PPM, 8, false, true, 0},
        {"PPM dither", Image::PPM, 7, false, false, 3},
    };
    for (const Case& c : cases)
        ExpectSameFile(c, *image, 11, std::chrono::milliseconds(0));
}

TEST(AheadImageWriter, StampsTheTimeOfFinishNotOfTheRowsEncoding)
{
    // Finish comes more than a second after the rows were encoded: the
    // header (tIME and the render date) must still be that of Finish.
    const std::unique_ptr<Image> image = TestImage(9, 5);
    ExpectSameFile({"PNG", Image::PNG, 8, false, false, 0}, *image, 5, std::chrono::milliseconds(1100));
    ExpectSameFile({"PPM", Image::PPM, 8, false, false, 0}, *image, 5, std::chrono::milliseconds(1100));
}

TEST(AheadImageWriter, OnlyFormatsWhoseRowsGoInOrderHaveOne)
{
    const std::unique_ptr<Image> image = TestImage(4, 4);
    const qel_base::ImageWriteOptions options = OptionsOf({"", Image::PNG, 8, false, false, 0}, 4);
    for (Image::FileFormat format : {Image::TGA, Image::BMP, Image::JPEG, Image::EXR, Image::HDR, Image::SYS})
        EXPECT_EQ(AheadImageWriter::Create(format, image.get(), options), nullptr) << int(format);
    EXPECT_EQ(AheadImageWriter::Create(Image::PNG, nullptr, options), nullptr);
}

TEST(AheadImageWriter, AFailedStreamIsTheWholeWritesError)
{
    const std::unique_ptr<Image> image = TestImage(6, 6);
    for (Image::FileFormat format : {Image::PNG, Image::PPM})
    {
        const qel_base::ImageWriteOptions options = OptionsOf({"", format, 8, false, false, 0}, 6);
        std::string whole, ahead;
        qel_base::OStream closed(0);
        try
        {
            Image::Write(format, &closed, image.get(), options);
        }
        catch (const qel_base::Exception& e)
        {
            whole = e.what();
        }
        std::unique_ptr<AheadImageWriter> writer = AheadImageWriter::Create(format, image.get(), options);
        ASSERT_NE(writer, nullptr);
        try
        {
            writer->Finish(&closed);
        }
        catch (const qel_base::Exception& e)
        {
            ahead = e.what();
        }
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(ahead, whole);
    }
}

} // namespace
