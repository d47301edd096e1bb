// The pattern part of pigment, density, normal and texture bodies: the
// first token chooses the pattern (a pattern keyword with its immediate
// parameters, a colour, or nothing), then the modifier loop reads
// turbulence and warps, wave shaping, the pattern's own parameters, the
// blend map or colour map, the quick colour, the normal's amount and
// accuracy and the transformations, until a token that belongs to none of
// them; that token is given back to the calling body. The closing checks
// (average and texture maps, pavement and tiling ranges) run last.
//
// Pattern keywords and what follows them:
//   agate aoi average boxed bozo bumps cells crackle cylindrical dents
//   granite leopard marble onion pavement planar quilted radial ripples
//   spherical spotted waves wood wrinkles      nothing
//   checker 2, cubic 6, hexagon 3, square 4, triangular 6, brick 2
//                                              a list of entries
//   gradient <v>   spiral1 n   spiral2 n   tiling n   slope <v> | { ... }
//   julia <c>, n   mandel n   magnet 1|2 mandel|julia [<c>,] n
//   object { obj list }   pigment_pattern { body }   function { expr }
//   density_file df3 "name"   uv_mapping item   facets (normals)
//   image_map, bump_map (normals), image_pattern   { image block }
// One template serves the three record kinds; the kinds differ in which
// keywords they accept and in their map readers. A pattern function reads
// a reduced form (Parse_Pattern_Function): one keyword and the modifiers
// that shape the value, without lists, maps, colours or closing checks.
#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>
#include <type_traits>
#include <vector>

#include "backend/vm/fnqelfpu.h"
#include "base/safemath.h"
#include "base/stringutilities.h"
#include "core/material/blendmap.h"
#include "core/material/densityfile.h"
#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/material/pattern_cellular.h"
#include "core/material/pattern_discrete.h"
#include "core/material/pattern_fractal.h"
#include "core/material/pattern_geometric.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pattern_noise.h"
#include "core/material/pattern_pavement.h"
#include "core/material/pattern_tiling.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/matrix.h"
#include "core/math/transform.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Record kinds of the pattern parser; densities are pigment records.
enum class PatternKind
{
    Pigment,
    // Densities and pigments share Pigment_Struct, so a compile-time test of the record type
    // cannot tell them apart. Readers that accept one and refuse the other, such as image_map,
    // pigment_map and density_map, test this value at run time.
    Density,
    Normal,
    Texture,
    /// The pattern of a pattern function: the value alone, no maps.
    Function
};

/// File type of density files in the file look-up (".df3", ".DF3").
constexpr int kFileTypeDensity = 19;
/// The parser's experimental-feature bit of the slope pattern's altitude.
constexpr std::uint8_t kSlopeAltitudeFeature = 8;

/// A scene value narrowed to a single-precision field.
inline float To_Float(double value)
{
    // Casting a double outside the float range is undefined in C++, so the value is clamped first:
    // 1e40 becomes the largest float, about 3.4e38, and -1e40 its negative. A NaN fails both
    // comparisons and is cast as it is.
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : (value < -limit ? -limit : value));
}

/// The integer part of a value (saturated).
inline std::int32_t To_Int(double value)
{
    // Several callers test the range of the result afterwards, which works because a huge input
    // saturates: 1e12 becomes 2147483647 and still fails a test such as 1 to 27.
    return qel_base::SaturateToInt32(value);
}

/// Whether the token begins a colour of a plain pigment: "color",
/// "colour", a colour identifier or a colour keyword ("rgb", "red", ...).
bool Is_Pattern_Colour(int tokenId)
{
    // The pigment form of Parse_Pattern takes the colour path on true, while the normal and
    // texture forms report an error. The token is looked at but not consumed, so the pigment form
    // gives it back before the colour is parsed.
    return tokenId == COLOR_TOKEN || tokenId == COLOUR_IDENTIFIER_TOKEN || tokenId == COLOR_KEYWORD_TOKEN;
}

/// Whether the token can begin a vector (the slope pattern's short form).
bool Starts_Vector(int tokenId)
{
    return Token_Starts(tokenId, kStartsNumeric);
}

/// The continuous part of the pattern, or null for a discrete one.
inline ContinuousPattern* Continuous(Pattern_Struct& head)
{
    // The cast also gives null for a record without a pattern object. Callers take null as the
    // sign to warn instead of writing wave fields.
    return dynamic_cast<ContinuousPattern*>(head.pattern.get());
}

/// The pattern as its class; the Type tested by the caller guarantees it.
template <typename T> T& Pattern_As(Pattern_Struct& head)
{
    // The object is checked as well as the Type: a missing object or one of another class ends in
    // an exception, not in a write through the wrong class. The reference points into the object
    // the record holds, so it may dangle once New_Pattern or an exponent replaces that object.
    T* pattern = dynamic_cast<T*>(head.pattern.get());
    if (pattern == nullptr)
        throw QEL_EXCEPTION("qel::Parser::Parse_Pattern", qel_base::ErrCannotParseInput);
    return *pattern;
}

/// Installs a new pattern object of class T with the Type code.
template <typename T> T& New_Pattern(Pattern_Struct& head, int type)
{
    // Type and pattern have to change together, because callers choose the class for Pattern_As by
    // Type. The new object starts with its class's own settings, so warps and wave settings of the
    // former pattern are gone from this record, while another holder of the old shared pointer
    // keeps them.
    std::shared_ptr<T> pattern = std::make_shared<T>();
    head.Type = static_cast<std::int16_t>(type);
    head.pattern = pattern;
    return *pattern;
}

/// Whether a Type below 16 is in the set (bit i for Type i).
inline bool In_Type_Set(int type, unsigned set)
{
    // The bounds are tested first because a shift by a negative or too large count is undefined. A
    // Type of 16 or more therefore counts as outside the set, and its maps are accepted. Type 13,
    // for example, tests 1u << 13, which is in the three map sets below.
    return type >= 0 && type <= 15 && (set & (1u << type)) != 0;
}

/// Types that refuse maps: colour and slope maps; pigment, density and
/// texture maps; normal maps.
constexpr unsigned kNoColourMap = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 13) | (1u << 14) | (1u << 15);
// This is the colour set without bit 2, so a Type 2 pattern refuses color_map and slope_map but
// accepts pigment_map, density_map and texture_map.
constexpr unsigned kNoPigmentMap = (1u << 1) | (1u << 4) | (1u << 13) | (1u << 14) | (1u << 15);
// Bit 10 is in this set and in neither of the other two: a Type 10 normal refuses normal_map but
// still takes slope_map.
constexpr unsigned kNoNormalMap = (1u << 1) | (1u << 4) | (1u << 10) | (1u << 13) | (1u << 14) | (1u << 15);

inline bool Is_Fractal_Type(int type)
{
    // The test depends on the fractal codes being consecutive from JULIA_PATTERN to
    // MAGNET2J_PATTERN. A new fractal Type has to be numbered inside this span and a non-fractal
    // one outside it, since a true result leads to a cast to FractalPattern.
    return type >= JULIA_PATTERN && type <= MAGNET2J_PATTERN;
}

/// The slope pattern's lower and upper bound into (low, range).
void Parse_Slope_Range(Parser& parser, double& low, double& range)
{
    // Both numbers and both commas may be left out; a missing number counts as 0.
    parser.Parse_Optional_Comma();
    const double lo = parser.Parse_Optional_Float(0.0);
    parser.Parse_Optional_Comma();
    const double hi = parser.Parse_Optional_Float(0.0);
    // The start and the width are stored, not the two bounds: 0.2, 0.8 gives low 0.2 and range
    // 0.6. Equal non-zero bounds such as 0.5, 0.5 would give a zero width and are dropped with a
    // warning. The pair 0, 0, which is also what omitted numbers give, passes quietly as low 0 and
    // range 0.
    if (hi == 0.0 || hi != lo)
    {
        low = lo;
        range = hi - lo;
    }
    else
    {
        low = 0.0;
        range = 0.0;
        parser.Warning("Zero gradient range, ignoring.");
    }
}

/// The axis code of a direction that is exactly +-x, +-y or +-z.
std::int8_t Slope_Axis(const Vector3d& direction)
{
    // The comparison is exact, so the caller normalises first: <0, 2, 0> divided by its length 2
    // is <0, 1, 0> and gives 2, and <0, 0, -1> gives -3. An oblique or zero direction gives 0.
    for (int i = 0; i < 3; ++i)
    {
        if (direction[i] == 1.0)
            return static_cast<std::int8_t>(i + 1);
        if (direction[i] == -1.0)
            return static_cast<std::int8_t>(-(i + 1));
    }
    return 0;
}

/// "slope" after its keyword.
void Parse_Slope(Parser& parser, Pattern_Struct& head)
{
    SlopePattern& slope = New_Pattern<SlopePattern>(head, GENERIC_PATTERN);
    // Both directions start at zero, so that one left out of the scene has length 0 and gets no
    // weight below.
    slope.slopeDirection = Vector3d(0.0, 0.0, 0.0);
    slope.altitudeDirection = Vector3d(0.0, 0.0, 0.0);

    parser.Read_Token();
    if (parser.Token.Token_Id == LEFT_CURLY_TOKEN)
    {
        // The brace was read to choose between the two forms. It is given back because Parse_Begin
        // reads it itself.
        parser.Unget_Token();
        parser.Parse_Begin();
        parser.Read_Token();
        if (parser.Token.Token_Id == POINT_AT_TOKEN)
            slope.pointAt = true;
        else
            parser.Unget_Token();
        parser.Parse_Vector(slope.slopeDirection);
        Parse_Slope_Range(parser, slope.slopeModLow, slope.slopeModRange);
        // An altitude may be repeated, and a later one overwrites the earlier direction and range.
        // The first other token is given back for Parse_End, which expects the closing brace.
        for (;;)
        {
            parser.Read_Token();
            if (parser.Token.Token_Id != ALTITUDE_TOKEN)
            {
                parser.Unget_Token();
                break;
            }
            // With point_at the altitude weight is fixed at 0 further down, so an altitude
            // direction could have no effect. It is refused here instead of being ignored.
            if (slope.pointAt)
                parser.Error("Keyword 'altitude' cannot be used with 'point_at' in slope pattern.");
            parser.Experimental_Flags |= kSlopeAltitudeFeature;
            parser.Parse_Vector(slope.altitudeDirection);
            Parse_Slope_Range(parser, slope.altitudeModLow, slope.altitudeModRange);
        }
        parser.Parse_End();
    }
    else if (Starts_Vector(parser.Token.Token_Id))
    {
        parser.Unget_Token();
        parser.Parse_Vector(slope.slopeDirection);
    }
    else
        parser.Unget_Token();

    // A point_at vector keeps its written length and gets no axis code. In the other form the
    // vectors are turned into unit directions and weights.
    if (slope.pointAt)
    {
        slope.slopeWeight = 1.0;
        slope.altitudeWeight = 0.0;
    }
    else
    {
        // The lengths of the two vectors are their relative weights, so they are taken before the
        // directions are normalised. Slope <0, 3, 0> with altitude <0, 1, 0> gives a sum of 4 and
        // weights 0.75 and 0.25; without an altitude the weights are 1 and 0. The test of the sum
        // also catches a slope keyword followed by neither a brace nor a vector, as both
        // directions are then still zero.
        slope.slopeWeight = slope.slopeDirection.length();
        slope.altitudeWeight = slope.altitudeDirection.length();
        if (slope.slopeWeight != 0.0)
            slope.slopeDirection /= slope.slopeWeight;
        if (slope.altitudeWeight != 0.0)
            slope.altitudeDirection /= slope.altitudeWeight;
        const float sum = static_cast<float>(slope.slopeWeight + slope.altitudeWeight);
        if (sum == 0.0f)
            parser.Error("Zero length for both slope and gradient.");
        slope.slopeWeight = slope.slopeWeight / sum;
        // Taken as the remainder and not by a second division, so that the two weights add up to
        // 1.
        slope.altitudeWeight = 1.0 - slope.slopeWeight;
    }
    // The codes have to be found after the division above, because Slope_Axis compares with
    // exactly 1.0 and -1.0. The value 0 means that no exact axis applies, which is also the result
    // for point_at and for an absent altitude.
    slope.slopeAxis = 0;
    slope.altitudeAxis = 0;
    if (!slope.pointAt)
    {
        slope.slopeAxis = Slope_Axis(slope.slopeDirection);
        slope.altitudeAxis = Slope_Axis(slope.altitudeDirection);
    }
}

/// "magnet" after its keyword.
void Parse_Magnet(Parser& parser, Pattern_Struct& head)
{
    // The number stands before the word, as in "magnet 1 julia <c>, n", and the two together
    // choose the class and the Type. The function relies on Error not returning: after a bad
    // number or word, fractal would still be null at the last line.
    const std::int32_t n = To_Int(parser.Parse_Float());
    parser.Read_Token();
    FractalPattern* fractal = nullptr;
    if (parser.Token.Token_Id == MANDEL_TOKEN)
    {
        if (n == 1)
            fractal = &New_Pattern<Magnet1MPattern>(head, MAGNET1M_PATTERN);
        else if (n == 2)
            fractal = &New_Pattern<Magnet2MPattern>(head, MAGNET2M_PATTERN);
        else
            parser.Error("Invalid magnet-mandel pattern type found. Valid types are 1 and 2.");
    }
    else if (parser.Token.Token_Id == JULIA_TOKEN)
    {
        // The constant is stored through the JuliaPattern pointer. The same object is then passed
        // on through the base pointer, so that the iteration limit is read in one place for both
        // words.
        JuliaPattern* julia = nullptr;
        if (n == 1)
            julia = &New_Pattern<Magnet1JPattern>(head, MAGNET1J_PATTERN);
        else if (n == 2)
            julia = &New_Pattern<Magnet2JPattern>(head, MAGNET2J_PATTERN);
        else
            parser.Error("Invalid magnet-julia pattern type found. Valid types are 1 and 2.");
        double uv[2];
        parser.Parse_UV_Vect(uv);
        julia->juliaParm = Vector2d(uv[0], uv[1]);
        parser.Parse_Optional_Comma();
        fractal = julia;
    }
    else
        parser.Error("Invalid magnet pattern found. Valid types are 'mandel' and 'julia'.");
    fractal->maxIterations = To_Int(parser.Parse_Float());
}

/// "exponent" on a julia or mandel pattern: the pattern is rebuilt as the
/// class of the exponent with everything else carried over.
void Parse_Fractal_Exponent(Parser& parser, Pattern_Struct& head)
{
    // Exponents 2, 3 and 4 have classes of their own, while 5 to kFractalMaxExponent share one
    // class that keeps the number in a field. The last exponent written wins, so 6 followed by 2
    // goes back to the class for 2. A number outside the range, such as 1, gives exponent 2 and a
    // warning, not an error.
    const std::int32_t n = To_Int(parser.Parse_Float());
    if (head.Type >= JULIA_PATTERN && head.Type <= JULIAX_PATTERN)
    {
        // This reference points into the object that head.pattern holds, and assigning
        // head.pattern can destroy that object. Each branch therefore completes its copy before
        // the assignment, and the reference is not used after it.
        const JuliaPattern& current = Pattern_As<JuliaPattern>(head);
        if (n == 2)
            head.pattern = std::make_shared<JuliaPattern>(current), head.Type = JULIA_PATTERN;
        else if (n == 3)
            head.pattern = std::make_shared<Julia3Pattern>(current), head.Type = JULIA3_PATTERN;
        else if (n == 4)
            head.pattern = std::make_shared<Julia4Pattern>(current), head.Type = JULIA4_PATTERN;
        else if (n >= 5 && n <= kFractalMaxExponent)
        {
            // The exponent is set through the local pointer of the exact class before the object
            // is stored in the record's pattern pointer.
            std::shared_ptr<JuliaXPattern> pattern = std::make_shared<JuliaXPattern>(current);
            pattern->exponent = n;
            head.pattern = pattern;
            head.Type = JULIAX_PATTERN;
        }
        else
        {
            head.pattern = std::make_shared<JuliaPattern>(current);
            head.Type = JULIA_PATTERN;
            parser.Warning("Invalid julia pattern exponent found. Supported exponents are 2 to %i.\n"
                           "Using default exponent 2.",
                           kFractalMaxExponent);
        }
    }
    else if (head.Type >= MANDEL_PATTERN && head.Type <= MANDELX_PATTERN)
    {
        // The source is taken as the common base class, so whichever mandel class is held can be
        // converted to another. The same rule on order applies as for julia: copy first, then
        // assign.
        const FractalPattern& current = Pattern_As<FractalPattern>(head);
        if (n == 2)
            head.pattern = std::make_shared<Mandel2Pattern>(current), head.Type = MANDEL_PATTERN;
        else if (n == 3)
            head.pattern = std::make_shared<Mandel3Pattern>(current), head.Type = MANDEL3_PATTERN;
        else if (n == 4)
            head.pattern = std::make_shared<Mandel4Pattern>(current), head.Type = MANDEL4_PATTERN;
        else if (n >= 5 && n <= kFractalMaxExponent)
        {
            std::shared_ptr<MandelXPattern> pattern = std::make_shared<MandelXPattern>(current);
            pattern->exponent = n;
            head.pattern = pattern;
            head.Type = MANDELX_PATTERN;
        }
        else
        {
            head.pattern = std::make_shared<Mandel2Pattern>(current);
            head.Type = MANDEL_PATTERN;
            parser.Warning("Invalid mandel pattern exponent found. Supported exponents are 2 to %i.\n"
                           "Using default exponent 2.",
                           kFractalMaxExponent);
        }
    }
}

/// An 8-bit field's value: the integer part, refused outside 0 to 255 (a
/// value such as 256 would otherwise wrap to 0).
std::uint8_t Parse_Byte(Parser& parser, const char* keyword)
{
    // The test has to see the full 32-bit value, before the cast: -1 and 256 are refused, while
    // 255 passes. The keyword serves the error text.
    const std::int32_t value = To_Int(parser.Parse_Float());
    if (value < 0 || value > 255)
        parser.Error("Value for %s must be between 0 and 255.", keyword);
    return static_cast<std::uint8_t>(value);
}

/// "interior" or "exterior" on a fractal or pavement pattern.
void Parse_Interior_Exterior(Parser& parser, Pattern_Struct& head, bool exterior)
{
    const char* keyword = exterior ? "exterior" : "interior";
    // Pavement takes a single number; a byte of any size is accepted here, and Check_Pavement
    // reduces it modulo 3 later. Fractals take a type and a factor. The callers have tested the
    // Type, so a record that is not pavement should hold a fractal, and Pattern_As throws if it
    // does not.
    if (head.Type == PAVEMENT_PATTERN)
    {
        PavementPattern& pavement = Pattern_As<PavementPattern>(head);
        (exterior ? pavement.exterior : pavement.interior) = Parse_Byte(parser, keyword);
        return;
    }
    FractalPattern& fractal = Pattern_As<FractalPattern>(head);
    // Checked as read, before it is narrowed to the 8-bit field.
    const std::int32_t type = To_Int(parser.Parse_Float());
    // The limits differ: 0 to 8 for the exterior, 0 to 6 for the interior. A pattern function goes
    // through Parse_Function_Fractal_Type instead, where both stop at 6.
    if (exterior)
    {
        if (type < 0 || type > 8)
            parser.Error("Invalid fractal pattern exterior type. Valid types are 0 to 8.");
        fractal.exteriorType = static_cast<std::uint8_t>(type);
    }
    else
    {
        if (type < 0 || type > 6)
            parser.Error("Invalid fractal pattern interior type. Valid types are 0 to 6.");
        fractal.interiorType = static_cast<std::uint8_t>(type);
    }
    // The comma may be missing but the factor may not: "exterior 2, 0.5" and "exterior 2 0.5" both
    // store type 2 and factor 0.5.
    parser.Parse_Optional_Comma();
    (exterior ? fractal.exteriorFactor : fractal.interiorFactor) = parser.Parse_Float();
}

/// The closing checks of pavement and tiling patterns.
void Check_Pavement(Parser& parser, PavementPattern& pavement)
{
    // This runs after the modifier loop because the sides, tiles and pattern number may be written
    // in any order and limit one another. Interior, exterior and form wrap round, so an interior
    // of 5 becomes 2, whereas bad counts are refused with an error.
    pavement.interior %= 3;
    pavement.exterior %= 3;
    // Each table gives the highest pattern number for a tile count, indexed by the count minus 1.
    // A square pavement of 4 tiles reads kSquare[3], so pattern numbers 1 to 5 pass and 6 is
    // refused.
    static const int kTriangle[6] = {1, 1, 1, 3, 4, 12};
    static const int kSquare[6] = {1, 1, 2, 5, 12, 35};
    static const int kHexagon[5] = {1, 1, 3, 7, 22};
    // Stays null until the number of sides is recognised. The default branch relies on Error not
    // returning, since limits is indexed below.
    const int* limits = nullptr;
    int maxTiles = 6;
    const char* tilesError = "number_of_tiles of pavement must be between 1 and 6.";
    const char* patternError = nullptr;
    switch (pavement.sides)
    {
    case 3:
        limits = kTriangle;
        patternError = "pattern value for pavement is out of range. max per tile:(1,1,1,3,4,12)";
        pavement.form %= 3;
        break;
    case 4:
        limits = kSquare;
        patternError = "pattern value for pavement is out of range. max per tile:(1,1,2,5,12,35)";
        pavement.form %= 4;
        break;
    case 6:
        // This table has five entries, so maxTiles has to drop to 5 along with it; otherwise six
        // tiles would read past its end.
        limits = kHexagon;
        maxTiles = 5;
        tilesError = "number_of_tiles of pavement must be between 1 and 5.";
        patternError = "pattern value for pavement is out of range. max per tile:(1,1,3,7,22)";
        pavement.form %= 3;
        break;
    default:
        parser.Error("number_of_sides of pavement must be 3, 4 or 6.");
    }
    // This test has to stay ahead of the next one, because it keeps tiles - 1 inside the table.
    // The messages go through "%s" so that their text is not taken as a format.
    if (pavement.tiles < 1 || pavement.tiles > maxTiles)
        parser.Error("%s", tilesError);
    if (pavement.number < 1 || pavement.number > limits[pavement.tiles - 1])
        parser.Error("%s", patternError);
}

/// The kind's list reader: its map replaces the record's.
template <typename RecordT> void Read_List(Parser& parser, RecordT& record, int count)
{
    // The record's pattern supplies the defaults that the list reader is given, so the pattern has
    // to be installed before this runs. The branch is chosen at compile time because the record
    // types take different readers and maps. Densities use the pigment branch.
    const ColourBlendMapPtr defaults = record.pattern->GetDefaultColourMap();
    if constexpr (std::is_same<RecordT, Pigment_Struct>::value)
        record.Blend_Map = parser.Parse_Blend_List_For_Pigment(count, defaults);
    else if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
        record.Blend_Map = parser.Parse_Blend_List_For_Normal(count, defaults, NormalBlendMapType);
    else
        record.Blend_Map = parser.Parse_Blend_List<TextureBlendMap>(count, defaults, TextureBlendMapType);
}

/// The kind's list pattern: the pattern, its list, and for normals the
/// accuracy of list patterns.
template <typename PatternT, typename RecordT> void List_Pattern(Parser& parser, RecordT& record, int type, int count)
{
    // The order matters: Read_List asks the record's pattern for its defaults, so the new pattern
    // has to be in place first.
    New_Pattern<PatternT>(record, type);
    Read_List(parser, record, count);
    // This is the field that "accuracy" writes. It is set here, before the modifier loop, so an
    // accuracy written later in the body replaces it.
    if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
        record.Delta = 0.02f;
}

/// "object" after its keyword; the list of its two entries follows unless
/// the pattern only gives a value.
template <typename RecordT> void Parse_Object_Pattern(Parser& parser, RecordT& record, bool withList = true)
{
    parser.Parse_Begin();
    // The vector holds raw pointers and does not delete the objects. Until one is handed to the
    // pattern, this function has to delete them itself, both when parsing throws part of the way
    // through and when the count is not one.
    std::vector<ObjectBase*> objects;
    try
    {
        parser.Parse_Bound_Clip(objects);
    }
    catch (...)
    {
        for (ObjectBase* object : objects)
            ObjectDeleter()(object);
        throw;
    }
    if (objects.size() != 1)
    {
        // The objects are deleted before Error is called, because control does not come back from
        // it. An empty vector passes through the loop without effect and gets the same message.
        for (ObjectBase* object : objects)
            ObjectDeleter()(object);
        parser.Error("object or object identifier expected.");
    }
    // The pattern is installed after the count has been checked, so a bad object block leaves the
    // record's former pattern in place. Once the pointer is stored in the pattern, nothing in this
    // function deletes the object.
    ObjectPattern& pattern = New_Pattern<ObjectPattern>(record, OBJECT_PATTERN);
    pattern.object = objects.front();
    // The two entries stand inside the same braces as the object, so they are read before the
    // closing brace.
    if (withList)
        Read_List(parser, record, 2);
    parser.Parse_End();
}

/// "density_file" after its keyword.
void Parse_Density_File_Pattern(Parser& parser, Pattern_Struct& head)
{
    DensityFilePattern& pattern = New_Pattern<DensityFilePattern>(head, DENSITY_FILE_PATTERN);
    // The density file object is created first because the name and the data read from the file
    // are both stored in it. A later "interpolate" writes to the same object.
    pattern.densityFile.reset(Create_Density_File());
    parser.Get_Expected_Token(DF3_TOKEN);
    const std::string name = parser.Parse_C_String(true);
    pattern.densityFile->data->name = name;
    qel_base::UCS2String found;
    std::unique_ptr<qel_base::IStream> stream =
        parser.Locate_And_Open_File(qel_base::ConvertASCIIToUCS2(name), kFileTypeDensity, found, false);
    // A file that cannot be found gives a null stream and is reported here. A file that is found
    // but cannot be read makes the reader throw, which the block below turns into a parser error.
    if (stream == nullptr)
        parser.Error("Cannot read media density file.");
    try
    {
        Read_Density_File(std::move(stream), pattern.densityFile.get());
    }
    catch (const qel_base::Exception& e)
    {
        // Reported at the file name, with the reader's text.
        parser.Error("%s", e.what());
    }
}

/// "function" after its keyword.
void Parse_Function_Pattern(Parser& parser, Pattern_Struct& head)
{
    FunctionPattern& pattern = New_Pattern<FunctionPattern>(head, GENERIC_PATTERN);
    SceneData& scene = *parser.Scene_Data;
    // The slot is the count before the increment: with three contexts so far, this pattern gets
    // slot 3, the count becomes 4 and the thread's table is resized to 4 entries, so the slot is a
    // valid index. The slot is claimed before the function is parsed, so one claimed during that
    // parse gets a later number.
    pattern.contextSlot = static_cast<std::uint32_t>(scene.FunctionContextCount);
    ++scene.FunctionContextCount;
    // Without thread data there is no table to enlarge, and the scene's count alone records the
    // new slot.
    if (TraceThreadData* thread = parser.GetParserThreadData())
        thread->functionContexts.resize(std::size_t(scene.FunctionContextCount));
    FunctionHandle* handle = parser.Parse_Function_Block();
    pattern.function.reset(new FunctionVM::CustomFunction(&parser.Function_VM(), handle));
}

/// "pigment_pattern" after its keyword.
void Parse_Pigment_Pattern(Parser& parser, Pattern_Struct& head)
{
    parser.Parse_Begin();
    // The inner pigment is a complete record read by Parse_Pigment, so it can have patterns and
    // maps of its own. Post_Pigment is called on it here, before the closing brace is read,
    // because it is separate from the record being parsed.
    PigmentPattern& pattern = New_Pattern<PigmentPattern>(head, GENERIC_PATTERN);
    pattern.pigment = Create_Pigment();
    parser.Parse_Pigment(&pattern.pigment);
    Post_Pigment(pattern.pigment, nullptr);
    parser.Parse_End();
}

/// The reader of each pattern keyword, by token id, for one kind of record.
template <typename RecordT> struct Pattern_Keyword_Table
{
    // The array is indexed by token id, and a null entry means that the token is no pattern
    // keyword. A reader is called while its keyword is still the current token; one that needs to
    // look at it has to do so before it parses anything else.
    void (*read[kTokenIdCount])(Parser&, RecordT&, PatternKind);
};

// The signature every reader lambda of the table shares.
// clang-format off
#define QEL_KEYWORD_READER []([[maybe_unused]] Parser& parser, RecordT& record, [[maybe_unused]] PatternKind kind)
// clang-format on

template <typename RecordT> constexpr Pattern_Keyword_Table<RecordT> Make_Pattern_Keyword_Table()
{
    // The braces set the entries to null, and the assignments below fill in the keywords. The
    // lambdas capture nothing, so they convert to plain function pointers and the table can be
    // built at compile time. A keyword added here also becomes available in pattern functions
    // unless Parse_Function_Pattern_Keyword refuses it.
    Pattern_Keyword_Table<RecordT> t{};
    // The result of the search is dropped. The call is made for its effect on the warps, so that
    // an agate has its turbulence entry even when the scene writes no turbulence; agate_turb makes
    // the same call.
    t.read[AGATE_TOKEN] = QEL_KEYWORD_READER
    {
        AgatePattern& agate = New_Pattern<AgatePattern>(record, AGATE_PATTERN);
        Parser::Find_Classic_Turbulence(agate.warps, agate.HandlesOwnTurbulence());
    };
    t.read[AOI_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<AOIPattern>(record, GENERIC_PATTERN);
    };
    t.read[AVERAGE_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<PlainPattern>(record, AVERAGE_PATTERN);
    };
    t.read[BOXED_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<BoxedPattern>(record, GENERIC_PATTERN);
    };
    t.read[BOZO_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<BozoPattern>(record, GENERIC_PATTERN);
    };
    // A record that is already brick keeps its pattern object, and with it brickSize and mortar,
    // while its list is replaced in either case. List_Pattern would install a fresh object and
    // lose those settings.
    t.read[BRICK_TOKEN] = QEL_KEYWORD_READER
    {
        if (record.Type != BRICK_PATTERN)
            New_Pattern<BrickPattern>(record, BRICK_PATTERN);
        Read_List(parser, record, 2);
        if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
            record.Delta = 0.02f;
    };
    // Two tests are needed: the kind test raises the error at run time, and the compile-time test
    // removes the call for record types that Parse_Bump_Map does not take, since this lambda is
    // compiled for those as well.
    t.read[BUMP_MAP_TOKEN] = QEL_KEYWORD_READER
    {
        if (kind != PatternKind::Normal)
            parser.Only_In_Error("bump_map", "normal");
        New_Pattern<ImagePattern>(record, BITMAP_PATTERN);
        if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
            parser.Parse_Bump_Map(&record);
    };
    t.read[BUMPS_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<BumpsPattern>(record, BUMPS_PATTERN);
    };
    t.read[CELLS_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<CellsPattern>(record, GENERIC_PATTERN);
    };
    t.read[CHECKER_TOKEN] = QEL_KEYWORD_READER
    {
        List_Pattern<CheckerPattern>(parser, record, DISCRETE_PATTERN, 2);
    };
    t.read[CRACKLE_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<CracklePattern>(record, CRACKLE_PATTERN);
    };
    t.read[CUBIC_TOKEN] = QEL_KEYWORD_READER
    {
        List_Pattern<CubicPattern>(parser, record, DISCRETE_PATTERN, 6);
    };
    t.read[CYLINDRICAL_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<CylindricalPattern>(record, GENERIC_PATTERN);
    };
    t.read[DENSITY_FILE_TOKEN] = QEL_KEYWORD_READER
    {
        Parse_Density_File_Pattern(parser, record);
    };
    t.read[DENTS_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<DentsPattern>(record, DENTS_PATTERN);
    };
    t.read[FACETS_TOKEN] = QEL_KEYWORD_READER
    {
        if (kind != PatternKind::Normal)
            parser.Only_In_Error("facets", "normal");
        New_Pattern<FacetsPattern>(record, FACETS_PATTERN);
    };
    t.read[FUNCTION_TOKEN] = QEL_KEYWORD_READER
    {
        Parse_Function_Pattern(parser, record);
    };
    // The direction is stored at unit length: <0, 3, 4> has length 5 and becomes <0, 0.6, 0.8>. A
    // zero vector is kept as it is, which avoids a division by zero.
    t.read[GRADIENT_TOKEN] = QEL_KEYWORD_READER
    {
        GradientPattern& gradient = New_Pattern<GradientPattern>(record, GENERIC_PATTERN);
        Vector3d direction;
        parser.Parse_Vector(direction);
        const double length = direction.length();
        gradient.gradient = length != 0.0 ? direction / length : direction;
    };
    t.read[GRANITE_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<GranitePattern>(record, GENERIC_PATTERN);
    };
    t.read[HEXAGON_TOKEN] = QEL_KEYWORD_READER
    {
        List_Pattern<HexagonPattern>(parser, record, DISCRETE_PATTERN, 3);
    };
    // The kind test is what refuses densities here. They use Pigment_Struct too, so the
    // compile-time test alone would let them through.
    t.read[IMAGE_MAP_TOKEN] = QEL_KEYWORD_READER
    {
        if (kind != PatternKind::Pigment)
            parser.Only_In_Error("image_map", "pigment");
        New_Pattern<ImagePattern>(record, BITMAP_PATTERN);
        if constexpr (std::is_same<RecordT, Pigment_Struct>::value)
            parser.Parse_Image_Map(&record);
    };
    t.read[IMAGE_PATTERN_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<ImagePattern>(record, IMAGE_PATTERN);
        parser.Parse_Image_Pattern(&record);
    };
    // In "julia <c>, n" the constant comes first and n is the iteration limit; the comma may be
    // left out. The class chosen here is the one for exponent 2, and a later "exponent" modifier
    // may swap it.
    t.read[JULIA_TOKEN] = QEL_KEYWORD_READER
    {
        JuliaPattern& julia = New_Pattern<JuliaPattern>(record, JULIA_PATTERN);
        double uv[2];
        parser.Parse_UV_Vect(uv);
        julia.juliaParm = Vector2d(uv[0], uv[1]);
        parser.Parse_Optional_Comma();
        julia.maxIterations = To_Int(parser.Parse_Float());
    };
    t.read[LEOPARD_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<LeopardPattern>(record, GENERIC_PATTERN);
    };
    t.read[MAGNET_TOKEN] = QEL_KEYWORD_READER
    {
        Parse_Magnet(parser, record);
    };
    t.read[MANDEL_TOKEN] = QEL_KEYWORD_READER
    {
        Mandel2Pattern& mandel = New_Pattern<Mandel2Pattern>(record, MANDEL_PATTERN);
        mandel.maxIterations = To_Int(parser.Parse_Float());
    };
    // The triangle wave is a starting value, as it is for wood and the spirals. The modifier loop
    // runs later, so a wave keyword in the body replaces it.
    t.read[MARBLE_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<MarblePattern>(record, MARBLE_PATTERN).waveType = ContinuousPattern::TriangleWave;
    };
    t.read[OBJECT_TOKEN] = QEL_KEYWORD_READER
    {
        Parse_Object_Pattern(parser, record);
    };
    t.read[ONION_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<OnionPattern>(record, GENERIC_PATTERN);
    };
    t.read[PAVEMENT_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<PavementPattern>(record, PAVEMENT_PATTERN);
    };
    t.read[PIGMENT_PATTERN_TOKEN] = QEL_KEYWORD_READER
    {
        Parse_Pigment_Pattern(parser, record);
    };
    t.read[PLANAR_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<PlanarPattern>(record, GENERIC_PATTERN);
    };
    t.read[QUILTED_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<QuiltedPattern>(record, QUILTED_PATTERN);
    };
    t.read[RADIAL_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<RadialPattern>(record, GENERIC_PATTERN);
    };
    t.read[RIPPLES_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<RipplesPattern>(record, RIPPLES_PATTERN);
    };
    t.read[SLOPE_TOKEN] = QEL_KEYWORD_READER
    {
        Parse_Slope(parser, record);
    };
    t.read[SPHERICAL_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<SphericalPattern>(record, GENERIC_PATTERN);
    };
    // One reader serves both spiral keywords and tells them apart by the current token. That
    // comparison has to come before Parse_Float, which moves on to other tokens.
    t.read[SPIRAL1_TOKEN] = QEL_KEYWORD_READER
    {
        SpiralPattern* spiral = nullptr;
        if (parser.Token.Token_Id == SPIRAL1_TOKEN)
            spiral = &New_Pattern<Spiral1Pattern>(record, GENERIC_PATTERN);
        else
            spiral = &New_Pattern<Spiral2Pattern>(record, GENERIC_PATTERN);
        spiral->arms = static_cast<std::int16_t>(To_Int(parser.Parse_Float()));
        spiral->waveType = ContinuousPattern::TriangleWave;
    };
    // This copies the pointer stored just above, so it has to come after the spiral1 entry has
    // been filled.
    t.read[SPIRAL2_TOKEN] = t.read[SPIRAL1_TOKEN];
    t.read[SPOTTED_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<SpottedPattern>(record, GENERIC_PATTERN);
    };
    t.read[SQUARE_TOKEN] = QEL_KEYWORD_READER
    {
        List_Pattern<SquarePattern>(parser, record, DISCRETE_PATTERN, 4);
    };
    t.read[TILING_TOKEN] = QEL_KEYWORD_READER
    {
        TilingPattern& tiling = New_Pattern<TilingPattern>(record, TILING_PATTERN);
        // Checked as read, before it is narrowed to the 8-bit field (so
        // that 257 is not taken as 1).
        const std::int32_t number = To_Int(parser.Parse_Float());
        if (number < 1 || number > 27)
            parser.Error("Tiling number must be between 1 and 27.");
        tiling.tilingType = static_cast<std::uint8_t>(number);
    };
    t.read[TRIANGULAR_TOKEN] = QEL_KEYWORD_READER
    {
        List_Pattern<TriangularPattern>(parser, record, DISCRETE_PATTERN, 6);
    };
    // The map reader depends on the record type and, for Pigment_Struct, also on the kind, because
    // density items and pigment items get different map types. The pattern object is a
    // PlainPattern; what marks the record as uv mapped is its Type.
    t.read[UV_MAPPING_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<PlainPattern>(record, UV_MAP_PATTERN);
        if constexpr (std::is_same<RecordT, Pigment_Struct>::value)
            record.Blend_Map = parser.Parse_Item_Map_For_Pigment(kind == PatternKind::Density ? DensityBlendMapType
                                                                                              : PigmentBlendMapType);
        else if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
            record.Blend_Map = parser.Parse_Item_Map_For_Normal(NormalBlendMapType);
        else
            record.Blend_Map = parser.Parse_Item_Map<TextureBlendMap>(TextureBlendMapType);
    };
    t.read[WAVES_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<WavesPattern>(record, WAVES_PATTERN);
    };
    t.read[WOOD_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<WoodPattern>(record, WOOD_PATTERN).waveType = ContinuousPattern::TriangleWave;
    };
    t.read[WRINKLES_TOKEN] = QEL_KEYWORD_READER
    {
        New_Pattern<WrinklesPattern>(record, WRINKLES_PATTERN);
    };
    return t;
}

#undef QEL_KEYWORD_READER

/// The pattern keyword that is the current token, for the record's kind:
/// true when it was one (and its parameters were read).
template <typename RecordT> bool Parse_Pattern_Keyword(Parser& parser, RecordT& record, PatternKind kind)
{
    // Each record type gets one table, built at compile time and shared by the calls for that
    // type.
    static constexpr Pattern_Keyword_Table<RecordT> kReaders = Make_Pattern_Keyword_Table<RecordT>();
    const std::int32_t id = parser.Token.Token_Id;
    // The casts to unsigned turn two bounds tests into one: an id of -1 becomes 4294967295 and
    // fails the comparison. The bound is tested before the id is used as an index. On false
    // nothing further has been read, so the caller can give the token back.
    if (static_cast<std::uint32_t>(id) >= static_cast<std::uint32_t>(kTokenIdCount) || kReaders.read[id] == nullptr)
        return false;
    kReaders.read[id](parser, record, kind);
    return true;
}

/// A wave modifier on a pattern: applied to a continuous one, warned about
/// on a discrete one.
void Wave_Modifier(Parser& parser, Pattern_Struct& head, std::uint8_t wave, const char* keyword)
{
    if (ContinuousPattern* continuous = Continuous(head))
        continuous->waveType = wave;
    else
        parser.Warning("%s has no effect on discrete patterns", keyword);
}

/// Turbulence and warps: true when the current token was one.
template <typename RecordT> bool Parse_Turbulence_Modifier(Parser& parser, RecordT& record)
{
    // Turbulence, octaves, omega and lambda all write to the entry that Find_Classic_Turbulence
    // returns for the pattern's warps. They can therefore be written in any order, and each
    // changes its own field of that entry.
    BasicPattern& pattern = *record.pattern;
    switch (parser.Token.Token_Id)
    {
    case TURBULENCE_TOKEN:
        parser.Parse_Vector(Parser::Find_Classic_Turbulence(pattern.warps, pattern.HandlesOwnTurbulence())->turbulence);
        return true;
    case OCTAVES_TOKEN:
    {
        std::int32_t octaves = To_Int(parser.Parse_Float());
        // Out-of-range octaves are clamped without a message: 0 becomes 1 and 15 becomes 10.
        octaves = octaves < 1 ? 1 : (octaves > 10 ? 10 : octaves);
        Parser::Find_Classic_Turbulence(pattern.warps, pattern.HandlesOwnTurbulence())->octaves = octaves;
        return true;
    }
    case OMEGA_TOKEN:
    {
        const float omega = To_Float(parser.Parse_Float());
        Parser::Find_Classic_Turbulence(pattern.warps, pattern.HandlesOwnTurbulence())->omega = omega;
        return true;
    }
    case LAMBDA_TOKEN:
    {
        const float lambda = To_Float(parser.Parse_Float());
        Parser::Find_Classic_Turbulence(pattern.warps, pattern.HandlesOwnTurbulence())->lambda = lambda;
        return true;
    }
    case WARP_TOKEN:
        parser.Parse_Warp(pattern.warps);
        return true;
    default:
        return false;
    }
}

/// Transformations: true when the current token was one.
template <typename RecordT> bool Parse_Transformation_Modifier(Parser& parser, RecordT& record)
{
    BasicPattern& pattern = *record.pattern;
    // Rotations, matrices and named transforms are first built in this local and then applied;
    // scale and translate pass their vector straight to a helper. Each is applied to the pattern
    // as soon as it is read, so the order in the scene counts: scale then rotate is not the same
    // as rotate then scale.
    Transform local;
    switch (parser.Token.Token_Id)
    {
    case ROTATE_TOKEN:
    {
        Vector3d angles;
        parser.Parse_Vector(angles);
        Make_Rotation_Transform(&local, angles);
        Transform_Pattern(record, &local);
        return true;
    }
    case SCALE_TOKEN:
    {
        Vector3d factors;
        parser.Parse_Scale_Vector(factors);
        Scale_Pattern(record, factors);
        return true;
    }
    case TRANSLATE_TOKEN:
    {
        Vector3d vector;
        parser.Parse_Vector(vector);
        Translate_Pattern(record, vector);
        return true;
    }
    case MATRIX_TOKEN:
        parser.Parse_Matrix_Transform(local);
        Transform_Pattern(record, &local);
        return true;
    case TRANSFORM_TOKEN:
        parser.Parse_Transform(&local);
        Transform_Pattern(record, &local);
        return true;
    // No value follows this keyword. The flag is added with an OR, so the record's other flags
    // stay as they are.
    case NO_BUMP_SCALE_TOKEN:
        record.Flags |= DontScaleBumpsFlag;
        return true;
    case NOISE_GENERATOR_TOKEN:
    {
        const std::int32_t n = To_Int(parser.Parse_Float());
        // Zero is refused along with larger numbers. It is the value by which Parse_Pattern
        // recognises a plain pattern whose noise generator was not set.
        if (n < 1 || n > 3)
            parser.Error("Value for noise_generator in global_settings must be between %i (inclusive) and %i "
                         "(inclusive).",
                         1, 3);
        pattern.noiseGenerator = static_cast<std::uint8_t>(n);
        return true;
    }
    default:
        return false;
    }
}

/// Wave shaping: true when the current token was one.
template <typename RecordT> bool Parse_Wave_Modifier(Parser& parser, RecordT& record)
{
    switch (parser.Token.Token_Id)
    {
    case FREQUENCY_TOKEN:
    {
        // The number is read before the pattern is tested, so it is consumed on a discrete pattern
        // too. Left unread, it would be the next token, which no modifier accepts, and it would
        // end the loop.
        const double frequency = parser.Parse_Float();
        if (ContinuousPattern* continuous = Continuous(record))
            continuous->waveFrequency = To_Float(frequency);
        else
            parser.Warning("frequrency has no effect on discrete patterns");
        return true;
    }
    case PHASE_TOKEN:
    {
        const double phase = parser.Parse_Float();
        if (ContinuousPattern* continuous = Continuous(record))
            continuous->wavePhase = To_Float(phase);
        else
            parser.Warning("phase has no effect on discrete patterns");
        return true;
    }
    case RAMP_WAVE_TOKEN:
        Wave_Modifier(parser, record, ContinuousPattern::RampWave, "ramp_wave");
        return true;
    case SINE_WAVE_TOKEN:
        Wave_Modifier(parser, record, ContinuousPattern::SineWave, "sine_wave");
        return true;
    case TRIANGLE_WAVE_TOKEN:
        Wave_Modifier(parser, record, ContinuousPattern::TriangleWave, "triangle_wave");
        return true;
    case SCALLOP_WAVE_TOKEN:
        Wave_Modifier(parser, record, ContinuousPattern::ScallopWave, "scallop_wave");
        return true;
    case CUBIC_WAVE_TOKEN:
        Wave_Modifier(parser, record, ContinuousPattern::CubicWave, "cubic_wave");
        return true;
    case POLY_WAVE_TOKEN:
        if (ContinuousPattern* continuous = Continuous(record))
        {
            continuous->waveType = ContinuousPattern::PolyWave;
            // The number may be left out, and the pattern then keeps the exponent it already has.
            continuous->waveExponent = To_Float(parser.Parse_Optional_Float(continuous->waveExponent));
        }
        else
        {
            parser.Warning("poly_wave has no effect on discrete patterns");
            // The optional number is read and dropped, so that "poly_wave 2" on a discrete pattern
            // does not leave the 2 behind to end the modifier loop.
            parser.Parse_Optional_Float(1.0);
        }
        return true;
    default:
        return false;
    }
}

/// Pattern parameters: true when the current token was one.
template <typename RecordT> bool Parse_Pattern_Parameter(Parser& parser, RecordT& record)
{
    // Each case tests this Type before it touches the pattern's class, so a misplaced parameter
    // gives an error that names the keyword, not the general exception of Pattern_As. The error
    // calls have no return after them, so the cases rely on them not to come back.
    const int type = record.Type;
    switch (parser.Token.Token_Id)
    {
    case EXPONENT_TOKEN:
        // The test spans the julia and mandel codes together, so these have to stay next to each
        // other. Parse_Fractal_Exponent then splits the span in two and does nothing for a Type
        // outside both parts.
        if (!(type >= JULIA_PATTERN && type <= MANDELX_PATTERN))
            parser.Only_In_Error("exponent", "mandel or julia");
        Parse_Fractal_Exponent(parser, record);
        return true;
    case INTERIOR_TOKEN:
        if (!Is_Fractal_Type(type) && type != PAVEMENT_PATTERN)
            parser.Only_In_Error("interior", "mandel, julia, magnet or pavement");
        Parse_Interior_Exterior(parser, record, false);
        return true;
    case EXTERIOR_TOKEN:
        if (!Is_Fractal_Type(type) && type != PAVEMENT_PATTERN)
            parser.Only_In_Error("exterior", "mandel, julia, magnet or pavement");
        Parse_Interior_Exterior(parser, record, true);
        return true;
    case BRICK_SIZE_TOKEN:
        if (type != BRICK_PATTERN)
            parser.Not_With_Error("brick_size", "non-brick");
        parser.Parse_Vector(Pattern_As<BrickPattern>(record).brickSize);
        return true;
    case MORTAR_TOKEN:
        if (type != BRICK_PATTERN)
            parser.Not_With_Error("mortar", "non-brick");
        // The subtraction is done in double, before the value is narrowed. A mortar of 0.5 still
        // becomes 0.5 as a float, because the difference is smaller than the float spacing there,
        // while a value close to zero does change.
        Pattern_As<BrickPattern>(record).mortar = To_Float(parser.Parse_Float() - 2e-10);
        return true;
    case AGATE_TURB_TOKEN:
    {
        if (type != AGATE_PATTERN)
            parser.Not_With_Error("agate_turb", "non-agate");
        AgatePattern& agate = Pattern_As<AgatePattern>(record);
        agate.agateTurbScale = To_Float(parser.Parse_Float());
        Parser::Find_Classic_Turbulence(agate.warps, agate.HandlesOwnTurbulence());
        return true;
    }
    case CONTROL0_TOKEN:
    case CONTROL1_TOKEN:
    {
        // The keyword has to be remembered before Parse_Float replaces the current token, because
        // it decides which of the two fields is written.
        const bool first = parser.Token.Token_Id == CONTROL0_TOKEN;
        if (type != QUILTED_PATTERN)
            parser.Not_With_Error(first ? "control0" : "control1", "this pattern");
        QuiltedPattern& quilted = Pattern_As<QuiltedPattern>(record);
        (first ? quilted.control0 : quilted.control1) = To_Float(parser.Parse_Float());
        return true;
    }
    case INTERPOLATE_TOKEN:
        if (type != DENSITY_FILE_PATTERN)
            parser.Not_With_Error("interpolate", "non-density_file");
        Pattern_As<DensityFilePattern>(record).densityFile->interpolation = To_Int(parser.Parse_Float());
        return true;
    case OFFSET_TOKEN:
        if (type != CRACKLE_PATTERN)
            parser.Only_In_Error("offset", "crackle");
        Pattern_As<CracklePattern>(record).offset = parser.Parse_Float();
        return true;
    case SOLID_TOKEN:
        if (type != CRACKLE_PATTERN)
            parser.Only_In_Error("solid", "crackle");
        Pattern_As<CracklePattern>(record).solid = 1;
        return true;
    case METRIC_TOKEN:
    {
        if (type != FACETS_PATTERN && type != CRACKLE_PATTERN)
            parser.Only_In_Error("metric", "facets or crackle");
        // A whole vector is read but its first component alone is kept: <2, 0, 0> stores 2. Facets
        // and crackle keep it in fields of different names, hence the second test of the Type.
        Vector3d v;
        parser.Parse_Vector(v);
        if (type == FACETS_PATTERN)
            Pattern_As<FacetsPattern>(record).facetsMetric = v[0];
        else
            Pattern_As<CracklePattern>(record).metric = v[0];
        return true;
    }
    case FORM_TOKEN:
        if (type != CRACKLE_PATTERN && type != PAVEMENT_PATTERN)
            parser.Only_In_Error("form", "crackle or pavement");
        // The keyword takes two shapes: a vector for crackle, and a number from 0 to 255 for
        // pavement. Check_Pavement later reduces the pavement number modulo 3 or 4, depending on
        // the sides.
        if (type == CRACKLE_PATTERN)
            parser.Parse_Vector(Pattern_As<CracklePattern>(record).form);
        else
            Pattern_As<PavementPattern>(record).form = Parse_Byte(parser, "form");
        return true;
    case COORDS_TOKEN:
        if (type != FACETS_PATTERN)
            parser.Only_In_Error("coords", "facets");
        Pattern_As<FacetsPattern>(record).facetsCoords = parser.Parse_Float();
        return true;
    case SIZE_TOKEN:
        if (type != FACETS_PATTERN)
            parser.Only_In_Error("size", "facets");
        Pattern_As<FacetsPattern>(record).facetsSize = parser.Parse_Float();
        return true;
    // For this and the next two parameters the test here is just that the number fits a byte.
    // Whether sides, tiles and pattern number suit one another is left to Check_Pavement, because
    // the tiles may be written before the sides.
    case NUMBER_OF_SIDES_TOKEN:
        if (type != PAVEMENT_PATTERN)
            parser.Only_In_Error("number_of_sides", "pavement");
        Pattern_As<PavementPattern>(record).sides = Parse_Byte(parser, "number_of_sides");
        return true;
    case NUMBER_OF_TILES_TOKEN:
        if (type != PAVEMENT_PATTERN)
            parser.Only_In_Error("number_of_tiles", "pavement");
        Pattern_As<PavementPattern>(record).tiles = Parse_Byte(parser, "number_of_tiles");
        return true;
    case PATTERN_TOKEN:
        if (type != PAVEMENT_PATTERN)
            parser.Only_In_Error("pattern", "pavement");
        Pattern_As<PavementPattern>(record).number = Parse_Byte(parser, "pattern");
        return true;
    default:
        return false;
    }
}

/// Colours and normal values: true when the current token was one.
template <typename RecordT> bool Parse_Value_Modifier(Parser& parser, RecordT& record, PatternKind kind)
{
    switch (parser.Token.Token_Id)
    {
    case QUICK_COLOR_TOKEN:
        if constexpr (std::is_same<RecordT, Pigment_Struct>::value)
        {
            // This test keeps densities out, since they reach the same branch through
            // Pigment_Struct and then fall to the error below.
            if (kind == PatternKind::Pigment)
            {
                parser.Parse_Colour_RGBFT(record.Quick_Colour);
                return true;
            }
        }
        // No break follows, so the code relies on this call not returning; otherwise control would
        // run on into the next case. The same holds for the closing error calls of the other cases
        // here and in Parse_Map_Modifier.
        parser.Only_In_Error("quick_color", "pigment");
    case BUMP_SIZE_TOKEN:
        if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
        {
            // This replaces the amount that Parse_Pattern read right after the keyword: "bumps 0.4
            // bump_size 0.7" ends with 0.7.
            record.Amount = To_Float(parser.Parse_Float());
            return true;
        }
        parser.Only_In_Error("bump_size", "normal");
    case ACCURACY_TOKEN:
        if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
        {
            record.Delta = To_Float(parser.Parse_Float());
            return true;
        }
        parser.Error("accuracy can only be used with normal patterns.");
    default:
        return false;
    }
}

/// Maps: true when the current token was one.
template <typename RecordT> bool Parse_Map_Modifier(Parser& parser, RecordT& record, PatternKind kind)
{
    // A map keyword passes up to three tests before its map is read: the record type at compile
    // time, the kind at run time where pigments and densities share a type, and the pattern's Type
    // against a set of refused ones. The new map replaces the record's former one, so the last map
    // written wins.
    const int type = record.Type;
    switch (parser.Token.Token_Id)
    {
    case COLOR_MAP_TOKEN:
        if constexpr (std::is_same<RecordT, Pigment_Struct>::value)
        {
            // There is no kind test in this case, so color_map works in a density as well as in a
            // pigment.
            if (In_Type_Set(type, kNoColourMap))
                parser.Error("Cannot use color_map with this pattern type.");
            record.Blend_Map = parser.Parse_Colour_Map_For_Pattern();
            return true;
        }
        parser.Only_In_Error("color_map", "pigment");
    case PIGMENT_MAP_TOKEN:
        if constexpr (std::is_same<RecordT, Pigment_Struct>::value)
        {
            if (kind == PatternKind::Pigment)
            {
                if (In_Type_Set(type, kNoPigmentMap))
                    parser.Not_With_Error("pigment_map", "this pigment type");
                record.Blend_Map = parser.Parse_Blend_Map_For_Pigment(PigmentBlendMapType, type);
                return true;
            }
        }
        parser.Only_In_Error("pigment_map", "pigment");
    case DENSITY_MAP_TOKEN:
        if constexpr (std::is_same<RecordT, Pigment_Struct>::value)
        {
            if (kind == PatternKind::Density)
            {
                if (In_Type_Set(type, kNoPigmentMap))
                    parser.Not_With_Error("density_map", "this density type");
                record.Blend_Map = parser.Parse_Blend_Map_For_Pigment(DensityBlendMapType, type);
                return true;
            }
        }
        parser.Only_In_Error("density_map", "density");
    case NORMAL_MAP_TOKEN:
        if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
        {
            if (In_Type_Set(type, kNoNormalMap))
                parser.Not_With_Error("normal_map", "this normal type");
            record.Blend_Map = parser.Parse_Blend_Map_For_Normal(NormalBlendMapType, type);
            return true;
        }
        parser.Only_In_Error("normal_map", "normal");
    case SLOPE_MAP_TOKEN:
        if constexpr (std::is_same<RecordT, Tnormal_Struct>::value)
        {
            // Slope maps go by the colour set, not the normal set. A Type 2 pattern is refused
            // here and a Type 10 pattern accepted, the reverse of what normal_map does.
            if (In_Type_Set(type, kNoColourMap))
                parser.Not_With_Error("slope_map", "this normal type");
            record.Blend_Map = parser.Parse_Blend_Map_For_Normal(SlopeBlendMapType, type);
            return true;
        }
        parser.Only_In_Error("slope_map", "normal");
    case TEXTURE_MAP_TOKEN:
        if constexpr (std::is_same<RecordT, Texture_Struct>::value)
        {
            if (In_Type_Set(type, kNoPigmentMap))
                parser.Not_With_Error("texture_map", "this pattern type");
            record.Blend_Map = parser.Parse_Blend_Map<TextureBlendMap>(TextureBlendMapType, type);
            return true;
        }
        parser.Only_In_Error("texture_map", "texture");
    default:
        return false;
    }
}

/// One modifier that is the current token: true when it was one.
template <typename RecordT> bool Parse_Pattern_Modifier(Parser& parser, RecordT& record, PatternKind kind)
{
    // The token is sent to the reader of its group. The labels here repeat those in the group
    // readers, so a new modifier has to be added in both places. If it is missing from either one
    // the result is false, and the loop ends at that keyword.
    switch (parser.Token.Token_Id)
    {
    case TURBULENCE_TOKEN:
    case OCTAVES_TOKEN:
    case OMEGA_TOKEN:
    case LAMBDA_TOKEN:
    case WARP_TOKEN:
        return Parse_Turbulence_Modifier(parser, record);
    case ROTATE_TOKEN:
    case SCALE_TOKEN:
    case TRANSLATE_TOKEN:
    case MATRIX_TOKEN:
    case TRANSFORM_TOKEN:
    case NO_BUMP_SCALE_TOKEN:
    case NOISE_GENERATOR_TOKEN:
        return Parse_Transformation_Modifier(parser, record);
    case FREQUENCY_TOKEN:
    case PHASE_TOKEN:
    case RAMP_WAVE_TOKEN:
    case SINE_WAVE_TOKEN:
    case TRIANGLE_WAVE_TOKEN:
    case SCALLOP_WAVE_TOKEN:
    case CUBIC_WAVE_TOKEN:
    case POLY_WAVE_TOKEN:
        return Parse_Wave_Modifier(parser, record);
    case EXPONENT_TOKEN:
    case INTERIOR_TOKEN:
    case EXTERIOR_TOKEN:
    case BRICK_SIZE_TOKEN:
    case MORTAR_TOKEN:
    case AGATE_TURB_TOKEN:
    case CONTROL0_TOKEN:
    case CONTROL1_TOKEN:
    case INTERPOLATE_TOKEN:
    case OFFSET_TOKEN:
    case SOLID_TOKEN:
    case METRIC_TOKEN:
    case FORM_TOKEN:
    case COORDS_TOKEN:
    case SIZE_TOKEN:
    case NUMBER_OF_SIDES_TOKEN:
    case NUMBER_OF_TILES_TOKEN:
    case PATTERN_TOKEN:
        return Parse_Pattern_Parameter(parser, record);
    case QUICK_COLOR_TOKEN:
    case BUMP_SIZE_TOKEN:
    case ACCURACY_TOKEN:
        return Parse_Value_Modifier(parser, record, kind);
    case COLOR_MAP_TOKEN:
    case PIGMENT_MAP_TOKEN:
    case DENSITY_MAP_TOKEN:
    case NORMAL_MAP_TOKEN:
    case SLOPE_MAP_TOKEN:
    case TEXTURE_MAP_TOKEN:
        return Parse_Map_Modifier(parser, record, kind);
    default:
        return false;
    }
}

/// The modifier loop and the closing checks.
template <typename RecordT> void Parse_Pattern_Modifiers(Parser& parser, RecordT& record, PatternKind kind)
{
    // A record copied from nothing may lack its pattern object; every
    // modifier below needs one.
    if (record.pattern == nullptr)
        record.pattern = std::make_shared<PlainPattern>();
    for (;;)
    {
        // Modifiers change the record as they are read, so a repeated setting overwrites the
        // earlier one and a pattern parameter sees the Type set before the loop began.
        parser.Read_Token();
        if (!Parse_Pattern_Modifier(parser, record, kind))
        {
            parser.Unget_Token();
            break;
        }
    }

    // The map tests wait until the loop has ended, because the map may stand after other
    // modifiers. A record that arrived with a map already set passes without a new one.
    if (record.Type == AVERAGE_PATTERN && record.Blend_Map == nullptr)
        parser.Error("Average must have map.");
    // List patterns such as checker pass this test, because their list has already been stored in
    // Blend_Map. A plain texture needs no map.
    if (kind == PatternKind::Texture && record.Type != PLAIN_PATTERN && record.Blend_Map == nullptr)
        parser.Error("Patterned texture must have texture_map.");
    if (record.Type == PAVEMENT_PATTERN)
        Check_Pavement(parser, Pattern_As<PavementPattern>(record));
    if (record.Type == TILING_PATTERN)
    {
        // A number written after the keyword has already been tested by its reader. This test
        // covers a record that came in with the tiling Type already set.
        const std::uint8_t number = Pattern_As<TilingPattern>(record).tilingType;
        if (number < 1 || number > 27)
            parser.Error("Tiling number must be between 1 and 27.");
    }
}

/// The pattern keyword of a pattern function that is the current token:
/// true when it was one. The list patterns take no list here, and the
/// patterns that make no value on their own (or need a hit) are not known.
bool Parse_Function_Pattern_Keyword(Parser& parser, Pigment_Struct& record)
{
    // The refused keywords have to be named here because the default branch goes to the full
    // table, which knows them. After false the token is given back, and the modifier loop, which
    // does not know it either, stops at it.
    switch (parser.Token.Token_Id)
    {
    case AOI_TOKEN:
    case AVERAGE_TOKEN:
    case BUMP_MAP_TOKEN:
    case FACETS_TOKEN:
    case IMAGE_MAP_TOKEN:
    case PAVEMENT_TOKEN:
    case SLOPE_TOKEN:
    case SQUARE_TOKEN:
    case TILING_TOKEN:
    case TRIANGULAR_TOKEN:
    case UV_MAPPING_TOKEN:
        return false;
    // The table's readers for brick, checker, cubic and hexagon would go on to read a list of
    // entries, so these patterns are built here without one. Unlike the table's reader, this one
    // gives brick a new object even if the record was brick before.
    case BRICK_TOKEN:
        New_Pattern<BrickPattern>(record, BRICK_PATTERN);
        return true;
    case CHECKER_TOKEN:
        New_Pattern<CheckerPattern>(record, DISCRETE_PATTERN);
        return true;
    case CUBIC_TOKEN:
        New_Pattern<CubicPattern>(record, DISCRETE_PATTERN);
        return true;
    case HEXAGON_TOKEN:
        New_Pattern<HexagonPattern>(record, DISCRETE_PATTERN);
        return true;
    case OBJECT_TOKEN:
        Parse_Object_Pattern(parser, record, false);
        return true;
    default:
        // The readers that test the kind, such as those of bump_map, facets and image_map, are
        // refused above, so the Function kind does not reach their checks.
        return Parse_Pattern_Keyword(parser, record, PatternKind::Function);
    }
}

/// "interior" or "exterior" of a fractal in a pattern function: both types
/// are limited to 0 to 6.
void Parse_Function_Fractal_Type(Parser& parser, Pigment_Struct& record, bool exterior)
{
    const char* keyword = exterior ? "exterior" : "interior";
    // Pavement is left out here, unlike in Parse_Pattern_Parameter, because a pattern function
    // cannot choose a pavement pattern.
    if (!Is_Fractal_Type(record.Type))
        parser.Only_In_Error(keyword, "mandel, julia or magnet");
    FractalPattern& fractal = Pattern_As<FractalPattern>(record);
    // Checked as read, before it is narrowed to the 8-bit field.
    const std::int32_t type = To_Int(parser.Parse_Float());
    // An exterior type of 7 or 8 is valid in an ordinary pattern but is refused here. The plain
    // Error calls rely on not returning, so the second one is reached for the interior alone.
    if (type < 0 || type > 6)
    {
        if (exterior)
            parser.Error("Invalid fractal pattern exterior type. Valid types are 0 to 6.");
        parser.Error("Invalid fractal pattern interior type. Valid types are 0 to 6.");
    }
    parser.Parse_Optional_Comma();
    // Both numbers are read before either is stored, so if the factor fails to parse, the fractal
    // keeps its former type and factor.
    const double factor = parser.Parse_Float();
    if (exterior)
    {
        fractal.exteriorType = static_cast<std::uint8_t>(type);
        fractal.exteriorFactor = factor;
    }
    else
    {
        fractal.interiorType = static_cast<std::uint8_t>(type);
        fractal.interiorFactor = factor;
    }
}

/// One modifier of a pattern function that is the current token: true when
/// it was one. Colours, maps, normal settings and the pavement parameters
/// end the pattern (the caller's closing brace then reports them).
bool Parse_Function_Pattern_Modifier(Parser& parser, Pigment_Struct& record)
{
    // Parse_Pattern_Modifier knows these tokens and would act on them or raise its own error, so
    // they have to be caught before the default branch passes the rest on.
    switch (parser.Token.Token_Id)
    {
    case QUICK_COLOR_TOKEN:
    case BUMP_SIZE_TOKEN:
    case ACCURACY_TOKEN:
    case COLOR_MAP_TOKEN:
    case PIGMENT_MAP_TOKEN:
    case DENSITY_MAP_TOKEN:
    case NORMAL_MAP_TOKEN:
    case SLOPE_MAP_TOKEN:
    case TEXTURE_MAP_TOKEN:
    case PATTERN_TOKEN:
    case NUMBER_OF_SIDES_TOKEN:
    case NUMBER_OF_TILES_TOKEN:
        return false;
    // Exterior, interior and form are handled here because the rules differ from those of ordinary
    // patterns: the exterior limit is lower and pavement is not accepted. The other parameters,
    // such as brick_size, go through the general reader.
    case EXTERIOR_TOKEN:
        Parse_Function_Fractal_Type(parser, record, true);
        return true;
    case INTERIOR_TOKEN:
        Parse_Function_Fractal_Type(parser, record, false);
        return true;
    case FORM_TOKEN:
        if (record.Type != CRACKLE_PATTERN)
            parser.Only_In_Error("form", "crackle");
        parser.Parse_Vector(Pattern_As<CracklePattern>(record).form);
        return true;
    default:
        return Parse_Pattern_Modifier(parser, record, PatternKind::Function);
    }
}

} // namespace

// Reads the body of a pigment or a density, told apart by blendType. The first token leads to a
// colour, a pattern keyword or neither. In the last case the record keeps the Type and pattern it
// came with, so a copied pigment can be changed by modifiers alone. The modifier loop and closing
// checks follow on each path.
void Parser::Parse_Pattern(Pigment_Struct* pigment, int blendType)
{
    const PatternKind kind = blendType == DensityBlendMapType ? PatternKind::Density : PatternKind::Pigment;
    Read_Token();
    if (Is_Pattern_Colour(Token.Token_Id))
    {
        // The token may already be part of the colour itself, such as an identifier, so
        // Parse_Colour_RGBFT has to read it again.
        Unget_Token();
        pigment->Type = PLAIN_PATTERN;
        // A plain pattern of its own that nothing changed is what a new one
        // would be: it stays.
        const BasicPattern* held = pigment->pattern.get();
        // The object is kept if this record is its sole owner, its class is exactly PlainPattern,
        // and it has neither warps nor a noise generator. A shared object has to be replaced,
        // because modifiers that follow would otherwise change the other owner's pattern too. The
        // null test comes first, as the later ones dereference the pointer.
        if (held == nullptr || pigment->pattern.use_count() != 1 || typeid(*held) != typeid(PlainPattern) ||
            !held->warps.empty() || held->noiseGenerator != 0)
            pigment->pattern = std::make_shared<PlainPattern>();
        Parse_Colour_RGBFT(pigment->Colour);
    }
    else if (!Parse_Pattern_Keyword(*this, *pigment, kind))
        Unget_Token();
    Parse_Pattern_Modifiers(*this, *pigment, kind);
}

// Reads the body of a normal, which differs from a pigment in two ways: a colour is refused, and
// an optional amount may follow the pattern keyword or stand in its place.
void Parser::Parse_Pattern(Tnormal_Struct* normal)
{
    Read_Token();
    if (Is_Pattern_Colour(Token.Token_Id))
        Only_In_Error("color", "pigment or density");
    if (!Parse_Pattern_Keyword(*this, *normal, PatternKind::Normal))
        Unget_Token();
    // The amount: "bumps" 0.4, "bumps", 0.4, or a float that opens the body.
    Parse_Optional_Comma();
    // The present amount is the default, so "bumps" alone leaves it unchanged while "bumps 0.4"
    // sets 0.4. It is read before the modifier loop, where bump_size can still replace it.
    normal->Amount = To_Float(Parse_Optional_Float(normal->Amount));
    Parse_Pattern_Modifiers(*this, *normal, PatternKind::Normal);
}

// Reads the body of a texture. Colours are refused, and no number is read after the keyword as it
// is for normals. The closing checks demand a map unless the Type is plain, so a texture that
// names a pattern needs a list or a texture_map.
void Parser::Parse_Pattern(Texture_Struct* texture)
{
    Read_Token();
    if (Is_Pattern_Colour(Token.Token_Id))
        Only_In_Error("color", "pigment or density");
    if (!Parse_Pattern_Keyword(*this, *texture, PatternKind::Texture))
        Unget_Token();
    Parse_Pattern_Modifiers(*this, *texture, PatternKind::Texture);
}

// Reads the reduced pattern of a function through its own keyword and modifier readers, which
// filter what the general ones accept. The result is left in an ordinary pigment record: its Type
// and its pattern object.
void Parser::Parse_Pattern_Function(Pigment_Struct* pigment)
{
    Read_Token();
    if (!Parse_Function_Pattern_Keyword(*this, *pigment))
        Unget_Token();
    // The modifier readers dereference the pattern object without a test, so one has to exist
    // before the loop. A body that opens with a modifier or a refused keyword can arrive here
    // without one.
    if (pigment->pattern == nullptr)
        pigment->pattern = std::make_shared<PlainPattern>();
    // No closing checks: nothing that needs one can be built here.
    for (;;)
    {
        Read_Token();
        // The first token that is not accepted is given back and ends the pattern, so the caller
        // meets it where it expects the end of the body.
        if (!Parse_Function_Pattern_Modifier(*this, *pigment))
        {
            Unget_Token();
            break;
        }
    }
}

} // namespace qel
