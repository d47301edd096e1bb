// The radiosity pre-trace task: before the trace passes of a view with
// radiosity, it traces the image on coarse jittered grids that get finer
// from pass to pass, so that the shared radiosity sample cache is filled
// before the final render reads it. Each block keeps a record of its
// progress between passes (RadiosityBlockInfo, held by the view data); with
// an adaptive threshold only the sub-blocks whose queries found too few
// cached samples are traced again. The traced points go to the front end as
// preview pixels (never final) and count towards the view's progress.
//
// The jitter comes from a table made once per run and read from a start
// index fixed by block and pass, so no random generator runs while tracing.
#ifndef QEL_BACKEND_RENDER_RADIOSITYTASK_H
#define QEL_BACKEND_RENDER_RADIOSITYTASK_H

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "backend/control/viewdata.h"
#include "backend/render/taskcooperation.h"
#include "backend/support/task.h"
#include "base/colour.h"
#include "core/lighting/radiosity.h"
#include "core/math/vector.h"
#include "core/render/mediafunction.h"
#include "core/render/trace.h"
#include "core/render/tracepixel.h"

namespace qel
{

class TraceThreadData;

class RadiosityTask : public RenderTask
{
public:
    /// How far the pre-trace of one block has got.
    class RadiosityBlockInfo : public ViewData::BlockInfo
    {
    public:
        RadiosityBlockInfo() : pass(0), subdivisionsAcross(1), subdivisionsDown(1), completed(0.0f)
        {
            pending.emplace_back(0, 0);
        }

        std::uint16_t pass; ///< passes completed
        std::uint16_t subdivisionsAcross;
        std::uint16_t subdivisionsDown;
        /// Sub-blocks (column, row) to trace in the next pass.
        std::deque<std::pair<std::uint16_t, std::uint16_t>> pending;
        /// The share of the block's pre-trace already reported.
        float completed;
    };

    /// Grid spacings in pixels of the first pass and the finest one (at
    /// least 1); the number of the first pass (from 1) and how many passes
    /// this task runs; `nominalTaskCount` 0, or under high reproducibility
    /// the pass's nominal number of tasks (the stride of the block hand-out
    /// and the divisor of the tile id).
    RadiosityTask(ViewData* viewData, double startSize, double endSize, int firstPass, int passCount,
                  unsigned int nominalTaskCount);
    ~RadiosityTask() override;

protected:
    void Run() override;
    void OnStop() override {}
    /// Records phase 4 and the task's times in its thread data.
    void OnFinish() override;

private:
    TraceThreadData& mThreadData;
    double mStartSize;
    double mEndSize;
    int mFirstPass;
    int mPassCount;
    unsigned int mNominalTaskCount;
    float mThreshold;
    double mImageWidth;
    double mImageHeight;

    TaskCooperation mCooperate;
    MediaFunction mMediaFunction;
    RadiosityFunction mRadiosity;
    TracePixel mTracePixel;

    std::vector<Vector2d> mPositions;
    std::vector<qel_base::RGBTColour> mColours;
};

} // namespace qel

#endif
