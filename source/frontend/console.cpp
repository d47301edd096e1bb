// The console and the report files (see console.h).
#include "frontend/console.h"

namespace qel_frontend
{

Console::Console(unsigned int wrapWidth) : qel_base::TextStreamBuffer(kDefaultBufferSize, wrapWidth) {}

Console::~Console() = default;

void Console::EmitLine(const char* text, std::size_t length)
{
    PrintLine(std::string(text, length));
}

FileTextStreamBuffer::FileTextStreamBuffer(const qel_base::UCS2String& name, bool append)
    : qel_base::TextStreamBuffer(kDefaultBufferSize, 80),
      mStream(new qel_base::OTextStream(name, kFileType,
                                        append ? qel_base::OutputMode::kAppend : qel_base::OutputMode::kReplace))
{
}

FileTextStreamBuffer::~FileTextStreamBuffer()
{
    // Flush emits what is left through EmitLine; nothing may escape a
    // destructor, and a report that cannot be completed is not worth more.
    try
    {
        Flush();
        mStream->Flush();
    }
    catch (...)
    {
    }
    mStream->Close();
}

void FileTextStreamBuffer::EmitLine(const char* text, std::size_t length)
{
    // Byte by byte, so that the text is never read as a format and no
    // length limit of the formatted write applies.
    for (std::size_t i = 0; i < length; ++i)
        mStream->PutChar(static_cast<unsigned char>(text[i]));
    mStream->Printf("\n");
    mStream->Flush();
}

} // namespace qel_frontend
