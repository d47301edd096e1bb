// The atmosphere statements: "fog" (a fog layer, constant or ground fog,
// with optional turbulence), "rainbow" (a coloured arc around a direction)
// and "sky_sphere" (pigments painted on an infinitely distant sphere). Each
// returns a new record; the frame loop links it into the scene.
#include <cmath>
#include <memory>

#include "base/safemath.h"
#include "core/material/blendmap.h"
#include "core/material/pattern.h"
#include "core/material/pattern_geometric.h"
#include "core/material/pigment.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "core/math/transform.h"
#include "core/render/atmosphere.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

// These deleters let a unique_ptr own the half-built record while its body is read, so an
// exception out of the parser frees it. A successful parse ends with release() and skips them.
struct FogDeleter
{
    void operator()(Fog_Layer* fog) const { delete fog; }
};
struct RainbowDeleter
{
    void operator()(Rainbow_Data* rainbow) const { delete rainbow; }
};
struct SkySphereDeleter
{
    void operator()(Sky_Sphere_Data* sky) const { delete sky; }
};

/// The fog's turbulence warp, made on first use with the classic values.
TurbulenceWarp& Fog_Turbulence(Fog_Layer& fog)
{
    // An existing warp is kept, so turbulence, octaves, lambda and omega can come in any order and
    // all act on the same one. A copied fog that already has a warp is adjusted rather than reset.
    if (fog.Turb == nullptr)
        fog.Turb = std::make_unique<TurbulenceWarp>();
    return *fog.Turb;
}

/// A direction through the upper 3x3 part of a matrix (row vector times
/// matrix).
Vector3d Transform_Direction(const Vector3d& v, const TransformMatrix& m)
{
    // Row 3 of the matrix, the translation, takes no part. The length isn't kept: scaling by <1,
    // 2, 1> turns <0, 1, 0> into <0, 2, 0>.
    return Vector3d(v[0] * m[0][0] + v[1] * m[1][0] + v[2] * m[2][0], v[0] * m[0][1] + v[1] * m[1][1] + v[2] * m[2][1],
                    v[0] * m[0][2] + v[1] * m[1][2] + v[2] * m[2][2]);
}

} // namespace

// Starts from a copy of a declared fog or a new one, then applies items in the order written, so a
// later item overrides an earlier one. The caller owns the result.
Fog_Layer* Parser::Parse_Fog()
{
    Parse_Begin();

    std::unique_ptr<Fog_Layer, FogDeleter> fog;
    Read_Token();
    if (Token.Token_Id == FOG_IDENTIFIER_TOKEN)
        fog.reset(static_cast<const Fog_Layer*>(Token.Data)->Copy());
    else
    {
        // The token already belongs to the body, so it goes back for the loop to read.
        Unget_Token();
        fog.reset(new Fog_Layer());
    }

    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case FOG_TYPE_TOKEN:
            fog->Type = qel_base::SaturateToInt32(Parse_Float());
            // An unknown type only draws a warning; the value stays in the record.
            if (fog->Type != 1 && fog->Type != 2)
                Warning("Unknown fog type.");
            continue;
        case DISTANCE_TOKEN:
            fog->Distance = Parse_Float();
            continue;
        case FOG_OFFSET_TOKEN:
            fog->Offset = Parse_Float();
            continue;
        case FOG_ALT_TOKEN:
            fog->Alt = Parse_Float();
            continue;
        case TURB_DEPTH_TOKEN:
            fog->TurbDepth = float(Parse_Float());
            continue;
        case UP_TOKEN:
            Parse_Vector(fog->Up);
            continue;
        case TURBULENCE_TOKEN:
            Parse_Vector(Fog_Turbulence(*fog).turbulence);
            continue;
        case OCTAVES_TOKEN:
        {
            const std::int32_t octaves = qel_base::SaturateToInt32(Parse_Float());
            // Clamped to 1 to 10, so 0 becomes 1 and 25 becomes 10.
            Fog_Turbulence(*fog).octaves = octaves < 1 ? 1 : (octaves > 10 ? 10 : octaves);
            continue;
        }
        case LAMBDA_TOKEN:
            Fog_Turbulence(*fog).lambda = float(Parse_Float());
            continue;
        case OMEGA_TOKEN:
            Fog_Turbulence(*fog).omega = float(Parse_Float());
            continue;
        case TRANSLATE_TOKEN:
        {
            Vector3d ignored;
            // The vector must still be read, or its tokens would be taken for the next item.
            Parse_Vector(ignored);
            Warning("A fog's up vector can't be translated.");
            continue;
        }
        case SCALE_TOKEN:
        {
            // A zero factor would flatten the up vector to nothing.
            Vector3d factors;
            Parse_Vector(factors);
            if (factors[0] == 0.0 || factors[1] == 0.0 || factors[2] == 0.0)
                Error("A fog's up vector can't be scaled by zero.");
            Transform local;
            Make_Scaling_Transform(&local, factors);
            // Changes the up vector as it stands now, so an "up" written after the scale replaces
            // the scaled vector.
            fog->Up = Transform_Direction(fog->Up, local.matrix);
            continue;
        }
        case ROTATE_TOKEN:
        case MATRIX_TOKEN:
        case TRANSFORM_TOKEN:
        {
            Transform local;
            Parse_Transformation_Item(local);
            // Any translation inside the matrix or transform is dropped here without the warning
            // that a plain translate gets.
            fog->Up = Transform_Direction(fog->Up, local.matrix);
            continue;
        }
        case COLOR_KEYWORD_TOKEN:
        case COLOR_TOKEN:
        case COLOUR_IDENTIFIER_TOKEN:
            Unget_Token();
            Parse_Colour(fog->Colour);
            continue;
        default:
            // A bare number is taken as the distance. It is put back first because it may be only
            // the start of a longer expression.
            if (Is_Float_Start(Token.Token_Id))
            {
                Version_Warning(150, "Should use distance keyword.");
                Unget_Token();
                fog->Distance = Parse_Float();
                continue;
            }
            // This leaves only the switch; the break after it ends the loop. Handled items use
            // continue to skip that second break.
            break;
        }
        break;
    }
    Unget_Token();
    Parse_End();

    // The ground fog measures heights along the up vector, which must have
    // a direction.
    if (fog->Up.NormalizeAndGetLength() == 0.0)
        Error("A fog's up vector can't be zero.");
    // The length check also normalised Up, so scaling affects only its direction: <0, 2, 0> ends
    // as <0, 1, 0>.
    return fog.release();
}

// Angle and Width stay in degrees while the body is read. Checks that compare several fields wait
// until after the loop, so the items can come in any order.
Rainbow_Data* Parser::Parse_Rainbow()
{
    Parse_Begin();

    std::unique_ptr<Rainbow_Data, RainbowDeleter> rainbow;
    Read_Token();
    if (Token.Token_Id == RAINBOW_IDENTIFIER_TOKEN)
    {
        rainbow.reset(static_cast<const Rainbow_Data*>(Token.Data)->Copy());
        // A declared rainbow holds its angle and width in radians, the angle
        // moved to the inner edge; the body reads and ends in degrees, so
        // they go back to degrees here and are not converted twice.
        const double widthDegrees = rainbow->Width * 180.0 / kPi;
        // Undoes the conversion at the end of this method: an inner edge of 40 degrees with width
        // 4 gives back the angle 42.
        rainbow->Angle = rainbow->Angle * 180.0 / kPi + widthDegrees / 2.0;
        rainbow->Width = widthDegrees;
    }
    else
    {
        Unget_Token();
        rainbow.reset(new Rainbow_Data());
    }

    // These record what this statement itself gave, since the fields may already hold copied or
    // default values.
    bool arcGiven = false;
    bool falloffGiven = false;
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case DISTANCE_TOKEN:
            rainbow->Distance = Parse_Float();
            continue;
        case JITTER_TOKEN:
            rainbow->Jitter = Parse_Float();
            continue;
        case ANGLE_TOKEN:
            rainbow->Angle = Parse_Float();
            continue;
        case WIDTH_TOKEN:
            rainbow->Width = Parse_Float();
            continue;
        case DIRECTION_TOKEN:
            Parse_Vector(rainbow->Antisolar);
            continue;
        case UP_TOKEN:
            Parse_Vector(rainbow->Up);
            continue;
        case ARC_ANGLE_TOKEN:
        {
            const double angle = Parse_Float();
            // Written as a negated range so that a NaN is rejected too.
            if (!(angle >= 0.0 && angle <= 360.0))
                Error("Illegal arc angle in rainbow (Use value from 0 to 360 degrees).");
            // Stored as half the angle in radians: 360 becomes pi and 180 becomes pi / 2.
            rainbow->ArcAngle = angle * kPi / 360.0;
            arcGiven = true;
            continue;
        }
        case FALLOFF_ANGLE_TOKEN:
        {
            const double angle = Parse_Float();
            if (!(angle >= 0.0 && angle <= 360.0))
                Error("Illegal falloff angle in rainbow (Use value from 0 to 360 degrees).");
            rainbow->FalloffAngle = angle * kPi / 360.0;
            falloffGiven = true;
            continue;
        }
        case COLOR_MAP_TOKEN:
        {
            PigmentPtr pigment(Create_Pigment());
            pigment->Blend_Map = Parse_Colour_Map();
            pigment->Type = GENERIC_PATTERN;
            std::shared_ptr<GradientPattern> gradient = std::make_shared<GradientPattern>();
            // The gradient runs along x, so x alone selects the colour from the map.
            gradient->gradient = Vector3d(1.0, 0.0, 0.0);
            pigment->pattern = gradient;
            rainbow->Pigment = std::move(pigment);
            continue;
        }
        default:
            break;
        }
        break;
    }
    Unget_Token();
    Parse_End();

    // An arc without a falloff gets no fading: arc_angle 180 sets both to pi / 2 and the falloff
    // width to 0. This also replaces a falloff copied from a declared rainbow.
    if (arcGiven && !falloffGiven)
        rainbow->FalloffAngle = rainbow->ArcAngle;
    if (rainbow->FalloffAngle > rainbow->ArcAngle)
        Error("Arc angle is smaller than falloff angle in rainbow.");
    rainbow->FalloffWidth = rainbow->ArcAngle - rainbow->FalloffAngle;

    // Tested before normalising, which needs a usable length. The limit is on the squared length,
    // so it means a length of about 1e-5.
    if (rainbow->Antisolar.lengthSqr() < 1e-10)
        Error("Rainbow's direction vector is zero.");
    if (rainbow->Up.lengthSqr() < 1e-10)
        Error("Rainbow's up vector is zero.");
    rainbow->Antisolar.NormalizeAndGetLength();
    rainbow->Up.NormalizeAndGetLength();
    // With unit vectors the dot product is the cosine, near 1 or -1 when they are parallel or
    // opposite. The cross product below would then have almost no length.
    if (std::fabs(1.0 - std::fabs(dot(rainbow->Up, rainbow->Antisolar))) < 1e-10)
        Error("Rainbow's up and direction vector are co-linear.");
    // Builds a right-angled frame around the direction, which itself stays fixed. Up need not be
    // perpendicular: direction <0, 0, 1> with up <0, 1, 1> gives right <1, 0, 0> and up <0, 1, 0>
    // once normalised.
    rainbow->Right = cross(rainbow->Up, rainbow->Antisolar);
    rainbow->Up = cross(rainbow->Antisolar, rainbow->Right);
    rainbow->Right.NormalizeAndGetLength();
    rainbow->Up.NormalizeAndGetLength();

    // Kept in degrees because Width is overwritten before Angle needs it. Angle 42 with width 4
    // ends as an inner edge of 40 degrees, about 0.698 radians.
    const double widthDegrees = rainbow->Width;
    rainbow->Width = widthDegrees * kPi / 180.0;
    rainbow->Angle = (rainbow->Angle - widthDegrees / 2.0) * kPi / 180.0;
    return rainbow.release();
}

// Gathers pigments in the order written and applies each transformation to the sky sphere as soon
// as it is read.
Sky_Sphere_Data* Parser::Parse_Skysphere()
{
    Parse_Begin();

    std::unique_ptr<Sky_Sphere_Data, SkySphereDeleter> sky;
    Read_Token();
    if (Token.Token_Id == SKY_SPHERE_IDENTIFIER_TOKEN)
        sky.reset(static_cast<const Sky_Sphere_Data*>(Token.Data)->Copy());
    else
    {
        Unget_Token();
        sky.reset(new Sky_Sphere_Data());
    }

    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == PIGMENT_TOKEN)
        {
            // Parse_Pigment may replace the pigment it is given, so the
            // sky sphere takes it once it is parsed.
            Pigment_Struct* parsed = Create_Pigment();
            PigmentPtr pigment;
            try
            {
                Parse_Begin();
                Parse_Pigment(&parsed);
                pigment.reset(parsed);
                // Ownership has passed to the smart pointer, so parsed is cleared before Parse_End
                // can throw; otherwise the handler would destroy the same pigment a second time.
                parsed = nullptr;
                Parse_End();
            }
            catch (...)
            {
                Destroy_Pigment(parsed);
                throw;
            }
            sky->Pigments.push_back(std::move(pigment));
            continue;
        }
        if (Token.Token_Id == EMISSION_TOKEN)
        {
            qel_base::TransColour colour;
            Parse_Colour(colour);
            sky->Emission = colour.colour();
            continue;
        }
        Transform local;
        // Any other token is offered as a transformation; a refusal marks the end of the body.
        if (!Parse_Transformation_Item(local))
            break;
        sky->Transform(&local);
    }
    Unget_Token();
    Parse_End();

    // Tested on the finished record, so a copy that brings its own pigments may have an otherwise
    // empty body.
    if (sky->Pigments.empty())
        Error("Empty sky_sphere statement.");
    return sky.release();
}

} // namespace qel
