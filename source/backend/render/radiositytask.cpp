// The radiosity pre-trace task: the block loop over coarse-to-fine grids.
#include "backend/render/radiositytask.h"

#include <algorithm>
#include <cmath>

#include "backend/control/viewthreaddata.h"
#include "core/math/randomsequence.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

// The size is odd and each sample takes two entries, so on the next lap through the table the
// values pair up differently.
constexpr std::size_t kJitterTableSize = 2047;

} // namespace

// Members are built in declaration order: mMediaFunction gets the address of mTracePixel before
// that object exists, and mTracePixel comes last because it takes mCooperate, mMediaFunction and
// mRadiosity. Keep the declarations in this order.
RadiosityTask::RadiosityTask(ViewData* viewData, double startSize, double endSize, int firstPass, int passCount,
                             unsigned int nominalTaskCount)
    : RenderTask(viewData, "Radiosity", std::int32_t(viewData->GetViewId())),
      mThreadData(*static_cast<ViewThreadData*>(GetTaskData())), mStartSize(startSize),
      mEndSize(std::max(endSize, 1.0)), mFirstPass(firstPass), mPassCount(passCount),
      mNominalTaskCount(nominalTaskCount), mThreshold(float(viewData->GetSceneData()->Radiosity.NearestCountAdaptive)),
      mImageWidth(viewData->GetWidth()), mImageHeight(viewData->GetHeight()), mCooperate(*this),
      mMediaFunction(&mThreadData, &mTracePixel, nullptr),
      mRadiosity(viewData->GetSceneData(), &mThreadData, viewData->GetSceneData()->Radiosity,
                 viewData->GetRadiosityCache(), mCooperate, false, viewData->GetCamera().Location),
      mTracePixel(viewData->GetSceneData(), &viewData->GetCamera(), &mThreadData,
                  viewData->GetSceneData()->MaxTraceLevel, viewData->GetSceneData()->AdcBailout,
                  viewData->GetQualityFlags(), mCooperate, mMediaFunction, mRadiosity,
                  !viewData->GetSceneData()->Radiosity.VainPretrace)
{
    mThreadData.qualityFlags = viewData->GetQualityFlags();
}

RadiosityTask::~RadiosityTask()
{
    // The work runs in this class: its thread ends before its parts go.
    StopAndJoin();
}

void RadiosityTask::OnFinish()
{
    mThreadData.taskPhase = 4;
    mThreadData.taskCpuTime = CpuTimeUsed();
    mThreadData.taskRealTime = RealTimeUsed();
}

// Each turn of the loop runs one pass over one block: it takes the block with its stored record,
// traces the pending cells, queues those that need a finer pass and hands the block back, with the
// record if it must return or null if it is finished.
void RadiosityTask::Run()
{
    ViewData& view = *GetViewData();
    const std::vector<double> jitter = RandomDoubleTable(-1.0, 1.0, kJitterTableSize);
    // Pass p weighs 4^p, as halving the spacing gives four times the samples; three passes sum to
    // (64 - 1) / 3 = 21, so the first counts for 1/21.
    const double totalWeight = (std::pow(4.0, mPassCount) - 1.0) / 3.0;

    ViewData::Rectangle block{0, 0, 0, 0};
    std::uint32_t number = 0;
    std::unique_ptr<ViewData::BlockInfo> held;
    while (view.TakeNextRectangle(block, number, held, mNominalTaskCount))
    {
        std::unique_ptr<RadiosityBlockInfo> info(dynamic_cast<RadiosityBlockInfo*>(held.get()));
        // The record now belongs to info, so held must let go of it or it would be deleted twice.
        if (info != nullptr)
            held.release();
        else
        {
            held.reset();
            info = std::make_unique<RadiosityBlockInfo>();
        }

        const int p = info->pass;
        // The spacing halves with each pass down to the end size: from 8 to 2 it runs 8, 4, 2, 2.
        // The value g is the spacing of the following pass.
        const double e = std::max(mStartSize * std::ldexp(1.0, -p), mEndSize);
        const double g = std::max(mStartSize * std::ldexp(1.0, -(p + 1)), mEndSize);
        const int step = p + mFirstPass;
        mRadiosity.BeginTile(mNominalTaskCount != 0 ? int(number % mNominalTaskCount) : 0, step);

        // The start index depends only on step and block number, so the jitter does not change
        // with the thread that takes the block.
        std::size_t j = std::size_t(step * 17 + std::int64_t(number) * 13) % kJitterTableSize;

        const double left = block.left;
        const double top = block.top;
        const double width = block.GetWidth();
        const double height = block.GetHeight();
        // Grid points are multiples of e counted from the image origin, so neighbouring blocks
        // share one grid: left 10 with e 4 gives ceil(9.5 / 4) * 4 = 12.
        const double x0 = std::ceil((left - 0.5) / e) * e;
        const double y0 = std::ceil((top - 0.5) / e) * e;
        const double amplitude = std::min(e / 2.0, 1.0);
        const double centre = (e - 1.0) / 2.0;

        unsigned int fx = 1, fy = 1;
        if (mThreshold != 0.0f)
        {
            // Cells are split only as far as each keeps about four samples of the next pass per
            // side: width 32 with g 4 gives 8 across, so an undivided block gets fx 2.
            const double across = std::trunc((width + g - 1.0) / g);
            const double down = std::trunc((height + g - 1.0) / g);
            fx = unsigned(std::max(std::floor(across / (4.0 * info->subdivisionsAcross)), 1.0));
            fy = unsigned(std::max(std::floor(down / (4.0 * info->subdivisionsDown)), 1.0));
        }

        mPositions.clear();
        mColours.clear();
        const double sx = info->subdivisionsAcross;
        const double sy = info->subdivisionsDown;
        // The count is taken once, so cells appended below wait for the next pass.
        for (std::size_t pending = info->pending.size(); pending > 0; --pending)
        {
            const auto cell = info->pending.front();
            info->pending.pop_front();
            mRadiosity.ResetSampleStatistics();
            unsigned int traced = 0;

            // Cells are half-open, and one cell's end is computed just as its neighbour's start,
            // so no sample is traced twice or lost between them.
            const double xStart = left + cell.first * width / sx;
            const double xEnd = left + (cell.first + 1) * width / sx;
            const double yStart = top + cell.second * height / sy;
            const double yEnd = top + (cell.second + 1) * height / sy;
            // The grid's rows and columns are counted, not summed, so that
            // no rounding drifts them off the multiples of the spacing.
            for (unsigned int row = 0;; ++row)
            {
                const double y = y0 + row * e;
                if (!(y < yEnd))
                    break;
                if (y < yStart)
                    continue;
                for (unsigned int column = 0;; ++column)
                {
                    const double x = x0 + column * e;
                    if (!(x < xEnd))
                        break;
                    if (x < xStart)
                        continue;
                    j = (j + 1) % kJitterTableSize;
                    const double jy = jitter[j];
                    j = (j + 1) % kJitterTableSize;
                    const double jx = jitter[j];
                    qel_base::RGBTColour colour;
                    mTracePixel(x + centre + jx * amplitude, y + centre + jy * amplitude, mImageWidth, mImageHeight,
                                colour);
                    // The grid corner is recorded, not the jittered point, because the preview
                    // pixel extends from there.
                    mPositions.push_back(Vector2d(x, y));
                    mColours.push_back(colour);
                    ++traced;
                    Cooperate();
                }
            }

            std::uint32_t queries = 0;
            float found = 0.0f;
            mRadiosity.GetSampleStatistics(queries, found);
            // Fewer than 9 samples are too few to judge by. Otherwise 450 found in 100 queries
            // average 4.5, which refines under a threshold of 5; a cell without queries is
            // dropped.
            const bool refine =
                traced < 9 || (queries != 0 && (mThreshold == 0.0f || found / float(queries) < mThreshold));
            if (refine)
                for (unsigned int v = 0; v < fy; ++v)
                    for (unsigned int u = 0; u < fx; ++u)
                        info->pending.emplace_back(std::uint16_t(cell.first * fx + u),
                                                   std::uint16_t(cell.second * fy + v));
        }

        mThreadData.Stats()[StatPixels] += mPositions.size();
        mRadiosity.EndTile();

        float fraction;
        info->pass = std::uint16_t(p + 1);
        if (p + 1 < mPassCount && !info->pending.empty())
        {
            info->subdivisionsAcross = std::uint16_t(info->subdivisionsAcross * fx);
            info->subdivisionsDown = std::uint16_t(info->subdivisionsDown * fy);
            fraction = float(std::pow(4.0, p) / totalWeight);
            info->completed += fraction;
        }
        else
        {
            // A finished block reports whatever remains, so its shares add up to 1 even when it
            // needs fewer passes than planned.
            fraction = 1.0f - info->completed;
            info.reset();
        }

        mThreadData.EndTile();

        // A block without samples must still be handed back, or its progress share and record
        // would be lost.
        if (mPositions.empty())
            view.CompletedRectangle(block, number, fraction, std::move(info));
        else
            view.CompletedRectangle(block, number, mPositions, mColours, unsigned(std::ceil(e)), false, fraction,
                                    std::move(info));
    }
}

} // namespace qel
