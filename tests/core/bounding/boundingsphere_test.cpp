// The bounding-sphere hierarchy: merging spheres, the axis choice and the
// tolerant comparisons, the area tables, the shape of small trees, wide
// nodes beyond a 16-bit count, and the enclosure of every child by its
// parent on random input.
#include "core/bounding/boundingsphere.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

using qel::BSphereNode;
using qel::Vector3d;

namespace
{

int gElements[8];

BSphereNode* Leaf(const Vector3d& centre, double radius, void* element = &gElements[0])
{
    BSphereNode* leaf = new BSphereNode();
    leaf->Entries = 0;
    leaf->Centre = centre;
    leaf->RadiusSq = radius * radius;
    leaf->Node = element;
    return leaf;
}

/// Leaves in a node array, and the tree built over them, freed together.
struct Tree
{
    std::vector<BSphereNode*> nodes;
    BSphereNode* root = nullptr;
    std::size_t leafCount = 0;

    ~Tree() { qel::Free_BSphere_Tree(root); }
    void Add(const Vector3d& centre, double radius, void* element = &gElements[0])
    {
        nodes.push_back(Leaf(centre, radius, element));
        ++leafCount;
    }
    void Build() { EXPECT_EQ(qel::Build_BSphere_Tree(root, leafCount, nodes), 1); }
};

/// Whether the sphere (c, r) holds the sphere (c2, r2), within rounding.
bool Encloses(const Vector3d& c, double radiusSq, const Vector3d& c2, double radiusSq2)
{
    const double r = std::sqrt(radiusSq), r2 = std::sqrt(radiusSq2);
    return (c - c2).length() + r2 <= r * (1 + 1e-12) + 1e-12;
}

} // namespace

TEST(BSphereTest, MergingKeepsAContainingSphereOrEnclosesBoth)
{
    struct Case
    {
        Vector3d c1;
        double r1;
        Vector3d c2;
        double r2;
        Vector3d centre;
        double radius;
    } cases[] = {
        {{0, 0, 0}, 1, {4, 0, 0}, 1, {2, 0, 0}, 3}, // apart: midpoint, radius 3
        {{0, 0, 0}, 5, {1, 1, 0}, 1, {0, 0, 0}, 5}, // the first holds the second
        {{1, 1, 0}, 1, {0, 0, 0}, 5, {0, 0, 0}, 5}, // the second holds the first
        {{2, 2, 2}, 1, {2, 2, 2}, 3, {2, 2, 2}, 3}, // equal centres
        {{0, 0, 0}, 2, {0, 3, 0}, 1, {0, 1, 0}, 3}, // overlapping
    };
    for (const Case& c : cases)
    {
        Vector3d centre;
        double radiusSq;
        qel::Merge_BSpheres(centre, radiusSq, c.c1, c.r1 * c.r1, c.c2, c.r2 * c.r2);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(centre[a], c.centre[a], 1e-12) << c.c2[0] << " axis " << a;
        EXPECT_NEAR(radiusSq, c.radius * c.radius, 1e-12) << c.c2[0];
    }
}

TEST(BSphereTest, AxisChoiceComparisonsAndAreaTables)
{
    std::vector<BSphereNode*> nodes{Leaf({0, 0, 0}, 1), Leaf({1, 1, 0}, 1), Leaf({2, 5, 0}, 1), Leaf({3, 5, 9}, 1)};
    struct AxisCase
    {
        std::size_t first, last;
        int axis;
    } axes[] = {
        {0, 2, 0}, // x and y spread equally: x
        {1, 3, 1}, // y spreads most
        {0, 4, 2}, // z spreads most
        {2, 2, 0}, // empty range
    };
    for (const AxisCase& c : axes)
        EXPECT_EQ(qel::Choose_BSphere_Split_Axis(nodes, c.first, c.last), c.axis) << c.first << ".." << c.last;

    BSphereNode* near = Leaf({1 + 5e-11, 0, 0}, 1);
    EXPECT_EQ(qel::Compare_BSphere_X(nodes[1], near), 0) << "within 1e-10";
    EXPECT_EQ(qel::Compare_BSphere_X(nodes[0], nodes[1]), -1);
    EXPECT_EQ(qel::Compare_BSphere_Y(nodes[2], nodes[1]), 1);
    EXPECT_EQ(qel::Compare_BSphere_Z(nodes[0], nodes[1]), 0);

    // Unit spheres at x = 0, 2, 4: growing up from the first and down from
    // the last, stored from the lower end.
    std::vector<BSphereNode*> row{Leaf({0, 0, 0}, 1), Leaf({2, 0, 0}, 1), Leaf({4, 0, 0}, 1)};
    std::vector<double> table;
    qel::Fill_BSphere_Area_Table(row, 0, 2, table);
    EXPECT_EQ(table, (std::vector<double>{1, 4, 9}));
    qel::Fill_BSphere_Area_Table(row, 2, 0, table);
    EXPECT_EQ(table, (std::vector<double>{9, 4, 1}));

    for (BSphereNode* node : nodes)
        qel::Free_BSphere_Tree(node);
    for (BSphereNode* node : row)
        qel::Free_BSphere_Tree(node);
    qel::Free_BSphere_Tree(near);
    qel::Free_BSphere_Tree(nullptr);
}

TEST(BSphereTest, SmallTreesTakeTheirShapeFromTheCost)
{
    // Up to four leaves: one root over the leaves, sorted along the axis of
    // largest spread.
    for (std::size_t n = 1; n <= 4; ++n)
    {
        Tree tree;
        for (std::size_t i = 0; i < n; ++i)
            tree.Add(Vector3d(0, 10.0 - 3.0 * double(i), 0.1 * double(i)), 1, &gElements[i]);
        tree.Build();
        ASSERT_NE(tree.root, nullptr);
        ASSERT_EQ(tree.root->Entries, n);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(tree.root->Children()[i]->Node, &gElements[n - 1 - i]) << "sorted by y, n = " << n;
    }

    // Five leaves in two clusters along y: a node of three and a node of two
    // under the root.
    {
        Tree tree;
        for (double y : {100.0, 0.0, 101.0, 1.0, 0.5})
            tree.Add(Vector3d(0.01 * y, y, 0), 0.4);
        tree.Build();
        ASSERT_EQ(tree.root->Entries, 2u);
        const BSphereNode* low = tree.root->Children()[0];
        const BSphereNode* high = tree.root->Children()[1];
        ASSERT_EQ(low->Entries, 3u);
        ASSERT_EQ(high->Entries, 2u);
        EXPECT_EQ(low->Children()[0]->Centre[1], 0.0);
        EXPECT_EQ(low->Children()[2]->Centre[1], 1.0);
        EXPECT_EQ(high->Children()[1]->Centre[1], 101.0);
    }

    // Many equal spheres: no split is cheaper than (n - 3) times the whole,
    // so one node holds them all, more than a 16-bit count would hold.
    {
        Tree tree;
        const std::size_t count = 40000;
        for (std::size_t i = 0; i < count; ++i)
            tree.Add(Vector3d(1, 2, 3), 2);
        tree.Build();
        ASSERT_EQ(tree.root->Entries, count);
        EXPECT_EQ(tree.root->Centre, Vector3d(1, 2, 3));
        EXPECT_EQ(tree.root->RadiusSq, 4.0);
    }

    // No leaves: nothing is built.
    Tree none;
    none.Build();
    EXPECT_EQ(none.root, nullptr);
}

TEST(BSphereTest, EveryNodeEnclosesItsChildrenAndEveryLeafIsReached)
{
    std::mt19937 random(424242);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<int> elements(20000);
    Tree tree;
    for (std::size_t i = 0; i < elements.size(); ++i)
    {
        // Clusters of varied density, and some spheres at equal centres.
        const double spread = i % 5 == 0 ? 1000.0 : 20.0;
        const Vector3d centre =
            i % 97 == 0 ? Vector3d(3, 3, 3) : Vector3d(spread * unit(random), spread * unit(random), unit(random));
        tree.Add(centre, 0.05 + unit(random), &elements[i]);
    }
    tree.Build();

    std::set<const void*> reached;
    std::vector<const BSphereNode*> pending{tree.root};
    while (!pending.empty())
    {
        const BSphereNode* node = pending.back();
        pending.pop_back();
        if (node->Entries == 0)
        {
            EXPECT_TRUE(reached.insert(node->Node).second) << "a leaf reached twice";
            continue;
        }
        for (std::size_t i = 0; i < node->Entries; ++i)
        {
            const BSphereNode* child = node->Children()[i];
            ASSERT_TRUE(Encloses(node->Centre, node->RadiusSq, child->Centre, child->RadiusSq));
            pending.push_back(child);
        }
    }
    EXPECT_EQ(reached.size(), elements.size());
}
