// Small helpers shared by the image file readers that parse their formats
// themselves (BMP, PPM and PGM, GIF, IFF, Radiance HDR): how much of the
// stream is left, so that a header which claims more pixel data than the
// file can hold is refused before any storage is made for it, the reading
// of text header lines in front of binary data, and the one out-of-memory
// error of a reader.
#ifndef QEL_BASE_IMAGE_READERSUPPORT_H
#define QEL_BASE_IMAGE_READERSUPPORT_H

#include <cstddef>
#include <cstdint>

#include "base/exception.h"
#include "base/fileinputoutput.h"

namespace qel_base
{

namespace ImageReaderSupport
{

/// Bytes between the stream's position and its end; -1 when the stream
/// cannot tell (its reads then fail at the end instead), 0 for a stream that
/// has failed. The position is left where it was.
inline std::int64_t RemainingBytes(IStream* file)
{
    if (file->fail())
        return 0;
    const std::int64_t here = file->Tell();
    if (here < 0)
        return -1;
    file->Seek(0, 2);
    const std::int64_t end = file->Tell();
    file->Seek(here, 0);
    if (file->fail() || end < here)
        return -1;
    return end - here;
}

/// Whether the rest of the stream may hold `needed` bytes (always true when
/// the stream cannot tell its size).
inline bool RestCanHold(IStream* file, std::uint64_t needed)
{
    const std::int64_t rest = RemainingBytes(file);
    return rest < 0 || needed <= std::uint64_t(rest);
}

/// One line of a text header, at most size - 1 characters (a longer line
/// goes on as the next one), stored NUL-terminated; false at the end of the
/// stream. LF, CR LF and a lone CR end a line. LF CR does not: in the
/// binary formats the byte after the header's last line end is already
/// image data.
inline bool ReadTextLine(IStream* file, char* line, std::size_t size)
{
    int c = file->GetChar();
    if (c < 0)
        return false;
    std::size_t n = 0;
    for (; c >= 0; c = file->GetChar())
    {
        if (c == '\n')
            break;
        if (c == '\r')
        {
            const int next = file->GetChar();
            if (next >= 0 && next != '\n')
                file->UngetChar(next);
            break;
        }
        if (n + 1 >= size)
        {
            file->UngetChar(c);
            break;
        }
        line[n++] = char(c);
    }
    line[n] = '\0';
    return true;
}

[[noreturn]] inline void ThrowOutOfMemory(const char* function)
{
    throw QEL_EXCEPTION(function, ErrOutOfMemory, "Insufficient memory to allocate intermediate image storage.");
}

} // namespace ImageReaderSupport

} // namespace qel_base

#endif
