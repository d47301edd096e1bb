// Image kernels: making the render output image, pixel access through the
// image interface, the encoded fetch with dithering that every writer runs
// per pixel, the quantiser tables every 8-bit write makes once per curve and
// the writers' row encoder, render blocks stored into the file-backed output
// image, whole PNG and Targa writes and reads of a render-sized picture, and
// the PNG rows of a render's output compressed ahead.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fileinputoutput.h"
#include "base/image/colourspace.h"
#include "base/image/encoding.h"
#include "base/image/filebackedimage.h"
#include "base/image/image.h"
#include "base/image/png.h"
#include "base/platformtemp.h"

using namespace qel_base;

namespace
{

std::unique_ptr<Image> Picture(Image::PixelFormat format, unsigned w, unsigned h)
{
    std::unique_ptr<Image> im(Image::Create(w, h, format));
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            im->SetRGBT(x, y, RGBTColour(x / float(w), y / float(h), 0.5f, (x % 7) / 7.0f));
    return im;
}

} // namespace

/// The render output image the front end makes before a render starts (and
/// lets go after it): its pixels start black without a pass over them.
static void BM_CreateRenderImage(benchmark::State& state)
{
    const unsigned w = unsigned(state.range(0));
    const unsigned h = w * 3 / 4;
    for (auto _ : state)
    {
        std::unique_ptr<Image> im(Image::Create(w, h, 128, 1024));
        benchmark::DoNotOptimize(im.get());
    }
}
BENCHMARK(BM_CreateRenderImage)->Arg(800)->Arg(3200)->Unit(benchmark::kMicrosecond);

static void BM_SetAndGetRGBT(benchmark::State& state)
{
    std::unique_ptr<Image> im(Image::Create(256, 256, Image::PixelFormat(state.range(0))));
    float r, g, b, t;
    for (auto _ : state)
    {
        for (unsigned y = 0; y < 256; ++y)
            for (unsigned x = 0; x < 256; ++x)
            {
                im->SetRGBT(x, y, 0.25f, 0.5f, 0.75f, 0.1f);
                im->GetRGBT(x, y, r, g, b, t);
            }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_SetAndGetRGBT)->Arg(Image::RGBA8)->Arg(Image::RGBA16)->Arg(Image::RGBFTFloat)->Arg(Image::NonlinearRGBA8);

static void BM_FetchEncodedRGBA(benchmark::State& state)
{
    std::unique_ptr<Image> im = Picture(Image::RGBFTFloat, 256, 256);
    const SharedGammaCurve curve = SRGBGammaCurve::Instance();
    unsigned r, g, b, a;
    for (auto _ : state)
    {
        SharedDitherHandler dither = GetDitherHandler(unsigned(state.range(0)), 256);
        for (unsigned y = 0; y < 256; ++y)
            for (unsigned x = 0; x < 256; ++x)
                FetchEncodedRGBA(im.get(), x, y, curve, 255, r, g, b, a, *dither, false);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_FetchEncodedRGBA)->Arg(0)->Arg(3)->Arg(6);

// A fresh curve each time, so every Get makes the tables (a write makes them
// once for its curve).
static void BM_QuantiserTables(benchmark::State& state)
{
    const unsigned max = unsigned(state.range(0));
    for (auto _ : state)
    {
        const SharedGammaCurve curve = PowerLawGammaCurve::FromDecodingGamma(2.2f);
        benchmark::DoNotOptimize(ChannelQuantiser::Get(curve, max, ~std::uint64_t(0))->HasTables());
    }
}
BENCHMARK(BM_QuantiserTables)->Arg(255)->Arg(1023)->Arg(65535)->Unit(benchmark::kMillisecond);

static void BM_WriteAndRead(benchmark::State& state)
{
    const Image::FileFormat format = Image::FileFormat(state.range(0));
    std::unique_ptr<Image> im = Picture(Image::RGBFTFloat, 640, 480);
    const UCS2String scratch = GetTemporaryFileService().CreateTemporaryFile();
    const std::string name = ConvertUCS2ToASCII(scratch);
    ImageWriteOptions wo;
    wo.outputAlpha = true;
    wo.compression = 1;
    wo.sceneGamma = NeutralGammaCurve::Instance();
    wo.fileGamma = SRGBGammaCurve::Instance();
    for (auto _ : state)
    {
        wo.dither = GetDitherHandler(0, 640);
        {
            OStream out(2);
            out.Open(ConvertASCIIToUCS2(name));
            Image::Write(format, &out, im.get(), wo);
        }
        IStream in(2);
        in.Open(ConvertASCIIToUCS2(name));
        ImageReadOptions ro;
        std::unique_ptr<Image> back(Image::Read(format, &in, ro));
        benchmark::DoNotOptimize(back.get());
    }
    GetTemporaryFileService().DeleteTemporaryFile(scratch);
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_WriteAndRead)->Arg(Image::PNG)->Arg(Image::TGA)->Unit(benchmark::kMillisecond);

// Arg 0: the per-pixel fetch of every pixel; 1: the row encoder (curve
// tables); 2: the row encoder straight to bytes, reading the image in
// place. All give the same values; sRGB, 8 bits, dithering off.
static void BM_EncodeRows(benchmark::State& state)
{
    const unsigned w = 1600, h = 64;
    std::unique_ptr<Image> im = Picture(Image::RGBFTFloat, w, h);
    im->SetPremultiplied(true);
    const SharedGammaCurve curve = SRGBGammaCurve::Instance();
    NoDither dither;
    std::vector<unsigned> row(std::size_t(w) * 3);
    std::vector<unsigned char> bytes(std::size_t(w) * 3);
    for (auto _ : state)
    {
        if (state.range(0) == 2)
        {
            RowEncoder encoder(im.get(), curve, 255, dither, false);
            for (unsigned y = 0; y < h; ++y)
                encoder.FetchRGBBytes(y, bytes.data());
            benchmark::DoNotOptimize(bytes.data());
        }
        else if (state.range(0) == 0)
        {
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x)
                    FetchEncodedRGB(im.get(), x, y, curve, 255, row[3 * x], row[3 * x + 1], row[3 * x + 2], dither);
        }
        else
        {
            RowEncoder encoder(im.get(), curve, 255, dither, false);
            for (unsigned y = 0; y < h; ++y)
                encoder.FetchRGB(y, row.data());
        }
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_EncodeRows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The rows of a 1600 x 1200 render output compressed ahead into 8-bit sRGB
// PNG rows, eight rows a step as the front end releases them. Arg: how many
// rows are converted ahead on the writer's converter thread (0: each on the
// compressing thread just before it is compressed). Wall time.
static void BM_PngAheadRows(benchmark::State& state)
{
    const unsigned w = 1600, h = 1200;
    std::unique_ptr<Image> im = Picture(Image::RGBFTFloat, w, h);
    im->SetPremultiplied(true);
    ImageWriteOptions wo;
    wo.sceneGamma = NeutralGammaCurve::Instance();
    wo.fileGamma = SRGBGammaCurve::Instance();
    for (auto _ : state)
    {
        std::unique_ptr<AheadImageWriter> writer = Png::CreateAheadWriter(im.get(), wo, unsigned(state.range(0)));
        for (unsigned y = 0; y < h; y += 8)
            writer->EncodeRowsBelow(y + 8);
        benchmark::DoNotOptimize(writer.get());
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_PngAheadRows)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// 32 x 32 render blocks of final pixels stored into a file-backed 1280 x
// 960 output image, as the front end does, then the whole image read back
// in row order, as a writer does. First arg 0: through the file's mapping;
// 1: through the one cached block of 1024 pixels. Second arg 0: pixel by
// pixel; 1: a row of a block or of the image per call.
static void BM_FileBackedBlocks(benchmark::State& state)
{
    const unsigned w = 1280, h = 960, side = 32;
    const FileBackedPixelContainer::Access access = state.range(0) == 0
                                                        ? FileBackedPixelContainer::Access::MapWherePossible
                                                        : FileBackedPixelContainer::Access::CachedBlock;
    const bool rows = state.range(1) != 0;
    std::vector<float> blockRow(std::size_t(side) * 5, 0.5f), imageRow(std::size_t(w) * 3);
    float r = 0, g, b, t;
    for (auto _ : state)
    {
        FileRGBFTImage im(w, h, side * side, access);
        for (unsigned by = 0; by < h; by += side)
            for (unsigned bx = 0; bx < w; bx += side)
                for (unsigned y = by; y < by + side; ++y)
                {
                    if (rows)
                        im.SetRGBTRow(bx, y, side, blockRow.data());
                    else
                        for (unsigned x = bx; x < bx + side; ++x)
                            im.SetRGBT(x, y, 0.25f, 0.5f, 0.75f, 0.0f);
                }
        for (unsigned y = 0; y < h; ++y)
        {
            if (rows)
            {
                im.GetRGBRow(y, imageRow.data());
                r = imageRow[0];
            }
            else
                for (unsigned x = 0; x < w; ++x)
                    im.GetRGBT(x, y, r, g, b, t);
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_FileBackedBlocks)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);
