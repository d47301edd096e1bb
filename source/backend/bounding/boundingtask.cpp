// The bounding task: the choice of structure, the box hierarchy and BSP tree
// builds, the object counts and the task's failure report.
#include "backend/bounding/boundingtask.h"

#include <string>

#include "qelms/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "core/bounding/boundingbox.h"
#include "core/bounding/bsptree.h"
#include "core/render/tracethreaddata.h"
#include "core/support/taskcontrol.h"
#include "qelms/qelmscpp.h"

namespace qel
{

namespace
{

/// What the BSP build's progress reports need of the back end: the progress
/// message, and the cooperation point of the task running on the calling
/// thread.
class BackendTaskControl : public TaskControl
{
public:
    void SendBoundingProgress(std::int32_t sceneId, std::uint64_t frontendAddress, std::int64_t elapsedMilliseconds,
                              std::int64_t nodeCount) override
    {
        QELMS_Object progress(objclass::BoundingProgress);
        progress.SetLong(msgkey::RealTime, elapsedMilliseconds);
        progress.SetLong(msgkey::NodeCount, nodeCount);
        RenderBackend::SendSceneProgress(sceneId, frontendAddress, progress);
    }

    void Cooperate() override
    {
        TaskData* data = CurrentTaskData();
        if (data != nullptr && data->GetTask() != nullptr)
            data->GetTask()->Cooperate();
    }
};

} // namespace

BoundingTask::BoundingTask(std::shared_ptr<BackendSceneData> sceneData, std::uint32_t threshold)
    : SceneTask(
          new TraceThreadData(sceneData), [this](qel_base::Exception& e) { SendFatalError(e); }, "Bounding", *sceneData,
          0),
      mSceneData(std::move(sceneData)), mThreshold(threshold)
{
}

BoundingTask::~BoundingTask()
{
    // The work runs in this class: its thread ends before its parts go.
    StopAndJoin();
}

void BoundingTask::Run()
{
    BackendSceneData& scene = *mSceneData;

    if (scene.Objects.size() < mThreshold || scene.BoundingMethod == 0)
    {
        // Too few objects to be worth a structure: every ray tests the list.
        const SceneObjects split(scene.Objects);
        scene.BoundingMethod = 0;
        scene.NumberOfFiniteObjects = std::int32_t(split.finite.size());
        scene.numberOfInfiniteObjects = std::int32_t(split.infinite.size() - split.numLights);
        return;
    }

    if (scene.BoundingMethod == 1)
    {
        std::size_t finite = 0;
        std::size_t infinite = 0;
        std::size_t lights = 0;
        Build_Scene_BBox_Hierarchy(scene.BoundingSlabs, scene.Objects, finite, infinite, lights);
        scene.NumberOfFiniteObjects = std::int32_t(finite);
        scene.numberOfInfiniteObjects = std::int32_t(infinite);
        return;
    }

    if (scene.BoundingMethod == 2)
    {
        const SceneObjects split(scene.Objects);
        BackendTaskControl control;
        BSPProgress progress(control, scene.sceneId, scene.frontendAddress);

        // The tree indexes the finite objects from 0: they lead the list.
        scene.Objects.clear();
        scene.Objects.insert(scene.Objects.end(), split.finite.begin(), split.finite.end());
        scene.Objects.insert(scene.Objects.end(), split.infinite.begin(), split.infinite.end());
        scene.NumberOfFiniteObjects = std::int32_t(split.finite.size());
        scene.numberOfInfiniteObjects = std::int32_t(split.infinite.size() - split.numLights);

        scene.BSPTree.reset(); // the old tree goes before the new one takes memory
        scene.BSPTree = std::make_unique<BSPTree>(unsigned(scene.BSPMaxDepth), scene.BSPIsectCost,
                                                  scene.BSPBaseAccessCost, scene.BSPChildAccessCost,
                                                  scene.BSPMissChance);
        BackendSceneData::BSPStatistics& s = scene.bspStatistics;
        scene.BSPTree->Build(progress, split, s.nodes, s.splitNodes, s.objectNodes, s.emptyNodes, s.maxObjects,
                             s.averageObjects, s.maxDepth, s.averageDepth, s.aborts, s.averageAborts,
                             s.averageAbortObjects);
    }
    // Any other method builds nothing.
}

void BoundingTask::OnFinish()
{
    TraceThreadData* data = static_cast<TraceThreadData*>(GetTaskData());
    data->taskPhase = 2;
    data->taskCpuTime = CpuTimeUsed();
    data->taskRealTime = RealTimeUsed();
}

void BoundingTask::SendFatalError(qel_base::Exception& e)
{
    // Each exception is reported once, whoever sees it.
    if (e.frontendnotified(true))
        return;
    const char* text = e.what();
    QELMS_Message message(objclass::ControlData, msgclass::SceneOutput, msgid::PossibleError);
    message.SetString(msgkey::ErrorText, (text != nullptr && text[0] != '\0') ? text : "Unknown exception");
    message.SetInt(msgkey::ErrorFlag, 0);
    message.SetInt(msgkey::SceneId, mSceneData->sceneId);
    message.SetSourceAddress(mSceneData->backendAddress);
    message.SetDestinationAddress(mSceneData->frontendAddress);
    QELMS_SendMessage(message);
}

} // namespace qel
