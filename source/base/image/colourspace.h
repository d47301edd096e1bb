// Gamma curves: the conversions between the linear light values the renderer
// computes and the encoded values that image files and the gamma-encoded
// image layouts store. Curves are immutable and shared; power-law, scaled and
// transcoding curves pass through one process-wide cache so that everything
// that agrees on a curve shares one object and its decode tables.
#ifndef QEL_BASE_IMAGE_COLOURSPACE_H
#define QEL_BASE_IMAGE_COLOURSPACE_H

#include <memory>
#include <mutex>

#include "base/colour.h"

namespace qel_base
{

class GammaCurve;
class SimpleGammaCurve;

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
    mutable std::unique_ptr<float[]> mTable8;
    mutable std::unique_ptr<float[]> mTable16;
    mutable std::mutex mTableMutex;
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
