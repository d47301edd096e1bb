// Textures on objects and in the default block: layering through the
// "texture" modifier, the top layer that "pigment", "normal" and "finish"
// change, the order rule of "uv_mapping", inherited textures of CSG members
// and the default texture with its refusals.
#include <string>

#include <gtest/gtest.h>

#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/shape/csg.h"
#include "parser/scenetesthelpers.h"

namespace
{

using namespace parsertest;

// Goes in front of each scene given to ParseScene below; the fragments for ParseObject are passed
// without it.
const char* const kV37 = "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n";

// Walks the Next links from the top layer down. A null list counts as 0, so an object left without
// a texture fails the count check instead of being dereferenced.
int Layers(const qel::Texture_Struct* list)
{
    int count = 0;
    for (; list != nullptr; list = list->Next)
        ++count;
    return count;
}

TEST(TextureModifiers, TexturesLayerAndItemsChangeTheTop)
{
    // The later texture statement ends up at the head of the list: green is the top layer, and the
    // red one written first is reached through Next.
    ObjectOutcome out =
        ParseObject("sphere { 0, 1 texture { pigment { rgb x } } texture { pigment { rgbf <0, 1, 0, 0.5> } } }");
    ASSERT_TRUE(out.ok) << out.error;
    // Fatal on a mismatch, because the checks after it dereference both the head and its Next.
    ASSERT_EQ(Layers(out.object->SurfaceTexture.get()), 2);
    EXPECT_FLOAT_EQ(out.object->SurfaceTexture->Pigment->Colour.green(), 1.0f);
    EXPECT_FLOAT_EQ(out.object->SurfaceTexture->Next->Pigment->Colour.red(), 1.0f);
    EXPECT_TRUE(out.object->HasType(qel::TexturedObjectType));

    // An untextured object starts from the default texture.
    out = ParseObject("sphere { 0, 1 pigment { rgb y } finish { phong 1 } }");
    ASSERT_TRUE(out.ok) << out.error;
    // pigment and finish both change the one layer the object starts with. If either of them added
    // a layer, the count would be 2.
    ASSERT_EQ(Layers(out.object->SurfaceTexture.get()), 1);
    EXPECT_FLOAT_EQ(out.object->SurfaceTexture->Pigment->Colour.green(), 1.0f);
    EXPECT_FLOAT_EQ(out.object->SurfaceTexture->Finish->Phong, 1.0f);

    // Here uv_mapping stands before the pigment and is accepted; the first row of the Errors test
    // has the same items in the opposite order and is refused.
    out = ParseObject("sphere { 0, 1 uv_mapping pigment { rgb y } }");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.object->HasFlag(qel::UVMappingFlag));
}

TEST(TextureModifiers, Errors)
{
    // The two tiles rows cover both directions of the layering rule: a plain texture over a
    // patterned one and a patterned one over a plain one, each with its own message.
    struct Row
    {
        const char* scene;
        const char* error;
    } rows[] = {
        {"sphere { 0, 1 pigment { rgb y } uv_mapping }", "uv_mapping must be specified before texture."},
        {"sphere { 0, 1 interior_texture { pigment { rgb y } } }", "Interior texture requires an exterior texture."},
        {"sphere { 0, 1 texture { tiles { texture { pigment { rgb 1 } } tile2 texture { pigment { rgb 0 } } } }\n"
         "  texture { pigment { rgb 1 } } }",
         "Cannot layer over a patterned texture."},
        {"sphere { 0, 1 texture { pigment { rgb 1 } }\n"
         "  texture { tiles { texture { pigment { rgb 1 } } tile2 texture { pigment { rgb 0 } } } } }",
         "Cannot layer a patterned texture over another."},
        {"sphere { 0, 1 clipped_by { sphere { 0, 1 pigment { rgb 1 } } } }",
         "Illegal texture or patch in clip, bound or object pattern."},
    };
    // Every row is parsed on its own, and the whole message has to match, so a scene refused for a
    // different reason also fails. The scene text is printed to tell the rows apart.
    for (const Row& row : rows)
    {
        const ObjectOutcome out = ParseObject(row.scene);
        EXPECT_FALSE(out.ok) << row.scene;
        EXPECT_EQ(out.error, row.error) << row.scene;
    }
}

TEST(TextureModifiers, MembersShareTheCompoundTexture)
{
    // The first sphere has no texture of its own and the second has a blue pigment, so one union
    // shows both the inherited and the kept case.
    const SceneOutcome out =
        ParseScene(std::string(kV37) + "union { sphere { 0, 1 } sphere { x, 1 pigment { rgb z } }\n"
                                       "        texture { pigment { rgb x } } split_union off }");
    ASSERT_TRUE(out.ok) << out.error;
    // With split_union off the scene must hold one object, the union itself; the cast to CSG after
    // this gives null for an object of another type.
    ASSERT_EQ(out.scene->Objects.size(), 1u);
    const qel::CSG* csg = dynamic_cast<const qel::CSG*>(out.scene->Objects[0]);
    ASSERT_NE(csg, nullptr);
    // Compares the pointers and not the colours: the untextured member must refer to the very
    // texture of the union, so an equal copy would fail.
    EXPECT_EQ(csg->Children[0]->SurfaceTexture, csg->SurfaceTexture);
    ASSERT_NE(csg->Children[1]->SurfaceTexture, nullptr);
    // Blue comes from the member's own pigment. The union's texture is red, so a member
    // overwritten by it would show 0 here.
    EXPECT_FLOAT_EQ(csg->Children[1]->SurfaceTexture->Pigment->Colour.blue(), 1.0f);
}

TEST(TextureModifiers, DefaultBlockChangesLaterObjects)
{
    // One sphere stands before, between and after the two default blocks, so each shows the
    // default that was in force when it was parsed.
    SceneOutcome out =
        ParseScene(std::string(kV37) + "sphere { 0, 1 }\n"
                                       "default { texture { pigment { rgb x } } texture { pigment { rgb y } } }\n"
                                       "sphere { 0, 1 }\n"
                                       "default { pigment { rgb z } finish { phong 0.5 } }\n"
                                       "sphere { 0, 1 }");
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.scene->Objects.size(), 3u);
    // These point into the scene held by out, so they are read before out is assigned again
    // further down.
    const qel::Pigment_Struct* first = out.scene->Objects[0]->SurfaceTexture->Pigment;
    const qel::Pigment_Struct* second = out.scene->Objects[1]->SurfaceTexture->Pigment;
    const qel::Pigment_Struct* third = out.scene->Objects[2]->SurfaceTexture->Pigment;
    EXPECT_FLOAT_EQ(first->Colour.red(), 0.0f);
    // Of the two textures in the first default block the later one, y, is on top: red is 0 and
    // green is 1. A red of 1 would mean that the order was reversed.
    EXPECT_FLOAT_EQ(second->Colour.red(), 0.0f);
    EXPECT_FLOAT_EQ(second->Colour.green(), 1.0f);
    // The second block has no texture statement; its bare pigment and finish change the default
    // texture directly.
    EXPECT_FLOAT_EQ(third->Colour.blue(), 1.0f);
    EXPECT_FLOAT_EQ(out.scene->Objects[2]->SurfaceTexture->Finish->Phong, 0.5f);

    out = ParseScene(
        std::string(kV37) +
        "default { texture { tiles { texture { pigment { rgb 1 } } tile2 texture { pigment { rgb 0 } } } } }");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Default texture cannot be material map or tiles.");
}

} // namespace
