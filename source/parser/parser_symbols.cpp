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

} // namespace

// --------------------------------------------------------------------------
// Levels and entries

void Parser::New_Table()
{
    if (Table_Level + 1 >= kMaxTableLevels)
        Error("Too many nested symbol tables");
    Tables[Table_Level + 1] = new SymbolTable;
    ++Table_Level;
}

void Parser::Destroy_Table(int level)
{
    SymbolTable* table = Tables[level];
    if (table == nullptr)
        return;
    Tables[level] = nullptr;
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
    Add_Entry_To(*Tables[level], entry);
}

Parser::SymbolEntry* Parser::Add_Symbol(int level, const char* name, int kind)
{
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
    New_Table();
    for (const Reserved_Word_Struct& row : Reserved_Words)
        Add_Symbol(0, row.Token_Name, row.Token_Number);
    New_Table();
}

// --------------------------------------------------------------------------
// Values by kind

void* Parser::Copy_Identifier_Data(void* data, int kind)
{
    if (data == nullptr)
        return nullptr;

    switch (kind)
    {
    case FLOAT_IDENTIFIER_TOKEN:
        return new double(*static_cast<const double*>(data));
    case VECTOR_IDENTIFIER_TOKEN:
        return new Vector3d(*static_cast<const Vector3d*>(data));
    case UV_VECTOR_IDENTIFIER_TOKEN:
        return new Vector2d(*static_cast<const Vector2d*>(data));
    case VECTOR_4D_IDENTIFIER_TOKEN:
    {
        const double* source = static_cast<const double*>(data);
        return new double[4]{source[0], source[1], source[2], source[3]};
    }
    case COLOUR_IDENTIFIER_TOKEN:
        return new qel_base::TransColour(*static_cast<const qel_base::TransColour*>(data));
    case STRING_IDENTIFIER_TOKEN:
        return CopyUCS2(static_cast<const UCS2*>(data));
    case CAMERA_IDENTIFIER_TOKEN:
        return new Camera(*static_cast<const Camera*>(data));
    case OBJECT_IDENTIFIER_TOKEN:
        return Duplicate_Object(static_cast<ObjectBase*>(data));
    case PIGMENT_IDENTIFIER_TOKEN:
    case DENSITY_IDENTIFIER_TOKEN:
        return Copy_Pigment(static_cast<const Pigment_Struct*>(data));
    case NORMAL_IDENTIFIER_TOKEN:
        return Copy_Tnormal(static_cast<const Tnormal_Struct*>(data));
    case FINISH_IDENTIFIER_TOKEN:
        return Copy_Finish(static_cast<const Finish_Struct*>(data));
    case TEXTURE_IDENTIFIER_TOKEN:
        return Copy_Textures(static_cast<const Texture_Struct*>(data));
    case TRANSFORM_IDENTIFIER_TOKEN:
        return DuplicateTransform(static_cast<const Transform*>(data));
    case COLOUR_MAP_IDENTIFIER_TOKEN:
        return new ColourBlendMapPtr(*static_cast<const ColourBlendMapPtr*>(data));
    case PIGMENT_MAP_IDENTIFIER_TOKEN:
    case DENSITY_MAP_IDENTIFIER_TOKEN:
        return new PigmentBlendMapPtr(*static_cast<const PigmentBlendMapPtr*>(data));
    case NORMAL_MAP_IDENTIFIER_TOKEN:
        return new NormalBlendMapPtr(*static_cast<const NormalBlendMapPtr*>(data));
    case SLOPE_MAP_IDENTIFIER_TOKEN:
        return new SlopeBlendMapPtr(*static_cast<const SlopeBlendMapPtr*>(data));
    case TEXTURE_MAP_IDENTIFIER_TOKEN:
        return new TextureBlendMapPtr(*static_cast<const TextureBlendMapPtr*>(data));
    case FOG_IDENTIFIER_TOKEN:
        return static_cast<const Fog_Layer*>(data)->Copy();
    case RAINBOW_IDENTIFIER_TOKEN:
        return static_cast<const Rainbow_Data*>(data)->Copy();
    case SKY_SPHERE_IDENTIFIER_TOKEN:
        return static_cast<const Sky_Sphere_Data*>(data)->Copy();
    case MEDIA_IDENTIFIER_TOKEN:
        return new Media(*static_cast<const Media*>(data));
    case INTERIOR_IDENTIFIER_TOKEN:
    {
        // A new reference to a copy: changing the copy leaves the declared
        // interior alone.
        const std::shared_ptr<Interior>& source = *static_cast<const std::shared_ptr<Interior>*>(data);
        return new std::shared_ptr<Interior>(source != nullptr ? std::make_shared<Interior>(*source) : nullptr);
    }
    case MATERIAL_IDENTIFIER_TOKEN:
        return Copy_Material(static_cast<const Material_Struct*>(data));
    case ARRAY_IDENTIFIER_TOKEN:
    {
        const ArrayRecord* source = static_cast<const ArrayRecord*>(data);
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
            source->DataPtrs.ForEachSet([&](std::size_t i, void* element)
                                        { copy->DataPtrs.Slot(i) = Copy_Identifier_Data(element, source->Type_); });
        }
        catch (...)
        {
            Destroy_Array(copy.get());
            copy.release();
            throw;
        }
        return copy.release();
    }
    case SPLINE_IDENTIFIER_TOKEN:
        return static_cast<const GenericSpline*>(data)->Clone();
    case FUNCTION_IDENTIFIER_TOKEN:
    case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
        return Function_VM().CopyFunctionHandle(static_cast<const FunctionHandle*>(data));
    default:
        Error("Cannot copy identifier");
    }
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

    switch (kind)
    {
    case FLOAT_IDENTIFIER_TOKEN:
        delete static_cast<double*>(data);
        break;
    case VECTOR_IDENTIFIER_TOKEN:
        delete static_cast<Vector3d*>(data);
        break;
    case UV_VECTOR_IDENTIFIER_TOKEN:
        delete static_cast<Vector2d*>(data);
        break;
    case VECTOR_4D_IDENTIFIER_TOKEN:
        delete[] static_cast<double*>(data);
        break;
    case COLOUR_IDENTIFIER_TOKEN:
        delete static_cast<qel_base::TransColour*>(data);
        break;
    case STRING_IDENTIFIER_TOKEN:
        delete[] static_cast<UCS2*>(data);
        break;
    case CAMERA_IDENTIFIER_TOKEN:
        delete static_cast<Camera*>(data);
        break;
    case OBJECT_IDENTIFIER_TOKEN:
        Free_Object(static_cast<ObjectBase*>(data));
        break;
    case PIGMENT_IDENTIFIER_TOKEN:
    case DENSITY_IDENTIFIER_TOKEN:
        Destroy_Pigment(static_cast<Pigment_Struct*>(data));
        break;
    case NORMAL_IDENTIFIER_TOKEN:
        Destroy_Tnormal(static_cast<Tnormal_Struct*>(data));
        break;
    case FINISH_IDENTIFIER_TOKEN:
        delete static_cast<Finish_Struct*>(data);
        break;
    case TEXTURE_IDENTIFIER_TOKEN:
        Destroy_Textures(static_cast<Texture_Struct*>(data));
        break;
    case TRANSFORM_IDENTIFIER_TOKEN:
        DeleteTransform(static_cast<Transform*>(data));
        break;
    case COLOUR_MAP_IDENTIFIER_TOKEN:
        delete static_cast<ColourBlendMapPtr*>(data);
        break;
    case PIGMENT_MAP_IDENTIFIER_TOKEN:
    case DENSITY_MAP_IDENTIFIER_TOKEN:
        delete static_cast<PigmentBlendMapPtr*>(data);
        break;
    case NORMAL_MAP_IDENTIFIER_TOKEN:
        delete static_cast<NormalBlendMapPtr*>(data);
        break;
    case SLOPE_MAP_IDENTIFIER_TOKEN:
        delete static_cast<SlopeBlendMapPtr*>(data);
        break;
    case TEXTURE_MAP_IDENTIFIER_TOKEN:
        delete static_cast<TextureBlendMapPtr*>(data);
        break;
    case FOG_IDENTIFIER_TOKEN:
        delete static_cast<Fog_Layer*>(data);
        break;
    case RAINBOW_IDENTIFIER_TOKEN:
        delete static_cast<Rainbow_Data*>(data);
        break;
    case SKY_SPHERE_IDENTIFIER_TOKEN:
        delete static_cast<Sky_Sphere_Data*>(data);
        break;
    case MEDIA_IDENTIFIER_TOKEN:
        delete static_cast<Media*>(data);
        break;
    case INTERIOR_IDENTIFIER_TOKEN:
        delete static_cast<std::shared_ptr<Interior>*>(data);
        break;
    case MATERIAL_IDENTIFIER_TOKEN:
        Destroy_Material(static_cast<Material_Struct*>(data));
        break;
    case ARRAY_IDENTIFIER_TOKEN:
        Destroy_Array(static_cast<ArrayRecord*>(data));
        break;
    case PARAMETER_IDENTIFIER_TOKEN:
    {
        std::unique_ptr<ParameterReference> reference(static_cast<ParameterReference*>(data));
        if (reference->Held_Array != nullptr)
            Unpin_Array(reference->Held_Array);
        if (reference->Held_Entry != nullptr)
            Release_Entry_Data(true, reference->Held_Entry);
        break;
    }
    case MACRO_IDENTIFIER_TOKEN:
    case UNFINISHED_MACRO_DECLARATION_TOKEN:
        Destroy_Macro(static_cast<MacroRecord*>(data));
        break;
    case FILE_IDENTIFIER_TOKEN:
        delete static_cast<UserFileRecord*>(data);
        break;
    case SPLINE_IDENTIFIER_TOKEN:
        Spline_Release(static_cast<GenericSpline*>(data));
        break;
    case FUNCTION_IDENTIFIER_TOKEN:
    case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
        Function_VM().DestroyFunctionHandle(static_cast<FunctionHandle*>(data));
        break;
    default:
        Error("Do not know how to free memory for identifier type %d", kind);
    }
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
    SymbolEntry** link = &Tables[level]->Table[Hash_Symbol(name)];
    while (*link != nullptr && std::strcmp((*link)->Token_Name, name) != 0)
        link = &(*link)->next;
    if (*link == nullptr)
        Error("Tried to free undefined symbol");
    SymbolEntry* entry = *link;
    *link = entry->next;
    entry->next = nullptr;
    if (level == 0)
        delete entry;
    else
        Release_Entry(true, entry);
}

} // namespace qel
