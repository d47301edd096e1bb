// The render-state file: its header and name, the replay of a stored file
// into a new view (what is done, what is to be skipped, where new records
// go), the refusal of damaged files, and continuing a stopped render
// against the real back end until its image equals an uninterrupted one.
#include "frontend/renderstatefile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "frontendtesthelpers.h"

namespace fe = qel_frontend;
namespace msgkey = qel::msgkey;
using qel_base::Path;
using qel_base::UCS2String;

namespace
{

UCS2String Wide(const std::string& text)
{
    return qel_base::ConvertASCIIToUCS2(text);
}

std::string Narrow(const UCS2String& text)
{
    return qel_base::ConvertUCS2ToASCII(text);
}

bool Exists(const std::string& name)
{
    return Path(name.c_str()).FileExists();
}

/// The layout of the replay tests' renders: 32 x 16 pixels in blocks of 8.
fe::RenderStateFile::Layout TestLayout()
{
    fe::RenderStateFile::Layout layout;
    layout.width = 32;
    layout.height = 16;
    // Columns and rows count from 0 and the last one is included, so 32 x 16 pixels end at column
    // 31 and row 15. First column, first row, pattern and step keep the defaults of Layout.
    layout.lastColumn = 31;
    layout.lastRow = 15;
    layout.blockSize = 8;
    return layout;
}

std::string LittleEndian32(std::int32_t value)
{
    // The lowest byte comes first. The conversion to unsigned makes the shift well defined for
    // negative values: -7 becomes the bytes f9 ff ff ff.
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char((std::uint32_t(value) >> (8 * i)) & 0xff);
    return bytes;
}

/// A header; with a layout, that layout recorded in the reserved part.
std::string Header(const char* version = "0001", bool withLayout = true,
                   const fe::RenderStateFile::Layout& layout = TestLayout())
{
    // The 512 bytes start as zeros and are filled in place: the signature in bytes 0 to 24, zeros
    // in 25 to 27, the version in 28 to 31. The layout follows from byte 32 as a four-byte tag and
    // nine 32-bit numbers, 40 bytes in all, and ends at byte 71. The rest stays zero.
    std::string header(512, '\0');
    header.replace(0, 25, "Qelvyne Render State File");
    header.replace(28, 4, version);
    if (withLayout)
    {
        std::string recorded = "LYT1";
        // The order of this list is the order in the file, so it must match what MakeHeader
        // writes.
        for (std::int32_t value : {layout.width, layout.height, layout.firstColumn, layout.lastColumn, layout.firstRow,
                                   layout.lastRow, layout.blockSize, layout.pattern, layout.step})
            recorded += LittleEndian32(value);
        header.replace(32, recorded.size(), recorded);
    }
    return header;
}

// ---------------------------------------------------------------------------
// Header and name

TEST(RenderStateFile, WritesAndChecksTheHeader)
{
    // The nine values all differ, so two fields swapped in writing or reading would show. The
    // negative step checks that the sign survives the four bytes.
    fe::RenderStateFile::Layout layout;
    layout.width = 640;
    layout.height = 480;
    layout.firstColumn = 10;
    layout.lastColumn = 629;
    layout.firstRow = 0;
    layout.lastRow = 479;
    layout.blockSize = 64;
    layout.pattern = 3;
    layout.step = -7;
    unsigned char made[fe::RenderStateFile::kHeaderSize];
    fe::RenderStateFile::MakeHeader(made, layout);
    // The whole array is compared with a header built by hand, so this checks its size of 512
    // bytes as well as each field's place.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(made), sizeof(made)), Header("0001", true, layout));

    // The order of the checks shows in the results: a file shorter than the header is reported as
    // short, a wrong signature or a nonzero byte after it as invalid, and only a good signature
    // with another version as another version. The first row has bytes after the header, which
    // must not disturb the reading.
    const struct
    {
        const char* name;
        std::string bytes;
        fe::RenderStateFile::HeaderCheck expected;
        bool recorded;
    } rows[] = {
        {"valid", Header("0001", true, layout) + "more", fe::RenderStateFile::kHeaderValid, true},
        {"valid, no layout recorded", Header("0001", false), fe::RenderStateFile::kHeaderValid, false},
        {"cut short", Header().substr(0, 100), fe::RenderStateFile::kHeaderShort, false},
        {"empty", "", fe::RenderStateFile::kHeaderShort, false},
        {"another signature", "Qelvyne Render State Fila" + Header().substr(25), fe::RenderStateFile::kHeaderInvalid,
         false},
        {"no zero bytes after it", Header().replace(26, 1, "x"), fe::RenderStateFile::kHeaderInvalid, false},
        {"another version", Header("0002"), fe::RenderStateFile::kHeaderOtherVersion, false},
    };
    for (const auto& row : rows)
    {
        qel_base::IMemStream stream(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size());
        // Starting from the opposite of the expected value proves that ReadHeader sets the flag
        // itself, also when it refuses the header.
        bool recorded = !row.recorded;
        fe::RenderStateFile::Layout read;
        EXPECT_EQ(fe::RenderStateFile::ReadHeader(stream, recorded, read), row.expected) << row.name;
        EXPECT_EQ(recorded, row.recorded) << row.name;
        if (row.recorded)
        {
            EXPECT_TRUE(read == layout) << row.name << ": " << read.Text();
        }
    }
}

TEST(RenderStateFile, TheLayoutComesFromTheRenderOptions)
{
    QELMS_Object options(qel::objclass::ControlData);
    fe::RenderStateFile::Layout layout = fe::RenderStateFile::Layout::OfRender(options);
    EXPECT_EQ(layout.Text(), "160 by 120, columns 1 to 160, rows 1 to 120, block size 32, pattern 0, step 0")
        << "the defaults";
    // A window edge can be a fraction of the size or a pixel number counted from 1. Left 0.5 of
    // 640 skips 320 columns, so the window starts at column 321, and Bottom 240.0 is row 240
    // itself. Text() prints these numbers counted from 1, while the fields count from 0.
    options.SetInt(QELMSFourCC("Widt"), 640);
    options.SetInt(QELMSFourCC("Heig"), 480);
    options.SetFloat(QELMSFourCC("Left"), 0.5f);
    options.SetFloat(QELMSFourCC("Bott"), 240.0f);
    options.SetInt(QELMSFourCC("RBSi"), 16);
    options.SetInt(QELMSFourCC("RPat"), 2);
    options.SetInt(QELMSFourCC("RBSt"), 5);
    layout = fe::RenderStateFile::Layout::OfRender(options);
    EXPECT_EQ(layout.Text(), "640 by 480, columns 321 to 640, rows 1 to 240, block size 16, pattern 2, step 5");

    // A window given as a fraction or as pixel numbers is the same window.
    options.SetFloat(QELMSFourCC("Left"), 321.0f);
    // Half of 480 rows is row 240, the same edge that 240.0 gave above, just as 321.0 now stands
    // for the former 0.5 on the left.
    options.SetFloat(QELMSFourCC("Bott"), 0.5f);
    EXPECT_TRUE(fe::RenderStateFile::Layout::OfRender(options) == layout);
}

TEST(RenderStateFile, IsNamedAfterTheOutputFileInTheOutputFolder)
{
    // Only the last extension is replaced, so "a.b.png" keeps "a.b". Folders inside the output or
    // input name are dropped in favour of the folder passed in: "out/image.png" with "out/" does
    // not become "out/out/image". An output name that is empty or has no file part, such as
    // "out/", falls back to the input name.
    const struct
    {
        const char* folder;
        const char* outputName;
        const char* inputName;
        const char* expected;
    } rows[] = {
        {"", "a.b.png", "scene.qel", "a.b.qel-state"},
        {"out/", "out/image.png", "scene.qel", "out/image.qel-state"},
        {"out/", "", "dir/scene.qel", "out/scene.qel-state"},
        {"", "", "scene.qel", "scene.qel-state"},
        {"/abs/", "picture", "scene.qel", "/abs/picture.qel-state"},
        {"", "out/", "noextension", "noextension.qel-state"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Narrow(fe::RenderStateFile::StateFileName(Path(row.folder), Wide(row.outputName), Wide(row.inputName))
                             .ToUCS2String()),
                  row.expected)
            << row.outputName << " / " << row.inputName;
}

// ---------------------------------------------------------------------------
// Replay into a view, without a back end

/// A front end of one view whose image messages go to the real image
/// message handler; it records the block number of every message replayed.
class StateHarness : public fe::RenderFrontendBase
{
public:
    StateHarness(QELMSContext* context, unsigned int width, unsigned int height) : RenderFrontendBase(context)
    {
        // The view is set up by hand, as no back end creates it. The image must exist before the
        // first block message, because the handler draws into it, and its float format lets the
        // tests compare colours such as 0.3 without 8-bit rounding.
        view.state = fe::kViewCreated;
        view.image.reset(qel_base::Image::Create(width, height, qel_base::Image::RGBFTFloat));
    }

    std::shared_ptr<fe::Console> GetConsole(fe::SceneId) override { return nullptr; }
    std::shared_ptr<qel_base::Image> GetImage(fe::ViewId) override { return view.image; }
    std::shared_ptr<fe::Display> GetDisplay(fe::ViewId) override { return view.display; }

    fe::SceneEntry scene;
    fe::ViewEntry view;
    fe::ImageMessageHandler handler;
    std::vector<int> replayed;

protected:
    void HandleParserMessage(fe::SceneId, QELMSType, QELMS_Object&) override {}
    void HandleFileMessage(fe::SceneId, QELMSType, QELMS_Object&, QELMS_Object&) override {}
    void HandleRenderMessage(fe::ViewId, QELMSType, QELMS_Object&) override {}
    void HandleImageMessage(fe::ViewId, QELMSType identifier, QELMS_Object& message) override
    {
        // ContinueBackup delivers each stored record here. Tests that write blocks call 'handler'
        // directly instead, so 'replayed' lists replayed records alone. A record without a block
        // number would show as -1.
        replayed.push_back(message.GetIntOrDefault(msgkey::PixelId, -1));
        handler.HandleMessage(scene, view, identifier, message);
    }
    void HandleBackendFailure(const std::string&, std::int32_t) override {}
    bool KnowsScene(fe::SceneId) const override { return false; }
};

/// The image of the harness is 32 x 16 pixels in eight blocks of 8 x 8,
/// four across; every pixel of block n has red (n + 1) / 10.
constexpr unsigned int kWidth = 32;
constexpr unsigned int kHeight = 16;
// Four blocks across (32 / 8) times two down (16 / 8). A change to the size has to be matched
// here, in BlockMessage, in RedOfBlock and in TestLayout.
constexpr int kBlocks = 8;

QELMS_Message BlockMessage(int block)
{
    // Blocks are numbered row by row. Block 5 has left (5 % 4) * 8 = 8 and top (5 / 4) * 8 = 8,
    // and since the right and bottom edges are included it covers pixels 8 to 15 both ways.
    const int left = (block % 4) * 8;
    const int top = (block / 4) * 8;
    QELMS_Message message(qel::objclass::PixelData, qel::msgclass::ViewImage, qel::msgid::PixelBlockSet);
    message.SetInt(msgkey::PixelId, block);
    message.SetInt(msgkey::PixelSize, 1);
    message.SetInt(msgkey::Left, left);
    message.SetInt(msgkey::Top, top);
    message.SetInt(msgkey::Right, left + 7);
    message.SetInt(msgkey::Bottom, top + 7);
    message.SetInt(msgkey::ViewId, 1);
    std::vector<float> colours;
    // Five floats for each of the 64 pixels, 320 in all, with red first. Red is the one value that
    // depends on the block, so it is enough to tell which block was drawn where.
    for (int i = 0; i < 64; ++i)
        colours.insert(colours.end(), {float(block + 1) / 10.0f, 0.25f, 0.5f, 0.0f, 0.0f});
    QELMS_Attribute pixels(colours);
    message.Set(msgkey::PixelBlock, pixels);
    return message;
}

float RedOfBlock(qel_base::Image& image, int block)
{
    float red = 0, green = 0, blue = 0, transmit = 0;
    // One pixel inside the block stands for the whole of it: for block 5 this is x = 8 + 3 = 11, y
    // = 8 + 5 = 13. The two offsets differ, and neither lies on the block's edge.
    image.GetRGBT(unsigned(block % 4) * 8 + 3, unsigned(block / 4) * 8 + 5, red, green, blue, transmit);
    return red;
}

// The fixture writes state files through a first harness and continues them through a second, so a
// test can change the file's bytes in between. Each harness lives inside one call on the worker,
// whose context it uses.
class RenderStateReplay : public ::testing::Test
{
protected:
    QELMS_Object Options(bool outputToFile = true)
    {
        // These options must describe the layout of TestLayout(), because the tests compare the
        // stored header with Header(). The output name img.png leads to the state file
        // img.qel-state that StateFile() returns.
        QELMS_Object options(qel::objclass::ControlData);
        options.SetUCS2String(QELMSFourCC("OFNa"), Wide(folder.file("img.png")).c_str());
        options.SetUCS2String(QELMSFourCC("IFNa"), Wide(folder.file("img.qel")).c_str());
        options.SetBool(QELMSFourCC("OToF"), outputToFile);
        options.SetInt(QELMSFourCC("Widt"), int(kWidth));
        options.SetInt(QELMSFourCC("Heig"), int(kHeight));
        options.SetInt(QELMSFourCC("RBSi"), 8);
        return options;
    }
    // The trailing slash makes the path a folder, the form in which the naming test passes its
    // folders.
    Path OutputFolder() const { return Path(Wide(folder.path() + "/")); }
    std::string StateFile() const { return folder.file("img.qel-state"); }

    /// A state file as a render writes it, holding the given blocks.
    void Store(const std::vector<int>& blocks)
    {
        worker.Run(
            [&]
            {
                // NewBackup starts the file afresh, so a second Store replaces the blocks of the
                // first. Once it has set the view's stream, the handler appends a record for each
                // final block it draws. The writer is destroyed at the end of this call, which
                // closes the file and lets go of it before a test reads or continues it.
                StateHarness writer(worker.Context(), kWidth, kHeight);
                QELMS_Object options = Options();
                writer.NewBackup(options, writer.view, OutputFolder());
                for (int block : blocks)
                {
                    QELMS_Message message = BlockMessage(block);
                    writer.handler.HandleMessage(writer.scene, writer.view, qel::msgid::PixelBlockSet, message);
                }
            });
    }

    // Everything a test wants to know of a continue, copied out because the harness with its image
    // and stream is gone when Continue returns. 'serial' is the first block missing from the file,
    // and 'skip' holds the stored blocks beyond it.
    struct Replay
    {
        // No block has this number, so a continue that leaves the serial unset is noticed.
        std::int32_t serial = -1;
        std::vector<int> skip;
        std::vector<int> replayed;
        std::vector<float> red;     ///< of each block in the new image
        std::int64_t writeAt = -1;  ///< where the next record goes; -1 without a stream
    };

    /// Continues into a fresh view.
    Replay Continue(bool outputToFile = true)
    {
        return worker.Run(
            [&]
            {
                Replay replay;
                StateHarness harness(worker.Context(), kWidth, kHeight);
                QELMS_Object options = Options(outputToFile);
                // ContinueBackup reads the stored records, hands them to HandleImageMessage, fills
                // in the serial and the blocks to skip, and leaves the stream where the next
                // record belongs.
                harness.ContinueBackup(options, harness.view, fe::ViewId(1, 1), replay.serial, replay.skip,
                                       OutputFolder());
                replay.replayed = harness.replayed;
                for (int block = 0; block < kBlocks; ++block)
                    replay.red.push_back(RedOfBlock(*harness.view.image, block));
                if (harness.view.renderStateStream)
                    replay.writeAt = harness.view.renderStateStream->Stream().Tell();
                return replay;
            });
    }

    fetest::OpenSession session;
    qeltest::TempDir folder;
    fetest::Worker worker;
};

TEST_F(RenderStateReplay, ReplaysTheStoredBlocksAndStartsAtTheFirstMissingOne)
{
    // The serial is the lowest block not stored, whatever the order in the file. With 2, 0, 6 and
    // 1 stored, blocks 0 to 2 are complete, so the render goes on at 3 and has to skip 6 when it
    // gets there. With 4 and 7 stored it starts at 0 and skips both.
    const struct
    {
        std::vector<int> stored;
        std::int32_t serial;
        std::vector<int> skip;
    } rows[] = {
        {{}, 0, {}},
        {{0, 1, 2}, 3, {}},
        {{0, 1, 5}, 2, {5}},
        {{1, 0, 3}, 2, {3}},   // threads finish blocks out of order
        {{2, 0, 6, 1}, 3, {6}},
        {{4, 7}, 0, {4, 7}},
    };
    for (const auto& row : rows)
    {
        const std::string name = ::testing::PrintToString(row.stored);
        Store(row.stored);
        // The size is taken before the continue, so that the later comparison is with the file as
        // the first render left it.
        const std::int64_t size = std::int64_t(qeltest::ReadFile(StateFile()).size());
        const Replay replay = Continue();
        EXPECT_EQ(replay.serial, row.serial) << name;
        EXPECT_EQ(replay.skip, row.skip) << name;
        EXPECT_EQ(replay.replayed, row.stored) << name << ": every record, in the order stored";
        for (int block = 0; block < kBlocks; ++block)
        {
            const bool stored = std::count(row.stored.begin(), row.stored.end(), block) != 0;
            // Checking the missing blocks too shows that the replay drew nothing outside the
            // stored ones: their pixels keep the 0 of a new image.
            EXPECT_FLOAT_EQ(replay.red[block], stored ? float(block + 1) / 10.0f : 0.0f) << name << " block " << block;
        }
        EXPECT_EQ(replay.writeAt, size) << name << ": new records follow the stored ones";
        if (row.stored.empty())
        {
            EXPECT_EQ(size, 512) << "a file of the header alone";
        }
    }
}

TEST_F(RenderStateReplay, StopsAtADamagedRecordAndWritesOnFromThere)
{
    // Two files are stored one after the other. The first gives the bytes of three whole records,
    // the second the length up to the end of block 1, which is also the offset in 'whole' where
    // the record of block 2 begins.
    Store({0, 1, 2});
    const std::string whole = qeltest::ReadFile(StateFile());
    Store({0, 1});
    const std::size_t twoRecords = qeltest::ReadFile(StateFile()).size();

    // Each row keeps the first two records whole and spoils what follows. In the last row the
    // string needs its explicit length of 12, since the bytes begin with a zero that would
    // otherwise end the literal at once.
    const struct
    {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"last record cut short", whole.substr(0, whole.size() - 10)},
        {"last record cut inside its header", whole.substr(0, twoRecords + 7)},
        {"garbage after the records", whole.substr(0, twoRecords) + std::string(300, '\x5a')},
        {"a record whose size runs past the end", whole.substr(0, twoRecords) + "QELVYNMS" +
                                                       std::string("\0\0\x03\x70\x7f\xff\xff\xffRAWS", 12) + "xy"},
    };
    for (const auto& row : rows)
    {
        folder.write("img.qel-state", row.bytes);
        // A damaged tail is not an error, unlike a damaged header: the continue keeps the two
        // whole records, goes on at block 2 and cuts the file back to 'twoRecords'.
        const Replay replay = Continue();
        EXPECT_EQ(replay.serial, 2) << row.name;
        EXPECT_EQ(replay.replayed, (std::vector<int>{0, 1})) << row.name;
        EXPECT_EQ(replay.writeAt, std::int64_t(twoRecords)) << row.name;
        EXPECT_EQ(qeltest::ReadFile(StateFile()), whole.substr(0, twoRecords))
            << row.name << ": the damaged tail is cut off";
    }

    // A record written from the cut on is read back by the next continue.
    worker.Run(
        [&]
        {
            // The last row left a file with blocks 0 and 1. Continuing it and adding block 2 must
            // give the same bytes as storing all three at once, which would fail if the stream
            // stood anywhere but at the cut.
            StateHarness harness(worker.Context(), kWidth, kHeight);
            QELMS_Object options = Options();
            std::int32_t serial = 0;
            std::vector<int> skip;
            harness.ContinueBackup(options, harness.view, fe::ViewId(1, 1), serial, skip, OutputFolder());
            QELMS_Message message = BlockMessage(2);
            harness.handler.HandleMessage(harness.scene, harness.view, qel::msgid::PixelBlockSet, message);
        });
    EXPECT_EQ(qeltest::ReadFile(StateFile()), whole);
    EXPECT_EQ(Continue().serial, 3);
}

TEST_F(RenderStateReplay, RefusesADamagedHeaderNamingTheFileAndKeepsIt)
{
    // Each kind of damage has its own message. 300 bytes are fewer than the header's 512, the 2000
    // bytes of garbage are long enough but lack the signature, and the last row differs in its
    // version alone.
    const struct
    {
        const char* name;
        std::string bytes;
        const char* text;
    } rows[] = {
        {"cut inside the header", Header().substr(0, 300), "Cannot read header from render state file."},
        {"garbage", std::string(2000, '\x13'), "Render state file header appears to be invalid."},
        {"another version", Header("0002") + std::string(100, '\0'),
         "Render state file was written by another version of Qelvyne."},
    };
    for (const auto& row : rows)
    {
        folder.write("img.qel-state", row.bytes);
        // An earlier image has to be there, because starting a new state file can delete it. A
        // refusal must come before that step.
        folder.write("img.png", "an image of an earlier render");
        worker.Run(
            [&]
            {
                StateHarness harness(worker.Context(), kWidth, kHeight);
                QELMS_Object options = Options();
                std::int32_t serial = 0;
                std::vector<int> skip;
                // The exception is caught inside the call on the worker, while the harness still
                // exists, so that its view can be examined after the refusal.
                try
                {
                    harness.ContinueBackup(options, harness.view, fe::ViewId(1, 1), serial, skip, OutputFolder());
                    ADD_FAILURE() << row.name << " is refused";
                }
                catch (const qel_base::Exception& e)
                {
                    EXPECT_EQ(e.code(), qel_base::ErrFileAccess) << row.name;
                    const std::string what = e.what();
                    EXPECT_NE(what.find(row.text), std::string::npos) << what;
                    EXPECT_NE(what.find(StateFile()), std::string::npos) << what << ": names the file";
                    EXPECT_NE(what.find("Delete it, or render without continuing (+C), to start afresh."),
                              std::string::npos)
                        << what << ": says what to do";
                }
                // The view must not keep a stream on the refused file; blocks of a later render
                // could otherwise be written into it.
                EXPECT_EQ(harness.view.renderStateStream, nullptr) << row.name;
                EXPECT_TRUE(harness.replayed.empty()) << row.name;
            });
        EXPECT_EQ(qeltest::ReadFile(StateFile()), row.bytes) << row.name << ": the file stays as it was";
        EXPECT_TRUE(Exists(folder.file("img.png"))) << row.name << ": and so does the output image";
    }
}

TEST_F(RenderStateReplay, NeverContinuesAFileOfAnotherLayout)
{
    Store({0, 1, 2});
    const std::string stored = qeltest::ReadFile(StateFile());
    // This also proves that Options() and TestLayout() agree. The rows below rest on it, as each
    // of them changes a single option and expects a refusal for that alone.
    ASSERT_EQ(stored.substr(0, 512), Header()) << "a new file records its layout";

    // A row uses one of its two values: the window edge is a float option and takes floatValue,
    // the others take intValue. A Left of 0.5 on 32 columns moves the window's start to column 17.
    const struct
    {
        const char* name;
        QELMSType key;
        int intValue;
        float floatValue;
    } rows[] = {
        {"another width", QELMSFourCC("Widt"), 64, 0.0f},
        {"another height", QELMSFourCC("Heig"), 8, 0.0f},
        {"another block size", QELMSFourCC("RBSi"), 16, 0.0f},
        {"another block pattern", QELMSFourCC("RPat"), 1, 0.0f},
        {"another block step", QELMSFourCC("RBSt"), 3, 0.0f},
        {"another window", QELMSFourCC("Left"), 0, 0.5f},
    };
    for (const auto& row : rows)
    {
        worker.Run(
            [&]
            {
                // At 64 x 32 the image is at least as large as the size in any row, so a refusal
                // comes from the layout and not from blocks falling outside the image.
                StateHarness harness(worker.Context(), 64, 32);
                QELMS_Object options = Options();
                if (row.key == QELMSFourCC("Left"))
                    options.SetFloat(row.key, row.floatValue);
                else
                    options.SetInt(row.key, row.intValue);
                std::int32_t serial = 0;
                std::vector<int> skip;
                try
                {
                    harness.ContinueBackup(options, harness.view, fe::ViewId(1, 1), serial, skip, OutputFolder());
                    ADD_FAILURE() << row.name << " is refused";
                }
                catch (const qel_base::Exception& e)
                {
                    EXPECT_EQ(e.code(), qel_base::ErrFileAccess) << row.name;
                    const std::string what = e.what();
                    EXPECT_NE(what.find(StateFile()), std::string::npos) << what;
                    // The message describes the layout of the stored file, not of the render that
                    // was refused, so the user can tell which render the file belongs to.
                    EXPECT_NE(what.find("belongs to a render of 32 by 16, columns 1 to 32, rows 1 to 16, block size 8"),
                              std::string::npos)
                        << what;
                    EXPECT_NE(what.find("Delete it, or render without continuing (+C)"), std::string::npos) << what;
                }
                EXPECT_TRUE(harness.replayed.empty()) << row.name << ": not one pixel of the other layout is drawn";
                EXPECT_EQ(harness.view.renderStateStream, nullptr) << row.name;
            });
        EXPECT_EQ(qeltest::ReadFile(StateFile()), stored) << row.name << ": the file stays as it was";
    }

    // A file that records no layout is continued as it stands.
    folder.write("img.qel-state", Header("0001", false) + stored.substr(512));
    const Replay replay = Continue();
    EXPECT_EQ(replay.serial, 3);
    EXPECT_EQ(replay.replayed, (std::vector<int>{0, 1, 2}));
}

TEST_F(RenderStateReplay, AFileInUseByAnotherRenderIsLeftToIt)
{
    Store({0, 1});
    const std::string stored = qeltest::ReadFile(StateFile());
    const std::string image = folder.write("img.png", "the other render's image");
    // The other render: a stream of its own on the file, locked as a render
    // holds it.
    std::unique_ptr<qel_base::OStream> other = qel_base::NewOStream(Path(Wide(StateFile())), 22, true);
    ASSERT_NE(other, nullptr);
    // Both sides of the conflict live in this process, so the test needs a lock that belongs to
    // the open stream; a lock held by the process as a whole would not stop the harness.
    ASSERT_TRUE(other->TryLockExclusive());

    for (const bool continued : {false, true})
    {
        const char* name = continued ? "continue" : "new render";
        worker.Run(
            [&]
            {
                StateHarness harness(worker.Context(), kWidth, kHeight);
                QELMS_Object options = Options();
                // ContinueBackup has to set this to 0 itself when the file is busy, so that the
                // render starts at its first block; the -1 would give away a serial left alone.
                std::int32_t serial = -1;
                std::vector<int> skip;
                if (continued)
                    harness.ContinueBackup(options, harness.view, fe::ViewId(1, 1), serial, skip, OutputFolder());
                else
                    harness.NewBackup(options, harness.view, OutputFolder());
                // A busy file is no error: the call returns normally with this flag set and
                // without a stream, so the render can go ahead without a state file.
                EXPECT_TRUE(harness.view.renderStateBusy) << name;
                EXPECT_EQ(harness.view.renderStateStream, nullptr) << name << ": nothing is written to it";
                EXPECT_TRUE(harness.replayed.empty()) << name << ": nothing is continued";
                if (continued)
                {
                    EXPECT_EQ(serial, 0);
                    EXPECT_TRUE(skip.empty());
                }
            });
        EXPECT_EQ(qeltest::ReadFile(StateFile()), stored) << name << ": the other render's file is untouched";
        EXPECT_TRUE(Exists(image)) << name << ": and so is its image";
    }

    // Once the other render lets go, the file is this render's.
    other.reset();
    const Replay replay = Continue();
    EXPECT_EQ(replay.serial, 2);

    // A render holds its own file against the next one.
    worker.Run(
        [&]
        {
            StateHarness first(worker.Context(), kWidth, kHeight);
            StateHarness second(worker.Context(), kWidth, kHeight);
            QELMS_Object options = Options();
            // The first harness stays alive during the second call, so its lock is still held. The
            // second must find that out before it empties the file, as the header of the first is
            // already in it.
            first.NewBackup(options, first.view, OutputFolder());
            EXPECT_FALSE(first.view.renderStateBusy);
            ASSERT_NE(first.view.renderStateStream, nullptr);
            second.NewBackup(options, second.view, OutputFolder());
            EXPECT_TRUE(second.view.renderStateBusy);
            QELMS_Message message = BlockMessage(4);
            first.handler.HandleMessage(first.scene, first.view, qel::msgid::PixelBlockSet, message);
        });
    // More than the 512 bytes of the header means that the block drawn after the second attempt
    // was still recorded.
    EXPECT_GT(qeltest::ReadFile(StateFile()).size(), 512u) << "the second render did not empty the first one's file";
}

TEST_F(RenderStateReplay, StartsANewFileWhenThereIsNoneToContinue)
{
    // With no file to continue, ContinueBackup acts like a new render: serial 0, nothing to skip,
    // and a file of the header alone, with the next record at offset 512.
    const Replay replay = Continue(true);
    EXPECT_EQ(replay.serial, 0);
    EXPECT_TRUE(replay.skip.empty());
    EXPECT_EQ(replay.writeAt, 512);
    EXPECT_EQ(qeltest::ReadFile(StateFile()), Header());

    // The file of the first part has to go, so that the continue without output to file really
    // finds none.
    std::remove(StateFile().c_str());
    EXPECT_EQ(Continue(false).writeAt, -1) << "no output to file: no state file";
    EXPECT_FALSE(Exists(StateFile()));
}

TEST_F(RenderStateReplay, ANewFileRemovesOnlyTheRendersOwnOutputImage)
{
    // The image is deleted when output to file is on and the extension is the one of the output
    // type: here type 3 goes with .png and type 1 with .tga. A .png under type 4 stays, since it
    // may not be this render's work.
    const struct
    {
        const char* name;
        const char* outputName;
        int type;
        bool outputToFile;
        bool removed;
    } rows[] = {
        {"the render's PNG", "img.png", 3, true, true},
        {"the render's Targa", "img.tga", 1, true, true},
        {"a file of another type", "img.txt", 3, true, false},
        {"another extension than the type's", "img.png", 4, true, false},
        {"no output to file", "img.png", 3, false, false},
    };
    for (const auto& row : rows)
    {
        const std::string output = folder.write(row.outputName, "old");
        worker.Run(
            [&]
            {
                StateHarness harness(worker.Context(), kWidth, kHeight);
                QELMS_Object options = Options(row.outputToFile);
                options.SetUCS2String(QELMSFourCC("OFNa"), Wide(output).c_str());
                options.SetInt(QELMSFourCC("OFTy"), row.type);
                harness.NewBackup(options, harness.view, OutputFolder());
                // The stream is expected in the last row too: with output to file off, NewBackup
                // still starts a state file and merely leaves the image alone.
                EXPECT_NE(harness.view.renderStateStream, nullptr) << row.name;
            });
        EXPECT_EQ(Exists(output), !row.removed) << row.name;
        // All the output names share the stem "img", so each row writes the same state file, and
        // it must be new each time.
        EXPECT_EQ(qeltest::ReadFile(StateFile()), Header()) << row.name;
        std::remove(output.c_str());
    }
}

// ---------------------------------------------------------------------------
// Continuing a render of the real back end

/// What the image handlers of the continue tests saw: the block number of
/// every final message, and a step to take once a number of them came in.
/// Touched on the front end's worker only.
struct BlockLog
{
    // 'action' runs once, as soon as 'blocks' has at least 'trigger' entries. Set both before the
    // render starts, in the same call on the worker, so that no block can slip in between.
    std::vector<int> blocks;
    std::size_t trigger = 0;
    std::function<void()> action;
};
// The image handler is passed to the front end as a type, so a test cannot hand it an object. The
// fixture points this at its own log; while it is null, nothing is logged.
BlockLog* gBlockLog = nullptr;

class LoggingImageHandler : public fe::ImageMessageHandler
{
protected:
    void DrawPixelSet(fe::ViewEntry& view, QELMS_Object& message, bool final) override
    {
        // The base class goes first, so by the time a block is logged, and by the time an action
        // such as a stop runs, the block has been drawn and handled in full.
        ImageMessageHandler::DrawPixelSet(view, message, final);
        Log(message, final);
    }
    void DrawPixelBlockSet(fe::ViewEntry& view, QELMS_Object& message, bool final) override
    {
        ImageMessageHandler::DrawPixelBlockSet(view, message, final);
        Log(message, final);
    }

private:
    static void Log(QELMS_Object& message, bool final)
    {
        // Messages that are not final are left out, because the same block can come again in its
        // final form and would be counted twice.
        if (!final || gBlockLog == nullptr)
            return;
        gBlockLog->blocks.push_back(message.GetInt(msgkey::PixelId));
        if (gBlockLog->action && gBlockLog->blocks.size() >= gBlockLog->trigger)
        {
            // The action is moved out and the member cleared before the call. The block count
            // stays at or above the trigger, so a block handled during or after the action would
            // otherwise start it again. The explicit null is needed because a moved-from
            // std::function may still hold something.
            std::function<void()> action = std::move(gBlockLog->action);
            gBlockLog->action = nullptr;
            action();
        }
    }
};

typedef fe::RenderFrontend<fe::ParserMessageHandler, fe::FileMessageHandler, fe::RenderMessageHandler,
                           LoggingImageHandler>
    LoggingFrontend;

// These tests run whole renders and watch them through the log. The blocks a continue replays pass
// through the same image handler as those the back end sends, so both kinds end up in one list, in
// the order handled.
class ContinueTrace : public fetest::FrontendFixture<LoggingFrontend>
{
protected:
    void SetUp() override
    {
        FrontendFixture::SetUp();
        gBlockLog = &log;
    }
    void TearDown() override
    {
        // The front end is taken down while the log is still reachable, and the pointer is cleared
        // afterwards, so it does not outlive the fixture that owns the log.
        FrontendFixture::TearDown();
        gBlockLog = nullptr;
    }

    /// The image is 512 x 384 pixels in 3072 blocks of 8 x 8: enough for a
    /// stop to land well before the back end is done. The output is BMP, a
    /// format without a time stamp, so that two renders can be compared
    /// byte for byte.
    static constexpr int kWidth = 512;
    // Inside the fixture these two names hide the constants of the replay tests, which stand for
    // 32 x 16 pixels.
    static constexpr int kHeight = 384;
    static constexpr int kTotal = (kWidth / 8) * (kHeight / 8);

    /// A scene slow enough per pixel (an area light's shadow rays, mirror
    /// rays) that the back end is still rendering when the stop lands, even
    /// on a loaded machine.
    QELMS_Object SceneOptions()
    {
        QELMS_Object options = Options("camera { location <0, 2, -6> look_at <0, 0.8, 0> }\n"
                                       "light_source { <-4, 7, -5> color rgb 1 area_light <2, 0, 0>, <0, 0, 2>, 4, 4 }\n"
                                       "plane { y, 0 pigment { checker color rgb 0 color rgb 1 } finish { reflection 0.3 } }\n"
                                       "#for (I, 0, 5)\n"
                                       "sphere { <I - 2.5, 1, I * 0.5>, 0.5 pigment { color rgb <0.9, 0.2, 0.2> } finish { reflection 0.5 } }\n"
                                       "#end\n",
                                       kWidth, kHeight, "cont.qel");
        options.SetInt(QELMSFourCC("OFTy"), 6);
        return options;
    }
    std::vector<int> Blocks()
    {
        // The log is written on the worker, so it is copied there instead of being read from the
        // test's thread while a render may be running.
        return worker.Run([&] { return log.blocks; });
    }

    BlockLog log;
};

TEST_F(ContinueTrace, ContinuesAStoppedRenderWithTheMissingBlocksOnly)
{
    // The reference: the same scene and options rendered without a stop.
    QELMS_Object reference = SceneOptions();
    // A name of its own keeps the reference's image and state file apart from those of the stopped
    // render, which uses the same folder.
    reference.SetUCS2String(QELMSFourCC("OFNa"), Wide(folder.file("reference")).c_str());
    std::shared_ptr<fe::ImageProcessing> whole = RenderFrame(reference);
    const std::string expected = qeltest::ReadFile(Narrow(whole->WriteImage(reference, 0, 0)));
    ASSERT_FALSE(expected.empty());
    EXPECT_FALSE(Exists(folder.file("reference.qel-state"))) << "a completed render deletes its state file";

    // Stopped at its first final block.
    QELMS_Object stopped = SceneOptions();
    std::shared_ptr<fe::ImageProcessing> first = PrepareOutput(stopped);
    const std::string output = Narrow(stopped.GetUCS2String(QELMSFourCC("OFNa")));
    ASSERT_EQ(Parse(stopped), fe::kSceneReady);
    CreateView(stopped, first);
    worker.Run(
        [&]
        {
            // Log, trigger and action are set in the same call that starts the render. The worker
            // cannot handle a block before this call returns, so the stop is in place for the
            // first one.
            log.blocks.clear();
            log.trigger = 1;
            log.action = [this] { frontend->StopRender(view); };
            frontend->StartRender(view, stopped);
        });
    // A stopped render ends as failed. If the back end had finished before the stop reached it,
    // the view would count as rendered and there would be nothing to continue.
    ASSERT_EQ(WaitForRender(), fe::kViewFailed);
    CloseFrame();
    const std::string stateFile = folder.file("cont.qel-state");
    ASSERT_TRUE(Exists(stateFile)) << "a stopped render leaves its state file";
    EXPECT_GT(qeltest::ReadFile(stateFile).size(), 512u);
    EXPECT_FALSE(Exists(output));

    // Continued in a new run: a new image, a new scene and view.
    QELMS_Object continued = SceneOptions();
    continued.SetBool(QELMSFourCC("ConT"), true);
    std::shared_ptr<fe::ImageProcessing> second = PrepareOutput(continued);
    ASSERT_EQ(Parse(continued), fe::kSceneReady);
    CreateView(continued, second);
    const std::size_t replayedCount = worker.Run(
        [&]
        {
            log.blocks.clear();
            frontend->StartRender(view, continued);
            // StartRender replays the stored blocks before it returns, while new blocks wait until
            // the worker is free to handle messages. The size of the log at this point therefore
            // separates the replayed blocks from the rendered ones.
            return log.blocks.size();
        });
    ASSERT_EQ(WaitForRender(), fe::kViewRendered);
    const std::vector<int> blocks = Blocks();
    EXPECT_TRUE(Exists(stateFile)) << "kept until the image is written";
    // Reaching the rendered state does not delete the file. It goes with this explicit call, so
    // that a failure to write the image would not lose the render.
    worker.Run([&] { frontend->DiscardRenderState(view); });
    CloseFrame();

    const std::set<int> replayed(blocks.begin(), blocks.begin() + std::ptrdiff_t(replayedCount));
    const std::vector<int> rendered(blocks.begin() + std::ptrdiff_t(replayedCount), blocks.end());
    EXPECT_FALSE(replayed.empty()) << "the blocks of the stopped render come back from the state file";
    EXPECT_FALSE(rendered.empty()) << "the stop came after the last block";
    std::set<int> all(replayed);
    // The insert fails for a block that was replayed as well as for one rendered twice, so one set
    // covers both kinds of repetition.
    for (int block : rendered)
        EXPECT_TRUE(all.insert(block).second) << "block " << block << " is rendered once, and only when missing";
    std::vector<int> every(kTotal);
    std::iota(every.begin(), every.end(), 0);
    // The set is sorted, so it can be compared directly with 0 to 3071. A missing block and a
    // number out of range both show.
    EXPECT_EQ(std::vector<int>(all.begin(), all.end()), every) << "every block is there in the end";

    EXPECT_FALSE(Exists(stateFile)) << "the completed render deletes the state file";
    int differing = 0;
    for (unsigned int y = 0; y < kHeight; ++y)
        for (unsigned int x = 0; x < kWidth; ++x)
        {
            float a[4], b[4];
            whole->GetImage()->GetRGBT(x, y, a[0], a[1], a[2], a[3]);
            second->GetImage()->GetRGBT(x, y, b[0], b[1], b[2], b[3]);
            // The floats are compared exactly, with no tolerance: a replayed block has to come
            // back from the file with the very values the back end sent.
            differing += std::equal(a, a + 4, b) ? 0 : 1;
        }
    EXPECT_EQ(differing, 0) << "pixels that differ from the uninterrupted render";
    EXPECT_EQ(qeltest::ReadFile(Narrow(second->WriteImage(continued, 0, 0))), expected)
        << "the continued image equals the uninterrupted one byte for byte";
}

TEST_F(ContinueTrace, ADoneRenderHoldsEveryBlockInItsStateFileUntilTheDelete)
{
    // Read as soon as the view counts as rendered, as the image write and
    // the delete that follow it do: every final block is in the file, whole
    // and in the order it arrived, with nothing after it.
    QELMS_Object options = SceneOptions();
    std::shared_ptr<fe::ImageProcessing> image = PrepareOutput(options);
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    CreateView(options, image);
    const std::string stateFile = folder.file("cont.qel-state");
    worker.Run(
        [&]
        {
            log.blocks.clear();
            frontend->StartRender(view, options);
        });
    // Reads the file through a stream of its own while the front end still has it open, so it sees
    // only what has really reached the file. A file that cannot be opened gives an empty list,
    // which fails the later comparison.
    const auto recordedBlocks = [&]
    {
        std::vector<int> ids;
        std::unique_ptr<qel_base::IStream> in = qel_base::NewIStream(Path(stateFile.c_str()), 22);
        if (!in)
            return ids;
        in->Seek(0, 2);
        const std::int64_t size = in->Tell();
        in->Seek(512);
        // The size of a record is checked before it is read, so a partial one ends the loop
        // instead of making Read run past the end. Reading starts at 512, behind the header.
        while (in->Tell() < size && fe::RenderStateFile::RecordFits(*in, in->Tell(), size))
        {
            QELMS_Message record;
            QELMS_Object::InputStreamT<qel_base::IStream> records(*in);
            record.Read(records);
            ids.push_back(record.GetInt(msgkey::PixelId));
        }
        if (in->Tell() != size)
            ids.push_back(-1); // bytes that are no whole record
        return ids;
    };
    std::vector<int> read;
    ASSERT_TRUE(worker.WaitUntil(
        [&]
        {
            if (frontend->GetViewState(view) != fe::kViewRendered)
                return false;
            // The file is read in the same check that first sees the view as rendered. Reading it
            // in a later call would give the worker time to write outstanding records and hide
            // that they were late.
            read = recordedBlocks();
            return true;
        }));
    EXPECT_EQ(read.size(), std::size_t(kTotal));
    EXPECT_EQ(read, Blocks()) << "the blocks in the order the front end handled them";
    worker.Run([&] { frontend->DiscardRenderState(view); });
    // Checked before CloseFrame, so the deletion is known to come from DiscardRenderState and not
    // from closing the view.
    EXPECT_FALSE(Exists(stateFile)) << "deleted at once";
    CloseFrame();
    bool open = false;
    std::error_code error;
    // On Linux each open descriptor is a link here, and the link of a file deleted while open
    // reads as its path with " (deleted)" added. The error codes keep the loop from throwing:
    // without /proc it has no entries, and a link that cannot be read gives an empty path.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;
        open = open || std::filesystem::read_symlink(entry.path(), linkError).string() == stateFile + " (deleted)";
    }
    EXPECT_FALSE(open) << "and closed by the time the view is";
}

TEST_F(ContinueTrace, RefusesADamagedStateFileCleanly)
{
    QELMS_Object options = SceneOptions();
    options.SetBool(QELMSFourCC("ConT"), true);
    std::shared_ptr<fe::ImageProcessing> image = PrepareOutput(options);
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    CreateView(options, image);

    const std::string stateFile = folder.file("cont.qel-state");
    // The same view is used for all three files. That works only if a refusal leaves the view as
    // it was, ready for another start.
    for (const std::string& bytes : {Header().substr(0, 40), std::string(4096, '\x7f'), Header("0100")})
    {
        folder.write("cont.qel-state", bytes);
        try
        {
            // An exception raised on the worker comes out of Run on this thread, which is why the
            // catch can stand out here.
            worker.Run([&] { frontend->StartRender(view, options); });
            ADD_FAILURE() << "a damaged state file is refused";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(e.code(), qel_base::ErrFileAccess);
            EXPECT_NE(std::string(e.what()).find(stateFile), std::string::npos) << e.what();
        }
        EXPECT_EQ(worker.Run([&] { return frontend->GetViewState(view); }), fe::kViewCreated)
            << "nothing was started";
        EXPECT_EQ(qeltest::ReadFile(stateFile), bytes) << "the state file is kept as it was";
    }
    CloseFrame();
}

TEST_F(ContinueTrace, ChecksTheOutputBeforeContinuing)
{
    QELMS_Object options = SceneOptions();
    std::shared_ptr<fe::ImageProcessing> image = PrepareOutput(options);
    ASSERT_EQ(Parse(options), fe::kSceneReady);
    CreateView(options, image);
    const std::string output = Narrow(options.GetUCS2String(QELMSFourCC("OFNa")));

    // Each row changes a copy of the options, or the folder, and names the error it expects. A
    // continue needs a real output file: one that already exists means the work is done, and a
    // standard stream cannot be continued.
    const struct
    {
        const char* name;
        std::function<void(QELMS_Object&)> prepare;
        int code;
    } rows[] = {
        {"an image that is already rendered",
         [&](QELMS_Object&) { folder.write("cont.bmp", "done"); }, qel_base::ErrImageAlreadyRendered},
        {"output to standard output",
         [&](QELMS_Object& o) { o.SetUCS2String(QELMSFourCC("OFNa"), u"-"); }, qel_base::ErrCannotHandleRequest},
        {"output to standard error with a state file asked for",
         [&](QELMS_Object& o)
         {
             o.SetUCS2String(QELMSFourCC("OFNa"), u"stderr");
             o.SetBool(QELMSFourCC("BacT"), true);
         },
         qel_base::ErrCannotHandleRequest},
    };
    for (const auto& row : rows)
    {
        // The copy keeps one row's output name and flags from reaching the next row.
        QELMS_Object attempt(options);
        attempt.SetBool(QELMSFourCC("ConT"), true);
        row.prepare(attempt);
        try
        {
            worker.Run([&] { frontend->StartRender(view, attempt); });
            ADD_FAILURE() << row.name;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(e.code(), row.code) << row.name;
        }
        EXPECT_EQ(worker.Run([&] { return frontend->GetViewState(view); }), fe::kViewCreated) << row.name;
        // The first row leaves cont.bmp behind. Removing it keeps a later start from being refused
        // as already rendered; in the other rows there is nothing to remove.
        std::remove(output.c_str());
    }

    // With no state file wanted, a continue to standard output renders from
    // the start without one.
    QELMS_Object toStdout(options);
    toStdout.SetBool(QELMSFourCC("ConT"), true);
    // This is what separates the case from the refused rows above: with the state file declined,
    // there is nothing to continue from and so no conflict with standard output. The test does not
    // call WriteImage, so it writes no image itself.
    toStdout.SetBool(QELMSFourCC("BacT"), false);
    toStdout.SetUCS2String(QELMSFourCC("OFNa"), u"-");
    worker.Run([&] { frontend->StartRender(view, toStdout); });
    EXPECT_EQ(WaitForRender(), fe::kViewRendered);
    EXPECT_FALSE(Exists(folder.file("cont.qel-state")));
    // The log was never cleared in this test, so the exact count also shows that none of the
    // refused starts drew a block.
    EXPECT_EQ(Blocks().size(), std::size_t(kTotal));
    CloseFrame();
}

} // namespace
