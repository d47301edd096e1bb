// Shell-out settings, placeholder expansion and the decisions taken on a
// command's return code.
#include "vfe/platform/shelloutprocessing.h"

#include <cctype>
#include <cstdio>

#include <boost/format.hpp>

#include "base/exception.h"
#include "qelms/messagecatalogue.h"

namespace qel_frontend
{

namespace msgkey = qel::msgkey;

namespace
{

/// The option key of each event, indexed by event.
constexpr QELMSType kEventKeys[] = {
    msgkey::PreSceneCommand,  msgkey::PostSceneCommand, msgkey::PreFrameCommand,
    msgkey::PostFrameCommand, msgkey::UserAbortCommand, msgkey::FatalErrorCommand,
};

// The order must match the Event enum and kEventKeys, since an event number is used directly as
// the index into both tables.
constexpr const char* kEventNames[] = {"pre-scene",  "post-scene", "pre-frame",
                                       "post-frame", "user abort", "fatal error"};

bool IsBlank(char c)
{
    // The cast keeps characters above 127 from reaching isspace as negative values, for which its
    // behaviour is undefined.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

/// A formatter that ignores surplus arguments but still fails on a
/// malformed format or a missing argument.
boost::format MakeFormat(const std::string& text)
{
    boost::format f(text);
    // The text is already parsed by the constructor under the default error mask, so a malformed
    // format throws there. This mask then lets a message text use just some of the values it is
    // fed.
    f.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
    return f;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

ShelloutProcessing::ShelloutProcessing(QELMS_Object& options, const std::string& sceneName, unsigned int width,
                                       unsigned int height)
    : mWidth(width), mHeight(height), mSceneName(sceneName)
{
    // Each slot needs its own Setting before ReadSettings runs, because that method dereferences
    // the pointers without a check.
    for (auto& setting : mSettings)
        setting = std::make_shared<Setting>();
    // During base construction the virtual ExtractCommand resolves to this class's version, so a
    // subclass override takes effect only when the settings are read again later.
    ReadSettings(options);
}

ShelloutProcessing::~ShelloutProcessing() = default;

void ShelloutProcessing::ReadSettings(QELMS_Object& options)
{
    for (int event = 0; event < lastShelloutEvent; ++event)
    {
        Setting& setting = *mSettings[event];
        // Resetting first lets a second read start clean: an event whose key is gone, or whose
        // command has no program, ends up disabled instead of keeping its old values.
        setting = Setting();
        if (!options.HasKey(kEventKeys[event]))
            continue;
        QELMS_Object sub;
        options.Get(kEventKeys[event], sub);
        if (!sub.HasKey(msgkey::Command))
            continue;
        setting.command = sub.GetString(msgkey::Command);
        if (!ExtractCommand(setting.command, setting.program, setting.parameterTemplate))
            continue;
        const int letter = sub.GetIntOrDefault(msgkey::ReturnAction, 'i');
        // The case of the letter says when to act. 'F' is 70, so lower becomes 70 - 65 + 97 = 102,
        // which is 'f'; it differs from letter, and actOnSuccess becomes true. A plain 'f' stays
        // 102 and acts on failure.
        const int lower = (letter >= 'A' && letter <= 'Z') ? letter - 'A' + 'a' : letter;
        switch (lower)
        {
        case 'a':
        case 'f':
        case 'i':
        case 'q':
        case 's':
        case 'u':
            setting.action = static_cast<char>(lower);
            setting.actOnSuccess = lower != letter;
            setting.enabled = true;
            break;
        default:
            break; // an unknown action leaves the command disabled
        }
    }
}

std::string ShelloutProcessing::EventName(int event)
{
    // The range check also covers lastShelloutEvent, which has no entry in the table.
    return event >= 0 && event < lastShelloutEvent ? kEventNames[event] : "";
}

std::string ShelloutProcessing::Trim(const std::string& text)
{
    // The two indexes close in on a half-open range and stop when they meet, so a text of blanks
    // gives an empty string.
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// The program ends at the first blank that is neither quoted nor escaped. For "my tool" -x %o,
// with the quotes typed, the loop stops at the blank after the closing quote; FinishCommand then
// gives the program my tool and the parameters -x %o.
bool ShelloutProcessing::ExtractCommand(const std::string& text, std::string& program, std::string& parameters) const
{
    const std::string command = Trim(text);
    program.clear();
    parameters.clear();
    bool inDouble = false;
    bool inSingle = false;
    std::size_t i = 0;
    for (; i < command.size(); ++i)
    {
        const char c = command[i];
        // Testing the backslash before the quotes keeps an escaped quote from opening or closing a
        // quoted part. A backslash at the very end adds nothing and leaves i one past the size of
        // the command.
        if (c == '\\')
        {
            // the next character is taken literally, the backslash dropped
            if (++i < command.size())
                program += command[i];
            continue;
        }
        if (c == '"')
            inDouble = !inDouble;
        else if (c == '\'')
            inSingle = !inSingle;
        else if (IsBlank(c) && !inDouble && !inSingle)
            break;
        // Quote characters are copied too; FinishCommand removes a pair that encloses the whole
        // program.
        program += c;
    }
    return FinishCommand(command, i, program, parameters);
}

bool ShelloutProcessing::FinishCommand(const std::string& command, std::size_t end, std::string& program,
                                       std::string& parameters)
{
    program = Trim(program);
    if (program.empty())
        return false;
    // The size test keeps a lone quote character from counting as both ends of a pair.
    if (program.size() >= 2 && (program.front() == '"' || program.front() == '\'') && program.back() == program.front())
    {
        program = Trim(program.substr(1, program.size() - 2));
        if (program.empty())
            return false;
    }
    // The end index may equal or exceed the size, and substr would throw for a start beyond it, so
    // the comparison comes first.
    parameters = end < command.size() ? Trim(command.substr(end)) : std::string();
    return true;
}

// The template is read in one pass and inserted values are not scanned again, so a scene name
// containing %o stays as it is. A doubled percent sign, an unknown letter with its percent sign
// and a lone percent sign at the end are copied unchanged.
std::string ShelloutProcessing::ExpandParameters(const std::string& parameterTemplate) const
{
    std::string out;
    char number[64];
    for (std::size_t i = 0; i < parameterTemplate.size(); ++i)
    {
        const char c = parameterTemplate[i];
        if (c != '%')
        {
            out += c;
            continue;
        }
        if (i + 1 >= parameterTemplate.size())
        {
            out += '%';
            break;
        }
        const char p = parameterTemplate[++i];
        switch (p)
        {
        case '%':
            out += "%%";
            break;
        case 's':
            out += mSceneName;
            break;
        case 'o':
            out += mOutputFile;
            break;
        case 'w':
            std::snprintf(number, sizeof number, "%u", mWidth);
            out += number;
            break;
        case 'h':
            std::snprintf(number, sizeof number, "%u", mHeight);
            out += number;
            break;
        case 'k':
            // A clock of 0.5 gives 0.500000. The largest float needs 39 digits, a point, six
            // decimals and perhaps a sign, 47 characters in all, so it fits the buffer.
            std::snprintf(number, sizeof number, "%#.6f", static_cast<double>(mClock));
            out += number;
            break;
        case 'n':
            std::snprintf(number, sizeof number, "%u", static_cast<unsigned int>(mFrameNumber));
            out += number;
            break;
        default:
            out += '%';
            out += p;
            break;
        }
    }
    return out;
}

void ShelloutProcessing::SetFrameClock(int frameNumber, float clock)
{
    // Repeating the current number, for instance to update the clock, keeps the skip mark. The
    // mark for all remaining frames is not touched here.
    if (frameNumber != mFrameNumber)
        mSkipThisFrame = false;
    mFrameNumber = frameNumber;
    mClock = clock;
}

bool ShelloutProcessing::HandleProcessEvent(Event event, bool forced)
{
    if (mPostSceneDone && event == preScene)
        return mHalt;
    // the first event raised always runs the pre-scene command
    if (!mPreSceneDone)
        event = preScene;
    // Taken before the switch because the fatalError case sets mStopFurther: the fatal error's own
    // command may still run, while commands of later events may not.
    const bool stopFurther = mStopFurther;

    switch (event)
    {
    case preScene:
        if (mPreSceneDone)
            return mHalt;
        mPreSceneDone = true;
        break;
    case postScene:
        if (mPostSceneDone)
            return mHalt;
        mPostSceneDone = true;
        break;
    case userAbort:
        if (mUserAbortDone)
            return mHalt;
        mUserAbortDone = true;
        break;
    case preFrame:
    case postFrame:
        // A skipped frame runs neither its pre-frame nor its post-frame command.
        if (mSkipThisFrame || mSkipAllRemaining)
            return mHalt;
        break;
    case fatalError:
        // A fatal error raised after a halt is ignored unless forced. ProcessReturnCode sets mHalt
        // before it raises one, so it has to force it.
        if (mHalt && !forced)
            return true;
        mHalt = true;
        mStopFurther = true;
        mReason = reasonFatalError;
        break;
    default:
        return mHalt;
    }

    const Setting& setting = *mSettings[event];
    if (!stopFurther && setting.enabled && ShelloutsSupported())
    {
        // Set before the permission check and the start, so that ShelloutRunning still evaluates a
        // result when either of them throws.
        mPending = true;
        mCurrentCommand = setting.program;
        mCurrentEvent = event;
        mProhibited = false;
        // Stored in the setting because the permission check, the start and the later halt or skip
        // record all use the expanded text.
        mSettings[event]->expandedParameters = ExpandParameters(setting.parameterTemplate);
        if (!CommandPermitted(setting.program, setting.expandedParameters))
        {
            // left pending, so the refusal is later handled as a failed command
            mProhibited = true;
            throw QEL_EXCEPTION("qel_frontend::ShelloutProcessing::HandleProcessEvent", qel_base::ErrCannotOpenFile,
                                (boost::format("Execution of shellout '%1%' prohibited") % setting.program).str());
        }
        try
        {
            ExecuteCommand(setting.program, setting.expandedParameters);
        }
        catch (...)
        {
            // After a failed start no further event commands are run, but the pending mark stays
            // for the next poll.
            mStopFurther = true;
            throw;
        }
    }
    return mHalt;
}

// Callers must poll this method, since it is where an ended command's return code takes effect. It
// returns the state sampled before that processing, and an exception from a follow-up command
// raised by the processing passes through to the caller.
bool ShelloutProcessing::ShelloutRunning()
{
    const bool running = CommandRunning();
    if (mPending && !running)
        ProcessReturnCode();
    return running;
}

std::string ShelloutProcessing::GetCurrentCommand()
{
    // This query polls as well, so it can change the halt and skip state.
    return ShelloutRunning() ? mCurrentCommand : std::string();
}

bool ShelloutProcessing::KillShellout(int seconds)
{
    // Marked before the kill so that ProcessReturnCode does not act on the exit code the kill
    // produces. The mark is not cleared afterwards.
    mKilled = true;
    return KillCommand(seconds);
}

std::string ShelloutProcessing::ReturnCodeName() const
{
    if (mReason == reasonSuccess)
        return "SUCCESS";
    if (mReason == reasonUserAbort)
        return "USER ABORT";
    return "FATAL ERROR";
}

bool ShelloutProcessing::ExecuteCommand(const std::string&, const std::string&)
{
    throw QEL_EXCEPTION("qel_frontend::ShelloutProcessing::ExecuteCommand", qel_base::ErrCannotOpenFile,
                        "Shellouts not implemented on this platform");
}

bool ShelloutProcessing::KillCommand(int)
{
    return true;
}

// ProcessReturnCode calls this variant, so a subclass that overrides CollectCommand alone does not
// change the code it sees. The -2 is nonzero and therefore counts as a failure.
int ShelloutProcessing::CollectCommandWithText(std::string&)
{
    return -2;
}

bool ShelloutProcessing::CommandPermitted(const std::string&, const std::string&)
{
    return true;
}

void ShelloutProcessing::RecordHalt(Event event, const char* actionText, int code)
{
    const Setting& setting = *mSettings[event];
    // The initialisers follow the field order of Record. The values are copied, so a follow-up
    // event does not alter the description of the command that caused the halt.
    mHaltRecord = Record{EventName(event), actionText, setting.program, setting.expandedParameters, GetCommandOutput()};
    mHaltCode = code;
}

void ShelloutProcessing::RecordSkip(Event event, const std::string& actionText, int code)
{
    const Setting& setting = *mSettings[event];
    mSkipRecord = Record{EventName(event), actionText, setting.program, setting.expandedParameters, GetCommandOutput()};
    mSkipCode = code;
}

void ShelloutProcessing::ProcessReturnCode()
{
    // The event is saved and the pending state cleared before anything else, because the
    // HandleProcessEvent calls below may start another command and set these members anew.
    const Event event = mCurrentEvent;
    mPending = false;
    mCurrentCommand.clear();
    mCurrentEvent = lastShelloutEvent;
    if (event == lastShelloutEvent)
        return;

    std::string output;
    int code = CollectCommandWithText(output);
    // A refused command never ran, so a code of 0 must not pass as success.
    if (code == 0 && mProhibited)
        code = 1;
    const bool failed = code != 0;
    if (mKilled)
        return;

    const Setting& setting = *mSettings[event];
    // The action applies when the outcome matches the letter's case. With 'f', code 3 gives failed
    // true against actOnSuccess false, so it acts; with 'F', code 3 makes both true and returns,
    // while code 0 acts.
    if (failed == setting.actOnSuccess || setting.action == 'i')
        return;

    const char action = setting.action;
    switch (event)
    {
    case preScene:
    case postScene:
    case preFrame:
    case postFrame:
        if (action == 'f')
        {
            mHalt = true;
            mReason = reasonFatalError;
            // Recorded before the fatal error is raised, so the halt message names the command
            // that led to it.
            RecordHalt(event, "generate a fatal error", code);
            HandleProcessEvent(fatalError, true);
            return;
        }
        if (action == 'q')
        {
            mHalt = true;
            // Quitting also suppresses the commands of later events, whereas 'f' and 'u' leave
            // their own follow-up command free to run.
            mStopFurther = true;
            mReason = reasonSuccess;
            RecordHalt(event, "quit rendering", code);
            return;
        }
        if (action == 'u')
        {
            mHalt = true;
            mReason = reasonUserAbort;
            RecordHalt(event, "generate a user abort", code);
            HandleProcessEvent(userAbort, true);
            return;
        }
        // 'a' or 's'
        if (event == preScene)
        {
            mHalt = true;
            mReason = reasonSuccess;
            RecordHalt(event, "skip all frames", code);
            RecordSkip(event, "skip all frames", code);
            // Both letters halt the render before its first frame; 's' still allows a later
            // post-scene command, 'a' does not.
            if (action == 'a')
                mStopFurther = true;
        }
        else if (event == preFrame)
        {
            if (action == 's')
            {
                // This does not halt the render; the mark lasts until SetFrameClock receives a
                // different number. With mFrameNumber 4 the text reads "skip frame 5".
                mSkipThisFrame = true;
                RecordSkip(event, (MakeFormat("skip frame %1%") % (mFrameNumber + 1)).str(), code);
            }
            else
            {
                mSkipAllRemaining = true;
                mHalt = true;
                mReason = reasonSuccess;
                RecordSkip(event, "skip all remaining frames", code);
                RecordHalt(event, "skip all frames", code);
            }
        }
        else if (event == postFrame)
        {
            // Once a frame is finished it can no longer be skipped, so 'a' and 's' both apply to
            // the remaining frames.
            mSkipAllRemaining = true;
            mHalt = true;
            RecordSkip(event, "skip all remaining frames", code);
            RecordHalt(event, "skip all remaining frames", code);
        }
        // A post-scene command with 'a' or 's' arrives here without effect, as no branch above
        // handles it.
        return;
    case userAbort:
        // Any action other than 'i' confirms the halt; 'f' turns the abort into a fatal error, and
        // the other letters keep it a user abort.
        mHalt = true;
        if (action == 'f')
        {
            mReason = reasonFatalError;
            RecordHalt(event, "generate a fatal error", code);
            HandleProcessEvent(fatalError, true);
        }
        else
        {
            mReason = reasonUserAbort;
            RecordHalt(event, "generate a user abort", code);
        }
        return;
    default:
        // The return code of a fatal-error command changes nothing, which ends the chain of
        // follow-up events.
        return;
    }
}

std::string ShelloutProcessing::GetHaltMessage()
{
    boost::format f = MakeFormat(mHaltFormat);
    // The order fixes the placeholder numbers a halt format may use: %3% is the name in capitals,
    // %4% the same in lower case, %8% the return code.
    f % mHaltRecord.eventName % mReason % ReturnCodeName() % Lower(ReturnCodeName()) % mHaltRecord.actionText %
        mHaltRecord.program % mHaltRecord.parameters % mHaltCode % mHaltRecord.output;
    return f.str();
}

std::string ShelloutProcessing::GetActionMessage()
{
    boost::format f = MakeFormat(mActionFormat);
    // The numbering differs from the halt format: here %2% is the action text and %5% the return
    // code.
    f % mSkipRecord.eventName % mSkipRecord.actionText % mSkipRecord.program % mSkipRecord.parameters % mSkipCode %
        mSkipRecord.output;
    return f.str();
}

} // namespace qel_frontend
