// Byte streams over files and over memory. A file stream wraps one C library
// file handle and keeps a sticky fail flag instead of throwing, so a reader
// can run a sequence of reads and test the flag once at the end. The two
// factories ask the current session whether the access is allowed before
// they open anything, and every open for writing goes through the checked
// routine of base/filewrite.h. A memory stream reads built-in data (the
// built-in fonts) through the same interface.
#ifndef QEL_BASE_FILEINPUTOUTPUT_H
#define QEL_BASE_FILEINPUTOUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/path.h"
#include "base/stringutilities.h"

namespace qel_base
{

class ReplacementFile;

/// The file kind of the built-in fonts (and of font files).
constexpr int kFileTypeFont = 23;

/// The common part of the file streams: the handle, the fail flag, the file
/// kind (stored for the caller, not interpreted) and the direction.
class IOBase
{
public:
    /// Bit 0 of Open's flags: open an existing file for reading and writing
    /// at its end, creating it when missing; never truncates.
    static constexpr unsigned int kAppend = 1;
    /// Bit 1 (output streams, without kAppend): write a new file with a
    /// temporary name beside the named one; Close puts it in place of the
    /// name when every write succeeded. A stream destroyed, reopened or
    /// closed after a failure removes it and leaves the named file as it was.
    static constexpr unsigned int kReplace = 2;

    /// Discards an unfinished replacement, then closes.
    virtual ~IOBase();
    IOBase(const IOBase&) = delete;
    IOBase& operator=(const IOBase&) = delete;

    /// Closes what is open and opens the named file in binary mode: reading
    /// for an input stream, writing (truncating) for an output stream,
    /// reading and writing at the end with kAppend, or a replacement with
    /// kReplace. The names "stdin", "stdout" and "stderr" (any case) take
    /// the process's standard streams when the direction fits and kAppend is
    /// clear, else fail. A folder never opens, and a write opens only a
    /// regular file. True when open. A refused write (the session's check on
    /// the folder, a missing folder, a name that is a symbolic link) throws
    /// qel_base::Exception with code -8 (see base/filewrite.h).
    virtual bool Open(const UCS2String& name, unsigned int flags = 0);
    /// Closes the handle (never a standard stream) and sets the fail flag.
    /// False when the C library reports an error while closing, so that
    /// buffered data may not have reached the file; for a replacement also
    /// when a write had failed or the file could not be put in place (the
    /// named file then keeps what it had).
    virtual bool Close();
    /// Reads exactly `count` bytes; fewer sets the fail flag. Does nothing on
    /// a failed stream or when `count` is 0.
    virtual IOBase& ReadBytes(void* buffer, std::size_t count);
    /// `whence` 0 from the start, 1 from the current position, 2 from the
    /// end; an error sets the fail flag. Does nothing on a failed stream.
    virtual IOBase& Seek(std::int64_t offset, int whence = 0);
    /// The current position, -1 without a handle (the fail flag is ignored).
    virtual std::int64_t Tell() const;

    /// Takes an exclusive advisory lock on the open file without waiting:
    /// false when another open of the file (in any process) holds one, or
    /// nothing is open. The lock goes when the stream closes.
    bool TryLockExclusive();

    /// Files opened for writing from the next Open on get a write buffer of
    /// `bytes`, for a stream that writes records of up to that size and
    /// flushes after each: each record is then one system call, where the
    /// C library's small default buffer splits it into three. Errors of
    /// unflushed writes show later with a larger buffer, so it is only for
    /// streams that flush every record.
    void SetWriteBufferSize(std::size_t bytes) { mWriteBufferSize = bytes; }

    bool fail() const { return mFail; }
    /// End of data: the handle's end-of-file state; a stream without a file
    /// handle (a memory stream) is at its end exactly when it has failed.
    bool eof() const { return mFile != nullptr ? std::feof(mFile) != 0 : mFail; }
    int filetype() const { return mFileType; }
    int direction() const { return mDirection; }
    /// The name given to the last Open.
    const UCS2String& name() const { return mName; }

protected:
    /// direction: 0 read, 1 write, 2 read and write.
    IOBase(int direction, int fileType);

    bool mFail;
    std::FILE* mFile;
    int mFileType;
    int mDirection;
    UCS2String mName;
    /// The pending replacement of a stream opened with kReplace.
    std::unique_ptr<ReplacementFile> mReplacement;
    /// The write buffer asked for by SetWriteBufferSize (0: the C library's
    /// own), and its storage.
    std::size_t mWriteBufferSize = 0;
    std::unique_ptr<char[]> mWriteBuffer;
};

/// A byte stream for reading.
class IStream : public IOBase
{
public:
    explicit IStream(int fileType);

    /// The next byte (0 to 255), or -1 at the end or on a failed stream;
    /// reaching the end does not set the fail flag.
    virtual int GetChar();
    /// Pushes `c` back; a refused push-back sets the fail flag.
    virtual IStream& UngetChar(int c);
    /// Reads one line of at most size - 1 bytes into `buffer` and ends it
    /// with a NUL. CR, LF, CR LF and LF CR end a line and are not stored.
    /// Called at the end of the file it sets the fail flag; on a failed
    /// stream or with size 0 the buffer is left untouched.
    virtual IStream& ReadLine(char* buffer, std::size_t size);
};

/// A byte stream for writing.
class OStream : public IOBase
{
public:
    explicit OStream(int fileType);

    /// Writes `count` bytes; a short write sets the fail flag. Does nothing
    /// on a failed stream or when `count` is 0.
    OStream& WriteBytes(const void* buffer, std::size_t count);
    /// Formats at most 1023 characters and writes them as one block; the
    /// format is always one of ours, never outside text.
    OStream& Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// Flushes the handle; a failed flush sets the fail flag.
    OStream& Flush();
    /// Flushes, then cuts the file to `size` bytes; a failure sets the fail
    /// flag. The position is not moved.
    OStream& Truncate(std::int64_t size);
};

/// A read-only stream over bytes in memory (not owned). It is usable from
/// construction until its position reaches the end: reading the last byte by
/// GetChar, or any move to or past the end, sets the fail flag.
class IMemStream : public IStream
{
public:
    /// The built-in font of that number: 1, 2 and 3 are the three proportional
    /// fonts, any other number the minimal font.
    explicit IMemStream(int fontNumber);
    /// Any block of bytes that outlives the stream.
    IMemStream(const unsigned char* data, std::uint64_t size, int fileType = kFileTypeFont);

    /// Always true; changes nothing.
    bool Open(const UCS2String& name, unsigned int flags = 0) override;
    /// Always true; changes nothing.
    bool Close() override;
    /// Copies `count` bytes when they are all there, else sets the fail flag
    /// and copies nothing.
    IOBase& ReadBytes(void* buffer, std::size_t count) override;
    /// As for files; from the end (whence 2) the offset is added to the size.
    IOBase& Seek(std::int64_t offset, int whence = 0) override;
    std::int64_t Tell() const override;
    int GetChar() override;
    /// Steps back one byte (the character is not stored).
    IStream& UngetChar(int c) override;
    /// Does nothing.
    IStream& ReadLine(char* buffer, std::size_t size) override;

private:
    std::uint64_t mSize;
    std::uint64_t mPosition;
    const unsigned char* mData;
};

/// A new open input stream for the path, or null when the file cannot be
/// opened. Throws qel_base::Exception (code -8) when the current session
/// refuses reading it.
std::unique_ptr<IStream> NewIStream(const Path& path, int fileType);
/// How NewOStream writes its file.
enum class OutputMode
{
    kTruncate, ///< from the start, emptying the file
    kAppend,   ///< at the end of what is there
    kReplace   ///< a whole new file that replaces the old one on Close (IOBase::kReplace)
};

/// A new open output stream for the path, or null when the file cannot be
/// opened. Throws qel_base::Exception (code -8) when writing it is refused.
/// A `writeBuffer` other than 0 is the stream's write buffer
/// (IOBase::SetWriteBufferSize).
std::unique_ptr<OStream> NewOStream(const Path& path, int fileType, OutputMode mode, std::size_t writeBuffer = 0);
/// The same, truncating or (with `append`) at the end.
std::unique_ptr<OStream> NewOStream(const Path& path, int fileType, bool append);

} // namespace qel_base

#endif
