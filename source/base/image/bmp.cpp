// BMP reader and writer.
//
// The reader treats every header field as untrusted: sizes are computed in
// 64 bits, a file whose uncompressed rows cannot all be in the rest of the
// stream is refused before any pixel storage is made, the data-offset field
// decides where the pixels start (so optional colour tables of true-colour
// files and gaps after the table are passed over, and a colour table ends
// where the pixels begin), and every colour index is checked against the
// colour table that the file really holds.
#include "base/image/bmp.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/readersupport.h"

namespace qel_base
{

namespace Bmp
{

namespace
{

const char* const kReadName = "qel_base::Bmp::Read";
const char* const kWriteName = "qel_base::Bmp::Write";

[[noreturn]] void Fail(const char* function, const char* message)
{
    throw QEL_EXCEPTION(function, ErrFileAccess, message);
}

[[noreturn]] void FailInvalid()
{
    Fail(kReadName, "Invalid or unsupported BMP file");
}

[[noreturn]] void FailData(const char* function = kReadName)
{
    Fail(function, "Error reading data from BMP image.");
}

unsigned ReadLE16(IStream* file)
{
    const unsigned lo = Read_Safe_Char(file);
    const unsigned hi = Read_Safe_Char(file);
    return lo | (hi << 8);
}

std::uint32_t ReadLE32(IStream* file)
{
    const std::uint32_t lo = ReadLE16(file);
    const std::uint32_t hi = ReadLE16(file);
    return lo | (hi << 16);
}

/// Skips `count` bytes; false when the stream ended or failed first.
bool SkipBytes(IStream* file, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
        if (file->GetChar() < 0)
            return false;
    return true;
}

inline void PutLE16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

inline void PutLE32(unsigned char* p, std::uint32_t v)
{
    PutLE16(p, v & 0xFFFF);
    PutLE16(p + 2, v >> 16);
}

/// What the file and information headers say.
struct Header
{
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    bool os2 = false;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative: rows stored top row first
    unsigned planes = 0;
    unsigned bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};

bool IsAcceptedCombination(unsigned bits, std::uint32_t compression)
{
    switch (bits)
    {
    case 1:
        return compression == 0;
    case 4:
        return compression == 0 || compression == 2;
    case 8:
        return compression == 0 || compression == 1;
    case 24:
    case 32:
        return compression == 0;
    default:
        return false;
    }
}

/// Stores the colour indices of an indexed file; an index the colour table
/// does not hold is refused.
class IndexSink
{
public:
    IndexSink(Image* image, unsigned entries) : mImage(image), mEntries(entries) {}

    void Store(unsigned x, unsigned y, unsigned index)
    {
        if (index >= mEntries)
            Fail(kReadName, "Invalid color map index in BMP image");
        mImage->SetColourMapIndex(x, y, (unsigned char)index);
    }

private:
    Image* mImage;
    unsigned mEntries;
};

/// RLE8 and RLE4 pixel data. Positions outside the image are read but not
/// stored; the file's first row is the image's last.
void DecodeRunLength(IStream* file, IndexSink& sink, unsigned width, unsigned height, bool fourBits)
{
    std::int64_t x = 0;
    std::int64_t y = std::int64_t(height) - 1;
    auto store = [&](unsigned index)
    {
        if (x < std::int64_t(width) && y >= 0)
            sink.Store(unsigned(x), unsigned(y), index);
        ++x;
    };
    for (;;)
    {
        const unsigned n = Read_Safe_Char(file);
        if (n != 0)
        {
            // An encoded run: one byte, repeated (RLE4: its two nibbles in turn).
            const unsigned value = Read_Safe_Char(file);
            for (unsigned i = 0; i < n; ++i)
                store(fourBits ? ((i & 1) != 0 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        const unsigned command = Read_Safe_Char(file);
        if (command == 0) // end of line
        {
            x = 0;
            --y;
        }
        else if (command == 1) // end of bitmap
            return;
        else if (command == 2) // delta
        {
            const unsigned dx = Read_Safe_Char(file);
            const unsigned dy = Read_Safe_Char(file);
            x += dx;
            y -= dy;
        }
        else if (!fourBits) // absolute run of `command` indices
        {
            for (unsigned i = 0; i < command; ++i)
                store(Read_Safe_Char(file));
            if ((command & 1) != 0)
                Read_Safe_Char(file);
        }
        else
        {
            unsigned value = 0;
            for (unsigned i = 0; i < command; ++i)
            {
                if ((i & 1) == 0)
                    value = Read_Safe_Char(file);
                store((i & 1) == 0 ? value >> 4 : value & 0x0F);
            }
            const unsigned bytes = (command + 1) / 2;
            if ((bytes & 1) != 0)
                Read_Safe_Char(file);
        }
    }
}

/// The magic number, the file header and the information header, checked.
Header ReadHeader(IStream* file)
{
    if (file->GetChar() != 'B' || file->GetChar() != 'M')
        Fail(kReadName, "Error reading magic number of BMP image");
    SkipBytes(file, 8); // file size and reserved field

    Header h;
    h.dataOffset = ReadLE32(file);
    h.headerSize = ReadLE32(file);
    if (h.headerSize == 12)
    {
        h.os2 = true;
        h.width = ReadLE16(file);
        h.height = ReadLE16(file);
        h.planes = ReadLE16(file);
        h.bits = ReadLE16(file);
    }
    else if (h.headerSize < 40)
        FailInvalid();
    else
    {
        h.width = std::int32_t(ReadLE32(file));
        h.height = std::int32_t(ReadLE32(file));
        h.planes = ReadLE16(file);
        h.bits = ReadLE16(file);
        h.compression = ReadLE32(file);
        ReadLE32(file); // image size
        ReadLE32(file); // horizontal resolution
        ReadLE32(file); // vertical resolution
        h.coloursUsed = ReadLE32(file);
        ReadLE32(file); // important colours
    }
    if (h.planes != 1 || !IsAcceptedCombination(h.bits, h.compression))
        FailInvalid();
    // A top-down file has a negative height; run-length data is always
    // stored bottom-up.
    if (h.width <= 0 || h.height == 0 || h.height == std::numeric_limits<std::int32_t>::min() ||
        (h.height < 0 && h.compression != 0))
        FailInvalid();
    if (!h.os2 && !SkipBytes(file, h.headerSize - 40u))
        FailData();
    return h;
}

/// The colour table of an indexed file: colours-used entries, 2^bits when
/// 0 or more than the pixels can name; `position` moves past it.
std::vector<Image::MapEntryRGB> ReadColourTable(IStream* file, const Header& h, const SharedGammaCurve& curve,
                                                std::uint64_t& position)
{
    std::vector<Image::MapEntryRGB> table;
    const std::uint32_t most = 1u << h.bits;
    std::uint32_t entries = (h.coloursUsed == 0 || h.coloursUsed > most) ? most : h.coloursUsed;
    const unsigned entryBytes = h.os2 ? 3 : 4;
    // A table that the data offset says is shorter (as OS/2 files with
    // fewer colours have it) ends there.
    if (h.dataOffset < position)
        FailInvalid();
    if ((h.dataOffset - position) / entryBytes < entries)
        entries = std::uint32_t((h.dataOffset - position) / entryBytes);
    table.reserve(entries);
    for (std::uint32_t i = 0; i < entries; ++i)
    {
        int c[4] = {0, 0, 0, 0};
        for (unsigned k = 0; k < entryBytes; ++k)
            c[k] = file->GetChar();
        if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[3] < 0)
            Fail(kReadName, "Unexpected EOF while reading BMP file");
        table.push_back(Image::MapEntryRGB(GammaCurve::DecodeValue(curve, float(c[2] / 255.0)),
                                           GammaCurve::DecodeValue(curve, float(c[1] / 255.0)),
                                           GammaCurve::DecodeValue(curve, float(c[0] / 255.0))));
    }
    position += std::uint64_t(entries) * entryBytes;
    return table;
}

/// The rows of an uncompressed file, stored bottom-up unless the height
/// says top-down.
void ReadRows(IStream* file, const Header& h, Image* image, IndexSink& sink, std::uint64_t rowBytes,
              const SharedGammaCurve& curve, bool premultiplied)
{
    const bool topDown = h.height < 0;
    const unsigned width = unsigned(h.width);
    const unsigned height = unsigned(topDown ? -h.height : h.height);
    std::vector<unsigned char> row;
    try
    {
        row.resize(std::size_t(rowBytes));
    }
    catch (const std::bad_alloc&)
    {
        ImageReaderSupport::ThrowOutOfMemory(kReadName);
    }
    for (unsigned fileRow = 0; fileRow < height; ++fileRow)
    {
        file->ReadBytes(row.data(), row.size());
        if (file->fail())
            FailData();
        const unsigned y = topDown ? fileRow : height - 1 - fileRow;
        const unsigned char* p = row.data();
        switch (h.bits)
        {
        case 1:
            for (unsigned x = 0; x < width; ++x)
                sink.Store(x, y, (p[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            for (unsigned x = 0; x < width; ++x)
                sink.Store(x, y, (x & 1) != 0 ? p[x >> 1] & 0x0F : p[x >> 1] >> 4);
            break;
        case 8:
            for (unsigned x = 0; x < width; ++x)
                sink.Store(x, y, p[x]);
            break;
        case 24:
            for (unsigned x = 0; x < width; ++x, p += 3)
                StoreEncodedRGBA(image, x, y, curve, 255, p[2], p[1], p[0], 255, premultiplied);
            break;
        default:
            for (unsigned x = 0; x < width; ++x, p += 4)
                StoreEncodedRGBA(image, x, y, curve, 255, p[2], p[1], p[0], p[3], premultiplied);
            break;
        }
    }
}

} // namespace

unsigned char Read_Safe_Char(IStream* file)
{
    const int c = file->GetChar();
    if (c < 0)
        FailData("qel_base::Bmp::Read_Safe_Char");
    return (unsigned char)c;
}

// ---- reading -------------------------------------------------------------------

Image* Read(IStream* file, ImageReadOptions& options)
{
    SharedGammaCurve curve = AssumedSRGBReadCurve(options);
    const bool premultiplied = options.premultiplyGiven ? options.premultiplied : false;

    const Header h = ReadHeader(file);
    const bool topDown = h.height < 0;
    const unsigned width = unsigned(h.width);
    const unsigned height = unsigned(topDown ? -h.height : h.height);
    std::uint64_t position = 14 + std::uint64_t(h.headerSize);

    const bool indexed = h.bits <= 8;
    std::vector<Image::MapEntryRGB> table;
    if (indexed)
    {
        table = ReadColourTable(file, h, curve, position);
        curve.reset();
    }

    // The pixel data starts where the header says; it cannot start inside
    // the headers or the colour table.
    if (h.dataOffset < position)
        FailInvalid();
    if (!SkipBytes(file, h.dataOffset - position))
        FailData();

    const std::uint64_t rowBytes = (std::uint64_t(h.bits) * width + 31) / 32 * 4;
    if (h.compression == 0 && !ImageReaderSupport::RestCanHold(file, rowBytes * height))
        FailData();
    // Run-length data can describe any size in a few bytes.
    ImageReaderSupport::CheckPixelCount(kReadName, "BMP", width, height);

    std::unique_ptr<Image> image;
    if (indexed)
        image.reset(Image::Create(width, height, Image::ColourMap, table));
    else
    {
        const bool linear = !curve || curve->IsNeutral();
        Image::PixelFormat format = h.bits == 32 ? (linear ? Image::RGBA8 : Image::NonlinearRGBA8)
                                                 : (linear ? Image::RGB8 : Image::NonlinearRGB8);
        if (options.pixelFormat != 0)
            format = Image::PixelFormat(options.pixelFormat);
        image.reset(Image::Create(width, height, format));
        if (!image->IsColourMapped() && curve)
            image->TryAdoptGammaCurve(curve, 255);
    }
    image->SetPremultiplied(premultiplied);

    IndexSink sink(image.get(), unsigned(table.size()));
    if (h.compression != 0)
    {
        DecodeRunLength(file, sink, width, height, h.compression == 2);
        return image.release();
    }

    ReadRows(file, h, image.get(), sink, rowBytes, curve, premultiplied);
    return image.release();
}

// ---- writing -------------------------------------------------------------------

void Write(OStream* file, const Image* image, const ImageWriteOptions& options)
{
    const SharedGammaCurve encoding =
        options.fileGamma ? options.fileGamma : SharedGammaCurve(SRGBGammaCurve::Instance());
    const SharedGammaCurve curve = TranscodingGammaCurve::Make(options.sceneGamma, encoding);
    const bool premul = options.premultiplyGiven ? options.premultiplied : false;
    NoDither noDither;
    DitherHandler& dither = options.dither ? *options.dither : static_cast<DitherHandler&>(noDither);

    const unsigned width = image->GetWidth();
    const unsigned height = image->GetHeight();
    const bool alpha = image->CanBeTransparent() && options.outputAlpha;
    const unsigned bits = alpha ? 32 : 24;
    const std::uint64_t rowBytes = (std::uint64_t(bits) * width + 31) / 32 * 4;
    const std::uint64_t imageBytes = rowBytes * height;
    // The header has signed 32-bit sizes and an unsigned 32-bit file size.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || 54 + imageBytes > 0xFFFFFFFFu)
        Fail(kWriteName, "Image too large for BMP file");

    unsigned char header[54];
    std::memset(header, 0, sizeof(header));
    header[0] = 'B';
    header[1] = 'M';
    PutLE32(header + 2, std::uint32_t(54 + imageBytes));
    PutLE32(header + 10, 54);
    PutLE32(header + 14, 40);
    PutLE32(header + 18, width);
    PutLE32(header + 22, height);
    PutLE16(header + 26, 1);
    PutLE16(header + 28, bits);
    PutLE32(header + 34, std::uint32_t(imageBytes));
    file->WriteBytes(header, sizeof(header));
    if (file->fail())
        Fail(kWriteName, "Error writing to BMP file");

    std::vector<unsigned char> row(std::size_t(rowBytes), 0);
    RowEncoder encoder(image, curve, 255, dither, premul);
    const unsigned channels = alpha ? 4 : 3;
    std::vector<unsigned> values(std::size_t(width) * channels);
    for (unsigned n = 0; n < height; ++n)
    {
        const unsigned y = height - 1 - n;
        if (alpha)
            encoder.FetchRGBA(y, values.data());
        else
            encoder.FetchRGB(y, values.data());
        unsigned char* p = row.data();
        for (const unsigned* v = values.data(); v != values.data() + values.size(); v += channels)
        {
            *p++ = (unsigned char)v[2];
            *p++ = (unsigned char)v[1];
            *p++ = (unsigned char)v[0];
            if (alpha)
                *p++ = (unsigned char)v[3];
        }
        file->WriteBytes(row.data(), row.size());
        if (file->fail())
            Fail(kWriteName, "Error writing to BMP file");
    }
}

} // namespace Bmp

} // namespace qel_base
