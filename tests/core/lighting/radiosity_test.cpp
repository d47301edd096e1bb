// The radiosity sample cache: octree cells and growth, the reuse tests,
// the block pools and the text cache file (round trip and damaged files).
#include "core/lighting/radiosity.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/platformbase.h"
#include "base/stringutilities.h"
#include "core/render/ray.h"
#include "core/render/scenedata.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"
#include "support/test_support.h"

namespace
{

using qel::RadiosityOctreeId;
using qel::RadiositySampleCache;
using qel::Vector3d;

/// Lets the file factories open every file.
class OpenSession : public qel_base::SessionHook
{
public:
    // Each session registers itself with a raw pointer and its destructor sets the current session
    // to null instead of restoring an earlier one. Two sessions must therefore not overlap in one
    // test, and the object has to live as long as files are being opened.
    OpenSession() { qel_base::SetCurrentSession(this); }
    ~OpenSession() override { qel_base::SetCurrentSession(nullptr); }
};

/// Refuses every access.
class ClosedSession : public qel_base::SessionHook
{
public:
    ClosedSession() { qel_base::SetCurrentSession(this); }
    ~ClosedSession() override { qel_base::SetCurrentSession(nullptr); }
    // Both the path and the access flag are ignored, so reading and writing are refused alike.
    bool TestAccessAllowed(const qel_base::Path&, bool) override { return false; }
};

// Only the switch is changed. The other fields keep the library's defaults, and several numbers in
// the tests below depend on them.
qel::RadiositySettings Settings()
{
    qel::RadiositySettings settings;
    settings.Enabled = true;
    return settings;
}

qel_base::Path PathOf(const std::string& name)
{
    return qel_base::Path(qel_base::ConvertASCIIToUCS2(name));
}

/// A cache with a held pool, into which samples are added.
struct CacheFixture
{
    CacheFixture() : cache(Settings()), pool(cache.TakeBlockPool()) {}
    // A test may already have handed the pool back itself, so the destructor returns it only while
    // the fixture still holds one.
    ~CacheFixture()
    {
        if (pool != nullptr)
            cache.ReturnBlockPool(std::move(pool));
    }

    /// A level-0 sample with normal +y, direction to the nearest hit +y and
    /// equal distances.
    void Add(const Vector3d& position, float grey, double distance = 1.0, unsigned int step = 1, unsigned int tile = 0,
             double brilliance = 1.0, const Vector3d& normal = Vector3d(0, 1, 0))
    {
        cache.AddSample(*pool, &stats, position, normal, qel_base::RGBColour(grey, grey, grey), Vector3d(0, 1, 0),
                        brilliance, distance, distance, 1.0, 0, step, tile);
    }

    // Returns the total weight of the samples that could be reused, with 0 meaning none. The
    // default pass 2 and tile 3 differ from the pass 1 and tile 0 of Add, so by default a query
    // sees samples of an earlier pass, which are reusable whatever their tile.
    double Find(const Vector3d& point, qel_base::RGBColour& colour, unsigned int step = 2, unsigned int tile = 3,
                double bound = 1.8, const Vector3d& normal = Vector3d(0, 1, 0), double brilliance = 1.0)
    {
        return cache.FindReusableSamples(stats, bound, point, normal, brilliance, colour, 0, step, tile);
    }

    // The cache has to stay declared before the pool: members are built in this order, and the
    // constructor takes the pool from the finished cache.
    RadiositySampleCache cache;
    std::unique_ptr<qel::RadiosityBlockPool> pool;
    qel::RenderStatistics stats;
};

} // namespace

TEST(RadiosityLevelSettings, FollowTheCountAndTheBounds)
{
    qel::RadiositySettings settings = Settings();
    settings.RecursionLimit = 4;
    settings.Count = 35;
    const std::vector<qel::RadiosityLevelSettings> table = qel::MakeRadiosityLevelSettings(settings);
    ASSERT_EQ(table.size(), 4u);
    // Each level halves the count: 35, 17, 8 and then 4, which is raised to the floor of 5.
    EXPECT_EQ(table[0].SampleCount, 35);
    EXPECT_EQ(table[1].SampleCount, 17);
    EXPECT_EQ(table[2].SampleCount, 8);
    EXPECT_EQ(table[3].SampleCount, 5);
    // The nearest count halves in the same way, rounding down: 5, 2, 1.
    EXPECT_EQ(table[0].NearestCount, 5);
    EXPECT_EQ(table[1].NearestCount, 2);
    EXPECT_EQ(table[2].NearestCount, 1);
    EXPECT_EQ(table[0].TraceLevelStart, 1);
    EXPECT_EQ(table[1].TraceLevelStart, 3);
    EXPECT_EQ(table[2].TraceLevelStart, 4);
    EXPECT_DOUBLE_EQ(table[0].InsertRadiusFactor, 1.8);
    // This comes to 0.45, a quarter of the level 0 factor, so samples of the second level are
    // entered with a much smaller region.
    EXPECT_DOUBLE_EQ(table[1].InsertRadiusFactor, 2 * 1.8 / 8);
    EXPECT_DOUBLE_EQ(table[1].MinimumWeight, 0.25);

    // A count below the floor is raised even at level 0, so 3 becomes 5.
    settings.Count = 3;
    EXPECT_EQ(qel::MakeRadiosityLevelSettings(settings)[0].SampleCount, 5);
}

TEST(RadiosityOctree, CellOfABoxHoldsTheBox)
{
    // The boxes are a single point, one that straddles the origin, one away from it, and one at
    // large coordinates of both signs.
    const Vector3d boxes[][2] = {
        {Vector3d(0, 0, 0), Vector3d(0, 0, 0)},
        {Vector3d(-0.3, 0.2, 0.1), Vector3d(0.5, 0.4, 0.3)},
        {Vector3d(100, -50, 7), Vector3d(103.7, -49, 9)},
        {Vector3d(-2e6, 3e5, 1), Vector3d(-1.9e6, 3.5e5, 2)},
    };
    for (const auto& box : boxes)
    {
        RadiosityOctreeId id;
        // The checks below read the id, which only has meaning when the call succeeded, hence the
        // assertion that ends the test.
        ASSERT_TRUE(RadiosityOctreeId::ForBox(box[0], box[1], id));
        EXPECT_TRUE(id.Contains(box[0]));
        EXPECT_TRUE(id.Contains(box[1]));
        // The cell's parent still holds it; the cell is no larger than twice
        // the box needs.
        EXPECT_TRUE(id.Ancestor(1).Contains(box[0]));
        const double side = std::max({box[1][0] - box[0][0], box[1][1] - box[0][1], box[1][2] - box[0][2]});
        // A point has side 0, and no cell of positive size could meet a limit of 4 * 0. For the
        // second box the longest edge is 0.8, so its cell may measure at most 3.2.
        if (side > 0)
        {
            EXPECT_LE(id.Size(), 4 * side);
        }
    }
    RadiosityOctreeId id;
    // One bad coordinate in either corner is enough for refusal.
    EXPECT_FALSE(RadiosityOctreeId::ForBox(Vector3d(NAN, 0, 0), Vector3d(1, 1, 1), id));
    EXPECT_FALSE(RadiosityOctreeId::ForBox(Vector3d(0, 0, 0), Vector3d(INFINITY, 1, 1), id));
}

TEST(RadiosityOctree, SamplesAreFoundWhereTheirRegionCoversThePoint)
{
    CacheFixture f;
    EXPECT_FALSE(f.cache.HasSamples());
    f.Add(Vector3d(0, 0, 0), 0.5f, 0.1);
    EXPECT_TRUE(f.cache.HasSamples());
    // The first sample needs just one node, which becomes the root.
    EXPECT_EQ(f.stats[qel::StatRadiosityOctreeNodes].value(), 1u);

    // A larger sample far away grows the root upwards.
    f.Add(Vector3d(40, 3, -25), 0.25f, 4.0);
    EXPECT_GT(f.stats[qel::StatRadiosityOctreeNodes].value(), 2u);

    qel_base::RGBColour colour;
    // The error is 0.01 / 0.1 = 0.1, well under the bound of 1.8. Only this sample contributes, so
    // the blended colour is its own.
    EXPECT_GT(f.Find(Vector3d(0.01, 0, 0), colour), 0.0);
    EXPECT_FLOAT_EQ(colour[0], 0.5f);
    colour = qel_base::RGBColour();
    // One unit away at a distance of 4 gives an error of 0.25. The first sample is about 47 units
    // off and adds nothing.
    EXPECT_GT(f.Find(Vector3d(41, 3, -25), colour), 0.0);
    EXPECT_FLOAT_EQ(colour[1], 0.25f);
    // Both samples are out of reach: the errors are 10 / 0.1 = 100 for the first and about 39.2 /
    // 4 = 9.8 for the second.
    EXPECT_EQ(f.Find(Vector3d(10, 0, 0), colour), 0.0);

    // Many samples of mixed sizes: each is found at its own position.
    for (int i = 0; i < 100; ++i)
        f.Add(Vector3d(i * 0.37 - 20, (i % 7) * 0.5, (i % 11) * -0.8), 0.1f, 0.05 + (i % 5) * 0.3);
    // The queries start after the last insertion, so a sample lost while the tree grew or split
    // would show. At its own position a sample has no distance error, so even the smallest, with a
    // reach of 0.05 * 1.8 = 0.09, must be found.
    for (int i = 0; i < 100; ++i)
        EXPECT_GT(f.Find(Vector3d(i * 0.37 - 20, (i % 7) * 0.5, (i % 11) * -0.8), colour), 0.0) << i;
}

TEST(RadiosityOctree, PointsFarBelowTheOffsetAreDroppedNotLooped)
{
    // Cells left of -1e7 never share a parent with the others: such a sample
    // is not stored, and nothing hangs.
    CacheFixture f;
    // The ordinary sample goes in first, so the root already lies on its side of the offset when
    // the far one arrives.
    f.Add(Vector3d(1, 1, 1), 0.5f);
    f.Add(Vector3d(-3e7, 0, 0), 0.5f);
    qel_base::RGBColour colour;
    EXPECT_EQ(f.Find(Vector3d(-3e7, 0, 0), colour), 0.0);
    // Dropping the far sample must leave the tree and its earlier content usable.
    EXPECT_GT(f.Find(Vector3d(1, 1, 1), colour), 0.0);
}

TEST(RadiosityReuse, PassTileBrillianceAndDistanceRules)
{
    struct Case
    {
        const char* what;
        Vector3d offset;   // query point minus the sample's position
        unsigned int step; // sample's pass
        unsigned int tile; // sample's tile
        double brilliance; // sample's brilliance
        Vector3d normal;   // sample's normal
        bool reused;
    };
    const Vector3d up(0, 1, 0);
    // Samples of the query's own pass count only from its own tile, those of earlier passes from
    // any tile. Pass 127 is accepted although it is above the query's pass 2. At offset 1.8 the
    // weight is 1 - 1.8 / 1.8 = 0, which counts as not reused, while 0.5 leaves about 0.72. The
    // point behind the surface is only about 0.3 away, so it is refused for its side and not for
    // its distance.
    const Case cases[] = {
        {"same pass, other tile", Vector3d(0.1, 0, 0), 2, 5, 1.0, up, false},
        {"same pass, same tile", Vector3d(0.1, 0, 0), 2, 3, 1.0, up, true},
        {"earlier pass, other tile", Vector3d(0.1, 0, 0), 1, 5, 1.0, up, true},
        {"read from a file", Vector3d(0.1, 0, 0), 127, 0, 1.0, up, true},
        {"other brilliance", Vector3d(0.1, 0, 0), 1, 0, 2.0, up, false},
        {"opposite normal", Vector3d(0.1, 0, 0), 1, 0, 1.0, Vector3d(0, -1, 0), false},
        {"exactly at the error bound", Vector3d(1.8, 0, 0), 1, 0, 1.0, up, false},
        {"just inside the error bound", Vector3d(0.5, 0, 0), 1, 0, 1.0, up, true},
        {"in front of the sample's surface", Vector3d(0, 0.5, 0), 1, 0, 1.0, up, true},
        {"behind the sample's surface", Vector3d(0.05, -0.3, 0), 1, 0, 1.0, up, false},
    };
    for (const Case& c : cases)
    {
        // A new cache for each case keeps the samples of earlier rows out of the result and the
        // counter at one.
        CacheFixture f;
        f.Add(Vector3d(0, 0, 0), 0.75f, 1.0, c.step, c.tile, c.brilliance, c.normal);
        qel_base::RGBColour colour;
        // Query from tile 3 in pass 2.
        const double weight = f.Find(c.offset, colour, 2, 3);
        EXPECT_EQ(weight > 0.0, c.reused) << c.what;
        if (c.reused)
        {
            EXPECT_FLOAT_EQ(colour[0], 0.75f) << c.what;
        }
        // The sample is examined even where it is refused, which shows that the reuse tests turned
        // it down and that the tree lookup did reach it.
        EXPECT_EQ(f.stats[qel::StatRadiosityBlocksExamined].value(), 1u) << c.what;
    }
}

TEST(RadiosityReuse, WeightsBlendTheSamples)
{
    CacheFixture f;
    f.Add(Vector3d(0, 0, 0), 1.0f);
    f.Add(Vector3d(0.5, 0, 0), 0.0f);
    qel_base::RGBColour colour;
    // Each weighs 1 - error / bound, the error being the distance over the
    // harmonic mean distance (the normals agree).
    const double near = 1.0 - 0.1 / 1.8, far = 1.0 - 0.4 / 1.8;
    // The query is 0.1 from the white sample and 0.4 from the black one. The weights are about
    // 0.944 and 0.778, their sum 1.722, and the grey 0.944 / 1.722 = 0.548.
    EXPECT_NEAR(f.Find(Vector3d(0.1, 0, 0), colour), near + far, 1e-9);
    EXPECT_NEAR(colour[0], near / (near + far), 1e-6);
    // Halfway between the samples both weights are equal, so the result is the plain mean.
    f.Find(Vector3d(0.25, 0, 0), colour);
    EXPECT_NEAR(colour[0], 0.5f, 1e-6);
    // This mirrors the first query: the black sample is now the nearer one and the grey falls to
    // about 0.452.
    f.Find(Vector3d(0.4, 0, 0), colour);
    EXPECT_NEAR(colour[0], far / (near + far), 1e-6);
}

TEST(RadiosityCacheFile, RoundTripKeepsTheSamples)
{
    OpenSession session;
    qeltest::TempDir dir;
    const std::string name = dir.file("cache.rca");
    {
        CacheFixture f;
        // The file is opened before any sample is added, and the samples reach it when the pool is
        // returned.
        ASSERT_TRUE(f.cache.OpenFileForSave(PathOf(name), false));
        // Every sample gets its own grey, so a loaded sample that ended up at the wrong position
        // would be noticed.
        for (int i = 0; i < 40; ++i) // more than one block
            f.Add(Vector3d(i, 0.5, -i), float(i) / 40.0f, 0.75, 1, 0, 1.0, Vector3d(0, 1, 0));
        f.cache.ReturnBlockPool(std::move(f.pool));
        const std::string once = qeltest::ReadFile(name);
        // Returning it again without new samples writes nothing.
        f.pool = f.cache.TakeBlockPool();
        f.cache.ReturnBlockPool(std::move(f.pool));
        EXPECT_EQ(qeltest::ReadFile(name), once);
        // A new sample afterwards is appended alone.
        f.pool = f.cache.TakeBlockPool();
        f.Add(Vector3d(100, 0, 0), 1.0f);
        f.cache.ReturnBlockPool(std::move(f.pool));
    }
    // The inner block has ended, so the saving cache is destroyed before the file is read and
    // loaded.
    const std::string text = qeltest::ReadFile(name);
    // One line for each of the 40 samples and one for the late addition. Writing the first samples
    // again on a later return would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 41);
    // Levels are counted from 1 in the file, so a level 0 sample is written as C1.
    EXPECT_EQ(text.substr(0, 3), "C1\t");
    EXPECT_NE(text.find("\t7ffe7f\t"), std::string::npos); // the normal +y

    RadiositySampleCache loaded(Settings());
    ASSERT_TRUE(loaded.LoadFile(PathOf(name)));
    qel::RenderStatistics stats;
    // Neighbouring samples are about 1.414 apart, but each reaches only 0.75 * 1.8 = 1.35. A query
    // at a sample's position therefore gets that sample's grey unblended.
    for (int i = 0; i < 40; ++i)
    {
        qel_base::RGBColour colour;
        EXPECT_GT(loaded.FindReusableSamples(stats, 1.8, Vector3d(i, 0.5, -i), Vector3d(0, 1, 0), 1.0, colour, 0, 2, 3),
                  0.0)
            << i;
        EXPECT_NEAR(colour[0], float(i) / 40.0f, 1e-4) << i;
    }
}

TEST(RadiosityCacheFile, LineOfTheFileFormat)
{
    OpenSession session;
    qeltest::TempDir dir;
    // The first line is not a sample and must not stop the load. The sample line has eleven fields
    // separated by tabs.
    const std::string name = dir.write("one.rca", "B 12\nC1\t0\t0\t0\t7f7f7f\t0.5\t0.5\t0.5\t1\t1\t7ffe7f\n");
    RadiositySampleCache cache(Settings());
    ASSERT_TRUE(cache.LoadFile(PathOf(name)));
    // The zero normal makes any query normal one unit of error away (2 x
    // sqrt(1)), so a bound above 2 reuses it; a query below it stays out.
    qel::RenderStatistics stats;
    qel_base::RGBColour colour;
    EXPECT_GT(cache.FindReusableSamples(stats, 3.0, Vector3d(0, 0.1, 0), Vector3d(0, 1, 0), 1.0, colour, 0, 1, 0), 0.0);
    EXPECT_FLOAT_EQ(colour[2], 0.5f);
    // Even the normal's error of 2 plus a distance error of 0.5 stays under the bound of 3.0, so
    // the point is refused because it lies below the surface.
    EXPECT_EQ(cache.FindReusableSamples(stats, 3.0, Vector3d(0, -0.5, 0), Vector3d(0, 1, 0), 1.0, colour, 0, 1, 0),
              0.0);
}

TEST(RadiosityCacheFile, DamagedFileLoadsOnlyItsSoundLines)
{
    OpenSession session;
    qeltest::TempDir dir;
    // The damaged lines that carry a full position use a different one each, so the queries below
    // can tell which of them was wrongly accepted.
    std::string damaged = "C1\t1\t2\t3\t7ffe7f\t0.25\t0.25\t0.25\t1\t1\t7ffe7f\n"; // sound
    damaged += "C1\t5\t5\t5\t7ffe7f\t0.5\t0.5\t0.5\t1\t7ffe7f\n";                  // ten fields
    damaged += "C3\t6\t6\t6\t7ffe7f\t0.5\t0.5\t0.5\t1\t1\t7ffe7f\n";               // level beyond the limit
    damaged += "C0\t7\t7\t7\t7ffe7f\t0.5\t0.5\t0.5\t1\t1\t7ffe7f\n";               // level 0
    damaged += "C1\t8\t8\t8\tzzzzzz\t0.5\t0.5\t0.5\t1\t1\t7ffe7f\n";               // no hex digits
    damaged += "C1\tnan\t9\t9\t7ffe7f\t0.5\t0.5\t0.5\t1\t1\t7ffe7f\n";             // not a number
    damaged += "C1\t10\t10\t10\t7ffe7f\t0.5\t0.5\t0.5\t-1\t1\t7ffe7f\n";           // negative distance
    damaged += "C1\t11\t11\t11\t7ffe7f\t0.5\t0.5\t0.5\t1e300\t1\t7ffe7f\n";        // beyond the tree
    damaged += "C1\t1e308\t0\t0\t7ffe7f\t0.5\t0.5\t0.5\t1\t1\t7ffe7f\n";           // beyond the tree
    damaged += "C" + std::string(500, '9') + "\n";                                 // overlong line
    // The length is given explicitly because the text begins with a zero byte, at which a plain C
    // string would end. It must be kept in step with the literal, which has 15 bytes.
    damaged += std::string("\0\xff\xfe garbage \x01\r\n", 15);
    damaged += "C1\t12\t12"; // cut off
    const std::string name = dir.write("damaged.rca", damaged);

    RadiositySampleCache cache(Settings());
    // Success means that the file could be read, not that its lines were valid.
    ASSERT_TRUE(cache.LoadFile(PathOf(name)));
    qel::RenderStatistics stats;
    auto found = [&](const Vector3d& p)
    {
        qel_base::RGBColour colour;
        return cache.FindReusableSamples(stats, 1.8, p, Vector3d(0, 1, 0), 1.0, colour, 0, 1, 0) > 0.0;
    };
    EXPECT_TRUE(found(Vector3d(1, 2, 3)));
    // Neighbouring points are about 1.73 apart, just inside the reach of 1.8, so one wrongly
    // accepted line may also make the check of the next higher value fail.
    for (double v : {5.0, 6.0, 7.0, 8.0, 10.0, 11.0})
        EXPECT_FALSE(found(Vector3d(v, v, v))) << v;
    EXPECT_FALSE(found(Vector3d(9, 9, 9)));

    // A missing file is reported, not thrown; a refused one throws the
    // access error.
    EXPECT_FALSE(cache.LoadFile(PathOf(dir.file("missing.rca"))));
}

TEST(RadiosityCacheFile, RefusedAccessThrowsTheAccessError)
{
    qeltest::TempDir dir;
    // The file exists and its line is well formed, so the refusal can only come from the session.
    const std::string name = dir.write("refused.rca", "C1\t0\t0\t0\t7ffe7f\t0.5\t0.5\t0.5\t1\t1\t7ffe7f\n");
    ClosedSession session;
    RadiositySampleCache cache(Settings());
    try
    {
        cache.LoadFile(PathOf(name));
        FAIL() << "reading was not refused";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), qel_base::ErrCannotOpenFile);
    }
    EXPECT_THROW(cache.OpenFileForSave(PathOf(name), true), qel_base::Exception);
    // Neither refused call may leave a sample behind.
    EXPECT_FALSE(cache.HasSamples());
}

namespace
{

using NoCooperation = qel::Trace::NoCooperation;
/// An empty scene under a sky of one colour: every sample ray sees the sky.
std::shared_ptr<qel::SceneData> SkyScene()
{
    std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    // With a uniform sky the average does not depend on the directions chosen, so the gathered
    // light can be compared with this colour directly.
    scene->BackgroundColour = qel_base::TransColour(0.2f, 0.4f, 0.6f, 0.0f, 0.0f);
    scene->Radiosity.Enabled = true;
    return scene;
}

} // namespace

TEST(RadiosityGathering, SkyLightIsGatheredThenReused)
{
    std::shared_ptr<qel::SceneData> scene = SkyScene();
    // The radiosity function below keeps working through a pointer to this object, so it is
    // declared first and destroyed later.
    qel::TraceThreadData thread(scene);
    NoCooperation cooperate;
    auto cache = std::make_shared<RadiositySampleCache>(scene->Radiosity);
    qel::RadiosityFunction radiosity(scene, &thread, scene->Radiosity, cache, cooperate, true, Vector3d(0, 1, -5));
    radiosity.BeginTile(0, 255);

    qel::RayTreeState ticket(5, 0.01);
    qel_base::RGBColour colour;
    const Vector3d up(0, 1, 0);
    radiosity.ComputeIndirectLight(Vector3d(0, 0, 0), up, up, 1.0, colour, 1.0, ticket);
    EXPECT_NEAR(colour[0], 0.2f, 1e-6);
    EXPECT_NEAR(colour[1], 0.4f, 1e-6);
    EXPECT_NEAR(colour[2], 0.6f, 1e-6);
    const qel::RenderStatistics& stats = thread.Stats();
    EXPECT_EQ(stats[qel::StatRadiosityCalculated].value(), 1u);
    // The full default count is shot at depth 0, and the sample is computed once from all 35 rays.
    EXPECT_EQ(stats[qel::StatRadiosityRaysShot].value(), 35u);
    EXPECT_EQ(stats[qel::StatRadiosityFinalDepth0].value(), 1u);
    // The tree state comes back as it was, its quality factor apart.
    EXPECT_EQ(ticket.traceLevel, 0u);
    EXPECT_EQ(ticket.maxTraceLevel, 5u);
    EXPECT_EQ(ticket.radiosityRecursionDepth, 0u);
    EXPECT_EQ(ticket.radiosityImportanceQueried, -1.0f);

    // In the final render any reuse suffices: the same point nearby is
    // answered from the cache.
    colour = qel_base::RGBColour();
    radiosity.ComputeIndirectLight(Vector3d(0.01, 0, 0), up, up, 1.0, colour, 1.0, ticket);
    // The second query raises only the reuse counter. The calculated counter stays at 1, so no new
    // rays were gathered for it.
    EXPECT_EQ(stats[qel::StatRadiosityReused].value(), 1u);
    EXPECT_EQ(stats[qel::StatRadiosityCalculated].value(), 1u);
    EXPECT_NEAR(colour[1], 0.4f, 1e-6);
    std::uint32_t queries = 0;
    float found = 0.0f;
    radiosity.GetSampleStatistics(queries, found);
    // Both calls count as queries, the one that gathered as well as the one that reused.
    EXPECT_EQ(queries, 2u);
    EXPECT_GT(found, 0.0f);
    radiosity.EndTile();
}

TEST(RadiosityGathering, GreyAndBrightnessApplyAfterGathering)
{
    std::shared_ptr<qel::SceneData> scene = SkyScene();
    scene->Radiosity.GrayThreshold = 1.0;
    scene->Radiosity.Brightness = 2.0;
    qel::TraceThreadData thread(scene);
    NoCooperation cooperate;
    auto cache = std::make_shared<RadiositySampleCache>(scene->Radiosity);
    qel::RadiosityFunction radiosity(scene, &thread, scene->Radiosity, cache, cooperate, false, Vector3d(0, 1, -5));
    radiosity.BeginTile(0, 1);
    qel::RayTreeState ticket(5, 0.01);
    qel_base::RGBColour colour;
    radiosity.ComputeIndirectLight(Vector3d(0, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 1, 0), 1.0, colour, 1.0, ticket);
    // The grey is 0.0594 + 0.2356 + 0.0684 = 0.3634, doubled by the brightness to about 0.727. A
    // threshold of 1 replaces the colour entirely, so all three channels agree.
    const float grey = 2.0f * (0.297f * 0.2f + 0.589f * 0.4f + 0.114f * 0.6f);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(colour[c], grey, 1e-5) << c;
    // The pass number given to BeginTile selects the counter: pass 1 at depth 0.
    EXPECT_EQ(thread.Stats()[qel::RadiosityPassDepthStat(1, 0)].value(), 1u);
    // Two levels by default: depth 0 and 1 may query, depth 2 may not.
    qel::RayTreeState deep(5, 0.01);
    EXPECT_TRUE(radiosity.IsRecursionAllowed(deep));
    // The depth is set by hand, which tests the limit without tracing nested rays.
    deep.radiosityRecursionDepth = 2;
    EXPECT_FALSE(radiosity.IsRecursionAllowed(deep));
}
