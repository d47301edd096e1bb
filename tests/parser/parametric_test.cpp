// The "parametric" statement: its defaults, the function forms (blocks and
// bare expressions), the (u, v) range, the precompute item, the container,
// the range warnings and the errors of a malformed statement; a parsed
// surface is hit where its functions put it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"
#include "core/shape/parametric.h"
#include "parser/parsertesthelpers.h"

namespace
{

/// One parsed statement (its harness, and so the scene's function machine,
/// lives as long as the result).
struct Parsed : parsertest::ParsedObject
{
    qel::Parametric* Surface() const { return As<qel::Parametric>(); }
};

Parsed Parse_Shape(const std::string& text)
{
    // The braces fill the base class directly: Parsed declares no constructor, so it is an
    // aggregate and its one base takes the parse result. Adding a constructor to Parsed would stop
    // this line from compiling as it is.
    return {parsertest::Parse_Object_Statement(text)};
}

// Evaluates one of the surface's functions at a single (u, v) point, with a fresh context for the
// call that is freed on return. The context is made without thread data (null), so the helper
// suits plain arithmetic functions like those used here.
double Evaluate(const std::unique_ptr<qel::GenericScalarFunction>& function, double u, double v)
{
    std::unique_ptr<qel::GenericFunctionContext> context(function->NewContext(nullptr));
    return qel::Evaluate_Function_UV(function.get(), context.get(), qel::Vector2d(u, v));
}

TEST(ParametricStatement, DefaultsAndOrderedRange)
{
    // The corners are written in reverse, <1,1> before <0,0>, so that the checks below show them
    // sorted per axis into a minimum of 0 and a maximum of 1. No comma separates the last function
    // from the range.
    const Parsed parsed = Parse_Shape("parametric { function { u }, function { v }, function { 0 } <1,1>, <0,0> }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const qel::Parametric* surface = parsed.Surface();
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(surface->HasType(qel::PatchObjectType));
    EXPECT_DOUBLE_EQ(surface->u_min, 0.0);
    EXPECT_DOUBLE_EQ(surface->u_max, 1.0);
    EXPECT_DOUBLE_EQ(surface->v_min, 0.0);
    EXPECT_DOUBLE_EQ(surface->v_max, 1.0);
    EXPECT_DOUBLE_EQ(surface->accuracy, 0.001);
    EXPECT_DOUBLE_EQ(surface->max_gradient, 1.0);
    EXPECT_EQ(surface->precomputed, nullptr);
    // A statement without contained_by still gets a container, a box from -1 to 1. The bounding
    // box follows from it: its size along y is 1 - (-1) = 2.
    const auto* box = dynamic_cast<const qel::ContainedByBox*>(surface->container.get());
    ASSERT_NE(box, nullptr);
    EXPECT_DOUBLE_EQ(box->corner1[0], -1.0);
    EXPECT_DOUBLE_EQ(box->corner2[2], 1.0);
    EXPECT_FLOAT_EQ(surface->BBox.Size[1], 2.0f);
    // Swapped corners are put in order silently, without a warning.
    EXPECT_TRUE(parsed.warnings.empty());

    EXPECT_DOUBLE_EQ(Evaluate(surface->functions[0], 0.25, 0.75), 0.25);
    EXPECT_DOUBLE_EQ(Evaluate(surface->functions[1], 0.25, 0.75), 0.75);
}

TEST(ParametricStatement, BareExpressionsAndFunctionCalls)
{
    // F is declared with the parameters a and b, so the call F(u, v) tests that the surface
    // parameters are passed by position. At (0.25, 0.5) the three functions give 0.25 * 2 = 0.5,
    // 0.25 * 0.5 = 0.125 and 0.5 - 0.25 = 0.25.
    const Parsed parsed = Parse_Shape("#declare F = function(a, b) { a * b }\n"
                                      "parametric { u * 2, F(u, v), function { v - u } <0,0>, <1,1> }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    qel::Parametric* surface = parsed.Surface();
    ASSERT_NE(surface, nullptr);
    EXPECT_DOUBLE_EQ(Evaluate(surface->functions[0], 0.25, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(Evaluate(surface->functions[1], 0.25, 0.5), 0.125);
    EXPECT_DOUBLE_EQ(Evaluate(surface->functions[2], 0.25, 0.5), 0.25);
}

TEST(ParametricStatement, SettingsPrecomputeAndContainer)
{
    struct Case
    {
        const char* items;
        int flags; ///< -1: nothing precomputed
        int depth;
    };
    // The expected flags are a sum with x as 1, y as 2 and z as 4, so "x, z" gives 5. Commas
    // between the items are optional. A depth with no axis after it is accepted but precomputes
    // nothing.
    const Case cases[] = {
        {"precompute 10 x, z", 5, 10},
        {"precompute 3, x, y, z", 7, 3},
        {"precompute 4 y", 2, 4},
        {"precompute 10", -1, 0},
    };
    for (const Case& c : cases)
    {
        const Parsed parsed = Parse_Shape(std::string("parametric { function { u }, function { v }, function { 0 }\n"
                                                      "<0,0>, <1,1> ") +
                                          c.items + " }");
        ASSERT_TRUE(parsed.ok) << c.items << ": " << parsed.error;
        const qel::Parametric* surface = parsed.Surface();
        ASSERT_NE(surface, nullptr) << c.items;
        if (c.flags < 0)
        {
            EXPECT_EQ(surface->precomputed, nullptr) << c.items;
            // Leaves the case here, since the checks below read through the pointer that was just
            // expected to be null.
            continue;
        }
        ASSERT_NE(surface->precomputed, nullptr) << c.items;
        EXPECT_EQ(surface->precomputed->flags, c.flags) << c.items;
        EXPECT_EQ(surface->precomputed->depth, c.depth) << c.items;
        // The leaves start at two to the power of depth - 1, which is 512 for depth 10 and 4 for
        // depth 3.
        EXPECT_EQ(surface->precompute_leaf_start, 1 << (c.depth - 1)) << c.items;
    }

    const Parsed full = Parse_Shape("parametric { function { u }, function { v }, function { 0 } <0,0>, <1,1>\n"
                                    "accuracy 0.01 max_gradient 2.5\n"
                                    "contained_by { sphere { <1,2,3>, 2 } } }");
    ASSERT_TRUE(full.ok) << full.error;
    const qel::Parametric* surface = full.Surface();
    EXPECT_DOUBLE_EQ(surface->accuracy, 0.01);
    EXPECT_DOUBLE_EQ(surface->max_gradient, 2.5);
    ASSERT_NE(dynamic_cast<const qel::ContainedBySphere*>(surface->container.get()), nullptr);
    // The bounds are those of the containing sphere, centre minus radius: 1 - 2 = -1, 2 - 2 = 0
    // and 3 - 2 = 1, with a size of twice the radius, 4.
    EXPECT_FLOAT_EQ(surface->BBox.Lower[0], -1.0f);
    EXPECT_FLOAT_EQ(surface->BBox.Lower[1], 0.0f);
    EXPECT_FLOAT_EQ(surface->BBox.Lower[2], 1.0f);
    EXPECT_FLOAT_EQ(surface->BBox.Size[0], 4.0f);
}

TEST(ParametricStatement, ParsedSurfaceIsHitWhereItsFunctionsPutIt)
{
    // Before the translation the surface is the plane z = 0.25, which lies inside the default
    // container. Moved by 1 along z it stands at 1.25, so the ray from z = -3 meets it at depth
    // 1.25 + 3 = 4.25.
    const Parsed parsed = Parse_Shape("parametric { function { u }, function { v }, function { 0.25 }\n"
                                      "<-1,-1>, <1,1> precompute 6 x y z translate <0,0,1> }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const qel::Parametric* surface = parsed.Surface();
    ASSERT_NE(surface, nullptr);
    qel::TraceThreadData thread(nullptr);
    const qel::Ray ray(nullptr, qel::Vector3d(0.2, 0.3, -3), qel::Vector3d(0, 0, 1), qel::Ray::OtherRay);
    qel::IntersectionStack stack;
    ASSERT_TRUE(surface->All_Intersections(ray, stack, &thread));
    ASSERT_EQ(stack.size(), 1u);
    qel::Intersection hit = stack[0];
    // The hit is found by approximation, so the tolerance is five times the default accuracy of
    // 0.001.
    EXPECT_NEAR(hit.Depth, 4.25, 5e-3);
    qel::Vector3d normal;
    surface->Normal(normal, &hit, &thread);
    // The u direction crossed with the v direction gives +z. That is also the ray's own direction,
    // so the normal is not turned towards the ray's origin.
    EXPECT_NEAR(normal[2], 1.0, 1e-9);
}

TEST(ParametricStatement, NonPositiveSettingsWarnAndFallBack)
{
    struct Case
    {
        const char* items;
        const char* warning;
    };
    const Case cases[] = {
        {"accuracy 0", "Parametric 'accuracy' is not positive. Using 0.001 (default)."},
        {"accuracy -1", "Parametric 'accuracy' is not positive. Using 0.001 (default)."},
        {"max_gradient 0", "Parametric 'max_gradient' is not positive. Using 1.0 (default)."},
    };
    for (const Case& c : cases)
    {
        const Parsed parsed = Parse_Shape(std::string("parametric { u, v, 0, <0,0>, <1,1> ") + c.items + " }");
        ASSERT_TRUE(parsed.ok) << c.items << ": " << parsed.error;
        EXPECT_DOUBLE_EQ(parsed.Surface()->accuracy, 0.001) << c.items;
        // Both settings are compared in each case, so a bad value for one must also leave the
        // other at its default.
        EXPECT_DOUBLE_EQ(parsed.Surface()->max_gradient, 1.0) << c.items;
        ASSERT_EQ(parsed.warnings.size(), 1u) << c.items;
        EXPECT_EQ(parsed.warnings[0], c.warning);
    }
}

TEST(ParametricStatement, MalformedStatementsFailAtTheirLine)
{
    struct Case
    {
        const char* text;
        const char* error; ///< part of the error text; null: any
        std::int64_t line;
    };
    const Case cases[] = {
        {"parametric { u, v, 0, <0,0>, <1,1>\nprecompute 0 x }", "Precompute: invalid depth", 2},
        {"parametric { u, v, 0, <0,0>, <1,1>\nprecompute 21 y }", "Precompute: invalid depth", 2},
        {"parametric { u, v, 0\n}", nullptr, 2},
        // Axis keywords only count in their place.
        {"parametric { u, v, 0, <0,0>, <1,1> precompute 2 z\nx }", "'x'", 2},
        {"parametric { function { u }, function { v }\n function { 0 <0,0>, <1,1> }", nullptr, 2},
        {"parametric { function { u }, function { v }, function { 0 } <0,0>, <1,1>\n"
         "contained_by { box { <0,0,0> } } }",
         nullptr, 2},
    };
    for (const Case& c : cases)
    {
        const Parsed parsed = Parse_Shape(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        if (c.error != nullptr)
        {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.text << ": " << parsed.error;
        }
        // Also checked for the rows without an expected text, where the line is what ties the
        // failure to the intended spot.
        EXPECT_EQ(parsed.errorLine, c.line) << c.text << ": " << parsed.error;
    }
}

} // namespace
