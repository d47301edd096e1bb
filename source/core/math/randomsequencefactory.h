// Precomputed sequences shared between generators, and the functions that
// make every generator the renderer samples with.
//
// A NumberSequenceFactory owns one generator and a growing vector of its
// values; precomputed generators replay that vector. Factories are found
// through process-wide caches keyed by the generator's parameters, which hold
// them only weakly: requests that meet in time share one factory and its
// vector, and no generator keeps its factory alive. Published vectors are
// never written again, so generators on many threads read them without locks.
#ifndef QEL_CORE_MATH_RANDOMSEQUENCEFACTORY_H
#define QEL_CORE_MATH_RANDOMSEQUENCEFACTORY_H

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "base/exception.h"
#include "core/math/randomsequence.h"

namespace qel
{

/// A generator and the values it has produced so far, from its index 0 on.
template <typename T> class NumberSequenceFactory
{
public:
    using GeneratorPtr = std::shared_ptr<SequentialNumberGenerator<T>>;
    using SequencePtr = std::shared_ptr<const std::vector<T>>;

    explicit NumberSequenceFactory(GeneratorPtr generator) : mGenerator(std::move(generator)) {}
    NumberSequenceFactory(const NumberSequenceFactory&) = delete;
    NumberSequenceFactory& operator=(const NumberSequenceFactory&) = delete;

    /// The values, at least `count` of them. A short vector is replaced by a
    /// longer one (at least twice the old size once more than half of it is
    /// asked for); vectors handed out earlier stay as they are.
    SequencePtr GetSequence(std::uint64_t count)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mValues)
        {
            mValues = mGenerator->MakeSequence(count);
        }
        else if (mValues->size() < count)
        {
            constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
            const std::uint64_t n = mValues->size();
            if (n > count / 2)
                count = (n > kLargest / 2) ? kLargest : 2 * n;
            auto more = mGenerator->MakeSequence(count - n);
            auto grown = std::make_shared<std::vector<T>>();
            grown->reserve(n + more->size());
            grown->insert(grown->end(), mValues->begin(), mValues->end());
            grown->insert(grown->end(), more->begin(), more->end());
            mValues = std::move(grown);
        }
        return mValues;
    }

private:
    GeneratorPtr mGenerator;
    std::shared_ptr<const std::vector<T>> mValues;
    std::mutex mMutex;
};

/// Replays a factory's values with a period; the vector is shared with every
/// other generator of the same factory and only read. The period is the count
/// asked for, except for doubles, whose period is always 32767.
template <typename T> class PrecomputedNumberGenerator final : public HybridNumberGenerator<T>
{
public:
    using SequencePtr = typename HybridNumberGenerator<T>::SequencePtr;

    static constexpr std::uint64_t kDoublePeriod = 32767;

    /// Throws qel_base::Exception (invalid parameter) for a count of 0, which
    /// leaves nothing to replay.
    PrecomputedNumberGenerator(NumberSequenceFactory<T>& factory, std::uint64_t count)
        : HybridNumberGenerator<T>(std::is_same<T, double>::value ? kDoublePeriod : count)
    {
        if (this->mPeriod == 0)
            throw QEL_EXCEPTION("qel::PrecomputedNumberGenerator::PrecomputedNumberGenerator",
                                qel_base::ErrInvalidParameter, "Precomputed sequence needs at least one value.");
        mValues = factory.GetSequence(this->mPeriod);
    }

    /// The same value as ValueAt of the current index, without a division:
    /// the index is always below the period.
    T NextValue() override
    {
        const T value = (*mValues)[this->mIndex];
        if (++this->mIndex == this->mPeriod)
            this->mIndex = 0;
        return value;
    }
    T ValueAt(std::uint64_t index) const override { return (*mValues)[index % this->mPeriod]; }
    /// Copies with wrap-around at the period.
    SequencePtr MakeSequenceAt(std::uint64_t index, std::uint64_t count) const override
    {
        const std::uint64_t period = this->mPeriod;
        auto sequence = std::make_shared<std::vector<T>>();
        sequence->reserve(count);
        const auto first = mValues->begin();
        std::uint64_t a = index % period;
        while (count >= period - a)
        {
            sequence->insert(sequence->end(), first + a, first + period);
            count -= period - a;
            a = 0;
        }
        sequence->insert(sequence->end(), first + a, first + (a + count));
        return sequence;
    }

private:
    std::shared_ptr<const std::vector<T>> mValues;
};

template <typename T> using NumberSequenceFactoryPtr = std::shared_ptr<NumberSequenceFactory<T>>;

/// The process-wide caches of sequence factories, one per kind of generator.
/// Each lookup returns the live factory of its key or makes a new one over a
/// fresh generator; the cache keeps only a weak pointer to it.
struct RandomSequenceCache
{
    /// Over UniformRandomNumberGenerator(minimum, maximum). Throws like that
    /// generator for a range it does not accept.
    static NumberSequenceFactoryPtr<double> UniformRandomDoubles(double minimum, double maximum);
    /// Over LegacyCosWeightedDirectionGenerator; there is one such factory.
    static NumberSequenceFactoryPtr<Vector3d> LegacyDirections();
    static NumberSequenceFactoryPtr<Vector3d> HaltonCosWeightedDirections(const Halton2dParameters& parameters);
    static NumberSequenceFactoryPtr<Vector3d> HaltonUniformDirections(const Halton2dParameters& parameters);
    static NumberSequenceFactoryPtr<Vector2d> HaltonOnDisc(const Halton2dParameters& parameters);
};

/// 32767 precomputed directions uniform over the sphere (Halton, bases 2 and 3).
Hybrid3dGeneratorPtr NewUniformDirectionGenerator();

/// 32767 precomputed uniform doubles in [minimum, maximum), shared by every
/// generator of the range; the first value returned is the sequence's value
/// of index 1.
HybridDoubleGeneratorPtr NewPrecomputedUniformRandomGenerator(double minimum, double maximum);

/// Halton points (bases 2 and 3) of the rectangle [umin, umax) x [vmin, vmax).
Hybrid2dGeneratorPtr NewHalton2dGenerator(double umin, double umax, double vmin, double vmax);

/// A fresh uniform random stream over [minimum, maximum) whose first value
/// has already been drawn and discarded.
SequentialDoubleGeneratorPtr NewUniformRandomGenerator(double minimum, double maximum);

/// Halton points of a disc of the radius about the origin: unbounded for a
/// count of 0, otherwise `count` precomputed points read cyclically.
Hybrid2dGeneratorPtr NewHaltonOnDiscGenerator(double radius, std::uint64_t count);

/// Cosine-weighted directions about +y: unbounded Halton directions for a
/// count of 0, the first `count` rows of the legacy table below 1600, and
/// `count` precomputed Halton directions from 1600 on.
Hybrid3dGeneratorPtr NewCosWeightedDirectionGenerator(std::uint64_t count);

} // namespace qel

#endif
