// The texture body of scenes written for language versions before 3.00.
// Such scenes put pigment patterns, normal patterns and finish coefficients
// straight into "texture", without the "pigment", "normal" and "finish"
// blocks; the blocks are accepted too. Parse_Texture hands every texture
// body of such a scene to this reader, which builds the same records.
//
// Items of the old body and the record they change:
//   colour, agate, bozo, granite, leopard, onion, spotted, marble, wood,
//   mandel n, gradient <v>, checker/hexagon/square/triangular colours,
//   image_map { }, color_map { }, quick_color c, turbulence <v>, octaves,
//   omega, lambda                                  the layer's pigment
//   bumps, dents, ripples, waves, wrinkles n, bump_map { }, frequency,
//   phase                                          the layer's normal
//   ambient, brilliance, diffuse, phong, phong_size, specular, crand,
//   roughness, metallic, reflection, a bare float  the layer's finish
//   ior, refraction                                the interior (kept in the
//                                                  finish until the object
//                                                  is post-processed)
//   a texture identifier                           replaces what came before
//   translate, rotate, scale, matrix, transform    the whole list
//
// Ownership: the texture under construction is held so that an error that
// ends the parse frees it; identifiers are deep-copied, never shared.
#include <limits>
#include <memory>

#include "base/safemath.h"
#include "core/material/blendmap.h"
#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/material/pattern_discrete.h"
#include "core/material/pattern_fractal.h"
#include "core/material/pattern_geometric.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pattern_noise.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/material/warp.h"
#include "core/math/matrix.h"
#include "core/math/transform.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// The language version from which the misused old forms draw warnings.
constexpr int kWarnVersion = 150;

/// A scene value narrowed to a single-precision field; values beyond the
/// float range become the largest float of their sign.
inline float To_Float(double value)
{
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : (value < -limit ? -limit : value));
}

/// A copy of the default texture, or a plain layer with a default pigment
/// and finish when there is none (a parser used outside a parse).
TextureListPtr Copy_Default_Texture(const Parser& parser)
{
    TextureListPtr texture = Clone_Textures(parser.Default_Texture.get());
    if (texture == nullptr)
    {
        texture.reset(Create_Texture());
        texture->Pigment = Create_Pigment();
        texture->Finish = Create_Finish();
    }
    return texture;
}

/// The layer's pigment, made when the layer has none.
Pigment_Struct& Layer_Pigment(Texture_Struct& layer)
{
    if (layer.Pigment == nullptr)
        layer.Pigment = Create_Pigment();
    if (layer.Pigment->pattern == nullptr)
        layer.Pigment->pattern = std::make_shared<PlainPattern>();
    return *layer.Pigment;
}

/// The layer's normal, made when the layer has none: a copy of the default
/// texture's normal, else amount 0.5 and delta 0.02.
Tnormal_Struct& Layer_Normal(const Parser& parser, Texture_Struct& layer)
{
    if (layer.Tnormal == nullptr)
    {
        if (parser.Default_Texture != nullptr && parser.Default_Texture->Tnormal != nullptr)
            layer.Tnormal = Copy_Tnormal(parser.Default_Texture->Tnormal);
        else
            layer.Tnormal = Create_Tnormal();
    }
    if (layer.Tnormal->pattern == nullptr)
        layer.Tnormal->pattern = std::make_shared<PlainPattern>();
    return *layer.Tnormal;
}

/// The layer's finish, made with every default when the layer has none.
Finish_Struct& Layer_Finish(Texture_Struct& layer)
{
    if (layer.Finish == nullptr)
        layer.Finish = Create_Finish();
    return *layer.Finish;
}

/// Installs a new pattern object of class T with the Type code.
template <typename T> T& Set_Pattern(Pattern_Struct& head, int type)
{
    std::shared_ptr<T> pattern = std::make_shared<T>();
    head.Type = static_cast<std::int16_t>(type);
    head.pattern = pattern;
    return *pattern;
}

/// The classic turbulence at the head of the pattern's warps (made there
/// when absent).
ClassicTurbulence& Pattern_Turbulence(Pattern_Struct& head)
{
    return *Parser::Find_Classic_Turbulence(head.pattern->warps, head.pattern->HandlesOwnTurbulence());
}

/// A discrete pigment pattern with its list of `count` colours.
template <typename T> void Set_List_Pattern(Parser& parser, Pigment_Struct& pigment, int count)
{
    const T& pattern = Set_Pattern<T>(pigment, DISCRETE_PATTERN);
    pigment.Blend_Map = parser.Parse_Blend_List_For_Pigment(count, pattern.GetDefaultColourMap());
}

/// The old pigment items; false when the current token is none of them.
bool Parse_Legacy_Pigment_Item(Parser& parser, Texture_Struct& layer)
{
    const int token = parser.Token.Token_Id;
    switch (token)
    {
    case COLOR_KEYWORD_TOKEN:
    case COLOR_TOKEN:
    case COLOUR_IDENTIFIER_TOKEN:
    case AGATE_TOKEN:
    case BOZO_TOKEN:
    case GRANITE_TOKEN:
    case LEOPARD_TOKEN:
    case ONION_TOKEN:
    case SPOTTED_TOKEN:
    case MARBLE_TOKEN:
    case WOOD_TOKEN:
    case MANDEL_TOKEN:
    case GRADIENT_TOKEN:
    case CHECKER_TOKEN:
    case HEXAGON_TOKEN:
    case SQUARE_TOKEN:
    case TRIANGULAR_TOKEN:
    case IMAGE_MAP_TOKEN:
    case COLOR_MAP_TOKEN:
    case QUICK_COLOR_TOKEN:
        parser.Misplaced_Token_Warning(parser.Token.Function_Id, PIGMENT_TOKEN);
        break;
    case TURBULENCE_TOKEN:
    case OCTAVES_TOKEN:
    case OMEGA_TOKEN:
    case LAMBDA_TOKEN:
        break;
    default:
        return false;
    }

    Pigment_Struct& pigment = Layer_Pigment(layer);
    switch (token)
    {
    case COLOR_KEYWORD_TOKEN:
    case COLOR_TOKEN:
    case COLOUR_IDENTIFIER_TOKEN:
        parser.Unget_Token();
        Set_Pattern<PlainPattern>(pigment, PLAIN_PATTERN);
        parser.Parse_Colour_RGBFT(pigment.Colour);
        break;
    case AGATE_TOKEN:
        Set_Pattern<AgatePattern>(pigment, AGATE_PATTERN);
        Pattern_Turbulence(pigment);
        break;
    case BOZO_TOKEN:
        Set_Pattern<BozoPattern>(pigment, GENERIC_PATTERN);
        break;
    case GRANITE_TOKEN:
        Set_Pattern<GranitePattern>(pigment, GENERIC_PATTERN);
        break;
    case LEOPARD_TOKEN:
        Set_Pattern<LeopardPattern>(pigment, GENERIC_PATTERN);
        break;
    case ONION_TOKEN:
        Set_Pattern<OnionPattern>(pigment, GENERIC_PATTERN);
        break;
    case SPOTTED_TOKEN:
        Set_Pattern<SpottedPattern>(pigment, GENERIC_PATTERN);
        break;
    case MARBLE_TOKEN:
        // The triangle wave of the block form, so that both syntaxes give
        // the same marble and wood.
        Set_Pattern<MarblePattern>(pigment, MARBLE_PATTERN).waveType = ContinuousPattern::TriangleWave;
        break;
    case WOOD_TOKEN:
        Set_Pattern<WoodPattern>(pigment, WOOD_PATTERN).waveType = ContinuousPattern::TriangleWave;
        break;
    case MANDEL_TOKEN:
        Set_Pattern<Mandel2Pattern>(pigment, MANDEL_PATTERN).maxIterations =
            qel_base::SaturateToInt32(parser.Parse_Float());
        break;
    case GRADIENT_TOKEN:
    {
        GradientPattern& gradient = Set_Pattern<GradientPattern>(pigment, GENERIC_PATTERN);
        Vector3d direction;
        parser.Parse_Vector(direction);
        // A zero vector has no direction and stays zero.
        const double length = direction.length();
        gradient.gradient = length != 0.0 ? direction / length : direction;
        break;
    }
    case CHECKER_TOKEN:
        Set_List_Pattern<CheckerPattern>(parser, pigment, 2);
        break;
    case HEXAGON_TOKEN:
        Set_List_Pattern<HexagonPattern>(parser, pigment, 3);
        break;
    case SQUARE_TOKEN:
        Set_List_Pattern<SquarePattern>(parser, pigment, 4);
        break;
    case TRIANGULAR_TOKEN:
        Set_List_Pattern<TriangularPattern>(parser, pigment, 6);
        break;
    case IMAGE_MAP_TOKEN:
        Set_Pattern<ImagePattern>(pigment, BITMAP_PATTERN).waveFrequency = 0.0f;
        parser.Parse_Image_Map(&pigment);
        break;
    case COLOR_MAP_TOKEN:
        if (pigment.Type == PLAIN_PATTERN || pigment.Type == BITMAP_PATTERN || pigment.Type == DISCRETE_PATTERN)
            parser.Version_Warning(kWarnVersion, "Cannot use color map with this pigment type.");
        pigment.Blend_Map = parser.Parse_Colour_Map();
        break;
    case QUICK_COLOR_TOKEN:
        parser.Parse_Colour_RGBFT(pigment.Quick_Colour);
        break;
    case TURBULENCE_TOKEN:
        parser.Parse_Vector(Pattern_Turbulence(pigment).turbulence);
        break;
    case OCTAVES_TOKEN:
    {
        std::int32_t octaves = qel_base::SaturateToInt32(parser.Parse_Float());
        octaves = octaves < 1 ? 1 : (octaves > 10 ? 10 : octaves);
        Pattern_Turbulence(pigment).octaves = octaves;
        break;
    }
    case OMEGA_TOKEN:
    {
        const float omega = To_Float(parser.Parse_Float());
        Pattern_Turbulence(pigment).omega = omega;
        break;
    }
    case LAMBDA_TOKEN:
    {
        const float lambda = To_Float(parser.Parse_Float());
        Pattern_Turbulence(pigment).lambda = lambda;
        break;
    }
    default:
        break;
    }
    return true;
}

/// The old normal items; false when the current token is none of them.
bool Parse_Legacy_Normal_Item(Parser& parser, Texture_Struct& layer)
{
    const int token = parser.Token.Token_Id;
    switch (token)
    {
    case BUMPS_TOKEN:
    case DENTS_TOKEN:
    case RIPPLES_TOKEN:
    case WAVES_TOKEN:
    case WRINKLES_TOKEN:
    case BUMP_MAP_TOKEN:
    case FREQUENCY_TOKEN:
    case PHASE_TOKEN:
        break;
    default:
        return false;
    }
    parser.Misplaced_Token_Warning(token, NORMAL_TOKEN);

    Tnormal_Struct& normal = Layer_Normal(parser, layer);
    switch (token)
    {
    case BUMPS_TOKEN:
        Set_Pattern<BumpsPattern>(normal, BUMPS_PATTERN);
        normal.Amount = To_Float(parser.Parse_Float());
        break;
    case DENTS_TOKEN:
        Set_Pattern<DentsPattern>(normal, DENTS_PATTERN);
        normal.Amount = To_Float(parser.Parse_Float());
        break;
    case RIPPLES_TOKEN:
        Set_Pattern<RipplesPattern>(normal, RIPPLES_PATTERN);
        normal.Amount = To_Float(parser.Parse_Float());
        break;
    case WAVES_TOKEN:
        Set_Pattern<WavesPattern>(normal, WAVES_PATTERN);
        normal.Amount = To_Float(parser.Parse_Float());
        break;
    case WRINKLES_TOKEN:
        Set_Pattern<WrinklesPattern>(normal, WRINKLES_PATTERN);
        normal.Amount = To_Float(parser.Parse_Float());
        break;
    case BUMP_MAP_TOKEN:
        Set_Pattern<ImagePattern>(normal, BITMAP_PATTERN).waveFrequency = 0.0f;
        parser.Parse_Bump_Map(&normal);
        break;
    case FREQUENCY_TOKEN:
    case PHASE_TOKEN:
    {
        const bool frequency = token == FREQUENCY_TOKEN;
        if (normal.Type != WAVES_PATTERN && normal.Type != RIPPLES_PATTERN)
        {
            if (frequency)
                parser.Version_Warning(kWarnVersion, "Cannot use frequency with this normal.");
            else
                parser.Version_Warning(kWarnVersion, "Cannot use phase with this normal.");
        }
        const float value = To_Float(parser.Parse_Float());
        // Only a continuous pattern has a frequency and a phase; for any
        // other the value is dropped.
        if (ContinuousPattern* continuous = dynamic_cast<ContinuousPattern*>(normal.pattern.get()))
            (frequency ? continuous->waveFrequency : continuous->wavePhase) = value;
        break;
    }
    default:
        break;
    }
    return true;
}

/// The old finish and interior items; false when the current token is none
/// of them.
bool Parse_Legacy_Finish_Item(Parser& parser, Texture_Struct& layer)
{
    const int token = parser.Token.Token_Id;
    float Finish_Struct::*field = nullptr;
    switch (token)
    {
    case BRILLIANCE_TOKEN:
        field = &Finish_Struct::Brilliance;
        break;
    case DIFFUSE_TOKEN:
        field = &Finish_Struct::Diffuse;
        break;
    case PHONG_TOKEN:
        field = &Finish_Struct::Phong;
        break;
    case PHONG_SIZE_TOKEN:
        field = &Finish_Struct::Phong_Size;
        break;
    case SPECULAR_TOKEN:
        field = &Finish_Struct::Specular;
        break;
    case CRAND_TOKEN:
        field = &Finish_Struct::Crand;
        break;
    case AMBIENT_TOKEN:
    case ROUGHNESS_TOKEN:
    case METALLIC_TOKEN:
    case REFLECTION_TOKEN:
        break;
    case IOR_TOKEN:
    case REFRACTION_TOKEN:
        parser.Misplaced_Token_Warning(token, INTERIOR_TOKEN);
        break;
    default:
        return false;
    }
    if (token != IOR_TOKEN && token != REFRACTION_TOKEN)
        parser.Misplaced_Token_Warning(token, FINISH_TOKEN);

    Finish_Struct& finish = Layer_Finish(layer);
    if (field != nullptr)
    {
        finish.*field = To_Float(parser.Parse_Float());
        return true;
    }
    switch (token)
    {
    case AMBIENT_TOKEN:
    {
        const float ambient = To_Float(parser.Parse_Float());
        finish.Ambient = qel_base::RGBColour(ambient, ambient, ambient);
        break;
    }
    case ROUGHNESS_TOKEN:
    {
        const double roughness = parser.Parse_Float();
        if (roughness == 0.0)
        {
            parser.Warning("Zero roughness used.");
            finish.Inverse_Roughness = 0.0f;
        }
        else
            finish.Inverse_Roughness = To_Float(1.0 / roughness);
        break;
    }
    case METALLIC_TOKEN:
        finish.Metallic = 1.0f;
        break;
    case REFLECTION_TOKEN:
    {
        // Only the maximum: the minimum is left as it was.
        const float reflection = To_Float(parser.Parse_Float());
        finish.Reflection_Max = qel_base::RGBColour(reflection, reflection, reflection);
        finish.Reflection_Falloff = 1.0f;
        break;
    }
    case IOR_TOKEN:
        finish.Legacy_Ior = To_Float(parser.Parse_Float());
        parser.Compatibility_Warning("Index of refraction value should be specified in 'interior{...}' statement.");
        break;
    case REFRACTION_TOKEN:
        finish.Legacy_Refraction = To_Float(parser.Parse_Float());
        parser.Compatibility_Warning("Refraction value unnecessary to turn on refraction.\nTo attenuate, the "
                                     "fade_power and fade_distance keywords should be specified in 'interior{...}' "
                                     "statement.");
        break;
    default:
        break;
    }
    return true;
}

/// A transformation that is the current token, applied at once to the
/// whole list; false when the token is none.
bool Parse_Legacy_Transform_Item(Parser& parser, Texture_Struct* texture)
{
    Transform local;
    if (!parser.Parse_Transformation_Item(local))
        return false;
    Transform_Textures(texture, &local);
    return true;
}

} // namespace

TextureListPtr Parser::Parse_Legacy_Texture()
{
    // The starting point: a material map, a copy of a texture identifier,
    // tiles, or a copy of the default texture.
    TextureListPtr texture;
    Read_Token();
    switch (Token.Token_Id)
    {
    case MATERIAL_MAP_TOKEN:
        texture = Parse_Material_Map();
        break;
    case TEXTURE_IDENTIFIER_TOKEN:
        texture = Clone_Textures(static_cast<const Texture_Struct*>(Token.Data));
        break;
    case TILES_TOKEN:
        texture = Parse_Tiles();
        if (texture->Blend_Map->Blend_Map_Entries[1].Vals == nullptr)
            Error("First texture missing from tiles");
        break;
    default:
        Unget_Token();
        break;
    }
    if (texture == nullptr)
        texture = Copy_Default_Texture(*this);

    // A patterned texture takes only transformations.
    if (texture->Type != PLAIN_PATTERN)
    {
        Parse_Texture_Transform(texture.get());
        return texture;
    }

    // Leading identifiers of the layer's parts replace them.
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == FINISH_IDENTIFIER_TOKEN)
        {
            Finish_Struct* finish = Copy_Finish(static_cast<const Finish_Struct*>(Token.Data));
            delete texture->Finish;
            texture->Finish = finish;
        }
        else if (Token.Token_Id == PIGMENT_IDENTIFIER_TOKEN)
        {
            Pigment_Struct* pigment = Copy_Pigment(static_cast<const Pigment_Struct*>(Token.Data));
            Destroy_Pigment(texture->Pigment);
            texture->Pigment = pigment;
        }
        else if (Token.Token_Id == NORMAL_IDENTIFIER_TOKEN)
        {
            Tnormal_Struct* normal = Copy_Tnormal(static_cast<const Tnormal_Struct*>(Token.Data));
            Destroy_Tnormal(texture->Tnormal);
            texture->Tnormal = normal;
        }
        else
        {
            Unget_Token();
            break;
        }
    }

    // The items, old and new, until a token that is none of them.
    for (;;)
    {
        Read_Token();
        Texture_Struct& layer = *texture;
        if (Token.Token_Id == PIGMENT_TOKEN)
        {
            Parse_Begin();
            Parse_Pigment(&layer.Pigment);
            Parse_End();
        }
        else if (Token.Token_Id == NORMAL_TOKEN)
        {
            Parse_Begin();
            Parse_Tnormal(&layer.Tnormal);
            Parse_End();
        }
        else if (Token.Token_Id == FINISH_TOKEN)
            Parse_Finish(&layer.Finish);
        else if (Token.Token_Id == TEXTURE_IDENTIFIER_TOKEN)
        {
            Warning("Texture identifier overwriting previous values.");
            TextureListPtr copy = Clone_Textures(static_cast<const Texture_Struct*>(Token.Data));
            texture = copy != nullptr ? std::move(copy) : Copy_Default_Texture(*this);
            // A patterned replacement has no layer parts for the items to
            // change: only transformations may follow it.
            if (texture->Type != PLAIN_PATTERN)
            {
                Parse_Texture_Transform(texture.get());
                return texture;
            }
        }
        else if (Is_Float_Start(Token.Token_Id))
        {
            // A bare number is the old form of crand.
            Unget_Token();
            Layer_Finish(layer).Crand = To_Float(Parse_Float());
            Version_Warning(kWarnVersion, "Should use crand keyword in finish statement.");
        }
        else if (!Parse_Legacy_Pigment_Item(*this, layer) && !Parse_Legacy_Normal_Item(*this, layer) &&
                 !Parse_Legacy_Finish_Item(*this, layer) && !Parse_Legacy_Transform_Item(*this, texture.get()))
        {
            Unget_Token();
            break;
        }
    }

    // Outside a default block, a scene of version 1.50 or later must give
    // the layer a pigment.
    if (Not_In_Default && Effective_Version() >= kWarnVersion &&
        (texture->Pigment == nullptr || texture->Pigment->Type == NO_PATTERN))
        Expected_Token_Error(PIGMENT_IDENTIFIER_TOKEN);

    Parse_Texture_Transform(texture.get());
    return texture;
}

} // namespace qel
