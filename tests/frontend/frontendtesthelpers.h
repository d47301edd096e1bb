// Helpers of the front-end tests: a console and a display that keep what
// they are given, a session that allows every file access, a worker thread
// that owns a message context and runs the front end on it (as the
// session's worker does), the real back end started in-process, and a
// fixture that drives one front end against it frame by frame.
//
// The scenes are written for what the scene language parses today; a test
// that passes its scene text through the fixture gets stronger as the
// language grows, without being rewritten.
#ifndef QEL_TESTS_FRONTEND_FRONTENDTESTHELPERS_H
#define QEL_TESTS_FRONTEND_FRONTENDTESTHELPERS_H

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "backend/qelvyn.h"
#include "base/platformbase.h"
#include "frontend/console.h"
#include "frontend/display.h"
#include "frontend/filemessagehandler.h"
#include "frontend/imagemessagehandler.h"
#include "frontend/imageprocessing.h"
#include "frontend/parsermessagehandler.h"
#include "frontend/renderfrontend.h"
#include "frontend/rendermessagehandler.h"
#include "parser/parsertaskfactory.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"
#include "support/test_support.h"

namespace fetest
{

/// The lines a console printed.
struct ConsoleLog
{
    /// Every line, each followed by a line feed.
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
    bool Has(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

    std::vector<std::string> lines;
    int cleared = 0;
};

/// A console that keeps every line it prints in a log that may outlive it.
class RecordingConsole : public qel_frontend::Console
{
public:
    explicit RecordingConsole(std::shared_ptr<ConsoleLog> shared = std::make_shared<ConsoleLog>())
        : log(std::move(shared))
    {
    }
    void ClearLine() override { ++log->cleared; }
    void PrintLine(const std::string& text) override { log->lines.push_back(text); }

    std::shared_ptr<ConsoleLog> log;
};

/// A display that keeps its pixels and counts what reaches it outside them.
class RecordingDisplay : public qel_frontend::Display
{
public:
    RecordingDisplay(unsigned int width, unsigned int height, qel_base::SharedGammaCurve gamma = nullptr)
        : Display(width, height, std::move(gamma))
    {
    }
    void Initialise() override
    {
        ++initialised;
        pixels.assign(std::size_t(GetWidth()) * GetHeight(), RGBA8());
    }
    void DrawPixel(unsigned int x, unsigned int y, const RGBA8& colour) override
    {
        if (x >= GetWidth() || y >= GetHeight() || pixels.empty())
        {
            ++outside;
            return;
        }
        pixels[std::size_t(y) * GetWidth() + x] = colour;
        drawn.push_back({x, y});
    }
    const RGBA8& At(unsigned int x, unsigned int y) const { return pixels[std::size_t(y) * GetWidth() + x]; }

    std::vector<RGBA8> pixels;
    std::vector<std::pair<unsigned int, unsigned int>> drawn;
    int outside = 0;
    int initialised = 0;
};

/// A session that allows every file access while it lives.
class OpenSession : public qel_base::SessionHook
{
public:
    OpenSession() { qel_base::SetCurrentSession(this); }
    ~OpenSession() override { qel_base::SetCurrentSession(nullptr); }
};

/// A thread that owns a message context: it processes the context's
/// messages while idle and runs the commands it is given in between, so a
/// front end made and used through Run lives on one thread, as it does in
/// the session.
class Worker
{
public:
    Worker()
    {
        std::promise<QELMSAddress> ready;
        std::future<QELMSAddress> address = ready.get_future();
        mThread = std::thread([this, &ready] { Main(ready); });
        mAddress = address.get();
    }
    ~Worker()
    {
        Run([this] { mStop = true; });
        mThread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    QELMSContext* Context() const { return mContext; }
    QELMSAddress Address() const { return mAddress; }

    /// Runs `f` on the worker and hands back its result or its exception.
    template <class F> auto Run(F f) -> decltype(f())
    {
        typedef decltype(f()) Result;
        std::packaged_task<Result()> task(std::move(f));
        std::future<Result> result = task.get_future();
        QELMS_Message wake(qel::objclass::ControlData, kWake, kWake);
        wake.SetSourceAddress(mAddress);
        wake.SetDestinationAddress(mAddress);
        {
            // The wake-up is posted before the worker can see the command: a
            // worker still draining an earlier wake-up could otherwise run a
            // stop command and close its context before this one is posted.
            std::lock_guard<std::mutex> lock(mMutex);
            mCommands.push_back([&task] { task(); });
            try
            {
                QELMS_SendMessage(wake);
            }
            catch (...)
            {
                mCommands.pop_back(); // never to run: it refers to this frame
                throw;
            }
        }
        return result.get();
    }

    /// Asks `condition` on the worker until it holds (true) or a minute has
    /// passed (false), so that a missing message fails a test rather than
    /// hanging it.
    bool WaitUntil(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Run(condition))
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    /// The texts of the exceptions that escaped message handling.
    std::vector<std::string> Errors()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }

private:
    static constexpr QELMSType kWake = QELMSFourCC("TWak");

    void Main(std::promise<QELMSAddress>& ready)
    {
        QELMS_Open_Context(&mContext);
        QELMS_AddReceiveHandler(mContext, &Worker::Wake, kWake, kQELMSWildcard, this);
        QELMSAddress address = 0;
        QELMS_GetContextAddress(&address, mContext);
        ready.set_value(address);
        while (!mStop)
        {
            try
            {
                QELMS_ProcessNextMessage(mContext, true, true);
            }
            catch (const std::exception& e)
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mErrors.push_back(e.what());
            }
        }
        QELMS_Close_Context(mContext);
    }

    static int Wake(QELMSValue*, QELMSValue*, int, void* user)
    {
        Worker* self = static_cast<Worker*>(user);
        for (;;)
        {
            std::function<void()> command;
            {
                std::lock_guard<std::mutex> lock(self->mMutex);
                if (self->mCommands.empty())
                    return 0;
                command = self->mCommands.front();
                self->mCommands.pop_front();
            }
            command();
        }
    }

    QELMSContext* mContext = nullptr;
    QELMSAddress mAddress = 0;
    bool mStop = false; ///< written and read on the worker only
    std::thread mThread;
    std::mutex mMutex;
    std::deque<std::function<void()>> mCommands;
    std::vector<std::string> mErrors;
};

/// The real back end with the real parser, for the object's life.
class Backend
{
public:
    Backend()
    {
        qel::qelvyn_init(qel::NewParserTask, [] {});
        address = qel::GetBackendAddress();
    }
    ~Backend() { qel::qelvyn_shutdown(); }
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    QELMSAddress address = 0;
};

/// The front end of the tests, with the default message handlers.
typedef qel_frontend::RenderFrontend<qel_frontend::ParserMessageHandler, qel_frontend::FileMessageHandler,
                                     qel_frontend::RenderMessageHandler, qel_frontend::ImageMessageHandler>
    Frontend;

/// A fixture that drives one front end against the real back end: the
/// steps of one frame, each run on the worker.
template <class FrontendType = Frontend> class FrontendFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        worker.Run(
            [this]
            {
                frontend.reset(new FrontendType(worker.Context()));
                QELMS_Object none(qel::objclass::ControlData);
                frontend->ConnectToBackend(backend.address, none, &credits);
            });
    }
    void TearDown() override
    {
        worker.Run(
            [this]
            {
                frontend->DisconnectFromBackend(backend.address);
                frontend.reset();
            });
        EXPECT_TRUE(worker.Errors().empty()) << worker.Errors().front();
    }

    /// Options naming the scene file (written into the folder) and an
    /// image of width x height in blocks of 8, on two render threads.
    QELMS_Object Options(const std::string& sceneText, int width = 32, int height = 24,
                         const std::string& sceneName = "scene.qel")
    {
        QELMS_Object options(qel::objclass::ControlData);
        options.SetUCS2String(QELMSFourCC("IFNa"),
                              qel_base::ConvertASCIIToUCS2(folder.write(sceneName, sceneText)).c_str());
        options.SetInt(qel::msgkey::Width, width);
        options.SetInt(qel::msgkey::Height, height);
        options.SetInt(QELMSFourCC("RBSi"), 8);
        options.SetInt(QELMSFourCC("MRTh"), 2);
        return options;
    }

    /// Creates the scene and parses it to its end; the scene's state.
    std::int32_t Parse(QELMS_Object& options)
    {
        scene = worker.Run(
            [&]
            {
                return frontend->CreateScene(backend.address, options,
                                             [this]
                                             {
                                                 consoles.push_back(std::make_shared<ConsoleLog>());
                                                 return new RecordingConsole(consoles.back());
                                             });
            });
        worker.Run([&] { frontend->StartParser(scene, options); });
        std::int32_t state = 0;
        EXPECT_TRUE(worker.WaitUntil(
            [&]
            {
                state = frontend->GetSceneState(scene);
                return state == qel_frontend::kSceneReady || state == qel_frontend::kSceneFailed;
            }))
            << "the parse ends";
        return state;
    }

    /// Creates the view of the parsed scene.
    void CreateView(QELMS_Object& options, const std::shared_ptr<qel_frontend::ImageProcessing>& image)
    {
        view = worker.Run(
            [&]
            {
                return frontend->CreateView(scene, options, image,
                                            [](unsigned int width, unsigned int height,
                                               qel_base::SharedGammaCurve gamma)
                                            { return new RecordingDisplay(width, height, gamma); });
            });
    }

    /// Waits for the end of the view's render; the view's state.
    std::int32_t WaitForRender()
    {
        std::int32_t state = 0;
        EXPECT_TRUE(worker.WaitUntil(
            [&]
            {
                state = frontend->GetViewState(view);
                return state == qel_frontend::kViewRendered || state == qel_frontend::kViewFailed;
            }))
            << "the render ends";
        return state;
    }

    /// The output image of a render, and its name stored as 'OFNa', as the
    /// session prepares them before the scene is created.
    std::shared_ptr<qel_frontend::ImageProcessing> PrepareOutput(QELMS_Object& options, int frame = 0, int digits = 0)
    {
        std::shared_ptr<qel_frontend::ImageProcessing> image = std::make_shared<qel_frontend::ImageProcessing>(options);
        options.SetUCS2String(QELMSFourCC("OFNa"), image->GetOutputFilename(options, frame, digits).c_str());
        return image;
    }

    /// Parses, renders into a new ImageProcessing and closes the frame
    /// again; the image processing that holds the frame's pixels.
    std::shared_ptr<qel_frontend::ImageProcessing> RenderFrame(QELMS_Object& options)
    {
        std::shared_ptr<qel_frontend::ImageProcessing> image = PrepareOutput(options);
        EXPECT_EQ(Parse(options), qel_frontend::kSceneReady);
        CreateView(options, image);
        worker.Run([&] { frontend->StartRender(view, options); });
        EXPECT_EQ(WaitForRender(), qel_frontend::kViewRendered);
        // As the session does once the image is written.
        worker.Run([&] { frontend->DiscardRenderState(view); });
        CloseFrame();
        return image;
    }

    void CloseFrame()
    {
        worker.Run(
            [&]
            {
                frontend->CloseView(view);
                frontend->CloseScene(scene);
            });
    }

    /// What the console of the last scene printed.
    ConsoleLog& Console() { return *consoles.back(); }

    OpenSession session;
    qeltest::TempDir folder;
    Backend backend;
    Worker worker;
    std::unique_ptr<FrontendType> frontend;
    RecordingConsole credits;
    /// What the console of each scene printed, in the order of creation.
    std::vector<std::shared_ptr<ConsoleLog>> consoles;
    qel_frontend::SceneId scene;
    qel_frontend::ViewId view;
};

} // namespace fetest

#endif
