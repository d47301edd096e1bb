// What all tasks of one view share: the image size, the render window and
// its division into square blocks, the order in which blocks are handed out,
// the blocks in work, skipped and postponed, the pixel counts behind the
// progress messages, the view's camera and quality flags, and the sending of
// finished pixels to the front end as 'VImg' messages.
//
// The render start sets the view data up and prepares each pass while no
// task of the view works; during a pass the trace, radiosity and photon
// tasks take blocks and hand results back, each on its own thread. The block
// lock serialises the block bookkeeping and the pixel counts; messages are
// built and sent outside it by the completing thread.
#ifndef QEL_BACKEND_CONTROL_VIEWDATA_H
#define QEL_BACKEND_CONTROL_VIEWDATA_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "backend/control/backendscenedata.h"
#include "base/colour.h"
#include "core/math/vector.h"
#include "core/render/camera.h"

class QELMS_Message;

namespace qel
{

/// Quality switches of a render, derived from the quality level 0 to 9:
/// bits 0 to 7 switch features of the tracer, bit 8 allows radiosity, bit 9
/// photons, bit 10 subsurface scattering.
typedef std::uint16_t RenderQualityFlags;

class RadiositySampleCache;
class ViewData;

/// The frame buffer of real-time mode: pixel (x, y) is the five floats red,
/// green, blue, 0, transmit from index (y × width + x) × 5.
class RTRData
{
public:
    RTRData(ViewData& viewData, unsigned int threadCount);

    unsigned int threadCount;
    ViewData& viewData;
    unsigned int width;
    unsigned int height;
    std::vector<float> frameBuffer;
};

class ViewData
{
public:
    /// Inclusive pixel coordinates of a block or of the render window.
    struct Rectangle
    {
        std::uint32_t top;
        std::uint32_t left;
        std::uint32_t bottom;
        std::uint32_t right;

        std::uint32_t GetWidth() const { return right - left + 1; }
        std::uint32_t GetHeight() const { return bottom - top + 1; }
        /// 64 bits: a window of 100 000 x 100 000 pixels has more than 2^32.
        std::uint64_t GetArea() const { return std::uint64_t(GetWidth()) * GetHeight(); }
    };

    /// Data a task attaches to a block it will come back to. The view data
    /// keeps it while no task works on the block and hands it to the next
    /// taker of that block, which then owns it.
    class BlockInfo
    {
    public:
        virtual ~BlockInfo() = default;
    };

    typedef std::set<std::uint32_t> BlockIdSet;

    /// 160 × 120 pixels, the whole image as render window, 10 × 8 blocks of
    /// 32 pixels in pattern 0, quality flags 0x07FC.
    explicit ViewData(std::shared_ptr<BackendSceneData> sceneData);
    ~ViewData();
    ViewData(const ViewData&) = delete;
    ViewData& operator=(const ViewData&) = delete;

    // Set-up by the render start, while no task of the view works.
    void SetViewId(std::uint32_t viewId) { mViewId = viewId; }
    void SetImageSize(unsigned int width, unsigned int height);
    void SetRenderWindow(const Rectangle& window) { mRenderWindow = window; }
    /// Also resizes the block information list to across × down entries
    /// (entries kept from an earlier render stay) and sets both pixel counts
    /// to 0.
    void SetBlockGrid(unsigned int blockSize, unsigned int blocksAcross, unsigned int blocksDown);
    /// Pattern 0 to 5; a step above 1 must be coprime with the block count.
    void SetBlockOrder(unsigned int pattern, unsigned int step);
    void SetQualityFlags(RenderQualityFlags flags) { mQualityFlags = flags; }
    /// Real-time mode writes the pixels of the block form into a frame
    /// buffer instead of sending them; turning it on makes a new buffer.
    void SetRealTimeMode(bool on, unsigned int threadCount);

    /// Starts a pass: the skip list becomes a copy of `skip`, the busy and
    /// postponed lists are emptied, numbering starts again at `firstBlock`
    /// and the completed pixels of the pass are 0.
    void PrepareNextPass(const BlockIdSet& skip, std::uint32_t firstBlock);

    /// The next block not skipped, in order; skipped numbers passed over
    /// leave the skip list. False when no block is left.
    bool TakeNextRectangle(Rectangle& rect, std::uint32_t& number);
    /// The radiosity form. With a stride s, blocks whose numbers differ by a
    /// multiple of s never run at the same time: a block that would is
    /// postponed and handed out once it no longer conflicts. With stride 0,
    /// every block once, then again every block that carries information,
    /// until no such block is left. Hands over the block's information.
    bool TakeNextRectangle(Rectangle& rect, std::uint32_t& number, std::unique_ptr<BlockInfo>& info,
                           unsigned int stride);

    /// Ends the work on a block and keeps its information (none when the
    /// block is finished); sends 'VOut'/'Prog' with the counts through the
    /// back-end context, except in real-time mode. A failed send throws.
    void CompletedRectangle(const Rectangle& rect, std::uint32_t number, float completedFraction,
                            std::unique_ptr<BlockInfo> info);
    /// A traced rectangle, its colours in row-major order: 'VImg'/'PxBS'
    /// (with the block number 'PiId' only when final), then the progress
    /// form. The pixel size is not used; the message always says 1.
    void CompletedRectangle(const Rectangle& rect, std::uint32_t number,
                            const std::vector<qel_base::RGBTColour>& colours, unsigned int pixelSize, bool final,
                            float completedFraction);
    /// Traced points, one colour each: 'VImg'/'PxSe', then the progress
    /// form. Throws -3 when the counts differ; nothing is sent then.
    void CompletedRectangle(const Rectangle& rect, std::uint32_t number, const std::vector<Vector2d>& positions,
                            const std::vector<qel_base::RGBTColour>& colours, unsigned int pixelSize, bool final,
                            float completedFraction, std::unique_ptr<BlockInfo> info);

    /// Waits, for at most `milliseconds`, until the front end has no more
    /// than kFrontendBacklog bytes of messages waiting; false when it still
    /// has. Render tasks call it before they take a block, so that a front
    /// end that draws more slowly than they render bounds the memory of its
    /// queue (and the time a stop waits for that queue to be worked off).
    /// 8 MB hold some 15 ms of blocks from 15 threads, enough to keep the
    /// front end busy; a deeper queue only lets the render run further
    /// ahead, while every render thread's allocator grows its heap for the
    /// waiting messages (each step a change of the address space that
    /// stalls the other threads' page faults) and the messages fall out of
    /// the cache before the front end reads them.
    bool WaitForFrontend(int milliseconds = 50) const;
    static constexpr std::int64_t kFrontendBacklog = std::int64_t(8) << 20;

    /// Raises the highest trace level to `level` if that is higher.
    void SetHighestTraceLevel(unsigned int level);
    unsigned int GetHighestTraceLevel();

    /// Column and row of a block number in the current order.
    void BlockNumberToPosition(std::uint32_t number, unsigned int& x, unsigned int& y) const;

    Camera& GetCamera() { return mCamera; }
    const Camera& GetCamera() const { return mCamera; }
    RenderQualityFlags GetQualityFlags() const { return mQualityFlags; }
    /// The radiosity sample cache that every task of the view shares.
    const std::shared_ptr<RadiositySampleCache>& GetRadiosityCache() const { return mRadiosityCache; }
    const std::shared_ptr<BackendSceneData>& GetSceneData() const { return mSceneData; }
    std::uint32_t GetViewId() const { return mViewId; }
    unsigned int GetWidth() const { return mWidth; }
    unsigned int GetHeight() const { return mHeight; }
    const Rectangle& GetRenderWindow() const { return mRenderWindow; }
    unsigned int GetBlockSize() const { return mBlockSize; }
    unsigned int GetBlockCount() const { return mBlocksAcross * mBlocksDown; }
    bool GetRealTimeMode() const { return mRealTimeMode; }
    RTRData* GetRealTimeData() { return mRealTimeData.get(); }

private:
    /// The rectangle of a block number; pixels handed out grow by its area.
    /// Called under the block lock.
    void HandOut(std::uint32_t number, Rectangle& rect);
    /// Whether a busy block c ≤ d has (d - c) divisible by the stride.
    bool Conflicts(std::uint32_t d, unsigned int stride) const;
    void SendPixels(QELMS_Message& message, const Rectangle& rect, std::uint32_t number, unsigned int pixelSize,
                    bool final) const;

    std::uint64_t mPixelsHandedOut;
    std::uint64_t mPixelsCompleted;
    std::uint32_t mNextBlock;
    std::mutex mBlockMutex;
    std::mutex mTraceLevelMutex;
    bool mCompletedFirstPass;
    unsigned int mHighestTraceLevel;
    unsigned int mWidth;
    unsigned int mHeight;
    unsigned int mBlocksAcross;
    unsigned int mBlocksDown;
    unsigned int mBlockSize;
    BlockIdSet mSkipList;
    BlockIdSet mBusyList;
    BlockIdSet mPostponedList;
    std::vector<std::unique_ptr<BlockInfo>> mBlockInfo;
    Rectangle mRenderWindow;
    Camera mCamera;
    std::shared_ptr<BackendSceneData> mSceneData;
    std::uint32_t mViewId;
    bool mRealTimeMode;
    std::unique_ptr<RTRData> mRealTimeData;
    unsigned int mBlockPattern;
    unsigned int mBlockStep;
    RenderQualityFlags mQualityFlags;
    std::shared_ptr<RadiositySampleCache> mRadiosityCache;
};

} // namespace qel

#endif
