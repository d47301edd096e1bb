// Targa reader and writer.
#include "base/image/targa.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/metadata.h"
#include "base/image/readersupport.h"
#include "base/safemath.h"

namespace qel_base
{

namespace Targa
{

namespace
{

// Converts between Targa files and images. Read checks the 18-byte header, loads a colour map if
// there is one, makes sure the stream can hold the claimed pixels before creating the image, and
// then stores plain or run-length pixels through two shared lambdas. Write emits the header,
// encodes and optionally packs one row at a time, and ends with an extension area and a footer
// that holds the extension's offset. Both directions rely on the little-endian helpers and on
// blue, green, red, alpha byte order, and report file errors through Fail.
const char* const kReadName = "qel_base::Targa::Read";
const char* const kWriteName = "qel_base::Targa::Write";

// Being marked as not returning lets callers carry on after a check without an else branch.
[[noreturn]] void Fail(const char* function, const char* message)
{
    throw QEL_EXCEPTION(function, ErrFileAccess, message);
}

inline unsigned LE16(const unsigned char* p)
{
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

inline void PutLE16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

// The low half goes first, so 0x01020304 is stored as 04 03 02 01.
inline void PutLE32(unsigned char* p, std::uint32_t v)
{
    PutLE16(p, v & 0xFFFF);
    PutLE16(p + 2, v >> 16);
}

/// Reads `count` bytes one at a time; false at the end of the file.
bool ReadChars(IStream* file, unsigned char* out, unsigned count)
{
    // On a short read the bytes fetched so far stay in `out`; callers here give up instead of
    // using them.
    for (unsigned i = 0; i < count; ++i)
    {
        const int c = file->GetChar();
        if (c < 0)
            return false;
        out[i] = (unsigned char)c;
    }
    return true;
}

/// Refuses a header whose pixels cannot all be in the rest of the file,
/// before any pixel storage is made for them: a plain file needs every
/// pixel's bytes, a run-length file at least one packet of at most 128
/// pixels per 128 pixels. A stream whose size cannot be learnt is not
/// checked here; its reads fail at the end instead.
void CheckPixelDataFits(IStream* file, std::uint64_t pixels, unsigned bytesPerPixel, bool rle)
{
    if (pixels == 0)
        return;
    if (file->fail()) // nothing more can be read
        Fail(kReadName, "Cannot read data from targa image");
    const std::int64_t here = file->Tell();
    if (here < 0)
        return;
    file->Seek(0, 2);
    const std::int64_t end = file->Tell();
    // The position must be put back, because the pixel data is read from here next.
    file->Seek(here, 0);
    if (file->fail() || end < here)
        Fail(kReadName, "Cannot read data from targa image");
    const std::uint64_t available = std::uint64_t(end - here);
    // This is a lower bound, not the exact size. For 300 run-length pixels of 3 bytes, (300 + 127)
    // / 128 gives 3 packets of 1 + 3 bytes, so at least 12 bytes must remain; the plain form needs
    // 900. The 64-bit arithmetic cannot overflow with 16-bit dimensions.
    const std::uint64_t needed =
        rle ? ((pixels + 127) / 128) * (1 + std::uint64_t(bytesPerPixel)) : pixels * bytesPerPixel;
    if (needed > available)
        Fail(kReadName, "Cannot read data from targa image");
}

} // namespace

// `bytes` must hold as many bytes as the depth needs: one for 8 bits, two for 15 or 16, three for
// 24, four for 32. Other depths throw, and the colour map loop in Read relies on that to refuse
// odd entry sizes.
Pixel ConvertColor(unsigned bits, const unsigned char* bytes)
{
    Pixel p;
    switch (bits)
    {
    case 8:
        p.blue = p.green = p.red = bytes[0];
        p.alpha = 255;
        break;
    case 15:
    case 16:
    {
        // Five bits per colour are shifted up by three, so a full channel of 31 becomes 248. The
        // word 0x7C00 gives red 248 with green and blue 0. The top bit decides alpha only at 16
        // bits; at 15 bits the pixel is opaque.
        const unsigned w = LE16(bytes);
        p.blue = (w & 0x1F) << 3;
        p.green = ((w >> 5) & 0x1F) << 3;
        p.red = ((w >> 10) & 0x1F) << 3;
        p.alpha = (bits == 15 || (w & 0x8000) != 0) ? 255 : 0;
        break;
    }
    case 24:
        p.blue = bytes[0];
        p.green = bytes[1];
        p.red = bytes[2];
        p.alpha = 255;
        break;
    case 32:
        p.blue = bytes[0];
        p.green = bytes[1];
        p.red = bytes[2];
        p.alpha = bytes[3];
        break;
    default:
        throw QEL_EXCEPTION("qel_base::Targa::ConvertColor", ErrInvalidParameter, "Bad pixelsize in targa color");
    }
    return p;
}

// Only the colours go through the gamma curve; alpha is merely scaled to the range 0 to 1.
Image::MapEntryRGBA ConvertColor(unsigned bits, const unsigned char* bytes, const SharedGammaCurve& gamma)
{
    const Pixel p = ConvertColor(bits, bytes);
    return Image::MapEntryRGBA(GammaCurve::DecodeValue(gamma, float(p.red / 255.0)),
                               GammaCurve::DecodeValue(gamma, float(p.green / 255.0)),
                               GammaCurve::DecodeValue(gamma, float(p.blue / 255.0)), float(p.alpha / 255.0));
}

// Appends to the row without clearing it, in the byte order that ConvertColor reads back. Each
// component is cut to its low byte, so values must already lie within 0 to 255.
void AppendPixel(std::vector<unsigned char>& row, const Pixel& pixel, bool noAlpha)
{
    row.push_back((unsigned char)pixel.blue);
    row.push_back((unsigned char)pixel.green);
    row.push_back((unsigned char)pixel.red);
    if (!noAlpha)
        row.push_back((unsigned char)pixel.alpha);
}

// ---- reading -------------------------------------------------------------------

Image* Read(IStream* file, ImageReadOptions& options)
{
    SharedGammaCurve curve = AssumedSRGBReadCurve(options);
    const bool premultiplied = options.premultiplyGiven ? options.premultiplied : false;

    unsigned char header[18];
    file->ReadBytes(header, sizeof(header));
    if (file->fail())
        Fail(kReadName, "Cannot read targa file header");

    const unsigned idLength = header[0];
    const unsigned imageType = header[2];
    const unsigned mapLength = LE16(header + 5);
    const unsigned mapEntryBits = header[7];
    const unsigned width = LE16(header + 12);
    const unsigned height = LE16(header + 14);
    const unsigned bits = header[16];
    // Bit 0x20 marks a file that starts with the top row; without it the first row in the file is
    // the bottom one.
    const bool topFirst = (header[17] & 0x20) != 0;

    if (imageType != 1 && imageType != 2 && imageType != 3 && imageType != 9 && imageType != 10 && imageType != 11)
        Fail(kReadName, "Unsupported file type in targa image");
    // The types accepted above leave 9, 10 and 11 as the run-length ones.
    const bool rle = imageType >= 9;
    if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        Fail(kReadName, "Unsupported pixel size in targa image");
    if (mapLength > 256)
        Fail(kReadName, "Unsupported color map length in targa image");
    if (idLength != 0)
    {
        // The length comes from a single header byte, so 255 is its largest value and the buffer
        // always suffices. The text is read only to move the stream past it.
        unsigned char id[256];
        file->ReadBytes(id, idLength);
        if (file->fail())
            Fail(kReadName, "Cannot read from targa image");
    }

    // Rounds up to whole bytes, so 15-bit pixels take two.
    const unsigned bytesPerPixel = (bits + 7) / 8;
    std::unique_ptr<Image> image;
    const bool indexed = mapLength != 0;
    try
    {
        if (indexed)
        {
            // An index is stored as one byte, which is also why a map of more than 256 entries is
            // refused above.
            if (bits != 8)
                Fail(kReadName, "Unsupported color map bit depth in targa image");
            std::vector<Image::MapEntryRGBA> map;
            map.reserve(mapLength);
            const unsigned entryBytes = (mapEntryBits + 7) / 8;
            for (unsigned i = 0; i < mapLength; ++i)
            {
                unsigned char entry[4] = {0, 0, 0, 0};
                // Entries wider than four bytes would overrun the buffer. ConvertColor throws for
                // such sizes, so the read below is not reached.
                if (entryBytes > sizeof(entry))
                    ConvertColor(mapEntryBits, entry); // refuses the entry size
                if (!ReadChars(file, entry, entryBytes))
                    Fail(kReadName, "Cannot read color map from targa image");
                map.push_back(ConvertColor(mapEntryBits, entry, curve));
            }
            // With a map the file stores one index byte per pixel, whatever the width of the map
            // entries. Both checks must stay ahead of Image::Create, so that a false header cannot
            // cause a large allocation.
            CheckPixelDataFits(file, std::uint64_t(width) * height, 1, rle);
            ImageReaderSupport::CheckPixelCount(kReadName, "Targa", width, height);
            const Image::PixelFormat format =
                options.pixelFormat != 0 ? Image::PixelFormat(options.pixelFormat) : Image::ColourMap;
            image.reset(Image::Create(width, height, format, map));
        }
        else
        {
            const bool alpha = bits == 16 || bits == 32;
            // A missing curve counts as linear, and the default layout then is a plain one instead
            // of a nonlinear one. A format requested in the options replaces this choice.
            const bool linear = !curve || curve->IsNeutral();
            Image::PixelFormat format =
                alpha ? (linear ? Image::RGBA8 : Image::NonlinearRGBA8) : (linear ? Image::RGB8 : Image::NonlinearRGB8);
            if (options.pixelFormat != 0)
                format = Image::PixelFormat(options.pixelFormat);
            CheckPixelDataFits(file, std::uint64_t(width) * height, bytesPerPixel, rle);
            ImageReaderSupport::CheckPixelCount(kReadName, "Targa", width, height);
            image.reset(Image::Create(width, height, format));
            // The curve is only offered to the image, and the result is not looked at; storeValue
            // passes the curve along with each pixel in any case.
            if (!image->IsColourMapped() && curve)
                image->TryAdoptGammaCurve(curve, 255);
        }
    }
    catch (const std::bad_alloc&)
    {
        // Only running out of memory is translated here; the refusals thrown by Fail have their
        // own message.
        throw QEL_EXCEPTION(kReadName, ErrOutOfMemory, "Insufficient memory to allocate intermediate image storage.");
    }
    image->SetPremultiplied(premultiplied);

    // Reads one pixel value (an index or the colour bytes).
    unsigned char value[4];
    // Leaves the bytes in `value`, where storeValue picks them up. The index check here keeps an
    // index beyond the map from reaching the image.
    auto readValue = [&]()
    {
        if (!ReadChars(file, value, indexed ? 1 : bytesPerPixel))
            Fail(kReadName, "Cannot read data from targa image");
        if (indexed && value[0] >= mapLength)
            Fail(kReadName, "Invalid color map index in targa image");
    };
    auto storeValue = [&](unsigned x, unsigned fileRow)
    {
        // In a file of 4 rows stored bottom first, file row 0 lands in image row 3 and file row 3
        // in image row 0.
        const unsigned y = topFirst ? fileRow : height - 1 - fileRow;
        if (indexed)
            image->SetColourMapIndex(x, y, value[0]);
        else
        {
            const Pixel p = ConvertColor(bits, value);
            StoreEncodedRGBA(image.get(), x, y, curve, 255, p.red, p.green, p.blue, p.alpha, premultiplied);
        }
    };

    if (!rle)
    {
        for (unsigned row = 0; row < height; ++row)
            for (unsigned x = 0; x < width; ++x)
            {
                readValue();
                storeValue(x, row);
            }
    }
    else
    {
        unsigned x = 0, row = 0;
        // Without the width test an image of zero width would never finish a row, since x is
        // compared with the width only after it has been incremented.
        while (row < height && width > 0)
        {
            const int h = file->GetChar();
            if (h < 0)
                Fail(kReadName, "Cannot read data from targa image");
            // The low seven bits hold the count less one and the top bit marks a run: 0x83 repeats
            // one value four times, while 0x03 is followed by four separate values.
            const unsigned n = unsigned(h & 0x7F) + 1;
            const bool run = (h & 0x80) != 0;
            // A run has a single value, read once here and then stored n times from the same
            // buffer.
            if (run)
                readValue();
            // Packets may cross row ends, so x and row advance per pixel. The row test drops
            // whatever a last packet claims beyond the image.
            for (unsigned i = 0; i < n && row < height; ++i)
            {
                if (!run)
                    readValue();
                storeValue(x, row);
                if (++x == width)
                {
                    x = 0;
                    ++row;
                }
            }
        }
    }
    // Until this point the unique_ptr frees the image if a read fails; now the caller takes it
    // over.
    return image.release();
}

// ---- writing -------------------------------------------------------------------

namespace
{

/// Cuts a text to `size` - 1 characters and stores it zero-terminated.
void PutText(unsigned char* field, std::size_t size, const std::string& text)
{
    // `size` must be at least 1, as the terminator needs a place. An 81-byte field thus keeps at
    // most 80 characters.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

} // namespace

void Write(OStream* file, const Image* image, const ImageWriteOptions& options)
{
    // Without a file gamma the output is encoded as sRGB.
    const SharedGammaCurve encoding =
        options.fileGamma ? options.fileGamma : SharedGammaCurve(SRGBGammaCurve::Instance());
    const SharedGammaCurve curve = TranscodingGammaCurve::Make(options.sceneGamma, encoding);
    const bool premul = options.premultiplyGiven ? options.premultiplied : false;
    NoDither noDither;
    DitherHandler& dither = options.dither ? *options.dither : static_cast<DitherHandler&>(noDither);
    const Metadata meta;

    const unsigned width = image->GetWidth();
    const unsigned height = image->GetHeight();
    // The header has 16 bits for each dimension; a larger image would get a
    // header that disagrees with its pixel data.
    if (width > 65535 || height > 65535)
        Fail(kWriteName, "Image too large for targa file");
    const bool alpha = options.outputAlpha;
    const bool rle = options.compression != 0;

    unsigned char header[18];
    std::memset(header, 0, sizeof(header));
    header[2] = rle ? 10 : 2;
    PutLE16(header + 12, width);
    PutLE16(header + 14, height);
    header[16] = alpha ? 32 : 24;
    // 0x20 declares the top row first, matching the loop below; the 8 added with alpha gives the
    // number of alpha bits.
    header[17] = alpha ? 0x28 : 0x20;
    file->WriteBytes(header, sizeof(header));
    if (file->fail())
        Fail(kWriteName, "header write failed for targa file");

    std::vector<Pixel> pixels(width);
    std::vector<unsigned char> bytes;
    // Enough for a plain row as well as for the longest raw packet with its count byte.
    bytes.reserve(std::size_t(width) * 4 + 1);
    RowEncoder encoder(image, curve, 255, dither, premul);
    std::vector<unsigned> values(std::size_t(width) * 4);
    for (unsigned y = 0; y < height; ++y)
    {
        // Each pixel is fetched once, in row order, as the dither handler
        // requires.
        encoder.FetchRGBA(y, values.data());
        for (unsigned x = 0; x < width; ++x)
        {
            Pixel& p = pixels[x];
            const unsigned* v = &values[4 * std::size_t(x)];
            p.red = v[0];
            p.green = v[1];
            p.blue = v[2];
            p.alpha = v[3];
        }
        if (!rle)
        {
            bytes.clear();
            for (unsigned x = 0; x < width; ++x)
                AppendPixel(bytes, pixels[x], !alpha);
            file->WriteBytes(bytes.data(), bytes.size());
            if (file->fail())
                Fail(kWriteName, "row write failed for targa file");
            continue;
        }
        // Each pass writes one packet and moves x past its pixels. Packets are built within a row
        // and never cross into the next. The pixels A A B C C become a run of two (0x81 A), a raw
        // packet of one (0x00 B) and another run of two (0x81 C).
        for (unsigned x = 0; x < width;)
        {
            Pixel current = pixels[x];
            unsigned n = 1;
            bool run = true;
            for (;;)
            {
                // Past the row's end the candidate equals the current pixel, which extends a run
                // by one too many or closes a raw packet one pixel early. That last pixel then
                // gets a packet of its own.
                const Pixel candidate = x + n < width ? pixels[x + n] : current;
                if (candidate == current)
                {
                    if (!run)
                    {
                        --n; // the equal pair starts the next packet
                        break;
                    }
                    ++n;
                }
                else
                {
                    // A run of two or more ends at the first different pixel. A single pixel turns
                    // into the start of a raw packet instead.
                    if (run && n > 1)
                        break;
                    run = false;
                    current = candidate;
                    ++n;
                }
                // A packet holds at most 128 pixels, because its count less one has only seven
                // bits.
                if (n >= 128 || x + n > width)
                    break;
            }
            // Takes back the extra pixel that a run counts at the end of the row. With two pixels
            // left, n reaches 3 and is cut to 2.
            if (n > width - x)
                n = width - x;
            bytes.clear();
            if (run)
            {
                bytes.push_back((unsigned char)(0x80 | (n - 1)));
                AppendPixel(bytes, pixels[x], !alpha);
            }
            else
            {
                bytes.push_back((unsigned char)(n - 1));
                for (unsigned i = 0; i < n; ++i)
                    AppendPixel(bytes, pixels[x + i], !alpha);
            }
            file->WriteBytes(bytes.data(), bytes.size());
            if (file->fail())
                Fail(kWriteName, "write failed for targa file");
            x += n;
        }
    }

    // Taken before the extension is written, since the footer has to point at its first byte.
    const std::int64_t extensionOffset = file->Tell();

    unsigned char ext[495];
    std::memset(ext, 0, sizeof(ext));
    PutLE16(ext, 495);
    // The four comment fields of 81 bytes lie back to back, and the last one ends at 367, where
    // the date begins.
    const unsigned commentOffsets[4] = {43, 124, 205, 286};
    for (int i = 0; i < 4; ++i)
        PutText(ext + commentOffsets[i], 81, meta.CommentText(i + 1));
    PutLE16(ext + 367, unsigned(meta.GetMonth()));
    PutLE16(ext + 369, unsigned(meta.GetDay()));
    PutLE16(ext + 371, unsigned(meta.GetYear()));
    PutLE16(ext + 373, unsigned(meta.GetHour()));
    PutLE16(ext + 375, unsigned(meta.GetMinute()));
    PutLE16(ext + 377, unsigned(meta.GetSecond()));
    PutText(ext + 426, 41, meta.SoftwareText());
    PutLE16(ext + 467, 0);
    ext[469] = 0x20;
    // The gamma is stored as a fraction over 6553. A gamma of 1 gives 6553 / 6553, and 10 gives
    // 65530, which still fits 16 bits.
    PutLE16(ext + 478, SaturatingCast<std::uint16_t>(double(curve->GetApproximateGamma()) * 6553.0));
    PutLE16(ext + 480, 6553);
    PutLE32(ext + 490, 18);
    // Tells a reader how to treat alpha: 4 for premultiplied colours, 3 for ordinary alpha, 0 when
    // the file has none.
    ext[494] = alpha ? (premul ? 4 : 3) : 0;
    file->WriteBytes(ext, sizeof(ext));
    if (file->fail())
        Fail(kWriteName, "extension area write failed for targa file");

    unsigned char footer[26];
    std::memset(footer, 0, sizeof(footer));
    // A stream that cannot report its position yields offset 0, so the footer then points at no
    // extension area.
    PutLE32(footer, std::uint32_t(extensionOffset < 0 ? 0 : extensionOffset));
    // Copies the 17 visible characters; the zero byte that must follow them is the footer's last
    // and comes from the memset.
    std::memcpy(footer + 8, "TRUEVISION-XFILE.", 17);
    file->WriteBytes(footer, sizeof(footer));
    if (file->fail())
        Fail(kWriteName, "footer write failed for targa file");
}

} // namespace Targa

} // namespace qel_base
