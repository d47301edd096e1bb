// The session: the one object through which a host program drives a render.
// The session runs the whole front end on a worker thread of its own; the
// front end never prints, it queues everything it wants shown (console text,
// warnings, errors, status lines) here as timestamped messages, and the host
// takes them out again. An event word tells the host what happened since it
// last looked, and GetStatus lets it wait for that with a time-out.
//
// How a program drives a render (the console program does exactly this):
//
//     vfePlatform::vfeWinSession* session = new vfePlatform::vfeWinSession();
//     if (session->Initialize(nullptr, nullptr) != vfe::vfeNoError) ...   // starts the worker
//     vfe::vfeRenderOptions options;
//     options.AddLibraryPath(...);                 // e.g. the QELINC folder
//     options.AddCommand(argv[i]);                 // every command-line argument
//     if (session->SetOptions(options) != 0) ...   // INI files and switches, checked
//     if (session->StartRender() != 0) ...         // the front end's start step
//     for (;;)
//     {
//         if (session->GetStatus(true, 1000) & vfe::stRenderShutdown)
//             break;
//         vfe::vfeSession::MessageType type;
//         std::string text;
//         while (session->GetNextMessage(type, text))
//             ... print text ...
//     }
//     session->Shutdown();                         // stops and joins the worker
//     ... print what is left in the queues ...
//     delete session;                              // deletes the temporary files
//
// Failed() and Succeeded() tell the outcome, CancelRequested() whether the
// user cancelled, and GetErrorString(-1) the text of the last error code of
// an operation.
//
// Locks: the queue mutex guards the three queues, the status mutex the
// event word and mask; a thread holding the queue mutex may take the status
// mutex (appending raises its event inside the queue lock), never the other
// way round.
#ifndef QEL_VFE_VFESESSION_H
#define QEL_VFE_VFESESSION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/image/colourspace.h"
#include "base/path.h"
#include "base/platformbase.h"
#include "base/stringutilities.h"
#include "frontend/processoptions.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"
#include "qelms/sessionexceptions.h"

namespace qel_frontend
{
class Display;
class ShelloutProcessing;
} // namespace qel_frontend

namespace vfe
{

class VirtualFrontEnd;
class vfeConsole;
class vfeProcessRenderOptions;
class vfeSession;

/// The session's own error codes; GetErrorString gives their texts.
enum vfeErrorCode
{
    vfeNoError = 0,
    vfeNoInputFile = 1024,
    vfeRenderBlockSizeTooSmall = 1025,
    vfeFailedToWriteINI = 1026,
    vfeFailedToSetSource = 1027,
    vfeFailedToParseINI = 1028,
    vfeIORestrictionDeny = 1029,
    vfeFailedToParseCommand = 1030,
    vfeFailedToSetMaxThreads = 1031,
    vfeFailedToSendRenderStart = 1032,
    vfeRenderOptionsNotSet = 1033,
    vfeAlreadyStopping = 1034,
    vfeNotRunning = 1035,
    vfeInvalidParameter = 1036,
    vfeSessionExists = 1037,
    vfeQELMSInitFailed = 1038,
    vfeOpenContextFailed = 1039,
    vfeConnectFailed = 1040,
    vfeInitializeTimedOut = 1041,
    vfeRequestTimedOut = 1042,
    vfeFailedToInitObject = 1043,
    vfeCaughtException = 1044,
    vfeCaughtCriticalError = 1045,
    vfeDisplayGammaTooSmall = 1046,
    vfeFileGammaTooSmall = 1047,
    vfeUnsupportedOptionCombination = 1048
};

/// Bits of the session's event word.
enum vfeStatusFlags : std::uint32_t
{
    stNone = 0x00000000,
    stClear = 0x00000001,     ///< Reset was asked to signal
    stReset = 0x00000002,     ///< Clear ran
    stFailed = 0x00000004,    ///< the failed flag was set (first time only)
    stSucceeded = 0x00000008, ///< the succeeded flag changed
    stStatusMessagesCleared = 0x00000010,
    stOutputFilenameKnown = 0x00000020,
    stRenderingAnimation = 0x00000040,
    stAnimationFrameCompleted = 0x00000080,
    stStreamMessage = 0x00000100, ///< console messages were queued
    stErrorMessage = 0x00000200,  ///< an error or possible error was queued
    stWarningMessage = 0x00000400,
    stStatusMessage = 0x00000800,
    stAnimationStatus = 0x00001000,
    stBackendStateChanged = 0x00002000,
    stRenderStartup = 0x00004000,  ///< a render was started
    stRenderShutdown = 0x00008000, ///< the render stopped
    stShutdown = 0x10000000,       ///< shutdown was requested
    stCriticalError = 0x20000000,  ///< the worker ended after an unexpected or critical error
    stNoClear = 0x30000000,        ///< the bits GetStatus never clears and the mask always holds
    stAll = 0xFFFFFFFF
};

/// The front end's states (VirtualFrontEnd).
enum State
{
    kUnknown = 0,
    kReady = 1,
    kStarting = 2,
    kPreSceneShellout = 3,
    kPreFrameShellout = 4,
    kParsing = 5,
    kPausedParsing = 6,
    kRendering = 7,
    kPausedRendering = 8,
    kPostFrameShellout = 9,
    kPostSceneShellout = 10,
    kPostShelloutPause = 11,
    kStopping = 12,
    kStopped = 13,
    kFailed = 14,
    kDone = 15
};

/// A folder of the I/O restriction lists; recursive also covers the folders
/// below it.
class IOPath
{
public:
    IOPath() = default;
    IOPath(const qel_base::Path& path, bool recursive) : mPath(path), mRecursive(recursive) {}
    /// The text is parsed as a path; "Invalid path." when it is not one.
    IOPath(const std::string& path, bool recursive);
    IOPath(const qel_base::UCS2String& path, bool recursive);

    const qel_base::Path& GetPath() const { return mPath; }
    bool IsRecursive() const { return mRecursive; }

private:
    qel_base::Path mPath;
    bool mRecursive = false;
};

typedef std::vector<IOPath> IOPathVector;

/// The most render threads a render may ask for: four per processor, and
/// never fewer than 512. Each thread costs its stack and trace state, so an
/// unbounded count could exhaust memory long before the first pixel.
int MaxRenderThreads();

/// What a host hands the session to describe a render.
class vfeRenderOptions
{
public:
    vfeRenderOptions();
    vfeRenderOptions(const vfeRenderOptions& other);
    virtual ~vfeRenderOptions();
    /// Field by field; the option object is deep-copied.
    vfeRenderOptions& operator=(const vfeRenderOptions& other);

    /// Empties the lists and the source file, thread count back to 2, and a
    /// new empty option object of class 'ROpt'.
    void Clear();

    void AddCommand(const std::string& command) { mCommands.push_back(command); }
    void AddLibraryPath(const qel_base::UCS2String& path) { mLibraryPaths.push_back(path); }
    void AddLibraryPath(const std::string& path);
    void AddINI(const qel_base::UCS2String& name) { mIniFiles.push_back(name); }
    void AddINI(const std::string& name);
    void SetSourceFile(const qel_base::UCS2String& name) { mSourceFile = name; }
    void SetSourceFile(const std::string& name);

    /// The option object SetOptions built (a copy of it).
    QELMS_Object& GetOptions() { return mOptions; }

    std::uint32_t mThreads;
    std::vector<qel_base::UCS2String> mIniFiles;
    std::vector<qel_base::UCS2String> mLibraryPaths;
    std::vector<std::string> mCommands;
    qel_base::UCS2String mSourceFile;
    QELMS_Object mOptions;
};

/// Makes a display: width, height, gamma curve, the session, visible flag.
typedef std::function<qel_frontend::Display*(unsigned int, unsigned int, qel_base::SharedGammaCurve, vfeSession*, bool)>
    DisplayCreator;

class vfeSession : public qel_base::SessionHook
{
public:
    typedef std::int64_t POVMSInt64;

    enum MessageType
    {
        mUnclassified = 0, ///< plain console text
        mDebug = 1,
        mInformation = 2, ///< shell-out action text
        mWarning = 3,
        mPossibleError = 4,
        mError = 5,
        mAnimationStatus = 6,
        mGenericStatus = 7,
        mDivider = 8
    };

    class MessageBase
    {
    public:
        MessageBase(const vfeSession& session, MessageType type, const std::string& text = std::string());
        virtual ~MessageBase();

        /// Whether this message was queued before the other: by timestamp,
        /// and within one millisecond by sequence number.
        bool QueuedBefore(const MessageBase& other) const
        {
            return m_TimeStamp != other.m_TimeStamp ? m_TimeStamp < other.m_TimeStamp : m_Sequence < other.m_Sequence;
        }

        std::int64_t m_TimeStamp;
        MessageType m_Type;
        std::string m_Message;
        int m_Id;
        /// Drawn from the session when the message is made; messages are
        /// made under the queue mutex as they are queued, so the numbers run
        /// in queueing order across all three queues and order the messages
        /// of one millisecond.
        std::uint64_t m_Sequence;
    };

    class GenericMessage : public MessageBase
    {
    public:
        GenericMessage(const vfeSession& session, MessageType type, const std::string& text,
                       const qel_base::UCS2String& file = qel_base::UCS2String(), int line = 0, int col = 0);
        ~GenericMessage() override;

        int m_Line;
        int m_Col;
        qel_base::UCS2String m_Filename;
    };

    class StatusMessage : public MessageBase
    {
    public:
        /// A status line (type 7).
        StatusMessage(const vfeSession& session, const std::string& text, int delay);
        /// An animation status (type 6).
        StatusMessage(const vfeSession& session, const qel_base::UCS2String& file, int frame, int totalFrames);
        ~StatusMessage() override;

        int m_Delay;
        int m_Frame;
        int m_TotalFrames;
        qel_base::UCS2String m_Filename;
    };

    /// The worker's thread body: runs the session's WorkerThread.
    class vfeSessionWorker
    {
    public:
        explicit vfeSessionWorker(vfeSession& session) : m_Session(session) {}
        void operator()();

    private:
        vfeSession& m_Session;
    };

    /// Makes this the process's current session and clears it.
    vfeSession(int id = 0);
    /// Clears the running flag and the current session. Does not stop the
    /// worker: a host calls Shutdown first.
    ~vfeSession() override;
    vfeSession(const vfeSession&) = delete;
    vfeSession& operator=(const vfeSession&) = delete;

    // Lifecycle and outcome.
    virtual void Reset(bool raiseEvent = true);
    virtual void Clear(bool clearConsole = true);
    virtual void ClearStatusMessages();
    virtual bool HadErrorMessage() const { return m_HadErrorMessage; }
    virtual bool Succeeded() const { return m_Succeeded && !m_BackendExited; }
    virtual bool Failed() const { return m_Failed; }
    /// Starts the worker thread, the back end and the front end; both
    /// arguments are reserved and must be null. A session error code.
    virtual int Initialize(void* reserved1, void* reserved2);
    virtual int GetSessionNumber() const { return m_Id; }

    // Display.
    virtual std::shared_ptr<qel_frontend::Display> GetDisplay() const;
    virtual qel_frontend::Display* CreateDisplay(unsigned int width, unsigned int height,
                                                 qel_base::SharedGammaCurve gamma, bool visible = false);
    virtual void SetDisplayCreator(DisplayCreator creator) { m_DisplayCreator = std::move(creator); }
    virtual VirtualFrontEnd* GetFrontend() const { return m_Frontend.get(); }

    // Status.
    /// Waits at most waitMs (0: no wait, -1: no limit) for a masked event;
    /// returns the event word and, with clear, clears every bit but the
    /// two that are never cleared.
    virtual std::uint32_t GetStatus(bool clear = true, int waitMs = 0);
    virtual void SetEventMask(std::uint32_t mask);
    virtual std::uint32_t GetEventMask() const;

    // Pausing.
    virtual bool IsPausable();
    virtual bool IsPaused();
    virtual bool Pause();
    virtual void SetPauseBetweenFrames(bool on) { m_PauseBetweenFrames = on; }
    virtual bool GetPauseBetweenFrames() const { return m_PauseBetweenFrames; }
    virtual bool Resume();

    // Progress.
    virtual bool GetRenderingAnimation() const { return m_RenderingAnimation; }
    virtual int GetCurrentFrame() const { return m_CurrentFrame; }
    virtual int GetTotalFrames() const { return m_TotalFrames; }
    virtual int GetPercentComplete() const { return m_PercentComplete; }
    virtual int GetPixelsRendered() const { return m_PixelsRendered; }
    virtual int GetTotalPixels() const { return m_TotalPixels; }

    // Platform operations.
    virtual qel_base::UCS2String GetTemporaryPath() const = 0;
    virtual qel_base::UCS2String CreateTemporaryFile() const = 0;
    virtual void DeleteTemporaryFile(const qel_base::UCS2String& name) const = 0;
    virtual std::int64_t GetTimestamp() const = 0;
    virtual void NotifyCriticalError(const char* message, const char* file, int line) = 0;

    // Control.
    /// Stops and joins the worker; nothing when it does not run.
    virtual void Shutdown();
    virtual int CancelRender();
    virtual int StartRender();
    virtual int SetOptions(vfeRenderOptions& options);
    virtual void ClearOptions();
    virtual bool OptionPresent(const char* name);
    virtual int SetConsoleOutputMode(bool on);
    virtual int GetBackendState() const { return m_BackendState; }
    virtual std::string GetStateName() const;
    virtual qel_base::UCS2String GetInputFilename() const { return m_InputFilename; }
    virtual qel_base::UCS2String GetOutputFilename() const;
    virtual bool GetOutputToFile() const { return m_OutputToFile; }
    virtual bool GetConsoleOutputMode() const { return true; }
    virtual int GetImageWidth() const { return m_RenderWidth; }
    virtual int GetImageHeight() const { return m_RenderHeight; }
    virtual vfeRenderOptions& GetOptions() { return m_RenderOptions; }
    /// The boolean value of an INI key of the stored options, or the default
    /// when they do not hold it. Throws "Invalid option" for a name that is
    /// not an INI key and "Options not set" before a successful SetOptions.
    virtual bool GetBoolOption(const char* name, bool defaultValue);

    // Taking messages out; each returns false when there is nothing to take.
    virtual bool GetNextMessage(MessageType& type, std::string& message);
    virtual bool GetNextNonStatusMessage(MessageType& type, std::string& message);
    virtual bool GetNextNonStatusMessage(MessageType& type, std::string& message, std::string& file, int& line,
                                         int& col);
    virtual bool GetNextNonStatusMessage(MessageType& type, std::string& message, qel_base::UCS2String& file, int& line,
                                         int& col);
    virtual bool GetNextStatusMessage(StatusMessage& message);
    virtual bool GetNextGenericMessage(GenericMessage& message);
    virtual bool GetNextConsoleMessage(MessageBase& message);
    virtual std::string GetLastStatusText() const;
    virtual void SetMaxStatusMessages(int max);
    virtual void SetMaxGenericMessages(int max);
    virtual void SetMaxConsoleMessages(int max);
    /// The text of a session error code; -1 for the last one.
    virtual const char* GetErrorString(int code = -1) const;

    // I/O restrictions.
    bool TestAccessAllowed(const qel_base::Path& file, bool isWrite) override;
    virtual void SetConsoleWidth(int width);
    virtual int GetConsoleWidth() const { return m_ConsoleWidth; }
    virtual void ClearPaths();
    virtual void AddReadPath(const IOPath& path) { m_ReadPaths.push_back(path); }
    virtual void AddReadPath(const std::string& path, bool recursive);
    virtual void AddReadPath(const qel_base::UCS2String& path, bool recursive);
    virtual void AddReadPath(const qel_base::Path& path, bool recursive);
    virtual void AddWritePath(const IOPath& path) { m_WritePaths.push_back(path); }
    virtual void AddWritePath(const std::string& path, bool recursive);
    virtual void AddWritePath(const qel_base::UCS2String& path, bool recursive);
    virtual void AddWritePath(const qel_base::Path& path, bool recursive);
    virtual void AddExcludedPath(const IOPath& path) { m_ExcludedPaths.push_back(path); }
    virtual void AddExcludedPath(const std::string& path, bool recursive);
    virtual void AddExcludedPath(const qel_base::UCS2String& path, bool recursive);
    virtual void AddExcludedPath(const qel_base::Path& path, bool recursive);
    virtual IOPathVector GetReadPaths() const { return m_ReadPaths; }
    virtual const IOPathVector& GetReadPaths() { return m_ReadPaths; }
    virtual IOPathVector GetWritePaths() const { return m_WritePaths; }
    virtual const IOPathVector& GetWritePaths() { return m_WritePaths; }
    virtual const IOPathVector& GetExcludedPaths() const { return m_ExcludedPaths; }
    /// From now on every SetOptions makes the current folder, the scene
    /// file's folder and the output file's folder the only (non-recursive)
    /// write folders: the current folder as SetOptions begins, the other two
    /// as soon as the options are read, so that no option (Create_Ini) can
    /// write anywhere before the restriction is in force. The temporary
    /// folder stays writable.
    virtual void ConfineWritesToRenderFolders() { m_ConfineWrites = true; }

    // Flags and time.
    virtual bool GetUsingAlpha() const { return m_UsingAlpha; }
    virtual bool GetClocklessAnimation() const { return m_ClocklessAnimation; }
    virtual bool GetRealTimeRaytracing() const { return m_RealTimeRaytracing; }
    virtual std::int64_t GetElapsedTime() const { return GetTimestamp() - m_StartTime; }

    // Putting messages in.
    virtual void AppendErrorMessage(const std::string& msg, const qel_base::UCS2String& file, int line = 0,
                                    int col = 0);
    virtual void AppendErrorMessage(const std::string& msg);
    virtual void AppendWarningMessage(const std::string& msg, const qel_base::UCS2String& file, int line = 0,
                                      int col = 0);
    virtual void AppendWarningMessage(const std::string& msg);
    virtual void AppendStatusMessage(const std::string& msg, int delay = 0);
    virtual void AppendWarningAndStatus(const std::string& msg, int delay = 0);
    virtual void AppendErrorAndStatus(const std::string& msg, int delay = 0);

    // Outcome setters.
    virtual bool CancelRequested() const { return m_CancelRequested || m_CancelInProgress; }
    virtual bool BackendFailed() const { return m_BackendExited; }
    virtual void SetFailed();
    virtual void SetSucceeded(bool ok);
    virtual void SetOutputFilename(const qel_base::UCS2String& name);
    virtual void SignalFrameDone() { RaiseEvent(stAnimationFrameCompleted); }
    virtual void SetRenderingAnimation();
    virtual void SetPercentComplete(int percent) { m_PercentComplete = percent; }
    virtual void SetPixelsRendered(int rendered, int total)
    {
        m_PixelsRendered = rendered;
        m_TotalPixels = total;
    }

    // Console.
    /// Each line of the text becomes one console message of the type; with
    /// keepFinalLF a line feed that ends the text stays with its last line.
    virtual void AppendConsoleMessage(MessageType type, const std::string& text, bool keepFinalLF = false);
    virtual void AppendAnimationStatus(int frame, int totalFrames, const qel_base::UCS2String& file);
    virtual void SetUsingAlpha() { m_UsingAlpha = true; }
    virtual void SetClocklessAnimation() { m_ClocklessAnimation = true; }
    virtual void SetRealTimeRaytracing() { m_RealTimeRaytracing = true; }

    // Worker.
    virtual void RaiseEvent(std::uint32_t bits);
    /// While one lives, the events its thread raises wake no host; the
    /// wake they owe comes at Handled, Deliver or at the end. The worker
    /// holds one while it handles its messages: a statistics message alone
    /// queues some thirty console lines, and a render one status line per
    /// block, and waking the host for each of them costs the worker a
    /// wake-up call every time. Events of other threads wake as ever.
    class HeldWakes
    {
    public:
        /// Messages after which held status lines wake the host even while
        /// more messages are queued, so that its display keeps moving.
        static constexpr int kMessagesPerWake = 16;
        /// The least time between two wakes for status lines alone when no
        /// message is queued: blocks that finish one by one wake the host
        /// for a few at a time. A line held when the worker goes to wait
        /// wakes the host once the wait comes back empty (the queue's
        /// receive waits 50 ms at most), or with the next message.
        static constexpr std::chrono::milliseconds kStatusWakeGap{20};

        explicit HeldWakes(vfeSession& session);
        ~HeldWakes();
        HeldWakes(const HeldWakes&) = delete;
        HeldWakes& operator=(const HeldWakes&) = delete;
        /// After one message: wakes a host for the events held so far
        /// unless they are status lines only and either another message is
        /// queued (`more`) and fewer than kMessagesPerWake messages were
        /// handled since the last wake, or none is and the last wake was
        /// less than kStatusWakeGap ago; goes on holding.
        void Handled(bool more);
        /// Wakes a host for the events held so far; goes on holding.
        void Deliver();

    private:
        vfeSession& mSession;
        int mHandled = 0;
        std::chrono::steady_clock::time_point mLastWake;
    };
    virtual void OnBackendExit();
    virtual void WorkerThread();
    virtual void WorkerThreadStartup() {}
    virtual void WorkerThreadShutdown() {}
    virtual bool ProcessFrontend();
    virtual bool StopRender();
    virtual bool StopRender(const std::string& reason);
    virtual void RenderStopped();
    virtual void RenderStoppedHook() {}
    virtual void StateChanged(int newState);
    virtual int ReservedPlatformHook(void* arg) = 0;
    /// The shell-out processing of one render start; the platform session
    /// makes its refusing kind.
    virtual qel_frontend::ShelloutProcessing* CreateShelloutProcessing(QELMS_Object& options, const std::string& scene,
                                                                       unsigned int width, unsigned int height);
    /// The default display: a vfeDisplay that keeps the pixels in memory.
    virtual qel_frontend::Display* CreateDefaultDisplay(unsigned int width, unsigned int height,
                                                        qel_base::SharedGammaCurve gamma, vfeSession* session,
                                                        bool visible);

    /// Throws "Frontend not connected" when the session has no front end.
    void CheckFrontend() const;

    /// The last session error code.
    int GetLastError() const { return m_LastError; }
    /// The console the worker made at start-up (null outside the worker's life).
    std::shared_ptr<vfeConsole> GetConsole() const { return m_Console; }
    /// The worker's message context (null outside the worker's life).
    QELMSContext* GetWorkerContext() const { return m_WorkerContext; }
    /// Whether the worker caught a critical error.
    bool HadCriticalError() const { return m_HadCriticalError; }
    /// The next message sequence number (see MessageBase::m_Sequence).
    std::uint64_t NextMessageSequence() const { return ++m_MessageSequence; }

protected:
    template <class T> void TrimQueue(std::deque<T>& queue, int limit);

    /// The texts of the session error codes.
    static const char* ErrorText(int code);
    /// Undoes a worker start-up that failed half-way and tells Initialize.
    void FailStartup();
    /// Tells Initialize that the worker could not start (connect error).
    void SignalStartupFailed();
    /// SetOptions's steps; those that return a session error code stop it
    /// when it is not vfeNoError.
    void FollowInputName(QELMS_Object& obj);
    int ReadOptionSources(vfeRenderOptions& opts, vfeProcessRenderOptions& options, QELMS_Object& obj);
    int CheckThreadsAndSize(QELMS_Object& obj);
    void MergeLibraryPaths(const vfeRenderOptions& opts, QELMS_Object& obj);
    int CheckOutputOptions(QELMS_Object& obj);
    /// The worker's start-up steps; false when it failed (and was undone).
    bool StartWorker();
    /// Whether the front end's state differs from the one last seen.
    bool WorkerFrontendMoved() const;
    /// Pumps messages until a pass of its own is needed, then steps the
    /// front end; returns whether that step changed its state.
    bool PumpWorkerMessages(bool stepped);
    /// Pumps briefly and stops the render after a cancel.
    void HandleWorkerCancel();
    /// Answers a pending pause or resume request.
    void HandleWorkerRequest();
    /// Pause and Resume: hands `request` (1 pause, 2 resume) to the worker
    /// and waits for its answer.
    bool AskWorker(int request);
    /// Fails the render after a pass threw `text`.
    void FailWorkerPass(const char* text);
    /// One pass of the worker loop; returns the new "stepped" flag.
    bool RunWorkerPass(bool stepped);
    /// Drains the queue and raises the critical-error event.
    void DrainAfterCriticalError();
    /// Tears the worker down and tells the waiters it has finished.
    void ShutdownWorker();
    /// The write folders of ConfineWritesToRenderFolders: the current folder,
    /// and with `options` the folders of its input and output file names.
    void ConfineWrites(QELMS_Object* options);
    /// Ends the worker's wait for a message, so that it looks at once at a
    /// flag, request or state that another thread has just changed.
    void WakeWorker();

    int m_Id;
    std::atomic<int> m_RenderWidth;
    std::atomic<int> m_RenderHeight;
    int m_LastStartFailureCode;
    std::atomic<int> m_LastError;
    std::atomic<int> m_ConsoleWidth;
    std::atomic<int> m_PercentComplete;
    std::atomic<int> m_PixelsRendered;
    std::atomic<int> m_TotalPixels;
    std::atomic<int> m_CurrentFrame;
    std::atomic<int> m_TotalFrames;
    std::atomic<bool> m_Failed;
    std::atomic<bool> m_Succeeded;
    std::atomic<bool> m_HadErrorMessage;
    std::atomic<bool> m_UsingAlpha;
    std::atomic<bool> m_RenderingAnimation;
    std::atomic<bool> m_RealTimeRaytracing;
    std::atomic<bool> m_ClocklessAnimation;
    std::atomic<bool> m_HadCriticalError;
    std::atomic<bool> m_CancelInProgress;
    std::atomic<bool> m_CancelRequested;
    std::atomic<bool> m_OutputToFile;
    bool m_OptionsSet;
    std::atomic<bool> m_ConsoleOutputMode;
    std::atomic<bool> m_PauseBetweenFrames;
    std::atomic<std::int64_t> m_StartTime;
    std::atomic<int> m_MessagesProcessed;

    std::uint32_t m_EventFlags;
    std::uint32_t m_EventMask;
    /// Host threads waiting in GetStatus, and how many of them an event has
    /// woken since one last left its wait (both under m_StatusMutex).
    int m_StatusWaiters;
    int m_StatusWoken;
    /// The thread whose events wake no host now (HeldWakes), and the
    /// events it raised that owe one a wake (both under m_StatusMutex).
    std::thread::id m_WakeHolder;
    std::uint32_t m_WakeOwed = 0;
    std::string m_LastStatusText;
    qel_base::UCS2String m_InputFilename;
    qel_base::UCS2String m_OutputFilename;
    IOPathVector m_ReadPaths;
    IOPathVector m_WritePaths;
    IOPathVector m_ExcludedPaths;
    bool m_ConfineWrites = false;
    vfeRenderOptions m_RenderOptions;
    std::atomic<int> m_BackendState;

    std::deque<GenericMessage> m_MessageQueue;
    std::deque<StatusMessage> m_StatusQueue;
    std::deque<MessageBase> m_ConsoleQueue;
    int m_MaxGenericMessages;
    int m_MaxStatusMessages;
    int m_MaxConsoleMessages;

    mutable std::atomic<std::uint64_t> m_MessageSequence;
    mutable std::mutex m_MessageMutex; ///< the queue mutex
    mutable std::mutex m_StatusMutex;
    std::condition_variable m_StatusCondition;

    // Worker and lifecycle.
    std::unique_ptr<VirtualFrontEnd> m_Frontend;
    std::shared_ptr<vfeConsole> m_Console;
    DisplayCreator m_DisplayCreator;
    std::unique_ptr<std::thread> m_WorkerThread;
    std::thread* m_BackendThread;
    QELMSContext* m_WorkerContext;
    /// The worker context's address, for waking the worker from other threads.
    std::atomic<QELMSAddress> m_WorkerAddress;
    std::atomic<bool> m_StopRequested;
    std::atomic<bool> m_BackendExited;
    /// The worker is stopping the back end itself: its exit is no failure.
    std::atomic<bool> m_StoppingBackend;
    std::atomic<bool> m_WorkerFinished;
    std::atomic<int> m_RequestFlag;
    std::atomic<int> m_RequestResult;
    std::mutex m_InitMutex;
    std::condition_variable m_InitCondition;
    std::mutex m_RequestMutex;
    std::condition_variable m_RequestCondition;
    std::condition_variable m_FinishedCondition;
    /// Keeps the host's render start (the front end's start and the state
    /// change to Starting) and the worker's front-end steps apart, so that
    /// the worker never sees the new render's state before the session does.
    std::mutex m_FrontendMutex;
};

/// The process's single session; throws vfeCriticalError "connection to
/// backend has been terminated" when there is none.
vfeSession& GetCurrentSession();

/// The INI key table entry of the name (exact, case-sensitive), or null.
const qel_base::ProcessOptions::IniKeyTable* FindIniOption(const char* name);

} // namespace vfe

#endif
