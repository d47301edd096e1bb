// Line wrapping, line emission and file-context excerpts of the text
// stream buffer.
#include "base/textstreambuffer.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <new>

#include "base/exception.h"

namespace qel_base
{

namespace
{

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsLineEnd(int c)
{
    return c == '\r' || c == '\n';
}

} // namespace

TextStreamBuffer::TextStreamBuffer(std::size_t bufferSize, unsigned int wrapWidth)
    : mUsed(0), mCapacity(bufferSize), mWrapWidth(std::max(wrapWidth, 1u)), mColumn(0)
{
    if (bufferSize < 3)
        throw QEL_EXCEPTION("qel_base::TextStreamBuffer::TextStreamBuffer", ErrInvalidParameter);
    mBuffer.reset(new (std::nothrow) char[bufferSize]);
    if (!mBuffer)
        throw QEL_EXCEPTION("qel_base::TextStreamBuffer::TextStreamBuffer", ErrOutOfMemory);
    mBuffer[0] = '\0';
    // An unfinished line never holds more than the wrap width, so this
    // keeps room in the buffer for new text at all times.
    if (mWrapWidth > bufferSize - 2)
        mWrapWidth = static_cast<unsigned int>(bufferSize - 2);
}

TextStreamBuffer::~TextStreamBuffer() = default;

void TextStreamBuffer::Printf(const char* format, ...)
{
    if (format == nullptr)
        return;
    char* start = mBuffer.get() + mUsed;
    const std::size_t room = mCapacity - mUsed;
    std::va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(start, room, format, args);
    va_end(args);
    if (written < 0)
    {
        *start = '\0';
        return;
    }
    // A formatted NUL (from "%c") ends the text, as in any C string.
    Append(strnlen(start, room - 1));
}

void TextStreamBuffer::PutText(const char* text)
{
    if (text != nullptr)
        PutText(text, std::strlen(text));
}

void TextStreamBuffer::PutText(const char* text, std::size_t length)
{
    if (text == nullptr)
        return;
    if (const void* nul = std::memchr(text, '\0', length))
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    while (length > 0)
    {
        const std::size_t room = mCapacity - mUsed - 1;
        if (room == 0)
        {
            // Cannot happen while the wrap width fits the buffer; emit the
            // full buffer rather than lose text.
            EmitLine(mBuffer.get(), mUsed);
            mUsed = 0;
            continue;
        }
        const std::size_t chunk = std::min(room, length);
        std::memcpy(mBuffer.get() + mUsed, text, chunk);
        Append(chunk);
        text += chunk;
        length -= chunk;
    }
}

void TextStreamBuffer::PutLine(const char* text)
{
    PutText(text);
    PutText("\n", 1);
}

void TextStreamBuffer::PutLine(const std::string& text)
{
    PutText(text);
    PutText("\n", 1);
}

void TextStreamBuffer::Append(std::size_t length)
{
    char* start = mBuffer.get() + mUsed;
    start[length] = '\0';
    WrapText(start, length);
    mUsed += length;
    EmitCompleteLines();
}

std::size_t TextStreamBuffer::LookBack(std::size_t index) const
{
    return std::min<std::size_t>(mWrapWidth / 4, index);
}

void TextStreamBuffer::WrapText(const char* text, std::size_t n)
{
    EmitRaw(text, n);
    if (n == 0)
        return;
    const std::int64_t width = mWrapWidth;
    std::size_t p = 0;
    while (p < n)
    {
        std::size_t cut;
        if (IsLineEnd(text[p]))
        {
            cut = p + 1;
            EmitText(text, cut);
        }
        else if (mColumn + static_cast<std::int64_t>(p) < width)
        {
            ++p;
            continue;
        }
        else
        {
            // Break at a blank near the end of the line, else hard at p.
            cut = p;
            const std::size_t look = LookBack(p);
            for (std::size_t i = 0; i < look; ++i)
            {
                if (IsBlank(text[p - i]))
                {
                    cut = p - i;
                    break;
                }
            }
            EmitText(text, cut);
            EmitText("\n", 1);
        }
        // The rest becomes the text; its first character goes on untested.
        mColumn = 0;
        text += cut;
        n -= cut;
        p = 1;
    }
    if (n > 0)
    {
        EmitText(text, n);
        mColumn += static_cast<std::int64_t>(n);
    }
}

void TextStreamBuffer::EmitCompleteLines()
{
    const std::size_t used = mUsed;
    if (used == 0)
        return;
    char* buffer = mBuffer.get();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < used)
    {
        if (IsLineEnd(buffer[i]))
        {
            // Each CR and each LF ends a line of its own.
            EmitLine(buffer + start, i - start);
            start = i + 1;
            i = start;
        }
        else if (i - start >= mWrapWidth)
        {
            std::size_t cut = i;
            const std::size_t look = LookBack(i);
            for (std::size_t j = 0; j < look; ++j)
            {
                if (IsBlank(buffer[i - j]))
                {
                    cut = i - j;
                    break;
                }
            }
            EmitLine(buffer + start, cut - start);
            start = cut; // the blank begins the next line
            i = cut;
        }
        else
        {
            ++i;
        }
    }
    if (start > 0)
    {
        std::memmove(buffer, buffer + start, used - start);
        mUsed = used - start;
        buffer[mUsed] = '\0';
    }
}

void TextStreamBuffer::Flush()
{
    if (mColumn > 0)
    {
        EmitText("\n", 1);
        mColumn = 0;
    }
    EmitCompleteLines();
    if (mUsed > 0)
    {
        EmitLine(mBuffer.get(), mUsed);
        mUsed = 0;
        mBuffer[0] = '\0';
    }
}

void TextStreamBuffer::PrintFileContext(const char* fileName, std::int64_t offset)
{
    if (fileName == nullptr || offset < 0)
        return;
    std::FILE* file = std::fopen(fileName, "r");
    if (file == nullptr)
        return;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0)
        PrintFileContext(file);
    std::fclose(file);
}

void TextStreamBuffer::PrintFileContext(std::FILE* file)
{
    if (file == nullptr)
        return;
    const off_t errorPos = ftello(file);
    if (errorPos < 0)
        return;

    // Walk backwards from the error position until six line ends have been
    // counted (a line-end character directly followed by another counts
    // with it), or the start of the file is reached.
    std::int64_t k = -5;
    off_t pos = 0; // position of the next byte read
    for (off_t at = errorPos - 1; at >= 0; --at)
    {
        if (fseeko(file, at, SEEK_SET) != 0)
            break;
        const int c = std::getc(file);
        if (c == EOF)
            break;
        pos = at + 1;
        if (IsLineEnd(c))
        {
            const int next = std::getc(file);
            if (next != EOF)
            {
                if (IsLineEnd(next))
                    ++pos;
                else
                    std::ungetc(next, file);
            }
            if (++k > 0)
                break;
        }
    }
    if (k <= 0)
    {
        if (fseeko(file, 0, SEEK_SET) != 0)
            return;
        pos = 0;
    }

    // Reads one byte, keeping track of the position after it.
    auto read = [file, &pos]()
    {
        const int c = std::getc(file);
        if (c != EOF)
            ++pos;
        return c;
    };
    // Takes a line-end character's partner when there is one; returns
    // whether it was taken.
    auto takePartner = [file, &pos, &read]()
    {
        const int next = read();
        if (next == EOF)
            return false;
        if (IsLineEnd(next))
            return true;
        std::ungetc(next, file);
        --pos;
        return false;
    };

    // Skip the rest of the line on which the walk stopped.
    for (; k > 0; --k)
    {
        int c;
        do
            c = read();
        while (c != EOF && !IsLineEnd(c));
        if (c == EOF)
            return;
        takePartner();
    }

    // Print up to five line ends' worth of text, stopping before the
    // character at the error position.
    const off_t stop = errorPos + 1;
    for (int lines = 0; lines < 5;)
    {
        const int c = read();
        if (c == EOF || pos >= stop)
            break;
        if (IsLineEnd(c))
        {
            if (takePartner() && pos >= stop)
                break;
            Printf("\n");
            ++lines;
        }
        else
        {
            Printf("%c", c);
        }
    }
}

void TextStreamBuffer::EmitLine(const char* text, std::size_t length)
{
    std::fwrite(text, 1, length, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TextStreamBuffer::EmitText(const char*, std::size_t) {}

void TextStreamBuffer::EmitRaw(const char*, std::size_t) {}

} // namespace qel_base
