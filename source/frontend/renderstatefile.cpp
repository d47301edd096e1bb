// The render-state file's layout (see renderstatefile.h).
#include "frontend/renderstatefile.h"

#include <cstring>

#include "frontend/message2console.h"
#include "qelms/messagecatalogue.h"

namespace qel_frontend
{

namespace RenderStateFile
{

namespace
{

// The text has 25 characters. MakeHeader copies it without its terminator into zeroed bytes, so
// three zeros fill it up to kSignatureSize.
const char kSignature[] = "Qelvyne Render State File";
const char kVersion[] = "0001";
/// Where the recorded layout starts in the reserved part of the header.
constexpr std::size_t kLayoutOffset = 32;
const char kLayoutMarker[] = "LYT1";

/// The record header of the message system's object files: the signature "QELVYNMS", the version 0x370, the body size and the body kind
/// ('RAWS', or 'GZIP' followed by the inflated size).
constexpr std::size_t kRecordHeaderSize = 20;
constexpr std::uint32_t kRecordVersion = 0x370;
/// zlib cannot inflate to more than about 1032 times its input.
constexpr std::uint64_t kMaximumInflation = 1032;

// Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. The bytes 00 00 03 70 give 0x370.
std::uint32_t BigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

} // namespace

Layout Layout::OfRender(QELMS_Object& options)
{
    Layout layout;
    // Width and height are read first: the right and bottom edges default to them, and all four
    // edges are converted against them.
    layout.width = options.GetIntOrDefault(qel::msgkey::Width, 160);
    layout.height = options.GetIntOrDefault(qel::msgkey::Height, 120);
    layout.firstColumn =
        Message2Console::FirstPixel(options.GetFloatOrDefault(qel::msgkey::Left, 0.0f), layout.width);
    layout.lastColumn =
        Message2Console::LastPixel(options.GetFloatOrDefault(qel::msgkey::Right, float(layout.width)), layout.width);
    layout.firstRow = Message2Console::FirstPixel(options.GetFloatOrDefault(qel::msgkey::Top, 0.0f), layout.height);
    layout.lastRow =
        Message2Console::LastPixel(options.GetFloatOrDefault(qel::msgkey::Bottom, float(layout.height)), layout.height);
    layout.blockSize = options.GetIntOrDefault(qel::msgkey::RenderBlockSize, 32);
    layout.pattern = options.GetIntOrDefault(qel::msgkey::RenderPattern, 0);
    layout.step = options.GetIntOrDefault(qel::msgkey::RenderBlockStep, 0);
    return layout;
}

// A field added to Layout has to be added here and in the value lists of MakeHeader and
// ReadHeader, or files of different layouts would compare equal.
bool Layout::operator==(const Layout& other) const
{
    return width == other.width && height == other.height && firstColumn == other.firstColumn &&
           lastColumn == other.lastColumn && firstRow == other.firstRow && lastRow == other.lastRow &&
           blockSize == other.blockSize && pattern == other.pattern && step == other.step;
}

std::string Layout::Text() const
{
    return std::to_string(width) + " by " + std::to_string(height) + ", columns " + std::to_string(firstColumn + 1) +
           " to " + std::to_string(lastColumn + 1) + ", rows " + std::to_string(firstRow + 1) + " to " +
           std::to_string(lastRow + 1) + ", block size " + std::to_string(blockSize) + ", pattern " +
           std::to_string(pattern) + ", step " + std::to_string(step);
}

void MakeHeader(unsigned char (&header)[kHeaderSize], const Layout& layout)
{
    // The copies below leave gaps, bytes 25 to 27 and everything from 72 on, which have to be
    // zero.
    std::memset(header, 0, sizeof(header));
    std::memcpy(header, kSignature, sizeof(kSignature) - 1);
    std::memcpy(header + kVersionOffset, kVersion, sizeof(kVersion) - 1);
    std::memcpy(header + kLayoutOffset, kLayoutMarker, 4);
    // This order is part of the file format; the field list in ReadHeader has to keep the same
    // one.
    const std::int32_t values[] = {layout.width,   layout.height,    layout.firstColumn,
                                   layout.lastColumn, layout.firstRow, layout.lastRow,
                                   layout.blockSize, layout.pattern,  layout.step};
    unsigned char* at = header + kLayoutOffset + 4;
    for (std::int32_t value : values)
    {
        const std::uint32_t v = std::uint32_t(value);
        // Low byte first on any machine: 640 is 0x280 and is stored as 80 02 00 00.
        for (int i = 0; i < 4; ++i)
            *at++ = (unsigned char)(v >> (8 * i));
    }
}

HeaderCheck ReadHeader(qel_base::IStream& stream, bool& recorded, Layout& layout)
{
    // Set before the first return, so that a failed check reports no layout; `layout` itself is
    // written only when the marker is found.
    recorded = false;
    unsigned char header[kHeaderSize];
    stream.ReadBytes(header, sizeof(header));
    if (stream.fail())
        return kHeaderShort;
    unsigned char expected[kHeaderSize];
    MakeHeader(expected, Layout());
    if (std::memcmp(header, expected, kSignatureSize) != 0)
        return kHeaderInvalid;
    if (std::memcmp(header + kVersionOffset, expected + kVersionOffset, sizeof(kVersion) - 1) != 0)
        return kHeaderOtherVersion;
    if (std::memcmp(header + kLayoutOffset, kLayoutMarker, 4) == 0)
    {
        std::int32_t* fields[] = {&layout.width,   &layout.height,    &layout.firstColumn,
                                  &layout.lastColumn, &layout.firstRow, &layout.lastRow,
                                  &layout.blockSize, &layout.pattern,  &layout.step};
        const unsigned char* at = header + kLayoutOffset + 4;
        for (std::int32_t* field : fields)
        {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v |= std::uint32_t(*at++) << (8 * i);
            *field = std::int32_t(v);
        }
        recorded = true;
    }
    return kHeaderValid;
}

qel_base::Path StateFileName(const qel_base::Path& outputFolder, const qel_base::UCS2String& outputName,
                             const qel_base::UCS2String& inputName)
{
    // Only the file part of the output name counts, as the folder comes from `outputFolder`. For
    // "pics/scene.v2.png" the state file is "scene.v2.qel-state".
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
    // A position past the end makes the difference negative and fails here too. After this test at
    // least the 20 header bytes remain.
    if (position < 0 || fileSize - position < std::int64_t(kRecordHeaderSize))
        return false;
    unsigned char header[kRecordHeaderSize + 4];
    // The four extra bytes hold the inflated size of a GZIP record. A short RAWS record at the end
    // of the file may not have them, and is then checked by its header alone.
    const std::size_t wanted = fileSize - position >= std::int64_t(sizeof(header)) ? sizeof(header) : kRecordHeaderSize;
    stream.Seek(position);
    stream.ReadBytes(header, wanted);
    // The read's result is taken before seeking back, and the seek comes before the checks, so
    // that every return below leaves the stream at `position`.
    const bool read = !stream.fail();
    stream.Seek(position);
    if (!read || std::memcmp(header, "QELVYNMS", 8) != 0 || BigEndian32(header + 8) != kRecordVersion)
        return false;
    const std::uint64_t body = BigEndian32(header + 12);
    // With a file of 1000 bytes and position 512, 488 bytes remain and `room` is 468: a RAWS body
    // may have up to 468 bytes, a GZIP body up to 464.
    const std::uint64_t room = std::uint64_t(fileSize - position) - kRecordHeaderSize;
    if (std::memcmp(header + 16, "RAWS", 4) == 0)
        return body <= room;
    // The test of `wanted` has to come first: it ensures that `room` is at least 4, so that `room
    // - 4` cannot wrap around. The claimed inflated size is held to what the body could yield: a
    // body of 100 bytes allows 100 * 1032 + 1024 = 104224.
    if (std::memcmp(header + 16, "GZIP", 4) == 0)
        return wanted == sizeof(header) && body <= room - 4 &&
               std::uint64_t(BigEndian32(header + 20)) <= body * kMaximumInflation + 1024;
    return false;
}

} // namespace RenderStateFile

} // namespace qel_frontend
