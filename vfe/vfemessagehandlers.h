// The session's parser and render message handlers, with which the render
// front end is instantiated. They keep the base handlers' dispatch, flushing
// and report files and feed the session: progress counters and status
// lines, the failed flag, errors and warnings with their file positions,
// console text, and three render flags taken from the parse options.
//
// In console output mode (the console program's) errors, warnings and debug
// text are printed on the scene's console when the kind's console flag is
// set, progress still goes to the status queue, and the error and warning
// queues get nothing from here. With the mode off they go to the queues.
//
// QELMSMessageDetails reads the position and text of a warning or error out
// of a message.
#ifndef QEL_VFE_VFEMESSAGEHANDLERS_H
#define QEL_VFE_VFEMESSAGEHANDLERS_H

#include <cstdint>
#include <string>

#include "base/stringutilities.h"
#include "frontend/parsermessagehandler.h"
#include "frontend/rendermessagehandler.h"
#include "qelms/qelmscpp.h"

namespace vfe
{

class vfeSession;

/// The text and position of a warning or error message. A missing (or
/// unreadable) attribute leaves its field at the default.
class QELMSMessageDetails
{
public:
    explicit QELMSMessageDetails(QELMS_Object& message);
    virtual ~QELMSMessageDetails();

    std::string File;              ///< 'File' as narrow text
    qel_base::UCS2String UCS2File; ///< 'File'
    std::string Message;           ///< 'ETxt'
    int Line = 0;                  ///< 'Line'
    int Col = 0;                   ///< 'Colu' + 1, 0 when absent
    std::int64_t FilePos = -1;     ///< 'FPos'
};

class ParseWarningDetails : public QELMSMessageDetails
{
public:
    explicit ParseWarningDetails(QELMS_Object& message) : QELMSMessageDetails(message) {}
};

class ParseErrorDetails : public QELMSMessageDetails
{
public:
    explicit ParseErrorDetails(QELMS_Object& message) : QELMSMessageDetails(message) {}
};

class vfeParserMessageHandler : public qel_frontend::ParserMessageHandler
{
public:
    /// Takes the current session (throws when there is none).
    vfeParserMessageHandler();
    ~vfeParserMessageHandler() override;

protected:
    void HandleOptions(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleStatistics(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleProgress(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleWarning(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleError(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleFatalError(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleDebugInfo(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;

    vfeSession* m_Session;
};

class vfeRenderMessageHandler : public qel_frontend::RenderMessageHandler
{
public:
    /// Takes the current session (throws when there is none).
    vfeRenderMessageHandler();
    ~vfeRenderMessageHandler() override;

protected:
    void HandleOptions(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleStatistics(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleProgress(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleWarning(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleError(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;
    void HandleFatalError(qel_frontend::Console& console, QELMS_Object& message, bool flag) override;

    vfeSession* m_Session;
};

/// done * 100 / total truncated, 0 when the total is below 1.
int PercentOf(std::int64_t done, std::int64_t total);

} // namespace vfe

#endif
