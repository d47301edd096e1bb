// A vector of fixed capacity held inline, for the per-ray and
// per-intersection lists of the tracer (containing interiors, weighted
// textures, media and their intervals, lights along a media ray) that must
// never touch the heap. Overflowing one is an error with its own code
// rather than a crash.
#ifndef QEL_CORE_SUPPORT_SIMPLEVECTOR_H
#define QEL_CORE_SUPPORT_SIMPLEVECTOR_H

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "base/exception.h"

namespace qel
{

namespace simplevector_detail
{

/// The compiler's spelling of the type T, cut out of the pretty function
/// name of this function ("... [with T = qel::Interior*]" or "[T = ...]").
template <typename T> std::string TypeName()
{
    const std::string pretty = __PRETTY_FUNCTION__;
    const std::string::size_type from = pretty.find("T = ");
    const std::string::size_type to = pretty.rfind(']');
    if (from == std::string::npos || to == std::string::npos || to < from + 4)
        return "?";
    std::string name = pretty.substr(from + 4, to - from - 4);
    const std::string::size_type more = name.find(';');
    return more == std::string::npos ? name : name.substr(0, more);
}

} // namespace simplevector_detail

/// Up to N elements of T in inline storage that is left uninitialised until
/// an element is put there, so that making a vector costs nothing however
/// large N is. Indexing is unchecked; the capacity test of push_back and
/// insert is one pointer comparison. An operation that throws leaves the
/// vector unchanged. T must be copyable (records and pointers); elements of
/// trivially copyable types are copied as bytes.
template <typename T, std::size_t N> class FixedSimpleVector
{
public:
    static_assert(N > 0, "a fixed vector holds at least one element");

    using value_type = T;
    using size_type = std::size_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = T*;
    using const_iterator = const T*;

    FixedSimpleVector() : mEnd(mItems) {}

    FixedSimpleVector(const FixedSimpleVector& other) : mEnd(mItems) { CopyFrom(other); }

    FixedSimpleVector& operator=(const FixedSimpleVector& other)
    {
        if (this != &other)
        {
            clear();
            CopyFrom(other);
        }
        return *this;
    }

    ~FixedSimpleVector() { clear(); }

    size_type size() const { return static_cast<size_type>(mEnd - mItems); }
    static constexpr size_type capacity() { return N; }
    bool empty() const { return mEnd == mItems; }

    reference operator[](size_type i) { return mItems[i]; }
    const_reference operator[](size_type i) const { return mItems[i]; }
    reference front() { return mItems[0]; }
    const_reference front() const { return mItems[0]; }
    reference back() { return mEnd[-1]; }
    const_reference back() const { return mEnd[-1]; }

    iterator begin() { return mItems; }
    const_iterator begin() const { return mItems; }
    iterator end() { return mEnd; }
    const_iterator end() const { return mEnd; }

    void clear()
    {
        if constexpr (!std::is_trivially_destructible<T>::value)
            for (T* p = mItems; p != mEnd; ++p)
                p->~T();
        mEnd = mItems;
    }

    /// Appends a copy of the value; throws ErrNestingLimit (-30) when the
    /// vector already holds N elements.
    void push_back(const T& value)
    {
        if (mEnd == Limit())
            ThrowFull(PushBack);
        ::new (static_cast<void*>(mEnd)) T(value);
        ++mEnd;
    }

    /// Inserts a copy of the value before the position (begin() to end()),
    /// keeping the order of the others; returns the position. Throws
    /// ErrNestingLimit (-30) when the vector is full.
    iterator insert(iterator position, const T& value)
    {
        if (mEnd == Limit())
            ThrowFull(Insert);
        T copy = value; // the value may live in this vector
        if (position == mEnd)
        {
            ::new (static_cast<void*>(mEnd)) T(std::move(copy));
        }
        else
        {
            ::new (static_cast<void*>(mEnd)) T(std::move(mEnd[-1]));
            for (iterator p = mEnd - 1; p != position; --p)
                p[0] = std::move(p[-1]);
            *position = std::move(copy);
        }
        ++mEnd;
        return position;
    }

    /// Removes the element at the position and moves the later ones down;
    /// returns the position, which now holds the next element. Throws
    /// ErrNestingLimit (-30) when the position does not hold an element.
    iterator erase(iterator position)
    {
        if (std::less<const T*>()(position, mItems) || !std::less<const T*>()(position, mEnd))
            ThrowPastEnd();
        for (iterator p = position + 1; p != mEnd; ++p)
            p[-1] = std::move(p[0]);
        --mEnd;
        mEnd->~T();
        return position;
    }

private:
    // The end pointer first, beside what its owner keeps before the vector
    // (a ray's origin and direction); a variant member is constructed only
    // where the code puts an element.
    T* mEnd;
    union
    {
        T mItems[N];
    };

    T* Limit() { return mItems + N; }

    /// Appends copies of the other vector's elements to this empty one.
    void CopyFrom(const FixedSimpleVector& other)
    {
        const size_type count = other.size();
        if constexpr (std::is_trivially_copyable<T>::value)
        {
            if (count != 0)
                std::memcpy(static_cast<void*>(mItems), static_cast<const void*>(other.mItems), count * sizeof(T));
            mEnd = mItems + count;
        }
        else
        {
            for (const T& value : other)
            {
                ::new (static_cast<void*>(mEnd)) T(value);
                ++mEnd;
            }
        }
    }

    enum Operation
    {
        PushBack,
        Insert,
        Erase
    };

    // The function names record the instance, e.g.
    // "qel::FixedSimpleVector<qel::Interior*,512>::push_back". They are
    // built on the first failure and live as long as the program (an
    // exception keeps only a pointer to its function name).
    static const char* FunctionName(Operation operation)
    {
        static const std::string prefix =
            "qel::FixedSimpleVector<" + simplevector_detail::TypeName<T>() + "," + std::to_string(N) + ">::";
        static const std::string names[] = {prefix + "push_back", prefix + "insert", prefix + "erase"};
        return names[operation].c_str();
    }

    [[noreturn]] __attribute__((noinline, cold)) static void ThrowFull(Operation operation)
    {
        throw QEL_EXCEPTION(FunctionName(operation), qel_base::ErrNestingLimit,
                            "Internal limit exceeded in FixedSimpleVector");
    }
    [[noreturn]] __attribute__((noinline, cold)) static void ThrowPastEnd()
    {
        throw QEL_EXCEPTION(FunctionName(Erase), qel_base::ErrNestingLimit, "Attempt to erase past end of vector");
    }
};

} // namespace qel

#endif
