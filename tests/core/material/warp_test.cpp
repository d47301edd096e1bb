// Warps: every kind's point mapping, normals through transformations,
// clones, and the list operations patterns call.
#include "core/material/warp.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/noise.h"
#include "core/math/randomsequence.h"
#include "core/math/transform.h"

using qel::GenericWarp;
using qel::Vector3d;
using qel::WarpKind;

namespace
{

// The tables hold factories because a std::function must be copyable and a unique_ptr is not. Each
// call builds a new warp, which the caller owns.
typedef std::function<std::unique_ptr<GenericWarp>()> WarpFactory;

/// A factory for a warp of class W with its fields set by `configure`.
template <typename W> WarpFactory Make(std::function<void(W&)> configure = nullptr)
{
    // The settings are captured by value, since the factory outlives this call. An empty configure
    // tests as false, and the warp then keeps its defaults.
    return [configure]() -> std::unique_ptr<GenericWarp>
    {
        std::unique_ptr<W> warp(new W());
        if (configure)
            configure(*warp);
        return warp;
    };
}

WarpFactory MakeClassic(bool handled, const Vector3d& amount)
{
    // Make default-constructs its warp, whereas the handled flag goes in through the constructor,
    // so this class gets a factory of its own.
    return [handled, amount]() -> std::unique_ptr<GenericWarp>
    {
        std::unique_ptr<qel::ClassicTurbulence> warp(new qel::ClassicTurbulence(handled));
        warp->turbulence = amount;
        return warp;
    };
}

std::unique_ptr<qel::TransformWarp> Translation(const Vector3d& v)
{
    // The concrete type is returned so that tests can reach trans and compose it. The warp applies
    // the inverse to points: a translation by (1, 2, 3) takes (4, 4, 4) to (3, 2, 1).
    std::unique_ptr<qel::TransformWarp> warp(new qel::TransformWarp());
    qel::Make_Translation_Transform(&warp->trans, v);
    return warp;
}

std::unique_ptr<qel::TransformWarp> Scaling(const Vector3d& v)
{
    // Points are divided by these factors and normals multiplied by them, so the factors must not
    // be zero.
    std::unique_ptr<qel::TransformWarp> warp(new qel::TransformWarp());
    qel::Make_Scaling_Transform(&warp->trans, v);
    return warp;
}

std::unique_ptr<qel::TransformWarp> Rotation(const Vector3d& degrees)
{
    std::unique_ptr<qel::TransformWarp> warp(new qel::TransformWarp());
    qel::Make_Rotation_Transform(&warp->trans, degrees);
    return warp;
}

void ExpectNear(const Vector3d& actual, const Vector3d& expected, double tolerance, const std::string& what)
{
    // The tolerance is absolute and applies to each component separately, not to the length of the
    // difference.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << ", component " << k;
}

class Warps : public ::testing::Test
{
protected:
    // The turbulence and jitter tests read the noise tables, so they must be filled before the
    // first test. WarpList inherits this function, and running both suites therefore calls it once
    // for each.
    static void SetUpTestSuite() { qel::Initialise_Noise_Tables(); }
};

// Within tests of this fixture the bare name WarpList means this class, which is why they write
// qel::WarpList for the list type.
class WarpList : public Warps
{
};

} // namespace

TEST_F(Warps, EveryKindMapsKnownPoints)
{
    // The cube is unfolded into four columns and three rows. The first output is a column centre:
    // 0.125 for -x, 0.375 for +z, 0.625 for +x and 0.875 for -z. The second is a row centre, with
    // +y at 1 - 1/6 and -y at 1/6. The third is the largest absolute coordinate. For the tie (1,
    // 1, 0), +x wins, and y = 1 lands on the upper edge of its middle row, 2/3.
    const double third = 1.0 / 3.0;
    // The round warps give angles as fractions of a turn from +x towards +z, so +z is 0.25, -x is
    // 0.5 and -z is 0.75. The last output is the distance from the axis, centre or core circle. On
    // a torus of major radius 1, the point (2, 0, 0) lies 1 outside the core circle, at half a
    // turn around the tube.
    const struct
    {
        const char* name;
        // Exponents multiply by a power of the distance. Cylindrical (-2, 7, 0) has angle 0.5 and
        // distance 2, so exponent 1 gives 0.5 * 2 = 1 and exponent 2 gives 0.5 * 4 = 2, while the
        // height 7 stays. Spherical scales both of its angles: 0.25 and 0.5 become 1 and 2.
        WarpFactory make;
        // Repeat mirrors odd cells. With width 2, x = -0.5 is in cell -1 at 1.5 from its start,
        // and the flip turns that into 2 - 1.5 = 0.5. Offsets add up per cell: x = 5 is in cell 2,
        // so y = 1 becomes 1 + 2 * 10 = 21.
        Vector3d in;
        // Orientation turns the mapped result, not the input. Planar takes (1, 2, 3) to (1, 2,
        // 0.5); along x, the old z becomes x and the old x becomes -z, which gives (0.5, 2, -1).
        Vector3d out;
        // The expected return value of WarpPoint. It is false where no angle exists, such as on
        // the axis, yet the centre of a torus tube and the centre of a cube still count as
        // defined.
        bool defined;
    } rows[] = {
        // cylindrical
        {"cylindrical -x", Make<qel::CylindricalWarp>(), {-1, 7, 0}, {0.5, 7, 1}, true},
        {"cylindrical z<0", Make<qel::CylindricalWarp>(), {0, 1, -2}, {0.75, 1, 2}, true},
        {"cylindrical on axis", Make<qel::CylindricalWarp>(), {0, 5, 0}, {0, 5, 0}, false},
        {"cylindrical exp 1", Make<qel::CylindricalWarp>([](auto& w) { w.distExp = 1; }), {-2, 7, 0}, {1, 7, 2}, true},
        {"cylindrical exp 2", Make<qel::CylindricalWarp>([](auto& w) { w.distExp = 2; }), {-2, 7, 0}, {2, 7, 2}, true},
        {"cylindrical along y",
         Make<qel::CylindricalWarp>([](auto& w) { w.orientation = Vector3d(0, 1, 0); }),
         {0, 3, 2},
         {0.25, -2, 3},
         true},
        // spherical
        {"spherical +z", Make<qel::SphericalWarp>(), {0, 0, 2}, {0.25, 0.5, 2}, true},
        {"spherical pole", Make<qel::SphericalWarp>(), {0, 3, 0}, {0, 1, 3}, true},
        {"spherical origin", Make<qel::SphericalWarp>(), {0, 0, 0}, {0, 0, 0}, false},
        {"spherical exp 2", Make<qel::SphericalWarp>([](auto& w) { w.distExp = 2; }), {0, 0, 2}, {1, 2, 2}, true},
        {"spherical along x",
         Make<qel::SphericalWarp>([](auto& w) { w.orientation = Vector3d(1, 0, 0); }),
         {0, 0, 2},
         {2, 0.5, -0.25},
         true},
        // toroidal
        {"toroidal outside", Make<qel::ToroidalWarp>(), {2, 0, 0}, {0, 0.5, 1}, true},
        {"toroidal above", Make<qel::ToroidalWarp>(), {0, 1, 1}, {0.25, 0.75, 1}, true},
        {"toroidal on y axis", Make<qel::ToroidalWarp>(), {0, 3, 0}, {0, 3, 0}, false},
        {"toroidal core circle", Make<qel::ToroidalWarp>(), {0, 0, 1}, {0.25, 0, 0}, true},
        {"toroidal radius 2 exp 1",
         Make<qel::ToroidalWarp>([](auto& w) { w.majorRadius = 2, w.distExp = 1; }),
         {4, 0, 0},
         {0, 1, 2},
         true},
        // planar
        {"planar", Make<qel::PlanarWarp>([](auto& w) { w.offset = 0.5; }), {1, 2, 3}, {1, 2, 0.5}, true},
        {"planar along x",
         Make<qel::PlanarWarp>([](auto& w) { w.offset = 0.5, w.orientation = Vector3d(1, 0, 0); }),
         {1, 2, 3},
         {0.5, 2, -1},
         true},
        // cubic, one row per face, the +x face winning a tie, the origin
        {"cubic +x", Make<qel::CubicWarp>(), {1, 0, 0}, {0.625, 0.5, 1}, true},
        {"cubic +x tie", Make<qel::CubicWarp>(), {1, 1, 0}, {0.625, 2 * third, 1}, true},
        {"cubic +y", Make<qel::CubicWarp>(), {0, 2, 0}, {0.375, 1 - third * 0.5, 2}, true},
        {"cubic +z", Make<qel::CubicWarp>(), {0, 0, 3}, {0.375, 0.5, 3}, true},
        {"cubic -x", Make<qel::CubicWarp>(), {-2, 0, 0}, {0.125, 0.5, 2}, true},
        {"cubic -y", Make<qel::CubicWarp>(), {0, -2, 0}, {0.375, third * 0.5, 2}, true},
        {"cubic -z", Make<qel::CubicWarp>(), {0, 0, -2}, {0.875, 0.5, 2}, true},
        {"cubic origin", Make<qel::CubicWarp>(), {0, 0, 0}, {0.625, 0.5, 0}, true},
        // repeat
        {"repeat flip odd",
         Make<qel::RepeatWarp>([](auto& w) { w.width = 2, w.flip = Vector3d(-1, 1, 1); }),
         {3, 0, 0},
         {1, 0, 0},
         true},
        {"repeat flip negative",
         Make<qel::RepeatWarp>([](auto& w) { w.width = 2, w.flip = Vector3d(-1, 1, 1); }),
         {-0.5, 0, 0},
         {0.5, 0, 0},
         true},
        {"repeat offset",
         Make<qel::RepeatWarp>([](auto& w) { w.width = 2, w.offset = Vector3d(0, 10, 0); }),
         {5, 1, 0},
         {1, 21, 0},
         true},
        {"repeat y flips z",
         Make<qel::RepeatWarp>([](auto& w) { w.axis = 1, w.width = 1, w.flip = Vector3d(1, 1, -1); }),
         {0.25, 1.5, 2},
         {0.25, 0.5, -2},
         true},
        // black hole (radius 2 unless said)
        {"black hole pulls", Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2; }), {1, 0, 0}, {1.25, 0, 0}, true},
        {"black hole inverse",
         Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2, w.inverse = true; }),
         {1, 0, 0},
         {0.75, 0, 0},
         true},
        {"black hole strength clamps",
         Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2, w.strength = 10; }),
         {1, 0, 0},
         {2, 0, 0},
         true},
        {"black hole centre", Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2; }), {0, 0, 0}, {0, 0, 0}, true},
        {"black hole outside", Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2; }), {3, 0, 0}, {3, 0, 0}, true},
        {"black hole type 1",
         Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2, w.type = 1; }),
         {1, 0, 0},
         {1, 0, 0},
         true},
        {"black hole repeated",
         Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2, w.repeat = true, w.repeatVector = Vector3d(10); }),
         {21, 0, 0},
         {21.25, 0, 0},
         true},
        {"black hole repeated below 0",
         Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2, w.repeat = true, w.repeatVector = Vector3d(10); }),
         {-19, 0, 0},
         {-18.75, 0, 0},
         true},
        {"black hole repeated far out",
         Make<qel::BlackHoleWarp>([](auto& w) { w.radius = 2, w.repeat = true, w.repeatVector = Vector3d(10); }),
         {1e300, -1e300, 5},
         {1e300, -1e300, 5},
         true},
        // transformation and turbulence without amount
        {"transform",
         [] { return std::unique_ptr<GenericWarp>(Translation(Vector3d(1, 2, 3))); },
         {4, 4, 4},
         {3, 2, 1},
         true},
        {"turbulence amount 0", Make<qel::TurbulenceWarp>(), {0.3, 0.7, 1.1}, {0.3, 0.7, 1.1}, true},
    };

    // In the black hole rows a point at distance 1 from a centre of radius 2 moves by ((2 - 1) /
    // 2)^2 = 0.25, outwards to 1.25 or, inverted, to 0.75. Strength 10 would give 2.5 but is held
    // at 1, hence 2. Repeated centres use the floor, so -19 belongs to the centre at -20. At 1e300
    // the point has to come back unchanged.
    for (const auto& row : rows)
    {
        const std::unique_ptr<GenericWarp> warp = row.make();
        // WarpPoint changes its argument in place, so the row's input is copied and stays
        // available for the comparison of undefined points.
        Vector3d p = row.in;
        EXPECT_EQ(warp->WarpPoint(p), row.defined) << row.name;
        if (row.defined)
            ExpectNear(p, row.out, 1e-12, row.name);
        else
            EXPECT_EQ(p, row.in) << row.name << ": an undefined point is left exactly as it was";
    }
}

TEST_F(Warps, BlackHoleJittersRepeatedCentresThroughTheHashTable)
{
    qel::BlackHoleWarp warp;
    warp.radius = 2;
    warp.repeat = warp.jitter = true;
    warp.repeatVector = Vector3d(10, 10, 10);
    warp.jitterVector = Vector3d(1, 2, 3);

    // Cell (0, 0, 1): hash H[H[H[0] ^ 0] ^ 1] into the warp's random doubles.
    const std::uint16_t* h = qel::NoiseHashTable;
    const std::uint32_t hash = h[h[h[0]] ^ 1u];
    // The test rebuilds the warp's random table from the same range and size. It relies on
    // RandomDoubleTable giving the same numbers for equal arguments.
    const std::vector<double> w = qel::RandomDoubleTable(0.0, 1.0, 32768);
    // Three neighbouring table entries, starting at the hash, move the centre on x, y and z. Each
    // is scaled by its own jitter amount, and the 10 is the start of cell 1 on z.
    const Vector3d centre(w[hash] * 1, w[hash + 1] * 2, w[hash + 2] * 3 + 10);

    // One unit from the centre with radius 2 gives the same pull of 0.25 as in the table of known
    // points, so x ends at 1.25 from the centre.
    Vector3d p = centre + Vector3d(1, 0, 0);
    // The warp chooses the cell from the point, not from the centre. Jitter adds at most 3 to z =
    // 10, so the point should remain in cell 1; in another cell the hash computed above would not
    // apply.
    ASSERT_EQ(std::floor(p[2] / 10), 1.0);
    warp.WarpPoint(p);
    ExpectNear(p, centre + Vector3d(1.25, 0, 0), 1e-12, "jittered centre");
}

TEST_F(Warps, TurbulenceMovesByScaledVectorTurbulence)
{
    qel::TurbulenceWarp warp;
    // The zero amount on y has to leave that component exactly as it was, while x and z are scaled
    // by different factors, so mixed-up components would show.
    warp.turbulence = Vector3d(0.5, 0, 2);
    warp.octaves = 4;
    const Vector3d p(1.7, -2.2, 0.4);

    Vector3d t;
    // The displacement is computed separately with the warp's own settings, and then scaled by
    // hand to give the expected point.
    qel::Vector_Turbulence(t, p, warp);
    Vector3d q = p;
    EXPECT_TRUE(warp.WarpPoint(q));
    EXPECT_EQ(q, Vector3d(p[0] + t[0] * 0.5, p[1], p[2] + t[2] * 2));
    // Guards against an empty success: if the turbulence were zero at this point, the comparison
    // above would hold without testing anything.
    EXPECT_NE(q, p);

    // The pattern's own turbulence moves points the same way when called.
    qel::ClassicTurbulence classic(true);
    classic.turbulence = warp.turbulence;
    classic.octaves = 4;
    Vector3d r = p;
    classic.WarpPoint(r);
    EXPECT_EQ(r, q);
}

TEST_F(Warps, TransformNormalsGoThroughTheTransposedMatrices)
{
    const std::unique_ptr<qel::TransformWarp> scale = Scaling(Vector3d(2, 1, 1));
    Vector3d n(1, 1, 0);
    // Halving x in the point mapping doubles the x of a normal, so (1, 1, 0) becomes (2, 1, 0).
    // UnwarpNormal then divides by the same factor.
    EXPECT_TRUE(scale->WarpNormal(n));
    EXPECT_EQ(n, Vector3d(2, 1, 0));
    EXPECT_TRUE(scale->UnwarpNormal(n));
    EXPECT_EQ(n, Vector3d(1, 1, 0));

    // Any transformation: the way back undoes the way in, not normalised.
    std::unique_ptr<qel::TransformWarp> warp = Rotation(Vector3d(30, -45, 70));
    const std::unique_ptr<qel::TransformWarp> more = Scaling(Vector3d(3, 0.5, 2));
    qel::Compose_Transforms(&warp->trans, &more->trans);
    const std::unique_ptr<qel::TransformWarp> shift = Translation(Vector3d(5, 6, 7));
    qel::Compose_Transforms(&warp->trans, &shift->trans);
    const Vector3d original(0.3, -1.2, 0.8);
    Vector3d m = original;
    warp->WarpNormal(m);
    // The length has to change on the way in. This shows that the warp does not normalise and that
    // the round trip has something to undo.
    EXPECT_GT(std::fabs(m.length() - original.length()), 0.01);
    warp->UnwarpNormal(m);
    ExpectNear(m, original, 1e-12, "round trip");

    // Other warps leave normals alone.
    for (const WarpFactory& make : {Make<qel::CubicWarp>(), Make<qel::TurbulenceWarp>(), Make<qel::RepeatWarp>()})
    {
        Vector3d k(0.3, 0.4, 0.5);
        const std::unique_ptr<GenericWarp> other = make();
        // The return value tells whether the warp acted on the normal. For these classes it is
        // false, and the vector keeps its exact value.
        EXPECT_FALSE(other->WarpNormal(k));
        EXPECT_FALSE(other->UnwarpNormal(k));
        EXPECT_EQ(k, Vector3d(0.3, 0.4, 0.5));
    }
}

TEST_F(Warps, ClonesAreIndependentCopiesOfTheirClass)
{
    const struct
    {
        WarpFactory make;
        WarpKind kind;
    } rows[] = {
        {[] { return std::unique_ptr<GenericWarp>(Rotation(Vector3d(10, 20, 30))); }, WarpKind::Transform},
        {Make<qel::TurbulenceWarp>([](auto& w) { w.turbulence = Vector3d(1, 2, 3), w.octaves = 3; }),
         WarpKind::Turbulence},
        {MakeClassic(false, Vector3d(0.5)), WarpKind::ClassicTurbulence},
        {Make<qel::BlackHoleWarp>(
             [](auto& w)
             {
                 // Most fields are set away from their usual values, and repetition and jitter are
                 // switched on, so a field lost in cloning is likely to move a test point
                 // differently.
                 w.radius = 5, w.falloff = 1.5, w.repeat = w.jitter = true, w.repeatVector = Vector3d(4),
                 w.jitterVector = Vector3d(1);
             }),
         WarpKind::BlackHole},
        {Make<qel::CubicWarp>(), WarpKind::Cubic},
        {Make<qel::CylindricalWarp>([](auto& w) { w.distExp = 0.5; }), WarpKind::Cylindrical},
        {Make<qel::PlanarWarp>([](auto& w) { w.offset = 3; }), WarpKind::Planar},
        {Make<qel::RepeatWarp>([](auto& w) { w.axis = 2, w.width = 0.75f, w.flip = Vector3d(-1, 1, -1); }),
         WarpKind::Repeat},
        {Make<qel::SphericalWarp>([](auto& w) { w.orientation = Vector3d(0.6, 0, 0.8); }), WarpKind::Spherical},
        {Make<qel::ToroidalWarp>([](auto& w) { w.majorRadius = 3, w.distExp = 2; }), WarpKind::Toroidal},
    };
    // The points mix signs and sizes, so that they fall into different cells and faces and not
    // just into one branch of a mapping.
    const Vector3d points[] = {{0.5, 1.5, -2.5}, {4.1, -0.3, 2.2}, {-3.3, 2.7, 0.9}};

    for (const auto& row : rows)
    {
        const std::unique_ptr<GenericWarp> warp = row.make();
        EXPECT_EQ(warp->Kind(), row.kind);
        const std::unique_ptr<GenericWarp> clone(warp->Clone());
        ASSERT_NE(clone.get(), warp.get());
        // Comparing the dynamic classes catches a derived class that inherits Clone and would
        // produce an object of its base class.
        EXPECT_EQ(typeid(*clone), typeid(*warp));
        EXPECT_EQ(clone->Kind(), row.kind);
        for (const Vector3d& point : points)
        {
            Vector3d a = point, b = point;
            // Return values are compared as well, so original and clone must also agree on where
            // the mapping is undefined.
            EXPECT_EQ(warp->WarpPoint(a), clone->WarpPoint(b));
            // Exact equality is justified because both run the same arithmetic on the same
            // settings.
            EXPECT_EQ(a, b) << "kind " << static_cast<int>(row.kind);
        }
    }

    // WarpPoint moves points whatever the flag says, so the loop above cannot detect a lost flag.
    // It is read directly from the copy, here with true to complement the false in the table.
    qel::ClassicTurbulence handled(true);
    const std::unique_ptr<qel::ClassicTurbulence> copy(handled.Clone());
    EXPECT_TRUE(copy->handledByPattern);
}

TEST_F(WarpList, WarpPointRunsFromTheLastWarpAndClamps)
{
    qel::WarpList warps;
    Vector3d p;
    // Even with an empty list, components are limited to 1e17 in size: 3e17 becomes 1e17, -5e17
    // becomes -1e17, and 2 passes unchanged.
    qel::Warp_Point(p, Vector3d(3e17, -5e17, 2), warps);
    EXPECT_EQ(p, Vector3d(1e17, -1e17, 2));
    // NaN is neither above nor below a limit, so the clamp lets it through instead of turning it
    // into a number.
    qel::Warp_Point(p, Vector3d(NAN, 1, 1), warps);
    EXPECT_TRUE(std::isnan(p[0]));

    // Last first: halve, then move back by one.
    warps.push_back(Translation(Vector3d(1, 0, 0)));
    warps.push_back(Scaling(Vector3d(2, 2, 2)));
    // The scaling is last in the list and runs first: 4 / 2 = 2, then 2 - 1 = 1. The other order
    // would give (4 - 1) / 2 = 1.5.
    qel::Warp_Point(p, Vector3d(4, 0, 0), warps);
    EXPECT_EQ(p, Vector3d(1, 0, 0));

    // Result and input may be one vector; a warp that is undefined at the
    // point leaves it to the next one.
    warps.push_back(Make<qel::CylindricalWarp>()());
    p = Vector3d(0, 4, 0);
    qel::Warp_Point(p, p, warps);
    EXPECT_EQ(p, Vector3d(-1, 2, 0));
}

TEST_F(WarpList, WarpPointLeavesOutTurbulenceThePatternHandles)
{
    const Vector3d p(0.4, 1.9, -2.3);
    Vector3d moved = p;
    // A direct call supplies the expected point for the unhandled case, as the list function adds
    // nothing else for a point this small.
    MakeClassic(false, Vector3d(1))()->WarpPoint(moved);
    // If the turbulence did not move this point, both cases below would expect the same result and
    // the flag would go untested.
    ASSERT_NE(moved, p);

    for (bool handled : {true, false})
    {
        qel::WarpList warps;
        warps.push_back(MakeClassic(handled, Vector3d(1))());
        Vector3d q;
        qel::Warp_Point(q, p, warps);
        // A handled warp is skipped because the pattern applies it itself; running it here too
        // would disturb the point twice.
        EXPECT_EQ(q, handled ? p : moved) << "handled " << handled;
    }
}

TEST_F(WarpList, NormalsAreNormalisedUnlessTheLengthIsKept)
{
    qel::WarpList warps;
    Vector3d n;
    // The last argument asks for the length to be kept. With false, (3, 0, 4) of length 5 becomes
    // (0.6, 0, 0.8), even though no warp is present.
    qel::Warp_Normal(n, Vector3d(3, 0, 4), warps, false);
    EXPECT_EQ(n, Vector3d(0.6, 0, 0.8));
    qel::Unwarp_Normal(n, Vector3d(3, 0, 4), warps, false);
    EXPECT_EQ(n, Vector3d(0.6, 0, 0.8));
    qel::Warp_Normal(n, Vector3d(3, 0, 4), warps, true);
    EXPECT_EQ(n, Vector3d(3, 0, 4));
    // A zero normal has no direction, and dividing by its length would yield NaN, so it has to
    // come back as zero.
    qel::Warp_Normal(n, Vector3d(0, 0, 0), warps, false);
    EXPECT_EQ(n, Vector3d(0, 0, 0));

    warps.push_back(Scaling(Vector3d(2, 1, 1)));
    qel::Warp_Normal(n, Vector3d(1, 1, 0), warps, true);
    EXPECT_EQ(n, Vector3d(2, 1, 0));
    // Normalising comes after the warps: (1, 1, 0) becomes (2, 1, 0) and is then divided by the
    // square root of 5. Doing it beforehand would leave a length other than 1.
    qel::Warp_Normal(n, Vector3d(1, 1, 0), warps, false);
    ExpectNear(n, Vector3d(2, 1, 0) / std::sqrt(5.0), 1e-15, "normalised after");
}

TEST_F(WarpList, NormalsRunLastFirstInAndFirstLastOut)
{
    // The two do not commute, so a wrong order shows. For (1, 2, 0), rotating and then scaling
    // gives sizes 6 and 1, while scaling and then rotating gives 2 and 3.
    const std::unique_ptr<qel::TransformWarp> a = Scaling(Vector3d(3, 1, 1));
    const std::unique_ptr<qel::TransformWarp> b = Rotation(Vector3d(0, 0, 90));
    const Vector3d n(1, 2, 0);

    Vector3d in = n;
    // The list will hold a and then b, so the way in starts with b, the last one. The way out
    // below runs in the opposite order.
    b->WarpNormal(in);
    a->WarpNormal(in);
    Vector3d out = n;
    a->UnwarpNormal(out);
    b->UnwarpNormal(out);

    qel::WarpList warps;
    // The list owns its warps, so it receives clones, and a and b stay with their own pointers.
    warps.emplace_back(a->Clone());
    warps.emplace_back(b->Clone());
    Vector3d r;
    // The length is kept, because the expected vectors were made by bare WarpNormal calls, which
    // do not normalise.
    qel::Warp_Normal(r, n, warps, true);
    ExpectNear(r, in, 1e-15, "into pattern space");
    qel::Unwarp_Normal(r, n, warps, true);
    ExpectNear(r, out, 1e-15, "back out");
}

TEST_F(WarpList, CopyWarpsAppendsClones)
{
    qel::WarpList source;
    source.push_back(MakeClassic(true, Vector3d(1))());
    source.push_back(Translation(Vector3d(1, 2, 3)));

    qel::WarpList destination;
    // A warp already present shows that copying appends behind it in the source's order and does
    // not replace the list.
    destination.push_back(Make<qel::CubicWarp>()());
    qel::Copy_Warps(destination, source);
    ASSERT_EQ(destination.size(), 3u);
    EXPECT_EQ(destination[0]->Kind(), WarpKind::Cubic);
    EXPECT_EQ(destination[1]->Kind(), WarpKind::ClassicTurbulence);
    EXPECT_EQ(destination[2]->Kind(), WarpKind::Transform);
    EXPECT_NE(destination[1].get(), source[0].get());
    EXPECT_NE(destination[2].get(), source[1].get());

    // Destroying the copies leaves the source's warps intact.
    destination.clear();
    Vector3d p;
    // The turbulence in this list is marked as handled and is skipped, so the translation alone
    // acts and the origin goes to exactly (-1, -2, -3).
    qel::Warp_Point(p, Vector3d(0, 0, 0), source);
    EXPECT_EQ(p, Vector3d(-1, -2, -3));

    // A list copied onto itself doubles once.
    qel::Copy_Warps(source, source);
    ASSERT_EQ(source.size(), 4u);
    EXPECT_EQ(source[2]->Kind(), WarpKind::ClassicTurbulence);
    EXPECT_EQ(source[3]->Kind(), WarpKind::Transform);
}
