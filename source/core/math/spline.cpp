// Entry management and the interpolation of the four spline kinds; see
// spline.h.
#include "core/math/spline.h"

#include <algorithm>

namespace qel
{

namespace
{

/// The common start of every Evaluate: a spline of one entry (or none) has
/// the same values everywhere. Returns true when it wrote them.
bool Evaluate_Constant(const SplineEntryList& entries, double* v)
{
    // A false return guarantees at least two entries, which the rest of every Evaluate relies on
    // when it indexes neighbours or takes n - 1.
    if (entries.size() > 1)
        return false;
    for (int k = 0; k < kSplineValues; ++k)
        v[k] = entries.empty() ? 0.0 : entries[0].vec[k];
    return true;
}

// Needs two entries with different parameters, which InsertEntry ensures by never storing the same
// parameter twice. With 10 at parameter 1 and 20 at parameter 3, p = 2 gives 10 * 1 / 2 + 10 = 15.
double Linear_Value(const SplineEntry& a, const SplineEntry& b, int k, double p)
{
    return (b.vec[k] - a.vec[k]) * (p - a.par) / (b.par - a.par) + a.vec[k];
}

} // namespace

// ---- GenericSpline ---------------------------------------------------------

GenericSpline::GenericSpline() : mCoeffsValid(false), mTerms(2) {}

GenericSpline::GenericSpline(const GenericSpline& other) : mCoeffsValid(false), mTerms(other.mTerms)
{
    // Another thread may be computing the coefficients `other` carries.
    std::lock_guard<std::mutex> lock(other.mCoeffsMutex);
    // Copied in the body rather than the initialiser list, because the lock has to be held first:
    // ComputeCoefficients writes into the entries of `other` under the same mutex.
    mEntries = other.mEntries;
}

GenericSpline::~GenericSpline() = default;

std::size_t GenericSpline::FindSegment(double x) const
{
    const std::size_t n = mEntries.size();
    // The negated comparison also sends a NaN parameter to segment 0, so it never reaches the
    // binary search.
    if (n == 0 || !(x > mEntries.front().par))
        return 0;
    if (x >= mEntries.back().par)
        return n;
    // Here first < x < last, so there are two entries at least and the
    // answer lies in 1 .. n - 1.
    const auto it = std::lower_bound(mEntries.begin() + 1, mEntries.end() - 1, x,
                                     [](const SplineEntry& e, double value) { return e.par < value; });
    // With parameters 0, 1 and 3, x = 2 searches only entry 1, finds it too small and yields 2, so
    // the segment runs from entry 1 to entry 2. Callers interpolate between i - 1 and i.
    return static_cast<std::size_t>(it - mEntries.begin());
}

void GenericSpline::InsertEntry(double p, const double* v)
{
    // Both a replaced value and a new entry change the second derivatives of the whole natural
    // spline, so the flag falls on either path. The entries are changed without the mutex, so no
    // other thread may evaluate the spline during the call.
    mCoeffsValid.store(false, std::memory_order_release);

    const std::size_t i = FindSegment(p);
    const std::size_t n = mEntries.size();

    // An equal parameter is found at i, except for the last entry, where FindSegment returns n.
    // With parameters 0, 1 and 3, p = 3 gives i = 3, so entry n - 1 has to be tested separately.
    SplineEntry* same = nullptr;
    if (i < n && mEntries[i].par == p)
        same = &mEntries[i];
    else if (i == n && n > 0 && mEntries[n - 1].par == p)
        same = &mEntries[n - 1];
    if (same != nullptr)
    {
        std::copy(v, v + kSplineValues, same->vec);
        return;
    }

    SplineEntry entry{};
    entry.par = p;
    std::copy(v, v + kSplineValues, entry.vec);
    // Inserting before index i keeps the order ascending: i is 0 for a parameter below all others
    // and n, an append, for one above them.
    mEntries.insert(mEntries.begin() + static_cast<std::ptrdiff_t>(i), entry);
}

// ---- Linear ----------------------------------------------------------------

void LinearSpline::Evaluate(double p, double* v)
{
    if (Evaluate_Constant(mEntries, v))
        return;
    const std::size_t i = FindSegment(p);
    const std::size_t n = mEntries.size();
    for (int k = 0; k < kSplineValues; ++k)
    {
        if (i == 0)
            v[k] = mEntries[0].vec[k];
        else if (i >= n)
            v[k] = mEntries[n - 1].vec[k];
        else
            v[k] = Linear_Value(mEntries[i - 1], mEntries[i], k, p);
    }
}

GenericSpline* LinearSpline::Clone() const
{
    return new LinearSpline(*this);
}

// ---- Quadratic -------------------------------------------------------------

void QuadraticSpline::Evaluate(double p, double* v)
{
    if (Evaluate_Constant(mEntries, v))
        return;
    const std::size_t i = FindSegment(p);
    const std::size_t n = mEntries.size();
    // The middle one of the three entries. Segment i uses entries i - 2, i - 1 and i; the first
    // segment has no entry before it and borrows the one after, so i = 1 and i = 2 share the
    // parabola through entries 0, 1 and 2.
    const std::size_t a = i > 1 ? i - 1 : 1;

    for (int k = 0; k < kSplineValues; ++k)
    {
        if (i == 0)
            v[k] = mEntries[0].vec[k];
        else if (i >= n)
            v[k] = mEntries[n - 1].vec[k];
        else if (n == 2)
            v[k] = Linear_Value(mEntries[i - 1], mEntries[i], k, p);
        else
        {
            // The parabola through entries a - 1, a and a + 1.
            const double d = mEntries[a - 1].par, e = mEntries[a].par, c = mEntries[a + 1].par;
            const double f = mEntries[a - 1].vec[k], g = mEntries[a].vec[k], h = mEntries[a + 1].vec[k];
            const double l = d * d;
            // The common denominator is not zero because the three parameters differ. For the
            // points (0, 0), (1, 1) and (2, 4), m is 2 and the coefficients come out as A = 1, B =
            // 0 and C = 0, the parabola p * p.
            const double m = (c - d) * (e - d) * (c - e);
            const double C =
                (e * d * e * h + (c * e * c * f - e * e * c * f + l * c * g - c * d * c * g - l * e * h)) / m;
            const double A = (f * c - f * e + g * d - g * c - h * d + h * e) / m;
            const double B = (e * e * f - c * c * f - l * g + c * c * g + l * h - e * e * h) / m;
            v[k] = C + (A * p + B) * p;
        }
    }
}

GenericSpline* QuadraticSpline::Clone() const
{
    return new QuadraticSpline(*this);
}

// ---- Natural cubic ---------------------------------------------------------

void NaturalSpline::EnsureCoefficients()
{
    // The acquire load pairs with the release store below, so a thread that sees true also sees
    // the finished coefficients without taking the lock.
    if (mCoeffsValid.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(mCoeffsMutex);
    // A second look under the lock: another thread may have finished the work while this one
    // waited. The mutex already orders the memory, so a relaxed load is enough.
    if (mCoeffsValid.load(std::memory_order_relaxed))
        return;
    ComputeCoefficients();
    mCoeffsValid.store(true, std::memory_order_release);
}

void NaturalSpline::ComputeCoefficients()
{
    // Second derivatives M with M = 0 at both ends, from the tridiagonal
    // system of the spline's continuity conditions, solved per component.
    const std::size_t n = mEntries.size();
    // Needs n of at least 2, since n - 1 would wrap for an empty list; Evaluate returns early for
    // fewer. Slots 0 and n - 1 of diag and rhs stay unused, as the end derivatives are fixed.
    std::vector<double> h(n - 1), s(n - 1), diag(n), rhs(n);

    for (std::size_t j = 0; j + 1 < n; ++j)
        h[j] = mEntries[j + 1].par - mEntries[j].par;

    for (int k = 0; k < kSplineValues; ++k)
    {
        for (std::size_t j = 0; j + 1 < n; ++j)
            s[j] = (mEntries[j + 1].vec[k] - mEntries[j].vec[k]) / h[j];

        // Two entries have no inner unknown: both loops below are skipped, both derivatives are 0
        // and the curve is a straight line.
        if (n >= 3)
        {
            diag[1] = (h[0] + h[1]) * 2.0;
            rhs[1] = (s[1] - s[0]) * 6.0;
        }
        for (std::size_t j = 2; j + 2 <= n; ++j)
        {
            // Forward elimination removes the lower diagonal, so each row depends on the already
            // reduced row before it.
            diag[j] = (h[j - 1] + h[j]) * 2.0 - h[j - 1] * h[j - 1] / diag[j - 1];
            rhs[j] = (s[j] - s[j - 1]) * 6.0 - rhs[j - 1] * h[j - 1] / diag[j - 1];
        }

        // Back substitution reads the derivative at j + 1, so the last one must be set before the
        // loop. Values 0, 1, 0 at parameters 0, 1, 2 give diag[1] = 4 and rhs[1] = -12, hence a
        // middle derivative of -3.
        mEntries[n - 1].coeff[k] = 0.0;
        for (std::size_t j = n - 2; j >= 1; --j)
            mEntries[j].coeff[k] = (rhs[j] - mEntries[j + 1].coeff[k] * h[j]) / diag[j];
        mEntries[0].coeff[k] = 0.0;
    }
}

void NaturalSpline::Evaluate(double p, double* v)
{
    if (Evaluate_Constant(mEntries, v))
        return;
    EnsureCoefficients();

    const std::size_t i = FindSegment(p);
    const std::size_t n = mEntries.size();
    for (int k = 0; k < kSplineValues; ++k)
    {
        if (i == 0)
            v[k] = mEntries[0].vec[k];
        else if (i >= n)
            v[k] = mEntries[n - 1].vec[k];
        else
        {
            const SplineEntry& a = mEntries[i - 1];
            const SplineEntry& b = mEntries[i];
            const double delta = b.par - a.par;
            const double u = p - a.par;
            const double ma = a.coeff[k], mb = b.coeff[k];
            // The cubic in u with second derivatives ma and mb at its ends, in Horner form. For
            // the first segment of values 0, 1, 0 at parameters 0, 1, 2, ma = 0 and mb = -3, so p
            // = 0.5 gives 0.6875.
            v[k] = ((b.vec[k] - a.vec[k]) / delta - (ma * 2.0 + mb) * (delta / 6.0) +
                    ((mb - ma) * u / (delta * 6.0) + ma * 0.5) * u) *
                       u +
                   a.vec[k];
        }
    }
}

GenericSpline* NaturalSpline::Clone() const
{
    return new NaturalSpline(*this);
}

// ---- Catmull-Rom -----------------------------------------------------------

void CatmullRomSpline::Evaluate(double p, double* v)
{
    if (Evaluate_Constant(mEntries, v))
        return;
    const std::size_t i = FindSegment(p);
    const std::size_t n = mEntries.size();

    // The curve moves only between entry 1 and entry n - 2; outside that range the nearer of the
    // two holds. Three entries therefore give the middle value everywhere, and two give their mean
    // everywhere.
    for (int k = 0; k < kSplineValues; ++k)
    {
        if (n == 2)
            v[k] = (mEntries[0].vec[k] + mEntries[1].vec[k]) * 0.5;
        else if (i <= 1)
            v[k] = mEntries[1].vec[k];
        else if (i >= n - 1)
            v[k] = mEntries[n - 2].vec[k];
        else
        {
            // The Hermite cubic of segment j, its tangents the means of the
            // neighbouring slopes.
            const std::size_t j = i - 1;
            // Here i lies in 2 .. n - 2, so j - 1 and j + 2 are both valid indices.
            const SplineEntry& e0 = mEntries[j - 1];
            const SplineEntry& e1 = mEntries[j];
            const SplineEntry& e2 = mEntries[j + 1];
            const SplineEntry& e3 = mEntries[j + 2];
            const double delta = e2.par - e1.par;
            const double w = (p - e1.par) / delta;
            // d is 2w², so d * w below is the 2w³ of the Hermite basis.
            const double d = (w * 2.0) * w;
            const double e = (e2.vec[k] - e1.vec[k]) / delta;
            const double s0 = (e1.vec[k] - e0.vec[k]) / (e1.par - e0.par);
            const double s1 = (e3.vec[k] - e2.vec[k]) / (e3.par - e2.par);
            // The tangents are slopes per unit of parameter; the factor delta converts them to
            // slopes per unit of w.
            v[k] = (d * w - w * 3.0 * w + 1.0) * e1.vec[k] + (w * 3.0 * w - d * w) * e2.vec[k] +
                   (s0 + e) * 0.5 * delta * (w * w * w - d + w) + (s1 + e) * 0.5 * delta * (w * w * w - w * w);
        }
    }
}

GenericSpline* CatmullRomSpline::Clone() const
{
    return new CatmullRomSpline(*this);
}

// ---- Helpers for the spline's users ----------------------------------------

void* Spline_CloneCallback(void* spline)
{
    // The pointer must have been a GenericSpline pointer when it became void, as the cast back
    // adjusts nothing. The caller owns the clone.
    return spline != nullptr ? static_cast<GenericSpline*>(spline)->Clone() : nullptr;
}

void Spline_DeleteCallback(void* spline)
{
    // The virtual destructor lets the base pointer delete a spline of any kind.
    delete static_cast<GenericSpline*>(spline);
}

double Get_Spline_Value(GenericSpline* spline, double p, double* v, int& terms)
{
    terms = spline->Terms();
    // Writes all five components whatever `terms` says, so `v` needs room for kSplineValues
    // doubles.
    spline->Evaluate(p, v);
    return v[0];
}

} // namespace qel
