// Reading TrueType fonts: the big-endian readers, the table directory and
// tables, the "cmap" lookup, the glyph outlines with composite glyphs
// resolved, their conversion to closed contours and the glyph cache.
#include "core/shape/truetype.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/exception.h"
#include "base/safemath.h"

namespace qel
{

namespace
{

using qel_base::IStream;

// This text goes with a stream that is missing or ends early, while kFontError below goes with
// data that can be read but fails a check.
const char* const kReadError = "Cannot read TrueType font file.";
const char* const kTagError = "Cannot read TrueType font file table tag";
const char* const kFontError = "Cannot read TrueType font.";

constexpr std::uint32_t kHeadMagic = 0x5F0F3CF5u;
/// Only the first records of the table directory are looked at.
constexpr int kMaxDirectoryEntries = 40;
// The character code that yields an empty outline without touching the glyph data.
constexpr std::uint16_t kSpace = 32;

/// Glyph flags of a simple glyph.
constexpr int kXShort = 0x02;
constexpr int kYShort = 0x04;
// The byte after such a flag says how many further points share it.
constexpr int kRepeat = 0x08;
// This bit has two meanings. With kXShort set it gives the sign of the one-byte step. Without
// kXShort it says that x repeats and that no bytes are stored. The y bit below pairs with kYShort
// in the same way.
constexpr int kXSameOrPositive = 0x10;
constexpr int kYSameOrPositive = 0x20;

/// Flags of a composite glyph's component.
constexpr int kArgsAreWords = 0x0001;
// Set when the two arguments are an x and y offset in font units; otherwise they are point numbers
// to be matched.
constexpr int kArgsAreXYValues = 0x0002;
constexpr int kHaveScale = 0x0008;
constexpr int kMoreComponents = 0x0020;
constexpr int kHaveXYScale = 0x0040;
constexpr int kHaveTwoByTwo = 0x0080;
constexpr int kUseMyMetrics = 0x0200;

// The caller passes its own function name and __LINE__, so that the exception points at the check
// that failed and not at this helper.
[[noreturn]] void Fail(const char* function, int line, const std::string& message)
{
    throw qel_base::Exception(function, __FILE__, line, qel_base::ErrFileAccess, message);
}

/// The font's stream, which the caller must have opened.
IStream* StreamOf(FontFile* ffile, const char* function)
{
    if (ffile->Stream == nullptr)
        Fail(function, __LINE__, kReadError);
    return ffile->Stream.get();
}

// ---------------------------------------------------------------------------
// Big-endian readers. The call-site number becomes the exception's line.

std::uint32_t readULONG(IStream* in, int callSite)
{
    // Built up byte by byte, so the result does not depend on the byte order of the machine: the
    // bytes 00 01 00 00 give 65536.
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int c = in->GetChar();
        if (c < 0)
            throw qel_base::Exception("qel::readULONG", __FILE__, callSite, qel_base::ErrFileAccess, kReadError);
        value = (value << 8) | static_cast<std::uint32_t>(c);
    }
    return value;
}

std::uint16_t readUSHORT(IStream* in, int callSite)
{
    const int hi = in->GetChar();
    // The second byte is not asked for once the first has failed, so one test of lo covers both.
    const int lo = hi < 0 ? -1 : in->GetChar();
    if (lo < 0)
        throw qel_base::Exception("qel::readUSHORT", __FILE__, callSite, qel_base::ErrFileAccess, kReadError);
    return static_cast<std::uint16_t>((hi << 8) | lo);
}

std::int16_t readSHORT(IStream* in, int callSite)
{
    // Reinterprets the 16 bits as two's complement, so 0xFFFE becomes -2.
    return static_cast<std::int16_t>(readUSHORT(in, callSite));
}

/// A single byte of glyph or subtable data; a failure is reported for
/// `function`.
int ReadByte(IStream* in, const char* function, int callSite)
{
    const int c = in->GetChar();
    if (c < 0)
        Fail(function, callSite, kReadError);
    return c;
}

/// Four bytes of a tag; false when they are not all there.
bool ReadTag(IStream* in, char tag[4])
{
    // A short read is returned rather than thrown, because the caller reports it with the tag
    // message instead of the general read error.
    for (int i = 0; i < 4; ++i)
    {
        const int c = in->GetChar();
        if (c < 0)
            return false;
        tag[i] = static_cast<char>(c);
    }
    return true;
}

bool TagIs(const char tag[4], const char* name)
{
    // Compares exactly four characters. The tag has no terminating zero, so string functions must
    // not be used on it.
    return std::equal(tag, tag + 4, name);
}

void SeekTo(IStream* in, std::int64_t position)
{
    in->Seek(position, 0);
}

// ---------------------------------------------------------------------------
// Tables

void ProcessHeadTable(IStream* in, FontTables& tables, std::uint32_t offset)
{
    // The fields are read one after another, wanted or not, since each read moves the stream on to
    // the next. Removing or reordering one would shift the fields after it.
    SeekTo(in, offset);
    readULONG(in, __LINE__); // version
    readULONG(in, __LINE__); // fontRevision
    readULONG(in, __LINE__); // checkSumAdjustment
    const std::uint32_t magic = readULONG(in, __LINE__);
    readUSHORT(in, __LINE__); // flags
    const std::uint16_t unitsPerEm = readUSHORT(in, __LINE__);
    for (int i = 0; i < 4; ++i) // created, modified
        readULONG(in, __LINE__);
    for (int i = 0; i < 4; ++i) // xMin, yMin, xMax, yMax
        readUSHORT(in, __LINE__);
    readUSHORT(in, __LINE__); // macStyle
    readUSHORT(in, __LINE__); // lowestRecPPEM
    readUSHORT(in, __LINE__); // fontDirectionHint
    const std::int16_t indexToLocFormat = readSHORT(in, __LINE__);
    readUSHORT(in, __LINE__); // glyphDataFormat

    if (magic != kHeadMagic)
        Fail("qel::ProcessHeadTable", __LINE__, kFontError);
    // Every coordinate is divided by it.
    if (unitsPerEm == 0)
        Fail("qel::ProcessHeadTable", __LINE__, "Cannot read TrueType font: unitsPerEm is 0.");
    tables.UnitsPerEm = unitsPerEm;
    // Tells ProcessLocaTable how wide its entries are, so this table must be processed first.
    tables.LocaFormat = indexToLocFormat;
}

void ProcessMaxpTable(IStream* in, FontTables& tables, std::uint32_t offset)
{
    // Skips the four-byte version. NumGlyphs sets the size of the location and metrics tables,
    // which are therefore read later.
    SeekTo(in, std::int64_t(offset) + 4);
    tables.NumGlyphs = readUSHORT(in, __LINE__);
}

void ProcessLocaTable(IStream* in, FontTables& tables, std::uint32_t offset)
{
    SeekTo(in, offset);
    // NumGlyphs + 1 entries: the last one ends the last glyph, so that an
    // empty glyph is known as one.
    tables.LocaTable.resize(std::size_t(tables.NumGlyphs) + 1);
    // The short format stores half the byte offset in 16 bits, so a stored 150 means byte 300. The
    // long format stores the offset itself in 32 bits.
    for (std::uint32_t& entry : tables.LocaTable)
        entry = tables.LocaFormat == 0 ? std::uint32_t(readUSHORT(in, __LINE__)) * 2u : readULONG(in, __LINE__);
}

void ProcessHheaTable(IStream* in, FontTables& tables, std::uint32_t offset)
{
    // The count of full metric records is the last field of this table, 34 bytes from its start.
    SeekTo(in, std::int64_t(offset) + 34);
    tables.HMetricCount = readUSHORT(in, __LINE__);
}

void ProcessHmtxTable(IStream* in, FontTables& tables, std::uint32_t offset)
{
    SeekTo(in, offset);
    tables.HorizontalMetrics.resize(tables.NumGlyphs);
    // The font may announce more full records than it has glyphs. The smaller number keeps the
    // loop within the array.
    const std::size_t full = std::min<std::size_t>(tables.HMetricCount, tables.NumGlyphs);
    std::uint16_t advance = 0;
    for (std::size_t i = 0; i < tables.HorizontalMetrics.size(); ++i)
    {
        HorizontalMetric& metric = tables.HorizontalMetrics[i];
        // Glyphs past the full records store only a side bearing and keep the last advance read.
        // With 3 glyphs and 1 full record the file holds one advance followed by three bearings.
        if (i < full)
            advance = readUSHORT(in, __LINE__);
        metric.advanceWidth = advance;
        metric.lsb = readSHORT(in, __LINE__);
    }
}

void ProcessKernTable(IStream* in, FontTables& tables, std::uint32_t offset)
{
    // Skips the table version, so that the subtable count is read next.
    SeekTo(in, std::int64_t(offset) + 2);
    tables.KernTableCount = readUSHORT(in, __LINE__);
    tables.KernTables.resize(tables.KernTableCount);
    for (KernTable& table : tables.KernTables)
    {
        readUSHORT(in, __LINE__); // version
        const std::uint16_t length = readUSHORT(in, __LINE__);
        table.coverage = readUSHORT(in, __LINE__);
        // The high byte of coverage holds the subtable format, so a value above 255 means a format
        // other than 0. Such a subtable keeps its place in KernTables but gets no pairs.
        if (table.coverage > 255)
        {
            // Not format 0: skip the rest of the subtable.
            if (length < 6)
                Fail("qel::ProcessKernTable", __LINE__, "Cannot read TrueType font: bad kern subtable length.");
            // The length includes the three 16-bit fields already read, hence the 6 bytes taken
            // off. The length check before it keeps the seek from going backwards.
            in->Seek(std::int64_t(length) - 6, 1);
            continue;
        }
        table.nPairs = readUSHORT(in, __LINE__);
        readUSHORT(in, __LINE__); // searchRange
        readUSHORT(in, __LINE__); // entrySelector
        readUSHORT(in, __LINE__); // rangeShift
        table.kern_pairs.resize(table.nPairs);
        for (KernPair& pair : table.kern_pairs)
        {
            pair.left = readUSHORT(in, __LINE__);
            pair.right = readUSHORT(in, __LINE__);
            pair.value = readSHORT(in, __LINE__);
        }
    }
}

// ---------------------------------------------------------------------------
// Character map subtables; the stream stands just after the language field.

std::uint16_t ProcessFormat0Glyph(IStream* in, unsigned int c)
{
    // The subtable is an array of 256 one-byte glyph indices, so larger codes have no entry and
    // get glyph 0.
    if (c >= 256)
        return 0;
    in->Seek(c, 1);
    return static_cast<std::uint16_t>(ReadByte(in, "qel::ProcessFormat0Glyph", __LINE__));
}

std::uint16_t ProcessFormat6Glyph(IStream* in, unsigned int c)
{
    const unsigned int firstCode = readUSHORT(in, __LINE__);
    const unsigned int entryCount = readUSHORT(in, __LINE__);
    // The sum is formed in unsigned int from two 16-bit values, so it cannot wrap. With firstCode
    // 32 and entryCount 95, codes 32 to 126 are covered, and code 65 lies 33 entries, or 66 bytes,
    // further on.
    if (c < firstCode || c >= firstCode + entryCount)
        return 0;
    in->Seek(2 * std::int64_t(c - firstCode), 1);
    return readUSHORT(in, __LINE__);
}

/// The glyph of c by the format-4 segments already read.
std::uint16_t LookUpFormat4(IStream* in, const FontTables& tables, unsigned int c)
{
    // The segments are sorted by end code, so the first one ending at or after c is the only one
    // that can hold it. If c lies before that segment's start, it falls in a gap and has no glyph.
    std::size_t i = 0;
    while (i < tables.SegmentCount && tables.EndCounts[i] < c)
        ++i;
    if (i == tables.SegmentCount || c < tables.StartCounts[i])
        return 0;
    // The delta is added modulo 65536, which lets an unsigned value act as a negative one: c = 65
    // with delta 65507 gives 65572, which is reduced to glyph 36.
    if (tables.IdRangeOffsets[i] == 0)
        return static_cast<std::uint16_t>((c + tables.IdDeltas[i]) & 0xFFFFu);
    // A range offset counts from the position of its own entry in the file, hence the 2·i. For
    // segment 2 with offset 8, start 65 and c = 67, the index lies 4 + 8 + 4 = 16 bytes after
    // RangeOffsetPosition.
    SeekTo(in, tables.RangeOffsetPosition + 2 * std::int64_t(i) + tables.IdRangeOffsets[i] +
                   2 * std::int64_t(c - tables.StartCounts[i]));
    const std::uint16_t g = readUSHORT(in, __LINE__);
    // A stored 0 means that the glyph is missing and must stay 0; adding the delta would turn it
    // into some unrelated glyph.
    return g == 0 ? 0 : static_cast<std::uint16_t>((g + tables.IdDeltas[i]) & 0xFFFFu);
}

std::uint16_t ProcessFormat4Glyph(IStream* in, FontTables& tables, unsigned int c)
{
    // The arrays are read on the first lookup and kept in the tables. Later calls ignore the
    // stream position they arrive with, because LookUpFormat4 seeks to an absolute position when
    // it needs the file. This relies on ProcessCharMap choosing the same subtable whatever c is.
    if (tables.SegmentCount == 0)
    {
        // Read everything before storing anything, so that a damaged
        // subtable leaves no half-filled arrays behind.
        const std::uint16_t segments = readUSHORT(in, __LINE__) / 2;
        const std::uint16_t searchRange = readUSHORT(in, __LINE__);
        const std::uint16_t entrySelector = readUSHORT(in, __LINE__);
        const std::uint16_t rangeShift = readUSHORT(in, __LINE__);
        auto readArray = [in](std::vector<std::uint16_t>& array, std::uint16_t count)
        {
            array.resize(count);
            for (std::uint16_t& value : array)
                value = readUSHORT(in, __LINE__);
        };
        std::vector<std::uint16_t> ends, starts, deltas, ranges;
        readArray(ends, segments);
        readUSHORT(in, __LINE__); // reservedPad
        readArray(starts, segments);
        readArray(deltas, segments);
        // Taken just before the range offsets are read, because LookUpFormat4 measures from the
        // first of them.
        const std::int64_t rangeOffsetPosition = in->Tell();
        readArray(ranges, segments);

        tables.SearchRange = searchRange;
        tables.EntrySelector = entrySelector;
        tables.RangeShift = rangeShift;
        tables.EndCounts.swap(ends);
        tables.StartCounts.swap(starts);
        tables.IdDeltas.swap(deltas);
        tables.IdRangeOffsets.swap(ranges);
        tables.RangeOffsetPosition = rangeOffsetPosition;
        // A nonzero count marks the arrays as loaded, so it belongs with the swaps, after the last
        // read that can throw.
        tables.SegmentCount = segments;
    }

    std::uint16_t g = LookUpFormat4(in, tables, c);
    // Symbol fonts map the 8-bit codes at 0xF000 and above.
    if (g == 0 && c < 256)
        g = LookUpFormat4(in, tables, c + 0xF000u);
    return g;
}

// ---------------------------------------------------------------------------
// Glyph outlines

/// Widens the extents [lo, hi] to take in v.
inline void Extend(std::int16_t& lo, std::int16_t& hi, std::int16_t v)
{
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

/// Reads the x or y coordinates of a simple glyph, accumulated in a signed
/// 16-bit sum, into `values` (em units), widening [lo, hi] (font units).
void ReadCoordinates(IStream* in, const GlyphOutline& outline, int shortBit, int sameOrPositiveBit, double unitsPerEm,
                     std::vector<double>& values, std::int16_t& lo, std::int16_t& hi)
{
    // Needs PointCount and the flags to be complete, as the flags decide how many bytes each
    // coordinate takes.
    values.resize(outline.PointCount);
    std::uint16_t sum = 0; // two's complement: wraps as the signed sum does
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const int flag = outline.Flags[i];
        // A coordinate is stored as a step from the previous one: one unsigned byte with the sign
        // in the flag, a signed 16-bit word, or nothing when it repeats. From 100, a byte of 30
        // without the positive bit leads to 70.
        if (flag & shortBit)
        {
            const std::uint16_t delta = static_cast<std::uint16_t>(ReadByte(in, "qel::ExtractGlyphOutline", __LINE__));
            sum = (flag & sameOrPositiveBit) ? std::uint16_t(sum + delta) : std::uint16_t(sum - delta);
        }
        else if (!(flag & sameOrPositiveBit))
            sum = std::uint16_t(sum + readUSHORT(in, __LINE__));
        const std::int16_t value = static_cast<std::int16_t>(sum);
        // The extents start from the glyph header and can only grow, so they contain the point
        // even when the header's box is too small.
        Extend(lo, hi, value);
        // Divides by the font's resolution: 1024 units at 2048 units per em become 0.5.
        values[i] = value / unitsPerEm;
    }
}

void ReadSimpleGlyph(IStream* in, const FontTables& tables, GlyphOutline& outline)
{
    const char* const fn = "qel::ExtractGlyphOutline";
    outline.EndPoints.resize(outline.NumberOfContours);
    // Starting at -1 lets the first contour end at point 0, while each later end must be greater
    // than the one before.
    int last = -1;
    for (std::uint16_t& end : outline.EndPoints)
    {
        end = readUSHORT(in, __LINE__);
        // Each contour needs at least one point of its own.
        if (int(end) <= last)
            Fail(fn, __LINE__, "Cannot read TrueType font: bad contour end points.");
        last = end;
    }
    // Checked before the count is narrowed to 16 bits and before any array is sized from it.
    if (last + 1 > kMaxGlyphPoints)
        Fail(fn, __LINE__, "Cannot read TrueType font: glyph has too many points.");
    outline.PointCount = static_cast<std::uint16_t>(last + 1);

    // The hinting instructions are skipped, not run; the outline is used as designed.
    const std::uint16_t instructionLength = readUSHORT(in, __LINE__);
    in->Seek(instructionLength, 1);

    // Flags, with repeat counts; repeats past the last point are dropped.
    outline.Flags.resize(outline.PointCount);
    // One stored flag can fill several entries: a flag with kRepeat followed by a count of 3
    // covers four points.
    std::size_t i = 0;
    while (i < outline.Flags.size())
    {
        const std::uint8_t flag = static_cast<std::uint8_t>(ReadByte(in, fn, __LINE__));
        outline.Flags[i++] = flag;
        if (flag & kRepeat)
        {
            // The count byte is read even when no points are left to fill, because the coordinates
            // start right after it.
            for (int count = ReadByte(in, fn, __LINE__); count > 0; --count)
            {
                if (i < outline.Flags.size())
                    outline.Flags[i++] = flag;
            }
        }
    }

    const double unitsPerEm = tables.UnitsPerEm;
    // The file holds the x coordinates of all points before the first y, so this call must come
    // first.
    ReadCoordinates(in, outline, kXShort, kXSameOrPositive, unitsPerEm, outline.X, outline.XMin, outline.XMax);
    ReadCoordinates(in, outline, kYShort, kYSameOrPositive, unitsPerEm, outline.Y, outline.YMin, outline.YMax);
}

/// Counts the components read for one top-level glyph.
struct ComponentBudget
{
    // One object is passed by reference through the whole recursion. The depth limit alone would
    // not bound the work, since the number of components can multiply at each level.
    int used = 0;
};

// Declared ahead because composite glyphs and outlines read each other recursively.
std::unique_ptr<GlyphOutline> ReadOutline(IStream* in, const FontTables& tables, std::uint16_t glyphIndex,
                                          unsigned int c, int depth, ComponentBudget& budget);

void ReadCompositeGlyph(IStream* in, const FontTables& tables, unsigned int c, int depth, ComponentBudget& budget,
                        GlyphOutline& outline)
{
    const char* const fn = "qel::ExtractGlyphOutline";
    const double unitsPerEm = tables.UnitsPerEm;
    // The header's negative count only marks the glyph as composite. From here on both counts are
    // running totals of the parts added.
    outline.NumberOfContours = 0;
    outline.PointCount = 0;

    int flags;
    do
    {
        if (++budget.used > kMaxComponents)
            Fail(fn, __LINE__, "Cannot read TrueType font: composite glyph has too many components.");
        flags = readUSHORT(in, __LINE__);
        const std::uint16_t component = readUSHORT(in, __LINE__);

        int arg1, arg2;
        if (flags & kArgsAreWords)
        {
            arg1 = readSHORT(in, __LINE__);
            arg2 = readSHORT(in, __LINE__);
        }
        else
        {
            // The two signed bytes are read as one word, the first in the high half: 0xFE05 gives
            // -2 and 5.
            const std::uint16_t args = readUSHORT(in, __LINE__);
            arg1 = static_cast<std::int8_t>(args >> 8);
            arg2 = static_cast<std::int8_t>(args & 0xFF);
        }

        // The 2x2 matrix in file order: xscale, scale01, scale10, yscale.
        double k1 = 1.0, k2 = 0.0, k3 = 0.0, k4 = 1.0;
        // A signed fixed-point number with 14 fraction bits: 0x4000 is 1, 0x2000 is 0.5 and 0xC000
        // is -1.
        auto f2dot14 = [in]() { return readSHORT(in, __LINE__) / 16384.0; };
        // At most one of the three layouts is read. This must happen even for a component that is
        // left out afterwards, or the next component would be read from the wrong position.
        if (flags & kHaveScale)
            k1 = k4 = f2dot14();
        else if (flags & kHaveXYScale)
        {
            k1 = f2dot14();
            k4 = f2dot14();
        }
        else if (flags & kHaveTwoByTwo)
        {
            k1 = f2dot14();
            k2 = f2dot14();
            k3 = f2dot14();
            k4 = f2dot14();
        }

        // Components placed by matching points are left out.
        if (!(flags & kArgsAreXYValues))
            continue;
        // Records the component's own index, not the metrics glyph of a nested part; if several
        // components carry the flag, the last one counts. A component left out above never gets
        // here, but its kMoreComponents bit is still tested, as continue jumps to the loop
        // condition.
        if (flags & kUseMyMetrics)
            outline.MetricsGlyph = component;
        // Tested before descending, so a glyph that names itself as a component ends in an error
        // instead of endless recursion.
        if (depth >= kMaxComponentDepth)
            Fail(fn, __LINE__, "Cannot read TrueType font: composite glyphs nest too deeply.");

        // Reading the part moves the shared stream elsewhere, so the place of the next component
        // record is kept and restored.
        const std::int64_t resume = in->Tell();
        const std::unique_ptr<GlyphOutline> part = ReadOutline(in, tables, component, c, depth + 1, budget);
        SeekTo(in, resume);

        // The sums are checked as int before anything is appended, so the casts to 16 bits at the
        // end of the loop body cannot overflow.
        if (int(outline.NumberOfContours) + part->NumberOfContours > 32767 ||
            int(outline.PointCount) + part->PointCount > kMaxGlyphPoints)
            Fail(fn, __LINE__, "Cannot read TrueType font: glyph has too many points.");

        // The offset is brought to em units like the points, and it is added after the matrix, so
        // the component's scale does not affect it.
        const double dx = arg1 / unitsPerEm, dy = arg2 / unitsPerEm;
        // End points are indices into the part's own points and must be shifted past those already
        // collected: with 4 points present, an end point of 3 becomes 7.
        for (std::int16_t k = 0; k < part->NumberOfContours; ++k)
            outline.EndPoints.push_back(static_cast<std::uint16_t>(part->EndPoints[k] + outline.PointCount));
        for (std::size_t i = 0; i < part->PointCount; ++i)
        {
            // The part's points are already in em units. With a scale of 0.5 and an offset of 0.1,
            // x = 0.4 moves to 0.3.
            const double x = part->X[i], y = part->Y[i];
            // x' = xscale x + scale10 y, y' = scale01 x + yscale y.
            const double px = k1 * x + k3 * y + dx;
            const double py = k2 * x + k4 * y + dy;
            outline.Flags.push_back(part->Flags[i]);
            outline.X.push_back(px);
            outline.Y.push_back(py);
            // Rounded outwards, so that the extents take in the point.
            Extend(outline.XMin, outline.XMax, qel_base::SaturatingCast<std::int16_t>(std::floor(px * unitsPerEm)));
            // A transformed point can fall between font units: 100.3 extends the box to both 100
            // and 101. The saturating cast holds values outside the 16-bit range at its ends.
            Extend(outline.XMin, outline.XMax, qel_base::SaturatingCast<std::int16_t>(std::ceil(px * unitsPerEm)));
            Extend(outline.YMin, outline.YMax, qel_base::SaturatingCast<std::int16_t>(std::floor(py * unitsPerEm)));
            Extend(outline.YMin, outline.YMax, qel_base::SaturatingCast<std::int16_t>(std::ceil(py * unitsPerEm)));
        }
        // The totals change only after the part is copied, because the shift of the end points
        // uses the count from before it.
        outline.NumberOfContours = static_cast<std::int16_t>(outline.NumberOfContours + part->NumberOfContours);
        outline.PointCount = static_cast<std::uint16_t>(outline.PointCount + part->PointCount);
    } while (flags & kMoreComponents);
}

std::unique_ptr<GlyphOutline> ReadOutline(IStream* in, const FontTables& tables, std::uint16_t glyphIndex,
                                          unsigned int c, int depth, ComponentBudget& budget)
{
    std::unique_ptr<GlyphOutline> outline(new GlyphOutline());
    outline->MetricsGlyph = glyphIndex;
    if (c == kSpace)
        return outline;
    // Component indices come straight from the file. The check also keeps the next-entry lookup
    // below in range, as LocaTable has NumGlyphs + 1 entries.
    if (glyphIndex >= tables.NumGlyphs)
        Fail("qel::ExtractGlyphOutline", __LINE__, "Cannot read TrueType font: glyph index out of range.");

    // A glyph without data (its offset equals the next one) is empty.
    const std::uint32_t start = tables.LocaTable[glyphIndex];
    if (start == tables.LocaTable[std::size_t(glyphIndex) + 1])
        return outline;

    // Location entries count from the start of the glyph table, not from the start of the file.
    SeekTo(in, std::int64_t(tables.GlyfOffset) + start);
    outline->NumberOfContours = readSHORT(in, __LINE__);
    outline->XMin = readSHORT(in, __LINE__);
    outline->YMin = readSHORT(in, __LINE__);
    outline->XMax = readSHORT(in, __LINE__);
    outline->YMax = readSHORT(in, __LINE__);
    // The sign selects the format: positive is a simple glyph, negative a composite one. With
    // zero, just the header's extents are kept.
    if (outline->NumberOfContours > 0)
        ReadSimpleGlyph(in, tables, *outline);
    else if (outline->NumberOfContours < 0)
        ReadCompositeGlyph(in, tables, c, depth, budget, *outline);
    return outline;
}

} // namespace

// ---------------------------------------------------------------------------

void ProcessFontFile(FontFile* ffile)
{
    // Makes repeated calls cheap, so each entry point that needs the tables can call this first.
    if (ffile->Tables != nullptr)
        return;
    const char* const fn = "qel::ProcessFontFile";
    IStream* in = StreamOf(ffile, fn);

    // Filled in privately and handed to the font file at the very end. If a table cannot be read,
    // Tables stays null and a later call starts afresh.
    std::unique_ptr<FontTables> tables(new FontTables());
    // Pairs of platform and encoding, best first. The two lists differ in where {1, 0} (Macintosh
    // Roman) and {0, 3} (Unicode) stand; both put Windows Unicode second and the Windows symbol
    // encoding last.
    static const std::int16_t kAsciiPreference[4][2] = {{1, 0}, {3, 1}, {0, 3}, {3, 0}};
    static const std::int16_t kUnicodePreference[4][2] = {{0, 3}, {3, 1}, {1, 0}, {3, 0}};
    // For any other Charset the preferences stay as FontTables was constructed.
    if (ffile->Charset >= 0 && ffile->Charset <= 2)
    {
        const auto& preference = ffile->Charset == 0 ? kAsciiPreference : kUnicodePreference;
        for (int i = 0; i < 4; ++i)
        {
            tables->PlatformPreference[i] = preference[i][0];
            tables->EncodingPreference[i] = preference[i][1];
        }
    }

    char tag[4];
    if (!ReadTag(in, tag))
        Fail(fn, __LINE__, kTagError);
    if (TagIs(tag, "ttcf"))
    {
        // A collection: only its first font is used.
        readULONG(in, __LINE__); // version
        readULONG(in, __LINE__); // number of fonts
        SeekTo(in, readULONG(in, __LINE__));
    }
    else
        SeekTo(in, 0);

    // The stream now stands at the start of a table directory. For a single font the four bytes
    // tested as a tag are read again here as the version.
    readULONG(in, __LINE__); // sfnt version
    const std::uint16_t tableCount = readUSHORT(in, __LINE__);
    readUSHORT(in, __LINE__); // searchRange
    readUSHORT(in, __LINE__); // entrySelector
    readUSHORT(in, __LINE__); // rangeShift

    std::uint32_t head = 0, hhea = 0, hmtx = 0, kern = 0, loca = 0, maxp = 0;
    // Kerning is optional, so its table is processed only when the directory names it.
    bool haveKern = false;
    const int entries = std::min<int>(tableCount, kMaxDirectoryEntries);
    // The loop just collects offsets. The tables depend on each other, and the directory need not
    // list them in the order in which they must be read.
    for (int i = 0; i < entries; ++i)
    {
        if (!ReadTag(in, tag))
            Fail(fn, __LINE__, kTagError);
        readULONG(in, __LINE__); // checksum
        // Counted from the start of the file, for a font inside a collection too.
        const std::uint32_t offset = readULONG(in, __LINE__);
        readULONG(in, __LINE__); // length
        // Whole tags: "vhea" and "vmtx" must not pass for "hhea" and "hmtx".
        if (TagIs(tag, "cmap"))
            tables->CmapOffset = offset;
        else if (TagIs(tag, "glyf"))
            tables->GlyfOffset = offset;
        else if (TagIs(tag, "head"))
            head = offset;
        else if (TagIs(tag, "hhea"))
            hhea = offset;
        else if (TagIs(tag, "hmtx"))
            hmtx = offset;
        else if (TagIs(tag, "kern"))
        {
            kern = offset;
            haveKern = true;
        }
        else if (TagIs(tag, "loca"))
            loca = offset;
        else if (TagIs(tag, "maxp"))
            maxp = offset;
    }

    // The order matters: the location table needs LocaFormat from "head" and NumGlyphs from
    // "maxp", and the metrics need NumGlyphs and the count from "hhea".
    ProcessHeadTable(in, *tables, head);
    ProcessMaxpTable(in, *tables, maxp);
    ProcessLocaTable(in, *tables, loca);
    ProcessHheaTable(in, *tables, hhea);
    ProcessHmtxTable(in, *tables, hmtx);
    if (haveKern)
        ProcessKernTable(in, *tables, kern);

    ffile->Tables = std::move(tables);
}

std::uint16_t ProcessCharMap(FontFile* ffile, unsigned int c)
{
    ProcessFontFile(ffile);
    FontTables& tables = *ffile->Tables;
    IStream* in = StreamOf(ffile, "qel::ProcessCharMap");

    SeekTo(in, std::int64_t(tables.CmapOffset) + 2);
    const std::uint16_t subtables = readUSHORT(in, __LINE__);
    // Kept so that each preference can scan the records again from the first one.
    const std::int64_t records = in->Tell();

    // The preference is the outer loop, so a better pair wins even when its record comes later in
    // the file. Each pass looks for one pair.
    for (int k = 0; k < 4; ++k)
    {
        SeekTo(in, records);
        for (std::uint16_t j = 0; j < subtables; ++j)
        {
            const std::int16_t platform = readSHORT(in, __LINE__);
            const std::int16_t encoding = readSHORT(in, __LINE__);
            const std::uint32_t offset = readULONG(in, __LINE__);
            if (platform != tables.PlatformPreference[k] || encoding != tables.EncodingPreference[k])
                continue;

            const std::int64_t next = in->Tell();
            // Subtable offsets count from the start of the "cmap" table.
            SeekTo(in, std::int64_t(tables.CmapOffset) + offset);
            const std::uint16_t format = readUSHORT(in, __LINE__);
            readUSHORT(in, __LINE__); // length
            readUSHORT(in, __LINE__); // language
            // The first matching subtable with a known format gives the final answer. If it
            // returns 0, no other subtable is tried.
            switch (format)
            {
            case 0:
                return ProcessFormat0Glyph(in, c);
            case 4:
                return ProcessFormat4Glyph(in, tables, c);
            case 6:
                return ProcessFormat6Glyph(in, c);
            default:
                // Goes back to the record after this one. The break leaves just the switch, so the
                // scan continues as if the unsupported subtable were not there.
                SeekTo(in, next);
                break;
            }
        }
    }
    // Glyph 0 is the font's own glyph for missing characters, so an unmapped code is not an error.
    return 0;
}

std::unique_ptr<GlyphOutline> ExtractGlyphOutline(FontFile* ffile, std::uint16_t glyphIndex, unsigned int c)
{
    ProcessFontFile(ffile);
    if (c == kSpace)
    {
        std::unique_ptr<GlyphOutline> outline(new GlyphOutline());
        outline->MetricsGlyph = glyphIndex;
        return outline;
    }
    // A fresh count for each top-level glyph, so the limit applies to one glyph and not to the
    // whole text.
    ComponentBudget budget;
    return ReadOutline(StreamOf(ffile, "qel::ExtractGlyphOutline"), *ffile->Tables, glyphIndex, c, 0, budget);
}

std::unique_ptr<Glyph> Convert_Outline_To_Glyph(const FontFile* ffile, const GlyphOutline& outline)
{
    std::unique_ptr<Glyph> glyph(new Glyph());
    glyph->NumberOfContours = outline.NumberOfContours;
    glyph->XMin = outline.XMin;
    glyph->YMin = outline.YMin;
    glyph->XMax = outline.XMax;
    glyph->YMax = outline.YMax;
    glyph->MetricsGlyph = outline.MetricsGlyph;
    glyph->UnitsPerEm = ffile->Tables != nullptr ? ffile->Tables->UnitsPerEm : 0;
    if (glyph->UnitsPerEm == 0)
        Fail("qel::Convert_Outline_To_Glyph", __LINE__, kFontError);

    // A count of zero or less gives a glyph without contours, as for the space.
    const std::size_t contours = outline.NumberOfContours > 0 ? std::size_t(outline.NumberOfContours) : 0;
    // The copies below use iterators into these arrays, so their sizes are checked against the
    // counts first.
    if (contours > outline.EndPoints.size() || outline.X.size() < outline.PointCount ||
        outline.Y.size() < outline.PointCount || outline.Flags.size() < outline.PointCount)
        Fail("qel::Convert_Outline_To_Glyph", __LINE__, kFontError);
    glyph->Contours.resize(contours);

    // Each contour starts right after the end of the one before. End points 3 and 7 give points 0
    // to 3 and 4 to 7: a Count of 4 each, with 5 entries stored once closed.
    std::size_t first = 0;
    for (std::size_t k = 0; k < contours; ++k)
    {
        const std::size_t last = outline.EndPoints[k];
        // Rejects end points that run backwards or past the points, which would make the length
        // below wrap around.
        if (last < first || last >= outline.PointCount)
            Fail("qel::Convert_Outline_To_Glyph", __LINE__, kFontError);
        const std::size_t n = last - first + 1;
        GlyphContour& contour = glyph->Contours[k];
        contour.Count = static_cast<std::uint16_t>(n);
        contour.Flags.assign(outline.Flags.begin() + first, outline.Flags.begin() + last + 1);
        contour.X.assign(outline.X.begin() + first, outline.X.begin() + last + 1);
        contour.Y.assign(outline.Y.begin() + first, outline.Y.begin() + last + 1);
        // Close the contour: entry n repeats entry 0.
        contour.Flags.push_back(contour.Flags[0]);
        contour.X.push_back(contour.X[0]);
        contour.Y.push_back(contour.Y[0]);
        first = last + 1;
    }
    return glyph;
}

// Builds a new glyph on each call and gives it to the caller; the cache is the business of
// Get_Glyph.
std::unique_ptr<Glyph> Extract_Glyph(FontFile* ffile, std::uint16_t glyphIndex, unsigned int c)
{
    const std::unique_ptr<GlyphOutline> outline = ExtractGlyphOutline(ffile, glyphIndex, c);
    std::unique_ptr<Glyph> glyph = Convert_Outline_To_Glyph(ffile, *outline);
    glyph->GlyphIndex = glyphIndex;
    return glyph;
}

// The returned glyph belongs to the font's tables. The caller must not delete it or use it after
// the tables are gone.
Glyph* Get_Glyph(FontFile* ffile, std::uint16_t c, std::uint16_t* glyphIndex)
{
    ProcessFontFile(ffile);
    FontTables& tables = *ffile->Tables;

    const auto byCharacter = tables.GlyphsByCharacter.find(c);
    if (byCharacter != tables.GlyphsByCharacter.end())
    {
        *glyphIndex = byCharacter->second->GlyphIndex;
        return byCharacter->second;
    }

    const std::uint16_t g = ProcessCharMap(ffile, c);
    // Its metrics are read even where no outline is (the space).
    if (g >= tables.NumGlyphs)
        Fail("qel::Get_Glyph", __LINE__, "Cannot read TrueType font: glyph index out of range.");
    *glyphIndex = g;

    // Several characters may map to one glyph. They share a single object, and the character is
    // noted so that its next lookup skips the character map.
    const auto byIndex = tables.GlyphsByIndex.find(g);
    if (byIndex != tables.GlyphsByIndex.end())
    {
        tables.GlyphsByCharacter[c] = byIndex->second.get();
        return byIndex->second.get();
    }

    std::unique_ptr<Glyph> glyph = Extract_Glyph(ffile, g, c);
    // The plain pointer is taken before the move, which leaves glyph empty. GlyphsByIndex owns the
    // object and GlyphsByCharacter merely refers to it. If the extraction throws, neither map has
    // changed.
    Glyph* result = glyph.get();
    tables.GlyphsByIndex[g] = std::move(glyph);
    tables.GlyphsByCharacter[c] = result;
    return result;
}

} // namespace qel
