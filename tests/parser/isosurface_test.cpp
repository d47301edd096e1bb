// The "isosurface" statement: the function block, its settings and their
// range warnings, the containers, and the errors of a malformed statement.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/isosurface.h"
#include "core/shape/object.h"
#include "parser/parsertesthelpers.h"

namespace
{

/// What one object statement gave; warnings found by a piece of their text.
struct Parsed : parsertest::ParsedObject
{
    qel::IsoSurface* Iso() const { return As<qel::IsoSurface>(); }
    // True if any warning contains the text, so a test may give just part of a message; the match
    // is case-sensitive.
    bool Warned(const std::string& text) const
    {
        for (const std::string& w : warnings)
            if (w.find(text) != std::string::npos)
                return true;
        return false;
    }
};

Parsed Parse_Shape(const std::string& text)
{
    // The braces initialise the ParsedObject base of Parsed. This works because Parsed is an
    // aggregate; giving it a constructor of its own would break this line.
    return {parsertest::Parse_Object_Statement(text)};
}

TEST(IsosurfaceStatement, DefaultsAndSettings)
{
    const Parsed plain = Parse_Shape("isosurface { function { x*x + y*y + z*z - 0.25 } }");
    ASSERT_TRUE(plain.ok) << plain.error;
    const qel::IsoSurface* iso = plain.Iso();
    ASSERT_NE(iso, nullptr);
    // The gradient is read through load(), as it is an atomic.
    EXPECT_DOUBLE_EQ(iso->max_gradient.load(), 1.1);
    EXPECT_DOUBLE_EQ(iso->accuracy, 0.001);
    EXPECT_EQ(iso->max_trace, 1);
    EXPECT_TRUE(iso->capped);
    EXPECT_FALSE(iso->evaluate);
    ASSERT_NE(iso->function, nullptr);

    // Sets each option away from its default. The comma between the evaluate numbers may be left
    // out, as between 2 and 3, and the box corners are deliberately mixed up.
    const Parsed full = Parse_Shape("isosurface { function { x } threshold 0.5 accuracy 0.01 max_gradient 3\n"
                                    "all_intersections evaluate 1, 2 3 open\n"
                                    "contained_by { box { <1,-2,3>, <-1,2,-3> } } }");
    ASSERT_TRUE(full.ok) << full.error;
    iso = full.Iso();
    ASSERT_NE(iso, nullptr);
    EXPECT_DOUBLE_EQ(iso->threshold, 0.5);
    EXPECT_DOUBLE_EQ(iso->accuracy, 0.01);
    EXPECT_DOUBLE_EQ(iso->max_gradient.load(), 3.0);
    // The keyword all_intersections stands for the largest trace count, 10.
    EXPECT_EQ(iso->max_trace, 10);
    EXPECT_TRUE(iso->evaluate);
    EXPECT_DOUBLE_EQ(iso->evaluate_params[2], 3.0);
    EXPECT_FALSE(iso->capped);
    const auto* box = dynamic_cast<const qel::ContainedByBox*>(iso->container.get());
    ASSERT_NE(box, nullptr);
    // The corners are sorted axis by axis: <1,-2,3> and <-1,2,-3> become <-1,-2,-3> and <1,2,3>.
    // The bounding box is then 3 - (-3) = 6 deep in z.
    EXPECT_DOUBLE_EQ(box->corner1[0], -1.0);
    EXPECT_DOUBLE_EQ(box->corner1[2], -3.0);
    EXPECT_DOUBLE_EQ(box->corner2[1], 2.0);
    EXPECT_FLOAT_EQ(iso->BBox.Size[2], 6.0f);

    const Parsed sphere =
        Parse_Shape("isosurface { function { x } contained_by { sphere { <1,0,0>, 2 } } max_trace 4 }");
    ASSERT_TRUE(sphere.ok) << sphere.error;
    ASSERT_NE(dynamic_cast<const qel::ContainedBySphere*>(sphere.Iso()->container.get()), nullptr);
    // The bounds come from the container sphere: centre 1 less radius 2 gives -1.
    EXPECT_FLOAT_EQ(sphere.Iso()->BBox.Lower[0], -1.0f);
    EXPECT_EQ(sphere.Iso()->max_trace, 4);
}

TEST(IsosurfaceStatement, OutOfRangeSettingsWarnAndFallBack)
{
    struct Case
    {
        const char* items;
        // Null means that the parse must give no warnings at all.
        const char* warning;
    };
    const Case cases[] = {
        {"accuracy 0", "Isosurface 'accuracy' is not positive. Using 0.001 (default)."},
        {"max_gradient -1", "Isosurface 'max_gradient' is not positive. Using 1.1 (default)."},
        {"max_trace 11", "Isosurface 'max_trace' exceeds maximum of 10. Using maximum."},
        {"max_trace 0", "Isosurface 'max_trace' is not positive. Using 1 (default)."},
        // Truncated to 16 bits: 65537 becomes 1, no warning.
        {"max_trace 65537", nullptr},
    };
    for (const Case& c : cases)
    {
        const Parsed parsed = Parse_Shape(std::string("isosurface { function { x } ") + c.items + " }");
        // A bad setting is no error: the statement must still parse, and the object must hold a
        // usable value.
        ASSERT_TRUE(parsed.ok) << c.items << ": " << parsed.error;
        const qel::IsoSurface* iso = parsed.Iso();
        // These ranges must hold for every case, whichever setting was bad. For max_trace, 11 is
        // brought down to 10 and 0 is brought up to 1.
        EXPECT_GT(iso->accuracy, 0.0);
        EXPECT_GT(iso->max_gradient.load(), 0.0);
        EXPECT_GE(iso->max_trace, 1);
        EXPECT_LE(iso->max_trace, 10);
        if (c.warning != nullptr)
            EXPECT_TRUE(parsed.Warned(c.warning)) << c.items;
        else
            EXPECT_TRUE(parsed.warnings.empty()) << c.items;
    }
}

TEST(IsosurfaceStatement, MalformedStatementsFailAtTheirLine)
{
    // The function block has to come first, so a setting in its place is reported as a missing
    // function.
    const Parsed noFunction = Parse_Shape("isosurface {\n threshold 1 }");
    EXPECT_FALSE(noFunction.ok);
    EXPECT_NE(noFunction.error.find("function"), std::string::npos) << noFunction.error;
    EXPECT_EQ(noFunction.errorLine, 2);

    // The box has one corner where two are needed.
    const Parsed badBox = Parse_Shape("isosurface { function { x }\ncontained_by { box { <0,0,0> } } }");
    EXPECT_FALSE(badBox.ok);
    EXPECT_EQ(badBox.errorLine, 2);
}

} // namespace
