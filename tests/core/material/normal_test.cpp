// Normals: post-processing, the slope method and slope maps, the built-in
// perturbations at known points, the facets cache, normal maps (picked,
// blended, uv-mapped, averaged) and the errors of normals without a
// perturbation.
#include "core/material/normal.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/material/noise.h"
#include "core/material/pattern_geometric.h"
#include "core/material/pattern_noise.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

using qel::Tnormal_Struct;
using qel::Vector2d;
using qel::Vector3d;

namespace
{

/// A normal record released at the end of the test.
struct NormalPtr
{
    Tnormal_Struct* p;
    explicit NormalPtr(Tnormal_Struct* normal) : p(normal) {}
    ~NormalPtr() { qel::Destroy_Tnormal(p); }
    NormalPtr(const NormalPtr&) = delete;
    NormalPtr& operator=(const NormalPtr&) = delete;
    Tnormal_Struct* operator->() const { return p; }
};

/// A pattern of value a + b·x, never wrapped.
class LinearPattern final : public qel::ContinuousPattern
{
public:
    LinearPattern(double a, double b) : mA(a), mB(b) { waveFrequency = 0.0f; }
    qel::PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& p, const qel::Intersection*, const qel::Ray*,
                       qel::TraceThreadData*) const override
    {
        return mA + mB * p[0];
    }

private:
    double mA, mB;
};

/// A normal of `type` over `pattern`. It keeps the length of what it
/// computes ("no_bump_scale"), so that the sums can be compared directly.
Tnormal_Struct* MakeNormal(int type, qel::PatternPtr pattern, float amount = 0.5f)
{
    Tnormal_Struct* n = qel::Create_Tnormal();
    n->Type = std::int16_t(type);
    n->Flags = qel::DontScaleBumpsFlag;
    if (pattern != nullptr)
        n->pattern = std::move(pattern);
    n->Amount = amount;
    return n;
}

/// A slope normal over x: it tilts any normal by (-amount·0.4/3, 0, 0)
/// (the values stay positive near x = 0, so nothing folds them).
Tnormal_Struct* SlopeOverX(float amount)
{
    return MakeNormal(qel::GENERIC_PATTERN, std::make_shared<LinearPattern>(0.5, 1.0), amount);
}

/// An object whose surface coordinates are fixed.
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

void ExpectNear(const Vector3d& actual, const Vector3d& expected, double tolerance)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

class Normals : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { qel::Initialise_Noise_Tables(); }

    Vector3d Perturb(const Tnormal_Struct* n, Vector3d normal, const Vector3d& point,
                     qel::Intersection* isect = nullptr)
    {
        qel::Perturb_Normal(normal, n, point, isect, nullptr, &thread);
        return normal;
    }

    std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    qel::TraceThreadData thread{scene};
};

} // namespace

TEST_F(Normals, PostProcessRequiresATypeAndRunsOnce)
{
    qel::Post_Tnormal(nullptr);
    NormalPtr none(qel::Create_Tnormal());
    EXPECT_EQ(none->Amount, 0.5f);
    EXPECT_EQ(none->Delta, 0.02f);
    ExpectThrowsText([&] { qel::Post_Tnormal(none.p); }, "No normal type given.");

    NormalPtr bumps(MakeNormal(qel::BUMPS_PATTERN, nullptr));
    qel::Post_Tnormal(bumps.p);
    EXPECT_NE(bumps->Flags & qel::PostDoneFlag, 0);
    bumps->Type = qel::NO_PATTERN; // a processed normal is not looked at again
    qel::Post_Tnormal(bumps.p);
}

TEST_F(Normals, TypesWithoutPerturbationThrow)
{
    EXPECT_EQ(Perturb(nullptr, Vector3d(1, 2, 3), Vector3d()), Vector3d(1, 2, 3));
    for (int type : {qel::NO_PATTERN, qel::PLAIN_PATTERN, qel::UV_MAP_PATTERN, qel::UNUSED_PATTERN})
    {
        NormalPtr n(MakeNormal(type, nullptr));
        ExpectThrowsText([&] { Perturb(n.p, Vector3d(0, 1, 0), Vector3d()); }, "Normal pattern not yet implemented.");
    }
    for (int type : {qel::WAVES_PATTERN, qel::RIPPLES_PATTERN, qel::QUILTED_PATTERN, qel::FACETS_PATTERN})
    {
        NormalPtr n(MakeNormal(type, std::make_shared<LinearPattern>(0, 0)));
        ExpectThrowsText([&] { Perturb(n.p, Vector3d(0, 1, 0), Vector3d()); }, "Invalid pattern type.");
    }
}

TEST_F(Normals, SlopeMethodFollowsThePatternGradient)
{
    // A linear pattern's tilt does not depend on the accuracy distance: k
    // shrinks as the samples spread.
    for (float delta : {0.02f, 0.04f, 0.1f})
    {
        NormalPtr n(SlopeOverX(0.75f));
        n->Delta = delta;
        qel::Intersection hit;
        const Vector3d result = Perturb(n.p, Vector3d(0, 1, 0), Vector3d(0, 5, 7), &hit);
        ExpectNear(result, Vector3d(-0.75 * 0.4 / 3.0, 1, 0), 1e-8);
        EXPECT_EQ(hit.PNormal, result);
    }

    // Without "no_bump_scale" the warps hand the normal back normalised.
    NormalPtr scaled(SlopeOverX(0.75f));
    scaled->Flags = 0;
    ExpectNear(Perturb(scaled.p, Vector3d(0, 3, 0), Vector3d()), Vector3d(-0.1, 1, 0).Normalized(), 1e-8);

    // A constant value only meets the rounding of the four directions, and
    // the change is proportional to k, so doubling the distance halves it.
    for (float delta : {0.02f, 0.04f})
    {
        NormalPtr n(MakeNormal(qel::GENERIC_PATTERN, std::make_shared<LinearPattern>(0.5, 0.0)));
        n->Delta = delta;
        const double k = 0.5 * -5.0 * (0.02 / double(delta));
        const Vector3d change = Perturb(n.p, Vector3d(0, 0, 1), Vector3d(3, 3, 3)) - Vector3d(0, 0, 1);
        ExpectNear(change, Vector3d(k * 0.5 * -1e-9, k * 0.5 * 1e-9, 0), 1e-15);
    }
}

TEST_F(Normals, SlopeMapReshapesTheSampledValues)
{
    NormalPtr n(MakeNormal(qel::GENERIC_PATTERN, std::make_shared<LinearPattern>(0.5, 1.0)));
    qel::SlopeBlendMapPtr map = qel::Create_Slope_Blend_Map();
    // Height 1 - x everywhere on [0, 1]: the tilt turns round.
    map->Set({{0.0f, Vector2d(1.0, -1.0)}, {1.0f, Vector2d(0.0, -1.0)}});
    n->Blend_Map = map;
    ExpectNear(Perturb(n.p, Vector3d(0, 1, 0), Vector3d(0, 0, 0)), Vector3d(0.5 * 0.4 / 3.0, 1, 0), 1e-8);
}

TEST_F(Normals, BuiltInPerturbationsAtKnownPoints)
{
    // Quilted: at x = -1 the fraction is 0.5 (the whole part is -2), so
    // t = 0.5 and k = 0.875 · 1.154700538 with both controls 1.
    auto quilted = std::make_shared<qel::QuiltedPattern>();
    quilted->control0 = 1.0f;
    quilted->control1 = 1.0f;
    NormalPtr q(MakeNormal(qel::QUILTED_PATTERN, quilted));
    const double k = 0.875 * 1.154700538;
    ExpectNear(Perturb(q.p, Vector3d(0, 1, 0), Vector3d(-1, 0.5, 0.5)), Vector3d(0.5 * k * 0.5, 1, 0), 1e-12);
    // At x = 0.75 the fraction is 0.25: t = 0.25, k = 0.578125 · 1.154700538.
    ExpectNear(Perturb(q.p, Vector3d(0, 1, 0), Vector3d(0.75, 0.5, 0.5)),
               Vector3d(0.5 * 0.578125 * 1.154700538 * 0.25, 1, 0), 1e-12);

    // Bumps, dents and wrinkles add scaled vector noise at the point.
    const double a = 0.4f;
    const Vector3d p(1.3, -0.7, 2.1);
    Vector3d noise;
    qel::Vector_Noise(noise, p);
    NormalPtr bumps(MakeNormal(qel::BUMPS_PATTERN, nullptr, 0.4f));
    ExpectNear(Perturb(bumps.p, Vector3d(0, 1, 0), p), Vector3d(0, 1, 0) + a * noise, 1e-12);

    NormalPtr dents(MakeNormal(qel::DENTS_PATTERN, nullptr, 0.4f));
    const double n = qel::Noise(p, scene->NoiseGenerator);
    ExpectNear(Perturb(dents.p, Vector3d(0, 1, 0), p), Vector3d(0, 1, 0) + (n * n * n * a) * noise, 1e-12);

    NormalPtr wrinkles(MakeNormal(qel::WRINKLES_PATTERN, nullptr, 0.4f));
    Vector3d sum;
    for (double s = 1.0; s < 1000.0; s *= 2.0) // ten octaves
    {
        Vector3d v;
        qel::Vector_Noise(v, s * p);
        sum += Vector3d(std::fabs(v[0] / s), std::fabs(v[1] / s), std::fabs(v[2] / s));
    }
    ExpectNear(Perturb(wrinkles.p, Vector3d(0, 1, 0), p), Vector3d(0, 1, 0) + a * sum, 1e-12);
}

TEST_F(Normals, WavesAndRipplesCircleTheWaveSources)
{
    NormalPtr waves(MakeNormal(qel::WAVES_PATTERN, std::make_shared<qel::WavesPattern>()));
    NormalPtr ripples(MakeNormal(qel::RIPPLES_PATTERN, std::make_shared<qel::RipplesPattern>()));

    thread.waveSources.clear();
    thread.waveFrequencies.clear();
    EXPECT_EQ(Perturb(waves.p, Vector3d(0, 1, 0), Vector3d(1, 2, 3)), Vector3d(0, 1, 0));
    EXPECT_EQ(Perturb(ripples.p, Vector3d(0, 1, 0), Vector3d(1, 2, 3)), Vector3d(0, 1, 0));

    // One source at the origin with frequency 0.5; the point 0.25 away.
    thread.waveSources = {Vector3d(0, 0, 0)};
    thread.waveFrequencies = {0.5};
    // waves: sin(2π·0.125) · 0.5 / 0.5 / 0.25 along D = (0.25, 0, 0)
    ExpectNear(Perturb(waves.p, Vector3d(0, 1, 0), Vector3d(0.25, 0, 0)), Vector3d(std::sqrt(0.5), 1, 0), 1e-12);
    // ripples: sin(2π·0.25) · 0.5 / 0.25 along D
    ExpectNear(Perturb(ripples.p, Vector3d(0, 1, 0), Vector3d(0.25, 0, 0)), Vector3d(0.5, 1, 0), 1e-12);
}

TEST_F(Normals, FacetsSnapTheNormalToTheNearestCellPoint)
{
    auto facets = std::make_shared<qel::FacetsPattern>();
    NormalPtr n(MakeNormal(qel::FACETS_PATTERN, facets));

    // coords 0: the scaled normal (0, 0, 10) picks the nearest of the
    // points around its cell, whatever the hit point.
    const Vector3d result = Perturb(n.p, Vector3d(0, 0, 2), Vector3d(5, 6, 7));
    ASSERT_EQ(thread.facetsPointCount, 81u);
    const Vector3d q(0, 0, 10);
    double best = 1e300;
    bool cached = false;
    for (std::uint32_t i = 0; i < thread.facetsPointCount; ++i)
    {
        best = std::min(best, (thread.facetsPoints[i] - q).lengthSqr());
        cached = cached || thread.facetsPoints[i] == result;
    }
    EXPECT_TRUE(cached);
    EXPECT_EQ((result - q).lengthSqr(), best);
    EXPECT_EQ(Perturb(n.p, Vector3d(0, 0, 2), Vector3d(-1, 0, 3)), result);

    // Another normal in the same cell reuses the cached points.
    const Vector3d marker(0.0, 0.0, 10.0);
    const Vector3d saved = thread.facetsPoints[80];
    thread.facetsPoints[80] = marker;
    EXPECT_EQ(Perturb(n.p, Vector3d(-0.001, 0, 1), Vector3d()), marker);
    thread.facetsPoints[80] = saved;
}

TEST_F(Normals, FacetsCellsSharingAnIdDoNotShareCachedPoints)
{
    // Cells 4096 apart along x hash to the same id.
    auto facets = std::make_shared<qel::FacetsPattern>();
    facets->facetsSize = 1.0;
    facets->facetsCoords = 1.0;
    NormalPtr n(MakeNormal(qel::FACETS_PATTERN, facets));
    const Vector3d near(0.5, 0.5, 0.5), far(4096.5, 0.5, 0.5);

    Perturb(n.p, Vector3d(0, 1, 0), near);
    const std::int32_t id = thread.facetsLastCell;
    const Vector3d afterNear = Perturb(n.p, Vector3d(0, 1, 0), far);
    EXPECT_EQ(thread.facetsLastCell, id);

    qel::TraceThreadData fresh(scene);
    Vector3d alone(0, 1, 0);
    qel::Perturb_Normal(alone, n.p, far, nullptr, nullptr, &fresh);
    EXPECT_EQ(afterNear, alone);
    EXPECT_GT(thread.facetsPoints[0][0], 4000.0);
}

TEST_F(Normals, NormalMapPicksOrBlendsEntryNormals)
{
    auto map = qel::Create_Normal_Blend_Map();
    map->Blend_Map_Entries.push_back({0.0f, SlopeOverX(0.0f)});
    map->Blend_Map_Entries.push_back({1.0f, SlopeOverX(3.0f)});

    struct Case
    {
        double value;
        Vector3d expected;
    };
    const Case cases[] = {
        {1.0, Vector3d(-0.4, 1, 0).Normalized()}, // an entry's own value: that entry alone
        {0.0, Vector3d(0, 1, 0)},
        {0.5, Vector3d(-0.2, 1, 0).Normalized()}, // halfway: blended, then normalised
    };
    for (const Case& c : cases)
    {
        NormalPtr n(MakeNormal(qel::GENERIC_PATTERN, std::make_shared<LinearPattern>(c.value, 0.0)));
        n->Blend_Map = map;
        qel::Intersection hit;
        const Vector3d result = Perturb(n.p, Vector3d(0, 1, 0), Vector3d(0, 2, 3), &hit);
        ExpectNear(result, c.expected, 1e-8);
        EXPECT_EQ(hit.PNormal, result);
        // Without a hit (the camera's normal) the same result, stored nowhere.
        ExpectNear(Perturb(n.p, Vector3d(0, 1, 0), Vector3d(0, 2, 3)), c.expected, 1e-8);
    }

    // A map without entries leaves the normal alone.
    NormalPtr empty(MakeNormal(qel::GENERIC_PATTERN, std::make_shared<LinearPattern>(0.5, 0.0)));
    empty->Blend_Map = qel::Create_Normal_Blend_Map();
    EXPECT_EQ(Perturb(empty.p, Vector3d(0, 1, 0), Vector3d()), Vector3d(0, 1, 0));
}

TEST_F(Normals, UVMappedAndAveragedNormalMaps)
{
    auto map = qel::Create_Normal_Blend_Map();
    map->Blend_Map_Entries.push_back({1.0f, SlopeOverX(3.0f)});
    map->Blend_Map_Entries.push_back({1.0f, SlopeOverX(0.0f)});

    NormalPtr uv(MakeNormal(qel::UV_MAP_PATTERN, nullptr));
    uv->Blend_Map = map;
    UVObject object(Vector2d(0.25, 0.75));
    qel::Intersection hit(1.0, Vector3d(), &object);
    const Vector3d mapped = Perturb(uv.p, Vector3d(0, 1, 0), Vector3d(9, 9, 9), &hit);
    ExpectNear(mapped, Vector3d(-0.4, 1, 0).Normalized(), 1e-8);
    EXPECT_EQ(hit.PNormal, mapped);
    // No hit, no surface coordinates: the normal stays.
    EXPECT_EQ(Perturb(uv.p, Vector3d(0, 1, 0), Vector3d(9, 9, 9)), Vector3d(0, 1, 0));

    // Averaged: the entries' perturbations weighted by their values, not
    // normalised.
    NormalPtr average(MakeNormal(qel::AVERAGE_PATTERN, nullptr));
    average->Blend_Map = map;
    ExpectNear(Perturb(average.p, Vector3d(0, 1, 0), Vector3d(0, 0, 0)), Vector3d(-0.2, 1, 0), 1e-8);
}
