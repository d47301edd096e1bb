// JPEG image files, on libjpeg (the libjpeg 6.2 API of libjpeg-turbo). The
// reader takes grey and colour files (CMYK and the like are refused) into an
// 8-bit grey or RGB image; the writer writes 8-bit grey or YCbCr colour
// without chroma subsampling, with a comment marker holding the render date,
// the software and the metadata comments.
//
// libjpeg reports errors through a non-local return. No C++ exception ever
// crosses its frames: the callbacks record what happened and jump back to a
// frame that holds nothing to destroy, and the reader and writer throw only
// after the library call has returned.
#ifndef QEL_BASE_IMAGE_JPEG_H
#define QEL_BASE_IMAGE_JPEG_H

#include "base/image/image.h"

namespace qel_base
{

namespace Jpeg
{

/// Reads a JPEG file from the stream's current position; the caller owns
/// the image. A file that ends before its last scanline is refused.
Image* Read(IStream* file, ImageReadOptions& options);

/// Writes the whole image as a baseline JPEG file of quality
/// options.compression (0 and 1 give 85).
void Write(OStream* file, const Image* image, const ImageWriteOptions& options);

} // namespace Jpeg

} // namespace qel_base

#endif
