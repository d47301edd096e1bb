// The build's sort must leave equal keys exactly where std::sort leaves
// them, also when its parts are handed out and sorted later in any order.
#include "core/bounding/bboxsort.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

struct Item
{
    float key;
    int id;
};

struct KeyLess
{
    bool operator()(const Item& a, const Item& b) const { return a.key < b.key; }
};

/// Keys that drive a median-of-three quicksort to its worst case, found by
/// letting std::sort run against an adversary that fixes each key only when
/// a comparison needs it (McIlroy's "killer adversary"), so that std::sort
/// falls back on its heap sort for these keys. Keys are fixed in pairs of
/// equal values, so that the heap-sorted part holds equal keys too.
std::vector<float> AdversaryKeys(int n)
{
    std::vector<int> value(std::size_t(n), n); // n: not yet fixed ("gas")
    int solid = 0, candidate = 0;
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        order[std::size_t(i)] = i;
    std::sort(order.begin(), order.end(),
              [&](int x, int y)
              {
                  int& vx = value[std::size_t(x)];
                  int& vy = value[std::size_t(y)];
                  if (vx == n && vy == n)
                      (x == candidate ? vx : vy) = solid++ / 2;
                  if (vx == n)
                      candidate = x;
                  else if (vy == n)
                      candidate = y;
                  return vx < vy;
              });
    return std::vector<float>(value.begin(), value.end());
}

std::string Ids(const std::vector<Item>& items)
{
    std::string out;
    for (const Item& item : items)
        out += std::to_string(item.id) + " ";
    return out;
}

} // namespace

TEST(BBoxSort, LeavesEqualKeysWhereStdSortLeavesThem)
{
    std::mt19937 random(7);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const struct
    {
        const char* kind;
        int count;
    } cases[] = {{"few values", 0},     {"few values", 1},      {"few values", 16},   {"few values", 17},
                 {"few values", 5000},  {"few values", 70000},  {"random", 40000},    {"all equal", 30000},
                 {"sorted pairs", 9000}, {"reversed pairs", 9000}, {"adversary", 3000}, {"adversary", 20000}};
    for (const auto& c : cases)
    {
        const std::string kind = c.kind;
        const std::vector<float> adversary = kind == "adversary" ? AdversaryKeys(c.count) : std::vector<float>();
        std::vector<Item> items;
        for (int i = 0; i < c.count; ++i)
        {
            float key = 0.0f;
            if (kind == "few values")
                key = float(uniform(0, 9));
            else if (kind == "random")
                key = float(uniform(0, 1 << 20));
            else if (kind == "sorted pairs")
                key = float(i / 2);
            else if (kind == "reversed pairs")
                key = float((c.count - i) / 2);
            else if (kind == "adversary")
                key = adversary[std::size_t(i)];
            items.push_back(Item{key, i});
        }
        std::vector<Item> expected = items;
        std::sort(expected.begin(), expected.end(), KeyLess());

        std::vector<Item> whole = items;
        qel::bboxsort::Sort(whole.data(), whole.data() + whole.size(), KeyLess());
        EXPECT_EQ(Ids(whole), Ids(expected)) << kind << " " << c.count;

        // Every part right of a cut that is long enough is set aside, and
        // the parts are sorted afterwards, the last set aside first.
        if (items.empty())
            continue;
        struct Part
        {
            Item* first;
            Item* last;
            long depth;
        };
        std::vector<Part> parts;
        auto setAside = [&parts](Item* first, Item* last, long depth)
        {
            if (last - first < 40)
                return false;
            parts.push_back(Part{first, last, depth});
            return true;
        };
        std::vector<Item> split = items;
        parts.push_back(Part{split.data(), split.data() + split.size(),
                             qel::bboxsort::DepthLimit(std::ptrdiff_t(split.size()))});
        while (!parts.empty())
        {
            const Part part = parts.back();
            parts.pop_back();
            qel::bboxsort::SortPart(part.first, part.last, part.depth, KeyLess(), setAside);
        }
        EXPECT_EQ(Ids(split), Ids(expected)) << kind << " " << c.count << " in parts";
    }
}
