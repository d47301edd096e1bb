/*
 * Checks the path between image pixels and the integers or floats of an image file: quantising,
 * dithering, fetching, storing and the conversions between straight and premultiplied alpha.
 * Single-pixel functions are held against figures worked out by hand, and then serve as the
 * reference for the functions that encode a whole row. Diffusing dither handlers carry errors from
 * pixel to pixel, so their tests visit pixels from left to right and top to bottom, asking for
 * offsets before feeding back the error. Comparisons of two paths give each path a handler of its
 * own.
 */
#include "base/image/encoding.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/image/filebackedimage.h"

using namespace qel_base;

namespace
{

// Components are positional: the first is red, the second green and the fourth alpha.
typedef DitherHandler::ColourOffset Offset;

/// A dither handler that hands out fixed offsets and records the errors it
/// is fed.
class RecordingDither : public DitherHandler
{
public:
    // Set by a test before the fetch. The linear offset is added to the colour before the gamma
    // curve; the quantised one belongs to the stage after it.
    Offset linear, quantised;
    // One entry for each call, in call order, so the size also tells how often the handler was
    // fed.
    std::vector<Offset> errors;
    // GivesOffsets and UsesErrors are deliberately left at their defaults: the last test needs a
    // handler that does not declare what it uses.
    void GetDitherOffsets(unsigned, unsigned, Offset& l, Offset& q) override
    {
        l = linear;
        q = quantised;
    }
    void FeedBackError(unsigned, unsigned, const Offset& e) override { errors.push_back(e); }
};

// Also called for pixels whose offset is of no interest, because asking is part of the protocol:
// it can use up a carried error or exchange the rows of a diffusing handler.
Offset LinearOffsetAt(DitherHandler& d, unsigned x, unsigned y)
{
    Offset l, q;
    d.GetDitherOffsets(x, y, l, q);
    return l;
}

} // namespace

TEST(Quantise, RoundingClampingAndGamma)
{
    struct Case
    {
        SharedGammaCurve gamma;
        float value;
        unsigned max;
        // Counted in output levels, not in colour units, and added before rounding: value 0 at max
        // 31 with offset 0.5 gives floor(0 + 0.5 + 0.5) = 1.
        float offset;
        unsigned expected;
    };
    const Case cases[] = {
        {nullptr, 0.5f, 255, 0.0f, 128},
        {nullptr, 1.2f, 255, 0.0f, 255},
        {nullptr, -0.1f, 255, 0.0f, 0},
        {nullptr, std::nanf(""), 255, 0.0f, 0},
        {nullptr, 0.5f, 65535, 0.0f, 32768},
        {SRGBGammaCurve::Instance(), 1.0f, 255, 0.0f, 255},
        {SRGBGammaCurve::Instance(), 0.0031308f, 255, 0.0f, 10},
        {nullptr, 0.5f, 255, 7.0f / 16, 128},  // 127.5 + 0.4375 rounds to 128
        {nullptr, 0.5f, 255, -7.0f / 16, 127}, // 127.5 - 0.4375 rounds to 127
        {nullptr, 0.0f, 31, 0.5f, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuantiseWithGamma(c.gamma, c.value, c.max, c.offset), c.expected) << c.value << " " << c.offset;

    float error;
    EXPECT_EQ(QuantiseLinear(0.5f, 255, 0.0f, error), 128u);
    // The error is the wanted value minus the one the integer stands for, so rounding up to 128
    // leaves a negative error of about -0.002.
    EXPECT_FLOAT_EQ(error, 0.5f - 128.0f / 255.0f);
    EXPECT_EQ(QuantiseLinear(1.5f, 255, 0.0f, error), 255u);
    // The value is clamped before the error is taken. Otherwise the excess of 0.5 would be spread
    // over the neighbours of an overbright pixel.
    EXPECT_FLOAT_EQ(error, 0.0f);
}

TEST(Dither, MethodsAndInvalidMethod)
{
    // The second argument is the image width, which the handlers that store rows of errors need.
    EXPECT_NE(dynamic_cast<NoDither*>(GetDitherHandler(0, 8).get()), nullptr);
    EXPECT_NE(dynamic_cast<DiffusionDither1D*>(GetDitherHandler(1, 8).get()), nullptr);
    EXPECT_NE(dynamic_cast<DiffusionDither2D*>(GetDitherHandler(2, 8).get()), nullptr);
    EXPECT_NE(dynamic_cast<FloydSteinbergDither*>(GetDitherHandler(3, 8).get()), nullptr);
    for (unsigned m = 4; m <= 6; ++m)
        EXPECT_NE(dynamic_cast<BayerDither*>(GetDitherHandler(m, 8).get()), nullptr);
    // Caught by hand rather than with EXPECT_THROW, because the message and the absence of an
    // error code are checked as well.
    try
    {
        GetDitherHandler(7, 8);
        FAIL() << "method 7 accepted";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Invalid dither method for output");
        EXPECT_FALSE(e.codevalid());
    }
}

// The expected values all have the form k / n^2 - 1/2 with k from 1 to n^2, so they lie above -1/2
// and reach 1/2 at most. For n = 3, k = 1 gives -7/18 and k = 9 gives 1/2. Coordinates beyond the
// matrix wrap round: for n = 2, pixel (3, 2) reads the same entry as (1, 0).
TEST(Dither, BayerMatrices)
{
    struct Case
    {
        unsigned n, x, y;
        float value;
    };
    const Case cases[] = {
        {2, 0, 0, -1.0f / 4}, {2, 0, 1, 1.0f / 4},  {2, 1, 0, 1.0f / 2},   {2, 1, 1, 0.0f},
        {2, 3, 2, 1.0f / 2},  {3, 0, 1, 5.0f / 18}, {3, 1, 1, -7.0f / 18}, {3, 2, 0, -5.0f / 18},
        {3, 2, 2, 1.0f / 18}, {3, 4, 5, 1.0f / 2},  {4, 1, 2, 7.0f / 16},  {4, 4, 0, -7.0f / 16},
        {4, 2, 2, -3.0f / 8}, {4, 3, 0, 1.0f / 2},  {4, 3, 3, -1.0f / 8},  {4, 0, 3, 3.0f / 16},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(BayerDither::MatrixValue(c.n, c.x, c.y), c.value) << c.n << " " << c.x << "," << c.y;
        BayerDither d(c.n);
        Offset l, q;
        d.GetDitherOffsets(c.x, c.y, l, q);
        // Ordered dithering acts on the quantised side alone, with one value for colour and alpha;
        // the linear offset stays zero.
        EXPECT_EQ(q.red, c.value);
        EXPECT_EQ(q.alpha, c.value);
        EXPECT_EQ(l.green, 0.0f);
    }
}

TEST(Dither, FloydSteinbergSpreadsAndRowExchange)
{
    FloydSteinbergDither d(4);
    // With an error of exactly 1 in red, each offset read later is the weight itself.
    const Offset unit(1, 0, 0, 0);
    EXPECT_EQ(LinearOffsetAt(d, 0, 0).red, 0.0f);
    d.FeedBackError(0, 0, unit);
    // The pixel to the right receives 7/16.
    EXPECT_EQ(LinearOffsetAt(d, 1, 0).red, 7.0f / 16);
    // Zero errors from here on keep the shares of the first pixel unmixed while the handler is
    // still driven through every pixel of the row.
    d.FeedBackError(1, 0, Offset());
    LinearOffsetAt(d, 2, 0);
    d.FeedBackError(2, 0, Offset());
    LinearOffsetAt(d, 3, 0);
    d.FeedBackError(3, 0, Offset());
    // Pixel 0 of row 1 reads before the exchange and gets nothing.
    EXPECT_EQ(LinearOffsetAt(d, 0, 1).red, 0.0f);
    d.FeedBackError(0, 1, Offset());
    // Pixel 1 reads after the exchange and so finds the diagonal share, 1/16, left by pixel 0 of
    // the row above.
    EXPECT_EQ(LinearOffsetAt(d, 1, 1).red, 1.0f / 16);
    d.FeedBackError(1, 1, Offset());
    LinearOffsetAt(d, 2, 1);
    d.FeedBackError(2, 1, Offset());
    LinearOffsetAt(d, 3, 1);
    d.FeedBackError(3, 1, Offset());
    // The 5/16 left for pixel 0 of row 1 offsets pixel 0 of row 2.
    EXPECT_EQ(LinearOffsetAt(d, 0, 2).red, 5.0f / 16);
}

TEST(Dither, TwoRowDiffusion)
{
    DiffusionDither2D d(3);
    LinearOffsetAt(d, 0, 0);
    // A unit error in green alone: half goes to the right and a quarter to the pixel diagonally
    // below.
    d.FeedBackError(0, 0, Offset(0, 1, 0, 0));
    EXPECT_EQ(LinearOffsetAt(d, 1, 0).green, 0.5f);
    d.FeedBackError(1, 0, Offset());
    LinearOffsetAt(d, 2, 0);
    d.FeedBackError(2, 0, Offset());
    // The offset is not checked, but the request has to be made so that the handler enters the
    // second row properly.
    LinearOffsetAt(d, 0, 1);
    d.FeedBackError(0, 1, Offset());
    EXPECT_EQ(LinearOffsetAt(d, 1, 1).green, 0.25f);
}

TEST(Dither, OneRowDiffusionCarriesAcrossRows)
{
    Offset l, q;
    // Takes no width, as it carries its error to the next pixel asked for, wherever that is: from
    // the end of row 0 to the start of row 1 here.
    DiffusionDither1D e;
    e.GetDitherOffsets(2, 0, l, q);
    e.FeedBackError(2, 0, Offset(0.25f, 0, 0, 0.5f));
    e.GetDitherOffsets(0, 1, l, q);
    EXPECT_EQ(l.red, 0.25f);
    EXPECT_EQ(l.alpha, 0.5f);
    e.GetDitherOffsets(1, 1, l, q);
    // No error was fed back in between, so a second request must not see the old one again.
    EXPECT_EQ(l.red, 0.0f) << "taken once";
}

// A handler made for width 4 accepts x from 0 to 3. Both entry points check x, since either would
// otherwise reach beyond the stored row.
TEST(Dither, DiffusionHandlersRefuseWiderImages)
{
    DiffusionDither2D d2(4);
    FloydSteinbergDither fs(4);
    Offset l, q;
    EXPECT_NO_THROW(fs.GetDitherOffsets(3, 0, l, q));
    EXPECT_THROW(d2.GetDitherOffsets(4, 0, l, q), Exception);
    EXPECT_THROW(d2.FeedBackError(4, 0, l), Exception);
    EXPECT_THROW(fs.GetDitherOffsets(4, 0, l, q), Exception);
    EXPECT_THROW(fs.FeedBackError(9, 0, l), Exception);
}

TEST(EncodedFetch, ErrorIsLinearAndFedBack)
{
    std::unique_ptr<Image> im(Image::Create(1, 1, Image::RGBFTFloat));
    im->SetRGB(0, 0, 0.5f, 0.2f, 1.0f);
    RecordingDither d;
    d.linear = Offset(0.1f, 0, 0, 0.3f);
    unsigned r, g, b;
    FetchEncodedRGB(im.get(), 0, 0, SRGBGammaCurve::Instance(), 255, r, g, b, d);
    const SharedGammaCurve s = SRGBGammaCurve::Instance();
    // The offset joins the linear colour before encoding: 0.5 + 0.1 = 0.6 encodes to about 0.798,
    // which is level 203.
    EXPECT_EQ(r, unsigned(std::floor(255 * s->Encode(0.6f) + 0.5f)));
    ASSERT_EQ(d.errors.size(), 1u);
    // The integer is decoded again before subtraction, so the error is in linear light: 0.6 minus
    // about 0.597. A difference of encoded values would be wrong to add to the next linear colour.
    EXPECT_FLOAT_EQ(d.errors[0].red, 0.6f - s->Decode(r / 255.0f));
    EXPECT_FLOAT_EQ(d.errors[0].alpha, 0.3f) << "the alpha slot keeps the linear offset";
    EXPECT_EQ(g, unsigned(std::floor(255 * s->Encode(0.2f) + 0.5f)));
    EXPECT_EQ(b, 255u);
}

TEST(EncodedFetch, AlphaHandlingForTheFile)
{
    struct Case
    {
        const char* what;
        bool imagePremultiplied;
        // The filter part is set to 0 below, so alpha is 1 - transmit.
        float r, g, b, transmit;
        bool filePremultiplied;
        unsigned red, alpha; // at max 65535, no gamma
    };
    // Computes the expected level independently: clamp to 0..1, scale, round halves up.
    auto q = [](float v) { return unsigned(std::floor(65535 * std::min(std::max(v, 0.0f), 1.0f) + 0.5f)); };
    const Case cases[] = {
        // premultiplied red 0.5 alpha 0.5 to a straight file: red 1.0.
        {"divide", true, 0.5f, 0, 0, 0.5f, false, q(1.0f), q(0.5f)},
        // luminance 0.2376 above alpha 0.2: alpha becomes the luminance, red about 3.37 clamps.
        {"luminance above alpha", true, 0.8f, 0, 0, 0.8f, false, 65535, q(0.2376f)},
        // straight white excess gives up to alpha: red 2, alpha 0.25 -> red 1, alpha 0.5.
        {"excess", false, 2.0f, 2.0f, 2.0f, 0.75f, false, q(1.0f), q(0.5f)},
        // straight to premultiplied file: multiplied.
        {"multiply", false, 0.8f, 0, 0, 0.5f, true, q(0.4f), q(0.5f)},
        // premultiplied to premultiplied: unchanged.
        {"nothing", true, 0.3f, 0, 0, 0.5f, true, q(0.3f), q(0.5f)},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> im(Image::Create(1, 1, Image::RGBFTFloat));
        im->SetRGBFT(0, 0, c.r, c.g, c.b, 0.0f, c.transmit);
        // Set after the pixel, so the numbers in the table are the stored ones and the flag merely
        // says how to read them.
        im->SetPremultiplied(c.imagePremultiplied);
        NoDither nd;
        unsigned r, g, b, a;
        FetchEncodedRGBA(im.get(), 0, 0, nullptr, 65535, r, g, b, a, nd, c.filePremultiplied);
        // One level of slack allows for rounding in the float arithmetic of the alpha conversion.
        EXPECT_NEAR(double(r), double(c.red), 1.0) << c.what;
        EXPECT_NEAR(double(a), double(c.alpha), 1.0) << c.what;
    }

    std::unique_ptr<Image> grey(Image::Create(1, 1, Image::GrayA8));
    grey->SetGrayA(0, 0, 0.5f, 0.5f);
    NoDither nd;
    EXPECT_EQ(FetchEncodedGray(grey.get(), 0, 0, nullptr, 255, nd), 63u) << "grey over black: 127/255 * 127/255";
    unsigned gv, av;
    // A premultiplied file gets the same product of grey and alpha as the file without alpha
    // above, with the alpha stored next to it.
    FetchEncodedGrayA(grey.get(), 0, 0, nullptr, 255, gv, av, nd, true);
    EXPECT_EQ(gv, 63u);
    EXPECT_EQ(av, 127u);
}

TEST(EncodedFetch, FloatForms)
{
    std::unique_ptr<Image> im(Image::Create(1, 1, Image::RGBFTFloat));
    im->SetRGBFT(0, 0, 2.0f, 0.5f, 0.25f, 0.0f, 0.5f);
    RGBColour c;
    FetchEncodedRGB(im.get(), 0, 0, nullptr, c);
    EXPECT_EQ(c.red(), 1.0f) << "premultiplied over black";
    float r, g, b, a;
    // The stored red stays at 2.0 and is now read as premultiplied: divided by alpha 0.5 it
    // becomes 4, and gamma 2 encodes that to 2.
    im->SetPremultiplied(true);
    FetchEncodedRGBA(im.get(), 0, 0, PowerLawGammaCurve::FromDecodingGamma(2.0f), r, g, b, a, false);
    EXPECT_FLOAT_EQ(r, std::sqrt(4.0f)) << "divided by alpha, encoded, not clamped";
    // The float form leaves alpha alone even where the colour exceeds it; raising alpha, as in the
    // cases above, belongs to the integer form.
    EXPECT_EQ(a, 0.5f);
}

TEST(EncodedStore, RawShortcutAndConversions)
{
    std::unique_ptr<Image> rgba(Image::Create(1, 1, Image::RGBA8));
    StoreEncodedRGBA(rgba.get(), 0, 0, nullptr, 255, 12, 34, 56, 255, false);
    float r, g, b, a;
    rgba->GetRGBA(0, 0, r, g, b, a);
    EXPECT_EQ(std::lround(r * 255), 12);
    EXPECT_EQ(std::lround(b * 255), 56);
    StoreEncodedRGBA(rgba.get(), 0, 0, nullptr, 255, 12, 34, 56, 78, false);
    rgba->GetRGBA(0, 0, r, g, b, a);
    EXPECT_EQ(std::lround(r * 255), 12) << "straight into straight needs no conversion";
    EXPECT_EQ(std::lround(a * 255), 78);

    std::unique_ptr<Image> ft(Image::Create(1, 1, Image::RGBFTFloat));
    // The last argument describes the file. The image here is straight, so the stored colour has
    // to be divided by alpha.
    StoreEncodedRGBA(ft.get(), 0, 0, nullptr, 255, 51, 0, 0, 0, true);
    float f, t;
    ft->GetRGBFT(0, 0, r, g, b, f, t);
    EXPECT_NEAR(r, 0.2f / 0.000001f, 1.0f) << "premultiplied file, alpha 0: divided by 1e-6";
    EXPECT_EQ(t, 1.0f);

    std::unique_ptr<Image> opaque(Image::Create(1, 1, Image::RGB8));
    StoreEncodedRGBA(opaque.get(), 0, 0, nullptr, 255, 200, 100, 0, 128, false);
    opaque->GetRGB(0, 0, r, g, b);
    // 200 * 128 / 255 = 100.4, stored as 100.
    EXPECT_EQ(std::lround(r * 255), 100) << "an opaque image takes the colour over black";

    std::unique_ptr<Image> grey16(Image::Create(1, 1, Image::Gray16));
    StoreEncodedGray(grey16.get(), 0, 0, nullptr, 255, 255);
    EXPECT_EQ(grey16->GetGray(0, 0), 1.0f) << "another max is scaled";
    StoreEncodedGray(grey16.get(), 0, 0, SRGBGammaCurve::Instance(), 65535, 32768);
    // The decoded value is rounded again to the 16 bits of the image, hence a tolerance of one
    // step.
    EXPECT_NEAR(grey16->GetGray(0, 0), SRGBGammaCurve::Instance()->Decode(32768.0f / 65535), 1.0f / 65535);

    std::unique_ptr<Image> ga(Image::Create(1, 1, Image::GrayA8));
    StoreEncodedGrayA(ga.get(), 0, 0, nullptr, 255, 100, 50, false);
    float gv, av;
    ga->GetGrayA(0, 0, gv, av);
    EXPECT_EQ(std::lround(gv * 255), 100);
    EXPECT_EQ(std::lround(av * 255), 50);

    std::unique_ptr<Image> mapped(
        Image::Create(1, 1, Image::ColourMap,
                      std::vector<Image::MapEntryRGB>{Image::MapEntryRGB(0, 0, 0), Image::MapEntryRGB(1, 1, 1)}));
    StoreEncodedRGB(mapped.get(), 0, 0, nullptr, 255, 250, 250, 250);
    EXPECT_EQ(mapped->GetColourMapIndex(0, 0), 1) << "a colour-mapped image takes the nearest entry";

    std::unique_ptr<Image> fl(Image::Create(1, 1, Image::RGBFTFloat));
    StoreEncodedRGB(fl.get(), 0, 0, PowerLawGammaCurve::FromDecodingGamma(2.0f), RGBColour(0.5f, 2.0f, 0.0f));
    fl->GetRGB(0, 0, r, g, b);
    EXPECT_FLOAT_EQ(r, 0.25f);
    // Values above 1 are decoded and kept: 2 squared is 4. A clamp here would cost float files
    // their highlights.
    EXPECT_FLOAT_EQ(g, 4.0f);
    StoreEncodedRGBA(fl.get(), 0, 0, nullptr, 0.5f, 0.5f, 0.5f, 0.5f, true);
    fl->GetRGBFT(0, 0, r, g, b, f, t);
    // Premultiplied 0.5 divided by alpha 0.5 gives a straight 1.0, and alpha is stored as its
    // complement, transmit.
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(t, 0.5f);
}

TEST(AlphaHelpers, MultiplyAndDivide)
{
    RGBColour c(0.5f, 1.0f, 0.25f);
    MultiplyByAlpha(c, 0.5f);
    EXPECT_EQ(c, RGBColour(0.25f, 0.5f, 0.125f));
    DivideByAlpha(c, 0.5f);
    EXPECT_EQ(c, RGBColour(0.5f, 1.0f, 0.25f));
    DivideByAlpha(c, 0.0f);
    // Alpha has a floor of 1e-6, so a fully transparent colour becomes very large but stays
    // finite.
    EXPECT_FLOAT_EQ(c.red(), 0.5f / 0.000001f);
    TransColour t(0.5f, 0.5f, 0.5f, 0.2f, 0.75f);
    MultiplyByAlpha(t);
    // Alpha is 1 - transmit = 0.25, hence 0.5 * 0.25 = 0.125. The filter value of 0.2 plays no
    // part; counting it would give 0.025.
    EXPECT_EQ(t.red(), 0.125f);
    DivideByAlpha(t);
    EXPECT_EQ(t.red(), 0.5f);
    RGBTColour rt(0.3f, 0.3f, 0.3f, 1.0f);
    DivideByAlpha(rt);
    EXPECT_FLOAT_EQ(rt.red(), 0.3f / 0.000001f);
}

TEST(RowEncoder, RowsAreThePerPixelFetchesForEveryDitherMethod)
{
    // Colours below 0, above 1, NaN and -0 among them; transmit varies, so
    // that every alpha rule is taken.
    static const unsigned w = 23, h = 4;
    // There are 11 values and 3 shares no factor with 11, so any 11 neighbouring pixels of a row
    // run through all of them in each channel.
    const float values[] = {0.0f, -0.0f, 0.5f, 1.0f, 1.7f, -0.2f, 0.0031308f, 0.04f, 0.73f, std::nanf(""), 1e-7f};
    const float transmits[] = {0.0f, 0.25f, 0.5f, 1.0f, 0.9f};
    auto colourAt = [&](unsigned x, unsigned y, unsigned channel)
    { return values[(x * 3 + y * 5 + channel * 7) % (sizeof(values) / sizeof(values[0]))]; };

    // The render's image in memory and in its backing file (mapped and
    // through a cached block of 7 pixels, so that rows span blocks), and a
    // layout that reads its rows pixel by pixel.
    typedef FileBackedPixelContainer::Access Access;
    struct Picture
    {
        const char* what;
        // Returns a new image as a raw pointer; the loop below takes ownership at once.
        std::function<Image*()> make;
        bool premultiplied;
    };
    const Picture pictures[] = {
        {"straight RGBFT", [] { return Image::Create(w, h, Image::RGBFTFloat); }, false},
        {"premultiplied RGBFT", [] { return Image::Create(w, h, Image::RGBFTFloat); }, true},
        {"straight mapped file RGBFT", [] { return new FileRGBFTImage(w, h, 7, Access::MapWherePossible); }, false},
        {"premultiplied mapped file RGBFT", [] { return new FileRGBFTImage(w, h, 7, Access::MapWherePossible); },
         true},
        {"straight cached-block file RGBFT", [] { return new FileRGBFTImage(w, h, 7, Access::CachedBlock); }, false},
        {"premultiplied cached-block file RGBFT", [] { return new FileRGBFTImage(w, h, 7, Access::CachedBlock); },
         true},
        {"opaque RGB", [] { return Image::Create(w, h, Image::RGB16); }, false},
        {"straight grey and alpha", [] { return Image::Create(w, h, Image::GrayA16); }, false},
    };
    const SharedGammaCurve curves[] = {
        SRGBGammaCurve::Instance(),
        TranscodingGammaCurve::Make(PowerLawGammaCurve::FromDecodingGamma(2.2f), SRGBGammaCurve::Instance()),
        nullptr,
    };
    for (const Picture& picture : pictures)
    {
        std::unique_ptr<Image> im(picture.make());
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                im->SetRGBFT(x, y, colourAt(x, y, 0), colourAt(x, y, 1), colourAt(x, y, 2), 0.0f,
                             transmits[(x + y) % 5]);
        im->SetPremultiplied(picture.premultiplied);
        // The float writers' rows, bit for bit (NaN among them).
        for (const SharedGammaCurve& curve : curves)
            for (bool premul : {false, true})
                for (unsigned y = 0; y < h; ++y)
                {
                    std::vector<float> rgb(w * 4), rgba(w * 4);
                    // The row may be laid out with a gap after each colour. The buffer has room
                    // for four floats per pixel, and the returned stride tells where the next
                    // pixel starts.
                    const std::size_t stride = FetchEncodedRGBRow(im.get(), y, curve, rgb.data());
                    FetchEncodedRGBARow(im.get(), y, curve, rgba.data(), premul);
                    for (unsigned x = 0; x < w; ++x)
                    {
                        RGBColour c;
                        FetchEncodedRGB(im.get(), x, y, curve, c);
                        float v[4];
                        FetchEncodedRGBA(im.get(), x, y, curve, v[0], v[1], v[2], v[3], premul);
                        for (unsigned i = 0; i < 4; ++i)
                        {
                            if (i < 3)
                            {
                                // Bytes are compared because == would reject two equal NaNs and
                                // accept -0 for 0.
                                ASSERT_EQ(std::memcmp(&rgb[stride * x + i], &c[int(i)], 4), 0)
                                    << picture.what << ", pixel " << x << "," << y << ", channel " << i;
                            }
                            ASSERT_EQ(std::memcmp(&rgba[4 * x + i], &v[i], 4), 0)
                                << picture.what << ", premul " << premul << ", pixel " << x << "," << y
                                << ", channel " << i;
                        }
                    }
                }
        // Runs 5040 combinations in all: 8 pictures, 3 curves, 3 maxima, 7 methods, 5 kinds and 2
        // alpha settings.
        for (const SharedGammaCurve& curve : curves)
            for (unsigned max : {255u, 65535u, 31u})
                for (unsigned method = 0; method <= 6; ++method)
                    for (int kind = 0; kind < 5; ++kind)
                        for (bool premul : {false, true})
                        {
                            // Kind 4: colour straight to bytes, which only
                            // 8 bits without dither steps take.
                            const unsigned channels[] = {1, 2, 3, 4, 3};
                            const unsigned n = channels[kind];
                            // Handlers remember errors, so the two paths need separate ones; with
                            // a shared handler each path would pick up the errors of the other.
                            SharedDitherHandler pixelDither = GetDitherHandler(method, w);
                            SharedDitherHandler rowDither = GetDitherHandler(method, w);
                            // The curve's tables, made here for a picture too
                            // small to make them itself.
                            ASSERT_EQ(ChannelQuantiser::Get(curve, max, ~std::uint64_t(0))->HasTables(),
                                      curve != nullptr);
                            // The handler is passed by reference and has to stay in scope until
                            // the last row has been fetched.
                            RowEncoder encoder(im.get(), curve, max, *rowDither, premul);
                            std::vector<unsigned> row(w * n);
                            // Rows go in order from the top, because errors are carried down into
                            // the following row.
                            for (unsigned y = 0; y < h; ++y)
                            {
                                if (kind == 4)
                                {
                                    std::vector<unsigned char> bytes(w * n, 7);
                                    // Bytes can be written directly only when the maximum fits
                                    // them and the handler neither gives offsets nor wants errors.
                                    // Otherwise the call must return false.
                                    const bool plain = max == 255 && !rowDither->GivesOffsets() &&
                                                       !rowDither->UsesErrors();
                                    ASSERT_EQ(encoder.FetchRGBBytes(y, bytes.data()), plain)
                                        << picture.what << ", max " << max << ", method " << method;
                                    // Without bytes there is nothing to compare, so the remaining
                                    // rows of this combination are skipped.
                                    if (!plain)
                                        break;
                                    // Widened to unsigned so that the comparison below serves
                                    // every kind.
                                    std::copy(bytes.begin(), bytes.end(), row.begin());
                                }
                                else if (kind == 0)
                                    encoder.FetchGray(y, row.data());
                                else if (kind == 1)
                                    encoder.FetchGrayA(y, row.data());
                                else if (kind == 2)
                                    encoder.FetchRGB(y, row.data());
                                else
                                    encoder.FetchRGBA(y, row.data());
                                for (unsigned x = 0; x < w; ++x)
                                {
                                    // The single-pixel fetches for grey and RGB take no premul
                                    // argument although the encoder was given one, so for these
                                    // kinds both settings must lead to the same row.
                                    unsigned v[4] = {0, 0, 0, 0};
                                    if (kind == 0)
                                        v[0] = FetchEncodedGray(im.get(), x, y, curve, max, *pixelDither);
                                    else if (kind == 1)
                                        FetchEncodedGrayA(im.get(), x, y, curve, max, v[0], v[1], *pixelDither, premul);
                                    else if (kind == 2 || kind == 4)
                                        FetchEncodedRGB(im.get(), x, y, curve, max, v[0], v[1], v[2], *pixelDither);
                                    else
                                        FetchEncodedRGBA(im.get(), x, y, curve, max, v[0], v[1], v[2], v[3],
                                                         *pixelDither, premul);
                                    for (unsigned c = 0; c < n; ++c)
                                        ASSERT_EQ(row[x * n + c], v[c])
                                            << picture.what << ", max " << max << ", method " << method << ", kind "
                                            << kind << ", premul " << premul << ", pixel " << x << "," << y
                                            << ", channel " << c;
                                }
                            }
                        }
    }
}

TEST(RowEncoder, DitherStepsThatAHandlerIgnoresAreLeftOut)
{
    // Only the handlers that use their errors are fed them; every other
    // handler is asked for its offsets unless they are always zero.
    struct Case
    {
        unsigned method;
        // Expected answers of GivesOffsets and UsesErrors. Ordered methods 4 to 6 give offsets
        // without using errors, so a row encoder need not compute any errors for them.
        bool offsets, errors;
    };
    const Case cases[] = {{0, false, false}, {1, true, true},  {2, true, true}, {3, true, true},
                          {4, true, false},  {5, true, false}, {6, true, false}};
    for (const Case& c : cases)
    {
        SharedDitherHandler d = GetDitherHandler(c.method, 4);
        EXPECT_EQ(d->GivesOffsets(), c.offsets) << c.method;
        EXPECT_EQ(d->UsesErrors(), c.errors) << c.method;
    }
    // A handler that says nothing uses both, as before.
    std::unique_ptr<Image> im(Image::Create(2, 1, Image::RGBFTFloat));
    im->SetRGB(0, 0, 0.5f, 0.5f, 0.5f);
    RecordingDither recording;
    RowEncoder encoder(im.get(), SRGBGammaCurve::Instance(), 255, recording, false);
    unsigned row[6];
    encoder.FetchRGB(0, row);
    // Two pixels give two calls: errors are fed back once per pixel with all channels together,
    // not once per channel.
    EXPECT_EQ(recording.errors.size(), 2u);
}
