// The render-state file's layout (see renderstatefile.h).
#include "frontend/renderstatefile.h"

#include <cstring>

namespace qel_frontend
{

namespace RenderStateFile
{

namespace
{

const char kSignature[] = "Qelvyne Render State File";
const char kVersion[] = "0001";

/// The record header of the message system's object files: the signature "QELVYNMS", the version 0x370, the body size and the body kind
/// ('RAWS', or 'GZIP' followed by the inflated size).
constexpr std::size_t kRecordHeaderSize = 20;
constexpr std::uint32_t kRecordVersion = 0x370;
/// zlib cannot inflate to more than about 1032 times its input.
constexpr std::uint64_t kMaximumInflation = 1032;

std::uint32_t BigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

} // namespace

void MakeHeader(unsigned char (&header)[kHeaderSize])
{
    std::memset(header, 0, sizeof(header));
    std::memcpy(header, kSignature, sizeof(kSignature) - 1);
    std::memcpy(header + kVersionOffset, kVersion, sizeof(kVersion) - 1);
}

HeaderCheck ReadHeader(qel_base::IStream& stream)
{
    unsigned char header[kHeaderSize];
    stream.ReadBytes(header, sizeof(header));
    if (stream.fail())
        return kHeaderShort;
    unsigned char expected[kHeaderSize];
    MakeHeader(expected);
    if (std::memcmp(header, expected, kSignatureSize) != 0)
        return kHeaderInvalid;
    if (std::memcmp(header + kVersionOffset, expected + kVersionOffset, sizeof(kVersion) - 1) != 0)
        return kHeaderOtherVersion;
    return kHeaderValid;
}

qel_base::Path StateFileName(const qel_base::Path& outputFolder, const qel_base::UCS2String& outputName,
                             const qel_base::UCS2String& inputName)
{
    qel_base::UCS2String name = qel_base::Path(outputName).GetFile();
    if (name.empty())
        name = inputName;
    // The file-name part of that name, before its last '.'.
    const qel_base::Path own(name);
    qel_base::Path state(outputFolder);
    state.SetFile(qel_base::FileNameWithoutExtension(own) + qel_base::ConvertASCIIToUCS2(".qel-state"));
    return state;
}

bool RecordFits(qel_base::IStream& stream, std::int64_t position, std::int64_t fileSize)
{
    if (position < 0 || fileSize - position < std::int64_t(kRecordHeaderSize))
        return false;
    unsigned char header[kRecordHeaderSize + 4];
    const std::size_t wanted = fileSize - position >= std::int64_t(sizeof(header)) ? sizeof(header) : kRecordHeaderSize;
    stream.Seek(position);
    stream.ReadBytes(header, wanted);
    const bool read = !stream.fail();
    stream.Seek(position);
    if (!read || std::memcmp(header, "QELVYNMS", 8) != 0 || BigEndian32(header + 8) != kRecordVersion)
        return false;
    const std::uint64_t body = BigEndian32(header + 12);
    const std::uint64_t room = std::uint64_t(fileSize - position) - kRecordHeaderSize;
    if (std::memcmp(header + 16, "RAWS", 4) == 0)
        return body <= room;
    if (std::memcmp(header + 16, "GZIP", 4) == 0)
        return wanted == sizeof(header) && body <= room - 4 &&
               std::uint64_t(BigEndian32(header + 20)) <= body * kMaximumInflation + 1024;
    return false;
}

} // namespace RenderStateFile

} // namespace qel_frontend
