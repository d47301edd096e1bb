// IFF interleaved-bitmap pictures ("FORM" files of type "ILBM"), read only:
// colour-mapped pictures of up to 32 bit planes, hold-and-modify (HAM)
// pictures and 24-plane true colour, plain or ByteRun1-compressed, with an
// optional mask plane that is passed over. Colour-map bytes become colours by
// division by 255; no gamma curve is involved.
#ifndef QEL_BASE_IMAGE_IFF_H
#define QEL_BASE_IMAGE_IFF_H

#include "base/image/image.h"

namespace qel_base
{

namespace Iff
{

/// Reads an IFF ILBM file from the stream's current position; the caller
/// owns the image (colour-mapped, or 8-bit RGB for HAM and 24-plane
/// pictures).
Image* Read(IStream* file, ImageReadOptions& options);

/// The next byte of the stream; the end of the file throws "Unexpected EOF
/// while reading IFF file".
unsigned char read_byte(IStream* file);

} // namespace Iff

} // namespace qel_base

#endif
