// The output image and its file name: the name of a frame from the output
// name, the input file and the output type; standard streams; the image's
// storage; writing with output to file off; alpha only in the formats that
// hold it.
#include "frontend/imageprocessing.h"

#include <gtest/gtest.h>

#include <string>

#include "qelms/messagecatalogue.h"
#include "base/exception.h"
#include "base/image/filebackedimage.h"
#include "frontendtesthelpers.h"

namespace fe = qel_frontend;

namespace
{

QELMS_Object Options(const char* outputName, const char* inputName, int type)
{
    QELMS_Object options(qel::objclass::ControlData);
    options.SetInt(QELMSFourCC("Widt"), 8);
    options.SetInt(QELMSFourCC("Heig"), 4);
    if (outputName != nullptr)
        options.SetUCS2String(QELMSFourCC("OFNa"), qel_base::ConvertASCIIToUCS2(outputName).c_str());
    if (inputName != nullptr)
        options.SetUCS2String(QELMSFourCC("IFNa"), qel_base::ConvertASCIIToUCS2(inputName).c_str());
    if (type != 0)
        options.SetInt(QELMSFourCC("OFTy"), type);
    return options;
}

TEST(ImageProcessing, NamesTheOutputFileOfAFrame)
{
    const struct
    {
        const char* outputName; ///< null: no 'OFNa'
        const char* inputName;  ///< null: no 'IFNa'
        int type;               ///< 0: no 'OFTy'
        int frame;
        int digits;
        const char* expected;
    } rows[] = {
        {nullptr, "scenes/glass.qel", 0, 0, 0, "scenes/glass.png"},
        {"", "scenes/glass.qel", 3, 0, 0, "scenes/glass.png"},
        {"out/", "glass.qel", 1, 0, 0, "out/glass.tga"},
        {"out/", "scenes/glass.qel", 2, 0, 0, "out/glass.tga"},
        {"picture.png", "glass.qel", 3, 0, 0, "picture.png"},
        {"picture.PNG", "glass.qel", 3, 0, 0, "picture.PNG.png"},
        {"picture.jpg", "glass.qel", 3, 0, 0, "picture.jpg.png"},
        {"picture.", "glass.qel", 5, 0, 0, "picture.ppm"},
        {".png", "glass.qel", 3, 0, 0, "glass.png"},
        {"out/.png", "scenes/glass.qel", 3, 0, 0, "out/glass.png"},
        {nullptr, nullptr, 0, 0, 0, "object.png"},
        {"pic", "glass.qel", 4, 0, 0, "pic.jpg"},
        {"pic", "glass.qel", 6, 0, 0, "pic.bmp"},
        {"pic", "glass.qel", 7, 0, 0, "pic.exr"},
        {"pic", "glass.qel", 8, 0, 0, "pic.hdr"},
        {"pic", "glass.qel", 9, 0, 0, "pic.bmp"},
        {nullptr, "anim.qel", 3, 7, 3, "anim007.png"},
        {nullptr, "anim.qel", 3, 0, 2, "anim00.png"},
        {"frames/f.png", "anim.qel", 3, 12, 2, "frames/f12.png"},
        // More digits than the count widen the number; the name stays whole.
        {nullptr, "anim.qel", 3, 12345, 3, "anim12345.png"},
        {"a\\b.png", "x.qel", 3, 0, 0, "a\\b.png"}, // '\' is a character of a POSIX name
    };
    for (const auto& row : rows)
    {
        QELMS_Object options = Options(row.outputName, row.inputName, row.type);
        fe::ImageProcessing processing(options);
        EXPECT_EQ(qel_base::ConvertUCS2ToASCII(processing.GetOutputFilename(options, row.frame, row.digits)),
                  row.expected)
            << (row.outputName ? row.outputName : "(none)") << " " << row.type;
    }
}

TEST(ImageProcessing, SendsOnlyStreamableFormatsToStandardStreams)
{
    const struct
    {
        const char* outputName;
        int type;
        const char* expected; ///< null: refused
    } rows[] = {
        {"-", 3, "stdout"},     {"stdout", 1, "stdout"}, {"stderr", 8, "stderr"}, {"-", 5, "stdout"},
        {"-", 6, "stdout"},     {"-", 9, "stdout"},      {"-", 4, nullptr},       {"stderr", 7, nullptr},
        {"STDOUT", 3, "STDOUT.png"}, // the comparison is exact
    };
    for (const auto& row : rows)
    {
        QELMS_Object options = Options(row.outputName, "glass.qel", row.type);
        fe::ImageProcessing processing(options);
        if (row.expected == nullptr)
        {
            try
            {
                processing.GetOutputFilename(options, 0, 0);
                ADD_FAILURE() << row.outputName << " " << row.type;
            }
            catch (const qel_base::Exception& e)
            {
                EXPECT_STREQ(e.what(), "Output to STDOUT/STDERR not supported for selected file format");
            }
            continue;
        }
        EXPECT_EQ(qel_base::ConvertUCS2ToASCII(processing.GetOutputFilename(options, 0, 0)), row.expected)
            << row.outputName << " " << row.type;
    }

    QELMS_Object toError = Options("stderr", "glass.qel", 3);
    fe::ImageProcessing processing(toError);
    EXPECT_FALSE(processing.OutputToStdout(toError));
    EXPECT_TRUE(processing.OutputToStderr(toError));
}

TEST(ImageProcessing, RefusesAnUnknownOutputType)
{
    for (int type : {0, 10, -1})
    {
        QELMS_Object options = Options("pic", "glass.qel", 3);
        options.SetInt(QELMSFourCC("OFTy"), type);
        fe::ImageProcessing processing(options);
        for (int operation = 0; operation < 2; ++operation)
        {
            try
            {
                if (operation == 0)
                    processing.GetOutputFilename(options, 0, 0);
                else
                    processing.WriteImage(options, 0, 0);
                ADD_FAILURE() << type;
            }
            catch (const qel_base::Exception& e)
            {
                EXPECT_STREQ(e.what(), "Invalid file type for output") << type;
            }
        }
    }
}

TEST(ImageProcessing, KeepsLargeImagesInAFileBeyondTheMemoryLimit)
{
    QELMS_Object options = Options("pic", "glass.qel", 3);
    options.SetInt(QELMSFourCC("Widt"), 4000);
    options.SetInt(QELMSFourCC("Heig"), 4000);
    {
        fe::ImageProcessing processing(options);
        EXPECT_NE(dynamic_cast<qel_base::FileRGBFTImage*>(processing.GetImage().get()), nullptr)
            << "305 MiB over the default 128";
        EXPECT_TRUE(processing.GetImage()->IsPremultiplied());
        EXPECT_EQ(processing.GetImage()->GetWidth(), 4000u);
    }
    QELMS_Object small = Options("pic", "glass.qel", 3);
    fe::ImageProcessing processing(small);
    EXPECT_EQ(dynamic_cast<qel_base::FileRGBFTImage*>(processing.GetImage().get()), nullptr);
    EXPECT_EQ(processing.GetImage()->GetWidth(), 8u);
    EXPECT_EQ(processing.GetImage()->GetHeight(), 4u);
}

TEST(ImageProcessing, WritesNothingWhenOutputToFileIsOff)
{
    fetest::OpenSession session;
    qeltest::TempDir folder;
    const std::string name = folder.file("off.png");
    QELMS_Object options = Options(name.c_str(), "glass.qel", 3);
    options.SetBool(QELMSFourCC("OToF"), false);
    fe::ImageProcessing processing(options);
    EXPECT_TRUE(processing.WriteImage(options, 0, 0).empty());
    EXPECT_TRUE(qeltest::ReadFile(name).empty());

    options.SetBool(QELMSFourCC("OToF"), true);
    EXPECT_EQ(qel_base::ConvertUCS2ToASCII(processing.WriteImage(options, 0, 0)), name);
    EXPECT_EQ(qeltest::ReadFile(name).substr(1, 3), "PNG");

    QELMS_Object nowhere = Options(folder.file("missing/folder/x.png").c_str(), "glass.qel", 3);
    try
    {
        processing.WriteImage(nowhere, 0, 0);
        ADD_FAILURE() << "a file that cannot be opened";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), qel_base::ErrCannotOpenFile);
    }
}

TEST(ImageProcessing, WritesAlphaOnlyInFormatsThatHoldIt)
{
    // Output_Alpha on: the byte of each file that tells whether it has alpha.
    fetest::OpenSession session;
    qeltest::TempDir folder;
    const struct
    {
        int type;
        const char* file;
        std::size_t offset;
        unsigned char expected;
        const char* meaning;
    } rows[] = {
        {6, "a.bmp", 28, 24, "BMP: 24 bits per pixel, no alpha"},
        {9, "s.bmp", 28, 24, "the platform's format (BMP): no alpha"},
        {1, "a.tga", 16, 32, "Targa: 32 bits per pixel"},
        {3, "a.png", 25, 6, "PNG: colour type RGBA"},
    };
    for (const auto& row : rows)
    {
        const std::string name = folder.file(row.file);
        QELMS_Object options = Options(name.c_str(), "glass.qel", row.type);
        options.SetBool(QELMSFourCC("OAlp"), true);
        fe::ImageProcessing processing(options);
        processing.WriteImage(options, 0, 0);
        const std::string data = qeltest::ReadFile(name);
        ASSERT_GT(data.size(), row.offset) << row.meaning;
        EXPECT_EQ(static_cast<unsigned char>(data[row.offset]), row.expected) << row.meaning;
    }
}

} // namespace
