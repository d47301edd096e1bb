// The render back end: the registry of scenes and views, the control
// handlers with their answers, the back-end context and the failure,
// progress and file senders.
#include "backend/control/renderbackend.h"

#include <atomic>
#include <new>
#include <stdexcept>

#include "qelms/messagecatalogue.h"
#include "backend/control/scene.h"
#include "backend/control/view.h"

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

// --------------------------------------------------------------------------
// Construction and the registry

namespace
{

/// Whether the handler was given a result to answer with (a waiting sender).
bool HasResult(const QELMS_Message& result)
{
    return result.GetValueType() == kQELMSTypeObject || result.GetValueType() == kQELMSTypeResult;
}

void SetAnswerInt(QELMS_Message& result, QELMSType key, std::int32_t value)
{
    if (HasResult(result))
        result.SetInt(key, value);
}

const char* const kUnknownFailure = "An unknown error occured in the backend.";

} // namespace

RenderBackend::RenderBackend(QELMSContext* context, AddressCheck addressCheck, ParserTaskFactory parserFactory)
    : QELMS_MessageReceiver(context), mContext(context), mAddressCheck(std::move(addressCheck)),
      mParserFactory(std::move(parserFactory)), mSceneCounter(0), mViewCounter(0)
{
    typedef QELMS_MessageReceiver::MemberHandlerOO<RenderBackend> Handler;
    const struct
    {
        QELMSType messageClass;
        QELMSType identifier;
        Handler::MemberHandler member;
    } handlers[] = {
        {msgclass::BackendControl, msgid::CreateScene, &RenderBackend::CreateScene},
        {msgclass::BackendControl, msgid::CloseScene, &RenderBackend::CloseScene},
        {msgclass::SceneControl, msgid::CreateView, &RenderBackend::CreateView},
        {msgclass::SceneControl, msgid::CloseView, &RenderBackend::CloseView},
        {msgclass::SceneControl, msgid::StartParser, &RenderBackend::StartParser},
        {msgclass::SceneControl, msgid::StopParser, &RenderBackend::StopParser},
        {msgclass::SceneControl, msgid::PauseParser, &RenderBackend::PauseParser},
        {msgclass::SceneControl, msgid::ResumeParser, &RenderBackend::ResumeParser},
        {msgclass::ViewControl, msgid::StartRender, &RenderBackend::StartRender},
        {msgclass::ViewControl, msgid::StopRender, &RenderBackend::StopRender},
        {msgclass::ViewControl, msgid::PauseRender, &RenderBackend::PauseRender},
        {msgclass::ViewControl, msgid::ResumeRender, &RenderBackend::ResumeRender},
        {msgclass::FileAccess, msgid::ReadFile, &RenderBackend::RefuseReadFile},
    };
    for (const auto& entry : handlers)
        AddNodeFront(entry.messageClass, entry.identifier, new Handler(entry.member, this));
    SetContext(context);
}

RenderBackend::~RenderBackend()
{
    // Views first: each stops and joins its threads, then the scenes.
    mViewScene.clear();
    mSceneViews.clear();
    mViews.clear();
    mScenes.clear();
    if (GetContext() == mContext)
        SetContext(nullptr);
}

std::shared_ptr<Scene> RenderBackend::FindScene(std::int32_t sceneId) const
{
    const auto found = mScenes.find(sceneId);
    if (found == mScenes.end())
        throw QEL_EXCEPTION("qel::RenderBackend::FindScene", qel_base::ErrInvalidIdentifier);
    return found->second;
}

std::shared_ptr<View> RenderBackend::FindView(std::int32_t viewId) const
{
    const auto found = mViews.find(viewId);
    if (found == mViews.end())
        throw QEL_EXCEPTION("qel::RenderBackend::FindView", qel_base::ErrInvalidIdentifier);
    return found->second;
}

// --------------------------------------------------------------------------
// Answers

void RenderBackend::AnswerDone(QELMS_Message& message, QELMS_Message& result)
{
    if (!HasResult(result))
        return;
    const QELMSType messageClass =
        result.HasKey(kQELMSKeyMessageClass) ? result.GetType(kQELMSKeyMessageClass) : message.GetClass();
    const QELMS_Message answer(result, messageClass, msgid::Done);
    result = answer;
}

void RenderBackend::AnswerFail(QELMS_Message& message, QELMS_Message& result, const std::string& text)
{
    if (!HasResult(result))
        return;
    const QELMSType messageClass =
        result.HasKey(kQELMSKeyMessageClass) ? result.GetType(kQELMSKeyMessageClass) : message.GetClass();
    QELMS_Message answer(result, messageClass, msgid::Failed);
    answer.SetString(msgkey::ErrorText, text.c_str());
    result = answer;
}

void RenderBackend::AnswerFail(QELMS_Message& message, QELMS_Message& result, const qel_base::Exception& e)
{
    if (!HasResult(result))
        return;
    const char* text = e.what();
    AnswerFail(message, result, std::string((text != nullptr && text[0] != '\0') ? text : "Unknown exception"));
    result.SetInt(msgkey::ErrorNumber, e.code(qel_base::ErrCannotHandleRequest));
}

void RenderBackend::AnswerFail(QELMS_Message& message, QELMS_Message& result, int code)
{
    if (!HasResult(result))
        return;
    AnswerFail(message, result, qel_base::Exception::TextForCode(code));
    result.SetInt(msgkey::ErrorNumber, code);
}

bool RenderBackend::CheckFrontendAddress(QELMS_Message& message, QELMS_Message& result)
{
    QELMSAddress sender = 0;
    try
    {
        sender = message.GetSourceAddress();
    }
    catch (const qel_base::Exception&)
    {
        sender = 0;
    }
    if (mAddressCheck && mAddressCheck(sender))
        return true;
    AnswerFail(message, result, qel_base::ErrUnauthorised);
    return false;
}

void RenderBackend::Answering(QELMS_Message& message, QELMS_Message& result, const std::function<void()>& work)
{
    try
    {
        if (!CheckFrontendAddress(message, result))
            return;
        work();
    }
    catch (const qel_base::Exception& e)
    {
        AnswerFail(message, result, e);
    }
    catch (const std::bad_alloc&)
    {
        AnswerFail(message, result, qel_base::ErrOutOfMemory);
    }
    catch (const std::exception& e)
    {
        AnswerFail(message, result, std::string(e.what()));
    }
    catch (...)
    {
        AnswerFail(message, result, std::string(kUnknownFailure));
    }
}

void RenderBackend::Starting(QELMS_Message& message, QELMSType idKey,
                             const std::function<void(QELMSAddress, std::int32_t)>& work,
                             const std::function<void(std::int32_t, QELMSAddress, const qel_base::Exception&)>& report)
{
    QELMSAddress sender = 0;
    try
    {
        sender = message.GetSourceAddress();
        const std::int32_t id = message.GetInt(idKey);
        try
        {
            work(sender, id);
        }
        catch (const qel_base::Exception& e)
        {
            report(id, sender, e);
        }
    }
    catch (const qel_base::Exception& e)
    {
        ReportControlFailure(sender, e);
    }
    catch (const std::bad_alloc&)
    {
        ReportControlFailure(sender);
    }
    catch (const std::exception& e)
    {
        ReportControlFailure(sender, std::string(e.what()));
    }
    catch (...)
    {
        ReportControlFailure(sender, std::string(kUnknownFailure));
    }
}

// --------------------------------------------------------------------------
// Scenes

void RenderBackend::CreateScene(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  QELMSContext* const context = GetContext();
                  if (context == nullptr)
                      throw QEL_EXCEPTION("qel::RenderBackend::CreateScene", qel_base::ErrInvalidParameter);
                  QELMSAddress backendAddress = 0;
                  if (QELMS_GetContextAddress(&backendAddress, context) != 0)
                      throw QEL_EXCEPTION("qel::RenderBackend::CreateScene", qel_base::ErrInvalidContext);
                  std::shared_ptr<Scene> scene =
                      std::make_shared<Scene>(backendAddress, message.GetSourceAddress(), mSceneCounter + 1, mParserFactory);
                  const std::int32_t sceneId = ++mSceneCounter;
                  AnswerDone(message, result);
                  SetAnswerInt(result, msgkey::SceneId, sceneId);
                  mScenes[sceneId] = scene;
                  try
                  {
                      mSceneViews[sceneId].clear();
                  }
                  catch (...)
                  {
                      mScenes.erase(sceneId);
                      throw;
                  }
              });
}

void RenderBackend::CloseScene(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  const std::int32_t sceneId = message.GetInt(msgkey::SceneId);
                  FindScene(sceneId);
                  if (!mSceneViews[sceneId].empty())
                      throw QEL_EXCEPTION("qel::RenderBackend::CloseScene", qel_base::ErrNotNow);
                  // The scene goes with its last holder, which stops its tasks.
                  mScenes.erase(sceneId);
                  mSceneViews.erase(sceneId);
                  AnswerDone(message, result);
              });
}

void RenderBackend::StartParser(QELMS_Message& message, QELMS_Message&, int)
{
    Starting(
        message, msgkey::SceneId,
        [&](QELMSAddress sender, std::int32_t sceneId)
        {
            if (!mAddressCheck || !mAddressCheck(sender))
                throw QEL_EXCEPTION("qel::RenderBackend::StartParser", qel_base::ErrUnauthorised);
            FindScene(sceneId)->StartParser(message);
        },
        [](std::int32_t sceneId, QELMSAddress sender, const qel_base::Exception& e)
        { ReportSceneFailure(sceneId, sender, e); });
}

void RenderBackend::StopParser(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  std::shared_ptr<Scene> scene = FindScene(message.GetInt(msgkey::SceneId));
                  if (!scene->IsRunning() && !scene->IsPaused())
                      throw QEL_EXCEPTION("qel::RenderBackend::StopParser", qel_base::ErrNotNow);
                  scene->StopParser();
                  AnswerDone(message, result);
              });
}

void RenderBackend::PauseParser(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  std::shared_ptr<Scene> scene = FindScene(message.GetInt(msgkey::SceneId));
                  if (!scene->IsRunning() && !scene->IsPaused())
                      throw QEL_EXCEPTION("qel::RenderBackend::PauseParser", qel_base::ErrNotNow);
                  scene->PauseParser();
                  AnswerDone(message, result);
              });
}

void RenderBackend::ResumeParser(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  std::shared_ptr<Scene> scene = FindScene(message.GetInt(msgkey::SceneId));
                  if (!scene->IsRunning() && !scene->IsPaused())
                      throw QEL_EXCEPTION("qel::RenderBackend::ResumeParser", qel_base::ErrNotNow);
                  scene->ResumeParser();
                  AnswerDone(message, result);
              });
}

// --------------------------------------------------------------------------
// Views

void RenderBackend::CreateView(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  const std::int32_t sceneId = message.GetInt(msgkey::SceneId);
                  std::shared_ptr<Scene> scene = FindScene(sceneId);
                  const std::int32_t height = message.GetIntOrDefault(msgkey::Height, 120);
                  const std::int32_t width = message.GetIntOrDefault(msgkey::Width, 160);
                  if (width < 1 || height < 1)
                      throw QEL_EXCEPTION("qel::RenderBackend::CreateView", qel_base::ErrInvalidParameter,
                                          "Invalid image size: width and height must be at least 1");
                  std::shared_ptr<View> view = scene->NewView(unsigned(width), unsigned(height), mViewCounter + 1);
                  const std::int32_t viewId = ++mViewCounter;
                  AnswerDone(message, result);
                  SetAnswerInt(result, msgkey::ViewId, viewId);
                  mViews[viewId] = view;
                  try
                  {
                      mViewScene[viewId] = sceneId;
                  }
                  catch (...)
                  {
                      mViews.erase(viewId);
                      throw;
                  }
                  try
                  {
                      mSceneViews[sceneId].insert(viewId);
                  }
                  catch (...)
                  {
                      mViews.erase(viewId);
                      mViewScene.erase(viewId);
                      throw;
                  }
              });
}

void RenderBackend::CloseView(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  const std::int32_t viewId = message.GetInt(msgkey::ViewId);
                  FindView(viewId);
                  // The view goes with its last holder, which stops its tasks.
                  mViews.erase(viewId);
                  const auto scene = mViewScene.find(viewId);
                  if (scene != mViewScene.end())
                  {
                      try
                      {
                          mSceneViews[scene->second].erase(viewId);
                      }
                      catch (const qel_base::Exception&)
                      {
                      }
                      mViewScene.erase(scene);
                  }
                  AnswerDone(message, result);
              });
}

void RenderBackend::StartRender(QELMS_Message& message, QELMS_Message&, int)
{
    Starting(
        message, msgkey::ViewId,
        [&](QELMSAddress sender, std::int32_t viewId)
        {
            if (!mAddressCheck || !mAddressCheck(sender))
                throw QEL_EXCEPTION("qel::RenderBackend::StartRender", qel_base::ErrUnauthorised);
            std::shared_ptr<View> view = FindView(viewId);
            if (view->IsRunning())
                throw QEL_EXCEPTION("qel::RenderBackend::StartRender", qel_base::ErrNotNow);
            view->StartRender(message);
        },
        [](std::int32_t viewId, QELMSAddress sender, const qel_base::Exception& e)
        { ReportViewFailure(viewId, sender, e); });
}

void RenderBackend::StopRender(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  std::shared_ptr<View> view = FindView(message.GetInt(msgkey::ViewId));
                  if (!view->IsRunning() && !view->IsPaused())
                      throw QEL_EXCEPTION("qel::RenderBackend::StopRender", qel_base::ErrNotNow);
                  view->StopRender();
                  AnswerDone(message, result);
              });
}

void RenderBackend::PauseRender(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  std::shared_ptr<View> view = FindView(message.GetInt(msgkey::ViewId));
                  if (!view->IsRunning() && !view->IsPaused())
                      throw QEL_EXCEPTION("qel::RenderBackend::PauseRender", qel_base::ErrNotNow);
                  view->PauseRender();
                  AnswerDone(message, result);
              });
}

void RenderBackend::ResumeRender(QELMS_Message& message, QELMS_Message& result, int)
{
    Answering(message, result,
              [&]
              {
                  std::shared_ptr<View> view = FindView(message.GetInt(msgkey::ViewId));
                  if (!view->IsRunning() && !view->IsPaused())
                      throw QEL_EXCEPTION("qel::RenderBackend::ResumeRender", qel_base::ErrNotNow);
                  view->ResumeRender();
                  AnswerDone(message, result);
              });
}

void RenderBackend::RefuseReadFile(QELMS_Message& message, QELMS_Message& result, int)
{
    QELMSAddress sender = 0;
    try
    {
        sender = message.GetSourceAddress();
    }
    catch (const qel_base::Exception&)
    {
        sender = 0;
    }
    const bool connected = mAddressCheck && mAddressCheck(sender);
    AnswerFail(message, result, connected ? qel_base::ErrCannotHandleRequest : qel_base::ErrUnauthorised);
}

// --------------------------------------------------------------------------
// The back-end context and the senders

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

qel_base::UCS2String RenderBackend::RequestFindFile(QELMSContext* context, std::int32_t sceneId,
                                                    QELMSAddress frontendAddress,
                                                    const std::vector<qel_base::UCS2String>& candidates)
{
    QELMS_Message message(objclass::FileData, msgclass::FileAccess, msgid::FindFile);
    QELMS_List names;
    for (const qel_base::UCS2String& candidate : candidates)
    {
        QELMS_Attribute name(candidate);
        names.Append(name);
    }
    message.Set(msgkey::ReadFileName, names);
    message.SetInt(msgkey::SceneId, sceneId);
    message.SetDestinationAddress(frontendAddress);

    QELMS_Object answer(objclass::FileData);
    QELMS_SendMessage(context, message, &answer, 2);
    if (!answer.HasKey(msgkey::ReadFileName))
        return qel_base::UCS2String();
    return answer.GetUCS2String(msgkey::ReadFileName);
}

void RenderBackend::NotifyFileCreated(QELMSContext* context, std::int32_t sceneId, QELMSAddress frontendAddress,
                                      const qel_base::UCS2String& name)
{
    QELMS_Message message(objclass::FileData, msgclass::FileAccess, msgid::CreatedFile);
    message.SetUCS2String(msgkey::CreatedFileName, name.c_str());
    message.SetInt(msgkey::SceneId, sceneId);
    message.SetDestinationAddress(frontendAddress);
    QELMS_SendMessage(context, message, nullptr, 1);
}

} // namespace qel
