// Writes small TrueType fonts for the font reader and text shape tests (and
// the seeds of the font fuzz target): the tables "cmap" (subtables of
// formats 0, 4 and 6, or a bare header of any other format), "glyf" with
// simple, composite, empty or raw glyphs, "head", "hhea", "hmtx", "kern",
// "loca" (short or long) and "maxp", optional filler tables, and font
// collections. Fields that the tests damage on purpose are plain values.
#ifndef QEL_TESTS_CORE_SHAPE_TRUETYPE_FONT_BUILDER_H
#define QEL_TESTS_CORE_SHAPE_TRUETYPE_FONT_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace fonttest
{

/// A point of a simple glyph, in font units.
struct Point
{
    int x;
    int y;
    bool on = true;
};

/// One component of a composite glyph. `flags` is written as given, except
/// that the builder sets "more components" (0x20) on all but the last;
/// `transform` holds the raw F2Dot14 values that the flags announce.
struct Component
{
    std::uint16_t flags = 0x0002;
    std::uint16_t glyph = 0;
    int arg1 = 0;
    int arg2 = 0;
    std::vector<std::int16_t> transform = {};
};

struct GlyphData
{
    std::vector<std::vector<Point>> contours; ///< a simple glyph
    std::vector<Component> components;        ///< a composite glyph
    std::string raw;                          ///< glyph bytes written as they are
    /// Header extents; computed from the points unless given.
    bool headerGiven = false;
    std::int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::uint16_t advance = 500;
    std::int16_t lsb = 0;
    /// Runs of equal flags written with the repeat bit.
    bool repeatFlags = true;
};

struct CmapSubtable
{
    std::uint16_t platform = 3;
    std::uint16_t encoding = 1;
    std::uint16_t format = 4; ///< 0, 4 and 6 are written in full, others as a bare header
    std::map<std::uint16_t, std::uint16_t> map = {};
    /// Format 4: every segment reaches its glyphs through idRangeOffset.
    bool rangeOffsets = false;
};

struct KernPairData
{
    std::uint16_t left;
    std::uint16_t right;
    std::int16_t value;
};

struct KernSubtable
{
    std::uint16_t coverage = 1;
    std::vector<KernPairData> pairs = {};
    /// Written length of a subtable whose coverage is above 255 (its body is
    /// filler of length - 6 bytes).
    std::uint16_t length = 6;
};

struct Font
{
    std::uint16_t unitsPerEm = 1000;
    std::int16_t locaFormat = 0;
    std::uint32_t magic = 0x5F0F3CF5u;
    std::vector<GlyphData> glyphs;
    std::vector<CmapSubtable> cmaps;
    std::vector<KernSubtable> kerns; ///< a "kern" table only when not empty
    int numberOfHMetrics = -1;       ///< -1: one per glyph
    /// Filler tables listed before the real ones.
    int fillerTables = 0;
    /// Real tables listed after everything else, and tables left out.
    std::vector<std::string> lastTags;
    std::vector<std::string> omitTags;
};

inline void Put16(std::string& s, int v)
{
    s += char((v >> 8) & 0xFF);
    s += char(v & 0xFF);
}

inline void Put32(std::string& s, std::uint32_t v)
{
    Put16(s, int(v >> 16));
    Put16(s, int(v & 0xFFFF));
}

inline void Pad(std::string& s, std::size_t alignment)
{
    while (s.size() % alignment != 0)
        s += '\0';
}

inline std::string SimpleGlyphBytes(const GlyphData& g)
{
    std::vector<Point> points;
    std::vector<int> ends;
    for (const auto& contour : g.contours)
    {
        points.insert(points.end(), contour.begin(), contour.end());
        ends.push_back(int(points.size()) - 1);
    }
    int xMin = g.xMin, yMin = g.yMin, xMax = g.xMax, yMax = g.yMax;
    if (!g.headerGiven && !points.empty())
    {
        xMin = xMax = points[0].x;
        yMin = yMax = points[0].y;
        for (const Point& p : points)
        {
            xMin = std::min(xMin, p.x);
            xMax = std::max(xMax, p.x);
            yMin = std::min(yMin, p.y);
            yMax = std::max(yMax, p.y);
        }
    }
    std::string s;
    Put16(s, int(g.contours.size()));
    Put16(s, xMin);
    Put16(s, yMin);
    Put16(s, xMax);
    Put16(s, yMax);
    for (int e : ends)
        Put16(s, e);
    Put16(s, 0); // no instructions

    // Flags: 0x10 / 0x20 with the short bit clear mean "the same as before";
    // short deltas carry their sign in those bits.
    std::vector<int> flags;
    std::string xs, ys;
    int px = 0, py = 0;
    for (const Point& p : points)
    {
        int flag = p.on ? 1 : 0;
        const int dx = p.x - px, dy = p.y - py;
        if (dx == 0)
            flag |= 0x10;
        else if (std::abs(dx) < 256)
        {
            flag |= 0x02 | (dx > 0 ? 0x10 : 0);
            xs += char(std::abs(dx));
        }
        else
            Put16(xs, dx);
        if (dy == 0)
            flag |= 0x20;
        else if (std::abs(dy) < 256)
        {
            flag |= 0x04 | (dy > 0 ? 0x20 : 0);
            ys += char(std::abs(dy));
        }
        else
            Put16(ys, dy);
        flags.push_back(flag);
        px = p.x;
        py = p.y;
    }
    for (std::size_t i = 0; i < flags.size();)
    {
        std::size_t run = 1;
        while (g.repeatFlags && i + run < flags.size() && flags[i + run] == flags[i] && run < 256)
            ++run;
        if (run > 1)
        {
            s += char(flags[i] | 0x08);
            s += char(run - 1);
        }
        else
            s += char(flags[i]);
        i += run;
    }
    return s + xs + ys;
}

inline std::string CompositeGlyphBytes(const GlyphData& g)
{
    std::string s;
    Put16(s, -1);
    Put16(s, g.xMin);
    Put16(s, g.yMin);
    Put16(s, g.xMax);
    Put16(s, g.yMax);
    for (std::size_t i = 0; i < g.components.size(); ++i)
    {
        const Component& c = g.components[i];
        const int flags = c.flags | (i + 1 < g.components.size() ? 0x20 : 0);
        Put16(s, flags);
        Put16(s, c.glyph);
        if (flags & 1)
        {
            Put16(s, c.arg1);
            Put16(s, c.arg2);
        }
        else
        {
            s += char(c.arg1 & 0xFF);
            s += char(c.arg2 & 0xFF);
        }
        for (std::int16_t v : c.transform)
            Put16(s, v);
    }
    return s;
}

inline std::string GlyphBytes(const GlyphData& g)
{
    if (!g.raw.empty())
        return g.raw;
    if (!g.components.empty())
        return CompositeGlyphBytes(g);
    if (!g.contours.empty())
        return SimpleGlyphBytes(g);
    return std::string(); // an empty glyph
}

inline std::string CmapSubtableBytes(const CmapSubtable& t)
{
    std::string body;
    if (t.format == 0)
    {
        for (int c = 0; c < 256; ++c)
        {
            const auto it = t.map.find(std::uint16_t(c));
            body += char(it == t.map.end() ? 0 : it->second);
        }
    }
    else if (t.format == 6)
    {
        const int first = t.map.empty() ? 0 : t.map.begin()->first;
        const int last = t.map.empty() ? -1 : t.map.rbegin()->first;
        Put16(body, first);
        Put16(body, last - first + 1);
        for (int c = first; c <= last; ++c)
        {
            const auto it = t.map.find(std::uint16_t(c));
            Put16(body, it == t.map.end() ? 0 : it->second);
        }
    }
    else if (t.format == 4)
    {
        struct Segment
        {
            int start, end, delta;
            std::vector<int> glyphs;
        };
        std::vector<Segment> segments;
        for (const auto& entry : t.map)
        {
            const int c = entry.first, g = entry.second;
            Segment* last = segments.empty() ? nullptr : &segments.back();
            const bool extends = last != nullptr && c == last->end + 1 &&
                                 (t.rangeOffsets || g == ((last->end + 1 + last->delta) & 0xFFFF));
            if (extends)
                last->end = c;
            else
                segments.push_back(Segment{c, c, (g - c) & 0xFFFF, {}});
            if (t.rangeOffsets)
                segments.back().glyphs.push_back(g);
        }
        segments.push_back(Segment{0xFFFF, 0xFFFF, 1, {}});
        const int n = int(segments.size());
        Put16(body, 2 * n);
        Put16(body, 2);
        Put16(body, 0);
        Put16(body, 0);
        for (const Segment& seg : segments)
            Put16(body, seg.end);
        Put16(body, 0);
        for (const Segment& seg : segments)
            Put16(body, seg.start);
        for (const Segment& seg : segments)
            Put16(body, seg.glyphs.empty() ? seg.delta : 0);
        int glyphArrayIndex = 0;
        for (int i = 0; i < n; ++i)
        {
            if (segments[i].glyphs.empty())
                Put16(body, 0);
            else
            {
                Put16(body, 2 * (n - i) + 2 * glyphArrayIndex);
                glyphArrayIndex += int(segments[i].glyphs.size());
            }
        }
        for (const Segment& seg : segments)
            for (int g : seg.glyphs)
                Put16(body, g);
    }
    std::string s;
    Put16(s, t.format);
    Put16(s, int(body.size() + 6));
    Put16(s, 0); // language
    return s + body;
}

inline std::string CmapBytes(const Font& f)
{
    std::string s;
    Put16(s, 0);
    Put16(s, int(f.cmaps.size()));
    std::string subtables;
    const std::size_t first = 4 + 8 * f.cmaps.size();
    for (const CmapSubtable& t : f.cmaps)
    {
        Put16(s, t.platform);
        Put16(s, t.encoding);
        Put32(s, std::uint32_t(first + subtables.size()));
        subtables += CmapSubtableBytes(t);
        Pad(subtables, 2);
    }
    return s + subtables;
}

inline std::string KernBytes(const Font& f)
{
    std::string s;
    Put16(s, 0);
    Put16(s, int(f.kerns.size()));
    for (const KernSubtable& k : f.kerns)
    {
        Put16(s, 0);
        if (k.coverage > 255)
        {
            Put16(s, k.length);
            Put16(s, k.coverage);
            s += std::string(k.length > 6 ? k.length - 6 : 0, '\x7F');
            continue;
        }
        Put16(s, int(14 + 6 * k.pairs.size()));
        Put16(s, k.coverage);
        Put16(s, int(k.pairs.size()));
        Put16(s, 6);
        Put16(s, 0);
        Put16(s, 0);
        for (const KernPairData& p : k.pairs)
        {
            Put16(s, p.left);
            Put16(s, p.right);
            Put16(s, p.value);
        }
    }
    return s;
}

/// The font's bytes; table offsets count from `base`, where the font will
/// stand in its file (0 for a font file, its place in a collection).
inline std::string Build(const Font& f, std::uint32_t base = 0)
{
    const int glyphCount = int(f.glyphs.size());
    std::map<std::string, std::string> tables;

    std::string glyf, loca;
    for (const GlyphData& g : f.glyphs)
    {
        f.locaFormat == 0 ? Put16(loca, int(glyf.size() / 2)) : Put32(loca, std::uint32_t(glyf.size()));
        glyf += GlyphBytes(g);
        Pad(glyf, 2);
    }
    f.locaFormat == 0 ? Put16(loca, int(glyf.size() / 2)) : Put32(loca, std::uint32_t(glyf.size()));
    tables["glyf"] = glyf;
    tables["loca"] = loca;

    std::string head;
    Put32(head, 0x00010000u);
    Put32(head, 0);
    Put32(head, 0);
    Put32(head, f.magic);
    Put16(head, 0);
    Put16(head, f.unitsPerEm);
    for (int i = 0; i < 4; ++i)
        Put32(head, 0);
    for (int i = 0; i < 4; ++i)
        Put16(head, 0);
    Put16(head, 0);
    Put16(head, 8);
    Put16(head, 2);
    Put16(head, f.locaFormat);
    Put16(head, 0);
    tables["head"] = head;

    std::string maxp;
    Put32(maxp, 0x00005000u);
    Put16(maxp, glyphCount);
    tables["maxp"] = maxp;

    const int metrics = f.numberOfHMetrics < 0 ? glyphCount : f.numberOfHMetrics;
    std::string hhea(34, '\0');
    Put16(hhea, metrics);
    tables["hhea"] = hhea;

    std::string hmtx;
    for (int i = 0; i < glyphCount; ++i)
    {
        if (i < metrics)
            Put16(hmtx, f.glyphs[i].advance);
        Put16(hmtx, f.glyphs[i].lsb);
    }
    tables["hmtx"] = hmtx;
    tables["cmap"] = CmapBytes(f);
    if (!f.kerns.empty())
        tables["kern"] = KernBytes(f);
    for (const std::string& tag : f.omitTags)
        tables.erase(tag);

    // Directory order: filler, the real tables by tag, then lastTags.
    std::vector<std::pair<std::string, std::string>> order;
    for (int i = 0; i < f.fillerTables; ++i)
    {
        const std::string tag = "F" + std::string(1, char('A' + i / 26)) + std::string(1, char('A' + i % 26)) + "x";
        order.emplace_back(tag, std::string(4, '\0'));
    }
    for (const auto& table : tables)
        if (std::find(f.lastTags.begin(), f.lastTags.end(), table.first) == f.lastTags.end())
            order.push_back(table);
    for (const std::string& tag : f.lastTags)
        if (tables.count(tag) != 0)
            order.emplace_back(tag, tables[tag]);

    std::string out;
    Put32(out, 0x00010000u);
    Put16(out, int(order.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    std::string data;
    const std::size_t dataStart = 12 + 16 * order.size();
    for (const auto& table : order)
    {
        out += table.first;
        Put32(out, 0);
        Put32(out, std::uint32_t(base + dataStart + data.size()));
        Put32(out, std::uint32_t(table.second.size()));
        data += table.second;
        Pad(data, 4);
    }
    return out + data;
}

/// A font collection ("ttcf") of the given fonts, in order.
inline std::string Collection(const std::vector<Font>& fonts)
{
    const std::size_t headerSize = 12 + 4 * fonts.size();
    std::string header = "ttcf";
    Put32(header, 0x00010000u);
    Put32(header, std::uint32_t(fonts.size()));
    std::string body;
    for (const Font& f : fonts)
    {
        const std::uint32_t at = std::uint32_t(headerSize + body.size());
        Put32(header, at);
        body += Build(f, at);
        Pad(body, 4);
    }
    return header + body;
}

/// A closed rectangle in TrueType's direction (clockwise, the filled area
/// on the right).
inline std::vector<Point> Rectangle(int x0, int y0, int x1, int y1)
{
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

} // namespace fonttest

#endif
