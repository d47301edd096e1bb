// Photon maps: the record encodings, block storage and merging, the kd-tree
// and its neighbour search (against brute force on random photons), the
// adaptive gather and the gather radius estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/lighting/photons.h"
#include "core/render/scenedata.h"

namespace
{

using qel::Photon;
using qel::PhotonMap;
using qel::PhotonNeighbourSearch;
using qel::PhotonSettings;
using qel::Vector3d;

// Stores the position in single precision, so 0.1 becomes 0.1f. Expected values must be compared
// with floats, or computed from the stored photon as BruteForce does.
void AddAt(PhotonMap& map, double x, double y, double z)
{
    Photon& p = map.AddPhoton();
    p.Position[0] = float(x);
    p.Position[1] = float(y);
    p.Position[2] = float(z);
}

// Widening float to double is exact, so this yields precisely the stored position.
Vector3d PositionOf(const Photon& p)
{
    return Vector3d(p.Position[0], p.Position[1], p.Position[2]);
}

/// Squared distances of the k nearest photons within the radius, sorted.
std::vector<double> BruteForce(const PhotonMap& map, const Vector3d& point, double radius, int k)
{
    std::vector<double> d2;
    for (int i = 0; i < map.Count; ++i)
    {
        const Vector3d d = PositionOf(map.At(i)) - point;
        const double v = dot(d, d);
        // Strictly less: a photon exactly on the radius does not count, the rule the search is
        // held to as well.
        if (v < radius * radius)
            d2.push_back(v);
    }
    std::sort(d2.begin(), d2.end());
    // Cuts the list only when it is too long, so it may hold fewer than k entries, or none.
    // Cutting after the sort keeps the nearest ones.
    if (int(d2.size()) > k)
        d2.resize(std::size_t(k));
    return d2;
}

// Copies the distances out of the search and sorts them, because the search does not promise them
// in order. The copy is independent of the next gather.
std::vector<double> Found(const PhotonNeighbourSearch& search)
{
    std::vector<double> d2(search.FoundDistancesSquared(), search.FoundDistancesSquared() + search.Found());
    std::sort(d2.begin(), d2.end());
    return d2;
}

/// Whether the range lo..hi is a valid kd-tree: below each node's split
/// plane on the left, above it on the right.
bool IsKdTree(const PhotonMap& map, int lo, int hi)
{
    // An empty range is valid, and it does occur: for 0..1 the middle is 0, so the left part is
    // 0..-1. A single photon is a leaf and must carry split axis 0.
    if (hi <= lo)
        return hi < lo || map.At(lo).SplitAxis == 0;
    // The tree has no links; a range's node is the photon in its middle. For 0..4 that is photon
    // 2, with 0..1 and 3..4 as its subtrees.
    const int mid = (lo + hi) >> 1;
    const int axis = map.At(mid).SplitAxis;
    const float s = map.At(mid).Position[axis];
    // Values equal to the split are accepted on either side, because photons at the same
    // coordinate cannot be separated.
    for (int i = lo; i < mid; ++i)
        if (map.At(i).Position[axis] > s)
            return false;
    for (int i = mid + 1; i <= hi; ++i)
        if (map.At(i).Position[axis] < s)
            return false;
    // The node itself is left out of both halves, so the ranges shrink and the recursion ends.
    // Each level checks its whole range, not just the direct children.
    return IsKdTree(map, lo, mid - 1) && IsKdTree(map, mid + 1, hi);
}

} // namespace

TEST(PhotonRecord, ColourEncodingTable)
{
    // The fourth byte is a shared exponent, and a component decodes as byte * 2^(exponent - 258).
    // For {128, 64, 0, 251} that is 128 / 128 = 1 and 64 / 128 = 0.5; the saturated case gives 255
    // / 8 = 31.875.
    struct Case
    {
        qel_base::RGBColour colour;
        std::uint8_t bytes[4];
        qel_base::RGBColour decoded;
    };
    const Case cases[] = {
        {qel_base::RGBColour(1.0f, 0.5f, 0.0f), {128, 64, 0, 251}, qel_base::RGBColour(1.0f, 0.5f, 0.0f)},
        {qel_base::RGBColour(1e-40f, 1e-40f, 1e-40f), {0, 0, 0, 0}, qel_base::RGBColour(0.0f, 0.0f, 0.0f)},
        // Brighter photons saturate at exponent 255, mantissa 255.
        {qel_base::RGBColour(100.0f, 0.0f, 0.0f), {255, 0, 0, 255}, qel_base::RGBColour(31.875f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        std::uint8_t rgbe[4];
        qel::PhotonColourToRGBE(c.colour, rgbe);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rgbe[i], c.bytes[i]) << "byte " << i << " of " << c.colour[0];
        const qel_base::RGBColour back = qel::PhotonColourFromRGBE(rgbe);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(back[k], c.decoded[k]);
    }
}

TEST(PhotonRecord, DirectionSurvivesEncodingWithinOneStep)
{
    // A fixed seed, so a failing direction turns up again on the next run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n = 0; n < 500; ++n)
    {
        const Vector3d d = Vector3d(uniform(random), uniform(random), uniform(random)).Normalized();
        Photon p{};
        qel::EncodePhotonDirection(d, p);
        const Vector3d back = qel::DecodePhotonDirection(p);
        EXPECT_NEAR(back.length(), 1.0, 1e-9);
        // Truncation to steps of pi / 127 on both angles.
        EXPECT_GT(dot(back, d), std::cos(2.0 * 3.14159265358979 / 127.0)) << d[0] << " " << d[1] << " " << d[2];
    }
    Photon up{};
    qel::EncodePhotonDirection(Vector3d(0.0, 1.0, 0.0), up);
    EXPECT_EQ(up.Phi, 0);
    // A quarter turn is 63.5 steps of pi / 127, truncated to 63. Straight up has no horizontal
    // part, so Phi has no natural value and must come out as 0.
    EXPECT_EQ(up.Theta, 63);
}

TEST(PhotonMapStorage, BlocksAndTableGrowAsPhotonsArrive)
{
    PhotonMap map;
    for (int i = 0; i < PhotonMap::kBlockSize; ++i)
        map.AddPhoton();
    // A block is allocated when its first photon arrives, so exactly filling the first one must
    // not create the second.
    EXPECT_EQ(map.Blocks[1], nullptr);
    map.AddPhoton();
    EXPECT_NE(map.Blocks[1], nullptr);
    EXPECT_EQ(map.Count, PhotonMap::kBlockSize + 1);

    // Fills the table's 100 blocks to the last photon. The capacity must still be 100 here, and
    // the next photon doubles it.
    while (map.Count < 100 * PhotonMap::kBlockSize)
        map.AddPhoton();
    EXPECT_EQ(map.BlockCapacity, 100);
    map.AddPhoton();
    EXPECT_EQ(map.BlockCapacity, 200);
    // The literal pins the block size as well: 100 * 16384 + 1.
    EXPECT_EQ(map.Count, 1638401);
}

TEST(PhotonMapStorage, MergeMovesEveryPhotonAndEmptiesTheOther)
{
    PhotonMap small, large;
    for (int i = 0; i < 100; ++i)
        AddAt(small, i, 0.0, 0.0);
    // 20000 photons fill one block and part of a second, so the merge has to handle both a full
    // and a partly filled block. The x values start at 1000 to stay apart from the small map's 0
    // to 99.
    for (int i = 0; i < 20000; ++i)
        AddAt(large, 1000 + i, 0.0, 0.0);
    small.Merge(large);
    EXPECT_EQ(small.Count, 20100);
    EXPECT_EQ(large.Count, 0);
    EXPECT_TRUE(large.Blocks.empty());

    std::vector<float> xs;
    for (int i = 0; i < small.Count; ++i)
        xs.push_back(small.At(i).Position[0]);
    // Merging may change the order of the photons, so the values are sorted before they are
    // compared.
    std::sort(xs.begin(), xs.end());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(xs[std::size_t(i)], float(i));
    // ASSERT stops at the first mismatch, where EXPECT could print thousands of failures.
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(xs[std::size_t(100 + i)], float(1000 + i));

    // The emptied map takes photons again.
    AddAt(large, 1.0, 2.0, 3.0);
    EXPECT_EQ(large.Count, 1);
}

TEST(PhotonMapTree, SmallRangesAreOrdered)
{
    PhotonMap two;
    AddAt(two, 5.0, 0.0, 0.0);
    AddAt(two, 1.0, 0.0, 0.0);
    two.BuildTree();
    EXPECT_EQ(two.At(0).Position[0], 1.0f);
    EXPECT_EQ(two.At(1).Position[0], 5.0f);

    PhotonMap one;
    AddAt(one, 0.0, 7.0, 0.0);
    // Plants a wrong axis to show that BuildTree resets it even when there is nothing to split.
    one.At(0).SplitAxis = 2;
    one.BuildTree();
    EXPECT_EQ(one.At(0).SplitAxis, 0);
}

TEST(PhotonMapSearch, MatchesBruteForceOnRandomPhotons)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    PhotonMap map;
    // The photons fill a box of 2 x 1 x 4, and the query points below are drawn from the same box.
    for (int i = 0; i < 3000; ++i)
        AddAt(map, uniform(random), uniform(random) * 0.5, uniform(random) * 2.0);
    // Duplicates and a flat cluster test the ties of the median selection.
    for (int i = 0; i < 200; ++i)
        AddAt(map, 0.25, 0.0, double(i % 7) * 0.01);
    map.BuildTree();
    // The search relies on this order to skip subtrees, so with a broken tree the comparisons
    // below would mean nothing.
    ASSERT_TRUE(IsKdTree(map, 0, map.Count - 1));

    for (int maxCount : {1, 10, 100})
    {
        PhotonSettings settings;
        settings.MaxGatherCount = maxCount;
        // One search object serves all gathers for this count, so results left over from an
        // earlier gather would show up as a mismatch.
        PhotonNeighbourSearch search(settings, map);
        for (int q = 0; q < 100; ++q)
        {
            const Vector3d point(uniform(random), uniform(random) * 0.5, uniform(random) * 2.0);
            // The radii range from one that catches few photons to one larger than the whole box,
            // where the heap fills up for each of the counts.
            for (double radius : {0.05, 0.3, 10.0})
            {
                double finalRadius = 0.0;
                search.Gather(point, radius, finalRadius, nullptr, false);
                const std::vector<double> expected = BruteForce(map, point, radius, maxCount);
                ASSERT_EQ(Found(search), expected) << "count " << maxCount << " radius " << radius;
                // Once the heap is full, the search radius shrinks to the farthest photon kept,
                // which is the last sorted distance. This includes the case of exactly maxCount
                // photons in range.
                if (int(expected.size()) < maxCount)
                    EXPECT_EQ(finalRadius, radius); // the heap never filled
                else
                    EXPECT_NEAR(finalRadius * finalRadius, expected.back(), 1e-12);
            }
        }
    }
}

// With room for just one photon, the result shows which counts as nearer. Unflattened, 0.1 beats
// 0.11; flattened, the distance along the normal is enlarged and the photon on the surface wins.
// The normal is passed both times, so the flag alone makes the difference.
TEST(PhotonMapSearch, FlatteningPushesPhotonsOffThePlaneAway)
{
    PhotonMap map;
    AddAt(map, 0.0, 0.1, 0.0);  // along the normal
    AddAt(map, 0.11, 0.0, 0.0); // across the surface, a little farther
    map.BuildTree();
    PhotonSettings settings;
    settings.MaxGatherCount = 1;
    PhotonNeighbourSearch search(settings, map);
    const Vector3d normal(0.0, 1.0, 0.0);
    double radius = 0.0;

    search.Gather(Vector3d(0.0, 0.0, 0.0), 1.0, radius, &normal, false);
    ASSERT_EQ(search.Found(), 1);
    EXPECT_EQ(search.FoundPhotons()[0]->Position[1], 0.1f);

    search.Gather(Vector3d(0.0, 0.0, 0.0), 1.0, radius, &normal, true);
    ASSERT_EQ(search.Found(), 1);
    EXPECT_EQ(search.FoundPhotons()[0]->Position[0], 0.11f);
}

TEST(PhotonMapSearch, EmptyMapGathersNothing)
{
    PhotonMap map;
    map.GatherRadius = 0.5;
    PhotonSettings settings;
    settings.MinGatherCount = 0; // no widening
    PhotonNeighbourSearch search(settings, map);
    EXPECT_EQ(search.GatherAdaptive(Vector3d(1.0, 2.0, 3.0), nullptr, false), 0.5);
    EXPECT_EQ(search.Found(), 0);
    // Gathered tells that a search was made, not that it found something, so it is true even with
    // no photons.
    EXPECT_TRUE(search.Gathered());
}

TEST(PhotonMapSearch, AdaptiveGatherWidensWhenTooFewAreFound)
{
    PhotonMap map;
    for (int i = -20; i <= 20; ++i)
        for (int j = -20; j <= 20; ++j)
            AddAt(map, i * 0.1, 0.0, j * 0.1);
    map.BuildTree();
    map.GatherRadius = 0.15; // about 9 photons
    map.ExpandStep = 0.2;
    PhotonSettings settings;
    settings.MinGatherCount = 20;
    settings.MaxGatherCount = 100;
    settings.ExpandIncrease = 0.2;
    settings.ExpandMinimum = 35;
    PhotonNeighbourSearch search(settings, map);
    // The first radius finds the 3 x 3 photons around the centre, fewer than the 20 required. One
    // step takes it to 0.15 + 0.2 = 0.35, which holds 37 photons, and the widening ends there.
    const double radius = search.GatherAdaptive(Vector3d(0.0, 0.0, 0.0), nullptr, false);
    EXPECT_NEAR(radius, 0.35, 1e-12);
    EXPECT_EQ(search.Found(), int(BruteForce(map, Vector3d(0.0, 0.0, 0.0), 0.35, 100).size()));
    EXPECT_GE(search.Found(), 20);
}

TEST(PhotonMapRadius, GivenRadiusSkipsTheEstimate)
{
    PhotonMap surface, media;
    AddAt(surface, 0.0, 0.0, 0.0);
    AddAt(media, 0.0, 0.0, 0.0);
    surface.GatherRadius = media.GatherRadius = 0.5;
    surface.RadiusMultiplier = media.RadiusMultiplier = 3.0;
    PhotonSettings settings;
    // The radius becomes 0.5 * 3 = 1.5, and the returned step is twice that. For media the radius
    // is doubled once more, to 3, and the step follows as 6.
    EXPECT_DOUBLE_EQ(surface.EstimateGatherRadius(settings, false), 3.0);
    EXPECT_DOUBLE_EQ(surface.GatherRadius, 1.5);
    EXPECT_DOUBLE_EQ(media.EstimateGatherRadius(settings, true), 6.0);
    EXPECT_DOUBLE_EQ(media.GatherRadius, 3.0);
    // A second render of the scene starts from the radius asked for again.
    EXPECT_DOUBLE_EQ(surface.EstimateGatherRadius(settings, false), 3.0);
    EXPECT_DOUBLE_EQ(media.EstimateGatherRadius(settings, true), 6.0);
}

TEST(PhotonMapRadius, EstimateFollowsTheDensityOfTheMap)
{
    // A uniform grid of 200 x 200 photons 0.01 apart: density 10^4 per unit
    // area, so 50 photons lie within sqrt(50 / (pi 10^4)) of a photon.
    PhotonMap map;
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 200; ++j)
            AddAt(map, i * 0.01, 0.0, j * 0.01);
    map.BuildTree();
    // A negative radius stands for none given, so the estimate is made from the photons instead.
    map.GatherRadius = -1.0;
    PhotonSettings settings;
    settings.MaxGatherCount = 50;
    const double step = map.EstimateGatherRadius(settings, false);
    const double expected = std::sqrt(50.0 / (3.14159265358979 * 1e4));
    // The expected radius is about 0.04 and the bounds are loose on purpose: photons at the grid's
    // edge have neighbours on one side only and need a larger radius to reach the same number.
    EXPECT_GT(map.GatherRadius, 0.8 * expected);
    EXPECT_LT(map.GatherRadius, 2.0 * expected);
    EXPECT_DOUBLE_EQ(step, 2.0 * map.GatherRadius);
}
