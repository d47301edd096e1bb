// The parser as a task: the notices and checks after a scene has been read
// (objects, features, BSP options, noise generator, gamma, language version,
// clockless animation, radiosity reuse), errors that end the parse, memory
// exhaustion, and a parse run on a task thread with its stop and finish.
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/control/renderbackend.h"
#include "parser/allocationfailure.h"
#include "parser/parsertesthelpers.h"

namespace
{

using namespace qel;
using parsertest::MemorySceneData;
using parsertest::ParserHarness;

/// A message text as the front end receives it: every line feed a blank.
std::string Cleaned(std::string text)
{
    // Line feeds at the end of a text become blanks too, so an expected message that ends in a
    // line feed is compared with a trailing blank.
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

const std::string kNoVersion =
    Cleaned("This scene did not contain a #version directive. Please be aware that as of\n"
            "Qelvyne 3.7, unless already specified via an INI option, a #version is\n"
            "expected as the first declaration in a scene file. Qelvyne may apply settings\n"
            "to some features that are intended to maintain compatibility with pre-3.7\n"
            "scenes. You are strongly encouraged to add a #version statement to the scene\n"
            "to make your intent clear. Future versions of Qelvyne may make the presence of\n"
            "a #version statement mandatory.");
const std::string kGammaOff =
    Cleaned("assumed_gamma not specified, so gamma_correction is turned off for compatibility\n"
            "with this pre Qelvyne 3.7 scene. See the documentation for more details.");

/// Runs a whole parse of `scene` on the calling thread.
struct RunOutcome
{
    // The outcome of the guarded run: false when the parse ended in an error, whose text is then
    // in the error field.
    bool ok;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<std::string> possibleErrors;
};

// The hooks run in a fixed order: setup is handed to the harness with the scene, before sees the
// finished parser just ahead of the run, and check sees the scene data afterwards. Results are
// copied into the outcome because the harness is gone once this returns.
RunOutcome RunScene(const std::string& scene, const std::function<void(MemorySceneData&)>& setup,
                    const std::function<void(Parser&)>& before = std::function<void(Parser&)>(),
                    const std::function<void(MemorySceneData&)>& check = std::function<void(MemorySceneData&)>())
{
    ParserHarness harness(scene, setup);
    // An empty std::function throws when called, so the two optional hooks are tested first. This
    // is what lets the tests pass nullptr for a hook they don't need.
    if (before)
        before(*harness.parser);
    RunOutcome outcome;
    outcome.ok = harness.Try([](Parser& p) { p.Run(); });
    outcome.error = harness.error;
    outcome.warnings = harness.Texts(msgid::Warning);
    outcome.possibleErrors = harness.Texts(msgid::PossibleError);
    // Runs after a failed parse as well, so a test can also verify what the scene data holds when
    // an error ended the run.
    if (check)
        check(*harness.sceneData);
    return outcome;
}

void SetVersion(MemorySceneData& data, int version)
{
    // The version and the flag that marks it as given are set together, as if it had been chosen
    // before the scene was read. Tests that use this helper do not get the notice about a missing
    // #version.
    data.LanguageVersion = version;
    data.LanguageVersionSet = true;
}

TEST(ParserTask, SceneWithoutVersionTurnsGammaOff)
{
    const RunOutcome outcome = RunScene("// nothing but a comment\n", nullptr, nullptr,
                                        [](MemorySceneData& data)
                                        {
                                            EXPECT_EQ(data.gammaMode, 0);
                                            EXPECT_EQ(data.WorkingGamma, nullptr);
                                            EXPECT_EQ(data.NoiseGenerator, 2);
                                            EXPECT_EQ(data.MaxTraceLevel, 5);
                                            EXPECT_EQ(data.AtmosphereIOR, 1.0);
                                            EXPECT_EQ(data.AtmosphereDispersion, 1.0);
                                        });
    EXPECT_TRUE(outcome.ok);
    // The vectors are compared whole, so the order of the notices is part of the expectation:
    // objects first, then gamma, then the version.
    EXPECT_EQ(outcome.warnings, (std::vector<std::string>{"No objects in scene.", kGammaOff, kNoVersion}));
    EXPECT_TRUE(outcome.possibleErrors.empty());
}

TEST(ParserTask, LanguageVersionDecidesGammaNoiseAndNotices)
{
    const RunOutcome v37 = RunScene(
        "", [](MemorySceneData& data) { SetVersion(data, 370); }, nullptr,
        [](MemorySceneData& data)
        {
            // With version 370 and no gamma setting, the parse ends with mode 3 and a neutral
            // working gamma, where the scene without a version got mode 0 and a null one. The
            // notice moves as well: it arrives as a possible error and no longer as a warning.
            EXPECT_EQ(data.gammaMode, 3);
            ASSERT_NE(data.WorkingGamma, nullptr);
            EXPECT_TRUE(data.WorkingGamma->IsNeutral());
            EXPECT_NE(data.WorkingToSRGBGamma, nullptr);
            EXPECT_EQ(data.NoiseGenerator, 2);
        });
    EXPECT_TRUE(v37.ok);
    EXPECT_EQ(v37.warnings, (std::vector<std::string>{"No objects in scene."}));
    EXPECT_EQ(v37.possibleErrors, (std::vector<std::string>{
                                      Cleaned("assumed_gamma not specified in this Qelvyne 3.7 or later scene. Future\n"
                                              "versions of Qelvyne may consider this a fatal error. To avoid this\n"
                                              "warning, explicitly specify 'assumed_gamma 1.0' in the global_settings\n"
                                              "section. See the documentation for more details.")}));

    const RunOutcome v31 = RunScene(
        "", [](MemorySceneData& data) { SetVersion(data, 310); }, nullptr,
        [](MemorySceneData& data)
        {
            // The stored version starts at 310 and ends at 350. The warning about 3.1 or earlier
            // still appears, so it cannot be decided from the final value.
            EXPECT_EQ(data.LanguageVersion, 350);
            EXPECT_EQ(data.NoiseGenerator, 1);
            EXPECT_EQ(data.gammaMode, 0);
        });
    // The size is asserted before the last element is read, since indexing past the end of a
    // vector is undefined. Only the last warning is compared here.
    ASSERT_EQ(v31.warnings.size(), 3u);
    EXPECT_EQ(v31.warnings[2],
              Cleaned("The scene finished parsing with a language version set to 3.1 or earlier. Full\n"
                      "backward compatibility with scenes requiring support for bugs in Qelvyne\n"
                      "version 3.1 or earlier is not guaranteed. Please use Qelvyne 3.5 or earlier if\n"
                      "your scene depends on rendering defects caused by these bugs."));

    // A late #version and an explicit noise generator.
    const RunOutcome late = RunScene(
        "",
        [](MemorySceneData& data)
        {
            // The three explicit settings must survive: generator 3 and gamma mode 1 come out as
            // they went in, where version 310 alone led to generator 1 and mode 0. The two
            // warnings are counted, and the second one is about the late directive.
            SetVersion(data, 360);
            data.LanguageVersionLate = true;
            data.NoiseGeneratorSet = true;
            data.NoiseGenerator = 3;
            data.gammaMode = 1;
        },
        nullptr,
        [](MemorySceneData& data)
        {
            EXPECT_EQ(data.NoiseGenerator, 3);
            EXPECT_EQ(data.gammaMode, 1);
        });
    ASSERT_EQ(late.warnings.size(), 2u);
    EXPECT_EQ(late.warnings[1],
              Cleaned("This scene had other declarations preceding the first #version directive.\n"
                      "Please be aware that as of Qelvyne 3.7, unless already specified via an INI\n"
                      "option, a #version is expected as the first declaration in a scene file. If\n"
                      "this is not done, Qelvyne may apply compatibility settings to some features\n"
                      "that are intended to make pre-3.7 scenes render as designed. You are strongly\n"
                      "encouraged to add a #version statement to the scene to make your intent clear.\n"
                      "Future versions of Qelvyne may make the presence of a #version mandatory."));
}

TEST(ParserTask, FeatureAndOptionNotices)
{
    const RunOutcome outcome = RunScene(
        "",
        [](MemorySceneData& data)
        {
            SetVersion(data, 371);
            data.gammaMode = 2;
            data.RealTimeRaytracing = true;
            // Changing this single constant is enough to bring the BSP notice, which comes last.
            data.BSPMissChance = 0.5f;
        },
        [](Parser& p) { p.Experimental_Flags = 0x15; });
    EXPECT_EQ(outcome.warnings,
              (std::vector<std::string>{
                  "No objects in scene.",
                  Cleaned("This rendering uses the following experimental feature(s): backside illumination, mesh "
                          "camera, spline.\nThe design and implementation of these features is likely to change "
                          "in future\nversions of Qelvyne. Backward compatibility with the current implementation "
                          "is\nnot guaranteed."),
                  Cleaned("This rendering uses the following beta-test feature(s): real-time raytracing render "
                          "loop.\nThe implementation of these features is likely to change or be completely\n"
                          "removed in subsequent beta-test versions of Qelvyne. There is no guarantee\nthat they "
                          "will be available in the next full release version.\n"),
                  Cleaned("You have overridden a default BSP tree cost constant. Note that these INI settings may "
                          "be removed or changed prior to the final 3.7 release.\n")}));
}

TEST(ParserTask, ClocklessAnimationNeedsTwoCameras)
{
    const auto cameras = [](int count)
    {
        // The count is captured by value because the returned function is called after this lambda
        // has returned, when a reference to its parameter would dangle.
        return [count](MemorySceneData& data)
        {
            SetVersion(data, 371);
            data.gammaMode = 2;
            data.ClocklessAnimation = true;
            data.Cameras.resize(static_cast<std::size_t>(count));
            // Guards the index for a count of zero, where the list stays empty. The location is a
            // recognisable value, so the two-camera case can tell that the first camera was the
            // one taken over.
            if (count > 0)
                data.Cameras[0].Location = Vector3d(1, 2, 3);
        };
    };
    // With one camera the request for a clockless animation is withdrawn: the flag is cleared, a
    // warning is given and the parse goes on.
    const RunOutcome one =
        RunScene("", cameras(1), nullptr, [](MemorySceneData& data) { EXPECT_FALSE(data.ClocklessAnimation); });
    EXPECT_EQ(one.warnings.back(), Cleaned("Need at least two cameras for a clockless animation loop - treating\n"
                                           "scene as single frame."));
    const RunOutcome two = RunScene("", cameras(2), nullptr,
                                    [](MemorySceneData& data)
                                    {
                                        EXPECT_TRUE(data.ClocklessAnimation);
                                        EXPECT_EQ(data.ParsedCamera.Location, Vector3d(1, 2, 3));
                                    });
    // Reading the last warning relies on the list not being empty. The scene text is empty, so the
    // notice about missing objects precedes this one.
    EXPECT_EQ(two.warnings.back(), "Clockless animation: total of 2 cameras will be used.");
}

TEST(ParserTask, RadiosityReuseChecks)
{
    // In the first three rows maximum / minimum is 0.15 / 0.1 = 1.5, which is too close. The value
    // the scene did not give yields: the minimum falls to 0.15 / 2 = 0.075, or, if the minimum was
    // given, the maximum rises to 0.1 * 2 = 0.2. If both were given, neither changes and a warning
    // is left.
    const struct
    {
        double minimum, maximum;
        bool minimumGiven, maximumGiven;
        double start, end;
        std::string notice; ///< last warning, or the error
        bool fails;
        double newMinimum, newMaximum;
    } rows[] = {
        {0.1, 0.15, false, false, 0.08, 0.04,
         Cleaned("Radiosity maximum_reuse should be significantly larger than minimum_reuse.\nDecreasing "
                 "minimum_reuse to 0.075000 instead of the default."),
         false, 0.075, 0.15},
        {0.1, 0.15, true, false, 0.08, 0.04,
         Cleaned("Radiosity maximum_reuse should be significantly larger than minimum_reuse.\nIncreasing "
                 "maximum_reuse to 0.200000 instead of the default."),
         false, 0.1, 0.2},
        {0.1, 0.15, true, true, 0.08, 0.04,
         "Radiosity maximum_reuse should be significantly larger than "
         "minimum_reuse. ",
         false, 0.1, 0.15},
        {0.2, 0.2, true, true, 0.08, 0.04, "Radiosity maximum_reuse must be larger than minimum_reuse. ", true, 0.2,
         0.2},
        {0.015, 0.2, false, false, 0.04, 0.08,
         "Radiosity pretrace end must be smaller than or equal to pretrace start.", true, 0.015, 0.2},
        {0.015, 0.2, false, false, 0.08, 0.04, "No objects in scene.", false, 0.015, 0.2},
    };
    for (const auto& row : rows)
    {
        const RunOutcome outcome = RunScene(
            "",
            [&](MemorySceneData& data)
            {
                SetVersion(data, 371);
                data.gammaMode = 2;
                data.Radiosity.MinimumReuse = row.minimum;
                data.Radiosity.MaximumReuse = row.maximum;
                data.Radiosity.MinimumReuseSet = row.minimumGiven;
                data.Radiosity.MaximumReuseSet = row.maximumGiven;
                data.Radiosity.PretraceStart = row.start;
                data.Radiosity.PretraceEnd = row.end;
            },
            nullptr,
            [&](MemorySceneData& data)
            {
                // Rows that fail list their original values here, so an error must leave both
                // reuse settings untouched.
                EXPECT_NEAR(data.Radiosity.MinimumReuse, row.newMinimum, 1e-12);
                EXPECT_NEAR(data.Radiosity.MaximumReuse, row.newMaximum, 1e-12);
            });
        EXPECT_EQ(outcome.ok, !row.fails) << row.notice;
        // For a row without a radiosity notice the last warning is the one about missing objects,
        // which shows that nothing was added after it.
        EXPECT_EQ(row.fails ? outcome.error : outcome.warnings.back(), row.notice);
    }
}

TEST(ParserTask, StatementErrorsEndTheParse)
{
    // A pigment is not a statement of its own at the top level, so the parser stops at that
    // keyword and never reaches the braces.
    const RunOutcome outcome = RunScene("\n  pigment { 1 }", nullptr);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Expected 'object or directive', pigment found instead");

    const RunOutcome header = RunScene("", [](MemorySceneData& data) { data.HeaderFile = u"missing"; });
    EXPECT_FALSE(header.ok);
    EXPECT_EQ(header.error, "Cannot open include header file missing.");
    // A header file that cannot be found leaves two messages: a possible error from the search,
    // which also tried the file name extensions, and then the error that ends the parse.
    EXPECT_EQ(header.possibleErrors,
              (std::vector<std::string>{"Cannot find file 'missing', even after trying to append file type "
                                        "extension."}));
}

/// Scene data whose scene file cannot be read for lack of memory; with
/// `exhausted`, every later allocation of the thread fails as well.
class NoMemorySceneData : public MemorySceneData
{
public:
    // Selects between two failures: a single bad_alloc from the read, after which memory is
    // available again, or one after which nothing can be allocated until the test switches the
    // failure off.
    bool exhausted = false;

    std::unique_ptr<qel_base::IStream> ReadFile(const qel_base::UCS2String&, int) override
    {
        // Switched on before the throw, so that the code which handles and reports the exception
        // already runs without memory.
        if (exhausted)
            parsertest::FailAllocations(true);
        throw std::bad_alloc();
    }
};

TEST(ParserTask, MemoryExhaustionEndsTheParseAsAFailure)
{
    // With memory left, Run turns the failed read into a qel_base::Exception that has been
    // reported to the front end. Without it, the bad_alloc itself comes out of Run.
    for (const bool exhausted : {false, true})
    {
        parsertest::FrontendSink sink;
        std::shared_ptr<NoMemorySceneData> data = std::make_shared<NoMemorySceneData>();
        data->files[u"scene.qel"] = "";
        data->InputFile = u"scene";
        data->frontendAddress = sink.Address();
        data->backendAddress = sink.Address();
        data->exhausted = exhausted;
        std::unique_ptr<Parser> parser(new Parser(data, false, 0.0));

        bool returned = false, outOfMemory = false, reported = false;
        try
        {
            parser->Run();
            returned = true;
        }
        catch (const std::bad_alloc&)
        {
            // Allocation has to work again before anything else happens here, because the test's
            // own checks and messages need memory. The call after the handlers covers the path on
            // which Run returns normally.
            parsertest::FailAllocations(false);
            outOfMemory = true;
        }
        catch (const qel_base::Exception& e)
        {
            parsertest::FailAllocations(false);
            reported = e.frontendnotified();
        }
        parsertest::FailAllocations(false);
        // Even when memory runs out again while the failure is reported,
        // the parse ends as a failure, with the allocation failure itself.
        EXPECT_FALSE(returned) << exhausted;
        // Holds in both directions: bad_alloc must come out when memory stayed exhausted, and must
        // not when the failure could be reported.
        EXPECT_EQ(outOfMemory, exhausted);
        if (!exhausted)
        {
            EXPECT_TRUE(reported);
            std::vector<parsertest::Report> reports = sink.Take();
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().text, "Out of memory.");
        }
        // The pointer is fetched while the parser still exists and deleted after the parser has
        // been destroyed, so the parser never outlives its task data.
        TaskData* taskData = parser->GetTaskData();
        parser.reset();
        delete taskData;
    }
}

/// Runs the parser on its task thread and waits until it is done.
class TaskRun
{
public:
    explicit TaskRun(const std::string& scene) : harness(scene) {}

    // Meant for one call per object: mDone is not reset, so a second call would not wait for its
    // thread.
    void Start()
    {
        // The callback runs when the task is done. It sets the flag under the lock, so the waiting
        // thread cannot miss the change between testing the flag and going to sleep.
        harness.parser->StartThread(
            [this]
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mDone = true;
                mChanged.notify_all();
            });
        std::unique_lock<std::mutex> lock(mMutex);
        // The condition is tested before waiting, so a parse that finishes before this line is
        // reached does not leave the caller asleep.
        mChanged.wait(lock, [this] { return mDone; });
        // Joins the thread before the caller reads any results. The lock is still held, but the
        // callback has already released it by the time mDone is seen as true, so the join does not
        // wait on it.
        harness.parser->StopAndJoin();
    }

    // Public so that tests can prepare the scene data before Start and read the messages after it.
    // Being declared first, it is destroyed last, after the mutex and the condition variable, so
    // the thread that uses those must have been joined by then.
    ParserHarness harness;

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
};

TEST(ParserTask, RunsOnItsTaskThreadAndRecordsItsTimes)
{
    // The scene of this run is the one that fails: a bare number is not a statement. Its declared
    // variable is set before Start, while no task thread is reading the scene data.
    TaskRun good("1 }");
    good.harness.sceneData->DeclaredVariables["unused"] = "1";
    TaskRun empty("");
    empty.Start();
    EXPECT_EQ(empty.harness.parser->GetFailureCode(), 0);
    const TraceThreadData* data = empty.harness.parser->GetParserThreadData();
    // The phase is 1 after the successful run as well as after the failed one below.
    EXPECT_EQ(data->taskPhase, 1);
    // A parse this short may take no measurable time, so zero is allowed.
    EXPECT_GE(data->taskRealTime, 0);

    good.Start();
    // On the task thread the error does not reach the caller as an exception; it shows as the
    // failure code and as a message to the front end.
    EXPECT_EQ(good.harness.parser->GetFailureCode(), qel_base::ErrCannotParseInput);
    // The error went to the front end once, with its position.
    std::vector<std::string> errors = good.harness.Texts(msgid::Error);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Expected 'object or directive', float function 'float constant' found instead"}));
    EXPECT_TRUE(good.harness.Texts(msgid::PossibleError).empty());
    EXPECT_EQ(good.harness.parser->GetParserThreadData()->taskPhase, 1);
}

TEST(ParserTask, StopBeforeTheStartReportsTheHaltedParse)
{
    TaskRun run("");
    // The scene failure goes through the back-end context.
    QELMSContext* backend = nullptr;
    // The context has to be in place before the thread starts and stay until it has ended. Start
    // joins the thread, so afterwards the global context is cleared first and closed second, which
    // leaves no moment with a closed context still set.
    QELMS_Open_Context(&backend);
    RenderBackend::SetContext(backend);
    // The request is made before the thread exists, so the parse finds it pending when it starts.
    run.harness.parser->SetStopRequest();
    run.Start();
    RenderBackend::SetContext(nullptr);
    QELMS_Close_Context(backend);

    // A halted parse is not an error by its code, which stays 0; the halt is visible in the Failed
    // message.
    EXPECT_EQ(run.harness.parser->GetFailureCode(), 0);
    // Without this flag the test would pass if no Failed message came at all, since the text is
    // compared inside the loop.
    bool failed = false;
    for (const parsertest::Report& report : run.harness.Collect())
        if (report.identifier == msgid::Failed)
        {
            failed = true;
            EXPECT_EQ(report.text, "Frontend halted render.");
        }
    EXPECT_TRUE(failed);
    EXPECT_EQ(run.harness.parser->GetParserThreadData()->taskPhase, 1);
}

} // namespace
