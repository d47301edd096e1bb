// GIF and POT reader: header, global colour table, extension blocks and the
// image descriptor; the pixel data goes to the LZW decoder.
#include "base/image/gif.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/readersupport.h"

namespace qel_base
{

namespace Gif
{

namespace
{

const char* const kReadName = "qel_base::Gif::Read";

// Each check below leaves through this exception, so the code after a check can rely on the
// condition having held.
[[noreturn]] void Fail(const char* message)
{
    throw QEL_EXCEPTION(kReadName, ErrFileAccess, message);
}

// The low byte comes first: bytes 0x40, 0x01 give 64 + 256 = 320.
inline unsigned LE16(const unsigned char* p)
{
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

/// Skips data sub-blocks up to and including the terminator (or the end of
/// the file, which the next read reports).
void SkipSubBlocks(IStream* file)
{
    unsigned char block[255];
    // A size byte is at most 255, so a sub-block fits the buffer. Zero is the terminator and a
    // negative value the end of the file; both end the loop.
    for (int size = file->GetChar(); size > 0; size = file->GetChar())
    {
        file->ReadBytes(block, unsigned(size));
        if (file->fail())
            Fail("Unexpected EOF reading GIF file");
    }
}

} // namespace

// Works strictly forward through the stream and stops after the first image; what follows it stays
// unread. The image is held by a smart pointer until it is returned, so a failure on the way frees
// it.
Image* Read(IStream* file, ImageReadOptions& options, bool isPot)
{
    SharedGammaCurve curve = AssumedSRGBReadCurve(options);

    unsigned char header[13];
    file->ReadBytes(header, sizeof(header));
    if (file->fail())
        Fail("Cannot read GIF file header");
    if (header[0] != 'G' || header[1] != 'I' || header[2] != 'F')
        Fail("File is not in GIF format");
    if (header[3] != '8' || (header[4] != '7' && header[4] != '9') || header[5] < 0x41 || header[5] > 0x7A)
        Fail("Unsupported GIF version");
    const unsigned flags = header[10];
    // The top bit announces a global colour table. It is required because local palettes are
    // refused further down, which leaves no other source of colours.
    if ((flags & 0x80) == 0)
        Fail("Error in GIF color map");

    // The low three bits n stand for 2^(n+1) entries: 0 gives 2, 7 gives 256.
    const unsigned entries = 2u << (flags & 7);
    std::vector<Image::MapEntryRGBA> map;
    map.reserve(entries);
    for (unsigned i = 0; i < entries; ++i)
    {
        unsigned char rgb[3];
        file->ReadBytes(rgb, 3);
        if (file->fail())
            Fail("Cannot read GIF colormap");
        map.push_back(Image::MapEntryRGBA(GammaCurve::DecodeValue(curve, float(rgb[0] / 255.0)),
                                          GammaCurve::DecodeValue(curve, float(rgb[1] / 255.0)),
                                          GammaCurve::DecodeValue(curve, float(rgb[2] / 255.0)), 1.0f));
    }

    std::unique_ptr<Image> image;
    while (!image)
    {
        const int introducer = file->GetChar();
        if (introducer == 0x21) // extension
        {
            const int label = file->GetChar();
            if (label < 0)
                Fail("Unexpected EOF reading GIF file");
            if (label == 0xF9) // graphic control: the transparent colour
            {
                const int size = file->GetChar();
                // A size of 0 is already the terminator, so going on to SkipSubBlocks would eat
                // the start of the next block. At the end of the file the next introducer read
                // fails instead.
                if (size <= 0)
                    continue;
                unsigned char block[255];
                file->ReadBytes(block, unsigned(size));
                if (file->fail())
                    Fail("Unexpected EOF reading GIF file");
                // Bit 0 says that the fourth byte is a transparent index, and the size test
                // ensures that byte was read. An index beyond the table, such as 200 with 128
                // entries, is ignored. The map must change here, before the image is created from
                // it.
                if (size >= 4 && (block[0] & 1) != 0 && block[3] < entries)
                    map[block[3]].alpha = 0.0f;
            }
            SkipSubBlocks(file);
        }
        else if (introducer == 0x2C) // image descriptor
        {
            unsigned char d[9];
            for (unsigned char& b : d)
            {
                const int c = file->GetChar();
                if (c < 0)
                    Fail("Unexpected EOF reading GIF file");
                b = (unsigned char)c;
            }
            // Bytes 0 to 3 hold the image's position, which is not used.
            const unsigned width = LE16(d + 4);
            const unsigned height = LE16(d + 6);
            if ((d[8] & 0x40) != 0)
                Fail("Interlacing in GIF image unsupported");
            if ((d[8] & 0x80) != 0)
                Fail("Image block with local palette in GIF image unsupported");
            if (width == 0 || height == 0)
                Fail("Invalid image size in GIF file");
            // The data may end with the end code at once: the pixels after it
            // keep index 0.
            ImageReaderSupport::CheckPixelCount(kReadName, "GIF", width, height);
            image.reset(Image::Create(width, height, Image::ColourMap, map));
            Decode(file, image.get());
        }
        else if (introducer < 0)
            Fail("Unexpected EOF reading GIF file");
        else
            Fail("Cannot find GIF image data block");
    }

    if (!isPot)
        return image.release();
    const unsigned width = image->GetWidth();
    if ((width & 1) != 0)
        Fail("Invalid width for POT file");
    const unsigned half = width / 2;
    std::unique_ptr<Image> grey(Image::Create(half, image->GetHeight(), Image::Gray16));
    // Indices are combined, not colours, so the palette has no effect. With width 640, pixel 5
    // takes columns 5 and 325: indices 18 and 52 give 18 * 256 + 52 = 4660. The largest result,
    // 65535, still fits 16 bits.
    for (unsigned y = 0; y < image->GetHeight(); ++y)
        for (unsigned x = 0; x < half; ++x)
            grey->SetGray(x, y,
                          unsigned(image->GetColourMapIndex(x, y)) * 256u + image->GetColourMapIndex(x + half, y));
    return grey.release();
}

} // namespace Gif

} // namespace qel_base
