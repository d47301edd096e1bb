// The render-state file ".qel-state": what lets an interrupted render be
// continued. A fixed header of 512 bytes - the signature "Qelvyne Render
// State File", three zero bytes, the version "0001" and reserved zeros -
// followed by the final pixel messages of the render, each one
// message-object record as QELMS_Object::Write makes it, in the order they
// arrived. The file lives next to the output image, under the output
// file's base name.
//
// A state file is outside input when it is read back: the header is
// checked, and every record's sizes are checked against the bytes the file
// really holds before the record is read.
#ifndef QEL_FRONTEND_RENDERSTATEFILE_H
#define QEL_FRONTEND_RENDERSTATEFILE_H

#include <cstddef>
#include <cstdint>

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

/// Fills the 512 header bytes.
void MakeHeader(unsigned char (&header)[kHeaderSize]);
/// Reads the header at the stream's position and checks it.
HeaderCheck ReadHeader(qel_base::IStream& stream);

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
