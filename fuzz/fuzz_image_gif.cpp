// Feeds arbitrary bytes to the GIF reader, as GIF and as POT: it must refuse
// what it cannot read with the system's own exception and never crash, hang,
// read out of bounds or ask for memory it cannot have.
#include "image_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool pot = size > 0 && (data[size - 1] & 64) != 0;
    return qelfuzz::FuzzRead(pot ? qel_base::Image::POT : qel_base::Image::GIF, data, size,
                             qelfuzz::OptionsFor(data, size));
}
