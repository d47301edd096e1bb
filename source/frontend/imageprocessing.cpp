// The output image and its file (see imageprocessing.h).
#include "frontend/imageprocessing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/filebackedimage.h"
#include "base/image/linearimage.h"
#include "base/path.h"
#include "frontend/processrenderoptions.h"
#include "frontend/renderstatefile.h"
#include "qelms/messagecatalogue.h"

namespace qel_frontend
{

using qel_base::Image;
using qel_base::Path;
using qel_base::UCS2String;

namespace msgkey = qel::msgkey;
namespace outputtype = qel::outputtype;

namespace
{

const OutputFileFormat kOutputFileFormats[] = {
    {outputtype::Targa, Image::TGA, ".tga", 1, true},     {outputtype::RunLengthTarga, Image::TGA, ".tga", 1, true},
    {outputtype::PNG, Image::PNG, ".png", 2, true},       {outputtype::JPEG, Image::JPEG, ".jpg", 7, false},
    {outputtype::PPM, Image::PPM, ".ppm", 3, true},       {outputtype::BMP, Image::BMP, ".bmp", 9, true},
    {outputtype::OpenEXR, Image::EXR, ".exr", 10, false}, {outputtype::RadianceHDR, Image::HDR, ".hdr", 11, true},
    {outputtype::System, Image::SYS, ".bmp", 12, true},
};

const OutputFileFormat& OutputFormatOf(QELMS_Object& options, const char* function)
{
    const OutputFileFormat* row =
        FindOutputFileFormat(options.GetIntOrDefault(msgkey::OutputFileType, outputtype::PNG));
    if (row == nullptr)
        throw qel_base::Exception(function, __FILE__, __LINE__, std::string("Invalid file type for output"));
    return *row;
}

UCS2String Widen(const char* text)
{
    return qel_base::ConvertASCIIToUCS2(text);
}

/// The name cut at its last '.', whole when it has none.
UCS2String WithoutExtension(const UCS2String& name)
{
    const std::size_t dot = name.rfind(u'.');
    return dot == UCS2String::npos ? name : name.substr(0, dot);
}

} // namespace

const OutputFileFormat* FindOutputFileFormat(int type)
{
    for (const OutputFileFormat& row : kOutputFileFormats)
        if (row.type == type)
            return &row;
    return nullptr;
}

ImageProcessing::ImageProcessing(QELMS_Object& options)
{
    const std::int32_t width = options.GetIntOrDefault(msgkey::Width, 160);
    const std::int32_t height = options.GetIntOrDefault(msgkey::Height, 120);
    if (width < 1 || height < 1)
        throw QEL_EXCEPTION("qel_frontend::ImageProcessing::ImageProcessing", qel_base::ErrInvalidParameter,
                            "Invalid image size for output");
    // The block size only sets the storage granularity of a file-backed
    // image; it is kept where its square stays a sensible block.
    const std::uint32_t block =
        std::uint32_t(std::clamp<std::int32_t>(options.GetIntOrDefault(msgkey::RenderBlockSize, 32), 4, 4096));
    const std::uint32_t limit = std::uint32_t(options.GetIntOrDefault(msgkey::MaxImageBufferMemory, 128));
    mImage.reset(Image::Create(unsigned(width), unsigned(height), limit, block * block));
    OutputToStdout(options);
    mImage->SetPremultiplied(true);
}

ImageProcessing::~ImageProcessing()
{
    if (mAhead)
        mAhead->Cancel();
}

bool ImageProcessing::OutputToStdout(QELMS_Object& options)
{
    const UCS2String name = options.GetUCS2StringOrDefault(msgkey::OutputFileName, "");
    mToStdout = name == u"-" || name == u"stdout";
    mToStderr = name == u"stderr";
    return mToStdout;
}

bool ImageProcessing::OutputToStderr(QELMS_Object& options)
{
    OutputToStdout(options);
    return mToStderr;
}

UCS2String ImageProcessing::GetOutputFilename(QELMS_Object& options, int frame, int digits)
{
    const UCS2String name = options.GetUCS2StringOrDefault(msgkey::OutputFileName, "");
    Path path(name);
    const OutputFileFormat& format = OutputFormatOf(options, "qel_frontend::ImageProcessing::GetOutputFilename");
    const UCS2String extension = Widen(format.extension);

    if (OutputToStdout(options) || mToStderr)
    {
        if (!format.standardStream)
            throw QEL_EXCEPTION("qel_frontend::ImageProcessing::GetOutputFilename",
                                std::string("Output to STDOUT/STDERR not supported for selected file format"));
        return Widen(mToStdout ? "stdout" : "stderr");
    }

    UCS2String file = path.GetFile();
    if (!file.empty() && file != extension)
    {
        // An extension of the type itself (or a bare trailing dot) is cut,
        // so that it is not doubled; any other extension stays.
        const std::size_t dot = file.rfind(u'.');
        if (dot != UCS2String::npos && (dot + 1 == file.size() || file.compare(dot, UCS2String::npos, extension) == 0))
            file.erase(dot);
    }
    else
    {
        // No file name of its own: the input file's, without its extension;
        // an empty output name takes the input file's folders as well.
        const Path input(options.GetUCS2StringOrDefault(msgkey::InputFileName, "object.qel"));
        if (path.IsEmpty())
            path = input;
        file = WithoutExtension(input.GetFile());
    }

    if (digits > 0)
    {
        // The number padded with zeros to the digit count; a number with
        // more digits widens the field rather than overwrite the name.
        const std::string number = std::to_string(std::max(frame, 0));
        if (number.size() < std::size_t(digits))
            file.append(std::size_t(digits) - number.size(), u'0');
        file += Widen(number.c_str());
    }
    path.SetFile(file + extension);
    return path.ToUCS2String();
}

namespace
{

OutputChoice ChoiceOf(QELMS_Object& options, const OutputFileFormat& format)
{
    OutputChoice c;
    c.type = format.type;
    c.bitsPerColour = options.GetIntOrDefault(msgkey::BitsPerColour, 8);
    // Alpha only where the output type table says the format holds it: the
    // options warn that the other formats get none, and the file agrees.
    const OutputFileTypeEntry* typeEntry = ProcessRenderOptions::FindOutputFileType(format.type);
    c.outputAlpha = options.GetBoolOrDefault(msgkey::OutputAlpha, false) && typeEntry != nullptr && typeEntry->alpha;
    c.grayscale = options.GetBoolOrDefault(msgkey::GrayscaleOutput, false);
    c.compression = options.GetIntOrDefault(msgkey::Compression, 0);
    c.fileGammaType = options.GetIntOrDefault(msgkey::FileGammaType, 3);
    c.fileGamma = options.GetFloatOrDefault(msgkey::FileGamma, 2.2f);
    c.workingGammaType = options.GetIntOrDefault(msgkey::WorkingGammaType, 1);
    c.workingGamma = options.GetFloatOrDefault(msgkey::WorkingGamma, 1.0f);
    c.dither = options.GetBoolOrDefault(msgkey::Dither, false);
    c.ditherMethod = options.GetIntOrDefault(msgkey::DitherMethod, 3);
    return c;
}

qel_base::ImageWriteOptions WriteOptionsOf(const OutputChoice& c, unsigned width)
{
    qel_base::ImageWriteOptions writeOptions;
    writeOptions.bitsPerChannel = std::uint8_t(std::clamp<std::int32_t>(c.bitsPerColour, 5, 16));
    writeOptions.outputAlpha = c.outputAlpha;
    writeOptions.grayscaleOutput = c.grayscale;
    std::int32_t compression = std::clamp<std::int32_t>(c.compression, 0, 255);
    if (c.type == outputtype::Targa)
        compression = 0;
    else if (c.type == outputtype::RunLengthTarga)
        compression = 1;
    else if (c.type == outputtype::JPEG)
        compression = std::min(compression, 100);
    writeOptions.compression = std::uint8_t(compression);
    writeOptions.fileGamma = qel_base::MakeGammaCurve(c.fileGammaType, c.fileGamma);
    writeOptions.sceneGamma = qel_base::MakeGammaCurve(c.workingGammaType, c.workingGamma);
    writeOptions.premultiplyGiven = false;
    writeOptions.premultiplied = false;
    writeOptions.dither = qel_base::GetDitherHandler(c.dither ? unsigned(c.ditherMethod) : 0u, width);
    return writeOptions;
}

} // namespace

bool OutputChoice::operator==(const OutputChoice& o) const
{
    // Floats compared by their bits: the same option value gives the same.
    return type == o.type && bitsPerColour == o.bitsPerColour && outputAlpha == o.outputAlpha &&
           grayscale == o.grayscale && compression == o.compression && fileGammaType == o.fileGammaType &&
           std::memcmp(&fileGamma, &o.fileGamma, sizeof fileGamma) == 0 && workingGammaType == o.workingGammaType &&
           std::memcmp(&workingGamma, &o.workingGamma, sizeof workingGamma) == 0 && dither == o.dither &&
           ditherMethod == o.ditherMethod;
}

UCS2String ImageProcessing::WriteImage(QELMS_Object& options, int frame, int digits)
{
    if (options.HasKey(msgkey::OutputToFile) && !options.GetBool(msgkey::OutputToFile))
        return UCS2String();

    const OutputFileFormat& format = OutputFormatOf(options, "qel_frontend::ImageProcessing::WriteImage");
    const OutputChoice choice = ChoiceOf(options, format);
    const qel_base::ImageWriteOptions writeOptions = WriteOptionsOf(choice, mImage->GetWidth());

    UCS2String name = options.GetUCS2StringOrDefault(msgkey::OutputFileName, "");
    if (name.empty())
        name = GetOutputFilename(options, frame, digits);

    // The rows encoded while the frame was rendered, when they were encoded
    // the way this write asks for.
    std::shared_ptr<OutputRows> ahead = std::move(mAhead);
    std::unique_ptr<qel_base::AheadImageWriter> writer = ahead ? ahead->TakeWriter(choice) : nullptr;
    ahead.reset();

    // A new file that replaces the old one only once it is whole, so that
    // a reader (or a second render of the same name) never sees a part.
    std::unique_ptr<qel_base::OStream> file =
        qel_base::NewOStream(Path(name), format.fileKind, qel_base::OutputMode::kReplace);
    if (!file)
        throw QEL_EXCEPTION("qel_frontend::ImageProcessing::WriteImage", qel_base::ErrCannotOpenFile);
    if (writer)
        writer->Finish(file.get());
    else
        Image::Write(format.format, file.get(), mImage.get(), writeOptions);
    // A file that did not take every byte is no image: say so rather than
    // report it written.
    file->Flush();
    const bool written = !file->fail();
    if (!file->Close() || !written)
        throw QEL_EXCEPTION("qel_frontend::ImageProcessing::WriteImage", qel_base::ErrFileAccess,
                            "Cannot write output image file '" + qel_base::ConvertUCS2ToASCII(name) + "'.");
    return name;
}

std::shared_ptr<OutputRows> ImageProcessing::BeginFrame(QELMS_Object& options)
{
    if (mAhead)
    {
        mAhead->Cancel();
        mAhead.reset();
    }
    if (options.HasKey(msgkey::OutputToFile) && !options.GetBool(msgkey::OutputToFile))
        return nullptr;
    const OutputFileFormat* format =
        FindOutputFileFormat(options.GetIntOrDefault(msgkey::OutputFileType, outputtype::PNG));
    // Rows are read while others are stored: an image in memory can be read
    // so, and a file-backed one whose file is mapped (each pixel then has
    // its own place in memory); one that moves its blocks through a single
    // cache cannot, and is written whole.
    const auto* fileBacked = dynamic_cast<const qel_base::FileRGBFTImage*>(mImage.get());
    const bool readable = dynamic_cast<const qel_base::MemoryRGBFTImage*>(mImage.get()) != nullptr ||
                          (fileBacked != nullptr && fileBacked->IsMapped());
    if (format == nullptr || !readable)
        return nullptr;
    try
    {
        if (!qel_base::AheadImageWriter::Supports(format->format))
            return nullptr;
        const OutputChoice choice = ChoiceOf(options, *format);
        const RenderStateFile::Layout window = RenderStateFile::Layout::OfRender(options);
        mAhead = std::make_shared<OutputRows>(mImage, choice, format->format, WriteOptionsOf(choice, mImage->GetWidth()),
                                              window.firstColumn, window.lastColumn, window.firstRow, window.lastRow);
    }
    catch (const std::exception&)
    {
        // Written whole at the end instead.
        mAhead.reset();
    }
    return mAhead;
}

// ---- OutputRows -------------------------------------------------------------

OutputRows::OutputRows(std::shared_ptr<qel_base::Image> image, const OutputChoice& choice,
                       qel_base::Image::FileFormat format, const qel_base::ImageWriteOptions& writeOptions,
                       std::int64_t firstColumn, std::int64_t lastColumn, std::int64_t firstRow, std::int64_t lastRow)
    : mImage(std::move(image)), mChoice(choice), mFormat(format), mWriteOptions(writeOptions),
      mWidth(mImage->GetWidth()),
      mHeight(mImage->GetHeight()), mFirstColumn(std::max<std::int64_t>(firstColumn, 0)),
      mLastColumn(std::min<std::int64_t>(lastColumn, std::int64_t(mWidth) - 1))
{
    mStoredBits.assign((std::size_t(mWidth) * mHeight + 63) / 64, 0);
    const unsigned columns = mLastColumn >= mFirstColumn ? unsigned(mLastColumn - mFirstColumn + 1) : 0;
    mMissing.assign(mHeight, 0);
    for (std::int64_t y = std::max<std::int64_t>(firstRow, 0); y <= lastRow && y < std::int64_t(mHeight); ++y)
        mMissing[std::size_t(y)] = columns;
    AfterStore();
    mThread.Start([this] { Run(); });
}

OutputRows::~OutputRows()
{
    Join();
}

void OutputRows::Join()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    mThread.Join();
}

void OutputRows::Cancel()
{
    Join();
    mActive = false;
    mWriter.reset();
}

void OutputRows::BeforeStore(std::int64_t top, std::int64_t bottom)
{
    // Rows 0 to mFinal - 1 are the encoder's: a store there would change a
    // row it may be reading, or has encoded.
    if (mActive && bottom >= 0 && top < std::int64_t(mFinal))
        Cancel();
}

void OutputRows::Stored(std::int64_t left, std::int64_t right, std::int64_t y)
{
    if (!mActive || y < 0 || y >= std::int64_t(mHeight))
        return;
    left = std::max(left, mFirstColumn);
    right = std::min(right, mLastColumn);
    if (left > right)
        return;
    // Each pixel counts once, however often it is stored.
    const std::uint64_t first = std::uint64_t(y) * mWidth + std::uint64_t(left);
    const std::uint64_t last = std::uint64_t(y) * mWidth + std::uint64_t(right);
    unsigned added = 0;
    for (std::uint64_t bit = first; bit <= last;)
    {
        const std::size_t word = std::size_t(bit / 64);
        const unsigned from = unsigned(bit % 64);
        const unsigned to = unsigned(std::min<std::uint64_t>(last - (bit - from), 63));
        const std::uint64_t mask =
            (to == 63 ? ~std::uint64_t(0) : ((std::uint64_t(1) << (to + 1)) - 1)) & (~std::uint64_t(0) << from);
        added += unsigned(__builtin_popcountll(mask & ~mStoredBits[word]));
        mStoredBits[word] |= mask;
        bit += to - from + 1;
    }
    unsigned& missing = mMissing[std::size_t(y)];
    missing -= std::min(missing, added);
}

void OutputRows::AfterStore()
{
    if (!mActive)
        return;
    const unsigned before = mFinal;
    while (mFinal < mHeight && mMissing[mFinal] == 0)
        ++mFinal;
    if (mFinal == before)
        return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = mFinal;
    }
    mWake.notify_one();
}

void OutputRows::Run()
{
    try
    {
        mWriter = qel_base::AheadImageWriter::Create(mFormat, mImage.get(), mWriteOptions);
    }
    catch (...)
    {
        mWriter.reset();
    }
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mWriter)
    {
        mFailed = true;
        return;
    }
    for (;;)
    {
        mWake.wait(lock, [this] { return mStop || mWriter->RowsEncoded() < mReleased; });
        if (mStop)
            return;
        const unsigned end = mReleased;
        lock.unlock();
        try
        {
            // A few rows at a time, so that a stop is seen soon; a writer
            // that prepares rows ahead may start on all of them now.
            mWriter->MarkFinalBelow(end);
            for (unsigned y = mWriter->RowsEncoded(); y < end;)
            {
                y = end - y > 8 ? y + 8 : end;
                mWriter->EncodeRowsBelow(y);
                std::lock_guard<std::mutex> check(mMutex);
                if (mStop)
                    return;
            }
        }
        catch (...)
        {
            // The file is then written whole at the end, which reports the
            // fault if it is still there.
            lock.lock();
            mFailed = true;
            return;
        }
        lock.lock();
    }
}

std::unique_ptr<qel_base::AheadImageWriter> OutputRows::TakeWriter(const OutputChoice& choice)
{
    Join();
    mActive = false;
    if (mFailed || choice != mChoice)
        mWriter.reset();
    return std::move(mWriter);
}

} // namespace qel_frontend
