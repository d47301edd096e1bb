// The hashed symbol tables of the scene language. Every nesting level (the
// reserved words, the scene's globals, each include file and each macro call)
// has one table of 257 buckets; a bucket is a singly linked list of entries,
// newest first, so that a newer entry hides an older one of the same name in
// the same level. The level stack and the operations that can fail with a
// parse error are members of qel::Parser; here are the entries, the tables
// and the lookup that every word of the input goes through.
#ifndef QEL_PARSER_SYMBOLTABLE_H
#define QEL_PARSER_SYMBOLTABLE_H

#include <cstdint>

namespace qel
{

/// One symbol: a name, its kind (a token id) and its value.
struct SymbolEntry
{
    SymbolEntry* next;            ///< next entry of the same bucket
    char* Token_Name;             ///< owned above level 0, borrowed from Reserved_Words at level 0
    char* Deprecation_Message;    ///< owned, may be null
    void* Data;                   ///< owned; its layout depends on Token_Number
    std::int32_t Token_Number;    ///< the kind, e.g. FLOAT_IDENTIFIER_TOKEN
    unsigned deprecated : 1;      ///< using the symbol prints Deprecation_Message
    unsigned deprecatedOnce : 1;  ///< ... only once
    unsigned deprecatedShown : 1; ///< ... and it has been printed
    std::uint16_t ref_count;      ///< 1 when created, at most 65535
};

/// The table of one level.
struct SymbolTable
{
    static constexpr int kBuckets = 257;

    SymbolEntry* Table[kBuckets];

    SymbolTable() : Table{} {}
};

/// The bucket of a name: h := (h * 2) XOR c over its bytes, each taken as a
/// signed byte, in 32-bit arithmetic; the bucket is h as unsigned modulo 257.
inline int Hash_Symbol_Name(const char* name)
{
    std::uint32_t h = 0;
    for (const char* p = name; *p != '\0'; ++p)
        h = (h << 1) ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    return static_cast<int>(h % SymbolTable::kBuckets);
}

/// The first entry of the bucket whose name equals `name` byte for byte, or
/// null.
inline SymbolEntry* Find_Symbol_In(const SymbolTable& table, const char* name)
{
    for (SymbolEntry* entry = table.Table[Hash_Symbol_Name(name)]; entry != nullptr; entry = entry->next)
    {
        const char* a = entry->Token_Name;
        const char* b = name;
        while (*a == *b && *a != '\0')
        {
            ++a;
            ++b;
        }
        if (*a == *b)
            return entry;
    }
    return nullptr;
}

/// Links the entry at the head of its bucket.
inline void Add_Entry_To(SymbolTable& table, SymbolEntry* entry)
{
    SymbolEntry*& head = table.Table[Hash_Symbol_Name(entry->Token_Name)];
    entry->next = head;
    head = entry;
}

} // namespace qel

#endif
