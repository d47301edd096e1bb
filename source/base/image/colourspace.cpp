// Gamma curves, their factories, the process-wide curve cache and the lazily
// built decode tables.
#include "base/image/colourspace.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <vector>

#include "base/exception.h"

namespace qel_base
{

namespace
{

/// The process-wide cache of power-law, scaled and transcoding curves: weak
/// references in the order the curves were first stored, under one mutex.
struct CurveCache
{
    std::mutex mutex;
    std::vector<std::weak_ptr<GammaCurve>> entries;
};

CurveCache& TheCache()
{
    static CurveCache cache;
    return cache;
}

/// |1 - a / b| <= tolerance: the ratio in single precision, the difference
/// and the comparison in double precision.
bool RatioWithin(float a, float b, double tolerance)
{
    const float ratio = a / b;
    return std::fabs(1.0 - double(ratio)) <= tolerance;
}

bool IsEmptyOrNeutral(const SharedGammaCurve& curve)
{
    return !curve || curve->IsNeutral();
}

} // namespace

GammaCurve::~GammaCurve() = default;

const float* GammaCurve::GetDecodeTable(unsigned max) const
{
    if (max != 255 && max != 65535)
        throw QEL_EXCEPTION("qel_base::GammaCurve::GetDecodeTable", ErrInvalidParameter);
    std::unique_ptr<float[]>& slot = (max == 255) ? mTable8 : mTable16;
    std::lock_guard<std::mutex> lock(mTableMutex);
    if (!slot)
    {
        std::unique_ptr<float[]> table(new float[max + 1]);
        for (unsigned i = 0; i <= max; ++i)
            table[i] = Decode(float(i) / float(max));
        slot = std::move(table);
    }
    return slot.get();
}

float GammaCurve::EncodeValue(const SharedGammaCurve& curve, float x)
{
    return IsEmptyOrNeutral(curve) ? x : curve->Encode(x);
}

float GammaCurve::DecodeValue(const SharedGammaCurve& curve, float x)
{
    return IsEmptyOrNeutral(curve) ? x : curve->Decode(x);
}

float GammaCurve::DecodeIntValue(const SharedGammaCurve& curve, unsigned value, unsigned max)
{
    return DecodeValue(curve, float(value) / float(max));
}

namespace
{

/// An encoded value clamped to 0..1 (NaN gives 0) and quantised as
/// floor(y * max + 0.5).
inline unsigned QuantiseEncoded(float y, unsigned max)
{
    if (!(y > 0.0f)) // also catches NaN
        y = 0.0f;
    else if (y > 1.0f)
        y = 1.0f;
    // The sum is at least 0.5, so the conversion's truncation is the floor.
    return unsigned(y * float(max) + 0.5f);
}

/// EncodeToInt through a plain pointer (null: no curve).
inline unsigned EncodeToIntWith(const GammaCurve* curve, float x, unsigned max)
{
    return QuantiseEncoded((curve == nullptr || curve->IsNeutral()) ? x : curve->Encode(x), max);
}

} // namespace

unsigned GammaCurve::EncodeToInt(const SharedGammaCurve& curve, float x, unsigned max)
{
    return EncodeToIntWith(curve.get(), x, max);
}

RGBTColour GammaCurve::EncodeColour(const SharedGammaCurve& curve, const RGBTColour& c)
{
    if (IsEmptyOrNeutral(curve))
        return c;
    return RGBTColour(curve->Encode(c.red()), curve->Encode(c.green()), curve->Encode(c.blue()), c.transm());
}

RGBColour GammaCurve::EncodeColour(const SharedGammaCurve& curve, const RGBColour& c)
{
    if (IsEmptyOrNeutral(curve))
        return c;
    return RGBColour(curve->Encode(c.red()), curve->Encode(c.green()), curve->Encode(c.blue()));
}

RGBColour GammaCurve::DecodeColour(const SharedGammaCurve& curve, const RGBColour& c)
{
    if (IsEmptyOrNeutral(curve))
        return c;
    return RGBColour(curve->Decode(c.red()), curve->Decode(c.green()), curve->Decode(c.blue()));
}

RGBTColour GammaCurve::DecodeColour(const SharedGammaCurve& curve, const RGBTColour& c)
{
    if (IsEmptyOrNeutral(curve))
        return c;
    return RGBTColour(curve->Decode(c.red()), curve->Decode(c.green()), curve->Decode(c.blue()), c.transm());
}

SharedGammaCurve GammaCurve::Intern(const SharedGammaCurve& curve)
{
    CurveCache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::weak_ptr<GammaCurve>* reusable = nullptr;
    for (std::weak_ptr<GammaCurve>& entry : cache.entries)
    {
        SharedGammaCurve cached = entry.lock();
        if (!cached)
        {
            if (!reusable)
                reusable = &entry;
        }
        else if (cached->IsEquivalent(curve))
            return cached;
    }
    if (reusable)
        *reusable = curve;
    else
        cache.entries.push_back(curve);
    return curve;
}

// ---- table-driven quantisation ------------------------------------------------

ChannelQuantiser::ChannelQuantiser(const GammaCurve* curve, unsigned max)
    : mCurve(curve), mMax(max), mShift(max <= 4095 ? 14 : 11), mIndexEnd(0), mTop(0)
{
}

std::shared_ptr<const ChannelQuantiser> ChannelQuantiser::Get(const SharedGammaCurve& curve, unsigned max,
                                                              std::uint64_t values)
{
    if (max == 0 || max > 65535)
        throw QEL_EXCEPTION("qel_base::ChannelQuantiser::Get", ErrInvalidParameter);
    const auto evaluating = [&](const GammaCurve* c)
    {
        std::shared_ptr<ChannelQuantiser> q(new ChannelQuantiser(c, max));
        q->mOwnCurve = curve;
        return std::shared_ptr<const ChannelQuantiser>(std::move(q));
    };
    if (IsEmptyOrNeutral(curve))
        return evaluating(nullptr);

    std::lock_guard<std::mutex> lock(curve->mTableMutex);
    for (const std::shared_ptr<const ChannelQuantiser>& q : curve->mQuantisers)
        if (q->mMax == max)
            return std::shared_ptr<const ChannelQuantiser>(curve, q.get());
    // Making the tables evaluates the curve some 33000 times along the
    // floats (the tests of the index and of the values above the last step)
    // and some 17 times per level; a lookup costs a fraction of an
    // evaluation. Fewer conversions than about 1.2 times that are cheaper
    // done one by one.
    if (values < 40000 + std::uint64_t(max) * 24)
        return evaluating(curve.get());
    std::shared_ptr<ChannelQuantiser> q(new ChannelQuantiser(curve.get(), max));
    q->MakeTables();
    curve->mQuantisers.push_back(q);
    // The curve owns the tables; the caller's pointer shares the curve.
    return std::shared_ptr<const ChannelQuantiser>(curve, q.get());
}

unsigned ChannelQuantiser::Evaluate(float x) const
{
    return EncodeToIntWith(mCurve, x, mMax);
}

unsigned ChannelQuantiser::EvaluateBits(std::uint32_t u) const
{
    // Only MakeTables asks, and only for a curve that converts.
    float x;
    std::memcpy(&x, &u, sizeof(x));
    return QuantiseEncoded(mCurve->Encode(x), mMax);
}

float ChannelQuantiser::EvaluateDecode(unsigned level) const
{
    const float x = float(level) / float(mMax);
    return (mCurve == nullptr || mCurve->IsNeutral()) ? x : mCurve->Decode(x);
}

unsigned ChannelQuantiser::LookUp(std::uint32_t u) const
{
    float x;
    std::memcpy(&x, &u, sizeof(x));
    return Quantise(x);
}

std::uint32_t ChannelQuantiser::BisectStep(std::uint32_t from, unsigned k) const
{
    std::uint32_t lo = from, hi = kPositiveInfinity;
    while (lo < hi)
    {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (EvaluateBits(mid) >= k)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

namespace
{

/// The levels evaluated while one step is searched, so that the test of the
/// floats around the step does not evaluate them again.
class StepProbe
{
public:
    template <typename Level>
    unsigned operator()(std::uint32_t u, const Level& level)
    {
        const unsigned l = level(u);
        if (mCount < kCapacity)
        {
            mBits[mCount] = u;
            mLevels[mCount] = l;
            ++mCount;
        }
        return l;
    }
    void Clear() { mCount = 0; }
    /// The level recorded for u, or false.
    bool Find(std::uint32_t u, unsigned& level) const
    {
        for (unsigned i = mCount; i-- > 0;)
            if (mBits[i] == u)
            {
                level = mLevels[i];
                return true;
            }
        return false;
    }

private:
    // One estimate, two gallops of at most 32 probes and a bisection of at
    // most 32 fit.
    static constexpr unsigned kCapacity = 128;
    std::uint32_t mBits[kCapacity];
    unsigned mLevels[kCapacity];
    unsigned mCount = 0;
};

} // namespace

void ChannelQuantiser::MakeTables(StepSearch search)
{
    const std::uint32_t kNone = kPositiveInfinity + 1;
    const auto fail = [this]
    {
        mIndex.clear();
        mStep.clear();
        mDecoded.clear();
    };
    const auto evaluate = [this](std::uint32_t u) { return EvaluateBits(u); };

    // The floats on either side of each step that the lookup is tested at
    // below: step k's window is [mStep[k] - kWindow, mStep[k] + kWindow],
    // cut off at 0 and at infinity.
    const std::uint32_t kWindow = 8;
    const std::size_t kWindowSize = 2 * kWindow + 1;
    const auto windowFirst = [](std::uint32_t at) { return at > kWindow ? at - kWindow : 0; };
    const auto windowLast = [](std::uint32_t at) { return std::min(at + kWindow, kPositiveInfinity); };

    // The steps: mStep[k] is the smallest float bits u (0 to infinity) with
    // level(u) >= k, searched from the step below, or kNone. Wherever the
    // levels rise monotonically there is one such float, and both searches
    // find it: the bisection over every float above the step below, or a
    // search around the float that the curve's Decode gives for the level's
    // midpoint, which is rarely more than a few floats away. The estimated
    // search records the levels of each step's window (the test below
    // evaluates them anyway) and falls back to the bisection where Decode
    // gives no usable float. The tests below find out where the levels do
    // not rise monotonically.
    mStep.assign(std::size_t(mMax) + 2, kNone);
    mStep[0] = 0;
    const unsigned highest = EvaluateBits(kPositiveInfinity);
    const bool estimated = search == StepSearch::Estimated;
    std::vector<std::uint16_t> windows; // the window levels of step k at (k - 1) * kWindowSize
    if (estimated)
        windows.resize(std::size_t(highest) * kWindowSize);
    StepProbe probe;
    unsigned top = 0;
    std::uint32_t from = 0;
    unsigned fromLevel = highest > 0 ? EvaluateBits(0) : 0; // level(from)
    for (unsigned k = 1; k <= highest; ++k)
    {
        std::uint32_t step;
        if (fromLevel >= k)
            step = from;
        else if (!estimated)
            step = BisectStep(from, k);
        else
        {
            probe.Clear();
            // level(lo) < k <= level(hi), lo < hi.
            std::uint32_t lo = from, hi = kPositiveInfinity;
            float x = mCurve->Decode((float(k) - 0.5f) / float(mMax));
            std::uint32_t e;
            std::memcpy(&e, &x, sizeof(e));
            if (e >= hi) // infinite, NaN or negative: no estimate
                step = BisectStep(from, k);
            else
            {
                if (e > lo && probe(e, evaluate) >= k)
                {
                    hi = e;
                    for (std::uint64_t d = 1; e - lo > d; d *= 2)
                    {
                        const std::uint32_t p = std::uint32_t(e - d);
                        if (probe(p, evaluate) < k)
                        {
                            lo = p;
                            break;
                        }
                        hi = p;
                    }
                }
                else
                {
                    if (e > lo)
                        lo = e;
                    const std::uint32_t base = lo;
                    for (std::uint64_t d = 1; hi - base > d; d *= 2)
                    {
                        const std::uint32_t p = std::uint32_t(base + d);
                        if (probe(p, evaluate) >= k)
                        {
                            hi = p;
                            break;
                        }
                        lo = p;
                    }
                }
                while (hi - lo > 1)
                {
                    const std::uint32_t mid = lo + (hi - lo) / 2;
                    if (probe(mid, evaluate) >= k)
                        hi = mid;
                    else
                        lo = mid;
                }
                step = hi;
            }
        }
        mStep[k] = from = step;
        top = k;

        if (estimated && k > 1 && step == mStep[k - 1])
            std::copy_n(&windows[std::size_t(k - 2) * kWindowSize], kWindowSize, &windows[std::size_t(k - 1) * kWindowSize]);
        else if (estimated)
        {
            std::uint16_t* window = &windows[std::size_t(k - 1) * kWindowSize];
            const std::uint32_t first = windowFirst(step), last = windowLast(step);
            for (std::uint32_t u = first; u <= last; ++u)
            {
                unsigned l;
                if (!probe.Find(u, l))
                    l = EvaluateBits(u);
                window[u - first] = std::uint16_t(l);
                if (u == step)
                    fromLevel = l;
            }
            probe.Clear();
        }
        else if (k < highest)
            fromLevel = EvaluateBits(step);
    }
    mTop = top;

    // The index: one level per 2^shift floats up to the range that holds
    // the last step, counted from the steps. The curve must agree with the
    // count at every 2^16th float: there the levels are evaluated, and a
    // curve whose levels fall somewhere fails the test. (Evaluating at every
    // entry cost four to thirty times as many evaluations for the same
    // lookups: between two tested floats a lookup relies on the steps alone.)
    const std::uint32_t kTestedSpacing = 16;
    const std::uint32_t lastStep = mStep[top];
    const std::uint32_t ranges = (lastStep >> mShift) + 1;
    mIndexEnd = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(ranges) << mShift, kPositiveInfinity));
    mIndex.assign(std::size_t(ranges) + 1, std::uint16_t(top));
    // Entry b holds the number of steps at or below b << shift: the count c
    // runs from the first range at or above step c to the one before step
    // c + 1 (the steps rise with k).
    std::size_t b = 0;
    for (unsigned counted = 0; counted < top && b < ranges; ++counted)
    {
        const std::uint64_t next = (std::uint64_t(mStep[counted + 1]) + ((std::uint64_t(1) << mShift) - 1)) >> mShift;
        const std::size_t end = std::size_t(std::min<std::uint64_t>(next, ranges));
        if (end > b)
        {
            std::fill(mIndex.begin() + std::ptrdiff_t(b), mIndex.begin() + std::ptrdiff_t(end), std::uint16_t(counted));
            b = end;
        }
    }
    const std::size_t testedEvery = mShift >= kTestedSpacing ? 1 : std::size_t(1) << (kTestedSpacing - mShift);
    for (std::size_t t = 0; t < ranges; t += testedEvery)
        if (EvaluateBits(std::uint32_t(t << mShift)) != mIndex[t])
            return fail();

    // Around every step, and along the values above the last one, the
    // lookup must give what the curve gives.
    for (unsigned k = 1; k <= top; ++k)
    {
        const std::uint32_t at = mStep[k];
        const std::uint32_t first = windowFirst(at), last = windowLast(at);
        const std::uint16_t* window = estimated ? &windows[std::size_t(k - 1) * kWindowSize] : nullptr;
        for (std::uint32_t u = first; u <= last; ++u)
            if (LookUp(u) != (window ? unsigned(window[u - first]) : EvaluateBits(u)))
                return fail();
    }
    for (std::uint64_t u = mIndexEnd; u <= kPositiveInfinity; u += std::uint64_t(1) << 16)
        if (LookUp(std::uint32_t(u)) != EvaluateBits(std::uint32_t(u)))
            return fail();
    if (LookUp(kPositiveInfinity) != EvaluateBits(kPositiveInfinity))
        return fail();

    mDecoded.resize(std::size_t(mMax) + 1);
    for (unsigned level = 0; level <= mMax; ++level)
        mDecoded[level] = EvaluateDecode(level);
}

bool UniqueGammaCurve::IsEquivalent(const SharedGammaCurve& other) const
{
    const GammaCurve* o = other.get();
    return o && dynamic_cast<const UniqueGammaCurve*>(o) && typeid(*o) == typeid(*this);
}

SimpleGammaCurvePtr NeutralGammaCurve::Instance()
{
    static const SimpleGammaCurvePtr instance = std::make_shared<NeutralGammaCurve>();
    return instance;
}

bool NeutralGammaCurve::IsEquivalent(const SharedGammaCurve& other) const
{
    return !other || other->IsNeutral();
}

SimpleGammaCurvePtr SRGBGammaCurve::Instance()
{
    static const SimpleGammaCurvePtr instance = std::make_shared<SRGBGammaCurve>();
    return instance;
}

float SRGBGammaCurve::Encode(float x) const
{
    if (x <= 0.0031308f)
        return 12.92f * x;
    return 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}

float SRGBGammaCurve::Decode(float x) const
{
    if (x < 0.04045f)
        return x / 12.92f;
    return std::pow((x + 0.055f) / 1.055f, 2.4f);
}

SimpleGammaCurvePtr PowerLawGammaCurve::FromEncodingExponent(float e)
{
    if (std::fabs(1.0 - double(e)) <= 0.01)
        return NeutralGammaCurve::Instance();
    SharedGammaCurve curve = Intern(std::make_shared<PowerLawGammaCurve>(e));
    return std::static_pointer_cast<SimpleGammaCurve>(curve);
}

SimpleGammaCurvePtr PowerLawGammaCurve::FromDecodingGamma(float gamma)
{
    return FromEncodingExponent(1.0f / gamma);
}

float PowerLawGammaCurve::Encode(float x) const
{
    return std::pow(x >= 0.0f ? x : 0.0f, mEncodingExponent);
}

float PowerLawGammaCurve::Decode(float x) const
{
    return std::pow(x >= 0.0f ? x : 0.0f, 1.0f / mEncodingExponent);
}

bool PowerLawGammaCurve::IsEquivalent(const SharedGammaCurve& other) const
{
    const PowerLawGammaCurve* o = dynamic_cast<const PowerLawGammaCurve*>(other.get());
    return o && RatioWithin(mEncodingExponent, o->mEncodingExponent, 0.01);
}

SharedGammaCurve ScaledGammaCurve::Make(const SharedGammaCurve& base, float scale)
{
    if (std::fabs(1.0 - double(scale)) <= 0.000001)
        return base;
    SharedGammaCurve inner = IsEmptyOrNeutral(base) ? SharedGammaCurve(NeutralGammaCurve::Instance()) : base;
    if (const ScaledGammaCurve* scaled = dynamic_cast<const ScaledGammaCurve*>(inner.get()))
    {
        scale = scaled->mScale * scale;
        inner = scaled->mBase;
    }
    return Intern(std::make_shared<ScaledGammaCurve>(inner, scale));
}

SharedGammaCurve ScaledGammaCurve::MakeInverse(const SharedGammaCurve& base, float s)
{
    return Make(base, 1.0f / s);
}

bool ScaledGammaCurve::IsEquivalent(const SharedGammaCurve& other) const
{
    const ScaledGammaCurve* o = dynamic_cast<const ScaledGammaCurve*>(other.get());
    return o && o->mBase == mBase && RatioWithin(mScale, o->mScale, 0.000001);
}

TranscodingGammaCurve::TranscodingGammaCurve(const SharedGammaCurve& working, const SharedGammaCurve& encoding)
    : mWorking(working ? working : SharedGammaCurve(NeutralGammaCurve::Instance())),
      mEncoding(encoding ? encoding : SharedGammaCurve(NeutralGammaCurve::Instance()))
{
}

SharedGammaCurve TranscodingGammaCurve::Make(const SharedGammaCurve& working, const SharedGammaCurve& encoding)
{
    if (IsEmptyOrNeutral(working))
        return encoding;
    if (working->IsEquivalent(encoding))
        return NeutralGammaCurve::Instance();
    if (const PowerLawGammaCurve* w = dynamic_cast<const PowerLawGammaCurve*>(working.get()))
    {
        if (IsEmptyOrNeutral(encoding))
            return PowerLawGammaCurve::FromEncodingExponent(1.0f / w->GetEncodingExponent());
        if (dynamic_cast<const PowerLawGammaCurve*>(encoding.get()))
            return PowerLawGammaCurve::FromEncodingExponent(working->GetApproximateGamma() /
                                                            encoding->GetApproximateGamma());
    }
    return Intern(std::make_shared<TranscodingGammaCurve>(working, encoding));
}

float TranscodingGammaCurve::GetApproximateGamma() const
{
    return mEncoding->GetApproximateGamma() / mWorking->GetApproximateGamma();
}

bool TranscodingGammaCurve::IsEquivalent(const SharedGammaCurve& other) const
{
    const TranscodingGammaCurve* o = dynamic_cast<const TranscodingGammaCurve*>(other.get());
    return o && mEncoding->IsEquivalent(o->mEncoding) && mWorking->IsEquivalent(o->mWorking);
}

SimpleGammaCurvePtr MakeGammaCurve(int typeCode, float gamma)
{
    switch (typeCode)
    {
    case 1:
        return NeutralGammaCurve::Instance();
    case 2:
        return PowerLawGammaCurve::FromDecodingGamma(gamma);
    case 3:
        return SRGBGammaCurve::Instance();
    default:
        return PowerLawGammaCurve::FromDecodingGamma(2.2f);
    }
}

} // namespace qel_base
