// The noise, turbulence and wave-source patterns: the generator each one
// uses, the octave sums of wrinkles and granite, marble, wood and agate with
// and without their turbulence, and the waves and ripples sums.
#include "core/material/pattern_noise.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/blendmap.h"
#include "core/material/noise.h"
#include "core/material/warp.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

using qel::Vector3d;

namespace
{

class NoisePatterns : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The noise functions, called by the patterns
    // and by the expected values alike, depend on these tables.
    static void SetUpTestSuite() { qel::Initialise_Noise_Tables(); }

    NoisePatterns() : scene(std::make_shared<qel::SceneData>()), thread(scene) {}

    // Evaluates with the fixture's thread, through which a pattern reaches the scene's noise
    // generator and the wave sources. There is no hit or ray, as these patterns need neither.
    double Raw(const qel::ContinuousPattern& pattern, const Vector3d& point)
    {
        return pattern.EvaluateRaw(point, nullptr, nullptr, &thread);
    }

    // Declared before the thread that is built from it. Tests change the generator through this
    // pointer after the thread exists, and the patterns see the new value.
    std::shared_ptr<qel::SceneData> scene;
    qel::TraceThreadData thread;
};

// The points mix signs, sizes and fractions, so that an error which shows just for negative or for
// large coordinates is not missed.
const Vector3d kPoints[] = {Vector3d(0.3, 1.7, -2.2), Vector3d(-11.5, 0.01, 4.75), Vector3d(123.4, -56.7, 8.9)};

/// A classic turbulence of the given amounts with the default octaves,
/// lambda and omega, appended to the pattern's warps.
const qel::ClassicTurbulence& AddTurbulence(qel::BasicPattern& pattern, const Vector3d& amount)
{
    // The flag has to agree with the pattern's class: it tells whether the pattern applies the
    // turbulence itself. The pattern owns the object from here on, so the returned reference is
    // good while the pattern and its warps last.
    auto* turbulence = new qel::ClassicTurbulence(pattern.HandlesOwnTurbulence());
    turbulence->turbulence = amount;
    pattern.warps.emplace_back(turbulence);
    return *turbulence;
}

} // namespace

TEST_F(NoisePatterns, PlainNoiseUsesThePatternsGeneratorOrTheScenes)
{
    // No generator is set, so this pattern follows the scene. The other three keep their own
    // number while the loop below changes the scene's, which separates the two sources.
    const qel::BozoPattern bozo;
    qel::BumpsPattern bumps;
    bumps.noiseGenerator = 1;
    qel::SpottedPattern spotted;
    spotted.noiseGenerator = 3;
    qel::DentsPattern dents;
    dents.noiseGenerator = 2;

    for (int sceneGenerator = 1; sceneGenerator <= 3; ++sceneGenerator)
    {
        scene->NoiseGenerator = sceneGenerator;
        for (const Vector3d& p : kPoints)
        {
            EXPECT_EQ(Raw(bozo, p), qel::Noise(p, sceneGenerator));
            EXPECT_EQ(Raw(bumps, p), qel::Noise(p, 1));
            EXPECT_EQ(Raw(spotted, p), qel::Noise(p, 3));
            // Dents is the cube of the noise, so a sample of 0.5 gives 0.125.
            EXPECT_DOUBLE_EQ(Raw(dents, p), std::pow(qel::Noise(p, 2), 3.0));
        }
    }
}

TEST_F(NoisePatterns, WrinklesAndGraniteSumTheirOctaves)
{
    // Generators above 1 rescale each wrinkles sample to 2n - 0.5 clamped to
    // [0, 1], and fold granite's samples about 0.5 as |1 - 2n| capped at 0.5.
    auto rescaled = [](double n, int g) { return g <= 1 ? n : std::min(1.0, std::max(0.0, 2.0 * n - 0.5)); };
    for (int g = 1; g <= 3; ++g)
    {
        qel::WrinklesPattern wrinkles;
        wrinkles.noiseGenerator = std::uint8_t(g);
        qel::GranitePattern granite;
        granite.noiseGenerator = std::uint8_t(g);
        for (const Vector3d& p : kPoints)
        {
            double wrinklesSum = 0.0;
            for (int octave = 0; octave < 10; ++octave)
            {
                // An exact power of two, used both to scale the point and to divide the sample.
                // Each octave has twice the frequency and half the weight of the one before.
                const double scale = std::ldexp(1.0, octave);
                wrinklesSum += rescaled(qel::Noise(scale * p, g), g) / scale;
            }
            // The ten weights 1, 1/2, 1/4 and so on add up to just under 2, so halving the sum
            // keeps the result within 0..1. The small tolerance allows for additions done in
            // another order.
            EXPECT_NEAR(Raw(wrinkles, p), wrinklesSum / 2.0, 1e-14) << "generator " << g;

            double graniteSum = 0.0;
            for (int octave = 0; octave < 6; ++octave)
            {
                const double scale = std::ldexp(1.0, octave);
                const double n = qel::Noise((4.0 * scale) * p, g);
                // A sample of 0.2 gives 0.3 with generator 1. With a higher generator it gives |1
                // - 0.4| = 0.6, which the cap lowers to 0.5.
                graniteSum += (g > 1 ? std::min(std::fabs(1.0 - 2.0 * n), 0.5) : std::fabs(0.5 - n)) / scale;
            }
            EXPECT_NEAR(Raw(granite, p), graniteSum, 1e-14) << "generator " << g;
        }
    }
}

TEST_F(NoisePatterns, MarbleAndWoodWithoutTurbulence)
{
    const qel::MarblePattern marble;
    // The raw value is x itself, not reduced to its fraction. The repeat along x comes later, in
    // Evaluate.
    EXPECT_EQ(Raw(marble, Vector3d(2.75, 9, -3)), 2.75);
    // The default ramp of frequency 1 repeats it every unit along x.
    EXPECT_NEAR(marble.Evaluate(Vector3d(2.75, 9, -3), nullptr, nullptr, &thread),
                marble.Evaluate(Vector3d(0.75, 1, 1), nullptr, nullptr, &thread), 1e-4);

    const qel::WoodPattern wood;
    // The distance from the z axis: 3 and 4 give 5, and neither z nor the signs of x and y matter.
    EXPECT_EQ(Raw(wood, Vector3d(3, 4, 17)), 5.0);
    EXPECT_EQ(Raw(wood, Vector3d(-3, 4, -17)), 5.0);
}

TEST_F(NoisePatterns, MarbleAndWoodApplyTheirOwnTurbulence)
{
    scene->NoiseGenerator = 2;
    qel::MarblePattern marble;
    // The y and z amounts are large on purpose. Marble uses the x amount alone, so any use of the
    // other two would move the result far from the expected value.
    const qel::ClassicTurbulence& marbleTurbulence = AddTurbulence(marble, Vector3d(0.7, 5, 5));
    EXPECT_TRUE(marble.HandlesOwnTurbulence());
    EXPECT_TRUE(marbleTurbulence.handledByPattern);

    qel::WoodPattern wood;
    const qel::ClassicTurbulence& woodTurbulence = AddTurbulence(wood, Vector3d(0.2, 0.3, 9));
    EXPECT_TRUE(wood.HandlesOwnTurbulence());

    for (const Vector3d& p : kPoints)
    {
        EXPECT_DOUBLE_EQ(Raw(marble, p), p.x() + qel::Scalar_Turbulence(p, marbleTurbulence, 2) * 0.7);

        Vector3d t;
        qel::Vector_Turbulence(t, p, woodTurbulence);
        // The amount scales the argument of the sine and not the shift it gives, so each
        // coordinate moves by at most 1 however large the amount is. The turbulence vector is
        // added before the scaling, and the z amount of 9 has no part in the result.
        const double x = p.x() + qel::Sine_Wave((p.x() + t.x()) * 0.2);
        const double y = p.y() + qel::Sine_Wave((p.y() + t.y()) * 0.3);
        EXPECT_DOUBLE_EQ(Raw(wood, p), std::sqrt(x * x + y * y));
    }
}

TEST_F(NoisePatterns, AgateBands)
{
    qel::AgatePattern agate;
    EXPECT_EQ(agate.agateTurbScale, 1.0f);
    // Without turbulence the bands follow the sine of 1.1 z: 1 at its
    // maximum, 0 at its minimum.
    EXPECT_NEAR(Raw(agate, Vector3d(4, 5, 0.25 / 1.1)), 1.0, 1e-12);
    // At z = 0.75 / 1.1 the argument is 0.75 of a period, where the sine is -1 and (-1 + 1) / 2 =
    // 0. At z = 0 the sine is 0, so the next line expects 0.5 to the power 0.77.
    EXPECT_NEAR(Raw(agate, Vector3d(4, 5, 0.75 / 1.1)), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(Raw(agate, Vector3d(4, 5, 0)), std::pow(0.5, 0.77));

    scene->NoiseGenerator = 3;
    const qel::ClassicTurbulence& turbulence = AddTurbulence(agate, Vector3d(1, 1, 1));
    // Changed just after the default of 1 has been checked and used. The scale multiplies the
    // turbulence inside the sine, so it shifts the bands and leaves their range at 0..1.
    agate.agateTurbScale = 0.5f;
    for (const Vector3d& p : kPoints)
    {
        const double v =
            (qel::Sine_Wave(1.1 * p.z() + 1.3 * 0.5 * qel::Scalar_Turbulence(p, turbulence, 3)) + 1.0) * 0.5;
        EXPECT_DOUBLE_EQ(Raw(agate, p), std::pow(v, 0.77));
        EXPECT_GE(Raw(agate, p), 0.0);
        EXPECT_LE(Raw(agate, p), 1.0);
    }
}

TEST_F(NoisePatterns, WavesAndRipplesAroundTheSources)
{
    // Replaces the thread's sources with a single one at the origin, so r is simply the length of
    // the point. The two lists run in parallel and need the same length, as entry i of one belongs
    // to entry i of the other.
    thread.waveSources = {Vector3d(0, 0, 0)};
    thread.waveFrequencies = {0.5};

    qel::WavesPattern waves;
    qel::RipplesPattern ripples;
    struct Case
    {
        Vector3d point;
        float frequency, phase;
        double waves, ripples;
    };
    // Waves takes the sine of r × source frequency × pattern frequency + phase and divides it by
    // the source frequency. Ripples leaves the source frequency out. At r = 0.125 with pattern
    // frequency 2, waves has 0.125 × 0.5 × 2 = 0.125, while ripples has 0.25 and so reaches its
    // crest.
    const Case cases[] = {
        // r = 0.5: waves' sine of 0.25 over the source frequency 0.5 is 2.
        {Vector3d(0.5, 0, 0), 1.0f, 0.0f, (2.0 + 2.5) * 0.2, (qel::Sine_Wave(0.5) + 1.0) * 0.5},
        // r = 0.25 puts ripples on the crest.
        {Vector3d(0, 0.25, 0), 1.0f, 0.0f, (qel::Sine_Wave(0.125) / 0.5 + 2.5) * 0.2, 1.0},
        // At the source r is taken as 1.
        {Vector3d(0, 0, 0), 1.0f, 0.0f, (qel::Sine_Wave(0.5) / 0.5 + 2.5) * 0.2, (qel::Sine_Wave(1.0) + 1.0) * 0.5},
        // The pattern's own frequency and phase enter the sum.
        {Vector3d(0, 0, 0.125), 2.0f, 0.0f, (qel::Sine_Wave(0.125) / 0.5 + 2.5) * 0.2, 1.0},
        {Vector3d(0, 0, 0.5), 1.0f, 0.25f, (qel::Sine_Wave(0.5) / 0.5 + 2.5) * 0.2, (qel::Sine_Wave(0.75) + 1.0) * 0.5},
    };
    for (const Case& c : cases)
    {
        waves.waveFrequency = ripples.waveFrequency = c.frequency;
        waves.wavePhase = ripples.wavePhase = c.phase;
        EXPECT_NEAR(Raw(waves, c.point), c.waves, 1e-12) << c.point[0] << " " << c.point[1] << " " << c.point[2];
        EXPECT_NEAR(Raw(ripples, c.point), c.ripples, 1e-12) << c.point[0] << " " << c.point[1] << " " << c.point[2];
    }

    // Several sources give the mean of their waves.
    thread.waveSources = {Vector3d(0, 0, 0), Vector3d(0, 0, 1)};
    thread.waveFrequencies = {0.5, 1.0};
    waves.waveFrequency = ripples.waveFrequency = 1.0f;
    waves.wavePhase = ripples.wavePhase = 0.0f;
    // This point is 0.25 from the first source and 0.75 from the second. For ripples the sines are
    // 1 and -1, their mean is 0 and the result is 0.5. For waves the first sine is doubled by its
    // source frequency of 0.5 before the mean is taken.
    const Vector3d p(0, 0, 0.25);
    EXPECT_NEAR(Raw(waves, p), ((qel::Sine_Wave(0.125) / 0.5 + qel::Sine_Wave(0.75)) / 2.0 + 2.5) * 0.2, 1e-12);
    EXPECT_NEAR(Raw(ripples, p), ((1.0 + qel::Sine_Wave(0.75)) / 2.0 + 1.0) * 0.5, 1e-12);
}

TEST_F(NoisePatterns, ClassAnswers)
{
    using Map = qel::BuiltinColourMap;
    struct Answer
    {
        std::shared_ptr<qel::BasicPattern> pattern;
        Map map;
        bool ownTurbulence;
    };
    // Marble and wood are the two that claim their turbulence. Agate answers false, although its
    // raw value also reads a turbulence from its warps.
    const Answer answers[] = {
        {std::make_shared<qel::BozoPattern>(), Map::Bozo, false},
        {std::make_shared<qel::BumpsPattern>(), Map::Generic, false},
        {std::make_shared<qel::SpottedPattern>(), Map::Generic, false},
        {std::make_shared<qel::DentsPattern>(), Map::Generic, false},
        {std::make_shared<qel::WrinklesPattern>(), Map::Generic, false},
        {std::make_shared<qel::GranitePattern>(), Map::Generic, false},
        {std::make_shared<qel::MarblePattern>(), Map::Marble, true},
        {std::make_shared<qel::WoodPattern>(), Map::Wood, true},
        {std::make_shared<qel::AgatePattern>(), Map::Agate, false},
        {std::make_shared<qel::WavesPattern>(), Map::Generic, false},
        {std::make_shared<qel::RipplesPattern>(), Map::Generic, false},
    };
    for (const Answer& a : answers)
    {
        EXPECT_EQ(a.pattern->GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(a.map))
            << qel::Builtin_Colour_Map_Name(a.map);
        EXPECT_EQ(a.pattern->HandlesOwnTurbulence(), a.ownTurbulence) << qel::Builtin_Colour_Map_Name(a.map);
        // Zero entries mark a continuous pattern, in contrast to one that chooses between a fixed
        // number of entries.
        EXPECT_EQ(a.pattern->GetDiscreteEntryCount(), 0u);
    }
}
