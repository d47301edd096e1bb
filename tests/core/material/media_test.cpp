// Media records: defaults, post-processing into flags, extinction and
// sample thresholds, deep copies, transformation and the density product.
#include "core/material/media.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/material/pigment.h"
#include "core/math/chi2.h"
#include "core/math/transform.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

using qel::Media;
using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;

namespace
{

// Takes separate channels, unlike a plain grey, so that the product test can tell a per-channel
// result from a brightness.
qel::Pigment_Struct* Plain(float r, float g, float b)
{
    qel::Pigment_Struct* p = qel::Create_Pigment();
    p->Type = qel::PLAIN_PATTERN;
    p->Colour = TransColour(r, g, b, 0.0f, 0.0f);
    return p;
}

} // namespace

// Checks the state before and after post-processing: the threshold array does not exist until
// PostProcess builds it, and the default single sample gives it one entry of 0. With no densities
// the medium counts as constant.
TEST(Media, DefaultsGiveOneZeroThreshold)
{
    Media m;
    EXPECT_EQ(m.Type, 1);
    EXPECT_EQ(m.Intervals, 10);
    EXPECT_EQ(m.Min_Samples, 1);
    EXPECT_EQ(m.Max_Samples, 1);
    EXPECT_EQ(m.Sample_Method, 1);
    EXPECT_EQ(m.sc_ext, 1.0);
    EXPECT_EQ(m.Ratio, 0.9);
    EXPECT_EQ(m.Confidence, 0.9);
    EXPECT_EQ(m.Variance, 1.0 / 128.0);
    EXPECT_EQ(m.AA_Threshold, 0.1);
    EXPECT_EQ(m.AA_Level, 3);
    EXPECT_EQ(m.Sample_Threshold, nullptr);

    m.PostProcess();
    ASSERT_NE(m.Sample_Threshold, nullptr);
    EXPECT_EQ(m.Sample_Threshold[0], 0.0);
    EXPECT_TRUE(m.is_constant);
    EXPECT_FALSE(m.use_absorption || m.use_emission || m.use_scattering || m.use_extinction);
}

TEST(Media, SampleCountsOfOneOrLessStillGetOneThreshold)
{
    // Zero and negative counts take the same path as 1, so neither can lead to an empty or wrongly
    // sized array.
    for (int samples : {1, 0, -5})
    {
        Media m;
        m.Max_Samples = samples;
        m.PostProcess();
        ASSERT_NE(m.Sample_Threshold, nullptr) << samples;
        EXPECT_EQ(m.Sample_Threshold[0], 0.0) << samples;
        // A copy takes the same single entry, never more.
        Media copy(m);
        ASSERT_NE(copy.Sample_Threshold, nullptr) << samples;
        EXPECT_EQ(copy.Sample_Threshold[0], 0.0) << samples;
    }
}

// Entry i is the quantile for i + 1 degrees of freedom, times the variance 1/128, divided by the
// quantile for Max_Samples - 1 degrees. With 4 samples the divisor uses 3 degrees, so entry 2
// cancels to the variance itself and entry 3 lies one step past it.
TEST(Media, ThresholdsScaleTheChiSquareQuantiles)
{
    Media m;
    m.Max_Samples = 4;
    m.PostProcess();
    // The 0.9 is the default Confidence, which this test leaves unchanged, as it does the
    // Variance.
    const double c = qel::chdtri(3.0, 0.9);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(m.Sample_Threshold[i], qel::chdtri(i + 1, 0.9) / 128.0 / c, 1e-15) << i;
    EXPECT_NEAR(m.Sample_Threshold[2], 1.0 / 128.0, 1e-15);
}

TEST(Media, PostProcessDerivesFlagsAndExtinction)
{
    struct Case
    {
        RGBColour absorption, emission, scattering;
        double scExt;
        bool absorbs, emits, scatters;
        RGBColour extinction;
    };
    // Extinction is absorption plus sc_ext times scattering. In the last row red is 0.25 + 0.5 ·
    // 0.5 = 0.5 and green is 0 + 0.5 · 1 = 0.5. The first row has only blue set, so one non-zero
    // channel is enough to raise a flag.
    const Case cases[] = {
        {RGBColour(0, 0, 0.1f), RGBColour(), RGBColour(), 1.0, true, false, false, RGBColour(0, 0, 0.1f)},
        {RGBColour(), RGBColour(0.5f, 0, 0), RGBColour(), 1.0, false, true, false, RGBColour()},
        {RGBColour(0.25f, 0, 0), RGBColour(), RGBColour(0.5f, 1, 0), 0.5, true, false, true, RGBColour(0.5f, 0.5f, 0)},
    };
    for (const Case& c : cases)
    {
        Media m;
        m.Absorption = c.absorption;
        m.Emission = c.emission;
        m.Scattering = c.scattering;
        m.sc_ext = c.scExt;
        m.PostProcess();
        EXPECT_EQ(bool(m.use_absorption), c.absorbs);
        EXPECT_EQ(bool(m.use_emission), c.emits);
        EXPECT_EQ(bool(m.use_scattering), c.scatters);
        // Emission alone adds no extinction, as the second row shows; either of the other two
        // does.
        EXPECT_EQ(bool(m.use_extinction), c.absorbs || c.scatters);
        EXPECT_EQ(m.Extinction, c.extinction);
    }
}

TEST(Media, PostProcessLeavesIgnorePhotonsAndProcessesDensities)
{
    Media m;
    m.ignore_photons = true;
    m.Density.push_back(qel::Create_Pigment()); // no type: becomes plain black
    m.PostProcess();
    EXPECT_TRUE(m.ignore_photons);
    // A density makes the medium non-constant even when its pigment is one plain colour: its
    // presence decides, not what it evaluates to.
    EXPECT_FALSE(m.is_constant);
    EXPECT_EQ(m.Density[0]->Type, qel::PLAIN_PATTERN);
    EXPECT_NE(m.Density[0]->Flags & qel::PostDoneFlag, 0);
}

TEST(Media, CopiesOwnTheirDensitiesAndThresholds)
{
    // Held by pointer so that the test can end the source's life before the copy's.
    auto source = std::make_unique<Media>();
    source->Max_Samples = 3;
    source->Jitter = 0.25;
    source->use_scattering = true;
    source->Density.push_back(Plain(0.5f, 0.5f, 0.5f));
    // Must come before the copying, since this call creates the thresholds that the copy is
    // compared with.
    source->PostProcess();

    Media copy;
    copy.Density.push_back(Plain(1, 1, 1)); // replaced by the assignment
    copy = *source;
    ASSERT_EQ(copy.Density.size(), 1u);
    EXPECT_NE(copy.Density[0], source->Density[0]);
    EXPECT_EQ(copy.Density[0]->Colour, source->Density[0]->Colour);
    EXPECT_EQ(copy.Jitter, 0.25);
    EXPECT_EQ(copy.Max_Samples, 3);
    ASSERT_NE(copy.Sample_Threshold, nullptr);
    // Different addresses with equal contents: the array is duplicated for its Max_Samples
    // entries, here 3, and not shared.
    EXPECT_NE(copy.Sample_Threshold.get(), source->Sample_Threshold.get());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(copy.Sample_Threshold[i], source->Sample_Threshold[i]);

    {
        // Copied from a copy and destroyed at the closing brace, so that the reads after it would
        // reveal pigments shared between the two.
        Media second(copy);
        EXPECT_NE(second.Density[0], copy.Density[0]);
    }
    // Destroying the copies leaves the source's pigments alive, and the
    // other way round.
    EXPECT_EQ(copy.Density[0]->Colour.red(), 0.5f);
    source.reset();
    EXPECT_EQ(copy.Density[0]->Colour.red(), 0.5f);
}

TEST(Media, TransformCarriesEveryDensityPigment)
{
    Media m;
    m.Density.push_back(Plain(1, 1, 1));
    m.Density.push_back(Plain(1, 1, 1));
    qel::Transform t;
    qel::Make_Scaling_Transform(&t, Vector3d(2, 2, 2));
    m.Transform(&t);
    // Two densities, so a transform that stopped at the first would fail here.
    for (const qel::Pigment_Struct* p : m.Density)
        EXPECT_EQ(p->pattern->warps.size(), 1u);

    qel::DensityList bare{nullptr};
    qel::Transform_Density(bare, &t); // null entries are skipped
}

TEST(Media, DensityProductMultipliesColourChannels)
{
    auto scene = std::make_shared<qel::SceneData>();
    qel::TraceThreadData thread(scene);

    // An empty list gives white, the neutral value of a product, so a medium without densities is
    // not dimmed.
    EXPECT_EQ(qel::Evaluate_Density_Product(qel::DensityList(), Vector3d(), &thread), RGBColour(1, 1, 1));

    Media m;
    m.Density.push_back(Plain(0.5f, 0.5f, 0.5f));
    m.Density.push_back(Plain(0.2f, 1.0f, 1.0f));
    m.Density[1]->Colour.filter() = 0.7f; // ignored
    // Red is 0.5 · 0.2 = 0.1, and green and blue are 0.5 · 1 = 0.5. The point is arbitrary,
    // because plain pigments have the same colour everywhere.
    const RGBColour product = qel::Evaluate_Density_Product(m.Density, Vector3d(1, 2, 3), &thread);
    EXPECT_FLOAT_EQ(product.red(), 0.1f);
    EXPECT_FLOAT_EQ(product.green(), 0.5f);
    EXPECT_FLOAT_EQ(product.blue(), 0.5f);
}
