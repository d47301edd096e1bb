// The fractal patterns: known orbits, every exterior and interior rule, the
// iterations of every class against a plain complex-number reference, the
// orbits that end in a value that is not a number, the class conversions and
// the binomial table.
#include "core/material/pattern_fractal.h"

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "core/material/blendmap.h"
#include "core/material/warp.h"

using qel::Vector3d;

namespace
{

typedef std::complex<double> Complex;

// The expected values are worked out from x and y alone, so a pattern that let the third
// coordinate, 123, into its orbit would fail.
double Raw(const qel::ContinuousPattern& pattern, double x, double y)
{
    return pattern.EvaluateRaw(Vector3d(x, y, 123.0), nullptr, nullptr, nullptr);
}

// Sets the fields that the fractal classes share and leaves the rest at their defaults. Callers
// set an exponent or a Julia parameter themselves afterwards. The rule numbers are narrowed to
// eight bits, so they must lie in 0 to 255.
template <typename T>
T Configured(int iterations, int exterior, double exteriorFactor, int interior = 0, double interiorFactor = 1.0)
{
    T pattern;
    pattern.maxIterations = iterations;
    pattern.exteriorType = std::uint8_t(exterior);
    pattern.exteriorFactor = exteriorFactor;
    pattern.interiorType = std::uint8_t(interior);
    pattern.interiorFactor = interiorFactor;
    return pattern;
}

/// The orbit of the reference: escape iteration (or -1) and the last value.
struct Orbit
{
    // Counted from 0: an orbit that leaves in its first step has 0 here, which is why -1 stands
    // for staying bounded.
    int escapedAt;
    Complex z;
    // This is the squared modulus, as std::norm returns it, so a caller takes the root before
    // comparing it with a pattern's value.
    double minModulus;
};

// The caller supplies the starting minimum, because the magnet Mandelbrot forms begin with 10000
// and not with the norm of their start. With no iterations the loop is skipped and the start comes
// back as the last value, not escaped.
Orbit Iterate(Complex z, Complex c, int iterations, double minModulus, double bailout, bool magnet,
              const std::function<Complex(Complex, Complex)>& step)
{
    for (int i = 0; i < iterations; ++i)
    {
        z = step(z, c);
        const double q = std::norm(z);
        // Done before the escape test, so the value that ends the orbit also counts towards the
        // minimum.
        minModulus = std::min(minModulus, q);
        // The bailout is compared with a square, so 4 means radius 2. Magnet orbits also end on
        // reaching the fixed point 1; a squared distance of 0.0001 means closer than 0.01.
        if (q > bailout || (magnet && std::norm(z - 1.0) < 0.0001))
            return Orbit{i, z, minModulus};
    }
    return Orbit{-1, z, minModulus};
}

// Multiplies n times instead of expanding the power with binomial coefficients, so an error in the
// coefficient table cannot appear on both sides of a comparison.
Complex PowerStep(Complex z, Complex c, int n)
{
    Complex p = 1.0;
    for (int k = 0; k < n; ++k)
        p *= z;
    return p + c;
}

// For z = 1 numerator and denominator both become c, so 1 is a fixed point whenever c is not 0.
// That is where the convergence test in Iterate catches the orbit.
Complex Magnet1(Complex z, Complex c)
{
    const Complex q = (z * z + c - 1.0) / (2.0 * z + c - 2.0);
    return q * q;
}

// Here too z = 1 makes numerator and denominator equal, both 3c - 2 + (c - 1)(c - 2), so orbits
// can settle on 1 as in Magnet1.
Complex Magnet2(Complex z, Complex c)
{
    const Complex q = (z * z * z + 3.0 * (c - 1.0) * z + (c - 1.0) * (c - 2.0)) /
                      (3.0 * z * z + 3.0 * (c - 2.0) * z + (c - 1.0) * (c - 2.0) + 1.0);
    return q * q;
}

} // namespace

TEST(FractalPatterns, KnownOrbits)
{
    // The origin never escapes z² + c: interior rule 0 gives the factor, 1 by
    // default.
    const qel::Mandel2Pattern fresh;
    qel::Mandel2Pattern mandel = fresh;
    // With ten iterations, exterior rule 1 yields the escape iteration in tenths, which makes the
    // expected values easy to read.
    mandel.maxIterations = 10;
    EXPECT_EQ(Raw(mandel, 0, 0), 1.0);
    // (2, 0) escapes at once (z = 6): exterior rule 1 gives 0 / 10.
    EXPECT_EQ(Raw(mandel, 2, 0), 0.0);
    // (0.5, 0) escapes in iteration 3.
    EXPECT_DOUBLE_EQ(Raw(mandel, 0.5, 0), 0.3);

    // Julia with c = 0 squares the point: 0.5 stays bounded and its smallest
    // modulus is 0.5^8.
    qel::JuliaPattern julia = Configured<qel::JuliaPattern>(3, 1, 1.0, 1, 1.0);
    EXPECT_EQ(Raw(julia, 0.5, 0), 0.00390625);

    // Magnet 1 from c = 0 converges (slowly: 1 is a double fixed point) on 1,
    // which counts as an escape.
    qel::Magnet1MPattern magnet = Configured<qel::Magnet1MPattern>(2000, 0, 0.25, 0, 0.75);
    // Near 1 the distance e shrinks by only about e²/4 in a step, so coming within 0.01 takes
    // roughly 400 steps, and 2000 leave ample room. The result 0.25 is the exterior factor; 0.75
    // would mean the orbit was taken as bounded.
    EXPECT_EQ(Raw(magnet, 0, 0), 0.25);
}

TEST(FractalPatterns, ExteriorRules)
{
    // (0.5, 0) escapes z² + c in iteration 3 at z = 3.1533355712890625.
    const double re = 1.62890625 * 1.62890625 + 0.5;
    // The orbit is 0.75, 1.0625, 1.62890625, 3.153…, and the last of these, iteration 3 counted
    // from 0, is the first above 2. It stays on the real axis, so the rules for the imaginary
    // part, 3 and 5, give 0, and the modulus in rule 6 equals the real part.
    struct Case
    {
        int rule;
        double factor;
        double expected;
    };
    // Rule 7 takes the iteration modulo the truncated factor and divides by the full factor: for
    // 2.5 that is 3 mod 2 = 1, then 1 / 2.5 = 0.4. Rule 8 adds 1 before truncating, so 1.5 becomes
    // 2 and -0.5 becomes 0. An integer remainder by 0 is undefined in C++, so those factors need a
    // result of their own. Rule numbers without a meaning, 9 and 255, give 0.
    const Case cases[] = {
        {0, 0.7, 0.7},
        {1, 99.0, 0.3},
        {2, 0.5, re * 0.5},
        {3, 0.5, 0.0},
        {4, 2.0, re * re * 2.0},
        {5, 2.0, 0.0},
        {6, 3.0, re * 3.0},
        {7, 2.5, 1.0 / 2.5},   // 3 mod 2
        {7, 3.0, 0.0},         // 3 mod 3
        {7, -2.5, 1.0 / -2.5}, // 3 mod -2 keeps the sign of 3
        {8, 2.5, 0.0},         // 3 mod 3
        {8, 1.5, 1.0 / 1.5},   // 3 mod 2
        {8, 0.5, 0.0},         // 3 mod 1
        // Factors whose modulus or divisor would be 0 give 0.
        {7, 0.5, 0.0},
        {7, 0.0, 0.0},
        {7, -0.99, 0.0},
        {8, 0.0, 0.0},
        {8, -0.5, 0.0},
        {8, -1.5, 0.0},
        {9, 5.0, 0.0},
        {255, 5.0, 0.0},
    };
    for (const Case& c : cases)
    {
        const qel::Mandel2Pattern p = Configured<qel::Mandel2Pattern>(10, c.rule, c.factor);
        EXPECT_DOUBLE_EQ(Raw(p, 0.5, 0), c.expected) << "rule " << c.rule << " factor " << c.factor;
    }
}

TEST(FractalPatterns, InteriorRules)
{
    // Julia c = 0 from 0.5 + 0.5i: 0.5i, -0.25, 0.0625; the smallest squared
    // modulus is 0.0625².
    struct Case
    {
        int rule;
        double expected;
    };
    // Rule 1 expects the root of the smallest squared modulus, 0.0625, and rule 2 the real part of
    // the last value, here the same number. Rule 6 expects the squared modulus, 0.00390625,
    // whereas exterior rule 6 expects the modulus itself.
    const Case cases[] = {
        {0, 3.0}, {1, 0.0625 * 3.0},     {2, 0.0625 * 3.0}, {3, 0.0},   {4, 0.00390625 * 3.0},
        {5, 0.0}, {6, 0.00390625 * 3.0}, {7, 0.0},          {200, 0.0},
    };
    for (const Case& c : cases)
    {
        const qel::JuliaPattern p = Configured<qel::JuliaPattern>(3, 1, 1.0, c.rule, 3.0);
        EXPECT_DOUBLE_EQ(Raw(p, 0.5, 0.5), c.expected) << "rule " << c.rule;
    }

    // Without iterations the start value is coloured: |z|² for the Julia
    // forms, 10000 for the magnets' Mandelbrot forms.
    EXPECT_DOUBLE_EQ(Raw(Configured<qel::JuliaPattern>(0, 1, 1.0, 1, 1.0), 0.3, 0.4), 0.5);
    EXPECT_DOUBLE_EQ(Raw(Configured<qel::Magnet2JPattern>(0, 1, 1.0, 1, 1.0), 0.3, 0.4), 0.5);
    EXPECT_DOUBLE_EQ(Raw(Configured<qel::Magnet1MPattern>(0, 1, 1.0, 1, 1.0), 0.3, 0.4), 100.0);
    // A negative count behaves like 0. Rule 1 takes the root of the starting minimum, so 10000
    // gives 100 whatever the point is.
    EXPECT_DOUBLE_EQ(Raw(Configured<qel::Magnet2MPattern>(-5, 1, 1.0, 1, 1.0), 0.3, 0.4), 100.0);
    EXPECT_DOUBLE_EQ(Raw(Configured<qel::Mandel4Pattern>(-1, 1, 1.0, 2, 1.0), 0.3, 0.4), 0.3);
}

TEST(FractalPatterns, EveryClassFollowsItsFormula)
{
    const Complex juliaParm(-0.4, 0.6);
    // One row pairs a class with its reference step. The two flags choose the start, the constant,
    // the bailout and the starting minimum in the loop below.
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<qel::FractalPattern>()> make;
        bool julia;
        bool magnet;
        std::function<Complex(Complex, Complex)> step;
    };
    // Accepts the classes derived from JuliaPattern as well, since they share the field juliaParm,
    // and returns the common base type that the table stores.
    auto julia = [&](std::shared_ptr<qel::JuliaPattern> p)
    {
        p->juliaParm = qel::Vector2d(juliaParm.real(), juliaParm.imag());
        return std::shared_ptr<qel::FractalPattern>(p);
    };
    // The inner lambda copies n, because it is kept in the table after the call to power has
    // returned.
    auto power = [](int n) { return [n](Complex z, Complex c) { return PowerStep(z, c, n); }; };
    auto mandelX = [](int n)
    {
        auto p = std::make_shared<qel::MandelXPattern>();
        p->exponent = n;
        return std::shared_ptr<qel::FractalPattern>(p);
    };
    auto juliaX = [&](int n)
    {
        auto p = std::make_shared<qel::JuliaXPattern>();
        p->exponent = n;
        return julia(p);
    };
    const Case cases[] = {
        {"julia", [&] { return julia(std::make_shared<qel::JuliaPattern>()); }, true, false, power(2)},
        {"julia3", [&] { return julia(std::make_shared<qel::Julia3Pattern>()); }, true, false, power(3)},
        {"julia4", [&] { return julia(std::make_shared<qel::Julia4Pattern>()); }, true, false, power(4)},
        {"juliaX 5", [&] { return juliaX(5); }, true, false, power(5)},
        {"juliaX 33", [&] { return juliaX(33); }, true, false, power(33)},
        {"mandel2", [] { return std::make_shared<qel::Mandel2Pattern>(); }, false, false, power(2)},
        {"mandel3", [] { return std::make_shared<qel::Mandel3Pattern>(); }, false, false, power(3)},
        {"mandel4", [] { return std::make_shared<qel::Mandel4Pattern>(); }, false, false, power(4)},
        {"mandelX 5", [&] { return mandelX(5); }, false, false, power(5)},
        {"mandelX 6", [&] { return mandelX(6); }, false, false, power(6)},
        {"mandelX 17", [&] { return mandelX(17); }, false, false, power(17)},
        {"mandelX 33", [&] { return mandelX(33); }, false, false, power(33)},
        {"magnet1 mandel", [] { return std::make_shared<qel::Magnet1MPattern>(); }, false, true, Magnet1},
        {"magnet1 julia", [&] { return julia(std::make_shared<qel::Magnet1JPattern>()); }, true, true, Magnet1},
        {"magnet2 mandel", [] { return std::make_shared<qel::Magnet2MPattern>(); }, false, true, Magnet2},
        {"magnet2 julia", [&] { return julia(std::make_shared<qel::Magnet2JPattern>()); }, true, true, Magnet2},
    };
    const Complex points[] = {{0.1, 0.2}, {-0.7, 0.3}, {0.35, -0.45}, {1.1, 0.9}, {-1.6, -0.2}, {2.5, 0.5}};
    const int iterations = 6;

    for (const Case& c : cases)
        for (const Complex& point : points)
        {
            // The magnet Mandelbrot forms start at 0 with the point as constant. The other
            // Mandelbrot forms start at the point itself, so their first iterate is already z^n +
            // c with z = c. Julia forms start at the point and use the fixed parameter.
            const Complex start = c.magnet && !c.julia ? Complex(0.0) : point;
            const Complex constant = c.julia ? juliaParm : point;
            const double minModulus = c.magnet && !c.julia ? 10000.0 : std::norm(start);
            const Orbit orbit =
                Iterate(start, constant, iterations, minModulus, c.magnet ? 10000.0 : 4.0, c.magnet, c.step);

            // The escape iteration, the last value and the smallest modulus.
            std::shared_ptr<qel::FractalPattern> p = c.make();
            p->maxIterations = iterations;
            p->exteriorType = 1;
            p->interiorType = 0;
            // An escape fraction is never negative, so -1 marks a bounded orbit without ambiguity.
            // With 0 it would look like an escape in the first step.
            p->interiorFactor = -1.0;
            EXPECT_DOUBLE_EQ(Raw(*p, point.real(), point.imag()),
                             orbit.escapedAt < 0 ? -1.0 : orbit.escapedAt / double(iterations))
                << c.name << " at " << point;

            // Setting the same rule and factor on both sides reads the real part of the last value
            // whether or not the orbit escaped; rule 3 below does the same for the imaginary part.
            p->exteriorType = 2;
            p->interiorType = 2;
            p->exteriorFactor = p->interiorFactor = 1.0;
            // The tolerance grows with the last value, because rounding errors do. One step with
            // exponent 33 from 2.5 + 0.5i already gives a modulus above 1e13, where a fixed 1e-9
            // could not be met.
            EXPECT_NEAR(Raw(*p, point.real(), point.imag()), orbit.z.real(), 1e-9 * (1.0 + std::abs(orbit.z)))
                << c.name << " at " << point;
            p->exteriorType = 3;
            p->interiorType = 3;
            EXPECT_NEAR(Raw(*p, point.real(), point.imag()), orbit.z.imag(), 1e-9 * (1.0 + std::abs(orbit.z)))
                << c.name << " at " << point;
            // The smallest modulus can be read through an interior rule only, so orbits that
            // escaped have nothing to compare here.
            if (orbit.escapedAt < 0)
            {
                p->interiorType = 1;
                EXPECT_NEAR(Raw(*p, point.real(), point.imag()), std::sqrt(orbit.minModulus), 1e-9)
                    << c.name << " at " << point;
            }
        }
}

TEST(FractalPatterns, AnIterateThatIsNotANumberEndsTheOrbit)
{
    // Magnet 1 from c = 2 divides 1 by 0 in its first step.
    qel::Magnet1MPattern magnet = Configured<qel::Magnet1MPattern>(50, 0, 0.25, 0, 0.75);
    // The exterior factor comes back, so an orbit broken off by NaN or infinity counts as escaped,
    // not as bounded.
    EXPECT_EQ(Raw(magnet, 2, 0), 0.25);
    // It is coloured by the last iterate that was a number, here the start.
    magnet.exteriorType = 2;
    EXPECT_EQ(Raw(magnet, 2, 0), 0.0);
    magnet.exteriorType = 1;
    // The escape is booked for iteration 0, which makes the fraction 0 / 50.
    EXPECT_EQ(Raw(magnet, 2, 0), 0.0);

    // z^33 overflows to inf - inf in the expansion.
    qel::MandelXPattern mandel = Configured<qel::MandelXPattern>(50, 2, 1.0, 0, 0.75);
    mandel.exponent = 33;
    // The terms of the expansion reach about 1e330, beyond the largest double of about 1.8e308,
    // and their signs differ. Rule 2 must then return the real part of the start, 1e10.
    EXPECT_EQ(Raw(mandel, 1e10, 1e10), 1e10);

    // A start that is not a number ends at once as well.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const qel::Mandel2Pattern m2 = Configured<qel::Mandel2Pattern>(1000, 0, 0.25, 0, 0.75);
    // Every ordered comparison with NaN is false, so a plain test for exceeding the bailout would
    // run through all 1000 iterations and yield the interior factor 0.75.
    EXPECT_EQ(Raw(m2, nan, 0), 0.25);
    const qel::JuliaPattern j = Configured<qel::JuliaPattern>(1000, 1, 1.0, 0, 0.75);
    EXPECT_EQ(Raw(j, 0, nan), 0.0);
}

TEST(FractalPatterns, ConversionsKeepEveryField)
{
    // The values differ from the defaults that ClassAnswers checks, so a field the conversion left
    // out would show up as a default.
    qel::JuliaPattern julia = Configured<qel::JuliaPattern>(17, 6, 0.5, 4, 2.0);
    julia.juliaParm = qel::Vector2d(0.25, -0.5);
    julia.noiseGenerator = 2;
    julia.waveType = qel::ContinuousPattern::SineWave;
    julia.waveFrequency = 3.0f;
    julia.warps.emplace_back(new qel::TransformWarp());

    const qel::JuliaXPattern juliaX(julia);
    // The source has no exponent to pass on, so the converted pattern holds 0 until a caller sets
    // one.
    EXPECT_EQ(juliaX.exponent, 0);
    const qel::Julia3Pattern julia3(julia);
    // The braced list needs a single element type for deduction, hence the casts to the shared
    // base.
    for (const qel::JuliaPattern* p :
         {static_cast<const qel::JuliaPattern*>(&juliaX), static_cast<const qel::JuliaPattern*>(&julia3)})
    {
        EXPECT_EQ(p->maxIterations, 17);
        EXPECT_EQ(p->exteriorType, 6);
        EXPECT_EQ(p->exteriorFactor, 0.5);
        EXPECT_EQ(p->interiorType, 4);
        EXPECT_EQ(p->interiorFactor, 2.0);
        EXPECT_EQ(p->juliaParm, qel::Vector2d(0.25, -0.5));
        EXPECT_EQ(p->noiseGenerator, 2);
        EXPECT_EQ(p->waveType, qel::ContinuousPattern::SineWave);
        EXPECT_EQ(p->waveFrequency, 3.0f);
        // Asserted, not merely expected, because the next line reads element 0. The differing
        // pointers there show that each converted pattern holds a warp object of its own.
        ASSERT_EQ(p->warps.size(), 1u);
        EXPECT_NE(p->warps[0].get(), julia.warps[0].get());
    }

    const qel::Mandel2Pattern mandel2 = Configured<qel::Mandel2Pattern>(9, 3, 4.0, 5, 6.0);
    const qel::MandelXPattern mandelX(mandel2);
    EXPECT_EQ(mandelX.exponent, 0);
    // Converts a second time, from the class with an exponent to one with a fixed power, so the
    // shared fields must survive both steps.
    const qel::Mandel4Pattern mandel4(mandelX);
    EXPECT_EQ(mandel4.maxIterations, 9);
    EXPECT_EQ(mandel4.exteriorType, 3);
    EXPECT_EQ(mandel4.exteriorFactor, 4.0);
    EXPECT_EQ(mandel4.interiorType, 5);
    EXPECT_EQ(mandel4.interiorFactor, 6.0);
}

TEST(FractalPatterns, ClassAnswers)
{
    const qel::Mandel3Pattern fresh;
    EXPECT_EQ(fresh.exteriorType, 1);
    EXPECT_EQ(fresh.interiorType, 0);
    EXPECT_EQ(fresh.exteriorFactor, 1.0);
    EXPECT_EQ(fresh.interiorFactor, 1.0);
    EXPECT_EQ(qel::Magnet2JPattern().juliaParm, qel::Vector2d(0, 0));
    EXPECT_EQ(qel::Magnet2JPattern().exteriorType, 1);

    // Of the classes checked here Mandel2Pattern alone has the Mandel map; Mandel3Pattern and
    // JuliaPattern use the generic one.
    EXPECT_EQ(qel::Mandel2Pattern().GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Mandel));
    EXPECT_EQ(fresh.GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Generic));
    EXPECT_EQ(qel::JuliaPattern().GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Generic));
}

TEST(BinomialCoefficients, CarryTheSignOfTheImaginaryUnit)
{
    // Entry k is the binomial coefficient with the sign of i^k: plus for k mod 4 of 0 or 1, minus
    // for 2 or 3. Even entries build the real part of (a + bi)^5, a^5 - 10a³b² + 5ab^4, and odd
    // ones the imaginary part.
    const std::int32_t row5[] = {1, 5, -10, -10, 5, 1};
    for (int k = 0; k <= 5; ++k)
        EXPECT_EQ(qel::Binomial_Coefficients_Row(5)[k], row5[k]) << k;
    EXPECT_EQ(qel::Binomial_Coefficients_Row(0)[0], 1);
    // The largest coefficients of row 33 still fit a signed 32-bit integer, whose limit is
    // 2147483647. The middle one of row 34, 2333606220, would not.
    EXPECT_EQ(qel::Binomial_Coefficients_Row(33)[16], 1166803110);
    EXPECT_EQ(qel::Binomial_Coefficients_Row(33)[17], 1166803110);
    // 18 mod 4 is 2, so the sign turns negative here, while 16, 17 and 33 leave 0 or 1 and stay
    // positive.
    EXPECT_EQ(qel::Binomial_Coefficients_Row(33)[18], -1037158320);
    EXPECT_EQ(qel::Binomial_Coefficients_Row(33)[33], 1);
}
