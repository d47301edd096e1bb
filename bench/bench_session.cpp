// The fixed cost of a render: a 1 x 1 scene rendered through the session the
// way the console program drives it (Initialize, SetOptions, StartRender,
// poll until the render stopped, Shutdown), once as a single frame and once
// as a ten-frame animation. Nearly all of the time is the hand-over between
// the host, the session's worker, the back end and its control and task
// threads, so these numbers show any wait that polls instead of waking.
// Measures only and asserts nothing.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "vfe/platform/vfeplatform.h"
#include "vfe/vfesession.h"

namespace
{

const char kScene[] = "#version 3.7;\n"
                      "global_settings { assumed_gamma 1.0 }\n"
                      "camera { location <0, 0, -3> look_at <0, 0, 0> }\n"
                      "light_source { <5, 5, -5> color rgb 1 }\n"
                      "sphere { <clock, 0, 0>, 1 pigment { color rgb <1, 0, 0> } }\n";

/// A private folder holding the scene and the images, removed at exit.
class Folder
{
public:
    Folder()
    {
        char name[] = "/tmp/qel-bench-session-XXXXXX";
        if (mkdtemp(name) != nullptr)
            mPath = name;
        std::FILE* scene = std::fopen(File("one.qel").c_str(), "w");
        if (scene != nullptr)
        {
            std::fputs(kScene, scene);
            std::fclose(scene);
        }
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    std::string File(const std::string& name) const { return mPath + "/" + name; }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

const Folder& TheFolder()
{
    static Folder folder;
    return folder;
}

/// One whole render; false when it did not succeed.
bool Render(const std::vector<std::string>& extra)
{
    const Folder& folder = TheFolder();
    vfePlatform::vfeWinSession session;
    if (session.Initialize(nullptr, nullptr) != vfe::vfeNoError)
        return false;
    session.AddWritePath(folder.Path() + "/", false);
    vfe::vfeRenderOptions options;
    for (const char* command : {"+W1", "+H1", "-D"})
        options.AddCommand(command);
    options.AddCommand("+I" + folder.File("one.qel"));
    options.AddCommand("+O" + folder.File("one.png"));
    for (const std::string& command : extra)
        options.AddCommand(command);
    bool started = session.SetOptions(options) == 0 && session.StartRender() == 0;
    vfe::vfeSession::MessageType type;
    std::string text;
    while (started && (session.GetStatus(true, 1000) & vfe::stRenderShutdown) == 0)
    {
        while (session.GetNextMessage(type, text))
        {
        }
    }
    session.Shutdown();
    while (session.GetNextMessage(type, text))
    {
    }
    return started && session.Succeeded();
}

void BM_SessionRenderOnePixel(benchmark::State& state)
{
    for (auto _ : state)
    {
        if (!Render({}))
        {
            state.SkipWithError("the render failed");
            break;
        }
    }
}
BENCHMARK(BM_SessionRenderOnePixel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionRenderTenFrameAnimation(benchmark::State& state)
{
    for (auto _ : state)
    {
        if (!Render({"+KFI1", "+KFF10"}))
        {
            state.SkipWithError("the render failed");
            break;
        }
    }
}
BENCHMARK(BM_SessionRenderTenFrameAnimation)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
