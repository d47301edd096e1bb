// What the render core sees of the back end's message factory: a way to send
// debug, information and warning texts to the front end, with or without a
// position in a scene file, without knowing how messages are built or sent.
#ifndef QEL_CORE_SUPPORT_COREMESSENGER_H
#define QEL_CORE_SUPPORT_COREMESSENGER_H

#include <cstdint>

#include "base/stringutilities.h"

namespace qel
{

class CoreMessenger
{
public:
    /// Kinds of SendByKind.
    enum Kind : int
    {
        DebugInfo = 0,
        Info = 1,
        Warning = 2
    };

    virtual ~CoreMessenger() = default;

    /// Sends a printf-style text of the given kind.
    virtual void SendByKind(int kind, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    /// The same with a position: the file (empty when none), line, column and
    /// byte offset in the file.
    virtual void SendByKind(int kind, const qel_base::UCS2String& file, std::int64_t line, std::int64_t column,
                            std::int64_t position, const char* format, ...) __attribute__((format(printf, 7, 8))) = 0;
};

} // namespace qel

#endif
