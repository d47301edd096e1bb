/*
 * Pins down the byte format of QELMS values and of the message buffer around them, and how the
 * decoder treats bad input. Encode and Decode wrap the stream calls and check that the whole
 * buffer is used, while PutU32 and PutCode build streams by hand so that expected bytes do not
 * come from the encoder under test. A value is a four-character type code, a 32-bit big-endian
 * length or count, and a body. The first tests compare exact bytes and round trips, the later ones
 * feed cut, oversized, deeply nested and random streams, and the last two cover the message
 * header. A refused value stream gives 0 and leaves the output a null value.
 */
#include "qelms/qelmsstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qelmstesthelpers.h"

using qelmstest::ScopedValue;
using Bytes = std::vector<unsigned char>;

namespace
{

// Allocates exactly what QELMSStream_ValueSize announces, so a disagreement between the size
// calculation and the writer shows up as a wrong return value or as bytes left over.
Bytes Encode(const QELMSValue& value)
{
    Bytes out(QELMSStream_ValueSize(&value));
    std::size_t remaining = out.size();
    EXPECT_EQ(QELMSStream_WriteValue(&value, out.data(), &remaining), out.size());
    EXPECT_EQ(remaining, 0u);
    return out;
}

/// Decodes a whole stream; true when it decoded and consumed every byte.
bool Decode(const Bytes& in, QELMSValue* out)
{
    std::size_t remaining = in.size();
    // A return of 0 means refused, so it has to be ruled out separately: for an empty input it
    // would equal in.size().
    const std::size_t used = QELMSStream_ReadValue(out, in.data(), &remaining);
    return used != 0 && used == in.size() && remaining == 0;
}

// Most significant byte first: 0x351 becomes 00 00 03 51. The cast keeps the low eight bits of
// each shifted value.
void PutU32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// The array parameter accepts just literals of four characters plus terminator, so a code of the
// wrong length does not compile. Written big-endian, the code appears in the stream in reading
// order.
void PutCode(Bytes& out, const char (&code)[5])
{
    PutU32(out, QELMSFourCC(code));
}

// QELMSAttr_New comes first because callers also pass records that were never initialised. The
// size is in bytes and includes the terminator for texts, so "abc" is passed with 4.
void Plain(QELMSValue* v, QELMSType type, const void* data, int size)
{
    QELMSAttr_New(v);
    QELMSAttr_Set(v, type, data, size);
}

} // namespace

TEST(QELMSStream, EncodesByteExactly)
{
    // One value and the bytes it has to produce; build fills a fresh null value.
    struct Row
    {
        const char* what;
        std::function<void(QELMSValue*)> build;
        Bytes expected;
    };
    auto codeBytes = [](const char(&c)[5])
    {
        Bytes b;
        PutCode(b, c);
        return b;
    };
    auto concat = [](std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The elements show both sign and byte order: -2 has to become FF FF FF FE, and 0x01020304 has
    // to become 01 02 03 04.
    const std::int32_t vin4[] = {1, -2, 0x01020304};
    const float half = 0.5f; // bits 0x3F000000
    const std::int64_t big = 0x0102030405060708LL;
    const qel_base::UCS2 wide[] = {u'A', 0x0102, 0};
    // The number after the type code depends on the kind: attributes for OBJE, items for LIST,
    // elements for VIN4, and body bytes for texts and scalars. The three VIN4 elements therefore
    // give 3, not 12, while the six bytes of wide lose their terminator and give 4. The object row
    // is 24 bytes: 8 for the header and 16 for its OCLA attribute, made of key, type, length and
    // class.
    const Row rows[] = {
        {"object with only a class", [](QELMSValue* v) { QELMSObject_New(v, QELMSFourCC("CtrD")); },
         concat(
             {codeBytes("OBJE"), {0, 0, 0, 1}, codeBytes("OCLA"), codeBytes("TYPE"), {0, 0, 0, 4}, codeBytes("CtrD")})},
        {"CSTR without its terminator", [](QELMSValue* v) { Plain(v, kQELMSTypeCString, "abc", 4); },
         concat({codeBytes("CSTR"), {0, 0, 0, 3, 'a', 'b', 'c'}})},
        {"empty U2ST", [](QELMSValue* v) { Plain(v, kQELMSTypeUCS2String, u"", 2); },
         concat({codeBytes("U2ST"), {0, 0, 0, 0}})},
        {"U2ST units big-endian", [&](QELMSValue* v) { Plain(v, kQELMSTypeUCS2String, wide, 6); },
         concat({codeBytes("U2ST"), {0, 0, 0, 4, 0, 'A', 1, 2}})},
        {"VIN4 counts elements", [&](QELMSValue* v) { Plain(v, kQELMSTypeInt4Vector, vin4, 12); },
         concat({codeBytes("VIN4"), {0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4}})},
        {"BOOL true",
         [](QELMSValue* v)
         {
             // The value is encoded after this local has gone, so the test relies on QELMSAttr_Set
             // copying the byte.
             const unsigned char t = 0xFF;
             Plain(v, kQELMSTypeBool, &t, 1);
         },
         concat({codeBytes("BOOL"), {0, 0, 0, 1, 0xFF}})},
        {"FLT4 bits", [&](QELMSValue* v) { Plain(v, kQELMSTypeFloat4, &half, 4); },
         concat({codeBytes("FLT4"), {0, 0, 0, 4, 0x3F, 0, 0, 0}})},
        {"INT8", [&](QELMSValue* v) { Plain(v, kQELMSTypeInt8, &big, 8); },
         concat({codeBytes("INT8"), {0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}})},
        {"NULL", [](QELMSValue* v) { QELMSAttr_New(v); }, concat({codeBytes("NULL"), {0, 0, 0, 0}})},
        {"empty list", [](QELMSValue* v) { QELMSAttrList_New(v); }, concat({codeBytes("LIST"), {0, 0, 0, 0}})},
    };
    for (const Row& row : rows)
    {
        ScopedValue value;
        row.build(value.get());
        EXPECT_EQ(QELMSStream_ValueSize(value.get()), row.expected.size()) << row.what;
        EXPECT_EQ(Encode(value.v), row.expected) << row.what;
    }
    EXPECT_EQ(QELMSStream_ValueSize(nullptr), 0u);
}

TEST(QELMSStream, AddressBodyIsMarkedAndInHostOrder)
{
    ScopedValue message(QELMSFourCC("MsgD"));
    const QELMSAddress address = 0x1122334455667788ULL;
    QELMSMessage_SetSourceAddress(message.get(), address);
    ScopedValue attribute;
    QELMSObject_Get(message.get(), attribute.get(), kQELMSKeySource);
    const Bytes out = Encode(attribute.v);
    // Eight bytes of header and a body of ten: the two marker bytes and the eight address bytes.
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 10), (Bytes{0, 0, 0, 10, 0x01, 0x08}));
    QELMSAddress back = 0;
    // The address is not byte-swapped in the stream, so a plain memcpy restores it.
    std::memcpy(&back, out.data() + 10, 8);
    EXPECT_EQ(back, address);

    // A body that is not marked 0x01 0x08 reads as address 0 and is consumed whole.
    Bytes odd;
    PutCode(odd, "ADDR");
    PutU32(odd, 10);
    odd.insert(odd.end(), {0x01, 0x07, 1, 2, 3, 4, 5, 6, 7, 8});
    ScopedValue decoded;
    ASSERT_TRUE(Decode(odd, decoded.get()));
    EXPECT_EQ(decoded.v.size, 8);
    // Starts at 1 so that the 0 checked below must come from the decoded data.
    QELMSAddress zero = 1;
    std::memcpy(&zero, decoded.v.data, 8);
    EXPECT_EQ(zero, 0u);
}

TEST(QELMSStream, EveryKindRoundTrips)
{
    ScopedValue object(QELMSFourCC("AllD"));
    QELMSObject_SetBool(object.get(), QELMSFourCC("Bool"), true);
    QELMSObject_SetInt(object.get(), QELMSFourCC("Int4"), -123456);
    QELMSObject_SetLong(object.get(), QELMSFourCC("Int8"), -(1LL << 50));
    QELMSObject_SetFloat(object.get(), QELMSFourCC("Flt4"), 3.25f);
    QELMSObject_SetType(object.get(), QELMSFourCC("Type"), QELMSFourCC("SCtr"));
    QELMSObject_SetString(object.get(), QELMSFourCC("Cstr"), "text with\ttab");
    QELMSObject_SetUCS2String(object.get(), QELMSFourCC("U2st"), u"wide \u00e9\u4e2d");
    QELMSMessage_SetSourceAddress(object.get(), 77);
    // Equal compares vectors with memcmp, so the sign of -0.0f has to survive, which a comparison
    // with == would not notice.
    const float floats[] = {1.5f, -0.0f, 1e30f};
    const std::int64_t longs[] = {1, -1};
    const QELMSType types[] = {QELMSFourCC("OBJE")};
    const unsigned char raw[] = {0, 1, 2, 255};
    struct Extra
    {
        QELMSType key;
        QELMSType type;
        const void* data;
        int size;
    };
    // ABCD is no type the format treats specially; its four bytes have to travel unchanged as a
    // raw body.
    const Extra extras[] = {
        {QELMSFourCC("Vfl4"), kQELMSTypeFloat4Vector, floats, 12},
        {QELMSFourCC("Vin8"), kQELMSTypeInt8Vector, longs, 16},
        {QELMSFourCC("Vtyp"), kQELMSTypeTypeVector, types, 4},
        {QELMSFourCC("Raw "), QELMSFourCC("ABCD"), raw, 4},
    };
    for (const Extra& e : extras)
    {
        QELMSValue v;
        Plain(&v, e.type, e.data, e.size);
        QELMSObject_Set(object.get(), &v, e.key);
    }
    QELMSValue null;
    QELMSAttr_New(&null);
    QELMSObject_Set(object.get(), &null, QELMSFourCC("Null"));

    // A list of an object, a list and a plain value, nested inside the object.
    QELMSValue list;
    QELMSAttrList_New(&list);
    ScopedValue inner(QELMSFourCC("InnD"));
    QELMSObject_SetInt(inner.get(), QELMSFourCC("Deep"), 1);
    QELMSAttrList_Append(&list, inner.get());
    QELMSValue sublist;
    QELMSAttrList_New(&sublist);
    QELMSAttrList_Append(&list, &sublist);
    QELMSValue text;
    // An empty text still has size 1 for its terminator, while its body in the stream is empty.
    Plain(&text, kQELMSTypeCString, "", 1);
    QELMSAttrList_Append(&list, &text);
    QELMSObject_Set(object.get(), &list, QELMSFourCC("List"));

    const Bytes stream = Encode(object.v);
    ScopedValue decoded;
    ASSERT_TRUE(Decode(stream, decoded.get()));
    // Equal looks attributes up by key. It has to, as decoding turns their order round.
    EXPECT_TRUE(qelmstest::Equal(object.v, decoded.v));
    // Just the sizes are compared: the decoded object holds its attributes in another order, so
    // the bytes may differ.
    EXPECT_EQ(Encode(decoded.v).size(), stream.size());
}

// Pixel blocks are vectors of thousands of values: every element of a long
// vector, whatever its place in the unrolled copy loops, is big-endian in the
// stream and comes back unchanged.
TEST(QELMSStream, LongVectorsAreBigEndianElementByElement)
{
    // 1027 is 4 * 256 + 3, so the groups of four leave three words for the one-by-one loop.
    std::vector<std::uint32_t> words(1027);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::uint32_t(0x01020304u * (i + 1) + i);
    // The multiplication gives neighbouring elements different bytes, so a swapped or skipped
    // element is noticed. Unsigned overflow simply wraps.
    std::vector<std::uint64_t> longs(37);
    for (std::size_t i = 0; i < longs.size(); ++i)
        longs[i] = 0x0102030405060708ULL * (i + 3) + i;
    struct Case
    {
        QELMSType type;
        const void* data;
        std::size_t count, width;
    };
    // Short counts as well: four words are swapped at a time and the rest
    // one by one.
    const Case cases[] = {{kQELMSTypeFloat4Vector, words.data(), words.size(), 4},
                          {kQELMSTypeFloat4Vector, words.data(), 1, 4},
                          {kQELMSTypeFloat4Vector, words.data() + 1, 3, 4},
                          {kQELMSTypeFloat4Vector, words.data() + 2, 4, 4},
                          {kQELMSTypeInt4Vector, words.data() + 3, 5, 4},
                          {kQELMSTypeInt8Vector, longs.data(), longs.size(), 8}};
    for (const Case& c : cases)
    {
        ScopedValue value;
        Plain(value.get(), c.type, c.data, int(c.count * c.width));
        const Bytes out = Encode(value.v);
        ASSERT_EQ(out.size(), 8 + c.count * c.width);
        const unsigned char* host = static_cast<const unsigned char*>(c.data);
        for (std::size_t i = 0; i < c.count; ++i)
        {
            // For four-byte elements just the first half of v is filled. On a little-endian host
            // that is the low half, so v then holds the element's value and the shifts below pick
            // its bytes from the top: 0x01020304 is expected as 1, 2, 3, 4, starting after the
            // 8-byte header.
            std::uint64_t v = 0;
            std::memcpy(&v, host + i * c.width, c.width);
            for (std::size_t b = 0; b < c.width; ++b)
                ASSERT_EQ(out[8 + i * c.width + b], (unsigned char)(v >> (8 * (c.width - 1 - b))))
                    << "element " << i << " byte " << b;
        }
        ScopedValue decoded;
        ASSERT_TRUE(Decode(out, decoded.get()));
        ASSERT_EQ(std::size_t(decoded.v.size), c.count * c.width);
        EXPECT_EQ(std::memcmp(decoded.v.data, c.data, c.count * c.width), 0);
    }
}

TEST(QELMSStream, DecodingReversesAttributeOrder)
{
    Bytes in;
    PutCode(in, "OBJE");
    PutU32(in, 3);
    // The keys are pointers here, which PutCode does not take, so their four characters are
    // inserted directly; the result is the same as QELMSFourCC written big-endian. Each attribute
    // has the value 1, as just the order matters.
    for (const char* key : {"A   ", "B   ", "C   "})
    {
        in.insert(in.end(), key, key + 4);
        PutCode(in, "INT4");
        PutU32(in, 4);
        PutU32(in, 1);
    }
    ScopedValue decoded;
    ASSERT_TRUE(Decode(in, decoded.get()));
    EXPECT_EQ(qelmstest::Keys(decoded.v),
              (std::vector<QELMSType>{QELMSFourCC("C   "), QELMSFourCC("B   "), QELMSFourCC("A   ")}));
}

// The stream leaves terminators out and the decoder adds them again: a length of 3 gives size 4
// for CSTR, and 0 gives size 2 for U2ST. The vector is the counterexample, its 12 bytes stay 12.
TEST(QELMSStream, TextsGetTheirTerminatorBack)
{
    ScopedValue text;
    Plain(text.get(), kQELMSTypeCString, "abc", 4);
    ScopedValue decoded;
    ASSERT_TRUE(Decode(Encode(text.v), decoded.get()));
    ASSERT_EQ(decoded.v.size, 4);
    EXPECT_STREQ(static_cast<const char*>(decoded.v.data), "abc");

    ScopedValue wide;
    Plain(wide.get(), kQELMSTypeUCS2String, u"", 2);
    ScopedValue wideDecoded;
    ASSERT_TRUE(Decode(Encode(wide.v), wideDecoded.get()));
    EXPECT_EQ(wideDecoded.v.size, 2);

    const std::int32_t three[] = {1, 2, 3};
    ScopedValue vector;
    Plain(vector.get(), kQELMSTypeInt4Vector, three, 12);
    ScopedValue vectorDecoded;
    ASSERT_TRUE(Decode(Encode(vector.v), vectorDecoded.get()));
    EXPECT_EQ(vectorDecoded.v.size, 12);
}

// The object mixes texts, an address and a nested list so that the cuts fall into headers, keys
// and bodies of different kinds. A cut between two attributes must fail too, because the count in
// the header promises more.
TEST(QELMSStream, EveryTruncationIsRefused)
{
    ScopedValue object(QELMSFourCC("CutD"));
    QELMSObject_SetString(object.get(), QELMSFourCC("Text"), "truncate me");
    QELMSObject_SetUCS2String(object.get(), QELMSFourCC("Wide"), u"wide");
    QELMSMessage_SetDestinationAddress(object.get(), 5);
    QELMSValue list;
    QELMSAttrList_New(&list);
    ScopedValue item(QELMSFourCC("ItmD"));
    QELMSAttrList_Append(&list, item.get());
    QELMSObject_Set(object.get(), &list, QELMSFourCC("List"));
    const Bytes full = Encode(object.v);

    for (std::size_t n = 0; n < full.size(); ++n)
    {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        std::size_t remaining = cut.size();
        ScopedValue out;
        EXPECT_EQ(QELMSStream_ReadValue(out.get(), cut.data(), &remaining), 0u) << n;
        // A refusal must not consume anything, even if several attributes were already read, and
        // the partly built object must not reach the caller.
        EXPECT_EQ(remaining, cut.size()) << n;
        EXPECT_EQ(out.v.type, kQELMSTypeNull) << n;
    }
}

TEST(QELMSStream, HostileCountsAndLengthsAreRefused)
{
    struct Row
    {
        const char* what;
        Bytes stream;
    };
    // Writes the length as given, whatever the size of the body, so that the two can contradict
    // each other.
    auto value = [](const char(&type)[5], std::uint32_t length, Bytes body = {})
    {
        Bytes b;
        PutCode(b, type);
        PutU32(b, length);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    // Several numbers are picked for 32-bit overflow. 0xFFFFFFFF plus one terminator byte wraps to
    // 0, as does 0xFFFFFFFE plus a two-byte terminator, and 0x40000000 elements of 8 bytes make
    // 2^33, whose low 32 bits are 0. A size check done after such a sum or product would pass. The
    // INT4 row has all of its seven bytes, so there the length alone is wrong.
    const Row rows[] = {
        {"object count beyond the bytes", value("OBJE", 0x7FFFFFFF)},
        {"list count beyond the bytes", value("LIST", 0xFFFFFFFF, Bytes(64, 0))},
        {"text length that would wrap", value("CSTR", 0xFFFFFFFF, {'a'})},
        {"text longer than the stream", value("CSTR", 5, {'a', 'b'})},
        {"odd UCS-2 length", value("U2ST", 3, {0, 'a', 0})},
        {"UCS-2 length that would wrap", value("U2ST", 0xFFFFFFFE, {0, 'a'})},
        {"vector count beyond the bytes", value("VIN8", 0x40000000, Bytes(16, 0))},
        {"address longer than the stream", value("ADDR", 200, {1, 8})},
        {"INT4 with a wrong length", value("INT4", 7, Bytes(7, 0))},
        {"BOOL with a wrong length", value("BOOL", 0, {})},
        {"raw bytes beyond the stream", value("ABCD", 9, {1, 2, 3})},
        {"header only half there", {'O', 'B', 'J', 'E', 0, 0}},
    };
    for (const Row& row : rows)
    {
        std::size_t remaining = row.stream.size();
        ScopedValue out;
        EXPECT_EQ(QELMSStream_ReadValue(out.get(), row.stream.data(), &remaining), 0u) << row.what;
        EXPECT_EQ(out.v.type, kQELMSTypeNull) << row.what;
    }
}

TEST(QELMSStream, NestingIsBounded)
{
    // Builds depth lists of one item each, one inside the other, with a NULL in the innermost.
    // Each level costs 8 bytes.
    auto nested = [](int depth)
    {
        Bytes b;
        for (int i = 0; i < depth; ++i)
        {
            PutCode(b, "LIST");
            PutU32(b, 1);
        }
        PutCode(b, "NULL");
        PutU32(b, 0);
        return b;
    };
    ScopedValue ok;
    // The limit itself is still accepted and one list more is refused, which fixes the boundary
    // from both sides.
    EXPECT_TRUE(Decode(nested(kQELMSMaxNesting), ok.get()));
    ScopedValue tooDeep;
    EXPECT_FALSE(Decode(nested(kQELMSMaxNesting + 1), tooDeep.get()));
    ScopedValue far;
    // A short stream of about 800 KB can demand 100000 levels; a decoder that recursed without a
    // limit could run out of stack here.
    EXPECT_FALSE(Decode(nested(100000), far.get()));
}

TEST(QELMSStream, LockNeverComesOutOfAStream)
{
    // With the number 0 the stream also reads as an object without attributes, and an object is
    // what the LOCK code has to turn into.
    Bytes in;
    PutCode(in, "LOCK");
    PutU32(in, 0);
    ScopedValue decoded;
    ASSERT_TRUE(Decode(in, decoded.get()));
    EXPECT_EQ(decoded.v.type, kQELMSTypeObject);
}

TEST(QELMSStream, GarbageNeverCrashesTheDecoder)
{
    // Streams of valid headers followed by random bytes, so that the decoder
    // gets past the type code into every kind of body.
    const char* types[] = {"OBJE", "LIST", "ADDR", "BOOL", "INT4", "INT8", "CSTR", "U2ST", "VFL4", "VIN8", "NULL"};
    // The fixed seed makes a failing round repeatable, as the standard defines the sequence of
    // mt19937.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round)
    {
        Bytes in;
        const char* type = types[random() % (sizeof(types) / sizeof(types[0]))];
        in.insert(in.end(), type, type + 4);
        // Between 0 and 63 bytes follow the type code. About three in four are below 8, which
        // makes small, plausible counts and lengths likelier than evenly spread bytes would.
        const std::size_t length = random() % 64;
        for (std::size_t i = 0; i < length; ++i)
            in.push_back(static_cast<unsigned char>(random() % 4 == 0 ? random() : random() % 8));
        std::size_t remaining = in.size();
        ScopedValue out;
        const std::size_t used = QELMSStream_ReadValue(out.get(), in.data(), &remaining);
        EXPECT_LE(used, in.size());
        // Holds for both outcomes: a refusal uses 0 and leaves everything, a success may leave
        // trailing bytes unread.
        EXPECT_EQ(used + remaining, in.size());
    }
}

TEST(QELMSMessageBuffer, LayoutAndSizes)
{
    // A message whose stream is 100 bytes and a result whose stream is 40.
    ScopedValue message(QELMSFourCC("MsgD"));
    // The object header and class attribute take 24 bytes. The text attribute adds 12 bytes of
    // key, type and length plus its characters: 24 + 12 + 64 = 100 here, and 24 + 12 + 4 = 40 for
    // the result.
    QELMSObject_SetString(message.get(), QELMSFourCC("Text"), std::string(64, 'm').c_str());
    ScopedValue result(QELMSFourCC("ResD"));
    QELMSObject_SetString(result.get(), QELMSFourCC("Text"), "rrrr");
    ASSERT_EQ(QELMSStream_ValueSize(message.get()), 100u);
    ASSERT_EQ(QELMSStream_ValueSize(result.get()), 40u);

    unsigned char* raw = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(QELMSStream_EncodeMessage(message.get(), result.get(), 2, &raw, &length), 0);
    // The encoder allocates the buffer and the caller releases it with free, so the bytes are
    // copied out first.
    const Bytes buffer(raw, raw + length);
    std::free(raw);
    // 28 bytes of header, 100 of message, 4 for the length of the result and 40 of result.
    ASSERT_EQ(length, 172u);
    Bytes header(buffer.begin(), buffer.begin() + 28);
    Bytes expected = {'Q', 'E', 'L', 'V', 'Y', 'N', 'M', 'S'};
    // After the 8-byte signature come version, total size, mode, number of streams and message
    // length, four bytes each.
    for (std::uint32_t field : {0x351u, 172u, 2u, 2u, 100u})
        PutU32(expected, field);
    EXPECT_EQ(header, expected);
    EXPECT_EQ(Bytes(buffer.begin() + 128, buffer.begin() + 132), (Bytes{0, 0, 0, 40}));

    ScopedValue decodedMessage;
    ScopedValue decodedResult;
    int mode = 0;
    int count = 0;
    ASSERT_EQ(QELMSStream_DecodeMessage(buffer.data(), buffer.size(), decodedMessage.get(), decodedResult.get(), &mode,
                                        &count),
              0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(qelmstest::Equal(message.v, decodedMessage.v));
    EXPECT_TRUE(qelmstest::Equal(result.v, decodedResult.v));

    ASSERT_EQ(QELMSStream_EncodeMessage(message.get(), nullptr, 1, &raw, &length), 0);
    std::free(raw);
    // Without a result its length field is left out as well: 28 + 100.
    EXPECT_EQ(length, 128u);
}

TEST(QELMSMessageBuffer, DamagedBuffersAreDiscarded)
{
    ScopedValue message(QELMSFourCC("MsgD"));
    unsigned char* raw = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(QELMSStream_EncodeMessage(message.get(), nullptr, 1, &raw, &length), 0);
    // The message has just its class, so the buffer is 28 + 24 = 52 bytes. The total size in bytes
    // 12 to 15 thus fits in byte 15, which the rows can change without a carry.
    const Bytes good(raw, raw + length);
    std::free(raw);

    struct Row
    {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    // Each row breaks one rule of a good buffer. Byte 23 is the low byte of the stream count, so
    // setting it to 2 promises a result that is not there. The last row lowers the total from 52
    // to 49 together with the buffer, so that check passes and the cut has to be found from the
    // message length.
    const Row rows[] = {
        {"total size one byte off", [](Bytes& b) { b[15] += 1; }},
        {"one byte more than the total", [](Bytes& b) { b.push_back(0); }},
        {"signature", [](Bytes& b) { b[0] = 'X'; }},
        {"version of a file record",
         [](Bytes& b)
         {
             b[10] = 0x03;
             b[11] = 0x70;
         }},
        {"shorter than the header", [](Bytes& b) { b.resize(20); }},
        {"16 bytes", [](Bytes& b) { b.resize(16); }},
        {"result announced but missing", [](Bytes& b) { b[23] = 2; }},
        {"message stream cut",
         [](Bytes& b)
         {
             b.resize(b.size() - 3);
             b[15] -= 3;
         }},
    };
    for (const Row& row : rows)
    {
        Bytes damaged = good;
        row.damage(damaged);
        ScopedValue m;
        ScopedValue r;
        int mode = 0;
        int count = 0;
        EXPECT_NE(QELMSStream_DecodeMessage(damaged.data(), damaged.size(), m.get(), r.get(), &mode, &count), 0)
            << row.what;
        // Both outputs stay null even where the message part alone could be decoded, as in the row
        // with the missing result.
        EXPECT_EQ(m.v.type, kQELMSTypeNull) << row.what;
        EXPECT_EQ(r.v.type, kQELMSTypeNull) << row.what;
    }
}
