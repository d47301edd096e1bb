// Truevision Targa image files. The reader takes colour-mapped, true-colour
// and grey files, plain or run-length encoded, stored top-down or bottom-up;
// the writer writes true colour at 8 bits per channel, plain or run-length
// encoded, with a Targa 2.0 extension area (comments, time stamp, software,
// gamma, alpha kind) and footer.
#ifndef QEL_BASE_IMAGE_TARGA_H
#define QEL_BASE_IMAGE_TARGA_H

#include <vector>

#include "base/image/image.h"

namespace qel_base
{

namespace Targa
{

/// One pixel as four integers 0 to 255, in file order blue, green, red,
/// alpha.
struct Pixel
{
    unsigned blue = 0, green = 0, red = 0, alpha = 255;

    friend bool operator==(const Pixel& a, const Pixel& b)
    {
        return a.blue == b.blue && a.green == b.green && a.red == b.red && a.alpha == b.alpha;
    }
    friend bool operator!=(const Pixel& a, const Pixel& b) { return !(a == b); }
};

/// Reads a Targa file from the stream's current position; the caller owns
/// the image.
Image* Read(IStream* file, ImageReadOptions& options);

/// Writes the whole image as a Targa file (run-length encoded when
/// options.compression is not 0).
void Write(OStream* file, const Image* image, const ImageWriteOptions& options);

/// Decodes a pixel of 8 (grey), 15, 16 (five bits a channel, bit 15 the
/// alpha of 16-bit pixels), 24 or 32 bits; any other size fails with "Bad
/// pixelsize in targa color" (code -1).
Pixel ConvertColor(unsigned bits, const unsigned char* bytes);
/// The same as a colour-map entry: channels divided by 255, red, green and
/// blue decoded through `gamma` when it is given and not neutral.
Image::MapEntryRGBA ConvertColor(unsigned bits, const unsigned char* bytes, const SharedGammaCurve& gamma);

/// Appends blue, green, red and, unless `noAlpha`, alpha.
void AppendPixel(std::vector<unsigned char>& row, const Pixel& pixel, bool noAlpha);

} // namespace Targa

} // namespace qel_base

#endif
