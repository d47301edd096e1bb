// Line-counting text streams over the byte streams. ITextStream is the
// character source of the scene tokenizer and of the file directives: it
// reads through a 64 KiB buffer, folds CR, LF, CR LF and LF CR into one '\n',
// counts lines, takes back one character and can return to a saved position.
// OTextStream writes text and turns every '\n' into CR LF.
#ifndef QEL_BASE_TEXTSTREAM_H
#define QEL_BASE_TEXTSTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/fileinputoutput.h"
#include "base/stringutilities.h"

namespace qel_base
{

/// A place in a text stream: the byte offset of the next character and the
/// line it is on.
struct TextStreamPosition
{
    std::int64_t offset;
    std::int64_t line;
};

class ITextStream
{
public:
    /// The file kind under which a text stream opens its own file.
    static constexpr int kFileType = 15;
    static constexpr std::uint64_t kBufferSize = 65536;

    /// Reads `stream` (taking ownership) under the given name. A null name or
    /// stream throws qel_base::Exception with code -1.
    ITextStream(const UCS2* name, std::unique_ptr<IStream> stream);
    ITextStream(const UCS2String& name, std::unique_ptr<IStream> stream);
    /// Opens the named file through NewIStream. A null name throws code -1, a
    /// file that cannot be opened code -8 "Cannot open file '<name>' for
    /// input."; a refused access passes NewIStream's exception on.
    explicit ITextStream(const UCS2* name);
    explicit ITextStream(const UCS2String& name);
    virtual ~ITextStream();
    ITextStream(const ITextStream&) = delete;
    ITextStream& operator=(const ITextStream&) = delete;

    /// The next character (0 to 255), '\n' for any line end, -1 at the end.
    int GetChar()
    {
        // Common case: an ordinary byte that is not the buffer's last.
        if (mPushedBack < 0 && mCursor + 1 < mFill)
        {
            const int c = mBuffer[mCursor];
            if (c != '\r' && c != '\n')
            {
                ++mCursor;
                return c;
            }
        }
        return GetCharSlow();
    }
    /// Stores `c` as the one pushed-back character (a second call replaces
    /// the first); pushing back '\n' takes the line number back by one.
    void UngetChar(int c);
    /// For scanners that read runs of characters: the unread bytes of the
    /// current block and their number (none while a character is pushed
    /// back, or at the end). Leaving a byte unread is the same as reading it
    /// and pushing it back. Bytes taken go through Skip; a CR or LF must be
    /// read with GetChar, which folds line ends and counts lines.
    const unsigned char* Peek(std::size_t& available) const
    {
        available = mPushedBack < 0 ? std::size_t(mFill - mCursor) : 0;
        return mBuffer.get() + mCursor;
    }
    /// Takes `count` (at least 1) of the bytes Peek showed, none of them a CR
    /// or LF; like GetChar, refills the buffer when it is used up.
    void Skip(std::size_t count)
    {
        mCursor += count;
        if (mCursor >= mFill)
            RefillBuffer();
    }
    /// True when nothing is pushed back and no character is left.
    bool AtEnd() const { return mPushedBack < 0 && mCursor >= mFill; }
    /// The position of the next character (one less while a character is
    /// pushed back) and the current line.
    TextStreamPosition Tell() const
    {
        return TextStreamPosition{std::int64_t(mBufferEnd - mFill + mCursor) - (mPushedBack >= 0 ? 1 : 0), mLine};
    }
    /// Returns to a position taken by Tell; false when the underlying stream
    /// cannot reach it (the stream then yields nothing more).
    bool Seek(const TextStreamPosition& position);

    /// The name the stream was opened under (for messages).
    const UCS2String& name() const { return mName; }
    /// The current line number, 1 at the start.
    std::int64_t line() const { return mLine; }

private:
    void Init();
    int GetCharSlow();
    void RefillBuffer();

    std::unique_ptr<IStream> mStream;
    std::unique_ptr<unsigned char[]> mBuffer;
    std::uint64_t mCursor;
    std::uint64_t mFill;
    std::uint64_t mFileLength;
    std::uint64_t mBufferEnd;
    UCS2String mName;
    std::int64_t mLine;
    int mPushedBack;
};

class OTextStream
{
public:
    /// Writes to `stream` (taking ownership). A null name or stream throws
    /// qel_base::Exception with code -1.
    OTextStream(const UCS2* name, std::unique_ptr<OStream> stream);
    OTextStream(const UCS2String& name, std::unique_ptr<OStream> stream);
    /// Opens the named file through NewOStream (at its end when `append`). A
    /// null name throws code -1, a file that cannot be opened code -8 "Cannot
    /// open file '<name>' for output."; a refused access passes NewOStream's
    /// exception on.
    OTextStream(const UCS2* name, int fileType, bool append);
    OTextStream(const UCS2String& name, int fileType, bool append);
    /// The same with the output mode of NewOStream (kReplace: the file takes
    /// the name's place on Close).
    OTextStream(const UCS2String& name, int fileType, OutputMode mode);
    /// Closes the file without Close: a replacement is discarded.
    virtual ~OTextStream();
    OTextStream(const OTextStream&) = delete;
    OTextStream& operator=(const OTextStream&) = delete;

    /// Writes one byte as it is (no line-end translation) unless the stream
    /// has failed; a failed write fails the stream.
    void PutChar(int c);
    /// Formats at most 1023 characters and writes them with every '\n'
    /// turned into CR LF; the format is always one of ours, never outside
    /// text.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Flush();
    /// Closes the file (IOBase::Close): false when not all of it reached the
    /// file, or a replacement could not take the name's place.
    bool Close();
    /// True once a write or a flush has failed.
    bool fail() const { return mStream->fail(); }

    const UCS2String& name() const { return mName; }

private:
    std::unique_ptr<OStream> mStream;
    UCS2String mName;
};

} // namespace qel_base

#endif
