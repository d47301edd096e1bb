// Object post-processing, scene insertion and texture layering: what CSG
// members inherit, the default texture, interiors, light checks, removal of
// needless bounds (also when bounds and clips are linked), the splitting of
// unions and the rules of layered textures.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/shape/csg.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"
#include "parser/scenetesthelpers.h"

namespace
{

using namespace parsertest;

// The tests take two routes: ParseScene runs scene text and looks at the finished scene, while
// WithParser hands a test an opened parser, so that objects built by hand can go straight into
// Post_Process_Object, Add_Object_To_Scene or Layer_Textures. Hand-built objects have to be
// checked inside the callback, because the parser ends with WithParser and only the Prepared
// result comes out. Expected values mostly sit in row tables, with the row's text or version
// streamed into the failure message. The prefix below goes in front of each scene given to
// ParseScene, so those scenes run under one language version.
const char* const kV37 = "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n";

/// Runs `work` on an opened parser that has its default texture, and
/// collects the warnings.
struct Prepared
{
    // Starts false, so a run counts as good only once Open has reported success.
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
};

// The harness is local, so the parser and its scene data are gone on return. `work` must do its
// own checks on them and must not let pointers into them escape. An ASSERT inside `work` leaves
// only `work`, not the calling test.
Prepared WithParser(const std::function<void(qel::Parser&, MemorySceneData&)>& work,
                    const std::string& scene = std::string(),
                    const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
{
    Prepared result;
    ParserHarness harness(scene, setup);
    result.ok = harness.Open(
        [&](qel::Parser& p)
        {
            // Set before `work` runs, because post-processing falls back on this texture for
            // objects without one, as the intersection in the first test shows.
            p.Default_Texture.reset(qel::Create_Texture());
            p.Default_Texture->Pigment = qel::Create_Pigment();
            p.Default_Texture->Finish = qel::Create_Finish();
            // Reads on until the token is the end-of-file token and its End_Of_File flag is set as
            // well; either one alone keeps the loop going. `work` therefore starts with the whole
            // scene text consumed, which by default is empty.
            while (p.Token.Token_Id != qel::END_OF_FILE_TOKEN || !p.Token.End_Of_File)
                p.Read_Token();
            work(p, *harness.sceneData);
        });
    result.error = harness.error;
    result.warnings = harness.Texts(qel::msgid::Warning);
    return result;
}

// Compares whole texts, so a fragment of a warning does not match. Only the expected text goes
// through Cleaned here; the collected texts must already be in that form.
bool Has(const std::vector<std::string>& texts, const std::string& text)
{
    for (const std::string& t : texts)
        if (t == Cleaned(text))
            return true;
    return false;
}

// Only Type is changed, which is enough for Layer_Textures to treat the texture as patterned. The
// caller owns the result and wraps it in a TextureListPtr.
qel::Texture_Struct* Patterned_Texture()
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Type = qel::WAVES_PATTERN;
    return texture;
}

TEST(PostProcess, MembersInheritFromTheirCompound)
{
    WithParser(
        [](qel::Parser& p, MemorySceneData&)
        {
            // A member without texture shares the union's, not the default.
            qel::CSGUnion* csgUnion = new qel::CSGUnion();
            csgUnion->SurfaceTexture.reset(qel::Create_Texture());
            // The photon conflict is spread over two objects: the union brings refraction, the
            // member brings target and pass-through. The member's pass-through flag can only be
            // found in conflict after the union's flag has come down to it, so inheritance has to
            // precede the check.
            csgUnion->Flags |= qel::NoShadowFlag | qel::PhotonRefractionOnFlag;
            qel::Sphere* member = new qel::Sphere();
            member->Flags |= qel::PhotonTargetFlag | qel::PhotonPassThroughFlag;
            csgUnion->Children.push_back(member);
            // Post_Process_Object gets a bare pointer and leaves ownership alone; this holder
            // keeps the union alive for the checks and releases it at the end.
            qel::ObjectPtr held(csgUnion);
            p.Post_Process_Object(csgUnion, nullptr);
            EXPECT_EQ(member->SurfaceTexture.get(), csgUnion->SurfaceTexture.get());
            // The count of 2 stands for the union and its member: sharing adds a reference to the
            // one texture and makes no copy.
            EXPECT_EQ(csgUnion->SurfaceTexture->References, 2);
            EXPECT_TRUE(member->HasFlag(qel::NoShadowFlag));
            EXPECT_TRUE(member->HasFlag(qel::PhotonRefractionOnFlag));
            EXPECT_FALSE(member->HasFlag(qel::PhotonPassThroughFlag));
            EXPECT_TRUE(member->ImportanceSet);
            // Neither object was given an interior, yet the member ends up with one whose index of
            // refraction is 1.
            ASSERT_NE(member->MaterialInterior, nullptr);
            EXPECT_FLOAT_EQ(member->MaterialInterior->IOR, 1.0f);

            // Cut-away textures: the member of the intersection stays bare.
            qel::CSGIntersection* cut = new qel::CSGIntersection(false);
            cut->Flags |= qel::CutawayTexturesFlag;
            qel::Sphere* bare = new qel::Sphere();
            cut->Children.push_back(bare);
            qel::ObjectPtr heldCut(cut);
            p.Post_Process_Object(cut, nullptr);
            // The intersection had no texture either and takes the default one. The null on its
            // member is a valid final state, so code that reads a member's texture must allow for
            // it.
            EXPECT_NE(cut->SurfaceTexture, nullptr);
            EXPECT_EQ(bare->SurfaceTexture, nullptr);
        });
}

TEST(PostProcess, PhotonSettingsInheritedFromParsedScene)
{
    // The same conflict as in the hand-built case, now from text: the sphere holds target and
    // pass_through, and refraction comes from the union around it.
    const SceneOutcome out =
        ParseScene(std::string(kV37) + "union { sphere { 0, 1 photons { target pass_through } } plane { y, 0 }\n"
                                       "        photons { refraction on } bounded_by { box { -1, 1 } } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.Warned("Cannot use pass_through with refraction & target.\nTurning off pass_through."));
    // Kept whole: a member (the plane) is unbounded.
    ASSERT_EQ(out.scene->Objects.size(), 1u);
    const qel::CSG* csg = dynamic_cast<const qel::CSG*>(out.scene->Objects[0]);
    ASSERT_NE(csg, nullptr);
    EXPECT_FALSE(csg->Children[0]->HasFlag(qel::PhotonPassThroughFlag));
    EXPECT_TRUE(csg->Children[0]->HasFlag(qel::PhotonRefractionOnFlag));
    // The infinite flag sits on the plane itself, so the member's lack of bounds can be seen
    // without looking at the union.
    EXPECT_TRUE(csg->Children[1]->HasFlag(qel::InfiniteFlag));
}

TEST(PostProcess, UnionsSplitUnlessBoundedOrClipped)
{
    struct Row
    {
        std::string scene;
        // Goes into SplitUnions. The plain union splits even with this off; in these rows the
        // option matters only for a union with its own bounded_by, which stays whole when it is
        // off and splits when it is on.
        bool splitOption;
        // Top-level objects expected afterwards. The nested union gives 3, two spheres from the
        // inner union plus the outer one, so splitting goes down through the levels. A merge stays
        // a single object.
        std::size_t objects;
        // Null means that no warning is checked for, not that none may appear.
        const char* warning;
    } rows[] = {
        {"union { sphere { 0, 1 } sphere { x, 1 } }", false, 2, nullptr},
        {"union { sphere { 0, 1 } sphere { x, 1 } split_union off }", false, 1, nullptr},
        {"union { sphere { 0, 1 } sphere { x, 1 } clipped_by { box { -1, 1 } } }", false, 1, nullptr},
        {"union { sphere { 0, 1 } sphere { x, 1 } bounded_by { box { -2, 2 } } }", false, 1,
         "CSG union unnecessarily bounded."},
        {"union { sphere { 0, 1 } sphere { x, 1 } bounded_by { box { -2, 2 } } }", true, 2, "Bounded CSG union split."},
        {"union { union { sphere { 0, 1 } sphere { x, 1 } } sphere { y, 1 } }", false, 3, nullptr},
        {"merge { sphere { 0, 1 } sphere { x, 1 } }", false, 1, nullptr},
    };
    for (const Row& row : rows)
    {
        const SceneOutcome out =
            ParseScene(kV37 + row.scene, [&](MemorySceneData& d) { d.SplitUnions = row.splitOption; });
        ASSERT_TRUE(out.ok) << row.scene << ": " << out.error;
        EXPECT_EQ(out.scene->Objects.size(), row.objects) << row.scene;
        if (row.warning != nullptr)
        {
            EXPECT_TRUE(out.Warned(row.warning)) << row.scene;
        }
        // Members moved up to the top level must lose their child mark, and a union kept whole
        // must not carry it either.
        for (const qel::ObjectBase* object : out.scene->Objects)
            EXPECT_FALSE(object->HasType(qel::ChildObjectType)) << row.scene;
    }
}

TEST(PostProcess, NeedlessBoundsAreRemoved)
{
    // Linked bounds and clips: the bounds go, the clip stays and is freed
    // once with the object (ASan watches).
    for (const char* modifiers :
         {"bounded_by { box { -1, 0.5 } }", "clipped_by { box { -1, 0.5 } } bounded_by { clipped_by }",
          "bounded_by { box { -1, 0.5 } } clipped_by { bounded_by }"})
    {
        // The box ends at 0.5 while the sphere reaches 1, so the removal does not depend on the
        // box enclosing the object.
        const SceneOutcome out = ParseScene(std::string(kV37) + "sphere { 0, 1 " + modifiers + " }");
        ASSERT_TRUE(out.ok) << modifiers << ": " << out.error;
        EXPECT_TRUE(out.Warned("Unnecessary bounding object removed.")) << modifiers;
        ASSERT_EQ(out.scene->Objects.size(), 1u);
        EXPECT_TRUE(out.scene->Objects[0]->BoundingObjects.empty());
        // The expected count comes from the modifier text: the first has no "clipped" and leaves 0
        // clips, while both linked forms contain the word and leave 1.
        EXPECT_EQ(out.scene->Objects[0]->ClippingObjects.size(),
                  std::string(modifiers).find("clipped") != std::string::npos ? 1u : 0u);
    }
    // The first modifier again with RemoveBounds off: the bounds now survive, so it is this option
    // that governs the removal.
    const SceneOutcome kept = ParseScene(std::string(kV37) + "sphere { 0, 1 bounded_by { box { -1, 0.5 } } }",
                                         [](MemorySceneData& d) { d.RemoveBounds = false; });
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.scene->Objects[0]->BoundingObjects.size(), 1u);
}

TEST(PostProcess, DefaultTextureAndOpacity)
{
    const SceneOutcome out = ParseScene(std::string(kV37) + "sphere { 0, 1 } plane { y, 0 }");
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.scene->Objects.size(), 2u);
    const qel::ObjectBase* sphere = out.scene->Objects[0];
    ASSERT_NE(sphere->SurfaceTexture, nullptr);
    // The sphere names no pigment, so its opacity follows from the default texture; the flag is
    // worked out in post-processing, not written in the scene.
    EXPECT_TRUE(sphere->HasFlag(qel::OpaqueFlag));
    EXPECT_FALSE(sphere->HasFlag(qel::InfiniteFlag));
    ASSERT_NE(sphere->MaterialInterior, nullptr);
    EXPECT_TRUE(out.scene->Objects[1]->HasFlag(qel::InfiniteFlag));
}

TEST(PostProcess, AreaLightChecks)
{
    const Prepared result = WithParser(
        [](qel::Parser& p, MemorySceneData& d)
        {
            qel::LightSource* light = new qel::LightSource();
            // One light sets off three warnings: it is oriented but not circular, its axes have
            // lengths 1 and 2, and its sample counts are 4 and 3.
            light->SetAreaLight(qel::Vector3d(1, 0, 0), qel::Vector3d(0, 2, 0), 4, 3);
            light->Orient = true;
            p.Post_Process_Object(light, nullptr);
            // Hands the light over to the scene, which is why it has no ObjectPtr here, unlike the
            // second light, which is never added.
            p.Add_Object_To_Scene(light);
            EXPECT_TRUE(light->Circular);
            ASSERT_EQ(d.LightSources.size(), 1u);
            EXPECT_EQ(d.LightSources[0], light);
            // Lights are left out of the default texture that other objects receive.
            EXPECT_EQ(light->SurfaceTexture, nullptr);

            qel::LightSource* thin = new qel::LightSource();
            // A single sample along the first axis rules out a circular light, so the flag set by
            // hand below must be cleared again, with the fourth warning.
            thin->SetAreaLight(qel::Vector3d(1, 0, 0), qel::Vector3d(0, 1, 0), 1, 4);
            thin->Circular = true;
            // This bit sends the light to the light-group list. Post-processing alone does that,
            // since this light is never added to the scene.
            thin->TypeBits |= qel::LightGroupLightType;
            qel::ObjectPtr held(thin);
            p.Post_Process_Object(thin, nullptr);
            EXPECT_FALSE(thin->Circular);
            EXPECT_EQ(d.LightGroupLightSources.size(), 1u);
            // The list still points at the light that `held` frees when the lambda ends, so it
            // must be emptied first or it would keep a dangling pointer.
            d.LightGroupLightSources.clear();
        });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(
        Has(result.warnings, "Orient can only be used with circular area lights. This area light is now circular."));
    EXPECT_TRUE(Has(result.warnings, "When using orient, the two axes of the area light must be of equal length.\n"
                                     "Only the length of the first axis will be used."));
    EXPECT_TRUE(Has(result.warnings, "When using orient, the two sample sizes for the area light should be equal."));
    EXPECT_TRUE(Has(result.warnings, "Circular area lights must have more than one sample along each axis."));
}

TEST(PostProcess, LightsReachTheLightLists)
{
    const SceneOutcome out =
        ParseScene(std::string(kV37) + "light_source { <0, 5, 0> color rgb 1 }\n"
                                       "union { light_source { 0 color rgb 1 } light_source { y color rgb 1 } }\n"
                                       "light_group { light_source { x color rgb 1 } sphere { 0, 1 } }");
    ASSERT_TRUE(out.ok) << out.error;
    // One free light plus two from the union make 3; the light-group member is counted only in the
    // other list.
    EXPECT_EQ(out.scene->LightSources.size(), 3u);
    ASSERT_EQ(out.scene->LightGroupLightSources.size(), 1u);
    // The light group is dissolved into its members; the sphere keeps the
    // group's light as its own.
    bool found = false;
    // Searches by type, so the test does not rely on the order of the objects. Without `found`, a
    // scene that lost its sphere would skip the checks in the loop and pass.
    for (const qel::ObjectBase* object : out.scene->Objects)
        if (dynamic_cast<const qel::Sphere*>(object) != nullptr)
        {
            found = true;
            ASSERT_EQ(object->GroupLights.size(), 1u);
            EXPECT_EQ(object->GroupLights[0], out.scene->LightGroupLightSources[0]);
        }
    EXPECT_TRUE(found);
}

TEST(TextureLayering, OnlyPlainLayersStack)
{
    struct Row
    {
        bool lowerPatterned;
        bool upperPatterned;
        // The exact parser error, or an empty string where the stack is accepted; the check on
        // `ok` is derived from it.
        const char* error;
    } rows[] = {
        {true, false, "Cannot layer over a patterned texture."},
        {false, true, "Cannot layer a patterned texture over another."},
        {false, false, ""},
    };
    for (const Row& row : rows)
    {
        const Prepared result = WithParser(
            [&](qel::Parser& p, MemorySceneData&)
            {
                qel::ObjectPtr holder(new qel::Sphere());
                // With an empty head the first layer simply becomes the list, patterned or not.
                // The rules come into play at the second call, which has something to layer over.
                p.Layer_Textures(holder->SurfaceTexture,
                                 qel::TextureListPtr(row.lowerPatterned ? Patterned_Texture() : qel::Create_Texture()));
                p.Layer_Textures(holder->SurfaceTexture,
                                 qel::TextureListPtr(row.upperPatterned ? Patterned_Texture() : qel::Create_Texture()));
                // Two accepted layers make a chain of exactly two.
                ASSERT_NE(holder->SurfaceTexture->Next, nullptr);
                EXPECT_EQ(holder->SurfaceTexture->Next->Next, nullptr);
            });
        EXPECT_EQ(result.ok, row.error[0] == '\0') << row.error;
        EXPECT_EQ(result.error, row.error);
    }

    // A patterned texture alone is fine; nothing to layer is nothing.
    const Prepared single = WithParser(
        [](qel::Parser& p, MemorySceneData&)
        {
            qel::TextureListPtr head;
            // A null layer leaves the empty list as it was.
            p.Layer_Textures(head, nullptr);
            EXPECT_EQ(head, nullptr);
            p.Layer_Textures(head, qel::TextureListPtr(Patterned_Texture()));
            EXPECT_NE(head, nullptr);
        });
    EXPECT_TRUE(single.ok) << single.error;
}

TEST(TextureLayering, OldScenesTurnFilterIntoTransmit)
{
    struct Row
    {
        int version;
        // Values expected on the top layer, which starts with filter 0.3 and transmit 0.2. At
        // version 310 the filter is added to the transmit, 0.3 + 0.2 = 0.5, and becomes 0; at 350
        // both stay.
        float filter, transmit;
    } rows[] = {{310, 0.0f, 0.5f}, {350, 0.3f, 0.2f}};
    for (const Row& row : rows)
    {
        const Prepared result = WithParser(
            [&](qel::Parser& p, MemorySceneData& d)
            {
                // Set by hand because the scene is empty and has no #version directive to do it.
                d.LanguageVersion = row.version;
                d.LanguageVersionSet = true;
                qel::TextureListPtr head(qel::Create_Texture());
                qel::TextureListPtr upper(qel::Create_Texture());
                upper->Pigment = qel::Create_Pigment();
                upper->Pigment->Type = qel::PLAIN_PATTERN;
                upper->Pigment->Colour = qel_base::TransColour(1.0f, 1.0f, 1.0f, 0.3f, 0.2f);
                // The added layer becomes the new head, so the checks below read the upper pigment
                // through `head`; the texture that was there has no pigment of its own to read.
                p.Layer_Textures(head, std::move(upper));
                EXPECT_NEAR(head->Pigment->Colour.filter(), row.filter, 1e-6) << row.version;
                EXPECT_NEAR(head->Pigment->Colour.transmit(), row.transmit, 1e-6) << row.version;
            });
        EXPECT_TRUE(result.ok) << result.error;
    }
}

TEST(PostProcess, ObjectsInARowWithTheSamePlainTextureShareIt)
{
    const std::string first = "sphere { 0, 1 pigment { rgb <0.3, 0.7, 0.4> } }\n";
    const struct
    {
        const char* second;
        // Whether the second object shares the first one's list. The triangle row shows that the
        // shape does not matter. The other rows each differ in one respect, be it a colour
        // component off by 0.01, a transform, a quick colour, a normal or a further layer, and
        // that is enough to prevent sharing.
        bool shared;
    } rows[] = {
        {"sphere { 0, 1 pigment { rgb <0.3, 0.7, 0.4> } }", true},
        {"triangle { 0, x, y pigment { color rgb <0.3, 0.7, 0.4> } }", true},
        {"sphere { 0, 1 pigment { rgb <0.3, 0.7, 0.41> } }", false},
        {"sphere { 0, 1 pigment { rgbf <0.3, 0.7, 0.4, 0.1> } }", false},
        {"sphere { 0, 1 pigment { rgb <0.3, 0.7, 0.4> } finish { ambient 0.2 } }", false},
        {"sphere { 0, 1 pigment { rgb <0.3, 0.7, 0.4> translate x } }", false},
        {"sphere { 0, 1 pigment { rgb <0.3, 0.7, 0.4> quick_color red 1 } }", false},
        {"sphere { 0, 1 pigment { rgb <0.3, 0.7, 0.4> } normal { bumps 0.5 } }", false},
        {"sphere { 0, 1 texture { pigment { rgb <0.3, 0.7, 0.4> } } texture { pigment { rgbt 1 } } }", false},
        {"sphere { 0, 1 pigment { checker } }", false},
        {"sphere { 0, 1 }", false},
    };
    for (const auto& row : rows)
    {
        // The second object appears twice, so each row tests two neighbouring pairs: first against
        // second, and second against its own repeat.
        const SceneOutcome out = ParseScene(std::string(kV37) + first + row.second + "\n" + row.second);
        ASSERT_TRUE(out.ok) << row.second << ": " << out.error;
        ASSERT_EQ(out.scene->Objects.size(), 3u) << row.second;
        const qel::Texture_Struct* a = out.scene->Objects[0]->SurfaceTexture.get();
        const qel::Texture_Struct* b = out.scene->Objects[1]->SurfaceTexture.get();
        const qel::Texture_Struct* c = out.scene->Objects[2]->SurfaceTexture.get();
        ASSERT_NE(b, nullptr) << row.second;
        // Compares addresses: equal means one list held by both objects, not two lists with equal
        // values. The null check above matters because two missing textures would also compare
        // equal. Below, comparing a list with itself can fail only for not being plain, so it
        // tells whether the repeat should share.
        EXPECT_EQ(a == b, row.shared) << row.second;
        // Two like objects in a row share whenever their list is plain.
        EXPECT_EQ(b == c, qel::Same_Plain_Texture(b, b)) << row.second;
    }
}

TEST(PostProcess, AnObjectAfterSharingOnesGetsItsOwnTopLayer)
{
    // Two like objects in a row leave the second one's list spare; the
    // object after them must get the texture it gets when parsed alone,
    // whatever the spare held.
    const char* const repeated[] = {
        "sphere { 0, 1 pigment { rgb <0.3, 0.7, 0.4> } finish { ambient 0.2 phong 1 } }",
        "sphere { 0, 1 pigment { rgbt <0.3, 0.7, 0.4, 0.5> quick_color red 1 } }",
        "triangle { 0, x, y pigment { color rgb 1 } }",
    };
    // Each entry sets different parts and leaves the rest to the defaults, so a leftover would
    // show. After the spheres with ambient 0.2 and phong 1, for instance, the object that sets
    // only a pigment must still have the default finish.
    const char* const after[] = {
        "sphere { 0, 1 pigment { rgb <0.5, 0.5, 0.5> } }",
        "sphere { 0, 1 finish { diffuse 0.3 } }",
        "sphere { 0, 1 pigment { rgb 1 } normal { bumps 0.5 } }",
        "sphere { 0, 1 pigment { checker } }",
        "sphere { 0, 1 }",
    };
    for (const char* twice : repeated)
    {
        for (const char* last : after)
        {
            const std::string what = std::string(twice) + " / " + last;
            // The reference comes from a scene of its own, so its addresses say nothing about the
            // other scene; the two textures are compared by value.
            const SceneOutcome alone = ParseScene(std::string(kV37) + last);
            const SceneOutcome out = ParseScene(std::string(kV37) + twice + "\n" + twice + "\n" + last);
            ASSERT_TRUE(alone.ok && out.ok) << what << ": " << alone.error << out.error;
            ASSERT_EQ(out.scene->Objects.size(), 3u) << what;
            const qel::Texture_Struct* a = alone.scene->Objects[0]->SurfaceTexture.get();
            const qel::Texture_Struct* c = out.scene->Objects[2]->SurfaceTexture.get();
            ASSERT_NE(a, nullptr) << what;
            ASSERT_NE(c, nullptr) << what;
            // Confirms the starting condition: only if the first two objects really share is there
            // a spare list for the third to pick up.
            EXPECT_EQ(out.scene->Objects[0]->SurfaceTexture.get(), out.scene->Objects[1]->SurfaceTexture.get())
                << what;
            // For a plain reference, the third object's texture must match it. For one that is not
            // plain, such as the checker, both sides must be false.
            EXPECT_EQ(qel::Same_Plain_Texture(a, a), qel::Same_Plain_Texture(a, c)) << what;
            EXPECT_EQ(a->Type, c->Type) << what;
            // Fatal on a mismatch, so that after the null test on one side both pointers can be
            // read.
            ASSERT_EQ(a->Finish == nullptr, c->Finish == nullptr) << what;
            if (a->Finish != nullptr)
            {
                // Compares raw bytes, so a pointer member or unset padding in the struct could
                // make equal finishes differ.
                EXPECT_EQ(std::memcmp(a->Finish, c->Finish, sizeof(qel::Finish_Struct)), 0) << what;
            }
            ASSERT_EQ(a->Pigment == nullptr, c->Pigment == nullptr) << what;
            if (a->Pigment != nullptr)
            {
                EXPECT_EQ(a->Pigment->Type, c->Pigment->Type) << what;
                EXPECT_EQ(std::memcmp(&a->Pigment->Colour, &c->Pigment->Colour, sizeof(a->Pigment->Colour)), 0)
                    << what;
                // Checked apart from the colour because one of the repeated spheres sets
                // quick_color, which could linger in the spare.
                EXPECT_EQ(std::memcmp(&a->Pigment->Quick_Colour, &c->Pigment->Quick_Colour,
                                      sizeof(a->Pigment->Quick_Colour)),
                          0)
                    << what;
            }
            // Only the presence of a normal is compared, not its contents.
            EXPECT_EQ(a->Tnormal == nullptr, c->Tnormal == nullptr) << what;
        }
    }
}

} // namespace
