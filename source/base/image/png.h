// PNG image files, on libpng: the reader turns every colour type and bit
// depth (interlaced or not) into an image, choosing the layout and the gamma
// curve from the file's chunks and the read options; the writer writes grey
// or colour, with or without alpha, at 5 to 16 significant bits, with gamma,
// sRGB, offset, time and text chunks.
//
// libpng reports errors through a non-local return. No C++ exception ever
// crosses its C frames: the callbacks record what happened and return to
// the library's jump buffer, and the reader and writer throw only after the
// library call has returned.
#ifndef QEL_BASE_IMAGE_PNG_H
#define QEL_BASE_IMAGE_PNG_H

#include <memory>
#include <string>
#include <vector>

#include "base/image/image.h"

namespace qel_base
{

namespace Png
{

/// What the library reported during one call: its warnings in order, and
/// the last error (empty until one is reported) with the function that
/// noticed it.
struct Messages
{
    std::vector<std::string> warnings;
    std::string error;
    const char* errorFunction = nullptr;
};

/// Reads a PNG file from the stream's current position; the caller owns the
/// image. The read options' messages are replaced by the library's warnings.
Image* Read(IStream* file, ImageReadOptions& options);

/// Writes the whole image as a PNG file.
void Write(OStream* file, const Image* image, const ImageWriteOptions& options);

/// The writer that compresses the rows ahead; the file it writes is the one
/// Write would write when Finish is called.
std::unique_ptr<AheadImageWriter> CreateAheadWriter(const Image* image, const ImageWriteOptions& options);
/// The same with the rows converted into file bytes up to `aheadRows` rows
/// ahead of their compression, on a thread of the writer's own; 0 converts
/// each row on the compressing thread just before it is compressed. The
/// file is the same either way.
std::unique_ptr<AheadImageWriter> CreateAheadWriter(const Image* image, const ImageWriteOptions& options,
                                                    unsigned aheadRows);

} // namespace Png

} // namespace qel_base

#endif
