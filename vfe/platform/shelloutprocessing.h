// External commands attached to six moments of a render: before and after
// the scene, before and after each animation frame, on a user abort and on
// a fatal error. The commands and their return actions come from the option
// object; this class expands the placeholders of a command's parameters,
// hands the command to the platform operations, and turns the return code
// and the configured action into a decision (go on, skip this frame, skip
// the remaining frames, quit, raise a user abort or a fatal error), with the
// texts that tell the user why the render halted or what was skipped.
//
// The platform operations of this class report shell-outs as unsupported;
// the session's platform subclass (winshelloutprocessing.h) refuses every
// command, so no process is ever started.
#ifndef QEL_VFE_PLATFORM_SHELLOUTPROCESSING_H
#define QEL_VFE_PLATFORM_SHELLOUTPROCESSING_H

#include <memory>
#include <string>

#include "qelms/qelmscpp.h"

namespace qel_frontend
{

class ShelloutProcessing
{
public:
    /// The moments a command can be attached to.
    enum Event
    {
        preScene = 0,
        postScene = 1,
        preFrame = 2,
        postFrame = 3,
        userAbort = 4,
        fatalError = 5,
        lastShelloutEvent = 6 ///< no event
    };

    /// Why the render halts.
    enum Reason
    {
        reasonSuccess = 0,
        reasonFatalError = 1,
        reasonUserAbort = 2
    };

    /// One configured command.
    struct Setting
    {
        bool enabled = false;
        bool actOnSuccess = false; ///< the action letter was upper case
        std::string program;
        std::string command;
        std::string expandedParameters;
        std::string parameterTemplate;
        char action = 'i';
    };

    /// What caused a halt or a skip, for the two messages.
    struct Record
    {
        std::string eventName;
        std::string actionText;
        std::string program;
        std::string parameters;
        std::string output;
    };

    /// Reads the six settings from the option object. `sceneName` is the
    /// file-name part of the input file.
    ShelloutProcessing(QELMS_Object& options, const std::string& sceneName, unsigned int width, unsigned int height);
    virtual ~ShelloutProcessing();
    ShelloutProcessing(const ShelloutProcessing&) = delete;
    ShelloutProcessing& operator=(const ShelloutProcessing&) = delete;

    /// The halt format fed with: event name, reason, return-code name, the
    /// same in lower case, action text, program, parameters, return code,
    /// command output.
    virtual std::string GetHaltMessage();
    virtual void SetHaltFormat(const std::string& format) { mHaltFormat = format; }
    /// The action format fed with: event name, action text, program,
    /// parameters, return code, command output.
    virtual std::string GetActionMessage();
    virtual void SetActionFormat(const std::string& format) { mActionFormat = format; }
    /// Runs the event's command when one is configured; true when the render
    /// is to halt. A refused command throws code -8.
    virtual bool ProcessEvent(Event event) { return HandleProcessEvent(event, false); }
    /// True while a command runs; processes the return code of a command
    /// that has ended.
    virtual bool ShelloutRunning();
    /// The program while a command runs, else empty.
    virtual std::string GetCurrentCommand();
    virtual int GetProcessId() { return -1; }
    virtual std::string GetCommandOutput() { return std::string(); }

    /// Sets the killed mark, then kills the running command.
    bool KillShellout(int seconds);
    /// "SUCCESS", "USER ABORT" or "FATAL ERROR" for the halt reason.
    std::string ReturnCodeName() const;

    /// The name of an event as the messages use it; empty for an unknown one.
    static std::string EventName(int event);

    /// Expands %s, %o, %w, %h, %k and %n of a parameter template.
    std::string ExpandParameters(const std::string& parameterTemplate) const;

    // State that the virtual front end writes or reads directly.
    /// Sets the frame number (a new number clears the skip-this-frame mark)
    /// and the clock.
    void SetFrameClock(int frameNumber, float clock);
    void SetOutputFile(const std::string& name) { mOutputFile = name; }
    bool HaltRequested() const { return mHalt; }
    int ExitReason() const { return mReason; }
    bool SkipThisFrame() const { return mSkipThisFrame; }
    bool SkipAllRemaining() const { return mSkipAllRemaining; }
    bool PreSceneDone() const { return mPreSceneDone; }
    bool Prohibited() const { return mProhibited; }
    int HaltReturnCode() const { return mHaltCode; }
    int SkipReturnCode() const { return mSkipCode; }
    const Setting& GetSetting(Event event) const { return *mSettings[event]; }

protected:
    virtual bool ShelloutsSupported() { return false; }
    /// Starts the command; true when it was started. Not available here.
    virtual bool ExecuteCommand(const std::string& program, const std::string& parameters);
    virtual bool KillCommand(int seconds);
    virtual bool CommandRunning() { return false; }
    /// The return code of the ended command; -2 when there is none.
    virtual int CollectCommand() { return -2; }
    /// CollectCommand, with a text that explains a command that could not run.
    virtual int CollectCommandWithText(std::string& output);
    virtual bool CommandPermitted(const std::string& program, const std::string& parameters);
    /// Splits a command text into program and parameter template; false when
    /// there is no program. A backslash makes the next character literal.
    virtual bool ExtractCommand(const std::string& text, std::string& program, std::string& parameters) const;

    /// Reads the six settings again; a subclass with its own ExtractCommand
    /// calls this from its constructor.
    void ReadSettings(QELMS_Object& options);

    bool HandleProcessEvent(Event event, bool forced);

    static std::string Trim(const std::string& text);
    /// The end of every ExtractCommand: trims the program read so far and
    /// drops one pair of matching quotes around it, and takes the rest of
    /// the command from end on as the parameters; false when no program is
    /// left.
    static bool FinishCommand(const std::string& command, std::size_t end, std::string& program,
                              std::string& parameters);

private:
    void ProcessReturnCode();
    void RecordHalt(Event event, const char* actionText, int code);
    void RecordSkip(Event event, const std::string& actionText, int code);

    int mReason = reasonSuccess;
    int mHaltCode = 0;
    int mSkipCode = 0;
    bool mSkipAllRemaining = false;
    bool mSkipThisFrame = false;
    bool mHalt = false;
    bool mStopFurther = false;
    bool mKilled = false;
    bool mPreSceneDone = false;
    bool mPostSceneDone = false;
    bool mUserAbortDone = false;
    bool mProhibited = false;
    int mFrameNumber = 0;
    unsigned int mWidth;
    unsigned int mHeight;
    float mClock = 0.0f;
    std::string mSceneName;
    std::string mOutputFile;
    std::string mCurrentCommand;
    Record mHaltRecord;
    Record mSkipRecord;
    std::string mHaltFormat;
    std::string mActionFormat;
    std::shared_ptr<Setting> mSettings[lastShelloutEvent];
    bool mPending = false;
    Event mCurrentEvent = lastShelloutEvent;
};

} // namespace qel_frontend

#endif
