// PNG reader and writer on libpng 1.6.
//
// Every library call that can fail runs inside SafeCall, which arms the
// library's jump buffer in a frame that holds no C++ objects. The error and
// stream callbacks record their message and jump back there; they never
// throw. The reader and writer then release what they hold and throw the
// recorded message.
#include "base/image/png.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include <png.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/metadata.h"
#include "base/image/readersupport.h"
#include "base/safemath.h"

namespace qel_base
{

namespace Png
{

namespace
{

Messages* MessagesOf(png_structp png)
{
    return static_cast<Messages*>(png_get_error_ptr(png));
}

/// Records an error without letting any exception escape; called just
/// before a jump back to the armed frame, so it must return first.
void RecordError(png_structp png, const char* function, const char* message) noexcept
{
    Messages* m = MessagesOf(png);
    if (m == nullptr)
        return;
    try
    {
        m->error = message != nullptr ? message : "";
        m->errorFunction = function;
    }
    catch (...)
    {
        m->errorFunction = function;
    }
}

extern "C" void png_qel_err(png_structp png, png_const_charp message)
{
    RecordError(png, "qel_base::Png::png_qel_err", message);
    png_longjmp(png, 1);
}

extern "C" void CollectWarning(png_structp png, png_const_charp message)
{
    Messages* m = MessagesOf(png);
    if (m == nullptr)
        return;
    try
    {
        m->warnings.push_back(message != nullptr ? message : "");
    }
    catch (...)
    {
        // A warning that cannot be kept is dropped.
    }
}

/// Reads through the input stream; false when the stream fails.
bool ReadFromStream(png_structp png, png_bytep data, png_size_t length) noexcept
{
    IStream* file = static_cast<IStream*>(png_get_io_ptr(png));
    try
    {
        file->ReadBytes(data, length);
        return !file->fail();
    }
    catch (...)
    {
        return false;
    }
}

extern "C" void png_qel_read_data(png_structp png, png_bytep data, png_size_t length)
{
    if (!ReadFromStream(png, data, length))
    {
        RecordError(png, "qel_base::Png::png_qel_read_data", "Cannot read PNG data");
        png_longjmp(png, 1);
    }
}

bool WriteToStream(png_structp png, png_bytep data, png_size_t length) noexcept
{
    OStream* file = static_cast<OStream*>(png_get_io_ptr(png));
    try
    {
        if (!file->fail() && length != 0)
            file->WriteBytes(data, length);
        return !file->fail();
    }
    catch (...)
    {
        return false;
    }
}

extern "C" void png_qel_write_data(png_structp png, png_bytep data, png_size_t length)
{
    if (!WriteToStream(png, data, length))
    {
        RecordError(png, "qel_base::Png::png_qel_write_data", "Cannot write PNG data");
        png_longjmp(png, 1);
    }
}

extern "C" void FlushCallback(png_structp png)
{
    OStream* file = static_cast<OStream*>(png_get_io_ptr(png));
    try
    {
        file->Flush();
    }
    catch (...)
    {
    }
}

typedef void (*LibraryStep)(png_structp png, png_infop info, void* arg);

/// Runs one library step with the jump buffer armed; false when the step
/// failed. Nothing in this frame needs destroying, so the jump is safe.
bool SafeCall(png_structp png, png_infop info, LibraryStep step, void* arg)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    step(png, info, arg);
    return true;
}

[[noreturn]] void ThrowRecorded(const Messages& m, const char* function, const char* fallback)
{
    if (!m.error.empty())
        throw QEL_EXCEPTION(m.errorFunction != nullptr ? m.errorFunction : function, ErrFileAccess, m.error);
    throw QEL_EXCEPTION(function, ErrFileAccess, fallback);
}

// ---- reading -------------------------------------------------------------------

/// The header facts the reader works from, filled inside the library step.
struct Header
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
    int bitDepth = 0;
    bool hasSRGB = false;
    bool hasGamma = false;
    double gamma = 0.0;
    bool hasTRNS = false;
    png_colorp palette = nullptr;
    int paletteCount = 0;
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
};

/// Ancillary chunks the reader has no use for. The library skips them
/// (still checking their CRC) instead of holding them in memory, whatever
/// length the file claims for them.
const png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0hIST\0";

void StepReadInfo(png_structp png, png_infop info, void* arg)
{
    Header& h = *static_cast<Header*>(arg);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, int(sizeof(kSkippedChunks) / 5));
    png_read_info(png, info);
    h.hasSRGB = png_get_valid(png, info, PNG_INFO_sRGB) != 0;
    h.hasGamma = png_get_valid(png, info, PNG_INFO_gAMA) != 0;
    if (h.hasGamma)
        png_get_gAMA(png, info, &h.gamma);
    h.width = png_get_image_width(png, info);
    h.height = png_get_image_height(png, info);
    h.colourType = png_get_color_type(png, info);
    h.bitDepth = png_get_bit_depth(png, info);
    if (h.colourType == PNG_COLOR_TYPE_PALETTE)
        png_get_PLTE(png, info, &h.palette, &h.paletteCount);
    h.hasTRNS = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (h.hasTRNS)
        png_get_tRNS(png, info, &h.transAlpha, &h.transCount, &h.transColour);
}

/// The transformations the reader asks for, then the updated row size.
struct Transform
{
    bool pack = false;
    png_size_t rowBytes = 0;
    bool interlaced = false;
};

void StepUpdateInfo(png_structp png, png_infop info, void* arg)
{
    Transform& t = *static_cast<Transform*>(arg);
    if (t.pack)
        png_set_packing(png);
    t.interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    t.rowBytes = png_get_rowbytes(png, info);
}

void StepReadImage(png_structp png, png_infop, void* arg)
{
    png_read_image(png, static_cast<png_bytepp>(arg));
}

void StepReadRow(png_structp png, png_infop, void* arg)
{
    png_read_row(png, static_cast<png_bytep>(arg), nullptr);
}

/// Reads and checks the chunks after the image data up to IEND, so that a
/// file damaged there is refused rather than half trusted.
void StepReadEnd(png_structp png, png_infop, void*)
{
    png_read_end(png, nullptr);
}

/// Destroys the library's read state when the reader leaves.
struct ReadState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadState()
    {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

const char* const kReadName = "qel_base::Png::Read";

/// The most memory one ancillary chunk may take while it is read.
const png_alloc_size_t kMaxChunkAllocation = 8000000;

/// Deflate cannot expand its input by more than about 1032 to 1.
const std::uint64_t kMaxInflation = 1100;

/// Whether the rest of the stream could hold the compressed form of
/// `decodedBytes` of filtered rows. A header that claims more pixels than
/// the file could possibly carry is refused before any storage is made. A
/// stream whose size cannot be learnt is not checked here.
bool RestCanHold(IStream* file, std::uint64_t decodedBytes)
{
    if (file->fail()) // nothing more can be read
        return false;
    const std::int64_t here = file->Tell();
    if (here < 0)
        return true;
    file->Seek(0, 2);
    const std::int64_t end = file->Tell();
    file->Seek(here, 0);
    if (end < here)
        return false;
    const std::uint64_t rest = std::uint64_t(end - here);
    return decodedBytes / kMaxInflation <= rest;
}

[[noreturn]] void ThrowOutOfMemory(const char* function)
{
    throw QEL_EXCEPTION(function, ErrOutOfMemory, "Insufficient memory to allocate intermediate image storage.");
}

/// The curve between the file's encoding and the scene's working gamma
/// (none when the reader does not adjust the gamma).
SharedGammaCurve ChooseGammaCurve(const Header& h, const ImageReadOptions& options)
{
    if (!options.adjustGamma)
        return SharedGammaCurve();
    SharedGammaCurve encoding;
    if (options.explicitGamma)
        encoding = options.assumedFileGamma;
    else if (h.hasSRGB)
        encoding = SRGBGammaCurve::Instance();
    else if (h.hasGamma)
        encoding = PowerLawGammaCurve::FromEncodingExponent(float(h.gamma));
    else if (options.assumedFileGamma)
        encoding = options.assumedFileGamma;
    else
        encoding = SRGBGammaCurve::Instance();
    return TranscodingGammaCurve::Make(options.sceneGamma, encoding);
}

/// Refuses a header whose rows the rest of the file could not hold.
void CheckRowsFit(IStream* file, const Header& h)
{
    static const unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const unsigned channels = h.colourType >= 0 && h.colourType < 7 ? kChannels[h.colourType] : 4;
    const std::uint64_t rowBits = std::uint64_t(h.width) * channels * unsigned(h.bitDepth);
    const std::uint64_t decoded = (rowBits / 8 + 2) * std::uint64_t(h.height);
    if (!RestCanHold(file, decoded))
        throw QEL_EXCEPTION("qel_base::Png::png_qel_read_data", ErrFileAccess, "Cannot read PNG data");
}

/// The colour-mapped image of a palette file or of a grey file of at most
/// 8 bits: false, with no image, for the direct formats; a colour type the
/// reader does not know is refused.
bool CreateMappedImage(const Header& h, const SharedGammaCurve& curve, const ImageReadOptions& options,
                       std::unique_ptr<Image>& image)
{
    const unsigned width = h.width;
    const unsigned height = h.height;
    if (h.colourType == PNG_COLOR_TYPE_PALETTE)
    {
        // Indices beyond the palette name opaque black entries, so every
        // index the file can hold names an entry of the map.
        const int count = 1 << h.bitDepth;
        std::vector<Image::MapEntryRGBA> map(std::size_t(count > h.paletteCount ? count : h.paletteCount),
                                             Image::MapEntryRGBA(0.0f, 0.0f, 0.0f, 1.0f));
        for (int i = 0; i < h.paletteCount; ++i)
        {
            const png_color& c = h.palette[i];
            Image::MapEntryRGBA& e = map[std::size_t(i)];
            e.red = GammaCurve::DecodeValue(curve, c.red / 255.0f);
            e.green = GammaCurve::DecodeValue(curve, c.green / 255.0f);
            e.blue = GammaCurve::DecodeValue(curve, c.blue / 255.0f);
            e.alpha = (h.hasTRNS && h.transAlpha != nullptr && i < h.transCount) ? h.transAlpha[i] / 255.0f : 1.0f;
        }
        const Image::PixelFormat format =
            options.pixelFormat != 0 ? Image::PixelFormat(options.pixelFormat) : Image::ColourMap;
        image.reset(Image::Create(width, height, format, map));
        return true;
    }
    if (h.colourType == PNG_COLOR_TYPE_GRAY && h.bitDepth <= 8)
    {
        const unsigned count = 1u << h.bitDepth;
        std::vector<Image::MapEntryRGBA> map(count);
        for (unsigned k = 0; k < count; ++k)
        {
            const float v = GammaCurve::DecodeIntValue(curve, k, count - 1);
            map[k] = Image::MapEntryRGBA(v, v, v, 1.0f);
        }
        // The chunk names one grey level as fully transparent.
        if (h.hasTRNS && h.transColour != nullptr && h.transColour->gray < count)
            map[h.transColour->gray].alpha = 0.0f;
        Image::PixelFormat format = h.hasTRNS ? Image::GrayA8 : Image::Gray8;
        if (options.pixelFormat != 0)
            format = Image::PixelFormat(options.pixelFormat);
        image.reset(Image::Create(width, height, format, map));
        return true;
    }
    if ((h.colourType & PNG_COLOR_MASK_COLOR) != 0 && h.colourType != PNG_COLOR_TYPE_RGB &&
        h.colourType != PNG_COLOR_TYPE_RGB_ALPHA)
    {
        throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Unsupported color type in PNG image");
    }
    return false;
}

/// The pixel format that a direct (not colour-mapped) file is stored in.
Image::PixelFormat DirectFormat(bool colour, bool alpha, bool linear, bool sixteen, const ImageReadOptions& options)
{
    if (options.pixelFormat != 0)
        return Image::PixelFormat(options.pixelFormat);
    if (colour)
        return alpha ? (linear ? (sixteen ? Image::RGBA16 : Image::RGBA8)
                               : (sixteen ? Image::NonlinearRGBA16 : Image::NonlinearRGBA8))
                     : (linear ? (sixteen ? Image::RGB16 : Image::RGB8)
                               : (sixteen ? Image::NonlinearRGB16 : Image::NonlinearRGB8));
    return alpha ? (linear ? (sixteen ? Image::GrayA16 : Image::GrayA8)
                           : (sixteen ? Image::NonlinearGrayA16 : Image::NonlinearGrayA8))
                 : (linear ? Image::Gray16 : Image::NonlinearGray16);
}

/// Reads every row and hands each to `storeRow`. Row buffers are left
/// uninitialised: the library fills every byte. A file without interlacing
/// is read and stored one row at a time; an interlaced one needs every row
/// while its passes are read.
template <typename StoreRowT>
void ReadRows(ReadState& state, const Messages& messages, const Transform& transform, unsigned height,
              const StoreRowT& storeRow)
{
    if (transform.interlaced)
    {
        std::unique_ptr<png_byte[]> pixels;
        std::unique_ptr<png_bytep[]> rows;
        const std::uint64_t total = SafeUnsignedProduct(std::uint64_t(transform.rowBytes), std::uint64_t(height));
        if (total > std::uint64_t(SIZE_MAX))
            ThrowOutOfMemory(kReadName);
        pixels.reset(new png_byte[std::size_t(total)]);
        rows.reset(new png_bytep[height > 0 ? height : 1]);
        for (unsigned y = 0; y < height; ++y)
            rows[y] = pixels.get() + std::size_t(y) * transform.rowBytes;
        if (!SafeCall(state.png, state.info, StepReadImage, rows.get()))
            ThrowRecorded(messages, kReadName, "Cannot read PNG image.");
        for (unsigned y = 0; y < height; ++y)
            storeRow(y, rows[y]);
    }
    else
    {
        std::unique_ptr<png_byte[]> row(new png_byte[transform.rowBytes > 0 ? transform.rowBytes : 1]);
        for (unsigned y = 0; y < height; ++y)
        {
            if (!SafeCall(state.png, state.info, StepReadRow, row.get()))
                ThrowRecorded(messages, kReadName, "Cannot read PNG image.");
            storeRow(y, row.get());
        }
    }
}

} // namespace

Image* Read(IStream* file, ImageReadOptions& options)
{
    Messages messages;
    ReadState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, png_qel_err, CollectWarning);
    if (state.png != nullptr)
        state.info = png_create_info_struct(state.png);
    if (state.png == nullptr || state.info == nullptr)
        throw QEL_EXCEPTION(kReadName, ErrOutOfMemory, "Cannot allocate PNG data structures");
    png_set_read_fn(state.png, file, png_qel_read_data);
    // An ancillary chunk may not make the library allocate more than this,
    // whatever length the file claims for it (the library's own default
    // limit, applied explicitly since the build may leave it unset).
    png_set_chunk_malloc_max(state.png, kMaxChunkAllocation);

    Header h;
    if (!SafeCall(state.png, state.info, StepReadInfo, &h))
        ThrowRecorded(messages, kReadName, "Cannot read PNG image.");

    SharedGammaCurve curve = ChooseGammaCurve(h, options);
    const bool premultiplied = options.premultiplyGiven ? options.premultiplied : false;
    const bool linear = !curve || curve->IsNeutral();
    const unsigned width = h.width;
    const unsigned height = h.height;
    const bool sixteen = h.bitDepth == 16;

    CheckRowsFit(file, h);
    ImageReaderSupport::CheckPixelCount(kReadName, "PNG", width, height);

    std::unique_ptr<Image> image;
    Transform transform;
    bool mapped = false;
    try
    {
        mapped = CreateMappedImage(h, curve, options, image);
        if (mapped)
        {
            image->SetPremultiplied(premultiplied);
            curve.reset();
            transform.pack = h.bitDepth < 8;
        }
    }
    catch (const std::bad_alloc&)
    {
        ThrowOutOfMemory(kReadName);
    }

    if (!SafeCall(state.png, state.info, StepUpdateInfo, &transform))
        ThrowRecorded(messages, kReadName, "Cannot read PNG image.");

    try
    {
        // Direct formats: the image that the rows are stored into.
        const bool colour = (h.colourType & PNG_COLOR_MASK_COLOR) != 0;
        const bool alpha = (h.colourType & PNG_COLOR_MASK_ALPHA) != 0;
        const unsigned channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
        const unsigned step = channels * (sixteen ? 2 : 1);
        const unsigned max = sixteen ? 65535 : 255;
        if (!mapped)
        {
            image.reset(Image::Create(width, height, DirectFormat(colour, alpha, linear, sixteen, options)));
            image->SetPremultiplied(premultiplied);
            if (curve)
                image->TryAdoptGammaCurve(curve, max);
        }

        auto storeRow = [&](unsigned y, const png_byte* row)
        {
            if (mapped)
            {
                for (unsigned x = 0; x < width; ++x)
                    image->SetColourMapIndex(x, y, row[x]);
                return;
            }
            for (unsigned x = 0; x < width; ++x)
            {
                const png_byte* p = row + std::size_t(x) * step;
                unsigned s[4] = {0, 0, 0, 0};
                for (unsigned c = 0; c < channels; ++c)
                    s[c] = sixteen ? unsigned(p[2 * c]) * 256 + p[2 * c + 1] : p[c];
                if (colour && alpha)
                    StoreEncodedRGBA(image.get(), x, y, curve, max, s[0], s[1], s[2], s[3], premultiplied);
                else if (colour)
                    StoreEncodedRGB(image.get(), x, y, curve, max, s[0], s[1], s[2]);
                else if (alpha)
                    StoreEncodedGrayA(image.get(), x, y, curve, max, s[0], s[1], premultiplied);
                else
                    StoreEncodedGray(image.get(), x, y, curve, max, s[0]);
            }
        };
        ReadRows(state, messages, transform, height, storeRow);
    }
    catch (const std::bad_alloc&)
    {
        ThrowOutOfMemory(kReadName);
    }
    if (!SafeCall(state.png, state.info, StepReadEnd, nullptr))
        ThrowRecorded(messages, kReadName, "Cannot read PNG image.");

    if (!messages.error.empty())
        ThrowRecorded(messages, kReadName, "Cannot read PNG image.");
    options.messages = messages.warnings;
    return image.release();
}

// ---- writing -------------------------------------------------------------------

namespace
{

/// The header chunks, set and written inside one library step.
struct HeaderChunks
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 8;
    int colourType = 0;
    png_color_8 significant = {0, 0, 0, 0, 0};
    double gamma = 0.0;
    bool srgb = false;
    png_int_32 offsetX = 0;
    png_int_32 offsetY = 0;
    png_time time = {0, 0, 0, 0, 0, 0};
    png_text text[2];
};

void StepWriteInfo(png_structp png, png_infop info, void* arg)
{
    HeaderChunks& c = *static_cast<HeaderChunks*>(arg);
    png_set_IHDR(png, info, c.width, c.height, c.bitDepth, c.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sBIT(png, info, &c.significant);
    png_set_gAMA(png, info, c.gamma);
    if (c.srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_oFFs(png, info, c.offsetX, c.offsetY, PNG_OFFSET_PIXEL);
    png_set_tIME(png, info, &c.time);
    png_set_text(png, info, c.text, 2);
    png_write_info(png, info);
}

void StepWriteRow(png_structp png, png_infop, void* arg)
{
    png_write_row(png, static_cast<png_bytep>(arg));
}

void StepWriteEnd(png_structp png, png_infop info, void*)
{
    png_write_end(png, info);
}

struct WriteState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteState()
    {
        if (png != nullptr)
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

const char* const kWriteName = "qel_base::Png::Write";

/// A fetched value v of M significant bits as a file sample of 8 or 16 bits,
/// the high bits repeated into the low ones.
inline unsigned ScaleSample(unsigned v, unsigned m)
{
    if (m < 8)
        return ((v << (8 - m)) | (v >> (2 * m - 8))) & 0xFF;
    if (m == 8 || m == 16)
        return v;
    return ((v << (16 - m)) | (v >> (2 * m - 16))) & 0xFFFF;
}

/// What a write of this image with these options puts in its file, fixed
/// before the first byte.
struct WriteSettings
{
    bool alpha = false;
    SharedGammaCurve curve;
    bool premul = false;
    unsigned m = 8;
    unsigned bytesPerSample = 1;
    unsigned max = 255;
    bool colour = true;
    unsigned channels = 3;
    unsigned width = 0;
    unsigned height = 0;
};

WriteSettings SettingsOf(const Image* image, const ImageWriteOptions& options)
{
    WriteSettings s;
    s.alpha = image->CanBeTransparent() && options.outputAlpha;
    const SharedGammaCurve encoding =
        options.fileGamma ? options.fileGamma : SharedGammaCurve(SRGBGammaCurve::Instance());
    s.curve = TranscodingGammaCurve::Make(options.sceneGamma, encoding);
    s.premul = options.premultiplyGiven ? options.premultiplied : false;
    if (options.bitsPerChannel == 0)
        s.m = image->GetMaxValue() == 65535 ? 16 : 8;
    else
        s.m = options.bitsPerChannel < 5 ? 5 : (options.bitsPerChannel > 16 ? 16 : options.bitsPerChannel);
    if (options.grayscaleOutput)
        s.m = 16;
    s.bytesPerSample = (s.m + 7) / 8;
    s.max = (1u << s.m) - 1;
    s.colour = !(options.grayscaleOutput || image->IsGray());
    s.channels = (s.colour ? 3 : 1) + (s.alpha ? 1 : 0);
    s.width = image->GetWidth();
    s.height = image->GetHeight();
    return s;
}

/// The header chunks of a write whose time stamp is `meta`'s; `c` points
/// into the texts, which must outlive it.
struct HeaderTexts
{
    std::string software;
    std::string comment;
    char softwareKey[9] = "Software";
    char commentKey[8] = "Comment";
};

void FillHeader(HeaderChunks& c, HeaderTexts& t, const WriteSettings& s, const ImageWriteOptions& options,
                const Metadata& meta)
{
    c.width = s.width;
    c.height = s.height;
    c.bitDepth = int(s.bytesPerSample * 8);
    c.colourType = (s.colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY) | (s.alpha ? PNG_COLOR_MASK_ALPHA : 0);
    if (s.colour)
        c.significant.red = c.significant.green = c.significant.blue = png_byte(s.m);
    else
        c.significant.gray = png_byte(s.m);
    c.significant.alpha = png_byte(s.alpha ? s.m : 0);
    const float sceneApprox = options.sceneGamma ? options.sceneGamma->GetApproximateGamma() : 1.0f;
    c.gamma = double(1.0f / (s.curve->GetApproximateGamma() * sceneApprox));
    const GammaCurve* fileGamma = options.fileGamma.get();
    c.srgb = fileGamma != nullptr && typeid(*fileGamma) == typeid(SRGBGammaCurve);
    c.offsetX = options.offsetX;
    c.offsetY = options.offsetY;
    c.time.year = png_uint_16(meta.GetYear());
    c.time.month = png_byte(meta.GetMonth());
    c.time.day = png_byte(meta.GetDay());
    c.time.hour = png_byte(meta.GetHour());
    c.time.minute = png_byte(meta.GetMinute());
    c.time.second = png_byte(meta.GetSecond());

    t.software = meta.SoftwareText();
    t.comment = "Render Date: " + meta.DateTimeText() + "\n";
    for (int i = 1; i <= 4; ++i)
    {
        const std::string text = meta.CommentText(i);
        if (!text.empty())
            t.comment += text + "\n";
    }
    std::memset(c.text, 0, sizeof(c.text));
    c.text[0].compression = PNG_TEXT_COMPRESSION_NONE;
    c.text[0].key = t.softwareKey;
    c.text[0].text = &t.software[0];
    c.text[0].text_length = t.software.size();
    c.text[1].compression = PNG_TEXT_COMPRESSION_NONE;
    c.text[1].key = t.commentKey;
    c.text[1].text = &t.comment[0];
    c.text[1].text_length = t.comment.size();
}

/// Creates the library's write state, writing through `write`.
void CreateWriteState(WriteState& state, Messages& messages, void* io, png_rw_ptr write, png_flush_ptr flush)
{
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, png_qel_err, CollectWarning);
    if (state.png != nullptr)
        state.info = png_create_info_struct(state.png);
    if (state.png == nullptr || state.info == nullptr)
        throw QEL_EXCEPTION(kWriteName, ErrOutOfMemory, "Cannot allocate PNG data structures");
    png_set_write_fn(state.png, io, write, flush);
}

/// Creates the library's write state, writing through `write`, and writes
/// the header chunks as they stand now (the time stamp is the current time).
void StartWrite(WriteState& state, Messages& messages, void* io, png_rw_ptr write, png_flush_ptr flush,
                const WriteSettings& s, const ImageWriteOptions& options)
{
    CreateWriteState(state, messages, io, write, flush);
    const Metadata meta;
    HeaderChunks c;
    HeaderTexts t;
    FillHeader(c, t, s, options, meta);
    if (!SafeCall(state.png, state.info, StepWriteInfo, &c))
        ThrowRecorded(messages, kWriteName, "Error writing PNG file");
}

/// The file's bytes of one image row after another.
class RowBytes
{
public:
    RowBytes(const Image* image, const WriteSettings& s, DitherHandler& dither)
        : mSettings(s), mEncoder(image, s.curve, s.max, dither, s.premul), mValues(std::size_t(s.width) * s.channels)
    {
    }

    std::size_t Size() const { return mValues.size() * mSettings.bytesPerSample; }

    /// Row y's Size() bytes at `out`; the rows must come in order.
    void Make(unsigned y, png_byte* out)
    {
        const WriteSettings& s = mSettings;
        // Eight-bit colour without dithering straight to the file's bytes.
        if (s.colour && !s.alpha && s.m == 8 && mEncoder.FetchRGBBytes(y, out))
            return;
        if (s.colour && s.alpha)
            mEncoder.FetchRGBA(y, mValues.data());
        else if (s.colour)
            mEncoder.FetchRGB(y, mValues.data());
        else if (s.alpha)
            mEncoder.FetchGrayA(y, mValues.data());
        else
            mEncoder.FetchGray(y, mValues.data());
        png_byte* p = out;
        const std::size_t samples = mValues.size();
        if (s.bytesPerSample == 2)
            for (std::size_t i = 0; i < samples; ++i)
            {
                const unsigned v = ScaleSample(mValues[i], s.m);
                *p++ = png_byte(v >> 8);
                *p++ = png_byte(v & 0xFF);
            }
        else
            for (std::size_t i = 0; i < samples; ++i)
                *p++ = png_byte(ScaleSample(mValues[i], s.m));
    }

private:
    const WriteSettings& mSettings;
    RowEncoder mEncoder;
    std::vector<unsigned> mValues;
};

/// How many converted rows the converter may keep ahead of the compression.
const unsigned kAheadRows = 8;

/// The converter of `rows`' rows.
AheadRowConverter::ConvertRow ConvertWith(RowBytes& rows)
{
    return [&rows](unsigned y, unsigned char* out) { rows.Make(y, out); };
}

/// Compresses the converted row y.
bool WriteRow(WriteState& state, const unsigned char* row)
{
    return SafeCall(state.png, state.info, StepWriteRow, const_cast<unsigned char*>(row));
}

/// Appends to the byte vector the library was given as its I/O pointer.
extern "C" void WriteToMemory(png_structp png, png_bytep data, png_size_t length)
{
    std::vector<png_byte>* bytes = static_cast<std::vector<png_byte>*>(png_get_io_ptr(png));
    try
    {
        bytes->insert(bytes->end(), data, data + length);
    }
    catch (...)
    {
        RecordError(png, kWriteName, "Out of memory.");
        png_longjmp(png, 1);
    }
}

extern "C" void FlushNothing(png_structp) {}

/// The chunks of a PNG file from `offset` on: the index of the first one
/// of type `type`, or the size when there is none.
std::size_t FindChunk(const std::vector<png_byte>& bytes, std::size_t offset, const char* type)
{
    while (offset + 8 <= bytes.size())
    {
        const std::size_t length = (std::size_t(bytes[offset]) << 24) | (std::size_t(bytes[offset + 1]) << 16) |
                                   (std::size_t(bytes[offset + 2]) << 8) | std::size_t(bytes[offset + 3]);
        if (std::memcmp(&bytes[offset + 4], type, 4) == 0)
            return offset;
        offset += 12 + length;
    }
    return bytes.size();
}

/// Compresses the rows into memory as they become final; the header, which
/// carries the time of writing, is made when the file is written. The
/// image data stream does not depend on the header chunks after IHDR, so
/// the file is byte for byte the one Write makes at that moment.
class PngAheadWriter : public AheadImageWriter
{
public:
    PngAheadWriter(const Image* image, const ImageWriteOptions& options, unsigned aheadRows)
        : AheadImageWriter(image->GetHeight()), mOptions(options), mSettings(SettingsOf(image, options)),
          mDither(mOptions.dither ? *mOptions.dither : static_cast<DitherHandler&>(mNoDither)),
          mRows(image, mSettings, mDither), mConverter(mSettings.height, mRows.Size(), aheadRows, ConvertWith(mRows))
    {
        // A stand-in header, cut off again in Finish.
        StartWrite(mState, mMessages, &mBytes, WriteToMemory, FlushNothing, mSettings, mOptions);
    }

protected:
    void RowsFinalBelow(unsigned end) override { mConverter.Release(end); }

    void Encode(unsigned y) override
    {
        if (!WriteRow(mState, mConverter.Take(y)))
            ThrowRecorded(mMessages, kWriteName, "Cannot write PNG output data");
    }

    void WriteFile(OStream* file) override
    {
        if (!mMessages.error.empty())
            ThrowRecorded(mMessages, kWriteName, "Cannot write PNG output data");
        if (!SafeCall(mState.png, mState.info, StepWriteEnd, nullptr))
            ThrowRecorded(mMessages, kWriteName, "Cannot write PNG output data");
        const std::size_t data = FindChunk(mBytes, 8, "IDAT");

        // The header as Write makes it now, then the stream compressed ahead.
        Messages messages;
        WriteState state;
        StartWrite(state, messages, file, png_qel_write_data, FlushCallback, mSettings, mOptions);
        if (!WriteToStream(state.png, mBytes.data() + data, mBytes.size() - data))
            throw QEL_EXCEPTION("qel_base::Png::png_qel_write_data", ErrFileAccess, "Cannot write PNG data");
        FlushCallback(state.png);
    }

private:
    const ImageWriteOptions mOptions;
    const WriteSettings mSettings;
    NoDither mNoDither;
    DitherHandler& mDither;
    RowBytes mRows;
    std::vector<png_byte> mBytes;
    Messages mMessages;
    WriteState mState;
    /// Stopped first: it converts through mRows.
    AheadRowConverter mConverter;
};

} // namespace

void Write(OStream* file, const Image* image, const ImageWriteOptions& options)
{
    const WriteSettings s = SettingsOf(image, options);
    NoDither noDither;
    DitherHandler& dither = options.dither ? *options.dither : static_cast<DitherHandler&>(noDither);

    Messages messages;
    WriteState state;
    StartWrite(state, messages, file, png_qel_write_data, FlushCallback, s, options);

    RowBytes rows(image, s, dither);
    AheadRowConverter converter(s.height, rows.Size(), kAheadRows, ConvertWith(rows));
    converter.Release(s.height);
    for (unsigned y = 0; y < s.height; ++y)
        if (!WriteRow(state, converter.Take(y)))
            ThrowRecorded(messages, kWriteName, "Cannot write PNG output data");
    if (!messages.error.empty())
        ThrowRecorded(messages, kWriteName, "Cannot write PNG output data");
    if (!SafeCall(state.png, state.info, StepWriteEnd, nullptr))
        ThrowRecorded(messages, kWriteName, "Cannot write PNG output data");
}

std::unique_ptr<AheadImageWriter> CreateAheadWriter(const Image* image, const ImageWriteOptions& options)
{
    return CreateAheadWriter(image, options, kAheadRows);
}

std::unique_ptr<AheadImageWriter> CreateAheadWriter(const Image* image, const ImageWriteOptions& options,
                                                    unsigned aheadRows)
{
    return std::unique_ptr<AheadImageWriter>(new PngAheadWriter(image, options, aheadRows));
}

} // namespace Png

} // namespace qel_base
