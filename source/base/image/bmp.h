// Windows and OS/2 bitmap files. The reader takes 1, 4 and 8 bits per pixel
// with a colour table (plain, RLE4 or RLE8) and 24 or 32 bits per pixel,
// stored bottom-up or (uncompressed) top-down; the writer writes an
// uncompressed 24-bit bitmap, or 32-bit with alpha. The same two functions
// serve the platform's own image format (SYS).
#ifndef QEL_BASE_IMAGE_BMP_H
#define QEL_BASE_IMAGE_BMP_H

#include "base/image/image.h"

namespace qel_base
{

namespace Bmp
{

/// Reads a BMP file from the stream's current position; the caller owns the
/// image. Indexed files always give a colour-mapped image.
Image* Read(IStream* file, ImageReadOptions& options);

/// Writes the whole image as an uncompressed BMP file (32 bits per pixel
/// when options.outputAlpha is set and the image can be transparent).
void Write(OStream* file, const Image* image, const ImageWriteOptions& options);

/// The next byte of the stream; a failed read throws "Error reading data
/// from BMP image.".
unsigned char Read_Safe_Char(IStream* file);

} // namespace Bmp

} // namespace qel_base

#endif
