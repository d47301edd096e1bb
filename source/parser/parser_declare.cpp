// Declarations of the scene language: #declare and #local with their tuple
// forms and marks, the reading of any value that can be assigned (also used
// for macro arguments and array elements), and arrays with initialisers.
//
//   #declare [deprecated [once] [text]] [optional] target = value [;]
//   #declare (t1, t2 ...) = (v1, v2 ...);   a value per target
//   #declare <t1, t2 ...> = vector;         a component per target (up to 5)
//   #declare {t1, t2 ...} = array;          an element per target
//   array [n1][n2]... [optional] { element, ... }   up to five dimensions
//
// #declare assigns at the global level (or to the identifier wherever it is
// found), #local in the innermost level. A float, vector or colour value
// needs its ";" from language version 3.5 on.
//
// The kind of every target is looked at again when its value is stored:
// reading a value can run macros and directives that redefine the target,
// and the old value must go by the kind it has then.
#include "parser/parser.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/safemath.h"
#include "core/material/blendmap.h"
#include "core/material/interior.h"
#include "core/material/media.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/spline.h"
#include "core/math/transform.h"
#include "core/render/atmosphere.h"

namespace qel
{

using qel_base::TransColour;

namespace
{

/// A level limit that every identifier's level is within.
constexpr int kAnyLevel = Parser::kMaxTableLevels;

/// A scene value narrowed to a single-precision channel; values beyond the
/// float range become the largest float of their sign.
inline float To_Channel(double value)
{
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : (value < -limit ? -limit : value));
}

/// Tokens that start a numeric value.
bool Starts_Numeric_RValue(int tokenId)
{
    return Token_Starts(tokenId, kStartsNumericRValue);
}

/// Statements whose values a declaration can hold but whose readers are not
/// part of this parser yet.
bool Is_Statement_RValue(int tokenId)
{
    switch (tokenId)
    {
    case CAMERA_TOKEN:
    case FOG_TOKEN:
    case TRANSFORM_TOKEN:
    case RAINBOW_TOKEN:
    case SKY_SPHERE_TOKEN:
    case MEDIA_TOKEN:
    case DENSITY_TOKEN:
    case INTERIOR_TOKEN:
    case MATERIAL_TOKEN:
        return true;
    default:
        return false;
    }
}

/// One reference on a symbol entry, given up when the holder goes (so that
/// an entry that was removed meanwhile is freed then).
class EntryHold
{
public:
    EntryHold(Parser& parser, SymbolEntry* entry) : mParser(parser), mEntry(entry)
    {
        if (mEntry != nullptr)
            mParser.Acquire_Entry(mEntry);
    }
    ~EntryHold()
    {
        if (mEntry == nullptr)
            return;
        try
        {
            mParser.Release_Entry_Data(true, mEntry);
        }
        catch (...)
        {
            // Only a broken count can fail here; the parse ends anyway.
        }
    }
    EntryHold(const EntryHold&) = delete;
    EntryHold& operator=(const EntryHold&) = delete;

private:
    Parser& mParser;
    SymbolEntry* mEntry;
};

} // namespace

/// One target of a declaration.
struct DeclareTarget
{
    std::int32_t* kindField;
    void** valueField;
    SymbolEntry* entry; ///< null for an array element
    bool optional;
    bool isElement;
};

/// The entries a declaration holds: its placeholders, one reference on each
/// named target and one pin on the array of each element target, all given
/// up when the declaration ends. Reading the values can run macros that
/// remove or redefine a target; what is held keeps its fields alive until
/// the value has been stored (into an orphan, which then goes).
class TargetEntries
{
public:
    explicit TargetEntries(Parser& parser) : mParser(parser) {}
    ~TargetEntries()
    {
        for (Parser::ArrayRecord* array : mPinned)
        {
            try
            {
                mParser.Unpin_Array(array);
            }
            catch (...)
            {
            }
        }
        for (SymbolEntry* entry : mHeld)
        {
            try
            {
                mParser.Release_Entry_Data(true, entry);
            }
            catch (...)
            {
            }
        }
    }
    TargetEntries(const TargetEntries&) = delete;
    TargetEntries& operator=(const TargetEntries&) = delete;

    /// Takes over the one reference of an entry made for the declaration.
    void Own(SymbolEntry* entry) { mHeld.push_back(entry); }
    /// One more reference on an entry of a symbol table.
    void Hold(SymbolEntry* entry)
    {
        mHeld.reserve(mHeld.size() + 1);
        mParser.Acquire_Entry(entry);
        mHeld.push_back(entry);
    }
    /// One pin on the array that holds an element target.
    void Pin(Parser::ArrayRecord* array)
    {
        mPinned.reserve(mPinned.size() + 1);
        mPinned.push_back(Parser::Pin_Array(array));
    }

private:
    Parser& mParser;
    std::vector<SymbolEntry*> mHeld;
    std::vector<Parser::ArrayRecord*> mPinned;
};

namespace
{

/// A parameter reference to the kind and value fields of an identifier or
/// array element that keeps them alive: one reference on the symbol's entry
/// (found by name at its level), or one pin on the element's array.
Parser::ParameterReference* New_Parameter_Reference(Parser& parser, std::int32_t* kindField, void** valueField,
                                                    int level, const char* name, Parser::ArrayRecord* elementArray)
{
    std::unique_ptr<Parser::ParameterReference> reference(
        new Parser::ParameterReference{kindField, valueField, level});
    if (elementArray != nullptr)
        reference->Held_Array = Parser::Pin_Array(elementArray);
    else if (SymbolEntry* entry = parser.Find_Symbol(level, name))
        reference->Held_Entry = parser.Acquire_Entry(entry);
    return reference.release();
}

} // namespace

// --------------------------------------------------------------------------
// Storing values

void Parser::Store_Declared_Value(std::int32_t* kindField, void** valueField, int newKind, void* newValue,
                                  bool mayChangeKind)
{
    const int oldKind = *kindField;
    *kindField = newKind;
    try
    {
        Check_Redefinition(oldKind, kindField, *valueField, mayChangeKind);
    }
    catch (...)
    {
        Destroy_Identifier_Data(newValue, newKind);
        throw;
    }
    *valueField = newValue;
}

void Parser::Check_Declaration_Semicolon()
{
    Read_Token();
    if (Token.Token_Id == SEMI_COLON_TOKEN)
        return;
    Unget_Token();
    if (Effective_Version() >= 350)
        Error("All #declares of float, vector, and color require semi-colon ';' at end if the\n"
              "language version is set to 3.5 or higher.\n"
              "Either add the semi-colon or set the language version to 3.1 or lower.");
    if (Effective_Version() >= 310)
        Possible_Error("All #version and #declares of float, vector, and color require semi-colon ';' at end.");
}

// --------------------------------------------------------------------------
// Values

void Parser::Parse_Expression_RValue(std::int32_t* kindField, void** valueField, bool byReference,
                                     bool checkSemicolon, bool mayChangeKind, int levelLimit)
{
    // The current token starts the expression. A callable identifier, or by
    // reference any numeric identifier, may turn out to be the whole value.
    const int tokenId = Token.Token_Id;
    const int exactId = Token.Function_Id;
    const bool callable = tokenId == FUNCTION_IDENTIFIER_TOKEN || tokenId == VECTOR_FUNCTION_IDENTIFIER_TOKEN ||
                          tokenId == SPLINE_IDENTIFIER_TOKEN;
    const bool numericIdentifier = (tokenId == FLOAT_FUNCTION_TOKEN && exactId == FLOAT_IDENTIFIER_TOKEN) ||
                                   (tokenId == VECTOR_FUNCTION_TOKEN && exactId == VECTOR_IDENTIFIER_TOKEN) ||
                                   tokenId == UV_VECTOR_IDENTIFIER_TOKEN || tokenId == VECTOR_4D_IDENTIFIER_TOKEN ||
                                   tokenId == COLOUR_IDENTIFIER_TOKEN;
    const bool mayBeAlone = callable || (byReference && numericIdentifier);
    std::int32_t* const identifierKind = mayBeAlone ? Token.NumberPtr : nullptr;
    void** const identifierValue = mayBeAlone ? Token.DataPtr : nullptr;
    const int identifierLevel = Token.Table_Index;
    const std::int64_t tokensBefore = Token_Count;
    const std::string identifierName = mayBeAlone && byReference ? Token.Token_String : "";
    ArrayRecord* const elementArray = mayBeAlone && Token.is_array_elem ? Token.Element_Array : nullptr;

    // The identifier's symbol stays while the expression is evaluated.
    SymbolEntry* held = nullptr;
    if (callable || tokenId == UV_VECTOR_IDENTIFIER_TOKEN || tokenId == VECTOR_4D_IDENTIFIER_TOKEN ||
        tokenId == COLOUR_IDENTIFIER_TOKEN)
        held = Token.is_array_elem ? nullptr : Find_Symbol(identifierLevel, Token.Token_String);
    EntryHold hold(*this, held);

    Unget_Token();
    Ok_To_Declare = false;
    EXPRESS values;
    bool bareSeen = false;
    const int terms = Parse_Expression(values, true, &bareSeen);
    // Alone: nothing was read after the identifier but the token that ended
    // the expression (none at the end of the input).
    const bool alone = mayBeAlone && Token_Count - tokensBefore <= 1 && identifierKind != nullptr;

    if (alone && identifierLevel <= levelLimit)
    {
        if (byReference && tokenId != FUNCTION_IDENTIFIER_TOKEN && tokenId != VECTOR_FUNCTION_IDENTIFIER_TOKEN)
            Store_Declared_Value(kindField, valueField, PARAMETER_IDENTIFIER_TOKEN,
                                 New_Parameter_Reference(*this, identifierKind, identifierValue, identifierLevel,
                                                         identifierName.c_str(), elementArray),
                                 mayChangeKind);
        else
        {
            const int kind = *identifierKind;
            Store_Declared_Value(kindField, valueField, kind, Copy_Identifier_Data(*identifierValue, kind),
                                 mayChangeKind);
        }
    }
    else
    {
        if (bareSeen)
            Error("Identifier expected, incomplete function call or spline call found instead.");
        switch (terms)
        {
        case 1:
            Store_Declared_Value(kindField, valueField, FLOAT_IDENTIFIER_TOKEN, new double(values[0]), mayChangeKind);
            break;
        case 2:
            Store_Declared_Value(kindField, valueField, UV_VECTOR_IDENTIFIER_TOKEN, new Vector2d(values[0], values[1]),
                                 mayChangeKind);
            break;
        case 3:
            Store_Declared_Value(kindField, valueField, VECTOR_IDENTIFIER_TOKEN,
                                 new Vector3d(values[0], values[1], values[2]), mayChangeKind);
            break;
        case 4:
            Store_Declared_Value(kindField, valueField, VECTOR_4D_IDENTIFIER_TOKEN,
                                 new double[4]{values[0], values[1], values[2], values[3]}, mayChangeKind);
            break;
        default:
            Store_Declared_Value(kindField, valueField, COLOUR_IDENTIFIER_TOKEN,
                                 new TransColour(To_Channel(values[0]), To_Channel(values[1]), To_Channel(values[2]),
                                                 To_Channel(values[3]), To_Channel(values[4])),
                                 mayChangeKind);
            break;
        }
    }

    if (checkSemicolon)
        Check_Declaration_Semicolon();
}

/// A colour, pigment, density, normal, slope or texture map: true when the current token starts one.
bool Parser::Parse_Map_RValue(int tokenId, std::int32_t* kindField, void** valueField, bool mayChangeKind)
{
    switch (tokenId)
    {
    case COLOR_MAP_TOKEN:
    {
        std::unique_ptr<ColourBlendMapPtr> map(new ColourBlendMapPtr(Parse_Colour_Map()));
        Store_Declared_Value(kindField, valueField, COLOUR_MAP_IDENTIFIER_TOKEN, map.release(), mayChangeKind);
        return true;
    }
    case PIGMENT_MAP_TOKEN:
    case DENSITY_MAP_TOKEN:
    {
        const bool density = tokenId == DENSITY_MAP_TOKEN;
        std::unique_ptr<PigmentBlendMapPtr> map(new PigmentBlendMapPtr(
            Parse_Blend_Map<PigmentBlendMap>(density ? DensityBlendMapType : PigmentBlendMapType, NO_PATTERN)));
        Store_Declared_Value(kindField, valueField,
                             density ? DENSITY_MAP_IDENTIFIER_TOKEN : PIGMENT_MAP_IDENTIFIER_TOKEN, map.release(),
                             mayChangeKind);
        return true;
    }
    case NORMAL_MAP_TOKEN:
    {
        std::unique_ptr<NormalBlendMapPtr> map(
            new NormalBlendMapPtr(Parse_Blend_Map<NormalBlendMap>(NormalBlendMapType, NO_PATTERN)));
        Store_Declared_Value(kindField, valueField, NORMAL_MAP_IDENTIFIER_TOKEN, map.release(), mayChangeKind);
        return true;
    }
    case SLOPE_MAP_TOKEN:
    {
        std::unique_ptr<SlopeBlendMapPtr> map(
            new SlopeBlendMapPtr(Parse_Blend_Map<SlopeBlendMap>(SlopeBlendMapType, NO_PATTERN)));
        Store_Declared_Value(kindField, valueField, SLOPE_MAP_IDENTIFIER_TOKEN, map.release(), mayChangeKind);
        return true;
    }
    case TEXTURE_MAP_TOKEN:
    {
        std::unique_ptr<TextureBlendMapPtr> map(
            new TextureBlendMapPtr(Parse_Blend_Map<TextureBlendMap>(TextureBlendMapType, NO_PATTERN)));
        Store_Declared_Value(kindField, valueField, TEXTURE_MAP_IDENTIFIER_TOKEN, map.release(), mayChangeKind);
        return true;
    }
    default:
        return false;
    }
}

/// A pigment, normal, finish, texture, density, interior or material: true when the current token
/// starts one.
bool Parser::Parse_Material_RValue(int tokenId, std::int32_t* kindField, void** valueField, bool mayChangeKind,
                                   bool savedOkToDeclare)
{
    switch (tokenId)
    {
    case PIGMENT_TOKEN:
    {
        // A copy of the default texture's pigment completed by the body.
        Parse_Begin();
        Pigment_Struct* pigment = Copy_Pigment(Default_Texture != nullptr ? Default_Texture->Pigment : nullptr);
        try
        {
            Parse_Pigment(&pigment);
            Parse_End();
        }
        catch (...)
        {
            Destroy_Pigment(pigment);
            throw;
        }
        Store_Declared_Value(kindField, valueField, PIGMENT_IDENTIFIER_TOKEN, pigment, mayChangeKind);
        return true;
    }
    case NORMAL_TOKEN:
    {
        // A copy of the default texture's normal (none when it has
        // none) completed by the body.
        Parse_Begin();
        Tnormal_Struct* normal = Copy_Tnormal(Default_Texture != nullptr ? Default_Texture->Tnormal : nullptr);
        try
        {
            Parse_Tnormal(&normal);
            Parse_End();
        }
        catch (...)
        {
            Destroy_Tnormal(normal);
            throw;
        }
        Store_Declared_Value(kindField, valueField, NORMAL_IDENTIFIER_TOKEN, normal, mayChangeKind);
        return true;
    }
    case FINISH_TOKEN:
    {
        // A copy of the default texture's finish completed by the body.
        Finish_Struct* raw = Copy_Finish(Default_Texture != nullptr ? Default_Texture->Finish : nullptr);
        try
        {
            Parse_Finish(&raw);
        }
        catch (...)
        {
            delete raw;
            throw;
        }
        Store_Declared_Value(kindField, valueField, FINISH_IDENTIFIER_TOKEN, raw, mayChangeKind);
        return true;
    }
    case TEXTURE_TOKEN:
    {
        // One texture block, and the blocks that directly follow layered
        // on top of it.
        Parse_Begin();
        TextureListPtr texture = Parse_Texture();
        Parse_End();
        Ok_To_Declare = false;
        for (;;)
        {
            Read_Token();
            if (Token.Token_Id != TEXTURE_TOKEN)
            {
                Unget_Token();
                break;
            }
            Parse_Begin();
            TextureListPtr layer = Parse_Texture();
            Parse_End();
            Layer_Textures(texture, std::move(layer));
        }
        Ok_To_Declare = savedOkToDeclare;
        // The symbol's value takes the list's reference over.
        Store_Declared_Value(kindField, valueField, TEXTURE_IDENTIFIER_TOKEN, texture.release(), mayChangeKind);
        return true;
    }
    case DENSITY_TOKEN:
    {
        Parse_Begin();
        Pigment_Struct* raw = nullptr;
        try
        {
            Parse_Density(&raw);
            Parse_End();
        }
        catch (...)
        {
            Destroy_Pigment(raw);
            throw;
        }
        Store_Declared_Value(kindField, valueField, DENSITY_IDENTIFIER_TOKEN, raw, mayChangeKind);
        return true;
    }
    case INTERIOR_TOKEN:
    {
        std::shared_ptr<Interior> interior;
        Parse_Interior(interior);
        std::unique_ptr<std::shared_ptr<Interior>> held(new std::shared_ptr<Interior>(std::move(interior)));
        Store_Declared_Value(kindField, valueField, INTERIOR_IDENTIFIER_TOKEN, held.release(), mayChangeKind);
        return true;
    }
    case MATERIAL_TOKEN:
    {
        struct MaterialDeleter
        {
            void operator()(Material_Struct* material) const { Destroy_Material(material); }
        };
        std::unique_ptr<Material_Struct, MaterialDeleter> material(Create_Material());
        Parse_Material(material.get());
        Store_Declared_Value(kindField, valueField, MATERIAL_IDENTIFIER_TOKEN, material.release(), mayChangeKind);
        return true;
    }
    default:
        return false;
    }
}

/// A fog, rainbow, sky sphere or media: true when the current token starts one.
bool Parser::Parse_Atmosphere_RValue(int tokenId, std::int32_t* kindField, void** valueField, bool mayChangeKind)
{
    switch (tokenId)
    {
    case FOG_TOKEN:
    {
        std::unique_ptr<Fog_Layer> fog(Parse_Fog());
        Store_Declared_Value(kindField, valueField, FOG_IDENTIFIER_TOKEN, fog.release(), mayChangeKind);
        return true;
    }
    case RAINBOW_TOKEN:
    {
        std::unique_ptr<Rainbow_Data> rainbow(Parse_Rainbow());
        Store_Declared_Value(kindField, valueField, RAINBOW_IDENTIFIER_TOKEN, rainbow.release(), mayChangeKind);
        return true;
    }
    case SKY_SPHERE_TOKEN:
    {
        std::unique_ptr<Sky_Sphere_Data> sky(Parse_Skysphere());
        Store_Declared_Value(kindField, valueField, SKY_SPHERE_IDENTIFIER_TOKEN, sky.release(), mayChangeKind);
        return true;
    }
    case MEDIA_TOKEN:
    {
        // The media statement appends what it reads; the first one is kept.
        std::vector<Media> read;
        Parse_Media(read);
        if (read.empty())
            Error("Media expected.");
        std::unique_ptr<Media> media(new Media(read.front()));
        Store_Declared_Value(kindField, valueField, MEDIA_IDENTIFIER_TOKEN, media.release(), mayChangeKind);
        return true;
    }
    default:
        return false;
    }
}

bool Parser::Parse_RValue(int oldKind, std::int32_t* kindField, void** valueField, SymbolEntry* entry,
                          bool byReference, bool checkSemicolon, bool isLocal, bool mayChangeKind,
                          bool mayBeUndeclared, int levelLimit)
{
    // `oldKind` is what the target held when the caller chose it; the value
    // is stored against the kind it holds then (Store_Declared_Value).
    (void)oldKind;

    const bool savedOkToDeclare = Ok_To_Declare;
    // Read as the caller left the directives, so that a macro can supply
    // the value.
    Read_Token();
    const int tokenId = Token.Token_Id;

    if ((tokenId == COLOUR_IDENTIFIER_TOKEN && Effective_Version() < 350) || tokenId == COLOR_KEYWORD_TOKEN ||
        tokenId == COLOR_TOKEN)
    {
        Unget_Token();
        Ok_To_Declare = false;
        // Read before it is stored: the colour may use the target's old value.
        std::unique_ptr<TransColour> colour(new TransColour());
        Parse_Colour(*colour, true);
        Store_Declared_Value(kindField, valueField, COLOUR_IDENTIFIER_TOKEN, colour.release(), mayChangeKind);
        if (checkSemicolon)
            Check_Declaration_Semicolon();
    }
    else if (Starts_Numeric_RValue(tokenId) || tokenId == COLOUR_IDENTIFIER_TOKEN)
        Parse_Expression_RValue(kindField, valueField, byReference, checkSemicolon, mayChangeKind, levelLimit);
    else if (Kind_Has(tokenId, kKindWholeValue))
    {
        if (byReference && Token.Table_Index <= levelLimit)
            Store_Declared_Value(kindField, valueField, PARAMETER_IDENTIFIER_TOKEN,
                                 New_Parameter_Reference(*this, Token.NumberPtr, Token.DataPtr, Token.Table_Index,
                                                         Token.Token_String,
                                                         Token.is_array_elem ? Token.Element_Array : nullptr),
                                 mayChangeKind);
        else
        {
            const int kind = *Token.NumberPtr;
            Store_Declared_Value(kindField, valueField, kind, Copy_Identifier_Data(*Token.DataPtr, kind),
                                 mayChangeKind);
        }
    }
    else
    {
        switch (tokenId)
        {
        case STRING_LITERAL_TOKEN:
        case DATETIME_TOKEN:
        case STR_TOKEN:
        case VSTR_TOKEN:
        case CONCAT_TOKEN:
        case CHR_TOKEN:
        case SUBSTR_TOKEN:
        case STRUPR_TOKEN:
        case STRLWR_TOKEN:
        {
            Unget_Token();
            std::unique_ptr<qel_base::UCS2[]> text = Parse_String(false, true);
            Store_Declared_Value(kindField, valueField, STRING_IDENTIFIER_TOKEN, text.release(), mayChangeKind);
            break;
        }
        case ARRAY_TOKEN:
        {
            ArrayRecord* array = Parse_Array_Declaration();
            Store_Declared_Value(kindField, valueField, ARRAY_IDENTIFIER_TOKEN, array, mayChangeKind);
            break;
        }
        case SPLINE_TOKEN:
        {
            Experimental_Flags |= 16;
            Parse_Begin();
            SharedSpline* spline = new SharedSpline(Parse_Spline());
            Store_Declared_Value(kindField, valueField, SPLINE_IDENTIFIER_TOKEN, spline, mayChangeKind);
            Parse_End();
            break;
        }
        case FUNCTION_TOKEN:
        {
            // A declared function never replaces an identifier of another
            // kind.
            std::int32_t kind = FUNCTION_IDENTIFIER_TOKEN;
            const char* name = entry != nullptr && entry->Token_Name[0] != '\0' ? entry->Token_Name : nullptr;
            FunctionHandle* function = Parse_Function_Declaration(kind, name, isLocal);
            Store_Declared_Value(kindField, valueField, kind, function, false);
            break;
        }
        case UNDECLARED_IDENTIFIER_TOKEN:
            Unget_Token();
            if (!mayBeUndeclared)
                Error("Cannot assign uninitialized identifier.");
            Ok_To_Declare = savedOkToDeclare;
            return false;
        case CAMERA_TOKEN:
        {
            // A declared camera starts from the default camera.
            std::unique_ptr<Camera> camera(new Camera(Default_Camera));
            Parse_Camera(*camera);
            Store_Declared_Value(kindField, valueField, CAMERA_IDENTIFIER_TOKEN, camera.release(), mayChangeKind);
            break;
        }
        case TRANSFORM_TOKEN:
        {
            std::unique_ptr<Transform, void (*)(Transform*)> transform(Parse_Transform(), &DeleteTransform);
            Store_Declared_Value(kindField, valueField, TRANSFORM_IDENTIFIER_TOKEN, transform.release(),
                                 mayChangeKind);
            break;
        }
        default:
        {
            if (Parse_Map_RValue(tokenId, kindField, valueField, mayChangeKind) ||
                Parse_Material_RValue(tokenId, kindField, valueField, mayChangeKind, savedOkToDeclare) ||
                Parse_Atmosphere_RValue(tokenId, kindField, valueField, mayChangeKind))
                break;
            if (Is_Statement_RValue(tokenId))
                Error("The %s statement is not supported yet.", Token_Text(tokenId));
            // Anything else is tried as an object statement.
            Unget_Token();
            ObjectBase* object = Parse_Object();
            if (object == nullptr)
            {
                Ok_To_Declare = savedOkToDeclare;
                return false;
            }
            Store_Declared_Value(kindField, valueField, OBJECT_IDENTIFIER_TOKEN, object, mayChangeKind);
            break;
        }
        }
    }

    Ok_To_Declare = savedOkToDeclare;
    return true;
}

// --------------------------------------------------------------------------
// #declare and #local

void Parser::Parse_Declare(bool isLocal, bool afterHash)
{
    Ok_To_Declare = false;
    if (!afterHash && Effective_Version() >= 350)
        Possible_Error("'declare' should be changed to '#declare'.\n"
                       "Future versions may not support 'declare' and may require '#declare'.");
    const int targetLevel = isLocal ? Table_Level : 1;
    Allow_Uninit_Elements = true;

    Read_Token();
    int closer = 0;
    switch (Token.Token_Id)
    {
    case LEFT_PAREN_TOKEN:
        closer = RIGHT_PAREN_TOKEN;
        break;
    case LEFT_ANGLE_TOKEN:
        closer = RIGHT_ANGLE_TOKEN;
        break;
    case LEFT_CURLY_TOKEN:
        closer = RIGHT_CURLY_TOKEN;
        break;
    default:
        Unget_Token();
        break;
    }
    const bool tuple = closer != 0;

    TargetEntries entries(*this);
    std::vector<DeclareTarget> targets;
    for (;;)
    {
        targets.push_back(Parse_Declare_Target(entries, targetLevel, isLocal, tuple));

        if (!tuple || (closer == RIGHT_ANGLE_TOKEN && targets.size() == 5))
            break;
        Read_Token();
        if (Token.Token_Id != COMMA_TOKEN)
        {
            Unget_Token();
            break;
        }
    }

    if (tuple)
        Get_Expected_Token(closer);
    Allow_Uninit_Elements = false;
    Get_Expected_Token(EQUALS_TOKEN);
    Ok_To_Declare = true;

    if (closer == RIGHT_ANGLE_TOKEN)
        Parse_Declare_Vector_Values(targets);
    else if (closer == RIGHT_CURLY_TOKEN)
        Parse_Declare_Array_Values(targets, isLocal);
    else
        Parse_Declare_Values(targets, isLocal, tuple);

    if (afterHash)
    {
        // One ";" after the statement is part of it.
        Ok_To_Declare = false;
        Read_Token();
        if (Token.Token_Id != SEMI_COLON_TOKEN)
            Unget_Token();
        Ok_To_Declare = true;
    }
}

DeclareTarget Parser::Parse_Declare_Target(TargetEntries& entries, int targetLevel, bool isLocal, bool tuple)
{
    // Marks before the target.
    bool optional = false;
    bool deprecated = false;
    bool once = false;
    std::string message;
    bool hasMessage = false;
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == OPTIONAL_TOKEN)
        {
            optional = true;
            continue;
        }
        if (Token.Token_Id != DEPRECATED_TOKEN)
            break;
        deprecated = true;
        Read_Token();
        if (Token.Token_Id == ONCE_TOKEN)
            once = true;
        else
            Unget_Token();
        std::unique_ptr<qel_base::UCS2[]> text = Parse_String(false, false);
        if (text != nullptr)
        {
            message = UCS2_To_String(text.get());
            hasMessage = true;
        }
    }

    DeclareTarget target = {nullptr, nullptr, nullptr, optional, false};
    const int tokenId = Token.Token_Id;
    bool existing = false;
    switch (tokenId)
    {
    case UNDECLARED_IDENTIFIER_TOKEN:
    {
        SymbolEntry* created = Add_Symbol(targetLevel, Token.Token_String, UNDECLARED_IDENTIFIER_TOKEN);
        if (deprecated)
        {
            created->deprecated = 1;
            created->deprecatedOnce = once ? 1 : 0;
            if (!hasMessage)
            {
                char text[256];
                std::snprintf(text, sizeof(text), "Identifier '%.128s' was declared deprecated.",
                              created->Token_Name);
                message = text;
            }
            created->Deprecation_Message = new char[message.size() + 1];
            std::memcpy(created->Deprecation_Message, message.c_str(), message.size() + 1);
        }
        entries.Hold(created);
        target.kindField = &created->Token_Number;
        target.valueField = &created->Data;
        target.entry = created;
        break;
    }
    case FLOAT_FUNCTION_TOKEN:
    case VECTOR_FUNCTION_TOKEN:
        if (Token.Function_Id != (tokenId == FLOAT_FUNCTION_TOKEN ? FLOAT_IDENTIFIER_TOKEN : VECTOR_IDENTIFIER_TOKEN))
            Expectation_Error("Expected", "undeclared identifier");
        existing = true;
        break;
    case FUNCTION_IDENTIFIER_TOKEN:
    case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
        if (!Token.is_array_elem || Token.Data != nullptr)
            Error("Redeclaring functions is not allowed - #undef the function first!");
        existing = true;
        break;
    case EMPTY_ARRAY_TOKEN:
        existing = true;
        break;
    case COMMA_TOKEN:
    case RIGHT_ANGLE_TOKEN:
    case RIGHT_CURLY_TOKEN:
    case RIGHT_PAREN_TOKEN:
    {
        if (!tuple)
            Expectation_Error("Expected", "identifier");
        // An empty place in a tuple: its value is read and dropped.
        SymbolEntry* placeholder = Create_Entry(true, const_cast<char*>(""), DUMMY_SYMBOL_TOKEN);
        entries.Own(placeholder);
        target.kindField = &placeholder->Token_Number;
        target.valueField = &placeholder->Data;
        target.entry = placeholder;
        target.optional = true;
        Unget_Token();
        break;
    }
    default:
        if (!Kind_Has(tokenId, kKindAssignable))
            Expectation_Error("Expected", "identifier");
        existing = true;
        break;
    }

    if (existing)
        Resolve_Declare_Target(target, entries, tokenId, isLocal);
    return target;
}

void Parser::Resolve_Declare_Target(DeclareTarget& target, TargetEntries& entries, int tokenId, bool isLocal)
{
    if (Token.is_array_elem)
    {
        // An element is always its slot in the array.
        target.kindField = Token.NumberPtr;
        target.valueField = Token.DataPtr;
        target.isElement = true;
        if (Token.Element_Array != nullptr)
            entries.Pin(Token.Element_Array);
    }
    else if (isLocal && Token.Table_Index != Table_Level)
    {
        // #local of a name of another level makes one of this level.
        SymbolEntry* created = Add_Symbol(Table_Level, Token.Token_String, UNDECLARED_IDENTIFIER_TOKEN);
        entries.Hold(created);
        target.kindField = &created->Token_Number;
        target.valueField = &created->Data;
        target.entry = created;
    }
    else if (tokenId == MACRO_IDENTIFIER_TOKEN)
    {
        // The reader gives a macro's name without its fields.
        SymbolEntry* macro = Find_Symbol(Token.Table_Index, Token.Token_String);
        if (macro == nullptr)
            Expectation_Error("Expected", "identifier");
        entries.Hold(macro);
        target.kindField = &macro->Token_Number;
        target.valueField = &macro->Data;
        target.entry = macro;
    }
    else
    {
        target.kindField = Token.NumberPtr;
        target.valueField = Token.DataPtr;
        // A parameter's entry holds, through its reference, the
        // symbol whose fields it stands for.
        target.entry = Find_Symbol(Token.Table_Index, Token.Token_String);
        if (target.entry != nullptr)
            entries.Hold(target.entry);
    }
}

void Parser::Parse_Declare_Vector_Values(const std::vector<DeclareTarget>& targets)
{
    const int count = static_cast<int>(targets.size());
    // One vector, a component per target; a single float goes to all.
    EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
    int terms = 1;
    Parse_Conditional_Expression(values, terms);
    for (int i = 0; i < count; ++i)
    {
        const double value = terms == 1 ? values[0] : (i < terms ? values[i] : 0.0);
        const DeclareTarget& target = targets[static_cast<std::size_t>(i)];
        Store_Declared_Value(target.kindField, target.valueField, FLOAT_IDENTIFIER_TOKEN, new double(value),
                             !target.isElement);
    }
}

void Parser::Parse_Declare_Array_Values(const std::vector<DeclareTarget>& targets, bool isLocal)
{
    // One array, an element per target in storage order.
    PendingValue source(*this);
    if (!Parse_RValue(source.kind, &source.kind, &source.value, nullptr, false, false, isLocal, true, true,
                      kAnyLevel) ||
        source.kind != ARRAY_IDENTIFIER_TOKEN || source.value == nullptr)
        Expectation_Error("Expected", "array RValue");
    ArrayRecord* array = static_cast<ArrayRecord*>(source.value);
    if (array->DataPtrs.size() < targets.size())
        Error("array size mismatch");
    if (array->Type_ == EMPTY_ARRAY_TOKEN)
        Error("cannot assign from uninitialized array");
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (array->DataPtrs.Get(i) == nullptr)
            Error("cannot assign from partially uninitialized array");
    for (std::size_t i = 0; i < targets.size(); ++i)
    {
        // The source is a value of its own: its elements move.
        void* element = array->DataPtrs.Get(i);
        array->DataPtrs.Slot(i) = nullptr;
        Store_Declared_Value(targets[i].kindField, targets[i].valueField, array->Type_, element,
                             !targets[i].isElement);
    }
}

void Parser::Parse_Declare_Values(const std::vector<DeclareTarget>& targets, bool isLocal, bool tuple)
{
    const int count = static_cast<int>(targets.size());
    if (tuple)
        Get_Expected_Token(LEFT_PAREN_TOKEN);
    for (int i = 0; i < count; ++i)
    {
        const DeclareTarget& target = targets[static_cast<std::size_t>(i)];
        const bool last = i + 1 == count;
        if (!Parse_RValue(*target.kindField, target.kindField, target.valueField, target.entry, false, !tuple,
                          isLocal, !target.isElement, true, kAnyLevel))
        {
            Read_Token();
            switch (Token.Token_Id)
            {
            case COMMA_TOKEN:
                if (!target.optional)
                    Error("Cannot omit RValue for non-optional LValue.");
                Unget_Token();
                break;
            case UNDECLARED_IDENTIFIER_TOKEN:
                if (!target.optional)
                    Error("Cannot pass uninitialized identifier to non-optional LValue.");
                break;
            case RIGHT_PAREN_TOKEN:
                if (!last)
                    Error("Expected %d RValues but only %d found.", count, i);
                if (!target.optional)
                    Error("Cannot omit RValue for non-optional LValue.");
                Unget_Token();
                break;
            default:
                Expectation_Error("Expected", "RValue to declare");
            }
        }
        if (tuple && !last)
            Parse_Comma();
    }
    if (tuple)
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
}

// --------------------------------------------------------------------------
// Arrays

Parser::ArrayRecord* Parser::Parse_Array_Declaration()
{
    Ok_To_Declare = false;

    std::int32_t sizes[ArrayRecord::kMaxDimensions] = {};
    int dimensions = 0;
    // The product is formed in 64 bits and must fit the element count, so
    // that every subscript within the sizes is within the elements.
    std::int64_t total = 1;
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id != LEFT_SQUARE_TOKEN)
        {
            Unget_Token();
            break;
        }
        if (dimensions == ArrayRecord::kMaxDimensions)
            Error("Too many array dimensions");
        const std::int32_t size = qel_base::SaturateToInt32(Parse_Float() + 1.0e-10);
        if (size <= 0)
            Error("Invalid dimension size for an array");
        total *= size;
        if (total > std::numeric_limits<std::int32_t>::max())
            Error("Invalid dimension size for an array");
        sizes[dimensions++] = size;
        Get_Expected_Token(RIGHT_SQUARE_TOKEN);
    }
    if (dimensions == 0)
        Error("An array declaration must have at least one dimension");

    std::unique_ptr<ArrayRecord> array(new ArrayRecord());
    array->maxDim = dimensions - 1;
    array->Type_ = EMPTY_ARRAY_TOKEN;
    array->Total = static_cast<std::int32_t>(total);
    std::int32_t step = 1;
    for (int d = ArrayRecord::kMaxDimensions - 1; d >= 0; --d)
    {
        array->Sizes[d] = d < dimensions ? sizes[d] : 0;
        array->Mags[d] = d < dimensions ? step : 0;
        if (d < dimensions)
            step *= sizes[d];
    }
    // No storage yet: it is made as elements are set.
    array->DataPtrs.Assign(static_cast<std::size_t>(total));

    Read_Token();
    Unget_Token();
    if (Token.Token_Id == LEFT_CURLY_TOKEN || Token.Token_Id == OPTIONAL_TOKEN)
    {
        try
        {
            Parse_Array_Initializer(0, 0, array.get());
        }
        catch (...)
        {
            Destroy_Identifier_Data(array.release(), ARRAY_IDENTIFIER_TOKEN);
            throw;
        }
    }

    Ok_To_Declare = true;
    return array.release();
}

void Parser::Parse_Array_Initializer(int dimension, std::int64_t offset, ArrayRecord* array)
{
    bool optional = false;
    Read_Token();
    if (Token.Token_Id == OPTIONAL_TOKEN)
        optional = true;
    else
        Unget_Token();
    Parse_Begin();

    const std::int32_t size = array->Sizes[dimension];
    if (dimension < array->maxDim)
    {
        for (std::int32_t i = 0; i < size; ++i)
            Parse_Array_Initializer(dimension + 1, offset + static_cast<std::int64_t>(i) * array->Mags[dimension],
                                    array);
    }
    else
    {
        bool afterComma = false;
        for (std::int32_t j = 0; j < size; ++j)
        {
            void** slot = &array->DataPtrs.Slot(static_cast<std::size_t>(offset + j));
            // Every element must have the kind of the first one set.
            if (!Parse_RValue(array->Type_, &array->Type_, slot, nullptr, false, false, false, false, true,
                              kAnyLevel))
            {
                Read_Token();
                switch (Token.Token_Id)
                {
                case COMMA_TOKEN:
                    if (!optional)
                        Error("Cannot omit elements of non-optional array initializer.");
                    Unget_Token();
                    break;
                case UNDECLARED_IDENTIFIER_TOKEN:
                    if (!optional)
                        Error("Cannot pass uninitialized identifier to non-optional array initializer.");
                    break;
                case RIGHT_CURLY_TOKEN:
                    if (j + 1 != size || !afterComma || !optional)
                        Error("Expected %d initializers but only %d found.", static_cast<int>(size),
                              static_cast<int>(j));
                    Unget_Token();
                    break;
                default:
                    Expectation_Error("Expected", "array initializer element");
                }
            }
            Read_Token();
            afterComma = Token.Token_Id == COMMA_TOKEN;
            if (!afterComma)
                Unget_Token();
        }
    }

    Parse_End();
    Parse_Comma();
}

} // namespace qel
