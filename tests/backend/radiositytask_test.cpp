// Radiosity in renders: the pre-trace passes fill the sample cache, the
// indirect light brightens what no light reaches, high reproducibility gives
// the same picture on any number of threads, and the cache file is written
// and read back through the render options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/stringutilities.h"
#include "scenerender.h"
#include "support/test_support.h"

namespace
{

constexpr unsigned kWidth = 32;
constexpr unsigned kHeight = 24;

std::string RadiosityScene()
{
    return qeltest::ReadFile(backendtest::ScenesDir() + "/radiosity.qel");
}

struct Rendered
{
    backendtest::PixelCollector pixels{kWidth, kHeight};
    QELMS_Message statistics{qel::objclass::RenderStatistics, qel::msgclass::ViewOutput, QELMSFourCC("None")};
    bool done = false;
};

/// Parses the scene text and renders it with the options.
Rendered RenderScene(const std::string& text, const backendtest::Filler& options)
{
    Rendered result;
    backendtest::ViewHarness harness;
    EXPECT_EQ(backendtest::ParseIntoHarness(harness, text), "");
    std::shared_ptr<qel::View> view = harness.NewView(kWidth, kHeight);
    std::vector<QELMS_Message> messages = harness.Render(*view, options);
    result.pixels.Add(messages);
    result.statistics = backendtest::Statistics(messages);
    for (QELMS_Message& m : messages)
        if (m.GetClass() == qel::msgclass::ViewOutput && m.GetIdentifier() == qel::msgid::Done)
            result.done = true;
    return result;
}

backendtest::Filler Options(int threads, int quality, bool highReproducibility = false)
{
    return [=](QELMS_Message& m)
    {
        m.SetInt(QELMSFourCC("MRTh"), threads);
        m.SetInt(QELMSFourCC("Qual"), quality);
        m.SetBool(QELMSFourCC("HRep"), highReproducibility);
    };
}

} // namespace

TEST(RadiosityRender, IndirectLightBrightensTheShadow)
{
    backendtest::OpenSession session;
    const std::string text = RadiosityScene();
    ASSERT_FALSE(text.empty());

    // Quality 8 leaves radiosity out; the scene has no ambient light, so its
    // shadows are black.
    Rendered plain = RenderScene(text, Options(2, 8));
    Rendered lit = RenderScene(text, Options(2, 9));
    ASSERT_TRUE(plain.done && lit.done);
    ASSERT_TRUE(lit.pixels.EveryPixelFinalOnce());
    EXPECT_FALSE(lit.pixels.outside);

    unsigned brightened = 0, shadowed = 0;
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
        {
            for (int c = 0; c < 3; ++c)
            {
                ASSERT_TRUE(std::isfinite(lit.pixels.Channel(x, y, c)));
                // Radiosity only adds light.
                EXPECT_GE(lit.pixels.Channel(x, y, c) + 1e-4f, plain.pixels.Channel(x, y, c)) << x << ", " << y;
            }
            if (plain.pixels.Channel(x, y, 0) < 0.005f)
            {
                ++shadowed;
                if (lit.pixels.Channel(x, y, 0) > 0.02f)
                    ++brightened;
            }
        }
    EXPECT_GE(shadowed, 10u);
    EXPECT_GT(brightened, shadowed / 2);

    // The pre-trace gathered samples and the final render reused them.
    EXPECT_GT(lit.statistics.GetLong(QELMSFourCC("RS10")), 0);
    EXPECT_GT(lit.statistics.GetLong(QELMSFourCC("RRCF")), 0);
    EXPECT_GT(lit.statistics.GetLong(QELMSFourCC("RYCt")), 0);
    EXPECT_GT(lit.statistics.GetLong(QELMSFourCC("ROcN")), 0);
    EXPECT_GT(lit.pixels.previewPoints, 0u);
    EXPECT_EQ(plain.statistics.GetLong(QELMSFourCC("RQC0")), 0);
}

TEST(RadiosityRender, HighReproducibilityIsTheSameOnAnyThreadCount)
{
    backendtest::OpenSession session;
    const std::string text = RadiosityScene();
    Rendered one = RenderScene(text, Options(1, 9, true));
    Rendered three = RenderScene(text, Options(3, 9, true));
    ASSERT_TRUE(one.done && three.done);
    ASSERT_TRUE(three.pixels.EveryPixelFinalOnce());
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(one.pixels.Channel(x, y, c), three.pixels.Channel(x, y, c)) << x << ", " << y;
}

TEST(RadiosityRender, CacheFileIsWrittenAndReadBack)
{
    backendtest::OpenSession session;
    qeltest::TempDir dir;
    const std::string name = dir.file("scene.rca");
    const std::string text = RadiosityScene();
    auto withFile = [&](bool load)
    {
        return [=](QELMS_Message& m)
        {
            Options(2, 9)(m);
            m.SetUCS2String(QELMSFourCC("RaFN"), qel_base::ConvertASCIIToUCS2(name).c_str());
            m.SetBool(QELMSFourCC("RaTF"), true);
            m.SetBool(QELMSFourCC("RaFF"), load);
        };
    };

    // Loading a file that is not there yet is no error.
    Rendered first = RenderScene(text, withFile(true));
    ASSERT_TRUE(first.done);
    const std::string written = qeltest::ReadFile(name);
    const long lines = long(std::count(written.begin(), written.end(), '\n'));
    EXPECT_EQ(lines, first.statistics.GetLong(QELMSFourCC("RGCt")) - first.statistics.GetLong(QELMSFourCC("RUCo")));
    ASSERT_GT(lines, 0);
    EXPECT_EQ(written[0], 'C');

    // A second render starts from the file: it finds enough samples to
    // gather fewer new ones, and appends those to the same file.
    Rendered second = RenderScene(text, withFile(true));
    ASSERT_TRUE(second.done);
    EXPECT_LT(second.statistics.GetLong(QELMSFourCC("RGCt")), first.statistics.GetLong(QELMSFourCC("RGCt")));
    const std::string appended = qeltest::ReadFile(name);
    EXPECT_EQ(appended.substr(0, written.size()), written);

    // Without loading, the file is written anew.
    Rendered third = RenderScene(text, withFile(false));
    ASSERT_TRUE(third.done);
    const std::string fresh = qeltest::ReadFile(name);
    EXPECT_EQ(long(std::count(fresh.begin(), fresh.end(), '\n')),
              third.statistics.GetLong(QELMSFourCC("RGCt")) - third.statistics.GetLong(QELMSFourCC("RUCo")));
}
