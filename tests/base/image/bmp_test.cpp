// BMP reader and writer: layouts built byte by byte, refusals of damaged
// headers and data, the BMP Suite and the written file's layout.
#include "base/image/bmp.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_files.h"

using namespace qel_base;
using qeltest::PutLE16;
using qeltest::PutLE32;

namespace
{

/// A BMP file built field by field.
struct BmpFields
{
    // 12 selects the short header in Build, and anything above 40 is padded with zeros up to that
    // size.
    std::uint32_t headerSize = 40;
    // Width and height are signed so that tests can store negative values: a negative height means
    // rows from the top down, a negative width is an error.
    std::int32_t width = 1;
    std::int32_t height = 1;
    unsigned planes = 1;
    unsigned bits = 24;
    std::uint32_t compression = 0;
    // Written as given and not derived from the table, so the two may disagree. Several layouts
    // below leave it at 0 and still have only two or four entries at 8 or 4 bits.
    std::uint32_t coloursUsed = 0;
    std::vector<std::uint32_t> table; // 0x00RRGGBB
    std::string gap;                  // bytes between the table and the pixels
    std::string pixels;
    // When true, Build computes where the pixels start. When false, dataOffset is stored as it is,
    // which lets a test point into the header.
    bool fixOffset = true;
    std::uint32_t dataOffset = 0;
};

// Lays out the 14-byte file header, the info header, the table, the gap and the pixels in that
// order. With a 40-byte header, two colours and 8 pixel bytes the offset is 14 + 40 + 8 = 62 and
// the file size 70.
std::string Build(const BmpFields& s)
{
    const bool os2 = s.headerSize == 12;
    std::string info;
    PutLE32(info, s.headerSize);
    // The short header is 4 + 2 + 2 + 2 + 2 = 12 bytes. It has no room for compression or a colour
    // count, and only the low 16 bits of width and height are kept.
    if (os2)
    {
        PutLE16(info, unsigned(s.width));
        PutLE16(info, unsigned(s.height));
        PutLE16(info, s.planes);
        PutLE16(info, s.bits);
    }
    else
    {
        PutLE32(info, std::uint32_t(s.width));
        // A negative height is stored in two's complement, so -2 becomes 0xFFFFFFFE.
        PutLE32(info, std::uint32_t(s.height));
        PutLE16(info, s.planes);
        PutLE16(info, s.bits);
        PutLE32(info, s.compression);
        PutLE32(info, std::uint32_t(s.pixels.size()));
        PutLE32(info, 2835);
        PutLE32(info, 2835);
        PutLE32(info, s.coloursUsed);
        PutLE32(info, 0);
        // Sizes below 40 are not cut: a header size of 20 still has 40 bytes behind it, so only
        // the size field is wrong.
        if (s.headerSize > 40)
            info.append(s.headerSize - 40, '\0');
    }
    std::string table;
    // Entries are stored blue first: 0xFF0000 becomes 00 00 FF. The long headers add a zero fourth
    // byte to each entry, the 12-byte header does not.
    for (std::uint32_t c : s.table)
    {
        table += char(c & 0xFF);
        table += char((c >> 8) & 0xFF);
        table += char((c >> 16) & 0xFF);
        if (!os2)
            table += '\0';
    }
    const std::uint32_t offset =
        s.fixOffset ? std::uint32_t(14 + info.size() + table.size() + s.gap.size()) : s.dataOffset;
    std::string file = "BM";
    PutLE32(file, std::uint32_t(14 + info.size() + table.size() + s.gap.size() + s.pixels.size()));
    PutLE32(file, 0);
    PutLE32(file, offset);
    return file + info + table + s.gap + s.pixels;
}

std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += char(v);
    return s;
}

const std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0;

/// Reads with gamma handling off, so values come out as stored.
qeltest::ReadResult ReadBmp(const std::string& bytes)
{
    return qeltest::ReadImageBytes(Image::BMP, bytes);
}

/// The RGB colour of a pixel as 0x00RRGGBB.
std::uint32_t ColourAt(const Image& im, unsigned x, unsigned y)
{
    float r, g, b;
    im.GetRGB(x, y, r, g, b);
    // Adding 0.5 rounds to the nearest step. Without it a value such as 128 / 255 could come back
    // slightly low and be cut to 127.
    return (std::uint32_t(r * 255 + 0.5f) << 16) | (std::uint32_t(g * 255 + 0.5f) << 8) | std::uint32_t(b * 255 + 0.5f);
}

} // namespace

TEST(BmpRead, PixelLayouts)
{
    const std::vector<std::uint32_t> rgbw = {kRed, kGreen, kBlue, kWhite};
    BmpFields pal1; // white then black: bit 0 is white
    pal1.width = 3;
    pal1.bits = 1;
    pal1.table = {kWhite, kBlack};
    pal1.pixels = Bytes({0x40, 0, 0, 0}); // 0 1 0
    BmpFields pal4;
    pal4.width = 3;
    pal4.height = 2;
    pal4.bits = 4;
    pal4.table = rgbw;
    // Each row takes two bytes of nibbles and two of padding. 01 20 gives indices 0 1 2, red green
    // blue, for the bottom row, and 33 30 gives three whites for the top one.
    pal4.pixels = Bytes({0x01, 0x20, 0, 0, 0x33, 0x30, 0, 0}); // bottom row first
    // The pixels start at 14 + 40 + 16 * 4 = 118. A reader that assumed 256 entries would look for
    // them at 1078, far past the end of this 122-byte file.
    BmpFields pal8; // 16 colours used: the table has 16 entries and the pixels follow at once
    pal8.width = 2;
    pal8.bits = 8;
    pal8.coloursUsed = 16;
    pal8.table.assign(16, kBlack);
    pal8.table[15] = kBlue;
    pal8.pixels = Bytes({15, 0, 0, 0});
    // A run, an absolute run past the right edge, end of line, a delta two
    // right and one up, end of bitmap. Pixels not written keep the index
    // nearest to black (blue here).
    BmpFields rle8;
    rle8.width = 4;
    rle8.height = 3;
    rle8.bits = 8;
    rle8.compression = 1;
    rle8.table = rgbw;
    // Bottom row: "2 1" gives two greens, "0 3 2 2 2 0" two blues, a third dropped at the edge,
    // and a pad byte. "0 0" goes to the middle row, where "1 3" writes one white. "0 2 2 1" moves
    // from x 1 to x 3 in the top row, "1 0" writes red there, and "0 1" ends the bitmap.
    rle8.pixels = Bytes({2, 1, 0, 3, 2, 2, 2, 0, 0, 0, 1, 3, 0, 2, 2, 1, 1, 0, 0, 1});
    BmpFields rle4; // run of alternating nibbles, absolute run with its pad, end of bitmap
    rle4.width = 8;
    rle4.bits = 4;
    rle4.compression = 2;
    rle4.table = rgbw;
    // "3 12" alternates the nibbles 1 2 1: green blue green. "0 5" then announces five literal
    // nibbles, 3 0 1 2 3, which fill three bytes and need one pad byte to reach an even count. "0
    // 1" ends the bitmap.
    rle4.pixels = Bytes({3, 0x12, 0, 5, 0x30, 0x12, 0x30, 0, 0, 1});
    BmpFields rgb24; // 2 pixels, 2 padding bytes a row
    rgb24.width = 2;
    rgb24.height = 2;
    // Triples are blue, green, red. The first eight bytes are the bottom row, red and green, and
    // the next eight the top row, blue and red.
    rgb24.pixels = Bytes({0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0});
    BmpFields topDown = rgb24;
    // Same bytes, opposite order: the first stored row, red and green, is now the top one.
    topDown.height = -2;
    BmpFields os2; // 12-byte header, 3-byte table entries
    os2.headerSize = 12;
    os2.width = 2;
    os2.bits = 8;
    os2.table = {kGreen, kRed};
    os2.pixels = Bytes({1, 0, 0, 0});
    BmpFields v5 = pal1; // a 124-byte header and a gap that the data offset skips
    // The pixels start at 14 + 124 + 8 + 7 = 153, after the seven gap bytes. A reader that went
    // straight on from the table would take "garbage" for pixels.
    v5.headerSize = 124;
    v5.gap = "garbage";
    BmpFields rgb24Table = rgb24; // a true-colour file with a colour table of its own
    rgb24Table.coloursUsed = 2;
    // The eight table bytes lie between header and pixels. Reading them as pixels would shift the
    // whole picture, so the colours must equal those of plain rgb24.
    rgb24Table.table = {kBlack, kWhite};

    struct Case
    {
        const char* what;
        BmpFields spec;
        Image::PixelFormat format;
        std::vector<std::uint32_t> rows; // expected colours, top row first
    };
    const Case cases[] = {
        {"1 bit", pal1, Image::ColourMap, {kWhite, kBlack, kWhite}},
        {"4 bits", pal4, Image::ColourMap, {kWhite, kWhite, kWhite, kRed, kGreen, kBlue}},
        {"8 bits, 16 colours", pal8, Image::ColourMap, {kBlue, kBlack}},
        {"RLE8",
         rle8,
         Image::ColourMap,
         {kBlue, kBlue, kBlue, kRed, kWhite, kBlue, kBlue, kBlue, kGreen, kGreen, kBlue, kBlue}},
        {"RLE4", rle4, Image::ColourMap, {kGreen, kBlue, kGreen, kWhite, kRed, kGreen, kBlue, kWhite}},
        {"24 bits", rgb24, Image::RGB8, {kBlue, kRed, kRed, kGreen}},
        {"24 bits top-down", topDown, Image::RGB8, {kRed, kGreen, kBlue, kRed}},
        {"OS/2", os2, Image::ColourMap, {kRed, kGreen}},
        {"124-byte header", v5, Image::ColourMap, {kWhite, kBlack, kWhite}},
        {"24 bits with a colour table", rgb24Table, Image::RGB8, {kBlue, kRed, kRed, kGreen}},
    };
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = ReadBmp(Build(c.spec));
        ASSERT_FALSE(r.failed) << c.what << ": " << r.message;
        const Image& im = *r.image;
        EXPECT_EQ(im.GetImageDataType(), c.format) << c.what;
        // This has to stop the test on a mismatch, since the loops below index the expected
        // colours by the image's own size.
        ASSERT_EQ(std::size_t(im.GetWidth()) * im.GetHeight(), c.rows.size()) << c.what;
        for (unsigned y = 0; y < im.GetHeight(); ++y)
            for (unsigned x = 0; x < im.GetWidth(); ++x)
                EXPECT_EQ(ColourAt(im, x, y), c.rows[y * im.GetWidth() + x]) << c.what << " at " << x << "," << y;
    }
}

TEST(BmpRead, AlphaAndGamma)
{
    BmpFields rgba;
    rgba.bits = 32;
    rgba.width = 2;
    // The order is blue, green, red, alpha, so the second pixel has red 60 and alpha 128.
    rgba.pixels = Bytes({10, 20, 30, 0, 40, 50, 60, 128});
    const qeltest::ReadResult plain = ReadBmp(Build(rgba));
    ASSERT_FALSE(plain.failed) << plain.message;
    EXPECT_EQ(plain.image->GetImageDataType(), Image::RGBA8);
    EXPECT_FALSE(plain.image->IsOpaque()); // a fourth byte of 0 is fully transparent
    float r, g, b, a;
    plain.image->GetRGBA(1, 0, r, g, b, a);
    EXPECT_FLOAT_EQ(r, 60 / 255.0f);
    EXPECT_FLOAT_EQ(a, 128 / 255.0f);

    // With gamma handling the file's values stay encoded in a gamma-encoded
    // layout; a colour table is decoded into linear values.
    ImageReadOptions o;
    o.adjustGamma = true;
    o.sceneGamma = NeutralGammaCurve::Instance();
    const qeltest::ReadResult encoded = qeltest::ReadImageBytes(Image::BMP, Build(rgba), o);
    ASSERT_FALSE(encoded.failed) << encoded.message;
    EXPECT_EQ(encoded.image->GetImageDataType(), Image::NonlinearRGBA8);
    encoded.image->GetRGBA(1, 0, r, g, b, a);
    // The layout stores 60 still encoded, but GetRGBA hands out linear values, so the decoding
    // shows up here.
    EXPECT_FLOAT_EQ(r, SRGBGammaCurve::Instance()->Decode(60 / 255.0f));
    BmpFields pal;
    pal.bits = 8;
    // A single grey entry of 128. The pixel holds only index 0, so the expected value can come
    // only from a table whose entries were decoded.
    pal.table = {0x808080};
    pal.pixels = Bytes({0, 0, 0, 0});
    const qeltest::ReadResult mapped = qeltest::ReadImageBytes(Image::BMP, Build(pal), o);
    ASSERT_FALSE(mapped.failed) << mapped.message;
    mapped.image->GetRGB(0, 0, r, g, b);
    EXPECT_FLOAT_EQ(r, SRGBGammaCurve::Instance()->Decode(float(128 / 255.0)));
}

TEST(BmpRead, RefusesWhatItCannotReadSoundly)
{
    // The sound file that the refusals are derived from: 2 by 2 pixels, 8 bits, two colours, each
    // row padded from two bytes to four.
    BmpFields good;
    good.width = 2;
    good.height = 2;
    good.bits = 8;
    good.table = {kBlack, kWhite};
    good.pixels = Bytes({0, 1, 0, 0, 1, 0, 0, 0});
    auto with = [&](auto change)
    {
        // Each case changes a copy, and Build then works out sizes and offset afresh, so the
        // fields not touched by the change stay consistent and the refusal is due to the change
        // alone.
        BmpFields s = good;
        change(s);
        return Build(s);
    };
    // 70 bytes: file header 0 to 13, info header 14 to 53, table 54 to 61, pixels 62 to 69.
    // Cutting at 30 therefore ends inside the info header, cutting at 56 inside the first table
    // entry, and dropping the last byte loses only row padding, which is still an error.
    const std::string whole = Build(good);
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // Some values sit just past a limit. Index 2 is the first beyond a two-entry table, the most
    // negative height has no positive counterpart in 32 bits, and offset 40 lies before the
    // header's end at 54. 3000000 by 2000000 pixels would need 6 * 10^12 bytes where the file has
    // eight.
    const Case cases[] = {
        {"magic", "BN" + whole.substr(2), "Error reading magic number of BMP image"},
        {"header cut short", whole.substr(0, 30), "Error reading data from BMP image."},
        {"header size 20", with([](BmpFields& s) { s.headerSize = 20; }), "Invalid or unsupported BMP file"},
        {"planes", with([](BmpFields& s) { s.planes = 2; }), "Invalid or unsupported BMP file"},
        {"16 bits", with([](BmpFields& s) { s.bits = 16; }), "Invalid or unsupported BMP file"},
        {"8 bits RLE4", with([](BmpFields& s) { s.compression = 2; }), "Invalid or unsupported BMP file"},
        {"24 bits RLE", with([](BmpFields& s) { s.bits = 24, s.compression = 1; }), "Invalid or unsupported BMP file"},
        {"width 0", with([](BmpFields& s) { s.width = 0; }), "Invalid or unsupported BMP file"},
        {"negative width", with([](BmpFields& s) { s.width = -2; }), "Invalid or unsupported BMP file"},
        {"height 0", with([](BmpFields& s) { s.height = 0; }), "Invalid or unsupported BMP file"},
        {"most negative height", with([](BmpFields& s) { s.height = std::numeric_limits<std::int32_t>::min(); }),
         "Invalid or unsupported BMP file"},
        {"top-down run-length", with([](BmpFields& s) { s.height = -2, s.compression = 1; }),
         "Invalid or unsupported BMP file"},
        {"data offset inside the header", with([](BmpFields& s) { s.fixOffset = false, s.dataOffset = 40; }),
         "Invalid or unsupported BMP file"},
        {"colour table cut short", whole.substr(0, 56), "Unexpected EOF while reading BMP file"},
        {"index beyond the table", with([](BmpFields& s) { s.pixels[0] = 2; }), "Invalid color map index in BMP image"},
        {"pixel rows cut short", whole.substr(0, whole.size() - 1), "Error reading data from BMP image."},
        {"rows far beyond the file", with([](BmpFields& s) { s.width = 3000000, s.height = 2000000; }),
         "Error reading data from BMP image."},
        {"run-length data without its end",
         with(
             [](BmpFields& s) {
                 // One run of two pixels, then the file ends. Running out of input is not accepted
                 // in place of the end-of-bitmap code.
                 s.compression = 1, s.pixels = Bytes({2, 1});
             }),
         "Error reading data from BMP image."},
    };
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = ReadBmp(c.bytes);
        ASSERT_TRUE(r.failed) << c.what;
        // The refusals share one error code, so only the message shows that the file was turned
        // down for the intended reason.
        EXPECT_EQ(r.code, ErrFileAccess) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
}

TEST(BmpRead, SuiteEncodingsOfOnePictureAgree)
{
    const std::string dir = qeltest::ImageDataDir("bmp") + "/bmpsuite/";
    // The lambda returns a value, so it can't use ASSERT, which needs a void function. It records
    // the failure, and callers check the image themselves before using it.
    auto read = [&](const std::string& name)
    {
        qeltest::ReadResult r = qeltest::ReadWithTimeLimit(Image::BMP, dir + name);
        EXPECT_FALSE(r.failed) << name << ": " << r.message;
        return r;
    };
    // Each group holds one picture in several encodings, headers and row orders.
    const std::vector<std::vector<const char*>> groups = {
        {"g/pal8.bmp", "g/pal8rle.bmp", "g/pal8topdown.bmp", "g/pal8os2.bmp", "g/pal8v4.bmp", "g/pal8v5.bmp",
         "q/pal8os2v2.bmp", "q/pal8os2v2-sz.bmp", "q/pal8offs.bmp", "q/pal8oversizepal.bmp", "q/pal8os2sp.bmp"},
        {"g/pal4.bmp", "g/pal4rle.bmp"},
        {"g/pal1.bmp", "g/pal1wb.bmp"},
        {"g/rgb24.bmp", "g/rgb24pal.bmp", "g/rgb32.bmp", "q/rgb32fakealpha.bmp", "q/rgb24lprof.bmp"},
    };
    // The first file of a group is the reference for the rest, so without it the test stops, as
    // there is nothing to compare with.
    for (const auto& group : groups)
    {
        const qeltest::ReadResult first = read(group[0]);
        ASSERT_TRUE(first.image) << group[0];
        for (std::size_t i = 1; i < group.size(); ++i)
        {
            const qeltest::ReadResult other = read(group[i]);
            ASSERT_TRUE(other.image) << group[i];
            qeltest::ExpectSamePixels(*first.image, *other.image, 0.0f, group[i], false);
        }
    }
    // The picture's top-left corner is red in colour and grey 128 in grey.
    const qeltest::ReadResult grey = read("g/pal8gs.bmp");
    ASSERT_TRUE(grey.image);
    EXPECT_EQ(ColourAt(*grey.image, 0, 0), 0x808080u);
    // The loop above has already read this file as the first of its group, so its image is known
    // to be there.
    EXPECT_EQ(ColourAt(*read("g/rgb24.bmp").image, 0, 0), kRed);
}

TEST(BmpRead, ThirdPartyFilesAreReadOrRefusedCleanly)
{
    std::vector<std::string> files = qeltest::FilesBelow(qeltest::ImageDataDir("bmp"));
    // Empty when the shared data is absent. The two profile files are then left out and the test
    // says so at its end instead of failing.
    const std::string shared = qeltest::SharedImageDir("bmp");
    for (const char* name : {"/bmpsuite/q/rgb24prof.bmp", "/bmpsuite/q/rgb24prof2.bmp"})
        if (!shared.empty())
            files.push_back(shared + name);
    // Files of kinds this reader does not support, and damaged ones.
    const std::vector<std::string> refused = {
        "g/rgb16-565.bmp",  "g/rgb16-565pal.bmp", "g/rgb16.bmp",     "g/rgb16bfdef.bmp",   "g/rgb32bf.bmp",
        "g/rgb32bfdef.bmp", "b/badbitcount.bmp",  "b/badwidth.bmp",  "b/pal8badindex.bmp", "b/reallybig.bmp",
        "b/rgb16-880.bmp",  "b/rletopdown.bmp",   "x/ba-bm.bmp",     "bad-y.bmp",          "decodecolormap-corrupt.bmp",
        "q/pal2.bmp",       "q/rgba64.bmp",       "q/rgb24jpeg.bmp", "q/rgb24png.bmp"};
    unsigned read = 0;
    for (const std::string& file : files)
    {
        if (!qeltest::EndsWith(file, ".bmp"))
            continue;
        const qeltest::ReadResult r = qeltest::ReadWithTimeLimit(Image::BMP, file);
        // The slash in front makes the match start at a whole path component, so "bad-y.bmp" does
        // not also match a longer file name that happens to end that way.
        const bool mustRefuse = std::any_of(refused.begin(), refused.end(),
                                            [&](const std::string& n) { return qeltest::EndsWith(file, "/" + n); });
        // A refusal is accepted for any file outside "/g/pal", listed or not, provided it carries
        // the right code and a message. A file that was read must not be on the list.
        if (r.failed)
        {
            EXPECT_EQ(r.code, ErrFileAccess) << file << ": " << r.message;
            EXPECT_FALSE(r.message.empty()) << file;
            EXPECT_EQ(file.find("/g/pal"), std::string::npos) << file << ": " << r.message;
        }
        else
        {
            EXPECT_FALSE(mustRefuse) << file;
            ++read;
        }
    }
    // If the data folder were missing or held no BMP files, the loop would pass without checking
    // anything. This catches that.
    EXPECT_GT(read, 0u);
    if (shared.empty())
        std::printf("shared test data absent: the two files with ICC profiles were not read\n");
}

TEST(BmpWrite, RoundTripsAndLaysOutRows)
{
    qeltest::TempDir dir;
    // A 5-pixel-wide 24-bit image has rows of 16 bytes: 15 pixel bytes and one
    // zero byte.
    std::unique_ptr<Image> rgb(Image::Create(5, 3, Image::RGB8));
    // The largest values are 161, 162 and 42, so they fit in a byte, and the channels follow
    // different formulas, so swapped channels or flipped rows change the picture.
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 5; ++x)
            rgb->SetRGB(x, y, 40u * x + 1, 80u * y + 2, 7u * (x + y));
    const std::string path = dir.file("a.bmp");
    qeltest::WriteImageFile(Image::BMP, path, *rgb, qeltest::NeutralWriteOptions());
    const std::string bytes = qeltest::ReadFile(path);
    ASSERT_EQ(bytes.size(), 54u + 16 * 3);
    auto le32 = [&](std::size_t at)
    {
        // The casts matter: where plain char is signed, a byte above 127 would be sign-extended
        // and set the upper bits of the result.
        return std::uint32_t((unsigned char)bytes[at]) | std::uint32_t((unsigned char)bytes[at + 1]) << 8 |
               std::uint32_t((unsigned char)bytes[at + 2]) << 16 | std::uint32_t((unsigned char)bytes[at + 3]) << 24;
    };
    // Offset 2 holds the file size, 102 here, 10 the start of the pixels, 34 the size of the pixel
    // data with padding, 48, and 28 the bits per pixel.
    EXPECT_EQ(le32(2), 54u + 16 * 3);
    EXPECT_EQ(le32(10), 54u);
    EXPECT_EQ(le32(34), 16u * 3);
    EXPECT_EQ(bytes[28], 24);
    for (unsigned row = 0; row < 3; ++row)
        EXPECT_EQ(bytes[54 + 16 * row + 15], '\0');
    // The first stored row is the bottom one, blue first.
    EXPECT_EQ((unsigned char)bytes[54], 7u * 2);
    // The pixel is x 0, y 2. Its blue, 7 * (0 + 2) = 14, comes at byte 54 and its red, 40 * 0 + 1
    // = 1, two bytes later.
    EXPECT_EQ((unsigned char)bytes[56], 1u);

    const qeltest::ReadResult back = qeltest::ReadImageFile(Image::BMP, path);
    ASSERT_FALSE(back.failed) << back.message;
    qeltest::ExpectSamePixels(*rgb, *back.image, 0.0f, "24 bits");

    // Alpha is written (32 bits) only for an image that has it, when asked.
    std::unique_ptr<Image> rgba(Image::Create(3, 2, Image::RGBA8));
    // Alpha runs 255, 155, 55 across a row, so the image is not opaque and a lost or constant
    // alpha would be noticed.
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x)
            rgba->SetRGBA(x, y, 50u * x, 60u * y, 9u, 255u - 100u * x);
    ImageWriteOptions withAlpha = qeltest::NeutralWriteOptions();
    withAlpha.outputAlpha = true;
    // The file is written and read as SYS here, and the bit count is looked up at the same offset
    // as for BMP.
    qeltest::WriteImageFile(Image::SYS, path, *rgba, withAlpha);
    EXPECT_EQ(qeltest::ReadFile(path)[28], 32);
    const qeltest::ReadResult alphaBack = qeltest::ReadImageFile(Image::SYS, path);
    ASSERT_FALSE(alphaBack.failed) << alphaBack.message;
    qeltest::ExpectSamePixels(*rgba, *alphaBack.image, 0.0f, "32 bits");
    // Asking for alpha is not enough: the RGB8 image has none, so the file stays at 24 bits.
    qeltest::WriteImageFile(Image::BMP, path, *rgb, withAlpha);
    EXPECT_EQ(qeltest::ReadFile(path)[28], 24);
}

TEST(BmpWrite, AFailedStreamIsAnError)
{
    std::unique_ptr<Image> image(Image::Create(4, 4, Image::RGB8));
    // This stream was never opened. The image and options are valid, which leaves the stream as
    // the only cause of the error.
    OStream closed(0);
    try
    {
        Image::Write(Image::BMP, &closed, image.get(), qeltest::NeutralWriteOptions());
        ADD_FAILURE() << "a failed stream was written";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.code(), ErrFileAccess);
        EXPECT_STREQ(e.what(), "Error writing to BMP file");
    }
}
