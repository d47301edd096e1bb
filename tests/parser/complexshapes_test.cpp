// The complex shape statements: the point-count and point-order checks of
// the swept shapes, prism outline closing, blob components and their
// modifiers, the bicubic patch's keyword and old forms, height field
// corners and water level, Julia fractal keywords and slices, the ovus and
// its sphere substitute, and the per-thread buffer sizes these raise.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/shape/bezier.h"
#include "core/shape/blob.h"
#include "core/shape/fractal.h"
#include "core/shape/heightfield.h"
#include "core/shape/lathe.h"
#include "core/shape/object.h"
#include "core/shape/ovus.h"
#include "core/shape/prism.h"
#include "core/shape/sor.h"
#include "core/shape/sphere.h"
#include "core/shape/spheresweep.h"
#include "core/bounding/boundingcylinder.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "parser/parsertesthelpers.h"

namespace
{

/// What one object statement gave; warnings compared whole.
struct Parsed : parsertest::ParsedObject
{
    // The comparison is exact, so a changed word or full stop in a parser message makes this
    // false. It says nothing about further warnings, so tests that want none check that the list
    // is empty.
    bool Warned(const std::string& text) const
    {
        for (const std::string& w : warnings)
            if (w == text)
                return true;
        return false;
    }
};

Parsed Parse_Shape(const std::string& text)
{
    // The braces fill the base part of Parsed directly from the helper's result. This works only
    // while Parsed stays an aggregate; a constructor added to it would break this line.
    return {parsertest::Parse_Object_Statement(text)};
}

struct Case
{
    // The statement as a user would write it. Both pointers refer to string literals, so the table
    // owns no memory.
    const char* text;
    const char* error; ///< empty: the statement is accepted
};

// Runs a table of statements. A refusal is matched by a substring of the message, so a short entry
// such as "Expected" is enough. The checks are EXPECT, not ASSERT, so one bad row does not hide
// the rows after it, and each failure prints its statement.
void Expect_Cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        const Parsed parsed = Parse_Shape(c.text);
        // The error text is read here without a null check, so a row must give an empty string,
        // not a null pointer, for an accepted statement.
        if (*c.error == '\0')
        {
            EXPECT_TRUE(parsed.ok) << c.text << ": " << parsed.error;
            EXPECT_NE(parsed.object, nullptr) << c.text;
        }
        else
        {
            EXPECT_FALSE(parsed.ok) << c.text;
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.text << ": " << parsed.error;
        }
    }
}

/// "lathe" or "sor" with `count` points on a rising, widening curve.
std::string Many_Points(const char* keyword, int count)
{
    // No spline keyword is written, so a lathe built from this takes its default spline. The
    // radius stays positive and the height rises by one per point, which meets the order rule of
    // the sor too: 300 points run from <1.00, 0> to <3.99, 299>.
    std::string text = std::string(keyword) + " { " + std::to_string(count);
    for (int i = 0; i < count; ++i)
        text += ", <" + std::to_string(1.0 + 0.01 * i) + ", " + std::to_string(i) + ">";
    return text + " }";
}

} // namespace

// --------------------------------------------------------------------------
// Lathe, sor, prism, sphere sweep

TEST(SweptShapes, PointCountsAndOrderAreChecked)
{
    // Most pairs of rows sit on both sides of a limit. Six Bezier points leave a remainder of two
    // after one segment of four, while eight make two segments whose shared point <1,3> is written
    // twice. In the first sor row the second and third points both have height 1, so equal heights
    // are refused as well as falling ones. A lathe given fewer points than its count fails as a
    // syntax error, and a sphere sweep, unlike a lathe, needs a spline keyword.
    Expect_Cases({
        {"lathe { bezier_spline 6, <1,0>, <1,1>, <1,2>, <1,3>, <1,4>, <1,5> }",
         "Lathe with Bezier splines must have four points per segment."},
        {"lathe { bezier_spline 8, <1,0>, <2,1>, <2,2>, <1,3>, <1,3>, <2,4>, <2,5>, <1,6> }", ""},
        {"lathe { cubic_spline 3, <1,0>, <1,1>, <1,2> }", "Lathe with cubic splines must have at least four points."},
        {"lathe { cubic_spline 4, <1,0>, <1,1>, <1,2>, <1,3> }", ""},
        {"lathe { linear_spline 1, <1,0> }", "Lathe with linear splines must have at least two points."},
        {"lathe { quadratic_spline 2, <1,0>, <1,1> }", "Lathe with quadratic splines must have at least three points."},
        // The last spline keyword wins.
        {"lathe { cubic_spline linear_spline 2, <1,0>, <1,1> }", ""},
        // The first and last points only steer the ends: they may be negative.
        {"lathe { cubic_spline 4, <-1,0>, <1,1>, <1,2>, <-1,3> }", ""},
        {"lathe { 3, <1,0>, <-1,1>, <1,2> }", "Incorrect point in lathe."},
        {"lathe { 3, <1,0>, <1,1> }", "Expected"},
        {"sor { 5, <1,0>, <1,1>, <1,1>, <1,2>, <1,3> }", "Incorrect point in surface of revolution."},
        {"sor { 4, <1,0>, <-1,1>, <1,2>, <1,3> }", "Incorrect point in surface of revolution."},
        {"sor { 4, <1,0>, <1,1>, <1,2>, <-1,3> }", "Incorrect point in surface of revolution."},
        {"sor { 3, <1,0>, <1,1>, <1,2> }", "Surface of revolution must have at least four points."},
        // Only the second to the second-last point must rise.
        {"sor { 4, <1,5>, <1,1>, <1,2>, <1,0> }", ""},
        {"prism { linear_spline 0, 1, 2, <0,0>, <1,0> }", "Prism with linear splines must have at least three points."},
        {"prism { quadratic_spline 0, 1, 4, <0,0>, <1,0>, <1,1>, <0,0> }",
         "Prism with quadratic splines must have at least five points."},
        {"prism { cubic_spline 0, 1, 5, <0,0>, <1,0>, <1,1>, <0,1>, <0,0> }",
         "Prism with cubic splines must have at least six points."},
        {"prism { cubic_spline 0, 1, 6, <0,0>, <1,0>, <1,1>, <0,1>, <1,0>, <1,1> }", ""},
        {"prism { bezier_spline 0, 1, 6, <0,0>, <1,0>, <1,1>, <0,1>, <0,0>, <1,0> }",
         "Prism with Bezier splines must have four points per segment."},
        {"sphere_sweep { b_spline 3, <0,0,0>, 1, <1,0,0>, 1, <2,0,0>, 1 }",
         "Too few modeling spheres for interpolation type."},
        {"sphere_sweep { cubic_spline 3, <0,0,0>, 1, <1,0,0>, 1, <2,0,0>, 1 }",
         "Too few modeling spheres for interpolation type."},
        {"sphere_sweep { linear_spline 1, <0,0,0>, 1 }", "Too few modeling spheres for interpolation type."},
        {"sphere_sweep { linear_spline 2, <0,0,0>, 1, <1,0,0>, 0.5 }", ""},
        {"sphere_sweep { b_spline 4, <0,0,0>, 1, <1,0,0>, 1, <2,0,0>, 1, <3,0,0>, 1 }", ""},
        {"sphere_sweep { 2, <0,0,0>, 1, <1,0,0>, 1 }", "Invalid type of interpolation."},
    });
}

TEST(SweptShapes, ErrorsCarryTheLineOfTheBadPoint)
{
    const Parsed parsed = Parse_Shape("lathe { 3,\n<1,0>,\n<-1,1>,\n<1,2> }");
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.errorLine, 3);
}

TEST(SweptShapes, ShapesOfRevolutionRaiseTheSceneCylinderCount)
{
    // A lathe this small leaves the scene's count at 100, which shows the lower bound that larger
    // shapes have to pass.
    const Parsed small = Parse_Shape(Many_Points("lathe", 20));
    ASSERT_TRUE(small.ok) << small.error;
    EXPECT_EQ(small.scene->MaxLatheSegments, 100);

    // Both shapes report to the same scene field, so both must be able to raise it.
    for (const char* keyword : {"lathe", "sor"})
    {
        const Parsed big = Parse_Shape(Many_Points(keyword, 300));
        ASSERT_TRUE(big.ok) << keyword << ": " << big.error;
        // A borrowed pointer into the shape's spline. It is valid only while the parsed result of
        // this pass of the loop lives.
        const qel::BCyl* cylinders = nullptr;
        if (const qel::Lathe* lathe = big.As<qel::Lathe>())
            cylinders = lathe->spline->Cylinders.get();
        else if (const qel::Sor* sor = big.As<qel::Sor>())
            cylinders = sor->spline->Cylinders.get();
        ASSERT_NE(cylinders, nullptr) << keyword;
        // This must hold for the next check to mean anything: with 100 cylinders or fewer the
        // scene value would rest on its lower bound, not on the shape.
        EXPECT_GT(cylinders->CylinderCount, 100) << keyword;
        EXPECT_EQ(big.scene->MaxLatheSegments, cylinders->CylinderCount) << keyword;
    }
}

TEST(SweptShapes, SorOpenClearsClosedAndIdentifierCopiesAreModified)
{
    const Parsed sor = Parse_Shape("sor { 4, <1,0>, <1,1>, <1,2>, <1,3> open }");
    ASSERT_TRUE(sor.ok) << sor.error;
    EXPECT_EQ(sor.object->Flags & qel::ClosedFlag, 0u);

    // Inside the second lathe the identifier stands in place of the point list, and modifiers may
    // follow it. The flag is checked on the resulting object; the declared one is not looked at.
    const Parsed copy = Parse_Shape("#declare L = lathe { 2, <1,0>, <1,1> }\nlathe { L no_shadow }");
    ASSERT_TRUE(copy.ok) << copy.error;
    ASSERT_NE(copy.As<qel::Lathe>(), nullptr);
    EXPECT_NE(copy.object->Flags & qel::NoShadowFlag, 0u);
}

TEST(SweptShapes, PrismOutlinesAreClosedOrMarked)
{
    // A linear square without its first point again gets it appended.
    const Parsed square = Parse_Shape("prism { 1, 0, 4, <0,0>, <1,0>, <1,1>, <0,1> }");
    ASSERT_TRUE(square.ok) << square.error;
    EXPECT_TRUE(square.Warned("Linear prism not closed. Closing it."));
    const qel::Prism* p = square.As<qel::Prism>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->number, 4); // four segments from five points
    // An outline that the parser could close itself does not count as degenerate, although it was
    // warned about.
    EXPECT_EQ(p->Flags & qel::DegenerateFlag, 0u);
    // The heights are put in order.
    EXPECT_EQ(p->height1, 0.0);
    // The statement gives 1 and then 0, so the two heights have been swapped.
    EXPECT_EQ(p->height2, 1.0);

    // Repeating <0,0> ends the first outline, and <2,2> starts the next. The jump between them is
    // not a segment, so ten points less one for each outline leave eight segments.
    const Parsed twoSquares = Parse_Shape("prism { linear_spline 0, 1, 10, <0,0>, <1,0>, <1,1>, <0,1>, <0,0>, "
                                          "<2,2>, <3,2>, <3,3>, <2,3>, <2,2> }");
    ASSERT_TRUE(twoSquares.ok) << twoSquares.error;
    EXPECT_TRUE(twoSquares.warnings.empty());
    EXPECT_EQ(twoSquares.As<qel::Prism>()->number, 8);

    // A quadratic outline that does not repeat its second point is marked
    // and warned about; the prism's set-up then refuses its last segment.
    const Parsed quadratic = Parse_Shape("prism { quadratic_spline 0, 1, 5, <0,0>, <1,0>, <1,1>, <0,1>, <0,2> }");
    // The second point is <1,0> and the last is <0,2>, so the outline is open. The warning is kept
    // although the statement then fails, which is why no ASSERT on success comes first.
    EXPECT_TRUE(quadratic.Warned("Prism not closed. Ignoring it."));
    EXPECT_FALSE(quadratic.ok);
    EXPECT_EQ(quadratic.error, "Too few points in prism.");

    // Here the last point repeats the second, <1,0>, not the first, because the first point of a
    // quadratic spline only steers the curve. The outline therefore counts as closed.
    const Parsed closedQuadratic =
        Parse_Shape("prism { quadratic_spline 0, 1, 5, <0,0>, <1,0>, <1,1>, <0,1>, <1,0> open }");
    ASSERT_TRUE(closedQuadratic.ok) << closedQuadratic.error;
    EXPECT_TRUE(closedQuadratic.warnings.empty());
    // One mask tests two things: the outline is not marked degenerate, and the open keyword has
    // cleared the closed flag.
    EXPECT_EQ(closedQuadratic.object->Flags & (qel::DegenerateFlag | qel::ClosedFlag), 0u);

    // Bezier segments must join end to start, or close their sub-outline.
    const Parsed bezier = Parse_Shape("prism { bezier_spline 0, 1, 8, <0,0>, <1,0>, <1,1>, <1,1>, "
                                      "<1,1>, <0,1>, <0,1>, <0,0> }");
    ASSERT_TRUE(bezier.ok) << bezier.error;
    EXPECT_TRUE(bezier.warnings.empty());
    // The first segment ends at <1,1>, but the second begins at <2,2>. The first segment does not
    // return to its own start <0,0> either, so neither way of closing applies.
    const Parsed gap = Parse_Shape("prism { bezier_spline 0, 1, 8, <0,0>, <1,0>, <1,1>, <1,1>, "
                                   "<2,2>, <0,1>, <0,1>, <0,0> }");
    // Unlike the open quadratic outline, this one is still accepted. The fault shows only in the
    // warning and the degenerate flag.
    ASSERT_TRUE(gap.ok) << gap.error;
    EXPECT_TRUE(gap.Warned("Prism not closed. Ignoring it."));
    EXPECT_NE(gap.object->Flags & qel::DegenerateFlag, 0u);
}

TEST(SweptShapes, SphereSweepStoresItsSpheresAndTolerance)
{
    // The separators are mixed on purpose: a comma after the spline keyword, commas between some
    // values and only blanks between others. All of these must be read alike.
    const Parsed parsed = Parse_Shape("sphere_sweep { linear_spline, 3, <0,0,0>, 1, <1,0,0>, 0.5 <2,0,0> 0.25 "
                                      "tolerance 0.01 }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const qel::SphereSweep* sweep = parsed.As<qel::SphereSweep>();
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->SplineKind, qel::SphereSweep::LinearSpline);
    // This has to be an ASSERT, since the lines below index the list and would read past its end
    // if spheres were missing.
    ASSERT_EQ(sweep->ControlSpheres.size(), 3u);
    EXPECT_EQ(sweep->ControlSpheres[2].Centre[0], 2.0);
    EXPECT_EQ(sweep->ControlSpheres[1].Radius, 0.5);
    EXPECT_EQ(sweep->HitTolerance, 0.01);
    // A linear sweep has one segment between each pair of neighbours, so three spheres give two.
    EXPECT_EQ(sweep->SweepSegmentCount, 2);
}

// --------------------------------------------------------------------------
// Blob

TEST(BlobStatement, ComponentsBuildElements)
{
    const Parsed one = Parse_Shape("blob { threshold 0.5 sphere { <0,0,0>, 1, strength 2 } }");
    ASSERT_TRUE(one.ok) << one.error;
    const qel::Blob* blob = one.As<qel::Blob>();
    ASSERT_NE(blob, nullptr);
    ASSERT_NE(blob->ElementSet, nullptr);
    ASSERT_EQ(blob->ElementSet->Elements.size(), 1u);
    EXPECT_EQ(blob->ElementSet->Elements[0].Kind, qel::BlobSphereElement);

    // A cylinder is three elements; the braceless form is a sphere.
    const Parsed mixed =
        Parse_Shape("blob { cylinder { <0,0,0>, <0,2,0>, 0.5, 1 } component 1, 0.5, <3,0,0> sphere { 0, 1 1 } }");
    ASSERT_TRUE(mixed.ok) << mixed.error;
    // Three elements from the cylinder, one from the braceless component and one from the sphere.
    EXPECT_EQ(mixed.As<qel::Blob>()->ElementSet->Elements.size(), 5u);
}

TEST(BlobStatement, BadComponentsAreRefused)
{
    // The cylinder's two ends are the same point, so it has no axis. In the last row sturm is not
    // accepted inside a component, so the parser asks for the closing brace instead.
    Expect_Cases({
        {"blob { threshold 0.5 }", "Need at least one component in a blob."},
        {"blob { cylinder { <1,1,1>, <1,1,1>, 1, 1 } }", "Degenerate cylindrical component in blob."},
        {"blob { sphere { 0, 1, 1 sturm } }", "}"},
    });
}

TEST(BlobStatement, ComponentModifiers)
{
    // A matrix makes a sphere component an ellipsoid; a textured component
    // gives its elements their own texture.
    const Parsed parsed = Parse_Shape("blob { sphere { 0, 1, 1 matrix <2,0,0, 0,1,0, 0,0,1, 0,0,0> "
                                      "pigment { rgb <1, 0, 0> } translate x } "
                                      "sphere { 0, 1, 1 texture { pigment { rgb 1 } } scale 2 } }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const qel::Blob* blob = parsed.As<qel::Blob>();
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(blob->ElementSet->Elements.size(), 2u);
    // Only the first sphere changes its shape, since its matrix stretches x by 2 and leaves y and
    // z alone. The uniform scale 2 of the second keeps it a sphere. Counting by kind makes the
    // check independent of the order of the elements.
    int ellipsoids = 0;
    for (const qel::BlobFieldElement& element : blob->ElementSet->Elements)
        if (element.Kind == qel::BlobEllipsoidElement)
            ++ellipsoids;
    EXPECT_EQ(ellipsoids, 1);
    // There is one texture slot per element here. The first component gives a bare pigment and the
    // second a full texture, and both must end up with a texture of their own.
    ASSERT_EQ(blob->ElementTextures.size(), 2u);
    EXPECT_NE(blob->ElementTextures[0], nullptr);
    EXPECT_NE(blob->ElementTextures[1], nullptr);
}

TEST(BlobStatement, LargeBlobRaisesTheSceneElementCount)
{
    std::string text = "blob {";
    // Each cylinder stands at its own x and is one unit tall, so none is degenerate. With three
    // elements for each, 400 cylinders give the 1200 expected below.
    for (int i = 0; i < 400; ++i)
        text += " cylinder { <" + std::to_string(i) + ",0,0>, <" + std::to_string(i) + ",1,0>, 0.5, 1 }";
    const Parsed parsed = Parse_Shape(text + " }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.scene->MaxBlobComponents, 1200);
    // The render threads make blob buffers only for a scene that has blobs.
    EXPECT_TRUE(parsed.scene->HasBlobs);
    // The opposite case: a scene with only a lathe must leave the flag unset.
    const Parsed lathe = Parse_Shape(Many_Points("lathe", 20));
    ASSERT_TRUE(lathe.ok) << lathe.error;
    EXPECT_FALSE(lathe.scene->HasBlobs);
}

// --------------------------------------------------------------------------
// Bicubic patch

namespace
{

// Sixteen points in four rows of four: x grows along a row and y from row to row. The four inner
// points are raised to z = 1, so the patch is not flat.
const char* const kPatchPoints = "<0,0,0>, <1,0,0>, <2,0,0>, <3,0,0>, <0,1,0>, <1,1,1>, <2,1,1>, <3,1,0>, "
                                 "<0,2,0>, <1,2,1>, <2,2,1>, <3,2,0>, <0,3,0>, <1,3,0>, <2,3,0>, <3,3,0>";

// Only a blank is put between the head and the points, so a head that wants a comma there must end
// with one, as the old form below does.
std::string Patch(const std::string& head)
{
    return "bicubic_patch { " + head + " " + kPatchPoints + " }";
}

} // namespace

TEST(BicubicPatchStatement, KeywordsTypesAndOldForm)
{
    const Parsed keywords = Parse_Shape(Patch("type 1 flatness 0.05 u_steps 4 v_steps 2 accuracy 0.001 "
                                              "uv_vectors <0,0> <2,0> <2,2> <0,2>"));
    ASSERT_TRUE(keywords.ok) << keywords.error;
    const qel::BicubicPatch* patch = keywords.As<qel::BicubicPatch>();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->PatchType, 1);
    EXPECT_EQ(patch->Flatness, 0.05);
    EXPECT_EQ(patch->USteps, 4);
    EXPECT_EQ(patch->VSteps, 2);
    EXPECT_EQ(patch->Accuracy, 0.001);
    // The third pair, <2,2>, belongs to index 2. Values above 1 are kept as written.
    EXPECT_EQ(patch->UVCorners[2][0], 2.0);
    // Row 1, column 2 is the seventh point, <2,1,1>, whose z is 1. The next line takes the last
    // point, <3,3,0>, whose y is 3.
    EXPECT_EQ(patch->ControlPoints[1][2][2], 1.0);
    EXPECT_EQ(patch->ControlPoints[3][3][1], 3.0);

    // A type that is too high is replaced by 1 with a warning, whereas a negative one is refused,
    // as the BadForms test shows.
    const Parsed clamped = Parse_Shape(Patch("type 3 flatness 0.1 u_steps 3 v_steps 3"));
    ASSERT_TRUE(clamped.ok) << clamped.error;
    EXPECT_EQ(clamped.As<qel::BicubicPatch>()->PatchType, 1);
    EXPECT_TRUE(clamped.Warned("Patch type no longer supported. Using type 1."));

    // The old form gives bare numbers. For type 0 there is no flatness among them: the two after
    // the type are the step counts, and the flatness takes its default of 0.1.
    const Parsed old = Parse_Shape(Patch("0, 3, 3,"));
    ASSERT_TRUE(old.ok) << old.error;
    EXPECT_EQ(old.As<qel::BicubicPatch>()->PatchType, 0);
    EXPECT_EQ(old.As<qel::BicubicPatch>()->Flatness, 0.1);
    EXPECT_EQ(old.As<qel::BicubicPatch>()->USteps, 3);
    EXPECT_TRUE(old.Warned("Should use keywords for bicubic parameters."));

    // For type 2 the flatness comes second, so the same position that held a step count for type 0
    // now holds 0.25. The commas may be left out.
    const Parsed oldFlat = Parse_Shape(Patch("2 0.25 3 2"));
    ASSERT_TRUE(oldFlat.ok) << oldFlat.error;
    EXPECT_EQ(oldFlat.As<qel::BicubicPatch>()->Flatness, 0.25);
    EXPECT_EQ(oldFlat.As<qel::BicubicPatch>()->VSteps, 2);
}

TEST(BicubicPatchStatement, BadForms)
{
    // The last row stops after two of the sixteen control points, so the parser still expects a
    // vector when it meets the brace.
    Expect_Cases({
        {"bicubic_patch { type -1 <0,0,0> }", "Undefined bicubic patch type."},
        // uv_vectors ends the keywords: "flatness" then stands where the
        // first control point belongs.
        {"bicubic_patch { type 1 uv_vectors <0,0> <1,0> <1,1> <0,1> flatness 0.1 <0,0,0> }", "flatness"},
        {"bicubic_patch { type 1 <0,0,0>, <1,0,0> }", "Expected"},
    });
}

// --------------------------------------------------------------------------
// Height field

TEST(HeightFieldStatement, CornersAndWaterLevel)
{
    const Parsed parsed = Parse_Shape("height_field { function 5, 5 { 0 } smooth water_level 0.5 }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const qel::HField* field = parsed.As<qel::HField>();
    ASSERT_NE(field, nullptr);
    EXPECT_NE(field->Flags & qel::SmoothNormalsFlag, 0u);
    // Five samples along a side enclose four cells, so the field runs from 0 to 4 in its own grid
    // units.
    EXPECT_EQ(field->UpperCorner[0], 4.0);
    EXPECT_EQ(field->UpperCorner[2], 4.0);
    // The water level, less the margin of the height range.
    EXPECT_NEAR(field->LowerCorner[1], 32768.0, 0.01);
    ASSERT_NE(field->ShapeTransform.get(), nullptr);
    // The transform brings the grid back to unit size: 4 cells times 0.25 is 1 along x, and 65536
    // height steps times 1/65536 is 1 along y. The water level of 0.5 is therefore stored as 0.5 *
    // 65536 = 32768.
    EXPECT_DOUBLE_EQ(field->ShapeTransform->matrix.m[0][0], 0.25);
    EXPECT_DOUBLE_EQ(field->ShapeTransform->matrix.m[1][1], 1.0 / 65536.0);

    // Scenes before 2.0 gave the level in 8-bit units.
    const Parsed old = Parse_Shape("#version 1.0;\nheight_field { function 5, 5 { 0 } water_level 0.5 }");
    ASSERT_TRUE(old.ok) << old.error;
    // With 256 steps instead of 65536, the same 0.5 becomes 128. The tolerance leaves room for the
    // small margin here as well.
    EXPECT_NEAR(old.As<qel::HField>()->LowerCorner[1], 128.0, 0.01);
}

TEST(HeightFieldStatement, MissingImageFileIsAnError)
{
    // Only the presence of a message is checked, not its wording. The test relies on there being
    // no file of that name where the parser looks.
    const Parsed parsed = Parse_Shape("height_field { png \"missing.png\" }");
    EXPECT_FALSE(parsed.ok);
    EXPECT_FALSE(parsed.error.empty());
}

// --------------------------------------------------------------------------
// Julia fractal

TEST(JuliaFractalStatement, KeywordsAndLimits)
{
    // Several values are out of range or not normalised on purpose, to show what the parser makes
    // of them: an iteration limit and a precision below 1, and a slice vector that is not of unit
    // length.
    const Parsed parsed = Parse_Shape("julia_fractal { <-0.08, 0.71, 0, 0> hypercomplex pwr(2, 0.5) "
                                      "max_iteration 0.5 precision 0.5 slice <0, 0, 3, 4>, 0.2 }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const qel::Fractal* fractal = parsed.As<qel::Fractal>();
    ASSERT_NE(fractal, nullptr);
    EXPECT_EQ(fractal->JuliaParameter[1], 0.71);
    EXPECT_EQ(fractal->Algebra, qel::Fractal::HypercomplexAlgebra);
    EXPECT_EQ(fractal->Function, qel::Fractal::PwrFunction);
    EXPECT_EQ(fractal->Exponent[1], 0.5);
    // The limit of 0.5 is raised to 1, so at least one iteration is made.
    EXPECT_EQ(fractal->IterationLimit, 1);
    // The precision is stored as a reciprocal, but one below 1 is first raised to 1. Without that,
    // 0.5 would be stored as 2.0.
    EXPECT_EQ(fractal->Precision, 1.0);
    // The slice vector is scaled to unit length: <0, 0, 3, 4> has length 5, which gives 0.6 and
    // 0.8. The distance is not divided along with it and stays 0.2.
    EXPECT_DOUBLE_EQ(fractal->Slice[2], 0.6);
    EXPECT_DOUBLE_EQ(fractal->Slice[3], 0.8);
    EXPECT_EQ(fractal->SliceDistance, 0.2);

    const Parsed functions = Parse_Shape("julia_fractal { <0,0,0,0> quaternion cube max_iteration 40.7 "
                                         "precision 20 }");
    ASSERT_TRUE(functions.ok) << functions.error;
    EXPECT_EQ(functions.As<qel::Fractal>()->Function, qel::Fractal::CubeFunction);
    // The fraction is cut off, not rounded; rounding 40.7 would give 41. The scene's maximum
    // further down takes the same whole number.
    EXPECT_EQ(functions.As<qel::Fractal>()->IterationLimit, 40);
    // In range, the stored value is the plain reciprocal, 1 / 20.
    EXPECT_DOUBLE_EQ(functions.As<qel::Fractal>()->Precision, 0.05);
    EXPECT_EQ(functions.scene->MaxFractalIterations, 40);

    const Parsed transcendental = Parse_Shape("julia_fractal { <0,0,0,0> hypercomplex atanh }");
    ASSERT_TRUE(transcendental.ok) << transcendental.error;
    // The function is compared with a plain number here, so renumbering the function constants
    // breaks this line.
    EXPECT_EQ(transcendental.As<qel::Fractal>()->Function, 13);
}

TEST(JuliaFractalStatement, BadSlicesAndFunctions)
{
    // A zero vector has no direction and cannot be brought to unit length. The second slice has a
    // length, but its fourth component, t, is zero, which is refused separately.
    Expect_Cases({
        {"julia_fractal { <0,0,0,0> slice <0,0,0,0>, 0 }", "Slice vector is zero."},
        {"julia_fractal { <0,0,0,0> slice <0,0,1,0>, 0 }", "Slice t component is zero."},
        {"julia_fractal { <0,0,0,0> hypercomplex floor }", "fractal keyword"},
    });
}

// --------------------------------------------------------------------------
// Ovus

TEST(OvusStatement, OvusOrSphere)
{
    const Parsed ovus = Parse_Shape("ovus { 1, 0.5 }");
    ASSERT_TRUE(ovus.ok) << ovus.error;
    const qel::Ovus* o = ovus.As<qel::Ovus>();
    ASSERT_NE(o, nullptr);
    // The connecting radius is twice the larger of the two radii, here 2 * 1; in the wide ovus
    // below it is 2 * 1.5.
    EXPECT_EQ(o->connecting_radius, 2.0);
    // e = 2T - B - T^2 / 2B
    EXPECT_DOUBLE_EQ(o->vertical_position, -0.125);
    // The connecting circle touches the bottom sphere from inside, so its centre lies 2 - 1 = 1
    // from the origin. With the height -0.125 known, the horizontal distance follows from
    // Pythagoras.
    EXPECT_DOUBLE_EQ(o->horizontal_position, std::sqrt(1.0 - 0.125 * 0.125));
    EXPECT_DOUBLE_EQ(o->bottom_vertical, 0.125);
    // The height where the connecting arc meets the top sphere, whose centre is at height 1. The
    // line from the arc's centre climbs 1.125 over a length of 2 - 0.5 = 1.5, and goes on for the
    // top radius 0.5, which gives 1.375.
    EXPECT_DOUBLE_EQ(o->top_vertical, 1.125 * 0.5 / 1.5 + 1.0);

    const Parsed wide = Parse_Shape("ovus { 1, 1.5 }");
    ASSERT_TRUE(wide.ok) << wide.error;
    const qel::Ovus* w = wide.As<qel::Ovus>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->connecting_radius, 3.0);
    // With the top radius the larger, the height takes another form: 1.5 * 2.25 / 1 is 3.375, and
    // 1 - 3 takes off 2, which leaves 1.375.
    const double e = 1.5 * 2.25 / 1.0 + (1.0 - 3.0);
    EXPECT_DOUBLE_EQ(w->vertical_position, e);
    EXPECT_DOUBLE_EQ(w->top_vertical, 2.0 - e);
    EXPECT_DOUBLE_EQ(w->bottom_vertical, -(e / 2.0));

    // A top radius of twice the bottom one or more is a sphere.
    const Parsed sphere = Parse_Shape("ovus { 1, 2 translate x }");
    ASSERT_TRUE(sphere.ok) << sphere.error;
    const qel::Sphere* s = sphere.As<qel::Sphere>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Radius, 2.0);
    // The translation must reach the substitute, so x is 1. The height of 1 is the bottom radius,
    // where the top sphere of an ovus has its centre.
    EXPECT_EQ(s->Center[0], 1.0);
    EXPECT_EQ(s->Center[1], 1.0);
    // The notice is filed as a possible error, not as a warning, and the statement still succeeds.
    ASSERT_EQ(sphere.possibleErrors.size(), 1u);
    EXPECT_NE(sphere.possibleErrors[0].find("Substituing a sphere"), std::string::npos);

    // One negative radius is enough for the refusal, even with the other one valid.
    Expect_Cases({{"ovus { -1, 1 }", "Both Ovus radii must be positive"}});
}
