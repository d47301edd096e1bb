/*
 * Checks counters addressed by two index types, one for integer and one for floating-point values,
 * along with their report keys and the table that pairs test counters with success counters. Sets
 * of counters are added together one by one, and averages are derived from the sums. In the
 * threaded case each worker counts in its own set and hands it over once, while a reader keeps
 * taking totals from the shared sum.
 */
#include "core/support/statistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qel;

TEST(RenderStatistics, FreshStatisticsAreZero)
{
    RenderStatistics stats;
    // The cast picks the operator overload: the same number names an integer counter here and a
    // floating-point one in the next loop.
    for (int i = 0; i < MaxIntStat; ++i)
        EXPECT_EQ(stats[static_cast<IntStatsIndex>(i)].value(), 0u) << i;
    for (int i = 0; i < MaxDblStat; ++i)
        EXPECT_EQ(stats[static_cast<DblStatsIndex>(i)].value(), 0.0) << i;
}

TEST(RenderStatistics, ReportKeysOfCounters)
{
    // A null key marks a counter that has no report key. For the pass and depth helper, the
    // arguments become the digits in order, so pass 2 at depth 3 gives "RS23".
    const struct
    {
        IntStatsIndex index;
        const char* key;
    } cases[] = {
        {StatPixels, "Pixe"},
        {StatUnreported1, nullptr},
        {StatPixelSamples, "PixS"},
        {StatRaysSaved, "RSav"},
        {StatSphereTests, nullptr},
        {StatCrackleCacheHits, "CrCS"},
        {StatFVMI, "FVMI"},
        {StatMediaSamples, "MeSa"},
        {StatShadowRayTests, "ShdT"},
        {StatUnreported115, nullptr},
        {StatRootsEliminated, "REli"},
        {StatPhotonsShot, "PSho"},
        {StatGatherRadiusExpanded, "GECn"},
        {StatRadiosityBlocksPassedTest5, "ROc5"},
        {StatRadiosityFinalRaysShot, "RYCF"},
        {RadiosityPassDepthStat(1, 0), "RS10"},
        {RadiosityPassDepthStat(2, 3), "RS23"},
        {RadiosityPassDepthStat(5, 4), "RS54"},
        {RadiosityFinalDepthStat(4), "RSF4"},
        {RadiosityQueriesDepthStat(0), "RQC0"},
        {RadiosityQueriesDepthStat(4), "RQC4"},
    };
    for (const auto& c : cases)
    {
        if (c.key == nullptr)
        {
            EXPECT_EQ(IntStatKey(c.index), nullptr) << c.index;
        }
        else
        {
            EXPECT_STREQ(IntStatKey(c.index), c.key) << c.index;
        }
    }
    // Pins the numeric position as well as the key, so inserting a counter ahead of it would fail
    // here.
    EXPECT_EQ(RadiosityQueriesDepthStat(4), 182);
    // MaxIntStat is one past the last counter, and looking it up must give null.
    EXPECT_EQ(IntStatKey(MaxIntStat), nullptr);

    // Counters without a key are skipped; the rest must have four characters each and no
    // duplicates.
    std::set<std::string> keys;
    for (int i = 0; i < MaxIntStat; ++i)
    {
        if (const char* key = IntStatKey(static_cast<IntStatsIndex>(i)))
        {
            EXPECT_EQ(std::strlen(key), 4u) << i;
            EXPECT_TRUE(keys.insert(key).second) << "duplicate key " << key;
        }
    }
}

TEST(RenderStatistics, IntersectionTableRows)
{
    // Known rows, including the ones whose counters lie outside 8 to 89.
    const struct
    {
        const char* name;
        std::int32_t id;
        IntStatsIndex tests;
    } known[] = {
        {"Bezier Patch", 45, IntStatsIndex(8)},     {"Ovus", 46, IntStatsIndex(54)},
        {"Sphere", 31, IntStatsIndex(72)},          {"True Type Font", 39, IntStatsIndex(88)},
        {"Bounding Object", 40, IntStatsIndex(92)}, {"Clipping Object", 41, IntStatsIndex(94)},
        {"Bounding Box", 42, IntStatsIndex(112)},   {"Light Buffer", 43, IntStatsIndex(101)},
        {"Vista Buffer", 44, IntStatsIndex(99)},
    };
    for (const auto& k : known)
    {
        // Without this flag, a name absent from the table would pass unnoticed, since no row would
        // be compared.
        bool found = false;
        for (const IntersectionStatInfo& row : IntersectionStatisticsTable)
        {
            if (std::string(row.name) != k.name)
                continue;
            found = true;
            EXPECT_EQ(row.objectId, k.id) << k.name;
            EXPECT_EQ(row.testsIndex, k.tests) << k.name;
        }
        EXPECT_TRUE(found) << k.name;
    }

    std::set<std::int32_t> ids;
    std::set<int> counters;
    for (std::size_t r = 0; r < IntersectionStatisticsTable.size(); ++r)
    {
        const IntersectionStatInfo& row = IntersectionStatisticsTable[r];
        EXPECT_EQ(row.succeededIndex, row.testsIndex + 1) << row.name;
        // Rows 0 to 40 follow a formula: row 32 has its tests at 8 + 64 = 72, and row 40 ends the
        // run with 88 and 89.
        if (r < 41)
        {
            EXPECT_EQ(row.testsIndex, 8 + 2 * static_cast<int>(r)) << row.name;
        }
        EXPECT_EQ(IntStatKey(row.testsIndex), nullptr) << row.name;
        EXPECT_TRUE(ids.insert(row.objectId).second) << row.name;
        // Test and success counters share one set, so a counter used twice is caught even when it
        // has a different role in each row.
        EXPECT_TRUE(counters.insert(row.testsIndex).second && counters.insert(row.succeededIndex).second);
    }
    // The set is sorted, so its two ends are the smallest and largest ids.
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 46);
}

TEST(RenderStatistics, SumsAddCounterByCounter)
{
    RenderStatistics first;
    RenderStatistics second;
    for (int i = 0; i < 10; ++i)
        first[StatSphereTests]++;
    for (int i = 0; i < 4; ++i)
        ++first[StatSphereSucceeded];
    second[StatSphereTests] += 5;
    second[StatSphereSucceeded] += 1;
    first[StatRadiosityWeightDepth2] += 0.75;
    // The helper must reach the same counter as the named constant above. The weights then sum to
    // 1.0, and over four queries the average is 0.25.
    second[RadiosityWeightDepthStat(2)] += 0.25;
    second[StatRadiosityQueriesDepth2] += 4;

    RenderStatistics sum;
    sum += first;
    sum += second;
    // Position and id differ: row 32 carries id 31, so an id can't be used as a row number.
    const IntersectionStatInfo& sphere = IntersectionStatisticsTable[32];
    ASSERT_STREQ(sphere.name, "Sphere");
    EXPECT_EQ(sphere.objectId, 31);
    EXPECT_EQ(sum[sphere.testsIndex].value(), 15u);
    EXPECT_EQ(sum[sphere.succeededIndex].value(), 5u);
    // A row with no tests is still there to be reported.
    EXPECT_EQ(sum[IntersectionStatisticsTable[0].testsIndex].value(), 0u);

    EXPECT_DOUBLE_EQ(sum.AverageRadiosityWeight(2), 0.25);
    EXPECT_EQ(sum.AverageRadiosityWeight(0), 0.0); // no queries: no division
    // This set has a weight of 0.75 but no queries, so the average must be zero, not infinity.
    EXPECT_EQ(first.AverageRadiosityWeight(2), 0.0);
    EXPECT_EQ(sum.AverageRadiosityWeight(5), 0.0);

    sum.clear();
    EXPECT_EQ(sum[StatSphereTests].value(), 0u);
    EXPECT_EQ(sum[StatRadiosityWeightDepth2].value(), 0.0);
}

TEST(RenderStatisticsSum, ThreadsHandOverFinishedCountersSafely)
{
    constexpr int kThreads = 8;
    RenderStatisticsSum sum;
    std::atomic<bool> done{false};
    std::atomic<bool> consistent{true};

    // Every thread's contribution keeps rays = tests / 2 = succeeded, so a
    // snapshot that mixed a thread's counters half-added would show it.
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                // Both conditions are checked on one local snapshot; separate calls could straddle
                // a handover and differ for that reason alone. A total of all zeros also satisfies
                // them.
                const RenderStatistics now = sum.Total();
                if (now[StatSphereTests].value() != 2 * now[StatRays].value() ||
                    now[StatSphereSucceeded].value() != now[StatRays].value())
                    consistent = false;
            }
        });

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
    {
        // The thread number is captured by value because the loop goes on changing it. The sum is
        // captured by reference and outlives the workers, which are joined below.
        workers.emplace_back(
            [&sum, t]
            {
                RenderStatistics own; // counted without locks by this thread only
                // Unequal loads, from 20000 to 160000 rays, tend to spread the handovers out while
                // the reader is running.
                const int rays = 20000 * (t + 1);
                for (int i = 0; i < rays; ++i)
                {
                    own[StatRays]++;
                    own[StatSphereTests] += 2;
                    own[StatSphereSucceeded]++;
                    own[StatRadiosityWeightDepth0] += 0.5;
                }
                sum.Add(own); // finished counting: hand over
            });
    }
    // The workers are joined before the flag is set, so the reader keeps sampling until the last
    // handover is over.
    for (std::thread& w : workers)
        w.join();
    done = true;
    reader.join();

    EXPECT_TRUE(consistent.load());
    const RenderStatistics total = sum.Total();
    // The loads add up to 20000 * (1 + ... + 8) = 20000 * 36 = 720000 rays.
    const std::uint64_t rays = 20000ull * kThreads * (kThreads + 1) / 2;
    EXPECT_EQ(total[StatRays].value(), rays);
    EXPECT_EQ(total[StatSphereTests].value(), 2 * rays);
    EXPECT_EQ(total[StatSphereSucceeded].value(), rays);
    // Multiples of 0.5 of this size are exact in binary, so the order in which threads are added
    // can't change the result of 360000.
    EXPECT_DOUBLE_EQ(total[StatRadiosityWeightDepth0].value(), 0.5 * static_cast<double>(rays));

    sum.Clear();
    EXPECT_EQ(sum.Total()[StatRays].value(), 0u);
}
