// Typed values, lists, objects and messages (see qelmsvalue.h).
//
// An object's attributes are a doubly linked chain of nodes; a new key is
// linked in front. Every operation that walks a chain marks the object 'LOCK'
// for the duration, so that re-entry into the same object within one thread
// is refused with code 2; afterwards the object is 'OBJE' whatever it was.
#include "qelms/qelmsvalue.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qelms/qelmsplatform.h"

namespace
{

// Result codes of the functions below. Failures are negative except kNotNow, and
// QELMSObject_HasKey also returns 1 for an absent key, so callers compare with kOk and don't test
// the sign.
constexpr int kOk = 0;
// The object is marked 'LOCK' because a walk through it is still running; nothing has been
// changed, and the same call can succeed once that walk has ended.
constexpr int kNotNow = 2;
// Also the answer for a key that is not in the object, so a getter's -1 alone doesn't tell a bad
// argument from an absent attribute; QELMSObject_HasKey does.
constexpr int kInvalidParameter = -1;
constexpr int kInvalidDataSize = -3;
// Reported by the deep copies: an item of a list could not be copied, or an object is locked or
// lacks a readable class attribute.
constexpr int kObjectAccess = -15;
constexpr int kTypeMismatch = -19;

bool IsObjectType(QELMSType type)
{
    // 'LOCK' is not included, so callers that must tell a locked object from a plain value test
    // for it separately, before or after this check.
    return type == kQELMSTypeObject || type == kQELMSTypeResult;
}

bool IsContainerType(QELMSType type)
{
    // 'LOCK' counts as a container because a locked object still holds its attribute chain in
    // data; treating it as raw bytes would copy or replace live node pointers.
    return IsObjectType(type) || type == kQELMSTypeLock || type == kQELMSTypeList;
}

void MakeNull(QELMSValue* value)
{
    // Only resets the fields and frees nothing. It is used after ownership of the data has moved
    // elsewhere or the data has been freed; on a value that still owns a block it would lose that
    // block.
    value->type = kQELMSTypeNull;
    value->size = 0;
    value->data = nullptr;
}

/// An object operation may walk the value: an object, or an empty 'NULL'
/// (which the walk turns into an empty object). Plain values and lists are
/// refused, since their data is no attribute chain.
int CheckWalkable(const QELMSValue* object)
{
    // Tested first, since a locked object is neither an object type nor 'NULL' and would otherwise
    // be reported as a type mismatch instead of the temporary code 2.
    if (object->type == kQELMSTypeLock)
        return kNotNow;
    if (IsObjectType(object->type))
        return kOk;
    // A 'NULL' value that carries data is refused, because the walk would read that data as
    // attribute nodes.
    if (object->type == kQELMSTypeNull && object->data == nullptr)
        return kOk;
    return kTypeMismatch;
}

/// Marks an object as being walked; the destructor leaves it 'OBJE'.
class WalkGuard
{
public:
    explicit WalkGuard(QELMSValue* object) : mObject(object)
    {
        // A 'NULL' value may carry a leftover size. It becomes an empty object here, and
        // QELMSObject_Set counts attributes by adding to size, so the count has to start at 0.
        if (mObject->type == kQELMSTypeNull)
            mObject->size = 0;
        mObject->type = kQELMSTypeLock;
    }
    // Runs on every way out, including an exception from a fatal report, so an object never stays
    // locked after a failed operation. It also means that a 'NULL' value is an empty 'OBJE' after
    // any guarded call, even one that only looked for a key.
    ~WalkGuard() { mObject->type = kQELMSTypeObject; }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

private:
    QELMSValue* mObject;
};

QELMSObjectNode* FindNode(const QELMSValue* object, QELMSType key)
{
    // A linear search from the front of the chain. QELMSObject_Set replaces the value of an
    // existing key, so a chain built through it holds each key once and the first match is the
    // only one.
    for (QELMSObjectNode* node = static_cast<QELMSObjectNode*>(object->data); node != nullptr; node = node->next)
    {
        if (node->key == key)
            return node;
    }
    return nullptr;
}

/// Copies a plain value: type, size and a private block.
void CopyPlain(const QELMSValue* source, QELMSValue* destination)
{
    // The block stays null for an empty value, while type and size are still taken over, so the
    // copy of an empty value keeps its type. What the destination held before is overwritten, not
    // freed.
    void* block = nullptr;
    if (source->data != nullptr && source->size > 0)
    {
        block = std::malloc(static_cast<std::size_t>(source->size));
        // The block is used right after this report without another test, so the code depends on
        // QELMS_AssertionFailure not returning. The same holds for the other out-of-memory checks
        // in this file.
        if (block == nullptr)
            QELMS_AssertionFailure("QELMSAttr_Copy failed, out of memory", __FILE__, __LINE__);
        std::memcpy(block, source->data, static_cast<std::size_t>(source->size));
    }
    destination->type = source->type;
    destination->size = source->size;
    destination->data = block;
}

/// Builds a plain value; used by every typed setter.
void BuildPlain(QELMSValue* value, QELMSType type, const void* data, int size)
{
    // QELMSAttr_Set refuses a value whose data or size is already set, so a local value has to be
    // cleared before it is filled.
    MakeNull(value);
    if (QELMSAttr_Set(value, type, data, size) != kOk)
        QELMS_AssertionFailure("QELMSAttr_Set failed, out of memory", __FILE__, __LINE__);
}

/// Stores a freshly built plain value; the value is deleted when the store
/// fails, so that nothing leaks.
int SetPlain(QELMSValue* object, QELMSType key, QELMSType type, const void* data, int size)
{
    if (object == nullptr)
        return kInvalidParameter;
    QELMSValue value;
    BuildPlain(&value, type, data, size);
    // On success QELMSObject_Set takes over the block and leaves the local value 'NULL', so there
    // is nothing to free. On failure the block still belongs to this function and is deleted
    // below.
    const int code = QELMSObject_Set(object, &value, key);
    if (code != kOk)
        QELMSAttr_Delete(&value);
    return code;
}

/// Reads a copy of the attribute and copies at most `width` bytes of it out,
/// when its type is one of the two accepted ones. The size is tested before
/// the type.
int GetPlain(QELMSValue* object, QELMSType key, QELMSType accepted, QELMSType alsoAccepted, void* out,
             std::size_t width, QELMSType* foundType)
{
    if (object == nullptr || out == nullptr)
        return kInvalidParameter;
    QELMSValue copy;
    const int got = QELMSObject_Get(object, &copy, key);
    if (got != kOk)
        return got;
    int code = kOk;
    // Since size comes before type, reading an 8-byte integer through a 4-byte getter gives -3,
    // not -19. A mismatch is reported only for values that would have fitted.
    if (copy.size < 0 || static_cast<std::size_t>(copy.size) > width)
        code = kInvalidDataSize;
    else if (copy.type != accepted && copy.type != alsoAccepted)
        code = kTypeMismatch;
    else
    {
        // A stored value may be shorter than the width. Clearing the output first gives the bytes
        // that the copy does not reach a defined value of 0.
        std::memset(out, 0, width);
        if (copy.data != nullptr)
            std::memcpy(out, copy.data, static_cast<std::size_t>(copy.size));
        if (foundType != nullptr)
            *foundType = copy.type;
    }
    QELMSAttr_Delete(&copy);
    return code;
}

int GetAddress(QELMSValue* message, QELMSType key, QELMSAddress* address)
{
    if (address == nullptr)
        return kInvalidParameter;
    // Read into a local first, so that the caller's address is left untouched on any failure.
    QELMSAddress value = 0;
    const int code = GetPlain(message, key, kQELMSTypeAddress, kQELMSTypeAddress, &value, sizeof(value), nullptr);
    if (code == kOk)
        *address = value;
    return code;
}

/// Frees the attribute chain of an object without the walk guard.
int FreeNodes(QELMSValue* object)
{
    QELMSObjectNode* node = static_cast<QELMSObjectNode*>(object->data);
    while (node != nullptr)
    {
        // The link is read before the node is freed, as it lies inside the node. Deleting the
        // value may descend into a nested object or list.
        QELMSObjectNode* next = node->next;
        QELMSAttr_Delete(&node->value);
        std::free(node);
        node = next;
    }
    // The guard of the caller marks the object 'OBJE' again afterwards, so the chain and count
    // must already describe an empty object by then.
    object->data = nullptr;
    object->size = 0;
    return kOk;
}

} // namespace

// ---------------------------------------------------------------------------
// Values

int QELMSAttr_New(QELMSValue* value)
{
    if (value == nullptr)
        return kInvalidParameter;
    MakeNull(value);
    return kOk;
}

int QELMSAttr_Set(QELMSValue* value, QELMSType type, const void* data, int size)
{
    // The value must be empty: this never replaces existing contents, and an owner deletes the old
    // value first. The type it had is not checked, and a size of 0 is accepted as long as data is
    // not null, which gives a typed value without a block.
    if (value == nullptr || data == nullptr || size < 0 || value->data != nullptr || value->size != 0)
        return kInvalidParameter;
    // A raw block can never be an attribute chain or an item array.
    if (IsContainerType(type))
        return kInvalidParameter;
    void* block = nullptr;
    if (size > 0)
    {
        block = std::malloc(static_cast<std::size_t>(size));
        if (block == nullptr)
            QELMS_AssertionFailure("QELMSAttr_Set failed, out of memory", __FILE__, __LINE__);
        std::memcpy(block, data, static_cast<std::size_t>(size));
    }
    value->type = type;
    value->size = size;
    value->data = block;
    return kOk;
}

int QELMSAttr_Get(const QELMSValue* value, QELMSType type, void* data, int* size)
{
    // *size is used both ways: the caller passes the room in data and gets back the size of the
    // value.
    if (value == nullptr || data == nullptr || size == nullptr || *size < 0)
        return kInvalidParameter;
    // The data of a list or object consists of structures with pointers, and copying those out as
    // raw bytes would give the caller a second reference to owned memory.
    if (IsContainerType(value->type))
        return kTypeMismatch;
    // The needed size is reported so that the caller can retry. With room for 3 bytes and a 5-byte
    // value, *size becomes 5, data stays unwritten and -3 is returned, even if the type would not
    // have matched either.
    if (*size < value->size)
    {
        *size = value->size;
        return kInvalidDataSize;
    }
    if (value->type != type)
        return kTypeMismatch;
    if (value->data != nullptr && value->size > 0)
        std::memcpy(data, value->data, static_cast<std::size_t>(value->size));
    *size = value->size;
    return kOk;
}

int QELMSAttr_Copy(const QELMSValue* source, QELMSValue* destination)
{
    // The destination is overwritten without being released, in this function and in the object
    // and list copies it calls. It may be uninitialised, but it must not own anything.
    if (source == nullptr || destination == nullptr || source == destination || source->size < 0)
        return kInvalidParameter;
    if (source->type == kQELMSTypeLock)
        return kNotNow;
    if (IsObjectType(source->type))
        return QELMSObject_Copy(source, destination);
    if (source->type == kQELMSTypeList)
        return QELMSAttrList_Copy(source, destination);
    CopyPlain(source, destination);
    return kOk;
}

int QELMSAttr_Delete(QELMSValue* value)
{
    if (value == nullptr)
        return kInvalidParameter;
    // The code tells the caller that the value still owns its contents; it is not reset to 'NULL'
    // in this case.
    if (value->type == kQELMSTypeLock)
        return kNotNow; // an object in the middle of a walk is left alone
    if (IsObjectType(value->type))
    {
        const int code = QELMSObject_Delete(value);
        if (code != kOk)
            return code;
    }
    else if (value->type == kQELMSTypeList)
    {
        // A list without an array is skipped, because QELMSAttrList_Clear answers -1 for an empty
        // list and there is nothing to free.
        if (value->data != nullptr)
        {
            const int code = QELMSAttrList_Clear(value);
            // The -1 for a list that has an array but no items is not a failure here: the array is
            // freed next. After a successful clear data is null, and freeing null does nothing.
            if (code != kOk && code != kInvalidParameter)
                return code;
            std::free(value->data); // an array without items, if Clear left one
        }
    }
    else
        std::free(value->data);
    MakeNull(value);
    return kOk;
}

// ---------------------------------------------------------------------------
// Lists

int QELMSAttrList_New(QELMSValue* list)
{
    if (list == nullptr)
        return kInvalidParameter;
    // Only sets the fields, so the same rule applies as for a copy's destination: any previous
    // contents must have been released by the caller.
    list->type = kQELMSTypeList;
    list->size = 0;
    list->data = nullptr;
    return kOk;
}

int QELMSAttrList_Copy(const QELMSValue* source, QELMSValue* destination)
{
    if (source == nullptr || destination == nullptr || source == destination || source->size < 0)
        return kInvalidParameter;
    if (source->type != kQELMSTypeList)
        return kTypeMismatch;
    if (source->size > 0 && source->data == nullptr)
        return kInvalidParameter;
    // The copy is built completely in a new array before the destination is touched, so a failure
    // leaves the destination as it was.
    const int count = source->size;
    QELMSValue* items = nullptr;
    if (count > 0)
    {
        items = static_cast<QELMSValue*>(std::malloc(sizeof(QELMSValue) * static_cast<std::size_t>(count)));
        if (items == nullptr)
            QELMS_AssertionFailure("QELMSAttrList_Copy failed, out of memory", __FILE__, __LINE__);
        const QELMSValue* from = static_cast<const QELMSValue*>(source->data);
        for (int i = 0; i < count; ++i)
        {
            int code = kOk;
            try
            {
                // Copies nested objects and lists in depth. An item that is locked or otherwise
                // refused fails the whole copy, and its own code is replaced by -15.
                code = QELMSAttr_Copy(&from[i], &items[i]);
            }
            catch (...)
            {
                // A fatal report from a nested copy: release what was copied.
                for (int j = i - 1; j >= 0; --j)
                    QELMSAttr_Delete(&items[j]);
                std::free(items);
                throw;
            }
            if (code != kOk)
            {
                // Only the items before i have been filled in; the rest of the array is raw memory
                // from malloc. If item 2 fails, items 1 and 0 are deleted and the array is freed.
                for (int j = i - 1; j >= 0; --j)
                {
                    if (QELMSAttr_Delete(&items[j]) != kOk)
                        QELMS_AssertionFailure("QELMSAttr_Delete in QELMSAttrList_Copy failed. Possible memory leak.",
                                               __FILE__, __LINE__);
                }
                std::free(items);
                return kObjectAccess;
            }
        }
    }
    destination->type = kQELMSTypeList;
    destination->size = count;
    destination->data = items;
    return kOk;
}

int QELMSAttrList_Append(QELMSValue* list, QELMSValue* item)
{
    if (list == nullptr)
        return kInvalidParameter;
    if (list->type != kQELMSTypeList)
        return kTypeMismatch;
    // Appending nothing to a valid list counts as success, so a caller may pass a null item
    // without a test of its own.
    if (item == nullptr)
        return kOk;
    // A list appended to itself would contain its own array, and deleting or copying it would
    // never end properly.
    if (item == list || list->size < 0 || (list->size > 0 && list->data == nullptr))
        return kInvalidParameter;
    const std::size_t count = static_cast<std::size_t>(list->size);
    // Grows by one slot for each item. Passing a null array makes realloc allocate the first one.
    // The array may move, so pointers to items obtained earlier must not be used after an append.
    void* grown = std::realloc(list->data, sizeof(QELMSValue) * (count + 1));
    if (grown == nullptr)
        QELMS_AssertionFailure("QELMSAttrList_Append failed, out of memory", __FILE__, __LINE__);
    QELMSValue* items = static_cast<QELMSValue*>(grown);
    // The item is moved, not copied: the list takes its data pointer, and the caller's item is
    // reset below so that the block keeps a single owner. On a failure code the item stays with
    // the caller.
    items[count] = *item;
    list->data = items;
    list->size += 1;
    MakeNull(item);
    return kOk;
}

int QELMSAttrList_GetNth(const QELMSValue* list, int n, QELMSValue* item)
{
    if (list == nullptr)
        return kInvalidParameter;
    if (list->type != kQELMSTypeList)
        return kTypeMismatch;
    // Positions count from 1: with three items, n may be 1 to 3, and n = 1 reads items[0]. An
    // empty list has no valid position.
    if (item == nullptr || list->data == nullptr || n < 1 || n > list->size)
        return kInvalidParameter;
    // The caller receives a deep copy and has to delete it; changing it does not affect the list.
    return QELMSAttr_Copy(&static_cast<const QELMSValue*>(list->data)[n - 1], item);
}

int QELMSAttrList_Count(const QELMSValue* list, int* count)
{
    // A value that is not a list gives -1 here, unlike the other list functions, which report -19
    // for it.
    if (list == nullptr || count == nullptr || list->type != kQELMSTypeList)
        return kInvalidParameter;
    *count = list->size;
    return kOk;
}

int QELMSAttrList_Clear(QELMSValue* list)
{
    if (list == nullptr)
        return kInvalidParameter;
    if (list->type != kQELMSTypeList)
        return kTypeMismatch;
    // An empty list is reported as -1 and left as it is, so callers that accept empty lists must
    // allow for this code.
    if (list->data == nullptr || list->size <= 0)
        return kInvalidParameter;
    QELMSValue* items = static_cast<QELMSValue*>(list->data);
    for (int i = list->size - 1; i >= 0; --i)
    {
        if (QELMSAttr_Delete(&items[i]) != kOk)
            QELMS_AssertionFailure("QELMSAttr_Delete in QELMSAttrList_Clear failed. Possible memory leak.", __FILE__,
                                   __LINE__);
    }
    std::free(items);
    // The value is 'NULL' afterwards, not an empty list. QELMSAttrList_New has to be called before
    // anything can be appended to it again.
    MakeNull(list);
    return kOk;
}

int QELMSAttrList_Delete(QELMSValue* list)
{
    if (list == nullptr)
        return kInvalidParameter;
    int code = kOk;
    if (list->data != nullptr)
    {
        code = QELMSAttrList_Clear(list);
        if (code == kTypeMismatch)
            return code; // not a list: its data is none of ours to free
        // Data is still set here only when the clear stopped at a list without items; a successful
        // clear has already freed the array and set the pointer to null.
        if (list->data != nullptr)
            std::free(list->data); // an array without items
    }
    MakeNull(list);
    return code;
}

// ---------------------------------------------------------------------------
// Objects

int QELMSObject_New(QELMSValue* object, QELMSType objectClass)
{
    if (object == nullptr)
        return kInvalidParameter;
    object->type = kQELMSTypeObject;
    object->size = 0;
    object->data = nullptr;
    // The class is stored as an ordinary 'TYPE' attribute, so a new object already has a size of
    // 1. QELMSObject_Copy depends on this attribute being present.
    return QELMSObject_SetType(object, kQELMSKeyObjectClass, objectClass);
}

int QELMSObject_Copy(const QELMSValue* source, QELMSValue* destination)
{
    if (source == nullptr || destination == nullptr || source == destination)
        return kInvalidParameter;
    // A locked source falls under this test as well and gives -15, whereas QELMSAttr_Copy catches
    // the lock earlier and returns 2.
    if (!IsObjectType(source->type))
        return kObjectAccess;

    // The class must read as a 'TYPE'; the source is walked without the guard.
    const QELMSObjectNode* classNode = FindNode(source, kQELMSKeyObjectClass);
    if (classNode == nullptr || classNode->value.type != kQELMSTypeType || classNode->value.size < 0 ||
        classNode->value.size > 4)
        return kObjectAccess;
    // Starts at 0 because the stored class may be shorter than 4 bytes; the size test above keeps
    // the copy from writing past it.
    QELMSType objectClass = 0;
    if (classNode->value.data != nullptr)
        std::memcpy(&objectClass, classNode->value.data, static_cast<std::size_t>(classNode->value.size));
    // Creates the class attribute first, so the loop below replaces it in place instead of adding
    // it again. A source chain of B, A, class becomes A, B, class, with the same count of 3. The
    // copy is an 'OBJE' even when the source was a result object.
    if (QELMSObject_New(destination, objectClass) != kOk)
        return kObjectAccess;

    // New keys go in front, so the copy lists the attributes in reverse. A
    // failing attribute is fatal; the partial copy is released first, so
    // that the report leaks nothing.
    try
    {
        for (const QELMSObjectNode* node = static_cast<const QELMSObjectNode*>(source->data); node != nullptr;
             node = node->next)
        {
            if (node->value.size < 0)
                QELMS_AssertionFailure("QELMSObject_Copy failed, negative attribute size", __FILE__, __LINE__);
            QELMSValue copy;
            if (QELMSAttr_Copy(&node->value, &copy) != kOk)
                QELMS_AssertionFailure("QELMSObject_Copy failed, out of memory", __FILE__, __LINE__);
            if (QELMSObject_Set(destination, &copy, node->key) != kOk)
            {
                QELMSAttr_Delete(&copy);
                QELMS_AssertionFailure("QELMSObject_Copy failed, out of memory", __FILE__, __LINE__);
            }
        }
    }
    catch (...)
    {
        // If the exception came from within QELMSObject_Set, its guard has already restored 'OBJE'
        // during unwinding. Otherwise this delete would find a locked object and leave it alone.
        QELMSAttr_Delete(destination);
        throw;
    }
    return kOk;
}

int QELMSObject_Delete(QELMSValue* object)
{
    if (object == nullptr)
        return kInvalidParameter;
    const int walkable = CheckWalkable(object);
    if (walkable != kOk)
        return walkable;
    {
        // While the chain is freed, any call that reaches this object again sees 'LOCK' and is
        // refused, so it cannot follow nodes that are already gone.
        WalkGuard guard(object);
        FreeNodes(object);
    }
    // The value ends as an empty 'OBJE' that can be filled again, not as 'NULL'; QELMSAttr_Delete
    // does that last step.
    return kOk;
}

int QELMSObject_Get(QELMSValue* object, QELMSValue* value, QELMSType key)
{
    if (object == nullptr)
        return kInvalidParameter;
    const int walkable = CheckWalkable(object);
    if (walkable != kOk)
        return walkable;
    WalkGuard guard(object);
    if (value == nullptr)
        return kInvalidParameter;
    const QELMSObjectNode* node = FindNode(object, key);
    if (node == nullptr)
        return kInvalidParameter;
    // The result is a deep copy owned by the caller, made while the object is still locked. It
    // stays valid when the attribute is later replaced or the object is deleted.
    return QELMSAttr_Copy(&node->value, value);
}

int QELMSObject_Visit(QELMSValue* object, QELMSType key, int (*visit)(const QELMSValue* value, void* context),
                      void* context)
{
    if (object == nullptr)
        return kInvalidParameter;
    const int walkable = CheckWalkable(object);
    if (walkable != kOk)
        return walkable;
    WalkGuard guard(object);
    if (visit == nullptr)
        return kInvalidParameter;
    const QELMSObjectNode* node = FindNode(object, key);
    if (node == nullptr)
        return kInvalidParameter;
    // As a copy would: a value in the middle of a walk is not read.
    if (node->value.type == kQELMSTypeLock)
        return kNotNow;
    // Hands out the stored value itself and saves the copy that QELMSObject_Get makes. The object
    // stays locked until the callback returns, so calls on it from inside give 2. The pointer must
    // not be kept, as a later set or delete frees what it refers to. The callback's result is
    // passed on unchanged.
    return visit(&node->value, context);
}

int QELMSObject_Set(QELMSValue* object, QELMSValue* value, QELMSType key)
{
    if (object == nullptr)
        return kInvalidParameter;
    const int walkable = CheckWalkable(object);
    if (walkable != kOk)
        return walkable;
    // An object stored in itself would form a loop in the ownership. This test comes before the
    // guard, so a refused call does not turn a 'NULL' value into an object.
    if (value == nullptr || value == object)
        return kInvalidParameter;
    WalkGuard guard(object);
    QELMSObjectNode* node = FindNode(object, key);
    if (node != nullptr)
    {
        // Replace in place, keeping the attribute's position.
        QELMSAttr_Delete(&node->value);
        // Takes over the data pointer, as the insertion below does. The old contents are released
        // first, since this assignment overwrites the only pointer to them.
        node->value = *value;
    }
    else
    {
        node = static_cast<QELMSObjectNode*>(std::malloc(sizeof(QELMSObjectNode)));
        if (node == nullptr)
            QELMS_AssertionFailure("QELMSObject_Set failed, out of memory", __FILE__, __LINE__);
        // The object's data is the head of the chain. The new node points to the old head, which
        // gets its back link only if there was one, and then becomes the head itself.
        QELMSObjectNode* first = static_cast<QELMSObjectNode*>(object->data);
        node->prev = nullptr;
        node->next = first;
        node->key = key;
        node->value = *value;
        if (first != nullptr)
            first->prev = node;
        object->data = node;
        object->size += 1;
    }
    // Ownership has passed to the object. Clearing the caller's value keeps a later delete of it
    // from freeing the stored block. With any failure code the value is untouched and still the
    // caller's.
    MakeNull(value);
    return kOk;
}

int QELMSObject_HasKey(QELMSValue* object, QELMSType key)
{
    if (object == nullptr)
        return kInvalidParameter;
    const int walkable = CheckWalkable(object);
    if (walkable != kOk)
        return walkable;
    WalkGuard guard(object);
    // 0 means present and 1 means absent, so the result must not be used as a truth value. Other
    // codes say that the object could not be searched at all.
    return FindNode(object, key) != nullptr ? 0 : 1;
}

// Typed setters.

int QELMSObject_SetString(QELMSValue* object, QELMSType key, const char* text)
{
    if (text == nullptr)
        return kInvalidParameter;
    const std::size_t length = std::strlen(text);
    // Leaves room for the terminator: the longest text accepted has 0x7FFFFFFE characters and
    // takes 0x7FFFFFFF bytes, the largest size an int can hold.
    if (length >= 0x7FFFFFFF)
        return kInvalidDataSize;
    // The terminator is stored as part of the value, so "abc" has a size of 4.
    return SetPlain(object, key, kQELMSTypeCString, text, static_cast<int>(length + 1));
}

int QELMSObject_SetUCS2String(QELMSValue* object, QELMSType key, const qel_base::UCS2* text)
{
    if (text == nullptr)
        return kInvalidParameter;
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    if (length >= 0x3FFFFFFF)
        return kInvalidDataSize;
    // The size is in bytes and includes the two-byte terminator: two characters take 2 * 2 + 2 = 6
    // bytes. The limit above keeps this sum within an int.
    return SetPlain(object, key, kQELMSTypeUCS2String, text, static_cast<int>(2 * length + 2));
}

int QELMSObject_SetInt(QELMSValue* object, QELMSType key, std::int32_t value)
{
    // Numbers are held in the byte order of the host, which is what the getters copy back out.
    return SetPlain(object, key, kQELMSTypeInt4, &value, sizeof(value));
}

int QELMSObject_SetLong(QELMSValue* object, QELMSType key, std::int64_t value)
{
    return SetPlain(object, key, kQELMSTypeInt8, &value, sizeof(value));
}

int QELMSObject_SetFloat(QELMSValue* object, QELMSType key, float value)
{
    return SetPlain(object, key, kQELMSTypeFloat4, &value, sizeof(value));
}

int QELMSObject_SetBool(QELMSValue* object, QELMSType key, bool value)
{
    // True is stored as 0xFF, but QELMSObject_GetBool accepts any non-zero byte as true.
    const unsigned char byte = value ? 0xFF : 0x00;
    return SetPlain(object, key, kQELMSTypeBool, &byte, 1);
}

int QELMSObject_SetType(QELMSValue* object, QELMSType key, QELMSType value)
{
    return SetPlain(object, key, kQELMSTypeType, &value, sizeof(value));
}

// Typed getters.

int QELMSObject_GetInt(QELMSValue* object, QELMSType key, std::int32_t* value)
{
    if (value == nullptr)
        return kInvalidParameter;
    std::int32_t result = 0;
    const int code = GetPlain(object, key, kQELMSTypeInt4, kQELMSTypeInt4, &result, sizeof(result), nullptr);
    if (code == kOk)
        *value = result;
    return code;
}

int QELMSObject_GetLong(QELMSValue* object, QELMSType key, std::int64_t* value)
{
    if (value == nullptr)
        return kInvalidParameter;
    std::int64_t result = 0;
    const int code = GetPlain(object, key, kQELMSTypeInt8, kQELMSTypeInt8, &result, sizeof(result), nullptr);
    if (code == kOk)
        *value = result;
    return code;
}

int QELMSObject_GetFloat(QELMSValue* object, QELMSType key, float* value)
{
    unsigned char bytes[4];
    QELMSType found = 0;
    // Accepts an integer attribute too, and found tells which of the two was read. Both types have
    // 4 bytes, so one buffer serves for either.
    const int code = GetPlain(object, key, kQELMSTypeFloat4, kQELMSTypeInt4, bytes, sizeof(bytes), &found);
    // A null value is allowed: the call then only tells whether the attribute could be read as a
    // float.
    if (value == nullptr)
        return code;
    if (code == kOk)
    {
        if (found == kQELMSTypeInt4)
        {
            // The stored bits are an integer and have to be converted by value: a stored 3 becomes
            // 3.0f. Copying the bits straight into a float would give an unrelated number.
            std::int32_t integer;
            std::memcpy(&integer, bytes, sizeof(integer));
            *value = static_cast<float>(integer);
        }
        else
            std::memcpy(value, bytes, sizeof(float));
    }
    else if (code == kTypeMismatch)
        *value = 0.0f;
    return code;
}

int QELMSObject_GetBool(QELMSValue* object, QELMSType key, bool* value)
{
    unsigned char byte = 0;
    const int code = GetPlain(object, key, kQELMSTypeBool, kQELMSTypeBool, &byte, 1, nullptr);
    // Any failure yields false, so a caller that ignores the code sees an absent flag as not set.
    // The integer getters leave the output unchanged instead.
    if (value != nullptr)
        *value = code == kOk && byte != 0;
    return code;
}

int QELMSObject_GetType(QELMSValue* object, QELMSType key, QELMSType* value)
{
    if (value == nullptr)
        return kInvalidParameter;
    QELMSType result = 0;
    const int code = GetPlain(object, key, kQELMSTypeType, kQELMSTypeType, &result, sizeof(result), nullptr);
    if (code == kOk)
        *value = result;
    return code;
}

namespace
{

/// The size in bytes of a text attribute of the given type.
int GetTextSize(QELMSValue* object, QELMSType key, QELMSType type, int* length)
{
    if (object == nullptr || length == nullptr)
        return kInvalidParameter;
    QELMSValue copy;
    // Works on a full copy of the attribute, which is deleted before returning, so asking for the
    // length costs as much as reading the text.
    const int got = QELMSObject_Get(object, &copy, key);
    if (got != kOk)
        return got;
    const int code = copy.type == type ? kOk : kTypeMismatch;
    // This is the stored size, which includes the terminator that the string setters add: "abc"
    // gives 4. A buffer of this size is enough for the matching read.
    if (code == kOk)
        *length = copy.size;
    QELMSAttr_Delete(&copy);
    return code;
}

/// Copies a text attribute into a buffer of `*bytes` bytes.
int GetText(QELMSValue* object, QELMSType key, QELMSType type, void* text, int* bytes)
{
    if (object == nullptr)
        return kInvalidParameter;
    QELMSValue copy;
    const int got = QELMSObject_Get(object, &copy, key);
    if (got != kOk)
        return got;
    // The room check, the type check and the report of the needed size all come from
    // QELMSAttr_Get. The copy is deleted whatever the outcome.
    const int code = QELMSAttr_Get(&copy, type, text, bytes);
    QELMSAttr_Delete(&copy);
    return code;
}

} // namespace

int QELMSObject_GetStringLength(QELMSValue* object, QELMSType key, int* length)
{
    return GetTextSize(object, key, kQELMSTypeCString, length);
}

int QELMSObject_GetString(QELMSValue* object, QELMSType key, char* text, int* length)
{
    if (length == nullptr || *length < 0)
        return kInvalidParameter;
    return GetText(object, key, kQELMSTypeCString, text, length);
}

int QELMSObject_GetUCS2StringLength(QELMSValue* object, QELMSType key, int* length)
{
    // The result counts bytes, while QELMSObject_GetUCS2String takes and returns its length in
    // two-byte units. A stored text of three characters gives 8 here.
    return GetTextSize(object, key, kQELMSTypeUCS2String, length);
}

int QELMSObject_GetUCS2String(QELMSValue* object, QELMSType key, qel_base::UCS2* text, int* length)
{
    // The upper limit keeps the doubling below within an int: 0x3FFFFFFF units are 0x7FFFFFFE
    // bytes.
    if (length == nullptr || *length < 0 || *length > 0x3FFFFFFF)
        return kInvalidParameter;
    int bytes = *length * 2;
    const int code = GetText(object, key, kQELMSTypeUCS2String, text, &bytes);
    // Only these two codes mean that bytes holds the size of the stored text. With room for 2
    // units and a stored size of 8 bytes, the call returns -3 and sets *length to 4. An odd size
    // is rounded up.
    if (code == kOk || code == kInvalidDataSize)
        *length = (bytes + 1) / 2;
    return code;
}

// ---------------------------------------------------------------------------
// Messages

int QELMSMessage_Init(QELMSValue* message, QELMSType messageClass, QELMSType identifier)
{
    // The first store also turns an empty 'NULL' message into an object, so the later steps can
    // work on it. Each step runs only if the ones before succeeded, and the first failure is
    // returned.
    int code = QELMSMessage_SetClass(message, messageClass);
    if (code == kOk)
        code = QELMSMessage_SetIdentifier(message, identifier);
    // Only a definite "absent" adds the zero address. An address already in the message is kept,
    // so this can be called again on a message that has been addressed.
    if (code == kOk && QELMSObject_HasKey(message, kQELMSKeySource) == 1)
        code = QELMSMessage_SetSourceAddress(message, 0);
    if (code == kOk && QELMSObject_HasKey(message, kQELMSKeyDestination) == 1)
        code = QELMSMessage_SetDestinationAddress(message, 0);
    return code;
}

int QELMSMessage_SetClass(QELMSValue* message, QELMSType messageClass)
{
    return QELMSObject_SetType(message, kQELMSKeyMessageClass, messageClass);
}

int QELMSMessage_SetIdentifier(QELMSValue* message, QELMSType identifier)
{
    return QELMSObject_SetType(message, kQELMSKeyMessageIdentifier, identifier);
}

int QELMSMessage_GetClass(QELMSValue* message, QELMSType* messageClass)
{
    if (messageClass == nullptr)
        return kInvalidParameter;
    return QELMSObject_GetType(message, kQELMSKeyMessageClass, messageClass);
}

int QELMSMessage_GetIdentifier(QELMSValue* message, QELMSType* identifier)
{
    if (identifier == nullptr)
        return kInvalidParameter;
    return QELMSObject_GetType(message, kQELMSKeyMessageIdentifier, identifier);
}

int QELMSMessage_SetSourceAddress(QELMSValue* message, QELMSAddress address)
{
    // The address is stored as its raw bytes with the full width, matching the width that
    // GetAddress reads back.
    return SetPlain(message, kQELMSKeySource, kQELMSTypeAddress, &address, sizeof(address));
}

int QELMSMessage_SetDestinationAddress(QELMSValue* message, QELMSAddress address)
{
    return SetPlain(message, kQELMSKeyDestination, kQELMSTypeAddress, &address, sizeof(address));
}

int QELMSMessage_GetSourceAddress(QELMSValue* message, QELMSAddress* address)
{
    return GetAddress(message, kQELMSKeySource, address);
}

int QELMSMessage_GetDestinationAddress(QELMSValue* message, QELMSAddress* address)
{
    return GetAddress(message, kQELMSKeyDestination, address);
}

int FormatIntoAttribute(QELMSValue* object, QELMSType key, const char* format, ...)
{
    if (object == nullptr || format == nullptr)
        return kInvalidParameter;
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    // Output longer than the buffer is cut off, and the result is still terminated: a text of 2000
    // characters is stored as its first 1023. The format and its arguments must match as for
    // printf.
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    return QELMSObject_SetString(object, key, buffer);
}
