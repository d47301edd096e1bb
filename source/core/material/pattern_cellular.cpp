// Cells and crackle: the feature point of a cell, the compile-time table of
// the 81 neighbour cells, and crackle's nearest-three search over the cached
// feature points.
#include "core/material/pattern_cellular.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/safemath.h"
#include "core/material/noise.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

constexpr int kCubeCells = 81;

/// The neighbour offsets: the 5 × 5 × 5 block without the cells where two
/// or three coordinates are ±2.
struct CrackleCubeTable
{
    std::int8_t offsets[kCubeCells][3];

    constexpr CrackleCubeTable() : offsets{}
    {
        int n = 0;
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy)
            {
                const int twos = (dx == -2 || dx == 2 ? 1 : 0) + (dy == -2 || dy == 2 ? 1 : 0);
                if (twos == 2)
                    continue;
                const int reach = (twos == 0) ? 2 : 1;
                for (int dz = -reach; dz <= reach; ++dz)
                {
                    offsets[n][0] = std::int8_t(dx);
                    offsets[n][1] = std::int8_t(dy);
                    offsets[n][2] = std::int8_t(dz);
                    ++n;
                }
            }
    }
};

constexpr CrackleCubeTable kCrackleCube{};

static_assert(kCrackleCube.offsets[0][0] == -2 && kCrackleCube.offsets[0][1] == -1 && kCrackleCube.offsets[0][2] == -1,
              "the table starts at (-2, -1, -1)");
static_assert(kCrackleCube.offsets[80][0] == 2 && kCrackleCube.offsets[80][1] == 1 && kCrackleCube.offsets[80][2] == 1,
              "the table holds exactly 81 cells and ends at (2, 1, 1)");

/// The cell hash: three rounds through the noise hash table on the low 12
/// bits of the two's-complement cell numbers.
inline unsigned CellHash(std::int64_t i, std::int64_t j, std::int64_t k)
{
    const unsigned a = NoiseHashTable[i & 4095];
    const unsigned b = NoiseHashTable[a ^ unsigned(j & 4095)];
    return NoiseHashTable[b ^ unsigned(k & 4095)];
}

/// floor(v + nudge) as a cell number, saturated so that no coordinate can
/// overflow it.
inline std::int32_t CellNumber(double v, double nudge)
{
    return qel_base::SaturatingCast<std::int32_t>(std::floor(v + nudge));
}

void FillCrackleCell(Vector3d (&points)[kCubeCells], const CrackleCellCoord& cell)
{
    for (int n = 0; n < kCubeCells; ++n)
        Cell_Feature_Point(points[n], std::int64_t(cell.x) + kCrackleCube.offsets[n][0],
                           std::int64_t(cell.y) + kCrackleCube.offsets[n][1],
                           std::int64_t(cell.z) + kCrackleCube.offsets[n][2]);
}

enum class CrackleMetric
{
    Euclidean,
    Manhattan,
    Minkowski
};

/// The distance of a feature point in the metric's own power (squared for
/// Euclidean, p-th power for Minkowski).
template <CrackleMetric M> inline double MetricDistance(const Vector3d& feature, const Vector3d& point, double p)
{
    const double a = feature.x() - point.x();
    const double b = feature.y() - point.y();
    const double c = feature.z() - point.z();
    if (M == CrackleMetric::Euclidean)
        return a * a + b * b + c * c;
    if (M == CrackleMetric::Manhattan)
        return std::fabs(a) + std::fabs(b) + std::fabs(c);
    return std::pow(std::fabs(a), p) + std::pow(std::fabs(b), p) + std::pow(std::fabs(c), p);
}

/// The three smallest distances d[0] ≤ d[1] ≤ d[2] over the 81 points and
/// the index of the nearest point. Comparisons are strict, so on ties the
/// earlier point in table order stays ahead.
template <CrackleMetric M>
int NearestThree(const Vector3d (&points)[kCubeCells], const Vector3d& point, double p, double (&d)[3])
{
    // Order the first three, keeping table order among equals.
    double d0 = MetricDistance<M>(points[0], point, p);
    double d1 = MetricDistance<M>(points[1], point, p);
    double d2 = MetricDistance<M>(points[2], point, p);
    int i0 = 0, i1 = 1, i2 = 2;
    if (d1 < d0)
    {
        std::swap(d0, d1);
        std::swap(i0, i1);
    }
    if (d2 < d1)
    {
        std::swap(d1, d2);
        std::swap(i1, i2);
        if (d1 < d0)
        {
            std::swap(d0, d1);
            std::swap(i0, i1);
        }
    }
    int nearest = i0;

    for (int n = 3; n < kCubeCells; ++n)
    {
        const double dn = MetricDistance<M>(points[n], point, p);
        if (dn < d0)
        {
            d2 = d1;
            d1 = d0;
            d0 = dn;
            nearest = n;
        }
        else if (dn < d1)
        {
            d2 = d1;
            d1 = dn;
        }
        else if (dn < d2)
            d2 = dn;
    }
    d[0] = d0;
    d[1] = d1;
    d[2] = d2;
    return nearest;
}

} // namespace

const std::int8_t (&Crackle_Cube_Table())[81][3]
{
    return kCrackleCube.offsets;
}

void Init_Crackle_Cube_Table() {}

unsigned Cell_Feature_Point(Vector3d& point, std::int64_t i, std::int64_t j, std::int64_t k)
{
    const unsigned h = CellHash(i, j, k);
    // h is below 4096, so h + 2 never reaches the end of the table.
    const std::vector<double>& random = Noise_Random_Doubles();
    point = Vector3d(double(i) + random[h], double(j) + random[h + 1], double(k) + random[h + 2]);
    return h;
}

double CellsPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    const std::int64_t i = qel_base::SaturatingCast<std::int64_t>(std::floor(point.x() + 1e-10));
    const std::int64_t j = qel_base::SaturatingCast<std::int64_t>(std::floor(point.y() + 1e-10));
    const std::int64_t k = qel_base::SaturatingCast<std::int64_t>(std::floor(point.z() + 1e-10));
    return Noise_Random_Doubles()[CellHash(i, j, k)];
}

CracklePattern::CracklePattern() : form(-1.0, 1.0, 0.0), metric(2.0), offset(0.0), solid(0) {}

double CracklePattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*,
                                   TraceThreadData* thread) const
{
    const CrackleCellCoord cell{CellNumber(point.x(), -1e-10), CellNumber(point.y(), -1e-10),
                                CellNumber(point.z(), -1e-10)};
    RenderStatistics& stats = thread->Stats();
    ++stats[StatCrackleCacheQueries];

    // The 81 feature points come from the cache when the cell has been seen;
    // otherwise they are computed and stored, unless the cache has reached
    // its size limit, in which case they are computed into a scratch block.
    CrackleCache& cache = thread->crackleCache;
    const CrackleCache::iterator found = cache.find(cell);
    if (found != cache.end())
    {
        ++stats[StatCrackleCacheHits];
        return Value(found->second.data, point, thread);
    }
    if (cache.size() * TraceThreadData::kCrackleEntryBytes > TraceThreadData::kCrackleInsertLimit)
    {
        Vector3d scratch[kCubeCells];
        FillCrackleCell(scratch, cell);
        return Value(scratch, point, thread);
    }
    CrackleCacheEntry& entry = cache.try_emplace(cell).first->second;
    entry.lastUsed = thread->tileCount;
    FillCrackleCell(entry.data, cell);
    return Value(entry.data, point, thread);
}

double CracklePattern::Value(const Vector3d (&points)[81], const Vector3d& point, TraceThreadData* thread) const
{
    const CrackleMetric kind = (metric == 2.0)   ? CrackleMetric::Euclidean
                               : (metric == 1.0) ? CrackleMetric::Manhattan
                                                 : CrackleMetric::Minkowski;
    double d[3];
    int nearest;
    switch (kind)
    {
    case CrackleMetric::Euclidean:
        nearest = NearestThree<CrackleMetric::Euclidean>(points, point, metric, d);
        break;
    case CrackleMetric::Manhattan:
        nearest = NearestThree<CrackleMetric::Manhattan>(points, point, metric, d);
        break;
    default:
        nearest = NearestThree<CrackleMetric::Minkowski>(points, point, metric, d);
        break;
    }

    if (offset != 0.0)
    {
        const double add = (kind == CrackleMetric::Euclidean)   ? offset * offset
                           : (kind == CrackleMetric::Manhattan) ? offset
                                                                : std::pow(offset, metric);
        d[0] += add;
        d[1] += add;
        d[2] += add;
    }

    double value;
    if (solid != 0)
        value = Noise(points[nearest], int(Get_Pattern_Noise_Generator(*this, thread)));
    else if (kind == CrackleMetric::Euclidean)
        value = form.x() * std::sqrt(d[0]) + form.y() * std::sqrt(d[1]) + form.z() * std::sqrt(d[2]);
    else if (kind == CrackleMetric::Manhattan)
        value = form.x() * d[0] + form.y() * d[1] + form.z() * d[2];
    else
    {
        const double root = 1.0 / metric;
        value = form.x() * std::pow(d[0], root) + form.y() * std::pow(d[1], root) + form.z() * std::pow(d[2], root);
    }

    return std::min(1.0, std::max(0.0, value));
}

} // namespace qel
