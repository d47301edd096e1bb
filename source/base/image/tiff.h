// TIFF image files, read only, on libtiff 4. Palette files of 1, 2, 4 or 8
// bits per sample in strips become colour-mapped images; every other file
// goes through the library's RGBA interface into an 8-bit RGBA image (16-bit
// samples are reduced to 8 bits, with a warning). The library reads through
// the program's input stream and prints nothing; its first error becomes the
// message of a failed read.
#ifndef QEL_BASE_IMAGE_TIFF_H
#define QEL_BASE_IMAGE_TIFF_H

#include <cstdint>

#include "base/image/image.h"

namespace qel_base
{

namespace Tiff
{

/// Reads a TIFF file (its first image); the caller owns the image. Null when
/// the library cannot open the stream as a TIFF file.
Image* Read(IStream* file, ImageReadOptions& options);

/// 16 when any entry of the three colour-map arrays is 256 or more, else 8:
/// tells 16-bit colour maps from maps whose writer stored 8-bit values.
int IsColourMap16(unsigned entries, const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue);

} // namespace Tiff

} // namespace qel_base

#endif
