// The base of the per-thread data that a back-end task works with. The render
// core derives its per-thread trace data from it, so that every task (parse,
// bounding, photons, radiosity, trace) can be handed data of its own kind
// while the task machinery sees only this base. The task itself lives in the
// back end (qel::Task); it is only named here, never used, so the core does
// not depend on the back end.
#ifndef QEL_CORE_SUPPORT_TASKDATA_H
#define QEL_CORE_SUPPORT_TASKDATA_H

namespace qel
{

class Task;

/// Polymorphic base of per-task data. It knows the task that works with it
/// (set by the task's constructor, cleared by its destructor); it is owned by
/// whoever queued the task, never by the task.
class TaskData
{
public:
    TaskData() : mTask(nullptr) {}
    virtual ~TaskData() = default;
    TaskData(const TaskData&) = delete;
    TaskData& operator=(const TaskData&) = delete;

    /// The task working with this data, or null when there is none.
    Task* GetTask() const { return mTask; }

private:
    friend class Task;
    Task* mTask;
};

} // namespace qel

#endif
