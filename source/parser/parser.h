// The scene-description parser: one back-end scene task ("Parse") per parse
// that reads the scene file, its include files and macro bodies, executes the
// language's directives and expressions and fills the shared scene data.
//
// Every parsing operation is a member of this one class and works on the
// state below: the current token, the include stack, the conditional stack,
// the symbol-table levels, the brace stack and the defaults. The members are
// implemented over several files, one per area:
//   parser.cpp              the task: construction, Run, the checks after the
//                           scene, stop and finish
//   parser_tokenizer.cpp    the token reader, brace checks, opening the scene
//   parser_symbols.cpp      symbol-table levels and identifier values
//   parser_messages.cpp     errors, warnings and the #debug stream
//   parser_expressions.cpp  float and vector expressions
//   parser_factor.cpp       the factor: built-in functions, random streams,
//                           inside() and trace()
//   parser_strings.cpp      string literals, string expressions, encodings
//   parser_colours.cpp      colours, colour maps and gamma values
//   parser_splines.cpp      spline definitions and spline calls
//   parser_declare.cpp      #declare and #local, assigned values, arrays
//   parser_directives.cpp   the directives after "#", conditionals, loops,
//                           include files and the file look-up
//   parser_macros.cpp       macro definitions, calls and returns
//   parser_fileio.cpp       #fopen, #fclose, #read and #write
//   parser_functions.cpp    user-defined functions: declarations, bodies
//                           and calls in expressions
//   parser_frame.cpp        the top-level statement loop
//   parser_globals.cpp      global_settings and default blocks
//   parser_objects.cpp      the object statement, object modifiers,
//                           bounding and clipping, transformations
//   parser_csg.cpp          CSG and light group statements
//   parser_postprocess.cpp  object post-processing, scene insertion and
//                           texture layering
//   parser_shapes.cpp       the analytic shape statements
//   parser_mesh.cpp         the mesh and mesh2 statements
//   parser_text.cpp         the text statement and the font cache
//   parser_camera.cpp       the camera statement and the mesh camera
//   parser_lights.cpp       the light source statement
//   parser_materials.cpp    textures, pigments, normals and finishes,
//                           tiles and material maps
//   parser_legacytexture.cpp  texture bodies of scenes before version 3.00
//   parser_patterns.cpp     the pattern part of material bodies
// The parse is single-threaded: everything here runs on the task's thread.
#ifndef QEL_PARSER_PARSER_H
#define QEL_PARSER_PARSER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/control/backendscenedata.h"
#include "backend/vm/fnqelfpu.h"
#include "backend/support/task.h"
#include "base/colour.h"
#include "base/exception.h"
#include "base/image/colourspace.h"
#include "base/stringutilities.h"
#include "base/textstream.h"
#include "base/textstreambuffer.h"
#include "core/material/texturelist.h"
#include "core/material/warp.h"
#include "core/math/vector.h"
#include "core/render/camera.h"
#include "core/support/sourcelocation.h"
#include "parser/arrayelements.h"
#include "parser/reservedwords.h"
#include "parser/symboltable.h"
#include "qelms/qelmsvalue.h"

namespace qel_base
{
class Image;
struct ImageReadOptions;
} // namespace qel_base

namespace qel
{

struct Texture_Struct;
struct MeshTriangle;
struct DeclareTarget;
class TargetEntries;
class Mesh;
class FontFile;
struct Pigment_Struct;
struct Tnormal_Struct;
struct Finish_Struct;
struct Image_Map_Struct;
struct Pattern_Struct;
struct Material_Struct;
struct Fog_Layer;
struct Rainbow_Data;
struct Sky_Sphere_Data;
struct BlobComponentSpec;
class Media;
class Interior;
struct Transform;
struct TransformMatrix;
struct ExprNode;
class ObjectBase;
class LightSource;
class TraceThreadData;
class ColourBlendMap;
class GenericSpline;
class GenericPigmentBlendMap;
class GenericNormalBlendMap;
class ClassicTurbulence;
class BlackHoleWarp;
class IsoSurface;
class ContainedByShape;

/// File types of the file look-up (the extensions tried are the back end's).
constexpr int kFileTypeAny = 0;
constexpr int kFileTypeScene = 13;
constexpr int kFileTypeInclude = 14;

/// Units before the terminating zero of a 16-bit string.
std::size_t UCS2_Length(const qel_base::UCS2* text);
/// The difference of the first unequal code units (as unsigned values), 0
/// when the strings are equal; a proper prefix is smaller.
int UCS2_Compare(const qel_base::UCS2* a, const qel_base::UCS2* b);
/// A heap copy (new[]) of a 16-bit string.
qel_base::UCS2* UCS2_Duplicate(const qel_base::UCS2* text);
/// Copies a 16-bit string with its terminator into `target`.
void UCS2_Copy(qel_base::UCS2* target, const qel_base::UCS2* source);
/// Copies at most `count` units (fewer when the source ends first) and a
/// terminator into `target`.
void UCS2_Copy_N(qel_base::UCS2* target, const qel_base::UCS2* source, std::size_t count);
/// Enlarges the heap string `text` and appends `tail` to it.
void UCS2_Append(std::unique_ptr<qel_base::UCS2[]>& text, const qel_base::UCS2* tail);
/// The letters A to Z (a to z) of the string become lower (upper) case in
/// place; true when the string holds a unit of 128 or above, which stays.
bool UCS2_To_Lower(qel_base::UCS2* text);
bool UCS2_To_Upper(qel_base::UCS2* text);

class Parser : public SceneTask
{
public:
    /// An expression value: up to five components; the component count
    /// travels beside it (1 float, 2 uv vector, 3 vector, 4 4-D vector,
    /// 5 colour).
    typedef double EXPRESS[5];
    typedef qel::SymbolEntry SymbolEntry;
    typedef qel::SymbolTable SymbolTable;

    /// Capacities of the parse state.
    static constexpr int kMaxBraceNesting = 200;
    static constexpr int kMaxTableLevels = 100;
    static constexpr int kMaxIncludeDepth = 32;
    static constexpr int kMaxCondNesting = 200;
    static constexpr int kTokenBufferSize = 256;
    /// Tokens between two progress checks.
    static constexpr std::int32_t kTokensPerCheck = 2500;
    /// Deepest nesting of expressions (parentheses, prefixes, function
    /// arguments, conditionals) before the parse stops with an error instead
    /// of running out of stack.
    static constexpr int kMaxExpressionDepth = 256;
    /// Deepest nesting of directives (a directive that reads tokens that
    /// hold "#" again) before the parse stops with an error.
    static constexpr int kMaxDirectiveDepth = 1000;
    /// The effective language version when none was set (version x 100).
    static constexpr int kDefaultLanguageVersion = 362;

    struct ArrayRecord;

    /// The current token.
    struct Token
    {
        std::int32_t Token_Id;       ///< its category (FLOAT_FUNCTION_TOKEN for every float function, ...)
        std::int32_t Function_Id;    ///< the exact id
        std::int64_t Token_File_Pos; ///< stream offset of the next unread character when it was made current
        std::int64_t Token_Line_No;
        std::int32_t Token_Col_No;            ///< characters before it on its line
        std::int32_t Table_Index;             ///< symbol level at which an identifier was found
        char* Token_String;                   ///< its text (in the token text buffer)
        double Token_Float;                   ///< value of a float constant
        bool Unget_Token;                     ///< the next read returns this token again
        bool End_Of_File;                     ///< the end of the scene has been reached
        qel_base::ITextStream* Source_Stream; ///< stream it came from (not owned); null when none
        void* Data;                           ///< the identifier's value
        std::int32_t* NumberPtr;              ///< the symbol's kind field, so that a declaration can change it
        void** DataPtr;                       ///< the symbol's value field, or an array element's slot
        bool is_array_elem;                   ///< the identifier was an array element
        ArrayRecord* Element_Array;           ///< the array that holds that element (when is_array_elem)
    };

    /// One open input file.
    struct IncludeEntry
    {
        std::unique_ptr<qel_base::ITextStream> Stream;
        /// At the end of the stream the End of File token is produced
        /// instead of returning to the enclosing file (#read of a data file).
        bool End_Of_Data = false;
    };

    struct MacroRecord;

    /// One open conditional, loop or macro call (state in Cond_Type).
    struct CondStackEntry
    {
        std::int32_t Cond_Type = 0;
        double Switch_Value = 0.0;
        qel_base::ITextStream* Loop_File = nullptr; ///< not owned
        std::unique_ptr<qel_base::ITextStream> Macro_Return_File;
        const qel_base::UCS2String* Macro_Return_Name = nullptr; ///< not owned
        bool Macro_Same_Flag = false;
        bool Switch_Case_Ok_Flag = false;
        MacroRecord* PMac = nullptr;
        qel_base::TextStreamPosition Pos = {0, 0};
        std::string Loop_Identifier;
        double For_Loop_End = 0.0;
        double For_Loop_Step = 0.0;
    };

    /// Holders of an array's element slots (a declaration whose value is
    /// still being read, a macro parameter that stands for an element). A
    /// pinned array that is destroyed only becomes orphaned; the last holder
    /// destroys it. A copied array starts without holders.
    struct ArrayPins
    {
        std::int64_t count = 0;
        bool orphaned = false;
        ArrayPins() = default;
        ArrayPins(const ArrayPins&) {}
        ArrayPins& operator=(const ArrayPins&) { return *this; }
    };

    /// The value of an array identifier.
    struct ArrayRecord
    {
        static constexpr int kMaxDimensions = 5;

        std::int32_t maxDim; ///< number of dimensions minus 1
        std::int32_t Type_;  ///< kind of every element (EMPTY_ARRAY_TOKEN until one is set)
        std::int32_t Total;  ///< number of elements
        std::int32_t Sizes[kMaxDimensions];
        std::int32_t Mags[kMaxDimensions]; ///< step of each dimension (row-major)
        ArrayElements DataPtrs;            ///< the elements; null means uninitialised
        ArrayPins Pins;
    };

    /// The value of a parameter identifier: the symbol it stands for.
    struct ParameterReference
    {
        std::int32_t* NumberPtr;
        void** DataPtr;
        std::int32_t Table_Level;
        /// What keeps the two fields alive while the reference exists: one
        /// reference on the symbol's entry, or one pin on the element's array.
        SymbolEntry* Held_Entry = nullptr;
        ArrayRecord* Held_Array = nullptr;
    };

    // ---- Directives, macros and user files: states and value records ----

    /// States of a conditional-stack entry (its Cond_Type).
    enum CondState : std::int32_t
    {
        kCondRoot = 0,             ///< no conditional open
        kCondWhile = 1,            ///< a #while body runs
        kCondFor = 2,              ///< a #for body runs
        kCondIfTrue = 3,           ///< a true #if, #ifdef, #ifndef or #elseif branch is read
        kCondIfFalse = 4,          ///< a false branch is skipped, waiting for #else, #elseif or #end
        kCondElse = 5,             ///< an #else branch is read
        kCondSwitch = 6,           ///< a #switch before its first #case or #range
        kCondCaseTrue = 7,         ///< a matching #case, #range or #else is read
        kCondCaseFalse = 8,        ///< a #switch is skipped, no match yet
        kCondSkipToEnd = 9,        ///< everything up to the matching #end is skipped
        kCondMacroCall = 10,       ///< a macro call runs
        kCondMacroDefinition = 11, ///< a macro definition's body is skipped
    };

    /// One parameter of a macro.
    struct MacroParameter
    {
        std::string name;
        bool optional;
    };

    /// The value of a macro identifier: where its body lies.
    struct MacroRecord
    {
        std::string Macro_Name;
        qel_base::UCS2String Macro_File_Name;                 ///< file that holds the body
        qel_base::TextStreamPosition Macro_File_Pos = {0, 0}; ///< just after the ")" of the parameter list
        std::int64_t Macro_End = -1;                          ///< stream offset just after the "#" of the closing #end
        std::vector<MacroParameter> parameters;
        /// Calls of it that have not returned yet; a record undefined or
        /// redefined while it runs is kept until the parse ends.
        std::int32_t Active_Calls = 0;
    };

    /// The value of a file identifier: a file opened by #fopen.
    struct UserFileRecord
    {
        std::unique_ptr<qel_base::ITextStream> In_File;  ///< null unless opened for reading
        std::unique_ptr<qel_base::OTextStream> Out_File; ///< null unless opened for writing or appending
        bool R_Flag = false;                             ///< opened for reading
    };

    /// The #debug output: complete lines go to the front end as 'SOut'/'Dbug'
    /// messages of at most 255 characters.
    class DebugTextStreamBuffer : public qel_base::TextStreamBuffer
    {
    public:
        DebugTextStreamBuffer(QELMSAddress backend, QELMSAddress frontend, std::int32_t sceneId);
        ~DebugTextStreamBuffer() override;

    protected:
        void EmitLine(const char* text, std::size_t length) override;
        void EmitText(const char* text, std::size_t length) override;

    private:
        QELMSAddress mBackendAddress;
        QELMSAddress mFrontendAddress;
        std::int32_t mSceneId;
    };

    /// Called only by the scene when it queues the parse.
    Parser(const std::shared_ptr<BackendSceneData>& sceneData, bool clockGiven, double clockValue);
    ~Parser() override;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // ----------------------------------------------------------------------
    // The task

    void Run() override;
    void OnStop() override;
    void OnFinish() override;
    /// The parser's own thread data (owned by whoever queued the task).
    TraceThreadData* GetParserThreadData() const { return mThreadData; }
    /// Frees the parse state (symbol levels, streams, default texture, brace
    /// stack, random streams).
    void Cleanup();
    /// Prepares the scene data for a frame.
    void Init_Frame();
    /// Enters the identifiers declared by option (name to value text) at
    /// level 1: a value text in double quotes is a string, any other a
    /// float; an empty one enters nothing.
    void Declare_Option_Identifiers();
    /// The effective language version: the scene's when set, else 362.
    int Effective_Version() const;

    // ----------------------------------------------------------------------
    // Reserved words and token categories

    /// The text of a token id ("" when none); for messages only.
    static const char* Token_Text(int id) { return Reserved_Word_Text(id); }

    // ----------------------------------------------------------------------
    // Token reader

    /// The next token: the one given back by Unget_Token, else a new one.
    /// Given-back tokens are the most common case (every operator level
    /// looks ahead), so that test is inline.
    void Read_Token()
    {
        if (Token.Unget_Token)
        {
            Token.Unget_Token = false;
            return;
        }
        Read_New_Token();
    }
    void Unget_Token() { Token.Unget_Token = true; }
    /// The next character of the current stream (0 to 255); the end of the
    /// stream reads once as a line feed, then as -1.
    int Read_Char()
    {
        qel_base::ITextStream* stream = Current_Include->Stream.get();
        const int c = stream != nullptr ? stream->GetChar() : -1;
        if (c < 0)
        {
            if (End_Of_Stream_Seen)
                return -1;
            End_Of_Stream_Seen = true;
            Column = 0;
            return '\n';
        }
        if (c == '\n')
            Column = 0;
        else
            ++Column;
        return c;
    }
    void Unread_Char(int c);
    bool Skip_White_Space();
    /// Makes `id` the current token, at the stream's current place.
    void Set_Token(int id, int column)
    {
        Token.Token_Id = Category_Table[id];
        Token.Function_Id = id;
        qel_base::ITextStream* stream = Current_Include->Stream.get();
        if (stream != nullptr)
        {
            const qel_base::TextStreamPosition position = stream->Tell();
            Token.Token_File_Pos = position.offset;
            Token.Token_Line_No = position.line;
        }
        Token.Token_Col_No = column;
        Token.Source_Stream = stream;
        Token.Token_String = Token_Buffer;
        Token.Data = nullptr;
    }
    void Init_Tokenizer();
    void Open_Scene_File();
    void Terminate_Tokenizer();
    /// Pushes the current keyword and requires "{".
    void Parse_Begin();
    /// Requires "}" and pops the keyword.
    void Parse_End();
    /// Reads a token that must be `id` (else the expected-token error).
    void Get_Expected_Token(int id);
    /// An optional comma: the next token is read and given back unless it
    /// is ",".
    void Parse_Comma();
    /// Finds a file through the back end and opens it; null when it cannot
    /// be found or opened (reported as possible errors when asked).
    std::unique_ptr<qel_base::IStream> Locate_And_Open_File(const qel_base::UCS2String& name, int fileType,
                                                            qel_base::UCS2String& foundName, bool report);

    // ----------------------------------------------------------------------
    // Symbol tables and identifiers

    static int Hash_Symbol(const char* name) { return Hash_Symbol_Name(name); }
    void New_Table();
    void Destroy_Table(int level);
    SymbolEntry* Create_Entry(bool copyName, char* name, int kind);
    void Add_Entry(int level, SymbolEntry* entry);
    /// Makes level 0 a table of this parse's own before it is changed: the
    /// parse starts on the process's shared reserved words, which no parse
    /// writes. Clears the reserved-word cache.
    void Own_Reserved_Table();
    SymbolEntry* Add_Symbol(int level, const char* name, int kind);
    SymbolEntry* Find_Symbol(int level, const char* name) const;
    /// Find_Symbol(0, name) for a name of `length` bytes, through a small
    /// cache of the reserved words found before: the words of a scene repeat,
    /// and a hit skips the hash and the bucket's chain.
    SymbolEntry* Find_Reserved_Word(const char* name, std::int32_t length)
    {
        if (length <= 0)
            return Find_Symbol(0, name);
        Reserved_Word_Hit& hit = Reserved_Cache[Reserved_Cache_Slot(name, length)];
        if (hit.entry != nullptr && hit.length == length && Table_Level >= 0 && Tables[0] != nullptr)
        {
            const char* cached = hit.entry->Token_Name;
            std::int32_t i = 0;
            while (i < length && cached[i] == name[i])
                ++i;
            if (i == length)
                return hit.entry;
        }
        SymbolEntry* entry = Find_Symbol(0, name);
        if (entry != nullptr)
            hit = Reserved_Word_Hit{entry, length};
        return entry;
    }
    /// Forgets the cached reserved words: the reserved table changed.
    void Clear_Reserved_Cache()
    {
        for (Reserved_Word_Hit& hit : Reserved_Cache)
            hit = Reserved_Word_Hit();
    }
    static int Reserved_Cache_Slot(const char* name, std::int32_t length)
    {
        // The length and the first, second and last bytes, mixed by a
        // multiplication whose top bits are the slot.
        const std::uint32_t key = std::uint32_t(static_cast<unsigned char>(name[0])) |
                                  std::uint32_t(static_cast<unsigned char>(name[length > 1 ? 1 : 0])) << 8 |
                                  std::uint32_t(static_cast<unsigned char>(name[length - 1])) << 16 |
                                  std::uint32_t(length) << 24;
        return int((key * 0x9E3779B1u) >> 25);
    }
    SymbolEntry* Acquire_Entry(SymbolEntry* entry);
    SymbolEntry* Release_Entry(bool freeValue, SymbolEntry* entry);
    void Release_Entry_Data(bool freeValue, SymbolEntry* entry);
    void Init_Reserved_Words();

    /// What an identifier kind's rows of the kind table say about it.
    enum SymbolKindTrait : std::uint8_t
    {
        /// #undef, #for and macro parameter lists take the token as an identifier.
        kKindNamed = 1u << 0,
        /// A #declare may assign to an identifier of the kind as it stands
        /// (float, vector and function identifiers come their own ways).
        kKindAssignable = 1u << 1,
        /// A declaration whose value is such an identifier copies (or by
        /// reference names) the value whole instead of reading an expression.
        kKindWholeValue = 1u << 2,
    };

    /// One identifier kind: how a symbol's value of the kind is copied and
    /// destroyed, and its traits. Every kind a symbol or an array element
    /// can hold is one row of the table behind Symbol_Kind.
    struct SymbolKind
    {
        std::int32_t kind; ///< its token id, e.g. FLOAT_IDENTIFIER_TOKEN
        /// A new value equal to a non-null one (what is shared between
        /// copies stays shared); null for kinds that are never copied.
        void* (*copy)(Parser& parser, const void* value);
        /// Destroys a non-null value.
        void (*destroy)(Parser& parser, void* value);
        std::uint8_t traits; ///< SymbolKindTrait bits
    };

    /// The row of an identifier kind; null for any other token id.
    static const SymbolKind* Symbol_Kind(int kind);
    /// Whether `kind` has a row with every bit of `traits`.
    static bool Kind_Has(int kind, std::uint8_t traits)
    {
        const SymbolKind* row = Symbol_Kind(kind);
        return row != nullptr && (row->traits & traits) == traits;
    }
    /// Whether a token (category and exact id) is an identifier of a kind
    /// with kKindNamed.
    static bool Is_Identifier_Token(int tokenId, int functionId);
    void* Copy_Identifier_Data(void* data, int kind);
    void Destroy_Identifier_Data(void* data, int kind);
    void Check_Redefinition(int oldKind, std::int32_t* kindField, void* oldValue, bool mayChangeKind);
    void Remove_Symbol(int level, const char* name, bool isArrayElement, void** elementSlot, int tokenKind);
    /// The current symbol level (-1 before the first table exists).
    int Table_Level_Now() const { return Table_Level; }

    // ----------------------------------------------------------------------
    // Messages. Formats are always literals of ours; outside text goes in
    // as an argument of "%s".

    [[noreturn]] void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Possible_Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// Error and Possible_Error at a record's statement (at the current token
    /// when the location is not known).
    [[noreturn]] void Error_At(const SourceLocation& at, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Possible_Error_At(const SourceLocation& at, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Warning_At(const SourceLocation& at, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// The location of the current token, for a record that its statement
    /// makes.
    SourceLocation Token_Location();
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning_At_Level(unsigned int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// A level-6 warning, only when the effective version is at least
    /// `version` (x 100).
    void Version_Warning(int version, const char* format, ...) __attribute__((format(printf, 3, 4)));
    [[noreturn]] void Expectation_Error(const char* what, const char* expected);
    [[noreturn]] void Expected_Token_Error(int tokenId);
    [[noreturn]] void Not_With_Error(const char* keyword, const char* text);
    [[noreturn]] void Only_In_Error(const char* keyword, const char* text);
    void Misplaced_Token_Warning(int tokenId, int statementId);
    void Global_Setting_Warning();
    void Compatibility_Warning(const char* text);
    /// The task's fatal-error callback: reports an exception that no parser
    /// message has reported yet.
    void Report_Task_Exception(qel_base::Exception& exception);
    void Debug_Output(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ----------------------------------------------------------------------
    // Float and vector expressions

    double Parse_Float();
    void Parse_UV_Vect(double result[2]);
    void Parse_Vector(double result[3]);
    void Parse_Vector(Vector3d& result);
    void Parse_Vector4D(double result[4]);
    /// A value of any size; returns its component count.
    int Parse_Expression(EXPRESS& result, bool allowBareFunctionIdentifier = false, bool* seen = nullptr);
    void Parse_Conditional_Expression(EXPRESS& values, int& terms);
    double Parse_Float_Param();
    void Parse_Float_Pair(double& a, double& b);
    double Parse_Optional_Float(double defaultValue);
    bool Parse_Optional_Vector(Vector3d& result);
    void Parse_Scale_Vector(Vector3d& result);
    double Parse_Signed_Number();
    void Parse_Additive_Expression(EXPRESS& values, int& terms);

    // ----------------------------------------------------------------------
    // The factor: built-in functions, random streams, object queries

    void Parse_Factor(EXPRESS& values, int& terms);
    bool Parse_Call_Open_Paren();
    int Parse_Inside();
    void Parse_Trace(Vector3d& result);
    std::uint32_t Create_Random_Stream(std::int32_t seed);
    double Next_Random(std::int32_t stream);
    void Free_Random_Streams();

    // ----------------------------------------------------------------------
    // Strings

    /// A string expression as a new zero-terminated 16-bit string; null when
    /// the token starts none and it is not required.
    std::unique_ptr<qel_base::UCS2[]> Parse_String(bool pathname = false, bool require = true);
    /// Parse_String (required) converted to 8 bits.
    std::string Parse_C_String(bool pathname = false);
    std::unique_ptr<qel_base::UCS2[]> String_Literal_To_UCS2(const char* text, bool pathname = false);
    std::unique_ptr<qel_base::UCS2[]> Convert_String_To_UCS2(const char* text);
    std::string UCS2_To_String(const qel_base::UCS2* text);

    // ----------------------------------------------------------------------
    // Colours, colour maps and gamma values

    /// One colour into `colour` (all five channels cleared first). Without
    /// `expectFT` the colour is meant as pure RGB: filter and transmit may
    /// still be set, but draw warnings.
    void Parse_Colour(qel_base::TransColour& colour, bool expectFT = true);
    /// A colour with all five channels.
    void Parse_Colour_RGBFT(qel_base::TransColour& colour);
    /// A pure RGB colour: red, green and blue of Parse_Colour.
    void Parse_RGB_Colour(qel_base::RGBColour& colour);
    void Parse_RGB_Colour_2(qel_base::RGBColour& colour);
    /// The braces and body of a colour map (its keyword already read).
    std::shared_ptr<ColourBlendMap> Parse_Colour_Map();
    /// A gamma value: "srgb", or a positive float as a power-law decoding
    /// gamma. Another colour keyword is given back and yields no curve.
    qel_base::SharedGammaCurve Parse_Gamma();

    // ----------------------------------------------------------------------
    // Splines

    /// A spline body up to, not including, its closing brace: a new spline
    /// that nothing else holds.
    std::unique_ptr<GenericSpline> Parse_Spline();
    /// The call that follows a spline identifier (the current token):
    /// "(" parameter ["," kind] ")"; the values get the spline's terms.
    void Parse_Spline_Call(EXPRESS& values, int& terms);

    // ----------------------------------------------------------------------
    // Declarations, assigned values and arrays

    /// One #declare or #local statement, after its word; `afterHash` when
    /// the word came through "#".
    void Parse_Declare(bool isLocal, bool afterHash);
    /// Reads one value of any kind and stores it into the kind and value
    /// fields (the old value goes by the redefinition rule of `oldKind`).
    /// `entry` is the target's symbol (null for an array element). By
    /// reference (macro arguments), an identifier alone at a level not above
    /// `levelLimit` is stored as a parameter reference to it. False when no
    /// value was read: the token is given back (an undeclared identifier
    /// only when `mayBeUndeclared`).
    bool Parse_RValue(int oldKind, std::int32_t* kindField, void** valueField, SymbolEntry* entry, bool byReference,
                      bool checkSemicolon, bool isLocal, bool mayChangeKind, bool mayBeUndeclared, int levelLimit);
    /// The sizes after "array" and an optional initialiser.
    ArrayRecord* Parse_Array_Declaration();
    /// The braces of dimension `dimension` whose elements start at `offset`.
    void Parse_Array_Initializer(int dimension, std::int64_t offset, ArrayRecord* array);
    /// One more holder of the array's slots (Parser::ArrayPins).
    static ArrayRecord* Pin_Array(ArrayRecord* array);
    /// One holder fewer; an orphaned array without holders is destroyed.
    void Unpin_Array(ArrayRecord* array);

    // ----------------------------------------------------------------------
    // Directives, macros and user files

    /// Executes the directive after "#" (called by the token reader).
    void Parse_Directive(bool fromReader);
    bool Parse_Ifdef_Condition();
    /// Opens the include-header file before the scene is read; an empty
    /// name opens nothing.
    void Open_Include_Header(const qel_base::UCS2String& name);
    /// #include: opens the file named by the string expression that follows.
    void Open_Include();
    /// Opens one more conditional-stack entry (cleared, state 0).
    void Push_Conditional();
    /// Skips tokens until the top entry leaves `state` or is popped.
    void Skip_To_End(int state);
    void Break_Directive();
    /// Reads the head of a #for loop; true when the body runs.
    bool Begin_For_Loop();
    /// A condition: "(" float expression ")" (comparisons included) with
    /// directives and skipping off.
    double Parse_Cond_Float();

    /// Reads a macro definition's name and parameters (after "macro").
    MacroRecord* Parse_Macro();
    /// Calls the macro that is the current token.
    void Invoke_Macro();
    /// Moves the input back to just after the call of the innermost macro.
    void Return_From_Macro();
    void Check_Macro_Version();
    void Destroy_Macro(MacroRecord* macro);

    void Parse_Fopen();
    void Parse_Fclose();
    void Parse_Read();
    /// Reads one value of the data file into the target; true when the
    /// data has ended.
    bool Parse_Read_Value(UserFileRecord* file, int oldKind, std::int32_t* kindField, void** valueField,
                          bool isArrayElement);
    void Parse_Write();

    // ----------------------------------------------------------------------
    // User-defined functions (parser_functions.cpp)

    /// "{" function expression "}" compiled into the scene's function VM as
    /// a function of x, y and z; a new handle on it, owned by the caller.
    FunctionHandle* Parse_Function_Block();
    /// The same without the braces.
    FunctionHandle* Parse_Function_Body();
    /// A declared function after "function": an optional parameter list and
    /// a braced body (an expression, or "internal" "(" number ")"); `name`
    /// is the identifier declared (null for none), `local` whether the
    /// declaration is local. Sets `kind` to the identifier kind (function
    /// identifier or vector function identifier) and returns a new handle.
    FunctionHandle* Parse_Function_Declaration(std::int32_t& kind, const char* name, bool local);
    /// The tree of one function expression, which ends before ")", "}" or
    /// "," (that token is given back); the caller owns it.
    ExprNode* Parse_Function_Expression();
    /// Reads a token and returns its class for the function expression
    /// table; `value` receives a constant's value.
    std::int32_t Next_Function_Token(double& value);
    /// A call of a declared float function: its arguments and its value.
    double Parse_Float_Function_Call();
    /// A call of a declared vector function: its results and their count.
    void Parse_Vector_Function_Call(EXPRESS& values, int& terms);
    /// The scene's function virtual machine.
    FunctionVM& Function_VM() const;
    /// The parser's evaluation context (made on first use).
    FPUContext& Function_Context();

    // ----------------------------------------------------------------------
    // Scene construction: the frame, global settings and defaults
    // (parser_frame.cpp, parser_globals.cpp), the object statement, its
    // modifiers and the transformations (parser_objects.cpp), CSG and light
    // groups (parser_csg.cpp), object post-processing, scene insertion and
    // texture layering (parser_postprocess.cpp). How shape, camera, light
    // and material parsers plug in is described at the top of
    // parser_objects.cpp.

    /// Reads top-level statements until the End of File token.
    void Parse_Frame();
    /// "{" ... "}" after "global_settings".
    void Parse_Global_Settings();
    /// "{" ... "}" after "default" (also the #default directive).
    void Parse_Default();
    /// The value of "max_trace_level" (an integer, at least 1, at most 256).
    void Parse_Max_Trace_Level();

    /// One object statement after reading its keyword, or null (the token
    /// given back) when the token starts none. The caller owns the object.
    ObjectBase* Parse_Object();
    /// The modifiers common to all objects, through the closing "}". Takes
    /// the object over: returns it (or the object "inverse" put in its
    /// place), and frees it when an error ends the parse.
    ObjectBase* Parse_Object_Mods(ObjectBase* object);
    /// Step 2 of every object statement, after its "{": when the next token
    /// is an object identifier, a deep copy of its object with its modifiers
    /// read (through the closing "}"); otherwise null, the token given back.
    ObjectBase* Parse_Object_Identifier_Copy();
    /// One or more objects and the transformations that apply to all of
    /// them, appended to `destination`; with `check`, textured and patch
    /// objects are refused.
    void Parse_Bound_Clip(std::vector<ObjectBase*>& destination, bool check = true);
    /// A transform identifier (copied) or a transform block; fills
    /// `transform`, or a new transform when null, and returns it.
    Transform* Parse_Transform(Transform* transform = nullptr);
    /// "{" ... "}" of a transform, the same way.
    Transform* Parse_Transform_Block(Transform* transform = nullptr);
    /// "<" twelve floats ">" after "matrix"; column 3 becomes 0, 0, 0, 1.
    void Parse_Matrix(TransformMatrix& matrix);
    /// Reads a token: true when it is ",", else gives it back.
    bool Parse_Optional_Comma();
    /// The "photons" block of an object or light group, after its keyword.
    void Parse_Object_Photons(ObjectBase* object);
    /// The transformation modifier (translate, rotate, scale, transform,
    /// matrix) that is the current token, applied to the object with `local`
    /// as scratch: false when the token is none of them.
    bool Parse_Object_Transformation(ObjectBase* object, Transform& local);
    /// Parse_Object_Mods' groups: true when the current token was of the
    /// group (and its item was read).
    bool Parse_Object_Bounds_Clips(ObjectBase* object);
    bool Parse_Object_Texture_Item(ObjectBase* object);
    bool Parse_Object_Flag(ObjectBase* object);
    /// The "radiosity" block of an object, after its keyword.
    void Parse_Object_Radiosity(ObjectBase* object);

    /// The CSG statements; `kind` bits: 1 union, 2 intersection, 4 invert
    /// every member after the first, 8 merge.
    ObjectBase* Parse_CSG(int kind);
    ObjectBase* Parse_Light_Group();

    /// Finishes a top-level object and its members (inherited properties,
    /// default texture, interiors, light lists); `parent` null at the top.
    void Post_Process_Object(ObjectBase* object, ObjectBase* parent);
    /// Appends a post-processed object to the scene (needless bounds
    /// removed, unbounded unions dissolved); the scene takes it over.
    void Add_Object_To_Scene(ObjectBase* object);
    /// Sets (or clears) `mask` in the flags of every member of a CSG object,
    /// at every depth.
    void Set_CSG_Flags(ObjectBase* csg, unsigned mask, bool set);
    /// Replaces the `mask` bits of the members of a CSG object by `value`,
    /// passing through nested unions, merges and intersections and leaving
    /// members with any `skip` bit (and what is below them) alone.
    void Set_CSG_Flags_Unless(ObjectBase* csg, unsigned value, unsigned mask, unsigned skip);
    /// Puts the texture list `layers` on top of the list held by `head` and
    /// makes `head` hold the result. `head` keeps its list when the layering
    /// is refused before the lists are joined.
    void Layer_Textures(TextureListPtr& head, TextureListPtr layers);

    /// Kind bits of Parse_CSG.
    static constexpr int kCsgUnion = 1;
    static constexpr int kCsgIntersection = 2;
    static constexpr int kCsgInvertLater = 4;
    static constexpr int kCsgMerge = 8;
    /// Before "pigment", "normal" or "finish" change an object's top texture
    /// layer: an untextured object gets a copy of the default texture, a
    /// patterned top layer a copy of it on top.
    void Prepare_Top_Texture_Layer(ObjectBase* object);
    /// "pigment", "normal" and "finish" items until another token, each
    /// changing `layer`.
    void Parse_Top_Layer_Items(Texture_Struct* layer);
    /// Parse_Matrix into `transform` with its inverse.
    void Parse_Matrix_Transform(Transform& transform);
    /// MInvers of `source` (null: of `result` itself) into `result`; a
    /// singular matrix ends the parse with an error at the current token.
    void Invert_Matrix(TransformMatrix& result, const TransformMatrix* source = nullptr);
    /// "{" colour "}" after "background", with the version's alpha rule.
    void Parse_Background();
    /// "declare", "include" and "version" without "#" (the word ungot):
    /// runs the directive parser on it from the frame loop.
    void Run_Statement_Directive();
    /// The blocks of the global settings, after their keywords.
    void Parse_Radiosity_Settings();
    void Parse_Photon_Settings();
    void Parse_Subsurface_Settings();
    /// Installs a texture read in a "default" block as Default_Texture
    /// (refused when patterned or layered).
    void Set_Default_Texture(TextureListPtr texture);
    /// The photon file name of "load_file" or "save_file", after the
    /// platform's read or write check.
    void Set_Photon_File(bool load);

    // ----------------------------------------------------------------------
    // Analytic shapes (parser_shapes.cpp). Each is called by Parse_Object
    // after its keyword, reads "{", an object identifier to copy or the
    // shape's parameters, and ends through Parse_Object_Mods.

    ObjectBase* Parse_Sphere();
    ObjectBase* Parse_Box();
    ObjectBase* Parse_Plane();
    ObjectBase* Parse_Cone();
    ObjectBase* Parse_Cylinder();
    ObjectBase* Parse_Disc();
    ObjectBase* Parse_Torus();
    ObjectBase* Parse_Superellipsoid();
    ObjectBase* Parse_Triangle();
    ObjectBase* Parse_Smooth_Triangle();
    ObjectBase* Parse_Polygon();
    ObjectBase* Parse_Quadric();
    /// "poly" (order 0: read from the statement), "cubic" (3), "quartic" (4).
    ObjectBase* Parse_Poly(int order);
    ObjectBase* Parse_Polynomial();
    /// "<" the (n+1)(n+2)(n+3)/6 coefficients of order n ">" into
    /// `coefficients`.
    void Parse_Poly_Coefficients(int order, double* coefficients);

    // ----------------------------------------------------------------------
    // Isosurface (parser_isosurface.cpp): called by Parse_Object after the
    // keyword, in the frame of the analytic shapes.

    ObjectBase* Parse_Isosurface();
    /// "contained_by" block: "{" box or sphere "}" into `container`, then
    /// the BBox of `shape` (the isosurface or parametric surface holding it).
    void Parse_Iso_Container(std::shared_ptr<ContainedByShape>& container, ObjectBase& shape);

    // ----------------------------------------------------------------------
    // Parametric surface (parser_parametric.cpp): called by Parse_Object
    // after the keyword, in the frame of the analytic shapes.

    ObjectBase* Parse_Parametric();

    // ----------------------------------------------------------------------
    // Complex shapes (parser_complexshapes.cpp): the shapes swept along
    // splines (lathe, surface of revolution, prism, sphere sweep), blobs,
    // bicubic patches, height fields, Julia fractals and ovus. Called by
    // Parse_Object after the keyword, in the frame of the analytic shapes.

    ObjectBase* Parse_Lathe();
    ObjectBase* Parse_Sor();
    ObjectBase* Parse_Prism();
    ObjectBase* Parse_Sphere_Sweep();
    ObjectBase* Parse_Blob();
    /// The modifiers of one blob component through its closing "}".
    void Parse_Blob_Element_Mods(BlobComponentSpec* component);
    ObjectBase* Parse_Bicubic_Patch();
    ObjectBase* Parse_Height_Field();
    ObjectBase* Parse_Julia_Fractal();
    /// An ovus, or the sphere that replaces it when the top radius is at
    /// least twice the bottom one.
    ObjectBase* Parse_Ovus();
    /// Raises the scene's largest bounding-cylinder count to `cylinders` and
    /// grows the parser thread's cylinder scratch to match.
    void Note_Bounding_Cylinders(std::int32_t cylinders);

    // ----------------------------------------------------------------------
    // Meshes and text (parser_mesh.cpp, parser_text.cpp). Called by
    // Parse_Object after the keyword, in the frame of the analytic shapes.

    ObjectBase* Parse_Mesh();
    ObjectBase* Parse_Mesh2();
    /// Parse_Mesh2's steps.
    std::int32_t Parse_Mesh2_Count();
    void Parse_Mesh2_Indices(std::int32_t index[3]);
    bool Parse_Mesh2_Arrays(std::vector<GenericVector3d<float>>& vertices, std::vector<GenericVector3d<float>>& normals,
                            std::vector<Vector2d>& uvs);
    void Parse_Mesh2_Texture_List(Mesh& mesh);
    bool Parse_Mesh2_Faces(std::vector<MeshTriangle>& triangles, std::int32_t vertexCount, std::int32_t textureCount);
    void Parse_Mesh2_Index_Blocks(std::vector<MeshTriangle>& triangles, std::int32_t normalCount, std::int32_t uvCount,
                                  std::int32_t& normalIndexed, bool& haveNormalIndices, bool& haveUVIndices);
    /// The "texture" { identifier } and "texture_list" items of one "mesh"
    /// triangle: returns the first texture and fills the second and third
    /// (null when not given), each holding one reference of the caller's.
    TextureListPtr Parse_Mesh_Textures(TextureListPtr& second, TextureListPtr& third);
    ObjectBase* Parse_Text();
    /// The scene's font of that file name (null: the built-in font
    /// `fontNumber`), read and cached on first use, with its stream open.
    FontFile* OpenFontFile(const char* fileName, int fontNumber);

    // ----------------------------------------------------------------------
    // Textures, pigments, normals and finishes (parser_materials.cpp), and
    // the pattern part of their bodies (parser_patterns.cpp). Callers own
    // what these return or fill; a replaced record is destroyed first.

    /// A texture body, after "texture" and "{" (the caller reads "}"): a new
    /// texture list.
    TextureListPtr Parse_Texture();
    /// A pigment body after "pigment" and "{" (the caller reads "}"): fills
    /// *pigment, or replaces it by a copy of a leading pigment identifier.
    void Parse_Pigment(Pigment_Struct** pigment);
    /// A normal body after "normal" and "{" (the caller reads "}"); *normal
    /// may be null and is then created.
    void Parse_Tnormal(Tnormal_Struct** normal);
    /// "{" finish body "}" after "finish": modifies *finish (which must
    /// exist unless a finish identifier follows) or replaces it.
    void Parse_Finish(Finish_Struct** finish);
    /// Parse_Finish's blocks: "reflection", "irid" and "subsurface".
    void Parse_Finish_Reflection(Finish_Struct& finish);
    void Parse_Finish_Irid(Finish_Struct& finish);
    void Parse_Finish_Subsurface(Finish_Struct& finish);
    /// "{" ... "}" after "tiles": a new texture list of Type 15.
    TextureListPtr Parse_Tiles();
    /// "{" ... "}" after "material_map": a new texture list of Type 4.
    TextureListPtr Parse_Material_Map();
    /// The options and member textures of a material map, after its image,
    /// through the closing "}"; `image` is the pattern's image record.
    void Parse_Material_Map_Body(Texture_Struct* texture, Image_Map_Struct* image);
    /// Transformations (and "no_bump_scale") applied at once to the whole
    /// list, until another token.
    void Parse_Texture_Transform(Texture_Struct* texture);
    /// The pattern part of a pigment or density body (`blendType` 0 for a
    /// pigment, 7 for a density), a normal body and a texture body.
    void Parse_Pattern(Pigment_Struct* pigment, int blendType);
    void Parse_Pattern(Tnormal_Struct* normal);
    void Parse_Pattern(Texture_Struct* texture);
    // ---- Pigment, transform and pattern functions ----
    /// The pattern of a "pattern" function declaration, read into a new
    /// pigment after its "{": one pattern keyword with its parameters and
    /// the modifiers that shape its value (no colours, maps or lists); the
    /// first other token is given back for the closing "}"
    /// (parser_patterns.cpp).
    void Parse_Pattern_Function(Pigment_Struct* pigment);
    /// Runs a declared function in the context while parsing; an error that
    /// the evaluation throws (a uv-mapped pigment inside a pigment function
    /// has no surface to map) ends the parse at the current position
    /// (parser_functions.cpp).
    double Execute_Function(FPUContext& context, std::uint32_t index);
    // ---- end of pigment, transform and pattern functions ----
    /// Whether a token (category) can begin a float, or a colour.
    static bool Is_Float_Start(int tokenId);
    static bool Is_Colour_Start(int tokenId);

    // ----------------------------------------------------------------------
    // Legacy texture syntax (parser_legacytexture.cpp)

    /// A texture body of a scene whose language version is below 3.00,
    /// after "texture" and "{" up to its "}" (the caller reads it): pigment
    /// patterns, normal patterns and finish items placed directly in the
    /// texture, as well as the block forms. A new texture list.
    TextureListPtr Parse_Legacy_Texture();

    // ----------------------------------------------------------------------
    // Pattern parser: pattern keywords, pattern modifiers and closing checks
    // (parser_patterns.cpp), warps (parser_warps.cpp), blend maps, blend
    // lists and one-entry item maps (parser_blendmaps.cpp). Blend-map kind
    // codes: 0 pigment, 1 normal, 4 texture, 5 colour, 6 slope, 7 density.

    /// "{" one warp "}" after "warp", appended to the end of `warps`.
    void Parse_Warp(WarpList& warps);
    /// The classic turbulence that heads `warps`; a new one (which the
    /// pattern applies itself when `handled`) is put at the front first when
    /// the head is none.
    static ClassicTurbulence* Find_Classic_Turbulence(WarpList& warps, bool handled);
    /// Raises a black hole's repeat vector to what its radius, centre and
    /// turbulence need, with warnings; only when a repeat was given.
    void Check_Black_Hole_Repeat(BlackHoleWarp& warp);
    /// Parse_Warp's steps: the warps with items of their own, each read
    /// after its keyword.
    std::unique_ptr<GenericWarp> Parse_Turbulence_Warp();
    std::unique_ptr<GenericWarp> Parse_Repeat_Warp();
    std::unique_ptr<GenericWarp> Parse_Black_Hole_Warp();

    /// "{" options, a map identifier or "[" value item "]" entries "}" after
    /// a map keyword; `ownerType` is the owning pattern's Type (2, average,
    /// makes the values optional). MapT: PigmentBlendMap (kinds 0 and 7),
    /// NormalBlendMap, SlopeBlendMap, TextureBlendMap.
    template <typename MapT> std::shared_ptr<MapT> Parse_Blend_Map(int kind, int ownerType);
    /// Up to `count` items after a list pattern, with values 0, 1, ...; the
    /// missing ones are defaults (colours from `defaultMap`). A normal list
    /// of no items gives null. MapT also ColourBlendMap (kind 5).
    template <typename MapT>
    std::shared_ptr<MapT> Parse_Blend_List(int count, const std::shared_ptr<ColourBlendMap>& defaultMap, int kind);
    /// One item (the rest of the body) as a map of one entry (uv_mapping).
    template <typename MapT> std::shared_ptr<MapT> Parse_Item_Map(int kind);
    /// The dispatchers of the pattern parser; null for a kind they do not
    /// serve.
    std::shared_ptr<GenericPigmentBlendMap> Parse_Colour_Map_For_Pattern();
    std::shared_ptr<GenericPigmentBlendMap> Parse_Blend_Map_For_Pigment(int kind, int ownerType);
    std::shared_ptr<GenericNormalBlendMap> Parse_Blend_Map_For_Normal(int kind, int ownerType);
    std::shared_ptr<GenericPigmentBlendMap> Parse_Blend_List_For_Pigment(int count,
                                                                         const std::shared_ptr<ColourBlendMap>& defaultMap);
    std::shared_ptr<GenericNormalBlendMap>
    Parse_Blend_List_For_Normal(int count, const std::shared_ptr<ColourBlendMap>& defaultMap, int kind);
    std::shared_ptr<GenericPigmentBlendMap> Parse_Item_Map_For_Pigment(int kind);
    std::shared_ptr<GenericNormalBlendMap> Parse_Item_Map_For_Normal(int kind);

    // ----------------------------------------------------------------------
    // Images in scenes (parser_images.cpp), media and densities
    // (parser_media.cpp), interiors and materials (parser_interior.cpp), and
    // the atmosphere statements fog, rainbow and sky_sphere
    // (parser_atmosphere.cpp). Callers own what these return.

    /// Image file type bits of Parse_Image and Read_Image; kImageOldStyle is
    /// no file type: it admits an old-style orientation vector before the
    /// file name.
    static constexpr std::int32_t kImageGif = 1, kImagePot = 2, kImageSys = 4, kImageIff = 8, kImageTga = 16,
                                  kImageOldStyle = 32, kImagePgm = 64, kImagePpm = 128, kImagePng = 256,
                                  kImageJpeg = 512, kImageTiff = 1024, kImageBmp = 2048, kImageExr = 4096,
                                  kImageHdr = 8192;
    /// Every file type but "pot" (image maps, bump maps, image patterns and
    /// material maps add kImageOldStyle), and every one but "iff" (height
    /// fields).
    static constexpr std::int32_t kImageAllButPot = 0x3FFF & ~kImagePot & ~kImageOldStyle;
    static constexpr std::int32_t kImageAllButIff = 0x3FFF & ~kImageIff & ~kImageOldStyle;
    /// Finds the file of type bit `formatBit` named `name` through the back
    /// end's look-up (and its read check) and reads it; never null.
    qel_base::Image* Read_Image(std::int32_t formatBit, const qel_base::UCS2* name,
                                qel_base::ImageReadOptions& options);
    /// An image reference after the statement's "{": file type keyword and
    /// name, a name with a known extension, or "function" w, h { ... }, then
    /// "gamma" and "premultiplied". `legal` is a set of type bits.
    Image_Map_Struct* Parse_Image(std::int32_t legal, bool colourImage);
    /// Parse_Image's steps: the file type of a name given without a type
    /// keyword, a function image, and the read options after the name.
    std::int32_t Image_Type_From_Name(const std::string& name);
    void Parse_Function_Image(Image_Map_Struct* map);
    qel_base::ImageReadOptions Parse_Image_Read_Options(std::int32_t type, bool colourImage);
    /// Fills the record's image from a compiled function (`kind` its
    /// identifier kind); releases the handle.
    void Make_Function_Image(Image_Map_Struct* map, FunctionHandle* handle, std::int32_t kind);
    /// "{" image options "}" after "image_map" (into the pigment's image
    /// pattern), "bump_map" (the normal's) and "image_pattern".
    void Parse_Image_Map(Pigment_Struct* pigment);
    void Parse_Bump_Map(Tnormal_Struct* normal);
    void Parse_Image_Pattern(Pattern_Struct* pattern);

    /// One of "rotate", "scale", "translate", "matrix" and "transform" as
    /// the current token, read into `local`; false for any other token.
    bool Parse_Transformation_Item(Transform& local);
    /// "{" ... "}" after "media": one medium appended to `media`.
    void Parse_Media(std::vector<Media>& media);
    /// A density body after "density" "{" (the caller reads "}"): fills
    /// *pigment, or replaces it by a copy of a leading density identifier.
    void Parse_Density(Pigment_Struct** pigment);
    /// "{" density body "}" appended to `densities`.
    void Add_Density(std::vector<Pigment_Struct*>& densities);
    /// "{" ... "}" after "interior": fills `interior` (made when empty) or
    /// replaces it by a copy of a leading interior identifier.
    void Parse_Interior(std::shared_ptr<Interior>& interior);
    /// "{" ... "}" after "material", modifying `material`.
    void Parse_Material(Material_Struct* material);

    /// "{" ... "}" after "fog", "rainbow" and "sky_sphere": a new record.
    Fog_Layer* Parse_Fog();
    Rainbow_Data* Parse_Rainbow();
    Sky_Sphere_Data* Parse_Skysphere();

    // ----------------------------------------------------------------------
    // Camera (parser_camera.cpp) and light sources (parser_lights.cpp)

    /// "{" ... "}" after "camera" into `camera`: the scene's camera, the
    /// default camera or a declared camera.
    void Parse_Camera(Camera& camera);
    /// One item common to every camera type; false (the token given back)
    /// when the token is none.
    bool Parse_Camera_Mods(Camera& camera);
    /// "{" ... "}" after "mesh_camera": rays per pixel, distribution, the
    /// optional ray distance limit, the meshes and "smooth".
    void Parse_Mesh_Camera(Camera& camera);
    /// A light source after "light_source" (or the modified copy of an
    /// object identifier); the caller owns it.
    ObjectBase* Parse_Light_Source();

    // ----------------------------------------------------------------------
    // Parse state (all owned by the parser unless said otherwise)

    DebugTextStreamBuffer Debug_Stream;
    struct Token Token;
    std::shared_ptr<BackendSceneData> Scene_Data;
    bool Max_Trace_Level_Given;
    std::int32_t Max_Trace_Level;
    std::uint8_t Experimental_Flags;
    std::uint8_t Beta_Flags;
    double Clock_Value;
    bool Clock_Given;
    bool Not_In_Default;
    bool Ok_To_Declare;
    bool Allow_Uninit_Elements;
    /// What defined() of an array element that was never set looks at, so
    /// that the test makes no storage for it.
    void* Unset_Array_Element = nullptr;
    std::unique_ptr<std::int32_t[]> Brace_Stack;
    std::int32_t Brace_Index;
    Camera Default_Camera;
    SymbolTable* Tables[kMaxTableLevels];
    std::int32_t Table_Level;
    /// A reserved word found before, with the length of its name.
    struct Reserved_Word_Hit
    {
        SymbolEntry* entry = nullptr;
        std::int32_t length = 0;
    };
    static constexpr int kReservedCacheSize = 128; ///< the slots of Reserved_Cache_Slot's seven bits
    Reserved_Word_Hit Reserved_Cache[kReservedCacheSize];
    char Inline_Buffer[kTokenBufferSize + 1];
    std::int32_t Token_Length;
    std::int32_t Token_Free;
    char* Token_Buffer;
    std::string Ifdef_Text;
    std::int64_t Last_Progress_Time;
    std::int64_t Token_Count;
    std::int32_t Tokens_Since_Check;
    std::int32_t Include_Depth;
    IncludeEntry* Current_Include;
    IncludeEntry Include_Stack[kMaxIncludeDepth];
    std::int32_t Column;
    std::unique_ptr<CondStackEntry[]> Cond_Stack;
    std::int32_t CS_Index;
    bool Skipping;
    bool Testing_Defined;
    bool Declaring_Macro;
    bool Local_Lookup_Only;
    bool Reading_Directive;
    bool End_Of_Stream_Seen;
    std::int32_t Category_Table[kTokenIdCount];
    TextureListPtr Default_Texture;
    std::vector<std::uint32_t> Random_States; ///< one state per random stream
    bool Allow_Bare_Function_Identifier;
    bool Bare_Function_Identifier_Seen;
    std::int32_t Expression_Depth; ///< current nesting of expressions
    std::int32_t Directive_Depth;  ///< current nesting of directives
    /// Macro records undefined or redefined while a call of them ran.
    std::vector<std::unique_ptr<MacroRecord>> Retired_Macros;
    /// Evaluates the calls of user functions in expressions (null until the
    /// first one).
    std::unique_ptr<FPUContext> Fn_Context;

private:
    /// The list itself, or (when it is a plain single layer equal in every
    /// field to the last such list seen) that last list, with the given
    /// one released: objects whose textures only repeat share one list.
    TextureListPtr Share_Plain_Texture(TextureListPtr list);
    /// A copy of the default texture for an object's top layer: the spare
    /// list reset in place when it can be, else Clone_Textures.
    TextureListPtr Clone_Default_Texture();
    /// Parse_Mesh's steps: a triangle item's corners (with their normals
    /// for a smooth one, a zero normal warned about once per mesh) and its
    /// optional UV vectors.
    void Parse_Mesh_Corners(bool smooth, Vector3d corner[3], Vector3d normal[3], bool& zeroNormalWarned);
    void Parse_Mesh_UV_Vectors(Vector2d uv[3]);
    /// Post_Process_Object's steps: what an object takes from its compound
    /// parent (the photon flags in a step of their own), its textures, the
    /// interior of an object that is no light, and its opacity flag.
    void Inherit_From_Parent(ObjectBase* object, const ObjectBase* parent);
    void Inherit_Photon_Flags(ObjectBase* object, const ObjectBase* parent);
    void Prepare_Object_Textures(ObjectBase* object, const ObjectBase* parent);
    void Finish_Object_Interior(ObjectBase* object);
    void Set_Opacity(ObjectBase* object);
    /// The last plain list seen, held by one reference until the parse
    /// ends.
    TextureListPtr Last_Plain_Texture;
    /// The last list Share_Plain_Texture let go of, while it had no other
    /// owner: kept for Clone_Default_Texture to reuse.
    TextureListPtr Spare_Plain_Texture;

    // Camera and light source helpers
    /// The transformation that starts with the current token into `step`;
    /// false when the token starts none.
    bool Parse_Camera_Transformation(Transform& step);
    void Parse_Camera_Normal(Camera& camera);
    void Parse_Camera_Bokeh(Camera& camera);
    /// Only transformations may follow a camera identifier (current syntax).
    void Parse_Camera_Identifier_Transforms(Camera& camera);
    /// The items of the pre-3.5 syntax and of the current one; each leaves
    /// in `directionLength` the direction length of its last look-at or
    /// angle computation.
    void Parse_Legacy_Camera(Camera& camera, double& directionLength);
    void Parse_Current_Camera(Camera& camera, double& directionLength);
    /// "{" and the object of "looks_like" and "projected_through".
    ObjectBase* Parse_Light_Object();
    /// Parse_Light_Source's blocks: "area_light", "looks_like",
    /// "projected_through" and "photons", each after its keyword.
    void Parse_Area_Light(LightSource& light);
    void Parse_Light_Looks_Like(LightSource& light);
    void Parse_Light_Projected_Through(LightSource& light);
    void Parse_Light_Photons(LightSource& light);

    /// The error of an expression nested beyond kMaxExpressionDepth.
    [[noreturn, gnu::cold]] void Expression_Too_Deep();
    /// Counts the nesting of expressions and stops the parse with an error
    /// beyond kMaxExpressionDepth.
    class Expression_Guard
    {
    public:
        explicit Expression_Guard(Parser& parser) : mParser(parser)
        {
            if (mParser.Expression_Depth >= kMaxExpressionDepth)
                mParser.Expression_Too_Deep();
            ++mParser.Expression_Depth;
        }
        ~Expression_Guard() { --mParser.Expression_Depth; }
        Expression_Guard(const Expression_Guard&) = delete;
        Expression_Guard& operator=(const Expression_Guard&) = delete;

    private:
        Parser& mParser;
    };

    /// A value read but not yet stored anywhere, destroyed by its kind
    /// unless taken (value set back to null).
    class PendingValue
    {
    public:
        explicit PendingValue(Parser& parser) : mParser(parser) {}
        ~PendingValue()
        {
            try
            {
                mParser.Destroy_Identifier_Data(value, kind);
            }
            catch (...)
            {
            }
        }
        PendingValue(const PendingValue&) = delete;
        PendingValue& operator=(const PendingValue&) = delete;

        std::int32_t kind = UNDECLARED_IDENTIFIER_TOKEN;
        void* value = nullptr;

    private:
        Parser& mParser;
    };

    // Task
    [[noreturn]] void Report_Out_Of_Memory();
    void Report_Progress();
    /// Run's steps: opening the scene with a fresh parse state, numbering
    /// the lights, freeing the parse state, and the checks and notices
    /// after the scene.
    void Begin_Scene();
    void Index_Light_Sources();
    void Close_Scene();
    void Report_Feature_Use();
    void Settle_Gamma_Mode();
    void Check_Language_Version();
    void Check_Clockless_Animation();
    void Check_Radiosity_Reuse();

    // Token reader
    void Read_New_Token();
    /// True when the next token has been given back and is not `a` or `b`:
    /// reading it to test for them and giving it back again would change
    /// nothing, so an operator loop can stop at once.
    bool Given_Back_Token_Is_Not(int a, int b) const
    {
        return Token.Unget_Token && Token.Token_Id != a && Token.Token_Id != b;
    }
    void Mark_Token_Start(int column);
    /// Read_Token's steps: the token text begun with its first character;
    /// a name, number, comparison or single punctuation token taken whole
    /// from the stream's buffer (false: none there); the end of a stream;
    /// and a token read from its first character.
    void Start_Token_Text(int c, int column);
    bool Read_Buffered_Token(qel_base::ITextStream* stream, int column);
    /// What Read_Token does after the end of a stream: go on as after a
    /// line end, read on in the including file, or stop at the end of the
    /// input.
    enum class Stream_End
    {
        Line_End,
        Next_Token,
        End_Of_Input
    };
    Stream_End End_Stream(qel_base::ITextStream* stream, int column);
    void Read_Char_Token(int c, int column);
    void Read_Number(int column);
    void Read_String_Literal(int column);
    void Skip_Block_Comment();
    void Read_Symbol(int column);
    /// Fast steps of Read_Number and Read_Symbol: take the characters of the
    /// token that lie in the stream's buffer (a number's from `state` on,
    /// which they advance) and answer true when the token ended at a
    /// character left unread; false leaves the next character to the
    /// character-by-character reading.
    bool Scan_Number_Run(int& state);
    /// A whole number that lies in the buffer and ends there at a character
    /// left unread, as Read_Number reads it; false (nothing read) for any
    /// other number.
    bool Read_Number_In_Buffer(int column);
    /// After "<" (or with `withLeftAngle`, from the "<" on): a vector
    /// literal of float constants that lies whole in the buffer, read as
    /// Parse_Vector_Literal reads it; false (nothing read) for any other.
    bool Read_Buffered_Vector_Literal(EXPRESS& values, int& terms, bool withLeftAngle = false);
    bool Scan_Symbol_Run();
    /// After "//": the rest of the line, its line end included.
    void Skip_Line_Comment();
    void Read_Local_Name();
    bool Peek_Left_Square();
    bool Read_Array_Subscripts(std::int32_t*& kindField, void**& valueField, ArrayRecord** elementArray = nullptr);
    void Store_Char(int c);
    void Store_Literal_Char(int c);
    void End_Token_Text();
    /// Counts a token; every kTokensPerCheck tokens, Check_Progress.
    void Count_Token()
    {
        ++Token_Count;
        if (++Tokens_Since_Check > kTokensPerCheck)
            Check_Progress();
    }
    /// Count_Token `count` times: at once unless a check falls among them.
    void Count_Tokens(std::int32_t count)
    {
        if (count <= kTokensPerCheck - Tokens_Since_Check)
        {
            Token_Count += count;
            Tokens_Since_Check += count;
            return;
        }
        for (std::int32_t i = 0; i < count; ++i)
            Count_Token();
    }
    /// Reports progress and lets the task pause or stop, when a second has
    /// passed since the last report.
    void Check_Progress();

    // Symbols
    void Destroy_Array(ArrayRecord* array);
    /// The kind table and the value operations of its rows.
    struct Kind_Rows;

    // Directives, macros and user files
    /// #undef: removes the identifier that follows.
    void Undefine_Identifier();
    /// Ends a directive: the reader goes on, or returns a token given back.
    void Directive_Done();
    /// "#" becomes the current token and is given back, the sign to a
    /// running Skip_To_End that its state changed.
    void Directive_Changed();
    /// The top conditional becomes state 9 and is skipped to its #end.
    void Skip_Rest_To_End();
    void Pop_Conditional();
    /// What ends Skip_To_End and #break: after "#" the reader goes on,
    /// any other token is given back.
    void Settle_Skipped_Token();
    void Parse_Version();
    /// The steps of Parse_Directive. At the "#" that ends the running
    /// macro's body (`hashOffset` is where the "#" ended): returns from the
    /// macro, true.
    bool Return_At_Macro_End(qel_base::ITextStream* stream, std::int64_t hashOffset);
    /// Reads the word after "#" and runs its directive; true when the
    /// directive gave back "#" and the next directive's word follows.
    bool Run_Directive(std::int64_t hashOffset);
    /// The directives that Run_Directive hands on; the two that can give
    /// back "#" return it as Run_Directive does.
    bool Version_Directive();
    bool Declare_Directive(bool isLocal);
    /// #if, #ifdef or #ifndef (`word`).
    void If_Directive(int word);
    /// The top conditional reads its text in `takenState`, or skips it in
    /// `skippedState` up to what changes that state.
    void Enter_Branch(bool taken, std::int32_t takenState, std::int32_t skippedState);
    /// A #case, #range or #else of a skipped #switch is taken: its text is
    /// read. True when that ended the running skip (Directive_Changed).
    bool Take_Case();
    void Else_Directive();
    void Elseif_Directive();
    void Switch_Directive();
    /// #case, or #range when `range`.
    void Case_Directive(bool range);
    void While_Directive();
    void Macro_Directive();
    /// #end, by the state of the top entry; `hashOffset` is where its "#"
    /// ended.
    void End_Directive(std::int64_t hashOffset);
    /// The value of the #for variable of that name in the current level
    /// (through a macro parameter); null when it is no float any more.
    double* Find_Loop_Variable(const std::string& name);
    /// #warning, #error and #debug: the text of the string expression.
    std::string Parse_Message_Text(std::size_t limit, std::size_t keep);
    bool Parse_Switch_Case(bool range);
    /// Opens a file found for reading as a text stream; null when it
    /// cannot be found or opened (reported as possible errors).
    std::unique_ptr<qel_base::ITextStream> Open_Text_File(const qel_base::UCS2String& name, int fileType);
    UserFileRecord* Parse_File_Identifier(std::string& name);
    /// Parse_Read_Value's steps: the data file as the innermost stream
    /// while a value is read, a vector's components, and storing the value
    /// with the separator after it.
    class DataFileScope;
    void Read_Data_Vector(PendingValue& pending);
    void Store_Read_Value(PendingValue& pending, int oldKind, std::int32_t* kindField, void** valueField,
                          bool isArrayElement);
    /// Ends the parse with a file-access failure, reported at the current
    /// token and keeping the exception's code.
    [[noreturn]] void Raise_At_Token(const qel_base::Exception& e);
    void Write_Binary_Values(qel_base::OTextStream& out, int formatIndex);
    void Check_User_File_Written(const qel_base::OTextStream& out);

    // Strings
    std::vector<qel_base::UCS2> Convert_UTF8_To_UCS2(const unsigned char* bytes, std::size_t count);
    std::vector<qel_base::UCS2> Convert_To_Units(const char* text, std::size_t length);
    /// The current stream (null when none).
    qel_base::ITextStream* Current_Stream() const { return Current_Include->Stream.get(); }
    /// A string function after its keyword (the current token).
    std::unique_ptr<qel_base::UCS2[]> Parse_String_Function(int functionId, bool pathname);

    // Declarations
    /// The ";" that ends a declared float, vector or colour.
    void Check_Declaration_Semicolon();
    /// Stores a value read for a target by the redefinition rule, against
    /// the kind the target holds now; a value the rule refuses is destroyed.
    void Store_Declared_Value(std::int32_t* kindField, void** valueField, int newKind, void* newValue,
                              bool mayChangeKind);
    /// The numeric row of Parse_RValue: an expression, or an identifier
    /// alone copied or referenced.
    void Parse_Expression_RValue(std::int32_t* kindField, void** valueField, bool byReference, bool checkSemicolon,
                                 bool mayChangeKind, int levelLimit);
    /// The rows of Parse_RValue for maps, texture parts and atmosphere
    /// statements: true when the current token started one and its value
    /// was stored.
    bool Parse_Map_RValue(int tokenId, std::int32_t* kindField, void** valueField, bool mayChangeKind);
    bool Parse_Material_RValue(int tokenId, std::int32_t* kindField, void** valueField, bool mayChangeKind,
                               bool savedOkToDeclare);
    bool Parse_Atmosphere_RValue(int tokenId, std::int32_t* kindField, void** valueField, bool mayChangeKind);
    /// Parse_Declare's steps: one target with the marks before it, the
    /// fields of a target that exists already, and the values of a vector
    /// tuple, of an array tuple and of a single target or a list.
    DeclareTarget Parse_Declare_Target(TargetEntries& entries, int targetLevel, bool isLocal, bool tuple);
    void Resolve_Declare_Target(DeclareTarget& target, TargetEntries& entries, int tokenId, bool isLocal);
    void Parse_Declare_Vector_Values(const std::vector<DeclareTarget>& targets);
    void Parse_Declare_Array_Values(const std::vector<DeclareTarget>& targets, bool isLocal);
    void Parse_Declare_Values(const std::vector<DeclareTarget>& targets, bool isLocal, bool tuple);

    // Expressions
    void Parse_Logical_Expression(EXPRESS& values, int& terms);
    void Parse_Relational_Expression(EXPRESS& values, int& terms);
    void Parse_String_Comparison(const qel_base::UCS2* left, EXPRESS& values, int terms);
    void Parse_Multiplicative_Expression(EXPRESS& values, int& terms);
    /// The operators of a product after its first factor.
    void Parse_Multiplicative_Rest(EXPRESS& values, int& terms);
    /// Parse_Factor for a float constant or a minus sign before one (at any
    /// depth); false, with the first token given back and nothing else
    /// changed, when the factor starts otherwise.
    bool Parse_Constant_Factor(EXPRESS& values, int& terms);
    /// Parse_Factor for a vector literal of float constants that lies whole
    /// in the buffer, with the same reads, counts and current token; false
    /// (nothing read) when the next factor is any other.
    bool Parse_Buffered_Vector_Factor(EXPRESS& values, int& terms);
    static void Widen_Terms(EXPRESS& values, int& terms, int newTerms);
    void Parse_Entry_Level(EXPRESS& values, int& terms);
    static bool Starts_Numeric_Expression(int tokenId);

    // Factor
    double Parse_Float_Function(int functionId);
    /// Parse_Float_Function's groups: the value of the function, or none
    /// when it is not of the group.
    std::optional<double> Parse_Math_Function(int functionId);
    std::optional<double> Parse_String_Float_Function(int functionId);
    std::optional<double> Parse_Vector_Array_Float_Function(int functionId);
    void Parse_Vector_Function(int functionId, Vector3d& result);
    void Parse_Float_List(int functionId, double& result);
    void Parse_Vector_Literal(EXPRESS& values, int& terms);
    void Parse_Component_Selector(EXPRESS& values, int& terms, int calledTerms);
    const ObjectBase* Parse_Object_Identifier_Argument(bool rejectPatch);
    void Parse_Extent(bool upper, Vector3d& result);

    // Messages
    void Send_Warning(unsigned int level, const char* text);
    bool Message_Position(qel_base::UCS2String& file, std::int64_t& line, std::int64_t& column,
                          std::int64_t& offset) const;
    /// The name that the last Token_Location gave, shared by the records of
    /// one file.
    std::shared_ptr<const qel_base::UCS2String> mLocationFile;

    TraceThreadData* mThreadData; ///< the task's thread data (owned by the scene)
};

} // namespace qel

#endif
