// TIFF reader: files made with libtiff for every palette depth and the RGBA
// path, damaged and foreign files, and third-party files.
#include "base/image/tiff.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

#include <gtest/gtest.h>

#include "image_files.h"

using namespace qel_base;

namespace
{

/// A TIFF file made with the library: `fields` sets the tags, `rows` gives
/// the bytes of each row (or of each tile when tiled).
struct TiffFields
{
    unsigned width = 4;
    unsigned height = 3;
    unsigned bits = 8;
    unsigned samples = 1;
    unsigned photometric = PHOTOMETRIC_MINISBLACK;
    // Has no effect when tile is set.
    unsigned rowsPerStrip = 1;
    unsigned compression = COMPRESSION_NONE;
    // When set, it must be a multiple of 16, as TIFF requires, and at least as large as both width
    // and height, because WriteTiff() stores a single tile.
    unsigned tile = 0;        // tile size, 0 for strips
    unsigned orientation = 0; // 0: the tag is left out
    // Red, green and blue tables, each with 1 << bits entries, since the library reads that many
    // from every pointer. An empty first table means that no map is written.
    std::vector<std::uint16_t> map[3];
    // Gets the number of the stored row, which is not the picture row when the orientation runs
    // upwards. For strips it must return at least one full row of bytes, because the library reads
    // that many from the buffer.
    std::function<std::string(unsigned row)> row;
};

// Writes one file and returns its path. The running number gives each file its own name, so a test
// can write several into one directory.
std::string WriteTiff(const qeltest::TempDir& dir, const TiffFields& s)
{
    static unsigned files = 0;
    const std::string path = dir.file("t" + std::to_string(++files) + ".tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.orientation != 0)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    // This has to come after the bits per sample, from which the library works out how many
    // entries to copy from each table.
    if (!s.map[0].empty())
        TIFFSetField(tif, TIFFTAG_COLORMAP, s.map[0].data(), s.map[1].data(), s.map[2].data());
    if (s.tile != 0)
    {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
        // One tile holding the whole image.
        std::string bytes;
        for (unsigned y = 0; y < s.tile; ++y)
        {
            std::string r = y < s.height ? s.row(y) : std::string();
            // Pads each row on the right to the tile width; rows below the picture start out empty
            // and become all zeros. A 16-pixel tile with one 8-bit sample takes 16 bytes per row.
            r.resize(std::size_t(s.tile) * s.bits * s.samples / 8, '\0');
            bytes += r;
        }
        TIFFWriteEncodedTile(tif, 0, &bytes[0], tmsize_t(bytes.size()));
    }
    else
    {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
        for (unsigned y = 0; y < s.height; ++y)
        {
            std::string r = s.row(y);
            // Rows go in ascending order and the library starts a new strip after every
            // rowsPerStrip rows. It takes a non-const buffer, hence the local copy.
            TIFFWriteScanline(tif, &r[0], y, 0);
        }
    }
    // Closing writes the directory with the tags, so the file is not readable before this point.
    TIFFClose(tif);
    return path;
}

/// Indices of `bits` bits packed from the most significant bit of each
/// byte, the row padded to whole bytes.
std::string Packed(const std::vector<unsigned>& indices, unsigned bits)
{
    // The depth must divide 8, so that no index straddles two bytes, and each index must be below
    // 1 << bits. Seven indexes of 2 bits take 14 bits, so 2 bytes. Index 5 starts at bit 10, which
    // is byte 1 with a shift of 8 - 2 - 2 = 4.
    std::string out((indices.size() * bits + 7) / 8, '\0');
    for (std::size_t i = 0; i < indices.size(); ++i)
        out[i * bits / 8] = char((unsigned char)out[i * bits / 8] | (indices[i] << (8 - bits - i * bits % 8)));
    return out;
}

// Used both to make the files and to check them. The step of 3 is odd, so neighbours in a row
// always differ, and adding y shifts each row against the one above. At 2 bits, (2, 1) gives 7 % 4
// = 3.
unsigned IndexFor(unsigned x, unsigned y, unsigned bits)
{
    return (x * 3 + y) % (1u << bits);
}

} // namespace

TEST(TiffRead, PaletteFilesOfEveryDepth)
{
    qeltest::TempDir dir;
    for (unsigned bits : {1u, 2u, 4u, 8u})
        for (bool sixteenBitMap : {true, false})
        {
            TiffFields s;
            s.width = 7; // rows end inside a byte
            s.height = 5;
            s.bits = bits;
            s.photometric = PHOTOMETRIC_PALETTE;
            s.rowsPerStrip = 2; // the last strip is short
            const unsigned entries = 1u << bits;
            for (unsigned i = 0; i < entries; ++i)
            {
                // Multiplying by 257 repeats the byte in both halves, so 48 becomes 0x3030 and 255
                // becomes 65535. Either form stands for v / 255.
                const unsigned v = (i * 37 + 11) % 256;
                s.map[0].push_back(std::uint16_t(sixteenBitMap ? v * 257 : v));
                s.map[1].push_back(std::uint16_t(sixteenBitMap ? (255 - v) * 257 : 255 - v));
                s.map[2].push_back(std::uint16_t(sixteenBitMap ? 65535 : 255));
            }
            // The lambda refers to s and bits by reference and is stored in s itself. This works
            // because it is called only inside WriteTiff(), while both are alive.
            s.row = [&](unsigned y)
            {
                std::vector<unsigned> indices;
                for (unsigned x = 0; x < s.width; ++x)
                    indices.push_back(IndexFor(x, y, bits));
                return Packed(indices, bits);
            };
            const qeltest::ReadResult r = qeltest::ReadImageFile(Image::TIFF, WriteTiff(dir, s));
            ASSERT_TRUE(r.image) << bits << ": " << r.message;
            EXPECT_EQ(r.image->GetImageDataType(), Image::ColourMap) << bits;
            EXPECT_EQ(r.image->ColourMapSize(), entries) << bits;
            // No option was given, so this is the TIFF reader's own default.
            EXPECT_TRUE(r.image->IsPremultiplied());
            for (unsigned y = 0; y < s.height; ++y)
                for (unsigned x = 0; x < s.width; ++x)
                {
                    const unsigned index = IndexFor(x, y, bits);
                    // The index is checked before the colour: two entries could hold similar
                    // colours, but a slip in unpacking the bits shows at once as a wrong index.
                    ASSERT_EQ(r.image->GetColourMapIndex(x, y), index) << bits << " at " << x << "," << y;
                    float red, green, blue;
                    r.image->GetRGB(x, y, red, green, blue);
                    EXPECT_FLOAT_EQ(red, ((index * 37 + 11) % 256) / 255.0f) << bits << sixteenBitMap;
                    EXPECT_FLOAT_EQ(blue, 1.0f);
                }
        }
}

TEST(TiffRead, RGBAPathOrientationWarningAndOptions)
{
    qeltest::TempDir dir;
    // Rows from the top: the library's raster has the bottom row first.
    TiffFields rgb;
    rgb.width = 3;
    rgb.height = 2;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    // Red encodes the position, 10 per column and 100 per row, at most 120. A flipped picture
    // would show 100 instead of 0 at (0, 0).
    rgb.row = [](unsigned y)
    {
        std::string r;
        for (unsigned x = 0; x < 3; ++x)
            r += std::string{char(10 * x + 100 * y), char(5), char(200)};
        return r;
    };
    const std::string rgbPath = WriteTiff(dir, rgb);
    ImageReadOptions o;
    // A message that is there before the read shows whether the reader keeps what the caller has
    // collected. Here it has to be the only one left afterwards.
    o.messages.push_back("earlier");
    const qeltest::ReadResult r = qeltest::ReadImageFile(Image::TIFF, rgbPath, o);
    ASSERT_TRUE(r.image) << r.message;
    EXPECT_EQ(r.image->GetImageDataType(), Image::RGBA8);
    EXPECT_TRUE(r.image->IsPremultiplied());
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x)
        {
            float red, green, blue, alpha;
            r.image->GetRGBA(x, y, red, green, blue, alpha);
            EXPECT_FLOAT_EQ(red, (10 * x + 100 * y) / 255.0f) << x << "," << y;
            EXPECT_FLOAT_EQ(alpha, 1.0f);
        }
    EXPECT_EQ(r.messages, std::vector<std::string>{"earlier"});

    // 16 bits a sample are reduced to 8, with a warning after the earlier
    // messages.
    TiffFields sixteen = rgb;
    sixteen.bits = 16;
    sixteen.row = [](unsigned y)
    {
        std::string row;
        // Nine samples are three pixels of three. They are appended in the machine's byte order,
        // which is what the library expects from its caller. The largest is 8000 + 20000 = 28000
        // and fits 16 bits.
        for (unsigned i = 0; i < 9; ++i)
        {
            const std::uint16_t v = std::uint16_t(1000 * i + 20000 * y);
            row.append(reinterpret_cast<const char*>(&v), 2);
        }
        return row;
    };
    const qeltest::ReadResult wide = qeltest::ReadImageFile(Image::TIFF, WriteTiff(dir, sixteen), o);
    ASSERT_TRUE(wide.image) << wide.message;
    EXPECT_EQ(wide.image->GetImageDataType(), Image::RGBA8);
    EXPECT_EQ(wide.messages, (std::vector<std::string>{
                                 "earlier", "Warning: reading 16 bits/sample TIFF file; components crunched to 8"}));

    // A tiled palette file takes the RGBA path.
    TiffFields tiled;
    tiled.width = tiled.height = 16;
    tiled.tile = 16;
    tiled.photometric = PHOTOMETRIC_PALETTE;
    // Entry i is the grey level i, so the index in the file can be read off as the grey value: row
    // 7 holds index 70 and must give 70 / 255.
    for (unsigned i = 0; i < 256; ++i)
        for (auto& m : tiled.map)
            m.push_back(std::uint16_t(i * 257));
    tiled.row = [](unsigned y) { return std::string(16, char(y * 10)); };
    const qeltest::ReadResult t = qeltest::ReadImageFile(Image::TIFF, WriteTiff(dir, tiled));
    ASSERT_TRUE(t.image) << t.message;
    EXPECT_EQ(t.image->GetImageDataType(), Image::RGBA8);
    EXPECT_FLOAT_EQ(t.image->GetGray(3, 7), 70 / 255.0f);

    // The premultiplied flag and an assumed gamma come from the options.
    ImageReadOptions straight;
    // Only the "given" flag is set, while the premultiplied value stays at its default, and that
    // is enough to override the reader's own choice of premultiplied.
    straight.premultiplyGiven = true;
    straight.adjustGamma = true;
    straight.sceneGamma = NeutralGammaCurve::Instance();
    EXPECT_FALSE(qeltest::ReadImageFile(Image::TIFF, rgbPath, straight).image->IsPremultiplied());
    // Gamma adjustment alone does not make the image nonlinear. Without an assumed file gamma the
    // type stays RGBA8, and only the curve set below changes it.
    EXPECT_EQ(qeltest::ReadImageFile(Image::TIFF, rgbPath, straight).image->GetImageDataType(), Image::RGBA8);
    straight.assumedFileGamma = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    const qeltest::ReadResult g = qeltest::ReadImageFile(Image::TIFF, rgbPath, straight);
    EXPECT_EQ(g.image->GetImageDataType(), Image::NonlinearRGBA8);
    float red, green, blue;
    g.image->GetRGB(2, 1, red, green, blue);
    // Pixel (2, 1) was written with red 10 * 2 + 100 = 120, and the getter returns it decoded.
    EXPECT_FLOAT_EQ(red, straight.assumedFileGamma->Decode(120 / 255.0f));
}

TEST(TiffRead, StripsAreReadOneAtATimeInEitherRowOrder)
{
    // Rows run down the picture, or up it (the first stored row is the
    // bottom one); compressed or not, and a last strip that is short.
    qeltest::TempDir dir;
    // Four files in all. Seven rows in strips of two give strips of 2, 2, 2 and 1 rows; with the
    // bottom row stored first, the short strip holds the top row of the picture.
    for (unsigned orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT})
        for (unsigned compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE})
        {
            TiffFields s;
            s.width = 3;
            s.height = 7;
            s.samples = 3;
            s.photometric = PHOTOMETRIC_RGB;
            s.rowsPerStrip = 2;
            s.compression = compression;
            s.orientation = orientation;
            // Green is simply the number of the stored row, so a failed check tells directly which
            // row was read in its place. Red stays at or below 200 and does not wrap.
            s.row = [](unsigned y)
            {
                std::string r;
                for (unsigned x = 0; x < 3; ++x)
                    r += std::string{char(10 * x + 30 * y), char(y), char(200)};
                return r;
            };
            const qeltest::ReadResult r = qeltest::ReadImageFile(Image::TIFF, WriteTiff(dir, s));
            ASSERT_TRUE(r.image) << orientation << ": " << r.message;
            for (unsigned y = 0; y < s.height; ++y)
            {
                // For the upward order picture row 0 is stored row 6 and picture row 6 is stored
                // row 0.
                const unsigned stored = orientation == ORIENTATION_TOPLEFT ? y : s.height - 1 - y;
                for (unsigned x = 0; x < s.width; ++x)
                {
                    float red, green, blue;
                    r.image->GetRGB(x, y, red, green, blue);
                    EXPECT_FLOAT_EQ(red, (10 * x + 30 * stored) / 255.0f) << orientation << " at " << x << "," << y;
                    EXPECT_FLOAT_EQ(green, stored / 255.0f) << orientation << " at " << x << "," << y;
                }
            }
        }
}

TEST(TiffRead, DamagedAndForeignFiles)
{
    // Not a TIFF file: no image and no message.
    const qeltest::ReadResult foreign = qeltest::ReadImageBytes(Image::TIFF, "GIF89a and more");
    // A foreign file is not an error: the reader returns without an image, which differs from a
    // damaged TIFF, where it throws.
    EXPECT_FALSE(foreign.failed);
    EXPECT_FALSE(foreign.image);
    EXPECT_TRUE(foreign.messages.empty());

    // Damaged compressed data is an error on both paths.
    qeltest::TempDir dir;
    TiffFields grey;
    grey.width = grey.height = 32;
    // One strip holds the whole picture, so damage at its start leaves no intact strip before it.
    grey.rowsPerStrip = 32;
    grey.compression = COMPRESSION_ADOBE_DEFLATE;
    grey.row = [](unsigned y) { return std::string(32, char(y * 7)); };
    TiffFields palette = grey;
    palette.photometric = PHOTOMETRIC_PALETTE;
    for (unsigned i = 0; i < 256; ++i)
        for (auto& m : palette.map)
            m.push_back(std::uint16_t(i * 257));
    for (const TiffFields* s : {&grey, &palette})
    {
        std::string bytes = qeltest::ReadFile(WriteTiff(dir, *s));
        // The library writes the strip right after the 8-byte header.
        for (std::size_t i = 8; i < 20; ++i)
            bytes[i] = char(0xA5);
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::TIFF, bytes);
        ASSERT_TRUE(r.failed) << s->photometric;
        EXPECT_EQ(r.code, ErrFileAccess);
        // rfind with position 0 tests for a prefix, so the text after it may vary.
        EXPECT_EQ(r.message.rfind("Cannot read TIFF image", 0), 0u) << r.message;
    }

    // The scale is judged by the largest entry: 255 still fits 8 bits, 256 does not. A single
    // large value in the last table is enough to make the whole map 16-bit.
    const std::uint16_t low[3] = {0, 255, 17}, high[3] = {0, 256, 17};
    EXPECT_EQ(Tiff::IsColourMap16(3, low, low, low), 8);
    EXPECT_EQ(Tiff::IsColourMap16(3, low, low, high), 16);
}

TEST(TiffRead, ThirdPartyFilesAreReadOrRefusedCleanly)
{
    const std::string dir = qeltest::ImageDataDir("tiff");
    // Files the library cannot open give no image; these it opens and then
    // cannot decode (damaged strips and tiles, sample sizes and photometrics
    // it does not handle).
    const std::vector<std::string> refused = {"inf_loop/id=000028", "sample-get-lzw-stuck.tiff", "corrupt1.tif",
                                              "crash-cmyk-1bit.tif", "crash-rawstrip-offset-past-eof.tif"};
    const std::vector<std::string> unopened = {"divide_by_zero/", "inf_loop/id=000031", "colormap-shl-overflow.tiff"};
    unsigned read = 0;
    for (const std::string& file : qeltest::FilesBelow(dir))
    {
        if (qeltest::EndsWith(file, ".md"))
            continue;
        const qeltest::ReadResult r = qeltest::ReadWithTimeLimit(Image::TIFF, file);
        auto listed = [&](const std::vector<std::string>& names)
        {
            return std::any_of(names.begin(), names.end(),
                               [&](const std::string& n) { return file.find(n) != std::string::npos; });
        };
        // Checked in both directions: an unlisted file that is refused fails the test, and so does
        // a listed one that is suddenly read. The lists must be kept in step with what the library
        // can decode.
        EXPECT_EQ(r.failed, listed(refused)) << file << ": " << r.message;
        // No exception and no image is the outcome for files that the library does not open at
        // all.
        EXPECT_EQ(!r.failed && !r.image, listed(unopened)) << file;
        if (r.failed)
            EXPECT_EQ(r.code, ErrFileAccess) << file;
        else if (r.image)
            ++read;
    }
    // Without this, an empty or absent directory would pass, since the loop would have nothing to
    // check.
    EXPECT_GT(read, 0u);

    // The same pictures in other formats.
    struct Pair
    {
        const char* tiff;
        Image::FileFormat format;
        std::string other;
        float tolerance;
    };
    // The PPM and PGM copies must match exactly. The GIF may differ by one 8-bit step, because
    // dropping the low byte, as from 0x12FF to 0x12, can lose nearly a whole step.
    const Pair pairs[] = {
        {"/libtiff-test/rgb-3c-8b.tiff", Image::PPM, qeltest::ImageDataDir("pnm") + "/libtiff-test/rgb-3c-8b.ppm", 0},
        {"/libtiff-test/minisblack-1c-8b.tiff", Image::PGM,
         qeltest::ImageDataDir("pnm") + "/libtiff-test/minisblack-1c-8b.pgm", 0},
        // The GIF's colour table holds the high bytes of the TIFF's.
        {"/libtiff-test/palette-1c-8b.tiff", Image::GIF,
         qeltest::ImageDataDir("gif") + "/libtiff-test/palette-1c-8b.gif", 1.0f / 255},
    };
    for (const Pair& p : pairs)
    {
        const qeltest::ReadResult a = qeltest::ReadImageFile(Image::TIFF, dir + p.tiff);
        const qeltest::ReadResult b = qeltest::ReadImageFile(p.format, p.other);
        // Both images must exist before they are dereferenced below; a missing companion file
        // stops the test here.
        ASSERT_TRUE(a.image && b.image) << p.tiff;
        qeltest::ExpectSamePixels(*a.image, *b.image, p.tolerance, p.tiff, false);
    }
}
