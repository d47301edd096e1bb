// Per-thread trace data: the starting state the shapes and patterns rely on,
// and the end-of-tile trimming of the crackle cache.
#include "core/render/tracethreaddata.h"

#include <gtest/gtest.h>

#include "core/shape/object.h"

using qel::CrackleCellCoord;
using qel::TraceThreadData;

namespace
{

void Fill(TraceThreadData& thread, std::int32_t count, std::uint64_t stamp, std::int32_t first = 0)
{
    for (std::int32_t i = 0; i < count; ++i)
        thread.crackleCache[CrackleCellCoord{first + i, 0, 0}].lastUsed = stamp;
}

} // namespace

TEST(TraceThreadData, StartsEmptyWithEveryQualityBitButQuickColours)
{
    TraceThreadData thread(nullptr);
    EXPECT_EQ(thread.qualityFlags, 0x7FC);
    EXPECT_EQ(thread.facetsLastCell, TraceThreadData::kNoFacetsCell);
    EXPECT_TRUE(thread.crackleCache.empty());
    EXPECT_TRUE(thread.stackPool.empty());
    EXPECT_EQ(thread.tileCount, 0u);
    EXPECT_EQ(thread.Stats()[qel::StatSphereTests].value(), 0u);
    EXPECT_EQ(thread.GetSceneData(), nullptr);
    thread.stackPool.push_back(new qel::IntersectionStack()); // released with the thread data
}

TEST(TraceThreadData, EndTileTrimsOnlyPastTheLimitOldestTilesFirst)
{
    struct Case
    {
        std::int32_t oldEntries, recentEntries;
        std::size_t remaining;
    } cases[] = {
        {7992, 0, 7992},    // 7992 x 1968 is below 15 MiB: only the tile is counted
        {7993, 0, 0},       // at the limit: all entries of older tiles go
        {2000, 6000, 6000}, // never below the entries of the tile just finished
    };
    for (const Case& c : cases)
    {
        TraceThreadData thread(nullptr);
        thread.tileCount = 10;
        Fill(thread, c.oldEntries, 3);
        Fill(thread, c.recentEntries, 10, c.oldEntries);
        thread.EndTile();
        EXPECT_EQ(thread.tileCount, 11u);
        EXPECT_EQ(thread.crackleCache.size(), c.remaining) << c.oldEntries << " + " << c.recentEntries;
    }

    // Stops as soon as the cache is down to the target size.
    TraceThreadData thread(nullptr);
    thread.tileCount = 10;
    Fill(thread, 3000, 4);
    Fill(thread, 2000, 5, 3000);
    Fill(thread, 3000, 6, 5000);
    thread.EndTile();
    EXPECT_EQ(thread.crackleCache.size(), 5000u) << "10 MiB hold 5328 entries: dropping the oldest tile is enough";
}

TEST(TraceThreadData, EndTileKeepsTheLastTileEvenAboveTheLimit)
{
    TraceThreadData thread(nullptr);
    thread.tileCount = 4;
    Fill(thread, 9000, 4);
    thread.EndTile();
    EXPECT_EQ(thread.crackleCache.size(), 9000u);
}
