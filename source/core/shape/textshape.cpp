// The glyph object: its box and transformations, the ray intersection with
// the flat faces and with the sides (straight segments and quadratic Bezier
// arcs), the crossing-parity inside test, and the layout of a string along
// x with advance widths and kerning.
#include "core/shape/textshape.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/exception.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/csg.h"
#include "core/shape/truetype.h"

namespace qel
{

namespace
{

constexpr double kParallel = 1.0e-10;    // a direction component below this counts as 0
constexpr double kMinDepth = 1.0e-6;     // hits must lie beyond this depth
constexpr double kBoxPad = 1.0e-6;       // the box reaches this far beyond both faces
constexpr double kCrossingTol = 1.0e-10; // end-point and right-of-point tolerance of the parity count

/// Walks a closed contour as straight segments and quadratic arcs: the
/// previous point P starts at point 0; an on-curve point i ends a segment;
/// an off-curve point i is the control point of an arc that ends at the
/// next point, at the midpoint to the next point when that is off-curve
/// too, or at point 0 after the last point.
template <typename SegmentFn, typename ArcFn>
inline void WalkContour(const GlyphContour& contour, SegmentFn&& segment, ArcFn&& arc)
{
    const std::size_t n = contour.Count;
    const std::uint8_t* flags = contour.Flags.data();
    const double* xs = contour.X.data();
    const double* ys = contour.Y.data();
    double px = xs[0], py = ys[0];
    for (std::size_t i = 1; i <= n; ++i)
    {
        if (flags[i] & 1)
        {
            segment(px, py, xs[i], ys[i]);
            px = xs[i];
            py = ys[i];
            continue;
        }
        double ex, ey;
        if (i == n)
        {
            ex = xs[0];
            ey = ys[0];
        }
        else if (flags[i + 1] & 1)
        {
            ex = xs[i + 1];
            ey = ys[i + 1];
        }
        else
        {
            ex = 0.5 * (xs[i] + xs[i + 1]);
            ey = 0.5 * (ys[i] + ys[i + 1]);
        }
        arc(px, py, xs[i], ys[i], ex, ey);
        px = ex;
        py = ey;
    }
}

/// Pushes a hit at depth t with the local normal n unless the clipping
/// objects remove it; answers whether it was pushed.
inline bool PushHit(double t, const Vector3d& n, const Ray& ray, const TrueType* object, IntersectionStack& stack,
                    TraceThreadData* thread)
{
    const Vector3d point = ray.Evaluate(t);
    if (!object->ClippingObjects.empty() && !Point_Inside_Clips(point, object->ClippingObjects, thread))
        return false;
    Vector3d normal;
    Transform_Normal(normal, n, object->ShapeTransform.get());
    normal.NormalizeAndGetLength();
    stack.push(Intersection(t, point, normal, object));
    return true;
}

/// The kerning (kx, ky) of a glyph pair, in font units, by the horizontal
/// subtables in order, in signed 16-bit arithmetic; each part is at least
/// -1 em unless a minimum entry sets another limit.
void Kerning(const FontTables& tables, std::uint16_t left, std::uint16_t right, std::int16_t& kx, std::int16_t& ky)
{
    constexpr int kHorizontal = 0x1, kMinimum = 0x2, kCrossStream = 0x4, kOverride = 0x8;
    std::int16_t sumX = 0, sumY = 0;
    std::int16_t minX = static_cast<std::int16_t>(-int(tables.UnitsPerEm));
    std::int16_t minY = minX;
    for (const KernTable& table : tables.KernTables)
    {
        if (!(table.coverage & kHorizontal) || table.nPairs == 0)
            continue;
        for (const KernPair& pair : table.kern_pairs)
        {
            if (pair.left > left)
                break;
            if (pair.left != left || pair.right != right)
                continue;
            const std::int16_t k = pair.value;
            if (table.coverage & kMinimum)
                (table.coverage & kCrossStream ? minY : minX) = k;
            else if (table.coverage & kCrossStream)
            {
                if (k == -32768)
                    sumY = 0;
                else
                    sumY = (table.coverage & kOverride) ? k : static_cast<std::int16_t>(sumY + k);
            }
            else
                sumX = (table.coverage & kOverride) ? k : static_cast<std::int16_t>(sumX + k);
        }
    }
    kx = std::max(minX, sumX);
    ky = std::max(minY, sumY);
}

} // namespace

// ---------------------------------------------------------------------------
// Geometry of the outline

int Quadratic_Roots_In_Interval(double a, double b, double c, double lo, double hi, double roots[2])
{
    if (std::fabs(a) < 1.0e-20)
    {
        if (std::fabs(b) < 1.0e-20)
            return 0;
        const double root = -c / b;
        if (lo <= root && root <= hi)
        {
            roots[0] = root;
            return 1;
        }
        return 0;
    }
    const double disc = b * b - 4.0 * a * c;
    if (disc < 1.0e-10)
        return 0;
    const double q = std::sqrt(disc);
    const double r1 = (-b + q) / (2.0 * a);
    const double r2 = (-b - q) / (2.0 * a);
    int count = 0;
    if (lo <= r1 && r1 <= hi)
        roots[count++] = r1;
    if (lo <= r2 && r2 <= hi)
        roots[count++] = r2;
    return count;
}

bool Glyph_Contains_Point(double x, double y, const qel::Glyph* glyph)
{
    int crossings = 0;
    auto segment = [&](double px, double py, double qx, double qy)
    {
        if (py == qy || (y > py) == (y > qy))
            return;
        if (px > x && qx > x)
        {
            ++crossings;
            return;
        }
        if (px <= x && qx <= x)
            return;
        const double k = (qy - py) / (qx - px);
        if (((qy - y) - (qx - x) * k) / k < kCrossingTol)
            ++crossings;
    };
    auto arc = [&](double px, double py, double cx, double cy, double ex, double ey)
    {
        if ((y > py && y > cy && y > ey) || (y < py && y < cy && y < ey))
            return;
        double roots[2];
        const int count = Quadratic_Roots_In_Interval(py - 2.0 * cy + ey, 2.0 * (cy - py), py - y, 0.0, 1.0, roots);
        for (int r = 0; r < count; ++r)
        {
            const double s = roots[r];
            // An end point shared with the next piece is counted once.
            if (s <= kCrossingTol && ((y <= py && cy > y) || (y >= py && y > cy)))
                continue;
            if (s >= 1.0 - kCrossingTol && ((ey > y && cy > y) || (y > ey && y > cy)))
                continue;
            if ((px - 2.0 * cx + ex) * s * s + 2.0 * (cx - px) * s + px > x)
                ++crossings;
        }
    };
    for (const GlyphContour& contour : glyph->Contours)
        WalkContour(contour, segment, arc);
    return (crossings & 1) != 0;
}

void Glyph_Cap_Depths(const qel::Glyph* glyph, const Vector3d& o, const Vector3d& d, double depth, double& t0,
                      double& t1)
{
    t0 = t1 = -1.0;
    if (std::fabs(d[2]) < kParallel)
        return;
    const double tNear = -o[2] / d[2];
    const double tFar = tNear + depth / d[2];
    if (Glyph_Contains_Point(o[0] + tNear * d[0], o[1] + tNear * d[1], glyph))
        t0 = tNear;
    if (Glyph_Contains_Point(o[0] + tFar * d[0], o[1] + tFar * d[1], glyph))
        t1 = tFar;
}

bool Intersect_Glyph_Solid(const Vector3d& o, const Vector3d& d, const qel::Glyph* glyph, double depth,
                           const Ray& ray, const TrueType* object, IntersectionStack& stack, TraceThreadData* thread)
{
    bool found = false;

    // The flat faces; a clipped first face does not hide the second.
    double t0, t1;
    Glyph_Cap_Depths(glyph, o, d, depth, t0, t1);
    if (t0 > kMinDepth)
        found = PushHit(t0, Vector3d(0.0, 0.0, -1.0), ray, object, stack, thread) || found;
    if (t1 > kMinDepth)
        found = PushHit(t1, Vector3d(0.0, 0.0, 1.0), ray, object, stack, thread) || found;

    // The sides: a ray along z cannot meet them.
    const bool useX = std::fabs(d[0]) >= kParallel;
    if (!useX && std::fabs(d[1]) < kParallel)
        return found;

    // TrueType draws outlines with the filled area on the right of their
    // direction (dx, dy), so the outward normal is (-dy, dx).
    auto side = [&](double u, double nx, double ny)
    {
        if (!(u > kMinDepth))
            return;
        const double z = o[2] + u * d[2];
        if (z < 0.0 || z > depth)
            return;
        found = PushHit(u, Vector3d(nx, ny, 0.0), ray, object, stack, thread) || found;
    };
    auto segment = [&](double px, double py, double qx, double qy)
    {
        const double dx = qx - px, dy = qy - py;
        const double den = d[0] * dy - d[1] * dx;
        if (std::fabs(den) < kParallel)
            return;
        const double s = ((o[1] - py) * d[0] - (o[0] - px) * d[1]) / den;
        if (s < 0.0 || s > 1.0)
            return;
        const double u = useX ? (px + s * dx - o[0]) / d[0] : (py + s * dy - o[1]) / d[1];
        side(u, -dy, dx);
    };
    auto arc = [&](double px, double py, double cx, double cy, double ex, double ey)
    {
        const double ax = px - 2.0 * cx + ex, bx = 2.0 * (cx - px);
        const double ay = py - 2.0 * cy + ey, by = 2.0 * (cy - py);
        // The arc in the ray's line: D.y (x - O.x) - D.x (y - O.y) = 0.
        const double a = ax * d[1] - ay * d[0];
        const double b = bx * d[1] - by * d[0];
        const double c = px * d[1] - py * d[0] + d[0] * o[1] - d[1] * o[0];
        double roots[2];
        const int count = Quadratic_Roots_In_Interval(a, b, c, 0.0, 1.0, roots);
        for (int r = 0; r < count; ++r)
        {
            const double s = roots[r];
            const double u = useX ? (ax * s * s + bx * s + px - o[0]) / d[0] : (ay * s * s + by * s + py - o[1]) / d[1];
            side(u, -(2.0 * ay * s + by), 2.0 * ax * s + bx);
        }
    };
    for (const GlyphContour& contour : glyph->Contours)
        WalkContour(contour, segment, arc);
    return found;
}

// ---------------------------------------------------------------------------
// TrueType

TrueType::TrueType() : ObjectBase(0), Glyph(nullptr), Depth(1.0)
{
    ShapeTransform = MakeTransform();
    BBox.Lower = BBoxVector3d(0.0f, 0.0f, 0.0f);
    BBox.Size = BBoxVector3d(1.0f, 1.0f, 1.0f);
}

ObjectBase* TrueType::Copy()
{
    return new TrueType(*this);
}

bool TrueType::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatTrueTypeFontTests]++;
    if (Glyph == nullptr)
        return false;

    // Into glyph space; the direction keeps its length, so that depths are
    // depths along the world ray.
    Vector3d o, d;
    Inverse_Transform_Point(o, ray.Origin, ShapeTransform.get());
    Inverse_Transform_Direction(d, ray.Direction, ShapeTransform.get());
    if (!Intersect_Glyph_Solid(o, d, Glyph, Depth, ray, this, stack, thread))
        return false;
    stats[StatTrueTypeFontSucceeded]++;
    return true;
}

bool TrueType::Inside(const Vector3d& point, TraceThreadData*) const
{
    bool inside = false;
    if (Glyph != nullptr)
    {
        Vector3d q;
        Inverse_Transform_Point(q, point, ShapeTransform.get());
        inside = q[2] >= 0.0 && q[2] <= Depth && Glyph_Contains_Point(q[0], q[1], Glyph);
    }
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void TrueType::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    result = hit->INormal;
}

void TrueType::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void TrueType::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void TrueType::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void TrueType::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void TrueType::Compute_BBox()
{
    double xMin = 0.0, yMin = 0.0, xMax = 0.0, yMax = 0.0;
    if (Glyph != nullptr)
    {
        const double s = 1.0 / Glyph->UnitsPerEm;
        xMin = Glyph->XMin * s;
        yMin = Glyph->YMin * s;
        xMax = Glyph->XMax * s;
        yMax = Glyph->YMax * s;
    }
    BBox.Lower = BBoxVector3d(float(xMin), float(yMin), float(-kBoxPad));
    BBox.Size = BBoxVector3d(float(xMax - xMin), float(yMax - yMin), float(Depth + kBoxPad + kBoxPad));
    Transform_BBox(BBox, ShapeTransform.get());
}

// ---------------------------------------------------------------------------
// Layout

void Build_Text_Object(CSGUnion* textUnion, FontFile* font, const qel_base::UCS2* text, double thickness,
                       const Vector3d& offset)
{
    ProcessFontFile(font);
    const FontTables& tables = *font->Tables;

    Vector3d pen(0.0, 0.0, 0.0);
    std::uint16_t previous = 0;
    for (const qel_base::UCS2* c = text; c != nullptr && *c != 0; ++c)
    {
        std::unique_ptr<TrueType> object(new TrueType());
        object->Depth = thickness;
        std::uint16_t glyphIndex = 0;
        const qel::Glyph* glyph = Get_Glyph(font, static_cast<std::uint16_t>(*c), &glyphIndex);
        object->Glyph = glyph;

        const double s = 1.0 / glyph->UnitsPerEm;
        const std::uint16_t metricsGlyph = glyph->MetricsGlyph;
        if (metricsGlyph >= tables.HorizontalMetrics.size())
            throw QEL_EXCEPTION("qel::Build_Text_Object", qel_base::ErrFileAccess,
                                "Cannot read TrueType font: glyph index out of range.");
        const int advance = tables.HorizontalMetrics[metricsGlyph].advanceWidth;
        const int lsb = tables.HorizontalMetrics[metricsGlyph].lsb;

        Vector3d move;
        if (c == text)
        {
            // The first outline starts at x = 0 whatever its side bearing.
            move = Vector3d(-glyph->XMin * s, pen[1], pen[2]);
            pen[0] = (advance - lsb) * s;
        }
        else
        {
            std::int16_t kx, ky;
            Kerning(tables, previous, metricsGlyph, kx, ky);
            move = Vector3d((lsb - glyph->XMin + kx) * s + pen[0], ky * s + pen[1], pen[2]);
            pen[0] += (advance + kx) * s;
        }
        qel::Transform translation;
        Make_Translation_Transform(&translation, move);
        object->Translate(move, &translation);
        pen += offset;

        textUnion->TypeBits |= object->TypeBits & (PatchObjectType | TexturedObjectType);
        object->TypeBits |= ChildObjectType;
        textUnion->Children.push_back(object.get());
        object.release();
        previous = glyphIndex;
    }

    // The parser opens the font again for the next text that uses it.
    font->Stream.reset();
}

} // namespace qel
