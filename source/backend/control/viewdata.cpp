// Block numbering and hand-out, completion bookkeeping and the pixel and
// progress messages of a view.
#include "backend/control/viewdata.h"

#include <algorithm>

#include "qelms/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "base/exception.h"
#include "base/safemath.h"
#include "core/lighting/radiosity.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"

namespace qel
{

using qel_base::RGBTColour;

namespace
{

/// Columns (or rows) alternate between the two edges, working inwards.
unsigned int Fold(unsigned int v, unsigned int count)
{
    // Even values count up from the near edge and odd ones down from the far edge, so each v below
    // count gets its own place. With count 10, the values 0, 1, 2, 3 give 0, 9, 1, 8, and 8 and 9
    // end in the middle at 4 and 5.
    return (v & 1) != 0 ? count - v / 2 - 1 : v / 2;
}

/// The colours as a 'VFL4' attribute of five floats a pixel (red, green,
/// blue, filter 0, transmit), written straight into the attribute's block: a
/// block of thousands of pixels is built with no vector in between and no
/// per-pixel growth checks.
QELMS_Attribute PixelFloats(const std::vector<RGBTColour>& colours)
{
    // The constructor points this at the attribute's own storage, so it must run before the loop,
    // which fills exactly five floats for each colour.
    float* out = nullptr;
    QELMS_Attribute attribute(colours.size() * 5, out);
    for (const RGBTColour& c : colours)
    {
        out[0] = c.red();
        out[1] = c.green();
        out[2] = c.blue();
        out[3] = 0.0f;
        out[4] = c.transm();
        out += 5;
    }
    return attribute;
}

/// A pixel count as a 32-bit integer while it fits one, and as a 64-bit
/// integer beyond that (a window of more than 2^31 pixels), so that no count
/// is ever sent wrapped.
void SetPixelCount(QELMS_Object& message, QELMSType key, std::uint64_t count)
{
    // The same key can therefore carry either type, and a reader has to accept both. A window of
    // 50 000 x 50 000 pixels gives 2 500 000 000, above INT32_MAX, and goes out as the 64-bit
    // form.
    if (count <= std::uint64_t(INT32_MAX))
        message.SetInt(key, static_cast<std::int32_t>(count));
    else
        message.SetLong(key, static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX)));
}

} // namespace

// Size and buffer are fixed here from the image size of the moment: 160 x 120 pixels make 96 000
// floats. A later SetImageSize does not reach this object, which is why writers check against its
// own width and height.
RTRData::RTRData(ViewData& data, unsigned int threads)
    : threadCount(threads), viewData(data), width(data.GetWidth()), height(data.GetHeight()),
      frameBuffer(qel_base::SafeUnsignedProduct<std::size_t>(data.GetWidth(), data.GetHeight(), 5u), 0.0f)
{
}

// The scene data must not be null, because the radiosity cache is built from it. That initialiser
// reads the member, not the parameter, which has been moved from by then; this relies on
// mSceneData being declared before mRadiosityCache. The window's values are in the order top,
// left, bottom, right.
ViewData::ViewData(std::shared_ptr<BackendSceneData> sceneData)
    : mPixelsHandedOut(0), mPixelsCompleted(0), mNextBlock(0), mCompletedFirstPass(false), mHighestTraceLevel(0),
      mWidth(160), mHeight(120), mBlocksAcross(10), mBlocksDown(8), mBlockSize(32), mRenderWindow{0, 0, 119, 159},
      mSceneData(std::move(sceneData)), mViewId(0), mRealTimeMode(false), mBlockPattern(0), mBlockStep(0),
      mQualityFlags(0x07FC), mRadiosityCache(std::make_shared<RadiositySampleCache>(mSceneData->Radiosity))
{
}

ViewData::~ViewData() = default;

// Changes the size alone. The render window, the block grid and an existing real-time buffer keep
// their values and have to be set again by the caller.
void ViewData::SetImageSize(unsigned int width, unsigned int height)
{
    mWidth = width;
    mHeight = height;
}

void ViewData::SetBlockGrid(unsigned int blockSize, unsigned int blocksAcross, unsigned int blocksDown)
{
    mBlockSize = blockSize;
    mBlocksAcross = blocksAcross;
    mBlocksDown = blocksDown;
    // Entries are indexed by block number, so the list must have as many as GetBlockCount gives;
    // the stride 0 search indexes it without a check of its own.
    mBlockInfo.resize(qel_base::SafeUnsignedProduct<std::size_t>(blocksAcross, blocksDown));
    mPixelsHandedOut = 0;
    mPixelsCompleted = 0;
}

void ViewData::SetBlockOrder(unsigned int pattern, unsigned int step)
{
    mBlockPattern = pattern;
    mBlockStep = step;
}

// The new buffer takes its size from the view, so the image size has to be set first. Turning the
// mode off leaves the old buffer in place.
void ViewData::SetRealTimeMode(bool on, unsigned int threadCount)
{
    mRealTimeMode = on;
    if (on)
        mRealTimeData.reset(new RTRData(*this, threadCount));
}

void ViewData::PrepareNextPass(const BlockIdSet& skip, std::uint32_t firstBlock)
{
    std::lock_guard<std::mutex> lock(mBlockMutex);
    // A copy is needed because the plain TakeNextRectangle erases the numbers it passes; the
    // caller's set stays whole for the next pass.
    mSkipList = skip;
    mBusyList.clear();
    mPostponedList.clear();
    mNextBlock = firstBlock;
    // The block information is not cleared here, so what a task left on a block is still there in
    // the next pass.
    mCompletedFirstPass = false;
    mPixelsCompleted = 0;
}

// Takes no lock and reads just the grid and order settings, which must not change while tasks
// work. The number must be below the block count, or the reversed index below would wrap.
void ViewData::BlockNumberToPosition(std::uint32_t number, unsigned int& x, unsigned int& y) const
{
    const std::uint64_t across = mBlocksAcross;
    const std::uint64_t down = mBlocksDown;
    const std::uint64_t n = across * down;
    x = 0;
    y = 0;
    // An empty grid would otherwise lead to a division by zero below.
    if (n == 0)
        return;
    // The step spreads consecutive numbers over the image. With 10 blocks and step 3 the order is
    // 0, 3, 6, 9, 2, 5, 8, 1, 4, 7. A step sharing a factor with the count would repeat blocks and
    // miss others: step 2 gives 0, 2, 4, 6, 8, 0 and so on.
    std::uint64_t a = number;
    if (mBlockStep > 1)
        a = (a * mBlockStep) % n; // both factors below 2^32: no overflow
    // The index counted from the end. Together with folding it turns the order from edges inwards
    // into middle outwards: in a 10 x 8 grid, number 0 gives r = 79, column 9 and row 7, which
    // fold to column 5 and row 4.
    const std::uint64_t r = n - a - 1;
    bool fold = true;
    switch (mBlockPattern)
    {
    case 1:
        // Pattern 1 runs plainly down one column after another; pattern 4 shares the arithmetic
        // but keeps the folding.
        fold = false;
        // fall through
    case 4:
        x = static_cast<unsigned int>(a / down);
        y = static_cast<unsigned int>(a % down);
        break;
    case 2:
        x = static_cast<unsigned int>(a % across);
        y = static_cast<unsigned int>(a / across);
        break;
    case 3:
        x = static_cast<unsigned int>(r % across);
        y = static_cast<unsigned int>(r / across);
        break;
    case 5:
        x = static_cast<unsigned int>(r / down);
        y = static_cast<unsigned int>(r % down);
        break;
    default:
        // Pattern 0 and unknown values go row by row from the top left.
        fold = false;
        x = static_cast<unsigned int>(a % across);
        y = static_cast<unsigned int>(a / across);
        break;
    }
    if (fold)
    {
        x = Fold(x, mBlocksAcross);
        y = Fold(y, mBlocksDown);
    }
}

// Only the right and bottom edges are clipped, so a block must start inside the window; otherwise
// its width or height would wrap.
void ViewData::HandOut(std::uint32_t number, Rectangle& rect)
{
    unsigned int x = 0;
    unsigned int y = 0;
    BlockNumberToPosition(number, x, y);
    // 64 bits keep the edge of a block near the coordinate limit from wrapping before it is
    // clipped. With blocks of 32 in a window whose bottom is 119, row 3 starts at 96 and is cut
    // from 127 to 119, leaving 24 rows.
    const std::uint64_t b = mBlockSize;
    rect.left = static_cast<std::uint32_t>(mRenderWindow.left + x * b);
    rect.right =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(mRenderWindow.right, mRenderWindow.left + (x + 1) * b - 1));
    rect.top = static_cast<std::uint32_t>(mRenderWindow.top + y * b);
    rect.bottom =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(mRenderWindow.bottom, mRenderWindow.top + (y + 1) * b - 1));
    mPixelsHandedOut += rect.GetArea();
    // The number stays in the busy list until the progress form of CompletedRectangle removes it;
    // both radiosity searches rely on that.
    mBusyList.insert(number);
}

bool ViewData::TakeNextRectangle(Rectangle& rect, std::uint32_t& number)
{
    // Held through the search and HandOut, so two threads cannot take the same number.
    std::lock_guard<std::mutex> lock(mBlockMutex);
    const std::uint32_t n = GetBlockCount();
    while (mNextBlock < n)
    {
        BlockIdSet::iterator skipped = mSkipList.find(mNextBlock);
        if (skipped == mSkipList.end())
            break;
        mSkipList.erase(skipped);
        ++mNextBlock;
    }
    if (mNextBlock >= n)
        return false;
    number = mNextBlock++;
    HandOut(number, rect);
    return true;
}

bool ViewData::Conflicts(std::uint32_t d, unsigned int stride) const
{
    // The set is sorted, so the search can end at the first number above d. Looking at lower
    // numbers is enough because the stride search hands out each residue class in ascending order.
    // With stride 4 and blocks 2 and 7 busy, 6 conflicts with 2, while 8 is free. The stride must
    // not be 0.
    for (std::uint32_t c : mBusyList)
    {
        if (c > d)
            break;
        if ((d - c) % stride == 0)
            return true;
    }
    return false;
}

bool ViewData::TakeNextRectangle(Rectangle& rect, std::uint32_t& number, std::unique_ptr<BlockInfo>& info,
                                 unsigned int stride)
{
    std::lock_guard<std::mutex> lock(mBlockMutex);
    const std::uint32_t n = GetBlockCount();
    bool found = false;

    if (stride != 0)
    {
        // Postponed blocks first; then new numbers, postponing those that
        // would run beside a busy block of their residue class.
        for (BlockIdSet::iterator it = mPostponedList.begin(); it != mPostponedList.end(); ++it)
        {
            // The list is sorted, so the lowest postponed block of a residue class goes first, as
            // Conflicts needs.
            if (!Conflicts(*it, stride))
            {
                number = *it;
                mPostponedList.erase(it);
                found = true;
                break;
            }
        }
        if (!found)
        {
            // If the search finds nothing, numbering returns here and the passed-over blocks are
            // looked at again by a later call. With stride 4, blocks 0 to 3 busy and 4 to 7 left,
            // the call returns false with mNextBlock back at 4. False can thus also mean that the
            // remaining blocks are just blocked for now.
            const std::uint32_t remembered = mNextBlock;
            BlockIdSet passedOver;
            while (mNextBlock < n)
            {
                const std::uint32_t d = mNextBlock++;
                // The entry stays in the skip list, unlike in the plain form: after a return to
                // the remembered number this block is met again and must still be skipped.
                if (mSkipList.count(d) != 0)
                    continue;
                if (Conflicts(d, stride))
                {
                    passedOver.insert(d);
                    continue;
                }
                number = d;
                found = true;
                break;
            }
            if (!found)
            {
                mNextBlock = remembered;
                return false;
            }
            // Numbering has moved past these blocks for good, so from here on only the postponed
            // list remembers them.
            mPostponedList.insert(passedOver.begin(), passedOver.end());
        }
    }
    else
    {
        // Every block once, then those that carry information; a whole cycle
        // through the numbers without a block ends the pass.
        for (std::uint32_t examined = 0; examined < n && !found; ++examined)
        {
            // Suppose four blocks have been handed out once and only block 2 came back with
            // information. The next call wraps to 0, passes 0 and 1, takes 2 and leaves mNextBlock
            // at 3.
            if (mNextBlock >= n)
            {
                mNextBlock = 0;
                mCompletedFirstPass = true;
            }
            const std::uint32_t i = mNextBlock++;
            // Information is moved out when a block is handed out, so a block in work has none
            // here. False may therefore come while a busy block can still return with information.
            const bool candidate = !mCompletedFirstPass || mBlockInfo[i] != nullptr;
            if (candidate && mSkipList.count(i) == 0 && mBusyList.count(i) == 0)
            {
                number = i;
                found = true;
            }
        }
        if (!found)
            return false;
    }

    HandOut(number, rect);
    // The move empties the slot. Unless the taker passes information back on completion, the block
    // counts as finished.
    info = number < mBlockInfo.size() ? std::move(mBlockInfo[number]) : nullptr;
    return true;
}

void ViewData::CompletedRectangle(const Rectangle& rect, std::uint32_t number, float completedFraction,
                                  std::unique_ptr<BlockInfo> info)
{
    // Copies taken under the lock let the message be sent without holding it. Progress messages
    // from two threads may therefore go out in a different order than their counts were taken.
    std::uint64_t pending = 0;
    std::uint64_t completed = 0;
    {
        std::lock_guard<std::mutex> lock(mBlockMutex);
        mBusyList.erase(number);
        if (number < mBlockInfo.size())
            mBlockInfo[number] = std::move(info);
        // Real-time mode still needs the busy list and block information updated above, but skips
        // the counts and the message.
        if (mRealTimeMode)
            return;
        // A partial result counts in proportion: a block of 1024 pixels with a fraction of 0.25
        // adds 256.
        mPixelsCompleted += qel_base::SaturatingCast<std::uint64_t>(
            static_cast<double>(static_cast<float>(rect.GetArea()) * completedFraction));
        pending = mPixelsHandedOut + rect.GetArea() - mPixelsCompleted;
        completed = mPixelsCompleted;
    }

    QELMS_Message message(objclass::RenderProgress, msgclass::ViewOutput, msgid::Progress);
    SetPixelCount(message, msgkey::PixelTotal, mRenderWindow.GetArea());
    SetPixelCount(message, msgkey::PixelsPending, pending);
    SetPixelCount(message, msgkey::PixelsCompleted, completed);
    message.SetInt(msgkey::ViewId, static_cast<std::int32_t>(mViewId));
    message.SetDestinationAddress(mSceneData->frontendAddress);
    QELMS_SendMessage(RenderBackend::GetContext(), message, nullptr, 1);
}

bool ViewData::WaitForFrontend(int milliseconds) const
{
    return QELMS_WaitForRoom(mSceneData->frontendAddress, kFrontendBacklog, milliseconds) != 0;
}

void ViewData::SendPixels(QELMS_Message& message, const Rectangle& rect, std::uint32_t number, unsigned int pixelSize,
                          bool final) const
{
    if (final)
        message.SetInt(msgkey::PixelId, static_cast<std::int32_t>(number));
    message.SetInt(msgkey::PixelSize, static_cast<std::int32_t>(pixelSize));
    message.SetInt(msgkey::Left, static_cast<std::int32_t>(rect.left));
    message.SetInt(msgkey::Top, static_cast<std::int32_t>(rect.top));
    message.SetInt(msgkey::Right, static_cast<std::int32_t>(rect.right));
    message.SetInt(msgkey::Bottom, static_cast<std::int32_t>(rect.bottom));
    message.SetInt(msgkey::ViewId, static_cast<std::int32_t>(mViewId));
    message.SetSourceAddress(mSceneData->backendAddress);
    message.SetDestinationAddress(mSceneData->frontendAddress);
    QELMS_SendMessage(message);
}

void ViewData::CompletedRectangle(const Rectangle& rect, std::uint32_t number, const std::vector<RGBTColour>& colours,
                                  unsigned int, bool final, float completedFraction)
{
    if (mRealTimeMode)
    {
        // Row by row into the frame buffer, each pixel at its own position.
        if (mRealTimeData != nullptr)
        {
            RTRData& rtr = *mRealTimeData;
            // Runs through the colours in step with the pixel position. Both loops also stop when
            // the colours run out, so a short vector leaves the remaining pixels as they were. No
            // lock is held here, which relies on blocks in work not overlapping.
            std::size_t k = 0;
            for (std::uint32_t y = rect.top; y <= rect.bottom && k < colours.size(); ++y)
            {
                for (std::uint32_t x = rect.left; x <= rect.right && k < colours.size(); ++x, ++k)
                {
                    // A pixel outside the buffer is dropped, yet k still advances, so the colours
                    // after it keep their places.
                    if (x >= rtr.width || y >= rtr.height)
                        continue;
                    // In a buffer 160 wide, pixel (3, 2) starts at (2 x 160 + 3) x 5 = 1615. The
                    // cast comes first so that the product is not formed in 32 bits.
                    float* p = &rtr.frameBuffer[(static_cast<std::size_t>(y) * rtr.width + x) * 5];
                    p[0] = colours[k].red();
                    p[1] = colours[k].green();
                    p[2] = colours[k].blue();
                    p[3] = 0.0f;
                    p[4] = colours[k].transm();
                }
            }
        }
    }
    else
    {
        QELMS_Message message(objclass::PixelData, msgclass::ViewImage, msgid::PixelBlockSet);
        QELMS_Attribute pixels = PixelFloats(colours);
        message.Set(msgkey::PixelBlock, pixels);
        SendPixels(message, rect, number, 1, final);
    }
    // Pixels go first, so the block stays busy until they have been stored or sent. The null
    // information marks it as finished.
    CompletedRectangle(rect, number, completedFraction, nullptr);
}

// This form does not look at real-time mode: the points are sent even then, and only the progress
// message is left out.
void ViewData::CompletedRectangle(const Rectangle& rect, std::uint32_t number, const std::vector<Vector2d>& positions,
                                  const std::vector<RGBTColour>& colours, unsigned int pixelSize, bool final,
                                  float completedFraction, std::unique_ptr<BlockInfo> info)
{
    if (positions.size() != colours.size())
        throw QEL_EXCEPTION("qel::ViewData::CompletedRectangle", qel_base::ErrInvalidDataSize,
                            "Number of pixel colors and pixel positions does not match!");

    QELMS_Message message(objclass::PixelData, msgclass::ViewImage, msgid::PixelSet);
    std::vector<int> points;
    points.reserve(positions.size() * 2);
    for (const Vector2d& p : positions)
    {
        // Positions go out as x, y pairs in the order of the colours, so pair i belongs to the
        // five floats from index 5 x i.
        points.push_back(qel_base::SaturateToInt32(p.x()));
        points.push_back(qel_base::SaturateToInt32(p.y()));
    }
    QELMS_Attribute pointAttribute(points);
    message.Set(msgkey::PixelPositions, pointAttribute);
    QELMS_Attribute colourAttribute = PixelFloats(colours);
    message.Set(msgkey::PixelColors, colourAttribute);
    SendPixels(message, rect, number, pixelSize, final);
    CompletedRectangle(rect, number, completedFraction, std::move(info));
}

// A lock of its own keeps these reports from waiting on block bookkeeping. PrepareNextPass does
// not reset the level, so it spans the passes of a render.
void ViewData::SetHighestTraceLevel(unsigned int level)
{
    std::lock_guard<std::mutex> lock(mTraceLevelMutex);
    mHighestTraceLevel = std::max(mHighestTraceLevel, level);
}

unsigned int ViewData::GetHighestTraceLevel()
{
    std::lock_guard<std::mutex> lock(mTraceLevelMutex);
    return mHighestTraceLevel;
}

} // namespace qel
