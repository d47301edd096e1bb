// The in-memory layouts whose channels hold linear values: grey, grey and
// alpha, RGB and RGBA with 8-bit or 16-bit integer channels (type ids 3 to
// 10), and RGBFT with float channels (type id 11). Integers and floats
// convert by plain scaling between 0..1 and 0..max; the gamma-encoded
// layouts reuse this storage and every integer operation.
#ifndef QEL_BASE_IMAGE_LINEARIMAGE_H
#define QEL_BASE_IMAGE_LINEARIMAGE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/image/image.h"
#include "base/pagepopulation.h"
#include "base/safemath.h"

namespace qel_base
{

namespace imagedetail
{

/// Float to channel: x * M truncated toward zero, held to 0..M (NaN gives 0),
/// so no value can wrap around or convert undefinedly.
template <typename T, unsigned M> inline T ToChannel(float x)
{
    // The product is still a float here, so nothing has been narrowed yet. With M = 255, an x of
    // 0.5 gives 127.5, and the tests below decide whether that may be cast.
    const float v = x * float(M);
    // The test is written as a negation because every ordered comparison with NaN is false.
    // Writing v <= 0 instead would let NaN through to the cast, where the conversion is undefined.
    if (!(v > 0.0f))
        return T(0);
    // This has to come before the cast, since converting a float beyond the range of T is
    // undefined. Infinity ends here too, and an x of 1.0 gives exactly M.
    if (v >= float(M))
        return T(M);
    // Only values strictly between 0 and M arrive here, and the cast drops the fraction: with M =
    // 255, 127.5 becomes 127, and an x of 0.999 gives 254.745 and so 254. The largest value is
    // therefore reached only when the product is at least M.
    return T(v);
}

/// An integer argument held to the channel range.
template <typename T, unsigned M> inline T IntChannel(unsigned v)
{
    // The clamp happens on the wide type, before narrowing. For 8-bit channels 300 becomes 255,
    // where a bare cast would keep the low byte and give 44.
    return T(v > M ? M : v);
}

/// Channel to float.
template <unsigned M> inline float ToFloat(unsigned v)
{
    // No clamp is made here: a v above M gives a result above 1. The integer layouts pass stored
    // channels or values already held by IntChannel, whereas RGBFTImage passes its integer
    // arguments as they come.
    return float(v) / float(M);
}

/// Grey of an integer colour: T(grey(r / M, g / M, b / M)).
template <typename T, unsigned M> inline T GrayFromInt(unsigned r, unsigned g, unsigned b)
{
    // Each argument is clamped before the grey is formed, so an 8-bit red of 300 enters as 255 /
    // 255 = 1.0 and cannot weigh more than a full channel. The result then goes through ToChannel
    // and is truncated like any other float.
    return ToChannel<T, M>(Image::GrayOf(ToFloat<M>(IntChannel<T, M>(r)), ToFloat<M>(IntChannel<T, M>(g)),
                                         ToFloat<M>(IntChannel<T, M>(b))));
}

/// The number of channel elements of a w x h image of n channels.
inline std::size_t ElementCount(unsigned width, unsigned height, unsigned channels)
{
    // The count is formed in 64 bits; a one-channel image needs only the two-factor product. An
    // image of 640 x 480 with 3 channels gives 921600 elements, not bytes.
    std::uint64_t n = channels == 1 ? SafeUnsignedProduct(width, height) : SafeUnsignedProduct(width, height, channels);
    // This matters where size_t is narrower than 64 bits. There the cast below would drop high
    // bits, and the caller would allocate a block smaller than the range its indices cover.
    if (n > std::uint64_t(SIZE_MAX))
        throw QEL_EXCEPTION("qel_base::SafeUnsignedProduct", ErrNumericalLimit);
    return std::size_t(n);
}

/// Zero-filled floats taken with calloc. A large block comes as fresh pages
/// that the system hands out zeroed, so a big image is made without a pass
/// over its memory, and each page is first touched where its pixels are
/// written (or read: an untouched page reads as zeros like any other),
/// unless its pages are brought in ahead in the background.
class ZeroedFloats
{
public:
    // Gives an empty block, with a null pointer and size 0. RGBFTImage's storage is in this state
    // until its Allocate moves a sized block in.
    ZeroedFloats() = default;
    // A count of 0 skips calloc, whose answer to a zero-sized request may or may not be null. The
    // pointer is then plainly null, and the check below can treat null as failure for other counts
    // only. All-zero bytes read as 0.0f.
    explicit ZeroedFloats(std::size_t count)
        : mData(count == 0 ? nullptr : static_cast<float*>(std::calloc(count, sizeof(float)))), mSize(count)
    {
        // The destructor does not run when a constructor throws, but there is nothing to release
        // at this point because no memory was obtained.
        if (count != 0 && mData == nullptr)
            throw std::bad_alloc();
    }
    /// The sweep ends before the memory goes.
    ~ZeroedFloats()
    {
        // The reset has to be explicit. Members are destroyed after the destructor's body, so
        // without it the sweep object would outlive the call to free and could still be touching
        // pages that were given back.
        mPopulation.reset();
        // The block came from calloc, so it must go back through free and not delete. An empty or
        // moved-from object holds null, for which free does nothing.
        std::free(mData);
    }
    // Two copies would hold the same pointer and both free it. As a result an RGBFTImage with this
    // container cannot be copied by its implicit copy constructor either.
    ZeroedFloats(const ZeroedFloats&) = delete;
    ZeroedFloats& operator=(const ZeroedFloats&) = delete;
    // The block stays at the same address when its owner changes, so a sweep that was started on
    // that address remains correct. The sweep object travels with the pointer, which keeps the
    // rule that whoever frees the memory also ends the sweep first.
    ZeroedFloats(ZeroedFloats&& other) noexcept
        : mData(other.mData), mSize(other.mSize), mPopulation(std::move(other.mPopulation))
    {
        // Without this the moved-from object's destructor would free the block that now belongs to
        // the new owner.
        other.mData = nullptr;
        other.mSize = 0;
    }
    // Swapping hands the old block, together with its sweep, to the other object, whose destructor
    // releases both in the right order. In RGBFTImage::Allocate that object is a temporary, so the
    // old contents go at the end of the statement. Assigning an object to itself changes nothing.
    ZeroedFloats& operator=(ZeroedFloats&& other) noexcept
    {
        std::swap(mData, other.mData);
        std::swap(mSize, other.mSize);
        std::swap(mPopulation, other.mPopulation);
        return *this;
    }

    /// Brings the block's pages in on a thread of its own (see
    /// PagePopulation), so that the first stores into them need not fault.
    /// Once, before the floats are used; every use then reaches through
    /// Reach first.
    void PopulateInBackground()
    {
        // A second call and a call on an empty block do nothing, so at most one sweep object is
        // made for a block.
        if (mPopulation || mData == nullptr)
            return;
        mPopulation = std::make_unique<PagePopulation>();
        // The sweep counts in bytes while this class counts in floats. For 1920 x 1080 pixels of
        // five 4-byte floats that is 10368000 floats, or 41472000 bytes.
        mPopulation->Start(mData, mSize * sizeof(float));
    }
    /// Before floats below index `end` are read or written (see
    /// PagePopulation::Reach); nothing to do without a sweep.
    void Reach(std::size_t end) const
    {
        // The index is exclusive and is turned into a byte offset here. The method can be const,
        // as the read paths need, because a const unique_ptr still gives access to a non-const
        // object.
        if (mPopulation)
            mPopulation->Reach(end * sizeof(float));
    }
    /// Whether a sweep was started and has not been stopped (for tests).
    bool Populating() const { return mPopulation && mPopulation->Started(); }

    // This and the accessors below follow the naming of std::vector, but a std::vector could not
    // take this class's place in RGBFTImage, whose methods also call Reach on their container.
    std::size_t size() const { return mSize; }
    float* data() { return mData; }
    const float* data() const { return mData; }
    // Indexing checks no bounds and does not call Reach, which keeps the inner loops cheap. The
    // user has to call Reach for the range first; RGBFTImage does so in Index, RowStart,
    // SetRGBTRow, FillWith and IsOpaque.
    float& operator[](std::size_t i) { return mData[i]; }
    const float& operator[](std::size_t i) const { return mData[i]; }

private:
    // Owned by this object; null when it is empty or has been moved from.
    float* mData = nullptr;
    // Counted in floats, not bytes.
    std::size_t mSize = 0;
    // Null until PopulateInBackground is called on a block that has memory, which lets Reach cost
    // a single pointer test for images without a sweep.
    std::unique_ptr<PagePopulation> mPopulation;
};

} // namespace imagedetail

/// What the four integer layouts share: N channels of type T per pixel,
/// largest value M, stored row by row; the layouts with alpha (two and four
/// channels) start opaque, the others black.
template <typename T, unsigned M, Image::PixelFormat ID, unsigned N> class IntChannelImage : public Image
{
public:
    // The base is constructed before the body runs, and Allocate relies on that because it takes
    // the size from mWidth and mHeight.
    IntChannelImage(unsigned w, unsigned h) : Image(w, h, ID) { Allocate(); }
    // The map entries go to the Image base only. The pixels are stored as full channels just as
    // without a map, which is why IsColourMapped still answers false.
    IntChannelImage(unsigned w, unsigned h, const std::vector<MapEntryRGB>& m) : Image(w, h, ID, m) { Allocate(); }
    IntChannelImage(unsigned w, unsigned h, const std::vector<MapEntryRGBA>& m) : Image(w, h, ID, m) { Allocate(); }

    bool HasFloatChannels() const override { return false; }
    bool HasIntChannels() const override { return true; }
    bool IsColourMapped() const override { return false; }
    bool IsNonlinear() const override { return false; }
    bool HasFilterAndTransmit() const override { return false; }
    unsigned GetMaxValue() const override { return M; }
    // A linear layout declines the curve and leaves the caller's pointer untouched. Jpeg::Read
    // ignores the answer and passes its curve to the store functions in either case.
    bool TryAdoptGammaCurve(SharedGammaCurve&, unsigned) override { return false; }

protected:
    // The widening to size_t comes before the multiplication, so on 64-bit systems y * width
    // cannot wrap at 32 bits. With N = 3 and a width of 10, pixel (2, 1) starts at (1 * 10 + 2) *
    // 3 = 36. Coordinates are not checked; they must lie inside the image.
    std::size_t Index(unsigned x, unsigned y) const { return (std::size_t(y) * mWidth + x) * N; }
    /// The layouts with alpha keep it in the last channel.
    float Alpha(unsigned x, unsigned y) const { return imagedetail::ToFloat<M>(mPixels[Index(x, y) + N - 1]); }
    /// True when every pixel's alpha is the largest value.
    bool AlphaOpaque() const
    {
        // The scan visits the last channel of each pixel, at 3, 7, 11 and so on for four channels,
        // and stops at the first that is not full. An image without pixels counts as opaque.
        // Layouts without alpha must not use this, since it would test a colour channel.
        for (std::size_t i = N - 1; i < mPixels.size(); i += N)
            if (mPixels[i] != T(M))
                return false;
        return true;
    }

    // Rows follow each other without padding, and the length is width * height * N. The fill loops
    // of the derived layouts step by their channel count and depend on that being a whole
    // multiple.
    std::vector<T> mPixels;

private:
    void Allocate()
    {
        // ElementCount runs first, so a size it rejects throws before any memory is requested.
        mPixels.assign(imagedetail::ElementCount(mWidth, mHeight, N), T(0));
        // Zero-filled alpha would make a new image fully transparent, so this pass raises it to M:
        // elements 1, 3, 5 for two channels and 3, 7, 11 for four. N is a template argument, so
        // for the other layouts the condition is fixed as false.
        if (N == 2 || N == 4)
            for (std::size_t i = N - 1; i < mPixels.size(); i += N)
                mPixels[i] = T(M);
    }
};

/// Grey, one channel (ids 3 and 4; base of ids 16 and 17).
template <typename T, unsigned M, Image::PixelFormat ID>
class GrayImage : public IntChannelImage<T, M, ID, 1>
{
    // The base depends on template arguments, so plain lookup does not see its members; hence this
    // name and the using-declarations for Index and mPixels further down. Those for SetRGBT and
    // SetRGBFT serve another purpose: overriding one overload here would hide any others that
    // Image declares under the same name.
    typedef IntChannelImage<T, M, ID, 1> Base;

public:
    using Base::Base;
    using Image::SetRGBFT;
    using Image::SetRGBT;

    // Fixed because there is no channel to hold transparency. The setters that take alpha, filter
    // or transmit drop it, without blending it into the grey.
    bool IsOpaque() const override { return true; }
    bool IsGray() const override { return true; }
    bool IsColourImage() const override { return false; }
    bool HasAlpha() const override { return false; }

    // Any non-zero grey counts as set, so even 1 out of 255 reads as true; this is not a threshold
    // at half brightness.
    bool GetBit(unsigned x, unsigned y) const override { return mPixels[Index(x, y)] != 0; }
    float GetGray(unsigned x, unsigned y) const override { return imagedetail::ToFloat<M>(mPixels[Index(x, y)]); }
    void GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const override
    {
        gray = GetGray(x, y);
        alpha = 1.0f;
    }
    void GetRGB(unsigned x, unsigned y, float& r, float& g, float& b) const override { r = g = b = GetGray(x, y); }
    void GetRGBA(unsigned x, unsigned y, float& r, float& g, float& b, float& a) const override
    {
        r = g = b = GetGray(x, y);
        a = 1.0f;
    }
    void GetRGBT(unsigned x, unsigned y, float& r, float& g, float& b, float& t) const override
    {
        // Full opacity is a transmit of 0 here but an alpha of 1 in GetRGBA; the two scales run in
        // opposite directions.
        r = g = b = GetGray(x, y);
        t = 0.0f;
    }
    void GetRGBFT(unsigned x, unsigned y, float& r, float& g, float& b, float& f, float& t) const override
    {
        r = g = b = GetGray(x, y);
        f = t = 0.0f;
    }
    /// 8-bit: the grey byte; 16-bit: its high byte.
    unsigned char GetColourMapIndex(unsigned x, unsigned y) const override
    {
        const unsigned v = mPixels[Index(x, y)];
        // The value was widened to unsigned above, so the shift is valid for both channel types.
        // For 16 bits, 40000 >> 8 gives 156, which always fits the byte returned.
        return (unsigned char)(M > 255 ? v >> 8 : v);
    }

    void SetBit(unsigned x, unsigned y, bool bit) override { Put(x, y, bit ? T(M) : T(0)); }
    // The two overloads use different units: an unsigned argument is a channel value in 0..M, a
    // float is a fraction of full scale. Passing 1u stores 1, while 1.0f stores M. A plain int
    // literal converts equally well to either, so the call would be ambiguous; write the suffix.
    void SetGray(unsigned x, unsigned y, unsigned v) override { Put(x, y, imagedetail::IntChannel<T, M>(v)); }
    void SetGray(unsigned x, unsigned y, float v) override { Put(x, y, imagedetail::ToChannel<T, M>(v)); }
    void SetGrayA(unsigned x, unsigned y, unsigned v, unsigned) override
    {
        Put(x, y, imagedetail::IntChannel<T, M>(v));
    }
    void SetGrayA(unsigned x, unsigned y, float v, float) override { Put(x, y, imagedetail::ToChannel<T, M>(v)); }
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override
    {
        // The colour is reduced to one grey value before storing, so the separate channels cannot
        // be read back.
        Put(x, y, imagedetail::GrayFromInt<T, M>(r, g, b));
    }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { Put(x, y, FloatGray(r, g, b)); }
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned) override
    {
        Put(x, y, imagedetail::GrayFromInt<T, M>(r, g, b));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float) override { Put(x, y, FloatGray(r, g, b)); }
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float) override { Put(x, y, FloatGray(r, g, b)); }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float) override
    {
        Put(x, y, FloatGray(r, g, b));
    }

    // Each fill converts its argument once, by the same rule as the setter of the same kind, and
    // then writes the finished channel value everywhere.
    void FillBit(bool bit) override { FillWith(bit ? T(M) : T(0)); }
    void FillGray(unsigned v) override { FillWith(imagedetail::IntChannel<T, M>(v)); }
    void FillGray(float v) override { FillWith(imagedetail::ToChannel<T, M>(v)); }
    void FillGrayA(unsigned v, unsigned) override { FillWith(imagedetail::IntChannel<T, M>(v)); }
    void FillGrayA(float v, float) override { FillWith(imagedetail::ToChannel<T, M>(v)); }
    void FillRGB(unsigned r, unsigned g, unsigned b) override { FillWith(imagedetail::GrayFromInt<T, M>(r, g, b)); }
    void FillRGB(float r, float g, float b) override { FillWith(FloatGray(r, g, b)); }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned) override
    {
        FillWith(imagedetail::GrayFromInt<T, M>(r, g, b));
    }
    void FillRGBA(float r, float g, float b, float) override { FillWith(FloatGray(r, g, b)); }
    void FillRGBT(float r, float g, float b, float) override { FillWith(FloatGray(r, g, b)); }
    void FillRGBFT(float r, float g, float b, float, float) override { FillWith(FloatGray(r, g, b)); }

protected:
    using Base::Index;
    using Base::mPixels;

    // The setters all end here with a value already in channel form; Put itself neither clamps nor
    // checks the coordinates.
    void Put(unsigned x, unsigned y, T g) { mPixels[Index(x, y)] = g; }
    void FillWith(T g) { std::fill(mPixels.begin(), mPixels.end(), g); }
    // Unlike GrayFromInt, this passes the floats to GrayOf unclamped and limits only the result. A
    // channel above 1 therefore enters the grey at its full size.
    static T FloatGray(float r, float g, float b) { return imagedetail::ToChannel<T, M>(Image::GrayOf(r, g, b)); }
};

/// Grey and alpha (ids 5 and 6; base of ids 18 and 19).
template <typename T, unsigned M, Image::PixelFormat ID>
class GrayAImage : public IntChannelImage<T, M, ID, 2>
{
    typedef IntChannelImage<T, M, ID, 2> Base;

public:
    using Base::Base;
    using Image::SetRGBFT;
    using Image::SetRGBT;

    // This reads the pixels again on every call, up to the first that is not opaque, so the cost
    // grows with the image. The this-> is needed because AlphaOpaque has no using-declaration and
    // lives in a dependent base.
    bool IsOpaque() const override { return this->AlphaOpaque(); }
    bool IsGray() const override { return true; }
    bool IsColourImage() const override { return false; }
    bool HasAlpha() const override { return true; }

    // Looks at the grey only; a fully transparent pixel with a non-zero grey still reads as set.
    bool GetBit(unsigned x, unsigned y) const override { return mPixels[Index(x, y)] != 0; }
    float GetGray(unsigned x, unsigned y) const override { return imagedetail::ToFloat<M>(mPixels[Index(x, y)]); }
    void GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const override
    {
        gray = GetGray(x, y);
        alpha = Alpha(x, y);
    }
    void GetRGB(unsigned x, unsigned y, float& r, float& g, float& b) const override { r = g = b = GetGray(x, y); }
    void GetRGBA(unsigned x, unsigned y, float& r, float& g, float& b, float& a) const override
    {
        r = g = b = GetGray(x, y);
        a = Alpha(x, y);
    }
    void GetRGBT(unsigned x, unsigned y, float& r, float& g, float& b, float& t) const override
    {
        r = g = b = GetGray(x, y);
        // Transmit is the complement of the stored alpha: 64 out of 255 is an alpha of about 0.251
        // and so a transmit of about 0.749.
        t = 1.0f - Alpha(x, y);
    }
    void GetRGBFT(unsigned x, unsigned y, float& r, float& g, float& b, float& f, float& t) const override
    {
        r = g = b = GetGray(x, y);
        // This layout has no place for filter, so it reads back as 0 whatever was passed to
        // SetRGBFT.
        f = 0.0f;
        t = 1.0f - Alpha(x, y);
    }

    // Setters without an alpha argument make the pixel opaque. They replace an alpha stored
    // earlier instead of keeping it, so setting colour and alpha separately does not work; use the
    // forms that take both.
    void SetBit(unsigned x, unsigned y, bool bit) override { Put(x, y, bit ? T(M) : T(0), T(M)); }
    void SetGray(unsigned x, unsigned y, unsigned v) override { Put(x, y, imagedetail::IntChannel<T, M>(v), T(M)); }
    void SetGray(unsigned x, unsigned y, float v) override { Put(x, y, imagedetail::ToChannel<T, M>(v), T(M)); }
    void SetGrayA(unsigned x, unsigned y, unsigned v, unsigned a) override
    {
        Put(x, y, imagedetail::IntChannel<T, M>(v), imagedetail::IntChannel<T, M>(a));
    }
    void SetGrayA(unsigned x, unsigned y, float v, float a) override
    {
        Put(x, y, imagedetail::ToChannel<T, M>(v), imagedetail::ToChannel<T, M>(a));
    }
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override
    {
        Put(x, y, imagedetail::GrayFromInt<T, M>(r, g, b), T(M));
    }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { Put(x, y, FloatGray(r, g, b), T(M)); }
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        Put(x, y, imagedetail::GrayFromInt<T, M>(r, g, b), imagedetail::IntChannel<T, M>(a));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float a) override
    {
        Put(x, y, FloatGray(r, g, b), imagedetail::ToChannel<T, M>(a));
    }
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float t) override
    {
        // Transmit is turned into alpha before scaling, and truncation then shifts it slightly: a
        // t of 0.25 gives 0.75 * 255 = 191.25, stored as 191, and reads back as about 0.251. A t
        // above 1 makes the alpha 0, and a negative t makes it M.
        Put(x, y, FloatGray(r, g, b), imagedetail::ToChannel<T, M>(1.0f - t));
    }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float t) override
    {
        // Filter is ignored and not added to transmit, so a pixel with filter 0.5 and transmit 0
        // is stored as fully opaque.
        Put(x, y, FloatGray(r, g, b), imagedetail::ToChannel<T, M>(1.0f - t));
    }

    // The fills mirror the setters: without an alpha argument they also reset every pixel to
    // opaque.
    void FillBit(bool bit) override { FillWith(bit ? T(M) : T(0), T(M)); }
    void FillGray(unsigned v) override { FillWith(imagedetail::IntChannel<T, M>(v), T(M)); }
    void FillGray(float v) override { FillWith(imagedetail::ToChannel<T, M>(v), T(M)); }
    void FillGrayA(unsigned v, unsigned a) override
    {
        FillWith(imagedetail::IntChannel<T, M>(v), imagedetail::IntChannel<T, M>(a));
    }
    void FillGrayA(float v, float a) override
    {
        FillWith(imagedetail::ToChannel<T, M>(v), imagedetail::ToChannel<T, M>(a));
    }
    void FillRGB(unsigned r, unsigned g, unsigned b) override
    {
        FillWith(imagedetail::GrayFromInt<T, M>(r, g, b), T(M));
    }
    void FillRGB(float r, float g, float b) override { FillWith(FloatGray(r, g, b), T(M)); }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        FillWith(imagedetail::GrayFromInt<T, M>(r, g, b), imagedetail::IntChannel<T, M>(a));
    }
    void FillRGBA(float r, float g, float b, float a) override
    {
        FillWith(FloatGray(r, g, b), imagedetail::ToChannel<T, M>(a));
    }
    void FillRGBT(float r, float g, float b, float t) override
    {
        FillWith(FloatGray(r, g, b), imagedetail::ToChannel<T, M>(1.0f - t));
    }
    void FillRGBFT(float r, float g, float b, float, float t) override
    {
        FillWith(FloatGray(r, g, b), imagedetail::ToChannel<T, M>(1.0f - t));
    }

protected:
    using Base::Alpha;
    using Base::Index;
    using Base::mPixels;

    void Put(unsigned x, unsigned y, T g, T a)
    {
        // Index already includes the factor of two, so the grey lies at an even element and its
        // alpha directly after it.
        const std::size_t i = Index(x, y);
        mPixels[i] = g;
        mPixels[i + 1] = a;
    }
    void FillWith(T g, T a)
    {
        // The length is a multiple of two, so i + 1 stays inside the vector; an empty image skips
        // the loop.
        for (std::size_t i = 0; i < mPixels.size(); i += 2)
        {
            mPixels[i] = g;
            mPixels[i + 1] = a;
        }
    }
    static T FloatGray(float r, float g, float b) { return imagedetail::ToChannel<T, M>(Image::GrayOf(r, g, b)); }
};

/// Red, green, blue (ids 7 and 8; base of ids 12 and 13).
template <typename T, unsigned M, Image::PixelFormat ID>
class RGBImage : public IntChannelImage<T, M, ID, 3>
{
    typedef IntChannelImage<T, M, ID, 3> Base;

public:
    using Base::Base;
    using Image::SetRGBFT;
    using Image::SetRGBT;

    bool IsOpaque() const override { return true; }
    bool IsGray() const override { return false; }
    bool IsColourImage() const override { return true; }
    bool HasAlpha() const override { return false; }

    bool GetBit(unsigned x, unsigned y) const override
    {
        const std::size_t i = Index(x, y);
        // All three channels must be non-zero, so pure red (255, 0, 0) reads as not set. An image
        // converted to grey first could answer differently for the same pixel.
        return mPixels[i] != 0 && mPixels[i + 1] != 0 && mPixels[i + 2] != 0;
    }
    float GetGray(unsigned x, unsigned y) const override
    {
        float r, g, b;
        // GetRGB is a virtual call, so a derived layout that overrides it changes the grey
        // returned here as well.
        GetRGB(x, y, r, g, b);
        return Image::GrayOf(r, g, b);
    }
    void GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const override
    {
        gray = GetGray(x, y);
        alpha = 1.0f;
    }
    void GetRGB(unsigned x, unsigned y, float& r, float& g, float& b) const override
    {
        const std::size_t i = Index(x, y);
        r = imagedetail::ToFloat<M>(mPixels[i]);
        g = imagedetail::ToFloat<M>(mPixels[i + 1]);
        b = imagedetail::ToFloat<M>(mPixels[i + 2]);
    }
    void GetRGBA(unsigned x, unsigned y, float& r, float& g, float& b, float& a) const override
    {
        GetRGB(x, y, r, g, b);
        a = 1.0f;
    }
    void GetRGBT(unsigned x, unsigned y, float& r, float& g, float& b, float& t) const override
    {
        GetRGB(x, y, r, g, b);
        t = 0.0f;
    }
    void GetRGBFT(unsigned x, unsigned y, float& r, float& g, float& b, float& f, float& t) const override
    {
        GetRGB(x, y, r, g, b);
        // Neither value has storage in this layout; both are reported as 0 to describe an opaque
        // pixel.
        f = t = 0.0f;
    }

    void SetBit(unsigned x, unsigned y, bool bit) override
    {
        const T v = bit ? T(M) : T(0);
        Put(x, y, v, v, v);
    }
    void SetGray(unsigned x, unsigned y, unsigned v) override
    {
        // The conversion is done once and the result stored three times, so the channels are
        // exactly equal.
        const T c = imagedetail::IntChannel<T, M>(v);
        Put(x, y, c, c, c);
    }
    void SetGray(unsigned x, unsigned y, float v) override
    {
        const T c = imagedetail::ToChannel<T, M>(v);
        Put(x, y, c, c, c);
    }
    // The type of v selects the matching SetGray overload, so integers stay in channel units and
    // floats stay fractions. The alpha is dropped without darkening the colour.
    void SetGrayA(unsigned x, unsigned y, unsigned v, unsigned) override { SetGray(x, y, v); }
    void SetGrayA(unsigned x, unsigned y, float v, float) override { SetGray(x, y, v); }
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override
    {
        Put(x, y, imagedetail::IntChannel<T, M>(r), imagedetail::IntChannel<T, M>(g), imagedetail::IntChannel<T, M>(b));
    }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override
    {
        // Each channel is limited on its own, so a colour out of range changes its proportions:
        // (2.0, 0.5, 0) is stored as (255, 127, 0) in 8 bits.
        Put(x, y, imagedetail::ToChannel<T, M>(r), imagedetail::ToChannel<T, M>(g), imagedetail::ToChannel<T, M>(b));
    }
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned) override
    {
        SetRGB(x, y, r, g, b);
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float) override { SetRGB(x, y, r, g, b); }
    // The colour is stored as given, not scaled by the transmit that is lost.
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float) override { SetRGB(x, y, r, g, b); }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float) override { SetRGB(x, y, r, g, b); }

    void FillBit(bool bit) override
    {
        const T v = bit ? T(M) : T(0);
        FillWith(v, v, v);
    }
    void FillGray(unsigned v) override
    {
        const T c = imagedetail::IntChannel<T, M>(v);
        FillWith(c, c, c);
    }
    void FillGray(float v) override
    {
        const T c = imagedetail::ToChannel<T, M>(v);
        FillWith(c, c, c);
    }
    // Forwards by the type of v, as SetGrayA does, and the alpha is lost for the whole image.
    void FillGrayA(unsigned v, unsigned) override { FillGray(v); }
    void FillGrayA(float v, float) override { FillGray(v); }
    void FillRGB(unsigned r, unsigned g, unsigned b) override
    {
        FillWith(imagedetail::IntChannel<T, M>(r), imagedetail::IntChannel<T, M>(g), imagedetail::IntChannel<T, M>(b));
    }
    void FillRGB(float r, float g, float b) override
    {
        FillWith(imagedetail::ToChannel<T, M>(r), imagedetail::ToChannel<T, M>(g), imagedetail::ToChannel<T, M>(b));
    }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned) override { FillRGB(r, g, b); }
    void FillRGBA(float r, float g, float b, float) override { FillRGB(r, g, b); }
    void FillRGBT(float r, float g, float b, float) override { FillRGB(r, g, b); }
    void FillRGBFT(float r, float g, float b, float, float) override { FillRGB(r, g, b); }

protected:
    using Base::Index;
    using Base::mPixels;

    void Put(unsigned x, unsigned y, T r, T g, T b)
    {
        const std::size_t i = Index(x, y);
        mPixels[i] = r;
        mPixels[i + 1] = g;
        mPixels[i + 2] = b;
    }
    void FillWith(T r, T g, T b)
    {
        // The step matches the three channels of a pixel, and the length is a multiple of three,
        // so the two higher elements are always in range.
        for (std::size_t i = 0; i < mPixels.size(); i += 3)
        {
            mPixels[i] = r;
            mPixels[i + 1] = g;
            mPixels[i + 2] = b;
        }
    }
};

/// Red, green, blue, alpha (ids 9 and 10; base of ids 14 and 15).
template <typename T, unsigned M, Image::PixelFormat ID>
class RGBAImage : public IntChannelImage<T, M, ID, 4>
{
    typedef IntChannelImage<T, M, ID, 4> Base;

public:
    using Base::Base;
    using Image::SetRGBFT;
    using Image::SetRGBT;

    // Answers by scanning the stored alpha, so a store into one pixel can change the result from
    // one call to the next.
    bool IsOpaque() const override { return this->AlphaOpaque(); }
    bool IsGray() const override { return false; }
    bool IsColourImage() const override { return true; }
    bool HasAlpha() const override { return true; }

    bool GetBit(unsigned x, unsigned y) const override
    {
        const std::size_t i = Index(x, y);
        // Alpha at i + 3 is left out on purpose of the test: only the colour decides, and one zero
        // channel is enough for false.
        return mPixels[i] != 0 && mPixels[i + 1] != 0 && mPixels[i + 2] != 0;
    }
    float GetGray(unsigned x, unsigned y) const override
    {
        float r, g, b;
        GetRGB(x, y, r, g, b);
        return Image::GrayOf(r, g, b);
    }
    void GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const override
    {
        gray = GetGray(x, y);
        alpha = Alpha(x, y);
    }
    void GetRGB(unsigned x, unsigned y, float& r, float& g, float& b) const override
    {
        const std::size_t i = Index(x, y);
        r = imagedetail::ToFloat<M>(mPixels[i]);
        g = imagedetail::ToFloat<M>(mPixels[i + 1]);
        b = imagedetail::ToFloat<M>(mPixels[i + 2]);
    }
    void GetRGBA(unsigned x, unsigned y, float& r, float& g, float& b, float& a) const override
    {
        GetRGB(x, y, r, g, b);
        a = Alpha(x, y);
    }
    void GetRGBT(unsigned x, unsigned y, float& r, float& g, float& b, float& t) const override
    {
        GetRGB(x, y, r, g, b);
        // The subtraction is done on the scaled float, so a stored alpha of M gives a transmit of
        // exactly 0.
        t = 1.0f - Alpha(x, y);
    }
    void GetRGBFT(unsigned x, unsigned y, float& r, float& g, float& b, float& f, float& t) const override
    {
        GetRGB(x, y, r, g, b);
        f = 0.0f;
        t = 1.0f - Alpha(x, y);
    }

    void SetBit(unsigned x, unsigned y, bool bit) override
    {
        const T v = bit ? T(M) : T(0);
        // The fourth value makes the pixel opaque even when the bit is false: the result is opaque
        // black, not a transparent pixel.
        Put(x, y, v, v, v, T(M));
    }
    void SetGray(unsigned x, unsigned y, unsigned v) override
    {
        const T c = imagedetail::IntChannel<T, M>(v);
        Put(x, y, c, c, c, T(M));
    }
    void SetGray(unsigned x, unsigned y, float v) override
    {
        const T c = imagedetail::ToChannel<T, M>(v);
        Put(x, y, c, c, c, T(M));
    }
    void SetGrayA(unsigned x, unsigned y, unsigned v, unsigned a) override
    {
        const T c = imagedetail::IntChannel<T, M>(v);
        Put(x, y, c, c, c, imagedetail::IntChannel<T, M>(a));
    }
    void SetGrayA(unsigned x, unsigned y, float v, float a) override
    {
        const T c = imagedetail::ToChannel<T, M>(v);
        Put(x, y, c, c, c, imagedetail::ToChannel<T, M>(a));
    }
    // M is an unsigned template argument, so it picks the integer overload of SetRGBA and is
    // already the full alpha in channel units. The float form passes 1.0f for the same effect.
    // Both go through a virtual call, so an override of SetRGBA also takes effect here.
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override { SetRGBA(x, y, r, g, b, M); }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { SetRGBA(x, y, r, g, b, 1.0f); }
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        Put(x, y, imagedetail::IntChannel<T, M>(r), imagedetail::IntChannel<T, M>(g), imagedetail::IntChannel<T, M>(b),
            imagedetail::IntChannel<T, M>(a));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float a) override
    {
        Put(x, y, imagedetail::ToChannel<T, M>(r), imagedetail::ToChannel<T, M>(g), imagedetail::ToChannel<T, M>(b),
            imagedetail::ToChannel<T, M>(a));
    }
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float t) override
    {
        // The complement may fall outside 0..1 when t does; the clamp in ToChannel, reached
        // through SetRGBA, brings it back.
        SetRGBA(x, y, r, g, b, 1.0f - t);
    }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float t) override
    {
        // The unnamed filter argument is lost; only transmit reaches the stored alpha.
        SetRGBA(x, y, r, g, b, 1.0f - t);
    }

    void FillBit(bool bit) override
    {
        const T v = bit ? T(M) : T(0);
        FillWith(v, v, v, T(M));
    }
    void FillGray(unsigned v) override
    {
        const T c = imagedetail::IntChannel<T, M>(v);
        FillWith(c, c, c, T(M));
    }
    void FillGray(float v) override
    {
        const T c = imagedetail::ToChannel<T, M>(v);
        FillWith(c, c, c, T(M));
    }
    void FillGrayA(unsigned v, unsigned a) override
    {
        const T c = imagedetail::IntChannel<T, M>(v);
        FillWith(c, c, c, imagedetail::IntChannel<T, M>(a));
    }
    void FillGrayA(float v, float a) override
    {
        const T c = imagedetail::ToChannel<T, M>(v);
        FillWith(c, c, c, imagedetail::ToChannel<T, M>(a));
    }
    // Handing M or 1.0f to FillRGBA keeps the clamping of colour in one place and makes every
    // pixel opaque, whatever alpha it had.
    void FillRGB(unsigned r, unsigned g, unsigned b) override { FillRGBA(r, g, b, M); }
    void FillRGB(float r, float g, float b) override { FillRGBA(r, g, b, 1.0f); }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        FillWith(imagedetail::IntChannel<T, M>(r), imagedetail::IntChannel<T, M>(g), imagedetail::IntChannel<T, M>(b),
                 imagedetail::IntChannel<T, M>(a));
    }
    void FillRGBA(float r, float g, float b, float a) override
    {
        FillWith(imagedetail::ToChannel<T, M>(r), imagedetail::ToChannel<T, M>(g), imagedetail::ToChannel<T, M>(b),
                 imagedetail::ToChannel<T, M>(a));
    }
    void FillRGBT(float r, float g, float b, float t) override { FillRGBA(r, g, b, 1.0f - t); }
    void FillRGBFT(float r, float g, float b, float, float t) override { FillRGBA(r, g, b, 1.0f - t); }

protected:
    using Base::Alpha;
    using Base::Index;
    using Base::mPixels;

    void Put(unsigned x, unsigned y, T r, T g, T b, T a)
    {
        // The channel order in memory is red, green, blue, alpha. Alpha and AlphaOpaque in the
        // base find alpha as the last of the N channels, so this order must not change alone.
        const std::size_t i = Index(x, y);
        mPixels[i] = r;
        mPixels[i + 1] = g;
        mPixels[i + 2] = b;
        mPixels[i + 3] = a;
    }
    void FillWith(T r, T g, T b, T a)
    {
        for (std::size_t i = 0; i < mPixels.size(); i += 4)
        {
            mPixels[i] = r;
            mPixels[i + 1] = g;
            mPixels[i + 2] = b;
            mPixels[i + 3] = a;
        }
    }
};

/// Red, green, blue, filter, transmit as floats (id 11), stored unchanged
/// without clamping; integer arguments are divided by 255.
template <class Container = imagedetail::ZeroedFloats> class RGBFTImage : public Image
{
public:
    // Unlike the integer layouts with alpha, this one needs no pass to become opaque: zeros in all
    // five channels already mean black with no transmit.
    RGBFTImage(unsigned w, unsigned h) : Image(w, h, RGBFTFloat) { Allocate(); }
    RGBFTImage(unsigned w, unsigned h, const std::vector<MapEntryRGB>& m) : Image(w, h, RGBFTFloat, m) { Allocate(); }
    RGBFTImage(unsigned w, unsigned h, const std::vector<MapEntryRGBA>& m) : Image(w, h, RGBFTFloat, m) { Allocate(); }

    using Image::SetRGBFT;
    using Image::SetRGBT;

    /// Brings the pixels' pages in on a thread of its own, for an image
    /// whose every pixel is about to be stored (the render output): its
    /// stores then need not fault the pages in. Reads and stores go on as
    /// before meanwhile, on any thread; the image reads all zeros until
    /// stored.
    void PopulateInBackground() { mPixels.PopulateInBackground(); }
    /// Whether a background sweep was started (for tests).
    bool Populating() const { return mPixels.Populating(); }

    /// True when no pixel has a transmit above 0 (filter does not count).
    bool IsOpaque() const override
    {
        // The scan covers the whole block and indexes it directly, so the end is announced once
        // instead of per pixel.
        mPixels.Reach(mPixels.size());
        // Transmit is the fifth float of each pixel, at 4, 9, 14 and so on. A negative or NaN
        // transmit fails the comparison and counts as opaque.
        for (std::size_t i = 4; i < mPixels.size(); i += 5)
            if (mPixels[i] > 0.0f)
                return false;
        return true;
    }
    bool IsGray() const override { return false; }
    bool IsColourImage() const override { return true; }
    bool HasFloatChannels() const override { return true; }
    bool HasIntChannels() const override { return false; }
    bool IsColourMapped() const override { return false; }
    bool IsNonlinear() const override { return false; }
    // Transparency is kept as transmit and reported by HasFilterAndTransmit. This answer does not
    // mean that the alpha from GetRGBA is fixed at 1.
    bool HasAlpha() const override { return false; }
    bool HasFilterAndTransmit() const override { return true; }
    // The channels are floats without an upper limit; 255 is the scale by which the integer
    // setters and fills divide.
    unsigned GetMaxValue() const override { return 255; }
    bool TryAdoptGammaCurve(SharedGammaCurve&, unsigned) override { return false; }

    /// r * g * b != 0 (a NaN product counts as set).
    bool GetBit(unsigned x, unsigned y) const override
    {
        const std::size_t i = Index(x, y);
        // The product is tested, not each channel, so very small channels can underflow to 0
        // together and read as not set. Negative channels count as set like positive ones.
        return mPixels[i] * mPixels[i + 1] * mPixels[i + 2] != 0.0f;
    }
    float GetGray(unsigned x, unsigned y) const override
    {
        const std::size_t i = Index(x, y);
        return GrayOf(mPixels[i], mPixels[i + 1], mPixels[i + 2]);
    }
    void GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const override
    {
        gray = GetGray(x, y);
        // Only transmit lowers the alpha; filter is left out. Nothing is clamped, so a transmit of
        // 1.5 gives an alpha of -0.5.
        alpha = 1.0f - mPixels[Index(x, y) + 4];
    }
    void GetRGB(unsigned x, unsigned y, float& r, float& g, float& b) const override
    {
        const std::size_t i = Index(x, y);
        r = mPixels[i];
        g = mPixels[i + 1];
        b = mPixels[i + 2];
    }
    void GetRGBA(unsigned x, unsigned y, float& r, float& g, float& b, float& a) const override
    {
        GetRGB(x, y, r, g, b);
        a = 1.0f - mPixels[Index(x, y) + 4];
    }
    void GetRGBT(unsigned x, unsigned y, float& r, float& g, float& b, float& t) const override
    {
        GetRGB(x, y, r, g, b);
        t = mPixels[Index(x, y) + 4];
    }
    void GetRGBFT(unsigned x, unsigned y, float& r, float& g, float& b, float& f, float& t) const override
    {
        const std::size_t i = Index(x, y);
        r = mPixels[i];
        g = mPixels[i + 1];
        b = mPixels[i + 2];
        f = mPixels[i + 3];
        t = mPixels[i + 4];
    }

    void SetBit(unsigned x, unsigned y, bool bit) override
    {
        const float v = bit ? 1.0f : 0.0f;
        Put(x, y, v, v, v, 0.0f, 0.0f);
    }
    // The integer is divided but not limited: 510 is stored as 2.0, where an 8-bit integer layout
    // would stop at 255.
    void SetGray(unsigned x, unsigned y, unsigned v) override { SetGray(x, y, imagedetail::ToFloat<255>(v)); }
    void SetGray(unsigned x, unsigned y, float v) override { Put(x, y, v, v, v, 0.0f, 0.0f); }
    void SetGrayA(unsigned x, unsigned y, unsigned v, unsigned a) override
    {
        SetGrayA(x, y, imagedetail::ToFloat<255>(v), imagedetail::ToFloat<255>(a));
    }
    // Alpha is stored as its complement, so an a of 0.25 becomes a transmit of 0.75, and any
    // filter the pixel had is cleared.
    void SetGrayA(unsigned x, unsigned y, float v, float a) override { Put(x, y, v, v, v, 0.0f, 1.0f - a); }
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override
    {
        SetRGB(x, y, imagedetail::ToFloat<255>(r), imagedetail::ToFloat<255>(g), imagedetail::ToFloat<255>(b));
    }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { Put(x, y, r, g, b, 0.0f, 0.0f); }
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        SetRGBA(x, y, imagedetail::ToFloat<255>(r), imagedetail::ToFloat<255>(g), imagedetail::ToFloat<255>(b),
                imagedetail::ToFloat<255>(a));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float a) override
    {
        Put(x, y, r, g, b, 0.0f, 1.0f - a);
    }
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float t) override { Put(x, y, r, g, b, 0.0f, t); }
    // The source has five floats per pixel, the same layout as the storage, although the filter
    // float is skipped. The run must fit in the row: x + count beyond the width would carry on
    // into the next row.
    void SetRGBTRow(unsigned x, unsigned y, unsigned count, const float* rgbft) override
    {
        // This counts pixels, not floats; the factor of five is applied where it is used. With a
        // width of 100, x = 10 and y = 2, it is 210 and the output starts at float 1050.
        const std::size_t first = std::size_t(y) * mWidth + x;
        // The loop writes through a raw pointer and so bypasses Index, which otherwise makes this
        // call. One call covers the run: from pixel 210 with a count of 20, the exclusive end is
        // 230 * 5 = 1150.
        mPixels.Reach((first + count) * 5);
        float* out = mPixels.data() + first * 5;
        for (unsigned k = 0; k < count; ++k, rgbft += 5, out += 5)
        {
            out[0] = rgbft[0];
            out[1] = rgbft[1];
            out[2] = rgbft[2];
            // Filter is cleared even when the source holds one, so the row form leaves the same
            // pixel as SetRGBT does.
            out[3] = 0.0f;
            out[4] = rgbft[4];
        }
    }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float f, float t) override
    {
        Put(x, y, r, g, b, f, t);
    }

    void FillBit(bool bit) override
    {
        const float v = bit ? 1.0f : 0.0f;
        FillWith(v, v, v, 0.0f, 0.0f);
    }
    // Converts to 0..1 and hands over to the float overload, without a clamp, so values above 255
    // fill the image with more than 1.
    void FillGray(unsigned v) override { FillGray(imagedetail::ToFloat<255>(v)); }
    void FillGray(float v) override { FillWith(v, v, v, 0.0f, 0.0f); }
    void FillGrayA(unsigned v, unsigned a) override
    {
        FillGrayA(imagedetail::ToFloat<255>(v), imagedetail::ToFloat<255>(a));
    }
    void FillGrayA(float v, float a) override { FillWith(v, v, v, 0.0f, 1.0f - a); }
    void FillRGB(unsigned r, unsigned g, unsigned b) override
    {
        FillRGB(imagedetail::ToFloat<255>(r), imagedetail::ToFloat<255>(g), imagedetail::ToFloat<255>(b));
    }
    void FillRGB(float r, float g, float b) override { FillWith(r, g, b, 0.0f, 0.0f); }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        FillRGBA(imagedetail::ToFloat<255>(r), imagedetail::ToFloat<255>(g), imagedetail::ToFloat<255>(b),
                 imagedetail::ToFloat<255>(a));
    }
    void FillRGBA(float r, float g, float b, float a) override { FillWith(r, g, b, 0.0f, 1.0f - a); }
    void FillRGBT(float r, float g, float b, float t) override { FillWith(r, g, b, 0.0f, t); }
    void FillRGBFT(float r, float g, float b, float f, float t) override { FillWith(r, g, b, f, t); }

    void GetGrayRow(unsigned y, float* gray) const override
    {
        // The row readers announce the whole row once through RowStart and then walk a plain
        // pointer, which avoids a Reach per pixel. The caller's buffer must hold mWidth floats
        // here.
        const float* p = RowStart(y);
        for (unsigned x = 0; x < mWidth; ++x, p += 5)
            gray[x] = GrayOf(p[0], p[1], p[2]);
    }
    void GetGrayARow(unsigned y, float* grayAlpha) const override
    {
        // The output is interleaved as grey, alpha, so the buffer needs 2 * mWidth floats.
        const float* p = RowStart(y);
        for (unsigned x = 0; x < mWidth; ++x, p += 5, grayAlpha += 2)
        {
            grayAlpha[0] = GrayOf(p[0], p[1], p[2]);
            grayAlpha[1] = 1.0f - p[4];
        }
    }
    // This returns the image's own storage, not a copy: mWidth pixels of five floats. The pointer
    // is good only while the image lives, and later stores show through it. Reach was called only
    // as far as the end of this row, so ask again for another row instead of stepping on.
    const float* RGBFTRowData(unsigned y) const override { return RowStart(y); }
    void GetRGBRow(unsigned y, float* rgb) const override
    {
        // Writes 3 * mWidth floats, unclamped, leaving out filter and transmit.
        const float* p = RowStart(y);
        for (unsigned x = 0; x < mWidth; ++x, p += 5, rgb += 3)
        {
            rgb[0] = p[0];
            rgb[1] = p[1];
            rgb[2] = p[2];
        }
    }
    void GetRGBARow(unsigned y, float* rgba) const override
    {
        const float* p = RowStart(y);
        for (unsigned x = 0; x < mWidth; ++x, p += 5, rgba += 4)
        {
            rgba[0] = p[0];
            rgba[1] = p[1];
            rgba[2] = p[2];
            // Alpha is derived from transmit as in GetRGBA, so both ways of reading a pixel agree.
            // The buffer needs 4 * mWidth floats.
            rgba[3] = 1.0f - p[4];
        }
    }

private:
    /// The first float of pixel (x, y), which is about to be read or written.
    std::size_t Index(unsigned x, unsigned y) const
    {
        // With a width of 100, pixel (3, 2) starts at (200 + 3) * 5 = 1015, and the call below
        // then announces 1020, just past its transmit.
        const std::size_t i = (std::size_t(y) * mWidth + x) * 5;
        // Making the call here means each single-pixel read and write goes through it before
        // touching memory. Code that computes an index by itself has to call Reach too.
        mPixels.Reach(i + 5);
        return i;
    }
    /// Row y's first pixel, the row about to be read (never indexed when the
    /// row is empty).
    const float* RowStart(unsigned y) const
    {
        const std::size_t i = std::size_t(y) * mWidth * 5;
        // The exclusive end equals the start of the next row, so every float of row y is covered.
        mPixels.Reach(i + std::size_t(mWidth) * 5);
        return mPixels.data() + i;
    }
    // Stores the floats as given, including negative values, values above 1 and NaN; limiting is
    // left to whoever converts them to integer channels.
    void Put(unsigned x, unsigned y, float r, float g, float b, float f, float t)
    {
        const std::size_t i = Index(x, y);
        mPixels[i] = r;
        mPixels[i + 1] = g;
        mPixels[i + 2] = b;
        mPixels[i + 3] = f;
        mPixels[i + 4] = t;
    }
    void FillWith(float r, float g, float b, float f, float t)
    {
        // The loop below touches every page and indexes directly, so the whole block has to be
        // announced before the first store.
        mPixels.Reach(mPixels.size());
        for (std::size_t i = 0; i < mPixels.size(); i += 5)
        {
            mPixels[i] = r;
            mPixels[i + 1] = g;
            mPixels[i + 2] = b;
            mPixels[i + 3] = f;
            mPixels[i + 4] = t;
        }
    }
    /// Every channel starts at zero.
    void Allocate() { mPixels = Container(imagedetail::ElementCount(mWidth, mHeight, 5)); }

    // A replacement container must be constructible from an element count with zeroed contents, be
    // assignable from a temporary, and offer size, data, indexing and Reach.
    Container mPixels;
};

// M must be no more than T can hold, since the code casts it to T; 255 and 65535 are the full
// ranges of the two channel types here. The last argument is the format id passed to Image, so it
// has to match the channel type and count.
typedef GrayImage<unsigned char, 255, Image::Gray8> Gray8Image;
typedef GrayImage<std::uint16_t, 65535, Image::Gray16> Gray16Image;
typedef GrayAImage<unsigned char, 255, Image::GrayA8> GrayA8Image;
typedef GrayAImage<std::uint16_t, 65535, Image::GrayA16> GrayA16Image;
typedef RGBImage<unsigned char, 255, Image::RGB8> RGB8Image;
typedef RGBImage<std::uint16_t, 65535, Image::RGB16> RGB16Image;
typedef RGBAImage<unsigned char, 255, Image::RGBA8> RGBA8Image;
typedef RGBAImage<std::uint16_t, 65535, Image::RGBA16> RGBA16Image;
// Uses the default container, so pixels start as zeroed memory and a background sweep can be
// started for them.
typedef RGBFTImage<> MemoryRGBFTImage;

} // namespace qel_base

#endif
