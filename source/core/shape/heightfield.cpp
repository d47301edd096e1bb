// The height field: filling the grid from an image, the smooth normals and
// the blocks, the block, cell and triangle walk of a ray, normals, the
// inside test, transformation, copy and box.
#include "core/shape/heightfield.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "base/image/image.h"
#include "base/safemath.h"
#include "core/material/imagemap.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/box.h"

namespace qel
{

namespace
{

// A flat field has equal lowest and highest heights; widening both ends by this gives its box and
// blocks a thickness of 0.002 instead of 0. The ray walk also accepts entry points this far below
// a block's low side.
constexpr double kRangeMargin = 0.001; ///< widening of height ranges
constexpr double kTiny = 1.0e-10;
// Nearer depths are dropped, so a ray that starts on the surface does not report its own origin as
// a hit.
constexpr double kMinDepth = 1.0e-6;
constexpr double kFarDepth = 2.0e10;
constexpr double kEdgeSlack = 0.0001; ///< triangle edges accept points this far outside
/// Largest image side taken: keeps every index and product within range.
constexpr unsigned kMaxSamples = 0x3FFFFFFF;

inline std::int32_t Cell(double coordinate)
{
    return qel_base::SaturateToInt32(coordinate);
}

inline std::int32_t Clamp(std::int32_t value, std::int32_t high)
{
    return value < 0 ? 0 : (value > high ? high : value);
}

} // namespace

// --------------------------------------------------------------------------
// Construction and filling

HField::HField()
    : ObjectBase(HierarchyOkType), LowerCorner(-1.0, -1.0, -1.0), UpperCorner(1.0, 1.0, 1.0),
      Grid(std::make_shared<HFieldGrid>())
{
    // Build_Blocks reads this flag during the fill and makes a single block when it is clear, so a
    // change has an effect only before Fill_Heights_From_Image.
    Flags |= HierarchyFlag;
    ShapeTransform = MakeTransform();
}

// The copy has its own corners but points at the same grid. Filling through either object would
// rewrite the heights for both and move the corners of one only, so fill before copying.
ObjectBase* HField::Copy()
{
    return new HField(*this); // base fields, corners and the shared grid
}

// The order is fixed: heights and their range, then the corners, the normals and last the blocks,
// since later steps read what earlier ones stored. On entry LowerCorner[1] must hold the water
// level. A missing or oversized image throws before anything is written.
void HField::Fill_Heights_From_Image(const Image_Map_Struct* map)
{
    const qel_base::Image* image = map != nullptr ? map->image.get() : nullptr;
    if (image == nullptr)
        throw QEL_EXCEPTION("qel::HField::Fill_Heights_From_Image", "Height field has no image.");
    const unsigned width = image->GetWidth(), height = image->GetHeight();
    if (width > kMaxSamples || height > kMaxSamples)
        throw QEL_EXCEPTION("qel::HField::Fill_Heights_From_Image", "Height field image is too large.");

    HFieldGrid& grid = *Grid;
    const std::int32_t columns = std::int32_t(width), rows = std::int32_t(height);
    grid.Heights.assign(std::size_t(width) * std::size_t(height), 0);
    grid.Columns = columns;
    grid.Rows = rows;

    // The bottom image row becomes z = 0.
    unsigned lowest = 65535, highest = 0;
    for (std::int32_t z = 0; z < rows; ++z)
    {
        for (std::int32_t x = 0; x < columns; ++x)
        {
            // With 100 rows, z = 0 reads image row 99 and z = 99 reads row 0. The cap keeps the
            // cast to 16 bits from wrapping a larger value round to a low height.
            const unsigned h = std::min(Image_Height_At(map, x, rows - 1 - z), 65535u);
            grid.Heights[std::size_t(z) * std::size_t(columns) + std::size_t(x)] = std::uint16_t(h);
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
        }
    }
    if (grid.Heights.empty())
        lowest = highest = 0;
    grid.MinHeight = std::uint16_t(lowest);
    grid.MaxHeight = std::uint16_t(highest);

    // The old lower y acts as the water level and wins when it is above the lowest sample: level
    // 100 with minimum 40 gives 99.999, while the constructor's -1 gives 39.999. Rays are cut to
    // this box, so terrain below the level is not hit.
    LowerCorner[1] = std::max(LowerCorner[1], double(grid.MinHeight)) - kRangeMargin;
    UpperCorner[1] = double(grid.MaxHeight) + kRangeMargin;

    // Push_Hit and Normal take an empty array to mean flat shading, so normals of an earlier fill
    // must go even when no new ones are made.
    grid.Normals.clear();
    grid.NormalRows = 0;
    if (HasFlag(SmoothNormalsFlag))
        smooth_height_field(columns - 1, rows - 1);

    // A grid needs one cell at least.
    if (columns < 2 || rows < 2)
        throw QEL_EXCEPTION("qel::HField::Fill_Heights_From_Image",
                            "Height field image must be at least 2 pixels wide and 2 pixels high.");
    // Cells lie between samples, so 100 columns make 99 cells with indices 0 to 98. Keeping cell
    // indices at or below this limit lets code read the sample at x + 1 without a further check.
    grid.MaxCellX = columns - 2;
    grid.MaxCellZ = rows - 2;
    Build_Blocks();
}

// Stores one normal per sample, the average of the unit normals of up to four triangles formed
// with its direct neighbours. Samples past the given last column or row are not used as
// neighbours.
void HField::smooth_height_field(std::int32_t lastColumn, std::int32_t lastRow)
{
    HFieldGrid& grid = *Grid;
    lastColumn = std::min(lastColumn, grid.Columns - 1);
    lastRow = std::min(lastRow, grid.Rows - 1);
    grid.NormalRows = lastRow + 1;
    // Rows keep the full grid width even when lastColumn is smaller, so normals and heights share
    // the index z * Columns + x. Columns past lastColumn keep a zero normal.
    grid.Normals.assign(std::size_t(std::max(0, lastRow + 1)) * std::size_t(grid.Columns), HFieldNormal{0, 0, 0});

    auto sample = [&grid](std::int32_t x, std::int32_t z) { return Vector3d(x, grid.Height(x, z), z); };
    auto exists = [lastColumn, lastRow](std::int32_t x, std::int32_t z)
    { return x >= 0 && x <= lastColumn && z >= 0 && z <= lastRow; };

    // The four triangles around a sample: (p, a, b) with a and b the
    // neighbours offset by these steps.
    static const std::int32_t kNeighbours[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};

    for (std::int32_t z = 0; z <= lastRow; ++z)
    {
        for (std::int32_t x = 0; x <= lastColumn; ++x)
        {
            const Vector3d p = sample(x, z);
            Vector3d sum(0.0, 0.0, 0.0);
            bool any = false;
            for (const std::int32_t* n : kNeighbours)
            {
                const std::int32_t ax = x + n[0], az = z + n[1], bx = x + n[2], bz = z + n[3];
                if (!exists(ax, az) || !exists(bx, bz))
                    continue;
                // With a one step along x and b one step along z, this gives (-da, 1, -db), where
                // da and db are the height differences to p. Neighbours 2 higher and 1 higher give
                // (-2, 1, -1). Normalizing before the sum gives steep and shallow triangles equal
                // weight.
                Vector3d normal = cross(sample(bx, bz) - p, sample(ax, az) - p);
                normal.NormalizeAndGetLength();
                if (normal[1] < 0.0)
                    normal = -normal;
                sum += normal;
                any = true;
            }
            // A corner sample still has one complete pair of neighbours when the grid is at least
            // two samples wide and deep. A single row or column has none and ends here.
            if (!any)
                throw QEL_EXCEPTION("qel::HField::smooth_height_field", "Failed to find any normals at.");
            sum.NormalizeAndGetLength();
            // Unit components lie in -1 to 1, so the scaled values fit 16 bits. The scale need not
            // be undone on reading, because Normal normalizes again.
            grid.Normals[std::size_t(z) * std::size_t(grid.Columns) + std::size_t(x)] = HFieldNormal{
                std::int16_t(sum[0] * 32767.0), std::int16_t(sum[1] * 32767.0), std::int16_t(sum[2] * 32767.0)};
        }
    }
}

// Divides the cells into about sqrt(n) by sqrt(n) blocks, each with its own height range, so that
// Intersect_Blocks can pass over whole blocks. It needs the cell limits and both corners to be
// set.
void HField::Build_Blocks()
{
    HFieldGrid& grid = *Grid;
    const std::int32_t maxX = grid.MaxCellX, maxZ = grid.MaxCellZ;

    std::int32_t nx = std::max(1, std::int32_t(std::sqrt(double(maxX))));
    std::int32_t nz = std::max(1, std::int32_t(std::sqrt(double(maxZ))));
    // With 100 columns maxX is 98, so nx is 9 and wx is ceil(100 / 9) = 12. The blocks then start
    // at 0, 12, 24 and so on, and the last one is cut to cells 96 to 98.
    const std::int32_t wx = std::int32_t(std::ceil(double(maxX + 2) / nx));
    const std::int32_t wz = std::int32_t(std::ceil(double(maxZ + 2) / nz));
    if (std::int64_t(nx) * wx < maxX + 2)
        ++nx;
    if (std::int64_t(nz) * wz < maxZ + 2)
        ++nz;

    grid.Blocks.clear();
    // The single block takes the whole height range from the corners. Its stored widths may be
    // smaller than the grid, which does no harm because Intersect_Blocks goes straight to block 0
    // without using them.
    if (!HasFlag(HierarchyFlag) || (nx == 1 && nz == 1))
    {
        grid.BlockCountX = grid.BlockCountZ = 1;
        grid.BlockWidthX = wx;
        grid.BlockWidthZ = wz;
        grid.Blocks.push_back(HFieldBlock{0, maxX, 0, maxZ, LowerCorner[1], UpperCorner[1]});
        return;
    }

    grid.BlockCountX = nx;
    grid.BlockCountZ = nz;
    grid.BlockWidthX = wx;
    grid.BlockWidthZ = wz;
    grid.Blocks.reserve(std::size_t(nx) * std::size_t(nz));
    for (std::int32_t bz = 0; bz < nz; ++bz)
    {
        for (std::int32_t bx = 0; bx < nx; ++bx)
        {
            HFieldBlock block;
            block.MinX = bx * wx;
            block.MaxX = std::min(maxX, (bx + 1) * wx - 1);
            block.MinZ = bz * wz;
            block.MaxZ = std::min(maxZ, (bz + 1) * wz - 1);
            double lowest = 65536.0, highest = 0.0;
            // A cell's surface reaches the samples on its far side, so the range takes in one row
            // and column beyond the last cell. Without them a peak on the block border could rise
            // above MaxY and be passed over.
            for (std::int32_t z = block.MinZ; z <= std::min(block.MaxZ + 1, grid.Rows - 1); ++z)
            {
                for (std::int32_t x = block.MinX; x <= std::min(block.MaxX + 1, grid.Columns - 1); ++x)
                {
                    lowest = std::min(lowest, grid.Height(x, z));
                    highest = std::max(highest, grid.Height(x, z));
                }
            }
            block.MinY = std::max(lowest, LowerCorner[1]) - kRangeMargin;
            block.MaxY = highest + kRangeMargin;
            grid.Blocks.push_back(block);
        }
    }
}

// --------------------------------------------------------------------------
// Ray walk

bool HField::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatHeightFieldTests]++;
    if (Grid == nullptr || Grid->Blocks.empty())
        return false;

    // Own space; the direction keeps its length, so depths stay depths
    // along the ray as given.
    LocalRay local;
    local.world = &ray;
    local.origin = ray.Origin;
    local.direction = ray.Direction;
    if (ShapeTransform != nullptr)
    {
        Inverse_Transform_Point(local.origin, ray.Origin, ShapeTransform.get());
        Inverse_Transform_Direction(local.direction, ray.Direction, ShapeTransform.get());
    }

    stats[StatHeightFieldBoxTests]++;
    double t1, t2;
    int side1, side2;
    if (!Box::Intersect_Box(Ray(nullptr, local.origin, local.direction), nullptr, LowerCorner, UpperCorner, t1, t2,
                            side1, side2))
        return false;
    stats[StatHeightFieldBoxSucceeded]++;

    // A ray that starts inside the box has a negative entry depth, so its walk begins just ahead
    // of the origin. When the exit is that near too, the box lies behind the ray.
    if (t1 < kMinDepth)
    {
        t1 = kMinDepth;
        if (t2 < kMinDepth)
            return false;
    }
    local.minDepth = t1;
    local.maxDepth = t2;

    if (!Intersect_Blocks(local, local.origin + t1 * local.direction, stack, thread))
        return false;
    stats[StatHeightFieldSucceeded]++;
    return true;
}

// Steps from block to block in the x-z plane and hands those whose height range the ray meets to
// Intersect_Block_Cells. Blocks come in order along the ray, so outside CSG the first block with a
// hit ends the walk; a CSG child needs the later hits as well.
bool HField::Intersect_Blocks(const LocalRay& ray, const Vector3d& entry, IntersectionStack& stack,
                              TraceThreadData* thread) const
{
    const HFieldGrid& grid = *Grid;
    const Vector3d& p = ray.origin;
    const Vector3d& d = ray.direction;
    const bool noX = std::fabs(d[0]) < kTiny, noZ = std::fabs(d[2]) < kTiny;

    // Straight up or down: one cell.
    if (noX && noZ)
    {
        // With no sideways motion the ray stays over one cell, so the height interval runs from
        // the entry to the end of the 16-bit range in the ray's direction.
        const double limit = d[1] >= 0.0 ? 65536.0 : 0.0;
        return Intersect_Cell(ray, Cell(entry[0]), Cell(entry[2]), std::min(entry[1], limit), std::max(entry[1], limit),
                              stack, thread);
    }

    if (grid.BlockCountX <= 1 && grid.BlockCountZ <= 1)
        return Intersect_Block_Cells(ray, grid.Blocks[0], entry, stack, thread);

    RenderStatistics& stats = thread->Stats();
    const bool inCsg = HasType(ChildObjectType);
    const std::int32_t sx = d[0] < 0.0 ? -1 : 1, sz = d[2] < 0.0 ? -1 : 1;
    std::int32_t bx = Clamp(Cell(entry[0] / grid.BlockWidthX), grid.BlockCountX - 1);
    std::int32_t bz = Clamp(Cell(entry[2] / grid.BlockWidthZ), grid.BlockCountZ - 1);
    const double g = std::max(d[0], d[2]);

    Vector3d e = entry;
    bool found = false;
    for (;;)
    {
        stats[StatHeightFieldBlockTests]++;
        const HFieldBlock& b = grid.Blocks[std::size_t(bz) * std::size_t(grid.BlockCountX) + std::size_t(bx)];

        // Where the ray leaves the block through its x and its z sides.
        const double tx = noX ? kFarDepth : (double(sx < 0 ? b.MinX : b.MaxX + 1) - p[0]) / d[0];
        const double tz = noZ ? kFarDepth : (double(sz < 0 ? b.MinZ : b.MaxZ + 1) - p[2]) / d[2];
        bool stepX, stepZ;
        double t;
        if (noX)
        {
            stepX = false, stepZ = true, t = tz;
        }
        else if (noZ)
        {
            stepX = true, stepZ = false, t = tx;
        }
        else
        {
            const double eps = kTiny / g;
            if (tx < tz - eps && tx > 0.0)
                stepX = true, stepZ = false, t = tx;
            else if (tx >= tz + eps || tx <= 0.0)
                stepX = false, stepZ = true, t = tz;
            else
                stepX = true, stepZ = true, t = tx;
        }

        const Vector3d exit = p + t * d;
        // Between entry and exit the ray's height changes linearly, so the two end heights bound
        // it over the block.
        const double low = std::min(e[1], exit[1]), high = std::max(e[1], exit[1]);
        if (high >= b.MinY - kTiny && low <= b.MaxY + kTiny)
        {
            stats[StatHeightFieldBlockSucceeded]++;
            if (Intersect_Block_Cells(ray, b, e, stack, thread))
            {
                if (!inCsg)
                    return true;
                found = true;
            }
        }

        // Both steps are taken when the ray leaves through a block corner, which leads straight to
        // the diagonal neighbour.
        if (stepX)
            bx += sx;
        if (stepZ)
            bz += sz;
        if (bx < 0 || bx >= grid.BlockCountX || bz < 0 || bz >= grid.BlockCountZ)
            return found;
        if (exit[1] < grid.MinHeight - kTiny || exit[1] > grid.MaxHeight + kTiny)
            return found;
        e = exit;
    }
}

// Visits the cells under the ray column by column, in the manner of a line-drawing algorithm, and
// tests each with the ray's height interval over that column. Returns at the first cell with a
// hit, or collects hits to the block's end for a CSG child.
bool HField::Intersect_Block_Cells(const LocalRay& ray, const HFieldBlock& block, const Vector3d& entry,
                                   IntersectionStack& stack, TraceThreadData* thread) const
{
    const HFieldGrid& grid = *Grid;
    const Vector3d& d = ray.direction;
    const bool inCsg = HasType(ChildObjectType);

    // One cell beyond the block is allowed because a ray moving towards lower x enters exactly at
    // MaxX + 1, which already belongs to the next cell. The same holds for z.
    const std::int32_t xh = std::min(block.MaxX + 1, grid.MaxCellX);
    const std::int32_t zh = std::min(block.MaxZ + 1, grid.MaxCellZ);
    // The ray may enter above or below the block's height range and still be heading into it.
    // Including the entry height keeps the walk from stopping after the first column.
    const double yLow = std::min(entry[1], block.MinY) - kTiny;
    const double yHigh = std::max(entry[1], block.MaxY) + kTiny;

    // Put the entry point into the block, when it lies just outside.
    auto snap = [](double value, std::int32_t low, std::int32_t high, double& result)
    {
        if (value < low)
        {
            if (value < low - kRangeMargin)
                return false;
            result = low;
        }
        else if (value > high + 1 - kTiny)
        {
            if (value > high + 1 + kTiny)
                return false;
            result = high + 1 - kTiny;
        }
        else
        {
            result = value;
        }
        return true;
    };
    double x, z;
    if (!snap(entry[0], block.MinX, xh, x) || !snap(entry[2], block.MinZ, zh, z))
        return false;

    // Walk along the major axis a (x or z) one cell column at a time; the
    // error term says when the minor axis m crosses into its next cell too.
    const bool xMajor = std::fabs(d[2]) <= std::fabs(d[0]);
    const int a = xMajor ? 0 : 2, m = xMajor ? 2 : 0;
    const double pa = xMajor ? x : z, pm = xMajor ? z : x;
    const std::int32_t aLow = xMajor ? block.MinX : block.MinZ, aHigh = xMajor ? xh : zh;
    const std::int32_t mLow = xMajor ? block.MinZ : block.MinX, mHigh = xMajor ? zh : xh;
    const double slack = xMajor ? 0.0 : kTiny;

    // The error is how far the minor coordinate lies past the next cell border at the column's
    // end. For direction x 1, z 0.5 and entry (3.25, 7.5) it is 0.75 * 0.5 + 0.5 - 1 = -0.125, so
    // the ray stays in row 7. One column on it is 0.375, and row 8 is tested too.
    const double k = std::fabs(d[m] / d[a]);
    std::int32_t ia = Cell(pa), im = Cell(pm);
    const double fa = pa - std::floor(pa), fm = pm - std::floor(pm);
    const std::int32_t sa = d[a] < 0.0 ? -1 : 1, sm = d[m] < 0.0 ? -1 : 1;
    const double ahead = d[a] < 0.0 ? fa : 1.0 - fa; // major-axis way to the column's end
    double error = d[m] >= 0.0 ? ahead * k + fm - 1.0 : -(fm - ahead * k);
    const double dy = d[1] / std::fabs(d[a]);
    // Moves the height back to the column's near edge, so that each column, the first included,
    // spans exactly dy. Entering at x = 3.25 going up steps back a quarter of dy.
    double y0 = entry[1] - dy * (1.0 - ahead);

    auto test = [&](std::int32_t cellA, std::int32_t cellM, double low, double high)
    {
        return xMajor ? Intersect_Cell(ray, cellA, cellM, low, high, stack, thread)
                      : Intersect_Cell(ray, cellM, cellA, low, high, stack, thread);
    };

    bool found = false;
    for (;;)
    {
        const double y1 = y0 + dy;
        const double low = std::min(y0, y1), high = std::max(y0, y1);
        if (test(ia, im, low, high))
        {
            if (!inCsg)
                return true;
            found = true;
        }

        if (error > kTiny)
        {
            // The ray also crosses into the next minor cell in this column.
            if (im + sm < mLow || im + sm > mHigh)
                return found;
            if (test(ia, im + sm, low, high))
            {
                if (!inCsg)
                    return true;
                found = true;
            }
            im += sm;
            error -= 1.0;
        }
        else if (error > -kTiny)
        {
            im += sm;
            error -= 1.0;
        }
        error += k;
        ia += sa;

        if (y1 < yLow - slack || y1 > yHigh + slack)
            return found;
        if (ia < aLow || ia > aHigh || im < mLow || im > mHigh)
            return found;
        y0 = y1;
    }
}

// Tests the two triangles of a cell, split along the diagonal from (x+1, z) to (x, z+1). The
// height interval is a cheap first rejection; the hit itself must also lie within the ray's depth
// range in the box.
bool HField::Intersect_Cell(const LocalRay& ray, std::int32_t x, std::int32_t z, double yLow, double yHigh,
                            IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatHeightFieldCellTests]++;
    const HFieldGrid& grid = *Grid;
    x = Clamp(x, grid.MaxCellX);
    z = Clamp(z, grid.MaxCellZ);

    const double h00 = grid.Height(x, z), h10 = grid.Height(x + 1, z);
    const double h01 = grid.Height(x, z + 1), h11 = grid.Height(x + 1, z + 1);
    if (std::max({h00, h10, h01, h11}) < yLow || std::min({h00, h10, h01, h11}) > yHigh)
        return false;
    stats[StatHeightFieldCellSucceeded]++;

    const Vector3d& p = ray.origin;
    const Vector3d& d = ray.direction;
    bool found = false;
    for (int second = 0; second < 2; ++second)
    {
        // First triangle (x, z), (x+1, z), (x, z+1); second (x+1, z),
        // (x+1, z+1), (x, z+1).
        const double ha = second ? h10 : h00, hb = second ? h11 : h10, hc = h01;
        if (std::max({ha, hb, hc}) < yLow || std::min({ha, hb, hc}) > yHigh)
            continue;
        stats[StatHeightFieldTriangleTests]++;

        // These are the plane normals with y fixed at 1. Heights 10, 12 and 11 at (x, z), (x+1, z)
        // and (x, z+1) give (-2, 1, -1). Push_Hit brings them to unit length.
        const Vector3d normal = second ? Vector3d(h01 - h11, 1.0, h10 - h11) : Vector3d(h00 - h10, 1.0, h00 - h01);
        const Vector3d corner = second ? Vector3d(x + 1, h11, z + 1) : Vector3d(x, h00, z);
        const double den = dot(normal, d);
        if (std::fabs(den) <= kTiny)
            continue;
        const double t = dot(normal, corner - p) / den;
        // Written as a negated test so that a depth that is not a number is rejected as well.
        if (!(t >= ray.minDepth && t <= ray.maxDepth))
            continue;
        const double u = p[0] + t * d[0] - x, w = p[2] + t * d[2] - z;
        // Only the position within the cell matters, since the point is already on the plane. The
        // slack lets both triangles accept points on the shared diagonal, so rounding leaves no
        // gap there.
        const bool inside = second ? (u <= 1.0 + kEdgeSlack && w <= 1.0 + kEdgeSlack && u + w >= 1.0 - kEdgeSlack)
                                   : (u >= -kEdgeSlack && w >= -kEdgeSlack && u + w <= 1.0 + kEdgeSlack);
        if (!inside)
            continue;
        stats[StatHeightFieldTriangleSucceeded]++;
        if (Push_Hit(ray, t, normal, stack, thread))
            found = true;
    }
    return found;
}

// Returns false when the clipping objects remove the point, so the walk goes on to cells behind
// it. The local depth is valid on the world ray because the local direction was not normalized.
bool HField::Push_Hit(const LocalRay& ray, double depth, const Vector3d& planeNormal, IntersectionStack& stack,
                      TraceThreadData* thread) const
{
    const Vector3d point = ray.world->Evaluate(depth);
    if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
        return false;
    // No normal is stored for a smooth surface; Normal works it out from the hit point when asked.
    if (HasFlag(SmoothNormalsFlag) && !Grid->Normals.empty())
    {
        stack.push(Intersection(depth, point, this));
        return true;
    }
    Vector3d normal = planeNormal;
    if (ShapeTransform != nullptr)
        Transform_Normal(normal, planeNormal, ShapeTransform.get());
    normal.NormalizeAndGetLength();
    stack.push(Intersection(depth, point, normal, this));
    return true;
}

// --------------------------------------------------------------------------
// Normal and inside

void HField::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    if (hit->HaveNormal)
    {
        result = hit->INormal;
        return;
    }

    const HFieldGrid& grid = *Grid;
    Vector3d p = hit->IPoint;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(p, hit->IPoint, ShapeTransform.get());
    // On the far edge of 100 columns, x = 99 falls in cell 99, which is clamped to 98 with fx = 1.
    // The blend then takes its full weight from sample 99.
    const std::int32_t ix = Clamp(Cell(p[0]), grid.MaxCellX), iz = Clamp(Cell(p[2]), grid.MaxCellZ);
    const double fx = p[0] - ix, fz = p[2] - iz;

    auto toWorld = [this](Vector3d n)
    {
        if (ShapeTransform != nullptr)
            Transform_Normal(n, n, ShapeTransform.get());
        n.NormalizeAndGetLength();
        return n;
    };

    if (HasFlag(SmoothNormalsFlag) && !grid.Normals.empty())
    {
        auto stored = [&](std::int32_t x, std::int32_t z)
        {
            const HFieldNormal& n = grid.Normals[std::size_t(z) * std::size_t(grid.Columns) + std::size_t(x)];
            return toWorld(Vector3d(n.x, n.y, n.z));
        };
        // Bilinear blend of the four corner normals, each already in world space and of unit
        // length. The blend is generally shorter than 1, hence the normalization at the end.
        result = (stored(ix, iz) * (1.0 - fx) + stored(ix + 1, iz) * fx) * (1.0 - fz) +
                 (stored(ix, iz + 1) * (1.0 - fx) + stored(ix + 1, iz + 1) * fx) * fz;
    }
    else
    {
        const double h00 = grid.Height(ix, iz), h10 = grid.Height(ix + 1, iz);
        const double h01 = grid.Height(ix, iz + 1), h11 = grid.Height(ix + 1, iz + 1);
        result = toWorld(fx + fz <= 1.0 ? Vector3d(h00 - h10, 1.0, h00 - h01) : Vector3d(h01 - h11, 1.0, h10 - h11));
    }
    result.NormalizeAndGetLength();
}

// A point is inside when it lies over the grid and strictly below the surface, with the water
// level as the least height. The inverted flag swaps each answer, including the one for a missing
// or empty grid.
bool HField::Inside(const Vector3d& point, TraceThreadData*) const
{
    const bool inverted = HasFlag(InvertedFlag);
    if (Grid == nullptr || Grid->Blocks.empty())
        return inverted;
    const HFieldGrid& grid = *Grid;

    Vector3d p = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(p, point, ShapeTransform.get());
    if (!(p[0] >= 0.0 && p[0] < UpperCorner[0] && p[2] >= 0.0 && p[2] < UpperCorner[2] && p[1] < UpperCorner[1]))
        return inverted;
    // The solid has no floor here: over the grid, points at any depth below the lower corner count
    // as inside.
    if (p[1] < LowerCorner[1])
        return !inverted;

    // Heights below the water level count as the water level.
    const double water = LowerCorner[1];
    auto height = [&](std::int32_t x, std::int32_t z)
    { return std::max(grid.Height(Clamp(x, grid.Columns - 1), Clamp(z, grid.Rows - 1)), water); };
    const std::int32_t ix = Clamp(Cell(p[0]), grid.MaxCellX), iz = Clamp(Cell(p[2]), grid.MaxCellZ);
    const double fx = p[0] - ix, fz = p[2] - iz;
    double surface;
    if (fx + fz < 1.0)
    {
        const double h = height(ix, iz);
        surface = h + (height(ix + 1, iz) - h) * fx + (height(ix, iz + 1) - h) * fz;
    }
    else
    {
        // The second triangle is measured back from its far corner (x+1, z+1). With 20 there, 10
        // at (x, z+1), 16 at (x+1, z) and fx = 0.75, fz = 0.5, the surface is 20 - 10 * 0.25 - 4 *
        // 0.5 = 15.5.
        const std::int32_t cx = Cell(std::ceil(p[0])), cz = Cell(std::ceil(p[2]));
        const double h = height(cx, cz);
        surface = h + (height(cx - 1, cz) - h) * (cx - p[0]) + (height(cx, cz - 1) - h) * (cz - p[2]);
    }
    const bool inside = p[1] < surface;
    return inverted ? !inside : inside;
}

// --------------------------------------------------------------------------
// Transformation and box

void HField::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void HField::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void HField::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

// Heights and corners stay in grid space; only the matrix changes, and rays and points are taken
// back through it. The box must be rebuilt after each change.
void HField::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void HField::Compute_BBox()
{
    // Starts again from the untransformed corners, so repeated transformations do not enlarge an
    // already enlarged box.
    for (int a = 0; a < 3; ++a)
    {
        BBox.Lower[a] = float(LowerCorner[a]);
        BBox.Size[a] = float(UpperCorner[a] - LowerCorner[a]);
    }
    Transform_BBox(BBox, ShapeTransform.get());
}

} // namespace qel
