// The object statement and the object modifiers: copies of object
// identifiers, transformations and transform blocks, bounding and clipping
// lists (linked lists share their objects), flags, photon settings and the
// errors of misplaced modifiers.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/shape/box.h"
#include "core/shape/csg.h"
#include "core/shape/sphere.h"
#include "core/shape/triangle.h"
#include "parser/scenetesthelpers.h"

namespace
{

using namespace parsertest;

/// The world-space point that the object's first (mapping) transform makes
/// of `p`.
qel::Vector3d Mapped(const qel::ObjectBase& object, const qel::Vector3d& p)
{
    qel::Vector3d result = p;
    if (object.MappingTransform != nullptr)
        qel::Transform_Point(result, p, object.MappingTransform.get());
    return result;
}

TEST(ObjectStatement, IdentifiersGiveCopies)
{
    // "object" with modifiers: a scaled copy.
    ObjectOutcome out = ParseObject("#declare S = sphere { <1, 0, 0>, 1 }\nobject { S scale 2 }");
    ASSERT_TRUE(out.ok) << out.error;
    const qel::Sphere* sphere = dynamic_cast<const qel::Sphere*>(out.object.get());
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(Mapped(*sphere, qel::Vector3d(1, 0, 0))[0], 2.0);

    // A bare identifier: a plain copy.
    out = ParseObject("#declare S = sphere { <1, 0, 0>, 1 }\nS");
    ASSERT_TRUE(out.ok) << out.error;
    sphere = dynamic_cast<const qel::Sphere*>(out.object.get());
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->Center[0], 1.0);

    // The shape keyword only opens the block: a translated copy of the box.
    out = ParseObject("#declare B = box { 0, 1 }\nsphere { B translate x }");
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_NE(dynamic_cast<const qel::Box*>(out.object.get()), nullptr);
    EXPECT_FLOAT_EQ(out.object->BBox.Lower[0], 1.0f);

    // The object statement needs an object.
    out = ParseObject("object { scale 2 }");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Expected 'object', scale found instead");
}

TEST(ObjectStatement, TransformBlocksAndMatrices)
{
    // "inverse" makes the block yield the inverse of its composition.
    ObjectOutcome out = ParseObject("sphere { 0, 1 transform { translate x inverse } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_DOUBLE_EQ(Mapped(*out.object, qel::Vector3d(0, 0, 0))[0], -1.0);

    // Steps apply in order; a declared transform is copied.
    out = ParseObject("#declare T = transform { scale 2 translate x }\nsphere { x, 1 transform T }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_DOUBLE_EQ(Mapped(*out.object, qel::Vector3d(1, 0, 0))[0], 3.0);

    // A column of zeros becomes a unit diagonal entry, with one warning.
    out = ParseObject("sphere { <1, 2, 3>, 1 matrix < 0, 0, 0,  0, 1, 0,  0, 0, 1,  5, 0, 0 > }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("Illegal matrix column: Scale by 0.0. Changed to 1.0."));
    EXPECT_EQ(out.warnings.size(), 1u);
    const qel::Vector3d c = Mapped(*out.object, qel::Vector3d(1, 2, 3));
    EXPECT_DOUBLE_EQ(c[0], 6.0);
    EXPECT_DOUBLE_EQ(c[1], 2.0);

    // A singular matrix is refused where it stands.
    out = ParseObject("sphere { 0, 1 matrix < 1, 1, 0,  1, 1, 0,  0, 0, 1,  0, 0, 0 > }");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Singular matrix in MInvers.");

    out = ParseObject("sphere { 0, 1 matrix < 1, 0, 0, <0, 1, 0>, 0, 0, 1, 0, 0, 0 > }");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Float expected but vector or color expression found.");
}

TEST(ObjectStatement, NestingIsBounded)
{
    // Identifiers nested over and over would build trees too deep for the
    // stack: refused with an error instead. Clipping nests the same way.
    for (const char* step : {"#declare O = union { object { O } }", "#declare O = sphere { 0, 1 clipped_by { O } }"})
    {
        const SceneOutcome out = ParseScene(std::string("#version 3.7; #declare O = sphere { 0, 1 }\n"
                                                        "#for (I, 1, 1100) ") +
                                            step + " #end\nobject { O }");
        EXPECT_FALSE(out.ok) << step;
        EXPECT_EQ(out.error, "Objects nested too deeply (more than 1000 levels).") << step;
    }
    const SceneOutcome fine =
        ParseScene("#version 3.7; #declare O = sphere { 0, 1 }\n"
                   "#for (I, 1, 50) #declare O = union { object { O } sphere { I * x, 1 } } #end\nobject { O }");
    EXPECT_TRUE(fine.ok) << fine.error;
}

TEST(ObjectStatement, ChecksOnTheFinishedObjectPointAtItsStatement)
{
    // A spindle torus in intersection mode whose minor radius is not the
    // larger is found inconsistent only once its closing brace is read; the
    // report names the line and column of "torus", not the brace.
    ParserHarness harness("#version 3.7;\n"
                          "  torus { 2, 1\n"
                          "  intersection\n"
                          "}\n"
                          "sphere { 0, 1 }\n");
    EXPECT_TRUE(harness.Try([](qel::Parser& p) { p.Run(); })) << harness.error;
    int found = 0;
    for (const Report& report : harness.Collect())
    {
        if (report.identifier != qel::msgid::PossibleError || report.text != "Inconsistent object parameters.")
            continue;
        ++found;
        EXPECT_EQ(report.file, "scene.qel");
        EXPECT_EQ(report.line, 2);
        EXPECT_EQ(report.column, 2);
    }
    EXPECT_EQ(found, 1);

    // The warnings of the scene insertion come from the object too: the
    // union's own line, and its member's.
    ParserHarness inserted("#version 3.7;\n"
                           "union {\n"
                           "  sphere { 0, 1\n"
                           "    photons { target refraction on } }\n"
                           "  photons { pass_through }\n"
                           "  bounded_by { box { -2, 2 } }\n"
                           "}\n");
    EXPECT_TRUE(inserted.Try([](qel::Parser& p) { p.Run(); })) << inserted.error;
    int insertionWarnings = 0;
    for (const Report& report : inserted.Collect())
    {
        if (report.identifier != qel::msgid::Warning)
            continue;
        if (report.text.compare(0, 18, "Cannot use pass_th") == 0)
        {
            ++insertionWarnings;
            EXPECT_EQ(report.line, 3) << report.text;
        }
        else if (report.text.find("union") != std::string::npos && report.text.find("bounded") != std::string::npos)
        {
            ++insertionWarnings;
            EXPECT_EQ(report.line, 2) << report.text;
        }
    }
    EXPECT_EQ(insertionWarnings, 2);

    // Nesting is also checked on the finished object: the error names the
    // union statement's line, not the line of the token after it.
    ParserHarness deep("#version 3.7; #declare O = sphere { 0, 1 }\n"
                       "#for (I, 1, 1100)\n"
                       "#declare O = union { object { O }\n"
                       "}\n"
                       "#end\nobject { O }");
    EXPECT_FALSE(deep.Try([](qel::Parser& p) { p.Run(); }));
    EXPECT_EQ(deep.error, "Objects nested too deeply (more than 1000 levels).");
    for (const Report& report : deep.Collect())
    {
        if (report.identifier == qel::msgid::Error)
        {
            EXPECT_EQ(report.line, 3);
        }
    }
}

TEST(ObjectStatement, BoundingListNarrowsTheBox)
{
    struct Row
    {
        const char* modifiers;
        float lowerX;
    } rows[] = {
        {"bounded_by { sphere { 0, 0.5 } }", -0.5f},
        {"bounded_by { sphere { 0, 3 } }", -1.0f},
        {"bounded_by { sphere { 0, 0.5 inverse } }", -1.0f},
        {"clipped_by { box { <-0.25, -1, -1>, 1 } }", -0.25f},
    };
    for (const Row& row : rows)
    {
        const ObjectOutcome out = ParseObject(std::string("sphere { 0, 1 ") + row.modifiers + " }");
        ASSERT_TRUE(out.ok) << row.modifiers << ": " << out.error;
        EXPECT_FLOAT_EQ(out.object->BBox.Lower[0], row.lowerX) << row.modifiers;
    }
}

TEST(ObjectStatement, LinkedBoundsAndClipsShareTheirObjects)
{
    // Both orders link; the shared object is owned once, so copying and
    // freeing the object (ASan watches) frees it once.
    for (const char* scene : {"#declare O = sphere { 0, 1 clipped_by { box { -1, 0.5 } } bounded_by { clipped_by } }\n"
                              "object { O translate x }",
                              "#declare O = sphere { 0, 1 bounded_by { box { -1, 0.5 } } clipped_by { bounded_by } }\n"
                              "object { O translate x }"})
    {
        const ObjectOutcome out = ParseObject(scene);
        ASSERT_TRUE(out.ok) << out.error;
        ASSERT_EQ(out.object->BoundingObjects.size(), 1u);
        ASSERT_EQ(out.object->ClippingObjects.size(), 1u);
        EXPECT_EQ(out.object->BoundingObjects[0], out.object->ClippingObjects[0]);
        // Translated once, not twice.
        EXPECT_FLOAT_EQ(out.object->BoundingObjects[0]->BBox.Lower[0], 0.0f);
    }
}

TEST(ObjectStatement, ModifierErrors)
{
    struct Row
    {
        const char* scene;
        const char* error;
    } rows[] = {
        {"sphere { 0, 1 clipped_by { box { 0, 1 } } bounded_by { clipped_by } clipped_by { box { 0, 1 } } }",
         "Cannot add clips after linking bounds and clips."},
        {"sphere { 0, 1 clipped_by { box { 0, 1 } } bounded_by { clipped_by } bounded_by { box { 0, 1 } } }",
         "Cannot add bounds after linking bounds and clips."},
        {"sphere { 0, 1 bounded_by { box { 0, 1 } } bounded_by { clipped_by } }",
         "Cannot link clips with previous bounds."},
        {"sphere { 0, 1 clipped_by { box { 0, 1 } } clipped_by { bounded_by } }",
         "Cannot link bounds with previous clips."},
        {"sphere { 0, 1 clipped_by { triangle { 0, x, y } } }",
         "Illegal texture or patch in clip, bound or object pattern."},
        {"sphere { 0, 1 clipped_by { } }", "Expected 'object', } found instead"},
        {"sphere { 0, 1 sturm }", "Keyword 'sturm' cannot be used with this object."},
        {"sphere { 0, 1 hierarchy }", "Keyword 'hierarchy' cannot be used with this object."},
        {"union { sphere { 0, 1 } sphere { x, 1 } cutaway_textures }",
         "cutaway_textures can only be used with intersection and difference."},
        {"sphere { 0, 1 split_union off }", "split_union found in non-union object. "},
        {"sphere { 0, 1 light_source { 0 } }", "Light source must be defined using new syntax."},
        {"sphere { 0, 1 radiosity { importance 0 } }",
         "Radiosity importance must be greater than 0.0 and at most 1.0."},
        {"sphere { 0, 1 transform { translate x foo } }",
         "No matching } in 'transform', undeclared identifier 'foo' found instead"},
        {"sphere { 0, 1 transform translate }", "Missing { after 'transform', translate found instead"},
        {"sphere { 0, 1 photons { target 1 } foo }",
         "No matching } in 'sphere', undeclared identifier 'foo' found instead"},
    };
    for (const Row& row : rows)
    {
        const ObjectOutcome out = ParseObject(row.scene);
        EXPECT_FALSE(out.ok) << row.scene;
        EXPECT_EQ(out.error, row.error) << row.scene;
    }
}

TEST(ObjectStatement, FlagsAndSettings)
{
    ObjectOutcome out = ParseObject("sphere { 0, 1 no_shadow no_image no_reflection 0 no_radiosity on\n"
                                    "  double_illuminate hollow off uv_mapping radiosity { importance 0.5 }\n"
                                    "  dtag \"tag\" }");
    ASSERT_TRUE(out.ok) << out.error;
    const unsigned flags = out.object->Flags;
    EXPECT_NE(flags & qel::NoShadowFlag, 0u);
    EXPECT_NE(flags & qel::NoImageFlag, 0u);
    EXPECT_EQ(flags & qel::NoReflectionFlag, 0u);
    EXPECT_NE(flags & qel::NoRadiosityFlag, 0u);
    EXPECT_NE(flags & qel::DoubleIlluminateFlag, 0u);
    EXPECT_EQ(flags & qel::HollowFlag, 0u);
    EXPECT_NE(flags & qel::HollowSetFlag, 0u);
    EXPECT_NE(flags & qel::UVMappingFlag, 0u);
    EXPECT_TRUE(out.object->ImportanceSet);
    EXPECT_DOUBLE_EQ(out.object->RadiosityImportance, 0.5);

    // A patch cannot be inverted: the triangle stays as it is.
    out = ParseObject("triangle { 0, x, y inverse }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("Cannot invert a patch object."));
    EXPECT_EQ(out.object->Flags & qel::InvertedFlag, 0u);

    // A quick colour outside a texture is dropped.
    out = ParseObject("sphere { 0, 1 color rgb 1 }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("Quick color belongs in texture. Color ignored."));
}

TEST(ObjectStatement, HollowPassesDownUnlessSet)
{
    const ObjectOutcome out =
        ParseObject("union { sphere { 0, 1 hollow 0 } box { 0, 1 } union { box { 0, 1 } box { 1, 2 } } hollow }");
    ASSERT_TRUE(out.ok) << out.error;
    const qel::CSG* csg = dynamic_cast<const qel::CSG*>(out.object.get());
    ASSERT_NE(csg, nullptr);
    ASSERT_EQ(csg->Children.size(), 3u);
    EXPECT_EQ(csg->Children[0]->Flags & qel::HollowFlag, 0u);
    EXPECT_NE(csg->Children[1]->Flags & qel::HollowFlag, 0u);
    // A nested union passes the value on without taking it itself.
    const qel::CSG* inner = dynamic_cast<const qel::CSG*>(csg->Children[2]);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->Flags & qel::HollowFlag, 0u);
    EXPECT_NE(inner->Children[1]->Flags & qel::HollowFlag, 0u);
}

TEST(ObjectStatement, PhotonConflictsResolve)
{
    const std::string passOff = Cleaned("Cannot use pass_through with refraction & target.\nTurning off pass_through.");
    const std::string refrOff = Cleaned("Cannot use pass_through with refraction & target.\nTurning off refraction.");
    struct Row
    {
        const char* items;
        const std::string* warning;
        unsigned set, clear;
    } rows[] = {
        {"target pass_through", &refrOff,
         qel::PhotonTargetFlag | qel::PhotonPassThroughFlag | qel::PhotonRefractionOffFlag,
         qel::PhotonRefractionOnFlag},
        {"target pass_through refraction on", &refrOff, qel::PhotonTargetFlag | qel::PhotonRefractionOnFlag,
         qel::PhotonPassThroughFlag | qel::PhotonRefractionOffFlag},
        {"refraction on pass_through target 0.5", &passOff, qel::PhotonTargetFlag | qel::PhotonRefractionOnFlag,
         qel::PhotonPassThroughFlag},
        {"reflection off collect off", nullptr, qel::PhotonReflectionOffFlag | qel::PhotonCollectOffFlag,
         qel::PhotonReflectionOnFlag},
        {"target 0", nullptr, 0u, qel::PhotonTargetFlag},
    };
    for (const Row& row : rows)
    {
        const ObjectOutcome out = ParseObject(std::string("sphere { 0, 1 photons { ") + row.items + " } }");
        ASSERT_TRUE(out.ok) << row.items << ": " << out.error;
        EXPECT_EQ(out.object->Flags & row.set, row.set) << row.items;
        EXPECT_EQ(out.object->Flags & row.clear, 0u) << row.items;
        if (row.warning != nullptr)
        {
            EXPECT_TRUE(out.Warned(*row.warning)) << row.items;
        }
        else
        {
            EXPECT_TRUE(out.warnings.empty()) << row.items;
        }
    }
    const ObjectOutcome spacing = ParseObject("sphere { 0, 1 photons { target 0.25 } }");
    ASSERT_TRUE(spacing.ok);
    EXPECT_FLOAT_EQ(spacing.object->PhotonSpacing, 0.25f);
}

} // namespace
