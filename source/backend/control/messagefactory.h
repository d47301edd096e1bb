// How a back-end task talks to the user: warnings, possible errors and fatal
// errors, each with the task's name in front ("Parse Warning: ...") and, when
// there is one, the position in the scene file, sent to the front end as an
// 'SOut' message (scene tasks, view id 0) or a 'VOut' message (render tasks).
// Warnings above the scene's warning level are dropped; with warning level 0
// only level-0 warnings and errors get through.
//
// A factory belongs to one task and is used on that task's thread. Its
// messages are sent without a context, with the source and destination
// addresses it was made with.
#ifndef QEL_BACKEND_CONTROL_MESSAGEFACTORY_H
#define QEL_BACKEND_CONTROL_MESSAGEFACTORY_H

#include <cstdarg>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "base/stringutilities.h"
#include "core/support/coremessenger.h"
#include "qelms/qelmsvalue.h"

namespace qel
{

class MessageFactory : public CoreMessenger
{
public:
    /// Longest text sent, terminator excluded; longer texts are cut.
    static constexpr std::size_t kMaxTextLength = 1023;

    /// `name` is the task name put in front of every text ("Parse",
    /// "Bounding", ...); it is not copied and must outlive the factory.
    MessageFactory(unsigned int warningLevel, const char* name, QELMSAddress sourceAddress,
                   QELMSAddress destinationAddress, std::int32_t sceneId, std::int32_t viewId);

    /// 'Warn' with the level; dropped, unformatted, when the level is above
    /// the factory's warning level.
    void SendWarning(unsigned int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// The same with a position: 'File' when the file is not empty, and
    /// 'Line', 'Colu' and 'FPos' always.
    void SendWarning(unsigned int level, const qel_base::UCS2String& file, std::int64_t line, std::int64_t column,
                     std::int64_t position, const char* format, ...) __attribute__((format(printf, 7, 8)));

    /// 'ErrW'; nothing is sent when the warning level is 0.
    void SendPossibleError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SendPossibleError(const qel_base::UCS2String& file, std::int64_t line, std::int64_t column,
                           std::int64_t position, const char* format, ...) __attribute__((format(printf, 6, 7)));

    /// Sends 'ErrF' (never dropped) and returns the text sent. An empty file
    /// and -1 for line, column or position leave that attribute out.
    std::string BuildAndSendError(const char* format, va_list arguments, const qel_base::UCS2String& file,
                                  std::int64_t line, std::int64_t column, std::int64_t position)
        __attribute__((format(printf, 2, 0)));

    /// Reports the error text as 'ErrF' and throws a copy of the exception
    /// marked as reported to the front end. An exception that was reported
    /// already is thrown again unchanged, and nothing is sent.
    [[noreturn]] void RaiseError(const qel_base::Exception& e, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    [[noreturn]] void RaiseError(const qel_base::Exception& e, const qel_base::UCS2String& file, std::int64_t line,
                                 std::int64_t column, std::int64_t position, const char* format, ...)
        __attribute__((format(printf, 7, 8)));

    /// Kinds 0 (debug information), 1 (information) and 2 (warning), each
    /// sent as a warning of level 1; nothing is sent when the warning level
    /// is 0.
    void SendByKind(int kind, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void SendByKind(int kind, const qel_base::UCS2String& file, std::int64_t line, std::int64_t column,
                    std::int64_t position, const char* format, ...) override __attribute__((format(printf, 7, 8)));

    /// Replaces every line feed of the text by a blank, in place.
    static void CleanNewlines(char* text);

    unsigned int GetWarningLevel() const { return mWarningLevel; }

private:
    /// The text in front of the factory's name and the text after it.
    struct Prefix
    {
        const char* before;
        const char* after;
    };
    /// What a message is: identifier, prefix, and the key and value of its
    /// level or error attribute.
    struct Kind
    {
        QELMSType identifier;
        Prefix prefix;
        QELMSType levelKey;
        std::int32_t level;
    };
    /// Which position attributes a message carries.
    enum PositionMode
    {
        NoPosition,
        FullPosition, ///< 'File' when given; line, column and position always
        GivenPosition ///< 'File' when given; line, column and position unless -1
    };

    /// Formats prefix and text into `text` (kMaxTextLength + 1 bytes).
    void FormatText(char* text, const Prefix& prefix, const char* format, va_list arguments) const
        __attribute__((format(printf, 4, 0)));
    void Send(const Kind& kind, const char* text, PositionMode mode, const qel_base::UCS2String& file,
              std::int64_t line, std::int64_t column, std::int64_t position) const;
    /// FormatText and Send: the one path of every formatted message.
    void SendFormatted(const Kind& kind, PositionMode mode, const qel_base::UCS2String& file, std::int64_t line,
                       std::int64_t column, std::int64_t position, const char* format, va_list arguments) const
        __attribute__((format(printf, 8, 0)));
    static Prefix PrefixOfKind(int kind);
    static Kind WarningKind(unsigned int level);
    /// Rethrows `e` marked as told to the front end.
    [[noreturn]] static void ThrowNotified(const qel_base::Exception& e);

    static const Kind kErrorKind;
    static const Kind kPossibleErrorKind;

    unsigned int mWarningLevel;
    const char* mName;
    QELMSAddress mSourceAddress;
    QELMSAddress mDestinationAddress;
    std::int32_t mSceneId;
    std::int32_t mViewId;
};

} // namespace qel

#endif
