// Splines of the scene language: a parameter mapped to up to five values by
// interpolating between entries that the scene defines. Four kinds share one
// base: linear, quadratic, natural cubic and Catmull-Rom (the language's
// "cubic_spline"). The parser builds a spline entry by entry, spline calls
// and spline functions evaluate it. An identifier shares its spline (a
// SharedSpline) with the calls and definitions that read it, so that
// redefining the identifier meanwhile cannot free it under them; the last
// holder to let go frees it. Copies never share: copying an identifier or a
// user function clones the spline, so no change to one is seen by the other.
//
// Evaluation only reads, so render threads may evaluate one spline at the
// same time. The natural spline derives its coefficients from the entries on
// the first evaluation after a change; that one computation is guarded, so a
// spline that is shared before anyone evaluated it is still safe.
#ifndef QEL_CORE_MATH_SPLINE_H
#define QEL_CORE_MATH_SPLINE_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qel
{

/// The number of value components every entry holds.
constexpr int kSplineValues = 5;

struct SplineEntry
{
    double par;                  ///< the parameter
    double vec[kSplineValues];   ///< the values; a spline of fewer terms uses the first ones
    double coeff[kSplineValues]; ///< the natural spline's second derivatives here
};

typedef std::vector<SplineEntry> SplineEntryList;

/// The base of every kind. Entries stay in ascending order of parameter,
/// no two with the same parameter. A new spline has no entries and 2 terms.
class GenericSpline
{
public:
    virtual ~GenericSpline();

    GenericSpline& operator=(const GenericSpline&) = delete;

    /// Writes all five components at parameter `p` into `v`. Below the first
    /// and above the last entry the ends' values hold; a spline of one entry
    /// gives that entry's values everywhere (and one without entries zeros).
    virtual void Evaluate(double p, double* v) = 0;
    /// A new spline of the same kind with this one's entries and terms.
    virtual GenericSpline* Clone() const = 0;

    /// Adds an entry at parameter `p` with the five values `v`, or replaces
    /// the values of the entry that has exactly that parameter.
    void InsertEntry(double p, const double* v);
    /// 0 when there are no entries or x is at or below the first parameter;
    /// the entry count when x is at or above the last; otherwise the index of
    /// the first entry whose parameter is at least x.
    std::size_t FindSegment(double x) const;

    const SplineEntryList& Entries() const { return mEntries; }
    std::size_t EntryCount() const { return mEntries.size(); }
    /// The number of meaningful value components (2 unless the builder sets it).
    int Terms() const { return mTerms; }
    void SetTerms(int terms) { mTerms = terms; }
    /// Whether the natural spline's coefficients match the entries.
    bool CoefficientsValid() const { return mCoeffsValid.load(std::memory_order_acquire); }

protected:
    GenericSpline();
    /// The entries and terms of `other`; coefficients invalid.
    /// Safe while other threads evaluate `other`.
    GenericSpline(const GenericSpline& other);

    SplineEntryList mEntries;
    std::atomic<bool> mCoeffsValid;
    int mTerms;
    /// Guards the one computation of coefficients that the entries carry
    /// (natural spline), and copying them.
    mutable std::mutex mCoeffsMutex;
};

class LinearSpline : public GenericSpline
{
public:
    LinearSpline() = default;
    /// Another spline turned into a linear one.
    explicit LinearSpline(const GenericSpline& other) : GenericSpline(other) {}
    LinearSpline(const LinearSpline& other) : GenericSpline(other) {}

    void Evaluate(double p, double* v) override;
    GenericSpline* Clone() const override;
};

/// Parabolas through three neighbouring entries.
class QuadraticSpline : public GenericSpline
{
public:
    QuadraticSpline() = default;
    explicit QuadraticSpline(const GenericSpline& other) : GenericSpline(other) {}
    QuadraticSpline(const QuadraticSpline& other) : GenericSpline(other) {}

    void Evaluate(double p, double* v) override;
    GenericSpline* Clone() const override;
};

/// The natural cubic spline: zero curvature at both ends.
class NaturalSpline : public GenericSpline
{
public:
    NaturalSpline() = default;
    explicit NaturalSpline(const GenericSpline& other) : GenericSpline(other) {}
    NaturalSpline(const NaturalSpline& other) : GenericSpline(other) {}

    void Evaluate(double p, double* v) override;
    GenericSpline* Clone() const override;

private:
    /// Computes the coefficients unless they are valid; any number of threads
    /// may call it at once.
    void EnsureCoefficients();
    void ComputeCoefficients();
};

/// The Catmull-Rom spline: passes through its inner entries; the first and
/// last entry only shape the curve.
class CatmullRomSpline : public GenericSpline
{
public:
    CatmullRomSpline() = default;
    explicit CatmullRomSpline(const GenericSpline& other) : GenericSpline(other) {}
    CatmullRomSpline(const CatmullRomSpline& other) : GenericSpline(other) {}

    void Evaluate(double p, double* v) override;
    GenericSpline* Clone() const override;
};

/// A spline identifier's value: the identifier and whoever reads the spline
/// while the identifier may change hold it together; the spline is freed
/// when the last of them lets go.
typedef std::shared_ptr<GenericSpline> SharedSpline;

/// The private-data callbacks of spline functions, whose private data owns
/// its spline alone: a clone of the spline (null for null), and the deletion
/// of a spline that is never null.
void* Spline_CloneCallback(void* spline);
void Spline_DeleteCallback(void* spline);

/// Evaluates the spline at `p` into the five values `v`, sets `terms` to the
/// spline's terms and returns the first component.
double Get_Spline_Value(GenericSpline* spline, double p, double* v, int& terms);

} // namespace qel

#endif
