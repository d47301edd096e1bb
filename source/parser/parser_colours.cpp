// Colours and colour maps of the scene language, and gamma values.
//
// A colour is read as a sequence of items: an optional "color"/"colour",
// then a numeric expression or colour identifier (the whole colour), the
// vector keywords rgb, rgbf, rgbt, rgbft and their sRGB forms srgb, srgbf,
// srgbt, srgbft (sRGB values decoded into the working gamma), and the
// channel keywords red, green, blue, filter, transmit (alpha is the old
// name of filter, gray is read and ignored). A colour meant as pure RGB
// keeps filter and transmit but warns about them.
//
// color_map { [blend_gamma gamma] [blend_mode 0..3]
//             [value colour] ... | [value1, value2 colour1 color colour2] ...
//             | colour map identifier }
// builds a colour blend map; equal neighbouring entries collapse to one,
// and the map blends through the working gamma and its blend gamma (2.5
// unless given).
#include "parser/parser.h"

#include <limits>

#include "base/safemath.h"
#include "core/material/blendmap.h"

namespace qel
{

using qel_base::GammaCurve;
using qel_base::TransColour;

namespace
{

/// A scene value narrowed to a single-precision channel; values beyond the
/// float range become the largest float of their sign.
inline float To_Channel(double value)
{
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : (value < -limit ? -limit : value));
}

/// Stores an expression's components by its count: red, green and blue from
/// the first three, filter from the fourth (count 4 or 5), transmit from the
/// fifth.
void Store_Components(TransColour& colour, const Parser::EXPRESS& values, int terms)
{
    if (terms >= 1)
        colour.red() = To_Channel(values[0]);
    if (terms >= 2)
        colour.green() = To_Channel(values[1]);
    if (terms >= 3)
        colour.blue() = To_Channel(values[2]);
    if (terms == 4 || terms == 5)
        colour.filter() = To_Channel(values[3]);
    if (terms == 5)
        colour.transmit() = To_Channel(values[4]);
}

/// The expression requested after a vector keyword: 3 for rgb, 4 for rgbf
/// and rgbt, 5 for rgbft (the sRGB forms alike).
int Requested_Terms(int keyword)
{
    switch (keyword)
    {
    case RGBF_TOKEN:
    case RGBT_TOKEN:
    case SRGBF_TOKEN:
    case SRGBT_TOKEN:
        return 4;
    case RGBFT_TOKEN:
    case SRGBFT_TOKEN:
        return 5;
    default:
        return 3;
    }
}

bool Same_Entry(const ColourBlendMap::Entry& a, const ColourBlendMap::Entry& b)
{
    if (a.value != b.value)
        return false;
    for (int channel = 0; channel < 5; ++channel)
        if (a.Vals[channel] != b.Vals[channel])
            return false;
    return true;
}

/// Tokens that start the whole colour as a numeric expression.
bool Starts_Colour_Expression(int tokenId)
{
    return Token_Starts(tokenId, kStartsBareNumeric);
}

const char* const kFilterWarning = "Expected pure RGB color expression, unexpected filter component will have no "
                                   "effect.";
const char* const kTransmitWarning = "Expected pure RGB color expression, unexpected transmit component will have "
                                     "no effect.";
const char* const kBothWarning = "Expected pure RGB color expression, unexpected filter and transmit components will "
                                 "have no effect.";

} // namespace

// --------------------------------------------------------------------------
// Colours

void Parser::Parse_Colour(TransColour& colour, bool expectFT)
{
    const bool savedAllow = Allow_Bare_Function_Identifier;
    Allow_Bare_Function_Identifier = false;
    colour = TransColour();

    // The keyword is optional.
    Read_Token();
    if (Token.Token_Id != COLOR_TOKEN)
        Unget_Token();

    const bool pureRGB = !expectFT;
    bool more = true;
    for (bool first = true; more; first = false)
    {
        Read_Token();
        const int tokenId = Token.Token_Id;
        if (Starts_Colour_Expression(tokenId) || tokenId == COLOUR_IDENTIFIER_TOKEN)
        {
            // The whole colour as one expression; only as the first item.
            Unget_Token();
            if (!first)
                break;
            // A float fills every channel asked for; any other value keeps
            // its own size, which must be a colour's.
            EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
            int terms = 1;
            Parse_Conditional_Expression(values, terms);
            if (terms == 1)
                Widen_Terms(values, terms, expectFT ? 5 : 3);
            if (tokenId != COLOUR_IDENTIFIER_TOKEN)
            {
                if (expectFT && terms != 5)
                    Error("Color expression expected but float or vector expression found.");
                if (!expectFT && (terms < 3 || terms > 5))
                    Error("RGB color expression expected but float or vector expression found.");
            }
            Store_Components(colour, values, terms);
            if (pureRGB && (colour.filter() != 0.0f || colour.transmit() != 0.0f))
                Warning("%s", kBothWarning);
            continue;
        }
        if (tokenId != COLOR_KEYWORD_TOKEN)
        {
            Unget_Token();
            break;
        }

        const int keyword = Token.Function_Id;
        switch (keyword)
        {
        case RED_TOKEN:
            colour.red() = To_Channel(Parse_Float());
            break;
        case GREEN_TOKEN:
            colour.green() = To_Channel(Parse_Float());
            break;
        case BLUE_TOKEN:
            colour.blue() = To_Channel(Parse_Float());
            break;
        case ALPHA_TOKEN:
            Version_Warning(155, "Keyword ALPHA discontinued. Use FILTER instead.");
            [[fallthrough]];
        case FILTER_TOKEN:
            colour.filter() = To_Channel(Parse_Float());
            if (pureRGB && colour.filter() != 0.0f)
                Warning("%s", kFilterWarning);
            break;
        case TRANSMIT_TOKEN:
            colour.transmit() = To_Channel(Parse_Float());
            if (pureRGB && colour.transmit() != 0.0f)
                Warning("%s", kTransmitWarning);
            break;
        case GRAY_TOKEN:
            break;
        case RGB_TOKEN:
        case RGBF_TOKEN:
        case RGBT_TOKEN:
        case RGBFT_TOKEN:
        case SRGB_TOKEN:
        case SRGBF_TOKEN:
        case SRGBT_TOKEN:
        case SRGBFT_TOKEN:
        {
            if (!first)
            {
                Unget_Token();
                more = false;
                break;
            }
            const bool srgb = keyword == SRGB_TOKEN || keyword == SRGBF_TOKEN || keyword == SRGBT_TOKEN ||
                              keyword == SRGBFT_TOKEN;
            if (srgb && Scene_Data->WorkingToSRGBGamma == nullptr)
                Error("Cannot parse sRGB colors before assumed_gamma has been set.");

            const int requested = Requested_Terms(keyword);
            EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
            int terms = requested;
            Parse_Conditional_Expression(values, terms);
            if (terms != requested)
                Warning("Suspicious expression after %s.", Token_Text(keyword));
            // A longer expression still sets the later channels.
            Store_Components(colour, values, terms);
            if (keyword == RGBT_TOKEN || keyword == SRGBT_TOKEN)
            {
                colour.transmit() = colour.filter();
                colour.filter() = 0.0f;
            }
            if (srgb)
            {
                // Filter and transmit are no light values and stay as read.
                const qel_base::SharedGammaCurve& curve = Scene_Data->WorkingToSRGBGamma;
                colour.red() = GammaCurve::DecodeValue(curve, colour.red());
                colour.green() = GammaCurve::DecodeValue(curve, colour.green());
                colour.blue() = GammaCurve::DecodeValue(curve, colour.blue());
            }

            if (pureRGB)
            {
                if ((keyword == RGBF_TOKEN || keyword == SRGBF_TOKEN) && colour.filter() != 0.0f)
                    Warning("%s", kFilterWarning);
                else if ((keyword == RGBT_TOKEN || keyword == SRGBT_TOKEN) && colour.transmit() != 0.0f)
                    Warning("%s", kTransmitWarning);
                else if ((keyword == RGBFT_TOKEN || keyword == SRGBFT_TOKEN) &&
                         (colour.filter() != 0.0f || colour.transmit() != 0.0f))
                    Warning("%s", kBothWarning);
            }
            break;
        }
        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    Allow_Bare_Function_Identifier = savedAllow;
}

void Parser::Parse_Colour_RGBFT(TransColour& colour)
{
    Parse_Colour(colour, true);
}

void Parser::Parse_RGB_Colour(qel_base::RGBColour& colour)
{
    TransColour full;
    Parse_Colour(full, false);
    colour = full.colour();
}

void Parser::Parse_RGB_Colour_2(qel_base::RGBColour& colour)
{
    Parse_RGB_Colour(colour);
}

// --------------------------------------------------------------------------
// Gamma values

qel_base::SharedGammaCurve Parser::Parse_Gamma()
{
    Read_Token();
    if (Token.Token_Id == COLOR_KEYWORD_TOKEN)
    {
        if (Token.Function_Id == SRGB_TOKEN)
            return qel_base::SRGBGammaCurve::Instance();
        Unget_Token();
        return qel_base::SharedGammaCurve();
    }
    Unget_Token();

    const double gamma = Parse_Float();
    if (gamma <= 0.0)
        Error("gamma value must be positive.");
    if (gamma < 1.0 && Scene_Data->gammaMode != 0)
        Possible_Error("Suspicious value %g specified for gamma. Did you mean %g?\n", gamma, 1.0 / gamma);
    return qel_base::PowerLawGammaCurve::FromDecodingGamma(To_Channel(gamma));
}

// --------------------------------------------------------------------------
// Colour maps

std::shared_ptr<ColourBlendMap> Parser::Parse_Colour_Map()
{
    const bool savedAllow = Allow_Bare_Function_Identifier;
    Allow_Bare_Function_Identifier = false;
    std::int32_t blendMode = 0;
    qel_base::SharedGammaCurve blendGamma;
    bool blendGammaGiven = false;

    Parse_Begin();

    // The options come before everything else, in any number and order.
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == BLEND_GAMMA_TOKEN)
        {
            if (Scene_Data->WorkingGamma == nullptr)
                Error("blend_gamma requires that assumed_gamma has been set.");
            blendGamma = Parse_Gamma();
            blendGammaGiven = true;
        }
        else if (Token.Token_Id == BLEND_MODE_TOKEN)
        {
            blendMode = qel_base::SaturateToInt32(Parse_Float());
            if (static_cast<std::uint32_t>(blendMode) > 3u)
                Error("blend_mode must be in the range 0 to 3");
        }
        else
            break;
    }

    std::shared_ptr<ColourBlendMap> map;
    if (Token.Token_Id == COLOUR_MAP_IDENTIFIER_TOKEN)
    {
        // The identifier's map itself is shared; options read before it do
        // not apply to it.
        const ColourBlendMapPtr* value = static_cast<const ColourBlendMapPtr*>(Token.Data);
        if (value == nullptr || *value == nullptr)
            Error("Must have at least one color in color map.");
        map = *value;
    }
    else
    {
        Unget_Token();
        ColourBlendMap::Vector entries;
        for (;;)
        {
            Read_Token();
            if (Token.Token_Id != LEFT_SQUARE_TOKEN)
            {
                Unget_Token();
                break;
            }
            ColourBlendMap::Entry entry;
            entry.value = To_Channel(Parse_Float());
            Parse_Comma();

            Read_Token();
            switch (Token.Token_Id)
            {
            case COLOR_KEYWORD_TOKEN:
            case COLOR_TOKEN:
            case COLOUR_IDENTIFIER_TOKEN:
                Unget_Token();
                Parse_Colour(entry.Vals, true);
                entries.push_back(entry);
                break;

            case FLOAT_FUNCTION_TOKEN:
            case DASH_TOKEN:
            case EXCLAMATION_TOKEN:
            case LEFT_PAREN_TOKEN:
            case PLUS_TOKEN:
            case FUNCTION_IDENTIFIER_TOKEN:
            {
                Unget_Token();
                EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
                int terms = 1;
                Parse_Conditional_Expression(values, terms);
                if (terms == 1)
                {
                    // [value1, value2 colour1 color colour2]
                    ColourBlendMap::Entry second;
                    second.value = To_Channel(values[0]);
                    Parse_Colour(entry.Vals, true);
                    Get_Expected_Token(COLOR_TOKEN);
                    Parse_Colour(second.Vals, true);
                    entries.push_back(entry);
                    entries.push_back(second);
                }
                else if (terms == 5)
                {
                    Store_Components(entry.Vals, values, terms);
                    entries.push_back(entry);
                }
                else
                    Error("Illegal expression syntax in color_map.");
                break;
            }

            default:
                Expectation_Error("Expected", "color");
            }
            Get_Expected_Token(RIGHT_SQUARE_TOKEN);
        }
        if (entries.empty())
            Error("Must have at least one color in color map.");

        // Exact repeats in sequence collapse to one entry; the order stays.
        ColourBlendMap::Vector kept;
        kept.reserve(entries.size());
        for (const ColourBlendMap::Entry& entry : entries)
            if (kept.empty() || !Same_Entry(kept.back(), entry))
                kept.push_back(entry);

        map = Create_Colour_Blend_Map();
        map->Set(kept);
        map->blendMode = blendMode;
        if (!blendGammaGiven)
            blendGamma = qel_base::PowerLawGammaCurve::FromDecodingGamma(2.5f);
        map->blendGamma = qel_base::TranscodingGammaCurve::Make(Scene_Data->WorkingGamma, blendGamma);
    }

    Parse_End();
    Allow_Bare_Function_Identifier = savedAllow;
    return map;
}

} // namespace qel
