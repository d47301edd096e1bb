// The render front end driven against the real back end in-process: one
// frame from the scene file to the image file, every output type, an
// animation, the report files and console flags, the search of the library
// paths, and the scene and view records' life.
#include "frontend/renderfrontend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frontend/animationprocessing.h"
#include "frontend/renderstatefile.h"
#include "frontendtesthelpers.h"

using qel_frontend::ImageProcessing;
namespace fe = qel_frontend;

namespace
{

// Front end calls in these tests go through worker.Run, which makes them on the worker that also
// handles the back end's messages. While a callable runs there, no message is taken, and several
// tests rely on that to see a fixed state. Exceptions thrown in the callable come out of Run in
// the test.
class RenderFrontendTest : public fetest::FrontendFixture<>
{
};

// The search moves on by one character after a match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// Each byte goes through uint8_t first, because a plain char may be signed and a byte of 0x80 or
// more would then spread ones over the higher bits. The bytes 00 00 00 20 give 32. The caller must
// make sure that at + 3 lies inside the string.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

qel_base::UCS2String Wide(const std::string& text)
{
    return qel_base::ConvertASCIIToUCS2(text);
}

} // namespace

// Follows one frame through its whole life: prepare the output name, parse, create the view,
// render, write the image, discard the state file, then close view and scene. The states are
// checked between the steps, because each step needs the one before it.
TEST_F(RenderFrontendTest, RendersOneFrameFromTheSceneFileToAPngFile)
{
    EXPECT_TRUE(credits.log->Has("Qelvyne(tm) Ray Tracer Version")) << "the back end's credits";

    // 32 by 24 pixels make the 768 that the progress message must report further down.
    QELMS_Object options = Options("// nothing but the background\n#declare Unused = 1;\n", 32, 24, "glass.qel");
    // Preparing the output also completes the options: the output name is derived from the scene
    // file, so "glass.qel" leads to "glass.png".
    std::shared_ptr<ImageProcessing> image = PrepareOutput(options);
    EXPECT_EQ(qel_base::ConvertUCS2ToASCII(options.GetUCS2String(QELMSFourCC("OFNa"))), folder.file("glass.png"));

    ASSERT_EQ(Parse(options), fe::kSceneReady);
    EXPECT_EQ(qel_base::ConvertUCS2ToASCII(options.GetUCS2String(QELMSFourCC("OPat"))), folder.path() + "/")
        << "the output folder is written back with '/'";
    EXPECT_TRUE(Console().Has("Parser Options")) << "the parse options are printed when the parse starts";
    EXPECT_TRUE(Console().Has("Parser Statistics"));

    CreateView(options, image);
    EXPECT_EQ(worker.Run([&] { return frontend->GetSceneState(scene); }), fe::kSceneViewing);
    EXPECT_EQ(worker.Run([&] { return frontend->GetViewState(view); }), fe::kViewCreated);
    EXPECT_EQ(worker.Run([&] { return frontend->GetImage(view); }), image->GetImage());
    std::shared_ptr<fe::Display> display = worker.Run([&] { return frontend->GetDisplay(view); });
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(static_cast<fetest::RecordingDisplay&>(*display).initialised, 1);

    const std::string stateFile = folder.file("glass.qel-state");
    // The start of the render and the look at the file share one callable, so no message from the
    // back end can be handled in between and the render cannot be seen as finished yet.
    EXPECT_TRUE(worker.Run(
        [&]
        {
            frontend->StartRender(view, options);
            return qel_base::Path(stateFile.c_str()).FileExists();
        }))
        << "the render keeps a state file while it runs";
    ASSERT_EQ(WaitForRender(), fe::kViewRendered);
    EXPECT_TRUE(qel_base::Path(stateFile.c_str()).FileExists()) << "kept until the image is written";
    EXPECT_TRUE(Console().Has("Render Options"));
    EXPECT_TRUE(Console().Has("Rendering completed 768 of 768 pixels (100%)"));
    EXPECT_TRUE(Console().Has("Render Statistics"));
    EXPECT_EQ(static_cast<fetest::RecordingDisplay&>(*display).outside, 0);

    // Frame number 0 with 0 digits stands for a single image, whose name gets no number.
    const std::string written = qel_base::ConvertUCS2ToASCII(image->WriteImage(options, 0, 0));
    EXPECT_EQ(written, folder.file("glass.png"));
    const std::string png = qeltest::ReadFile(written);
    // A PNG file starts with an 8-byte signature, then a 4-byte length and the 4 bytes "IHDR",
    // which puts the width at offset 16 and the height at 20. Reading both needs 24 bytes.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(BigEndian32(png, 16), 32u);
    EXPECT_EQ(BigEndian32(png, 20), 24u);
    // The state file is not removed by the end of the render or by WriteImage; it goes when this
    // call is made, after the image is on disk. Discarding earlier would lose the way to continue
    // if writing failed.
    worker.Run([&] { frontend->DiscardRenderState(view); });
    EXPECT_FALSE(qel_base::Path(stateFile.c_str()).FileExists()) << "a render with its image written deletes it";

    worker.Run([&] { frontend->CloseView(view); });
    EXPECT_EQ(worker.Run([&] { return frontend->GetViewState(view); }), fe::kViewUnknown);
    EXPECT_EQ(worker.Run([&] { return frontend->GetSceneState(scene); }), fe::kSceneReady)
        << "closing the last view makes the scene ready again";
    worker.Run([&] { frontend->CloseScene(scene); });
    EXPECT_EQ(worker.Run([&] { return frontend->GetSceneState(scene); }), fe::kSceneUnknown);
}

TEST_F(RenderFrontendTest, WritesTheFrameInEveryOutputType)
{
    QELMS_Object options = Options("", 16, 8, "types.qel");
    // The frame is rendered once, and the same image is then written in each type, so differences
    // between the files come from the output type alone.
    std::shared_ptr<ImageProcessing> image = RenderFrame(options);
    const struct
    {
        int type;
        const char* extension;
        std::string magic;
        // Offset of the identifying bytes. Targa has no signature at its start, so its rows look
        // at the image type in byte 2; the other formats are recognised from byte 0.
        std::size_t at;
    } rows[] = {
        {1, ".tga", std::string("\x02", 1), 2},       // plain true-colour Targa
        {2, ".tga", std::string("\x0a", 1), 2},       // run-length encoded
        {3, ".png", "\x89PNG", 0},
        {4, ".jpg", "\xff\xd8\xff", 0},
        {5, ".ppm", "P6", 0},
        {6, ".bmp", "BM", 0},
        {7, ".exr", "\x76\x2f\x31\x01", 0},
        {8, ".hdr", "#?", 0},
        {9, ".bmp", "BM", 0},
    };
    for (const auto& row : rows)
    {
        // A copy for each row, so the type and name set for one row do not reach the next.
        QELMS_Object typed(options);
        typed.SetInt(QELMSFourCC("OFTy"), row.type);
        // The name is given without an extension, and GetOutputFilename has to add the one that
        // fits the type: "out4" becomes "out4.jpg".
        typed.SetUCS2String(QELMSFourCC("OFNa"), Wide(folder.file("out" + std::to_string(row.type))).c_str());
        const std::string name = qel_base::ConvertUCS2ToASCII(image->GetOutputFilename(typed, 0, 0));
        EXPECT_EQ(name, folder.file("out" + std::to_string(row.type) + row.extension)) << row.type;
        // The completed name goes back into the options before writing, and WriteImage must return
        // it unchanged instead of adding a second extension.
        typed.SetUCS2String(QELMSFourCC("OFNa"), Wide(name).c_str());
        EXPECT_EQ(qel_base::ConvertUCS2ToASCII(image->WriteImage(typed, 0, 0)), name) << row.type;
        const std::string bytes = qeltest::ReadFile(name);
        // Stops before substr, which throws when its start lies beyond the end, and also demands
        // that the file holds more than the identifying bytes.
        ASSERT_GT(bytes.size(), row.at + row.magic.size()) << row.type;
        EXPECT_EQ(bytes.substr(row.at, row.magic.size()), row.magic) << row.type;
    }
}

TEST_F(RenderFrontendTest, RendersAnAnimationFrameByFrame)
{
    // Every frame writes what its scene was declared with.
    const std::string text =
        "#fopen Out concat(\"" + folder.path() +
        "/frame\", str(frame_number, 0, 0), \".txt\") write\n"
        "#write(Out, str(clock, 0, 3), \" \", str(clock_delta, 0, 3), \" \", str(initial_frame, 0, 0), \" \",\n"
        "       str(final_frame, 0, 0), \" \", str(initial_clock, 0, 3), \" \", str(final_clock, 0, 3))\n"
        "#fclose Out\n";
    QELMS_Object options = Options(text, 16, 8, "anim.qel");
    options.SetInt(QELMSFourCC("IFrm"), 1);
    options.SetInt(QELMSFourCC("FFrm"), 3);
    // Three frames over a clock from 0 to 1 leave two steps, so clock_delta is (1 - 0) / (3 - 1) =
    // 0.5 and the frames run at 0, 0.5 and 1.
    options.SetFloat(QELMSFourCC("IClk"), 0.0f);
    options.SetFloat(QELMSFourCC("FClk"), 1.0f);
    options.SetUCS2String(QELMSFourCC("RFNa"), u"render.out");
    options.SetUCS2String(QELMSFourCC("OPat"), Wide(folder.path() + "/").c_str());

    fe::AnimationProcessing animation(options);
    // One image processing object serves all frames; what changes is the frame's options, the
    // number and the digits.
    std::shared_ptr<ImageProcessing> image = std::make_shared<ImageProcessing>(options);
    std::vector<std::string> written;
    // The test for more frames comes after the frame is done, so the first frame is rendered in
    // any case and ComputeNextFrame is called only while frames remain.
    for (;;)
    {
        QELMS_Object frame = animation.GetFrameRenderOptions();
        const int number = animation.GetFrameNumber();
        const int digits = animation.GetFrameNumberDigits();
        // The numbered name is set before the parse, so the scene and the view both work with the
        // final name of this frame. With 3 as the last frame one digit is enough, which gives
        // "anim1.png" to "anim3.png".
        frame.SetUCS2String(QELMSFourCC("OFNa"), image->GetOutputFilename(frame, number, digits).c_str());
        ASSERT_EQ(Parse(frame), fe::kSceneReady) << number;
        CreateView(frame, image);
        worker.Run([&] { frontend->StartRender(view, frame); });
        ASSERT_EQ(WaitForRender(), fe::kViewRendered) << number;
        written.push_back(qel_base::ConvertUCS2ToASCII(image->WriteImage(frame, number, digits)));
        // The frame is closed before the next one starts, since the fixture keeps a single current
        // scene and view.
        CloseFrame();
        if (!animation.MoreFrames())
            break;
        animation.ComputeNextFrame();
    }

    EXPECT_EQ(written, (std::vector<std::string>{folder.file("anim1.png"), folder.file("anim2.png"),
                                                 folder.file("anim3.png")}));
    // The fields are clock, clock_delta, first and last frame, first and last clock. Only the
    // first field changes from frame to frame.
    const char* const declared[] = {"0.000 0.500 1 3 0.000 1.000", "0.500 0.500 1 3 0.000 1.000",
                                    "1.000 0.500 1 3 0.000 1.000"};
    for (int frame = 1; frame <= 3; ++frame)
        EXPECT_EQ(qeltest::ReadFile(folder.file("frame" + std::to_string(frame) + ".txt")), declared[frame - 1])
            << frame;

    // The first frame starts the report file; every later one appends to it
    // behind a banner.
    const std::string report = qeltest::ReadFile(folder.file("render.out"));
    // Three frames write three blocks of render options, but the first starts the file without a
    // banner, so two banners remain.
    EXPECT_EQ(Count(report, "Appending to stream output file"), 2u);
    EXPECT_EQ(Count(report, "Render Options"), 3u);
}

TEST_F(RenderFrontendTest, SendsEachReportToItsFileAndToTheConsoleByItsFlag)
{
    QELMS_Object options = Options("#warning \"Careful there.\"\n#debug \"Noted.\\n\"\n", 16, 8, "reports.qel");
    options.SetUCS2String(QELMSFourCC("OPat"), Wide(folder.path() + "/").c_str());
    options.SetUCS2String(QELMSFourCC("WFNa"), u"warn.txt");
    options.SetBool(QELMSFourCC("WCon"), false);
    // "on" is a switch word here and not a file name: the stream goes to its default file,
    // debug.out, in the output folder.
    options.SetUCS2String(QELMSFourCC("DFNa"), u"on");
    options.SetUCS2String(QELMSFourCC("AFNa"), u"");
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    worker.Run([&] { frontend->CloseScene(scene); }); // closes the report files

    EXPECT_FALSE(Console().Has("Careful there.")) << "'WCon' off keeps warnings off the console";
    EXPECT_TRUE(Console().Has("Noted."));
    // The files are read after the scene is closed, because until then they are still open and
    // text may not have reached the disk.
    const std::string warnings = qeltest::ReadFile(folder.file("warn.txt"));
    const std::string debug = qeltest::ReadFile(folder.file("debug.out"));
    const std::string all = qeltest::ReadFile(folder.file("alltext.out"));
    EXPECT_NE(warnings.find("Careful there."), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("Noted."), std::string::npos);
    EXPECT_NE(debug.find("Noted."), std::string::npos) << debug;
    // The combined file receives all streams, including the warning that 'WCon' kept off the
    // console: the console flag does not affect files.
    for (const char* text : {"Careful there.", "Noted.", "Parser Options", "Parser Statistics"})
        EXPECT_NE(all.find(text), std::string::npos) << text;
    EXPECT_FALSE(qel_base::Path(folder.file("render.out").c_str()).FileExists()) << "no option, no file";
}

TEST_F(RenderFrontendTest, RefusesReportFilesOutsideTheOutputFolder)
{
    QELMS_Object options = Options("", 16, 8, "reports.qel");
    options.SetUCS2String(QELMSFourCC("OPat"), Wide(folder.path() + "/").c_str()); // keep files in the test folder
    // The relative name leads into a subfolder of the output folder, which is enough to be
    // refused.
    options.SetUCS2String(QELMSFourCC("WFNa"), u"logs/w.txt");
    try
    {
        // The scene must be refused at its creation, before any parsing. A try block is used
        // because both the text and the code of the exception are checked.
        worker.Run([&] { return frontend->CreateScene(backend.address, options, fe::ConsoleCreator()); });
        FAIL() << "a report file in a folder of its own";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Stream output files must reside in same directory as image output file.");
        EXPECT_EQ(e.code(), qel_base::ErrInvalidParameter);
    }
    // The refused scene left nothing behind: the next one is made and parsed.
    options.SetUCS2String(QELMSFourCC("WFNa"), u"w.txt");
    // Only the file name was changed, so success here shows that the folder was the reason for the
    // refusal.
    EXPECT_EQ(Parse(options), fe::kSceneReady);
    worker.Run([&] { frontend->CloseScene(scene); });
}

TEST_F(RenderFrontendTest, FindsIncludeFilesOnTheLibraryPathsInOrder)
{
    // The parser asks for lib.inc, lib.INC and lib, in that order: an
    // earlier candidate on a later library path wins over a later candidate
    // on an earlier one.
    for (const char* library : {"L1", "L2", "L3"})
        std::filesystem::create_directory(folder.file(library));
    // L1 comes first on the path but offers only the second candidate name; L2 and L3 both offer
    // the first.
    folder.write("L1/lib.INC", "#debug \"from L1\\n\"\n");
    folder.write("L2/lib.inc", "#debug \"from L2\\n\"\n");
    folder.write("L3/lib.inc", "#debug \"from L3\\n\"\n");
    QELMS_Object options = Options("#include \"lib\"\n", 16, 8, "include.qel");
    QELMS_List paths;
    // L1 is listed with a trailing slash and L2 and L3 without, so the search has to cope with
    // both forms.
    for (const std::string& path : {std::string(), folder.file("L1") + "/", folder.file("L2"), folder.file("L3")})
    {
        QELMS_Attribute item(Wide(path));
        paths.Append(item);
    }
    options.Set(QELMSFourCC("LibP"), paths);
    ASSERT_EQ(Parse(options), fe::kSceneReady) << Console().Text();
    // The trace: lib.inc is looked for on all paths first, is missing in L1 and is found in L2.
    // L1/lib.INC would be the next candidate and is not reached, and L3 loses to L2 by its place
    // in the list.
    EXPECT_TRUE(Console().Has("from L2")) << Console().Text();
    EXPECT_FALSE(Console().Has("from L1"));
    EXPECT_FALSE(Console().Has("from L3"));
    worker.Run([&] { frontend->CloseScene(scene); });
}

TEST_F(RenderFrontendTest, ReportsAParseFailureAndFailsTheScene)
{
    QELMS_Object options = Options("#include \"missing.inc\"\n", 16, 8, "broken.qel");
    EXPECT_EQ(Parse(options), fe::kSceneFailed);
    EXPECT_TRUE(Console().Has("Fatal error in parser: ")) << Console().Text();
    // A failed scene still exists and has a state, but it cannot carry a view; the request has to
    // throw rather than return one.
    EXPECT_THROW(worker.Run([&] { return frontend->CreateView(scene, options, nullptr, fe::DisplayCreator()); }),
                 qel_base::Exception)
        << "no view of a scene that did not parse";
    // Failure does not remove the scene. It has to be closed like any other, and only then does
    // its state become unknown.
    worker.Run([&] { frontend->CloseScene(scene); });
    EXPECT_EQ(worker.Run([&] { return frontend->GetSceneState(scene); }), fe::kSceneUnknown);
}

TEST_F(RenderFrontendTest, ClosingASceneClosesItsViewsFirst)
{
    QELMS_Object options = Options("", 16, 8, "views.qel");
    std::shared_ptr<ImageProcessing> image = PrepareOutput(options);
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    CreateView(options, image);
    // The view is left open on purpose. Closing the scene has to take it along, so neither
    // identifier is known afterwards.
    worker.Run([&] { frontend->CloseScene(scene); });
    EXPECT_EQ(worker.Run([&] { return frontend->GetViewState(view); }), fe::kViewUnknown);
    EXPECT_EQ(worker.Run([&] { return frontend->GetSceneState(scene); }), fe::kSceneUnknown);
}

// Each row calls an operation in a state that does not allow it. The exception must come at once,
// and the state checked after the loop must be unchanged, so that a wrong call does no harm to a
// good scene.
TEST_F(RenderFrontendTest, RefusesOperationsOutOfTurnBeforeSendingAnything)
{
    QELMS_Object options = Options("", 16, 8, "turns.qel");
    std::shared_ptr<ImageProcessing> image = PrepareOutput(options);
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    const struct
    {
        const char* name;
        std::function<void()> operation;
        int code; ///< 1: no code
    } rows[] = {
        {"parse a parsed scene", [&] { frontend->StartParser(scene, options); }, qel_base::ErrNotNow},
        {"stop a parsed scene", [&] { frontend->StopParser(scene); }, qel_base::ErrNotNow},
        {"pause a parsed scene", [&] { frontend->PauseParser(scene); }, qel_base::ErrNotNow},
        {"a scene on a back end never connected",
         [&] { frontend->CreateScene(backend.address + 1, options, fe::ConsoleCreator()); }, 1},
    };
    for (const auto& row : rows)
    {
        try
        {
            worker.Run(row.operation);
            ADD_FAILURE() << row.name;
        }
        catch (const qel_base::Exception& e)
        {
            // The argument of code() is what it returns when the exception carries no code, so a
            // row with 1 expects an exception that has only a text.
            EXPECT_EQ(e.code(1), row.code) << row.name;
        }
    }
    EXPECT_EQ(worker.Run([&] { return frontend->GetSceneState(scene); }), fe::kSceneReady);

    // The second half needs a view that exists but has not started to render: pausing, resuming
    // and stopping are all out of turn then.
    CreateView(options, image);
    for (auto operation : {&fetest::Frontend::PauseRender, &fetest::Frontend::ResumeRender,
                           &fetest::Frontend::StopRender})
        EXPECT_THROW(worker.Run([&] { (frontend.get()->*operation)(view); }), qel_base::Exception);
    EXPECT_EQ(worker.Run([&] { return frontend->GetViewState(view); }), fe::kViewCreated);
    CloseFrame();
}

TEST_F(RenderFrontendTest, TurnsGammaHandlingOnForAVersionOf37Once)
{
    // Only the start of the message is kept, which is enough to find and count it.
    const std::string warning = "Warning: A version of 3.7 or greater was specified in an INI file or on the";
    // The scene says 3.6 and sets no assumed_gamma; the options say 3.7.
    QELMS_Object options = Options("#version 3.6;\n", 16, 8, "gamma.qel");
    options.SetFloat(QELMSFourCC("Vers"), 3.7f);
    std::shared_ptr<ImageProcessing> image = PrepareOutput(options);
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    // Two views of the same scene: the first turns gamma handling on and warns, the second must
    // get the same settings without a new warning.
    for (int round = 0; round < 2; ++round)
    {
        // Creating a view writes gamma settings into the options it is given. A copy keeps the
        // second round from starting with the results of the first.
        QELMS_Object viewOptions(options);
        CreateView(viewOptions, image);
        EXPECT_EQ(viewOptions.GetInt(QELMSFourCC("WGaT")), 1) << round;
        EXPECT_FLOAT_EQ(viewOptions.GetFloat(QELMSFourCC("WGam")), 1.0f) << round;
        EXPECT_FALSE(viewOptions.HasKey(QELMSFourCC("FGaT"))) << round;
        std::shared_ptr<fe::Display> display = worker.Run([&] { return frontend->GetDisplay(view); });
        ASSERT_NE(display, nullptr);
        // The working gamma is linear while the display's is not, so pixels need a conversion and
        // the curve may not be the neutral one.
        EXPECT_NE(display->GetGamma(), qel_base::NeutralGammaCurve::Instance()) << "working to display gamma";
        worker.Run([&] { frontend->CloseView(view); });
    }
    EXPECT_EQ(Count(Console().Text(), warning), 1u) << "the scene keeps the setting: one warning";
    worker.Run([&] { frontend->CloseScene(scene); });

    // An older version leaves it off: file and working gamma are the display's.
    QELMS_Object older = Options("#version 3.6;\n", 16, 8, "gamma36.qel");
    // Type 2 with 1.8 is set for the display alone; the checks below expect the same pair to turn
    // up as file and working gamma.
    older.SetFloat(QELMSFourCC("Vers"), 3.6f);
    older.SetInt(QELMSFourCC("DGaT"), 2);
    older.SetFloat(QELMSFourCC("DGam"), 1.8f);
    std::shared_ptr<ImageProcessing> olderImage = PrepareOutput(older);
    ASSERT_EQ(Parse(older), fe::kSceneReady);
    CreateView(older, olderImage);
    // Console() belongs to the newest scene here: the first scene did print this warning, and the
    // second must not.
    EXPECT_FALSE(Console().Has(warning));
    EXPECT_EQ(older.GetInt(QELMSFourCC("FGaT")), 2);
    EXPECT_EQ(older.GetInt(QELMSFourCC("WGaT")), 2);
    EXPECT_FLOAT_EQ(older.GetFloat(QELMSFourCC("FGam")), 1.8f);
    EXPECT_FLOAT_EQ(older.GetFloat(QELMSFourCC("WGam")), 1.8f);
    // Working and display gamma are both 1.8, so nothing has to be converted and the neutral curve
    // is used.
    EXPECT_EQ(worker.Run([&] { return frontend->GetDisplay(view); })->GetGamma(), qel_base::NeutralGammaCurve::Instance());
    CloseFrame();
}

TEST_F(RenderFrontendTest, PixelsStillQueuedWhenAStopIsAskedForAreDropped)
{
    // The render runs while the worker takes no message; then the stop
    // request works off the queue. What was queued by then is neither
    // drawn nor saved: on a huge image that backlog would hold the stop back
    // for as long as drawing it took. A continued render renders those
    // blocks again.
    QELMS_Object options = Options("background { rgb 1 }", 4000, 4000, "stop.qel");
    std::shared_ptr<ImageProcessing> image = PrepareOutput(options);
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    CreateView(options, image);
    // Start, wait and stop must stay in one callable. During the sleep the worker takes no
    // message, so finished blocks pile up in the queue; split into several calls, some blocks
    // would be drawn before the stop and the checks below would fail.
    worker.Run(
        [&]
        {
            frontend->StartRender(view, options);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            frontend->StopRender(view);
        });
    // A stopped render ends in the failed state, not in the rendered one.
    EXPECT_EQ(WaitForRender(), fe::kViewFailed);
    worker.Run(
        [&]
        {
            const std::shared_ptr<fe::Display> display = frontend->GetDisplay(view);
            // ASSERT_NE leaves only the lambda when it fails, not the test; it is here to guard
            // the dereference in the next check.
            ASSERT_NE(display, nullptr);
            EXPECT_EQ(static_cast<const fetest::RecordingDisplay&>(*display).drawn.size(), 0u) << "nothing was drawn";
        });
    CloseFrame();
    std::error_code error;
    // With an error_code, file_size does not throw for a missing file but returns the largest
    // value of its type, so the comparison fails with a message instead of ending the test by an
    // exception.
    EXPECT_EQ(std::filesystem::file_size(folder.file("stop.qel-state"), error), fe::RenderStateFile::kHeaderSize)
        << "only the header: no block was saved";
}

TEST_F(RenderFrontendTest, MakesTheImageDisplayAndStateFileTheOptionsAskFor)
{
    const struct
    {
        const char* name;
        bool outputToFile;
        bool display;
        int backup; ///< -1: no 'BacT'
        bool image;
        bool stateFile;
    } rows[] = {
        {"defaults", true, true, -1, true, true},
        {"no output to file", false, true, -1, false, false},
        {"no output to file, a state file asked for", false, true, 1, false, true},
        {"no state file", true, true, 0, true, false},
        {"no display", true, false, -1, true, true},
    };
    for (const auto& row : rows)
    {
        QELMS_Object options = Options("", 16, 8, "setup.qel");
        options.SetBool(QELMSFourCC("OToF"), row.outputToFile);
        options.SetBool(QELMSFourCC("Disp"), row.display);
        // With -1 the attribute is left out altogether, which is a different case from setting it
        // to false: the default has to apply.
        if (row.backup >= 0)
            options.SetBool(QELMSFourCC("BacT"), row.backup != 0);
        std::shared_ptr<ImageProcessing> image = PrepareOutput(options);
        ASSERT_EQ(Parse(options), fe::kSceneReady) << row.name;
        // Without output to file a null image is allowed. The refusals below show that it is an
        // error when output to file is set.
        CreateView(options, row.outputToFile ? image : nullptr);
        EXPECT_EQ(worker.Run([&] { return frontend->GetImage(view); }) != nullptr, row.image) << row.name;
        EXPECT_EQ(worker.Run([&] { return frontend->GetDisplay(view); }) != nullptr, row.display) << row.name;
        // Looks at the file right after the start, within the same callable, before the worker can
        // handle any message about the render.
        const bool stateFile = worker.Run(
            [&]
            {
                frontend->StartRender(view, options);
                return qel_base::Path(folder.file("setup.qel-state").c_str()).FileExists();
            });
        EXPECT_EQ(stateFile, row.stateFile) << row.name;
        EXPECT_EQ(WaitForRender(), fe::kViewRendered) << row.name;
        // All rows use the same scene name and so the same state file. Without this call a file
        // left by one row would be found by the next, and a row that expects none would fail.
        worker.Run([&] { frontend->DiscardRenderState(view); });
        CloseFrame();
    }

    // Output to file without an image processing is an internal error; an
    // image of another size is refused.
    QELMS_Object options = Options("", 16, 8, "setup.qel");
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    // This image is 20 pixels wide and the scene's options say 16, so the two cannot belong
    // together.
    QELMS_Object other = Options("", 20, 8, "other.qel");
    const std::shared_ptr<ImageProcessing> wrongSize = std::make_shared<ImageProcessing>(other);
    const struct
    {
        std::shared_ptr<ImageProcessing> image;
        int code;
        const char* text;
    } refusals[] = {
        {nullptr, qel_base::ErrNullPointer,
         "Internal error: output to file is set, but no ImageProcessing object supplied"},
        {wrongSize, 1, "Invalid partial rendered image. Image size does not match!"},
    };
    // Both refusals run against the same parsed scene, so the second one also needs the first to
    // have left it ready.
    for (const auto& refusal : refusals)
    {
        try
        {
            worker.Run([&] { return frontend->CreateView(scene, options, refusal.image, fe::DisplayCreator()); });
            ADD_FAILURE() << refusal.text;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_STREQ(e.what(), refusal.text);
            EXPECT_EQ(e.code(1), refusal.code);
        }
        EXPECT_EQ(worker.Run([&] { return frontend->GetSceneState(scene); }), fe::kSceneReady)
            << "a refused view leaves the scene as it was";
    }
    // No view was created by the refused calls, so closing the scene is all that is left to do.
    worker.Run([&] { frontend->CloseScene(scene); });
}
