// Dither strategies, quantisers and the encoded fetch and store operations
// of the image readers and writers.
#include "base/image/encoding.h"

#include <cmath>
#include <system_error>
#include <utility>

#include "base/exception.h"

namespace qel_base
{

namespace
{

// Brings a value into 0..1 before it is scaled to levels, so that RoundToInt cannot produce a
// level below 0 or above max.
inline float Clamp01(float v)
{
    if (!(v > 0.0f)) // NaN gives 0
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// Rounds half up to one of the levels 0..max. v must already lie in 0..1, since a negative float
// has no defined conversion to unsigned. With max 255, v = 0.5 gives floor(127.5 + 0.5) = 128, and
// v = 1 gives floor(255.5) = 255.
inline unsigned RoundToInt(float v, unsigned max)
{
    return unsigned(std::floor(float(max) * v + 0.5f));
}

/// Ordered-dither matrices: five 4 x 4 blocks indexed by the matrix size n;
/// blocks 0 and 1 and the unused cells of blocks 2 and 3 are zero. The value
/// for pixel (x, y) is block[n][x mod n][y mod n].
const float kBayerMatrices[5][4][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{-1.0f / 4, 1.0f / 4, 0, 0}, {1.0f / 2, 0.0f, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{-1.0f / 6, 5.0f / 18, -1.0f / 18, 0},
     {1.0f / 6, -7.0f / 18, 1.0f / 2, 0},
     {-5.0f / 18, 7.0f / 18, 1.0f / 18, 0},
     {0, 0, 0, 0}},
    {{-7.0f / 16, 1.0f / 16, -5.0f / 16, 3.0f / 16},
     {5.0f / 16, -3.0f / 16, 7.0f / 16, -1.0f / 16},
     {-1.0f / 4, 1.0f / 4, -3.0f / 8, 1.0f / 8},
     {1.0f / 2, 0.0f, 3.0f / 8, -1.0f / 8}},
};

// Shared by the handlers that keep one error cell per column. They call it before indexing, so a
// column past their width ends in an exception and not in a write outside the buffers.
[[noreturn]] void ThrowTooWide(const char* function)
{
    throw QEL_EXCEPTION(function, ErrInvalidParameter, "Image wider than the dither handler was made for");
}

/// The quantisation of one channel by evaluating the curve: the per-pixel
/// fetches.
struct CurveCoder
{
    // Held by reference, so a coder may not outlive the curve pointer it was made from. The
    // fetches build one as a temporary for a single EncodePixel call.
    const SharedGammaCurve& gamma;
    unsigned max;

    unsigned Quantise(float v, float quantisedOffset) const
    {
        return QuantiseWithGamma(gamma, v, max, quantisedOffset);
    }
    // The level goes back to linear light through the same curve, so that EncodePixel can compare
    // it with the value that was asked for.
    float Decode(unsigned q) const { return GammaCurve::DecodeValue(gamma, float(q) / float(max)); }
};

/// The same from the curve's tables: the row encoder. An ordered dither's
/// offset after encoding moves the rounding point, which the tables do not
/// hold; such values are quantised by evaluating the curve.
struct TableCoder
{
    const SharedGammaCurve& gamma;
    unsigned max;
    // Must have been made for the same curve and max as the two members above. Otherwise values
    // with and without a quantised offset would be encoded differently.
    const ChannelQuantiser& table;

    unsigned Quantise(float v, float quantisedOffset) const
    {
        // With a zero offset QuantiseWithGamma reduces to encode, clamp and round, which is what
        // the table reproduces exactly, so both branches agree. The choice is made per channel
        // value.
        return quantisedOffset == 0.0f ? table.Quantise(v) : QuantiseWithGamma(gamma, v, max, quantisedOffset);
    }
    float Decode(unsigned q) const { return table.Decode(q); }
};

/// What a pixel's conversion asks of its dither handler.
struct DitherSteps
{
    bool offsets; ///< ask for the offsets (else they are zero)
    bool errors;  ///< measure the errors and feed them back (else the handler ignores them)

    // Both answers are virtual calls. The row encoder asks them once per row and passes the result
    // along, so the handler must not change its answers within a row.
    explicit DitherSteps(const DitherHandler& dither) : offsets(dither.GivesOffsets()), errors(dither.UsesErrors()) {}
};

/// Quantises the n colour channels c (red, green, blue or grey) and, when
/// `alpha` is given, the alpha channel of pixel (x, y), with the handler's
/// offsets and error feedback: one channel is v = c + linear offset,
/// quantised with the curve, its error clamp01(v) - Decode(q / max) in
/// linear values; alpha is quantised linearly.
template <class Coder>
void EncodePixel(const Coder& coder, DitherHandler& dither, DitherSteps steps, unsigned x, unsigned y, const float* c,
                 int n, const float* alpha, unsigned* out)
{
    // These stay at their default values when the handler gives no offsets, so the sums below need
    // no second case.
    DitherHandler::ColourOffset linear, quantised;
    if (steps.offsets)
        dither.GetDitherOffsets(x, y, linear, quantised);
    const float linearOffsets[3] = {linear.red, linear.green, linear.blue};
    const float quantisedOffsets[3] = {quantised.red, quantised.green, quantised.blue};
    float errors[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i)
    {
        // Error carried from earlier pixels arrives as a linear offset and is added before the
        // curve is applied. An offset meant for the encoded value is passed to Quantise
        // separately.
        const float v = c[i] + linearOffsets[i];
        out[i] = coder.Quantise(v, quantisedOffsets[i]);
        // The error is taken against v, offset included, so whatever this pixel could not express
        // is passed on. With no curve, max 1, c = 0.3 and a carried 0.3, v = 0.6 becomes level 1
        // and the error is 0.6 - 1 = -0.4. Clamping v first keeps values outside 0..1 from
        // building up an error that no level could ever repay.
        if (steps.errors)
            errors[i] = Clamp01(v) - coder.Decode(out[i]);
    }
    // Without an alpha channel the incoming alpha offset is handed back unchanged. With one,
    // QuantiseLinear overwrites it with the measured error.
    float alphaError = linear.alpha;
    if (alpha != nullptr)
        out[n] = QuantiseLinear(*alpha + linear.alpha, coder.max, quantised.alpha, alphaError);
    // The levels in out are complete by now, so a handler that ignores errors costs nothing more.
    if (!steps.errors)
        return;
    // The error record is the linear offset with the quantised channels'
    // errors in their slots.
    DitherHandler::ColourOffset error = linear;
    error.red = errors[0];
    // For a grey pixel n is 1, and green and blue keep the linear offset they came with.
    if (n == 3)
    {
        error.green = errors[1];
        error.blue = errors[2];
    }
    error.alpha = alphaError;
    // Comes after the offsets of the same pixel were fetched. The diffusing handlers depend on
    // this alternation of fetching and feeding back.
    dither.FeedBackError(x, y, error);
}

inline bool IsEmptyOrNeutral(const SharedGammaCurve& gamma)
{
    // An empty pointer and a neutral curve both mean that encoded and linear values are the same.
    return !gamma || gamma->IsNeutral();
}

/// The alpha handling of the integer fetches with alpha; `lum` is the grey
/// or luminance of the colour, `colour` its n channels.
void ConvertAlphaForOutput(bool transparent, bool premultiplied, float* colour, int n, float lum, float& alpha,
                           bool premul)
{
    // The file wants premultiplied colour and the image holds straight colour. The remaining
    // premultiplied case, an image that is already premultiplied or cannot be transparent, matches
    // no branch and passes unchanged.
    if (premul && !premultiplied && transparent)
    {
        for (int i = 0; i < n; ++i)
            colour[i] *= alpha;
    }
    else if (!premul && premultiplied && transparent)
    {
        // Raising alpha to the luminance first keeps the divided colour from exceeding white where
        // possible. Premultiplied grey 0.5 with alpha 0.25 becomes alpha 0.5 and grey 1, not grey
        // 2. Alpha stops at 1, so a luminance of 2 stays 2.
        if (lum > alpha)
            alpha = lum < 1.0f ? lum : 1.0f;
        // Alpha can still be 0 here only if the luminance is not above 0. The tiny divisor avoids
        // dividing by zero and leaves a black pixel black.
        const float divisor = alpha == 0.0f ? 0.000001f : alpha;
        for (int i = 0; i < n; ++i)
            colour[i] /= divisor;
    }
    else if (!premul)
    {
        // A colour brighter than white gives up its excess to alpha, until
        // alpha reaches 1.
        if (lum > 1.0f)
        {
            // Colour is divided by s and alpha multiplied by it, so their product is kept.
            // Luminance 2 with alpha 0.25 gives s = 2, hence luminance 1 and alpha 0.5.
            double s = lum;
            // Limits s so that alpha ends at 1. Luminance 4 with alpha 0.5 gives s = 2, alpha 1
            // and a remaining luminance of 2. Alpha cannot be 0 in this division, because the
            // product is above 1. An opaque pixel gets s = 1 and does not change.
            if (double(lum) * double(alpha) > 1.0)
                s = 1.0 / double(alpha);
            for (int i = 0; i < n; ++i)
                colour[i] = float(double(colour[i]) / s);
            alpha = float(double(alpha) * s);
        }
    }
}

/// Step 3 of the stores with alpha: what the file's alpha asks of the colour.
enum AlphaConversion
{
    AlphaNone,
    AlphaMultiply,
    AlphaDivide
};

// Compares the file's form (`premul`) with the image's. Callers may skip the question for an
// opaque pixel, for which multiplying and dividing both change nothing.
AlphaConversion InputAlphaConversion(const Image* image, bool premul)
{
    const bool transparent = image->CanBeTransparent();
    const bool premultiplied = image->IsPremultiplied();
    // An image that cannot be transparent is included: multiplying leaves it the colour as seen
    // over black, since the alpha itself may have no place there.
    if (!premul && (premultiplied || !transparent))
        return AlphaMultiply;
    if (premul && !premultiplied && transparent)
        return AlphaDivide;
    // Either both sides use the same form, or premultiplied colour goes into an image without
    // transparency, where it is already the colour over black.
    return AlphaNone;
}

// Works on linear values, so the stores decode the colour before calling it. The alpha is read and
// never changed.
void ApplyInputAlpha(AlphaConversion conversion, float* colour, int n, float alpha)
{
    if (conversion == AlphaMultiply)
    {
        for (int i = 0; i < n; ++i)
            colour[i] *= alpha;
    }
    else if (conversion == AlphaDivide)
    {
        // Zero alpha would divide by zero. A zero channel stays 0, while any other value becomes
        // very large but finite for ordinary input.
        const float divisor = alpha == 0.0f ? 0.000001f : alpha;
        for (int i = 0; i < n; ++i)
            colour[i] /= divisor;
    }
}

/// Whether the integers can be stored as they are.
inline bool StoresRaw(const Image* image, const SharedGammaCurve& gamma, unsigned max)
{
    // All three conditions are needed: the pixels must not be palette entries, the file's levels
    // must be the image's levels, and no curve may lie between them. Otherwise the value has to
    // pass through a float.
    return !image->IsColourMapped() && max == image->GetMaxValue() && IsEmptyOrNeutral(gamma);
}

} // namespace

// ---- dither handlers -------------------------------------------------------

DitherHandler::~DitherHandler() = default;

// The default for handlers without feedback, which then need not override it.
void DitherHandler::FeedBackError(unsigned, unsigned, const ColourOffset&) {}

// Both parameters are pure outputs and are overwritten, so a caller may reuse its variables from
// pixel to pixel.
void NoDither::GetDitherOffsets(unsigned, unsigned, ColourOffset& linearOffset, ColourOffset& quantisedOffset)
{
    linearOffset = ColourOffset();
    quantisedOffset = ColourOffset();
}

// Forces the size into 2..4, the blocks that hold a real matrix. Sizes 0 and 1 become 2, and 7
// becomes 4.
BayerDither::BayerDither(unsigned size) : mSize(size < 2 ? 2 : (size > 4 ? 4 : size)) {}

// The range test protects both the block index and the modulo, which would divide by zero for n =
// 0. For n = 3 and pixel (4, 2) the cell is [1][2], which holds 1/2.
float BayerDither::MatrixValue(unsigned n, unsigned x, unsigned y)
{
    if (n < 2 || n > 4)
        return 0.0f;
    return kBayerMatrices[n][x % n][y % n];
}

// The matrix value goes into the quantised offset, where it counts in fractions of a level, so the
// pattern is equally strong in dark and bright areas whatever the curve. At max 255 an encoded
// value of 100.2 levels stays 100 without an offset, while an offset of 1/2 takes it to 101. No
// state is kept, so pixels may come in any order.
void BayerDither::GetDitherOffsets(unsigned x, unsigned y, ColourOffset& linearOffset, ColourOffset& quantisedOffset)
{
    const float v = MatrixValue(mSize, x, y);
    linearOffset = ColourOffset();
    quantisedOffset = ColourOffset(v, v, v, v);
}

// Hands out the stored error and clears it, so it is spent once even if no feedback follows. The
// coordinates are ignored: the error goes to whichever pixel is asked for next, also across the
// end of a row.
void DiffusionDither1D::GetDitherOffsets(unsigned, unsigned, ColourOffset& linearOffset, ColourOffset& quantisedOffset)
{
    linearOffset = mCarried;
    mCarried = ColourOffset();
    quantisedOffset = ColourOffset();
}

// Replaces the stored error and does not add to it, which loses nothing as long as each pixel's
// offsets are fetched before its error is fed back.
void DiffusionDither1D::FeedBackError(unsigned, unsigned, const ColourOffset& error)
{
    mCarried = error;
}

// One cell more than the width, because the last pixel also writes to the cell at its right. That
// cell is never read, so the share is dropped at the edge without a special case.
DiffusionDither2D::DiffusionDither2D(unsigned width)
    : mWidth(width), mCurrent(std::size_t(width) + 1), mNext(std::size_t(width) + 1)
{
}

void DiffusionDither2D::GetDitherOffsets(unsigned x, unsigned, ColourOffset& linearOffset,
                                         ColourOffset& quantisedOffset)
{
    if (x >= mWidth)
        ThrowTooWide("qel_base::DiffusionDither2D::GetDitherOffsets");
    linearOffset = mCurrent[x];
    quantisedOffset = ColourOffset();
}

// Spreads the whole error, 1/2 to the right, 1/4 below and 1/4 below right. Feedback must come row
// by row and from left to right, since x = 0 is what marks the start of a new row.
void DiffusionDither2D::FeedBackError(unsigned x, unsigned, const ColourOffset& error)
{
    if (x >= mWidth)
        ThrowTooWide("qel_base::DiffusionDither2D::FeedBackError");
    if (x == 0)
    {
        mCurrent.swap(mNext);
        // After the swap this buffer holds used values. They must be cleared because the shares
        // below are added to what is there.
        std::fill(mNext.begin(), mNext.end(), ColourOffset());
    }
    mCurrent[x + 1] += error * (1.0f / 2);
    mNext[x] += error * (1.0f / 4);
    mNext[x + 1] += error * (1.0f / 4);
}

// Two spare cells, one at each side. Pixel x owns cell x + 1, so pixel 0 can write below left and
// the last pixel can write to its right without a test.
FloydSteinbergDither::FloydSteinbergDither(unsigned width)
    : mWidth(width), mCurrent(std::size_t(width) + 2), mNext(std::size_t(width) + 2)
{
}

void FloydSteinbergDither::GetDitherOffsets(unsigned x, unsigned, ColourOffset& linearOffset,
                                            ColourOffset& quantisedOffset)
{
    if (x >= mWidth)
        ThrowTooWide("qel_base::FloydSteinbergDither::GetDitherOffsets");
    // The shift by one is the left spare cell. FeedBackError uses the same layout, and the two
    // must be changed together.
    linearOffset = mCurrent[x + 1];
    quantisedOffset = ColourOffset();
}

void FloydSteinbergDither::FeedBackError(unsigned x, unsigned, const ColourOffset& error)
{
    if (x >= mWidth)
        ThrowTooWide("qel_base::FloydSteinbergDither::FeedBackError");
    if (x == 0)
    {
        mCurrent.swap(mNext);
        std::fill(mNext.begin(), mNext.end(), ColourOffset());
    }
    mCurrent[x + 2] += error * (7.0f / 16);
    mNext[x] += error * (3.0f / 16);
    mNext[x + 1] += error * (5.0f / 16);
    mNext[x + 2] += error * (1.0f / 16);
}

// Each call makes a new handler, because the diffusing ones carry state from pixel to pixel and
// two images must not share it. The width matters only to methods 2 and 3, which later refuse any
// column at or beyond it.
SharedDitherHandler GetDitherHandler(unsigned method, unsigned width)
{
    switch (method)
    {
    case 0:
        return std::make_shared<NoDither>();
    case 1:
        return std::make_shared<DiffusionDither1D>();
    case 2:
        return std::make_shared<DiffusionDither2D>(width);
    case 3:
        return std::make_shared<FloydSteinbergDither>(width);
    case 4:
        // Methods 4 to 6 are the ordered matrices of size 2 to 4.
        return std::make_shared<BayerDither>(2);
    case 5:
        return std::make_shared<BayerDither>(3);
    case 6:
        return std::make_shared<BayerDither>(4);
    default:
        throw QEL_EXCEPTION("qel_base::GetDitherHandler", std::string("Invalid dither method for output"));
    }
}

// ---- quantisers --------------------------------------------------------------

unsigned QuantiseWithGamma(const SharedGammaCurve& gamma, float value, unsigned max, float quantisedOffset)
{
    // The curve comes before the offset, so the offset moves the rounding point among encoded
    // levels and not in linear light.
    const float e = GammaCurve::EncodeValue(gamma, value);
    // The offset counts in levels, hence the division by max. With max 255 and e = 0.5, an offset
    // of -1/4 gives 127.25 levels, which rounds to 127, where no offset gives 128. Clamping comes
    // last, so an offset cannot push the result out of range.
    const float t = Clamp01(quantisedOffset / float(max) + e);
    return RoundToInt(t, max);
}

// For alpha, which is never passed through the curve.
unsigned QuantiseLinear(float value, unsigned max, float quantisedOffset, float& error)
{
    const float t = Clamp01(quantisedOffset / float(max) + value);
    const unsigned q = RoundToInt(t, max);
    // Measured against the value without the quantised offset, so the nudge of an ordered dither
    // counts as part of the error. With max 1, a value of 0.6 gives level 1 and an error of -0.4.
    error = Clamp01(value) - float(q) / float(max);
    return q;
}

// ---- output side -------------------------------------------------------------

namespace
{

/// The pixel reads of the four integer fetches, with the image's two
/// answers asked once by the caller.
struct PixelReader
{
    const Image* image;
    bool transparent;   ///< CanBeTransparent
    bool premultiplied; ///< IsPremultiplied

    // The two answers are kept for the reader's life, so a reader is made per pixel or per row and
    // not stored in the encoder.
    explicit PixelReader(const Image* im)
        : image(im), transparent(im->CanBeTransparent()), premultiplied(im->IsPremultiplied())
    {
    }

    /// The grey, premultiplied (grey over black).
    float Gray(unsigned x, unsigned y) const
    {
        // Straight colour has to be weighted by its alpha to be the colour over black. In the
        // other cases the image's plain read already gives that.
        if (!premultiplied && transparent)
        {
            float gray, alpha;
            image->GetGrayA(x, y, gray, alpha);
            return gray * alpha;
        }
        return image->GetGray(x, y);
    }
    /// The colour, premultiplied (over black).
    void RGB(unsigned x, unsigned y, float* c) const
    {
        if (!premultiplied && transparent)
        {
            float a;
            image->GetRGBA(x, y, c[0], c[1], c[2], a);
            c[0] *= a;
            c[1] *= a;
            c[2] *= a;
        }
        else
            image->GetRGB(x, y, c[0], c[1], c[2]);
    }
    /// Grey and alpha, converted as the file wants.
    void GrayA(unsigned x, unsigned y, float& gray, float& alpha, bool premul) const
    {
        image->GetGrayA(x, y, gray, alpha);
        // The luminance is passed by value, so it stays the unconverted grey while `gray` is
        // changed in place.
        ConvertAlphaForOutput(transparent, premultiplied, &gray, 1, gray, alpha, premul);
    }
    /// Colour and alpha, converted as the file wants.
    void RGBA(unsigned x, unsigned y, float* c, float& alpha, bool premul) const
    {
        image->GetRGBA(x, y, c[0], c[1], c[2], alpha);
        // GrayOf is taken from the colour before conversion, which is what ConvertAlphaForOutput
        // compares with alpha.
        ConvertAlphaForOutput(transparent, premultiplied, c, 3, Image::GrayOf(c[0], c[1], c[2]), alpha, premul);
    }

    // The row forms: the same values for every pixel of row y, read with
    // one call into the image. `row` holds four floats a pixel.

    /// The greys at row[stride * x]; gives the stride.
    std::size_t GrayRow(unsigned y, float* row) const
    {
        // The alphas stay between the greys, so the caller must step by the returned stride: 2
        // here, 1 for the plain read.
        if (!premultiplied && transparent)
        {
            image->GetGrayARow(y, row);
            const std::size_t width = image->GetWidth();
            for (std::size_t x = 0; x < width; ++x)
                row[2 * x] *= row[2 * x + 1];
            return 2;
        }
        image->GetGrayRow(y, row);
        return 1;
    }
    /// The colours at row[stride * x]; gives the stride.
    std::size_t RGBRow(unsigned y, float* row) const
    {
        // As in GrayRow, the products are written in place and the alpha remains in the fourth
        // float, giving a stride of 4. The plain read packs three floats a pixel.
        if (!premultiplied && transparent)
        {
            image->GetRGBARow(y, row);
            const std::size_t width = image->GetWidth();
            for (float* c = row; c != row + 4 * width; c += 4)
            {
                c[0] *= c[3];
                c[1] *= c[3];
                c[2] *= c[3];
            }
            return 4;
        }
        image->GetRGBRow(y, row);
        return 3;
    }
    /// Grey and alpha pairs, not yet converted.
    void GrayARow(unsigned y, float* row) const { image->GetGrayARow(y, row); }
    /// Colour and alpha quadruples, not yet converted.
    void RGBARow(unsigned y, float* row) const { image->GetRGBARow(y, row); }
    /// Converts a pixel of GrayARow.
    void ConvertGrayA(float& gray, float& alpha, bool premul) const
    {
        ConvertAlphaForOutput(transparent, premultiplied, &gray, 1, gray, alpha, premul);
    }
    /// Converts a pixel of RGBARow.
    void ConvertRGBA(float* c, float& alpha, bool premul) const
    {
        ConvertAlphaForOutput(transparent, premultiplied, c, 3, Image::GrayOf(c[0], c[1], c[2]), alpha, premul);
    }
};

} // namespace

unsigned FetchEncodedGray(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max,
                          DitherHandler& dither)
{
    const float gray = PixelReader(image).Gray(x, y);
    unsigned q;
    // Offsets are fetched and errors fed back within this one call, so with a diffusing handler
    // the caller must visit pixels row by row from left to right.
    EncodePixel(CurveCoder{gamma, max}, dither, DitherSteps(dither), x, y, &gray, 1, nullptr, &q);
    return q;
}

void FetchEncodedRGB(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max,
                     unsigned& red, unsigned& green, unsigned& blue, DitherHandler& dither)
{
    float c[3];
    PixelReader(image).RGB(x, y, c);
    unsigned q[3];
    EncodePixel(CurveCoder{gamma, max}, dither, DitherSteps(dither), x, y, c, 3, nullptr, q);
    red = q[0];
    green = q[1];
    blue = q[2];
}

void FetchEncodedGrayA(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max,
                       unsigned& gray, unsigned& alpha, DitherHandler& dither, bool premul)
{
    float g, a;
    // Alpha is settled before encoding, since the conversion works in linear light and may change
    // alpha as well as the grey.
    PixelReader(image).GrayA(x, y, g, a, premul);
    unsigned q[2];
    EncodePixel(CurveCoder{gamma, max}, dither, DitherSteps(dither), x, y, &g, 1, &a, q);
    gray = q[0];
    alpha = q[1];
}

void FetchEncodedRGBA(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max,
                      unsigned& red, unsigned& green, unsigned& blue, unsigned& alpha, DitherHandler& dither,
                      bool premul)
{
    float c[3], a;
    PixelReader(image).RGBA(x, y, c, a, premul);
    unsigned q[4];
    // Level 3 is the alpha, which EncodePixel places after the n colour channels.
    EncodePixel(CurveCoder{gamma, max}, dither, DitherSteps(dither), x, y, c, 3, &a, q);
    red = q[0];
    green = q[1];
    blue = q[2];
    alpha = q[3];
}

// ---- row encoder ----------------------------------------------------------------

RowEncoder::RowEncoder(const Image* image, const SharedGammaCurve& gamma, unsigned max, DitherHandler& dither,
                       bool premul)
    : mImage(image), mGamma(gamma), mMax(max), mDither(dither), mPremul(premul),
      mQuantiser(ChannelQuantiser::Get(gamma, max, std::uint64_t(image->GetWidth()) * image->GetHeight() * 3)),
      mRow(std::size_t(image->GetWidth()) * 4)
{
}

// Each row is read with one call into the image. Without dithering every
// channel is then one table lookup (of the value plus the zero offset, which
// turns -0 into +0 as the fetches do); otherwise each pixel goes through
// EncodePixel as in the per-pixel fetches.

void RowEncoder::FetchGray(unsigned y, unsigned* out)
{
    const PixelReader reader(mImage);
    const TableCoder coder{mGamma, mMax, *mQuantiser};
    const DitherSteps steps(mDither);
    const unsigned width = mImage->GetWidth();
    const float* row = mRow.data();
    // The read fills the buffer that `row` already points to. The stride depends on the image and
    // not on the file.
    const std::size_t stride = reader.GrayRow(y, mRow.data());
    if (!steps.offsets && !steps.errors)
    {
        const ChannelQuantiser& q = *mQuantiser;
        for (unsigned x = 0; x < width; ++x, row += stride)
            out[x] = q.Quantise(row[0] + 0.0f);
        return;
    }
    for (unsigned x = 0; x < width; ++x, row += stride)
        EncodePixel(coder, mDither, steps, x, y, row, 1, nullptr, out + x);
}

void RowEncoder::FetchGrayA(unsigned y, unsigned* out)
{
    const PixelReader reader(mImage);
    const TableCoder coder{mGamma, mMax, *mQuantiser};
    const DitherSteps steps(mDither);
    const unsigned width = mImage->GetWidth();
    const float* row = mRow.data();
    reader.GrayARow(y, mRow.data());
    // There is no table shortcut here, because alpha is quantised linearly and not through the
    // curve. Without dithering, EncodePixel still skips the handler calls.
    for (unsigned x = 0; x < width; ++x, row += 2)
    {
        float g = row[0], a = row[1];
        reader.ConvertGrayA(g, a, mPremul);
        EncodePixel(coder, mDither, steps, x, y, &g, 1, &a, out + 2 * std::size_t(x));
    }
}

void RowEncoder::FetchRGB(unsigned y, unsigned* out)
{
    const PixelReader reader(mImage);
    const TableCoder coder{mGamma, mMax, *mQuantiser};
    const DitherSteps steps(mDither);
    const unsigned width = mImage->GetWidth();
    const float* row = mRow.data();
    const std::size_t stride = reader.RGBRow(y, mRow.data());
    // Taken only when the handler does neither. An ordered dither gives offsets without using
    // errors and still needs the full path.
    if (!steps.offsets && !steps.errors)
    {
        const ChannelQuantiser& q = *mQuantiser;
        for (unsigned x = 0; x < width; ++x, out += 3, row += stride)
        {
            out[0] = q.Quantise(row[0] + 0.0f);
            out[1] = q.Quantise(row[1] + 0.0f);
            out[2] = q.Quantise(row[2] + 0.0f);
        }
        return;
    }
    for (unsigned x = 0; x < width; ++x, row += stride)
        EncodePixel(coder, mDither, steps, x, y, row, 3, nullptr, out + 3 * std::size_t(x));
}

// Returns false without touching `out` when the row needs dithering or the levels are not 0..255.
// The caller must then fetch the row in another way.
bool RowEncoder::FetchRGBBytes(unsigned y, unsigned char* out)
{
    const DitherSteps steps(mDither);
    if (steps.offsets || steps.errors || mMax != 255)
        return false;
    const PixelReader reader(mImage);
    const ChannelQuantiser& q = *mQuantiser;
    const unsigned width = mImage->GetWidth();
    // In place where RGBRow would copy the colours unchanged.
    const float* row = reader.premultiplied || !reader.transparent ? mImage->RGBFTRowData(y) : nullptr;
    // Floats per pixel of the image's own row, with the colour in the first three. It is replaced
    // when the row has to be copied into mRow.
    std::size_t stride = 5;
    // Reached for straight colour with transparency, which has to be multiplied in a buffer of our
    // own, and when the image offers no such row.
    if (row == nullptr)
    {
        stride = reader.RGBRow(y, mRow.data());
        row = mRow.data();
    }
    for (unsigned x = 0; x < width; ++x, out += 3, row += stride)
    {
        out[0] = static_cast<unsigned char>(q.Quantise(row[0] + 0.0f));
        out[1] = static_cast<unsigned char>(q.Quantise(row[1] + 0.0f));
        out[2] = static_cast<unsigned char>(q.Quantise(row[2] + 0.0f));
    }
    return true;
}

void RowEncoder::FetchRGBA(unsigned y, unsigned* out)
{
    const PixelReader reader(mImage);
    const TableCoder coder{mGamma, mMax, *mQuantiser};
    const DitherSteps steps(mDither);
    const unsigned width = mImage->GetWidth();
    const float* row = mRow.data();
    reader.RGBARow(y, mRow.data());
    for (unsigned x = 0; x < width; ++x, row += 4)
    {
        // The pixel is copied, as the conversion may change all four values before they are
        // encoded.
        float c[3] = {row[0], row[1], row[2]}, a = row[3];
        reader.ConvertRGBA(c, a, mPremul);
        EncodePixel(coder, mDither, steps, x, y, c, 3, &a, out + 4 * std::size_t(x));
    }
}

// ---- ahead row converter ---------------------------------------------------------

AheadRowConverter::AheadRowConverter(unsigned height, std::size_t rowBytes, unsigned ringRows, ConvertRow convert)
    : mRowBytes(rowBytes), mRingRows(ringRows > 0 ? ringRows : 1), mHeight(height), mConvert(std::move(convert)),
      mRing(std::size_t(mRingRows) * rowBytes)
{
    // No thread is started, but the ring still has at least one slot, so Take can convert each row
    // on request.
    if (ringRows == 0 || height == 0)
        return;
    try
    {
        // Started in the constructor's body, when the members that Run uses are already
        // constructed.
        mThread.Start([this] { Run(); });
        mThreaded = true;
    }
    catch (const std::system_error&)
    {
        // Without a thread of its own the taker converts every row.
    }
}

// Tells the thread to stop and waits for it, because it uses the mutex, the ring and the
// conversion function. A conversion under way is finished first.
AheadRowConverter::~AheadRowConverter()
{
    if (!mThreaded)
        return;
    {
        // The flag is set under the mutex so that it cannot fall between the converter's test and
        // its wait. The lock ends before Join, since the converter needs the mutex to wake and
        // return.
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mConverterWake.notify_one();
    mThread.Join();
}

// The bound only rises: a call with a smaller or equal end does nothing, and one past the last row
// counts as the height.
void AheadRowConverter::Release(unsigned end)
{
    if (end > mHeight)
        end = mHeight;
    std::lock_guard<std::mutex> lock(mMutex);
    if (end <= mReleased)
        return;
    mReleased = end;
    if (ShouldWakeConverter())
        mConverterWake.notify_one();
}

// Returns the slot the row was converted into, not a copy. Asking for a later row may let that
// slot be used again, so the caller should be done with a row before taking the next.
const unsigned char* AheadRowConverter::Take(unsigned y)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The progress is noted before any waiting, as it may be just what allows the converter to
    // continue.
    if (y > mTaken)
    {
        mTaken = y;
        if (ShouldWakeConverter())
            mConverterWake.notify_one();
    }
    // Rows are converted strictly in order, so mConverted counts the finished ones and row y is
    // ready once the count exceeds y. If 3 rows are finished and row 5 is asked for while nobody
    // converts, the taker works through rows 3, 4 and 5 itself.
    while (mConverted <= y)
    {
        // Tested only for rows that are not finished, so rows converted before a failure are still
        // delivered. The error stays stored, and later requests for unfinished rows throw it
        // again.
        if (mError)
            std::rethrow_exception(mError);
        // A row that no one is converting yet the taker converts itself
        // rather than wait for the converter to be woken.
        if (!mConverting)
        {
            ConvertNext(lock);
            continue;
        }
        mTakerWaits = true;
        // The wait has no condition of its own. The loop tests everything again, which also covers
        // a wake-up without cause.
        mTakerWake.wait(lock);
        mTakerWaits = false;
    }
    return Slot(y);
}

// Converts the next row for whichever side calls it, the taker or the thread. It is entered and
// left with the lock held but gives it up during the conversion, so the other side can go on
// meanwhile.
void AheadRowConverter::ConvertNext(std::unique_lock<std::mutex>& lock)
{
    // No one else writes the slot of row y, and the taker reads it only
    // once mConverted has passed y.
    const unsigned y = mConverted;
    // Set before unlocking, so that the other side does not start on the same row.
    mConverting = true;
    lock.unlock();
    // The exception is held until the lock is back. Letting it escape would leave mConverting set,
    // and on the converter's thread it would end the program.
    std::exception_ptr error;
    try
    {
        mConvert(y, Slot(y));
    }
    catch (...)
    {
        error = std::current_exception();
    }
    lock.lock();
    mConverting = false;
    // Rows after a failed one are not converted: the taker gets the error
    // when it comes to this row.
    if (error)
        mError = error;
    else
        mConverted = y + 1;
    if (mTakerWaits)
        mTakerWake.notify_one();
    if (ShouldWakeConverter())
        mConverterWake.notify_one();
}

// The thread's loop: sleep until a row can be converted and the taker is not converting one,
// convert it, and repeat. The lock is held except while waiting and during the conversion itself.
void AheadRowConverter::Run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;)
    {
        if (!mStop && !mError && !(CanConvert() && !mConverting))
        {
            mConverterWaits = true;
            mConverterWake.wait(lock, [this] { return mStop || mError || (CanConvert() && !mConverting); });
            mConverterWaits = false;
        }
        // An error ends the thread for good. The taker learns of it from mError, so nothing needs
        // to be passed on here.
        if (mStop || mError)
            return;
        ConvertNext(lock);
    }
}

namespace
{

/// FetchEncodedRGBA's alpha conversion and encoding of one pixel, in place.
void EncodeRGBAForFloatFile(bool transparent, bool premultiplied, const SharedGammaCurve& gamma, float& red,
                            float& green, float& blue, float alpha, bool premul)
{
    // Unlike the integer conversion, alpha is never changed and colours brighter than white are
    // not traded against it, because a float can hold them. Premultiplied red 0.2 with alpha 0.5
    // becomes 0.4 before encoding.
    if (premul && !premultiplied && transparent)
    {
        red *= alpha;
        green *= alpha;
        blue *= alpha;
    }
    else if (!premul && premultiplied && transparent)
    {
        const float divisor = alpha == 0.0f ? 0.000001f : alpha;
        red /= divisor;
        green /= divisor;
        blue /= divisor;
    }
    // Encoding follows the alpha arithmetic, which is right only for linear values. Nothing is
    // clamped or dithered.
    red = GammaCurve::EncodeValue(gamma, red);
    green = GammaCurve::EncodeValue(gamma, green);
    blue = GammaCurve::EncodeValue(gamma, blue);
}

} // namespace

void FetchEncodedRGB(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, RGBColour& out)
{
    // The result is the colour over black, as the caller has no place for an alpha.
    if (!image->IsPremultiplied() && image->CanBeTransparent())
    {
        float a;
        image->GetRGBA(x, y, out.red(), out.green(), out.blue(), a);
        out *= a;
    }
    else
        image->GetRGB(x, y, out.red(), out.green(), out.blue());
    out = GammaCurve::EncodeColour(gamma, out);
}

void FetchEncodedRGBA(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, float& red,
                      float& green, float& blue, float& alpha, bool premul)
{
    image->GetRGBA(x, y, red, green, blue, alpha);
    EncodeRGBAForFloatFile(image->CanBeTransparent(), image->IsPremultiplied(), gamma, red, green, blue, alpha, premul);
}

std::size_t FetchEncodedRGBRow(const Image* image, unsigned y, const SharedGammaCurve& gamma, float* row)
{
    // PixelReader's colour is FetchEncodedRGB's before its encoding.
    const std::size_t stride = PixelReader(image).RGBRow(y, row);
    const std::size_t width = image->GetWidth();
    // Only the colours are encoded. With a stride of 4 the fourth float still holds the linear
    // alpha, which has already been multiplied in. The buffer needs room for four floats a pixel.
    for (float* c = row; c != row + stride * width; c += stride)
    {
        c[0] = GammaCurve::EncodeValue(gamma, c[0]);
        c[1] = GammaCurve::EncodeValue(gamma, c[1]);
        c[2] = GammaCurve::EncodeValue(gamma, c[2]);
    }
    return stride;
}

void FetchEncodedRGBARow(const Image* image, unsigned y, const SharedGammaCurve& gamma, float* row, bool premul)
{
    image->GetRGBARow(y, row);
    // Asked once for the row and not for each pixel.
    const bool transparent = image->CanBeTransparent();
    const bool premultiplied = image->IsPremultiplied();
    const std::size_t width = image->GetWidth();
    for (float* c = row; c != row + 4 * width; c += 4)
        EncodeRGBAForFloatFile(transparent, premultiplied, gamma, c[0], c[1], c[2], c[3], premul);
}

// ---- input side --------------------------------------------------------------

void StoreEncodedGray(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max, unsigned gray)
{
    // Without a curve and with equal levels the integer is stored as it is, which avoids a detour
    // through float and its rounding.
    if (StoresRaw(image, gamma, max))
        image->SetGray(x, y, gray);
    else
        image->SetGray(x, y, GammaCurve::DecodeIntValue(gamma, gray, max));
}

void StoreEncodedGrayA(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max, unsigned gray,
                       unsigned alpha, bool premul)
{
    // An opaque pixel needs no conversion, as its factor is 1. Deciding this from the integers
    // lets opaque pixels take the raw path even when file and image differ in their alpha form.
    const AlphaConversion conversion = alpha == max ? AlphaNone : InputAlphaConversion(image, premul);
    if (conversion == AlphaNone && StoresRaw(image, gamma, max))
    {
        image->SetGrayA(x, y, gray, alpha);
        return;
    }
    float g = GammaCurve::DecodeIntValue(gamma, gray, max);
    // Alpha is linear in the file, so it is only scaled to 0..1 and not decoded.
    const float a = float(alpha) / float(max);
    ApplyInputAlpha(conversion, &g, 1, a);
    image->SetGrayA(x, y, g, a);
}

void StoreEncodedRGB(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max, unsigned red,
                     unsigned green, unsigned blue)
{
    if (StoresRaw(image, gamma, max))
        image->SetRGB(x, y, red, green, blue);
    else
        image->SetRGB(x, y, GammaCurve::DecodeIntValue(gamma, red, max), GammaCurve::DecodeIntValue(gamma, green, max),
                      GammaCurve::DecodeIntValue(gamma, blue, max));
}

void StoreEncodedRGBA(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max, unsigned red,
                      unsigned green, unsigned blue, unsigned alpha, bool premul)
{
    const AlphaConversion conversion = alpha == max ? AlphaNone : InputAlphaConversion(image, premul);
    if (conversion == AlphaNone && StoresRaw(image, gamma, max))
    {
        image->SetRGBA(x, y, red, green, blue, alpha);
        return;
    }
    // Decoding comes first, because ApplyInputAlpha must work on linear values.
    float c[3] = {GammaCurve::DecodeIntValue(gamma, red, max), GammaCurve::DecodeIntValue(gamma, green, max),
                  GammaCurve::DecodeIntValue(gamma, blue, max)};
    const float a = float(alpha) / float(max);
    ApplyInputAlpha(conversion, c, 3, a);
    image->SetRGBA(x, y, c[0], c[1], c[2], a);
}

void StoreEncodedRGB(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, const RGBColour& colour)
{
    const RGBColour c = GammaCurve::DecodeColour(gamma, colour);
    image->SetRGB(x, y, c.red(), c.green(), c.blue());
}

void StoreEncodedRGBA(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, float red, float green,
                      float blue, float alpha, bool premul)
{
    float c[3] = {GammaCurve::DecodeValue(gamma, red), GammaCurve::DecodeValue(gamma, green),
                  GammaCurve::DecodeValue(gamma, blue)};
    // No test for an opaque pixel is needed: there is no raw path to gain, and a factor of 1
    // leaves the colour alone.
    ApplyInputAlpha(InputAlphaConversion(image, premul), c, 3, alpha);
    image->SetRGBA(x, y, c[0], c[1], c[2], alpha);
}

// ---- alpha helpers -------------------------------------------------------------

void MultiplyByAlpha(RGBColour& colour, float alpha)
{
    colour *= alpha;
}

void MultiplyByAlpha(TransColour& colour)
{
    // Opacity is one minus the transmittance, so a transmittance of 0.25 scales the colour by
    // 0.75.
    colour.colour() *= 1.0f - colour.transm();
}

void DivideByAlpha(RGBColour& colour, float alpha)
{
    // The same tiny divisor as in the fetches and stores. Black with zero alpha stays black, and a
    // colour whose alpha was 0 cannot be recovered.
    colour /= alpha == 0.0f ? 0.000001f : alpha;
}

void DivideByAlpha(TransColour& colour)
{
    DivideByAlpha(colour.colour(), 1.0f - colour.transm());
}

void DivideByAlpha(RGBTColour& colour)
{
    DivideByAlpha(colour.colour(), 1.0f - colour.transm());
}

} // namespace qel_base
