// Blend maps: the entry search, the four blend modes with and without gamma
// curves, averages (including weights that sum to zero), slope maps,
// post-processing and the filter-to-transmit conversion.
#include "core/material/blendmap.h"

#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

using qel::ColourBlendMap;
using qel::Vector3d;
using qel_base::TransColour;

namespace
{

ColourBlendMap::Entry Entry(float value, const TransColour& colour)
{
    return ColourBlendMap::Entry{value, colour};
}

// The five channels are red, green, blue, filter and transmit.
const TransColour kBlack(0, 0, 0, 0, 0);
const TransColour kWhite(1, 1, 1, 0, 0);

/// A thread whose scene has the given working gamma.
struct Scene
{
    // The thread is built from the scene, so the scene has to be declared first. The constructor
    // body sets the working gamma only afterwards; the thread shares the scene and still sees it.
    std::shared_ptr<qel::SceneData> data = std::make_shared<qel::SceneData>();
    qel::TraceThreadData thread{data};

    explicit Scene(qel_base::SharedGammaCurve working = nullptr) { data->WorkingGamma = std::move(working); }
};

// Plain colour entries need no intersection or ray, so null is passed for both. The thread matters
// because it leads to the scene's working gamma.
TransColour Lookup(const ColourBlendMap& map, double x, qel::TraceThreadData* thread)
{
    TransColour out;
    EXPECT_TRUE(map.Compute(out, x, Vector3d(), nullptr, nullptr, thread));
    return out;
}

void ExpectColourNear(const TransColour& actual, const TransColour& expected, double tolerance)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "channel " << i;
}

// Decoding raises a channel to the power g and encoding to 1 / g.
qel_base::SharedGammaCurve Gamma(float g)
{
    return qel_base::PowerLawGammaCurve::FromDecodingGamma(g);
}

} // namespace

TEST(BlendMapSearch, PicksOrBlendsTheEntriesAround)
{
    const TransColour red(1, 0, 0, 0, 0), green(0, 1, 0, 0, 0), blue(0, 0, 1, 0, 0);
    ColourBlendMap map;
    // Two entries share the value 0.5, which makes a hard step from red to green at that point.
    map.Set({Entry(0.5f, red), Entry(0.5f, green), Entry(1.0f, blue)});
    Scene scene;

    struct Case
    {
        double x;
        TransColour expected;
    };
    // The weight of green is (1.0 - 0.75) / (1.0 - 0.5) = 0.5. Red takes no part, since the second
    // entry at 0.5 is the closer neighbour.
    const double above = 0.75;
    // Positions outside the entries take the nearest end without extrapolation, and NaN must end
    // up at the first entry instead of running past the list.
    const Case cases[] = {
        {0.5, red},  // equal to the first of two entries with the same value
        {0.25, red}, // below the first
        {1.5, blue}, // above the last
        {1.0, blue}, // the last exactly
        {std::numeric_limits<double>::quiet_NaN(), red},
        {above, TransColour(0, 0.5f, 0.5f, 0, 0)}, // second and third blended
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "x " << c.x);
        ExpectColourNear(Lookup(map, c.x, &scene.thread), c.expected, 1e-7);
    }
}

TEST(BlendMapSearch, WeightUsesSinglePrecisionSpan)
{
    qel::SlopeBlendMap map;
    map.Set({{0.1f, qel::Vector2d(0, 0)}, {0.7f, qel::Vector2d(1, 0)}});
    const auto s = map.Search(0.3);
    ASSERT_TRUE(s.blend);
    // The weight is the share of the lower entry, about 0.667 here. The span is subtracted in
    // single precision and widened afterwards; the exact comparison fails if it is computed in
    // double.
    EXPECT_EQ(s.weight, (double(0.7f) - 0.3) / double(0.7f - 0.1f));
}

TEST(BlendModes, PlainBlendOfBlackAndWhite)
{
    ColourBlendMap map;
    map.Set({Entry(0, kBlack), Entry(1, kWhite)});
    // The scene has an active working gamma, which the default mode must ignore.
    Scene scene(Gamma(2.2f));
    EXPECT_EQ(Lookup(map, 0.25, &scene.thread), TransColour(0.25f, 0.25f, 0.25f, 0, 0));
    EXPECT_EQ(Lookup(map, 1.5, &scene.thread), kWhite);
    EXPECT_EQ(Lookup(map, -1.0, &scene.thread), kBlack);
}

TEST(BlendModes, InactiveCurvesGiveThePlainBlend)
{
    const TransColour a(0.2f, 0.4f, 0.9f, 0.1f, 0.3f), b(0.7f, 0.1f, 0.5f, 0.6f, 0.0f);
    ColourBlendMap plain;
    plain.Set({Entry(0, a), Entry(1, b)});
    Scene none;
    // This default mode result is the reference that each case below has to match.
    const TransColour expected = Lookup(plain, 0.3, &none.thread);

    Scene neutral(qel_base::NeutralGammaCurve::Instance());
    struct Case
    {
        int mode;
        qel::TraceThreadData* thread;
        qel_base::SharedGammaCurve blendGamma;
    };
    const Case cases[] = {
        {1, &neutral.thread, nullptr}, {1, &none.thread, Gamma(2.5f)}, // mode 1 ignores the blend gamma
        {2, &none.thread, nullptr},    {2, &neutral.thread, qel_base::NeutralGammaCurve::Instance()},
        {3, &neutral.thread, nullptr}, {4, &neutral.thread, Gamma(2.5f)}, // modes above 3 blend plainly
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        ColourBlendMap map;
        map.Set({Entry(0, a), Entry(1, b)});
        map.blendMode = c.mode;
        map.blendGamma = c.blendGamma;
        // The comparison is exact, so these cases may not pass through a power curve and back,
        // which would leave rounding differences.
        EXPECT_EQ(Lookup(map, 0.3, c.thread), expected);
    }
}

TEST(BlendModes, LinearLightBlendsDecodedChannels)
{
    const TransColour a(0.2f, 0.5f, 0.9f, 0.1f, 0.4f), b(0.8f, 0.3f, 0.1f, 0.7f, 0.2f);
    ColourBlendMap map;
    map.Set({Entry(0, a), Entry(1, b)});
    map.blendMode = 1;
    Scene scene(Gamma(2.2f));
    const TransColour out = Lookup(map, 0.25, &scene.thread);
    for (int i = 0; i < 5; ++i)
    {
        // At 0.25 the first colour has the share 0.75. For red, 0.2 and 0.8 decode to about 0.029
        // and 0.612, mix to 0.175 and encode to about 0.45, where a plain blend would give 0.35.
        const double expected = std::pow(0.75 * std::pow(a[i], 2.2) + 0.25 * std::pow(b[i], 2.2), 1.0 / 2.2);
        EXPECT_NEAR(out[i], expected, 2e-6) << "channel " << i;
    }
}

TEST(BlendModes, BlendGammaForColourWorkingGammaForTransparency)
{
    const TransColour a(0.2f, 0.5f, 0.9f, 0.1f, 0.4f), b(0.8f, 0.3f, 0.1f, 0.7f, 0.2f);
    qel_base::SharedGammaCurve working = Gamma(2.2f);
    ColourBlendMap map;
    map.Set({Entry(0, a), Entry(1, b)});
    map.blendMode = 2;
    // The transcoding curve starts from the same working gamma as the scene. With a different one
    // the trip into the blend gamma and back would not match.
    map.blendGamma = qel_base::TranscodingGammaCurve::Make(working, Gamma(2.5f));
    Scene scene(working);
    const TransColour out = Lookup(map, 0.5, &scene.thread);
    for (int i = 0; i < 3; ++i)
    {
        // Into the blend gamma: decode the working 2.2, encode 2.5.
        const double ea = std::pow(std::pow(a[i], 2.2), 1 / 2.5), eb = std::pow(std::pow(b[i], 2.2), 1 / 2.5);
        const double mixed = 0.5 * ea + 0.5 * eb;
        // For red, 0.2 and 0.8 become about 0.243 and 0.822 in the blend gamma. Their mean 0.532
        // is decoded with 2.5 and encoded with 2.2, which gives about 0.488.
        EXPECT_NEAR(out[i], std::pow(std::pow(mixed, 2.5), 1 / 2.2), 2e-6) << "channel " << i;
    }
    // Filter and transmit skip the blend gamma and are mixed in linear light, as in mode 1.
    for (int i = 3; i < 5; ++i)
        EXPECT_NEAR(out[i], std::pow(0.5 * std::pow(a[i], 2.2) + 0.5 * std::pow(b[i], 2.2), 1 / 2.2), 2e-6)
            << "channel " << i;
}

TEST(BlendModes, LuminanceModeKeepsEqualLuminance)
{
    // Two colours of the same luminance 0.297 r + 0.589 g + 0.114 b.
    const TransColour a(1.0f, 0.0f, 0.0f, 0, 0), b(0.0f, 0.297f / 0.589f, 0.0f, 0, 0);
    qel_base::SharedGammaCurve working = Gamma(2.2f);
    ColourBlendMap map;
    map.Set({Entry(0, a), Entry(1, b)});
    map.blendMode = 3;
    map.blendGamma = qel_base::TranscodingGammaCurve::Make(working, Gamma(2.5f));
    Scene scene(working);
    for (double x : {0.2, 0.5, 0.9})
    {
        const TransColour out = Lookup(map, x, &scene.thread);
        // Both ends have the luminance 0.297, so the blend must keep it at every position,
        // although mixing in the blend gamma alone would shift it.
        EXPECT_NEAR(0.297 * out.red() + 0.589 * out.green() + 0.114 * out.blue(), 0.297, 1e-6) << "x " << x;
    }

    // A result darker than 1e-10 is left unscaled.
    ColourBlendMap dark;
    dark.Set({Entry(0, kBlack), Entry(1, TransColour(0, 0, 0, 0.5f, 0))});
    dark.blendMode = 3;
    dark.blendGamma = map.blendGamma;
    // Both colours are black and differ only in filter, so the luminance is 0 and scaling by a
    // ratio of luminances would divide zero by zero.
    const TransColour out = Lookup(dark, 0.5, &scene.thread);
    EXPECT_EQ(out.red(), 0.0f);
    EXPECT_FALSE(std::isnan(out.green()));
}

TEST(ColourBlendMap, AveragesAndUvMapping)
{
    ColourBlendMap map;
    // For averages the entry values serve as weights. Their sum is 4, so the entries count 0.25
    // and 0.75, and the filter becomes 0.25 * 0.5 = 0.125.
    map.Set({Entry(1, TransColour(1, 0, 0, 0.5f, 0)), Entry(3, TransColour(0, 1, 0, 0, 1))});
    TransColour out;
    map.ComputeAverage(out, Vector3d(), nullptr, nullptr, nullptr);
    ExpectColourNear(out, TransColour(0.25f, 0.75f, 0, 0.125f, 0.75f), 1e-7);

    // A colour map has no UV lookup of its own here and answers with its first entry.
    EXPECT_TRUE(map.ComputeUVMapped(out, nullptr, nullptr, nullptr));
    EXPECT_EQ(out, TransColour(1, 0, 0, 0.5f, 0));
}

TEST(ColourBlendMap, WeightsSummingToZeroGiveNoColour)
{
    ColourBlendMap map;
    map.Set({Entry(1, kWhite), Entry(-1, TransColour(0.5f, 0.2f, 0.1f, 0.3f, 0.4f))});
    // The odd starting value shows that the result is really overwritten and not merely left
    // alone.
    TransColour out(7, 7, 7, 7, 7);
    map.ComputeAverage(out, Vector3d(), nullptr, nullptr, nullptr);
    EXPECT_EQ(out, kBlack);

    qel::PigmentBlendMap pigments(qel::PigmentBlendMapType);
    // The pigment map reaches a zero sum with weights that are all zero, the colour map above with
    // weights that cancel.
    for (float w : {0.0f, 0.0f})
    {
        qel::Pigment_Struct* p = qel::Create_Pigment();
        p->Type = qel::PLAIN_PATTERN;
        p->Colour = kWhite;
        pigments.Blend_Map_Entries.push_back({w, p});
    }
    out = TransColour(7, 7, 7, 7, 7);
    pigments.ComputeAverage(out, Vector3d(), nullptr, nullptr, nullptr);
    EXPECT_EQ(out, kBlack);
}

TEST(ColourBlendMap, PostFindsTransparentEntries)
{
    struct Case
    {
        TransColour colour;
        bool hasFilter;
    };
    const Case cases[] = {
        {TransColour(0.5f, 0.5f, 0.5f, 0.2f, 0), true},
        {TransColour(1, 0, 0, 0, 0), false},
        {TransColour(0, 0, 0, 1, 0), false}, // filter over black passes nothing
        {TransColour(0, 0, 0, 0, 0.5f), true},
    };
    for (const Case& c : cases)
    {
        ColourBlendMap map;
        // The first entry is opaque, so the flag can only come from the colour under test.
        map.Set({Entry(0, kWhite), Entry(1, c.colour)});
        bool flag = false;
        map.Post(flag);
        EXPECT_EQ(flag, c.hasFilter) << c.colour.red() << " " << c.colour.filter() << " " << c.colour.transm();
    }
}

TEST(ColourBlendMap, FilterBecomesTransmit)
{
    ColourBlendMap map;
    map.Set({Entry(0, TransColour(0.5f, 0.5f, 0.5f, 0.25f, 0.5f)), Entry(1, kWhite)});
    map.ConvertFilterToTransmit();
    // The sum comes to 0.75: the filter of 0.25 is added to the transmit of 0.5, and the opaque
    // share stays 0.25.
    EXPECT_EQ(map.Blend_Map_Entries[0].Vals, TransColour(0.5f, 0.5f, 0.5f, 0, 1.0f - (1.0f - 0.25f - 0.5f)));
    EXPECT_EQ(map.Blend_Map_Entries[1].Vals, kWhite);
}

TEST(PigmentBlendMap, BlendsEntryPigmentsAndPostsThem)
{
    auto map = qel::Create_Pigment_Blend_Map(qel::DensityBlendMapType);
    EXPECT_EQ(map->Type, qel::DensityBlendMapType);
    const TransColour colours[] = {TransColour(1, 0, 0, 0, 0), TransColour(0, 0, 1, 0, 0.5f)};
    for (int i = 0; i < 2; ++i)
    {
        qel::Pigment_Struct* p = qel::Create_Pigment();
        p->Type = qel::PLAIN_PATTERN;
        p->Colour = colours[i];
        map->Blend_Map_Entries.push_back({float(i), p});
    }
    TransColour out;
    // The red pigment has the share 0.75 and the blue one 0.25, so the transmit is 0.25 * 0.5 =
    // 0.125.
    EXPECT_TRUE(map->Compute(out, 0.25, Vector3d(), nullptr, nullptr, nullptr));
    ExpectColourNear(out, TransColour(0.75f, 0, 0.25f, 0, 0.125f), 1e-7);

    bool flag = false;
    map->Post(flag);
    // The map reports transparency as soon as one pigment has it, while the flags on the pigments
    // stay separate: the opaque red one must not be marked.
    EXPECT_TRUE(flag);
    EXPECT_NE(map->Blend_Map_Entries[0].Vals->Flags & qel::PostDoneFlag, 0);
    EXPECT_EQ(map->Blend_Map_Entries[0].Vals->Flags & qel::HasFilterFlag, 0);
    EXPECT_NE(map->Blend_Map_Entries[1].Vals->Flags & qel::HasFilterFlag, 0);
}

TEST(NormalBlendMap, PostHandsDownBumpScalingAndAverageKeepsZeroWeights)
{
    auto map = qel::Create_Normal_Blend_Map();
    EXPECT_EQ(map->Type, qel::NormalBlendMapType);
    qel::Tnormal_Struct* n = qel::Create_Tnormal();
    n->Type = qel::BUMPS_PATTERN;
    map->Blend_Map_Entries.push_back({0.0f, n});
    // The argument asks for unscaled bumps and has to reach the entry's own flags.
    map->Post(true);
    EXPECT_NE(n->Flags & qel::DontScaleBumpsFlag, 0);
    EXPECT_NE(n->Flags & qel::PostDoneFlag, 0);

    // Null entry normals perturb nothing, so only the weights matter here.
    qel::NormalBlendMap zero;
    zero.Blend_Map_Entries.push_back({1.0f, nullptr});
    zero.Blend_Map_Entries.push_back({-1.0f, nullptr});
    Vector3d normal(0, 0.6, 0.8);
    // The weights 1 and -1 cancel. Dividing by their sum would spoil the normal, so it must come
    // back exactly as it was.
    zero.ComputeAverage(Vector3d(), normal, nullptr, nullptr, nullptr);
    EXPECT_EQ(normal, Vector3d(0, 0.6, 0.8));

    qel::NormalBlendMap weighted;
    weighted.Blend_Map_Entries.push_back({1.0f, nullptr});
    weighted.Blend_Map_Entries.push_back({3.0f, nullptr});
    weighted.ComputeAverage(Vector3d(), normal, nullptr, nullptr, nullptr);
    // The sum of 1 and 3 times the same normal is divided by 4 again, so only rounding may
    // separate the result from the start.
    EXPECT_NEAR(normal[1], 0.6, 1e-15);
    EXPECT_NEAR(normal[2], 0.8, 1e-15);
}

TEST(SlopeBlendMap, HermiteBetweenEntries)
{
    // Without a map the position itself is the height.
    EXPECT_EQ(qel::Slope_Map_Value(0.37, nullptr), 0.37);

    qel::SlopeBlendMap map;
    // Each entry holds a height and a slope. Rising from 0 to 1 with slope 1 at both ends gives a
    // straight line, so 0.5 maps to 0.5, and positions outside take the end heights.
    map.Set({{0.0f, qel::Vector2d(0, 1)}, {1.0f, qel::Vector2d(1, 1)}});
    EXPECT_NEAR(qel::Slope_Map_Value(0.5, &map), 0.5, 1e-15);
    EXPECT_EQ(qel::Slope_Map_Value(-0.5, &map), 0.0);
    EXPECT_EQ(qel::Slope_Map_Value(2.0, &map), 1.0);

    // A hump: heights 0, slopes 1 and -1; at t = 0.5 the cubic gives 0.25.
    map.Set({{0.0f, qel::Vector2d(0, 1)}, {1.0f, qel::Vector2d(0, -1)}});
    // At the middle the slope terms weigh 0.125 and -0.125, so slopes of 1 and -1 add up to 0.25
    // while the heights add nothing.
    EXPECT_NEAR(qel::Slope_Map_Value(0.5, &map), 0.25, 1e-15);
}

TEST(BlendMapKinds, TypesAndNames)
{
    // The type numbers are compared as plain integers, so reordering the kinds makes this test
    // fail.
    EXPECT_EQ(qel::Create_Texture_Blend_Map()->Type, 4);
    EXPECT_EQ(qel::Create_Colour_Blend_Map()->Type, 5);
    EXPECT_EQ(qel::Create_Slope_Blend_Map()->Type, 6);
    EXPECT_EQ(qel::Create_Pigment_Blend_Map(qel::PigmentBlendMapType)->Type, 0);
    EXPECT_STREQ(qel::Blend_Map_Kind_Name(qel::DensityBlendMapType), "density_map");
    EXPECT_STREQ(qel::Blend_Map_Kind_Name(2), "unknown");
}
