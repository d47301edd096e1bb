// Tests of the pattern part of pigment, normal and texture bodies: which
// kinds accept which keywords, the values the pattern keywords and modifiers
// store, the warnings on discrete patterns, the closing checks, and the
// values the parsed patterns give.
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/material/densityfile.h"
#include "core/material/pattern.h"
#include "core/material/pattern_cellular.h"
#include "core/material/pattern_discrete.h"
#include "core/material/pattern_fractal.h"
#include "core/material/pattern_geometric.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pattern_noise.h"
#include "core/material/pattern_pavement.h"
#include "core/material/pattern_tiling.h"
#include "core/material/warp.h"
#include "patterntesthelpers.h"
#include "scenetesthelpers.h"

namespace
{

using patterntest::Declare;
using patterntest::Outcome;
using qel::Parser;
using qel::Pigment_Struct;

/// The pattern of a declared pigment P as class T (null when it is not).
template <typename T> const T* PatternOf(const Pigment_Struct* pigment)
{
    // A null pigment, an empty pattern pointer and a pattern of another class all give null,
    // because dynamic_cast turns a null pointer into null. A class derived from T matches too, so
    // the cast proves "is a T", not "is exactly T".
    return pigment != nullptr ? dynamic_cast<const T*>(pigment->pattern.get()) : nullptr;
}

/// The classic turbulence heading a pattern's warps, or null.
const qel::ClassicTurbulence* Turbulence(const Pigment_Struct* pigment)
{
    // A null pigment gives null, but `pattern` itself is followed without a check, so a pigment
    // passed here must already have a pattern. Null also stands for "no turbulence", which is why
    // callers assert on the result before they read its fields.
    return pigment != nullptr ? qel::Search_Classic_Turbulence(pigment->pattern->warps) : nullptr;
}

// Pairs a text that must be refused with the error it must end in.
struct ErrorRow
{
    // A whole scene for Expect_Errors. The density test at the end stores just the body of a
    // density here and wraps it into a scene itself.
    const char* scene;
    // Compared as a whole, so quotes, capitals and the closing full stop count. It is written
    // without a "Parse Error: " heading.
    const char* error;
};

// Gives each row a Declare call of its own, so an error in one scene cannot hide the next. The
// checks are EXPECT, not ASSERT, for the same reason: a failing row is reported and the loop goes
// on. The count has to be passed because the array arrives as a plain pointer.
void Expect_Errors(const ErrorRow* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        // The trace lasts for one pass of the loop and adds the scene to a failure message;
        // without it a failure would show this shared line and not the row.
        SCOPED_TRACE(rows[i].scene);
        const Outcome outcome = Declare(rows[i].scene);
        // Both checks are needed: the first catches a scene that is wrongly accepted, the second a
        // scene refused for another reason than the one meant.
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, rows[i].error);
    }
}

} // namespace

// Puts keywords into bodies of the wrong kind and expects the error to name the kind that takes
// them. The refusal has to come before the keyword's arguments are used: the rows with image_map
// and bump_map supply no "a.png", so a parser that looked for the file first could end with a
// different error.
TEST(PatternParser, KeywordsAreRefusedOutsideTheirKinds)
{
    // The spelling in the scene and in the message can differ: `rgb` and `colour` are both
    // reported as 'color'. `accuracy` has a message of its own form, without the word "Keyword"
    // and without quotes.
    const ErrorRow rows[] = {
        {"#declare N = normal { rgb <1, 0, 0> }",
         "Keyword 'color' can only be used in a pigment or density statement."},
        {"#declare T = texture { colour red 1 }",
         "Keyword 'color' can only be used in a pigment or density statement."},
        {"#declare N = normal { image_map { png \"a.png\" } }",
         "Keyword 'image_map' can only be used in a pigment statement."},
        {"#declare T = texture { image_map { png \"a.png\" } }",
         "Keyword 'image_map' can only be used in a pigment statement."},
        {"#declare P = pigment { bump_map { png \"a.png\" } }",
         "Keyword 'bump_map' can only be used in a normal statement."},
        {"#declare P = pigment { facets }", "Keyword 'facets' can only be used in a normal statement."},
        {"#declare T = texture { facets }", "Keyword 'facets' can only be used in a normal statement."},
        {"#declare N = normal { bumps quick_color rgb 1 }",
         "Keyword 'quick_color' can only be used in a pigment statement."},
        {"#declare P = pigment { bozo bump_size 2 }", "Keyword 'bump_size' can only be used in a normal statement."},
        {"#declare P = pigment { bozo accuracy 0.1 }", "accuracy can only be used with normal patterns."},
        {"#declare N = normal { bumps color_map { [0 rgb 0] } }",
         "Keyword 'color_map' can only be used in a pigment statement."},
        {"#declare P = pigment { bozo normal_map { [0 bumps] } }",
         "Keyword 'normal_map' can only be used in a normal statement."},
        {"#declare P = pigment { bozo texture_map { [0 pigment { rgb 1 }] } }",
         "Keyword 'texture_map' can only be used in a texture statement."},
        {"#declare T = texture { bozo pigment_map { [0 rgb 1] } }",
         "Keyword 'pigment_map' can only be used in a pigment statement."},
        {"#declare P = pigment { bozo density_map { [0 rgb 1] } }",
         "Keyword 'density_map' can only be used in a density statement."},
    };
    // The division gives the number of rows at compile time, so a new row needs no other change.
    // It works because `rows` is still an array here; on the pointer inside Expect_Errors it would
    // give a wrong number.
    Expect_Errors(rows, sizeof(rows) / sizeof(rows[0]));
}

// Here the body is of the right kind, and what is wrong is a value or a keyword that does not
// belong to the pattern before it. The messages tell the two apart: values are answered with the
// valid range, keywords with the statement they belong to.
TEST(PatternParser, ParameterErrors)
{
    // Limits are probed one step outside: exterior 9 and interior 7 fail here, while exterior 8
    // and interior 6 are accepted in ClosingChecks. In the same way noise_generator fails at 0 and
    // 4, and 3 is accepted in the table of defaults. The two density_file rows fail at different
    // points, one at a file that is not there and the other at the missing word df3.
    const ErrorRow rows[] = {
        // Slope
        {"#declare P = pigment { slope <0, 0, 0> }", "Zero length for both slope and gradient."},
        {"#declare P = pigment { slope { point_at <1, 0, 0> altitude y } }",
         "Keyword 'altitude' cannot be used with 'point_at' in slope pattern."},
        // Fractals
        {"#declare P = pigment { magnet 3 mandel 10 }",
         "Invalid magnet-mandel pattern type found. Valid types are 1 and 2."},
        {"#declare P = pigment { magnet 0 julia <0, 0>, 10 }",
         "Invalid magnet-julia pattern type found. Valid types are 1 and 2."},
        {"#declare P = pigment { magnet 1 bozo }",
         "Invalid magnet pattern found. Valid types are 'mandel' and 'julia'."},
        {"#declare P = pigment { magnet 1 mandel 10 exponent 3 }",
         "Keyword 'exponent' can only be used in a mandel or julia statement."},
        {"#declare P = pigment { julia <0, 0>, 10 exterior 9, 1 }",
         "Invalid fractal pattern exterior type. Valid types are 0 to 8."},
        {"#declare P = pigment { julia <0, 0>, 10 interior 7, 1 }",
         "Invalid fractal pattern interior type. Valid types are 0 to 6."},
        // 256 does not wrap to type 0.
        {"#declare P = pigment { mandel 10 exterior 256, 1 }",
         "Invalid fractal pattern exterior type. Valid types are 0 to 8."},
        {"#declare P = pigment { bozo interior 1 }",
         "Keyword 'interior' can only be used in a mandel, julia, magnet or pavement statement."},
        {"#declare P = pigment { bozo exterior 1 }",
         "Keyword 'exterior' can only be used in a mandel, julia, magnet or pavement statement."},
        // Pattern parameters on the wrong pattern
        {"#declare P = pigment { bozo mortar 0.2 }", "Keyword 'mortar' cannot be used with non-brick."},
        {"#declare P = pigment { bozo brick_size 2 }", "Keyword 'brick_size' cannot be used with non-brick."},
        {"#declare P = pigment { bozo agate_turb 2 }", "Keyword 'agate_turb' cannot be used with non-agate."},
        {"#declare P = pigment { bozo control0 2 }", "Keyword 'control0' cannot be used with this pattern."},
        {"#declare P = pigment { bozo interpolate 1 }", "Keyword 'interpolate' cannot be used with non-density_file."},
        {"#declare P = pigment { bozo offset 1 }", "Keyword 'offset' can only be used in a crackle statement."},
        {"#declare P = pigment { bozo solid }", "Keyword 'solid' can only be used in a crackle statement."},
        {"#declare P = pigment { bozo metric 1 }",
         "Keyword 'metric' can only be used in a facets or crackle statement."},
        {"#declare P = pigment { bozo form 1 }", "Keyword 'form' can only be used in a crackle or pavement statement."},
        {"#declare P = pigment { bozo size 1 }", "Keyword 'size' can only be used in a facets statement."},
        {"#declare P = pigment { bozo pattern 1 }", "Keyword 'pattern' can only be used in a pavement statement."},
        {"#declare P = pigment { bozo noise_generator 0 }",
         "Value for noise_generator in global_settings must be between 1 (inclusive) and 3 (inclusive)."},
        {"#declare P = pigment { bozo noise_generator 4 }",
         "Value for noise_generator in global_settings must be between 1 (inclusive) and 3 (inclusive)."},
        // Objects and density files
        {"#declare P = pigment { object { sphere { 0, 1 } sphere { 1, 1 } } }",
         "object or object identifier expected."},
        {"#declare P = pigment { density_file df3 \"missing.df3\" }", "Cannot read media density file."},
        {"#declare P = pigment { density_file \"missing.df3\" }", "Expected 'df3', string literal found instead"},
    };
    Expect_Errors(rows, sizeof(rows) / sizeof(rows[0]));
}

// Covers checks that depend on several items of a body together, such as a pattern and its map, or
// the sides, tiles and number of a pavement. The scenes accepted at the end show that the limits
// themselves still pass.
TEST(PatternParser, ClosingChecks)
{
    // A pavement's limits depend on its other items. Six sides allow five tiles, so 6 is refused
    // there, while the default sides allow six. The list in a message gives the highest pattern
    // number by tile count: for 4 sides it is (1,1,2,5,12,35), so with 3 tiles the third entry, 2,
    // is the limit and 3 fails. For 6 sides and 5 tiles the fifth entry is 22, so 23 fails.
    const ErrorRow rows[] = {
        {"#declare P = pigment { average }", "Average must have map."},
        // In an average map a colour keyword starts the value, not the item.
        {"#declare P = pigment { average pigment_map { [rgb 1] } }",
         "Expected 'numeric expression', color keyword 'rgb' found instead"},
        {"#declare T = texture { bozo }", "Patterned texture must have texture_map."},
        {"#declare P = pigment { tiling 0 }", "Tiling number must be between 1 and 27."},
        {"#declare P = pigment { tiling 28 }", "Tiling number must be between 1 and 27."},
        // 257 does not wrap to tiling 1.
        {"#declare P = pigment { tiling 257 }", "Tiling number must be between 1 and 27."},
        {"#declare P = pigment { pavement number_of_sides 5 }", "number_of_sides of pavement must be 3, 4 or 6."},
        {"#declare P = pigment { pavement number_of_sides 6 number_of_tiles 6 }",
         "number_of_tiles of pavement must be between 1 and 5."},
        {"#declare P = pigment { pavement number_of_tiles 7 }", "number_of_tiles of pavement must be between 1 and 6."},
        {"#declare P = pigment { pavement pattern 0 }",
         "pattern value for pavement is out of range. max per tile:(1,1,1,3,4,12)"},
        {"#declare P = pigment { pavement number_of_sides 4 number_of_tiles 3 pattern 3 }",
         "pattern value for pavement is out of range. max per tile:(1,1,2,5,12,35)"},
        {"#declare P = pigment { pavement number_of_sides 6 number_of_tiles 5 pattern 23 }",
         "pattern value for pavement is out of range. max per tile:(1,1,3,7,22)"},
        // 8-bit fields are checked before they are narrowed: 259 sides would
        // otherwise pass as 3.
        {"#declare P = pigment { pavement number_of_sides 259 }",
         "Value for number_of_sides must be between 0 and 255."},
        {"#declare P = pigment { pavement number_of_tiles 257 }",
         "Value for number_of_tiles must be between 0 and 255."},
        {"#declare P = pigment { checker color_map { [0 rgb 0] [1 rgb 1] } }",
         "Cannot use color_map with this pattern type."},
        {"#declare P = pigment { average color_map { [0 rgb 0] [1 rgb 1] } }",
         "Cannot use color_map with this pattern type."},
        {"#declare P = pigment { brick pigment_map { [0 rgb 0] } }",
         "Keyword 'pigment_map' cannot be used with this pigment type."},
        {"#declare N = normal { facets normal_map { [0 bumps] } }",
         "Keyword 'normal_map' cannot be used with this normal type."},
        {"#declare T = texture { checker texture_map { [0 pigment { rgb 1 }] } }",
         "Keyword 'texture_map' cannot be used with this pattern type."},
    };
    Expect_Errors(rows, sizeof(rows) / sizeof(rows[0]));

    // Accepted at the edges of the ranges.
    for (const char* scene : {"#declare P = pigment { tiling 27 }", "#declare P = pigment { tiling 1 }",
                              "#declare P = pigment { julia <0, 0>, 10 exterior 8, 1.0 interior 6, 2 }",
                              "#declare P = pigment { average pigment_map { [bozo] [0.5 rgb 0] } }",
                              "#declare P = pigment { pavement number_of_sides 6 number_of_tiles 5 pattern 22 }"})
    {
        // These are the neighbours of refused rows: tiling 1 and 27 against 0 and 28, pavement
        // pattern 22 against 23. In the average map `[bozo]` has no weight in front and `[0.5 rgb
        // 0]` has one, which makes `rgb 0` the item and not the start of the value.
        SCOPED_TRACE(scene);
        const Outcome outcome = Declare(scene);
        // The parser's error is streamed into the message, so a scene that is wrongly refused
        // shows its reason at once.
        EXPECT_TRUE(outcome.ok) << outcome.error;
    }
}

// Covers input that is reported but does not end the parse: modifiers without effect on a discrete
// pattern, exponents out of range and an empty slope range. Each row must therefore both succeed
// and warn.
TEST(PatternParser, WarningsOnDiscretePatternsAndExponents)
{
    // Like ErrorRow, but for a scene that must be accepted with a warning.
    struct Row
    {
        const char* scene;
        // Looked for among the outcome's warnings, so other warnings beside it do not make the row
        // fail.
        const char* warning;
    };
    // A plain colour such as `rgb 1` counts as discrete here, just as checker, brick, hexagon and
    // square do. Exponents 40 and 1 lie on either side of the range 2 to 33 and fall back to 2. In
    // the slope row both ends are 0.5, so the range is 0.5 - 0.5 = 0, which is ignored instead of
    // used.
    const Row rows[] = {
        {"#declare P = pigment { checker frequency 2 }", "frequrency has no effect on discrete patterns"},
        {"#declare P = pigment { checker phase 0.5 }", "phase has no effect on discrete patterns"},
        {"#declare P = pigment { checker sine_wave }", "sine_wave has no effect on discrete patterns"},
        {"#declare P = pigment { brick ramp_wave }", "ramp_wave has no effect on discrete patterns"},
        {"#declare P = pigment { hexagon triangle_wave }", "triangle_wave has no effect on discrete patterns"},
        {"#declare P = pigment { rgb 1 scallop_wave }", "scallop_wave has no effect on discrete patterns"},
        {"#declare P = pigment { square cubic_wave }", "cubic_wave has no effect on discrete patterns"},
        // The optional exponent is read and dropped.
        {"#declare P = pigment { checker poly_wave 3 }", "poly_wave has no effect on discrete patterns"},
        {"#declare P = pigment { julia <0, 0>, 10 exponent 40 }",
         "Invalid julia pattern exponent found. Supported exponents are 2 to 33. Using default exponent 2."},
        {"#declare P = pigment { mandel 10 exponent 1 }",
         "Invalid mandel pattern exponent found. Supported exponents are 2 to 33. Using default exponent 2."},
        {"#declare P = pigment { slope { y, 0.5, 0.5 } }", "Zero gradient range, ignoring."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.scene);
        const Outcome outcome = Declare(row.scene);
        // Checked apart from the warning, since a scene could warn first and still end in an error
        // later.
        EXPECT_TRUE(outcome.ok) << outcome.error;
        // The message shows the first warning that did arrive. The test for an empty list has to
        // come first, because front() on an empty vector is undefined.
        EXPECT_TRUE(outcome.Warned(row.warning)) << (outcome.warnings.empty() ? "" : outcome.warnings.front());
    }
    // Continuous patterns, image patterns among them, take the wave
    // modifiers silently.
    const Outcome silent = Declare("#declare P = pigment { bozo frequency 2 phase 0.1 sine_wave poly_wave 2 }");
    // Success is checked before the empty list of warnings: a parse that stopped early could have
    // no warnings either, and the second check alone would then prove little.
    EXPECT_TRUE(silent.ok) << silent.error;
    EXPECT_TRUE(silent.warnings.empty());
}

// Runs each body as pigment P and looks at the object the parser built from it: first the type
// number, then the class and its fields through the row's own check. Bare keywords pin the
// defaults, and rows with parameters show how a written value is converted before it is stored.
TEST(PatternParser, KeywordsBuildTheirPatternsWithTheirDefaults)
{
    struct Row
    {
        // The text between the braces; the loop adds the declaration around it.
        const char* body;
        // Several classes share GENERIC_PATTERN, among them bozo, granite, gradient, slope and the
        // spirals. The number alone cannot tell them apart, so `check` has to look at the class.
        int type;
        // A std::function, so that rows with different lambdas fit in one array. The loop calls it
        // with a pigment already known not to be null.
        std::function<void(const Pigment_Struct*)> check;
    };
    const Row rows[] = {
        {"bozo", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_NE(PatternOf<qel::BozoPattern>(p), nullptr); }},
        {"marble", qel::MARBLE_PATTERN,
         [](const Pigment_Struct* p)
         { EXPECT_EQ(PatternOf<qel::MarblePattern>(p)->waveType, qel::ContinuousPattern::TriangleWave); }},
        {"wood", qel::WOOD_PATTERN,
         [](const Pigment_Struct* p)
         { EXPECT_EQ(PatternOf<qel::WoodPattern>(p)->waveType, qel::ContinuousPattern::TriangleWave); }},
        {"agate", qel::AGATE_PATTERN,
         [](const Pigment_Struct* p)
         {
             // Without agate_turb the scale is 1.
             EXPECT_FLOAT_EQ(PatternOf<qel::AgatePattern>(p)->agateTurbScale, 1.0f);
             // Agate brings its own turbulence with six octaves, although this body names none.
             // ASSERT_NE leaves the lambda when it fails, so the next line never follows a null
             // pointer.
             ASSERT_NE(Turbulence(p), nullptr);
             EXPECT_EQ(Turbulence(p)->octaves, 6);
         }},
        {"agate agate_turb 0.3", qel::AGATE_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The given scale replaces the default of 1, and the count below shows that it adds
             // no second warp beside the one agate already has.
             EXPECT_FLOAT_EQ(PatternOf<qel::AgatePattern>(p)->agateTurbScale, 0.3f);
             EXPECT_EQ(p->pattern->warps.size(), 1u);
         }},
        {"granite", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_NE(PatternOf<qel::GranitePattern>(p), nullptr); }},
        {"gradient <0, 2, 0>", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The direction is stored with length 1: <0, 2, 0> has length 2 and becomes <0, 1,
             // 0>. A zero vector has no direction to scale to, so the next row expects it to stay
             // zero and to be accepted.
             const qel::Vector3d g = PatternOf<qel::GradientPattern>(p)->gradient;
             EXPECT_DOUBLE_EQ(g.y(), 1.0);
             EXPECT_DOUBLE_EQ(g.x(), 0.0);
         }},
        {"gradient <0, 0, 0>", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_DOUBLE_EQ(PatternOf<qel::GradientPattern>(p)->gradient.length(), 0.0); }},
        {"crackle", qel::CRACKLE_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The defaults of a bare crackle: a form that starts with -1, metric 2 and solid
             // switched off.
             const qel::CracklePattern* c = PatternOf<qel::CracklePattern>(p);
             EXPECT_DOUBLE_EQ(c->form.x(), -1.0);
             EXPECT_DOUBLE_EQ(c->metric, 2.0);
             EXPECT_EQ(c->solid, 0);
         }},
        {"crackle form <1, 0, 0> metric <1, 5, 5> offset 0.5 solid", qel::CRACKLE_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The metric is written as a vector, but a single number is kept, the first
             // component: <1, 5, 5> gives 1, not 5. The bare word `solid` is enough to switch it
             // on.
             const qel::CracklePattern* c = PatternOf<qel::CracklePattern>(p);
             EXPECT_DOUBLE_EQ(c->form.x(), 1.0);
             EXPECT_DOUBLE_EQ(c->metric, 1.0);
             EXPECT_DOUBLE_EQ(c->offset, 0.5);
             EXPECT_NE(c->solid, 0);
         }},
        {"quilted control0 0.2 control1 0.7", qel::QUILTED_PATTERN,
         [](const Pigment_Struct* p)
         {
             // Both controls are floats, hence the float comparison with 0.2f and 0.7f. The wave
             // frequency of 0 is what quilted starts with, as the body sets none.
             const qel::QuiltedPattern* q = PatternOf<qel::QuiltedPattern>(p);
             EXPECT_FLOAT_EQ(q->control0, 0.2f);
             EXPECT_FLOAT_EQ(q->control1, 0.7f);
             EXPECT_FLOAT_EQ(q->waveFrequency, 0.0f);
         }},
        {"spiral1 5.7", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The number of arms is cut to a whole number, not rounded: 5.7 gives 5, where
             // rounding would give 6.
             EXPECT_EQ(PatternOf<qel::Spiral1Pattern>(p)->arms, 5);
             EXPECT_EQ(PatternOf<qel::Spiral1Pattern>(p)->waveType, qel::ContinuousPattern::TriangleWave);
         }},
        {"spiral2 3", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_EQ(PatternOf<qel::Spiral2Pattern>(p)->arms, 3); }},
        {"tiling 27", qel::TILING_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_EQ(PatternOf<qel::TilingPattern>(p)->tilingType, 27); }},
        {"brick", qel::BRICK_PATTERN,
         [](const Pigment_Struct* p)
         {
             // Size and mortar of a brick whose body gives neither; the row after this one
             // replaces both.
             const qel::BrickPattern* b = PatternOf<qel::BrickPattern>(p);
             EXPECT_DOUBLE_EQ(b->brickSize.z(), 4.5);
             EXPECT_FLOAT_EQ(b->mortar, 0.5f);
             // The body names no colours, yet a blend map must be there, so brick supplies one by
             // default.
             ASSERT_NE(p->Blend_Map, nullptr);
         }},
        {"brick mortar 0.5 brick_size <1, 2, 3>", qel::BRICK_PATTERN,
         [](const Pigment_Struct* p)
         {
             const qel::BrickPattern* b = PatternOf<qel::BrickPattern>(p);
             // The mortar is stored slightly reduced and then narrowed to float. The expected
             // value is worked out in double and narrowed in the same way, so the exact comparison
             // holds. Floats just below 0.5 lie about 3e-8 apart, far more than 2e-10, so the
             // result here rounds to 0.5.
             EXPECT_EQ(b->mortar, static_cast<float>(0.5 - 2e-10));
             EXPECT_DOUBLE_EQ(b->brickSize.y(), 2.0);
         }},
        {"julia <0.4, 0.2>, 30 exponent 7", qel::JULIAX_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The exponent decides the class. Exponent 7 goes to the class that keeps the
             // exponent as a field, while 3 in the next row has a class of its own, and the
             // invalid 40 further down ends as the plain julia of exponent 2.
             const qel::JuliaXPattern* j = PatternOf<qel::JuliaXPattern>(p);
             ASSERT_NE(j, nullptr);
             EXPECT_EQ(j->exponent, 7);
             EXPECT_EQ(j->maxIterations, 30);
             EXPECT_DOUBLE_EQ(j->juliaParm[0], 0.4);
             EXPECT_DOUBLE_EQ(j->juliaParm[1], 0.2);
             // No exterior is given, so this is the default type.
             EXPECT_EQ(j->exteriorType, 1);
         }},
        {"julia <0.4, 0.2> 30 exterior 3, 2 exponent 3", qel::JULIA3_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The body gives `exterior` before `exponent`, and the exponent then picks another
             // class. The type 3 and factor 2 already read must survive that change. The row also
             // leaves out the comma before 30, which is optional.
             const qel::Julia3Pattern* j = PatternOf<qel::Julia3Pattern>(p);
             ASSERT_NE(j, nullptr);
             EXPECT_EQ(j->exteriorType, 3);
             EXPECT_DOUBLE_EQ(j->exteriorFactor, 2.0);
         }},
        {"julia <0.4, 0.2>, 30 exponent 40", qel::JULIA_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_EQ(PatternOf<qel::JuliaPattern>(p)->maxIterations, 30); }},
        {"mandel 20 exponent 4", qel::MANDEL4_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_EQ(PatternOf<qel::Mandel4Pattern>(p)->maxIterations, 20); }},
        {"mandel 20 exponent 12", qel::MANDELX_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_EQ(PatternOf<qel::MandelXPattern>(p)->exponent, 12); }},
        {"magnet 2 julia <0.3, 0.2> 50", qel::MAGNET2J_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The number after `magnet` and the word after it choose the class together: 2 with
             // julia here, 1 with mandel in the next row. The julia parameter and the iteration
             // count are then stored as for a plain julia.
             const qel::Magnet2JPattern* m = PatternOf<qel::Magnet2JPattern>(p);
             EXPECT_DOUBLE_EQ(m->juliaParm[0], 0.3);
             EXPECT_EQ(m->maxIterations, 50);
         }},
        {"magnet 1 mandel 40", qel::MAGNET1M_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_EQ(PatternOf<qel::Magnet1MPattern>(p)->maxIterations, 40); }},
        {"pavement number_of_sides 4 number_of_tiles 6 pattern 35 form 7 interior 4 exterior 5", qel::PAVEMENT_PATTERN,
         [](const Pigment_Struct* p)
         {
             // Sides, tiles and pattern number are kept as written; 35 is the highest number for 4
             // sides and 6 tiles. Form, interior and exterior are brought into range instead of
             // refused: 7, 4 and 5 are stored as 3, 1 and 2, which agrees with the remainders on
             // division by 4, 3 and 3.
             const qel::PavementPattern* v = PatternOf<qel::PavementPattern>(p);
             EXPECT_EQ(v->sides, 4);
             EXPECT_EQ(v->tiles, 6);
             EXPECT_EQ(v->number, 35);
             EXPECT_EQ(v->form, 3);
             EXPECT_EQ(v->interior, 1);
             EXPECT_EQ(v->exterior, 2);
         }},
        {"slope -y", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p)
         {
             // A direction along an axis is stored as the axis number, with its sign for the
             // sense: y is 2, so -y is -2. With no altitude given, the slope takes the whole
             // weight of 1 and leaves 0 for the altitude.
             const qel::SlopePattern* s = PatternOf<qel::SlopePattern>(p);
             EXPECT_EQ(s->slopeAxis, -2);
             EXPECT_DOUBLE_EQ(s->slopeWeight, 1.0);
             EXPECT_DOUBLE_EQ(s->altitudeWeight, 0.0);
         }},
        {"slope <0.6, 0.8, 0>", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p)
         {
             // A direction that lies along no axis has axis number 0, and so does an altitude that
             // was not given.
             EXPECT_EQ(PatternOf<qel::SlopePattern>(p)->slopeAxis, 0);
             EXPECT_EQ(PatternOf<qel::SlopePattern>(p)->altitudeAxis, 0);
         }},
        {"slope { y, 0.5 }", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The single number is the low end and the missing high end counts as 0, so the range
             // is 0 - 0.5 = -0.5. A negative range is accepted; the warning test shows that a
             // range of zero is not used.
             const qel::SlopePattern* s = PatternOf<qel::SlopePattern>(p);
             EXPECT_DOUBLE_EQ(s->slopeModLow, 0.5);
             EXPECT_DOUBLE_EQ(s->slopeModRange, -0.5);
         }},
        {"slope { <0, 3, 0> altitude <0, 0, 1>, 0, 2 }", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The lengths of the two vectors become the weights, scaled to add up to 1: 3 and 1
             // give 3/4 = 0.75 and 1/4 = 0.25. The axes are y as 2 and z as 3, and the altitude
             // range is 2 - 0 = 2.
             const qel::SlopePattern* s = PatternOf<qel::SlopePattern>(p);
             EXPECT_DOUBLE_EQ(s->slopeWeight, 0.75);
             EXPECT_DOUBLE_EQ(s->altitudeWeight, 0.25);
             EXPECT_EQ(s->slopeAxis, 2);
             EXPECT_EQ(s->altitudeAxis, 3);
             EXPECT_DOUBLE_EQ(s->altitudeModRange, 2.0);
         }},
        {"slope { point_at <5, 0, 0> }", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p)
         {
             // With point_at the vector is a position, so it must keep its length: x stays 5 and
             // is not scaled to 1. The axis number stays 0 too, although <5, 0, 0> lies along x.
             const qel::SlopePattern* s = PatternOf<qel::SlopePattern>(p);
             EXPECT_TRUE(s->pointAt);
             EXPECT_DOUBLE_EQ(s->slopeDirection.x(), 5.0);
             EXPECT_EQ(s->slopeAxis, 0);
         }},
        {"object { sphere { 0, 1 } rgb 1 }", qel::OBJECT_PATTERN,
         [](const Pigment_Struct* p)
         {
             // The object must be stored with the pattern, and the blend map must exist even
             // though the body gives just one colour.
             EXPECT_NE(PatternOf<qel::ObjectPattern>(p)->object, nullptr);
             ASSERT_NE(p->Blend_Map, nullptr);
         }},
        {"pigment_pattern { checker }", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_NE(PatternOf<qel::PigmentPattern>(p)->pigment, nullptr); }},
        {"bozo noise_generator 3 no_bump_scale", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p)
         {
             EXPECT_EQ(p->pattern->noiseGenerator, 3);
             // The flag is one bit of a set, so it is masked out instead of comparing the whole
             // field, which may hold other bits.
             EXPECT_NE(p->Flags & qel::DontScaleBumpsFlag, 0);
         }},
        {"bozo quick_color rgb <0, 1, 0>", qel::GENERIC_PATTERN,
         [](const Pigment_Struct* p) { EXPECT_FLOAT_EQ(p->Quick_Colour.green(), 1.0f); }},
        {"rgbt <1, 0, 0, 0.5>", qel::PLAIN_PATTERN,
         [](const Pigment_Struct* p)
         {
             // In `rgbt` the fourth number is the transmit value, and a plain colour is stored in
             // the pigment itself, not in a blend map.
             EXPECT_FLOAT_EQ(p->Colour.red(), 1.0f);
             EXPECT_FLOAT_EQ(p->Colour.transmit(), 0.5f);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        // The checks run in a callback that receives the parser, because the declared pigment is
        // looked up there by its name P.
        const Outcome outcome = Declare(std::string("#declare P = pigment { ") + row.body + " }",
                                        [&](const Parser& p)
                                        {
                                            const Pigment_Struct* pigment = patterntest::Pigment(p, "P");
                                            // A failed ASSERT leaves the callback, not the test,
                                            // so the two lines below are skipped for this row and
                                            // the loop goes on with the next body.
                                            ASSERT_NE(pigment, nullptr);
                                            EXPECT_EQ(pigment->Type, row.type);
                                            row.check(pigment);
                                        });
        // Names the parse error when a body is refused, which the checks in the callback could not
        // explain.
        EXPECT_TRUE(outcome.ok) << outcome.error;
    }
}

// Shows how turbulence, octaves, omega and lambda end up in one ClassicTurbulence, and how values
// outside the range are treated.
TEST(PatternParser, ClassicTurbulenceModifiers)
{
    struct Row
    {
        const char* body;
        int octaves;
        float omega;
        float lambda;
        // Just the x component, so a row with a vector gives its first number here.
        double turbulence;
    };
    // The first row pins the defaults: 6 octaves, omega 0.5 and lambda 2. Octaves are cut to a
    // whole number and held between 1 and 10: 0 becomes 1, 25 becomes 10 and 3.9 becomes 3.
    // Without `turbulence` the amount stays 0.
    const Row rows[] = {
        {"bozo turbulence 0.5", 6, 0.5f, 2.0f, 0.5},
        {"bozo octaves 0", 1, 0.5f, 2.0f, 0.0},
        {"bozo octaves 25", 10, 0.5f, 2.0f, 0.0},
        {"bozo octaves 3.9 omega 0.7 lambda 3 turbulence <0.1, 0.2, 0.3>", 3, 0.7f, 3.0f, 0.1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        const Outcome outcome = Declare(std::string("#declare P = pigment { ") + row.body + " }",
                                        [&](const Parser& p)
                                        {
                                            const qel::ClassicTurbulence* t = Turbulence(patterntest::Pigment(p, "P"));
                                            // Must hold for bodies that name just `octaves` as
                                            // well, so any one of these keywords is enough to
                                            // create the warp.
                                            ASSERT_NE(t, nullptr);
                                            EXPECT_EQ(t->octaves, row.octaves);
                                            EXPECT_FLOAT_EQ(t->omega, row.omega);
                                            EXPECT_FLOAT_EQ(t->lambda, row.lambda);
                                            EXPECT_DOUBLE_EQ(t->turbulence.x(), row.turbulence);
                                            // One warp however many items change it.
                                            EXPECT_EQ(patterntest::Pigment(p, "P")->pattern->warps.size(), 1u);
                                        });
        EXPECT_TRUE(outcome.ok) << outcome.error;
    }
    // Marble applies its turbulence itself; bozo leaves it to the warps.
    Declare("#declare M = pigment { marble turbulence 1 } #declare B = pigment { bozo turbulence 1 }",
            [](const Parser& p)
            {
                // Without this check the next line would follow a null pointer if marble had no
                // turbulence warp.
                ASSERT_NE(Turbulence(patterntest::Pigment(p, "M")), nullptr);
                // The mark decides who applies the turbulence. If marble and the warps both did,
                // the point would be disturbed twice.
                EXPECT_TRUE(Turbulence(patterntest::Pigment(p, "M"))->handledByPattern);
                EXPECT_FALSE(Turbulence(patterntest::Pigment(p, "B"))->handledByPattern);
            });
}

// Follows what a copied pigment or normal keeps when a further pattern keyword is given in the new
// body, and then how the items particular to normals are stored.
TEST(PatternParser, CopiesAndNormalBodies)
{
    // All declarations stand in one scene because later ones build on earlier ones: C copies B, D
    // copies O and K copies A. A source has to stay above its copy, and G directly before H, since
    // their slots are compared.
    const Outcome outcome =
        Declare("#declare B = pigment { brick brick_size <1, 1, 1> mortar 0.1 }\n"
                "#declare C = pigment { B brick }\n"
                "#declare O = pigment { bozo }\n"
                "#declare D = pigment { O brick }\n"
                "#declare N = normal { bumps, 0.3 }\n"
                "#declare A = normal { accuracy 0.1 }\n"
                "#declare K = normal { A checker }\n"
                "#declare F = normal { facets size 0.3 coords 0.5 metric <1, 0, 0> }\n"
                "#declare E = normal { bumps bump_size 0.8 accuracy 0.05 }\n"
                "#declare G = pigment { function { x } } #declare H = pigment { function { y } }",
                [](const Parser& p)
                {
                    // C copies a brick and then names brick again. A fresh brick would have an x
                    // size of 8 and mortar 0.5, so 1 and 0.1 show that the second keyword did not
                    // start over.
                    const qel::BrickPattern* c = PatternOf<qel::BrickPattern>(patterntest::Pigment(p, "C"));
                    ASSERT_NE(c, nullptr);
                    EXPECT_DOUBLE_EQ(c->brickSize.x(), 1.0); // a copied brick keeps its size and mortar
                    EXPECT_FLOAT_EQ(c->mortar, 0.1f);
                    const qel::BrickPattern* d = PatternOf<qel::BrickPattern>(patterntest::Pigment(p, "D"));
                    ASSERT_NE(d, nullptr);
                    // D copies a bozo, which has no brick size to hand on, so the brick begins
                    // with its default of 8.
                    EXPECT_DOUBLE_EQ(d->brickSize.x(), 8.0);

                    EXPECT_EQ(patterntest::Normal(p, "N")->Type, qel::BUMPS_PATTERN);
                    // The number after the comma goes into Amount, the same field that bump_size
                    // sets in E further down.
                    EXPECT_FLOAT_EQ(patterntest::Normal(p, "N")->Amount, 0.3f);
                    EXPECT_FLOAT_EQ(patterntest::Normal(p, "A")->Delta, 0.1f);
                    // K is copied from A, whose accuracy is 0.1; without the reset that value
                    // would still be here.
                    EXPECT_FLOAT_EQ(patterntest::Normal(p, "K")->Delta, 0.02f); // list patterns reset the accuracy
                    const qel::Tnormal_Struct* f = patterntest::Normal(p, "F");
                    // An ASSERT, since the cast below is followed without a check and relies on
                    // this type.
                    ASSERT_EQ(f->Type, qel::FACETS_PATTERN);
                    const qel::FacetsPattern* facets = dynamic_cast<const qel::FacetsPattern*>(f->pattern.get());
                    EXPECT_DOUBLE_EQ(facets->facetsSize, 0.3);
                    EXPECT_DOUBLE_EQ(facets->facetsCoords, 0.5);
                    // As with crackle, the first component of the vector is kept: <1, 0, 0> gives
                    // 1.
                    EXPECT_DOUBLE_EQ(facets->facetsMetric, 1.0);
                    EXPECT_FLOAT_EQ(patterntest::Normal(p, "E")->Amount, 0.8f);
                    EXPECT_FLOAT_EQ(patterntest::Normal(p, "E")->Delta, 0.05f);

                    // Function patterns get consecutive context slots.
                    const qel::FunctionPattern* g = PatternOf<qel::FunctionPattern>(patterntest::Pigment(p, "G"));
                    const qel::FunctionPattern* h = PatternOf<qel::FunctionPattern>(patterntest::Pigment(p, "H"));
                    // Both pointers are needed for the comparison below, so one check covers them
                    // together.
                    ASSERT_TRUE(g != nullptr && h != nullptr);
                    // The difference is tested and not the numbers, so the test does not depend on
                    // where the slots begin. Two patterns with the same slot would share one
                    // context.
                    EXPECT_EQ(h->contextSlot, g->contextSlot + 1);
                    EXPECT_NE(g->function, nullptr);
                });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

// Goes one step further than the stored fields: it evaluates the parsed patterns at chosen points,
// so an error in the order or direction of a transformation shows up in a value.
TEST(PatternParser, ParsedPatternsGiveTheirValues)
{
    // A point in scene space and the value the pattern must have there.
    struct Probe
    {
        double x, y, z;
        double value;
    };
    struct Row
    {
        const char* body;
        std::vector<Probe> probes;
    };
    // The rows can be worked out by hand. A translation is undone before the look-up: 0.75 - 0.5 =
    // 0.25. Frequency multiplies and phase adds: 0.25 * 2 = 0.5 and 0.25 + 0.5 = 0.75. Spherical
    // falls from 1 at the centre to 0 at distance 1 and stays 0 beyond, so 0.5 gives 0.5 and 2
    // gives 0. Checker changes between 0 and 1 from one unit cell to the next.
    const Row rows[] = {
        {"gradient x", {{0.25, 0, 0, 0.25}, {0.75, 5, 5, 0.75}}},
        // Scaled by 2: 0.5 in scene space is 0.25 in pattern space.
        {"gradient x scale 2", {{0.5, 0, 0, 0.25}}},
        {"gradient y translate <0, 0.5, 0>", {{0, 0.75, 0, 0.25}}},
        {"checker", {{0.5, 0.5, 0.5, 0.0}, {1.5, 0.5, 0.5, 1.0}}},
        // Unrotated the cells around the origin read 1 at x 1 and 0 at x 0;
        // rotated about z they are the cells at y -2 and y -1.
        {"checker rotate <0, 0, 90>", {{1.5, 0.5, 0.5, 0.0}, {0.5, 0.5, 0.5, 1.0}}},
        {"spherical", {{0, 0, 0, 1.0}, {0.5, 0, 0, 0.5}, {2, 0, 0, 0.0}}},
        {"gradient x frequency 2", {{0.25, 0, 0, 0.5}}},
        {"gradient x phase 0.5", {{0.25, 0, 0, 0.75}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        const Outcome outcome =
            Declare(std::string("#declare P = pigment { ") + row.body + " }",
                    [&](const Parser& p)
                    {
                        const Pigment_Struct* pigment = patterntest::Pigment(p, "P");
                        // Leaves the callback when there is no pigment, before its pattern and
                        // warps are used below.
                        ASSERT_NE(pigment, nullptr);
                        for (const Probe& probe : row.probes)
                        {
                            qel::Vector3d point;
                            // Scale, translate and rotate are kept among the warps, and Evaluate
                            // expects a point that has already passed through them. Without this
                            // step the transformed rows would be evaluated at the scene point:
                            // `gradient x scale 2` would give 0.5 instead of 0.25.
                            qel::Warp_Point(point, qel::Vector3d(probe.x, probe.y, probe.z), pigment->pattern->warps);
                            // The last three arguments are null, so a new row must use a pattern
                            // that works from the point alone. The tolerance allows for rounding,
                            // for instance in the rotation.
                            EXPECT_NEAR(pigment->pattern->Evaluate(point, nullptr, nullptr, nullptr), probe.value, 1e-9)
                                << probe.x << " " << probe.y << " " << probe.z;
                        }
                    });
        EXPECT_TRUE(outcome.ok) << outcome.error;
    }
}

// Serves a small density file from memory and checks that the sizes, voxel width and name arrive
// in the pattern. The length is given with the byte strings because they hold zero bytes, at which
// a string made from a plain literal would end.
TEST(PatternParser, DensityFileIsReadThroughTheFileLookup)
{
    // 2 x 1 x 1 voxels of one byte: sizes big-endian, then the voxels.
    const std::string df3("\x00\x02\x00\x01\x00\x01\x10\xff", 8);
    // The name in the scene and the key in `files` must be the same, since the look-up compares
    // names.
    const Outcome outcome = Declare(
        "#declare P = pigment { density_file df3 \"cloud.df3\" interpolate 1 }",
        [](const Parser& p)
        {
            const qel::DensityFilePattern* d = PatternOf<qel::DensityFilePattern>(patterntest::Pigment(p, "P"));
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(patterntest::Pigment(p, "P")->Type, qel::DENSITY_FILE_PATTERN);
            ASSERT_NE(d->densityFile, nullptr);
            // Set by `interpolate 1`, which is given after the file and so has to reach the
            // density file already attached to the pattern.
            EXPECT_EQ(d->densityFile->interpolation, 1);
            EXPECT_EQ(d->densityFile->data->name, "cloud.df3");
            // The bytes 00 02 read big-endian give 2; in the other order they would give 512.
            EXPECT_EQ(d->densityFile->data->sizeX, 2u);
            // The width is not stored in the file but follows from its length: 8 bytes less 6 for
            // the sizes leave 2, and 2 bytes for 2 * 1 * 1 voxels make 1 each.
            EXPECT_EQ(d->densityFile->data->bytesPerVoxel, 1);
        },
        [&](parsertest::MemorySceneData& data) { data.files[u"cloud.df3"] = df3; });
    EXPECT_TRUE(outcome.ok) << outcome.error;

    // A file of a length that fits no voxel width is reported at the scene.
    const Outcome bad = Declare("#declare P = pigment { density_file df3 \"bad.df3\" }", {},
                                [](parsertest::MemorySceneData& data)
                                { data.files[u"bad.df3"] = std::string("\x00\x02\x00\x02\x00\x02\x01", 7); });
    // The sizes call for 2 * 2 * 2 = 8 voxels, but 7 - 6 = 1 byte follows them, which is less than
    // one byte per voxel.
    EXPECT_FALSE(bad.ok);
    // Searches for part of the text, so the rest of the message is left open; the error itself is
    // printed on failure.
    EXPECT_NE(bad.error.find("Invalid density file size"), std::string::npos) << bad.error;
}

// A density sits within the media of an object's interior, so these bodies need a complete scene
// and go through ParseScene instead of Declare.
TEST(PatternParser, DensityBodiesTakeDensityMapsOnly)
{
    // Puts a density body into a scene that is otherwise valid, so an error can be traced to the
    // body alone.
    auto scene = [](const std::string& density)
    {
        return "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n"
               "sphere { 0, 1 pigment { rgbt 1 } hollow interior { media { emission 1 density { " +
               density + " } } } }\nlight_source { <1, 2, -3> rgb 1 }\n";
    };
    // The second entry holds a checker with two colours, which shows that a map entry may be a
    // whole density and not just a colour. It also proves that the scene around the body parses,
    // without which the refusals below would mean little.
    const parsertest::SceneOutcome accepted =
        parsertest::ParseScene(scene("bozo density_map { [0 rgb 0] [1 checker rgb 1, rgb 0.5] }"));
    EXPECT_TRUE(accepted.ok) << accepted.error;

    // Colours are allowed in a density, but quick_color, image_map and pigment_map stay with
    // pigments. blend_mode is refused inside a density_map, and checker takes no density_map, much
    // as it takes no color_map in a pigment.
    const ErrorRow rows[] = {
        {"bozo quick_color rgb 1", "Keyword 'quick_color' can only be used in a pigment statement."},
        {"image_map { png \"a.png\" }", "Keyword 'image_map' can only be used in a pigment statement."},
        {"bozo pigment_map { [0 rgb 1] }", "Keyword 'pigment_map' can only be used in a pigment statement."},
        {"bozo density_map { blend_mode 1 [0 rgb 1] }",
         "Keyword 'blend_mode' can only be used in a colour_map or pigment_map statement."},
        {"checker density_map { [0 rgb 1] }", "Keyword 'density_map' cannot be used with this density type."},
    };
    for (const ErrorRow& row : rows)
    {
        SCOPED_TRACE(row.scene);
        // Expect_Errors cannot be used, since it passes the row's text to Declare as it stands;
        // here the body has to be wrapped first. The two checks after it are the same as there.
        const parsertest::SceneOutcome outcome = parsertest::ParseScene(scene(row.scene));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, row.error);
    }
}
