// The blob: building elements from components (order, capsules, texture
// copies, ellipsoids), the field and its known surface, the box, weighted
// textures, shared element sets, the depth window, the agreement of the
// tree search with the flat one, and the per-thread buffers.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/material/texture.h"
#include "core/render/scenedata.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/swept_shape_builders.h"

using qel::Blob;
using qel::BlobComponentSpec;
using qel::Intersection;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;
using namespace sweptshape;

namespace
{

// Turns a thrown library exception into its message and a normal return into an empty string, so a
// result that is not empty proves that f threw. Exceptions of other types pass through and fail
// the test.
std::string ErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const qel_base::Exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Blob, SingleSphereSurfaceLiesWhereTheFieldMeetsTheThreshold)
{
    // strength (1 - r²)² = 0.5 at r = sqrt(1 - sqrt(0.5)).
    std::unique_ptr<Blob> blob(MakeBlob(0.5, {{false, {1, 2, 3}, {}, 1.0, 1.0}}));
    qel::TraceThreadData thread(nullptr);
    // About 0.541, since 1 - r² must equal sqrt(0.5), about 0.707. The ray starts 5 units from the
    // centre and runs through it, which gives depths near 4.459 and 5.541.
    const double radius = std::sqrt(1.0 - std::sqrt(0.5));

    std::vector<Intersection> hits = AllHits(*blob, MakeRay({-4, 2, 3}, {1, 0, 0}), thread);
    ASSERT_EQ(hits.size(), 2u);
    // The order in which hits are reported is not part of the check, so they are sorted before the
    // nearer one is picked for the normal.
    std::sort(hits.begin(), hits.end(), [](const Intersection& a, const Intersection& b) { return a.Depth < b.Depth; });
    EXPECT_NEAR(hits[0].Depth, 5.0 - radius, 1e-9);
    EXPECT_NEAR(hits[1].Depth, 5.0 + radius, 1e-9);
    Vector3d normal;
    blob->Normal(normal, &hits[0], &thread);
    EXPECT_NEAR((normal - Vector3d(-1, 0, 0)).length(), 0.0, 1e-9);

    // Two points 1e-6 to either side of the surface show that Inside uses the same threshold as
    // the ray search.
    EXPECT_TRUE(blob->Inside(Vector3d(1 + radius - 1e-6, 2, 3), &thread));
    EXPECT_FALSE(blob->Inside(Vector3d(1 + radius + 1e-6, 2, 3), &thread));
}

TEST(Blob, ComponentsBecomeElementsInReverseOrderWithTextureCopies)
{
    // Scene order: sphere A (textured), cylinder B (textured), sphere C.
    qel::Texture_Struct* textureA = qel::Create_Texture();
    qel::Texture_Struct* textureB = qel::Create_Texture();
    BlobComponentSpec* a = MakeComponent({false, {0, 0, 0}, {}, 1.0, 1.0});
    a->Texture.reset(textureA);
    BlobComponentSpec* b = MakeComponent({true, {0, 0, 0}, {0, 2, 0}, 0.5, 2.0});
    b->Texture.reset(textureB);
    BlobComponentSpec* c = MakeComponent({false, {3, 0, 0}, {}, 1.0, -1.0});
    // Links the list as C, B, A, the reverse of scene order, the way it looks when each new
    // component is put at the front. The elements follow the list, so C becomes element 0 and A
    // element 4.
    c->Next = b;
    b->Next = a;

    Blob blob;
    qel::TraceThreadData thread(nullptr);
    blob.Create_Blob_Element_Texture_List(c, 3);
    // Three components give five elements: one for each sphere and three for the capsule, namely
    // its cylinder and two caps.
    ASSERT_EQ(blob.Make_Blob(0.5, c, 3, &thread), 5);

    const std::vector<qel::BlobFieldElement>& e = blob.ElementSet->Elements;
    const std::int16_t kinds[5] = {qel::BlobSphereElement, qel::BlobCylinderElement, qel::BlobLowerCapElement,
                                   qel::BlobUpperCapElement, qel::BlobSphereElement};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(e[std::size_t(i)].Kind, kinds[i]) << i;
        EXPECT_EQ(e[std::size_t(i)].Index, i);
    }
    // The capsule's three elements share its data and its frame.
    for (int i = 2; i < 4; ++i)
    {
        EXPECT_EQ(e[std::size_t(i)].ElementTransform, e[1].ElementTransform);
        EXPECT_DOUBLE_EQ(e[std::size_t(i)].C0, e[1].C0);
        EXPECT_DOUBLE_EQ(e[std::size_t(i)].Length, 2.0);
    }
    // The coefficients expand strength * (1 - d²/r²)² into C0 d⁴ + C1 d² + C2. Strength 2 and
    // radius 0.5 give C2 = 2, C1 = -16 and C0 = 32; at d = 0.25 that is 0.125 - 1 + 2 = 1.125.
    EXPECT_DOUBLE_EQ(e[1].C2, 2.0);
    EXPECT_DOUBLE_EQ(e[1].C0, 2.0 / (0.25 * 0.25));
    EXPECT_DOUBLE_EQ(e[1].C1, -2.0 * 2.0 / 0.25);

    ASSERT_EQ(blob.ElementTextures.size(), 5u);
    // Sphere C has no texture, so its slot stays null but is still there, keeping texture indices
    // in step with element indices. Elements 1 to 3 come from B and element 4 from A.
    EXPECT_EQ(blob.ElementTextures[0], nullptr);
    for (int i = 1; i < 4; ++i)
        EXPECT_NE(blob.ElementTextures[std::size_t(i)], nullptr);
    // Separate pointers matter because each slot releases its own texture; one pointer shared by
    // the capsule's three slots would be released three times.
    EXPECT_NE(blob.ElementTextures[1], blob.ElementTextures[2]) << "each element owns a copy";
    EXPECT_NE(blob.ElementTextures[4], nullptr);
    EXPECT_TRUE(blob.HasFlag(qel::MultiTextureFlag));

    // The capsule: full strength on its axis and on its caps' centres.
    qel::TraceThreadData query(nullptr);
    EXPECT_NEAR(blob.Field_Value(Vector3d(0, 1, 0), &query), 2.0, 1e-12);
    // The point is 0.25 beyond the cap's centre at (0, 2, 0), so d²/r² is 0.0625 / 0.25 = 0.25 and
    // the field is 2 * 0.75² = 1.125.
    EXPECT_NEAR(Blob::Element_Field_Value(e[3], Vector3d(0, 2.25, 0)), 2.0 * std::pow(1 - 0.25, 2), 1e-12);
    EXPECT_EQ(Blob::Element_Field_Value(e[3], Vector3d(0, 1.5, 0)), 0.0) << "an upper cap ends at its plane";
}

TEST(Blob, ComponentScalingKeepsSpheresOnlyWhenUniform)
{
    BlobComponentSpec* uniform = MakeComponent({false, {1, 2, 3}, {}, 1.0, 1.0});
    // Equal factors keep a sphere a sphere, so the change goes straight into its data: the centre
    // doubles and the squared radius grows from 1 to 4, by the square of the factor.
    Blob::Scale_Component(uniform, Vector3d(2, 2, 2));
    EXPECT_EQ(uniform->Kind, qel::BlobSphereElement);
    EXPECT_EQ(uniform->ElementTransform, nullptr);
    EXPECT_EQ(uniform->Centre, Vector3d(2, 4, 6));
    EXPECT_DOUBLE_EQ(uniform->RadiusSquared, 4.0);
    Blob::Translate_Component(uniform, Vector3d(1, 0, 0));
    EXPECT_EQ(uniform->Centre, Vector3d(3, 4, 6));

    BlobComponentSpec* egg = MakeComponent({false, {1, 0, 0}, {}, 1.0, 1.0});
    // Unequal factors cannot be held in a centre and a radius, so the component becomes an
    // ellipsoid with its own transformation. From then on movements go into that transformation
    // and not into the centre.
    Blob::Scale_Component(egg, Vector3d(2, 1, 1));
    EXPECT_EQ(egg->Kind, qel::BlobEllipsoidElement);
    ASSERT_NE(egg->ElementTransform, nullptr);
    Blob::Translate_Component(egg, Vector3d(0, 5, 0));
    EXPECT_EQ(egg->Centre, Vector3d(1, 0, 0)) << "a transformed component keeps its local centre";

    // The ellipsoid reaches 2 along x from its centre, now at (2, 5, 0).
    egg->Next = uniform;
    std::unique_ptr<Blob> blob(new Blob());
    qel::TraceThreadData thread(nullptr);
    blob->Make_Blob(0.0, egg, 2, &thread);
    // The point is 1.9 from the centre along x, within the stretched reach of 2. The next one is
    // 1.1 away along y, where the reach is still 1.
    EXPECT_GT(Blob::Element_Field_Value(blob->ElementSet->Elements[0], Vector3d(3.9, 5, 0)), 0.0);
    EXPECT_EQ(Blob::Element_Field_Value(blob->ElementSet->Elements[0], Vector3d(2, 6.1, 0)), 0.0);
}

TEST(Blob, BoxCoversPositiveComponentsOnly)
{
    // The negative sphere would stretch the box to x = 7 if it counted. It can only take field
    // away, so the surface cannot extend beyond the positive sphere and the box stays at -1 to 1.
    std::unique_ptr<Blob> mixed(MakeBlob(0.5, {{false, {0, 0, 0}, {}, 1.0, 1.0}, {false, {5, 0, 0}, {}, 2.0, -1.0}}));
    EXPECT_FLOAT_EQ(mixed->BBox.Lower[0], -1.0f);
    EXPECT_FLOAT_EQ(mixed->BBox.Size[0], 2.0f);

    // With no positive component nothing extends the box, and it stays inverted: it starts at 2e10
    // and a size of -4e10 puts its upper end at -2e10.
    std::unique_ptr<Blob> negative(MakeBlob(0.5, {{false, {0, 0, 0}, {}, 1.0, -1.0}}));
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_FLOAT_EQ(negative->BBox.Lower[a], 2e10f);
        EXPECT_FLOAT_EQ(negative->BBox.Size[a], -4e10f);
    }
}

TEST(Blob, TexturesAreWeightedByTheirFieldAndAddUpToOne)
{
    BlobComponentSpec* left = MakeComponent({false, {-0.5, 0, 0}, {}, 1.0, 1.0});
    left->Texture.reset(qel::Create_Texture());
    BlobComponentSpec* right = MakeComponent({false, {0.5, 0, 0}, {}, 1.0, 3.0});
    // The right sphere comes first in the list and so is element 0, which leaves the left one's
    // texture in slot 1.
    right->Next = left;
    std::unique_ptr<Blob> blob(new Blob());
    blob->SurfaceTexture.reset(qel::Create_Texture());
    qel::TraceThreadData thread(nullptr);
    blob->Create_Blob_Element_Texture_List(right, 2);
    blob->Make_Blob(0.5, right, 2, &thread);

    qel::WeightedTextureVector textures;
    // Stands for an entry left by earlier work. It must keep its weight of 7, so only the entries
    // added by this call may be scaled to add up to one.
    textures.push_back(qel::WeightedTexture(7.0f, nullptr)); // entries already there stay
    Intersection hit(1.0, Vector3d(0.2, 0, 0), blob.get());
    blob->Determine_Textures(&hit, false, textures, &thread);
    ASSERT_EQ(textures.size(), 3u);
    EXPECT_EQ(textures[0].weight, 7.0f);
    // The right component has no texture of its own: it gives the blob's.
    const double fieldRight = 3.0 * std::pow(1 - 0.3 * 0.3, 2), fieldLeft = std::pow(1 - 0.7 * 0.7, 2);
    // The two new entries may come in either order. They sit at indices 1 and 2, so 3 - rightAt is
    // the other one.
    const int rightAt = textures[1].texture == blob->SurfaceTexture.get() ? 1 : 2;
    EXPECT_EQ(textures[std::size_t(rightAt)].texture, blob->SurfaceTexture.get());
    EXPECT_EQ(textures[std::size_t(3 - rightAt)].texture, blob->ElementTextures[1].get());
    EXPECT_NEAR(textures[std::size_t(rightAt)].weight, fieldRight / (fieldRight + fieldLeft), 1e-6);
    EXPECT_NEAR(textures[1].weight + textures[2].weight, 1.0, 1e-6);

    Intersection far(1.0, Vector3d(9, 0, 0), blob.get());
    blob->Determine_Textures(&far, false, textures, &thread);
    EXPECT_EQ(textures.size(), 3u) << "a point outside every element adds nothing";
}

TEST(Blob, CopiesShareOneElementSet)
{
    std::unique_ptr<Blob> blob(MakeBlob(0.5, {{false, {0, 0, 0}, {}, 1.0, 1.0}}));
    std::vector<std::unique_ptr<qel::ObjectBase>> copies;
    for (int i = 0; i < 3; ++i)
        copies.emplace_back(blob->Copy());
    // The original and its three copies each hold a reference to the same set.
    EXPECT_EQ(blob->ElementSet.use_count(), 4);
    for (const auto& copy : copies)
        EXPECT_EQ(static_cast<Blob*>(copy.get())->ElementSet, blob->ElementSet);

    // A transformed copy moves alone.
    Move(*copies[0], Vector3d(10, 0, 0));
    // The elements are shared, so the movement has to be kept in the copy itself; writing it into
    // the elements would move the original and the other copies as well.
    qel::TraceThreadData thread(nullptr);
    EXPECT_TRUE(copies[0]->Inside(Vector3d(10, 0, 0), &thread));
    EXPECT_FALSE(blob->Inside(Vector3d(10, 0, 0), &thread));

    // Destroying the copies only drops their references, and the original still owns the set.
    copies.clear();
    EXPECT_EQ(blob->ElementSet.use_count(), 1);
}

TEST(Blob, SetUpRefusesMissingOrMiscountedComponents)
{
    const std::string none = "Need at least one component in a blob.";
    Blob blob;
    qel::TraceThreadData thread(nullptr);
    EXPECT_NE(ErrorOf([&] { blob.Create_Blob_Element_Texture_List(nullptr, 0); }).find(none), std::string::npos);
    EXPECT_NE(ErrorOf([&] { blob.Make_Blob(1.0, nullptr, 0, &thread); }).find(none), std::string::npos);
    // A count that does not match the list is refused, and the list freed.
    BlobComponentSpec* list = ComponentList({{false, {0, 0, 0}, {}, 1, 1}, {false, {1, 0, 0}, {}, 1, 1}});
    EXPECT_NE(ErrorOf([&] { blob.Make_Blob(1.0, list, 3, &thread); }), "");
}

TEST(Blob, HitsNearerThanTheMinimumDepthCountOnlyForSubsurfaceRays)
{
    std::unique_ptr<Blob> blob(MakeBlob(0.5, {{false, {0, 0, 0}, {}, 1.0, 1.0}}));
    // Marks the blob as part of a larger object, so that all its hits are reported and the two
    // rays differ only by the minimum depth.
    blob->TypeBits |= qel::ChildObjectType;
    qel::TraceThreadData thread(nullptr);
    const double radius = std::sqrt(1.0 - std::sqrt(0.5));
    // The ray starts 0.005 in front of the near surface. The crossings are at 0.005 and about
    // 1.087, and an ordinary ray gets only the second.
    const Vector3d origin(-radius - 0.005, 0, 0);

    const std::vector<Intersection> plain = AllHits(*blob, MakeRay(origin, {1, 0, 0}), thread);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_NEAR(plain[0].Depth, 2 * radius + 0.005, 1e-9);

    const std::vector<Intersection> subsurface =
        AllHits(*blob, MakeRay(origin, {1, 0, 0}, qel::Ray::SubsurfaceRay), thread);
    ASSERT_EQ(subsurface.size(), 2u);
    EXPECT_NEAR(std::min(subsurface[0].Depth, subsurface[1].Depth), 0.005, 1e-9);
}

TEST(Blob, TreeSearchFindsWhatTheFlatSearchFinds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<Component> components;
    // Every fourth component is a capsule and every fifth has a negative strength, so the tree is
    // tried with caps, overlaps and fields that cancel one another.
    for (int i = 0; i < 40; ++i)
    {
        const Vector3d a(2 * unit(random), 2 * unit(random), 2 * unit(random));
        components.push_back({i % 4 == 0, a, a + 0.8 * Vector3d(unit(random), unit(random), unit(random)),
                              0.4 + 0.3 * std::fabs(unit(random)), i % 5 == 0 ? -0.5 : 1.0});
    }
    // The last argument decides whether the element hierarchy is built. Everything else is the
    // same, so a difference in the results can only come from the way elements are searched.
    std::unique_ptr<Blob> tree(MakeBlob(0.4, components, true)), flat(MakeBlob(0.4, components, false));
    ASSERT_NE(tree->ElementSet->Hierarchy, nullptr);
    ASSERT_EQ(flat->ElementSet->Hierarchy, nullptr);
    // Without this bit a blob stops after the nearest hits, and pieces farther along the ray would
    // go uncompared.
    tree->TypeBits |= qel::ChildObjectType;
    flat->TypeBits |= qel::ChildObjectType;

    qel::TraceThreadData thread(nullptr);
    int hitCount = 0;
    for (int r = 0; r < 300; ++r)
    {
        const Vector3d origin(5 * unit(random), 5 * unit(random), 5 * unit(random));
        const qel::Ray ray = MakeRay(origin, Vector3d(2 * unit(random), 2 * unit(random), 2 * unit(random)) - origin);
        const std::vector<Intersection> a = AllHits(*tree, ray, thread), b = AllHits(*flat, ray, thread);
        ASSERT_EQ(a.size(), b.size()) << "ray " << r;
        hitCount += int(a.size());
        // Hits are compared by position in the list, so both searches must also report them in the
        // same order.
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i].Depth, b[i].Depth, 1e-9) << "ray " << r;
        const Vector3d p = ray.Evaluate(3.0);
        EXPECT_EQ(tree->Inside(p, &thread), flat->Inside(p, &thread));
        // The tree may add the elements' fields in another order than the flat search, so the sums
        // are compared with a small tolerance, unlike the yes or no answer of Inside.
        EXPECT_NEAR(tree->Field_Value(p, &thread), flat->Field_Value(p, &thread), 1e-12);
    }
    // Makes sure the rays met the blob often enough for the comparisons above to mean something.
    EXPECT_GT(hitCount, 100);
}

TEST(Blob, OutsideCsgOnlyTheNearestHitsAreReported)
{
    // Spheres of radius 1 at x = 0 and x = 4 do not overlap, so the field is zero between them and
    // the ray passes through two separate pieces, with two hits each.
    std::unique_ptr<Blob> blob(MakeBlob(0.5, {{false, {0, 0, 0}, {}, 1.0, 1.0}, {false, {4, 0, 0}, {}, 1.0, 1.0}}));
    qel::TraceThreadData thread(nullptr);
    const qel::Ray ray = MakeRay({-3, 0, 0}, {1, 0, 0});
    EXPECT_EQ(AllHits(*blob, ray, thread).size(), 2u) << "the first sphere's piece";
    blob->TypeBits |= qel::ChildObjectType;
    EXPECT_EQ(AllHits(*blob, ray, thread).size(), 4u);
}

TEST(Blob, SpansOfEqualStartGoBeforeTheExistingOnes)
{
    qel::BlobFieldElement first, second;
    first.Kind = second.Kind = qel::BlobSphereElement;
    // An element adds two entries, its entry and its exit, so two elements need room for four. The
    // count is passed by reference and grows from 0 to 2 to 4.
    qel::BlobRaySpan spans[4];
    int count = 0;
    Blob::Insert_Ray_Span(&first, 0.2, 0.5, spans, count);
    // Starts at the same bound as the first span but ends earlier. Its entry goes in front of the
    // existing one at 0.2, and its exit at 0.3 goes before the exit at 0.5.
    Blob::Insert_Ray_Span(&second, 0.2, 0.3, spans, count);
    ASSERT_EQ(count, 4);
    const qel::BlobFieldElement* order[4] = {&second, &first, &second, &first};
    const double bounds[4] = {0.2, 0.2, 0.3, 0.5};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(spans[i].Element, order[i]) << i;
        EXPECT_EQ(spans[i].Bound, bounds[i]) << i;
        // An entry carries the kind of its element and an exit that kind plus one, so the kind
        // alone tells a reader of the list whether an element begins or ends there.
        EXPECT_EQ(spans[i].Kind, qel::BlobSphereElement + (i < 2 ? 0 : 1)) << i;
    }
}

TEST(Blob, ThreadBuffersFollowTheLargestBlob)
{
    auto scene = std::make_shared<qel::SceneData>();
    scene->MaxBlobComponents = 3;
    {
        // A scene without blobs gives its threads no blob buffers to zero.
        const qel::TraceThreadData none(scene);
        EXPECT_TRUE(none.blobCoefficients.empty());
        EXPECT_TRUE(none.blobSpans.empty());
    }
    scene->HasBlobs = true;
    qel::TraceThreadData small(scene);
    // Five coefficients and two span bounds per component: 5 * 3 = 15 and 2 * 3 = 6.
    EXPECT_EQ(small.blobCoefficients.size(), 15u);
    EXPECT_EQ(small.blobSpans.size(), 6u);
    EXPECT_EQ(small.blobNodeStack.size(), 1u);

    // A blob larger than the scene said still intersects on that thread.
    std::vector<Component> row;
    // Centres 0.5 apart with radius 0.6 overlap enough to merge: halfway between two of them each
    // gives about 0.68, above the threshold of 0.5. The row is one piece, so a ray along it has
    // two hits.
    for (int i = 0; i < 20; ++i)
        row.push_back({false, {0.5 * i, 0, 0}, {}, 0.6, 1.0});
    std::unique_ptr<Blob> blob(MakeBlob(0.5, row));
    blob->TypeBits |= qel::ChildObjectType;
    const std::vector<Intersection> hits = AllHits(*blob, MakeRay({-3, 0, 0}, {1, 0, 0}), small);
    EXPECT_EQ(hits.size(), 2u);
    // The buffers were sized for 3 components and must have grown during the search. Only the
    // least needed for 20 is required, since growing further would also be right.
    EXPECT_GE(small.blobCoefficients.size(), 5u * 20u);
    EXPECT_GE(small.blobSpans.size(), 2u * 20u);

    // Making a blob sizes the making thread's buffers.
    qel::TraceThreadData parser(nullptr);
    Blob made;
    BlobComponentSpec* list = ComponentList(row);
    made.Make_Blob(0.5, list, 20, &parser);
    // Here the size is exact and larger than a search of 20 single elements needs: 7 * 20 = 140
    // coefficients and 5 * 20 / 2 = 50 spans.
    EXPECT_EQ(parser.blobCoefficients.size(), 7u * 20u);
    EXPECT_EQ(parser.blobSpans.size(), 5u * 20u / 2u);
}
