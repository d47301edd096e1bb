// Tests of the warp blocks of patterns: the values each warp stores, the
// repeat-axis errors, the black hole's repeat adjustments and its radius.
#include <string>

#include <gtest/gtest.h>

#include "core/material/pattern.h"
#include "core/material/warp.h"
#include "patterntesthelpers.h"

namespace
{

using patterntest::Declare;
using patterntest::Outcome;
using qel::Parser;

/// The last warp of pigment P as class T (null when it is not).
template <typename T> const T* LastWarp(const Parser& p)
{
    // The pigment lookup and the warp list are both checked first, because back() on an empty
    // vector is undefined. A null result therefore means no pigment P, no warps, or a last warp of
    // another class.
    const qel::Pigment_Struct* pigment = patterntest::Pigment(p, "P");
    if (pigment == nullptr || pigment->pattern->warps.empty())
        return nullptr;
    // The pointer is borrowed from the pattern's own list, so use it inside the inspect callback,
    // while the parser is at hand, and don't keep it.
    return dynamic_cast<const T*>(pigment->pattern->warps.back().get());
}

/// Declares P = pigment { bozo warp { <warp> } } and inspects it.
Outcome Warp(const std::string& warp, const std::function<void(const Parser&)>& inspect = {})
{
    // The fragment goes between the braces as it stands, so "cubic" parses as "#declare P =
    // pigment { bozo warp { cubic } }". Inspect may be left empty when a test needs just the
    // outcome, as the error rows do.
    return Declare("#declare P = pigment { bozo warp { " + warp + " } }", inspect);
}

} // namespace

// Each case parses a scene of its own, so no warp carries over from one case to the next. An
// ASSERT inside a callback leaves that callback alone; the cases after it still run.
TEST(Warps, EachWarpStoresItsValues)
{
    EXPECT_TRUE(Warp("cubic", [](const Parser& p) { EXPECT_NE(LastWarp<qel::CubicWarp>(p), nullptr); }).ok);
    EXPECT_TRUE(Warp("turbulence <0.1, 0.2, 0.3> octaves 20 lambda 3 omega 0.25",
                     [](const Parser& p)
                     {
                         const qel::TurbulenceWarp* w = LastWarp<qel::TurbulenceWarp>(p);
                         ASSERT_NE(w, nullptr);
                         EXPECT_DOUBLE_EQ(w->turbulence.z(), 0.3);
                         // The scene asks for 20 octaves and the warp holds 10: the count is
                         // capped while parsing. The next case shows the lower end, where 0
                         // becomes 1.
                         EXPECT_EQ(w->octaves, 10);
                         EXPECT_FLOAT_EQ(w->lambda, 3.0f);
                         EXPECT_FLOAT_EQ(w->omega, 0.25f);
                     })
                    .ok);
    EXPECT_TRUE(Warp("turbulence 0.5 octaves 0",
                     [](const Parser& p) { EXPECT_EQ(LastWarp<qel::TurbulenceWarp>(p)->octaves, 1); })
                    .ok);
    // The one non-zero component of the repeat vector supplies two values: its position is the
    // axis (0, 1, 2 for x, y, z) and its size is the width. So <0, 2, 0> gives axis 1 and width 2.
    EXPECT_TRUE(Warp("repeat <0, 2, 0> offset <1, 0, 0> flip x",
                     [](const Parser& p)
                     {
                         const qel::RepeatWarp* w = LastWarp<qel::RepeatWarp>(p);
                         ASSERT_NE(w, nullptr);
                         EXPECT_EQ(w->axis, 1);
                         EXPECT_FLOAT_EQ(w->width, 2.0f);
                         EXPECT_DOUBLE_EQ(w->offset.x(), 1.0);
                         // The flip is held as a factor for each axis, not as the vector written
                         // in the scene: "flip x" gives <-1, 1, 1>, and 1 leaves an axis
                         // unchanged.
                         EXPECT_DOUBLE_EQ(w->flip.x(), -1.0);
                         EXPECT_DOUBLE_EQ(w->flip.y(), 1.0);
                         EXPECT_DOUBLE_EQ(w->flip.z(), 1.0);
                     })
                    .ok);
    // With no vector and no distance the plane faces along z at offset 0. These defaults matter to
    // scenes that write the bare word.
    EXPECT_TRUE(Warp("planar",
                     [](const Parser& p)
                     {
                         const qel::PlanarWarp* w = LastWarp<qel::PlanarWarp>(p);
                         ASSERT_NE(w, nullptr);
                         EXPECT_DOUBLE_EQ(w->orientation.z(), 1.0);
                         EXPECT_DOUBLE_EQ(w->offset, 0.0);
                     })
                    .ok);
    EXPECT_TRUE(Warp("planar <0, 2, 0>, 0.5",
                     [](const Parser& p)
                     {
                         const qel::PlanarWarp* w = LastWarp<qel::PlanarWarp>(p);
                         // The orientation is scaled to length 1, so <0, 2, 0> becomes <0, 1, 0>.
                         // The offset is kept as written: 0.5 is not divided by the vector's
                         // length of 2.
                         EXPECT_DOUBLE_EQ(w->orientation.y(), 1.0);
                         EXPECT_DOUBLE_EQ(w->offset, 0.5);
                     })
                    .ok);
    EXPECT_TRUE(Warp("spherical orientation <3, 0, 0> dist_exp 2",
                     [](const Parser& p)
                     {
                         const qel::SphericalWarp* w = LastWarp<qel::SphericalWarp>(p);
                         ASSERT_NE(w, nullptr);
                         // Here too the vector is normalised: <3, 0, 0> has length 3 and is stored
                         // as <1, 0, 0>.
                         EXPECT_DOUBLE_EQ(w->orientation.x(), 1.0);
                         EXPECT_DOUBLE_EQ(w->distExp, 2.0);
                     })
                    .ok);
    EXPECT_TRUE(Warp("cylindrical dist_exp 1",
                     [](const Parser& p) { EXPECT_DOUBLE_EQ(LastWarp<qel::CylindricalWarp>(p)->distExp, 1.0); })
                    .ok);
    // A zero vector has no direction, and dividing it by its length would give NaN. It has to come
    // through unnormalised, which the length of 0 proves.
    EXPECT_TRUE(Warp("toroidal major_radius 3 orientation <0, 0, 0>",
                     [](const Parser& p)
                     {
                         const qel::ToroidalWarp* w = LastWarp<qel::ToroidalWarp>(p);
                         ASSERT_NE(w, nullptr);
                         EXPECT_DOUBLE_EQ(w->majorRadius, 3.0);
                         EXPECT_DOUBLE_EQ(w->orientation.length(), 0.0); // a zero orientation stays
                     })
                    .ok);
    EXPECT_TRUE(Warp("black_hole <1, 2, 3>, 0.5 strength 2 falloff 3 inverse type 1",
                     [](const Parser& p)
                     {
                         const qel::BlackHoleWarp* w = LastWarp<qel::BlackHoleWarp>(p);
                         ASSERT_NE(w, nullptr);
                         EXPECT_DOUBLE_EQ(w->centre.y(), 2.0);
                         EXPECT_DOUBLE_EQ(w->radius, 0.5);
                         EXPECT_DOUBLE_EQ(w->strength, 2.0);
                         EXPECT_DOUBLE_EQ(w->falloff, 3.0);
                         EXPECT_TRUE(w->inverse);
                         EXPECT_EQ(w->type, 1);
                         // The scene wrote no repeat, so the flag stays off.
                         // BlackHoleRepeatIsRaisedToWhatItNeeds covers the case where it is on.
                         EXPECT_FALSE(w->repeat);
                     })
                    .ok);
    // Warps follow each other in scene order, after the transformations.
    const Outcome order = Declare("#declare P = pigment { bozo scale 2 warp { cubic } warp { planar } }",
                                  [](const Parser& p)
                                  {
                                      const auto& warps = patterntest::Pigment(p, "P")->pattern->warps;
                                      // The scale counts as an entry of its own, so two warp
                                      // blocks give three entries. The size is asserted before the
                                      // indexing below, which would otherwise read past the end of
                                      // a shorter list.
                                      ASSERT_EQ(warps.size(), 3u);
                                      EXPECT_EQ(warps[0]->Kind(), qel::WarpKind::Transform);
                                      EXPECT_EQ(warps[1]->Kind(), qel::WarpKind::Cubic);
                                      EXPECT_EQ(warps[2]->Kind(), qel::WarpKind::Planar);
                                  });
    EXPECT_TRUE(order.ok) << order.error;
}

// Each fragment must stop the parse, and the message must match in full, so a change to the
// wording of an error has to be made here too.
TEST(Warps, Errors)
{
    struct Row
    {
        const char* warp;
        const char* error;
    };
    // The two repeat rows sit on either side of the rule that exactly one component is non-zero:
    // <0, 0, 0> has none and <1, 1, 0> has two. In the last row "bozo" is a word the parser knows
    // as a pattern, but not as a warp type.
    const Row rows[] = {
        {"repeat <0, 0, 0>", "No axis specified in repeat."},
        {"repeat <1, 1, 0>", "Can only repeat along 1 axis."},
        // A zero radius would divide by zero at every evaluation.
        {"black_hole <0, 0, 0>, 0", "Black hole radius must not be zero."},
        {"bozo", "Expected 'warp type', bozo found instead"},
    };
    for (const Row& row : rows)
    {
        // The rows share the same two checks, so the trace is what tells which fragment failed.
        SCOPED_TRACE(row.warp);
        const Outcome outcome = Warp(row.warp);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, row.error);
    }
}

TEST(Warps, BlackHoleRepeatIsRaisedToWhatItNeeds)
{
    // Repeat first: checked with the radius and centre, then again with
    // the turbulence that follows.
    const Outcome outcome = Warp("black_hole <0, 0, 0>, 1 repeat <1, 0, 5> turbulence <0.5, 0, 0>",
                                 [](const Parser& p)
                                 {
                                     const qel::BlackHoleWarp* w = LastWarp<qel::BlackHoleWarp>(p);
                                     ASSERT_NE(w, nullptr);
                                     EXPECT_TRUE(w->repeat);
                                     EXPECT_TRUE(w->jitter);
                                     // The centre was written as 0 and the radius is 1, so on the
                                     // repeated x axis the centre moves to 1.
                                     EXPECT_DOUBLE_EQ(w->centre.x(), 1.0); // raised to the radius
                                     // The repeat on x starts at 1. It is first raised to 2, twice
                                     // the radius, and then to 2.5 once the turbulence of 0.5 is
                                     // known.
                                     EXPECT_DOUBLE_EQ(w->repeatVector.x(), 2.5);
                                     // A zero component means no repeat along that axis, so it is
                                     // left at 0 and not raised to the minimum. The 5 on z is
                                     // already large enough and stays.
                                     EXPECT_DOUBLE_EQ(w->repeatVector.y(), 0.0);
                                     EXPECT_DOUBLE_EQ(w->repeatVector.z(), 5.0);
                                 });
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Both warnings must be there, the first with 2 and the second with 2.5. A single check at the
    // end of the block would give the same final vector but lose the first warning.
    EXPECT_TRUE(outcome.Warned("Black Hole repeat vector X too small; increased to 2"));
    EXPECT_TRUE(outcome.Warned("Black Hole repeat vector X too small; increased to 2.5"));

    // Turbulence alone is not checked.
    const Outcome alone = Warp("black_hole <0, 0, 0>, 1 turbulence <5, 0, 0>");
    ASSERT_TRUE(alone.ok) << alone.error;
    // The turbulence of 5 is far larger than the radius, yet without a repeat there is no spacing
    // to raise, so no warning is given.
    EXPECT_TRUE(alone.warnings.empty());
}
