// Feeds arbitrary bytes to the PNG reader: it must refuse what it cannot
// read with an exception and never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qel_base::IMemStream in(data, size, 2);
    qel_base::ImageReadOptions options;
    options.adjustGamma = (size & 1) != 0;
    try
    {
        delete qel_base::Image::Read(qel_base::Image::PNG, &in, options);
    }
    catch (const qel_base::Exception&)
    {
    }
    return 0;
}
