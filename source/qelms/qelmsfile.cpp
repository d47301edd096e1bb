// Message-object records: QELMS_Object::Write and QELMS_Object::Read.
//
// A record is "QELVYNMS", version 0x370, the body size and the body kind
// (all big-endian), then the body: 'RAWS' holds the object's value stream;
// 'GZIP' holds the inflated size and a zlib stream that inflates to the
// value stream. Records follow one another without padding. Writing always
// uses 'RAWS'.
//
// Records come back from render-state files, so reading trusts no size: the
// body is read in bounded steps, so that memory grows only with bytes that
// are really there, and an inflated size that no zlib stream of the body's
// size could produce is refused before anything is allocated.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "base/exception.h"
#include "qelms/qelmscpp.h"
#include "qelms/qelmsstream.h"

namespace
{

constexpr std::uint32_t kRecordVersion = 0x370;
constexpr QELMSType kBodyRaw = QELMSFourCC("RAWS");
constexpr QELMSType kBodyCompressed = QELMSFourCC("GZIP");
/// Bytes read at a time while a body comes in.
constexpr std::size_t kReadStep = 1 << 16;
/// The largest expansion of a zlib stream (deflate's limit is 1032 to 1),
/// with room for the stream's header and trailer.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kInflateSlack = 64;

void PutU32(unsigned char* out, std::uint32_t v)
{
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

std::uint32_t GetU32(const unsigned char* in)
{
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) |
           std::uint32_t(in[3]);
}

/// Reads `size` bytes in bounded steps. False when the stream ends first.
bool ReadBody(QELMS_Object::InputStream& stream, std::uint32_t size, std::vector<unsigned char>& body)
{
    body.clear();
    std::size_t done = 0;
    while (done < size)
    {
        const std::size_t step = std::min<std::size_t>(kReadStep, size - done);
        body.resize(done + step);
        if (!stream.read(body.data() + done, step))
            return false;
        done += step;
    }
    return true;
}

} // namespace

namespace
{
constexpr std::size_t kRecordHeader = 20;
}

std::size_t QELMS_Object::RecordSize()
{
    const std::size_t n = QELMSStream_ValueSize(&mValue);
    if (n == 0)
        throw QEL_EXCEPTION("QELMS_Object::Write", qel_base::ErrNullPointer);
    if (n > 0xFFFFFFFFu)
        throw QEL_EXCEPTION("QELMS_Object::Write", qel_base::ErrInvalidDataSize);
    return kRecordHeader + n;
}

void QELMS_Object::WriteRecord(unsigned char* out, std::size_t size)
{
    if (size < kRecordHeader || size - kRecordHeader > 0xFFFFFFFFu)
        throw QEL_EXCEPTION("QELMS_Object::Write", qel_base::ErrInvalidDataSize);
    const std::size_t n = size - kRecordHeader;
    std::memcpy(out, kQELMSSignature, 8);
    PutU32(out + 8, kRecordVersion);
    PutU32(out + 12, static_cast<std::uint32_t>(n));
    PutU32(out + 16, kBodyRaw);
    std::size_t remaining = n;
    if (QELMSStream_WriteValue(&mValue, out + kRecordHeader, &remaining) != n)
        throw QEL_EXCEPTION("QELMS_Object::Write", qel_base::ErrInvalidDataSize);
}

void QELMS_Object::Write(OutputStream& stream)
{
    const std::size_t size = RecordSize();

    // Header and body go out in one write: a render appends one record per
    // pixel block and flushes it, so each record costs one system call. The
    // record is made in a buffer that the thread keeps for the next one, so
    // that the blocks of a render do not each allocate and free one; a
    // record far larger than a pixel block gets a buffer of its own.
    constexpr std::size_t kKeptBuffer = std::size_t(1) << 20;
    thread_local std::vector<unsigned char> kept;
    std::vector<unsigned char> own;
    std::vector<unsigned char>& record = size <= kKeptBuffer ? kept : own;
    if (record.size() < size)
        record.resize(size);
    WriteRecord(record.data(), size);

    if (!stream.write(record.data(), size))
        throw QEL_EXCEPTION("QELMS_Object::Write", qel_base::ErrFileAccess);
}

void QELMS_Object::Read(InputStream& stream)
{
    const int deleted = QELMSObject_Delete(&mValue);
    if (deleted != 0)
    {
        if (mValue.type == kQELMSTypeLock)
            throw QEL_EXCEPTION("QELMS_Object::Read", deleted);
        QELMSAttr_Delete(&mValue);
    }

    unsigned char header[12];
    if (!stream.read(header, 12))
        throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);
    if (std::memcmp(header, kQELMSSignature, 8) != 0 || GetU32(header + 8) != kRecordVersion)
        throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrInvalidVersion);

    unsigned char sizeAndKind[8];
    if (!stream.read(sizeAndKind, 8))
        throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);
    const std::uint32_t bodySize = GetU32(sizeAndKind);
    const QELMSType kind = GetU32(sizeAndKind + 4);
    if (bodySize == 0)
        throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);

    std::vector<unsigned char> stored;
    const std::vector<unsigned char>* valueStream = &stored;
    std::vector<unsigned char> inflated;
    if (kind == kBodyRaw)
    {
        if (!ReadBody(stream, bodySize, stored))
            throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);
    }
    else if (kind == kBodyCompressed)
    {
        unsigned char sizeField[4];
        if (!stream.read(sizeField, 4))
            throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);
        const std::uint32_t inflatedSize = GetU32(sizeField);
        if (inflatedSize == 0)
            throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);
        if (!ReadBody(stream, bodySize, stored))
            throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);
        if (inflatedSize > std::uint64_t(bodySize) * kMaxInflateRatio + kInflateSlack)
            throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrUnhandledDataKind);
        inflated.resize(inflatedSize);
        uLongf length = inflatedSize;
        if (uncompress(inflated.data(), &length, stored.data(), bodySize) != Z_OK)
            throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrUnhandledDataKind);
        inflated.resize(length);
        valueStream = &inflated;
    }
    else
        throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrUnhandledDataKind);

    // Only an object (or the 'NULL' of an empty wrapper) belongs in an object.
    QELMSValue value;
    std::size_t remaining = valueStream->size();
    if (QELMSStream_ReadValue(&value, valueStream->data(), &remaining) == 0)
        throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);
    if (value.type != kQELMSTypeObject && value.type != kQELMSTypeResult &&
        !(value.type == kQELMSTypeNull && value.data == nullptr))
    {
        QELMSAttr_Delete(&value);
        throw QEL_EXCEPTION("QELMS_Object::Read", qel_base::ErrFileAccess);
    }
    mValue = value;
}
