// Number generators for sampling: pseudo-random doubles from a Mersenne
// twister, Halton sequences mapped onto a rectangle, a disc, the sphere of
// directions and the cosine-weighted hemisphere, and the fixed table of
// cosine-weighted directions. Also the plain tables of uniform random doubles
// that patterns, warps and the tracer read cyclically.
//
// A generator carries its user's position in the sequence, so each user (as a
// rule each render thread) holds its own; generators are never locked.
// Generators are owned by the shared pointer they are created with, which
// destroys them as their concrete type: the interfaces have protected,
// non-virtual destructors.
#ifndef QEL_CORE_MATH_RANDOMSEQUENCE_H
#define QEL_CORE_MATH_RANDOMSEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/math/vector.h"

namespace qel
{

/// Successive values of type T.
template <typename T> class SequentialNumberGenerator
{
public:
    using ValueType = T;
    using SequencePtr = std::shared_ptr<std::vector<T>>;

    /// The next value.
    virtual T NextValue() = 0;
    /// A new vector holding the next `count` values.
    virtual SequencePtr MakeSequence(std::uint64_t count) = 0;
    virtual std::uint64_t PeriodLength() const = 0;

protected:
    SequentialNumberGenerator() = default;
    SequentialNumberGenerator(const SequentialNumberGenerator&) = default;
    SequentialNumberGenerator& operator=(const SequentialNumberGenerator&) = default;
    ~SequentialNumberGenerator() = default;
};

/// A sequential generator whose position can be set.
template <typename T> class SeedableNumberGenerator : public SequentialNumberGenerator<T>
{
public:
    virtual void SetStartIndex(std::uint64_t index) = 0;

protected:
    SeedableNumberGenerator() = default;
    SeedableNumberGenerator(const SeedableNumberGenerator&) = default;
    SeedableNumberGenerator& operator=(const SeedableNumberGenerator&) = default;
    ~SeedableNumberGenerator() = default;
};

/// Values by index.
template <typename T> class IndexedNumberGenerator
{
public:
    using ValueType = T;
    using SequencePtr = std::shared_ptr<std::vector<T>>;

    virtual T ValueAt(std::uint64_t index) const = 0;
    /// A new vector holding the values of index, index + 1, ... (`count` values).
    virtual SequencePtr MakeSequenceAt(std::uint64_t index, std::uint64_t count) const = 0;
    virtual std::uint64_t LastIndex() const = 0;

protected:
    IndexedNumberGenerator() = default;
    IndexedNumberGenerator(const IndexedNumberGenerator&) = default;
    IndexedNumberGenerator& operator=(const IndexedNumberGenerator&) = default;
    ~IndexedNumberGenerator() = default;
};

/// An indexed generator that is also used sequentially: the sequential
/// operations read the indexed ones at a current index, which wraps at the
/// period (a period of 0 means unbounded).
template <typename T> class HybridNumberGenerator : public SeedableNumberGenerator<T>, public IndexedNumberGenerator<T>
{
public:
    using ValueType = T;
    using SequencePtr = std::shared_ptr<std::vector<T>>;

    T NextValue() override
    {
        T value = this->ValueAt(mIndex);
        ++mIndex;
        if (mPeriod != 0)
            mIndex %= mPeriod;
        return value;
    }
    SequencePtr MakeSequence(std::uint64_t count) override
    {
        SequencePtr sequence = this->MakeSequenceAt(mIndex, count);
        mIndex += count;
        if (mPeriod != 0)
            mIndex %= mPeriod;
        return sequence;
    }
    std::uint64_t PeriodLength() const override { return mPeriod; }
    void SetStartIndex(std::uint64_t index) override { mIndex = (mPeriod != 0) ? index % mPeriod : index; }
    /// period - 1 in unsigned arithmetic: the largest 64-bit value when unbounded.
    std::uint64_t LastIndex() const override { return mPeriod - 1; }

protected:
    explicit HybridNumberGenerator(std::uint64_t period = 0) : mPeriod(period), mIndex(0) {}
    HybridNumberGenerator(const HybridNumberGenerator&) = default;
    HybridNumberGenerator& operator=(const HybridNumberGenerator&) = default;
    ~HybridNumberGenerator() = default;

    std::uint64_t mPeriod;
    std::uint64_t mIndex;
};

using SequentialDoubleGeneratorPtr = std::shared_ptr<SequentialNumberGenerator<double>>;
using HybridDoubleGeneratorPtr = std::shared_ptr<HybridNumberGenerator<double>>;
using Hybrid2dGeneratorPtr = std::shared_ptr<HybridNumberGenerator<Vector2d>>;
using Hybrid3dGeneratorPtr = std::shared_ptr<HybridNumberGenerator<Vector3d>>;

/// Throws qel_base::Exception (invalid parameter) from `function` unless both
/// limits are finite and maximum is above minimum: the uniform draw would
/// never end on any other range.
void CheckUniformRandomRange(const char* function, double minimum, double maximum);

/// Uniform doubles in [minimum, maximum) from an MT19937 engine seeded with
/// 5489; every instance of the same range gives the same stream.
/// Throws as CheckUniformRandomRange.
class UniformRandomNumberGenerator final : public SequentialNumberGenerator<double>
{
public:
    UniformRandomNumberGenerator(double minimum, double maximum);

    double NextValue() override;
    SequencePtr MakeSequence(std::uint64_t count) override;
    /// All bits set: the stream has no period of interest.
    std::uint64_t PeriodLength() const override;

private:
    std::mt19937 mEngine;
    double mMinimum;
    double mMaximum;
};

/// Halton values in one base: the radical inverse of index + 1, scaled onto
/// [minimum, maximum). Throws qel_base::Exception (invalid parameter) for a
/// base below 2, which has no digits to reverse.
class HaltonGenerator final : public HybridNumberGenerator<double>
{
public:
    HaltonGenerator(unsigned int base, double minimum, double maximum);

    double ValueAt(std::uint64_t index) const override;
    SequencePtr MakeSequenceAt(std::uint64_t index, std::uint64_t count) const override;

private:
    unsigned int mBase;
    double mMinimum;
    double mScale;
};

/// The bases and ranges of a pair of Halton generators. Also the key of the
/// shared sequence caches, ordered field by field in declaration order.
struct Halton2dParameters
{
    std::uint32_t base1;
    std::uint32_t base2;
    double min1;
    double max1;
    double min2;
    double max2;

    /// Radius squared in [0, R*R), angle in [0, 2*pi).
    static Halton2dParameters OnDisc(std::uint32_t base1, std::uint32_t base2, double radius);
    /// x (the cosine of the angle to +x) in [-1, 1), angle about x in [0, 2*pi).
    static Halton2dParameters UniformDirection(std::uint32_t base1, std::uint32_t base2);
    /// Squared sine of the angle to +y in [0, 1), angle about y in [0, 2*pi).
    static Halton2dParameters CosWeightedDirection(std::uint32_t base1, std::uint32_t base2);
};

/// Numeric order on the fields in turn; NaN ranges (which no caller passes)
/// sort after every number, so a cache keyed by them stays well-formed.
bool operator<(const Halton2dParameters& a, const Halton2dParameters& b);

/// A 2-D Halton pair (u, v) of one index, mapped by the derived class.
template <typename T> class Halton2dBasedGenerator : public HybridNumberGenerator<T>
{
public:
    using SequencePtr = typename HybridNumberGenerator<T>::SequencePtr;

protected:
    explicit Halton2dBasedGenerator(const Halton2dParameters& p)
        : HybridNumberGenerator<T>(0), mGenerator1(std::make_shared<HaltonGenerator>(p.base1, p.min1, p.max1)),
          mGenerator2(std::make_shared<HaltonGenerator>(p.base2, p.min2, p.max2))
    {
    }
    Halton2dBasedGenerator(const Halton2dBasedGenerator&) = default;
    Halton2dBasedGenerator& operator=(const Halton2dBasedGenerator&) = default;
    ~Halton2dBasedGenerator() = default;

    std::shared_ptr<HaltonGenerator> mGenerator1;
    std::shared_ptr<HaltonGenerator> mGenerator2;
};

/// Points (u, v) of a rectangle.
class Halton2dGenerator final : public Halton2dBasedGenerator<Vector2d>
{
public:
    explicit Halton2dGenerator(const Halton2dParameters& p) : Halton2dBasedGenerator<Vector2d>(p) {}
    Vector2d ValueAt(std::uint64_t index) const override;
    SequencePtr MakeSequenceAt(std::uint64_t index, std::uint64_t count) const override;
};

/// Points of a disc about the origin (u is the squared radius, v the angle).
class HaltonOnDiscGenerator final : public Halton2dBasedGenerator<Vector2d>
{
public:
    explicit HaltonOnDiscGenerator(const Halton2dParameters& p) : Halton2dBasedGenerator<Vector2d>(p) {}
    Vector2d ValueAt(std::uint64_t index) const override;
    SequencePtr MakeSequenceAt(std::uint64_t index, std::uint64_t count) const override;
};

/// Unit directions over the whole sphere (u is x, v the angle about x).
class HaltonUniformDirectionGenerator final : public Halton2dBasedGenerator<Vector3d>
{
public:
    explicit HaltonUniformDirectionGenerator(const Halton2dParameters& p) : Halton2dBasedGenerator<Vector3d>(p) {}
    Vector3d ValueAt(std::uint64_t index) const override;
    SequencePtr MakeSequenceAt(std::uint64_t index, std::uint64_t count) const override;
};

/// Unit directions about +y with density proportional to y (u is the squared
/// distance from the axis, v the angle about it).
class HaltonCosWeightedDirectionGenerator final : public Halton2dBasedGenerator<Vector3d>
{
public:
    explicit HaltonCosWeightedDirectionGenerator(const Halton2dParameters& p) : Halton2dBasedGenerator<Vector3d>(p) {}
    Vector3d ValueAt(std::uint64_t index) const override;
    SequencePtr MakeSequenceAt(std::uint64_t index, std::uint64_t count) const override;
};

/// The directions of LegacyCosDirectionTable, repeated every 1600 indices.
class LegacyCosWeightedDirectionGenerator final : public HybridNumberGenerator<Vector3d>
{
public:
    LegacyCosWeightedDirectionGenerator() : HybridNumberGenerator<Vector3d>(0) {}
    Vector3d ValueAt(std::uint64_t index) const override;
    SequencePtr MakeSequenceAt(std::uint64_t index, std::uint64_t count) const override;
};

/// The unit direction of one row of LegacyCosDirectionTable: the bytes map to
/// (b0/255*2-1, b1/255, b2/255*2-1), then the vector is normalised.
Vector3d DecodeTableDirection(const unsigned char (&row)[3]);

/// `count` doubles uniform in [minimum, maximum), drawn in order from a fresh
/// MT19937 engine seeded with 5489: the values of a new
/// UniformRandomNumberGenerator of that range. Throws like that generator.
std::vector<double> RandomDoubleTable(double minimum, double maximum, std::size_t count);

/// RandomDoubleTable(0.0, 1.0, 0x8000), made on the first call (from any
/// thread; the others wait for it) and shared read-only by everyone who
/// needs that table (cells, crackle, facets, warps, area lights, rainbows,
/// media and photon tasks). Nothing asks for it at start-up, so a scene
/// that uses none of these never makes it. Inline, so that a read costs a
/// test of the guard and no call.
inline const std::vector<double>& UnitRandomDoubleTable()
{
    static const std::vector<double> table = RandomDoubleTable(0.0, 1.0, 0x8000);
    return table;
}

/// A fixed table of uniform random doubles read cyclically without locks.
class RandomDoubleSequence
{
public:
    /// Holds RandomDoubleTable(minimum, maximum, count); count must not be 0.
    RandomDoubleSequence(double minimum, double maximum, std::size_t count);

    /// The value of index modulo the number of values.
    double operator()(std::uint64_t index) const
    {
        const std::uint64_t size = mValues.size();
        return mValues[(size & (size - 1)) == 0 ? (index & (size - 1)) : (index % size)];
    }
    std::size_t size() const { return mValues.size(); }

    /// A cursor into one sequence; each user holds its own.
    class Generator
    {
    public:
        explicit Generator(const RandomDoubleSequence& sequence) : mSequence(&sequence), mIndex(0) {}

        /// Advances the index cyclically and returns its value, so the first
        /// value returned is the sequence's value of index 1.
        double operator()()
        {
            if (++mIndex == mSequence->mValues.size())
                mIndex = 0;
            return mSequence->mValues[mIndex];
        }
        void SetIndex(std::uint64_t index) { mIndex = index % mSequence->mValues.size(); }

    private:
        const RandomDoubleSequence* mSequence;
        std::uint64_t mIndex;
    };

private:
    std::vector<double> mValues;
};

/// One step of a linear congruential stream over `state`; the result lies in
/// [0, 1], both ends included.
inline double Next_Stream_Random(std::uint32_t& state)
{
    state = state * 1812433253u + 12345u;
    return state / 4294967295.0;
}

} // namespace qel

#endif
