// Texture lists and finishes: reference counting, deep copies, post-
// processing down the layers and maps, transformation, the opacity test and
// the finish defaults.
#include "core/material/texture.h"

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"

using qel::Texture_Struct;
using qel::Vector3d;
using qel_base::TransColour;

namespace
{

/// A plain layer with a plain pigment of the given colour, a bumps normal
/// and a default finish.
Texture_Struct* PlainLayer(const TransColour& colour)
{
    // The caller owns the returned list and gives it back with one Destroy_Textures, which also
    // takes down the pigment, normal and finish attached here.
    Texture_Struct* t = qel::Create_Texture();
    t->Pigment = qel::Create_Pigment();
    t->Pigment->Type = qel::PLAIN_PATTERN;
    t->Pigment->Colour = colour;
    t->Tnormal = qel::Create_Tnormal();
    // The type has to be set: Post_Textures rejects a normal still at NO_PATTERN with "No normal
    // type given.", so a layer without this line could not be posted.
    t->Tnormal->Type = qel::BUMPS_PATTERN;
    t->Finish = qel::Create_Finish();
    return t;
}

/// Counts how often a watched pattern object is still referenced.
long Uses(const qel::PatternPtr& p)
{
    // The watching pointer counts as a use itself. A result of 2 means one other holder is left,
    // and 1 means that the watched object has lost its last owner outside the test.
    return p.use_count();
}

// Test_Opacity answers 1 for a plain layer of this colour and 0 for one of kClear. Posting a
// pigment of kClear also sets HasFilterFlag on it.
const TransColour kOpaque(1, 0, 0, 0, 0);
const TransColour kClear(1, 1, 1, 0, 1);

} // namespace

TEST(Texture, CreateGivesABarePlainLayer)
{
    Texture_Struct* t = qel::Create_Texture();
    EXPECT_EQ(t->Type, qel::PLAIN_PATTERN);
    EXPECT_EQ(t->Flags, 0);
    // Even a plain layer gets a pattern object of its own, so code may dereference pattern without
    // asking for the type first.
    EXPECT_NE(t->pattern, nullptr);
    EXPECT_EQ(t->Blend_Map, nullptr);
    // The count starts at one, which stands for the creator's own reference. A single
    // Destroy_Textures therefore frees a list that nobody else has taken.
    EXPECT_EQ(t->References, 1);
    EXPECT_EQ(t->Next, nullptr);
    EXPECT_EQ(t->Pigment, nullptr);
    EXPECT_EQ(t->Tnormal, nullptr);
    EXPECT_EQ(t->Finish, nullptr);
    EXPECT_TRUE(t->Materials.empty());
    qel::Destroy_Textures(t);
}

TEST(Texture, ReferencesDecideWhenTheListIsFreed)
{
    Texture_Struct* t = PlainLayer(kOpaque);
    t->Next = qel::Create_Texture(); // a layer without pigment, normal or finish
    // This extra pointer keeps the pattern object alive after the list is gone, so the test can
    // see the moment of freeing without reading freed memory.
    qel::PatternPtr watched = t->Pigment->pattern;

    EXPECT_EQ(qel::Add_Texture_Reference(t), t);
    EXPECT_EQ(t->References, 2);
    // With two references this call lowers the count from 2 to 1 and frees nothing, so t may still
    // be read on the next lines.
    qel::Destroy_Textures(t);
    EXPECT_EQ(t->References, 1);
    EXPECT_EQ(Uses(watched), 2);
    // The last reference goes here and takes the layers with it. From now on t dangles and watched
    // is all that may be examined; its count falls from 2 to 1 because the pigment has let go of
    // the pattern.
    qel::Destroy_Textures(t);
    EXPECT_EQ(Uses(watched), 1);

    EXPECT_EQ(qel::Add_Texture_Reference(nullptr), nullptr);
    // Null stands for an empty list in both calls: adding a reference returns null, and destroying
    // does nothing.
    qel::Destroy_Textures(nullptr);
}

TEST(Texture, CopyIsDeepExceptForTheMaps)
{
    Texture_Struct* list = PlainLayer(kOpaque);
    Texture_Struct* patterned = qel::Create_Texture();
    patterned->Type = qel::GENERIC_PATTERN;
    patterned->Flags = qel::DontScaleBumpsFlag;
    patterned->Blend_Map = qel::Create_Texture_Blend_Map();
    patterned->Blend_Map->Blend_Map_Entries.push_back({0.0f, qel::TextureListPtr(PlainLayer(kClear))});
    list->Next = patterned;
    Texture_Struct* third = qel::Create_Texture();
    third->Type = qel::GENERIC_PATTERN;
    // Two layers of one list point at the same map, so the copy has to keep that sharing for both
    // of them and not just for the first patterned layer it meets.
    third->Blend_Map = patterned->Blend_Map;
    patterned->Next = third;
    // The second reference serves twice. It shows that a copy starts at 1 instead of inheriting
    // the count of 2, and it keeps the list readable after the first Destroy_Textures(list) below.
    qel::Add_Texture_Reference(list);

    Texture_Struct* copy = qel::Copy_Textures(list);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->References, 1);
    EXPECT_EQ(copy->Type, qel::PLAIN_PATTERN);
    // Pigment, normal, finish and pattern must be new objects with equal contents, as a shared one
    // would let a change to the copy reach the source.
    EXPECT_NE(copy->Pigment, list->Pigment);
    EXPECT_EQ(copy->Pigment->Colour, kOpaque);
    EXPECT_NE(copy->Tnormal, list->Tnormal);
    EXPECT_EQ(copy->Tnormal->Type, qel::BUMPS_PATTERN);
    EXPECT_NE(copy->Finish, list->Finish);
    EXPECT_NE(copy->pattern, list->pattern);

    ASSERT_NE(copy->Next, nullptr);
    EXPECT_EQ(copy->Next->Type, qel::GENERIC_PATTERN);
    EXPECT_EQ(copy->Next->Flags, qel::DontScaleBumpsFlag);
    // The map is compared by address. Copy and source see the same entries, so editing an entry
    // through one list changes what the other shows.
    EXPECT_EQ(copy->Next->Blend_Map, patterned->Blend_Map);
    EXPECT_EQ(copy->Next->Pigment, nullptr);
    ASSERT_NE(copy->Next->Next, nullptr);
    EXPECT_EQ(copy->Next->Next->Blend_Map, patterned->Blend_Map);
    EXPECT_EQ(copy->Next->Next->Next, nullptr);

    // The copy goes first, so that reading the source's count and colour afterwards proves that
    // nothing it owns was released along with the copy.
    qel::Destroy_Textures(copy);
    qel::Destroy_Textures(list);
    EXPECT_EQ(list->References, 1);
    EXPECT_EQ(list->Pigment->Colour, kOpaque);
    qel::Destroy_Textures(list);
    EXPECT_EQ(qel::Copy_Textures(nullptr), nullptr);
}

TEST(Texture, MaterialMapMembersAreCopied)
{
    Texture_Struct* map = qel::Create_Texture();
    map->Type = qel::BITMAP_PATTERN;
    // The new element takes ownership of the raw list, so the map's destruction frees its members
    // and the test must not destroy them itself.
    map->Materials.emplace_back(PlainLayer(kOpaque));
    map->Materials.emplace_back(PlainLayer(kClear));

    Texture_Struct* copy = qel::Copy_Textures(map);
    ASSERT_EQ(copy->Materials.size(), 2u);
    // Unlike a blend map, the members of a material map are duplicated: each element of the copy
    // holds another list than the source's element.
    EXPECT_NE(copy->Materials[0].get(), map->Materials[0].get());
    EXPECT_EQ(copy->Materials[1]->Pigment->Colour, kClear);
    qel::Destroy_Textures(copy);
    // The count is still 1, so the copy neither borrowed a reference to this member nor gave one
    // back when it was destroyed.
    EXPECT_EQ(map->Materials[0]->References, 1);
    EXPECT_EQ(map->Materials[0]->Pigment->Colour, kOpaque);
    qel::Destroy_Textures(map);
}

TEST(Texture, PostHandsDownBumpScaling)
{
    Texture_Struct* averaged = qel::Create_Texture();
    averaged->Type = qel::AVERAGE_PATTERN;
    // The bit is set on the averaged layer alone. The entries are built without it, so finding it
    // there later means that Post_Textures passed it on.
    averaged->Flags = qel::DontScaleBumpsFlag;
    averaged->Blend_Map = qel::Create_Texture_Blend_Map();
    averaged->Blend_Map->Blend_Map_Entries.push_back({1.0f, qel::TextureListPtr(PlainLayer(kOpaque))});
    averaged->Blend_Map->Blend_Map_Entries.push_back({1.0f, qel::TextureListPtr(PlainLayer(kClear))});
    averaged->Next = PlainLayer(kOpaque);

    // One call on the head covers the entry lists of the map and the following layer. The averaged
    // layer has no pigment, which is accepted because its colour comes through the map; a plain
    // layer in that state is refused with "Missing pigment".
    qel::Post_Textures(averaged);
    for (const auto& entry : averaged->Blend_Map->Blend_Map_Entries)
    {
        // The bit travels two steps, from the averaged layer to each entry's list and from there
        // to that list's normal.
        EXPECT_NE(entry.Vals->Flags & qel::DontScaleBumpsFlag, 0);
        EXPECT_NE(entry.Vals->Tnormal->Flags & qel::DontScaleBumpsFlag, 0);
        EXPECT_NE(entry.Vals->Tnormal->Flags & qel::PostDoneFlag, 0);
        EXPECT_NE(entry.Vals->Pigment->Flags & qel::PostDoneFlag, 0);
    }
    // Entry 1 is the kClear layer, so its pigment is the one expected to be marked as letting
    // light through.
    EXPECT_NE(averaged->Blend_Map->Blend_Map_Entries[1].Vals->Pigment->Flags & qel::HasFilterFlag, 0);
    // The second layer has no bit to hand down.
    EXPECT_EQ(averaged->Next->Tnormal->Flags & qel::DontScaleBumpsFlag, 0);
    EXPECT_NE(averaged->Next->Pigment->Flags & qel::PostDoneFlag, 0);
    qel::Destroy_Textures(averaged);
}

TEST(Texture, PostErrors)
{
    struct Case
    {
        const char* text;
        // A function instead of a ready list lets each case build its broken texture just before
        // use. The lambdas capture nothing and so convert to this plain pointer type.
        Texture_Struct* (*make)();
    };
    const Case cases[] = {
        {"No texture map in averaged texture.",
         []
         {
             Texture_Struct* t = qel::Create_Texture();
             t->Type = qel::AVERAGE_PATTERN;
             return t;
         }},
        {"Missing pigment", [] { return qel::Create_Texture(); }},
        {"No normal type given.",
         []
         {
             // This layer has a valid pigment, so posting gets past the pigment check and fails at
             // the normal, the one part that is wrong.
             Texture_Struct* t = PlainLayer(kOpaque);
             t->Tnormal->Type = qel::NO_PATTERN;
             return t;
         }},
    };
    for (const Case& c : cases)
    {
        Texture_Struct* t = c.make();
        try
        {
            qel::Post_Textures(t);
            // ADD_FAILURE records the failure without leaving the function, so the list is still
            // destroyed and the remaining cases still run.
            ADD_FAILURE() << "no exception, expected " << c.text;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        // A throw from Post_Textures leaves ownership with the caller. The list is incomplete at
        // this point, and Destroy_Textures has to cope with its null parts.
        qel::Destroy_Textures(t);
    }
}

TEST(Texture, OpacityOfLayers)
{
    Texture_Struct* clear = PlainLayer(kClear);
    qel::Post_Textures(clear);
    // A list whose single layer is clear lets light through, which gives the answer 0 against
    // which the combinations below are judged.
    EXPECT_EQ(qel::Test_Opacity(clear), 0);

    // An opaque layer anywhere makes the list opaque.
    Texture_Struct* opaque = PlainLayer(kOpaque);
    opaque->Next = clear;
    qel::Post_Textures(opaque);
    EXPECT_EQ(qel::Test_Opacity(opaque), 1);
    // The old link has to be cut before the new one is made. With both in place the two layers
    // would point at each other, and a walk along Next might never end.
    opaque->Next = nullptr;
    clear->Next = opaque;
    EXPECT_EQ(qel::Test_Opacity(clear), 1);
    // Both layers become separate lists again, because the map below takes each as a member. If
    // opaque were also clear's next layer, it would be destroyed twice.
    clear->Next = nullptr;

    // A material map is opaque when all its members are (none counts as all).
    Texture_Struct* map = qel::Create_Texture();
    map->Type = qel::BITMAP_PATTERN;
    // With no members there is none that could let light through, so the empty map counts as
    // opaque.
    EXPECT_EQ(qel::Test_Opacity(map), 1);
    map->Materials.emplace_back(opaque);
    map->Materials.emplace_back(clear);
    EXPECT_EQ(qel::Test_Opacity(map), 0);
    // release() gives up ownership before the element is removed. A bare pop_back would destroy
    // clear, which is put back into the map a few lines further down.
    map->Materials.back().release();
    map->Materials.pop_back();
    EXPECT_EQ(qel::Test_Opacity(map), 1);
    // Handing clear back makes the map its owner again, so the Destroy_Textures call that follows
    // frees both members.
    map->Materials.emplace_back(clear);
    qel::Destroy_Textures(map);

    // Patterned layers decide nothing.
    Texture_Struct* patterned = qel::Create_Texture();
    patterned->Type = qel::GENERIC_PATTERN;
    EXPECT_EQ(qel::Test_Opacity(patterned), 0);
    qel::Destroy_Textures(patterned);
}

TEST(Texture, TransformReachesTheLayerPatterns)
{
    Texture_Struct* plain = PlainLayer(kOpaque);
    Texture_Struct* patterned = qel::Create_Texture();
    patterned->Type = qel::GENERIC_PATTERN;
    patterned->Blend_Map = qel::Create_Texture_Blend_Map();
    patterned->Blend_Map->Blend_Map_Entries.push_back({0.0f, qel::TextureListPtr(PlainLayer(kOpaque))});
    plain->Next = patterned;

    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(1, 2, 3));
    qel::Transform_Textures(plain, &move);
    // The same move is applied a second time on purpose: (1, 2, 3) twice adds up to (2, 4, 6), and
    // this must be folded into the existing warp instead of adding another.
    qel::Transform_Textures(plain, &move);

    // These are the three patterns a transformation has to reach: the pigment and normal of the
    // plain layer, and the patterned layer's own pattern.
    for (const qel::PatternPtr& p : {plain->Pigment->pattern, plain->Tnormal->pattern, patterned->pattern})
    {
        ASSERT_EQ(p->warps.size(), 1u);
        Vector3d q;
        // A warp leads from object space back into pattern space, so it undoes the move: (2, 4, 6)
        // less the summed translation of (2, 4, 6) gives the origin.
        qel::Warp_Point(q, Vector3d(2, 4, 6), p->warps);
        EXPECT_EQ(q, Vector3d(0, 0, 0));
    }
    // A plain layer passes the transformation to its pigment and normal and leaves its own pattern
    // without a warp.
    EXPECT_TRUE(plain->pattern->warps.empty());
    // Lists inside the map are left alone; the patterned layer carries the warp on its own
    // pattern.
    EXPECT_TRUE(patterned->Blend_Map->Blend_Map_Entries[0].Vals->Pigment->pattern->warps.empty());
    qel::Destroy_Textures(plain);
}

/// Whether `a` is, field for field, what `b` is (pattern objects compared by
/// their contents, not their addresses).
void ExpectSameLayer(const Texture_Struct* a, const Texture_Struct* b)
{
    auto sameHead = [](const qel::Pattern_Struct& x, const qel::Pattern_Struct& y)
    {
        EXPECT_EQ(x.Type, y.Type);
        EXPECT_EQ(x.Flags, y.Flags);
        // These must be fatal, since the lines below dereference both pointers. ASSERT returns
        // from the lambda alone, so the rest of the layer is still compared.
        ASSERT_NE(x.pattern, nullptr);
        ASSERT_NE(y.pattern, nullptr);
        // typeid of the dereferenced pointers yields the dynamic class, which tells apart two
        // pattern classes behind the same pointer type.
        EXPECT_EQ(typeid(*x.pattern), typeid(*y.pattern));
        EXPECT_EQ(x.pattern->noiseGenerator, y.pattern->noiseGenerator);
        // Only the number of warps is compared, which is enough to catch a transformation left
        // over from the target's earlier use.
        EXPECT_EQ(x.pattern->warps.size(), y.pattern->warps.size());
    };
    EXPECT_EQ(a->References, b->References);
    EXPECT_EQ(a->Next, b->Next);
    sameHead(*a, *b);
    EXPECT_EQ(a->Blend_Map, b->Blend_Map);
    ASSERT_NE(a->Pigment, nullptr);
    ASSERT_NE(b->Pigment, nullptr);
    sameHead(*a->Pigment, *b->Pigment);
    EXPECT_EQ(a->Pigment->Blend_Map, b->Pigment->Blend_Map);
    // Comparing bytes is stricter than ==, as it also tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(&a->Pigment->Colour, &b->Pigment->Colour, sizeof(TransColour)), 0);
    EXPECT_EQ(std::memcmp(&a->Pigment->Quick_Colour, &b->Pigment->Quick_Colour, sizeof(TransColour)), 0);
    // This compares addresses. It holds here because both are null: Reset_Plain_Texture refuses
    // lists that have a normal.
    EXPECT_EQ(a->Tnormal, b->Tnormal);
    ASSERT_EQ(a->Finish == nullptr, b->Finish == nullptr);
    if (a->Finish != nullptr)
    {
        EXPECT_EQ(std::memcmp(a->Finish, b->Finish, sizeof(qel::Finish_Struct)), 0);
    }
    EXPECT_TRUE(a->Materials.empty());
}

TEST(Texture, ResetPlainTextureGivesWhatACopyGives)
{
    // The sources: the parser's first default texture (its pigment has no
    // type yet) and a changed one with a colour, noise generator and finish.
    Texture_Struct* fresh = qel::Create_Texture();
    // This pigment keeps the type that Create_Pigment gave it, so the target's PLAIN_PATTERN has
    // to be overwritten as well.
    fresh->Pigment = qel::Create_Pigment();
    fresh->Finish = qel::Create_Finish();
    Texture_Struct* changed = PlainLayer(kOpaque);
    // PlainLayer attaches a normal, with which a reset would be refused. The pointer is cleared
    // too, so that destroying the list does not free the normal again.
    qel::Destroy_Tnormal(changed->Tnormal);
    changed->Tnormal = nullptr;
    changed->Flags = qel::DontScaleBumpsFlag;
    // The source has generator 2 and the target below has 3, so a value that survives the reset
    // shows up in the comparison.
    changed->Pigment->pattern->noiseGenerator = 2;
    changed->Finish->Ambient = qel_base::RGBColour(0.3f, 0.3f, 0.3f);
    // Without a finish here, the reset has to take away the one the target already has, not merely
    // overwrite it.
    Texture_Struct* noFinish = qel::Create_Texture();
    noFinish->Pigment = qel::Create_Pigment();

    for (const Texture_Struct* source : {fresh, changed, noFinish})
    {
        // A used list: another colour and finish, a quick colour, a
        // transformed pigment, a shared pattern on the layer.
        Texture_Struct* target = PlainLayer(kClear);
        qel::Destroy_Tnormal(target->Tnormal);
        target->Tnormal = nullptr;
        // The reset must replace this flag with the source's flags, or the target would pass for
        // posted although its contents are new.
        target->Flags = qel::PostDoneFlag;
        target->Pigment->Quick_Colour = kOpaque;
        target->Pigment->pattern->noiseGenerator = 3;
        target->Finish->Phong = 1.0f;
        qel::Transform move;
        qel::Make_Translation_Transform(&move, Vector3d(1, 2, 3));
        // The transformation leaves a warp on the pigment's pattern. None of the sources has one,
        // so the reset has to remove it.
        qel::Transform_Textures(target, &move);
        // Holding the layer's pattern makes it shared. The reset may not rewrite it in place and
        // has to give the target another object, after which held is the sole user.
        const qel::PatternPtr held = target->pattern;

        ASSERT_TRUE(qel::Reset_Plain_Texture(target, source));
        // The copy is the yardstick: a reset target must be indistinguishable from a newly made
        // copy, including its reference count of 1.
        Texture_Struct* copy = qel::Copy_Textures(source);
        ExpectSameLayer(target, copy);
        EXPECT_NE(target->pattern, held);
        EXPECT_EQ(Uses(held), 1);
        qel::Destroy_Textures(copy);
        qel::Destroy_Textures(target);
    }
    qel::Destroy_Textures(fresh);
    qel::Destroy_Textures(changed);
    qel::Destroy_Textures(noFinish);
}

TEST(Texture, ResetPlainTextureRefusesOtherLists)
{
    // One source serves all rows, so a row that alters it has to restore it before the next one
    // runs.
    Texture_Struct* source = qel::Create_Texture();
    source->Pigment = qel::Create_Pigment();
    source->Finish = qel::Create_Finish();
    const struct
    {
        const char* what;
        void (*spoil)(Texture_Struct* target, Texture_Struct* source);
        // Undoes what destroying the target cannot. For the shared target it lowers the count from
        // 2 back to 1, since Destroy_Textures would otherwise just drop one reference and keep the
        // list.
        void (*mend)(Texture_Struct* target, Texture_Struct* source);
    } rows[] = {
        {"shared target", [](Texture_Struct* t, Texture_Struct*) { qel::Add_Texture_Reference(t); },
         [](Texture_Struct* t, Texture_Struct*) { --t->References; }},
        {"target with a normal", [](Texture_Struct* t, Texture_Struct*) { t->Tnormal = qel::Create_Tnormal(); },
         [](Texture_Struct*, Texture_Struct*) {}},
        {"source with a normal", [](Texture_Struct*, Texture_Struct* s) { s->Tnormal = qel::Create_Tnormal(); },
         [](Texture_Struct*, Texture_Struct* s)
         {
             qel::Destroy_Tnormal(s->Tnormal);
             s->Tnormal = nullptr;
         }},
        {"patterned source", [](Texture_Struct*, Texture_Struct* s) { s->Type = qel::GENERIC_PATTERN; },
         [](Texture_Struct*, Texture_Struct* s) { s->Type = qel::PLAIN_PATTERN; }},
        {"two-layer target", [](Texture_Struct* t, Texture_Struct*) { t->Next = qel::Create_Texture(); },
         [](Texture_Struct*, Texture_Struct*) {}},
    };
    for (const auto& row : rows)
    {
        Texture_Struct* target = PlainLayer(kClear);
        qel::Destroy_Tnormal(target->Tnormal);
        target->Tnormal = nullptr;
        // Before this call the pair meets the conditions for a reset, as fresh and its target do
        // in the test above. The refusal can thus be put down to the one thing the row spoils.
        row.spoil(target, source);
        EXPECT_FALSE(qel::Reset_Plain_Texture(target, source)) << row.what;
        // A refusal must leave the target untouched, so that the caller can still use it or fall
        // back on a full copy.
        EXPECT_EQ(target->Pigment->Colour, kClear) << row.what;
        EXPECT_EQ(target->Pigment->Type, qel::PLAIN_PATTERN) << row.what;
        row.mend(target, source);
        qel::Destroy_Textures(target);
    }
    Texture_Struct* alone = PlainLayer(kClear);
    // A list cannot be reset from itself, and a null on either side is answered with false instead
    // of being dereferenced.
    EXPECT_FALSE(qel::Reset_Plain_Texture(alone, alone));
    EXPECT_FALSE(qel::Reset_Plain_Texture(alone, nullptr));
    EXPECT_FALSE(qel::Reset_Plain_Texture(nullptr, source));
    qel::Destroy_Textures(alone);
    qel::Destroy_Textures(source);
}

TEST(Finish, Defaults)
{
    std::unique_ptr<qel::Finish_Struct> f(qel::Create_Finish());
    // The f suffix matters in these exact comparisons: 0.6f and the double 0.6 are different
    // values, so leaving it out would make the check fail.
    EXPECT_EQ(f->Diffuse, 0.6f);
    EXPECT_EQ(f->Diffuse_Back, 0.0f);
    EXPECT_EQ(f->Brilliance, 1.0f);
    EXPECT_EQ(f->Brilliance_Out, 1.0f);
    EXPECT_EQ(f->Brilliance_Adjust, 1.0f);
    EXPECT_EQ(f->Brilliance_Adjust_Rad, 1.0f);
    EXPECT_EQ(f->Specular, 0.0f);
    EXPECT_EQ(f->Inverse_Roughness, 20.0f);
    EXPECT_EQ(f->Phong, 0.0f);
    EXPECT_EQ(f->Phong_Size, 40.0f);
    EXPECT_EQ(f->Irid, 0.0f);
    EXPECT_EQ(f->Irid_Thickness, 0.0f);
    EXPECT_EQ(f->Irid_Turbulence, 0.0f);
    EXPECT_EQ(f->Legacy_Caustics, -1.0f);
    EXPECT_EQ(f->Legacy_Ior, -1.0f);
    EXPECT_EQ(f->Legacy_Dispersion, 1.0f);
    EXPECT_EQ(f->Legacy_Refraction, 1.0f);
    EXPECT_EQ(f->Inverse_Reflection_Exponent, 1.0f);
    EXPECT_EQ(f->Crand, 0.0f);
    EXPECT_EQ(f->Metallic, 0.0f);
    // Ambient is the one colour in this list that does not start out equal to a
    // default-constructed RGBColour.
    EXPECT_EQ(f->Ambient, qel_base::RGBColour(0.1f, 0.1f, 0.1f));
    EXPECT_EQ(f->Emission, qel_base::RGBColour());
    EXPECT_EQ(f->Reflection_Max, qel_base::RGBColour());
    EXPECT_EQ(f->Reflection_Min, qel_base::RGBColour());
    EXPECT_EQ(f->Subsurface_Translucency, qel_base::RGBColour());
    EXPECT_EQ(f->Subsurface_Anisotropy, qel_base::RGBColour());
    EXPECT_EQ(f->Reflection_Falloff, 1.0f);
    EXPECT_EQ(f->Reflection_Fresnel, 0);
    EXPECT_EQ(f->Fresnel, 0);
    EXPECT_EQ(f->Reflection_Metallic, 0.0f);
    EXPECT_EQ(f->Conserve_Energy, 0);
    EXPECT_EQ(f->Use_Subsurface, 0);

    // All three values differ from the defaults checked above, so a Copy_Finish that merely made a
    // new finish would be caught.
    f->Phong = 0.7f;
    f->Conserve_Energy = 1;
    f->Fresnel = 1;
    std::unique_ptr<qel::Finish_Struct> copy(qel::Copy_Finish(f.get()));
    EXPECT_EQ(copy->Phong, 0.7f);
    EXPECT_EQ(copy->Conserve_Energy, 1);
    EXPECT_EQ(copy->Fresnel, 1);
    EXPECT_EQ(qel::Copy_Finish(nullptr), nullptr);
}
