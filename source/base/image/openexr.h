// OpenEXR image files, on the OpenEXR library's RGBA interface. The reader
// takes the data window of any scanline or tiled file into a float image
// (linear light, premultiplied unless the options say otherwise); the writer
// writes half-precision red, green, blue (or luminance) and optionally alpha
// with ZIP compression and software, creation and comment attributes. Both
// go through the program's streams.
#ifndef QEL_BASE_IMAGE_OPENEXR_H
#define QEL_BASE_IMAGE_OPENEXR_H

#include "base/image/image.h"

namespace qel_base
{

namespace OpenEXR
{

/// Reads an OpenEXR file from the start of the stream, whatever its
/// position; the caller owns the image.
Image* Read(IStream* file, ImageReadOptions& options);

/// Writes the whole image as an OpenEXR file in linear light.
void Write(OStream* file, const Image* image, const ImageWriteOptions& options);

} // namespace OpenEXR

} // namespace qel_base

#endif
