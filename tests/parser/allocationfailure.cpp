// The test binary's global operator new and delete, over malloc and free,
// with a per-thread switch that makes every allocation fail. Kept in a unit
// of its own so that no caller sees through them.
#include "parser/allocationfailure.h"

#include <cstdlib>
#include <new>

namespace
{

thread_local bool tFailAllocations = false;

} // namespace

namespace parsertest
{

void FailAllocations(bool fail)
{
    tFailAllocations = fail;
}

} // namespace parsertest

void* operator new(std::size_t size)
{
    if (tFailAllocations)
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
    if (tFailAllocations)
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
