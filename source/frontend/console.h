// The text sinks of a scene: the console its messages are printed on, and
// the report files that keep a copy of them. Both take formatted text
// through qel_base::TextStreamBuffer, which breaks it into lines; the
// console hands every finished line to PrintLine (the session's console
// queues it for the host), a report file writes it and flushes.
#ifndef QEL_FRONTEND_CONSOLE_H
#define QEL_FRONTEND_CONSOLE_H

#include <cstddef>
#include <memory>
#include <string>

#include "base/stringutilities.h"
#include "base/textstream.h"
#include "base/textstreambuffer.h"

namespace qel_frontend
{

/// The console a scene prints on.
class Console : public qel_base::TextStreamBuffer
{
public:
    /// Lines are wrapped at `wrapWidth` characters.
    explicit Console(unsigned int wrapWidth = 80);
    ~Console() override;

    /// Forgets any unfinished line.
    virtual void ClearLine() = 0;
    /// Prints the text as one line.
    virtual void PrintLine(const std::string& text) = 0;

protected:
    /// Passes the line on to PrintLine.
    void EmitLine(const char* text, std::size_t length) override;
};

/// A report file: every finished line is written with a line end and the
/// file is flushed. A report that appends writes into the file itself; one
/// that starts anew is written to a temporary file beside it that replaces
/// the old report when the buffer is destroyed, so a reader (or a second
/// render writing the same name) never sees a mix. Wraps at 80 characters.
class FileTextStreamBuffer : public qel_base::TextStreamBuffer
{
public:
    /// The file kind of report files.
    static constexpr int kFileType = 17;

    /// Opens the file (at its end when `append`); a file that cannot be
    /// opened throws qel_base::Exception with code -8.
    FileTextStreamBuffer(const qel_base::UCS2String& name, bool append);
    /// Writes the unfinished text as a last line and closes the file (a new
    /// report takes the name's place now).
    ~FileTextStreamBuffer() override;

protected:
    void EmitLine(const char* text, std::size_t length) override;

private:
    std::unique_ptr<qel_base::OTextStream> mStream;
};

} // namespace qel_frontend

#endif
