// Prints what the back end reports of a render ('VOut' messages, and the
// options object the render front end hands over as 'ROpt' when the render
// starts): as the parser message handler does for a parse, by message
// identifier, with one overridable operation per kind. Render debug text is
// dropped.
#ifndef QEL_FRONTEND_RENDERMESSAGEHANDLER_H
#define QEL_FRONTEND_RENDERMESSAGEHANDLER_H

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

class RenderMessageHandler
{
public:
    RenderMessageHandler();
    virtual ~RenderMessageHandler();

    /// Handles one message of a view of the scene: 'ROpt', 'RSta', 'Prog',
    /// 'Warn', 'ErrW' and 'ErrF'; any other identifier only flushes. The
    /// view record is not read.
    void HandleMessage(SceneEntry& scene, ViewEntry& view, QELMSType identifier, QELMS_Object& message);

protected:
    virtual void HandleOptions(Console& console, QELMS_Object& message, bool flag);
    virtual void HandleStatistics(Console& console, QELMS_Object& message, bool flag);
    virtual void HandleProgress(Console& console, QELMS_Object& message, bool flag);
    virtual void HandleWarning(Console& console, QELMS_Object& message, bool flag);
    virtual void HandleError(Console& console, QELMS_Object& message, bool flag);
    virtual void HandleFatalError(Console& console, QELMS_Object& message, bool flag);

private:
    typedef MessageHandlerRow<RenderMessageHandler> Row;
    static const Row kRows[];
};

} // namespace qel_frontend

#endif
