// The tracer's way to a task's cooperation point: render, radiosity and
// photon tasks hand it to their tracers, so that a long trace stops and
// pauses when its task is asked to.
#ifndef QEL_BACKEND_RENDER_TASKCOOPERATION_H
#define QEL_BACKEND_RENDER_TASKCOOPERATION_H

#include "backend/support/task.h"
#include "core/render/trace.h"

namespace qel
{

class TaskCooperation : public Trace::CooperateFunctor
{
public:
    explicit TaskCooperation(Task& task) : mTask(task) {}
    void operator()() override { mTask.Cooperate(); }

private:
    Task& mTask;
};

} // namespace qel

#endif
