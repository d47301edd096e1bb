// The bounding task: the structure each setting builds, the object counts
// and the order of the object list, and its failure report.
#include "backend/bounding/boundingtask.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/support/taskqueue.h"
#include "core/bounding/bboxtree_test_util.h"
#include "core/bounding/bsptree.h"
#include "core/lighting/lightsource.h"
#include "core/render/tracethreaddata.h"
#include "scenehelpers.h"

using qel::BackendSceneData;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

/// Runs one bounding task over the scene to its end.
int Bound(const std::shared_ptr<BackendSceneData>& scene, std::uint32_t threshold)
{
    // The task data outlives the queue and its task.
    std::unique_ptr<qel::Task::TaskData> data;
    qel::TaskQueue queue;
    // The queue takes the task over, while its data comes back as a raw pointer that this function
    // has to free.
    data.reset(queue.QueueTask(std::unique_ptr<qel::Task>(new qel::BoundingTask(scene, threshold))));
    // AllDone is asked only once ProcessNext has returned false, so the loop ends when there is
    // neither a step to process nor a task still at work. It polls without waiting in between.
    while (queue.ProcessNext() || !queue.AllDone())
    {
    }
    const int failure = queue.HasFailed() ? queue.GetFailureCode() : 0;
    // The cast is unchecked and relies on the task data being a TraceThreadData. A wrong phase
    // fails the test but still lets the caller see the failure code.
    EXPECT_EQ(static_cast<qel::TraceThreadData*>(data.get())->taskPhase, 2);
    return failure;
}

} // namespace

TEST(BoundingTask, EachSettingBuildsItsStructure)
{
    // The scene below lists five objects. A threshold of 6 is more than that, so method 2 falls
    // back to 0, while a threshold of 0 lets the BSP tree be built.
    const struct
    {
        const char* name;
        int method;
        std::uint32_t threshold;
        int methodAfter;
        bool finiteFirst; ///< the list is reordered finite objects first
    } rows[] = {
        {"fewer objects than the threshold", 2, 6, 0, false},
        {"no bounding", 0, 0, 0, false},
        {"box hierarchy", 1, 0, 1, false},
        {"BSP tree", 2, 0, 2, true},
    };
    for (const auto& row : rows)
    {
        // Infinite and finite objects mixed, and an unbounded light.
        auto scene = std::make_shared<BackendSceneData>();
        qel::ObjectBase* plane1 = backendtest::FlatPlane();
        qel::ObjectBase* sphere1 = backendtest::FlatSphere(qel::Vector3d(0.0, 0.0, 5.0), 1.0);
        qel::ObjectBase* plane2 = backendtest::FlatPlane();
        qel::ObjectBase* sphere2 = backendtest::FlatSphere(qel::Vector3d(3.0, 0.0, 5.0), 1.0);
        qel::LightSource* light = new qel::LightSource();
        light->Flags |= qel::InfiniteFlag;
        scene->Objects = {plane1, sphere1, light, plane2, sphere2};
        scene->BoundingMethod = row.method;

        ASSERT_EQ(Bound(scene, row.threshold), 0) << row.name;
        EXPECT_EQ(scene->BoundingMethod, row.methodAfter) << row.name;
        EXPECT_EQ(scene->NumberOfFiniteObjects, 2) << row.name;
        EXPECT_EQ(scene->numberOfInfiniteObjects, 2) << row.name << ": the light is not counted";
        EXPECT_EQ(scene->BoundingSlabs != nullptr, row.methodAfter == 1) << row.name;
        EXPECT_EQ(scene->BSPTree != nullptr, row.methodAfter == 2) << row.name;
        // The expected reordering is stable: finite and infinite objects each keep their own
        // order, and the light stays between the planes although the counts above leave it out.
        const std::vector<qel::ObjectBase*> order =
            row.finiteFirst ? std::vector<qel::ObjectBase*>{sphere1, sphere2, plane1, light, plane2}
                            : std::vector<qel::ObjectBase*>{plane1, sphere1, light, plane2, sphere2};
        EXPECT_EQ(scene->Objects, order) << row.name;
        if (row.methodAfter == 2)
        {
            EXPECT_GE(scene->bspStatistics.nodes, 1u);
            EXPECT_GE(scene->bspStatistics.maxObjects, 1u);
        }
    }
}

TEST(BoundingTask, BuildsTheTreeThatOneThreadBuilds)
{
    // Enough objects for the build to hand parts to other threads, with
    // many equal centres (spheres on a grid, each place taken twice).
    auto scene = std::make_shared<BackendSceneData>();
    for (int i = 0; i < 24000; ++i)
    {
        // An even i and its successor share a centre and differ in radius, 0.25 and 0.5. The 12000
        // cells fill a grid of 60 by 10 by 20: i = 1203 gives cell 601, centre (1, 0, 1) and
        // radius 0.5.
        const int cell = i / 2;
        scene->Objects.push_back(backendtest::FlatSphere(
            qel::Vector3d(double(cell % 60), double((cell / 60) % 10), double(cell / 600)), 0.25 + 0.25 * (i % 2)));
    }
    scene->BoundingMethod = 1;
    ASSERT_EQ(Bound(scene, 0), 0);

    // Leaves are named by their object's place in the list, so two trees can be compared without
    // their node addresses. The map is filled after the task has run, from the same list that the
    // second build gets.
    std::map<const qel::ObjectBase*, std::size_t> index;
    for (std::size_t i = 0; i < scene->Objects.size(); ++i)
        index[scene->Objects[i]] = i;
    const auto name = [&](const qel::BBoxNode* leaf) { return index.at(leaf->Node.Object); };
    qel::BBoxNode* alone = nullptr;
    std::size_t finite, infinite, lights;
    qel::Build_Scene_BBox_Hierarchy(alone, scene->Objects, finite, infinite, lights, 1);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two descriptions of 24000
    // leaves.
    EXPECT_TRUE(bboxtest::DescribeTree(scene->BoundingSlabs, name) == bboxtest::DescribeTree(alone, name));
    qel::Free_BBox_Hierarchy(alone);
}

TEST(BoundingTask, AFailureIsReportedOnce)
{
    backendtest::BackendContext backend;
    backendtest::TestFrontend frontend(0);
    auto scene = std::make_shared<BackendSceneData>();
    scene->sceneId = 4;
    scene->backendAddress = backend.Address();
    scene->frontendAddress = frontend.Address();
    std::unique_ptr<qel::BoundingTask> task(new qel::BoundingTask(scene, 1));

    qel_base::Exception failure = QEL_EXCEPTION("probe", qel_base::ErrOutOfMemory, "no room for the tree");
    task->SendFatalError(failure);
    task->SendFatalError(failure);
    // A separate exception gets a report of its own. Its text arrives as "Unknown exception",
    // which Until waits for below, so the expected two messages are this one and a single report
    // of the first exception.
    qel_base::Exception textless = QEL_EXCEPTION("probe", qel_base::ErrOutOfMemory, "");
    task->SendFatalError(textless);
    // The task data is its creator's.
    std::unique_ptr<qel::Task::TaskData> data(task->GetTaskData());
    task.reset();

    std::vector<QELMS_Message> sent =
        frontend.Until([](QELMS_Message& m) { return m.GetString(msgkey::ErrorText) == "Unknown exception"; });
    ASSERT_EQ(sent.size(), 2u) << "the same exception once";
    EXPECT_EQ(sent[0].GetClass(), qel::msgclass::SceneOutput);
    EXPECT_EQ(sent[0].GetIdentifier(), msgid::PossibleError);
    EXPECT_EQ(sent[0].GetString(msgkey::ErrorText), "no room for the tree");
    EXPECT_EQ(sent[0].GetInt(msgkey::ErrorFlag), 0);
    EXPECT_EQ(sent[0].GetInt(msgkey::SceneId), 4);
}
