// The uniform draw, the radical inverse and the mappings of the Halton
// generators, the legacy direction generator and the random-double tables.
// The order of floating-point operations is part of each result and is kept
// exactly as written here.
#include "core/math/randomsequence.h"

#include <cmath>
#include <limits>

#include "base/exception.h"
#include "core/math/constants.h"
#include "core/math/randcosweighted.h"

namespace qel
{

namespace
{

/// Ranges whose half-difference is above this would overflow maximum - minimum.
constexpr double kHalfLargestDouble = std::numeric_limits<double>::max() * 0.5;

/// One uniform value of [minimum, maximum) from the engine's next tempered
/// output.
double DrawUniform(std::mt19937& engine, double minimum, double maximum)
{
    // Halving both limits first keeps the test itself from overflowing. For the widest range, from
    // minus to plus the largest double, the half-difference is the largest double, so the call
    // recurses on limits half as large and doubles the result. There the half-difference equals
    // the threshold and is not above it, so the recursion goes one level deep at most.
    if (maximum * 0.5 - minimum * 0.5 > kHalfLargestDouble)
        return 2.0 * DrawUniform(engine, minimum * 0.5, maximum * 0.5);
    // Rounding in the final addition can give maximum itself, and such a draw is rejected and
    // repeated. With minimum 1 and maximum the next double above it, every x above 2^31 rounds up
    // to maximum. One value can therefore use up several engine outputs.
    for (;;)
    {
        const double x = static_cast<double>(static_cast<std::uint32_t>(engine()));
        // The scaling by 2^-32 is exact and gives at most 1 - 2^-32. On [-1, 1), x = 2^31 becomes
        // 0.5 * 2 - 1 = 0.
        const double r = x * 0x1p-32 * (maximum - minimum) + minimum;
        if (r < maximum)
            return r;
    }
}

/// The radical inverse of n in the base; f is divided by the base at each
/// digit rather than formed as a power, which fixes the rounding.
double RadicalInverse(std::uint64_t n, unsigned int base)
{
    // For n = 5 in base 3 the digits come out as 2 then 1, so the sum is 2/3 + 1/9 = 7/9. For n =
    // 0 the loop is skipped and the result is 0.
    double f = 1.0 / static_cast<double>(base);
    double sum = 0.0;
    while (n != 0)
    {
        // The lowest digit is taken first and gets the largest weight, so consecutive n land far
        // apart.
        const std::uint64_t digit = n % base;
        n /= base;
        sum = sum + static_cast<double>(digit) * f;
        f = f / base;
    }
    return sum;
}

/// A new vector of gen.ValueAt(index), ..., gen.ValueAt(index + count - 1),
/// with no wrap at the period.
template <typename Gen> auto IndexedSequence(const Gen& gen, std::uint64_t index, std::uint64_t count)
{
    auto sequence = std::make_shared<std::vector<typename Gen::ValueType>>();
    sequence->reserve(count);
    // The qualified call bypasses virtual dispatch, so Gen must be the concrete generator class. A
    // count of 0 gives an empty vector, not a null pointer.
    for (std::uint64_t i = 0; i < count; ++i)
        sequence->push_back(gen.Gen::ValueAt(index + i));
    return sequence;
}

/// Numeric order of key fields, with NaN after every number.
bool KeyLess(double a, double b)
{
    // With a plain a < b, NaN would be equivalent to every number and the order would no longer be
    // a strict weak one. Two NaNs are equivalent here, as are 0.0 and -0.0.
    return !std::isnan(a) && (std::isnan(b) || a < b);
}

} // namespace

// ---------------------------------------------------------------------------

void CheckUniformRandomRange(const char* function, double minimum, double maximum)
{
    // The difference of the limits is not tested, so finite ranges too wide for a double pass;
    // DrawUniform handles them by halving.
    if (!(std::isfinite(minimum) && std::isfinite(maximum) && maximum > minimum))
        throw QEL_EXCEPTION(function, qel_base::ErrInvalidParameter,
                            "Uniform random range must be finite with its maximum above its minimum.");
}

UniformRandomNumberGenerator::UniformRandomNumberGenerator(double minimum, double maximum)
    : mEngine(5489u), mMinimum(minimum), mMaximum(maximum)
{
    CheckUniformRandomRange("qel::UniformRandomNumberGenerator::UniformRandomNumberGenerator", minimum, maximum);
}

double UniformRandomNumberGenerator::NextValue()
{
    return DrawUniform(mEngine, mMinimum, mMaximum);
}

UniformRandomNumberGenerator::SequencePtr UniformRandomNumberGenerator::MakeSequence(std::uint64_t count)
{
    auto sequence = std::make_shared<std::vector<double>>();
    sequence->reserve(count);
    // These draws advance the same engine as NextValue, so mixing the two calls continues one
    // stream.
    for (std::uint64_t i = 0; i < count; ++i)
        sequence->push_back(DrawUniform(mEngine, mMinimum, mMaximum));
    return sequence;
}

std::uint64_t UniformRandomNumberGenerator::PeriodLength() const
{
    return std::numeric_limits<std::uint64_t>::max();
}

// ---------------------------------------------------------------------------

HaltonGenerator::HaltonGenerator(unsigned int base, double minimum, double maximum)
    : HybridNumberGenerator<double>(0), mBase(base), mMinimum(minimum), mScale(maximum - minimum)
{
    // A base below 2 has no digits to reverse (0 would divide by zero).
    if (base < 2)
        throw QEL_EXCEPTION("qel::HaltonGenerator::HaltonGenerator", qel_base::ErrInvalidParameter,
                            "Halton sequence base must be at least 2.");
}

double HaltonGenerator::ValueAt(std::uint64_t index) const
{
    // Adding 1 skips the radical inverse of 0, which would put the first value exactly on the
    // minimum. In base 2 on [0, 1), indices 0, 1, 2 give 0.5, 0.25, 0.75. The largest 64-bit index
    // wraps to 0 and gives the minimum.
    return RadicalInverse(index + 1, mBase) * mScale + mMinimum;
}

HaltonGenerator::SequencePtr HaltonGenerator::MakeSequenceAt(std::uint64_t index, std::uint64_t count) const
{
    // The stored position is neither read nor moved; HybridNumberGenerator::MakeSequence advances
    // it after this call.
    return IndexedSequence(*this, index, count);
}

// ---------------------------------------------------------------------------

Halton2dParameters Halton2dParameters::OnDisc(std::uint32_t base1, std::uint32_t base2, double radius)
{
    // Area grows with the squared radius, so a uniform squared radius gives uniform density on the
    // disc. For radius 2 the range is [0, 4), and the quarter of values below 1 falls in the inner
    // quarter of the area.
    return Halton2dParameters{base1, base2, 0.0, radius * radius, 0.0, kTwoPi};
}

Halton2dParameters Halton2dParameters::UniformDirection(std::uint32_t base1, std::uint32_t base2)
{
    // Slices of equal thickness cut equal areas from a sphere, so a uniform x with a uniform angle
    // covers it evenly.
    return Halton2dParameters{base1, base2, -1.0, 1.0, 0.0, kTwoPi};
}

Halton2dParameters Halton2dParameters::CosWeightedDirection(std::uint32_t base1, std::uint32_t base2)
{
    // This is the unit disc's range: uniform disc points lifted onto the hemisphere have
    // cosine-weighted density.
    return Halton2dParameters{base1, base2, 0.0, 1.0, 0.0, kTwoPi};
}

bool operator<(const Halton2dParameters& a, const Halton2dParameters& b)
{
    if (a.base1 != b.base1)
        return a.base1 < b.base1;
    if (a.base2 != b.base2)
        return a.base2 < b.base2;
    const double fa[4] = {a.min1, a.max1, a.min2, a.max2};
    const double fb[4] = {b.min1, b.max1, b.min2, b.max2};
    for (int i = 0; i < 4; ++i)
    {
        // Both orders are tested because only when neither field is less does the next one decide.
        if (KeyLess(fa[i], fb[i]))
            return true;
        if (KeyLess(fb[i], fa[i]))
            return false;
    }
    return false;
}

// ---------------------------------------------------------------------------

Vector2d Halton2dGenerator::ValueAt(std::uint64_t index) const
{
    // Both coordinates use the same index, so the bases must differ: with equal bases the points
    // would all lie on one line.
    return Vector2d(mGenerator1->ValueAt(index), mGenerator2->ValueAt(index));
}

Halton2dGenerator::SequencePtr Halton2dGenerator::MakeSequenceAt(std::uint64_t index, std::uint64_t count) const
{
    return IndexedSequence(*this, index, count);
}

Vector2d HaltonOnDiscGenerator::ValueAt(std::uint64_t index) const
{
    const double u = mGenerator1->ValueAt(index);
    const double v = mGenerator2->ValueAt(index);
    // The root undoes the squared radius, so u must not be negative. At index 0 with bases 2 and 3
    // and radius 1, u = 0.5 and v = 2*pi/3, giving about (-0.354, 0.612).
    const double r = std::sqrt(u);
    return Vector2d(std::cos(v) * r, std::sin(v) * r);
}

HaltonOnDiscGenerator::SequencePtr HaltonOnDiscGenerator::MakeSequenceAt(std::uint64_t index, std::uint64_t count) const
{
    return IndexedSequence(*this, index, count);
}

Vector3d HaltonUniformDirectionGenerator::ValueAt(std::uint64_t index) const
{
    const double u = mGenerator1->ValueAt(index);
    const double v = mGenerator2->ValueAt(index);
    // s is the radius of the sphere's circle at x = u, which needs u within [-1, 1].
    const double s = std::sqrt(1.0 - u * u);
    return Vector3d(u, std::cos(v) * s, std::sin(v) * s);
}

HaltonUniformDirectionGenerator::SequencePtr HaltonUniformDirectionGenerator::MakeSequenceAt(std::uint64_t index,
                                                                                             std::uint64_t count) const
{
    return IndexedSequence(*this, index, count);
}

Vector3d HaltonCosWeightedDirectionGenerator::ValueAt(std::uint64_t index) const
{
    const double u = mGenerator1->ValueAt(index);
    const double v = mGenerator2->ValueAt(index);
    const double r = std::sqrt(u);
    const double x = std::cos(v) * r;
    const double z = std::sin(v) * r;
    // Up to rounding this is sqrt(1 - u), so u must stay within [0, 1]. Taking it from the rounded
    // x and z keeps the length close to 1.
    const double y = std::sqrt(1.0 - x * x - z * z);
    return Vector3d(x, y, z);
}

HaltonCosWeightedDirectionGenerator::SequencePtr
HaltonCosWeightedDirectionGenerator::MakeSequenceAt(std::uint64_t index, std::uint64_t count) const
{
    return IndexedSequence(*this, index, count);
}

// ---------------------------------------------------------------------------

Vector3d LegacyCosWeightedDirectionGenerator::ValueAt(std::uint64_t index) const
{
    // The base class is given a period of 0 and does not wrap the running index, so the modulo
    // here is what keeps the read inside the table.
    return DecodeTableDirection(LegacyCosDirectionTable[index % kLegacyCosDirectionCount]);
}

LegacyCosWeightedDirectionGenerator::SequencePtr
LegacyCosWeightedDirectionGenerator::MakeSequenceAt(std::uint64_t index, std::uint64_t count) const
{
    return IndexedSequence(*this, index, count);
}

Vector3d DecodeTableDirection(const unsigned char (&row)[3])
{
    const double k = 1.0 / 255.0;
    // Only y is mapped without a sign, which keeps directions in the upper hemisphere. No byte
    // maps x or z to exactly 0 (127 gives about -0.004, 128 about 0.004), so the vector has a
    // length to divide by.
    Vector3d direction(row[0] * k * 2.0 - 1.0, row[1] * k, row[2] * k * 2.0 - 1.0);
    direction.NormalizeAndGetLength();
    return direction;
}

// ---------------------------------------------------------------------------

std::vector<double> RandomDoubleTable(double minimum, double maximum, std::size_t count)
{
    CheckUniformRandomRange("qel::RandomDoubleTable", minimum, maximum);
    // The engine is local, so repeated calls agree, and a shorter table is a prefix of a longer
    // one of the same range.
    std::mt19937 engine(5489u);
    std::vector<double> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(DrawUniform(engine, minimum, maximum));
    return values;
}

// The table is built before the count is tested, so an invalid range is reported first even when
// the count is 0.
RandomDoubleSequence::RandomDoubleSequence(double minimum, double maximum, std::size_t count)
    : mValues(RandomDoubleTable(minimum, maximum, count))
{
    // Reads are taken modulo the number of values.
    if (count == 0)
        throw QEL_EXCEPTION("qel::RandomDoubleSequence::RandomDoubleSequence", qel_base::ErrInvalidParameter,
                            "Random double sequence needs at least one value.");
}

} // namespace qel
