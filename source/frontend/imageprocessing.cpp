// The output image and its file (see imageprocessing.h).
#include "frontend/imageprocessing.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/path.h"
#include "frontend/processrenderoptions.h"

namespace qel_frontend
{

using qel_base::Image;
using qel_base::Path;
using qel_base::UCS2String;

namespace
{

constexpr QELMSType kWidth = QELMSFourCC("Widt");
constexpr QELMSType kHeight = QELMSFourCC("Heig");
constexpr QELMSType kBlockSize = QELMSFourCC("RBSi");
constexpr QELMSType kImageMemory = QELMSFourCC("MIBM");
constexpr QELMSType kOutputName = QELMSFourCC("OFNa");
constexpr QELMSType kOutputType = QELMSFourCC("OFTy");
constexpr QELMSType kInputName = QELMSFourCC("IFNa");
constexpr QELMSType kOutputToFile = QELMSFourCC("OToF");
constexpr QELMSType kBitsPerColour = QELMSFourCC("BPCo");
constexpr QELMSType kOutputAlpha = QELMSFourCC("OAlp");
constexpr QELMSType kGrayscale = QELMSFourCC("GOut");
constexpr QELMSType kCompression = QELMSFourCC("OFCo");
constexpr QELMSType kFileGammaType = QELMSFourCC("FGaT");
constexpr QELMSType kFileGamma = QELMSFourCC("FGam");
constexpr QELMSType kWorkingGammaType = QELMSFourCC("WGaT");
constexpr QELMSType kWorkingGamma = QELMSFourCC("WGam");
constexpr QELMSType kDither = QELMSFourCC("Dith");
constexpr QELMSType kDitherMethod = QELMSFourCC("DitM");

const OutputFileFormat kOutputFileFormats[] = {
    {1, Image::TGA, ".tga", 1, true},  {2, Image::TGA, ".tga", 1, true},  {3, Image::PNG, ".png", 2, true},
    {4, Image::JPEG, ".jpg", 7, false}, {5, Image::PPM, ".ppm", 3, true}, {6, Image::BMP, ".bmp", 9, true},
    {7, Image::EXR, ".exr", 10, false}, {8, Image::HDR, ".hdr", 11, true}, {9, Image::SYS, ".bmp", 12, true},
};

const OutputFileFormat& OutputFormatOf(QELMS_Object& options, const char* function)
{
    const OutputFileFormat* row = FindOutputFileFormat(options.GetIntOrDefault(kOutputType, 3));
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
    const std::int32_t width = options.GetIntOrDefault(kWidth, 160);
    const std::int32_t height = options.GetIntOrDefault(kHeight, 120);
    if (width < 1 || height < 1)
        throw QEL_EXCEPTION("qel_frontend::ImageProcessing::ImageProcessing", qel_base::ErrInvalidParameter,
                            "Invalid image size for output");
    // The block size only sets the storage granularity of a file-backed
    // image; it is kept where its square stays a sensible block.
    const std::uint32_t block = std::uint32_t(std::clamp<std::int32_t>(options.GetIntOrDefault(kBlockSize, 32), 4, 4096));
    const std::uint32_t limit = std::uint32_t(options.GetIntOrDefault(kImageMemory, 128));
    mImage.reset(Image::Create(unsigned(width), unsigned(height), limit, block * block));
    OutputToStdout(options);
    mImage->SetPremultiplied(true);
}

ImageProcessing::~ImageProcessing() = default;

bool ImageProcessing::OutputToStdout(QELMS_Object& options)
{
    const UCS2String name = options.GetUCS2StringOrDefault(kOutputName, "");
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
    const UCS2String name = options.GetUCS2StringOrDefault(kOutputName, "");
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
        const Path input(options.GetUCS2StringOrDefault(kInputName, "object.qel"));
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

UCS2String ImageProcessing::WriteImage(QELMS_Object& options, int frame, int digits)
{
    if (options.HasKey(kOutputToFile) && !options.GetBool(kOutputToFile))
        return UCS2String();

    const OutputFileFormat& format = OutputFormatOf(options, "qel_frontend::ImageProcessing::WriteImage");
    qel_base::ImageWriteOptions writeOptions;
    writeOptions.bitsPerChannel = std::uint8_t(std::clamp<std::int32_t>(options.GetIntOrDefault(kBitsPerColour, 8), 5, 16));
    // Alpha only where the output type table says the format holds it: the
    // options warn that the other formats get none, and the file agrees.
    const OutputFileTypeEntry* typeEntry = ProcessRenderOptions::FindOutputFileType(format.type);
    writeOptions.outputAlpha =
        options.GetBoolOrDefault(kOutputAlpha, false) && typeEntry != nullptr && typeEntry->alpha;
    writeOptions.grayscaleOutput = options.GetBoolOrDefault(kGrayscale, false);
    std::int32_t compression = std::clamp<std::int32_t>(options.GetIntOrDefault(kCompression, 0), 0, 255);
    if (format.type == 1)
        compression = 0;
    else if (format.type == 2)
        compression = 1;
    else if (format.type == 4)
        compression = std::min(compression, 100);
    writeOptions.compression = std::uint8_t(compression);
    writeOptions.fileGamma =
        qel_base::MakeGammaCurve(options.GetIntOrDefault(kFileGammaType, 3), options.GetFloatOrDefault(kFileGamma, 2.2f));
    writeOptions.sceneGamma = qel_base::MakeGammaCurve(options.GetIntOrDefault(kWorkingGammaType, 1),
                                                       options.GetFloatOrDefault(kWorkingGamma, 1.0f));
    writeOptions.premultiplyGiven = false;
    writeOptions.premultiplied = false;
    const bool dither = options.GetBoolOrDefault(kDither, false);
    writeOptions.dither = qel_base::GetDitherHandler(
        dither ? unsigned(options.GetIntOrDefault(kDitherMethod, 3)) : 0u, mImage->GetWidth());

    UCS2String name = options.GetUCS2StringOrDefault(kOutputName, "");
    if (name.empty())
        name = GetOutputFilename(options, frame, digits);

    // A new file that replaces the old one only once it is whole, so that
    // a reader (or a second render of the same name) never sees a part.
    std::unique_ptr<qel_base::OStream> file =
        qel_base::NewOStream(Path(name), format.fileKind, qel_base::OutputMode::kReplace);
    if (!file)
        throw QEL_EXCEPTION("qel_frontend::ImageProcessing::WriteImage", qel_base::ErrCannotOpenFile);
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

} // namespace qel_frontend
