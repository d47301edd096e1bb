// The test binary's global operator new and delete, over malloc and free,
// with per-thread switches that make every allocation, or every allocation
// above a size, fail. Kept in a unit
// of its own so that no caller sees through them.
#include "parser/allocationfailure.h"

#include <cstdlib>
#include <new>

namespace
{

thread_local bool tFailAllocations = false;
thread_local std::size_t tAllocationLimit = 0;

inline bool Refused(std::size_t size)
{
    return tFailAllocations || (tAllocationLimit != 0 && size > tAllocationLimit);
}

} // namespace

namespace parsertest
{

void FailAllocations(bool fail)
{
    tFailAllocations = fail;
}

void LimitAllocationSize(std::size_t bytes)
{
    tAllocationLimit = bytes;
}

} // namespace parsertest

void* operator new(std::size_t size)
{
    if (Refused(size))
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (Refused(size))
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
