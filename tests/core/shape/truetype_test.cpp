// The TrueType font reader: tables, collections and the directory limit;
// the choice of "cmap" subtable by character set and the three subtable
// formats; simple and composite glyph outlines, the space, empty glyphs and
// the glyph cache; and damaged fonts, which must end in a clear error (never
// a crash or a read out of bounds), from memory and from a file.
#include "core/shape/truetype.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/shape/truetype_font_builder.h"
#include "support/test_support.h"

using fonttest::Component;
using fonttest::Font;
using fonttest::GlyphData;
using fonttest::Point;
using fonttest::Rectangle;
using qel::FontFile;
using qel::Glyph;

namespace
{

/// Opens fonts over bytes that it keeps alive.
class FontSource
{
public:
    // The returned font reads straight from the kept string, so the FontSource must outlive it;
    // the tests declare the source before the fonts, and reverse destruction order does the rest.
    // One source can serve several open fonts at once.
    std::unique_ptr<FontFile> Open(const std::string& bytes, int charset = 0,
                                   const qel_base::UCS2String& name = u"test.ttf")
    {
        // Each string gets its own heap allocation, so growth of the vector moves only the
        // pointers. Held by value, a short string with its characters inside the object would
        // move, and the stream of an earlier font would point at dead storage.
        mBytes.emplace_back(new std::string(bytes));
        const std::string& kept = *mBytes.back();
        // Pointer and size are passed explicitly because font bytes are full of zeros and may also
        // be empty.
        std::unique_ptr<qel_base::IStream> stream(
            new qel_base::IMemStream(reinterpret_cast<const unsigned char*>(kept.data()), kept.size()));
        return std::unique_ptr<FontFile>(new FontFile(name, std::move(stream), charset));
    }

private:
    std::vector<std::unique_ptr<std::string>> mBytes;
};

/// Runs `action` and checks that it throws the reader's error.
void ExpectFontError(const std::function<void()>& action, const std::string& message, const std::string& function,
                     int code = qel_base::ErrFileAccess)
{
    // Only the library's own exception type is caught. Anything else, such as std::bad_alloc,
    // passes through and fails the test under its own name.
    try
    {
        action();
        // Reached only when the action returns normally; a non-fatal failure is enough, as the
        // callers go on to their next case.
        ADD_FAILURE() << "no error, expected \"" << message << "\"";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.what(), message);
        EXPECT_EQ(e.function(), function) << message;
        EXPECT_EQ(e.code(), code) << message;
    }
}

/// A font of three glyphs that 'A' (1) and 'B' (2) reach through a Windows
/// Unicode subtable.
Font ThreeGlyphFont()
{
    Font f;
    f.glyphs.resize(3);
    // Glyph 0 is what an unmapped character gets. The right edges 500, 600 and 550 differ, so a
    // test can tell from the extents which glyph it was handed.
    f.glyphs[0].contours = {Rectangle(0, 0, 500, 700)};
    f.glyphs[1].contours = {Rectangle(100, 0, 600, 700)};
    // The advances differ too: 500 (the builder's default), 700 and 600. The metrics checks rely
    // on that.
    f.glyphs[1].advance = 700;
    f.glyphs[1].lsb = 100;
    f.glyphs[2].contours = {Rectangle(50, -10, 550, 690)};
    f.glyphs[2].advance = 600;
    f.glyphs[2].lsb = 50;
    // Platform 3, encoding 1, format 4. 'A' (65) to 1 and 'B' (66) to 2 share the delta -64, so
    // the builder writes one segment for both, plus the closing 0xFFFF one.
    f.cmaps.push_back({3, 1, 4, {{'A', 1}, {'B', 2}}});
    return f;
}

// Runs a single lookup on a fresh font. The tables are read first because ProcessCharMap is called
// directly here; Get_Glyph, by contrast, is used elsewhere in these tests on a font that has just
// been opened.
std::uint16_t GlyphOf(FontSource& source, const Font& font, unsigned int c, int charset = 0)
{
    std::unique_ptr<FontFile> file = source.Open(fonttest::Build(font), charset);
    qel::ProcessFontFile(file.get());
    return qel::ProcessCharMap(file.get(), c);
}

/// The points of a glyph's contours, in em units, without the closing copy.
std::vector<std::vector<std::pair<double, double>>> Points(const Glyph& glyph)
{
    std::vector<std::vector<std::pair<double, double>>> result;
    for (const qel::GlyphContour& c : glyph.Contours)
    {
        result.emplace_back();
        // The loop stops at Count, not at X.size(): the arrays hold one entry more, which repeats
        // the first point.
        for (std::size_t i = 0; i < c.Count; ++i)
            result.back().emplace_back(c.X[i], c.Y[i]);
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------
// Tables

TEST(TrueTypeReader, ReadsTheTablesWithShortAndLongLoca)
{
    for (std::int16_t locaFormat : {0, 1})
    {
        SCOPED_TRACE(locaFormat);
        Font f = ThreeGlyphFont();
        f.unitsPerEm = 2048;
        f.locaFormat = locaFormat;
        // "hmtx" then holds advance and bearing for glyphs 0 and 1, but only a bearing for glyph
        // 2. Its own advance of 600 is never written, so the reader must give 700 together with
        // the bearing 50.
        f.numberOfHMetrics = 2; // the third glyph repeats the second's advance
        // A coverage above 255 makes the builder write 14 filler bytes after the 6-byte header
        // (length 20). The reader has to step over them by the length to find the next subtable.
        f.kerns.push_back({0x0201, {}, 20}); // another format: skipped
        f.kerns.push_back({1, {{1, 2, -80}, {2, 1, 15}}});
        FontSource source;
        std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f));
        qel::ProcessFontFile(file.get());
        const qel::FontTables& t = *file->Tables;

        EXPECT_EQ(t.UnitsPerEm, 2048);
        EXPECT_EQ(t.NumGlyphs, 3);
        EXPECT_EQ(t.LocaFormat, locaFormat);
        // One entry more than there are glyphs: the last one marks the end of the last glyph's
        // data.
        ASSERT_EQ(t.LocaTable.size(), 4u);
        EXPECT_EQ(t.LocaTable[0], 0u);
        EXPECT_LT(t.LocaTable[1], t.LocaTable[2]);
        EXPECT_EQ(t.HMetricCount, 2);
        ASSERT_EQ(t.HorizontalMetrics.size(), 3u);
        EXPECT_EQ(t.HorizontalMetrics[1].advanceWidth, 700);
        EXPECT_EQ(t.HorizontalMetrics[1].lsb, 100);
        EXPECT_EQ(t.HorizontalMetrics[2].advanceWidth, 700);
        EXPECT_EQ(t.HorizontalMetrics[2].lsb, 50);
        // A skipped subtable still counts and keeps its place, with no pairs, so the real pairs
        // are at index 1.
        ASSERT_EQ(t.KernTableCount, 2);
        EXPECT_EQ(t.KernTables[0].coverage, 0x0201);
        EXPECT_EQ(t.KernTables[0].nPairs, 0);
        EXPECT_TRUE(t.KernTables[0].kern_pairs.empty());
        ASSERT_EQ(t.KernTables[1].nPairs, 2);
        EXPECT_EQ(t.KernTables[1].kern_pairs[0].left, 1);
        EXPECT_EQ(t.KernTables[1].kern_pairs[0].right, 2);
        EXPECT_EQ(t.KernTables[1].kern_pairs[0].value, -80);
        EXPECT_EQ(t.KernTables[1].kern_pairs[1].value, 15);

        // A second call keeps the tables.
        const qel::FontTables* before = file->Tables.get();
        qel::ProcessFontFile(file.get());
        EXPECT_EQ(file->Tables.get(), before);
    }
}

TEST(TrueTypeReader, CollectionUsesItsFirstFont)
{
    // The two fonts differ only in unitsPerEm, which is enough to show which one was read.
    Font first = ThreeGlyphFont(), second = ThreeGlyphFont();
    first.unitsPerEm = 1000;
    second.unitsPerEm = 2048;
    FontSource source;
    std::unique_ptr<FontFile> file = source.Open(fonttest::Collection({first, second}));
    qel::ProcessFontFile(file.get());
    EXPECT_EQ(file->Tables->UnitsPerEm, 1000);
    // Fetching a glyph also tests the table offsets. They count from the start of the collection,
    // where the first font stands at byte 20 (12 + 4 * 2), not from the font itself.
    std::uint16_t g;
    EXPECT_EQ(qel::Get_Glyph(file.get(), 'B', &g)->XMin, 50);
    EXPECT_EQ(g, 2);
}

TEST(TrueTypeReader, OnlyTheFirstFortyDirectoryRecordsCount)
{
    // 32 filler records and 7 real tables put "kern", listed last, 40th.
    const struct
    {
        int filler;
        int kernTables;
    } cases[] = {{32, 1}, {33, 0}};
    // With 33 fillers "kern" becomes record 41 (33 + 7 + 1). The reader then ignores it without an
    // error, and the font simply has no kerning.
    for (const auto& c : cases)
    {
        Font f = ThreeGlyphFont();
        f.kerns.push_back({1, {{1, 2, -80}}});
        f.fillerTables = c.filler;
        // Without this, "kern" would be listed by tag between "hmtx" and "loca", and the limit
        // would cut off a required table instead.
        f.lastTags = {"kern"};
        FontSource source;
        std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f));
        qel::ProcessFontFile(file.get());
        EXPECT_EQ(file->Tables->KernTableCount, c.kernTables) << c.filler << " filler tables";
    }
}

TEST(TrueTypeReader, DamagedFontsAreClearErrors)
{
    // The cuts below follow the layout: a 12-byte offset table, then 16-byte records of tag,
    // checksum, offset and length. So 8 ends inside the offset table, 14 is two bytes into the
    // first tag, and 20 comes right after the first checksum.
    const std::string good = fonttest::Build(ThreeGlyphFont());
    // Builds a fresh font for each case, so a change made for one case cannot leak into another.
    auto with = [](const std::function<void(Font&)>& change)
    {
        Font f = ThreeGlyphFont();
        change(f);
        return fonttest::Build(f);
    };
    // The function name is part of what is expected: it tells apart cases that share a message,
    // such as a cut in the offset table (readUSHORT) and one in a directory record (readULONG).
    const struct
    {
        const char* what;
        std::string bytes;
        qel_base::UCS2String name;
        const char* message;
        const char* function;
        int code;
    } cases[] = {
        {"empty file", "", u"a.ttf", "Cannot read TrueType font file table tag", "qel::ProcessFontFile", -17},
        {"empty stream without a name", "", u"", "Cannot read TrueType font file table tag", "qel::ProcessFontFile",
         -17},
        {"short first tag", good.substr(0, 3), u"", "Cannot read TrueType font file table tag",
         "qel::ProcessFontFile", -17},
        {"cut in the offset table", good.substr(0, 8), u"a.ttf", "Cannot read TrueType font file.",
         "qel::readUSHORT", -17},
        {"cut in a directory tag", good.substr(0, 14), u"a.ttf", "Cannot read TrueType font file table tag",
         "qel::ProcessFontFile", -17},
        {"cut in a directory record", good.substr(0, 20), u"a.ttf", "Cannot read TrueType font file.",
         "qel::readULONG", -17},
        {"wrong magic number", with([](Font& f) { f.magic = 0x12345678; }), u"a.ttf", "Cannot read TrueType font.",
         "qel::ProcessHeadTable", -17},
        {"no head table", with([](Font& f) { f.omitTags = {"head"}; }), u"a.ttf", "Cannot read TrueType font.",
         "qel::ProcessHeadTable", -17},
        {"unitsPerEm 0", with([](Font& f) { f.unitsPerEm = 0; }), u"a.ttf",
         "Cannot read TrueType font: unitsPerEm is 0.", "qel::ProcessHeadTable", -17},
        {"kern subtable shorter than its header", with([](Font& f) { f.kerns.push_back({0x0201, {}, 4}); }),
         u"a.ttf", "Cannot read TrueType font: bad kern subtable length.", "qel::ProcessKernTable", -17},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FontSource source;
        std::unique_ptr<FontFile> file = source.Open(c.bytes, 0, c.name);
        ExpectFontError([&] { qel::ProcessFontFile(file.get()); }, c.message, c.function, c.code);
        EXPECT_EQ(file->Tables, nullptr) << "a failed read leaves no tables";
    }
}

TEST(TrueTypeReader, DamagedGlyphsAreClearErrors)
{
    // Puts the given glyph at index 1 and points 'A' at `cmapGlyph`. The font has glyphs 0 to 2,
    // so the value 3 is the first index out of range.
    auto fontWith = [](const GlyphData& g, std::uint16_t cmapGlyph = 1)
    {
        Font f = ThreeGlyphFont();
        f.glyphs[1] = g;
        f.cmaps[0].map['A'] = cmapGlyph;
        return fonttest::Build(f);
    };
    GlyphData falling;
    // The length is given because the literal contains zeros. The 14 bytes are a contour count of
    // 2, four zero extents and the two end points; the reader must give up before it needs
    // anything further.
    falling.raw = std::string("\0\2\0\0\0\0\0\0\0\0\0\3\0\1", 14); // end points 3, then 1
    GlyphData selfReference;
    // The component names glyph 1, which is the glyph it belongs to. Following it would never end,
    // so the reader's limit on nesting is what stops it.
    selfReference.components = {{0x0002, 1}};
    GlyphData outOfRange;
    outOfRange.components = {{0x0002, 7}};

    const struct
    {
        const char* what;
        std::string bytes;
        const char* message;
        const char* function;
    } cases[] = {
        {"contour end points that fall", fontWith(falling), "Cannot read TrueType font: bad contour end points.",
         "qel::ExtractGlyphOutline"},
        {"a composite that contains itself", fontWith(selfReference),
         "Cannot read TrueType font: composite glyphs nest too deeply.", "qel::ExtractGlyphOutline"},
        {"a component beyond the glyph count", fontWith(outOfRange),
         "Cannot read TrueType font: glyph index out of range.", "qel::ExtractGlyphOutline"},
        {"a character map beyond the glyph count", fontWith(GlyphData(), 3),
         "Cannot read TrueType font: glyph index out of range.", "qel::Get_Glyph"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FontSource source;
        std::unique_ptr<FontFile> file = source.Open(c.bytes);
        std::uint16_t g;
        // No ProcessFontFile call comes first: Get_Glyph reads the tables itself when they are not
        // there yet.
        ExpectFontError([&] { qel::Get_Glyph(file.get(), 'A', &g); }, c.message, c.function);
        // The cache stays as it was: the next lookup fails the same way.
        ExpectFontError([&] { qel::Get_Glyph(file.get(), 'A', &g); }, c.message, c.function);
    }
}

TEST(TrueTypeReader, GlyphDataCutShort)
{
    GlyphData cutFlags; // 4 points, 1 flag
    // One contour with end point 3, no instructions, and a single flag byte without the repeat
    // bit, where four points need four flags.
    cutFlags.raw = std::string("\0\1\0\0\0\0\0\0\0\0\0\3\0\0\1", 15);
    GlyphData cutLongX; // a long x of 1 byte
    // One contour of one point. Flag 1 sets neither the short bit nor the "same as before" bit for
    // x, so x takes two bytes and only one is there.
    cutLongX.raw = std::string("\0\1\0\0\0\0\0\0\0\0\0\0\0\0\1\1", 16);
    const struct
    {
        const char* what;
        GlyphData glyph;
        const char* function;
    } cases[] = {{"flags", cutFlags, "qel::ExtractGlyphOutline"}, {"a long coordinate", cutLongX, "qel::readUSHORT"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The damaged glyph is the last of "glyf", the last table: the file
        // ends with it.
        Font f = ThreeGlyphFont();
        f.glyphs[2] = c.glyph;
        f.lastTags = {"glyf"};
        const std::string bytes = fonttest::Build(f);
        FontSource source;
        // The whole font is opened first just to learn from the reader where the damaged glyph
        // starts.
        std::unique_ptr<FontFile> whole = source.Open(bytes);
        qel::ProcessFontFile(whole.get());
        // LocaTable is added as a byte offset, although this font stores halved offsets in the
        // short format. Cutting at the exact end of the raw bytes also removes the builder's
        // padding, which could otherwise stand in for the missing flag or coordinate byte.
        const std::size_t end = whole->Tables->GlyfOffset + whole->Tables->LocaTable[2] + c.glyph.raw.size();
        std::unique_ptr<FontFile> file = source.Open(bytes.substr(0, end));
        std::uint16_t g;
        ExpectFontError([&] { qel::Get_Glyph(file.get(), 'B', &g); }, "Cannot read TrueType font file.", c.function);
    }
}

TEST(TrueTypeReader, FormatZeroSubtableCutShort)
{
    Font f = ThreeGlyphFont();
    // Platform 1, encoding 0, format 0: the subtable that character set 0, the default of Open,
    // looks for first.
    f.cmaps = {{1, 0, 0, {{'A', 1}}}};
    f.lastTags = {"cmap"};
    const std::string bytes = fonttest::Build(f);
    FontSource source;
    std::unique_ptr<FontFile> whole = source.Open(bytes);
    qel::ProcessFontFile(whole.get());
    // The subtable (after the cmap header and its one record) is the last
    // thing in the file: leave the entry of 'A' (65) out.
    std::unique_ptr<FontFile> file = source.Open(bytes.substr(0, whole->Tables->CmapOffset + 12 + 6 + 65));
    // Reading the tables succeeds on the cut file, because the glyph array of the subtable is only
    // needed at lookup. The 65 bytes left are the entries 0 to 64, so 'A' - 1 is the last code
    // that can still be read.
    qel::ProcessFontFile(file.get());
    EXPECT_EQ(qel::ProcessCharMap(file.get(), 'A' - 1), 0);
    ExpectFontError([&] { qel::ProcessCharMap(file.get(), 'A'); }, "Cannot read TrueType font file.",
                    "qel::ProcessFormat0Glyph");
}

/// A font that uses every part of the reader.
Font RichFont()
{
    Font f = ThreeGlyphFont();
    // Glyph 5 keeps no data, so the font contains an empty glyph as well; the Windows subtable
    // maps 'E' to it.
    f.glyphs.resize(6);
    // The steps between the points cover three encodings: unchanged (the first point at the
    // origin), two bytes (-300) and one byte (+100 in x at the end). The contour also ends in two
    // off-curve points in a row.
    f.glyphs[3].contours = {{{0, 0}, {-300, 400, false}, {5, 1000}, {700, 600, false}, {800, 0, false}}};
    // The four components use, in turn, word offsets; one scale (8192 is 0.5) with "use my
    // metrics"; a two by two matrix; and point matching instead of offsets. The second refers to
    // glyph 3, the curved one.
    f.glyphs[4].components = {{0x0003, 1, -300, 400}, {0x0002 | 0x0008 | 0x0200, 3, -5, 7, {8192}},
                              {0x0002 | 0x0080, 2, 1, 2, {16384, 4096, -4096, 16384}}, {0x0000, 1, 1, 2}};
    f.kerns.push_back({0x0201, {}, 12});
    f.kerns.push_back({1, {{1, 2, -80}, {3, 4, -20}}});
    // Each character set reaches another subtable format: 0 "ascii" the
    // Macintosh one, 1 "utf8" the Windows one, 5 (unknown) platform 0,
    // encoding 0.
    f.cmaps = {{1, 0, 0, {{'C', 3}, {'D', 4}}},
               {3, 1, 4, {{'A', 1}, {'B', 2}, {'C', 3}, {'D', 4}, {'E', 5}}, true},
               {0, 0, 6, {{'C', 3}, {'E', 4}}}};
    return f;
}

// These must stay in step with the subtables of RichFont. A character set that finds no subtable
// would map all characters to glyph 0 and leave most of the glyph code unread.
const int kRichFontCharsets[] = {0, 1, 5};

/// Reads the tables and the glyphs of every character the fonts map; "ok",
/// or the error's text and function.
std::string ReadEverything(FontFile* file)
{
    // The first error ends the reading, so the result names the earliest failure only. Exceptions
    // of other types are not caught and fail the calling test.
    try
    {
        std::uint16_t g;
        qel::ProcessFontFile(file);
        // ' ' and 'z' are in none of RichFont's subtables, so they take the path of a character
        // without a glyph.
        for (unsigned int c : {'A', 'B', 'C', 'D', 'E', ' ', 'z'})
            qel::Get_Glyph(file, std::uint16_t(c), &g);
        return "ok";
    }
    catch (const qel_base::Exception& e)
    {
        return std::string(e.what()) + " in " + e.function();
    }
}

TEST(TrueTypeReader, EveryCutOrChangedByteEndsCleanly)
{
    // Under the sanitizers this shows that no damage reads out of bounds;
    // otherwise only the reader's own errors may come out.
    const std::string bytes = fonttest::Build(RichFont());
    for (int charset : kRichFontCharsets)
    {
        SCOPED_TRACE(charset);
        FontSource source;
        std::unique_ptr<FontFile> whole = source.Open(bytes, charset);
        // Without this check an error in the undamaged font would stop each read early, and the
        // sweep below would pass while testing almost nothing.
        ASSERT_EQ(ReadEverything(whole.get()), "ok");
        // The outcome is not compared, since some cuts leave a readable font: the last table,
        // "maxp", has 6 bytes and is padded to 8, and losing the padding does no harm.
        for (std::size_t size = 0; size < bytes.size(); ++size)
        {
            std::unique_ptr<FontFile> file = source.Open(bytes.substr(0, size), charset);
            ReadEverything(file.get());
        }
        for (std::size_t at = 0; at < bytes.size(); ++at)
        {
            // Flips the lowest bit, the highest bit or the whole byte. XOR with a non-zero value
            // always changes the byte. With the cuts, each byte of the font costs four opens per
            // character set, and the source keeps each copy, so a larger RichFont makes this test
            // noticeably slower.
            for (unsigned char change : {0x01, 0x80, 0xFF})
            {
                std::string damaged = bytes;
                damaged[at] = char(damaged[at] ^ change);
                std::unique_ptr<FontFile> file = source.Open(damaged, charset);
                ReadEverything(file.get());
            }
        }
    }
}

TEST(TrueTypeReader, ReadsFromAFileAsFromMemory)
{
    const std::string bytes = fonttest::Build(RichFont());
    qeltest::TempDir dir;
    // Each call writes to the same file name. That works because the font from the previous call
    // has gone out of scope, and its stream with it, before the next one is written.
    const auto openFile = [&](const std::string& content, int charset)
    {
        std::unique_ptr<qel_base::IStream> stream(new qel_base::IStream(qel_base::kFileTypeFont));
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a lambda that returns one.
        EXPECT_TRUE(stream->Open(qel_base::ConvertASCIIToUCS2(dir.write("font.ttf", content))));
        return std::unique_ptr<FontFile>(new FontFile(u"font.ttf", std::move(stream), charset));
    };
    FontSource source;
    for (int charset : kRichFontCharsets)
    {
        SCOPED_TRACE(charset);
        std::unique_ptr<FontFile> file = openFile(bytes, charset);
        std::unique_ptr<FontFile> memory = source.Open(bytes, charset);
        ASSERT_EQ(ReadEverything(file.get()), "ok");
        ASSERT_EQ(ReadEverything(memory.get()), "ok");
        std::uint16_t g;
        // 'D' is the composite glyph 4 for character sets 0 and 1. For set 5 it falls in the gap
        // between 'C' and 'E' of the format 6 subtable, so glyph 0 is compared. Exact equality is
        // right here, as the same bytes go through the same arithmetic.
        EXPECT_EQ(Points(*qel::Get_Glyph(file.get(), 'D', &g)), Points(*qel::Get_Glyph(memory.get(), 'D', &g)));
    }
    // A file ends where memory does: a cut gives the same outcome (every
    // third size, each character set in turn).
    for (std::size_t size = 0; size < bytes.size(); size += 3)
    {
        // Sizes 0, 3, 6 and 9 give the sets 0, 1, 5 and 0 again. The division matters: size % 3
        // would be 0 each time, as size grows in threes.
        const int charset = kRichFontCharsets[(size / 3) % 3];
        std::unique_ptr<FontFile> cutFile = openFile(bytes.substr(0, size), charset);
        std::unique_ptr<FontFile> cutMemory = source.Open(bytes.substr(0, size), charset);
        EXPECT_EQ(ReadEverything(cutFile.get()), ReadEverything(cutMemory.get())) << "cut at " << size;
    }
}

// ---------------------------------------------------------------------------
// Character maps

TEST(TrueTypeCharMap, SubtableChosenByCharacterSet)
{
    Font both = ThreeGlyphFont();
    // The same character has a different glyph in each subtable, so the index returned shows which
    // one was used.
    both.cmaps = {{1, 0, 0, {{'A', 1}}}, {3, 1, 4, {{'A', 2}}}};
    Font unicodeOnly = ThreeGlyphFont();
    unicodeOnly.cmaps = {{0, 3, 4, {{'A', 2}}}, {3, 0, 4, {{'A', 1}}}};
    Font symbol = ThreeGlyphFont();
    // 0xF041 is 0xF000 + 0x41, the place of 'A' in a Windows symbol font. The cases ask for it
    // both as 'A' and by the full code.
    symbol.cmaps = {{3, 0, 4, {{0xF041, 2}}}};
    Font firstFoundDecides = ThreeGlyphFont();
    // The Macintosh subtable lacks 'A' and the Windows one has it. The expected 0 shows that the
    // reader does not go on to a second subtable when the chosen one has no glyph.
    firstFoundDecides.cmaps = {{1, 0, 0, {{'B', 1}}}, {3, 1, 4, {{'A', 2}}}};
    Font otherFormatSkipped = ThreeGlyphFont();
    // Both records have the same platform and encoding. The first is a bare format 2 header, so
    // the search must carry on to the next matching record.
    otherFormatSkipped.cmaps = {{1, 0, 2, {}}, {1, 0, 6, {{'A', 2}}}};

    const struct
    {
        const char* what;
        Font font;
        int charset;
        unsigned int c;
        std::uint16_t glyph;
    } cases[] = {
        {"ascii prefers Macintosh Roman", both, 0, 'A', 1},
        {"utf8 prefers Windows Unicode", both, 1, 'A', 2},
        {"sys prefers Windows Unicode", both, 2, 'A', 2},
        {"an unknown set finds no subtable", both, 5, 'A', 0},
        {"utf8 takes Unicode before Windows symbol", unicodeOnly, 1, 'A', 2},
        {"ascii takes Unicode before Windows symbol", unicodeOnly, 0, 'A', 2},
        {"a symbol font maps 8-bit codes at 0xF000", symbol, 0, 'A', 2},
        {"a symbol font by its own code", symbol, 0, 0xF041, 2},
        {"a code without a glyph", symbol, 0, 'B', 0},
        {"the first subtable found decides", firstFoundDecides, 0, 'A', 0},
        {"a subtable of another format is passed over", otherFormatSkipped, 0, 'A', 2},
    };
    for (const auto& c : cases)
    {
        FontSource source;
        EXPECT_EQ(GlyphOf(source, c.font, c.c, c.charset), c.glyph) << c.what;
    }
}

TEST(TrueTypeCharMap, SubtableFormats)
{
    Font f = ThreeGlyphFont();
    // Keeps the highest index in the map, 11, within the glyph count.
    f.glyphs.resize(12);
    // The glyphs of 'a', 'b' and 'c' do not rise by one, so by deltas each character is a segment
    // of its own, while by ranges the three share one segment and need the glyph array. 0x263A
    // lies beyond the 256 codes of format 0.
    const std::map<std::uint16_t, std::uint16_t> map = {{'a', 5}, {'b', 9}, {'c', 4}, {'x', 11}, {0x263A, 10}};
    const struct
    {
        const char* what;
        std::uint16_t format;
        bool rangeOffsets;
    } formats[] = {{"format 0", 0, false}, {"format 4 by deltas", 4, false}, {"format 4 by ranges", 4, true},
                   {"format 6", 6, false}};
    for (const auto& format : formats)
    {
        SCOPED_TRACE(format.what);
        f.cmaps = {{3, 1, format.format, map, format.rangeOffsets}};
        FontSource source;
        // Character set 1 selects platform 3, encoding 1, the record used here for all the
        // formats.
        std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f), 1);
        qel::ProcessFontFile(file.get());
        // Twice: later lookups use the segments read by the first.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (const auto& entry : map)
            {
                const bool reachable = format.format != 0 || entry.first < 256;
                EXPECT_EQ(qel::ProcessCharMap(file.get(), entry.first), reachable ? entry.second : 0)
                    << std::hex << entry.first;
            }
            // The codes lie before the first entry, just after the run 'a' to 'c', on both sides
            // of the lone 'x', and just past the last entry. Adding 0u turns the characters into
            // unsigned int, so that the list has a single type.
            for (unsigned int missing : {0x20u, 'd' + 0u, 'w' + 0u, 'y' + 0u, 0x263Bu})
                EXPECT_EQ(qel::ProcessCharMap(file.get(), missing), 0) << std::hex << missing;
        }
    }
}

// ---------------------------------------------------------------------------
// Glyphs

TEST(TrueTypeGlyphs, SimpleGlyphPointsInEmUnits)
{
    Font f = ThreeGlyphFont();
    f.unitsPerEm = 1000;
    // Long, short positive, short negative and repeated coordinates, an
    // off-curve point, two contours, and a header smaller than the points.
    GlyphData& g = f.glyphs[1];
    // Deltas run on from point to point, across contours too. From (-300, 40) to (-45, 1300) x
    // grows by 255, the largest one-byte step, and y by 1260, which takes two bytes. The next y
    // step is -1, and the second contour starts with -190 in x.
    g.contours = {{{-300, 0}, {-300, 40}, {-45, 1300, false}, {200, 1299}},
                  {{10, 10}, {10, 20}, {20, 20}}};
    // The header claims 0 to 100 both ways. The extents expected below, -300 to 200 and 0 to 1300,
    // can only come from the points.
    g.headerGiven = true;
    g.xMin = 0;
    g.yMin = 0;
    g.xMax = 100;
    g.yMax = 100;
    FontSource source;
    std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f));
    std::uint16_t index;
    const Glyph* glyph = qel::Get_Glyph(file.get(), 'A', &index);

    EXPECT_EQ(index, 1);
    EXPECT_EQ(glyph->GlyphIndex, 1);
    EXPECT_EQ(glyph->MetricsGlyph, 1);
    EXPECT_EQ(glyph->UnitsPerEm, 1000);
    EXPECT_EQ(glyph->NumberOfContours, 2);
    EXPECT_EQ(glyph->XMin, -300);
    EXPECT_EQ(glyph->YMin, 0);
    EXPECT_EQ(glyph->XMax, 200);
    EXPECT_EQ(glyph->YMax, 1300);
    // Exact comparison works when a coordinate is divided once by unitsPerEm: 1299 / 1000 rounds
    // to the same double as the literal 1.299.
    const std::vector<std::vector<std::pair<double, double>>> expected = {
        {{-0.3, 0.0}, {-0.3, 0.04}, {-0.045, 1.3}, {0.2, 1.299}}, {{0.01, 0.01}, {0.01, 0.02}, {0.02, 0.02}}};
    EXPECT_EQ(Points(*glyph), expected);
    const qel::GlyphContour& first = glyph->Contours[0];
    // Bit 0 of a flag marks a point on the curve; the third point of this contour was given as
    // off-curve.
    EXPECT_EQ(first.Flags[2] & 1, 0);
    EXPECT_EQ(first.Flags[3] & 1, 1);
    // Closed: entry n repeats entry 0.
    for (const qel::GlyphContour& c : glyph->Contours)
    {
        ASSERT_EQ(c.X.size(), std::size_t(c.Count) + 1);
        EXPECT_EQ(c.X[c.Count], c.X[0]);
        EXPECT_EQ(c.Y[c.Count], c.Y[0]);
        EXPECT_EQ(c.Flags[c.Count], c.Flags[0]);
    }
}

TEST(TrueTypeGlyphs, RepeatedFlagsPastTheLastPointAddNothing)
{
    Font f = ThreeGlyphFont();
    GlyphData& g = f.glyphs[1];
    // Three on-curve points whose flag (short positive x and y) repeats
    // five more times: two repeats are real, three run past the end.
    g.raw = std::string("\0\1\0\0\0\0\0\0\0\0"
                        "\0\2\0\0"
                        "\x3F\5"
                        "\1\2\3"
                        "\4\5\6",
                        22);
    FontSource source;
    std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f));
    std::uint16_t index;
    const Glyph* glyph = qel::Get_Glyph(file.get(), 'A', &index);
    // The deltas add up: x is 1, 1 + 2, 3 + 3 and y is 4, 4 + 5, 9 + 6. If the surplus repeats
    // counted as points, the reader would take the three y bytes for further x steps.
    const std::vector<std::vector<std::pair<double, double>>> expected = {
        {{0.001, 0.004}, {0.003, 0.009}, {0.006, 0.015}}};
    EXPECT_EQ(Points(*glyph), expected);
}

// GCC 12 at -O3 takes the table's vectors for uninitialised when it inlines
// their destructors (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(TrueTypeGlyphs, CompositeComponentsArePlacedAndTransformed)
{
    // Each case: one component (flags, arguments, F2Dot14 values) of glyph 1,
    // the rectangle (100, 0) - (600, 700), and the first two points expected.
    const struct
    {
        const char* what;
        // F2Dot14 divides by 16384. In the two by two case x' = x + 0.25y and y' = 0.5x + y, so
        // the corner (100, 700) goes to (275, 750). The byte offsets -10 and -128 are stored as
        // 0xF6 and 0x80 and must be read as signed.
        Component component;
        std::vector<std::pair<double, double>> points;
    } cases[] = {
        {"word offsets", {0x0003, 1, -300, 1000}, {{-0.2, 1.0}, {-0.2, 1.7}}},
        {"byte offsets with the high bit set are negative", {0x0002, 1, -10, -128}, {{0.09, -0.128}, {0.09, 0.572}}},
        {"one scale", {0x000A, 1, 0, 0, {8192}}, {{0.05, 0.0}, {0.05, 0.35}}},
        {"x and y scales", {0x0042, 1, 0, 0, {16384, -8192}}, {{0.1, 0.0}, {0.1, -0.35}}},
        // x' = xscale x + scale10 y, y' = scale01 x + yscale y
        {"two by two", {0x0082, 1, 0, 0, {16384, 8192, 4096, 16384}}, {{0.1, 0.05}, {0.275, 0.75}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Font f = ThreeGlyphFont();
        // The builder prefers components to contours, so the rectangle that glyph 2 still holds is
        // not written.
        f.glyphs[2].components = {c.component};
        FontSource source;
        std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f));
        std::uint16_t index;
        const Glyph* glyph = qel::Get_Glyph(file.get(), 'B', &index);
        // Must be fatal: the next line indexes the first contour.
        ASSERT_EQ(glyph->NumberOfContours, 1);
        const auto points = Points(*glyph)[0];
        ASSERT_EQ(points.size(), 4u);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_NEAR(points[i].first, c.points[i].first, 1e-12) << "point " << i;
            EXPECT_NEAR(points[i].second, c.points[i].second, 1e-12) << "point " << i;
        }
        // The extents take in every placed point.
        for (const auto& p : points)
        {
            // Extents are in font units and points in em units, hence the factor 1000, the
            // builder's default unitsPerEm. The small slack absorbs the rounding of that
            // conversion.
            EXPECT_LE(glyph->XMin, p.first * 1000 + 1e-9);
            EXPECT_GE(glyph->XMax, p.first * 1000 - 1e-9);
            EXPECT_LE(glyph->YMin, p.second * 1000 + 1e-9);
            EXPECT_GE(glyph->YMax, p.second * 1000 - 1e-9);
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(TrueTypeGlyphs, CompositeJoinsComponentsAndTakesMetricsFromOne)
{
    Font f = ThreeGlyphFont();
    f.glyphs.resize(4);
    // With two contours in glyph 1, leaving out its second use shows in the count: 2 + 0 + 1
    // contours, where 5 would mean that it had been drawn.
    f.glyphs[1].contours.push_back(Rectangle(0, 0, 10, 10));
    // Glyph 1 twice (the second point-matched, so left out), then glyph 3
    // (a composite of glyph 2) with "use my metrics".
    f.glyphs[3].components = {{0x0002, 2, 0, 0}};
    f.glyphs.push_back(GlyphData());
    f.glyphs[4].components = {{0x0002, 1, 0, 0}, {0x0000, 1, 0, 0}, {0x0202, 3, 1, 0}};
    f.cmaps[0].map['C'] = 4;
    FontSource source;
    std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f));
    std::uint16_t index;
    const Glyph* glyph = qel::Get_Glyph(file.get(), 'C', &index);
    EXPECT_EQ(index, 4);
    // The metrics come from glyph 3, the component that carries the flag, and not from glyph 2,
    // which supplies its outline.
    EXPECT_EQ(glyph->MetricsGlyph, 3);
    ASSERT_EQ(glyph->NumberOfContours, 3);
    const auto points = Points(*glyph);
    EXPECT_EQ(points[0][0], std::make_pair(0.1, 0.0));
    EXPECT_EQ(points[1][2], std::make_pair(0.01, 0.01));
    // Glyph 2 starts at (50, -10), and the last component shifts it by (1, 0), which gives 51 /
    // 1000. The offset must therefore reach through the nested composite.
    EXPECT_NEAR(points[2][0].first, 0.051, 1e-15);
    EXPECT_EQ(points[2][0].second, -0.01);
}

TEST(TrueTypeGlyphs, SpaceAndEmptyGlyphsDrawNothing)
{
    Font f = ThreeGlyphFont();
    f.glyphs.resize(4); // glyph 3 has no data
    // Shows that a space draws nothing because of its character code, even when its glyph has
    // contours.
    f.cmaps[0].map[' '] = 2;   // a space whose glyph has an outline
    f.cmaps[0].map[0xA0] = 3;  // a no-break space without one
    FontSource source;
    std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f));
    for (std::uint16_t c : {std::uint16_t(' '), std::uint16_t(0xA0)})
    {
        std::uint16_t index;
        const Glyph* glyph = qel::Get_Glyph(file.get(), c, &index);
        EXPECT_EQ(glyph->NumberOfContours, 0) << c;
        EXPECT_TRUE(glyph->Contours.empty()) << c;
        // Nothing is drawn, but the glyph still names itself as the source of its metrics, so the
        // advance is not lost.
        EXPECT_EQ(glyph->MetricsGlyph, index) << c;
    }
}

TEST(TrueTypeGlyphs, CacheHandsOutOneGlyphPerIndex)
{
    Font f = ThreeGlyphFont();
    f.cmaps[0].map['Z'] = 1;
    FontSource source;
    std::unique_ptr<FontFile> file = source.Open(fonttest::Build(f));
    std::uint16_t index;
    const Glyph* a = qel::Get_Glyph(file.get(), 'A', &index);
    // Equal pointers show that the cache goes by glyph index: 'A' and 'Z' are different characters
    // that share glyph 1.
    EXPECT_EQ(qel::Get_Glyph(file.get(), 'Z', &index), a);
    EXPECT_EQ(index, 1);
    const Glyph* missing = qel::Get_Glyph(file.get(), 'q', &index);
    EXPECT_EQ(index, 0);
    // A right edge of 500 identifies the outline of glyph 0, so an unmapped character gets that
    // glyph and not an empty one.
    EXPECT_EQ(missing->XMax, 500);

    // Once cached, a character needs no stream.
    file->Stream.reset();
    EXPECT_EQ(qel::Get_Glyph(file.get(), 'A', &index), a);
    EXPECT_EQ(qel::Get_Glyph(file.get(), 'Z', &index), a);
    EXPECT_EQ(index, 1);
    // 'B' has not been asked for before, so its lookup needs the stream and fails in the character
    // map, before any outline is read.
    ExpectFontError([&] { qel::Get_Glyph(file.get(), 'B', &index); }, "Cannot read TrueType font file.",
                    "qel::ProcessCharMap");
}
