// The render front end's base: connection, control messages, routing and
// the render-state file (see renderfrontend.h).
#include "frontend/renderfrontend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <new>

#include "base/platformbase.h"
#include "frontend/message2console.h"
#include "frontend/processoptions.h"
#include "frontend/renderstatefile.h"
#include "frontend/renderstatewriter.h"

namespace qel_frontend
{

using qel_base::Path;
using qel_base::UCS2String;

namespace msgclass = qel::msgclass;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;
namespace objclass = qel::objclass;

namespace
{

/// The report files of slots 2 to 7: name key, default name and console
/// flag key (none for the all-text report).
struct ReportFile
{
    int slot;
    QELMSType nameKey;
    const char* defaultName;
    QELMSType consoleKey;
};

const ReportFile kReportFiles[] = {
    {kReportDebug, msgkey::DebugFile, "debug.out", msgkey::DebugConsole},
    {kReportFatal, msgkey::FatalFile, "fatal.out", msgkey::FatalConsole},
    {kReportRender, msgkey::RenderFile, "render.out", msgkey::RenderConsole},
    {kReportStatistics, msgkey::StatisticFile, "stats.out", msgkey::StatisticConsole},
    {kReportWarning, msgkey::WarningFile, "warning.out", msgkey::WarningConsole},
    {kReportAll, msgkey::AllFile, "alltext.out", 0},
};

/// What a report file opened for appending gets before any new text.
std::string AppendingBanner()
{
    const std::string row(78, '=');
    return "\n" + row + "\n=" + std::string(23, ' ') + "Appending to stream output file" + std::string(22, ' ') +
           "=\n" + row + "\n";
}

/// An answer that is not 'Done' raises its 'ErrN' (0 when absent) with
/// that code's text.
void CheckStrictly(QELMS_Message& answer, const char* function)
{
    if (answer.GetIdentifier() == msgid::Done)
        return;
    throw qel_base::Exception(function, __FILE__, __LINE__, answer.GetIntOrDefault(msgkey::ErrorNumber, 0));
}

/// Pause, resume and stop: "Cannot perform this operation now." (the work
/// ended meanwhile) is accepted like 'Done'; any other answer is a failure,
/// also one without a code.
void CheckPauseResumeStop(QELMS_Message& answer, const char* function)
{
    if (answer.GetIdentifier() == msgid::Done)
        return;
    const std::int32_t code = answer.GetIntOrDefault(msgkey::ErrorNumber, 0);
    if (code == qel_base::ErrNotNow)
        return;
    throw qel_base::Exception(function, __FILE__, __LINE__, code);
}

void RequireState(std::int32_t state, std::initializer_list<std::int32_t> allowed, const char* function)
{
    if (std::find(allowed.begin(), allowed.end(), state) == allowed.end())
        throw qel_base::Exception(function, __FILE__, __LINE__, int(qel_base::ErrNotNow));
}

/// A control message of object class 'CtrD'.
QELMS_Message NewControl(QELMSType messageClass, QELMSType identifier)
{
    return QELMS_Message(objclass::ControlData, messageClass, identifier);
}

Path ParseOption(QELMS_Object& options, QELMSType key)
{
    return Path(options.GetUCS2StringOrDefault(key, ""));
}

std::string Quoted(const Path& path)
{
    return " ('" + qel_base::ConvertUCS2ToASCII(path.ToUCS2String()) + "')";
}

/// The output image that the render itself writes, and so may remove when
/// a new render of it starts: output to file is on, and the name is the
/// one the image writer uses, with the output type's own extension.
bool IsOwnedOutputImage(QELMS_Object& options, const UCS2String& name)
{
    if (name.empty() || !options.GetBoolOrDefault(msgkey::OutputToFile, true))
        return false;
    if (name == u"-" || name == u"stdout" || name == u"stderr")
        return false;
    const OutputFileFormat* format =
        FindOutputFileFormat(options.GetIntOrDefault(msgkey::OutputFileType, qel::outputtype::PNG));
    if (format == nullptr)
        return false;
    const UCS2String extension = qel_base::ConvertASCIIToUCS2(format->extension);
    return name.size() > extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

} // namespace

std::string FrontendTypeName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
    std::free(demangled);
    return name;
}

// ---------------------------------------------------------------------------
// Construction and routing

RenderFrontendBase::RenderFrontendBase(QELMSContext* context) : QELMS_MessageReceiver(context), mContext(context)
{
    const struct
    {
        QELMSType messageClass;
        std::initializer_list<QELMSType> identifiers;
    } routes[] = {
        {msgclass::BackendControl, {msgid::Failed}},
        {msgclass::SceneOutput,
         {msgid::ParseStatistics, msgid::Warning, msgid::PossibleError, msgid::Error, msgid::Debug, msgid::Progress,
          msgid::Done, msgid::Failed}},
        {msgclass::ViewOutput,
         {msgid::RenderStatistics, msgid::Warning, msgid::PossibleError, msgid::Error, msgid::Debug, msgid::Progress,
          msgid::Done, msgid::Failed}},
        {msgclass::ViewImage,
         {msgid::PixelSet, msgid::PixelBlockSet, msgid::PixelRowSet, msgid::RectangleFrameSet,
          msgid::FilledRectangleSet}},
        {msgclass::FileAccess, {msgid::FindFile, msgid::ReadFile, msgid::CreatedFile}},
    };
    for (const auto& route : routes)
        for (QELMSType identifier : route.identifiers)
            AddNodeFront(route.messageClass, identifier,
                         new MemberHandlerOO<RenderFrontendBase>(&RenderFrontendBase::HandleBackendMessage, this));
}

RenderFrontendBase::~RenderFrontendBase() = default;

void RenderFrontendBase::HandleBackendMessage(QELMS_Message& message, QELMS_Message& result, int)
{
    if (!message.HasKey(kQELMSKeySource))
        return;
    const QELMSAddress source = message.GetSourceAddress();
    const QELMSType messageClass = message.GetClass();
    const QELMSType identifier = message.GetIdentifier();

    // A file request comes from the parser's own context, which its answer
    // goes back to: it belongs to the scene of its 'ScId' on a back end
    // this front end is connected to, and to no other.
    if (messageClass == msgclass::FileAccess)
    {
        const std::int32_t sceneId = message.GetInt(msgkey::SceneId);
        for (QELMSAddress backend : mBackends)
            if (KnowsScene(SceneId(backend, sceneId)))
            {
                HandleFileMessage(SceneId(backend, sceneId), identifier, message, result);
                return;
            }
        return;
    }

    // Everything else comes from the back end itself; only a back end this
    // front end is connected to is listened to.
    if (mBackends.count(source) == 0)
        return;
    if (messageClass == msgclass::BackendControl)
        HandleBackendFailure(message.GetStringOrDefault(msgkey::ErrorText, "Unknown failure in backend!"),
                             message.GetIntOrDefault(msgkey::ErrorNumber, 0));
    else if (messageClass == msgclass::SceneOutput)
        HandleParserMessage(SceneId(source, message.GetInt(msgkey::SceneId)), identifier, message);
    else if (messageClass == msgclass::ViewImage)
        HandleImageMessage(ViewId(source, message.GetInt(msgkey::ViewId)), identifier, message);
    else if (messageClass == msgclass::ViewOutput)
        HandleRenderMessage(ViewId(source, message.GetInt(msgkey::ViewId)), identifier, message);
}

QELMS_Message RenderFrontendBase::Request(QELMSAddress destination, QELMS_Message& message)
{
    message.SetDestinationAddress(destination);
    QELMS_Message result(objclass::ResultData, kQELMSWildcard, kQELMSWildcard);
    QELMS_SendMessage(mContext, message, &result, 2);
    return result;
}

void RenderFrontendBase::Post(QELMSAddress destination, QELMS_Message& message)
{
    message.SetDestinationAddress(destination);
    QELMS_SendMessage(mContext, message, nullptr, 3);
}

// ---------------------------------------------------------------------------
// Control messages

void RenderFrontendBase::ConnectToBackend(QELMSAddress backend, QELMS_Object& object, Console* console)
{
    QELMS_Message message(object, msgclass::BackendControl, msgid::Info);
    QELMS_Message answer = Request(backend, message);
    CheckStrictly(answer, "qel_frontend::RenderFrontendBase::ConnectToBackend");
    mBackends.insert(backend);
    if (console != nullptr)
        Message2Console::StartupCredits(answer, *console);
}

void RenderFrontendBase::DisconnectFromBackend(QELMSAddress backend)
{
    mBackends.erase(backend);
    QELMS_Message message = NewControl(msgclass::BackendControl, msgid::Done);
    QELMS_Message answer = Request(backend, message);
    CheckStrictly(answer, "qel_frontend::RenderFrontendBase::DisconnectFromBackend");
}

SceneId RenderFrontendBase::CreateScene(SceneEntry& scene, QELMSAddress backend, QELMS_Object& options)
{
    static const char* const kFunction = "qel_frontend::RenderFrontendBase::CreateScene";
    if (mBackends.count(backend) == 0)
        throw QEL_EXCEPTION(kFunction, std::string("TODO"));

    QELMS_Message message = NewControl(msgclass::BackendControl, msgid::CreateScene);
    QELMS_Message answer = Request(backend, message);
    CheckStrictly(answer, kFunction);
    const SceneId id(backend, answer.GetInt(msgkey::SceneId));

    try
    {
        scene.scenePath = ParseOption(options, msgkey::InputFileName);
        scene.scenePath.ClearFile();

        scene.outputPath = ParseOption(options, msgkey::OutputPath);
        if (scene.outputPath.IsEmpty())
        {
            scene.outputPath = ParseOption(options, msgkey::OutputFileName);
            scene.outputPath.ClearFile();
            if (!scene.outputPath.IsEmpty())
                options.SetUCS2String(msgkey::OutputPath, scene.outputPath.ToUCS2String().c_str());
        }

        scene.verbose = options.GetBoolOrDefault(msgkey::Verbose, true);

        scene.consoleFlags.fill(true);
        scene.consoleFlags[kReportAll] = false;
        for (auto& stream : scene.reportStreams)
            stream.reset();
        if (options.HasKey(msgkey::AllConsole))
        {
            const bool all = options.GetBool(msgkey::AllConsole);
            for (int slot = kReportDebug; slot <= kReportWarning; ++slot)
                scene.consoleFlags[slot] = all;
        }
        else
        {
            for (const ReportFile& report : kReportFiles)
                if (report.consoleKey != 0 && options.HasKey(report.consoleKey))
                    scene.consoleFlags[report.slot] = options.GetBool(report.consoleKey);
        }

        for (const ReportFile& report : kReportFiles)
        {
            if (!options.HasKey(report.nameKey))
                continue;
            UCS2String name = options.GetUCS2String(report.nameKey);
            if (qel_base::ProcessOptions::IsTrue(qel_base::ConvertUCS2ToASCII(name).c_str()))
                name = qel_base::ConvertASCIIToUCS2(report.defaultName);
            scene.reportNames[report.slot] = name;
        }

        const bool append = options.GetBoolOrDefault(msgkey::ContinueTrace, false) ||
                            options.GetBoolOrDefault(msgkey::AppendFile, false);
        for (int slot = 0; slot < kReportSlots; ++slot)
        {
            const UCS2String& name = scene.reportNames[slot];
            if (name.empty())
                continue;
            const Path file(name);
            if (file.HasVolume() || !file.GetAllFolders().empty())
                throw QEL_EXCEPTION(kFunction, qel_base::ErrInvalidParameter,
                                    "Stream output files must reside in same directory as image output file.");
            std::shared_ptr<qel_base::TextStreamBuffer> stream =
                std::make_shared<FileTextStreamBuffer>(Path(scene.outputPath, file).ToUCS2String(), append);
            if (append && slot != kReportDebug)
                stream->Printf("%s\n", AppendingBanner().c_str());
            scene.reportStreams[slot] = stream;
        }

        if (options.HasKey(msgkey::LibraryPath))
        {
            QELMS_List paths;
            options.Get(msgkey::LibraryPath, paths);
            for (int i = 1; i <= paths.GetListSize(); ++i)
            {
                QELMS_Attribute item;
                paths.GetNth(i, item);
                UCS2String folder = item.GetUCS2String();
                if (folder.empty())
                    continue;
                if (folder.back() != u'/' && folder.back() != u'\\')
                    folder += u'/';
                scene.searchPaths.push_back(Path(folder));
            }
        }
    }
    catch (const qel_base::Exception&)
    {
        // The scene exists in the back end already; it goes again, so that
        // a failed creation leaves nothing behind there.
        try
        {
            QELMS_Message close = NewControl(msgclass::BackendControl, msgid::CloseScene);
            close.SetInt(msgkey::SceneId, id.GetIdentifier());
            Request(backend, close);
        }
        catch (const qel_base::Exception&)
        {
        }
        throw;
    }
    return id;
}

void RenderFrontendBase::CloseScene(SceneEntry& scene, SceneId id)
{
    if (id.IsNone())
        return;
    try
    {
        QELMS_Message message = NewControl(msgclass::BackendControl, msgid::CloseScene);
        message.SetInt(msgkey::SceneId, id.GetIdentifier());
        QELMS_Message answer = Request(id.GetAddress(), message);
        CheckStrictly(answer, "qel_frontend::RenderFrontendBase::CloseScene");
    }
    catch (const qel_base::Exception&)
    {
        scene.state = kSceneInvalid;
        throw;
    }
}

void RenderFrontendBase::StartParser(SceneEntry& scene, SceneId id, QELMS_Object& options)
{
    RequireState(scene.state, {kSceneCreated}, "qel_frontend::RenderFrontendBase::StartParser");
    QELMS_Message message(options, msgclass::SceneControl, msgid::StartParser);
    message.SetInt(msgkey::SceneId, id.GetIdentifier());
    Post(id.GetAddress(), message);
    scene.state = kSceneParsing;
}

void RenderFrontendBase::PauseParser(SceneEntry& scene, SceneId id)
{
    PauseOrResume(SceneTarget(id), msgid::PauseParser, scene.state, kSceneParsing, kSceneParsePaused,
                  "qel_frontend::RenderFrontendBase::PauseParser");
}

void RenderFrontendBase::ResumeParser(SceneEntry& scene, SceneId id)
{
    PauseOrResume(SceneTarget(id), msgid::ResumeParser, scene.state, kSceneParsePaused, kSceneParsing,
                  "qel_frontend::RenderFrontendBase::ResumeParser");
}

void RenderFrontendBase::StopParser(SceneEntry& scene, SceneId id)
{
    Stop(SceneTarget(id), msgid::StopParser, scene.state, {kSceneParsing, kSceneParsePaused}, kSceneStopping,
         "qel_frontend::RenderFrontendBase::StopParser");
}

ViewId RenderFrontendBase::CreateView(SceneEntry&, SceneId id, QELMS_Object& options)
{
    QELMS_Message message(options, msgclass::SceneControl, msgid::CreateView);
    message.SetInt(msgkey::SceneId, id.GetIdentifier());
    QELMS_Message answer = Request(id.GetAddress(), message);
    CheckStrictly(answer, "qel_frontend::RenderFrontendBase::CreateView");
    return ViewId(id.GetAddress(), answer.GetInt(msgkey::ViewId));
}

void RenderFrontendBase::CloseView(ViewEntry& view, ViewId id)
{
    if (id.IsNone())
        return;
    try
    {
        QELMS_Message message = NewControl(msgclass::SceneControl, msgid::CloseView);
        message.SetInt(msgkey::ViewId, id.GetIdentifier());
        QELMS_Message answer = Request(id.GetAddress(), message);
        CheckStrictly(answer, "qel_frontend::RenderFrontendBase::CloseView");
    }
    catch (const qel_base::Exception&)
    {
        view.state = kViewInvalid;
        throw;
    }
}

void RenderFrontendBase::StartRender(ViewEntry& view, ViewId id, QELMS_Object& options)
{
    RequireState(view.state, {kViewCreated, kViewRendered}, "qel_frontend::RenderFrontendBase::StartRender");
    QELMS_Message message(options, msgclass::ViewControl, msgid::StartRender);
    message.SetInt(msgkey::ViewId, id.GetIdentifier());
    Post(id.GetAddress(), message);
    view.state = kViewRendering;
}

void RenderFrontendBase::PauseRender(ViewEntry& view, ViewId id)
{
    PauseOrResume(ViewTarget(id), msgid::PauseRender, view.state, kViewRendering, kViewPaused,
                  "qel_frontend::RenderFrontendBase::PauseRender");
}

void RenderFrontendBase::ResumeRender(ViewEntry& view, ViewId id)
{
    PauseOrResume(ViewTarget(id), msgid::ResumeRender, view.state, kViewPaused, kViewRendering,
                  "qel_frontend::RenderFrontendBase::ResumeRender");
}

void RenderFrontendBase::StopRender(ViewEntry& view, ViewId id)
{
    Stop(ViewTarget(id), msgid::StopRender, view.state, {kViewRendering, kViewPaused}, kViewStopping,
         "qel_frontend::RenderFrontendBase::StopRender");
}

RenderFrontendBase::ControlTarget RenderFrontendBase::SceneTarget(SceneId id)
{
    return ControlTarget{id.GetAddress(), msgclass::SceneControl, msgkey::SceneId, id.GetIdentifier()};
}

RenderFrontendBase::ControlTarget RenderFrontendBase::ViewTarget(ViewId id)
{
    return ControlTarget{id.GetAddress(), msgclass::ViewControl, msgkey::ViewId, id.GetIdentifier()};
}

void RenderFrontendBase::SendPauseResumeStop(const ControlTarget& target, QELMSType identifier,
                                             const char* function)
{
    QELMS_Message message = NewControl(target.messageClass, identifier);
    message.SetInt(target.idKey, target.id);
    QELMS_Message answer = Request(target.address, message);
    CheckPauseResumeStop(answer, function);
}

void RenderFrontendBase::PauseOrResume(const ControlTarget& target, QELMSType identifier, std::int32_t& state,
                                       std::int32_t from, std::int32_t to, const char* function)
{
    RequireState(state, {from}, function);
    SendPauseResumeStop(target, identifier, function);
    state = to;
}

void RenderFrontendBase::Stop(const ControlTarget& target, QELMSType identifier, std::int32_t& state,
                              std::initializer_list<std::int32_t> allowed, std::int32_t stopping,
                              const char* function)
{
    RequireState(state, allowed, function);
    const std::int32_t before = state;
    state = stopping;
    try
    {
        SendPauseResumeStop(target, identifier, function);
    }
    catch (const qel_base::Exception&)
    {
        // A refused stop changes nothing, unless the work's own end came in
        // meanwhile.
        if (state == stopping)
            state = before;
        throw;
    }
}

// ---------------------------------------------------------------------------
// Render-state file

bool RenderFrontendBase::RemoveFile(const UCS2String& name)
{
    if (name.empty())
        return false;
    std::string narrow;
    for (qel_base::UCS2 unit : name)
    {
        // The streams open names unit by unit as bytes; a name they cannot
        // spell exactly is never removed in its place.
        if (unit == 0 || unit > 0xFF)
            return false;
        narrow += char(unit);
    }
    return std::remove(narrow.c_str()) == 0;
}

void RenderFrontendBase::MakeStateFileName(QELMS_Object& options, ViewEntry& view, const Path& outputPath)
{
    view.renderStatePath =
        RenderStateFile::StateFileName(outputPath, options.GetUCS2StringOrDefault(msgkey::OutputFileName, ""),
                                       options.GetUCS2StringOrDefault(msgkey::InputFileName, "object.qel"));
}

void RenderFrontendBase::NewBackup(QELMS_Object& options, ViewEntry& view, const Path& outputPath)
{
    static const char* const kFunction = "qel_frontend::RenderFrontendBase::NewBackup";
    view.renderStateStream.reset();
    view.renderStateBusy = false;
    MakeStateFileName(options, view, outputPath);
    const UCS2String name = view.renderStatePath.ToUCS2String();
    if (!qel_base::CheckWriteAccess(name))
        throw QEL_EXCEPTION(kFunction, qel_base::ErrCannotOpenFile, "Permission denied to create render state output file.");

    // Opened without emptying it: a file that another render is writing is
    // left to that render, and only a file this render holds is emptied.
    std::shared_ptr<qel_base::OStream> stream = std::make_shared<qel_base::OStream>(RenderStateFile::kFileType);
    // A record is one pixel block (about 20 KB for 32 x 32 pixels), flushed
    // as soon as it is written.
    stream->SetWriteBufferSize(RenderStateFile::kWriteBufferSize);
    if (!stream->Open(name, qel_base::IOBase::kAppend))
        throw QEL_EXCEPTION(kFunction, qel_base::ErrCannotOpenFile, "Cannot create render state output file.");
    if (!stream->TryLockExclusive())
    {
        view.renderStateBusy = true;
        return;
    }
    stream->Truncate(0).Seek(0);
    if (stream->fail())
        throw QEL_EXCEPTION(kFunction, qel_base::ErrCannotOpenFile, "Cannot create render state output file.");

    // The header is written here, so that its failure is told; the records
    // go through the stream's writer thread.
    unsigned char header[RenderStateFile::kHeaderSize];
    RenderStateFile::MakeHeader(header, RenderStateFile::Layout::OfRender(options));
    stream->WriteBytes(header, sizeof(header));
    stream->Flush();
    if (stream->fail())
        throw QEL_EXCEPTION(kFunction, qel_base::ErrFileAccess, "Cannot write header to render state output file.");
    view.renderStateStream = std::make_shared<RenderStateWriter>(stream);

    // The image of an earlier render of this output goes, so that a stale
    // image is never taken for the result of this one. Only the render's
    // own output image: no other file that the output name may point at.
    const UCS2String outputName = options.GetUCS2StringOrDefault(msgkey::OutputFileName, "");
    if (IsOwnedOutputImage(options, outputName) && Path(outputName).FileExists() &&
        qel_base::CheckWriteAccess(outputName))
        RemoveFile(outputName);
}

void RenderFrontendBase::ContinueBackup(QELMS_Object& options, ViewEntry& view, ViewId id, std::int32_t& serial,
                                        std::vector<int>& skip, const Path& outputPath)
{
    static const char* const kFunction = "qel_frontend::RenderFrontendBase::ContinueBackup";
    const bool outputToFile = options.GetBoolOrDefault(msgkey::OutputToFile, true);
    serial = 0;
    // Dropped first, so that the replay is not appended to it again.
    view.renderStateStream.reset();
    MakeStateFileName(options, view, outputPath);
    const Path& path = view.renderStatePath;
    view.renderStateBusy = false;

    std::unique_ptr<qel_base::IStream> input = qel_base::NewIStream(path, RenderStateFile::kFileType);
    if (!input)
    {
        if (outputToFile)
            NewBackup(options, view, outputPath);
        return;
    }
    // The file is this render's only while it holds the lock; taken before
    // anything is read, so that the records replayed are the ones that
    // stay. Through the stream the new records are written to, or the input
    // stream when nothing is written.
    std::unique_ptr<qel_base::OStream> output;
    if (outputToFile)
    {
        output = qel_base::NewOStream(path, RenderStateFile::kFileType, qel_base::OutputMode::kAppend,
                                      RenderStateFile::kWriteBufferSize);
        if (!output)
            throw QEL_EXCEPTION(kFunction, qel_base::ErrCannotOpenFile,
                                "Cannot append to state output file." + Quoted(path));
    }
    if (!(output ? output->TryLockExclusive() : input->TryLockExclusive()))
    {
        view.renderStateBusy = true;
        return;
    }
    input->Seek(0, 2);
    const std::int64_t fileSize = input->Tell();
    input->Seek(0);

    static const char* const kWhatToDo = " Delete it, or render without continuing (+C), to start afresh.";
    bool recorded = false;
    RenderStateFile::Layout stored;
    switch (RenderStateFile::ReadHeader(*input, recorded, stored))
    {
    case RenderStateFile::kHeaderValid:
        break;
    case RenderStateFile::kHeaderShort:
        throw RenderStateHeaderError(QEL_EXCEPTION(
            kFunction, qel_base::ErrFileAccess, "Cannot read header from render state file." + Quoted(path) + kWhatToDo));
    case RenderStateFile::kHeaderInvalid:
        throw RenderStateHeaderError(QEL_EXCEPTION(kFunction, qel_base::ErrFileAccess,
                                                   "Render state file header appears to be invalid." + Quoted(path) +
                                                       kWhatToDo));
    case RenderStateFile::kHeaderOtherVersion:
        throw RenderStateHeaderError(
            QEL_EXCEPTION(kFunction, qel_base::ErrFileAccess,
                          "Render state file was written by another version of Qelvyne." + Quoted(path) + kWhatToDo));
    }
    // Its block numbers mean other rectangles in another layout: replaying
    // them would mix two pictures.
    const RenderStateFile::Layout wanted = RenderStateFile::Layout::OfRender(options);
    if (recorded && stored != wanted)
        throw RenderStateHeaderError(QEL_EXCEPTION(kFunction, qel_base::ErrFileAccess,
                                                   "Render state file" + Quoted(path) + " belongs to a render of " +
                                                       stored.Text() + ", not of " + wanted.Text() + "." +
                                                       kWhatToDo));

    // Replay every complete record; the first one that cannot be read or
    // drawn ends the replay, and the new records overwrite it and whatever
    // follows it.
    std::set<std::int32_t> done;
    std::int64_t position = std::int64_t(RenderStateFile::kHeaderSize);
    while (position < fileSize && !input->fail() && !input->eof())
    {
        if (!RenderStateFile::RecordFits(*input, position, fileSize))
            break;
        try
        {
            QELMS_Message record;
            QELMS_Object::InputStreamT<qel_base::IStream> in(*input);
            record.Read(in);
            const std::int64_t next = input->Tell();
            const bool final = record.HasKey(msgkey::PixelId);
            const std::int32_t block = final ? record.GetInt(msgkey::PixelId) : 0;
            HandleImageMessage(id, record.GetIdentifier(), record);
            // Counted once drawn: a block whose pixels could not be drawn is
            // rendered again.
            if (final && block >= 0)
                done.insert(block);
            position = next;
        }
        catch (const qel_base::Exception&)
        {
            break;
        }
        catch (const std::bad_alloc&)
        {
            break;
        }
    }
    input.reset();

    // The first block number not stored, and the stored ones beyond it.
    while (done.count(serial) != 0)
        ++serial;
    for (std::int32_t block : done)
        if (block > serial)
            skip.push_back(block);

    if (!output)
        return;
    // A damaged tail is cut off, so that no stale bytes follow the records
    // written from here on; cut through the file just opened, never by name.
    if (position < fileSize && output->Truncate(position).fail())
        throw QEL_EXCEPTION(kFunction, qel_base::ErrCannotOpenFile,
                            "Cannot append to state output file." + Quoted(path));
    output->Seek(0, 2);
    const std::int64_t end = output->Tell();
    output->Seek(std::min(end, position));
    view.renderStateStream =
        std::make_shared<RenderStateWriter>(std::shared_ptr<qel_base::OStream>(std::move(output)));
}

} // namespace qel_frontend
