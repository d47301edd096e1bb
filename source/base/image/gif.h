// GIF image files (versions 87a and 89a), read only: the first image of the
// file with its global colour table and the transparent colour of a graphic
// control extension, decoded from its LZW data. The same reader serves the
// POT variant, a GIF twice as wide as the picture it holds whose left half
// carries the high bytes and right half the low bytes of 16-bit grey values
// (used for height data).
#ifndef QEL_BASE_IMAGE_GIF_H
#define QEL_BASE_IMAGE_GIF_H

#include "base/image/image.h"

namespace qel_base
{

namespace Gif
{

/// Reads a GIF file from the stream's current position; the caller owns the
/// image: colour-mapped, or for POT (`isPot`) 16-bit grey of half the width.
Image* Read(IStream* file, ImageReadOptions& options, bool isPot);

/// Decodes the LZW pixel data that starts at the stream's position (the
/// minimum code size byte) into the colour-mapped `image`, rows from the
/// top, left to right. Every index must name an entry of the image's map.
void Decode(IStream* file, Image* image);

} // namespace Gif

} // namespace qel_base

#endif
