// The two layouts that store something other than channel values: the bit
// map (type id 1, one bit per pixel) and the colour-mapped image (type id 2,
// one 8-bit index per pixel into the image's colour map). Reads turn the bit
// or the map entry into grey or colour; writes turn any value into a bit or
// into the index of the nearest map entry.
#ifndef QEL_BASE_IMAGE_MAPPEDIMAGE_H
#define QEL_BASE_IMAGE_MAPPEDIMAGE_H

#include <memory>
#include <vector>

#include "base/image/linearimage.h"

namespace qel_base
{

/// One bit per pixel: set is white, clear is black; always opaque.
template <class Allocator = std::allocator<bool>> class BitMapImage : public Image
{
public:
    // Image is built first, so Allocate can read mWidth and mHeight in the body. A new bit map is
    // all black, because Allocate clears the bits.
    BitMapImage(unsigned w, unsigned h) : Image(w, h, BitMap) { Allocate(); }
    // The map is handed on to Image, but the pixel methods of this class do not consult it: reads
    // still give 0 or 1 and IsColourMapped stays false.
    BitMapImage(unsigned w, unsigned h, const std::vector<MapEntryRGB>& m) : Image(w, h, BitMap, m) { Allocate(); }
    BitMapImage(unsigned w, unsigned h, const std::vector<MapEntryRGBA>& m) : Image(w, h, BitMap, m) { Allocate(); }

    using Image::SetRGBFT;
    using Image::SetRGBT;

    bool IsOpaque() const override { return true; }
    bool IsGray() const override { return true; }
    bool IsColourImage() const override { return false; }
    bool HasFloatChannels() const override { return false; }
    bool HasIntChannels() const override { return true; }
    bool IsColourMapped() const override { return false; }
    bool IsNonlinear() const override { return false; }
    bool HasAlpha() const override { return false; }
    bool HasFilterAndTransmit() const override { return false; }
    unsigned GetMaxValue() const override { return 1; }
    // Refuses without touching the caller's curve, since a stored bit has no encoded value to
    // decode.
    bool TryAdoptGammaCurve(SharedGammaCurve&, unsigned) override { return false; }

    // Coordinates are not checked here. The caller must keep x below the width and y below the
    // height; an x that is too large would address a pixel of a later row.
    bool GetBit(unsigned x, unsigned y) const override { return mPixels[Index(x, y)]; }
    float GetGray(unsigned x, unsigned y) const override { return GetBit(x, y) ? 1.0f : 0.0f; }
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
    // A bit map has no transparency, so transmit is reported as 0, which agrees with the alpha of
    // 1 from GetRGBA.
    void GetRGBT(unsigned x, unsigned y, float& r, float& g, float& b, float& t) const override
    {
        r = g = b = GetGray(x, y);
        t = 0.0f;
    }
    void GetRGBFT(unsigned x, unsigned y, float& r, float& g, float& b, float& f, float& t) const override
    {
        r = g = b = GetGray(x, y);
        f = t = 0.0f;
    }

    void SetBit(unsigned x, unsigned y, bool bit) override { mPixels[Index(x, y)] = bit; }
    // There is no mid-grey threshold: 1 already turns the pixel white, just as 255 does, and 0
    // alone gives black.
    void SetGray(unsigned x, unsigned y, unsigned v) override { SetBit(x, y, v != 0); }
    // The same test on floats: 0.01 sets the bit, and so does a negative value or a NaN, while
    // both 0.0 and -0.0 clear it.
    void SetGray(unsigned x, unsigned y, float v) override { SetBit(x, y, v != 0.0f); }
    void SetGrayA(unsigned x, unsigned y, unsigned v, unsigned) override { SetBit(x, y, v != 0); }
    void SetGrayA(unsigned x, unsigned y, float v, float) override { SetBit(x, y, v != 0.0f); }
    // The bit comes from a test on the three channels, not from their grey value, so a pure red of
    // (255, 0, 0) is stored as black while (1, 1, 1) is stored as white.
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override { SetBit(x, y, IntBit(r, g, b)); }
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { SetBit(x, y, FloatBit(r, g, b)); }
    // Alpha has no place in a bit map and is dropped without blending, so a fully transparent
    // white still sets the bit.
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned) override
    {
        SetBit(x, y, IntBit(r, g, b));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float) override { SetBit(x, y, FloatBit(r, g, b)); }
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float) override { SetBit(x, y, FloatBit(r, g, b)); }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float, float) override
    {
        SetBit(x, y, FloatBit(r, g, b));
    }

    // Assigning the present size keeps the pixel count and overwrites every bit. The other fills
    // reduce their value to one bit by the same rules as the matching setters and end here.
    void FillBit(bool bit) override { mPixels.assign(mPixels.size(), bit); }
    void FillGray(unsigned v) override { FillBit(v != 0); }
    void FillGray(float v) override { FillBit(v != 0.0f); }
    void FillGrayA(unsigned v, unsigned) override { FillBit(v != 0); }
    void FillGrayA(float v, float) override { FillBit(v != 0.0f); }
    void FillRGB(unsigned r, unsigned g, unsigned b) override { FillBit(IntBit(r, g, b)); }
    void FillRGB(float r, float g, float b) override { FillBit(FloatBit(r, g, b)); }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned) override { FillBit(IntBit(r, g, b)); }
    void FillRGBA(float r, float g, float b, float) override { FillBit(FloatBit(r, g, b)); }
    void FillRGBT(float r, float g, float b, float) override { FillBit(FloatBit(r, g, b)); }
    void FillRGBFT(float r, float g, float b, float, float) override { FillBit(FloatBit(r, g, b)); }

private:
    // Rows are stored one after another without padding. y is widened before the multiplication,
    // because in 32 bits the product can wrap: row 69999 of a 70000 pixel wide image starts at
    // 4899930000, which is above 4294967295.
    std::size_t Index(unsigned x, unsigned y) const { return std::size_t(y) * mWidth + x; }
    // Each channel is compared on its own instead of multiplying as FloatBit does, because an
    // unsigned 32-bit product can wrap to 0 with no channel being 0, as 65536 * 65536 * 1 does.
    static bool IntBit(unsigned r, unsigned g, unsigned b) { return r != 0 && g != 0 && b != 0; }
    /// The single-precision product is not 0 (a NaN sets the bit).
    static bool FloatBit(float r, float g, float b) { return r * g * b != 0.0f; }
    // One element per pixel, all cleared. It relies on the size already held by Image, so it must
    // run after the base constructor.
    void Allocate() { mPixels.assign(imagedetail::ElementCount(mWidth, mHeight, 1), false); }

    // std::vector<bool> can pack several pixels into one byte, so neighbouring pixels are not
    // separate objects: writes to them from different threads need a lock, and no pointer to a
    // single pixel can be taken.
    std::vector<bool, Allocator> mPixels;
};

/// One 8-bit index per pixel into the colour map (kind RGB, RGBA, or RGBFT
/// after ReplaceColourMap). A stored index always names an existing entry:
/// SetColourMapIndex refuses any other, and the searches only return
/// positions of existing entries.
template <class Allocator = std::allocator<unsigned char>> class ColourMapImage : public Image
{
public:
    // The map has to be in Image before Allocate runs, because the starting index is found by
    // searching that map.
    ColourMapImage(unsigned w, unsigned h, const std::vector<MapEntryRGB>& m) : Image(w, h, ColourMap, m)
    {
        Allocate();
    }
    ColourMapImage(unsigned w, unsigned h, const std::vector<MapEntryRGBA>& m) : Image(w, h, ColourMap, m)
    {
        Allocate();
    }

    using Image::SetRGBFT;
    using Image::SetRGBT;

    // Answers for the pixels in use, not for the map alone: a see-through entry that no pixel
    // names does not count. If entry 2 of three has alpha 0.5, an image holding just indexes 0 and
    // 1 is opaque, and one pixel with index 2 makes the result false.
    bool IsOpaque() const override
    {
        if (mColourMapKind == RGBColourMap)
            return true;
        // The float tests are done once per entry and kept as flags, so the pixel scan below needs
        // just a lookup for each pixel.
        std::vector<bool> seeThrough(mColourMap.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < mColourMap.size(); ++i)
        {
            seeThrough[i] = !EntryOpaque(mColourMap[i]);
            any = any || seeThrough[i];
        }
        // With no see-through entry in the map the pixels cannot change the answer, so the scan
        // over the whole image is skipped.
        if (!any)
            return true;
        // The size test keeps the lookup inside the flags, and an index without a flag counts as
        // opaque. The scan stops at the first see-through pixel.
        for (unsigned char index : mPixels)
            if (index < seeThrough.size() && seeThrough[index])
                return false;
        return true;
    }
    bool IsGray() const override { return false; }
    bool IsColourImage() const override { return true; }
    bool HasFloatChannels() const override { return false; }
    bool HasIntChannels() const override { return true; }
    bool IsColourMapped() const override { return true; }
    bool IsNonlinear() const override { return false; }
    bool HasAlpha() const override { return mColourMapKind == RGBAColourMap; }
    bool HasFilterAndTransmit() const override { return mColourMapKind == RGBFTColourMap; }
    unsigned GetMaxValue() const override { return 255; }
    bool TryAdoptGammaCurve(SharedGammaCurve&, unsigned) override { return false; }

    // A pixel reads as set when none of its channels is 0 and it is fully opaque. Kind RGBA keeps
    // alpha in the filter field, hence the comparison with 1 there and with 0 for kind RGBFT. A
    // white RGBA entry with alpha 0.5 therefore reads as false, as does an opaque pure red.
    bool GetBit(unsigned x, unsigned y) const override
    {
        const MapEntryRGBFT& e = Entry(x, y);
        const bool lit = e.red * e.green * e.blue != 0.0f;
        switch (mColourMapKind)
        {
        case RGBAColourMap:
            return lit && e.filter == 1.0f;
        case RGBFTColourMap:
            return lit && e.filter == 0.0f && e.transm == 0.0f;
        default:
            return lit;
        }
    }
    float GetGray(unsigned x, unsigned y) const override
    {
        const MapEntryRGBFT& e = Entry(x, y);
        return GrayOf(e.red, e.green, e.blue);
    }
    // The grey is not scaled by the alpha; the two are returned side by side.
    void GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const override
    {
        gray = GetGray(x, y);
        alpha = EntryAlpha(Entry(x, y));
    }
    void GetRGB(unsigned x, unsigned y, float& r, float& g, float& b) const override
    {
        const MapEntryRGBFT& e = Entry(x, y);
        r = e.red;
        g = e.green;
        b = e.blue;
    }
    void GetRGBA(unsigned x, unsigned y, float& r, float& g, float& b, float& a) const override
    {
        GetRGB(x, y, r, g, b);
        a = EntryAlpha(Entry(x, y));
    }
    // Takes the transmit worked out by GetRGBFT and discards the filter, so a filter amount in the
    // map is lost to callers of this method.
    void GetRGBT(unsigned x, unsigned y, float& r, float& g, float& b, float& t) const override
    {
        float f;
        GetRGBFT(x, y, r, g, b, f, t);
    }
    void GetRGBFT(unsigned x, unsigned y, float& r, float& g, float& b, float& f, float& t) const override
    {
        const MapEntryRGBFT& e = Entry(x, y);
        r = e.red;
        g = e.green;
        b = e.blue;
        // The meaning of the fourth float depends on the kind. For RGBA it is alpha and becomes
        // transmit as 1 - alpha, so alpha 0.25 gives transmit 0.75 and filter 0. For RGBFT both
        // fields are passed on as they are, and for RGB the entry counts as opaque.
        switch (mColourMapKind)
        {
        case RGBAColourMap:
            f = 0.0f;
            t = 1.0f - e.filter;
            break;
        case RGBFTColourMap:
            f = e.filter;
            t = e.transm;
            break;
        default:
            f = t = 0.0f;
            break;
        }
    }
    unsigned char GetColourMapIndex(unsigned x, unsigned y) const override { return mPixels[Index(x, y)]; }

    // The bit is turned into a search for white or black, not into index 1 or 0. What GetBit reads
    // back depends on the map: if its sole entry is a pure red, a bit set to true reads as false.
    void SetBit(unsigned x, unsigned y, bool bit) override { Put(x, y, NearestMapIndexGray(bit ? 1.0f : 0.0f)); }
    // The integer is a grey level on the 255 scale, not a map index; SetColourMapIndex is the way
    // to store an index directly.
    void SetGray(unsigned x, unsigned y, unsigned v) override { SetGray(x, y, imagedetail::ToFloat<255>(v)); }
    void SetGray(unsigned x, unsigned y, float v) override { Put(x, y, NearestMapIndexGray(v)); }
    void SetGrayA(unsigned x, unsigned y, unsigned v, unsigned a) override
    {
        SetGrayA(x, y, imagedetail::ToFloat<255>(v), imagedetail::ToFloat<255>(a));
    }
    void SetGrayA(unsigned x, unsigned y, float v, float a) override { Put(x, y, NearestMapIndexGrayA(v, a)); }
    void SetRGB(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b) override
    {
        SetRGB(x, y, imagedetail::ToFloat<255>(r), imagedetail::ToFloat<255>(g), imagedetail::ToFloat<255>(b));
    }
    // Each setter looks up an index for its one pixel, whereas a fill looks it up once for the
    // whole image. Prefer the fill when all pixels get the same value.
    void SetRGB(unsigned x, unsigned y, float r, float g, float b) override { Put(x, y, IndexRGB(r, g, b)); }
    void SetRGBA(unsigned x, unsigned y, unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        SetRGBA(x, y, imagedetail::ToFloat<255>(r), imagedetail::ToFloat<255>(g), imagedetail::ToFloat<255>(b),
                imagedetail::ToFloat<255>(a));
    }
    void SetRGBA(unsigned x, unsigned y, float r, float g, float b, float a) override
    {
        Put(x, y, IndexRGBA(r, g, b, a));
    }
    void SetRGBT(unsigned x, unsigned y, float r, float g, float b, float t) override
    {
        Put(x, y, NearestMapIndexRGBT(r, g, b, t));
    }
    void SetRGBFT(unsigned x, unsigned y, float r, float g, float b, float f, float t) override
    {
        Put(x, y, IndexRGBFT(r, g, b, f, t));
    }
    /// Stores the index itself; an index beyond the map is refused.
    void SetColourMapIndex(unsigned x, unsigned y, unsigned char index) override
    {
        // Tested before the write, so a refused index leaves the pixel as it was. With a map of 16
        // entries 15 is stored and 16 throws; with an empty map every index is refused.
        if (index >= mColourMap.size())
            throw QEL_EXCEPTION("qel_base::ColourMapImage::SetColourMapIndex", ErrInvalidParameter,
                                "Colour map index beyond the colour map");
        Put(x, y, index);
    }

    // The search runs once and its result is copied to every pixel. The other float fills work the
    // same way, and the integer fills convert to float first.
    void FillBit(bool bit) override { FillWith(NearestMapIndexGray(bit ? 1.0f : 0.0f)); }
    void FillGray(unsigned v) override { FillGray(imagedetail::ToFloat<255>(v)); }
    void FillGray(float v) override { FillWith(NearestMapIndexGray(v)); }
    void FillGrayA(unsigned v, unsigned a) override
    {
        FillGrayA(imagedetail::ToFloat<255>(v), imagedetail::ToFloat<255>(a));
    }
    void FillGrayA(float v, float a) override { FillWith(NearestMapIndexGrayA(v, a)); }
    void FillRGB(unsigned r, unsigned g, unsigned b) override
    {
        FillRGB(imagedetail::ToFloat<255>(r), imagedetail::ToFloat<255>(g), imagedetail::ToFloat<255>(b));
    }
    void FillRGB(float r, float g, float b) override { FillWith(IndexRGB(r, g, b)); }
    void FillRGBA(unsigned r, unsigned g, unsigned b, unsigned a) override
    {
        FillRGBA(imagedetail::ToFloat<255>(r), imagedetail::ToFloat<255>(g), imagedetail::ToFloat<255>(b),
                 imagedetail::ToFloat<255>(a));
    }
    void FillRGBA(float r, float g, float b, float a) override { FillWith(IndexRGBA(r, g, b, a)); }
    void FillRGBT(float r, float g, float b, float t) override { FillWith(NearestMapIndexRGBT(r, g, b, t)); }
    void FillRGBFT(float r, float g, float b, float f, float t) override { FillWith(IndexRGBFT(r, g, b, f, t)); }

private:
    std::size_t Index(unsigned x, unsigned y) const { return std::size_t(y) * mWidth + x; }
    const MapEntryRGBFT& Entry(unsigned x, unsigned y) const { return MapEntry(mPixels[Index(x, y)]); }
    // Stores without a check. The callers keep the rule that an index names an existing entry, so
    // a new caller must pass a search result or an index it has tested.
    void Put(unsigned x, unsigned y, unsigned char index) { mPixels[Index(x, y)] = index; }
    void FillWith(unsigned char index) { std::fill(mPixels.begin(), mPixels.end(), index); }

    /// Alpha of an entry: kind RGBA keeps it in the fourth float, kind RGBFT
    /// has 1 - transmit.
    float EntryAlpha(const MapEntryRGBFT& e) const
    {
        // Used by GetGrayA and GetRGBA. A transmit of 0.3 gives alpha 0.7; filter does not enter
        // into it, and a plain RGB entry is opaque.
        switch (mColourMapKind)
        {
        case RGBAColourMap:
            return e.filter;
        case RGBFTColourMap:
            return 1.0f - e.transm;
        default:
            return 1.0f;
        }
    }
    // Meant for the two kinds with transparency, since IsOpaque returns before this for RGB. Kind
    // RGBFT is judged by transmit alone, in line with EntryAlpha. The comparisons are exact, so an
    // alpha of 0.999 is see-through.
    bool EntryOpaque(const MapEntryRGBFT& e) const
    {
        return mColourMapKind == RGBAColourMap ? e.filter == 1.0f : e.transm == 0.0f;
    }

    // A colour given without transparency is searched for as an opaque one, in the terms of the
    // map's kind: alpha 1 for RGBA, filter and transmit 0 for RGBFT.
    unsigned char IndexRGB(float r, float g, float b) const
    {
        switch (mColourMapKind)
        {
        case RGBAColourMap:
            return NearestMapEntryRGBA(r, g, b, 1.0f);
        case RGBFTColourMap:
            return NearestMapEntryRGBFT(r, g, b, 0.0f, 0.0f);
        default:
            return NearestMapEntryRGB(r, g, b);
        }
    }
    // For an RGBFT map alpha becomes unfiltered transmit, so alpha 0.25 is searched for as filter
    // 0 and transmit 0.75. An RGB map has nothing to compare alpha with, so it is dropped.
    unsigned char IndexRGBA(float r, float g, float b, float a) const
    {
        switch (mColourMapKind)
        {
        case RGBAColourMap:
            return NearestMapEntryRGBA(r, g, b, a);
        case RGBFTColourMap:
            return NearestMapEntryRGBFT(r, g, b, 0.0f, 1.0f - a);
        default:
            return NearestMapEntryRGB(r, g, b);
        }
    }
    // The counterpart of the conversion in GetRGBFT. For an RGBA map the filter is dropped and
    // transmit 0.25 is searched for as alpha 0.75, whatever the filter was.
    unsigned char IndexRGBFT(float r, float g, float b, float f, float t) const
    {
        switch (mColourMapKind)
        {
        case RGBAColourMap:
            return NearestMapEntryRGBA(r, g, b, 1.0f - t);
        case RGBFTColourMap:
            return NearestMapEntryRGBFT(r, g, b, f, t);
        default:
            return NearestMapEntryRGB(r, g, b);
        }
    }
    // Pixels start at the entry nearest to black, which need not be entry 0: with the map white,
    // black they all start at index 1.
    void Allocate() { mPixels.assign(imagedetail::ElementCount(mWidth, mHeight, 1), NearestMapIndexGray(0.0f)); }

    std::vector<unsigned char, Allocator> mPixels;
};

typedef BitMapImage<> MemoryBitMapImage;
typedef ColourMapImage<> MemoryColourMapImage;

} // namespace qel_base

#endif
