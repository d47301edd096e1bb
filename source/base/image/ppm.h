// Portable pixmap files. The reader takes "P3" (text) and "P6" (binary)
// colour files with sample maxima from 1 to 65535; the writer writes render
// output as "P6", or as "P5" greymap when the output is grey, with the
// software, date and comment texts in header comments.
#ifndef QEL_BASE_IMAGE_PPM_H
#define QEL_BASE_IMAGE_PPM_H

#include <memory>

#include "base/image/image.h"

namespace qel_base
{

namespace Ppm
{

/// Reads a PPM file from the stream's current position; the caller owns the
/// image.
Image* Read(IStream* file, ImageReadOptions& options);

/// Writes the whole image as "P6", or "P5" for grey output, at
/// options.bitsPerChannel bits (one byte per sample up to a maximum of 255,
/// two above).
void Write(OStream* file, const Image* image, const ImageWriteOptions& options);

/// The writer that encodes the rows ahead; the file it writes is the one
/// Write would write when Finish is called.
std::unique_ptr<AheadImageWriter> CreateAheadWriter(const Image* image, const ImageWriteOptions& options);

} // namespace Ppm

} // namespace qel_base

#endif
