// Whole renders through the back end: one 800 x 600 scene (16 x 16 flat
// spheres standing on a plane, seen at an angle) rendered by a view with
// its task queue, its control thread and its trace tasks, one ray per
// pixel, the pixels travelling to a front end as 'VImg' messages, on 1, 2,
// 4, 8 and every processor's worth of work threads. Reports pixels per
// second and the speed-up over the single-thread render; it measures only
// and asserts nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "backend/control/backendscenedata.h"
#include "qelms/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "backend/control/view.h"
#include "base/colour.h"
#include "core/bounding/boundingbox.h"
#include "core/material/noise.h"
#include "core/material/pattern.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"

namespace
{

constexpr unsigned kWidth = 800;
constexpr unsigned kHeight = 600;
constexpr int kGrid = 16;

qel::Texture_Struct* PlainTexture(float r, float g, float b)
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Pigment = qel::Create_Pigment();
    texture->Pigment->Type = qel::PLAIN_PATTERN;
    texture->Pigment->Colour = qel_base::TransColour(r, g, b, 0.0f, 0.0f);
    texture->Finish = qel::Create_Finish();
    texture->Finish->Ambient = qel_base::RGBColour(0.6f);
    qel::Post_Textures(texture);
    return texture;
}

std::shared_ptr<qel::BackendSceneData> MakeScene()
{
    std::shared_ptr<qel::BackendSceneData> scene = std::make_shared<qel::BackendSceneData>();
    scene->BackgroundColour = qel_base::TransColour(0.2f, 0.3f, 0.6f, 0.0f, 0.0f);
    for (int i = 0; i < kGrid; ++i)
        for (int k = 0; k < kGrid; ++k)
        {
            qel::Sphere* sphere = new qel::Sphere();
            sphere->Center = qel::Vector3d(i - 0.5 * (kGrid - 1), 0.4, k - 0.5 * (kGrid - 1));
            sphere->Radius = 0.4;
            sphere->SurfaceTexture.reset(PlainTexture(float(i) / kGrid, float(k) / kGrid, 0.5f));
            sphere->Compute_BBox();
            scene->Objects.push_back(sphere);
        }
    qel::Plane* ground = new qel::Plane();
    ground->SurfaceTexture.reset(PlainTexture(0.8f, 0.8f, 0.8f));
    ground->Flags |= qel::InfiniteFlag;
    ground->Compute_BBox();
    scene->Objects.push_back(ground);
    std::size_t finite = 0, infinite = 0, lights = 0;
    qel::Build_Scene_BBox_Hierarchy(scene->BoundingSlabs, scene->Objects, finite, infinite, lights);
    scene->NumberOfFiniteObjects = std::int32_t(finite);

    // Aimed at the grid's centre as a look_at would.
    qel::Camera& camera = scene->ParsedCamera;
    camera.Location = qel::Vector3d(0.0, 0.45 * kGrid, -0.9 * kGrid);
    const qel::Vector3d direction = (qel::Vector3d(0.0, 0.0, 0.0) - camera.Location).Normalized();
    const qel::Vector3d right = cross(camera.Sky, direction).Normalized();
    camera.Direction = direction;
    camera.Right = right * (4.0 / 3.0);
    camera.Up = cross(direction, right);
    return scene;
}

/// A front end on its own thread that takes in the pixel messages and tells
/// when a render is done.
class Frontend
{
public:
    Frontend()
    {
        mThread = std::thread(
            [this]
            {
                QELMSContext* context = nullptr;
                QELMS_Open_Context(&context);
                for (QELMSType c : {qel::msgclass::ViewOutput, qel::msgclass::ViewImage})
                    QELMS_AddReceiveHandler(context, &Frontend::Receive, c, kQELMSWildcard, this);
                QELMSAddress address = 0;
                QELMS_GetContextAddress(&address, context);
                mAddress.store(address);
                while (!mStop.load())
                    QELMS_ProcessNextMessage(context, true, true);
                QELMS_Close_Context(context);
            });
        while (mAddress.load() == 0)
            std::this_thread::yield();
    }
    ~Frontend()
    {
        mStop.store(true);
        mThread.join();
    }

    QELMSAddress Address() const { return mAddress.load(); }

    /// Waits for the end of the render that is running.
    void WaitForEnd()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mEnded; });
        mEnded = false;
    }

private:
    static int Receive(QELMSValue* message, QELMSValue*, int, void* user)
    {
        Frontend* self = static_cast<Frontend*>(user);
        QELMSType messageClass = 0, identifier = 0;
        QELMSMessage_GetClass(message, &messageClass);
        QELMSMessage_GetIdentifier(message, &identifier);
        if (messageClass == qel::msgclass::ViewOutput &&
            (identifier == qel::msgid::Done || identifier == qel::msgid::Failed))
        {
            std::lock_guard<std::mutex> lock(self->mMutex);
            self->mEnded = true;
            self->mChanged.notify_all();
        }
        return 0;
    }

    std::atomic<QELMSAddress> mAddress{0};
    std::atomic<bool> mStop{false};
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEnded = false;
};

/// The back-end context through which the progress messages go.
class BackendContext
{
public:
    BackendContext()
    {
        QELMS_Open_Context(&mContext);
        QELMS_GetContextAddress(&mAddress, mContext);
        qel::RenderBackend::SetContext(mContext);
    }
    ~BackendContext()
    {
        qel::RenderBackend::SetContext(nullptr);
        QELMS_Close_Context(mContext);
    }
    QELMSAddress Address() const { return mAddress; }

private:
    QELMSContext* mContext = nullptr;
    QELMSAddress mAddress = 0;
};

double& SingleThreadRate()
{
    static double rate = 0.0;
    return rate;
}

/// Argument: the work threads (0: one per processor).
void BM_BackendRender(benchmark::State& state)
{
    qel::Initialise_Noise_Tables();
    const unsigned threads =
        state.range(0) > 0 ? unsigned(state.range(0)) : std::max(1u, std::thread::hardware_concurrency());
    BackendContext backend;
    Frontend frontend;
    std::shared_ptr<qel::BackendSceneData> scene = MakeScene();
    scene->backendAddress = backend.Address();
    scene->frontendAddress = frontend.Address();
    scene->sceneId = 1;

    double seconds = 0.0;
    std::int32_t viewId = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        qel::View view(scene, kWidth, kHeight, ++viewId);
        QELMS_Message options(qel::objclass::ControlData, qel::msgclass::ViewControl, qel::msgid::StartRender);
        options.SetInt(qel::msgkey::WorkThreads, std::int32_t(threads));
        view.StartRender(options);
        frontend.WaitForEnd();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        seconds += elapsed.count();
    }

    const double rate = seconds > 0.0 ? double(kWidth) * kHeight * double(state.iterations()) / seconds : 0.0;
    state.counters["pixels_per_second"] = rate;
    state.counters["threads"] = threads;
    if (threads == 1)
        SingleThreadRate() = rate;
    else if (SingleThreadRate() > 0.0)
        state.counters["speedup"] = rate / SingleThreadRate();
}

// The single-thread render comes first; every later one reports its
// speed-up over it.
BENCHMARK(BM_BackendRender)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
