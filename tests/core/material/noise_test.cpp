// Noise tables, the three noise generators, vector noise, turbulence, the
// wave shapers and the per-thread wave sources.
#include "core/material/noise.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/warp.h"

using qel::Vector3d;

namespace
{

// Checks the noise tables first and then the functions that read them, mostly against values
// worked out again inside the tests. The base fixture initialises the tables once per suite,
// before the suite's first test, and the derived fixtures inherit that step; the wave-shaper tests
// run without it. One helper repeats the hash walk for the origin, so a lattice point's noise can
// be predicted from the value table, and another supplies repeatable points for the range test.
// Turbulence is rebuilt octave by octave from plain noise calls, and wave directions from vector
// noise.
class NoiseTables : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { qel::Initialise_Noise_Tables(); }
};

// Adds nothing to the base fixture: the separate type gives these tests a suite name of their own
// while they still inherit the table set-up.
class SolidNoise : public NoiseTables
{
};

class Turbulence : public NoiseTables
{
};

class WaveSources : public NoiseTables
{
};

/// The lattice noise's value-table entry (2j) of the cell corner at the
/// lattice point (0, 0, 0): all its cell indices are 1808.
std::uint32_t OriginEntry()
{
    const std::uint16_t* t = qel::NoiseHashTable;
    // The hash is chained: the first look-up mixes two of the cell indices, and the next line
    // mixes in the third. The low 8 bits choose one of 256 pairs, and doubling turns the pair
    // number into an even table index from 0 to 510.
    const std::uint32_t h00 = t[t[1808] ^ 1808];
    return 2u * (t[1808u ^ h00] & 255u);
}

/// Points spread over positive and negative cells, from a fixed seed.
std::vector<Vector3d> SamplePoints(std::size_t count)
{
    // The engine is built anew on each call, so equal counts give equal points and every generator
    // in the range test meets the same set.
    std::mt19937 engine(20240611u);
    std::uniform_real_distribution<double> coordinate(-300.0, 300.0);
    std::vector<Vector3d> points;
    for (std::size_t i = 0; i < count; ++i)
        points.emplace_back(coordinate(engine), coordinate(engine), coordinate(engine));
    return points;
}

} // namespace

TEST_F(NoiseTables, BeginWithTheirSeededEntries)
{
    const std::uint16_t* t = qel::NoiseHashTable;
    EXPECT_EQ(t[0], 2291);
    EXPECT_EQ(t[1], 2574);
    EXPECT_EQ(t[2], 3654);
    EXPECT_EQ(t[3], 1557);
    EXPECT_EQ(t[4095], 3088);

    // The expected components are written to nine decimals, so the tolerance is half a unit in the
    // last one. The exact bits are covered by the next test.
    EXPECT_NEAR(qel::NoiseGradientTable[0][0], 0.604425069, 5e-10);
    EXPECT_NEAR(qel::NoiseGradientTable[0][1], 0.705260290, 5e-10);
    EXPECT_NEAR(qel::NoiseGradientTable[0][2], 0.370510809, 5e-10);

    const std::int32_t expectedP[] = {0, 1, 386, 3, 649, 1576};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(qel::NoisePermutationTable[i], expectedP[i]) << "P[" << i << "]";

    EXPECT_EQ(qel::NoiseValueTable[0], -1.0);
    EXPECT_EQ(qel::NoiseValueTable[2], 0.604974);
    // Index 532 is the first half of pair 266, the last of the 267 pairs.
    EXPECT_EQ(qel::NoiseValueTable[532], 0.566186);
}

TEST_F(NoiseTables, GradientsAreTheSeededVectorsOverTheirLengths)
{
    // The vectors drawn from the table generator, each divided by the
    // run-time square root of its squared length: the constants must hold
    // the same doubles, bit for bit.
    std::uint32_t state = 1;
    // The state wraps modulo 2^32 and each draw takes bits 16 to 27. From state 1 the first step
    // gives 1812445598, whose draw is 3079, so the first component becomes (3079 - 2048) / 2048,
    // about 0.5034.
    const auto next = [&state]
    {
        state = state * 1812433253u + 12345u;
        return (state >> 16) & 4095u;
    };
    int mismatches = 0;
    // The loop has no increment because a rejected vector must not use up a table slot. Its three
    // draws are still spent, so the draw sequence moves on and the accepted vectors depend on each
    // earlier rejection.
    for (int stored = 0; stored < 2048;)
    {
        double v[3];
        for (double& c : v)
            c = (double(next()) - 2048.0) / 2048.0;
        const double lengthSqr = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // Keeps vectors inside the unit sphere and drops those too short to divide by their length
        // reliably. Changing either bound would shift every later entry.
        if (lengthSqr > 1.0 || lengthSqr < 1e-5)
            continue;
        const double length = std::sqrt(lengthSqr);
        for (int c = 0; c < 3; ++c)
        {
            const double expected = v[c] / length;
            // The bytes are compared because a tolerance would hide a difference in the last bit.
            // The counter rises only on a mismatch, and only the first five are printed, while the
            // total is still checked at the end.
            if (std::memcmp(&qel::NoiseGradientTable[stored][c], &expected, sizeof(double)) != 0 && ++mismatches <= 5)
                ADD_FAILURE() << "V[" << stored << "][" << c << "] " << qel::NoiseGradientTable[stored][c] << " not "
                              << expected;
        }
        ++stored;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(NoiseTables, HaveTheirShapeAndRepeats)
{
    const std::uint16_t* t = qel::NoiseHashTable;
    std::vector<bool> seen(4096, false);
    for (int i = 0; i < 4096; ++i)
    {
        // This has to stop the test on failure, since the value is used next as an index into the
        // 4096 flags. With 4096 values in range and none twice, the first half is a permutation of
        // 0 to 4095.
        ASSERT_LT(t[i], 4096);
        EXPECT_FALSE(seen[t[i]]) << "hash value " << t[i] << " twice";
        seen[t[i]] = true;
        EXPECT_EQ(t[4096 + i], t[i]);
    }

    for (int k = 0; k < 267; ++k)
        EXPECT_EQ(qel::NoiseValueTable[2 * k + 1], 0.5 * qel::NoiseValueTable[2 * k]) << "pair " << k;

    // The 4098 entries are two runs of 2048 plus two more. The last two, 4096 and 4097, repeat
    // entries 0 and 1 by way of 2048 and 2049, which the loop after this one confirms.
    for (int i = 0; i < 4098; ++i)
    {
        const double* v = qel::NoiseGradientTable[i];
        EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-12) << "V[" << i << "]";
        ASSERT_GE(qel::NoisePermutationTable[i], 0);
        ASSERT_LT(qel::NoisePermutationTable[i], 2048);
    }
    for (int i = 0; i < 2050; ++i)
    {
        EXPECT_EQ(qel::NoisePermutationTable[2048 + i], qel::NoisePermutationTable[i]);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(qel::NoiseGradientTable[2048 + i][c], qel::NoiseGradientTable[i][c]);
    }
}

TEST_F(SolidNoise, LatticePointIsItsCornerValue)
{
    // At a lattice point only the cell's own corner has weight: its constant
    // term, offset (generator 1) or rescaled (generator 2); the vector noise
    // reads the entries four and eight pairs further on.
    const double* r = qel::NoiseValueTable;
    const std::uint32_t e = OriginEntry();
    const Vector3d origin(0.0, 0.0, 0.0);

    // The odd index holds half the pair's value, so with values from the table such as -1.0 the
    // constant term would be -0.5 and the noise 0. Exact equality works because the other corners
    // contribute nothing here.
    EXPECT_EQ(qel::Noise(origin, 1), r[e + 1] + 0.5);
    const double rescaled = (r[e + 1] + 1.05242) * 0.48985582;
    EXPECT_EQ(qel::Noise(origin, 2), std::min(1.0, std::max(0.0, rescaled)));

    Vector3d v;
    qel::Vector_Noise(v, origin);
    // The furthest index read is 510 + 17 = 527, still inside the 534 entries of the value table.
    EXPECT_EQ(v, Vector3d(r[e + 1], r[e + 9], r[e + 17]));

    // Generator 3 is zero at every lattice point before its offset.
    EXPECT_EQ(qel::Solid_Noise(Vector3d(-10000000.023157213)), 0.0);
}

TEST_F(SolidNoise, StaysInRangeAndSpreadsOverIt)
{
    for (int generator = 1; generator <= 3; ++generator)
    {
        // The extremes start at the opposite ends of the range, so the first sample replaces them.
        // The spread checks below would catch a generator that stays in range but hardly varies.
        double lowest = 1.0, highest = 0.0;
        for (const Vector3d& p : SamplePoints(20000))
        {
            const double n = qel::Noise(p, generator);
            ASSERT_GE(n, 0.0) << "generator " << generator;
            ASSERT_LE(n, 1.0) << "generator " << generator;
            lowest = std::min(lowest, n);
            highest = std::max(highest, n);
        }
        EXPECT_LT(lowest, 0.15) << "generator " << generator;
        EXPECT_GT(highest, 0.85) << "generator " << generator;
    }
}

TEST_F(SolidNoise, IsContinuousAcrossCellFaces)
{
    // Either side of a face, and a coordinate just below 0 (cell 0, tiny
    // negative fraction) next to 0 itself.
    const double faces[] = {0.0, 1.0, -1.0, 17.0, -2048.0};
    const double offsets[] = {1e-9, -1e-9, -1e-11};
    for (double face : faces)
    {
        // The y and z coordinates lie well inside their cells, so x is the only axis that crosses
        // a face.
        const Vector3d at(face, 0.37, -5.61);
        for (double offset : offsets)
        {
            const Vector3d near(face + offset, 0.37, -5.61);
            for (int generator = 1; generator <= 3; ++generator)
                EXPECT_NEAR(qel::Noise(near, generator), qel::Noise(at, generator), 1e-7)
                    << "face " << face << " offset " << offset << " generator " << generator;
            Vector3d a, b;
            qel::Vector_Noise(a, at);
            qel::Vector_Noise(b, near);
            EXPECT_NEAR((a - b).length(), 0.0, 1e-7) << "face " << face << " offset " << offset;
        }
    }
}

TEST_F(SolidNoise, RepeatsWithItsLatticePeriodEvenForHugeCoordinates)
{
    // The lattice noises repeat every 4096 cells; cells of huge coordinates
    // are masked from their 64-bit integer parts, so 2^40 cells away is still
    // the same cell. The shifted coordinates keep their fractions exactly.
    const Vector3d base(3.25, -7.5, 0.125);
    // 2^40 is a multiple of 4096, so adding it leaves the masked cell index unchanged. The largest
    // shift, 3 · 2^40, is below 2^42, where doubles still resolve steps of 2^-11, so the fractions
    // 0.25, 0.5 and 0.125 survive and exact equality can be demanded.
    const double big = 1099511627776.0; // 2^40
    const Vector3d shifts[] = {{4096.0, -8192.0, 0.0}, {big, 0.0, -big}, {-big, 3.0 * big, 4096.0 * 3}};
    Vector3d expectedVector;
    qel::Vector_Noise(expectedVector, base);
    for (const Vector3d& shift : shifts)
    {
        const Vector3d p = base + shift;
        for (int generator = 1; generator <= 2; ++generator)
            EXPECT_EQ(qel::Noise(p, generator), qel::Noise(base, generator)) << "generator " << generator;
        Vector3d v;
        qel::Vector_Noise(v, p);
        EXPECT_EQ(v, expectedVector);
        // The gradient noise repeats every 2048; its offset rounds the
        // fraction to the shifted magnitude's precision.
        EXPECT_NEAR(qel::Solid_Noise(p), qel::Solid_Noise(base), 1e-3);
    }
}

TEST_F(SolidNoise, FarCoordinatesGiveFiniteValues)
{
    // Each magnitude exceeds the largest signed 64-bit integer, about 9.22e18, so the integer part
    // cannot simply be converted. 9.3e18 sits just past that limit.
    const double far[] = {1e19, -1e19, 1e300, -1e300, 9.3e18};
    for (double c : far)
    {
        const Vector3d p(c, 0.5, -c);
        for (int generator = 1; generator <= 3; ++generator)
        {
            const double n = qel::Noise(p, generator);
            // Written as a positive condition so that a NaN fails too, as its comparisons are
            // false.
            EXPECT_TRUE(n >= 0.0 && n <= 1.0) << c << " generator " << generator << " gave " << n;
        }
        Vector3d v;
        qel::Vector_Noise(v, p);
        EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) << c;
    }
}

TEST_F(Turbulence, SumsRescaledOctaves)
{
    qel::TurbulenceWarp turb;
    turb.lambda = 2.5f;
    turb.omega = 0.4f;
    // Reading the factors back makes the expected sum use the values the warp really holds; as a
    // float, 0.4 is not the double 0.4.
    const double lambda = turb.lambda, omega = turb.omega;
    const Vector3d p(1.3, -0.7, 2.9);

    for (int generator = 1; generator <= 3; ++generator)
    {
        const auto octave = [&](double scale)
        {
            const double n = qel::Noise(scale * p, generator);
            // Generators 2 and 3 have their 0 to 1 range stretched to -0.5 to 1.5. Only the first
            // octave is clamped afterwards; later octaves are added as they are, so they can also
            // lower the sum.
            return generator > 1 ? 2.0 * n - 0.5 : n;
        };
        const double first = generator > 1 ? std::min(1.0, std::max(0.0, octave(1.0))) : octave(1.0);

        // No further octaves below 2: the (rescaled, clamped) noise itself.
        for (int octaves : {0, 1})
        {
            turb.octaves = octaves;
            EXPECT_EQ(qel::Scalar_Turbulence(p, turb, generator), first) << "generator " << generator;
        }
        turb.octaves = 3;
        // Each octave multiplies the scale by lambda and the weight by omega: scales 1, 2.5 and
        // 6.25 with weights 1, 0.4 and 0.16.
        const double expected = first + omega * octave(lambda) + omega * omega * octave(lambda * lambda);
        EXPECT_NEAR(qel::Scalar_Turbulence(p, turb, generator), expected, 1e-12) << "generator " << generator;
    }

    turb.octaves = 1;
    Vector3d v, n;
    qel::Vector_Turbulence(v, p, turb);
    qel::Vector_Noise(n, p);
    EXPECT_EQ(v, n);

    turb.octaves = 3;
    qel::Vector_Turbulence(v, p, turb);
    Vector3d n2, n3;
    qel::Vector_Noise(n2, lambda * p);
    qel::Vector_Noise(n3, lambda * lambda * p);
    // Vector noise needs no rescaling or clamping, so the three octaves are summed directly,
    // whatever the generator.
    const Vector3d expected = n + omega * n2 + omega * omega * n3;
    EXPECT_NEAR((v - expected).length(), 0.0, 1e-12);
}

TEST(WaveShapers, TriangleWave)
{
    // The expected value is twice the distance to the nearest whole number: 2.75 is 0.25 from 3
    // and gives 0.5, and -2.9 is 0.1 from -3 and gives 0.2.
    const struct
    {
        double x, expected;
    } rows[] = {{0.0, 0.0},   {0.25, 0.5}, {0.5, 1.0},  {0.75, 0.5}, {1.0, 0.0},  {2.75, 0.5},
                {-0.25, 0.5}, {-0.5, 1.0}, {-1.0, 0.0}, {-3.0, 0.0}, {-2.9, 0.2}, {7.1, 0.2}};
    for (const auto& row : rows)
        EXPECT_NEAR(qel::Triangle_Wave(row.x), row.expected, 1e-12) << "x = " << row.x;

    // Continuous at whole numbers from either side, positive and negative.
    for (double whole : {-3.0, -1.0, 0.0, 1.0, 4.0})
    {
        EXPECT_NEAR(qel::Triangle_Wave(whole - 1e-9), 0.0, 1e-8) << whole;
        EXPECT_NEAR(qel::Triangle_Wave(whole + 1e-9), 0.0, 1e-8) << whole;
    }
}

TEST(WaveShapers, SineWave)
{
    // One unit of x is a full period, so 3.25 acts like 0.25 and -1.75 does too. The tolerance
    // allows for pi having no exact double.
    const struct
    {
        double x, expected;
    } rows[] = {{0.0, 0.0}, {0.25, 1.0}, {0.5, 0.0}, {0.75, -1.0}, {3.25, 1.0}, {-0.25, -1.0}, {-1.75, 1.0}};
    for (const auto& row : rows)
        EXPECT_NEAR(qel::Sine_Wave(row.x), row.expected, 1e-12) << "x = " << row.x;

    for (double x : {0.1, 0.37, 1.9, 12.6})
        EXPECT_EQ(qel::Sine_Wave(-x), -qel::Sine_Wave(x)) << "x = " << x;
}

TEST_F(WaveSources, FillFromTheirSeed)
{
    // The vectors start with stale contents to show that a count of 0 empties them, and that the
    // earlier elements are replaced, not appended to.
    std::vector<double> frequencies{9.0, 9.0};
    std::vector<Vector3d> directions{Vector3d(9.0)};

    qel::Init_Wave_Sources(frequencies, directions, 0);
    EXPECT_TRUE(frequencies.empty());
    EXPECT_TRUE(directions.empty());

    qel::Init_Wave_Sources(frequencies, directions, 10);
    ASSERT_EQ(frequencies.size(), 10u);
    ASSERT_EQ(directions.size(), 10u);
    EXPECT_NEAR(frequencies[0], 0.919115879, 5e-10);
    EXPECT_NEAR(frequencies[1], 0.960041200, 5e-10);
    EXPECT_NEAR(frequencies[2], 0.433169652, 5e-10);
    for (std::size_t i = 0; i < 10; ++i)
    {
        EXPECT_GE(frequencies[i], 0.01);
        EXPECT_LE(frequencies[i], 1.01);
        Vector3d expected;
        // Source i takes its direction from the vector noise at the lattice point (i, 0, 0),
        // brought to unit length. This is why the wave sources need the noise tables initialised
        // first.
        qel::Vector_Noise(expected, Vector3d(static_cast<double>(i), 0.0, 0.0));
        expected.NormalizeAndGetLength();
        EXPECT_EQ(directions[i], expected) << "source " << i;
        EXPECT_NEAR(directions[i].length(), 1.0, 1e-12) << "source " << i;
    }
}
