// Media and densities: the "media" block (sampling, absorption, emission,
// scattering, density pigments and the transformations of the densities
// given so far), the "density" body read with the pattern parser in its
// density kind, and the transformation items that the media, interior,
// material and atmosphere statements share.
#include <memory>
#include <vector>

#include "base/safemath.h"
#include "core/material/media.h"
#include "core/material/pattern.h"
#include "core/material/pigment.h"
#include "core/math/transform.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// The density blend-map kind of the pattern parser.
constexpr int kDensityBlendType = 7;

} // namespace

// Tests the token the caller has already read. On a match it reads the operands into `local` and
// returns true. Otherwise it returns false with nothing more read, so the caller still has to
// unget that token.
bool Parser::Parse_Transformation_Item(Transform& local)
{
    switch (Token.Token_Id)
    {
    case ROTATE_TOKEN:
    {
        Vector3d angles;
        Parse_Vector(angles);
        Make_Rotation_Transform(&local, angles);
        return true;
    }
    case SCALE_TOKEN:
    {
        Vector3d factors;
        Parse_Scale_Vector(factors);
        Make_Scaling_Transform(&local, factors);
        return true;
    }
    case TRANSLATE_TOKEN:
    {
        Vector3d vector;
        Parse_Vector(vector);
        Make_Translation_Transform(&local, vector);
        return true;
    }
    case MATRIX_TOKEN:
        Parse_Matrix_Transform(local);
        return true;
    case TRANSFORM_TOKEN:
        Parse_Transform(&local);
        return true;
    default:
        return false;
    }
}

// Leaves a new pigment in `*pigment`, copied from a density identifier or created fresh, then lets
// the pattern parser change it. The caller owns the result, also when the pattern parser throws
// halfway.
void Parser::Parse_Density(Pigment_Struct** pigment)
{
    Read_Token();
    if (Token.Token_Id == DENSITY_IDENTIFIER_TOKEN)
    {
        // The copy is made before the old pigment is destroyed, so if copying throws, `*pigment`
        // still points at a live object.
        Pigment_Struct* copy = Copy_Pigment(static_cast<const Pigment_Struct*>(Token.Data));
        Destroy_Pigment(*pigment);
        *pigment = copy;
    }
    else
    {
        Unget_Token();
        // The pointer is cleared between destroying and creating. If Create_Pigment throws, the
        // cleanup in Add_Density then does not meet a pointer that was already freed.
        Destroy_Pigment(*pigment);
        *pigment = nullptr;
        *pigment = Create_Pigment();
    }
    Parse_Pattern(*pigment, kDensityBlendType);
}

// Parses one density between braces and appends it to `densities`, which holds raw pointers.
// Ownership moves in steps, so an exception at any point frees the pigment once and leaves the
// list as it was.
void Parser::Add_Density(std::vector<Pigment_Struct*>& densities)
{
    Parse_Begin();
    // A plain pointer is needed here because Parse_Density replaces the pigment through its
    // address, so the catch block does the freeing until PigmentPtr takes over.
    Pigment_Struct* raw = nullptr;
    try
    {
        Parse_Density(&raw);
    }
    catch (...)
    {
        Destroy_Pigment(raw);
        throw;
    }
    PigmentPtr density(raw);
    Parse_End();
    // push_back may throw while growing the vector, so the holder gives up the pigment only after
    // the pointer is stored.
    densities.push_back(density.get());
    density.release();
}

// Builds the media in a local object and appends it after the closing brace, so a statement that
// fails adds nothing to `media`. Items may come in any order, and a repeated setting overwrites
// the earlier one, while densities add up.
void Parser::Parse_Media(std::vector<Media>& media)
{
    Media local;
    Parse_Begin();

    Read_Token();
    if (Token.Token_Id == MEDIA_IDENTIFIER_TOKEN)
        local = *static_cast<const Media*>(Token.Data);
    else
    {
        Unget_Token();
        // These defaults apply without an identifier when no language version was set or it is 350
        // or more. Older versions keep the values of the Media constructor, and a copied media
        // keeps its own.
        if (!Scene_Data->LanguageVersionSet || Scene_Data->LanguageVersion >= 350)
        {
            local.Intervals = 1;
            local.Min_Samples = 10;
            local.Max_Samples = 10;
            local.Sample_Method = 3;
        }
    }

    for (;;)
    {
        Read_Token();
        // Each recognised item ends in `continue`. Leaving the switch therefore means that the
        // token was none of these and may still be a transformation.
        switch (Token.Token_Id)
        {
        case INTERVALS_TOKEN:
            local.Intervals = qel_base::SaturateToInt32(Parse_Float());
            if (local.Intervals < 1)
                Error("At least one interval is needed in media.");
            continue;
        case SAMPLES_TOKEN:
        {
            local.Min_Samples = qel_base::SaturateToInt32(Parse_Float());
            Parse_Comma();
            // The maximum falls back to the minimum: "samples 4" gives 4 and 4, which passes the
            // check below, while "samples 8, 3" is an error.
            local.Max_Samples = qel_base::SaturateToInt32(Parse_Optional_Float(double(local.Min_Samples)));
            if (local.Min_Samples < 1)
                Error("At least one sample per interval is needed in media.");
            if (local.Max_Samples < local.Min_Samples)
                Error("Maximum number of samples per interval smaller than minimum number.");
            continue;
        }
        case METHOD_TOKEN:
        {
            const std::int32_t method = qel_base::SaturateToInt32(Parse_Float());
            local.Sample_Method = std::uint8_t(method & 0xFF);
            // The test uses the full number and not the stored byte, because 257 masked with 0xFF
            // would look like method 1.
            if (method < 1 || method > 3)
                Error("Sample method choices are 1, 2, or 3.");
            continue;
        }
        case JITTER_TOKEN:
            local.Jitter = Parse_Float();
            continue;
        case CONFIDENCE_TOKEN:
            local.Confidence = Parse_Float();
            // Written as a negated comparison so that a NaN is refused too. The accepted range
            // includes 0 and excludes 1.
            if (!(local.Confidence >= 0.0) || local.Confidence >= 1.0)
                Error("Illegal confidence value in media.");
            continue;
        case VARIANCE_TOKEN:
            local.Variance = Parse_Float();
            continue;
        case RATIO_TOKEN:
            local.Ratio = Parse_Float();
            continue;
        case AA_LEVEL_TOKEN:
            local.AA_Level = qel_base::SaturateToInt32(Parse_Float());
            if (local.AA_Level < 1)
                Error("aa_level in media must be at least one.");
            continue;
        case AA_THRESHOLD_TOKEN:
            local.AA_Threshold = Parse_Float();
            if (!(local.AA_Threshold > 0.0))
                Error("aa_threshold in media must be greater than zero.");
            continue;
        case ABSORPTION_TOKEN:
        {
            qel_base::TransColour colour;
            Parse_Colour(colour);
            local.Absorption = colour.colour();
            continue;
        }
        case EMISSION_TOKEN:
        {
            qel_base::TransColour colour;
            Parse_Colour(colour);
            local.Emission = colour.colour();
            continue;
        }
        case SCATTERING_TOKEN:
        {
            Parse_Begin();
            local.Type = qel_base::SaturateToInt32(Parse_Float());
            // An unknown type only warns and is kept, but an eccentricity given with it is still
            // an error below, since that needs type 5.
            if (local.Type < 1 || local.Type > 5)
                Warning("Unknown atmospheric scattering type.");
            Parse_Comma();
            qel_base::TransColour colour;
            Parse_Colour(colour);
            local.Scattering = colour.colour();
            // Eccentricity and extinction may follow the colour in either order; the first other
            // token is given back for Parse_End.
            for (;;)
            {
                Read_Token();
                if (Token.Token_Id == ECCENTRICITY_TOKEN)
                {
                    if (local.Type != 5)
                        Error("Eccentricity cannot be used with this scattering type.");
                    local.Eccentricity = Parse_Float();
                }
                else if (Token.Token_Id == EXTINCTION_TOKEN)
                    local.sc_ext = Parse_Float();
                else
                {
                    Unget_Token();
                    break;
                }
            }
            Parse_End();
            continue;
        }
        case COLLECT_TOKEN:
            // A bare "collect" counts as 1 and gives ignore_photons = false; "collect 0" gives
            // true.
            local.ignore_photons = !(Parse_Optional_Float(1.0) > 0.0);
            continue;
        case DENSITY_TOKEN:
            Add_Density(local.Density);
            continue;
        default:
            break;
        }

        Transform transform;
        if (!Parse_Transformation_Item(transform))
            break;
        // Each transformation is applied as soon as it is read, so the order of the items matters:
        // a density written after it is not moved by it.
        local.Transform(&transform);
    }

    // The loop ends on a token that belongs to no item, normally the closing brace, which
    // Parse_End has to see again.
    Unget_Token();
    Parse_End();
    media.push_back(local);
}

} // namespace qel
