// The view: the render options, the passes of the render script, the end of
// a render and its failures.
#include "backend/control/view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "backend/control/viewdata.h"
#include "base/test_session.h"
#include "qelms/qelmscontext.h"
#include "scenehelpers.h"
#include "scenerender.h"
#include "support/test_support.h"

using backendtest::Filler;
using backendtest::PixelCollector;
using backendtest::ViewHarness;
namespace msgclass = qel::msgclass;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

// Class and identifier must both match, so the same identifier under another message class is not
// counted. The tests use the count to prove absence (0 of Failed) as well as presence (exactly 1).
std::size_t CountOf(std::vector<QELMS_Message>& messages, QELMSType messageClass, QELMSType identifier)
{
    std::size_t n = 0;
    for (QELMS_Message& m : messages)
        if (m.GetClass() == messageClass && m.GetIdentifier() == identifier)
            ++n;
    return n;
}

/// The final block message of a block number; null when none came.
QELMS_Message* FinalBlock(std::vector<QELMS_Message>& messages, int number)
{
    // A block message without a PixelId reads as -1 here and so matches no block number from 0 up.
    // The pointer returned points into the caller's vector and holds just as long as that vector
    // is neither changed nor destroyed.
    for (QELMS_Message& m : messages)
        if (m.GetIdentifier() == msgid::PixelBlockSet && m.GetIntOrDefault(msgkey::PixelId, -1) == number)
            return &m;
    return nullptr;
}

// Turns a short table of keys and numbers into a Filler. The numbers are all doubles in the table;
// the key's name decides whether a bool, a float or an integer goes into the message.
Filler Options(const std::vector<std::pair<const char*, double>>& values)
{
    // The table is captured by value because callers pass a temporary list, which is gone by the
    // time the Filler runs.
    return [values](QELMS_Message& m)
    {
        for (const auto& value : values)
        {
            // The four characters are packed with the first one highest: "RBSi" becomes
            // 0x52425369. The step through uint8_t keeps a character above 127 from being
            // sign-extended over its neighbours. A key needs four characters, which is why "Top "
            // carries a blank.
            const char* k = value.first;
            const QELMSType key = (QELMSType(std::uint8_t(k[0])) << 24) | (QELMSType(std::uint8_t(k[1])) << 16) |
                                  (QELMSType(std::uint8_t(k[2])) << 8) | QELMSType(std::uint8_t(k[3]));
            // A key in neither list goes out as an integer, with its fraction cut off. A new key
            // with a fractional value has to join the float list: without its entry there, an AATh
            // of 0.1 would be sent as 0.
            const std::string name(k);
            if (name == "Anti" || name == "AAJi" || name == "HRep" || name == "RaFF" || name == "RaTF")
                m.SetBool(key, value.second != 0.0);
            else if (name == "Left" || name == "Top " || name == "Righ" || name == "Bott" || name == "AATh" ||
                     name == "AAJA" || name == "AAGa")
                m.SetFloat(key, float(value.second));
            else
                m.SetInt(key, std::int32_t(value.second));
        }
    };
}

} // namespace

// Levels outside 0 to 9 are held to the nearest end: -3 gives the flags of 0, and 12 those of 9.
// The flags do not simply add up with the level: 2 lacks the bit 0x001 that 1 has, and 6 drops
// 0x002, which 5 has.
TEST(RenderQuality, FlagsOfEachLevel)
{
    const struct
    {
        int level;
        unsigned flags;
    } rows[] = {{-3, 0x003}, {0, 0x003}, {1, 0x003}, {2, 0x002}, {4, 0x006}, {5, 0x00E},
                {6, 0x01C},  {7, 0x01C}, {8, 0x07C}, {9, 0x7FC}, {12, 0x7FC}};
    for (const auto& row : rows)
        EXPECT_EQ(qel::QualityFlagsOfLevel(row.level), row.flags) << "level " << row.level;
}

// Each preview pass halves the point size. 8 down to 1 is 8, 4, 2, 1, and anti-aliasing adds a
// final pass to make 5. An end size of 4 gives 8, 4 and the final pass, so 3. A start of 100
// becomes 64, and 64, 32, 16, 8, 4, 2, 1 makes 7.
TEST(ViewRender, PreviewPassesEndInOneFinalImage)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, double>> options;
        int passes;
        bool previews;
    } rows[] = {
        {"no options: one pass", {}, 1, false},
        {"8 down to 1 with anti-aliasing", {{"PStS", 8}, {"PEnS", 1}, {"Anti", 1}, {"AASM", 1}}, 5, true},
        // Without anti-aliasing the size-1 pass is the final one: it traces
        // every pixel, so none is missing from the image.
        {"8 down to 1 without anti-aliasing", {{"PStS", 8}, {"PEnS", 1}}, 4, true},
        {"an end size of 2 without anti-aliasing is 1", {{"PStS", 8}, {"PEnS", 2}}, 4, true},
        {"8 down to 4, then the final pass", {{"PStS", 8}, {"PEnS", 4}}, 3, true},
        {"a start size of 100 is 64", {{"PStS", 100}}, 7, true},
        {"a start size of 48 is 32", {{"PStS", 48}}, 6, true},
        {"an end size above the start is the start", {{"PStS", 8}, {"PEnS", 16}}, 2, true},
    };
    for (const auto& row : rows)
    {
        std::shared_ptr<qel::View> view = harness.NewView(40, 24);
        std::vector<std::pair<const char*, double>> options = row.options;
        // The thread count is fixed because every pass makes one trace task per thread; the check
        // on the statistics below expects 2 tasks for each pass.
        options.push_back({"MRTh", 2});
        options.push_back({"RBSi", 8});
        std::vector<QELMS_Message> messages = harness.Render(*view, Options(options));
        // A failed render leaves the image incomplete, so this stops the test before the pixel
        // checks bury the cause.
        ASSERT_EQ(CountOf(messages, msgclass::ViewOutput, msgid::Failed), 0u) << row.name;
        PixelCollector image(40, 24);
        image.Add(messages);
        EXPECT_TRUE(image.EveryPixelFinalOnce()) << row.name;
        EXPECT_EQ(image.previewPoints > 0, row.previews) << row.name;
        EXPECT_EQ(backendtest::TraceTasks(backendtest::Statistics(messages)), 2 * row.passes) << row.name;
    }
}

TEST(ViewRender, RenderWindowFromFractionsAndPixelNumbers)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    const struct
    {
        std::vector<std::pair<const char*, double>> options;
        unsigned first;
        unsigned last;
    } rows[] = {
        {{{"Left", 0.5}}, 320, 639},
        {{{"Left", 10}}, 9, 639},
        {{{"Righ", 1.0}}, 0, 639},
        {{{"Righ", 640}}, 0, 639},
        {{{"Left", 0.25}, {"Righ", 0.5}}, 160, 319},
    };
    for (const auto& row : rows)
    {
        std::shared_ptr<qel::View> view = harness.NewView(640, 2);
        std::vector<QELMS_Message> messages = harness.Render(*view, Options(row.options));
        PixelCollector image(640, 2);
        image.Add(messages);
        // Columns inside the window must be final exactly once and those outside it not at all, so
        // a window shifted by one column fails at either end.
        for (unsigned x = 0; x < 640; ++x)
            ASSERT_EQ(image.finalCount[x], (x >= row.first && x <= row.last) ? 1 : 0) << "column " << x;
        // The total counts the window and not the whole image: for columns 160 to 319 of the two
        // rows it is 2 * 160 = 320.
        for (QELMS_Message& m : messages)
        {
            if (m.GetIdentifier() == msgid::Progress)
            {
                EXPECT_EQ(m.GetInt(msgkey::PixelTotal), int(2 * (row.last - row.first + 1)));
            }
        }
    }
}

// StartRender is called directly here, since the refusal has to arrive as an exception from the
// call itself and not as a message from a render already under way.
TEST(ViewRender, BadOptionsAreRefusedBeforeAnythingIsQueued)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    // Well over the 1039 characters a path may have. The expected text quotes just the start of
    // the name but gives its full length.
    const std::string longName(2000, 'x');
    const struct
    {
        const char* name;
        Filler options;
        int code; ///< 0: none
        const char* text;
    } rows[] = {
        {"end beyond the image", Options({{"Righ", 641}}), -1, "Invalid end column or row"},
        {"start beyond the image", Options({{"Left", 641}}), -1, "Invalid start column or row"},
        {"end before start", Options({{"Left", 0.75}, {"Righ", 0.25}}), -1, "Invalid end column or row"},
        {"no rows", Options({{"Bott", 0.0}}), -1, "Invalid end column or row"},
        {"no work threads", Options({{"MRTh", 0}}), -1, "Invalid number of work threads: at least one is needed"},
        {"a camera vector of two elements",
         [](QELMS_Message& m)
         {
             // Two elements are too few for a vector. More than three are accepted, as the camera
             // test below shows with four.
             QELMS_Object camera(QELMSFourCC("SCam"));
             QELMS_Attribute location(std::vector<float>{1.0f, 2.0f});
             camera.Set(QELMSFourCC("cloc"), location);
             m.Set(QELMSFourCC("SCam"), camera);
         },
         -1, "Invalid camera vector in the render options: three elements are needed"},
        {"a radiosity file name that is no path",
         [&](QELMS_Message& m)
         {
             m.SetBool(QELMSFourCC("RaTF"), true);
             m.SetUCS2String(QELMSFourCC("RaFN"), qel_base::ConvertASCIIToUCS2(longName.c_str()).c_str());
         },
         0, "Invalid path. 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' is 2000 characters long; a path has at most "
            "1039."},
    };
    for (const auto& row : rows)
    {
        // Each row gets its own view, so options taken over before one refusal cannot affect the
        // next row.
        std::shared_ptr<qel::View> view = harness.NewView(640, 480);
        QELMS_Message message(qel::objclass::ControlData, msgclass::ViewControl, msgid::StartRender);
        row.options(message);
        try
        {
            view->StartRender(message);
            ADD_FAILURE() << row.name << ": accepted";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(e.code(0), row.code) << row.name;
            EXPECT_STREQ(e.what(), row.text) << row.name;
        }
        // The view must be idle after the refusal, with no task left running for a render that its
        // caller was told did not start.
        EXPECT_FALSE(view->IsRunning()) << row.name;
    }
}

// Places are numbered along the rows. With 48 x 36 pixels and blocks of 12 there are 4 x 3 = 12
// places, and block 1 lies at the place the step gives: step 7 is column 3 of row 1, so left 36
// and top 12; step 11 is column 3 of row 2, so left 36 and top 24.
TEST(ViewRender, BlockSizesAndSteps)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    const struct
    {
        const char* name;
        unsigned width, height;
        // The step must share no factor with the number of blocks, or the walk returns to its
        // start too early: a step of 4 over 12 places would visit 0, 4 and 8 and leave out the
        // rest. The steps the rows end up with, 1, 11 and 7, each reach all 12.
        std::vector<std::pair<const char*, double>> options;
        std::size_t blocks;
        int left, top, right, bottom; ///< of block 1, or of block 0 when there is one block
    } rows[] = {
        {"a size of 2 is 4", 48, 36, {{"RBSi", 2}}, 108, 4, 0, 7, 3},
        {"a size beyond the window is the window's longer side", 100, 10, {{"RBSi", 200}}, 1, 0, 0, 99, 9},
        {"step 16 of 12 blocks ends at 1", 48, 36, {{"RBSi", 12}, {"RBSt", 16}}, 12, 12, 0, 23, 11},
        {"step 12 of 12 blocks is 11", 48, 36, {{"RBSi", 12}, {"RBSt", 12}}, 12, 36, 24, 47, 35},
        {"step 7 of 12 blocks stays", 48, 36, {{"RBSi", 12}, {"RBSt", 7}}, 12, 36, 12, 47, 23},
    };
    for (const auto& row : rows)
    {
        std::shared_ptr<qel::View> view = harness.NewView(row.width, row.height);
        std::vector<QELMS_Message> messages = harness.Render(*view, Options(row.options));
        EXPECT_EQ(CountOf(messages, msgclass::ViewImage, msgid::PixelBlockSet), row.blocks) << row.name;
        // Block 0 lies at the first place whatever the step is, so block 1 is the first one that
        // shows the step. A window of a single block has nothing but number 0.
        QELMS_Message* block = FinalBlock(messages, row.blocks > 1 ? 1 : 0);
        ASSERT_NE(block, nullptr) << row.name;
        EXPECT_EQ(block->GetInt(msgkey::Left), row.left) << row.name;
        EXPECT_EQ(block->GetInt(msgkey::Top), row.top) << row.name;
        EXPECT_EQ(block->GetInt(msgkey::Right), row.right) << row.name;
        EXPECT_EQ(block->GetInt(msgkey::Bottom), row.bottom) << row.name;
    }
}

// Starting a render writes the gated settings back into the scene, so the checks read the scene
// itself and each quality gets a fresh harness. Otherwise the features switched off at quality 5
// would still be off at 9.
TEST(ViewRender, QualityGatesTheScenesFeatures)
{
    backendtest::OpenSession session;
    for (int quality : {5, 9})
    {
        ViewHarness harness;
        qel::BackendSceneData& scene = *harness.scene;
        scene.Radiosity.Enabled = true;
        scene.Photons.Enabled = true;
        scene.UseSubsurface = true;
        // Negative values stand for limits the scene did not set. They are replaced at both
        // qualities, including 5, where photons are switched off.
        scene.Photons.MaxTraceLevel = -1;
        scene.Photons.AdcBailout = -1.0;
        std::shared_ptr<qel::View> view = harness.NewView(8, 8);
        harness.Render(*view, Options({{"Qual", quality}}));
        EXPECT_EQ(scene.Radiosity.Enabled, quality == 9);
        EXPECT_EQ(scene.Photons.Enabled, quality == 9);
        EXPECT_EQ(scene.UseSubsurface, quality == 9);
        EXPECT_EQ(scene.Photons.MaxTraceLevel, scene.MaxTraceLevel) << "negative limits take the scene's";
        EXPECT_EQ(scene.Photons.AdcBailout, scene.AdcBailout);
        EXPECT_EQ(view->GetViewData().GetQualityFlags(), qel::QualityFlagsOfLevel(quality));
    }
}

// The new direction is the unit vector from the location to the look-at point: (10, 0, -5) minus
// (0, 0, -5) gives (1, 0, 0). Right has to turn with it, from the x axis to the z axis, and keep
// its length of 4/3.
TEST(ViewRender, CameraOverridesAimAtTheLookAt)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    for (double handedness : {1.0, -1.0})
    {
        // The sign of Right is what tells a left-handed camera from a right-handed one. Looking
        // along x with y up, Right.z comes out as -4/3 for the positive sign and 4/3 for the
        // negative one.
        harness.scene->ParsedCamera.Right = qel::Vector3d(handedness * 4.0 / 3.0, 0.0, 0.0);
        std::shared_ptr<qel::View> view = harness.NewView(8, 6);
        harness.Render(*view,
                       [](QELMS_Message& m)
                       {
                           QELMS_Object camera(QELMSFourCC("SCam"));
                           QELMS_Attribute location(std::vector<float>{0.0f, 0.0f, -5.0f});
                           // The fourth element is there to be ignored; taking the vector's last
                           // three elements instead of its first three would give another point.
                           QELMS_Attribute lookAt(std::vector<float>{10.0f, 0.0f, -5.0f, 99.0f});
                           camera.Set(QELMSFourCC("cloc"), location);
                           camera.Set(QELMSFourCC("clat"), lookAt);
                           m.Set(QELMSFourCC("SCam"), camera);
                       });
        const qel::Camera& camera = view->GetViewData().GetCamera();
        EXPECT_EQ(camera.Location, qel::Vector3d(0.0, 0.0, -5.0));
        EXPECT_EQ(camera.LookAt, qel::Vector3d(10.0, 0.0, -5.0)) << "the first three elements";
        EXPECT_EQ(camera.Direction, qel::Vector3d(1.0, 0.0, 0.0));
        EXPECT_NEAR(camera.Right[2], -handedness * 4.0 / 3.0, 1e-12) << "lengths and handedness kept";
        EXPECT_NEAR(camera.Up[1], 1.0, 1e-12);
        // The overrides go into the view's own camera. Written into the scene, they would carry
        // over into the next view made from it.
        EXPECT_EQ(harness.scene->ParsedCamera.Location, qel::Vector3d(0.0, 0.0, 0.0)) << "the scene keeps its own";
    }
}

TEST(ViewRender, AParsedIsosurfaceStillSaysWhatItFoundWhenTheRenderEnds)
{
    // The end of a render visits the objects only when the parser read a
    // shape that can have something to say; an isosurface can.
    ViewHarness harness;
    backendtest::OpenSession session;
    // The gradient of this function has the length 2r, at most about 6.9 in the corners of the
    // box, so a max_gradient of 100 is far too high and gives the isosurface something to say.
    ASSERT_EQ(backendtest::ParseIntoHarness(harness, "camera { location <0, 0, -5> look_at 0 }\n"
                                                     "isosurface { function { x * x + y * y + z * z - 1 }\n"
                                                     "  max_gradient 100 contained_by { box { -2, 2 } } }\n"),
              "");
    std::shared_ptr<qel::View> view = harness.NewView(16, 12);
    std::vector<QELMS_Message> messages = harness.Render(*view, Options({{"MRTh", 2}}));
    std::vector<std::string> warnings;
    for (QELMS_Message& m : messages)
        if (m.GetClass() == msgclass::ViewOutput && m.GetIdentifier() == msgid::Warning)
            warnings.push_back(m.GetStringOrDefault(qel::msgkey::ErrorText, ""));
    // One warning for the object, although two threads traced it.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("get a faster rendering of the isosurface"), std::string::npos) << warnings[0];
}

// The order matters to a front end that stops reading at Done: the objects' notices and the
// statistics have to be in the queue before it.
TEST(ViewRender, EndsWithTheObjectsNoticesTheStatisticsAndDone)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    harness.scene->Objects.push_back(
        backendtest::FlatSphere<backendtest::GoodbyeSphere>(qel::Vector3d(0.0, 0.0, 5.0), 1.0));
    harness.Bound();
    std::shared_ptr<qel::View> view = harness.NewView(32, 24);
    // Sizes 4 and 2 are previews and the anti-aliased pass is the third; with two threads that
    // makes the 6 trace tasks checked below.
    std::vector<QELMS_Message> messages =
        harness.Render(*view, Options({{"PStS", 4}, {"PEnS", 2}, {"Anti", 1}, {"MRTh", 2}}));

    // Progress messages are left out because they come during the render, while the list is
    // compared as a whole and in order.
    std::vector<QELMSType> ends;
    for (QELMS_Message& m : messages)
        if (m.GetClass() == msgclass::ViewOutput && m.GetIdentifier() != msgid::Progress)
            ends.push_back(m.GetIdentifier());
    EXPECT_EQ(ends, (std::vector<QELMSType>{msgid::Warning, msgid::RenderStatistics, msgid::Done}));

    QELMS_Message statistics = backendtest::Statistics(messages);
    EXPECT_EQ(backendtest::TraceTasks(statistics), 6) << "three passes of two tasks";
    EXPECT_FALSE(statistics.HasKey(QELMSFourCC("PhoT")));
    EXPECT_FALSE(statistics.HasKey(QELMSFourCC("RadT")));
    EXPECT_EQ(statistics.GetLong(QELMSFourCC("RQC0")), 0);
    EXPECT_EQ(statistics.GetFloat(QELMSFourCC("RWt0")), 0.0f);
    EXPECT_EQ(statistics.GetInt(QELMSFourCC("MaxL")), 5);
    EXPECT_GE(statistics.GetInt(QELMSFourCC("TLev")), 1);
    QELMS_List rows;
    statistics.Get(QELMSFourCC("OISt"), rows);
    ASSERT_EQ(rows.GetListSize(), 46);
    QELMS_Object first;
    // List positions count from 1. Row 1 carries the number 45, so a reader has to identify a
    // shape by its OIde or ONam and not by its place in the list.
    rows.GetNth(1, first);
    EXPECT_EQ(first.GetString(QELMSFourCC("ONam")), "Bezier Patch");
    EXPECT_EQ(first.GetInt(QELMSFourCC("OIde")), 45);
    // Stays false when no row is named Sphere, so a missing row fails the test just like counters
    // that stayed at zero.
    bool sphereTested = false;
    for (int i = 1; i <= rows.GetListSize(); ++i)
    {
        QELMS_Object row;
        rows.GetNth(i, row);
        if (row.GetString(QELMSFourCC("ONam")) == "Sphere")
            sphereTested = row.GetLong(QELMSFourCC("ITst")) > 0 && row.GetLong(QELMSFourCC("ISuc")) > 0;
    }
    EXPECT_TRUE(sphereTested);
}

TEST(ViewRender, AFrontEndThatFallsBehindHoldsTheRenderBackAndAStopStillEndsIt)
{
    // A front end that takes nothing from its queue (one drawing a huge
    // image on disk, slower than the threads render): the render threads
    // stop making pixels once the queue holds its bound, and a stop asked
    // for while they wait ends the render.
    QELMSContext* stalled = nullptr;
    // This context is opened by the test itself and never read from, so whatever is sent to it
    // piles up.
    ASSERT_EQ(QELMS_Open_Context(&stalled), 0);
    QELMSAddress stalledAddress = 0;
    QELMS_GetContextAddress(&stalledAddress, stalled);
    {
        // The inner block ends the view and the harness before the context is closed, so that no
        // render thread is left sending to a closed queue.
        ViewHarness harness;
        backendtest::OpenSession session;
        // The render's messages have to go to the stalled queue from the first one on, so the
        // address is changed before the view is made.
        harness.scene->frontendAddress = stalledAddress;
        std::shared_ptr<qel::View> view = harness.NewView(20000, 20000);
        QELMS_Message start(qel::objclass::ControlData, msgclass::ViewControl, msgid::StartRender);
        Options({{"MRTh", 2}, {"RBSi", 64}})(start);
        view->StartRender(start);

        // 4 * 10^8 pixels would be gigabytes of messages; the queue fills
        // to its bound and stays there.
        const std::int64_t bound = qel::ViewData::kFrontendBacklog;
        // Waits at most 6000 * 10 ms, one minute, so a render that never reaches the bound fails
        // the test instead of hanging it.
        for (int i = 0; i < 6000 && QELMS_PendingBytes(stalledAddress) < bound; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(QELMS_PendingBytes(stalledAddress), bound) << "the render did not reach the bound";
        // Watches for 200 ms that the queue stays level. The allowance is 2 threads * 2 * 64 * 64
        // * 24 = 393216 bytes: 24 instead of 20 bytes a pixel leaves room for the message around
        // them, and the other factor of 2 doubles the whole.
        for (int i = 0; i < 20; ++i)
        {
            // One block per thread may still go out after the bound was
            // reached: 64 x 64 pixels of 20 bytes, and the message around them.
            EXPECT_LE(QELMS_PendingBytes(stalledAddress), bound + 2 * 2 * 64 * 64 * 24);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // If the render had already ended, the stop below would prove nothing about threads that
        // wait on a full queue.
        ASSERT_TRUE(view->IsRunning());

        view->StopRender();
        // StopRender does not itself wait for the threads, so the end is polled for, again for up
        // to a minute. The queue is still full: the threads have to notice the stop without any
        // room being made for them.
        for (int i = 0; i < 6000 && view->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(view->IsRunning()) << "the stop reached the waiting render threads";
    }
    QELMS_Close_Context(stalled);
}

// Both renders use the same view, so the record of the first failure must be cleared before the
// second: left in place, it could suppress the second report or add another one.
TEST(ViewRender, EachFailedRenderIsReportedOnce)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    harness.scene->Objects.push_back(
        backendtest::FlatSphere<backendtest::FailingSphere>(qel::Vector3d(0.0, 0.0, 5.0), 1.0));
    std::shared_ptr<qel::View> view = harness.NewView(16, 12);
    for (int render = 0; render < 2; ++render)
    {
        std::vector<QELMS_Message> messages = harness.Render(*view, Options({{"MRTh", 2}}));
        ASSERT_EQ(CountOf(messages, msgclass::ViewOutput, msgid::Failed), 1u) << "render " << render;
        // Failed has to be the last message, as Done is for a render that succeeds, and no
        // statistics come with it.
        QELMS_Message& failure = messages.back();
        EXPECT_EQ(failure.GetInt(msgkey::ErrorNumber), -8);
        EXPECT_EQ(CountOf(messages, msgclass::ViewOutput, msgid::RenderStatistics), 0u);
        std::size_t reported = 0;
        // The comparison adds 1 for each matching text. More than one is allowed, since two
        // threads trace the object and each may run into the failure.
        for (QELMS_Message& m : messages)
            if (m.GetIdentifier() == msgid::PossibleError)
                reported += m.GetString(msgkey::ErrorText) == "probe object failed";
        EXPECT_GE(reported, 1u) << "the task's own failure text comes too";
    }
}

TEST(ViewRender, RadiosityCacheFileGoesThroughTheAccessChecks)
{
    ViewHarness harness;
    qeltest::TempDir folder;
    const std::string allowed = folder.write("kept.rca", "cache");
    // The path given to the session is the beginning of denied.rca but not of kept.rca or new.rca,
    // which divides the rows into refused and accepted ones.
    qeltest::TestSession session(folder.path() + "/denied");
    const struct
    {
        const char* name;
        bool load;
        bool save;
        std::string file;
        const char* error; ///< null: accepted
    } rows[] = {
        {"saving where writing is refused", false, true, folder.path() + "/denied.rca",
         "IO Restrictions prohibit write access to '"},
        {"loading where reading is refused", true, false, folder.path() + "/denied.rca",
         "IO Restrictions prohibit read access to '"},
        {"loading and saving keep the file", true, true, allowed, nullptr},
        {"saving alone makes the file", false, true, folder.path() + "/new.rca", nullptr},
    };
    for (const auto& row : rows)
    {
        std::shared_ptr<qel::View> view = harness.NewView(8, 8);
        QELMS_Message message(qel::objclass::ControlData, msgclass::ViewControl, msgid::StartRender);
        message.SetBool(QELMSFourCC("RaFF"), row.load);
        message.SetBool(QELMSFourCC("RaTF"), row.save);
        message.SetUCS2String(QELMSFourCC("RaFN"), qel_base::ConvertASCIIToUCS2(row.file.c_str()).c_str());
        try
        {
            view->StartRender(message);
            // Getting here means StartRender accepted the file, which is right just for the rows
            // without an expected error.
            EXPECT_EQ(row.error, nullptr) << row.name;
        }
        catch (const qel_base::Exception& e)
        {
            // Stops before the next check uses row.error, which is null for rows that should be
            // accepted.
            ASSERT_NE(row.error, nullptr) << row.name << ": " << e.what();
            EXPECT_EQ(e.code(0), -8) << row.name;
            // Compares the beginning of the text, since the rest names a file in a temporary
            // folder whose path differs from run to run.
            EXPECT_EQ(std::string(e.what()).rfind(row.error, 0), 0u) << row.name << ": " << e.what();
            // A refused render sends no Done, so waiting for one below would not end.
            continue;
        }
        harness.frontend.Until(msgclass::ViewOutput, msgid::Done);
        view.reset();
        EXPECT_TRUE(qel_base::Path(row.file.c_str()).FileExists()) << row.name;
    }
    // With loading and saving both on, the existing file must not be emptied when it is opened;
    // its contents are still there after the render.
    EXPECT_EQ(qeltest::ReadFile(allowed), "cache");
}

namespace
{

/// The pixels and the counters of one render (everything but its times).
struct RenderResult
{
    std::vector<float> colours;
    // Filled in a fixed order, ten keys, then the deepest level and the number of trace tasks,
    // then two values for each object row, so that two renders can be compared element by element.
    std::vector<std::int64_t> counters;
    bool complete = false;
};

// Makes a new view for each call but keeps the harness and its scene, as successive frames would.
// What differs between two results with the same options can thus come from state left behind by
// an earlier render.
RenderResult RenderOnce(ViewHarness& harness, const Filler& options)
{
    RenderResult result;
    PixelCollector traced(24, 18);
    {
        std::shared_ptr<qel::View> view = harness.NewView(traced.width, traced.height);
        std::vector<QELMS_Message> messages = harness.Render(*view, options);
        traced.Add(messages);
        QELMS_Message statistics = backendtest::Statistics(messages);
        // A key the statistics lack is recorded as -1 and not skipped; skipping it would shift the
        // later counters against those of the other render.
        for (QELMSType key : {QELMSFourCC("Pixe"), QELMSFourCC("PixS"), QELMSFourCC("Rays"), QELMSFourCC("RSav"),
                              QELMSFourCC("ShdT"), QELMSFourCC("ShdS"), QELMSFourCC("ShdC"), QELMSFourCC("RflR"),
                              QELMSFourCC("CrCT"), QELMSFourCC("CrCS")})
            result.counters.push_back(statistics.GetLongOrDefault(key, -1));
        result.counters.push_back(statistics.GetIntOrDefault(QELMSFourCC("TLev"), -1));
        result.counters.push_back(backendtest::TraceTasks(statistics));
        QELMS_List rows;
        statistics.Get(QELMSFourCC("OISt"), rows);
        for (int i = 1; i <= rows.GetListSize(); ++i)
        {
            QELMS_Object row;
            rows.GetNth(i, row);
            result.counters.push_back(row.GetLong(QELMSFourCC("ITst")));
            result.counters.push_back(row.GetLong(QELMSFourCC("ISuc")));
        }
    }
    result.colours = traced.colours;
    result.complete = traced.EveryPixelFinalOnce();
    return result;
}

} // namespace

TEST(ViewRender, RendersOnReusedThreadsMatchTheFirstAlsoAfterACancelledOne)
{
    // Every frame of an animation renders on the threads of the frame
    // before. What a render keeps per thread (its trace data, caches, random
    // state, message context) must not reach the next render: the second
    // render and one after a stopped render give the first one's pixels and
    // counters, on the same threads. One work thread keeps the counters
    // exact (the caches' hits depend on which thread traces which block).
    backendtest::OpenSession session;
    ViewHarness harness;
    // The jittered area light draws random numbers and the reflection traces further rays, so
    // state left over from an earlier render would change pixels or counters.
    ASSERT_EQ(backendtest::ParseIntoHarness(harness,
                                            "camera { location <0, 1, -4> look_at <0, 0, 0> }\n"
                                            "light_source { <4, 6, -5> color rgb 1 area_light x, y, 3, 3 jitter }\n"
                                            "sphere { <0, 0, 0>, 1 pigment { crackle scale 0.3 }\n"
                                            "         finish { reflection 0.3 } }\n"
                                            "plane { y, -1 pigment { granite } }\n"),
              "");
    const Filler options = Options({{"MRTh", 1}, {"PStS", 4}, {"PEnS", 1}, {"Anti", 1}, {"AASM", 2}, {"AATh", 0.1}});

    const RenderResult first = RenderOnce(harness, options);
    ASSERT_TRUE(first.complete);
    // Taken after the first render, when its threads exist; later renders are measured against
    // this number.
    const std::size_t workers = qel_base::PooledThread::WorkersMade();

    const RenderResult second = RenderOnce(harness, options);
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.colours, first.colours);
    EXPECT_EQ(second.counters, first.counters);
    EXPECT_EQ(qel_base::PooledThread::WorkersMade(), workers) << "the second render ran on the first one's threads";

    {
        // Stopped while its passes run.
        std::shared_ptr<qel::View> view = harness.NewView(24, 18);
        // Three work threads instead of one, so that the stopped render also leaves its state on
        // threads the first render did not need.
        QELMS_Message start(qel::objclass::ControlData, msgclass::ViewControl, msgid::StartRender);
        Options({{"MRTh", 3}, {"Anti", 1}, {"AASM", 2}, {"RBSi", 4}})(start);
        view->StartRender(start);
        // Waits for the first finished block, so that the stop reaches threads that have already
        // built up state by tracing.
        harness.frontend.Until(msgclass::ViewImage, msgid::PixelBlockSet);
        view->StopRender();
        // A stopped render ends with Failed and not Done. Reading up to it also takes its messages
        // off the queue from which the third render's are read.
        harness.frontend.Until(msgclass::ViewOutput, msgid::Failed);
    }
    const RenderResult third = RenderOnce(harness, options);
    EXPECT_TRUE(third.complete);
    EXPECT_EQ(third.colours, first.colours);
    EXPECT_EQ(third.counters, first.counters);

    // The stopped render needed two threads more than the others (three
    // work threads), no more.
    EXPECT_LE(qel_base::PooledThread::WorkersMade(), workers + 2);
}
