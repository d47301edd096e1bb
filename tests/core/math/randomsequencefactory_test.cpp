// Sequence factories (growth by replacement), precomputed generators (replay
// with wrap-around), the weakly held caches and the generator-making
// functions.
#include "core/math/randomsequencefactory.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/math/randcosweighted.h"

namespace
{

using qel::Halton2dParameters;
using qel::RandomSequenceCache;
using qel::Vector2d;
using qel::Vector3d;

// Exercises the layers between a source generator and a replayed sequence. A factory draws from
// its source into a shared vector, which it replaces with a longer one on demand. A precomputed
// generator keeps hold of one such vector and reads it round and round, and the cache hands out
// one factory per key for as long as a caller holds it. The generator-making functions put these
// together. Most results are compared with a generator or table asked directly by index, which
// does not depend on earlier draws.
constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint64_t>::max();

/// Yields 0, 1, 2, ... and records the size of every sequence asked of it.
class CountingGenerator final : public qel::SequentialNumberGenerator<double>
{
public:
    double NextValue() override { return static_cast<double>(mNext++); }
    // Draws through NextValue, so a later request goes on where the last one stopped, and the
    // values show whether the factory left a gap or a repeat.
    SequencePtr MakeSequence(std::uint64_t count) override
    {
        requests.push_back(count);
        auto sequence = std::make_shared<std::vector<double>>();
        for (std::uint64_t i = 0; i < count; ++i)
            sequence->push_back(NextValue());
        return sequence;
    }
    std::uint64_t PeriodLength() const override { return 0; }

    std::vector<std::uint64_t> requests;

private:
    std::uint64_t mNext = 0;
};

TEST(NumberSequenceFactory, GrowsByReplacement)
{
    struct Case
    {
        std::uint64_t first, second, expectedSize;
    };
    // More than half asked for: at least twice the old size.
    const Case cases[] = {{100, 300, 300}, {150, 301, 301}, {151, 301, 302}, {200, 300, 400},
                          {100, 100, 100}, {100, 50, 100},  {0, 7, 7}};
    // When the request exceeds the old size, the new size is the larger of the request and twice
    // the old size: 150 then 301 gives 301, since 300 is less, while 151 then 301 gives 302. A
    // request that is not larger changes nothing.
    for (const Case& c : cases)
    {
        auto counting = std::make_shared<CountingGenerator>();
        qel::NumberSequenceFactory<double> factory(counting);
        const auto before = factory.GetSequence(c.first);
        const auto after = factory.GetSequence(c.second);
        ASSERT_EQ(before->size(), c.first) << c.first << " then " << c.second;
        ASSERT_EQ(after->size(), c.expectedSize) << c.first << " then " << c.second;
        for (std::size_t i = 0; i < after->size(); ++i)
            ASSERT_EQ((*after)[i], static_cast<double>(i)) << c.first << " then " << c.second;
        // Without growth the very same vector comes back. With growth only the missing tail is
        // drawn: 200 then 300 asks the source for 200 values and then for 200 more.
        if (c.expectedSize == c.first)
            EXPECT_EQ(before, after);
        else
            EXPECT_EQ(counting->requests, (std::vector<std::uint64_t>{c.first, c.expectedSize - c.first}));
    }
}

class PrecomputedNumberGeneratorTest : public ::testing::Test
{
protected:
    PrecomputedNumberGeneratorTest()
        : mHalton(std::make_shared<qel::Halton2dGenerator>(Halton2dParameters{2, 3, 0.0, 1.0, 0.0, 1.0})),
          mFactory(mHalton)
    {
    }

    std::vector<Vector2d> Values(std::initializer_list<int> indices) const
    {
        std::vector<Vector2d> values;
        for (int i : indices)
            values.push_back(mHalton->ValueAt(i));
        return values;
    }

    // Must stay declared before the factory, because members are initialised in order of
    // declaration and the factory is built from this pointer.
    std::shared_ptr<qel::Halton2dGenerator> mHalton;
    qel::NumberSequenceFactory<Vector2d> mFactory;
};

TEST_F(PrecomputedNumberGeneratorTest, ReplaysWithWrapAround)
{
    qel::PrecomputedNumberGenerator<Vector2d> gen(mFactory, 5);
    EXPECT_EQ(gen.PeriodLength(), 5u);
    EXPECT_EQ(gen.LastIndex(), 4u);

    struct Case
    {
        std::uint64_t index, count;
        std::vector<Vector2d> expected;
    };
    // The start index is reduced modulo 5 first: 7 starts at 2, and the largest index, a multiple
    // of 5, starts at 0. Adding the offset before reducing would overflow in the last row and give
    // value 0 twice. A count above the period goes round again.
    const Case cases[] = {
        {3, 7, Values({3, 4, 0, 1, 2, 3, 4})},
        {7, 3, Values({2, 3, 4})},
        {0, 5, Values({0, 1, 2, 3, 4})},
        {4, 1, Values({4})},
        {2, 0, Values({})},
        {kMaxIndex, 2, Values({0, 1})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(*gen.MakeSequenceAt(c.index, c.count), c.expected) << c.index << ", " << c.count;
    EXPECT_EQ(gen.ValueAt(kMaxIndex), mHalton->ValueAt(kMaxIndex % 5));

    // 12 is 2 modulo 5. Four draws leave the position at 1, the block of six wraps once and ends
    // on value 1, and the draw after it gives value 2.
    gen.SetStartIndex(12);
    EXPECT_EQ(gen.NextValue(), mHalton->ValueAt(2));
    EXPECT_EQ(gen.NextValue(), mHalton->ValueAt(3));
    EXPECT_EQ(gen.NextValue(), mHalton->ValueAt(4));
    EXPECT_EQ(gen.NextValue(), mHalton->ValueAt(0));
    EXPECT_EQ(*gen.MakeSequence(6), Values({1, 2, 3, 4, 0, 1}));
    EXPECT_EQ(gen.NextValue(), mHalton->ValueAt(2));
}

TEST_F(PrecomputedNumberGeneratorTest, KeepsItsVectorWhenTheFactoryGrows)
{
    std::weak_ptr<const std::vector<Vector2d>> first = mFactory.GetSequence(5);
    auto gen = std::make_unique<qel::PrecomputedNumberGenerator<Vector2d>>(mFactory, 5);
    // From here the factory holds the longer vector and the generator is the sole owner of the old
    // one, which goes away with it. The weak pointer watches this without owning anything.
    EXPECT_EQ(mFactory.GetSequence(100)->size(), 100u);
    EXPECT_FALSE(first.expired());
    EXPECT_EQ(*gen->MakeSequenceAt(0, 6), Values({0, 1, 2, 3, 4, 0}));
    gen.reset();
    EXPECT_TRUE(first.expired());
}

TEST(PrecomputedNumberGenerator, DoublesAlwaysHavePeriod32767)
{
    auto counting = std::make_shared<CountingGenerator>();
    qel::NumberSequenceFactory<double> factory(counting);
    // The 10 has no effect: for doubles, 32767 values are requested in one go, and index 32767
    // wraps to value 0.
    qel::PrecomputedNumberGenerator<double> gen(factory, 10);
    EXPECT_EQ(gen.PeriodLength(), 32767u);
    EXPECT_EQ(counting->requests, std::vector<std::uint64_t>{32767});
    EXPECT_EQ(gen.ValueAt(32767), 0.0);
    EXPECT_EQ(gen.ValueAt(32766), 32766.0);
}

TEST(PrecomputedNumberGenerator, RejectsAnEmptyPeriod)
{
    qel::NumberSequenceFactory<Vector3d> factory(std::make_shared<qel::LegacyCosWeightedDirectionGenerator>());
    EXPECT_THROW(qel::PrecomputedNumberGenerator<Vector3d>(factory, 0), qel_base::Exception);
}

TEST(RandomSequenceCache, SharesAFactoryOnlyWhileItIsHeld)
{
    const Halton2dParameters disc = Halton2dParameters::OnDisc(2, 3, 0.5);

    // One call after another: the first factory is gone when its call returns.
    const auto a = qel::NewHaltonOnDiscGenerator(0.5, 100);
    // A size of 1 shows a new factory, since the earlier one had grown to 100. The generator made
    // above is still alive, so it holds on to its vector but not to the factory.
    EXPECT_EQ(RandomSequenceCache::HaltonOnDisc(disc)->GetSequence(1)->size(), 1u);
    const auto b = qel::NewHaltonOnDiscGenerator(0.5, 100);
    EXPECT_EQ(*a->MakeSequenceAt(0, 100), *b->MakeSequenceAt(0, 100));

    // Calls that overlap share one factory and one vector.
    const auto held = RandomSequenceCache::HaltonOnDisc(disc);
    EXPECT_EQ(RandomSequenceCache::HaltonOnDisc(disc), held);
    // The result is dropped; the call matters because it grows the held factory to 100 values. The
    // later call for 60 is already covered and leaves the vector in place.
    qel::NewHaltonOnDiscGenerator(0.5, 100);
    const auto values = held->GetSequence(1);
    EXPECT_EQ(values->size(), 100u);
    qel::NewHaltonOnDiscGenerator(0.5, 60);
    EXPECT_EQ(held->GetSequence(1), values);

    // Other keys have factories of their own.
    EXPECT_NE(RandomSequenceCache::HaltonOnDisc(Halton2dParameters::OnDisc(2, 3, 0.25)), held);
    const auto unit = RandomSequenceCache::UniformRandomDoubles(0.0, 1.0);
    EXPECT_EQ(RandomSequenceCache::UniformRandomDoubles(0.0, 1.0), unit);
    EXPECT_NE(RandomSequenceCache::UniformRandomDoubles(0.0, 2.0), unit);
    const auto legacy = RandomSequenceCache::LegacyDirections();
    EXPECT_EQ(RandomSequenceCache::LegacyDirections(), legacy);
    const auto cosine =
        RandomSequenceCache::HaltonCosWeightedDirections(Halton2dParameters::CosWeightedDirection(2, 3));
    // Has the same parameters as the cosine factory, so equal keys must not mix the two kinds of
    // direction. At index 0 u is 0.5, which gives x = 0.5 here but about -0.354 for the cosine
    // kind.
    const auto uniform = RandomSequenceCache::HaltonUniformDirections(Halton2dParameters::CosWeightedDirection(2, 3));
    EXPECT_NE(cosine->GetSequence(1), nullptr);
    EXPECT_NE((*cosine->GetSequence(1))[0], (*uniform->GetSequence(1))[0]);
}

TEST(RandomSequenceCache, RejectsUniformRangesThatCannotBeDrawn)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(RandomSequenceCache::UniformRandomDoubles(nan, 1.0), qel_base::Exception);
    EXPECT_THROW(qel::NewPrecomputedUniformRandomGenerator(1.0, 1.0), qel_base::Exception);
    EXPECT_THROW(qel::NewUniformRandomGenerator(0.0, nan), qel_base::Exception);
}

TEST(NewCosWeightedDirectionGenerator, PicksTheSourceByCount)
{
    const qel::HaltonCosWeightedDirectionGenerator halton(Halton2dParameters::CosWeightedDirection(2, 3));

    // Below 1600 the values come from the table, and the period is the count asked for, not the
    // table's 1600 rows.
    for (std::uint64_t count : {std::uint64_t(1), std::uint64_t(1599)})
    {
        const auto gen = qel::NewCosWeightedDirectionGenerator(count);
        EXPECT_EQ(gen->PeriodLength(), count);
        for (std::uint64_t i = 0; i < count; ++i)
            ASSERT_EQ(gen->NextValue(), qel::DecodeTableDirection(qel::LegacyCosDirectionTable[i])) << count;
        EXPECT_EQ(gen->NextValue(), qel::DecodeTableDirection(qel::LegacyCosDirectionTable[0])) << count;
    }

    // The table has 1600 rows and could still serve this count, yet the switch to Halton values
    // comes here already.
    const auto many = qel::NewCosWeightedDirectionGenerator(1600);
    EXPECT_EQ(many->PeriodLength(), 1600u);
    for (std::uint64_t i : {0u, 1u, 1599u})
        EXPECT_EQ(many->ValueAt(i), halton.ValueAt(i)) << i;
    EXPECT_EQ(many->ValueAt(1600), halton.ValueAt(0));

    // 0 asks for an unbounded generator and not for a short one, so it takes Halton values and
    // never wraps.
    const auto unbounded = qel::NewCosWeightedDirectionGenerator(0);
    EXPECT_EQ(unbounded->PeriodLength(), 0u);
    EXPECT_EQ(unbounded->LastIndex(), kMaxIndex);
    EXPECT_EQ(unbounded->ValueAt(1000000000000u), halton.ValueAt(1000000000000u));
}

TEST(NewPrecomputedUniformRandomGenerator, StartsAtTheSecondValueAndRepeats)
{
    const std::vector<double> stream = qel::RandomDoubleTable(0.0, 1.0, 2);
    const auto gen = qel::NewPrecomputedUniformRandomGenerator(0.0, 1.0);
    EXPECT_EQ(gen->PeriodLength(), 32767u);
    EXPECT_EQ(gen->NextValue(), stream[1]);
    // Makes 32765 draws after the first, which brings the replay to number 32766. The next draw
    // wraps to number 0, the one skipped at the start.
    for (int i = 2; i < 32767; ++i)
        gen->NextValue();
    EXPECT_EQ(gen->NextValue(), stream[0]);
    EXPECT_EQ(gen->NextValue(), stream[1]);
}

TEST(GeneratorFactories, MakeTheNamedSequences)
{
    const std::vector<double> stream = qel::RandomDoubleTable(0.0, 1.0, 2);
    const auto uniform = qel::NewUniformRandomGenerator(0.0, 1.0);
    EXPECT_EQ(uniform->NextValue(), stream[1]);
    EXPECT_EQ(uniform->PeriodLength(), kMaxIndex);

    const qel::HaltonUniformDirectionGenerator sphere(Halton2dParameters::UniformDirection(2, 3));
    const auto directions = qel::NewUniformDirectionGenerator();
    EXPECT_EQ(directions->PeriodLength(), 32767u);
    for (std::uint64_t i : {0u, 1u, 32766u})
        EXPECT_EQ(directions->ValueAt(i), sphere.ValueAt(i)) << i;
    EXPECT_EQ(directions->ValueAt(32767), sphere.ValueAt(0));

    const qel::HaltonGenerator u(2, -0.5, 0.5), v(3, -0.5, 0.5);
    const auto rect = qel::NewHalton2dGenerator(-0.5, 0.5, -0.5, 0.5);
    EXPECT_EQ(rect->PeriodLength(), 0u);
    EXPECT_EQ(rect->NextValue(), Vector2d(u.ValueAt(0), v.ValueAt(0)));
    EXPECT_EQ(rect->NextValue(), Vector2d(u.ValueAt(1), v.ValueAt(1)));

    const qel::HaltonOnDiscGenerator disc(Halton2dParameters::OnDisc(2, 3, 0.5));
    const auto unboundedDisc = qel::NewHaltonOnDiscGenerator(0.5, 0);
    const auto precomputedDisc = qel::NewHaltonOnDiscGenerator(0.5, 50);
    EXPECT_EQ(unboundedDisc->PeriodLength(), 0u);
    EXPECT_EQ(precomputedDisc->PeriodLength(), 50u);
    for (std::uint64_t i : {0u, 49u})
    {
        EXPECT_EQ(unboundedDisc->ValueAt(i), disc.ValueAt(i)) << i;
        EXPECT_EQ(precomputedDisc->ValueAt(i), disc.ValueAt(i)) << i;
        EXPECT_LT(disc.ValueAt(i).length(), 0.5);
    }
}

TEST(GeneratorFactories, ThreadsMakingTheSameSequencesAgree)
{
    const qel::HaltonCosWeightedDirectionGenerator cosine(Halton2dParameters::CosWeightedDirection(2, 3));
    const qel::HaltonOnDiscGenerator disc(Halton2dParameters::OnDisc(2, 3, 0.5));
    const int threads = 8;
    // One slot per thread, so the counts need no lock; the main thread reads them only after the
    // joins.
    std::vector<int> mismatches(threads, 0);
    // An exception that left a thread function would end the process, so it is carried to the main
    // thread here.
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        // t is captured by value, since the loop changes it while the thread runs.
        workers.emplace_back(
            [&, t]
            {
                try
                {
                    // Different counts make the shared factories grow while others read.
                    for (int round = 0; round < 4; ++round)
                    {
                        // Runs from 1600 to 4400 in an order shifted by thread. Each count is in
                        // the Halton range, so calls that overlap meet at one factory with
                        // different sizes.
                        const std::uint64_t count = 1600 + 400 * ((t + round) % threads);
                        const auto directions = qel::NewCosWeightedDirectionGenerator(count);
                        // At least 100 points, so the 100 draws below never wrap.
                        const auto points = qel::NewHaltonOnDiscGenerator(0.5, 100 + 50 * t + round);
                        for (std::uint64_t i = 0; i < count; ++i)
                            mismatches[t] += directions->NextValue() != cosine.ValueAt(i);
                        for (std::uint64_t i = 0; i < 100; ++i)
                            mismatches[t] += points->NextValue() != disc.ValueAt(i);
                    }
                }
                catch (...)
                {
                    failures[t] = std::current_exception();
                }
            });
    }
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
    {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_FALSE(failures[t]) << "thread " << t;
    }
}

} // namespace
