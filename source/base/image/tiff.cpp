// TIFF reader on libtiff 4.
//
// The library reads through client procedures over the program's stream (it
// is handed a copy of the file as its memory mapping) and reports errors to
// a handler of this read, set through the library's per-file open options,
// so nothing is printed and concurrent reads do not share a message. A pixel
// read that the library cannot complete fails the read with the library's
// first error: a damaged file gives an error, not a partly black image. The
// palette path unpacks 1, 2 and 4-bit indices within each row; buffers start
// zeroed, and sizes are computed with overflow checks.
//
// Memory follows the file: the picture's size is held to the readers' pixel
// limit, every strip or tile must lie inside the file, an uncompressed file
// must hold all its pixel data, and all of that is checked before the image
// is made. The pixels then pass through a raster of one band of strips or
// tiles at a time, never one of the whole picture.
#include "base/image/tiff.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/readersupport.h"
#include "base/safemath.h"

namespace qel_base
{

namespace Tiff
{

namespace
{

const char* const kReadName = "qel_base::Tiff::Read";

/// The first error the library reported for this read, and their number.
struct Messages
{
    char first[512];
    unsigned errors;
};

__attribute__((format(printf, 4, 0))) int CollectError(TIFF*, void* user, const char* module, const char* format,
                                                       va_list args);

int CollectError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    Messages* m = static_cast<Messages*>(user);
    if (m->errors++ == 0)
    {
        char text[384];
        std::vsnprintf(text, sizeof(text), format, args);
        if (module != nullptr && module[0] != '\0')
            std::snprintf(m->first, sizeof(m->first), "%.100s: %s", module, text);
        else
            std::snprintf(m->first, sizeof(m->first), "%s", text);
    }
    return 1; // handled: nothing else is told
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

[[noreturn]] void ThrowLibraryError(const Messages& m)
{
    if (m.errors > 0 && m.first[0] != '\0')
        throw QEL_EXCEPTION(kReadName, ErrFileAccess, std::string("Cannot read TIFF image: ") + m.first);
    throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Cannot read TIFF image");
}

[[noreturn]] void Fail(const char* message)
{
    throw QEL_EXCEPTION(kReadName, ErrFileAccess, message);
}

/// The library's error and warning handler for messages that belong to no
/// file: silent.
void tiff_quiet_handler(const char*, const char*, va_list) {}

/// What the client procedures work on: the stream, and a copy of the whole
/// file that the library reads as if it were mapped into memory. libtiff 4.5
/// cannot read uncompressed tiles through the read procedure alone ("Invalid
/// tile byte count"); from a mapping it reads them, and every other layout
/// alike.
struct Client
{
    IStream* file;
    std::vector<unsigned char> contents;
};

tmsize_t tiff_read_proc(thandle_t handle, void* buffer, tmsize_t size)
{
    IStream* file = static_cast<Client*>(handle)->file;
    if (size <= 0)
        return 0;
    file->ReadBytes(buffer, std::size_t(size));
    return file->fail() ? 0 : size;
}

tmsize_t tiff_write_proc(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t tiff_seek_proc(thandle_t handle, toff_t offset, int whence)
{
    IStream* file = static_cast<Client*>(handle)->file;
    file->Seek(std::int64_t(offset), whence);
    const std::int64_t position = file->Tell();
    return position < 0 ? toff_t(-1) : toff_t(position);
}

int tiff_close_proc(thandle_t)
{
    return 0;
}

toff_t tiff_size_proc(thandle_t handle)
{
    IStream* file = static_cast<Client*>(handle)->file;
    const std::int64_t here = file->Tell();
    file->Seek(0, 2);
    const std::int64_t end = file->Tell();
    file->Seek(here, 0);
    return end < 0 ? 0 : toff_t(end);
}

/// Reads the whole file into memory and hands it to the library; 0 (read
/// through the read procedure instead) when that is not possible.
int tiff_map_proc(thandle_t handle, void** base, toff_t* size)
{
    Client* client = static_cast<Client*>(handle);
    IStream* file = client->file;
    if (file->fail())
        return 0;
    const std::int64_t here = file->Tell();
    file->Seek(0, 2);
    const std::int64_t end = file->Tell();
    file->Seek(0, 0);
    if (here < 0 || end <= 0 || file->fail() || std::uint64_t(end) > std::uint64_t(SIZE_MAX))
    {
        file->Seek(here, 0);
        return 0;
    }
    try
    {
        client->contents.resize(std::size_t(end));
    }
    catch (const std::bad_alloc&)
    {
        file->Seek(here, 0);
        return 0;
    }
    file->ReadBytes(client->contents.data(), client->contents.size());
    if (file->fail())
    {
        std::vector<unsigned char>().swap(client->contents);
        return 0;
    }
    file->Seek(here, 0);
    *base = client->contents.data();
    *size = toff_t(client->contents.size());
    return 1;
}

void tiff_unmap_proc(thandle_t, void*, toff_t) {}

struct Close
{
    TIFF* tif;
    ~Close() { TIFFClose(tif); }
};

/// A buffer of `count` zeroed elements; a size beyond memory is the
/// reader's out-of-memory error.
template <typename T> void Allocate(std::vector<T>& v, std::uint64_t count)
{
    try
    {
        if (count > std::uint64_t(SIZE_MAX) / sizeof(T))
            throw std::bad_alloc();
        v.assign(std::size_t(count), T(0));
    }
    catch (const std::bad_alloc&)
    {
        ImageReaderSupport::ThrowOutOfMemory(kReadName);
    }
}

/// The widest pixel the library's buffers hold: four 16-bit samples.
const std::uint64_t kMaxBytesPerPixel = 8;

/// A raster band of more than one row takes at most this many bytes.
const std::uint64_t kBandBytes = std::uint64_t(32) << 20;

/// Refuses a file that cannot hold what its directory claims: every strip
/// or tile must lie inside the file, and an uncompressed picture's strips or
/// tiles must all fit in it together.
void CheckStriles(TIFF* tif, std::uint64_t fileSize)
{
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    std::uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    const std::uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
    const std::uint64_t tileBytes = tiled ? TIFFTileSize64(tif) : 0;

    std::uint64_t uncompressed = 0;
    for (std::uint32_t s = 0; s < striles; ++s)
    {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, s, &err);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, s, &err);
        if (err != 0 || offset > fileSize || bytes > fileSize - offset)
            Fail(tiled ? "Cannot read TIFF image: a tile lies beyond the end of the file"
                       : "Cannot read TIFF image: a strip lies beyond the end of the file");
        if (compression != COMPRESSION_NONE || uncompressed > fileSize)
            continue;
        if (tiled)
            uncompressed += tileBytes;
        else
        {
            const std::uint32_t first = (s % stripsPerPlane) * rowsPerStrip;
            uncompressed += TIFFVStripSize64(tif, height - first < rowsPerStrip ? height - first : rowsPerStrip);
        }
    }
    if (uncompressed > fileSize)
        Fail("Cannot read TIFF image: the file is shorter than its pixel data");
}

/// Reads the picture through the library's RGBA interface one band of rows
/// at a time and stores it in `image`.
void ReadRGBABands(TIFF* tif, Image* image, SharedGammaCurve& curve, bool premultiplied, Messages& messages)
{
    char problem[1024] = "";
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageOK(tif, problem) || !TIFFRGBAImageBegin(&rgba, tif, 1, problem))
    {
        if (messages.errors++ == 0)
            std::snprintf(messages.first, sizeof(messages.first), "%s", problem);
        ThrowLibraryError(messages);
    }
    struct End
    {
        TIFFRGBAImage* rgba;
        ~End() { TIFFRGBAImageEnd(rgba); }
    } end{&rgba};
    // The library fills the raster from the picture's lower left corner: a
    // band of the file's rows `first` to `first + rows - 1` lands with the
    // band's lowest picture row first. In a file whose rows run down the
    // picture that is the band's last row; in one whose rows run up it, the
    // band's first, and the band lies `first` rows above the picture's
    // bottom.
    rgba.req_orientation = ORIENTATION_BOTLEFT;
    const bool rowsRunDown = rgba.orientation == ORIENTATION_TOPLEFT || rgba.orientation == ORIENTATION_TOPRIGHT ||
                             rgba.orientation == ORIENTATION_LEFTTOP || rgba.orientation == ORIENTATION_RIGHTTOP;

    const std::uint32_t width = image->GetWidth();
    const std::uint32_t height = image->GetHeight();
    // One strip or row of tiles at a time, so that none is decoded twice,
    // unless it is larger than a band: then bands of whole groups of
    // chroma-subsampled rows.
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    if (unit == 0 || unit > height)
        unit = height;
    std::uint64_t band = unit;
    if (band * width * 4 > kBandBytes)
    {
        band = kBandBytes / (std::uint64_t(width) * 4);
        if (band >= 4)
            band -= band % 4;
        if (band == 0)
            band = 1;
    }

    std::vector<std::uint32_t> raster;
    Allocate(raster, SafeUnsignedProduct(width, band));
    for (std::uint32_t first = 0; first < height; first += std::uint32_t(band))
    {
        const std::uint32_t rows = std::uint32_t(height - first < band ? height - first : band);
        rgba.row_offset = int(first);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster.data(), width, rows))
            ThrowLibraryError(messages);
        for (std::uint32_t r = 0; r < rows; ++r)
        {
            const std::uint32_t* word = raster.data() + std::size_t(r) * width;
            const unsigned y = rowsRunDown ? first + rows - 1 - r : height - 1 - first - r;
            for (unsigned x = 0; x < width; ++x, ++word)
                StoreEncodedRGBA(image, x, y, curve, 255, *word & 0xFF, (*word >> 8) & 0xFF, (*word >> 16) & 0xFF,
                                 *word >> 24, premultiplied);
        }
    }
}

/// Index x of a row of `bits`-bit indices, the leftmost in the most
/// significant bits.
inline unsigned IndexAt(const unsigned char* row, unsigned x, unsigned bits)
{
    switch (bits)
    {
    case 8:
        return row[x];
    case 4:
        return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0x0F;
    case 2:
        return (row[x >> 2] >> (6 - 2 * (x & 3))) & 0x03;
    default:
        return (row[x >> 3] >> (7 - (x & 7))) & 0x01;
    }
}

} // namespace

int IsColourMap16(unsigned entries, const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue)
{
    for (unsigned i = 0; i < entries; ++i)
        if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256)
            return 16;
    return 8;
}

Image* Read(IStream* file, ImageReadOptions& options)
{
    SharedGammaCurve curve;
    if (options.adjustGamma && options.assumedFileGamma)
        curve = TranscodingGammaCurve::Make(options.sceneGamma, options.assumedFileGamma);
    const bool premultiplied = options.premultiplyGiven ? options.premultiplied : true;

    TIFFSetErrorHandler(tiff_quiet_handler);
    TIFFSetWarningHandler(tiff_quiet_handler);
    Messages messages;
    messages.first[0] = '\0';
    messages.errors = 0;
    TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
    if (openOptions == nullptr)
        ImageReaderSupport::ThrowOutOfMemory(kReadName);
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions, CollectError, &messages);
    // No single buffer of the library may be larger than the widest picture
    // the pixel limit allows, whatever sizes the directory claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(openOptions, tmsize_t(ImageReaderSupport::MaxPixels() * kMaxBytesPerPixel));
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions, IgnoreWarning, nullptr);
    Client client{file, {}};
    TIFF* tif =
        TIFFClientOpenExt("Dummy File Name", "r", static_cast<thandle_t>(&client), tiff_read_proc, tiff_write_proc,
                          tiff_seek_proc, tiff_close_proc, tiff_size_proc, tiff_map_proc, tiff_unmap_proc, openOptions);
    TIFFOpenOptionsFree(openOptions);
    if (tif == nullptr)
        return nullptr;
    Close close{tif};

    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0xFFFF;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (width == 0 || height == 0)
        Fail("Invalid TIFF image size");
    CheckStriles(tif, tiff_size_proc(static_cast<thandle_t>(&client)));
    ImageReaderSupport::CheckPixelCount(kReadName, "TIFF", width, height);
    if (bits == 16)
        options.messages.push_back("Warning: reading 16 bits/sample TIFF file; components crunched to 8");
    const std::uint64_t scanline = TIFFScanlineSize64(tif);

    // Errors from here on are errors in the pixel data.
    messages.errors = 0;
    messages.first[0] = '\0';

    const bool palette = photometric == PHOTOMETRIC_PALETTE && !TIFFIsTiled(tif) && samples == 1 &&
                         (bits == 1 || bits == 2 || bits == 4 || bits == 8);
    std::unique_ptr<Image> image;
    if (!palette)
    {
        const bool linear = !curve || curve->IsNeutral();
        Image::PixelFormat format = linear ? Image::RGBA8 : Image::NonlinearRGBA8;
        if (options.pixelFormat != 0)
            format = Image::PixelFormat(options.pixelFormat);
        image.reset(Image::Create(width, height, format));
        image->SetPremultiplied(premultiplied);
        if (curve)
            image->TryAdoptGammaCurve(curve, 255);

        ReadRGBABands(tif, image.get(), curve, premultiplied, messages);
        return image.release();
    }

    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr || green == nullptr ||
        blue == nullptr)
        Fail("Missing colour map in TIFF image");
    const unsigned entries = 1u << bits;
    const float scale = IsColourMap16(entries, red, green, blue) == 16 ? 65535.0f : 255.0f;
    std::vector<Image::MapEntryRGB> map;
    map.reserve(entries);
    for (unsigned i = 0; i < entries; ++i)
        map.push_back(Image::MapEntryRGB(GammaCurve::DecodeValue(curve, red[i] / scale),
                                         GammaCurve::DecodeValue(curve, green[i] / scale),
                                         GammaCurve::DecodeValue(curve, blue[i] / scale)));
    const Image::PixelFormat format =
        options.pixelFormat != 0 ? Image::PixelFormat(options.pixelFormat) : Image::ColourMap;
    image.reset(Image::Create(width, height, format, map));
    image->SetPremultiplied(premultiplied);

    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    if (scanline < (std::uint64_t(width) * bits + 7) / 8)
        Fail("Invalid TIFF image size");
    std::vector<unsigned char> strip;
    Allocate(strip, SafeUnsignedProduct(scanline, rowsPerStrip));
    for (std::uint64_t row = 0; row < height; row += rowsPerStrip)
    {
        const std::uint32_t rows = std::uint32_t(rowsPerStrip < height - row ? rowsPerStrip : height - row);
        std::memset(strip.data(), 0, strip.size());
        const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, std::uint32_t(row), 0), strip.data(),
                                                  tmsize_t(std::uint64_t(rows) * scanline));
        if (got < 0)
            ThrowLibraryError(messages);
        for (std::uint32_t i = 0; i < rows; ++i)
        {
            const unsigned char* line = strip.data() + std::size_t(i) * std::size_t(scanline);
            for (unsigned x = 0; x < width; ++x)
                image->SetColourMapIndex(x, unsigned(row + i), (unsigned char)IndexAt(line, x, bits));
        }
    }
    return image.release();
}

} // namespace Tiff

} // namespace qel_base
