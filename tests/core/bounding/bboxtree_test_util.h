// Helpers of the bounding-box hierarchy tests: a text that describes a tree
// completely (shape, child order, boxes to the bit, the elements of the
// leaves), so that two builds can be compared for being the same tree.
#ifndef QEL_TESTS_CORE_BOUNDING_BBOXTREE_TEST_UTIL_H
#define QEL_TESTS_CORE_BOUNDING_BBOXTREE_TEST_UTIL_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/bounding/boundingbox.h"

namespace bboxtest
{

/// Leaves are written as "L" and the number `leafName` gives their
/// element, inner nodes as "(" children ")"; every node adds its Infinite
/// flag and the bits of its box. Walks with its own stack, so deep trees
/// are fine.
inline std::string DescribeTree(const qel::BBoxNode* root,
                                const std::function<std::size_t(const qel::BBoxNode*)>& leafName)
{
    std::string out;
    std::vector<std::pair<const qel::BBoxNode*, std::size_t>> pending; // node, next child
    if (root != nullptr)
        pending.emplace_back(root, 0);
    while (!pending.empty())
    {
        const qel::BBoxNode* node = pending.back().first;
        std::size_t& next = pending.back().second;
        if (next == 0)
        {
            char text[160];
            std::uint32_t bits[6];
            std::memcpy(bits, &node->BBox.Lower, sizeof(float) * 3);
            std::memcpy(bits + 3, &node->BBox.Size, sizeof(float) * 3);
            std::snprintf(text, sizeof(text), "%s%zu[%d %x %x %x %x %x %x]", node->Entries == 0 ? "L" : "(",
                          node->Entries == 0 ? leafName(node) : node->Entries, int(node->Infinite), bits[0], bits[1],
                          bits[2], bits[3], bits[4], bits[5]);
            out += text;
        }
        if (next < node->Entries)
        {
            const qel::BBoxNode* child = node->Node.Children[next++];
            pending.emplace_back(child, 0);
            continue;
        }
        if (node->Entries > 0)
            out += ")";
        pending.pop_back();
    }
    return out;
}

} // namespace bboxtest

#endif
