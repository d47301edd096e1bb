// The image message handler (see imagemessagehandler.h).
#include "frontend/imagemessagehandler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/image.h"
#include "frontend/imageprocessing.h"
#include "frontend/renderstatewriter.h"

namespace qel_frontend
{

namespace
{

/// (B - 7) / 16 of the classic 4 x 4 Bayer index B, by [x mod 4][y mod 4].
const float kOrderedDither[4][4] = {
    {-0.4375f, 0.0625f, -0.3125f, 0.1875f},
    {0.3125f, -0.1875f, 0.4375f, -0.0625f},
    {-0.25f, 0.25f, -0.375f, 0.125f},
    {0.5f, 0.0f, 0.375f, -0.125f},
};

/// floor(clamp(value, 0, 1) · 255 + 0.5); NaN gives 0.
unsigned char ToByte(float value)
{
    // The negated test also catches NaN, for which every comparison is false; converting NaN to an
    // integer type would be undefined.
    if (!(value > 0.0f))
        return 0;
    // Limiting to 1 before scaling keeps the result within a byte: 1.0 gives floor(255.5) = 255,
    // and 0.5 gives floor(128.0) = 128.
    return static_cast<unsigned char>(std::floor(std::min(value, 1.0f) * 255.0f + 0.5f));
}

/// An inclusive range clipped to 0 .. size - 1; empty when first > last.
struct Span
{
    // Signed 64-bit ends hold negative positions and sums such as x + side - 1 without overflow.
    std::int64_t first;
    std::int64_t last;
    bool Empty() const { return first > last; }
};

Span Clip(std::int64_t first, std::int64_t last, unsigned int size)
{
    // For size 640, the range -2 .. 1 becomes 0 .. 1, while 640 .. 643 becomes 640 .. 639, which
    // is empty. A size of 0 makes last -1, so every range comes out empty.
    return Span{std::max<std::int64_t>(first, 0), std::min<std::int64_t>(last, std::int64_t(size) - 1)};
}

/// The whole message as one record of the render-state file, handed to the
/// stream's writer, which appends and flushes it. A stream that fails marks
/// itself failed; the render goes on without it.
void AppendToRenderState(ViewEntry& view, QELMS_Object& message)
{
    if (!view.renderStateStream)
        return;
    try
    {
        view.renderStateStream->Append(message);
    }
    catch (const qel_base::Exception&)
    {
    }
}

} // namespace

ImageMessageHandler::ImageMessageHandler() = default;

ImageMessageHandler::~ImageMessageHandler() = default;

void ImageMessageHandler::HandleMessage(SceneEntry&, ViewEntry& view, QELMSType identifier, QELMS_Object& message)
{
    // Only the presence of the key counts, not its value. A message without it is a preview: it
    // reaches the display but neither the image nor the render-state file.
    const bool final = message.HasKey(qel::msgkey::PixelId);
    if (identifier == qel::msgid::PixelSet)
        DrawPixelSet(view, message, final);
    else if (identifier == qel::msgid::PixelBlockSet)
        DrawPixelBlockSet(view, message, final);
    else if (identifier == qel::msgid::PixelRowSet)
        DrawPixelRowSet(view, message, final);
    else if (identifier == qel::msgid::RectangleFrameSet)
        DrawRectangleFrameSet(view, message, final);
    else if (identifier == qel::msgid::FilledRectangleSet)
        DrawFilledRectangleSet(view, message, final);
}

Display::RGBA8 ImageMessageHandler::DisplayColour(unsigned int x, unsigned int y, const float* colour,
                                                  const qel_base::SharedGammaCurve& gamma)
{
    // The offset is scaled to steps of the 8-bit output. An encoded value of 0.5 (127.5 steps)
    // becomes 127 at x = 0, y = 0, where the offset is -0.4375, and 128 at x = 3, y = 0, where it
    // is 0.5.
    const float dither = kOrderedDither[x % 4][y % 4] / 255.0f;
    // The fifth float is transmittance, and the colour is divided by the opacity left over: red
    // 0.25 at transmittance 0.5 is shown as 0.5.
    float opacity = float(1.0 - double(colour[4]));
    // A fully transparent pixel would otherwise divide by zero; with the tiny value, black stays 0
    // instead of turning into NaN.
    if (opacity == 0.0f)
        opacity = 1e-6f;
    Display::RGBA8 out;
    out.red = ToByte(qel_base::GammaCurve::EncodeValue(gamma, colour[0] / opacity) + dither);
    out.green = ToByte(qel_base::GammaCurve::EncodeValue(gamma, colour[1] / opacity) + dither);
    out.blue = ToByte(qel_base::GammaCurve::EncodeValue(gamma, colour[2] / opacity) + dither);
    // Alpha is computed afresh from the transmittance, so the substitute opacity above does not
    // enter it, and it is not gamma-encoded.
    out.alpha = ToByte((1.0f - colour[4]) + dither);
    return out;
}

void ImageMessageHandler::DrawPixelSet(ViewEntry& view, QELMS_Object& message, bool final)
{
    const std::int32_t size = message.GetInt(qel::msgkey::PixelSize);
    const std::vector<int> positions = message.GetIntVector(qel::msgkey::PixelPositions);
    const std::vector<float> colours = message.GetFloatVector(qel::msgkey::PixelColors);
    // Each point has two position values and five colour floats, so 6 positions go with 15 floats.
    // The check keeps the colour pointer in the loop below within the list.
    if (positions.size() / 2 != colours.size() / 5)
        throw QEL_EXCEPTION("qel_frontend::ImageMessageHandler::DrawPixelSet", qel_base::ErrInvalidDataSize,
                            "Number of pixel colors and pixel positions does not match!");

    Display* display = view.display.get();
    // Leaving the image null for a preview message switches off both the pixel stores and the
    // output row calls below.
    qel_base::Image* image = final ? view.image.get() : nullptr;
    OutputRows* rows = image != nullptr ? view.outputRows.get() : nullptr;
    const qel_base::SharedGammaCurve gamma = display != nullptr ? display->GetGamma() : nullptr;
    // A size below 1 never comes from the back end; such a point stands for
    // its own pixel.
    const std::int64_t side = std::max<std::int32_t>(size, 1);

    for (std::size_t k = 0; k * 2 + 1 < positions.size(); ++k)
    {
        const std::int64_t x = positions[k * 2];
        const std::int64_t y = positions[k * 2 + 1];
        const float* c = &colours[k * 5];
        if (display != nullptr)
        {
            // A point covers a square that extends right and down from its position: x = 638 with
            // side 4 on a display 640 wide leaves columns 638 to 639.
            const Span xs = Clip(x, x + side - 1, display->GetWidth());
            const Span ys = Clip(y, y + side - 1, display->GetHeight());
            if (!xs.Empty() && !ys.Empty())
            {
                // Dithered at the point's own position, as the whole square is.
                const Display::RGBA8 rgba = DisplayColour(unsigned(x & 3), unsigned(y & 3), c, gamma);
                // With side 1 a non-empty span means the position itself is on the display, so the
                // unclipped x and y can be used.
                if (side == 1)
                    display->DrawPixel(unsigned(x), unsigned(y), rgba);
                else
                    display->DrawFilledRectangle(unsigned(xs.first), unsigned(ys.first), unsigned(xs.last),
                                                 unsigned(ys.last), rgba);
            }
        }
        if (image != nullptr)
        {
            // Clipped again because the image has its own size, which need not be that of the
            // display.
            const Span xs = Clip(x, x + side - 1, image->GetWidth());
            const Span ys = Clip(y, y + side - 1, image->GetHeight());
            // This must come before the first SetRGBT call on these rows; Stored then reports each
            // row once its pixels are in place.
            if (rows != nullptr && !xs.Empty() && !ys.Empty())
                rows->BeforeStore(ys.first, ys.last);
            for (std::int64_t py = ys.first; py <= ys.last; ++py)
            {
                for (std::int64_t px = xs.first; px <= xs.last; ++px)
                    image->SetRGBT(unsigned(px), unsigned(py), c[0], c[1], c[2], c[4]);
                if (rows != nullptr && !xs.Empty())
                    rows->Stored(xs.first, xs.last, py);
            }
        }
    }
    // Called once for the whole message, after the last point, not once per point.
    if (rows != nullptr)
        rows->AfterStore();
    if (final)
        AppendToRenderState(view, message);
}

void ImageMessageHandler::DrawPixelBlockSet(ViewEntry& view, QELMS_Object& message, bool final)
{
    const std::int64_t left = message.GetInt(qel::msgkey::Left);
    const std::int64_t top = message.GetInt(qel::msgkey::Top);
    const std::int64_t right = message.GetInt(qel::msgkey::Right);
    const std::int64_t bottom = message.GetInt(qel::msgkey::Bottom);
    // Past this test width and height are at least 1, so the division by width below cannot be by
    // zero.
    if (right < left || bottom < top)
        throw QEL_EXCEPTION("qel_frontend::ImageMessageHandler::DrawPixelBlockSet", qel_base::ErrInvalidDataSize,
                            "Pixel block rectangle is inverted!");
    // Read in place: the message is not changed before the block is drawn
    // and stored, and a copy of every block would only be thrown away.
    const QELMS_Object::FloatSpan pixels = message.GetFloatVectorInPlace(qel::msgkey::PixelBlock);
    const float* const colours = pixels.data;
    // Both sides are below 2^32, so their product is tested by division.
    const std::int64_t width = right - left + 1;
    const std::int64_t height = bottom - top + 1;
    // A 4 x 3 block needs 60 floats: 60 / 5 / 4 = 3 rows pass, whereas 59 floats give 11 / 4 = 2
    // rows and throw. Surplus floats are accepted. The test precedes all drawing, so a rejected
    // block leaves display and image untouched.
    if (std::uint64_t(height) > (pixels.size / 5) / std::uint64_t(width))
        throw QEL_EXCEPTION("qel_frontend::ImageMessageHandler::DrawPixelBlockSet", qel_base::ErrInvalidDataSize,
                            "Number of pixel colors and pixel block size does not match!");

    Display* display = view.display.get();
    if (display != nullptr)
    {
        const qel_base::SharedGammaCurve gamma = display->GetGamma();
        const Span xs = Clip(left, right, display->GetWidth());
        const Span ys = Clip(top, bottom, display->GetHeight());
        if (!xs.Empty() && !ys.Empty())
        {
            std::vector<Display::RGBA8> block;
            block.reserve(std::size_t((xs.last - xs.first + 1) * (ys.last - ys.first + 1)));
            // Only visible pixels are converted, but the index still counts in the unclipped
            // block: with left = -2 and width 4, x = 0 in the top row reads from float 10. The
            // row-by-row order is the one DrawPixelBlock expects.
            for (std::int64_t y = ys.first; y <= ys.last; ++y)
                for (std::int64_t x = xs.first; x <= xs.last; ++x)
                    block.push_back(DisplayColour(unsigned(x), unsigned(y),
                                                  &colours[std::size_t(((y - top) * width + (x - left)) * 5)], gamma));
            display->DrawPixelBlock(unsigned(xs.first), unsigned(ys.first), unsigned(xs.last), unsigned(ys.last),
                                    block);
        }
    }
    if (!final)
        return;
    if (qel_base::Image* image = view.image.get())
    {
        const Span xs = Clip(left, right, image->GetWidth());
        const Span ys = Clip(top, bottom, image->GetHeight());
        OutputRows* rows = view.outputRows.get();
        if (!xs.Empty() && !ys.Empty())
        {
            if (rows != nullptr)
                rows->BeforeStore(ys.first, ys.last);
            for (std::int64_t y = ys.first; y <= ys.last; ++y)
            {
                // The pointer starts at the row's first visible pixel, and the next row is found
                // through the full block width, so clipped columns are skipped.
                image->SetRGBTRow(unsigned(xs.first), unsigned(y), unsigned(xs.last - xs.first + 1),
                                  &colours[std::size_t(((y - top) * width + (xs.first - left)) * 5)]);
                if (rows != nullptr)
                    rows->Stored(xs.first, xs.last, y);
            }
            if (rows != nullptr)
                rows->AfterStore();
        }
    }
    // The message is recorded whole, not clipped, after the image has been updated, and also when
    // the view has no image.
    AppendToRenderState(view, message);
}

void ImageMessageHandler::DrawPixelRowSet(ViewEntry&, QELMS_Object&, bool) {}

void ImageMessageHandler::DrawRectangleFrameSet(ViewEntry&, QELMS_Object&, bool) {}

void ImageMessageHandler::DrawFilledRectangleSet(ViewEntry&, QELMS_Object&, bool) {}

} // namespace qel_frontend
