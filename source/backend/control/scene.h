// The back end's side of one scene file: the scene data that the parser
// fills and every view renders, the task queue on which the parse runs, the
// control thread that plays it, and the bookkeeping behind the parse
// statistics. The render back end creates a scene on 'BCtr'/'CreS', starts
// it on 'SCtr'/'StaP', stops, pauses and resumes it and asks it for views.
//
// A parse is the fixed script: the parser task, a sync, the bounding task,
// two syncs, the parse statistics ('SOut'/'PSta') and the parse-done message
// ('SOut'/'Done'). A failed task drops the rest of the script and the
// control thread sends one 'SOut'/'Fail' instead.
//
// The parser lives in a library above the back end, so the scene makes its
// parser task through a factory it is given. The program that assembles
// both passes the parser's (qel::NewParserTask in parser/parsertaskfactory.h)
// to qelvyn_init, and the render back end hands it to every scene it makes.
#ifndef QEL_BACKEND_CONTROL_SCENE_H
#define QEL_BACKEND_CONTROL_SCENE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "backend/control/backendscenedata.h"
#include "backend/support/task.h"
#include "backend/support/taskqueue.h"
#include "base/pooledthread.h"
#include "qelms/qelmscpp.h"

namespace qel
{

class View;

/// Makes the parser task of a scene: (scene data, whether a clock value was
/// given, the clock value or 0).
typedef std::function<std::unique_ptr<Task>(const std::shared_ptr<BackendSceneData>&, bool, double)>
    ParserTaskFactory;

class Scene
{
public:
    /// Stores the three values in a new scene data and keeps the factory
    /// of its parser task; no thread yet.
    Scene(QELMSAddress backendAddress, QELMSAddress frontendAddress, std::int32_t sceneId,
          ParserTaskFactory parserFactory);
    /// Stops the parse, joins the control thread and releases the task data;
    /// the scene data lives on while a view holds it.
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    /// Starts the control thread, reads the parse options into the scene
    /// data and queues the parse script. A scene parses once: later calls do
    /// nothing. Throws for a bad option (the script is not queued then).
    void StartParser(QELMS_Object& options);

    /// A view of the parsed scene. Refused (code 2) until the parse script
    /// has run to its end, and after a failed parse.
    std::shared_ptr<View> NewView(unsigned int width, unsigned int height, std::int32_t viewId);

    bool IsRunning() { return mParseTasks.AnyRunning(); }
    bool IsPaused() { return mParseTasks.AnyPaused(); }
    /// Stops every task, then reports 'SOut'/'Fail' with code 4.
    void StopParser();
    void PauseParser() { mParseTasks.PauseAll(); }
    void ResumeParser() { mParseTasks.ResumeAll(); }

    const std::shared_ptr<BackendSceneData>& GetSceneData() const { return mSceneData; }

private:
    void ParseControlLoop();
    /// Queued functions of the script; they run on the control thread.
    void ReportParseStatistics(TaskQueue& queue);
    void CollectParseStatistics(QELMS_Object& statistics);
    void ReportParseDone(TaskQueue& queue);
    /// Reads the parse options of the start message into the scene data.
    void ReadParseOptions(QELMS_Object& options);

    const ParserTaskFactory mParserFactory;
    TaskQueue mParseTasks;
    /// The data of every queued task, owned; emptied by the statistics.
    std::vector<std::unique_ptr<Task::TaskData>> mTaskDataList;
    std::shared_ptr<BackendSceneData> mSceneData;
    std::atomic<bool> mStopRequest;
    qel_base::PooledThread mControlThread;
};

} // namespace qel

#endif
