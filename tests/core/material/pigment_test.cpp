// Pigments: creation and copying, post-processing flags, evaluation of
// every pigment kind, quick colours, and the errors of pigments that cannot
// be evaluated.
#include "core/material/pigment.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

using qel::Pigment_Struct;
using qel::Vector2d;
using qel::Vector3d;
using qel_base::TransColour;

namespace
{

/// A pigment record released at the end of the test.
struct PigmentPtr
{
    Pigment_Struct* p;
    // Takes ownership, which the destructor ends through Destroy_Pigment; p stays public for calls
    // that want the raw pointer.
    explicit PigmentPtr(Pigment_Struct* pigment) : p(pigment) {}
    ~PigmentPtr() { qel::Destroy_Pigment(p); }
    // Two wrappers around one record would destroy it twice, so copying is ruled out.
    PigmentPtr(const PigmentPtr&) = delete;
    PigmentPtr& operator=(const PigmentPtr&) = delete;
    Pigment_Struct* operator->() const { return p; }
};

// Returns a pigment that the caller must pass on: to a PigmentPtr, or to a blend map entry, whose
// pigment the tests then don't destroy themselves.
Pigment_Struct* Plain(const TransColour& colour)
{
    Pigment_Struct* p = qel::Create_Pigment();
    p->Type = qel::PLAIN_PATTERN;
    p->Colour = colour;
    return p;
}

/// The x coordinate of the point as pattern value.
class XPattern final : public qel::ContinuousPattern
{
public:
    // Frequency 0 skips the wrap, so x reaches the map unchanged. At the default frequency 1 a
    // value of 1.25 would wrap to about 0.25.
    XPattern() { waveFrequency = 0.0f; }
    qel::PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& p, const qel::Intersection*, const qel::Ray*,
                       qel::TraceThreadData*) const override
    {
        return p[0];
    }
};

/// An object whose surface coordinates are fixed; nothing else is used.
class UVObject final : public qel::ObjectBase
{
public:
    explicit UVObject(const Vector2d& uv) : ObjectBase(0), mUV(uv) {}
    ObjectBase* Copy() override { return new UVObject(mUV); }
    bool All_Intersections(const qel::Ray&, qel::IntersectionStack&, qel::TraceThreadData*) const override
    {
        return false;
    }
    bool Inside(const Vector3d&, qel::TraceThreadData*) const override { return false; }
    void Normal(Vector3d&, qel::Intersection*, qel::TraceThreadData*) const override {}
    void UVCoord(Vector2d& result, const qel::Intersection*, qel::TraceThreadData*) const override { result = mUV; }
    void Translate(const Vector3d&, const qel::Transform*) override {}
    void Rotate(const Vector3d&, const qel::Transform*) override {}
    void Scale(const Vector3d&, const qel::Transform*) override {}
    void Transform(const qel::Transform*) override {}
    void Compute_BBox() override {}

private:
    Vector2d mUV;
};

struct Thread
{
    // Members are initialised in the order of declaration, and thread is built from data, so data
    // has to come first.
    std::shared_ptr<qel::SceneData> data = std::make_shared<qel::SceneData>();
    qel::TraceThreadData thread{data};
};

TransColour Evaluate(const Pigment_Struct* p, const Vector3d& point, qel::TraceThreadData* thread,
                     const qel::Intersection* isect = nullptr)
{
    // Starts every channel at 9, so one that Compute_Pigment fails to write shows up in the
    // comparison.
    TransColour out(9, 9, 9, 9, 9);
    EXPECT_TRUE(qel::Compute_Pigment(out, p, point, isect, nullptr, thread));
    return out;
}

// Compares the whole text. An exception of another type isn't caught here and goes on to the test
// framework, which reports it as a failure.
void ExpectThrowsText(const std::function<void()>& f, const std::string& text)
{
    try
    {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

} // namespace

TEST(Pigment, NewPigmentIsBlackUntilPostMakesItPlain)
{
    Thread t;
    PigmentPtr p(qel::Create_Pigment());
    EXPECT_EQ(p->Type, qel::NO_PATTERN);
    EXPECT_EQ(p->Flags, 0);
    EXPECT_NE(p->pattern, nullptr);
    EXPECT_EQ(p->Blend_Map, nullptr);
    // A NaN red marks the quick colour as unset. It has to be asked for with isnan, because NaN
    // compares unequal even to itself.
    EXPECT_TRUE(std::isnan(p->Quick_Colour.red()));
    EXPECT_EQ(Evaluate(p.p, Vector3d(), &t.thread), TransColour());

    bool flag = false;
    qel::Post_Pigment(p.p, &flag);
    EXPECT_EQ(p->Type, qel::PLAIN_PATTERN);
    EXPECT_EQ(p->Flags, qel::PostDoneFlag);
    EXPECT_FALSE(flag);
    EXPECT_EQ(Evaluate(p.p, Vector3d(), &t.thread), TransColour());
}

TEST(Pigment, PostSetsHasFilterFromTheColour)
{
    struct Case
    {
        TransColour colour;
        bool hasFilter;
    };
    // The first row filters 0.5 * 0.2 = 0.1 in each channel. The last two rows bracket the
    // threshold: a transmit of 1e-9 counts as transparent, one of 1e-11 doesn't.
    const Case cases[] = {
        {TransColour(0.5f, 0.5f, 0.5f, 0.2f, 0), true},
        {TransColour(1, 0, 0, 0, 0), false},
        {TransColour(0, 0, 0, 1, 0), false}, // every product is 0
        {TransColour(0, 0, 0, 0, 1e-9f), true},
        {TransColour(0, 0, 0, 0, 1e-11f), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "filter " << c.colour.filter() << " transmit " << c.colour.transm());
        PigmentPtr p(Plain(c.colour));
        bool flag = false;
        qel::Post_Pigment(p.p, &flag);
        EXPECT_EQ(flag, c.hasFilter);
        EXPECT_EQ((p->Flags & qel::HasFilterFlag) != 0, c.hasFilter);
        EXPECT_NE(p->Flags & qel::PostDoneFlag, 0);
    }
}

TEST(Pigment, SecondPostOnlyReportsTheFlag)
{
    PigmentPtr p(Plain(TransColour(0.5f, 0.5f, 0.5f, 0.2f, 0)));
    qel::Post_Pigment(p.p, nullptr);
    const std::uint16_t flags = p->Flags;
    p->Colour = TransColour(1, 1, 1, 0, 0); // a second post must not look again
    // Looking at the opaque white again would give false, so a true here can only come from the
    // HasFilterFlag stored by the first post.
    bool flag = false;
    qel::Post_Pigment(p.p, &flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(p->Flags, flags);

    PigmentPtr opaque(Plain(TransColour(1, 0, 0, 0, 0)));
    qel::Post_Pigment(opaque.p, nullptr);
    flag = true; // an opaque answer never clears the caller's flag
    qel::Post_Pigment(opaque.p, &flag);
    EXPECT_TRUE(flag);
}

TEST(Pigment, PostGivesPatternsTheirBuiltinMap)
{
    PigmentPtr p(qel::Create_Pigment());
    p->Type = qel::GENERIC_PATTERN;
    p->pattern = std::make_shared<XPattern>();
    qel::Post_Pigment(p.p, nullptr);
    EXPECT_EQ(p->Blend_Map, qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Generic));
    EXPECT_EQ(p->Flags & qel::HasFilterFlag, 0);

    // Through a pigment map, one transparent entry makes the whole pigment so.
    PigmentPtr mapped(qel::Create_Pigment());
    mapped->Type = qel::GENERIC_PATTERN;
    mapped->pattern = std::make_shared<XPattern>();
    auto map = qel::Create_Pigment_Blend_Map(qel::PigmentBlendMapType);
    map->Blend_Map_Entries.push_back({0.0f, Plain(TransColour(1, 1, 1, 0, 0))});
    map->Blend_Map_Entries.push_back({1.0f, Plain(TransColour(1, 1, 1, 0, 0.5f))});
    mapped->Blend_Map = map;
    // The first entry is opaque and the second transmits 0.5. The colours sit in the entry
    // pigments, not in the map, so the answer has to be gathered from each of them and passed up.
    bool flag = false;
    qel::Post_Pigment(mapped.p, &flag);
    EXPECT_TRUE(flag);
    EXPECT_NE(mapped->Flags & qel::HasFilterFlag, 0);
}

TEST(Pigment, PatternedPigmentUsesWarpedPointAndMap)
{
    Thread t;
    PigmentPtr p(qel::Create_Pigment());
    p->Type = qel::GENERIC_PATTERN;
    p->pattern = std::make_shared<XPattern>();
    qel::Translate_Pattern(*p.p, Vector3d(0.5, 0, 0)); // pattern value x - 0.5
    auto map = qel::Create_Colour_Blend_Map();
    map->Set(
        {{0.0f, TransColour(0, 0, 0, 0, 0)}, {0.5f, TransColour(1, 0, 0, 0, 0)}, {1.0f, TransColour(0, 0, 1, 0, 0)}});
    p->Blend_Map = map;

    // An entry value hit exactly takes that entry alone.
    EXPECT_EQ(Evaluate(p.p, Vector3d(1.0, 0, 0), &t.thread), TransColour(1, 0, 0, 0, 0));
    // At x = 1.25 the pattern value is 0.75, half-way between the entries at 0.5 and 1.0, so red
    // and blue each contribute 0.5.
    const TransColour between = Evaluate(p.p, Vector3d(1.25, 0, 0), &t.thread);
    EXPECT_NEAR(between.red(), 0.5f, 1e-7);
    EXPECT_NEAR(between.blue(), 0.5f, 1e-7);
}

TEST(Pigment, QuickColourWhenTheRenderAsksForIt)
{
    Thread t;
    // This bit makes Compute_Pigment return the quick colour, provided one is set; with the flags
    // at 0 further down, the same quick colour is ignored.
    t.thread.qualityFlags = 0x2;
    PigmentPtr p(Plain(TransColour(1, 0, 0, 0, 0)));
    EXPECT_EQ(Evaluate(p.p, Vector3d(), &t.thread), TransColour(1, 0, 0, 0, 0)); // unset: evaluated

    // A uv-mapped pigment without map or intersection would throw when evaluated, so getting a
    // colour back shows that the quick colour is checked before the type.
    p->Type = qel::UV_MAP_PATTERN; // whatever the type, a set quick colour wins
    p->Quick_Colour = TransColour(0, 1, 0, 0, 0);
    EXPECT_EQ(Evaluate(p.p, Vector3d(), &t.thread), TransColour(0, 1, 0, 0, 0));

    t.thread.qualityFlags = 0;
    p->Type = qel::PLAIN_PATTERN;
    EXPECT_EQ(Evaluate(p.p, Vector3d(), &t.thread), TransColour(1, 0, 0, 0, 0));
}

TEST(Pigment, UvMappingUsesTheFirstEntryAtTheSurfaceCoordinates)
{
    Thread t;
    PigmentPtr p(qel::Create_Pigment());
    p->Type = qel::UV_MAP_PATTERN;
    auto map = qel::Create_Pigment_Blend_Map(qel::PigmentBlendMapType);
    Pigment_Struct* first = qel::Create_Pigment();
    first->Type = qel::GENERIC_PATTERN;
    first->pattern = std::make_shared<XPattern>(); // value = u
    auto colours = qel::Create_Colour_Blend_Map();
    colours->Set({{0.0f, TransColour(0, 0, 0, 0, 0)}, {1.0f, TransColour(1, 1, 1, 0, 0)}});
    first->Blend_Map = colours;
    map->Blend_Map_Entries.push_back({0.0f, first});
    // Blue shows whether this second entry takes part: any share of it would make blue differ from
    // red in the result.
    map->Blend_Map_Entries.push_back({1.0f, Plain(TransColour(0, 0, 1, 0, 0))});
    p->Blend_Map = map;

    UVObject object(Vector2d(0.25, 0.75));
    // The hit lies at (5, 5, 5) and Evaluate gets (9, 9, 9). Using either as the pattern's point
    // would give a value of 5 or 9 instead of u = 0.25.
    qel::Intersection hit(1.0, Vector3d(5, 5, 5), &object);
    const TransColour out = Evaluate(p.p, Vector3d(9, 9, 9), &t.thread, &hit);
    EXPECT_NEAR(out.red(), 0.25f, 1e-7);
    EXPECT_EQ(out.blue(), out.red());

    ExpectThrowsText(
        [&]
        {
            TransColour c;
            qel::Compute_Pigment(c, p.p, Vector3d(), nullptr, nullptr, &t.thread);
        },
        "The 'uv_mapping' pattern cannot be used as part of a pigment function!");
}

TEST(Pigment, PigmentsWithoutTheirMapAreErrorsNotCrashes)
{
    Thread t;
    UVObject object(Vector2d(0, 0));
    // The hit is supplied so that the uv-mapped type has its surface coordinates and only the map
    // is lacking.
    qel::Intersection hit(1.0, Vector3d(), &object);
    const qel::PatternType types[] = {qel::AVERAGE_PATTERN, qel::UV_MAP_PATTERN, qel::GENERIC_PATTERN};
    for (qel::PatternType type : types)
    {
        SCOPED_TRACE(qel::Pattern_Type_Name(type));
        PigmentPtr p(qel::Create_Pigment());
        // Post_Pigment is not called, so the generic type doesn't get a built-in map either.
        p->Type = type;
        TransColour c;
        EXPECT_THROW(qel::Compute_Pigment(c, p.p, Vector3d(), &hit, nullptr, &t.thread), qel_base::Exception);
    }

    PigmentPtr averaged(qel::Create_Pigment());
    averaged->Type = qel::AVERAGE_PATTERN;
    ExpectThrowsText([&] { qel::Post_Pigment(averaged.p, nullptr); }, "No pigment map in averaged pigment.");
    // The failed post leaves PostDoneFlag clear, so a later call, once the map is set, does the
    // work and isn't taken for a second post.
    EXPECT_EQ(averaged->Flags, 0);
    ExpectThrowsText([] { qel::Post_Pigment(nullptr, nullptr); }, "Missing pigment");
}

TEST(Pigment, AveragedPigmentWeighsItsEntries)
{
    Thread t;
    PigmentPtr p(qel::Create_Pigment());
    p->Type = qel::AVERAGE_PATTERN;
    auto map = qel::Create_Pigment_Blend_Map(qel::PigmentBlendMapType);
    // In an averaged pigment the entry values are weights, not positions: 1 / (1 + 3) = 0.25 red
    // and 3 / 4 = 0.75 green.
    map->Blend_Map_Entries.push_back({1.0f, Plain(TransColour(1, 0, 0, 0, 0))});
    map->Blend_Map_Entries.push_back({3.0f, Plain(TransColour(0, 1, 0, 0, 0))});
    p->Blend_Map = map;
    const TransColour out = Evaluate(p.p, Vector3d(), &t.thread);
    EXPECT_NEAR(out.red(), 0.25f, 1e-7);
    EXPECT_NEAR(out.green(), 0.75f, 1e-7);
}

TEST(Pigment, CopySharesTheMapAndClonesThePattern)
{
    PigmentPtr p(qel::Create_Pigment());
    p->Type = qel::GENERIC_PATTERN;
    p->Flags = qel::PostDoneFlag;
    p->pattern = std::make_shared<XPattern>();
    p->Blend_Map = qel::Create_Colour_Blend_Map();
    p->Colour = TransColour(1, 2, 3, 4, 5);
    p->Quick_Colour = TransColour(0.5f, 0, 0, 0, 0);

    PigmentPtr copy(qel::Copy_Pigment(p.p));
    EXPECT_EQ(copy->Type, qel::GENERIC_PATTERN);
    EXPECT_EQ(copy->Flags, qel::PostDoneFlag);
    EXPECT_NE(copy->pattern, p->pattern);
    // With the map shared, a change to its entries shows in both pigments, while warps or wave
    // settings changed on one pattern leave the other alone.
    EXPECT_EQ(copy->Blend_Map, p->Blend_Map);
    EXPECT_EQ(copy->Colour, TransColour()); // only plain pigments copy it
    EXPECT_EQ(copy->Quick_Colour, p->Quick_Colour);

    PigmentPtr plain(Plain(TransColour(0.1f, 0.2f, 0.3f, 0, 0)));
    PigmentPtr plainCopy(qel::Copy_Pigment(plain.p));
    EXPECT_EQ(plainCopy->Colour, plain->Colour);
    EXPECT_EQ(qel::Copy_Pigment(nullptr), nullptr);
}

TEST(Pigment, FilterToTransmitConversion)
{
    PigmentPtr plain(Plain(TransColour(0.5f, 0.5f, 0.5f, 0.3f, 0.2f)));
    qel::Convert_Pigment_Filter_To_Transmit(plain.p);
    EXPECT_EQ(plain->Colour.filter(), 0.0f);
    // Spelled as a float expression because the comparison is exact; a literal 0.5 could differ in
    // the last bit.
    EXPECT_EQ(plain->Colour.transm(), 1.0f - (1.0f - 0.3f - 0.2f));

    // A pigment map passes it to each entry pigment.
    PigmentPtr mapped(qel::Create_Pigment());
    mapped->Type = qel::GENERIC_PATTERN;
    auto map = qel::Create_Pigment_Blend_Map(qel::PigmentBlendMapType);
    map->Blend_Map_Entries.push_back({0.0f, Plain(TransColour(1, 1, 1, 0.5f, 0))});
    mapped->Blend_Map = map;
    // The entry pigment is changed in place: filter 0.5 and transmit 0 become transmit 1 - (1 -
    // 0.5 - 0) = 0.5. Since copies of a pigment share its map, the change reaches them as well.
    qel::Convert_Pigment_Filter_To_Transmit(mapped.p);
    EXPECT_EQ(map->Blend_Map_Entries[0].Vals->Colour, TransColour(1, 1, 1, 0, 0.5f));

    // A null pigment is accepted and ignored, unlike in Post_Pigment, which throws.
    qel::Convert_Pigment_Filter_To_Transmit(nullptr);
}
