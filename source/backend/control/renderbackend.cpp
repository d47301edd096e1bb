// The back-end context and the failure and progress senders of the render
// back end.
#include "backend/control/renderbackend.h"

#include <atomic>

#include "backend/control/messagecatalogue.h"

namespace qel
{

namespace
{

/// Written by the back-end main thread, read by every thread that reports.
std::atomic<QELMSContext*> gBackendContext{nullptr};

/// 'ErrN' and 'ETxt' of a failure made from an exception.
void SetFailure(QELMS_Message& message, const qel_base::Exception& e)
{
    message.SetInt(msgkey::ErrorNumber, e.code(qel_base::ErrCannotHandleRequest));
    const char* text = e.what();
    message.SetString(msgkey::ErrorText, (text != nullptr && text[0] != '\0') ? text : "Unknown exception");
}

/// 'ErrN' and 'ETxt' of a failure made from a code.
void SetFailure(QELMS_Message& message, int code)
{
    message.SetInt(msgkey::ErrorNumber, code);
    message.SetString(msgkey::ErrorText, qel_base::Exception::TextForCode(code).c_str());
}

} // namespace

void RenderBackend::SetContext(QELMSContext* context)
{
    gBackendContext.store(context);
}

QELMSContext* RenderBackend::GetContext()
{
    return gBackendContext.load();
}

void RenderBackend::SendQuietly(QELMS_Message& message, QELMSAddress frontendAddress)
{
    try
    {
        message.SetDestinationAddress(frontendAddress);
        QELMS_SendMessage(GetContext(), message, nullptr, 1);
    }
    catch (const qel_base::Exception&)
    {
    }
}

void RenderBackend::ReportViewFailure(std::int32_t viewId, QELMSAddress frontendAddress, const qel_base::Exception& e)
{
    QELMS_Message message(objclass::ResultData, msgclass::ViewOutput, msgid::Failed);
    message.SetInt(msgkey::ViewId, viewId);
    SetFailure(message, e);
    SendQuietly(message, frontendAddress);
}

void RenderBackend::ReportViewFailure(std::int32_t viewId, QELMSAddress frontendAddress, int code)
{
    QELMS_Message message(objclass::ResultData, msgclass::ViewOutput, msgid::Failed);
    message.SetInt(msgkey::ViewId, viewId);
    SetFailure(message, code);
    SendQuietly(message, frontendAddress);
}

void RenderBackend::ReportSceneFailure(std::int32_t sceneId, QELMSAddress frontendAddress, const qel_base::Exception& e)
{
    QELMS_Message message(objclass::ResultData, msgclass::SceneOutput, msgid::Failed);
    message.SetInt(msgkey::SceneId, sceneId);
    SetFailure(message, e);
    SendQuietly(message, frontendAddress);
}

void RenderBackend::ReportSceneFailure(std::int32_t sceneId, QELMSAddress frontendAddress, int code)
{
    QELMS_Message message(objclass::ResultData, msgclass::SceneOutput, msgid::Failed);
    message.SetInt(msgkey::SceneId, sceneId);
    SetFailure(message, code);
    SendQuietly(message, frontendAddress);
}

void RenderBackend::ReportControlFailure(QELMSAddress frontendAddress, const qel_base::Exception& e)
{
    QELMS_Message message(objclass::ResultData, msgclass::BackendControl, msgid::Failed);
    SetFailure(message, e);
    SendQuietly(message, frontendAddress);
}

void RenderBackend::ReportControlFailure(QELMSAddress frontendAddress, const std::string& text)
{
    QELMS_Message message(objclass::ResultData, msgclass::BackendControl, msgid::Failed);
    message.SetString(msgkey::ErrorText, text.c_str());
    SendQuietly(message, frontendAddress);
}

void RenderBackend::ReportControlFailure(QELMSAddress frontendAddress)
{
    QELMS_Message message(objclass::ResultData, msgclass::BackendControl, msgid::Failed);
    SetFailure(message, qel_base::ErrOutOfMemory);
    SendQuietly(message, frontendAddress);
}

void RenderBackend::SendViewProgress(std::int32_t viewId, QELMSAddress frontendAddress, const QELMS_Object& progress)
{
    QELMS_Message message(progress, msgclass::ViewOutput, msgid::Progress);
    message.SetInt(msgkey::ViewId, viewId);
    SendQuietly(message, frontendAddress);
}

void RenderBackend::SendSceneProgress(std::int32_t sceneId, QELMSAddress frontendAddress, const QELMS_Object& progress)
{
    QELMS_Message message(progress, msgclass::SceneOutput, msgid::Progress);
    message.SetInt(msgkey::SceneId, sceneId);
    SendQuietly(message, frontendAddress);
}

} // namespace qel
