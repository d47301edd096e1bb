// IFF ILBM reader: planes, HAM, ByteRun1, chunk sizes and padding built by
// hand, refusals, and third-party pictures with another decoder's output.
#include "base/image/iff.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_files.h"

using namespace qel_base;
using qeltest::PutBE16;
using qeltest::PutBE32;

namespace
{

// Values are cut to one byte each, and zero bytes are kept because the string grows char by char.
std::string Bin(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += char(v);
    return s;
}

/// A chunk: identifier, size, data and the pad byte after an odd size.
std::string Chunk(const char* id, const std::string& data)
{
    std::string c = id;
    // The size field counts the data alone. The pad byte is left out of it, so a reader must work
    // out from an odd size that one more byte follows.
    PutBE32(c, std::uint32_t(data.size()));
    c += data;
    if (data.size() % 2 != 0)
        c += '\0';
    return c;
}

// Builds the 20-byte bitmap header. The parameters are not in file order: masking is written
// before compression. Compression 1 stands for ByteRun1, and masking 1 for an extra plane after
// those of the picture.
std::string Bmhd(unsigned width, unsigned height, unsigned planes, unsigned compression = 0, unsigned masking = 0)
{
    std::string b;
    PutBE16(b, width);
    PutBE16(b, height);
    PutBE32(b, 0); // position
    b += char(planes);
    b += char(masking);
    b += char(compression);
    b += '\0';
    PutBE16(b, 0);   // transparent colour
    b += "\x0A\x0B"; // aspect
    PutBE16(b, width);
    PutBE16(b, height);
    return Chunk("BMHD", b);
}

// The size covers the four bytes of the type as well as the chunks, hence the 4. The type must
// have exactly four characters, as in "PBM " with its space.
std::string Form(const std::string& chunks, const char* type = "ILBM")
{
    std::string f = "FORM";
    PutBE32(f, std::uint32_t(4 + chunks.size()));
    return f + type + chunks;
}

// Colours are given as 0xRRGGBB and stored as three bytes. An odd number of them makes an odd
// size, which Chunk pads.
std::string Cmap(const std::vector<std::uint32_t>& colours)
{
    std::string c;
    for (std::uint32_t v : colours)
        c += Bin({int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF)});
    return Chunk("CMAP", c);
}

// Rounds each component to the nearest byte and packs it as 0xRRGGBB, so that pixels compare
// directly with the constants and the Cmap entries.
std::uint32_t ColourAt(const Image& im, unsigned x, unsigned y)
{
    float r, g, b;
    im.GetRGB(x, y, r, g, b);
    return (std::uint32_t(r * 255 + 0.5f) << 16) | (std::uint32_t(g * 255 + 0.5f) << 8) | std::uint32_t(b * 255 + 0.5f);
}

const std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0;

} // namespace

TEST(IffRead, PlanesHamAndCompression)
{
    const std::string rgbk = Cmap({kBlack, kRed, kGreen, kBlue});
    const std::string ham = Cmap({0x102030, 0x010203});
    // HAM6, 2 x 2: blue then green modified; the second row starts from the
    // first row's last colour and modifies red (0x25); then entry 1.
    std::string hamRows;
    // The top two of the six bits choose the action and the low four give the value, doubled into
    // both halves of a byte. From entry 0, 0x102030, the value 0x1A sets blue to 0xAA, 0x3F sets
    // green to 0xFF, 0x25 sets red to 0x55, and 0x01 takes entry 1.
    const unsigned hamPixels[2][2] = {{0x1A, 0x3F}, {0x25, 0x01}};
    // A row is stored plane by plane, lowest bit first, with the left pixel in bit 7. Plane 0 of
    // the first row takes bit 0 of 0x1A and of 0x3F, 0 and 1, giving 0x40. The second byte fills
    // the plane row to 16 bits.
    for (const auto& row : hamPixels)
        for (unsigned plane = 0; plane < 6; ++plane)
            hamRows += Bin({int((((row[0] >> plane) & 1) << 7) | (((row[1] >> plane) & 1) << 6)), 0});
    // A case with no pixels is checked in the loop for success and format only; its contents are
    // compared after the loop.
    struct Case
    {
        const char* what;
        std::string file;
        Image::PixelFormat format;
        std::vector<std::uint32_t> pixels;
        std::int32_t pixelFormat = 0;
    };
    // In the two-plane cases 0xA0 is 101 and 0x60 is 011. Read down the planes, lowest first,
    // these give the indices 1, 2 and 3. In the 24-plane cases each plane row takes two bytes, so
    // 32 zero bytes clear 16 planes. The checks after the loop pick entries 7 and 8 by position,
    // so new cases belong at the end.
    const Case cases[] = {
        {"2 planes",
         Form(Bmhd(3, 1, 2) + rgbk + Chunk("BODY", Bin({0xA0, 0, 0x60, 0}))),
         Image::ColourMap,
         {kRed, kGreen, kBlue}},
        {"chunks of odd size are padded",
         Form(Chunk("ANNO", "odd") + Bmhd(3, 1, 2) + rgbk + Chunk("BODY", Bin({0xA0, 0, 0x60, 0}))),
         Image::ColourMap,
         {kRed, kGreen, kBlue}},
        {"another pixel format",
         Form(Bmhd(3, 1, 2) + rgbk + Chunk("BODY", Bin({0xA0, 0, 0x60, 0}))),
         Image::RGB8,
         {kRed, kGreen, kBlue},
         Image::RGB8},
        {"a mask plane is passed over",
         Form(Bmhd(3, 1, 2, 0, 1) + rgbk + Chunk("BODY", Bin({0xA0, 0, 0x60, 0, 0xFF, 0xFF}))),
         Image::ColourMap,
         {kRed, kGreen, kBlue}},
        // Planes 0 to 7 hold red, 8 to 15 green, 16 to 23 blue.
        {"24 planes, the last eight set",
         Form(Bmhd(1, 1, 24) + Chunk("BODY", std::string(32, '\0') + std::string(16, '\x80'))),
         Image::RGB8,
         {kBlue}},
        {"24 planes, the first eight set",
         Form(Bmhd(1, 1, 24) + Chunk("BODY", std::string(16, '\x80') + std::string(32, '\0'))),
         Image::RGB8,
         {kRed}},
        {"hold and modify",
         Form(Bmhd(2, 2, 6) + ham + Chunk("CAMG", Bin({0, 0, 0x08, 0})) + Chunk("BODY", hamRows)),
         Image::RGB8,
         {0x1020AA, 0x10FFAA, 0x55FFAA, 0x010203}},
        // Two bytes of 0xFF (repeat), a no-op, three literal bytes.
        {"ByteRun1",
         Form(Bmhd(48, 1, 1, 1) + Cmap({kBlack, kBlue}) +
              Chunk("BODY", Bin({0xFE, 0xFF, 0x80, 0x02, 0x00, 0x0F, 0xF0}))),
         Image::ColourMap,
         {}},
        // A repeat of four bytes in a row of two is cut at the row's end.
        {"a packet longer than the row",
         Form(Bmhd(16, 2, 1, 1) + Cmap({kBlack, kBlue}) + Chunk("BODY", Bin({0xFD, 0x80, 0x01, 0x01, 0x00}))),
         Image::ColourMap,
         {}},
    };
    for (const Case& c : cases)
    {
        ImageReadOptions o;
        o.pixelFormat = c.pixelFormat;
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::IFF, c.file, o);
        ASSERT_FALSE(r.failed) << c.what << ": " << r.message;
        EXPECT_EQ(r.image->GetImageDataType(), c.format) << c.what;
        // The expected pixels run along the rows from the top, so the index splits into column and
        // row by the width.
        for (std::size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(ColourAt(*r.image, unsigned(i % r.image->GetWidth()), unsigned(i / r.image->GetWidth())),
                      c.pixels[i])
                << c.what << " pixel " << i;
    }

    // The ByteRun1 rows: 24 set bits, then 0x00, 0x0F, 0xF0.
    const qeltest::ReadResult run = qeltest::ReadImageBytes(Image::IFF, cases[7].file);
    ASSERT_TRUE(run.image);
    // The packet byte 0xFE repeats the next byte 257 - 254 = 3 times, 0x80 produces nothing, and
    // 0x02 copies the three bytes after it. Together they fill the six bytes of a 48-pixel row.
    const unsigned bytes[6] = {0xFF, 0xFF, 0xFF, 0x00, 0x0F, 0xF0};
    for (unsigned x = 0; x < 48; ++x)
        EXPECT_EQ(run.image->GetColourMapIndex(x, 0), (bytes[x / 8] >> (7 - x % 8)) & 1) << x;
    // 0xFD asks for four copies of 0x80, but a row holds two bytes. The other two are dropped and
    // not carried over, so the second row starts with its own packet, the literals 0x01 and 0x00,
    // and has only pixel 7 set.
    const qeltest::ReadResult cut = qeltest::ReadImageBytes(Image::IFF, cases[8].file);
    ASSERT_TRUE(cut.image);
    for (unsigned x = 0; x < 16; ++x)
    {
        EXPECT_EQ(cut.image->GetColourMapIndex(x, 0), x % 8 == 0 ? 1u : 0u) << x;
        EXPECT_EQ(cut.image->GetColourMapIndex(x, 1), x == 7 ? 1u : 0u) << x;
    }
}

TEST(IffRead, RefusesDamagedAndUnsupportedFiles)
{
    const std::string cmap = Cmap({kBlack, kRed});
    struct Case
    {
        const char* what;
        std::string file;
        const char* message;
    };
    // The data is otherwise long enough where a count or a value is under test: 33 planes get
    // their 66 bytes, so the plane count alone causes the refusal. The colour index is 3 with two
    // entries in the map. The seventh plane of the hold-and-modify case makes the value 64, more
    // than six bits can hold. Four rows of two bytes need 8 where the body has 4, and the packet
    // 0x01 needs two literals but finds one.
    const Case cases[] = {
        {"another form type", Form(Bmhd(1, 1, 1), "PBM "), "Expected ILBM while reading IFF file"},
        {"no bitmap header", Form(cmap + Chunk("BODY", Bin({0, 0}))), "Invalid IFF file"},
        {"a bitmap header too small", Form(Chunk("BMHD", std::string(18, '\x01')) + Chunk("BODY", "")),
         "Invalid IFF file"},
        {"33 planes", Form(Bmhd(1, 1, 33) + Chunk("BODY", std::string(66, '\0'))),
         "Unsupported number of planes in IFF file"},
        {"no plane", Form(Bmhd(1, 1, 0) + cmap + Chunk("BODY", "")), "Unsupported number of planes in IFF file"},
        {"an index beyond the colour map", Form(Bmhd(1, 1, 2) + cmap + Chunk("BODY", Bin({0x80, 0, 0x80, 0}))),
         "IFF color out of range in image"},
        {"hold and modify with seven planes",
         Form(Bmhd(1, 1, 7) + cmap + Chunk("CAMG", Bin({0, 0, 0x08, 0})) +
              Chunk("BODY", std::string(12, '\0') + Bin({0x80, 0}))),
         "Invalid data in IFF file"},
        {"rows beyond the body", Form(Bmhd(16, 4, 1) + cmap + Chunk("BODY", Bin({0, 0, 0, 0}))),
         "IFF BODY chunk ends before the image"},
        {"compressed data beyond the body", Form(Bmhd(16, 1, 1, 1) + cmap + Chunk("BODY", Bin({0x01, 0xAA}))),
         "IFF BODY chunk ends before the image"},
        {"no body", Form(Bmhd(1, 1, 1) + cmap), "Unexpected EOF while reading IFF file"},
        {"a chunk cut short", Form(Bmhd(1, 1, 1) + "NAME" + Bin({0, 0, 0, 9}) + "abc"),
         "Unexpected EOF while reading IFF file"},
    };
    for (const Case& c : cases)
    {
        const qeltest::ReadResult r = qeltest::ReadImageBytes(Image::IFF, c.file);
        ASSERT_TRUE(r.failed) << c.what;
        EXPECT_EQ(r.code, ErrFileAccess) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
    // A colour map of 50 bytes holds 16 entries; the rest is passed over.
    const qeltest::ReadResult partial = qeltest::ReadImageBytes(
        Image::IFF, Form(Bmhd(1, 1, 1) + Chunk("CMAP", std::string(50, '\x10')) + Chunk("BODY", Bin({0x80, 0}))));
    ASSERT_FALSE(partial.failed) << partial.message;
    // 50 / 3 is 16 with two bytes over. The map keeps its 16 entries although one plane can
    // address just two.
    EXPECT_EQ(partial.image->ColourMapSize(), 16u);
}

TEST(IffRead, ThirdPartyFilesAreReadOrRefusedCleanly)
{
    std::vector<std::string> files = qeltest::FilesBelow(qeltest::ImageDataDir("iff"));
    const std::string shared = qeltest::SharedImageDir("iff");
    for (const std::string& f : qeltest::FilesBelow(shared + "/kde"))
        files.push_back(f);
    // Other forms, a CAT container, 48 planes, HAM8, and damaged files.
    const std::vector<std::string> refused = {
        "testcard_pbm.iff", "testcard_acbm.iff",     "cat_ilbm.iff",           "sv5_testcard_rgb16.iff", "ham8.iff",
        "invalid.IFF",      "invalidformtype1.TEST", "invalidform-size1.TEST", "missing-BMHD.ILBM"};
    unsigned read = 0;
    for (const std::string& file : files)
    {
        // The PNG files are reference decodes and the .md files are notes; neither is input for
        // this reader.
        if (qeltest::EndsWith(file, ".png") || qeltest::EndsWith(file, ".md"))
            continue;
        const qeltest::ReadResult r = qeltest::ReadWithTimeLimit(Image::IFF, file);
        // Names are matched at the end of the path, so the directory does not matter.
        const bool mustRefuse = std::any_of(refused.begin(), refused.end(),
                                            [&](const std::string& n) { return qeltest::EndsWith(file, n); });
        // The check works both ways: a listed file must fail and an unlisted one must be read. A
        // new sample that should be refused therefore has to be added to the list.
        EXPECT_EQ(r.failed, mustRefuse) << file << ": " << r.message;
        if (r.failed)
            EXPECT_EQ(r.code, ErrFileAccess) << file;
        else
            ++read;
    }
    // Guards against passing with nothing but refusals, or with no files at all.
    EXPECT_GT(read, 0u);
    if (shared.empty())
    {
        std::printf("shared test data absent: the kde files and their decodes were not read\n");
        return;
    }
    // Another project's decodes of the colour-mapped, true-colour and HAM
    // test cards.
    for (const char* name :
         {"testcard_indexed1_amiga", "testcard_indexed2_amiga", "testcard_indexed4_amiga", "ps_testcard_bitmap_amiga",
          "ps_testcard_gray_amiga", "ps_testcard_rgb_amiga", "flag_ham6", "ham5"})
    {
        // Each picture has its decode beside it under the same name. The comparison also runs the
        // PNG reader, so a mismatch can come from either reader.
        const qeltest::ReadResult iff = qeltest::ReadImageFile(Image::IFF, shared + "/kde/" + name + ".iff");
        const qeltest::ReadResult png = qeltest::ReadImageFile(Image::PNG, shared + "/kde/" + name + ".png");
        ASSERT_TRUE(iff.image && png.image) << name << ": " << iff.message << png.message;
        qeltest::ExpectSamePixels(*iff.image, *png.image, 1e-6f, name, false);
    }
}
