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

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/image/image.h"
#include "base/pooledthread.h"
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

/// The option values that decide how the output image is written.
struct OutputChoice
{
    int type = 3;
    std::int32_t bitsPerColour = 8;
    bool outputAlpha = false;
    bool grayscale = false;
    std::int32_t compression = 0;
    std::int32_t fileGammaType = 3;
    float fileGamma = 2.2f;
    std::int32_t workingGammaType = 1;
    float workingGamma = 1.0f;
    bool dither = false;
    std::int32_t ditherMethod = 3;

    bool operator==(const OutputChoice& other) const;
    bool operator!=(const OutputChoice& other) const { return !(*this == other); }
};

/// Encodes the output image's rows ahead, on a thread of its own, while
/// the frame is still being rendered: a row is handed to the encoder once
/// every pixel of the render window in it has been stored, rows outside
/// the window at once. The image message handler reports each store of
/// final pixels. A store into a row already handed over (never the case
/// in a render that stores each pixel once) stops the encoding, and the
/// file is then written whole when the frame ends, as it is without this.
class OutputRows
{
public:
    /// For `image`, whose rows must be readable while other rows are stored
    /// (in memory, or file-backed through a mapping); the window's columns and rows
    /// are 0-based and inclusive.
    /// The writer of `format` with `writeOptions` is made on the encoding
    /// thread, off the front end's way.
    OutputRows(std::shared_ptr<qel_base::Image> image, const OutputChoice& choice, qel_base::Image::FileFormat format,
               const qel_base::ImageWriteOptions& writeOptions, std::int64_t firstColumn, std::int64_t lastColumn,
               std::int64_t firstRow, std::int64_t lastRow);
    ~OutputRows();
    OutputRows(const OutputRows&) = delete;
    OutputRows& operator=(const OutputRows&) = delete;

    /// Before final pixels are stored in rows `top` to `bottom`.
    void BeforeStore(std::int64_t top, std::int64_t bottom);
    /// After pixels `left` to `right` of row `y` were stored.
    void Stored(std::int64_t left, std::int64_t right, std::int64_t y);
    /// After the stores of one message: hands the rows that became final to
    /// the encoder.
    void AfterStore();

    /// Ends the encoding thread; with every row final now, the writer with
    /// the rows encoded so far when it was made for `choice`, else null.
    std::unique_ptr<qel_base::AheadImageWriter> TakeWriter(const OutputChoice& choice);
    /// Ends the encoding thread and drops the writer.
    void Cancel();

    /// Whether stores are still followed (no store came into a final row).
    bool Following() const { return mActive; }
    /// The rows final so far, from the top.
    unsigned FinalRows() const { return mFinal; }

private:
    void Run();
    void Join();

    std::shared_ptr<qel_base::Image> mImage;
    const OutputChoice mChoice;
    const qel_base::Image::FileFormat mFormat;
    const qel_base::ImageWriteOptions mWriteOptions;
    /// Made and used by the encoding thread, then taken once it has ended.
    std::unique_ptr<qel_base::AheadImageWriter> mWriter;
    unsigned mWidth;
    unsigned mHeight;
    std::int64_t mFirstColumn;
    std::int64_t mLastColumn;
    /// Whether stores are still followed; false once the encoding stopped.
    bool mActive = true;
    /// One bit per pixel stored, and per row the window's pixels not yet
    /// stored.
    std::vector<std::uint64_t> mStoredBits;
    std::vector<unsigned> mMissing;
    /// Rows 0 to mFinal - 1 are final (front end thread only).
    unsigned mFinal = 0;

    std::mutex mMutex;
    std::condition_variable mWake;
    /// Rows handed to the encoder, and whether it is to end.
    unsigned mReleased = 0;
    bool mStop = false;
    bool mFailed = false;
    qel_base::PooledThread mThread;
};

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

    /// Starts encoding the frame about to be rendered with `options` ahead,
    /// where its format and image allow it: the rows' tracker that the image
    /// message handler reports to, or null.
    std::shared_ptr<OutputRows> BeginFrame(QELMS_Object& options);

private:
    std::shared_ptr<qel_base::Image> mImage;
    std::shared_ptr<OutputRows> mAhead;
    bool mToStdout = false;
    bool mToStderr = false;
};

} // namespace qel_frontend

#endif
