// Prints what the back end reports of a parse ('SOut' messages, and the
// options object the render front end hands over as 'POpt' when the parse
// starts). By message identifier it decides which console flag and which
// report file a message concerns, flushes the console and the report files
// in a fixed pattern, calls one overridable operation per kind with the
// console and the kind's console flag, and writes the kind's report into
// its report file and into the all-text report. The defaults print on the
// console; the session's handler overrides them.
#ifndef QEL_FRONTEND_PARSERMESSAGEHANDLER_H
#define QEL_FRONTEND_PARSERMESSAGEHANDLER_H

#include "frontend/messagehandlerrows.h"
#include "frontend/renderrecords.h"
#include "qelms/qelmscpp.h"

namespace qel_base
{
class TextStreamBuffer;
}

namespace qel_frontend
{

class Console;

class ParserMessageHandler
{
public:
    ParserMessageHandler();
    virtual ~ParserMessageHandler();

    /// Handles one message of the scene: 'POpt', 'PSta', 'Prog', 'Warn',
    /// 'ErrW', 'ErrF' and 'Dbug'; any other identifier only flushes.
    void HandleMessage(SceneEntry& scene, QELMSType identifier, QELMS_Object& message);

protected:
    /// With the flag: the parser and output option reports.
    virtual void HandleOptions(Console& console, QELMS_Object& message, bool flag);
    /// With the flag: the parse statistics and times.
    virtual void HandleStatistics(Console& console, QELMS_Object& message, bool flag);
    /// One progress line, whatever the flag (which is the scene's verbose
    /// setting).
    virtual void HandleProgress(Console& console, QELMS_Object& message, bool flag);
    virtual void HandleWarning(Console& console, QELMS_Object& message, bool flag);
    virtual void HandleError(Console& console, QELMS_Object& message, bool flag);
    virtual void HandleFatalError(Console& console, QELMS_Object& message, bool flag);
    /// With the flag: the message's text as one line.
    virtual void HandleDebugInfo(Console& console, QELMS_Object& message, bool flag);

private:
    typedef MessageHandlerRow<ParserMessageHandler> Row;
    static const Row kRows[];
};

} // namespace qel_frontend

#endif
