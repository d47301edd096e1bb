/*
 * Checks the gamma curves and the quantisers built on them, from single values to whole tables.
 * The curve tests fix what the factories return: near-neutral requests become the neutral curve,
 * equivalent live curves share one pointer, and compositions simplify where they can, so many
 * checks compare pointers rather than values. The quantiser tests take GammaCurve::EncodeToInt as
 * the reference and demand the same integer from the tables, then compare the tables made by two
 * different step searches. Cached objects last only while something owns them, so a test holds on
 * to the curve whose identity it compares.
 */
#include "base/image/colourspace.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"

using namespace qel_base;

namespace
{

// An empty curve gives false, since dynamic_cast of a null pointer yields null.
bool IsPowerLaw(const SharedGammaCurve& c)
{
    return dynamic_cast<const PowerLawGammaCurve*>(c.get()) != nullptr;
}

// The cast is unchecked and the pointer is dereferenced, so callers must first establish with
// ASSERT_TRUE(IsPowerLaw(...)) that the curve has this type.
float EncodingExponent(const SharedGammaCurve& c)
{
    return static_cast<const PowerLawGammaCurve&>(*c).GetEncodingExponent();
}

} // namespace

TEST(GammaCurve, NeutralToleranceOfPowerLaws)
{
    struct Case
    {
        float gamma;
        bool neutral;
    };
    const Case cases[] = {{1.005f, true}, {0.9901f, true}, {1.0f, true}, {0.99f, false}, {1.0102f, false}};
    for (const Case& c : cases)
    {
        SharedGammaCurve curve = PowerLawGammaCurve::FromDecodingGamma(c.gamma);
        EXPECT_EQ(curve->IsNeutral(), c.neutral) << c.gamma;
        // A neutral request must not merely report itself neutral: the factory has to return an
        // object of another type than PowerLawGammaCurve.
        EXPECT_EQ(IsPowerLaw(curve), !c.neutral) << c.gamma;
    }
}

TEST(GammaCurve, CacheSharesEquivalentCurvesAgainstTheFirstStored)
{
    SharedGammaCurve first = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    EXPECT_EQ(first, PowerLawGammaCurve::FromDecodingGamma(2.2f));
    EXPECT_EQ(first, PowerLawGammaCurve::FromDecodingGamma(2.22f));
    EXPECT_EQ(first, PowerLawGammaCurve::FromDecodingGamma(2.178f));
    SharedGammaCurve other = PowerLawGammaCurve::FromDecodingGamma(2.223f);
    EXPECT_NE(first, other);
    EXPECT_FLOAT_EQ(other->GetApproximateGamma(), 2.223f);
}

TEST(GammaCurve, ExpiredCacheEntriesAreReused)
{
    std::weak_ptr<GammaCurve> gone;
    {
        // The inner scope drops the sole owner. If the cache itself owned its curves, the weak
        // pointer would not expire.
        SharedGammaCurve c = PowerLawGammaCurve::FromDecodingGamma(3.7f);
        gone = c;
    }
    EXPECT_TRUE(gone.expired());
    SharedGammaCurve again = PowerLawGammaCurve::FromDecodingGamma(3.7f);
    EXPECT_FLOAT_EQ(again->GetApproximateGamma(), 3.7f);
    // 3.71 is within 0.3% of 3.7, so it must find the curve just remade, which shows that the new
    // curve is in the cache again.
    EXPECT_EQ(again, PowerLawGammaCurve::FromDecodingGamma(3.71f));
}

// Codes 1, 2 and 3 select neutral, power law and sRGB; 0 and the unknown 7 both fall back to a
// decoding gamma of 2.2. Only code 2 makes use of the second argument here, so the others are
// given values that would show up if they were read.
TEST(GammaCurve, MakeGammaCurveByTypeCode)
{
    SharedGammaCurve g22 = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    EXPECT_EQ(MakeGammaCurve(0, 1.0f), g22);
    EXPECT_EQ(MakeGammaCurve(7, 3.0f), g22);
    EXPECT_EQ(MakeGammaCurve(2, 2.2f), g22);
    EXPECT_EQ(MakeGammaCurve(1, 5.0f), NeutralGammaCurve::Instance());
    EXPECT_EQ(MakeGammaCurve(3, 5.0f), SRGBGammaCurve::Instance());
    EXPECT_EQ(MakeGammaCurve(3, 0.0f)->GetGammaTypeCode(), 3);
    EXPECT_EQ(MakeGammaCurve(2, 1.8f)->GetGammaTypeCode(), 2);
    EXPECT_FLOAT_EQ(MakeGammaCurve(2, 1.8f)->GetGammaValue(), 1.8f);
}

TEST(GammaCurve, SRGBValues)
{
    SharedGammaCurve s = SRGBGammaCurve::Instance();
    EXPECT_NEAR(s->Encode(0.0031308f), 0.04045f, 1e-6f);
    EXPECT_NEAR(s->Decode(0.04045f), 0.0031308f, 1e-7f);
    // Negative input stays on the linear segment instead of being clamped: -0.5 * 12.92 = -6.46.
    // The power law below behaves differently and returns 0.
    EXPECT_FLOAT_EQ(s->Encode(-0.5f), -6.46f);
    // Compared exactly: white encodes to the largest float below 1, so code that tests an encoded
    // value for equality with 1 would miss it. Quantising still rounds it to the top level.
    EXPECT_EQ(s->Encode(1.0f), 0.99999994f);
    EXPECT_NEAR(s->Encode(0.5f), 0.735357f, 1e-5f);
    EXPECT_NEAR(s->Decode(0.5f), 0.214041f, 1e-5f);
    EXPECT_FLOAT_EQ(s->GetApproximateGamma(), 2.2f);
    EXPECT_FALSE(s->IsNeutral());
    EXPECT_TRUE(s->IsEquivalent(SRGBGammaCurve::Instance()));
    EXPECT_FALSE(s->IsEquivalent(NeutralGammaCurve::Instance()));
    // An empty pointer stands for the neutral curve, so sRGB must not match it.
    EXPECT_FALSE(s->IsEquivalent(SharedGammaCurve()));
}

TEST(GammaCurve, PowerLawClampsNegativeAndNaNInputs)
{
    SharedGammaCurve p = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    EXPECT_EQ(p->Encode(-0.5f), 0.0f);
    // NaN has to come out as a number, because a quantiser further on turns the result into an
    // integer.
    EXPECT_EQ(p->Encode(std::nanf("")), 0.0f);
    EXPECT_EQ(p->Decode(-1.0f), 0.0f);
    EXPECT_NEAR(p->Decode(p->Encode(0.3f)), 0.3f, 1e-6f);
    EXPECT_NEAR(p->Encode(0.5f), std::pow(0.5f, 1.0f / 2.2f), 1e-6f);
}

TEST(GammaCurve, NeutralCurveIsEquivalentToEmptyAndNeutral)
{
    SharedGammaCurve n = NeutralGammaCurve::Instance();
    EXPECT_TRUE(n->IsEquivalent(SharedGammaCurve()));
    // 1.001 is inside the neutral tolerance, so the factory has already turned this request into a
    // neutral curve.
    EXPECT_TRUE(n->IsEquivalent(PowerLawGammaCurve::FromDecodingGamma(1.001f)));
    EXPECT_FALSE(n->IsEquivalent(SRGBGammaCurve::Instance()));
    EXPECT_EQ(n->Encode(0.3f), 0.3f);
    EXPECT_EQ(NeutralGammaCurve::Instance()->GetGammaTypeCode(), 1);
}

TEST(GammaCurve, TranscodingRules)
{
    SharedGammaCurve srgb = SRGBGammaCurve::Instance();
    SharedGammaCurve neutral = NeutralGammaCurve::Instance();
    SharedGammaCurve g22 = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    SharedGammaCurve g18 = PowerLawGammaCurve::FromDecodingGamma(1.8f);

    EXPECT_EQ(TranscodingGammaCurve::Make(srgb, srgb), neutral);
    // With a neutral source the target is handed back as it is, even when empty, so the result of
    // Make may be a null pointer.
    EXPECT_EQ(TranscodingGammaCurve::Make(neutral, SharedGammaCurve()), SharedGammaCurve());
    EXPECT_EQ(TranscodingGammaCurve::Make(SharedGammaCurve(), srgb), srgb);
    EXPECT_EQ(TranscodingGammaCurve::Make(g22, g22), neutral);

    SharedGammaCurve toLinear = TranscodingGammaCurve::Make(g22, neutral);
    ASSERT_TRUE(IsPowerLaw(toLinear));
    // Going to linear means decoding with 2.2, which as an encoding step is raising to the power
    // 2.2, not 1/2.2.
    EXPECT_FLOAT_EQ(EncodingExponent(toLinear), 2.2f);

    SharedGammaCurve between = TranscodingGammaCurve::Make(g22, g18);
    ASSERT_TRUE(IsPowerLaw(between));
    // Two power laws merge into one: (x^2.2)^(1/1.8) = x^(2.2/1.8), an exponent of about 1.222.
    EXPECT_FLOAT_EQ(EncodingExponent(between), 2.2f / 1.8f);

    // Two power laws fold into one exponent, but sRGB has a linear part, so this pair needs a
    // composite object that runs both curves in turn. It is cached like the simple curves.
    SharedGammaCurve t = TranscodingGammaCurve::Make(g22, srgb);
    ASSERT_NE(dynamic_cast<const TranscodingGammaCurve*>(t.get()), nullptr);
    EXPECT_EQ(t, TranscodingGammaCurve::Make(g22, srgb));
    EXPECT_NEAR(t->Encode(0.5f), srgb->Encode(g22->Decode(0.5f)), 1e-7f);
    EXPECT_NEAR(t->Decode(t->Encode(0.4f)), 0.4f, 1e-5f);
    // The ratio of both approximate gammas is 1 here although the curve is no identity: it takes
    // 0.5 to about 0.504. The approximate gamma therefore cannot serve as a test for neutrality.
    EXPECT_FLOAT_EQ(t->GetApproximateGamma(), 2.2f / 2.2f);
}

TEST(GammaCurve, ScaledCurves)
{
    // A scale this close to 1 makes no new object; the given curve comes back, here the empty one.
    EXPECT_EQ(ScaledGammaCurve::Make(SharedGammaCurve(), 1.0000005f), SharedGammaCurve());
    SharedGammaCurve twice = ScaledGammaCurve::Make(SharedGammaCurve(), 2.0f);
    EXPECT_FLOAT_EQ(twice->Encode(0.25f), 0.5f);
    EXPECT_FLOAT_EQ(twice->Decode(0.5f), 0.25f);
    EXPECT_EQ(twice, ScaledGammaCurve::Make(NeutralGammaCurve::Instance(), 2.0f));

    // Scaling a scaled curve multiplies the factors over the same base instead of nesting: 2 * 0.5
    // = 1. The result remains a ScaledGammaCurve even though its scale has returned to 1.
    SharedGammaCurve back = ScaledGammaCurve::Make(twice, 0.5f);
    const ScaledGammaCurve* s = dynamic_cast<const ScaledGammaCurve*>(back.get());
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->GetScale(), 1.0f);
    EXPECT_EQ(s->GetBase(), NeutralGammaCurve::Instance());

    SharedGammaCurve inverse = ScaledGammaCurve::MakeInverse(SRGBGammaCurve::Instance(), 4.0f);
    // MakeInverse scales by the reciprocal, 1/4 here, and the factor applies to the encoded result
    // rather than to the input.
    EXPECT_FLOAT_EQ(inverse->Encode(1.0f), SRGBGammaCurve::Instance()->Encode(1.0f) * 0.25f);
}

TEST(GammaCurve, DecodeTables)
{
    SharedGammaCurve srgb = SRGBGammaCurve::Instance();
    const float* t8 = srgb->GetDecodeTable(255);
    EXPECT_EQ(t8, srgb->GetDecodeTable(255));
    EXPECT_EQ(t8[0], srgb->Decode(0.0f));
    EXPECT_EQ(t8[255], srgb->Decode(1.0f));
    // Entries must equal Decode(i / max) to the last bit, so that a table lookup can replace a
    // direct call without changing an image.
    EXPECT_EQ(t8[128], srgb->Decode(128.0f / 255.0f));
    const float* t16 = srgb->GetDecodeTable(65535);
    EXPECT_EQ(t16[65535], srgb->Decode(1.0f));
    EXPECT_EQ(t16[1000], srgb->Decode(1000.0f / 65535.0f));
    // Decode tables exist for 255 and 65535 alone; neighbours and other bit depths must throw
    // rather than return a table of the wrong length.
    for (unsigned max : {0u, 1u, 254u, 256u, 1023u, 65534u})
        EXPECT_THROW(srgb->GetDecodeTable(max), Exception) << max;
}

TEST(GammaCurve, DecodeTableIsBuiltOnceUnderConcurrentRequests)
{
    SharedGammaCurve curve = PowerLawGammaCurve::FromDecodingGamma(1.37f);
    std::vector<const float*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed. The results are read after the joins.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = curve->GetDecodeTable(65535); });
    for (std::thread& t : threads)
        t.join();
    for (const float* p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST(GammaCurve, ConversionsThroughPossiblyEmptyCurves)
{
    SharedGammaCurve none;
    SharedGammaCurve srgb = SRGBGammaCurve::Instance();
    EXPECT_EQ(GammaCurve::EncodeValue(none, 0.3f), 0.3f);
    EXPECT_EQ(GammaCurve::DecodeValue(NeutralGammaCurve::Instance(), 0.3f), 0.3f);
    EXPECT_EQ(GammaCurve::EncodeValue(srgb, 0.3f), srgb->Encode(0.3f));
    EXPECT_EQ(GammaCurve::DecodeIntValue(srgb, 51, 255), srgb->Decode(51.0f / 255.0f));
    EXPECT_EQ(GammaCurve::DecodeIntValue(none, 3, 15), 0.2f);

    // 0.5 * 255 = 127.5, and adding 0.5 before truncation gives 128: halves round up.
    EXPECT_EQ(GammaCurve::EncodeToInt(none, 0.5f, 255), 128u);
    EXPECT_EQ(GammaCurve::EncodeToInt(none, 1.5f, 255), 255u);
    EXPECT_EQ(GammaCurve::EncodeToInt(none, -0.2f, 255), 0u);
    EXPECT_EQ(GammaCurve::EncodeToInt(none, std::nanf(""), 65535), 0u);
    // 0.0031308 encodes to about 0.04045, and 0.04045 * 255 = 10.3 rounds to 10.
    EXPECT_EQ(GammaCurve::EncodeToInt(srgb, 0.0031308f, 255), 10u);

    const RGBTColour c = GammaCurve::EncodeColour(srgb, RGBTColour(0.5f, 0.25f, 1.0f, 0.75f));
    EXPECT_EQ(c.red(), srgb->Encode(0.5f));
    EXPECT_EQ(c.green(), srgb->Encode(0.25f));
    // Transmit is not a colour and must pass through without the curve.
    EXPECT_EQ(c.transm(), 0.75f);
    const RGBColour d = GammaCurve::DecodeColour(srgb, RGBColour(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(d.blue(), srgb->Decode(1.0f));
    EXPECT_EQ(GammaCurve::DecodeColour(none, RGBColour(0.5f, 0.25f, 1.0f)), RGBColour(0.5f, 0.25f, 1.0f));
}

namespace
{

// Copying the bytes reinterprets them without breaking the aliasing rules, as a pointer cast
// would.
float FromBits(std::uint32_t u)
{
    float x;
    std::memcpy(&x, &u, sizeof(x));
    return x;
}

// For non-negative floats the patterns rise with the values, so adding 1 to the pattern gives the
// next float up. CountDifferences relies on this to walk around a step.
std::uint32_t ToBits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof(u));
    return u;
}

/// Compares the quantiser with EncodeToInt at every 16-bit value, in the
/// floats on either side of every step (found from the curve's Decode), at
/// the special values and at every 4999th float bit pattern (negative
/// values, NaN, infinities, denormals and huge values among them); returns
/// the number of differences and reports the first few.
int CountDifferences(const ChannelQuantiser& q, const SharedGammaCurve& curve, unsigned max, const char* name)
{
    int differences = 0;
    // The counter moves on a mismatch alone, because of the short circuit, and goes on counting
    // after the fifth report. The messages are limited; the returned total is not.
    const auto check = [&](float x)
    {
        const unsigned expected = GammaCurve::EncodeToInt(curve, x, max);
        const unsigned got = q.Quantise(x);
        if (got != expected && ++differences <= 5)
            ADD_FAILURE() << name << " max " << max << ": " << x << " (bits " << std::hex << ToBits(x) << std::dec
                          << ") gives " << got << ", the curve " << expected;
    };
    for (unsigned i = 0; i <= 65535; ++i)
        check(float(i) / 65535.0f);
    // High maxima have many steps, so fewer floats are tried around each: 13 for 65535, about
    // 852,000 checks, against 65 for the small ones.
    const std::uint32_t around = max > 4095 ? 6 : 32;
    for (unsigned k = 1; k <= max; ++k)
    {
        // Level k begins where the encoded value reaches (k - 0.5) / max. For k = 128 and max 255
        // that is 127.5 / 255 = 0.5, and decoding it gives the input near which the result changes
        // from 127 to 128.
        const float step = GammaCurve::DecodeValue(curve, (float(k) - 0.5f) / float(max));
        // Written as a negated comparison so that NaN is skipped along with negative steps; the
        // bit arithmetic below needs a finite, non-negative value.
        if (!(step >= 0.0f) || std::isinf(step))
            continue;
        const std::uint32_t at = ToBits(step);
        // Close to zero the subtraction would wrap round as unsigned, so the walk then starts at
        // pattern 0.
        for (std::uint32_t u = at > around ? at - around : 0; u <= at + around; ++u)
            check(FromBits(u));
    }
    for (float x : {0.0f, -0.0f, 1.0f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 1e-45f, -1e-45f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), std::nanf(""),
                    -std::nanf(""), std::numeric_limits<float>::max()})
        check(x);
    // The counter has 64 bits because a 32-bit one could never exceed the limit, and the loop
    // would not end. The stride gives about 859,000 samples.
    for (std::uint64_t u = 0; u <= 0xFFFFFFFFu; u += 4999)
        check(FromBits(std::uint32_t(u)));
    // A NaN level would count as a difference, since NaN compares unequal to itself, so this
    // helper suits curves that decode their levels to numbers.
    for (unsigned level = 0; level <= max; ++level)
        if (q.Decode(level) != GammaCurve::DecodeIntValue(curve, level, max) && ++differences <= 5)
            ADD_FAILURE() << name << " max " << max << ": Decode(" << level << ")";
    return differences;
}

} // namespace

TEST(ChannelQuantiser, TablesGiveExactlyTheIntegersOfTheCurve)
{
    const SharedGammaCurve srgb = SRGBGammaCurve::Instance();
    const SharedGammaCurve gamma22 = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    struct Case
    {
        const char* name;
        SharedGammaCurve curve;
        unsigned max;
        // Whether lookup tables are expected, given a request large enough to pay for them.
        bool tables;
    };
    const Case cases[] = {
        // The writers' curves: sRGB files from a neutral and from a 2.2
        // working gamma, and power-law files.
        {"sRGB", srgb, 255, true},
        {"sRGB", srgb, 65535, true},
        {"2.2 to sRGB", TranscodingGammaCurve::Make(gamma22, srgb), 255, true},
        {"2.2 to sRGB", TranscodingGammaCurve::Make(gamma22, srgb), 65535, true},
        {"gamma 2.2", gamma22, 255, true},
        {"2.2 to 1.8", TranscodingGammaCurve::Make(gamma22, PowerLawGammaCurve::FromDecodingGamma(1.8f)), 255, true},
        {"sRGB, 5 bits", srgb, 31, true},
        {"sRGB, 10 bits", srgb, 1023, true},
        {"scaled sRGB", ScaledGammaCurve::Make(srgb, 2.0f), 255, true},
        // None: no tables needed.
        {"none", nullptr, 255, false},
        {"neutral", NeutralGammaCurve::Instance(), 65535, false},
        // Falling levels cannot be tabulated: the curve is evaluated.
        {"falling", PowerLawGammaCurve::FromEncodingExponent(-0.5f), 255, false},
    };
    for (const Case& c : cases)
    {
        // The largest possible number of values makes tables worth their cost for any curve that
        // can have them, so HasTables reflects the curve alone.
        const std::shared_ptr<const ChannelQuantiser> q = ChannelQuantiser::Get(c.curve, c.max, ~std::uint64_t(0));
        EXPECT_EQ(q->HasTables(), c.tables) << c.name << " max " << c.max;
        EXPECT_EQ(q->GetMax(), c.max);
        // Curves without tables are compared too, which covers the path that evaluates the curve
        // directly.
        EXPECT_EQ(CountDifferences(*q, c.curve, c.max, c.name), 0) << c.name << " max " << c.max;
    }
}

namespace qel_base
{

/// Makes a curve's tables with either step search and compares every table.
struct ChannelQuantiserProbe
{
    // Builds the quantiser directly rather than through Get, so no quantiser kept with the curve
    // is reused and the search is the one asked for. The constructor gets a raw pointer; callers
    // hold the curve until the comparison is over.
    static std::unique_ptr<ChannelQuantiser> Make(const SharedGammaCurve& curve, unsigned max,
                                                  ChannelQuantiser::StepSearch search)
    {
        std::unique_ptr<ChannelQuantiser> q(new ChannelQuantiser(curve.get(), max));
        q->MakeTables(search);
        return q;
    }

    // The bisected tables act as the reference for the faster, estimated search. The sizes of the
    // decoded tables are compared before their bytes, so memcmp cannot read past the shorter one.
    static void ExpectSameTablesBothWays(const SharedGammaCurve& curve, unsigned max, const std::string& name)
    {
        const std::unique_ptr<ChannelQuantiser> a = Make(curve, max, ChannelQuantiser::StepSearch::Estimated);
        const std::unique_ptr<ChannelQuantiser> b = Make(curve, max, ChannelQuantiser::StepSearch::Bisected);
        EXPECT_EQ(a->HasTables(), b->HasTables()) << name;
        EXPECT_EQ(a->mTop, b->mTop) << name;
        EXPECT_EQ(a->mIndexEnd, b->mIndexEnd) << name;
        EXPECT_TRUE(a->mStep == b->mStep) << name;
        EXPECT_TRUE(a->mIndex == b->mIndex) << name;
        // Bit for bit: a curve's Decode may give NaN.
        EXPECT_TRUE(a->mDecoded.size() == b->mDecoded.size() &&
                    (a->mDecoded.empty() ||
                     std::memcmp(a->mDecoded.data(), b->mDecoded.data(), a->mDecoded.size() * sizeof(float)) == 0))
            << name;
    }
};

} // namespace qel_base

TEST(ChannelQuantiser, StepsSearchedFromTheCurvesEstimateMatchTheBisectedOnes)
{
    const SharedGammaCurve srgb = SRGBGammaCurve::Instance();
    const SharedGammaCurve gamma22 = PowerLawGammaCurve::FromDecodingGamma(2.2f);
    // A Decode that is no inverse of Encode: every estimate is far off, or
    // unusable, so the searches gallop or fall back to the bisection.
    struct Squared : GammaCurve
    {
        float Encode(float x) const override { return x * x; }
        float Decode(float x) const override { return x > 0.5f ? std::nanf("") : -x; }
        float GetApproximateGamma() const override { return 0.5f; }
    };
    // The gamma 1.0 curve is constructed directly because FromDecodingGamma would return the
    // neutral curve in its place.
    const std::pair<const char*, SharedGammaCurve> curves[] = {
        {"sRGB", srgb},
        {"gamma 1.0", std::make_shared<PowerLawGammaCurve>(1.0f)}, // what the neutral curve quantises to
        {"gamma 1.8", PowerLawGammaCurve::FromDecodingGamma(1.8f)},
        {"gamma 2.2", gamma22},
        {"gamma 2.4", PowerLawGammaCurve::FromDecodingGamma(2.4f)},
        {"gamma 0.45", PowerLawGammaCurve::FromDecodingGamma(0.45f)},
        {"gamma 1.234", PowerLawGammaCurve::FromDecodingGamma(1.234f)},
        {"2.2 to sRGB", TranscodingGammaCurve::Make(gamma22, srgb)},
        {"scaled sRGB", ScaledGammaCurve::Make(srgb, 2.0f)},
        {"falling", PowerLawGammaCurve::FromEncodingExponent(-0.5f)},
        {"no inverse", std::make_shared<Squared>()},
    };
    // Adds 1, 3, 7 and so on up to 32767 to the three listed maxima; 1000 stands for those that
    // are not a power of two less one.
    std::vector<unsigned> maxima = {255, 65535, 1000};
    for (unsigned bits = 1; bits <= 15; ++bits)
        maxima.push_back((1u << bits) - 1);
    for (const auto& c : curves)
        for (unsigned max : maxima)
            ChannelQuantiserProbe::ExpectSameTablesBothWays(c.second, max,
                                                            std::string(c.first) + " max " + std::to_string(max));
}

TEST(ChannelQuantiser, TablesAreMadeOnceWhenTheyPayAndOutliveTheCallersCurve)
{
    SharedGammaCurve curve = PowerLawGammaCurve::FromDecodingGamma(1.234f);
    // A handful of values is cheaper to evaluate than tables are to make.
    EXPECT_FALSE(ChannelQuantiser::Get(curve, 255, 100)->HasTables());
    // This must follow the small request: once made, tables are also given to requests that would
    // not justify them, as the next check shows.
    const std::shared_ptr<const ChannelQuantiser> made = ChannelQuantiser::Get(curve, 255, 1000000);
    ASSERT_TRUE(made->HasTables());
    EXPECT_EQ(ChannelQuantiser::Get(curve, 255, 1)->HasTables(), true) << "kept with the curve";
    EXPECT_EQ(ChannelQuantiser::Get(curve, 255, 1000000).get(), made.get());
    EXPECT_NE(ChannelQuantiser::Get(curve, 65535, 1).get(), made.get());

    const unsigned half = GammaCurve::EncodeToInt(curve, 0.5f, 255);
    curve.reset(); // the quantiser keeps the curve alive
    EXPECT_EQ(made->Quantise(0.5f), half);
    EXPECT_EQ(made->Quantise(-1.0f), 0u);

    // The accepted maxima run from 1 to 65535, wider than the two of GetDecodeTable; these are the
    // nearest values outside.
    for (unsigned max : {0u, 65536u})
        EXPECT_THROW(ChannelQuantiser::Get(SRGBGammaCurve::Instance(), max, 1), Exception) << max;
}

TEST(ChannelQuantiser, ConcurrentRequestsShareOneSetOfTables)
{
    SharedGammaCurve curve = PowerLawGammaCurve::FromDecodingGamma(1.77f);
    std::vector<const ChannelQuantiser*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The returned shared pointer is dropped at once and a bare address kept. Comparing addresses
    // is meaningful because the curve, alive until the end of the test, holds on to its quantiser.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = ChannelQuantiser::Get(curve, 255, 1000000).get(); });
    for (std::thread& t : threads)
        t.join();
    for (const ChannelQuantiser* p : seen)
        EXPECT_EQ(p, seen[0]);
}
