// Image kernels: pixel access through the image interface, the encoded fetch
// with dithering that every writer runs per pixel, and whole PNG and Targa
// writes and reads of a render-sized picture.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/image.h"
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
