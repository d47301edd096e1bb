// The pattern model: wave shaping of continuous patterns, the constant
// answers of the classes, pattern heads (copy, transform, noise generator),
// the built-in colour maps and the random double table.
#include "core/material/pattern.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/material/blendmap.h"
#include "core/math/randomsequence.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

using qel::BuiltinColourMap;
using qel::ContinuousPattern;
using qel::Vector3d;

namespace
{

/// A continuous pattern whose raw value is given.
class FixedPattern final : public ContinuousPattern
{
public:
    explicit FixedPattern(double raw) : mRaw(raw) {}
    // CloneAs is handed the derived object, so mRaw travels with the copy; the head copy test
    // relies on this when its copy evaluates to 0.4.
    qel::PatternPtr Clone() const override { return CloneAs(*this); }
    // Ignores all its arguments, so the tests can pass null for the intersection, the ray and the
    // thread data, and any point at all.
    double EvaluateRaw(const Vector3d&, const qel::Intersection*, const qel::Ray*, qel::TraceThreadData*) const override
    {
        return mRaw;
    }

private:
    double mRaw;
};

// Runs one raw value through Evaluate, so the result depends on that value and the four wave
// fields alone. With RampWave the default arguments leave a raw value in [0, 1] as it is.
double Shaped(double raw, std::uint8_t wave, float frequency = 1.0f, float phase = 0.0f, float exponent = 1.0f)
{
    FixedPattern p(raw);
    p.waveType = wave;
    p.waveFrequency = frequency;
    p.wavePhase = phase;
    p.waveExponent = exponent;
    return p.Evaluate(Vector3d(), nullptr, nullptr, nullptr);
}

struct WaveCase
{
    double raw;
    std::uint8_t wave;
    float frequency;
    float phase;
    float exponent;
    double expected;
};

} // namespace

TEST(ContinuousPattern, WaveShapingGivesKnownValues)
{
    const double pi = 3.141592653589793;
    // With frequency 2 and phase 0.25 the ramp gives 0.25 * 2 + 0.25 = 0.75. The raw value -0.25
    // folds up by one to 0.75, while 3.5 passes unchanged, so a zero frequency doesn't limit the
    // result to 1. The triangle is symmetric about the middle and gives 0.5 at both 0.25 and 0.75.
    // The cubic row comes to 2.5 * 0.0625 = 0.15625.
    const WaveCase cases[] = {
        // A raw 1 stays 1: the divisor is 1.00001.
        {1.0, ContinuousPattern::RampWave, 1.0f, 0.0f, 1.0f, 1.0},
        {1.00002, ContinuousPattern::RampWave, 1.0f, 0.0f, 1.0f, std::fmod(1.00002, 1.00001)},
        // Frequency 0 skips the wrap; negatives are still folded.
        {-0.25, ContinuousPattern::RampWave, 0.0f, 0.0f, 1.0f, 0.75},
        {3.5, ContinuousPattern::RampWave, 0.0f, 0.0f, 1.0f, 3.5},
        {0.25, ContinuousPattern::RampWave, 2.0f, 0.25f, 1.0f, 0.75},
        {0.125, ContinuousPattern::SineWave, 1.0f, 0.0f, 1.0f, (std::sin(2.0 * pi * 0.125) + 1.0) * 0.5},
        {0.25, ContinuousPattern::TriangleWave, 1.0f, 0.0f, 1.0f, 0.5},
        {0.75, ContinuousPattern::TriangleWave, 1.0f, 0.0f, 1.0f, 0.5},
        {0.5, ContinuousPattern::ScallopWave, 1.0f, 0.0f, 1.0f, std::fabs(std::sin(2.0 * pi * 0.25))},
        {0.25, ContinuousPattern::CubicWave, 1.0f, 0.0f, 1.0f, (3.0 - 0.5) * 0.0625},
        {0.5, ContinuousPattern::PolyWave, 1.0f, 0.0f, 2.0f, 0.25},
    };
    for (const WaveCase& c : cases)
    {
        // The wave type is a std::uint8_t, which a stream prints as a character, so it is cast to
        // int to show as a number.
        SCOPED_TRACE(testing::Message() << "raw " << c.raw << " wave " << int(c.wave) << " frequency " << c.frequency);
        EXPECT_NEAR(Shaped(c.raw, c.wave, c.frequency, c.phase, c.exponent), c.expected, 1e-12);
    }
}

TEST(ContinuousPattern, NanFrequencyCountsAsNotZero)
{
    // NaN differs from 0, so the wrap isn't skipped and NaN spreads through the arithmetic into
    // the result. A check such as frequency > 0 would take the skip path instead and return 0.5.
    EXPECT_TRUE(std::isnan(Shaped(0.5, ContinuousPattern::RampWave, std::numeric_limits<float>::quiet_NaN())));
}

TEST(ContinuousPattern, UnknownWaveTypeThrows)
{
    try
    {
        // The value 6 belongs to no wave type. If Evaluate returned normally, the next line would
        // fail the test, so a silent fallback to some wave can't pass.
        Shaped(0.5, 6);
        FAIL() << "no exception";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Unknown Wave Type.");
        EXPECT_STREQ(e.function(), "qel::ContinuousPattern::Evaluate");
    }
}

TEST(PatternClasses, ConstantAnswers)
{
    qel::PlainPattern plain;
    EXPECT_EQ(plain.GetDiscreteEntryCount(), 1u);
    EXPECT_TRUE(plain.HandlesOwnTurbulence());
    EXPECT_EQ(plain.Evaluate(Vector3d(3, 4, 5), nullptr, nullptr, nullptr), 0.0);

    FixedPattern continuous(0.5);
    EXPECT_EQ(continuous.GetDiscreteEntryCount(), 0u);
    EXPECT_FALSE(continuous.HandlesOwnTurbulence());
    EXPECT_EQ(continuous.GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(BuiltinColourMap::Generic));

    qel::FacetsPattern facets;
    EXPECT_EQ(facets.facetsSize, 0.1);
    EXPECT_EQ(facets.facetsCoords, 0.0);
    EXPECT_EQ(facets.facetsMetric, 2.0);
    // The settings have defaults, yet evaluating this pattern throws, so code must not ask it for
    // a value the way it asks other patterns.
    EXPECT_THROW(facets.Evaluate(Vector3d(), nullptr, nullptr, nullptr), qel_base::Exception);
}

TEST(PatternClasses, DefaultsOfContinuousPatterns)
{
    FixedPattern p(0.0);
    // 0 means no generator of its own: Get_Pattern_Noise_Generator then takes the one of the
    // scene.
    EXPECT_EQ(p.noiseGenerator, 0);
    EXPECT_TRUE(p.warps.empty());
    EXPECT_EQ(p.waveType, ContinuousPattern::RampWave);
    EXPECT_EQ(p.waveFrequency, 1.0f);
    EXPECT_EQ(p.wavePhase, 0.0f);
    EXPECT_EQ(p.waveExponent, 1.0f);
}

TEST(PatternClasses, CloneCopiesFieldsAndOwnsDistinctWarps)
{
    // Every field below gets a value other than its default, since a field left out of the copy
    // would otherwise match by chance.
    auto source = std::make_shared<FixedPattern>(0.3);
    source->noiseGenerator = 3;
    source->waveType = ContinuousPattern::SineWave;
    source->waveFrequency = 2.0f;
    source->wavePhase = 0.1f;
    source->waveExponent = 4.0f;
    source->warps.push_back(std::unique_ptr<qel::GenericWarp>(new qel::TransformWarp()));
    source->warps.push_back(std::unique_ptr<qel::GenericWarp>(new qel::TurbulenceWarp()));

    qel::PatternPtr clonePtr = source->Clone();
    auto& clone = dynamic_cast<FixedPattern&>(*clonePtr);
    EXPECT_EQ(clone.noiseGenerator, 3);
    EXPECT_EQ(clone.waveType, ContinuousPattern::SineWave);
    EXPECT_EQ(clone.waveFrequency, 2.0f);
    EXPECT_EQ(clone.wavePhase, 0.1f);
    EXPECT_EQ(clone.waveExponent, 4.0f);
    ASSERT_EQ(clone.warps.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        // Each list owns its warps through unique_ptr, so a clone has to create new ones. The two
        // kinds differ, so comparing by index also checks that their order is kept.
        EXPECT_NE(clone.warps[i].get(), source->warps[i].get());
        EXPECT_EQ(clone.warps[i]->Kind(), source->warps[i]->Kind());
    }

    // Destroying the clone first shows that the source doesn't depend on it: a shared warp would
    // already be gone when its kind is read below.
    clonePtr.reset();
    ASSERT_EQ(source->warps.size(), 2u);
    EXPECT_EQ(source->warps[1]->Kind(), qel::WarpKind::Turbulence);
}

TEST(PatternHead, InitAndCopy)
{
    qel::Pattern_Struct head;
    // Stale values go in first, so the zeros expected afterwards can only come from the reset in
    // Init_Pattern_Fields.
    head.Type = qel::MARBLE_PATTERN;
    head.Flags = qel::PostDoneFlag;
    qel::Init_Pattern_Fields(head);
    EXPECT_EQ(head.Type, 0);
    EXPECT_EQ(head.Flags, 0);
    ASSERT_NE(head.pattern, nullptr);
    EXPECT_NE(dynamic_cast<qel::PlainPattern*>(head.pattern.get()), nullptr);

    head.Type = qel::GENERIC_PATTERN;
    head.Flags = qel::HasFilterFlag | qel::DontScaleBumpsFlag;
    head.pattern = std::make_shared<FixedPattern>(0.4);
    qel::Pattern_Struct copy;
    qel::Copy_Pattern_Fields(copy, head);
    EXPECT_EQ(copy.Type, qel::GENERIC_PATTERN);
    EXPECT_EQ(copy.Flags, qel::HasFilterFlag | qel::DontScaleBumpsFlag);
    ASSERT_NE(copy.pattern, nullptr);
    EXPECT_NE(copy.pattern, head.pattern);
    EXPECT_EQ(copy.pattern->Evaluate(Vector3d(), nullptr, nullptr, nullptr), 0.4);

    // The destination still holds the pattern from the previous copy. Copying a head without a
    // pattern must clear it, not leave the old one in place.
    qel::Pattern_Struct empty;
    qel::Copy_Pattern_Fields(copy, empty);
    EXPECT_EQ(copy.pattern, nullptr);
}

TEST(PatternHead, TransformComposesIntoTrailingTransformWarp)
{
    qel::Pattern_Struct head;
    qel::Init_Pattern_Fields(head);
    qel::Translate_Pattern(head, Vector3d(1, 2, 3));
    qel::Scale_Pattern(head, Vector3d(2, 2, 2));
    // Both transformations merge into the one transform warp at the end of the list, so a run of
    // them doesn't make the list longer.
    ASSERT_EQ(head.pattern->warps.size(), 1u);

    // Points go through the inverse: undo the scale, then the translation.
    Vector3d p;
    // (4, 6, 8) halves to (2, 3, 4), and taking off (1, 2, 3) leaves (1, 1, 1). Undoing the two in
    // the opposite order would give (1.5, 2, 2.5).
    qel::Warp_Point(p, Vector3d(4, 6, 8), head.pattern->warps);
    EXPECT_NEAR(p[0], 1.0, 1e-12);
    EXPECT_NEAR(p[1], 1.0, 1e-12);
    EXPECT_NEAR(p[2], 1.0, 1e-12);

    // A turbulence warp last: the next transformation gets a warp of its own.
    head.pattern->warps.push_back(std::unique_ptr<qel::GenericWarp>(new qel::TurbulenceWarp()));
    qel::Translate_Pattern(head, Vector3d(1, 0, 0));
    // The list now reads transform, turbulence, transform. Merging the new translation into the
    // first warp would move it to the other side of the turbulence and change the pattern.
    ASSERT_EQ(head.pattern->warps.size(), 3u);
    EXPECT_EQ(head.pattern->warps[2]->Kind(), qel::WarpKind::Transform);

    qel::Pattern_Struct none;
    qel::Translate_Pattern(none, Vector3d(1, 0, 0));
    EXPECT_EQ(none.pattern, nullptr);
}

TEST(PatternHead, ClassicTurbulenceIsFoundOnlyFirst)
{
    qel::WarpList warps;
    EXPECT_EQ(qel::Search_Classic_Turbulence(warps), nullptr);
    warps.push_back(std::unique_ptr<qel::GenericWarp>(new qel::TransformWarp()));
    warps.push_back(std::unique_ptr<qel::GenericWarp>(new qel::ClassicTurbulence(false)));
    // The list does contain a classic turbulence here, but behind a transform warp, and only the
    // front place counts.
    EXPECT_EQ(qel::Search_Classic_Turbulence(warps), nullptr);
    warps.erase(warps.begin());
    EXPECT_EQ(qel::Search_Classic_Turbulence(warps), warps.front().get());
}

TEST(PatternHead, NoiseGeneratorFallsBackToTheScene)
{
    auto scene = std::make_shared<qel::SceneData>();
    scene->NoiseGenerator = 3;
    qel::TraceThreadData thread(scene);
    FixedPattern p(0.0);
    EXPECT_EQ(qel::Get_Pattern_Noise_Generator(p, &thread), 3u);
    p.noiseGenerator = 1;
    EXPECT_EQ(qel::Get_Pattern_Noise_Generator(p, &thread), 1u);
}

TEST(PatternTypes, TableNamesCodes)
{
    EXPECT_EQ(qel::NO_PATTERN, 0);
    EXPECT_EQ(qel::FACETS_PATTERN, 10);
    EXPECT_EQ(qel::OBJECT_PATTERN, 13);
    EXPECT_EQ(qel::MAGNET2J_PATTERN, 30);
    EXPECT_EQ(qel::GENERIC_PATTERN, 36);
    EXPECT_STREQ(qel::Pattern_Type_Name(qel::CRACKLE_PATTERN), "crackle");
    EXPECT_STREQ(qel::Pattern_Type_Name(37), "unknown");
}

namespace
{

struct MapCase
{
    BuiltinColourMap which;
    std::vector<std::vector<float>> entries; // value, red, green, blue
};

} // namespace

TEST(BuiltinColourMaps, HoldTheirEntries)
{
    // Two neighbouring entries with the same value make a hard edge: in Bozo the colour jumps from
    // white to green at 0.4. Their order therefore matters, and the loop below compares entry by
    // entry.
    const MapCase cases[] = {
        {BuiltinColourMap::Generic, {{0, 0, 0, 0}, {1, 1, 1, 1}}},
        {BuiltinColourMap::Agate,
         {{0, 1, 1, 1},
          {0.5f, 0.95f, 0.75f, 0.5f},
          {0.5f, 0.9f, 0.7f, 0.5f},
          {0.6f, 0.9f, 0.7f, 0.4f},
          {0.6f, 1, 0.7f, 0.4f},
          {1, 0.6f, 0.3f, 0}}},
        {BuiltinColourMap::Bozo,
         {{0.4f, 1, 1, 1}, {0.4f, 0, 1, 0}, {0.6f, 0, 1, 0}, {0.6f, 0, 0, 1}, {0.8f, 0, 0, 1}, {0.8f, 1, 0, 0}}},
        {BuiltinColourMap::Brick, {{0, 0.5f, 0.5f, 0.5f}, {1, 0.6f, 0.15f, 0.15f}}},
        {BuiltinColourMap::Checker, {{0, 0, 0, 1}, {1, 0, 1, 0}}},
        {BuiltinColourMap::Cubic, {{0, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}, {1, 1, 1, 0}, {1, 0, 1, 1}, {2, 1, 0, 1}}},
        {BuiltinColourMap::Hexagon, {{0, 0, 0, 1}, {1, 0, 1, 0}, {2, 1, 0, 0}}},
        {BuiltinColourMap::Mandel,
         {{0.001f, 0, 0, 0}, {0.001f, 0, 1, 1}, {0.012f, 1, 1, 0}, {0.015f, 1, 0, 1}, {0.1f, 0, 1, 1}}},
        {BuiltinColourMap::Marble, {{0, 0.9f, 0.8f, 0.8f}, {0.9f, 0.9f, 0.08f, 0.08f}, {0.9f, 0, 0, 0}}},
        {BuiltinColourMap::Radial, {{0, 0, 1, 1}, {0.333f, 1, 1, 0}, {0.666f, 1, 0, 1}, {1, 0, 1, 1}}},
        {BuiltinColourMap::Square, {{0, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}, {1, 1, 1, 0}}},
        {BuiltinColourMap::Triangular,
         {{0, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}, {1, 1, 1, 0}, {1, 0, 1, 1}, {2, 1, 0, 1}}},
        {BuiltinColourMap::Wood, {{0.6f, 0.666f, 0.312f, 0.2f}, {0.6f, 0.4f, 0.1333f, 0.066f}}},
    };
    // Ties the table to the enumeration: adding a built-in map without adding its row here fails
    // the test.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), std::size_t(BuiltinColourMap::Count));
    for (const MapCase& c : cases)
    {
        SCOPED_TRACE(qel::Builtin_Colour_Map_Name(c.which));
        qel::ColourBlendMapPtr map = qel::Get_Builtin_Colour_Map(c.which);
        ASSERT_NE(map, nullptr);
        // A second request must return the same map object, so its holders share it and a change
        // made through one would show in all.
        EXPECT_EQ(map, qel::Get_Builtin_Colour_Map(c.which));
        EXPECT_EQ(map->Type, qel::ColourBlendMapType);
        EXPECT_EQ(map->blendMode, 0);
        EXPECT_EQ(map->blendGamma, nullptr);
        ASSERT_EQ(map->Blend_Map_Entries.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i)
        {
            const auto& e = map->Blend_Map_Entries[i];
            EXPECT_EQ(e.value, c.entries[i][0]);
            EXPECT_EQ(e.Vals, qel_base::TransColour(c.entries[i][1], c.entries[i][2], c.entries[i][3], 0, 0));
        }
    }
}

TEST(NoiseRandomDoubles, AreTheSeededTable)
{
    ASSERT_EQ(qel::Noise_Random_Doubles().size(), qel::kNoiseRandomDoubleCount);
    // Building a table of the same range and length again must give identical doubles, so both
    // have to start from the same random state.
    EXPECT_EQ(qel::Noise_Random_Doubles(), qel::RandomDoubleTable(0.0, 1.0, qel::kNoiseRandomDoubleCount));
}
