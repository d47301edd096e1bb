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
#include "qelms/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "backend/control/view.h"
#include "backend/support/controlloop.h"
#include "base/exception.h"
#include "base/image/colourspace.h"
#include "base/pooledthread.h"
#include "base/safemath.h"
#include "core/render/tracethreaddata.h"
#include "platform/platformservices.h"

namespace qel
{

namespace
{

/// The most workers a parse makes ready for the render after it.
constexpr std::int32_t kMaxPreparedWorkers = 256;

// The order of the comparisons matters: any comparison with a NaN is false, so `value > low` sends
// it to `low`, whereas std::clamp would let it through. A value equal to `low` takes the same
// branch with the same result. An infinite value comes back as `high`.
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
    // The shortest form of a float needs far fewer than 64 characters, so the conversion cannot
    // run out of room and its error code is not looked at.
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), value);
    // std::to_chars writes no terminating null, so the string is built from the range up to
    // `written.ptr`.
    return std::string(text, written.ptr);
}

} // namespace

// Only stores what it is given; no thread runs and no task is queued until StartParser. The scene
// data is held by a shared pointer because the parser task, the bounding task and every view made
// by NewView receive it too.
Scene::Scene(QELMSAddress backendAddress, QELMSAddress frontendAddress, std::int32_t sceneId,
             ParserTaskFactory parserFactory)
    : mParserFactory(std::move(parserFactory)), mSceneData(std::make_shared<BackendSceneData>()), mStopRequest(false)
{
    // The addresses and the id are set before anything else can see the data, since every report
    // of this scene, including a failure early in StartParser's work, is labelled and routed with
    // them.
    mSceneData->backendAddress = backendAddress;
    mSceneData->frontendAddress = frontendAddress;
    mSceneData->sceneId = sceneId;
}

Scene::~Scene()
{
    // The control loop and the queued functions use this object, so the stop request and the halt
    // of the tasks come first, then the join. Joining without them would wait for the parse to end
    // by itself.
    mStopRequest.store(true);
    mParseTasks.StopAll();
    mControlThread.Join();
    // Cleared only after the join, because ReportParseStatistics reads and clears the same list as
    // part of the queued work.
    mTaskDataList.clear();
}

// Sets up the one parse of the scene: control thread, options, then the task script. The thread
// starts before the options are read, so a call that throws further down has still used up the
// scene's only parse, and a later call returns without doing anything.
void Scene::StartParser(QELMS_Object& options)
{
    // A scene parses once.
    if (mControlThread.Joinable())
        return;
    mControlThread.Start([this] { ParseControlLoop(); });

    ReadParseOptions(options);
    const bool clockGiven = options.HasKey(msgkey::Clock);
    const double clock = clockGiven ? double(options.GetFloat(msgkey::Clock)) : 0.0;
    const std::uint32_t threshold = std::uint32_t(options.GetIntOrDefault(msgkey::BoundingThreshold, 1));

    // Calling an empty std::function would throw std::bad_function_call; the check turns that into
    // an exception with a code and a text the front end can be given.
    if (!mParserFactory)
        throw QEL_EXCEPTION("qel::Scene::StartParser", qel_base::ErrCannotHandleRequest,
                            "No scene parser is available in this program.");
    // Made after ReadParseOptions, so the parser finds the options already in the shared scene
    // data. Only the clock is passed separately, with `clockGiven` telling an explicit 0 from a
    // missing one.
    std::unique_ptr<Task> parser = mParserFactory(mSceneData, clockGiven, clock);
    std::unique_ptr<Task> bounding(new BoundingTask(mSceneData, threshold));

    // Room for both entries is made before anything is queued, so that storing a task's data
    // cannot fail on memory once the task is already in the queue.
    mTaskDataList.reserve(mTaskDataList.size() + 2);
    // Queued as one piece: a parser that fails at once must not see its
    // failure cleared by the bounding task queued behind it.
    const std::unique_lock<std::recursive_mutex> holdQueue = mParseTasks.HoldForQueueing();
    mTaskDataList.emplace_back(mParseTasks.QueueTask(std::move(parser)));
    // Keeps the bounding task behind the parser, whose objects it works on.
    mParseTasks.QueueSync();
    mTaskDataList.emplace_back(mParseTasks.QueueTask(std::move(bounding)));
    mParseTasks.QueueSync();
    mParseTasks.QueueSync();
    // Statistics are queued ahead of the final message, so the front end has them by the time it
    // is told that the parse is done.
    mParseTasks.QueueFunction([this](TaskQueue& queue) { ReportParseStatistics(queue); });
    mParseTasks.QueueFunction([this](TaskQueue& queue) { ReportParseDone(queue); });

    // The render that follows the parse starts a trace task per work thread
    // at once; their threads are made now, in the background while the
    // scene is parsed, rather than one after another when the render
    // starts. A count beyond any machine's is not prepared in full.
    const std::int32_t threads = options.GetIntOrDefault(msgkey::WorkThreads, 0);
    // The test for a positive count also guards the conversion to an unsigned size. A request for
    // 1000 threads prepares 256, one for 8 prepares 8, and a missing or zero count prepares none.
    if (threads > 0)
        qel_base::PooledThread::PrepareWorkers(std::size_t(std::min(threads, kMaxPreparedWorkers)));
}

void Scene::ReadParseOptions(QELMS_Object& options)
{
    BackendSceneData& scene = *mSceneData;

    if (options.HasKey(msgkey::Version))
    {
        // The added half makes the conversion round to the nearest hundredth. A version of 3.8 is
        // held as a float just below 3.8, giving about 379.999995, which would be cut to 379; with
        // the half it becomes 380.
        const double version = double(options.GetFloat(msgkey::Version)) * 100.0 + 0.5;
        scene.LanguageVersion = std::clamp(qel_base::SaturateToInt32(version), 100, 10000);
        scene.LanguageVersionSet = true;
    }
    // Clamped while still signed: -1 becomes 0 here, but converted first it would be a huge
    // unsigned level.
    scene.warningLevel = std::uint32_t(std::clamp(options.GetIntOrDefault(msgkey::WarningLevel, 9), 0, 9));
    scene.InputFile = options.GetUCS2StringOrDefault(msgkey::InputFileName, "object.qel");
    scene.HeaderFile = options.GetUCS2StringOrDefault(msgkey::IncludeHeader, "");
    scene.outputFileType = options.GetIntOrDefault(msgkey::OutputFileType, outputtype::PNG);
    scene.ClocklessAnimation = options.GetBoolOrDefault(msgkey::ClocklessAnimation, false);
    scene.SplitUnions = options.GetBoolOrDefault(msgkey::SplitUnions, false);
    scene.RemoveBounds = options.GetBoolOrDefault(msgkey::RemoveBounds, true);
    scene.BoundingMethod = std::clamp(options.GetIntOrDefault(msgkey::BoundingMethod, 1), 1, 2);
    // The clamp above never yields 0, so switching bounding off is the only way to method 0. A
    // requested method of 0 becomes 1 and one of 5 becomes 2.
    if (!options.GetBoolOrDefault(msgkey::Bounding, true))
        scene.BoundingMethod = 0;
    scene.OutputAlpha = options.GetBoolOrDefault(msgkey::OutputAlpha, false);
    if (!scene.OutputAlpha)
        scene.BackgroundColour = qel_base::TransColour(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    scene.BSPMaxDepth = options.GetIntOrDefault(msgkey::BSPMaxDepth, 0);
    scene.BSPIsectCost = ClampFloat(options.GetFloatOrDefault(msgkey::BSPISectCost, 0.0f), 0.0f, 1e17f);
    scene.BSPBaseAccessCost = ClampFloat(options.GetFloatOrDefault(msgkey::BSPBaseAccessCost, 0.0f), 0.0f, 1e17f);
    scene.BSPChildAccessCost = ClampFloat(options.GetFloatOrDefault(msgkey::BSPChildAccessCost, 0.0f), 0.0f, 1e17f);
    scene.BSPMissChance = ClampFloat(options.GetFloatOrDefault(msgkey::BSPMissChance, 0.0f), 0.0f, 1.0f);
    scene.RealTimeRaytracing = options.GetBoolOrDefault(msgkey::RealTimeRaytracing, false);

    if (options.HasKey(msgkey::Declare))
    {
        QELMS_List declarations;
        options.Get(msgkey::Declare, declarations);
        // List items are numbered from 1, hence the inclusive upper limit.
        for (int i = 1; i <= declarations.GetListSize(); ++i)
        {
            QELMS_Object item;
            declarations.GetNth(i, item);
            const std::string identifier = item.GetString(msgkey::Identifier);
            QELMS_Attribute value;
            // The attribute is fetched only to learn its type, which decides how the text is
            // written: the string 2.5 is declared with quotes and the float 2.5 without. Any other
            // type ends the reading of options with an exception, before a task is queued.
            item.Get(msgkey::Value, value);
            std::string text;
            if (value.GetValueType() == kQELMSTypeCString)
                text = QuotedDeclaration(item.GetString(msgkey::Value));
            else if (value.GetValueType() == kQELMSTypeFloat4)
                text = FloatDeclaration(item.GetFloat(msgkey::Value));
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
    // A view needs a completely parsed scene, so the request is refused both while tasks are
    // outstanding and after a failed parse. The view then shares the scene data instead of copying
    // it.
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
    // A scene has one round of work: its parse.
    RunControlLoop(
        mParseTasks, mStopRequest, std::chrono::milliseconds(10), [] { return std::uint32_t(1); },
        [this](int code)
        { RenderBackend::ReportSceneFailure(mSceneData->sceneId, mSceneData->frontendAddress, code); });
}

void Scene::ReportParseStatistics(TaskQueue&)
{
    QELMS_Message message(objclass::ParseStatistics, msgclass::SceneOutput, msgid::ParseStatistics);
    CollectParseStatistics(message);
    message.SetInt(msgkey::SceneId, mSceneData->sceneId);
    message.SetSourceAddress(mSceneData->backendAddress);
    message.SetDestinationAddress(mSceneData->frontendAddress);
    // The times are already in the message at this point, so the task data can be let go. Clearing
    // it before CollectParseStatistics would lose them.
    mTaskDataList.clear();
    QELMS_SendMessage(message);
}

void Scene::CollectParseStatistics(QELMS_Object& statistics)
{
    // Times of the parse (1) and bounding (2) tasks.
    StorePhaseTimes(mTaskDataList, {{1, msgkey::ParseTime}, {2, msgkey::BoundingTime}}, statistics);

    const BackendSceneData& scene = *mSceneData;
    statistics.SetInt(msgkey::FiniteObjects, scene.NumberOfFiniteObjects);
    statistics.SetInt(msgkey::InfiniteObjects, scene.numberOfInfiniteObjects);
    statistics.SetInt(msgkey::LightSources, std::int32_t(scene.LightSources.size()));
    statistics.SetInt(msgkey::Cameras, std::int32_t(scene.Cameras.size()));
    // The BSP figures are sent for method 2 alone; for other methods the keys are absent rather
    // than zero.
    if (scene.BoundingMethod == 2)
    {
        const BackendSceneData::BSPStatistics& bsp = scene.bspStatistics;
        statistics.SetInt(msgkey::BSPNodes, std::int32_t(bsp.nodes));
        statistics.SetInt(msgkey::BSPSplitNodes, std::int32_t(bsp.splitNodes));
        statistics.SetInt(msgkey::BSPObjectNodes, std::int32_t(bsp.objectNodes));
        statistics.SetInt(msgkey::BSPEmptyNodes, std::int32_t(bsp.emptyNodes));
        statistics.SetInt(msgkey::BSPMaxObjects, std::int32_t(bsp.maxObjects));
        statistics.SetFloat(msgkey::BSPAverageObjects, bsp.averageObjects);
        statistics.SetInt(msgkey::BSPMaxTreeDepth, std::int32_t(bsp.maxDepth));
        statistics.SetFloat(msgkey::BSPAverageDepth, bsp.averageDepth);
        statistics.SetInt(msgkey::BSPAborts, std::int32_t(bsp.aborts));
        statistics.SetFloat(msgkey::BSPAverageAborts, bsp.averageAborts);
        statistics.SetFloat(msgkey::BSPAverageAbortObjects, bsp.averageAbortObjects);
    }
}

// The last step of the parse script. The message also carries the gamma settings found in the
// scene data once parsing is over.
void Scene::ReportParseDone(TaskQueue&)
{
    const BackendSceneData& scene = *mSceneData;
    QELMS_Message message(objclass::ResultData, msgclass::SceneOutput, msgid::Done);
    message.SetInt(msgkey::SceneId, scene.sceneId);
    message.SetInt(msgkey::LegacyGammaMode, scene.gammaMode);
    // Without a working gamma neither of its two keys is sent.
    if (scene.WorkingGamma != nullptr)
    {
        // Only a SimpleGammaCurve has a type code. For another kind of curve the cast gives null,
        // and the approximate gamma goes out alone.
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
