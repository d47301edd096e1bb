// The geometric continuous patterns: raw values at known points, the
// spirals' angle and turbulence, and the patterns that read the hit and the
// ray (angle of incidence, slope).
#include "core/material/pattern_geometric.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/material/blendmap.h"
#include "core/material/noise.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "core/render/ray.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

using qel::Vector3d;

namespace
{

using qel::kPi;

// One row of the raw-value table. The pattern is held through its base class, so one loop can
// evaluate rows of different classes, and several rows may share one pattern object.
struct RawCase
{
    const char* name;
    std::shared_ptr<qel::ContinuousPattern> pattern;
    Vector3d point;
    double expected;
};

// Builds a pattern whose raw value is the dot product of the point and this direction. The length
// of the direction counts: (0, 0.5, 0) at y = -0.5 gives -0.25.
std::shared_ptr<qel::GradientPattern> Gradient(const Vector3d& direction)
{
    auto p = std::make_shared<qel::GradientPattern>();
    p->gradient = direction;
    return p;
}

// Sets both cushion controls. At a cell centre they have no effect on the result, which is 0
// there, so a test of the controls has to look away from the centre.
std::shared_ptr<qel::QuiltedPattern> Quilted(float c0, float c1)
{
    auto p = std::make_shared<qel::QuiltedPattern>();
    p->control0 = c0;
    p->control1 = c1;
    return p;
}

// Shared by the two spiral classes, which both have an arms field. Zero arms removes the angle
// from the result, leaving a value that depends on the distance from the z axis and on z.
template <typename T> std::shared_ptr<T> Spiral(int arms)
{
    auto p = std::make_shared<T>();
    p->arms = std::int16_t(arms);
    return p;
}

} // namespace

TEST(GeometricPatterns, RawValuesAtKnownPoints)
{
    const auto planar = std::make_shared<qel::PlanarPattern>();
    const auto spherical = std::make_shared<qel::SphericalPattern>();
    const auto cylindrical = std::make_shared<qel::CylindricalPattern>();
    const auto boxed = std::make_shared<qel::BoxedPattern>();
    const auto onion = std::make_shared<qel::OnionPattern>();
    const auto radial = std::make_shared<qel::RadialPattern>();
    const auto leopard = std::make_shared<qel::LeopardPattern>();
    const auto quilted = Quilted(1.0f, 1.0f);
    // Quilted at a distance t = 0.5 from the cell centre along one axis:
    // k = (0.25 × 1.5 + 0.125 + 0.375) × 2/√3.
    const double quiltedHalf = 0.5 * 0.875 * 1.154700538 / 3.0;

    // The spiral1 rows add r, z and arms times the turn about the z axis, where the turn is 0 at
    // -y, 0.25 at +x and 0.75 at -x. With two arms at (-1, 0, 0) that is 1 + 0 + 2 × 0.75 = 2.5.
    // The sum is not reduced to 0..1. Spiral2 passes its two parts through triangle waves first,
    // so r = 0.5 gives the peak 1 and z = 0.25 gives 0.5.
    const RawCase cases[] = {
        {"planar at y = 1", planar, Vector3d(5, 1, 5), 0.0},
        {"planar at y = -1", planar, Vector3d(5, -1, 5), 0.0},
        {"planar at y = 0.25", planar, Vector3d(-3, 0.25, 2), 0.75},
        {"planar beyond", planar, Vector3d(0, 3, 0), 0.0},
        {"spherical at the origin", spherical, Vector3d(0, 0, 0), 1.0},
        {"spherical on the unit sphere", spherical, Vector3d(0.6, 0, 0.8), 0.0},
        {"spherical inside", spherical, Vector3d(0, -0.25, 0), 0.75},
        {"cylindrical ignores y", cylindrical, Vector3d(0.3, 50, 0.4), 0.5},
        {"boxed by the largest coordinate", boxed, Vector3d(0.2, -0.5, 0.1), 0.5},
        {"boxed beyond", boxed, Vector3d(0.2, 1.5, 0.1), 0.0},
        {"onion shell", onion, Vector3d(0, 2.25, 0), 0.25},
        {"radial on the y axis", radial, Vector3d(0.0005, 7, -0.0005), 0.25},
        {"radial at +z", radial, Vector3d(0, 0, 1), 0.75},
        {"radial at +x", radial, Vector3d(1, 0, 0), 1.0},
        {"radial at -x", radial, Vector3d(-1, 0, 0), 0.5},
        {"radial at -z is not wrapped", radial, Vector3d(0, 0, -1), 1.25},
        {"gradient keeps 1", Gradient(Vector3d(1, 0, 0)), Vector3d(1, 0, 0), 1.0},
        {"gradient wraps above 1", Gradient(Vector3d(1, 0, 0)), Vector3d(2.5, 0, 0), 0.5},
        {"gradient leaves negatives", Gradient(Vector3d(0, 0.5, 0)), Vector3d(9, -0.5, 9), -0.25},
        {"leopard peak", leopard, Vector3d(kPi / 2, kPi / 2, kPi / 2), 1.0},
        {"leopard zero", leopard, Vector3d(0, 0, 0), 0.0},
        {"quilted at a cell centre", quilted, Vector3d(0.5, 1.5, -0.5), 0.0},
        {"quilted on a cell face", quilted, Vector3d(1, 0.5, 0.5), quiltedHalf},
        {"quilted at a negative whole number", quilted, Vector3d(-2, 0.5, 0.5), quiltedHalf},
        {"spiral1 without arms is r + z", Spiral<qel::Spiral1Pattern>(0), Vector3d(3, 4, 1), 6.0},
        {"spiral1 angle 0 at -y", Spiral<qel::Spiral1Pattern>(2), Vector3d(0, -1, 0), 1.0},
        {"spiral1 three quarters at -x", Spiral<qel::Spiral1Pattern>(2), Vector3d(-1, 0, 0), 2.5},
        {"spiral1 a quarter at +x", Spiral<qel::Spiral1Pattern>(4), Vector3d(1, 0, 0.5), 2.5},
        {"spiral1 on the axis", Spiral<qel::Spiral1Pattern>(3), Vector3d(0, 0, 0.75), 0.75},
        {"spiral2 sums two triangle waves", Spiral<qel::Spiral2Pattern>(2), Vector3d(-1, 0, 0), 1.0},
        {"spiral2 at r = 0.5", Spiral<qel::Spiral2Pattern>(0), Vector3d(0, 0.5, 0.25), 0.5 + 1.0},
    };
    // The hit, ray and thread are all null because these patterns work from the point alone. A
    // spiral reads the thread once it has a turbulence of its own, which no row gives it.
    for (const RawCase& c : cases)
        EXPECT_NEAR(c.pattern->EvaluateRaw(c.point, nullptr, nullptr, nullptr), c.expected, 1e-12) << c.name;
}

TEST(GeometricPatterns, QuiltedControlsShapeTheCushion)
{
    // On a cell face (t = 0.5) k = (0.375 c0 + 0.125 + 0.375 c1) × 2/√3.
    const Vector3d face(1, 0.5, 0.5);
    // With both controls at 0 just the constant 0.125 remains, which isolates the part that no
    // control can change.
    EXPECT_NEAR(Quilted(0, 0)->EvaluateRaw(face, nullptr, nullptr, nullptr), 0.5 * 0.125 * 1.154700538 / 3.0, 1e-15);
    // Control 0 alone at 2 gives 0.375 × 2 + 0.125 = 0.875, the same sum as both controls at 1.
    // The row with control 1 alone is therefore needed to tell the two weights apart.
    EXPECT_NEAR(Quilted(2, 0)->EvaluateRaw(face, nullptr, nullptr, nullptr), 0.5 * 0.875 * 1.154700538 / 3.0, 1e-15);
    EXPECT_NEAR(Quilted(0, 1)->EvaluateRaw(face, nullptr, nullptr, nullptr), 0.5 * 0.5 * 1.154700538 / 3.0, 1e-15);
}

TEST(GeometricPatterns, SpiralAddsItsClassicTurbulence)
{
    // The noise tables have to be filled before the first turbulence value is computed, both for
    // the pattern and for the expected value below.
    qel::Initialise_Noise_Tables();
    auto scene = std::make_shared<qel::SceneData>();
    scene->NoiseGenerator = 3;
    qel::TraceThreadData thread(scene);

    qel::Spiral1Pattern spiral;
    spiral.arms = 0;
    // The spiral takes over this object when it goes into the warps. The raw pointer is kept to
    // compute the expected value and to make a clone, so it may be used just as long as the spiral
    // lives. The false argument matches what the class answers for HandlesOwnTurbulence, although
    // the spiral still reads a turbulence in first place.
    auto* turbulence = new qel::ClassicTurbulence(false);
    turbulence->turbulence = Vector3d(0.5, 2.0, 2.0);
    spiral.warps.emplace_back(turbulence);

    // r is 0.5 here, from 0.3 and 0.4, so the value without turbulence is 0.5 + 1.25 = 1.75.
    const Vector3d point(0.3, 0.4, 1.25);
    // The scene's generator, scaled by the turbulence's x amount only.
    const double expected = 0.5 + 1.25 + qel::Scalar_Turbulence(point, *turbulence, 3) * 0.5;
    EXPECT_DOUBLE_EQ(spiral.EvaluateRaw(point, nullptr, nullptr, &thread), expected);

    // A turbulence that is not the first warp is not the pattern's own.
    qel::Spiral1Pattern later;
    // The transform takes the first place in the list, which pushes the turbulence to the second.
    // The clone gives this pattern a turbulence of its own, as the first one already belongs to
    // the other spiral.
    later.warps.emplace_back(new qel::TransformWarp());
    later.warps.emplace_back(turbulence->Clone());
    // Exactly r + z: neither warp shows in the raw value, and the arms left at their default add
    // no angle.
    EXPECT_DOUBLE_EQ(later.EvaluateRaw(point, nullptr, nullptr, &thread), 1.75);
}

// The value is the angle between the normal and the ray direction divided by 180°. Opposite
// vectors give 180 / 180 = 1 and vectors 45° apart give 0.25.
TEST(GeometricPatterns, AngleOfIncidence)
{
    qel::RayTreeState ticket(5, 0.0);
    struct Case
    {
        Vector3d normal, direction;
        double expected;
    };
    // The lengths 2 and 3 show that both vectors are normalised first. A zero normal cannot be
    // normalised, so its dot product is 0, which reads as 90° and gives 0.5.
    const Case cases[] = {
        {Vector3d(0, 0, -1), Vector3d(0, 0, 1), 1.0}, // against the normal
        {Vector3d(0, 1, 0), Vector3d(0, 1, 0), 0.0},  // along it
        {Vector3d(0, 1, 0), Vector3d(1, 0, 0), 0.5},  // grazing
        {Vector3d(0, 2, 0), Vector3d(0, -3, 0), 1.0}, // lengths do not matter
        {Vector3d(1, 1, 0), Vector3d(1, 0, 0), 0.25}, // 45°
        {Vector3d(0, 0, 0), Vector3d(1, 0, 0), 0.5},  // a zero normal stays zero
    };
    const qel::AOIPattern aoi;
    for (const Case& c : cases)
    {
        // The normal is set on its own after construction. The evaluation point, hit point and ray
        // origin stay the same for all rows, so a difference in the result can come just from the
        // normal and the direction.
        qel::Intersection hit(1.0, Vector3d(0, 0, 0), nullptr);
        hit.PNormal = c.normal;
        const qel::Ray ray(&ticket, Vector3d(0, 0, -5), c.direction);
        EXPECT_NEAR(aoi.EvaluateRaw(Vector3d(), &hit, &ray, nullptr), c.expected, 1e-12)
            << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
    }

    qel::Intersection hit(1.0, Vector3d(0, 0, 0), nullptr);
    hit.PNormal = Vector3d(0, 1, 0);
    const qel::Ray ray(&ticket, Vector3d(0, 0, -5), Vector3d(0, 0, 1));
    // The pattern needs both the hit and the ray. If either is missing the result is exactly 0
    // instead of a dereferenced null pointer, so each is left out in turn.
    EXPECT_EQ(aoi.EvaluateRaw(Vector3d(), nullptr, &ray, nullptr), 0.0);
    EXPECT_EQ(aoi.EvaluateRaw(Vector3d(), &hit, nullptr, nullptr), 0.0);
}

namespace
{

struct SlopeCase
{
    const char* name;
    // Chooses the axis the normal is measured against: 1 is x, 2 is y and 3 is z, with a minus
    // sign for the opposite direction. Zero means that no axis matches and slopeDirection is used
    // as it stands.
    std::int8_t slopeAxis;
    Vector3d slopeDirection;
    // The slope is mapped by (slope - low) / range, and a range of 0 turns the mapping off. For
    // example, a slope of 2/3 with low 0.5 and range 0.5 becomes 1/3.
    double slopeLow, slopeRange;
    // The altitude's share of the mix. At 0 the altitude fields have no effect on the expected
    // value, so rows that test the slope alone leave them empty.
    double altitudeWeight;
    std::int8_t altitudeAxis;
    Vector3d altitudeDirection;
    double altitudeLow, altitudeRange;
    Vector3d normal;
    Vector3d point;
    double expected;
};

} // namespace

TEST(GeometricPatterns, SlopeAndAltitude)
{
    const Vector3d none;
    // The largest value the pattern gives, as a result of exactly 1 is held just below it. The gap
    // of 1e-10 is wider than the tolerance of 1e-12, so a plain 1.0 would fail the comparison.
    const double top = 1.0 - 1e-10;
    // The slope is (90° + the normal's angle above the plane across the direction) / 180°, so a
    // normal 30° up gives 120 / 180 = 2/3. Mixed results outside 0..1 wrap: a wall (0.5) at y = -1
    // gives 0.5 × 0.5 - 0.5 × 1 = -0.25, which becomes 0.75. The altitude is the point's distance
    // along its own direction, mapped by its own low and range: y = 20 with low 10 and range 20 is
    // 0.5.
    const SlopeCase cases[] = {
        {"facing up along +y", 2, Vector3d(0, 1, 0), 0, 0, 0, 0, none, 0, 0, Vector3d(0, 1, 0), none, top},
        {"facing down", 2, Vector3d(0, 1, 0), 0, 0, 0, 0, none, 0, 0, Vector3d(0, -1, 0), none, 0.0},
        {"vertical wall", 2, Vector3d(0, 1, 0), 0, 0, 0, 0, none, 0, 0, Vector3d(1, 0, 0), none, 0.5},
        {"30 degrees up", 2, Vector3d(0, 1, 0), 0, 0, 0, 0, none, 0, 0, Vector3d(std::sqrt(0.75), 0.5, 0), none,
         2.0 / 3.0},
        {"negative axis", -2, Vector3d(0, -1, 0), 0, 0, 0, 0, none, 0, 0, Vector3d(0, 1, 0), none, 0.0},
        {"x axis", 1, Vector3d(1, 0, 0), 0, 0, 0, 0, none, 0, 0, Vector3d(1, 0, 0), none, top},
        {"general direction", 0, Vector3d(0.6, 0.8, 0), 0, 0, 0, 0, none, 0, 0, Vector3d(0.6, 0.8, 0), none, top},
        {"general direction, across", 0, Vector3d(0.6, 0.8, 0), 0, 0, 0, 0, none, 0, 0, Vector3d(-0.8, 0.6, 0), none,
         0.5},
        {"modulated to 0.5 .. 1", 2, Vector3d(0, 1, 0), 0.5, 0.5, 0, 0, none, 0, 0, Vector3d(1, 0, 0), none, 0.0},
        {"modulated, 30 degrees", 2, Vector3d(0, 1, 0), 0.5, 0.5, 0, 0, none, 0, 0, Vector3d(std::sqrt(0.75), 0.5, 0),
         none, 1.0 / 3.0},
        {"modulated below the range wraps", 2, Vector3d(0, 1, 0), 0.25, 0.5, 0, 0, none, 0, 0, Vector3d(0, -1, 0), none,
         0.5},
        {"half slope, half altitude", 2, Vector3d(0, 1, 0), 0, 0, 0.5, 2, Vector3d(0, 1, 0), 0, 0, Vector3d(1, 0, 0),
         Vector3d(0, 0.5, 0), 0.5},
        {"negative mix wraps to 0.75", 2, Vector3d(0, 1, 0), 0, 0, 0.5, 2, Vector3d(0, 1, 0), 0, 0, Vector3d(1, 0, 0),
         Vector3d(0, -1, 0), 0.75},
        {"mix of exactly 1 stays below 1", 2, Vector3d(0, 1, 0), 0, 0, 0.5, 2, Vector3d(0, 1, 0), 0, 0,
         Vector3d(0, 1, 0), Vector3d(0, 1, 0), top},
        {"mix above 1 wraps", 2, Vector3d(0, 1, 0), 0, 0, 0.5, 2, Vector3d(0, 1, 0), 0, 0, Vector3d(1, 0, 0),
         Vector3d(0, 2, 0), 0.25},
        {"altitude range", 2, Vector3d(0, 1, 0), 0, 0, 0.5, 2, Vector3d(0, 1, 0), 10, 20, Vector3d(1, 0, 0),
         Vector3d(0, 20, 0), 0.5},
        {"altitude along a general direction", 2, Vector3d(0, 1, 0), 0, 0, 0.5, 0, Vector3d(0, 0.6, 0.8), 0, 0,
         Vector3d(1, 0, 0), Vector3d(0, 0.25, 0.5), 0.25 + 0.5 * 0.55},
        {"altitude along a negative axis", 2, Vector3d(0, 1, 0), 0, 0, 0.5, -3, Vector3d(0, 0, -1), 0, 0,
         Vector3d(1, 0, 0), Vector3d(0, 0, -0.5), 0.5},
    };
    for (const SlopeCase& c : cases)
    {
        qel::SlopePattern slope;
        slope.slopeAxis = c.slopeAxis;
        slope.slopeDirection = c.slopeDirection;
        slope.slopeModLow = c.slopeLow;
        slope.slopeModRange = c.slopeRange;
        slope.altitudeWeight = c.altitudeWeight;
        // The two weights are separate fields of the pattern, so the test itself keeps their sum
        // at 1. Otherwise the mix would no longer be a weighted mean of slope and altitude.
        slope.slopeWeight = 1.0 - c.altitudeWeight;
        slope.altitudeAxis = c.altitudeAxis;
        slope.altitudeDirection = c.altitudeDirection;
        slope.altitudeModLow = c.altitudeLow;
        slope.altitudeModRange = c.altitudeRange;
        qel::Intersection hit(1.0, c.point, nullptr);
        hit.PNormal = c.normal;
        EXPECT_NEAR(slope.EvaluateRaw(c.point, &hit, nullptr, nullptr), c.expected, 1e-12) << c.name;
    }
}

TEST(GeometricPatterns, SlopeTowardsAPoint)
{
    qel::SlopePattern slope;
    // In this mode slopeDirection is a position, and the direction compared with the normal runs
    // from the hit point to it. The same normal can therefore give different values at different
    // hits.
    slope.pointAt = true;
    slope.slopeDirection = Vector3d(0, 10, 0);
    slope.slopeWeight = 1.0;

    struct Case
    {
        Vector3d hitPoint, normal;
        double expected;
    };
    // From (10, 0, 0) the direction to (0, 10, 0) is (-1, 1, 0), which is 45° from a +y normal:
    // (90 + 45) / 180 = 0.75. From (10, 10, 0) it is -x, so a -x normal faces the point fully.
    const Case cases[] = {
        {Vector3d(0, 0, 0), Vector3d(0, 1, 0), 1.0 - 1e-10}, // facing the point
        {Vector3d(0, 0, 0), Vector3d(0, -1, 0), 0.0},        // facing away
        {Vector3d(0, 0, 0), Vector3d(1, 0, 0), 0.5},         // side on
        {Vector3d(10, 10, 0), Vector3d(-1, 0, 0), 1.0 - 1e-10},
        {Vector3d(10, 0, 0), Vector3d(0, 1, 0), 0.75}, // 45 degrees
    };
    for (const Case& c : cases)
    {
        qel::Intersection hit(1.0, c.hitPoint, nullptr);
        hit.PNormal = c.normal;
        EXPECT_NEAR(slope.EvaluateRaw(c.hitPoint, &hit, nullptr, nullptr), c.expected, 1e-12)
            << c.hitPoint[0] << " " << c.hitPoint[1];
    }
    // The slope cannot be measured without a hit, and the result is then 0.
    EXPECT_EQ(slope.EvaluateRaw(Vector3d(), nullptr, nullptr, nullptr), 0.0);
}

TEST(GeometricPatterns, ClassAnswers)
{
    EXPECT_EQ(qel::RadialPattern().GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Radial));
    EXPECT_EQ(qel::PlanarPattern().GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Generic));
    EXPECT_EQ(qel::Spiral2Pattern().GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(qel::BuiltinColourMap::Generic));
    EXPECT_FALSE(qel::Spiral1Pattern().HandlesOwnTurbulence());

    // A clone is an independent copy of the class and its fields.
    qel::GradientPattern gradient;
    gradient.gradient = Vector3d(0, 0, 2);
    // The original is zeroed after the copy is made. A clone that still shared the field would
    // give 0, while an independent one gives 2 × 0.2 = 0.4.
    const qel::PatternPtr clone = gradient.Clone();
    gradient.gradient = Vector3d(0, 0, 0);
    EXPECT_DOUBLE_EQ(clone->Evaluate(Vector3d(0, 0, 0.2), nullptr, nullptr, nullptr), 0.4);
}
