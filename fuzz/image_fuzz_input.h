// What the image reader fuzz targets share: an ordinary file stream over the
// fuzzer's bytes, so that a reader meets the same stream behaviour as with a
// file on disk, and a smaller pixel limit. The targets run with libFuzzer's
// own memory limits: every allocation a reader makes must be bounded by the
// file or by the readers' pixel limit. A compressed or run-length file may
// legitimately claim a picture at that limit in a few bytes; at the default
// limit (2^28 pixels, up to 20 bytes each) one such input would take more
// memory than the fuzzer allows and more time than it waits, so the harness
// lowers the limit, and the bounds are exercised at that scale.
#ifndef QEL_FUZZ_IMAGE_FUZZ_INPUT_H
#define QEL_FUZZ_IMAGE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/image.h"
#include "base/image/readersupport.h"

namespace qelfuzz
{

/// 2048 x 2048: the largest picture an input may ask for decodes within the
/// fuzzer's time limit under its instrumentation.
constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t(1) << 22;

inline bool LowerPixelLimit()
{
    qel_base::ImageReaderSupport::SetMaxPixels(kFuzzMaxPixels);
    return true;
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
    static const bool lowered = LowerPixelLimit();
    (void)lowered;
    MemoryFileStream in(data, size);
    if (in.fail())
        return 0;
    try
    {
        delete qel_base::Image::Read(format, &in, options);
    }
    catch (const qel_base::Exception&)
    {
    }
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

#endif
