// JPEG reader and writer: reference decodes, layouts and gamma, truncated
// and damaged files, markers, components, quality and failed streams.
#include "base/image/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "image_files.h"

using namespace qel_base;

namespace
{

/// The markers of a JPEG file up to its first scan: code, offset, and the
/// segment's data.
struct Segment
{
    int marker;
    // Position of the marker's 0xFF byte, so fields can be patched in the file relative to it.
    std::size_t offset;
    // What follows the two length bytes.
    std::string data;
};

std::vector<Segment> SegmentsOf(const std::string& jpeg)
{
    std::vector<Segment> out;
    // A JPEG file starts with the two-byte marker FF D8, which has no length field, so the walk
    // begins after it.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && (unsigned char)jpeg[at] == 0xFF)
    {
        const int marker = (unsigned char)jpeg[at + 1];
        // The length is big-endian and counts its own two bytes but not the marker. A length field
        // of 00 10 means 16, so 14 bytes of data, and the next marker is 2 + 16 = 18 bytes on.
        const std::size_t length = (std::size_t((unsigned char)jpeg[at + 2]) << 8) | (unsigned char)jpeg[at + 3];
        out.push_back(Segment{marker, at, jpeg.substr(at + 4, length - 2)});
        // 0xDA starts a scan. Compressed data without length fields follows it, so the walk cannot
        // go on; the scan's header is kept as the last segment.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return out;
}

/// A test picture with smooth areas and edges.
std::unique_ptr<Image> Picture(Image::PixelFormat format, unsigned width, unsigned height)
{
    std::unique_ptr<Image> im(Image::Create(width, height, format));
    // Red rises with x and green with y, while blue switches between 40 and 200 in squares of 8
    // pixels, the size of a JPEG block. All values are unsigned, which picks the integer SetRGB
    // with 255 as full scale: in a picture 16 wide, x = 8 gives red 127.
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            im->SetRGB(x, y, (x * 255) / width, (y * 255) / height, (x / 8 + y / 8) % 2 == 0 ? 40u : 200u);
    return im;
}

std::string WriteJpeg(const Image& image, unsigned quality = 90)
{
    qeltest::TempDir dir;
    const std::string path = dir.file("out.jpg");
    ImageWriteOptions o = qeltest::NeutralWriteOptions();
    // For JPEG the compression option carries the quality. The neutral gammas keep the pixel
    // values as they are, so that differences after reading come from JPEG coding alone.
    o.compression = std::uint8_t(quality);
    qeltest::WriteImageFile(Image::JPEG, path, image, o);
    return qeltest::ReadFile(path);
}

/// A 4-component (CMYK) JPEG, made with the library itself.
std::string CmykJpeg()
{
    qeltest::TempDir dir;
    const std::string path = dir.file("cmyk.jpg");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before jpeg_create_compress, which already reports its
    // own errors through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults are chosen from in_color_space, so the colour space must be set before this
    // call.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(8 * 4, 100);
    for (int y = 0; y < 8; ++y)
    {
        // The library takes an array of row pointers; a single one is passed, and the same row of
        // samples serves for all eight lines.
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Closing comes after jpeg_finish_compress, which writes out the rest of the data, and before
    // the file is read back, since stdio may still hold bytes in its buffer.
    std::fclose(f);
    return qeltest::ReadFile(path);
}

} // namespace

TEST(JpegRead, AgreesWithTheReferenceDecodes)
{
    const std::string jpeg = qeltest::ImageDataDir("jpeg");
    // A failed read is reported here but does not stop the test, so each use below first asserts
    // that there is an image.
    auto read = [](const std::string& path)
    {
        qeltest::ReadResult r = qeltest::ReadImageFile(Image::JPEG, path);
        EXPECT_FALSE(r.failed) << path << ": " << r.message;
        return r;
    };
    // The library's own test picture and its decode, made with other
    // decoding settings (the two differ by at most three levels).
    const qeltest::ReadResult orig = read(jpeg + "/ijg/testorig.jpg");
    const qeltest::ReadResult ppm =
        qeltest::ReadImageFile(Image::PPM, qeltest::ImageDataDir("pnm") + "/ijg/testorig.ppm");
    ASSERT_TRUE(orig.image && ppm.image);
    // Three levels of 255, and a little more so that float rounding does not fail a difference of
    // exactly three.
    qeltest::ExpectSamePixels(*orig.image, *ppm.image, 3.0f / 255 + 1e-6f, "testorig");
    // One set of coefficients coded in several ways decodes alike.
    for (const auto& group : std::vector<std::vector<std::string>>{
             {"/ijg/testimgint.jpg", "/ijg/testimgari.jpg"},
             {"/wuffs/peacock.default.jpeg", "/wuffs/peacock.optimize.jpeg", "/wuffs/peacock.progressive.jpeg"}})
    {
        const qeltest::ReadResult first = read(jpeg + group[0]);
        for (std::size_t i = 1; i < group.size(); ++i)
        {
            const qeltest::ReadResult other = read(jpeg + group[i]);
            ASSERT_TRUE(first.image && other.image);
            // No tolerance at all: the files of a group differ only in how the coefficients are
            // packed, and that step loses nothing.
            qeltest::ExpectSamePixels(*first.image, *other.image, 0.0f, group[i]);
        }
    }
}

TEST(JpegRead, LayoutAndGamma)
{
    const std::string grey = WriteJpeg(*Picture(Image::Gray8, 16, 16));
    const std::string colour = WriteJpeg(*Picture(Image::RGB8, 16, 16));
    ImageReadOptions none;
    ImageReadOptions srgb;
    srgb.adjustGamma = true;
    srgb.sceneGamma = NeutralGammaCurve::Instance();
    // Copied after adjustGamma and the scene gamma are set, so the two option sets differ only in
    // the assumed file gamma. Without one, the reader takes the file to be sRGB.
    ImageReadOptions assumed = srgb;
    assumed.assumedFileGamma = PowerLawGammaCurve::FromDecodingGamma(1.8f);
    struct Case
    {
        const char* what;
        // Points at one of the two strings above; the loop compares this address to choose the
        // matching plain read.
        const std::string* file;
        const ImageReadOptions* options;
        Image::PixelFormat format;
        // Empty where the stored values should come back undecoded.
        SharedGammaCurve decodedWith;
    };
    const Case cases[] = {
        {"grey without gamma", &grey, &none, Image::Gray8, SharedGammaCurve()},
        {"grey, sRGB assumed", &grey, &srgb, Image::NonlinearGray8, SRGBGammaCurve::Instance()},
        {"colour without gamma", &colour, &none, Image::RGB8, SharedGammaCurve()},
        {"colour with an assumed gamma", &colour, &assumed, Image::NonlinearRGB8, assumed.assumedFileGamma},
    };
    // Reads with default options give the stored values. The expected result of each case is
    // computed from these by the case's curve, so the loss in JPEG coding does not matter.
    const qeltest::ReadResult plainGrey = qeltest::ReadImageBytes(Image::JPEG, grey);
    const qeltest::ReadResult plainColour = qeltest::ReadImageBytes(Image::JPEG, colour);
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::JPEG, *c.file, *c.options);
        ASSERT_FALSE(r.failed) << c.what << ": " << r.message;
        EXPECT_EQ(r.image->GetImageDataType(), c.format) << c.what;
        const Image& plain = c.file == &grey ? *plainGrey.image : *plainColour.image;
        float v[3], p[3];
        r.image->GetRGB(5, 9, v[0], v[1], v[2]);
        plain.GetRGB(5, 9, p[0], p[1], p[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(v[k], GammaCurve::DecodeValue(c.decodedWith, p[k])) << c.what;
    }
}

TEST(JpegRead, RefusesDamagedAndUnsupportedFiles)
{
    const std::string whole = WriteJpeg(*Picture(Image::RGB8, 64, 48));
    const std::vector<Segment> segments = SegmentsOf(whole);
    ASSERT_FALSE(segments.empty());
    // Where the first scan's data starts.
    const std::size_t scan = segments.back().offset + 2 + 2 + segments.back().data.size();
    // Lengths 0, 1 and 40 and a cut right at the scan's start leave no picture data, and there
    // only the error code is fixed. Longer cuts lose part of the picture data and must give
    // exactly the premature end message.
    for (std::size_t length :
         {std::size_t(0), std::size_t(1), std::size_t(40), scan, scan + 30, whole.size() / 2, whole.size() - 10})
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::JPEG, whole.substr(0, length));
        ASSERT_TRUE(r.failed) << length;
        EXPECT_EQ(r.code, ErrFileAccess) << length;
        EXPECT_FALSE(r.message.empty()) << length;
        if (length > scan)
        {
            EXPECT_EQ(r.message, "Premature end of JPEG file") << length;
        }
    }
    // A header that claims far more blocks than the file can hold is refused
    // before any image storage is made.
    std::string huge = whole;
    const auto sof = std::find_if(segments.begin(), segments.end(), [](const Segment& g) { return g.marker == 0xC0; });
    ASSERT_NE(sof, segments.end());
    // The frame header has two marker bytes, two length bytes and one byte of sample precision, so
    // height is at offsets 5 and 6 and width at 7 and 8. Each pair becomes 0xF0F0 = 61680.
    for (std::size_t i = 5; i < 9; ++i)
        huge[sof->offset + i] = char(0xF0); // height and width 61680
    EXPECT_EQ(qeltest::ReadImageBytes(Image::JPEG, huge).message, "Premature end of JPEG file");
    // A file that lacks only its end marker has every pixel.
    EXPECT_FALSE(qeltest::ReadImageBytes(Image::JPEG, whole.substr(0, whole.size() - 2)).failed);
    EXPECT_EQ(qeltest::ReadImageBytes(Image::JPEG, CmykJpeg()).message, "Unsupported color format in JPEG image");
    // The message names the first two bytes of the file: 0x47 and 0x49 are the letters G and I.
    EXPECT_EQ(qeltest::ReadImageBytes(Image::JPEG, "GIF89a...").message, "Not a JPEG file: starts with 0x47 0x49");
}

TEST(JpegRead, SkipsLongMarkers)
{
    // An application marker longer than the reader's buffer is skipped.
    const std::string whole = WriteJpeg(*Picture(Image::RGB8, 16, 16));
    // The new segment goes right after the two-byte start marker, which must stay first; the rest
    // of the file follows from offset 2.
    std::string padded = whole.substr(0, 2) + "\xFF\xEF";
    // The length field counts itself: 5000 bytes of data and 2 for the length. With 5000 here the
    // reader would look for the next marker two bytes too early.
    qeltest::PutBE16(padded, 5002);
    padded += std::string(5000, 'x') + whole.substr(2);
    const qeltest::ReadResult a = qeltest::ReadImageBytes(Image::JPEG, whole);
    const qeltest::ReadResult b = qeltest::ReadImageBytes(Image::JPEG, padded);
    ASSERT_FALSE(b.failed) << b.message;
    qeltest::ExpectSamePixels(*a.image, *b.image, 0.0f, "padded");
}

TEST(JpegWrite, ComponentsCommentQualityAndRoundTrip)
{
    std::unique_ptr<Image> grey = Picture(Image::Gray8, 32, 24);
    std::unique_ptr<Image> colour = Picture(Image::RGB8, 32, 24);
    ImageWriteOptions greyOutput = qeltest::NeutralWriteOptions();
    greyOutput.grayscaleOutput = true; // decides nothing: the image does
    for (const Image* image : {grey.get(), colour.get()})
    {
        const std::string file = WriteJpeg(*image, 100);
        const std::vector<Segment> s = SegmentsOf(file);
        // Asserted, because s[0] and s[1] are read without further checks.
        ASSERT_GE(s.size(), 4u);
        EXPECT_EQ(s[0].marker, 0xE0); // JFIF
        EXPECT_EQ(s[1].marker, 0xFE); // then the comment, before tables and image data
        // rfind with position 0 can only match at the very start, so this tests the prefix.
        EXPECT_EQ(s[1].data.rfind("Render Date: ", 0), 0u);
        EXPECT_NE(s[1].data.find("Z\nSoftware: Qelvyne "), std::string::npos);
        EXPECT_NE(s[1].data.find("\nPlatform: "), std::string::npos);
        EXPECT_NE(s[1].data.find("\nCompiler: "), std::string::npos);
        EXPECT_EQ(s[1].data.back(), '\n');
        const auto sof = std::find_if(s.begin(), s.end(), [](const Segment& g) { return g.marker == 0xC0; });
        ASSERT_NE(sof, s.end()); // baseline
        // The frame header's data is one byte of precision, two of height, two of width, and then
        // the component count at index 5. Three bytes for each component follow from index 6: its
        // id, its sampling factors and its table number. The factors of the second component are
        // therefore at 6 + 3 + 1 = 10.
        const unsigned components = (unsigned char)sof->data[5];
        EXPECT_EQ(components, image->IsGray() ? 1u : 3u);
        for (unsigned c = 0; c < components; ++c)
            EXPECT_EQ((unsigned char)sof->data[6 + 3 * c + 1], 0x11u) << c; // no subsampling

        const qeltest::ReadResult back = qeltest::ReadImageBytes(Image::JPEG, file);
        ASSERT_FALSE(back.failed) << back.message;
        // Colour gets a wider tolerance than grey because it also goes through the conversion to
        // luma and chroma and back, which rounds again.
        qeltest::ExpectSamePixels(*image, *back.image, (image->IsGray() ? 2.0f : 6.0f) / 255, "round trip", false);
    }
    qeltest::TempDir dir;
    qeltest::WriteImageFile(Image::JPEG, dir.file("c.jpg"), *colour, greyOutput);
    EXPECT_FALSE(qeltest::ReadImageFile(Image::JPEG, dir.file("c.jpg")).image->IsGray());

    // Quality: 0 and 1 stand for 85.
    auto tables = [&](unsigned quality)
    {
        std::string dqt;
        // Quality takes effect by scaling the quantisation tables, which are in the 0xDB segments.
        // Equal tables therefore show that two quality settings are treated alike without
        // comparing pixels. Quality 2 is taken as it stands, so its tables differ from those of
        // 85.
        for (const Segment& g : SegmentsOf(WriteJpeg(*colour, quality)))
            if (g.marker == 0xDB)
                dqt += g.data;
        return dqt;
    };
    EXPECT_EQ(tables(0), tables(85));
    EXPECT_EQ(tables(1), tables(85));
    EXPECT_NE(tables(2), tables(85));
}

TEST(JpegWrite, AFailedStreamIsAnError)
{
    struct Case
    {
        unsigned size;
        const char* function;
        const char* message;
    };
    // The size decides where the failure appears. The 8 by 8 picture fits the output buffer, so
    // nothing is written until the final flush; the 256 by 256 one fills the buffer earlier and
    // fails while data is still being produced.
    const Case cases[] = {
        {8, "qel_base::Jpeg::write_term_destination", "Failed to write final JPEG data block to disk"},
        {256, "qel_base::Jpeg::write_empty_output_buffer", "Failed to write JPEG data to disk"},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> image = Picture(Image::RGB8, c.size, c.size);
        // Never opened, so writing to it fails.
        OStream closed(0);
        try
        {
            Image::Write(Image::JPEG, &closed, image.get(), qeltest::NeutralWriteOptions());
            ADD_FAILURE() << "a failed stream was written";
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.code(), ErrFileAccess);
            EXPECT_STREQ(e.function(), c.function);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(JpegRead, ThirdPartyFilesAreReadOrRefusedCleanly)
{
    std::vector<std::string> files = qeltest::FilesBelow(qeltest::ImageDataDir("jpeg"));
    const std::string shared = qeltest::SharedImageDir("jpeg");
    for (const char* folder : {"/mozilla", "/imagetestsuite"})
        for (const std::string& f : qeltest::FilesBelow(shared + folder))
            files.push_back(f);
    // 12-bit samples, CMYK, PNG data, truncated and damaged files.
    const std::vector<std::string> refused = {"monkey12.jpg",
                                              "jpg-cmyk-1.jpg",
                                              "jpg-size-6x6.jpg",
                                              "peacock.default.truncated.jpeg",
                                              "derive-huffman-codes-overflow.jpg",
                                              "empty.jpg",
                                              "invalid-dimensions.jpg",
                                              "missing-sof.jpg",
                                              "missing-sos.jpg",
                                              "null_height.jpg",
                                              "2183d39878e734cf79b62428b02fafb5.jpg",
                                              "28968137f4fc75fbf56f16d7a7a8551a.jpg",
                                              "8e5e74dbf9b68a322fbb9512db837329.jpg"};
    unsigned read = 0;
    for (const std::string& file : files)
    {
        if (qeltest::EndsWith(file, ".md"))
            continue;
        // A read that does not finish within the default 30 seconds ends the whole test program,
        // since the thread cannot be stopped.
        const qeltest::ReadResult r = qeltest::ReadWithTimeLimit(Image::JPEG, file);
        const bool mustRefuse = std::any_of(refused.begin(), refused.end(),
                                            [&](const std::string& n) { return qeltest::EndsWith(file, n); });
        // The code is checked on every failure, also for the one file that may go either way.
        if (r.failed)
            EXPECT_EQ(r.code, ErrFileAccess) << file;
        else
            ++read;
        // A fuzzed file whose damage the library decodes around may go either way.
        if (!qeltest::EndsWith(file, "dc-predictor-overflow.jpg"))
        {
            EXPECT_EQ(r.failed, mustRefuse) << file << ": " << r.message;
        }
    }
    // Without this the test would pass when no test data was found or when nothing could be read.
    EXPECT_GT(read, 0u);
    if (shared.empty())
        std::printf("shared test data absent: the mozilla and imagetestsuite files were not read\n");
}
