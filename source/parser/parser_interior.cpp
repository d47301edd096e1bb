// Interiors and materials: the "interior" block (refraction, dispersion,
// fading, caustics and the interior's media) and the "material" block,
// which bundles a texture, an interior texture and an interior so that one
// identifier can carry all three.
#include <memory>

#include "base/safemath.h"
#include "core/material/interior.h"
#include "core/material/media.h"
#include "core/material/pattern.h"
#include "core/material/texture.h"
#include "core/math/transform.h"
#include "parser/parser.h"

namespace qel
{

// The argument is both input and output: an interior already there is changed in place, so a
// second block adds to the first. A leading identifier replaces it instead.
void Parser::Parse_Interior(std::shared_ptr<Interior>& interior)
{
    Parse_Begin();

    Read_Token();
    if (Token.Token_Id == INTERIOR_IDENTIFIER_TOKEN)
    {
        const std::shared_ptr<Interior>* held = static_cast<const std::shared_ptr<Interior>*>(Token.Data);
        // Copied so that the items below do not alter the declared interior. An identifier that
        // holds nothing gives a default one.
        interior =
            held != nullptr && *held != nullptr ? std::make_shared<Interior>(**held) : std::make_shared<Interior>();
    }
    else
        Unget_Token();
    if (interior == nullptr)
        interior = std::make_shared<Interior>();

    // A handled item uses continue to reach the next token; an unknown one leaves the switch and
    // then the loop.
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case IOR_TOKEN:
            interior->IOR = float(Parse_Float());
            continue;
        case DISPERSION_TOKEN:
            interior->Dispersion = float(Parse_Float());
            continue;
        case DISPERSION_SAMPLES_TOKEN:
            interior->Disp_Samples = qel_base::SaturateToInt32(Parse_Float());
            // The smallest accepted value is 2, so a 1 is an error and is not raised to 2.
            if (interior->Disp_Samples < 2)
                Error("Dispersion samples minimum is 2.");
            continue;
        case CAUSTICS_TOKEN:
            // Stored scaled: a value of 1 in the scene becomes 45.
            interior->Caustics = float(Parse_Float() * 45.0);
            continue;
        case FADE_DISTANCE_TOKEN:
            interior->Fade_Distance = float(Parse_Float());
            continue;
        case FADE_POWER_TOKEN:
            interior->Fade_Power = float(Parse_Float());
            continue;
        case FADE_COLOUR_TOKEN:
        {
            qel_base::TransColour colour;
            Parse_Colour(colour);
            // Only the colour part is kept; filter and transmit values given with it are dropped.
            interior->Fade_Colour = colour.colour();
            continue;
        }
        case REFRACTION_TOKEN:
            interior->Old_Refract = float(Parse_Float());
            Compatibility_Warning("Refraction value unnecessary to turn on refraction.\nTo attenuate, the fade_power "
                                  "and fade_distance keywords should be specified in 'interior{...}' statement.");
            continue;
        case MEDIA_TOKEN:
            // Set for the whole scene, as soon as one interior contains a media block.
            Scene_Data->InteriorMediaPossible = true;
            Parse_Media(interior->media);
            continue;
        default:
            break;
        }
        break;
    }
    // The token that ended the loop goes back so that Parse_End can check it.
    Unget_Token();
    Parse_End();
}

// Works through the items in order, so a transformation affects only what was read before it. With
// texture, then rotate, then texture, the second texture is not rotated.
void Parser::Parse_Material(Material_Struct* material)
{
    Parse_Begin();

    Read_Token();
    if (Token.Token_Id == MATERIAL_IDENTIFIER_TOKEN)
    {
        const Material_Struct* held = static_cast<const Material_Struct*>(Token.Data);
        // Textures of the identifier are cloned and layered onto those already in the material,
        // but its interior replaces the present one, even with null.
        if (held->Texture != nullptr)
            Layer_Textures(material->Texture, Clone_Textures(held->Texture.get()));
        if (held->Interior_Texture != nullptr)
            Layer_Textures(material->Interior_Texture, Clone_Textures(held->Interior_Texture.get()));
        // A copy of its own, so that later items and the transformations applied to its media
        // leave the declared material unchanged.
        material->Interior = held->Interior != nullptr ? std::make_shared<Interior>(*held->Interior) : nullptr;
    }
    else
        Unget_Token();

    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == TEXTURE_TOKEN || Token.Token_Id == INTERIOR_TEXTURE_TOKEN)
        {
            // The list is chosen before parsing goes on, because the next read overwrites the
            // token.
            TextureListPtr& list = Token.Token_Id == TEXTURE_TOKEN ? material->Texture : material->Interior_Texture;
            Parse_Begin();
            TextureListPtr texture = Parse_Texture();
            Parse_End();
            Layer_Textures(list, std::move(texture));
            continue;
        }
        if (Token.Token_Id == INTERIOR_TOKEN)
        {
            // Passes the interior already held, so values from an identifier or an earlier block
            // remain unless set again.
            Parse_Interior(material->Interior);
            continue;
        }
        // A fresh transformation for each item, applied at once and not accumulated.
        Transform transform;
        if (!Parse_Transformation_Item(transform))
            break;
        // The texture and the media densities move; the interior texture
        // keeps its place.
        Transform_Textures(material->Texture.get(), &transform);
        if (material->Interior != nullptr)
            for (Media& medium : material->Interior->media)
                medium.Transform(&transform);
    }
    Unget_Token();
    Parse_End();
}

} // namespace qel
