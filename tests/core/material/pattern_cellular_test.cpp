// Cells and crackle: cell membership on faces and at negative coordinates,
// crackle's distance mixes against a brute-force search, the solid form, the
// clamp, and the per-thread cache (hits, the size limit, the counters).
#include "core/material/pattern_cellular.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/noise.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

using qel::Vector3d;

namespace
{

// Checks cell values and crackle against independent calculations, then checks how crackle uses
// its per-thread cache. Each test gets a new scene and thread, so the cache and its counters start
// fresh, and evaluations go through a helper that passes that thread along. The reference search
// rebuilds the neighbouring feature points for every query and sorts all their distances, using
// neither the cache nor the neighbour table. Its result supplies the expected distance mixes and,
// for the solid form, the nearest feature point. The table and feature-point tests cover the
// pieces that the cache test then relies on.
class CellularPatterns : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { qel::Initialise_Noise_Tables(); }

    CellularPatterns() : scene(std::make_shared<qel::SceneData>()), thread(scene) {}

    double Raw(const qel::ContinuousPattern& pattern, const Vector3d& point)
    {
        // The intersection and ray are null, so the patterns tested here have to work from the
        // point and the thread alone.
        return pattern.EvaluateRaw(point, nullptr, nullptr, &thread);
    }

    // Must stay declared before the thread: members are constructed in declaration order, and the
    // thread is built from this pointer.
    std::shared_ptr<qel::SceneData> scene;
    qel::TraceThreadData thread;
};

// The same seed, count and range repeat the same points within a build. C++ leaves the order of
// the three draws in one call unspecified, so tests should not depend on particular coordinates.
std::vector<Vector3d> RandomPoints(unsigned seed, int count, double range)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> coordinate(-range, range);
    std::vector<Vector3d> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(coordinate(engine), coordinate(engine), coordinate(engine));
    return points;
}

/// Crackle by brute force: every feature point of the 5 × 5 × 5 block around
/// the point's cell that has at most one offset of ±2, distances sorted.
struct BruteForce
{
    double distances[3]; ///< the three smallest, in the metric (not its power)
    Vector3d nearest;
};

BruteForce Search(const Vector3d& p, double metric, double offset)
{
    // The small shift puts a point on a face into the cell below it: x = 1 gives
    // floor(0.9999999999) = 0. Without it, the block searched would be centred one cell too high.
    const std::int64_t ci = std::int64_t(std::floor(p.x() - 1e-10));
    const std::int64_t cj = std::int64_t(std::floor(p.y() - 1e-10));
    const std::int64_t ck = std::int64_t(std::floor(p.z() - 1e-10));
    std::vector<std::pair<double, Vector3d>> all;
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dz = -2; dz <= 2; ++dz)
            {
                // Of the 125 cells this keeps 81: the 27 with no offset of ±2 and the 54 with
                // exactly one. These are the same cells that the neighbour table lists.
                if ((std::abs(dx) == 2) + (std::abs(dy) == 2) + (std::abs(dz) == 2) > 1)
                    continue;
                Vector3d f;
                qel::Cell_Feature_Point(f, ci + dx, cj + dy, ck + dz);
                const Vector3d d = f - p;
                const double power = std::pow(std::fabs(d.x()), metric) + std::pow(std::fabs(d.y()), metric) +
                                     std::pow(std::fabs(d.z()), metric);
                // The offset joins the sum as a power before the root is taken, so it acts like a
                // fourth coordinate difference. With metric 2, a distance of 0.4 and an offset of
                // 0.3 give 0.5.
                all.emplace_back(std::pow(power + std::pow(offset, metric), 1.0 / metric), f);
            }
    // A stable sort keeps equal distances in visiting order, so a tie for the nearest point is
    // settled the same way each time.
    std::stable_sort(all.begin(), all.end(),
                     [](const std::pair<double, Vector3d>& a, const std::pair<double, Vector3d>& b)
                     { return a.first < b.first; });
    return BruteForce{{all[0].first, all[1].first, all[2].first}, all[0].second};
}

} // namespace

TEST(CrackleCubeTable, HoldsTheNeighbourCellsInOrder)
{
    const auto& table = qel::Crackle_Cube_Table();
    // The order is part of the contract, since the cached feature points of a cell are stored in
    // it.
    const std::int8_t first[4][3] = {{-2, -1, -1}, {-2, -1, 0}, {-2, -1, 1}, {-2, 0, -1}};
    for (int n = 0; n < 4; ++n)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(table[n][c], first[n][c]) << n;

    // Strictly ascending in (dx, dy, dz), each a cell with at most one ±2.
    for (int n = 0; n < 81; ++n)
    {
        int twos = 0;
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_LE(std::abs(table[n][c]), 2);
            // The comparison counts as 0 or 1, so this adds up how many of the three offsets are
            // ±2.
            twos += std::abs(table[n][c]) == 2;
        }
        EXPECT_LE(twos, 1) << n;
        if (n > 0)
        {
            // Equal rows would fail as well, so the 81 rows are all different. Together with the
            // two limits above, that makes them exactly the 81 permitted cells, with none left
            // out.
            EXPECT_TRUE(std::lexicographical_compare(table[n - 1], table[n - 1] + 3, table[n], table[n] + 3)) << n;
        }
    }
}

TEST(CellFeaturePoint, LiesInItsCellAndIsStable)
{
    // The values lie around zero and around the 4096 period, on both sides. The last one, 2^31 +
    // 1, does not fit a 32-bit signed integer.
    for (std::int64_t i : {-4097LL, -1LL, 0LL, 1LL, 4095LL, 4096LL, 2147483649LL})
    {
        Vector3d a;
        const unsigned hash = qel::Cell_Feature_Point(a, i, 2 * i, -i);
        EXPECT_LT(hash, 4096u);
        EXPECT_GE(a.x(), double(i));
        EXPECT_LT(a.x(), double(i) + 1.0);
        EXPECT_GE(a.z(), double(-i));
        // Cells 4096 apart share the hash: only the low 12 bits count.
        Vector3d b;
        EXPECT_EQ(qel::Cell_Feature_Point(b, i + 4096, 2 * i - 4096, -i + 8192), hash);
        // The tolerance is set by the largest case: 2i is then just above 2^32, where neighbouring
        // doubles are about 9.5e-7 apart.
        EXPECT_NEAR(b.y() - a.y(), -4096.0, 1e-6);
    }
}

TEST_F(CellularPatterns, CellsGivesOneValuePerCell)
{
    const qel::CellsPattern cells;
    // Every point of the cell [1, 2) x [0, 1) x [0, 1), faces below included.
    const double value = Raw(cells, Vector3d(1.5, 0.5, 0.5));
    // Here a lower face belongs to its own cell, unlike crackle, where a point on a face goes to
    // the cell below.
    EXPECT_EQ(Raw(cells, Vector3d(1, 0, 0)), value);
    EXPECT_EQ(Raw(cells, Vector3d(1.999, 0.999, 0.001)), value);
    EXPECT_NE(Raw(cells, Vector3d(2, 0.5, 0.5)), value);
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);

    // Cell -1 hashes as 4095 (two's complement), as does cell 4095.
    EXPECT_EQ(Raw(cells, Vector3d(-0.5, 0.5, 0.5)), Raw(cells, Vector3d(4095.5, 0.5, 0.5)));
    // With y and z both in cell 0, the hash comes down to three nested look-ups starting from
    // 4095, and the result picks the random double.
    EXPECT_EQ(Raw(cells, Vector3d(-0.5, 0.5, 0.5)),
              qel::Noise_Random_Doubles()[qel::NoiseHashTable[qel::NoiseHashTable[qel::NoiseHashTable[4095]]]]);
}

TEST_F(CellularPatterns, CrackleMixesTheNearestDistances)
{
    struct Case
    {
        const char* name;
        // Weights for the nearest, second and third distances. With (-1, 1, 0) and distances 0.3,
        // 0.5 and 0.8 the mix is 0.5 - 0.3 = 0.2.
        Vector3d form;
        double metric;
        double offset;
        double brutePower; ///< the exponent of the brute-force metric
    };
    const Case cases[] = {
        {"default: second minus first", Vector3d(-1, 1, 0), 2.0, 0.0, 2.0},
        {"third distance", Vector3d(0, 0, 0.5), 2.0, 0.0, 2.0},
        {"offset in the squared distance", Vector3d(-1, 1, 0), 2.0, 0.3, 2.0},
        {"Manhattan", Vector3d(-1, 1, 0.25), 1.0, 0.0, 1.0},
        {"Manhattan with offset", Vector3d(0.2, 0.2, 0), 1.0, 0.1, 1.0},
        {"Minkowski 3", Vector3d(-1, 1, 0), 3.0, 0.0, 3.0},
        {"Minkowski 0.7 with offset", Vector3d(0.1, 0.2, 0.1), 0.7, 0.2, 0.7},
        {"nearly Euclidean takes the Minkowski path", Vector3d(-1, 1, 0), 2.0000001, 0.0, 2.0000001},
    };
    for (const Case& c : cases)
    {
        qel::CracklePattern crackle;
        crackle.form = c.form;
        crackle.metric = c.metric;
        crackle.offset = c.offset;
        // The fixed seed gives every case the same 40 points, so cases differ only in their
        // settings.
        for (const Vector3d& p : RandomPoints(7u, 40, 30.0))
        {
            const BruteForce b = Search(p, c.brutePower, c.offset);
            const double mix = c.form.x() * b.distances[0] + c.form.y() * b.distances[1] + c.form.z() * b.distances[2];
            // The reference mix is clamped like the pattern's own value, otherwise mixes above 1
            // would count as mismatches.
            EXPECT_NEAR(Raw(crackle, p), std::min(1.0, std::max(0.0, mix)), 1e-9) << c.name;
        }
    }
}

TEST_F(CellularPatterns, CrackleMetricPathsAgreeNearEuclidean)
{
    qel::CracklePattern euclidean;
    qel::CracklePattern minkowski;
    // Close enough to 2 that the distances hardly change, but not equal to it, so the general
    // power calculation is used in place of the Euclidean one.
    minkowski.metric = 2.0000001;
    for (const Vector3d& p : RandomPoints(11u, 30, 5.0))
        EXPECT_NEAR(Raw(euclidean, p), Raw(minkowski, p), 1e-6);
}

TEST_F(CellularPatterns, CrackleIsClampedToTheUnitRange)
{
    qel::CracklePattern negative;
    // Nearest minus second nearest can never be positive, so the clamp yields 0 at every point.
    negative.form = Vector3d(1, -1, 0);
    qel::CracklePattern large;
    // A weight of 100 brings the mix to 1 or more once the third nearest point is at least 0.01
    // away.
    large.form = Vector3d(0, 0, 100);
    for (const Vector3d& p : RandomPoints(3u, 20, 10.0))
    {
        EXPECT_EQ(Raw(negative, p), 0.0);
        EXPECT_EQ(Raw(large, p), 1.0);
    }
}

TEST_F(CellularPatterns, SolidCrackleIsTheNoiseOfTheNearestFeaturePoint)
{
    // The pattern's own generator is left unset at first, so the scene's choice applies. Setting
    // it to 3 further down shows that the pattern's choice wins over the scene's.
    scene->NoiseGenerator = 1;
    qel::CracklePattern solid;
    solid.solid = 1;
    for (const Vector3d& p : RandomPoints(5u, 30, 20.0))
    {
        const BruteForce b = Search(p, 2.0, 0.0);
        EXPECT_EQ(Raw(solid, p), qel::Noise(b.nearest, 1));
        // Any point nearer still to the same feature point is in the same
        // region and has the same value.
        EXPECT_EQ(Raw(solid, 0.5 * (p + b.nearest)), Raw(solid, p));
    }
    solid.noiseGenerator = 3;
    const Vector3d p(1.25, 2.5, 3.75);
    EXPECT_EQ(Raw(solid, p), qel::Noise(Search(p, 2.0, 0.0).nearest, 3));
}

TEST_F(CellularPatterns, CrackleCachesTheCellsItVisits)
{
    qel::CracklePattern crackle;
    qel::RenderStatistics& stats = thread.Stats();
    // A recognisable tile number, so the entry's last-used stamp can be told apart from a default
    // value.
    thread.tileCount = 42;

    // A point on a cell face belongs to the cell below it.
    const double first = Raw(crackle, Vector3d(1, 0.5, 0.5));
    ASSERT_EQ(thread.crackleCache.size(), 1u);
    // The iterator is used again at the end of the test. That works because the evaluations in
    // between stay in this cell and add no entry to the cache.
    const auto entry = thread.crackleCache.find(qel::CrackleCellCoord{0, 0, 0});
    ASSERT_NE(entry, thread.crackleCache.end());
    EXPECT_EQ(entry->second.lastUsed, 42u);
    EXPECT_EQ(stats[qel::StatCrackleCacheQueries].value(), 1u);
    EXPECT_EQ(stats[qel::StatCrackleCacheHits].value(), 0u);

    // The same cell again: served from the cache.
    EXPECT_EQ(Raw(crackle, Vector3d(1, 0.5, 0.5)), first);
    // A different point in the same cell is also a hit, because the cache is keyed by cell and not
    // by point. That makes three queries, of which only the first was a miss.
    Raw(crackle, Vector3d(0.25, 0.75, 0.5));
    EXPECT_EQ(thread.crackleCache.size(), 1u);
    EXPECT_EQ(stats[qel::StatCrackleCacheQueries].value(), 3u);
    EXPECT_EQ(stats[qel::StatCrackleCacheHits].value(), 2u);

    // The cached points are the cell's neighbours in table order.
    const auto& table = qel::Crackle_Cube_Table();
    for (int n = 0; n < 81; ++n)
    {
        Vector3d f;
        // The visited cell is (0, 0, 0), so the table's offsets serve directly as the neighbours'
        // cell coordinates.
        qel::Cell_Feature_Point(f, table[n][0], table[n][1], table[n][2]);
        EXPECT_EQ(entry->second.data[n], f) << n;
    }
}

TEST_F(CellularPatterns, FullCrackleCacheComputesWithoutStoring)
{
    qel::CracklePattern crackle;
    const std::vector<Vector3d> points = RandomPoints(13u, 25, 50.0);
    std::vector<double> cached;
    for (const Vector3d& p : points)
        cached.push_back(Raw(crackle, p));

    // Fill a second thread's cache past its limit with cells far away.
    qel::TraceThreadData full(scene);
    // Integer division rounds down, so one more entry always goes past the limit. With a limit of
    // 1000 and 300 bytes an entry, 3 + 1 entries take 1200.
    const std::size_t limitEntries =
        qel::TraceThreadData::kCrackleInsertLimit / qel::TraceThreadData::kCrackleEntryBytes + 1;
    // The filler cells start at x = 100000 while the points stay within ±50, so none of them can
    // answer a query.
    for (std::size_t n = 0; n < limitEntries; ++n)
        full.crackleCache[qel::CrackleCellCoord{100000 + std::int32_t(n), 0, 0}].lastUsed = 0;
    ASSERT_GT(full.crackleCache.size() * qel::TraceThreadData::kCrackleEntryBytes,
              qel::TraceThreadData::kCrackleInsertLimit);

    // The values must be identical, since a full cache may change only whether the feature points
    // are kept, not how they are computed.
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(crackle.EvaluateRaw(points[i], nullptr, nullptr, &full), cached[i]);
    EXPECT_EQ(full.crackleCache.size(), limitEntries);
    EXPECT_EQ(full.Stats()[qel::StatCrackleCacheQueries].value(), points.size());
    // No hit is possible even when two points share a cell, as nothing computed here is stored.
    EXPECT_EQ(full.Stats()[qel::StatCrackleCacheHits].value(), 0u);
}

TEST_F(CellularPatterns, FarCoordinatesStayDefined)
{
    qel::CracklePattern crackle;
    const qel::CellsPattern cells;
    // 3e9 is outside the 32-bit signed range. At 1e17 neighbouring doubles are 16 apart, so the
    // position within a cell is lost and only the range of the result can be checked.
    for (double c : {1e17, -1e17, 3e9, -3e9})
    {
        const double v = Raw(crackle, Vector3d(c, 0.5, -c));
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
        const double w = Raw(cells, Vector3d(c, c, 0.5));
        EXPECT_GE(w, 0.0);
        EXPECT_LT(w, 1.0);
    }
}

TEST(CellularPatternClasses, Defaults)
{
    const qel::CracklePattern crackle;
    // The defaults give plain crackle: second nearest minus nearest Euclidean distance, which
    // falls to 0 where two feature points are equally near.
    EXPECT_EQ(crackle.form, Vector3d(-1, 1, 0));
    EXPECT_EQ(crackle.metric, 2.0);
    EXPECT_EQ(crackle.offset, 0.0);
    EXPECT_EQ(crackle.solid, 0);
    EXPECT_EQ(crackle.GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Generic));
    EXPECT_EQ(qel::CellsPattern().GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Generic));
}
