// The base of every text sink that prints reports: consoles, report files
// and the parser's debug stream. Text is formatted into a fixed buffer,
// broken into lines no wider than the wrap width (preferring a blank near
// the end of the line) and handed to two overridable outlets: whole lines
// to EmitLine, and the running text with its inserted line ends to
// EmitText. It also prints the lines of a source file that lead up to an
// error position.
//
// Formats are always literals of ours: Printf is checked by the compiler
// as a printf-style function, and outside text (scene text, file names,
// messages from elsewhere) goes in through PutText or PutLine, which never
// interpret it, or as an argument of a "%s".
#ifndef QEL_BASE_TEXTSTREAMBUFFER_H
#define QEL_BASE_TEXTSTREAMBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qel_base
{

class TextStreamBuffer
{
public:
    /// The buffer size every sink uses.
    static constexpr std::size_t kDefaultBufferSize = 8192;

    /// A buffer of `bufferSize` bytes (at least 3) wrapping at `wrapWidth`
    /// characters. A width of 0 counts as 1; a width above bufferSize - 2
    /// is reduced to it, so that an unfinished line always leaves room for
    /// new text. Throws ErrOutOfMemory (-2) when the buffer cannot be
    /// allocated and ErrInvalidParameter (-1) for fewer than 3 bytes.
    TextStreamBuffer(std::size_t bufferSize, unsigned int wrapWidth);
    virtual ~TextStreamBuffer();

    TextStreamBuffer(const TextStreamBuffer&) = delete;
    TextStreamBuffer& operator=(const TextStreamBuffer&) = delete;

    /// Formats into the free part of the buffer (text beyond it is cut),
    /// wraps it and emits every complete line. The format must be a literal.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    /// Adds plain text exactly as given, never interpreted as a format; any
    /// length is taken (nothing is cut). A null text adds nothing.
    void PutText(const char* text);
    void PutText(const char* text, std::size_t length);
    void PutText(const std::string& text) { PutText(text.data(), text.size()); }

    /// PutText(text) followed by a line end.
    void PutLine(const char* text);
    void PutLine(const std::string& text);

    /// Ends the current output line, emits all buffered text including an
    /// unfinished last line, and empties the buffer.
    void Flush();

    /// Opens the named file for reading and prints up to five lines of it
    /// that lead up to the byte offset, the character at the offset itself
    /// excluded. Prints nothing when the file cannot be opened or the
    /// offset is negative.
    void PrintFileContext(const char* fileName, std::int64_t offset);
    /// The same on a file that is already open and positioned at the error
    /// position; the file is left open.
    void PrintFileContext(std::FILE* file);

    unsigned int wrapWidth() const { return mWrapWidth; }

protected:
    /// One finished line without its line end. The base writes it and a
    /// line feed to the standard output and flushes.
    virtual void EmitLine(const char* text, std::size_t length);
    /// A piece of the running text, line ends included. The base does
    /// nothing.
    virtual void EmitText(const char* text, std::size_t length);
    /// Freshly added text exactly as given, before any wrapping. The base
    /// does nothing.
    virtual void EmitRaw(const char* text, std::size_t length);

private:
    std::unique_ptr<char[]> mBuffer;
    std::size_t mUsed;
    std::size_t mCapacity;
    unsigned int mWrapWidth;
    std::int64_t mColumn;

    /// Takes the `length` characters just placed at the end of the used
    /// part of the buffer: wraps them for EmitText and emits the complete
    /// lines.
    void Append(std::size_t length);
    void WrapText(const char* text, std::size_t n);
    void EmitCompleteLines();
    /// How far back from `index` a line break may look for a blank.
    std::size_t LookBack(std::size_t index) const;
};

} // namespace qel_base

#endif
