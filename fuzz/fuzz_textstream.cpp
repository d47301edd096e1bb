// Feeds arbitrary bytes through a memory-backed text stream: reads every
// character, pushes some back and returns to saved positions, checking that
// characters stay in range, the end is reported consistently and positions
// lead back to the same characters.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/fileinputoutput.h"
#include "base/textstream.h"

using namespace qel_base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One input in sixteen (by its first byte) is repeated past the buffer
    // size, so that refills and line ends split across blocks are reached too.
    std::vector<std::uint8_t> input(data, data + size);
    const bool repeated = size > 0 && data[0] % 16 == 1;
    if (repeated)
        while (input.size() < ITextStream::kBufferSize + size)
            input.insert(input.end(), data, data + size);

    std::unique_ptr<IStream> bytes(new IMemStream(input.data(), input.size()));
    ITextStream text(u"fuzz", std::move(bytes));
    // A repeated input is read plainly up to shortly before the boundary.
    if (repeated)
        while (text.Tell().offset + static_cast<std::int64_t>(size) <
               static_cast<std::int64_t>(ITextStream::kBufferSize))
            text.GetChar();

    // The bytes also steer the reading: a simple generator seeded by them.
    std::uint32_t steer = 2166136261u;
    for (std::size_t i = 0; i < size && i < 16; ++i)
        steer = (steer ^ data[i]) * 16777619u;

    std::vector<std::pair<TextStreamPosition, int>> marks;
    int seeks = 0; // each may refill a whole block: keep runs short
    for (std::size_t step = 0; step < 8 * size + 16; ++step)
    {
        steer = steer * 1103515245u + 12345u;
        const unsigned op = (steer >> 16) % 16;
        if (op == 0 && !marks.empty() && seeks < 32)
        {
            ++seeks;
            // Back to a saved place: the same character must follow.
            const auto& mark = marks[(steer >> 8) % marks.size()];
            if (text.Seek(mark.first) && text.GetChar() != mark.second)
                __builtin_trap();
            continue;
        }
        const TextStreamPosition here = text.Tell();
        const int c = text.GetChar();
        if (c < -1 || c > 255 || text.line() < 1)
            __builtin_trap();
        if (c == -1)
        {
            if (!text.AtEnd())
                __builtin_trap();
            if (marks.empty() || seeks >= 32)
                break;
            continue;
        }
        if (op == 1)
            text.UngetChar(c);
        else if (op == 2 && marks.size() < 64)
            marks.emplace_back(here, c);
    }
    return 0;
}
