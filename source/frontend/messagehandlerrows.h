// The row table shared by the parser and render message handlers: which
// operation handles a message identifier, which flag it gets and which
// reports it writes.
#ifndef QEL_FRONTEND_MESSAGEHANDLERROWS_H
#define QEL_FRONTEND_MESSAGEHANDLERROWS_H

#include <cstddef>

#include "frontend/renderrecords.h"
#include "qelms/qelmscpp.h"

namespace qel_base
{
class TextStreamBuffer;
}

namespace qel_frontend
{

class Console;

typedef void (*ReportWriter)(QELMS_Object&, qel_base::TextStreamBuffer&);

/// How one identifier is handled: the operation, which gets the scene's
/// verbose setting or the console flag of the report slot, and the writers
/// (none, one or two) of the slot's report.
template <class Handler> struct MessageHandlerRow
{
    QELMSType identifier;
    void (Handler::*operation)(Console&, QELMS_Object&, bool);
    bool verbose;
    int slot;
    ReportWriter first;
    ReportWriter second;
};

/// Writes the reports into the kind's report file and into the all-text
/// report, each when present.
void WriteReports(SceneEntry& scene, int slot, QELMS_Object& message, ReportWriter first, ReportWriter second);

/// Runs the row of the identifier, if any: the operation first (when there
/// is a console to print on), then the kind's report file, then the
/// all-text report.
template <class Handler, std::size_t N>
void DispatchMessageRow(Handler& handler, const MessageHandlerRow<Handler> (&rows)[N], SceneEntry& scene,
                        QELMSType identifier, QELMS_Object& message)
{
    Console* console = scene.console.get();
    for (const MessageHandlerRow<Handler>& row : rows)
    {
        if (row.identifier != identifier)
            continue;
        const bool flag = row.verbose ? scene.verbose : scene.consoleFlags[row.slot];
        if (console != nullptr)
            (handler.*row.operation)(*console, message, flag);
        if (row.first != nullptr)
            WriteReports(scene, row.slot, message, row.first, row.second);
        return;
    }
}

} // namespace qel_frontend

#endif
