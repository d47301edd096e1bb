// What core code that runs inside a back-end task needs of that task and
// cannot reach by itself, since the core does not depend on the back end:
// the task's cooperation point (pause and stop requests) and the sending of
// a progress report to the front end. The back end implements it and hands
// it to the core code it runs (the bounding task to the BSP build's
// progress object).
#ifndef QEL_CORE_SUPPORT_TASKCONTROL_H
#define QEL_CORE_SUPPORT_TASKCONTROL_H

#include <cstdint>

namespace qel
{

class TaskControl
{
public:
    virtual ~TaskControl() = default;

    /// Sends the BSP build's progress to the front end at `frontendAddress`
    /// without waiting for a reply: a message 'SOut'/'Prog' made from an
    /// object of class 'BouP' with 'ReaT' (64-bit, `elapsedMilliseconds`)
    /// and 'CNCo' (64-bit, `nodeCount`), with 'ScId' (32-bit, `sceneId`)
    /// added. A failed send throws qel_base::Exception with its code.
    virtual void SendBoundingProgress(std::int32_t sceneId, std::uint64_t frontendAddress,
                                      std::int64_t elapsedMilliseconds, std::int64_t nodeCount) = 0;

    /// The cooperation point of the task running on the calling thread: a
    /// stop request ends the work with the task's stop signal, a pause
    /// request blocks until it is lifted. Does nothing on a thread that runs
    /// no task.
    virtual void Cooperate() = 0;
};

} // namespace qel

#endif
