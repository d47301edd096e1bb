// The per-thread data of a render task: the trace data of the view's scene
// together with the view data whose blocks the task works on.
#ifndef QEL_BACKEND_CONTROL_VIEWTHREADDATA_H
#define QEL_BACKEND_CONTROL_VIEWTHREADDATA_H

#include "backend/control/viewdata.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

class ViewThreadData : public TraceThreadData
{
public:
    explicit ViewThreadData(ViewData* view) : TraceThreadData(view->GetSceneData()), viewData(view) {}

    ViewData* const viewData; ///< not owned
};

} // namespace qel

#endif
