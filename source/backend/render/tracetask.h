// The trace task, the unit of rendering work: for every pass of a render
// (each preview pass and the final pass) the render start queues as many of
// them as there are work threads. Each takes the next free block of the
// image from the view data, traces the rays its sampling method calls for
// and hands the block's pixels back to the view data, which sends them to
// the front end and counts progress.
//
// Sampling methods: 0 one ray per pixel (or, in a preview pass, one ray per
// point of a grid of the pass's spacing), 1 non-adaptive supersampling of
// the pixels that differ from their left or upper neighbour, 2 adaptive
// supersampling that subdivides a pixel where its corners differ. Colours
// are compared after encoding with the anti-aliasing gamma curve. Sample
// positions are jittered by a fixed function of the position, so a render
// gives the same image on any number of threads.
//
// After every ray the task passes its cooperation point, so a stop or a
// pause takes effect within one ray; a stopped block is dropped undelivered.
// Tracing a block allocates nothing once the task's buffers have grown to
// the block size.
#ifndef QEL_BACKEND_RENDER_TRACETASK_H
#define QEL_BACKEND_RENDER_TRACETASK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "backend/control/viewdata.h"
#include "backend/render/taskcooperation.h"
#include "backend/support/task.h"
#include "base/colour.h"
#include "base/image/colourspace.h"
#include "core/lighting/radiosity.h"
#include "core/math/vector.h"
#include "core/render/mediafunction.h"
#include "core/render/trace.h"
#include "core/render/tracepixel.h"
#include "core/support/statistics.h"

namespace qel
{

class TraceThreadData;

class TraceTask : public RenderTask
{
public:
    /// `method` 0 to 2 (any other traces nothing); `jitterScale` and
    /// `threshold` 0 to 1; `depth` 1 to 9; `antialiasGamma` may be null;
    /// `previewSize` 0 outside preview passes, else the spacing of the
    /// pass's grid (a power of two); `skipCoarser` leaves out the points of
    /// the previous, twice as coarse pass; `final` marks the pixels as final
    /// (their messages carry the block number); `highReproducibility`
    /// numbers radiosity tiles by block; `sceneHasMedia` is
    /// SceneHasMedia of the view's scene, asked once for all the tasks of a
    /// render.
    TraceTask(ViewData* viewData, unsigned int method, double jitterScale, double threshold, unsigned int depth,
              qel_base::SharedGammaCurve antialiasGamma, unsigned int previewSize, bool skipCoarser, bool final,
              bool highReproducibility, bool sceneHasMedia);
    ~TraceTask() override;

    /// Whether any ray of the scene can meet media: the atmosphere's or
    /// those of an object's interior (or of an object inside one). Objects
    /// are visited only when the scene may have interior media
    /// (SceneData::InteriorMediaPossible).
    static bool SceneHasMedia(const SceneData& scene);

protected:
    void Run() override;
    void OnStop() override {}
    /// Records phase 5 and the task's times in its thread data.
    void OnFinish() override;

private:
    /// The colours of a block and of the ring of pixels (or corners) one
    /// pixel outside it, each with a done bit; a coordinate one left of or
    /// above the block addresses the ring's left column or top row, one
    /// right of or below it the right column or bottom row.
    class BlockSampleBuffer
    {
    public:
        /// Clears every cell for the block; keeps the storage.
        void Reset(const ViewData::Rectangle& block);
        qel_base::RGBTColour& Colour(std::int64_t x, std::int64_t y) { return mColours[Index(x, y)]; }
        bool IsDone(std::int64_t x, std::int64_t y) const { return mDone[Index(x, y)] != 0; }
        void SetDone(std::int64_t x, std::int64_t y) { mDone[Index(x, y)] = 1; }
        /// The block's own cells in row-major order.
        void CopyInner(std::vector<qel_base::RGBTColour>& colours) const;

    private:
        std::size_t Index(std::int64_t x, std::int64_t y) const
        {
            return std::size_t((y - mTop + 1) * mStride + (x - mLeft + 1));
        }

        std::int64_t mLeft = 0;
        std::int64_t mTop = 0;
        std::int64_t mWidth = 0;
        std::int64_t mHeight = 0;
        std::int64_t mStride = 0;
        std::vector<qel_base::RGBTColour> mColours;
        std::vector<unsigned char> mDone;
    };

    /// The sample lattice of one pixel for adaptive supersampling: (2^depth
    /// + 1)^2 cells with a known bit each; cell (0, 0) is the pixel's
    /// top-left corner.
    class SubpixelGrid
    {
    public:
        void Resize(unsigned int side);
        void ClearKnown();
        qel_base::RGBTColour& Colour(unsigned int column, unsigned int row) { return mColours[row * mSide + column]; }
        bool IsKnown(unsigned int column, unsigned int row) const { return mKnown[row * mSide + column] != 0; }
        void SetKnown(unsigned int column, unsigned int row) { mKnown[row * mSide + column] = 1; }

    private:
        unsigned int mSide = 0;
        std::vector<qel_base::RGBTColour> mColours;
        std::vector<unsigned char> mKnown;
    };

    void SampleEveryPixel();
    void SamplePreviewGrid();
    void SupersampleNonAdaptive();
    void SupersampleAdaptive();

    /// One ray at the position, counted under `counter`, followed by the
    /// cooperation point.
    void TraceRay(double x, double y, IntStatsIndex counter, qel_base::RGBTColour& colour);
    /// The position moved by the jitter of the task (when it has one).
    void Jitter(double& x, double& y) const;
    /// Whether the colours differ by the threshold or more, compared after
    /// the anti-aliasing gamma encoding.
    bool Differ(const qel_base::RGBTColour& a, const qel_base::RGBTColour& b) const;
    /// Method 1: the pixel's colour becomes the mean of its centre ray and
    /// depth² jittered samples on a regular grid.
    void SupersamplePixel(double x, double y, qel_base::RGBTColour& colour);
    /// Method 2: the colour of the square around (cx, cy) of half side s
    /// whose corners are grid cells (c0, r0) to (c0 + span, r0 + span),
    /// subdivided while its corners differ and levels remain.
    qel_base::RGBTColour SubdivideSquare(double cx, double cy, double s, unsigned int c0, unsigned int r0,
                                         unsigned int span, unsigned int level);
    /// The sample at a grid cell, traced (jittered) unless known.
    void SampleGridPoint(unsigned int column, unsigned int row, double x, double y);

    /// Begins and ends a block's work around `trace`; answers false when the
    /// view has no block left.
    template <typename F> bool ForNextBlock(F trace);

    TraceThreadData& mThreadData;
    unsigned int mMethod;
    double mJitterScale;
    double mThreshold;
    unsigned int mDepth;
    qel_base::SharedGammaCurve mAntialiasGamma;
    unsigned int mPreviewSize;
    bool mSkipCoarser;
    bool mFinal;
    bool mHighReproducibility;
    double mImageWidth;
    double mImageHeight;

    TaskCooperation mCooperate;
    /// The thread's media, when the scene has any (atmosphere or interior
    /// media); otherwise the tracer gets mNoMedia.
    std::unique_ptr<MediaFunction> mMediaFunction;
    /// The media function of a scene without media, which adds none; it
    /// saves a media function's random table per pass.
    Trace::NoMedia mNoMedia;
    /// The radiosity functor of a scene without radiosity, which adds none.
    Trace::RadiosityFunctor mRadiosity;
    /// The thread's radiosity gatherer, when the scene has radiosity.
    std::unique_ptr<RadiosityFunction> mRadiosityFunction;
    TracePixel mTracePixel;

    ViewData::Rectangle mBlock;
    std::uint32_t mBlockNumber;
    std::vector<qel_base::RGBTColour> mColours;
    std::vector<Vector2d> mPositions;
    BlockSampleBuffer mBuffer;
    SubpixelGrid mGrid;
};

} // namespace qel

#endif
