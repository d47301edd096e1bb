// The message system's data layer: the 16-byte typed value, lists of values
// and objects that map four-character keys to values, with the standard
// message keys. A plain function interface over plain records: every call
// returns an integer code from the shared error table (0 is success) and
// never throws, except through QELMS_AssertionFailure when memory runs out.
//
// Ownership: a value owns its block; storing a value into an object or a list
// moves it (the caller's record is left 'NULL'); reading always yields a deep
// copy that the caller deletes with QELMSAttr_Delete. Output records are
// overwritten, never freed, so they may be uninitialised.
#ifndef QEL_QELMS_QELMSVALUE_H
#define QEL_QELMS_QELMSVALUE_H

#include <cstdint>

#include "base/stringutilities.h"

/// A four-character code: the first character is the most significant byte.
typedef std::uint32_t QELMSType;

/// The address of a message context. It names the context in the registry of
/// live contexts and is never used as a pointer.
typedef std::uint64_t QELMSAddress;

/// The one value record.
struct QELMSValue
{
    QELMSType type;    ///< kind of value, a four-character code
    std::int32_t size; ///< bytes (plain kinds), attribute count (objects), item count (lists)
    void* data;        ///< own block, first attribute node or item array; null when empty
};

/// One attribute of an object; attributes form a doubly linked chain.
struct QELMSObjectNode
{
    QELMSObjectNode* prev;
    QELMSObjectNode* next;
    QELMSType key;
    QELMSValue value;
};

/// QELMSFourCC("OBJE") == 0x4F424A45.
constexpr QELMSType QELMSFourCC(const char (&code)[5])
{
    return (QELMSType(static_cast<unsigned char>(code[0])) << 24) |
           (QELMSType(static_cast<unsigned char>(code[1])) << 16) |
           (QELMSType(static_cast<unsigned char>(code[2])) << 8) | QELMSType(static_cast<unsigned char>(code[3]));
}

// Value types.
constexpr QELMSType kQELMSTypeNull = QELMSFourCC("NULL");
constexpr QELMSType kQELMSTypeObject = QELMSFourCC("OBJE");
constexpr QELMSType kQELMSTypeLock = QELMSFourCC("LOCK");   ///< an object while one operation walks it
constexpr QELMSType kQELMSTypeResult = QELMSFourCC("RESU"); ///< treated exactly like an object
constexpr QELMSType kQELMSTypeList = QELMSFourCC("LIST");
constexpr QELMSType kQELMSTypeAddress = QELMSFourCC("ADDR");
constexpr QELMSType kQELMSTypeBool = QELMSFourCC("BOOL");
constexpr QELMSType kQELMSTypeInt4 = QELMSFourCC("INT4");
constexpr QELMSType kQELMSTypeInt8 = QELMSFourCC("INT8");
constexpr QELMSType kQELMSTypeFloat4 = QELMSFourCC("FLT4");
constexpr QELMSType kQELMSTypeType = QELMSFourCC("TYPE");
constexpr QELMSType kQELMSTypeCString = QELMSFourCC("CSTR");
constexpr QELMSType kQELMSTypeUCS2String = QELMSFourCC("U2ST");
constexpr QELMSType kQELMSTypeFloat4Vector = QELMSFourCC("VFL4");
constexpr QELMSType kQELMSTypeInt4Vector = QELMSFourCC("VIN4");
constexpr QELMSType kQELMSTypeInt8Vector = QELMSFourCC("VIN8");
constexpr QELMSType kQELMSTypeTypeVector = QELMSFourCC("VTYP");

// Standard attribute keys.
constexpr QELMSType kQELMSKeyObjectClass = QELMSFourCC("OCLA");       ///< 'TYPE'
constexpr QELMSType kQELMSKeyMessageClass = QELMSFourCC("MCLA");      ///< 'TYPE'
constexpr QELMSType kQELMSKeyMessageIdentifier = QELMSFourCC("MIDE"); ///< 'TYPE'
constexpr QELMSType kQELMSKeySource = QELMSFourCC("MSRC");            ///< 'ADDR'
constexpr QELMSType kQELMSKeyDestination = QELMSFourCC("MDST");       ///< 'ADDR'
constexpr QELMSType kQELMSKeySequence = QELMSFourCC("MSEQ");          ///< 'INT8'
constexpr QELMSType kQELMSKeyReplySequence = QELMSFourCC("RSEQ");     ///< 'INT8'
constexpr QELMSType kQELMSKeyTimeout = QELMSFourCC("TOUT");           ///< 'INT4', seconds; 10 when absent
constexpr QELMSType kQELMSKeyError = QELMSFourCC("MERR");             ///< 'INT4', the handler's code

/// A handler identifier that matches every identifier of its class.
constexpr QELMSType kQELMSWildcard = QELMSFourCC("****");

// Values.
int QELMSAttr_New(QELMSValue* value);
/// Gives an empty value a type and a private copy of size bytes.
int QELMSAttr_Set(QELMSValue* value, QELMSType type, const void* data, int size);
/// Copies the data out; size is the buffer size in and the value size out.
int QELMSAttr_Get(const QELMSValue* value, QELMSType type, void* data, int* size);
int QELMSAttr_Copy(const QELMSValue* source, QELMSValue* destination);
int QELMSAttr_Delete(QELMSValue* value);

// Lists; item numbers are 1-based.
int QELMSAttrList_New(QELMSValue* list);
int QELMSAttrList_Copy(const QELMSValue* source, QELMSValue* destination);
/// Moves the item in at the end; a null item does nothing.
int QELMSAttrList_Append(QELMSValue* list, QELMSValue* item);
int QELMSAttrList_GetNth(const QELMSValue* list, int n, QELMSValue* item);
int QELMSAttrList_Count(const QELMSValue* list, int* count);
int QELMSAttrList_Clear(QELMSValue* list);
int QELMSAttrList_Delete(QELMSValue* list);

// Objects.
int QELMSObject_New(QELMSValue* object, QELMSType objectClass);
int QELMSObject_Copy(const QELMSValue* source, QELMSValue* destination);
int QELMSObject_Delete(QELMSValue* object);
int QELMSObject_Get(QELMSValue* object, QELMSValue* value, QELMSType key);
/// Calls visit with the attribute under the key, in place (no copy), while
/// the object is guarded against changes; returns what visit returns, or
/// the code of the failed look-up.
int QELMSObject_Visit(QELMSValue* object, QELMSType key, int (*visit)(const QELMSValue* value, void* context),
                      void* context);
/// Moves the value in under the key, replacing an existing attribute in place.
int QELMSObject_Set(QELMSValue* object, QELMSValue* value, QELMSType key);
/// 0 when the key is present, 1 when it is not.
int QELMSObject_HasKey(QELMSValue* object, QELMSType key);

int QELMSObject_SetString(QELMSValue* object, QELMSType key, const char* text);
int QELMSObject_SetUCS2String(QELMSValue* object, QELMSType key, const qel_base::UCS2* text);
int QELMSObject_SetInt(QELMSValue* object, QELMSType key, std::int32_t value);
int QELMSObject_SetLong(QELMSValue* object, QELMSType key, std::int64_t value);
int QELMSObject_SetFloat(QELMSValue* object, QELMSType key, float value);
int QELMSObject_SetBool(QELMSValue* object, QELMSType key, bool value);
int QELMSObject_SetType(QELMSValue* object, QELMSType key, QELMSType value);

int QELMSObject_GetInt(QELMSValue* object, QELMSType key, std::int32_t* value);
int QELMSObject_GetLong(QELMSValue* object, QELMSType key, std::int64_t* value);
/// Accepts 'FLT4' and 'INT4'.
int QELMSObject_GetFloat(QELMSValue* object, QELMSType key, float* value);
int QELMSObject_GetBool(QELMSValue* object, QELMSType key, bool* value);
int QELMSObject_GetType(QELMSValue* object, QELMSType key, QELMSType* value);
/// Size of a 'CSTR' in bytes, terminator included.
int QELMSObject_GetStringLength(QELMSValue* object, QELMSType key, int* length);
/// length: buffer bytes in, value bytes out.
int QELMSObject_GetString(QELMSValue* object, QELMSType key, char* text, int* length);
/// Size of a 'U2ST' in bytes, terminator included.
int QELMSObject_GetUCS2StringLength(QELMSValue* object, QELMSType key, int* length);
/// length: buffer characters in, value characters out.
int QELMSObject_GetUCS2String(QELMSValue* object, QELMSType key, qel_base::UCS2* text, int* length);

// Messages: objects carrying the standard keys.
int QELMSMessage_Init(QELMSValue* message, QELMSType messageClass, QELMSType identifier);
int QELMSMessage_SetClass(QELMSValue* message, QELMSType messageClass);
int QELMSMessage_SetIdentifier(QELMSValue* message, QELMSType identifier);
int QELMSMessage_GetClass(QELMSValue* message, QELMSType* messageClass);
int QELMSMessage_GetIdentifier(QELMSValue* message, QELMSType* identifier);
int QELMSMessage_SetSourceAddress(QELMSValue* message, QELMSAddress address);
int QELMSMessage_SetDestinationAddress(QELMSValue* message, QELMSAddress address);
int QELMSMessage_GetSourceAddress(QELMSValue* message, QELMSAddress* address);
int QELMSMessage_GetDestinationAddress(QELMSValue* message, QELMSAddress* address);

/// Formats like printf (at most 1023 characters, longer texts are cut) and
/// stores the text as a 'CSTR' under the key.
int FormatIntoAttribute(QELMSValue* object, QELMSType key, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
