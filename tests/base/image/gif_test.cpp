// GIF and POT reader: LZW code sequences packed by hand, damaged data,
// extension blocks, transparency, refusals and third-party files.
#include "base/image/gif.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_files.h"

using namespace qel_base;
using qeltest::PutLE16;

namespace
{

/// Packs LZW codes least significant bit first, at the widths a decoder
/// reads them: every code after the first (and after each clear code)
/// defines an entry, and the width grows when the next entry reaches the
/// width's limit, up to 12 bits. The result is split into data sub-blocks
/// and ended by the block terminator.
std::string PackCodes(unsigned minimumCodeSize, const std::vector<unsigned>& codes, bool terminate = true)
{
    const unsigned clear = 1u << minimumCodeSize;
    unsigned width = minimumCodeSize + 1;
    unsigned next = clear + 2;
    bool first = true;
    std::string bytes;
    // Holds bits not yet written out. Fewer than 8 remain between codes and a code adds at most
    // 12, so 64 bits cannot overflow.
    std::uint64_t bits = 0;
    unsigned count = 0;
    for (unsigned c : codes)
    {
        // A code goes out at the width in force before its own entry is counted. With minimum size
        // 2, the codes 4, 0, 1 and 2 take 3 bits each; counting the entry for 2 brings next to 8,
        // so the code after it takes 4 bits.
        bits |= std::uint64_t(c) << count;
        count += width;
        for (; count >= 8; count -= 8, bits >>= 8)
            bytes += char(bits & 0xFF);
        // The clear code itself is still written at the old width; only the codes after it start
        // again at the smallest one.
        if (c == clear)
        {
            width = minimumCodeSize + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        // An end code defines no entry, so it must not move the width.
        if (c == clear + 1)
            continue;
        // The order of the tests matters: the first code after a clear only gives the decoder a
        // prefix, and next stops at 4096, where the table is full. Reaching 4096 does not widen
        // the codes, because the width is already 12 by then.
        if (!first && next < 4096 && ++next == (1u << width) && width < 12)
            ++width;
        first = false;
    }
    // The last partial byte is padded with zero bits at its high end.
    if (count > 0)
        bytes += char(bits & 0xFF);
    // The stream opens with the minimum code size as a byte of its own, ahead of the first
    // sub-block.
    std::string blocks(1, char(minimumCodeSize));
    // A sub-block's length is stored in one byte, which limits it to 255 bytes: 300 packed bytes
    // become blocks of 255 and 45.
    for (std::size_t i = 0; i < bytes.size(); i += 255)
    {
        const std::string part = bytes.substr(i, 255);
        blocks += char(part.size());
        blocks += part;
    }
    // A sub-block of length zero ends the data. Callers leave it out to build a stream that breaks
    // off.
    if (terminate)
        blocks += '\0';
    return blocks;
}

/// A GIF file: header, global table of 2^(sizeBits + 1) grey entries (entry
/// i holds grey i), `blocks` (extensions), one image descriptor and its data.
std::string BuildGif(unsigned width, unsigned height, unsigned sizeBits, const std::string& data,
                     const std::string& blocks = std::string(), unsigned descriptorFlags = 0, unsigned flags = 0x80)
{
    std::string file = "GIF89a";
    PutLE16(file, width);
    PutLE16(file, height);
    // The low three bits give the table size, the top bit says that a table follows. A sizeBits of
    // 1 means 4 entries, 7 means 256.
    file += char(flags | sizeBits);
    file += '\0';
    file += '\0';
    // With the top bit clear the table is left out as well, so the file stays consistent with its
    // header.
    if ((flags & 0x80) != 0)
        for (unsigned i = 0; i < (2u << sizeBits); ++i)
            file += std::string(3, char(i));
    file += blocks;
    file += char(0x2C);
    // The image's left and top offsets are zero, so it covers the whole logical screen.
    PutLE16(file, 0);
    PutLE16(file, 0);
    PutLE16(file, width);
    PutLE16(file, height);
    file += char(descriptorFlags);
    return file + data + ";";
}

// Reads back raw colour map indices in row order, so that tests compare what the LZW decoder
// produced and not the colours it maps to.
std::vector<unsigned> Indices(const Image& im)
{
    std::vector<unsigned> out;
    for (unsigned y = 0; y < im.GetHeight(); ++y)
        for (unsigned x = 0; x < im.GetWidth(); ++x)
            out.push_back(im.GetColourMapIndex(x, y));
    return out;
}

} // namespace

TEST(GifDecode, LZWCodeSequences)
{
    // Minimum code size 2: clear 4, end 5, first entry 6.
    std::vector<unsigned> fullTable = {4};
    std::vector<unsigned> fullExpected;
    for (unsigned i = 0; i <= 4090; ++i) // 4090 entries fill the table (6 to 4095)
    {
        // The first literal defines no entry, and each later one defines an entry from the literal
        // before it and itself. Entry 6 is therefore literals 0 and 1, and entry n is literals n -
        // 6 and n - 5.
        fullTable.push_back(i % 4);
        fullExpected.push_back(i % 4);
    }
    fullTable.push_back(4095); // read at 12 bits: entry 4095 is literal 4089 then 4090
    fullExpected.push_back(4089 % 4);
    fullExpected.push_back(4090 % 4);
    fullTable.push_back(5);

    struct Case
    {
        const char* what;
        unsigned width;
        std::vector<unsigned> codes;
        std::vector<unsigned> indices;
        unsigned minimumCodeSize = 2;
    };
    // In the second case, code 6 arrives while entry 6 is still being defined, so it stands for
    // the previous string plus that string's first index: 2, 2. In the fourth, 6 is {1, 2} and 8
    // is again the entry being defined, giving {1, 2, 1}. Where the end code comes early, the
    // remaining pixels are expected as index 0.
    const Case cases[] = {
        {"literals", 4, {4, 0, 1, 2, 3, 5}, {0, 1, 2, 3}},
        {"a code naming the entry being defined", 3, {4, 2, 6, 5}, {2, 2, 2}},
        {"data that does not start with a clear code", 5, {1, 6, 0, 5}, {1, 1, 1, 0, 0}},
        {"entries of entries", 7, {4, 1, 2, 6, 8, 5}, {1, 2, 1, 2, 1, 2, 1}},
        {"an end code before the last pixel", 4, {4, 3, 5}, {3, 0, 0, 0}},
        {"data that ends with the last pixel", 2, {256, 0, 1}, {0, 1}, 8},
        {"a full table goes on at 12 bits", unsigned(fullExpected.size()), fullTable, fullExpected},
    };
    for (const Case& c : cases)
    {
        // The colour table must hold every index used: 256 entries for 8-bit literals, 4 for 2-bit
        // ones.
        const unsigned sizeBits = c.minimumCodeSize == 8 ? 7 : 1;
        const qeltest::ReadResult r =
            qeltest::ReadImageBytes(Image::GIF, BuildGif(c.width, 1, sizeBits, PackCodes(c.minimumCodeSize, c.codes)));
        ASSERT_FALSE(r.failed) << c.what << ": " << r.message;
        EXPECT_EQ(Indices(*r.image), c.indices) << c.what;
    }
}

TEST(GifDecode, DamagedDataIsRefused)
{
    struct Case
    {
        const char* what;
        std::string data;
        unsigned sizeBits;
        const char* message;
        bool cutAtData = false; // the file ends inside the data
    };
    // Each stream breaks one rule for a 4 x 1 image. After 4 and 0 the next entry is 6, so 7 names
    // nothing. Five literals overrun four pixels. With sizeBits 0 the table has two entries, so
    // index 3 is a valid code but has no colour. The cut sub-block announces two bytes and carries
    // one.
    const Case cases[] = {
        {"a code beyond the next entry", PackCodes(2, {4, 0, 7, 5}), 1, "Invalid LZW code in GIF file"},
        {"more pixels than the image holds", PackCodes(2, {4, 0, 1, 2, 3, 0, 5}), 1, "Extra data in GIF file"},
        {"data that ends too early", PackCodes(2, {4, 0}), 1, "Error while reading GIF file"},
        {"a sub-block cut by the end of the file", PackCodes(2, {4, 0, 1}, false).substr(0, 3), 1,
         "Error while reading GIF file", true},
        {"an index the table does not hold", PackCodes(2, {4, 3, 5}), 0, "Invalid color map index in GIF file"},
        {"minimum code size 1", PackCodes(1, {2, 0, 3}), 1, "Bad code size in GIF file"},
        {"minimum code size 10", std::string(1, char(10)), 1, "Bad code size in GIF file"},
    };
    for (const Case& c : cases)
    {
        std::string file = BuildGif(4, 1, c.sizeBits, c.data);
        // Without this, the trailer byte would be taken as the second byte that the cut sub-block
        // still expects.
        if (c.cutAtData)
            file.resize(file.size() - 1); // no trailer either
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::GIF, file);
        ASSERT_TRUE(r.failed) << c.what;
        EXPECT_EQ(r.code, ErrFileAccess) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
    // With no data and the trailer removed, the file ends right after the image descriptor, where
    // the minimum code size should be.
    const std::string noCodeSize = BuildGif(1, 1, 1, "");
    const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::GIF, noCodeSize.substr(0, noCodeSize.size() - 1));
    EXPECT_EQ(r.message, "Unexpected EOF while reading GIF file");
}

TEST(GifRead, BlocksTablesAndTransparency)
{
    const std::string pixel = PackCodes(8, {256, 5, 257});
    // A graphic control extension naming entry 5, a comment and an
    // application extension with sub-blocks of every size.
    std::string blocks = std::string("\x21\xF9\x04\x01\x00\x00\x05\x00", 8);
    blocks += std::string("\x21\xFE\x03\x61\x62\x63\x00", 7);
    blocks += "\x21\xFF";
    // The 255-byte sub-block is the largest the format allows; its length byte must be read as
    // unsigned to skip the right distance.
    blocks += char(11) + std::string("NETSCAPE2.0") + char(3) + std::string("\x01\x00\x00", 3) + char(255) +
              std::string(255, 'x') + '\0';
    // 0x70 fills the colour resolution bits and 0x08 is the sort flag. BuildGif adds the table
    // size in the three bits below.
    for (unsigned flags : {0x80u | 0x70u, 0x80u | 0x78u}) // the sort flag changes nothing
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::GIF, BuildGif(1, 1, 7, pixel, blocks, 0, flags));
        ASSERT_FALSE(r.failed) << r.message;
        EXPECT_EQ(r.image->GetImageDataType(), Image::ColourMap);
        EXPECT_EQ(r.image->ColourMapSize(), 256u);
        float red, green, blue, alpha;
        r.image->GetRGBA(0, 0, red, green, blue, alpha);
        // The transparent entry keeps its colour, grey 5; only its alpha becomes 0.
        EXPECT_FLOAT_EQ(red, 5 / 255.0f);
        EXPECT_EQ(alpha, 0.0f);
    }
    // A transparent index beyond the table changes nothing.
    const std::string beyond = std::string("\x21\xF9\x04\x01\x00\x00\x14\x00", 8);
    const qeltest::ReadResult r =
        qeltest::ReadImageBytes(Image::GIF, BuildGif(1, 1, 3, PackCodes(4, {16, 5, 17}), beyond));
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_TRUE(r.image->IsOpaque());

    // The colour table is decoded through the file's curve.
    ImageReadOptions o;
    o.adjustGamma = true;
    o.sceneGamma = NeutralGammaCurve::Instance();
    const qeltest::ReadResult decoded = qeltest::ReadImageBytes(Image::GIF, BuildGif(1, 1, 7, pixel), o);
    ASSERT_FALSE(decoded.failed) << decoded.message;
    float red, green, blue;
    decoded.image->GetRGB(0, 0, red, green, blue);
    // The division is done in double and then rounded to float, and the expected value is that
    // float passed through the sRGB decoding.
    EXPECT_FLOAT_EQ(red, SRGBGammaCurve::Instance()->Decode(float(5 / 255.0)));
}

TEST(GifRead, RefusesWhatItDoesNotSupport)
{
    const std::string data = PackCodes(2, {4, 0, 5});
    const std::string good = BuildGif(1, 1, 1, data);
    // The header takes 13 bytes and the four table entries 12, so this keeps everything before the
    // image descriptor.
    std::string noImage = good.substr(0, 13 + 12);
    noImage += ";";
    struct Case
    {
        std::string bytes;
        const char* message;
    };
    // The cuts fall at chosen places: 10 bytes end inside the 13-byte header, 20 inside the colour
    // table, and 25 just where the next block should begin. The comment extension announces five
    // bytes and holds one. Descriptor flag 0x40 marks interlacing and 0x80 a local table; only the
    // bit is set, and no such table is written.
    const Case cases[] = {
        {good.substr(0, 10), "Cannot read GIF file header"},
        {"GIX" + good.substr(3), "File is not in GIF format"},
        {"GIF88a" + good.substr(6), "Unsupported GIF version"},
        {BuildGif(1, 1, 1, data, "", 0, 0), "Error in GIF color map"},
        {good.substr(0, 20), "Cannot read GIF colormap"},
        {noImage, "Cannot find GIF image data block"},
        {good.substr(0, 13 + 12), "Unexpected EOF reading GIF file"},
        {good.substr(0, 13 + 12) + std::string("\x21\xFE\x05\x61", 4), "Unexpected EOF reading GIF file"},
        {BuildGif(1, 1, 1, data, "", 0x40), "Interlacing in GIF image unsupported"},
        {BuildGif(1, 1, 1, data, "", 0x80), "Image block with local palette in GIF image unsupported"},
        {BuildGif(0, 1, 1, data), "Invalid image size in GIF file"},
    };
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::GIF, c.bytes);
        ASSERT_TRUE(r.failed) << c.message;
        EXPECT_EQ(r.code, ErrFileAccess) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(GifRead, PotFilesHoldSixteenBitGrey)
{
    // Left half the high bytes, right half the low bytes.
    const std::string data = PackCodes(8, {256, 0x12, 0x00, 0x34, 0xFF, 0xAB, 0x01, 0xCD, 0x02, 257});
    const std::string file = BuildGif(4, 2, 7, data);
    const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::POT, file);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(r.image->GetImageDataType(), Image::Gray16);
    ASSERT_EQ(r.image->GetWidth(), 2u);
    EXPECT_FLOAT_EQ(r.image->GetGray(0, 0), 0x1234 / 65535.0f);
    EXPECT_FLOAT_EQ(r.image->GetGray(1, 0), 0x00FF / 65535.0f);
    EXPECT_FLOAT_EQ(r.image->GetGray(0, 1), 0xABCD / 65535.0f);
    EXPECT_FLOAT_EQ(r.image->GetGray(1, 1), 0x0102 / 65535.0f);
    // A width of 3 cannot be split into equal halves of high and low bytes.
    const qeltest::ReadResult odd =
        qeltest::ReadImageBytes(Image::POT, BuildGif(3, 1, 7, PackCodes(8, {256, 1, 2, 3, 257})));
    EXPECT_EQ(odd.message, "Invalid width for POT file");
}

TEST(GifRead, ThirdPartyFilesAreReadOrRefusedCleanly)
{
    std::vector<std::string> files = qeltest::FilesBelow(qeltest::ImageDataDir("gif"));
    const std::string shared = qeltest::SharedImageDir("gif");
    for (const std::string& f : qeltest::FilesBelow(shared + "/imagetestsuite"))
        files.push_back(f);
    // Interlaced files, local colour tables, no colour table, too much data,
    // damaged signature and descriptors.
    const std::vector<std::string> refused = {"interlaced.gif",
                                              "animated-red-blue.gif",
                                              "empty-palette.gif",
                                              "pixel-data-too-much-good-lzw.gif",
                                              "2b5bc31d84703bfb9f371925f0e3e57d.gif",
                                              "ce774930ac70449f38a18789c70095b8.gif",
                                              "d5a0175c07418852152ef33a886a5029.gif"};
    unsigned read = 0;
    for (const std::string& file : files)
    {
        // The folder also holds reference pictures whose names end in .gif.png; the suffix test
        // leaves those out.
        if (!qeltest::EndsWith(file, ".gif"))
            continue;
        const qeltest::ReadResult r = qeltest::ReadWithTimeLimit(Image::GIF, file);
        // Paths are matched by their ending, so a listed file is recognised in whichever folder it
        // lies.
        const bool mustRefuse = std::any_of(refused.begin(), refused.end(),
                                            [&](const std::string& n) { return qeltest::EndsWith(file, n); });
        // Checks both directions: a listed file that is accepted fails the test, and so does an
        // unlisted one that is refused.
        EXPECT_EQ(r.failed, mustRefuse) << file << ": " << r.message;
        if (r.failed)
            EXPECT_EQ(r.code, ErrFileAccess) << file;
        else
            ++read;
    }
    // Keeps the test from passing when the loop found no file it could read.
    EXPECT_GT(read, 0u);

    // The decode of another project, where the frame is the whole picture.
    const std::string dir = qeltest::ImageDataDir("gif") + "/image-rs/";
    const qeltest::ReadResult gif = qeltest::ReadImageFile(Image::GIF, dir + "alpha_gif_a.gif");
    const qeltest::ReadResult png = qeltest::ReadImageFile(Image::PNG, dir + "reference/alpha_gif_a.gif.png");
    // Must be an assertion that stops the test, since both images are dereferenced below.
    ASSERT_TRUE(gif.image && png.image);
    ASSERT_EQ(gif.image->GetWidth(), png.image->GetWidth());
    for (unsigned y = 0; y < gif.image->GetHeight(); ++y)
        for (unsigned x = 0; x < gif.image->GetWidth(); ++x)
        {
            float p[4], q[4];
            gif.image->GetRGBA(x, y, p[0], p[1], p[2], p[3]);
            png.image->GetRGBA(x, y, q[0], q[1], q[2], q[3]);
            ASSERT_EQ(p[3], q[3]) << x << "," << y;
            // Colours are compared only where the reference is not fully transparent; under alpha
            // 0 the two files may hold different colours that cannot be seen.
            for (int c = 0; c < 3 && q[3] > 0; ++c)
                ASSERT_EQ(p[c], q[c]) << x << "," << y;
        }
    if (shared.empty())
        std::printf("shared test data absent: the imagetestsuite files were not read\n");
}
