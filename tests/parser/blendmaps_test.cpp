// Tests of blend maps, the lists after list patterns and the one-entry maps
// of uv_mapping: entries and their order, blend options and their kinds,
// shared map identifiers, optional values of average, list defaults.
#include <string>

#include <gtest/gtest.h>

#include "core/material/blendmap.h"
#include "core/material/pattern.h"
#include "patterntesthelpers.h"

namespace
{

using patterntest::Declare;
using patterntest::Outcome;
using qel::Parser;

// The cast yields null for a null pigment, for a pigment without a blend map and for a map of
// another kind, so callers assert the result before they read entries. The returned pointer does
// not own the map and is valid only while the pigment or another holder keeps it.
const qel::PigmentBlendMap* Pigment_Map(const qel::Pigment_Struct* pigment)
{
    return pigment != nullptr ? dynamic_cast<const qel::PigmentBlendMap*>(pigment->Blend_Map.get()) : nullptr;
}

// Counterpart of Pigment_Map for maps whose entries hold plain colours. A list of bare colours,
// such as the hexagon one below, ends up in this kind of map, while checker with pigment { } items
// is read through Pigment_Map.
const qel::ColourBlendMap* Colour_Map(const qel::Pigment_Struct* pigment)
{
    return pigment != nullptr ? dynamic_cast<const qel::ColourBlendMap*>(pigment->Blend_Map.get()) : nullptr;
}

} // namespace

TEST(BlendMaps, PigmentMapEntriesKeepTheirOrderAndOptions)
{
    // P gives its values out of order, 1 then 0 then 0.5, and mixes colours with a pattern; Q sets
    // an option before its single entry. The function passed last receives the parser, so declared
    // values can be inspected there.
    const Outcome outcome =
        Declare("#declare P = pigment { bozo pigment_map { [1 rgb 1] [0, rgb <0, 1, 0>] [0.5 bozo] } }\n"
                "#declare Q = pigment { bozo pigment_map { blend_mode 2 [0 rgb 1] } }",
                [](const Parser& p)
                {
                    const qel::PigmentBlendMap* map = Pigment_Map(patterntest::Pigment(p, "P"));
                    // Inside a lambda a failed ASSERT leaves just the lambda, so the check of
                    // outcome.ok at the end of the test still runs.
                    ASSERT_NE(map, nullptr);
                    // The size is asserted, not merely expected, because indexing past the end of
                    // the entries below would be undefined.
                    ASSERT_EQ(map->Blend_Map_Entries.size(), 3u);
                    EXPECT_EQ(map->Type, qel::PigmentBlendMapType);
                    // A map sorted by value would have 0 here; the entry written first, with 1,
                    // must stay first.
                    EXPECT_FLOAT_EQ(map->Blend_Map_Entries[0].value, 1.0f);
                    EXPECT_FLOAT_EQ(map->Blend_Map_Entries[1].value, 0.0f);
                    EXPECT_FLOAT_EQ(map->Blend_Map_Entries[0].Vals->Colour.red(), 1.0f);
                    EXPECT_FLOAT_EQ(map->Blend_Map_Entries[1].Vals->Colour.green(), 1.0f);
                    // The third entry names a pattern instead of a colour, so its pigment carries
                    // a pattern type.
                    EXPECT_EQ(map->Blend_Map_Entries[2].Vals->Type, qel::GENERIC_PATTERN);
                    // Without options: mode 0 and the curve towards a gamma of 2.5.
                    EXPECT_EQ(map->blendMode, 0);
                    EXPECT_NE(map->blendGamma, nullptr);
                    const qel::PigmentBlendMap* q = Pigment_Map(patterntest::Pigment(p, "Q"));
                    ASSERT_NE(q, nullptr);
                    // Options are kept per map: Q has mode 2 although P, declared before it in the
                    // same scene, has 0.
                    EXPECT_EQ(q->blendMode, 2);
                });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(BlendMaps, Errors)
{
    struct Row
    {
        const char* scene;
        const char* error;
    };
    // Each scene breaks one rule. An empty map is refused for normals and pigments alike; the
    // blend options are refused in normal, slope and texture maps; blend_mode is tried just
    // outside both ends of 0 to 3; blend_gamma fails since the scene does not set assumed_gamma; a
    // normal map identifier does not fit a pigment map; and the last entry lacks its closing
    // bracket.
    const Row rows[] = {
        {"#declare N = normal { bumps normal_map { } }", "Must have at least one entry in map."},
        {"#declare P = pigment { bozo pigment_map { } }", "Must have at least one entry in map."},
        {"#declare N = normal { bumps normal_map { blend_mode 2 [0 bumps] } }",
         "Keyword 'blend_mode' can only be used in a colour_map or pigment_map statement."},
        {"#declare N = normal { bumps slope_map { blend_mode 1 [0 <0, 1>] } }",
         "Keyword 'blend_mode' can only be used in a colour_map or pigment_map statement."},
        {"#declare T = texture { bozo texture_map { blend_gamma 2 [0 pigment { rgb 1 }] } }",
         "Keyword 'blend_gamma' can only be used in a colour_map or pigment_map statement."},
        {"#declare P = pigment { bozo pigment_map { blend_mode 4 [0 rgb 1] } }",
         "blend_mode must be in the range 0 to 3"},
        {"#declare P = pigment { bozo pigment_map { blend_mode -1 [0 rgb 1] } }",
         "blend_mode must be in the range 0 to 3"},
        {"#declare P = pigment { bozo pigment_map { blend_gamma 2.2 [0 rgb 1] } }",
         "blend_gamma requires that assumed_gamma has been set."},
        {"#declare NM = normal_map { [0 bumps] }\n#declare P = pigment { bozo pigment_map { NM } }",
         "Wrong identifier type"},
        {"#declare P = pigment { bozo pigment_map { [0 rgb 1 } }", "Expected ']', } found instead"},
    };
    for (const Row& row : rows)
    {
        // Adds the scene text to the failures of this iteration; the trace ends with the scope of
        // the loop body.
        SCOPED_TRACE(row.scene);
        const Outcome outcome = Declare(row.scene);
        EXPECT_FALSE(outcome.ok);
        // The whole message is compared, so a change of wording in the parser has to be repeated
        // in the table.
        EXPECT_EQ(outcome.error, row.error);
    }
    // A value is required outside average patterns.
    const Outcome missing = Declare("#declare P = pigment { bozo pigment_map { [rgb 1] } }");
    EXPECT_FALSE(missing.ok);
}

TEST(BlendMaps, MapIdentifiersAreShared)
{
    // The four maps are declared ahead of the statements that use them by name, because an
    // identifier has to exist before it can be referred to.
    const Outcome outcome = Declare("#declare PM = pigment_map { [0 rgb 0] [1 rgb 1] }\n"
                                    "#declare NM = normal_map { [0 bumps] [1 dents] }\n"
                                    "#declare SM = slope_map { [0 <0, 1>] [1 <1, 0>] }\n"
                                    "#declare TM = texture_map { [0 pigment { rgb 1 }] }\n"
                                    "#declare P = pigment { bozo pigment_map { PM } }\n"
                                    "#declare N = normal { bumps normal_map { NM } }\n"
                                    "#declare S = normal { bumps slope_map { SM } }\n"
                                    "#declare T = texture { bozo texture_map { TM } }",
                                    [](const Parser& p)
                                    {
                                        // The symbol's data is a pointer to a smart pointer, not
                                        // to the map itself. static_cast checks nothing at run
                                        // time, so each pointer type has to agree with the token
                                        // type passed to Global.
                                        auto pm = static_cast<const qel::PigmentBlendMapPtr*>(
                                            patterntest::Global(p, "PM", qel::PIGMENT_MAP_IDENTIFIER_TOKEN));
                                        auto nm = static_cast<const qel::NormalBlendMapPtr*>(
                                            patterntest::Global(p, "NM", qel::NORMAL_MAP_IDENTIFIER_TOKEN));
                                        auto sm = static_cast<const qel::SlopeBlendMapPtr*>(
                                            patterntest::Global(p, "SM", qel::SLOPE_MAP_IDENTIFIER_TOKEN));
                                        auto tm = static_cast<const qel::TextureBlendMapPtr*>(
                                            patterntest::Global(p, "TM", qel::TEXTURE_MAP_IDENTIFIER_TOKEN));
                                        ASSERT_TRUE(pm && nm && sm && tm);
                                        // Addresses are compared, not contents: a copy with equal
                                        // entries would fail here, which is what tells sharing
                                        // from copying.
                                        EXPECT_EQ(patterntest::Pigment(p, "P")->Blend_Map.get(), pm->get());
                                        EXPECT_EQ(patterntest::Normal(p, "N")->Blend_Map.get(), nm->get());
                                        EXPECT_EQ(patterntest::Normal(p, "S")->Blend_Map.get(), sm->get());
                                        EXPECT_EQ(patterntest::Texture(p, "T")->Blend_Map.get(), tm->get());
                                        // A slope entry holds two components in Vals. From [0 <0,
                                        // 1>] component 1 of the first entry is 1, and from [1 <1,
                                        // 0>] component 0 of the second is 1, so swapped
                                        // components or swapped entries would show.
                                        ASSERT_EQ((*sm)->Blend_Map_Entries.size(), 2u);
                                        EXPECT_DOUBLE_EQ((*sm)->Blend_Map_Entries[0].Vals[1], 1.0);
                                        EXPECT_DOUBLE_EQ((*sm)->Blend_Map_Entries[1].Vals[0], 1.0);
                                    });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(BlendMaps, AverageValuesAreOptional)
{
    const Outcome outcome = Declare("#declare P = pigment { average pigment_map { [bozo] [0.25 bozo] [checker] } }",
                                    [](const Parser& p)
                                    {
                                        const qel::PigmentBlendMap* map = Pigment_Map(patterntest::Pigment(p, "P"));
                                        ASSERT_NE(map, nullptr);
                                        ASSERT_EQ(map->Blend_Map_Entries.size(), 3u);
                                        // A missing value counts as 1. The third entry is 1 again
                                        // after the explicit 0.25, so a given value does not carry
                                        // over to later entries.
                                        EXPECT_FLOAT_EQ(map->Blend_Map_Entries[0].value, 1.0f);
                                        EXPECT_FLOAT_EQ(map->Blend_Map_Entries[1].value, 0.25f);
                                        EXPECT_FLOAT_EQ(map->Blend_Map_Entries[2].value, 1.0f);
                                    });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(BlendMaps, ListsDefaultTheirMissingEntries)
{
    const Outcome outcome = Declare(
        "#declare H = pigment { hexagon rgb <1, 0, 0>, rgb <0, 1, 0> }\n"
        "#declare C = pigment { checker pigment { rgb 0.5 } }\n"
        "#declare N = normal { checker normal { bumps } }\n"
        "#declare M = normal { checker }\n"
        "#declare T = texture { checker texture { pigment { rgb 1 } } texture { pigment { rgb 0 } } }",
        [](const Parser& p)
        {
            const qel::ColourBlendMap* hexagon = Colour_Map(patterntest::Pigment(p, "H"));
            ASSERT_NE(hexagon, nullptr);
            // Two colours are given but the hexagon map has three entries; the missing one is
            // filled in and the given ones keep their places.
            ASSERT_EQ(hexagon->Blend_Map_Entries.size(), 3u);
            EXPECT_FLOAT_EQ(hexagon->Blend_Map_Entries[1].Vals.green(), 1.0f);
            // The value of a list entry follows its position: the third one has 2.
            EXPECT_FLOAT_EQ(hexagon->Blend_Map_Entries[2].value, 2.0f);
            // The third colour of the hexagon's own map.
            const qel::ColourBlendMapPtr defaults = qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Hexagon);
            // The expected colour is taken from the built-in map instead of being written out, so
            // the test keeps holding if that colour is changed.
            EXPECT_FLOAT_EQ(hexagon->Blend_Map_Entries[2].Vals.red(), defaults->Blend_Map_Entries[2].Vals.red());
            EXPECT_FLOAT_EQ(hexagon->Blend_Map_Entries[2].Vals.blue(), defaults->Blend_Map_Entries[2].Vals.blue());

            const qel::PigmentBlendMap* checker = Pigment_Map(patterntest::Pigment(p, "C"));
            ASSERT_NE(checker, nullptr);
            ASSERT_EQ(checker->Blend_Map_Entries.size(), 2u);
            EXPECT_FLOAT_EQ(checker->Blend_Map_Entries[0].Vals->Colour.red(), 0.5f);
            EXPECT_NE(checker->Blend_Map_Entries[1].Vals, nullptr); // a copy of the default pigment

            auto normals = dynamic_cast<const qel::NormalBlendMap*>(patterntest::Normal(p, "N")->Blend_Map.get());
            ASSERT_NE(normals, nullptr);
            ASSERT_EQ(normals->Blend_Map_Entries.size(), 2u);
            EXPECT_EQ(normals->Blend_Map_Entries[0].Vals->Type, qel::BUMPS_PATTERN);
            EXPECT_EQ(normals->Blend_Map_Entries[1].Vals, nullptr); // the default texture has no normal
            // With no list at all, checker leaves the normal without a map rather than with one
            // made of defaults.
            EXPECT_EQ(patterntest::Normal(p, "M")->Blend_Map, nullptr);

            const qel::Texture_Struct* t = patterntest::Texture(p, "T");
            ASSERT_NE(t->Blend_Map, nullptr);
            ASSERT_EQ(t->Blend_Map->Blend_Map_Entries.size(), 2u);
            // The first texture is white, so 0 shows that the second entry is not a repeat of the
            // first.
            EXPECT_FLOAT_EQ(t->Blend_Map->Blend_Map_Entries[1].Vals->Pigment->Colour.red(), 0.0f);
        });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(BlendMaps, UvMappingReadsOneItem)
{
    const Outcome outcome =
        Declare("#declare P = pigment { uv_mapping checker rgb 1, rgb 0 }\n"
                "#declare T = texture { uv_mapping pigment { rgb <1, 0, 0> } }\n"
                "#declare N = normal { uv_mapping bumps 0.7 }",
                [](const Parser& p)
                {
                    const qel::Pigment_Struct* pigment = patterntest::Pigment(p, "P");
                    // The outer pigment takes the uv type, and the checker written after the
                    // keyword moves down into the single map entry, where it appears as
                    // DISCRETE_PATTERN.
                    EXPECT_EQ(pigment->Type, qel::UV_MAP_PATTERN);
                    const qel::PigmentBlendMap* map = Pigment_Map(pigment);
                    ASSERT_NE(map, nullptr);
                    ASSERT_EQ(map->Blend_Map_Entries.size(), 1u);
                    EXPECT_EQ(map->Blend_Map_Entries[0].Vals->Type, qel::DISCRETE_PATTERN);

                    const qel::Texture_Struct* t = patterntest::Texture(p, "T");
                    EXPECT_EQ(t->Type, qel::UV_MAP_PATTERN);
                    ASSERT_NE(t->Blend_Map, nullptr);
                    // The item was written as a bare pigment, yet the entry holds a whole texture,
                    // so the red is read through the texture's Pigment.
                    EXPECT_FLOAT_EQ(t->Blend_Map->Blend_Map_Entries[0].Vals->Pigment->Colour.red(), 1.0f);

                    auto normals =
                        dynamic_cast<const qel::NormalBlendMap*>(patterntest::Normal(p, "N")->Blend_Map.get());
                    ASSERT_NE(normals, nullptr);
                    // The number after bumps goes with the item, so it is found on the normal
                    // inside the entry.
                    EXPECT_FLOAT_EQ(normals->Blend_Map_Entries[0].Vals->Amount, 0.7f);
                });
    EXPECT_TRUE(outcome.ok) << outcome.error;
}
