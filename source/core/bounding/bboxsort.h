// The sort of the bounding-box build, written out so that its independent
// parts can run on several threads: the same steps, comparisons and moves
// as the standard library's introsort (GNU libstdc++), so that it leaves
// equal keys in exactly the order std::sort leaves them, which the shape of
// the built tree depends on.
//
// That introsort partitions around the median of three until a part holds
// 16 or fewer elements (or heap-sorts a part once the partitions nest twice
// as deep as log2 of the length), then runs one insertion sort over the
// whole range. Every partition leaves no element of a part less than any of
// an earlier part, so the final insertion sort never moves an element out
// of its part: sorting each small part where it is made gives the same
// result, and makes the parts independent of each other.
#ifndef QEL_CORE_BOUNDING_BBOXSORT_H
#define QEL_CORE_BOUNDING_BBOXSORT_H

#include <algorithm>
#include <cstddef>
#include <utility>

namespace qel
{
namespace bboxsort
{

/// Parts of at most this many elements end in an insertion sort.
constexpr std::ptrdiff_t kSmallPart = 16;

/// 2 * floor(log2(n)) for n >= 1: the partition depth at which a part is
/// heap-sorted instead.
inline long DepthLimit(std::ptrdiff_t n)
{
    long lg = 0;
    while (n > 1)
    {
        n >>= 1;
        ++lg;
    }
    return 2 * lg;
}

template <typename T, typename Less> void MoveMedianToFirst(T* result, T* a, T* b, T* c, Less less)
{
    using std::swap;
    if (less(*a, *b))
    {
        if (less(*b, *c))
            swap(*result, *b);
        else if (less(*a, *c))
            swap(*result, *c);
        else
            swap(*result, *a);
    }
    else if (less(*a, *c))
        swap(*result, *a);
    else if (less(*b, *c))
        swap(*result, *c);
    else
        swap(*result, *b);
}

/// Partitions [first, last) around *pivot, which lies before first.
template <typename T, typename Less> T* UnguardedPartition(T* first, T* last, const T* pivot, Less less)
{
    using std::swap;
    for (;;)
    {
        while (less(*first, *pivot))
            ++first;
        --last;
        while (less(*pivot, *last))
            --last;
        if (!(first < last))
            return first;
        swap(*first, *last);
        ++first;
    }
}

template <typename T, typename Less> void InsertionSort(T* first, T* last, Less less)
{
    if (first == last)
        return;
    for (T* i = first + 1; i != last; ++i)
    {
        T value = std::move(*i);
        if (less(value, *first))
        {
            std::move_backward(first, i, i + 1);
            *first = std::move(value);
        }
        else
        {
            T* hole = i;
            for (T* next = i - 1; less(value, *next); --next)
            {
                *hole = std::move(*next);
                hole = next;
            }
            *hole = std::move(value);
        }
    }
}

/// Sorts [first, last) that lies at partition depth limit `depth`. The part
/// right of each cut goes to `split(cut, last, depth)` when that answers
/// true (it takes the part over and sorts it by this function with that
/// depth, on any thread); otherwise it is sorted here.
template <typename T, typename Less, typename Split>
void SortPart(T* first, T* last, long depth, Less less, Split& split)
{
    while (last - first > kSmallPart)
    {
        if (depth == 0)
        {
            std::make_heap(first, last, less);
            std::sort_heap(first, last, less);
            return;
        }
        --depth;
        T* const mid = first + (last - first) / 2;
        MoveMedianToFirst(first, first + 1, mid, last - 1, less);
        T* const cut = UnguardedPartition(first + 1, last, first, less);
        if (!split(cut, last, depth))
            SortPart(cut, last, depth, less, split);
        last = cut;
    }
    InsertionSort(first, last, less);
}

/// The whole sort on one thread: what std::sort(first, last, less) does.
template <typename T, typename Less> void Sort(T* first, T* last, Less less)
{
    if (first == last)
        return;
    auto never = [](T*, T*, long) { return false; };
    SortPart(first, last, DepthLimit(last - first), less, never);
}

} // namespace bboxsort
} // namespace qel

#endif
