// IFF ILBM reader.
//
// Chunks are read by their sizes: every chunk, interpreted or not, takes
// exactly its size in bytes plus the pad byte that follows an odd size, and
// a chunk that is smaller than the fields the reader takes from it is
// refused. The pixel data must lie inside the BODY chunk; ByteRun1 packets
// are cut at the end of their plane row, and a picture whose rows cannot
// all be in the BODY chunk is refused before the image is made.
#include "base/image/iff.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/readersupport.h"

namespace qel_base
{

namespace Iff
{

namespace
{

const char* const kReadName = "qel_base::Iff::Read";

[[noreturn]] void Fail(const char* message)
{
    throw QEL_EXCEPTION(kReadName, ErrFileAccess, message);
}

constexpr std::uint32_t ChunkId(const char (&id)[5])
{
    return (std::uint32_t((unsigned char)id[0]) << 24) | (std::uint32_t((unsigned char)id[1]) << 16) |
           (std::uint32_t((unsigned char)id[2]) << 8) | std::uint32_t((unsigned char)id[3]);
}

std::uint32_t ReadBE32(IStream* file)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | read_byte(file);
    return v;
}

/// Skips `count` bytes of a chunk the reader does not interpret.
void Skip(IStream* file, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
        if (file->GetChar() < 0)
            Fail("Unexpected EOF while reading IFF file");
}

/// The pad byte that follows a chunk of odd size.
void SkipPad(IStream* file, std::uint32_t size)
{
    if ((size & 1) != 0)
        Skip(file, 1);
}

struct BitMapHeader
{
    bool seen = false;
    unsigned width = 0;
    unsigned height = 0;
    unsigned planes = 0;
    unsigned masking = 0;
    unsigned compression = 0;
};

/// Reads the bytes of the BODY chunk and no further.
class BodyReader
{
public:
    BodyReader(IStream* file, std::uint32_t size) : mFile(file), mLeft(size) {}

    unsigned char Next()
    {
        if (mLeft == 0)
            Fail("IFF BODY chunk ends before the image");
        --mLeft;
        return read_byte(mFile);
    }

    /// One plane row of `size` bytes, plain or ByteRun1-coded. A packet that
    /// reaches past the row is read whole and cut at the row's end.
    void PlaneRow(unsigned char* out, unsigned size, bool compressed)
    {
        if (!compressed)
        {
            for (unsigned i = 0; i < size; ++i)
                out[i] = Next();
            return;
        }
        unsigned filled = 0;
        while (filled < size)
        {
            const unsigned n = Next();
            if (n < 128) // the next n + 1 bytes are copied
            {
                for (unsigned i = 0; i <= n; ++i)
                {
                    const unsigned char b = Next();
                    if (filled < size)
                        out[filled++] = b;
                }
            }
            else if (n > 128) // the next byte repeated 257 - n times
            {
                const unsigned char b = Next();
                for (unsigned i = 0; i < 257 - n && filled < size; ++i)
                    out[filled++] = b;
            }
        }
    }

private:
    IStream* mFile;
    std::uint32_t mLeft;
};

Image* ReadBody(IStream* file, const ImageReadOptions& options, const BitMapHeader& bmhd,
                const std::vector<unsigned char>& cmap, std::uint32_t camg, std::uint32_t size)
{
    if (!bmhd.seen || bmhd.width == 0 || bmhd.height == 0)
        Fail("Invalid IFF file");
    const unsigned planes = bmhd.planes;
    // No plane holds no picture; more than 32 do not fit a pixel value.
    if (planes == 0 || planes > 32)
        Fail("Unsupported number of planes in IFF file");
    const bool ham = (camg & 0x800) != 0;
    const bool trueColour = !ham && planes == 24;
    // A mask plane follows the colour planes of each row.
    const unsigned storedPlanes = planes + (bmhd.masking == 1 ? 1 : 0);
    const unsigned width = bmhd.width;
    const unsigned height = bmhd.height;
    const unsigned planeRow = (width + 15) / 16 * 2;
    const bool compressed = bmhd.compression != 0;
    const unsigned entries = unsigned(cmap.size() / 3);

    // Every plane row takes its bytes, or compressed at least one two-byte
    // packet per 128 bytes.
    const std::uint64_t rowMinimum = std::uint64_t(storedPlanes) * (compressed ? (planeRow + 127) / 128 * 2 : planeRow);
    const std::uint64_t bodyMinimum = rowMinimum * height;
    if (bodyMinimum > size)
        Fail("IFF BODY chunk ends before the image");
    if (!ImageReaderSupport::RestCanHold(file, bodyMinimum))
        Fail("Unexpected EOF while reading IFF file");
    ImageReaderSupport::CheckPixelCount(kReadName, "IFF", width, height);

    Image::PixelFormat format = (ham || trueColour) ? Image::RGB8 : Image::ColourMap;
    if (options.pixelFormat != 0)
        format = Image::PixelFormat(options.pixelFormat);
    std::unique_ptr<Image> image;
    if (ham || trueColour)
        image.reset(Image::Create(width, height, format));
    else
    {
        std::vector<Image::MapEntryRGB> map;
        map.reserve(entries);
        for (unsigned i = 0; i < entries; ++i)
            map.push_back(Image::MapEntryRGB(float(cmap[3 * i] / 255.0), float(cmap[3 * i + 1] / 255.0),
                                             float(cmap[3 * i + 2] / 255.0)));
        image.reset(Image::Create(width, height, format, map));
    }

    std::vector<unsigned char> row;
    try
    {
        row.resize(std::size_t(storedPlanes) * planeRow);
    }
    catch (const std::bad_alloc&)
    {
        ImageReaderSupport::ThrowOutOfMemory(kReadName);
    }

    // HAM colours run on from pixel to pixel and from row to row, starting
    // with the first colour-map entry.
    unsigned red = entries > 0 ? cmap[0] : 0;
    unsigned green = entries > 0 ? cmap[1] : 0;
    unsigned blue = entries > 0 ? cmap[2] : 0;
    const unsigned mappable = entries < 256 ? entries : 256;

    BodyReader body(file, size);
    for (unsigned y = 0; y < height; ++y)
    {
        for (unsigned p = 0; p < storedPlanes; ++p)
            body.PlaneRow(row.data() + std::size_t(p) * planeRow, planeRow, compressed);
        for (unsigned x = 0; x < width; ++x)
        {
            const unsigned byte = x >> 3;
            const unsigned bit = 0x80u >> (x & 7);
            std::uint32_t v = 0;
            for (unsigned k = 0; k < planes; ++k)
                if ((row[std::size_t(k) * planeRow + byte] & bit) != 0)
                    v |= std::uint32_t(1) << k;
            if (trueColour) // planes 0 to 7 red, 8 to 15 green, 16 to 23 blue
                image->SetRGB(x, y, unsigned(v & 0xFF), unsigned((v >> 8) & 0xFF), unsigned((v >> 16) & 0xFF));
            else if (ham)
            {
                const unsigned value = (v & 15) * 17;
                switch (v >> 4)
                {
                case 0:
                    if (v >= entries)
                        Fail("IFF color out of range in image");
                    red = cmap[3 * v];
                    green = cmap[3 * v + 1];
                    blue = cmap[3 * v + 2];
                    break;
                case 1:
                    blue = value;
                    break;
                case 2:
                    red = value;
                    break;
                case 3:
                    green = value;
                    break;
                default:
                    Fail("Invalid data in IFF file");
                }
                image->SetRGB(x, y, red, green, blue);
            }
            else
            {
                if (v >= mappable)
                    Fail("IFF color out of range in image");
                image->SetColourMapIndex(x, y, (unsigned char)v);
            }
        }
    }
    return image.release();
}

} // namespace

unsigned char read_byte(IStream* file)
{
    const int c = file->GetChar();
    if (c < 0)
        throw QEL_EXCEPTION("qel_base::Iff::read_byte", ErrFileAccess, "Unexpected EOF while reading IFF file");
    return (unsigned char)c;
}

Image* Read(IStream* file, ImageReadOptions& options)
{
    BitMapHeader bmhd;
    std::vector<unsigned char> cmap;
    std::uint32_t camg = 0;
    for (;;)
    {
        const std::uint32_t id = ReadBE32(file);
        const std::uint32_t size = ReadBE32(file);
        switch (id)
        {
        case ChunkId("FORM"):
            // A container: the chunks inside follow as the next chunks.
            if (ReadBE32(file) != ChunkId("ILBM"))
                Fail("Expected ILBM while reading IFF file");
            break;
        case ChunkId("BMHD"):
        {
            if (size < 20)
                Fail("Invalid IFF file");
            unsigned char b[20];
            for (unsigned char& c : b)
                c = read_byte(file);
            bmhd.seen = true;
            bmhd.width = (unsigned(b[0]) << 8) | b[1];
            bmhd.height = (unsigned(b[2]) << 8) | b[3];
            bmhd.planes = b[8];
            bmhd.masking = b[9];
            bmhd.compression = b[10];
            Skip(file, size - 20u);
            SkipPad(file, size);
            break;
        }
        case ChunkId("CMAP"):
        {
            const std::uint32_t n = size / 3;
            for (std::uint32_t i = 0; i < 3 * n; ++i)
                cmap.push_back(read_byte(file));
            Skip(file, size - 3 * n);
            SkipPad(file, size);
            break;
        }
        case ChunkId("CAMG"):
            if (size < 4)
                Fail("Invalid IFF file");
            camg = ReadBE32(file);
            Skip(file, size - 4u);
            SkipPad(file, size);
            break;
        case ChunkId("BODY"):
            return ReadBody(file, options, bmhd, cmap, camg, size);
        default:
            Skip(file, size);
            SkipPad(file, size);
            break;
        }
    }
}

} // namespace Iff

} // namespace qel_base
