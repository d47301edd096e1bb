// The render-state file ".qel-state": what lets an interrupted render be
// continued. A fixed header of 512 bytes - the signature "Qelvyne Render
// State File", three zero bytes, the version "0001" and reserved zeros -
// followed by the final pixel messages of the render, each one
// message-object record as QELMS_Object::Write makes it, in the order they
// arrived. The file lives next to the output image, under the output
// file's base name.
//
// The stored pixel messages name blocks by number, and a number means a
// rectangle only for one image size, render window and block layout. So
// the reserved part of the header records the layout the file was made
// for: the marker "LYT1" at offset 32, then nine little-endian 32-bit
// integers (width, height, first and last column, first and last row,
// block size, block pattern, block step). A file of another layout is never
// continued. A header whose reserved part holds no marker records no
// layout and is continued as it is.
//
// A state file is outside input when it is read back: the header is
// checked, and every record's sizes are checked against the bytes the file
// really holds before the record is read.
#ifndef QEL_FRONTEND_RENDERSTATEFILE_H
#define QEL_FRONTEND_RENDERSTATEFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/fileinputoutput.h"
#include "base/path.h"
#include "qelms/qelmscpp.h"

namespace qel_frontend
{

namespace RenderStateFile
{

/// The file kind of render-state files.
constexpr int kFileType = 22;
constexpr std::size_t kHeaderSize = 512;
/// The write buffer of the render-state stream: room for the record of a
/// pixel block of up to 64 x 64 pixels, so that each record is one write.
constexpr std::size_t kWriteBufferSize = 128 * 1024;
/// The signature's length (text and zero bytes) and the version's offset.
constexpr std::size_t kSignatureSize = 28;
constexpr std::size_t kVersionOffset = 28;

/// What the header of a file says.
enum HeaderCheck
{
    kHeaderValid,
    kHeaderShort,      ///< fewer than 512 bytes
    kHeaderInvalid,    ///< not the signature
    kHeaderOtherVersion
};

/// The image size, render window and block layout that give the stored
/// block numbers their meaning.
struct Layout
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t firstColumn = 0;
    std::int32_t lastColumn = 0;
    std::int32_t firstRow = 0;
    std::int32_t lastRow = 0;
    std::int32_t blockSize = 0;
    std::int32_t pattern = 0;
    std::int32_t step = 0;

    /// The layout of a render with these options ('Widt', 'Heig', the
    /// window edges, 'RBSi', 'RPat', 'RBSt', with their defaults).
    static Layout OfRender(QELMS_Object& options);
    bool operator==(const Layout& other) const;
    bool operator!=(const Layout& other) const { return !(*this == other); }
    /// "640 by 480, columns 1 to 640, rows 1 to 480, block size 32, pattern
    /// 0, step 0".
    std::string Text() const;
};

/// Fills the 512 header bytes, recording the layout.
void MakeHeader(unsigned char (&header)[kHeaderSize], const Layout& layout);
/// Reads the header at the stream's position and checks it. `recorded`
/// tells whether the header records a layout, and `layout` receives it.
HeaderCheck ReadHeader(qel_base::IStream& stream, bool& recorded, Layout& layout);

/// The state file for an output file name and an input file name: the
/// output folder, and the base name of the output file (or, when it has no
/// file name, of the input file) with ".qel-state". Throws "Invalid path."
/// for an output name that is not a path.
qel_base::Path StateFileName(const qel_base::Path& outputFolder, const qel_base::UCS2String& outputName,
                             const qel_base::UCS2String& inputName);

/// Whether a whole record starts at `position` and fits in the `fileSize`
/// bytes of the stream (its signature, version and sizes are plausible);
/// the stream is left at `position`.
bool RecordFits(qel_base::IStream& stream, std::int64_t position, std::int64_t fileSize);

} // namespace RenderStateFile

} // namespace qel_frontend

#endif
