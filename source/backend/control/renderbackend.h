// The render back end: the one receiver of the front end's control messages
// on the back-end main thread. It keeps the registry of scenes and views,
// hands out their ids, accepts control messages only from the connected
// front end, forwards the work to the scenes and views and answers or
// reports every failure with an error code and its text.
//
// Beside the handlers it holds the process-wide back-end context and the
// small senders through which every part of the back end reaches the front
// end: failure reports at the control, scene and view level, progress
// wrappers, and the file look-up and file notice of the parser. The failure
// and progress senders only build a message and send it through the
// back-end context without waiting, so they may be called from any thread:
// the back-end main thread, the scene and view control threads and the task
// threads. The file senders go through the calling task's own context.
#ifndef QEL_BACKEND_CONTROL_RENDERBACKEND_H
#define QEL_BACKEND_CONTROL_RENDERBACKEND_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend/control/scene.h"
#include "base/exception.h"
#include "base/stringutilities.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"
#include "qelms/qelmsreceiver.h"

namespace qel
{

class Scene;
class View;

class RenderBackend : public QELMS_MessageReceiver
{
public:
    /// Whether a sender is the connected front end.
    typedef std::function<bool(QELMSAddress)> AddressCheck;

    /// Made on the back-end main thread right after its context opened: the
    /// context becomes the back-end context and the thirteen control
    /// handlers are installed on it. Every scene it makes parses with a task
    /// of the parser factory.
    RenderBackend(QELMSContext* context, AddressCheck addressCheck, ParserTaskFactory parserFactory);
    /// Releases the views and scenes (which stop and join their threads) and
    /// clears the back-end context.
    ~RenderBackend() override;

    // ---- Control handlers (back-end main thread only)

    void CreateScene(QELMS_Message& message, QELMS_Message& result, int mode);
    void CloseScene(QELMS_Message& message, QELMS_Message& result, int mode);
    void CreateView(QELMS_Message& message, QELMS_Message& result, int mode);
    void CloseView(QELMS_Message& message, QELMS_Message& result, int mode);
    /// Never answered; failures go out as 'SOut'/'Fail' or 'BCtr'/'Fail'.
    void StartParser(QELMS_Message& message, QELMS_Message& result, int mode);
    void StopParser(QELMS_Message& message, QELMS_Message& result, int mode);
    void PauseParser(QELMS_Message& message, QELMS_Message& result, int mode);
    void ResumeParser(QELMS_Message& message, QELMS_Message& result, int mode);
    /// Never answered; failures go out as 'VOut'/'Fail' or 'BCtr'/'Fail'.
    void StartRender(QELMS_Message& message, QELMS_Message& result, int mode);
    void StopRender(QELMS_Message& message, QELMS_Message& result, int mode);
    void PauseRender(QELMS_Message& message, QELMS_Message& result, int mode);
    void ResumeRender(QELMS_Message& message, QELMS_Message& result, int mode);
    /// The back end reads no file for the front end: -24 for the connected
    /// front end, -18 for anyone else.
    void RefuseReadFile(QELMS_Message& message, QELMS_Message& result, int mode);

    // ---- The process-wide back-end context and its senders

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

    /// Asks the front end which of the candidate names exists ('FAcc'/'FinF'
    /// with 'RFil' and 'ScId') and waits for the answer; the name found, or
    /// empty. `context` is the calling thread's own context. An answer that
    /// does not come in time throws (-20).
    static qel_base::UCS2String RequestFindFile(QELMSContext* context, std::int32_t sceneId,
                                                QELMSAddress frontendAddress,
                                                const std::vector<qel_base::UCS2String>& candidates);
    /// Tells the front end of a file the scene created ('FAcc'/'CreF' with
    /// 'CFil' and 'ScId'), without waiting.
    static void NotifyFileCreated(QELMSContext* context, std::int32_t sceneId, QELMSAddress frontendAddress,
                                  const qel_base::UCS2String& name);

private:
    /// Sends through the back-end context without waiting. These senders are
    /// the last resort of failure reporting, so a failed send is dropped.
    static void SendQuietly(QELMS_Message& message, QELMSAddress frontendAddress);

    /// The result becomes a message of its own class with identifier 'Done'
    /// (what was stored in it stays).
    static void AnswerDone(QELMS_Message& message, QELMS_Message& result);
    /// Identifier 'Fail' with 'ETxt' alone; with an exception's code (-24
    /// when it has none) and text; with a code and its fixed text.
    static void AnswerFail(QELMS_Message& message, QELMS_Message& result, const std::string& text);
    static void AnswerFail(QELMS_Message& message, QELMS_Message& result, const qel_base::Exception& e);
    static void AnswerFail(QELMS_Message& message, QELMS_Message& result, int code);
    /// Answers -18 and returns false when the sender is not the connected
    /// front end.
    bool CheckFrontendAddress(QELMS_Message& message, QELMS_Message& result);

    /// The frame of every answering handler: the sender check, then `work`
    /// with every error turned into the answer.
    void Answering(QELMS_Message& message, QELMS_Message& result, const std::function<void()>& work);
    /// The frame of the two start handlers: `work` gets the sender's address
    /// and the id read from `idKey`; a qel_base::Exception goes out by
    /// `report`, anything else as a control failure.
    void Starting(QELMS_Message& message, QELMSType idKey, const std::function<void(QELMSAddress, std::int32_t)>& work,
                  const std::function<void(std::int32_t, QELMSAddress, const qel_base::Exception&)>& report);

    std::shared_ptr<Scene> FindScene(std::int32_t sceneId) const;
    std::shared_ptr<View> FindView(std::int32_t viewId) const;

    QELMSContext* mContext;
    AddressCheck mAddressCheck;
    ParserTaskFactory mParserFactory;
    std::int32_t mSceneCounter;
    std::int32_t mViewCounter;
    std::map<std::int32_t, std::shared_ptr<Scene>> mScenes;
    std::map<std::int32_t, std::shared_ptr<View>> mViews;
    std::map<std::int32_t, std::set<std::int32_t>> mSceneViews;
    std::map<std::int32_t, std::int32_t> mViewScene;
};

} // namespace qel

#endif
