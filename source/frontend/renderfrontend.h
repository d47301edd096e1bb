// The render front end: the front end's half of the control protocol with
// the back end.
//
// RenderFrontendBase keeps the back ends it is connected to, sends every
// control message that creates, starts, pauses, resumes, stops and closes a
// scene or a view, keeps the front end's copy of each one's state, prepares
// a scene's file paths and report files, owns the render-state file
// operations, and receives every message a connected back end sends,
// handing it by message class to one of eight virtual operations. It holds
// no records itself: each operation takes the record it acts on.
//
// RenderFrontend, a template over the four message handler classes, owns the
// scene and view records, gives each scene a parser and a file message
// handler and each view a render and an image message handler, and lets its
// callers work with SceneId and ViewId only. For one frame a caller runs:
//
//     SceneId scene = frontend.CreateScene(backend, options, consoleCreator);
//     frontend.StartParser(scene, options);
//     ... until GetSceneState(scene) is 5 (ready) or 8 (failed) ...
//     ViewId view = frontend.CreateView(scene, options, imageProcessing, displayCreator);
//     frontend.StartRender(view, options);
//     ... until GetViewState(view) is 5 (rendered) or 7 (failed) ...
//     imageProcessing->WriteImage(options, frame, digits);
//     frontend.CloseView(view);
//     frontend.CloseScene(scene);
//
// Everything runs on the one thread that owns the message context; handlers
// run when that thread processes its context, also inside the waiting sends
// made here, so no lock guards the records.
#ifndef QEL_FRONTEND_RENDERFRONTEND_H
#define QEL_FRONTEND_RENDERFRONTEND_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/image.h"
#include "base/path.h"
#include "frontend/console.h"
#include "frontend/display.h"
#include "frontend/imageprocessing.h"
#include "frontend/renderrecords.h"
#include "frontend/renderstatewriter.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"
#include "qelms/qelmsreceiver.h"

namespace qel_frontend
{

/// Makes the console of a new scene (the caller's own kind of console).
typedef std::function<Console*()> ConsoleCreator;
/// Makes the preview display of a new view: width, height, gamma curve.
typedef std::function<Display*(unsigned int, unsigned int, qel_base::SharedGammaCurve)> DisplayCreator;

/// A render-state file whose header does not allow it to be continued
/// (cut short, not a render-state file, another version). The continued
/// render fails and the file stays; the failure is told once, as an error.
class RenderStateHeaderError : public qel_base::Exception
{
public:
    explicit RenderStateHeaderError(const qel_base::Exception& e) : qel_base::Exception(e) {}
};

class RenderFrontendBase : public QELMS_MessageReceiver
{
public:
    /// Sends through `context` and receives on it; the context belongs to
    /// the calling thread, which makes every later call.
    explicit RenderFrontendBase(QELMSContext* context);
    /// Sends nothing: disconnecting is the caller's step.
    ~RenderFrontendBase() override;

    /// Connects with a copy of `object` as 'BCtr'/'Info'; with a console,
    /// the back end's start-up information is printed on it.
    void ConnectToBackend(QELMSAddress backend, QELMS_Object& object, Console* console);
    /// Forgets the back end, then tells it with 'BCtr'/'Done'.
    void DisconnectFromBackend(QELMSAddress backend);
    bool IsConnected(QELMSAddress backend) const { return mBackends.count(backend) != 0; }

    /// Creates the scene in the back end and prepares the record: input and
    /// output folders (writing the output folder back as 'OPat'), report
    /// files and console flags, library paths. When the record cannot be
    /// prepared the scene is closed again in the back end.
    SceneId CreateScene(SceneEntry& scene, QELMSAddress backend, QELMS_Object& options);
    void CloseScene(SceneEntry& scene, SceneId id);
    void StartParser(SceneEntry& scene, SceneId id, QELMS_Object& options);
    void PauseParser(SceneEntry& scene, SceneId id);
    void ResumeParser(SceneEntry& scene, SceneId id);
    void StopParser(SceneEntry& scene, SceneId id);
    ViewId CreateView(SceneEntry& scene, SceneId id, QELMS_Object& options);
    void CloseView(ViewEntry& view, ViewId id);
    void StartRender(ViewEntry& view, ViewId id, QELMS_Object& options);
    void PauseRender(ViewEntry& view, ViewId id);
    void ResumeRender(ViewEntry& view, ViewId id);
    void StopRender(ViewEntry& view, ViewId id);

    /// Starts a new render-state file and leaves it open and locked in the
    /// view record; the output image of an earlier render of the same
    /// output is removed. A file that another render holds locked is left
    /// alone, and the view is marked as rendering without one.
    void NewBackup(QELMS_Object& options, ViewEntry& view, const qel_base::Path& outputPath);
    /// Replays an existing render-state file into the view's image and
    /// display, answers the first block number to render and the numbers to
    /// skip, and reopens the file for appending (or starts a new one when
    /// there is none). A file with a damaged or foreign header, or made for
    /// another image layout, is refused with an error that names it and
    /// says what to do, and is left as it is. A file that another render
    /// holds locked is not read: the view renders from the start without
    /// one.
    void ContinueBackup(QELMS_Object& options, ViewEntry& view, ViewId id, std::int32_t& serial,
                        std::vector<int>& skip, const qel_base::Path& outputPath);
    /// Sets the view record's render-state path.
    static void MakeStateFileName(QELMS_Object& options, ViewEntry& view, const qel_base::Path& outputPath);

    // The operations the back end's messages are handed to, by class.
    virtual std::shared_ptr<Console> GetConsole(SceneId id) = 0;
    virtual std::shared_ptr<qel_base::Image> GetImage(ViewId id) = 0;
    virtual std::shared_ptr<Display> GetDisplay(ViewId id) = 0;

protected:
    virtual void HandleParserMessage(SceneId id, QELMSType identifier, QELMS_Object& message) = 0;
    virtual void HandleFileMessage(SceneId id, QELMSType identifier, QELMS_Object& message, QELMS_Object& result) = 0;
    virtual void HandleRenderMessage(ViewId id, QELMSType identifier, QELMS_Object& message) = 0;
    virtual void HandleImageMessage(ViewId id, QELMSType identifier, QELMS_Object& message) = 0;
    virtual void HandleBackendFailure(const std::string& text, std::int32_t code) = 0;
    /// Whether the front end holds a record of the scene.
    virtual bool KnowsScene(SceneId id) const = 0;

    /// Removes the file when the name stands for exactly one file name of
    /// the system (no NUL, every unit a byte); true when it was removed.
    static bool RemoveFile(const qel_base::UCS2String& name);

    QELMSContext* mContext;
    std::set<QELMSAddress> mBackends;

private:
    /// The receive handler of every message class the back end sends.
    void HandleBackendMessage(QELMS_Message& message, QELMS_Message& result, int mode);
    /// Sends and waits for the answer.
    QELMS_Message Request(QELMSAddress destination, QELMS_Message& message);
    /// Sends without waiting.
    void Post(QELMSAddress destination, QELMS_Message& message);

    /// The scene or view a pause, resume or stop goes to, with the message
    /// class and id key of its controls.
    struct ControlTarget
    {
        QELMSAddress address;
        QELMSType messageClass;
        QELMSType idKey;
        std::int32_t id;
    };
    static ControlTarget SceneTarget(SceneId id);
    static ControlTarget ViewTarget(ViewId id);
    /// Sends the control `identifier` and accepts the answer as a pause,
    /// resume or stop does.
    void SendPauseResumeStop(const ControlTarget& target, QELMSType identifier, const char* function);
    /// `state` must be `from`; it becomes `to` once the back end agrees.
    void PauseOrResume(const ControlTarget& target, QELMSType identifier, std::int32_t& state, std::int32_t from,
                       std::int32_t to, const char* function);
    /// `state` must be one of `allowed`; it is `stopping` while the request
    /// is out and goes back when the back end refuses, unless the work's
    /// own end came in meanwhile.
    void Stop(const ControlTarget& target, QELMSType identifier, std::int32_t& state,
              std::initializer_list<std::int32_t> allowed, std::int32_t stopping, const char* function);
};

/// The readable name of a type, for the names of the template's operations.
std::string FrontendTypeName(const std::type_info& type);

template <class ParserHandler, class FileHandler, class RenderHandler, class ImageHandler>
class RenderFrontend : public RenderFrontendBase
{
public:
    explicit RenderFrontend(QELMSContext* context) : RenderFrontendBase(context) {}
    ~RenderFrontend() override = default;

    SceneId CreateScene(QELMSAddress backend, QELMS_Object& options, const ConsoleCreator& createConsole);
    /// Closes the scene's views first, then the scene.
    void CloseScene(SceneId id);
    std::int32_t GetSceneState(SceneId id) const;
    void StartParser(SceneId id, QELMS_Object& options);
    ViewId CreateView(SceneId id, QELMS_Object& options, const std::shared_ptr<ImageProcessing>& imageProcessing,
                      const DisplayCreator& createDisplay);
    void CloseView(ViewId id);
    std::int32_t GetViewState(ViewId id) const;
    /// Starts a new render-state file, or continues from the existing one
    /// when 'ConT' is set, then starts the render and prints its options.
    void StartRender(ViewId id, QELMS_Object& options);
    /// Closes and deletes the view's render-state file once its render is
    /// done and its image written (or not wanted). A render that fails, is
    /// stopped or whose image cannot be written keeps the file for +C.
    void DiscardRenderState(ViewId id);

    /// Pausing, resuming and stopping by id; false for an unknown id.
    bool PauseParser(SceneId id);
    bool ResumeParser(SceneId id);
    bool StopParser(SceneId id);
    bool PauseRender(ViewId id);
    bool ResumeRender(ViewId id);
    bool StopRender(ViewId id);

    std::shared_ptr<Console> GetConsole(SceneId id) override;
    std::shared_ptr<qel_base::Image> GetImage(ViewId id) override;
    std::shared_ptr<Display> GetDisplay(ViewId id) override;

protected:
    void HandleParserMessage(SceneId id, QELMSType identifier, QELMS_Object& message) override;
    void HandleFileMessage(SceneId id, QELMSType identifier, QELMS_Object& message, QELMS_Object& result) override;
    void HandleRenderMessage(ViewId id, QELMSType identifier, QELMS_Object& message) override;
    void HandleImageMessage(ViewId id, QELMSType identifier, QELMS_Object& message) override;
    void HandleBackendFailure(const std::string&, std::int32_t) override {}
    bool KnowsScene(SceneId id) const override { return FindScene(id) != nullptr; }

private:
    struct SceneRecord
    {
        SceneEntry data;
        ParserHandler parserHandler;
        FileHandler fileHandler;
    };
    struct ViewRecord
    {
        ViewEntry data;
        RenderHandler renderHandler;
        ImageHandler imageHandler;
    };

    /// "qel_frontend::RenderFrontend<class P,class F,class R,class I>::operation"
    static const char* Name(const char* operation);
    SceneRecord* FindScene(SceneId id) const;
    ViewRecord* FindView(ViewId id) const;

    std::map<SceneId, std::unique_ptr<SceneRecord>> mScenes;
    std::map<ViewId, std::unique_ptr<ViewRecord>> mViews;
    std::map<SceneId, std::set<ViewId>> mSceneViews;
    std::map<ViewId, SceneId> mViewScene;
    /// The writer of the last closed view's deleted render-state file,
    /// which may still be closing it on its own thread: a view goes without
    /// waiting for that, and the next view that goes, or the front end's
    /// end, waits instead.
    std::shared_ptr<RenderStateWriter> mClosingRenderState;
};

// ---------------------------------------------------------------------------
// RenderFrontend

template <class P, class F, class R, class I> const char* RenderFrontend<P, F, R, I>::Name(const char* operation)
{
    // One text per operation and instantiation, kept for the program's life
    // because exceptions keep the pointer.
    static std::mutex mutex;
    static std::map<std::string, std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    static const std::string prefix = "qel_frontend::RenderFrontend<class " + FrontendTypeName(typeid(P)) +
                                      ",class " + FrontendTypeName(typeid(F)) + ",class " +
                                      FrontendTypeName(typeid(R)) + ",class " + FrontendTypeName(typeid(I)) + ">::";
    std::string& name = names[operation];
    if (name.empty())
        name = prefix + operation;
    return name.c_str();
}

template <class P, class F, class R, class I>
typename RenderFrontend<P, F, R, I>::SceneRecord* RenderFrontend<P, F, R, I>::FindScene(SceneId id) const
{
    const auto found = mScenes.find(id);
    return found == mScenes.end() ? nullptr : found->second.get();
}

template <class P, class F, class R, class I>
typename RenderFrontend<P, F, R, I>::ViewRecord* RenderFrontend<P, F, R, I>::FindView(ViewId id) const
{
    const auto found = mViews.find(id);
    return found == mViews.end() ? nullptr : found->second.get();
}

template <class P, class F, class R, class I>
SceneId RenderFrontend<P, F, R, I>::CreateScene(QELMSAddress backend, QELMS_Object& options,
                                                const ConsoleCreator& createConsole)
{
    std::unique_ptr<SceneRecord> record(new SceneRecord);
    record->data.state = kSceneInvalid;
    SceneId id;
    try
    {
        id = RenderFrontendBase::CreateScene(record->data, backend, options);
        record->data.console.reset(createConsole ? createConsole() : nullptr);
        SceneRecord* stored = record.get();
        mScenes[id] = std::move(record);
        mSceneViews[id];
        if (stored->data.console)
            stored->data.console->ClearLine();
        stored->data.state = kSceneCreated;
        return id;
    }
    catch (const qel_base::Exception&)
    {
        SceneRecord* failed = record ? record.get() : FindScene(id);
        try
        {
            if (failed != nullptr)
                RenderFrontendBase::CloseScene(failed->data, id);
        }
        catch (const qel_base::Exception&)
        {
            // The first failure is the one to report.
        }
        mScenes.erase(id);
        mSceneViews.erase(id);
        throw;
    }
}

template <class P, class F, class R, class I> void RenderFrontend<P, F, R, I>::CloseScene(SceneId id)
{
    SceneRecord* record = FindScene(id);
    if (record == nullptr)
        return;
    const std::int32_t state = record->data.state;
    if (state != kSceneCreated && state != kSceneReady && state != kSceneViewing && state != kSceneFailed)
        throw QEL_EXCEPTION(Name("CloseScene"), std::string("TODO"));
    // Views left behind are closed first, so that the scene can go (closing
    // the last one returns the scene to ready).
    const std::set<ViewId> views = mSceneViews[id];
    for (const ViewId& view : views)
        CloseView(view);
    record = FindScene(id);
    if (record == nullptr)
        return;
    if (record->data.state != kSceneCreated && record->data.state != kSceneReady &&
        record->data.state != kSceneFailed)
        throw QEL_EXCEPTION(Name("CloseScene"), std::string("TODO"));
    record->data.state = kSceneClosing;
    RenderFrontendBase::CloseScene(record->data, id);
    mScenes.erase(id);
    mSceneViews.erase(id);
}

template <class P, class F, class R, class I> std::int32_t RenderFrontend<P, F, R, I>::GetSceneState(SceneId id) const
{
    const SceneRecord* record = FindScene(id);
    return record == nullptr ? std::int32_t(kSceneUnknown) : record->data.state;
}

template <class P, class F, class R, class I>
void RenderFrontend<P, F, R, I>::StartParser(SceneId id, QELMS_Object& options)
{
    SceneRecord* record = FindScene(id);
    if (record == nullptr)
        return;
    RenderFrontendBase::StartParser(record->data, id, options);
    record->parserHandler.HandleMessage(record->data, qel::msgid::ParserOptions, options);
}

template <class P, class F, class R, class I>
ViewId RenderFrontend<P, F, R, I>::CreateView(SceneId sceneId, QELMS_Object& options,
                                              const std::shared_ptr<ImageProcessing>& imageProcessing,
                                              const DisplayCreator& createDisplay)
{
    SceneRecord* scene = FindScene(sceneId);
    if (scene == nullptr || scene->data.state != kSceneReady)
        throw QEL_EXCEPTION(Name("CreateView"), std::string("TODO"));

    std::unique_ptr<ViewRecord> record(new ViewRecord);
    record->data.state = kViewInvalid;
    ViewId viewId;
    try
    {
        const std::int32_t width = options.GetIntOrDefault(qel::msgkey::Width, 160);
        const std::int32_t height = options.GetIntOrDefault(qel::msgkey::Height, 120);

        // A version of 3.7 or later asked for by the options turns gamma
        // handling on for a scene that parsed without it.
        std::int32_t& handling = scene->data.gammaHandling;
        if (handling == 0 && options.HasKey(qel::msgkey::Version) && options.GetFloat(qel::msgkey::Version) >= 3.7f)
        {
            handling = 3;
            scene->data.workingGammaType = 1;
            scene->data.workingGamma = 1.0f;
            if (scene->data.console)
                scene->data.console->PrintLine(
                    std::string(78, '-') + "\n" +
                    "Warning: A version of 3.7 or greater was specified in an INI file or on the\n"
                    "command-line, but the scene finished parsing with a #version of 3.6x or\n"
                    "earlier and without assumed_gamma set. Output gamma correction is being turned\n"
                    "on as per the 3.7 default using an assumed_gamma default of 1.0,\n"
                    "rather than left off (which was the 3.6x and earlier default), because the INI\n"
                    "file or command-line specified version directive takes precedence.");
        }
        if (handling < 0 || handling > 3)
            throw QEL_EXCEPTION(Name("CreateView"), std::string("Unknown gamma handling mode in CreateView()"));

        const std::int32_t displayGammaType = options.GetIntOrDefault(qel::msgkey::DisplayGammaType, 3);
        const float displayGamma = options.GetFloatOrDefault(qel::msgkey::DisplayGamma, 2.2f);
        qel_base::SharedGammaCurve displayCurve;
        if (handling != 0)
        {
            options.SetInt(qel::msgkey::WorkingGammaType, scene->data.workingGammaType);
            options.SetFloat(qel::msgkey::WorkingGamma, scene->data.workingGamma);
            displayCurve = qel_base::TranscodingGammaCurve::Make(
                qel_base::MakeGammaCurve(scene->data.workingGammaType, scene->data.workingGamma),
                qel_base::MakeGammaCurve(displayGammaType, displayGamma));
        }
        else
        {
            options.SetInt(qel::msgkey::FileGammaType, displayGammaType);
            options.SetInt(qel::msgkey::WorkingGammaType, displayGammaType);
            options.SetFloat(qel::msgkey::FileGamma, displayGamma);
            options.SetFloat(qel::msgkey::WorkingGamma, displayGamma);
            displayCurve = qel_base::NeutralGammaCurve::Instance();
        }

        viewId = RenderFrontendBase::CreateView(scene->data, sceneId, options);

        if (options.GetBoolOrDefault(qel::msgkey::OutputToFile, true))
        {
            if (!imageProcessing)
                throw QEL_EXCEPTION(Name("CreateView"), qel_base::ErrNullPointer,
                                    "Internal error: output to file is set, but no ImageProcessing object supplied");
            std::shared_ptr<qel_base::Image> image = imageProcessing->GetImage();
            if (image)
            {
                if (std::int64_t(image->GetWidth()) != width || std::int64_t(image->GetHeight()) != height)
                    throw QEL_EXCEPTION(Name("CreateView"),
                                        std::string("Invalid partial rendered image. Image size does not match!"));
                record->data.image = image;
                record->data.outputRows = imageProcessing->BeginFrame(options);
            }
            else
                record->data.image.reset(
                    qel_base::Image::Create(unsigned(width), unsigned(height), qel_base::Image::RGBFTFloat));
        }
        if (options.GetBoolOrDefault(qel::msgkey::Display, true) && createDisplay)
            record->data.display.reset(createDisplay(unsigned(width), unsigned(height), displayCurve));

        ViewRecord* stored = record.get();
        mViews[viewId] = std::move(record);
        mViewScene[viewId] = sceneId;
        mSceneViews[sceneId].insert(viewId);
        if (stored->data.display)
            stored->data.display->Initialise();
        scene->data.state = kSceneViewing;
        stored->data.state = kViewCreated;
        return viewId;
    }
    catch (const qel_base::Exception&)
    {
        ViewRecord* failed = record ? record.get() : FindView(viewId);
        try
        {
            if (failed != nullptr)
                RenderFrontendBase::CloseView(failed->data, viewId);
        }
        catch (const qel_base::Exception&)
        {
        }
        mSceneViews[sceneId].erase(viewId);
        mViews.erase(viewId);
        mViewScene.erase(viewId);
        throw;
    }
}

template <class P, class F, class R, class I> void RenderFrontend<P, F, R, I>::CloseView(ViewId id)
{
    ViewRecord* record = FindView(id);
    if (record == nullptr)
        return;
    const std::int32_t state = record->data.state;
    if (state != kViewCreated && state != kViewRendered && state != kViewFailed)
        throw QEL_EXCEPTION(Name("CloseView"), std::string("TODO"));
    RenderFrontendBase::CloseView(record->data, id);
    if (record->data.closingRenderStateStream)
        mClosingRenderState = std::move(record->data.closingRenderStateStream);
    const SceneId sceneId = mViewScene[id];
    std::set<ViewId>& views = mSceneViews[sceneId];
    views.erase(id);
    if (views.empty())
        if (SceneRecord* scene = FindScene(sceneId))
            scene->data.state = kSceneReady;
    mViews.erase(id);
    mViewScene.erase(id);
}

template <class P, class F, class R, class I> std::int32_t RenderFrontend<P, F, R, I>::GetViewState(ViewId id) const
{
    const ViewRecord* record = FindView(id);
    return record == nullptr ? std::int32_t(kViewUnknown) : record->data.state;
}

template <class P, class F, class R, class I>
void RenderFrontend<P, F, R, I>::StartRender(ViewId id, QELMS_Object& options)
{
    ViewRecord* record = FindView(id);
    if (record == nullptr)
        return;
    ViewEntry& view = record->data;
    // The file of the render before is closed before a new one opens.
    view.closingRenderStateStream.reset();
    const qel_base::Path outputPath(options.GetUCS2StringOrDefault(qel::msgkey::OutputPath, ""));
    const qel_base::UCS2String outputName = options.GetUCS2StringOrDefault(qel::msgkey::OutputFileName, "");
    const std::string narrowName = qel_base::ConvertUCS2ToASCII(outputName);
    const bool toStandardStream = narrowName == "-" || narrowName == "stdout" || narrowName == "stderr";
    const bool backupGiven = options.HasKey(qel::msgkey::CreateContinueTraceLog);
    const bool backup = backupGiven ? options.GetBool(qel::msgkey::CreateContinueTraceLog)
                                    : options.GetBoolOrDefault(qel::msgkey::OutputToFile, true);
    bool backupDone = false;

    if (options.GetBoolOrDefault(qel::msgkey::ContinueTrace, false))
    {
        if (toStandardStream && !(backupGiven && !backup))
            throw QEL_EXCEPTION(Name("StartRender"), qel_base::ErrCannotHandleRequest,
                                "Cannot continue trace if output to STDOUT or STDERR is specified");
        if (!outputName.empty() && qel_base::Path(outputName).FileSize() >= 1)
            throw QEL_EXCEPTION(Name("StartRender"), qel_base::ErrImageAlreadyRendered);
        if (!(backupGiven && !backup))
        {
            std::int32_t serial = 0;
            std::vector<int> skip;
            // A state file that cannot be continued fails the render and is
            // kept: starting afresh would throw away what it holds.
            try
            {
                ContinueBackup(options, view, id, serial, skip, outputPath);
            }
            catch (...)
            {
                view.renderStateStream.reset();
                throw;
            }
            options.SetInt(qel::msgkey::PixelId, serial);
            if (!skip.empty())
                options.SetIntVector(qel::msgkey::SkipList, skip);
            backupDone = true;
        }
    }
    if (!backupDone && !toStandardStream && backup)
    {
        try
        {
            NewBackup(options, view, outputPath);
        }
        catch (...)
        {
            view.renderStateStream.reset();
            throw;
        }
    }
    if (view.renderStateBusy)
        if (SceneRecord* scene = FindScene(mViewScene[id]))
            if (scene->data.console)
                scene->data.console->PrintLine(
                    "Render state file '" + qel_base::ConvertUCS2ToASCII(view.renderStatePath.ToUCS2String()) +
                    "' is in use by another render: this render starts from the beginning and keeps no render "
                    "state.");
    RenderFrontendBase::StartRender(view, id, options);
    HandleRenderMessage(id, qel::msgid::RenderOptions, options);
}

template <class P, class F, class R, class I> void RenderFrontend<P, F, R, I>::DiscardRenderState(ViewId id)
{
    ViewRecord* record = FindView(id);
    if (record == nullptr || record->data.state != kViewRendered || !record->data.renderStateStream)
        return;
    ViewEntry& view = record->data;
    // Removed while still held, so that no other render can have taken the
    // file in between, and once every record is in it, so that no write
    // still on its way follows the removal.
    view.renderStateStream->Wait();
    RemoveFile(view.renderStatePath.ToUCS2String());
    // The close frees the deleted file's blocks; it runs on the writer's
    // thread while the frame ends.
    view.renderStateStream->CloseInBackground();
    view.closingRenderStateStream = std::move(view.renderStateStream);
}

template <class P, class F, class R, class I> bool RenderFrontend<P, F, R, I>::PauseParser(SceneId id)
{
    SceneRecord* record = FindScene(id);
    if (record != nullptr)
        RenderFrontendBase::PauseParser(record->data, id);
    return record != nullptr;
}

template <class P, class F, class R, class I> bool RenderFrontend<P, F, R, I>::ResumeParser(SceneId id)
{
    SceneRecord* record = FindScene(id);
    if (record != nullptr)
        RenderFrontendBase::ResumeParser(record->data, id);
    return record != nullptr;
}

template <class P, class F, class R, class I> bool RenderFrontend<P, F, R, I>::StopParser(SceneId id)
{
    SceneRecord* record = FindScene(id);
    if (record != nullptr)
        RenderFrontendBase::StopParser(record->data, id);
    return record != nullptr;
}

template <class P, class F, class R, class I> bool RenderFrontend<P, F, R, I>::PauseRender(ViewId id)
{
    ViewRecord* record = FindView(id);
    if (record != nullptr)
        RenderFrontendBase::PauseRender(record->data, id);
    return record != nullptr;
}

template <class P, class F, class R, class I> bool RenderFrontend<P, F, R, I>::ResumeRender(ViewId id)
{
    ViewRecord* record = FindView(id);
    if (record != nullptr)
        RenderFrontendBase::ResumeRender(record->data, id);
    return record != nullptr;
}

template <class P, class F, class R, class I> bool RenderFrontend<P, F, R, I>::StopRender(ViewId id)
{
    ViewRecord* record = FindView(id);
    if (record != nullptr)
        RenderFrontendBase::StopRender(record->data, id);
    return record != nullptr;
}

template <class P, class F, class R, class I> std::shared_ptr<Console> RenderFrontend<P, F, R, I>::GetConsole(SceneId id)
{
    SceneRecord* record = FindScene(id);
    return record == nullptr ? std::shared_ptr<Console>() : record->data.console;
}

template <class P, class F, class R, class I>
std::shared_ptr<qel_base::Image> RenderFrontend<P, F, R, I>::GetImage(ViewId id)
{
    ViewRecord* record = FindView(id);
    return record == nullptr ? std::shared_ptr<qel_base::Image>() : record->data.image;
}

template <class P, class F, class R, class I> std::shared_ptr<Display> RenderFrontend<P, F, R, I>::GetDisplay(ViewId id)
{
    ViewRecord* record = FindView(id);
    return record == nullptr ? std::shared_ptr<Display>() : record->data.display;
}

template <class P, class F, class R, class I>
void RenderFrontend<P, F, R, I>::HandleParserMessage(SceneId id, QELMSType identifier, QELMS_Object& message)
{
    SceneRecord* record = FindScene(id);
    if (record == nullptr)
        return;
    SceneEntry& scene = record->data;
    if (identifier == qel::msgid::Done)
    {
        scene.gammaHandling = message.GetIntOrDefault(qel::msgkey::LegacyGammaMode, 0);
        scene.workingGammaType = message.GetIntOrDefault(qel::msgkey::WorkingGammaType, 1);
        scene.workingGamma = message.GetFloatOrDefault(qel::msgkey::WorkingGamma, 1.0f);
        scene.state = kSceneReady;
    }
    else if (identifier == qel::msgid::Failed)
    {
        if (scene.console)
            scene.console->PrintLine("Fatal error in parser: " +
                                     message.GetStringOrDefault(qel::msgkey::ErrorText, "Unknown failure!"));
        scene.state = kSceneFailed;
    }
    else
        record->parserHandler.HandleMessage(scene, identifier, message);
}

template <class P, class F, class R, class I>
void RenderFrontend<P, F, R, I>::HandleFileMessage(SceneId id, QELMSType identifier, QELMS_Object& message,
                                                   QELMS_Object& result)
{
    if (SceneRecord* record = FindScene(id))
        record->fileHandler.HandleMessage(record->data, identifier, message, result);
}

template <class P, class F, class R, class I>
void RenderFrontend<P, F, R, I>::HandleRenderMessage(ViewId id, QELMSType identifier, QELMS_Object& message)
{
    ViewRecord* record = FindView(id);
    if (record == nullptr)
        return;
    SceneRecord* scene = FindScene(mViewScene[id]);
    if (scene == nullptr)
        return;
    ViewEntry& view = record->data;
    if (identifier == qel::msgid::Done)
    {
        // The state file stays (open and locked) until the image is
        // written: DiscardRenderState. It holds every final block once the
        // render counts as done.
        if (view.renderStateStream)
            view.renderStateStream->Wait();
        view.state = kViewRendered;
    }
    else if (identifier == qel::msgid::Failed)
    {
        if (scene->data.console)
            scene->data.console->PrintLine("Fatal error in renderer: " +
                                           message.GetStringOrDefault(qel::msgkey::ErrorText, "Unknown failure!"));
        view.state = kViewFailed;
        // The state file stays, ready for a continued render; letting go
        // of the stream waits until every record handed over is in it.
        view.renderStateStream.reset();
    }
    else
        record->renderHandler.HandleMessage(scene->data, view, identifier, message);
}

template <class P, class F, class R, class I>
void RenderFrontend<P, F, R, I>::HandleImageMessage(ViewId id, QELMSType identifier, QELMS_Object& message)
{
    ViewRecord* record = FindView(id);
    if (record == nullptr)
        return;
    // Once a stop has been asked for, the pixels still queued are dropped:
    // a huge render can have gigabytes of them waiting, and drawing and
    // saving them all would hold the stop back for as long as they took.
    // Blocks that were not saved are rendered again when the render is
    // continued.
    if (record->data.state == kViewStopping)
        return;
    SceneRecord* scene = FindScene(mViewScene[id]);
    if (scene == nullptr)
        return;
    record->imageHandler.HandleMessage(scene->data, record->data, identifier, message);
}

} // namespace qel_frontend

#endif
