// Table-driven checks of the 46 operations of every pixel layout: the
// queries, each getter on a known pixel, each setter on one pixel and each
// fill on all of them. Stored values are read back through the getters (the
// encoded layouts start with the neutral curve, so they read v / max).
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/image/filebackedimage.h"
#include "base/image/image.h"
#include "base/image/mappedimage.h"
#include "base/image/nonlinearimage.h"

using namespace qel_base;

namespace
{

// Order matters: IsNonlinearFamily tests f >= NLGray, so the four encoded families must stay
// together at the end and a new linear family must go before NLGray.
enum Family
{
    Gray,
    GrayA,
    RGB,
    RGBA,
    RGBFT,
    NLGray,
    NLGrayA,
    NLRGB,
    NLRGBA
};

// One row of the table that the setter, fill and getter tests loop over.
struct Layout
{
    Image::PixelFormat id;
    Family family;
    // The integer that stands for 1.0 in this layout. RGBFT keeps floats, so there 255 is only the
    // divisor applied to integer arguments.
    unsigned max;
};

// BitMap is left out because it keeps a single bit per pixel, which the rules in Expected don't
// describe; BitMapConversions covers it. A layout added here also needs a matching row in
// QueriesByTypeId, which has its own table.
const Layout kLayouts[] = {
    {Image::Gray8, Gray, 255},
    {Image::Gray16, Gray, 65535},
    {Image::GrayA8, GrayA, 255},
    {Image::GrayA16, GrayA, 65535},
    {Image::RGB8, RGB, 255},
    {Image::RGB16, RGB, 65535},
    {Image::RGBA8, RGBA, 255},
    {Image::RGBA16, RGBA, 65535},
    {Image::RGBFTFloat, RGBFT, 255},
    {Image::NonlinearRGB8, NLRGB, 255},
    {Image::NonlinearRGB16, NLRGB, 65535},
    {Image::NonlinearRGBA8, NLRGBA, 255},
    {Image::NonlinearRGBA16, NLRGBA, 65535},
    {Image::NonlinearGray8, NLGray, 255},
    {Image::NonlinearGray16, NLGray, 65535},
    {Image::NonlinearGrayA8, NLGrayA, 255},
    {Image::NonlinearGrayA16, NLGrayA, 65535},
};

bool IsGrayFamily(Family f)
{
    return f == Gray || f == GrayA || f == NLGray || f == NLGrayA;
}
bool HasAlphaChannel(Family f)
{
    return f == GrayA || f == RGBA || f == NLGrayA || f == NLRGBA;
}
// Relies on the order of Family, where the encoded families come last.
bool IsNonlinearFamily(Family f)
{
    return f >= NLGray;
}

/// The stored channels of pixel (x, y): grey [, alpha] or red, green, blue
/// [, alpha] as integers, or the five floats of RGBFT.
std::vector<double> Stored(const Image& im, Family f, unsigned max, unsigned x, unsigned y)
{
    // The RGBFT floats are returned unscaled, because this layout does no quantising that would
    // have to be undone.
    if (f == RGBFT)
    {
        float r, g, b, fi, t;
        im.GetRGBFT(x, y, r, g, b, fi, t);
        return {r, g, b, fi, t};
    }
    std::vector<double> out;
    if (IsGrayFamily(f))
    {
        // The getter hands out an alpha for layouts without one too, so it is kept only where the
        // layout really has the channel. That keeps the vector the same length as the one from
        // Expected.
        float g, a;
        im.GetGrayA(x, y, g, a);
        out = {g};
        if (HasAlphaChannel(f))
            out.push_back(a);
    }
    else
    {
        float r, g, b, a;
        im.GetRGBA(x, y, r, g, b, a);
        out = {r, g, b};
        if (HasAlphaChannel(f))
            out.push_back(a);
    }
    // The getters return v / max in single precision, so scaling back can land slightly off the
    // stored integer. Rounding recovers it: a stored 127 reads as 127/255 and comes back as 127.
    // This holds only while an encoded image still has the neutral curve; after adopting another
    // curve the getters return decoded values.
    for (double& v : out)
        v = std::round(v * max);
    return out;
}

// Inputs of the setter table: floats grey 0.5, alpha 0.25, colour (1, 0.5,
// 0.25), filter 0.125, transmit 0.75 (alpha 0.25); integers grey max / 2,
// alpha max / 4, colour (max, max / 2, max / 4).
const float kG = 0.5f, kA = 0.25f, kR = 1.0f, kGr = 0.5f, kB = 0.25f, kF = 0.125f, kT = 0.75f;

// The tests loop from 0 to OpCount, so OpCount must stay last and the values must stay contiguous.
enum Op
{
    SetBitOp,
    SetGrayInt,
    SetGrayFloat,
    SetGrayAInt,
    SetGrayAFloat,
    SetRGBInt,
    SetRGBFloat,
    SetRGBAInt,
    SetRGBAFloat,
    SetRGBTRecord,
    SetRGBTFloat,
    SetRGBFTRecord,
    SetRGBFTFloat,
    OpCount
};

// Indexed by Op, so the names must keep the order of the enum.
const char* const kOpNames[] = {"SetBit",          "SetGray(int)",    "SetGray(float)", "SetGrayA(int)",
                                "SetGrayA(float)", "SetRGB(int)",     "SetRGB(float)",  "SetRGBA(int)",
                                "SetRGBA(float)",  "SetRGBT(record)", "SetRGBT(float)", "SetRGBFT(record)",
                                "SetRGBFT(float)"};

// Runs one setter on pixel (x, y). The argument types choose the overload: the unsigned values
// derived from m reach the integer forms and the float constants reach the float forms, so
// changing a type here would silently test a different setter.
void ApplySet(Image& im, Op op, unsigned x, unsigned y, unsigned m)
{
    // Integer division truncates: m = 255 gives 127 and 63, m = 65535 gives 32767 and 16383.
    // Expected derives its values with the same divisions.
    const unsigned gi = m / 2, ai = m / 4;
    switch (op)
    {
    case SetBitOp:
        im.SetBit(x, y, true);
        break;
    case SetGrayInt:
        im.SetGray(x, y, gi);
        break;
    case SetGrayFloat:
        im.SetGray(x, y, kG);
        break;
    case SetGrayAInt:
        im.SetGrayA(x, y, gi, ai);
        break;
    case SetGrayAFloat:
        im.SetGrayA(x, y, kG, kA);
        break;
    case SetRGBInt:
        im.SetRGB(x, y, m, m / 2, m / 4);
        break;
    case SetRGBFloat:
        im.SetRGB(x, y, kR, kGr, kB);
        break;
    case SetRGBAInt:
        im.SetRGBA(x, y, m, m / 2, m / 4, ai);
        break;
    case SetRGBAFloat:
        im.SetRGBA(x, y, kR, kGr, kB, kA);
        break;
    case SetRGBTRecord:
        im.SetRGBT(x, y, RGBTColour(kR, kGr, kB, kT));
        break;
    case SetRGBTFloat:
        im.SetRGBT(x, y, kR, kGr, kB, kT);
        break;
    case SetRGBFTRecord:
        im.SetRGBFT(x, y, TransColour(kR, kGr, kB, kF, kT));
        break;
    case SetRGBFTFloat:
        im.SetRGBFT(x, y, kR, kGr, kB, kF, kT);
        break;
    default:
        break;
    }
}

/// The fill with the same arguments; the record forms have none.
bool ApplyFill(Image& im, Op op, unsigned m)
{
    const unsigned gi = m / 2, ai = m / 4;
    switch (op)
    {
    case SetBitOp:
        im.FillBit(true);
        return true;
    case SetGrayInt:
        im.FillGray(gi);
        return true;
    case SetGrayFloat:
        im.FillGray(kG);
        return true;
    case SetGrayAInt:
        im.FillGrayA(gi, ai);
        return true;
    case SetGrayAFloat:
        im.FillGrayA(kG, kA);
        return true;
    case SetRGBInt:
        im.FillRGB(m, m / 2, m / 4);
        return true;
    case SetRGBFloat:
        im.FillRGB(kR, kGr, kB);
        return true;
    case SetRGBAInt:
        im.FillRGBA(m, m / 2, m / 4, ai);
        return true;
    case SetRGBAFloat:
        im.FillRGBA(kR, kGr, kB, kA);
        return true;
    case SetRGBTFloat:
        im.FillRGBT(kR, kGr, kB, kT);
        return true;
    case SetRGBFTFloat:
        im.FillRGBFT(kR, kGr, kB, kF, kT);
        return true;
    // SetRGBTRecord and SetRGBFTRecord end up here.
    default:
        return false;
    }
}

/// What each layout stores for each operation, from the layouts' rules:
/// T truncates (linear layouts), E rounds (encoded layouts), A rounds alpha.
std::vector<double> Expected(Family f, unsigned max, Op op, bool fill)
{
    const double M = max;
    const unsigned gi = max / 2, ai = max / 4;
    // With max 255, T(0.5) is floor(127.5) = 127 and T(0.25) is floor(63.75) = 63. The product is
    // taken in float before widening, so the rounding of single precision is part of the expected
    // value.
    auto T = [&](float v) { return std::floor(double(v * float(max))); };
    // Adding a half before the floor rounds to nearest: with max 255, E(0.5) is 128 and E(0.25) is
    // 64, each one above the result of T. The inputs 0.5 and 0.25 therefore tell the two rules
    // apart.
    auto E = [&](float v) { return std::floor(double(v * float(max) + 0.5f)); };
    auto V = [&](float v) { return IsNonlinearFamily(f) ? E(v) : T(v); };
    const float G = Image::GrayOf(kR, kGr, kB);
    // Grey of the integer colour after division by max. It differs slightly from G, since 127/255
    // and 63/255 lie just below 0.5 and 0.25, and so it gets its own value.
    const float Gi = Image::GrayOf(1.0f, float(max / 2) / float(max), float(max / 4) / float(max));
    const double ri = M, gri = max / 2, bi = max / 4;

    if (f == RGBFT)
    {
        // Integer grey 127 becomes 127/255, and integer alpha 63 becomes transmit 1 - 63/255 =
        // 192/255, because RGBFT keeps transmit where other layouts keep alpha. The arithmetic is
        // done in float and then widened, so that it matches stored floats.
        const double g8 = double(float(gi) / 255.0f), a8 = double(1.0f - float(ai) / 255.0f);
        const double r8 = double(float(max) / 255.0f), gr8 = double(float(max / 2) / 255.0f),
                     b8 = double(float(max / 4) / 255.0f);
        switch (op)
        {
        // A set bit is white with neither filter nor transmit, that is, fully opaque.
        case SetBitOp:
            return {1, 1, 1, 0, 0};
        case SetGrayInt:
            return {g8, g8, g8, 0, 0};
        case SetGrayFloat:
            return {kG, kG, kG, 0, 0};
        case SetGrayAInt:
            return {g8, g8, g8, 0, a8};
        // Alpha 0.25 is kept as transmit 0.75, with filter 0.
        case SetGrayAFloat:
            return {kG, kG, kG, 0, 1.0f - kA};
        case SetRGBInt:
            return {r8, gr8, b8, 0, 0};
        case SetRGBFloat:
            return {kR, kGr, kB, 0, 0};
        case SetRGBAInt:
            return {r8, gr8, b8, 0, a8};
        case SetRGBAFloat:
            return {kR, kGr, kB, 0, 1.0f - kA};
        case SetRGBTRecord:
        case SetRGBTFloat:
            return {kR, kGr, kB, 0, kT};
        // Both SetRGBFT forms, the only operations here that leave a filter other than zero.
        default:
            return {kR, kGr, kB, kF, kT};
        }
    }

    // Grey of an integer colour: linear T(grey), encoded E(grey of decoded).
    const double greyInt = IsNonlinearFamily(f) ? E(Gi) : T(Gi);
    // Alpha from a float: T in the linear layouts and in the encoded grey
    // setters, A (rounded) in the encoded RGBA layout and the encoded grey fills.
    const bool rounded = f == NLRGBA || (f == NLGrayA && fill);
    // For kA = 0.25 and max 255 this is 64 when rounded and 63 when truncated.
    const double aF = rounded ? E(kA) : T(kA);
    // Transmit 0.75 turns into alpha 0.25, so the RGBT and RGBFT setters must store the same alpha
    // as the float alpha setters.
    const double aT = rounded ? E(1.0f - kT) : T(1.0f - kT);

    // Alpha starts at max because an operation that passes no alpha makes the pixel opaque; only
    // the cases that carry alpha or transmit overwrite it.
    double grey = 0, alpha = M;
    double r = 0, g = 0, b = 0;
    switch (op)
    {
    case SetBitOp:
        grey = r = g = b = M;
        break;
    // Integers are stored as given in linear and encoded layouts alike, with no curve and no
    // rounding step, hence gi without T or E.
    case SetGrayInt:
        grey = r = g = b = gi;
        break;
    case SetGrayFloat:
        grey = r = g = b = V(kG);
        break;
    case SetGrayAInt:
        grey = r = g = b = gi;
        alpha = ai;
        break;
    case SetGrayAFloat:
        grey = r = g = b = V(kG);
        alpha = aF;
        break;
    case SetRGBInt:
        grey = greyInt;
        r = ri, g = gri, b = bi;
        break;
    // Grey layouts store the weighted grey of the colour, and colour layouts the three channels.
    // Both are filled in here and the family picks one of them below.
    case SetRGBFloat:
        grey = V(G);
        r = V(kR), g = V(kGr), b = V(kB);
        break;
    case SetRGBAInt:
        grey = greyInt;
        r = ri, g = gri, b = bi;
        alpha = ai;
        break;
    case SetRGBAFloat:
        grey = V(G);
        r = V(kR), g = V(kGr), b = V(kB);
        alpha = aF;
        break;
    // The RGBT and RGBFT forms share this case: these layouts have no place for filter, so it is
    // dropped, and transmit survives only as alpha.
    default:
        grey = V(G);
        r = V(kR), g = V(kGr), b = V(kB);
        alpha = aT;
        break;
    }
    std::vector<double> out;
    if (IsGrayFamily(f))
        out = {grey};
    else
        out = {r, g, b};
    // Layouts without alpha leave out the alpha worked out above, which also checks that passing
    // one does not disturb the other channels.
    if (HasAlphaChannel(f))
        out.push_back(alpha);
    return out;
}

// Expected channels of a pixel nobody has written. RGBFT needs no placeholder, since its opaque
// value is transmit 0 whatever the maximum.
std::vector<double> OpaqueBlack(Family f)
{
    if (f == RGBFT)
        return {0, 0, 0, 0, 0};
    std::vector<double> out(IsGrayFamily(f) ? 1 : 3, 0.0);
    if (HasAlphaChannel(f))
        out.push_back(-1); // placeholder for max, set by the caller
    return out;
}

std::string Describe(const Layout& l, const char* what)
{
    return "type " + std::to_string(l.id) + " " + what;
}

void ExpectChannels(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what)
{
    // ASSERT_EQ leaves this helper at once on a size mismatch, which keeps the loop from reading
    // past the shorter vector. It leaves only the helper, so the calling test goes on, and it
    // requires the helper to return void.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << what << " channel " << i;
}

} // namespace

// Writes the centre of a 3 x 3 image, so the written pixel has a neighbour on every side and a
// wrong offset or an overlong write shows up in one of them.
TEST(ImageLayouts, SettersChangeOnlyTheirPixel)
{
    for (const Layout& l : kLayouts)
        for (int op = 0; op < OpCount; ++op)
        {
            // A new image for each operation keeps an earlier setter's result from hiding one that
            // does nothing.
            std::unique_ptr<Image> im(Image::Create(3, 3, l.id));
            ApplySet(*im, Op(op), 1, 1, l.max);
            const std::string what = Describe(l, kOpNames[op]);
            ExpectChannels(Stored(*im, l.family, l.max, 1, 1), Expected(l.family, l.max, Op(op), false), what);
            std::vector<double> black = OpaqueBlack(l.family);
            // Replaces the -1 placeholder with this layout's full alpha.
            if (l.family != RGBFT && HasAlphaChannel(l.family))
                black.back() = l.max;
            for (unsigned y = 0; y < 3; ++y)
                for (unsigned x = 0; x < 3; ++x)
                    if (x != 1 || y != 1)
                        ExpectChannels(Stored(*im, l.family, l.max, x, y), black, what + " neighbour");
        }
}

TEST(ImageLayouts, FillsStoreWhatTheSetterStoresInEveryPixel)
{
    for (const Layout& l : kLayouts)
        for (int op = 0; op < OpCount; ++op)
        {
            // Width and height differ, so a fill that mixes them up is more likely to miss a pixel
            // checked below.
            std::unique_ptr<Image> im(Image::Create(4, 2, l.id));
            if (!ApplyFill(*im, Op(op), l.max))
                continue;
            const std::string what = Describe(l, kOpNames[op]) + " fill";
            // Passing true selects the fill rule: the float alpha of NLGrayA becomes 64 instead of
            // the setter's 63 at max 255. All other values are the same as for the setter.
            const std::vector<double> expected = Expected(l.family, l.max, Op(op), true);
            for (unsigned y = 0; y < 2; ++y)
                for (unsigned x = 0; x < 4; ++x)
                    ExpectChannels(Stored(*im, l.family, l.max, x, y), expected, what);
        }
}

// Checks each type's answers to the queries, then its handling of an offered gamma curve. Unlike
// kLayouts, this table includes BitMap.
TEST(ImageLayouts, QueriesByTypeId)
{
    struct Case
    {
        Image::PixelFormat id;
        bool gray, colour, floats, ints, nonlinear, alpha, filterTransmit;
        unsigned max;
    };
    const Case cases[] = {
        {Image::BitMap, true, false, false, true, false, false, false, 1},
        {Image::Gray8, true, false, false, true, false, false, false, 255},
        {Image::Gray16, true, false, false, true, false, false, false, 65535},
        {Image::GrayA8, true, false, false, true, false, true, false, 255},
        {Image::GrayA16, true, false, false, true, false, true, false, 65535},
        {Image::RGB8, false, true, false, true, false, false, false, 255},
        {Image::RGB16, false, true, false, true, false, false, false, 65535},
        {Image::RGBA8, false, true, false, true, false, true, false, 255},
        {Image::RGBA16, false, true, false, true, false, true, false, 65535},
        {Image::RGBFTFloat, false, true, true, false, false, false, true, 255},
        {Image::NonlinearRGB8, false, true, false, true, true, false, false, 255},
        {Image::NonlinearRGB16, false, true, false, true, true, false, false, 65535},
        {Image::NonlinearRGBA8, false, true, false, true, true, true, false, 255},
        {Image::NonlinearRGBA16, false, true, false, true, true, true, false, 65535},
        {Image::NonlinearGray8, true, false, false, true, true, false, false, 255},
        {Image::NonlinearGray16, true, false, false, true, true, false, false, 65535},
        {Image::NonlinearGrayA8, true, false, false, true, true, true, false, 255},
        {Image::NonlinearGrayA16, true, false, false, true, true, true, false, 65535},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> im(Image::Create(2, 2, c.id));
        // Most expectations below carry no message, so the trace is what tells which type failed.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(im->GetImageDataType(), c.id);
        EXPECT_EQ(im->GetWidth(), 2u);
        EXPECT_EQ(im->IsGray(), c.gray);
        EXPECT_EQ(im->IsColourImage(), c.colour);
        EXPECT_EQ(im->HasFloatChannels(), c.floats);
        EXPECT_EQ(im->HasIntChannels(), c.ints);
        EXPECT_FALSE(im->IsColourMapped());
        EXPECT_EQ(im->IsNonlinear(), c.nonlinear);
        EXPECT_EQ(im->HasAlpha(), c.alpha);
        EXPECT_EQ(im->HasFilterAndTransmit(), c.filterTransmit);
        // Alpha and transmit are the two ways to be transparent, and either one is enough.
        EXPECT_EQ(im->CanBeTransparent(), c.alpha || c.filterTransmit);
        EXPECT_EQ(im->GetMaxValue(), c.max);
        EXPECT_FALSE(im->IsPremultiplied());
        EXPECT_TRUE(im->IsOpaque()) << "every new image is opaque black";

        // Only the encoded layouts take a curve, and only of their own max.
        SharedGammaCurve curve = PowerLawGammaCurve::FromDecodingGamma(2.2f);
        // Kept for comparison, because a successful adoption changes the variable passed in.
        const SharedGammaCurve offered = curve;
        // The offer with the wrong maximum comes first, while curve still holds the original, and
        // must leave it untouched.
        EXPECT_FALSE(im->TryAdoptGammaCurve(curve, c.max == 255 ? 65535 : 255));
        EXPECT_EQ(curve, offered);
        EXPECT_EQ(im->TryAdoptGammaCurve(curve, c.max), c.nonlinear);
        // Adoption hands the image's previous curve back through the argument, so after success
        // the caller holds the neutral curve; after a refusal it still holds its own.
        EXPECT_EQ(curve, c.nonlinear ? SharedGammaCurve(NeutralGammaCurve::Instance()) : offered);
    }
}

// The scan must notice a single pixel that is not opaque, in layouts that store alpha and in
// RGBFT, which stores transmit.
TEST(ImageLayouts, OpaqueScansAlphaOrTransmit)
{
    const Image::PixelFormat withAlpha[] = {Image::GrayA8,          Image::GrayA16,         Image::RGBA8,
                                            Image::RGBA16,          Image::NonlinearRGBA8,  Image::NonlinearRGBA16,
                                            Image::NonlinearGrayA8, Image::NonlinearGrayA16};
    for (Image::PixelFormat id : withAlpha)
    {
        std::unique_ptr<Image> im(Image::Create(2, 2, id));
        EXPECT_TRUE(im->IsOpaque()) << id;
        // One step below full alpha, in the last pixel: the scan must compare with the exact
        // maximum and must reach the end of the data.
        im->SetGrayA(1, 1, 10u, im->GetMaxValue() - 1);
        EXPECT_FALSE(im->IsOpaque()) << id;
    }
    const Image::PixelFormat opaque[] = {Image::Gray8, Image::RGB16, Image::NonlinearRGB8, Image::NonlinearGray16};
    for (Image::PixelFormat id : opaque)
    {
        std::unique_ptr<Image> im(Image::Create(2, 2, id));
        // Alpha 0 has nowhere to go in these layouts, so the image stays opaque.
        im->SetGrayA(1, 1, 10u, 0u);
        EXPECT_TRUE(im->IsOpaque()) << id;
    }
    std::unique_ptr<Image> ft(Image::Create(2, 2, Image::RGBFTFloat));
    ft->SetRGBFT(0, 0, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f);
    EXPECT_TRUE(ft->IsOpaque()) << "filter alone does not count";
    // Integer alpha 0 becomes transmit 1 - 0/255 = 1, and grey 255 becomes 1.0, as the reads below
    // confirm.
    ft->SetGrayA(1, 1, 255u, 0u);
    EXPECT_FALSE(ft->IsOpaque());
    float r, g, b, f, t;
    ft->GetRGBFT(1, 1, r, g, b, f, t);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(t, 1.0f);
}

TEST(ImageLayouts, GettersOfAKnownPixel)
{
    // Each layout holds colour (1, 0.5, 0.25) [alpha 0.25] stored as
    // integers, read back through every getter.
    for (const Layout& l : kLayouts)
    {
        std::unique_ptr<Image> im(Image::Create(2, 2, l.id));
        const unsigned m = l.max;
        const std::string what = Describe(l, "getters");
        // Integers are used for all but RGBFT because they are stored unchanged, so linear and
        // encoded layouts hold the same numbers and one set of expectations serves both.
        if (l.family == RGBFT)
            im->SetRGBFT(1, 0, 1.0f, 0.5f, 0.25f, 0.125f, 0.75f);
        else if (IsGrayFamily(l.family))
            im->SetGrayA(1, 0, m / 2, m / 4);
        else
            im->SetRGBA(1, 0, m, m / 2, m / 4, m / 4);

        const bool alpha = HasAlphaChannel(l.family) || l.family == RGBFT;
        // RGBFT holds transmit 0.75 and so reports alpha 0.25. Other layouts with alpha report the
        // stored integer over max, 63/255 at 8 bits, and those without report 1.
        const float a = l.family == RGBFT ? 0.25f : (HasAlphaChannel(l.family) ? float(m / 4) / float(m) : 1.0f);
        float er, eg, eb;
        if (l.family == RGBFT)
            er = 1.0f, eg = 0.5f, eb = 0.25f;
        else if (IsGrayFamily(l.family))
            er = eg = eb = float(m / 2) / float(m);
        else
            er = 1.0f, eg = float(m / 2) / float(m), eb = float(m / 4) / float(m);
        // A grey layout returns its value as stored; a colour layout has to weigh its three
        // channels on each read.
        const float grey = IsGrayFamily(l.family) ? er : Image::GrayOf(er, eg, eb);

        EXPECT_TRUE(im->GetBit(1, 0)) << what;
        // Pixel (0, 0) was never written and is still black.
        EXPECT_FALSE(im->GetBit(0, 0)) << what;
        EXPECT_FLOAT_EQ(im->GetGray(1, 0), grey) << what;
        float g, ga, r, gr, b, al, t, f;
        im->GetGrayA(1, 0, g, ga);
        EXPECT_FLOAT_EQ(g, grey) << what;
        EXPECT_FLOAT_EQ(ga, a) << what;
        im->GetRGB(1, 0, r, gr, b);
        EXPECT_FLOAT_EQ(r, er) << what;
        EXPECT_FLOAT_EQ(gr, eg) << what;
        EXPECT_FLOAT_EQ(b, eb) << what;
        im->GetRGBA(1, 0, r, gr, b, al);
        EXPECT_FLOAT_EQ(al, a) << what;
        im->GetRGBT(1, 0, r, gr, b, t);
        // Transmit is one minus alpha, and 0 where the layout stores neither.
        EXPECT_FLOAT_EQ(t, alpha ? 1.0f - a : 0.0f) << what;
        im->GetRGBFT(1, 0, r, gr, b, f, t);
        EXPECT_FLOAT_EQ(f, l.family == RGBFT ? 0.125f : 0.0f) << what;
        EXPECT_FLOAT_EQ(t, alpha ? 1.0f - a : 0.0f) << what;
        EXPECT_FLOAT_EQ(r, er) << what;

        // Grey layouts without alpha give a byte of their grey value.
        const bool greyIndex = l.family == Gray || l.family == NLGray;
        // At 8 bits the index is the stored value, 127; at 16 bits it is the high byte, 32767 >> 8
        // = 127. Other families return 0.
        const unsigned char index = greyIndex ? (unsigned char)(m == 255 ? m / 2 : (m / 2) >> 8) : 0;
        EXPECT_EQ(im->GetColourMapIndex(1, 0), index) << what;
    }
}

// Fixed numbers, worked out independently of the helpers above, so that a mistake shared by
// Expected and the layouts would still show.
TEST(ImageLayouts, KnownValues)
{
    std::unique_ptr<Image> rgb(Image::Create(4, 4, Image::RGB8));
    rgb->SetRGB(2, 3, 1.0f, 0.5f, 0.0f);
    float r, g, b;
    rgb->GetRGB(2, 3, r, g, b);
    EXPECT_EQ(r, 1.0f);
    // 0.5 * 255 = 127.5 is truncated to 127 in a linear layout.
    EXPECT_EQ(g, 127.0f / 255.0f);
    EXPECT_EQ(b, 0.0f);

    std::unique_ptr<Image> grey16(Image::Create(2, 2, Image::Gray16));
    grey16->SetRGB(0, 0, 65535u, 0u, 0u);
    // Pure red weighs 0.297 in the grey: 0.297 * 65535 = 19463.9, truncated to 19463.
    EXPECT_EQ(std::lround(grey16->GetGray(0, 0) * 65535.0f), 19463);
    grey16->SetGray(1, 0, 0x1234u);
    EXPECT_EQ(grey16->GetColourMapIndex(1, 0), 0x12);

    std::unique_ptr<Image> rgba(Image::Create(2, 2, Image::RGBA8));
    // Filter 0.5 is dropped. Green gives 0.3 * 255 = 76.5, truncated to 76, and transmit 0.25
    // gives alpha 0.75 * 255 = 191.25, truncated to 191.
    rgba->SetRGBFT(0, 0, 0.2f, 0.3f, 0.4f, 0.5f, 0.25f);
    float a;
    rgba->GetRGBA(0, 0, r, g, b, a);
    EXPECT_EQ(std::lround(r * 255), 51);
    EXPECT_EQ(std::lround(g * 255), 76);
    EXPECT_EQ(std::lround(b * 255), 102);
    EXPECT_EQ(std::lround(a * 255), 191);
    // Clearing the bit fills with black but keeps alpha full, so the result is opaque black and
    // not transparent.
    rgba->FillBit(false);
    rgba->GetRGBA(1, 1, r, g, b, a);
    EXPECT_EQ(r + g + b, 0.0f);
    EXPECT_EQ(a, 1.0f);

    std::unique_ptr<Image> rgb2(Image::Create(2, 2, Image::RGB8));
    // A colour reads as a set bit only if none of its channels is zero: bright cyan (0, 255, 255)
    // gives false, while the almost black (1, 1, 1) gives true.
    rgb2->SetRGB(0, 0, 0u, 255u, 255u);
    rgb2->SetRGB(1, 0, 1u, 1u, 1u);
    EXPECT_FALSE(rgb2->GetBit(0, 0));
    EXPECT_TRUE(rgb2->GetBit(1, 0));
}

// Float input outside 0 to 1 and integers above max must end up at the nearest limit, and NaN at
// 0.
TEST(ImageLayouts, OutOfRangeValuesAreHeldToTheChannelRange)
{
    struct Case
    {
        Image::PixelFormat id;
        float in;
        float expected;
    };
    const Case cases[] = {
        {Image::RGB8, 1.5f, 1.0f},           {Image::RGB8, -0.25f, 0.0f},         {Image::RGB16, 7.0f, 1.0f},
        {Image::Gray16, -3.0f, 0.0f},        {Image::Gray8, std::nanf(""), 0.0f}, {Image::NonlinearRGB8, 1.5f, 1.0f},
        {Image::NonlinearRGB8, -0.2f, 0.0f}, {Image::GrayA8, 2.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> im(Image::Create(1, 1, c.id));
        // Three equal channels let grey and colour layouts share one expected value.
        im->SetRGB(0, 0, c.in, c.in, c.in);
        float r, g, b;
        im->GetRGB(0, 0, r, g, b);
        EXPECT_EQ(r, c.expected) << c.id << " " << c.in;
        // 70000 is above both maxima. Plain narrowing would leave 112 in 8 bits or 4464 in 16
        // bits, so reading back 1.0 shows that the value was limited before it was stored.
        im->SetRGB(0, 0, 70000u, 70000u, 70000u);
        im->GetRGB(0, 0, r, g, b);
        EXPECT_EQ(r, 1.0f) << c.id << " integer above max";
    }
}

TEST(ImageLayouts, EncodedLayoutsRoundAndAdoptTheirCurve)
{
    std::unique_ptr<Image> nl(Image::Create(4, 4, Image::NonlinearRGB8));
    nl->SetRGB(0, 0, 0.5f, 0.5f, 0.5f);
    nl->SetRGB(1, 0, 1.5f, -0.2f, 0.5f);
    float r, g, b;
    nl->GetRGB(0, 0, r, g, b);
    // 0.5 * 255 + 0.5 = 128, where a linear layout would store 127.
    EXPECT_EQ(std::lround(r * 255), 128);
    nl->GetRGB(1, 0, r, g, b);
    EXPECT_EQ(std::lround(r * 255), 255);
    EXPECT_EQ(std::lround(g * 255), 0);
    EXPECT_EQ(std::lround(b * 255), 128);

    std::unique_ptr<Image> adopted(Image::Create(2, 2, Image::NonlinearRGB8));
    SharedGammaCurve curve = SRGBGammaCurve::Instance();
    // After this call the image decodes with the sRGB curve and curve holds the neutral one it had
    // before. Later expectations therefore fetch the sRGB instance again instead of using curve.
    EXPECT_TRUE(adopted->TryAdoptGammaCurve(curve, 255));
    EXPECT_TRUE(curve->IsNeutral());
    // Integers are taken as already encoded: they are stored unchanged, and the curve is applied
    // only when they are read.
    adopted->SetRGB(0, 0, 255u, 0u, 128u);
    adopted->GetRGB(0, 0, r, g, b);
    EXPECT_EQ(r, SRGBGammaCurve::Instance()->Decode(1.0f));
    EXPECT_EQ(g, SRGBGammaCurve::Instance()->Decode(0.0f));
    EXPECT_EQ(b, SRGBGammaCurve::Instance()->Decode(128.0f / 255.0f));
    adopted->SetRGB(1, 0, 0.5f, 0.5f, 0.5f);
    adopted->GetRGB(1, 0, r, g, b);
    // Encoding followed by decoding returns about the same value; the tolerance allows for
    // rounding to one of 256 codes.
    EXPECT_NEAR(r, 0.5f, 0.005f) << "floats are encoded on the way in";
    SharedGammaCurve second = PowerLawGammaCurve::FromDecodingGamma(1.8f);
    const SharedGammaCurve secondCopy = second;
    // By now the image has adopted a curve and holds pixels. A second offer is refused and the
    // caller's curve stays as it was.
    EXPECT_FALSE(adopted->TryAdoptGammaCurve(second, 255));
    EXPECT_EQ(second, secondCopy);

    std::unique_ptr<Image> rgba(Image::Create(1, 1, Image::NonlinearRGBA8));
    // Transmit 0.25 becomes alpha 0.75 * 255 + 0.5 = 191.75, stored as 191; filter 0.1 is dropped.
    rgba->SetRGBFT(0, 0, TransColour(0.2f, 0.4f, 0.6f, 0.1f, 0.25f));
    float a;
    rgba->GetRGBA(0, 0, r, g, b, a);
    EXPECT_EQ(std::lround(r * 255), 51);
    EXPECT_EQ(std::lround(g * 255), 102);
    EXPECT_EQ(std::lround(b * 255), 153);
    EXPECT_EQ(std::lround(a * 255), 191);

    std::unique_ptr<Image> ga16(Image::Create(2, 1, Image::NonlinearGrayA16));
    ga16->SetGrayA(0, 0, 0.5f, 0.5f);
    ga16->GetGrayA(0, 0, g, a);
    // The encoded grey setter truncates alpha 0.5 * 65535 = 32767.5 to 32767, whereas the fill
    // below rounds the same input up to 32768.
    EXPECT_EQ(std::lround(a * 65535), 32767);
    ga16->FillGrayA(0.5f, 0.5f);
    ga16->GetGrayA(1, 0, g, a);
    EXPECT_EQ(std::lround(a * 65535), 32768);

    // GetBit of an encoded grey pixel tests the stored value.
    std::unique_ptr<Image> grey(Image::Create(1, 1, Image::NonlinearGray8));
    // Code 1 decodes to (1/255)^100, about 1e-241, far below the smallest float, so the stored
    // value is not zero while the decoded one is.
    SharedGammaCurve steep = PowerLawGammaCurve::FromDecodingGamma(100.0f);
    ASSERT_TRUE(grey->TryAdoptGammaCurve(steep, 255));
    grey->SetGray(0, 0, 1u);
    EXPECT_EQ(grey->GetGray(0, 0), 0.0f) << "decodes to 0 in single precision";
    EXPECT_TRUE(grey->GetBit(0, 0));
}

TEST(ImageLayouts, EncodedGreyDecodesIntegerColourThroughItsTable)
{
    std::unique_ptr<Image> grey(Image::Create(1, 1, Image::NonlinearGray8));
    SharedGammaCurve curve = SRGBGammaCurve::Instance();
    ASSERT_TRUE(grey->TryAdoptGammaCurve(curve, 255));
    // The red code 255 decodes to 1.0, which gives grey 0.297; that is then encoded and rounded to
    // a code. The expected value repeats these steps, since reading decodes the rounded code and
    // not 0.297 itself.
    grey->SetRGB(0, 0, 255u, 0u, 0u);
    const float expected = SRGBGammaCurve::Instance()->Decode(
        float(std::floor(SRGBGammaCurve::Instance()->Encode(0.297f) * 255.0f + 0.5f)) / 255.0f);
    EXPECT_NEAR(grey->GetGray(0, 0), expected, 1e-6f);
    grey->SetRGB(0, 0, 999u, 999u, 999u);
    EXPECT_EQ(grey->GetGray(0, 0), SRGBGammaCurve::Instance()->Decode(1.0f)) << "above max is held to max";
}

// A grey value sets the bit unless it is zero, and a colour sets it only if no channel is zero.
// Alpha, filter and transmit have no effect.
TEST(ImageLayouts, BitMapConversions)
{
    struct Case
    {
        const char* what;
        std::function<void(Image&)> set;
        bool bit;
    };
    // 2048 is chosen because 2048 * 2048 * 2048 is 2^33, which wraps to 0 in 32-bit arithmetic,
    // yet the bit must be set. NaN counts as set because it is not equal to zero, unlike in Gray8,
    // where it is stored as 0.
    const Case cases[] = {
        {"SetRGB 2048", [](Image& i) { i.SetRGB(0, 0, 2048u, 2048u, 2048u); }, true},
        {"SetRGB 1,0,1", [](Image& i) { i.SetRGB(0, 0, 1u, 0u, 1u); }, false},
        {"SetGray 0.0", [](Image& i) { i.SetGray(0, 0, 0.0f); }, false},
        {"SetGray NaN", [](Image& i) { i.SetGray(0, 0, std::nanf("")); }, true},
        {"SetGrayA int", [](Image& i) { i.SetGrayA(0, 0, 3u, 0u); }, true},
        {"SetRGBA float product 0", [](Image& i) { i.SetRGBA(0, 0, 1.0f, 0.0f, 1.0f, 1.0f); }, false},
        {"SetRGBT record", [](Image& i) { i.SetRGBT(0, 0, RGBTColour(0.1f, 0.1f, 0.1f, 1.0f)); }, true},
        {"SetRGBFT record", [](Image& i) { i.SetRGBFT(0, 0, TransColour(0, 1, 1, 0, 0)); }, false},
        {"SetRGBFT floats", [](Image& i) { i.SetRGBFT(0, 0, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f); }, true},
        {"FillRGBA ignores alpha", [](Image& i) { i.FillRGBA(0.5f, 0.5f, 0.5f, 0.0f); }, true},
        {"FillGray int 0", [](Image& i) { i.FillGray(0u); }, false},
        {"FillRGBT", [](Image& i) { i.FillRGBT(1.0f, 1.0f, 0.0f, 0.0f); }, false},
        {"FillBit", [](Image& i) { i.FillBit(true); }, true},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> im(Image::Create(2, 2, Image::BitMap));
        // Starts from the opposite bit, so a setter that does nothing fails.
        im->SetBit(0, 0, !c.bit);
        c.set(*im);
        EXPECT_EQ(im->GetBit(0, 0), c.bit) << c.what;
        float g, a;
        im->GetGrayA(0, 0, g, a);
        EXPECT_EQ(g, c.bit ? 1.0f : 0.0f) << c.what;
        EXPECT_EQ(a, 1.0f) << c.what;
    }
    std::unique_ptr<Image> im(Image::Create(2, 2, Image::BitMap));
    EXPECT_FALSE(im->GetBit(1, 1)) << "all clear at construction";
    EXPECT_EQ(im->GetMaxValue(), 1u);
    EXPECT_EQ(im->GetColourMapIndex(1, 1), 0);
}

// Uses the in-memory RGBFT image as the reference instead of Expected: both images get the same
// calls in the same order and must read the same.
TEST(ImageLayouts, FileBackedImageAnswersAsTheRGBFTLayout)
{
    FileRGBFTImage file(3, 3, 4);
    std::unique_ptr<Image> memory(Image::Create(3, 3, Image::RGBFTFloat));
    for (int op = 0; op < OpCount; ++op)
    {
        // The row cycles through 0, 1 and 2 with the operation, so successive writes and reads
        // touch different rows of the file-backed image.
        ApplySet(file, Op(op), 1, op % 3, 255);
        ApplySet(*memory, Op(op), 1, op % 3, 255);
        ExpectChannels(Stored(file, RGBFT, 255, 1, op % 3), Stored(*memory, RGBFT, 255, 1, op % 3), kOpNames[op]);
        if (ApplyFill(file, Op(op), 255))
        {
            // The reference must be filled as well, or the two images would differ from here on,
            // since neither is created anew for the next operation.
            ApplyFill(*memory, Op(op), 255);
            // The setters write only column 1, so pixel (2, 2) can have been changed by fills
            // alone.
            ExpectChannels(Stored(file, RGBFT, 255, 2, 2), Stored(*memory, RGBFT, 255, 2, 2),
                           std::string(kOpNames[op]) + " fill");
        }
    }
    EXPECT_EQ(file.GetImageDataType(), Image::RGBFTFloat);
    EXPECT_FALSE(file.IsGray());
    EXPECT_TRUE(file.IsColourImage());
    EXPECT_TRUE(file.HasFloatChannels());
    EXPECT_FALSE(file.HasIntChannels());
    EXPECT_FALSE(file.HasAlpha());
    EXPECT_TRUE(file.HasFilterAndTransmit());
    EXPECT_TRUE(file.CanBeTransparent());
    EXPECT_EQ(file.GetMaxValue(), 255u);
    SharedGammaCurve c = SRGBGammaCurve::Instance();
    EXPECT_FALSE(file.TryAdoptGammaCurve(c, 255));
    // This is where the two differ: the file-backed image throws instead of scanning its pixels,
    // so callers can't ask it whether it is opaque.
    EXPECT_THROW(file.IsOpaque(), Exception);
    file.SetGray(0, 0, 0.25f);
    EXPECT_FLOAT_EQ(file.GetGray(0, 0), 0.25f);
    EXPECT_TRUE(file.GetBit(0, 0));
    EXPECT_EQ(file.GetColourMapIndex(0, 0), 0);
}
