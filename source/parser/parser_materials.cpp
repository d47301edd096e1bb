// The statement bodies of textures, pigments, normals and finishes: they
// turn "texture", "pigment", "normal" and "finish" blocks into the material
// records, and build the two texture forms of their own, "tiles" (a checker
// of two texture groups) and "material_map" (an image whose pixels pick one
// of a list of textures). The pattern part of a body is read by
// Parse_Pattern (parser_patterns.cpp).
//
// Ownership: the caller owns what is returned or filled; a record that is
// replaced is destroyed first; identifiers are deep-copied, never shared.
// Records under construction are held so that an error that ends the parse
// frees them.
#include <cmath>
#include <limits>
#include <memory>

#include "base/safemath.h"
#include "core/material/blendmap.h"
#include "core/material/imagemap.h"
#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/material/pattern_discrete.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/matrix.h"
#include "core/math/transform.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Bits of the parser's experimental-feature flags set here.
constexpr std::uint8_t kBacksideIlluminationFeature = 1;
constexpr std::uint8_t kSubsurfaceFeature = 32;

/// A scene value narrowed to a single-precision field; values beyond the
/// float range become the largest float of their sign.
inline float To_Float(double value)
{
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : (value < -limit ? -limit : value));
}

/// An on/off value: true when its integer part is not 0.
inline bool To_Switch(double value)
{
    return qel_base::SaturateToInt32(value) != 0;
}

/// The texture transformation that is the current token, applied to the
/// whole list: 1 for a transformation, 2 for "no_bump_scale", 0 when the
/// token is neither.
int Parse_Texture_Transform_Item(Parser& parser, Texture_Struct* texture)
{
    if (parser.Token.Token_Id == NO_BUMP_SCALE_TOKEN)
    {
        texture->Flags |= DontScaleBumpsFlag;
        return 2;
    }
    Transform local;
    if (!parser.Parse_Transformation_Item(local))
        return 0;
    Transform_Textures(texture, &local);
    return 1;
}

/// The albedo adjustments of a finish, from the body's final values, for
/// the items whose first float came after "albedo".
void Apply_Albedo_Adjustments(Finish_Struct& finish, bool diffuseAlbedo, bool phongAlbedo, bool specularAlbedo)
{
    if (diffuseAlbedo)
    {
        finish.Brilliance_Adjust = (finish.Brilliance + 1.0f) * 0.5f;
        finish.Brilliance_Adjust_Rad = 1.0f;
    }
    else
    {
        finish.Brilliance_Adjust = 1.0f;
        finish.Brilliance_Adjust_Rad = 2.0f / (finish.Brilliance + 1.0f);
    }
    if (phongAlbedo)
        finish.Phong = finish.Phong * (finish.Phong_Size + 1.0f) * 0.5f;
    if (specularAlbedo)
    {
        const double s = finish.Inverse_Roughness;
        finish.Specular = To_Float(finish.Specular * (s + 2.0) / ((2.0 - std::pow(2.0, -s / 2.0)) * 4.0));
    }
}

/// A reflection exponent e as its stored inverse 1/e; 0 has no inverse and
/// is refused.
float Inverse_Reflection_Exponent(Parser& parser, double exponent)
{
    if (exponent == 0.0)
        parser.Error("Reflection exponent must not be zero.");
    return To_Float(1.0 / exponent);
}

} // namespace

// --------------------------------------------------------------------------
// Token sets

bool Parser::Is_Float_Start(int tokenId)
{
    switch (tokenId)
    {
    case FLOAT_FUNCTION_TOKEN:
    case DASH_TOKEN:
    case PLUS_TOKEN:
    case EXCLAMATION_TOKEN:
    case LEFT_PAREN_TOKEN:
    case FUNCTION_IDENTIFIER_TOKEN:
        return true;
    default:
        return false;
    }
}

bool Parser::Is_Colour_Start(int tokenId)
{
    switch (tokenId)
    {
    case VECTOR_FUNCTION_TOKEN:
    case COLOR_KEYWORD_TOKEN:
    case COLOR_TOKEN:
    case COLOUR_IDENTIFIER_TOKEN:
    case LEFT_ANGLE_TOKEN:
    case U_TOKEN:
    case V_TOKEN:
    case UV_VECTOR_IDENTIFIER_TOKEN:
    case VECTOR_4D_IDENTIFIER_TOKEN:
    case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
    case SPLINE_IDENTIFIER_TOKEN:
        return true;
    default:
        return Is_Float_Start(tokenId);
    }
}

// --------------------------------------------------------------------------
// Textures

TextureListPtr Parser::Parse_Texture()
{
    // Scenes below language version 3.00 have their texture bodies read by
    // the legacy texture parser, which also accepts the block syntax read
    // here.
    if (Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion < 300)
        return Parse_Legacy_Texture();

    // The starting point: a texture identifier's list, else the default.
    TextureListPtr texture;
    bool modified = false;
    Read_Token();
    if (Token.Token_Id == TEXTURE_IDENTIFIER_TOKEN)
    {
        texture = Clone_Textures(static_cast<const Texture_Struct*>(Token.Data));
        modified = true;
    }
    else
    {
        Unget_Token();
        texture = Clone_Textures(Default_Texture.get());
    }
    if (texture == nullptr)
    {
        // No default texture (a parser used outside a parse): a plain one.
        texture.reset(Create_Texture());
        texture->Pigment = Create_Pigment();
        texture->Finish = Create_Finish();
    }

    if (texture->Type == PLAIN_PATTERN)
    {
        // Bare identifiers of the layer's parts, placed directly in the
        // texture (an old syntax).
        for (;;)
        {
            Read_Token();
            if (Token.Token_Id == FINISH_IDENTIFIER_TOKEN)
            {
                Finish_Struct* finish = Copy_Finish(static_cast<const Finish_Struct*>(Token.Data));
                delete texture->Finish;
                texture->Finish = finish;
                Misplaced_Token_Warning(Token.Token_Id, FINISH_TOKEN);
            }
            else if (Token.Token_Id == PIGMENT_IDENTIFIER_TOKEN)
            {
                Pigment_Struct* pigment = Copy_Pigment(static_cast<const Pigment_Struct*>(Token.Data));
                Destroy_Pigment(texture->Pigment);
                texture->Pigment = pigment;
                Misplaced_Token_Warning(Token.Token_Id, PIGMENT_TOKEN);
            }
            else if (Token.Token_Id == NORMAL_IDENTIFIER_TOKEN)
            {
                Tnormal_Struct* normal = Copy_Tnormal(static_cast<const Tnormal_Struct*>(Token.Data));
                Destroy_Tnormal(texture->Tnormal);
                texture->Tnormal = normal;
                Misplaced_Token_Warning(Token.Token_Id, NORMAL_TOKEN);
            }
            else
            {
                Unget_Token();
                break;
            }
            modified = true;
        }

        // The layer's blocks and the transformations of the whole list.
        for (;;)
        {
            Read_Token();
            if (Token.Token_Id == PIGMENT_TOKEN)
            {
                Parse_Begin();
                Parse_Pigment(&texture->Pigment);
                Parse_End();
            }
            else if (Token.Token_Id == NORMAL_TOKEN)
            {
                Parse_Begin();
                Parse_Tnormal(&texture->Tnormal);
                Parse_End();
            }
            else if (Token.Token_Id == FINISH_TOKEN)
                Parse_Finish(&texture->Finish);
            else
            {
                const int item = Parse_Texture_Transform_Item(*this, texture.get());
                if (item == 0)
                {
                    Unget_Token();
                    break;
                }
                if (item == 2)
                    continue; // "no_bump_scale" alone does not make a texture of its own
            }
            modified = true;
        }
    }
    else
        Parse_Texture_Transform(texture.get());

    if (modified)
        return texture;

    Read_Token();
    if (Token.Token_Id == MATERIAL_MAP_TOKEN)
    {
        texture = Parse_Material_Map();
        Parse_Texture_Transform(texture.get());
        return texture;
    }
    if (Token.Token_Id == TILES_TOKEN)
    {
        texture = Parse_Tiles();
        if (texture->Blend_Map->Blend_Map_Entries[1].Vals == nullptr)
            Error("First texture missing from tiles");
        Parse_Texture_Transform(texture.get());
        return texture;
    }

    // A patterned texture, or nothing: the layer's own parts go.
    Unget_Token();
    Destroy_Pigment(texture->Pigment);
    Destroy_Tnormal(texture->Tnormal);
    delete texture->Finish;
    texture->Pigment = nullptr;
    texture->Tnormal = nullptr;
    texture->Finish = nullptr;
    Parse_Pattern(texture.get());
    if (texture->Type > PLAIN_PATTERN)
        return texture;

    // An empty body: the default texture.
    texture = Clone_Textures(Default_Texture.get());
    if (texture == nullptr)
    {
        texture.reset(Create_Texture());
        texture->Pigment = Create_Pigment();
        texture->Finish = Create_Finish();
    }
    return texture;
}

void Parser::Parse_Texture_Transform(Texture_Struct* texture)
{
    for (;;)
    {
        Read_Token();
        if (Parse_Texture_Transform_Item(*this, texture) == 0)
        {
            Unget_Token();
            return;
        }
    }
}

TextureListPtr Parser::Parse_Tiles()
{
    Parse_Begin();

    TextureListPtr texture(Create_Texture());
    texture->Type = DISCRETE_PATTERN;
    texture->pattern = std::make_shared<CheckerPattern>();
    texture->Blend_Map = Create_Texture_Blend_Map();
    texture->Blend_Map->Blend_Map_Entries.resize(2);
    texture->Blend_Map->Blend_Map_Entries[0] = {0.0f, nullptr};
    texture->Blend_Map->Blend_Map_Entries[1] = {1.0f, nullptr};

    // The first group goes to the 1.0 entry, the group after "tile2" to the
    // 0.0 entry; each later texture of a group lies on top of the earlier.
    for (int group = 1; group >= 0; --group)
    {
        TextureListPtr& entry = texture->Blend_Map->Blend_Map_Entries[group].Vals;
        for (;;)
        {
            Read_Token();
            if (Token.Token_Id != TEXTURE_TOKEN)
                break;
            Parse_Begin();
            TextureListPtr layer = Parse_Texture();
            Parse_End();
            Layer_Textures(entry, std::move(layer));
        }
        if (group == 1 && Token.Token_Id != TILE2_TOKEN)
            Expected_Token_Error(TILE2_TOKEN);
    }
    Unget_Token();
    Parse_End();
    return texture;
}

TextureListPtr Parser::Parse_Material_Map()
{
    Parse_Begin();

    TextureListPtr texture(Create_Texture());
    texture->Type = BITMAP_PATTERN;
    std::shared_ptr<ImagePattern> pattern = std::make_shared<ImagePattern>();
    pattern->waveType = ContinuousPattern::RampWave;
    pattern->waveFrequency = 1.0f;
    pattern->wavePhase = 0.0f;
    pattern->waveExponent = 1.0f;
    texture->pattern = pattern;

    // Every file type but "pot", old-style orientation vectors permitted,
    // not a colour image (no gamma adjustment); indices are used.
    pattern->imageMap = Parse_Image(kImageAllButPot | kImageOldStyle, false);
    pattern->imageMap->use = Image_Map_Struct::UseIndex;
    Parse_Material_Map_Body(texture.get(), pattern->imageMap);
    return texture;
}

void Parser::Parse_Material_Map_Body(Texture_Struct* texture, Image_Map_Struct* image)
{
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == INTERPOLATE_TOKEN)
        {
            // The kinds the image lookups know: none, bilinear, bicubic and
            // normalised distance.
            const std::int32_t kind = qel_base::SaturateToInt32(Parse_Float());
            if (kind != Image_Map_Struct::NoInterpolation && kind != Image_Map_Struct::BilinearInterpolation &&
                kind != Image_Map_Struct::BicubicInterpolation &&
                kind != Image_Map_Struct::NormalisedDistanceInterpolation)
                Error("Invalid interpolate value.");
            image->interpolation = kind;
        }
        else if (Token.Token_Id == MAP_TYPE_TOKEN)
        {
            // The projections the image lookups know.
            const std::int32_t type = qel_base::SaturateToInt32(Parse_Float());
            if (type != Image_Map_Struct::PlanarMap && type != Image_Map_Struct::SphericalMap &&
                type != Image_Map_Struct::CylindricalMap && type != Image_Map_Struct::TorusMap)
                Error("Invalid map_type value.");
            image->mapType = type;
        }
        else if (Token.Token_Id == ONCE_TOKEN)
            image->once = true;
        else if (Token.Token_Id == OFFSET_TOKEN)
        {
            double uv[2];
            Parse_UV_Vect(uv);
            image->offset = Vector2d(-image->width * uv[0], -image->height * uv[1]);
        }
        else if (Token.Token_Id == REPEAT_TOKEN)
        {
            double uv[2];
            Parse_UV_Vect(uv);
            if (uv[0] <= 0.0 || uv[1] <= 0.0)
                Error("Zero or Negative Image Repeat Vector.");
            image->repeatWidth = To_Float(image->width * uv[0]);
            image->repeatHeight = To_Float(image->height * uv[1]);
        }
        else
            break;
    }

    if (Token.Token_Id != TEXTURE_TOKEN)
        Expected_Token_Error(TEXTURE_TOKEN);
    while (Token.Token_Id == TEXTURE_TOKEN)
    {
        Parse_Begin();
        TextureListPtr member = Parse_Texture();
        Parse_End();
        texture->Materials.push_back(std::move(member));
        Read_Token();
    }
    Unget_Token();
    Parse_End();
}

// --------------------------------------------------------------------------
// Pigments and normals

void Parser::Parse_Pigment(Pigment_Struct** pigment)
{
    Read_Token();
    if (Token.Token_Id == PIGMENT_IDENTIFIER_TOKEN)
    {
        Pigment_Struct* copy = Copy_Pigment(static_cast<const Pigment_Struct*>(Token.Data));
        Destroy_Pigment(*pigment);
        *pigment = copy;
    }
    else
        Unget_Token();
    if (*pigment == nullptr)
        *pigment = Create_Pigment();

    Parse_Pattern(*pigment, PigmentBlendMapType);

    if (Not_In_Default && (*pigment)->Type == NO_PATTERN)
        Version_Warning(155, "Pigment type unspecified or not 1st item.");
}

void Parser::Parse_Tnormal(Tnormal_Struct** normal)
{
    Read_Token();
    if (Token.Token_Id == NORMAL_IDENTIFIER_TOKEN)
    {
        Tnormal_Struct* copy = Copy_Tnormal(static_cast<const Tnormal_Struct*>(Token.Data));
        Destroy_Tnormal(*normal);
        *normal = copy;
    }
    else
        Unget_Token();

    if (*normal == nullptr)
    {
        if (Default_Texture != nullptr && Default_Texture->Tnormal != nullptr)
            *normal = Copy_Tnormal(Default_Texture->Tnormal);
        else
            *normal = Create_Tnormal(); // Type 0, plain, amount 0.5, accuracy 0.02
    }

    Parse_Pattern(*normal);
}

// --------------------------------------------------------------------------
// Finishes

void Parser::Parse_Finish(Finish_Struct** finishPtr)
{
    Parse_Begin();

    Read_Token();
    if (Token.Token_Id == FINISH_IDENTIFIER_TOKEN)
    {
        Finish_Struct* copy = Copy_Finish(static_cast<const Finish_Struct*>(Token.Data));
        delete *finishPtr;
        *finishPtr = copy;
    }
    else
        Unget_Token();
    // A layer without a finish (or an identifier that held none) gets one
    // with every default, so that the items below have a record to change.
    if (*finishPtr == nullptr)
        *finishPtr = Create_Finish();
    Finish_Struct& finish = **finishPtr;

    // "albedo" before the first float of these three marks them for this
    // body.
    bool diffuseAlbedo = false;
    bool phongAlbedo = false;
    bool specularAlbedo = false;
    auto readAlbedo = [this](bool& mark)
    {
        for (;;)
        {
            Read_Token();
            if (Token.Token_Id != ALBEDO_TOKEN)
            {
                Unget_Token();
                return;
            }
            mark = true;
        }
    };

    for (bool more = true; more;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case AMBIENT_TOKEN:
            Parse_RGB_Colour(finish.Ambient);
            break;
        case EMISSION_TOKEN:
            Parse_RGB_Colour(finish.Emission);
            break;
        case DIFFUSE_TOKEN:
        {
            readAlbedo(diffuseAlbedo);
            finish.Diffuse = To_Float(Parse_Float());
            Parse_Optional_Comma();
            finish.Diffuse_Back = To_Float(Parse_Optional_Float(0.0));
            if (finish.Diffuse_Back != 0.0f)
                Experimental_Flags |= kBacksideIlluminationFeature;
            break;
        }
        case BRILLIANCE_TOKEN:
            finish.Brilliance = To_Float(Parse_Float());
            Parse_Optional_Comma();
            finish.Brilliance_Out = To_Float(Parse_Optional_Float(1.0));
            break;
        case SPECULAR_TOKEN:
            readAlbedo(specularAlbedo);
            finish.Specular = To_Float(Parse_Float());
            break;
        case ROUGHNESS_TOKEN:
        {
            const double roughness = Parse_Float();
            if (roughness == 0.0)
            {
                Warning("Zero roughness used.");
                finish.Inverse_Roughness = 0.0f;
            }
            else
                finish.Inverse_Roughness = To_Float(1.0 / roughness);
            break;
        }
        case PHONG_TOKEN:
            readAlbedo(phongAlbedo);
            finish.Phong = To_Float(Parse_Float());
            break;
        case PHONG_SIZE_TOKEN:
            finish.Phong_Size = To_Float(Parse_Float());
            break;
        case METALLIC_TOKEN:
            finish.Metallic = To_Float(Parse_Optional_Float(1.0));
            break;
        case CRAND_TOKEN:
            finish.Crand = To_Float(Parse_Float());
            break;
        case CONSERVE_ENERGY_TOKEN:
            finish.Conserve_Energy = 1;
            break;
        case FRESNEL_TOKEN:
            finish.Fresnel = To_Switch(Parse_Optional_Float(1.0)) ? 1 : 0;
            break;
        case REFLECTION_EXPONENT_TOKEN:
            finish.Inverse_Reflection_Exponent = Inverse_Reflection_Exponent(*this, Parse_Float());
            break;
        case REFLECTION_TOKEN:
            Parse_Finish_Reflection(finish);
            break;
        case IRID_TOKEN:
            Parse_Finish_Irid(finish);
            break;
        case SUBSURFACE_TOKEN:
            Parse_Finish_Subsurface(finish);
            break;
        case IOR_TOKEN:
            finish.Legacy_Ior = To_Float(Parse_Float());
            Compatibility_Warning("Index of refraction value should be specified in 'interior{...}' statement.");
            break;
        case REFRACTION_TOKEN:
            finish.Legacy_Refraction = To_Float(Parse_Float());
            Compatibility_Warning("Refraction value unnecessary to turn on refraction.\nTo attenuate, the fade_power "
                                  "and fade_distance keywords should be specified in 'interior{...}' statement.");
            break;
        case CAUSTICS_TOKEN:
            finish.Legacy_Caustics = To_Float(Parse_Float());
            Compatibility_Warning("Caustics value should be specified in 'interior{...}' statement.");
            break;
        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    Apply_Albedo_Adjustments(finish, diffuseAlbedo, phongAlbedo, specularAlbedo);

    Parse_End();
}

/// "reflection": a block with its colours and items, one colour, or nothing.
void Parser::Parse_Finish_Reflection(Finish_Struct& finish)
{
    Read_Token();
    if (Token.Token_Id == LEFT_CURLY_TOKEN)
    {
        // The block: the facing colour, an optional grazing colour,
        // then its items.
        Unget_Token();
        Parse_Begin();
        Parse_RGB_Colour(finish.Reflection_Min);
        Parse_Optional_Comma();
        Read_Token();
        Unget_Token();
        const bool twoColours = Is_Colour_Start(Token.Token_Id);
        if (twoColours)
            Parse_RGB_Colour(finish.Reflection_Max);
        else
            finish.Reflection_Max = finish.Reflection_Min;
        for (bool items = true; items;)
        {
            Read_Token();
            switch (Token.Token_Id)
            {
            case EXPONENT_TOKEN:
                finish.Inverse_Reflection_Exponent = Inverse_Reflection_Exponent(*this, Parse_Float());
                break;
            case FALLOFF_TOKEN:
                finish.Reflection_Falloff = To_Float(Parse_Float());
                break;
            case FRESNEL_TOKEN:
                finish.Reflection_Fresnel = To_Switch(Parse_Optional_Float(1.0)) ? 1 : 0;
                // With one colour, Fresnel's law rises from none.
                if (finish.Reflection_Fresnel != 0 && !twoColours)
                    finish.Reflection_Min = qel_base::RGBColour(0.0f);
                break;
            case METALLIC_TOKEN:
                finish.Reflection_Metallic = To_Float(Parse_Optional_Float(1.0));
                break;
            default:
                Unget_Token();
                items = false;
                break;
            }
        }
        Parse_End();
    }
    else if (Is_Colour_Start(Token.Token_Id))
    {
        Unget_Token();
        Parse_RGB_Colour(finish.Reflection_Max);
        finish.Reflection_Min = finish.Reflection_Max;
        finish.Reflection_Falloff = 1.0f;
        finish.Reflection_Fresnel = 0;
    }
    else
        Unget_Token(); // "reflection" without a value changes nothing
}

/// "irid" { amount [thickness] [turbulence] }.
void Parser::Parse_Finish_Irid(Finish_Struct& finish)
{
    Parse_Begin();
    finish.Irid = To_Float(Parse_Float());
    for (bool items = true; items;)
    {
        Read_Token();
        if (Token.Token_Id == THICKNESS_TOKEN)
            finish.Irid_Thickness = To_Float(Parse_Float());
        else if (Token.Token_Id == TURBULENCE_TOKEN)
        {
            Vector3d turbulence;
            Parse_Vector(turbulence);
            finish.Irid_Turbulence = To_Float(turbulence[0]);
        }
        else
        {
            Unget_Token();
            items = false;
        }
    }
    Parse_End();
}

/// "subsurface" { [translucency] [anisotropy] }.
void Parser::Parse_Finish_Subsurface(Finish_Struct& finish)
{
    Parse_Begin();
    finish.Use_Subsurface = 1;
    Experimental_Flags |= kSubsurfaceFeature;
    for (bool items = true; items;)
    {
        Read_Token();
        if (Token.Token_Id == TRANSLUCENCY_TOKEN)
            Parse_RGB_Colour(finish.Subsurface_Translucency);
        else if (Token.Token_Id == ANISOTROPY_TOKEN)
            Parse_RGB_Colour(finish.Subsurface_Anisotropy);
        else
        {
            Unget_Token();
            items = false;
        }
    }
    Parse_End();
}

} // namespace qel
