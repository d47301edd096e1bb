// The render's output image and its file. One ImageProcessing lives for a
// whole render, animation frames included: its image is created from the
// render options (in memory, or backed by a temporary file beyond the image
// memory limit 'MIBM'), the render front end hands it to the view as the
// image that receives the final pixels, and when a frame is done it is
// written under the frame's output file name through the image writers.
//
// Output file types ('OFTy', default 3 PNG):
//   1 Targa, 2 run-length Targa (".tga"), 3 PNG (".png"), 4 JPEG (".jpg"),
//   5 PPM (".ppm"), 6 BMP (".bmp"), 7 OpenEXR (".exr"), 8 Radiance HDR
//   (".hdr"), 9 the platform's own format, BMP (".bmp").
#ifndef QEL_FRONTEND_IMAGEPROCESSING_H
#define QEL_FRONTEND_IMAGEPROCESSING_H

#include <memory>

#include "base/image/image.h"
#include "base/stringutilities.h"
#include "qelms/qelmscpp.h"

namespace qel_frontend
{

/// One output file type: the format written, its default extension, the
/// file kind its stream is opened with and whether it may go to a standard
/// stream.
struct OutputFileFormat
{
    int type;
    qel_base::Image::FileFormat format;
    const char* extension;
    int fileKind;
    bool standardStream;
};

/// The row of an output file type 1 to 9, or null for any other number.
const OutputFileFormat* FindOutputFileFormat(int type);

class ImageProcessing
{
public:
    /// The image of 'Widt' x 'Heig' pixels (160 x 120), stored in blocks of
    /// 'RBSi'² pixels (32) when it is file-backed. Sizes below 1 throw code
    /// -1; storage that cannot be had throws code -2.
    explicit ImageProcessing(QELMS_Object& options);
    virtual ~ImageProcessing();
    ImageProcessing(const ImageProcessing&) = delete;
    ImageProcessing& operator=(const ImageProcessing&) = delete;

    /// Whether 'OFNa' names standard output ("-" or "stdout"); also notes
    /// whether it names standard error ("stderr").
    virtual bool OutputToStdout(QELMS_Object& options);
    virtual bool OutputToStderr(QELMS_Object& options);

    /// The name the frame's image is written under: the output name with
    /// the type's extension, or the input file's name where the output name
    /// gives no file; with digits > 0 the frame number is appended, padded
    /// with zeros to that many digits (a number with more digits is written
    /// whole). "stdout" or "stderr" for a standard stream.
    qel_base::UCS2String GetOutputFilename(QELMS_Object& options, int frame, int digits);
    /// Writes the image and returns the name written; "" when output to
    /// file is off. A file that cannot be opened throws code -8, one that
    /// cannot be completed code -17.
    qel_base::UCS2String WriteImage(QELMS_Object& options, int frame, int digits);

    std::shared_ptr<qel_base::Image> GetImage() const { return mImage; }

private:
    std::shared_ptr<qel_base::Image> mImage;
    bool mToStdout = false;
    bool mToStderr = false;
};

} // namespace qel_frontend

#endif
