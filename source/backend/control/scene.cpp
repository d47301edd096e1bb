// The scene: parse options, the parse script, its control thread and the
// messages that end a parse.
#include "backend/control/scene.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "backend/bounding/boundingtask.h"
#include "backend/control/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "backend/control/view.h"
#include "base/exception.h"
#include "base/image/colourspace.h"
#include "base/safemath.h"
#include "core/render/tracethreaddata.h"
#include "platform/platformservices.h"

namespace qel
{

namespace
{

constexpr QELMSType kVersion = QELMSFourCC("Vers");
constexpr QELMSType kWarningLevel = QELMSFourCC("WLev");
constexpr QELMSType kInputFileName = QELMSFourCC("IFNa");
constexpr QELMSType kIncludeHeader = QELMSFourCC("IncH");
constexpr QELMSType kOutputFileType = QELMSFourCC("OFTy");
constexpr QELMSType kClocklessAnimation = QELMSFourCC("Ckla");
constexpr QELMSType kSplitUnions = QELMSFourCC("SplU");
constexpr QELMSType kRemoveBounds = QELMSFourCC("RmBd");
constexpr QELMSType kBoundingMethod = QELMSFourCC("BdMe");
constexpr QELMSType kBounding = QELMSFourCC("Boun");
constexpr QELMSType kOutputAlpha = QELMSFourCC("OAlp");
constexpr QELMSType kBSPMaxDepth = QELMSFourCC("BspD");
constexpr QELMSType kBSPIsectCost = QELMSFourCC("BspI");
constexpr QELMSType kBSPBaseAccessCost = QELMSFourCC("BspB");
constexpr QELMSType kBSPChildAccessCost = QELMSFourCC("BspC");
constexpr QELMSType kBSPMissChance = QELMSFourCC("BspM");
constexpr QELMSType kRealTimeRaytracing = QELMSFourCC("RTRa");
constexpr QELMSType kDeclare = QELMSFourCC("Decl");
constexpr QELMSType kIdentifier = QELMSFourCC("Iden");
constexpr QELMSType kValue = QELMSFourCC("Valu");
constexpr QELMSType kClock = QELMSFourCC("Clck");
constexpr QELMSType kBoundingThreshold = QELMSFourCC("BdTh");

// Keys of the parse statistics.
constexpr QELMSType kParseTime = QELMSFourCC("ParT");
constexpr QELMSType kBoundingTime = QELMSFourCC("BouT");
constexpr QELMSType kFiniteObjects = QELMSFourCC("FiOb");
constexpr QELMSType kInfiniteObjects = QELMSFourCC("InOb");
constexpr QELMSType kLightSources = QELMSFourCC("LiSo");
constexpr QELMSType kCameras = QELMSFourCC("Cama");

float ClampFloat(float value, float low, float high)
{
    // A NaN becomes the low end.
    return value > low ? std::min(value, high) : low;
}

/// A string as the parser reads a predeclared string: between double quotes,
/// with the backslash and the double quote escaped, so that the value comes
/// back exactly as given and cannot end the string early.
std::string QuotedDeclaration(const std::string& text)
{
    std::string quoted("\"");
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

/// The shortest decimal text that reads back as exactly this float.
std::string FloatDeclaration(float value)
{
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, written.ptr);
}

} // namespace

Scene::Scene(QELMSAddress backendAddress, QELMSAddress frontendAddress, std::int32_t sceneId,
             ParserTaskFactory parserFactory)
    : mParserFactory(std::move(parserFactory)), mSceneData(std::make_shared<BackendSceneData>()), mStopRequest(false)
{
    mSceneData->backendAddress = backendAddress;
    mSceneData->frontendAddress = frontendAddress;
    mSceneData->sceneId = sceneId;
}

Scene::~Scene()
{
    mStopRequest.store(true);
    mParseTasks.StopAll();
    if (mControlThread.joinable())
        mControlThread.join();
    mTaskDataList.clear();
}

void Scene::StartParser(QELMS_Object& options)
{
    // A scene parses once.
    if (mControlThread.joinable())
        return;
    mControlThread = std::thread([this] { ParseControlLoop(); });

    ReadParseOptions(options);
    const bool clockGiven = options.HasKey(kClock);
    const double clock = clockGiven ? double(options.GetFloat(kClock)) : 0.0;
    const std::uint32_t threshold = std::uint32_t(options.GetIntOrDefault(kBoundingThreshold, 1));

    if (!mParserFactory)
        throw QEL_EXCEPTION("qel::Scene::StartParser", qel_base::ErrCannotHandleRequest,
                            "No scene parser is available in this program.");
    std::unique_ptr<Task> parser = mParserFactory(mSceneData, clockGiven, clock);
    std::unique_ptr<Task> bounding(new BoundingTask(mSceneData, threshold));

    mTaskDataList.reserve(mTaskDataList.size() + 2);
    // Queued as one piece: a parser that fails at once must not see its
    // failure cleared by the bounding task queued behind it.
    const std::unique_lock<std::recursive_mutex> holdQueue = mParseTasks.HoldForQueueing();
    mTaskDataList.emplace_back(mParseTasks.QueueTask(std::move(parser)));
    mParseTasks.QueueSync();
    mTaskDataList.emplace_back(mParseTasks.QueueTask(std::move(bounding)));
    mParseTasks.QueueSync();
    mParseTasks.QueueSync();
    mParseTasks.QueueFunction([this](TaskQueue& queue) { ReportParseStatistics(queue); });
    mParseTasks.QueueFunction([this](TaskQueue& queue) { ReportParseDone(queue); });
}

void Scene::ReadParseOptions(QELMS_Object& options)
{
    BackendSceneData& scene = *mSceneData;

    if (options.HasKey(kVersion))
    {
        const double version = double(options.GetFloat(kVersion)) * 100.0 + 0.5;
        scene.LanguageVersion = std::clamp(qel_base::SaturateToInt32(version), 100, 10000);
        scene.LanguageVersionSet = true;
    }
    scene.warningLevel = std::uint32_t(std::clamp(options.GetIntOrDefault(kWarningLevel, 9), 0, 9));
    scene.InputFile = options.GetUCS2StringOrDefault(kInputFileName, "object.qel");
    scene.HeaderFile = options.GetUCS2StringOrDefault(kIncludeHeader, "");
    scene.outputFileType = options.GetIntOrDefault(kOutputFileType, 3);
    scene.ClocklessAnimation = options.GetBoolOrDefault(kClocklessAnimation, false);
    scene.SplitUnions = options.GetBoolOrDefault(kSplitUnions, false);
    scene.RemoveBounds = options.GetBoolOrDefault(kRemoveBounds, true);
    scene.BoundingMethod = std::clamp(options.GetIntOrDefault(kBoundingMethod, 1), 1, 2);
    if (!options.GetBoolOrDefault(kBounding, true))
        scene.BoundingMethod = 0;
    scene.OutputAlpha = options.GetBoolOrDefault(kOutputAlpha, false);
    if (!scene.OutputAlpha)
        scene.BackgroundColour = qel_base::TransColour(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    scene.BSPMaxDepth = options.GetIntOrDefault(kBSPMaxDepth, 0);
    scene.BSPIsectCost = ClampFloat(options.GetFloatOrDefault(kBSPIsectCost, 0.0f), 0.0f, 1e17f);
    scene.BSPBaseAccessCost = ClampFloat(options.GetFloatOrDefault(kBSPBaseAccessCost, 0.0f), 0.0f, 1e17f);
    scene.BSPChildAccessCost = ClampFloat(options.GetFloatOrDefault(kBSPChildAccessCost, 0.0f), 0.0f, 1e17f);
    scene.BSPMissChance = ClampFloat(options.GetFloatOrDefault(kBSPMissChance, 0.0f), 0.0f, 1.0f);
    scene.RealTimeRaytracing = options.GetBoolOrDefault(kRealTimeRaytracing, false);

    if (options.HasKey(kDeclare))
    {
        QELMS_List declarations;
        options.Get(kDeclare, declarations);
        for (int i = 1; i <= declarations.GetListSize(); ++i)
        {
            QELMS_Object item;
            declarations.GetNth(i, item);
            const std::string identifier = item.GetString(kIdentifier);
            QELMS_Attribute value;
            item.Get(kValue, value);
            std::string text;
            if (value.GetValueType() == kQELMSTypeCString)
                text = QuotedDeclaration(item.GetString(kValue));
            else if (value.GetValueType() == kQELMSTypeFloat4)
                text = FloatDeclaration(item.GetFloat(kValue));
            else
                throw QEL_EXCEPTION("qel::Scene::StartParser", qel_base::ErrInvalidParameter,
                                    "Invalid type passed in declare list");
            // An identifier given twice keeps its first value.
            scene.DeclaredVariables.insert(std::make_pair(identifier, text));
        }
    }
}

std::shared_ptr<View> Scene::NewView(unsigned int width, unsigned int height, std::int32_t viewId)
{
    if (!mParseTasks.AllDone() || mParseTasks.HasFailed())
        throw QEL_EXCEPTION("qel::Scene::NewView", qel_base::ErrNotNow);
    return std::make_shared<View>(mSceneData, width, height, viewId);
}

void Scene::StopParser()
{
    mParseTasks.StopAll();
    RenderBackend::ReportSceneFailure(mSceneData->sceneId, mSceneData->frontendAddress, qel_base::ErrFrontendHalted);
}

void Scene::ParseControlLoop()
{
    bool reported = false;
    while (!mStopRequest.load())
    {
        try
        {
            while (mParseTasks.ProcessNext() && !mStopRequest.load())
            {
            }
            if (mParseTasks.AllDone() && mParseTasks.HasFailed() && !reported)
            {
                RenderBackend::ReportSceneFailure(mSceneData->sceneId, mSceneData->frontendAddress,
                                                  mParseTasks.GetFailureCode());
                reported = true;
            }
        }
        catch (...)
        {
            // Nothing escapes the thread. What failed outside the tasks (a
            // step of the script that ran out of memory) ends the parse as a
            // failure, so that the front end does not wait for it.
            const bool outOfMemory = []
            {
                try
                {
                    throw;
                }
                catch (const std::bad_alloc&)
                {
                    return true;
                }
                catch (...)
                {
                    return false;
                }
            }();
            mParseTasks.StopAll();
            if (!reported)
                RenderBackend::ReportSceneFailure(mSceneData->sceneId, mSceneData->frontendAddress,
                                                  outOfMemory ? qel_base::ErrOutOfMemory : qel_base::ErrUncategorized);
            reported = true;
        }
        if (mStopRequest.load())
            break;
        // A sync waits for running tasks: the next round comes when one of
        // them finishes (or something is queued or stopped), at the latest
        // after the poll interval.
        qel_platform::SleepMilliseconds(0);
        mParseTasks.WaitForNotification(std::chrono::milliseconds(10));
    }
}

void Scene::ReportParseStatistics(TaskQueue&)
{
    QELMS_Message message(objclass::ParseStatistics, msgclass::SceneOutput, msgid::ParseStatistics);
    CollectParseStatistics(message);
    message.SetInt(msgkey::SceneId, mSceneData->sceneId);
    message.SetSourceAddress(mSceneData->backendAddress);
    message.SetDestinationAddress(mSceneData->frontendAddress);
    mTaskDataList.clear();
    QELMS_SendMessage(message);
}

void Scene::CollectParseStatistics(QELMS_Object& statistics)
{
    // Times by phase: the largest real time, the summed CPU time and the
    // number of tasks.
    struct PhaseTime
    {
        std::int64_t cpu = 0;
        std::int64_t real = 0;
        std::int32_t count = 0;
    };
    PhaseTime phases[6];
    for (const std::unique_ptr<Task::TaskData>& data : mTaskDataList)
    {
        const TraceThreadData* thread = dynamic_cast<const TraceThreadData*>(data.get());
        if (thread == nullptr || thread->taskPhase < 0 || thread->taskPhase > 5)
            continue;
        PhaseTime& phase = phases[thread->taskPhase];
        phase.cpu += thread->taskCpuTime;
        phase.real = std::max(phase.real, thread->taskRealTime);
        ++phase.count;
    }
    const std::pair<int, QELMSType> reported[] = {{1, kParseTime}, {2, kBoundingTime}};
    for (const auto& entry : reported)
    {
        const PhaseTime& phase = phases[entry.first];
        if (phase.count == 0)
            continue;
        QELMS_Object time(objclass::ElapsedTime);
        time.SetLong(msgkey::RealTime, phase.real);
        time.SetLong(msgkey::CpuTime, phase.cpu);
        time.SetInt(msgkey::TimeSamples, phase.count);
        statistics.Set(entry.second, time);
    }

    const BackendSceneData& scene = *mSceneData;
    statistics.SetInt(kFiniteObjects, scene.NumberOfFiniteObjects);
    statistics.SetInt(kInfiniteObjects, scene.numberOfInfiniteObjects);
    statistics.SetInt(kLightSources, std::int32_t(scene.LightSources.size()));
    statistics.SetInt(kCameras, std::int32_t(scene.Cameras.size()));
    if (scene.BoundingMethod == 2)
    {
        const BackendSceneData::BSPStatistics& bsp = scene.bspStatistics;
        statistics.SetInt(QELMSFourCC("BNod"), std::int32_t(bsp.nodes));
        statistics.SetInt(QELMSFourCC("BSNo"), std::int32_t(bsp.splitNodes));
        statistics.SetInt(QELMSFourCC("BONo"), std::int32_t(bsp.objectNodes));
        statistics.SetInt(QELMSFourCC("BENo"), std::int32_t(bsp.emptyNodes));
        statistics.SetInt(QELMSFourCC("BMOb"), std::int32_t(bsp.maxObjects));
        statistics.SetFloat(QELMSFourCC("BAOb"), bsp.averageObjects);
        statistics.SetInt(QELMSFourCC("BMDe"), std::int32_t(bsp.maxDepth));
        statistics.SetFloat(QELMSFourCC("BADe"), bsp.averageDepth);
        statistics.SetInt(QELMSFourCC("BAbo"), std::int32_t(bsp.aborts));
        statistics.SetFloat(QELMSFourCC("BAAb"), bsp.averageAborts);
        statistics.SetFloat(QELMSFourCC("BAAO"), bsp.averageAbortObjects);
    }
}

void Scene::ReportParseDone(TaskQueue&)
{
    const BackendSceneData& scene = *mSceneData;
    QELMS_Message message(objclass::ResultData, msgclass::SceneOutput, msgid::Done);
    message.SetInt(msgkey::SceneId, scene.sceneId);
    message.SetInt(msgkey::LegacyGammaMode, scene.gammaMode);
    if (scene.WorkingGamma != nullptr)
    {
        const qel_base::SimpleGammaCurve* simple =
            dynamic_cast<const qel_base::SimpleGammaCurve*>(scene.WorkingGamma.get());
        if (simple != nullptr)
            message.SetInt(msgkey::WorkingGammaType, simple->GetGammaTypeCode());
        message.SetFloat(msgkey::WorkingGamma, scene.WorkingGamma->GetApproximateGamma());
    }
    message.SetSourceAddress(scene.backendAddress);
    message.SetDestinationAddress(scene.frontendAddress);
    QELMS_SendMessage(message);
}

} // namespace qel
