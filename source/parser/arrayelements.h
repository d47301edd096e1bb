// The element slots of a scene-language array.
//
// An array declares its size up front ("array[2147483647]" is a legal
// declaration), but its elements are set one by one. The slots are therefore
// kept in pages that are made when a slot of the page is first asked for by
// address; a slot of a page that does not exist reads as unset. A declared
// size costs nothing until elements are set, and memory follows the elements
// that a scene really sets. The values are not owned here: the parser copies
// and destroys them by the array's element kind.
#ifndef QEL_PARSER_ARRAYELEMENTS_H
#define QEL_PARSER_ARRAYELEMENTS_H

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace qel
{

class ArrayElements
{
public:
    /// Slots per page (32 KiB of pointers); a smaller array's one page holds
    /// exactly its slots, and so does an array's last page.
    static constexpr std::size_t kPageBits = 12;
    static constexpr std::size_t kPageSize = std::size_t(1) << kPageBits;

    ArrayElements() = default;
    explicit ArrayElements(std::size_t count) : mCount(count) {}
    /// Slots holding the given values, in order (for building arrays in
    /// code).
    ArrayElements(std::initializer_list<void*> values) { *this = values; }
    ArrayElements(ArrayElements&&) = default;
    ArrayElements& operator=(ArrayElements&&) = default;
    ArrayElements(const ArrayElements&) = delete;
    ArrayElements& operator=(const ArrayElements&) = delete;

    ArrayElements& operator=(std::initializer_list<void*> values)
    {
        Assign(values.size());
        std::size_t i = 0;
        for (void* v : values)
            Slot(i++) = v;
        return *this;
    }

    /// `count` unset slots; the earlier values are forgotten, not destroyed.
    void Assign(std::size_t count)
    {
        mPages.clear();
        mCount = count;
    }

    std::size_t size() const { return mCount; }

    /// The value of slot `i` (below size()); null when unset.
    void* Get(std::size_t i) const
    {
        const std::size_t page = i >> kPageBits;
        return page < mPages.size() && mPages[page] ? mPages[page][i & (kPageSize - 1)] : nullptr;
    }

    /// Slot `i` (below size()) itself, for setting it; makes its page. The
    /// address stays valid as long as the slots are not assigned anew.
    void*& Slot(std::size_t i)
    {
        const std::size_t page = i >> kPageBits;
        if (page >= mPages.size())
            mPages.resize(page + 1);
        if (!mPages[page])
        {
            const std::size_t first = page << kPageBits;
            const std::size_t slots = mCount - first < kPageSize ? mCount - first : kPageSize;
            mPages[page].reset(new void*[slots]());
        }
        return mPages[page][i & (kPageSize - 1)];
    }

    /// Calls f(index, slot) for every slot that a page holds, in order; the
    /// slots of pages never made are unset and are skipped.
    template <typename F> void ForEachSlot(F&& f)
    {
        for (std::size_t page = 0; page < mPages.size(); ++page)
        {
            if (!mPages[page])
                continue;
            const std::size_t first = page << kPageBits;
            const std::size_t slots = mCount - first < kPageSize ? mCount - first : kPageSize;
            for (std::size_t k = 0; k < slots; ++k)
                f(first + k, mPages[page][k]);
        }
    }

    /// Calls f(index, value) for every slot that is set, in order.
    template <typename F> void ForEachSet(F&& f) const
    {
        for (std::size_t page = 0; page < mPages.size(); ++page)
        {
            if (!mPages[page])
                continue;
            const std::size_t first = page << kPageBits;
            const std::size_t slots = mCount - first < kPageSize ? mCount - first : kPageSize;
            for (std::size_t k = 0; k < slots; ++k)
                if (mPages[page][k] != nullptr)
                    f(first + k, mPages[page][k]);
        }
    }

private:
    std::size_t mCount = 0;
    std::vector<std::unique_ptr<void*[]>> mPages;
};

} // namespace qel

#endif
