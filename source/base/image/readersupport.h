// Small helpers shared by the image file readers: the one limit on the
// number of pixels of an image read from a file, how much of the stream is
// left (so that a header which claims more pixel data than the file can hold
// is refused before any storage is made for it), the reading of text header
// lines in front of binary data, and the one out-of-memory error of a reader.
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

/// The most pixels an image read from a file may have: 2^28, 16384 x 16384.
/// That is more than any real texture or environment map, and the largest
/// image it allows takes at most 5 GiB in the widest layout (20 bytes a
/// pixel). Every reader checks it before it makes storage for the pixels:
/// a compressed or run-length file can claim any size in a few bytes.
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t(1) << 28;

/// The limit in force (kDefaultMaxPixels unless changed).
std::uint64_t MaxPixels();

/// Changes the limit for the whole process; for tests and fuzzing harnesses
/// that need small images to stay small. 0 restores the default.
void SetMaxPixels(std::uint64_t pixels);

/// Refuses an image of width x height pixels above the limit, with an
/// error of `function` that names the format (for example "TIFF") and both
/// sizes.
void CheckPixelCount(const char* function, const char* format, std::uint64_t width, std::uint64_t height);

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
