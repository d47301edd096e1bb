// The trace task: the block loop and the three sampling methods.
#include "backend/render/tracetask.h"

#include <cmath>

#include "backend/control/viewthreaddata.h"
#include "core/material/interior.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"
#include "core/support/statistics.h"

namespace qel
{

using qel_base::RGBTColour;

namespace
{

/// The counter of supersampled pixels; no message reports it.
constexpr IntStatsIndex kSupersampledPixels = StatUnreported1;

// Takes a copy of the first colour and adds the others to it, so the four inputs stay as they are;
// they may be references into the sample grid.
RGBTColour Sum(const RGBTColour& a, const RGBTColour& b, const RGBTColour& c, const RGBTColour& d)
{
    RGBTColour sum = a;
    sum += b;
    sum += c;
    sum += d;
    return sum;
}

/// Whether the object, or any object inside it, has an interior with media.
bool HasInteriorMedia(const ObjectBase* object)
{
    // A null object counts as having no media, so the recursion below can pass on children
    // unchecked.
    if (object == nullptr)
        return false;
    // One interior with media is enough, so the search ends at the first hit and the children are
    // visited only when the object itself has none.
    if (object->MaterialInterior != nullptr && !object->MaterialInterior->media.empty())
        return true;
    if (const CompoundObject* compound = As_Compound(object))
        for (const ObjectBase* child : compound->Children)
            if (HasInteriorMedia(child))
                return true;
    return false;
}

// Works on its by-value copy and scales all four components alike, so whatever the fourth one
// holds is averaged just as the other three are.
RGBTColour Scaled(RGBTColour c, float factor)
{
    for (int i = 0; i < 4; ++i)
        c[i] *= factor;
    return c;
}

} // namespace

// --------------------------------------------------------------------------
// Buffers

void TraceTask::BlockSampleBuffer::Reset(const ViewData::Rectangle& block)
{
    mLeft = block.left;
    mTop = block.top;
    mWidth = block.GetWidth();
    mHeight = block.GetHeight();
    // Two extra cells per row and two extra rows hold the ring. A block of 8 by 8 pixels gets a
    // stride of 10 and 100 cells; its top-left pixel is cell 1 * 10 + 1 = 11, and the ring's
    // top-left corner is cell 0.
    mStride = mWidth + 2;
    const std::size_t cells = std::size_t(mStride * (mHeight + 2));
    // Both arrays are overwritten in full, since colours and done bits of the previous block would
    // otherwise be taken for this one's.
    mColours.assign(cells, RGBTColour());
    mDone.assign(cells, 0);
}

// Replaces the contents of the output with the block's pixels, row by row from the top, and leaves
// the ring out.
void TraceTask::BlockSampleBuffer::CopyInner(std::vector<RGBTColour>& colours) const
{
    colours.clear();
    for (std::int64_t y = mTop; y < mTop + mHeight; ++y)
    {
        // The index of the row's first own pixel. The copy takes exactly the block's width from
        // there, which stops short of the ring cell at the right end.
        const std::size_t row = Index(mLeft, y);
        colours.insert(colours.end(), mColours.begin() + std::ptrdiff_t(row),
                       mColours.begin() + std::ptrdiff_t(row + std::size_t(mWidth)));
    }
}

// Takes the number of cells along one edge, which is one more than the number of intervals between
// them.
void TraceTask::SubpixelGrid::Resize(unsigned int side)
{
    mSide = side;
    mColours.assign(std::size_t(side) * side, RGBTColour());
    mKnown.assign(std::size_t(side) * side, 0);
}

// Forgets the samples of the last pixel by their bits alone. The old colours stay in place, so a
// cell may be read only after its bit has been set again.
void TraceTask::SubpixelGrid::ClearKnown()
{
    std::fill(mKnown.begin(), mKnown.end(), 0);
}

// --------------------------------------------------------------------------
// The task

bool TraceTask::SceneHasMedia(const SceneData& scene)
{
    // The cheap tests come first: the atmosphere decides without a look at the objects, and the
    // scene's flag can rule out the walk through all of them.
    if (!scene.AtmosphereMedia.empty())
        return true;
    if (!scene.InteriorMediaPossible)
        return false;
    for (const ObjectBase* object : scene.Objects)
        if (HasInteriorMedia(object))
            return true;
    return false;
}

// The initialisers run in the order in which the header declares the members, and they depend on
// it: the cooperation functor, the media function and the radiosity function must exist before the
// tracer that receives references to them. The media function gets the tracer's address before the
// tracer is built, so it can only store it at that point. A depth of 0 is raised to 1, because the
// sampling methods divide by the depth or use depth - 1 as a level count.
TraceTask::TraceTask(ViewData* viewData, unsigned int method, double jitterScale, double threshold, unsigned int depth,
                     qel_base::SharedGammaCurve antialiasGamma, unsigned int previewSize, bool skipCoarser, bool final,
                     bool highReproducibility, bool sceneHasMedia)
    : RenderTask(viewData, "Trace", 0), mThreadData(*static_cast<ViewThreadData*>(GetTaskData())), mMethod(method),
      mJitterScale(jitterScale), mThreshold(threshold), mDepth(depth < 1 ? 1 : depth),
      mAntialiasGamma(std::move(antialiasGamma)), mPreviewSize(previewSize), mSkipCoarser(skipCoarser), mFinal(final),
      mHighReproducibility(highReproducibility), mImageWidth(viewData->GetWidth()), mImageHeight(viewData->GetHeight()),
      mCooperate(*this),
      mMediaFunction(sceneHasMedia ? std::make_unique<MediaFunction>(&mThreadData, &mTracePixel, nullptr) : nullptr),
      mNoMedia(), mRadiosity(),
      mRadiosityFunction(viewData->GetSceneData()->Radiosity.Enabled
                             ? std::make_unique<RadiosityFunction>(
                                   viewData->GetSceneData(), &mThreadData, viewData->GetSceneData()->Radiosity,
                                   viewData->GetRadiosityCache(), mCooperate, final, viewData->GetCamera().Location)
                             : nullptr),
      mTracePixel(viewData->GetSceneData(), &viewData->GetCamera(), &mThreadData,
                  viewData->GetSceneData()->MaxTraceLevel, viewData->GetSceneData()->AdcBailout,
                  viewData->GetQualityFlags(), mCooperate,
                  mMediaFunction != nullptr ? static_cast<Trace::MediaFunctor&>(*mMediaFunction)
                                            : static_cast<Trace::MediaFunctor&>(mNoMedia),
                  mRadiosityFunction != nullptr ? *mRadiosityFunction : mRadiosity, false),
      mBlock{0, 0, 0, 0}, mBlockNumber(0)
{
    mThreadData.qualityFlags = viewData->GetQualityFlags();
}

TraceTask::~TraceTask()
{
    // The work runs in this class: its thread ends before its parts go.
    StopAndJoin();
}

// Runs after the task's thread has stored both times, also for a stopped or failed task. The phase
// number is the slot under which StorePhaseTimes adds these times up.
void TraceTask::OnFinish()
{
    mThreadData.taskPhase = 5;
    mThreadData.taskCpuTime = CpuTimeUsed();
    mThreadData.taskRealTime = RealTimeUsed();
}

void TraceTask::Run()
{
    switch (mMethod)
    {
    case 0:
        // A final pass of the grid's finest spacing stands for the whole
        // image: it traces every pixel, also those the coarser pass traced
        // (whose pixels never reached the image as final ones).
        if (mPreviewSize == 1 && mFinal)
            mSkipCoarser = false;
        if (mPreviewSize > 0)
            SamplePreviewGrid();
        else
            SampleEveryPixel();
        break;
    case 1:
        SupersampleNonAdaptive();
        break;
    case 2:
        SupersampleAdaptive();
        break;
    default:
        break;
    }
    // Reached only when the blocks ran out. A stop leaves by exception from within the sampling
    // method and skips this line.
    GetViewData()->SetHighestTraceLevel(mTracePixel.GetHighestTraceLevel());
}

// The callers loop on this and deliver the block in the loop's body, so delivery comes after the
// tile has ended. When a stop throws out of the trace, neither the end of the tile nor the
// delivery is reached.
template <typename F> bool TraceTask::ForNextBlock(F trace)
{
    ViewData& view = *GetViewData();
    // A front end that draws more slowly than the threads render (a huge
    // image on disk) is waited for before more pixels are made, so that
    // its queue stays bounded; the wait still answers stop and pause.
    while (!view.WaitForFrontend())
        Cooperate();
    // Fills in the block and its number, which stay valid until the next call; the trace and the
    // delivery after it both read them from the members.
    if (!view.TakeNextRectangle(mBlock, mBlockNumber))
        return false;
    // The radiosity tile: the block number under high reproducibility,
    // else 0; step 255 marks the trace passes.
    if (mRadiosityFunction != nullptr)
        mRadiosityFunction->BeginTile(mHighReproducibility ? int(mBlockNumber) : 0, 255);
    trace();
    if (mRadiosityFunction != nullptr)
        mRadiosityFunction->EndTile();
    mThreadData.EndTile();
    return true;
}

// The colour is written and the ray counted before the cooperation point, which may throw to stop
// the task. Callers therefore need no check of their own between rays.
void TraceTask::TraceRay(double x, double y, IntStatsIndex counter, RGBTColour& colour)
{
    mTracePixel(x, y, mImageWidth, mImageHeight, colour);
    mThreadData.Stats()[counter]++;
    Cooperate();
}

void TraceTask::Jitter(double& x, double& y) const
{
    if (mJitterScale <= 0.0)
        return;
    // Both offsets are taken from the unmoved position before either coordinate changes. Moving x
    // first would make the offset of y depend on the jitter scale.
    const double jx = JitterX(x, y);
    const double jy = JitterY(x, y);
    x += mJitterScale * jx;
    y += mJitterScale * jy;
}

bool TraceTask::Differ(const RGBTColour& a, const RGBTColour& b) const
{
    // Encoding comes before the subtraction, so the threshold applies to encoded values and not to
    // the linear ones.
    const RGBTColour ea = qel_base::GammaCurve::EncodeColour(mAntialiasGamma, a);
    const RGBTColour eb = qel_base::GammaCurve::EncodeColour(mAntialiasGamma, b);
    float difference = 0.0f;
    // The differences of all four components are added up, not compared one by one. With
    // differences of 0.1, 0.1, 0.15 and 0 the sum is 0.35, which reaches a threshold of 0.3
    // although no single component does. At a threshold of 0 even equal colours count as
    // different.
    for (int i = 0; i < 4; ++i)
        difference += std::fabs(ea[i] - eb[i]);
    return double(difference) >= mThreshold;
}

// --------------------------------------------------------------------------
// Method 0

void TraceTask::SampleEveryPixel()
{
    ViewData& view = *GetViewData();
    while (ForNextBlock(
        [&]
        {
            // The colours carry no positions, so they must be pushed in row-major order with none
            // left out.
            mColours.clear();
            mColours.reserve(mBlock.GetArea());
            RGBTColour colour;
            for (std::uint32_t y = mBlock.top; y <= mBlock.bottom; ++y)
                for (std::uint32_t x = mBlock.left; x <= mBlock.right; ++x)
                {
                    TraceRay(x, y, StatPixels, colour);
                    mColours.push_back(colour);
                }
        }))
    {
        view.CompletedRectangle(mBlock, mBlockNumber, mColours, 1, mFinal, 1.0f);
        Cooperate();
    }
}

void TraceTask::SamplePreviewGrid()
{
    ViewData& view = *GetViewData();
    // The spacing is a power of two, so it and its double are exact as doubles and the remainders
    // below come out as exact zeros on coarser points.
    const double s = mPreviewSize;
    const double coarser = 2.0 * s;
    while (ForNextBlock(
        [&]
        {
            mColours.clear();
            mPositions.clear();
            // Rounds up in each direction, as the first point lies on the block's edge. A block 10
            // pixels wide at spacing 4 has (10 + 3) / 4 = 3 columns, at offsets 0, 4 and 8.
            // Skipped points make this an upper bound.
            const std::size_t points = std::size_t((mBlock.GetWidth() + mPreviewSize - 1) / mPreviewSize) *
                                       std::size_t((mBlock.GetHeight() + mPreviewSize - 1) / mPreviewSize);
            mColours.reserve(points);
            mPositions.reserve(points);
            RGBTColour colour;
            for (std::uint32_t y = mBlock.top; y <= mBlock.bottom; y += mPreviewSize)
                for (std::uint32_t x = mBlock.left; x <= mBlock.right; x += mPreviewSize)
                {
                    // A point belongs to the coarser grid only when both coordinates do. At
                    // spacing 4 the point (8, 16) is left out, while (8, 12) is traced because 12
                    // leaves a remainder of 4 when divided by 8.
                    if (mSkipCoarser && std::fmod(double(x), coarser) < 1e-10 && std::fmod(double(y), coarser) < 1e-10)
                        continue;
                    TraceRay(x, y, StatPixels, colour);
                    // Position and colour are pushed together, so equal indices in the two lists
                    // belong to the same point.
                    mPositions.push_back(Vector2d(x, y));
                    mColours.push_back(colour);
                }
        }))
    {
        // A block all of whose points the coarser pass traced sends nothing.
        if (!mPositions.empty())
            view.CompletedRectangle(mBlock, mBlockNumber, mPositions, mColours, mPreviewSize, mFinal, 1.0f, nullptr);
        Cooperate();
    }
}

// --------------------------------------------------------------------------
// Method 1

void TraceTask::SupersamplePixel(double x, double y, RGBTColour& colour)
{
    // The colour must hold the pixel's single centre ray on entry, as the samples are added to it.
    // A second call would count the finished mean as one ray, which is why the caller keeps done
    // bits.
    mThreadData.Stats()[kSupersampledPixels]++;
    const unsigned int n = mDepth;
    const double d = 1.0 / n;
    RGBTColour sample;
    for (unsigned int row = 0; row < n; ++row)
    {
        // Samples sit in the middle of n by n equal cells that fill the pixel. For a depth of 2
        // the cell width is 0.5 and the offsets are -0.25 and 0.25; for a depth of 3 they are
        // -1/3, 0 and 1/3.
        const double oy = -0.5 + d / 2.0 + row * d;
        for (unsigned int column = 0; column < n; ++column)
        {
            const double ox = -0.5 + d / 2.0 + column * d;
            double sx = x + ox;
            double sy = y + oy;
            Jitter(sx, sy);
            TraceRay(sx, sy, StatPixelSamples, sample);
            colour += sample;
        }
    }
    // The extra one stands for the centre ray already in the sum: at a depth of 2, four samples
    // and the centre are divided by 5.
    colour = Scaled(colour, 1.0f / float(n * n + 1));
}

void TraceTask::SupersampleNonAdaptive()
{
    // Scales the jitter to the width of one sample cell. It changes the member for good, so it
    // stands outside the block loop and the method may run only once per task.
    mJitterScale /= mDepth;
    ViewData& view = *GetViewData();
    while (ForNextBlock(
        [&]
        {
            // Signed coordinates, because the ring of a block at the image's edge begins at -1,
            // where unsigned ones would wrap around.
            const std::int64_t left = mBlock.left;
            const std::int64_t top = mBlock.top;
            const std::int64_t right = mBlock.right;
            const std::int64_t bottom = mBlock.bottom;
            mBuffer.Reset(mBlock);

            // The row above the block and, row by row, the pixel left of it:
            // they make the block's own pixels supersampled, never
            // themselves.
            for (std::int64_t x = left; x <= right; ++x)
            {
                TraceRay(double(x), double(top - 1), StatPixels, mBuffer.Colour(x, top - 1));
                mBuffer.SetDone(x, top - 1);
            }
            for (std::int64_t y = top; y <= bottom; ++y)
            {
                TraceRay(double(left - 1), double(y), StatPixels, mBuffer.Colour(left - 1, y));
                mBuffer.SetDone(left - 1, y);
                for (std::int64_t x = left; x <= right; ++x)
                {
                    RGBTColour& centre = mBuffer.Colour(x, y);
                    // The centre is traced just before it is compared, and its done bit is still
                    // clear then, so its own supersampling further down needs no test of that bit.
                    TraceRay(double(x), double(y), StatPixels, centre);
                    // Both comparisons are made before anything is supersampled, so they see the
                    // centre's single ray. The left or upper colour may already be a mean, if an
                    // earlier comparison had that pixel supersampled.
                    const bool leftDiffers = Differ(mBuffer.Colour(x - 1, y), centre);
                    const bool upperDiffers = Differ(mBuffer.Colour(x, y - 1), centre);
                    // A pixel is compared first with its left and upper neighbours and later
                    // serves as neighbour itself. The done bit keeps it from being supersampled
                    // again then, and it also leaves the ring's pixels at their single ray.
                    if (leftDiffers && !mBuffer.IsDone(x - 1, y))
                    {
                        SupersamplePixel(double(x - 1), double(y), mBuffer.Colour(x - 1, y));
                        mBuffer.SetDone(x - 1, y);
                    }
                    if (upperDiffers && !mBuffer.IsDone(x, y - 1))
                    {
                        SupersamplePixel(double(x), double(y - 1), mBuffer.Colour(x, y - 1));
                        mBuffer.SetDone(x, y - 1);
                    }
                    if (leftDiffers || upperDiffers)
                    {
                        SupersamplePixel(double(x), double(y), centre);
                        mBuffer.SetDone(x, y);
                    }
                }
            }
            mBuffer.CopyInner(mColours);
        }))
    {
        view.CompletedRectangle(mBlock, mBlockNumber, mColours, 1, mFinal, 1.0f);
        Cooperate();
    }
}

// --------------------------------------------------------------------------
// Method 2

void TraceTask::SampleGridPoint(unsigned int column, unsigned int row, double x, double y)
{
    // Squares next to each other share edge points, and the first to ask traces them. At a depth
    // of 3, cell (4, 2) is the right middle of the top-left quarter and the left middle of the
    // top-right one.
    if (mGrid.IsKnown(column, row))
        return;
    // Moves only the by-value copies; the caller's square keeps its exact centre for the next
    // level.
    Jitter(x, y);
    TraceRay(x, y, StatPixelSamples, mGrid.Colour(column, row));
    mGrid.SetKnown(column, row);
}

RGBTColour TraceTask::SubdivideSquare(double cx, double cy, double s, unsigned int c0, unsigned int r0,
                                      unsigned int span, unsigned int level)
{
    // The four corners must be known before the call. The references stay valid through the
    // sampling below, because the grid is not resized while a pixel is worked on.
    const RGBTColour& tl = mGrid.Colour(c0, r0);
    const RGBTColour& tr = mGrid.Colour(c0 + span, r0);
    const RGBTColour& bl = mGrid.Colour(c0, r0 + span);
    const RGBTColour& br = mGrid.Colour(c0 + span, r0 + span);
    // All six pairs are compared, the two diagonals included. Level 0 ends the recursion whatever
    // the colours: with a depth of 3 the spans are 8, 4 and 2 at levels 2, 1 and 0.
    const bool subdivide = level > 0 && (Differ(tl, bl) || Differ(tl, tr) || Differ(tl, br) || Differ(bl, tr) ||
                                         Differ(bl, br) || Differ(tr, br));
    if (!subdivide)
        return Scaled(Sum(tl, tr, bl, br), 0.25f);

    // The span is a power of two and at least 4 here, so halving it leaves no remainder.
    const unsigned int m = span / 2;
    // These five points and the square's corners make up the corners of the four quarters, so
    // every quarter meets the condition that its corners are known.
    SampleGridPoint(c0, r0 + m, cx - s, cy);        // left middle
    SampleGridPoint(c0 + m, r0, cx, cy - s);        // top middle
    SampleGridPoint(c0 + span, r0 + m, cx + s, cy); // right middle
    SampleGridPoint(c0 + m, r0 + span, cx, cy + s); // bottom middle
    SampleGridPoint(c0 + m, r0 + m, cx, cy);        // centre

    const double h = s / 2.0;
    const RGBTColour a = SubdivideSquare(cx - h, cy - h, h, c0, r0, m, level - 1);
    const RGBTColour b = SubdivideSquare(cx - h, cy + h, h, c0, r0 + m, m, level - 1);
    const RGBTColour c = SubdivideSquare(cx + h, cy - h, h, c0 + m, r0, m, level - 1);
    const RGBTColour d = SubdivideSquare(cx + h, cy + h, h, c0 + m, r0 + m, m, level - 1);
    // Each quarter weighs the same however deeply it was divided, so detail in one part of the
    // pixel does not gain weight through its greater number of samples.
    return Scaled(Sum(a, b, c, d), 0.25f);
}

void TraceTask::SupersampleAdaptive()
{
    const unsigned int n = mDepth;
    // A depth of 3 gives 8 intervals per edge and so 9 grid cells. The recursion starts at level
    // depth - 1, hence a depth of 1 only averages the corners.
    const unsigned int side = 1u << n;
    mJitterScale /= (side + 1);
    mGrid.Resize(side + 1);
    ViewData& view = *GetViewData();
    while (ForNextBlock(
        [&]
        {
            const std::int64_t left = mBlock.left;
            const std::int64_t top = mBlock.top;
            const std::int64_t right = mBlock.right;
            const std::int64_t bottom = mBlock.bottom;
            // The ring's right column and bottom row take the corners beyond the last pixels: a
            // block of 8 by 8 pixels needs 9 by 9 corner rays.
            mBuffer.Reset(mBlock);

            // Every pixel corner once (never jittered); cell (x, y) holds the
            // top-left corner of pixel (x, y).
            for (std::int64_t y = top; y <= bottom + 1; ++y)
                for (std::int64_t x = left; x <= right + 1; ++x)
                    TraceRay(double(x) - 0.5, double(y) - 0.5, StatPixels, mBuffer.Colour(x, y));

            for (std::int64_t y = top; y <= bottom; ++y)
                for (std::int64_t x = left; x <= right; ++x)
                {
                    // Inner samples are not carried from one pixel to the next; only the corners
                    // are shared, by way of the block buffer.
                    mGrid.ClearKnown();
                    // Grid cells are addressed as column, then row, so (0, side) is the
                    // bottom-left corner and (side, 0) the top-right one.
                    mGrid.Colour(0, 0) = mBuffer.Colour(x, y);
                    mGrid.Colour(0, side) = mBuffer.Colour(x, y + 1);
                    mGrid.Colour(side, 0) = mBuffer.Colour(x + 1, y);
                    mGrid.Colour(side, side) = mBuffer.Colour(x + 1, y + 1);
                    mGrid.SetKnown(0, 0);
                    mGrid.SetKnown(0, side);
                    mGrid.SetKnown(side, 0);
                    mGrid.SetKnown(side, side);
                    // The pixel's top-left corner is needed by no later pixel.
                    mBuffer.Colour(x, y) = SubdivideSquare(double(x), double(y), 0.5, 0, 0, side, n - 1);
                    // A pixel with nothing to subdivide traces no ray of its own here, so this
                    // call keeps the loop answering stop and pause.
                    Cooperate();
                }
            mBuffer.CopyInner(mColours);
        }))
    {
        view.CompletedRectangle(mBlock, mBlockNumber, mColours, 1, mFinal, 1.0f);
        Cooperate();
    }
}

} // namespace qel
