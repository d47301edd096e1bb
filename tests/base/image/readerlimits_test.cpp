// The limits every image reader keeps to: the pixel-count limit, applied by
// each format's reader at its exact boundary, and small files whose headers
// claim huge pictures, refused before any storage is made for them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/readersupport.h"
#include "image_files.h"

using namespace qel_base;

namespace
{

/// Sets the pixel limit for one test and restores the default after it.
class PixelLimit
{
public:
    // The limit is static and shared by all readers, so only one such object should be alive at a
    // time.
    explicit PixelLimit(std::uint64_t pixels) { ImageReaderSupport::SetMaxPixels(pixels); }
    // Runs also when an ASSERT leaves the test early, so later tests start from the default, which
    // is what 0 selects.
    ~PixelLimit() { ImageReaderSupport::SetMaxPixels(0); }
    void Set(std::uint64_t pixels) { ImageReaderSupport::SetMaxPixels(pixels); }
};

// Has to match the readers' wording exactly, since the tests compare whole messages.
std::string LimitMessage(const char* format, unsigned width, unsigned height, std::uint64_t limit)
{
    return std::string(format) + " image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than the limit of " + std::to_string(limit) + " pixels";
}

/// A little-endian grey 8-bit TIFF whose directory says `width` x `height`
/// and the given compression, in strips of equal height whose byte counts
/// are `stripBytes`; the file holds `data` where the strips begin.
std::string GreyTiff(std::uint32_t width, std::uint32_t height, unsigned compression,
                     const std::vector<std::uint32_t>& stripBytes, const std::string& data)
{
    // The fields are written out one by one as 2 + 2 + 4 + 4 = 12 bytes, the size of a TIFF
    // directory entry.
    struct Entry
    {
        unsigned tag, type;
        std::uint32_t count, value;
    };
    // There must be at least one strip: the count is a divisor below, and the first element is
    // read when it is one.
    const std::uint32_t strips = std::uint32_t(stripBytes.size());
    // Header, entry count, nine entries and the link to the next directory: 8 + 2 + 108 + 4 = 122.
    const std::uint32_t dataOffset = 8 + 2 + 9 * 12 + 4;
    // More than one strip: the two arrays follow the data.
    const std::uint32_t offsets = dataOffset + std::uint32_t(data.size());
    // With two strips and 64 bytes of data the offsets array starts at 186 and the counts array at
    // 194.
    const std::uint32_t counts = offsets + 4 * strips;
    // Tags are in ascending order, as TIFF requires. A single strip's offset and byte count fit in
    // the entry itself; with more strips the entry holds the position of the array instead. Rows
    // per strip round up, so a height of 60000 in two strips gives 30000.
    const Entry entries[9] = {{256, 4, 1, width},
                              {257, 4, 1, height},
                              {258, 3, 1, 8},
                              {259, 3, 1, compression},
                              {262, 3, 1, 1},
                              {273, 4, strips, strips == 1 ? dataOffset : offsets},
                              {277, 3, 1, 1},
                              {278, 4, 1, (height - 1) / strips + 1},
                              {279, 4, strips, strips == 1 ? stripBytes[0] : counts}};
    std::string s = "II*";
    // Appended separately because a zero inside the literal would end it.
    s += '\0';
    qeltest::PutLE32(s, 8);
    qeltest::PutLE16(s, 9);
    for (const Entry& e : entries)
    {
        qeltest::PutLE16(s, e.tag);
        qeltest::PutLE16(s, e.type);
        qeltest::PutLE32(s, e.count);
        qeltest::PutLE32(s, e.value); // a SHORT sits in the low half
    }
    // A zero link marks this directory as the last.
    qeltest::PutLE32(s, 0);
    s += data;
    if (strips > 1)
    {
        // Offsets follow from the claimed lengths, not from the data present. Two strips of 32
        // bytes start at 122 and 154 and end at 186, just where 64 bytes of data end.
        std::uint32_t at = dataOffset;
        for (std::uint32_t bytes : stripBytes)
        {
            qeltest::PutLE32(s, at);
            at += bytes;
        }
        for (std::uint32_t bytes : stripBytes)
            qeltest::PutLE32(s, bytes);
    }
    return s;
}

/// A one-pixel EXR written by the writer.
std::string OnePixelExr()
{
    // The folder lives until the function returns, by which time the file's bytes have been read
    // into the result.
    qeltest::TempDir dir;
    std::unique_ptr<Image> one(Image::Create(1, 1, Image::RGBFTFloat));
    qeltest::WriteImageFile(Image::EXR, dir.file("one.exr"), *one, qeltest::NeutralWriteOptions());
    return qeltest::ReadFile(dir.file("one.exr"));
}

/// `bytes` with `value` in place of the attribute value (or, when `sizeOnly`,
/// the 4-byte size) that follows `key`, the attribute's name and type.
std::string Patched(std::string bytes, const std::string& key, const std::string& value, bool sizeOnly = false)
{
    // The key contains zero bytes, so callers pass it as a string of explicit length. It must
    // include the zero after the type name, because the size field follows directly.
    const std::size_t at = bytes.find(key);
    // An ASSERT cannot be used here, as it needs a function that returns void.
    EXPECT_NE(at, std::string::npos) << key;
    // Overwrites as many bytes as it inserts, so the file keeps its length and the positions of
    // all later data. Four bytes of size are skipped to reach the value.
    bytes.replace(at + key.size() + (sizeOnly ? 0 : 4), value.size(), value);
    return bytes;
}

/// The one-pixel EXR with its data window changed to (0, 0) to (maxX, maxY).
std::string ExrWithWindow(std::int32_t maxX, std::int32_t maxY)
{
    // The four integers are the minimum x and y, then the maximum x and y. The bounds are
    // inclusive, so a maxX of 299999999 means a width of 300000000.
    std::string window;
    qeltest::PutLE32(window, 0);
    qeltest::PutLE32(window, 0);
    qeltest::PutLE32(window, std::uint32_t(maxX));
    qeltest::PutLE32(window, std::uint32_t(maxY));
    return Patched(OnePixelExr(), std::string("dataWindow\0box2i\0", 17), window);
}

} // namespace

TEST(ImageReaderLimits, EveryReaderHoldsToThePixelLimit)
{
    struct Row
    {
        Image::FileFormat format;
        // The name as the reader's message spells it, which for TGA is "Targa".
        const char* name;
        std::string file;
    };
    // Plain, run-length, interlaced, progressive, tiled and palette forms.
    qeltest::TempDir dir;
    std::unique_ptr<Image> picture(Image::Create(23, 7, Image::RGB8));
    qel_base::ImageWriteOptions rle = qeltest::NeutralWriteOptions();
    rle.compression = 1;
    qeltest::WriteImageFile(Image::TGA, dir.file("rle.tga"), *picture, rle);
    const std::string data = qeltest::DataDir() + "/images/";
    const std::vector<Row> rows = {
        {Image::BMP, "BMP", data + "bmp/bmpsuite/g/rgb24.bmp"},
        {Image::BMP, "BMP", data + "bmp/bmpsuite/g/pal8rle.bmp"},
        {Image::GIF, "GIF", data + "gif/libtiff-test/palette-1c-8b.gif"},
        {Image::IFF, "IFF", data + "iff/iffshow/ref.iff"},
        {Image::JPEG, "JPEG", data + "jpeg/ijg/testorig.jpg"},
        {Image::JPEG, "JPEG", data + "jpeg/wuffs/peacock.progressive.jpeg"},
        {Image::PNG, "PNG", data + "png/pngsuite/basn2c08.png"},
        {Image::PNG, "PNG", data + "png/pngsuite/basi3p08.png"},
        {Image::PPM, "PPM", data + "pnm/ijg/testorig.ppm"},
        {Image::PGM, "PGM", data + "pnm/libtiff-test/minisblack-1c-8b.pgm"},
        {Image::TIFF, "TIFF", data + "tiff/libtiff-test/rgb-3c-8b.tiff"},
        {Image::TIFF, "TIFF", data + "tiff/libtiff-test/palette-1c-8b.tiff"},
        {Image::TIFF, "TIFF", data + "tiff/libtiff-test/quad-tile.jpg.tiff"},
        {Image::EXR, "EXR", data + "exr/openexr-images/TestImages/GrayRampsHorizontal.exr"},
        {Image::EXR, "EXR", data + "exr/openexr-images/MultiResolution/ColorCodedLevels.exr"},
        {Image::HDR, "HDR", data + "hdr/image-rs/rgbr4x4.hdr"},
        {Image::HDR, "HDR", data + "hdr/image-rs/old-rle.hdr"},
        {Image::TGA, "Targa", dir.file("rle.tga")},
    };
    PixelLimit limit(0);
    for (const Row& row : rows)
    {
        // The previous row left its own limit in force, one pixel below its size, so it is lifted
        // before the size of this file is measured.
        limit.Set(0);
        const qeltest::ReadResult whole = qeltest::ReadImageFile(row.format, row.file);
        ASSERT_TRUE(whole.image) << row.file << ": " << whole.message;
        const unsigned w = whole.image->GetWidth(), h = whole.image->GetHeight();
        // Widened before the multiplication, so the product cannot overflow 32 bits.
        const std::uint64_t pixels = std::uint64_t(w) * h;

        // The limit is inclusive: a picture of exactly this many pixels is still read.
        limit.Set(pixels);
        EXPECT_TRUE(qeltest::ReadImageFile(row.format, row.file).image) << row.file;
        // Every picture here needs at least two pixels, because with one the limit would become 0,
        // which selects the default instead.
        limit.Set(pixels - 1);
        const qeltest::ReadResult refused = qeltest::ReadImageFile(row.format, row.file);
        EXPECT_TRUE(refused.failed) << row.file;
        EXPECT_EQ(refused.code, ErrFileAccess) << row.file;
        EXPECT_EQ(refused.message, LimitMessage(row.name, w, h, pixels - 1)) << row.file;
    }
    EXPECT_EQ(ImageReaderSupport::kDefaultMaxPixels, std::uint64_t(16384) * 16384);
}

// Sets no limit of its own and relies on the default of 268435456 pixels being in force.
TEST(ImageReaderLimits, SmallFilesClaimingHugePicturesAreRefused)
{
    struct Row
    {
        const char* what;
        Image::FileFormat format;
        std::string bytes;
        std::string message;
    };
    std::string gif = "GIF89a";
    qeltest::PutLE16(gif, 60000);
    qeltest::PutLE16(gif, 60000);
    // The explicit length keeps the zero bytes. The flag announces a colour table of two entries,
    // the six zeros that follow, and the comma starts the image block.
    gif += std::string("\x80\0\0", 3) + std::string(6, '\0') + ",";
    std::string descriptor;
    // One 32-bit zero covers both the left and the top position.
    qeltest::PutLE32(descriptor, 0);
    qeltest::PutLE16(descriptor, 60000);
    qeltest::PutLE16(descriptor, 60000);
    // Codes are three bits wide here, lowest bits first: clear is 4 and end is 5, so the byte is 4
    // + 5 * 8 = 0x2C. No pixel is ever coded.
    gif += descriptor + std::string("\0\x02\x01\x2C\0;", 6); // the clear code, then the end code

    std::string bmp = "BM";
    qeltest::PutLE32(bmp, 0);
    qeltest::PutLE32(bmp, 0);
    // The pixel data begins after the file header, the information header and two table entries of
    // four bytes, at 62.
    qeltest::PutLE32(bmp, 14 + 40 + 8);
    qeltest::PutLE32(bmp, 40);
    qeltest::PutLE32(bmp, 60000);
    qeltest::PutLE32(bmp, 60000);
    qeltest::PutLE16(bmp, 1);
    qeltest::PutLE16(bmp, 8);
    qeltest::PutLE32(bmp, 1); // RLE8
    // The last five fields of the 40-byte information header, of which 20 bytes are already
    // written.
    bmp += std::string(20, '\0');
    bmp += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8); // two table entries
    bmp += std::string("\0\x01", 2);                 // end of the bitmap

    // In old-style runs a pixel of 1, 1, 1 repeats the one before it, and a second run in
    // succession counts in units of 256. The twelve bytes thus stand for 1 + 255 + 255 * 256 =
    // 65536 pixels, far short of the width claimed.
    const std::string wideHdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 300000000\n" +
                                std::string("\x10\x20\x30\x80\x01\x01\x01\xFF\x01\x01\x01\xFF", 12);

    // Uncompressed data can be judged by the file's length, so those rows expect a length message.
    // A compressed strip that lies within the file cannot, and there the pixel limit decides:
    // 20000 * 20000 is 400000000. The tall EXR also exceeds the limit, but its expected message is
    // the general read error. The patched size bytes are little-endian, 0x6F000000, or 1862270976.
    const std::vector<Row> rows = {
        {"186-byte grey TIFF of 20000 x 20000", Image::TIFF,
         GreyTiff(20000, 20000, 1, {400000000}, std::string(64, 'x')),
         "Cannot read TIFF image: a strip lies beyond the end of the file"},
        {"uncompressed TIFF whose strips fit but not its pixels", Image::TIFF,
         GreyTiff(60000, 60000, 1, {32, 32}, std::string(64, 'x')),
         "Cannot read TIFF image: the file is shorter than its pixel data"},
        {"deflate TIFF with a strip beyond the file", Image::TIFF, GreyTiff(20000, 20000, 8, {100000}, "xy"),
         "Cannot read TIFF image: a strip lies beyond the end of the file"},
        {"deflate TIFF of 20000 x 20000 in the file", Image::TIFF,
         GreyTiff(20000, 20000, 8, {16}, std::string(16, 'x')),
         LimitMessage("TIFF", 20000, 20000, ImageReaderSupport::kDefaultMaxPixels)},
        {"33-byte GIF of 60000 x 60000", Image::GIF, gif,
         LimitMessage("GIF", 60000, 60000, ImageReaderSupport::kDefaultMaxPixels)},
        {"run-length BMP of 60000 x 60000", Image::BMP, bmp,
         LimitMessage("BMP", 60000, 60000, ImageReaderSupport::kDefaultMaxPixels)},
        {"HDR scanline of 300000000 pixels in old-style runs", Image::HDR, wideHdr,
         LimitMessage("HDR", 300000000, 1, ImageReaderSupport::kDefaultMaxPixels)},
        {"EXR of 300000000 x 1", Image::EXR, ExrWithWindow(299999999, 0),
         LimitMessage("EXR", 300000000, 1, ImageReaderSupport::kDefaultMaxPixels)},
        {"EXR whose offset table cannot be in the file", Image::EXR, ExrWithWindow(0, 1 << 30),
         "Error while reading EXR file"},
        {"EXR whose text attribute claims 1.8 GB", Image::EXR,
         Patched(OnePixelExr(), std::string("software\0string\0", 16), std::string("\0\0\0\x6F", 4), true),
         "Error while reading EXR file"},
    };
    for (const Row& row : rows)
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(row.format, row.bytes);
        EXPECT_TRUE(r.failed) << row.what;
        EXPECT_EQ(r.code, ErrFileAccess) << row.what;
        // The exact text shows which check refused the file, not merely that one did.
        EXPECT_EQ(r.message, row.message) << row.what;
    }
    // Ties the size named in the first row to the builder: 122 bytes before the data and 64 of
    // data.
    EXPECT_EQ(GreyTiff(20000, 20000, 1, {400000000}, std::string(64, 'x')).size(), 186u);
}
