// Interiors and materials: defaults, copies that share the subsurface data
// but own their media, post-processing and transformation of the media, and
// material copies that get an interior of their own.
#include "core/material/interior.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/transform.h"

using qel::Interior;
using qel::Media;

namespace
{

// Hands out a raw pointer that each caller puts straight into a density list or a texture, so no
// test here destroys a pigment by itself.
qel::Pigment_Struct* Plain(float grey)
{
    qel::Pigment_Struct* p = qel::Create_Pigment();
    p->Type = qel::PLAIN_PATTERN;
    p->Colour = qel_base::TransColour(grey, grey, grey, 0.0f, 0.0f);
    return p;
}

/// A stand-in for the tracer's subsurface table, known only by address.
qel::SubsurfaceInteriorPtr OpaqueSubsurface(const std::shared_ptr<int>& owner)
{
    // The aliasing constructor shares the count and deleter of `owner`: the recast address is only
    // stored and compared, and what gets freed in the end is the int. It also lets
    // owner.use_count() count the interiors that hold this pointer.
    return qel::SubsurfaceInteriorPtr(owner, reinterpret_cast<qel::SubsurfaceInterior*>(owner.get()));
}

Interior InteriorWithTwoMedia()
{
    Interior interior;
    // The values set here differ from the defaults, such as 1.5 against an IOR of 0, so a copy
    // that lost one of the compared fields would show.
    interior.IOR = 1.5f;
    interior.Fade_Distance = 2.0f;
    interior.Fade_Colour = qel_base::RGBColour(0.1f, 0.2f, 0.3f);
    interior.media.resize(2);
    // Three samples give the first medium thresholds 0 to 2, the last of which is read after
    // post-processing; the second medium keeps the default count.
    interior.media[0].Max_Samples = 3;
    interior.media[0].Density.push_back(Plain(0.5f));
    // A grey other than the first medium's tells the two apart in the copy checks.
    interior.media[1].Density.push_back(Plain(0.25f));
    return interior;
}

} // namespace

TEST(Interior, Defaults)
{
    const Interior interior;
    EXPECT_EQ(interior.Hollow, 0);
    EXPECT_EQ(interior.Disp_Samples, 7);
    EXPECT_EQ(interior.IOR, 0.0f);
    EXPECT_EQ(interior.Dispersion, 1.0f);
    EXPECT_EQ(interior.Caustics, 0.0f);
    EXPECT_EQ(interior.Old_Refract, 1.0f);
    EXPECT_EQ(interior.Fade_Distance, 0.0f);
    EXPECT_EQ(interior.Fade_Power, 0.0f);
    EXPECT_EQ(interior.Fade_Colour, qel_base::RGBColour());
    EXPECT_TRUE(interior.media.empty());
    EXPECT_EQ(interior.subsurface, nullptr);
}

TEST(Interior, FadeByDepth)
{
    // Fade colour (0.5, 0, 0.25), fade distance 2, a ray 4 units inside.
    struct Case
    {
        const char* what;
        float distance;
        float power;
        qel_base::RGBColour expected;
    } cases[] = {
        {"power 1: c + (1 - c) / (1 + 2)", 2.0f, 1.0f, qel_base::RGBColour(0.5f + 0.5f / 3.0f, 1.0f / 3.0f, 0.5f)},
        {"power 2: c + (1 - c) / (1 + 4)", 2.0f, 2.0f, qel_base::RGBColour(0.6f, 0.2f, 0.4f)},
        {"power 0 halves what the fade colour leaves", 2.0f, 0.0f, qel_base::RGBColour(0.75f, 0.5f, 0.625f)},
        {"power 1000: exponential", 2.0f, 1000.0f,
         qel_base::RGBColour(float(std::exp(-1.0)), float(std::exp(-2.0)), float(std::exp(-1.5)))},
        {"negative distance: the power of a negative ratio", -2.0f, 2.0f, qel_base::RGBColour(0.6f, 0.2f, 0.4f)},
        {"no fade distance", 1e-11f, 2.0f, qel_base::RGBColour(1.0f)},
    };
    // Depth 4 over distance 2 is a ratio of 2, and each channel c becomes c + (1 - c) / (1 +
    // ratio^power): for power 2, red is 0.5 + 0.5 / 5 = 0.6. At power 1000 the result is exp(-(1 -
    // c) · ratio) instead, so blue is exp(-0.75 · 2).
    for (const Case& c : cases)
    {
        Interior interior;
        interior.Fade_Colour = qel_base::RGBColour(0.5f, 0.0f, 0.25f);
        // The row with 1e-11 expects white, although the power formula with its huge ratio would
        // give nearly the bare fade colour: a distance that small counts as no fading.
        interior.Fade_Distance = c.distance;
        interior.Fade_Power = c.power;
        const qel_base::RGBColour fade = interior.Fade(4.0);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(fade[k], c.expected[k], 1e-6f) << c.what << ", channel " << k;
    }
}

TEST(Interior, CopySharesSubsurfaceAndOwnsItsMedia)
{
    auto owner = std::make_shared<int>(0);
    // Held by pointer so that the source can be destroyed while the copy lives on.
    auto source = std::make_unique<Interior>(InteriorWithTwoMedia());
    source->subsurface = OpaqueSubsurface(owner);

    Interior copy(*source);
    EXPECT_EQ(copy.IOR, 1.5f);
    EXPECT_EQ(copy.Fade_Colour, source->Fade_Colour);
    EXPECT_EQ(copy.subsurface, source->subsurface);
    // The three holders are `owner`, the source and the copy; sharing adds to the count and makes
    // no second object.
    EXPECT_EQ(owner.use_count(), 3);
    ASSERT_EQ(copy.media.size(), 2u);
    EXPECT_NE(copy.media[0].Density[0], source->media[0].Density[0]);

    source.reset();
    EXPECT_EQ(owner.use_count(), 2);
    EXPECT_EQ(copy.media[0].Density[0]->Colour.red(), 0.5f);
}

TEST(Interior, PostProcessAndTransformReachEveryMedium)
{
    Interior interior = InteriorWithTwoMedia();
    interior.PostProcess();
    for (const Media& m : interior.media)
    {
        // Fatal on null, because the check after the loop indexes this array.
        ASSERT_NE(m.Sample_Threshold, nullptr);
        EXPECT_NE(m.Density[0]->Flags & qel::PostDoneFlag, 0);
    }
    EXPECT_GT(interior.media[0].Sample_Threshold[2], 0.0);

    qel::Transform t;
    qel::Make_Translation_Transform(&t, qel::Vector3d(1, 2, 3));
    interior.Transform(&t);
    // One translation leaves exactly one warp on the pattern of each density pigment, which shows
    // that neither medium was skipped.
    for (const Media& m : interior.media)
        EXPECT_EQ(m.Density[0]->pattern->warps.size(), 1u);
}

TEST(Material, CopyGetsItsOwnInteriorAndTextures)
{
    // Null is valid input for both calls: it copies to null, and destroying it does nothing.
    EXPECT_EQ(qel::Copy_Material(nullptr), nullptr);
    qel::Destroy_Material(nullptr);

    qel::Material_Struct* empty = qel::Create_Material();
    EXPECT_EQ(empty->Texture, nullptr);
    EXPECT_EQ(empty->Interior_Texture, nullptr);
    EXPECT_EQ(empty->Interior, nullptr);
    qel::Material_Struct* emptyCopy = qel::Copy_Material(empty);
    // A missing interior stays missing; the copy does not get a default one in its place.
    EXPECT_EQ(emptyCopy->Interior, nullptr);
    qel::Destroy_Material(emptyCopy);
    qel::Destroy_Material(empty);

    qel::Material_Struct* material = qel::Create_Material();
    material->Texture.reset(qel::Create_Texture());
    material->Texture->Pigment = Plain(1.0f);
    material->Interior = std::make_shared<Interior>(InteriorWithTwoMedia());

    qel::Material_Struct* copy = qel::Copy_Material(material);
    ASSERT_NE(copy->Interior, nullptr);
    // The interior sits in a shared pointer, yet the copy must hold a new object, or a later
    // change to one material's interior would alter the other.
    EXPECT_NE(copy->Interior, material->Interior);
    EXPECT_EQ(copy->Interior->IOR, 1.5f);
    ASSERT_EQ(copy->Interior->media.size(), 2u);
    EXPECT_NE(copy->Interior->media[1].Density[0], material->Interior->media[1].Density[0]);
    ASSERT_NE(copy->Texture, nullptr);
    EXPECT_NE(copy->Texture, material->Texture);
    EXPECT_EQ(copy->Interior_Texture, nullptr);

    // The source goes first, so the read that follows would touch freed memory if the copy still
    // used the source's pigments.
    qel::Destroy_Material(material);
    EXPECT_EQ(copy->Interior->media[1].Density[0]->Colour.red(), 0.25f);
    qel::Destroy_Material(copy);
}
