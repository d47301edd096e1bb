// The road from a host's raw options to a running render: SetOptions runs
// the option processor over the INI files and command strings, adds the
// host's own settings, checks the result and stores it; StartRender writes
// the options out when asked and hands them to the virtual front end. Also
// stopping and cancelling, the end-of-render report, the option queries and
// the option processor whose errors go into the session's queues.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/exception.h"
#include "base/path.h"
#include "frontend/processrenderoptions.h"
#include "platform/platformservices.h"
#include "qelms/messagecatalogue.h"
#include "vfe/platform/vfeplatform.h"
#include "vfe/vfe.h"
#include "vfe/vfeprocessrenderoptions.h"
#include "vfe/vfesession.h"

namespace vfe
{

namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

/// The input file name buffer holds 260 units with its terminator.
constexpr std::size_t kMaxInputName = 259;

/// The option as a UCS-2 string that fits the input-name buffer.
bool FittingName(QELMS_Object& object, QELMSType key, qel_base::UCS2String& name)
{
    // A missing key, another value type or an overlong name gives false and leaves the caller's
    // name untouched. An empty string counts as fitting.
    if (!object.HasKey(key))
        return false;
    QELMS_Attribute attribute;
    object.Get(key, attribute);
    if (attribute.GetValueType() != kQELMSTypeUCS2String)
        return false;
    qel_base::UCS2String value = attribute.GetUCS2String();
    // Longer names are refused rather than cut: 259 units pass, 260 do not.
    if (value.size() > kMaxInputName)
        return false;
    name = value;
    return true;
}

/// UCS-2 to narrow text, characters above 255 as blanks.
std::string Narrow(const qel_base::UCS2String& text)
{
    std::string result;
    result.reserve(text.size());
    // One character comes out for each unit, so the length is kept: 0x0041 becomes 'A', while
    // 0x0142 becomes a blank.
    for (qel_base::UCS2 c : text)
        result += c > 255 ? ' ' : char(c);
    return result;
}

} // namespace

int MaxRenderThreads()
{
    // The processor count matters only above 128: 16 processors give max(512, 64) = 512, and 200
    // give 800.
    return std::max(512, 4 * qel_platform::CacheProcessorCount());
}

// ---------------------------------------------------------------------------
// vfeRenderOptions

vfeRenderOptions::vfeRenderOptions() : mThreads(2), mOptions(msgid::RenderOptions) {}

vfeRenderOptions::vfeRenderOptions(const vfeRenderOptions& other)
    : mThreads(other.mThreads), mIniFiles(other.mIniFiles), mLibraryPaths(other.mLibraryPaths),
      mCommands(other.mCommands), mSourceFile(other.mSourceFile), mOptions(other.mOptions)
{
}

vfeRenderOptions::~vfeRenderOptions() = default;

vfeRenderOptions& vfeRenderOptions::operator=(const vfeRenderOptions& other)
{
    if (this != &other)
    {
        mThreads = other.mThreads;
        mIniFiles = other.mIniFiles;
        mLibraryPaths = other.mLibraryPaths;
        mCommands = other.mCommands;
        mSourceFile = other.mSourceFile;
        mOptions = other.mOptions;
    }
    return *this;
}

// Brings the object back to what the default constructor builds, including the thread count of 2
// and an options object without entries from an earlier run.
void vfeRenderOptions::Clear()
{
    mCommands.clear();
    mLibraryPaths.clear();
    mIniFiles.clear();
    mSourceFile.clear();
    mThreads = 2;
    mOptions = QELMS_Object(msgid::RenderOptions);
}

void vfeRenderOptions::AddLibraryPath(const std::string& path)
{
    // Duplicates are accepted here; MergeLibraryPaths drops them when the options are set.
    mLibraryPaths.push_back(qel_base::ConvertASCIIToUCS2(path));
}

void vfeRenderOptions::AddINI(const std::string& name)
{
    mIniFiles.push_back(qel_base::ConvertASCIIToUCS2(name));
}

void vfeRenderOptions::SetSourceFile(const std::string& name)
{
    mSourceFile = qel_base::ConvertASCIIToUCS2(name);
}

// ---------------------------------------------------------------------------
// vfeProcessRenderOptions

vfeProcessRenderOptions::vfeProcessRenderOptions(vfeSession& session) : m_Session(session) {}

vfeProcessRenderOptions::~vfeProcessRenderOptions() = default;

bool vfeProcessRenderOptions::IniOptionIsWritable(const IniKeyTable* row)
{
    // Keeps the Bits_Per_Colour row out of the INI file that StartRender writes; a null row is
    // refused before its name is read.
    return row != nullptr && std::strcmp(row->keyName, "Bits_Per_Colour") != 0;
}

// The common end of the three error functions: the text goes out both as status and as error, and
// the session is marked failed. With a stream, the error also carries its name and current line.
void vfeProcessRenderOptions::Report(const char* text, qel_base::ITextStream* file)
{
    m_Session.AppendStatusMessage(text, 0);
    if (file != nullptr)
        m_Session.AppendErrorMessage(text, file->name(), int(file->line()), 0);
    else
        m_Session.AppendErrorMessage(text);
    m_Session.SetFailed();
}

void vfeProcessRenderOptions::ParseError(const char* format, ...)
{
    char text[1023];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf never writes past the buffer: a longer message is cut to 1022 characters and its
    // terminator.
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    Report(text, nullptr);
}

void vfeProcessRenderOptions::ParseErrorAt(qel_base::ITextStream* file, const char* format, ...)
{
    char text[1023];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // The stream is passed on so that the error points at the place being read when the problem
    // was found.
    Report(text, file);
}

void vfeProcessRenderOptions::WriteError(const char* format, ...)
{
    char text[1023];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    Report(text, nullptr);
}

// ---------------------------------------------------------------------------
// Options

const qel_base::ProcessOptions::IniKeyTable* FindIniOption(const char* name)
{
    // The table has no stored length; a row with a null keyName ends it. The comparison is exact,
    // so case matters.
    for (const qel_base::ProcessOptions::IniKeyTable* row = qel_frontend::RenderIniKeyTable; row->keyName != nullptr;
         ++row)
        if (std::strcmp(row->keyName, name) == 0)
            return row;
    return nullptr;
}

void vfeSession::ClearOptions()
{
    m_RenderOptions.Clear();
    // Without this flag StartRender refuses to run and the option queries throw, so a failed
    // SetOptions cannot leave older options in use.
    m_OptionsSet = false;
}

// Called after each INI file and command string, so m_InputFilename follows the name as the
// sources change it. If the object has no fitting name, the previous one stays.
void vfeSession::FollowInputName(QELMS_Object& obj)
{
    qel_base::UCS2String name;
    if (FittingName(obj, msgkey::InputFileName, name))
    {
        std::lock_guard<std::mutex> lock(m_MessageMutex);
        m_InputFilename = name;
    }
}

// Puts all sources into the same object and stops at the first failure with its code. The object
// may then be partly filled; SetOptions discards it in that case.
int vfeSession::ReadOptionSources(vfeRenderOptions& opts, vfeProcessRenderOptions& options, QELMS_Object& obj)
{
    for (const qel_base::UCS2String& ini : opts.mIniFiles)
    {
        qel_base::Path path;
        path.ParsePathString(ini);
        // The access test comes before parsing, so a denied file is not opened by the option
        // processor.
        if (!TestAccessAllowed(path, false))
            return vfeIORestrictionDeny;
        if (options.ParseIniFile(Narrow(ini).c_str(), obj) != 0)
            return vfeFailedToParseINI;
        FollowInputName(obj);
    }

    // An empty source name leaves whatever input file the INI files chose; a given one replaces
    // it, and a command string may still change it afterwards.
    if (!opts.mSourceFile.empty())
    {
        {
            // The inner block ends the lock before the option object is changed; the mutex is
            // needed just for the session's copy of the name.
            std::lock_guard<std::mutex> lock(m_MessageMutex);
            m_InputFilename = opts.mSourceFile;
        }
        try
        {
            obj.SetUCS2String(msgkey::InputFileName, opts.mSourceFile.c_str());
        }
        catch (const qel_base::Exception&)
        {
            return vfeFailedToSetSource;
        }
    }

    for (const std::string& command : opts.mCommands)
    {
        if (options.ParseCommandLine(command.c_str(), obj) != 0)
            return vfeFailedToParseCommand;
        FollowInputName(obj);
    }
    return vfeNoError;
}

int vfeSession::CheckThreadsAndSize(QELMS_Object& obj)
{
    // Too few threads cannot render anything; too many would only exhaust
    // memory.
    const std::int32_t threads = obj.GetIntOrDefault(msgkey::WorkThreads, 1);
    if (threads < 1)
    {
        AppendErrorAndStatus("Work_Threads must be at least 1.");
        return vfeFailedToSetMaxThreads;
    }
    if (threads > MaxRenderThreads())
    {
        AppendErrorAndStatus("Work_Threads must be at most " + std::to_string(MaxRenderThreads()) + ".");
        return vfeFailedToSetMaxThreads;
    }
    // A size is taken over when its key is present; otherwise the 0 set by SetOptions remains and
    // stands for "not given".
    if (obj.HasKey(msgkey::Width))
        m_RenderWidth = obj.GetInt(msgkey::Width);
    if (obj.HasKey(msgkey::Height))
        m_RenderHeight = obj.GetInt(msgkey::Height);
    // The key is tested along with the value, because a size left at 0 is allowed while an
    // explicit 0 or negative size is an error.
    if ((obj.HasKey(msgkey::Width) && m_RenderWidth < 1) || (obj.HasKey(msgkey::Height) && m_RenderHeight < 1))
    {
        AppendErrorAndStatus("The image width and height must be at least 1.");
        return vfeUnsupportedOptionCombination;
    }
    return vfeNoError;
}

// Builds one list without duplicates and puts it back in the object. Options with A, B and a host
// with B, C give A, B, C.
void vfeSession::MergeLibraryPaths(const vfeRenderOptions& opts, QELMS_Object& obj)
{
    // The options' own first, then the host's, each once.
    std::vector<qel_base::Path> libraryPaths;
    auto addPath = [&libraryPaths](const qel_base::UCS2String& text)
    {
        qel_base::Path path;
        path.ParsePathString(text);
        // Parsed paths are compared instead of the raw text. The linear search also keeps the
        // order in which the paths were first added.
        for (const qel_base::Path& known : libraryPaths)
            if (known.IsEqual(path))
                return;
        libraryPaths.push_back(path);
    };
    if (obj.HasKey(msgkey::LibraryPath))
    {
        QELMS_List list;
        obj.Get(msgkey::LibraryPath, list);
        // List items are numbered from 1, so the loop includes the list size itself.
        for (int i = 1; i <= list.GetListSize(); ++i)
        {
            QELMS_Attribute item;
            list.GetNth(i, item);
            addPath(item.GetUCS2String());
        }
    }
    for (const qel_base::UCS2String& path : opts.mLibraryPaths)
        addPath(path);
    // With no paths from either side the object is left as it was, without adding an empty list.
    if (libraryPaths.empty())
        return;
    QELMS_List list;
    for (const qel_base::Path& path : libraryPaths)
    {
        QELMS_Attribute item(path.ToUCS2String());
        list.Append(item);
    }
    // The merged list replaces the one read above, whose entries are already in it.
    obj.Set(msgkey::LibraryPath, list);
}

int vfeSession::CheckOutputOptions(QELMS_Object& obj)
{
    // The setting is changed in the object itself, so the stored options agree with
    // m_OutputToFile, which is read from it next.
    if (obj.HasKey(msgkey::RealTimeRaytracing) && obj.GetBool(msgkey::RealTimeRaytracing))
        obj.SetBool(msgkey::OutputToFile, false);
    m_OutputToFile = obj.GetBoolOrDefault(msgkey::OutputToFile, true);

    if (m_OutputToFile)
    {
        const int type = obj.GetIntOrDefault(msgkey::OutputFileType, qel::outputtype::PNG);
        // A type that is not in the table gives null and counts as supporting neither grayscale
        // nor alpha.
        const qel_frontend::OutputFileTypeEntry* entry = qel_frontend::ProcessRenderOptions::FindOutputFileType(type);
        const bool grayscale = entry != nullptr && entry->grayscale;
        const bool alpha = entry != nullptr && entry->alpha;
        // Unsupported grayscale ends SetOptions with an error, whereas unsupported alpha below
        // adds a warning and lets the render go ahead.
        if (obj.HasKey(msgkey::GrayscaleOutput) && obj.GetBool(msgkey::GrayscaleOutput) && !grayscale)
        {
            const char* text = "Grayscale output not currently supported with selected output file type.";
            AppendStatusMessage(text, 0);
            AppendErrorMessage(text);
            return vfeUnsupportedOptionCombination;
        }
        if (obj.HasKey(msgkey::OutputAlpha) && obj.GetBool(msgkey::OutputAlpha) && !alpha)
            AppendWarningMessage("Warning: Alpha channel output currently not (or not officially) supported with "
                                 "selected output file type.");
    }

    // This check and the gamma checks apply even when no file is written. A missing block size
    // passes, as does exactly 4.
    if (obj.HasKey(msgkey::RenderBlockSize) && obj.GetInt(msgkey::RenderBlockSize) < 4)
        return vfeRenderBlockSizeTooSmall;
    // The gamma value is examined only when the type is 2 and both keys are present: 0.0005 is
    // then refused, while 0.001f itself passes.
    if (obj.HasKey(msgkey::DisplayGammaType) && obj.GetInt(msgkey::DisplayGammaType) == 2 &&
        obj.HasKey(msgkey::DisplayGamma) && obj.GetFloat(msgkey::DisplayGamma) < 0.001f)
        return vfeDisplayGammaTooSmall;
    if (obj.HasKey(msgkey::FileGammaType) && obj.GetInt(msgkey::FileGammaType) == 2 && obj.HasKey(msgkey::FileGamma) &&
        obj.GetFloat(msgkey::FileGamma) < 0.001f)
        return vfeFileGammaTooSmall;
    return vfeNoError;
}

// Starts from a clean state, gathers and checks the options in a local object, and stores them as
// the last step. Every early return records its code in m_LastError and leaves m_OptionsSet false,
// so StartRender cannot use a rejected set.
int vfeSession::SetOptions(vfeRenderOptions& opts)
{
    m_OutputToFile = false;
    m_UsingAlpha = false;
    m_RenderingAnimation = false;
    m_RealTimeRaytracing = false;
    m_ClocklessAnimation = false;
    m_RenderWidth = 0;
    m_RenderHeight = 0;
    ClearOptions();

    // Narrows the write folders to the current one while the sources are read, dropping folders
    // that an earlier set of options had added.
    if (m_ConfineWrites)
        ConfineWrites(nullptr);

    vfeProcessRenderOptions options(*this);
    QELMS_Object obj(msgid::RenderOptions);

    // The limit avoids a negative number in the signed conversion: 3000000000 becomes 2147483647,
    // which CheckThreadsAndSize then refuses unless a source has set a lower count.
    obj.SetInt(msgkey::WorkThreads, std::int32_t(opts.mThreads > 0x7FFFFFFFu ? 0x7FFFFFFFu : opts.mThreads));
    {
        std::lock_guard<std::mutex> lock(m_MessageMutex);
        m_InputFilename = opts.mSourceFile;
    }

    // INI files, the source file and the command strings, in that order.
    int result = ReadOptionSources(opts, options, obj);
    if (result != vfeNoError)
        return m_LastError = result;

    qel_base::UCS2String name;
    // An input name is required; one that is missing, not a string or longer than 259 units ends
    // here.
    if (!FittingName(obj, msgkey::InputFileName, name))
        return m_LastError = vfeNoInputFile;
    {
        std::lock_guard<std::mutex> lock(m_MessageMutex);
        m_InputFilename = name;
    }
    // Every file name that decides the write folders is known now, before
    // anything below writes.
    if (m_ConfineWrites)
        ConfineWrites(&obj);

    result = CheckThreadsAndSize(obj);
    if (result != vfeNoError)
        return m_LastError = result;

    // Library paths.
    MergeLibraryPaths(opts, obj);

    // Output file type, block size and gammas.
    result = CheckOutputOptions(obj);
    if (result != vfeNoError)
        return m_LastError = result;

    qel_base::UCS2String iniOut;
    // This runs after the merge and the checks, so the file receives the merged library paths and
    // the adjusted output setting.
    if (FittingName(obj, msgkey::CreateIni, iniOut) && !iniOut.empty())
        if (options.WriteIniFile(Narrow(iniOut).c_str(), obj) != 0)
            return m_LastError = vfeFailedToWriteINI;

    // The finished object goes into the caller's options first, because the next line copies them
    // whole into the session; in the other order the session would keep the old object.
    opts.mOptions = obj;
    m_RenderOptions = opts;
    m_OptionsSet = true;
    return m_LastError = vfeNoError;
}

// Rebuilds the list of write folders from nothing: the current folder, plus the folders of the
// input and output files when options are given. A null pointer gives the current folder alone.
void vfeSession::ConfineWrites(QELMS_Object* options)
{
    m_WritePaths.clear();
    std::string folder;
    if (qel_platform::ResolveFolderOf("./", folder))
        AddWritePath(folder, false);
    if (options != nullptr)
    {
        for (QELMSType key : {msgkey::InputFileName, msgkey::OutputFileName})
        {
            // A name that is absent, of another type, empty or without a resolvable folder adds
            // nothing, and the loop goes on to the next key.
            if (!options->HasKey(key))
                continue;
            QELMS_Attribute attribute;
            options->Get(key, attribute);
            if (attribute.GetValueType() != kQELMSTypeUCS2String)
                continue;
            const std::string name = Narrow(attribute.GetUCS2String());
            if (!name.empty() && qel_platform::ResolveFolderOf(name, folder))
                AddWritePath(folder, false);
        }
    }
    // An entry that matches no folder keeps the restriction in force when
    // not even the current folder resolves.
    if (m_WritePaths.empty())
        AddWritePath(IOPath());
}

int vfeSession::StartRender()
{
    if (!m_OptionsSet)
        return m_LastError = vfeRenderOptionsNotSet;

    QELMS_Object& stored = m_RenderOptions.mOptions;
    // The empty default makes a missing option and an empty one behave alike: no INI file is
    // written.
    const qel_base::UCS2String iniOut = stored.GetUCS2StringOrDefault(msgkey::CreateIni, "");
    if (!iniOut.empty())
    {
        const std::string name = Narrow(iniOut);
        // The name "stdout" is exempt from the write access test, which applies to file names.
        if (name != "stdout" && !vfePlatform::CheckWriteAccessForName(name))
            return m_LastError = vfeFailedToWriteINI;
        vfeProcessRenderOptions writer(*this);
        std::unique_ptr<qel_base::OTextStream> stream = writer.OpenIniForWrite(name.c_str(), stored);
        if (!stream)
            return m_LastError = vfeFailedToWriteINI;
        // Walks the same null-ended table as FindIniOption and offers each writable row to the
        // option writer along with the stored options.
        for (const qel_base::ProcessOptions::IniKeyTable* row = qel_frontend::RenderIniKeyTable;
             row->keyName != nullptr; ++row)
            if (writer.IniOptionIsWritable(row))
                writer.WriteOption(row, stored, *stream);
        stream->Flush();
        // The result of closing is checked too, so a failure reported at that point stops the
        // render before it starts.
        if (!stream->Close())
            return m_LastError = vfeFailedToWriteINI;
    }

    // Held until the function returns, so the front end pointer is tested and used under one lock.
    std::lock_guard<std::mutex> lock(m_FrontendMutex);
    try
    {
        // Start gives false when the machine is not idle; bad options, a refused output file or an
        // invalid input path arrive as exceptions below.
        if (!m_Frontend || !m_Frontend->Start(stored))
            return m_LastError = vfeFailedToSendRenderStart;
    }
    catch (const std::exception& e)
    {
        // Only the project's own exceptions carry a code, so the type is tested before asking for
        // one.
        if (const qel_base::Exception* qe = dynamic_cast<const qel_base::Exception*>(&e))
            m_LastStartFailureCode = qe->code(m_LastStartFailureCode);
        // A failure must not be returned as 0, so a code that is still 0 becomes -1.
        if (m_LastStartFailureCode == 0)
            m_LastStartFailureCode = -1;
        m_Failed = true;
        // The exception text is queued only if no error was reported before, which avoids a second
        // message for the same failure.
        if (!m_HadErrorMessage)
        {
            AppendErrorMessage(e.what());
            AppendStatusMessage(e.what(), 0);
        }
        return m_LastError = m_LastStartFailureCode;
    }
    // The startup event and the state change come before the wake-up, so they precede the work of
    // a worker that was waiting.
    RaiseEvent(stRenderStartup);
    StateChanged(kStarting);
    // The worker takes the render over from here; it may be waiting for a
    // message.
    WakeWorker();
    return m_LastError = vfeNoError;
}

bool vfeSession::StopRender()
{
    if (!m_Frontend)
        return true;
    const State state = m_Frontend->GetState();
    // Nothing is running in these two states, so the call succeeds without Stop. In kReady it also
    // gives the closing report through RenderStopped.
    if (state == kUnknown || state == kReady)
    {
        if (state == kReady)
            RenderStopped();
        return true;
    }
    try
    {
        m_Frontend->Stop();
        return true;
    }
    catch (const qel_base::Exception& e)
    {
        // For any code but ErrNotNow the state is read again at once, since the render may have
        // ended in the meantime. ErrNotNow goes straight to the wait.
        if (e.code(0) != qel_base::ErrNotNow)
        {
            const State now = m_Frontend->GetState();
            if (now == kUnknown || now == kReady)
                return true;
        }
        // The machine gets one pause of 100 milliseconds to become idle; after it, only kReady
        // counts as stopped, so the caller may have to try again on false.
        qel_platform::SleepMilliseconds(100);
        return m_Frontend->GetState() == kReady;
    }
}

bool vfeSession::StopRender(const std::string& reason)
{
    if (!m_Frontend)
        return true;
    const State state = m_Frontend->GetState();
    // Unlike the version without a reason, this one makes no closing report when the machine is
    // already idle, and the reason is not queued either.
    if (state == kUnknown || state == kReady)
        return true;
    // The reason is queued before Stop is called, so it precedes messages that stopping brings
    // about.
    if (!reason.empty())
    {
        AppendStatusMessage(reason, 0);
        AppendErrorMessage(reason);
    }
    try
    {
        m_Frontend->Stop();
        return true;
    }
    catch (const qel_base::Exception& e)
    {
        if (e.code(0) != qel_base::ErrNotNow)
        {
            const State now = m_Frontend->GetState();
            if (now == kUnknown || now == kReady)
                return true;
        }
        qel_platform::SleepMilliseconds(100);
        return m_Frontend->GetState() == kReady;
    }
}

// Only asks for the cancellation and returns without waiting. Success means the request was
// recorded, not that the render has ended.
int vfeSession::CancelRender()
{
    const int state = m_BackendState;
    if (state == kReady)
        return m_LastError = vfeNotRunning;
    // This relies on the numeric order of the states: kStopping and everything after it count as
    // already ending. kReady is tested first to give its own code.
    if (state >= kStopping)
        return m_LastError = vfeAlreadyStopping;
    m_CancelRequested = true;
    // A waiting worker would otherwise not notice the flag until something else woke it.
    WakeWorker();
    return m_LastError = vfeNoError;
}

void vfeSession::RenderStopped()
{
    // Success is tested first, so a render that succeeded is reported as finished even if a
    // cancellation was in progress.
    const char* text = m_Succeeded          ? "Qelvyne finished"
                       : m_CancelInProgress ? "Render cancelled by user"
                                            : "Render failed";
    AppendConsoleMessage(mUnclassified, text);
    AppendConsoleMessage(mDivider, std::string());
    // The hook runs after the closing lines are queued and before the shutdown event is raised.
    RenderStoppedHook();
    RaiseEvent(stRenderShutdown);
}

bool vfeSession::OptionPresent(const char* name)
{
    // The name is checked before the options, so an unknown name gives "Invalid option" even when
    // no options are set.
    const qel_base::ProcessOptions::IniKeyTable* row = FindIniOption(name);
    if (row == nullptr)
        throw qel_base::Exception("vfe::vfeSession::OptionPresent", "vfe/vfecontrol", __LINE__,
                                  std::string("Invalid option"));
    if (!m_OptionsSet)
        throw qel_base::Exception("vfe::vfeSession::OptionPresent", "vfe/vfecontrol", __LINE__,
                                  std::string("Options not set"));
    return m_RenderOptions.mOptions.HasKey(row->key);
}

bool vfeSession::GetBoolOption(const char* name, bool defaultValue)
{
    const qel_base::ProcessOptions::IniKeyTable* row = FindIniOption(name);
    if (row == nullptr)
        throw qel_base::Exception("vfe::vfeSession::GetBoolOption", "vfe/vfecontrol", __LINE__,
                                  std::string("Invalid option"));
    if (!m_OptionsSet)
        throw qel_base::Exception("vfe::vfeSession::GetBoolOption", "vfe/vfecontrol", __LINE__,
                                  std::string("Options not set"));
    // The default stands in for a known option that was not given; an unknown name or missing
    // options throw instead of returning it.
    return m_RenderOptions.mOptions.GetBoolOrDefault(row->key, defaultValue);
}

} // namespace vfe
