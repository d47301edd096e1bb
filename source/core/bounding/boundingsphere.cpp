// The bounding-sphere hierarchy: sphere merging, the cost-driven passes and
// the release of a tree.
//
// The passes and the release walk with explicit stacks rather than
// recursion, so that long chains of uneven splits over many elements cannot
// exhaust the thread's stack.
#include "core/bounding/boundingsphere.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qel
{

namespace
{

// Absolute, not relative to the scene's scale. Ties do not chain: 0 ties with 0.8e-10 and that
// with 1.6e-10, yet 0 sorts before 1.6e-10.
constexpr double kCompareTolerance = 1.0e-10;

int CompareCoordinate(const BSphereNode* a, const BSphereNode* b, int axis)
{
    const double x = a->Centre[axis], y = b->Centre[axis];
    if (x < y - kCompareTolerance)
        return -1;
    if (x > y + kCompareTolerance)
        return 1;
    // A NaN coordinate also ends here, since both tests above are false for it.
    return 0;
}

/// Sorts the node pointers of [first, last) by one centre coordinate. The
/// comparison treats coordinates within 1e-10 as equal, which is not a
/// strict weak order, so a merge sort (which stays in bounds whatever the
/// comparison answers) does the work.
void SortRange(std::vector<BSphereNode*>& nodes, std::size_t first, std::size_t last, int axis)
{
    int (*compare)(const BSphereNode*, const BSphereNode*) =
        axis == 0 ? Compare_BSphere_X : (axis == 1 ? Compare_BSphere_Y : Compare_BSphere_Z);
    // Being stable, the sort leaves tied nodes in their present order, so the same input order
    // gives the same tree.
    std::stable_sort(nodes.begin() + std::ptrdiff_t(first), nodes.begin() + std::ptrdiff_t(last),
                     [compare](const BSphereNode* a, const BSphereNode* b) { return compare(a, b) < 0; });
}

} // namespace

int Compare_BSphere_X(const BSphereNode* a, const BSphereNode* b)
{
    return CompareCoordinate(a, b, 0);
}

int Compare_BSphere_Y(const BSphereNode* a, const BSphereNode* b)
{
    return CompareCoordinate(a, b, 1);
}

int Compare_BSphere_Z(const BSphereNode* a, const BSphereNode* b)
{
    return CompareCoordinate(a, b, 2);
}

// The smallest sphere around two spheres, from squared radii. The output may be the first input,
// as the callers here use it to grow a running sphere: the radii arrive by value, and centre1 is
// last read before centre is written.
void Merge_BSpheres(Vector3d& centre, double& radiusSq, const Vector3d& centre1, double radiusSq1,
                    const Vector3d& centre2, double radiusSq2)
{
    const double r1 = std::sqrt(radiusSq1);
    const double r2 = std::sqrt(radiusSq2);
    const Vector3d delta = centre1 - centre2;
    const double h = delta.length();

    // One sphere inside the other (always so for equal centres).
    if (r2 >= r1 + h)
    {
        centre = centre2;
        radiusSq = radiusSq2;
        return;
    }
    if (r1 >= r2 + h)
    {
        centre = centre1;
        radiusSq = radiusSq1;
        return;
    }

    // Neither sphere holds the other here, so h is above 0 and the divisions are sound. The new
    // diameter spans both far sides, and the weights sum to 1. Radii 1 at x = 0 and 2 at x = 4
    // give r = 3.5, weights 0.375 and 0.625, and centre x = 2.5, which covers -1 to 6.
    const double r = (r1 + h + r2) / 2.0;
    const double w1 = ((r1 - r2) / h + 1.0) / 2.0;
    const double w2 = ((r2 - r1) / h + 1.0) / 2.0;
    centre = centre1 * w1 + centre2 * w2;
    radiusSq = r * r;
}

// Merges the children one after another, so the sphere encloses them all but depends on their
// order and need not be the smallest. Needs at least one child, as the first seeds the sum.
void Compute_BSphere_Node(BSphereNode* node)
{
    BSphereNode** children = node->Children();
    Vector3d centre = children[0]->Centre;
    double radiusSq = children[0]->RadiusSq;
    for (std::size_t i = 1; i < node->Entries; ++i)
        Merge_BSpheres(centre, radiusSq, centre, radiusSq, children[i]->Centre, children[i]->RadiusSq);
    node->Centre = centre;
    node->RadiusSq = radiusSq;
}

// Compares the spread of the centres alone; radii play no part. Ties keep the earlier axis:
// spreads 3, 5, 5 answer 1. An empty range answers 0.
int Choose_BSphere_Split_Axis(const std::vector<BSphereNode*>& nodes, std::size_t first, std::size_t last)
{
    Vector3d lo(2.0e10), hi(-2.0e10);
    for (std::size_t i = first; i < last; ++i)
    {
        const Vector3d& c = nodes[i]->Centre;
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
    const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    const double d = ex > -2.0e10 ? ex : -2.0e10;
    if (ez > std::max(d, ey))
        return 2;
    if (ey > d)
        return 1;
    return 0;
}

// Entries are squared radii, which stand in for surface area as the two are proportional. Walking
// down, the sphere grows from the top node, but entries are still filed by position, so entry k
// belongs to node base + k either way.
void Fill_BSphere_Area_Table(const std::vector<BSphereNode*>& nodes, std::size_t from, std::size_t to,
                             std::vector<double>& table)
{
    const bool up = from <= to;
    const std::size_t base = up ? from : to;
    const std::size_t count = (up ? to - from : from - to) + 1;
    table.resize(count);
    Vector3d centre = nodes[from]->Centre;
    double radiusSq = nodes[from]->RadiusSq;
    for (std::size_t k = 0; k < count; ++k)
    {
        const std::size_t i = up ? from + k : from - k;
        // The first round merges the starting node with itself, which changes nothing.
        Merge_BSpheres(centre, radiusSq, centre, radiusSq, nodes[i]->Centre, nodes[i]->RadiusSq);
        table[i - base] = radiusSq;
    }
}

// One pass: splits [first, last) until no split pays and appends a parent for each remaining
// range. Answers 1 when the range stayed whole, else 0; an empty range answers 1 and leaves root
// alone. Ranges are kept as indices because appending may move the array's storage.
int Split_BSphere_Range(BSphereNode*& root, std::vector<BSphereNode*>& nodes, std::size_t first, std::size_t last)
{
    // Ranges still to do; the lower part of a split is done before the upper
    // part, as a recursive split would.
    std::vector<std::pair<std::size_t, std::size_t>> pending;
    pending.emplace_back(first, last);
    std::vector<double> lowerTable, upperTable;
    bool splitWhole = false;
    bool isWhole = true;

    while (!pending.empty())
    {
        const std::size_t lo = pending.back().first;
        const std::size_t hi = pending.back().second;
        pending.pop_back();
        const bool whole = isWhole;
        isWhole = false;
        // Must precede the table fills, which read nodes[hi - 1].
        if (hi <= lo)
            continue;
        const std::size_t n = hi - lo;

        SortRange(nodes, lo, hi, Choose_BSphere_Split_Axis(nodes, lo, hi));

        // lowerTable[k]: nodes lo .. lo + k; upperTable[k]: nodes lo + k .. hi - 1.
        Fill_BSphere_Area_Table(nodes, lo, hi - 1, lowerTable);
        Fill_BSphere_Area_Table(nodes, hi - 1, lo, upperTable);

        // upperTable[0] covers the whole range, so this is the cost a split has to beat. With n =
        // 5 and k = 1, the split costs 2 * lowerTable[1] + 3 * upperTable[2]; the strict test
        // keeps the first of equal costs.
        double best = (double(n) - 3.0) * upperTable[0];
        std::size_t split = n; // none
        for (std::size_t k = 0; k + 1 < n; ++k)
        {
            const double cost = double(k + 1) * lowerTable[k] + double(n - k - 1) * upperTable[k + 1];
            if (cost < best)
            {
                best = cost;
                split = k;
            }
        }

        if (n > 4 && split < n)
        {
            if (whole)
                splitWhole = true;
            // The stack hands back the last pair first, hence the upper part goes in first. With
            // lo = 10, hi = 16 and split = 1, the parts are [10, 12) and [12, 16), neither ever
            // empty.
            pending.emplace_back(lo + split + 1, hi);
            pending.emplace_back(lo, lo + split + 1);
            continue;
        }

        BSphereNode* node = new BSphereNode();
        node->Entries = n;
        try
        {
            BSphereNode** children = new BSphereNode*[n];
            std::copy(nodes.begin() + std::ptrdiff_t(lo), nodes.begin() + std::ptrdiff_t(hi), children);
            node->Node = children;
            Compute_BSphere_Node(node);
            nodes.push_back(node);
        }
        catch (...)
        {
            // Only the new parent and its array are released; its children are still listed in
            // nodes, which remains the caller's record of what to free.
            delete[] node->Children();
            delete node;
            throw;
        }
        root = node;
    }
    return splitWhole ? 0 : 1;
}

// Each pass groups the parents appended by the one before, until one parent covers them all. On
// entry nodes must hold exactly the leaves, since the next range starts at leafCount. A split
// needs more than four nodes, so a pass over m of them leaves at most m - 3 and the loop ends.
int Build_BSphere_Tree(BSphereNode*& root, std::size_t leafCount, std::vector<BSphereNode*>& nodes)
{
    std::size_t first = 0, last = leafCount;
    for (;;)
    {
        const int done = Split_BSphere_Range(root, nodes, first, last);
        if (done != 0)
            return done;
        first = last;
        last = nodes.size();
    }
}

void Free_BSphere_Tree(BSphereNode* node)
{
    std::vector<BSphereNode*> pending;
    if (node != nullptr)
        pending.push_back(node);
    while (!pending.empty())
    {
        BSphereNode* current = pending.back();
        pending.pop_back();
        // Only inner nodes have a child array; it is deleted once its pointers are on the stack.
        // Each node must hang under one parent only, or it would be deleted twice.
        if (current->Entries > 0)
        {
            BSphereNode** children = current->Children();
            for (std::size_t i = 0; i < current->Entries; ++i)
                if (children[i] != nullptr)
                    pending.push_back(children[i]);
            delete[] children;
        }
        delete current;
    }
}

} // namespace qel
