// The gamma-encoded layouts (type ids 12 to 19): the pixels of an encoded
// file stay encoded in memory, and every float read or written goes through
// the image's curve. Reading is one decode-table lookup per channel; writing
// a float encodes it, clamps it to 0..1 and rounds it. Alpha is never
// encoded. Storage and the integer operations are those of the linear
// layout with the same channels.
#ifndef QEL_BASE_IMAGE_NONLINEARIMAGE_H
#define QEL_BASE_IMAGE_NONLINEARIMAGE_H

#include <cmath>

#include "base/image/linearimage.h"

namespace qel_base
{

namespace imagedetail
{

/// The curve and decode table of a gamma-encoded image, with the
/// exchange that adopts a reader's curve.
template <unsigned M> class EncodedChannels
{
public:
    // Starts with the shared neutral curve. mTable is initialised from mCurve, so mCurve must stay
    // declared first.
    EncodedChannels() : mCurve(NeutralGammaCurve::Instance()), mTable(mCurve->GetDecodeTable(M)) {}

    // An exchange that succeeds at most once per non-neutral curve held: the curve in place must
    // still be neutral, and the offered one must exist and be meant for the same largest value, so
    // an image with M 255 refuses a max of 65535. On refusal both sides stay as they were. Stored
    // integers are not converted, so after an adoption they decode through the new curve.
    bool Adopt(SharedGammaCurve& curve, unsigned max)
    {
        if (max != M || !curve || !mCurve->IsNeutral())
            return false;
        // Fetched before the swap, because afterwards the parameter holds the old curve. It also
        // means that nothing has changed yet if fetching the table throws.
        const float* table = curve->GetDecodeTable(M);
        // The caller is left with the image's former neutral curve in its own variable, so it must
        // not go on using that variable as the curve of the file.
        mCurve.swap(curve);
        mTable = table;
        return true;
    }

    /// D(v): the decoded value of a stored (or given) integer, held to 0..M.
    float D(unsigned v) const { return mTable[v > M ? M : v]; }
    /// E(x): encode, clamp to 0..1, floor(y * M + 0.5).
    template <typename T> T E(float x) const { return T(GammaCurve::EncodeToInt(mCurve, x, M)); }
    /// The grey of stored (or given) integers: E(grey(D(r), D(g), D(b))).
    template <typename T> T Gray(unsigned r, unsigned g, unsigned b) const
    {
        return E<T>(Image::GrayOf(D(r), D(g), D(b)));
    }

private:
    // The curve and its table belong together and must change together: mTable is a plain pointer
    // that owns nothing, and E goes through mCurve while D goes through mTable.
    SharedGammaCurve mCurve;
    const float* mTable;
};

/// A(a): a float alpha stored with clamping and rounding.
template <typename T, unsigned M> inline T RoundedAlpha(float a)
{
    // Written as a negated comparison so that a NaN also ends up as 0; converting a NaN to an
    // integer type would be undefined.
    if (!(a > 0.0f))
        a = 0.0f;
    else if (a > 1.0f)
        a = 1.0f;
    // Adding 0.5 before the floor rounds to the nearest step: with M 255, alpha 0.5 gives 128. The
    // clamp above keeps the largest result at M, since 1.0 gives 255.5 and then 255.
    return T(std::floor(a * float(M) + 0.5f));
}

} // namespace imagedetail

/// What every gamma-encoded layout adds to the linear layout `Base` with
/// largest value M: the curve, and the exchange that adopts a reader's.
template <class Base, unsigned M> class EncodedImage : public Base
{
public:
    using Base::Base;

    bool IsNonlinear() const override { return true; }
    bool TryAdoptGammaCurve(SharedGammaCurve& curve, unsigned max) override { return mEnc.Adopt(curve, max); }

protected:
    // Each image has its own curve and table, and the derived layouts reach them through this
    // member for every conversion between float and stored value.
    imagedetail::EncodedChannels<M> mEnc;
};

/// Gamma-encoded RGB (ids 12 and 13).
template <typename T, unsigned M, Image::PixelFormat ID>
class NonlinearRGBImage : public EncodedImage<RGBImage<T, M, ID>, M>
{
    // The base depends on template parameters, so its members need a using declaration or this->
    // to be found. The using lists also keep the integer overloads visible, which the float
    // overrides of the same name would otherwise hide.
    typedef EncodedImage<RGBImage<T, M, ID>, M> Base;
    using Base::mEnc;

public:
    using Base::Base;
    using Base::FillGray;
    using Base::FillGrayA;
    using Base::FillRGB;
    using Base::FillRGBA;
    using Base::SetGray;
    using Base::SetGrayA;
    using Base::SetRGB;
    using Base::SetRGBA;
    using Base::SetRGBFT;
    using Base::SetRGBT;

    // Works on the decoded channels, so one channel that decodes to 0 makes the bit false, as does
    // a product too small for a float.
    bool GetBit(unsigned x, unsigned y) const override
    {
        float r, g, b;
        GetRGB(x, y, r, g, b);
        return r * g * b != 0.0f;
    }
    // The channels lie next to each other as red, green, blue, and Index gives the position of the
    // red one.
    void GetRGB(unsigned x, unsigned y, float& r, float& g, float& b) const override
    {
        const std::size_t i = this->Index(x, y);
        r = mEnc.D(this->mPixels[i]);
        g = mEnc.D(this->mPixels[i + 1]);
        b = mEnc.D(this->mPixels[i + 2]);
    }

    // The value is encoded once and stored in all three channels, so the pixel stays an exact
    // grey.
    void SetGray(unsigned x, unsigned y, float v) override
    {
        const T c = mEnc.template E<T>(v);
        this->Put(x, y, c, c, c);
    }
    // This layout has no alpha. Here and in the RGBA, RGBT and RGBFT setters below, the
    // transparency is dropped without scaling the colour.
    void SetGrayA(unsigned x, unsigned y, float v, float) override { SetGray(x, y, v); }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override
    {
        this->Put(x, y, mEnc.template E<T>(r), mEnc.template E<T>(g), mEnc.template E<T>(b));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float) override { SetRGB(x, y, r, g, b); }
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float) override { SetRGB(x, y, r, g, b); }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float) override { SetRGB(x, y, r, g, b); }

    // Encoding happens once for the whole image, which makes a fill much cheaper than setting each
    // pixel to the same float.
    void FillGray(float v) override
    {
        const T c = mEnc.template E<T>(v);
        this->FillWith(c, c, c);
    }
    void FillGrayA(float v, float) override { FillGray(v); }
    void FillRGB(float r, float g, float b) override
    {
        this->FillWith(mEnc.template E<T>(r), mEnc.template E<T>(g), mEnc.template E<T>(b));
    }
    void FillRGBA(float r, float g, float b, float) override { FillRGB(r, g, b); }
    void FillRGBT(float r, float g, float b, float) override { FillRGB(r, g, b); }
    void FillRGBFT(float r, float g, float b, float, float) override { FillRGB(r, g, b); }
};

/// Gamma-encoded RGB with linear alpha (ids 14 and 15).
template <typename T, unsigned M, Image::PixelFormat ID>
class NonlinearRGBAImage : public EncodedImage<RGBAImage<T, M, ID>, M>
{
    typedef EncodedImage<RGBAImage<T, M, ID>, M> Base;
    using Base::mEnc;

public:
    using Base::Base;
    using Base::FillGray;
    using Base::FillGrayA;
    using Base::FillRGB;
    using Base::FillRGBA;
    using Base::SetGray;
    using Base::SetGrayA;
    using Base::SetRGB;
    using Base::SetRGBA;
    using Base::SetRGBFT;
    using Base::SetRGBT;

    // Alpha is left out of the test, so a fully transparent pixel with no channel at 0 still reads
    // as set.
    bool GetBit(unsigned x, unsigned y) const override
    {
        float r, g, b;
        GetRGB(x, y, r, g, b);
        return r * g * b != 0.0f;
    }
    void GetRGB(unsigned x, unsigned y, float& r, float& g, float& b) const override
    {
        const std::size_t i = this->Index(x, y);
        r = mEnc.D(this->mPixels[i]);
        g = mEnc.D(this->mPixels[i + 1]);
        b = mEnc.D(this->mPixels[i + 2]);
    }

    // A grey given without alpha is stored as opaque: alpha 1 rounds to M.
    void SetGray(unsigned x, unsigned y, float v) override { SetGrayA(x, y, v, 1.0f); }
    // The grey goes through the curve while alpha is just clamped and rounded. An alpha of 0.5 is
    // stored as 128 with M 255 and as 32768 with M 65535.
    void SetGrayA(unsigned x, unsigned y, float v, float a) override
    {
        const T c = mEnc.template E<T>(v);
        this->Put(x, y, c, c, c, imagedetail::RoundedAlpha<T, M>(a));
    }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { SetRGBA(x, y, r, g, b, 1.0f); }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float a) override
    {
        this->Put(x, y, mEnc.template E<T>(r), mEnc.template E<T>(g), mEnc.template E<T>(b),
                  imagedetail::RoundedAlpha<T, M>(a));
    }
    // Transmit is turned into alpha first, so 0.25 becomes 0.75 and is stored as 191 with M 255
    // (191.25 + 0.5, rounded down).
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float t) override
    {
        SetRGBA(x, y, r, g, b, 1.0f - t);
    }
    // The filter has no counterpart in this layout and is dropped; transmit alone decides the
    // alpha.
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float t) override
    {
        SetRGBA(x, y, r, g, b, 1.0f - t);
    }

    void FillGray(float v) override { FillGrayA(v, 1.0f); }
    void FillGrayA(float v, float a) override
    {
        const T c = mEnc.template E<T>(v);
        this->FillWith(c, c, c, imagedetail::RoundedAlpha<T, M>(a));
    }
    void FillRGB(float r, float g, float b) override { FillRGBA(r, g, b, 1.0f); }
    // The other float RGB fills end here, so they share the rounding of alpha with SetRGBA.
    void FillRGBA(float r, float g, float b, float a) override
    {
        this->FillWith(mEnc.template E<T>(r), mEnc.template E<T>(g), mEnc.template E<T>(b),
                       imagedetail::RoundedAlpha<T, M>(a));
    }
    void FillRGBT(float r, float g, float b, float t) override { FillRGBA(r, g, b, 1.0f - t); }
    void FillRGBFT(float r, float g, float b, float, float t) override { FillRGBA(r, g, b, 1.0f - t); }
};

/// Gamma-encoded grey (ids 16 and 17).
template <typename T, unsigned M, Image::PixelFormat ID>
class NonlinearGrayImage : public EncodedImage<GrayImage<T, M, ID>, M>
{
    // SetRGB, SetRGBA, FillRGB and FillRGBA are missing from the using list because both their
    // integer and float overloads are overridden below.
    typedef EncodedImage<GrayImage<T, M, ID>, M> Base;
    using Base::mEnc;

public:
    using Base::Base;
    using Base::FillGray;
    using Base::FillGrayA;
    using Base::SetGray;
    using Base::SetGrayA;
    using Base::SetRGBFT;
    using Base::SetRGBT;

    /// Tests the stored value, not the decoded one (inherited GetBit).
    float GetGray(unsigned x, unsigned y) const override { return mEnc.D(this->mPixels[this->Index(x, y)]); }

    void SetGray(unsigned x, unsigned y, float v) override { this->Put(x, y, mEnc.template E<T>(v)); }
    void SetGrayA(unsigned x, unsigned y, float v, float) override { SetGray(x, y, v); }
    // The integers are encoded values, so they are decoded, combined to a grey and encoded again;
    // a grey taken straight from encoded values would generally differ. Integers above M are held
    // to M, so 300 counts as 255 when M is 255.
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override
    {
        this->Put(x, y, mEnc.template Gray<T>(r, g, b));
    }
    // Float channels are already linear, so the grey is taken first and encoded once in SetGray.
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { SetGray(x, y, Image::GrayOf(r, g, b)); }
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned) override
    {
        this->Put(x, y, mEnc.template Gray<T>(r, g, b));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float) override { SetRGB(x, y, r, g, b); }
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float) override { SetRGB(x, y, r, g, b); }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float) override { SetRGB(x, y, r, g, b); }

    void FillGray(float v) override { this->FillWith(mEnc.template E<T>(v)); }
    void FillGrayA(float v, float) override { FillGray(v); }
    // The integer counterpart of SetRGB: decode, combine and encode happen once, then the result
    // is copied to every pixel.
    void FillRGB(unsigned r, unsigned g, unsigned b) override { this->FillWith(mEnc.template Gray<T>(r, g, b)); }
    void FillRGB(float r, float g, float b) override { FillGray(Image::GrayOf(r, g, b)); }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned) override { FillRGB(r, g, b); }
    void FillRGBA(float r, float g, float b, float) override { FillRGB(r, g, b); }
    void FillRGBT(float r, float g, float b, float) override { FillRGB(r, g, b); }
    void FillRGBFT(float r, float g, float b, float, float) override { FillRGB(r, g, b); }
};

/// Gamma-encoded grey with linear alpha (ids 18 and 19). Its setters store
/// a float alpha by truncation, its fills rounded and clamped.
template <typename T, unsigned M, Image::PixelFormat ID>
class NonlinearGrayAImage : public EncodedImage<GrayAImage<T, M, ID>, M>
{
    typedef EncodedImage<GrayAImage<T, M, ID>, M> Base;
    using Base::mEnc;

public:
    using Base::Base;
    using Base::FillGray;
    using Base::FillGrayA;
    using Base::SetGray;
    using Base::SetGrayA;
    using Base::SetRGBFT;
    using Base::SetRGBT;

    // Index points at the grey value of the pixel, and that alone is decoded; alpha is not looked
    // up through the curve.
    float GetGray(unsigned x, unsigned y) const override { return mEnc.D(this->mPixels[this->Index(x, y)]); }

    void SetGray(unsigned x, unsigned y, float v) override { this->Put(x, y, mEnc.template E<T>(v), T(M)); }
    // Alpha is truncated here while FillGrayA rounds it, so with M 255 an alpha of 0.5 is stored
    // as 127 by this setter but as 128 by the fill. Sharing one helper between them would change
    // stored values.
    void SetGrayA(unsigned x, unsigned y, float v, float a) override
    {
        this->Put(x, y, mEnc.template E<T>(v), imagedetail::ToChannel<T, M>(a));
    }
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override
    {
        this->Put(x, y, mEnc.template Gray<T>(r, g, b), T(M));
    }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { SetGray(x, y, Image::GrayOf(r, g, b)); }
    // The colour takes the decode, grey and encode route, while the integer alpha bypasses the
    // curve.
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        this->Put(x, y, mEnc.template Gray<T>(r, g, b), imagedetail::IntChannel<T, M>(a));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float a) override
    {
        SetGrayA(x, y, Image::GrayOf(r, g, b), a);
    }
    // Goes through SetGrayA and so inherits its truncation: transmit 0.5 is stored as alpha 127
    // with M 255.
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float t) override
    {
        SetGrayA(x, y, Image::GrayOf(r, g, b), 1.0f - t);
    }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float t) override
    {
        SetGrayA(x, y, Image::GrayOf(r, g, b), 1.0f - t);
    }

    void FillGray(float v) override { this->FillWith(mEnc.template E<T>(v), T(M)); }
    // The float fills that carry alpha or transmit end here and therefore round: transmit 0.5
    // gives alpha 128 with M 255.
    void FillGrayA(float v, float a) override
    {
        this->FillWith(mEnc.template E<T>(v), imagedetail::RoundedAlpha<T, M>(a));
    }
    // Integer colours without alpha make the whole image opaque, with M stored as alpha.
    void FillRGB(unsigned r, unsigned g, unsigned b) override { this->FillWith(mEnc.template Gray<T>(r, g, b), T(M)); }
    void FillRGB(float r, float g, float b) override { FillGray(Image::GrayOf(r, g, b)); }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        this->FillWith(mEnc.template Gray<T>(r, g, b), imagedetail::IntChannel<T, M>(a));
    }
    void FillRGBA(float r, float g, float b, float a) override { FillGrayA(Image::GrayOf(r, g, b), a); }
    void FillRGBT(float r, float g, float b, float t) override { FillGrayA(Image::GrayOf(r, g, b), 1.0f - t); }
    void FillRGBFT(float r, float g, float b, float, float t) override { FillGrayA(Image::GrayOf(r, g, b), 1.0f - t); }
};

// In each typedef M is the largest value of the channel type. The two must match, because M scales
// the encoded values, selects the decode table and is the max that TryAdoptGammaCurve accepts.
typedef NonlinearRGBImage<unsigned char, 255, Image::NonlinearRGB8> NonlinearRGB8Image;
typedef NonlinearRGBImage<std::uint16_t, 65535, Image::NonlinearRGB16> NonlinearRGB16Image;
typedef NonlinearRGBAImage<unsigned char, 255, Image::NonlinearRGBA8> NonlinearRGBA8Image;
typedef NonlinearRGBAImage<std::uint16_t, 65535, Image::NonlinearRGBA16> NonlinearRGBA16Image;
typedef NonlinearGrayImage<unsigned char, 255, Image::NonlinearGray8> NonlinearGray8Image;
typedef NonlinearGrayImage<std::uint16_t, 65535, Image::NonlinearGray16> NonlinearGray16Image;
typedef NonlinearGrayAImage<unsigned char, 255, Image::NonlinearGrayA8> NonlinearGrayA8Image;
typedef NonlinearGrayAImage<std::uint16_t, 65535, Image::NonlinearGrayA16> NonlinearGrayA16Image;

} // namespace qel_base

#endif
