// Radiance HDR (RGBE) image files: four bytes a pixel, three 8-bit
// mantissas sharing one exponent, with the adaptive run-length scanline
// encoding for scanlines of 8 to 32767 pixels. The format holds linear
// light: nothing is gamma-encoded on writing, and nothing is assumed on
// reading unless a gamma is given explicitly.
#ifndef QEL_BASE_IMAGE_HDR_H
#define QEL_BASE_IMAGE_HDR_H

#include "base/colour.h"
#include "base/image/encoding.h"
#include "base/image/image.h"

namespace qel_base
{

namespace HDR
{

/// Reads a Radiance HDR file from the stream's current position; the caller
/// owns the image (RGBFT float unless options.pixelFormat names another).
Image* Read(IStream* file, ImageReadOptions& options);

/// Writes the whole image; alpha is never written.
void Write(OStream* file, const Image* image, const ImageWriteOptions& options);

/// Reads flat or old-style run-length pixels into positions first to
/// width - 1 of the scanline (4 bytes a pixel); a run repeats the pixel
/// before it and must stay inside the scanline.
void ReadOldLine(unsigned char* scanline, unsigned width, unsigned first, IStream* file);

/// Decodes each pixel of the scanline and stores it in row `row` of the
/// image through `curve`.
void DecodeScanline(const unsigned char* scanline, Image* image, unsigned row, unsigned width,
                    const SharedGammaCurve& curve);

/// One RGBE pixel of image pixel (x, y), with the encoding error fed back to
/// the dither handler.
void EncodePixel(unsigned char* rgbe, const Image* image, unsigned x, unsigned y, const SharedGammaCurve& curve,
                 DitherHandler& dither);

/// The shared exponent byte of a colour whose largest channel is `value`
/// (above 1e-32), and the factor that turns its channels into mantissas.
unsigned ComputeRGBEExponent(float value, float& scale);

/// A colour as RGBE; (1.0, 0.5, 0.25) gives (128, 64, 32, 129).
void ColourToRGBE(const RGBColour& colour, unsigned char* rgbe);

/// An RGBE pixel as a colour: mantissa x 2^(exponent - 136), black for an
/// exponent of 0.
RGBColour RGBEToColour(const unsigned char* rgbe);

} // namespace HDR

} // namespace qel_base

#endif
