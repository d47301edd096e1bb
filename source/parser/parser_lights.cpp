// The light source statement:
//   light_source { centre, colour items }
// Items, each taking effect where it is written: spotlight (radius 30 and
// falloff 45 degrees, tightness 0), cylinder (radius 0.75, falloff 1,
// tightness 0, parallel), shadowless, parallel, point_at, radius, falloff,
// tightness, area_light axis1, axis2, size1, size2, adaptive, jitter,
// orient, circular, area_illumination, fade_distance, fade_power,
// media_attenuation, media_interaction (on by default), looks_like { object },
// projected_through { object }, photons { area_light reflection refraction }
// and the transformations. A light is a point light at the origin with
// colour <1, 1, 1> and point_at <0, 0, 1> unless told otherwise.
#include <cmath>
#include <memory>

#include "base/safemath.h"
#include "core/lighting/lightsource.h"
#include "core/math/constants.h"
#include "core/math/matrix.h"
#include "core/math/transform.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// The flag values of a photons switch.
void Set_Photon_Switch(ObjectBase& light, bool on, unsigned onFlag, unsigned offFlag)
{
    // Setting one flag clears its opposite, so the two are not both set after a call and a
    // repeated switch overrides the earlier one. A light whose block omits the switch keeps both
    // flags as they were.
    if (on)
    {
        light.Flags |= onFlag;
        light.Flags &= ~offFlag;
    }
    else
    {
        light.Flags |= offFlag;
        light.Flags &= ~onFlag;
    }
}

/// The unit direction towards point_at, and the check of a circular area
/// light, once the body has been read.
void Finish_Light_Source(Parser& parser, LightSource& light)
{
    // Worked out after the body because Location and PointAt can still change while items are
    // read. A light at <0, 10, 0> aimed at the origin gives <0, -10, 0>, length 10, and so the
    // direction <0, -1, 0>.
    light.Direction = light.PointAt - light.Location;
    const double length = light.Direction.length();
    // When both points practically coincide there is no direction to normalise; the tiny
    // difference stays as it is, which avoids a division by zero.
    if (length > 1.0e-10)
        light.Direction /= length;

    // Tested here because circular may be written before or after area_light. A 1 by 8 circular
    // light ends the parse, while a plain 1 by 8 area light is accepted.
    if (light.Circular && (light.AreaSamples1 <= 1 || light.AreaSamples2 <= 1))
        parser.Error("Circular area light must have more than 1 point per axis");
}

} // namespace

// Opens the braces and reads one object, but does not close them: both callers go on to
// Parse_Object_Mods, which takes the modifiers up to the closing brace. The caller owns the
// returned object.
ObjectBase* Parser::Parse_Light_Object()
{
    Parse_Begin();
    ObjectBase* object = Parse_Object();
    if (object == nullptr)
        Expectation_Error("Expected", "object");
    return object;
}

ObjectBase* Parser::Parse_Light_Source()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    std::unique_ptr<LightSource, ObjectDeleter> light(new LightSource());
    Parse_Vector(light->Location);
    Parse_Comma();
    qel_base::TransColour colour;
    Parse_Colour(colour);
    // Just red, green and blue are kept; the filter and transmit parts of the colour are dropped.
    light->Colour = qel_base::RGBColour(colour.red(), colour.green(), colour.blue());

    // Looks at the light type as read so far, so spotlight or cylinder must be written before
    // radius, falloff or tightness.
    const auto onlySpotOrCylinder = [&](const char* keyword)
    {
        if (light->LightType != SpotLightSource && light->LightType != CylinderLightSource)
            Not_With_Error(keyword, "standard light source");
    };

    for (bool more = true; more;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case SPOTLIGHT_TOKEN:
            light->LightType = SpotLightSource;
            // A spotlight stores cosines of its angles, about 0.866 for 30 degrees and 0.707 for
            // 45, so the narrower cone has the larger number. Writing spotlight after radius or
            // falloff resets them to these defaults.
            light->Radius = std::cos(30.0 * kDegreesToRadians);
            light->Falloff = std::cos(45.0 * kDegreesToRadians);
            light->Tightness = 0.0;
            break;
        case CYLINDER_TOKEN:
            light->LightType = CylinderLightSource;
            // A cylinder keeps radius and falloff as plain lengths, with no cosine.
            light->Radius = 0.75;
            light->Falloff = 1.0;
            light->Tightness = 0.0;
            light->Parallel = true;
            break;
        case SHADOWLESS_TOKEN:
            // Replaces the type, so a radius written after this is rejected even if spotlight came
            // earlier.
            light->LightType = ShadowlessLightSource;
            break;
        case PARALLEL_TOKEN:
            light->Parallel = true;
            break;
        case POINT_AT_TOKEN:
            // Needs spotlight, cylinder or parallel ahead of it, since a plain point light has no
            // aim.
            if (light->LightType != SpotLightSource && light->LightType != CylinderLightSource && !light->Parallel)
                Not_With_Error("point_at", "standard light source");
            Parse_Vector(light->PointAt);
            break;
        case RADIUS_TOKEN:
        {
            onlySpotOrCylinder("radius");
            const double value = Parse_Float();
            // The unit depends on the type in force now: radius 20 is stored as about 0.940 for a
            // spotlight and as 20 for a cylinder.
            light->Radius = light->LightType == SpotLightSource ? std::cos(value * kDegreesToRadians) : value;
            break;
        }
        case FALLOFF_TOKEN:
        {
            onlySpotOrCylinder("falloff");
            const double value = Parse_Float();
            light->Falloff = light->LightType == SpotLightSource ? std::cos(value * kDegreesToRadians) : value;
            break;
        }
        case TIGHTNESS_TOKEN:
            onlySpotOrCylinder("tightness");
            light->Tightness = Parse_Float();
            break;
        case AREA_LIGHT_TOKEN:
            Parse_Area_Light(*light);
            break;
        case ADAPTIVE_TOKEN:
            light->AdaptiveLevel = qel_base::SaturateToInt32(Parse_Float());
            break;
        case JITTER_TOKEN:
            light->Jitter = true;
            break;
        case ORIENT_TOKEN:
            light->Orient = true;
            // The warning judges what has been read so far; the flag is set either way. The same
            // holds for circular and area_illumination below.
            if (!light->AreaLight)
                Warning("Orient only affects area_light");
            break;
        case CIRCULAR_TOKEN:
            light->Circular = true;
            if (!light->AreaLight)
                Warning("Circular only affects area_light");
            break;
        case AREA_ILLUMINATION_TOKEN:
            // The keyword alone means on, through the default of 1.0; a value of zero or less
            // turns it off. The two media switches work the same way.
            light->AreaIllumination = Parse_Optional_Float(1.0) > 0.0;
            if (!light->AreaLight)
                Warning("Area_illumination only affects area_light");
            break;
        case FADE_DISTANCE_TOKEN:
            light->FadeDistance = Parse_Float();
            break;
        case FADE_POWER_TOKEN:
            light->FadePower = Parse_Float();
            break;
        case MEDIA_ATTENUATION_TOKEN:
            light->MediaAttenuation = Parse_Optional_Float(1.0) > 0.0;
            break;
        case MEDIA_INTERACTION_TOKEN:
            light->MediaInteraction = Parse_Optional_Float(1.0) > 0.0;
            break;
        case LOOKS_LIKE_TOKEN:
            Parse_Light_Looks_Like(*light);
            break;
        case PROJECTED_THROUGH_TOKEN:
            Parse_Light_Projected_Through(*light);
            break;
        case PHOTONS_TOKEN:
            Parse_Light_Photons(*light);
            break;
        case COLOR_MAP_TOKEN:
            Warning("Undocumented syntax ignored (colour_map in light_source); future versions of Qelvyne may drop "
                    "support for it entirely.");
            // Parsed so that its tokens are consumed; the result is not kept.
            Parse_Colour_Map();
            break;
        case TRANSLATE_TOKEN:
        case ROTATE_TOKEN:
        case SCALE_TOKEN:
        case TRANSFORM_TOKEN:
        case MATRIX_TOKEN:
        {
            Transform local;
            // Acts on the light as read up to this point, so the order of transformations and
            // positions in the scene matters.
            Parse_Object_Transformation(light.get(), local);
            break;
        }
        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    // Tested after the loop because fade_power and fade_distance may come in either order. Both
    // are zeroed together, which leaves the light without fading.
    if (light->FadePower != 0.0 && std::fabs(light->FadeDistance) < 1.0e-10 && Effective_Version() <= 370)
    {
        Warning("fade_power with fade_distance 0 is not supported in legacy (pre-3.71) scenes; fade_power is "
                "ignored.");
        light->FadePower = 0.0;
        light->FadeDistance = 0.0;
    }

    Parse_End();
    Finish_Light_Source(*this, *light);
    return light.release();
}

/// "area_light" after its keyword: the two axes and the sizes along them.
void Parser::Parse_Area_Light(LightSource& light)
{
    Vector3d axis1, axis2;
    Parse_Vector(axis1);
    Parse_Comma();
    Parse_Vector(axis2);
    Parse_Comma();
    const std::int32_t size1 = qel_base::SaturateToInt32(Parse_Float());
    Parse_Comma();
    const std::int32_t size2 = qel_base::SaturateToInt32(Parse_Float());
    // A size of 1 along an axis is allowed here; the stricter rule for circular lights waits until
    // the whole body is known.
    if (size1 <= 0 || size2 <= 0)
        Error("Area size must be greater than zero.");
    light.SetAreaLight(axis1, axis2, size1, size2);
}

/// "looks_like" after its keyword: the shape moves with the light and casts no shadow.
void Parser::Parse_Light_Looks_Like(LightSource& light)
{
    // The shape is stored as a child of the light, so a non-empty list means one was already
    // given.
    if (!light.Children.empty())
        Error("Only one looks_like allowed per light_source.");
    // Cleared first, then set again below if the shape itself carries the bit.
    light.TypeBits &= ~PatchObjectType;
    ObjectPtr shape(Parse_Light_Object());
    Transform move;
    Make_Translation_Transform(&move, light.Location);
    // The shape is modelled around the origin and moved to the light's current position before its
    // own modifiers are read. With the light at <0, 5, 0>, a sphere at the origin ends up at
    // height 5, and a later translation of the light starts from there.
    Apply_Translation(shape.get(), light.Location, &move);
    shape.reset(Parse_Object_Mods(shape.release()));
    // Without this flag the shape would block the light that sits inside it.
    shape->Flags |= NoShadowFlag;
    light.TypeBits |= shape->TypeBits & (PatchObjectType | TexturedObjectType);
    // release() hands the shape to the light's child list; until then the holder frees it if
    // parsing stops.
    light.Children.push_back(shape.release());
    light.Flags |= NoShadowFlag | PhotonPassThroughFlag;
}

/// "projected_through" after its keyword.
void Parser::Parse_Light_Projected_Through(LightSource& light)
{
    if (light.ProjectedThrough != nullptr)
        Error("Only one projected through allowed per light_source.");
    light.TypeBits &= ~PatchObjectType;
    ObjectPtr shape(Parse_Light_Object());
    // Unlike looks_like, the object is not moved to the light's position: it stays where the scene
    // puts it.
    light.ProjectedThrough.reset(Parse_Object_Mods(shape.release()));
    light.Flags |= NoShadowFlag | PhotonPassThroughFlag;
}

/// The "photons" block of a light source, after its keyword.
void Parser::Parse_Light_Photons(LightSource& light)
{
    Parse_Begin();
    for (bool inside = true; inside;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case AREA_LIGHT_TOKEN:
            // Sets a photon flag alone; the axes and sizes come from the area_light item of the
            // light itself.
            light.PhotonAreaLight = true;
            break;
        case REFLECTION_TOKEN:
            // Zero selects the off flag and a non-zero integer the on flag.
            Set_Photon_Switch(light, qel_base::SaturateToInt32(Parse_Float()) != 0, PhotonReflectionOnFlag,
                              PhotonReflectionOffFlag);
            break;
        case REFRACTION_TOKEN:
            Set_Photon_Switch(light, qel_base::SaturateToInt32(Parse_Float()) != 0, PhotonRefractionOnFlag,
                              PhotonRefractionOffFlag);
            break;
        default:
            Unget_Token();
            inside = false;
            break;
        }
    }
    Parse_End();
}

} // namespace qel
