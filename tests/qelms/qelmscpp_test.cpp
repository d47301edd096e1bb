/*
 * Exercises the C++ wrappers around QELMSValue: what they throw, what they copy and who owns a
 * value after a call. Set, Append and a successful QELMS_SendMessage take the value out of the
 * wrapper passed in and leave that wrapper null, while Get, GetNth, copy construction and
 * assignment leave their source intact. The order of steps therefore matters: a wrapper is
 * inspected or copied before it is handed over. Failures are collected through Thrown(), so that a
 * test can compare the code and the function name.
 */
#include "qelms/qelmscpp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "qelms/qelmsstream.h"
#include "qelmstesthelpers.h"

namespace
{

constexpr QELMSType kClass = QELMSFourCC("TstD");

/// Runs `f` and returns the exception it throws (code -999 when none).
qel_base::Exception Thrown(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const qel_base::Exception& e)
    {
        // Returned by value, so the caller can still read code(), what() and function() after the
        // handler has ended.
        return e;
    }
    return qel_base::Exception("none", "", 0, -999);
}

/// An attribute whose value can be encoded directly.
struct ExposedAttribute : QELMS_Attribute
{
    using QELMS_Attribute::QELMS_Attribute;
    // Sizes the buffer with QELMSStream_ValueSize() and then expects the write to fill it exactly,
    // so a disagreement between the two functions fails the test too. The expectation does not
    // stop the call: the bytes are returned either way.
    std::vector<unsigned char> Encoded() const
    {
        std::vector<unsigned char> out(QELMSStream_ValueSize(&mValue));
        std::size_t remaining = out.size();
        EXPECT_EQ(QELMSStream_WriteValue(&mValue, out.data(), &remaining), out.size());
        return out;
    }
};

} // namespace

TEST(QELMSWrapper, FailuresThrowTheCodeWithTheOperationName)
{
    QELMS_Object object(kClass);
    // Besides its class the object holds only 'Qual', a float. Reads of 'Miss' therefore fail as
    // missing with -1, and reads of 'Qual' as an integer or a string fail as the wrong type with
    // -19.
    object.SetFloat(QELMSFourCC("Qual"), 1.0f);
    QELMS_List list;
    QELMS_Attribute attribute;
    QELMS_Object target;
    struct Row
    {
        std::function<void()> call;
        int code;
        const char* function;
    };
    // GetIntOrDefault() is expected to name GetInt() as the failing function: the default stands
    // in only for a missing key, so the type error of the underlying read comes through.
    const Row rows[] = {
        {[&] { object.GetInt(QELMSFourCC("Miss")); }, -1, "QELMS_Object::GetInt"},
        {[&] { object.GetIntOrDefault(QELMSFourCC("Qual"), 9); }, -19, "QELMS_Object::GetInt"},
        {[&] { object.GetString(QELMSFourCC("Qual")); }, -19, "QELMS_Object::GetString"},
        {[&] { object.Get(QELMSFourCC("Miss"), target); }, -1, "QELMS_Object::Get"},
        {[&] { object.SetString(QELMSFourCC("Text"), nullptr); }, -1, "QELMS_Object::SetString"},
        {[&] { list.GetNth(0, target); }, -1, "QELMS_List::GetNth"},
        {[&] { attribute.GetVectorSize(); }, -4, "QELMS_Attribute::GetVectorSize"},
        {[&] { QELMS_Attribute empty{std::vector<float>()}; }, -1, "QELMS_Attribute::QELMS_Attribute"},
        {[&] { QELMS_Attribute empty{std::vector<int>()}; }, -1, "QELMS_Attribute::QELMS_Attribute"},
        {[&] {
             // A count of 0 is refused with the same code as an empty std::vector.
             float* out = nullptr;
             QELMS_Attribute empty(0, out);
         },
         -1, "QELMS_Attribute::QELMS_Attribute"},
        {[&] {
             float* out = nullptr;
             // INT32_MAX / 4 + 1 is 536870912 elements. At 4 bytes each that makes 2147483648
             // bytes, one more than INT32_MAX, so this is the smallest count whose byte size no
             // longer fits a signed 32-bit length.
             QELMS_Attribute huge(std::size_t(INT32_MAX) / 4 + 1, out);
         },
         -3, "QELMS_Attribute::QELMS_Attribute"},
    };
    for (const Row& row : rows)
    {
        // The rows share object, list, attribute and target, so a row added here must not leave
        // them changed for the rows after it.
        const qel_base::Exception e = Thrown(row.call);
        EXPECT_EQ(e.code(), row.code) << row.function;
        EXPECT_STREQ(e.function(), row.function);
        if (row.code == -1)
        {
            EXPECT_STREQ(e.what(), "Invalid parameter.");
            EXPECT_TRUE(e.codevalid());
        }
    }
}

TEST(QELMSWrapper, FloatVectorFilledInPlaceIsTheSameValue)
{
    const std::vector<float> values = {0.1f, -2.5f, 0.0f, 1e30f, 7.0f, -0.0f, 3.25f};
    const ExposedAttribute copied(values);
    float* out = nullptr;
    // The constructor takes `out` by reference and points it at the element storage of the
    // attribute, which the caller then fills with exactly values.size() floats.
    ExposedAttribute filled(values.size(), out);
    ASSERT_NE(out, nullptr);
    // This advances `out` itself, so afterwards it points one past the last element and no longer
    // leads to the start.
    for (float v : values)
        *out++ = v;
    EXPECT_EQ(filled.GetValueType(), kQELMSTypeFloat4Vector);
    EXPECT_EQ(filled.GetVectorSize(), int(values.size()));
    // Comparing encoded bytes is stricter than comparing floats: 0.0f == -0.0f is true, yet their
    // sign bits differ. The check has to come before Set() below, which empties `filled`.
    EXPECT_EQ(filled.Encoded(), copied.Encoded());

    QELMS_Object object(kClass);
    object.Set(QELMSFourCC("Pixs"), filled);
    EXPECT_EQ(object.GetFloatVector(QELMSFourCC("Pixs")), values);
}

TEST(QELMSWrapper, DefaultsApplyOnlyToMissingKeys)
{
    QELMS_Object object(kClass);
    // Nothing but the class is stored yet, so these calls have to return their second argument.
    EXPECT_EQ(object.GetIntOrDefault(QELMSFourCC("Qual"), 9), 9);
    EXPECT_EQ(object.GetLongOrDefault(QELMSFourCC("Qual"), -5), -5);
    EXPECT_FALSE(object.GetBoolOrDefault(QELMSFourCC("Qual"), false));
    EXPECT_EQ(object.GetFloatOrDefault(QELMSFourCC("Qual"), 0.5f), 0.5f);
    EXPECT_EQ(object.GetStringOrDefault(QELMSFourCC("Name"), "none"), "none");
    // The default is passed as narrow text and comes back as UCS-2.
    EXPECT_EQ(object.GetUCS2StringOrDefault(QELMSFourCC("IFNa"), "object.qel"), u"object.qel");

    object.SetInt(QELMSFourCC("Qual"), 3);
    object.SetBool(QELMSFourCC("Flag"), true);
    // 1LL << 40 is 1099511627776, which needs more than 32 bits. A value cut to its low 32 bits
    // would read back as 0.
    object.SetLong(QELMSFourCC("Long"), 1LL << 40);
    object.SetString(QELMSFourCC("Name"), "scene");
    object.SetUCS2String(QELMSFourCC("IFNa"), u"sc\u00e9ne.qel");
    // The stored values differ from the defaults passed with them, so a getter that wrongly fell
    // back to its default would be noticed.
    EXPECT_EQ(object.GetIntOrDefault(QELMSFourCC("Qual"), 9), 3);
    EXPECT_EQ(object.GetFloatOrDefault(QELMSFourCC("Qual"), 0.5f), 3.0f); // an 'INT4' reads as a float
    EXPECT_TRUE(object.GetBoolOrDefault(QELMSFourCC("Flag"), false));
    EXPECT_EQ(object.GetLongOrDefault(QELMSFourCC("Long"), 0), 1LL << 40);
    EXPECT_EQ(object.GetStringOrDefault(QELMSFourCC("Name"), "none"), "scene");
    EXPECT_EQ(object.GetUCS2StringOrDefault(QELMSFourCC("IFNa"), "x"), u"sc\u00e9ne.qel");
    EXPECT_EQ(object.GetType(kQELMSKeyObjectClass), kClass);
    EXPECT_TRUE(object.HasKey(QELMSFourCC("Name")));
    EXPECT_FALSE(object.HasKey(QELMSFourCC("Miss")));
}

TEST(QELMSWrapper, SetMovesAndGetCopies)
{
    QELMS_Object object(kClass);
    QELMS_Attribute vector(std::vector<int>{3, 1, 4});
    object.Set(QELMSFourCC("PSLi"), vector);
    EXPECT_EQ(vector.GetValueType(), kQELMSTypeNull);
    EXPECT_EQ(object.GetIntVector(QELMSFourCC("PSLi")), (std::vector<int>{3, 1, 4}));
    object.Set(QELMSFourCC("PSLi"), vector); // the now empty wrapper stores a 'NULL'
    QELMS_Attribute back;
    object.Get(QELMSFourCC("PSLi"), back);
    EXPECT_EQ(back.GetValueType(), kQELMSTypeNull);

    object.SetIntVector(QELMSFourCC("Ints"), {7});
    EXPECT_EQ(object.GetIntVector(QELMSFourCC("Ints")), std::vector<int>{7});
    QELMS_Attribute floats(std::vector<float>{0.25f, 2.0f});
    EXPECT_EQ(floats.GetVectorSize(), 2);
    object.Set(QELMSFourCC("Flts"), floats);
    EXPECT_EQ(object.GetFloatVector(QELMSFourCC("Flts")), (std::vector<float>{0.25f, 2.0f}));
    // Vector elements are not converted: floats read as integers fail with -19, although a single
    // 'INT4' does read as a float.
    EXPECT_EQ(Thrown([&] { object.GetIntVector(QELMSFourCC("Flts")); }).code(), -19);
    // A missing key and an attribute that is no vector fail with the codes
    // of the look-up and of the vector size.
    object.SetInt(QELMSFourCC("One_"), 1);
    EXPECT_EQ(Thrown([&] { object.GetFloatVector(QELMSFourCC("Miss")); }).code(), -1);
    EXPECT_EQ(Thrown([&] { object.GetFloatVector(QELMSFourCC("One_")); }).code(), -4);
    EXPECT_EQ(Thrown([&] { object.GetIntVector(QELMSFourCC("One_")); }).code(), -4);
    EXPECT_EQ(object.GetFloatVector(QELMSFourCC("Flts")), (std::vector<float>{0.25f, 2.0f})) << "read, not moved";
    // Read in place, the elements are the same and a read fails as a copy's.
    const QELMS_Object::FloatSpan span = object.GetFloatVectorInPlace(QELMSFourCC("Flts"));
    EXPECT_EQ(std::vector<float>(span.data, span.data + span.size), (std::vector<float>{0.25f, 2.0f}));
    const std::pair<QELMSType, int> failures[] = {
        {QELMSFourCC("Miss"), -1}, {QELMSFourCC("One_"), -4}, {QELMSFourCC("Ints"), -19}};
    for (const auto& bad : failures)
        EXPECT_EQ(Thrown([&] { object.GetFloatVectorInPlace(bad.first); }).code(), bad.second) << bad.first;

    QELMS_Attribute wide(qel_base::UCS2String(u""));
    EXPECT_EQ(wide.GetUCS2String(), u"");
    int size = 0;
    char buffer[2];
    // `size` goes in as the capacity of the buffer and comes back as the bytes used. An empty
    // UCS-2 string still takes 2 bytes for its terminating zero unit, so this buffer is just large
    // enough.
    size = sizeof(buffer);
    wide.Get(kQELMSTypeUCS2String, buffer, size);
    EXPECT_EQ(size, 2);

    QELMS_Object inner(QELMSFourCC("InnD"));
    inner.SetInt(QELMSFourCC("Deep"), 1);
    object.Set(QELMSFourCC("Innr"), inner);
    EXPECT_EQ(inner.GetValueType(), kQELMSTypeNull);
    QELMS_Object innerCopy;
    object.Get(QELMSFourCC("Innr"), innerCopy);
    // Changing the copy to 2 must not reach the object stored under 'Innr': the second Get() still
    // finds 1.
    innerCopy.SetInt(QELMSFourCC("Deep"), 2);
    QELMS_Object again;
    object.Get(QELMSFourCC("Innr"), again);
    EXPECT_EQ(again.GetInt(QELMSFourCC("Deep")), 1);
}

TEST(QELMSWrapper, CopiesAreIndependent)
{
    QELMS_Object original(kClass);
    original.SetInt(QELMSFourCC("Widt"), 320);
    QELMS_Object assigned;
    assigned = original;
    QELMS_Object constructed(original);
    // Both copies were taken while 'Widt' was 320 and 'Heig' was absent. From here the objects
    // diverge, and a change that showed up in another one would mean that they share storage.
    assigned.SetInt(QELMSFourCC("Widt"), 640);
    original.SetInt(QELMSFourCC("Heig"), 240);
    EXPECT_EQ(original.GetInt(QELMSFourCC("Widt")), 320);
    EXPECT_EQ(constructed.GetInt(QELMSFourCC("Widt")), 320);
    EXPECT_FALSE(assigned.HasKey(QELMSFourCC("Heig")));
    EXPECT_FALSE(constructed.HasKey(QELMSFourCC("Heig")));

    QELMS_Object empty;
    QELMS_Object copyOfEmpty(empty);
    EXPECT_EQ(copyOfEmpty.GetValueType(), kQELMSTypeNull);
    // Assigning an empty object has to drop the old entries. HasKey() on the resulting null value
    // answers false rather than throwing.
    assigned = empty;
    EXPECT_FALSE(assigned.HasKey(QELMSFourCC("Widt")));

    // CopyOut() gives the caller a raw value of its own. The message constructor takes it and
    // resets `raw` to null, so the value has one owner and nothing is left to release here.
    QELMSValue raw = original.CopyOut();
    QELMS_Message message(raw); // takes the copy over
    EXPECT_EQ(raw.type, kQELMSTypeNull);
    EXPECT_EQ(message.GetInt(QELMSFourCC("Heig")), 240);
}

TEST(QELMSWrapper, ListAppendMovesAndGetNthCopies)
{
    QELMS_List list;
    QELMS_Object item(kClass);
    item.SetInt(QELMSFourCC("Numb"), 1);
    list.Append(item);
    EXPECT_EQ(item.GetValueType(), kQELMSTypeNull);
    QELMS_Attribute attribute(std::vector<int>{5});
    list.Append(attribute);
    EXPECT_EQ(list.GetListSize(), 2);

    QELMS_Object first;
    // Positions count from 1: with two entries, 1 and 2 are valid, and 3 throws -1 just as 0 does.
    list.GetNth(1, first);
    EXPECT_EQ(first.GetInt(QELMSFourCC("Numb")), 1);
    QELMS_Attribute second;
    list.GetNth(2, second);
    EXPECT_EQ(second.GetIntVector(), std::vector<int>{5});
    EXPECT_EQ(list.GetListSize(), 2);
    EXPECT_EQ(Thrown([&] { list.GetNth(3, second); }).code(), -1);

    // Made before holder.Set() empties `list`. Its size of 2 at the end shows that the move did
    // not affect it.
    QELMS_List copy(list);
    QELMS_Object holder(kClass);
    holder.Set(QELMSFourCC("List"), list);
    EXPECT_EQ(Thrown([&] { list.GetListSize(); }).code(), -1); // moved out: no longer a list
    QELMS_List back;
    holder.Get(QELMSFourCC("List"), back);
    EXPECT_EQ(back.GetListSize(), 2);
    EXPECT_EQ(copy.GetListSize(), 2);
}

TEST(QELMSWrapper, MessagesCarryClassIdentifierAndAddresses)
{
    QELMS_Object options(kClass);
    options.SetInt(QELMSFourCC("Widt"), 320);
    // The entries of `options` are carried into the message, and the two codes become its class
    // and identifier.
    QELMS_Message message(options, QELMSFourCC("SCtr"), QELMSFourCC("StaP"));
    EXPECT_EQ(message.GetClass(), QELMSFourCC("SCtr"));
    EXPECT_EQ(message.GetIdentifier(), QELMSFourCC("StaP"));
    EXPECT_EQ(message.GetInt(QELMSFourCC("Widt")), 320);
    EXPECT_EQ(message.GetSourceAddress(), 0u);
    message.SetSourceAddress(12);
    EXPECT_EQ(message.GetSourceAddress(), 12u);

    // With three codes, the first is the class of the object and the other two are the message
    // class and identifier.
    QELMS_Message fresh(QELMSFourCC("ResD"), QELMSFourCC("****"), QELMSFourCC("****"));
    EXPECT_EQ(fresh.GetType(kQELMSKeyObjectClass), QELMSFourCC("ResD"));
    QELMS_Message copied(fresh);
    copied = message;
    EXPECT_EQ(copied.GetIdentifier(), QELMSFourCC("StaP"));
}

TEST(QELMSWrapper, SendingConsumesTheMessage)
{
    QELMSContext* context = nullptr;
    QELMS_Open_Context(&context);
    QELMSAddress own = 0;
    QELMS_GetContextAddress(&own, context);
    int received = 0;
    // `received` is captured by reference, so the context that may call this handler is closed
    // before the locals of the test end.
    qelmstest::HandlerFn count = [&](QELMSValue*, QELMSValue*, int)
    {
        ++received;
        return 0;
    };
    qelmstest::Install(context, QELMSFourCC("BCtr"), QELMSFourCC("Info"), count);

    QELMS_Message message(kClass, QELMSFourCC("BCtr"), QELMSFourCC("Info"));
    // The context sends to its own address, so one thread can both post the message and process
    // it.
    message.SetDestinationAddress(own);
    message.SetSourceAddress(own);
    QELMS_SendMessage(message); // context-less: the source is already set
    EXPECT_EQ(message.GetValueType(), kQELMSTypeNull);
    EXPECT_EQ(QELMS_ProcessNextMessage(context, false, false), 1);
    EXPECT_EQ(received, 1);

    QELMS_Message lost(kClass, QELMSFourCC("BCtr"), QELMSFourCC("Info"));
    // No destination was set, so the send throws and ownership stays with the caller: `lost` is
    // still an object afterwards, not null as after a successful send.
    const qel_base::Exception e = Thrown([&] { QELMS_SendMessage(context, lost, nullptr, 1); });
    EXPECT_EQ(e.code(), 3); // null destination
    EXPECT_STREQ(e.function(), "QELMS_SendMessage");
    EXPECT_EQ(lost.GetValueType(), kQELMSTypeObject);
    EXPECT_FALSE(lost.HasKey(QELMSFourCC("MCLA")));
    QELMS_Close_Context(context);
}
