// Splines: the interpolation of each kind inside and outside its entries,
// sorted insertion with replacement, conversion between kinds, the
// function callbacks' clone and deletion, and the natural spline's coefficients when entries change or
// several threads evaluate a spline that nobody has evaluated yet.
#include "core/math/spline.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using qel::GenericSpline;
using SplinePtr = std::unique_ptr<GenericSpline>;
using Points = std::vector<std::pair<double, double>>;

/// Component k of an entry holds value * (k + 1), so every component is
/// checked and a mix-up of components shows.
void Insert(GenericSpline& s, double p, double value)
{
    double v[qel::kSplineValues];
    for (int k = 0; k < qel::kSplineValues; ++k)
        v[k] = value * (k + 1);
    s.InsertEntry(p, v);
}

template <typename Kind> SplinePtr Make(const Points& points)
{
    SplinePtr s(new Kind);
    for (const auto& pt : points)
        Insert(*s, pt.first, pt.second);
    return s;
}

void ExpectValueAt(GenericSpline& s, double p, double want, const std::string& what)
{
    double v[qel::kSplineValues];
    s.Evaluate(p, v);
    for (int k = 0; k < qel::kSplineValues; ++k)
        EXPECT_NEAR(v[k], want * (k + 1), 1e-12) << what << " at " << p << ", component " << k;
}

TEST(Spline, EveryKindGivesItsOnlyEntryEverywhere)
{
    const std::function<SplinePtr(const Points&)> kinds[] = {Make<qel::LinearSpline>, Make<qel::QuadraticSpline>,
                                                             Make<qel::NaturalSpline>, Make<qel::CatmullRomSpline>};
    for (const auto& make : kinds)
    {
        SplinePtr s = make({{0.5, 1.0}});
        for (double p : {-1.0, 0.5, 7.0})
            ExpectValueAt(*s, p, 1.0, "one entry");
    }
}

TEST(Spline, InterpolatesEachKind)
{
    struct Case
    {
        const char* name;
        std::function<SplinePtr(const Points&)> make;
        Points entries;
        std::vector<std::pair<double, double>> expected; // (parameter, value)
    };
    const Case cases[] = {
        {"linear", Make<qel::LinearSpline>, {{0, 0}, {1, 10}}, {{-1, 0}, {0, 0}, {0.25, 2.5}, {1, 10}, {2, 10}}},
        {"quadratic of two entries", Make<qel::QuadraticSpline>, {{0, 0}, {1, 10}}, {{0.25, 2.5}, {3, 10}}},
        // 2 + 5x - 2x^2 through all three entries.
        {"quadratic",
         Make<qel::QuadraticSpline>,
         {{0, 2}, {1, 5}, {3, -1}},
         {{-1, 2}, {0.5, 4}, {1, 5}, {2, 4}, {3, -1}, {4, -1}}},
        // Below 2 the parabola through the first three entries (x^2), above
        // it the one through the last three.
        {"quadratic of four entries",
         Make<qel::QuadraticSpline>,
         {{0, 0}, {1, 1}, {2, 4}, {3, 3}},
         {{1.5, 2.25}, {2.5, 4}}},
        {"natural",
         Make<qel::NaturalSpline>,
         {{0, 0}, {1, 1}, {2, 0}},
         {{-1, 0}, {0.5, 0.6875}, {1, 1}, {1.5, 0.6875}, {2, 0}, {3, 0}}},
        {"natural of two entries", Make<qel::NaturalSpline>, {{0, 0}, {2, 10}}, {{0.5, 2.5}, {1.5, 7.5}}},
        {"Catmull-Rom of two entries", Make<qel::CatmullRomSpline>, {{0, 0}, {1, 10}}, {{-1, 5}, {0.3, 5}, {2, 5}}},
        {"Catmull-Rom of three entries",
         Make<qel::CatmullRomSpline>,
         {{0, 0}, {1, 4}, {2, -3}},
         {{-1, 4}, {0.5, 4}, {1.5, 4}, {3, 4}}},
        // Evenly spaced samples of x^2, which the Hermite cubic reproduces;
        // outside the inner entries the inner ends hold.
        {"Catmull-Rom",
         Make<qel::CatmullRomSpline>,
         {{0, 0}, {1, 1}, {2, 4}, {3, 9}},
         {{0.5, 1}, {1, 1}, {1.25, 1.5625}, {1.5, 2.25}, {2, 4}, {2.5, 4}}},
    };
    for (const Case& t : cases)
    {
        SplinePtr s = t.make(t.entries);
        for (const auto& e : t.expected)
            ExpectValueAt(*s, e.first, e.second, t.name);
    }
}

TEST(Spline, NaturalCoefficientsFollowTheEntries)
{
    SplinePtr s = Make<qel::NaturalSpline>({{0, 0}, {1, 1}, {2, 0}});
    EXPECT_FALSE(s->CoefficientsValid());
    ExpectValueAt(*s, 0.5, 0.6875, "natural");
    ASSERT_TRUE(s->CoefficientsValid());
    EXPECT_DOUBLE_EQ(s->Entries()[0].coeff[0], 0.0);
    EXPECT_DOUBLE_EQ(s->Entries()[1].coeff[0], -3.0);
    EXPECT_DOUBLE_EQ(s->Entries()[1].coeff[4], -15.0);
    EXPECT_DOUBLE_EQ(s->Entries()[2].coeff[0], 0.0);

    // A later entry invalidates them; the next evaluation agrees with a
    // spline built with every entry from the start.
    Insert(*s, 3, 5);
    EXPECT_FALSE(s->CoefficientsValid());
    SplinePtr fresh = Make<qel::NaturalSpline>({{0, 0}, {1, 1}, {2, 0}, {3, 5}});
    for (double p : {0.5, 1.5, 2.5})
    {
        double a[qel::kSplineValues], b[qel::kSplineValues];
        s->Evaluate(p, a);
        fresh->Evaluate(p, b);
        EXPECT_DOUBLE_EQ(a[0], b[0]) << p;
    }
}

TEST(Spline, InsertKeepsParametersSortedAndReplacesEqualOnes)
{
    qel::LinearSpline s;
    Insert(s, 1, 10);
    Insert(s, 0, 0);
    Insert(s, 2, 20);
    Insert(s, 1, 11);  // an inner parameter again
    Insert(s, 2, 21);  // the last parameter again
    Insert(s, -1, -5); // below the first
    const std::vector<std::pair<double, double>> want = {{-1, -5}, {0, 0}, {1, 11}, {2, 21}};
    ASSERT_EQ(s.EntryCount(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(s.Entries()[i].par, want[i].first) << i;
        EXPECT_EQ(s.Entries()[i].vec[0], want[i].second) << i;
        EXPECT_EQ(s.Entries()[i].vec[4], want[i].second * 5) << i;
    }
}

TEST(Spline, FindSegmentNamesTheEntryAtOrAboveTheParameter)
{
    qel::LinearSpline empty;
    EXPECT_EQ(empty.FindSegment(1.0), 0u);

    SplinePtr s = Make<qel::LinearSpline>({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    const std::pair<double, std::size_t> cases[] = {{-1, 0},  {0, 0}, {0.5, 1}, {1, 1},  {1.5, 2},
                                                    {2.5, 3}, {3, 4}, {9, 4},   {NAN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(s->FindSegment(c.first), c.second) << c.first;
}

TEST(Spline, CopiesTurnOneKindIntoAnother)
{
    SplinePtr linear = Make<qel::LinearSpline>({{0, 0}, {1, 1}, {2, 0}});
    linear->SetTerms(3);

    qel::NaturalSpline natural(*linear);
    EXPECT_EQ(natural.EntryCount(), 3u);
    EXPECT_EQ(natural.Terms(), 3);
    ExpectValueAt(natural, 0.5, 0.6875, "linear made natural");

    // A clone keeps the kind, not the coefficients.
    SplinePtr clone(natural.Clone());
    EXPECT_NE(dynamic_cast<qel::NaturalSpline*>(clone.get()), nullptr);
    EXPECT_EQ(clone->Terms(), 3);
    EXPECT_FALSE(clone->CoefficientsValid());
    ExpectValueAt(*clone, 1.5, 0.6875, "clone");

    SplinePtr viaCallback(static_cast<GenericSpline*>(qel::Spline_CloneCallback(linear.get())));
    EXPECT_NE(dynamic_cast<qel::LinearSpline*>(viaCallback.get()), nullptr);
    ExpectValueAt(*viaCallback, 0.5, 0.5, "cloned through the callback");
    EXPECT_EQ(qel::Spline_CloneCallback(nullptr), nullptr);
}

/// Tells when it is deleted.
class WatchedSpline : public qel::LinearSpline
{
public:
    explicit WatchedSpline(bool& deleted) : mDeleted(deleted) {}
    ~WatchedSpline() override { mDeleted = true; }

private:
    bool& mDeleted;
};

TEST(Spline, DeleteCallbackDeletes)
{
    bool deleted = false;
    qel::Spline_DeleteCallback(new WatchedSpline(deleted));
    EXPECT_TRUE(deleted);
}

TEST(Spline, GetSplineValueReportsTheTerms)
{
    SplinePtr s = Make<qel::LinearSpline>({{0, 0}, {1, 10}});
    s->SetTerms(4);
    double v[qel::kSplineValues];
    int terms = 0;
    EXPECT_DOUBLE_EQ(qel::Get_Spline_Value(s.get(), 0.5, v, terms), 5.0);
    EXPECT_EQ(terms, 4);
    EXPECT_DOUBLE_EQ(v[1], 10.0);
}

TEST(NaturalSpline, ThreadsEvaluatingAFreshSplineAgree)
{
    // Enough entries that the first evaluation takes a while, so that the
    // threads released together all meet it.
    Points points;
    for (int i = 0; i <= 20000; ++i)
        points.emplace_back(i * 0.001, std::sin(i * 0.001));
    SplinePtr reference = Make<qel::NaturalSpline>(points);
    SplinePtr shared = Make<qel::NaturalSpline>(points);

    const auto sample = [](GenericSpline& s, std::vector<double>& out)
    {
        for (int i = 0; i < 200; ++i)
        {
            double v[qel::kSplineValues];
            s.Evaluate(i * 0.1 + 0.0005, v);
            out.push_back(v[2]);
        }
    };
    std::vector<double> want;
    sample(*reference, want);

    std::atomic<bool> go(false);
    std::vector<std::vector<double>> got(8);
    std::vector<std::thread> threads;
    for (auto& out : got)
        threads.emplace_back(
            [&, out = &out]
            {
                while (!go.load())
                    std::this_thread::yield();
                sample(*shared, *out);
            });
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    for (const auto& out : got)
        EXPECT_EQ(out, want);
}

} // namespace
