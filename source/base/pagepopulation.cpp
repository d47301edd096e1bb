// The background page sweep (see pagepopulation.h).
#include "base/pagepopulation.h"

#include <exception>

#include <unistd.h>

namespace qel_base
{

namespace
{

/// Pages swept between two looks at the stop flag and two publications of
/// the progress.
constexpr std::size_t kPagesPerStep = 16;

} // namespace

PagePopulation::~PagePopulation()
{
    Stop();
}

void PagePopulation::Start(void* base, std::size_t bytes)
{
    if (Started() || base == nullptr)
        return;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0 || std::uint64_t(bytes) > std::uint64_t(pages) * std::uint64_t(pageSize) / 8)
        return;
    // Whole pages only: the partial ones at either end are shared with
    // other memory and come in with their first use as before.
    const std::uintptr_t page = std::uintptr_t(pageSize);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t begin = (at + page - 1) / page * page;
    const std::uintptr_t end = (at + bytes) / page * page;
    if (end <= begin)
        return;
    unsigned char* const first = reinterpret_cast<unsigned char*>(begin);
    const std::size_t length = std::size_t(end - begin);
    const std::size_t offset = std::size_t(begin - at);
    mStop.store(false, std::memory_order_relaxed);
    // The bytes before the first whole page are never swept.
    mReached.store(offset, std::memory_order_release);
    try
    {
        mThread.Start([this, first, length, offset] { Sweep(first, length, offset); });
    }
    catch (const std::exception&)
    {
        // No thread: the pages come in with their first use.
        mReached.store(SIZE_MAX, std::memory_order_release);
    }
}

void PagePopulation::Stop() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mThread.Joinable())
        return;
    mStop.store(true, std::memory_order_relaxed);
    mThread.Join();
    // The joined sweep's writes come before everything from here on.
    mReached.store(SIZE_MAX, std::memory_order_release);
}

void PagePopulation::Wait() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    mThread.Join();
}

bool PagePopulation::Started() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mThread.Joinable();
}

void PagePopulation::Sweep(unsigned char* first, std::size_t bytes, std::size_t offset)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t step = page * kPagesPerStep;
    for (std::size_t at = 0; at < bytes; at += step)
    {
        if (mStop.load(std::memory_order_relaxed))
            return;
        const std::size_t to = bytes - at > step ? at + step : bytes;
        // A write fault brings the page in; adding nothing leaves its byte
        // as it is.
        for (std::size_t p = at; p < to; p += page)
            __atomic_fetch_add(first + p, static_cast<unsigned char>(0), __ATOMIC_RELAXED);
        mReached.store(offset + to, std::memory_order_release);
    }
    // The partial page at the end is never swept: every use may go on.
    mReached.store(SIZE_MAX, std::memory_order_release);
}

} // namespace qel_base
