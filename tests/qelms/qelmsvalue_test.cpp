/*
 * Drives the tagged values, their objects, lists and messages through the C-style functions and
 * checks the returned code together with the type, size and data left behind. Objects are chains
 * of keyed attributes. Storing or appending moves the value out of the caller's holder, while Copy
 * duplicates it. In the results expected here, 0 is success, -1 a bad argument or a missing key or
 * index, -3 a wrong size, -19 a wrong type, -15 a copy of an object without a class, and 2 a
 * locked object. Several tests lock an object by overwriting its type field and must restore it
 * afterwards.
 */
#include "qelms/qelmsvalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "qelms/sessionexceptions.h"
#include "qelmstesthelpers.h"

using qelmstest::Keys;
using qelmstest::ScopedValue;

namespace
{

// Copying an object needs a class, so objects that are meant to be copyable start with this one.
constexpr QELMSType kClass = QELMSFourCC("TstD");
constexpr QELMSType kKey = QELMSFourCC("Widt");

} // namespace

// New entries go to the front of the chain, so 'Heig' stands before 'Widt' and the class comes
// last. The second store to kKey must change 320 to 640 where it stands: deleting and adding it
// again would put 'Widt' first.
TEST(QELMSObject, SetTwiceReplacesInPlace)
{
    ScopedValue object(kClass);
    ASSERT_EQ(QELMSObject_SetInt(object.get(), kKey, 320), 0);
    ASSERT_EQ(QELMSObject_SetInt(object.get(), QELMSFourCC("Heig"), 240), 0);
    ASSERT_EQ(QELMSObject_SetInt(object.get(), kKey, 640), 0);

    EXPECT_EQ(object.v.size, 3); // 'OCLA', 'Widt', 'Heig'
    EXPECT_EQ(Keys(object.v), (std::vector<QELMSType>{QELMSFourCC("Heig"), kKey, kQELMSKeyObjectClass}));
    std::int32_t width = 0;
    EXPECT_EQ(QELMSObject_GetInt(object.get(), kKey, &width), 0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(object.v.type, kQELMSTypeObject);
}

TEST(QELMSObject, SetMovesTheValueAndRefusalLeavesItWithTheCaller)
{
    ScopedValue object(kClass);
    ScopedValue text;
    ASSERT_EQ(QELMSAttr_Set(text.get(), kQELMSTypeCString, "abc", 4), 0);
    // After a successful store the object owns the data and the holder is null again, which is
    // what lets the same holder be filled a second time below.
    ASSERT_EQ(QELMSObject_Set(object.get(), text.get(), kKey), 0);
    EXPECT_EQ(text.v.type, kQELMSTypeNull);
    EXPECT_EQ(text.v.data, nullptr);

    ASSERT_EQ(QELMSAttr_Set(text.get(), kQELMSTypeCString, "xyz", 4), 0);
    // Writing the type directly simulates a lock. The store must then fail with 2 and leave "xyz"
    // with its holder, so the caller still has to release it.
    object.v.type = kQELMSTypeLock;
    EXPECT_EQ(QELMSObject_Set(object.get(), text.get(), kKey), 2);
    // The lock has to go before the next store, or its code 2 would hide the -1 expected there.
    object.v.type = kQELMSTypeObject;
    EXPECT_EQ(text.v.type, kQELMSTypeCString);
    // An object cannot be stored inside itself, since its chain would then contain itself.
    EXPECT_EQ(QELMSObject_Set(object.get(), object.get(), kKey), -1);
}

// Each row stores one attribute and reads it back with one typed getter.
TEST(QELMSObject, TypedGettersTestSizeBeforeType)
{
    // The readers widen their result to double so that one table can hold int, float, bool, long
    // and type cases.
    struct Row
    {
        const char* what;
        std::function<void(QELMSValue*)> store;
        std::function<int(QELMSValue*, double*)> read;
        int code;
        // Expected output even when the read fails: -99 means the getter left the preset alone, 0
        // that it wrote a default.
        double value;
    };
    auto getInt = [](QELMSValue* o, double* out)
    {
        std::int32_t v = -99;
        const int c = QELMSObject_GetInt(o, kKey, &v);
        *out = v;
        return c;
    };
    // The preset is -99, so the 0.0 expected for a bool read as float shows that this getter
    // clears its output on a type error, unlike the int getter.
    auto getFloat = [](QELMSValue* o, double* out)
    {
        float v = -99.0f;
        const int c = QELMSObject_GetFloat(o, kKey, &v);
        *out = v;
        return c;
    };
    // Starts from true, so that a 0 after a failed read proves the getter wrote false.
    auto getBool = [](QELMSValue* o, double* out)
    {
        bool v = true;
        const int c = QELMSObject_GetBool(o, kKey, &v);
        *out = v ? 1 : 0;
        return c;
    };
    auto getLong = [](QELMSValue* o, double* out)
    {
        std::int64_t v = -99;
        const int c = QELMSObject_GetLong(o, kKey, &v);
        *out = static_cast<double>(v);
        return c;
    };
    auto getType = [](QELMSValue* o, double* out)
    {
        QELMSType v = 0;
        const int c = QELMSObject_GetType(o, kKey, &v);
        *out = v;
        return c;
    };
    // Builds an attribute from raw bytes, for contents the typed setters do not produce. The
    // closure keeps the pointer and not the bytes, so the buffer must live until the row has run.
    auto setRaw = [](QELMSType type, const void* data, int size)
    {
        return [=](QELMSValue* o)
        {
            QELMSValue v;
            // The value must be initialised first, because QELMSAttr_Set refuses one that is not
            // empty.
            QELMSAttr_New(&v);
            QELMSAttr_Set(&v, type, data, size);
            QELMSObject_Set(o, &v, kKey);
        };
    };
    // SetBool stores 0xFF, but a byte of 0x01 must read as true as well.
    static const unsigned char one = 0x01;
    // An 8-byte long read as int gives -3, while a float read as int has the right 4 bytes and
    // gets as far as the type test, hence -19. GetFloat differs: it converts an int, and answers
    // -19 for a one-byte bool. The long -(1LL << 40) does not fit 32 bits, yet a double holds it
    // exactly.
    const Row rows[] = {
        {"int as float", [](QELMSValue* o) { QELMSObject_SetInt(o, kKey, 7); }, getFloat, 0, 7.0},
        {"float as float", [](QELMSValue* o) { QELMSObject_SetFloat(o, kKey, 2.5f); }, getFloat, 0, 2.5},
        {"bool as float", [](QELMSValue* o) { QELMSObject_SetBool(o, kKey, true); }, getFloat, -19, 0.0},
        {"long as int", [](QELMSValue* o) { QELMSObject_SetLong(o, kKey, 5); }, getInt, -3, -99},
        {"float as int", [](QELMSValue* o) { QELMSObject_SetFloat(o, kKey, 1.0f); }, getInt, -19, -99},
        {"int as bool", [](QELMSValue* o) { QELMSObject_SetInt(o, kKey, 1); }, getBool, -3, 0},
        {"byte 0x01 as bool", setRaw(kQELMSTypeBool, &one, 1), getBool, 0, 1},
        {"long as long", [](QELMSValue* o) { QELMSObject_SetLong(o, kKey, -(1LL << 40)); }, getLong, 0,
         -1099511627776.0},
        {"type as type", [](QELMSValue* o) { QELMSObject_SetType(o, kKey, QELMSFourCC("CreS")); }, getType, 0,
         double(QELMSFourCC("CreS"))},
        {"missing key", [](QELMSValue*) {}, getInt, -1, -99},
        {"missing key as bool", [](QELMSValue*) {}, getBool, -1, 0},
    };
    for (const Row& row : rows)
    {
        // A fresh object for each row keeps the missing-key rows from finding an attribute stored
        // by an earlier one.
        ScopedValue object(kClass);
        row.store(object.get());
        double value = 0;
        EXPECT_EQ(row.read(object.get(), &value), row.code) << row.what;
        EXPECT_EQ(value, row.value) << row.what;
    }
}

TEST(QELMSObject, SetBoolStoresFullByte)
{
    ScopedValue object(kClass);
    QELMSObject_SetBool(object.get(), kKey, true);
    ScopedValue copy;
    ASSERT_EQ(QELMSObject_Get(object.get(), copy.get(), kKey), 0);
    // Stops here on a wrong size, before the data pointer is read as one byte.
    ASSERT_EQ(copy.v.size, 1);
    EXPECT_EQ(*static_cast<unsigned char*>(copy.v.data), 0xFF);
}

TEST(QELMSObject, StringGettersReportSizes)
{
    ScopedValue object(kClass);
    QELMSObject_SetString(object.get(), kKey, "hello");
    char small[4];
    // The length is the buffer's capacity on entry and the needed size on return. "hello" needs 5
    // characters plus the terminator, so a capacity of 4 fails and comes back as 6, which the next
    // call passes on as an exact fit.
    int length = 4;
    EXPECT_EQ(QELMSObject_GetString(object.get(), kKey, small, &length), -3);
    EXPECT_EQ(length, 6);
    char exact[6];
    EXPECT_EQ(QELMSObject_GetString(object.get(), kKey, exact, &length), 0);
    EXPECT_STREQ(exact, "hello");
    int size = 0;
    EXPECT_EQ(QELMSObject_GetStringLength(object.get(), kKey, &size), 0);
    EXPECT_EQ(size, 6);
    // A negative capacity is a bad argument (-1), not a buffer that is too small (-3).
    length = -1;
    EXPECT_EQ(QELMSObject_GetString(object.get(), kKey, exact, &length), -1);

    const qel_base::UCS2String wide = u"scene.qel";
    QELMSObject_SetUCS2String(object.get(), QELMSFourCC("IFNa"), wide.c_str());
    EXPECT_EQ(QELMSObject_GetUCS2StringLength(object.get(), QELMSFourCC("IFNa"), &size), 0);
    // This length is in bytes: 9 characters and a terminator make 10 units of 2 bytes each. The
    // wide getter below counts characters instead, so it reports 10 for the same text.
    EXPECT_EQ(size, 20);
    qel_base::UCS2 units[10];
    int characters = 4;
    EXPECT_EQ(QELMSObject_GetUCS2String(object.get(), QELMSFourCC("IFNa"), units, &characters), -3);
    EXPECT_EQ(characters, 10);
    EXPECT_EQ(QELMSObject_GetUCS2String(object.get(), QELMSFourCC("IFNa"), units, &characters), 0);
    EXPECT_EQ(qel_base::UCS2String(units), wide);
    // The narrow length getter does not accept a wide string, even just to measure it.
    EXPECT_EQ(QELMSObject_GetStringLength(object.get(), QELMSFourCC("IFNa"), &size), -19);
}

TEST(QELMSObject, CopyIsDeepReversesOrderAndNeedsAClass)
{
    ScopedValue source(kClass);
    QELMSObject_SetInt(source.get(), QELMSFourCC("A   "), 1);
    QELMSObject_SetInt(source.get(), QELMSFourCC("B   "), 2);
    ScopedValue inner(QELMSFourCC("InnD"));
    QELMSObject_SetString(inner.get(), QELMSFourCC("Text"), "nested");
    QELMSObject_Set(source.get(), inner.get(), QELMSFourCC("C   "));
    ASSERT_EQ(Keys(source.v), (std::vector<QELMSType>{QELMSFourCC("C   "), QELMSFourCC("B   "), QELMSFourCC("A   "),
                                                      kQELMSKeyObjectClass}));

    ScopedValue copy;
    ASSERT_EQ(QELMSObject_Copy(source.get(), copy.get()), 0);
    // The source lists C, B, A and the copy A, B, C, with the class last in both. Code must
    // therefore not rely on key order surviving a copy.
    EXPECT_EQ(Keys(copy.v), (std::vector<QELMSType>{QELMSFourCC("A   "), QELMSFourCC("B   "), QELMSFourCC("C   "),
                                                    kQELMSKeyObjectClass}));
    // The key orders differ at this point, so this comparison has to be independent of order.
    EXPECT_TRUE(qelmstest::Equal(source.v, copy.v));

    // Changing the copy's nested object leaves the source alone.
    ScopedValue nested;
    ASSERT_EQ(QELMSObject_Get(copy.get(), nested.get(), QELMSFourCC("C   ")), 0);
    QELMSObject_SetString(nested.get(), QELMSFourCC("Text"), "changed");
    // Storing under the existing key replaces the copy's nested object, so its text is now
    // "changed" while the source should still hold "nested".
    QELMSObject_Set(copy.get(), nested.get(), QELMSFourCC("C   "));
    EXPECT_FALSE(qelmstest::Equal(source.v, copy.v));

    ScopedValue classless;
    // Storing into a null value turns it into an object, but gives it no class.
    QELMSObject_SetInt(classless.get(), kKey, 1);
    ScopedValue none;
    EXPECT_EQ(QELMSObject_Copy(classless.get(), none.get()), -15);
    EXPECT_EQ(none.v.type, kQELMSTypeNull);
    EXPECT_EQ(QELMSObject_Copy(source.get(), source.get()), -1);
}

TEST(QELMSObject, FatalNestedCopyReleasesThePartialCopy)
{
    // A nested object without a class (as a stream can carry) cannot be
    // copied; the failure is fatal, and the leak checker sees nothing left.
    ScopedValue source(kClass);
    QELMSObject_SetString(source.get(), QELMSFourCC("Text"), "kept");
    ScopedValue classless;
    QELMSObject_SetInt(classless.get(), kKey, 1);
    ScopedValue list;
    QELMSAttrList_New(list.get());
    ScopedValue item(kClass);
    QELMSAttrList_Append(list.get(), item.get());
    // The uncopyable item comes second, so the list copy already holds one finished item when it
    // fails.
    QELMSAttrList_Append(list.get(), classless.get());
    QELMSObject_Set(source.get(), list.get(), QELMSFourCC("List"));
    // Stored last and so at the front of the chain, which puts entries on both sides of the list
    // that fails.
    QELMSObject_SetInt(source.get(), QELMSFourCC("Last"), 2);

    ScopedValue copy;
    // The same missing class that makes a direct copy return -15 throws when it is met inside an
    // object being copied.
    EXPECT_THROW(QELMSObject_Copy(source.get(), copy.get()), vfe::vfeCriticalError);
    EXPECT_EQ(copy.v.data, nullptr);
}

TEST(QELMSObject, LockedObjectRefusesEveryOperation)
{
    ScopedValue object(kClass);
    QELMSObject_SetInt(object.get(), kKey, 1);
    // Copies the fields and shares the data pointer, so it serves for comparison and must not be
    // released.
    const QELMSValue before = object.v;
    object.v.type = kQELMSTypeLock;

    ScopedValue out;
    std::int32_t i = 0;
    // Reads, writes, copies and deletions are all covered, since even a read must be refused while
    // the lock is set.
    const std::function<int()> operations[] = {
        [&] { return QELMSObject_Get(object.get(), out.get(), kKey); },
        [&] { return QELMSObject_SetInt(object.get(), kKey, 2); },
        [&] { return QELMSObject_HasKey(object.get(), kKey); },
        [&] { return QELMSObject_Delete(object.get()); },
        [&] { return QELMSObject_GetInt(object.get(), kKey, &i); },
        [&] { return QELMSAttr_Copy(object.get(), out.get()); },
        [&] { return QELMSAttr_Delete(object.get()); },
    };
    for (const auto& operation : operations)
        EXPECT_EQ(operation(), 2);
    EXPECT_EQ(object.v.type, kQELMSTypeLock);
    EXPECT_EQ(object.v.data, before.data);
    EXPECT_EQ(object.v.size, before.size);
    // Without this the object could not be deleted, as a locked one refuses that too.
    object.v.type = kQELMSTypeObject;
}

TEST(QELMSObject, NullBecomesAnEmptyObjectAndPlainValuesAreNotWalked)
{
    ScopedValue empty;
    ScopedValue out;
    // The lookup fails as for a missing key, but has a side effect: the null value becomes an
    // object of size 0.
    EXPECT_EQ(QELMSObject_Get(empty.get(), out.get(), kKey), -1);
    EXPECT_EQ(empty.v.type, kQELMSTypeObject);
    EXPECT_EQ(empty.v.size, 0);
    // Here 1 means that the key is absent, so the result must not be used as a plain boolean.
    EXPECT_EQ(QELMSObject_HasKey(empty.get(), kKey), 1);

    // The data of a plain value is no attribute chain.
    ScopedValue number;
    const std::int32_t seven = 7;
    QELMSAttr_Set(number.get(), kQELMSTypeInt4, &seven, 4);
    EXPECT_EQ(QELMSObject_Get(number.get(), out.get(), kKey), -19);
    EXPECT_EQ(QELMSObject_SetInt(number.get(), kKey, 1), -19);
    EXPECT_EQ(number.v.type, kQELMSTypeInt4);
}

TEST(QELMSAttr, SetGetAndCopy)
{
    ScopedValue value;
    const char bytes[] = "raw!";
    EXPECT_EQ(QELMSAttr_Set(value.get(), QELMSFourCC("ABCD"), nullptr, 4), -1);
    EXPECT_EQ(QELMSAttr_Set(value.get(), QELMSFourCC("ABCD"), bytes, -1), -1);
    // Raw bytes cannot be stored under the object type, whose data has to be an attribute chain.
    EXPECT_EQ(QELMSAttr_Set(value.get(), kQELMSTypeObject, bytes, 4), -1);
    ASSERT_EQ(QELMSAttr_Set(value.get(), QELMSFourCC("ABCD"), bytes, 4), 0);
    EXPECT_EQ(QELMSAttr_Set(value.get(), QELMSFourCC("ABCD"), bytes, 4), -1); // not empty

    char out[8] = {};
    int size = 2;
    EXPECT_EQ(QELMSAttr_Get(value.get(), QELMSFourCC("WXYZ"), out, &size), -3); // size before type
    EXPECT_EQ(size, 4);
    size = 8;
    EXPECT_EQ(QELMSAttr_Get(value.get(), QELMSFourCC("WXYZ"), out, &size), -19);
    EXPECT_EQ(QELMSAttr_Get(value.get(), QELMSFourCC("ABCD"), out, &size), 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(out, bytes, 4), 0);

    ScopedValue copy;
    ASSERT_EQ(QELMSAttr_Copy(value.get(), copy.get()), 0);
    // Equal contents at different addresses: each value has its own buffer.
    EXPECT_NE(copy.v.data, value.v.data);
    EXPECT_TRUE(qelmstest::Equal(copy.v, value.v));
    EXPECT_EQ(QELMSAttr_Copy(value.get(), value.get()), -1);
    EXPECT_EQ(QELMSAttr_Delete(value.get()), 0);
    EXPECT_EQ(value.v.type, kQELMSTypeNull);
}

TEST(QELMSAttrList, ItemsAreNumberedFromOneAndCopiedOut)
{
    ScopedValue list;
    QELMSAttrList_New(list.get());
    // Clearing a list without items is an error, whereas appending a null pointer succeeds and
    // adds nothing.
    EXPECT_EQ(QELMSAttrList_Clear(list.get()), -1);
    EXPECT_EQ(QELMSAttrList_Append(list.get(), nullptr), 0);
    int count = -1;
    QELMSAttrList_Count(list.get(), &count);
    EXPECT_EQ(count, 0);

    for (int i = 1; i <= 3; ++i)
    {
        ScopedValue item(kClass);
        QELMSObject_SetInt(item.get(), kKey, i);
        ASSERT_EQ(QELMSAttrList_Append(list.get(), item.get()), 0);
        EXPECT_EQ(item.v.type, kQELMSTypeNull);
    }
    QELMSAttrList_Count(list.get(), &count);
    EXPECT_EQ(count, 3);

    ScopedValue item;
    // With three items the valid positions are 1 to 3, so 0 and 4 are the nearest wrong ones on
    // either side.
    EXPECT_EQ(QELMSAttrList_GetNth(list.get(), 0, item.get()), -1);
    EXPECT_EQ(QELMSAttrList_GetNth(list.get(), 4, item.get()), -1);
    ASSERT_EQ(QELMSAttrList_GetNth(list.get(), 1, item.get()), 0);
    std::int32_t first = 0;
    QELMSObject_GetInt(item.get(), kKey, &first);
    // Position 1 is the item appended first: lists keep their order of insertion, unlike the keys
    // of an object.
    EXPECT_EQ(first, 1);

    ScopedValue copy;
    ASSERT_EQ(QELMSAttrList_Copy(list.get(), copy.get()), 0);
    EXPECT_TRUE(qelmstest::Equal(list.v, copy.v));

    ScopedValue notList(kClass);
    EXPECT_EQ(QELMSAttrList_Append(notList.get(), item.get()), -19);
    EXPECT_EQ(QELMSAttrList_GetNth(notList.get(), 1, item.get()), -19);
    EXPECT_EQ(QELMSAttrList_Clear(notList.get()), -19);

    EXPECT_EQ(QELMSAttrList_Clear(list.get()), 0);
    EXPECT_EQ(list.v.type, kQELMSTypeNull);
}

TEST(QELMSAttrList, CopyOfAnUncopyableItemRollsBack)
{
    ScopedValue list;
    QELMSAttrList_New(list.get());
    ScopedValue good(kClass);
    QELMSAttrList_Append(list.get(), good.get());
    ScopedValue classless;
    QELMSObject_SetInt(classless.get(), kKey, 1);
    QELMSAttrList_Append(list.get(), classless.get());

    ScopedValue copy;
    // A list copied directly returns the item's code instead of throwing, and the good item
    // already copied must not remain in the target.
    EXPECT_EQ(QELMSAttrList_Copy(list.get(), copy.get()), -15);
    EXPECT_EQ(copy.v.type, kQELMSTypeNull);
}

TEST(QELMSMessage, InitAddsNullAddressesOnlyWhereMissing)
{
    ScopedValue message(kClass);
    // Set before Init, which must keep 42 and add just the missing destination.
    QELMSMessage_SetSourceAddress(message.get(), 42);
    ASSERT_EQ(QELMSMessage_Init(message.get(), QELMSFourCC("BCtr"), QELMSFourCC("CreS")), 0);
    QELMSType messageClass = 0;
    QELMSType identifier = 0;
    QELMSAddress source = 0;
    // Preset to 99 so that the 0 below must have come from the message.
    QELMSAddress destination = 99;
    EXPECT_EQ(QELMSMessage_GetClass(message.get(), &messageClass), 0);
    EXPECT_EQ(QELMSMessage_GetIdentifier(message.get(), &identifier), 0);
    EXPECT_EQ(QELMSMessage_GetSourceAddress(message.get(), &source), 0);
    EXPECT_EQ(QELMSMessage_GetDestinationAddress(message.get(), &destination), 0);
    EXPECT_EQ(messageClass, QELMSFourCC("BCtr"));
    EXPECT_EQ(identifier, QELMSFourCC("CreS"));
    EXPECT_EQ(source, 42u);
    EXPECT_EQ(destination, 0u);
    EXPECT_EQ(QELMSMessage_GetClass(message.get(), nullptr), -1);

    // A 4-byte int and an 8-byte long both give -19, so a wrong type is reported whatever the
    // size, and integers do not pass as addresses.
    QELMSObject_SetInt(message.get(), kQELMSKeyDestination, 1);
    EXPECT_EQ(QELMSMessage_GetDestinationAddress(message.get(), &destination), -19);
    QELMSObject_SetLong(message.get(), kQELMSKeyDestination, 1);
    EXPECT_EQ(QELMSMessage_GetDestinationAddress(message.get(), &destination), -19);
}

TEST(QELMSMessage, FormatIntoAttributeCutsLongTexts)
{
    ScopedValue object(kClass);
    ASSERT_EQ(FormatIntoAttribute(object.get(), kKey, "%s %d.%d", "Qelvyne", 3, 7), 0);
    char text[32];
    int length = sizeof(text);
    QELMSObject_GetString(object.get(), kKey, text, &length);
    EXPECT_STREQ(text, "Qelvyne 3.7");

    const std::string longText(3000, 'x');
    ASSERT_EQ(FormatIntoAttribute(object.get(), kKey, "%s", longText.c_str()), 0);
    int size = 0;
    QELMSObject_GetStringLength(object.get(), kKey, &size);
    // The 3000 characters are cut to 1024 bytes including the terminator, which leaves 1023, and
    // the call still returns 0.
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(FormatIntoAttribute(nullptr, kKey, "x"), -1);
}
