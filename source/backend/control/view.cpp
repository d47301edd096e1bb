// The view: the render options, the render script, the control thread that
// plays it, the end-of-render notices and the render statistics.
#include "backend/control/view.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <string>
#include <utility>

#include "qelms/messagecatalogue.h"
#include "backend/control/messagefactory.h"
#include "backend/control/renderbackend.h"
#include "backend/control/viewthreaddata.h"
#include "backend/support/controlloop.h"
#include "backend/render/radiositytask.h"
#include "backend/lighting/photonestimationtask.h"
#include "backend/lighting/photonshootingstrategy.h"
#include "backend/lighting/photonshootingtask.h"
#include "backend/lighting/photonsortingtask.h"
#include "backend/lighting/photonstrategytask.h"
#include "backend/render/tracetask.h"
#include "base/exception.h"
#include "base/image/colourspace.h"
#include "base/path.h"
#include "base/safemath.h"
#include "core/lighting/radiosity.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"
#include "core/support/statistics.h"
#include "platform/platformservices.h"

namespace qel
{

namespace
{

/// The largest power of two not above v (v > 0).
unsigned int FloorPowerOfTwo(unsigned int v)
{
    // Doubling stops as soon as another step would pass v: for 40 the value climbs 1, 2, 4, 8, 16,
    // 32 and stops because 32 is above 40 / 2. Comparing with v / 2 rather than doubling p first
    // keeps p from overflowing for a v near the top of the range.
    unsigned int p = 1;
    while (p <= v / 2)
        p *= 2;
    return p;
}

/// A float option clamped to [low, high]; a NaN becomes the low end.
double ClampedFloat(QELMS_Object& options, QELMSType key, float defaultValue, double low, double high)
{
    const double v = options.GetFloatOrDefault(key, defaultValue);
    // The comparison is false for a NaN, which is how one ends up at the low end; std::clamp would
    // have let it through.
    return v > low ? std::min(v, high) : low;
}

/// A position of the render window, truncated toward zero: a value in [0, 1)
/// (or [0, 1] at the end of the window) is a fraction of the image size, a
/// larger one a pixel number counted from 1.
std::int64_t WindowStart(double v, double size)
{
    // In an image 800 wide, 0.25 gives column 200 and 1.0 gives column 0. The value 1.0 therefore
    // means the first pixel here but the whole image in WindowEnd.
    return qel_base::SaturatingCast<std::int64_t>(v >= 0.0 && v < 1.0 ? size * v : v - 1.0);
}

// The last position of the window, inclusive. In an image 800 wide, 0.5 gives 399 where
// WindowStart gives 400, so two halves meet without sharing a column; 1.0 and 800 both give 799.
// An end of 0 gives -1, which InImage then refuses.
std::int64_t WindowEnd(double v, double size)
{
    return qel_base::SaturatingCast<std::int64_t>(v >= 0.0 && v <= 1.0 ? size * v - 1.0 : v - 1.0);
}

/// Whether a window position lies inside 0 .. size - 1 (a negative one,
/// taken as unsigned, does not).
bool InImage(std::int64_t position, unsigned int size)
{
    return std::uint64_t(position) < size;
}

/// The first three elements of a camera vector of 'SCam'.
Vector3d CameraVector(QELMS_Object& camera, QELMSType key)
{
    const std::vector<float> v = camera.GetFloatVector(key);
    // Elements after the third are ignored; a shorter vector would be read past its end below.
    if (v.size() < 3)
        throw QEL_EXCEPTION("qel::View::StartRender", qel_base::ErrInvalidParameter,
                            "Invalid camera vector in the render options: three elements are needed");
    return Vector3d(v[0], v[1], v[2]);
}

/// The camera of the scene with the overrides of 'SCam'; with a look-at the
/// camera is aimed anew, keeping the lengths of its vectors and its
/// handedness.
void ApplyCameraOverrides(Camera& camera, QELMS_Object& overrides)
{
    // Pairs each message key with the camera member it replaces, so one loop serves all six
    // vectors.
    const std::pair<QELMSType, Vector3d Camera::*> vectors[] = {
        {msgkey::CameraLocation, &Camera::Location},
        {msgkey::CameraDirection, &Camera::Direction},
        {msgkey::CameraUp, &Camera::Up},
        {msgkey::CameraRight, &Camera::Right},
        {msgkey::CameraSky, &Camera::Sky},
        {msgkey::CameraLookAt, &Camera::LookAt},
    };
    for (const auto& entry : vectors)
    {
        // A vector without a key keeps the value that the scene gave the camera.
        if (overrides.HasKey(entry.first))
            camera.*entry.second = CameraVector(overrides, entry.first);
    }
    // Without a look-at the given vectors stand exactly as they are, neither normalized nor made
    // perpendicular.
    if (!overrides.HasKey(msgkey::CameraLookAt))
        return;

    // The lengths and the handedness are taken after the overrides but before the aiming
    // overwrites the vectors, so a Right or Up sent along with the look-at still sets the scale of
    // the result.
    const double directionLength = camera.Direction.length();
    const double upLength = camera.Up.length();
    const double rightLength = camera.Right.length();
    // Only the sign counts: with Up along y, Direction along z and Right along x it is positive,
    // and with Right along -x it is negative.
    const double handedness = dot(cross(camera.Up, camera.Direction), camera.Right);

    camera.Direction = (camera.LookAt - camera.Location).Normalized();
    const Vector3d right = cross(camera.Sky, camera.Direction);
    // When the sky is parallel to the new direction the cross product vanishes and cannot be
    // normalized, so the previous Right serves as the axis instead.
    if (std::fabs(right[0]) >= 1e-10 || std::fabs(right[1]) >= 1e-10 || std::fabs(right[2]) >= 1e-10)
        camera.Right = right;
    camera.Right = camera.Right.Normalized();
    // Worked out from unit vectors, before any length is put back; otherwise the old lengths of
    // Direction and Right would be multiplied into Up.
    camera.Up = cross(camera.Direction, camera.Right);
    camera.Direction = camera.Direction * directionLength;
    // The axes built above come out with a positive handedness, so a camera that had a negative
    // one gets it back by turning Right around. Up was computed before the flip and is not
    // affected by it.
    camera.Right = camera.Right * (handedness > 0.0 ? rightLength : -rightLength);
    camera.Up = camera.Up * upLength;
}

/// The block numbers of 'PSLi': a list of integers (a vector of them is
/// accepted too).
void ReadSkipList(QELMS_Object& options, ViewData::BlockIdSet& skip)
{
    // Read first as a plain attribute, just to learn which of the two forms was sent.
    QELMS_Attribute value;
    options.Get(msgkey::SkipList, value);
    if (value.GetValueType() == kQELMSTypeInt4Vector)
    {
        for (int block : value.GetIntVector())
            skip.insert(std::uint32_t(block));
        return;
    }
    QELMS_List list;
    options.Get(msgkey::SkipList, list);
    // List elements are counted from 1, hence the inclusive end.
    for (int i = 1; i <= list.GetListSize(); ++i)
    {
        QELMS_Attribute item;
        list.GetNth(i, item);
        std::int32_t block = 0;
        int size = int(sizeof(block));
        // The item is requested as a 4-byte integer; size tells the call how much room block has.
        item.Get(kQELMSTypeInt4, &block, size);
        skip.insert(std::uint32_t(block));
    }
}

/// A message sent context-less from the scene's back-end address to its
/// front end.
void SendToFrontend(QELMS_Message& message, const BackendSceneData& scene)
{
    message.SetSourceAddress(scene.backendAddress);
    message.SetDestinationAddress(scene.frontendAddress);
    QELMS_SendMessage(message);
}

} // namespace

// Turns a quality level into a mask in which bit n is set when entry n of the table holds. The
// first two bits belong to low levels and the others to high ones, so the mask does not simply
// grow: level 0 gives 3, level 4 gives 6, level 5 gives 14 and level 9 gives 2044.
RenderQualityFlags QualityFlagsOfLevel(int level)
{
    // A level outside the range counts as the nearest end, so 12 acts as 9 and -1 as 0.
    const int q = std::clamp(level, 0, 9);
    RenderQualityFlags flags = 0;
    const bool bits[11] = {q <= 1, q <= 5, q >= 4, q >= 5, q >= 6, q >= 8, q >= 8, q == 9, q == 9, q == 9, q == 9};
    for (int bit = 0; bit < 11; ++bit)
    {
        if (bits[bit])
            flags = RenderQualityFlags(flags | (1u << bit));
    }
    return flags;
}

// Shares ownership of the scene data, so the view can outlive the scene that made it. No thread
// runs until the first StartRender.
View::View(std::shared_ptr<BackendSceneData> sceneData, unsigned int width, unsigned int height, std::int32_t viewId)
    : mViewData(std::move(sceneData)), mStopRequest(false), mRenderNumber(0), mRenderNumberRaised(false)
{
    mViewData.SetViewId(std::uint32_t(viewId));
    mViewData.SetImageSize(width, height);
}

// The order matters: the stop request and the stopped tasks let the control thread finish, and the
// join must come before the task data go, because the queued statistics read and clear that same
// list on the control thread.
View::~View()
{
    mStopRequest.store(true);
    mRenderTasks.StopAll();
    mControlThread.Join();
    mTaskDataList.clear();
}

// Queues a task of the render script and keeps its data for the statistics. Every task must be
// queued through here, since the first one of a render also raises the render number by which the
// control loop tells renders apart.
void View::QueueRenderTask(std::unique_ptr<Task> task)
{
    // The list takes over the data that the queue hands back, so it outlasts the task and can
    // still be counted at the end of the render.
    mTaskDataList.emplace_back(mRenderTasks.QueueTask(std::move(task)));
    // Queueing the task cleared an earlier render's failure: from here on a
    // failure belongs to this render.
    if (!mRenderNumberRaised)
    {
        mRenderNumber.fetch_add(1);
        // Holds back further increments until StartRender resets it, so a script of twenty tasks
        // still counts as one render.
        mRenderNumberRaised = true;
    }
}

namespace
{

// Preview sizes: powers of two, the end no larger than the start; a last
// preview of 2 without anti-aliasing is the final pass itself.
void ReadPreviewSizes(QELMS_Object& options, unsigned int method, unsigned int& startSize, unsigned int& endSize)
{
    // A negative option turns into a huge unsigned number and is clamped to 64; 0 becomes 1, which
    // means no preview.
    startSize = std::uint32_t(options.GetIntOrDefault(msgkey::PreviewStartSize, 1));
    startSize = FloorPowerOfTwo(std::clamp(startSize, 1u, 64u));
    endSize = std::uint32_t(options.GetIntOrDefault(msgkey::PreviewEndSize, 1));
    // Clamped to the start size already rounded: options of 40 and 100 give 32 and 32, and 40 and
    // 5 give 32 and 4.
    endSize = FloorPowerOfTwo(std::clamp(endSize, 1u, startSize));
    // Sizes 16 and 2 become 16 and 1, so the last preview has size 1 and QueueTracePasses marks it
    // as final instead of adding another pass.
    if (endSize == 2 && method == 0)
        endSize = 1;
}

// Quality gates on the scene.
void ApplyQualityGates(BackendSceneData& scene, RenderQualityFlags quality)
{
    // A gate can only switch a feature off: one that the scene did not ask for stays off at every
    // quality level. StartRender tests these flags later to decide which passes to queue, so the
    // gates must come first.
    scene.Radiosity.Enabled = scene.Radiosity.Enabled && (quality & kQualityRadiosity) != 0;
    scene.Photons.Enabled = scene.Photons.Enabled && (quality & kQualityPhotons) != 0;
    scene.UseSubsurface = scene.UseSubsurface && (quality & kQualitySubsurface) != 0;
    // A negative photon limit means that none was set, and the scene's general limit takes its
    // place.
    if (scene.Photons.MaxTraceLevel < 0)
        scene.Photons.MaxTraceLevel = scene.MaxTraceLevel;
    if (scene.Photons.AdcBailout < 0.0)
        scene.Photons.AdcBailout = scene.AdcBailout;
}

// Render window: one-based options, checked against the image.
ViewData::Rectangle ReadRenderWindow(QELMS_Object& options, unsigned int width, unsigned int height)
{
    const double w = width;
    const double h = height;
    // The default of 1.0 is the first pixel and the default ends are the full size, so without
    // options the window covers the whole image.
    const std::int64_t firstColumn = WindowStart(options.GetFloatOrDefault(msgkey::Left, 1.0f), w);
    const std::int64_t firstRow = WindowStart(options.GetFloatOrDefault(msgkey::Top, 1.0f), h);
    const std::int64_t lastColumn = WindowEnd(options.GetFloatOrDefault(msgkey::Right, float(width)), w);
    const std::int64_t lastRow = WindowEnd(options.GetFloatOrDefault(msgkey::Bottom, float(height)), h);
    // The positions stay signed 64-bit until they are checked, so that a negative or far too large
    // one is refused rather than wrapped into the image.
    if (!InImage(firstColumn, width) || !InImage(firstRow, height))
        throw QEL_EXCEPTION("qel::View::StartRender", qel_base::ErrInvalidParameter, "Invalid start column or row");
    // A window that ends before it starts would make no blocks at all (and
    // an absurd block count), so it is refused with the end.
    if (!InImage(lastColumn, width) || !InImage(lastRow, height) || lastColumn < firstColumn || lastRow < firstRow)
        throw QEL_EXCEPTION("qel::View::StartRender", qel_base::ErrInvalidParameter, "Invalid end column or row");
    // Both ends are inclusive and the order is top, left, bottom, right. The checks above leave
    // values that fit the narrower type.
    return ViewData::Rectangle{std::uint32_t(firstRow), std::uint32_t(firstColumn), std::uint32_t(lastRow),
                               std::uint32_t(lastColumn)};
}

} // namespace

View::TracePassSettings View::ReadTracePassSettings(QELMS_Object& options, const BackendSceneData& scene)
{
    TracePassSettings settings;
    const bool antialias = options.GetBoolOrDefault(msgkey::Antialias, false);
    // Method 0 means no anti-aliasing, whether the switch is off or the option itself is 0 or
    // below; anything above 2 acts as 2.
    settings.method =
        antialias ? unsigned(std::clamp(options.GetIntOrDefault(msgkey::SamplingMethod, 1), 0, 2)) : 0u;
    const int depthOption = options.GetIntOrDefault(msgkey::AntialiasDepth, 3);
    // A depth of 0 counts as 1 and 1 to 9 are taken as given; everything else, negative values
    // included, becomes 9.
    settings.depth = depthOption == 0 ? 1u : (depthOption >= 1 && depthOption <= 9 ? unsigned(depthOption) : 9u);
    settings.threshold = ClampedFloat(options, msgkey::AntialiasThreshold, 0.3f, 0.0, 1.0);
    // Switching jitter off is the same as an amount of 0, so the trace tasks need just the one
    // number.
    settings.jitter = options.GetBoolOrDefault(msgkey::Jitter, true)
                          ? ClampedFloat(options, msgkey::JitterAmount, 1.0f, 0.0, 1.0)
                          : 0.0;
    const float gammaOption = options.GetFloatOrDefault(msgkey::AntialiasGamma, 2.5f);
    // Zero, a negative value or a NaN leaves the curve that the settings start with.
    if (gammaOption > 0.0f)
        settings.gamma = qel_base::PowerLawGammaCurve::FromDecodingGamma(gammaOption);
    if (scene.WorkingGamma != nullptr)
        settings.gamma = qel_base::TranscodingGammaCurve::Make(scene.WorkingGamma, settings.gamma);
    return settings;
}

void View::OpenRadiosityCacheFile(QELMS_Object& options)
{
    // Both directions pass the access checks. A file that was loaded is
    // appended to, so the render adds its new samples to the file it read;
    // otherwise a file to be written starts empty.
    const bool cacheFromFile = options.GetBoolOrDefault(msgkey::RadiosityFromFile, false);
    const bool cacheToFile = options.GetBoolOrDefault(msgkey::RadiosityToFile, false);
    if (!cacheFromFile && !cacheToFile)
        return;
    // The name is read once and serves both directions, so loading and saving in one render use
    // the same file.
    const qel_base::Path path(options.GetUCS2StringOrDefault(msgkey::RadiosityFileName, "object.rca"));
    RadiositySampleCache& cache = *mViewData.GetRadiosityCache();
    // Stays false when no load was asked for or the load did not succeed; the save below then
    // starts an empty file instead of appending.
    bool loaded = false;
    if (cacheFromFile)
        loaded = cache.LoadFile(path);
    if (cacheToFile)
        cache.OpenFileForSave(path, loaded);
}

void View::SetUpBlocks(QELMS_Object& options, const ViewData::Rectangle& window)
{
    const unsigned int windowWidth = window.GetWidth();
    const unsigned int windowHeight = window.GetHeight();
    // A negative option becomes a huge unsigned number and ends up as one block over the whole
    // window.
    unsigned int blockSize = std::uint32_t(options.GetIntOrDefault(msgkey::RenderBlockSize, 32));
    // The window bound is applied last and wins over the minimum of 4: a window of 3 by 2 gets
    // blocks of size 3.
    blockSize = std::min(std::max(blockSize, 4u), std::max(windowWidth, windowHeight));
    // Rounds up so that a partial block covers the rest: 100 columns in blocks of 32 give (100 - 1
    // + 32) / 32 = 4. The 64-bit sum cannot overflow for a large block size.
    const unsigned int blocksAcross = unsigned((std::uint64_t(windowWidth) - 1 + blockSize) / blockSize);
    const unsigned int blocksDown = unsigned((std::uint64_t(windowHeight) - 1 + blockSize) / blockSize);
    const std::uint32_t blockCount = blocksAcross * blocksDown;

    // Block step: made coprime with the block count.
    std::uint32_t step = std::uint32_t(options.GetIntOrDefault(msgkey::RenderBlockStep, 0));
    // A step of 0 is passed on unchanged; it also has to stay out of the arithmetic below.
    if (step != 0)
    {
        // Brings the step into 1 .. blockCount and then lowers it until it shares no factor with
        // the count. With 12 blocks a step of 10 goes through 9 and 8 to 7. The search ends at 1
        // at the latest. A coprime step, taken modulo the count, reaches every block once before
        // it repeats.
        step %= blockCount;
        if (step == 0)
            step = blockCount;
        while (std::gcd(step, blockCount) > 1)
            --step;
    }
    mViewData.SetBlockOrder(std::uint32_t(options.GetIntOrDefault(msgkey::RenderPattern, 0)), step);
    mViewData.SetBlockGrid(blockSize, blocksAcross, blocksDown);
}

// Queues the photon part of the script: estimate, choose the strategy, shoot on all threads, sort.
// Each stage uses what the one before left behind, so a sync stands between them, and one at the
// end keeps later passes from starting before the maps are ready.
void View::QueuePhotonPasses(std::int32_t threads)
{
    BackendSceneData& scene = *mViewData.GetSceneData();
    if (scene.Photons.LoadFile && !scene.Photons.FileName.empty())
    {
        // With a photon file nothing is shot: the sorting task alone is queued, with no maps to
        // merge and no strategy.
        QueueRenderTask(std::unique_ptr<Task>(new PhotonSortingTask(&mViewData, {}, {}, nullptr)));
        mRenderTasks.QueueSync();
        return;
    }
    // Held locally while the script is built, since the strategy and shooting tasks get just a
    // plain pointer to it.
    std::unique_ptr<PhotonShootingStrategy> strategy(new PhotonShootingStrategy());
    QueueRenderTask(std::unique_ptr<Task>(new PhotonEstimationTask(&mViewData)));
    mRenderTasks.QueueSync();
    QueueRenderTask(std::unique_ptr<Task>(new PhotonStrategyTask(&mViewData, strategy.get())));
    mRenderTasks.QueueSync();
    std::vector<PhotonMap*> surfaceMaps, mediaMaps;
    for (std::int32_t t = 0; t < threads; ++t)
    {
        // Each shooting task fills maps of its own, so the threads need no lock between them. The
        // map pointers are gathered before the move, after which this variable is empty.
        std::unique_ptr<PhotonShootingTask> shooting(new PhotonShootingTask(&mViewData, strategy.get()));
        surfaceMaps.push_back(shooting->GetThreadData().SurfacePhotonMap.get());
        mediaMaps.push_back(shooting->GetThreadData().MediaPhotonMap.get());
        QueueRenderTask(std::move(shooting));
    }
    mRenderTasks.QueueSync();
    // The sorting task owns the strategy from here on.
    std::unique_ptr<Task> sorting(
        new PhotonSortingTask(&mViewData, std::move(surfaceMaps), std::move(mediaMaps), strategy.get()));
    // Given up only once the sorting task has been constructed; if the construction throws, the
    // local pointer still frees the strategy.
    strategy.release();
    QueueRenderTask(std::move(sorting));
    mRenderTasks.QueueSync();
}

// Queues the preview passes from coarse to fine and then the final pass. Every path marks exactly
// one pass as final: the single pass without previews, the preview of size 1 when there is no
// anti-aliasing, or the separate pass after the previews.
void View::QueueTracePasses(const TracePassSettings& settings, unsigned int startSize, unsigned int endSize,
                            std::int32_t threads, bool highReproducibility,
                            const std::shared_ptr<ViewData::BlockIdSet>& skip, std::uint32_t firstBlock)
{
    const unsigned int method = settings.method;
    const bool sceneHasMedia = TraceTask::SceneHasMedia(*mViewData.GetSceneData());
    // One task for each thread; the tasks of a pass differ in nothing and share out the blocks
    // through the view data.
    auto tracePass = [&](unsigned int passMethod, unsigned int previewSize, bool skipCoarser, bool final)
    {
        for (std::int32_t t = 0; t < threads; ++t)
            QueueRenderTask(std::unique_ptr<Task>(new TraceTask(
                &mViewData, passMethod, settings.jitter, settings.threshold, settings.depth, settings.gamma,
                previewSize, skipCoarser, final, highReproducibility, sceneHasMedia)));
    };
    auto preparePass = [&]
    {
        // The first sync lets every block of the old pass finish before the block bookkeeping is
        // reset; the second keeps tasks of the new pass from asking for blocks before the reset is
        // done.
        mRenderTasks.QueueSync();
        // The skip set is captured as a shared pointer because the function runs after StartRender
        // has returned.
        mRenderTasks.QueueFunction([this, skip, firstBlock](TaskQueue&) { PrepareNextPass(*skip, firstBlock); });
        mRenderTasks.QueueSync();
    };

    if (startSize <= 1)
    {
        tracePass(method, 0, false, true);
        return;
    }
    tracePass(0, startSize, false, false);
    // Sizes 16 and 4 give passes of 16, 8 and 4, then a final one below. Sizes 16 and 1 give 16,
    // 8, 4, 2 and 1. As the end is at least 1, the loop stops when the halving reaches 0.
    for (unsigned int size = startSize / 2; size >= endSize; size /= 2)
    {
        preparePass();
        tracePass(0, size, true, size == 1 && method == 0);
    }
    // With anti-aliasing a preview of size 1 is not the end, because the previews all run with
    // method 0.
    if (endSize > 1 || method != 0)
    {
        preparePass();
        tracePass(method, 0, false, true);
    }
}

// Ends the script in a fixed order: after the last trace task come the shutdown notices, the
// statistics and 'Done', so the front end has the statistics before it hears that the render is
// over.
void View::QueueClosingTasks()
{
    const BackendSceneData& scene = *mViewData.GetSceneData();
    mRenderTasks.QueueSync();
    mRenderTasks.QueueFunction([this](TaskQueue& queue) { NotifyObjectsOfShutdown(queue); });
    // Keeps the statistics back until the notices are through.
    mRenderTasks.QueueSync();
    mRenderTasks.QueueFunction([this](TaskQueue& queue) { ReportRenderStatistics(queue); });
    QELMS_Message done(objclass::ResultData, msgclass::ViewOutput, msgid::Done);
    done.SetInt(msgkey::ViewId, std::int32_t(mViewData.GetViewId()));
    done.SetSourceAddress(scene.backendAddress);
    done.SetDestinationAddress(scene.frontendAddress);
    mRenderTasks.QueueMessage(done);
}

void View::StartRender(QELMS_Object& options)
{
    std::shared_ptr<ViewData::BlockIdSet> skip = std::make_shared<ViewData::BlockIdSet>();
    // Makes the first task queued below count as the start of a new render.
    mRenderNumberRaised = false;

    // Started by the first render and kept for later ones, which just add to its queue.
    if (!mControlThread.Joinable())
        mControlThread.Start([this] { RenderControlLoop(); });

    BackendSceneData& scene = *mViewData.GetSceneData();

    // Quality.
    const RenderQualityFlags quality = QualityFlagsOfLevel(options.GetIntOrDefault(msgkey::Quality, 9));
    mViewData.SetQualityFlags(quality);

    // Anti-aliasing.
    const TracePassSettings settings = ReadTracePassSettings(options, scene);

    // Preview sizes.
    unsigned int startSize = 1;
    unsigned int endSize = 1;
    ReadPreviewSizes(options, settings.method, startSize, endSize);

    const bool highReproducibility = options.GetBoolOrDefault(msgkey::HighReproducibility, false);

    // The radiosity cache file.
    OpenRadiosityCacheFile(options);

    scene.Radiosity.VainPretrace = options.GetBoolOrDefault(msgkey::RadiosityVainPretrace, true);

    ApplyQualityGates(scene, quality);

    // Render window.
    const ViewData::Rectangle window = ReadRenderWindow(options, mViewData.GetWidth(), mViewData.GetHeight());

    // Work threads, checked before anything is set up for the render: with
    // none the script would end as a render that traced nothing.
    const std::int32_t threads = options.GetIntOrDefault(msgkey::WorkThreads, 1);
    if (threads < 1)
        throw QEL_EXCEPTION("qel::View::StartRender", qel_base::ErrInvalidParameter,
                            "Invalid number of work threads: at least one is needed");

    // The camera, checked before it replaces the view's.
    Camera camera = scene.ParsedCamera;
    if (options.HasKey(msgkey::SceneCamera))
    {
        QELMS_Object overrides;
        options.Get(msgkey::SceneCamera, overrides);
        ApplyCameraOverrides(camera, overrides);
    }

    // The options that can be refused by the checks above are settled here, before the window and
    // the blocks of the view change.
    mViewData.SetRenderWindow(window);

    // Blocks.
    SetUpBlocks(options, window);

    // The first pass.
    const std::uint32_t firstBlock = std::uint32_t(options.GetIntOrDefault(msgkey::PixelId, 0));
    if (options.HasKey(msgkey::SkipList))
        ReadSkipList(options, *skip);
    // The first pass is prepared directly; each later one is prepared by a function in the queue,
    // between two syncs.
    mViewData.PrepareNextPass(*skip, firstBlock);

    mViewData.SetRealTimeMode(options.GetBoolOrDefault(msgkey::RealTimeRaytracing, false), unsigned(threads));
    mViewData.GetCamera() = camera;

    // The script: preview passes, the final pass, the notices, the
    // statistics and 'Done', queued as one piece (a task of it may fail
    // while the rest is still being queued).
    const std::unique_lock<std::recursive_mutex> holdQueue = mRenderTasks.HoldForQueueing();

    // Photons: fill and sort the scene's photon maps, or load them.
    if (scene.Photons.Enabled)
        QueuePhotonPasses(threads);

    // Radiosity pre-trace: coarse to fine grids that fill the sample cache.
    if (scene.Radiosity.Enabled)
        QueueRadiosityPasses(threads, highReproducibility, skip, firstBlock);

    // Queued after the photon and radiosity passes because tracing draws on the maps and the
    // sample cache that they fill.
    QueueTracePasses(settings, startSize, endSize, threads, highReproducibility, skip, firstBlock);
    QueueClosingTasks();
}

void View::QueueRadiosityPasses(std::int32_t threads, bool highReproducibility,
                                const std::shared_ptr<ViewData::BlockIdSet>& skip, std::uint32_t firstBlock)
{
    const BackendSceneData& scene = *mViewData.GetSceneData();
    // The pretrace sizes are fractions of the longer image side, also when the render window is
    // smaller.
    const double d = std::max(mViewData.GetWidth(), mViewData.GetHeight());
    const double startSize = d * scene.Radiosity.PretraceStart;
    // A grid finer than one pixel is not used, whatever the option says.
    const double endSize = std::max(d * scene.Radiosity.PretraceEnd, 1.0);
    // A start below the end, or one that is not a number, makes no pass.
    const double passes = std::floor(std::log(startSize / endSize) / std::log(2.0) + 0.9999999999) + 1.0;
    // Written as a negation so that a NaN returns too. A start of 16 with an end of 32 gives 0
    // passes, and a start of 0 gives minus infinity.
    if (!(passes >= 1.0))
        return;
    const int passCount = qel_base::SaturatingCast<int>(passes);
    auto preparePass = [&]
    {
        mRenderTasks.QueueSync();
        mRenderTasks.QueueFunction([this, skip, firstBlock](TaskQueue&) { PrepareNextPass(*skip, firstBlock); });
        mRenderTasks.QueueSync();
    };

    if (highReproducibility)
    {
        // Pass i runs on at most 2^(i-1) tasks whose blocks are apart by a
        // stride of that count, so every pass stores the same samples on
        // any number of threads.
        for (int i = 1; i <= passCount; ++i)
        {
            // Counts 1, 2, 4 and so on, and stays at 2^30 from pass 31 onward so that it fits the
            // unsigned stride.
            const std::uint64_t nominal = i <= 31 ? std::uint64_t(1) << (i - 1) : (std::uint64_t(1) << 30);
            // Halves with every pass but never drops below the end size: from 96 to 32 the passes
            // use 96, 48 and 32.
            const double size = std::max(startSize / std::ldexp(1.0, i - 1), endSize);
            // Three threads run 1, 2 and then 3 tasks. The stride handed to the tasks is still the
            // nominal 4 in the third pass, which is what keeps the result independent of the
            // thread count.
            const std::uint64_t tasks = std::min<std::uint64_t>(nominal, std::uint64_t(threads));
            for (std::uint64_t t = 0; t < tasks; ++t)
                QueueRenderTask(std::unique_ptr<Task>(
                    new RadiosityTask(&mViewData, size, size, i, 1, static_cast<unsigned int>(nominal))));
            // Runs after the last pass as well, so that the trace passes find the blocks ready to
            // be handed out again.
            preparePass();
        }
    }
    else
    {
        // Here each task carries all the passes itself, with no sync between them, so which
        // samples are stored can depend on timing; the stride of 0 goes with this mode.
        for (std::int32_t t = 0; t < threads; ++t)
            QueueRenderTask(std::unique_ptr<Task>(new RadiosityTask(&mViewData, startSize, endSize, 1, passCount, 0)));
        preparePass();
    }
}

// Stops the tasks first and only then reports, so the front end gets the failure after the stop
// has been requested.
void View::StopRender()
{
    mRenderTasks.StopAll();
    const BackendSceneData& scene = *mViewData.GetSceneData();
    RenderBackend::ReportViewFailure(std::int32_t(mViewData.GetViewId()), scene.frontendAddress,
                                     qel_base::ErrFrontendHalted);
}

// The form that the scripts queue between two passes; it must not run while tasks of a pass are
// still taking blocks.
void View::PrepareNextPass(const ViewData::BlockIdSet& skip, std::uint32_t firstBlock)
{
    mViewData.PrepareNextPass(skip, firstBlock);
}

// The body of the control thread. It plays the queue until the stop request is set, and passes the
// render number and the failure report to the shared loop as functions, so that loop needs to know
// nothing about views.
void View::RenderControlLoop()
{
    // Each render is a round of its own, so each render's failure is
    // reported once.
    RunControlLoop(
        mRenderTasks, mStopRequest, std::chrono::milliseconds(50), [this] { return mRenderNumber.load(); },
        [this](int code)
        {
            RenderBackend::ReportViewFailure(std::int32_t(mViewData.GetViewId()),
                                             mViewData.GetSceneData()->frontendAddress, code);
        });
}

void View::NotifyObjectsOfShutdown(TaskQueue&)
{
    const BackendSceneData& scene = *mViewData.GetSceneData();
    // Spares the walk over all objects when none of them can have a message to send.
    if (!scene.ShutdownMessagesPossible)
        return;
    MessageFactory messages(scene.warningLevel, "Shutdown", scene.backendAddress, scene.frontendAddress, scene.sceneId,
                            std::int32_t(mViewData.GetViewId()));
    for (ObjectBase* object : scene.Objects)
    {
        if (object != nullptr)
            object->SendShutdownMessages(messages);
    }
}

// Runs on the control thread once the tasks are done, since it reads the data they wrote without
// any lock.
void View::ReportRenderStatistics(TaskQueue&)
{
    QELMS_Message message(objclass::RenderStatistics, msgclass::ViewOutput, msgid::RenderStatistics);
    CollectRenderStatistics(message);
    message.SetInt(msgkey::ViewId, std::int32_t(mViewData.GetViewId()));
    // Sent before the task data go, so that the front end prints the
    // statistics while this thread frees the render threads' data. They go
    // also when the send fails: a later render counts only its own tasks.
    try
    {
        SendToFrontend(message, *mViewData.GetSceneData());
    }
    catch (...)
    {
        // The data are dropped before the exception goes on, and the throw lets the queue's owner
        // see the failed send.
        mTaskDataList.clear();
        throw;
    }
    mTaskDataList.clear();
}

// Adds up the counters of all render threads and stores them under their message keys. It must run
// before the task data are cleared, for both the sums and the times come from them.
void View::CollectRenderStatistics(QELMS_Object& statistics)
{
    RenderStatistics sum;
    for (const std::unique_ptr<Task::TaskData>& data : mTaskDataList)
    {
        // The list holds data of different kinds of task; the cast yields null for those without
        // trace counters, and they are passed over.
        if (const TraceThreadData* thread = dynamic_cast<const TraceThreadData*>(data.get()))
            sum += thread->Stats();
    }

    QELMS_List intersections;
    // Every row of the table gets an entry, also when its counts are zero.
    for (const IntersectionStatInfo& row : IntersectionStatisticsTable)
    {
        QELMS_Object entry(objclass::IntersectionStatistics);
        entry.SetString(msgkey::ObjectName, row.name);
        entry.SetInt(msgkey::ObjectId, row.objectId);
        entry.SetLong(msgkey::IntersectionTests, std::int64_t(sum[row.testsIndex].value()));
        entry.SetLong(msgkey::IntersectionSuccesses, std::int64_t(sum[row.succeededIndex].value()));
        intersections.Append(entry);
    }
    statistics.Set(msgkey::IntersectionStatistics, intersections);

    // Stores one summed counter as a signed 64-bit value; the tables below just say which counter
    // goes under which key.
    auto counter = [&](QELMSType key, IntStatsIndex index)
    { statistics.SetLong(key, std::int64_t(sum[index].value())); };
    const BackendSceneData& scene = *mViewData.GetSceneData();
    statistics.SetInt(msgkey::Height, std::int32_t(mViewData.GetHeight()));
    statistics.SetInt(msgkey::Width, std::int32_t(mViewData.GetWidth()));
    const std::pair<QELMSType, IntStatsIndex> firstCounters[] = {
        {msgkey::PixelTotal, StatPixels},
        {msgkey::PixelSamples, StatPixelSamples},
        {msgkey::Rays, StatRays},
        {msgkey::RaysSaved, StatRaysSaved},
        {msgkey::ShadowRayTests, StatShadowRayTests},
        {msgkey::ShadowRaysSucceeded, StatShadowRaysSucceeded},
        {msgkey::ShadowCacheHits, StatShadowCacheHits},
        {msgkey::MediaSamples, StatMediaSamples},
        {msgkey::MediaIntervals, StatMediaIntervals},
        {msgkey::ReflectedRays, StatReflectedRays},
        {msgkey::InternalReflectedRays, StatInternalReflectedRays},
        {msgkey::RefractedRays, StatRefractedRays},
        {msgkey::TransmittedRays, StatTransmittedRays},
        {msgkey::IsosurfaceRoots, StatIsosurfaceRoots},
        {msgkey::FunctionVMCalls, StatFunctionVMCalls},
        {msgkey::FunctionVMInstructions, StatFVMI},
        {msgkey::RootsTested, StatRootsTested},
        {msgkey::RootsEliminated, StatRootsEliminated},
        {msgkey::CTNo, StatCTNo},
        {msgkey::CTDN, StatCTDN},
        {msgkey::CrackleCacheQueries, StatCrackleCacheQueries},
        {msgkey::CrackleCacheHits, StatCrackleCacheHits},
    };
    for (const auto& entry : firstCounters)
        counter(entry.first, entry.second);
    // The depth that rays really reached, next to the limit that the scene allowed.
    statistics.SetInt(msgkey::TraceLevel, std::int32_t(mViewData.GetHighestTraceLevel()));
    statistics.SetInt(msgkey::MaxTraceLevel, scene.MaxTraceLevel);
    const std::pair<QELMSType, IntStatsIndex> radiosityCounters[] = {
        {msgkey::RadiosityCalculated, StatRadiosityCalculated},
        {msgkey::RadiosityDiscarded, StatRadiosityDiscarded},
        {msgkey::RadiosityReused, StatRadiosityReused},
        {msgkey::RadiosityRaysShot, StatRadiosityRaysShot},
        {msgkey::RadiosityDepth0Calculated, StatRadiosityDepth0Calculated},
        {msgkey::RadiosityDepth0Reused, StatRadiosityDepth0Reused},
        {msgkey::RadiosityDepth0RaysShot, StatRadiosityDepth0RaysShot},
        {msgkey::RadiosityFinalCalculated, StatRadiosityFinalCalculated},
        {msgkey::RadiosityFinalReused, StatRadiosityFinalReused},
        {msgkey::RadiosityFinalRaysShot, StatRadiosityFinalRaysShot},
        {msgkey::RadiosityOctreeNodes, StatRadiosityOctreeNodes},
        {msgkey::RadiosityBlocksExamined, StatRadiosityBlocksExamined},
        {msgkey::RadiosityBlocksPassedTest0, StatRadiosityBlocksPassedTest0},
        {msgkey::RadiosityBlocksPassedTest1, StatRadiosityBlocksPassedTest1},
        {msgkey::RadiosityBlocksPassedTest2, StatRadiosityBlocksPassedTest2},
        {msgkey::RadiosityBlocksPassedTest3, StatRadiosityBlocksPassedTest3},
        {msgkey::RadiosityBlocksPassedTest4, StatRadiosityBlocksPassedTest4},
        {msgkey::RadiosityBlocksPassedTest5, StatRadiosityBlocksPassedTest5},
    };
    for (const auto& entry : radiosityCounters)
        counter(entry.first, entry.second);

    // Five depths, each with its queries, the samples of five pretrace passes, the samples of the
    // final pass and the average weight.
    for (int d = 0; d < 5; ++d)
    {
        counter(msgkey::RadiosityQueriesDepth[d], RadiosityQueriesDepthStat(d));
        // Passes are counted from 1 but the key table from 0, so pass 3 at depth 2 is stored under
        // the key at [2][2].
        for (int pass = 1; pass <= 5; ++pass)
            counter(msgkey::RadiositySamplesPassDepth[pass - 1][d], RadiosityPassDepthStat(pass, d));
        counter(msgkey::RadiositySamplesFinalDepth[d], RadiosityFinalDepthStat(d));
        statistics.SetFloat(msgkey::RadiosityWeightDepth[d], float(sum.AverageRadiosityWeight(d)));
    }

    const std::pair<QELMSType, IntStatsIndex> photonCounters[] = {
        {msgkey::PhotonsShot, StatPhotonsShot},
        {msgkey::SurfacePhotonsStored, StatSurfacePhotonsStored},
        {msgkey::GlobalPhotonsStored, StatGlobalPhotonsStored},
        {msgkey::MediaPhotonsStored, StatMediaPhotonsStored},
        {msgkey::PriorityQueueInsert, StatPriorityQueueInsert},
        {msgkey::PriorityQueueRemove, StatPriorityQueueRemove},
        {msgkey::GatherFunctionCalls, StatGatherFunctionCalls},
        {msgkey::GatherRadiusExpanded, StatGatherRadiusExpanded},
    };
    for (const auto& entry : photonCounters)
        counter(entry.first, entry.second);

    // Times of the photon (3), radiosity (4) and trace (5) tasks.
    StorePhaseTimes(mTaskDataList, {{3, msgkey::PhotonTime}, {4, msgkey::RadiosityTime}, {5, msgkey::TraceTime}},
                    statistics);
}

} // namespace qel
