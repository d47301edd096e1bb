// Formatting, level filtering and sending of the task messages.
#include "backend/control/messagefactory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qelms/messagecatalogue.h"
#include "qelms/qelmscpp.h"

namespace qel
{

const MessageFactory::Kind MessageFactory::kErrorKind{msgid::Error, {"", " Error: "}, msgkey::ErrorFlag, 0};
const MessageFactory::Kind MessageFactory::kPossibleErrorKind{msgid::PossibleError, {"Possible ", " Error: "},
                                                              msgkey::ErrorFlag, 0};

MessageFactory::MessageFactory(unsigned int warningLevel, const char* name, QELMSAddress sourceAddress,
                               QELMSAddress destinationAddress, std::int32_t sceneId, std::int32_t viewId)
    : mWarningLevel(warningLevel), mName(name != nullptr ? name : ""), mSourceAddress(sourceAddress),
      mDestinationAddress(destinationAddress), mSceneId(sceneId), mViewId(viewId)
{
}

void MessageFactory::CleanNewlines(char* text)
{
    for (char* p = std::strchr(text, '\n'); p != nullptr; p = std::strchr(p + 1, '\n'))
        *p = ' ';
}

void MessageFactory::FormatText(char* text, const Prefix& prefix, const char* format, va_list arguments) const
{
    const std::size_t size = kMaxTextLength + 1;
    // The name is an argument of the prefix, the caller's text follows it;
    // neither is ever used as a format of its own.
    int used = std::snprintf(text, size, "%s%s%s", prefix.before, mName, prefix.after);
    if (used < 0)
        used = 0;
    const std::size_t length = std::min(static_cast<std::size_t>(used), kMaxTextLength);
    text[length] = '\0';
    if (length < kMaxTextLength && format != nullptr)
        std::vsnprintf(text + length, size - length, format, arguments);
    CleanNewlines(text);
}

void MessageFactory::Send(const Kind& kind, const char* text, PositionMode mode, const qel_base::UCS2String& file,
                          std::int64_t line, std::int64_t column, std::int64_t position) const
{
    QELMS_Message message(objclass::ControlData, mViewId != 0 ? msgclass::ViewOutput : msgclass::SceneOutput,
                          kind.identifier);
    if (mViewId != 0)
        message.SetInt(msgkey::ViewId, mViewId);
    else
        message.SetInt(msgkey::SceneId, mSceneId);
    message.SetString(msgkey::ErrorText, text);
    message.SetInt(kind.levelKey, kind.level);
    if (mode != NoPosition)
    {
        if (!file.empty())
            message.SetUCS2String(msgkey::FileName, file.c_str());
        const bool all = mode == FullPosition;
        if (all || line != -1)
            message.SetLong(msgkey::Line, line);
        if (all || column != -1)
            message.SetLong(msgkey::Column, column);
        if (all || position != -1)
            message.SetLong(msgkey::FilePosition, position);
    }
    message.SetSourceAddress(mSourceAddress);
    message.SetDestinationAddress(mDestinationAddress);
    QELMS_SendMessage(message);
}

void MessageFactory::SendFormatted(const Kind& kind, PositionMode mode, const qel_base::UCS2String& file,
                                   std::int64_t line, std::int64_t column, std::int64_t position, const char* format,
                                   va_list arguments) const
{
    char text[kMaxTextLength + 1];
    FormatText(text, kind.prefix, format, arguments);
    Send(kind, text, mode, file, line, column, position);
}

MessageFactory::Kind MessageFactory::WarningKind(unsigned int level)
{
    return Kind{msgid::Warning, {"", " Warning: "}, msgkey::WarningMessageLevel, static_cast<std::int32_t>(level)};
}

void MessageFactory::ThrowNotified(const qel_base::Exception& e)
{
    qel_base::Exception reported(e);
    reported.frontendnotified(true);
    throw reported;
}

void MessageFactory::SendWarning(unsigned int level, const char* format, ...)
{
    if (level > mWarningLevel)
        return;
    va_list arguments;
    va_start(arguments, format);
    SendFormatted(WarningKind(level), NoPosition, qel_base::UCS2String(), -1, -1, -1, format, arguments);
    va_end(arguments);
}

void MessageFactory::SendWarning(unsigned int level, const qel_base::UCS2String& file, std::int64_t line,
                                 std::int64_t column, std::int64_t position, const char* format, ...)
{
    if (level > mWarningLevel)
        return;
    va_list arguments;
    va_start(arguments, format);
    SendFormatted(WarningKind(level), FullPosition, file, line, column, position, format, arguments);
    va_end(arguments);
}

void MessageFactory::SendPossibleError(const char* format, ...)
{
    if (mWarningLevel == 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    SendFormatted(kPossibleErrorKind, NoPosition, qel_base::UCS2String(), -1, -1, -1, format, arguments);
    va_end(arguments);
}

void MessageFactory::SendPossibleError(const qel_base::UCS2String& file, std::int64_t line, std::int64_t column,
                                       std::int64_t position, const char* format, ...)
{
    if (mWarningLevel == 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    SendFormatted(kPossibleErrorKind, FullPosition, file, line, column, position, format, arguments);
    va_end(arguments);
}

std::string MessageFactory::BuildAndSendError(const char* format, va_list arguments, const qel_base::UCS2String& file,
                                              std::int64_t line, std::int64_t column, std::int64_t position)
{
    char text[kMaxTextLength + 1];
    FormatText(text, kErrorKind.prefix, format, arguments);
    Send(kErrorKind, text, GivenPosition, file, line, column, position);
    return text;
}

void MessageFactory::RaiseError(const qel_base::Exception& e, const char* format, ...)
{
    if (e.frontendnotified())
        throw e;
    va_list arguments;
    va_start(arguments, format);
    SendFormatted(kErrorKind, GivenPosition, qel_base::UCS2String(), -1, -1, -1, format, arguments);
    va_end(arguments);
    ThrowNotified(e);
}

void MessageFactory::RaiseError(const qel_base::Exception& e, const qel_base::UCS2String& file, std::int64_t line,
                                std::int64_t column, std::int64_t position, const char* format, ...)
{
    if (e.frontendnotified())
        throw e;
    va_list arguments;
    va_start(arguments, format);
    SendFormatted(kErrorKind, GivenPosition, file, line, column, position, format, arguments);
    va_end(arguments);
    ThrowNotified(e);
}

MessageFactory::Prefix MessageFactory::PrefixOfKind(int kind)
{
    switch (kind)
    {
    case DebugInfo:
        return {"", " Debug Info: "};
    case Info:
        return {"", " Info: "};
    default:
        return {"", " Warning: "};
    }
}

void MessageFactory::SendByKind(int kind, const char* format, ...)
{
    if (mWarningLevel == 0)
        return;
    const Kind message{msgid::Warning, PrefixOfKind(kind), msgkey::WarningMessageLevel, 1};
    va_list arguments;
    va_start(arguments, format);
    SendFormatted(message, NoPosition, qel_base::UCS2String(), -1, -1, -1, format, arguments);
    va_end(arguments);
}

void MessageFactory::SendByKind(int kind, const qel_base::UCS2String& file, std::int64_t line, std::int64_t column,
                                std::int64_t position, const char* format, ...)
{
    if (mWarningLevel == 0)
        return;
    const Kind message{msgid::Warning, PrefixOfKind(kind), msgkey::WarningMessageLevel, 1};
    va_list arguments;
    va_start(arguments, format);
    SendFormatted(message, FullPosition, file, line, column, position, format, arguments);
    va_end(arguments);
}

} // namespace qel
