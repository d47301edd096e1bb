// PGM reader and the header and sample reading shared with the PPM reader.
//
// The header is read line by line: the size on the first line that is not
// empty once comments are removed (the magic's own line counts), the maximum
// on the next. A line that goes on after its numbers (a maximum on the size
// line, samples on the maximum line) is refused rather than read out of
// step. Numbers are parsed with overflow checks, samples above the maximum
// are refused, and a header whose samples cannot all be in the rest of the
// file is refused before the image is made.
#include "base/image/pgm.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/readersupport.h"

namespace qel_base
{

namespace Pgm
{

namespace
{

/// The messages of one of the two formats.
struct Texts
{
    const char* function;
    char magic[2]; // the text and the binary form
    const char* header;
    const char* notFormat;
    const char* size;
    const char* invalidSize;
    const char* depth;
    const char* colours;
    const char* eof;
    const char* layout;
    const char* aboveMaximum;
};

const Texts kPpmTexts = {"qel_base::Ppm::Read",
                         {'3', '6'},
                         "Cannot read header of PPM image",
                         "File is not in PPM format",
                         "Cannot read width and height from PPM image",
                         "Invalid width or height read from PPM image",
                         "Cannot read color depth from PPM image",
                         "Unsupported number of colors in PPM image",
                         "Unexpected EOF in PPM file",
                         "Unsupported header layout in PPM image",
                         "Sample value above the maximum in PPM image"};

const Texts kPgmTexts = {"qel_base::Pgm::Read",
                         {'2', '5'},
                         "Cannot read header of PGM image",
                         "File is not in PGM format",
                         "Cannot read width and height from PGM image",
                         "Invalid width or height read from PGM image",
                         "Cannot read color depth from PGM image",
                         "Unsupported number of colors in PGM image",
                         "Unexpected EOF in PGM file",
                         "Unsupported header layout in PGM image",
                         "Sample value above the maximum in PGM image"};

[[noreturn]] void Fail(const char* function, const char* message)
{
    throw QEL_EXCEPTION(function, ErrFileAccess, message);
}

inline bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

const std::size_t kLineSize = 1024;

/// The next header line that is not empty once its comment is removed;
/// false when the stream ends first.
bool ReadHeaderLine(IStream* file, char* line)
{
    for (;;)
    {
        if (!ImageReaderSupport::ReadTextLine(file, line, kLineSize))
            return false;
        if (char* hash = std::strchr(line, '#'))
            *hash = '\0';
        for (const char* p = line; *p != '\0'; ++p)
            if (!IsSpace((unsigned char)*p))
                return true;
    }
}

inline const char* SkipSpace(const char* p)
{
    while (*p != '\0' && IsSpace((unsigned char)*p))
        ++p;
    return p;
}

/// Parses optional white space and an optionally signed decimal number,
/// saturating at `cap`; null when there are no digits.
const char* ParseNumber(const char* p, std::int64_t cap, std::int64_t& value)
{
    p = SkipSpace(p);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!IsDigit((unsigned char)*p))
        return nullptr;
    std::int64_t v = 0;
    for (; IsDigit((unsigned char)*p); ++p)
    {
        v = v * 10 + (*p - '0');
        if (v > cap)
            v = cap;
    }
    value = negative ? -v : v;
    return p;
}

} // namespace

unsigned Read_ASCII_File_Number(IStream* file)
{
    int c;
    do
        c = file->GetChar();
    while (IsSpace(c));
    if (!IsDigit(c))
        Fail("qel_base::Pgm::Read_ASCII_File_Number", "Invalid data in PGM/PPM file");
    std::uint64_t value = 0;
    for (; IsDigit(c); c = file->GetChar())
    {
        value = value * 10 + unsigned(c - '0');
        if (value > 0xFFFFFFFFu)
            value = 0xFFFFFFFFu;
    }
    if (c >= 0 && !IsSpace(c))
        Fail("qel_base::Pgm::Read_ASCII_File_Number", "Invalid data in PGM/PPM file");
    return unsigned(value);
}

Image* ReadPortableMap(IStream* file, ImageReadOptions& options, bool colour)
{
    const Texts& t = colour ? kPpmTexts : kPgmTexts;

    SharedGammaCurve curve;
    if (options.adjustGamma && options.assumedFileGamma)
        curve = TranscodingGammaCurve::Make(options.sceneGamma, options.assumedFileGamma);

    char magic[2];
    file->ReadBytes(magic, 2);
    if (file->fail())
        Fail(t.function, t.header);
    if (magic[0] != 'P' || (magic[1] != t.magic[0] && magic[1] != t.magic[1]))
        Fail(t.function, t.notFormat);
    const bool text = magic[1] == t.magic[0];

    // Width and height. Values beyond the signed 32-bit range are refused
    // with the others that cannot be a size.
    char line[kLineSize];
    if (!ReadHeaderLine(file, line))
        Fail(t.function, t.size);
    std::int64_t w = 0, h = 0;
    const std::int64_t sizeCap = std::int64_t(1) << 40;
    const char* p = ParseNumber(line, sizeCap, w);
    if (p != nullptr)
        p = ParseNumber(p, sizeCap, h);
    if (p == nullptr)
        Fail(t.function, t.size);
    if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        Fail(t.function, t.invalidSize);
    if (*SkipSpace(p) != '\0')
        Fail(t.function, t.layout);

    // The maximum, alone on a later line.
    if (!ReadHeaderLine(file, line))
        Fail(t.function, t.depth);
    p = SkipSpace(line);
    if (*p == '-')
        Fail(t.function, t.colours);
    if (*p == '+')
        ++p;
    if (!IsDigit((unsigned char)*p))
        Fail(t.function, t.depth);
    std::int64_t maximum = 0;
    p = ParseNumber(p, 1000000, maximum);
    if (maximum < 1 || maximum > 65535)
        Fail(t.function, t.colours);
    if (*SkipSpace(p) != '\0')
        Fail(t.function, t.layout);

    const unsigned width = unsigned(w);
    const unsigned height = unsigned(h);
    const unsigned channels = colour ? 3 : 1;
    const bool sixteen = maximum > 255;
    const unsigned storageMax = sixteen ? 65535 : 255;
    const unsigned sampleBytes = sixteen ? 2 : 1;

    // Binary samples take one or two bytes each; text samples at least a
    // digit and a separator (none after the last).
    const std::uint64_t pixels = std::uint64_t(width) * height;
    const std::int64_t rest = ImageReaderSupport::RemainingBytes(file);
    if (rest >= 0)
    {
        const std::uint64_t available = std::uint64_t(rest);
        if (text ? pixels > (available + 1) / 2 / channels : pixels > available / (channels * sampleBytes))
            Fail(t.function, text ? "Invalid data in PGM/PPM file" : t.eof);
    }
    ImageReaderSupport::CheckPixelCount(t.function, colour ? "PPM" : "PGM", width, height);

    // The file's values are kept; a maximum other than the storage maximum
    // becomes a scale of the curve, so that a stored v decodes as v / maximum.
    if (unsigned(maximum) != storageMax)
        curve = ScaledGammaCurve::MakeInverse(curve, float(storageMax) / float(maximum));

    Image::PixelFormat format;
    const bool linear = !curve || curve->IsNeutral();
    if (colour)
        format =
            linear ? (sixteen ? Image::RGB16 : Image::RGB8) : (sixteen ? Image::NonlinearRGB16 : Image::NonlinearRGB8);
    else
        format = linear ? (sixteen ? Image::Gray16 : Image::Gray8)
                        : (sixteen ? Image::NonlinearGray16 : Image::NonlinearGray8);
    if (options.pixelFormat != 0)
        format = Image::PixelFormat(options.pixelFormat);
    std::unique_ptr<Image> image(Image::Create(width, height, format));
    if (!image->IsColourMapped() && curve)
        image->TryAdoptGammaCurve(curve, storageMax);

    const unsigned max = unsigned(maximum);
    auto checked = [&](unsigned v)
    {
        if (v > max)
            Fail(t.function, t.aboveMaximum);
        return v;
    };
    auto store = [&](unsigned x, unsigned y, const unsigned* v)
    {
        if (colour)
            StoreEncodedRGB(image.get(), x, y, curve, storageMax, v[0], v[1], v[2]);
        else
            StoreEncodedGray(image.get(), x, y, curve, storageMax, v[0]);
    };

    if (text)
    {
        unsigned v[3];
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
            {
                for (unsigned c = 0; c < channels; ++c)
                    v[c] = checked(Read_ASCII_File_Number(file));
                store(x, y, v);
            }
        return image.release();
    }

    std::vector<unsigned char> row;
    try
    {
        row.resize(std::size_t(width) * channels * sampleBytes);
    }
    catch (const std::bad_alloc&)
    {
        ImageReaderSupport::ThrowOutOfMemory(t.function);
    }
    for (unsigned y = 0; y < height; ++y)
    {
        file->ReadBytes(row.data(), row.size());
        if (file->fail())
            Fail(t.function, t.eof);
        const unsigned char* q = row.data();
        unsigned v[3];
        for (unsigned x = 0; x < width; ++x)
        {
            for (unsigned c = 0; c < channels; ++c, q += sampleBytes)
                v[c] = checked(sixteen ? (unsigned(q[0]) << 8) | q[1] : q[0]);
            store(x, y, v);
        }
    }
    return image.release();
}

Image* Read(IStream* file, ImageReadOptions& options)
{
    return ReadPortableMap(file, options, false);
}

} // namespace Pgm

} // namespace qel_base
