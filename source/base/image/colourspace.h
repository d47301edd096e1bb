// Gamma curves: the conversions between the linear light values the renderer
// computes and the encoded values that image files and the gamma-encoded
// image layouts store. Curves are immutable and shared; power-law, scaled and
// transcoding curves pass through one process-wide cache so that everything
// that agrees on a curve shares one object and its decode tables.
#ifndef QEL_BASE_IMAGE_COLOURSPACE_H
#define QEL_BASE_IMAGE_COLOURSPACE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/colour.h"

namespace qel_base
{

class GammaCurve;
class SimpleGammaCurve;
class ChannelQuantiser;

/// A shared, immutable curve; an empty pointer means "no conversion".
typedef std::shared_ptr<GammaCurve> SharedGammaCurve;
typedef std::shared_ptr<SimpleGammaCurve> SimpleGammaCurvePtr;

/// The abstract curve: Encode takes linear 0..1 values to their encoded
/// form, Decode takes them back.
class GammaCurve
{
public:
    GammaCurve() = default;
    GammaCurve(const GammaCurve&) = delete;
    GammaCurve& operator=(const GammaCurve&) = delete;

    virtual float Encode(float x) const = 0;
    virtual float Decode(float x) const = 0;
    /// The decoding gamma that comes closest; what a file header with room
    /// for one gamma number stores.
    virtual float GetApproximateGamma() const = 0;
    virtual bool IsNeutral() const { return false; }
    virtual ~GammaCurve();
    /// Whether `other` may stand in for this curve; by default only this
    /// very object may.
    virtual bool IsEquivalent(const SharedGammaCurve& other) const { return other.get() == this; }

    /// The table of max + 1 decoded values (entry i = Decode(i / max)) for
    /// max 255 or 65535, made on first request and kept for the curve's
    /// life. Any other max is refused with ErrInvalidParameter.
    const float* GetDecodeTable(unsigned max) const;

    /// x unchanged when the curve is empty or neutral, else Encode(x).
    static float EncodeValue(const SharedGammaCurve& curve, float x);
    /// x unchanged when the curve is empty or neutral, else Decode(x).
    static float DecodeValue(const SharedGammaCurve& curve, float x);
    /// DecodeValue of value / max (single-precision quotient).
    static float DecodeIntValue(const SharedGammaCurve& curve, unsigned value, unsigned max);
    /// EncodeValue, clamped to 0..1 (NaN gives 0) and quantised as
    /// floor(y * max + 0.5).
    static unsigned EncodeToInt(const SharedGammaCurve& curve, float x, unsigned max);
    /// Red, green and blue encoded; transmit unchanged.
    static RGBTColour EncodeColour(const SharedGammaCurve& curve, const RGBTColour& c);
    static RGBColour EncodeColour(const SharedGammaCurve& curve, const RGBColour& c);
    /// Red, green and blue decoded; transmit unchanged.
    static RGBColour DecodeColour(const SharedGammaCurve& curve, const RGBColour& c);
    static RGBTColour DecodeColour(const SharedGammaCurve& curve, const RGBTColour& c);

protected:
    /// The cached curve equivalent to `curve`, or `curve` itself after it has
    /// been stored in the cache.
    static SharedGammaCurve Intern(const SharedGammaCurve& curve);

private:
    friend class ChannelQuantiser;

    mutable std::unique_ptr<float[]> mTable8;
    mutable std::unique_ptr<float[]> mTable16;
    /// The quantisation tables made for this curve, one per largest value.
    mutable std::vector<std::shared_ptr<const ChannelQuantiser>> mQuantisers;
    mutable std::mutex mTableMutex;
};

/// GammaCurve::EncodeToInt and GammaCurve::DecodeIntValue of one curve and
/// one largest value, read from tables: how the image writers quantise
/// millions of channel values without evaluating the curve for each.
///
/// Encoding to 0..max is a step function of the value. For each level k the
/// table holds the smallest non-negative float that EncodeToInt takes to k or
/// above, found by bisection with the curve itself; an index by the float's
/// high bits tells between which levels a value lies, so a lookup is one or
/// two loads and rarely a short search. The tables are tested against the
/// curve when they are made (at every index entry, around every step and
/// along the values above the last step); a curve that fails the test is
/// evaluated for every value, and so are negative values and NaN. Either
/// way every result is exactly EncodeToInt's.
class ChannelQuantiser
{
public:
    /// The quantiser of `curve` (empty or neutral: no conversion) for
    /// levels 0..max, max from 1 to 65535 (others are refused with
    /// ErrInvalidParameter). Its tables are made on the first request for
    /// the curve and max that is expected to pay for them (`values`, the
    /// number of conversions to come, against the cost of making them) and
    /// kept for the curve's life; the result keeps the curve alive.
    static std::shared_ptr<const ChannelQuantiser> Get(const SharedGammaCurve& curve, unsigned max,
                                                       std::uint64_t values);

    /// GammaCurve::EncodeToInt(curve, x, max).
    unsigned Quantise(float x) const
    {
        if (mIndex.empty())
            return Evaluate(x);
        std::uint32_t u;
        static_assert(sizeof(u) == sizeof(x), "a float is 32 bits");
        std::memcpy(&u, &x, sizeof(u));
        if (u >= mIndexEnd)
            return u <= kPositiveInfinity ? mTop : Evaluate(x);
        const std::uint32_t b = u >> mShift;
        unsigned level = mIndex[b];
        const unsigned next = mIndex[b + 1];
        while (level < next && mStep[level + 1] <= u)
            ++level;
        return level;
    }

    /// GammaCurve::DecodeIntValue(curve, level, max); level <= max.
    float Decode(unsigned level) const { return mDecoded.empty() ? EvaluateDecode(level) : mDecoded[level]; }

    unsigned GetMax() const { return mMax; }
    /// Whether lookups read the tables (false: the curve is evaluated, or
    /// there is no curve).
    bool HasTables() const { return !mIndex.empty(); }

    ChannelQuantiser(const ChannelQuantiser&) = delete;
    ChannelQuantiser& operator=(const ChannelQuantiser&) = delete;

private:
    static constexpr std::uint32_t kPositiveInfinity = 0x7F800000u;

    friend struct ChannelQuantiserProbe; // the tests' view of the tables

    /// How MakeTables finds each step: from the curve's own Decode of the
    /// level's midpoint, or by bisecting all floats above the step below.
    /// Both give the same tables for curves whose levels rise with the value.
    enum class StepSearch
    {
        Estimated,
        Bisected
    };

    ChannelQuantiser(const GammaCurve* curve, unsigned max);
    /// Makes the tables; leaves them empty when the curve fails the test.
    void MakeTables(StepSearch search = StepSearch::Estimated);
    /// The smallest float bits from `from` up to infinity at which the
    /// bisection finds level k or above; level(from) is below k.
    std::uint32_t BisectStep(std::uint32_t from, unsigned k) const;
    unsigned Evaluate(float x) const;
    unsigned EvaluateBits(std::uint32_t u) const;
    float EvaluateDecode(unsigned level) const;
    unsigned LookUp(std::uint32_t u) const;

    const GammaCurve* mCurve;   ///< null: no conversion
    SharedGammaCurve mOwnCurve; ///< holds the curve when the curve does not hold this
    unsigned mMax;
    unsigned mShift;                   ///< the index has one entry per 2^mShift floats
    std::uint32_t mIndexEnd;           ///< the first float bits past the index
    unsigned mTop;                     ///< the level of every value from mIndexEnd up to infinity
    std::vector<std::uint16_t> mIndex; ///< level of the first float of each index range
    std::vector<std::uint32_t> mStep;  ///< mStep[k]: the smallest float bits of level k or above
    std::vector<float> mDecoded;       ///< mDecoded[k] = Decode(k / max)
};

/// A curve described by a type code (1 neutral, 2 power law, 3 sRGB) and one
/// number.
class SimpleGammaCurve : public GammaCurve
{
public:
    virtual int GetGammaTypeCode() const = 0;
    virtual float GetGammaValue() const = 0;
};

/// A curve of which only one exists; any two of the same class are
/// equivalent.
class UniqueGammaCurve : public SimpleGammaCurve
{
public:
    bool IsEquivalent(const SharedGammaCurve& other) const override;
};

/// The identity.
class NeutralGammaCurve : public UniqueGammaCurve
{
public:
    static SimpleGammaCurvePtr Instance();

    float Encode(float x) const override { return x; }
    float Decode(float x) const override { return x; }
    float GetApproximateGamma() const override { return 1.0f; }
    bool IsNeutral() const override { return true; }
    bool IsEquivalent(const SharedGammaCurve& other) const override;
    int GetGammaTypeCode() const override { return 1; }
    float GetGammaValue() const override { return 0.0f; }
};

/// The sRGB transfer curve of IEC 61966-2-1.
class SRGBGammaCurve : public UniqueGammaCurve
{
public:
    static SimpleGammaCurvePtr Instance();

    float Encode(float x) const override;
    float Decode(float x) const override;
    float GetApproximateGamma() const override { return 2.2f; }
    int GetGammaTypeCode() const override { return 3; }
    float GetGammaValue() const override { return 0.0f; }
};

/// Encode(x) = x ^ e for x >= 0 (negative and NaN inputs give 0); the
/// decoding gamma users speak of is 1 / e.
class PowerLawGammaCurve : public SimpleGammaCurve
{
public:
    /// The neutral curve when e is within 1 % of 1, else the cached power law.
    static SimpleGammaCurvePtr FromEncodingExponent(float e);
    /// FromEncodingExponent(1 / gamma): what "gamma 2.2" means everywhere.
    static SimpleGammaCurvePtr FromDecodingGamma(float gamma);

    explicit PowerLawGammaCurve(float encodingExponent) : mEncodingExponent(encodingExponent) {}

    float Encode(float x) const override;
    float Decode(float x) const override;
    float GetApproximateGamma() const override { return 1.0f / mEncodingExponent; }
    bool IsEquivalent(const SharedGammaCurve& other) const override;
    int GetGammaTypeCode() const override { return 2; }
    float GetGammaValue() const override { return 1.0f / mEncodingExponent; }
    float GetEncodingExponent() const { return mEncodingExponent; }

private:
    float mEncodingExponent;
};

/// Another curve with its encoded values multiplied by a constant.
class ScaledGammaCurve : public GammaCurve
{
public:
    static SharedGammaCurve Make(const SharedGammaCurve& base, float scale);
    /// Make(base, 1 / s).
    static SharedGammaCurve MakeInverse(const SharedGammaCurve& base, float s);

    ScaledGammaCurve(const SharedGammaCurve& base, float scale) : mBase(base), mScale(scale) {}

    float Encode(float x) const override { return mBase->Encode(x) * mScale; }
    float Decode(float x) const override { return mBase->Decode(x / mScale); }
    float GetApproximateGamma() const override { return mBase->GetApproximateGamma(); }
    bool IsEquivalent(const SharedGammaCurve& other) const override;
    const SharedGammaCurve& GetBase() const { return mBase; }
    float GetScale() const { return mScale; }

private:
    SharedGammaCurve mBase;
    float mScale;
};

/// From one encoding to another: Encode takes values in the working gamma to
/// the file's encoding, Decode takes encoded values back into the working
/// gamma.
class TranscodingGammaCurve : public GammaCurve
{
public:
    static SharedGammaCurve Make(const SharedGammaCurve& working, const SharedGammaCurve& encoding);

    TranscodingGammaCurve(const SharedGammaCurve& working, const SharedGammaCurve& encoding);

    float Encode(float x) const override { return mEncoding->Encode(mWorking->Decode(x)); }
    float Decode(float x) const override { return mWorking->Encode(mEncoding->Decode(x)); }
    float GetApproximateGamma() const override;
    bool IsEquivalent(const SharedGammaCurve& other) const override;

private:
    SharedGammaCurve mWorking;
    SharedGammaCurve mEncoding;
};

/// Type code 1: neutral; 2: power law of decoding gamma `gamma`; 3: sRGB;
/// any other: power law of decoding gamma 2.2.
SimpleGammaCurvePtr MakeGammaCurve(int typeCode, float gamma);

} // namespace qel_base

#endif
