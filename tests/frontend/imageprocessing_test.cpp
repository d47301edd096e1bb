// The output image and its file name: the name of a frame from the output
// name, the input file and the output type; standard streams; the image's
// storage; writing with output to file off; alpha only in the formats that
// hold it.
#include "frontend/imageprocessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "base/exception.h"
#include "base/image/filebackedimage.h"
#include "frontend/imagemessagehandler.h"
#include "frontendtesthelpers.h"

namespace fe = qel_frontend;

namespace
{

// Builds the smallest set of options the tests need: an 8 by 4 image plus whichever of the two
// names and the type are given. A null name or a type of 0 leaves its key out altogether, which is
// not the same as storing an empty name or a zero. A test that wants the key present with the
// value 0 has to set it afterwards.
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

// Each row is one combination of output name, input file, type and frame number. The expected
// names show the order of the choices: the output name's own stem first, then the stem of the
// input file, then the fixed word "object" when there is neither.
TEST(ImageProcessing, NamesTheOutputFileOfAFrame)
{
    // An extension is dropped from the output name only when it is exactly the one of the type, so
    // "picture.PNG" and "picture.jpg" keep theirs and gain ".png". A lone trailing dot is not
    // doubled: "picture." becomes "picture.ppm". When nothing but a folder or an extension is
    // given, the input's stem fills in without the input's folder, so "out/" with
    // "scenes/glass.qel" gives "out/glass.tga". With no output name at all the input's folder is
    // kept.
    const struct
    {
        const char* outputName; ///< null: no 'OFNa'
        const char* inputName;  ///< null: no 'IFNa'
        int type;               ///< 0: no 'OFTy'
        int frame;
        // The least number of digits for the frame, padded with zeros: frame 7 with 3 digits gives
        // "007". With 0 digits no number is added, whatever the frame.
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
        // The options and the processing object are made anew for each row, so a key that one row
        // leaves out cannot linger from the row before.
        QELMS_Object options = Options(row.outputName, row.inputName, row.type);
        fe::ImageProcessing processing(options);
        EXPECT_EQ(qel_base::ConvertUCS2ToASCII(processing.GetOutputFilename(options, row.frame, row.digits)),
                  row.expected)
            << (row.outputName ? row.outputName : "(none)") << " " << row.type;
    }
}

// A stream name comes back as the canonical "stdout" or "stderr" without an extension, "-" meaning
// stdout. Types 4 and 7, which the naming test shows as ".jpg" and ".exr", are refused for both
// streams.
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
            // The call is caught by hand instead of with EXPECT_THROW because the text of the
            // exception is checked as well. ADD_FAILURE is reached only if the call returns
            // normally.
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

    // The two queries must tell the streams apart: a name of "stderr" answers yes to one of them
    // and no to the other.
    QELMS_Object toError = Options("stderr", "glass.qel", 3);
    fe::ImageProcessing processing(toError);
    EXPECT_FALSE(processing.OutputToStdout(toError));
    EXPECT_TRUE(processing.OutputToStderr(toError));
}

// An explicit 0 is refused here, whereas a missing 'OFTy' in the naming test falls back to ".png".
// The values 10 and -1 lie just outside the types 1 to 9 that the naming test accepts.
TEST(ImageProcessing, RefusesAnUnknownOutputType)
{
    for (int type : {0, 10, -1})
    {
        QELMS_Object options = Options("pic", "glass.qel", 3);
        // Set after Options() because that helper takes 0 to mean that the key is left out.
        options.SetInt(QELMSFourCC("OFTy"), type);
        // The constructor stands outside the try block, so it has to accept the bad type. The
        // refusal is expected only once a name is asked for or an image is written.
        fe::ImageProcessing processing(options);
        // Operation 0 asks for the name and operation 1 writes the image. Both must refuse the
        // type with the same text, so neither path can be changed alone.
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

// A pixel takes five floats, or 20 bytes, so 4000 x 4000 pixels need 320,000,000 bytes, about 305
// MiB. The class of the image tells where it is stored: the cast to FileRGBFTImage succeeds only
// for a file-backed one.
TEST(ImageProcessing, KeepsLargeImagesInAFileBeyondTheMemoryLimit)
{
    QELMS_Object options = Options("pic", "glass.qel", 3);
    options.SetInt(QELMSFourCC("Widt"), 4000);
    options.SetInt(QELMSFourCC("Heig"), 4000);
    {
        // The inner block ends the life of this processing object before the small one is made.
        fe::ImageProcessing processing(options);
        EXPECT_NE(dynamic_cast<qel_base::FileRGBFTImage*>(processing.GetImage().get()), nullptr)
            << "305 MiB over the default 128";
        EXPECT_TRUE(processing.GetImage()->IsPremultiplied());
        EXPECT_EQ(processing.GetImage()->GetWidth(), 4000u);
    }
    QELMS_Object small = Options("pic", "glass.qel", 3);
    fe::ImageProcessing processing(small);
    // 8 x 4 pixels of 20 bytes are 640 bytes, far below the limit, so the cast has to yield null.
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
    // An empty returned name is how WriteImage reports that it wrote no file. The read that
    // follows confirms that no bytes arrived under the name that would have been used.
    EXPECT_TRUE(processing.WriteImage(options, 0, 0).empty());
    EXPECT_TRUE(qeltest::ReadFile(name).empty());

    // The processing object is the same one that was built while the switch was off. WriteImage
    // therefore has to go by the options passed to each call and not by those the constructor saw.
    options.SetBool(QELMSFourCC("OToF"), true);
    EXPECT_EQ(qel_base::ConvertUCS2ToASCII(processing.WriteImage(options, 0, 0)), name);
    // A PNG file starts with one non-text byte followed by the letters "PNG", hence the three
    // characters from index 1. On an empty file substr would throw, which also fails the test.
    EXPECT_EQ(qeltest::ReadFile(name).substr(1, 3), "PNG");

    // The folder in this path does not exist, so opening the file fails. The error code is
    // compared and not the text.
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
        // Where the telling byte sits. In a BMP the bit count follows the 14-byte file header and
        // 14 bytes of the info header, so it is at 28. In a PNG the signature (8), the chunk
        // length and type (8), width and height (8) and bit depth (1) put the colour type at 25.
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
        // Alpha is requested in all rows, so the 24 bits of the BMP rows show that the format
        // overrules the request.
        options.SetBool(QELMSFourCC("OAlp"), true);
        fe::ImageProcessing processing(options);
        processing.WriteImage(options, 0, 0);
        const std::string data = qeltest::ReadFile(name);
        // Guards the index two lines below. ASSERT leaves the whole test at once, so the remaining
        // rows are not tried after a file that is too short.
        ASSERT_GT(data.size(), row.offset) << row.meaning;
        EXPECT_EQ(static_cast<unsigned char>(data[row.offset]), row.expected) << row.meaning;
    }
}

/// A final block of the rectangle whose pixels differ from one another.
QELMS_Message FinalBlock(int left, int top, int right, int bottom)
{
    QELMS_Message message(qel::objclass::PixelData, qel::msgclass::ViewImage, qel::msgid::PixelBlockSet);
    message.SetInt(qel::msgkey::PixelId, 0);
    message.SetInt(qel::msgkey::PixelSize, 1);
    message.SetInt(qel::msgkey::Left, left);
    message.SetInt(qel::msgkey::Top, top);
    message.SetInt(qel::msgkey::Right, right);
    message.SetInt(qel::msgkey::Bottom, bottom);
    std::vector<float> colours;
    // The corners are inclusive and the pixels go row by row from the top, five values each, so a
    // block of (0, 0, 7, 3) carries 8 x 4 x 5 = 160 floats. Pixel (3, 1) becomes 0.5, 0.25, 0.5, 0
    // and 0.75. The periods 7, 5, 3 and 4 differ so that neighbouring pixels and rows do too, and
    // the values stay within 0 to 1.
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            for (float v : {float(x % 7) / 6.0f, float(y % 5) / 4.0f, float((x + y) % 3) / 2.0f, 0.0f,
                            float((x * y) % 4) / 4.0f})
                colours.push_back(v);
    QELMS_Attribute list(colours);
    message.Set(qel::msgkey::PixelBlock, list);
    return message;
}

/// The time stamp text that PNG and PPM files carry.
std::string RenderDate(const std::string& file)
{
    const std::size_t at = file.find("Render Date: ");
    // The label takes 13 of the 33 characters and the stamp the other 20. A text without the label
    // gives an empty string.
    return at == std::string::npos ? std::string() : file.substr(at, 33);
}

/// A frame rendered as blocks arriving in `order` (indices into `blocks`),
/// written once with the rows encoded ahead and once more, wholly, from the
/// same image: the two files must be the same, byte for byte. Retried when
/// the two were stamped with different seconds.
/// `finalRows` is the rows final after the blocks, -1 when the stores stop
/// being followed, -2 when nothing is encoded ahead.
void ExpectAheadFileIsTheWholeWritesFile(QELMS_Object options, const std::vector<std::vector<int>>& blocks,
                                         int finalRows, const char* what)
{
    fetest::OpenSession session;
    qeltest::TempDir folder;
    const std::string name = folder.file("frame");
    options.SetUCS2String(QELMSFourCC("OFNa"), qel_base::ConvertASCIIToUCS2(name).c_str());
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        fe::ImageProcessing processing(options);
        fe::ViewEntry view;
        fe::SceneEntry scene;
        // The view refers to the image that the processing object will write, so blocks stored
        // through the view reach the output.
        view.image = processing.GetImage();
        // Has to come before the first block, since the rows are counted as final while blocks are
        // stored. A null result means that the format is not encoded ahead.
        view.outputRows = processing.BeginFrame(options);
        EXPECT_EQ(view.outputRows == nullptr, finalRows == -2) << what;
        fe::ImageMessageHandler handler;
        for (const std::vector<int>& b : blocks)
        {
            QELMS_Message message = FinalBlock(b[0], b[1], b[2], b[3]);
            handler.HandleMessage(scene, view, message.GetIdentifier(), message);
        }
        if (view.outputRows)
        {
            // Folds two answers into the one expected number: the count of final rows while the
            // stores are followed, and -1 once they no longer are.
            EXPECT_EQ(view.outputRows->Following() ? int(view.outputRows->FinalRows()) : -1, finalRows) << what;
        }
        processing.WriteImage(options, 0, 0);
        const std::string ahead = qeltest::ReadFile(name);
        processing.WriteImage(options, 0, 0);
        const std::string whole = qeltest::ReadFile(name);
        if (RenderDate(ahead) != RenderDate(whole))
            continue;
        EXPECT_EQ(ahead, whole) << what;
        return;
    }
    ADD_FAILURE() << what << ": no two writes within one second";
}

TEST(ImageProcessing, RowsEncodedDuringTheRenderGiveTheSameFile)
{
    // 37 x 29 pixels in blocks of 8, arriving out of order.
    std::vector<std::vector<int>> blocks;
    // Gives 5 x 4 = 20 blocks. Those at the right and bottom edges are cut to the last pixel, for
    // example columns 32 to 36 and rows 24 to 28.
    for (int top = 0; top < 29; top += 8)
        for (int left = 0; left < 37; left += 8)
            blocks.push_back({left, top, std::min(left + 7, 36), std::min(top + 7, 28)});
    std::vector<std::vector<int>> scrambled;
    // A step of 7 through 20 blocks visits 0, 7, 14, 1, 8 and so on. As 7 and 20 share no factor,
    // each block comes up exactly once; a step such as 5 would repeat some and leave others out.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        scrambled.push_back(blocks[(i * 7) % blocks.size()]);
    std::vector<std::vector<int>> twice = blocks;
    twice.push_back(blocks[1]); // its rows were final already

    const auto options = [](int type)
    {
        QELMS_Object o = Options(nullptr, "glass.qel", type);
        o.SetInt(QELMSFourCC("Widt"), 37);
        o.SetInt(QELMSFourCC("Heig"), 29);
        return o;
    };
    ExpectAheadFileIsTheWholeWritesFile(options(3), scrambled, 29, "PNG, blocks out of order");
    ExpectAheadFileIsTheWholeWritesFile(options(5), scrambled, 29, "PPM, blocks out of order");
    ExpectAheadFileIsTheWholeWritesFile(options(3), twice, -1, "PNG, a block stored again after its rows");

    QELMS_Object rich = options(3);
    rich.SetInt(QELMSFourCC("BPCo"), 16);
    rich.SetBool(QELMSFourCC("OAlp"), true);
    rich.SetBool(QELMSFourCC("Dith"), true);
    ExpectAheadFileIsTheWholeWritesFile(rich, scrambled, 29, "PNG, 16 bits, alpha, dither");
    QELMS_Object grey = options(5);
    grey.SetBool(QELMSFourCC("GOut"), true);
    ExpectAheadFileIsTheWholeWritesFile(grey, scrambled, 29, "PGM");

    // A window of columns 5 to 30 and rows 4 to 20: the rows outside it
    // keep what the image held.
    QELMS_Object window = options(3);
    window.SetFloat(qel::msgkey::Left, 5.0f);
    window.SetFloat(qel::msgkey::Right, 30.0f);
    window.SetFloat(qel::msgkey::Top, 4.0f);
    window.SetFloat(qel::msgkey::Bottom, 20.0f);
    // The window counts from 1 and the blocks from 0, so columns 5 to 30 and rows 4 to 20 become 4
    // to 29 and 3 to 19. The two blocks cover just that area, yet all 29 rows are expected to be
    // final, because rows outside the window wait for no block.
    ExpectAheadFileIsTheWholeWritesFile(window, {{4, 3, 29, 10}, {4, 11, 29, 19}}, 29, "PNG, a window");
    // A render that never stores some pixels of its window.
    ExpectAheadFileIsTheWholeWritesFile(options(3), {blocks[0], blocks[2]}, 0, "PNG, pixels never stored");

    // Formats whose rows are not written top first are written whole.
    ExpectAheadFileIsTheWholeWritesFile(options(6), scrambled, -2, "BMP");

    // A file-backed image (2.4 MB over a limit of 1 MiB) is read through its
    // mapping while the later blocks are stored.
    std::vector<std::vector<int>> large;
    for (int top = 0; top < 300; top += 64)
        for (int left = 0; left < 400; left += 64)
            large.push_back({left, top, std::min(left + 63, 399), std::min(top + 63, 299)});
    std::vector<std::vector<int>> largeScrambled;
    // The tiles number 7 x 5 = 35, and 11 shares no factor with 35, so this order too holds each
    // block once.
    for (std::size_t i = 0; i < large.size(); ++i)
        largeScrambled.push_back(large[(i * 11) % large.size()]);
    for (int type : {3, 5})
    {
        QELMS_Object fileBacked = options(type);
        fileBacked.SetInt(QELMSFourCC("Widt"), 400);
        fileBacked.SetInt(QELMSFourCC("Heig"), 300);
        fileBacked.SetInt(QELMSFourCC("MIBM"), 1);
        // Makes sure that the limit really pushes this image into a file. Without the check, the
        // cases below could run on an image in memory unnoticed.
        ASSERT_NE(dynamic_cast<qel_base::FileRGBFTImage*>(fe::ImageProcessing(fileBacked).GetImage().get()), nullptr);
        ExpectAheadFileIsTheWholeWritesFile(fileBacked, largeScrambled, 300,
                                            type == 3 ? "PNG, a file-backed image" : "PPM, a file-backed image");
        fileBacked.SetBool(QELMSFourCC("OAlp"), true);
        fileBacked.SetBool(QELMSFourCC("Dith"), true);
        ExpectAheadFileIsTheWholeWritesFile(fileBacked, largeScrambled, 300, "a file-backed image, alpha, dither");
    }
}

// Rows encoded ahead use the settings known when the frame began. If the bit depth changes after
// that, the file must still follow the options given to WriteImage.
TEST(ImageProcessing, OptionsChangedAfterTheFrameBeganAreWrittenAsAsked)
{
    fetest::OpenSession session;
    qeltest::TempDir folder;
    const std::string name = folder.file("f.png");
    QELMS_Object options = Options(name.c_str(), "glass.qel", 3);
    fe::ImageProcessing processing(options);
    fe::ViewEntry view;
    fe::SceneEntry scene;
    view.image = processing.GetImage();
    view.outputRows = processing.BeginFrame(options);
    // Without rows being encoded ahead the test would prove nothing, so it stops here if there are
    // none.
    ASSERT_NE(view.outputRows, nullptr);
    fe::ImageMessageHandler handler;
    // This one block covers the whole 8 x 4 image, so the pixels are complete before the option
    // changes.
    QELMS_Message message = FinalBlock(0, 0, 7, 3);
    handler.HandleMessage(scene, view, message.GetIdentifier(), message);
    options.SetInt(QELMSFourCC("BPCo"), 16);
    processing.WriteImage(options, 0, 0);
    const std::string data = qeltest::ReadFile(name);
    ASSERT_GT(data.size(), 24u);
    // The bit depth follows 8 bytes of signature, 8 of chunk length and type, and 8 of width and
    // height, which puts it at index 24.
    EXPECT_EQ(static_cast<unsigned char>(data[24]), 16) << "IHDR bit depth";
}

} // namespace
