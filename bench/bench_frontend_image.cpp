// The front end's share of every rendered block: one 'PxBS' message of
// 32 x 32 final pixels drawn into a preview display (gamma, ordered dither,
// 8 bits) and stored in the output image, with and without appending it to
// a render-state file, and stored without a display (the console's -D); and
// a whole 800 x 600 frame of such blocks stored and then written as PNG,
// with its rows encoded while the blocks come in (1) or only once the
// last one is stored (0). Reports pixels per second; it measures only and
// asserts nothing.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "qelms/messagecatalogue.h"
#include "base/fileinputoutput.h"
#include "base/platformbase.h"
#include "base/image/image.h"
#include "frontend/display.h"
#include "frontend/imagemessagehandler.h"
#include "frontend/imageprocessing.h"
#include "frontend/renderrecords.h"
#include "frontend/renderstatewriter.h"
#include "qelms/qelmscpp.h"

namespace
{

constexpr int kSide = 32;

/// A display that keeps its pixels, as a preview window would.
class FrameDisplay : public qel_frontend::Display
{
public:
    FrameDisplay(unsigned int width, unsigned int height)
        : Display(width, height, qel_base::MakeGammaCurve(3, 2.2f)), mPixels(std::size_t(width) * height)
    {
    }
    void Initialise() override {}
    void DrawPixel(unsigned int x, unsigned int y, const RGBA8& colour) override
    {
        mPixels[std::size_t(y) * GetWidth() + x] = colour;
    }
    void DrawPixelBlock(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int,
                        const std::vector<RGBA8>& colours) override
    {
        const std::size_t width = x2 - x1 + 1;
        for (std::size_t i = 0; i < colours.size(); ++i)
            mPixels[(y1 + i / width) * GetWidth() + x1 + i % width] = colours[i];
    }

private:
    std::vector<RGBA8> mPixels;
};

QELMS_Message BlockMessage()
{
    QELMS_Message message(qel::objclass::PixelData, qel::msgclass::ViewImage, qel::msgid::PixelBlockSet);
    message.SetInt(qel::msgkey::PixelId, 0);
    message.SetInt(qel::msgkey::PixelSize, 1);
    message.SetInt(qel::msgkey::Left, kSide);
    message.SetInt(qel::msgkey::Top, kSide);
    message.SetInt(qel::msgkey::Right, 2 * kSide - 1);
    message.SetInt(qel::msgkey::Bottom, 2 * kSide - 1);
    std::vector<float> colours;
    for (int i = 0; i < kSide * kSide; ++i)
        colours.insert(colours.end(), {float(i % 7) / 7.0f, 0.5f, float(i % 3) / 3.0f, 0.0f, 0.1f});
    QELMS_Attribute pixels(colours);
    message.Set(qel::msgkey::PixelBlock, pixels);
    return message;
}

void DrawBlock(benchmark::State& state, bool withStateFile, bool withDisplay = true)
{
    qel_frontend::SceneEntry scene;
    qel_frontend::ViewEntry view;
    view.image.reset(qel_base::Image::Create(4 * kSide, 4 * kSide, qel_base::Image::RGBFTFloat));
    if (withDisplay)
        view.display = std::make_shared<FrameDisplay>(4 * kSide, 4 * kSide);
    std::string stateFile;
    if (withStateFile)
    {
        char name[] = "/tmp/qel-bench-state-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        stateFile = name;
        auto stream = std::make_shared<qel_base::OStream>(22);
        stream->Open(qel_base::ConvertASCIIToUCS2(name));
        view.renderStateStream = std::make_shared<qel_frontend::RenderStateWriter>(stream);
    }
    qel_frontend::ImageMessageHandler handler;
    QELMS_Message message = BlockMessage();
    for (auto _ : state)
    {
        handler.HandleMessage(scene, view, qel::msgid::PixelBlockSet, message);
        if (view.renderStateStream && state.iterations() % 4096 == 0)
            view.renderStateStream->Stream().Seek(0); // keeps the file small
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    view.renderStateStream.reset();
    if (!stateFile.empty())
        std::remove(stateFile.c_str());
}

void BM_DrawBlock(benchmark::State& state)
{
    DrawBlock(state, false);
}
BENCHMARK(BM_DrawBlock);

void BM_DrawBlockWithStateFile(benchmark::State& state)
{
    DrawBlock(state, true);
}
BENCHMARK(BM_DrawBlockWithStateFile);

} // namespace

void BM_StoreBlockWithoutDisplay(benchmark::State& state)
{
    DrawBlock(state, false, false);
}
BENCHMARK(BM_StoreBlockWithoutDisplay);

namespace
{

/// Allows every file access while it lives, as the console's session does
/// for its own output.
class OpenSession : public qel_base::SessionHook
{
public:
    OpenSession() { qel_base::SetCurrentSession(this); }
    ~OpenSession() override { qel_base::SetCurrentSession(nullptr); }
};

/// The blocks of an 800 x 600 frame come in row by row, as the render
/// threads finish them; then the frame's file is written. Arg 0: written
/// whole at the end; 1: its rows encoded ahead as they become final; 2: the
/// same with the image in a file (an image-memory limit of 1 MiB), whose
/// backing file is made, filled and closed in each round.
void BM_FrameStoredAndWritten(benchmark::State& state)
{
    const int width = 800, height = 600;
    char folder[] = "/tmp/qel-bench-frame-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    OpenSession session;
    const std::string name = std::string(folder) + "/frame.png";
    QELMS_Object options(qel::objclass::ControlData);
    options.SetInt(qel::msgkey::Width, width);
    options.SetInt(qel::msgkey::Height, height);
    options.SetUCS2String(qel::msgkey::OutputFileName, qel_base::ConvertASCIIToUCS2(name).c_str());
    std::vector<QELMS_Message> blocks;
    for (int top = 0; top < height; top += kSide)
        for (int left = 0; left < width; left += kSide)
        {
            QELMS_Message message = BlockMessage();
            message.SetInt(qel::msgkey::Left, left);
            message.SetInt(qel::msgkey::Top, top);
            message.SetInt(qel::msgkey::Right, std::min(left + kSide, width) - 1);
            message.SetInt(qel::msgkey::Bottom, std::min(top + kSide, height) - 1);
            blocks.push_back(message);
        }
    if (state.range(0) == 2)
        options.SetInt(qel::msgkey::MaxImageBufferMemory, 1);
    std::unique_ptr<qel_frontend::ImageProcessing> kept;
    if (state.range(0) != 2)
        kept.reset(new qel_frontend::ImageProcessing(options));
    qel_frontend::ImageMessageHandler handler;
    for (auto _ : state)
    {
        std::unique_ptr<qel_frontend::ImageProcessing> fresh;
        if (!kept)
            fresh.reset(new qel_frontend::ImageProcessing(options));
        qel_frontend::ImageProcessing& processing = kept ? *kept : *fresh;
        qel_frontend::SceneEntry scene;
        qel_frontend::ViewEntry view;
        view.image = processing.GetImage();
        if (state.range(0) != 0)
            view.outputRows = processing.BeginFrame(options);
        for (QELMS_Message& block : blocks)
            handler.HandleMessage(scene, view, qel::msgid::PixelBlockSet, block);
        processing.WriteImage(options, 0, 0);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    std::remove(name.c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_FrameStoredAndWritten)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
