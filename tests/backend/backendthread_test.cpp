// The real back-end thread driven by a test front end over the message
// catalogue: connection, scenes parsed from disk by the real parser, views
// rendered with and without anti-aliasing, failures, stops and refusals.
//
// The scenes are written for what the parser reads today; a test that
// passes its scene text through ParseScene gets stronger as the language
// grows, without being rewritten.
#include "backend/qelvyn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/control/renderbackend.h"
#include "backend/control/scene.h"
#include "core/render/tracethreaddata.h"
#include "parser/parsertaskfactory.h"
#include "support/test_support.h"
#include "testfrontend.h"

using backendtest::Filler;
using backendtest::PixelCollector;
using backendtest::TestFrontend;
namespace msgclass = qel::msgclass;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;
namespace objclass = qel::objclass;

namespace
{

// Class and identifier are compared together because identifiers such as 'Done' and 'Fail' occur
// in the scene's and the view's output alike.
std::size_t CountOf(std::vector<QELMS_Message>& messages, QELMSType messageClass, QELMSType identifier)
{
    std::size_t n = 0;
    for (QELMS_Message& m : messages)
        if (m.GetClass() == messageClass && m.GetIdentifier() == identifier)
            ++n;
    return n;
}

// The result points into the vector, so it holds only while the vector is neither changed nor
// destroyed. It is null if nothing matches, which callers assert before they read from it.
QELMS_Message* Find(std::vector<QELMS_Message>& messages, QELMSType messageClass, QELMSType identifier)
{
    for (QELMS_Message& m : messages)
        if (m.GetClass() == messageClass && m.GetIdentifier() == identifier)
            return &m;
    return nullptr;
}

/// A parser stand-in that works until it is stopped, cooperating all the
/// while: it holds a parse in its running state.
class HoldingTask : public qel::SceneTask
{
public:
    // The flag is kept by reference and belongs to the test, so it has to outlive the task.
    HoldingTask(const std::shared_ptr<qel::BackendSceneData>& scene, std::atomic<bool>& started)
        : SceneTask(new qel::TraceThreadData(scene), FatalErrorFunction(), "Parse", *scene, 0), mStarted(started)
    {
    }
    // The thread has to end here, while this class's part of the object still exists: it executes
    // this class's Run, which uses mStarted. In the base destructor it would be too late.
    ~HoldingTask() override { StopAndJoin(); }

protected:
    void Run() override
    {
        // Tells the test that the parse has really begun, so that its next requests meet a running
        // task.
        mStarted = true;
        for (;;)
        {
            // The loop has no exit of its own; a stop has to leave it through this call.
            Cooperate();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void OnStop() override {}
    void OnFinish() override {}

private:
    std::atomic<bool>& mStarted;
};

// Each test gets its own back end and a front end that is already connected to it, so scene and
// view ids start at 1 again. The helpers either wait for the answer to a request, or post a start
// message and collect the reports up to the one that ends the job.
class BackendThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The real parser unless a test sets its own before it posts the
        // parse (the message queue orders the two).
        thread = qel::qelvyn_init([this](const std::shared_ptr<qel::BackendSceneData>& scene, bool clockGiven,
                                         double clock) { return parserFactory(scene, clockGiven, clock); },
                                  [this] { ++exits; });
        backend = qel::GetBackendAddress();
        frontend.reset(new TestFrontend(backend, folder.path()));
        // This request is what connects the front end; without it the others are refused with -18.
        // The answer also carries the version details, so it is kept for the test that examines
        // them.
        info = frontend->Request(msgclass::BackendControl, msgid::Info);
        ASSERT_EQ(info.GetIdentifier(), msgid::Done);
    }
    // The front end leaves while the back end still runs to answer it, and the shutdown follows.
    // The exit count and the cleared address and context can be checked only after that.
    void TearDown() override
    {
        frontend->Request(msgclass::BackendControl, msgid::Done);
        frontend.reset();
        qel::qelvyn_shutdown();
        EXPECT_EQ(exits.load(), 1) << "the thread-exit function runs once";
        EXPECT_EQ(qel::GetBackendAddress(), 0u);
        EXPECT_EQ(qel::RenderBackend::GetContext(), nullptr);
    }

    /// The answer's error code, or 0 for 'Done'.
    static int Code(QELMS_Message answer)
    {
        if (answer.GetIdentifier() == msgid::Done)
            return 0;
        // A failure without a number becomes 1000, so it is mistaken neither for 'Done', which is
        // 0, nor for a code that a test expects.
        return answer.GetIntOrDefault(msgkey::ErrorNumber, 1000);
    }

    std::int32_t CreateScene()
    {
        QELMS_Message answer = frontend->Request(msgclass::BackendControl, msgid::CreateScene);
        EXPECT_EQ(answer.GetIdentifier(), msgid::Done);
        // An answer without an id gives -1 after the failed expectation has been recorded; the
        // caller carries on with that value.
        return answer.GetIntOrDefault(msgkey::SceneId, -1);
    }

    /// Writes the scene text to "scene.qel", starts the parse and returns
    /// the scene's messages up to its 'Done' or 'Fail'.
    std::vector<QELMS_Message> ParseScene(std::int32_t scene, const std::string& text, const Filler& more = Filler())
    {
        folder.write("scene.qel", text);
        frontend->Post(msgclass::SceneControl, msgid::StartParser,
                       [&](QELMS_Message& m)
                       {
                           m.SetInt(msgkey::SceneId, scene);
                           // The name goes out without its extension although the file is
                           // "scene.qel", so a parse by the real parser also exercises the
                           // candidate look-up through the front end.
                           m.SetUCS2String(QELMSFourCC("IFNa"), u"scene");
                           // The caller's additions come after the id and the name; an empty
                           // filler is skipped rather than called.
                           if (more)
                               more(m);
                       });
        // A start message gets no answer, so the end of the parse shows only in the scene's
        // output. Both outcomes end the wait, and callers have to check which of them came.
        return frontend->Until(
            [](QELMS_Message& m)
            {
                return m.GetClass() == msgclass::SceneOutput &&
                       (m.GetIdentifier() == msgid::Done || m.GetIdentifier() == msgid::Failed);
            });
    }

    // A size of 0 or less leaves its key out of the message, so the back end applies its default
    // for that side. This helper therefore cannot send a width of 0; the refusal test builds that
    // message itself.
    std::int32_t CreateView(std::int32_t scene, int width, int height)
    {
        QELMS_Message answer = frontend->Request(msgclass::SceneControl, msgid::CreateView,
                                                 [&](QELMS_Message& m)
                                                 {
                                                     m.SetInt(msgkey::SceneId, scene);
                                                     if (width > 0)
                                                         m.SetInt(msgkey::Width, width);
                                                     if (height > 0)
                                                         m.SetInt(msgkey::Height, height);
                                                 });
        EXPECT_EQ(answer.GetIdentifier(), msgid::Done);
        return answer.GetIntOrDefault(msgkey::ViewId, -1);
    }

    /// Starts the render and returns the view's messages up to its 'Done'
    /// or 'Fail'.
    std::vector<QELMS_Message> Render(std::int32_t view, const Filler& options = Filler())
    {
        frontend->Post(msgclass::ViewControl, msgid::StartRender,
                       [&](QELMS_Message& m)
                       {
                           m.SetInt(msgkey::ViewId, view);
                           if (options)
                               options(m);
                       });
        // The same view may have sent pixel blocks, progress and statistics before its last
        // report. They are all in the returned list, which is what the image and ray checks work
        // on.
        return frontend->Until(
            [](QELMS_Message& m)
            {
                return m.GetClass() == msgclass::ViewOutput &&
                       (m.GetIdentifier() == msgid::Done || m.GetIdentifier() == msgid::Failed);
            });
    }

    // Declared first and so destroyed last, after the folder and the front end.
    backendtest::OpenSession session;
    qeltest::TempDir folder;
    std::atomic<int> exits{0};
    // Looked up when a parse starts and not copied at start-up, which is why assigning it in the
    // middle of a test takes effect.
    qel::ParserTaskFactory parserFactory = qel::NewParserTask;
    // Kept to compare with the result of a second start; the fixture itself never joins it.
    std::thread* thread = nullptr;
    QELMSAddress backend = 0;
    std::unique_ptr<TestFrontend> frontend;
    QELMS_Message info;
};

} // namespace

// The token begins at the first digit, runs on over digits and dots, and is cut at ten characters:
// "v12345678901234" gives "1234567890". The first row stops at the blank after "9", so the date
// does not get in, and a text without digits gives an empty token.
TEST(BackendVersionToken, CutsTheVersionOutOfTheLibrarysText)
{
    const struct
    {
        const char* text;
        const char* token;
    } rows[] = {
        {"9  13-Jan-2013", "9"},
        {"1.2.13", "1.2.13"},
        {"LIBTIFF, Version 4.5.0\nCopyright (c) 1988-1996 Sam Leffler", "4.5.0"},
        {"v12345678901234", "1234567890"},
        {"no digits at all", ""},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(qel::VersionToken(row.text), row.token) << row.text;
}

TEST_F(BackendThread, AcceptsOneFrontEndAtATime)
{
    // The second start gets an empty parser factory on purpose. Had it replaced the first one, the
    // parse at the end of this test could not succeed.
    EXPECT_EQ(qel::qelvyn_init(qel::ParserTaskFactory(), [] {}), thread) << "the back end starts once";
    EXPECT_EQ(info.GetString(QELMSFourCC("Plat")), "linux64");
    const std::string core = info.GetString(QELMSFourCC("Core"));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(core.rfind("Qelvyne(tm) Ray Tracer Version ", 0), 0u) << core;
    EXPECT_NE(core.find(".gcc"), std::string::npos) << core;
    EXPECT_FALSE(info.GetBool(QELMSFourCC("Offi")));
    QELMS_List libraries;
    info.Get(QELMSFourCC("ILVe"), libraries);
    ASSERT_EQ(libraries.GetListSize(), 6);

    TestFrontend second(backend);
    EXPECT_EQ(Code(second.Request(msgclass::BackendControl, msgid::Info)), -18);
    EXPECT_EQ(Code(second.Request(msgclass::BackendControl, msgid::Done)), -18) << "only the connected one leaves";
    EXPECT_EQ(Code(second.Request(msgclass::BackendControl, msgid::CreateScene)), -18);
    // Asking for the information connects, so it is no harmless query: a repeat by the connected
    // front end is refused like a stranger's request.
    EXPECT_EQ(Code(frontend->Request(msgclass::BackendControl, msgid::Info)), -18) << "not even twice";

    // Once the connected front end has left, the place is free for either of the two, and the one
    // that left has no more rights than a newcomer.
    EXPECT_EQ(Code(frontend->Request(msgclass::BackendControl, msgid::Done)), 0);
    EXPECT_EQ(Code(frontend->Request(msgclass::BackendControl, msgid::CreateScene)), -18) << "not connected now";
    EXPECT_EQ(Code(second.Request(msgclass::BackendControl, msgid::Info)), 0);
    EXPECT_EQ(Code(second.Request(msgclass::BackendControl, msgid::Done)), 0);
    // The first front end connects again because the parse below and the request in TearDown are
    // made through it.
    EXPECT_EQ(Code(frontend->Request(msgclass::BackendControl, msgid::Info)), 0);

    // The second start changed nothing: scenes still parse with the parser.
    std::vector<QELMS_Message> parsed = ParseScene(CreateScene(), "// empty\n");
    EXPECT_EQ(CountOf(parsed, msgclass::SceneOutput, msgid::Done), 1u);
}

TEST_F(BackendThread, ParsesASceneFileFromDiskAndRendersItsViews)
{
    const std::int32_t scene = CreateScene();
    // Ids count from 1 in a fresh back end; views have their own count, which also starts at 1.
    EXPECT_EQ(scene, 1);
    std::vector<QELMS_Message> parsed = ParseScene(scene, "// nothing but a comment\n#undef Nothing\n");
    // Checked before the count of 'Done', so that a failed parse shows as a failure and not merely
    // as a missing end.
    ASSERT_EQ(CountOf(parsed, msgclass::SceneOutput, msgid::Failed), 0u);
    ASSERT_EQ(CountOf(parsed, msgclass::SceneOutput, msgid::Done), 1u);
    const std::vector<std::vector<std::string>> lookups = frontend->Lookups();
    ASSERT_FALSE(lookups.empty());
    EXPECT_EQ(lookups[0], (std::vector<std::string>{"scene.qel", "scene.QEL", "scene"}));

    QELMS_Message* statistics = Find(parsed, msgclass::SceneOutput, msgid::ParseStatistics);
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(statistics->GetInt(msgkey::SceneId), scene);
    EXPECT_EQ(statistics->GetInt(QELMSFourCC("FiOb")), 0);
    EXPECT_FALSE(statistics->HasKey(QELMSFourCC("BNod"))) << "no BSP tree, no BSP statistics";
    for (QELMSType key : {QELMSFourCC("ParT"), QELMSFourCC("BouT")})
    {
        QELMS_Object time;
        statistics->Get(key, time);
        // One sample, as one task did the parse. The render statistics further down hold two, one
        // for each of the two threads asked for.
        EXPECT_EQ(time.GetInt(msgkey::TimeSamples), 1);
    }

    // A view without sizes is 160 x 120.
    const std::int32_t defaultView = CreateView(scene, 0, 0);
    EXPECT_EQ(defaultView, 1);
    std::vector<QELMS_Message> rendered = Render(defaultView);
    QELMS_Message* renderStatistics = Find(rendered, msgclass::ViewOutput, msgid::RenderStatistics);
    ASSERT_NE(renderStatistics, nullptr);
    EXPECT_EQ(renderStatistics->GetInt(msgkey::Width), 160);
    EXPECT_EQ(renderStatistics->GetInt(msgkey::Height), 120);
    PixelCollector defaultImage(160, 120);
    defaultImage.Add(rendered);
    EXPECT_TRUE(defaultImage.EveryPixelFinalOnce());

    // 64 x 48 in blocks of 32 (two of 32 x 32, two of 32 x 16), without
    // and with anti-aliasing. Threshold 0 supersamples every pixel, so the
    // ray counts are known whatever the scene holds: method 1 traces the
    // row above and the column left of each block too, and depth² samples
    // per pixel; method 2 traces every pixel corner once, and at depth 3
    // fills the 5 x 5 lattice of quarter-pixel points (21 samples).
    const std::int32_t view = CreateView(scene, 64, 48);
    EXPECT_EQ(view, 2);
    // The view has 64 * 48 = 3072 pixels. Method 1 traces 2 * 1088 + 2 * 560 = 3296 rays, where
    // 1088 is 32 * 32 plus 32 above and 32 to the left. Method 2 traces 2 * 1089 + 2 * 561 = 3300
    // corners. At depth 3 the lattice has 25 points, of which 4 are those corners, which leaves 21
    // samples; at depth 1 the corners are the whole lattice, hence 0.
    const struct
    {
        const char* name;
        bool antialias;
        int method;
        int depth;
        float threshold;
        std::int64_t pixelRays;
        std::int64_t samples;
    } rows[] = {
        {"one ray per pixel", false, 0, 3, 0.0f, 3072, 0},
        {"non-adaptive, depth 3", true, 1, 3, 0.0f, 2 * (1024 + 64) + 2 * (512 + 48), 3072 * 9},
        {"non-adaptive, nothing differs", true, 1, 3, 0.3f, 2 * (1024 + 64) + 2 * (512 + 48), 0},
        {"adaptive, depth 3", true, 2, 3, 0.0f, 2 * 33 * 33 + 2 * 33 * 17, 3072 * 21},
        {"adaptive, depth 1", true, 2, 1, 0.0f, 2 * 33 * 33 + 2 * 33 * 17, 0},
    };
    // The same view is rendered again for each row, so this also shows that a finished render
    // leaves the view ready for another one with different options.
    for (const auto& row : rows)
    {
        std::vector<QELMS_Message> messages = Render(view,
                                                     [&](QELMS_Message& m)
                                                     {
                                                         m.SetBool(QELMSFourCC("Anti"), row.antialias);
                                                         m.SetInt(QELMSFourCC("AASM"), row.method);
                                                         m.SetInt(QELMSFourCC("AADe"), row.depth);
                                                         m.SetFloat(QELMSFourCC("AATh"), row.threshold);
                                                         m.SetInt(QELMSFourCC("MRTh"), 2);
                                                     });
        ASSERT_EQ(CountOf(messages, msgclass::ViewOutput, msgid::Failed), 0u) << row.name;
        // A new collector for each render: a shared one would see the pixels of the earlier rows
        // again and no longer find each of them final once.
        PixelCollector image(64, 48);
        image.Add(messages);
        EXPECT_TRUE(image.EveryPixelFinalOnce()) << row.name;
        EXPECT_FALSE(image.outside) << row.name;

        // Progress reaches the whole window. Render threads send their
        // reports independently, so the highest count need not arrive last.
        QELMS_Message* furthestProgress = nullptr;
        // Keeps the report with the highest count. The null test comes first, so the first
        // progress report is taken without a comparison.
        for (QELMS_Message& m : messages)
            if (m.GetIdentifier() == msgid::Progress &&
                (furthestProgress == nullptr || m.GetInt(msgkey::PixelsCompleted) >
                                                    furthestProgress->GetInt(msgkey::PixelsCompleted)))
                furthestProgress = &m;
        ASSERT_NE(furthestProgress, nullptr) << row.name;
        EXPECT_EQ(furthestProgress->GetType(kQELMSKeyObjectClass), objclass::RenderProgress);
        EXPECT_EQ(furthestProgress->GetInt(msgkey::PixelTotal), 3072);
        EXPECT_EQ(furthestProgress->GetInt(msgkey::PixelsCompleted), 3072);

        QELMS_Message* rs = Find(messages, msgclass::ViewOutput, msgid::RenderStatistics);
        ASSERT_NE(rs, nullptr) << row.name;
        EXPECT_EQ(rs->GetLong(QELMSFourCC("Pixe")), row.pixelRays) << row.name;
        EXPECT_EQ(rs->GetLong(QELMSFourCC("PixS")), row.samples) << row.name;
        QELMS_Object trace;
        rs->Get(QELMSFourCC("TraT"), trace);
        // Matches the 2 sent under "MRTh" above: each render thread contributes one time sample.
        EXPECT_EQ(trace.GetInt(msgkey::TimeSamples), 2) << row.name;
        // Both pointers lead into the same vector, so the lower address is the message that
        // arrived earlier.
        EXPECT_LT(Find(messages, msgclass::ViewOutput, msgid::RenderStatistics),
                  Find(messages, msgclass::ViewOutput, msgid::Done))
            << "statistics come before the end";
    }

    // Code 2 means that the id is known but the request does not fit the present state; an unknown
    // id gives -23. The same request succeeds below, once both views are closed.
    EXPECT_EQ(Code(frontend->Request(msgclass::BackendControl, msgid::CloseScene,
                                     [&](QELMS_Message& m) { m.SetInt(msgkey::SceneId, scene); })),
              2)
        << "a scene with views stays";
    for (std::int32_t v : {defaultView, view})
        EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::CloseView,
                                         [&](QELMS_Message& m) { m.SetInt(msgkey::ViewId, v); })),
                  0);
    EXPECT_EQ(Code(frontend->Request(msgclass::BackendControl, msgid::CloseScene,
                                     [&](QELMS_Message& m) { m.SetInt(msgkey::SceneId, scene); })),
              0);
}

TEST_F(BackendThread, OutputAlphaKeepsTheTransparentBackground)
{
    // Output alpha is an option of the parse and not of the render, so each setting needs a scene
    // of its own.
    for (bool alpha : {false, true})
    {
        const std::int32_t scene = CreateScene();
        std::vector<QELMS_Message> parsed =
            ParseScene(scene, "", [&](QELMS_Message& m) { m.SetBool(QELMSFourCC("OAlp"), alpha); });
        ASSERT_EQ(CountOf(parsed, msgclass::SceneOutput, msgid::Done), 1u);
        const std::int32_t view = CreateView(scene, 8, 8);
        std::vector<QELMS_Message> rendered = Render(view);
        PixelCollector image(8, 8);
        image.Add(rendered);
        ASSERT_TRUE(image.EveryPixelFinalOnce());
        // The scene is empty, so any pixel shows pure background and (3, 3) stands for them all.
        // Its transmit stays 1 with output alpha and becomes 0 without it.
        EXPECT_EQ(image.Channel(3, 3, 4), alpha ? 1.0f : 0.0f) << "transmit with output alpha " << alpha;
    }
}

TEST_F(BackendThread, ParseErrorsComeBackAsTheScenesFailure)
{
    const std::int32_t scene = CreateScene();
    std::vector<QELMS_Message> parsed = ParseScene(scene, "// a statement the language does not have\nwhat\n");
    // Two reports are expected: 'Fail' ends the parse with a general code and text, while the
    // error message carries the parser's own words and the line.
    QELMS_Message* failure = Find(parsed, msgclass::SceneOutput, msgid::Failed);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->GetInt(msgkey::ErrorNumber), -7);
    EXPECT_EQ(failure->GetString(msgkey::ErrorText), "Cannot parse input.");
    QELMS_Message* error = Find(parsed, msgclass::SceneOutput, msgid::Error);
    ASSERT_NE(error, nullptr) << "the parser's own text comes first";
    EXPECT_NE(error->GetString(msgkey::ErrorText).find("object or directive"), std::string::npos)
        << error->GetString(msgkey::ErrorText);
    EXPECT_EQ(error->GetLong(msgkey::Line), 2);
    EXPECT_EQ(CountOf(parsed, msgclass::SceneOutput, msgid::ParseStatistics), 0u);

    EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::CreateView,
                                     [&](QELMS_Message& m) { m.SetInt(msgkey::SceneId, scene); })),
              2)
        << "no view of a failed parse";
    // The first failure was already taken by ParseScene, so one found here would be a second
    // report.
    std::vector<QELMS_Message> later = frontend->TakeAll();
    EXPECT_EQ(CountOf(later, msgclass::SceneOutput, msgid::Failed), 0u) << "the failure is reported once";
}

TEST_F(BackendThread, StopPauseAndResumeAParse)
{
    std::atomic<bool> started{false};
    // Has to be set before the parse is posted. The task refers to the local flag, so the stop
    // below must have ended it before this test returns.
    parserFactory = [&](const std::shared_ptr<qel::BackendSceneData>& scene, bool, double)
    { return std::unique_ptr<qel::Task>(new HoldingTask(scene, started)); };
    const std::int32_t scene = CreateScene();
    const Filler id = [&](QELMS_Message& m) { m.SetInt(msgkey::SceneId, scene); };
    EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::StopParser, id)), 2) << "nothing runs yet";

    frontend->Post(msgclass::SceneControl, msgid::StartParser, id);
    // Without this wait the requests below could arrive before the task runs and would not test a
    // running parse.
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::CreateView, id)), 2) << "not while it parses";
    EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::PauseParser, id)), 0);
    EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::ResumeParser, id)), 0);
    // Unlike a second render start, this one is dropped without any report, as the single message
    // counted below shows.
    frontend->Post(msgclass::SceneControl, msgid::StartParser, id); // a scene parses once
    EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::StopParser, id)), 0);

    // The stop's report came before its answer; nothing else came.
    std::vector<QELMS_Message> sent = frontend->TakeAll();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetClass(), msgclass::SceneOutput);
    EXPECT_EQ(sent[0].GetIdentifier(), msgid::Failed);
    EXPECT_EQ(sent[0].GetInt(msgkey::ErrorNumber), 4);
    EXPECT_EQ(sent[0].GetString(msgkey::ErrorText), "Frontend halted render.");
    // The stopped parse is over, so another stop is refused with 2, just as before the start.
    // Closing the scene works because it has no views.
    EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::StopParser, id)), 2);
    EXPECT_EQ(Code(frontend->Request(msgclass::BackendControl, msgid::CloseScene, id)), 0);
    EXPECT_TRUE(frontend->TakeAll().empty()) << "neither statistics nor 'Done' after a stop";
}

TEST_F(BackendThread, StopPauseAndResumeARender)
{
    const std::int32_t scene = CreateScene();
    std::vector<QELMS_Message> parsed = ParseScene(scene, "");
    ASSERT_EQ(CountOf(parsed, msgclass::SceneOutput, msgid::Done), 1u);
    // Large enough that it runs far longer than the requests below take.
    const std::int32_t view = CreateView(scene, 4000, 3000);
    const Filler id = [&](QELMS_Message& m) { m.SetInt(msgkey::ViewId, view); };
    EXPECT_EQ(Code(frontend->Request(msgclass::ViewControl, msgid::PauseRender, id)), 2) << "nothing runs yet";

    frontend->Post(msgclass::ViewControl, msgid::StartRender, id);
    // The first pixel block proves that the render is under way, so the pause has something to act
    // on.
    ASSERT_FALSE(frontend->Until(msgclass::ViewImage, msgid::PixelBlockSet).empty());
    EXPECT_EQ(Code(frontend->Request(msgclass::ViewControl, msgid::PauseRender, id)), 0);
    EXPECT_EQ(Code(frontend->Request(msgclass::ViewControl, msgid::ResumeRender, id)), 0);
    frontend->Post(msgclass::ViewControl, msgid::StartRender, id); // refused while it runs
    // This also takes the refusal out of the queue. Left there, it would be the first 'Fail' found
    // below and be mistaken for the report of the stop.
    ASSERT_FALSE(frontend->Until(msgclass::ViewOutput, msgid::Failed).empty());
    EXPECT_EQ(Code(frontend->Request(msgclass::ViewControl, msgid::StopRender, id)), 0);

    std::vector<QELMS_Message> sent = frontend->TakeAll();
    // Pixel blocks and progress may lie in the queue as well, so the report is searched for
    // instead of being expected as the single message.
    QELMS_Message* stopped = Find(sent, msgclass::ViewOutput, msgid::Failed);
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->GetInt(msgkey::ViewId), view);
    EXPECT_EQ(stopped->GetInt(msgkey::ErrorNumber), 4);
    EXPECT_EQ(Code(frontend->Request(msgclass::ViewControl, msgid::ResumeRender, id)), 2);
    EXPECT_EQ(Code(frontend->Request(msgclass::SceneControl, msgid::CloseView, id)), 0);
    // Taken after the view has closed, so a late 'Done' or late statistics of the stopped render
    // would show up here.
    std::vector<QELMS_Message> after = frontend->TakeAll();
    EXPECT_EQ(CountOf(after, msgclass::ViewOutput, msgid::Done), 0u);
    EXPECT_EQ(CountOf(after, msgclass::ViewOutput, msgid::RenderStatistics), 0u);
}

TEST_F(BackendThread, RefusesWhatItCannotDo)
{
    const std::int32_t scene = CreateScene();
    const Filler unknownScene = [](QELMS_Message& m) { m.SetInt(msgkey::SceneId, 99); };
    const Filler unknownView = [](QELMS_Message& m) { m.SetInt(msgkey::ViewId, 99); };
    // Unknown scene and view ids give -23, whichever request names them, and a file access message
    // gives -24. A width of 0 that is really sent gives -1, whereas a width left out means the
    // default.
    const struct
    {
        QELMSType messageClass;
        QELMSType identifier;
        Filler fill;
        int code;
    } requests[] = {
        {msgclass::BackendControl, msgid::CloseScene, unknownScene, -23},
        {msgclass::SceneControl, msgid::CreateView, unknownScene, -23},
        {msgclass::SceneControl, msgid::StopParser, unknownScene, -23},
        {msgclass::SceneControl, msgid::CloseView, unknownView, -23},
        {msgclass::ViewControl, msgid::StopRender, unknownView, -23},
        {msgclass::FileAccess, msgid::ReadFile, Filler(), -24},
        {msgclass::SceneControl, msgid::CreateView,
         [&](QELMS_Message& m)
         {
             m.SetInt(msgkey::SceneId, scene);
             m.SetInt(msgkey::Width, 0);
         },
         -1},
    };
    for (const auto& request : requests)
        EXPECT_EQ(Code(frontend->Request(request.messageClass, request.identifier, request.fill)), request.code);

    // Start messages are never answered; their failures come as reports.
    frontend->Post(msgclass::ViewControl, msgid::StartRender, unknownView);
    std::vector<QELMS_Message> failed = frontend->Until(msgclass::ViewOutput, msgid::Failed);
    ASSERT_FALSE(failed.empty());
    // The list ends with the message that was waited for, so the last element is the report in
    // question, whatever came before it.
    EXPECT_EQ(failed.back().GetInt(msgkey::ErrorNumber), -23);
    // The filler sets nothing, so the message names no scene and the failure cannot be reported as
    // the output of one.
    frontend->Post(msgclass::SceneControl, msgid::StartParser, [](QELMS_Message&) {});
    failed = frontend->Until(msgclass::BackendControl, msgid::Failed);
    ASSERT_FALSE(failed.empty()) << "without an id the failure is a control failure";

    // Never connected, so it is refused although the scene exists. The report goes to the sender
    // of the message and not to the connected front end.
    TestFrontend stranger(backend);
    stranger.Post(msgclass::SceneControl, msgid::StartParser,
                  [&](QELMS_Message& m) { m.SetInt(msgkey::SceneId, scene); });
    failed = stranger.Until(msgclass::SceneOutput, msgid::Failed);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().GetInt(msgkey::ErrorNumber), -18);
    // The same message gives -24 to the connected front end, so the connection is checked before
    // the kind of message.
    EXPECT_EQ(Code(stranger.Request(msgclass::FileAccess, msgid::ReadFile)), -18);
}
