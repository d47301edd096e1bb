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

ImageProcessing::~ImageProcessing() = default;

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

UCS2String ImageProcessing::WriteImage(QELMS_Object& options, int frame, int digits)
{
    if (options.HasKey(msgkey::OutputToFile) && !options.GetBool(msgkey::OutputToFile))
        return UCS2String();

    const OutputFileFormat& format = OutputFormatOf(options, "qel_frontend::ImageProcessing::WriteImage");
    qel_base::ImageWriteOptions writeOptions;
    writeOptions.bitsPerChannel =
        std::uint8_t(std::clamp<std::int32_t>(options.GetIntOrDefault(msgkey::BitsPerColour, 8), 5, 16));
    // Alpha only where the output type table says the format holds it: the
    // options warn that the other formats get none, and the file agrees.
    const OutputFileTypeEntry* typeEntry = ProcessRenderOptions::FindOutputFileType(format.type);
    writeOptions.outputAlpha =
        options.GetBoolOrDefault(msgkey::OutputAlpha, false) && typeEntry != nullptr && typeEntry->alpha;
    writeOptions.grayscaleOutput = options.GetBoolOrDefault(msgkey::GrayscaleOutput, false);
    std::int32_t compression = std::clamp<std::int32_t>(options.GetIntOrDefault(msgkey::Compression, 0), 0, 255);
    if (format.type == outputtype::Targa)
        compression = 0;
    else if (format.type == outputtype::RunLengthTarga)
        compression = 1;
    else if (format.type == outputtype::JPEG)
        compression = std::min(compression, 100);
    writeOptions.compression = std::uint8_t(compression);
    writeOptions.fileGamma = qel_base::MakeGammaCurve(options.GetIntOrDefault(msgkey::FileGammaType, 3),
                                                      options.GetFloatOrDefault(msgkey::FileGamma, 2.2f));
    writeOptions.sceneGamma = qel_base::MakeGammaCurve(options.GetIntOrDefault(msgkey::WorkingGammaType, 1),
                                                       options.GetFloatOrDefault(msgkey::WorkingGamma, 1.0f));
    writeOptions.premultiplyGiven = false;
    writeOptions.premultiplied = false;
    const bool dither = options.GetBoolOrDefault(msgkey::Dither, false);
    writeOptions.dither = qel_base::GetDitherHandler(
        dither ? unsigned(options.GetIntOrDefault(msgkey::DitherMethod, 3)) : 0u, mImage->GetWidth());

    UCS2String name = options.GetUCS2StringOrDefault(msgkey::OutputFileName, "");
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
