// Render statistics: the counters that every render thread keeps in its own
// trace data (pixels, rays, intersection tests per kind of object, shadow,
// media, radiosity and photon work), and their safe hand-over to the sum
// that the back end reports when a view is done.
//
// Counting sits in the innermost loops, so a counter is a plain value
// raised by the thread that owns it, without locks or atomics. Reading
// another thread's counters while it still counts would be a data race;
// the sum is therefore only ever taken from counters whose thread has
// finished counting: either after that thread has been joined, or handed
// over by the owning thread itself through RenderStatisticsSum::Add.
#ifndef QEL_CORE_SUPPORT_STATISTICS_H
#define QEL_CORE_SUPPORT_STATISTICS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qel
{

// The tests and succeeded counters of one intersection-statistics row.
#define QEL_STAT_ROW(X, Name) X(Stat##Name##Tests, nullptr) X(Stat##Name##Succeeded, nullptr)

// Every integer counter in index order, with the attribute key under which
// the render-statistics message reports it (nullptr: not reported by its
// own key; the intersection rows travel in the 'OISt' list).
#define QEL_INT_STATISTICS(X)                                                                                          \
    X(StatPixels, "Pixe")                                                                                              \
    X(StatUnreported1, nullptr)                                                                                        \
    X(StatPixelSamples, "PixS")                                                                                        \
    X(StatRays, "Rays")                                                                                                \
    X(StatCTDN, "CTDN")                                                                                                \
    X(StatCTNo, "CTNo")                                                                                                \
    X(StatRaysSaved, "RSav")                                                                                           \
    X(StatUnreported7, nullptr)                                                                                        \
    QEL_STAT_ROW(X, BezierPatch)                                                                                       \
    QEL_STAT_ROW(X, BicubicPatch)                                                                                      \
    QEL_STAT_ROW(X, Blob)                                                                                              \
    QEL_STAT_ROW(X, BlobComponent)                                                                                     \
    QEL_STAT_ROW(X, BlobBound)                                                                                         \
    QEL_STAT_ROW(X, Box)                                                                                               \
    QEL_STAT_ROW(X, ConeCylinder)                                                                                      \
    QEL_STAT_ROW(X, CsgIntersection)                                                                                   \
    QEL_STAT_ROW(X, CsgMerge)                                                                                          \
    QEL_STAT_ROW(X, CsgUnion)                                                                                          \
    QEL_STAT_ROW(X, Disc)                                                                                              \
    QEL_STAT_ROW(X, Fractal)                                                                                           \
    QEL_STAT_ROW(X, HeightField)                                                                                       \
    QEL_STAT_ROW(X, HeightFieldBox)                                                                                    \
    QEL_STAT_ROW(X, HeightFieldTriangle)                                                                               \
    QEL_STAT_ROW(X, HeightFieldBlock)                                                                                  \
    QEL_STAT_ROW(X, HeightFieldCell)                                                                                   \
    QEL_STAT_ROW(X, Isosurface)                                                                                        \
    QEL_STAT_ROW(X, IsosurfaceContainer)                                                                               \
    QEL_STAT_ROW(X, IsosurfaceCache)                                                                                   \
    QEL_STAT_ROW(X, Lathe)                                                                                             \
    QEL_STAT_ROW(X, LatheBound)                                                                                        \
    QEL_STAT_ROW(X, Mesh)                                                                                              \
    QEL_STAT_ROW(X, Ovus)                                                                                              \
    QEL_STAT_ROW(X, Plane)                                                                                             \
    QEL_STAT_ROW(X, Polygon)                                                                                           \
    QEL_STAT_ROW(X, Prism)                                                                                             \
    QEL_STAT_ROW(X, PrismBound)                                                                                        \
    QEL_STAT_ROW(X, Parametric)                                                                                        \
    QEL_STAT_ROW(X, ParametricBound)                                                                                   \
    QEL_STAT_ROW(X, Quadric)                                                                                           \
    QEL_STAT_ROW(X, QuarticPoly)                                                                                       \
    QEL_STAT_ROW(X, Sphere)                                                                                            \
    QEL_STAT_ROW(X, SphereSweep)                                                                                       \
    QEL_STAT_ROW(X, Superellipsoid)                                                                                    \
    QEL_STAT_ROW(X, SurfaceOfRevolution)                                                                               \
    QEL_STAT_ROW(X, SurfaceOfRevolutionBound)                                                                          \
    QEL_STAT_ROW(X, Torus)                                                                                             \
    QEL_STAT_ROW(X, TorusBound)                                                                                        \
    QEL_STAT_ROW(X, Triangle)                                                                                          \
    QEL_STAT_ROW(X, TrueTypeFont)                                                                                      \
    X(StatCrackleCacheQueries, "CrCT")                                                                                 \
    X(StatCrackleCacheHits, "CrCS")                                                                                    \
    QEL_STAT_ROW(X, BoundingObject)                                                                                    \
    QEL_STAT_ROW(X, ClippingObject)                                                                                    \
    X(StatIsosurfaceRoots, "IFRo")                                                                                     \
    X(StatFunctionVMCalls, "FVMC")                                                                                     \
    X(StatFVMI, "FVMI")                                                                                                \
    QEL_STAT_ROW(X, VistaBuffer)                                                                                       \
    QEL_STAT_ROW(X, LightBuffer)                                                                                       \
    X(StatMediaSamples, "MeSa")                                                                                        \
    X(StatMediaIntervals, "MeIn")                                                                                      \
    X(StatReflectedRays, "RflR")                                                                                       \
    X(StatRefractedRays, "RfrT")                                                                                       \
    X(StatTransmittedRays, "TraR")                                                                                     \
    X(StatInternalReflectedRays, "IReR")                                                                               \
    X(StatShadowCacheHits, "ShdC")                                                                                     \
    X(StatShadowRaysSucceeded, "ShdS")                                                                                 \
    X(StatShadowRayTests, "ShdT")                                                                                      \
    QEL_STAT_ROW(X, BoundingBox)                                                                                       \
    X(StatUnreported114, nullptr)                                                                                      \
    X(StatUnreported115, nullptr)                                                                                      \
    X(StatUnreported116, nullptr)                                                                                      \
    X(StatRootsTested, "PnmT")                                                                                         \
    X(StatRootsEliminated, "REli")                                                                                     \
    X(StatUnreported119, nullptr)                                                                                      \
    X(StatUnreported120, nullptr)                                                                                      \
    X(StatUnreported121, nullptr)                                                                                      \
    X(StatPhotonsShot, "PSho")                                                                                         \
    X(StatSurfacePhotonsStored, "PSto")                                                                                \
    X(StatGlobalPhotonsStored, "GPSt")                                                                                 \
    X(StatMediaPhotonsStored, "MPSt")                                                                                  \
    X(StatPriorityQueueInsert, "PPQI")                                                                                 \
    X(StatPriorityQueueRemove, "PPQR")                                                                                 \
    X(StatGatherFunctionCalls, "GPCn")                                                                                 \
    X(StatGatherRadiusExpanded, "GECn")                                                                                \
    X(StatRadiosityReused, "RRCt")                                                                                     \
    X(StatRadiosityCalculated, "RGCt")                                                                                 \
    X(StatRadiosityDiscarded, "RUCo")                                                                                  \
    X(StatRadiosityRaysShot, "RYCt")                                                                                   \
    X(StatRadiosityOctreeNodes, "ROcN")                                                                                \
    X(StatRadiosityBlocksExamined, "ROcL")                                                                             \
    X(StatRadiosityBlocksPassedTest0, "ROc0")                                                                          \
    X(StatRadiosityBlocksPassedTest1, "ROc1")                                                                          \
    X(StatRadiosityBlocksPassedTest2, "ROc2")                                                                          \
    X(StatRadiosityBlocksPassedTest3, "ROc3")                                                                          \
    X(StatRadiosityBlocksPassedTest4, "ROc4")                                                                          \
    X(StatRadiosityBlocksPassedTest5, "ROc5")                                                                          \
    X(StatRadiosityDepth0Reused, "RRCT")                                                                               \
    X(StatRadiosityDepth0Calculated, "RGCT")                                                                           \
    X(StatRadiosityDepth0RaysShot, "RYCT")                                                                             \
    X(StatRadiosityFinalReused, "RRCF")                                                                                \
    X(StatRadiosityFinalCalculated, "RGCF")                                                                            \
    X(StatRadiosityFinalRaysShot, "RYCF")                                                                              \
    X(StatRadiosityPass1Depth0, "RS10")                                                                                \
    X(StatRadiosityPass1Depth1, "RS11")                                                                                \
    X(StatRadiosityPass1Depth2, "RS12")                                                                                \
    X(StatRadiosityPass1Depth3, "RS13")                                                                                \
    X(StatRadiosityPass1Depth4, "RS14")                                                                                \
    X(StatRadiosityPass2Depth0, "RS20")                                                                                \
    X(StatRadiosityPass2Depth1, "RS21")                                                                                \
    X(StatRadiosityPass2Depth2, "RS22")                                                                                \
    X(StatRadiosityPass2Depth3, "RS23")                                                                                \
    X(StatRadiosityPass2Depth4, "RS24")                                                                                \
    X(StatRadiosityPass3Depth0, "RS30")                                                                                \
    X(StatRadiosityPass3Depth1, "RS31")                                                                                \
    X(StatRadiosityPass3Depth2, "RS32")                                                                                \
    X(StatRadiosityPass3Depth3, "RS33")                                                                                \
    X(StatRadiosityPass3Depth4, "RS34")                                                                                \
    X(StatRadiosityPass4Depth0, "RS40")                                                                                \
    X(StatRadiosityPass4Depth1, "RS41")                                                                                \
    X(StatRadiosityPass4Depth2, "RS42")                                                                                \
    X(StatRadiosityPass4Depth3, "RS43")                                                                                \
    X(StatRadiosityPass4Depth4, "RS44")                                                                                \
    X(StatRadiosityPass5Depth0, "RS50")                                                                                \
    X(StatRadiosityPass5Depth1, "RS51")                                                                                \
    X(StatRadiosityPass5Depth2, "RS52")                                                                                \
    X(StatRadiosityPass5Depth3, "RS53")                                                                                \
    X(StatRadiosityPass5Depth4, "RS54")                                                                                \
    X(StatRadiosityFinalDepth0, "RSF0")                                                                                \
    X(StatRadiosityFinalDepth1, "RSF1")                                                                                \
    X(StatRadiosityFinalDepth2, "RSF2")                                                                                \
    X(StatRadiosityFinalDepth3, "RSF3")                                                                                \
    X(StatRadiosityFinalDepth4, "RSF4")                                                                                \
    X(StatRadiosityQueriesDepth0, "RQC0")                                                                              \
    X(StatRadiosityQueriesDepth1, "RQC1")                                                                              \
    X(StatRadiosityQueriesDepth2, "RQC2")                                                                              \
    X(StatRadiosityQueriesDepth3, "RQC3")                                                                              \
    X(StatRadiosityQueriesDepth4, "RQC4")

/// Index of an integer counter.
enum IntStatsIndex : int
{
#define QEL_STAT_ENUMERATOR(name, key) name,
    QEL_INT_STATISTICS(QEL_STAT_ENUMERATOR)
#undef QEL_STAT_ENUMERATOR
    MaxIntStat,

    /// First counter of each per-depth block; see the helpers below.
    StatRadiosityPassDepth = StatRadiosityPass1Depth0,
    StatRadiosityFinalDepth = StatRadiosityFinalDepth0,
    StatRadiosityQueriesDepth = StatRadiosityQueriesDepth0
};

/// Index of a floating-point counter: the sums of radiosity sample weights
/// per radiosity depth.
enum DblStatsIndex : int
{
    StatRadiosityWeightDepth0,
    StatRadiosityWeightDepth1,
    StatRadiosityWeightDepth2,
    StatRadiosityWeightDepth3,
    StatRadiosityWeightDepth4,
    MaxDblStat,

    StatRadiosityWeightDepth = StatRadiosityWeightDepth0
};

/// Radiosity depths 0 to 4 and pretrace passes 1 to 5 have counters of their
/// own; callers clamp deeper levels and later passes to the last one.
constexpr int kRadiosityStatDepths = 5;
constexpr int kRadiosityStatPasses = 5;

/// Samples gathered in pretrace pass `pass` (1 to 5) at depth (0 to 4).
constexpr IntStatsIndex RadiosityPassDepthStat(int pass, int depth)
{
    return static_cast<IntStatsIndex>(StatRadiosityPassDepth + depth + kRadiosityStatDepths * (pass - 1));
}
/// Samples gathered in the final render at depth (0 to 4).
constexpr IntStatsIndex RadiosityFinalDepthStat(int depth)
{
    return static_cast<IntStatsIndex>(StatRadiosityFinalDepth + depth);
}
/// Radiosity queries at depth (0 to 4).
constexpr IntStatsIndex RadiosityQueriesDepthStat(int depth)
{
    return static_cast<IntStatsIndex>(StatRadiosityQueriesDepth + depth);
}
/// Sum of sample weights at depth (0 to 4).
constexpr DblStatsIndex RadiosityWeightDepthStat(int depth)
{
    return static_cast<DblStatsIndex>(StatRadiosityWeightDepth + depth);
}

/// The attribute key ("Pixe", "RS10", ...) under which the render-statistics
/// message reports an integer counter, or nullptr for the counters that are
/// not reported by a key of their own.
const char* IntStatKey(IntStatsIndex index);

/// One row of the intersection-statistics table: a kind of ray-object
/// test, the counters it raises and the name the report prints.
struct IntersectionStatInfo
{
    std::int32_t objectId;
    IntStatsIndex testsIndex;
    IntStatsIndex succeededIndex;
    const char* name;
};

constexpr std::size_t kIntersectionStatRows = 46;

/// The rows in report order ("Bezier Patch" first, "Vista Buffer" last).
extern const std::array<IntersectionStatInfo, kIntersectionStatRows> IntersectionStatisticsTable;

/// One counter: a plain value, changed only by the thread that owns it.
template <typename T> class Counter
{
public:
    Counter() : mValue(0) {}

    void operator++() { ++mValue; }
    void operator++(int) { ++mValue; }
    void operator+=(T value) { mValue += value; }
    T value() const { return mValue; }
    operator T() const { return mValue; }
    void reset() { mValue = 0; }

private:
    T mValue;
};

/// N counters of one value type, addressed by index.
template <typename T, std::size_t N> class StatisticsBase
{
public:
    Counter<T>& operator[](std::size_t index) { return mCounters[index]; }
    const Counter<T>& operator[](std::size_t index) const { return mCounters[index]; }
    static constexpr std::size_t size() { return N; }

    void operator+=(const StatisticsBase& other)
    {
        for (std::size_t i = 0; i < N; ++i)
            mCounters[i] += other.mCounters[i].value();
    }
    void clear()
    {
        for (Counter<T>& counter : mCounters)
            counter.reset();
    }

private:
    std::array<Counter<T>, N> mCounters;
};

/// The statistics of one render thread (or the sum of several): 183
/// unsigned 64-bit counters and 5 double counters, all zero at first.
///
///     stats[StatSphereTests]++;
///     stats[RadiosityWeightDepthStat(depth)] += weight;
class RenderStatistics
{
public:
    using IntStatistics = StatisticsBase<std::uint64_t, MaxIntStat>;
    using DblStatistics = StatisticsBase<double, MaxDblStat>;

    Counter<std::uint64_t>& operator[](IntStatsIndex index) { return mInt[index]; }
    const Counter<std::uint64_t>& operator[](IntStatsIndex index) const { return mInt[index]; }
    Counter<double>& operator[](DblStatsIndex index) { return mDbl[index]; }
    const Counter<double>& operator[](DblStatsIndex index) const { return mDbl[index]; }

    /// Adds every counter of `finished`. Its owning thread must have
    /// finished counting and the caller must have synchronised with it
    /// (joined it, or received the counters through RenderStatisticsSum).
    RenderStatistics& operator+=(const RenderStatistics& finished)
    {
        mInt += finished.mInt;
        mDbl += finished.mDbl;
        return *this;
    }

    void clear()
    {
        mInt.clear();
        mDbl.clear();
    }

    /// The mean radiosity sample weight at depth (0 to 4): the weight sum
    /// divided by the depth's query count, 0 when fewer than one query.
    double AverageRadiosityWeight(int depth) const;

private:
    IntStatistics mInt;
    DblStatistics mDbl;
};

/// The hand-over point between render threads and the reporter. Each
/// thread counts into its own RenderStatistics without locks and, once it
/// has finished counting, adds them here (Add may be called from any
/// thread, at the same time as other Adds and Totals). The reporter reads
/// Total, which only ever contains counters whose threads had finished.
class RenderStatisticsSum
{
public:
    RenderStatisticsSum() = default;
    RenderStatisticsSum(const RenderStatisticsSum&) = delete;
    RenderStatisticsSum& operator=(const RenderStatisticsSum&) = delete;

    /// Adds the counters of a thread that has finished counting into them;
    /// called by that thread itself or by one that has joined it.
    void Add(const RenderStatistics& finished);
    /// The sum of everything added so far.
    RenderStatistics Total() const;
    /// Forgets everything added (a later render counts only its own work).
    void Clear();

private:
    mutable std::mutex mMutex;
    RenderStatistics mSum;
};

} // namespace qel

#endif
