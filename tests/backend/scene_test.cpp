// The scene: parse options, the parse script and the messages that end a
// parse, with a stand-in parser that lets each test look at (and fill) the
// scene data at the moment the real parser would run.
#include "backend/control/scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/control/view.h"
#include "base/image/colourspace.h"
#include "core/lighting/lightsource.h"
#include "core/render/tracethreaddata.h"
#include "scenehelpers.h"

using backendtest::Filler;
using qel::BackendSceneData;
namespace msgclass = qel::msgclass;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

typedef std::function<void(BackendSceneData&)> Probe;

/// Runs the probe on the scene data in place of parsing it.
class ProbeParser : public qel::SceneTask
{
public:
    // The scene is dereferenced for the base class, so it must not be null. The shared pointer
    // kept here holds the scene data for as long as the task exists.
    ProbeParser(const std::shared_ptr<BackendSceneData>& scene, Probe probe)
        : SceneTask(new qel::TraceThreadData(scene), FatalErrorFunction(), "Parse", *scene, 0), mScene(scene),
          mProbe(std::move(probe))
    {
    }
    // The join has to happen in this class: once its destructor is done, mScene, mProbe and the
    // overrides below are gone, and a task still running would use them.
    ~ProbeParser() override { StopAndJoin(); }

protected:
    // An exception from the probe leaves Run() as one from a real parser would, which is how a
    // test provokes a failed parse.
    void Run() override { mProbe(*mScene); }
    void OnStop() override {}
    void OnFinish() override
    {
        // The cast holds because the constructor handed the base class a TraceThreadData. The
        // times are only stored here; the test of the statistics looks for them in the message
        // sent after the parse.
        qel::TraceThreadData* data = static_cast<qel::TraceThreadData*>(GetTaskData());
        data->taskPhase = 1;
        data->taskRealTime = RealTimeUsed();
        data->taskCpuTime = CpuTimeUsed();
    }

private:
    std::shared_ptr<BackendSceneData> mScene;
    Probe mProbe;
};

/// A scene whose parse runs the probe, with a front end and a back-end
/// context.
class SceneHarness
{
public:
    // The default probe does nothing, so a harness made without one has a parse that succeeds on
    // an empty scene.
    explicit SceneHarness(Probe probe = [](BackendSceneData&) {})
    {
        // The factory keeps its own copy of the probe, since it is called only when a parse
        // starts. It ignores the other two arguments. The 3 is the scene id the tests expect back
        // in the messages.
        scene.reset(new qel::Scene(backend.Address(), frontend.Address(), 3,
                                   [probe](const std::shared_ptr<BackendSceneData>& data, bool, double)
                                   { return std::unique_ptr<qel::Task>(new ProbeParser(data, probe)); }));
    }

    /// Starts the parse and returns the scene's messages up to its 'Done'
    /// or 'Fail'.
    std::vector<QELMS_Message> Parse(const Filler& options = Filler())
    {
        QELMS_Message message(qel::objclass::ControlData, msgclass::SceneControl, msgid::StartParser);
        // An empty filler is skipped, not called, which leaves the message without options.
        if (options)
            options(message);
        // Options that are refused make this call throw, so the wait below is not entered for a
        // parse that never started.
        scene->StartParser(message);
        return frontend.Until(
            [](QELMS_Message& m)
            {
                // The class is compared as well because views end with the same two identifiers
                // under their own class.
                return m.GetClass() == msgclass::SceneOutput &&
                       (m.GetIdentifier() == msgid::Done || m.GetIdentifier() == msgid::Failed);
            });
    }

    // Members are destroyed in reverse order, so the scene goes first, while the context and the
    // front end its tasks report to still exist.
    backendtest::BackendContext backend;
    backendtest::TestFrontend frontend{0};
    std::unique_ptr<qel::Scene> scene;
};

// The callback writes the value entry itself, so each test picks the value's type, including one
// that is not accepted.
QELMS_Object Declaration(const char* identifier, const std::function<void(QELMS_Object&)>& value)
{
    QELMS_Object item(QELMSFourCC("Decl"));
    item.SetString(QELMSFourCC("Iden"), identifier);
    value(item);
    return item;
}

Filler Declarations(const std::vector<std::function<QELMS_Object()>>& items)
{
    // The makers are copied into the filler because the list passed in is usually a temporary that
    // is gone when the filler runs. Items are appended in the given order, which the row with a
    // repeated name depends on.
    return [items](QELMS_Message& m)
    {
        QELMS_List list;
        for (const auto& make : items)
        {
            QELMS_Object item = make();
            list.Append(item);
        }
        m.Set(QELMSFourCC("Decl"), list);
    };
}

} // namespace

TEST(SceneParse, OptionsReachTheSceneDataByTheirRules)
{
    // Out-of-range numbers are pulled to the nearest limit, not refused. A version is stored times
    // 100: 3.7 becomes 370, 0.5 would be 50 and is raised to 100, and 200 would be 20000 and is
    // lowered to 10000. Warning levels stay within 0 to 9, so -3 gives 0 and 12 gives 9.
    const struct
    {
        const char* name;
        Filler options;
        // Evaluated by the probe during the parse, so it sees the scene data exactly as the parser
        // would find it.
        std::function<bool(const BackendSceneData&)> holds;
    } rows[] = {
        {"version 3.7", [](QELMS_Message& m) { m.SetFloat(QELMSFourCC("Vers"), 3.7f); },
         [](const BackendSceneData& s) { return s.LanguageVersion == 370 && s.LanguageVersionSet; }},
        {"version 0.5", [](QELMS_Message& m) { m.SetFloat(QELMSFourCC("Vers"), 0.5f); },
         [](const BackendSceneData& s) { return s.LanguageVersion == 100; }},
        {"version 200", [](QELMS_Message& m) { m.SetFloat(QELMSFourCC("Vers"), 200.0f); },
         [](const BackendSceneData& s) { return s.LanguageVersion == 10000; }},
        {"no version", [](QELMS_Message&) {}, [](const BackendSceneData& s) { return !s.LanguageVersionSet; }},
        {"warning level -3", [](QELMS_Message& m) { m.SetInt(QELMSFourCC("WLev"), -3); },
         [](const BackendSceneData& s) { return s.warningLevel == 0; }},
        {"warning level 12", [](QELMS_Message& m) { m.SetInt(QELMSFourCC("WLev"), 12); },
         [](const BackendSceneData& s) { return s.warningLevel == 9; }},
        {"no warning level", [](QELMS_Message&) {}, [](const BackendSceneData& s) { return s.warningLevel == 9; }},
        {"bounding method 0", [](QELMS_Message& m) { m.SetInt(QELMSFourCC("BdMe"), 0); },
         [](const BackendSceneData& s) { return s.BoundingMethod == 1; }},
        {"bounding method 5", [](QELMS_Message& m) { m.SetInt(QELMSFourCC("BdMe"), 5); },
         [](const BackendSceneData& s) { return s.BoundingMethod == 2; }},
        {"bounding off",
         [](QELMS_Message& m)
         {
             m.SetInt(QELMSFourCC("BdMe"), 2);
             // Switching bounding off overrides the method set just before. Method 0 is reached
             // only this way in these rows, as asking for 0 directly gives 1.
             m.SetBool(QELMSFourCC("Boun"), false);
         },
         [](const BackendSceneData& s) { return s.BoundingMethod == 0; }},
        {"BSP miss chance 1.5", [](QELMS_Message& m) { m.SetFloat(QELMSFourCC("BspM"), 1.5f); },
         [](const BackendSceneData& s) { return s.BSPMissChance == 1.0f; }},
        {"BSP intersection cost -2", [](QELMS_Message& m) { m.SetFloat(QELMSFourCC("BspI"), -2.0f); },
         [](const BackendSceneData& s) { return s.BSPIsectCost == 0.0f; }},
        {"no output alpha", [](QELMS_Message&) {},
         [](const BackendSceneData& s) { return s.BackgroundColour.transm() == 0.0f && !s.OutputAlpha; }},
        {"output alpha", [](QELMS_Message& m) { m.SetBool(QELMSFourCC("OAlp"), true); },
         [](const BackendSceneData& s) { return s.BackgroundColour.transm() == 1.0f && s.OutputAlpha; }},
        {"file names", [](QELMS_Message& m) { m.SetUCS2String(QELMSFourCC("IncH"), u"header.inc"); },
         [](const BackendSceneData& s) { return s.InputFile == u"object.qel" && s.HeaderFile == u"header.inc"; }},
        {"a string declaration is quoted safely", Declarations({[] {
             // Each quote and backslash in the value must gain a backslash, and the whole is put
             // in quotes, so that the parser reads back the same characters.
             return Declaration("Text", [](QELMS_Object& o) { o.SetString(QELMSFourCC("Valu"), "say \"hi\" \\o/"); });
         }}),
         [](const BackendSceneData& s) { return s.DeclaredVariables.at("Text") == "\"say \\\"hi\\\" \\\\o/\""; }},
        {"float declarations keep their precision",
         Declarations(
             {[] { return Declaration("A", [](QELMS_Object& o) { o.SetFloat(QELMSFourCC("Valu"), 0.1f); }); },
              [] { return Declaration("B", [](QELMS_Object& o) { o.SetFloat(QELMSFourCC("Valu"), 1234567.5f); }); }}),
         [](const BackendSceneData& s)
         { return s.DeclaredVariables.at("A") == "0.1" && s.DeclaredVariables.at("B") == "1234567.5"; }},
        {"the first declaration of a name stays",
         Declarations({[] { return Declaration("A", [](QELMS_Object& o) { o.SetFloat(QELMSFourCC("Valu"), 1.0f); }); },
                       []
                       { return Declaration("A", [](QELMS_Object& o) { o.SetFloat(QELMSFourCC("Valu"), 2.0f); }); }}),
         [](const BackendSceneData& s) { return s.DeclaredVariables.at("A") == "1"; }},
    };
    for (const auto& row : rows)
    {
        // Starts false so that a probe that never ran counts as a failure. It is declared before
        // the harness because the probe writes to it by reference.
        bool held = false;
        // Each row gets a new scene, so no option carries over from the row before.
        SceneHarness harness([&](BackendSceneData& scene) { held = row.holds(scene); });
        std::vector<QELMS_Message> messages = harness.Parse(row.options);
        ASSERT_EQ(messages.back().GetIdentifier(), msgid::Done) << row.name;
        EXPECT_TRUE(held) << row.name;
    }
}

TEST(SceneParse, ADeclarationOfAnotherTypeFailsTheStart)
{
    SceneHarness harness;
    QELMS_Message message(qel::objclass::ControlData, msgclass::SceneControl, msgid::StartParser);
    // The filler is applied at once. An integer is used because the float and string rows above
    // show those types being accepted.
    Declarations({[] { return Declaration("N", [](QELMS_Object& o) { o.SetInt(QELMSFourCC("Valu"), 3); }); }})(message);
    try
    {
        // The error must come out of this call on the test's own thread, not as a failure message,
        // so StartParser is called directly inside the try block.
        harness.scene->StartParser(message);
        ADD_FAILURE() << "accepted";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(0), -1);
        EXPECT_STREQ(e.what(), "Invalid type passed in declare list");
    }
    EXPECT_FALSE(harness.scene->IsRunning()) << "nothing was queued";
}

TEST(SceneParse, StatisticsAndDoneEndAParse)
{
    // Two finite objects, an infinite one and an unbounded light, bounded
    // by the BSP tree.
    SceneHarness harness(
        [](BackendSceneData& scene)
        {
            scene.Objects.push_back(backendtest::FlatSphere(qel::Vector3d(0.0, 0.0, 5.0), 1.0));
            scene.Objects.push_back(backendtest::FlatPlane());
            scene.Objects.push_back(backendtest::FlatSphere(qel::Vector3d(3.0, 0.0, 5.0), 1.0));
            qel::LightSource* light = new qel::LightSource();
            // Marks the light as unbounded like the plane, so the count of infinite objects below
            // has two candidates and must still come out as 1.
            light->Flags |= qel::InfiniteFlag;
            // The same light goes into both lists: as an object it takes part in bounding, and as
            // a light source it is what the expected light count of 1 refers to.
            scene.Objects.push_back(light);
            scene.LightSources.push_back(light);
            // The gamma values are set during the parse because 'Done' must report what the parse
            // left in the scene data.
            scene.gammaMode = 2;
            scene.WorkingGamma = qel_base::MakeGammaCurve(2, 2.2f);
        });
    std::vector<QELMS_Message> messages = harness.Parse(
        [](QELMS_Message& m)
        {
            m.SetInt(QELMSFourCC("BdMe"), 2);
            m.SetInt(QELMSFourCC("BdTh"), 0);
        });
    // Parse() stops reading at 'Done', so two messages mean the statistics came first and nothing
    // else was sent.
    ASSERT_EQ(messages.size(), 2u);
    QELMS_Message& statistics = messages[0];
    EXPECT_EQ(statistics.GetIdentifier(), msgid::ParseStatistics);
    EXPECT_EQ(statistics.GetInt(msgkey::SceneId), 3);
    EXPECT_EQ(statistics.GetInt(QELMSFourCC("FiOb")), 2);
    EXPECT_EQ(statistics.GetInt(QELMSFourCC("InOb")), 1) << "the light is not counted";
    EXPECT_EQ(statistics.GetInt(QELMSFourCC("LiSo")), 1);
    EXPECT_EQ(statistics.GetInt(QELMSFourCC("Cama")), 0);
    // Only a lower bound, since the number of nodes depends on how the tree is built.
    EXPECT_GE(statistics.GetInt(QELMSFourCC("BNod")), 1);
    EXPECT_TRUE(statistics.HasKey(QELMSFourCC("BAAO")));
    // Each time is an object nested in the statistics. One sample means one task was timed, and
    // the real time may be 0 because the work is so short.
    for (QELMSType key : {QELMSFourCC("ParT"), QELMSFourCC("BouT")})
    {
        QELMS_Object time;
        statistics.Get(key, time);
        EXPECT_EQ(time.GetInt(msgkey::TimeSamples), 1);
        EXPECT_GE(time.GetLong(msgkey::RealTime), 0);
    }

    QELMS_Message& done = messages[1];
    EXPECT_EQ(done.GetIdentifier(), msgid::Done);
    EXPECT_EQ(done.GetInt(msgkey::SceneId), 3);
    EXPECT_EQ(done.GetInt(msgkey::LegacyGammaMode), 2);
    EXPECT_EQ(done.GetInt(msgkey::WorkingGammaType), 2);
    EXPECT_FLOAT_EQ(done.GetFloat(msgkey::WorkingGamma), 2.2f);

    // A view can be made only now that the parse has succeeded; the next test shows the same call
    // throwing after a failed one.
    std::shared_ptr<qel::View> view = harness.scene->NewView(16, 12, 1);
    EXPECT_NE(view, nullptr);
}

TEST(SceneParse, AFailedParseIsReportedOnceAndHasNoViews)
{
    SceneHarness harness([](BackendSceneData&)
                         { throw QEL_EXCEPTION("probe", qel_base::ErrCannotParseInput, "no such statement"); });
    std::vector<QELMS_Message> messages = harness.Parse();
    ASSERT_EQ(messages.size(), 1u) << "neither statistics nor 'Done'";
    EXPECT_EQ(messages[0].GetIdentifier(), msgid::Failed);
    // The number of the exception thrown by the probe arrives unchanged in the message.
    EXPECT_EQ(messages[0].GetInt(msgkey::ErrorNumber), -7);
    try
    {
        harness.scene->NewView(16, 12, 1);
        ADD_FAILURE() << "a view of a failed parse";
    }
    catch (const qel_base::Exception& e)
    {
        // NewView refuses with a code of its own, 2, and does not repeat the -7 of the parse
        // error.
        EXPECT_EQ(e.code(0), 2);
    }
}
