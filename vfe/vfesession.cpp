// The session's message queues, status and events, and its worker thread:
// construction, Initialize with its start-up handshake, the worker's pump
// loop with its error handling, pause and resume, and Shutdown.
#include "vfe/vfesession.h"

#include <chrono>
#include <cstring>
#include <limits>

#include "backend/qelvyn.h"
#include "base/exception.h"
#include "frontend/console.h"
#include "frontend/display.h"
#include "qelms/messagecatalogue.h"
#include "parser/parsertaskfactory.h"
#include "vfe/platform/shelloutprocessing.h"
#include "vfe/vfe.h"
#include "vfe/vfeconsole.h"

namespace vfe
{

namespace msgid = qel::msgid;

namespace
{

/// The process's current session and whether one runs.
std::atomic<vfeSession*> gCurrentSession{nullptr};
/// The session whose worker runs (at most one per process).
std::atomic<vfeSession*> gRunningSession{nullptr};

/// How long the start-up and the pause/resume handshakes wait.
constexpr auto kHandshakeWait = std::chrono::seconds(3);
/// How long a cancel keeps pumping messages before the front end is told to stop.
constexpr std::int64_t kCancelPumpMs = 2500;

/// Clears the running mark when it is the session's.
void ReleaseRunning(vfeSession* session)
{
    gRunningSession.compare_exchange_strong(session, nullptr);
}

} // namespace

vfeSession& GetCurrentSession()
{
    vfeSession* session = gCurrentSession.load();
    if (session == nullptr)
        throw vfeCriticalError("connection to backend has been terminated");
    return *session;
}

// ---------------------------------------------------------------------------
// Messages

vfeSession::MessageBase::MessageBase(const vfeSession& session, MessageType type, const std::string& text)
    : m_TimeStamp(session.GetTimestamp()), m_Type(type), m_Message(text), m_Id(session.GetSessionNumber()),
      m_Sequence(session.NextMessageSequence())
{
}

vfeSession::MessageBase::~MessageBase() = default;

vfeSession::GenericMessage::GenericMessage(const vfeSession& session, MessageType type, const std::string& text,
                                           const qel_base::UCS2String& file, int line, int col)
    : MessageBase(session, type, text), m_Line(line), m_Col(col), m_Filename(file)
{
}

vfeSession::GenericMessage::~GenericMessage() = default;

vfeSession::StatusMessage::StatusMessage(const vfeSession& session, const std::string& text, int delay)
    : MessageBase(session, mGenericStatus, text), m_Delay(delay), m_Frame(0), m_TotalFrames(0)
{
}

vfeSession::StatusMessage::StatusMessage(const vfeSession& session, const qel_base::UCS2String& file, int frame,
                                         int totalFrames)
    : MessageBase(session, mAnimationStatus), m_Delay(0), m_Frame(frame), m_TotalFrames(totalFrames), m_Filename(file)
{
}

vfeSession::StatusMessage::~StatusMessage() = default;

// ---------------------------------------------------------------------------
// Construction

vfeSession::vfeSession(int id)
    : m_Id(id), m_RenderWidth(0), m_RenderHeight(0), m_LastStartFailureCode(0), m_LastError(0), m_ConsoleWidth(80),
      m_PercentComplete(0), m_PixelsRendered(0), m_TotalPixels(0), m_CurrentFrame(0), m_TotalFrames(0), m_Failed(false),
      m_Succeeded(false), m_HadErrorMessage(false), m_UsingAlpha(false), m_RenderingAnimation(false),
      m_RealTimeRaytracing(false), m_ClocklessAnimation(false), m_HadCriticalError(false), m_CancelInProgress(false),
      m_CancelRequested(false), m_OutputToFile(false), m_OptionsSet(false), m_ConsoleOutputMode(true),
      m_PauseBetweenFrames(false), m_StartTime(0), m_MessagesProcessed(0), m_EventFlags(0), m_EventMask(stAll),
      m_StatusWaiters(0), m_StatusWoken(0), m_BackendState(kUnknown), m_MaxGenericMessages(-1), m_MaxStatusMessages(-1),
      m_MaxConsoleMessages(-1), m_MessageSequence(0), m_BackendThread(nullptr), m_WorkerContext(nullptr),
      m_WorkerAddress(0), m_StopRequested(false), m_BackendExited(false), m_StoppingBackend(false),
      m_WorkerFinished(false), m_RequestFlag(0), m_RequestResult(0)
{
    m_DisplayCreator = [this](unsigned int width, unsigned int height, qel_base::SharedGammaCurve gamma,
                              vfeSession* session, bool visible)
    { return CreateDefaultDisplay(width, height, std::move(gamma), session, visible); };
    // While another session runs, that one stays the current one; this one
    // takes over when its own Initialize succeeds.
    if (gRunningSession.load() == nullptr)
    {
        gCurrentSession.store(this);
        qel_base::SetCurrentSession(this);
    }
    // The queues are empty and nobody waits yet; Clear only sets the
    // initial event word. (Clear calls no platform operation.)
    m_EventFlags = stReset;
}

vfeSession::~vfeSession()
{
    // A worker that was never joined (a host that skipped Shutdown) must not
    // outlive the object it works on.
    if (m_WorkerThread && m_WorkerThread->joinable())
    {
        m_StopRequested = true;
        WakeWorker();
        m_WorkerThread->join();
    }
    m_WorkerThread.reset();
    vfeSession* self = this;
    gRunningSession.compare_exchange_strong(self, nullptr);
    self = this;
    if (gCurrentSession.compare_exchange_strong(self, nullptr))
        qel_base::SetCurrentSession(nullptr);
}

// ---------------------------------------------------------------------------
// Lifecycle and outcome

void vfeSession::Reset(bool raiseEvent)
{
    m_Failed = false;
    m_Succeeded = false;
    m_HadErrorMessage = false;
    m_CancelRequested = false;
    m_CancelInProgress = false;
    m_PauseBetweenFrames = false;
    m_LastStartFailureCode = 0;
    m_PercentComplete = 0;
    m_PixelsRendered = 0;
    m_TotalPixels = 0;
    m_CurrentFrame = 0;
    m_TotalFrames = 0;
    if (raiseEvent)
        RaiseEvent(stClear);
}

void vfeSession::Clear(bool)
{
    Reset(false);
    {
        std::lock_guard<std::mutex> lock(m_MessageMutex);
        m_MessageQueue.clear();
        m_StatusQueue.clear();
        m_ConsoleQueue.clear();
        m_InputFilename.clear();
        m_OutputFilename.clear();
    }
    m_RenderingAnimation = false;
    m_RealTimeRaytracing = false;
    m_ClocklessAnimation = false;
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_EventFlags = 0;
        m_EventMask = stAll;
    }
    RaiseEvent(stReset);
}

void vfeSession::ClearStatusMessages()
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    m_StatusQueue.clear();
    RaiseEvent(stStatusMessagesCleared);
}

void vfeSession::SetFailed()
{
    if (!m_Failed.exchange(true))
        RaiseEvent(stFailed);
}

void vfeSession::SetSucceeded(bool ok)
{
    if (m_Succeeded.exchange(ok) != ok)
        RaiseEvent(stSucceeded);
}

void vfeSession::SetOutputFilename(const qel_base::UCS2String& name)
{
    {
        std::lock_guard<std::mutex> lock(m_MessageMutex);
        m_OutputFilename = name;
    }
    RaiseEvent(stOutputFilenameKnown);
}

qel_base::UCS2String vfeSession::GetOutputFilename() const
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    return m_OutputFilename;
}

void vfeSession::SetRenderingAnimation()
{
    m_RenderingAnimation = true;
    RaiseEvent(stRenderingAnimation);
}

// ---------------------------------------------------------------------------
// Display

std::shared_ptr<qel_frontend::Display> vfeSession::GetDisplay() const
{
    if (!m_Frontend)
        return std::shared_ptr<qel_frontend::Display>();
    return m_Frontend->GetDisplay();
}

qel_frontend::Display* vfeSession::CreateDisplay(unsigned int width, unsigned int height,
                                                 qel_base::SharedGammaCurve gamma, bool visible)
{
    if (!m_DisplayCreator)
        return nullptr;
    return m_DisplayCreator(width, height, std::move(gamma), this, visible);
}

qel_frontend::Display* vfeSession::CreateDefaultDisplay(unsigned int width, unsigned int height,
                                                        qel_base::SharedGammaCurve gamma, vfeSession* session,
                                                        bool visible)
{
    return new vfeDisplay(width, height, std::move(gamma), session, visible);
}

qel_frontend::ShelloutProcessing* vfeSession::CreateShelloutProcessing(QELMS_Object& options, const std::string& scene,
                                                                       unsigned int width, unsigned int height)
{
    return new qel_frontend::ShelloutProcessing(options, scene, width, height);
}

// ---------------------------------------------------------------------------
// Status and events

void vfeSession::RaiseEvent(std::uint32_t bits)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_EventFlags |= bits;
    // A host thread that has been woken already but not yet looked reads
    // these bits with the others, so only a waiter not yet woken is: a
    // render raises an event per finished block, and waking the host again
    // for each of them costs the worker a wake-up call every time.
    if ((m_EventFlags & m_EventMask) != 0 && m_StatusWoken < m_StatusWaiters)
    {
        if (m_WakeHolder != std::thread::id() && m_WakeHolder == std::this_thread::get_id())
        {
            m_WakeOwed |= bits;
            return;
        }
        ++m_StatusWoken;
        m_StatusCondition.notify_one();
    }
}

vfeSession::HeldWakes::HeldWakes(vfeSession& session) : mSession(session)
{
    std::lock_guard<std::mutex> lock(mSession.m_StatusMutex);
    mSession.m_WakeHolder = std::this_thread::get_id();
}

vfeSession::HeldWakes::~HeldWakes()
{
    Deliver();
    std::lock_guard<std::mutex> lock(mSession.m_StatusMutex);
    mSession.m_WakeHolder = std::thread::id();
}

void vfeSession::HeldWakes::Handled(bool more)
{
    ++mHandled;
    const bool wait = more ? mHandled < kMessagesPerWake
                           : std::chrono::steady_clock::now() - mLastWake < kStatusWakeGap;
    if (wait)
    {
        std::lock_guard<std::mutex> lock(mSession.m_StatusMutex);
        // Status lines wait for a few more; anything else (an error, a
        // state change, console text) wakes now.
        if ((mSession.m_WakeOwed & ~std::uint32_t(stStatusMessage)) == 0)
            return;
    }
    Deliver();
}

void vfeSession::HeldWakes::Deliver()
{
    std::lock_guard<std::mutex> lock(mSession.m_StatusMutex);
    if (mSession.m_WakeOwed == 0)
        return;
    mHandled = 0;
    mLastWake = std::chrono::steady_clock::now();
    mSession.m_WakeOwed = 0;
    // As RaiseEvent would have: a host that has looked since, or was woken
    // by another thread's event, needs no wake.
    if ((mSession.m_EventFlags & mSession.m_EventMask) != 0 && mSession.m_StatusWoken < mSession.m_StatusWaiters)
    {
        ++mSession.m_StatusWoken;
        mSession.m_StatusCondition.notify_one();
    }
}

std::uint32_t vfeSession::GetStatus(bool clear, int waitMs)
{
    std::unique_lock<std::mutex> lock(m_StatusMutex);
    std::uint32_t flags = m_EventFlags;
    if ((flags & m_EventMask) == 0)
    {
        // One wait only: a wake-up without a masked bit returns what is there.
        if (waitMs >= 1 || waitMs == -1)
        {
            ++m_StatusWaiters;
            if (waitMs >= 1)
                m_StatusCondition.wait_for(lock, std::chrono::milliseconds(waitMs));
            else
                m_StatusCondition.wait(lock);
            --m_StatusWaiters;
            // Which waiter a wake-up reached is not known (this one may have
            // timed out instead), so the next event wakes any that still wait.
            m_StatusWoken = 0;
            flags = m_EventFlags;
        }
    }
    if (clear)
        m_EventFlags = flags & stNoClear;
    return flags;
}

void vfeSession::SetEventMask(std::uint32_t mask)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_EventMask = mask | stNoClear;
}

std::uint32_t vfeSession::GetEventMask() const
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    return m_EventMask;
}

// ---------------------------------------------------------------------------
// Putting messages in

template <class T> void vfeSession::TrimQueue(std::deque<T>& queue, int limit)
{
    while (limit >= 0 && queue.size() > std::size_t(limit))
        queue.pop_front();
}

void vfeSession::AppendErrorMessage(const std::string& msg, const qel_base::UCS2String& file, int line, int col)
{
    const bool possible = msg.compare(0, 9, "Possible ") == 0;
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    if (!possible)
        m_HadErrorMessage = true;
    m_MessageQueue.emplace_back(*this, possible ? mPossibleError : mError, msg, file, line, col);
    TrimQueue(m_MessageQueue, m_MaxGenericMessages);
    RaiseEvent(stErrorMessage);
}

void vfeSession::AppendErrorMessage(const std::string& msg)
{
    AppendErrorMessage(msg, qel_base::UCS2String(), 0, 0);
}

void vfeSession::AppendWarningMessage(const std::string& msg, const qel_base::UCS2String& file, int line, int col)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    m_MessageQueue.emplace_back(*this, mWarning, msg, file, line, col);
    TrimQueue(m_MessageQueue, m_MaxGenericMessages);
    RaiseEvent(stWarningMessage);
}

void vfeSession::AppendWarningMessage(const std::string& msg)
{
    AppendWarningMessage(msg, qel_base::UCS2String(), 0, 0);
}

void vfeSession::AppendStatusMessage(const std::string& msg, int delay)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    m_StatusQueue.emplace_back(*this, msg, delay);
    m_LastStatusText = msg;
    TrimQueue(m_StatusQueue, m_MaxStatusMessages);
    RaiseEvent(stStatusMessage);
}

void vfeSession::AppendWarningAndStatus(const std::string& msg, int delay)
{
    AppendWarningMessage(msg);
    AppendStatusMessage(msg, delay);
}

void vfeSession::AppendErrorAndStatus(const std::string& msg, int delay)
{
    AppendErrorMessage(msg);
    AppendStatusMessage(msg, delay);
}

void vfeSession::AppendAnimationStatus(int frame, int totalFrames, const qel_base::UCS2String& file)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    m_CurrentFrame = frame;
    m_TotalFrames = totalFrames;
    m_StatusQueue.emplace_back(*this, file, frame, totalFrames);
    m_LastStatusText = "Rendering frame " + std::to_string(frame) + " of " + std::to_string(totalFrames);
    TrimQueue(m_StatusQueue, m_MaxStatusMessages);
    RaiseEvent(stAnimationStatus);
}

void vfeSession::AppendConsoleMessage(MessageType type, const std::string& text, bool keepFinalLF)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start))
    {
        if (keepFinalLF && at + 1 == text.size())
            break;
        m_ConsoleQueue.emplace_back(*this, type, text.substr(start, at - start));
        start = at + 1;
    }
    m_ConsoleQueue.emplace_back(*this, type, text.substr(start));
    TrimQueue(m_ConsoleQueue, m_MaxConsoleMessages);
    RaiseEvent(stStreamMessage);
}

// ---------------------------------------------------------------------------
// Taking messages out

bool vfeSession::GetNextMessage(MessageType& type, std::string& message)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    // The oldest front entry, by timestamp and then by queueing order; only
    // entries that are equal in both go generic first, then status, then
    // console.
    enum Queue
    {
        kNone,
        kGeneric,
        kStatus,
        kConsole
    } from = kNone;
    const MessageBase* oldest = nullptr;
    const auto consider = [&](const MessageBase& front, Queue queue)
    {
        if (oldest == nullptr || front.QueuedBefore(*oldest))
        {
            oldest = &front;
            from = queue;
        }
    };
    if (!m_MessageQueue.empty())
        consider(m_MessageQueue.front(), kGeneric);
    if (!m_StatusQueue.empty())
        consider(m_StatusQueue.front(), kStatus);
    if (!m_ConsoleQueue.empty())
        consider(m_ConsoleQueue.front(), kConsole);
    if (oldest == nullptr)
        return false;
    type = oldest->m_Type;
    message = oldest->m_Message;
    if (from == kGeneric)
        m_MessageQueue.pop_front();
    else if (from == kStatus)
        m_StatusQueue.pop_front();
    else
        m_ConsoleQueue.pop_front();
    return true;
}

bool vfeSession::GetNextNonStatusMessage(MessageType& type, std::string& message, qel_base::UCS2String& file, int& line,
                                         int& col)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    if (m_MessageQueue.empty() && m_ConsoleQueue.empty())
        return false;
    // By timestamp and queueing order; entries equal in both go console first.
    if (m_MessageQueue.empty() ||
        (!m_ConsoleQueue.empty() && !m_MessageQueue.front().QueuedBefore(m_ConsoleQueue.front())))
    {
        type = m_ConsoleQueue.front().m_Type;
        message = m_ConsoleQueue.front().m_Message;
        file.clear();
        line = 0;
        col = 0;
        m_ConsoleQueue.pop_front();
    }
    else
    {
        const GenericMessage& front = m_MessageQueue.front();
        type = front.m_Type;
        message = front.m_Message;
        file = front.m_Filename;
        line = front.m_Line;
        col = front.m_Col;
        m_MessageQueue.pop_front();
    }
    return true;
}

bool vfeSession::GetNextNonStatusMessage(MessageType& type, std::string& message, std::string& file, int& line,
                                         int& col)
{
    qel_base::UCS2String wide;
    if (!GetNextNonStatusMessage(type, message, wide, line, col))
        return false;
    file = qel_base::ConvertUCS2ToASCII(wide);
    return true;
}

bool vfeSession::GetNextNonStatusMessage(MessageType& type, std::string& message)
{
    qel_base::UCS2String file;
    int line = 0;
    int col = 0;
    return GetNextNonStatusMessage(type, message, file, line, col);
}

bool vfeSession::GetNextStatusMessage(StatusMessage& message)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    if (m_StatusQueue.empty())
        return false;
    message = m_StatusQueue.front();
    m_StatusQueue.pop_front();
    return true;
}

bool vfeSession::GetNextGenericMessage(GenericMessage& message)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    if (m_MessageQueue.empty())
        return false;
    message = m_MessageQueue.front();
    m_MessageQueue.pop_front();
    return true;
}

bool vfeSession::GetNextConsoleMessage(MessageBase& message)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    if (m_ConsoleQueue.empty())
        return false;
    message = m_ConsoleQueue.front();
    m_ConsoleQueue.pop_front();
    return true;
}

std::string vfeSession::GetLastStatusText() const
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    return m_LastStatusText;
}

void vfeSession::SetMaxStatusMessages(int max)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    m_MaxStatusMessages = max;
}

void vfeSession::SetMaxGenericMessages(int max)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    m_MaxGenericMessages = max;
}

void vfeSession::SetMaxConsoleMessages(int max)
{
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    m_MaxConsoleMessages = max;
}

const char* vfeSession::ErrorText(int code)
{
    static const struct
    {
        int code;
        const char* text;
    } table[] = {
        {vfeNoError, "No error"},
        {vfeNoInputFile, "No input file provided"},
        {vfeRenderBlockSizeTooSmall, "Specified block size is too small"},
        {vfeFailedToWriteINI, "Failed to write output INI file"},
        {vfeFailedToSetSource, "Failed to set source file"},
        {vfeFailedToParseINI, "Failed to parse INI file"},
        {vfeIORestrictionDeny, "I/O restriction settings prohibit access to file"},
        {vfeFailedToParseCommand, "Failed to parse command-line option"},
        {vfeFailedToSetMaxThreads, "Failed to set number of render threads"},
        {vfeFailedToSendRenderStart, "Failed to send render start request"},
        {vfeRenderOptionsNotSet, "Render options not set, cannot start render"},
        {vfeAlreadyStopping, "Renderer is already stopping"},
        {vfeNotRunning, "Renderer is not running"},
        {vfeInvalidParameter, "Something broke but we're not sure what"},
        {vfeSessionExists, "Only one session at once permitted in this version"},
        {vfeQELMSInitFailed, "Failed to initialize local messaging subsystem"},
        {vfeOpenContextFailed, "Failed to open context with core messaging subsystem"},
        {vfeConnectFailed, "Failed to connect to core messaging subsystem"},
        {vfeInitializeTimedOut, "Timed out waiting for worker thread startup"},
        {vfeFailedToInitObject, "Failed to initialize internal options storage"},
        {vfeCaughtException, "Caught exception of unexpected type"},
        {vfeCaughtCriticalError, "Caught critical error"},
        {vfeDisplayGammaTooSmall, "Specified display gamma is too small"},
        {vfeFileGammaTooSmall, "Specified file gamma is too small"},
        {vfeUnsupportedOptionCombination, "Unsupported combination of options"},
    };
    for (const auto& row : table)
        if (row.code == code)
            return row.text;
    return "Unknown error code";
}

const char* vfeSession::GetErrorString(int code) const
{
    return ErrorText(code == -1 ? int(m_LastError) : code);
}

// ---------------------------------------------------------------------------
// Control fields

int vfeSession::SetConsoleOutputMode(bool on)
{
    m_ConsoleOutputMode = on;
    m_ConsoleWidth = on ? 80 : 999;
    return m_ConsoleWidth;
}

void vfeSession::SetConsoleWidth(int width)
{
    m_ConsoleWidth = width < 80 ? 80 : width > 999 ? 999 : width;
}

std::string vfeSession::GetStateName() const
{
    const int state = m_BackendState;
    if (state < 0 || state > 15)
        return "Invalid State";
    return VirtualFrontEnd::StateName(state);
}

void vfeSession::CheckFrontend() const
{
    if (!m_Frontend)
        throw qel_base::Exception("vfe::vfeSession::CheckFrontend", "vfe/vfesession", __LINE__,
                                  std::string("Frontend not connected"));
}

bool vfeSession::IsPausable()
{
    CheckFrontend();
    return m_Frontend->IsPausable();
}

bool vfeSession::IsPaused()
{
    CheckFrontend();
    return m_Frontend->IsPaused();
}

// ---------------------------------------------------------------------------
// I/O path lists

IOPath::IOPath(const std::string& path, bool recursive)
    : mPath(qel_base::ConvertASCIIToUCS2(path)), mRecursive(recursive)
{
}

IOPath::IOPath(const qel_base::UCS2String& path, bool recursive) : mPath(path), mRecursive(recursive) {}

bool vfeSession::TestAccessAllowed(const qel_base::Path&, bool)
{
    return true;
}

void vfeSession::ClearPaths()
{
    m_ReadPaths.clear();
    m_WritePaths.clear();
    m_ExcludedPaths.clear();
}

void vfeSession::AddReadPath(const std::string& path, bool recursive)
{
    m_ReadPaths.emplace_back(path, recursive);
}
void vfeSession::AddReadPath(const qel_base::UCS2String& path, bool recursive)
{
    m_ReadPaths.emplace_back(path, recursive);
}
void vfeSession::AddReadPath(const qel_base::Path& path, bool recursive)
{
    m_ReadPaths.emplace_back(path, recursive);
}
void vfeSession::AddWritePath(const std::string& path, bool recursive)
{
    m_WritePaths.emplace_back(path, recursive);
}
void vfeSession::AddWritePath(const qel_base::UCS2String& path, bool recursive)
{
    m_WritePaths.emplace_back(path, recursive);
}
void vfeSession::AddWritePath(const qel_base::Path& path, bool recursive)
{
    m_WritePaths.emplace_back(path, recursive);
}
void vfeSession::AddExcludedPath(const std::string& path, bool recursive)
{
    m_ExcludedPaths.emplace_back(path, recursive);
}
void vfeSession::AddExcludedPath(const qel_base::UCS2String& path, bool recursive)
{
    m_ExcludedPaths.emplace_back(path, recursive);
}
void vfeSession::AddExcludedPath(const qel_base::Path& path, bool recursive)
{
    m_ExcludedPaths.emplace_back(path, recursive);
}

// ---------------------------------------------------------------------------
// Worker thread and lifecycle

void vfeSession::vfeSessionWorker::operator()()
{
    m_Session.WorkerThread();
}

int vfeSession::Initialize(void* reserved1, void* reserved2)
{
    std::unique_lock<std::mutex> lock(m_InitMutex);
    if (reserved1 != nullptr || reserved2 != nullptr)
        return m_LastError = vfeInvalidParameter;
    vfeSession* expected = nullptr;
    if (!gRunningSession.compare_exchange_strong(expected, this))
        return m_LastError = vfeSessionExists;
    // A session that was made while another one ran becomes the current one
    // only now that it may run.
    gCurrentSession.store(this);
    qel_base::SetCurrentSession(this);

    Clear();
    m_WorkerFinished = false;
    m_HadCriticalError = false;
    m_StopRequested = false;
    {
        std::lock_guard<std::mutex> status(m_StatusMutex);
        m_EventFlags = 0;
        m_EventMask = stAll;
    }
    m_MessagesProcessed = 0;
    m_LastError = vfeNoError;
    m_BackendState = kUnknown;

    const auto deadline = std::chrono::steady_clock::now() + kHandshakeWait;
    m_WorkerThread.reset(new std::thread(vfeSessionWorker(*this)));

    const bool ready = m_InitCondition.wait_until(
        lock, deadline, [this] { return m_BackendState != kUnknown || m_LastError != vfeNoError || m_WorkerFinished; });
    if (!ready || m_LastError != vfeNoError)
    {
        // A worker that did not answer in time is told to stop. Either way
        // it is joined outside the lock it may still need, so that it never
        // outlives the session.
        const int code = ready ? int(m_LastError) : int(vfeInitializeTimedOut);
        if (!ready)
        {
            m_StopRequested = true;
            WakeWorker();
        }
        lock.unlock();
        if (m_WorkerThread->joinable())
            m_WorkerThread->join();
        m_WorkerThread.reset();
        ReleaseRunning(this);
        return m_LastError = code;
    }
    lock.unlock();
    RaiseEvent(stBackendStateChanged);
    AppendConsoleMessage(mDivider, std::string());
    return vfeNoError;
}

void vfeSession::FailStartup()
{
    try
    {
        m_Frontend.reset();
        m_Console.reset();
        if (m_BackendThread != nullptr)
        {
            m_StoppingBackend = true;
            qel::qelvyn_shutdown();
        }
    }
    catch (...)
    {
        // Start-up failed already; that is what Initialize reports.
    }
    m_BackendThread = nullptr;
    m_WorkerAddress = 0;
    if (m_WorkerContext != nullptr)
        QELMS_Close_Context(m_WorkerContext);
    m_WorkerContext = nullptr;
    SignalStartupFailed();
}

void vfeSession::SignalStartupFailed()
{
    std::lock_guard<std::mutex> lock(m_InitMutex);
    m_LastError = vfeConnectFailed;
    m_WorkerFinished = true;
    m_InitCondition.notify_all();
}

bool vfeSession::StartWorker()
{
    // Start-up: every failure is reported through the last error code and
    // the init condition, so that Initialize answers at once.
    try
    {
        WorkerThreadStartup();
        QELMSContext* context = nullptr;
        if (QELMS_Open_Context(&context) != 0 || context == nullptr)
        {
            SignalStartupFailed();
            return false;
        }
        m_WorkerContext = context;
        QELMSAddress address = 0;
        if (QELMS_GetContextAddress(&address, context) == 0)
            m_WorkerAddress = address;
        m_BackendExited = false;
        m_StoppingBackend = false;
        m_BackendThread = qel::qelvyn_init(qel::NewParserTask, [this] { OnBackendExit(); });
        m_Console = std::make_shared<vfeConsole>(this, int(m_ConsoleWidth));
        QELMS_Object none(msgid::RenderOptions);
        m_Frontend.reset(new VirtualFrontEnd(*this, none));
        std::lock_guard<std::mutex> lock(m_InitMutex);
        m_BackendState = int(m_Frontend->GetState());
        m_InitCondition.notify_all();
        return true;
    }
    catch (const std::exception& e)
    {
        AppendErrorMessage(e.what());
    }
    catch (...)
    {
        // No text to show: FailStartup sets the connect error Initialize reports.
    }
    FailStartup();
    return false;
}

bool vfeSession::WorkerFrontendMoved() const
{
    return m_Frontend && int(m_Frontend->GetState()) != m_BackendState;
}

bool vfeSession::PumpWorkerMessages(bool stepped)
{
    // Pump until a pass of its own is needed. The wait for a message ends
    // early when a message comes or another thread wakes the worker (a
    // render start, a cancel, a request, a stop). The host hears of what a
    // message raised once that message is handled, before the next wait;
    // of status lines alone, once no message is queued behind it (or every
    // few messages), so that a run of finished blocks wakes it once.
    HeldWakes held(*this);
    while (QELMS_ProcessNextMessage(m_WorkerContext, !stepped, true) == 1)
    {
        ++m_MessagesProcessed;
        stepped = ProcessFrontend();
        held.Handled(QELMS_PendingBytes(m_WorkerAddress) > 0);
        if (m_CancelRequested || m_RequestFlag != 0 || m_StopRequested)
            break;
    }
    return ProcessFrontend();
}

void vfeSession::HandleWorkerCancel()
{
    const std::int64_t start = GetTimestamp();
    m_CancelInProgress = true;
    while (QELMS_ProcessNextMessage(m_WorkerContext, false, false) == 1 && GetTimestamp() <= start + kCancelPumpMs)
        ProcessFrontend();
    ProcessFrontend();
    if (StopRender())
        m_CancelRequested = false;
}

void vfeSession::HandleWorkerRequest()
{
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const int request = m_RequestFlag.exchange(0);
    if (request == 1)
        m_RequestResult = m_Frontend->Pause() ? 1 : 0;
    else if (request == 2)
        m_RequestResult = m_Frontend->Resume() ? 1 : 0;
    m_RequestCondition.notify_all();
}

void vfeSession::FailWorkerPass(const char* text)
{
    // One pass failed: the render fails, the worker goes on.
    try
    {
        SetFailed();
        if (!StopRender(text))
            m_CancelRequested = true;
    }
    catch (...)
    {
        // The stop itself failed: the next pass retries it as a cancel.
        m_CancelRequested = true;
    }
}

bool vfeSession::RunWorkerPass(bool stepped)
{
    try
    {
        stepped = PumpWorkerMessages(stepped);
        if (m_CancelRequested)
        {
            HandleWorkerCancel();
            stepped = stepped || WorkerFrontendMoved();
        }
        if (m_RequestFlag != 0)
        {
            HandleWorkerRequest();
            stepped = stepped || WorkerFrontendMoved();
        }
        return stepped;
    }
    catch (const std::exception& e)
    {
        FailWorkerPass(e.what());
    }
    catch (...)
    {
        FailWorkerPass(ErrorText(vfeCaughtException));
    }
    // After a failed pass: the next step is due at once if the state moved.
    return WorkerFrontendMoved();
}

void vfeSession::DrainAfterCriticalError()
{
    try
    {
        while (QELMS_ProcessNextMessage(m_WorkerContext, false, false) == 1)
            ProcessFrontend();
        ProcessFrontend();
        StopRender();
    }
    catch (...)
    {
        // Draining is a best effort; the host still gets its event.
    }
    RaiseEvent(stCriticalError | stRenderShutdown);
}

void vfeSession::ShutdownWorker()
{
    // The session is going away: the critical error, if any, is reported
    // already, and a failure while tearing down has no one left to tell, so
    // each step below drops it and the next step still runs.
    const auto dropFailure = [](auto step)
    {
        try
        {
            step();
        }
        catch (...)
        {
            // Dropped: see above.
        }
    };
    dropFailure([this] { m_Frontend.reset(); });
    dropFailure([this] { WorkerThreadShutdown(); });
    ReleaseRunning(this);
    m_BackendThread = nullptr;
    m_StoppingBackend = true;
    dropFailure([] { qel::qelvyn_shutdown(); });
    m_Console.reset();
    m_WorkerAddress = 0;
    QELMS_Close_Context(m_WorkerContext);
    m_WorkerContext = nullptr;
    vfeSession* self = this;
    if (gCurrentSession.compare_exchange_strong(self, nullptr))
        qel_base::SetCurrentSession(nullptr);
    std::lock_guard<std::mutex> lock(m_InitMutex);
    m_WorkerFinished = true;
    m_FinishedCondition.notify_all();
}

void vfeSession::WorkerThread()
{
    if (!StartWorker())
        return;

    // Whether the last step changed the front end's state: a front end that
    // has just moved on may have its next step ready at once (most states
    // are passed in one step each), so the worker steps it again before it
    // waits for a message.
    bool stepped = false;
    while (!m_StopRequested)
    {
        if (m_BackendExited)
        {
            m_HadCriticalError = true;
            m_Failed = true;
            m_LastError = vfeCaughtCriticalError;
            NotifyCriticalError("Backend worker thread shut down prematurely: please re-start Qelvyne.", "", 0);
            break;
        }
        stepped = RunWorkerPass(stepped);
    }

    if (m_LastError == vfeCaughtException || m_LastError == vfeCaughtCriticalError)
        DrainAfterCriticalError();
    ShutdownWorker();
}

bool vfeSession::ProcessFrontend()
{
    if (!m_Frontend)
        return false;
    std::lock_guard<std::mutex> lock(m_FrontendMutex);
    const State state = m_Frontend->Process();
    if (int(state) != m_BackendState)
    {
        StateChanged(state);
        return true;
    }
    return false;
}

void vfeSession::StateChanged(int newState)
{
    if ((newState == kReady || newState == kStopping) && m_BackendState > kReady)
        RenderStopped();
    if (newState == kRendering)
        m_StartTime = GetTimestamp();
    m_BackendState = newState;
    RaiseEvent(stBackendStateChanged);
}

bool vfeSession::Pause()
{
    return AskWorker(1);
}

bool vfeSession::Resume()
{
    return AskWorker(2);
}

bool vfeSession::AskWorker(int request)
{
    std::unique_lock<std::mutex> lock(m_RequestMutex);
    CheckFrontend();
    m_RequestFlag = request;
    WakeWorker();
    const bool answered = m_RequestCondition.wait_for(lock, kHandshakeWait, [this] { return m_RequestFlag == 0; });
    if (!answered)
    {
        m_RequestFlag = 0;
        m_LastError = vfeRequestTimedOut;
        return false;
    }
    m_LastError = vfeNoError;
    return m_RequestResult != 0;
}

void vfeSession::OnBackendExit()
{
    // Only a back end that ends by itself is a failure; the worker's own
    // orderly stop at shutdown keeps the outcome of the render.
    if (!m_StoppingBackend)
        m_BackendExited = true;
    if (m_Frontend)
        m_Frontend->ForgetBackend();
}

void vfeSession::WakeWorker()
{
    const QELMSAddress address = m_WorkerAddress;
    if (address != 0)
        QELMS_WakeContext(address);
}

void vfeSession::Shutdown()
{
    if (!m_WorkerThread)
        return;
    m_StopRequested = true;
    RaiseEvent(stShutdown);
    WakeWorker();
    if (m_WorkerThread->joinable())
        m_WorkerThread->join();
    m_WorkerThread.reset();
}

} // namespace vfe
