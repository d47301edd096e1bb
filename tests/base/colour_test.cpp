// Colour channel order, arithmetic over every channel and the greyscale.
#include "base/colour.h"

#include <gtest/gtest.h>

using qel_base::RGBColour;
using qel_base::RGBTColour;
using qel_base::TransColour;

TEST(Colour, ChannelsAndIndexShareOneOrder)
{
    // Five different values make any swapped pair of channels visible.
    TransColour t(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    const float expected[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t[i], expected[i]) << "channel " << i;
    EXPECT_EQ(t.red(), t[0]);
    EXPECT_EQ(t.green(), t[1]);
    EXPECT_EQ(t.blue(), t[2]);
    EXPECT_EQ(t.filter(), t[3]);
    EXPECT_EQ(t.transm(), t[4]);
    EXPECT_EQ(t.colour(), RGBColour(0.1f, 0.2f, 0.3f));
    t[3] = 0.9f;
    // On an object that is not const, colour() gives access to the stored channels, so this write
    // must change t itself and leave filter and transmit alone.
    t.colour().green() = 0.7f;
    EXPECT_EQ(t, TransColour(RGBColour(0.1f, 0.7f, 0.3f), 0.9f, 0.5f));

    RGBTColour p(0.1f, 0.2f, 0.3f, 0.4f);
    // Without a filter, transmit moves up to index 3, whereas in TransColour it is at index 4.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p[i], i < 3 ? expected[i] : 0.4f) << "channel " << i;
    EXPECT_EQ(p.transm(), 0.4f);
    EXPECT_EQ(p.colour(), RGBColour(0.1f, 0.2f, 0.3f));

    EXPECT_EQ(TransColour(), TransColour(0, 0, 0, 0, 0));
    EXPECT_EQ(RGBTColour(), RGBTColour(0, 0, 0, 0));
    EXPECT_EQ(RGBColour(), RGBColour(0, 0, 0));
}

// One generic check for every colour type: every operator covers every
// channel, including filter and transmit.
template <typename C> void CheckArithmetic(const C& a, const C& b, int channels)
{
    // The scalars 2 and 4 are powers of two, so scaling by them gives the same float whether the
    // operator divides or multiplies by a reciprocal. Exact comparison depends on that.
    const C sum = a + b, diff = a - b, prod = a * b, quot = a / b;
    const C times = a * 2.0f, timesLeft = 2.0f * a, over = a / 4.0f;
    for (int i = 0; i < channels; ++i)
    {
        EXPECT_EQ(sum[i], a[i] + b[i]) << "sum, channel " << i;
        EXPECT_EQ(diff[i], a[i] - b[i]) << "difference, channel " << i;
        EXPECT_EQ(prod[i], a[i] * b[i]) << "product, channel " << i;
        EXPECT_EQ(quot[i], a[i] / b[i]) << "quotient, channel " << i;
        EXPECT_EQ(times[i], a[i] * 2.0f) << "scalar product, channel " << i;
        EXPECT_EQ(timesLeft[i], a[i] * 2.0f) << "scalar product, channel " << i;
        EXPECT_EQ(over[i], a[i] / 4.0f) << "scalar quotient, channel " << i;
    }
    // c is set back to a before each compound operator, so one wrong result cannot carry into the
    // next check.
    C c = a;
    c += b;
    EXPECT_EQ(c, sum);
    c = a;
    c -= b;
    EXPECT_EQ(c, diff);
    c = a;
    c *= b;
    EXPECT_EQ(c, prod);
    c = a;
    c /= b;
    EXPECT_EQ(c, quot);
    c = a;
    c *= 2.0f;
    EXPECT_EQ(c, times);
    c = a;
    c /= 4.0f;
    EXPECT_EQ(c, over);
}

TEST(Colour, ArithmeticCoversEveryChannel)
{
    // The inputs go beyond 0 to 1 on purpose: 2 + 4 = 6 and 3 * -2 = -6 must come out unclamped.
    // No channel of b is zero, as it is also the divisor. The last argument has to match the
    // number of channels of the type.
    CheckArithmetic(RGBColour(1.0f, 2.0f, 3.0f), RGBColour(0.5f, 4.0f, -2.0f), 3);
    CheckArithmetic(TransColour(1.0f, 2.0f, 3.0f, 0.25f, 0.75f), TransColour(0.5f, 4.0f, -2.0f, 0.5f, 3.0f), 5);
    CheckArithmetic(RGBTColour(1.0f, 2.0f, 3.0f, 0.75f), RGBTColour(0.5f, 4.0f, -2.0f, 3.0f), 4);
}

TEST(Colour, GreyscaleIsFormedInDoublePrecision)
{
    struct Case
    {
        float r, g, b;
        // The result is rounded to float once, at the end. The three rows with a single 1 each
        // show one weight alone: 0.297, 0.589 and 0.114.
        float grey;
    };
    // The first row rounds differently when the sum is formed in single
    // precision (0.793314338).
    const Case cases[] = {
        {0.41702199f, 0.997184813f, 0.720324516f, 0.793314397f},
        {1.0f, 0.0f, 0.0f, 0.297f},
        {0.0f, 1.0f, 0.0f, 0.589f},
        {0.0f, 0.0f, 1.0f, 0.114f},
        {0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        // The two candidates for the first row are neighbouring floats, so a comparison with a
        // tolerance, such as EXPECT_FLOAT_EQ, would accept both.
        EXPECT_EQ(RGBColour(c.r, c.g, c.b).Greyscale(), c.grey) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(TransColour(c.r, c.g, c.b, 0.5f, 0.5f).Greyscale(), c.grey) << "ignores filter and transmit";
    }
}
