// Buffered, line-counting text input and CR LF text output.
#include "base/textstream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/exception.h"
#include "base/path.h"

namespace qel_base
{

namespace
{

// Runs while the arguments of the delegating constructors are evaluated, so a null name is
// rejected before a string is built from it; constructing the string from null would be undefined.
UCS2String RequireName(const UCS2* name, const char* function)
{
    if (name == nullptr)
        throw QEL_EXCEPTION(function, ErrInvalidParameter);
    return UCS2String(name);
}

// Passes ownership straight through. Checking in the member initialiser means that no constructed
// text stream holds a null stream, so the methods use mStream untested.
template <typename Stream> std::unique_ptr<Stream> RequireStream(std::unique_ptr<Stream> stream, const char* function)
{
    if (stream == nullptr)
        throw QEL_EXCEPTION(function, ErrInvalidParameter);
    return stream;
}

std::unique_ptr<IStream> OpenInput(const UCS2String& name)
{
    std::unique_ptr<IStream> stream = NewIStream(Path(name), ITextStream::kFileType);
    if (stream == nullptr)
        throw QEL_EXCEPTION("qel_base::ITextStream::ITextStream", ErrCannotOpenFile,
                            "Cannot open file '" + ConvertUCS2ToASCII(name) + "' for input.");
    return stream;
}

// Turns a null result into an exception that names the file, and leaves exceptions thrown by
// NewOStream untouched.
std::unique_ptr<OStream> OpenOutput(const UCS2String& name, int fileType, OutputMode mode)
{
    std::unique_ptr<OStream> stream = NewOStream(Path(name), fileType, mode);
    if (stream == nullptr)
        throw QEL_EXCEPTION("qel_base::OTextStream::OTextStream", ErrCannotOpenFile,
                            "Cannot open file '" + ConvertUCS2ToASCII(name) + "' for output.");
    return stream;
}

const char* const kITextStreamFn = "qel_base::ITextStream::ITextStream";
const char* const kOTextStreamFn = "qel_base::OTextStream::OTextStream";

} // namespace

// ---------------------------------------------------------------------------
// ITextStream

ITextStream::ITextStream(const UCS2* name, std::unique_ptr<IStream> stream)
    : ITextStream(RequireName(name, kITextStreamFn), std::move(stream))
{
}

ITextStream::ITextStream(const UCS2String& name, std::unique_ptr<IStream> stream)
    : mStream(RequireStream(std::move(stream), kITextStreamFn)), mName(name)
{
    Init();
}

ITextStream::ITextStream(const UCS2* name) : ITextStream(RequireName(name, kITextStreamFn)) {}

ITextStream::ITextStream(const UCS2String& name) : mStream(OpenInput(name)), mName(name)
{
    Init();
}

ITextStream::~ITextStream() = default;

// Starts with an empty buffer at file offset 0. The length has to be known before the first
// RefillBuffer, which limits its reads by it, and the stream has to be back at offset 0 to agree
// with mBufferEnd.
void ITextStream::Init()
{
    mBuffer.reset(new unsigned char[kBufferSize]);
    mCursor = 0;
    mFill = 0;
    mBufferEnd = 0;
    mLine = 1;
    mPushedBack = -1;

    // The length is measured once; a stream that cannot tell it reads as
    // empty.
    mStream->Seek(0, 2);
    const std::int64_t length = mStream->Tell();
    mFileLength = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    mStream->Seek(0, 0);
    RefillBuffer();
}

// Loads the next block and keeps the rule the other methods rely on: mBufferEnd is the file offset
// just past the buffered bytes, so mBuffer[i] lies at mBufferEnd - mFill + i. With the buffer used
// up, the stream already stands at mBufferEnd and no seek is needed.
void ITextStream::RefillBuffer()
{
    if (mCursor < mFill)
    {
        // Unread bytes remain: continue from the cursor's file offset.
        mBufferEnd = mBufferEnd - mFill + mCursor;
        mStream->Seek(static_cast<std::int64_t>(mBufferEnd), 0);
    }
    const std::uint64_t start = mBufferEnd;
    // Never asks for bytes past the measured length: a file of 70000 bytes is read as 65536, then
    // 4464, then 0, and a fill of 0 is what marks the end.
    const std::uint64_t count = start < mFileLength ? std::min(kBufferSize, mFileLength - start) : 0;
    const bool failedBefore = mStream->fail();
    mCursor = 0;
    mStream->ReadBytes(mBuffer.get(), static_cast<std::size_t>(count));
    if (!mStream->fail())
    {
        mFill = count;
        mBufferEnd = start + count;
        return;
    }
    // A short read keeps only the bytes that really arrived, never what the
    // buffer held before.
    mFill = 0;
    // Only a failure caused by this read lets the position tell how much arrived: with start 65536
    // and position 65636, 100 bytes are kept. A position outside the requested range counts as
    // nothing read.
    if (!failedBefore)
    {
        const std::int64_t position = mStream->Tell();
        if (position >= 0 && static_cast<std::uint64_t>(position) >= start &&
            static_cast<std::uint64_t>(position) - start <= count)
            mFill = static_cast<std::uint64_t>(position) - start;
    }
    mBufferEnd = start + mFill;
}

// Handles what the inline GetChar leaves out: a pushed-back character, line ends, the last byte of
// a block and the end of the data.
int ITextStream::GetCharSlow()
{
    int c;
    if (mPushedBack >= 0)
    {
        // A pushed-back line end already took its partner byte when it was
        // first read, so nothing after it is consumed.
        c = mPushedBack;
        mPushedBack = -1;
        if (c == '\r' || c == '\n')
        {
            ++mLine;
            c = '\n';
        }
    }
    else if (mCursor >= mFill)
        c = -1;
    else
    {
        c = mBuffer[mCursor++];
        if (c == '\r' || c == '\n')
        {
            // The partner of a line end may be the first byte of the next block.
            if (mCursor >= mFill)
                RefillBuffer();
            if (mCursor < mFill)
            {
                const int next = mBuffer[mCursor];
                // Only two different characters form a pair, so CR LF counts as one line end while
                // LF LF stays two.
                if ((c == '\r' && next == '\n') || (c == '\n' && next == '\r'))
                    ++mCursor;
            }
            ++mLine;
            c = '\n';
        }
    }
    // After every call an exhausted buffer means exhausted data.
    if (mCursor >= mFill)
        RefillBuffer();
    return c;
}

// The cursor does not move; the character is kept beside the buffer and returned first. Pushing
// back -1, GetChar's end result, stores the mark for "none".
void ITextStream::UngetChar(int c)
{
    mPushedBack = c;
    if (c == '\n')
        --mLine;
}

bool ITextStream::Seek(const TextStreamPosition& position)
{
    const std::int64_t end = static_cast<std::int64_t>(mBufferEnd);
    const std::int64_t begin = end - static_cast<std::int64_t>(mFill);
    // Inside the block only the cursor moves: with a block from 65536 to 70000, offset 65600 gives
    // cursor 64. The end offset is excluded because it would leave the buffer used up without a
    // refill.
    if (position.offset > begin && position.offset < end)
    {
        mCursor = static_cast<std::uint64_t>(position.offset - begin);
        mLine = position.line;
        mPushedBack = -1;
        return true;
    }

    mStream->Seek(position.offset, 0);
    // Emptying the buffer first keeps RefillBuffer from taking old bytes as unread and seeking
    // back to them.
    mCursor = 0;
    mFill = 0;
    if (mStream->fail())
    {
        const std::int64_t at = mStream->Tell();
        mBufferEnd = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        return false;
    }
    mLine = position.line;
    mPushedBack = -1;
    // Must be set before the refill, which takes it as the offset of the block to read.
    mBufferEnd = static_cast<std::uint64_t>(position.offset);
    RefillBuffer();
    return true;
}

// ---------------------------------------------------------------------------
// OTextStream

OTextStream::OTextStream(const UCS2* name, std::unique_ptr<OStream> stream)
    : OTextStream(RequireName(name, kOTextStreamFn), std::move(stream))
{
}

OTextStream::OTextStream(const UCS2String& name, std::unique_ptr<OStream> stream)
    : mStream(RequireStream(std::move(stream), kOTextStreamFn)), mName(name)
{
}

OTextStream::OTextStream(const UCS2* name, int fileType, bool append)
    : OTextStream(RequireName(name, kOTextStreamFn), fileType, append)
{
}

OTextStream::OTextStream(const UCS2String& name, int fileType, bool append)
    : OTextStream(name, fileType, append ? OutputMode::kAppend : OutputMode::kTruncate)
{
}

OTextStream::OTextStream(const UCS2String& name, int fileType, OutputMode mode)
    : mStream(OpenOutput(name, fileType, mode)), mName(name)
{
}

OTextStream::~OTextStream() = default;

// Only the low eight bits are written, so -1 becomes the byte 255.
void OTextStream::PutChar(int c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    mStream->WriteBytes(&byte, 1);
}

void OTextStream::Printf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n <= 0)
        return;
    // vsnprintf returns the length the whole text would have had: for 2000 only the 1023
    // characters present in the buffer are written. The limit applies before line ends grow to two
    // bytes.
    const std::size_t length = std::min(static_cast<std::size_t>(n), sizeof(text) - 1);

    std::size_t start = 0;
    // Writes the runs between line ends: "a\nb" goes out as "a", CR LF, then "b" after the loop. A
    // '\r' in the text passes through unchanged, so '\n' alone is enough to end a line.
    for (std::size_t i = 0; i < length; ++i)
    {
        if (text[i] == '\n')
        {
            mStream->WriteBytes(text + start, i - start);
            mStream->WriteBytes("\r\n", 2);
            start = i + 1;
        }
    }
    mStream->WriteBytes(text + start, length - start);
}

void OTextStream::Flush()
{
    mStream->Flush();
}

bool OTextStream::Close()
{
    return mStream->Close();
}

} // namespace qel_base
