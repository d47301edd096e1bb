// The keys and the intersection-statistics table of the render statistics,
// and the locked hand-over of finished threads' counters.
#include "core/support/statistics.h"

namespace qel
{

// Anchors of the counter layout that the message keys and the report rely on.
static_assert(StatBezierPatchTests == 8 && StatTrueTypeFontSucceeded == 89, "intersection rows 8 to 89");
// Each QEL_STAT_ROW takes two places, so the 41 rows from Bezier Patch to True Type Font fill 8 to
// 89 and the crackle counters start at 90.
static_assert(StatCrackleCacheQueries == 90 && StatClippingObjectSucceeded == 95, "crackle, bounding, clipping");
static_assert(StatIsosurfaceRoots == 96 && StatLightBufferSucceeded == 102, "functions and buffers");
static_assert(StatMediaSamples == 103 && StatShadowRayTests == 111, "media, secondary and shadow rays");
static_assert(StatBoundingBoxTests == 112 && StatRootsTested == 117 && StatUnreported121 == 121, "roots");
static_assert(StatPhotonsShot == 122 && StatRadiosityReused == 130 && StatRadiosityFinalRaysShot == 147,
              "photons, radiosity");
static_assert(StatRadiosityPassDepth == 148 && StatRadiosityFinalDepth == 173 && StatRadiosityQueriesDepth == 178,
              "radiosity depth blocks");
// MaxIntStat comes right after the last counter, so it equals their number; the depth aliases
// declared after it repeat earlier values and add none.
static_assert(MaxIntStat == 183 && MaxDblStat == 5, "183 integer and 5 double counters");
// Worked through: 148 + 4 + 5 * (5 - 1) = 172, the last place before the final-render block at
// 173.
static_assert(RadiosityPassDepthStat(5, 4) == StatRadiosityPass5Depth4, "pass and depth layout");

namespace
{

// Expanded from the same list as the enum, so a key always sits at its counter's index, with null
// where the list gives none.
const char* const kIntStatKeys[MaxIntStat] = {
#define QEL_STAT_KEY(name, key) key,
    QEL_INT_STATISTICS(QEL_STAT_KEY)
#undef QEL_STAT_KEY
};

constexpr IntersectionStatInfo Row(std::int32_t id, IntStatsIndex tests, const char* name)
{
    // The succeeded counter directly follows its tests counter, e.g. 8 and 9 for Bezier Patch.
    return IntersectionStatInfo{id, tests, static_cast<IntStatsIndex>(tests + 1), name};
}

} // namespace

// Position here matches neither objectId nor counter order: id 45 comes first, 46 sits between 22
// and 23, and Light Buffer precedes Vista Buffer although its counters come later. Find a row by
// searching for its id, not by indexing with it.
const std::array<IntersectionStatInfo, kIntersectionStatRows> IntersectionStatisticsTable = {{
    Row(45, StatBezierPatchTests, "Bezier Patch"),
    Row(1, StatBicubicPatchTests, "Bicubic Patch"),
    Row(2, StatBlobTests, "Blob"),
    Row(3, StatBlobComponentTests, "Blob Component"),
    Row(4, StatBlobBoundTests, "Blob Bound"),
    Row(5, StatBoxTests, "Box"),
    Row(6, StatConeCylinderTests, "Cone/Cylinder"),
    Row(7, StatCsgIntersectionTests, "CSG Intersection"),
    Row(8, StatCsgMergeTests, "CSG Merge"),
    Row(9, StatCsgUnionTests, "CSG Union"),
    Row(10, StatDiscTests, "Disc"),
    Row(11, StatFractalTests, "Fractal"),
    Row(12, StatHeightFieldTests, "Height Field"),
    Row(13, StatHeightFieldBoxTests, "Height Field Box"),
    Row(14, StatHeightFieldTriangleTests, "Height Field Triangle"),
    Row(15, StatHeightFieldBlockTests, "Height Field Block"),
    Row(16, StatHeightFieldCellTests, "Height Field Cell"),
    Row(17, StatIsosurfaceTests, "Isosurface"),
    Row(18, StatIsosurfaceContainerTests, "Isosurface Container"),
    Row(19, StatIsosurfaceCacheTests, "Isosurface Cache"),
    Row(20, StatLatheTests, "Lathe"),
    Row(21, StatLatheBoundTests, "Lathe Bound"),
    Row(22, StatMeshTests, "Mesh"),
    Row(46, StatOvusTests, "Ovus"),
    Row(23, StatPlaneTests, "Plane"),
    Row(24, StatPolygonTests, "Polygon"),
    Row(25, StatPrismTests, "Prism"),
    Row(26, StatPrismBoundTests, "Prism Bound"),
    Row(27, StatParametricTests, "Parametric"),
    Row(28, StatParametricBoundTests, "Parametric Bound"),
    Row(29, StatQuadricTests, "Quadric"),
    Row(30, StatQuarticPolyTests, "Quartic/Poly"),
    Row(31, StatSphereTests, "Sphere"),
    Row(32, StatSphereSweepTests, "Sphere Sweep"),
    Row(33, StatSuperellipsoidTests, "Superellipsoid"),
    Row(34, StatSurfaceOfRevolutionTests, "Surface of Revolution"),
    Row(35, StatSurfaceOfRevolutionBoundTests, "Surface of Rev. Bound"),
    Row(36, StatTorusTests, "Torus"),
    Row(37, StatTorusBoundTests, "Torus Bound"),
    Row(38, StatTriangleTests, "Triangle"),
    Row(39, StatTrueTypeFontTests, "True Type Font"),
    Row(40, StatBoundingObjectTests, "Bounding Object"),
    Row(41, StatClippingObjectTests, "Clipping Object"),
    Row(42, StatBoundingBoxTests, "Bounding Box"),
    Row(43, StatLightBufferTests, "Light Buffer"),
    Row(44, StatVistaBufferTests, "Vista Buffer"),
}};

const char* IntStatKey(IntStatsIndex index)
{
    // A null result therefore means either an index out of range or a counter without a key of its
    // own.
    if (index < 0 || index >= MaxIntStat)
        return nullptr;
    return kIntStatKeys[index];
}

double RenderStatistics::AverageRadiosityWeight(int depth) const
{
    // Unchecked, depth -1 would read counter 177, a final-render count, and depth 5 would read
    // past the end at 183.
    if (depth < 0 || depth >= kRadiosityStatDepths)
        return 0.0;
    const std::uint64_t queries = mInt[RadiosityQueriesDepthStat(depth)].value();
    // Without queries the division would be 0/0 and give NaN.
    if (queries < 1)
        return 0.0;
    // For example, a weight sum of 3.0 over 4 queries gives 0.75.
    return mDbl[RadiosityWeightDepthStat(depth)].value() / static_cast<double>(queries);
}

void RenderStatisticsSum::Add(const RenderStatistics& finished)
{
    // The lock guards mSum only; `finished` is read without protection, hence the rule that its
    // thread has stopped counting. Adding the same counters twice counts them twice.
    std::lock_guard<std::mutex> lock(mMutex);
    mSum += finished;
}

RenderStatistics RenderStatisticsSum::Total() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The copy is made before the lock is released, so it never holds a half-finished Add.
    return mSum;
}

void RenderStatisticsSum::Clear()
{
    // An Add that gets the lock after this one counts towards the new sum, so threads of the old
    // render must have handed over first.
    std::lock_guard<std::mutex> lock(mMutex);
    mSum.clear();
}

} // namespace qel
