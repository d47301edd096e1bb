// Blend maps of patterned pigments, normals, textures and densities, in the
// three ways the language writes them:
//   pigment_map { [blend_mode n] [blend_gamma g] [value pigment-body] ... }
//     (also normal_map, slope_map, texture_map, density_map; a map
//     identifier in place of the entries shares its map)
//   checker pigment { ... } pigment { ... }   a list of items after a list
//     pattern: values 0, 1, ...; items left out are defaults
//   uv_mapping <item body>                    a map of one entry
// Each reader is written once over the map class; the kind-specific steps
// (item reader, list keyword, default item) are in MapKind below. Blend
// options apply to colour and pigment maps only.
#include <limits>
#include <memory>
#include <type_traits>

#include "base/image/colourspace.h"
#include "base/safemath.h"
#include "core/material/blendmap.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// A scene value narrowed to a single-precision field.
inline float To_Float(double value)
{
    // A double beyond the float range has no defined conversion, so it is held to the largest
    // finite float first: 1e300 becomes about 3.4e38, and -1e300 its negative. A NaN fails both
    // comparisons and passes through as NaN.
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : (value < -limit ? -limit : value));
}

/// Clears Allow_Bare_Function_Identifier for a reader and restores it.
class BareFunctionScope
{
public:
    // The flag is held by reference, so the parser member itself changes. Scopes nest: for a map
    // inside a map's item, the inner scope saves false and puts false back, and the outermost one
    // restores the caller's value, also when an error unwinds the stack.
    explicit BareFunctionScope(bool& flag) : mFlag(flag), mSaved(flag) { mFlag = false; }
    ~BareFunctionScope() { mFlag = mSaved; }
    BareFunctionScope(const BareFunctionScope&) = delete;
    BareFunctionScope& operator=(const BareFunctionScope&) = delete;

private:
    bool& mFlag;
    bool mSaved;
};

/// Holds an item until a map takes it over.
struct PigmentHold
{
    // The body readers get the address of this pointer and may replace the record, so the
    // destructor frees whatever is here at the end. Set it to null once a map entry has the
    // pointer, or the entry would be left with a freed record.
    Pigment_Struct* item = nullptr;
    ~PigmentHold() { Destroy_Pigment(item); }
};
struct NormalHold
{
    Tnormal_Struct* item = nullptr;
    ~NormalHold() { Destroy_Tnormal(item); }
};

/// The identifier's map when it is of class MapT, else null.
template <typename MapT, typename HeldT> std::shared_ptr<MapT> Shared_As(const std::shared_ptr<HeldT>& held)
{
    // Parse_Blend_Map compiles its cases for all identifier classes in each instantiation, so a
    // pair of different classes must compile too and yields null. For equal classes the same map
    // object is returned, not a copy.
    if constexpr (std::is_same<MapT, HeldT>::value)
        return held;
    else
        return nullptr;
}

/// The kind-specific steps of the readers.
template <typename MapT> struct MapKind;

// This class serves both pigment and density maps. The two differ only in the kind passed along,
// which picks the item reader and is handed to the map's creator.
template <> struct MapKind<PigmentBlendMap>
{
    static PigmentBlendMapPtr Create(int kind) { return Create_Pigment_Blend_Map(kind); }
    /// A pigment: a copy of the default texture's pigment completed by the
    /// body; a density: the density body.
    static void Read_Item(Parser& parser, int kind, PigmentBlendMap& map, float value)
    {
        PigmentHold hold;
        // A density starts from a null record, without the default texture's pigment beneath it.
        if (kind == DensityBlendMapType)
            parser.Parse_Density(&hold.item);
        else
        {
            hold.item = Copy_Pigment(parser.Default_Texture != nullptr ? parser.Default_Texture->Pigment : nullptr);
            parser.Parse_Pigment(&hold.item);
        }
        // The entry is added before the holder lets go, so if push_back throws, the holder still
        // frees the record. The same order is used for normals and in the default items.
        map.Blend_Map_Entries.push_back({value, hold.item});
        hold.item = nullptr;
    }
    // Keyword that opens each item of a list. A negative value, as for colours and slopes, means
    // that items have no keyword, and Parse_Blend_List then looks for the start of a colour
    // instead.
    static int List_Keyword() { return PIGMENT_TOKEN; }
    static void Default_Item(Parser& parser, PigmentBlendMap& map, float value, const ColourBlendMap*)
    {
        PigmentHold hold;
        // Each omitted item gets its own copy, so no two entries, nor the default texture, share a
        // record.
        hold.item = Copy_Pigment(parser.Default_Texture != nullptr ? parser.Default_Texture->Pigment : nullptr);
        map.Blend_Map_Entries.push_back({value, hold.item});
        hold.item = nullptr;
    }
};

template <> struct MapKind<NormalBlendMap>
{
    static NormalBlendMapPtr Create(int) { return Create_Normal_Blend_Map(); }
    static void Read_Item(Parser& parser, int, NormalBlendMap& map, float value)
    {
        NormalHold hold;
        // The body is applied on top of a copy of the default normal, so what it leaves unsaid
        // keeps the default's settings.
        hold.item = Copy_Tnormal(parser.Default_Texture != nullptr ? parser.Default_Texture->Tnormal : nullptr);
        parser.Parse_Tnormal(&hold.item);
        map.Blend_Map_Entries.push_back({value, hold.item});
        hold.item = nullptr;
    }
    static int List_Keyword() { return NORMAL_TOKEN; }
    static void Default_Item(Parser& parser, NormalBlendMap& map, float value, const ColourBlendMap*)
    {
        NormalHold hold;
        hold.item = Copy_Tnormal(parser.Default_Texture != nullptr ? parser.Default_Texture->Tnormal : nullptr);
        map.Blend_Map_Entries.push_back({value, hold.item});
        hold.item = nullptr;
    }
};

template <> struct MapKind<TextureBlendMap>
{
    static TextureBlendMapPtr Create(int) { return Create_Texture_Blend_Map(); }
    static void Read_Item(Parser& parser, int, TextureBlendMap& map, float value)
    {
        // No default is copied here, in contrast to pigments and normals: the record that
        // Parse_Texture returns becomes the entry as it is.
        map.Blend_Map_Entries.push_back({value, parser.Parse_Texture()});
    }
    static int List_Keyword() { return TEXTURE_TOKEN; }
    static void Default_Item(Parser& parser, TextureBlendMap& map, float value, const ColourBlendMap*)
    {
        map.Blend_Map_Entries.push_back({value, Clone_Textures(parser.Default_Texture.get())});
    }
};

template <> struct MapKind<ColourBlendMap>
{
    static ColourBlendMapPtr Create(int) { return Create_Colour_Blend_Map(); }
    static void Read_Item(Parser& parser, int, ColourBlendMap& map, float value)
    {
        ColourBlendMap::Entry entry;
        entry.value = value;
        parser.Parse_Colour(entry.Vals, true);
        map.Blend_Map_Entries.push_back(entry);
    }
    static int List_Keyword() { return -1; }
    static void Default_Item(Parser&, ColourBlendMap& map, float value, const ColourBlendMap* defaults)
    {
        ColourBlendMap::Entry entry;
        entry.value = value;
        entry.Vals = qel_base::TransColour();
        // The value is the item's position in the list, which Parse_Blend_List made from an int,
        // so it can serve as an index again. With two items expected and one given, the missing
        // one has value 1 and takes the colour of entry 1 of the defaults. Without defaults, or
        // when they are too short, the plain TransColour set above stays.
        const std::size_t index = static_cast<std::size_t>(value);
        if (defaults != nullptr && index < defaults->Blend_Map_Entries.size())
            entry.Vals = defaults->Blend_Map_Entries[index].Vals;
        map.Blend_Map_Entries.push_back(entry);
    }
};

template <> struct MapKind<SlopeBlendMap>
{
    static SlopeBlendMapPtr Create(int) { return Create_Slope_Blend_Map(); }
    static void Read_Item(Parser& parser, int, SlopeBlendMap& map, float value)
    {
        // A slope entry holds a pair of numbers; the reader for UV vectors is used here just to
        // read two of them.
        double uv[2];
        parser.Parse_UV_Vect(uv);
        map.Blend_Map_Entries.push_back({value, Vector2d(uv[0], uv[1])});
    }
    static int List_Keyword() { return -1; }
    // Nothing to add: Parse_Blend_List refuses slope maps as soon as one or more items are
    // expected, so its fill loop does not get here.
    static void Default_Item(Parser&, SlopeBlendMap&, float, const ColourBlendMap*) {}
};

/// Sets the blend options of a map that has them (colour and pigment maps).
template <typename MapT>
void Apply_Blend_Options(MapT& map, std::int32_t blendMode, const qel_base::SharedGammaCurve& working,
                         qel_base::SharedGammaCurve blendGamma)
{
    // The test is made at compile time because the branch not taken is discarded for each map
    // class; normal, slope and texture maps therefore need no blend members.
    if constexpr (std::is_base_of<GenericPigmentBlendMap, MapT>::value)
    {
        map.blendMode = blendMode;
        // Without a blend_gamma, blending uses a decoding gamma of 2.5. Density maps receive this
        // default as well, since they share the pigment map class, although Parse_Blend_Map
        // refuses the written options for them.
        if (blendGamma == nullptr)
            blendGamma = qel_base::PowerLawGammaCurve::FromDecodingGamma(2.5f);
        map.blendGamma = qel_base::TranscodingGammaCurve::Make(working, blendGamma);
    }
    else
    {
        (void)map;
        (void)blendMode;
        (void)working;
        (void)blendGamma;
    }
}

} // namespace

// --------------------------------------------------------------------------
// Map blocks

template <typename MapT> std::shared_ptr<MapT> Parser::Parse_Blend_Map(int kind, int ownerType)
{
    BareFunctionScope scope(Allow_Bare_Function_Identifier);
    std::int32_t blendMode = 0;
    qel_base::SharedGammaCurve blendGamma;
    const bool hasOptions = kind == PigmentBlendMapType || kind == ColourBlendMapType;

    Parse_Begin();

    // Options may come in any order and be repeated, the last one winning. The token that ends the
    // loop is not put back: it stays in Token for the switch below.
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == BLEND_GAMMA_TOKEN)
        {
            if (!hasOptions)
                Only_In_Error("blend_gamma", "colour_map or pigment_map");
            // The blend curve is built from the working gamma and the given one together, so the
            // first must exist before the second is accepted.
            if (Scene_Data->WorkingGamma == nullptr)
                Error("blend_gamma requires that assumed_gamma has been set.");
            blendGamma = Parse_Gamma();
        }
        else if (Token.Token_Id == BLEND_MODE_TOKEN)
        {
            if (!hasOptions)
                Only_In_Error("blend_mode", "colour_map or pigment_map");
            blendMode = qel_base::SaturateToInt32(Parse_Float());
            // The unsigned cast lets one comparison check both ends: -1 becomes 4294967295 and is
            // refused just like 4. Huge values were already saturated to the int32 range.
            if (static_cast<std::uint32_t>(blendMode) > 3u)
                Error("blend_mode must be in the range 0 to 3");
        }
        else
            break;
    }

    std::shared_ptr<MapT> map;
    int identifierKind = -1;
    switch (Token.Token_Id)
    {
    case COLOUR_MAP_IDENTIFIER_TOKEN:
    {
        // The token id tells what Data points to, so each case must cast to the pointer type that
        // belongs to its own token. An identifier holding no map leaves the result null and is
        // reported after the switch.
        const ColourBlendMapPtr& held = *static_cast<const ColourBlendMapPtr*>(Token.Data);
        identifierKind = held != nullptr ? held->Type : -1;
        map = Shared_As<MapT>(held);
        break;
    }
    // Both identifiers hold the same class, so the class alone can't tell them apart. A density
    // map named inside pigment_map gives a non-null map here, and only the comparison of its Type
    // with the wanted kind refuses it.
    case PIGMENT_MAP_IDENTIFIER_TOKEN:
    case DENSITY_MAP_IDENTIFIER_TOKEN:
    {
        const PigmentBlendMapPtr& held = *static_cast<const PigmentBlendMapPtr*>(Token.Data);
        identifierKind = held != nullptr ? held->Type : -1;
        map = Shared_As<MapT>(held);
        break;
    }
    case NORMAL_MAP_IDENTIFIER_TOKEN:
    {
        const NormalBlendMapPtr& held = *static_cast<const NormalBlendMapPtr*>(Token.Data);
        identifierKind = held != nullptr ? held->Type : -1;
        map = Shared_As<MapT>(held);
        break;
    }
    case SLOPE_MAP_IDENTIFIER_TOKEN:
    {
        const SlopeBlendMapPtr& held = *static_cast<const SlopeBlendMapPtr*>(Token.Data);
        identifierKind = held != nullptr ? held->Type : -1;
        map = Shared_As<MapT>(held);
        break;
    }
    case TEXTURE_MAP_IDENTIFIER_TOKEN:
    {
        const TextureBlendMapPtr& held = *static_cast<const TextureBlendMapPtr*>(Token.Data);
        identifierKind = held != nullptr ? held->Type : -1;
        map = Shared_As<MapT>(held);
        break;
    }
    default:
    {
        // The token belongs to the first entry, or is the closing brace of an empty map, so it
        // goes back before the entries are read.
        Unget_Token();
        map = MapKind<MapT>::Create(kind);
        for (;;)
        {
            Read_Token();
            if (Token.Token_Id != LEFT_SQUARE_TOKEN)
            {
                Unget_Token();
                break;
            }
            // In an average pattern the number may be left out and counts as 1; in other patterns
            // it is required. Entries keep the order in which they are written.
            const float value = To_Float(ownerType == AVERAGE_PATTERN ? Parse_Optional_Float(1.0) : Parse_Float());
            Parse_Comma();
            MapKind<MapT>::Read_Item(*this, kind, *map, value);
            Get_Expected_Token(RIGHT_SQUARE_TOKEN);
        }
        if (map->Blend_Map_Entries.empty())
            Error("Must have at least one entry in map.");
        // Options are set only on a map created here. One taken from an identifier is shared with
        // its other users and keeps its own.
        Apply_Blend_Options(*map, blendMode, Scene_Data->WorkingGamma, blendGamma);
        Parse_End();
        return map;
    }
    }

    // Reached only by the identifier cases, since written entries return above. The kind check
    // separates maps of one class, the null check those of different classes.
    if (identifierKind != kind || map == nullptr)
        Error("Wrong identifier type");
    Parse_End();
    return map;
}

// --------------------------------------------------------------------------
// Lists after list patterns

template <typename MapT>
std::shared_ptr<MapT> Parser::Parse_Blend_List(int count, const std::shared_ptr<ColourBlendMap>& defaultMap, int kind)
{
    BareFunctionScope scope(Allow_Bare_Function_Identifier);
    if (kind == SlopeBlendMapType && count > 0)
        Error("Type not implemented yet.");

    std::shared_ptr<MapT> map = MapKind<MapT>::Create(kind);
    const int keyword = MapKind<MapT>::List_Keyword();
    // Number of items read so far, and also the value of the next one.
    int read = 0;
    for (; read < count; ++read)
    {
        Read_Token();
        const float value = static_cast<float>(read);
        if (keyword >= 0 && Token.Token_Id == keyword)
        {
            Parse_Begin();
            MapKind<MapT>::Read_Item(*this, kind, *map, value);
            Parse_End();
        }
        else if (keyword < 0 && Is_Colour_Start(Token.Token_Id))
        {
            // A colour has no keyword or braces around it, so the token just seen is part of the
            // item and must be read again.
            Unget_Token();
            MapKind<MapT>::Read_Item(*this, kind, *map, value);
        }
        else
        {
            // The first token that can't start an item ends the list and is left for the caller;
            // the remaining places are filled with defaults below.
            Unget_Token();
            break;
        }
        Parse_Optional_Comma();
    }
    // A normal list without items gives null, not a map of defaults, so callers must expect it.
    // Other kinds return a map filled with defaults.
    if (kind == NormalBlendMapType && read == 0)
        return nullptr;
    // Continues the numbering: with three items expected and one read, this adds the values 1 and
    // 2, so the map always has an entry for each place.
    for (int i = read; i < count; ++i)
        MapKind<MapT>::Default_Item(*this, *map, static_cast<float>(i), defaultMap.get());
    return map;
}

// --------------------------------------------------------------------------
// One-entry maps

template <typename MapT> std::shared_ptr<MapT> Parser::Parse_Item_Map(int kind)
{
    BareFunctionScope scope(Allow_Bare_Function_Identifier);
    if (kind == SlopeBlendMapType)
        Error("Type not implemented yet.");
    std::shared_ptr<MapT> map = MapKind<MapT>::Create(kind);
    // Reading starts at the item's body: neither the item keyword nor braces are read here, in
    // contrast to the lists. The single entry has value 0.
    MapKind<MapT>::Read_Item(*this, kind, *map, 0.0f);
    return map;
}

// The templates are defined in this source file only, so callers elsewhere link to the
// instantiations listed here, and a new map class needs its own lines. Parse_Blend_Map has none
// for colour maps.
template std::shared_ptr<PigmentBlendMap> Parser::Parse_Blend_Map<PigmentBlendMap>(int, int);
template std::shared_ptr<NormalBlendMap> Parser::Parse_Blend_Map<NormalBlendMap>(int, int);
template std::shared_ptr<SlopeBlendMap> Parser::Parse_Blend_Map<SlopeBlendMap>(int, int);
template std::shared_ptr<TextureBlendMap> Parser::Parse_Blend_Map<TextureBlendMap>(int, int);
template std::shared_ptr<PigmentBlendMap>
Parser::Parse_Blend_List<PigmentBlendMap>(int, const std::shared_ptr<ColourBlendMap>&, int);
template std::shared_ptr<ColourBlendMap>
Parser::Parse_Blend_List<ColourBlendMap>(int, const std::shared_ptr<ColourBlendMap>&, int);
template std::shared_ptr<NormalBlendMap>
Parser::Parse_Blend_List<NormalBlendMap>(int, const std::shared_ptr<ColourBlendMap>&, int);
template std::shared_ptr<SlopeBlendMap>
Parser::Parse_Blend_List<SlopeBlendMap>(int, const std::shared_ptr<ColourBlendMap>&, int);
template std::shared_ptr<TextureBlendMap>
Parser::Parse_Blend_List<TextureBlendMap>(int, const std::shared_ptr<ColourBlendMap>&, int);
template std::shared_ptr<PigmentBlendMap> Parser::Parse_Item_Map<PigmentBlendMap>(int);
template std::shared_ptr<ColourBlendMap> Parser::Parse_Item_Map<ColourBlendMap>(int);
template std::shared_ptr<NormalBlendMap> Parser::Parse_Item_Map<NormalBlendMap>(int);
template std::shared_ptr<SlopeBlendMap> Parser::Parse_Item_Map<SlopeBlendMap>(int);
template std::shared_ptr<TextureBlendMap> Parser::Parse_Item_Map<TextureBlendMap>(int);

// --------------------------------------------------------------------------
// Dispatchers of the pattern parser

std::shared_ptr<GenericPigmentBlendMap> Parser::Parse_Colour_Map_For_Pattern()
{
    return Parse_Colour_Map();
}

std::shared_ptr<GenericPigmentBlendMap> Parser::Parse_Blend_Map_For_Pigment(int kind, int ownerType)
{
    if (kind == PigmentBlendMapType || kind == DensityBlendMapType)
        return Parse_Blend_Map<PigmentBlendMap>(kind, ownerType);
    // Null means that the kind is not a pigment one. Colour maps also end here; they are read
    // through Parse_Colour_Map_For_Pattern.
    return nullptr;
}

std::shared_ptr<GenericNormalBlendMap> Parser::Parse_Blend_Map_For_Normal(int kind, int ownerType)
{
    if (kind == NormalBlendMapType)
        return Parse_Blend_Map<NormalBlendMap>(kind, ownerType);
    if (kind == SlopeBlendMapType)
        return Parse_Blend_Map<SlopeBlendMap>(kind, ownerType);
    return nullptr;
}

std::shared_ptr<GenericPigmentBlendMap>
Parser::Parse_Blend_List_For_Pigment(int count, const std::shared_ptr<ColourBlendMap>& defaultMap)
{
    // Looks one token ahead; Token keeps its contents after Unget_Token. The first item fixes the
    // class of the whole list: in a checker of a pigment followed by a plain colour, the colour
    // ends the list and the second item becomes the default pigment. A list without items becomes
    // a colour map filled from defaultMap.
    Read_Token();
    Unget_Token();
    if (Token.Token_Id == PIGMENT_TOKEN)
        return Parse_Blend_List<PigmentBlendMap>(count, defaultMap, PigmentBlendMapType);
    return Parse_Blend_List<ColourBlendMap>(count, defaultMap, ColourBlendMapType);
}

std::shared_ptr<GenericNormalBlendMap>
Parser::Parse_Blend_List_For_Normal(int count, const std::shared_ptr<ColourBlendMap>& defaultMap, int kind)
{
    // defaultMap is passed on only to fit the shared signature: the default items of normals and
    // slopes ignore it.
    if (kind == NormalBlendMapType)
        return Parse_Blend_List<NormalBlendMap>(count, defaultMap, kind);
    if (kind == SlopeBlendMapType)
        return Parse_Blend_List<SlopeBlendMap>(count, defaultMap, kind);
    return nullptr;
}

std::shared_ptr<GenericPigmentBlendMap> Parser::Parse_Item_Map_For_Pigment(int kind)
{
    if (kind == PigmentBlendMapType || kind == DensityBlendMapType)
        return Parse_Item_Map<PigmentBlendMap>(kind);
    // Colours are accepted here, as a one-entry map needs no block syntax, while
    // Parse_Blend_Map_For_Pigment returns null for them.
    if (kind == ColourBlendMapType)
        return Parse_Item_Map<ColourBlendMap>(kind);
    return nullptr;
}

std::shared_ptr<GenericNormalBlendMap> Parser::Parse_Item_Map_For_Normal(int kind)
{
    if (kind == NormalBlendMapType)
        return Parse_Item_Map<NormalBlendMap>(kind);
    // Parse_Item_Map refuses this kind, so a slope map ends in an error message and not in the
    // null returned for unknown kinds.
    if (kind == SlopeBlendMapType)
        return Parse_Item_Map<SlopeBlendMap>(kind);
    return nullptr;
}

} // namespace qel
