// The parser's diagnostics: errors (which end the parse), possible errors,
// warnings by level and by language version, the texts built from token ids,
// the task's report of an exception that no message reported yet, and the
// #debug output stream. Every message carries the file, line, column and
// stream offset of the current token, so that the front end can print the
// lines that lead up to it.
//
// Texts are formatted into at most 1023 characters. Formats are always
// literals of ours; a text built from scene input or joined from pieces is
// passed as the argument of "%s", so a "%" in a token prints as "%".
#include "parser/parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "qelms/messagecatalogue.h"
#include "qelms/qelmscpp.h"

namespace qel
{

namespace
{

constexpr std::size_t kMessageBufferSize = 1024;

/// Formats into `buffer` (at most 1023 characters, always terminated).
void FormatMessage(char (&buffer)[kMessageBufferSize], const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

void FormatMessage(char (&buffer)[kMessageBufferSize], const char* format, va_list arguments)
{
    if (std::vsnprintf(buffer, kMessageBufferSize, format, arguments) < 0)
        buffer[0] = '\0';
}

} // namespace

/// Declares the buffer `text` and formats the calling function's variable
/// arguments after `format` into it. A macro, because va_start and va_end
/// must stand in the variadic function itself.
#define FORMAT_VARIABLE_ARGUMENTS(text, format)                                                                        \
    char text[kMessageBufferSize];                                                                                     \
    {                                                                                                                  \
        va_list arguments;                                                                                             \
        va_start(arguments, format);                                                                                   \
        FormatMessage(text, format, arguments);                                                                        \
        va_end(arguments);                                                                                             \
    }

bool Parser::Message_Position(qel_base::UCS2String& file, std::int64_t& line, std::int64_t& column,
                              std::int64_t& offset) const
{
    const qel_base::ITextStream* stream = Token.Source_Stream;
    if (stream == nullptr)
        return false;
    file = stream->name();
    line = Token.Token_Line_No;
    column = Token.Token_Col_No;
    offset = stream->Tell().offset;
    return true;
}

// --------------------------------------------------------------------------
// The four levels

void Parser::Error(const char* format, ...)
{
    FORMAT_VARIABLE_ARGUMENTS(text, format);

    qel_base::Exception exception(QEL_EXCEPTION("qel::Parser::Error", qel_base::ErrCannotParseInput));
    qel_base::UCS2String file;
    std::int64_t line, column, offset;
    if (Message_Position(file, line, column, offset))
        messageFactory.RaiseError(exception, file, line, column, offset, "%s", text);
    messageFactory.RaiseError(exception, "%s", text);
}

void Parser::Possible_Error(const char* format, ...)
{
    FORMAT_VARIABLE_ARGUMENTS(text, format);

    qel_base::UCS2String file;
    std::int64_t line, column, offset;
    if (Message_Position(file, line, column, offset))
        messageFactory.SendPossibleError(file, line, column, offset, "%s", text);
    else
        messageFactory.SendPossibleError("%s", text);
}

SourceLocation Parser::Token_Location()
{
    SourceLocation at;
    const qel_base::ITextStream* stream = Token.Source_Stream;
    if (stream == nullptr)
        return at;
    const qel_base::UCS2String& name = stream->name();
    // Compared as bytes: the character-by-character compare of the name costs
    // every object more than the rest of its location.
    if (mLocationFile == nullptr || mLocationFile->size() != name.size() ||
        std::memcmp(mLocationFile->data(), name.data(), name.size() * sizeof(name[0])) != 0)
        mLocationFile = std::make_shared<const qel_base::UCS2String>(name);
    at.file = mLocationFile;
    at.line = Token.Token_Line_No;
    at.column = Token.Token_Col_No;
    at.offset = Token.Token_File_Pos;
    return at;
}

void Parser::Error_At(const SourceLocation& at, const char* format, ...)
{
    FORMAT_VARIABLE_ARGUMENTS(text, format);
    if (!at.Known())
        Error("%s", text);

    qel_base::Exception exception(QEL_EXCEPTION("qel::Parser::Error", qel_base::ErrCannotParseInput));
    messageFactory.RaiseError(exception, *at.file, at.line, at.column, at.offset, "%s", text);
}

void Parser::Possible_Error_At(const SourceLocation& at, const char* format, ...)
{
    FORMAT_VARIABLE_ARGUMENTS(text, format);
    if (at.Known())
        messageFactory.SendPossibleError(*at.file, at.line, at.column, at.offset, "%s", text);
    else
        Possible_Error("%s", text);
}

void Parser::Warning_At(const SourceLocation& at, const char* format, ...)
{
    FORMAT_VARIABLE_ARGUMENTS(text, format);
    if (at.Known())
        messageFactory.SendWarning(1, *at.file, at.line, at.column, at.offset, "%s", text);
    else
        Send_Warning(1, text);
}

void Parser::Send_Warning(unsigned int level, const char* text)
{
    qel_base::UCS2String file;
    std::int64_t line, column, offset;
    if (Message_Position(file, line, column, offset))
        messageFactory.SendWarning(level, file, line, column, offset, "%s", text);
    else
        messageFactory.SendWarning(level, "%s", text);
}

void Parser::Warning(const char* format, ...)
{
    FORMAT_VARIABLE_ARGUMENTS(text, format);
    Send_Warning(1, text);
}

void Parser::Warning_At_Level(unsigned int level, const char* format, ...)
{
    FORMAT_VARIABLE_ARGUMENTS(text, format);
    Send_Warning(level, text);
}

void Parser::Version_Warning(int version, const char* format, ...)
{
    if (Effective_Version() < version)
        return;
    FORMAT_VARIABLE_ARGUMENTS(text, format);
    Send_Warning(6, text);
}

// --------------------------------------------------------------------------
// Texts built from tokens

void Parser::Expectation_Error(const char* what, const char* expected)
{
    switch (Token.Token_Id)
    {
    case FLOAT_FUNCTION_TOKEN:
        Error("%s '%s', float function '%s' found instead", what, expected, Token_Text(Token.Function_Id));
    case VECTOR_FUNCTION_TOKEN:
        Error("%s '%s', vector function '%s' found instead", what, expected, Token_Text(Token.Function_Id));
    case COLOR_KEYWORD_TOKEN:
        Error("%s '%s', color keyword '%s' found instead", what, expected, Token_Text(Token.Function_Id));
    case UNDECLARED_IDENTIFIER_TOKEN:
        Error("%s '%s', undeclared identifier '%s' found instead", what, expected,
              Token.Token_String != nullptr ? Token.Token_String : "");
    default:
        Error("%s '%s', %s found instead", what, expected, Token_Text(Token.Token_Id));
    }
}

void Parser::Expected_Token_Error(int tokenId)
{
    Expectation_Error("Expected", Token_Text(tokenId));
}

void Parser::Not_With_Error(const char* keyword, const char* text)
{
    Error("Keyword '%s' cannot be used with %s.", keyword, text);
}

void Parser::Only_In_Error(const char* keyword, const char* text)
{
    Error("Keyword '%s' can only be used in a %s statement.", keyword, text);
}

void Parser::Misplaced_Token_Warning(int tokenId, int statementId)
{
    if (!Scene_Data->LanguageVersionSet || Scene_Data->LanguageVersion >= 150)
        return;
    std::string text = "Found '";
    text += Token_Text(tokenId);
    text += "' that should be in '";
    text += Token_Text(statementId);
    text += "' statement.";
    Warning("%s", text.c_str());
}

void Parser::Global_Setting_Warning()
{
    if (Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion < 300)
        return;
    std::string text = "'";
    text += Token.Token_String != nullptr ? Token.Token_String : "";
    text += "' should be in 'global_settings{...}' statement.";
    Possible_Error("%s", text.c_str());
}

void Parser::Compatibility_Warning(const char* text)
{
    Warning("%s\n  Use of this syntax %s backwards compatable with earlier versions of Qelvyne.\n"
            "  The #version directive or +MV switch will not help.",
            text, "may not be");
}

// --------------------------------------------------------------------------
// Exceptions escaping the task

void Parser::Report_Task_Exception(qel_base::Exception& exception)
{
    if (exception.frontendnotified(true))
        return;
    const char* text = exception.what();
    Possible_Error("%s", text != nullptr && text[0] != '\0' ? text : "Unknown exception");
}

// --------------------------------------------------------------------------
// The #debug stream

void Parser::Debug_Output(const char* format, ...)
{
    FORMAT_VARIABLE_ARGUMENTS(text, format);
    Debug_Stream.PutText(text);
}

Parser::DebugTextStreamBuffer::DebugTextStreamBuffer(QELMSAddress backend, QELMSAddress frontend, std::int32_t sceneId)
    : qel_base::TextStreamBuffer(qel_base::TextStreamBuffer::kDefaultBufferSize, 160), mBackendAddress(backend),
      mFrontendAddress(frontend), mSceneId(sceneId)
{
}

Parser::DebugTextStreamBuffer::~DebugTextStreamBuffer() = default;

void Parser::DebugTextStreamBuffer::EmitLine(const char* text, std::size_t length)
{
    // One message per line, of at most 255 characters.
    char line[256];
    const std::size_t n = length < sizeof(line) - 1 ? length : sizeof(line) - 1;
    std::memcpy(line, text, n);
    line[n] = '\0';

    QELMS_Message message(objclass::ControlData, msgclass::SceneOutput, msgid::Debug);
    message.SetString(msgkey::ErrorText, line);
    message.SetInt(msgkey::SceneId, mSceneId);
    message.SetSourceAddress(mBackendAddress);
    message.SetDestinationAddress(mFrontendAddress);
    QELMS_SendMessage(nullptr, message, nullptr, 1);
}

void Parser::DebugTextStreamBuffer::EmitText(const char*, std::size_t) {}

#undef FORMAT_VARIABLE_ARGUMENTS

} // namespace qel
