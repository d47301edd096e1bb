// The virtual front end's state machine: Start prepares a render, Process
// takes one step of it, Pause, Resume and Stop steer it.
#include "vfe/vfe.h"

#include "backend/qelvyn.h"
#include "base/exception.h"
#include "base/filewrite.h"
#include "base/path.h"
#include "frontend/animationprocessing.h"
#include "frontend/filemessagehandler.h"
#include "frontend/imagemessagehandler.h"
#include "frontend/imageprocessing.h"
#include "frontend/renderfrontend.h"
#include "qelms/messagecatalogue.h"
#include "vfe/platform/shelloutprocessing.h"
#include "vfe/vfeconsole.h"
#include "vfe/vfemessagehandlers.h"

namespace vfe
{

using qel_frontend::ShelloutProcessing;

namespace msgkey = qel::msgkey;

/// The render front end with the session's parser and render handlers.
class vfeRenderFrontend
    : public qel_frontend::RenderFrontend<vfeParserMessageHandler, qel_frontend::FileMessageHandler,
                                          vfeRenderMessageHandler, qel_frontend::ImageMessageHandler>
{
public:
    explicit vfeRenderFrontend(QELMSContext* context) : RenderFrontend(context) {}
};

namespace
{

void AppendDeclaration(QELMS_List& list, const char* identifier, float value)
{
    QELMS_Object declaration(kQELMSWildcard);
    declaration.SetString(msgkey::Identifier, identifier);
    declaration.SetFloat(msgkey::Value, value);
    list.Append(declaration);
}

void AppendDeclaration(QELMS_List& list, const char* identifier, const std::string& value)
{
    QELMS_Object declaration(kQELMSWildcard);
    declaration.SetString(msgkey::Identifier, identifier);
    declaration.SetString(msgkey::Value, value.c_str());
    list.Append(declaration);
}

/// The path of a name; "Invalid path." when it is not one.
qel_base::Path ParsePath(const qel_base::UCS2String& name)
{
    qel_base::Path path;
    path.ParsePathString(name);
    return path;
}

} // namespace

// The table is indexed by the numeric value of State, so its order must follow the enumeration: 0
// gives "Unknown state" and 15 gives "Done". The range test has to come before the lookup; a new
// state needs both a new entry here and a higher limit.
const char* VirtualFrontEnd::StateName(int state)
{
    static const char* const names[] = {"Unknown state",
                                        "Idle",
                                        "Starting",
                                        "Running pre-scene shellout",
                                        "Running pre-frame shellout",
                                        "Parsing",
                                        "Parse Paused",
                                        "Rendering",
                                        "Render Paused",
                                        "Running post-frame shellout",
                                        "Running post-scene shellout",
                                        "Paused after running shellout",
                                        "Stopping",
                                        "Stopped",
                                        "Failed",
                                        "Done"};
    if (state < 0 || state > 15)
        return "Invalid State";
    return names[state];
}

VirtualFrontEnd::VirtualFrontEnd(vfeSession& session, QELMS_Object& options)
    : m_RenderFrontend(new vfeRenderFrontend(session.GetWorkerContext())), m_BackendAddress(qel::GetBackendAddress()),
      m_State(kReady), m_UserData1(0), m_UserData2(0), m_Session(session), m_PlatformBase(session),
      m_PausedBetweenFrames(false), m_PausePending(false), m_PostPauseState(kReady), m_PostSceneRun(false)
{
    m_RenderFrontend->ConnectToBackend(m_BackendAddress, options, session.GetConsole().get());
}

// The image processing is released before the back end is told to disconnect. Nothing thrown by
// the disconnection may leave this destructor, because an exception escaping a destructor ends the
// program.
VirtualFrontEnd::~VirtualFrontEnd()
{
    m_ImageProcessing.reset();
    const QELMSAddress backend = m_BackendAddress;
    if (backend != 0)
    {
        try
        {
            m_RenderFrontend->DisconnectFromBackend(backend);
        }
        catch (...)
        {
            // The back end may be gone already; nothing is left to tell it.
        }
    }
    SetState(kUnknown);
}

std::shared_ptr<qel_frontend::Display> VirtualFrontEnd::GetDisplay()
{
    return m_RenderFrontend->GetDisplay(m_ViewId);
}

qel_frontend::Console* VirtualFrontEnd::CreateConsole()
{
    return new vfeConsole(&m_Session, m_Session.GetConsoleWidth());
}

qel_frontend::Display* VirtualFrontEnd::CreateDisplay(unsigned int width, unsigned int height,
                                                      qel_base::SharedGammaCurve gamma)
{
    return m_Session.CreateDisplay(width, height, std::move(gamma), false);
}

// The range comparison relies on the order of the State enumerators: inserting a state between
// kPreSceneShellout and kPostFrameShellout makes it pausable here as well. kPostShelloutPause lies
// outside that range and is named separately.
bool VirtualFrontEnd::IsPausable()
{
    const State state = GetState();
    return (state >= kPreSceneShellout && state <= kPostFrameShellout) || state == kPostShelloutPause;
}

// A running shell-out is not itself suspended, so during the three shell-out states a requested
// pause counts as paused from the moment Pause sets m_PausePending, although the state changes
// only when the shell-out has ended.
bool VirtualFrontEnd::IsPaused()
{
    switch (GetState())
    {
    case kPausedParsing:
    case kPausedRendering:
    case kPostShelloutPause:
        return true;
    case kPreSceneShellout:
    case kPreFrameShellout:
    case kPostFrameShellout:
        return m_PausePending;
    default:
        return false;
    }
}

// Works only from kReady and otherwise returns false with nothing touched. It may throw, for
// instance when the output file is refused; the state is then still kReady, since it changes only
// at the very end. The caller's options are modified: the built-in declarations are added to their
// Declare list.
bool VirtualFrontEnd::Start(QELMS_Object& options)
{
    if (GetState() != kReady)
        return false;
    m_Session.Reset(true);
    m_AnimationProcessing.reset();
    m_PausePending = false;
    m_PausedBetweenFrames = false;
    m_PostPauseState = kReady;
    m_PostSceneRun = false;
    m_SceneId = qel_frontend::SceneId();
    m_ViewId = qel_frontend::ViewId();

    const qel_base::Path input = ParsePath(m_Session.GetInputFilename());
    const std::string sceneName = qel_base::ConvertUCS2ToASCII(input.GetFile());
    m_ShelloutProcessing.reset(m_Session.CreateShelloutProcessing(
        options, sceneName, unsigned(m_Session.GetImageWidth()), unsigned(m_Session.GetImageHeight())));
    m_ShelloutProcessing->SetHaltFormat("Render halted because the %1% shell-out ('%6%') requested Qelvyne to %5%.");
    m_ShelloutProcessing->SetActionFormat("The %1% shell-out ('%3%') requested Qelvyne to %2%.");

    // Declarations already in the options are kept at the front and the built-in ones appended
    // behind them. The list is a local one, so it takes effect only when it is stored back under
    // Declare in one of the two branches below.
    QELMS_List declarations;
    if (options.HasKey(msgkey::Declare))
        options.Get(msgkey::Declare, declarations);
    AppendDeclaration(declarations, "image_width", float(options.GetIntOrDefault(msgkey::Width, 160)));
    AppendDeclaration(declarations, "image_height", float(options.GetIntOrDefault(msgkey::Height, 120)));
    AppendDeclaration(declarations, "input_file_name", sceneName);

    const std::int32_t initialFrame = options.GetIntOrDefault(msgkey::InitialFrame, 0);
    const std::int32_t finalFrame = options.GetIntOrDefault(msgkey::FinalFrame, 0);
    // Frames 0 to 0 and 1 to 1 count as a still image. Everything else is an animation: 0 to 5
    // through the second half of the test, 1 to 10 and also 3 to 3 through the first.
    const bool animation =
        (initialFrame != 0 && !(initialFrame == 1 && finalFrame == 1)) || (initialFrame == 0 && finalFrame != 0);

    if (animation)
    {
        m_Session.SetRenderingAnimation();
        // The declarations must be in the options before the image and animation objects are
        // constructed from them, and before the frame options are taken from the animation.
        options.Set(msgkey::Declare, declarations);
        m_ImageProcessing.reset();
        if (m_Session.GetOutputToFile())
            m_ImageProcessing = std::make_shared<qel_frontend::ImageProcessing>(options);
        m_AnimationProcessing = std::make_shared<qel_frontend::AnimationProcessing>(options);
        m_Options = m_AnimationProcessing->GetFrameRenderOptions();
    }
    else
    {
        // A still image gets the same animation identifiers as zeros, so a scene that refers to
        // them finds them declared. They have to be appended before the list is stored and before
        // m_Options is copied from the options.
        for (const char* name :
             {"clock_delta", "final_clock", "final_frame", "frame_number", "initial_clock", "initial_frame"})
            AppendDeclaration(declarations, name, 0.0f);
        options.Set(msgkey::Declare, declarations);
        m_ImageProcessing.reset();
        m_Options = options;
        if (m_Session.GetOutputToFile())
        {
            m_ImageProcessing = std::make_shared<qel_frontend::ImageProcessing>(options);
            // A still image passes 0 for both the frame number and its digit count, as FinishFrame
            // does when it writes the image. The resulting name goes into m_Options only, not into
            // the caller's options.
            const qel_base::UCS2String name = m_ImageProcessing->GetOutputFilename(options, 0, 0);
            m_Options.SetUCS2String(msgkey::OutputFileName, name.c_str());
            const bool standardStream =
                m_ImageProcessing->OutputToStdout(options) || m_ImageProcessing->OutputToStderr(options);
            // A standard stream has no folder to test, so it depends on the session's console
            // output mode instead. A real file is tested for write access here, before any parsing
            // or rendering time is spent. Animations are tested in ProcessStarting, because their
            // file name changes with the frame.
            if (standardStream && !m_Session.GetConsoleOutputMode())
                throw qel_base::Exception("vfe::VirtualFrontEnd::Start", "vfe/vfe", __LINE__,
                                          qel_base::ErrCannotOpenFile,
                                          "Image output to STDOUT/STDERR not supported on this platform");
            if (!standardStream && !m_Session.TestAccessAllowed(ParsePath(name), true))
                throw qel_base::Exception("vfe::VirtualFrontEnd::Start", "vfe/vfe", __LINE__,
                                          qel_base::ErrCannotOpenFile,
                                          qel_base::WriteRefusedText(qel_base::ConvertUCS2ToASCII(name)));
            m_ShelloutProcessing->SetOutputFile(qel_base::ConvertUCS2ToASCII(name));
            m_Session.SetOutputFilename(name);
        }
    }
    // Last: the worker begins the render as soon as it sees the new state.
    SetState(kStarting);
    return true;
}

// Common end for errors that stop the render. It only records the failure and enters kFailed; the
// next Process step sends the fatalError event and moves on to kStopped, where the view and scene
// are closed. Callers must return afterwards without setting another state.
void VirtualFrontEnd::ReportFailure(const std::string& text)
{
    m_Session.SetFailed();
    m_Session.AppendErrorMessage(text);
    m_Session.AppendStatusMessage(text, 0);
    SetState(kFailed);
}

// Returns true when a shell-out's halt request has ended the render, in which case the caller must
// leave the state alone. An exit reason of reasonSuccess leads to kStopped and a successful
// session; any other reason leads to kFailed. Without a shell-out object the answer is false.
bool VirtualFrontEnd::StopIfShelloutRequested()
{
    if (!m_ShelloutProcessing || !m_ShelloutProcessing->HaltRequested())
        return false;
    const std::string message = m_ShelloutProcessing->GetHaltMessage();
    if (m_ShelloutProcessing->ExitReason() != ShelloutProcessing::reasonSuccess)
    {
        SetState(kFailed);
        m_Session.SetFailed();
    }
    else
    {
        SetState(kStopped);
        m_Session.SetSucceeded(true);
    }
    m_Session.AppendErrorMessage(message);
    m_Session.AppendStatusMessage(message, 0);
    return true;
}

// Returns whether the render may go on. On false the state is already kFailed and the caller just
// returns. The post-scene flag is set before the event is processed, so an attempt that throws
// still counts and ProcessStopped does not repeat it.
bool VirtualFrontEnd::RunShellout(int event)
{
    try
    {
        if (event == ShelloutProcessing::postScene)
            m_PostSceneRun = true;
        m_ShelloutProcessing->ProcessEvent(ShelloutProcessing::Event(event));
        return true;
    }
    catch (const qel_base::Exception& e)
    {
        m_Session.AppendErrorAndStatus(e.what());
        // A command that was refused is reported but does not fail the render.
        if (e.code(0) == qel_base::ErrCannotOpenFile)
            return true;
        m_Session.SetFailed();
        SetState(kFailed);
        return false;
    }
    catch (const std::exception& e)
    {
        m_Session.AppendErrorAndStatus(e.what());
        m_Session.SetFailed();
        SetState(kFailed);
        return false;
    }
}

// The variant for closing steps: it neither marks the session failed nor changes the state, so the
// caller can set its next state unconditionally.
void VirtualFrontEnd::RunShelloutQuietly(int event)
{
    try
    {
        if (event == ShelloutProcessing::postScene)
            m_PostSceneRun = true;
        m_ShelloutProcessing->ProcessEvent(ShelloutProcessing::Event(event));
    }
    catch (const std::exception& e)
    {
        // Reported, but a closing step goes on whatever happens.
        m_Session.AppendErrorAndStatus(e.what());
    }
}

// More than a query: when frames remain it advances the animation and resets the progress figures,
// so it must be called exactly once for each frame left behind. With no frame left, or for a still
// image, it marks the session successful and answers kStopped.
State VirtualFrontEnd::NextFrameState()
{
    if (m_AnimationProcessing && m_AnimationProcessing->MoreFrames())
    {
        m_AnimationProcessing->ComputeNextFrame();
        m_Session.SetPixelsRendered(0, m_Session.GetTotalPixels());
        m_Session.SetPercentComplete(0);
        return kStarting;
    }
    m_Session.SetSucceeded(true);
    return kStopped;
}

// Turns a pause requested during a shell-out into a real one. If Pause was called during the
// pre-scene shell-out, the target kStarting is kept in m_PostPauseState and the state becomes
// kPostShelloutPause; Resume then enters kStarting. The pending flag is cleared so that the same
// request does not pause twice.
void VirtualFrontEnd::EnterThroughPause(State state)
{
    if (m_PausePending)
    {
        m_PostPauseState = state;
        m_PausePending = false;
        SetState(kPostShelloutPause);
    }
    else
        SetState(state);
}

// The view is closed before the scene it was created from. Each call has its own handler, so a
// view that cannot be closed, perhaps because none was ever created, does not keep the scene from
// being closed.
void VirtualFrontEnd::CloseFrameQuietly()
{
    try
    {
        m_RenderFrontend->CloseView(m_ViewId);
    }
    catch (...)
    {
    }
    try
    {
        m_RenderFrontend->CloseScene(m_SceneId);
    }
    catch (...)
    {
    }
}

// Takes one step without waiting and returns the state after it, so it has to be called
// repeatedly. A still image normally passes through kStarting, kPreSceneShellout, kStarting again,
// kPreFrameShellout, kParsing, kRendering, kPostFrameShellout, kStopped, kPostSceneShellout, kDone
// and back to kReady. Animations return from kPostFrameShellout to kStarting while frames remain.
State VirtualFrontEnd::Process()
{
    switch (GetState())
    {
    case kReady:
        break;
    case kStarting:
        ProcessStarting();
        break;
    case kPreSceneShellout:
        // The running test comes first: a halt request is looked at only once the shell-out has
        // ended. Leaving this state goes back to kStarting, whose second pass then finds the
        // pre-scene work done and moves on to the frame.
        if (m_ShelloutProcessing->ShelloutRunning() || StopIfShelloutRequested())
            break;
        EnterThroughPause(kStarting);
        break;
    case kPreFrameShellout:
        if (m_ShelloutProcessing->ShelloutRunning() || StopIfShelloutRequested())
            break;
        if (!m_ShelloutProcessing->SkipThisFrame())
        {
            try
            {
                // The scene id is stored before the parser is started. If starting it throws,
                // ReportFailure leads to kStopped, where CloseFrameQuietly can still close the new
                // scene.
                m_SceneId =
                    m_RenderFrontend->CreateScene(m_BackendAddress, m_Options, [this] { return CreateConsole(); });
                m_RenderFrontend->StartParser(m_SceneId, m_Options);
                EnterThroughPause(kParsing);
            }
            catch (const std::exception& e)
            {
                ReportFailure(e.what());
            }
        }
        else
        {
            const std::string message = m_ShelloutProcessing->GetActionMessage();
            m_Session.AppendStatusMessage(message, 0);
            m_Session.AppendConsoleMessage(vfeSession::mInformation, message);
            // The argument is evaluated first, so the animation has already moved to its next
            // frame when a pending pause takes hold; resuming then begins that frame rather than
            // the skipped one.
            EnterThroughPause(NextFrameState());
        }
        break;
    case kParsing:
    case kPausedParsing:
        // The running and the paused state are polled alike, so a pause, stop or failure is
        // noticed in both.
        switch (m_RenderFrontend->GetSceneState(m_SceneId))
        {
        case qel_frontend::kSceneParsePaused:
            SetState(kPausedParsing);
            break;
        case qel_frontend::kSceneStopping:
            SetState(kStopping);
            break;
        case qel_frontend::kSceneFailed:
            m_Session.SetFailed();
            SetState(kStopped);
            break;
        case qel_frontend::kSceneReady:
            // A parse that finishes although a pause was requested must not start rendering. The
            // ready scene is left waiting until Resume sets kParsing, and the following step
            // creates the view.
            if (GetState() == kParsing)
                StartView();
            break;
        default:
            break;
        }
        break;
    case kRendering:
    case kPausedRendering:
        switch (m_RenderFrontend->GetViewState(m_ViewId))
        {
        case qel_frontend::kViewPaused:
            SetState(kPausedRendering);
            break;
        case qel_frontend::kViewStopping:
            SetState(kStopping);
            break;
        case qel_frontend::kViewFailed:
            m_Session.SetFailed();
            SetState(kStopped);
            break;
        case qel_frontend::kViewRendered:
            // As with parsing, a frame completed while paused is not written until Resume has set
            // kRendering again.
            if (GetState() == kRendering)
                FinishFrame();
            break;
        default:
            break;
        }
        break;
    case kPostFrameShellout:
        ProcessPostFrame();
        break;
    case kPostSceneShellout:
        if (!m_ShelloutProcessing->ShelloutRunning())
            SetState(kDone);
        break;
    case kPostShelloutPause:
        break;
    case kStopping:
    {
        const std::int32_t scene = m_RenderFrontend->GetSceneState(m_SceneId);
        const std::int32_t view = m_RenderFrontend->GetViewState(m_ViewId);
        // One finished side is enough, since a render stopped during parsing has no view that
        // could ever reach an end state.
        if (scene == qel_frontend::kSceneReady || scene == qel_frontend::kSceneFailed ||
            view == qel_frontend::kViewRendered || view == qel_frontend::kViewFailed)
            SetState(kStopped);
        break;
    }
    case kStopped:
        ProcessStopped();
        break;
    // The fatalError event is sent quietly, so a failing shell-out cannot keep the state machine
    // from reaching kStopped and its cleanup.
    case kFailed:
        m_Session.SetFailed();
        RunShelloutQuietly(ShelloutProcessing::fatalError);
        SetState(kStopped);
        break;
    // kDone lasts for one step, giving an observer the chance to see it; back in kReady, Start
    // accepts a new render.
    case kDone:
        SetState(kReady);
        break;
    default:
        break;
    }
    return GetState();
}

// Prepares a frame up to its shell-outs. The first frame comes through here twice, before and
// after the pre-scene shell-out, so everything done here must bear repeating. For an animation,
// the frame options, output name and write test are renewed each time, unless the frame is to be
// skipped.
void VirtualFrontEnd::ProcessStarting()
{
    m_Session.SetSucceeded(false);
    if (m_AnimationProcessing)
    {
        try
        {
            m_ShelloutProcessing->SetFrameClock(m_AnimationProcessing->GetFrameNumber(),
                                                m_AnimationProcessing->GetClockValue());
            qel_base::UCS2String name;
            if (!m_ShelloutProcessing->SkipThisFrame())
            {
                m_Options = m_AnimationProcessing->GetFrameRenderOptions();
                if (m_Session.GetOutputToFile())
                {
                    name = m_ImageProcessing->GetOutputFilename(m_Options, m_AnimationProcessing->GetFrameNumber(),
                                                                m_AnimationProcessing->GetFrameNumberDigits());
                    m_Options.SetUCS2String(msgkey::OutputFileName, name.c_str());
                    const qel_base::Path path = ParsePath(name);
                    if (!m_Session.TestAccessAllowed(path, true))
                        throw qel_base::Exception("vfe::VirtualFrontEnd::Process", "vfe/vfe", __LINE__,
                                                  qel_base::ErrCannotOpenFile,
                                                  qel_base::WriteRefusedText(qel_base::ConvertUCS2ToASCII(name)));
                    m_ShelloutProcessing->SetOutputFile(qel_base::ConvertUCS2ToASCII(name));
                    m_Session.SetOutputFilename(name);
                }
            }
            // The position counts from 1: for an animation starting at frame 5, frame 7 is
            // reported as 7 - 5 + 1 = 3. A skipped frame, or one without file output, is reported
            // with an empty name.
            m_Session.AppendAnimationStatus(m_AnimationProcessing->GetFrameNumber() -
                                                m_AnimationProcessing->GetStartFrame() + 1,
                                            m_AnimationProcessing->GetTotalFrames(), name);
        }
        catch (const std::exception& e)
        {
            m_Session.SetFailed();
            m_Session.AppendErrorAndStatus(e.what());
            SetState(kFailed);
            return;
        }
    }
    // Read before the event is sent, because processing the event can change the answer. The old
    // value tells whether this pass has to wait for the pre-scene shell-out or for the pre-frame
    // one.
    const bool preSceneDone = m_ShelloutProcessing->PreSceneDone();
    if (!RunShellout(ShelloutProcessing::preFrame))
        return;
    if (StopIfShelloutRequested())
        return;
    SetState(preSceneDone ? kPreFrameShellout : kPreSceneShellout);
}

// Called once the scene is parsed. It creates the view and starts the render, and leaves the state
// at kRendering only when both succeed; every failing path sets its own state and returns.
void VirtualFrontEnd::StartView()
{
    try
    {
        m_ViewId = m_RenderFrontend->CreateView(
            m_SceneId, m_Options, m_ImageProcessing,
            [this](unsigned int width, unsigned int height, qel_base::SharedGammaCurve gamma)
            { return CreateDisplay(width, height, std::move(gamma)); });
    }
    catch (const std::exception& e)
    {
        ReportFailure(e.what());
        return;
    }
    try
    {
        m_RenderFrontend->StartRender(m_ViewId, m_Options);
    }
    catch (const qel_frontend::RenderStateHeaderError& e)
    {
        // A render-state file that cannot be continued fails the render (it
        // is kept); nothing else reports it, so it is told once, as an error.
        m_Session.ClearStatusMessages();
        m_Session.SetFailed();
        m_Session.AppendErrorMessage(e.what());
        SetState(kFailed);
        return;
    }
    catch (const qel_base::Exception& e)
    {
        m_Session.ClearStatusMessages();
        // An image that is already complete is no failure. Its view and scene are closed here,
        // because the next state may be kStarting, which would overwrite their ids with those of
        // the next frame. For a still image NextFrameState gives kStopped with the session marked
        // successful.
        if (e.code(0) == qel_base::ErrImageAlreadyRendered)
        {
            const char* text = "File already rendered and continue requested; skipping.";
            m_Session.AppendStatusMessage(text, 0);
            m_Session.AppendConsoleMessage(vfeSession::mInformation, text);
            CloseFrameQuietly();
            SetState(NextFrameState());
        }
        else
            ReportFailure(e.what());
        return;
    }
    catch (const std::exception& e)
    {
        m_Session.ClearStatusMessages();
        ReportFailure(e.what());
        return;
    }
    SetState(kRendering);
}

// Writes the finished image, then sends the postFrame event. WriteImage returns the name that is
// recorded as the session's output file. If writing throws, the discarding of the render state is
// skipped as well, so that state remains.
void VirtualFrontEnd::FinishFrame()
{
    try
    {
        if (m_AnimationProcessing)
        {
            if (m_Session.GetOutputToFile())
                m_Session.SetOutputFilename(m_ImageProcessing->WriteImage(
                    m_Options, m_AnimationProcessing->GetFrameNumber(), m_AnimationProcessing->GetFrameNumberDigits()));
            m_Session.SignalFrameDone();
        }
        else if (m_Session.GetOutputToFile())
            m_Session.SetOutputFilename(m_ImageProcessing->WriteImage(m_Options, 0, 0));
        // Only a render whose image is complete gives up its state file.
        m_RenderFrontend->DiscardRenderState(m_ViewId);
    }
    catch (const std::exception& e)
    {
        ReportFailure(e.what());
        return;
    }
    if (!RunShellout(ShelloutProcessing::postFrame))
        return;
    if (StopIfShelloutRequested())
        return;
    SetState(kPostFrameShellout);
}

void VirtualFrontEnd::ProcessPostFrame()
{
    // While the shell-out runs and no halt is requested, the call below does nothing and the state
    // stays, so the next step tests again.
    if (m_ShelloutProcessing->ShelloutRunning() || m_ShelloutProcessing->HaltRequested())
    {
        // A halt asked for after the frame ends the render here.
        StopIfShelloutRequested();
        return;
    }
    if (m_AnimationProcessing && m_AnimationProcessing->MoreFrames())
    {
        // Asked only while frames remain; after the last one there is nothing to skip. Leaving the
        // remaining frames out this way counts as success.
        if (m_ShelloutProcessing->SkipAllRemaining())
        {
            m_Session.SetSucceeded(true);
            const std::string message = m_ShelloutProcessing->GetActionMessage();
            m_Session.AppendStatusMessage(message, 0);
            m_Session.AppendConsoleMessage(vfeSession::mInformation, message);
            EnterThroughPause(kStopped);
            return;
        }
        // The frame's view and scene must go before the next frame creates its own. After the last
        // frame this is left to ProcessStopped.
        CloseFrameQuietly();
        m_AnimationProcessing->ComputeNextFrame();
        if (m_Session.GetPauseBetweenFrames())
        {
            // This pause borrows kPausedRendering although no view is open any more. The flag
            // tells Resume and Stop not to address the back end. A pause still pending is dropped,
            // since this one already satisfies it.
            m_PausedBetweenFrames = true;
            m_PausePending = false;
            SetState(kPausedRendering);
        }
        else
            EnterThroughPause(kStarting);
        return;
    }
    m_Session.SetSucceeded(true);
    EnterThroughPause(kStopped);
}

// The common cleanup for success, failure and abort. Shell-out events are sent only if the
// pre-scene stage was done, so a render stopped earlier goes straight to kDone. m_PostSceneRun
// keeps the post-scene event from being sent a second time.
void VirtualFrontEnd::ProcessStopped()
{
    CloseFrameQuietly();
    m_AnimationProcessing.reset();
    m_ImageProcessing.reset();
    if (m_ShelloutProcessing && m_ShelloutProcessing->PreSceneDone())
    {
        if (m_Session.Failed())
            RunShelloutQuietly(ShelloutProcessing::fatalError);
        if (!m_PostSceneRun)
        {
            RunShelloutQuietly(ShelloutProcessing::postScene);
            SetState(kPostSceneShellout);
        }
        else
            SetState(kDone);
    }
    else
        SetState(kDone);
}

// Returns whether the pause was accepted. During a shell-out it is only noted, and
// EnterThroughPause carries it out later. For parsing and rendering the state changes after the
// back-end request, so a request that throws a qel_base::Exception returns false with the state
// unchanged.
bool VirtualFrontEnd::Pause()
{
    try
    {
        switch (GetState())
        {
        case kPreSceneShellout:
        case kPreFrameShellout:
        case kPostFrameShellout:
            m_PausePending = true;
            return true;
        case kParsing:
            m_RenderFrontend->PauseParser(m_SceneId);
            SetState(kPausedParsing);
            return true;
        case kRendering:
            m_RenderFrontend->PauseRender(m_ViewId);
            SetState(kPausedRendering);
            return true;
        default:
            return false;
        }
    }
    catch (const qel_base::Exception&)
    {
        return false;
    }
}

bool VirtualFrontEnd::Resume()
{
    try
    {
        switch (GetState())
        {
        case kPausedParsing:
            // The parse may have ended before the pause took hold, and then there is nothing to
            // resume. Setting kParsing is enough: the next Process step sees the ready scene and
            // creates the view.
            if (m_RenderFrontend->GetSceneState(m_SceneId) == qel_frontend::kSceneParsePaused)
                m_RenderFrontend->ResumeParser(m_SceneId);
            SetState(kParsing);
            return true;
        case kPausedRendering:
            // Between frames the old view is already closed and the animation already advanced, so
            // resuming means starting the next frame. The flag is cleared so that a later pause
            // within a frame is treated as an ordinary one.
            if (m_PausedBetweenFrames)
            {
                m_PausedBetweenFrames = false;
                SetState(kStarting);
                return true;
            }
            if (m_RenderFrontend->GetViewState(m_ViewId) == qel_frontend::kViewPaused)
                m_RenderFrontend->ResumeRender(m_ViewId);
            SetState(kRendering);
            return true;
        case kPostShelloutPause:
            SetState(m_PostPauseState);
            return true;
        default:
            return false;
        }
    }
    catch (const qel_base::Exception&)
    {
        return false;
    }
}

// Asks the render to end and returns whether there was something to stop. It does not wait for the
// back end: kStopping is left by Process once the scene or view has ended, and the cleanup happens
// in kStopped. An aborted render is marked as failed.
bool VirtualFrontEnd::Stop()
{
    const State state = GetState();
    bool result = false;
    try
    {
        switch (state)
        {
        case kStarting:
            SetState(kStopped);
            m_Session.SetFailed();
            result = true;
            break;
        case kParsing:
        case kPausedParsing:
            // An error from the stop request is ignored, so the session is still marked failed and
            // enters kStopping.
            try
            {
                m_RenderFrontend->StopParser(m_SceneId);
            }
            catch (...)
            {
            }
            m_Session.SetFailed();
            SetState(kStopping);
            result = true;
            break;
        case kPostShelloutPause:
            m_Session.SetFailed();
            SetState(kStopping);
            result = true;
            break;
        case kRendering:
        case kPausedRendering:
            m_Session.SetFailed();
            // No view is rendering between two frames, so there is nothing to stop or wait for,
            // and the state goes directly to kStopped.
            if (m_PausedBetweenFrames)
            {
                m_PausedBetweenFrames = false;
                SetState(kStopped);
            }
            else
            {
                try
                {
                    m_RenderFrontend->StopRender(m_ViewId);
                }
                catch (...)
                {
                }
                SetState(kStopping);
            }
            result = true;
            break;
        case kPreSceneShellout:
        case kPreFrameShellout:
        case kPostFrameShellout:
        case kPostSceneShellout:
            // The second attempt is made only when the first reports failure, and the error text
            // appears only when both do. Even then the stop goes ahead.
            if (m_ShelloutProcessing->ShelloutRunning() && !m_ShelloutProcessing->KillShellout(2) &&
                !m_ShelloutProcessing->KillShellout(1))
                m_Session.AppendErrorAndStatus("Failed to terminate currently-running shellout process");
            // The images are finished by this stage, so the session's result is left as it was,
            // and the early return also skips the userAbort event below.
            if (state == kPostSceneShellout)
            {
                SetState(kDone);
                return true;
            }
            m_Session.SetFailed();
            SetState(kStopped);
            result = true;
            break;
        default:
            break;
        }
    }
    catch (const qel_base::Exception& e)
    {
        m_Session.SetFailed();
        m_Session.AppendErrorAndStatus(e.what());
        result = false;
    }
    // Reached from every other path of the switch, including those where nothing was stopped. The
    // result is already settled, so an error in the abort shell-out is reported without changing
    // it.
    if (m_ShelloutProcessing)
    {
        try
        {
            m_ShelloutProcessing->ProcessEvent(ShelloutProcessing::userAbort);
        }
        catch (const qel_base::Exception& e)
        {
            m_Session.AppendErrorAndStatus(e.what());
            // A refused abort command leaves the session's outcome alone; any other error marks it
            // failed.
            if (e.code(0) != qel_base::ErrCannotOpenFile)
                m_Session.SetFailed();
        }
    }
    return result;
}

} // namespace vfe
