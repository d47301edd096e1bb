// The render back end's side of the control protocol. So far: the
// process-wide back-end context and the small senders through which every
// part of the back end tells the front end of a failure (at the control,
// scene or view level) or of progress outside a task's own message factory.
//
// The senders only build a message and send it through the back-end context
// without waiting, so they may be called from any thread: the back-end main
// thread, the scene and view control threads and the task threads.
#ifndef QEL_BACKEND_CONTROL_RENDERBACKEND_H
#define QEL_BACKEND_CONTROL_RENDERBACKEND_H

#include <cstdint>
#include <string>

#include "base/exception.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"

namespace qel
{

class RenderBackend
{
public:
    /// The context through which the senders below send: the context of the
    /// back-end main thread, stored when the render back end is made there
    /// and cleared when it goes. Null until then.
    static void SetContext(QELMSContext* context);
    static QELMSContext* GetContext();

    /// 'VOut'/'Fail' with 'ViId', 'ErrN' and 'ETxt'. From an exception:
    /// its code, or -24 when it carries none, and its text ("Unknown
    /// exception" when empty); from a code: the code and its fixed text.
    static void ReportViewFailure(std::int32_t viewId, QELMSAddress frontendAddress, const qel_base::Exception& e);
    static void ReportViewFailure(std::int32_t viewId, QELMSAddress frontendAddress, int code);
    /// 'SOut'/'Fail' with 'ScId', 'ErrN' and 'ETxt', by the same rules.
    static void ReportSceneFailure(std::int32_t sceneId, QELMSAddress frontendAddress, const qel_base::Exception& e);
    static void ReportSceneFailure(std::int32_t sceneId, QELMSAddress frontendAddress, int code);
    /// 'BCtr'/'Fail': from an exception 'ErrN' and 'ETxt'; from a text
    /// 'ETxt' alone; the form without either reports an allocation failure
    /// (-2, "Out of memory.").
    static void ReportControlFailure(QELMSAddress frontendAddress, const qel_base::Exception& e);
    static void ReportControlFailure(QELMSAddress frontendAddress, const std::string& text);
    static void ReportControlFailure(QELMSAddress frontendAddress);

    /// The progress object ('RenP', 'PhoP', 'ParP' or 'BouP') becomes a
    /// 'VOut'/'Prog' or 'SOut'/'Prog' message of the same object class, with
    /// 'ViId' or 'ScId' added.
    static void SendViewProgress(std::int32_t viewId, QELMSAddress frontendAddress, const QELMS_Object& progress);
    static void SendSceneProgress(std::int32_t sceneId, QELMSAddress frontendAddress, const QELMS_Object& progress);

private:
    /// Sends through the back-end context without waiting. These senders are
    /// the last resort of failure reporting, so a failed send is dropped.
    static void SendQuietly(QELMS_Message& message, QELMSAddress frontendAddress);
};

} // namespace qel

#endif
