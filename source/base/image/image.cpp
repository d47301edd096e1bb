// The image base class (colour map, nearest-entry searches, premultiplied
// fetches) and the door of the image subsystem: creation by type id, the
// render output in memory or in a file, the dispatch of file formats to
// their readers and writers, and the table of default file extensions.
#include "base/image/image.h"

#include <cctype>
#include <cmath>
#include <new>

#include "base/exception.h"
#include "base/image/bmp.h"
#include "base/image/filebackedimage.h"
#include "base/image/gif.h"
#include "base/image/hdr.h"
#include "base/image/iff.h"
#include "base/image/jpeg.h"
#include "base/image/linearimage.h"
#include "base/image/mappedimage.h"
#include "base/image/nonlinearimage.h"
#include "base/image/openexr.h"
#include "base/image/pgm.h"
#include "base/image/png.h"
#include "base/image/ppm.h"
#include "base/image/targa.h"
#include "base/image/tiff.h"
#include "base/safemath.h"

namespace qel_base
{

// A set assumedFileGamma wins over sRGB, which only fills in when the options name no curve.
// explicitGamma is not looked at, so a caller whose file states its own gamma has to settle that
// before coming here.
SharedGammaCurve AssumedSRGBReadCurve(const ImageReadOptions& options)
{
    // The empty curve is the signal for "store values as they are", so callers must test the
    // result before using it.
    if (!options.adjustGamma)
        return SharedGammaCurve();
    return TranscodingGammaCurve::Make(options.sceneGamma, options.assumedFileGamma
                                                               ? options.assumedFileGamma
                                                               : SharedGammaCurve(SRGBGammaCurve::Instance()));
}

// Every field takes its default of 0. MapEntry hands out a reference to this object for indices
// beyond the map, which is why it is a static member and not a temporary.
const Image::MapEntryRGBFT Image::kZeroEntry;

// The map stays empty and its kind says so. The premultiplied flag starts false in each
// constructor, so whoever fills the image with premultiplied colours must call SetPremultiplied.
Image::Image(unsigned width, unsigned height, PixelFormat type)
    : mColourMapKind(NoColourMap), mWidth(width), mHeight(height), mType(type), mPremultiplied(false)
{
}

// RGB entries are widened to the stored five-float form with filter and transmit 0, which is
// opaque in RGBFT terms. The kind is what tells later code that those two fields carry no
// information.
Image::Image(unsigned width, unsigned height, PixelFormat type, const std::vector<MapEntryRGB>& map)
    : mColourMapKind(RGBColourMap), mWidth(width), mHeight(height), mType(type), mPremultiplied(false)
{
    mColourMap.reserve(map.size() > 256 ? map.size() : 256);
    for (const MapEntryRGB& e : map)
        mColourMap.push_back(MapEntryRGBFT(e.red, e.green, e.blue, 0.0f, 0.0f));
}

// Alpha goes into the `filter` field and transmit stays 0, so an entry can only be read correctly
// together with mColourMapKind. Code that takes `filter` at face value would mistake opacity for
// filtering.
Image::Image(unsigned width, unsigned height, PixelFormat type, const std::vector<MapEntryRGBA>& map)
    : mColourMapKind(RGBAColourMap), mWidth(width), mHeight(height), mType(type), mPremultiplied(false)
{
    mColourMap.reserve(map.size() > 256 ? map.size() : 256);
    for (const MapEntryRGBA& e : map)
        mColourMap.push_back(MapEntryRGBFT(e.red, e.green, e.blue, e.alpha, 0.0f));
}

Image::~Image() = default;

// Fallback for layouts that keep no indices; 0 here does not mean that the pixel matches map entry
// 0.
unsigned char Image::GetColourMapIndex(unsigned, unsigned) const
{
    return 0;
}

// Works pixel by pixel through the virtual SetRGBT, so an override must store exactly what that
// call would. The source advances five floats a pixel and index 3, the filter, is skipped:
// transmit comes from index 4.
void Image::SetRGBTRow(unsigned x, unsigned y, unsigned count, const float* rgbft)
{
    for (unsigned k = 0; k < count; ++k, rgbft += 5)
        SetRGBT(x + k, y, rgbft[0], rgbft[1], rgbft[2], rgbft[4]);
}

// The row readers in this class go through the virtual single-pixel reads, so a layout that
// overrides only those gets correct rows. The buffer must hold the width times the floats per
// pixel, here one; nothing checks it.
void Image::GetGrayRow(unsigned y, float* gray) const
{
    for (unsigned x = 0; x < mWidth; ++x)
        gray[x] = GetGray(x, y);
}

void Image::GetGrayARow(unsigned y, float* grayAlpha) const
{
    for (unsigned x = 0; x < mWidth; ++x, grayAlpha += 2)
        GetGrayA(x, y, grayAlpha[0], grayAlpha[1]);
}

void Image::GetRGBRow(unsigned y, float* rgb) const
{
    for (unsigned x = 0; x < mWidth; ++x, rgb += 3)
        GetRGB(x, y, rgb[0], rgb[1], rgb[2]);
}

// Null sends the caller back to the row or pixel reads, so the result must be tested before it is
// indexed.
const float* Image::RGBFTRowData(unsigned) const
{
    return nullptr;
}

void Image::GetRGBARow(unsigned y, float* rgba) const
{
    for (unsigned x = 0; x < mWidth; ++x, rgba += 4)
        GetRGBA(x, y, rgba[0], rgba[1], rgba[2], rgba[3]);
}

// Resolves the index now and stores a colour, so later changes to the map do not reach pixels
// written this way.
void Image::SetColourMapIndex(unsigned x, unsigned y, unsigned char index)
{
    if (mColourMapKind == NoColourMap)
    {
        SetBit(x, y, false);
        return;
    }
    // Unlike MapEntry, which reads a stray index as zero, writing one is an error. A map of 16
    // entries accepts 0 to 15 and throws for 16.
    if (index >= mColourMap.size())
        throw QEL_EXCEPTION("qel_base::Image::SetColourMapIndex", ErrInvalidParameter,
                            "Colour map index beyond the colour map");
    const MapEntryRGBFT& e = mColourMap[index];
    switch (mColourMapKind)
    {
    case RGBColourMap:
        SetRGB(x, y, e.red, e.green, e.blue);
        break;
    case RGBAColourMap:
        // The `filter` field of an RGBA map holds alpha, hence its place as the last argument.
        SetRGBA(x, y, e.red, e.green, e.blue, e.filter);
        break;
    default:
        // Only the RGBFT kind gets here, since images without a map have already returned.
        SetRGBFT(x, y, e.red, e.green, e.blue, e.filter, e.transm);
        break;
    }
}

// The entries must already be in true RGBFT form, as CopyColourMap delivers them, because the kind
// changes to RGBFT whatever it was before. Pixels are not touched: indices already stored will
// name the new entries.
void Image::ReplaceColourMap(const std::vector<MapEntryRGBFT>& entries)
{
    // The new map is built aside and swapped in last, so a failed allocation leaves the old map
    // and its kind as they were.
    std::vector<MapEntryRGBFT> map;
    map.reserve(entries.size() > 256 ? entries.size() : 256);
    map.assign(entries.begin(), entries.end());
    mColourMap.swap(map);
    mColourMapKind = RGBFTColourMap;
}

// Goes through FetchColourMapEntry and not a plain vector copy, because an RGBA map must have its
// alpha turned into transmit on the way out.
void Image::CopyColourMap(std::vector<MapEntryRGBFT>& out) const
{
    out.resize(mColourMap.size());
    for (std::size_t i = 0; i < mColourMap.size(); ++i)
    {
        MapEntryRGBFT& e = out[i];
        FetchColourMapEntry((unsigned char)i, e.red, e.green, e.blue, e.filter, e.transm);
    }
}

// The inverse of FetchColourMapEntry, limited by what the kind can hold: an RGB map drops filter
// and transmit, and an RGBA map drops the filter. An index beyond the map is ignored without an
// error.
void Image::PutColourMapEntry(unsigned char index, float red, float green, float blue, float filter, float transm)
{
    if (index >= mColourMap.size())
        return;
    MapEntryRGBFT& e = mColourMap[index];
    switch (mColourMapKind)
    {
    case RGBColourMap:
        e = MapEntryRGBFT(red, green, blue, 0.0f, 0.0f);
        break;
    case RGBAColourMap:
        // Transmit becomes opacity in the `filter` field: transmit 0.25 is stored as 0.75, and
        // FetchColourMapEntry turns it back into 0.25.
        e = MapEntryRGBFT(red, green, blue, 1.0f - transm, 0.0f);
        break;
    case RGBFTColourMap:
        e = MapEntryRGBFT(red, green, blue, filter, transm);
        break;
    default:
        break;
    }
}

// Translates the stored form into RGBFT whatever the kind, so callers need not know where alpha is
// kept.
void Image::FetchColourMapEntry(unsigned char index, float& red, float& green, float& blue, float& filter,
                                float& transm) const
{
    if (mColourMapKind == NoColourMap || index >= mColourMap.size())
    {
        red = green = blue = filter = transm = 0.0f;
        return;
    }
    const MapEntryRGBFT& e = mColourMap[index];
    red = e.red;
    green = e.green;
    blue = e.blue;
    switch (mColourMapKind)
    {
    case RGBColourMap:
        filter = transm = 0.0f;
        break;
    case RGBAColourMap:
        filter = 0.0f;
        // Here `e.filter` is alpha, so an entry stored with 0.75 reports filter 0 and transmit
        // 0.25.
        transm = 1.0f - e.filter;
        break;
    default:
        filter = e.filter;
        transm = e.transm;
        break;
    }
}

// The grey is looked up as an opaque colour with three equal channels. Opaque is alpha 1 for an
// RGBA map but filter 0 and transmit 0 for an RGBFT map, so the constants differ by kind.
unsigned char Image::NearestMapIndexGray(float gray) const
{
    switch (mColourMapKind)
    {
    case RGBColourMap:
        return NearestMapEntryRGB(gray, gray, gray);
    case RGBAColourMap:
        return NearestMapEntryRGBA(gray, gray, gray, 1.0f);
    case RGBFTColourMap:
        return NearestMapEntryRGBFT(gray, gray, gray, 0.0f, 0.0f);
    default:
        return 0;
    }
}

// An RGB map has nothing to compare alpha with, so the choice rests on the grey alone. For an
// RGBFT map alpha 0.75 is searched as transmit 0.25.
unsigned char Image::NearestMapIndexGrayA(float gray, float alpha) const
{
    switch (mColourMapKind)
    {
    case RGBColourMap:
        return NearestMapEntryRGB(gray, gray, gray);
    case RGBAColourMap:
        return NearestMapEntryRGBA(gray, gray, gray, alpha);
    case RGBFTColourMap:
        return NearestMapEntryRGBFT(gray, gray, gray, 0.0f, 1.0f - alpha);
    default:
        return 0;
    }
}

// Takes transmit where the RGBA search wants opacity, hence the 1 - transm for that kind only.
// Without a map the answer is 0, which the caller cannot tell from a match on entry 0.
unsigned char Image::NearestMapIndexRGBT(float red, float green, float blue, float transm) const
{
    switch (mColourMapKind)
    {
    case RGBColourMap:
        return NearestMapEntryRGB(red, green, blue);
    case RGBAColourMap:
        return NearestMapEntryRGBA(red, green, blue, 1.0f - transm);
    case RGBFTColourMap:
        return NearestMapEntryRGBFT(red, green, blue, 0.0f, transm);
    default:
        return 0;
    }
}

namespace
{

/// The colour distance of the searches: the weighted sum of the channel
/// differences in double precision, rounded to float.
inline float ColourDistance(const Image::MapEntryRGBFT& e, float red, float green, float blue)
{
    const float dr = std::fabs(e.red - red);
    const float dg = std::fabs(e.green - green);
    const float db = std::fabs(e.blue - blue);
    // The weights are those of GrayOf and add up to 1, so channels within 0 to 1 give a distance
    // of at most 1. Pure red against pure blue gives 0.297 + 0.114 = 0.411.
    return float(0.297 * double(dr) + 0.589 * double(dg) + 0.114 * double(db));
}

/// Only the entries an 8-bit index can name take part.
inline std::size_t SearchableEntries(const std::vector<Image::MapEntryRGBFT>& map)
{
    // The searches return an unsigned char, so position 256 would wrap to 0 and name the wrong
    // entry.
    return map.size() > 256 ? 256 : map.size();
}

} // namespace

// A linear search over the map. The strict comparison keeps the lowest index on a tie: grey 0.5 is
// equally far from black at index 0 and white at index 1, and yields 0. An empty map also yields
// 0.
unsigned char Image::NearestMapEntryRGB(float red, float green, float blue) const
{
    // Above the largest distance that channels within 0 to 1 can produce, so the first entry is
    // then always taken. If no entry comes below 3, as may happen with colours far outside that
    // range, the result stays 0.
    float best = 3.0f;
    unsigned char result = 0;
    const std::size_t n = SearchableEntries(mColourMap);
    for (std::size_t i = 0; i < n; ++i)
    {
        const float d = ColourDistance(mColourMap[i], red, green, blue);
        if (d < best)
        {
            best = d;
            result = (unsigned char)i;
        }
    }
    return result;
}

unsigned char Image::NearestMapEntryRGBA(float red, float green, float blue, float alpha) const
{
    float best = 3.0f;
    unsigned char result = 0;
    const std::size_t n = SearchableEntries(mColourMap);
    for (std::size_t i = 0; i < n; ++i)
    {
        const MapEntryRGBFT& e = mColourMap[i];
        // Colour counts three parts and alpha one. A colour distance of 0.2 with alpha off by 0.4
        // gives (0.6 + 0.4) / 4 = 0.25. The caller must be sure the map is of the RGBA kind, since
        // `e.filter` is read as alpha.
        const float d = (3.0f * ColourDistance(e, red, green, blue) + std::fabs(e.filter - alpha)) * 0.25f;
        if (d < best)
        {
            best = d;
            result = (unsigned char)i;
        }
    }
    return result;
}

unsigned char Image::NearestMapEntryRGBFT(float red, float green, float blue, float filter, float transm) const
{
    float best = 3.0f;
    unsigned char result = 0;
    const std::size_t n = SearchableEntries(mColourMap);
    for (std::size_t i = 0; i < n; ++i)
    {
        const MapEntryRGBFT& e = mColourMap[i];
        // Three parts colour, one part filter and one part transmit. A colour distance of 0.2,
        // filter off by 0.1 and transmit off by 0.3 give (0.6 + 0.1 + 0.3) / 5 = 0.2.
        const float d =
            (3.0f * ColourDistance(e, red, green, blue) + std::fabs(e.filter - filter) + std::fabs(e.transm - transm)) /
            5.0f;
        if (d < best)
        {
            best = d;
            result = (unsigned char)i;
        }
    }
    return result;
}

// Reads the pixel as stored, then converts only if the stored form differs from the one asked for.
// Filter and transmit come back unchanged either way, and opacity is taken as 1 - transmit,
// without regard to the filter.
void Image::FetchRGBFT(unsigned x, unsigned y, TransColour& colour, bool premultiplied) const
{
    GetRGBFT(x, y, colour.red(), colour.green(), colour.blue(), colour.filter(), colour.transm());
    // A layout that cannot be transparent has opacity 1 everywhere, so both forms are the same and
    // the flag does not matter.
    if (!CanBeTransparent() || premultiplied == mPremultiplied)
        return;
    if (premultiplied)
    {
        colour.colour() *= 1.0f - colour.transm();
    }
    else
    {
        float a = 1.0f - colour.transm();
        // A fully transparent pixel would otherwise divide by zero; with the tiny divisor a stored
        // black stays black. For ordinary pixels, a stored 0.25 with transmit 0.5 becomes 0.25 /
        // 0.5 = 0.5.
        if (a == 0.0f)
            a = 1e-6f;
        colour.colour() /= a;
    }
}

void Image::FetchRGB(unsigned x, unsigned y, RGBColour& colour) const
{
    // Alpha has to be fetched only when there is something to undo; in the other cases the plain
    // colour read already gives the answer.
    if (mPremultiplied && CanBeTransparent())
    {
        float a;
        GetRGBA(x, y, colour.red(), colour.green(), colour.blue(), a);
        if (a == 0.0f)
            a = 1e-6f;
        colour /= a;
    }
    else
        GetRGB(x, y, colour.red(), colour.green(), colour.blue());
}

// ---- creation ------------------------------------------------------------

namespace
{

/// Constructs the layout of a type id with the given constructor arguments;
/// null for an id that names no layout. The colour-mapped layout only exists
/// with a map, so the plain form never makes it.
template <typename... Args> Image* MakeLayout(Image::PixelFormat format, unsigned w, unsigned h, const Args&... map)
{
    // The pack `map` holds either nothing or one map, and each case passes it on, so one switch
    // serves the plain and the mapped constructors. A new layout needs a case here, or creating it
    // fails as an unknown format.
    switch (format)
    {
    case Image::BitMap:
        return new MemoryBitMapImage(w, h, map...);
    case Image::ColourMap:
        // The test must be made at compile time: both branches of an ordinary `if` would be
        // compiled, and the plain form would then need a constructor without a map.
        if constexpr (sizeof...(Args) > 0)
            return new MemoryColourMapImage(w, h, map...);
        else
            return nullptr;
    case Image::Gray8:
        return new Gray8Image(w, h, map...);
    case Image::Gray16:
        return new Gray16Image(w, h, map...);
    case Image::GrayA8:
        return new GrayA8Image(w, h, map...);
    case Image::GrayA16:
        return new GrayA16Image(w, h, map...);
    case Image::RGB8:
        return new RGB8Image(w, h, map...);
    case Image::RGB16:
        return new RGB16Image(w, h, map...);
    case Image::RGBA8:
        return new RGBA8Image(w, h, map...);
    case Image::RGBA16:
        return new RGBA16Image(w, h, map...);
    case Image::RGBFTFloat:
        return new MemoryRGBFTImage(w, h, map...);
    case Image::NonlinearRGB8:
        return new NonlinearRGB8Image(w, h, map...);
    case Image::NonlinearRGB16:
        return new NonlinearRGB16Image(w, h, map...);
    case Image::NonlinearRGBA8:
        return new NonlinearRGBA8Image(w, h, map...);
    case Image::NonlinearRGBA16:
        return new NonlinearRGBA16Image(w, h, map...);
    case Image::NonlinearGray8:
        return new NonlinearGray8Image(w, h, map...);
    case Image::NonlinearGray16:
        return new NonlinearGray16Image(w, h, map...);
    case Image::NonlinearGrayA8:
        return new NonlinearGrayA8Image(w, h, map...);
    case Image::NonlinearGrayA16:
        return new NonlinearGrayA16Image(w, h, map...);
    default:
        return nullptr;
    }
}

// Being marked as never returning lets AllocateGuarded end its handlers with this call and no
// return value.
[[noreturn]] void ThrowCreateOutOfMemory()
{
    throw QEL_EXCEPTION("qel_base::Image::Create", ErrOutOfMemory,
                        "Insufficient memory to allocate intermediate image storage.");
}

/// Runs `make`; a failed allocation becomes the out-of-memory error.
template <class Make> Image* AllocateGuarded(Make make)
{
    // Covers both ways a container can fail on size: bad_alloc when memory runs out and
    // length_error when the request exceeds what the container can ever hold. Other exceptions
    // pass through unchanged.
    try
    {
        return make();
    }
    catch (const std::bad_alloc&)
    {
        ThrowCreateOutOfMemory();
    }
    catch (const std::length_error&)
    {
        ThrowCreateOutOfMemory();
    }
}

/// The layout of a type id; an id that names none fails with `unknownFormat`.
template <typename... Map>
Image* CreateLayout(const char* unknownFormat, Image::PixelFormat format, unsigned w, unsigned h, const Map&... map)
{
    // The lambda captures by reference, which is sound because AllocateGuarded runs it before
    // returning. A null result means an unknown type id and not a lack of memory, so it gets its
    // own error below.
    Image* image = AllocateGuarded([&] { return MakeLayout(format, w, h, map...); });
    if (!image)
        throw QEL_EXCEPTION("qel_base::Image::Create", std::string(unknownFormat));
    return image;
}

} // namespace

Image* Image::Create(unsigned width, unsigned height, PixelFormat format)
{
    return CreateLayout("Undefined image format in Image::Create", format, width, height);
}

Image* Image::Create(unsigned width, unsigned height, PixelFormat format, const std::vector<MapEntryRGB>& map)
{
    return CreateLayout("Image::Create Exception TODO", format, width, height, map);
}

Image* Image::Create(unsigned width, unsigned height, PixelFormat format, const std::vector<MapEntryRGBA>& map)
{
    return CreateLayout("Image::Create Exception TODO", format, width, height, map);
}

Image* Image::Create(unsigned width, unsigned height, unsigned memoryLimitMiB, unsigned pixelsPerBlock)
{
    // Twenty bytes a pixel are the five floats of an RGBFT pixel.
    const std::uint64_t bytes = SafeUnsignedProduct(width, height, 20u);
    // The shift rounds down, so a part of a mebibyte does not count against the limit. 1920 x 1080
    // pixels take 41,472,000 bytes, which gives 39: a limit of 39 keeps the image in memory and a
    // limit of 38 sends it to a file.
    const std::uint64_t mebibytes = bytes >> 20;
    return AllocateGuarded([&]() -> Image* {
        if (memoryLimitMiB != 0 && mebibytes > memoryLimitMiB)
            return new FileRGBFTImage(width, height, pixelsPerBlock);
        // The render output, whose pixels are all about to be stored: its
        // pages come in ahead, off the way of the thread that stores them.
        std::unique_ptr<MemoryRGBFTImage> image(new MemoryRGBFTImage(width, height));
        // The image is still held by the unique_ptr here, so it is freed if this call throws;
        // ownership passes to the caller only with the release.
        image->PopulateInBackground();
        return image.release();
    });
}

// ---- file formats ----------------------------------------------------------

namespace
{

typedef Image* (*ReaderFunction)(IStream* file, ImageReadOptions& options);
typedef void (*WriterFunction)(OStream* file, const Image* image, const ImageWriteOptions& options);

/// One row per file format code; a format whose reader or writer this build
/// does not have leaves it empty.
struct FileFormatRow
{
    Image::FileFormat code;
    const char* name;
    ReaderFunction read;
    WriterFunction write;
};

// GIF and POT share one reader, told apart by its last argument; the wrappers give it the
// signature the table needs.
Image* ReadGif(IStream* file, ImageReadOptions& options)
{
    return Gif::Read(file, options, false);
}

Image* ReadPot(IStream* file, ImageReadOptions& options)
{
    return Gif::Read(file, options, true);
}

// Read and Write index this table by the format code itself, so each row must stand at the
// position of its enumerator in Image::FileFormat. A row inserted or moved on its own would send
// files to the wrong reader.
const FileFormatRow kFileFormats[] = {
    {Image::GIF, "GIF", &ReadGif, nullptr},
    {Image::POT, "POT", &ReadPot, nullptr},
    {Image::SYS, "SYS", nullptr, nullptr}, // the platform's own format: BMP, mapped before lookup
    {Image::IFF, "IFF", &Iff::Read, nullptr},
    {Image::TGA, "TGA", &Targa::Read, &Targa::Write},
    {Image::PGM, "PGM", &Pgm::Read, nullptr},
    {Image::PPM, "PPM", &Ppm::Read, &Ppm::Write},
    {Image::PNG, "PNG", &Png::Read, &Png::Write},
    {Image::JPEG, "JPEG", &Jpeg::Read, &Jpeg::Write},
    {Image::TIFF, "TIFF", &Tiff::Read, nullptr},
    {Image::BMP, "BMP", &Bmp::Read, &Bmp::Write},
    {Image::EXR, "OpenEXR", &OpenEXR::Read, &OpenEXR::Write},
    {Image::HDR, "HDR", &HDR::Read, &HDR::Write},
};

const std::uint32_t kFileFormatCount = sizeof(kFileFormats) / sizeof(kFileFormats[0]);

/// Formats that have no writer in any build (read-only formats).
bool IsReadOnlyFormat(std::uint32_t code)
{
    return code == Image::GIF || code == Image::POT || code == Image::IFF || code == Image::PGM || code == Image::TIFF;
}

} // namespace

// Checks run before anything is read from the stream: first the code, then the stream, then
// whether the format has a reader. The image returned belongs to the caller.
Image* Image::Read(FileFormat format, IStream* file, ImageReadOptions& options)
{
    std::uint32_t code = format;
    if (code == SYS)
        code = BMP;
    // Keeps the table access below in range, since an enum value can carry any number cast into
    // it.
    if (code >= kFileFormatCount)
        throw QEL_EXCEPTION("qel_base::Image::Read", ErrInvalidParameter, "Invalid file type");
    if (!file)
        throw QEL_EXCEPTION("qel_base::Image::Read", ErrCannotOpenFile, "Invalid image file");
    const FileFormatRow& row = kFileFormats[code];
    if (!row.read)
        throw QEL_EXCEPTION("qel_base::Image::Read", ErrInvalidParameter,
                            std::string("Unsupported file type for input: ") + row.name);
    return row.read(file, options);
}

// The image is checked before the stream and the format, so an empty picture is reported as a size
// error whatever else is wrong. The writers can therefore count on at least one row and one
// column.
void Image::Write(FileFormat format, OStream* file, const Image* image, const ImageWriteOptions& options)
{
    if (!image || image->GetWidth() == 0 || image->GetHeight() == 0)
        throw QEL_EXCEPTION("qel_base::Image::Write", ErrInvalidParameter, "Invalid image size for output");
    if (!file)
        throw QEL_EXCEPTION("qel_base::Image::Write", ErrCannotOpenFile, "Invalid image file");
    std::uint32_t code = format;
    if (code == SYS)
        code = BMP;
    if (code >= kFileFormatCount)
        throw QEL_EXCEPTION("qel_base::Image::Write", ErrInvalidParameter, "Invalid file type");
    const FileFormatRow& row = kFileFormats[code];
    // The read-only list is tested beside the table, so adding a writer to one of those rows is
    // not enough to enable output; the list has to change too.
    if (IsReadOnlyFormat(code) || !row.write)
        throw QEL_EXCEPTION("qel_base::Image::Write", ErrInvalidParameter, "Unsupported file type for output");
    row.write(file, image, options);
}

AheadImageWriter::~AheadImageWriter() = default;

// Answers null where Image::Write would throw, so that a caller can fall back to writing the image
// in one go at the end.
std::unique_ptr<AheadImageWriter> AheadImageWriter::Create(Image::FileFormat format, const Image* image,
                                                           const ImageWriteOptions& options)
{
    if (!image || image->GetWidth() == 0 || image->GetHeight() == 0)
        return nullptr;
    // The branches below must cover exactly the formats that Supports names; one added there alone
    // would end in the null at the bottom.
    if (!Supports(format))
        return nullptr;
    if (format == Image::PNG)
        return Png::CreateAheadWriter(image, options);
    if (format == Image::PPM)
        return Ppm::CreateAheadWriter(image, options);
    return nullptr;
}

// Safe to repeat: rows already encoded are skipped, because mNext only moves forward and an `end`
// at or below it does nothing.
void AheadImageWriter::EncodeRowsBelow(unsigned end)
{
    if (end > mHeight)
        end = mHeight;
    // The announcement comes before the first Encode so that a writer can prepare the rows. It can
    // arrive again with a smaller value: MarkFinalBelow(100) followed by EncodeRowsBelow(10)
    // announces 100 and then 10, and an override must cope with that.
    if (mNext < end)
        RowsFinalBelow(end);
    // mNext advances only after Encode returns, so a row whose encoding throws is not counted by
    // RowsEncoded.
    for (; mNext < end; ++mNext)
        Encode(mNext);
}

// Leaves mNext alone: the rows still have to go through EncodeRowsBelow or Finish.
void AheadImageWriter::MarkFinalBelow(unsigned end)
{
    if (end > mHeight)
        end = mHeight;
    if (mNext < end)
        RowsFinalBelow(end);
}

// The whole image must be final by now, since every remaining row is encoded here. The stream is
// tested first so that a missing one fails before that work is done.
void AheadImageWriter::Finish(OStream* file)
{
    if (!file)
        throw QEL_EXCEPTION("qel_base::Image::Write", ErrCannotOpenFile, "Invalid image file");
    EncodeRowsBelow(mHeight);
    WriteFile(file);
}

namespace
{

/// Default extensions of the system's file kinds, indexed by kind.
const char* const kFileKindExtensions[24][4] = {
    {"", "", "", ""},                   // 0 none
    {".tga", ".TGA", "", ""},           // 1 Targa image
    {".png", ".PNG", "", ""},           // 2 PNG image
    {".ppm", ".PPM", "", ""},           // 3 PPM image
    {".pgm", ".PGM", "", ""},           // 4 PGM image
    {".gif", ".GIF", "", ""},           // 5 GIF image (also POT)
    {".iff", ".IFF", "", ""},           // 6 IFF image
    {".jpg", ".JPG", ".jpeg", ".JPEG"}, // 7 JPEG image
    {".tif", ".TIF", ".tiff", ".TIFF"}, // 8 TIFF image
    {".bmp", ".BMP", "", ""},           // 9 BMP image
    {".exr", ".EXR", "", ""},           // 10 OpenEXR image
    {".hdr", ".HDR", "", ""},           // 11 Radiance HDR image
    {".bmp", ".BMP", "", ""},           // 12 the platform's own image format (BMP)
    {".qel", ".QEL", "", ""},           // 13 scene file
    {".inc", ".INC", "", ""},           // 14 include file
    {".ini", ".INI", "", ""},           // 15 INI file
    {".csv", ".CSV", "", ""},           // 16 comma-separated data
    {".txt", ".TXT", "", ""},           // 17 text file
    {"", "", "", ""},                   // 18 no default extensions
    {".df3", ".DF3", "", ""},           // 19 density file
    {".rca", ".RCA", "", ""},           // 20 radiosity cache file
    {".log", ".LOG", "", ""},           // 21 log file
    {".bak", ".BAK", "", ""},           // 22 backup file
    {".ttf", ".TTF", "", ""},           // 23 TrueType font
};

bool EqualNoCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size(); ++i)
    {
        // Testing for the end of `b` first stops the loop at its terminator when `a` is longer.
        // The casts are needed because toupper is undefined for negative char values other than
        // EOF.
        if (b[i] == '\0' || std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i]))
            return false;
    }
    // Rejects an `a` that is only the beginning of `b`: ".jp" matches all its characters against
    // ".jpg" but stops at the "g".
    return b[i] == '\0';
}

} // namespace

int Image::FileKindFromExtension(const UCS2String& extension)
{
    const std::string ext = ConvertUCS2ToASCII(extension);
    // The first match wins, so ".bmp" gives 9 and never 12, which lists the same extension. The
    // bound must equal the number of rows in the table.
    for (int kind = 0; kind < 24; ++kind)
        for (const char* slot : kFileKindExtensions[kind])
            if (slot[0] != '\0' && EqualNoCase(ext, slot))
                return kind;
    return 0;
}

} // namespace qel_base
