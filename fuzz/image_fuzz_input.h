// What the image reader fuzz targets share: an ordinary file stream over the
// fuzzer's bytes, so that a reader meets the same stream behaviour as with a
// file on disk, and a limit on single allocations. A tiny header may ask a
// reader for gigabytes; above the limit an allocation fails the way it does
// on a machine without the memory (std::bad_alloc, or a null result for the
// C libraries), which the readers must turn into a clean error, instead of
// the fuzzer reporting the size itself as a crash.
#ifndef QEL_FUZZ_IMAGE_FUZZ_INPUT_H
#define QEL_FUZZ_IMAGE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/image.h"

namespace qelfuzz
{

// Small enough that the largest image a tiny input can ask for is decoded
// within the fuzzer's time limit under its instrumentation.
constexpr std::size_t kAllocationLimit = std::size_t(4) << 20;

/// The limit holds only while a reader runs (the fuzzer's own tables are
/// larger).
inline bool& LimitActive()
{
    static bool active = false;
    return active;
}

inline bool Allowed(std::size_t size)
{
    return size <= kAllocationLimit || !LimitActive();
}

/// A read-only file stream over bytes in memory.
class MemoryFileStream : public qel_base::IStream
{
public:
    MemoryFileStream(const std::uint8_t* data, std::size_t size) : qel_base::IStream(0)
    {
        mFile = size > 0 ? ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : nullptr;
        mFail = mFile == nullptr;
    }
};

/// Runs one reader over the input; every failure must be an exception of
/// the system's own type.
inline int FuzzRead(qel_base::Image::FileFormat format, const std::uint8_t* data, std::size_t size,
                    qel_base::ImageReadOptions options)
{
    MemoryFileStream in(data, size);
    if (in.fail())
        return 0;
    LimitActive() = true;
    try
    {
        delete qel_base::Image::Read(format, &in, options);
    }
    catch (const qel_base::Exception&)
    {
    }
    LimitActive() = false;
    return 0;
}

/// Options that vary with the input, so that both the raw and the
/// gamma-converting paths are explored.
inline qel_base::ImageReadOptions OptionsFor(const std::uint8_t* data, std::size_t size)
{
    qel_base::ImageReadOptions o;
    const unsigned choice = size > 0 ? data[size - 1] : 0;
    o.adjustGamma = (choice & 1) != 0;
    o.explicitGamma = (choice & 2) != 0;
    if ((choice & 4) != 0)
        o.assumedFileGamma = qel_base::PowerLawGammaCurve::FromDecodingGamma(2.2f);
    o.sceneGamma = (choice & 8) != 0 ? qel_base::SharedGammaCurve(qel_base::PowerLawGammaCurve::FromDecodingGamma(1.8f))
                                     : qel_base::SharedGammaCurve(qel_base::NeutralGammaCurve::Instance());
    o.premultiplyGiven = (choice & 16) != 0;
    o.premultiplied = (choice & 32) != 0;
    return o;
}

} // namespace qelfuzz

// Allocations above the limit fail as if the memory were not there.
void* operator new(std::size_t size)
{
    void* p = qelfuzz::Allowed(size) ? std::malloc(size == 0 ? 1 : size) : nullptr;
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return qelfuzz::Allowed(size) ? std::malloc(size == 0 ? 1 : size) : nullptr;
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

extern "C" const char* __asan_default_options()
{
    // The replaced operators allocate with malloc, which the sanitizer still
    // checks; only its pairing of new with delete is left out.
    return "allocator_may_return_null=1:max_allocation_size_mb=256:alloc_dealloc_mismatch=0";
}

#endif
