// The pixel-count limit of the image file readers.
#include "base/image/readersupport.h"

#include <atomic>
#include <string>

namespace qel_base
{

namespace ImageReaderSupport
{

namespace
{

std::atomic<std::uint64_t> gMaxPixels{kDefaultMaxPixels};

} // namespace

std::uint64_t MaxPixels()
{
    return gMaxPixels.load(std::memory_order_relaxed);
}

void SetMaxPixels(std::uint64_t pixels)
{
    gMaxPixels.store(pixels == 0 ? kDefaultMaxPixels : pixels, std::memory_order_relaxed);
}

void CheckPixelCount(const char* function, const char* format, std::uint64_t width, std::uint64_t height)
{
    const std::uint64_t limit = MaxPixels();
    // width x height > limit, without forming a product that can overflow.
    if (width == 0 || height == 0 || height <= limit / width)
        return;
    throw QEL_EXCEPTION(function, ErrFileAccess,
                        std::string(format) + " image of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels is larger than the limit of " + std::to_string(limit) + " pixels");
}

} // namespace ImageReaderSupport

} // namespace qel_base
