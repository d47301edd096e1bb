// Per-thread trace data: the starting state the shapes and patterns rely on,
// its copies of the scene's lights and buffers sized from the scene, and the
// end-of-tile trimming of the crackle cache.
#include "core/render/tracethreaddata.h"

#include <gtest/gtest.h>

#include "core/lighting/lightsource.h"
#include "core/material/noise.h"
#include "core/render/scenedata.h"
#include "core/shape/object.h"

using qel::CrackleCellCoord;
using qel::TraceThreadData;

namespace
{

// Writes one cache entry per distinct cell along the first coordinate, so the cache grows by count
// only if the range starting at first has not been filled before. An overlapping range would
// restamp old entries instead of adding new ones.
void Fill(TraceThreadData& thread, std::int32_t count, std::uint64_t stamp, std::int32_t first = 0)
{
    for (std::int32_t i = 0; i < count; ++i)
        thread.crackleCache[CrackleCellCoord{first + i, 0, 0}].lastUsed = stamp;
}

} // namespace

// Built on a null scene, so these values come from the thread data alone. The expected flags 0x7FC
// are bits 2 to 10 set, with the two lowest bits clear.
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
    thread.stackPool.push_back(std::make_unique<qel::IntersectionStack>()); // released with the thread data
}

// An entry belongs to the tile whose number is in its lastUsed stamp, and EndTile compares those
// stamps with tileCount before moving on. With 1968 bytes per entry, 7992 entries take 15,728,256
// bytes, just under the 15,728,640 of 15 MiB, and 7993 take 15,730,224.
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
        // Matches the stamp of the recent entries below, which makes them the current tile's;
        // stamp 3 marks entries from an older tile.
        thread.tileCount = 10;
        Fill(thread, c.oldEntries, 3);
        // Starts where the old entries end, so the two groups use separate cells and the total is
        // their sum.
        Fill(thread, c.recentEntries, 10, c.oldEntries);
        thread.EndTile();
        EXPECT_EQ(thread.tileCount, 11u);
        EXPECT_EQ(thread.crackleCache.size(), c.remaining) << c.oldEntries << " + " << c.recentEntries;
    }

    // Stops as soon as the cache is down to the target size.
    TraceThreadData thread(nullptr);
    // Three age groups make 8000 entries, over the limit. Dropping the 3000 stamped 4 leaves 5000,
    // which is within the 5328 that fit the target, so stamp 5 survives although it is also older
    // than tile 10.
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
    // The stamp equals tileCount, so all 9000 entries count as just used. They take about 17.7
    // million bytes, over the limit, yet none may go.
    Fill(thread, 9000, 4);
    thread.EndTile();
    EXPECT_EQ(thread.crackleCache.size(), 9000u);
}

namespace
{

/// A light that counts its live instances.
struct CountedLight : qel::LightSource
{
    // Raised by both constructors and lowered by the destructor, so it shows leaked copies as well
    // as living ones. The test resets it before use because it is shared by all instances.
    static int live;
    int id;

    explicit CountedLight(int i) : id(i) { ++live; }
    // Must count too: an implicit copy constructor would skip the increment while the destructor
    // still decremented. It also keeps the id, which lets the test match a copy to its original.
    CountedLight(const CountedLight& other) : LightSource(other), id(other.id) { ++live; }
    ~CountedLight() override { --live; }
    qel::ObjectBase* Copy() override { return new CountedLight(*this); }
    // This and the overrides below do nothing because the test makes, copies and destroys lights
    // but does not trace them.
    bool All_Intersections(const qel::Ray&, qel::IntersectionStack&, TraceThreadData*) const override { return false; }
    bool Inside(const qel::Vector3d&, TraceThreadData*) const override { return false; }
    void Normal(qel::Vector3d&, qel::Intersection*, TraceThreadData*) const override {}
    void Translate(const qel::Vector3d&, const qel::Transform*) override {}
    void Rotate(const qel::Vector3d&, const qel::Transform*) override {}
    void Scale(const qel::Vector3d&, const qel::Transform*) override {}
    void Transform(const qel::Transform*) override {}
    void Compute_BBox() override {}
};

int CountedLight::live = 0;

} // namespace

TEST(TraceThreadData, SizesItsStateFromTheScene)
{
    qel::Initialise_Noise_Tables();
    CountedLight::live = 0;
    {
        auto scene = std::make_shared<qel::SceneData>();
        for (int i = 0; i < 3; ++i)
        {
            CountedLight* light = new CountedLight(i);
            // The same pointer goes into both lists, so the scene holds three lights, not six. The
            // final count of 0 relies on each being deleted once.
            scene->Objects.push_back(light);
            scene->LightSources.push_back(light);
        }
        scene->NumberOfWaves = 4;
        scene->FunctionContextCount = 2;
        {
            // Lives in an inner scope so that its copies can be seen to go while the scene and its
            // own three lights remain.
            TraceThreadData thread(scene);
            ASSERT_EQ(thread.LightSources.size(), 3u);
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_NE(thread.LightSources[std::size_t(i)], scene->LightSources[std::size_t(i)]) << "a copy";
                EXPECT_EQ(static_cast<CountedLight*>(thread.LightSources[std::size_t(i)])->id, i) << "in order";
            }
            // Three originals in the scene plus three copies in the thread data.
            EXPECT_EQ(CountedLight::live, 6);
            EXPECT_EQ(thread.NumberOfWaves, 4);
            EXPECT_EQ(thread.waveSources.size(), 4u);
            EXPECT_EQ(thread.waveFrequencies.size(), 4u);
            EXPECT_EQ(thread.functionContexts.size(), 2u);
            EXPECT_EQ(thread.Fractal_IStack[0], nullptr) << "no fractals, no stack";
            EXPECT_EQ(thread.SurfacePhotonMap->Count, 0);
            EXPECT_EQ(thread.MediaPhotonMap->BlockCapacity, 100);
            EXPECT_EQ(thread.PhotonLight, nullptr);
            EXPECT_FALSE(thread.photonCollectOff);
        }
        EXPECT_EQ(CountedLight::live, 3) << "the copies go with the thread data";

        scene->MaxFractalIterations = 7;
        // A new object is needed, since the first one was sized while the scene had no fractal
        // iterations. Seven iterations need eight entries per stack, as index 7 is written below.
        TraceThreadData fractal(scene);
        for (const std::unique_ptr<double[]>& stack : fractal.Fractal_IStack)
            ASSERT_NE(stack, nullptr);
        fractal.Fractal_IStack[3][7] = 1.0; // room for iterations 0 to 7
    }
    EXPECT_EQ(CountedLight::live, 0);
}
