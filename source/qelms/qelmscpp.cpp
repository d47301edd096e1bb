// Object wrappers of the message system (see qelmscpp.h).
#include "qelms/qelmscpp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "qelms/qelmsplatform.h"

/// Throws the function layer's non-zero code as the named operation's error.
#define QELMS_CHECK(name, call)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        const int qelmsCode = (call);                                                                                  \
        if (qelmsCode != 0)                                                                                            \
            throw QEL_EXCEPTION(name, qelmsCode);                                                                      \
    } while (0)

namespace
{

// Overwrites the record without freeing anything. Use it on a record not yet filled, on one whose
// block now belongs to another record, or after a failed copy; on a value still owned here it
// would leak the block.
void MakeNull(QELMSValue& value)
{
    value.type = kQELMSTypeNull;
    value.size = 0;
    value.data = nullptr;
}

/// Deletes a value whatever it holds: an object is emptied, anything else
/// becomes 'NULL'.
void DeleteValue(QELMSValue& value)
{
    // The object form is tried first and a non-zero code sends the value to the general delete.
    // Callers that go on to overwrite mValue run QELMSAttr_Delete again, because an emptied object
    // may remain after this.
    if (QELMSObject_Delete(&value) != 0)
        QELMSAttr_Delete(&value);
}

/// A deep copy of any value; a 'NULL' source gives 'NULL'.
int CopyValue(const QELMSValue& source, QELMSValue& destination)
{
    // Both fields are tested, so a record typed 'NULL' that still carries data goes to the full
    // copy. The destination is written without being released first; callers pass a fresh local or
    // a newly constructed wrapper's value.
    if (source.type == kQELMSTypeNull && source.data == nullptr)
    {
        MakeNull(destination);
        return 0;
    }
    return QELMSAttr_Copy(&source, &destination);
}

} // namespace

// ---------------------------------------------------------------------------
// QELMS_Container

QELMS_Container::QELMS_Container()
{
    MakeNull(mValue);
}

// The derived wrappers have defaulted destructors, so this is where each of them releases its
// value. It also runs when a derived constructor throws, so such a constructor must leave mValue
// in a state that can be deleted.
QELMS_Container::~QELMS_Container()
{
    // A value is locked only inside a call of the function layer, so this
    // cannot fail in practice; a destructor must not throw in any case.
    QELMSAttr_Delete(&mValue);
}

// ---------------------------------------------------------------------------
// QELMS_Object

QELMS_Object::OutputStream::~OutputStream() = default;
QELMS_Object::InputStream::~InputStream() = default;

QELMS_Object::QELMS_Object() = default;

QELMS_Object::QELMS_Object(QELMSType objectClass)
{
    // The base part is complete by now, so its destructor still runs after the throw below and
    // deletes whatever DeleteValue leaves in mValue.
    const int code = QELMSObject_New(&mValue, objectClass);
    if (code != 0)
    {
        DeleteValue(mValue);
        throw QEL_EXCEPTION("QELMS_Object::QELMS_Object", code);
    }
}

// The container's copy constructor is deleted, so the base starts as 'NULL' and the deep copy is
// made in the body.
QELMS_Object::QELMS_Object(const QELMS_Object& other) : QELMS_Container()
{
    const int code = CopyValue(other.mValue, mValue);
    if (code != 0)
    {
        // The base destructor will delete mValue once this throws. Resetting the record keeps it
        // from working on whatever the failed copy left there.
        MakeNull(mValue);
        throw QEL_EXCEPTION("QELMS_Object::QELMS_Object", code);
    }
}

QELMS_Object::QELMS_Object(QELMSValue& value)
{
    // The record is copied field by field, block pointer included, and the caller's is then
    // nulled. Without the second step two owners would free the same block. The type is not
    // checked here.
    mValue = value;
    MakeNull(value);
}

QELMS_Object::~QELMS_Object() = default;

QELMS_Object& QELMS_Object::operator=(const QELMS_Object& other)
{
    // Needed for correctness, not just speed: the next step deletes this object's content, which
    // on self-assignment is also the source.
    if (this == &other)
        return *this;
    // The old content goes before the copy is made, so it is lost even when the copy throws. A
    // 'NULL' source skips the block below, and the target then keeps what DeleteValue left, which
    // for an object is an emptied object rather than 'NULL'.
    DeleteValue(mValue);
    if (other.mValue.type != kQELMSTypeNull || other.mValue.data != nullptr)
    {
        // The copy is built in a local so that a failure throws before mValue is touched again. On
        // success the emptied remainder is released, and the plain record assignment then hands
        // the new block to mValue.
        QELMSValue copy;
        QELMS_CHECK("QELMS_Object::operator =", QELMSAttr_Copy(&other.mValue, &copy));
        QELMSAttr_Delete(&mValue);
        mValue = copy;
    }
    return *this;
}

void QELMS_Object::Set(QELMSType key, QELMS_Object& source)
{
    // The raw record is handed over rather than copied. The three overloads do the same work and
    // differ just in the wrapper type they accept, as there is no overload for the common base.
    QELMS_CHECK("QELMS_Object::Set", QELMSObject_Set(&mValue, &source.mValue, key));
}

void QELMS_Object::Set(QELMSType key, QELMS_List& source)
{
    QELMS_CHECK("QELMS_Object::Set", QELMSObject_Set(&mValue, &source.mValue, key));
}

void QELMS_Object::Set(QELMSType key, QELMS_Attribute& source)
{
    QELMS_CHECK("QELMS_Object::Set", QELMSObject_Set(&mValue, &source.mValue, key));
}

void QELMS_Object::Get(QELMSType key, QELMS_Object& target)
{
    // The target is cleared before the lookup, so it loses its old value even when the key is
    // missing and this throws. The target must be a different wrapper from this one, or the object
    // would be emptied before it is searched.
    DeleteValue(target.mValue);
    QELMS_CHECK("QELMS_Object::Get", QELMSObject_Get(&mValue, &target.mValue, key));
}

void QELMS_Object::Get(QELMSType key, QELMS_List& target)
{
    // Two steps, both with their codes ignored: the list delete comes first, then the general
    // delete releases what is left, so the target can hold a list or be 'NULL' already.
    QELMSAttrList_Delete(&target.mValue);
    QELMSAttr_Delete(&target.mValue);
    QELMS_CHECK("QELMS_Object::Get", QELMSObject_Get(&mValue, &target.mValue, key));
}

void QELMS_Object::Get(QELMSType key, QELMS_Attribute& target)
{
    QELMSAttr_Delete(&target.mValue);
    QELMS_CHECK("QELMS_Object::Get", QELMSObject_Get(&mValue, &target.mValue, key));
}

void QELMS_Object::SetBool(QELMSType key, bool value)
{
    QELMS_CHECK("QELMS_Object::SetBool", QELMSObject_SetBool(&mValue, key, value));
}

void QELMS_Object::SetInt(QELMSType key, std::int32_t value)
{
    QELMS_CHECK("QELMS_Object::SetInt", QELMSObject_SetInt(&mValue, key, value));
}

void QELMS_Object::SetLong(QELMSType key, std::int64_t value)
{
    QELMS_CHECK("QELMS_Object::SetLong", QELMSObject_SetLong(&mValue, key, value));
}

void QELMS_Object::SetFloat(QELMSType key, float value)
{
    QELMS_CHECK("QELMS_Object::SetFloat", QELMSObject_SetFloat(&mValue, key, value));
}

void QELMS_Object::SetString(QELMSType key, const char* value)
{
    QELMS_CHECK("QELMS_Object::SetString", QELMSObject_SetString(&mValue, key, value));
}

void QELMS_Object::SetUCS2String(QELMSType key, const qel_base::UCS2* value)
{
    QELMS_CHECK("QELMS_Object::SetUCS2String", QELMSObject_SetUCS2String(&mValue, key, value));
}

void QELMS_Object::SetIntVector(QELMSType key, const std::vector<int>& value)
{
    // The temporary makes the one copy of the elements and Set then moves its block into the
    // object. An empty vector throws -1 from the attribute's constructor, before the object is
    // touched.
    QELMS_Attribute attribute(value);
    Set(key, attribute);
}

bool QELMS_Object::GetBool(QELMSType key)
{
    // The initial value does not reach the caller on failure, since a non-zero code throws before
    // the return. The other scalar getters work the same way.
    bool value = false;
    QELMS_CHECK("QELMS_Object::GetBool", QELMSObject_GetBool(&mValue, key, &value));
    return value;
}

std::int32_t QELMS_Object::GetInt(QELMSType key)
{
    std::int32_t value = 0;
    QELMS_CHECK("QELMS_Object::GetInt", QELMSObject_GetInt(&mValue, key, &value));
    return value;
}

std::int64_t QELMS_Object::GetLong(QELMSType key)
{
    std::int64_t value = 0;
    QELMS_CHECK("QELMS_Object::GetLong", QELMSObject_GetLong(&mValue, key, &value));
    return value;
}

float QELMS_Object::GetFloat(QELMSType key)
{
    float value = 0.0f;
    QELMS_CHECK("QELMS_Object::GetFloat", QELMSObject_GetFloat(&mValue, key, &value));
    return value;
}

QELMSType QELMS_Object::GetType(QELMSType key)
{
    QELMSType value = 0;
    QELMS_CHECK("QELMS_Object::GetType", QELMSObject_GetType(&mValue, key, &value));
    return value;
}

std::string QELMS_Object::GetString(QELMSType key)
{
    int length = 0;
    QELMS_CHECK("QELMS_Object::GetString", QELMSObject_GetStringLength(&mValue, key, &length));
    // One zeroed character more than the reported length, so the text is terminated even if the
    // second call fills exactly that many. A length of 3 gives 4 characters, the last one staying
    // zero. The result is built as a C string and so ends at the first zero byte.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    QELMS_CHECK("QELMS_Object::GetString", QELMSObject_GetString(&mValue, key, buffer.data(), &length));
    return std::string(buffer.data());
}

qel_base::UCS2String QELMS_Object::GetUCS2String(QELMSType key)
{
    int bytes = 0;
    QELMS_CHECK("QELMS_Object::GetUCS2String", QELMSObject_GetUCS2StringLength(&mValue, key, &bytes));
    // The length call reports bytes, while the read call is given units. Odd sizes round up: 7
    // bytes give 4 units and 8 bytes also give 4, with a buffer of 5 zeroed units either way, so
    // the string is terminated.
    int length = (bytes + 1) / 2;
    std::vector<qel_base::UCS2> buffer(static_cast<std::size_t>(length) + 1, 0);
    QELMS_CHECK("QELMS_Object::GetUCS2String", QELMSObject_GetUCS2String(&mValue, key, buffer.data(), &length));
    return qel_base::UCS2String(buffer.data());
}

namespace
{

/// Finds a 4-byte element vector attribute and lends out its elements, in
/// place: `first` points into the attribute's own block (null when it has
/// no elements). Fails as taking the attribute and then its vector failed,
/// with their codes.
void FindVector(QELMSValue* object, QELMSType key, QELMSType type, const void*& first, std::size_t& count)
{
    // Carries the request into the visitor and its findings back out through the void pointer.
    struct Context
    {
        QELMSType type;
        const void* first;
        std::size_t count;
        bool notVector;
        int readCode; ///< the failure of reading the attribute found
    } context{type, nullptr, 0, false, 0};
    // It captures nothing, so it can be passed as a plain function pointer. It returns 0 even for
    // a bad attribute and notes the failure in the context, which keeps the visit's own codes
    // apart from those of reading the value.
    const auto visit = [](const QELMSValue* value, void* data) -> int
    {
        Context& c = *static_cast<Context*>(data);
        std::size_t n = 0;
        // Elements are counted by the type found, not the type asked for, as
        // QELMS_Attribute::GetVectorSize does. 24 bytes are 6 elements in a 4-byte vector but 3 in
        // an 8-byte one.
        switch (value->type)
        {
        case kQELMSTypeFloat4Vector:
        case kQELMSTypeInt4Vector:
        case kQELMSTypeTypeVector:
            n = std::size_t(value->size / 4);
            break;
        case kQELMSTypeInt8Vector:
            n = std::size_t(value->size / 8);
            break;
        default:
            c.notVector = true;
            return 0;
        }
        // The size is tested before the type, and the order decides the code. A 24-byte vector of
        // 8-byte elements counts 3, room for 12 bytes, so it gives -3 and not -19; an empty one
        // passes this test and gives -19. Ten bytes in a 4-byte vector count 2, and 8 < 10 gives
        // -3. The sign test comes first because a negative size would turn into a huge count.
        if (value->size < 0 || n * 4 < std::size_t(value->size))
            c.readCode = -3; // the buffer for the elements counted is too small
        else if (value->type != c.type)
            c.readCode = -19; // another kind of vector
        if (c.readCode != 0)
            return 0;
        c.count = n;
        c.first = n > 0 ? value->data : nullptr;
        return 0;
    };
    // The three checks run in the order of the longer route (fetch the attribute, count its
    // elements, read them), and each throws under the operation name that step would have used, so
    // callers see the same error either way.
    QELMS_CHECK("QELMS_Object::Get", QELMSObject_Visit(object, key, visit, &context));
    if (context.notVector)
        throw QEL_EXCEPTION("QELMS_Attribute::GetVectorSize", -4);
    QELMS_CHECK("QELMS_Attribute::Get", context.readCode);
    first = context.first;
    count = context.count;
}

/// Reads a 4-byte element vector attribute straight from the object into
/// `out`: one copy, where taking the attribute and then its vector copied
/// the bytes twice.
template <typename Element>
void ReadVector(QELMSValue* object, QELMSType key, QELMSType type, std::vector<Element>& out)
{
    static_assert(sizeof(Element) == 4, "the vectors read here have 4-byte elements");
    const void* data = nullptr;
    std::size_t count = 0;
    // The pointer refers to the object's own block, so the elements must be copied before anything
    // changes the object.
    FindVector(object, key, type, data, count);
    // The elements are copied straight in: resizing first would fill the
    // vector with zeros only to overwrite them. A vector's block is its own
    // allocation, so it is aligned for the elements.
    if (data != nullptr)
    {
        const Element* first = static_cast<const Element*>(data);
        out.assign(first, first + count);
    }
    else
        out.assign(count, Element());
}

} // namespace

std::vector<float> QELMS_Object::GetFloatVector(QELMSType key)
{
    std::vector<float> result;
    ReadVector(&mValue, key, kQELMSTypeFloat4Vector, result);
    return result;
}

QELMS_Object::FloatSpan QELMS_Object::GetFloatVectorInPlace(QELMSType key)
{
    const void* data = nullptr;
    std::size_t count = 0;
    // Nothing is copied or kept alive here: the span is a bare pointer into the object's block, so
    // replacing the attribute or deleting the object leaves it dangling.
    FindVector(&mValue, key, kQELMSTypeFloat4Vector, data, count);
    return FloatSpan{static_cast<const float*>(data), count};
}

std::vector<int> QELMS_Object::GetIntVector(QELMSType key)
{
    std::vector<int> result;
    ReadVector(&mValue, key, kQELMSTypeInt4Vector, result);
    return result;
}

bool QELMS_Object::GetBoolOrDefault(QELMSType key, bool defaultValue)
{
    return HasKey(key) ? GetBool(key) : defaultValue;
}

std::int32_t QELMS_Object::GetIntOrDefault(QELMSType key, std::int32_t defaultValue)
{
    return HasKey(key) ? GetInt(key) : defaultValue;
}

std::int64_t QELMS_Object::GetLongOrDefault(QELMSType key, std::int64_t defaultValue)
{
    return HasKey(key) ? GetLong(key) : defaultValue;
}

float QELMS_Object::GetFloatOrDefault(QELMSType key, float defaultValue)
{
    return HasKey(key) ? GetFloat(key) : defaultValue;
}

std::string QELMS_Object::GetStringOrDefault(QELMSType key, const char* defaultValue)
{
    // A null default becomes an empty string, because building a std::string from a null pointer
    // is undefined.
    return HasKey(key) ? GetString(key) : std::string(defaultValue != nullptr ? defaultValue : "");
}

qel_base::UCS2String QELMS_Object::GetUCS2StringOrDefault(QELMSType key, const char* defaultValue)
{
    return HasKey(key) ? GetUCS2String(key) : qel_base::ConvertASCIIToUCS2(defaultValue);
}

bool QELMS_Object::HasKey(QELMSType key)
{
    // Zero is the function layer's success code. Every other code, whatever its reason, reads as
    // an absent key, and the OrDefault getters then return their default instead of throwing.
    return QELMSObject_HasKey(&mValue, key) == 0;
}

QELMSValue QELMS_Object::CopyOut() const
{
    // The raw record is outside any wrapper, so the caller must see to its release; passing it to
    // the QELMS_Object constructor that takes a QELMSValue gives it an owner again.
    QELMSValue copy;
    QELMS_CHECK("QELMS_Object::CopyOut", CopyValue(mValue, copy));
    return copy;
}

// ---------------------------------------------------------------------------
// QELMS_Message

QELMS_Message::QELMS_Message() = default;

// The record is taken as it is: nothing checks here that it carries a class or an identifier, so a
// missing one shows up later, in the getters.
QELMS_Message::QELMS_Message(QELMSValue& value) : QELMS_Object(value) {}

QELMS_Message::QELMS_Message(const QELMS_Message& other) : QELMS_Object(other) {}

QELMS_Message::QELMS_Message(const QELMS_Object& object) : QELMS_Object(object) {}

QELMS_Message::QELMS_Message(const QELMS_Object& object, QELMSType messageClass, QELMSType identifier)
    : QELMS_Object(object)
{
    // The class and identifier are written to this message's own deep copy, so the object passed
    // in stays unchanged.
    const int code = QELMSMessage_Init(&mValue, messageClass, identifier);
    if (code != 0)
    {
        DeleteValue(mValue);
        throw QEL_EXCEPTION("QELMS_Message::QELMS_Message", code);
    }
}

QELMS_Message::QELMS_Message(QELMSType objectClass, QELMSType messageClass, QELMSType identifier)
    : QELMS_Object(objectClass)
{
    // A failure to create the object throws earlier, under the QELMS_Object constructor's name;
    // this code covers just the class and identifier.
    const int code = QELMSMessage_Init(&mValue, messageClass, identifier);
    if (code != 0)
    {
        DeleteValue(mValue);
        throw QEL_EXCEPTION("QELMS_Message::QELMS_Message", code);
    }
}

QELMS_Message::~QELMS_Message() = default;

QELMS_Message& QELMS_Message::operator=(const QELMS_Message& other)
{
    // As in QELMS_Object, the old content is deleted before the source is copied, so
    // self-assignment has to leave early. The steps are the same as there; the difference is the
    // operation name in the error.
    if (this == &other)
        return *this;
    DeleteValue(mValue);
    if (other.mValue.type != kQELMSTypeNull || other.mValue.data != nullptr)
    {
        QELMSValue copy;
        QELMS_CHECK("QELMS_Message::operator =", QELMSAttr_Copy(&other.mValue, &copy));
        QELMSAttr_Delete(&mValue);
        mValue = copy;
    }
    return *this;
}

QELMSType QELMS_Message::GetClass()
{
    QELMSType value = 0;
    QELMS_CHECK("QELMS_Message::GetClass", QELMSMessage_GetClass(&mValue, &value));
    return value;
}

QELMSType QELMS_Message::GetIdentifier()
{
    QELMSType value = 0;
    QELMS_CHECK("QELMS_Message::GetIdentifier", QELMSMessage_GetIdentifier(&mValue, &value));
    return value;
}

QELMSAddress QELMS_Message::GetSourceAddress()
{
    // The address is an identity, not a pointer to follow: the sending context may have closed
    // since, and a reply sent there is then refused.
    QELMSAddress value = 0;
    QELMS_CHECK("QELMS_Message::GetSourceAddress", QELMSMessage_GetSourceAddress(&mValue, &value));
    return value;
}

void QELMS_Message::SetSourceAddress(QELMSAddress address)
{
    QELMS_CHECK("QELMS_Message::SetSourceAddress", QELMSMessage_SetSourceAddress(&mValue, address));
}

void QELMS_Message::SetDestinationAddress(QELMSAddress address)
{
    QELMS_CHECK("QELMS_Message::SetDestinationAddress", QELMSMessage_SetDestinationAddress(&mValue, address));
}

// ---------------------------------------------------------------------------
// QELMS_List

QELMS_List::QELMS_List()
{
    // Unlike the other wrappers' default constructors, this one creates a real, empty list, so
    // items can be appended at once.
    QELMS_CHECK("QELMS_List::QELMS_List", QELMSAttrList_New(&mValue));
}

// No new list is created first, so copying a 'NULL' wrapper gives 'NULL' and not an empty list.
// That is the state a list is in after Set has moved it into an object.
QELMS_List::QELMS_List(const QELMS_List& other) : QELMS_Container()
{
    const int code = CopyValue(other.mValue, mValue);
    if (code != 0)
    {
        MakeNull(mValue);
        throw QEL_EXCEPTION("QELMS_List::QELMS_List", code);
    }
}

QELMS_List::~QELMS_List() = default;

QELMS_List& QELMS_List::operator=(const QELMS_List& other)
{
    if (this == &other)
        return *this;
    // The copy is made before the old list is released, so when it throws this list keeps its
    // items. QELMS_Object's assignment works in the other order.
    QELMSValue copy;
    QELMS_CHECK("QELMS_List::operator =", CopyValue(other.mValue, copy));
    QELMSAttr_Delete(&mValue);
    mValue = copy;
    return *this;
}

void QELMS_List::Append(QELMS_Object& source)
{
    // The item's block goes to the list without a copy, so a wrapper can be filled, appended and
    // filled again for the next item.
    QELMS_CHECK("QELMS_List::Append", QELMSAttrList_Append(&mValue, &source.mValue));
}

void QELMS_List::Append(QELMS_Attribute& source)
{
    QELMS_CHECK("QELMS_List::Append", QELMSAttrList_Append(&mValue, &source.mValue));
}

void QELMS_List::GetNth(int n, QELMS_Object& target)
{
    // The target is cleared before the item is fetched, so a failed fetch does not leave the
    // previous item in it. This matters when one wrapper is reused across a loop.
    DeleteValue(target.mValue);
    QELMS_CHECK("QELMS_List::GetNth", QELMSAttrList_GetNth(&mValue, n, &target.mValue));
}

void QELMS_List::GetNth(int n, QELMS_Attribute& target)
{
    QELMSAttr_Delete(&target.mValue);
    QELMS_CHECK("QELMS_List::GetNth", QELMSAttrList_GetNth(&mValue, n, &target.mValue));
}

int QELMS_List::GetListSize() const
{
    // As GetNth counts from 1, a loop over the list runs from 1 up to and including this count.
    int count = 0;
    QELMS_CHECK("QELMS_List::GetListSize", QELMSAttrList_Count(&mValue, &count));
    return count;
}

// ---------------------------------------------------------------------------
// QELMS_Attribute

QELMS_Attribute::QELMS_Attribute() = default;

QELMS_Attribute::QELMS_Attribute(const QELMS_Attribute& other) : QELMS_Container()
{
    const int code = CopyValue(other.mValue, mValue);
    if (code != 0)
    {
        MakeNull(mValue);
        throw QEL_EXCEPTION("QELMS_Attribute::QELMS_Attribute", code);
    }
}

// The size passed on is in bytes: three floats give 12. An empty vector throws before
// QELMSAttr_Set is called.
QELMS_Attribute::QELMS_Attribute(const std::vector<float>& value)
{
    // An empty vector has no data to copy.
    QELMS_CHECK("QELMS_Attribute::QELMS_Attribute",
                value.empty() ? -1
                              : QELMSAttr_Set(&mValue, kQELMSTypeFloat4Vector, value.data(),
                                              static_cast<int>(value.size() * sizeof(float))));
}

QELMS_Attribute::QELMS_Attribute(std::size_t count, float*& elements)
{
    // Cleared first, so that a caller who catches one of the errors below does not hold a stale
    // pointer.
    elements = nullptr;
    if (count == 0)
        throw QEL_EXCEPTION("QELMS_Attribute::QELMS_Attribute", -1);
    // Keeps the byte size within the signed 32-bit size field. The largest count is 536870911, or
    // 2147483644 bytes; one element more would need 2147483648, which does not fit.
    if (count > std::size_t(INT32_MAX) / sizeof(float))
        throw QEL_EXCEPTION("QELMS_Attribute::QELMS_Attribute", -3);
    // The attribute owns this block from here on and the function layer's delete frees it, so it
    // must come from the allocator that layer uses. The contents are undefined until the caller
    // has written all `count` elements.
    void* block = std::malloc(count * sizeof(float));
    if (block == nullptr)
        QELMS_AssertionFailure("QELMS_Attribute::QELMS_Attribute failed, out of memory", __FILE__, __LINE__);
    mValue.type = kQELMSTypeFloat4Vector;
    mValue.size = static_cast<std::int32_t>(count * sizeof(float));
    mValue.data = block;
    elements = static_cast<float*>(block);
}

QELMS_Attribute::QELMS_Attribute(const std::vector<int>& value)
{
    QELMS_CHECK("QELMS_Attribute::QELMS_Attribute", value.empty()
                                                        ? -1
                                                        : QELMSAttr_Set(&mValue, kQELMSTypeInt4Vector, value.data(),
                                                                        static_cast<int>(value.size() * sizeof(int))));
}

QELMS_Attribute::QELMS_Attribute(const qel_base::UCS2String& value)
{
    // The size includes the two-byte terminator: two units give 6 bytes and an empty string gives
    // 2. An empty string is therefore accepted, where an empty vector is refused.
    QELMS_CHECK("QELMS_Attribute::QELMS_Attribute",
                QELMSAttr_Set(&mValue, kQELMSTypeUCS2String, value.c_str(), static_cast<int>(value.size() * 2 + 2)));
}

QELMS_Attribute::~QELMS_Attribute() = default;

QELMS_Attribute& QELMS_Attribute::operator=(const QELMS_Attribute& other)
{
    if (this == &other)
        return *this;
    // Copying first means a failure leaves the old value in place; the record is replaced once the
    // copy is complete.
    QELMSValue copy;
    QELMS_CHECK("QELMS_Attribute::operator =", CopyValue(other.mValue, copy));
    QELMSAttr_Delete(&mValue);
    mValue = copy;
    return *this;
}

void QELMS_Attribute::Get(QELMSType type, void* buffer, int& size) const
{
    QELMS_CHECK("QELMS_Attribute::Get", QELMSAttr_Get(&mValue, type, buffer, &size));
}

int QELMS_Attribute::GetVectorSize() const
{
    // The count follows from the stored type and the division drops any remainder, so 10 bytes in
    // a 4-byte vector count as 2.
    switch (mValue.type)
    {
    case kQELMSTypeFloat4Vector:
    case kQELMSTypeInt4Vector:
    case kQELMSTypeTypeVector:
        return mValue.size / 4;
    case kQELMSTypeInt8Vector:
        return mValue.size / 8;
    default:
        throw QEL_EXCEPTION("QELMS_Attribute::GetVectorSize", -4);
    }
}

std::vector<float> QELMS_Attribute::GetFloatVector() const
{
    // GetVectorSize accepts every vector type, so a mismatch is left for Get to report. An 8-byte
    // vector of 24 bytes gives 3 floats here, and Get is then offered 12 bytes for a 24-byte
    // value; FindVector reproduces that outcome.
    std::vector<float> result(static_cast<std::size_t>(GetVectorSize()));
    // The data pointer of an empty vector may be null, so an empty attribute is read into this
    // stand-by variable with a size of 0.
    float none = 0.0f;
    int size = static_cast<int>(result.size() * sizeof(float));
    Get(kQELMSTypeFloat4Vector, result.empty() ? &none : result.data(), size);
    return result;
}

std::vector<int> QELMS_Attribute::GetIntVector() const
{
    std::vector<int> result(static_cast<std::size_t>(GetVectorSize()));
    // Serves the same purpose as in GetFloatVector: a non-null buffer for an attribute without
    // elements.
    int none = 0;
    int size = static_cast<int>(result.size() * sizeof(int));
    Get(kQELMSTypeInt4Vector, result.empty() ? &none : result.data(), size);
    return result;
}

qel_base::UCS2String QELMS_Attribute::GetUCS2String() const
{
    // A zero or negative size counts as no units. Two characters stored with their terminator take
    // 6 bytes: 3 units, a buffer of 4 and a size of 6 passed to Get. The extra zeroed unit ends
    // the string even if the stored value has no terminator.
    const int units = mValue.size > 0 ? mValue.size / 2 : 0;
    std::vector<qel_base::UCS2> buffer(static_cast<std::size_t>(units) + 1, 0);
    int size = units * 2;
    Get(kQELMSTypeUCS2String, buffer.data(), size);
    return qel_base::UCS2String(buffer.data());
}

// ---------------------------------------------------------------------------
// Sending

void QELMS_SendMessage(QELMSContext* context, QELMS_Message& message, QELMS_Object* result, int mode)
{
    // A null result is passed on as null, since taking the address of its member would be
    // undefined.
    const int code = QELMS_Send(context, &message.mValue, result != nullptr ? &result->mValue : nullptr, mode);
    if (code != 0)
        throw QEL_EXCEPTION("QELMS_SendMessage", code);
    // The send has consumed the message, so the record is reset without freeing anything. On
    // failure the throw above skips this and the wrapper keeps what the send left in it.
    MakeNull(message.mValue);
}

void QELMS_SendMessage(QELMS_Message& message)
{
    QELMS_SendMessage(nullptr, message, nullptr, 1);
}
