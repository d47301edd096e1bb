/*
 * Runs tasks on real threads and checks what each one leaves behind: its failure code, the
 * exceptions handed to its fatal error function, and whether its stop and finish hooks ran. The
 * work is passed in as a function, so one probe class serves many cases. A test starts the thread,
 * waits on a future that the completion call fulfils, and only then reads the plain variables the
 * task wrote. The render task test also sends an end marker after completion and compares the
 * messages that reached the front end before it.
 */
#include "backend/support/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/control/viewdata.h"
#include "backend/control/viewthreaddata.h"
#include "backendtesthelpers.h"

using backendtest::Frontend;
using backendtest::kEndMarker;
using qel::Task;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

/// A task whose work and stop handling are given as functions, and which
/// records what ran.
class ProbeTask : public Task
{
public:
    ProbeTask(TaskData* data, std::function<void(ProbeTask&)> run, FatalErrorFunction fatal = {})
        : Task(data, std::move(fatal)), mRun(std::move(run))
    {
    }
    // Joins here and not in a base destructor: the thread calls the overrides below and uses mRun
    // and the flags, which are gone once this destructor has ended. It also ends a looping task
    // when a failed assertion leaves the test early.
    ~ProbeTask() override { StopAndJoin(); }

    /// Starts the thread and waits (at most 10 s) for its completion call.
    bool RunToCompletion()
    {
        // Shared, so that a late completion never finds it gone.
        auto completed = std::make_shared<std::promise<void>>();
        std::future<void> done = completed->get_future();
        StartThread([completed] { completed->set_value(); });
        // False means the time ran out and the thread may still be at work, so callers assert the
        // result before they read what the task recorded.
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    // Both hooks are read on the task's thread without a lock, so set them before the thread
    // starts.
    std::function<void()> onStop;
    std::function<void()> onFinish;
    std::atomic<bool> ran{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> working{false};
    // Not atomic: written during the run and read only after the completion future is ready, which
    // orders the two accesses.
    qel::TaskData* currentDuringRun = nullptr;

protected:
    void Run() override
    {
        // Set before the work is called, so that work which throws still counts as having run.
        ran = true;
        currentDuringRun = qel::CurrentTaskData();
        mRun(*this);
    }
    void OnStop() override
    {
        // Set before the hook, which may throw.
        stopped = true;
        if (onStop)
            onStop();
    }
    void OnFinish() override
    {
        finished = true;
        if (onFinish)
            onFinish();
    }

private:
    std::function<void(ProbeTask&)> mRun;
};

/// Cooperates until stopped.
void CooperateForever(ProbeTask& task)
{
    // Tells a waiting test that the work has begun. The loop below has no exit of its own, so the
    // task ends only when Cooperate does not return.
    task.working = true;
    for (;;)
        task.Cooperate();
}

} // namespace

TEST(Task, EscapingExceptionsBecomeFailureCodes)
{
    // The work to run, the failure code it must leave, whether the fatal error function hears of
    // it, and the text it then gets.
    struct Row
    {
        std::function<void(ProbeTask&)> run;
        int code;
        bool reported;
        const char* text;
    };
    // An exception that carries a code keeps it, so ErrCannotOpenFile gives -8; one without a code
    // gives -31, whatever its type. Running out of memory is the exception: it gives -2 and no
    // report.
    const Row rows[] = {
        {[](ProbeTask&) {}, 0, false, ""},
        {[](ProbeTask&) { throw QEL_EXCEPTION("qel::Work", std::string("no code")); }, -31, true, "no code"},
        {[](ProbeTask&) { throw QEL_EXCEPTION("qel::Work", qel_base::ErrCannotOpenFile); }, -8, true,
         "Cannot open file."},
        {[](ProbeTask&) { throw std::runtime_error("runtime"); }, -31, true, "runtime"},
        {[](ProbeTask&) { throw 17; }, -31, true, "An unknown error occured running a task!"},
        {[](ProbeTask&) { throw std::bad_alloc(); }, -2, false, ""},
    };
    for (const Row& row : rows)
    {
        // The variables the error function captures, and the data, are declared before the task.
        // They are destroyed after it, so its destructor has joined the thread while they still
        // exist.
        qel_base::Exception last = QEL_EXCEPTION("none", std::string());
        int reports = 0;
        qel::TaskData data;
        ProbeTask task(&data, row.run,
                       [&](qel_base::Exception& e)
                       {
                           ++reports;
                           last = e;
                       });
        ASSERT_TRUE(task.RunToCompletion()) << row.text;
        EXPECT_TRUE(task.IsDone());
        EXPECT_EQ(task.GetFailureCode(), row.code) << row.text;
        EXPECT_EQ(reports, row.reported ? 1 : 0) << row.text;
        // Without a report, last still holds the "none" it began with.
        if (row.reported)
        {
            EXPECT_STREQ(last.what(), row.text);
        }
        EXPECT_TRUE(task.finished) << "OnFinish runs in every case";
        // A failure is not a stop, so OnStop stays out of it.
        EXPECT_FALSE(task.stopped);
        EXPECT_GE(task.RealTimeUsed(), 0);
        EXPECT_GE(task.CpuTimeUsed(), 0);
    }
}

TEST(Task, ForeignExceptionsAreReportedAsTheThreadBody)
{
    qel_base::Exception last = QEL_EXCEPTION("none", std::string());
    qel::TaskData data;
    ProbeTask task(
        &data, [](ProbeTask&) { throw std::logic_error("wrong"); }, [&](qel_base::Exception& e) { last = e; });
    ASSERT_TRUE(task.RunToCompletion());
    // A standard exception brings no function name and no code. The report names the thread body
    // instead, and its code stays invalid although the task itself fails with a number.
    EXPECT_STREQ(last.function(), "qel::Task::TaskThread");
    EXPECT_FALSE(last.codevalid());
}

TEST(Task, StopEndsAPauseWithOnStopAndOnFinish)
{
    qel::TaskData data;
    ProbeTask task(&data, CooperateForever);
    // RunToCompletion would block until the end, but here the stop has to come between start and
    // completion.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    // Asked for before the thread exists, so the pause is already pending at the first Cooperate.
    task.SetPauseRequest();
    task.StartThread([finished] { finished->set_value(); });
    // A stop that came before the work began would skip Run altogether. The flag is set just
    // before the first Cooperate, so the stop may arrive shortly before the pause or during it;
    // both must end the same way.
    while (!task.working)
        std::this_thread::yield();
    EXPECT_FALSE(task.IsDone());
    task.SetStopRequest();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(task.stopped);
    EXPECT_TRUE(task.finished);
    // Being stopped is not a failure.
    EXPECT_EQ(task.GetFailureCode(), 0);
    EXPECT_TRUE(task.IsDone());
}

TEST(Task, StopBeforeStartNeverRuns)
{
    qel::TaskData data;
    ProbeTask task(&data, CooperateForever);
    task.SetStopRequest();
    // The thread still starts and makes its completion call, and both hooks run; only Run is left
    // out.
    ASSERT_TRUE(task.RunToCompletion());
    EXPECT_FALSE(task.ran);
    EXPECT_TRUE(task.stopped);
    EXPECT_TRUE(task.finished);
    EXPECT_EQ(task.GetFailureCode(), 0);
}

TEST(Task, FailuresWhileStoppingAndFinishing)
{
    // The thrower goes into one of the two hooks and the other stays empty. A failing OnStop turns
    // the stop into a failure with the exception's code, such as -8.
    struct Row
    {
        bool throwInStop;
        std::function<void()> thrower;
        int code;
        const char* text;
    };
    const Row rows[] = {
        {true, [] { throw QEL_EXCEPTION("qel::Stop", qel_base::ErrCannotOpenFile); }, -8, "Cannot open file."},
        {true, [] { throw 1; }, -31, "An unknown error occured stopping a task!"},
        // A failing OnFinish is reported but leaves the task successful.
        {false, [] { throw QEL_EXCEPTION("qel::Finish", qel_base::ErrCannotOpenFile); }, 0, "Cannot open file."},
        {false, [] { throw 1; }, 0, "An unknown error occured finishing a task!"},
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> reports;
        qel::TaskData data;
        ProbeTask task(&data, CooperateForever, [&](qel_base::Exception& e) { reports.push_back(e.what()); });
        (row.throwInStop ? task.onStop : task.onFinish) = row.thrower;
        // Stopped before the start, the task skips its endless work and goes straight to the two
        // hooks under test.
        task.SetStopRequest();
        ASSERT_TRUE(task.RunToCompletion()) << row.text;
        EXPECT_EQ(task.GetFailureCode(), row.code) << row.text;
        EXPECT_EQ(reports, std::vector<std::string>{row.text});
    }
}

TEST(Task, CurrentTaskDataBelongsToTheTasksOwnThread)
{
    qel::TaskData data;
    ProbeTask task(&data, [](ProbeTask&) {});
    // The constructor has already entered the task in its data, before a thread exists.
    EXPECT_EQ(data.GetTask(), &task);
    EXPECT_EQ(qel::CurrentTaskData(), nullptr) << "not the constructing thread";
    ASSERT_TRUE(task.RunToCompletion());
    EXPECT_EQ(task.currentDuringRun, &data);
    EXPECT_EQ(qel::CurrentTaskData(), nullptr);

    // A stop reaches work that finds its task only through the current data.
    qel::TaskData other;
    ProbeTask deep(&other,
                   [](ProbeTask& self)
                   {
                       self.working = true;
                       for (;;)
                           qel::CurrentTaskData()->GetTask()->Cooperate();
                   });
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    deep.StartThread([finished] { finished->set_value(); });
    // Waits until the work is running, so that the stop has to reach it through Cooperate.
    while (!deep.working)
        std::this_thread::yield();
    deep.SetStopRequest();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(deep.stopped);
}

TEST(Task, TaskDataOutlivesItsTask)
{
    qel::TaskData data;
    {
        ProbeTask task(&data, [](ProbeTask&) {});
        ASSERT_TRUE(task.RunToCompletion());
    }
    // The data remains valid after the inner scope, and the destroyed task has removed itself from
    // it, so no dangling pointer is left.
    EXPECT_EQ(data.GetTask(), nullptr);

    try
    {
        // The base constructor throws, so no probe comes into being and its destructor, with the
        // join, does not run.
        ProbeTask task(nullptr, [](ProbeTask&) {});
        FAIL() << "a task without data was made";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Internal error: TaskData is NULL in Task constructor");
        EXPECT_STREQ(e.function(), "qel::Task::Task");
    }
}

namespace
{

/// A render task whose work is given as a function.
class ProbeRenderTask : public qel::RenderTask
{
public:
    // The name "Trace" returns as the start of the factory's error text, "Trace Error: told
    // already". The view id given here is the factory's and may differ from the view's own.
    ProbeRenderTask(qel::ViewData* view, std::int32_t factoryViewId, std::function<void(ProbeRenderTask&)> run)
        : RenderTask(view, "Trace", factoryViewId), mRun(std::move(run))
    {
    }
    // Joins while mRun and the overrides still exist, as in ProbeTask.
    ~ProbeRenderTask() override { StopAndJoin(); }
    bool RunToCompletion()
    {
        auto completed = std::make_shared<std::promise<void>>();
        std::future<void> done = completed->get_future();
        StartThread([completed] { completed->set_value(); });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    // Lets the work function, which is no member, report through the task's own factory.
    qel::MessageFactory& Factory() { return messageFactory; }

protected:
    void Run() override { mRun(*this); }
    void OnStop() override {}
    void OnFinish() override {}

private:
    std::function<void(ProbeRenderTask&)> mRun;
};

} // namespace

TEST(RenderTask, FailuresReachTheFrontEndOnce)
{
    Frontend frontend;
    std::shared_ptr<qel::BackendSceneData> scene = std::make_shared<qel::BackendSceneData>();
    const QELMSAddress backend = 11;
    scene->backendAddress = backend;
    scene->frontendAddress = frontend.Address();
    scene->sceneId = 4;
    scene->warningLevel = 0;
    qel::ViewData view(scene);
    view.SetViewId(5);

    // The work, its failure code, and the identifiers of the messages that must arrive, in order;
    // what labels the row in a failed check.
    struct Row
    {
        std::function<void(ProbeRenderTask&)> run;
        int code;
        std::vector<QELMSType> sent;
        const char* what;
    };
    // One failure gives at most one message. The task sends PossibleError for a plain exception,
    // adds nothing when the factory has already sent Error, and stays silent when the exception is
    // marked as notified. The failure code is set in all three cases.
    const Row rows[] = {
        {[](ProbeRenderTask&) { throw QEL_EXCEPTION("qel::Trace", qel_base::ErrCannotOpenFile, "lost file"); },
         -8,
         {msgid::PossibleError},
         "plain failure"},
        {[](ProbeRenderTask& t)
         { t.Factory().RaiseError(QEL_EXCEPTION("qel::Trace", std::string("x")), "told already"); },
         -31,
         {msgid::Error},
         "failure the factory reported"},
        {[](ProbeRenderTask&)
         {
             qel_base::Exception e = QEL_EXCEPTION("qel::Trace", qel_base::ErrCannotOpenFile);
             e.frontendnotified(true);
             throw e;
         },
         -8,
         {},
         "failure reported elsewhere"},
    };
    for (const Row& row : rows)
    {
        // Declared before the task so that the data is deleted after the thread has been joined.
        std::unique_ptr<qel::TaskData> owned; // the queuer's, outlives the task
        ProbeRenderTask task(&view, 0, row.run);
        owned.reset(task.GetTaskData());
        auto* data = dynamic_cast<qel::ViewThreadData*>(task.GetTaskData());
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->viewData, &view);
        EXPECT_EQ(task.GetSceneData(), scene);
        ASSERT_TRUE(task.RunToCompletion()) << row.what;
        EXPECT_EQ(task.GetFailureCode(), row.code) << row.what;
        // Sent after the task has completed, so what the task sent comes before it. That lets the
        // row with no messages be checked without waiting for a timeout.
        backendtest::SendEndMarker(backend, frontend.Address());
        std::vector<QELMS_Message> sent = frontend.UpTo(kEndMarker);
        sent.pop_back();
        EXPECT_EQ(backendtest::Identifiers(sent), row.sent) << row.what;
        if (!sent.empty() && sent[0].GetIdentifier() == msgid::PossibleError)
        {
            QELMS_Message& m = sent[0];
            EXPECT_EQ(m.GetClass(), qel::msgclass::ViewOutput);
            // The exception's own text, not the standard "Cannot open file." of its code.
            EXPECT_EQ(m.GetString(msgkey::ErrorText), "lost file");
            EXPECT_EQ(m.GetInt(msgkey::ErrorFlag), 0);
            // The view's id, although the task's factory was made with 0.
            EXPECT_EQ(m.GetInt(msgkey::ViewId), 5);
            EXPECT_EQ(m.GetSourceAddress(), backend);
        }
        if (!sent.empty() && sent[0].GetIdentifier() == msgid::Error)
        {
            // The factory of view id 0 speaks for the scene, with the scene's
            // warning level.
            EXPECT_EQ(sent[0].GetClass(), qel::msgclass::SceneOutput);
            EXPECT_EQ(sent[0].GetInt(msgkey::SceneId), 4);
            EXPECT_EQ(sent[0].GetString(msgkey::ErrorText), "Trace Error: told already");
        }
    }
    std::unique_ptr<qel::TaskData> owned;
    // Never started: only the factory's set-up is checked, this time with the view's id 5.
    ProbeRenderTask quiet(&view, 5, [](ProbeRenderTask&) {});
    owned.reset(quiet.GetTaskData());
    EXPECT_EQ(quiet.Factory().GetWarningLevel(), 0u);
}
