// File streams over the C library, the memory stream and the two factories
// that apply the session's access test.
#include "base/fileinputoutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/builtinfonts.h"
#include "base/exception.h"
#include "base/filewrite.h"
#include "base/platformbase.h"

namespace qel_base
{

namespace
{

// These three belong to the whole process, so Open gives them no buffer of its own and Close
// leaves them open.
bool IsStandardStream(std::FILE* f)
{
    return f == stdin || f == stdout || f == stderr;
}

/// A C library handle over a descriptor; the descriptor is closed when that
/// fails.
std::FILE* HandleOf(int fd, const char* mode)
{
    // A failed open arrives here as a negative descriptor and passes through as null, so callers
    // test one result. On success the handle owns the descriptor, and fclose closes both.
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr)
        ::close(fd);
    return f;
}

} // namespace

// ---------------------------------------------------------------------------
// IOBase

IOBase::IOBase(int direction, int fileType) : mFail(true), mFile(nullptr), mFileType(fileType), mDirection(direction) {}

// Closing happens in the body, before the members are destroyed, because fclose may still flush
// through mWriteBuffer.
IOBase::~IOBase()
{
    // An unfinished replacement never takes the name's place.
    if (mReplacement)
        mReplacement->Discard();
    IOBase::Close();
}

bool IOBase::Open(const UCS2String& name, unsigned int flags)
{
    const bool append = (flags & kAppend) != 0;
    // Replacement applies to write-only streams. Append wins when both flags are given, and for
    // other directions kReplace is ignored.
    const bool replace = (flags & kReplace) != 0 && !append && mDirection == 1;
    if (mReplacement)
        mReplacement->Discard();
    // Close also sets mFail and clears mFile, so every early return below leaves a stream that
    // refuses reads and writes. It must come before the write buffer is replaced, as the old file
    // may still be using it.
    Close();
    mName = name;

    if (!append && (mDirection < 0 || mDirection > 2))
        return false;

    const std::string narrow = ConvertUCS2ToASCII(name);
    // A NUL inside the name would make the C library open a different file.
    if (narrow.find('\0') != std::string::npos)
        return false;

    if (CompareNoCase(narrow.c_str(), "stdin") == 0)
    {
        if (mDirection != 0 || append)
            return false;
        mFile = stdin;
    }
    else if (CompareNoCase(narrow.c_str(), "stdout") == 0 || CompareNoCase(narrow.c_str(), "stderr") == 0)
    {
        if (mDirection != 1 || append)
            return false;
        mFile = (CompareNoCase(narrow.c_str(), "stdout") == 0) ? stdout : stderr;
    }
    else if (mDirection == 0 && !append)
    {
        mFile = std::fopen(narrow.c_str(), "rb");
        if (mFile == nullptr)
            return false;
        // On Linux fopen can open a directory for reading and the error would show up at the first
        // read, so directories are refused here.
        struct stat st;
        if (::fstat(fileno(mFile), &st) != 0 || S_ISDIR(st.st_mode))
        {
            std::fclose(mFile);
            mFile = nullptr;
            return false;
        }
    }
    else if (replace)
    {
        std::unique_ptr<ReplacementFile> replacement(new ReplacementFile);
        mFile = HandleOf(replacement->Create(narrow), "wb");
        if (mFile == nullptr)
            return false;
        mReplacement = std::move(replacement);
    }
    else
    {
        // Appending reads and writes and never truncates; otherwise the
        // direction decides.
        const bool readToo = append || mDirection == 2;
        const int fd = OpenForWriting(narrow, append ? WriteOpen::kKeep : WriteOpen::kTruncate, readToo);
        // Append uses "r+b" because "ab" would force each write to the end of the file, whatever
        // Seek had set. fdopen itself does not truncate, so emptying the file is left to
        // OpenForWriting.
        mFile = HandleOf(fd, append ? "r+b" : (mDirection == 2 ? "w+b" : "wb"));
        if (mFile == nullptr)
            return false;
    }

    // setvbuf must come before any other operation on the handle, hence before the seek below. The
    // buffer has to live until fclose, which is why it is a member.
    if (mWriteBufferSize != 0 && mDirection != 0 && !IsStandardStream(mFile))
    {
        mWriteBuffer.reset(new char[mWriteBufferSize]);
        std::setvbuf(mFile, mWriteBuffer.get(), _IOFBF, mWriteBufferSize);
    }
    mFail = false;
    // "r+b" starts at offset 0, so appending has to move to the end. A target that cannot seek,
    // such as a pipe, fails to open.
    if (append && ::fseeko(mFile, 0, SEEK_END) != 0)
    {
        Close();
        return false;
    }
    return true;
}

bool IOBase::Close()
{
    bool ok = true;
    // fclose writes out the last buffered bytes, so its result has to be known before a
    // replacement is committed. A full disk may show up here for the first time.
    if (mFile != nullptr && !IsStandardStream(mFile))
        ok = (std::fclose(mFile) == 0);
    if (mReplacement)
    {
        // Put in place only what was written whole.
        if (ok && !mFail)
            ok = mReplacement->Commit();
        else
        {
            mReplacement->Discard();
            ok = false;
        }
        mReplacement.reset();
    }
    mFile = nullptr;
    mFail = true;
    return ok;
}

IOBase& IOBase::ReadBytes(void* buffer, std::size_t count)
{
    // A short read sets the fail mark, though the bytes that did arrive are already in the buffer.
    if (!mFail && count > 0 && std::fread(buffer, 1, count, mFile) != count)
        mFail = true;
    return *this;
}

IOBase& IOBase::Seek(std::int64_t offset, int whence)
{
    // A failed file stream is not moved, and seeking does not clear the mark; IMemStream::Seek
    // works the mark out afresh.
    if (mFail)
        return *this;
    int origin;
    switch (whence)
    {
    case 0:
        origin = SEEK_SET;
        break;
    case 1:
        origin = SEEK_CUR;
        break;
    case 2:
        origin = SEEK_END;
        break;
    default:
        mFail = true;
        return *this;
    }
    if (::fseeko(mFile, static_cast<off_t>(offset), origin) != 0)
        mFail = true;
    return *this;
}

std::int64_t IOBase::Tell() const
{
    return mFile != nullptr ? static_cast<std::int64_t>(::ftello(mFile)) : -1;
}

// ---------------------------------------------------------------------------
// IStream

IStream::IStream(int fileType) : IOBase(0, fileType) {}

int IStream::GetChar()
{
    // The end of the file gives -1 without setting mFail; bytes come back as 0 to 255, so the two
    // cannot be confused.
    if (mFail)
        return -1;
    const int c = std::fgetc(mFile);
    return c == EOF ? -1 : c;
}

IStream& IStream::UngetChar(int c)
{
    // Putting back the -1 that GetChar gives at the end sets the fail mark, because ungetc refuses
    // EOF.
    if (!mFail && std::ungetc(c, mFile) == EOF)
        mFail = true;
    return *this;
}

IStream& IStream::ReadLine(char* buffer, std::size_t size)
{
    // The end counts as a failure one call late, so a last line without a line end is still
    // delivered. For "ab\ncd" the calls give "ab", then "cd", then fail. For "ab\n" the look past
    // the line end already meets the end, so no extra empty line follows.
    if (mFile != nullptr && std::feof(mFile))
        mFail = true;
    if (mFail || size == 0)
        return *this;

    std::size_t stored = 0;
    // One place is kept for the closing NUL. A longer line is split: with size 4, "abcdef" gives
    // "abc" and then "def".
    while (stored + 1 < size)
    {
        const int c = std::fgetc(mFile);
        if (c == EOF)
            break;
        if (c == '\r' || c == '\n')
        {
            // CR LF and LF CR are one line end; anything else is left unread.
            const int next = std::fgetc(mFile);
            const bool partner = (c == '\r' && next == '\n') || (c == '\n' && next == '\r');
            if (next != EOF && !partner)
                std::ungetc(next, mFile);
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    return *this;
}

// ---------------------------------------------------------------------------
// OStream

OStream::OStream(int fileType) : IOBase(1, fileType) {}

OStream& OStream::WriteBytes(const void* buffer, std::size_t count)
{
    // Success means the C library accepted the bytes; an error in writing them out may not appear
    // until Flush or Close.
    if (!mFail && count > 0 && std::fwrite(buffer, 1, count, mFile) != count)
        mFail = true;
    return *this;
}

OStream& OStream::Printf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The text may hold NUL bytes (a "%c" of 0); its length is what vsnprintf
    // stored, cut at the buffer.
    if (n > 0)
        WriteBytes(text, std::min(static_cast<std::size_t>(n), sizeof(text) - 1));
    return *this;
}

OStream& OStream::Flush()
{
    if (mFile != nullptr && std::fflush(mFile) != 0)
        mFail = true;
    return *this;
}

OStream& OStream::Truncate(std::int64_t size)
{
    // Flushing first lets fstat see the true size and keeps buffered bytes from being written
    // after the cut. The file position does not move, so writing on after a cut needs a Seek.
    Flush();
    if (mFile == nullptr || mFail || size < 0)
    {
        mFail = true;
        return *this;
    }
    // A file already of that size is left alone: on ext4, cutting a file to
    // 0 bytes makes its closing force all later writes to disk, which costs
    // a render-state file that is written block by block and then deleted.
    struct stat info;
    const int fd = fileno(mFile);
    if (::fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(size))
        return *this;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        mFail = true;
    return *this;
}

bool IOBase::TryLockExclusive()
{
    if (mFile == nullptr || mFail)
        return false;
    int result;
    // LOCK_NB makes a lock held elsewhere return false at once instead of waiting; a call
    // interrupted by a signal is repeated. Closing the file releases the lock.
    do
        result = ::flock(fileno(mFile), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// ---------------------------------------------------------------------------
// IMemStream

IMemStream::IMemStream(int fontNumber) : IStream(kFileTypeFont)
{
    const BuiltinBlock block = GetBuiltinFont(fontNumber);
    mData = block.data;
    mSize = block.size;
    mPosition = 0;
    mFail = false;
}

// The bytes are not copied, so they must outlive the stream. mFile stays null although mFail is
// false, so the inherited methods that use mFile need versions of their own here.
IMemStream::IMemStream(const unsigned char* data, std::uint64_t size, int fileType)
    : IStream(fileType), mSize(size), mPosition(0), mData(data)
{
    mFail = false;
}

bool IMemStream::Open(const UCS2String&, unsigned int)
{
    return true;
}

bool IMemStream::Close()
{
    return true;
}

IOBase& IMemStream::ReadBytes(void* buffer, std::size_t count)
{
    // Written so that it cannot wrap: count <= size - position.
    if (!mFail && mPosition <= mSize && count <= mSize - mPosition)
    {
        if (count > 0)
            std::memcpy(buffer, mData + mPosition, count);
        mPosition += count;
    }
    else
        mFail = true;
    return *this;
}

IOBase& IMemStream::Seek(std::int64_t offset, int whence)
{
    // Negative offsets work through unsigned wrap-around: from position 6, an offset of -2 with
    // whence 1 gives 4. Going before the start wraps to a huge value, which the test below marks
    // as failed, as it does the exact end.
    const std::uint64_t delta = static_cast<std::uint64_t>(offset);
    if (whence == 0)
        mPosition = delta;
    else if (whence == 1)
        mPosition += delta;
    else if (whence == 2)
        mPosition = mSize + delta;
    mFail = (mPosition >= mSize);
    return *this;
}

std::int64_t IMemStream::Tell() const
{
    return static_cast<std::int64_t>(mPosition);
}

int IMemStream::GetChar()
{
    if (mFail || mPosition >= mSize)
    {
        mFail = true;
        return -1;
    }
    const int c = mData[mPosition++];
    // Taking the last byte already sets the mark, so a caller must look at the returned value, not
    // the mark, to know whether it got a byte.
    mFail = (mPosition >= mSize);
    return c;
}

IStream& IMemStream::UngetChar(int)
{
    // The bytes cannot change, so the character is ignored and the position steps back. After the
    // last of 10 bytes it goes from 10 to 9 and the mark clears; at 0 it wraps and the mark is
    // set.
    --mPosition;
    mFail = (mPosition >= mSize);
    return *this;
}

IStream& IMemStream::ReadLine(char*, std::size_t)
{
    return *this;
}

// ---------------------------------------------------------------------------
// Factories

std::unique_ptr<IStream> NewIStream(const Path& path, int fileType)
{
    std::unique_ptr<IStream> stream(new IStream(fileType));
    // The check sees the path rebuilt from its text, as the C library will
    // resolve it (".." elements inside a joined path are resolved).
    const UCS2String text = path.ToUCS2String();
    // Refused access throws, while a file that cannot be opened gives a null pointer, so callers
    // have to handle both.
    if (!GetCurrentSession().TestAccessAllowed(Path(text), false))
        throw QEL_EXCEPTION("qel_base::NewIStream", ErrCannotOpenFile,
                            "IO Restrictions prohibit read access to '" + ConvertUCS2ToASCII(text) + "'");
    if (!stream->Open(text))
        return nullptr;
    return stream;
}

std::unique_ptr<OStream> NewOStream(const Path& path, int fileType, OutputMode mode, std::size_t writeBuffer)
{
    std::unique_ptr<OStream> stream(new OStream(fileType));
    // Open reads this size when it sets up the handle, so it has to be set first.
    stream->SetWriteBufferSize(writeBuffer);
    const UCS2String text = path.ToUCS2String();
    // This test comes before Open because opening can already create or empty the file.
    if (!CheckWriteAccess(text))
        throw QEL_EXCEPTION("qel_base::NewOStream", ErrCannotOpenFile, WriteRefusedText(ConvertUCS2ToASCII(text)));
    const unsigned int flags =
        mode == OutputMode::kAppend ? IOBase::kAppend : (mode == OutputMode::kReplace ? IOBase::kReplace : 0u);
    if (!stream->Open(text, flags))
        return nullptr;
    return stream;
}

std::unique_ptr<OStream> NewOStream(const Path& path, int fileType, bool append)
{
    return NewOStream(path, fileType, append ? OutputMode::kAppend : OutputMode::kTruncate);
}

} // namespace qel_base
