// Radiance HDR reader and writer.
//
// The reader takes the resolution line's two numbers as height and width
// (the axis letters are not examined) and reads each scanline in whichever
// encoding it finds: run-length ("new"), flat, or old-style runs. Every run
// must stay inside its scanline, an old-style run needs a pixel before it,
// and a scanline that ends early is a truncated file.
#include "base/image/hdr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/metadata.h"
#include "base/image/readersupport.h"

namespace qel_base
{

namespace HDR
{

namespace
{

const char* const kReadName = "qel_base::HDR::Read";
const char* const kOldLineName = "qel_base::HDR::ReadOldLine";
const char* const kWriteName = "qel_base::HDR::Write";

// Control never comes back from here, so callers use a value right after its check without an else
// branch.
[[noreturn]] void Fail(const char* function, const char* message)
{
    throw QEL_EXCEPTION(function, ErrFileAccess, message);
}

// Widths outside this range are read and written without run-length packets. The upper limit is
// the largest width whose high byte stays below 128: 127 * 256 + 255 = 32767.
const unsigned kMinRunLengthWidth = 8;
const unsigned kMaxRunLengthWidth = 32767;

inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// One axis of the resolution line: one or two characters of "+-XY".
bool ParseAxis(const char*& p)
{
    // On success p is left just past the axis characters: for "-Y 480" it ends at the space. White
    // space is not skipped here, so the caller has to do it.
    unsigned n = 0;
    while (n < 2 && (*p == '+' || *p == '-' || *p == 'X' || *p == 'Y'))
    {
        ++p;
        ++n;
    }
    return n > 0;
}

/// A decimal number after optional white space, at most 2^31 - 1.
bool ParseSize(const char*& p, unsigned& value)
{
    while (IsSpace(*p))
        ++p;
    if (*p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    // The limit is tested after every digit, so v is at most 2^31 - 1 before the next
    // multiplication and the 64-bit sum cannot overflow, however many digits follow.
    std::uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        v = v * 10 + unsigned(*p - '0');
        if (v > 0x7FFFFFFFu)
            return false;
    }
    value = unsigned(v);
    return true;
}

/// "-Y height +X width" and its variants: two axes, each with a number.
bool ParseResolution(const char* line, unsigned& height, unsigned& width)
{
    // "-Y 480 +X 640" gives height 480 and width 640. The first number is the height whichever
    // letter stands before it, and text after the second number is ignored.
    const char* p = line;
    if (!ParseAxis(p) || !ParseSize(p, height))
        return false;
    while (IsSpace(*p))
        ++p;
    return ParseAxis(p) && ParseSize(p, width);
}

inline int ReadByte(IStream* file)
{
    // The result stays an int so that a negative value, the end of the data, remains distinct from
    // byte 255. Callers must test it before narrowing.
    return file->GetChar();
}

/// A run-length scanline: the four components one after the other, each as
/// literal and run packets.
void ReadRunLengthLine(unsigned char* scanline, unsigned width, IStream* file)
{
    // The file holds all of one component before the next, while the scanline keeps the four bytes
    // of a pixel together. Hence the index pos * 4 + component.
    for (unsigned component = 0; component < 4; ++component)
    {
        unsigned pos = 0;
        while (pos < width)
        {
            // A count byte of 0 is an empty literal packet: pos does not move and the loop reads
            // the next count byte.
            const int n = ReadByte(file);
            if (n < 0)
                Fail(kReadName, "Invalid HDR file (unexpected EOF)");
            // 131 is a run of 131 - 128 = 3 equal bytes, while 128 itself is still a literal
            // packet of 128 bytes.
            if (n > 128)
            {
                const unsigned count = unsigned(n) - 128;
                const int value = ReadByte(file);
                if (value < 0)
                    Fail(kReadName, "Invalid HDR file (unexpected EOF)");
                // pos is below width here, so the subtraction cannot wrap, and testing before the
                // loop keeps the writes inside the scanline.
                if (count > width - pos)
                    Fail(kReadName, "Invalid HDR file (run past the end of a scanline)");
                for (unsigned i = 0; i < count; ++i, ++pos)
                    scanline[std::size_t(pos) * 4 + component] = (unsigned char)value;
            }
            else
            {
                const unsigned count = unsigned(n);
                if (count > width - pos)
                    Fail(kReadName, "Invalid HDR file (run past the end of a scanline)");
                for (unsigned i = 0; i < count; ++i, ++pos)
                {
                    const int value = ReadByte(file);
                    if (value < 0)
                        Fail(kReadName, "Invalid HDR file (unexpected EOF)");
                    scanline[std::size_t(pos) * 4 + component] = (unsigned char)value;
                }
            }
        }
    }
}

/// Appends one component of a run-length scanline as packets: runs of four
/// or more equal bytes (at most 127), short runs of two or three equal bytes
/// that stand alone before a run or the row's end, and literal packets of at
/// most 128 bytes.
void AppendComponent(std::vector<unsigned char>& out, const unsigned char* scanline, unsigned width, unsigned component)
{
    auto at = [&](unsigned i) { return scanline[std::size_t(i) * 4 + component]; };
    unsigned x = 0;
    while (x < width)
    {
        // b moves over stretches of fewer than four equal bytes until it stands on a run worth its
        // own packet or at the row's end. The bytes from x to b then go out first, followed by the
        // run.
        unsigned b = x;
        unsigned count = 0;
        while (b < width)
        {
            count = 1;
            // The cap of 127 keeps 128 + count within a byte. 300 equal bytes become runs of 127,
            // 127 and 46, with count bytes 255, 255 and 174.
            while (count < 127 && b + count < width && at(b + count) == at(b))
                ++count;
            if (count >= 4)
                break;
            b += count;
        }
        // Two or three equal bytes cost two bytes as a run but three or four as a literal. 7 7 9 9
        // 9 9 9 is written as 130 7 133 9. Setting x to b makes the literal loop below do nothing.
        if (b - x == 2 || b - x == 3)
        {
            bool same = true;
            for (unsigned i = x + 1; i < b; ++i)
                same = same && at(i) == at(x);
            if (same)
            {
                out.push_back((unsigned char)(128 + (b - x)));
                out.push_back(at(x));
                x = b;
            }
        }
        while (x < b)
        {
            // 300 bytes without a long run become literals of 128, 128 and 44, since a larger
            // count byte would be read as a run.
            const unsigned n = b - x > 128 ? 128 : b - x;
            out.push_back((unsigned char)n);
            for (unsigned i = 0; i < n; ++i)
                out.push_back(at(x++));
        }
        if (b < width && count >= 4)
        {
            out.push_back((unsigned char)(128 + count));
            out.push_back(at(b));
            x = b + count;
        }
    }
}

} // namespace

// ---- pixels --------------------------------------------------------------------

unsigned ComputeRGBEExponent(float value, float& scale)
{
    int e;
    // value must not be zero, because it is a divisor below. frexp gives value = m * 2^e with m
    // from 0.5 up to 1, so 1.0 gives m = 0.5, e = 1, exponent 129 and scale 128.
    double m = std::frexp(double(value), &e);
    int exponent = e + 128;
    if (exponent < 0 || exponent > 255)
    {
        exponent = exponent < 0 ? 0 : 255;
        // Moving the excess power of two into m keeps scale in step with the clamped exponent. For
        // the largest float, e is 128 and the exponent drops from 256 to 255, so m doubles;
        // ColourToRGBE then caps the mantissa at 255.
        m = std::ldexp(m, e + 128 - exponent);
    }
    scale = float(m * 256.0 / double(value));
    return unsigned(exponent);
}

void ColourToRGBE(const RGBColour& colour, unsigned char* rgbe)
{
    // NaN counts as 0; infinity as the largest float.
    float c[3];
    for (int i = 0; i < 3; ++i)
    {
        const float v = colour[i];
        c[i] = std::isnan(v) ? 0.0f : (v > std::numeric_limits<float>::max() ? std::numeric_limits<float>::max() : v);
    }
    const float v = std::max(c[0], std::max(c[1], c[2]));
    // This also catches colours whose channels are all zero or negative, and so keeps a zero
    // divisor away from ComputeRGBEExponent.
    if (!(v > 1e-32f))
    {
        rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
        return;
    }
    float scale;
    rgbe[3] = (unsigned char)ComputeRGBEExponent(v, scale);
    for (int i = 0; i < 3; ++i)
    {
        // Rounding can reach 256: 0.999 has scale 256, and 255.744 + 0.5 rounds down to 256, which
        // is capped at 255. Negative channels beside a positive one become 0.
        const double m = std::floor(double(c[i]) * scale + 0.5);
        rgbe[i] = (unsigned char)(m < 0.0 ? 0 : (m > 255.0 ? 255 : int(m)));
    }
}

RGBColour RGBEToColour(const unsigned char* rgbe)
{
    if (rgbe[3] == 0)
        return RGBColour(0.0f, 0.0f, 0.0f);
    // 136 is the exponent bias of 128 plus 8 for the mantissa bits. (128, 64, 32, 129) has the
    // factor 2^-7 and gives back (1.0, 0.5, 0.25).
    const float f = float(std::ldexp(1.0, int(rgbe[3]) - 136));
    return RGBColour(rgbe[0] * f, rgbe[1] * f, rgbe[2] * f);
}

/// Pixel (x, y) of encoded colour `encoded` (FetchEncodedRGB's) with its
/// dither offset, and its error fed back.
void EncodePixel(unsigned char* rgbe, const float* encoded, unsigned x, unsigned y, DitherHandler& dither)
{
    DitherHandler::ColourOffset linear, quantised;
    dither.GetDitherOffsets(x, y, linear, quantised);
    RGBColour c(encoded[0], encoded[1], encoded[2]);
    c.red() += linear.red;
    c.green() += linear.green;
    c.blue() += linear.blue;
    ColourToRGBE(c, rgbe);
    // The pixel is decoded again so that the error is the difference between the colour with its
    // offset and what a reader will get. The alpha error is 0 because RGBE holds no alpha.
    const RGBColour d = RGBEToColour(rgbe);
    dither.FeedBackError(
        x, y, DitherHandler::ColourOffset(c.red() - d.red(), c.green() - d.green(), c.blue() - d.blue(), 0.0f));
}

void DecodeScanline(const unsigned char* scanline, Image* image, unsigned row, unsigned width,
                    const SharedGammaCurve& curve)
{
    for (unsigned x = 0; x < width; ++x)
        StoreEncodedRGB(image, x, row, curve, RGBEToColour(scanline + std::size_t(x) * 4));
}

void ReadOldLine(unsigned char* scanline, unsigned width, unsigned first, IStream* file)
{
    // shift is the bit position of the next run's count. It grows by eight with each consecutive
    // run and returns to 0 at an ordinary pixel.
    unsigned shift = 0;
    for (unsigned i = first; i < width;)
    {
        int p[4];
        for (int& b : p)
        {
            b = ReadByte(file);
            if (b < 0)
                Fail(kOldLineName, "Invalid HDR file (unexpected EOF)");
        }
        unsigned char* out = scanline + std::size_t(i) * 4;
        if (p[0] == 1 && p[1] == 1 && p[2] == 1)
        {
            // A run repeats the pixel before it; consecutive runs make one
            // longer count, eight bits more each.
            if (i == 0)
                Fail(kOldLineName, "Invalid HDR file (run at the start of a scanline)");
            // Runs with counts 44 and then 1 repeat the pixel 44 + (1 << 8) = 300 times in all.
            // From the fifth consecutive run on, a nonzero count becomes the largest 64-bit value,
            // so the width check refuses it instead of the shift dropping bits.
            const std::uint64_t count =
                p[3] == 0 ? 0 : (shift >= 32 ? ~std::uint64_t(0) : std::uint64_t(p[3]) << shift);
            if (count > width - i)
                Fail(kOldLineName, "Invalid HDR file (run past the end of a scanline)");
            // Each copy reads the pixel just before it, which may itself be a copy. With first
            // above 0, the caller must already have filled the pixel before first.
            for (std::uint64_t k = 0; k < count; ++k, out += 4)
            {
                out[0] = out[-4];
                out[1] = out[-3];
                out[2] = out[-2];
                out[3] = out[-1];
            }
            i += unsigned(count);
            if (shift < 32)
                shift += 8;
        }
        else
        {
            out[0] = (unsigned char)p[0];
            out[1] = (unsigned char)p[1];
            out[2] = (unsigned char)p[2];
            out[3] = (unsigned char)p[3];
            ++i;
            shift = 0;
        }
    }
}

// ---- reading -------------------------------------------------------------------

Image* Read(IStream* file, ImageReadOptions& options)
{
    // Without gamma adjustment the curve stays as constructed and is passed to DecodeScanline like
    // that.
    SharedGammaCurve curve;
    if (options.adjustGamma)
        curve = TranscodingGammaCurve::Make(options.sceneGamma, options.explicitGamma
                                                                    ? options.assumedFileGamma
                                                                    : SharedGammaCurve(NeutralGammaCurve::Instance()));

    // Header lines up to the resolution line; the others are not examined.
    char line[2048];
    for (;;)
    {
        if (!ImageReaderSupport::ReadTextLine(file, line, sizeof(line)))
            Fail(kReadName, "Bad HDR file header");
        // The first line that starts with a sign is taken as the resolution line, and the pixel
        // data is read from directly after it.
        if (line[0] == '+' || line[0] == '-')
            break;
    }
    unsigned width = 0, height = 0;
    if (!ParseResolution(line, height, width) || width == 0 || height == 0)
        Fail(kReadName, "Bad HDR file header");
    // Every scanline takes at least four bytes; old-style runs let a few
    // bytes stand for a scanline of any width.
    if (!ImageReaderSupport::RestCanHold(file, std::uint64_t(height) * 4))
        Fail(kReadName, "Incomplete HDR file");
    // The size comes from the file, so it is checked before the image and the scanline buffer are
    // allocated.
    ImageReaderSupport::CheckPixelCount(kReadName, "HDR", width, height);

    // The unique_ptr frees the image when a later scanline throws; ownership passes to the caller
    // only at the release below.
    std::unique_ptr<Image> image(Image::Create(
        width, height, options.pixelFormat != 0 ? Image::PixelFormat(options.pixelFormat) : Image::RGBFTFloat));
    std::vector<unsigned char> scanline;
    try
    {
        scanline.resize(std::size_t(width) * 4);
    }
    catch (const std::bad_alloc&)
    {
        ImageReaderSupport::ThrowOutOfMemory(kReadName);
    }

    // For other widths no scanline marker is looked for, so a first byte of 2 is then plain pixel
    // data.
    const bool runLengthWidth = width >= kMinRunLengthWidth && width <= kMaxRunLengthWidth;
    for (unsigned y = 0; y < height; ++y)
    {
        unsigned char* s = scanline.data();
        if (!runLengthWidth)
            ReadOldLine(s, width, 0, file);
        else
        {
            const int first = ReadByte(file);
            if (first < 0)
                Fail(kReadName, "Incomplete HDR file");
            if (first != 2)
            {
                // The byte belongs to the first pixel, and ReadOldLine reads pixels as whole
                // groups of four bytes.
                file->UngetChar(first);
                ReadOldLine(s, width, 0, file);
            }
            else
            {
                int rest[3];
                for (int& b : rest)
                {
                    b = ReadByte(file);
                    if (b < 0)
                        Fail(kReadName, "Incomplete or invalid HDR file");
                }
                if (rest[0] == 2 && rest[1] < 128)
                {
                    // The marker repeats the width, high byte first: 2 2 2 128 stands for 2 * 256
                    // + 128 = 640 pixels.
                    if (unsigned(rest[1]) * 256 + unsigned(rest[2]) != width)
                        Fail(kReadName, "Invalid HDR file (length mismatch)");
                    ReadRunLengthLine(s, width, file);
                }
                else
                {
                    // A flat pixel that happens to start with 2.
                    s[0] = 2;
                    s[1] = (unsigned char)rest[0];
                    s[2] = (unsigned char)rest[1];
                    s[3] = (unsigned char)rest[2];
                    // The four bytes already taken are pixel 0, so reading goes on at position 1,
                    // where a run may repeat that pixel.
                    ReadOldLine(s, width, 1, file);
                }
            }
        }
        DecodeScanline(s, image.get(), y, width, curve);
    }
    return image.release();
}

// ---- writing -------------------------------------------------------------------

void Write(OStream* file, const Image* image, const ImageWriteOptions& options)
{
    const SharedGammaCurve curve =
        TranscodingGammaCurve::Make(options.sceneGamma, SharedGammaCurve(NeutralGammaCurve::Instance()));
    NoDither noDither;
    DitherHandler& dither = options.dither ? *options.dither : static_cast<DitherHandler&>(noDither);
    const Metadata meta;
    const unsigned width = image->GetWidth();
    const unsigned height = image->GetHeight();

    file->Printf("#?RADIANCE\n");
    file->Printf("SOFTWARE=%s\n", meta.SoftwareText().c_str());
    file->Printf("CREATION_TIME=%s\n", meta.DateTimeText().c_str());
    for (int i = 1; i <= 4; ++i)
    {
        const std::string comment = meta.CommentText(i);
        if (!comment.empty())
            file->Printf("COMMENT=%s\n", comment.c_str());
    }
    file->Printf("FORMAT=32-bit_rle_rgbe\n");
    file->Printf("\n");
    // The height comes first, in the order in which ParseResolution takes the two numbers. The
    // empty line before it closes the header fields.
    file->Printf("-Y %u +X %u\n", height, width);

    const bool runLength = width >= kMinRunLengthWidth && width <= kMaxRunLengthWidth;
    std::vector<unsigned char> scanline(std::size_t(width) * 4);
    std::vector<unsigned char> out;
    // Room for a scanline without any runs: 640 pixels take 4 * (640 + 5) + 4 = 2584 bytes of the
    // 3204 reserved.
    if (runLength)
        out.reserve(std::size_t(width) * 5 + 4);
    std::vector<float> row(std::size_t(width) * 4);
    for (unsigned y = 0; y < height; ++y)
    {
        // The buffer has room for four floats a pixel; stride is the distance actually used
        // between pixels, so the loop must step by it.
        const std::size_t stride = FetchEncodedRGBRow(image, y, curve, row.data());
        // Pixels are encoded from left to right and rows from the top, each feeding back its error
        // before the next one asks for its offsets.
        for (unsigned x = 0; x < width; ++x)
            EncodePixel(scanline.data() + std::size_t(x) * 4, row.data() + stride * x, x, y, dither);
        // A flat pixel cannot be mistaken for an old-style run: the largest mantissa of a colour
        // that is not black is at least 128, and black is all zeros, so 1 1 1 does not occur.
        if (!runLength)
            file->WriteBytes(scanline.data(), scanline.size());
        else
        {
            out.clear();
            out.push_back(2);
            out.push_back(2);
            // A width of at most 32767 keeps this byte below 128, which Read requires before it
            // takes the line as run-length.
            out.push_back((unsigned char)(width >> 8));
            out.push_back((unsigned char)(width & 0xFF));
            // Packets are built for each component separately and do not cross into the next, as
            // ReadRunLengthLine expects.
            for (unsigned component = 0; component < 4; ++component)
                AppendComponent(out, scanline.data(), width, component);
            file->WriteBytes(out.data(), out.size());
        }
        if (file->fail())
            Fail(kWriteName, "Failed to write data to HDR file");
    }
}

} // namespace HDR

} // namespace qel_base
