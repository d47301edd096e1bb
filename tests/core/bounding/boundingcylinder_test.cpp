// Bounding cylinders: distinct radii and heights, the cylinders a ray
// enters and their order (inside, touching, shared surfaces, equal depths),
// rays through the edges that cross a cylinder's surfaces six times, and
// sets beyond 16-bit counts.
#include "core/bounding/boundingcylinder.h"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/render/tracethreaddata.h"

using qel::BCyl;
using qel::Vector3d;

namespace
{

struct Cylinder
{
    double inner, outer, lower, upper;
};

typedef std::unique_ptr<BCyl> BCylPtr;

BCylPtr Make(const std::vector<Cylinder>& cylinders)
{
    std::vector<double> inner, outer, lower, upper;
    for (const Cylinder& c : cylinders)
    {
        inner.push_back(c.inner);
        outer.push_back(c.outer);
        lower.push_back(c.lower);
        upper.push_back(c.upper);
    }
    return qel::Create_BCyl(int(cylinders.size()), inner.data(), outer.data(), lower.data(), upper.data());
}

class BCylTest : public ::testing::Test
{
protected:
    /// The (cylinder, depth) list of a ray, through the thread's scratch.
    std::vector<std::pair<int, double>> Hits(const BCyl& bcyl, const Vector3d& origin, const Vector3d& direction)
    {
        const int n =
            bcyl.Intersect(thread.bcylHits, thread.bcylRadiusCrossings, thread.bcylHeightCrossings, origin, direction);
        EXPECT_EQ(std::size_t(n), thread.bcylHits.size());
        std::vector<std::pair<int, double>> hits;
        for (const qel::BCylCrossing& hit : thread.bcylHits)
            hits.emplace_back(hit.Count, hit.Depths[0]);
        return hits;
    }

    qel::TraceThreadData thread{nullptr};
};

const std::vector<Cylinder> kSolid{{0, 1, 0, 2}};
const std::vector<Cylinder> kRing{{0.5, 1, 0, 2}};
/// Two stacked cylinders sharing height 1, a copy of the first, and a wide
/// ring around them.
const std::vector<Cylinder> kStack{{0, 1, 0, 1}, {0, 1, 1, 2}, {0, 1, 0, 1}, {2, 3, 0, 2}};

} // namespace

TEST_F(BCylTest, KeepsEachRadiusAndHeightOnce)
{
    const BCylPtr stack = Make(kStack);
    EXPECT_EQ(stack->CylinderCount, 4);
    EXPECT_EQ(stack->RadiusCount, 4u);
    EXPECT_EQ(stack->HeightCount, 3u);
    EXPECT_EQ(stack->RadiiSq, (std::vector<double>{0, 1, 4, 9}));
    EXPECT_EQ(stack->Heights, (std::vector<double>{0, 1, 2}));
    const qel::BCylEntry& second = stack->Cylinders[1];
    EXPECT_EQ(second.InnerRadius, 0u);
    EXPECT_EQ(second.OuterRadius, 1u);
    EXPECT_EQ(second.LowerHeight, 1u);
    EXPECT_EQ(second.UpperHeight, 2u);

    const BCylPtr zeros = Make({{0.0, -0.0, -0.0, 0.0}});
    EXPECT_EQ(zeros->RadiusCount, 1u) << "-0 equals 0";
    EXPECT_EQ(zeros->HeightCount, 1u);

    const BCylPtr none = Make({});
    EXPECT_EQ(Hits(*none, Vector3d(0, -1, 0), Vector3d(0, 1, 0)).size(), 0u);
    EXPECT_THROW(qel::Create_BCyl(-1, nullptr, nullptr, nullptr, nullptr), qel_base::Exception);

    EXPECT_GE(thread.bcylRadiusCrossings.size(), 200u) << "room for twice the smallest count";
    EXPECT_GE(thread.bcylHeightCrossings.size(), 200u);
    EXPECT_GE(thread.bcylHits.capacity(), 400u);
}

TEST_F(BCylTest, ListsTheCylindersARayEntersNearestFirst)
{
    typedef std::vector<std::pair<int, double>> Hitlist;
    struct Case
    {
        const char* name;
        const std::vector<Cylinder>& cylinders;
        Vector3d origin, direction;
        Hitlist expected;
    } cases[] = {
        {"up the axis at 0.5: the lower plane", kSolid, {0.5, -1, 0}, {0, 1, 0}, {{0, 1}}},
        {"down the axis: the upper plane", kSolid, {0.5, 5, 0}, {0, -1, 0}, {{0, 3}}},
        {"starting inside", kSolid, {0.5, 1, 0}, {1, 0, 0}, {{0, 0}}},
        {"passing by", kSolid, {5, 1, 0}, {0, 0, 1}, {}},
        {"behind the ray", kSolid, {5, 1, 0}, {1, 0, 0}, {}},
        // Nearly level along the top face: only the far wall is crossed
        // within the heights, a single crossing.
        {"touching", kSolid, {-5, 2 + 5e-11, 0}, {1, -1e-11, 0}, {{0, 6}}},
        {"starting in the hole", kRing, {0, 1, 0}, {1, 0, 0}, {{0, 0.5}}},
        {"starting in the ring", kRing, {0.75, 1, 0}, {1, 0, 0}, {{0, 0}}},
        {"through both rims", kRing, {-2, 3, 0}, {1, -1, 0}, {{0, 1}}},
        // Equal depths come in reverse index order; inside ahead of the rest.
        {"up through the stack", kStack, {0.5, -1, 0}, {0, 1, 0}, {{2, 1}, {0, 1}, {1, 2}}},
        {"down from inside the top", kStack, {0.5, 1.5, 0}, {0, -1, 0}, {{1, 0}, {2, 0.5}, {0, 0.5}}},
        {"level through the wide ring", kStack, {-5, 0.5, 0}, {1, 0, 0}, {{3, 2}, {2, 4}, {0, 4}}},
    };
    for (const Case& c : cases)
    {
        const BCylPtr bcyl = Make(c.cylinders);
        const Hitlist hits = Hits(*bcyl, c.origin, c.direction);
        ASSERT_EQ(hits.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            EXPECT_EQ(hits[i].first, c.expected[i].first) << c.name << " #" << i;
            EXPECT_NEAR(hits[i].second, c.expected[i].second, 1e-9) << c.name << " #" << i;
        }
    }
}

TEST_F(BCylTest, ARayThroughTheEdgesCrossesSixTimes)
{
    // Through the upper rim of the outer wall, both sides of the inner wall
    // and the lower rim: each rim is met by its plane and its wall.
    const BCylPtr ring = Make(kRing);
    ring->Intersect_Rings(thread.bcylRadiusCrossings, thread.bcylHeightCrossings, Vector3d(-2, 3, 0),
                          Vector3d(1, -1, 0));
    double depths[BCyl::kMaxCylinderDepths];
    ASSERT_EQ(
        ring->Intersect_Cylinder(thread.bcylRadiusCrossings, thread.bcylHeightCrossings, ring->Cylinders[0], depths),
        6);
    const double expected[] = {1, 1, 1.5, 2.5, 3, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(depths[i], expected[i], 1e-12) << i;
}

TEST_F(BCylTest, SetsBeyondSixteenBitCountsKeepTheirIndices)
{
    std::vector<Cylinder> many;
    for (int i = 0; i < 40000; ++i)
        many.push_back({double(i), double(i + 1), 0, 1});
    const BCylPtr bcyl = Make(many);
    EXPECT_EQ(bcyl->RadiusCount, 40001u);
    EXPECT_EQ(bcyl->Cylinders[39999].OuterRadius, 40000u);

    // More radii than the thread's scratch was made for: the lists grow.
    const auto hits = Hits(*bcyl, Vector3d(39999.5, -1, 0), Vector3d(0, 1, 0));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, 39999);
    EXPECT_EQ(hits[0].second, 1.0);
}
