// Dithering and channel encoding: the one set of conversions between image
// colours and file values that every reader and writer goes through, so that
// gamma, dithering, rounding, clamping and premultiplied alpha are handled
// alike in every format. Writers fetch a pixel, convert its alpha as the file
// wants, offset it by the dither strategy, encode it with the file's curve
// and quantise it, feeding the error back; readers decode file values and
// store them, or store the integers unchanged where nothing needs converting.
#ifndef QEL_BASE_IMAGE_ENCODING_H
#define QEL_BASE_IMAGE_ENCODING_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/colour.h"
#include "base/image/colourspace.h"
#include "base/image/image.h"
#include "base/pooledthread.h"

namespace qel_base
{

/// The stateful quantisation strategy. It must see the pixels of one image
/// row by row, left to right, with FeedBackError after GetDitherOffsets for
/// each pixel.
class DitherHandler
{
public:
    /// Dither offsets and quantisation errors; a fresh one is all zero.
    struct ColourOffset
    {
        float red = 0.0f, green = 0.0f, blue = 0.0f, alpha = 0.0f;

        ColourOffset() = default;
        ColourOffset(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
        ColourOffset& operator+=(const ColourOffset& o)
        {
            red += o.red;
            green += o.green;
            blue += o.blue;
            alpha += o.alpha;
            return *this;
        }
        friend ColourOffset operator*(const ColourOffset& o, float s)
        {
            return ColourOffset(o.red * s, o.green * s, o.blue * s, o.alpha * s);
        }
    };

    virtual ~DitherHandler();
    /// linearOffset is added to the linear value before encoding,
    /// quantisedOffset (in quantisation steps) after encoding.
    virtual void GetDitherOffsets(unsigned x, unsigned y, ColourOffset& linearOffset,
                                  ColourOffset& quantisedOffset) = 0;
    /// The linear error that remained at pixel (x, y); ignored by default.
    virtual void FeedBackError(unsigned x, unsigned y, const ColourOffset& error);

    /// Whether GetDitherOffsets can give offsets other than zero; when it
    /// cannot, the conversions need not ask for them.
    virtual bool GivesOffsets() const { return true; }
    /// Whether FeedBackError uses the error; when it does not, the
    /// conversions need not measure it.
    virtual bool UsesErrors() const { return true; }
};

/// Dithering switched off.
class NoDither : public DitherHandler
{
public:
    void GetDitherOffsets(unsigned x, unsigned y, ColourOffset& linearOffset, ColourOffset& quantisedOffset) override;
    bool GivesOffsets() const override { return false; }
    bool UsesErrors() const override { return false; }
};

/// Ordered dither with a 2 x 2, 3 x 3 or 4 x 4 matrix.
class BayerDither : public DitherHandler
{
public:
    explicit BayerDither(unsigned size);
    void GetDitherOffsets(unsigned x, unsigned y, ColourOffset& linearOffset, ColourOffset& quantisedOffset) override;
    bool UsesErrors() const override { return false; }
    /// The matrix value for pixel (x, y) of an n x n matrix (n 2 to 4).
    static float MatrixValue(unsigned n, unsigned x, unsigned y);

private:
    unsigned mSize;
};

/// Carries each pixel's error to the next pixel in call order.
class DiffusionDither1D : public DitherHandler
{
public:
    void GetDitherOffsets(unsigned x, unsigned y, ColourOffset& linearOffset, ColourOffset& quantisedOffset) override;
    void FeedBackError(unsigned x, unsigned y, const ColourOffset& error) override;

private:
    ColourOffset mCarried;
};

/// Half the error to the right, a quarter each below and below right. Made
/// for one image width; a column beyond it is refused.
class DiffusionDither2D : public DitherHandler
{
public:
    explicit DiffusionDither2D(unsigned width);
    void GetDitherOffsets(unsigned x, unsigned y, ColourOffset& linearOffset, ColourOffset& quantisedOffset) override;
    void FeedBackError(unsigned x, unsigned y, const ColourOffset& error) override;

private:
    unsigned mWidth;
    std::vector<ColourOffset> mCurrent;
    std::vector<ColourOffset> mNext;
};

/// Floyd-Steinberg error diffusion. Made for one image width; a column
/// beyond it is refused.
class FloydSteinbergDither : public DitherHandler
{
public:
    explicit FloydSteinbergDither(unsigned width);
    void GetDitherOffsets(unsigned x, unsigned y, ColourOffset& linearOffset, ColourOffset& quantisedOffset) override;
    void FeedBackError(unsigned x, unsigned y, const ColourOffset& error) override;

private:
    unsigned mWidth;
    std::vector<ColourOffset> mCurrent;
    std::vector<ColourOffset> mNext;
};

/// Method 0 none, 1 one-row diffusion, 2 two-row diffusion, 3
/// Floyd-Steinberg, 4 to 6 ordered dither of size 2 to 4; `width` is the
/// width of the image to be written. A method above 6 fails with "Invalid
/// dither method for output".
SharedDitherHandler GetDitherHandler(unsigned method, unsigned width);

/// floor(max * clamp01(quantisedOffset / max + Encode(value)) + 0.5).
unsigned QuantiseWithGamma(const SharedGammaCurve& gamma, float value, unsigned max, float quantisedOffset);
/// The same without a curve (alpha); `error` receives clamp01(value) - q / max.
unsigned QuantiseLinear(float value, unsigned max, float quantisedOffset, float& error);

// Output side: read pixel (x, y), convert its alpha as the file wants
// (`premul`: the file's colours are premultiplied), dither, encode and
// quantise to 0..max.
unsigned FetchEncodedGray(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max,
                          DitherHandler& dither);
void FetchEncodedGrayA(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max,
                       unsigned& gray, unsigned& alpha, DitherHandler& dither, bool premul);
void FetchEncodedRGB(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max,
                     unsigned& red, unsigned& green, unsigned& blue, DitherHandler& dither);
void FetchEncodedRGBA(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max,
                      unsigned& red, unsigned& green, unsigned& blue, unsigned& alpha, DitherHandler& dither,
                      bool premul);
/// The writers' form of the four fetches above: one row at a time, read
/// with one row call into the image, pixels x = 0 .. width - 1 in order,
/// each exactly as the fetch of that pixel would convert it (the same
/// offsets asked of the dither handler and the same errors fed back), with
/// the curve's quantisation read from tables (ChannelQuantiser) and the
/// steps that the handler does not use (offsets that are always zero,
/// errors it ignores) left out.
class RowEncoder
{
public:
    /// For `image` through `gamma` to 0..max; `premul` as in the fetches
    /// with alpha. The image, the curve and the handler must outlive the
    /// encoder.
    RowEncoder(const Image* image, const SharedGammaCurve& gamma, unsigned max, DitherHandler& dither, bool premul);

    /// One value per pixel, as FetchEncodedGray.
    void FetchGray(unsigned y, unsigned* out);
    /// Grey, alpha per pixel, as FetchEncodedGrayA.
    void FetchGrayA(unsigned y, unsigned* out);
    /// Red, green, blue per pixel, as FetchEncodedRGB.
    void FetchRGB(unsigned y, unsigned* out);
    /// The same as bytes, three a pixel, where the largest value is 255 and
    /// the dither handler neither gives offsets nor uses errors; false (and
    /// nothing written) otherwise. An image that lies in memory as RGBFT
    /// floats is read in place.
    bool FetchRGBBytes(unsigned y, unsigned char* out);
    /// Red, green, blue, alpha per pixel, as FetchEncodedRGBA.
    void FetchRGBA(unsigned y, unsigned* out);

private:
    const Image* mImage;
    SharedGammaCurve mGamma;
    unsigned mMax;
    DitherHandler& mDither;
    bool mPremul;
    std::shared_ptr<const ChannelQuantiser> mQuantiser;
    /// One row as the image gives it, four floats a pixel at most.
    std::vector<float> mRow;
};

/// Converts an image's rows into a file's bytes on a thread of its own, ahead
/// of the thread that compresses them, so that the compression waits for a
/// conversion only when the converter falls behind. Rows are converted one
/// after another from the top, each exactly once and never two at a time, so
/// a dither handler that carries its error from row to row sees them as a
/// single pass would. Only rows released as final are read; each goes into a
/// slot of a small ring, which its taker gives back by taking the next row.
/// A row that the taker needs and that no one is converting yet it converts
/// itself.
class AheadRowConverter
{
public:
    /// Writes the bytes of row y to `out`; it may throw. Called for rows 0,
    /// 1, 2, ... in order, one call at a time, on either thread.
    typedef std::function<void(unsigned y, unsigned char* out)> ConvertRow;

    /// For rows 0 to height - 1 of `rowBytes` bytes each, through a ring of
    /// `ringRows` rows. With 0 rows (or when no thread can be had) every row
    /// is converted by Take on the calling thread.
    AheadRowConverter(unsigned height, std::size_t rowBytes, unsigned ringRows, ConvertRow convert);
    /// Stops the converter after the row it is converting and waits for it.
    ~AheadRowConverter();
    AheadRowConverter(const AheadRowConverter&) = delete;
    AheadRowConverter& operator=(const AheadRowConverter&) = delete;

    /// Rows below `end` are final and may be converted.
    void Release(unsigned end);
    /// The bytes of row y, which must be released and be the row taken last
    /// or the one after it (row 0 first); they stay valid until the next
    /// Take. Throws what the conversion of row y threw.
    const unsigned char* Take(unsigned y);

private:
    void Run();
    /// Converts row mConverted with the lock let go meanwhile.
    void ConvertNext(std::unique_lock<std::mutex>& lock);
    bool CanConvert() const { return mConverted < mReleased && mConverted - mTaken < mRingRows; }
    /// Whether the converter waits for a row that it could now convert,
    /// with at least half the ring free: it is woken once for a run of rows,
    /// not for each row given back.
    bool ShouldWakeConverter() const
    {
        return mConverterWaits && !mConverting && !mError && CanConvert() && mConverted - mTaken <= mRingRows / 2;
    }
    unsigned char* Slot(unsigned y) { return mRing.data() + std::size_t(y % mRingRows) * mRowBytes; }

    const std::size_t mRowBytes;
    const unsigned mRingRows;
    const unsigned mHeight;
    const ConvertRow mConvert;
    std::vector<unsigned char> mRing;

    std::mutex mMutex;
    std::condition_variable mConverterWake;
    std::condition_variable mTakerWake;
    unsigned mReleased = 0;   ///< rows below are final
    unsigned mConverted = 0;  ///< rows below have been converted
    unsigned mTaken = 0;      ///< the row taken last (rows below have been given back)
    bool mConverting = false; ///< row mConverted is being converted
    bool mConverterWaits = false;
    bool mTakerWaits = false;
    bool mStop = false;
    /// What the conversion of row mConverted threw.
    std::exception_ptr mError;
    bool mThreaded = false;
    PooledThread mThread;
};

/// Encoded floats, neither quantised nor dithered.
void FetchEncodedRGB(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, RGBColour& out);
void FetchEncodedRGBA(const Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, float& red,
                      float& green, float& blue, float& alpha, bool premul);
/// The two above for every pixel of row y, read with one row call into the
/// image; `row` has room for four floats a pixel. The colour form leaves
/// pixel x's red, green and blue at row[stride * x] and gives the stride (3
/// or 4); the form with alpha leaves red, green, blue, alpha at row[4 * x].
std::size_t FetchEncodedRGBRow(const Image* image, unsigned y, const SharedGammaCurve& gamma, float* row);
void FetchEncodedRGBARow(const Image* image, unsigned y, const SharedGammaCurve& gamma, float* row, bool premul);

// Input side: convert file values of largest value `max` (`premul`: the
// file's colours are premultiplied) and store them in pixel (x, y).
void StoreEncodedGray(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max, unsigned gray);
void StoreEncodedGrayA(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max, unsigned gray,
                       unsigned alpha, bool premul);
void StoreEncodedRGB(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max, unsigned red,
                     unsigned green, unsigned blue);
void StoreEncodedRGBA(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, unsigned max, unsigned red,
                      unsigned green, unsigned blue, unsigned alpha, bool premul);
void StoreEncodedRGB(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, const RGBColour& colour);
void StoreEncodedRGBA(Image* image, unsigned x, unsigned y, const SharedGammaCurve& gamma, float red, float green,
                      float blue, float alpha, bool premul);

/// Red, green and blue times alpha (the RGBFT form: times 1 - transmit).
void MultiplyByAlpha(RGBColour& colour, float alpha);
void MultiplyByAlpha(TransColour& colour);
/// Red, green and blue divided by alpha, 0.000001 standing in for an alpha
/// of exactly 0 (the RGBFT and RGBT forms divide by 1 - transmit).
void DivideByAlpha(RGBColour& colour, float alpha);
void DivideByAlpha(TransColour& colour);
void DivideByAlpha(RGBTColour& colour);

} // namespace qel_base

#endif
