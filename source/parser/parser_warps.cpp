// The "warp" blocks of patterns and the classic turbulence that a pattern's
// own "turbulence", "octaves", "omega" and "lambda" change. Each block builds
// one warp and appends it to the pattern's warp list:
//   cubic
//   turbulence <vector> [octaves n] [lambda f] [omega f]   octaves 1 to 10
//   repeat <vector along one axis> [offset <v>] [flip <v>]
//   black_hole <centre>, radius [strength f] [falloff f] [inverse] [type n]
//                               [repeat <v>] [turbulence <v>]
//   planar [<orientation>, offset]
//   spherical, cylindrical [orientation <v>] [dist_exp f]
//   toroidal [orientation <v>] [dist_exp f] [major_radius f]
#include <cmath>
#include <limits>
#include <memory>

#include "base/safemath.h"
#include "core/material/warp.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// A scene value narrowed to a single-precision field; values beyond the
/// float range become the largest float of their sign.
inline float To_Float(double value)
{
    // Converting a double outside the float range is undefined behaviour in C++, so the value is
    // clamped before the cast. For example 1e39 is stored as about 3.4e38 and -1e39 as about
    // -3.4e38. A NaN fails both comparisons and goes through the cast unchanged.
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : (value < -limit ? -limit : value));
}

/// The integer part of an octave count, kept within 1 to 10.
std::int32_t Clamp_Octaves(double value)
{
    // The value becomes an integer first and is clamped second, so the limits work on whole
    // numbers: 0 and -5 both end as 1, 7 stays 7, and 25 ends as 10.
    const std::int32_t octaves = qel_base::SaturateToInt32(value);
    return octaves < 1 ? 1 : (octaves > 10 ? 10 : octaves);
}

/// The vector scaled to length 1; a zero vector stays as it is.
Vector3d Normalised_Or_Same(const Vector3d& v)
{
    // The exact comparison with 0.0 is there only to avoid the division: 0/0 would fill the vector
    // with NaN. Even a very short vector is scaled, so <0, 0, 5> and <0, 0, 0.001> both give <0,
    // 0, 1>.
    const double length = v.length();
    return length != 0.0 ? v / length : v;
}

/// The orientation, dist_exp and major_radius items of the mapping warps,
/// until another token (given back). `majorRadius` null: not accepted.
void Parse_Mapping_Items(Parser& parser, Vector3d& orientation, double& distExp, double* majorRadius)
{
    // The items may come in any order and may repeat, in which case the last one wins. An item
    // that is absent leaves the caller's variable untouched, so the warp keeps the value it was
    // built with. The loop has no end test of its own; it ends only by giving a token back and
    // returning.
    for (;;)
    {
        parser.Read_Token();
        switch (parser.Token.Token_Id)
        {
        case ORIENTATION_TOKEN:
        {
            // The vector goes to a local first, so the warp's field receives only the scaled
            // result. A zero vector overwrites the field too, as zero.
            Vector3d v;
            parser.Parse_Vector(v);
            orientation = Normalised_Or_Same(v);
            break;
        }
        case DIST_EXP_TOKEN:
            distExp = parser.Parse_Float();
            break;
        case MAJOR_RADIUS_TOKEN:
            // For the spherical and cylindrical warps this keyword counts as foreign. It is given
            // back like any unknown token, so the item list ends here and the Parse_End of
            // Parse_Warp is the next to meet it.
            if (majorRadius == nullptr)
            {
                parser.Unget_Token();
                return;
            }
            *majorRadius = parser.Parse_Float();
            break;
        default:
            parser.Unget_Token();
            return;
        }
    }
}

} // namespace

// Returns the classic turbulence at the front of the list, creating it there when the front holds
// something else. Only the first entry is examined. The handled argument reaches a newly made warp
// only; one that already exists keeps the value it was made with. The list owns the object and the
// caller gets a plain pointer, which stays valid when entries are added, because only the
// unique_ptr moves, but not once the entry is removed.
ClassicTurbulence* Parser::Find_Classic_Turbulence(WarpList& warps, bool handled)
{
    // The order of the tests matters: front() may not be called on an empty list, and Kind() may
    // not be called through a null entry. The static_cast relies on the Kind() test alone, so a
    // class must report ClassicTurbulence only if it is one.
    if (!warps.empty() && warps.front() != nullptr && warps.front()->Kind() == WarpKind::ClassicTurbulence)
        return static_cast<ClassicTurbulence*>(warps.front().get());
    // Insertion at the front, where the test above looks, is what lets a second call find this
    // warp instead of adding another. Warps already in the list move back by one place and keep
    // their order.
    warps.insert(warps.begin(), std::unique_ptr<GenericWarp>(new ClassicTurbulence(handled)));
    return static_cast<ClassicTurbulence*>(warps.front().get());
}

// Makes the repeat cell of a black hole large enough for its sphere and jitter, by changing the
// warp in place, one axis at a time. Repeat and turbulence can arrive in either order, so the
// parser calls this after each of them. With radius 1, centre x 0, repeat x 1 and zero jitter, the
// centre moves to 1 and the repeat grows to 2; a later turbulence with x 0.5 raises it to 2.5.
void Parser::Check_Black_Hole_Repeat(BlackHoleWarp& warp)
{
    // A turbulence item read before any repeat item ends here. Its jitter vector is already
    // stored, so the call made for the later repeat item takes it into account.
    if (!warp.repeat)
        return;
    for (int axis = 0; axis < 3; ++axis)
    {
        // A component that is zero or negative means no repeat along that axis, and its centre is
        // left alone. Written as a negated test, the condition also skips NaN.
        if (!(warp.repeatVector[axis] > 0.0))
            continue;
        // Moves the centre so that the sphere's near side, centre minus radius, does not fall
        // below 0 on this axis. With radius 2 and centre 0.5 the centre becomes 2; a centre of 3
        // stays.
        if (warp.radius > warp.centre[axis])
            warp.centre[axis] = warp.radius;
        // The far side of the sphere plus the jitter on this axis. It must be computed after the
        // centre has been moved: radius 2, centre 2 and jitter 0.5 need a cell of 4.5.
        const double needed = warp.radius + warp.centre[axis] + warp.jitterVector[axis];
        if (warp.repeatVector[axis] < needed)
        {
            warp.repeatVector[axis] = needed;
            if (axis == 0)
                Warning("Black Hole repeat vector X too small; increased to %g", needed);
            else if (axis == 1)
                Warning("Black Hole repeat vector Y too small; increased to %g", needed);
            else
                Warning("Black Hole repeat vector Z too small; increased to %g", needed);
        }
        // Tested after the enlargement, so a tiny width that has just been raised can still be
        // dropped. With radius 1e-11, centre 0, zero jitter and a repeat of 1e-11, the repeat is
        // first raised to 2e-11 and then falls below this limit, so both warnings appear.
        if (warp.repeatVector[axis] < 1e-10)
        {
            const double threshold = static_cast<float>(1e-10);
            if (axis == 0)
                Warning("Black Hole repeat vector X is less than %f; ignored", threshold);
            else if (axis == 1)
                Warning("Black Hole repeat vector Y is less than %f; ignored", threshold);
            else
                Warning("Black Hole repeat vector Z is less than %f; ignored", threshold);
            // Zero is the value that the test at the top of the loop skips, so a later check
            // leaves this axis alone and does not enlarge it again.
            warp.repeatVector[axis] = 0.0;
        }
    }
}

// Reads the mandatory vector and then the optional items in any order. The last of repeated items
// wins, and items left out keep what the TurbulenceWarp constructor set. Parse_Warp has consumed
// the keyword before the call and reads the end of the block after it.
std::unique_ptr<GenericWarp> Parser::Parse_Turbulence_Warp()
{
    std::unique_ptr<TurbulenceWarp> warp(new TurbulenceWarp());
    Parse_Vector(warp->turbulence);
    // A flag ends the loop because a break inside the switch leaves only the switch.
    for (bool items = true; items;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case OCTAVES_TOKEN:
            warp->octaves = Clamp_Octaves(Parse_Float());
            break;
        case LAMBDA_TOKEN:
            // Only the float range limits lambda and omega here; unlike octaves they get no other
            // bounds.
            warp->lambda = To_Float(Parse_Float());
            break;
        case OMEGA_TOKEN:
            warp->omega = To_Float(Parse_Float());
            break;
        default:
            // The token that ends the items belongs to the caller: Parse_Warp still has to read
            // the end of the block.
            Unget_Token();
            items = false;
            break;
        }
    }
    // Returning the local hands ownership over and converts the pointer to the base type, so no
    // explicit move is needed.
    return warp;
}

// Turns a vector with exactly one nonzero component into an axis number and a width, then reads
// offset and flip in any order. For example <0, 3, 0> gives axis 1 and width 3. Zero and several
// nonzero components are both errors.
std::unique_ptr<GenericWarp> Parser::Parse_Repeat_Warp()
{
    std::unique_ptr<RepeatWarp> warp(new RepeatWarp());
    // -1 stands for no axis found yet. The loop below uses it to notice a second nonzero
    // component, and the test after the loop to notice that there was none.
    warp->axis = -1;
    Vector3d v;
    Parse_Vector(v);
    for (int axis = 0; axis < 3; ++axis)
    {
        if (v[axis] == 0.0)
            continue;
        // In <1, 0, 2> the x component sets axis 0, and the z component then arrives here.
        if (warp->axis >= 0)
            Error("Can only repeat along 1 axis.");
        warp->axis = axis;
    }
    if (warp->axis < 0)
        Error("No axis specified in repeat.");
    // Uses the axis as an index, so it must come after the check that one was found. The sign is
    // kept: <0, 0, -2> gives axis 2 and width -2.
    warp->width = To_Float(v[warp->axis]);
    for (bool items = true; items;)
    {
        Read_Token();
        if (Token.Token_Id == OFFSET_TOKEN)
            Parse_Vector(warp->offset);
        else if (Token.Token_Id == FLIP_TOKEN)
        {
            Vector3d flip;
            Parse_Vector(flip);
            // Only whether a component is zero counts, not its size or sign: <5, 0, -1> is stored
            // as <-1, 1, -1>. All three factors are written, so a second flip item replaces the
            // first completely.
            for (int axis = 0; axis < 3; ++axis)
                warp->flip[axis] = flip[axis] != 0.0 ? -1.0 : 1.0;
        }
        else
        {
            Unget_Token();
            items = false;
        }
    }
    return warp;
}

// Reads centre and radius, sets the defaults, then reads the items in any order. No item can
// change the radius, so each repeat check made during the loop already works with its final value.
// The centre is not final in the same way: such a check may move it and enlarge the repeat vector.
std::unique_ptr<GenericWarp> Parser::Parse_Black_Hole_Warp()
{
    std::unique_ptr<BlackHoleWarp> warp(new BlackHoleWarp());
    Parse_Vector(warp->centre);
    Parse_Optional_Comma();
    warp->radius = Parse_Float();
    // A zero radius would divide by zero in every evaluation.
    if (warp->radius == 0.0)
        Error("Black hole radius must not be zero.");
    // These defaults must be set before the item loop, which overwrites them; placed after it they
    // would undo what the scene asked for.
    warp->strength = 1.0;
    warp->falloff = 2.0;
    warp->type = 0;
    warp->inverse = false;
    for (bool items = true; items;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case STRENGTH_TOKEN:
            warp->strength = Parse_Float();
            break;
        case FALLOFF_TOKEN:
            warp->falloff = Parse_Float();
            break;
        case INVERSE_TOKEN:
            warp->inverse = true;
            break;
        case TYPE_TOKEN:
            warp->type = static_cast<std::int16_t>(qel_base::SaturateToInt32(Parse_Float()));
            break;
        // The vector and the flag are both set before the check, which returns at once while the
        // flag is false. A second repeat item replaces the vector and is checked afresh.
        case REPEAT_TOKEN:
            Parse_Vector(warp->repeatVector);
            warp->repeat = true;
            Check_Black_Hole_Repeat(*warp);
            break;
        // The jitter adds to the room that the repeat cell needs, so a repeat read earlier has to
        // be checked again. Without a repeat the call changes nothing.
        case TURBULENCE_TOKEN:
            Parse_Vector(warp->jitterVector);
            warp->jitter = true;
            Check_Black_Hole_Repeat(*warp);
            break;
        default:
            Unget_Token();
            items = false;
            break;
        }
    }
    return warp;
}

// Reads one warp block: the opening, one type keyword, the items of that type, and the end. The
// keyword decides which branch builds the warp, and each builder gives back the first token it
// doesn't know, so that Parse_End sees it. The finished warp goes to the end of the list, so the
// list keeps the order in which the blocks are written.
void Parser::Parse_Warp(WarpList& warps)
{
    Parse_Begin();
    Read_Token();
    // Owns the new warp between its builder and the list. A new warp type needs a case that fills
    // this pointer.
    std::unique_ptr<GenericWarp> made;
    switch (Token.Token_Id)
    {
    case CUBIC_TOKEN:
        made.reset(new CubicWarp());
        break;

    case TURBULENCE_TOKEN:
        made = Parse_Turbulence_Warp();
        break;

    case REPEAT_TOKEN:
        made = Parse_Repeat_Warp();
        break;

    case BLACK_HOLE_TOKEN:
        made = Parse_Black_Hole_Warp();
        break;

    case PLANAR_TOKEN:
    {
        std::unique_ptr<PlanarWarp> warp(new PlanarWarp());
        Vector3d orientation;
        // The orientation and the offset come together or not at all. Without a vector both keep
        // the values of the PlanarWarp constructor; with one, the offset must follow, and the
        // comma between them may be left out.
        if (Parse_Optional_Vector(orientation))
        {
            warp->orientation = Normalised_Or_Same(orientation);
            Parse_Optional_Comma();
            warp->offset = Parse_Float();
        }
        // The move is required: a unique_ptr can't be copied, and a named local is not moved from
        // by itself in an assignment.
        made = std::move(warp);
        break;
    }

    case SPHERICAL_TOKEN:
    {
        std::unique_ptr<SphericalWarp> warp(new SphericalWarp());
        // The null pointer makes major_radius end the item list, as this warp doesn't accept it.
        Parse_Mapping_Items(*this, warp->orientation, warp->distExp, nullptr);
        made = std::move(warp);
        break;
    }

    case CYLINDRICAL_TOKEN:
    {
        std::unique_ptr<CylindricalWarp> warp(new CylindricalWarp());
        Parse_Mapping_Items(*this, warp->orientation, warp->distExp, nullptr);
        made = std::move(warp);
        break;
    }

    case TOROIDAL_TOKEN:
    {
        std::unique_ptr<ToroidalWarp> warp(new ToroidalWarp());
        // The only mapping warp that passes an address for major_radius, which is what makes the
        // shared item reader accept that keyword.
        Parse_Mapping_Items(*this, warp->orientation, warp->distExp, &warp->majorRadius);
        made = std::move(warp);
        break;
    }

    default:
        // No branch has filled the pointer at this point, so this call must end the parsing of the
        // block; the append below expects a finished warp.
        Expectation_Error("Expected", "warp type");
    }
    // The pointer is empty after this move, as the list now owns the warp.
    warps.push_back(std::move(made));
    Parse_End();
}

} // namespace qel
