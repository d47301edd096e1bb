// The symbol-table levels of a parse and the values identifiers hold: level 0
// holds the reserved words, level 1 the scene's globals, and every include
// file and macro call one more level. Entries are reference counted; the
// value of an entry is copied and destroyed by its kind.
#include "parser/parser.h"

#include <cstring>

#include "core/material/blendmap.h"
#include "core/material/interior.h"
#include "core/material/media.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/spline.h"
#include "core/math/transform.h"
#include "core/render/atmosphere.h"
#include "core/render/camera.h"
#include "core/shape/object.h"

namespace qel
{

using qel_base::UCS2;

namespace
{

char* CopyName(const char* name)
{
    const std::size_t length = std::strlen(name);
    char* copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
    return copy;
}

UCS2* CopyUCS2(const UCS2* text)
{
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    UCS2* copy = new UCS2[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(UCS2));
    return copy;
}

/// The reserved words as symbol level 0, built once per process: entry i
/// is row i of Reserved_Words, linked in row order as Add_Entry_To links
/// them, so that every bucket's chain is the one a table built row by row
/// has. Every parse reads it as its level 0 and none writes it; a parse
/// that changes its level 0 first takes a table of its own.
struct Pristine_Reserved_Table
{
    SymbolTable table;
    SymbolEntry entries[kReservedWordRows];

    Pristine_Reserved_Table()
    {
        for (int i = 0; i < kReservedWordRows; ++i)
        {
            SymbolEntry& entry = entries[i];
            entry.next = nullptr;
            entry.Token_Name = const_cast<char*>(Reserved_Words[i].Token_Name);
            entry.Deprecation_Message = nullptr;
            entry.Data = nullptr;
            entry.Token_Number = Reserved_Words[i].Token_Number;
            entry.deprecated = 0;
            entry.deprecatedOnce = 0;
            entry.deprecatedShown = 0;
            entry.ref_count = 1;
            Add_Entry_To(table, &entry);
        }
    }
};

SymbolTable* Shared_Reserved_Table()
{
    static Pristine_Reserved_Table shared;
    return &shared.table;
}

} // namespace

// --------------------------------------------------------------------------
// Levels and entries

void Parser::New_Table()
{
    if (Table_Level + 1 >= kMaxTableLevels)
        Error("Too many nested symbol tables");
    Tables[Table_Level + 1] = new SymbolTable;
    ++Table_Level;
    if (Table_Level == 0)
        Clear_Reserved_Cache();
}

void Parser::Destroy_Table(int level)
{
    SymbolTable* table = Tables[level];
    if (table == nullptr)
        return;
    Tables[level] = nullptr;
    if (level == 0)
    {
        Clear_Reserved_Cache();
        if (table == Shared_Reserved_Table())
            return;
    }
    // The table is taken out first, so that an error while a value is
    // destroyed cannot leave a half-freed table behind to be freed again.
    std::unique_ptr<SymbolTable> owner(table);
    for (int bucket = SymbolTable::kBuckets - 1; bucket >= 0; --bucket)
    {
        SymbolEntry* entry = table->Table[bucket];
        table->Table[bucket] = nullptr;
        while (entry != nullptr)
        {
            if (level == 0)
            {
                // Reserved words borrow their names and hold no value.
                SymbolEntry* next = entry->next;
                delete entry;
                entry = next;
            }
            else
                entry = Release_Entry(true, entry);
        }
    }
}

Parser::SymbolEntry* Parser::Create_Entry(bool copyName, char* name, int kind)
{
    SymbolEntry* entry = new SymbolEntry;
    entry->next = nullptr;
    entry->Token_Name = copyName ? CopyName(name) : name;
    entry->Deprecation_Message = nullptr;
    entry->Data = nullptr;
    entry->Token_Number = kind;
    entry->deprecated = 0;
    entry->deprecatedOnce = 0;
    entry->deprecatedShown = 0;
    entry->ref_count = 1;
    return entry;
}

void Parser::Add_Entry(int level, SymbolEntry* entry)
{
    if (level == 0)
        Own_Reserved_Table();
    Add_Entry_To(*Tables[level], entry);
}

void Parser::Own_Reserved_Table()
{
    Clear_Reserved_Cache();
    if (Tables[0] != Shared_Reserved_Table())
        return;
    // The copy is built as the shared table was, row by row, so that its
    // chains are the same; until it is complete level 0 stays the shared
    // table, and a failed copy frees what it had made.
    std::unique_ptr<SymbolTable> copy(new SymbolTable);
    try
    {
        for (const Reserved_Word_Struct& row : Reserved_Words)
            Add_Entry_To(*copy, Create_Entry(false, const_cast<char*>(row.Token_Name), row.Token_Number));
    }
    catch (...)
    {
        for (SymbolEntry* head : copy->Table)
            while (head != nullptr)
            {
                SymbolEntry* next = head->next;
                delete head;
                head = next;
            }
        throw;
    }
    Tables[0] = copy.release();
}

Parser::SymbolEntry* Parser::Add_Symbol(int level, const char* name, int kind)
{
    // Level 0 becomes the parse's own first, so that no entry is left
    // unlinked when its copy cannot be made.
    if (level == 0)
        Own_Reserved_Table();
    SymbolEntry* entry = Create_Entry(level != 0, const_cast<char*>(name), kind);
    Add_Entry(level, entry);
    return entry;
}

Parser::SymbolEntry* Parser::Find_Symbol(int level, const char* name) const
{
    if (level < 0 || level > Table_Level || Tables[level] == nullptr)
        return nullptr;
    return Find_Symbol_In(*Tables[level], name);
}

Parser::SymbolEntry* Parser::Acquire_Entry(SymbolEntry* entry)
{
    if (entry->ref_count >= 65535)
        Error("Too many unresolved references to symbol");
    ++entry->ref_count;
    return entry;
}

Parser::SymbolEntry* Parser::Release_Entry(bool freeValue, SymbolEntry* entry)
{
    SymbolEntry* next = entry->next;
    entry->next = nullptr;
    Release_Entry_Data(freeValue, entry);
    return next;
}

void Parser::Release_Entry_Data(bool freeValue, SymbolEntry* entry)
{
    if (entry->ref_count == 0)
        Error("Internal error: Symbol reference counter underflow");
    if (--entry->ref_count > 0)
        return;

    // The entry goes first, so that a value that cannot be destroyed does
    // not leave the entry to be released twice.
    std::unique_ptr<SymbolEntry> owner(entry);
    std::unique_ptr<char[]> name(entry->Token_Name);
    std::unique_ptr<char[]> message(entry->Deprecation_Message);
    if (freeValue)
        Destroy_Identifier_Data(entry->Data, entry->Token_Number);
}

void Parser::Init_Reserved_Words()
{
    // Level 0 is the shared table of the process; level 1 is the scene's.
    Tables[0] = Shared_Reserved_Table();
    Table_Level = 0;
    Clear_Reserved_Cache();
    New_Table();
}

// --------------------------------------------------------------------------
// Values by kind

struct Parser::Kind_Rows
{
    /// Kinds whose value is one object of type T, copied by its copy
    /// constructor (a shared reference stays shared) and deleted.
    template <typename T>
    static void* Copy_Plain(Parser&, const void* value)
    {
        return new T(*static_cast<const T*>(value));
    }
    template <typename T>
    static void Delete_Plain(Parser&, void* value)
    {
        delete static_cast<T*>(value);
    }
    /// The atmosphere records copy themselves.
    template <typename T>
    static void* Copy_Self(Parser&, const void* value)
    {
        return static_cast<const T*>(value)->Copy();
    }

    static void* Copy_Vector4d(Parser&, const void* value)
    {
        const double* source = static_cast<const double*>(value);
        return new double[4]{source[0], source[1], source[2], source[3]};
    }
    static void Delete_Vector4d(Parser&, void* value) { delete[] static_cast<double*>(value); }
    static void* Copy_String(Parser&, const void* value) { return CopyUCS2(static_cast<const UCS2*>(value)); }
    static void Delete_String(Parser&, void* value) { delete[] static_cast<UCS2*>(value); }
    static void* Copy_Object(Parser&, const void* value)
    {
        return Duplicate_Object(static_cast<ObjectBase*>(const_cast<void*>(value)));
    }
    static void Delete_Object(Parser&, void* value) { Free_Object(static_cast<ObjectBase*>(value)); }
    static void* Copy_Pigment_Value(Parser&, const void* value)
    {
        return Copy_Pigment(static_cast<const Pigment_Struct*>(value));
    }
    static void Delete_Pigment(Parser&, void* value) { Destroy_Pigment(static_cast<Pigment_Struct*>(value)); }
    static void* Copy_Normal(Parser&, const void* value)
    {
        return Copy_Tnormal(static_cast<const Tnormal_Struct*>(value));
    }
    static void Delete_Normal(Parser&, void* value) { Destroy_Tnormal(static_cast<Tnormal_Struct*>(value)); }
    static void* Copy_Finish_Value(Parser&, const void* value)
    {
        return Copy_Finish(static_cast<const Finish_Struct*>(value));
    }
    // A texture value holds one reference to its list, as a raw pointer.
    static void* Copy_Texture(Parser&, const void* value)
    {
        return Copy_Textures(static_cast<const Texture_Struct*>(value));
    }
    static void Delete_Texture(Parser&, void* value) { Destroy_Textures(static_cast<Texture_Struct*>(value)); }
    static void* Copy_Transform(Parser&, const void* value)
    {
        return DuplicateTransform(static_cast<const Transform*>(value));
    }
    static void Delete_Transform(Parser&, void* value) { DeleteTransform(static_cast<Transform*>(value)); }
    static void* Copy_Interior(Parser&, const void* value)
    {
        // A new reference to a copy: changing the copy leaves the declared
        // interior alone.
        const std::shared_ptr<Interior>& source = *static_cast<const std::shared_ptr<Interior>*>(value);
        return new std::shared_ptr<Interior>(source != nullptr ? std::make_shared<Interior>(*source) : nullptr);
    }
    static void* Copy_Material_Value(Parser&, const void* value)
    {
        return Copy_Material(static_cast<const Material_Struct*>(value));
    }
    static void Delete_Material(Parser&, void* value) { Destroy_Material(static_cast<Material_Struct*>(value)); }
    static void* Copy_Array(Parser& parser, const void* value)
    {
        const ArrayRecord* source = static_cast<const ArrayRecord*>(value);
        std::unique_ptr<ArrayRecord> copy(new ArrayRecord());
        copy->maxDim = source->maxDim;
        copy->Type_ = source->Type_;
        copy->Total = source->Total;
        for (int d = 0; d < ArrayRecord::kMaxDimensions; ++d)
        {
            copy->Sizes[d] = source->Sizes[d];
            copy->Mags[d] = source->Mags[d];
        }
        copy->DataPtrs.Assign(source->DataPtrs.size());
        try
        {
            // Only the elements that are set take storage in the copy.
            source->DataPtrs.ForEachSet(
                [&](std::size_t i, void* element)
                { copy->DataPtrs.Slot(i) = parser.Copy_Identifier_Data(element, source->Type_); });
        }
        catch (...)
        {
            parser.Destroy_Array(copy.get());
            copy.release();
            throw;
        }
        return copy.release();
    }
    static void Delete_Array(Parser& parser, void* value) { parser.Destroy_Array(static_cast<ArrayRecord*>(value)); }
    static void Delete_Parameter(Parser& parser, void* value)
    {
        std::unique_ptr<ParameterReference> reference(static_cast<ParameterReference*>(value));
        if (reference->Held_Array != nullptr)
            parser.Unpin_Array(reference->Held_Array);
        if (reference->Held_Entry != nullptr)
            parser.Release_Entry_Data(true, reference->Held_Entry);
    }
    static void Delete_Macro(Parser& parser, void* value) { parser.Destroy_Macro(static_cast<MacroRecord*>(value)); }
    // A copied spline identifier gets a clone of its own, shared with nobody.
    static void* Copy_Spline(Parser&, const void* value)
    {
        return new SharedSpline((*static_cast<const SharedSpline*>(value))->Clone());
    }
    static void Delete_Spline(Parser&, void* value) { delete static_cast<SharedSpline*>(value); }
    static void* Copy_Function(Parser& parser, const void* value)
    {
        return parser.Function_VM().CopyFunctionHandle(static_cast<const FunctionHandle*>(value));
    }
    static void Delete_Function(Parser& parser, void* value)
    {
        parser.Function_VM().DestroyFunctionHandle(static_cast<FunctionHandle*>(value));
    }

    static const SymbolKind kRows[];
    static const std::size_t kRowCount;
};

namespace
{

constexpr std::uint8_t kNamed = Parser::kKindNamed;
constexpr std::uint8_t kAssigned = Parser::kKindNamed | Parser::kKindAssignable;
constexpr std::uint8_t kWhole = Parser::kKindNamed | Parser::kKindAssignable | Parser::kKindWholeValue;

} // namespace

// One row per identifier kind. Blend maps are shared references: a copy
// shares the map. Macros, parameters and files are never copied.
const Parser::SymbolKind Parser::Kind_Rows::kRows[] = {
    {FLOAT_IDENTIFIER_TOKEN, Copy_Plain<double>, Delete_Plain<double>, kNamed},
    {VECTOR_IDENTIFIER_TOKEN, Copy_Plain<Vector3d>, Delete_Plain<Vector3d>, kNamed},
    {UV_VECTOR_IDENTIFIER_TOKEN, Copy_Plain<Vector2d>, Delete_Plain<Vector2d>, kAssigned},
    {VECTOR_4D_IDENTIFIER_TOKEN, Copy_Vector4d, Delete_Vector4d, kAssigned},
    {COLOUR_IDENTIFIER_TOKEN, Copy_Plain<qel_base::TransColour>, Delete_Plain<qel_base::TransColour>, kAssigned},
    {STRING_IDENTIFIER_TOKEN, Copy_String, Delete_String, kWhole},
    {CAMERA_IDENTIFIER_TOKEN, Copy_Plain<Camera>, Delete_Plain<Camera>, kWhole},
    {OBJECT_IDENTIFIER_TOKEN, Copy_Object, Delete_Object, kWhole},
    {PIGMENT_IDENTIFIER_TOKEN, Copy_Pigment_Value, Delete_Pigment, kWhole},
    {DENSITY_IDENTIFIER_TOKEN, Copy_Pigment_Value, Delete_Pigment, kWhole},
    {NORMAL_IDENTIFIER_TOKEN, Copy_Normal, Delete_Normal, kWhole},
    {FINISH_IDENTIFIER_TOKEN, Copy_Finish_Value, Delete_Plain<Finish_Struct>, kWhole},
    {TEXTURE_IDENTIFIER_TOKEN, Copy_Texture, Delete_Texture, kWhole},
    {TRANSFORM_IDENTIFIER_TOKEN, Copy_Transform, Delete_Transform, kWhole},
    {COLOUR_MAP_IDENTIFIER_TOKEN, Copy_Plain<ColourBlendMapPtr>, Delete_Plain<ColourBlendMapPtr>, kWhole},
    {PIGMENT_MAP_IDENTIFIER_TOKEN, Copy_Plain<PigmentBlendMapPtr>, Delete_Plain<PigmentBlendMapPtr>, kWhole},
    {DENSITY_MAP_IDENTIFIER_TOKEN, Copy_Plain<PigmentBlendMapPtr>, Delete_Plain<PigmentBlendMapPtr>, kWhole},
    {NORMAL_MAP_IDENTIFIER_TOKEN, Copy_Plain<NormalBlendMapPtr>, Delete_Plain<NormalBlendMapPtr>, kWhole},
    {SLOPE_MAP_IDENTIFIER_TOKEN, Copy_Plain<SlopeBlendMapPtr>, Delete_Plain<SlopeBlendMapPtr>, kWhole},
    {TEXTURE_MAP_IDENTIFIER_TOKEN, Copy_Plain<TextureBlendMapPtr>, Delete_Plain<TextureBlendMapPtr>, kWhole},
    {FOG_IDENTIFIER_TOKEN, Copy_Self<Fog_Layer>, Delete_Plain<Fog_Layer>, kWhole},
    {RAINBOW_IDENTIFIER_TOKEN, Copy_Self<Rainbow_Data>, Delete_Plain<Rainbow_Data>, kWhole},
    {SKY_SPHERE_IDENTIFIER_TOKEN, Copy_Self<Sky_Sphere_Data>, Delete_Plain<Sky_Sphere_Data>, kWhole},
    {MEDIA_IDENTIFIER_TOKEN, Copy_Plain<Media>, Delete_Plain<Media>, kWhole},
    {INTERIOR_IDENTIFIER_TOKEN, Copy_Interior, Delete_Plain<std::shared_ptr<Interior>>, kWhole},
    {MATERIAL_IDENTIFIER_TOKEN, Copy_Material_Value, Delete_Material, kWhole},
    {ARRAY_IDENTIFIER_TOKEN, Copy_Array, Delete_Array, kWhole},
    {SPLINE_IDENTIFIER_TOKEN, Copy_Spline, Delete_Spline, kAssigned},
    {FUNCTION_IDENTIFIER_TOKEN, Copy_Function, Delete_Function, kNamed},
    {VECTOR_FUNCTION_IDENTIFIER_TOKEN, Copy_Function, Delete_Function, kNamed},
    {PARAMETER_IDENTIFIER_TOKEN, nullptr, Delete_Parameter, kAssigned},
    {MACRO_IDENTIFIER_TOKEN, nullptr, Delete_Macro, kAssigned},
    {UNFINISHED_MACRO_DECLARATION_TOKEN, nullptr, Delete_Macro, 0},
    {FILE_IDENTIFIER_TOKEN, nullptr, Delete_Plain<UserFileRecord>, kAssigned},
};

const std::size_t Parser::Kind_Rows::kRowCount = sizeof(kRows) / sizeof(kRows[0]);

const Parser::SymbolKind* Parser::Symbol_Kind(int kind)
{
    struct Index
    {
        std::int8_t row[kTokenIdCount];
        Index()
        {
            for (std::int8_t& r : row)
                r = -1;
            for (std::size_t i = 0; i < Kind_Rows::kRowCount; ++i)
                row[Kind_Rows::kRows[i].kind] = static_cast<std::int8_t>(i);
        }
    };
    static const Index index;
    if (kind < 0 || kind >= kTokenIdCount || index.row[kind] < 0)
        return nullptr;
    return &Kind_Rows::kRows[index.row[kind]];
}

bool Parser::Is_Identifier_Token(int tokenId, int functionId)
{
    // Float and vector identifiers come as the float and vector function
    // categories; every other kind is its own category.
    const int kind = tokenId == FLOAT_FUNCTION_TOKEN || tokenId == VECTOR_FUNCTION_TOKEN ? functionId : tokenId;
    return Token_Category(kind) == tokenId && Kind_Has(kind, kKindNamed);
}

void* Parser::Copy_Identifier_Data(void* data, int kind)
{
    if (data == nullptr)
        return nullptr;
    const SymbolKind* row = Symbol_Kind(kind);
    if (row == nullptr || row->copy == nullptr)
        Error("Cannot copy identifier");
    return row->copy(*this, data);
}

Parser::ArrayRecord* Parser::Pin_Array(ArrayRecord* array)
{
    ++array->Pins.count;
    return array;
}

void Parser::Unpin_Array(ArrayRecord* array)
{
    if (--array->Pins.count == 0 && array->Pins.orphaned)
        Destroy_Array(array);
}

void Parser::Destroy_Array(ArrayRecord* array)
{
    // A slot of a pinned array is still held (a declaration reading its
    // value, a macro parameter): the last holder destroys it.
    if (array->Pins.count > 0)
    {
        array->Pins.orphaned = true;
        return;
    }
    std::unique_ptr<ArrayRecord> owner(array);
    array->DataPtrs.ForEachSlot(
        [&](std::size_t, void*& element)
        {
            void* value = element;
            element = nullptr;
            Destroy_Identifier_Data(value, array->Type_);
        });
}

void Parser::Destroy_Identifier_Data(void* data, int kind)
{
    if (data == nullptr)
        return;
    const SymbolKind* row = Symbol_Kind(kind);
    if (row == nullptr)
        Error("Do not know how to free memory for identifier type %d", kind);
    row->destroy(*this, data);
}

// --------------------------------------------------------------------------
// Redefinition and #undef

void Parser::Check_Redefinition(int oldKind, std::int32_t* kindField, void* oldValue, bool mayChangeKind)
{
    if (oldKind == UNDECLARED_IDENTIFIER_TOKEN || oldKind == EMPTY_ARRAY_TOKEN)
        return;
    if (mayChangeKind || *kindField == oldKind)
    {
        Destroy_Identifier_Data(oldValue, oldKind);
        return;
    }
    const int newKind = *kindField;
    *kindField = oldKind;
    Error("Attempted to redefine %s as %s.", Token_Text(oldKind), Token_Text(newKind));
}

void Parser::Remove_Symbol(int level, const char* name, bool isArrayElement, void** elementSlot, int tokenKind)
{
    if (isArrayElement)
    {
        if (elementSlot == nullptr)
            Error("Invalid array element!");
        int kind = tokenKind;
        if (kind == FLOAT_FUNCTION_TOKEN)
            kind = FLOAT_IDENTIFIER_TOKEN;
        else if (kind == VECTOR_FUNCTION_TOKEN)
            kind = VECTOR_IDENTIFIER_TOKEN;
        else if (kind == COLOR_KEYWORD_TOKEN)
            kind = COLOUR_IDENTIFIER_TOKEN;
        void* value = *elementSlot;
        *elementSlot = nullptr;
        Destroy_Identifier_Data(value, kind);
        return;
    }

    if (level < 0 || level > Table_Level || Tables[level] == nullptr)
        Error("Tried to free undefined symbol");
    if (level == 0 && Find_Symbol_In(*Tables[0], name) != nullptr)
        Own_Reserved_Table();
    SymbolEntry** link = &Tables[level]->Table[Hash_Symbol(name)];
    while (*link != nullptr && std::strcmp((*link)->Token_Name, name) != 0)
        link = &(*link)->next;
    if (*link == nullptr)
        Error("Tried to free undefined symbol");
    SymbolEntry* entry = *link;
    *link = entry->next;
    entry->next = nullptr;
    if (level == 0)
    {
        Clear_Reserved_Cache();
        delete entry;
    }
    else
        Release_Entry(true, entry);
}

} // namespace qel
