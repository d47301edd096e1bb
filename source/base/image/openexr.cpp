// OpenEXR reader and writer on OpenEXR 3 with Imath.
//
// Two adapters let the library read and write through the program's
// streams. Everything between opening the library's file object and closing
// it runs under one handler: whatever the library or the adapters throw
// becomes a file-access error with the thrown message (running out of
// memory, the out-of-memory error). The data window is
// checked in 64 bits before the pixel buffer is made, and a write whose
// final blocks the library could not deliver (it writes them while closing,
// where it drops errors) is reported from the stream's state.
//
// Before the library sees a file, the reader reads its headers itself:
// every attribute value must fit in the file, the first part's data window
// must lie within the readers' pixel limit, and the chunk offset tables of
// all parts must fit in the file, since the library makes storage for all
// of these as soon as it opens the file. The pixels are then read a band of
// rows at a time.
#include "base/image/openexr.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>
#include <Imath/half.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfLineOrder.h>
#include <OpenEXR/ImfRgba.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/metadata.h"
#include "base/image/readersupport.h"
#include "base/safemath.h"

namespace qel_base
{

namespace OpenEXR
{

/// The library's input stream over a program input stream (not owned). The
/// library always reads from the file's first byte.
class QEL_EXR_IStream : public Imf::IStream
{
public:
    explicit QEL_EXR_IStream(qel_base::IStream* file)
        : Imf::IStream(ConvertUCS2ToASCII(file->name()).c_str()), mFile(file), mSize(0)
    {
        mFile->Seek(0, 2);
        const std::int64_t end = mFile->Tell();
        mSize = end < 0 ? 0 : std::uint64_t(end);
        mFile->Seek(0, 0);
    }

    bool read(char c[], int n) override
    {
        if (n < 0)
            Fail("qel_base::OpenEXR::QEL_EXR_IStream::read");
        mFile->ReadBytes(c, std::size_t(n));
        if (mFile->fail())
            Fail("qel_base::OpenEXR::QEL_EXR_IStream::read");
        return std::uint64_t(mFile->Tell()) < mSize;
    }

    std::uint64_t tellg() override
    {
        const std::int64_t position = mFile->Tell();
        if (position < 0)
            Fail("qel_base::OpenEXR::QEL_EXR_IStream::tellg");
        return std::uint64_t(position);
    }

    void seekg(std::uint64_t position) override
    {
        if (position > std::uint64_t(INT64_MAX))
            Fail("qel_base::OpenEXR::QEL_EXR_IStream::seekg");
        mFile->Seek(std::int64_t(position), 0);
        if (mFile->fail())
            Fail("qel_base::OpenEXR::QEL_EXR_IStream::seekg");
    }

    /// The program's streams keep a failure: a stream that failed stays
    /// failed, and the library's next access reports it.
    void clear() override {}

private:
    [[noreturn]] static void Fail(const char* function)
    {
        throw QEL_EXCEPTION(function, ErrFileAccess, "Error while reading EXR file");
    }

    qel_base::IStream* mFile;
    std::uint64_t mSize;
};

/// The library's output stream over a program output stream (not owned).
class QEL_EXR_OStream : public Imf::OStream
{
public:
    explicit QEL_EXR_OStream(qel_base::OStream* file)
        : Imf::OStream(ConvertUCS2ToASCII(file->name()).c_str()), mFile(file)
    {
    }

    void write(const char c[], int n) override
    {
        if (!mFile->fail() && n > 0)
            mFile->WriteBytes(c, std::size_t(n));
        if (mFile->fail())
            throw QEL_EXCEPTION("qel_base::OpenEXR::QEL_EXR_OStream::write", ErrFileAccess,
                                "Error while writing EXR output");
    }

    std::uint64_t tellp() override
    {
        const std::int64_t position = mFile->Tell();
        if (position < 0)
            throw QEL_EXCEPTION("qel_base::OpenEXR::QEL_EXR_OStream::tellp", ErrFileAccess,
                                "Error while writing EXR output");
        return std::uint64_t(position);
    }

    void seekp(std::uint64_t position) override
    {
        if (position <= std::uint64_t(INT64_MAX))
            mFile->Seek(std::int64_t(position), 0);
        if (position > std::uint64_t(INT64_MAX) || mFile->fail())
            throw QEL_EXCEPTION("qel_base::OpenEXR::QEL_EXR_OStream::seekp", ErrFileAccess,
                                "Error when writing EXR output");
    }

private:
    qel_base::OStream* mFile;
};

namespace
{

const char* const kReadName = "qel_base::OpenEXR::Read";
const char* const kWriteName = "qel_base::OpenEXR::Write";

/// Rows of a band of library pixels, unless they would take more than
/// kBandBytes: then fewer, at least one.
const std::uint64_t kBandRows = 256;
const std::uint64_t kBandBytes = std::uint64_t(16) << 20;

/// Scanlines per chunk of each compression method; 0 for a method the
/// library does not know.
unsigned LinesPerChunk(unsigned compression)
{
    static const unsigned kLines[10] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression < 10 ? kLines[compression] : 0;
}

/// The bytes the library reads for a value of `type` whatever size the file
/// states for it; 0 for a channel list (read up to its end mark); -1 for
/// the types whose stated size it takes (strings, vectors, previews,
/// manifests, and every type it does not know).
int FixedValueSize(const std::string& type)
{
    static const struct
    {
        const char* type;
        int bytes;
    } kFixed[] = {{"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
                  {"compression", 1}, {"double", 8},   {"envmap", 1},
                  {"float", 4},       {"int", 4},      {"keycode", 28},
                  {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
                  {"m44f", 64},       {"m44d", 128},   {"rational", 8},
                  {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
                  {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
                  {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1},
                  {"chlist", 0}};
    for (const auto& f : kFixed)
        if (type == f.type)
            return f.bytes;
    return -1;
}

/// What the reader takes from one part's header.
struct PartFacts
{
    bool hasWindow = false;
    std::int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    unsigned compression = 0;
    bool tiled = false;
    std::uint32_t tileWidth = 0, tileHeight = 0;
    bool hasChunkCount = false;
    std::int64_t chunkCount = 0;
};

/// The fields of the headers as the reader walks them: each read is false
/// at the end of the file.
struct HeaderReader
{
    qel_base::IStream* file;
    std::int64_t size;

    int Byte() const { return file->GetChar(); }
    bool Int32(std::int64_t& v) const
    {
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int c = Byte();
            if (c < 0)
                return false;
            u |= std::uint32_t(c) << (8 * i);
        }
        v = std::int32_t(u);
        return true;
    }
    /// A NUL-terminated name of at most 255 characters; false when none.
    bool Name(std::string& out) const
    {
        out.clear();
        for (int c = Byte(); c != 0; c = Byte())
        {
            if (c < 0 || out.size() >= 255)
                return false;
            out.push_back(char(c));
        }
        return true;
    }
};

/// One attribute's value of `length` bytes as the file states it: the
/// words of a box, tile description or int and the byte of a compression
/// go to `v`; every other value is skipped. False when the file ends first.
bool ReadAttributeValue(const HeaderReader& in, const std::string& type, std::int64_t length, std::int64_t v[4])
{
    qel_base::IStream* file = in.file;
    // The library reads a value of a type of fixed size (and a channel
    // list) whatever size the file states; it makes storage for a value of
    // any other type of the stated size before it reads it.
    const int fixed = FixedValueSize(type);
    if (fixed < 0 && length > in.size - file->Tell())
        throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Error while reading EXR file");
    if (type == "box2i" || type == "tiledesc" || type == "int")
    {
        const int words = type == "box2i" ? 4 : (type == "int" ? 1 : 2);
        for (int i = 0; i < words; ++i)
            if (!in.Int32(v[i]))
                return false;
        if (type == "tiledesc" && in.Byte() < 0)
            return false;
    }
    else if (type == "compression")
    {
        v[0] = in.Byte();
        if (v[0] < 0)
            return false;
    }
    else if (type == "chlist")
    {
        // Names, each followed by 16 bytes, up to an empty name.
        std::string channel;
        for (;;)
        {
            if (!in.Name(channel))
                return false;
            if (channel.empty())
                break;
            file->Seek(16, 1);
        }
    }
    else
        file->Seek(fixed >= 0 ? fixed : length, 1);
    return !file->fail();
}

/// The attributes of one part's header, from its first attribute's name
/// (already read) to the empty name that ends it: false when the header
/// does not parse.
bool ReadPartAttributes(const HeaderReader& in, std::string& attribute, PartFacts& part)
{
    std::string type;
    while (!attribute.empty())
    {
        std::int64_t length = 0;
        if (!in.Name(type) || !in.Int32(length) || length < 0)
            return false;
        std::int64_t v[4] = {0, 0, 0, 0};
        if (!ReadAttributeValue(in, type, length, v))
            return false;

        if (attribute == "dataWindow" && type == "box2i")
        {
            part.hasWindow = true;
            part.minX = v[0];
            part.minY = v[1];
            part.maxX = v[2];
            part.maxY = v[3];
        }
        else if (attribute == "compression" && type == "compression")
            part.compression = unsigned(v[0]);
        else if (attribute == "tiles" && type == "tiledesc")
        {
            part.tiled = true;
            part.tileWidth = std::uint32_t(v[0]);
            part.tileHeight = std::uint32_t(v[1]);
        }
        else if (attribute == "chunkCount" && type == "int")
        {
            part.chunkCount = v[0];
            part.hasChunkCount = true;
        }
        if (!in.Name(attribute))
            return false;
    }
    return true;
}

/// More chunks than any file can hold offsets for; sums stop there.
const std::uint64_t kManyChunks = std::uint64_t(1) << 61;

/// The chunks whose offsets one part's table holds.
std::uint64_t ChunkCount(const PartFacts& part)
{
    std::uint64_t count = 0;
    if (part.hasWindow && part.maxX >= part.minX && part.maxY >= part.minY)
    {
        const std::uint64_t w = std::uint64_t(part.maxX - part.minX + 1);
        const std::uint64_t h = std::uint64_t(part.maxY - part.minY + 1);
        if (part.tiled && part.tileWidth > 0 && part.tileHeight > 0)
        {
            const std::uint64_t across = (w - 1) / part.tileWidth + 1;
            const std::uint64_t down = (h - 1) / part.tileHeight + 1;
            count = across > kManyChunks / down ? kManyChunks : across * down;
        }
        else if (!part.tiled && LinesPerChunk(part.compression) > 0)
            count = (h - 1) / LinesPerChunk(part.compression) + 1;
    }
    if (part.hasChunkCount && part.chunkCount > 0 && std::uint64_t(part.chunkCount) > count)
        count = std::uint64_t(part.chunkCount);
    return count;
}

/// Reads the file's headers from its first byte and refuses what the
/// library would make unbounded storage for: an attribute value longer than
/// the rest of the file, a first part whose data window exceeds the pixel
/// limit, and chunk offset tables (8 bytes a chunk) that the rest of the
/// file cannot hold. A file whose headers do not parse otherwise is left to
/// the library, which reports it in its own words.
void CheckHeaders(qel_base::IStream* file)
{
    file->Seek(0, 2);
    const std::int64_t size = file->Tell();
    file->Seek(0, 0);
    if (size < 8 || file->fail())
        return;
    const HeaderReader in{file, size};

    std::int64_t magic = 0, version = 0;
    if (!in.Int32(magic) || !in.Int32(version) || magic != 20000630)
        return;
    const bool multiPart = (version & 0x1000) != 0;
    const bool singleTiled = (version & 0x200) != 0;

    std::vector<PartFacts> parts;
    std::string attribute;
    for (;;)
    {
        PartFacts part;
        part.tiled = singleTiled;
        if (!in.Name(attribute))
            return;
        if (attribute.empty()) // an empty header ends the list of parts
        {
            if (!multiPart || parts.empty())
                return;
            break;
        }
        if (!ReadPartAttributes(in, attribute, part))
            return;
        parts.push_back(part);
        if (!multiPart)
            break;
    }

    const PartFacts& first = parts.front();
    if (!first.hasWindow || first.maxX < first.minX || first.maxY < first.minY)
        return;
    std::uint64_t chunks = 0;
    for (const PartFacts& part : parts)
    {
        const std::uint64_t count = ChunkCount(part);
        chunks = count > kManyChunks - chunks ? kManyChunks : chunks + count;
    }
    const std::int64_t here = file->Tell();
    if (here < 0 || chunks > std::uint64_t(size - here) / 8)
        throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Error while reading EXR file");
    ImageReaderSupport::CheckPixelCount(kReadName, "EXR", std::uint64_t(first.maxX - first.minX + 1),
                                        std::uint64_t(first.maxY - first.minY + 1));
}

/// A buffer of `count` library pixels.
void Allocate(std::vector<Imf::Rgba>& v, std::uint64_t count)
{
    if (count > std::uint64_t(SIZE_MAX) / sizeof(Imf::Rgba))
        throw std::bad_alloc();
    v.resize(std::size_t(count));
}

} // namespace

Image* Read(IStream* file, ImageReadOptions& options)
{
    SharedGammaCurve curve;
    if (options.adjustGamma)
        curve = TranscodingGammaCurve::Make(options.sceneGamma, options.explicitGamma
                                                                    ? options.assumedFileGamma
                                                                    : SharedGammaCurve(NeutralGammaCurve::Instance()));
    const bool premultiplied = options.premultiplyGiven ? options.premultiplied : true;

    try
    {
        CheckHeaders(file);
        QEL_EXR_IStream stream(file);
        Imf::RgbaInputFile exr(stream, Imf::globalThreadCount());
        const Imath::Box2i window = exr.dataWindow();
        const std::int64_t width = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t height = std::int64_t(window.max.y) - window.min.y + 1;
        if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
            throw QEL_EXCEPTION(kReadName, ErrFileAccess, "Invalid data window in EXR file");

        ImageReaderSupport::CheckPixelCount(kReadName, "EXR", std::uint64_t(width), std::uint64_t(height));

        std::unique_ptr<Image> image(
            Image::Create(unsigned(width), unsigned(height),
                          options.pixelFormat != 0 ? Image::PixelFormat(options.pixelFormat) : Image::RGBFTFloat));
        image->SetPremultiplied(premultiplied);

        // Bands of whole chunks: every compression's chunk height divides
        // kBandRows, and chunks start at the data window's first row.
        std::uint64_t band = kBandRows;
        if (band * std::uint64_t(width) * sizeof(Imf::Rgba) > kBandBytes)
        {
            band = kBandBytes / (std::uint64_t(width) * sizeof(Imf::Rgba));
            if (band >= 32)
                band -= band % 32;
            if (band == 0)
                band = 1;
        }
        if (band > std::uint64_t(height))
            band = std::uint64_t(height);
        std::vector<Imf::Rgba> pixels;
        Allocate(pixels, SafeUnsignedProduct(std::uint64_t(width), band));
        for (std::int64_t first = 0; first < height; first += std::int64_t(band))
        {
            const std::int64_t rows = height - first < std::int64_t(band) ? height - first : std::int64_t(band);
            const std::int64_t top = window.min.y + first;
            // The library addresses pixel (x, y) at base + x + y * width, so
            // the base lies before the buffer by the band's corner. It is
            // formed as an address, not as pointer arithmetic beyond the
            // buffer.
            const std::uint64_t corner =
                std::uint64_t(top) * std::uint64_t(width) + std::uint64_t(std::int64_t(window.min.x));
            Imf::Rgba* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(pixels.data()) -
                                                           std::uintptr_t(corner * sizeof(Imf::Rgba)));
            exr.setFrameBuffer(base, 1, std::size_t(width));
            exr.readPixels(int(top), int(top + rows - 1));

            const Imf::Rgba* p = pixels.data();
            for (unsigned y = unsigned(first); y < unsigned(first + rows); ++y)
                for (unsigned x = 0; x < unsigned(width); ++x, ++p)
                    StoreEncodedRGBA(image.get(), x, y, curve, float(p->r), float(p->g), float(p->b), float(p->a),
                                     premultiplied);
        }
        return image.release();
    }
    catch (const std::bad_alloc&)
    {
        throw QEL_EXCEPTION(kReadName, ErrOutOfMemory, "Insufficient memory to allocate intermediate image storage.");
    }
    catch (const std::exception& e)
    {
        throw QEL_EXCEPTION(kReadName, ErrFileAccess, std::string(e.what()));
    }
}

void Write(OStream* file, const Image* image, const ImageWriteOptions& options)
{
    const unsigned width = image->GetWidth();
    const unsigned height = image->GetHeight();
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        throw QEL_EXCEPTION(kWriteName, ErrFileAccess, "Image too large for EXR file");
    const bool alpha = image->CanBeTransparent() && options.outputAlpha;
    const SharedGammaCurve curve =
        TranscodingGammaCurve::Make(options.sceneGamma, SharedGammaCurve(NeutralGammaCurve::Instance()));
    const bool premul = options.premultiplyGiven ? options.premultiplied : true;

    try
    {
        const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(int(width) - 1, int(height) - 1));
        Imf::Header header(window, window, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);

        std::vector<Imf::Rgba> pixels;
        Allocate(pixels, SafeUnsignedProduct(width, height));
        Imf::Rgba* p = pixels.data();
        std::vector<float> row(std::size_t(width) * 4);
        for (unsigned y = 0; y < height; ++y)
        {
            FetchEncodedRGBARow(image, y, curve, row.data(), premul);
            const float* c = row.data();
            for (unsigned x = 0; x < width; ++x, ++p, c += 4)
                *p = Imf::Rgba(half(c[0]), half(c[1]), half(c[2]), half(alpha ? c[3] : 1.0f));
        }

        QEL_EXR_OStream stream(file);
        const Metadata meta;
        std::string comments;
        for (int i = 1; i <= 4; ++i)
        {
            const std::string text = meta.CommentText(i);
            if (!text.empty())
                comments += text + "\n";
        }
        if (!comments.empty())
            header.insert("comments", Imf::StringAttribute(comments));
        header.insert("software", Imf::StringAttribute(meta.SoftwareText()));
        header.insert("creation", Imf::StringAttribute(meta.DateTimeText()));

        const Imf::RgbaChannels channels = options.grayscaleOutput ? (alpha ? Imf::WRITE_YA : Imf::WRITE_Y)
                                                                   : (alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
        {
            Imf::RgbaOutputFile exr(stream, header, channels, Imf::globalThreadCount());
            exr.setFrameBuffer(pixels.data(), 1, width);
            exr.writePixels(int(height));
        }
        if (file->fail())
            throw QEL_EXCEPTION("qel_base::OpenEXR::QEL_EXR_OStream::write", ErrFileAccess,
                                "Error while writing EXR output");
    }
    catch (const std::bad_alloc&)
    {
        throw QEL_EXCEPTION(kWriteName, ErrOutOfMemory, "Insufficient memory to allocate intermediate image storage.");
    }
    catch (const std::exception& e)
    {
        throw QEL_EXCEPTION(kWriteName, ErrFileAccess, std::string(e.what()));
    }
}

} // namespace OpenEXR

} // namespace qel_base
