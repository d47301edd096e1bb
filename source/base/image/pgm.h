// Portable greymap files ("P2" text, "P5" binary) with sample maxima from 1
// to 65535, and the header and sample reading that the greymap and pixmap
// readers share. The file's values are kept in the image; a maximum other
// than 255 or 65535 becomes a scaled gamma curve.
#ifndef QEL_BASE_IMAGE_PGM_H
#define QEL_BASE_IMAGE_PGM_H

#include "base/image/image.h"

namespace qel_base
{

namespace Pgm
{

/// Reads a PGM file from the stream's current position; the caller owns the
/// image.
Image* Read(IStream* file, ImageReadOptions& options);

/// The next text sample: white space is skipped, then decimal digits up to
/// white space or the end of the file. No digit, or any other character,
/// throws "Invalid data in PGM/PPM file". A value too large for 32 bits
/// comes back as the largest unsigned value.
unsigned Read_ASCII_File_Number(IStream* file);

/// The procedure both readers follow: colour files ("P3", "P6") when
/// `colour` is set, grey files ("P2", "P5") otherwise.
Image* ReadPortableMap(IStream* file, ImageReadOptions& options, bool colour);

} // namespace Pgm

} // namespace qel_base

#endif
