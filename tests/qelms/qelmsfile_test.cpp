/*
 * Pins down the records that QELMS_Object::Write() makes and Read() accepts: a 20-byte header
 * followed by a value stream, which may instead be packed with zlib behind 4 more bytes. Record()
 * and ReadCode() cover the two directions in memory, CompressedRecord() repacks a raw record, and
 * one test goes through a real file. The damage test changes good records at fixed byte offsets,
 * so a change to the layout has to be carried into those offsets too.
 */
#include "qelms/qelmscpp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "qelms/qelmsstream.h"
#include "support/test_support.h"

using Bytes = std::vector<unsigned char>;

namespace
{

/// A sink that keeps what it is given.
class MemorySink : public QELMS_Object::OutputStream
{
public:
    // Appends, so a record that arrives in several writes still ends up as one run of bytes.
    bool write(const void* bytes, std::size_t count) override
    {
        data.insert(data.end(), static_cast<const unsigned char*>(bytes),
                    static_cast<const unsigned char*>(bytes) + count);
        return true;
    }
    Bytes data;
};

Bytes Record(QELMS_Object& object)
{
    MemorySink sink;
    object.Write(sink);
    return sink.data;
}

/// Reads one record from the bytes; the code thrown, or 0.
int ReadCode(const Bytes& bytes, QELMS_Object& into)
{
    qel_base::IMemStream memory(bytes.data(), bytes.size());
    QELMS_Object::InputStreamT<qel_base::IMemStream> input(memory);
    try
    {
        into.Read(input);
    }
    catch (const qel_base::Exception& e)
    {
        // Only qel_base::Exception is turned into a code; an exception of another type passes
        // through and fails the test.
        return e.code();
    }
    return 0;
}

// Stores the highest byte first: 0x351 becomes 00 00 03 51. The four bytes must already exist,
// because the index is not checked and the vector does not grow.
void PutU32(Bytes& out, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

/// The 'GZIP' record of an object's value stream.
Bytes CompressedRecord(QELMS_Object& object)
{
    const Bytes raw = Record(object);
    const Bytes stream(raw.begin() + 20, raw.end());
    // compress() reads packedSize as the capacity and overwrites it with the length produced,
    // which is why the buffer is shrunk afterwards.
    uLongf packedSize = compressBound(stream.size());
    Bytes packed(packedSize);
    EXPECT_EQ(compress(packed.data(), &packedSize, stream.data(), stream.size()), Z_OK);
    packed.resize(packedSize);
    Bytes record(24 + packed.size());
    std::copy(raw.begin(), raw.begin() + 12, record.begin());
    // The size at offset 12 counts the packed bytes alone, without the 4 bytes at offset 20 that
    // hold the inflated size.
    PutU32(record, 12, static_cast<std::uint32_t>(packed.size()));
    PutU32(record, 16, QELMSFourCC("GZIP"));
    PutU32(record, 20, static_cast<std::uint32_t>(stream.size()));
    std::copy(packed.begin(), packed.end(), record.begin() + 24);
    return record;
}

} // namespace

TEST(QELMSFile, RecordLayout)
{
    QELMS_Object object(QELMSFourCC("PixD"));
    const Bytes record = Record(object);
    // 20 bytes of header and a 24-byte value stream for an object that holds only its class. The
    // 24 appears again as the body size at offset 12.
    ASSERT_EQ(record.size(), 44u);
    const Bytes header(record.begin(), record.begin() + 20);
    EXPECT_EQ(header, (Bytes{'Q', 'E', 'L', 'V', 'Y', 'N', 'M', 'S', 0, 0, 3, 0x70, 0, 0, 0, 24, 'R', 'A', 'W', 'S'}));

    QELMS_Object back;
    ASSERT_EQ(ReadCode(record, back), 0);
    EXPECT_EQ(back.GetType(kQELMSKeyObjectClass), QELMSFourCC("PixD"));
}

// Records are made in a buffer the thread keeps: each one holds exactly its
// own bytes, whatever larger record came before it on the thread, and a
// record too large to keep is made apart.
TEST(QELMSFile, EachRecordHoldsOnlyItsOwnBytes)
{
    const auto make = [](std::size_t textSize)
    {
        QELMS_Object object(QELMSFourCC("PixD"));
        object.SetInt(QELMSFourCC("PiId"), int(textSize));
        // The fill letter depends on the size: 5 gives 'f', 70000 gives 'i' and 3 gives 'd'. Bytes
        // left over from another record would therefore show up as wrong letters.
        object.SetString(QELMSFourCC("Text"), std::string(textSize, char('a' + textSize % 26)).c_str());
        return object;
    };
    // Small records follow large ones, which is where the tail of an earlier record could leak
    // into a reused buffer.
    const std::size_t sizes[] = {5, 70000, 3, 2000000, 10, 70000};
    std::vector<Bytes> alone;
    for (std::size_t size : sizes)
    {
        // Made on a thread of its own, with no buffer from before.
        std::thread(
            [&]
            {
                // The thread is joined within the same pass, so push_back() needs no lock and
                // `alone` keeps the order of `sizes`.
                QELMS_Object object = make(size);
                alone.push_back(Record(object));
            })
            .join();
    }
    for (std::size_t i = 0; i < std::size(sizes); ++i)
    {
        QELMS_Object object = make(sizes[i]);
        EXPECT_EQ(Record(object), alone[i]) << "record " << i;
        // For 5 characters this is 77: the 44 bytes of a bare object as in RecordLayout, 28 fixed
        // bytes for the two added entries, and the text.
        EXPECT_EQ(alone[i].size(), 72 + sizes[i]) << "record " << i; // header, class, number, text
    }
}

TEST(QELMSFile, RecordsFollowOneAnotherInAFile)
{
    qeltest::TempDir dir;
    const std::string name = dir.file("state.bin");
    {
        // The block ends the life of `output` and then of `file` before the same name is opened
        // for reading.
        qel_base::OStream file(22);
        ASSERT_TRUE(file.Open(qel_base::ConvertASCIIToUCS2(name)));
        QELMS_Object::OutputStreamT<qel_base::OStream> output(file);
        for (int id = 1; id <= 2; ++id)
        {
            QELMS_Object pixels(QELMSFourCC("PixD"));
            pixels.SetInt(QELMSFourCC("PiId"), id);
            pixels.SetString(QELMSFourCC("Text"), std::string(static_cast<std::size_t>(id) * 70000, 'p').c_str());
            pixels.Write(output);
        }
        EXPECT_TRUE(output.write("", 0));
    }
    qel_base::IStream file(22);
    ASSERT_TRUE(file.Open(qel_base::ConvertASCIIToUCS2(name)));
    // One input serves both reads, so the second record is found only if the first read consumed
    // exactly its own bytes.
    QELMS_Object::InputStreamT<qel_base::IStream> input(file);
    for (int id = 1; id <= 2; ++id)
    {
        QELMS_Object pixels;
        pixels.Read(input);
        EXPECT_EQ(pixels.GetInt(QELMSFourCC("PiId")), id);
        EXPECT_EQ(pixels.GetString(QELMSFourCC("Text")).size(), static_cast<std::size_t>(id) * 70000);
    }
    QELMS_Object beyond;
    try
    {
        // At the end of the file no header is left, which gives the same -17 as a header cut
        // short.
        beyond.Read(input);
        ADD_FAILURE() << "read past the last record";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), -17);
    }
}

TEST(QELMSFile, CompressedRecordReadsLikeTheRawOne)
{
    QELMS_Object object(QELMSFourCC("PixD"));
    object.SetString(QELMSFourCC("Text"), std::string(5000, 'z').c_str());
    object.SetInt(QELMSFourCC("ViId"), 3);
    QELMS_Object back;
    ASSERT_EQ(ReadCode(CompressedRecord(object), back), 0);
    EXPECT_EQ(back.GetInt(QELMSFourCC("ViId")), 3);
    EXPECT_EQ(back.GetString(QELMSFourCC("Text")), std::string(5000, 'z'));
    EXPECT_EQ(Record(back).size(), Record(object).size());
}

TEST(QELMSFile, DamagedRecordsAreRefused)
{
    QELMS_Object object(QELMSFourCC("PixD"));
    object.SetString(QELMSFourCC("Text"), std::string(300, 'q').c_str());
    const Bytes raw = Record(object);
    const Bytes packed = CompressedRecord(object);
    struct Row
    {
        const char* what;
        const Bytes* base;
        std::function<void(Bytes&)> damage;
        int code;
    };
    // Offsets: signature from 0, version at 8, body size at 12, body kind at 16 and, in the packed
    // record, inflated size at 20. Data starts at 24 there, so changing byte 26 leaves the
    // two-byte zlib header intact and breaks what follows it.
    const Row rows[] = {
        {"message-buffer version", &raw, [](Bytes& b) { PutU32(b, 8, 0x351); }, -16},
        {"signature", &raw, [](Bytes& b) { b[3] = 'x'; }, -16},
        {"unknown body kind", &raw, [](Bytes& b) { PutU32(b, 16, QELMSFourCC("ABCD")); }, -4},
        {"cut in the body", &raw, [](Bytes& b) { b.resize(b.size() - 1); }, -17},
        {"cut in the header", &raw, [](Bytes& b) { b.resize(15); }, -17},
        {"body size 0", &raw, [](Bytes& b) { PutU32(b, 12, 0); }, -17},
        {"huge body in a short file", &raw, [](Bytes& b) { PutU32(b, 12, 0xFFFFFFF0u); }, -17},
        {"body that is no value stream", &raw, [](Bytes& b) { PutU32(b, 24, 0x7FFFFFFF); }, -17},
        {"body that is no object", &raw,
         [](Bytes& b)
         {
             // Keeps the header and swaps the body for a well-formed 12-byte 'INT4' of value 1,
             // with the body size to match. Only the type of the value is wrong.
             b.resize(20);
             PutU32(b, 12, 12);
             const unsigned char number[] = {'I', 'N', 'T', '4', 0, 0, 0, 4, 0, 0, 0, 1};
             b.insert(b.end(), number, number + 12);
         },
         -17},
        {"inflated size 0", &packed, [](Bytes& b) { PutU32(b, 20, 0); }, -17},
        {"inflated size no stream could reach", &packed, [](Bytes& b) { PutU32(b, 20, 0xFFFFFFFFu); }, -4},
        {"inflated size too small", &packed, [](Bytes& b) { PutU32(b, 20, 10); }, -4},
        {"broken zlib stream", &packed, [](Bytes& b) { b[26] ^= 0xFF; }, -4},
    };
    for (const Row& row : rows)
    {
        // Damage is done to a copy, since several rows start from the same record.
        Bytes damaged = *row.base;
        row.damage(damaged);
        QELMS_Object into(QELMSFourCC("OldD"));
        EXPECT_EQ(ReadCode(damaged, into), row.code) << row.what;
        // `into` held an object before the read, so this shows that a failed read leaves no old
        // content behind.
        EXPECT_FALSE(into.HasKey(kQELMSKeyObjectClass)) << row.what;
    }

    QELMS_Object empty;
    QELMS_Object back(QELMSFourCC("OldD"));
    // A null value is accepted where the 'INT4' above was refused, and it replaces the old object
    // without an error.
    ASSERT_EQ(ReadCode(Record(empty), back), 0); // the 'NULL' of an empty object
    EXPECT_EQ(back.GetValueType(), kQELMSTypeNull);
}
