// Known values and index rules of the Halton, legacy-direction and uniform
// random generators, and of the random-double tables.
#include "core/math/constants.h"
#include "core/math/randomsequence.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/randcosweighted.h"

namespace
{

using qel::Vector2d;
using qel::Vector3d;

// Pins the number generators to exact doubles wherever a formula is fixed, so a change in the
// order of floating-point operations shows as a failure. Expected values come from hand-worked
// digits, from known Mersenne Twister outputs, or from a simpler generator of the same family.
// Indices are 64-bit and start at 0. NextValue and MakeSequence move a running position, while
// ValueAt and MakeSequenceAt answer for a given index and leave that position alone. The largest
// index is used to test the wrap to 0.
constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint64_t>::max();
using qel::kTwoPi;

// First outputs of MT19937 seeded 5489, and its 10000th output.
constexpr std::uint32_t kMt1 = 3499211612u;
constexpr std::uint32_t kMt2 = 581869302u;
constexpr std::uint32_t kMt10000 = 4123659995u;

// ValueAt writes index + 1 in the base, mirrors its digits behind the point and scales the result
// to the range. Index 2 in base 2 stands for 3 = 11, so 1/2 + 1/4 = 0.75; index 80 in base 3
// stands for 81 = 10000, so 1/243. With the range -1 to 3, index 0 gives 0.5 * 4 - 1 = 1.
TEST(HaltonGenerator, KnownValues)
{
    struct Case
    {
        unsigned int base;
        double minimum, maximum;
        std::uint64_t index;
        double expected;
    };
    const Case cases[] = {
        {2, 0.0, 1.0, 0, 0.5},
        {2, 0.0, 1.0, 1, 0.25},
        {2, 0.0, 1.0, 2, 0.75},
        {3, 0.0, 1.0, 0, 1.0 / 3.0},
        {3, 0.0, 1.0, 1, 2.0 * (1.0 / 3.0)},
        {3, 0.0, 1.0, 2, (1.0 / 3.0) / 3.0},
        // f divided by the base per digit: a power would round 81's inverse up.
        {3, 0.0, 1.0, 80, 0x1.0db20a88f4695p-8},
        {2, -1.0, 3.0, 0, 1.0},
        {2, 5.0, 7.0, kMaxIndex, 5.0}, // index + 1 wraps to 0
    };
    for (const Case& c : cases)
    {
        qel::HaltonGenerator gen(c.base, c.minimum, c.maximum);
        EXPECT_EQ(gen.ValueAt(c.index), c.expected) << "base " << c.base << " index " << c.index;
    }
}

TEST(HaltonGenerator, IsUnboundedAndWrapsOnlyAt64Bits)
{
    qel::HaltonGenerator gen(2, 0.0, 1.0);
    // A period of 0 means that the sequence has no end, so the last index is the largest that fits
    // in 64 bits.
    EXPECT_EQ(gen.PeriodLength(), 0u);
    EXPECT_EQ(gen.LastIndex(), kMaxIndex);

    // Two wraps are at work: index + 1 becomes 0, which has no digits and gives the minimum, and
    // then the running position itself goes on to 0, where the value is 0.5.
    gen.SetStartIndex(kMaxIndex);
    EXPECT_EQ(gen.NextValue(), 0.0);
    EXPECT_EQ(gen.NextValue(), 0.5);

    gen.SetStartIndex(1000000);
    EXPECT_EQ(gen.NextValue(), gen.ValueAt(1000000));
}

TEST(HaltonGenerator, SequencesFollowTheIndex)
{
    qel::HaltonGenerator gen(3, 0.0, 1.0);
    // Covers the last two indices and then index 0. The running position does not move, so the
    // single draw below still takes index 0 and the block after it starts at 1.
    const auto at = gen.MakeSequenceAt(kMaxIndex - 1, 3);
    ASSERT_EQ(at->size(), 3u);
    EXPECT_EQ((*at)[0], gen.ValueAt(kMaxIndex - 1));
    EXPECT_EQ((*at)[1], 0.0);
    EXPECT_EQ((*at)[2], gen.ValueAt(0));

    gen.NextValue();
    const auto next = gen.MakeSequence(4);
    ASSERT_EQ(next->size(), 4u);
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ((*next)[i], gen.ValueAt(1 + i));
    EXPECT_EQ(gen.NextValue(), gen.ValueAt(5));
    EXPECT_TRUE(gen.MakeSequence(0)->empty());
}

TEST(HaltonGenerator, RejectsBasesWithoutDigits)
{
    // Dividing by 1 never makes a number smaller and dividing by 0 has no result, so neither base
    // can split an index into digits.
    for (unsigned int base : {0u, 1u})
        EXPECT_THROW(qel::HaltonGenerator(base, 0.0, 1.0), qel_base::Exception) << base;
}

TEST(Halton2dGenerators, ComponentsComeFromBases2And3)
{
    const qel::Halton2dParameters rect{2, 3, -0.5, 0.5, 10.0, 20.0};
    qel::Halton2dGenerator gen(rect);
    qel::HaltonGenerator u(2, -0.5, 0.5), v(3, 10.0, 20.0);
    for (std::uint64_t i : {0u, 1u, 7u, 12345u})
        EXPECT_EQ(gen.ValueAt(i), Vector2d(u.ValueAt(i), v.ValueAt(i))) << i;
    EXPECT_EQ(gen.PeriodLength(), 0u);

    // Index 0: u = 1/2 of the squared radius, angle 2*pi/3.
    const double radius = 2.0;
    // OnDisc gives the first component the range 0 to radius squared, and the square root then
    // spreads the points evenly by area. Here 0.5 * 4 = 2, so r is 1.414; the angle is 120 degrees
    // and the point about (-0.707, 1.225).
    qel::HaltonOnDiscGenerator disc(qel::Halton2dParameters::OnDisc(2, 3, radius));
    const double r = std::sqrt(0.5 * radius * radius);
    const double angle = (1.0 / 3.0) * kTwoPi;
    EXPECT_EQ(disc.ValueAt(0), Vector2d(std::cos(angle) * r, std::sin(angle) * r));
}

TEST(Halton2dGenerators, MappingsKeepTheirOrderOfOperations)
{
    qel::HaltonOnDiscGenerator disc(qel::Halton2dParameters::OnDisc(2, 3, 0.5));
    qel::HaltonUniformDirectionGenerator sphere(qel::Halton2dParameters::UniformDirection(2, 3));
    qel::HaltonCosWeightedDirectionGenerator hemisphere(qel::Halton2dParameters::CosWeightedDirection(2, 3));
    EXPECT_EQ(disc.ValueAt(5), Vector2d(0x1.b38ecd0db748ap-5, 0x1.34c579dbe8254p-2));
    EXPECT_EQ(disc.ValueAt(1000), Vector2d(-0x1.4be82c8a6507ep-3, -0x1.65902e6191e15p-2));
    // Index 5 stands for 6, which is 110 in binary and 20 in base 3, so u = 3/8 and v = 2/9. Then
    // x = -1 + 2 * 3/8 = -0.25, and the angle of 80 degrees splits the rest of the unit length
    // between y and z.
    EXPECT_EQ(sphere.ValueAt(5), Vector3d(-0x1p-2, 0x1.5856b4437a955p-3, 0x1.e835df184f413p-1));
    EXPECT_EQ(sphere.ValueAt(1000), Vector3d(0x1.7cp-3, -0x1.a79bb36550097p-2, -0x1.c85a5b6e3b669p-1));
    // The disc mapping with radius 1 fills x and z, giving twice the point of the 0.5 disc above;
    // y is the height over the disc.
    EXPECT_EQ(hemisphere.ValueAt(5), Vector3d(0x1.b38ecd0db748ap-4, 0x1.94c583ada5b53p-1, 0x1.34c579dbe8254p-1));
    // y from 1 - x*x - z*z, which differs from 1 - u in the last bit here.
    EXPECT_EQ(hemisphere.ValueAt(1000), Vector3d(-0x1.4be82c8a6507ep-2, 0x1.46baafd8bc920p-1, -0x1.65902e6191e15p-1));
}

TEST(Halton2dGenerators, ParameterSetsFillTheirRanges)
{
    struct Case
    {
        qel::Halton2dParameters got, expected;
    };
    const Case cases[] = {
        {qel::Halton2dParameters::OnDisc(2, 3, 0.5), {2, 3, 0.0, 0.25, 0.0, kTwoPi}},
        {qel::Halton2dParameters::UniformDirection(5, 7), {5, 7, -1.0, 1.0, 0.0, kTwoPi}},
        {qel::Halton2dParameters::CosWeightedDirection(2, 3), {2, 3, 0.0, 1.0, 0.0, kTwoPi}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.got.base1, c.expected.base1);
        EXPECT_EQ(c.got.base2, c.expected.base2);
        EXPECT_EQ(c.got.min1, c.expected.min1);
        EXPECT_EQ(c.got.max1, c.expected.max1);
        EXPECT_EQ(c.got.min2, c.expected.min2);
        EXPECT_EQ(c.got.max2, c.expected.max2);
    }
}

// The fields count in the order base1, base2, min1, max1, min2, max2. A NaN in min1 ranks above
// 0.5; with a plain < it would rank neither above nor below any number, and sorted keys would lose
// their order.
TEST(Halton2dGenerators, ParametersOrderFieldByField)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const qel::Halton2dParameters base{2, 3, 0.0, 1.0, 0.0, 1.0};
    // Each row is above `base` in exactly one field, and above the one before
    // it in an earlier field, so the rows are in ascending order.
    const qel::Halton2dParameters ascending[] = {
        {2, 3, 0.0, 1.0, 0.0, 2.0},     {2, 3, 0.0, 1.0, 0.5, 1.0}, {2, 3, 0.0, 2.0, 0.0, 1.0},
        {2, 3, 0.5, 1.0, 0.0, 1.0},     {2, 3, nan, 1.0, 0.0, 1.0}, {2, 4, 0.0, 1.0, 0.0, 1.0},
        {3, 0, -9.0, -9.0, -9.0, -9.0},
    };
    EXPECT_FALSE(base < base);
    const qel::Halton2dParameters* previous = &base;
    for (const auto& p : ascending)
    {
        EXPECT_TRUE(*previous < p);
        EXPECT_FALSE(p < *previous);
        EXPECT_TRUE(base < p);
        previous = &p;
    }
    const qel::Halton2dParameters nanKey{2, 3, nan, 1.0, 0.0, 1.0};
    // Nothing may be less than itself, NaN included, or an ordered container could not find the
    // key again.
    EXPECT_FALSE(nanKey < nanKey);
}

TEST(Halton2dGenerators, DirectionsAreUnitAndWhereTheyBelong)
{
    qel::HaltonUniformDirectionGenerator sphere(qel::Halton2dParameters::UniformDirection(2, 3));
    qel::HaltonCosWeightedDirectionGenerator hemisphere(qel::Halton2dParameters::CosWeightedDirection(2, 3));
    // Independent random points of this number would have a standard error of about 0.009 per
    // axis, so the limit of 0.01 below relies on the even spread of the Halton points.
    const int count = 4096;
    Vector3d sphereSum, sphereSquares;
    double hemisphereY = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const Vector3d s = sphere.ValueAt(i);
        const Vector3d h = hemisphere.ValueAt(i);
        ASSERT_NEAR(s.length(), 1.0, 1e-12) << i;
        ASSERT_NEAR(h.length(), 1.0, 1e-12) << i;
        ASSERT_GT(h.y(), 0.0) << i;
        sphereSum += s;
        sphereSquares += s * s;
        hemisphereY += h.y();
    }
    // Uniform over the sphere: centred, a third of the square on each axis;
    // cosine-weighted: mean cosine 2/3.
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_NEAR(sphereSum[a] / count, 0.0, 0.01) << a;
        EXPECT_NEAR(sphereSquares[a] / count, 1.0 / 3.0, 0.01) << a;
    }
    EXPECT_NEAR(hemisphereY / count, 2.0 / 3.0, 0.01);
    EXPECT_EQ(sphere.ValueAt(0)[0], 0.0);
}

TEST(LegacyCosWeightedDirectionGenerator, DecodesTableRowsCyclically)
{
    qel::LegacyCosWeightedDirectionGenerator gen;
    // x and z spread a byte over -1 to 1, y over 0 to 1. The factor 1.0 / 255.0 is multiplied in,
    // since dividing by 255 can round differently and the next check is exact.
    const Vector3d first = Vector3d(250 * (1.0 / 255.0) * 2 - 1, 71 * (1.0 / 255.0), 127 * (1.0 / 255.0) * 2 - 1);
    EXPECT_EQ(gen.ValueAt(0), first.Normalized());
    EXPECT_NEAR(first[0], 0.96078, 1e-5);
    EXPECT_NEAR(first[1], 0.27843, 1e-5);
    EXPECT_NEAR(first[2], -0.00392, 1e-5);
    EXPECT_EQ(gen.ValueAt(1600), gen.ValueAt(0));
    EXPECT_EQ(gen.ValueAt(1599), qel::DecodeTableDirection(qel::LegacyCosDirectionTable[1599]));
    // The index is reduced modulo the 1600 rows; the largest one lands on row 1215.
    EXPECT_EQ(gen.ValueAt(kMaxIndex), gen.ValueAt(kMaxIndex % 1600));
    EXPECT_EQ(gen.PeriodLength(), 0u);

    const auto all = gen.MakeSequenceAt(1599, 3);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[1], gen.ValueAt(0));
    for (std::uint64_t i = 0; i < 1600; ++i)
    {
        const Vector3d d = gen.ValueAt(i);
        ASSERT_GT(d.y(), 0.0) << i;
        ASSERT_NEAR(d.length(), 1.0, 1e-12) << i;
    }
}

TEST(UniformRandomNumberGenerator, DrawsFromTheSeed5489Stream)
{
    qel::UniformRandomNumberGenerator unit(0.0, 1.0);
    EXPECT_EQ(unit.NextValue(), kMt1 * 0x1p-32);
    EXPECT_EQ(unit.NextValue(), kMt2 * 0x1p-32);
    // Two draws are done and this loop makes 9997 more, so the draw after it is the 10000th. The
    // match also shows that each draw takes one engine output.
    for (int i = 3; i < 10000; ++i)
        unit.NextValue();
    EXPECT_EQ(unit.NextValue(), kMt10000 * 0x1p-32);
    EXPECT_EQ(unit.PeriodLength(), kMaxIndex);

    // x * 2^-32, then times the width, then plus the minimum.
    qel::UniformRandomNumberGenerator shifted(-3.0, 7.0);
    EXPECT_EQ(shifted.NextValue(), kMt1 * 0x1p-32 * 10.0 + -3.0);

    // Half the range, then twice the result, when the width would overflow.
    const double big = std::numeric_limits<double>::max();
    // The width max - (-max) would be infinite. From half the ends, x * max - max / 2 stays
    // finite, and doubling it gives about 0.629 * max for the first draw.
    qel::UniformRandomNumberGenerator huge(-big, big);
    EXPECT_EQ(huge.NextValue(), 2.0 * (kMt1 * 0x1p-32 * big + -big * 0.5));
}

TEST(UniformRandomNumberGenerator, SameRangeSameStream)
{
    qel::UniformRandomNumberGenerator a(-1.0, 1.0), b(-1.0, 1.0);
    std::vector<double> draws;
    for (int i = 0; i < 5; ++i)
        draws.push_back(a.NextValue());
    // Skips two numbers, so the block drawn next must match draws three to five of the other
    // generator. Each object keeps its own position in the same stream.
    b.NextValue();
    b.NextValue();
    const auto third = b.MakeSequence(3);
    EXPECT_EQ(*third, std::vector<double>(draws.begin() + 2, draws.end()));
}

TEST(UniformRandomNumberGenerator, NeverReturnsTheMaximum)
{
    // Every draw rounds to one of the two ends; those at the maximum are drawn again.
    const double maximum = std::nextafter(1.0, 2.0);
    // The range is 2^-52 wide, so an x up to 0.5 rounds to 1.0 and a larger one to the maximum.
    // The first x, about 0.8147, is therefore already one that has to be drawn again.
    qel::UniformRandomNumberGenerator gen(1.0, maximum);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(gen.NextValue(), 1.0) << i;
}

TEST(UniformRandomNumberGenerator, RejectsRangesThatCannotBeDrawn)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Empty, reversed, infinite and NaN ranges. NaN makes ordered comparisons false, so a check
    // written as minimum >= maximum would let it through.
    const double ranges[][2] = {{1.0, 1.0}, {2.0, 1.0}, {0.0, inf}, {-inf, 0.0}, {nan, 1.0}, {0.0, nan}};
    for (const auto& r : ranges)
    {
        try
        {
            qel::UniformRandomNumberGenerator gen(r[0], r[1]);
            ADD_FAILURE() << "accepted [" << r[0] << ", " << r[1] << ")";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(e.code(qel_base::ErrNone), qel_base::ErrInvalidParameter);
        }
        EXPECT_THROW(qel::RandomDoubleTable(r[0], r[1], 4), qel_base::Exception);
        EXPECT_THROW(qel::RandomDoubleSequence(r[0], r[1], 4), qel_base::Exception);
    }
}

TEST(RandomDoubleTable, HoldsTheSeed5489Draws)
{
    // Known outputs of the engine, scaled as the uniform draw scales them.
    const std::vector<double> unit = qel::RandomDoubleTable(0.0, 1.0, 10000);
    ASSERT_EQ(unit.size(), 10000u);
    EXPECT_EQ(unit[0], kMt1 * 0x1p-32);
    EXPECT_EQ(unit[1], kMt2 * 0x1p-32);
    EXPECT_EQ(unit[9999], kMt10000 * 0x1p-32);

    const std::vector<double> shifted = qel::RandomDoubleTable(-1.0, 1.0, 2);
    EXPECT_EQ(shifted[0], kMt1 * 0x1p-32 * 2.0 + -1.0);
    EXPECT_EQ(shifted[1], kMt2 * 0x1p-32 * 2.0 + -1.0);

    // A width that would overflow is drawn at half the range and doubled.
    const std::vector<double> huge = qel::RandomDoubleTable(-1e308, 1e308, 1);
    EXPECT_EQ(huge[0], 2.0 * (kMt1 * 0x1p-32 * 1e308 + -1e308 * 0.5));

    // Every table starts afresh from the seed.
    EXPECT_EQ(qel::RandomDoubleTable(0.0, 1.0, 3), std::vector<double>(unit.begin(), unit.begin() + 3));
    EXPECT_TRUE(qel::RandomDoubleTable(0.0, 1.0, 0).empty());
}

TEST(RandomDoubleSequence, ReadsCyclically)
{
    for (std::size_t count : {std::size_t(4), std::size_t(3)})
    {
        const std::vector<double> table = qel::RandomDoubleTable(0.0, 1.0, count);
        const qel::RandomDoubleSequence sequence(0.0, 1.0, count);
        ASSERT_EQ(sequence.size(), count);
        for (std::uint64_t i : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(5), std::uint64_t(11), kMaxIndex})
            EXPECT_EQ(sequence(i), table[i % count]) << count << " " << i;

        qel::RandomDoubleSequence::Generator gen(sequence);
        // The generator steps before it reads, so its first value is number 1 and number 0 appears
        // only after the wrap. The loop makes two full rounds and one more step.
        for (std::size_t i = 1; i <= 2 * count + 1; ++i)
            EXPECT_EQ(gen(), table[i % count]) << count << " " << i;
        // Sets the position last used, not the next one: with four values 13 is position 1, so the
        // call returns number 2.
        gen.SetIndex(count * 3 + 1);
        EXPECT_EQ(gen(), table[2 % count]);
    }
    // An index cannot be reduced modulo 0, so an empty sequence is refused although an empty table
    // is allowed.
    EXPECT_THROW(qel::RandomDoubleSequence(0.0, 1.0, 0), qel_base::Exception);
}

TEST(NextStreamRandom, StepsTheCongruentialStream)
{
    struct Case
    {
        std::uint32_t state, next;
        double expected;
    };
    // The step is state * 1812433253 + 12345 modulo 2^32: state 0 leaves just the increment, and
    // state 1 gives 1812433253 + 12345 = 1812445598. The result is the new state divided by 2^32 -
    // 1, which is why 1.0 can occur.
    const Case cases[] = {
        {0u, 12345u, 12345 / 4294967295.0},
        {1u, 1812445598u, 1812445598 / 4294967295.0},
        {4116117435u, 0u, 0.0}, // both ends of [0, 1] occur
        {1595832142u, 4294967295u, 1.0},
    };
    for (const Case& c : cases)
    {
        std::uint32_t state = c.state;
        EXPECT_EQ(qel::Next_Stream_Random(state), c.expected) << c.state;
        EXPECT_EQ(state, c.next) << c.state;
    }
}

} // namespace
