// The one interface through which every picture of the system passes: the
// images the file readers produce, the images patterns sample and the render
// output the front end assembles. The pixel layout is hidden behind its
// virtual operations; the base class owns the optional colour map and the
// premultiplied-alpha flag. Creation by type id and the dispatch to the file
// readers and writers are here too, together with their option records.
#ifndef QEL_BASE_IMAGE_IMAGE_H
#define QEL_BASE_IMAGE_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/colour.h"
#include "base/image/colourspace.h"
#include "base/stringutilities.h"

namespace qel_base
{

class IStream;
class OStream;
class DitherHandler;
/// A stateful quantisation strategy that a writer feeds pixel by pixel.
typedef std::shared_ptr<DitherHandler> SharedDitherHandler;

/// What a scene's image statement asks of a reader.
struct ImageReadOptions
{
    /// The type id wanted; 0 lets the reader choose.
    std::int32_t pixelFormat = 0;
    /// The encoding the file's values are taken to have when the file states
    /// none (or always, with explicitGamma); may be empty.
    SharedGammaCurve assumedFileGamma;
    /// The scene's working gamma; values are converted into it.
    SharedGammaCurve sceneGamma;
    /// The scene gave a gamma for this file: it overrides the file's own.
    bool explicitGamma = false;
    /// Gamma conversion is wanted at all.
    bool adjustGamma = false;
    /// `premultiplied` replaces the format's default.
    bool premultiplyGiven = false;
    bool premultiplied = false;
    /// Warnings of the reader, printed by the caller.
    std::vector<std::string> messages;
};

/// The conversion a reader of a format without its own gamma applies: from
/// the assumed file gamma (sRGB when none is given) into the scene's gamma;
/// empty when no conversion is wanted.
SharedGammaCurve AssumedSRGBReadCurve(const ImageReadOptions& options);

/// What the front end asks of a writer.
struct ImageWriteOptions
{
    /// Bits per colour channel, 5 to 16.
    std::uint8_t bitsPerChannel = 8;
    bool outputAlpha = false;
    bool grayscaleOutput = false;
    /// Targa: 0 plain, 1 run-length encoded; JPEG: quality 0 to 100.
    std::uint8_t compression = 0;
    /// The encoding to write the file in; empty means the format's default.
    SharedGammaCurve fileGamma;
    /// The working gamma the image's values are in.
    SharedGammaCurve sceneGamma;
    bool premultiplyGiven = false;
    bool premultiplied = false;
    /// Dithering for integer output; empty means none.
    SharedDitherHandler dither;
    /// Image offset, for formats that store one (PNG).
    std::int32_t offsetX = 0;
    std::int32_t offsetY = 0;
};

class Image
{
public:
    struct MapEntryRGB
    {
        float red = 0.0f, green = 0.0f, blue = 0.0f;
        MapEntryRGB() = default;
        MapEntryRGB(float r, float g, float b) : red(r), green(g), blue(b) {}
    };
    struct MapEntryRGBA
    {
        float red = 0.0f, green = 0.0f, blue = 0.0f, alpha = 0.0f;
        MapEntryRGBA() = default;
        MapEntryRGBA(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
    };
    /// The stored form of every map entry; an RGBA map keeps alpha where an
    /// RGBFT map keeps filter.
    struct MapEntryRGBFT
    {
        float red = 0.0f, green = 0.0f, blue = 0.0f, filter = 0.0f, transm = 0.0f;
        MapEntryRGBFT() = default;
        MapEntryRGBFT(float r, float g, float b, float f, float t) : red(r), green(g), blue(b), filter(f), transm(t) {}
    };

    enum ColourMapKind : std::uint32_t
    {
        NoColourMap = 0,
        RGBColourMap = 1,
        RGBAColourMap = 2,
        RGBFTColourMap = 3
    };

    /// Type ids of the pixel layouts; 0 names none (in read options it lets
    /// the reader choose).
    enum PixelFormat : std::int32_t
    {
        Undefined = 0,
        BitMap = 1,
        ColourMap = 2,
        Gray8 = 3,
        Gray16 = 4,
        GrayA8 = 5,
        GrayA16 = 6,
        RGB8 = 7,
        RGB16 = 8,
        RGBA8 = 9,
        RGBA16 = 10,
        RGBFTFloat = 11,
        NonlinearRGB8 = 12,
        NonlinearRGB16 = 13,
        NonlinearRGBA8 = 14,
        NonlinearRGBA16 = 15,
        NonlinearGray8 = 16,
        NonlinearGray16 = 17,
        NonlinearGrayA8 = 18,
        NonlinearGrayA16 = 19
    };

    /// File format codes of Read and Write.
    enum FileFormat : std::uint32_t
    {
        GIF = 0,
        POT = 1,
        SYS = 2,
        IFF = 3,
        TGA = 4,
        PGM = 5,
        PPM = 6,
        PNG = 7,
        JPEG = 8,
        TIFF = 9,
        BMP = 10,
        EXR = 11,
        HDR = 12
    };

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // ---- virtual operations (slot order) --------------------------------
    virtual ~Image();
    virtual bool IsOpaque() const = 0;
    virtual bool IsGray() const = 0;
    virtual bool IsColourImage() const = 0;
    virtual bool HasFloatChannels() const = 0;
    virtual bool HasIntChannels() const = 0;
    virtual bool IsColourMapped() const = 0;
    virtual bool IsNonlinear() const = 0;
    virtual bool HasAlpha() const = 0;
    virtual bool HasFilterAndTransmit() const = 0;
    virtual bool CanBeTransparent() const final { return HasAlpha() || HasFilterAndTransmit(); }
    virtual unsigned GetMaxValue() const = 0;
    /// A gamma-encoded layout whose largest value equals max exchanges its
    /// own (neutral) curve with `curve`; every other layout answers false.
    virtual bool TryAdoptGammaCurve(SharedGammaCurve& curve, unsigned max) = 0;
    virtual bool GetBit(unsigned x, unsigned y) const = 0;
    virtual float GetGray(unsigned x, unsigned y) const = 0;
    virtual void GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const = 0;
    virtual void GetRGB(unsigned x, unsigned y, float& red, float& green, float& blue) const = 0;
    virtual void GetRGBA(unsigned x, unsigned y, float& red, float& green, float& blue, float& alpha) const = 0;
    virtual void GetRGBT(unsigned x, unsigned y, float& red, float& green, float& blue, float& transm) const = 0;
    virtual void GetRGBFT(unsigned x, unsigned y, float& red, float& green, float& blue, float& filter,
                          float& transm) const = 0;
    virtual unsigned char GetColourMapIndex(unsigned x, unsigned y) const;
    virtual void SetBit(unsigned x, unsigned y, bool bit) = 0;
    virtual void SetGray(unsigned x, unsigned y, unsigned gray) = 0;
    virtual void SetGray(unsigned x, unsigned y, float gray) = 0;
    virtual void SetGrayA(unsigned x, unsigned y, unsigned gray, unsigned alpha) = 0;
    virtual void SetGrayA(unsigned x, unsigned y, float gray, float alpha) = 0;
    virtual void SetRGB(unsigned x, unsigned y, unsigned red, unsigned green, unsigned blue) = 0;
    virtual void SetRGB(unsigned x, unsigned y, float red, float green, float blue) = 0;
    virtual void SetRGBA(unsigned x, unsigned y, unsigned red, unsigned green, unsigned blue, unsigned alpha) = 0;
    virtual void SetRGBA(unsigned x, unsigned y, float red, float green, float blue, float alpha) = 0;
    /// The record forms store what the float forms store for the record's
    /// channels, in every layout.
    virtual void SetRGBT(unsigned x, unsigned y, const RGBTColour& colour)
    {
        SetRGBT(x, y, colour.red(), colour.green(), colour.blue(), colour.transm());
    }
    virtual void SetRGBT(unsigned x, unsigned y, float red, float green, float blue, float transm) = 0;
    /// SetRGBT of `count` pixels of row y from x on, each read from five
    /// floats (red, green, blue, filter, transmit; the filter is not used);
    /// the pixels must lie inside the image. One call for a row of a block.
    virtual void SetRGBTRow(unsigned x, unsigned y, unsigned count, const float* rgbft);
    virtual void SetRGBFT(unsigned x, unsigned y, const TransColour& colour)
    {
        SetRGBFT(x, y, colour.red(), colour.green(), colour.blue(), colour.filter(), colour.transm());
    }
    virtual void SetRGBFT(unsigned x, unsigned y, float red, float green, float blue, float filter, float transm) = 0;
    /// Base: writes the colour of map entry `index` through the float
    /// setters (opaque black without a map); the colour-mapped layout stores
    /// the index itself.
    virtual void SetColourMapIndex(unsigned x, unsigned y, unsigned char index);
    virtual void FillBit(bool bit) = 0;
    virtual void FillGray(unsigned gray) = 0;
    virtual void FillGray(float gray) = 0;
    virtual void FillGrayA(unsigned gray, unsigned alpha) = 0;
    virtual void FillGrayA(float gray, float alpha) = 0;
    virtual void FillRGB(unsigned red, unsigned green, unsigned blue) = 0;
    virtual void FillRGB(float red, float green, float blue) = 0;
    virtual void FillRGBA(unsigned red, unsigned green, unsigned blue, unsigned alpha) = 0;
    virtual void FillRGBA(float red, float green, float blue, float alpha) = 0;
    virtual void FillRGBT(float red, float green, float blue, float transm) = 0;
    virtual void FillRGBFT(float red, float green, float blue, float filter, float transm) = 0;
    /// The per-pixel reads of a whole row y (pixels 0 .. width - 1 in
    /// order), each pixel exactly as the read of that pixel gives it, packed
    /// one, two, three or four floats a pixel: grey; grey, alpha; red, green,
    /// blue; red, green, blue, alpha. One call for a row the writers encode.
    virtual void GetGrayRow(unsigned y, float* gray) const;
    virtual void GetGrayARow(unsigned y, float* grayAlpha) const;
    virtual void GetRGBRow(unsigned y, float* rgb) const;
    virtual void GetRGBARow(unsigned y, float* rgba) const;
    /// Row y (below the height) where it lies in memory as five floats a
    /// pixel (red, green, blue, filter, transmit: pixel x at [5 * x]), so
    /// that a writer reads it in place; null where the image keeps its
    /// pixels in any other way.
    virtual const float* RGBFTRowData(unsigned y) const;

    // ---- plain accessors -------------------------------------------------
    unsigned GetWidth() const { return mWidth; }
    unsigned GetHeight() const { return mHeight; }
    PixelFormat GetImageDataType() const { return mType; }
    ColourMapKind GetColourMapKind() const { return mColourMapKind; }
    bool IsPremultiplied() const { return mPremultiplied; }
    void SetPremultiplied(bool premultiplied) { mPremultiplied = premultiplied; }

    // ---- colour map --------------------------------------------------------
    unsigned ColourMapSize() const { return unsigned(mColourMap.size()); }
    /// The map becomes a copy of `entries`, kind RGBFT.
    void ReplaceColourMap(const std::vector<MapEntryRGBFT>& entries);
    /// Every entry in RGBFT form (FetchColourMapEntry of each).
    void CopyColourMap(std::vector<MapEntryRGBFT>& out) const;
    /// Stores an entry in the map's own form; `index` must be below
    /// ColourMapSize() (the caller tests it).
    void PutColourMapEntry(unsigned char index, float red, float green, float blue, float filter, float transm);
    /// Kind 0 or an index beyond the map gives all five as 0.
    void FetchColourMapEntry(unsigned char index, float& red, float& green, float& blue, float& filter,
                             float& transm) const;
    unsigned char NearestMapIndexGray(float gray) const;
    unsigned char NearestMapIndexGrayA(float gray, float alpha) const;
    unsigned char NearestMapIndexRGBT(float red, float green, float blue, float transm) const;
    unsigned char NearestMapEntryRGB(float red, float green, float blue) const;
    unsigned char NearestMapEntryRGBA(float red, float green, float blue, float alpha) const;
    unsigned char NearestMapEntryRGBFT(float red, float green, float blue, float filter, float transm) const;

    /// The pixel as RGBFT, with red, green and blue premultiplied by the
    /// opacity or not, as asked.
    void FetchRGBFT(unsigned x, unsigned y, TransColour& colour, bool premultiplied) const;
    /// The pixel's colour, never premultiplied.
    void FetchRGB(unsigned x, unsigned y, RGBColour& colour) const;

    // ---- creation and file dispatch --------------------------------------
    /// A new image of the layout `format` (not ColourMap), without a map.
    static Image* Create(unsigned width, unsigned height, PixelFormat format);
    /// The same with a copy of an RGB map (any of the nineteen formats).
    static Image* Create(unsigned width, unsigned height, PixelFormat format, const std::vector<MapEntryRGB>& map);
    /// The same with a copy of an RGBA map.
    static Image* Create(unsigned width, unsigned height, PixelFormat format, const std::vector<MapEntryRGBA>& map);
    /// The render's output: an RGBFT float image in memory, or backed by a
    /// temporary file when it would take more than `memoryLimitMiB` (0: no
    /// limit). Either way its pages are brought in ahead, in the background.
    static Image* Create(unsigned width, unsigned height, unsigned memoryLimitMiB, unsigned pixelsPerBlock);

    /// Reads an image file of format `format` from the stream's position.
    static Image* Read(FileFormat format, IStream* file, ImageReadOptions& options);
    /// Writes the whole image in format `format`.
    static void Write(FileFormat format, OStream* file, const Image* image, const ImageWriteOptions& options);
    /// The file kind whose default extensions hold `extension` (with its
    /// leading point; case-insensitive), or 0.
    static int FileKindFromExtension(const UCS2String& extension);

    /// The grey of a colour: 0.297 r + 0.589 g + 0.114 b in double precision,
    /// rounded to float.
    static float GrayOf(float red, float green, float blue)
    {
        return float(0.297 * double(red) + 0.589 * double(green) + 0.114 * double(blue));
    }

protected:
    Image(unsigned width, unsigned height, PixelFormat type);
    Image(unsigned width, unsigned height, PixelFormat type, const std::vector<MapEntryRGB>& map);
    Image(unsigned width, unsigned height, PixelFormat type, const std::vector<MapEntryRGBA>& map);

    /// The map entry a stored index names; indices beyond the map read as
    /// the zero entry, so a damaged index never reads outside the map.
    const MapEntryRGBFT& MapEntry(unsigned char index) const
    {
        return index < mColourMap.size() ? mColourMap[index] : kZeroEntry;
    }

    std::vector<MapEntryRGBFT> mColourMap;
    ColourMapKind mColourMapKind;
    unsigned mWidth;
    unsigned mHeight;
    PixelFormat mType;
    bool mPremultiplied;

private:
    static const MapEntryRGBFT kZeroEntry;
};

/// Writes an image file whose rows are encoded ahead, one after another
/// from the top as each becomes final, while the rest of the image is still
/// being filled; Finish then writes the file that Image::Write would write
/// at that moment (its header, time stamp included, is made then). A writer
/// reads only the rows it encodes, and only while it encodes them.
class AheadImageWriter
{
public:
    virtual ~AheadImageWriter();
    AheadImageWriter(const AheadImageWriter&) = delete;
    AheadImageWriter& operator=(const AheadImageWriter&) = delete;

    /// The writer of `format` for `image` (which must outlive it), or null
    /// when the format has none or the image cannot be written.
    static std::unique_ptr<AheadImageWriter> Create(Image::FileFormat format, const Image* image,
                                                    const ImageWriteOptions& options);
    /// Whether Create gives a writer of `format` for an image that can be
    /// written.
    static bool Supports(Image::FileFormat format) { return format == Image::PNG || format == Image::PPM; }

    /// The rows encoded so far: rows 0 to RowsEncoded() - 1.
    unsigned RowsEncoded() const { return mNext; }
    /// Encodes the rows from RowsEncoded() up to `end` - 1, whose pixels
    /// must be final.
    void EncodeRowsBelow(unsigned end);
    /// Says that the rows up to `end` - 1 are final without encoding them
    /// yet, so that a writer that prepares rows on a thread of its own can
    /// start on all of them while they are encoded a few at a time.
    void MarkFinalBelow(unsigned end);
    /// Encodes the rows left and writes the whole file.
    void Finish(OStream* file);

protected:
    explicit AheadImageWriter(unsigned height) : mHeight(height) {}
    /// Rows below `end` (at most the height) are final: told before they are
    /// encoded, so that a writer may prepare them ahead.
    virtual void RowsFinalBelow(unsigned end) { (void)end; }
    /// Encodes row y, the row after the last one encoded.
    virtual void Encode(unsigned y) = 0;
    virtual void WriteFile(OStream* file) = 0;

private:
    unsigned mHeight;
    unsigned mNext = 0;
};

} // namespace qel_base

#endif
