// The height field, keyword "height_field" { image, "smooth", "water_level"
// w, "hierarchy" }. Defaults: flat triangle normals (not smooth), water
// level 0, hierarchy on (the grid is searched in blocks).
//
// A grid of 16-bit heights read from an image, seen as two triangles per
// grid cell. In its own space x runs over the sample columns, z over the
// sample rows (the bottom image row is z = 0) and y over the heights 0 to
// 65535; the scene builder's ShapeTransform maps that onto the unit cube.
// The grid is shared by every copy and only read while rendering.
//
// A ray is followed through a coarse grid of blocks, each with the height
// range of its samples, and inside a block cell by cell along the ray with
// an integer line stepper; only the cells and triangles whose height range
// meets the ray's there get a plane test. Alone, the walk stops at the first
// cell with a hit; inside a CSG every hit is reported.
#ifndef QEL_CORE_SHAPE_HEIGHTFIELD_H
#define QEL_CORE_SHAPE_HEIGHTFIELD_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/shape/object.h"

namespace qel
{

struct Image_Map_Struct;

/// Flags bit: blend interpolated vertex normals ("smooth").
constexpr unsigned SmoothNormalsFlag = 0x8;

/// Cells MinX..MaxX x MinZ..MaxZ (inclusive) and the height range of every
/// sample they touch, widened by 0.001.
struct HFieldBlock
{
    std::int32_t MinX, MaxX, MinZ, MaxZ;
    double MinY, MaxY;
};

/// A sample's unit normal times 32767.
struct HFieldNormal
{
    std::int16_t x, y, z;
};

/// The height data shared by a height field and its copies.
struct HFieldGrid
{
    std::int32_t NormalRows = 0;
    std::int32_t MaxCellX = 0; ///< last cell column: sample columns - 2
    std::int32_t MaxCellZ = 0; ///< last cell row: sample rows - 2
    std::uint16_t MinHeight = 0;
    std::uint16_t MaxHeight = 0;
    std::int32_t BlockCountX = 0;
    std::int32_t BlockCountZ = 0;
    std::int32_t BlockWidthX = 0; ///< cells per block
    std::int32_t BlockWidthZ = 0;
    std::int32_t Columns = 0; ///< samples per row
    std::int32_t Rows = 0;
    std::vector<std::uint16_t> Heights; ///< Rows rows of Columns samples
    std::vector<HFieldNormal> Normals;  ///< the same layout; only with SmoothNormalsFlag
    std::vector<HFieldBlock> Blocks;    ///< BlockCountZ rows of BlockCountX blocks

    double Height(std::int32_t x, std::int32_t z) const { return Heights[std::size_t(z) * std::size_t(Columns) + x]; }
};

class HField : public ObjectBase
{
public:
    Vector3d LowerCorner; ///< own-space box; y is the water level
    Vector3d UpperCorner;
    /// Shared with every copy; the last copy to go frees it. Not const: the
    /// parser fills it (heights, normals, blocks) after the field exists, and
    /// nothing changes it once copies are made.
    std::shared_ptr<HFieldGrid> Grid;

    HField();

    /// Reads the heights from the image (bottom row first), sets the height
    /// range of the box, the smooth normals (with SmoothNormalsFlag) and the
    /// blocks. Throws "Height field image must be at least 2 pixels wide and
    /// 2 pixels high." for a smaller image, and "Failed to find any normals
    /// at." from the smoothing of an image one sample wide or high.
    void Fill_Heights_From_Image(const Image_Map_Struct* map);
    /// The per-sample normals over samples 0..lastColumn x 0..lastRow.
    void smooth_height_field(std::int32_t lastColumn, std::int32_t lastRow);
    /// The blocks: about sqrt(cells) per side with HierarchyFlag, else one.
    void Build_Blocks();

    /// A height field sharing the grid.
    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// Below the surface (and below the water level) within the box's
    /// columns and under its top.
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// The normal stored at the hit, or the blended smooth normal.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// The corners' box through ShapeTransform.
    void Compute_BBox() override;

protected:
    HField(const HField&) = default;
    HField& operator=(const HField&) = delete;

private:
    /// The ray in own space: origin, direction (not normalised) and the
    /// world ray for the hit points.
    struct LocalRay
    {
        const Ray* world;
        Vector3d origin;
        Vector3d direction;
        double minDepth, maxDepth;
    };

    bool Intersect_Blocks(const LocalRay& ray, const Vector3d& entry, IntersectionStack& stack,
                          TraceThreadData* thread) const;
    bool Intersect_Block_Cells(const LocalRay& ray, const HFieldBlock& block, const Vector3d& entry,
                               IntersectionStack& stack, TraceThreadData* thread) const;
    bool Intersect_Cell(const LocalRay& ray, std::int32_t x, std::int32_t z, double yLow, double yHigh,
                        IntersectionStack& stack, TraceThreadData* thread) const;
    /// A triangle's hit: clipping, normal and push.
    bool Push_Hit(const LocalRay& ray, double depth, const Vector3d& planeNormal, IntersectionStack& stack,
                  TraceThreadData* thread) const;
};

} // namespace qel

#endif
