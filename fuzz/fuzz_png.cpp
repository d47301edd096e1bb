// Feeds arbitrary bytes to the PNG reader: it must refuse what it cannot
// read with the system's own exception and never crash, hang, read out of
// bounds or ask for memory it cannot have.
#include "image_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return qelfuzz::FuzzRead(qel_base::Image::PNG, data, size, qelfuzz::OptionsFor(data, size));
}
