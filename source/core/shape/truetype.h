// The TrueType font reader behind the "text" shape: the tables of a font file
// ("head", "maxp", "loca", "hhea", "hmtx", "kern", and "cmap" on demand), the
// lookup of a character's glyph through the preferred "cmap" subtable
// (formats 0, 4 and 6), and the extraction of simple and composite glyph
// outlines from "glyf" as closed contours in em units, cached per font.
//
// Font files are outside input: every read is checked against the end of the
// stream, every glyph index against the glyph count, contour end points must
// rise, and composite glyphs may nest only kMaxComponentDepth deep with at
// most kMaxComponents components and kMaxGlyphPoints points in all. A
// damaged font throws qel_base::Exception (code ErrFileAccess), never reads
// out of bounds or loops. Only the first font of a collection ("ttcf") is
// used.
//
// The reader runs on the parser thread only. The cached glyphs are read by
// the render threads afterwards and never changed.
#ifndef QEL_CORE_SHAPE_TRUETYPE_H
#define QEL_CORE_SHAPE_TRUETYPE_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/fileinputoutput.h"
#include "base/stringutilities.h"

namespace qel
{

/// One kerning pair of a format-0 "kern" subtable, in font units.
struct KernPair
{
    std::uint16_t left;
    std::uint16_t right;
    std::int16_t value;
};

/// One "kern" subtable; a subtable of another format keeps no pairs.
struct KernTable
{
    std::uint16_t coverage = 0;
    std::uint16_t nPairs = 0;
    std::vector<KernPair> kern_pairs;
};

/// Advance width and left side bearing of a glyph, in font units.
struct HorizontalMetric
{
    std::uint16_t advanceWidth;
    std::int16_t lsb;
};

/// One closed contour: Count points, and Count + 1 entries in each array
/// (entry Count repeats entry 0). Flag bit 0 set marks an on-curve point;
/// clear, the control point of a quadratic Bezier arc. Coordinates are in em
/// units.
struct GlyphContour
{
    std::uint16_t Count = 0;
    std::vector<std::uint8_t> Flags;
    std::vector<double> X;
    std::vector<double> Y;
};

/// A glyph as the text shape uses it; owned by its font's cache.
struct Glyph
{
    std::int16_t NumberOfContours = 0;
    /// Extents in font units (the file's header, widened to every point).
    std::int16_t XMin = 0;
    std::int16_t YMin = 0;
    std::int16_t XMax = 0;
    std::int16_t YMax = 0;
    std::uint16_t GlyphIndex = 0;
    std::vector<GlyphContour> Contours;
    std::uint16_t UnitsPerEm = 1;
    /// The glyph whose horizontal metrics apply (a composite may name one of
    /// its components).
    std::uint16_t MetricsGlyph = 0;
};

/// The raw outline of a glyph while it is extracted: contours as end points
/// into one point list.
struct GlyphOutline
{
    std::int16_t NumberOfContours = 0;
    std::int16_t XMin = 0;
    std::int16_t YMin = 0;
    std::int16_t XMax = 0;
    std::int16_t YMax = 0;
    std::uint16_t PointCount = 0;
    std::vector<std::uint16_t> EndPoints;
    std::vector<std::uint8_t> Flags;
    std::vector<double> X; ///< em units
    std::vector<double> Y;
    std::uint16_t MetricsGlyph = 0;
};

/// What ProcessFontFile reads of a font, the "cmap" format-4 segments once
/// read, and the glyph cache.
struct FontTables
{
    /// (platform, encoding) of the preferred "cmap" subtables, best first.
    std::int16_t PlatformPreference[4] = {0, 0, 0, 0};
    std::int16_t EncodingPreference[4] = {0, 0, 0, 0};
    std::uint32_t CmapOffset = 0;
    std::uint32_t GlyfOffset = 0;
    std::uint16_t NumGlyphs = 0;
    std::uint16_t UnitsPerEm = 0;
    std::int16_t LocaFormat = 0; ///< 0 short offsets, otherwise long
    /// Offset of each glyph within "glyf", NumGlyphs + 1 entries (the last one
    /// is the end of the last glyph).
    std::vector<std::uint32_t> LocaTable;
    /// The cache: by character (not owning) and by glyph index (owning).
    std::map<std::uint16_t, Glyph*> GlyphsByCharacter;
    std::map<std::uint16_t, std::unique_ptr<Glyph>> GlyphsByIndex;
    std::uint16_t KernTableCount = 0;
    std::vector<KernTable> KernTables;
    std::uint16_t HMetricCount = 0;
    std::vector<HorizontalMetric> HorizontalMetrics; ///< NumGlyphs entries
    /// File position of the idRangeOffset array of the format-4 subtable.
    std::int64_t RangeOffsetPosition = 0;
    /// Segments of the format-4 subtable; 0 until it has been read.
    std::uint16_t SegmentCount = 0;
    std::uint16_t SearchRange = 0;
    std::uint16_t EntrySelector = 0;
    std::uint16_t RangeShift = 0;
    std::vector<std::uint16_t> StartCounts;
    std::vector<std::uint16_t> EndCounts;
    std::vector<std::uint16_t> IdDeltas;
    std::vector<std::uint16_t> IdRangeOffsets;
};

/// One font file of a scene, kept in the scene's font cache.
class FontFile
{
public:
    /// `name` is the name the font was found by (empty for a built-in font);
    /// `charset` the scene's string encoding: 0 ascii, 1 utf8, 2 sys.
    FontFile(const qel_base::UCS2String& name, std::unique_ptr<qel_base::IStream> stream, std::int32_t charset)
        : FileName(name), Stream(std::move(stream)), Charset(charset)
    {
    }
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;

    qel_base::UCS2String FileName;
    /// Open only while a text object is built; the parser re-opens it.
    std::unique_ptr<qel_base::IStream> Stream;
    std::int32_t Charset;
    /// Null until ProcessFontFile has run.
    std::unique_ptr<FontTables> Tables;
};

/// Limits on composite glyphs, which may refer to each other.
constexpr int kMaxComponentDepth = 32;
constexpr int kMaxComponents = 65535;
constexpr int kMaxGlyphPoints = 65535;

/// Reads the table directory and the tables "head", "maxp", "loca", "hhea",
/// "hmtx" and "kern" from the font's stream; does nothing when the tables
/// exist. On failure the font keeps no tables.
void ProcessFontFile(FontFile* ffile);

/// The cached or newly extracted glyph of a character, and its glyph index.
Glyph* Get_Glyph(FontFile* ffile, std::uint16_t c, std::uint16_t* glyphIndex);

/// The glyph index of a character by the first preferred "cmap" subtable
/// that exists; 0 when the font has no glyph for it.
std::uint16_t ProcessCharMap(FontFile* ffile, unsigned int c);

/// The raw outline of glyph `glyphIndex`, with composites resolved; the
/// space character (32) gives an empty outline without reading the font.
std::unique_ptr<GlyphOutline> ExtractGlyphOutline(FontFile* ffile, std::uint16_t glyphIndex, unsigned int c);

/// The closed contours of an outline.
std::unique_ptr<Glyph> Convert_Outline_To_Glyph(const FontFile* ffile, const GlyphOutline& outline);

/// ExtractGlyphOutline and Convert_Outline_To_Glyph, bypassing the cache.
std::unique_ptr<Glyph> Extract_Glyph(FontFile* ffile, std::uint16_t glyphIndex, unsigned int c);

} // namespace qel

#endif
